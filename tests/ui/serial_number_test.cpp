// Serial numbering by the PC on two channels, through the window against
// simulated units: a chip given its number always moves the number on, one
// given none moves nothing, whatever the boxes say when the cycle ends; and a
// number prepared for one image goes into no other.
#include <QLineEdit>

#include "file_fixture.h"
#include "text/text.h"

namespace {

constexpr size_t PartBytes = 64 * 1024; // HC32L130J8TA
constexpr size_t SnAt = 0x1FF0;         // AddrEdit 0x08001FF0

struct SerialNumbers : FileWindow {
    const std::vector<uint8_t> imageA = RandomBytes(PartBytes, 21);
    const std::vector<uint8_t> imageB = RandomBytes(PartBytes, 22);

    // Two units, the 64 KB part, no read protection, numbering ticked.
    void SetUpTwoChannels() {
        StartUnits(2);
        Open();
        ASSERT_TRUE(WaitConnected(2));
        SelectPart(7, "HC32L130J8TA");
        ASSERT_EQ(S->FlashKb, PartBytes / 1024);
        Find<QCheckBox>("ChkBoxEnROP")->setChecked(false);
        Find<QCheckBox>("CheckBoxSN")->setChecked(true);
    }
    std::vector<uint8_t> Flash(int ch) {
        return units[static_cast<size_t>(ch - 1)]->WithUnit(
            [](sim::ProgrammerUnit& u) { return u.GetChip().flash; });
    }
    // The four bytes at the number's address of chip ch, most significant first.
    uint32_t ChipNumber(int ch) {
        const auto f = Flash(ch);
        return static_cast<uint32_t>(f[SnAt] << 24 | f[SnAt + 1] << 16 | f[SnAt + 2] << 8 |
                                     f[SnAt + 3]);
    }
    std::string Shown(int ch) {
        return Find<QLineEdit>(text::Format("SNEdit%d", ch).c_str())->text().toStdString();
    }
    void AutoBothChannels() {
        S->InfoLog.clear();
        W->AutoSpdBtnClick();
        ASSERT_TRUE(WaitIdle(2));
        ASSERT_EQ(CountLines("芯片1 ：Flash数据校验成功!"), 1);
        ASSERT_EQ(CountLines("芯片2 ：Flash数据校验成功!"), 1);
    }
};

} // namespace

// The boxes change while both chains program: ChkBoxPCSN is ticked or
// unticked, and the step becomes 0x10 (a project save collects it). The
// cycles that ended step by what they carried; the next Auto numbers its
// chips from there and steps by the new step.
TEST_F(SerialNumbers, TheStepFollowsTheJobNotTheBoxesAtTheEnd) {
    struct Row {
        const char* name;
        bool numberedAtStart;
    };
    const Row rows[] = {{"unticked during the chains", true}, {"ticked during the chains", false}};
    SetUpTwoChannels();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Find<QLineEdit>("GainEdit")->setText("0x01");
        Find<QLineEdit>("SNEdit1")->setText("0x00000000");
        Find<QLineEdit>("SNEdit2")->setText("0x40000000");
        Find<QCheckBox>("ChkBoxPCSN")->setChecked(row.numberedAtStart);
        OpenHex("a.hex", imageA);
        for (auto& u : units)
            u->WithUnit([](sim::ProgrammerUnit& p) {
                p.GetChip().Erase();
                p.ScriptFault(sim::CmdProgramBlock, sim::Fault::Delayed(400));
            });
        S->InfoLog.clear();
        W->AutoSpdBtnClick();
        ASSERT_TRUE(WaitFor([&] { return S->Ch(1).ChanOp == OpProgram; }));
        ASSERT_TRUE(WaitFor([&] { return S->Ch(2).ChanOp == OpProgram; }));
        Find<QCheckBox>("ChkBoxPCSN")->setChecked(!row.numberedAtStart);
        Find<QLineEdit>("GainEdit")->setText("0x10");
        SaveProject(Path("mid.tvp"));
        ASSERT_EQ(S->SnStep, 0x10);
        ASSERT_TRUE(S->Ch(1).ChanBusy && S->Ch(2).ChanBusy) << "the change came too late";
        ASSERT_TRUE(WaitIdle(2));
        ASSERT_EQ(CountLines("芯片1 ：Flash数据校验成功!"), 1);
        ASSERT_EQ(CountLines("芯片2 ：Flash数据校验成功!"), 1);

        const uint32_t first = row.numberedAtStart ? 1 : 0;
        if (row.numberedAtStart) {
            EXPECT_EQ(ChipNumber(1), 0x00000000u);
            EXPECT_EQ(ChipNumber(2), 0x40000000u);
        } else {
            EXPECT_TRUE(Flash(1) == imageA);
            EXPECT_TRUE(Flash(2) == imageA);
        }
        EXPECT_EQ(Shown(1), text::Format("0x%0.8x", first));
        EXPECT_EQ(Shown(2), text::Format("0x%0.8x", 0x40000000u + first));

        // The next Auto, numbering on: no number twice, and the new step.
        Find<QCheckBox>("ChkBoxPCSN")->setChecked(true);
        AutoBothChannels();
        EXPECT_EQ(ChipNumber(1), first);
        EXPECT_EQ(ChipNumber(2), 0x40000000u + first);
        EXPECT_EQ(Shown(1), text::Format("0x%0.8x", first + 0x10));
        EXPECT_EQ(Shown(2), text::Format("0x%0.8x", 0x40000000u + first + 0x10));
    }
}

// After an Auto that numbered both chips, a new image comes: an object file,
// more data over the whole part, a project or a chip read-back. Both chips
// then hold that image exactly; Verify sends the sums of the image as loaded
// and passes them.
TEST_F(SerialNumbers, ANewImageLeavesNoNumberPreparedForTheOldOne) {
    enum class Load { Open, More, Project, ReadBack };
    struct Row {
        const char* name;
        Load load;
    };
    const Row rows[] = {{"object file", Load::Open},
                        {"more data", Load::More},
                        {"project", Load::Project},
                        {"read-back", Load::ReadBack}};
    SetUpTwoChannels();
    const std::string hexB = Path("b.hex");
    ASSERT_TRUE(objfile::SavInOffstBinaryToHexFileRT(hexB, imageB, 0, 0, PartBytes - 1).Ok());
    const std::string project = Path("b.tvp");
    files.answers.push_back(hexB);
    W->FileOpenBtnClick();
    SaveProject(project);
    hook.answerYes = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OpenHex("a.hex", imageA);
        Find<QCheckBox>("CheckBoxSN")->setChecked(true);
        Find<QCheckBox>("ChkBoxPCSN")->setChecked(true);
        Find<QLineEdit>("SNEdit1")->setText("0x11111111");
        Find<QLineEdit>("SNEdit2")->setText("0x22222222");
        for (auto& u : units)
            u->WithUnit([](sim::ProgrammerUnit& p) { p.GetChip().Erase(); });
        AutoBothChannels();
        ASSERT_EQ(ChipNumber(2), 0x22222222u);

        for (auto& u : units)
            u->WithUnit([&](sim::ProgrammerUnit& p) {
                std::copy(imageB.begin(), imageB.end(), p.GetChip().flash.begin());
            });
        switch (row.load) {
        case Load::Open:
            files.answers.push_back(hexB);
            W->FileOpenBtnClick();
            break;
        case Load::More:
            files.answers.push_back(hexB);
            W->SpdBtnLoadMoreClick();
            break;
        case Load::Project:
            LoadProject(project);
            ASSERT_EQ(hook.boxes.back(), "plain: Project File Open Success!");
            break;
        case Load::ReadBack:
            W->ReadChipMemory1Click();
            ASSERT_TRUE(WaitIdle(2));
            break;
        }
        ASSERT_TRUE(std::equal(imageB.begin(), imageB.end(), S->FlashImage.begin()));
        ASSERT_TRUE(WaitQuiet());

        S->InfoLog.clear();
        hook.boxes.clear();
        ClearRequests();
        W->SpdBtnVerifyClick();
        ASSERT_TRUE(WaitIdle(2));
        EXPECT_EQ(CountLines("数据校验错误"), 0);
        EXPECT_EQ(CountLines("芯片1 ：Flash数据校验成功!"), 1);
        EXPECT_EQ(CountLines("芯片2 ：Flash数据校验成功!"), 1);
        EXPECT_TRUE(hook.boxes.empty()) << hook.boxes.front();
        ASSERT_TRUE(WaitQuiet());
        for (int unit = 0; unit < 2; ++unit) {
            const auto r = Requests(unit);
            ASSERT_FALSE(r.empty());
            for (const auto& q : r) {
                EXPECT_EQ(Le16(q.payload, 48), S->FlashCrc) << "unit " << unit + 1;
                EXPECT_EQ(Le16(q.payload, 50), S->FlashAcc) << "unit " << unit + 1;
            }
        }
    }
}
