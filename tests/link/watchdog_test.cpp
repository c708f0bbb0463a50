/*
 * Checks WatchdogTick. Each tick counts down ChanTimeout on every channel that is not idle and
 * moves the gauge for some operation kinds. When the count runs out, the tick ends the operation:
 * it turns the gauge red, sets the channel to OpIdle, adds a time-out line to InfoLog and ends the
 * port's pending requests. Tests set ChanTimeout after BeginChannelOperation, because Begin resets
 * it to 1000.
 */
#include <gtest/gtest.h>

#include <memory>

#include "link/HdlZAxComRT.h"
#include "link/Watchdog.h"
#include "target/ConsoleState.h"

namespace {
struct Watchdog : ::testing::Test {
    std::unique_ptr<ConsoleState> S = std::make_unique<ConsoleState>();
    void SetUp() override { S->SetStartDefaults(); }
    // Counts log lines that contain the text; each bool match adds 0 or 1.
    int LinesWith(const std::string& t) {
        int n = 0;
        for (auto& l : S->InfoLog)
            n += l.find(t) != std::string::npos;
        return n;
    }
};
} // namespace

TEST_F(Watchdog, EraseOf64KbFillsItsGaugeAndTimesOutAtTick1012) {
    S->FlashKb = 64;
    ChannelState& C = S->Ch(1);
    C.ChanOp = OpErase;
    // The gauge maximum is 64/5+900 = 12+900 = 912, and the time-out is 64/5+1000 = 1012. Progress
    // starts at 1 and gains one per tick, so it reaches 912 at tick 911, stays clamped there, and
    // the operation ends only on tick 1012.
    BeginChannelOperation(*S, 1, S->FlashKb / 5 + 900);
    C.ChanTimeout = S->FlashKb / 5 + 1000;
    EXPECT_EQ(C.ChanGauge.MaxValue(), 912);
    EXPECT_EQ(C.ChanGauge.Progress(), 1);
    for (int tick = 1; tick <= 1011; ++tick) {
        WatchdogTick(*S);
        if (tick == 910) {
            EXPECT_EQ(C.ChanGauge.Progress(), 911);
        }
        if (tick == 911) {
            EXPECT_EQ(C.ChanGauge.Progress(), 912);
        }
    }
    EXPECT_EQ(C.ChanBusy, 1);
    EXPECT_EQ(LinesWith("操作超时"), 0);
    WatchdogTick(*S);
    EXPECT_EQ(C.ChanBusy, 0);
    EXPECT_EQ(C.ChanOp, OpIdle);
    EXPECT_EQ(C.ChanGauge.Colour(), GaugeRed);
    EXPECT_EQ(LinesWith("芯片 1 ：操作超时！"), 1);
}

TEST_F(Watchdog, TimeoutTextsAndGaugeAdvancePerOperation) {
    struct Case {
        ChannelOpCode op;
        bool advances;
        const char* text;
    };
    const Case cases[] = {
        {OpUnitDownload, false, "编程器 3 ：操作超时！"},
        {OpRamLoader, false, "芯片 3 ：操作超时！"}, // only the unit download has the 编程器 text
        {OpErase, true, "芯片 3 ：操作超时！"},
        {OpBlankCheck, true, "芯片 3 ：操作超时！"},
        {OpProgram, false, "芯片 3 ：操作超时！"},
        {OpWriteOptions, true, "芯片 3 ：操作超时！"},
        {OpReadOptions, true, "芯片 3 ：操作超时！"},
        {OpReadAddress, false, "芯片 3 ：操作超时！"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "op " << int(k.op));
        S->InfoLog.clear();
        ChannelState& C = S->Ch(3);
        C.ChanOp = k.op;
        BeginChannelOperation(*S, 3, 500);
        // This case times out after three ticks. The first tick shows whether this operation kind
        // moves the gauge from 1 to 2.
        C.ChanTimeout = 3;
        WatchdogTick(*S);
        EXPECT_EQ(C.ChanGauge.Progress(), k.advances ? 2 : 1);
        WatchdogTick(*S);
        WatchdogTick(*S);
        EXPECT_EQ(LinesWith(k.text), 1);
        EXPECT_EQ(C.ChanBusy, 0);
    }
}

TEST_F(Watchdog, IdleChannelsAreNotCounted) {
    S->Ch(2).ChanTimeout = 1;
    S->Ch(2).ChanOp = OpIdle;
    WatchdogTick(*S);
    // An idle channel is not counted down, so even a time-out of 1 does not expire into a log
    // line.
    EXPECT_EQ(S->Ch(2).ChanTimeout, 1);
    EXPECT_TRUE(S->InfoLog.empty());
}

namespace {
struct RequestsPort : FramePort {
    int ended = 0;
    bool WriteBytes(const uint8_t*, uint32_t) override { return true; }
    void EndRequests() override { ++ended; }
};
} // namespace

// The port keeps a request for as long as the engine waits for its answer:
// only the time-out ends it, so that an answer that still comes is no reply
// to what the channel sends next.
TEST_F(Watchdog, OnlyTheTimeOutEndsThePortsRequests) {
    RequestsPort port;
    ChannelState& C = S->Ch(2);
    C.ChanComm = &port;
    C.ChanOp = OpErase;
    BeginChannelOperation(*S, 2, 100);
    C.ChanTimeout = 3;
    // A reply is still due here. The two ticks before the time-out must leave the port's requests
    // open.
    C.ChanReplyDue = 1;
    WatchdogTick(*S);
    WatchdogTick(*S);
    EXPECT_EQ(port.ended, 0);
    WatchdogTick(*S);
    EXPECT_EQ(port.ended, 1);
    EXPECT_EQ(C.ChanReplyDue, 0);
    EXPECT_EQ(LinesWith("芯片 2 ：操作超时！"), 1);
    // port is local to this test, so the channel drops its address before the fixture's state
    // outlives it.
    C.ChanComm = nullptr;
}
