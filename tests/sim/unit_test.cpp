// Smoke tests of the simulated programmer unit: one per kind of answer, built
// from requests laid out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>

#include "link/TorvekComS.h"
#include "requests.h"
#include "sim/ProgrammerUnit.h"
#include "target/HeaderKeys.h"

using namespace sim;

using namespace simtest;

namespace {

// Project header payload scrambled with the given keys (bit 7 set).
std::vector<uint8_t> ProjectHeader(uint16_t flashKb, uint8_t keyA, uint8_t keyB,
                                   bool withOtp = false) {
    // The 512-byte block holds the tag at bytes 0..3, the 64-byte ParamBlock at 4..67, filler at
    // 304..507, a frame checksum over bytes 0..507 at 508..509, and the 16-bit byte sum of bytes
    // 0..509 at 510..511, all little-endian.
    std::vector<uint8_t> block(512, 0);
    block[0] = 'Q', block[1] = 'K', block[2] = 'T', block[3] = 'R';
    auto pb = ParamBlock(flashKb);
    std::copy(pb.begin(), pb.end(), block.begin() + 4);
    for (int i = 304; i < 508; ++i)
        block[i] = static_cast<uint8_t>(i * 3);
    uint16_t c = FrameChecksum(block.data(), 0, 507);
    block[508] = static_cast<uint8_t>(c & 0xFF), block[509] = static_cast<uint8_t>(c >> 8);
    uint16_t s = static_cast<uint16_t>(std::accumulate(block.begin(), block.begin() + 510, 0u));
    block[510] = static_cast<uint8_t>(s & 0xFF), block[511] = static_cast<uint8_t>(s >> 8);
    std::vector<uint8_t> p;
    // Two identical copies make 1024 bytes; the last test alters a byte in the second copy so that
    // the copies differ.
    for (int copy = 0; copy < 2; ++copy)
        p.insert(p.end(), block.begin(), block.end());
    // The OTP tail adds 528 bytes whose values are their index mod 256, so the job's otp[5] reads
    // back 5.
    if (withOtp)
        for (int i = 0; i < 528; ++i)
            p.push_back(static_cast<uint8_t>(i));
    // Scrambling covers the whole payload, OTP included: bytes at even offsets are XORed with keyA
    // and bytes at odd offsets with keyB.
    for (size_t i = 0; i < p.size(); ++i)
        p[i] ^= (i % 2 == 0) ? keyA : keyB;
    return p;
}

} // namespace

TEST(SimUnit, IdentifyReplyPassesTheConsoleModelTest) {
    ProgrammerUnit unit;
    // Leading trailer bytes and noise before the 0xC0, fed one byte at a time.
    std::vector<uint8_t> in = {0xFF, 0xFF, 0x12};
    in.insert(in.end(), IdentifyWire.begin(), IdentifyWire.end());
    std::vector<SimWrite> writes;
    // Each single byte may or may not produce writes; all are gathered so that OnlyFrame can
    // confirm that the junk before 0xC0 led to exactly one reply.
    for (uint8_t b : in) {
        auto w = unit.Feed(&b, 1);
        writes.insert(writes.end(), w.begin(), w.end());
    }
    auto f = OnlyFrame(writes);
    ASSERT_GE(f.size(), 73u);
    // A nonzero byte 3 marks a unit present; the NoUnitPresent fault below clears it and makes the
    // model check return 15.
    EXPECT_NE(f[3], 0);
    EXPECT_EQ(CheckIdentifyModel(f.data(), static_cast<uint16_t>(f.size()), "Torvek310QDN", 22), 0);
    ASSERT_EQ(unit.Requests().size(), 1u);
    EXPECT_TRUE(unit.Requests()[0].identify);

    UnitConfig other;
    other.model = "Torvek310ZA-B";
    // The reply carries the configured model text, which the check accepts for "Torvek310ZA" and
    // refuses for "Torvek310QDN".
    ProgrammerUnit za(other);
    auto g = OnlyFrame(za.Feed(IdentifyWire));
    EXPECT_EQ(CheckIdentifyModel(g.data(), static_cast<uint16_t>(g.size()), "Torvek310ZA", 22), 0);
    EXPECT_NE(CheckIdentifyModel(g.data(), static_cast<uint16_t>(g.size()), "Torvek310QDN", 22), 0);
}

TEST(SimUnit, BadRequestsGetChecksumErrorAndAreRecorded) {
    ProgrammerUnit unit;
    // breakChecksum flips bit 0 of the checksum's low byte.
    auto bad = Wire(CmdChipOp, SubBlankCheck, ParamBlock(64), true);
    EXPECT_EQ(StatusOf(OnlyFrame(unit.Feed(bad))), StatusChecksumError);
    // Length field that disagrees with the frame.
    auto w = Wire(CmdChipOp, SubBlankCheck, ParamBlock(64));
    // Only a frame byte changes and the checksum stays as built, so the unit answers with a
    // checksum error and records the request with checksumOk false.
    w[7] = 0x41;
    EXPECT_EQ(StatusOf(OnlyFrame(unit.Feed(w))), StatusChecksumError);
    // A bad escape inside the request.
    auto e = Wire(CmdChipOp, SubBlankCheck, ParamBlock(64));
    // 0xDB starts a SLIP escape, and 0x41 is neither of the two bytes allowed after it.
    e.insert(e.begin() + 5, {0xDB, 0x41});
    EXPECT_EQ(StatusOf(OnlyFrame(unit.Feed(e))), StatusChecksumError);
    // All three requests are recorded even though none was accepted, and the command is still read
    // from the one with the bad checksum.
    ASSERT_EQ(unit.Requests().size(), 3u);
    EXPECT_FALSE(unit.Requests()[0].checksumOk);
    EXPECT_FALSE(unit.Requests()[1].checksumOk);
    EXPECT_TRUE(unit.Requests()[2].badEscape);
    EXPECT_EQ(unit.Requests()[0].command, CmdChipOp);
}

TEST(SimUnit, ChipOperationsAgreeOnTheInMemoryChip) {
    ProgrammerUnit unit;
    const uint16_t kb = 8;
    auto op = [&](uint16_t sub) {
        return OnlyFrame(unit.Feed(Wire(CmdChipOp, sub, ParamBlock(kb))));
    };
    EXPECT_EQ(StatusOf(op(SubBlankCheck)), StatusOk);
    // After the blank check the in-memory flash holds 8 × 1024 = 8192 bytes, the size the
    // ParamBlock gives.
    ASSERT_EQ(unit.GetChip().flash.size(), kb * 1024u);

    auto b0 = Pattern(4096, 1), b1 = Pattern(4096, 99);
    auto r0 = OnlyFrame(unit.Feed(Wire(CmdProgramBlock, 0x0000, WithData(ParamBlock(kb), b0))));
    // Parameter 0x8004 programs the block that read-back parameter 4 returns; the address read
    // below places that block at byte 4096.
    auto r1 = OnlyFrame(unit.Feed(Wire(CmdProgramBlock, 0x8004, WithData(ParamBlock(kb), b1))));
    EXPECT_EQ(StatusOf(r0), StatusOk);
    EXPECT_EQ(StatusOf(r1), StatusOk);
    EXPECT_EQ(StatusOf(op(SubBlankCheck)), StatusNotBlank);

    // Verify / read-back: the block comes back as data with a right checksum.
    auto rb = OnlyFrame(unit.Feed(Wire(CmdReadBlock, 4, ParamBlock(kb))));
    EXPECT_EQ(StatusOf(rb), StatusOk);
    EXPECT_EQ(DataOf(rb), b1);

    // Address read of 32 bytes at 0x0FF0 spans both blocks.
    auto ra = ParamBlock(kb);
    // The address 0x0FF0 = 4080 goes little-endian into bytes 48..49 and the length 32 into byte
    // 52, so bytes 4080..4111 come back: the last 16 of b0 and the first 16 of b1.
    ra[48] = 0xF0, ra[49] = 0x0F, ra[52] = 32;
    auto ar = DataOf(OnlyFrame(unit.Feed(Wire(CmdChipOp, SubReadAddress, ra))));
    std::vector<uint8_t> want(b0.end() - 16, b0.end());
    want.insert(want.end(), b1.begin(), b1.begin() + 16);
    EXPECT_EQ(ar, want);

    auto id = DataOf(op(SubReadChipId));
    EXPECT_EQ(id.size(), 12u);
    // The 12 ID bytes must equal the chip's uid.
    EXPECT_TRUE(std::equal(id.begin(), id.end(), unit.GetChip().uid.begin()));

    // Option bytes with protection: blank check and read-back report it.
    std::vector<uint8_t> opts(128, 0x5A);
    // Options byte 0x10 in the ParamBlock asks for protection while the 128 option bytes of 0x5A
    // are written.
    auto w = OnlyFrame(
        unit.Feed(Wire(CmdChipOp, SubWriteOptions, WithData(ParamBlock(kb, 0x10), opts))));
    EXPECT_EQ(StatusOf(w), StatusOk);
    EXPECT_EQ(unit.GetChip().options[0], 0x5A);
    EXPECT_EQ(StatusOf(op(SubReadOptions)), StatusOk);
    EXPECT_EQ(StatusOf(op(SubBlankCheck)), StatusReadProtected);
    EXPECT_EQ(StatusOf(OnlyFrame(unit.Feed(Wire(CmdReadBlock, 0, ParamBlock(kb))))),
              StatusReadProtected);

    // Erase lifts the protection as well, so the blank check that follows passes again.
    EXPECT_EQ(StatusOf(op(SubErase)), StatusOk);
    EXPECT_EQ(StatusOf(op(SubBlankCheck)), StatusOk);

    // Every request was recorded with its command and parameter.
    const auto& q = unit.Requests();
    ASSERT_GE(q.size(), 3u);
    EXPECT_EQ(q[1].command, CmdProgramBlock);
    EXPECT_EQ(q[2].parameter, 0x8004);
    // The second program request carries the 64-byte ParamBlock plus 4096 data bytes, 4160 in all.
    EXPECT_EQ(q[2].payload.size(), 4160u);
    EXPECT_TRUE(q[2].checksumOk);
}

TEST(SimUnit, WrongLayoutsAreRefused) {
    ProgrammerUnit unit;
    // Chip op without its ChipParamBlock.
    EXPECT_EQ(StatusOf(OnlyFrame(unit.Feed(Wire(CmdChipOp, SubErase, {1, 2, 3})))), StatusBadFrame);
    // Header identity that differs from the ChipParamBlock.
    auto pb = ParamBlock(8);
    // Wire always puts 0x07 in header byte 5, so 0x09 here makes the ParamBlock disagree with the
    // header.
    pb[5] = 0x09;
    EXPECT_EQ(StatusOf(OnlyFrame(unit.Feed(Wire(CmdChipOp, SubErase, pb)))), StatusBadFrame);
    // Data block before any project header.
    EXPECT_EQ(StatusOf(OnlyFrame(unit.Feed(Wire(CmdDownloadBlock, 0, Pattern(4096, 0))))),
              StatusBadFrame);
    // OTP read answers with the OTP bytes.
    EXPECT_EQ(DecodeFrames(Concat(unit.Feed(Wire(CmdReadBlockNext, 0, ParamBlock(8))))).at(0).size(),
              528u + 10u);
}

TEST(SimUnit, DownloadThenResetRunsStandalone) {
    UnitConfig cfg;
    cfg.standaloneParts = 2;
    cfg.partResults = {PartPass, 0x2A};
    ProgrammerUnit unit(cfg);
    const uint16_t kb = 8;
    auto status = [&](const std::vector<uint8_t>& wire) {
        return StatusOf(OnlyFrame(unit.Feed(wire)));
    };
    // The RAM loader block of 4096 bytes of 0xFF is accepted before the project header.
    EXPECT_EQ(status(Wire(CmdRamLoader, 0, std::vector<uint8_t>(4096, 0xFF))), StatusOk);
    const uint8_t keyA = HeaderKeyA | 0x80, keyB = HeaderKeyB | 0x80;
    // Keys other than the shared ones: the unit cannot read the header.
    EXPECT_EQ(status(Wire(CmdProjectHeader, 0, ProjectHeader(kb, keyA ^ 0x01, keyB, true))),
              StatusChecksumError);
    auto header = ProjectHeader(kb, keyA, keyB, true);
    EXPECT_EQ(status(Wire(CmdProjectHeader, 0, header)), StatusOk);
    EXPECT_TRUE(unit.GetJob().headerOk);
    EXPECT_EQ(unit.GetJob().keyA, keyA);
    EXPECT_EQ(unit.GetJob().FlashKb(), kb);
    EXPECT_EQ(unit.GetJob().otp[5], 5);
    EXPECT_EQ(status(Wire(CmdDownloadBlock, 0, Pattern(4096, 3))), StatusOk);
    EXPECT_EQ(status(Wire(CmdDownloadBlock, 4, Pattern(4096, 4))), StatusOk);
    // Blocks at parameters 0 and 4 are laid end to end, giving an 8192-byte image.
    EXPECT_EQ(unit.GetJob().image, WithData(Pattern(4096, 3), Pattern(4096, 4)));

    // The reset frame: no reply, then the progress reports, each its own write.
    std::vector<uint8_t> reset = {0xC0, 0x8A, 'R', 'E', 'S', 'T', 0xA8, 0x02, 0x00, 0x00, 0x00};
    // The checksum covers the 10 bytes after the opening 0xC0, indices 0..9, and is appended
    // little-endian before the closing 0xC0 and the five 0xFF.
    std::vector<uint8_t> f(reset.begin() + 1, reset.end());
    uint16_t c = FrameChecksum(f.data(), 0, 9);
    reset.push_back(static_cast<uint8_t>(c & 0xFF));
    reset.push_back(static_cast<uint8_t>(c >> 8));
    reset.insert(reset.end(), {0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    auto writes = unit.Feed(reset);
    ASSERT_FALSE(writes.empty());
    std::vector<uint8_t> phases, results;
    for (const auto& w : writes) {
        // Each progress report comes after a nonzero pause.
        EXPECT_GT(w.delayMs, 0);
        auto frames = DecodeFrames(w.bytes);
        ASSERT_EQ(frames.size(), 1u);
        const auto& p = frames[0];
        ASSERT_GE(p.size(), 8u);
        // The first 8 bytes of each report sum to 0 mod 256.
        EXPECT_EQ(std::accumulate(p.begin(), p.begin() + 8, 0u) % 256, 0u);
        phases.push_back(p[1]);
        // Each InfoCompleted report carries its part's result in byte 2, so the two configured
        // results come back in order.
        if (p[1] == InfoCompleted) results.push_back(p[2]);
        if (p[1] == InfoProgram) {
            // Program reports carry the flash size in KB, little-endian in bytes 5..6.
            EXPECT_EQ(p[5] | (p[6] << 8), kb);
        }
    }
    EXPECT_EQ(phases.front(), InfoStart);
    EXPECT_EQ(phases.back(), InfoCompleted);
    EXPECT_EQ(results, (std::vector<uint8_t>{PartPass, 0x2A}));
    EXPECT_EQ(unit.GetJob().resets, 1);

    // A scrambled header whose copies differ is refused, and a reset after it runs nothing.
    header[600] ^= 1;
    EXPECT_EQ(status(Wire(CmdProjectHeader, 0, header)), StatusChecksumError);
    EXPECT_FALSE(unit.GetJob().headerOk);
    // With no accepted header a reset produces no writes at all.
    EXPECT_TRUE(unit.Feed(reset).empty());
}

TEST(SimUnit, ScriptedFaultsShapeTheReply) {
    auto blank = Wire(CmdChipOp, SubBlankCheck, ParamBlock(8));
    struct Case {
        const char* name;
        Fault fault;
        std::function<void(const std::vector<SimWrite>&)> check;
    };
    std::vector<Case> cases = {
        {"status", Fault::WithStatus(0x44),
         [](auto& w) { EXPECT_EQ(StatusOf(OnlyFrame(w)), 0x44); }},
        {"silence", Fault::Silent(), [](auto& w) { EXPECT_TRUE(w.empty()); }},
        {"delay", Fault::Delayed(700),
         [](auto& w) {
             ASSERT_EQ(w.size(), 1u);
             // The whole reply comes in one write, held back 700 ms.
             EXPECT_EQ(w[0].delayMs, 700);
         }},
        {"split", Fault::SplitInto(3, 12),
         [](auto& w) {
             // Three writes, with the second one 12 ms behind, still reassemble into one valid OK
             // frame.
             ASSERT_EQ(w.size(), 3u);
             EXPECT_EQ(w[1].delayMs, 12);
             EXPECT_EQ(StatusOf(OnlyFrame(w)), StatusOk);
         }},
        {"checksum", Fault::WrongChecksum(),
         [](auto& w) { EXPECT_EQ(StatusOf(OnlyFrame(w)), StatusChecksumError); }},
        {"escape", Fault::WrongEscape(),
         [](auto& w) {
             auto all = Concat(w);
             const uint8_t bad[] = {0xDB, 0x41};
             EXPECT_NE(std::search(all.begin(), all.end(), std::begin(bad), std::end(bad)),
                       all.end());
         }},
        {"garbage", Fault::GarbageFirst({0x11, 0x22}),
         [](auto& w) {
             auto all = Concat(w);
             EXPECT_EQ(all[0], 0x11);
             // The two garbage bytes come first, so the frame's 0xC0 is at index 2.
             EXPECT_EQ(all[2], 0xC0);
         }},
        {"doubled", Fault::DoubledStart(),
         [](auto& w) {
             auto all = Concat(w);
             EXPECT_EQ(all[0], 0xC0);
             EXPECT_EQ(all[1], 0xC0);
         }},
        {"two frames", Fault::Twice(),
         [](auto& w) {
             ASSERT_EQ(w.size(), 1u);
             // Both frames share a single write.
             EXPECT_EQ(DecodeFrames(w[0].bytes).size(), 2u);
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh unit, so one case's fault cannot leak into the next.
        ProgrammerUnit unit;
        // The fault is armed for one matching request (count 1), only for CmdChipOp with
        // SubBlankCheck.
        unit.ScriptFault(CmdChipOp, c.fault, 1, SubBlankCheck);
        c.check(unit.Feed(blank));
        // Only the next matching request is hit.
        EXPECT_EQ(StatusOf(OnlyFrame(unit.Feed(blank))), StatusOk);
    }

    ProgrammerUnit unit;
    // A fault for another chip operation leaves the blank check alone.
    unit.ScriptFault(CmdChipOp, Fault::WithStatus(0x44), -1, SubErase);
    EXPECT_EQ(StatusOf(OnlyFrame(unit.Feed(blank))), StatusOk);
    // Short data: one byte fewer, consistent length field and checksum.
    unit.ScriptFault(CmdReadBlock, Fault::ShortBy(1));
    auto rb = OnlyFrame(unit.Feed(Wire(CmdReadBlock, 0, ParamBlock(8))));
    EXPECT_EQ(StatusOf(rb), StatusOk);
    // A normal 4 KB read-back returns 4096 bytes, so ShortBy(1) gives 4095 while the status stays
    // OK.
    EXPECT_EQ(DataOf(rb).size(), 4095u);
    // Identify: another model, then no unit.
    unit.ScriptFault(FaultIdentify, Fault::ModelText("Other"));
    auto a = OnlyFrame(unit.Feed(IdentifyWire));
    EXPECT_NE(CheckIdentifyModel(a.data(), static_cast<uint16_t>(a.size()), "Torvek310QDN", 22), 0);
    unit.ScriptFault(FaultIdentify, Fault::NoUnitPresent());
    auto b = OnlyFrame(unit.Feed(IdentifyWire));
    // With no unit present, byte 3 is 0 and the model check returns 15, not 0.
    EXPECT_EQ(b[3], 0);
    EXPECT_EQ(CheckIdentifyModel(b.data(), static_cast<uint16_t>(b.size()), "Torvek310QDN", 22),
              15);
}
