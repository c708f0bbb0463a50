// Saving and loading the project file of a job of 4096 KB (the whole image).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "project/HdlPrjRdWtRT.h"
#include "target/ConsoleState.h"

namespace {

// Builds the job that both benchmarks share: start defaults, a 4096 KB part with FlashEnd at 4096
// × 1024 − 1 = 0x3FFFFF, and an image pattern in which the i >> 12 term adds one at every
// 4096-byte step, so neighbouring 4 KB blocks do not repeat each other.
std::unique_ptr<ConsoleState> Job() {
    auto S = std::make_unique<ConsoleState>();
    S->SetStartDefaults();
    S->McuName = "HC32F460KETA";
    S->ObjectFileName = "big.hex";
    S->FlashKb = 4096;
    S->FlashEnd = 4096u * 1024u - 1;
    {
        const auto image = S->FlashImage.Edit();
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
    }
    return S;
}

// The process id in the name keeps two benchmark processes that run at once from writing the same
// temporary file.
std::string FileName() {
    return (std::filesystem::temp_directory_path() /
            ("bench_" + std::to_string(::getpid()) + ".tvp"))
        .string();
}

void BM_SaveProject4MiB(benchmark::State& st) {
    auto S = Job();
    const std::string name = FileName();
    for (auto _ : st) {
        ProjectWriteResult r = WriteProjectFile(*S, name, 0x1C);
        if (!r.Ok) st.SkipWithError(r.Message.c_str());
    }
    // The rate counts the 4 MiB image per iteration, not the size of the file on disk.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 4 * 1024 * 1024);
    std::remove(name.c_str());
}
BENCHMARK(BM_SaveProject4MiB)->Unit(benchmark::kMillisecond);

void BM_LoadProject4MiB(benchmark::State& st) {
    auto S = Job();
    const std::string name = FileName();
    // The file is written once before the loop, so only reading is timed; this write's result is
    // not checked.
    WriteProjectFile(*S, name, 0x1C);
    // T is a second state, separate from the one that was saved, and every iteration loads into
    // this same object.
    auto T = std::make_unique<ConsoleState>();
    for (auto _ : st) {
        ProjectReadResult r = ReadProjectFile(*T, name);
        if (r.Status != 0) st.SkipWithError(r.Message.c_str());
        // Each iteration times the whole load: reading the file, then decoding its configuration,
        // then applying its images.
        DecodeProjectConfig(*T);
        ApplyProjectImages(*T);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 4 * 1024 * 1024);
    std::remove(name.c_str());
}
BENCHMARK(BM_LoadProject4MiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
