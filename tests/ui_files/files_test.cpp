// The main window's file commands and hex views: what the views show after a
// load, the BIN-offset dialog, saving in the chosen format, the OTP view, and
// project files saved and loaded through the window.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <deque>
#include <filesystem>

#include "objfile/TorvekRHB.h"
#include "project/HdlPrjRdWtRT.h"
#include "test_files.h"
#include "text/text.h"
#include "ui/FileDialogHook.h"
#include "ui/HexViewModel.h"
#include "ui/SetOfsAddr.h"
#include "ui/TK3xQDNxFiles.h"
#include "window_fixture.h"

namespace {

// One scripted answer to a file dialog; a nonzero filter replaces the request's filter index, as
// if the operator had picked another filter.
struct FileAnswer {
    std::string name; // empty: the operator cancels
    int filter = 0;   // 0: keep the preselected filter
};

// Stands in for the file dialog: every request is recorded, answers are used in order, and once
// none is left the dialog counts as cancelled.
struct RecordingFiles : FileDialogHook {
    std::deque<FileAnswer> answers;
    std::vector<FileDialogRequest> asked;
    bool Run(QWidget*, FileDialogRequest& r, QString& fileName) override {
        asked.push_back(r);
        if (answers.empty()) return false;
        FileAnswer a = answers.front();
        answers.pop_front();
        if (a.name.empty()) return false;
        // FilterIndex is written back through the reference so the caller sees the operator's
        // filter, which decides the save format.
        if (a.filter) r.FilterIndex = a.filter;
        fileName = QString::fromStdString(a.name);
        return true;
    }
};

// Fixture for the file tests: the recording hook is installed before Open(), and a 64 KB part is
// chosen by setting the ConsoleState fields directly.
struct FilesWindow : WindowFixture {
    RecordingFiles files;
    std::vector<uint8_t> data;

    void SetUp() override {
        WindowFixture::SetUp();
        FileDialogHook::Install(&files);
        Open();
        SelectPart(64);
        // 0x2000 bytes of i*13+1 truncated to a byte, so neighbouring bytes differ and data[0] is
        // 0x01.
        data.resize(0x2000);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    void TearDown() override {
        // Uninstalled before the base teardown so the hook is not left pointing at this fixture's
        // recorder.
        FileDialogHook::Install(nullptr);
        WindowFixture::TearDown();
    }
    void SelectPart(uint16_t kb) {
        S->McuName = "HC32L136K8TA";
        S->ChipSelected = 1;
        S->ChipFamily = 0x10;
        S->FlashKb = kb;
        S->SectorCount = kb;
        S->FlashStart = 0;
        // The flash spans 0 to kb*1024-1, which is 0xFFFF for 64 and 0x3FFF for 16.
        S->FlashEnd = kb * 1024u - 1;
        S->DataStart = 0;
        S->DataEnd = S->FlashEnd;
    }
    std::string Path(const std::string& name) { return (dir.path() + "/").toStdString() + name; }
    // Writes data over 0 to 0x1FFF into the fixture's directory: filter 1 as binary, 2 as Intel
    // HEX, 3 through the S19 writer. Any other filter writes nothing but still returns the path.
    std::string SaveProgram(const std::string& name, int filter) {
        const std::string p = Path(name);
        if (filter == 1) objfile::DoSaveToBinaryFile(p, data, 0, 0x1FFF);
        if (filter == 2) objfile::SavInOffstBinaryToHexFileRT(p, data, 0, 0, 0x1FFF);
        if (filter == 3) objfile::SaveInOffstBinaryToMotFileRT(p, data, 0, 0, 0x1FFF);
        return p;
    }
    HexViewModel& Flash() { return files::HexModel(W->HexViewer); }
    HexViewModel& Otp() { return files::HexModel(W->EEPDataView); }
    bool OtpPageVisible() {
        return W->ViewPageCtrl->isTabVisible(W->ViewPageCtrl->indexOf(W->TabSheetEEP));
    }
    // Answers the BIN-offset dialog with a typed address.
    void TypeOffset(const QString& typed) {
        // The hook checks the dialog's start text and title, types the address, clicks BitBtn1 and
        // returns the result; any other dialog gets 0.
        hook.dialog = [typed](QDialog* d) {
            auto* f = qobject_cast<TFormOfsAddr*>(d);
            if (!f) return 0;
            EXPECT_EQ(f->EditOfsAddr->text(), "0x00000000");
            EXPECT_EQ(f->windowTitle(), QString::fromUtf8("设置BIN文件偏移地址"));
            f->EditOfsAddr->setText(typed);
            f->BitBtn1->click();
            return f->result();
        };
    }
};

// The open request preselects filter 5 with default *.BIN; QtNameFilters turns each filter into
// Qt's 'text (patterns)' form.
TEST_F(FilesWindow, OpenDialogKeepsTheFiltersInOrder) {
    files.answers.push_back({});
    W->FileOpenBtnClick();
    ASSERT_EQ(files.asked.size(), 1u);
    const FileDialogRequest& r = files.asked[0];
    EXPECT_FALSE(r.Save);
    EXPECT_EQ(r.FilterIndex, 5);
    EXPECT_EQ(r.DefaultExt, "*.BIN");
    // Each description, then the patterns the dialog filters by (and does not show).
    const QStringList f = QtNameFilters(r.Filter);
    ASSERT_EQ(f.size(), 5);
    EXPECT_EQ(f[0], "All Files (*.*) (*.*)");
    EXPECT_EQ(f[1], "All Binary Files (*.Bin) (*.Bin)");
    EXPECT_EQ(f[3], "All Motorola Hex Files(*.S19) (*.S19)");
    // The comma-separated patterns become the blank-separated list that Qt filters by.
    EXPECT_EQ(f[4], "All Hex/Binary Files (*.Hex,*.S1*,*.Bin) (*.Hex *.S1* *.Bin)");
    EXPECT_TRUE(S->InfoLog.size() < 20); // a cancel does nothing more
    EXPECT_EQ(S->ImageLoaded, 0);

    // The project dialogs: one filter whose pattern is not the one its text names.
    files.answers.push_back({});
    W->SpdBtnLdPrjClick();
    EXPECT_EQ(files.asked.back().Title, "Open Torvek310xx Project File");
    files.answers.push_back({});
    // ImageLoaded is set because the project save opens its dialog only once data is loaded.
    S->ImageLoaded = 1;
    W->SavetoProjectFile1Click();
    EXPECT_EQ(QtNameFilters(files.asked.back().Filter),
              QStringList{"Torvekxx Project File(*.tvpj) (*.tvp)"});
}

// With no part chosen, each of the four load commands shows the same info box and opens no dialog.
TEST_F(FilesWindow, NoPartNoDialog) {
    S->ChipSelected = 0;
    W->FileOpenBtnClick();
    W->SpdBtnLoadMoreClick();
    W->LoadOptionByteFile1Click();
    W->LoadOTPDataFile1Click();
    EXPECT_TRUE(files.asked.empty());
    EXPECT_EQ(hook.boxes, std::vector<std::string>(4, "info: 请先选择芯片型号！"));
}

// The reader is picked by extension, in any case: .hex and .s19 load, and .bin loads through the
// offset dialog at 0. .S1x and .dat are refused with an error box even though their content is
// valid.
TEST_F(FilesWindow, LoadsByExtensionIntoTheViews) {
    struct Case {
        const char* name;
        int filter;
        bool loads;
    } cases[] = {{"a.hex", 2, true},  {"b.HEX", 2, true}, {"c.s19", 3, true},
                 {"d.S1x", 3, false}, {"e.bin", 1, true}, {"f.dat", 1, false}};
    TypeOffset("0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty view with no image, so a refused load can be seen to
        // leave nothing behind.
        files::EmptyFlashView(*W);
        S->ImageLoaded = 0;
        hook.boxes.clear();
        const std::string p = SaveProgram(c.name, c.filter);
        files.answers.push_back({p});
        W->FileOpenBtnClick();
        if (!c.loads) {
            ASSERT_EQ(hook.boxes.size(), 1u);
            // rfind(prefix, 0) == 0 checks that the box text starts with that prefix.
            EXPECT_EQ(hook.boxes[0].rfind("error: File \"" + p + "\" could not be loaded", 0), 0u);
            EXPECT_EQ(Flash().rowCount(), 0);
            EXPECT_EQ(S->ImageLoaded, 0);
            continue;
        }
        EXPECT_TRUE(hook.boxes.empty());
        EXPECT_EQ(CountLines("File \"" + p + "\" has been loaded!"), 1);
        // 64 KB: 4096 rows of 16 bytes.
        EXPECT_EQ(Flash().rowCount(), 4096);
        // Column 0 holds the row address, columns 1 to 16 the bytes as two hex digits, and column
        // 17 the characters; flash that was not written reads FF and shows as dots.
        EXPECT_EQ(Flash().headerData(1, Qt::Horizontal).toString(), "  0");
        EXPECT_EQ(Flash().headerData(16, Qt::Horizontal).toString(), "  F");
        EXPECT_EQ(Flash().CellText(0, 0), "0x00000000");
        EXPECT_EQ(Flash().CellText(0, 1), QString::fromStdString(text::Format("%0.2x", data[0])));
        EXPECT_EQ(Flash().CellText(4095, 0), "0x0000FFF0");
        EXPECT_EQ(Flash().CellText(4095, 16), "FF");
        EXPECT_EQ(Flash().CellText(4095, 17), "................");
        // Row 0x1FF, column 16 is address 0x1FFF, the last byte written.
        EXPECT_EQ(Flash().data(Flash().index(0x1FF, 16)).toString(),
                  QString::fromStdString(text::Format("%0.2x", data[0x1FFF])));
        // The status bar shows the path and ProductEdit the file name; the view switches to the
        // flash tab with the OTP tab hidden.
        EXPECT_EQ(W->StatusPanel[2]->text(), QString::fromStdString(p));
        EXPECT_EQ(W->ProductEdit->text(), c.name);
        EXPECT_TRUE(W->StatusPanel[1]->text().startsWith(QString::fromUtf8("芯片校验和：0x")));
        EXPECT_EQ(W->ViewPageCtrl->currentIndex(), 0);
        EXPECT_FALSE(OtpPageVisible());
    }
}

// A binary goes where the offset dialog says. With 0x8004, row 0x800 starts at 0x8000, so column 4
// (address 0x8003) stays FF and column 5 holds data[0].
TEST_F(FilesWindow, BinaryGoesToTheTypedAddress) {
    const std::string p = SaveProgram("prog.bin", 1);
    TypeOffset("0x00008004");
    files.answers.push_back({p});
    W->FileOpenBtnClick();
    EXPECT_EQ(S->FileStart, 0x8004u);
    EXPECT_EQ(S->FileEnd, 0x8004u + 0x1FFF);
    EXPECT_EQ(Flash().CellText(0x800, 4), "FF");
    EXPECT_EQ(Flash().CellText(0x800, 5), QString::fromStdString(text::Format("%0.2x", data[0])));
    EXPECT_EQ(CountLines("目标文件首地址 = 0x8004."), 1);

    // A bad number: the error box, and the file goes to the flash start.
    TypeOffset("0xZZ");
    hook.boxes.clear();
    files.answers.push_back({p});
    W->FileOpenBtnClick();
    ASSERT_FALSE(hook.boxes.empty());
    EXPECT_EQ(hook.boxes[0], "error: '0xZZ' is not a valid integer value");
    EXPECT_EQ(S->FileStart, 0u);

    // Beyond the flash: refused, the image stays.
    TypeOffset("0x0000F000");
    hook.boxes.clear();
    const std::vector<uint8_t> before = S->FlashImage;
    files.answers.push_back({p});
    W->FileOpenBtnClick();
    ASSERT_EQ(hook.boxes.size(), 1u);
    EXPECT_EQ(hook.boxes[0].rfind("error: ", 0), 0u);
    EXPECT_EQ(S->FlashImage, before);
}

// A binary that does not fit is refused whole by both Load More and Open: the image, the OTP
// buffer, the CRC, the sum and the view all stay as they were.
TEST_F(FilesWindow, RefusedBinaryLeavesImageOtpAndSumsAsTheyWere) {
    SelectPart(16);
    TypeOffset("0");
    files.answers.push_back({SaveProgram("base.hex", 2)});
    W->FileOpenBtnClick();
    for (size_t i = 0; i < 64; ++i)
        S->OtpBuffer[i] = static_cast<uint8_t>(0xC0 + i);
    std::vector<uint8_t> tail(16);
    for (size_t i = 0; i < tail.size(); ++i)
        tail[i] = static_cast<uint8_t>(i);
    objfile::DoSaveToBinaryFile(Path("tail.bin"), tail, 0, 15);
    // 16 bytes at 0x3FF8 on a 16 KB part: the first 8 would fit.
    for (auto command : {&TTorvekQDNxFRM::SpdBtnLoadMoreClick, &TTorvekQDNxFRM::FileOpenBtnClick}) {
        SCOPED_TRACE(command == &TTorvekQDNxFRM::SpdBtnLoadMoreClick ? "load more" : "open");
        const std::vector<uint8_t> image = S->FlashImage;
        const std::vector<uint8_t> otp(S->OtpBuffer.begin(), S->OtpBuffer.end());
        const uint16_t crc = S->FlashCrc, acc = S->FlashAcc;
        TypeOffset("0x00003FF8");
        hook.boxes.clear();
        files.answers.push_back({Path("tail.bin")});
        (W.get()->*command)();
        ASSERT_EQ(hook.boxes.size(), 1u);
        EXPECT_NE(hook.boxes[0].find("does not fit"), std::string::npos) << hook.boxes[0];
        EXPECT_TRUE(S->FlashImage == image);
        EXPECT_TRUE(std::equal(otp.begin(), otp.end(), S->OtpBuffer.begin()));
        EXPECT_EQ(S->FlashCrc, crc);
        EXPECT_EQ(S->FlashAcc, acc);
        // Row 0x3FF, column 9 is address 0x3FF8, the first byte the refused file would have
        // covered.
        EXPECT_EQ(Flash().CellText(0x3FF, 9),
                  QString::fromStdString(text::Format("%0.2x", image[0x3FF8])));
    }
}

// Each save aimed at a read-only file shows its own error text and leaves the file's content
// unchanged, and no temporary file may remain in the folder.
TEST_F(FilesWindow, SaveOverAReadOnlyFileIsRefused) {
    TypeOffset("0");
    files.answers.push_back({SaveProgram("prog.hex", 2)});
    W->FileOpenBtnClick();
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(Path("out"));
    fs::create_directory(folder);
    struct Case {
        const char* name;
        void (TTorvekQDNxFRM::*save)();
        const char* error; // the save's error text, with %s for the name
    } cases[] = {
        {"job.tvp", &TTorvekQDNxFRM::SavetoProjectFile1Click,
         "error: Write Project File \"%s\" error: cannot write the file: Permission denied"},
        {"image.bin", &TTorvekQDNxFRM::FileSaveBtnClick,
         "error: File \"%s\" could not be saved: cannot write the file: Permission denied"},
        {"opt.bin", &TTorvekQDNxFRM::SaveOptionByte1Click,
         "error: File \"%s\" could not be saved: cannot write the file: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = (folder / c.name).string();
        testsupport::WriteFileText(p, "kept");
        // Only read permissions remain on the file.
        fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        hook.boxes.clear();
        // The operator picks filter 1 in the dialog.
        files.answers.push_back({p, 1});
        (W.get()->*c.save)();
        ASSERT_EQ(hook.boxes.size(), 1u);
        EXPECT_EQ(hook.boxes[0], text::Format(c.error, p.c_str()));
        EXPECT_EQ(testsupport::ReadFileText(p), "kept");
    }
    // Nothing but the three files in the folder: no temporary file stays.
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        n += e.path().filename().string().find(".~") == std::string::npos ? 1 : 100;
    EXPECT_EQ(n, 3u);
}

// Load More adds a second file over the loaded image without changing ProductEdit. Saving follows
// the chosen filter, the save dialog remembers that filter, and with no image no dialog opens.
TEST_F(FilesWindow, LoadMoreAndSaveInTheChosenFormat) {
    TypeOffset("0");
    files.answers.push_back({SaveProgram("base.hex", 2)});
    W->FileOpenBtnClick();
    testsupport::WriteFileText(Path("more.hex"),
                               ":0210000011DD00\n:00000001FF\n"); // 11 DD at 0x1000
    files.answers.push_back({Path("more.hex")});
    W->SpdBtnLoadMoreClick();
    EXPECT_EQ(Flash().CellText(0x100, 1), "11");
    EXPECT_EQ(Flash().CellText(0x100, 2), "DD");
    // FileStart follows the last file loaded.
    EXPECT_EQ(S->FileStart, 0x1000u);
    EXPECT_EQ(W->ProductEdit->text(), "base.hex");

    // The second filter writes Intel HEX, whatever the name says.
    files.answers.push_back({Path("image.bin"), 2});
    W->FileSaveBtnClick();
    EXPECT_EQ(testsupport::ReadFileText(Path("image.bin")).substr(0, 1), ":");
    // The save dialog now preselects the filter chosen last.
    files.answers.push_back({});
    W->FileSaveBtnClick();
    EXPECT_EQ(files.asked.back().FilterIndex, 2);
    // Nothing to save before a load.
    S->ImageLoaded = 0;
    const size_t asked = files.asked.size();
    W->FileSaveBtnClick();
    EXPECT_EQ(files.asked.size(), asked);
}

// OtpSize 528 gives 33 rows of 16 bytes. Addresses start at EepStart 0x100, so row 32 is 0x300,
// and row 2 holds bytes 32 to 47, shown as those characters.
TEST_F(FilesWindow, OtpViewRows) {
    S->EepStart = 0x100;
    for (size_t i = 0; i < 4096; ++i)
        S->OtpBuffer[i] = static_cast<uint8_t>(i);
    S->OtpSize = 528;
    files::FillOtpView(*W);
    EXPECT_TRUE(OtpPageVisible());
    EXPECT_EQ(Otp().rowCount(), 33);
    EXPECT_EQ(Otp().CellText(0, 0), "0x00000100");
    EXPECT_EQ(Otp().CellText(32, 0), "0x00000300");
    EXPECT_EQ(Otp().CellText(32, 1), "00"); // OtpBuffer[512]
    EXPECT_EQ(Otp().CellText(2, 17), " !\"#$%&'()*+,-./");

    // With sums: addresses from OtpAddress (0), and the two sum lines.
    S->HasOtp = 0x80;
    files::FillOtpView(*W);
    EXPECT_EQ(Otp().rowCount(), 33);
    EXPECT_EQ(Otp().CellText(32, 0), "0x00000200");
    EXPECT_EQ(CountLines("OTP Data CRC  Sum = 0x"), 1);
    EXPECT_EQ(CountLines("OTP Data CheckSum = 0x"), 1);

    S->HasOtp = 0;
    // Fewer than 16 bytes give no row but keep the tab visible; a size of 0 hides the tab.
    S->OtpSize = 8;
    files::FillOtpView(*W);
    EXPECT_TRUE(OtpPageVisible());
    EXPECT_EQ(Otp().rowCount(), 0);

    S->OtpSize = 0;
    files::FillOtpView(*W);
    EXPECT_FALSE(OtpPageVisible());
    EXPECT_EQ(Otp().rowCount(), 0);
}

// Loading an OTP file preselects filter 1, fills all 33 rows and, with HasOtp 0x80, logs the sums.
TEST_F(FilesWindow, OtpFileLoadShowsTheDataWithSums) {
    S->OtpSize = 528;
    S->HasOtp = 0x80;
    std::vector<uint8_t> otp(528, 0x3C);
    objfile::DoSaveToBinaryFile(Path("otp.dat"), otp, 0, 527);
    files.answers.push_back({Path("otp.dat")});
    W->LoadOTPDataFile1Click();
    EXPECT_TRUE(hook.boxes.empty());
    EXPECT_EQ(files.asked.back().FilterIndex, 1);
    EXPECT_EQ(Otp().rowCount(), 33);
    EXPECT_EQ(Otp().CellText(0, 1), "3C");
    EXPECT_EQ(CountLines("> Load OTP Data file of \""), 1);
    EXPECT_EQ(CountLines("OTP Data CheckSum = 0x"), 1);
}

// Stamping at 0x1FF0 emits dataChanged once, covering row 0x1FF, which holds that address, through
// row 0x200.
TEST_F(FilesWindow, RowsRedrawnAfterAStamp) {
    files::FillFlashView(*W, 0, 0xFFFF);
    QSignalSpy spy(&Flash(), &QAbstractItemModel::dataChanged);
    W->FlashRowsChanged(0x1FF0);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toModelIndex().row(), 0x1FF);
    EXPECT_EQ(spy[0][1].toModelIndex().row(), 0x200);
}

// The view covers 0x400000 bytes in 262144 rows, the last one starting at 0x3FFFF0.
TEST_F(FilesWindow, WholeImageView) {
    files::FillFlashView(*W, 0, 0x3FFFFF);
    EXPECT_EQ(Flash().rowCount(), 262144);
    EXPECT_EQ(Flash().CellText(262143, 0), "0x003FFFF0");
}

// Saves a project after setting controls and option bytes, changes the window's job, loads the
// project back and checks each restored value. A copy with one flipped bit is then refused and the
// current job stays.
TEST_F(FilesWindow, ProjectSavedAndLoadedThroughTheWindow) {
    TypeOffset("0");
    files.answers.push_back({SaveProgram("prog.hex", 2)});
    W->FileOpenBtnClick();
    W->SpinEditRstTim->setValue(370);
    W->ChkBoxEnROP->setVisible(true);
    W->ChkBoxEnROP->setChecked(true);
    W->CheckBoxSN->setChecked(true);
    W->ChkBoxSNDP->setChecked(true);
    W->SNEdit[1]->setText("4000000001");
    for (size_t i = 0; i < 128; ++i)
        S->OptionBytes[i] = static_cast<uint8_t>(0x30 + i);
    hook.boxes.clear();
    const std::string p = Path("job.tvp");
    files.answers.push_back({p});
    W->SavetoProjectFile1Click();
    ASSERT_EQ(hook.boxes.size(), 1u);
    EXPECT_EQ(hook.boxes[0], "plain: Created Project File : " + p);
    EXPECT_EQ(CountLines("Created Project File : " + p), 1);

    // Another job in the window, then the project back.
    const std::vector<uint8_t> saved = S->FlashImage;
    const std::vector<uint8_t> savedOptions(S->OptionBytes.begin(), S->OptionBytes.begin() + 128);
    std::fill(S->FlashImage.Edit().begin(), S->FlashImage.Edit().end(), 0x00);
    std::fill(S->OptionBytes.begin(), S->OptionBytes.end(), 0x00);
    W->SpinEditRstTim->setValue(10);
    W->ChkBoxEnROP->setChecked(false);
    W->CheckBoxSN->setChecked(false);
    S->ProtectFlags = 0;
    hook.boxes.clear();
    files.answers.push_back({p});
    W->SpdBtnLdPrjClick();
    ASSERT_EQ(hook.boxes.size(), 1u);
    EXPECT_EQ(hook.boxes[0], "plain: Project File Open Success!");
    EXPECT_EQ(CountLines("Load Kalmet Project file of \"" + p + "\" at "), 1);
    // Only the first 0x10000 bytes, the 64 KB flash, are compared.
    EXPECT_TRUE(std::equal(saved.begin(), saved.begin() + 0x10000, S->FlashImage.begin()));
    // The job's option bytes, not those the part-name change set.
    EXPECT_EQ(std::vector<uint8_t>(S->OptionBytes.begin(), S->OptionBytes.begin() + 128),
              savedOptions);
    EXPECT_EQ(W->SpinEditRstTim->value(), 370);
    EXPECT_TRUE(W->ChkBoxEnROP->isChecked());
    // The ticked ChkBoxEnROP comes back as ProtectFlags 0x10.
    EXPECT_EQ(S->ProtectFlags, 0x10);
    EXPECT_TRUE(W->CheckBoxSN->isChecked());
    EXPECT_EQ(W->SNEdit[1]->text(), "4000000001");
    EXPECT_EQ(S->ImageLoaded, 1);
    EXPECT_EQ(S->ImageFromObjectFile, 0);
    EXPECT_EQ(S->FileEnd, 0xFFFFu);
    EXPECT_EQ(W->ProductEdit->text(), "prog.hex");
    EXPECT_EQ(Flash().rowCount(), 4096);

    // A damaged copy is refused and the job stays.
    std::vector<uint8_t> f = testsupport::ReadFileBytes(p);
    // Flipping bit 6 of byte 4000 damages the copy; the load must detect it and change nothing.
    f[4000] ^= 0x40;
    testsupport::WriteFileBytes(Path("bad.tvp"), f);
    W->SpinEditRstTim->setValue(20);
    S->FlashImage.Edit()[0] ^= 0xFF;
    const std::vector<uint8_t> current = S->FlashImage;
    hook.boxes.clear();
    files.answers.push_back({Path("bad.tvp")});
    W->SpdBtnLdPrjClick();
    ASSERT_EQ(hook.boxes.size(), 1u);
    EXPECT_EQ(hook.boxes[0], "plain: Project File Data Has Been Corrupted!");
    EXPECT_EQ(S->FlashImage, current);
    EXPECT_EQ(W->SpinEditRstTim->value(), 20);
}

// The serial numbers' view flags of a project saved from the window, byte 256
// of the file: 1 for decimal display (ChkBoxSNDP), 4 for big-endian numbers
// (SNOrderChk), each alone and both.
TEST_F(FilesWindow, ProjectSavedFromTheWindowHoldsTheSerialNumberViewFlags) {
    TypeOffset("0");
    files.answers.push_back({SaveProgram("prog.hex", 2)});
    W->FileOpenBtnClick();
    W->CheckBoxSN->setChecked(true); // the byte order can be chosen
    struct Case {
        bool decimal, bigEndian;
        uint8_t flags;
    };
    // The flags add up: decimal 1 plus big-endian 4 gives 5.
    const Case cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 4}, {true, true, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "decimal " << c.decimal << ", big-endian " << c.bigEndian);
        W->ChkBoxSNDP->setChecked(c.decimal);
        W->SNOrderChk->setChecked(c.bigEndian);
        const std::string p = Path(text::Format("flags%d.tvp", c.flags));
        files.answers.push_back({p});
        hook.boxes.clear();
        W->SavetoProjectFile1Click();
        ASSERT_EQ(hook.boxes, std::vector<std::string>{"plain: Created Project File : " + p});
        const std::vector<uint8_t> f = testsupport::ReadFileBytes(p);
        // ASSERT guards the read at index 256.
        ASSERT_GT(f.size(), 256u);
        EXPECT_EQ(f[256], c.flags);
    }
}

// Without a part, and then without an image, the project save shows its info box and opens no
// dialog.
TEST_F(FilesWindow, ProjectSaveNeedsPartAndData) {
    S->ChipSelected = 0;
    W->SavetoProjectFile1Click();
    S->ChipSelected = 1;
    S->ImageLoaded = 0;
    W->SavetoProjectFile1Click();
    EXPECT_EQ(hook.boxes,
              (std::vector<std::string>{"info: 未选择芯片型号！", "info: 未加载目标文件！"}));
    EXPECT_TRUE(files.asked.empty());
}

} // namespace

namespace {

// What the engine reaches after a chip read-back: the view and the report.
TEST_F(FilesWindow, ChipReadRefreshesViewAndSums) {
    SelectPart(16);
    // Zeroing the first 16 KB gives a sum of 0, which the status bar shows as 0x0000.
    std::fill_n(S->FlashImage.Edit().begin(), 0x4000, 0x00);
    S->View->FillFlashView(0, 0x3FFF);
    // 16 KB gives 1024 rows, the last starting at 0x3FF0.
    EXPECT_EQ(Flash().rowCount(), 1024);
    EXPECT_EQ(Flash().CellText(1023, 0), "0x00003FF0");
    S->View->ReportImageSums(0, 0x3FFF);
    EXPECT_EQ(S->FlashAcc, 0);
    EXPECT_EQ(W->StatusPanel[1]->text(), QString::fromUtf8("芯片校验和：0x0000"));
    // ReportImageSums also logs the flash end address.
    EXPECT_EQ(CountLines("目标Flash尾地址 = 0x3FFF."), 1);
}

} // namespace
