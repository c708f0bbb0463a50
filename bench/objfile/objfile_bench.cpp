// Loading a 4 MiB image from Intel HEX and S-record files into a 4 MiB
// buffer, against srec_cat converting the same files to binary in the same
// run. Also counts the allocations of one load (there is none per record).
//
// At the end the program prints how many times faster our loaders are.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "objfile/TorvekRHB.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

// Only the total matters, so relaxed increments are enough; Load reads it before and after one
// load to get the count for that load.
static std::atomic<uint64_t> Allocations{0};

// Every allocation goes through malloc and free here, and is counted.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
    Allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-size request asks malloc for one byte, because operator new must return a usable
    // pointer even for zero and malloc(0) may return null.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Both delete forms free with std::free, because every block handed out by the operator new above
// comes from malloc; the sized form ignores its size.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// 4u << 20 is 4,194,304 bytes, the size of both the image and the load buffer.
constexpr size_t ImageSize = 4u << 20;

// Writes one random image, seeded with 1 so that every run gets the same bytes, as an Intel HEX
// file and as an S-record file in a scratch directory; out is where srec_cat writes its binary. If
// either save fails, the program aborts.
struct Files {
    testsupport::ScratchDir dir{"objbench"};
    std::string hex, srec, out;
    Files() {
        hex = (dir / "image.hex").string();
        srec = (dir / "image.s28").string();
        out = (dir / "out.bin").string();
        std::vector<uint8_t> image(ImageSize);
        std::mt19937 gen(1);
        for (auto& b : image)
            b = static_cast<uint8_t>(gen());
        if (!objfile::SavInOffstBinaryToHexFileRT(hex, image, 0, 0, ImageSize - 1).Ok() ||
            !objfile::SaveInOffstBinaryToMotFileRT(srec, image, 0, 0, ImageSize - 1).Ok())
            std::abort();
    }
};

// As a function-local static, the files are written by the first benchmark that asks for them, and
// every later benchmark reuses them.
Files& TheFiles() {
    static Files f;
    return f;
}

// Seconds per iteration of each benchmark, for the closing ratio.
std::map<std::string, double>& Times() {
    static std::map<std::string, double> t;
    return t;
}

// Times each body with steady_clock on its own and stores the mean per iteration under name. For
// example, three runs totalling 1.5 s store 0.5 s, and main later reads that value for its ratio.
template <typename F> void Timed(benchmark::State& state, const std::string& name, F body) {
    double total = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    Times()[name] = total / static_cast<double>(state.iterations());
}

void Load(benchmark::State& state, bool hex) {
    const Files& f = TheFiles();
    // The buffer starts at 0xFF and is reused, so every iteration after the first loads over the
    // bytes of the one before.
    std::vector<uint8_t> buffer(ImageSize, 0xFF);
    uint64_t allocs = 0;
    Timed(state, hex ? "hex" : "srec", [&] {
        const uint64_t a0 = Allocations.load();
        const objfile::ObjResult r = hex ? objfile::DoOpenFile_HEX32_Routine(f.hex, 0, buffer)
                                         : objfile::DoOpenFile_SXx_Routine(f.srec, 0, buffer);
        // Only the last iteration's count reaches the allocs/load counter.
        allocs = Allocations.load() - a0;
        // Stored must equal ImageSize, meaning that every byte of the 4 MiB image was placed in
        // the buffer.
        if (!r.Ok() || r.Stored != ImageSize) state.SkipWithError("load failed");
    });
    state.counters["allocs/load"] = static_cast<double>(allocs);
    // Counts the bytes of the input file, so the reported rate is the throughput of the text read.
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t(fs::file_size(hex ? f.hex : f.srec)));
}

void SrecCat(benchmark::State& state, bool hex) {
    // The shell's command -v checks that srec_cat is on the PATH; when it is missing, the
    // benchmark is skipped and Timed never records a time for it.
    if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) {
        state.SkipWithError("srec_cat not installed");
        return;
    }
    const Files& f = TheFiles();
    // For the hex file the command reads "srec_cat <dir>/image.hex -intel -o <dir>/out.bin
    // -binary".
    const std::string cmd = "srec_cat " + (hex ? f.hex + " -intel" : f.srec + " -motorola") +
                            " -o " + f.out + " -binary";
    Timed(state, hex ? "srec_cat hex" : "srec_cat srec", [&] {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("srec_cat failed");
    });
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t(fs::file_size(hex ? f.hex : f.srec)));
}

void BM_LoadIntelHex(benchmark::State& s) {
    Load(s, true);
}
void BM_LoadSRecord(benchmark::State& s) {
    Load(s, false);
}
void BM_SrecCatIntelHex(benchmark::State& s) {
    SrecCat(s, true);
}
void BM_SrecCatSRecord(benchmark::State& s) {
    SrecCat(s, false);
}

void BM_CrcOf4MiB(benchmark::State& state) {
    std::vector<uint8_t> buffer(ImageSize, 0x5A);
    for (auto _ : state)
        benchmark::DoNotOptimize(objfile::GetKalmetCheckSum(buffer, 0, ImageSize - 1));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ImageSize));
}

} // namespace

BENCHMARK(BM_LoadIntelHex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadSRecord)->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time is used because srec_cat does its work in child processes, which this process's CPU
// time would not show.
BENCHMARK(BM_SrecCatIntelHex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SrecCatSRecord)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CrcOf4MiB)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& t = Times();
    for (const char* fmt : {"hex", "srec"}) {
        const std::string theirs = std::string("srec_cat ") + fmt;
        // A line is printed only when both times exist and ours is above zero; for example, 20 ms
        // ours against 500 ms for srec_cat prints "25.0 times faster".
        if (t.count(fmt) && t.count(theirs) && t[fmt] > 0)
            std::printf("%s: %.1f ms ours, %.1f ms srec_cat: %.1f times faster\n", fmt,
                        t[fmt] * 1e3, t[theirs] * 1e3, t[theirs] / t[fmt]);
    }
    return 0;
}
