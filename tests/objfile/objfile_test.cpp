// Object-file routines: round trips through files, hand-made records, data
// outside the buffer, failed loads and saves, checksums, and srec_cat as an
// independent reader and writer.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

#ifdef TORVEK_HAVE_ZLIB
#include <zlib.h>
#endif

#include "objfile/TorvekRHB.h"
#include "scratch_dir.h"
#include "test_files.h"

using namespace objfile;
namespace fs = std::filesystem;
using testsupport::ReadFileText;

namespace {

class ObjFileTest : public ::testing::Test {
  protected:
    // Every file a test writes lives in the scratch folder made for that test.
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::string Write(const std::string& name, const std::string& content) const {
        // Binary mode keeps the CR LF pairs of the hand-made records exactly as given. The stream
        // is a temporary, so the file is closed and flushed before the path is returned.
        std::ofstream(Path(name), std::ios::binary) << content;
        return Path(name);
    }
    // Names in the folder other than Keep (a save must leave no temporary file).
    std::vector<std::string> Others(const std::string& keep) const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir_))
            if (e.path().filename() != keep) out.push_back(e.path().filename().string());
        return out;
    }

    testsupport::ScratchDir scratch_{"objfile"};
    // Declared after scratch_, so this initializer reads a scratch folder that already exists.
    const fs::path dir_ = scratch_.path();
};

// The same seed always gives the same bytes, so a failing span can be rerun with identical data.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(gen());
    return v;
}

enum class Format { Bin, Hex, SRec };

// Hides the differing signatures. The binary writer takes buffer indices start-base and end-base;
// the HEX and S-record writers take base plus absolute start and end addresses. For optionBytes
// that means indices 0..0x7F for the binary save and addresses 0x1FFFF800..0x1FFFF87F for the
// others.
ObjResult Save(Format f, const std::string& name, std::span<const uint8_t> buf, uint32_t base,
               uint32_t start, uint32_t end) {
    switch (f) {
    case Format::Bin:
        return DoSaveToBinaryFile(name, buf, start - base, end - base);
    case Format::Hex:
        return SavInOffstBinaryToHexFileRT(name, buf, base, start, end);
    default:
        return SaveInOffstBinaryToMotFileRT(name, buf, base, start, end);
    }
}

// A binary file carries no addresses, so its loader takes the buffer index of the file's first
// byte, binStart-base. The record loaders take base and put each byte at its record address minus
// base.
ObjResult Load(Format f, const std::string& name, std::span<uint8_t> buf, uint32_t base,
               uint32_t binStart) {
    switch (f) {
    case Format::Bin:
        return DoOpenFile_BIN_Routine(name, buf, binStart - base);
    case Format::Hex:
        return DoOpenFile_HEX32_Routine(name, base, buf);
    default:
        return DoOpenFile_SXx_Routine(name, base, buf);
    }
}

bool HaveSrecCat() {
    // The shell's command -v exits 0 only when srec_cat is found on the PATH.
    return std::system("command -v srec_cat >/dev/null 2>&1") == 0;
}

// Runs srec_cat with Args; true when it succeeds.
bool SrecCat(const std::string& args) {
    return std::system(("srec_cat " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// start and end are both included, so a span saves end-start+1 bytes.
struct Span {
    const char* name;
    uint32_t base;  // address of buffer index 0
    uint32_t size;  // buffer size
    uint32_t start; // range saved and loaded
    uint32_t end;
};

// Ranges crossing 64 KiB, 1 MiB and the option-byte area.
const Span Spans[] = {
    {"first64K", 0, 0x10000, 0, 0xFFFF},
    {"cross64K", 0, 0x40000, 0xFFF3, 0x2100C},
    {"cross1M", 0, 0x400000, 0xFFF00, 0x10010A},
    {"optionBytes", 0x1FFFF800, 256, 0x1FFFF800, 0x1FFFF87F},
    {"aroundOptionBytes", 0x1FFF0000, 0x20000, 0x1FFFF7F9, 0x1FFFF905},
};

} // namespace

// Save a range in each format, load it into a buffer of canaries: the range
// comes back byte for byte, nothing else changes, and the address outputs
// name the range.
TEST_F(ObjFileTest, RoundTripsEveryFormat) {
    for (const Span& s : Spans) {
        for (Format f : {Format::Bin, Format::Hex, Format::SRec}) {
            SCOPED_TRACE(std::string(s.name) + " format " + std::to_string(int(f)));
            // Seeding with the span's start gives each span its own image.
            const auto image = RandomBytes(s.size, s.start);
            const std::string file = Path("image");
            ASSERT_TRUE(Save(f, file, image, s.base, s.start, s.end).Ok());

            // The 0xA5 canaries show that a load writes only inside the saved range.
            std::vector<uint8_t> back(s.size, 0xA5);
            const ObjResult r = Load(f, file, back, s.base, s.start);
            ASSERT_TRUE(r.Ok()) << r.Message();
            const uint32_t from = s.start - s.base, to = s.end - s.base;
            // The binary loader reports buffer indices and the record loaders report absolute
            // addresses. For optionBytes, the binary StartAddr is 0 and the others 0x1FFFF800;
            // with base 0, as in cross1M, both are 0xFFF00.
            const uint32_t addrBase = f == Format::Bin ? 0 : s.base;
            EXPECT_EQ(r.StartAddr, from + addrBase);
            EXPECT_EQ(r.EndAddr, to + addrBase);
            EXPECT_EQ(r.Stored, to - from + 1u);
            EXPECT_EQ(r.Outside, 0u);
            for (size_t i = 0; i < s.size; ++i) {
                const uint8_t want = i >= from && i <= to ? image[i] : 0xA5;
                ASSERT_EQ(back[i], want) << "index " << i;
            }
        }
    }
}

// The record writers' layout: 04 records where a range passes 64 KiB, S1,
// S2 or S3 by the highest address with the matching end record and count.
TEST_F(ObjFileTest, WritersChooseRecordTypes) {
    const auto image = RandomBytes(0x30000, 7);
    // The range 0xFFF8..0x20007 starts 8 bytes below 64 KiB. Its first data record holds only
    // those 8 bytes, and no 04 record comes before it, because its upper address bits are 0.
    ASSERT_TRUE(SavInOffstBinaryToHexFileRT(Path("a.hex"), image, 0, 0xFFF8, 0x20007).Ok());
    const std::string hex = ReadFileText(Path("a.hex"));
    EXPECT_EQ(hex.substr(0, 9), ":08FFF800");
    // Each 64 KiB boundary crossed gets an 04 record before the next data record at offset 0. The
    // last record carries the 8 bytes 0x20000..0x20007.
    EXPECT_NE(hex.find("\r\n:020000040001F9\r\n:10000000"), std::string::npos);
    EXPECT_NE(hex.find("\r\n:020000040002F8\r\n:08000000"), std::string::npos);
    EXPECT_EQ(hex.substr(hex.size() - 13), ":00000001FF\r\n");
    EXPECT_EQ(hex.find(":020000040000"), std::string::npos);

    ASSERT_TRUE(SavInOffstBinaryToHexFileRT(Path("b.hex"), image, 0, 0x100, 0x1FF).Ok());
    // A range inside the first 64 KiB needs no 04 record at all.
    EXPECT_EQ(ReadFileText(Path("b.hex")).find(":02000004"), std::string::npos);
    ASSERT_TRUE(
        SavInOffstBinaryToHexFileRT(Path("c.hex"), image, 0x1FFFF800, 0x1FFFF800, 0x1FFFF87F).Ok());
    // With base 0x1FFFF800 the upper address bits are nonzero from the first byte, so the file
    // opens with an 04 record.
    EXPECT_EQ(ReadFileText(Path("c.hex")).substr(0, 26), ":020000041FFFDC\r\n:10F80000");

    // The highest address sets the record type: up to 0xFFFF gives S1/S9, up to 0xFFFFFF gives
    // S2/S8, and above that S3/S7. The S5 count follows from 16-byte data records: 0x10000 bytes
    // make 0x1000 records, 0x20 bytes make 2, and 0x80 bytes make 8.
    struct Case {
        uint32_t base, start, end;
        const char *data, *count, *end_;
    } cases[] = {
        {0, 0x0, 0xFFFF, "\nS113", "\nS5031000EC\r\n", "\nS9030000FC\r\n"},
        {0, 0xFFF0, 0x1000F, "\nS214", "\nS5030002FA\r\n", "\nS804000000FB\r\n"},
        {0x1FFFF800, 0x1FFFF800, 0x1FFFF87F, "\nS3151FFFF800", "\nS5030008F4\r\n",
         "\nS70500000000FA\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "0x" << std::hex << c.start << "..0x" << c.end);
        ASSERT_TRUE(
            SaveInOffstBinaryToMotFileRT(Path("img.s19"), image, c.base, c.start, c.end).Ok());
        const std::string s = ReadFileText(Path("img.s19"));
        // The header count 0x0A is 2 address bytes, plus the 7 name characters, plus 1 checksum
        // byte.
        EXPECT_EQ(s.substr(0, 8), "S00A0000"); // header: "img.s19"
        EXPECT_NE(s.find(c.data), std::string::npos) << c.data;
        EXPECT_NE(s.find(c.count), std::string::npos) << c.count;
        EXPECT_EQ(s.substr(s.size() - std::string(c.end_).size()), c.end_);
    }
}

// One hand-made file and its expected result. line is the 1-based line the fault is reported on,
// and it stays 0 on success.
struct HexCase {
    const char* name;
    const char* text;
    ObjStatus status;
    RecordFault fault;
    uint32_t line;
    uint32_t start = 0, end = 0; // addresses stored when Ok
    const char* bytes = nullptr; // hex digits expected from start on
};

// Hand-made Intel HEX files, loaded with base 0x1000 into 0x100000 bytes.
TEST_F(ObjFileTest, IntelHexRecords) {
    const HexCase cases[] = {
        {"lower case, CRLF, blank lines", "\r\n:0410000001020304E2\r\n\r\n:00000001ff\r\n",
         ObjStatus::Ok, RecordFault::None, 0, 0x1000, 0x1003, "01020304"},
        {"no newline at the end", ":02100000ABCD76\n:00000001FF", ObjStatus::Ok, RecordFault::None,
         0, 0x1000, 0x1001, "ABCD"},
        {"linear 04", ":020000040001F9\n:02000000AABB99\n:00000001FF\n", ObjStatus::Ok,
         RecordFault::None, 0, 0x10000, 0x10001, "AABB"},
        {"segment 02", ":020000021000EC\n:02000400AABB95\n:00000001FF\n", ObjStatus::Ok,
         RecordFault::None, 0, 0x10004, 0x10005, "AABB"},
        {"segment wraps at 64 KiB", ":020000020100FB\n:03FFFF0011223399\n:00000001FF\n",
         ObjStatus::Ok, RecordFault::None, 0, 0x1000, 0x10FFF, nullptr},
        {"03 and 05 ignored, data after end ignored",
         ":0400000300001000E9\n:0400000500001000E7\n:01100000AA45\n:00000001FF\n:bad\n",
         ObjStatus::Ok, RecordFault::None, 0, 0x1000, 0x1000, "AA"},
        {"bad checksum", ":0410000001020304E2\n\n:0410040001020304DF\n:00000001FF\n",
         ObjStatus::Malformed, RecordFault::BadChecksum, 3},
        {"bad character", ":0410000001020G04E2\n", ObjStatus::Malformed, RecordFault::BadCharacter,
         1},
        {"length byte too big", ":0510000001020304E1\n", ObjStatus::Malformed,
         RecordFault::BadLength, 1},
        {"odd digit count", ":0410000001020304E\n", ObjStatus::Malformed, RecordFault::BadLength,
         1},
        {"too short", ":00000001\n", ObjStatus::Malformed, RecordFault::BadLength, 1},
        {"04 with one byte", ":01000004AA51\n", ObjStatus::Malformed, RecordFault::BadLength, 1},
        {"unknown type", ":0000000AF6\n", ObjStatus::Malformed, RecordFault::UnknownType, 1},
        {"no colon", ":0410000001020304E2\n0410000001020304E2\n", ObjStatus::Malformed,
         RecordFault::BadStart, 2},
        {"no end record", ":0410000001020304E2\n\n", ObjStatus::Malformed, RecordFault::MissingEnd,
         2},
        {"no data", ":00000001FF\n", ObjStatus::NoData, RecordFault::None, 0},
        {"S-record given to the HEX loader", "S107000001020304EE\n", ObjStatus::Malformed,
         RecordFault::BadStart, 1},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buf(0x100000, 0x5A);
        const ObjResult r = DoOpenFile_HEX32_Routine(Write("t.hex", c.text), 0x1000, buf);
        EXPECT_EQ(r.Status, c.status) << r.Message();
        EXPECT_EQ(r.Fault, c.fault);
        EXPECT_EQ(r.Line, c.line);
        if (!r.Ok()) {
            // A failed load leaves the buffer as it was.
            EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0x5A; }));
            continue;
        }
        EXPECT_EQ(r.StartAddr, c.start);
        EXPECT_EQ(r.EndAddr, c.end);
        // Compares two hex digits at a time from c.bytes; cases with nullptr skip the byte check.
        for (size_t i = 0; c.bytes && c.bytes[2 * i]; ++i)
            EXPECT_EQ(buf[c.start - 0x1000 + i],
                      std::stoi(std::string(c.bytes + 2 * i, 2), nullptr, 16));
    }
    // The segment wrap: 0x11 at 0x1FFFF, 0x22 0x33 at 0x10000 and 0x10001.
    std::vector<uint8_t> buf(0x100000, 0x5A);
    ASSERT_TRUE(
        DoOpenFile_HEX32_Routine(
            Write("w.hex", ":020000020100FB\n:03FFFF0011223399\n:00000001FF\n"), 0x1000, buf)
            .Ok());
    // The offset 0xFFFF byte lands at 0x10FFF and the next two wrap to 0x1000 and 0x1001. This is
    // why the wrap case expects StartAddr 0x1000 and EndAddr 0x10FFF: the lowest and highest
    // addresses stored, not the first and last written.
    EXPECT_EQ(buf[0x10FFF - 0x1000], 0x11);
    EXPECT_EQ(buf[0x1000 - 0x1000], 0x22);
    EXPECT_EQ(buf[0x1001 - 0x1000], 0x33);
}

// Hand-made S-record files, loaded with base 0 into 0x200000 bytes.
TEST_F(ObjFileTest, SRecordRecords) {
    // Here a missing S9 is accepted. An S5 count that disagrees with the data records read so far
    // is a BadCount on the S5 line itself.
    const HexCase cases[] = {
        {"S0 S1 S5 S9", "S00600004844521B\r\nS107100001020304DE\r\nS5030001FB\r\nS9030000FC\r\n",
         ObjStatus::Ok, RecordFault::None, 0, 0x1000, 0x1003, "01020304"},
        {"S2 S8, lower case", "S2080100000102030bE5\nS804000000FB\n", ObjStatus::Ok,
         RecordFault::None, 0, 0x10000, 0x10003, "0102030B"},
        {"S3 S6 S7 without header", "S30900100000010203FFE1\nS604000001FA\nS70500000000FA\n",
         ObjStatus::Ok, RecordFault::None, 0, 0x100000, 0x100003, "010203FF"},
        {"no end record", "S107100001020304DE\n", ObjStatus::Ok, RecordFault::None, 0, 0x1000,
         0x1003, "01020304"},
        {"bad checksum", "S00600004844521B\nS107100001020304DF\n", ObjStatus::Malformed,
         RecordFault::BadChecksum, 2},
        {"count mismatch", "S107100001020304DE\nS5030002FA\nS9030000FC\n", ObjStatus::Malformed,
         RecordFault::BadCount, 2},
        {"S4", "S4030000FC\n", ObjStatus::Malformed, RecordFault::UnknownType, 1},
        {"bad character", "S10710000102030 DE\n", ObjStatus::Malformed, RecordFault::BadCharacter,
         1},
        {"count byte too small", "S106100001020304DF\n", ObjStatus::Malformed,
         RecordFault::BadLength, 1},
        {"S3 too short for its address", "S3030000FC\n", ObjStatus::Malformed,
         RecordFault::BadLength, 1},
        {"HEX given to the S-record loader", ":00000001FF\n", ObjStatus::Malformed,
         RecordFault::BadStart, 1},
        {"header only", "S00600004844521B\nS9030000FC\n", ObjStatus::NoData, RecordFault::None, 0},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buf(0x200000, 0x5A);
        // With base 0, each buffer index equals its address.
        const ObjResult r = DoOpenFile_SXx_Routine(Write("t.s19", c.text), 0, buf);
        EXPECT_EQ(r.Status, c.status) << r.Message();
        EXPECT_EQ(r.Fault, c.fault);
        EXPECT_EQ(r.Line, c.line);
        if (!r.Ok()) {
            EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0x5A; }));
            continue;
        }
        EXPECT_EQ(r.StartAddr, c.start);
        EXPECT_EQ(r.EndAddr, c.end);
        for (size_t i = 0; c.bytes && c.bytes[2 * i]; ++i)
            EXPECT_EQ(buf[c.start + i], std::stoi(std::string(c.bytes + 2 * i, 2), nullptr, 16));
    }
}

// Data before and after a 16-byte buffer is counted, not written: canaries
// on both sides stay, the bytes inside land, and the result names the first
// address outside.
TEST_F(ObjFileTest, DataOutsideTheBufferIsNotWritten) {
    // Addresses 0x1FFFF7F8..0x1FFFF817: 8 bytes before, 16 inside, 8 after.
    std::vector<uint8_t> src(0x20, 0);
    // Address 0x1FFFF7F8+i holds i+1, so every stored byte shows where it came from.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i + 1);
    ASSERT_TRUE(
        SavInOffstBinaryToHexFileRT(Path("o.hex"), src, 0x1FFFF7F8, 0x1FFFF7F8, 0x1FFFF817).Ok());
    ASSERT_TRUE(
        SaveInOffstBinaryToMotFileRT(Path("o.s19"), src, 0x1FFFF7F8, 0x1FFFF7F8, 0x1FFFF817).Ok());
    for (const char* name : {"o.hex", "o.s19"}) {
        SCOPED_TRACE(name);
        // The buffer is 16 bytes at mem[24] with base 0x1FFFF800. The file's first 8 and last 8
        // bytes fall outside it, so Outside is 16 and FirstOutside is the file's own start. Index
        // 24+k receives src[8+k] = k+9, which the check below writes as i-24+9.
        std::vector<uint8_t> mem(64, 0xC3); // canaries at 0..23 and 40..63
        std::span<uint8_t> buf(mem.data() + 24, 16);
        const ObjResult r = std::string(name) == "o.hex"
                                ? DoOpenFile_HEX32_Routine(Path(name), 0x1FFFF800, buf)
                                : DoOpenFile_SXx_Routine(Path(name), 0x1FFFF800, buf);
        ASSERT_TRUE(r.Ok()) << r.Message();
        EXPECT_EQ(r.Outside, 16u);
        EXPECT_EQ(r.FirstOutside, 0x1FFFF7F8u);
        EXPECT_EQ(r.StartAddr, 0x1FFFF800u);
        EXPECT_EQ(r.EndAddr, 0x1FFFF80Fu);
        EXPECT_EQ(r.Message(),
                  "not loaded: 16 byte(s) lie outside the buffer, from address 0x1FFFF7F8");
        for (size_t i = 0; i < mem.size(); ++i)
            EXPECT_EQ(mem[i], i >= 24 && i < 40 ? uint8_t(i - 24 + 9) : 0xC3) << i;
    }

    // All of it outside: nothing written, and the load says so.
    std::vector<uint8_t> mem(48, 0xC3);
    // With base 0 every address lies far past the 16-byte window. All 32 bytes are outside, and
    // the load reports NoData instead of Ok.
    const ObjResult r = DoOpenFile_HEX32_Routine(Path("o.hex"), 0, std::span(mem).subspan(16, 16));
    EXPECT_EQ(r.Status, ObjStatus::NoData);
    EXPECT_EQ(r.Outside, 32u);
    EXPECT_TRUE(std::all_of(mem.begin(), mem.end(), [](uint8_t b) { return b == 0xC3; }));

    // A binary file longer than the room behind its index.
    std::vector<uint8_t> bin(48, 0xC3);
    // Index 4 in a 16-byte window leaves room for 12 of the 20 bytes. Indices 4..15 are stored, 8
    // bytes lie outside from index 16, and in bin those are positions 20..31.
    const ObjResult b = DoOpenFile_BIN_Routine(Write("o.bin", std::string(20, '\x11')),
                                               std::span(bin).subspan(16, 16), 4);
    ASSERT_TRUE(b.Ok());
    EXPECT_EQ(b.StartAddr, 4u);
    EXPECT_EQ(b.EndAddr, 15u);
    EXPECT_EQ(b.Outside, 8u);
    EXPECT_EQ(b.FirstOutside, 16u);
    // Only positions 20..31 change. The next call's index, 0xFFFFFFF0, lies past the buffer, so
    // nothing is stored and the result is NoData.
    for (size_t i = 0; i < bin.size(); ++i)
        EXPECT_EQ(bin[i], i >= 20 && i < 32 ? 0x11 : 0xC3) << i;
    // An index beyond the buffer stores nothing.
    EXPECT_EQ(
        DoOpenFile_BIN_Routine(Path("o.bin"), std::span(bin).subspan(16, 16), 0xFFFFFFF0).Status,
        ObjStatus::NoData);
}

TEST_F(ObjFileTest, LoadFailuresNameTheCause) {
    std::vector<uint8_t> buf(256, 0x77);
    const std::string missing = Path("missing.hex");
    // The unary plus turns each capture-less lambda into a function pointer, so the three loaders
    // share one element type in the braced list.
    for (auto* load : {+[](const std::string&n, std::span<uint8_t> b) {
                           return DoOpenFile_HEX32_Routine(n, 0, b);
                       },
                       +[](const std::string&n, std::span<uint8_t> b) {
                           return DoOpenFile_SXx_Routine(n, 0, b);
                       },
                       +[](const std::string&n, std::span<uint8_t> b) {
                           return DoOpenFile_BIN_Routine(n, b);
                       }}) {
        EXPECT_EQ(load(missing, buf).Status, ObjStatus::NotFound);
        // A path through a folder that does not exist is NotFound as well, not Unreadable.
        EXPECT_EQ(load(Path("nofolder/x.bin"), buf).Status, ObjStatus::NotFound);
        // The folder itself can be opened but not read; the message carries the system's error
        // text.
        const ObjResult dir = load(dir_.string(), buf);
        EXPECT_EQ(dir.Status, ObjStatus::Unreadable);
        EXPECT_EQ(dir.Message(), "cannot read the file: Is a directory");
    }
    // An empty binary file holds no data: no wrapped last index.
    const ObjResult empty = DoOpenFile_BIN_Routine(Write("empty.bin", ""), buf);
    EXPECT_EQ(empty.Status, ObjStatus::NoData);
    EXPECT_EQ(empty.Message(), "the file holds no data");
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0x77; }));

    // A line longer than any record.
    const std::string longLine = ":" + std::string(3u << 20, '0') + "\n:00000001FF\n";
    const ObjResult r = DoOpenFile_HEX32_Routine(Write("long.hex", longLine), 0, buf);
    EXPECT_EQ(r.Status, ObjStatus::Malformed);
    EXPECT_EQ(r.Fault, RecordFault::BadLength);
    EXPECT_EQ(r.Message(), "line 1: bad record length");

    // UTF-8 names.
    const auto image = RandomBytes(256, 3);
    // The 256 bytes fill buf exactly, so after the load buf equals image byte for byte, read
    // through a path with non-ASCII characters.
    ASSERT_TRUE(DoSaveToBinaryFile(Path("程序 ü.bin"), image, 0, 255).Ok());
    ASSERT_TRUE(DoOpenFile_BIN_Routine(Path("程序 ü.bin"), buf).Ok());
    EXPECT_EQ(buf, image);
}

// A save writes a temporary file and renames it: a failure leaves the old
// file and no temporary file.
TEST_F(ObjFileTest, FailedSaveKeepsTheOldFile) {
    const auto image = RandomBytes(0x10000, 5);
    const std::string target = Write("keep.hex", "old contents\n");

    // Each of the four calls is out of range. In order: end 0x10000 is past the image's last index
    // 0xFFFF; start 0xFF lies below base 0x100; start 0x200 comes after end 0x1FF; and the binary
    // end 0x10000 is past the image.
    EXPECT_EQ(SavInOffstBinaryToHexFileRT(target, image, 0, 0, 0x10000).Status,
              ObjStatus::BadRange);
    EXPECT_EQ(SaveInOffstBinaryToMotFileRT(target, image, 0x100, 0xFF, 0x200).Status,
              ObjStatus::BadRange);
    EXPECT_EQ(SaveInOffstBinaryToMotFileRT(target, image, 0, 0x200, 0x1FF).Status,
              ObjStatus::BadRange);
    EXPECT_EQ(DoSaveToBinaryFile(target, image, 0, 0x10000).Status, ObjStatus::BadRange);

    // The disk "fills up" part way through (a file size limit).
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const ObjResult hex = SavInOffstBinaryToHexFileRT(target, image, 0, 0, 0xFFFF);
    const ObjResult bin = DoSaveToBinaryFile(target, image, 0, 0xFFFF);
    // Limit and handler are restored before any expectation, so a failing check cannot leave the
    // process limited for the tests after it.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    for (const ObjResult& r : {hex, bin}) {
        EXPECT_EQ(r.Status, ObjStatus::WriteFailed);
        EXPECT_EQ(r.Message(), "cannot write the file: File too large");
    }
    // The old contents survive both failed saves.
    EXPECT_EQ(ReadFileText(target), "old contents\n");
    EXPECT_TRUE(Others("keep.hex").empty());

    // The target is a folder; the folder does not exist.
    fs::create_directory(Path("sub"));
    // Both the save onto a folder and the save into a missing folder fail before anything is left
    // behind.
    EXPECT_EQ(DoSaveToBinaryFile(Path("sub"), image, 0, 15).Status, ObjStatus::WriteFailed);
    EXPECT_EQ(DoSaveToBinaryFile(Path("none/x.bin"), image, 0, 15).Status, ObjStatus::WriteFailed);
    // The failed save onto sub must leave nothing inside sub, and the check below allows no stray
    // name next to keep.hex either.
    EXPECT_TRUE(fs::is_empty(Path("sub")));
    EXPECT_EQ(Others("keep.hex"), std::vector<std::string>{"sub"});

    // A good save replaces the file and keeps its mode.
    fs::permissions(target, fs::perms(0640));
    ASSERT_TRUE(DoSaveToBinaryFile(target, image, 0, 127).Ok());
    EXPECT_EQ(ReadFileText(target), std::string(image.begin(), image.begin() + 128));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
}

TEST(ObjFileChecksum, CrcAndByteSum) {
    const std::string check = "123456789";
    std::vector<uint8_t> v(check.begin(), check.end());
    EXPECT_EQ(GetKalmetCheckSum(v, 0, 8), 0xCBF43926u);
    // The bytes '1'..'9' are 49..57, so they sum to 477 = 0x1DD. The console's ACC value is
    // 0x10000-0x1DD = 0xFE23. 0xCBF43926 is the standard CRC-32 check value for this string.
    EXPECT_EQ(GetBinaryCheckSum(v, 0, 8), 477u); // '1'..'9'
    // ACC sum as the console shows it: two's complement of the low 16 bits.
    EXPECT_EQ(uint16_t(-GetBinaryCheckSum(v, 0, 8)), 0xFE23);
    // Ranges are clipped to the buffer; an empty range gives 0.
    EXPECT_EQ(GetKalmetCheckSum(v, 0, 1000), 0xCBF43926u);
    // End 0xFFFFFFFF is clipped to the last index 8, leaving only '9'. Start after end, or start
    // at the buffer size 9, gives 0.
    EXPECT_EQ(GetBinaryCheckSum(v, 8, 0xFFFFFFFF), uint32_t('9'));
    EXPECT_EQ(GetKalmetCheckSum(v, 5, 4), 0u);
    EXPECT_EQ(GetBinaryCheckSum(v, 9, 9), 0u);

    std::vector<uint8_t> ff(0x40000, 0xFF);
    // 0x40000 bytes of 0xFF sum to 0x3FC0000, which still fits in 32 bits.
    EXPECT_EQ(GetBinaryCheckSum(ff, 0, 0x3FFFF), 0x40000u * 0xFF);
#ifdef TORVEK_HAVE_ZLIB
    // zlib as the reference, over odd lengths and offsets.
    const auto data = RandomBytes(0x100003, 11);
    for (uint32_t from : {0u, 1u, 7u, 4099u}) {
        SCOPED_TRACE(testing::Message() << "from " << from);
        // The range is shortened by from/2 at its end as well. For from 7 it ends at index
        // 0xFFFFF, so the zlib reference covers 0xFFFF9 bytes.
        const uint32_t to = uint32_t(data.size()) - 1 - from / 2;
        EXPECT_EQ(GetKalmetCheckSum(data, from, to), crc32(0, data.data() + from, to - from + 1));
    }
#endif
}

TEST(ObjFileFill, FillsUpToTheLastIndexWithinTheBuffer) {
    std::vector<uint8_t> mem(32, 0);
    // Last index 7 fills indices 0..7, which is 8 bytes. The later 0x3FFFF is clipped to the
    // span's last index 15, and bytes 16..31 lie outside the span and stay 0.
    InitialDataBuffer(std::span(mem).first(16), 7, 0xFF);
    EXPECT_EQ(std::count(mem.begin(), mem.end(), 0xFF), 8);
    InitialDataBuffer(std::span(mem).first(16), 0x3FFFF, 0xEE);
    EXPECT_EQ(std::count(mem.begin(), mem.begin() + 16, 0xEE), 16);
    EXPECT_EQ(std::count(mem.begin() + 16, mem.end(), 0), 16);
}

// srec_cat reads what our writers write, and we read what srec_cat writes
// (other line lengths, address lengths and layouts than ours).
TEST_F(ObjFileTest, SrecCatAgrees) {
    if (!HaveSrecCat()) GTEST_SKIP() << "srec_cat not installed (Debian package srecord)";
    for (const Span& s : Spans) {
        SCOPED_TRACE(s.name);
        const auto image = RandomBytes(s.size, s.end);
        // from is the buffer index of start and n the inclusive byte count; want holds the saved
        // range as a string for comparison.
        const uint32_t from = s.start - s.base, n = s.end - s.start + 1;
        const std::string want(image.begin() + from, image.begin() + from + n);
        char offset[32];
        // The same start address moves data both ways: subtracted, it shifts our files to address
        // 0 in out.bin; added, it puts src.bin's first byte at start.
        std::snprintf(offset, sizeof offset, "0x%08X", s.start);

        // Our files, srec_cat's reading.
        ASSERT_TRUE(
            SavInOffstBinaryToHexFileRT(Path("ours.hex"), image, s.base, s.start, s.end).Ok());
        ASSERT_TRUE(
            SaveInOffstBinaryToMotFileRT(Path("ours.s19"), image, s.base, s.start, s.end).Ok());
        for (const char* in : {"ours.hex -intel", "ours.s19 -motorola"}) {
            SCOPED_TRACE(in);
            ASSERT_TRUE(
                SrecCat(Path(in) + " -offset -" + offset + " -o " + Path("out.bin") + " -binary"));
            EXPECT_EQ(ReadFileText(Path("out.bin")), want);
        }

        // srec_cat's files, our reading.
        ASSERT_TRUE(DoSaveToBinaryFile(Path("src.bin"), image, from, from + n - 1).Ok());
        const std::string bin = Path("src.bin") + " -binary -offset " + offset;
        // The line and address lengths differ from our writers' layout, so reading these files
        // shows the readers do not depend on that layout.
        ASSERT_TRUE(SrecCat(bin + " -o " + Path("theirs.hex") + " -intel -line-length=76"));
        ASSERT_TRUE(SrecCat(bin + " -o " + Path("theirs.s28") + " -motorola -address-length=3"));
        ASSERT_TRUE(SrecCat(bin + " -o " + Path("theirs.s37") +
                            " -motorola -address-length=4 -line-length=40"));
        for (const char* f : {"theirs.hex", "theirs.s28", "theirs.s37"}) {
            SCOPED_TRACE(f);
            // A three-byte S2 address reaches only 0xFFFFFF, so the two spans near 0x1FFFF800 skip
            // the .s28 file.
            if (std::string(f) == "theirs.s28" && s.end > 0xFFFFFF) continue;
            std::vector<uint8_t> back(s.size, 0xA5);
            // f[7] is the letter after "theirs.": 'h' for the HEX file and 's' for both S-record
            // files.
            const ObjResult r = f[7] == 'h' ? DoOpenFile_HEX32_Routine(Path(f), s.base, back)
                                            : DoOpenFile_SXx_Routine(Path(f), s.base, back);
            ASSERT_TRUE(r.Ok()) << r.Message();
            EXPECT_EQ(r.StartAddr, s.start);
            EXPECT_EQ(r.EndAddr, s.end);
            EXPECT_EQ(std::string(back.begin() + from, back.begin() + from + n), want);
            // Every byte outside the range must keep its 0xA5 canary.
            for (size_t i = 0; i < s.size; ++i)
                if (i < from || i >= from + n) {
                    ASSERT_EQ(back[i], 0xA5) << i;
                }
        }
    }
}
