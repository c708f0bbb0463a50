/*
 * Checks how a channel's status code becomes one console log line and a beep, and how starting and
 * ending an operation set the channel's gauge and fields. Each fixture test uses a fresh
 * ConsoleState whose View is a beep-counting view, and whose log times come from a clock fixed at
 * 10:15:30. Before each report the tests reset InfoLog, the beep count and ChanOp, so each check
 * sees only the line and beep of that one call. The last test checks GaugeModel clamping on its
 * own.
 */
#include <gtest/gtest.h>

#include <memory>

#include "fixed_clock.h"
#include "link/HdlZAxComRT.h"
#include "link/TorvekComS.h"
#include "target/ChannelJob.h"
#include "target/ConsoleState.h"
#include "text/text.h"

namespace {
// Counts Beep calls, so a test can tell a reported success, which beeps once, from a failure,
// which does not.
struct CountingView : ConsoleView {
    int beeps = 0;
    void Beep() override { ++beeps; }
};

class StatusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        S = std::make_unique<ConsoleState>();
        S->SetStartDefaults();
        S->View = &view;
    }
    // Fixes the time shown in each log line, so every expected line below starts with 10:15:30.
    testsupport::FixedClock clock{testsupport::ClockAt(10, 15, 30)};
    std::unique_ptr<ConsoleState> S;
    CountingView view;
};
} // namespace

TEST_F(StatusTest, EveryCodeToItsTextAndPrefix) {
    // The last three codes have no text of their own. They fall back to a generic failure line
    // that shows the code in decimal with a leading 0 and in hex: 0x9A gives 0154 and (0x9A).
    struct Case {
        uint8_t code;
        const char* text;
    } table[] = {
        {0x00, "操作成功！"}, {0x0B, "芯片没有响应！"}, {0x10, "芯片已被写保护！"},
        {0x13, "芯片已被读保护！"}, {0x23, "数据包校验错误！"}, {0x25, "不认识的命令！"},
        {0x2A, "数据包错误！"}, {0x2C, "Flash Memory错误！"}, {0x2D, "写EEP/OTP数据错误！"},
        {0x31, "数据校验错误！"}, {0x34, "芯片校验和不正确！"}, {0x36, "芯片类型不正确！"},
        {0x38, "芯片厂家型号不正确！"}, {0x40, "命令执行超时！"}, {0x45, "命令执行错误！"},
        {0x47, "写序列好数据错误！"}, {0x4F, "写Option Byte出错！"},
        {0x51, "Flash的大小与芯片不匹配"}, {0x55, "地址空间超出芯片范围！"},
        {0x60, "初始化编程接口错误！"}, {0x84, "芯片未擦除！"}, {0xE0, "串口通讯错误！"},
        {0x20, "操作失败！错误代码: 032(0x20)！"}, {0x9A, "操作失败！错误代码: 0154(0x9A)！"},
        {0x15, "操作失败！错误代码: 021(0x15)！"},
    };
    // Unit downloads take the programmer prefix and every other operation takes the chip prefix.
    // The spacing differs between channels 1–2 and 3–4, so each prefix is spelled out exactly as
    // it must appear.
    const char* prog[] = {"编程器1  ：", "编程器2  ：", "编程器3 ：", "编程器4 ："};
    const char* chip[] = {"芯片1 ：", "芯片2 ：", "芯片3 ：", "芯片4 ："};
    for (const auto& c : table) {
        SCOPED_TRACE(testing::Message() << "code " << int(c.code));
        for (int ch = 1; ch <= 4; ++ch) {
            for (ChannelOpCode op : {OpUnitDownload, OpErase}) {
                SCOPED_TRACE(testing::Message() << "channel " << ch << ", op " << int(op));
                S->Ch(ch).ChanOp = op;
                S->InfoLog.clear();
                view.beeps = 0;
                ReportStatusCode(*S, ch, c.code);
                // Only code 0x00 beeps; every other code is silent, including the fallback ones.
                EXPECT_EQ(view.beeps, c.code == 0x00 ? 1 : 0);
                // ASSERT rather than EXPECT, so a missing line stops the case before InfoLog[0] is
                // read.
                ASSERT_EQ(S->InfoLog.size(), 1u);
                std::string want = std::string("> 10:15:30 ") +
                                   (op == OpUnitDownload ? prog[ch - 1] : chip[ch - 1]) + c.text;
                EXPECT_EQ(S->InfoLog[0], want);
            }
        }
    }
}

// Code 0x06 counts as success only for the erase, download and program kinds of operation; a
// failure line must still carry the code as 0x06.
TEST_F(StatusTest, SixIsSuccessExceptForVerifyReadBackAndUid) {
    struct Case {
        ChannelOpCode op;
        bool success;
    } cases[] = {{OpErase, true}, {OpUnitDownload, true}, {OpProgram, true},
                 {OpVerify, false}, {OpReadMemory, false}, {OpReadChipId, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << int(c.op));
        S->Ch(1).ChanOp = c.op;
        S->InfoLog.clear();
        view.beeps = 0;
        ReportStatusCode(*S, 1, 0x06);
        EXPECT_EQ(view.beeps, c.success ? 1 : 0);
        EXPECT_EQ(S->InfoLog[0].find("操作成功！") != std::string::npos, c.success);
        if (!c.success) {
            EXPECT_NE(S->InfoLog[0].find("0x06"), std::string::npos);
        }
    }
}

TEST_F(StatusTest, BeginAndEndOnTheGauge) {
    auto& C = S->Ch(2);
    C.ChanTimeout = 5;
    C.ChanRxLength = 7;
    C.ChanBlock = 12;
    S->FlashKb = 64;
    TakeChannelJob(*S, 2, true); // the block limit is the job's flash size
    // Raising FlashKb after the job is taken must not reach the channel: the block limit checked
    // below stays 64.
    S->FlashKb = 128;
    BeginChannelOperation(*S, 2, 4);
    EXPECT_EQ(C.ChanGauge.Progress(), 1);
    EXPECT_EQ(C.ChanGauge.MaxValue(), 4);
    EXPECT_EQ(C.ChanGauge.Colour(), GaugeBlue);
    EXPECT_EQ(C.ChanTimeout, 1000);
    EXPECT_EQ(C.ChanRxLength, 0);
    EXPECT_EQ(C.ChanBlock, 0);
    EXPECT_EQ(C.ChanBlockLimit, 64);
    EXPECT_EQ(C.ChanBusy, 1);
    C.ChanOp = OpVerify;
    // A nonzero code ends the operation with the gauge filled to its maximum, the colour red, and
    // the channel's share of FlashImage released.
    EndChannelOperation(*S, 2, 0x31);
    EXPECT_EQ(C.ChanGauge.Progress(), 4);
    EXPECT_EQ(C.ChanGauge.Colour(), GaugeRed);
    EXPECT_EQ(C.ChanBusy, 0);
    EXPECT_EQ(C.ChanOp, OpIdle);
    EXPECT_FALSE(S->FlashImage.Shared()) << "an ended operation still holds the image";
    // Ending again with 0 on a channel that is already idle still recolours the gauge, so the
    // colour follows the last code, not the busy state.
    EndChannelOperation(*S, 2, 0);
    EXPECT_EQ(C.ChanGauge.Colour(), GaugeBlue);
}

// Every set clamps progress into 0..max, and lowering the maximum pulls a larger progress down
// with it.
TEST(GaugeModel, ClampsToItsRange) {
    GaugeModel g;
    g.SetMaxValue(10);
    g.SetProgress(20);
    EXPECT_EQ(g.Progress(), 10);
    g.SetProgress(-3);
    EXPECT_EQ(g.Progress(), 0);
    g.SetProgress(8);
    g.SetMaxValue(5);
    EXPECT_EQ(g.Progress(), 5);
}
