// A running channel keeps the job it started with. While channel 2 (and
// channel 1, where it is not the one reading back) waits for the answer to
// its first program block, the operator changes the job: a chip read-back
// ends, a file or a project is loaded, another part is chosen, read
// protection is unticked before a command that is refused and a project save
// that collects the settings, or the protection dialog sets another level. The running chains
// program, verify and protect their chips with the job of their start, a chip that misreads after
// the change still fails, and the next command works with the new job.
#include <QLineEdit>
#include <QRadioButton>

#include "file_fixture.h"
#include "target/ProtectionSet.h"
#include "text/text.h"

namespace {

enum class Writer {
    ReadBack,
    FileLoad,
    ProjectLoad,
    ChipSelection,
    ProtectionOff,
    ProtectionLevel
};

struct WriterCase {
    const char* name;
    Writer writer;
    int series;
    const char* part;
    size_t kb;
};

const WriterCase Writers[] = {
    {"read_back", Writer::ReadBack, 7, "HC32L130J8TA", 64},
    {"file_load", Writer::FileLoad, 7, "HC32L130J8TA", 64},
    {"project_load", Writer::ProjectLoad, 7, "HC32L130J8TA", 64},
    {"chip_selection", Writer::ChipSelection, 7, "HC32L130J8TA", 64},
    {"protection_off", Writer::ProtectionOff, 7, "HC32L130J8TA", 64},
    {"protection_level", Writer::ProtectionLevel, 4, "HC32F460KCTA", 256},
};

struct RunningJob : FileWindow, ::testing::WithParamInterface<std::tuple<WriterCase, bool>> {
    std::vector<uint8_t> Flash(int ch) {
        return units[static_cast<size_t>(ch - 1)]->WithUnit(
            [](sim::ProgrammerUnit& u) { return u.GetChip().flash; });
    }
    std::array<uint8_t, 128> Options(int ch) {
        return units[static_cast<size_t>(ch - 1)]->WithUnit(
            [](sim::ProgrammerUnit& u) { return u.GetChip().options; });
    }
    // The protection dialog closed with OK at the level given.
    void ChooseLevel(int level) {
        hook.dialog = [level](QDialog* d) {
            d->show();
            d->findChild<QRadioButton*>(QString("RadioGroupROPItem%1").arg(level).toUtf8())
                ->setChecked(true);
            d->findChild<QPushButton*>("BitBtnOK")->click();
            return d->result();
        };
        W->ButtonOptClick();
        hook.dialog = nullptr;
    }
};

TEST_P(RunningJob, KeepsTheJobOfItsStart) {
    const auto [k, misread] = GetParam();
    const size_t size = k.kb * 1024;
    StartUnits(2);
    Open();
    ASSERT_TRUE(WaitConnected(2));
    SelectPart(k.series, k.part);
    ASSERT_EQ(S->FlashKb, k.kb);
    const std::vector<uint8_t> jobA = RandomBytes(size, 1), jobB = RandomBytes(size, 2);
    std::string project;
    if (k.writer == Writer::ProjectLoad) {
        // Job B, unprotected, kept in a project file.
        OpenHex("b.hex", jobB);
        Find<QCheckBox>("ChkBoxEnROP")->setChecked(false);
        project = Path("b.tvp");
        SaveProject(project);
    }
    OpenHex("a.hex", jobA);
    ASSERT_EQ(S->ImageLoaded, 1);
    // Job A as the load left it (an HC32F46x load takes its protection words out).
    const std::vector<uint8_t> imageA(S->FlashImage.begin(), S->FlashImage.begin() + size);
    if (k.writer == Writer::ProtectionLevel) ChooseLevel(1);
    Find<QCheckBox>("ChkBoxEnROP")->setChecked(true);
    hook.boxes.clear();

    // Chip 1 holds other bytes for the read-back; chip 2 (and chip 1 where it
    // runs the chain) answers its first program block late, so that the
    // change comes while the chain has the rest of its job to send.
    const std::vector<uint8_t> chip1 = RandomBytes(size, 3);
    const bool readBack = k.writer == Writer::ReadBack;
    const std::vector<int> chains = readBack ? std::vector<int>{2} : std::vector<int>{1, 2};
    units[0]->WithUnit([&](sim::ProgrammerUnit& u) {
        if (readBack) u.GetChip().flash = chip1;
    });
    for (int ch : chains)
        units[static_cast<size_t>(ch - 1)]->WithUnit([&](sim::ProgrammerUnit& u) {
            // Long enough for a whole read-back of chip 1 at the line's pace.
            u.ScriptFault(sim::CmdProgramBlock, sim::Fault::Delayed(readBack ? 1500 : 400));
            if (misread && ch == 2) u.ScriptFault(sim::CmdReadBlock, sim::Fault::Delayed(300));
        });

    W->AutoSpdBtnClick();
    if (readBack) W->ReadChipMemory1Click();
    const auto optionsAtStart = S->OptionBytes;
    ASSERT_TRUE(WaitFor([&] { return S->Ch(2).ChanOp == OpProgram; }));
    ASSERT_EQ(S->Ch(2).ChanBlock, 0);

    // The change, while block 0 is unanswered.
    switch (k.writer) {
    case Writer::ReadBack:
        ASSERT_TRUE(WaitFor([&] { return !S->Ch(1).ChanBusy; }));
        ASSERT_EQ(CountLines("芯片 ：Main Flash读取成功!"), 1);
        ASSERT_TRUE(std::equal(chip1.begin(), chip1.end(), S->FlashImage.begin()));
        break;
    case Writer::FileLoad:
        OpenHex("b.hex", jobB);
        ASSERT_TRUE(std::equal(jobB.begin(), jobB.end(), S->FlashImage.begin()));
        break;
    case Writer::ProjectLoad:
        LoadProject(project);
        ASSERT_EQ(hook.boxes.back(), "plain: Project File Open Success!");
        ASSERT_TRUE(std::equal(jobB.begin(), jobB.end(), S->FlashImage.begin()));
        break;
    case Writer::ChipSelection:
        SelectPart(0, "HC32F003C4UA");
        ASSERT_EQ(S->FlashKb, 16);
        break;
    case Writer::ProtectionOff: {
        Find<QCheckBox>("ChkBoxEnROP")->setChecked(false);
        hook.boxes.clear();
        W->SpdBtnEraseClick(); // every unit is busy
        EXPECT_EQ(hook.boxes, std::vector<std::string>{"info: 请连接好设备！"});
        EXPECT_EQ(S->EnableReadProtect, 1) << "a refused command changed the settings";
        // Saving the next job collects the settings.
        SaveProject(Path("next.tvp"));
        ASSERT_EQ(S->EnableReadProtect, 0);
        break;
    }
    case Writer::ProtectionLevel:
        ChooseLevel(2);
        ASSERT_NE(S->OptionBytes, optionsAtStart);
        break;
    }
    ASSERT_EQ(S->Ch(2).ChanOp, OpProgram) << "the change came too late";
    ASSERT_EQ(S->Ch(2).ChanBlock, 0) << "the change came too late";
    // A byte of chip 2's last block that no longer reads as programmed.
    const size_t bad = size - 0x1000 + 0x123;
    if (misread) {
        ASSERT_TRUE(WaitFor([&] { return S->Ch(2).ChanOp == OpVerify; }));
        ASSERT_LT(S->Ch(2).ChanBlock, k.kb - 4);
        units[1]->WithUnit([&](sim::ProgrammerUnit& u) { u.GetChip().flash[bad] ^= 0x5A; });
    }
    ASSERT_TRUE(WaitIdle(2));

    // Each chain ran to its end with the job of its start.
    for (int ch : chains) {
        SCOPED_TRACE(testing::Message() << "channel " << ch);
        const std::vector<uint8_t> flash = Flash(ch);
        ASSERT_EQ(flash.size(), size);
        if (misread && ch == 2) {
            EXPECT_EQ(CountLines("芯片2 ：数据校验错误！"), 1);
            EXPECT_EQ(CountLines("芯片2 ：Flash数据校验成功!"), 0);
            EXPECT_EQ(CountLines("芯片2 ：设置保护操作成功!"), 0);
            EXPECT_EQ(S->Ch(2).ChanGauge.Colour(), GaugeRed);
            EXPECT_EQ(hook.boxes.back().rfind("ask: Chip 2 ：Buffer Address " +
                                                  text::Format("0x%0.8x", S->FlashStart + bad),
                                              0),
                      0u)
                << hook.boxes.back();
            continue;
        }
        EXPECT_TRUE(flash == imageA) << "the chip does not hold the job it was started with";
        EXPECT_EQ(CountLines(text::Format("芯片%d ：Flash数据校验成功!", ch)), 1);
        EXPECT_EQ(CountLines(text::Format("芯片%d ：设置保护操作成功!", ch)), 1);
        const auto options = Options(ch);
        EXPECT_TRUE(std::equal(options.begin(), options.end(), optionsAtStart.begin()))
            << "the option bytes written are not those of the start";
        EXPECT_EQ(S->Ch(ch).ChanGauge.Colour(), GaugeBlue);
    }
    EXPECT_EQ(S->OnlineCounter, chains.size() - (misread ? 1 : 0));
    ASSERT_TRUE(WaitQuiet());

    // The next command works with the new job.
    S->InfoLog.clear();
    hook.boxes.clear();
    hook.answerYes = false;
    ClearRequests();
    switch (k.writer) {
    case Writer::ReadBack:
    case Writer::FileLoad:
    case Writer::ProjectLoad:
        // Chip 2 holds job A; the image is another now.
        units[1]->WithUnit([&](sim::ProgrammerUnit& u) {
            u.GetChip().flash = imageA;
            u.GetChip().readProtected = false;
        });
        W->SpdBtnVerifyClick();
        ASSERT_TRUE(WaitIdle(2));
        EXPECT_EQ(CountLines("芯片2 ：数据校验错误！"), 1);
        break;
    case Writer::ChipSelection: {
        W->SpdBtnBlankChkClick();
        ASSERT_TRUE(WaitIdle(2));
        const auto r = Requests(1);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(Le16(r.back().payload, 20), 16) << "the blank check is not of the new part";
        break;
    }
    case Writer::ProtectionOff:
        W->AutoSpdBtnClick();
        ASSERT_TRUE(WaitIdle(2));
        EXPECT_EQ(CountLines("芯片2 ：Flash数据校验成功!"), 1);
        for (const auto& r : Requests(1))
            EXPECT_FALSE(r.command == sim::CmdChipOp && r.parameter == sim::SubWriteOptions)
                << "the option bytes were written with protection off";
        break;
    case Writer::ProtectionLevel: {
        W->SpdBtnWrtOPBClick();
        ASSERT_TRUE(WaitIdle(2));
        const auto o = Options(2);
        EXPECT_TRUE(std::equal(ProtectLevel2Word.begin(), ProtectLevel2Word.end(),
                               o.begin() + OptLevel2At));
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, RunningJob,
                         ::testing::Combine(::testing::ValuesIn(Writers), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_misread" : "");
                         });

} // namespace

namespace {

// The sums a frame carries are those of the bytes its channel sends or
// compares with: after an Auto that numbered chip 1 and a new image, each
// command's frames carry the sums of the new image as loaded (the number was
// prepared for the old one).
TEST_F(FileWindow, FramesCarryTheSumsOfTheBytesOfTheirJob) {
    StartUnits(1);
    Open();
    ASSERT_TRUE(WaitConnected(1));
    SelectPart(7, "HC32L130J8TA"); // 64 KB
    constexpr size_t Size = 64 * 1024;
    OpenHex("a.hex", RandomBytes(Size, 11));
    Find<QCheckBox>("ChkBoxEnROP")->setChecked(false);
    Find<QCheckBox>("CheckBoxSN")->setChecked(true);
    Find<QCheckBox>("ChkBoxPCSN")->setChecked(true);
    Find<QLineEdit>("SNEdit1")->setText("0x11223344");
    W->AutoSpdBtnClick();
    ASSERT_TRUE(WaitIdle(1));
    ASSERT_EQ(CountLines("芯片1 ：Flash数据校验成功!"), 1);
    const std::vector<uint8_t> imageB = RandomBytes(Size, 12);
    OpenHex("b.hex", imageB);
    const CheckSums want = CheckSumsOf(imageB, 0, Size - 1);
    ASSERT_EQ(want.Crc, S->FlashCrc);
    std::vector<uint8_t> numbered = imageB;
    const uint8_t number[4] = {0x11, 0x22, 0x33, 0x44};
    std::copy(number, number + 4, numbered.begin() + 0x1FF0);
    ASSERT_NE(CheckSumsOf(numbered, 0, Size - 1).Crc, want.Crc);
    using Handler = void (TTorvekQDNxFRM::*)();
    const std::pair<const char*, Handler> commands[] = {
        {"verify", &TTorvekQDNxFRM::SpdBtnVerifyClick},
        {"blank check", &TTorvekQDNxFRM::SpdBtnBlankChkClick},
        {"erase", &TTorvekQDNxFRM::SpdBtnEraseClick},
        {"write options", &TTorvekQDNxFRM::SpdBtnWrtOPBClick},
    };
    hook.answerYes = false;
    for (const auto& [name, handler] : commands) {
        SCOPED_TRACE(name);
        ClearRequests();
        (W.get()->*handler)();
        ASSERT_TRUE(WaitIdle(1));
        ASSERT_TRUE(WaitQuiet());
        const auto r = Requests(0);
        ASSERT_FALSE(r.empty());
        for (const auto& q : r) {
            EXPECT_EQ(Le16(q.payload, 48), want.Crc);
            EXPECT_EQ(Le16(q.payload, 50), want.Acc);
        }
    }
}

} // namespace
