// The request builders: command byte, parameter, payload length, frame length
// and checksum of every frame, and the fields that matter inside them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "capture_port.h"
#include "link/Comm2GDx.h"
#include "target/ChannelJob.h"
#include "target/HeaderKeys.h"
#include "target/UrtRamCode.h"

namespace {

// Each channel writes into its own CapturePort; LastFrame decodes that channel's latest write back
// into the frame, header first and checksum last.
struct Builders : ::testing::Test {
    std::unique_ptr<ConsoleState> S = std::make_unique<ConsoleState>();
    CapturePort port[4];
    void SetUp() override {
        S->SetStartDefaults();
        S->FlashKb = 64;
        S->McuName = "HC32F460KETA";
        for (int ch = 1; ch <= 4; ++ch)
            S->Ch(ch).ChanComm = &port[ch - 1];
    }
    std::vector<uint8_t> LastFrame(int ch = 1) { return DecodeWrite(port[ch - 1].Writes.back()); }
};

// send builds one request on channel 1; the other fields are what the decoded frame must carry at
// bytes 0, 1 to 2, and 6 to 7.
struct BuilderCase {
    const char* name;
    std::function<void(ConsoleState&)> send;
    uint8_t command;
    uint16_t parameter;
    uint16_t payload;
};

// Sizes follow from a 64-byte parameter block plus data: program 64 + 4096 = 4160, option bytes 64
// + 128 = 192, OTP 64 + 528 = 592, header with OTP 1024 + 528 = 1552.
TEST_F(Builders, EveryBuilderHasItsEnvelope) {
    const BuilderCase cases[] = {
        {"blank check",
         [](ConsoleState& s) { EXPECT_TRUE(SendChipCommand(s, 1, CmdChipOp, SubBlankCheck)); },
         0x93, 0x0005, 64},
        {"erase", [](ConsoleState& s) { EXPECT_TRUE(SendChipCommand(s, 1, CmdChipOp, SubErase)); },
         0x93, 0x0003, 64},
        {"read options",
         [](ConsoleState& s) { EXPECT_TRUE(SendChipCommand(s, 1, CmdChipOp, SubReadOptions)); },
         0x93, 0x0033, 64},
        {"read chip id",
         [](ConsoleState& s) { EXPECT_TRUE(SendChipCommand(s, 1, CmdChipOp, SubReadChipId)); },
         0x93, 0x003C, 64},
        {"read otp",
         [](ConsoleState& s) { EXPECT_TRUE(SendChipCommand(s, 1, CmdReadBlockNext, 0)); }, 0x9D, 0,
         64},
        {"read block",
         [](ConsoleState& s) {
             s.Ch(1).ChanBlock = 8;
             EXPECT_TRUE(SendReadBlock(s, 1));
         },
         0x9B, 8, 64},
        {"program block",
         [](ConsoleState& s) {
             // Block 4 of limit 64 is not near the end, so its parameter carries no high bit.
             s.Ch(1).ChanBlock = 4;
             s.Ch(1).ChanBlockLimit = 64;
             EXPECT_TRUE(SendProgramBlock(s, 1));
         },
         0x95, 4, 4160},
        {"write options", [](ConsoleState& s) { EXPECT_TRUE(SendOptionBytes(s, 1)); }, 0x93, 0x0035,
         192},
        {"write otp", [](ConsoleState& s) { EXPECT_TRUE(SendOtpData(s, 1)); }, 0x99, 0x5000, 592},
        {"read address",
         [](ConsoleState& s) { EXPECT_TRUE(SendReadAddress(s, 1, CmdChipOp, SubReadAddress)); },
         0x93, 0x0079, 64},
        {"ram loader", [](ConsoleState& s) { EXPECT_TRUE(SendRamLoader(s, 1)); }, 0xA3, 0, 4096},
        {"download block",
         [](ConsoleState& s) {
             // Phase 1 selects a download block, whose parameter is ChanBlock; phase 0 selects the
             // project header.
             s.Ch(1).ChanPhase = 1;
             s.Ch(1).ChanBlock = 12;
             EXPECT_TRUE(SendDownloadPacket(s, 1));
         },
         0x55, 12, 4096},
        {"project header",
         [](ConsoleState& s) {
             s.Ch(1).ChanPhase = 0;
             EXPECT_TRUE(SendDownloadPacket(s, 1));
         },
         0x53, 0, 1024},
        {"project header with otp",
         [](ConsoleState& s) {
             // The job is taken again after HasOtp changes, so the header frame built from it
             // includes the 528 OTP bytes.
             s.HasOtp = 1;
             TakeChannelJob(s, 1, true);
             s.Ch(1).ChanPhase = 0;
             EXPECT_TRUE(SendDownloadPacket(s, 1));
         },
         0x53, 0, 1552},
    };
    // Every case starts from HasOtp 0 and a freshly taken channel 1 job; the block, limit and
    // phase the cases set stay behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        S->HasOtp = 0;
        TakeChannelJob(*S, 1, true);
        c.send(*S);
        auto f = LastFrame();
        // Eight header bytes before the payload and two checksum bytes after it, so 4160 becomes
        // 4170; a wrong size ends the whole test before any byte is indexed.
        ASSERT_EQ(f.size(), c.payload + 10u);
        EXPECT_EQ(f[0], c.command);
        EXPECT_EQ(Le16(f, 1), c.parameter);
        EXPECT_EQ(f[3], 0x1C);
        EXPECT_EQ(Le16(f, 6), c.payload);
        EXPECT_TRUE(ChecksumRight(f));
    }
}

TEST_F(Builders, IdentifyAndResetAreFixed) {
    EXPECT_TRUE(SendIdentify(*S, 1));
    // The raw write is compared, not the decoded frame, so the 0xC0 framing bytes and the trailing
    // 0xFF run are fixed as well.
    EXPECT_EQ(port[0].Writes.back(),
              (std::vector<uint8_t>{0xC0, 0xA3, 0xA5, 0x35, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(SendResetCommand(*S, 1));
    EXPECT_EQ(port[0].Writes.back(),
              (std::vector<uint8_t>{0xC0, 0x8A, 0x52, 0x45, 0x53, 0x54, 0xA8, 0x02, 0x00, 0x00,
                                    0x00, 0xCD, 0x02, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// P is where the 64-byte parameter block starts inside a command frame, just after the 8 header
// bytes.
TEST_F(Builders, ParamBlockCarriesTheSettings) {
    S->FlashStart = 0x12345678;
    S->SectorCount = 128;
    S->SectorSize = 512;
    S->FlashCrc = 0xA1B2;
    S->FlashAcc = 0xC3D4;
    S->OptSum = 0x1111;
    S->OptSumInv = 0xEEEF;
    S->RunTime = 0x0203;
    TakeChannelJob(*S, 1, true); // an operation starting now carries these sums
    // Channel 3 takes its own job from the same settings so its frame can be compared.
    TakeChannelJob(*S, 3, true);
    int draws = 0;
    // The random source yields 0xE0, 0xE1, and so on, and counts how often it is drawn.
    S->Rng.Source = [&] { return static_cast<uint8_t>(0xE0 + draws++); };
    EXPECT_TRUE(SendChipCommand(*S, 1, CmdChipOp, SubBlankCheck));
    auto f = LastFrame();
    const size_t P = 8;
    EXPECT_EQ(f[P + 6], 0xE0);
    EXPECT_EQ(f[P + 10], 0xE1);
    EXPECT_EQ(f[P + 11], 0xE2);
    // Equals FlashKb times 1024: 64 × 1024 = 0x10000.
    EXPECT_EQ(Le32(f, P + 16), 0x00010000u);
    EXPECT_EQ(Le16(f, P + 20), 64);
    EXPECT_EQ(Le16(f, P + 22), 128);
    EXPECT_EQ(Le16(f, P + 24), 512);
    EXPECT_EQ(f[P + 29], 1);
    EXPECT_EQ(f[P + 32], 0x7C);
    EXPECT_EQ(f[P + 35], 0x80);
    EXPECT_EQ(Le32(f, P + 38), 0x12345678u);
    EXPECT_EQ(Le16(f, P + 48), 0xA1B2);
    EXPECT_EQ(Le16(f, P + 50), 0xC3D4);
    // The inverted option sum comes before the plain one.
    EXPECT_EQ(Le16(f, P + 56), 0xEEEF);
    EXPECT_EQ(Le16(f, P + 58), 0x1111);
    EXPECT_EQ(Le16(f, P + 62), 0x0203);
    // Channels 2 to 4 carry no flash start.
    EXPECT_TRUE(SendChipCommand(*S, 3, CmdChipOp, SubBlankCheck));
    EXPECT_EQ(Le32(LastFrame(3), P + 38), 0u);
    // Three draws per frame (offsets 6, 10 and 11), two frames.
    EXPECT_EQ(draws, 6);
}

// The high bit marks a block with block + 4 ≥ limit: 28 + 4 = 32 of 32 is marked, 24 + 4 = 28 is
// not, and 8 of limit 10 is marked though only 2 KB remain.
TEST_F(Builders, ProgramBlockMarksTheLastBlock) {
    struct {
        uint16_t block, limit, parameter;
    } rows[] = {{0, 32, 0x0000}, {24, 32, 0x0018}, {28, 32, 0x801C},
                {0, 4, 0x8000},  {8, 10, 0x8008},  {4, 10, 0x0004}};
    for (auto r : rows) {
        SCOPED_TRACE(testing::Message() << "block " << r.block << "/" << r.limit);
        S->Ch(1).ChanBlock = r.block;
        S->Ch(1).ChanBlockLimit = r.limit;
        EXPECT_TRUE(SendProgramBlock(*S, 1));
        auto f = LastFrame();
        EXPECT_EQ(Le16(f, 1), r.parameter);
        // Every program frame carries 4096 data bytes, even a last block cut short by the limit.
        EXPECT_EQ(f.size(), 4170u);
    }
}

// Up to the very last byte of a 4096 KB image (a project may carry one): that
// byte is not the erased value, so a block cut short at the end shows.
TEST_F(Builders, ImageBlocksReachPastOneMebibyte) {
    {
        // Each 4 KB of the image holds the low byte of its 4 KB index, so a byte's value tells
        // which block it came from; the last byte alone is 0x5A.
        const auto image = S->FlashImage.Edit();
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<uint8_t>(i >> 12);
        image[image.size() - 1] = 0x5A;
    }
    S->FlashKb = 4096;
    TakeChannelJob(*S, 1, true);
    // ChanBlock counts KB, so block 1032 starts at byte 1032 × 1024; its data starts at frame byte
    // 72, after the header and parameter block.
    S->Ch(1).ChanBlock = 1024 + 8; // 1 MiB + 8 KB
    S->Ch(1).ChanBlockLimit = 2048;
    EXPECT_TRUE(SendProgramBlock(*S, 1));
    auto f = LastFrame();
    // 1032 × 1024 >> 12 = 258, whose low byte is 2.
    EXPECT_EQ(f[72], static_cast<uint8_t>((1032u * 1024) >> 12));
    EXPECT_EQ(f[72 + 4095], static_cast<uint8_t>((1032u * 1024 + 4095) >> 12));
    // 4092 + 4 = 4096, the limit, so this is the final block and its data ends on the image's last
    // byte.
    S->Ch(1).ChanBlock = 4092; // the last block of the 4 MiB image
    S->Ch(1).ChanBlockLimit = 4096;
    EXPECT_TRUE(SendProgramBlock(*S, 1));
    f = LastFrame();
    EXPECT_EQ(f[72], static_cast<uint8_t>((4092u * 1024) >> 12));
    EXPECT_EQ(f[72 + 4094], static_cast<uint8_t>((4096u * 1024 - 2) >> 12));
    EXPECT_EQ(f[72 + 4095], 0x5A);
    // A download block has no parameter block, so the same data starts at frame byte 8.
    S->Ch(1).ChanPhase = 1;
    EXPECT_TRUE(SendDownloadPacket(*S, 1));
    f = LastFrame();
    EXPECT_EQ(f[8], static_cast<uint8_t>((4092u * 1024) >> 12));
    EXPECT_EQ(f[8 + 4095], 0x5A);
}

// Block 4 KB covers 0x1000 to 0x1FFF, so the stamp's first two bytes end that block at offsets
// 0xFFE and 0xFFF and its last two start the block at 8 KB.
TEST_F(Builders, OwnSerialNumberIsStampedIntoTheCopySent) {
    auto& C = S->Ch(2);
    C.ChanSnStampOn = 1;
    C.ChanSnStampIndex = 0x1FFE; // spans blocks 4 KB and 8 KB
    C.ChanSnStamp = {0x11, 0x22, 0x33, 0x44};
    S->DataStart = S->FlashStart;
    S->DataEnd = S->FlashStart + 0xFFFF;
    // The sums of the bytes sent: the image with the number in it.
    std::vector<uint8_t> sent(S->FlashImage.begin(), S->FlashImage.begin() + 0x10000);
    std::copy(C.ChanSnStamp.begin(), C.ChanSnStamp.end(), sent.begin() + 0x1FFE);
    const CheckSums want = CheckSumsOf(sent, 0, 0xFFFF);
    // Guards the test: if the stamp left the CRC unchanged, the sum checks below could not tell
    // the copies apart.
    ASSERT_NE(want.Crc, CheckSumsOf(S->FlashImage, 0, 0xFFFF).Crc);
    C.ChanBlockLimit = 64;
    C.ChanBlock = 4;
    // The job is taken after the stamp is set, so it carries the stamped sums.
    TakeChannelJob(*S, 2, true);
    EXPECT_TRUE(SendProgramBlock(*S, 2));
    auto f = LastFrame(2);
    EXPECT_EQ(f[72 + 0xFFE], 0x11);
    EXPECT_EQ(f[72 + 0xFFF], 0x22);
    // The sums over 0 to 0xFFFF are at parameter offsets 48 and 50, frame bytes 56 and 58.
    EXPECT_EQ(Le16(f, 8 + 48), want.Crc);
    EXPECT_EQ(Le16(f, 8 + 50), want.Acc);
    C.ChanBlock = 8;
    EXPECT_TRUE(SendProgramBlock(*S, 2));
    f = LastFrame(2);
    EXPECT_EQ(f[72], 0x33);
    EXPECT_EQ(f[73], 0x44);
    // Byte 0x2002 is past the 4-byte stamp, so it is the image's own byte.
    EXPECT_EQ(f[74], 0x00);
    EXPECT_EQ(S->FlashImage[0x1FFE], 0x00); // the image itself stays as it is
}

TEST_F(Builders, OptionOtpAndAddressPayloads) {
    for (int i = 0; i < 128; ++i)
        S->OptionBytes[i] = static_cast<uint8_t>(i + 1);
    // 600 bytes are filled, but the OTP frame carries only the first 528: 8 + 64 + 528 + 2 = 602.
    for (int i = 0; i < 600; ++i)
        S->OtpBuffer[i] = static_cast<uint8_t>(0x80 + i);
    TakeChannelJob(*S, 4, true);
    EXPECT_TRUE(SendOptionBytes(*S, 4));
    auto f = LastFrame(4);
    EXPECT_EQ(0, std::memcmp(f.data() + 72, S->OptionBytes.data(), 128));
    EXPECT_TRUE(SendOtpData(*S, 4));
    f = LastFrame(4);
    EXPECT_EQ(f.size(), 602u);
    EXPECT_EQ(0, std::memcmp(f.data() + 72, S->OtpBuffer.data(), 528));
    S->ReadAddress = 0x00000100;
    S->ReadLength = 32;
    TakeChannelJob(*S, 1, true);
    EXPECT_TRUE(SendReadAddress(*S, 1, CmdChipOp, SubReadAddress));
    f = LastFrame();
    // Address and length are at frame bytes 56 and 60, parameter offsets 48 and 52.
    EXPECT_EQ(Le32(f, 56), 0x100u);
    EXPECT_EQ(Le16(f, 60), 32);
}

// The loader is picked from the part name; the lowercase name falls to the third loader, so
// matching is case-sensitive. The payload is the loader bytes, then 0xFF up to 4096.
TEST_F(Builders, RamLoaderChoice) {
    struct {
        const char* part;
        const uint8_t* image;
        uint16_t size;
    } rows[] = {{"HC32F003C4UA", UrtRamCode1, 1970}, {"HC32L100", UrtRamCode1, 1970},
                {"HC32L156KATA", UrtRamCode2, 3138}, {"HC32F14x", UrtRamCode2, 3138},
                {"HC32F460KETA", UrtRamCode0, 2034}, {"hc32f003c4ua", UrtRamCode0, 2034}};
    for (auto r : rows) {
        SCOPED_TRACE(r.part);
        S->McuName = r.part;
        TakeChannelJob(*S, 1, true);
        EXPECT_TRUE(SendRamLoader(*S, 1));
        auto f = LastFrame();
        ASSERT_EQ(f.size(), 4106u);
        EXPECT_EQ(0, std::memcmp(f.data() + 8, r.image, r.size));
        for (size_t i = 8 + r.size; i < 8 + 4096; ++i)
            ASSERT_EQ(f[i], 0xFF);
    }
    // Stored forms: length word and filler.
    EXPECT_EQ(UrtRamCode0[0] | UrtRamCode0[1] << 8, 2024);
    EXPECT_EQ(UrtRamCode1[0] | UrtRamCode1[1] << 8, 1956);
    EXPECT_EQ(UrtRamCode2[0] | UrtRamCode2[1] << 8, 3124);
}

// The header payload is the 512-byte block twice, at 8 and 520, each scrambled by XOR with
// HeaderKeyA | 0x80 on even bytes and HeaderKeyB | 0x80 on odd ones.
TEST_F(Builders, ProjectHeaderDescramblesToOneGoodBlock) {
    S->SnValue = {0x10, 0x20, 0x30, 0x40};
    S->FlashStart = 0x100;
    S->ObjectFileName = "";
    S->McuName = "HC32L136K8TA-LQFP64"; // longer than its field
    S->HasOtp = 1;
    for (int i = 0; i < 528; ++i)
        S->OtpBuffer[i] = static_cast<uint8_t>(i * 7);
    TakeChannelJob(*S, 2, false);
    S->Ch(2).ChanPhase = 0;
    EXPECT_TRUE(SendDownloadPacket(*S, 2));
    auto f = LastFrame(2);
    // 1024 for the two copies, 528 of OTP, 10 of envelope.
    ASSERT_EQ(f.size(), 1562u);
    EXPECT_TRUE(ChecksumRight(f));
    EXPECT_EQ(0, std::memcmp(f.data() + 8, f.data() + 520, 512));
    const uint8_t kA = HeaderKeyA | 0x80, kB = HeaderKeyB | 0x80;
    std::vector<uint8_t> B(f.begin() + 8, f.begin() + 520);
    for (size_t i = 0; i < B.size(); ++i)
        B[i] ^= (i % 2 == 0) ? kA : kB;
    EXPECT_EQ(0, std::memcmp(B.data(), "QKTR", 4));
    // The block closes with a frame checksum of bytes 0 to 507, then a 16-bit byte sum of bytes 0
    // to 509.
    EXPECT_EQ(FrameChecksum(B.data(), 0, 507), Le16(B, 508));
    uint16_t sum = 0;
    for (int i = 0; i < 510; ++i)
        sum = static_cast<uint16_t>(sum + B[i]);
    EXPECT_EQ(sum, Le16(B, 510));
    // Channel 2 takes SnValue[1], which is 0x20.
    EXPECT_EQ(Le32(B, 76), 0x20u); // channel 2's own serial number
    EXPECT_EQ(Le32(B, 42), 0u);    // no flash start on channel 2
    // The part name is cut to 16 bytes at 240. With no object file name, byte 256 is '?' and the
    // rest to 303 is zero.
    EXPECT_EQ(0, std::memcmp(B.data() + 240, "HC32L136K8TA-LQF", 16));
    EXPECT_EQ(B[256], '?');
    for (int i = 257; i < 304; ++i)
        EXPECT_EQ(B[i], 0) << i;
    for (int i = 0; i < 528; ++i)
        ASSERT_EQ(f[1032 + i] ^ ((i % 2 == 0) ? kA : kB), S->OtpBuffer[i]) << i;
}

TEST_F(Builders, ProjectBlockFieldsAtTheirOffsets) {
    S->FlashStart = 0x00010000;
    S->SnOn = 15;
    S->SnWidth = 4;
    S->SnStep = 0x0102;
    S->SnAddress = 0x08001FF0;
    S->SnValue = {0x11223344, 2, 3, 4};
    S->FlashAcc = 0xC3D4;
    S->CountLimitOn = 15;
    S->CountLimit = 0x05060708;
    for (int i = 0; i < 128; ++i)
        S->OptionBytes[i] = static_cast<uint8_t>(0x80 + i);
    S->McuName = "HC32F003C4UA";
    S->ObjectFileName = "prog.hex";
    // A constant draw makes the command frame and the project block agree, however many draws each
    // takes.
    S->Rng.Source = [] { return uint8_t{0x77}; };
    TakeChannelJob(*S, 1, true);
    // The chip-parameter block as a command frame carries it, with the same draws.
    EXPECT_TRUE(SendChipCommand(*S, 1, CmdChipOp, SubBlankCheck));
    const std::vector<uint8_t> f = LastFrame();
    // The buffer is prefilled with 0xEE, so any byte the builder leaves unwritten fails the zero
    // bytes expected below.
    std::fill(S->Ch(1).ChanFrameBuffer.begin(), S->Ch(1).ChanFrameBuffer.end(), 0xEE);
    BuildProjectBlock(*S, 1);
    // The block is compared as built, without descrambling.
    const uint8_t* B = S->Ch(1).ChanFrameBuffer.data() + 8;

    std::vector<uint8_t> want(512, 0);
    std::memcpy(want.data(), "QKTR", 4);
    // Bytes 4 to 67 are the chip-parameter block of the command frame.
    std::copy(f.begin() + 8, f.begin() + 72, want.begin() + 4);
    want[68] = 15;
    want[69] = 4;
    want[70] = 0x02, want[71] = 0x01;
    want[72] = 0xF0, want[73] = 0x1F, want[74] = 0x00, want[75] = 0x08;
    // The first value, channel 1's own serial number, little-endian.
    want[76] = 0x44, want[77] = 0x33, want[78] = 0x22, want[79] = 0x11;
    // FlashAcc again, besides its copy inside the parameter block at 4 + 50.
    want[80] = 0xD4, want[81] = 0xC3;
    want[84] = 15;
    want[86] = 0x08, want[87] = 0x07, want[88] = 0x06, want[89] = 0x05;
    for (int i = 0; i < 128; ++i)
        want[112 + i] = static_cast<uint8_t>(0x80 + i);
    std::memcpy(want.data() + 240, "HC32F003C4UA", 12);
    std::memcpy(want.data() + 256, "prog.hex", 8);
    // The random tail, 304 to 507, holds the constant draw.
    std::fill(want.begin() + 304, want.begin() + 508, 0x77);
    const uint16_t c = FrameChecksum(want.data(), 0, 507);
    want[508] = static_cast<uint8_t>(c), want[509] = static_cast<uint8_t>(c >> 8);
    uint16_t sum = 0;
    for (int i = 0; i < 510; ++i)
        sum = static_cast<uint16_t>(sum + want[i]);
    want[510] = static_cast<uint8_t>(sum), want[511] = static_cast<uint8_t>(sum >> 8);
    // Parameter offset 38 shifted by the 4-byte tag: 4 + 38 = 42.
    EXPECT_EQ(Le32(want, 42), 0x00010000u); // the flash start of channel 1 inside the block
    for (int i = 0; i < 512; ++i)
        EXPECT_EQ(B[i], want[i]) << "block byte " << i;
}

// The image's first two bytes are the framing byte 0xC0 and the escape byte 0xDB.
TEST_F(Builders, EscapedBytesOnTheWire) {
    S->FlashImage.Edit()[0] = 0xC0;
    S->FlashImage.Edit()[1] = 0xDB;
    TakeChannelJob(*S, 1, false);
    S->Ch(1).ChanPhase = 1;
    S->Ch(1).ChanBlock = 0;
    EXPECT_TRUE(SendDownloadPacket(*S, 1));
    const auto& w = port[0].Writes.back();
    // Wire byte 0 opens the frame and the 8 header bytes follow, so the data begins at wire byte
    // 9, each byte there escaped into two.
    EXPECT_EQ(std::vector<uint8_t>(w.begin() + 9, w.begin() + 13),
              (std::vector<uint8_t>{0xDB, 0xDC, 0xDB, 0xDD}));
    auto f = LastFrame();
    EXPECT_EQ(f[8], 0xC0);
    EXPECT_EQ(f[9], 0xDB);
    // The checksum covers the unescaped bytes.
    EXPECT_TRUE(ChecksumRight(f));
}

} // namespace
