// The console's own cost of a four-channel automatic chain of a 512 KB part
// (HC32F460PETB) against the unit-sim program: the units run in their own
// process, so the CPU time measured here is the console's (window thread and
// port threads). Reports the CPU time and each channel's wall time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "console_bench.h"

namespace {

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_FourChannelAutoChain512K(benchmark::State& state) {
    bench::UnitSim sim;
    bench::ConsoleWindow cw;
    const bool ok = sim.Running() && cw.Connect();
    if (!ok)
        state.SkipWithError("units not connected");
    else
        cw.ChoosePart(4, 0); // HC32F460PETB
    double wall[4] = {0, 0, 0, 0}, cpu = 0, total = 0;
    int runs = 0;
    for (auto _ : state) {
        if (!ok) break;
        const auto t0 = bench::Clock::now();
        const double c0 = CpuSeconds();
        std::array<double, 4> ended{};
        const bool good = cw.Chain(ended);
        const double secs = std::chrono::duration<double>(bench::Clock::now() - t0).count();
        cpu += CpuSeconds() - c0;
        total += secs;
        ++runs;
        for (size_t n = 0; n < 4; ++n)
            wall[n] += ended[n];
        state.SetIterationTime(secs);
        if (!good) {
            state.SkipWithError("chain did not finish well");
            break;
        }
    }
    if (runs) {
        state.counters["console_cpu_ms"] = 1000 * cpu / runs;
        state.counters["cpu_share"] = cpu / total;
        for (int ch = 0; ch < 4; ++ch)
            state.counters["ch" + std::to_string(ch + 1) + "_wall_ms"] = 1000 * wall[ch] / runs;
        state.counters["parts_done"] = static_cast<double>(cw.S->OnlineCounter);
    }
}
BENCHMARK(BM_FourChannelAutoChain512K)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::RunBenchmarks(argc, argv);
}
