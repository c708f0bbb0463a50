// The console engine's own cost: one 4 KB block frame built, encoded and
// decoded; and one automatic chain of a 512 KB part against the in-process
// simulated unit, with the unit's share measured on its own.
//
// A program block is 4170 frame bytes; at 11 bits a byte and 1,000,000 baud it
// takes 45.9 ms on the wire.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "link/ChannelOps.h"
#include "link/Comm2GDx.h"
#include "link/HdlZAxComRT.h"
#include "link/TorvekCmdChkZA.h"
#include "link/TorvekComS.h"
#include "sim_rig.h"

namespace {

constexpr double BlockWireSeconds = 4170.0 * 11.0 / 1000000.0;

struct CopyPort : FramePort {
    std::vector<uint8_t> last;
    bool WriteBytes(const uint8_t* data, uint32_t len) override {
        last.assign(data, data + len);
        return true;
    }
};

void BM_BlockFrameBuildEncodeDecode(benchmark::State& state) {
    auto S = std::make_unique<ConsoleState>();
    S->SetStartDefaults();
    {
        const auto image = S->FlashImage.Edit();
        for (size_t i = 0; i < 64 * 1024; ++i)
            image[i] = static_cast<uint8_t>(i * 29);
    }
    CopyPort port;
    auto& C = S->Ch(1);
    C.ChanComm = &port;
    C.ChanBlockLimit = 64;
    std::vector<uint8_t> rx(ChanRxBufferSize);
    std::vector<uint8_t> frame(ChanFrameBufferSize);
    for (auto _ : state) {
        C.ChanBlock = 8;
        static_cast<void>(SendProgramBlock(*S, 1));
        std::memcpy(rx.data(), port.last.data(), port.last.size());
        uint16_t len = 0, count = static_cast<uint16_t>(port.last.size());
        uint8_t st = DecodeSlipFrame(rx.data(), frame.data(), frame.size(), len, count);
        uint16_t sum = FrameChecksum(frame.data(), 0, len - 3u);
        benchmark::DoNotOptimize(st);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["share_of_wire_time"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * BlockWireSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BlockFrameBuildEncodeDecode);

// Runs one chain on channel 1 and returns the requests' wire bytes.
std::vector<std::vector<uint8_t>> RunChain(SimRig& rig) {
    StartChannelOperation(*rig.S, 1, OpBlankCheck, true);
    rig.Pump();
    auto sent = std::move(rig.Port(1).sent);
    rig.Port(1).sent.clear();
    rig.S->InfoLog.clear();
    return sent;
}

SimRig& ChainRig() {
    static SimRig* rig = [] {
        auto* r = new SimRig;
        r->S->FlashKb = 512;
        r->S->EnableReadProtect = 0;
        {
            const auto image = r->S->FlashImage.Edit();
            for (size_t i = 0; i < 512 * 1024; ++i)
                image[i] = static_cast<uint8_t>(i * 13 + 1);
        }
        r->Connect({1});
        return r;
    }();
    return *rig;
}

// 128 program blocks and 128 verify blocks (plus blank check and erase).
constexpr int ChainBlocks = 256;

void BM_AutoChain512K(benchmark::State& state) {
    SimRig& rig = ChainRig();
    for (auto _ : state) {
        RunChain(rig); // after the first run the chip is not blank: the chain erases
        if (rig.S->Ch(1).ChanGauge.Colour() != GaugeBlue) state.SkipWithError("chain failed");
    }
    state.counters["per_block"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * ChainBlocks,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["share_of_wire_time"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * ChainBlocks * BlockWireSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AutoChain512K)->Unit(benchmark::kMillisecond);

// The simulated unit alone: the same requests fed to it, the answers dropped.
void BM_AutoChain512KUnitOnly(benchmark::State& state) {
    SimRig& rig = ChainRig();
    const auto wire = RunChain(rig);
    sim::ProgrammerUnit unit;
    for (auto _ : state) {
        for (const auto& w : wire)
            benchmark::DoNotOptimize(unit.Feed(w.data(), w.size()));
        unit.ClearRequests();
    }
    state.counters["per_block"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * ChainBlocks,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AutoChain512KUnitOnly)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
