// Chip reads: read-back into the image, option bytes, unique ID, address dump
// and the OTP operations, through the simulated unit.
#include <gtest/gtest.h>

#include <cstring>

#include "capture_port.h"
#include "link/Watchdog.h"
#include "sim_rig.h"

namespace {

using LineList = std::vector<std::string>;

struct Reads : ::testing::Test, SimRig {
    void SetUp() override {
        Connect({1});
        auto& chip = Unit(1).GetChip();
        chip.Resize(64 * 1024);
        for (size_t i = 0; i < chip.flash.size(); ++i)
            chip.flash[i] = static_cast<uint8_t>(i * 7 + (i >> 10));
        {
            const auto image = S->FlashImage.Edit();
            for (size_t i = 0; i < 64 * 1024; ++i)
                image[i] = 0x5A;
        }
        S->DataStart = 0;
        S->DataEnd = 0xFFFF;
    }
    void Start(ChannelOpCode op) {
        StartChannelOperation(*S, 1, op);
        Pump();
    }
    void ReadBack() { Start(OpReadMemory); }
};

TEST_F(Reads, ReadBackOfSixtyFourKilobytes) {
    std::vector<int> timeouts; // the watchdog as each request leaves
    Port(1).beforeWrite = [&](size_t) { timeouts.push_back(S->Ch(1).ChanTimeout); };
    ReadBack();
    EXPECT_EQ(timeouts, std::vector<int>(16, 300));
    const auto& req = Unit(1).Requests();
    ASSERT_EQ(req.size(), 16u);
    for (int b = 0; b < 16; ++b)
        EXPECT_EQ(req[b].parameter, 4 * b);
    EXPECT_EQ(0, std::memcmp(S->FlashImage.data(), Unit(1).GetChip().flash.data(), 64 * 1024));
    EXPECT_EQ(Lines(), (LineList{"芯片1 ：开始读取芯片数据......", "芯片 ：Main Flash读取成功!"}));
    EXPECT_EQ(S->ImageLoaded, 1);
    EXPECT_EQ(view.refreshed, 1);
    EXPECT_EQ(view.sums, 1);
    EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeBlue);
    EXPECT_EQ(S->Ch(1).ChanGauge.Progress(), 64);
}

TEST_F(Reads, ReadBackFailingInBlockFiveLeavesTheImage) {
    struct {
        sim::Fault fault;
        const char* line;
    } rows[] = {
        {sim::Fault::WithStatus(0x0B), "芯片1 ：芯片没有响应！"},
        {sim::Fault::WithStatus(0x06), "芯片1 ：操作失败！错误代码: 06(0x06)！"},
        {sim::Fault::WithStatus(0x00), "芯片1 ：数据包错误！"},
        {sim::Fault::ShortBy(16), "芯片1 ：数据包错误！"},
    };
    const std::vector<uint8_t> before(S->FlashImage.begin(), S->FlashImage.end());
    for (auto& r : rows) {
        SCOPED_TRACE(r.line);
        S->InfoLog.clear();
        Unit(1).ClearRequests();
        auto& unit = Unit(1);
        Port(1).beforeWrite = [&](size_t) {
            if (unit.Requests().size() == 4) unit.ScriptFault(sim::CmdReadBlock, r.fault);
        };
        ReadBack();
        EXPECT_EQ(Unit(1).Requests().size(), 5u);
        EXPECT_EQ(Lines(), (LineList{"芯片1 ：开始读取芯片数据......", r.line}));
        EXPECT_TRUE(std::equal(before.begin(), before.end(), S->FlashImage.begin()));
        EXPECT_EQ(S->ImageLoaded, 0);
        EXPECT_EQ(view.refreshed, 0);
        EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeRed);
    }
}

TEST_F(Reads, UniqueId) {
    auto& uid = Unit(1).GetChip().uid;
    for (int i = 0; i < 12; ++i)
        uid[i] = static_cast<uint8_t>(i + 1);
    Start(OpReadChipId);
    EXPECT_EQ(Lines(), (LineList{"芯片1 ：读取芯片......",
                                 "芯片1 ：UID=01 02 03 04 05 06 07 08 09 0A 0B 0C "}));
    EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeBlue);

    for (auto fault : {sim::Fault::ShortBy(1), sim::Fault::WithStatus(0x06)}) {
        SCOPED_TRACE(testing::Message() << "fault " << int(fault.kind));
        S->InfoLog.clear();
        Unit(1).ScriptFault(sim::CmdChipOp, fault, 1, sim::SubReadChipId);
        Start(OpReadChipId);
        ASSERT_EQ(Lines().size(), 2u);
        EXPECT_EQ(Lines()[0], "芯片1 ：读取芯片......");
        EXPECT_EQ(Lines()[1].find("UID"), std::string::npos);
        EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeRed);
    }
}

TEST_F(Reads, AddressDumpShowsExactlyTheBytesRead) {
    const auto& f = Unit(1).GetChip().flash;
    auto line = [&](uint32_t at, int n) {
        std::string t = text::Format("[bare] 0x%0.8x : ", at);
        for (int i = 0; i < n; ++i)
            t += text::Format("%0.2x ", f[at + i]);
        return t;
    };
    struct {
        uint16_t length;
        LineList lines;
    } rows[] = {
        {32, {line(0x100, 16), line(0x110, 16)}},
        {16, {line(0x100, 16)}},
        {40, {line(0x100, 16), line(0x110, 16), line(0x120, 8)}},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.length);
        S->InfoLog.clear();
        S->ReadAddress = 0x100;
        S->ReadLength = r.length;
        Start(OpReadAddress);
        EXPECT_EQ(Lines(), r.lines);
        EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeBlue);
        EXPECT_EQ(S->Ch(1).ChanGauge.Progress(), 500);
    }
    S->InfoLog.clear();
    Unit(1).ScriptFault(sim::CmdChipOp, sim::Fault::ShortBy(1), 1, sim::SubReadAddress);
    Start(OpReadAddress);
    EXPECT_EQ(Lines(), LineList{"芯片1 ：数据包错误！"});
}

TEST_F(Reads, OptionBytesAndOtpEndOnTheReply) {
    Start(OpReadOptions);
    EXPECT_EQ(Lines(), LineList{"芯片1 ：读Option Byte ......"});
    EXPECT_EQ(S->Ch(1).ChanGauge.Progress(), 500);
    EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeBlue);

    struct {
        ChannelOpCode op;
        int command;
        uint8_t status;
        bool failed;
    } rows[] = {
        {OpReadOptions, sim::CmdChipOp, 0x06, false},
        {OpReadOptions, sim::CmdChipOp, 0x0B, true},
        {OpWriteOtp, sim::CmdWriteOtp, 0x00, false},
        {OpWriteOtp, sim::CmdWriteOtp, 0x06, false},
        {OpWriteOtp, sim::CmdWriteOtp, 0x2D, true},
        {OpReadOtp, sim::CmdReadBlockNext, 0x00, true}, // status only: no OTP data
        {OpReadOtp, sim::CmdReadBlockNext, 0x0B, true},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.status);
        S->InfoLog.clear();
        Unit(1).ScriptFault(r.command, sim::Fault::WithStatus(r.status));
        Start(r.op);
        EXPECT_EQ(S->Ch(1).ChanBusy, 0);
        EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), r.failed ? GaugeRed : GaugeBlue);
        // The start line, and the status message of a failure.
        EXPECT_EQ(S->InfoLog.size(), r.failed ? 2u : 1u);
    }
    // Silence: the operation waits for the watchdog.
    Unit(1).ScriptFault(sim::CmdWriteOtp, sim::Fault::Silent());
    StartChannelOperation(*S, 1, OpWriteOtp);
    Pump();
    EXPECT_EQ(S->Ch(1).ChanBusy, 1);
    EXPECT_EQ(S->Ch(1).ChanOp, OpWriteOtp);
}

// The reply to block 1 with the start of a frame behind it in its chunk, the
// rest of that frame in a chunk of its own, and a stray byte before block 2's
// reply: the frame dropped with the reply ends at its own 0xC0, which opens
// no frame, and the read-back completes.
TEST_F(Reads, TheEndOfAFrameDroppedWithAReplyOpensNone) {
    StartChannelOperation(*S, 1, OpReadMemory);
    Pump(1); // block 0
    auto& q = Port(1).answers;
    ASSERT_EQ(q.size(), 1u);
    std::vector<uint8_t> chunk = std::move(q.front());
    q.pop_front();
    chunk.insert(chunk.end(), {0xC0, 0x00, 0x11, 0x22});
    OnChannelReceive(*S, 1, chunk.data(), chunk.size());
    const uint8_t rest[] = {0x33, 0x44, 0x55, 0x66, 0xC0};
    OnChannelReceive(*S, 1, rest, sizeof rest);
    ASSERT_EQ(q.size(), 1u);
    q.front().insert(q.front().begin(), 0x00);
    Pump();
    EXPECT_EQ(Lines().back(), "芯片 ：Main Flash读取成功!");
    EXPECT_EQ(0, std::memcmp(S->FlashImage.data(), Unit(1).GetChip().flash.data(), 64 * 1024));
}

// ---- the read-back replacing what channel 1 runs ----

// The replaced operation's last request is answered before the read-back's
// first (a program block's status, or a verify block's 4 KB): that answer is
// neither stored nor taken as the read-back's, whether it comes in a write of
// its own, in one chunk with the read-back's first reply, or partly before
// the replacement.
TEST_F(Reads, ReadBackTakesOnlyItsOwnRepliesAfterAReplacedOperation) {
    const std::vector<uint8_t> chip = Unit(1).GetChip().flash;
    enum Delivery { Alone, OneChunk, SplitByTheReplacement };
    for (ChannelOpCode replaced : {OpProgram, OpVerify}) {
        for (Delivery d : {Alone, OneChunk, SplitByTheReplacement}) {
            SCOPED_TRACE(testing::Message()
                         << (replaced == OpProgram ? "program" : "verify") << ", delivery " << d);
            Unit(1).GetChip().flash = chip;
            std::copy(chip.begin(), chip.end(), S->FlashImage.Edit().begin());
            S->InfoLog.clear();
            StartChannelOperation(*S, 1, replaced);
            Pump(1); // block 0 done; the answer for block 4 is on its way
            ASSERT_EQ(S->Ch(1).ChanBlock, 4);
            ASSERT_EQ(Port(1).answers.size(), 1u);
            auto& q = Port(1).answers;
            if (d == SplitByTheReplacement) {
                // Its first half has come when the read-back starts.
                auto& late = q.front();
                const size_t half = late.size() / 2;
                OnChannelReceive(*S, 1, late.data(), half);
                late.erase(late.begin(), late.begin() + static_cast<std::ptrdiff_t>(half));
            }
            StartChannelOperation(*S, 1, OpReadMemory);
            ASSERT_EQ(q.size(), 2u);
            if (d == OneChunk) {
                auto chunk = std::move(q.front());
                q.pop_front();
                chunk.insert(chunk.end(), q.front().begin(), q.front().end());
                q.pop_front();
                OnChannelReceive(*S, 1, chunk.data(), chunk.size());
            }
            Pump();
            EXPECT_EQ(Lines().back(), "芯片 ：Main Flash读取成功!");
            EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeBlue);
            const auto& now = Unit(1).GetChip().flash;
            EXPECT_TRUE(std::equal(now.begin(), now.end(), S->FlashImage.begin()));
        }
    }
}

// A verify whose mismatch box is open has no request outstanding: a
// read-back started meanwhile takes its very first reply.
TEST_F(Reads, ReadBackDuringAVerifyPromptTakesItsFirstReply) {
    const auto& chip = Unit(1).GetChip().flash;
    std::copy(chip.begin(), chip.end(), S->FlashImage.Edit().begin());
    S->FlashImage.Edit()[0x10] ^= 0xFF;
    view.duringPrompt = [&] {
        view.duringPrompt = nullptr;
        StartChannelOperation(*S, 1, OpReadMemory);
    };
    StartChannelOperation(*S, 1, OpVerify);
    Pump();
    EXPECT_EQ(view.prompts.size(), 1u);
    EXPECT_EQ(Lines().back(), "芯片 ：Main Flash读取成功!");
    EXPECT_TRUE(std::equal(chip.begin(), chip.end(), S->FlashImage.begin()));
}

// Answers of a replaced operation that never come are not waited for past
// the end of the operation that replaced it.
TEST_F(Reads, AnEndedOperationLeavesNoAnswerToSkip) {
    StartChannelOperation(*S, 1, OpProgram);
    StartChannelOperation(*S, 1, OpReadMemory);
    Port(1).answers.clear(); // both answers are lost on the line
    for (int i = 0; i < 300; ++i)
        WatchdogTick(*S);
    ASSERT_EQ(Lines().back(), "芯片 1 ：操作超时！");
    Start(OpReadChipId);
    EXPECT_TRUE(Lines().back().starts_with("芯片1 ：UID=")) << Lines().back();
}

} // namespace
