// The console link under the unit's own timing, through the real reader and
// engine at the console's settings, against units at the line's pace: bursts
// and stray frame ends around a reply.
#include <QCheckBox>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <memory>
#include <thread>

#include "common/Gauge.h"
#include "link/HdlZAxComRT.h"
#include "project/ImageFiles.h"
#include "serial/serial_port.h"
#include "sim_fixture.h"
#include "text/text.h"

namespace {

constexpr uint32_t PartBytes = 16 * 1024; // HC32F003C4UA

struct LinkTiming : SimFixture {
    // One unit, a 16 KB part and an image.
    void SetUpChain() {
        StartUnits(1);
        Open();
        ASSERT_TRUE(WaitConnected(1));
        SelectPart(0, "HC32F003C4UA");
        ASSERT_EQ(S->FlashKb, 16);
        {
            const auto image = S->FlashImage.Edit();
            for (uint32_t i = 0; i < PartBytes; ++i)
                image[i] = static_cast<uint8_t>(i * 29 + (i >> 7));
        }
        S->ImageLoaded = 1;
        ClearRequests();
    }
    // Every chain ended as its unit's faults ask (the burst test below).
    void ExpectEveryChainAsScripted(uint32_t cycles, const std::vector<uint8_t>& image) {
        EXPECT_EQ(S->OnlineCounter, cycles + 2);
        EXPECT_EQ(CountLines("命令执行错误"), 0);
        EXPECT_EQ(CountLines("数据包错误"), 0);
        EXPECT_EQ(CountLines("操作超时"), 0);
        for (int ch = 1; ch <= 4; ++ch) {
            SCOPED_TRACE(ch);
            const std::string chip = text::Format("芯片%d ：", ch);
            EXPECT_EQ(CountLines(chip + "当前芯片为空!"), 1);
            EXPECT_EQ(CountLines(chip + "Flash数据校验成功!"), 1);
            const bool refused = ch >= 3;
            EXPECT_EQ(CountLines(chip + "设置保护操作成功!"), refused ? 0 : 1);
            EXPECT_EQ(CountLines(chip + "写Option Byte出错！"), refused ? 1 : 0);
            EXPECT_EQ(S->Ch(ch).ChanGauge.Colour(), refused ? GaugeRed : GaugeBlue);
            size_t program = 0, read = 0;
            for (const auto& r : Requests(ch - 1)) {
                program += r.command == sim::CmdProgramBlock;
                read += r.command == sim::CmdReadBlock;
            }
            EXPECT_EQ(program, PartBytes / 4096);
            EXPECT_EQ(read, PartBytes / 4096);
            const auto flash = units[static_cast<size_t>(ch - 1)]->WithUnit(
                [](sim::ProgrammerUnit& u) { return u.GetChip().flash; });
            ASSERT_GE(flash.size(), PartBytes);
            EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
        }
    }
    size_t RequestsWith(uint8_t command) {
        size_t n = 0;
        for (const auto& r : Requests(0))
            if (r.command == command) ++n;
        return n;
    }
};

} // namespace

// The chain completes and the chip holds the image whatever comes around a
// reply: a second frame of a burst is dropped (it is no reply to the next
// request), and stray frame ends before the reply are only frame ends. Every
// request waits for the line's quiet after the unit's last byte, whatever the
// machine's load. A unit whose own thread is kept off the processor may send
// its second frame so late that it falls after that quiet, where it rightly
// counts as the next answer: such a run proves nothing of the burst and is
// run again; a row no run kept is reported as not checked.
TEST_F(LinkTiming, ChainCompletesWithBurstsAndStrayFrameEnds) {
    struct Row {
        const char* name;
        uint8_t command;
        std::vector<sim::Fault> faults;
        int gapUs; // of a second frame behind the reply (0: none)
    };
    const Row rows[] = {
        {"refusal 0.3 ms behind a program reply",
         sim::CmdProgramBlock,
         {sim::Fault::FrameAfterReply(0x45, 300)},
         300},
        {"success 0.3 ms behind a program reply",
         sim::CmdProgramBlock,
         {sim::Fault::FrameAfterReply(0x00, 300)},
         300},
        {"status 0.6 ms behind a 4 KB read reply",
         sim::CmdReadBlock,
         {sim::Fault::FrameAfterReply(0x00, 600)},
         600},
        {"frame ends 0.3 ms before a program reply",
         sim::CmdProgramBlock,
         {sim::Fault::StrayEndsBefore(300)},
         0},
        {"frame ends 1 ms before a read reply",
         sim::CmdReadBlock,
         {sim::Fault::StrayEndsBefore(1000)},
         0},
        {"frame ends 0.3 ms before a doubled opening",
         sim::CmdProgramBlock,
         {sim::Fault::StrayEndsBefore(300), sim::Fault::DoubledStart()},
         0},
        {"frame ends 1 ms before a doubled opening",
         sim::CmdReadBlock,
         {sim::Fault::StrayEndsBefore(1000), sim::Fault::DoubledStart()},
         0},
    };
    SetUpChain();
    std::vector<std::string> unchecked;
    // Straight onto the pseudo-terminal, and through a bridge whose 1 ms
    // latency timer the console counts.
    for (int64_t bridgeUs : {0, 1000}) {
        if (bridgeUs) {
            units[0]->SetBridgeLatency(std::chrono::microseconds(bridgeUs));
            W->Comm(1).SetBridgeLatencyUs(bridgeUs);
            W->BitBtnFindDevClick();
            ASSERT_TRUE(WaitConnected(1));
        }
        const auto quiet = std::chrono::milliseconds(5) + std::chrono::microseconds(bridgeUs);
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << row.name << ", bridge " << bridgeUs << " us");
            bool kept = false;
            for (int attempt = 0; attempt < 5 && !kept; ++attempt) {
                ClearRequests();
                S->InfoLog.clear();
                units[0]->TakeLineStats();
                units[0]->WithUnit([&](sim::ProgrammerUnit& u) {
                    u.ClearFaults();
                    u.GetChip().Erase();
                    for (const sim::Fault& f : row.faults)
                        u.ScriptFault(row.command, f, 2);
                });
                const uint32_t cycles = S->OnlineCounter;
                W->AutoSpdBtnClick();
                ASSERT_TRUE(WaitIdle(1));
                ASSERT_TRUE(WaitQuiet());
                const sim::LineStats line = units[0]->TakeLineStats();
                for (const auto& q : line.quiets)
                    EXPECT_GE(q.quiet, quiet)
                        << "a request inside the quiet, command " << int(q.command);
                kept = row.gapUs == 0 || line.lateAfterPause +
                                                 std::chrono::microseconds(row.gapUs) +
                                                 std::chrono::microseconds(11 * 16) <
                                             std::chrono::milliseconds(5);
                if (!kept) continue;
                EXPECT_EQ(S->OnlineCounter, cycles + 1);
                EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeBlue);
                EXPECT_EQ(CountLines("错误"), 0);
                // Every block went out once, each after the unit had answered the one before.
                EXPECT_EQ(RequestsWith(sim::CmdProgramBlock), PartBytes / 4096);
                EXPECT_EQ(RequestsWith(sim::CmdReadBlock), PartBytes / 4096);
                const auto flash =
                    units[0]->WithUnit([](sim::ProgrammerUnit& u) { return u.GetChip().flash; });
                ASSERT_GE(flash.size(), PartBytes);
                EXPECT_TRUE(
                    std::equal(flash.begin(), flash.begin() + PartBytes, S->FlashImage.begin()));
            }
            if (!kept)
                unchecked.push_back(std::string(row.name) + " (bridge " + std::to_string(bridgeUs) +
                                    " us)");
        }
    }
    const size_t rowsRun = 2 * std::size(rows) - unchecked.size();
    std::printf("[ ROWS RUN ] %zu of %zu\n", rowsRun, 2 * std::size(rows));
    if (!unchecked.empty()) {
        std::string names;
        for (const std::string& n : unchecked)
            names += "; " + n;
        GTEST_SKIP() << rowsRun << " of " << 2 * std::size(rows)
                     << " rows ran; the unit could not keep its gaps in" << names;
    }
}

namespace {

// The image of a 16 KB part whose last block a unit sends back as exactly
// 6144 bytes on the wire, three full reads: 0xDB bytes, each sent as two.
std::vector<uint8_t> ImageEndingInAFullReadReply(const uint8_t header[6]) {
    std::vector<uint8_t> image(PartBytes);
    for (uint32_t i = 0; i < PartBytes; ++i)
        image[i] = static_cast<uint8_t>(0x20 + (i * 29 + (i >> 7)) % 0x80);
    for (size_t escaped = 2040; escaped > 2020; --escaped) {
        std::vector<uint8_t> block(4096, 0x5A);
        std::fill(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(escaped), 0xDB);
        if (sim::EncodeUnitFrame(sim::BuildReplyFrame(header, block)).size() == 6144) {
            std::copy(block.begin(), block.end(), image.end() - 4096);
            return image;
        }
    }
    ADD_FAILURE() << "no block gives a reply of 6144 bytes";
    return image;
}

} // namespace

// A second frame 0.3, 1.5, 3 or 4.5 ms behind a reply belongs to the reply's
// burst and is never taken as the next reply. Per gap, an automatic chain with
// read protection on four channels at once:
//   1: a refusal behind every program block's reply: the chain completes;
//   2: a status behind every 4 KB read reply: the verify completes;
//   3: the same, the last read reply exactly 6144 bytes on the wire (three
//      full reads), and the unit refuses the option-byte write: the refusal
//      is logged and the chip is not counted;
//   4: as 3, every read reply coming in three pieces over 45 ms.
// The blank check, the option-byte write and the chain's first requests are
// short: each reply comes 1 to 3 ms after its request and is taken.
TEST_F(LinkTiming, ASecondFrameBehindAReplyIsPartOfItsBurst) {
    StartUnits(4);
    Open();
    ASSERT_TRUE(WaitConnected(4));
    SelectPart(0, "HC32F003C4UA");
    ASSERT_EQ(S->FlashKb, 16);
    const uint8_t lastRead[6] = {sim::CmdReadBlock, 12,          0, S->DeviceTypeCode,
                                 S->ChipFamily,     S->PartIndex};
    const std::vector<uint8_t> image = ImageEndingInAFullReadReply(lastRead);
    std::copy(image.begin(), image.end(), S->FlashImage.Edit().begin());
    S->ImageLoaded = 1;
    Find<QCheckBox>("ChkBoxEnROP")->setChecked(true);
    // A unit whose thread is kept off the processor stretches the gap it was
    // asked for; once it reaches the quiet that ends a burst, the frame is
    // rightly taken as the next reply. Such a run proves nothing: it is run
    // again, and a gap no run kept is reported as not checked. The same gaps
    // and reply shapes are checked in simulated time, where no load changes
    // them, by the reader's own tests (ReplyFilter.FramesOfAReplysBurstAreDropped).
    const auto window = std::chrono::microseconds(5000);
    const auto frameTime = std::chrono::microseconds(11 * 16);
    std::vector<int> unchecked;
    for (int gapUs : {300, 1500, 3000, 4500}) {
        SCOPED_TRACE(testing::Message() << "gap " << gapUs << " us");
        const auto slack = window - std::chrono::microseconds(gapUs) - frameTime;
        bool kept = false;
        for (int attempt = 0; attempt < 5 && !kept; ++attempt) {
            ClearRequests();
            S->InfoLog.clear();
            for (size_t u = 0; u < 4; ++u) {
                units[u]->TakeLineStats();
                units[u]->WithUnit([&](sim::ProgrammerUnit& p) {
                    p.ClearFaults();
                    p.GetChip().Erase();
                    if (u == 0) {
                        p.ScriptFault(sim::CmdProgramBlock,
                                      sim::Fault::FrameAfterReply(0x45, gapUs), -1);
                        return;
                    }
                    if (u == 3) p.ScriptFault(sim::CmdReadBlock, sim::Fault::SplitInto(3, 2), -1);
                    p.ScriptFault(sim::CmdReadBlock, sim::Fault::FrameAfterReply(0x00, gapUs), -1);
                    if (u >= 2)
                        p.ScriptFault(sim::CmdChipOp, sim::Fault::WithStatus(0x4F), 1,
                                      sim::SubWriteOptions);
                });
            }
            const uint32_t cycles = S->OnlineCounter;
            W->AutoSpdBtnClick();
            ASSERT_TRUE(WaitIdle(4));
            ASSERT_TRUE(WaitQuiet());
            kept = true;
            for (size_t u = 0; u < 4; ++u)
                if (units[u]->TakeLineStats().lateAfterPause >= slack) kept = false;
            if (!kept) continue;
            ExpectEveryChainAsScripted(cycles, image);
        }
        if (!kept) unchecked.push_back(gapUs);
    }
    const size_t gapsRun = 4 - unchecked.size();
    std::printf("[ ROWS RUN ] %zu of 4\n", gapsRun);
    if (!unchecked.empty()) {
        std::string gaps;
        for (int g : unchecked)
            gaps += " " + std::to_string(g);
        GTEST_SKIP() << gapsRun
                     << " of 4 gaps ran; the units could not keep the gaps (us):" << gaps;
    }
}

// A 4 KB block of nothing but 0xC0, or of nothing but 0xDB, comes back in
// more than twice its size on the wire, every data byte sent as two: the
// reader holds the whole reply as one frame and the verify completes.
TEST_F(LinkTiming, VerifyOfFullyEscapedBlocksCompletes) {
    SetUpChain();
    {
        const auto image = S->FlashImage.Edit();
        std::fill(image.begin() + 4096, image.begin() + 8192, uint8_t{0xC0});
        std::fill(image.begin() + 8192, image.begin() + 12288, uint8_t{0xDB});
    }
    for (uint8_t fill : {0xC0, 0xDB}) {
        const uint8_t header[6] = {sim::CmdReadBlock, 4,           0, S->DeviceTypeCode,
                                   S->ChipFamily,     S->PartIndex};
        const std::vector<uint8_t> block(4096, fill);
        EXPECT_GT(sim::EncodeUnitFrame(sim::BuildReplyFrame(header, block)).size(),
                  2 * block.size());
    }
    units[0]->WithUnit([&](sim::ProgrammerUnit& u) {
        u.GetChip().Resize(PartBytes);
        std::copy(S->FlashImage.begin(), S->FlashImage.begin() + PartBytes,
                  u.GetChip().flash.begin());
    });
    W->SpdBtnVerifyClick();
    ASSERT_TRUE(WaitIdle(1));
    EXPECT_EQ(CountLines("芯片1 ：Flash数据校验成功!"), 1);
    EXPECT_EQ(CountLines("操作超时"), 0);
    EXPECT_EQ(CountLines("错误"), 0);
    EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeBlue);
    EXPECT_EQ(RequestsWith(sim::CmdReadBlock), PartBytes / 4096);
}

namespace {

// A reader held off its port as a loaded machine's is: once, for `hold`,
// after the port has handed on its n-th reply since it opened (the identify
// reply is the first).
struct ReaderHold {
    ReaderHold(uint64_t n, std::chrono::microseconds t) : after(n), hold(t) {}
    uint64_t after;
    std::chrono::microseconds hold;
    std::atomic<bool> done{false};
    void operator()(uint64_t taken) {
        if (taken >= after && !done.exchange(true)) std::this_thread::sleep_for(hold);
    }
};

} // namespace

// Frames of a reply's burst read late, or held by a bridge, against a unit
// that refuses the step sent next: the step fails with the unit's refusal,
// never with its success line and never by a time-out.
TEST_F(LinkTiming, ARefusedStepIsNeverReportedDone) {
    struct Row {
        const char* name;
        void (TTorvekQDNxFRM::*command)();
        int64_t latencyUs;  // the bridge latency the port counts
        uint64_t holdAfter; // replies handed on before the reader is held (0: never)
        int holdUs;
        uint8_t burstBehind; // command whose reply has a status frame behind it
        int burstSkip;       // requests of that command answered without it
        int burstUs;         // how far behind, on the pseudo-terminal
        uint8_t refused;     // command refused with 0x2C
        int refusedSkip;
        const char* refusal; // the line the step ends with
        const char* success; // the line it must not log
    };
    const Row rows[] = {
        {"download: a status 1 ms behind the RAM loader's ack, held 16 ms by the bridge",
         &TTorvekQDNxFRM::SpdBtnDownLoadClick, 16000, 0, 0, sim::CmdRamLoader, 0, 17000,
         sim::CmdProjectHeader, 0, "编程器1  ：Flash Memory错误！", "下载操作成功"},
        {"download: a status 1 ms behind block 2's ack, read late; block 3 refused",
         &TTorvekQDNxFRM::SpdBtnDownLoadClick, 1000, 6, 200000, sim::CmdDownloadBlock, 2, 1000,
         sim::CmdDownloadBlock, 3, "编程器1  ：Flash Memory错误！", "下载操作成功"},
        {"program: a status 1 ms behind block 1's reply, read late; block 2 refused",
         &TTorvekQDNxFRM::SpdBtnProgClick, 1000, 3, 200000, sim::CmdProgramBlock, 1, 1000,
         sim::CmdProgramBlock, 2, "芯片1 ：Flash Memory错误！", "编程操作成功"},
    };
    SetUpChain();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto hold =
            std::make_shared<ReaderHold>(row.holdAfter, std::chrono::microseconds(row.holdUs));
        TComm& comm = W->Comm(1);
        comm.SetBridgeLatencyUs(row.latencyUs);
        comm.ReaderPause = [hold](uint64_t taken) {
            if (hold->after) (*hold)(taken);
        };
        W->BitBtnFindDevClick(); // the port opens afresh with them
        ASSERT_TRUE(WaitConnected(1));
        ASSERT_EQ(comm.BridgeLatencyInUse(), row.latencyUs);
        units[0]->WithUnit([&](sim::ProgrammerUnit& u) {
            u.ClearFaults();
            u.ScriptFault(row.burstBehind, sim::Fault::FrameAfterReply(0x00, row.burstUs), 1,
                          sim::FaultAnyOp, row.burstSkip);
            u.ScriptFault(row.refused, sim::Fault::WithStatus(0x2C), 1, sim::FaultAnyOp,
                          row.refusedSkip);
        });
        S->InfoLog.clear();
        (W.get()->*row.command)();
        ASSERT_TRUE(WaitIdle(1));
        EXPECT_EQ(CountLines(row.success), 0);
        EXPECT_EQ(CountLines(row.refusal), 1);
        EXPECT_EQ(CountLines("操作超时"), 0);
        EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeRed);
        comm.ReaderPause = nullptr;
    }
}

// What the reader cannot place costs nothing where nothing else could be the
// reply: an automatic chain whose reader is held 60 ms behind a program
// block's reply completes; a unit that refuses the first verify read at
// once, or answers it with a bad checksum, gets its own status text.
TEST_F(LinkTiming, LateRepliesAndShortAnswersToAReadAreTaken) {
    struct Row {
        const char* name;
        uint64_t holdAfter;
        std::vector<sim::Fault> readFaults;
        const char* line;
    };
    const Row rows[] = {
        {"reader held 60 ms behind program block 0's reply", 3, {}, "Flash数据校验成功!"},
        {"first read refused at once", 0, {sim::Fault::WithStatus(0x2C)}, "Flash Memory错误！"},
        {"first read answered with a bad checksum",
         0,
         {sim::Fault::WithStatus(0x00), sim::Fault::WrongChecksum()},
         "数据包校验错误！"},
    };
    SetUpChain();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto hold = std::make_shared<ReaderHold>(row.holdAfter, std::chrono::milliseconds(60));
        TComm& comm = W->Comm(1);
        comm.SetBridgeLatencyUs(1000);
        comm.ReaderPause = [hold](uint64_t taken) {
            if (hold->after) (*hold)(taken);
        };
        W->BitBtnFindDevClick();
        ASSERT_TRUE(WaitConnected(1));
        units[0]->WithUnit([&](sim::ProgrammerUnit& u) {
            u.ClearFaults();
            u.GetChip().Erase();
            for (const sim::Fault& f : row.readFaults)
                u.ScriptFault(sim::CmdReadBlock, f, 1);
        });
        S->InfoLog.clear();
        W->AutoSpdBtnClick();
        ASSERT_TRUE(WaitIdle(1));
        EXPECT_EQ(CountLines(row.line), 1);
        EXPECT_EQ(CountLines("操作超时"), 0);
        EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), row.readFaults.empty() ? GaugeBlue : GaugeRed);
        comm.ReaderPause = nullptr;
    }
}

// Every kind of request the console sends reaches the unit only once the line
// has been quiet for the read interval after the unit's last byte, straight
// onto the pseudo-terminal and through a simulated bridge of 1 ms, whose
// hold the console counts on top: the identify request of a search, a
// download (RAM loader, project header, data blocks, reset), an automatic
// chain with read protection (blank check, erase, program and read blocks,
// option-byte write), the option-byte read, the OTP write and read.
TEST_F(LinkTiming, EveryRequestWaitsForTheLinesQuiet) {
    struct Kind {
        const char* name;
        uint8_t command;
        int parameter; // low byte; -1: any
        std::chrono::nanoseconds least = std::chrono::nanoseconds::max();
    };
    SetUpChain();
    Find<QCheckBox>("ChkBoxEnROP")->setChecked(true);
    for (int64_t bridgeUs : {0, 1000}) {
        SCOPED_TRACE(testing::Message() << "bridge " << bridgeUs << " us");
        Kind kinds[] = {
            {"identify", sim::CmdRamLoader, 0xA5},
            {"RAM loader", sim::CmdRamLoader, 0x00},
            {"project header", sim::CmdProjectHeader, -1},
            {"data block", sim::CmdDownloadBlock, -1},
            {"reset", sim::CmdReset, -1},
            {"blank check", sim::CmdChipOp, sim::SubBlankCheck},
            {"erase", sim::CmdChipOp, sim::SubErase},
            {"program block", sim::CmdProgramBlock, -1},
            {"read block", sim::CmdReadBlock, -1},
            {"option-byte write", sim::CmdChipOp, sim::SubWriteOptions},
            {"option-byte read", sim::CmdChipOp, sim::SubReadOptions},
            {"OTP write", sim::CmdWriteOtp, -1},
            {"OTP read", sim::CmdReadBlockNext, -1},
        };
        units[0]->SetBridgeLatency(std::chrono::microseconds(bridgeUs));
        W->Comm(1).SetBridgeLatencyUs(bridgeUs);
        units[0]->WithUnit([](sim::ProgrammerUnit& u) {
            u.ClearFaults();
            u.GetChip().Erase();
            u.GetChip().Resize(PartBytes);
            u.GetChip().flash[0] = 0x00; // not blank: the chain erases it
        });
        units[0]->TakeLineStats();
        W->BitBtnFindDevClick();
        ASSERT_TRUE(WaitConnected(1));
        for (auto command :
             {&TTorvekQDNxFRM::SpdBtnDownLoadClick, &TTorvekQDNxFRM::AutoSpdBtnClick,
              &TTorvekQDNxFRM::ReadOptionByte1Click, &TTorvekQDNxFRM::WriteOTPDataMemory1Click,
              &TTorvekQDNxFRM::ReadOTPMemory1Click}) {
            ASSERT_TRUE(WaitQuiet());
            (W.get()->*command)();
            ASSERT_TRUE(WaitIdle(1));
        }
        ASSERT_TRUE(WaitQuiet());
        EXPECT_EQ(CountLines("操作超时"), 0);
        const auto least = std::chrono::milliseconds(5) + std::chrono::microseconds(bridgeUs);
        for (const auto& q : units[0]->TakeLineStats().quiets) {
            bool known = false;
            for (Kind& k : kinds) {
                if (q.command != k.command || (k.parameter >= 0 && q.parameter != k.parameter))
                    continue;
                k.least = std::min(k.least, q.quiet);
                known = true;
                break;
            }
            EXPECT_TRUE(known) << "command " << int(q.command) << " " << int(q.parameter);
        }
        for (const Kind& k : kinds) {
            SCOPED_TRACE(k.name);
            EXPECT_NE(k.least, std::chrono::nanoseconds::max()) << "never sent";
            EXPECT_GE(k.least, least);
        }
    }
}

// After a replaced operation the console counts the answer still owed to
// it, and the first request of the operation that replaced it waits for that
// answer. A device search opens the port afresh, so no such answer can come
// and the held request is never written: the blank check that follows takes
// its own answer.
TEST_F(LinkTiming, ADeviceSearchForgetsTheAnswersOwed) {
    SetUpChain();
    units[0]->WithUnit([](sim::ProgrammerUnit& u) {
        u.ScriptFault(sim::CmdChipOp, sim::Fault::Silent(), 1, sim::SubBlankCheck);
    });
    W->SpdBtnBlankChkClick();
    ASSERT_TRUE(WaitFor([&] { return RequestsWith(sim::CmdChipOp) == 1; }));
    W->ReadChipMemory1Click(); // replaces the blank check on channel 1
    ASSERT_EQ(S->Ch(1).ChanLateReplies, 1);
    WaitFor([] { return false; }, 100);
    EXPECT_EQ(RequestsWith(sim::CmdReadBlock), 0u) << "went out before the answer owed";

    W->BitBtnFindDevClick();
    ASSERT_TRUE(WaitConnected(1));
    S->InfoLog.clear();
    W->SpdBtnBlankChkClick();
    ASSERT_TRUE(WaitIdle(1));
    ASSERT_TRUE(WaitQuiet());
    EXPECT_EQ(CountLines("当前芯片为空!"), 1);
    EXPECT_EQ(CountLines("操作超时"), 0);
    EXPECT_EQ(RequestsWith(sim::CmdReadBlock), 0u);
}

// A read-back replaces a verify while the verify's second read is out; the
// unit answers that read 1.5 s late and sends a second frame 2 ms behind it:
// a status 0x00 or 0x45, or the same block once more. The read-back's first
// request waits for that answer and the quiet after its burst, so every block
// it takes is the unit's answer to its own request: it ends good, and the
// flash image is the chip's, byte for byte and sum for sum. When the answer
// owed never comes, the read-back ends by its own time-out, its request is
// never written, and the blank check that follows takes its own answer.
TEST_F(LinkTiming, AReadBackThatReplacesAVerifyReadsTheChip) {
    struct Row {
        const char* name;
        sim::Fault behind;
    };
    const Row rows[] = {
        {"a status 0x00 behind", sim::Fault::FrameAfterReply(0x00, 2000)},
        {"a status 0x45 behind", sim::Fault::FrameAfterReply(0x45, 2000)},
        {"the same block behind", sim::Fault::ReplyAgainAfter(2000)},
        {"no answer", sim::Fault::Silent()},
    };
    SetUpChain();
    const std::vector<uint8_t> image(S->FlashImage.begin(), S->FlashImage.begin() + PartBytes);
    ReportImageSums(*S, S->DataStart, S->DataEnd);
    const uint16_t crc = S->FlashCrc, acc = S->FlashAcc;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool silent = row.behind.kind == sim::Fault::Silence;
        units[0]->WithUnit([&](sim::ProgrammerUnit& u) {
            u.ClearFaults();
            u.ClearRequests();
            u.GetChip().Resize(PartBytes);
            std::copy(image.begin(), image.end(), u.GetChip().flash.begin());
            if (!silent) u.ScriptFault(sim::CmdReadBlock, sim::Fault::Delayed(1500), 1, -1, 1);
            u.ScriptFault(sim::CmdReadBlock, row.behind, 1, -1, 1);
        });
        std::copy(image.begin(), image.end(), S->FlashImage.Edit().begin());
        S->InfoLog.clear();
        W->SpdBtnVerifyClick();
        ASSERT_TRUE(WaitFor([&] { return RequestsWith(sim::CmdReadBlock) == 2; }));
        {
            // The image the read-back replaces is not the chip's.
            const auto edit = S->FlashImage.Edit();
            std::fill(edit.begin(), edit.begin() + PartBytes, uint8_t{0x5A});
        }
        W->ReadChipMemory1Click();
        ASSERT_TRUE(WaitIdle(1));
        ASSERT_TRUE(WaitQuiet());
        EXPECT_EQ(CountLines("Flash数据校验成功!"), 0);
        if (silent) {
            EXPECT_EQ(CountLines("芯片 1 ：操作超时！"), 1);
            EXPECT_EQ(CountLines("Main Flash读取成功!"), 0);
            EXPECT_EQ(RequestsWith(sim::CmdReadBlock), 2u) << "the read-back's request went out";
            S->InfoLog.clear();
            W->SpdBtnBlankChkClick();
            ASSERT_TRUE(WaitIdle(1));
            ASSERT_TRUE(WaitQuiet());
            EXPECT_EQ(CountLines("当前芯片不为空!"), 1);
            EXPECT_EQ(CountLines("操作超时"), 0);
            EXPECT_EQ(RequestsWith(sim::CmdReadBlock), 2u);
            continue;
        }
        EXPECT_EQ(CountLines("芯片 ：Main Flash读取成功!"), 1);
        EXPECT_EQ(CountLines("错误"), 0);
        EXPECT_EQ(CountLines("操作超时"), 0);
        EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeBlue);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), S->FlashImage.begin()))
            << "the flash image is not the chip's";
        EXPECT_EQ(CountLines(text::Format("主 Flash CRC CheckSum = 0x%0.4x", crc)), 1);
        EXPECT_EQ(CountLines(text::Format("主 Flash ACC CheckSum = 0x%0.4x", acc)), 1);
        EXPECT_EQ(RequestsWith(sim::CmdReadBlock), 2u + PartBytes / 4096);
    }
}

// On a device whose driver counts received bytes, the port takes the count
// at open as its baseline: every look then knows what has come and not been
// handed over yet, and the quiet is proven as on a pseudo-terminal, with the
// same 1 ms allowed beyond the bridge's latency. The unit's pseudo-terminal
// plays such a driver: it counts each write just before the console can see
// it, from a count that other traffic has left far from zero.
TEST_F(LinkTiming, AQuietIsProvenWhereTheDriverCounts) {
    SetUpChain();
    TComm& comm = W->Comm(1);
    sim::PtyUnit* unit = units[0].get();
    comm.LineCounts = [unit](serial::LineCounters& c) {
        c = {};
        c.rx = 0x7FFFFF00u + unit->BytesHandedOver();
        return true;
    };
    W->BitBtnFindDevClick();
    ASSERT_TRUE(WaitConnected(1));
    EXPECT_EQ(comm.HandOverAllowanceInUse(), 1000);
    units[0]->WithUnit([](sim::ProgrammerUnit& u) { u.GetChip().Erase(); });
    units[0]->TakeLineStats();
    S->InfoLog.clear();
    W->AutoSpdBtnClick();
    ASSERT_TRUE(WaitIdle(1));
    ASSERT_TRUE(WaitQuiet());
    EXPECT_EQ(CountLines("Flash数据校验成功!"), 1);
    EXPECT_EQ(CountLines("操作超时"), 0);
    for (const auto& q : units[0]->TakeLineStats().quiets)
        EXPECT_GE(q.quiet, std::chrono::milliseconds(5)) << "command " << int(q.command);
    comm.LineCounts = nullptr;
}

// Bytes dropped after a reply that end inside a frame mark the rest of that
// frame to be skipped up to its next 0xC0. A device search opens the port
// afresh: nothing of that frame can follow, and the next reply is read whole.
TEST_F(LinkTiming, ADeviceSearchForgetsAFrameCutOffBefore) {
    SetUpChain();
    units[0]->WithUnit([](sim::ProgrammerUnit& u) {
        u.ScriptFault(sim::CmdChipOp, sim::Fault::Silent(), 1, sim::SubBlankCheck);
    });
    W->SpdBtnBlankChkClick();
    ASSERT_TRUE(WaitFor([&] { return RequestsWith(sim::CmdChipOp) == 1; }));
    // The unit's answer, and the start of another frame behind it in the same chunk.
    const uint8_t header[6] = {sim::CmdChipOp,    sim::SubBlankCheck, 0,
                               S->DeviceTypeCode, S->ChipFamily,      S->PartIndex};
    std::vector<uint8_t> chunk = sim::EncodeUnitFrame(sim::BuildReplyFrame(header, {0x00}));
    chunk.insert(chunk.end(), {0xC0, 0x11, 0x22});
    W->SPCommReceiveData(1, chunk.data(), static_cast<uint16_t>(chunk.size()));
    ASSERT_TRUE(WaitIdle(1));
    ASSERT_EQ(CountLines("当前芯片为空!"), 1);
    ASSERT_EQ(S->Ch(1).ChanRxInDroppedFrame, 1);

    W->BitBtnFindDevClick();
    ASSERT_TRUE(WaitConnected(1));
    W->SpdBtnBlankChkClick();
    ASSERT_TRUE(WaitIdle(1));
    EXPECT_EQ(CountLines("当前芯片为空!"), 2);
    EXPECT_EQ(CountLines("操作超时"), 0);
}
