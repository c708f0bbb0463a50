// How busy the console keeps each line: a four-channel automatic chain of a
// 512 KB part (HC32F460PETB) through the console window, at its own settings,
// against unit-sim units, which take the line time of the port's rate
// (1,000,000 baud 8N2: 11 us a byte) for every byte both ways, as real units do.
//
// Per channel it reports what the unit saw: the console's turn-around from the
// last byte of a reply to the first byte of the next request (median, 90th
// percentile, maximum), the line's busy time and the share of the run it was
// busy; what the line's quiet allows it; and the spread of those shares
// between the channels.
//
// Every request waits until the reader has proven the line quiet since the
// unit's last byte: the read interval (5 ms), the bridge's latency and, where
// the driver does not count received bytes (a pseudo-terminal), 1 ms for the
// kernel's hand-over. So per turn the line is idle for at least that quiet,
// and the share it allows is busy / (busy + turns x quiet). Goal: a share of
// at least 0.97 of that, the channels within 2 % of each other.
// A pseudo-terminal has no bridge; --bridge_latency_us=N puts one with a
// latency timer of N us between the units and the console (unit-sim
// --bridge-latency-us) and makes the console count it: an FTDI bridge at its
// low-latency setting is --bridge_latency_us=1000.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "console_bench.h"

namespace {

int BridgeLatencyUs = -1; // as the device tells

struct ChannelLine {
    double medianMs = 0, p90Ms = 0, maxMs = 0, busyMs = 0, spanMs = 0, share = 0;
    size_t requests = 0;
};

// "unit N line: turn-around median X ms p90 X ms max X ms (N requests); busy X ms of X ms (X)"
bool ParseLine(const std::string& l, size_t& unit, ChannelLine& c) {
    return std::sscanf(l.c_str(),
                       "unit %zu line: turn-around median %lf ms p90 %lf ms max %lf ms (%zu "
                       "requests); busy %lf ms of %lf ms (%lf)",
                       &unit, &c.medianMs, &c.p90Ms, &c.maxMs, &c.requests, &c.busyMs, &c.spanMs,
                       &c.share) == 8;
}

void BM_PacedFourChannelChain512K(benchmark::State& state) {
    std::vector<std::string> simArgs;
    if (BridgeLatencyUs > 0) simArgs = {"--bridge-latency-us", std::to_string(BridgeLatencyUs)};
    bench::UnitSim sim(simArgs);
    bench::ConsoleWindow cw;
    if (!sim.Running() || !cw.Connect()) {
        state.SkipWithError("units not connected");
        return;
    }
    if (BridgeLatencyUs >= 0) {
        for (int ch = 1; ch <= 4; ++ch)
            cw.W->Comm(ch).SetBridgeLatencyUs(BridgeLatencyUs);
        cw.W->BitBtnFindDevClick(); // the ports open afresh with it
        if (!cw.Connect()) {
            state.SkipWithError("units not connected again");
            return;
        }
    }
    const int64_t latencyUs = cw.W->Comm(1).BridgeLatencyInUse();
    const int64_t allowanceUs = cw.W->Comm(1).HandOverAllowanceInUse();
    std::printf("bridge latency counted: %lld us; hand-over allowance: %lld us\n",
                static_cast<long long>(latencyUs), static_cast<long long>(allowanceUs));
    cw.ChoosePart(4, 0); // HC32F460PETB, 512 KB
    std::printf("quiet that ends a burst after a reply: %u ms\n",
                cw.W->Comm(1).ReadIntervalTimeout());
    std::array<ChannelLine, 4> ch{};
    for (auto _ : state) {
        sim.LineStats(); // what the search and the identify exchange left
        std::array<double, 4> ended{};
        const auto t0 = bench::Clock::now();
        const bool good = cw.Chain(ended);
        state.SetIterationTime(std::chrono::duration<double>(bench::Clock::now() - t0).count());
        if (!good) {
            state.SkipWithError("chain did not finish well");
            return;
        }
        for (const std::string& l : sim.LineStats()) {
            size_t unit = 0;
            ChannelLine c;
            if (!ParseLine(l, unit, c) || unit < 1 || unit > 4) continue;
            for (int n = 1; n <= 4; ++n)
                if (cw.S->Ch(n).ChanPortName == sim.Path(static_cast<int>(unit)))
                    ch[static_cast<size_t>(n - 1)] = c;
        }
    }
    const double quietMs =
        cw.W->Comm(1).ReadIntervalTimeout() + double(latencyUs + allowanceUs) / 1000;
    double lo = 1, hi = 0;
    for (size_t n = 0; n < 4; ++n) {
        const ChannelLine& c = ch[n];
        const std::string p = "ch" + std::to_string(n + 1) + "_";
        const double allowed = c.busyMs / (c.busyMs + double(c.requests) * quietMs);
        state.counters[p + "allowed"] = allowed;
        state.counters[p + "of_allowed"] = allowed > 0 ? c.share / allowed : 0;
        state.counters[p + "turn_median_ms"] = c.medianMs;
        state.counters[p + "turn_p90_ms"] = c.p90Ms;
        state.counters[p + "turn_max_ms"] = c.maxMs;
        state.counters[p + "busy_s"] = c.busyMs / 1000;
        state.counters[p + "share"] = c.share;
        lo = std::min(lo, c.share);
        hi = std::max(hi, c.share);
        std::printf("channel %zu: turn-around median %.3f ms, p90 %.3f ms, max %.3f ms over %zu "
                    "requests; line busy %.3f s of %.3f s, share %.4f; the quiet of %.3f ms a "
                    "turn allows %.4f; ratio %.4f\n",
                    n + 1, c.medianMs, c.p90Ms, c.maxMs, c.requests, c.busyMs / 1000,
                    c.spanMs / 1000, c.share, quietMs, allowed,
                    allowed > 0 ? c.share / allowed : 0);
    }
    const double spread = hi > 0 ? (hi - lo) / hi : 0;
    state.counters["share_spread"] = spread;
    std::printf("spread of the shares between channels: %.2f %%\n", 100 * spread);
    std::fflush(stdout);
}
BENCHMARK(BM_PacedFourChannelChain512K)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    BridgeLatencyUs = bench::TakeIntOption(argc, argv, "--bridge_latency_us=", -1, 0);
    return bench::RunBenchmarks(argc, argv);
}
