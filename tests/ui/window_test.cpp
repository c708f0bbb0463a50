/*
 * Drives the programmer's main window through WindowFixture. Every test calls Open() first, then
 * checks named controls and actions, start-up defaults, the information memo and its run log, and
 * the click handlers that copy settings into the ConsoleState. Message boxes are checked through
 * hook.boxes as kind-prefixed text such as "info: ..." or "error: ...". Modal dialogs are answered
 * by a lambda in hook.dialog that fills the dialog, clicks its button and returns its result.
 * Tests that check times install a testsupport::FixedClock before the lines they check are logged,
 * so greeting and log lines carry a known stamp.
 */
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "common/Gauge.h"
#include "fixed_clock.h"
#include "link/HdlZAxComRT.h"
#include "target/RunLog.h"
#include "text/text.h"
#include "ui/SetRdAddr.h"
#include "window_fixture.h"

// Checks the designed control set by object name. Every widget must exist, each menu action must
// have its caption, shortcut and visibility, and each tool button its caption and tooltip. A few
// controls must also start hidden, disabled, length-limited or editable.
TEST_F(WindowFixture, EveryNamedControlIsThere) {
    Open();
    const char* widgets[] = {
        "PanelBtns",      "SpdBtnExit",     "SpdBtnOpen",     "SpdBtnLoadMore", "SpdBtnLdPrj",
        "SpdBtnDownLoad", "AutoSpdBtn",     "SpdBtnBlankChk", "SpdBtnErase",    "SpdBtnProg",
        "SpdBtnVerify",   "SpdBtnWrtOPB",   "ViewPageCtrl",   "ChipSett",       "TabSheetFlash",
        "TabSheetEEP",    "HexViewer",      "EEPDataView",    "InfoMemo",       "InfoPanel",
        "MCUNameEdit",    "DevButton",      "lbFlashSize",    "lbEEPSize",      "ButtonOpt",
        "ProductEdit",    "RadioGpVolt",    "CheckBoxOpt",    "CheckBoxOTP",    "ChkBoxEnROP",
        "ChkBoxBSL",      "ChkBoxTrimQDN",  "ComboBoxCOM",    "BitBtnFindDev",  "FreshBtn",
        "SpdBtnDev1",     "SpdBtnDev2",     "SpdBtnDev3",     "SpdBtnDev4",     "Gauge1",
        "Gauge2",         "Gauge3",         "Gauge4",         "PageControlSet", "CheckBoxSN",
        "GainEdit",       "SNEdit1",        "SNEdit2",        "SNEdit3",        "SNEdit4",
        "AddrEdit",       "SNOrderChk",     "ChkBoxSNDP",     "ChkBoxPCSN",     "ChkBoxAuto",
        "SpinEditIn",     "SpinEditOut",    "CheckBoxCtrl",   "SpinEditNum",    "ChkBoxBlkEr",
        "SpinEditVddTim", "SpinEditRstTim", "ChkBoxVDD",      "RadioGrpRST",    "CheckBoxRun",
        "ChkBoxRunSHT",   "SpinEditRTM",    "StatusBar1"};
    // SCOPED_TRACE names the widget in any failure, and EXPECT rather than ASSERT lets the loop
    // report every missing name instead of stopping at the first.
    for (const char* n : widgets) {
        SCOPED_TRACE(n);
        EXPECT_NE(W->findChild<QWidget*>(n), nullptr);
    }
    struct Item {
        const char* name;
        const char* caption;
        QKeySequence key;
        bool visible;
    };
    // An empty QKeySequence means the action has no shortcut; the four entries with OTP in their
    // names are the only ones expected to be invisible.
    const Item items[] = {
        {"Execute1", "&Load Object File", QKeySequence(Qt::Key_F3), true},
        {"LoadOptionByteFile1", "Load Option Byte File", {}, true},
        {"LoadOTPDataFile1", "Load OTP Data File", {}, false},
        {"SaveFile1", "&Save Memory to File", QKeySequence(Qt::Key_F2), true},
        {"SaveOptionByte1", "Save Option Byte to File", {}, true},
        {"SaveOTPDatatoFile1", "Save OTP Data to File", {}, false},
        {"ShowOptionByte1", "Show &Option Byte", QKeySequence(Qt::CTRL | Qt::Key_S), true},
        {"SavetoProjectFile1", "Save to Project File", QKeySequence(Qt::CTRL | Qt::Key_F2), true},
        {"LoadFromProjectFile1", "Load From Project File", QKeySequence(Qt::CTRL | Qt::Key_F3),
         true},
        {"Exit1", "E&xit", QKeySequence(Qt::CTRL | Qt::Key_X), true},
        {"Download1", "&Download", QKeySequence(Qt::Key_F4), true},
        {"AutoProgram1", "&Auto Program", QKeySequence(Qt::Key_F5), true},
        {"BlankCheck1", "&Blank Check", QKeySequence(Qt::Key_F7), true},
        {"EraseChip1", "&Erase Chip", QKeySequence(Qt::Key_F8), true},
        {"Programming1", "&Programming", QKeySequence(Qt::Key_F9), true},
        {"VeriufyDownload1", "&Verification", QKeySequence(Qt::Key_F10), true},
        {"ReadOptionByte1", "Read  Option Byte", QKeySequence(Qt::CTRL | Qt::Key_O), true},
        {"WriteOptionByte1", "Write &Option Byte", QKeySequence(Qt::Key_F11), true},
        {"WriteOTPDataMemory1", "Write OTP Memory", {}, false},
        {"ReadMG32xxChipID1", "&Read Chip ID", QKeySequence(Qt::CTRL | Qt::Key_I), true},
        {"ReadChipMemory1", "Read Chip Memory", QKeySequence(Qt::Key_F12), true},
        {"ReadOTPMemory1", "Read OTP Memory", {}, false},
        {"ReadAddress1", "Read Address", {}, true},
        {"About1", "About", QKeySequence(Qt::Key_F1), true},
        {"ClearInformation1", "Clear Information", {}, true},
        {"CopytoCli1", "Copy Information", {}, true},
    };
    for (const Item& i : items) {
        SCOPED_TRACE(i.name);
        auto* a = W->findChild<QAction*>(i.name);
        // ASSERT ends this iteration when the action is missing, since the next lines dereference
        // it.
        ASSERT_NE(a, nullptr);
        // Captions are compared byte for byte, so the ampersand mnemonic markers and every blank
        // must match exactly.
        EXPECT_EQ(a->text().toStdString(), i.caption);
        EXPECT_EQ(a->shortcut(), i.key);
        EXPECT_EQ(a->isVisible(), i.visible);
    }
    struct Btn {
        const char* name;
        const char* caption;
        const char* hint;
    };
    const Btn buttons[] = {
        {"SpdBtnExit", "退出", "Exit Application"},
        {"SpdBtnOpen", "&加载数据", "Load Object File"},
        {"SpdBtnDownLoad", "下载", "下载目标程序到编程器的FLASH中"},
        {"AutoSpdBtn", "自动", "编程、校验并写入Option Bytes"},
        {"SpdBtnBlankChk", "查空", "目标MCU Flash查空"},
        {"SpdBtnErase", "擦除", "在线擦除目标MCU Flash"},
        {"SpdBtnProg", "编程", "将目标代码写入到MCU的Flash中"},
        {"SpdBtnVerify", "校验", "编程数据的校验"},
        {"SpdBtnWrtOPB", "设置保护", "保护数据写入"},
        {"SpdBtnLdPrj", "打开工程", "加载工程文件"},
    };
    for (const Btn& b : buttons) {
        SCOPED_TRACE(b.name);
        // The captions and tooltips hold UTF-8 text, compared with the std::string that
        // toStdString() gives.
        auto* w = Find<QToolButton>(b.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->text().toStdString(), b.caption);
        EXPECT_EQ(w->toolTip().toStdString(), b.hint);
    }
    // Captions of groups and labels, blanks and full-width colons as designed:
    // the named control, or a group box or label inside it, shows the text.
    struct Caption {
        const char* name;
        const char* caption;
    };
    const Caption captions[] = {
        {"RadioGpVolt", " 接口电平 "},
        {"GroupBoxComm", "通讯配置"},
        {"GroupBoxComm", "选择设备："},
        {"InfoPanel", "Device = ??????"},
    };
    for (const Caption& c : captions) {
        SCOPED_TRACE(c.name);
        auto* w = Find<QWidget>(c.name);
        ASSERT_NE(w, nullptr);
        // The caption may sit on the named widget or on any descendant, so the widget is put in
        // front of all its children and every group-box title and label text among them is
        // collected.
        QList<QWidget*> inside = w->findChildren<QWidget*>();
        inside.prepend(w);
        QStringList shown;
        for (QWidget* x : inside) {
            if (auto* g = qobject_cast<QGroupBox*>(x)) shown << g->title();
            if (auto* l = qobject_cast<QLabel*>(x)) shown << l->text();
        }
        // On failure the message lists every collected text joined by '|', which shows what the
        // widget displays instead.
        EXPECT_TRUE(shown.contains(QString::fromUtf8(c.caption)))
            << "shown: " << shown.join('|').toStdString();
    }
    // The project-load tool button exists but starts hidden, even though its menu action is
    // visible.
    EXPECT_FALSE(Find<QToolButton>("SpdBtnLdPrj")->isVisible());
    EXPECT_EQ(W->windowTitle().toStdString(), "Torvek310QDN Programmer Wizard");
    // SNEdit4 starts with its hexadecimal default; AddrEdit takes at most 10 characters, which
    // fits '0x' plus eight hex digits, and GainEdit at most 4.
    EXPECT_EQ(Find<QLineEdit>("SNEdit4")->text().toStdString(), "0xC0000000");
    EXPECT_EQ(Find<QLineEdit>("AddrEdit")->maxLength(), 10);
    EXPECT_EQ(Find<QLineEdit>("GainEdit")->maxLength(), 4);
    // The first serial-number edit, the first device button and the first gauge start disabled.
    EXPECT_FALSE(Find<QLineEdit>("SNEdit1")->isEnabled());
    EXPECT_FALSE(Find<QToolButton>("SpdBtnDev1")->isEnabled());
    EXPECT_FALSE(Find<TGauge>("Gauge1")->isEnabled());
    EXPECT_EQ(Find<QComboBox>("ComboBoxCOM")->isEditable(), true);
}

// Checks the first show: a greeting stamped by the fixed clock followed by a blank line, the Log
// folder created under the fixture's directory, AppDir taken from the current path, the default
// tabs and placeholder text, and the start-up values of the ConsoleState.
TEST_F(WindowFixture, FirstShowGreetsAndSetsDefaults) {
    // The clock is installed before Open() because the greeting is stamped at the first show;
    // 09:05:07 is the time that appears in the line.
    testsupport::FixedClock clock(testsupport::ClockAt(2026, 12, 14, 9, 5, 7));
    Open();
    // ASSERT guards the two index reads that follow.
    ASSERT_GE(S->InfoLog.size(), 2u);
    EXPECT_EQ(S->InfoLog[0], "> 09:05:07 Hello! Torvek310QDN User!");
    EXPECT_EQ(S->InfoLog[1], "");
    EXPECT_TRUE(QDir(dir.path() + "/Log").exists());
    EXPECT_EQ(S->AppDir, QDir::currentPath().toStdString());
    EXPECT_EQ(Find<QTabWidget>("PageControlSet")->currentIndex(), 1);
    auto* pages = Find<QTabWidget>("ViewPageCtrl");
    EXPECT_EQ(pages->currentWidget()->objectName(), "ChipSett");
    // The EEP tab is hidden rather than removed, so indexOf still finds it and isTabVisible
    // reports false.
    EXPECT_FALSE(pages->isTabVisible(pages->indexOf(W->findChild<QWidget*>("TabSheetEEP"))));
    EXPECT_EQ(Find<QLineEdit>("MCUNameEdit")->text().toStdString(), "请选择目标MCU的型号...");
    EXPECT_EQ(S->OptionsA, 0x7C);
    EXPECT_EQ(S->FlashKb, 128);
    EXPECT_EQ(S->DeviceTypeCode, 0x1C);
    EXPECT_EQ(S->ChipModeByte, 0x80);
    EXPECT_EQ(S->EnableReadProtect, 1);
    EXPECT_EQ(S->SnAddress, 0x08001FF0u);
    EXPECT_EQ(S->ChipSelected, 0);
    // The memo holds one line per InfoLog entry, blank ones included, so splitting its text on
    // newlines gives as many pieces as the log has lines.
    EXPECT_EQ(Find<QPlainTextEdit>("InfoMemo")->toPlainText().split('\n').size(),
              static_cast<int>(S->InfoLog.size()));
}

// Copy takes only the memo's selection and leaves the clipboard alone when nothing is selected;
// Clear empties both InfoLog and the memo.
TEST_F(WindowFixture, ClearAndCopyInformation) {
    Open();
    auto* memo = Find<QPlainTextEdit>("InfoMemo");
    QApplication::clipboard()->setText("before");
    W->CopytoCli1Click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "before") << "nothing selected";
    LogInfoLine(*S, "abc def");
    QTextCursor c = memo->textCursor();
    c.movePosition(QTextCursor::End);
    // The memo ends with the stamped 'abc def' line, so keeping the anchor while moving three
    // characters left from the end selects 'def'.
    c.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, 3);
    memo->setTextCursor(c);
    W->CopytoCli1Click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "def");
    W->ClearInformation1Click();
    EXPECT_TRUE(S->InfoLog.empty());
    EXPECT_TRUE(memo->toPlainText().isEmpty());
}

// The memo shows the newest 10,000 lines; the information log, and with it the
// run log, keeps every line byte for byte; Copy still copies the selection.
TEST_F(WindowFixture, MemoShowsTheNewestTenThousandLinesAndTheLogKeepsAll) {
    // A fixed clock makes every stamped line predictable, so the expected lines can be built
    // alongside the log.
    testsupport::FixedClock clock(testsupport::ClockAt(2026, 12, 14, 9, 5, 7));
    Open();
    auto* memo = Find<QPlainTextEdit>("InfoMemo");
    // The start-up's lines, then ours: what the run log must hold.
    std::vector<std::string> lines(S->InfoLog.begin(), S->InfoLog.end());
    // Logs 10005 lines plus a bare blank line before each multiple of 11 (909 of them), so the log
    // runs well past the memo's 10,000 lines. Every seventh line uses a formatted non-ASCII
    // message, which the GBK check at the end covers.
    for (int i = 1; i <= 10005; ++i) {
        if (i % 11 == 0) {
            // LogBareLine adds its text without the '> hh:mm:ss ' stamp that LogInfoLine puts in
            // front, as the two expected entries show.
            LogBareLine(*S, "");
            lines.emplace_back();
        }
        const std::string t = i % 7 ? "line " + std::to_string(i)
                                    : text::Format("芯片%d ：数据校验错误！ %d", i % 4 + 1, i);
        LogInfoLine(*S, t);
        lines.push_back("> 09:05:07 " + t);
    }
    // InfoLog itself drops nothing: it holds the start-up lines and all 10914 added ones.
    ASSERT_EQ(S->InfoLog.size(), lines.size());
    const QStringList shown = memo->toPlainText().split('\n');
    // Only the newest 10000 lines stay in the memo: the first one shown is the 10000th from the
    // end of the full list, and the last one shown is the newest.
    ASSERT_EQ(shown.size(), 10000);
    EXPECT_EQ(shown.front().toStdString(), lines[lines.size() - 10000]);
    EXPECT_EQ(shown.back().toStdString(), lines.back());

    QTextCursor c = memo->textCursor();
    c.movePosition(QTextCursor::End);
    c.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, 5);
    memo->setTextCursor(c);
    W->CopytoCli1Click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "10005");

    // Closing writes the run log; exactly one file is expected in the Log folder, whatever its
    // name.
    W->close();
    const QStringList logs = QDir(dir.path() + "/Log").entryList(QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    QFile f(dir.path() + "/Log/" + logs.front());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    std::string expected;
    for (auto& l : lines)
        expected += text::Utf8ToGbk(l) + "\r\n";
    EXPECT_EQ(f.readAll().toStdString(), expected);
}

// Logs five lines at a fixed time, then closes twice. Exactly one run log is expected, named after
// that time, holding every InfoLog line including the start-up ones, and no message box may
// appear.
TEST_F(WindowFixture, CloseSavesRunLogOnlyForMoreThanSixLines) {
    Open();
    std::vector<std::string> lines;
    {
        // The clock is set after Open(), so only the lines logged here and the file name carry
        // 08:15:42; the clock is dropped at the end of this scope.
        testsupport::FixedClock clock(testsupport::ClockAt(2024, 3, 9, 8, 15, 42));
        for (int i = 0; i < 5; ++i)
            LogInfoLine(*S, text::Format("芯片%d ：操作成功！", i));
        lines.assign(S->InfoLog.begin(), S->InfoLog.end());
        // The exit button leads to the log being written; the close that follows must not write a
        // second file, which the file count below checks.
        W->SpdBtnExitClick();
        W->close(); // a second close writes nothing more
    }
    // The name is QDN_ followed by the clock's year, month, day, hour, minute and second,
    // separated by underscores, with .log at the end.
    QFile f(dir.path() + "/Log/QDN_2024_03_09_08_15_42.log");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    std::string expected;
    for (auto& l : lines)
        expected += text::Utf8ToGbk(l) + "\r\n";
    EXPECT_EQ(f.readAll().toStdString(), expected);
    EXPECT_EQ(QDir(dir.path() + "/Log").entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(hook.boxes.empty());
}

// After Clear, six new lines are not enough and no log is written. With seven lines and the Log
// folder removed, the write fails and a plain box reports it.
TEST_F(WindowFixture, ClearedLogIsNotSavedAndFailureIsReported) {
    Open();
    W->ClearInformation1Click();
    for (int i = 0; i < 6; ++i)
        LogInfoLine(*S, "x");
    W->close();
    EXPECT_TRUE(QDir(dir.path() + "/Log").entryList(QDir::Files).isEmpty());
    // The window is destroyed and a fresh ConsoleState made before the second Open(), so the
    // second case starts without the first one's lines.
    W.reset();

    S = std::make_unique<ConsoleState>();
    Open();
    for (int i = 0; i < 7; ++i)
        LogInfoLine(*S, "x");
    // Removing the Log folder after Open() makes the write at close fail.
    QDir(dir.path() + "/Log").removeRecursively();
    W->close();
    EXPECT_EQ(hook.boxes, std::vector<std::string>{"plain: Write Log File error!"});
}

// A space typed into ProductEdit starts the automatic command, which shows its info box because no
// part is chosen; the key still reaches the edit as text.
TEST_F(WindowFixture, SpaceInAnEditStartsTheAutomaticCommandAndReachesTheEdit) {
    Open();
    auto* edit = Find<QLineEdit>("ProductEdit");
    // ProductEdit is made visible so that it can take focus and receive the key.
    edit->setVisible(true);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Space);
    EXPECT_EQ(hook.boxes, std::vector<std::string>{"info: 请选择并确认芯片型号！"});
    EXPECT_EQ(edit->text().toStdString(), " ");
    // The last log line is the row of dots that the command writes.
    EXPECT_EQ(S->InfoLog.back(), "...........................................");
    // A letter key starts nothing, so the box count stays at one.
    QTest::keyClick(edit, Qt::Key_A);
    EXPECT_EQ(hook.boxes.size(), 1u);
    // Return sent to PanelBtns starts the command exactly once, even though the key passes on to
    // parent widgets.
    QTest::keyClick(Find<QWidget>("PanelBtns"), Qt::Key_Return);
    EXPECT_EQ(hook.boxes.size(), 2u) << "a key that propagates to the parents starts it once";
}

// Ticking CheckBoxSN enables the serial-number controls and sets SnOn to 15, and ChkBoxPCSN then
// sets SnByPc. The count-limit and automatic boxes enable or disable their spin boxes in the same
// way.
TEST_F(WindowFixture, SettingsClickHandlers) {
    Open();
    auto* sn = Find<QCheckBox>("CheckBoxSN");
    auto* pcsn = Find<QCheckBox>("ChkBoxPCSN");
    sn->setChecked(true);
    EXPECT_TRUE(Find<QLineEdit>("SNEdit1")->isEnabled());
    EXPECT_TRUE(Find<QLineEdit>("GainEdit")->isEnabled());
    EXPECT_TRUE(Find<QCheckBox>("SNOrderChk")->isEnabled());
    EXPECT_TRUE(pcsn->isEnabled());
    EXPECT_EQ(S->SnOn, 15);
    pcsn->setChecked(true);
    EXPECT_EQ(S->SnByPc, 1);
    // Unticking the parent box also unticks and disables ChkBoxPCSN, so SnByPc returns to 0
    // without that box being touched.
    sn->setChecked(false);
    EXPECT_FALSE(pcsn->isChecked());
    EXPECT_FALSE(pcsn->isEnabled());
    EXPECT_EQ(S->SnByPc, 0);
    EXPECT_EQ(S->SnOn, 0);

    auto* ctrl = Find<QCheckBox>("CheckBoxCtrl");
    ctrl->setChecked(true);
    EXPECT_TRUE(Find<QSpinBox>("SpinEditNum")->isEnabled());
    EXPECT_EQ(S->CountLimitOn, 15);
    Find<QCheckBox>("ChkBoxAuto")->setChecked(false);
    EXPECT_FALSE(Find<QSpinBox>("SpinEditIn")->isEnabled());
    EXPECT_FALSE(Find<QSpinBox>("SpinEditOut")->isEnabled());
}

// Toggling ChkBoxSNDP converts every serial-number edit between hexadecimal and decimal text,
// reading each one as a 32-bit value.
TEST_F(WindowFixture, DecimalDisplayOfSerialNumbers) {
    Open();
    auto* dp = Find<QCheckBox>("ChkBoxSNDP");
    // '-1' read as a 32-bit value is 0xFFFFFFFF, which shows in decimal as 4294967295; SNEdit2's
    // default shows as 1073741824, which is 0x40000000.
    Find<QLineEdit>("SNEdit1")->setText("-1");
    dp->setChecked(true);
    EXPECT_EQ(Find<QLineEdit>("SNEdit1")->text().toStdString(), "4294967295");
    EXPECT_EQ(Find<QLineEdit>("SNEdit2")->text().toStdString(), "1073741824");
    dp->setChecked(false);
    EXPECT_EQ(Find<QLineEdit>("SNEdit1")->text().toStdString(), "0xFFFFFFFF");
    // A text that does not parse stops the switch with an error box and leaves every edit as it
    // was, SNEdit1 included.
    Find<QLineEdit>("SNEdit3")->setText("0xZZ");
    dp->setChecked(true);
    EXPECT_EQ(hook.boxes, std::vector<std::string>{"error: '0xZZ' is not a valid integer value"});
    EXPECT_EQ(Find<QLineEdit>("SNEdit1")->text().toStdString(), "0xFFFFFFFF")
        << "nothing rewritten";
}

// Each case answers the Read Address dialog and checks what is stored. '0x12F' is lowered to
// 0x120, a multiple of 16, and '$1F' is read as hex and lowered to 0x10. A length of 5000 is
// capped at 4096 and 0 becomes 16. 'zz' shows an error and keeps the previous 0x40 and 16.
TEST_F(WindowFixture, ReadAddressDialog) {
    // ChanConnected is set both before and after Open(), so channel 1 counts as connected whatever
    // the start-up does.
    S->Ch(1).ChanConnected = 1;
    Open();
    S->Ch(1).ChanConnected = 1;
    struct Case {
        const char* address;
        const char* length;
        uint32_t wantAddress;
        uint16_t wantLength;
        bool error;
    };
    const Case cases[] = {
        {"0x12F", "32", 0x120, 32, false},
        {"$1F", "5000", 0x10, 4096, false},
        {"0x40", "0", 0x40, 16, false},
        {"zz", "64", 0x40, 16, true},
    };
    // The dialog's defaults, '0x00000000' and 16, are checked only on the first opening.
    bool first = true;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.address << ", " << k.length);
        hook.boxes.clear();
        // The hook shows the modal dialog, fills both fields, clicks OK and hands the dialog's
        // result back to the window, standing in for the operator.
        hook.dialog = [&](QDialog* d) {
            d->show();
            auto* edit = d->findChild<QLineEdit*>("EditAddr");
            auto* spin = d->findChild<QSpinBox*>("SpinEditRD");
            if (first) {
                EXPECT_EQ(edit->text().toStdString(), "0x00000000");
                EXPECT_EQ(spin->value(), 16);
                first = false;
            }
            edit->setText(k.address);
            spin->setValue(QString(k.length).toInt());
            QTest::mouseClick(d->findChild<QPushButton*>("BitBtnOK"), Qt::LeftButton);
            return d->result();
        };
        W->ReadAddress1Click();
        EXPECT_EQ(S->ReadAddress, k.wantAddress) << k.address;
        EXPECT_EQ(S->ReadLength, k.wantLength) << k.length;
        EXPECT_EQ(!hook.boxes.empty(), k.error) << k.address;
        // The read starts whatever the dialog gave; with no unit on channel 1
        // its first frame is refused and the read ends there, red.
        EXPECT_EQ(S->Ch(1).ChanGauge.MaxValue(), 500);
        ASSERT_FALSE(S->InfoLog.empty());
        EXPECT_TRUE(S->InfoLog.back().ends_with(" 芯片1 ：串口发送失败！")) << S->InfoLog.back();
        EXPECT_EQ(S->Ch(1).ChanOp, OpIdle);
        EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeRed);
        // Channel 1's operation is ended so the next case starts its read from the same state.
        EndChannelOperation(*S, 1, 0);
    }
}

// Erase and Blank Check need a connected unit before they collect the window's settings into the
// ConsoleState. During collection a zero count limit switches the limit off, and a bad number
// stops the command with its error box before channel 1 becomes busy.
TEST_F(WindowFixture, CollectionInsideACommand) {
    Open();
    S->ChipSelected = 1;
    auto* ctrl = Find<QCheckBox>("CheckBoxCtrl");
    ctrl->setChecked(true);
    Find<QSpinBox>("SpinEditNum")->setValue(0);
    // ProtectFlags and the read-protect value are recorded first; ChkBoxEnROP is then set to the
    // opposite of EnableReadProtect, so collecting it must change that value.
    const uint8_t otherFlags = S->ProtectFlags;
    Find<QCheckBox>("ChkBoxEnROP")->setChecked(!S->EnableReadProtect);
    const uint8_t protect = S->EnableReadProtect;
    W->SpdBtnEraseClick();
    // No unit: the command is refused and changes nothing, not even the
    // settings it would have collected.
    EXPECT_EQ(hook.boxes, std::vector<std::string>{"info: 请连接好设备！"});
    EXPECT_TRUE(ctrl->isChecked());
    EXPECT_TRUE(Find<QSpinBox>("SpinEditNum")->isEnabled());
    EXPECT_EQ(S->CountLimitOn, 15);
    EXPECT_EQ(S->EnableReadProtect, protect);
    EXPECT_EQ(S->ProtectFlags, otherFlags);
    // With a unit the collection runs and turns the zero limit off.
    hook.boxes.clear();
    S->Ch(1).ChanConnected = 1;
    W->SpdBtnEraseClick();
    EXPECT_FALSE(ctrl->isChecked());
    EXPECT_FALSE(Find<QSpinBox>("SpinEditNum")->isEnabled());
    EXPECT_EQ(S->CountLimitOn, 0);
    EXPECT_EQ(S->CountLimit, 0);
    EXPECT_NE(S->EnableReadProtect, protect);
    // A bad number stops the command at its field with the error box.
    hook.boxes.clear();
    // Serial numbers on with a GainEdit text that cannot parse makes the collection fail at that
    // field.
    Find<QCheckBox>("CheckBoxSN")->setChecked(true);
    Find<QLineEdit>("GainEdit")->setText("0xZZ");
    W->SpdBtnBlankChkClick();
    EXPECT_EQ(hook.boxes, std::vector<std::string>{"error: '0xZZ' is not a valid integer value"});
    EXPECT_EQ(S->Ch(1).ChanBusy, 0);
    // A zero limit before the bad number: the limit is off and the box unticked
    // all the same, SpinEditNum disabled.
    hook.boxes.clear();
    // The limit is ticked again with SpinEditNum still at 0, which shows that the zero-limit step
    // runs before the failing GainEdit is read.
    ctrl->setChecked(true);
    ASSERT_TRUE(Find<QSpinBox>("SpinEditNum")->isEnabled());
    ASSERT_EQ(S->CountLimitOn, 15);
    W->SpdBtnBlankChkClick();
    EXPECT_EQ(hook.boxes, std::vector<std::string>{"error: '0xZZ' is not a valid integer value"});
    EXPECT_FALSE(ctrl->isChecked());
    EXPECT_FALSE(Find<QSpinBox>("SpinEditNum")->isEnabled());
    EXPECT_EQ(S->CountLimitOn, 0);
    EXPECT_EQ(S->CountLimit, 0);
    EXPECT_EQ(S->Ch(1).ChanBusy, 0);
}
