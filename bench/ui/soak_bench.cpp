// An all-day run in small: N automatic cycles on four channels (a 16 KB part,
// HC32F003C4UA, every chip numbered by the PC) through the console window
// against unit-sim. Prints the runs the numbers given are kept in, the memory
// (resident set, heap in use, and heap that malloc holds free) at the start
// and at the end, the growth per 1,000 cycles, and the growth per 1,000
// cycles once the information memo holds its most lines, with the
// information-log text added meanwhile and the heap per log line. Goal: at
// most 2 MB per 1,000 cycles once the memo is full, resident and heap.
//
//   bench_console_soak [--soak_cycles=N] [benchmark options]   (N: 1000 unless given)
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QCheckBox>
#include <QPlainTextEdit>
#include <cstring>
#include <fstream>

#include "console_bench.h"

namespace {

int Cycles = 1000;
constexpr int MemoFullLines = 10000;

struct Memory {
    double rssMb = 0, heapMb = 0, freeMb = 0;
};

Memory Now() {
    Memory m;
    long pages = 0, resident = 0;
    std::ifstream statm("/proc/self/statm");
    if (statm >> pages >> resident)
        m.rssMb = static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
    struct mallinfo2 mi = mallinfo2();
    m.heapMb = static_cast<double>(mi.uordblks + mi.hblkhd) / 1e6;
    m.freeMb = static_cast<double>(mi.fordblks) / 1e6;
    return m;
}

// Lines and bytes of text in the information log.
struct LogText {
    size_t lines = 0, bytes = 0;
};

LogText TextOf(const ConsoleState& S) {
    LogText t;
    for (const auto& l : S.InfoLog) {
        ++t.lines;
        t.bytes += l.size();
    }
    return t;
}

void BM_SoakFourChannelCycles(benchmark::State& state) {
    bench::UnitSim sim;
    bench::ConsoleWindow cw;
    if (!sim.Running() || !cw.Connect()) {
        state.SkipWithError("units not connected");
        return;
    }
    cw.ChoosePart(0, 0); // HC32F003C4UA, 16 KB
    // Every chip numbered by the PC, as in production: the numbers given stay
    // with the console for the whole run.
    cw.W->findChild<QCheckBox*>("CheckBoxSN")->setChecked(true);
    cw.W->findChild<QCheckBox*>("ChkBoxPCSN")->setChecked(true);
    auto* memo = cw.W->findChild<QPlainTextEdit*>("InfoMemo");
    Memory start, full, end;
    LogText fullText, endText;
    int fullAt = -1;
    for (auto _ : state) {
        start = Now();
        for (int i = 0; i < Cycles; ++i) {
            std::array<double, 4> ended{};
            if (!cw.Chain(ended, 60000)) {
                state.SkipWithError(
                    ("cycle " + std::to_string(i + 1) + " did not finish well").c_str());
                return;
            }
            if (fullAt < 0 && memo && memo->blockCount() >= MemoFullLines) {
                full = Now();
                fullText = TextOf(*cw.S);
                fullAt = i + 1;
            }
        }
        end = Now();
        endText = TextOf(*cw.S);
    }
    const double per1000 = 1000.0 / Cycles;
    std::printf("%d cycles, %d parts counted, %zu information-log lines, %d memo lines\n", Cycles,
                static_cast<int>(cw.S->OnlineCounter), cw.S->InfoLog.size(),
                memo ? memo->blockCount() : 0);
    size_t runs = 0;
    for (int ch = 1; ch <= 4; ++ch)
        runs += cw.S->SnGiven.RunCount(ch);
    std::printf("serial numbers given kept as %zu runs on four channels\n", runs);
    state.counters["serial_number_runs"] = static_cast<double>(runs);
    std::printf("memory at start: resident %.1f MB, heap %.1f MB (%.1f MB held free)\n",
                start.rssMb, start.heapMb, start.freeMb);
    std::printf("memory at end:   resident %.1f MB, heap %.1f MB (%.1f MB held free)\n", end.rssMb,
                end.heapMb, end.freeMb);
    std::printf("growth per 1,000 cycles: resident %.2f MB, heap %.2f MB, held free %.2f MB\n",
                (end.rssMb - start.rssMb) * per1000, (end.heapMb - start.heapMb) * per1000,
                (end.freeMb - start.freeMb) * per1000);
    state.counters["parts_done"] = static_cast<double>(cw.S->OnlineCounter);
    state.counters["rss_start_mb"] = start.rssMb;
    state.counters["rss_end_mb"] = end.rssMb;
    state.counters["rss_per_1000_mb"] = (end.rssMb - start.rssMb) * per1000;
    state.counters["heap_per_1000_mb"] = (end.heapMb - start.heapMb) * per1000;
    if (fullAt > 0 && fullAt < Cycles) {
        const double perFull = 1000.0 / (Cycles - fullAt);
        const double lines = static_cast<double>(endText.lines - fullText.lines);
        const double bytes = static_cast<double>(endText.bytes - fullText.bytes);
        std::printf("once the memo was full (from cycle %d), per 1,000 cycles: resident %.2f MB, "
                    "heap %.2f MB, held free %.2f MB\n",
                    fullAt, (end.rssMb - full.rssMb) * perFull,
                    (end.heapMb - full.heapMb) * perFull, (end.freeMb - full.freeMb) * perFull);
        std::printf(
            "  meanwhile %.0f log lines, %.2f MB of log text per 1,000 cycles (%.1f bytes a "
            "line); heap %.1f bytes a line\n",
            lines * perFull, bytes * perFull / 1e6, lines > 0 ? bytes / lines : 0.0,
            lines > 0 ? (end.heapMb - full.heapMb) * 1e6 / lines : 0.0);
        state.counters["full_rss_per_1000_mb"] = (end.rssMb - full.rssMb) * perFull;
        state.counters["full_heap_per_1000_mb"] = (end.heapMb - full.heapMb) * perFull;
        state.counters["full_free_per_1000_mb"] = (end.freeMb - full.freeMb) * perFull;
    } else {
        std::printf("the memo did not fill up (%d lines) within %d cycles\n", MemoFullLines,
                    Cycles);
    }
    std::fflush(stdout);
}
BENCHMARK(BM_SoakFourChannelCycles)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    Cycles = bench::TakeIntOption(argc, argv, "--soak_cycles=", Cycles, 1);
    return bench::RunBenchmarks(argc, argv);
}
