// A job kept whole through a project file: saved from the window, loaded into
// a window that holds another job, then the chip dialog cancelled, the job
// downloaded to a simulated unit and saved again.
#include <QCheckBox>
#include <QTableView>
#include <deque>
#include <fstream>

#include "objfile/TorvekRHB.h"
#include "file_fixture.h"
#include "test_files.h"
#include "ui/FileDialogHook.h"
#include "ui/HexViewModel.h"
#include "ui/TK3xQDNxFiles.h"

namespace {

// The plain CFG section of a project file.
std::vector<uint8_t> PlainCfg(const std::vector<uint8_t>& f) {
    std::vector<uint8_t> cfg(1024);
    for (size_t i = 0; i < cfg.size(); ++i)
        cfg[i] = f[2407 + i] ^ f[354 + i] ^ f[2406];
    return cfg;
}

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

struct JobWindow : FileWindow {
    std::vector<uint8_t> program; // the job's 16 KB of flash
    std::vector<uint8_t> options; // its option bytes
    std::vector<uint8_t> otp;     // its OTP data
    std::string job;              // the project file
    uint32_t seedAtSave = 0;      // the random generator when it was saved

    void CancelChipDialog() {
        hook.dialog = [](QDialog* d) {
            d->show();
            d->findChild<QPushButton*>("BitBtnCancel")->click();
            return d->result();
        };
        W->DevButtonClick();
        hook.dialog = nullptr;
    }
    // A 16 KB job with option bytes, read protection and 64 bytes of OTP data
    // (the settings a project of an OTP part brings), saved as job.tvp; then
    // another part and another program in the window.
    void SaveJobAndReplaceIt() {
        SelectPart(0, "HC32F003C4UA");
        ASSERT_EQ(S->FlashKb, 16);
        program.resize(16 * 1024);
        for (size_t i = 0; i < program.size(); ++i)
            program[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
        OpenHex("prog.hex", program);
        options.resize(128);
        for (size_t i = 0; i < options.size(); ++i)
            options[i] = static_cast<uint8_t>(0xA0 ^ i);
        LoadBinary(&TTorvekQDNxFRM::LoadOptionByteFile1Click, "opt.bin", options);
        S->HasOtp = 0x80;
        S->OtpSize = 64;
        S->EepStart = 0x1000;
        otp.resize(64);
        for (size_t i = 0; i < otp.size(); ++i)
            otp[i] = static_cast<uint8_t>(0x30 + i);
        LoadBinary(&TTorvekQDNxFRM::LoadOTPDataFile1Click, "otp.bin", otp);
        Find<QCheckBox>("ChkBoxEnROP")->setChecked(true);
        job = Path("job.tvp");
        seedAtSave = S->Rng.Seed;
        hook.boxes.clear();
        SaveProject(job);
        ASSERT_EQ(hook.boxes, std::vector<std::string>{"plain: Created Project File : " + job});

        SelectPart(1, "HC32F030K8TA");
        OpenHex("other.hex", std::vector<uint8_t>(64 * 1024, 0x5A));
        ASSERT_EQ(S->ImageLoaded, 1);
        hook.boxes.clear();
    }
    void DownloadToUnit() {
        hook.boxes.clear();
        W->SpdBtnDownLoadClick();
        ASSERT_EQ(hook.boxes, std::vector<std::string>{});
        ASSERT_TRUE(WaitIdle(1));
        ASSERT_EQ(CountLines("下载操作成功!"), 1);
    }
    sim::Job UnitJob() {
        return units[0]->WithUnit([](sim::ProgrammerUnit& u) { return u.GetJob(); });
    }
    // The HC32F46x level-1 protection word at 0x410, in the program that
    // OpenLevelOneProgram loads: the load takes it into the protection setting,
    // and a command's settings collection writes it into the option bytes.
    static constexpr uint8_t Level1[4] = {0x23, 0x15, 0x40, 0xED};
    void OpenLevelOneProgram() {
        std::vector<uint8_t> prog(0x420, 0x11);
        std::copy(Level1, Level1 + 4, prog.begin() + 0x410);
        OpenHex("prot.hex", prog);
    }
    // OptSum of option bytes as a job carries them.
    static uint16_t OptionSum(const uint8_t* options) {
        uint16_t sum = 0;
        for (int i : {0, 1, 3, 5, 7, 9, 11, 13, 15})
            sum = static_cast<uint16_t>(sum + options[i]);
        return sum;
    }
};

TEST_F(JobWindow, CancelInTheChipDialogAfterAProjectLoadKeepsTheJob) {
    StartUnits(1);
    Open();
    ASSERT_TRUE(WaitConnected(1));
    SaveJobAndReplaceIt();
    LoadProject(job);
    ASSERT_EQ(hook.boxes, std::vector<std::string>{"plain: Project File Open Success!"});
    const int selected = CountLines("has been selected!");
    const int rows = files::HexModel(W->HexViewer).rowCount();

    CancelChipDialog();
    EXPECT_EQ(CountLines("has been selected!"), selected);
    EXPECT_EQ(S->ImageLoaded, 1);
    EXPECT_EQ(files::HexModel(W->HexViewer).rowCount(), rows);
    EXPECT_TRUE(Find<QCheckBox>("ChkBoxEnROP")->isChecked());
    EXPECT_TRUE(std::equal(options.begin(), options.end(), S->OptionBytes.begin()));

    // The unit gets the job that was saved.
    DownloadToUnit();
    const sim::Job j = UnitJob();
    ASSERT_GE(j.image.size(), program.size());
    EXPECT_TRUE(std::equal(program.begin(), program.end(), j.image.begin()));
    EXPECT_TRUE(std::equal(options.begin(), options.end(), j.projectBlock.begin() + 112));
    EXPECT_EQ(j.projectBlock[65], 0x10); // read protection on

    // OK with the part that is shown keeps the job too.
    SelectPart(0, "HC32F003C4UA");
    EXPECT_EQ(CountLines("has been selected!"), selected);
    EXPECT_EQ(S->ImageLoaded, 1);
}

TEST_F(JobWindow, ProjectSavedAgainAfterALoadIsTheSameFile) {
    StartUnits(0);
    Open();
    SaveJobAndReplaceIt();
    LoadProject(job);
    ASSERT_EQ(hook.boxes, std::vector<std::string>{"plain: Project File Open Success!"});
    // With the random generator where it stood at the first save, the random
    // bytes come out the same as well: the whole file must.
    S->Rng.Seed = seedAtSave;
    const std::string again = Path("again.tvp");
    SaveProject(again);
    const std::vector<uint8_t> a = testsupport::ReadFileBytes(job),
                               b = testsupport::ReadFileBytes(again);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(a[i], b[i]) << "offset " << i;
}

TEST_F(JobWindow, ProjectOtpDataGoToTheOtpBufferAndTheUnit) {
    StartUnits(1);
    Open();
    ASSERT_TRUE(WaitConnected(1));
    SaveJobAndReplaceIt();
    LoadProject(job);
    ASSERT_EQ(hook.boxes, std::vector<std::string>{"plain: Project File Open Success!"});
    EXPECT_TRUE(std::equal(otp.begin(), otp.end(), S->OtpBuffer.begin()));
    EXPECT_EQ(S->OtpCrc, static_cast<uint16_t>(objfile::GetKalmetCheckSum(otp, 0, 63)));
    HexViewModel& view = files::HexModel(W->EEPDataView);
    ASSERT_EQ(view.rowCount(), 4);
    EXPECT_EQ(view.CellText(0, 1), "30");
    EXPECT_EQ(view.CellText(3, 16), "6F");
    // The program bytes where the OTP data start stay the program's.
    EXPECT_TRUE(std::equal(program.begin(), program.end(), S->FlashImage.begin()));

    DownloadToUnit();
    const sim::Job j = UnitJob();
    ASSERT_TRUE(j.hasOtp);
    EXPECT_TRUE(std::equal(otp.begin(), otp.end(), j.otp.begin()));
    EXPECT_TRUE(std::equal(program.begin(), program.end(), j.image.begin()));
}

TEST_F(JobWindow, SavedOptionChecksumIsThatOfTheSavedOptionBytes) {
    StartUnits(0);
    Open();
    SelectPart(4, "HC32F460PCTB"); // family 0x30
    OpenLevelOneProgram();
    ASSERT_EQ(S->ProtectFlags, 1);
    const std::string p = Path("prot.tvp");
    SaveProject(p);
    const std::vector<uint8_t> f = testsupport::ReadFileBytes(p);
    ASSERT_GT(f.size(), 3431u);
    const std::vector<uint8_t> cfg = PlainCfg(f);
    const uint8_t* saved = cfg.data() + 112;
    EXPECT_TRUE(std::equal(Level1, Level1 + 4, saved));
    const uint16_t sum = OptionSum(saved);
    EXPECT_EQ(Le16(&f[322]), sum);                                 // header OptSum
    EXPECT_EQ(Le16(&f[326]), static_cast<uint16_t>(sum ^ 0xFFFF)); // header OptSumInv
    EXPECT_EQ(Le16(&cfg[62]), sum);
    EXPECT_EQ(Le16(&cfg[60]), static_cast<uint16_t>(sum ^ 0xFFFF));
}

TEST_F(JobWindow, DownloadSendsTheOptionChecksumOfItsOptionBytes) {
    StartUnits(1);
    Open();
    ASSERT_TRUE(WaitConnected(1));
    SelectPart(4, "HC32F460PCTB"); // family 0x30, 256 KB
    OpenLevelOneProgram();
    ASSERT_EQ(S->ProtectFlags, 1);
    DownloadToUnit();
    const sim::Job j = UnitJob();
    ASSERT_TRUE(j.headerOk);
    const uint8_t* sent = j.projectBlock.data() + 112;
    EXPECT_TRUE(std::equal(Level1, Level1 + 4, sent));
    const uint16_t sum = OptionSum(sent);
    EXPECT_EQ(sum, 0x071F);
    EXPECT_EQ(Le16(&j.projectBlock[4 + 58]), sum);                                 // OptSum
    EXPECT_EQ(Le16(&j.projectBlock[4 + 56]), static_cast<uint16_t>(sum ^ 0xFFFF)); // OptSumInv
}

} // namespace
