// Serial numbering by the PC through the window against simulated units. On
// two channels: a chip given its number always moves the number on, one given
// none moves nothing, whatever the boxes say when the cycle ends; and a number
// prepared for one image goes into no other. On four: the image never holds a
// number, a collection changes no box, a box set while its channel runs keeps
// what it was set to, a project keeps the numbers' byte order and a step
// above 255, no start gives a number twice (a failed chip's number goes to its
// channel's next chip), and a Verify after a start of the other channels with
// the address moved compares with the number its chip got.
#include <QAbstractItemModel>
#include <QLineEdit>
#include <QTableView>
#include <algorithm>
#include <future>
#include <thread>

#include "file_fixture.h"
#include "target/SettingsCollector.h"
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
    // Each row numbers from its own base: no start gives a number twice.
    struct Row {
        const char* name;
        bool numberedAtStart;
        uint32_t base;
    };
    const Row rows[] = {{"unticked during the chains", true, 0x00000000},
                        {"ticked during the chains", false, 0x01000000}};
    SetUpTwoChannels();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Find<QLineEdit>("GainEdit")->setText("0x01");
        Find<QLineEdit>("SNEdit1")->setText(
            QString::fromStdString(text::Format("0x%0.8x", row.base)));
        Find<QLineEdit>("SNEdit2")->setText(
            QString::fromStdString(text::Format("0x%0.8x", 0x40000000u + row.base)));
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

        const uint32_t first = row.base + (row.numberedAtStart ? 1 : 0);
        if (row.numberedAtStart) {
            EXPECT_EQ(ChipNumber(1), row.base);
            EXPECT_EQ(ChipNumber(2), 0x40000000u + row.base);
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
    uint32_t number2 = 0x22222222; // each row numbers chip 2 anew
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        number2 += 0x100;
        OpenHex("a.hex", imageA);
        Find<QCheckBox>("CheckBoxSN")->setChecked(true);
        Find<QCheckBox>("ChkBoxPCSN")->setChecked(true);
        Find<QLineEdit>("SNEdit1")->setText(
            QString::fromStdString(text::Format("0x%0.8x", number2 - 0x11111111u)));
        Find<QLineEdit>("SNEdit2")->setText(
            QString::fromStdString(text::Format("0x%0.8x", number2)));
        for (auto& u : units)
            u->WithUnit([](sim::ProgrammerUnit& p) { p.GetChip().Erase(); });
        AutoBothChannels();
        ASSERT_EQ(ChipNumber(2), number2);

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

namespace {

// Holds a simulated unit off its line until released: it reads and answers
// nothing meanwhile, so its channel stays in its operation however long the
// test takes to change the boxes.
class UnitHold {
  public:
    explicit UnitHold(sim::PtyUnit& unit) {
        std::future<void> go = release_.get_future();
        thread_ = std::thread([&unit, this, go = std::move(go)] {
            unit.WithUnit([&](sim::ProgrammerUnit&) {
                held_.set_value();
                go.wait();
            });
        });
        held_.get_future().wait();
    }
    ~UnitHold() { Release(); }
    void Release() {
        if (!thread_.joinable()) return;
        release_.set_value();
        thread_.join();
    }

  private:
    std::promise<void> held_, release_;
    std::thread thread_;
};

constexpr size_t SmallPart = 16 * 1024; // HC32F003C4UA

// The image with the serial number v at index at, most significant byte first
// when bigEndian.
std::vector<uint8_t> WithNumber(std::vector<uint8_t> image, size_t at, uint32_t v,
                                bool bigEndian = true) {
    for (size_t k = 0; k < 4; ++k)
        image[at + k] = static_cast<uint8_t>(v >> (bigEndian ? 24 - 8 * k : 8 * k));
    return image;
}

// Four units, the 16 KB part, no read protection, numbering by the PC ticked,
// the loaded image `image`.
struct FourNumbered : FileWindow {
    const std::vector<uint8_t> image = RandomBytes(SmallPart, 31);

    void SetUp() override {
        FileWindow::SetUp();
        StartUnits(4);
        Open();
        ASSERT_TRUE(WaitConnected(4));
        SelectPart(0, "HC32F003C4UA");
        ASSERT_EQ(S->FlashKb, SmallPart / 1024);
        Find<QCheckBox>("ChkBoxEnROP")->setChecked(false);
        Numbering(true);
        OpenHex("a.hex", image);
        ASSERT_TRUE(std::equal(image.begin(), image.end(), S->FlashImage.begin()));
    }
    void Numbering(bool on) {
        Find<QCheckBox>("CheckBoxSN")->setChecked(on);
        Find<QCheckBox>("ChkBoxPCSN")->setChecked(on);
    }
    std::vector<uint8_t> Chip(int ch) {
        return units[static_cast<size_t>(ch - 1)]->WithUnit(
            [](sim::ProgrammerUnit& u) { return u.GetChip().flash; });
    }
    uint32_t ChipNumber(int ch, size_t at = SnAt) {
        const auto f = Chip(ch);
        return static_cast<uint32_t>(f[at] << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3]);
    }
    QLineEdit* Box(int ch) { return Find<QLineEdit>(text::Format("SNEdit%d", ch).c_str()); }
    uint32_t Shown(int ch) { return ParseSerialNumber(Box(ch)->text().toStdString()); }
    void EraseChips() {
        for (auto& u : units)
            u->WithUnit([](sim::ProgrammerUnit& p) { p.GetChip().Erase(); });
    }
    // An Auto on every channel, each passing.
    void AutoAll() {
        EraseChips();
        S->InfoLog.clear();
        W->AutoSpdBtnClick();
        ASSERT_TRUE(WaitIdle(4));
        for (int ch = 1; ch <= 4; ++ch)
            ASSERT_EQ(CountLines(text::Format("芯片%d ：Flash数据校验成功!", ch)), 1) << ch;
    }
    // Auto on every channel with unit 4 held: returns once channels 1 to 3
    // have passed while channel 4 still waits for its blank check.
    void AutoWithChannel4Held() {
        EraseChips();
        hold4 = std::make_unique<UnitHold>(*units[3]);
        S->InfoLog.clear();
        W->AutoSpdBtnClick();
        ASSERT_TRUE(WaitIdle(3));
        ASSERT_TRUE(S->Ch(4).ChanBusy);
        ASSERT_EQ(S->Ch(4).ChanOp, OpBlankCheck);
    }
    void FinishChannel4() {
        hold4.reset();
        ASSERT_TRUE(WaitIdle(4));
        ASSERT_EQ(CountLines("芯片4 ：Flash数据校验成功!"), 1);
    }
    void TearDown() override {
        hold4.reset();
        FileWindow::TearDown();
    }
    std::unique_ptr<UnitHold> hold4;
};

} // namespace

// After a numbered Auto the image, its view and a project saved from it are
// the image as loaded; the stamp's line gives the sum of chip 1. The next Auto
// with numbering unticked programs the loaded bytes at the address, and one
// with the address moved gives the old address its loaded bytes back.
TEST_F(FourNumbered, TheImageNeverHoldsANumber) {
    const uint32_t first[4] = {0x00000000, 0x40000000, 0x80000000, 0xC0000000};
    AutoAll();
    for (int ch = 1; ch <= 4; ++ch)
        EXPECT_TRUE(Chip(ch) == WithNumber(image, SnAt, first[ch - 1])) << ch;
    EXPECT_TRUE(std::equal(image.begin(), image.end(), S->FlashImage.begin()));
    const QAbstractItemModel* view = W->HexViewer->model();
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(view->data(view->index(SnAt / 16, 1 + k)).toString().toStdString(),
                  text::Format("%0.2x", image[SnAt + static_cast<size_t>(k)]));
    const auto chip1 = WithNumber(image, SnAt, first[0]);
    uint32_t sum = 0;
    for (uint8_t b : chip1)
        sum += b;
    EXPECT_EQ(CountLines(text::Format("Main Flash ACC CheckSum = 0x%.8x",
                                      static_cast<uint16_t>(0u - (sum & 0xFFFF)))),
              1);

    // A project saved now, loaded over another image, brings back the image
    // as loaded with its sums.
    const uint16_t loadedAcc = S->FlashAcc;
    SaveProject(Path("after.tvp"));
    OpenHex("b.hex", RandomBytes(SmallPart, 32));
    LoadProject(Path("after.tvp"));
    ASSERT_EQ(hook.boxes.back(), "plain: Project File Open Success!");
    EXPECT_TRUE(std::equal(image.begin(), image.end(), S->FlashImage.begin()));
    EXPECT_EQ(S->FlashAcc, loadedAcc);
    Numbering(true);

    struct Row {
        const char* name;
        bool numbered;
        const char* address;
        size_t at;
    };
    const Row rows[] = {{"numbering unticked", false, "0x08001FF0", SnAt},
                        {"address moved", true, "0x08002000", 0x2000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Find<QCheckBox>("ChkBoxPCSN")->setChecked(row.numbered);
        Find<QLineEdit>("AddrEdit")->setText(row.address);
        uint32_t next[4];
        for (int ch = 1; ch <= 4; ++ch)
            next[ch - 1] = Shown(ch);
        AutoAll();
        for (int ch = 1; ch <= 4; ++ch)
            EXPECT_TRUE(Chip(ch) ==
                        (row.numbered ? WithNumber(image, row.at, next[ch - 1]) : image))
                << ch;
    }
}

// Numbering is unticked while channel 4 runs and a project save collects the
// settings (0 for every box); ticked again, the next Auto gives every chip a
// number no chip had before.
TEST_F(FourNumbered, ACollectionWhileAChannelRunsChangesNoBox) {
    AutoWithChannel4Held();
    Numbering(false);
    SaveProject(Path("mid.tvp"));
    ASSERT_EQ(S->SnValue, (std::array<uint32_t, 4>{}));
    FinishChannel4();
    std::vector<uint32_t> given;
    for (int ch = 1; ch <= 4; ++ch)
        given.push_back(ChipNumber(ch));
    Numbering(true);
    AutoAll();
    for (int ch = 1; ch <= 4; ++ch) {
        given.push_back(ChipNumber(ch));
        EXPECT_EQ(Shown(ch), given[static_cast<size_t>(ch - 1)] + 2) << ch;
    }
    std::sort(given.begin(), given.end());
    EXPECT_EQ(std::adjacent_find(given.begin(), given.end()), given.end()) << "a number twice";
}

// While channel 4 runs, its box gets another number: from a project loaded,
// or typed by the operator. The box keeps it when channel 4 ends, and
// channel 4's next chip gets it.
TEST_F(FourNumbered, ABoxSetWhileItsChannelRunsKeepsItsNumber) {
    // A project whose boxes hold other numbers, and another step.
    const uint32_t project[4] = {0x0A000000, 0x0B000000, 0x0C000000, 0x0D000000};
    for (int ch = 1; ch <= 4; ++ch)
        Box(ch)->setText(QString::fromStdString(text::Format("0x%0.8x", project[ch - 1])));
    Find<QLineEdit>("GainEdit")->setText("0x10");
    SaveProject(Path("p.tvp"));
    // Each row numbers from its own base and sets box 4 to its own number: no
    // start gives a number twice.
    struct Row {
        const char* name;
        bool load;
        uint32_t base;
        const char* box4;
    };
    for (const Row& row : {Row{"project loaded", true, 0x000, "0x0D000000"},
                           Row{"typed", false, 0x1000, "0x0E000000"}}) {
        SCOPED_TRACE(row.name);
        Find<QLineEdit>("GainEdit")->setText("0x01");
        for (int ch = 1; ch <= 4; ++ch)
            Box(ch)->setText(
                QString::fromStdString(text::Format("0x%0.8x", row.base + ch * 0x100u)));
        AutoWithChannel4Held();
        if (row.load) {
            LoadProject(Path("p.tvp"));
            ASSERT_EQ(hook.boxes.back(), "plain: Project File Open Success!");
            Find<QCheckBox>("ChkBoxPCSN")->setChecked(true);
        } else {
            Box(4)->setText(row.box4);
        }
        FinishChannel4();
        EXPECT_EQ(ChipNumber(4), row.base + 0x400u);
        EXPECT_EQ(Box(4)->text().toStdString(), row.box4);
        AutoAll();
        EXPECT_EQ(ChipNumber(4), ParseSerialNumber(row.box4));
        if (row.load) {
            for (int ch = 1; ch <= 3; ++ch)
                EXPECT_EQ(ChipNumber(ch), project[ch - 1]) << ch;
            EXPECT_EQ(Box(4)->text().toStdString(), "0x0D000010");
        }
    }
}

// A project keeps the job's byte order of the numbers (SNOrderChk): loaded,
// the box shows it and the chips get their numbers in it.
TEST_F(FourNumbered, AProjectsByteOrderNumbersTheChips) {
    auto* order = Find<QCheckBox>("SNOrderChk");
    for (bool bigEndian : {true, false}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        // Another number each time: no start gives a number twice.
        const uint32_t number = bigEndian ? 0x12345678 : 0x12345679;
        order->setChecked(bigEndian);
        Box(1)->setText(QString::fromStdString(text::Format("0x%0.8x", number)));
        SaveProject(Path("order.tvp"));
        order->setChecked(!bigEndian);
        LoadProject(Path("order.tvp"));
        ASSERT_EQ(hook.boxes.back(), "plain: Project File Open Success!");
        EXPECT_EQ(order->isChecked(), bigEndian);
        Find<QCheckBox>("ChkBoxPCSN")->setChecked(true);
        AutoAll();
        EXPECT_TRUE(Chip(1) == WithNumber(image, SnAt, number, bigEndian));
    }
}

namespace {

// FourNumbered with a way to see a numbering start refused.
struct NumberedStarts : FourNumbered {
    // Auto and Program are each refused with the box "text": no channel
    // starts, nothing is sent to the first `free` units (the others are held)
    // and the boxes keep their numbers.
    void ExpectRefused(const std::string& text, int free = 4) {
        std::array<QString, 4> boxes;
        for (int ch = 1; ch <= 4; ++ch)
            boxes[static_cast<size_t>(ch - 1)] = Box(ch)->text();
        using Handler = void (TTorvekQDNxFRM::*)();
        for (auto [name, h] :
             {std::pair<const char*, Handler>{"Auto", &TTorvekQDNxFRM::AutoSpdBtnClick},
              std::pair<const char*, Handler>{"Program", &TTorvekQDNxFRM::SpdBtnProgClick}}) {
            SCOPED_TRACE(name);
            for (int unit = 0; unit < free; ++unit)
                units[static_cast<size_t>(unit)]->WithUnit(
                    [](sim::ProgrammerUnit& p) { p.ClearRequests(); });
            std::array<uint8_t, 4> busy{};
            for (int ch = 1; ch <= 4; ++ch)
                busy[static_cast<size_t>(ch - 1)] = S->Ch(ch).ChanBusy;
            hook.boxes.clear();
            S->InfoLog.clear();
            (W.get()->*h)();
            EXPECT_EQ(hook.boxes, std::vector<std::string>{"info: " + text});
            for (int ch = 1; ch <= 4; ++ch)
                EXPECT_EQ(S->Ch(ch).ChanBusy, busy[static_cast<size_t>(ch - 1)]) << ch;
            EXPECT_EQ(CountLines("芯片查空"), 0);
            EXPECT_EQ(CountLines("开始芯片编程"), 0);
            QThread::msleep(50);
            QCoreApplication::processEvents();
            for (int unit = 0; unit < free; ++unit)
                EXPECT_TRUE(Requests(unit).empty()) << "unit " << unit + 1;
            for (int ch = 1; ch <= 4; ++ch)
                EXPECT_EQ(Box(ch)->text(), boxes[static_cast<size_t>(ch - 1)]) << ch;
        }
    }
    void SetBox(int ch, uint32_t v) {
        Box(ch)->setText(QString::fromStdString(text::Format("0x%0.8x", v)));
    }
};

} // namespace

// A start that would give a number to a second good chip starts nothing and
// names the channels and the number: a project saved with numbering unticked
// (all four numbers 0), one number in two boxes, the number a running channel
// is giving, a number a completed cycle gave, on its channel or another.
TEST_F(NumberedStarts, AStartNeverGivesANumberTwice) {
    // The project: numbering unticked stores 0 for every box, and an address
    // past this 16 KB part, which the operator sets back with the numbering.
    Numbering(false);
    SaveProject(Path("unnumbered.tvp"));
    LoadProject(Path("unnumbered.tvp"));
    ASSERT_EQ(hook.boxes.back(), "plain: Project File Open Success!");
    Numbering(true);
    Find<QLineEdit>("AddrEdit")->setText("0x08001FF0");
    for (int ch = 1; ch <= 4; ++ch)
        ASSERT_EQ(Box(ch)->text().toStdString(), "0x00000000") << ch;
    EraseChips();
    ExpectRefused("芯片1、芯片2、芯片3、芯片4 ：序列号 0x00000000 重复，请修改序列号！");
    for (int ch = 1; ch <= 4; ++ch)
        EXPECT_TRUE(std::all_of(Chip(ch).begin(), Chip(ch).end(), [](uint8_t b) {
            return b == 0xFF;
        })) << ch;

    // One number typed into boxes 1 and 3, in two forms; the box names it as
    // the boxes show numbers.
    for (int ch = 1; ch <= 4; ++ch)
        SetBox(ch, 0x01000000u * static_cast<uint32_t>(ch));
    Find<QCheckBox>("ChkBoxSNDP")->setChecked(true);
    Box(1)->setText("1000");
    Box(3)->setText("0x3E8");
    ExpectRefused("芯片1、芯片3 ：序列号 1000 重复，请修改序列号！");
    Find<QCheckBox>("ChkBoxSNDP")->setChecked(false);
    SetBox(1, 0x01000000);
    SetBox(3, 0x03000000);

    // Box 1 set to the number channel 4 is giving while it runs.
    AutoWithChannel4Held();
    ASSERT_EQ(S->Ch(4).Job.Number, 0x04000000u);
    ASSERT_EQ(Shown(1), 0x01000001u);
    SetBox(1, 0x04000000);
    ExpectRefused("芯片1 ：序列号 0x04000000 与正在编程的芯片4 重复，请修改序列号！", 3);
    SetBox(1, 0x01000001);
    FinishChannel4();
    EXPECT_EQ(ChipNumber(4), 0x04000000u);

    // Boxes set back to numbers that completed cycles gave: on its channel,
    // and on another.
    struct Row {
        int ch;
        uint32_t number;
        const char* text;
    };
    const Row rows[] = {
        {2, 0x02000000, "芯片2 ：序列号 0x02000000 已由芯片2 写入过，请修改序列号！"},
        {1, 0x04000000, "芯片1 ：序列号 0x04000000 已由芯片4 写入过，请修改序列号！"},
        {3, 0x02000000, "芯片3 ：序列号 0x02000000 已由芯片2 写入过，请修改序列号！"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const QString kept = Box(row.ch)->text();
        SetBox(row.ch, row.number);
        ExpectRefused(row.text);
        Box(row.ch)->setText(kept);
    }
    // With every box on a number not given, the next Auto numbers all four.
    AutoAll();
    const uint32_t want[4] = {0x01000001, 0x02000001, 0x03000001, 0x04000001};
    for (int ch = 1; ch <= 4; ++ch)
        EXPECT_EQ(ChipNumber(ch), want[ch - 1]) << ch;
}

// A chip that fails was given no number: its channel gives the number to its
// next chip, which passes, and the box then moves on.
TEST_F(NumberedStarts, AFailedChipsNumberGoesToTheNextChipOnItsChannel) {
    for (int ch = 1; ch <= 4; ++ch)
        SetBox(ch, 0x05000000u + static_cast<uint32_t>(ch) * 0x10000u);
    EraseChips();
    units[1]->WithUnit([](sim::ProgrammerUnit& p) {
        p.ScriptFault(sim::CmdProgramBlock, sim::Fault::WithStatus(0x2C));
    });
    S->InfoLog.clear();
    W->AutoSpdBtnClick();
    ASSERT_TRUE(WaitIdle(4));
    ASSERT_EQ(S->Ch(2).ChanGauge.Colour(), GaugeRed);
    ASSERT_EQ(CountLines("芯片2 ：Flash数据校验成功!"), 0);
    ASSERT_EQ(Shown(2), 0x05020000u);
    hook.boxes.clear();
    AutoAll();
    EXPECT_TRUE(hook.boxes.empty()) << hook.boxes.front();
    EXPECT_EQ(ChipNumber(2), 0x05020000u);
    EXPECT_EQ(Shown(2), 0x05020001u);
}

// A project's step above 255 comes back whole: the step box shows it, and the
// chips after a load are numbered by it.
TEST_F(FourNumbered, AProjectsStepAbove255ComesBackWhole) {
    struct Row {
        const char* step;
        uint32_t base;
    };
    for (const Row& row : {Row{"1000", 0x06000000}, Row{"256", 0x07000000}}) {
        SCOPED_TRACE(row.step);
        auto* gain = Find<QLineEdit>("GainEdit");
        gain->setText(row.step);
        for (int ch = 1; ch <= 4; ++ch)
            Box(ch)->setText(QString::fromStdString(
                text::Format("0x%0.8x", row.base + static_cast<uint32_t>(ch) * 0x10000u)));
        SaveProject(Path("step.tvp"));
        gain->setText("0x01");
        LoadProject(Path("step.tvp"));
        ASSERT_EQ(hook.boxes.back(), "plain: Project File Open Success!");
        EXPECT_EQ(gain->text().toStdString(), row.step);
        Find<QCheckBox>("ChkBoxPCSN")->setChecked(true);
        const uint32_t step = ParseSerialNumber(row.step);
        for (uint32_t cycle = 0; cycle < 2; ++cycle) {
            AutoAll();
            for (int ch = 1; ch <= 4; ++ch) {
                const uint32_t first = row.base + static_cast<uint32_t>(ch) * 0x10000u;
                EXPECT_EQ(ChipNumber(ch), first + cycle * step) << ch << " cycle " << cycle;
                EXPECT_EQ(Shown(ch), first + (cycle + 1) * step) << ch << " cycle " << cycle;
            }
        }
    }
}

// Channel 4 runs while a second Auto, with the address moved, numbers
// channels 1 to 3 at the new address. A Verify afterwards compares each chip
// with the number it got where it got it: channel 4's at the old address.
TEST_F(FourNumbered, AVerifyAfterAStartOfTheOthersComparesWithItsChipsNumber) {
    AutoWithChannel4Held();
    ASSERT_EQ(S->Ch(4).Job.Number, 0xC0000000u);
    Find<QLineEdit>("AddrEdit")->setText("0x08002000");
    hook.boxes.clear();
    W->AutoSpdBtnClick(); // channel 4 is busy: 1 to 3 start
    ASSERT_TRUE(hook.boxes.empty()) << hook.boxes.front();
    ASSERT_TRUE(WaitIdle(3));
    FinishChannel4();
    EXPECT_TRUE(Chip(4) == WithNumber(image, SnAt, 0xC0000000u));
    const uint32_t second[3] = {0x00000001, 0x40000001, 0x80000001};
    for (int ch = 1; ch <= 3; ++ch)
        EXPECT_TRUE(Chip(ch) == WithNumber(image, 0x2000, second[ch - 1])) << ch;

    S->InfoLog.clear();
    hook.boxes.clear();
    W->SpdBtnVerifyClick();
    ASSERT_TRUE(WaitIdle(4));
    EXPECT_TRUE(hook.boxes.empty()) << hook.boxes.front();
    EXPECT_EQ(CountLines("数据校验错误"), 0);
    for (int ch = 1; ch <= 4; ++ch) {
        EXPECT_EQ(CountLines(text::Format("芯片%d ：Flash数据校验成功!", ch)), 1) << ch;
        EXPECT_EQ(S->Ch(ch).ChanGauge.Colour(), GaugeBlue) << ch;
    }
}
