/*
 * Drives the main form against simulated programmer units on serial ports and checks what it logs,
 * shows and sends. Each test starts some units, opens the form through the fixture and waits for
 * them to connect. It then calls the form's click and comm handlers directly and inspects the
 * shared state S (per-channel ChannelState, InfoLog, FlashImage, serial numbers), the message
 * boxes caught in hook.boxes, and the requests each unit recorded. Timer1 is the form's watchdog
 * tick; several tests stop it so they can tick it by hand or hold a channel in a chosen state.
 * Unit state is read and changed only inside WithUnit.
 */
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include "common/Gauge.h"
#include "link/Comm2GDx.h"
#include "link/HdlZAxComRT.h"
#include "objfile/TorvekRHB.h"
#include "sim_fixture.h"
#include "text/text.h"

namespace {
std::vector<std::string> Bare(const InfoLogLines& log) {
    // The log lines without their "> HH:mm:ss " frame.
    std::vector<std::string> out;
    for (const auto& l : log)
        out.emplace_back(l.rfind("> ", 0) == 0 && l.size() > 11 ? l.substr(11) : l);
    return out;
}
} // namespace

// Two units give two connected channels, so the search stops after device 2 and never logs a
// search for device 3.
TEST_F(SimFixture, StartUpFindsTwoUnits) {
    StartUnits(2);
    Open();
    ASSERT_TRUE(WaitConnected(2));
    const auto lines = Bare(S->InfoLog);
    // Six lines are the least the checks below index into: the greeting, a blank line, two search
    // lines and two found lines.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Hello! Torvek310QDN User!");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "查找设备1............");
    EXPECT_EQ(lines[3], "查找设备2............");
    // CountLines is used for the found lines because replies can arrive in either order, so only
    // their count is fixed.
    EXPECT_EQ(CountLines("找到设备1 ：Torvek310QDN!"), 1);
    EXPECT_EQ(CountLines("找到设备2 ：Torvek310QDN!"), 1);
    EXPECT_EQ(CountLines("查找设备3"), 0);
    EXPECT_TRUE(Find<QToolButton>("SpdBtnDev1")->isEnabled());
    EXPECT_TRUE(Find<QToolButton>("SpdBtnDev2")->isEnabled());
    EXPECT_FALSE(Find<QToolButton>("SpdBtnDev3")->isEnabled());
    EXPECT_TRUE(Find<TGauge>("Gauge1")->isEnabled());
    EXPECT_EQ(Find<QLabel>("InfoPanel")->text().toStdString(), "Torvek310QDN");
    auto* combo = Find<QComboBox>("ComboBoxCOM");
    // The port list holds one entry per found unit.
    ASSERT_EQ(combo->count(), 2);
    // Plain text order; channel n is entry n-1; the text shows the last entry.
    EXPECT_LT(combo->itemText(0).toStdString(), combo->itemText(1).toStdString());
    EXPECT_EQ(S->Ch(1).ChanPortName, combo->itemText(0).toStdString());
    EXPECT_EQ(combo->currentText(), combo->itemText(1));
    // The identify request went out once per search: after start-up each unit saw one.
    for (int u = 0; u < 2; ++u) {
        // Requests() is the list the unit recorded. Summing the identify flags shows that no
        // search sent a second identify to an already-answering unit.
        int identifies = units[static_cast<size_t>(u)]->WithUnit([](sim::ProgrammerUnit& p) {
            int n = 0;
            for (const auto& r : p.Requests())
                n += r.identify;
            return n;
        });
        EXPECT_EQ(identifies, 1);
    }
}

// An empty TORVEK_PORTS leaves the form with no ports to search. It must be unset at the end, or
// later tests in the process would also see no ports.
TEST_F(SimFixture, StartUpWithoutUnits) {
    ::setenv("TORVEK_PORTS", "", 1);
    Open();
    // With no ports the log stops after the greeting and the blank line, and the combo shows its
    // no-port text.
    EXPECT_EQ(Bare(S->InfoLog), (std::vector<std::string>{"Hello! Torvek310QDN User!", ""}));
    EXPECT_EQ(Find<QComboBox>("ComboBoxCOM")->currentText().toStdString(), "无可用的串口");
    ::unsetenv("TORVEK_PORTS");
}

TEST_F(SimFixture, SilentPortStaysUnconnectedWithItsIdleWatchdog) {
    StartUnits(1);
    // The Silent fault with count -1 makes the unit swallow every identify request, so the channel
    // can never connect.
    units[0]->WithUnit([](sim::ProgrammerUnit& u) {
        u.ScriptFault(sim::FaultIdentify, sim::Fault::Silent(), -1);
    });
    Open();
    // Waiting for the first recorded request proves the search reached the port before the channel
    // state is read.
    ASSERT_TRUE(WaitFor([&] {
        return units[0]->WithUnit([](sim::ProgrammerUnit& u) { return !u.Requests().empty(); });
    }));
    const ChannelState& C = S->Ch(1);
    EXPECT_EQ(C.ChanConnected, 0);
    EXPECT_EQ(C.ChanBusy, 0);
    // An unanswered channel keeps the idle watchdog value of 500 rather than an operation's
    // timeout.
    EXPECT_EQ(C.ChanTimeout, 500);
    EXPECT_EQ(CountLines("找到设备"), 0);
}

TEST_F(SimFixture, CommandTable) {
    StartUnits(2);
    Open();
    ASSERT_TRUE(WaitConnected(2));
    // With Timer1 stopped, the watchdog values set by each handler stay as the handler left them
    // and can be compared exactly.
    W->Timer1->stop();     // the test alone counts the watchdog here
    // A busy channel 2 with a long program timeout is skipped by every start, so each command
    // should reach unit 0 only.
    S->Ch(2).ChanBusy = 1; // channel 2 busy: only channel 1 starts
    S->Ch(2).ChanOp = OpProgram;
    S->Ch(2).ChanTimeout = 60000;
    using Handler = void (TTorvekQDNxFRM::*)();
    struct Case {
        const char* name;
        Handler handler;
        bool needsImage;
        ChannelOpCode op;
        const char* startLine; // for channel 1
        // Erase scales with flash size: with FlashKb 16, 16 / 5 is 3 in integer division, giving a
        // gauge of 903 and a timeout of 1003.
        int gaugeMax;          // with FlashKb 16
        uint8_t command;
        uint16_t parameter;
        // The watchdog value the handler must set on channel 1.
        int timeout;
    };
    // needsImage marks the handlers that must refuse to start without a loaded image, and a part
    // check comes before it.
    const Case cases[] = {
        {"auto", &TTorvekQDNxFRM::AutoSpdBtnClick, true, OpBlankCheck, "芯片1 ：芯片查空......",
         500, CmdChipOp, SubBlankCheck, 1000},
        {"download", &TTorvekQDNxFRM::SpdBtnDownLoadClick, true, OpRamLoader,
         "编程器1 ：下载RAMCode数据......", 300, CmdRamLoader, 0, 1000},
        {"blank", &TTorvekQDNxFRM::SpdBtnBlankChkClick, false, OpBlankCheck,
         "芯片1 ：芯片查空......", 500, CmdChipOp, SubBlankCheck, 1000},
        {"erase", &TTorvekQDNxFRM::SpdBtnEraseClick, false, OpErase, "芯片1 ：芯片擦除......",
         16 / 5 + 900, CmdChipOp, SubErase, 16 / 5 + 1000},
        {"program", &TTorvekQDNxFRM::SpdBtnProgClick, true, OpProgram,
         "芯片1 ：开始芯片编程 ......", 16, CmdProgramBlock, 0, 1000},
        {"verify", &TTorvekQDNxFRM::SpdBtnVerifyClick, true, OpVerify, "芯片1 ：开始数据校验......",
         16, CmdReadBlock, 0, 300},
        {"read options", &TTorvekQDNxFRM::ReadOptionByte1Click, false, OpReadOptions,
         "芯片1 ：读Option Byte ......", 500, CmdChipOp, SubReadOptions, 1000},
        {"write options", &TTorvekQDNxFRM::SpdBtnWrtOPBClick, false, OpWriteOptions,
         "芯片1 ：设置芯片保护数据......", 500, CmdChipOp, SubWriteOptions, 1000},
        {"chip id", &TTorvekQDNxFRM::ReadMG32xxChipID1Click, false, OpReadChipId,
         "芯片1 ：读取芯片......", 16, CmdChipOp, SubReadChipId, 1000},
        {"write otp", &TTorvekQDNxFRM::WriteOTPDataMemory1Click, true, OpWriteOtp,
         "芯片1 ：编程芯片OTP数据 ......", 4, CmdWriteOtp, 0x5000, 1000},
        {"read otp", &TTorvekQDNxFRM::ReadOTPMemory1Click, false, OpReadOtp,
         "芯片1 ：读取芯片OTP数据......", 16, CmdReadBlockNext, 0, 1000},
    };
    // Preconditions, in order: part, then image.
    for (const Case& k : cases) {
        // SCOPED_TRACE tags every failure below with the case name.
        SCOPED_TRACE(k.name);
        hook.boxes.clear();
        (W.get()->*k.handler)();
        // Before any part is selected, every handler shows the same part box and nothing else.
        EXPECT_EQ(hook.boxes, std::vector<std::string>{"info: 请选择并确认芯片型号！"});
    }
    // Part 0 sets FlashKb to 16, the size the gaugeMax and timeout columns assume.
    SelectPart(0, "HC32F003C4UA");
    ASSERT_EQ(S->ChipSelected, 1);
    ASSERT_EQ(S->FlashKb, 16);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        hook.boxes.clear();
        const size_t before = S->InfoLog.size();
        (W.get()->*k.handler)();
        if (k.needsImage) {
            EXPECT_EQ(hook.boxes, std::vector<std::string>{"info: 请加载目标文件！"});
            // A handler refused for a missing image must leave channel 1 idle.
            EXPECT_EQ(S->Ch(1).ChanBusy, 0);
        } else {
            EXPECT_TRUE(hook.boxes.empty());
            // Handlers that need no image really start here. Ending channel 1's operation frees it
            // for the next case, since a busy channel 1 would make the next handler report that no
            // device is connected.
            EndChannelOperation(*S, 1, 0);
        }
        (void)before;
    }
    // With the image loaded every handler passes its checks and sends its first frame.
    S->ImageLoaded = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        hook.boxes.clear();
        // The last frames of the previous command (the download's reset) may still be on their way.
        ASSERT_TRUE(WaitQuiet());
        ClearRequests();
        S->InfoLog.clear();
        (W.get()->*k.handler)();
        EXPECT_TRUE(hook.boxes.empty());
        const ChannelState& C = S->Ch(1);
        EXPECT_EQ(C.ChanOp, k.op);
        EXPECT_EQ(C.ChanBusy, 1);
        EXPECT_EQ(C.ChanGauge.MaxValue(), k.gaugeMax);
        EXPECT_EQ(C.ChanTimeout, k.timeout);
        // The start line must appear exactly once, and nothing may be logged for chip 2, which
        // stays busy.
        EXPECT_EQ(CountLines(k.startLine), 1);
        EXPECT_EQ(CountLines("芯片2"), 0);
        ASSERT_TRUE(WaitFor([&] { return !Requests(0).empty(); }));
        const sim::Request first = Requests(0).front();
        EXPECT_EQ(first.command, k.command);
        // The top bit of the parameter is masked off, so only the low 15 bits are compared with
        // the sub-command or address in the table.
        EXPECT_EQ(first.parameter & 0x7FFF, k.parameter);
        EXPECT_TRUE(first.checksumOk);
        // Unit 1 must have seen nothing, as channel 2 was busy.
        EXPECT_TRUE(Requests(1).empty());
        // Let the reply chain run to its end before the next command.
        W->Timer1->start();
        ASSERT_TRUE(WaitFor([&] { return !S->Ch(1).ChanBusy; }));
        W->Timer1->stop();
    }
    // Every connected channel busy: nothing starts.
    S->Ch(1).ChanBusy = 1;
    hook.boxes.clear();
    // With both channels busy no channel can start, and the form reports that no device is
    // connected.
    W->SpdBtnBlankChkClick();
    EXPECT_EQ(hook.boxes, std::vector<std::string>{"info: 请连接好设备！"});
    // Both flags are cleared so fixture teardown finds idle channels.
    S->Ch(1).ChanBusy = 0;
    S->Ch(2).ChanBusy = 0;
}

TEST_F(SimFixture, ChannelOneReadsReplaceWhatChannelOneRuns) {
    StartUnits(1);
    Open();
    ASSERT_TRUE(WaitConnected(1));
    W->Timer1->stop();
    SelectPart(0, "HC32F003C4UA");
    // The read-back must use the selected part's own size: the check at the end expects FlashKb
    // back at 16.
    S->FlashKb = 64; // as a project may leave it: the read-back takes the part's own size
    // Returning 1 accepts whatever dialog a handler opens, such as the address prompt of Read
    // Address.
    hook.dialog = [](QDialog*) { return 1; };
    using Handler = void (TTorvekQDNxFRM::*)();
    struct Case {
        const char* name;
        Handler handler;
        ChannelOpCode op;
        const char* startLine; // nullptr: none
        int gaugeMax, progress, timeout;
        uint8_t command;
    };
    const Case cases[] = {
        {"read chip memory", &TTorvekQDNxFRM::ReadChipMemory1Click, OpReadMemory,
         "芯片1 ：开始读取芯片数据......", 16, 1, 300, sim::CmdReadBlock},
        {"read otp", &TTorvekQDNxFRM::ReadOTPMemory1Click, OpReadOtp,
         "芯片1 ：读取芯片OTP数据......", 16, 1, 1000, sim::CmdReadBlockNext},
        {"read address", &TTorvekQDNxFRM::ReadAddress1Click, OpReadAddress, nullptr, 500, 250, 1000,
         sim::CmdChipOp},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(WaitQuiet());
        ClearRequests();
        S->InfoLog.clear();
        hook.boxes.clear();
        // Channel 1 is programming: block 8 of 16, a red gauge, its watchdog nearly out.
        ChannelState& C = S->Ch(1);
        C.ChanOp = OpProgram;
        BeginChannelOperation(*S, 1, 16);
        C.ChanBlock = 8;
        C.ChanGauge.SetProgress(9);
        C.ChanGauge.SetColour(GaugeRed);
        // A watchdog of 7 is nearly spent, so a read that kept it would time out at once.
        C.ChanTimeout = 7;
        (W.get()->*k.handler)();
        // hook.boxes.front() is evaluated only when the expectation fails, so it is reached only
        // when a box exists.
        EXPECT_TRUE(hook.boxes.empty()) << hook.boxes.front();
        EXPECT_EQ(C.ChanOp, k.op);
        EXPECT_EQ(C.ChanBusy, 1);
        // The block counter restarts at 0 and the gauge turns back to blue: the read replaces the
        // run rather than queuing behind it.
        EXPECT_EQ(C.ChanBlock, 0);
        EXPECT_EQ(C.ChanTimeout, k.timeout);
        EXPECT_EQ(C.ChanGauge.MaxValue(), k.gaugeMax);
        // Read Address uses a 500-step gauge already at 250. The two block reads start at 1 of 16.
        EXPECT_EQ(C.ChanGauge.Progress(), k.progress);
        EXPECT_EQ(C.ChanGauge.Colour(), GaugeBlue);
        if (k.startLine) {
            EXPECT_EQ(CountLines(k.startLine), 1);
        }
        ASSERT_TRUE(WaitFor([&] { return !Requests(0).empty(); }));
        EXPECT_EQ(Requests(0).front().command, k.command);
        // Each read runs to its end before the next case sets up channel 1 again.
        ASSERT_TRUE(WaitIdle(1));
    }
    EXPECT_EQ(S->FlashKb, 16);
}

// No ports means no unit on channel 1.
TEST_F(SimFixture, ChannelOneReadsWithNoUnit) {
    ::setenv("TORVEK_PORTS", "", 1);
    Open();
    SelectPart(0, "HC32F003C4UA");
    // Read Chip Memory and Read OTP need a unit on channel 1.
    for (auto h : {&TTorvekQDNxFRM::ReadChipMemory1Click, &TTorvekQDNxFRM::ReadOTPMemory1Click}) {
        hook.boxes.clear();
        (W.get()->*h)();
        // Both reads check for a connected unit first and leave the channel idle.
        EXPECT_EQ(hook.boxes, std::vector<std::string>{"info: 请连接好设备！"});
        EXPECT_EQ(S->Ch(1).ChanBusy, 0);
    }
    // Read Address tests nothing: its dialog, then the read, whose frame the
    // closed port refuses.
    hook.boxes.clear();
    bool dialogShown = false;
    hook.dialog = [&](QDialog*) {
        dialogShown = true;
        return 1;
    };
    // Read Address opens its dialog and tries to send. The failed send ends the channel as an
    // error: idle, with a red gauge filled to its maximum.
    W->ReadAddress1Click();
    EXPECT_TRUE(dialogShown);
    EXPECT_TRUE(hook.boxes.empty()) << hook.boxes.front();
    const ChannelState& C = S->Ch(1);
    EXPECT_EQ(C.ChanBusy, 0);
    EXPECT_EQ(C.ChanOp, OpIdle);
    EXPECT_EQ(C.ChanGauge.Colour(), GaugeRed);
    EXPECT_EQ(C.ChanGauge.Progress(), C.ChanGauge.MaxValue());
    ASSERT_FALSE(S->InfoLog.empty());
    // ends_with is used because the last log line keeps its timestamp frame.
    EXPECT_TRUE(S->InfoLog.back().ends_with("芯片1 ：串口发送失败！"));
    ::unsetenv("TORVEK_PORTS");
}

TEST_F(SimFixture, ReceiveErrorLeavesTheOperationToTheWatchdog) {
    StartUnits(1);
    Open();
    ASSERT_TRUE(WaitConnected(1));
    W->Timer1->stop();
    ChannelState& C = S->Ch(1);
    C.ChanOp = OpProgram;
    BeginChannelOperation(*S, 1, 16);
    // A partly received frame of 5 bytes must be dropped on the error.
    C.ChanRxLength = 5;
    W->SPCommReceiveError(1, 0x08);
    EXPECT_EQ(C.ChanRxLength, 0);
    // The error does not end the operation; the channel stays busy until the watchdog runs out.
    EXPECT_EQ(C.ChanBusy, 1);
    // Timer1 is stopped, so ticks are driven by hand. The test expects the watchdog set by
    // BeginChannelOperation to run out within 1000 of them.
    for (int i = 0; i < 1000; ++i)
        W->Timer1Timer();
    EXPECT_EQ(C.ChanBusy, 0);
    // This timeout line has a space between the chip word and the number, unlike the per-chip
    // start lines.
    EXPECT_EQ(CountLines("芯片 1 ：操作超时！"), 1);
    EXPECT_EQ(C.ChanGauge.Colour(), GaugeRed);
}

TEST_F(SimFixture, HangUpRemovesTheEntryOfThatChannelsPort) {
    StartUnits(3);
    Open();
    ASSERT_TRUE(WaitConnected(3));
    auto* combo = Find<QComboBox>("ComboBoxCOM");
    const std::string port2 = S->Ch(2).ChanPortName, port1 = S->Ch(1).ChanPortName,
                      port3 = S->Ch(3).ChanPortName;
    // Hanging up channels 1 and 2 removes their ports from the combo, leaving only channel 3's
    // port.
    W->SPCommRequestHangup(1);
    W->SPCommRequestHangup(2);
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->itemText(0).toStdString(), port3);
    EXPECT_EQ(S->Ch(1).ChanConnected, 0);
    EXPECT_FALSE(Find<QToolButton>("SpdBtnDev2")->isEnabled());
    EXPECT_FALSE(Find<TGauge>("Gauge2")->isEnabled());
    EXPECT_TRUE(Find<QToolButton>("SpdBtnDev3")->isEnabled());
    // A handle of 0 shows channel 1's port was closed, not just marked unconnected.
    EXPECT_EQ(W->Comm(1).PortHandle(), 0);
    W->SPCommRequestHangup(3);
    // When the last entry is removed, the combo falls back to its select-a-port prompt.
    EXPECT_EQ(combo->currentText().toStdString(), "请选择通讯口......");
    (void)port1;
    (void)port2;
}

TEST_F(SimFixture, UnpluggedUnitHangsUp) {
    StartUnits(2);
    Open();
    ASSERT_TRUE(WaitConnected(2));
    const std::string port2 = S->Ch(2).ChanPortName;
    // Destroying the unit ends its side of the link; the form must notice without any call from
    // the test.
    units[1].reset(); // the unit goes away
    ASSERT_TRUE(WaitFor([&] { return S->Ch(2).ChanConnected == 0; }));
    auto* combo = Find<QComboBox>("ComboBoxCOM");
    // findText returns -1 when the port name is gone from the list.
    EXPECT_EQ(combo->findText(QString::fromStdString(port2)), -1);
    EXPECT_EQ(combo->count(), 1);
    EXPECT_EQ(S->Ch(1).ChanConnected, 1);
}

TEST_F(SimFixture, SerialAddressMustLieInTheFlashFromZeroOrFromItsAlias) {
    StartUnits(1);
    Open();
    ASSERT_TRUE(WaitConnected(1));
    // Part 7 is 64 KB, so valid offsets run from 0x0000 to 0xFFFF and the 4-byte number must end
    // by 0x10000.
    SelectPart(7, "HC32L130J8TA"); // 64 KB
    ASSERT_EQ(S->FlashKb, 64);
    {
        const auto image = S->FlashImage.Edit();
        // The pattern i*5+1 makes the vector table and the number's location differ from both
        // erased and zero flash.
        for (size_t i = 0; i < 64 * 1024; ++i)
            image[i] = static_cast<uint8_t>(i * 5 + 1);
    }
    S->ImageLoaded = 1;
    Find<QCheckBox>("CheckBoxSN")->setChecked(true);
    Find<QCheckBox>("ChkBoxPCSN")->setChecked(true);
    Find<QLineEdit>("SNEdit1")->setText("0x11223344");
    auto* addr = Find<QLineEdit>("AddrEdit");
    // Refused before anything is stamped or sent.
    for (const char* refused : {"0x08010000", "0x0800FFFD", "0x00100010", "0x00010000"}) {
        SCOPED_TRACE(refused);
        addr->setText(refused);
        ClearRequests();
        // A snapshot of the image lets the test prove a refused address stamped nothing into it.
        const auto image = S->FlashImage;
        for (auto h : {&TTorvekQDNxFRM::AutoSpdBtnClick, &TTorvekQDNxFRM::SpdBtnProgClick}) {
            SCOPED_TRACE(h == &TTorvekQDNxFRM::AutoSpdBtnClick ? "Auto" : "Program");
            hook.boxes.clear();
            (W.get()->*h)();
            // Both Auto and Program check the address and report it with the text as typed.
            EXPECT_EQ(hook.boxes, std::vector<std::string>{text::Format(
                                      "info: 序列号地址 %s 超出芯片Flash范围！", refused)});
            EXPECT_EQ(S->Ch(1).ChanBusy, 0) << refused;
        }
        EXPECT_TRUE(S->FlashImage == image) << refused;
        // Sleeping 50 ms and processing events gives any frame that was wrongly sent time to be
        // recorded before Requests(0) is checked.
        QThread::msleep(50);
        QCoreApplication::processEvents();
        EXPECT_TRUE(Requests(0).empty()) << refused;
    }
    // Inside the flash, from the alias or from 0: the chip takes the number there
    // and its vector table stays the image's.
    for (auto [typed, index] :
         {std::pair{"0x08001FF0", 0x1FF0u}, std::pair{"0x0000FFFC", 0xFFFCu}}) {
        // Erasing the chip first means the number found afterwards can only come from this run.
        units[0]->WithUnit([](sim::ProgrammerUnit& u) { u.GetChip().Erase(); });
        // 0x08001FF0 maps to offset 0x1FF0 through the 0x08000000 alias. 0x0000FFFC is the last
        // four bytes of the flash.
        addr->setText(typed);
        hook.boxes.clear();
        W->SpdBtnProgClick();
        ASSERT_TRUE(hook.boxes.empty()) << hook.boxes.front();
        ASSERT_TRUE(WaitIdle(1));
        EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeBlue) << typed;
        const auto flash =
            units[0]->WithUnit([](sim::ProgrammerUnit& u) { return u.GetChip().flash; });
        ASSERT_EQ(flash.size(), 64u * 1024) << typed;
        // The number typed as 0x11223344 is written big-endian.
        const uint8_t want[4] = {0x11, 0x22, 0x33, 0x44};
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(flash[index + k], want[k]) << typed << " byte " << k;
        // The first 0x20 bytes hold the vector table and must match the image; the number goes to
        // the chip only.
        for (uint32_t i = 0x00; i < 0x20; ++i)
            EXPECT_EQ(flash[i], S->FlashImage[i]) << typed << " byte " << i;
    }
}

TEST_F(SimFixture, VerifyAfterAutoComparesWithTheNumberEachChipGot) {
    StartUnits(2);
    Open();
    ASSERT_TRUE(WaitConnected(2));
    // Part 0 is 16 KB, so 0x1FF0 to 0x1FF3 lies inside it.
    SelectPart(0, "HC32F003C4UA"); // 16 KB
    {
        const auto image = S->FlashImage.Edit();
        for (size_t i = 0; i < 16 * 1024; ++i)
            image[i] = static_cast<uint8_t>(i * 3);
    }
    S->ImageLoaded = 1;
    Find<QCheckBox>("CheckBoxSN")->setChecked(true);
    Find<QCheckBox>("ChkBoxPCSN")->setChecked(true);
    Find<QLineEdit>("SNEdit1")->setText("0x00000100");
    // Reads the 4-byte big-endian number at 0x1FF0 from a unit's chip, giving 0 after a failed
    // size check so the indexing cannot run past a short flash.
    auto chipNumber = [&](int unit) {
        const auto flash = units[static_cast<size_t>(unit)]->WithUnit(
            [](sim::ProgrammerUnit& u) { return u.GetChip().flash; });
        EXPECT_GE(flash.size(), 0x1FF4u);
        if (flash.size() < 0x1FF4u) return 0u;
        return (uint32_t{flash[0x1FF0]} << 24) | (uint32_t{flash[0x1FF1]} << 16) |
               (uint32_t{flash[0x1FF2]} << 8) | flash[0x1FF3];
    };
    // Two Auto rounds on two channels: the counter ends at 4.
    for (uint32_t round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        hook.boxes.clear();
        W->AutoSpdBtnClick();
        ASSERT_TRUE(WaitIdle(2));
        EXPECT_EQ(chipNumber(0), 0x100 + round);
        // Channel 2's numbers start at 0x40000000 while channel 1 starts at the typed 0x100; each
        // round adds 1 to both.
        EXPECT_EQ(chipNumber(1), 0x40000000 + round);
        // The edits already show the numbers of the next cycle.
        EXPECT_EQ(Find<QLineEdit>("SNEdit1")->text().toStdString(),
                  text::Format("0x%.8x", 0x101 + round));
        EXPECT_EQ(Find<QLineEdit>("SNEdit2")->text().toStdString(),
                  text::Format("0x%.8x", 0x40000001 + round));
        // A Verify of the chips just programmed compares with what each got.
        S->InfoLog.clear();
        // Verify must compare each chip with the number it received. If it used the edits, which
        // have already stepped to the next number, the numbered block would mismatch.
        W->SpdBtnVerifyClick();
        ASSERT_TRUE(WaitIdle(2));
        EXPECT_TRUE(hook.boxes.empty()) << hook.boxes.front();
        EXPECT_EQ(CountLines("数据校验错误"), 0);
        EXPECT_EQ(CountLines("芯片1 ：Flash数据校验成功!"), 1);
        EXPECT_EQ(CountLines("芯片2 ：Flash数据校验成功!"), 1);
        EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeBlue);
        EXPECT_EQ(S->Ch(2).ChanGauge.Colour(), GaugeBlue);
    }
    EXPECT_EQ(S->OnlineCounter, 4u);
}

TEST_F(SimFixture, ReadOtpKeepsTheChipsOtpData) {
    StartUnits(1);
    Open();
    ASSERT_TRUE(WaitConnected(1));
    SelectPart(0, "HC32F003C4UA");
    // A job with 528 OTP bytes, as a project that carries OTP data sets it.
    S->OtpSize = 528;
    S->HasOtp = 1;
    std::fill(S->OtpBuffer.begin(), S->OtpBuffer.end(), 0x5A);
    std::array<uint8_t, 528> otp{};
    for (size_t i = 0; i < otp.size(); ++i)
        otp[i] = static_cast<uint8_t>(i * 3 + 1);
    units[0]->WithUnit([&](sim::ProgrammerUnit& u) { u.GetChip().otp = otp; });
    W->ReadOTPMemory1Click();
    ASSERT_TRUE(WaitIdle(1));
    EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeBlue);
    // The first 528 bytes take the chip's OTP. The rest of the buffer must read 0xFF, not the 0x5A
    // put there.
    EXPECT_TRUE(std::equal(otp.begin(), otp.end(), S->OtpBuffer.begin()));
    EXPECT_TRUE(std::all_of(S->OtpBuffer.begin() + 528, S->OtpBuffer.end(),
                            [](uint8_t b) { return b == 0xFF; }));
    // The sums of the data read, logged, and the OTP view showing it.
    std::vector<uint8_t> v(otp.begin(), otp.end());
    // Both sums run over indices 0 to 527. The checksum logged is the 16-bit negation of the
    // binary sum: a sum of 0x0123 logs as 0xFEDD.
    const uint16_t crc = static_cast<uint16_t>(objfile::GetKalmetCheckSum(v, 0, 527) & 0xFFFF);
    const uint16_t acc =
        static_cast<uint16_t>(0u - (objfile::GetBinaryCheckSum(v, 0, 527) & 0xFFFF));
    EXPECT_EQ(S->OtpCrc, crc);
    EXPECT_EQ(S->OtpAcc, acc);
    EXPECT_EQ(CountLines(text::Format("OTP Data CRC  Sum = 0x%0.4x", crc)), 1);
    EXPECT_EQ(CountLines(text::Format("OTP Data CheckSum = 0x%0.4x", acc)), 1);
    auto* view = Find<QTableView>("EEPDataView");
    QAbstractItemModel* m = view->model();
    // 528 bytes at 16 per row give 33 rows. Column 0 holds the address, so the last row starts at
    // 0x200 (32 times 16) and column 16 of it holds byte 527.
    ASSERT_EQ(m->rowCount(), 33);
    EXPECT_EQ(m->index(0, 0).data().toString().toStdString(), "0x00000000");
    EXPECT_EQ(m->index(0, 2).data().toString().toStdString(), text::Format("%0.2x", otp[1]));
    EXPECT_EQ(m->index(32, 0).data().toString().toStdString(), "0x00000200");
    EXPECT_EQ(m->index(32, 16).data().toString().toStdString(), text::Format("%0.2x", otp[527]));
    auto* pages = Find<QTabWidget>("ViewPageCtrl");
    const int eep = pages->indexOf(Find<QWidget>("TabSheetEEP"));
    EXPECT_TRUE(pages->isTabVisible(eep));
    EXPECT_EQ(pages->tabText(eep).toStdString(), "OTP Data");

    // A status-only or short reply fails with 0x2A and keeps the data read before.
    const auto kept = S->OtpBuffer;
    // Zeroing the chip's OTP means any bytes a failed read stored would differ from the kept copy.
    units[0]->WithUnit([](sim::ProgrammerUnit& u) { u.GetChip().otp.fill(0x00); });
    // WithStatus(0x00) answers with status only and ShortBy(1) drops a byte; each must fail as a
    // packet error.
    for (const sim::Fault& f : {sim::Fault::WithStatus(0x00), sim::Fault::ShortBy(1)}) {
        SCOPED_TRACE(testing::Message() << "fault " << int(f.kind));
        units[0]->WithUnit(
            [&](sim::ProgrammerUnit& u) { u.ScriptFault(sim::CmdReadBlockNext, f); });
        S->InfoLog.clear();
        W->ReadOTPMemory1Click();
        ASSERT_TRUE(WaitIdle(1));
        EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeRed);
        EXPECT_EQ(CountLines("芯片1 ：数据包错误！"), 1);
        EXPECT_EQ(CountLines("OTP Data"), 0);
        EXPECT_TRUE(S->OtpBuffer == kept);
    }
}

TEST_F(SimFixture, FourChannelAutoChainGivesEachChipItsOwnNumber) {
    StartUnits(4);
    Open();
    ASSERT_TRUE(WaitConnected(4));
    SelectPart(7, "HC32L130J8TA"); // 64 KB, family 0x10
    ASSERT_EQ(S->FlashKb, 64);
    {
        const auto image = S->FlashImage.Edit();
        for (size_t i = 0; i < 64 * 1024; ++i)
            image[i] = static_cast<uint8_t>(i * 7);
    }
    S->ImageLoaded = 1;
    Find<QCheckBox>("CheckBoxSN")->setChecked(true);
    Find<QCheckBox>("ChkBoxPCSN")->setChecked(true);
    Find<QLineEdit>("SNEdit1")->setText("0x00000010");
    // A gain of 0x02 makes each channel's edit step by 2 after its chip is numbered, which the
    // check below expects as v + 2.
    Find<QLineEdit>("GainEdit")->setText("0x02");
    W->AutoSpdBtnClick();
    ASSERT_TRUE(hook.boxes.empty()) << hook.boxes.front();
    ASSERT_TRUE(WaitIdle(4));
    EXPECT_EQ(S->OnlineCounter, 4u);
    EXPECT_EQ(CountLines("操作超时"), 0);
    // Only SNEdit1 was typed. The test expects channels 2 to 4 to start at 0x40000000, 0x80000000
    // and 0xC0000000.
    const uint32_t first[4] = {0x10, 0x40000000, 0x80000000, 0xC0000000};
    for (int ch = 1; ch <= 4; ++ch) {
        // The chip holds the channel's own number, big-endian, at 0x1FF0.
        const auto flash = units[static_cast<size_t>(ch - 1)]->WithUnit(
            [](sim::ProgrammerUnit& u) { return u.GetChip().flash; });
        ASSERT_GE(flash.size(), 0x1FF4u);
        const uint32_t v = first[ch - 1];
        EXPECT_EQ(flash[0x1FF0], static_cast<uint8_t>(v >> 24)) << ch;
        EXPECT_EQ(flash[0x1FF1], static_cast<uint8_t>(v >> 16)) << ch;
        EXPECT_EQ(flash[0x1FF2], static_cast<uint8_t>(v >> 8)) << ch;
        EXPECT_EQ(flash[0x1FF3], static_cast<uint8_t>(v)) << ch;
        // The byte right after the number keeps the image's value, so exactly four bytes are
        // stamped.
        EXPECT_EQ(flash[0x1FF4], S->FlashImage[0x1FF4]);
        // Each channel's box stepped once.
        EXPECT_EQ(Find<QLineEdit>(("SNEdit" + std::to_string(ch)).c_str())->text().toStdString(),
                  text::Format("0x%.8x", v + 2));
    }
    // The image stays as loaded.
    for (size_t i = 0x1FF0; i < 0x1FF4; ++i)
        EXPECT_EQ(S->FlashImage[i], static_cast<uint8_t>(i * 7)) << i;
    // The online counter label reflects the four chips programmed by the single Auto.
    EXPECT_EQ(Find<QLabel>("StatusPanel3")->text().toStdString(), "联机计数器：4");
}

namespace {
// The image with the serial number v at 0x1FF0, big-endian.
std::vector<uint8_t> WithNumber(std::vector<uint8_t> image, uint32_t v) {
    // Byte k takes bits 31 to 24 first: v = 0x11223344 stores 0x11, 0x22, 0x33, 0x44.
    for (int k = 0; k < 4; ++k)
        image[0x1FF0 + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (24 - 8 * k));
    return image;
}
} // namespace

// Channel 2 verifies while an Auto starts channels 1, 3 and 4: once with
// channel 2 unnumbered and the others numbered by the PC, once the other way
// round. Channel 2 compares the block that holds the number only after the
// second Auto has prepared the numbers of the others.
TEST_F(SimFixture, RunningChannelKeepsTheBytesOfItsStart) {
    StartUnits(4);
    Open();
    ASSERT_TRUE(WaitConnected(4));
    SelectPart(0, "HC32F003C4UA"); // 16 KB
    constexpr size_t Size = 16 * 1024;
    {
        const auto image = S->FlashImage.Edit();
        for (size_t i = 0; i < Size; ++i)
            image[i] = static_cast<uint8_t>(i * 5 + 3);
    }
    S->ImageLoaded = 1;
    Find<QCheckBox>("CheckBoxSN")->setChecked(true);
    auto* pcsn = Find<QCheckBox>("ChkBoxPCSN");
    auto image = [&] {
        return std::vector<uint8_t>(S->FlashImage.begin(), S->FlashImage.begin() + Size);
    };
    auto chip = [&](int ch) {
        return units[static_cast<size_t>(ch - 1)]->WithUnit(
            [](sim::ProgrammerUnit& u) { return u.GetChip().flash; });
    };
    // The two passes swap which side is numbered by the PC: ChkBoxPCSN follows channel2Numbered in
    // the first Auto and its opposite in the second.
    for (bool channel2Numbered : {false, true}) {
        SCOPED_TRACE(channel2Numbered ? "channel 2 numbered" : "channels 1, 3 and 4 numbered");
        for (auto& u : units)
            u->WithUnit([](sim::ProgrammerUnit& p) { p.GetChip().Erase(); });
        // Channel 2's verify is slow: each of its four read replies waits 400 ms.
        units[1]->WithUnit([](sim::ProgrammerUnit& u) {
            // Four delayed read replies keep channel 2 verifying long after channels 1, 3 and 4
            // finish.
            u.ScriptFault(sim::CmdReadBlock, sim::Fault::Delayed(400), 4);
        });
        S->InfoLog.clear();
        hook.boxes.clear();
        pcsn->setChecked(channel2Numbered);
        const std::vector<uint8_t> first = image();
        W->AutoSpdBtnClick();
        // S->SnValue[1] is channel 2's number right after the first Auto, which is what its chip
        // holds when it is numbered.
        const uint32_t number2 = S->SnValue[1];
        ASSERT_TRUE(WaitFor([&] {
            return !S->Ch(1).ChanBusy && !S->Ch(3).ChanBusy && !S->Ch(4).ChanBusy &&
                   S->Ch(2).ChanOp == OpVerify;
        }));
        // With 1 KB blocks, 0x1FF0 is in block 7. Block 4 or earlier means channel 2 has not yet
        // compared the number's block.
        ASSERT_LE(S->Ch(2).ChanBlock, 4) << "channel 2 compared the number's block already";
        pcsn->setChecked(!channel2Numbered);
        // The second Auto changes the numbering setting and prepares new numbers while channel 2
        // is still verifying.
        W->AutoSpdBtnClick(); // channel 2 is busy: 1, 3 and 4 start
        const auto numbers = S->SnValue;
        const std::vector<uint8_t> second = image();
        ASSERT_TRUE(WaitIdle(4));
        EXPECT_TRUE(hook.boxes.empty()) << hook.boxes.front();
        EXPECT_EQ(CountLines("芯片2 ：Flash数据校验成功!"), 1);
        // Channels 1, 3 and 4 ran Auto twice, so each logs verify success twice; channel 2 logs it
        // once.
        for (int ch : {1, 3, 4})
            EXPECT_EQ(CountLines(text::Format("芯片%d ：Flash数据校验成功!", ch)), 2) << ch;
        EXPECT_EQ(CountLines("错误"), 0);
        // Each chip holds the bytes of its own start.
        EXPECT_TRUE(chip(2) == (channel2Numbered ? WithNumber(first, number2) : first));
        for (int ch : {1, 3, 4}) {
            SCOPED_TRACE(ch);
            // Channels 1, 3 and 4 hold the second start's bytes, carrying their new numbers when
            // the PC numbered them.
            EXPECT_TRUE(chip(ch) ==
                        (channel2Numbered
                             ? second
                             : WithNumber(second, numbers[static_cast<size_t>(ch - 1)])));
            EXPECT_EQ(S->Ch(ch).ChanGauge.Colour(), GaugeBlue);
        }
        EXPECT_EQ(S->Ch(2).ChanGauge.Colour(), GaugeBlue);
    }
}

// Read Chip Memory while channel 1 programs or verifies: the read-back
// replaces channel 1's operation at once. The answer to channel 1's last
// request, held back by its unit, comes before the read-back's replies and is
// neither stored nor taken as their success. Channels 2 to 4 go on.
TEST_F(SimFixture, ReadChipMemoryWhileChannelOneRuns) {
    StartUnits(4);
    Open();
    ASSERT_TRUE(WaitConnected(4));
    SelectPart(0, "HC32F003C4UA"); // 16 KB
    constexpr size_t Size = 16 * 1024;
    std::vector<uint8_t> image(Size);
    for (size_t i = 0; i < Size; ++i)
        image[i] = static_cast<uint8_t>((i * 7) ^ (i >> 10)); // every 4 KB block different
    using Handler = void (TTorvekQDNxFRM::*)();
    struct Case {
        const char* name;
        Handler start;
        uint8_t command;
        ChannelOpCode op;
        const char* doneText;
    };
    const Case cases[] = {
        {"program", &TTorvekQDNxFRM::SpdBtnProgClick, sim::CmdProgramBlock, OpProgram,
         "编程操作成功!"},
        {"verify", &TTorvekQDNxFRM::SpdBtnVerifyClick, sim::CmdReadBlock, OpVerify,
         "Flash数据校验成功!"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The image is copied in anew for each case, since the read-back writes the chip's flash
        // into S->FlashImage.
        std::copy(image.begin(), image.end(), S->FlashImage.Edit().begin());
        // For program, chips 2 to 4 are erased so their final match with the image proves they
        // were programmed.
        S->ImageLoaded = 1;
        for (size_t u = 0; u < 4; ++u) {
            units[u]->WithUnit([&](sim::ProgrammerUnit& p) {
                // Chip 1 (read back) and, for the verify, chips 2 to 4 hold the image.
                if (u == 0 || k.op == OpVerify)
                    p.GetChip().flash = image;
                else
                    p.GetChip().Erase();
                // Channel 1's first two answers are slow, so the read-back
                // replaces it while block 4 is asked for; 2 to 4 are still busy then.
                p.ScriptFault(k.command, sim::Fault::Delayed(u == 0 ? 300 : 200), u == 0 ? 2 : 4);
            });
        }
        S->InfoLog.clear();
        hook.boxes.clear();
        (W.get()->*k.start)();
        // The read is started only once channel 1 has reached block 4, so a reply to its last
        // program or verify request is still held by the unit.
        ASSERT_TRUE(WaitFor([&] { return S->Ch(1).ChanOp == k.op && S->Ch(1).ChanBlock == 4; }));
        W->ReadChipMemory1Click();
        EXPECT_TRUE(hook.boxes.empty()) << hook.boxes.front();
        const ChannelState& C = S->Ch(1);
        // The read-back takes over channel 1 at once: it starts at progress 1 of 16 with the 300
        // watchdog, while channels 2 to 4 keep their operation.
        EXPECT_EQ(C.ChanOp, OpReadMemory);
        EXPECT_EQ(C.ChanTimeout, 300);
        EXPECT_EQ(C.ChanGauge.Progress(), 1);
        EXPECT_EQ(C.ChanGauge.MaxValue(), 16);
        for (int ch = 2; ch <= 4; ++ch)
            EXPECT_EQ(S->Ch(ch).ChanOp, k.op) << ch;
        ASSERT_TRUE(WaitIdle(4));
        EXPECT_TRUE(hook.boxes.empty()) << hook.boxes.front();
        EXPECT_EQ(CountLines("芯片 ：Main Flash读取成功!"), 1);
        // The held-back reply must not finish channel 1's old operation, so its success line never
        // appears.
        EXPECT_EQ(CountLines(std::string("芯片1 ：") + k.doneText), 0);
        EXPECT_EQ(C.ChanGauge.Colour(), GaugeBlue);
        // S->FlashImage now equals the chip's read-back, which here is the same image.
        EXPECT_TRUE(std::equal(image.begin(), image.end(), S->FlashImage.begin()))
            << "the flash image is not the chip's";
        for (int ch = 2; ch <= 4; ++ch) {
            SCOPED_TRACE(ch);
            // Each of channels 2 to 4 completes its own operation once and leaves its chip holding
            // the image.
            EXPECT_EQ(CountLines(text::Format("芯片%d ：", ch) + k.doneText), 1);
            EXPECT_EQ(S->Ch(ch).ChanGauge.Colour(), GaugeBlue);
            const auto flash = units[static_cast<size_t>(ch - 1)]->WithUnit(
                [](sim::ProgrammerUnit& u) { return u.GetChip().flash; });
            EXPECT_TRUE(flash == image);
        }
        // Waiting for quiet keeps late frames from this case out of the next one.
        ASSERT_TRUE(WaitQuiet());
    }
}
