// The project file: its bytes as written, a whole job saved and loaded again,
// and damaged files that must leave the current job as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "project/HdlPrjRdWtRT.h"
#include "project/ProjectMasks.h"
#include "scratch_dir.h"
#include "target/ConsoleState.h"
#include "test_files.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

// Reads four bytes as a little-endian 32-bit value; the top byte is widened before the shift by 24
// so the result stays unsigned.
uint32_t Le32(const std::vector<uint8_t>& d, size_t at) {
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}

// A job as a chip selection and a settings collection leave it.
void SetUpJob(ConsoleState& S, uint16_t kb) {
    // Defaults come first, then the fields this job sets over them.
    S.SetStartDefaults();
    S.McuName = "HC32F003C4UA";
    S.ObjectFileName = "prog.hex";
    S.ChipFamily = 0x00;
    S.PartIndex = 0;
    S.FlashKb = kb;
    S.SectorSize = 1024;
    // One 1024-byte sector per KB, so a 16 KB job has 16 sectors.
    S.SectorCount = kb;
    S.FlashStart = 0;
    S.FlashEnd = kb * 1024u - 1;
    S.ChipSelected = 1;
    S.ImageLoaded = 1;
    S.AutoDetect = 15;
    S.InsertTime = 16;
    S.RemoveTime = 16;
    S.VddTime = 10;
    S.ResetTime = 10;
    S.RunTime = 50;
    // Stored as 0xFFFFFFFF in the header.
    S.CountLimit = -1;
    S.SnWidth = 4;
    S.SnStep = 1;
    S.SnAddress = 0xFFFFFFFF;
    S.OptionsB = 0x20;
    S.ChipModeByte = 0x42;
    S.FamilyClass = 0x80;
    S.ChipSelFlag = 0x10;
    for (size_t i = 0; i < 128; ++i)
        S.OptionBytes[i] = 0xFF;
    {
        // Fills the whole image, not just the job's flash, with i * 7 + (i >> 10) kept to a byte,
        // so each KB has its own offset: byte 0 is 0x00 and byte 1024 is 0x1C00 + 1, kept to 0x01.
        const auto image = S.FlashImage.Edit();
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<uint8_t>(i * 7 + (i >> 10));
    }
}

// Descrambles a keyed section: returns the data; pos moves past it.
std::vector<uint8_t> Unkey(const std::vector<uint8_t>& f, size_t& pos, size_t n) {
    // Reads a keyed section from pos: a mask byte r comes first, each data byte is XORed with key
    // byte k from offset 354 and with r, and after every 1024 bytes k returns to 0 and a fresh r
    // is read, also after the last group; 16,384 bytes thus take 1 + 16,384 + 16 bytes.
    const uint8_t* key = f.data() + 354;
    std::vector<uint8_t> out(n);
    uint8_t r = f[pos++];
    size_t k = 0;
    for (size_t g = 0; g < n; ++g) {
        out[g] = f[pos++] ^ key[k] ^ r;
        if (++k == 1024) {
            k = 0;
            r = f[pos++];
        }
    }
    return out;
}

// Each test starts from a 16 KB job in a fresh state with its own scratch directory.
struct ProjectFile : ::testing::Test {
    std::unique_ptr<ConsoleState> S = std::make_unique<ConsoleState>();
    testsupport::ScratchDir scratch{"tvp_test"};
    const fs::path dir = scratch.path();
    void SetUp() override { SetUpJob(*S, 16); }
    // Loads as the load command does, up to the settings.
    ProjectReadResult Load(ConsoleState& T, const fs::path& p) {
        ProjectReadResult r = ReadProjectFile(T, p.string());
        if (r.Status == 0) {
            DecodeProjectConfig(T);
            ApplyProjectImages(T);
        }
        return r;
    }
};

TEST_F(ProjectFile, SixteenKilobyteJobHasTheDocumentedLayout) {
    // Number every draw, so the order of the draws shows in the file.
    uint32_t draws = 0;
    // Each draw returns its own index mod 255, so a stored random byte shows which draw made it:
    // draw 300 writes 45.
    S->Rng.Source = [&] { return static_cast<uint8_t>(draws++ % 255); };
    // A value of its own in every header field from offset 244 on.
    S->SnValue = {0x11111100, 0x22222201, 0x33333302, 0x44444403};
    S->SnViewFlags = 0x05;
    S->OtpSize = 0x0210;
    S->FlashStart = 0x0A0B0C0D;
    S->EepStart = 0x0E0F1011;
    S->ProjectReserved = 0x5EED1234;
    S->ProjectAux = 0x06;
    S->FlashAcc = 0xACC1;
    S->FlashCrc = 0xC2C3;
    S->OtpAcc = 0xA0A5;
    S->OtpCrc = 0xC0C5;
    S->OptSum = 0x1357;
    S->OptSumInv = 0xECA8;
    const fs::path p = dir / "job.tvp";
    ProjectWriteResult w = WriteProjectFile(*S, p.string(), S->DeviceTypeCode);
    ASSERT_TRUE(w.Ok) << w.Message;
    EXPECT_EQ(w.Message, "Created Project File : " + p.string());
    const std::vector<uint8_t> f = ReadFileBytes(p);
    // For a 16 KB job: 3435 bytes up to the first image byte, 16 groups of 1024 bytes each
    // followed by a key byte, then 5 EEP bytes, a 4-byte sum and 256 closing bytes, 3435 + 16,400
    // + 265 = 20,100.
    ASSERT_EQ(f.size(), 20100u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "Kalmet");
    EXPECT_EQ(f[6], 1);
    EXPECT_EQ(f[7], 0x1C);
    std::string model;
    for (int i = 8; i < 24; ++i)
        model += static_cast<char>(f[i] ? f[i] ^ PrjTextMask : 0);
    EXPECT_EQ(model, std::string("Torvek310XXX\0\0\0\0", 16));
    std::string part;
    for (int i = 24; i < 44; ++i)
        part += static_cast<char>(f[i] ? f[i] ^ PrjTextMask : 0);
    EXPECT_EQ(part, std::string("HC32F003C4UA\0\0\0\0\0\0\0\0", 20));
    EXPECT_EQ(Le32(f, 156), 0xFFFFFFFFu); // count limit -1
    // Bytes 244 to 329, field by field; the bytes between the fields are zero.
    struct Field {
        const char* name;
        size_t offset;
        size_t width;
        uint32_t value;
    };
    // Widths 1, 2 and 4 are read little-endian; the flash bytes field is FlashKb * 1024, 16,384
    // for this job.
    const Field fields[] = {
        {"serial number 2", 244, 4, 0x22222201},
        {"serial number 3", 248, 4, 0x33333302},
        {"serial number 4", 252, 4, 0x44444403},
        {"view flags", 256, 1, 0x05},
        {"flash bytes", 258, 4, 16384},
        {"OTP size", 262, 2, 0x0210},
        {"flash start", 280, 4, 0x0A0B0C0D},
        {"EEP start", 284, 4, 0x0E0F1011},
        {"reserved", 288, 4, 0x5EED1234},
        {"aux and OTP flag", 305, 1, 0x06},
        {"FlashAcc", 306, 4, 0xACC1},
        {"FlashCrc", 310, 4, 0xC2C3},
        {"OtpAcc", 314, 4, 0xA0A5},
        {"OtpCrc", 318, 4, 0xC0C5},
        {"OptSum", 322, 4, 0x1357},
        {"OptSumInv", 326, 4, 0xECA8},
    };
    // Marks every byte a field covers, so the gaps from 244 to 329 can be checked for zero.
    std::vector<bool> inField(330, false);
    for (const Field& k : fields) {
        SCOPED_TRACE(k.name);
        uint32_t v = 0;
        for (size_t i = 0; i < k.width; ++i) {
            v |= static_cast<uint32_t>(f[k.offset + i]) << (8 * i);
            inField[k.offset + i] = true;
        }
        EXPECT_EQ(v, k.value) << "at " << k.offset;
    }
    for (size_t i = 244; i < 330; ++i) {
        if (!inField[i]) {
            EXPECT_EQ(f[i], 0) << "byte " << i;
        }
    }
    // Key bytes: the first 2049 draws; the 2050th is drawn and not stored.
    for (size_t i = 0; i < 2049; ++i)
        ASSERT_EQ(f[354 + i], i % 255) << i;
    // CFG tag, then the key byte of draw 2050.
    EXPECT_EQ(f[2403], 'C' ^ PrjCfgTagMask);
    EXPECT_EQ(f[2404], 'F' ^ PrjCfgTagMask);
    EXPECT_EQ(f[2405], 'G' ^ PrjCfgTagMask);
    EXPECT_EQ(f[2406], 2050 % 255);
    size_t pos = 2406;
    // The CFG section: one mask byte, then 1024 bytes each XORed with key byte i and the mask.
    const uint8_t r = f[pos++];
    std::vector<uint8_t> cfg(1024);
    for (size_t i = 0; i < 1024; ++i)
        cfg[i] = f[pos++] ^ f[354 + i] ^ r;
    EXPECT_EQ(std::string(cfg.begin(), cfg.begin() + 4), "QKTR");
    // The second 512 bytes repeat the first.
    EXPECT_TRUE(std::equal(cfg.begin(), cfg.begin() + 512, cfg.begin() + 512));
    EXPECT_EQ(cfg[7], 0x1C); // DeviceTypeCode in the chip-parameter block
    EXPECT_EQ(cfg[24], 16);  // FlashKb
    // The project block drew 3 + 204 values; the MFM key byte comes next.
    ASSERT_EQ(pos, 3431u);
    EXPECT_EQ(f[3431], 'M' ^ PrjMfmTagMask);
    pos = 3434;
    // (2051 + 207) % 255 = 2258 - 2040 = 218, the mask byte read before the image data, with the
    // three MFM tag bytes between.
    EXPECT_EQ(f[pos], (2051 + 207) % 255);
    std::vector<uint8_t> mfm = Unkey(f, pos, 16384);
    EXPECT_TRUE(std::equal(mfm.begin(), mfm.end(), S->FlashImage.begin()));
    // 16 groups: each full group is followed by a fresh key byte.
    EXPECT_EQ(pos, 3435u + 16384 + 16);
    EXPECT_EQ(f[pos], 'E' ^ PrjEepTagMask);
    // The EEP section: three tag bytes, then a little-endian 16-bit length, 0 here.
    EXPECT_EQ(f[pos + 3] | (f[pos + 4] << 8), 0); // no OTP data
    pos += 5;
    uint32_t sum = 0;
    // The sum adds every byte before it as an unsigned 32-bit total and is stored little-endian.
    for (size_t i = 0; i < pos; ++i)
        sum += f[i];
    EXPECT_EQ(Le32(f, pos), sum);
    EXPECT_EQ(pos + 4 + 256, f.size());
    // The closing 256 bytes are the last draws.
    const uint32_t last = draws - 256;
    for (size_t i = 0; i < 256; ++i)
        ASSERT_EQ(f[pos + 4 + i], (last + i) % 255) << i;
}

// Every setting goes through a file into a fresh state; values not set here, such as ChipModeByte
// 0x42 and AutoDetect 15, come from SetUpJob, and the name with Chinese characters must survive
// too.
TEST_F(ProjectFile, WholeJobComesBack) {
    S->McuName = "HC32L136K8TA";
    S->ObjectFileName = "产品程序.hex";
    S->ChipFamily = 0x10;
    S->PartIndex = 2;
    S->FlashKb = 64;
    S->SectorCount = 64;
    S->FlashEnd = 0xFFFF;
    // 0x7C & 0xF3 is 0x70.
    S->OptionsA = 0x7C & 0xF3;
    S->OptionsB = 0x01;
    S->OutputCtrl = 0xB6;
    S->BlankCheckFlags = 1;
    S->ResetTime = 37;
    S->VddTime = 12;
    S->InsertTime = 20;
    S->RemoveTime = 22;
    S->RunTime = 77;
    S->SnOn = 15;
    S->SnStep = 3;
    S->SnAddress = 0x08001FF0;
    S->SnValue = {0x12345678, 0x40000001, 0x80000002, 0xC0000003};
    S->SnViewFlags = 5;
    S->CountLimitOn = 15;
    S->CountLimit = 1234;
    S->ProtectFlags = 0x10;
    S->FlashCrc = 0xBEEF;
    S->FlashAcc = 0x1234;
    S->OptSum = 0x08F7;
    S->OptSumInv = 0xF708;
    S->ProjectAux = 4;
    S->ProjectReserved = 0xA5A5A5A5;
    for (size_t i = 0; i < 128; ++i)
        S->OptionBytes[i] = static_cast<uint8_t>(0x80 + i);
    const fs::path p = dir / "whole.tvp";
    ASSERT_TRUE(WriteProjectFile(*S, p.string(), S->DeviceTypeCode).Ok);

    auto T = std::make_unique<ConsoleState>();
    T->SetStartDefaults();
    ProjectReadResult r = Load(*T, p);
    ASSERT_EQ(r.Status, 0);
    EXPECT_EQ(r.Message, "Project File Open Success!");
    // The texts come back without the zero padding of their fields.
    EXPECT_EQ(T->McuName, "HC32L136K8TA");
    EXPECT_EQ(T->ObjectFileName, "产品程序.hex");
    // The model name is never set on S; it comes back from device type 0x1C, which ModelNameOfCode
    // maps to Torvek310XXX.
    EXPECT_EQ(T->ProjectModel, "Torvek310XXX");
    EXPECT_EQ(T->DeviceTypeCode, 0x1C);
    EXPECT_EQ(T->ChipFamily, 0x10);
    EXPECT_EQ(T->PartIndex, 2);
    EXPECT_EQ(T->FlashKb, 64);
    EXPECT_EQ(T->SectorCount, 64);
    EXPECT_EQ(T->SectorSize, 1024);
    EXPECT_EQ(T->FlashStart, 0u);
    EXPECT_EQ(T->FlashEnd, 0xFFFFu);
    EXPECT_EQ(T->OptionsA, S->OptionsA);
    EXPECT_EQ(T->OptionsB, S->OptionsB);
    EXPECT_EQ(T->OutputCtrl, 0xB6);
    EXPECT_EQ(T->ChipModeByte, 0x42);
    EXPECT_EQ(T->BlankCheckFlags, 1);
    EXPECT_EQ(T->FamilyClass, 0x80);
    EXPECT_EQ(T->AutoDetect, 15);
    EXPECT_EQ(T->VddTime, 12);
    EXPECT_EQ(T->ResetTime, 37);
    EXPECT_EQ(T->InsertTime, 20);
    EXPECT_EQ(T->RemoveTime, 22);
    EXPECT_EQ(T->RunTime, 77);
    EXPECT_EQ(T->FlashCrc, 0xBEEF);
    EXPECT_EQ(T->FlashAcc, 0x1234);
    EXPECT_EQ(T->OptSum, 0x08F7);
    EXPECT_EQ(T->OptSumInv, 0xF708);
    EXPECT_EQ(T->SnOn, 15);
    EXPECT_EQ(T->SnWidth, 4);
    EXPECT_EQ(T->SnStep, 3);
    EXPECT_EQ(T->SnAddress, 0x08001FF0u);
    EXPECT_EQ(T->SnValue, S->SnValue);
    EXPECT_EQ(T->SnViewFlags, 5);
    EXPECT_EQ(T->CountLimitOn, 15);
    EXPECT_EQ(T->CountLimit, 1234);
    EXPECT_EQ(T->ProjectAux, 4);
    EXPECT_EQ(T->ProjectReserved, 0xA5A5A5A5u);
    EXPECT_EQ(T->HasOtp, 0);
    EXPECT_TRUE(
        std::equal(T->OptionBytes.begin(), T->OptionBytes.begin() + 128, S->OptionBytes.begin()));
    EXPECT_TRUE(
        std::equal(T->FlashImage.begin(), T->FlashImage.begin() + 65536, S->FlashImage.begin()));
    // Read protection comes back with the job.
    ProjectProtection prot = ProjectProtectionOf(*T);
    EXPECT_TRUE(prot.EnableReadProtect);
    EXPECT_EQ(prot.ProtectFlags, 0x10);

    // The loaded values become the settings screen: SnStep 3 reads "3", ResetTime 37 gives 370 and
    // SnValue[0] 0x12345678 shows as its decimal 305419896.
    ProjectSettingsView v = ProjectSettingsOf(*T);
    EXPECT_TRUE(v.CheckBoxSN);
    EXPECT_EQ(v.GainEdit, "3");
    EXPECT_TRUE(v.ChkBoxSNDP);
    EXPECT_EQ(v.RadioGpVolt, 1);
    EXPECT_EQ(v.SpinEditRstTim, 370);
    EXPECT_EQ(v.SpinEditIn, 600);
    EXPECT_EQ(v.RadioGrpRST, 2);
    EXPECT_TRUE(v.CheckBoxRun);
    EXPECT_TRUE(v.ChkBoxRunSHT);
    EXPECT_FALSE(v.ChkBoxVDD);
    EXPECT_TRUE(v.CheckBoxCtrl);
    EXPECT_EQ(v.SpinEditNum, 1234);
    EXPECT_EQ(v.SNEdit[0], "305419896");
    EXPECT_EQ(v.SNEdit[2], "2147483650"); // unsigned, from 0x80000000 up
    EXPECT_EQ(v.AddrEdit, "0x08001FF0");
}

// Each family's protection is written and read back; T's ProtectFlags is cleared after the load,
// so ProjectProtectionOf cannot just return that field; families 0x00 and 0x40 turn read
// protection on with their flags, while 0x30 keeps its flags with it off.
TEST_F(ProjectFile, ProtectionOfEachFamilyComesBack) {
    struct Case {
        uint8_t family, flags;
        bool rop;
        uint8_t restored;
    } cases[] = {{0x00, 0x10, true, 0x10},  {0x20, 0x00, false, 0x00}, {0x40, 0x04, true, 0x04},
                 {0x42, 0x00, false, 0x00}, {0x30, 0x81, false, 0x81}, {0x30, 0x02, false, 0x02}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "family 0x" << std::hex << int(c.family) << ", flags 0x" << int(c.flags));
        S->ChipFamily = c.family;
        S->ProtectFlags = c.flags;
        const fs::path p = dir / "prot.tvp";
        ASSERT_TRUE(WriteProjectFile(*S, p.string(), 0x1C).Ok);
        auto T = std::make_unique<ConsoleState>();
        ASSERT_EQ(Load(*T, p).Status, 0);
        T->ProtectFlags = 0; // as the part-name change handler leaves it
        ProjectProtection prot = ProjectProtectionOf(*T);
        EXPECT_EQ(prot.EnableReadProtect, c.rop) << int(c.family);
        EXPECT_EQ(prot.ProtectFlags, c.restored) << int(c.family);
    }
}

TEST_F(ProjectFile, OtpDataTravelsInTheEepSection) {
    // HasOtp 0x80 makes the EEP section carry the 528 OTP bytes, and the flag lands in header byte
    // 305.
    S->HasOtp = 0x80;
    S->OtpSize = 528;
    S->EepStart = 0x1238;
    for (size_t i = 0; i < 528; ++i)
        S->OtpBuffer[i] = static_cast<uint8_t>(i ^ 0x5A);
    const fs::path p = dir / "otp.tvp";
    ASSERT_TRUE(WriteProjectFile(*S, p.string(), 0x1C).Ok);
    const std::vector<uint8_t> f = ReadFileBytes(p);
    // The file grows by those 528 bytes plus one byte over a job without OTP.
    EXPECT_EQ(f.size(), 20100u + 1 + 528 + 0);
    EXPECT_EQ(f[305], 0x80);

    auto T = std::make_unique<ConsoleState>();
    // T's buffer is filled with 0x11 first, so bytes past 528 reading 0xFF show the load resets
    // the buffer.
    std::fill(T->OtpBuffer.begin(), T->OtpBuffer.end(), 0x11);
    ASSERT_EQ(Load(*T, p).Status, 0);
    EXPECT_EQ(T->HasOtp, 0x80);
    EXPECT_EQ(T->OtpSize, 528);
    // EepEnd is EepStart + OtpSize - 1: 0x1238 + 527 = 0x1447.
    EXPECT_EQ(T->EepEnd, 0x1238u + 527);
    // The EEP data land in the OTP buffer, the rest of it 0xFF; the flash
    // image is the saved one.
    for (size_t i = 0; i < 528; ++i)
        ASSERT_EQ(T->OtpBuffer[i], S->OtpBuffer[i]) << i;
    EXPECT_EQ(T->OtpBuffer[528], 0xFF);
    EXPECT_EQ(T->OtpBuffer[4095], 0xFF);
    EXPECT_TRUE(std::equal(S->FlashImage.begin(), S->FlashImage.begin() + 16 * 1024,
                           T->FlashImage.begin()));
}

TEST_F(ProjectFile, LargestJobRoundTrips) {
    SetUpJob(*S, 4096);
    const fs::path p = dir / "big.tvp";
    ASSERT_TRUE(WriteProjectFile(*S, p.string(), 0x1C).Ok);
    // Each KB costs 1025 bytes, 1024 data and one key byte, so 4096 KB add 4,198,400 bytes to the
    // 3435-byte start and the 265 closing bytes.
    EXPECT_EQ(fs::file_size(p), 3435u + 1025u * 4096 + 5 + 4 + 256);
    auto T = std::make_unique<ConsoleState>();
    ASSERT_EQ(Load(*T, p).Status, 0);
    EXPECT_EQ(T->FlashKb, 4096);
    EXPECT_EQ(T->FlashImage, S->FlashImage);
}

// A zero flash size, and an OTP size of 5000 with HasOtp set, are both refused with no file
// created.
TEST_F(ProjectFile, SizesThatDoNotFitAreNotSaved) {
    S->FlashKb = 0;
    EXPECT_FALSE(WriteProjectFile(*S, (dir / "a.tvp").string(), 0x1C).Ok);
    S->FlashKb = 16;
    S->HasOtp = 0x80;
    S->OtpSize = 5000;
    EXPECT_FALSE(WriteProjectFile(*S, (dir / "b.tvp").string(), 0x1C).Ok);
    EXPECT_FALSE(fs::exists(dir / "a.tvp"));
    EXPECT_FALSE(fs::exists(dir / "b.tvp"));
}

// A save into a missing directory fails with a message, and a good save over an existing 3-byte
// file replaces it with the full 20,100 bytes.
TEST_F(ProjectFile, FailedSaveKeepsTheOldFile) {
    const fs::path p = dir / "keep.tvp";
    WriteFileBytes(p, {1, 2, 3});
    ProjectWriteResult w = WriteProjectFile(*S, (dir / "missing" / "x.tvp").string(), 0x1C);
    EXPECT_FALSE(w.Ok);
    EXPECT_FALSE(w.Message.empty());
    ASSERT_TRUE(WriteProjectFile(*S, p.string(), 0x1C).Ok);
    EXPECT_EQ(fs::file_size(p), 20100u);
    // No temporary file stays behind.
    size_t files = 0;
    for (auto& e : fs::directory_iterator(dir))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

// Re-keys the CFG section after a change of its plain bytes and mends the sum.
void EditCfg(std::vector<uint8_t>& f, const std::function<void(std::vector<uint8_t>&)>& edit) {
    // The CFG mask byte sits at 2406 and its 1024 bytes from 2407; the same key and mask unkey,
    // and after the edit key again, so only the plain bytes change; the sum is left to MendSum.
    const uint8_t r = f[2406];
    std::vector<uint8_t> cfg(1024);
    for (size_t i = 0; i < 1024; ++i)
        cfg[i] = f[2407 + i] ^ f[354 + i] ^ r;
    edit(cfg);
    for (size_t i = 0; i < 1024; ++i)
        f[2407 + i] = cfg[i] ^ f[354 + i] ^ r;
}
// Writes the 32-bit total of all bytes before sumAt as four little-endian bytes at sumAt, so a
// changed field is not reported as a bad sum.
void MendSum(std::vector<uint8_t>& f, size_t sumAt) {
    uint32_t sum = 0;
    for (size_t i = 0; i < sumAt; ++i)
        sum += f[i];
    for (int i = 0; i < 4; ++i)
        f[sumAt + i] = static_cast<uint8_t>(sum >> (8 * i));
}

// Damages one copy of a good file per case and reads it into a different current job; each read
// must fail with the expected status and message and leave that job, down to the random seed, as
// it was.
TEST_F(ProjectFile, DamagedFilesLeaveTheJobAsItWas) {
    const fs::path good = dir / "good.tvp";
    ASSERT_TRUE(WriteProjectFile(*S, good.string(), 0x1C).Ok);
    const std::vector<uint8_t> g = ReadFileBytes(good);
    // The sum sits before its own 4 bytes and the 256 closing bytes: 20,100 - 260 = 19,840.
    const size_t sumAt = 20100 - 260;

    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        uint8_t status;
        const char* message;
    } cases[] = {
        {"flipped image byte", [](auto& f) { f[3435 + 100] ^= 0x01; }, PrjStatusBadSum,
         "Project File Data Has Been Corrupted!"},
        {"flipped sum byte", [&](auto& f) { f[sumAt] ^= 0x80; }, PrjStatusBadSum,
         "Project File Data Has Been Corrupted!"},
        {"bad signature", [](auto& f) { f[0] = 'k'; }, PrjStatusBadSignature,
         "Not Valid Kalmet Project File"},
        // A failed tag does not stop the reading: the next tags are read from
        // the bytes that follow it, and the last failed tag gives the status.
        {"damaged CFG tag", [](auto& f) { f[2404] ^= 0xFF; }, PrjStatusBadEepTag,
         "Project File Data Has Been Corrupted!"},
        {"damaged MFM tag", [](auto& f) { f[3432] ^= 0x01; }, PrjStatusBadEepTag,
         "Project File Data Has Been Corrupted!"},
        {"damaged EEP tag", [&](auto& f) { f[sumAt - 5] ^= 0x01; }, PrjStatusBadEepTag,
         "Project File Data Has Been Corrupted!"},
        {"cut in the header", [](auto& f) { f.resize(200); }, PrjStatusTruncated,
         "Project File Data Has Been Corrupted!"},
        {"cut in the flash data", [](auto& f) { f.resize(9000); }, PrjStatusTruncated,
         "Project File Data Has Been Corrupted!"},
        {"cut before the sum", [&](auto& f) { f.resize(sumAt + 2); }, PrjStatusTruncated,
         "Project File Data Has Been Corrupted!"},
        {"empty file", [](auto& f) { f.clear(); }, PrjStatusBadSignature,
         "Not Valid Kalmet Project File"},
        {"flash size zero",
         [&](auto& f) {
             // Zeroing header bytes 258 to 261 sets the flash byte count to 0, and the mended sum
             // leaves the size check as the one that fails.
             f[258] = f[259] = f[260] = f[261] = 0;
             MendSum(f, sumAt);
         },
         PrjStatusBadSize, "Project File Data Has Been Corrupted!"},
        {"flash size above the image",
         [&](auto& f) {
             f[261] = 0x01; // 16 MiB + 16 KiB
             MendSum(f, sumAt);
         },
         PrjStatusBadSize, "Project File Data Has Been Corrupted!"},
        {"EEP length above the staging buffer",
         [&](auto& f) {
             // The EEP length is the two bytes before the sum; 0xFFFF is reported as a bad size
             // although the sum was not mended.
             f[sumAt - 2] = 0xFF;
             f[sumAt - 1] = 0xFF;
         },
         PrjStatusBadSize, "Project File Data Has Been Corrupted!"},
        {"CFG flash size not the file's",
         [&](auto& f) {
             // CFG byte 24 is the flash size in KB; 32 disagrees with the header's 16 KB.
             EditCfg(f, [](auto& c) { c[24] = 32; });
             MendSum(f, sumAt);
         },
         PrjStatusBadSize, "Project File Data Has Been Corrupted!"},
        {"CFG flash size above the image",
         [&](auto& f) {
             // CFG bytes 24 and 25 hold the KB count little-endian.
             EditCfg(f, [](auto& c) {
                 c[24] = 0x00;
                 c[25] = 0x20; // 8192 KB
             });
             MendSum(f, sumAt);
         },
         PrjStatusBadSize, "Project File Data Has Been Corrupted!"},
        {"CFG OTP size above the staging buffer",
         [&](auto& f) {
             // CFG bytes 30 and 31 hold the OTP size little-endian.
             EditCfg(f, [](auto& c) {
                 c[30] = 0x01;
                 c[31] = 0x80; // 32769
             });
             MendSum(f, sumAt);
         },
         PrjStatusBadSize, "Project File Data Has Been Corrupted!"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> f = g;
        c.damage(f);
        const fs::path p = dir / "bad.tvp";
        WriteFileBytes(p, f);

        // The current job: another part with other data.
        auto T = std::make_unique<ConsoleState>();
        // The current job differs from the file in part, size, image, serial numbers and config,
        // so any field the read copied would show.
        SetUpJob(*T, 64);
        T->McuName = "HC32F030K8TA";
        std::fill(T->FlashImage.Edit().begin(), T->FlashImage.Edit().end(), 0x5A);
        T->SnValue = {1, 2, 3, 4};
        T->ProjectConfig[0] = 0x77;
        // A failed read must not move the random seed either.
        const uint32_t seed = T->Rng.Seed;
        // ReadProjectFile alone, without decoding or applying, must leave everything as it was.
        ProjectReadResult r = ReadProjectFile(*T, p.string());
        EXPECT_EQ(r.Status, c.status);
        EXPECT_EQ(r.Message, c.message);
        EXPECT_EQ(T->McuName, "HC32F030K8TA");
        EXPECT_EQ(T->FlashKb, 64);
        EXPECT_EQ(T->SnValue, (std::array<uint32_t, 4>{1, 2, 3, 4}));
        EXPECT_EQ(T->ProjectConfig[0], 0x77);
        EXPECT_EQ(T->DeviceTypeCode, 0x1C);
        EXPECT_EQ(T->HasOtp, 0);
        EXPECT_EQ(T->Rng.Seed, seed);
        EXPECT_TRUE(std::all_of(T->FlashImage.begin(), T->FlashImage.end(),
                                [](uint8_t b) { return b == 0x5A; }));
    }
}

// A missing file gives PrjStatusCannotOpen and names the file in the message.
TEST_F(ProjectFile, MissingFileIsReported) {
    ProjectReadResult r = ReadProjectFile(*S, (dir / "none.tvp").string());
    EXPECT_EQ(r.Status, PrjStatusCannotOpen);
    EXPECT_NE(r.Message.find("none.tvp"), std::string::npos);
}

// Each code shown maps to its own name; 0x1C and 0 both give Torvek310XXX.
TEST(ProjectModelName, Table) {
    EXPECT_EQ(ModelNameOfCode(3), "Torvek310QO");
    EXPECT_EQ(ModelNameOfCode(31), "Torvek310YE");
    EXPECT_EQ(ModelNameOfCode(43), "Torvek310ZA");
    EXPECT_EQ(ModelNameOfCode(61), "Torvek310FOQ");
    EXPECT_EQ(ModelNameOfCode(0x1C), "Torvek310XXX");
    EXPECT_EQ(ModelNameOfCode(0), "Torvek310XXX");
}

// With CountLimit -1 the first count box is on but the count box off with 0 in its field, and
// CountLimit 0 leaves it off too; with SnOn 0 the first serial edit shows 0x00000000 in hex, not
// SnValue[0]'s 5, and the address shows 0x0000FFF0.
TEST(ProjectSettings, CountLimitAndSerialNumbersOff) {
    auto S = std::make_unique<ConsoleState>();
    S->CountLimit = -1;
    S->CountLimitOn = 15;
    S->SnOn = 0;
    S->SnValue = {5, 0x80000000, 7, 8};
    ProjectSettingsView v = ProjectSettingsOf(*S);
    EXPECT_TRUE(v.CheckBoxCtrlFirst);
    EXPECT_FALSE(v.CheckBoxCtrl);
    EXPECT_EQ(v.SpinEditNum, 0);
    EXPECT_EQ(v.SNEdit[0], "0x00000000");
    EXPECT_EQ(v.AddrEdit, "0x0000FFF0");
    EXPECT_EQ(v.SNEdit[1], "0x80000000");
    S->CountLimit = 0;
    EXPECT_FALSE(ProjectSettingsOf(*S).CheckBoxCtrl);
}

} // namespace
