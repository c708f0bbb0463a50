// Object, option-byte and OTP data files: the format by name, what a load
// puts into the image and reports, what a failed load leaves alone, saving
// and loading again, and the texts of the hex views.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <vector>

#include "objfile/TorvekRHB.h"
#include "project/ImageFiles.h"
#include "scratch_dir.h"
#include "target/ConsoleState.h"
#include "test_files.h"
#include "text/text.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;
using testsupport::WriteFileText;

namespace {

// Records the last text sent to each of the four status panels so a test can read back what a load
// showed; the tests below read panels 0, 1 and 2.
struct PanelView : ConsoleView {
    std::string Panel[4];
    void StatusPanelText(int panel, const std::string& t) override { Panel[panel] = t; }
};

// Adds the bytes from index from through to, both ends included, and returns the 16-bit two's
// complement of the total; for the bytes {1, 2} the total is 3 and the result 0xFFFD, and Acc(img,
// 0, 0xFFFF) covers all 65,536 bytes of a 64 KB part.
uint16_t Acc(const std::vector<uint8_t>& d, size_t from, size_t to) {
    uint32_t s = 0;
    for (size_t i = from; i <= to; ++i)
        s += d[i];
    return static_cast<uint16_t>(-static_cast<uint16_t>(s));
}

// One Intel HEX record with its checksum.
std::string HexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& bytes) {
    // The record checksum covers the byte count, both address bytes, the type and every data byte,
    // kept to 8 bits; the end record has count 0, address 0 and type 1, so its sum is 1 and its
    // checksum 0xFF.
    uint8_t sum = static_cast<uint8_t>(bytes.size() + (address >> 8) + address + type);
    std::string line =
        text::Format(":%0.2x%0.4x%0.2x", static_cast<unsigned>(bytes.size()), address, type);
    for (uint8_t b : bytes) {
        line += text::Format("%0.2x", b);
        sum = static_cast<uint8_t>(sum + b);
    }
    // The last two digits are the negated sum, so all bytes of the record add up to zero modulo
    // 256.
    return line + text::Format("%0.2x", static_cast<uint8_t>(-sum)) + "\n";
}
// Carries the checksum HexRecord works out for type 1 with no data: sum 1, checksum 0xFF.
const std::string HexEnd = ":00000001FF\n";

// True when any line of the info log contains the text anywhere, so a check can ignore what comes
// before or after it on the line.
bool HasLine(const ConsoleState& S, const std::string& needle) {
    for (const auto& l : S.InfoLog)
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

// Each test gets a fresh state on the heap, a view that catches panel texts and its own scratch
// directory; S is declared first and so destroyed after view, which is why TearDown clears its
// view pointer.
struct ImageFiles : ::testing::Test {
    std::unique_ptr<ConsoleState> S = std::make_unique<ConsoleState>();
    PanelView view;
    testsupport::ScratchDir scratch{"img_test"};
    const fs::path dir = scratch.path();
    std::vector<uint8_t> data; // 0x2000 bytes of a program

    void SetUp() override {
        // Connects the state to the panel catcher before any load, so the panel texts a load sends
        // land in view.Panel.
        S->View = &view;
        // Every test starts on a 64 KB part, flash 0 to 0xFFFF, unless it selects another size.
        SelectPart(64);
        data.resize(0x2000);
        // Fills data with i * 13 + 1 kept to a byte, so neighbouring bytes differ and a shifted
        // copy shows: data[0] is 0x01 and data[20] is 261 mod 256 = 0x05.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    void TearDown() override { S->View = nullptr; }
    void SelectPart(uint16_t kb) {
        S->McuName = "HC32L136K8TA";
        S->ChipSelected = 1;
        S->FlashKb = kb;
        S->FlashStart = 0;
        // The last flash address is one below the size in bytes: 16 KB gives 0x3FFF, 64 KB 0xFFFF,
        // 256 KB 0x3FFFF.
        S->FlashEnd = kb * 1024u - 1;
    }
    // The program saved with the object-file savers in the three formats.
    fs::path Save(const std::string& name, int filter, uint32_t at = 0) {
        // The buffer holds at + 0x2000 bytes with 0xFF below the program, and each saver gets the
        // range at to at + 0x1FFF; filter 1 writes binary, 2 Intel HEX and 3 S-records, while any
        // other filter writes nothing yet still returns the path.
        std::vector<uint8_t> img(at + data.size(), 0xFF);
        std::copy(data.begin(), data.end(), img.begin() + at);
        const fs::path p = dir / name;
        if (filter == 1) objfile::DoSaveToBinaryFile(p.string(), img, at, at + 0x1FFF);
        if (filter == 2) objfile::SavInOffstBinaryToHexFileRT(p.string(), img, 0, at, at + 0x1FFF);
        if (filter == 3) objfile::SaveInOffstBinaryToMotFileRT(p.string(), img, 0, at, at + 0x1FFF);
        return p;
    }
    // Opens a file as the load command does: the callback opens the binary-offset dialog and
    // confirms it with the given text, and an EConvertError from a number it cannot read is
    // swallowed so the load still goes on.
    FileOutcome Open(const fs::path& p, bool fresh = true, const std::string& offset = "0") {
        return LoadObjectFile(*S, p.string(), fresh, [&] {
            BinOffsetDialogOpen(*S);
            try {
                BinOffsetDialogOk(*S, offset);
            } catch (const text::EConvertError&) {
            }
        });
    }
};

TEST(ObjectFormats, ChosenByName) {
    struct Case {
        const char* name;
        ObjectFormat object, option, otp;
    } cases[] = {
        {"prog.hex", ObjectFormat::IntelHex, ObjectFormat::IntelHex, ObjectFormat::IntelHex},
        {"/a.b/PROG.HEX", ObjectFormat::IntelHex, ObjectFormat::IntelHex, ObjectFormat::IntelHex},
        {"prog.s19", ObjectFormat::SRecord, ObjectFormat::SRecord, ObjectFormat::SRecord},
        {"prog.S10", ObjectFormat::SRecord, ObjectFormat::SRecord, ObjectFormat::Binary},
        {"prog.S195", ObjectFormat::SRecord, ObjectFormat::SRecord, ObjectFormat::Binary},
        {"prog.S1", ObjectFormat::None, ObjectFormat::None, ObjectFormat::Binary},
        {"prog.S1x", ObjectFormat::None, ObjectFormat::None, ObjectFormat::Binary},
        {"prog.bin", ObjectFormat::Binary, ObjectFormat::Binary, ObjectFormat::Binary},
        {"prog.hexa", ObjectFormat::None, ObjectFormat::IntelHex, ObjectFormat::Binary},
        {"data.txt", ObjectFormat::None, ObjectFormat::None, ObjectFormat::Binary},
        {"otp.s28", ObjectFormat::None, ObjectFormat::None, ObjectFormat::Binary},
        {"/dir.hex/noext", ObjectFormat::None, ObjectFormat::None, ObjectFormat::Binary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ObjectFormatOfName(c.name), c.object);
        EXPECT_EQ(OptionFileFormatOfName(c.name), c.option);
        EXPECT_EQ(OtpFileFormatOfName(c.name), c.otp);
    }
}

TEST_F(ImageFiles, LoadsByExtension) {
    struct Case {
        const char* name;
        int filter;
        bool loads;
    } cases[] = {{"a.hex", 2, true},  {"b.HEX", 2, true}, {"c.s19", 3, true},  {"d.S10", 3, true},
                 {"e.S1x", 3, false}, {"f.bin", 1, true}, {"g.txt", 2, false}, {"h.S1", 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what a load sets and zeros the image, so a refused load that wrote anything would
        // show as a nonzero byte 0, a log line or a panel text.
        S->InfoLog.clear();
        S->ImageLoaded = 0;
        S->ImageFromObjectFile = 0;
        std::fill(S->FlashImage.Edit().begin(), S->FlashImage.Edit().end(), 0x00);
        view.Panel[0] = view.Panel[2] = "";
        const fs::path p = Save(c.name, c.filter);
        FileOutcome o = Open(p);
        EXPECT_EQ(o.Ok, c.loads) << o.Message;
        if (!c.loads) {
            EXPECT_NE(o.Message.find("matches no object-file format"), std::string::npos);
            EXPECT_EQ(S->ImageLoaded, 0);
            EXPECT_TRUE(S->InfoLog.empty());
            EXPECT_EQ(S->FlashImage[0], 0x00);
            EXPECT_EQ(view.Panel[0], "");
            continue;
        }
        // A clean load reports no message, and the file range is 0 to 0x1FFF, the 8 KB program.
        EXPECT_TRUE(o.Message.empty());
        EXPECT_EQ(S->ImageLoaded, 1);
        EXPECT_EQ(S->ImageFromObjectFile, 1);
        EXPECT_EQ(S->FileStart, 0u);
        EXPECT_EQ(S->FileEnd, 0x1FFFu);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), S->FlashImage.begin()));
        // The rest of the whole image reads 0xFF, far above the part too.
        EXPECT_TRUE(std::all_of(S->FlashImage.begin() + 0x2000, S->FlashImage.end(),
                                [](uint8_t b) { return b == 0xFF; }));
        // ObjectFileName keeps just the name as given, while panel 2 shows the full path.
        EXPECT_EQ(S->ObjectFileName, c.name);
        EXPECT_EQ(view.Panel[2], p.string());
        EXPECT_TRUE(HasLine(*S, "File \"" + p.string() + "\" has been loaded!"));
        // The log lines read target flash start address, target flash end address, target file
        // start address and target file end address; the flash end comes from the 64 KB part, the
        // file end from the program's 0x2000 bytes.
        EXPECT_TRUE(HasLine(*S, "目标Flash首地址 = 0x0000."));
        EXPECT_TRUE(HasLine(*S, "目标Flash尾地址 = 0xFFFF."));
        EXPECT_TRUE(HasLine(*S, "目标文件首地址 = 0x0000."));
        EXPECT_TRUE(HasLine(*S, "目标文件尾地址 = 0x1FFF."));
        // Copies the 64 KB of the part, the program plus its 0xFF fill, to check the sums against
        // Acc.
        std::vector<uint8_t> img(S->FlashImage.begin(), S->FlashImage.begin() + 0x10000);
        // Panel 0 shows the file checksum over the file's own range 0 to 0x1FFF, panel 1 the chip
        // checksum over the whole part from 0 to 0xFFFF with the 0xFF fill included.
        EXPECT_EQ(view.Panel[0], text::Format("文件校验和：0x%0.4x", Acc(img, 0, 0x1FFF)));
        EXPECT_EQ(view.Panel[1], text::Format("芯片校验和：0x%0.4x", Acc(img, 0, 0xFFFF)));
        EXPECT_EQ(S->FlashAcc, Acc(img, 0, 0xFFFF));
        // FlashCrc keeps the low 16 bits of GetKalmetCheckSum over the same 64 KB.
        EXPECT_EQ(S->FlashCrc, static_cast<uint16_t>(objfile::GetKalmetCheckSum(img, 0, 0xFFFF)));
        EXPECT_TRUE(HasLine(*S, text::Format("主 Flash ACC CheckSum = 0x%0.4x", S->FlashAcc)));
    }
}

// A fresh open resets the whole OTP buffer to 0xFF; the 0x12 fill shows any byte it missed, while
// an added file keeps the buffer as it was.
TEST_F(ImageFiles, OpeningSetsTheOtpBufferToFF) {
    std::fill(S->OtpBuffer.begin(), S->OtpBuffer.end(), 0x12);
    ASSERT_TRUE(Open(Save("p.hex", 2)).Ok);
    EXPECT_TRUE(
        std::all_of(S->OtpBuffer.begin(), S->OtpBuffer.end(), [](uint8_t b) { return b == 0xFF; }));
}

// Byte i of prog holds i kept to a byte, so the copy shows where each byte went.
TEST_F(ImageFiles, BinaryLandsExactlyAtTheOffset) {
    std::vector<uint8_t> prog(1000);
    for (size_t i = 0; i < prog.size(); ++i)
        prog[i] = static_cast<uint8_t>(i);
    const fs::path p = dir / "prog.bin";
    WriteFileBytes(p, prog);
    struct Case {
        const char* typed;
        uint32_t at;
    } cases[] = {{"0x00008000", 0x8000}, {"0x00008004", 0x8004}, {"$10", 0x10}, {"0", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(Open(p, true, c.typed).Ok);
        EXPECT_EQ(S->FileStart, c.at);
        // The last byte sits 999 past the offset: at 0x8004 the file ends at 0x83EB.
        EXPECT_EQ(S->FileEnd, c.at + 999);
        EXPECT_TRUE(std::equal(prog.begin(), prog.end(), S->FlashImage.begin() + c.at));
        // The bytes just before and just after the copy stay 0xFF, so the file lands exactly and
        // nothing spills.
        if (c.at > 0) {
            EXPECT_EQ(S->FlashImage[c.at - 1], 0xFF);
        }
        EXPECT_EQ(S->FlashImage[c.at + 1000], 0xFF);
    }
    // A bad number leaves the offset at the flash start.
    ASSERT_TRUE(Open(p, true, "0xZZ").Ok);
    EXPECT_EQ(S->FileStart, 0u);
}

// A good file is loaded first so each refused load can be compared with a known image, log length
// and file name.
TEST_F(ImageFiles, BinaryOffsetOutsideTheFlashIsRefused) {
    const fs::path p = dir / "prog.bin";
    WriteFileBytes(p, std::vector<uint8_t>(1000, 0x42));
    ASSERT_TRUE(Open(Save("old.hex", 2)).Ok);
    const std::vector<uint8_t> before = S->FlashImage;
    const size_t lines = S->InfoLog.size();
    // On the 64 KB part, -16 lies below the flash, 0x10000 is one past its end, 0x7FFFFFFF far
    // past it, and 0xFC19 + 999 = 0x10000 puts the last of the 1000 bytes one past 0xFFFF.
    for (const char* typed : {"-16", "0x00010000", "0x7FFFFFFF", "0x0000FC19"}) {
        SCOPED_TRACE(typed);
        FileOutcome o = Open(p, true, typed);
        EXPECT_FALSE(o.Ok);
        EXPECT_FALSE(o.Message.empty());
        EXPECT_EQ(S->FlashImage, before);
        EXPECT_EQ(S->InfoLog.size(), lines);
        EXPECT_EQ(S->ObjectFileName, "old.hex");
    }
    // The last byte of the flash is the last that fits.
    EXPECT_TRUE(Open(p, true, "0x0000FC18").Ok);
    // 0xFC18 + 999 = 0xFFFF, so this file ends on the last flash byte.
    EXPECT_EQ(S->FileEnd, 0xFFFFu);
}

// Opening with fresh false lays the file over the loaded image: only 0x1000 to 0x1003 change, the
// file range covers just the new file, the object-file name stays base.hex and the OTP buffer
// keeps its 0x33.
TEST_F(ImageFiles, LoadMoreLaysTheFileOverTheImage) {
    ASSERT_TRUE(Open(Save("base.hex", 2)).Ok);
    std::fill(S->OtpBuffer.begin(), S->OtpBuffer.end(), 0x33);
    const fs::path more = dir / "more.hex";
    WriteFileText(more, HexRecord(0, 0x1000, {0x11, 0x22, 0x33, 0x44}) + HexEnd);
    ASSERT_TRUE(Open(more, false).Ok);
    EXPECT_EQ(S->FileStart, 0x1000u);
    EXPECT_EQ(S->FileEnd, 0x1003u);
    EXPECT_EQ(S->FlashImage[0x1000], 0x11);
    EXPECT_EQ(S->FlashImage[0x1003], 0x44);
    // The bytes on either side of the four show the rest of base.hex is kept.
    EXPECT_EQ(S->FlashImage[0x0FFF], data[0x0FFF]);
    EXPECT_EQ(S->FlashImage[0x1004], data[0x1004]);
    EXPECT_EQ(S->ObjectFileName, "base.hex");
    EXPECT_EQ(S->OtpBuffer[0], 0x33);
}

TEST_F(ImageFiles, DataOutsideTheFlashIsSkippedAndReported) {
    SelectPart(16);
    const fs::path p = dir / "wide.hex";
    // Four bytes at 0x3FFE: two inside the 16 KB flash, two beyond it.
    WriteFileText(p, HexRecord(0, 0x3FFE, {0xAA, 0xBB, 0xCC, 0xDD}) + HexEnd);
    FileOutcome o = Open(p);
    ASSERT_TRUE(o.Ok);
    // The message counts the skipped bytes and names 0x00004000, the first address past the 16 KB
    // flash, and the same text goes to the log.
    EXPECT_NE(o.Message.find("2 byte(s)"), std::string::npos) << o.Message;
    EXPECT_NE(o.Message.find("0x00004000"), std::string::npos) << o.Message;
    EXPECT_TRUE(HasLine(*S, o.Message));
    EXPECT_EQ(S->FlashImage[0x3FFF], 0xBB);
    // The byte past the flash stays 0xFF and the file range is cut at 0x3FFF.
    EXPECT_EQ(S->FlashImage[0x4000], 0xFF);
    EXPECT_EQ(S->FileEnd, 0x3FFFu);

    // A file with nothing inside the flash loads nothing.
    const std::vector<uint8_t> before = S->FlashImage;
    // Both bytes lie past 0x3FFF, so nothing fits and the load fails with the image as it was.
    WriteFileText(p, HexRecord(0, 0x4000, {0xAA, 0xBB}) + HexEnd);
    o = Open(p);
    EXPECT_FALSE(o.Ok);
    EXPECT_EQ(S->FlashImage, before);
}

// After a good load, a hex file with a bad record and two missing files are each tried as a fresh
// open and as an added file; every try must fail, name the path in its message and leave image,
// log, sum and name untouched.
TEST_F(ImageFiles, FailedLoadChangesNothing) {
    ASSERT_TRUE(Open(Save("good.hex", 2)).Ok);
    const std::vector<uint8_t> before = S->FlashImage;
    const size_t lines = S->InfoLog.size();
    const uint16_t acc = S->FlashAcc;
    const fs::path bad = dir / "bad.hex";
    std::string rec = HexRecord(0, 0, {0x11, 0x22, 0x33, 0x44});
    // The record sum is 0x04 + 0x11 + 0x22 + 0x33 + 0x44 = 0xAE and its checksum 0x52; the text
    // ends in the checksum and a newline, so this turns the digit 2 into 3 and the checksum reads
    // 0x53.
    rec[rec.size() - 2] ^= 1; // wrong record checksum
    WriteFileText(bad, rec + HexEnd);
    for (const fs::path& p : {bad, dir / "missing.hex", dir / "missing.bin"}) {
        for (bool fresh : {true, false}) {
            SCOPED_TRACE(p.string());
            // Cleared first, so a failed load that set it would be seen.
            S->ImageLoaded = 0;
            FileOutcome o = Open(p, fresh);
            EXPECT_FALSE(o.Ok);
            EXPECT_NE(o.Message.find(p.string()), std::string::npos);
            EXPECT_EQ(S->ImageLoaded, 0);
            EXPECT_EQ(S->FlashImage, before);
            EXPECT_EQ(S->InfoLog.size(), lines);
            EXPECT_EQ(S->FlashAcc, acc);
            EXPECT_EQ(S->ObjectFileName, "good.hex");
        }
    }
}

// A 256 KB image is saved with each filter and loaded into a fresh state, and must come back byte
// for byte over 0 to 0x3FFFF.
TEST_F(ImageFiles, SavedImageLoadsBackInEveryFormat) {
    SelectPart(256);
    {
        const auto image = S->FlashImage.Edit();
        // The XOR mask i >> 9 changes every 512 bytes, so a block moved by 512 bytes would not
        // match; at i = 0x200 the byte is 0x201 kept to 0x01.
        for (size_t i = 0; i < 0x40000; ++i)
            image[i] = static_cast<uint8_t>(i ^ (i >> 9));
    }
    const std::vector<uint8_t> image(S->FlashImage.begin(), S->FlashImage.begin() + 0x40000);
    struct Case {
        const char* name;
        int filter;
        char first;
    } cases[] = {{"image.bin", 1, 0},
                 {"image.hex", 2, ':'},
                 {"image.s19", 3, 'S'},
                 // The filter decides the format, not the name.
                 {"image2.bin", 2, ':'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir / c.name;
        FileOutcome w = SaveImageFile(*S, p.string(), c.filter);
        ASSERT_TRUE(w.Ok) << w.Message;
        const std::vector<uint8_t> f = ReadFileBytes(p);
        // A binary file holds the whole 256 KB flash; the text formats are checked only by their
        // first character.
        if (c.filter == 1)
            EXPECT_EQ(f.size(), 0x40000u);
        else
            EXPECT_EQ(f[0], c.first);
        auto T = std::make_unique<ConsoleState>();
        T->ChipSelected = 1;
        T->FlashKb = 256;
        T->FlashEnd = 0x3FFFF;
        // Read back by the format that was written.
        const fs::path q = dir / (std::string("back") + (c.filter == 1   ? ".bin"
                                                         : c.filter == 2 ? ".hex"
                                                                         : ".s19"));
        fs::copy_file(p, q, fs::copy_options::overwrite_existing);
        // The callback sets the binary offset to 0 directly, without the dialog.
        ASSERT_TRUE(LoadObjectFile(*T, q.string(), true, [&] { T->BinOffset = 0; }).Ok);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), T->FlashImage.begin()));
        EXPECT_EQ(T->FileEnd, 0x3FFFFu);
    }
    // Filter 4 is no format: the save fails and creates no file, and a missing directory fails
    // too.
    EXPECT_FALSE(SaveImageFile(*S, (dir / "x").string(), 4).Ok);
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(SaveImageFile(*S, (dir / "no" / "x.bin").string(), 1).Ok);
}

// Option bytes are set to 0 to 127 first, so the load is seen to start from 0xFF and not from what
// was there.
TEST_F(ImageFiles, OptionByteFiles) {
    for (size_t i = 0; i < 128; ++i)
        S->OptionBytes[i] = static_cast<uint8_t>(i);
    const fs::path hex = dir / "opt.hex";
    std::vector<uint8_t> opt(16);
    for (size_t i = 0; i < 16; ++i)
        opt[i] = static_cast<uint8_t>(0xA0 + i);
    // The type-4 record sets the upper address bits to 0x1FFF, so the 16 data bytes sit at linear
    // address 0x1FFFF800 and land in option bytes 0 to 15.
    WriteFileText(hex, HexRecord(4, 0, {0x1F, 0xFF}) + HexRecord(0, 0xF800, opt) + HexEnd);
    FileOutcome o = LoadOptionByteFile(*S, hex.string());
    ASSERT_TRUE(o.Ok) << o.Message;
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(S->OptionBytes[i], 0xA0 + i);
    // Bytes the file did not name come out 0xFF.
    for (size_t i = 16; i < 128; ++i)
        ASSERT_EQ(S->OptionBytes[i], 0xFF) << i;

    // A failed load leaves the option bytes as they were.
    const auto before = S->OptionBytes;
    const fs::path txt = dir / "opt.txt";
    // A .txt name matches no option-byte format, so the load fails whatever the content.
    WriteFileText(txt, "x");
    EXPECT_FALSE(LoadOptionByteFile(*S, txt.string()).Ok);
    EXPECT_FALSE(LoadOptionByteFile(*S, (dir / "none.hex").string()).Ok);
    EXPECT_EQ(S->OptionBytes, before);

    // Always 128 raw bytes, and the option checksum brought up to date.
    const fs::path saved = dir / "saved.hex";
    S->OptSum = 0;
    // The save ignores the .hex name and writes raw bytes, and fills OptSum, cleared just before.
    ASSERT_TRUE(SaveOptionByteFile(*S, saved.string()).Ok);
    const std::vector<uint8_t> f = ReadFileBytes(saved);
    ASSERT_EQ(f.size(), 128u);
    EXPECT_TRUE(std::equal(f.begin(), f.end(), S->OptionBytes.begin()));
    EXPECT_NE(S->OptSum, 0);
    // And read back as a binary option-byte file.
    const fs::path bin = dir / "saved.bin";
    // Copied under a .bin name, the same bytes load back as a binary option file into the zeroed
    // buffer.
    fs::copy_file(saved, bin);
    std::fill(S->OptionBytes.begin(), S->OptionBytes.end(), 0);
    ASSERT_TRUE(LoadOptionByteFile(*S, bin.string()).Ok);
    EXPECT_TRUE(std::equal(f.begin(), f.end(), S->OptionBytes.begin()));
}

// With OtpSize 528 and the buffer at 0x77, a 300-byte binary load must fill bytes 0 to 299 and
// leave the rest 0xFF.
TEST_F(ImageFiles, OtpDataFiles) {
    S->OtpSize = 528;
    std::fill(S->OtpBuffer.begin(), S->OtpBuffer.end(), 0x77);
    std::vector<uint8_t> otp(300);
    for (size_t i = 0; i < otp.size(); ++i)
        otp[i] = static_cast<uint8_t>(i);
    const fs::path raw = dir / "otp.s28"; // any other extension is binary
    WriteFileBytes(raw, otp);
    FileOutcome o = LoadOtpDataFile(*S, raw.string());
    ASSERT_TRUE(o.Ok) << o.Message;
    EXPECT_TRUE(std::equal(otp.begin(), otp.end(), S->OtpBuffer.begin()));
    // The whole buffer starts as 0xFF.
    EXPECT_TRUE(std::all_of(S->OtpBuffer.begin() + 300, S->OtpBuffer.end(),
                            [](uint8_t b) { return b == 0xFF; }));
    // A load ends with three log lines: the load itself, then the CRC, then the checksum.
    ASSERT_GE(S->InfoLog.size(), 3u);
    const std::string load(S->InfoLog[S->InfoLog.size() - 3]);
    // rfind from position 0 can only match at the start, so this checks that the line begins with
    // the text.
    EXPECT_EQ(load.rfind("> Load OTP Data file of \"" + raw.string() + "\" at ", 0), 0u) << load;
    std::vector<uint8_t> buf(S->OtpBuffer.begin(), S->OtpBuffer.end());
    // OtpAcc covers exactly OtpSize bytes, 0 to 527.
    EXPECT_EQ(S->OtpAcc, Acc(buf, 0, 527));
    EXPECT_NE(S->InfoLog[S->InfoLog.size() - 2].find(
                  text::Format("OTP Data CRC  Sum = 0x%0.4x", S->OtpCrc)),
              std::string::npos);
    EXPECT_NE(S->InfoLog.back().find(text::Format("OTP Data CheckSum = 0x%0.4x", S->OtpAcc)),
              std::string::npos);

    const fs::path hex = dir / "otp.hex";
    // Two bytes at 0x10; byte 0 held 0x00 from the binary load and now reads 0xFF, so each load
    // starts over from 0xFF.
    WriteFileText(hex, HexRecord(0, 0x10, {0x55, 0xAA}) + HexEnd);
    ASSERT_TRUE(LoadOtpDataFile(*S, hex.string()).Ok);
    EXPECT_EQ(S->OtpBuffer[0x10], 0x55);
    EXPECT_EQ(S->OtpBuffer[0], 0xFF);

    // A failed load changes nothing and logs nothing.
    const auto before = S->OtpBuffer;
    const size_t lines = S->InfoLog.size();
    EXPECT_FALSE(LoadOtpDataFile(*S, (dir / "none.bin").string()).Ok);
    EXPECT_EQ(S->OtpBuffer, before);
    EXPECT_EQ(S->InfoLog.size(), lines);

    const fs::path saved = dir / "saved.bin";
    // The save writes OtpSize bytes, here 528.
    ASSERT_TRUE(SaveOtpDataFile(*S, saved.string()).Ok);
    EXPECT_EQ(ReadFileBytes(saved).size(), 528u);
    // With OtpSize 0 the save fails without making a file, and both sums come out 0.
    S->OtpSize = 0;
    EXPECT_FALSE(SaveOtpDataFile(*S, (dir / "empty.bin").string()).Ok);
    EXPECT_FALSE(fs::exists(dir / "empty.bin"));
    ComputeOtpSums(*S);
    EXPECT_EQ(S->OtpCrc, 0);
    EXPECT_EQ(S->OtpAcc, 0);
    // An OtpSize of 5000 is refused as well.
    S->OtpSize = 5000;
    EXPECT_FALSE(SaveOtpDataFile(*S, (dir / "big.bin").string()).Ok);
}

// Header labels take a 1-based column and show the column minus one as one hex digit right-aligned
// in three places; addresses are eight hex digits after 0x, bytes two uppercase digits.
TEST(HexView, Texts) {
    EXPECT_EQ(HexHeaderText(1), "  0");
    EXPECT_EQ(HexHeaderText(16), "  F");
    EXPECT_EQ(HexAddressText(255), "0x000000FF");
    EXPECT_EQ(HexAddressText(0x3FFFF0), "0x003FFFF0");
    EXPECT_EQ(HexByteText(0xAB), "AB");
    EXPECT_EQ(HexByteText(0x05), "05");
    const uint8_t line[] = {0x1F, 0x20, 'A', 0x7F, 0x80, 0xFF};
    // Bytes from 0x20 to 0x7F show as themselves, 0x7F included, and all others as dots.
    EXPECT_EQ(HexLineText(line, 6), std::string(". A\x7F..", 6));
}

// The view shows 16-byte rows: the start is rounded down to a multiple of 16 and the rows run to
// the row holding the end, so 0x8004 to 0x8014 gives base 0x8000 and 2 rows.
TEST(HexView, Ranges) {
    auto S = std::make_unique<ConsoleState>();
    // 0 to 0x3FFF is 16,384 bytes, 1024 rows, the last at 0x3FF0.
    HexViewRange v = FlashViewRange(*S, 0, 0x3FFF);
    EXPECT_EQ(v.Rows, 1024u);
    EXPECT_EQ(v.BaseAddress + 16 * (v.Rows - 1), 0x3FF0u);
    v = FlashViewRange(*S, 0x8004, 0x8014);
    EXPECT_EQ(v.BaseAddress, 0x8000u);
    EXPECT_EQ(v.Rows, 2u);
    EXPECT_EQ(v.Data(), S->FlashImage.data() + 0x8000);
    // The whole image: 262,144 rows, never beyond it.
    EXPECT_EQ(FlashViewRange(*S, 0, 0x3FFFFF).Rows, 262144u);
    EXPECT_EQ(FlashViewRange(*S, 0x3FFFF0, 0x4FFFFF).Rows, 1u);
    EXPECT_EQ(FlashViewRange(*S, 0x400000, 0x4FFFFF).Rows, 0u);

    // The OTP view has one row per whole 16 bytes of OtpSize, at most 256: 528 gives 33, 8 gives 0
    // and 20000 gives 256; its base is EepStart with false and OtpAddress with true.
    S->EepStart = 0x100;
    S->OtpAddress = 0;
    for (auto [size, rows] : {std::pair{528, 33u}, {8, 0u}, {0, 0u}, {20000, 256u}}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        S->OtpSize = static_cast<uint16_t>(size);
        EXPECT_EQ(OtpViewRange(*S, false).Rows, rows);
        EXPECT_EQ(OtpViewRange(*S, false).BaseAddress, 0x100u);
        EXPECT_EQ(OtpViewRange(*S, true).BaseAddress, 0u);
    }
}

} // namespace

namespace {

// On family 0x30, a binary of 0x420 zero bytes with 12 bytes at 0x410 and 4 zero bytes up to 0x41F
// gives ProtectFlags 0x81, and all 16 bytes from 0x410 read 0xFF after the load.
TEST_F(ImageFiles, Hc32f460ImageGivesItsProtection) {
    S->McuName = "HC32F460KETA";
    S->ChipFamily = 0x30;
    std::vector<uint8_t> img(0x420, 0x00);
    const uint8_t words[12] = {0x23, 0x15, 0x40, 0xED, 0, 0, 0, 0, 0x72, 0x85, 0x92, 0x76};
    std::copy(std::begin(words), std::end(words), img.begin() + 0x410);
    const fs::path p = dir / "f460.bin";
    WriteFileBytes(p, img);
    ASSERT_TRUE(Open(p).Ok);
    EXPECT_EQ(S->ProtectFlags, 0x81);
    for (size_t i = 0x410; i < 0x420; ++i)
        ASSERT_EQ(S->FlashImage[i], 0xFF) << i;
    // The sums are taken over the erased words.
    std::vector<uint8_t> flash(S->FlashImage.begin(), S->FlashImage.begin() + 0x10000);
    // The flash sum is taken after those bytes were set to 0xFF, not over what the file held.
    EXPECT_EQ(S->FlashAcc, Acc(flash, 0, 0xFFFF));
}

} // namespace
