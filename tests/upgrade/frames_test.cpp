// Upgrade frames: checksum, the image block and its scrambler, the verify
// request, the identify reply test and the readers against simulated units.
#include "CommFwUpX.h"
#include "FTDI2xxFwUp.h"
#include "sim_fixture.h"
#include "upgrade/UpgradeUnit.h"

#include <gtest/gtest.h>

namespace {

// Builds a fault in one expression for the case tables; status and model default to 0 and empty,
// and the Status and OtherModel cases below fill them in.
sim::UpgradeFault Fault(sim::UpgradeFault::Kind kind, uint8_t status = 0, std::string model = {}) {
    sim::UpgradeFault f;
    f.kind = kind;
    f.status = status;
    f.model = std::move(model);
    return f;
}

// The first input is the eight-byte verify header used in VerifyRequestOnTheWire, where this sum
// appears on the wire low byte first as "DE 74".
TEST(UpgradeFrames, Checksum) {
    auto v = Hex("BA FF 37 00 00 00 00 00");
    EXPECT_EQ(UpgradeFrameChecksum(v.data(), 8), 0x74DE);
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(UpgradeFrameChecksum(abc, 3), 0x2543);
}

// A firmware set whose key bytes, constant and masks all differ, so that a
// payload byte shows which of them it went through.
struct DistinctKeys {
    // Byte i is i*7 + i/2048 truncated to 8 bits, so neighbouring bytes differ; for example byte 0
    // is 0 and byte 2048 is 1.
    uint8_t image[FirmwareImageSize] = {};
    const uint8_t keys[6] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20};
    // As ImageBlockHeaderKeysAndMasks checks it, 0x40 goes into every payload byte, 0x80 only into
    // even ones and 0x00 into odd ones.
    FirmwareSet set{image, keys, 0x40, 0x80, 0x00, 0, 0, FirmwareKind::StandIn};
    DistinctKeys() {
        for (size_t i = 0; i < FirmwareImageSize; ++i)
            image[i] = static_cast<uint8_t>(i * 7 + i / 2048);
    }
    // Block addresses count 16-bit words, so a block starting at 0x2400 begins at byte 2048 of the
    // image.
    uint8_t Stored(uint16_t addr, int p) const { return image[2 * (addr - 0x2000) + p]; }
};

TEST(UpgradeFrames, ImageBlockHeaderKeysAndMasks) {
    DistinctKeys k;
    uint8_t frame[2058];
    struct Case {
        uint16_t addr;
        uint8_t index;
        int evenKey, oddKey;
    };
    // Blocks pair up on keys: block index i uses key 2*(i/2) for even bytes and the next key for
    // odd ones; for example 0x2C00, index 3, uses keys 2 and 3.
    const Case cases[] = {{0x2000, 0, 0, 1}, {0x2400, 1, 0, 1}, {0x2800, 2, 2, 3},
                          {0x2C00, 3, 2, 3}, {0x3000, 4, 4, 5}, {0x3400, 5, 4, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "block 0x" << std::hex << c.addr);
        // 2058 is an 8-byte header, 2048 payload bytes and a 2-byte checksum.
        ASSERT_EQ(BuildImageBlockFrame(frame, CmdWriteImageBlock, c.addr, 6, k.set), 2058u);
        EXPECT_EQ(frame[0], 0xB7);
        // The address sits low byte first in bytes 1-2, and byte 3 is (address - 0x2000) / 0x400.
        EXPECT_EQ(frame[1] | frame[2] << 8, c.addr);
        EXPECT_EQ(frame[3], c.index);
        EXPECT_EQ(frame[4], 6);
        EXPECT_EQ(frame[5], 0x0F);
        EXPECT_EQ(frame[6] | frame[7] << 8, 2048);
        // For block 0x2000, even bytes get 0x01^0x40^0x80 = 0xC1 and odd bytes get 0x02^0x40 =
        // 0x42, so stored byte 0 goes out as 0xC1.
        uint8_t even = k.keys[c.evenKey] ^ 0x40 ^ 0x80;
        uint8_t odd = k.keys[c.oddKey] ^ 0x40 ^ 0x00;
        // Both ends and a middle byte of the payload, at even and odd positions.
        for (int p : {0, 1, 2, 1000, 2046, 2047}) {
            SCOPED_TRACE(testing::Message() << "byte " << p);
            EXPECT_EQ(frame[8 + p], k.Stored(c.addr, p) ^ (p % 2 ? odd : even));
        }
        // The checksum covers the 2056 bytes before it and is stored low byte first.
        EXPECT_EQ(frame[2056] | frame[2057] << 8, UpgradeFrameChecksum(frame, 2056));
    }
    ASSERT_EQ(BuildImageBlockFrame(frame, CmdWriteImageBlock, 0x2000, 6, k.set), 2058u);
    // The payload length 2048 shows here as "00 08".
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + 8), Hex("B7 00 20 00 06 0F 00 08"));
    // Outside the image nothing is built.
    EXPECT_EQ(BuildImageBlockFrame(frame, CmdWriteImageBlock, 0x3800, 6, k.set), 0u);
    EXPECT_EQ(BuildImageBlockFrame(frame, CmdWriteImageBlock, 0x1C00, 6, k.set), 0u);
}

TEST(UpgradeFrames, BuiltInSetMatchesItsExpectedChecksums) {
    // What a unit stores from the six blocks gives the two expected sums by
    // the unit's rule.
    const FirmwareSet& fw = Torvek310QDN_RV3;
    ASSERT_EQ(fw.ImageSize, sim::UpdateAreaSize);
    std::vector<uint8_t> area(fw.ImageSize);
    uint8_t frame[2058];
    // Stopping below 0x37FF ends the loop at 0x3400: six blocks of 2048 bytes, 12288 in all.
    for (uint16_t a = 0x2000; a < 0x37FF; a += 0x400) {
        ASSERT_EQ(BuildImageBlockFrame(frame, CmdWriteImageBlock, a, 6, fw), 2058u);
        std::copy(frame + 8, frame + 2056, area.begin() + 2 * (a - 0x2000));
    }
    EXPECT_EQ(sim::UpdateAreaSum1(area.data(), area.size()), fw.ExpectedSum1);
    EXPECT_EQ(sim::UpdateAreaSum2(area.data(), area.size()), fw.ExpectedSum2);
    // The payloads carry bytes that need escapes on the wire.
    EXPECT_NE(std::find(area.begin(), area.end(), 0xC0), area.end());
    EXPECT_NE(std::find(area.begin(), area.end(), 0xDB), area.end());
}

TEST(UpgradeFrames, IdentifyReplyTest) {
    // Lays 73 zero bytes, puts the head at 0 and the model text at 22, then cuts to `length`; a
    // length of 33 keeps bytes 22-32, which is "Torvek310QD".
    auto reply = [](const char* head, const std::string& model, size_t length) {
        std::vector<uint8_t> f(73, 0);
        auto h = Hex(head);
        std::copy(h.begin(), h.end(), f.begin());
        std::copy(model.begin(), model.end(), f.begin() + 22);
        f.resize(length);
        return f;
    };
    struct Case {
        std::vector<uint8_t> frame;
        IdentifyResult result;
        const char* model;
    };
    // A nonzero byte 3 or byte 4 reports a unit, and either alone is enough; a different third
    // byte is not an identify reply. "Torvek310QDX-2" matches on its first 11 characters, while
    // "Torvek310Q" is one character short and does not.
    const Case cases[] = {
        {reply("A3 A5 35 01 00", "Torvek310QDN", 73), IdentifyResult::Match, "Torvek310QDN"},
        {reply("A3 A5 35 00 01", "Torvek310QDN", 73), IdentifyResult::Match, "Torvek310QDN"},
        {reply("A3 A5 35 01 00", "Torvek310QDX-2", 73), IdentifyResult::Match, "Torvek310QDX-2"},
        {reply("A3 A5 35 01 00", "Torvek310ZA", 73), IdentifyResult::Mismatch, "Torvek310ZA"},
        {reply("A3 A5 35 01 00", "Torvek310Q", 73), IdentifyResult::Mismatch, "Torvek310Q"},
        {reply("A3 A5 35 00 00", "Torvek310QDN", 73), IdentifyResult::NoUnit, ""},
        {reply("A3 A5 36 01 00", "Torvek310QDN", 73), IdentifyResult::NotIdentify, ""},
        // The text ends at the decoded length; 33 bytes hold the 11 compared.
        {reply("A3 A5 35 01 00", "Torvek310QDN", 33), IdentifyResult::Match, "Torvek310QD"},
        {reply("A3 A5 35 01 00", "Torvek310ZA", 33), IdentifyResult::Mismatch, "Torvek310ZA"},
        {reply("A3 A5 35 00 00", "Torvek310QDN", 33), IdentifyResult::NoUnit, ""},
        // A reply that reports a unit but ends before that gives no verdict.
        {reply("A3 A5 35 01 00", "Torvek310ZA", 32), IdentifyResult::NotIdentify, ""},
        {reply("A3 A5 35 01 00", "Torvek310QDN", 30), IdentifyResult::NotIdentify, ""},
        // "No unit" rests on bytes 0-4 alone.
        {reply("A3 A5 35 00 00", "", 32), IdentifyResult::NoUnit, ""},
        {reply("A3 A5 35 00 00", "", 5), IdentifyResult::NoUnit, ""},
        {reply("A3 A5 35 00 00", "", 4), IdentifyResult::NotIdentify, ""},
        {reply("A3 A5 35 01 00", "", 4), IdentifyResult::NotIdentify, ""},
        {reply("A3 A5 35 01 00", "", 3), IdentifyResult::NotIdentify, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << ", " << c.frame.size() << " bytes");
        UpgradeState U;
        // An earlier, longer frame left a matching text behind.
        auto old = reply("A3 A5 35 01 00", "Torvek310QDN", 73);
        // The case frame overwrites only the start of the buffer, so FrameLength alone marks where
        // the reply ends. If a verdict read past it, the 32- and 30-byte cases would come out as
        // Match.
        std::copy(old.begin(), old.end(), U.FrameBuf.begin());
        std::copy(c.frame.begin(), c.frame.end(), U.FrameBuf.begin());
        U.FrameLength = static_cast<uint16_t>(c.frame.size());
        EXPECT_EQ(TestIdentifyReply(U), c.result);
        // DeviceModel is checked only when a verdict read the text; in the 33-byte cases it holds
        // just the characters inside the frame.
        if (c.result == IdentifyResult::Match || c.result == IdentifyResult::Mismatch) {
            EXPECT_STREQ(U.DeviceModel.data(), c.model);
        }
    }
}

TEST(UpgradeFrames, VerifyRequestOnTheWire) {
    SimFolder folder;
    RawPeer peer(folder.dir, "P1");
    UpgradeState U;
    ASSERT_EQ(OpenUsbPort(U, "P1"), UpgOk);
    ASSERT_TRUE(peer.Accept());
    SendVerifyRequest(U, CmdVerifyImage, 0x37FF);
    // Each request is framed by 0xC0, followed by four 0xFF bytes; 0x37FF travels low byte first
    // in bytes 1-2.
    auto want = Hex("C0 BA FF 37 00 00 00 00 00 DE 74 C0 FF FF FF FF");
    EXPECT_EQ(peer.Receive(want.size()), want);
    SendIdentifyRequest(U);
    auto id = Hex("C0 A3 A5 35 C0 FF FF FF FF");
    EXPECT_EQ(peer.Receive(id.size()), id);
}

// One unit, open, with the reply to one request pumped out and waiting.
struct OneUnit {
    SimFolder folder;
    sim::UpgradeUnit unit{folder.dir, "TVK0001"};
    UpgradeState U;
    // A failed open is recorded, but the test goes on.
    OneUnit() { EXPECT_EQ(OpenUsbPort(U, "TVK0001"), UpgOk); }
    // Runs the unit five Pump steps before the test reads the reply.
    void Answer() {
        for (int i = 0; i < 5; ++i)
            unit.Pump();
    }
};

TEST(UpgradeFrames, BlockReplyAgainstTheUnit) {
    using F = sim::UpgradeFault;
    struct Case {
        F fault;
        uint8_t result;
    };
    // A Status fault's byte comes back as the result itself, as with 0x23; Silence and Hold both
    // read as no reply.
    const Case cases[] = {
        {Fault(F::None), UpgOk},
        {Fault(F::Status, 0x23), 0x23},
        {Fault(F::BadChecksum), UpgChecksumError},
        {Fault(F::ZeroLength), UpgEmptyPayload},
        {Fault(F::ShortReply), UpgNoFrame},
        {Fault(F::Silence), UpgNoReply},
        {Fault(F::Hold), UpgNoReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fault " << int(c.fault.kind));
        OneUnit o;
        o.unit.Script(sim::UpgradeRequest::Block, c.fault);
        SendImageBlock(o.U, CmdWriteImageBlock, 0x2400, 6);
        o.Answer();
        EXPECT_EQ(ReadBlockReply(o.U), c.result);
        // The unit records the block under every reply fault, so each fault lies only in the
        // reply.
        EXPECT_EQ(o.unit.BlockAddresses(), std::vector<uint16_t>{0x2400});
    }
}

TEST(UpgradeFrames, BlockReplyChecksumCoversBytesZeroToEightWhateverItsLength) {
    // A 14-byte reply, N = 4: status 0, three more payload bytes, checksum.
    auto reply = [](bool overAll) {
        // Bytes 6-7 carry N = 4 low byte first, byte 8 is status 0 and 11 22 33 fill the rest of
        // the payload.
        auto f = Hex("B7 00 20 00 06 0F 04 00 00 11 22 33");
        uint16_t sum = UpgradeFrameChecksum(f.data(), overAll ? 12 : 9);
        f.push_back(static_cast<uint8_t>(sum));
        f.push_back(static_cast<uint8_t>(sum >> 8));
        return f;
    };
    // If the two sums were equal, the two cases could not tell the rules apart.
    ASSERT_NE(UpgradeFrameChecksum(reply(false).data(), 9),
              UpgradeFrameChecksum(reply(false).data(), 12));
    struct Case {
        bool overAll;
        uint8_t result;
    } const cases[] = {{false, UpgOk}, {true, UpgChecksumError}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overAll ? "over the whole frame" : "over the header");
        SimFolder folder;
        RawPeer peer(folder.dir, "P1");
        UpgradeState U;
        ASSERT_EQ(OpenUsbPort(U, "P1"), UpgOk);
        ASSERT_TRUE(peer.Accept());
        // Each reply byte 0xC0 inside the frame is sent as DB DC and each 0xDB as DB DD, between
        // two 0xC0 delimiters.
        std::vector<uint8_t> wire{0xC0};
        for (uint8_t b : reply(c.overAll)) {
            if (b == 0xC0 || b == 0xDB) {
                wire.push_back(0xDB);
                wire.push_back(b == 0xC0 ? 0xDC : 0xDD);
            } else {
                wire.push_back(b);
            }
        }
        wire.push_back(0xC0);
        peer.Send(wire);
        // Waits until the whole wire frame sits in the receive queue, so the read does not begin
        // on part of it.
        ASSERT_TRUE(PollUntil([&] {
            FTCOMSTAT st{};
            uint32_t e = 0;
            FT_W32_ClearCommError(U.UsbHandle, &e, &st);
            return st.cbInQue == wire.size();
        }));
        EXPECT_EQ(ReadBlockReply(U), c.result);
    }
}

TEST(UpgradeFrames, VerifyReplyAgainstTheUnit) {
    using F = sim::UpgradeFault;
    OneUnit o;
    SendVerifyRequest(o.U, CmdVerifyImage, 0x37FF);
    o.Answer();
    // The reply carries Sum2 in bytes 8-9 and Sum1 in bytes 10-11, each low byte first.
    ASSERT_EQ(ReadVerifyReply(o.U, 28), UpgOk);
    EXPECT_EQ(o.U.FrameBuf[8] | o.U.FrameBuf[9] << 8, o.unit.Sum2());
    EXPECT_EQ(o.U.FrameBuf[10] | o.U.FrameBuf[11] << 8, o.unit.Sum1());

    struct Case {
        F fault;
        uint8_t result;
    };
    const Case cases[] = {
        {Fault(F::Status, 5), 5},
        {Fault(F::Status, 0), UpgStatusOnlyReply}, // a status alone never passes as checksums
        {Fault(F::ShortReply), UpgNoReply},
        {Fault(F::Silence), UpgNoReply},
    };
    // The same open unit serves every case; each Script sets the fault for the next verify request
    // only.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fault " << int(c.fault.kind));
        o.unit.Script(sim::UpgradeRequest::Verify, c.fault);
        SendVerifyRequest(o.U, CmdVerifyImage, 0x37FF);
        o.Answer();
        EXPECT_EQ(ReadVerifyReply(o.U, 28), c.result);
    }
}

TEST(UpgradeFrames, VerifyReplyShorterThanItsMinimumWhenDecoded) {
    SimFolder folder;
    RawPeer peer(folder.dir, "P1");
    UpgradeState U;
    ASSERT_EQ(OpenUsbPort(U, "P1"), UpgOk);
    ASSERT_TRUE(peer.Accept());
    // 27 decoded bytes that take 30 on the wire.
    auto wire = Hex("C0 BA FF 37 00 00 00 14 00 DB DC DB DC");
    wire.resize(29, 0);
    wire.push_back(0xC0);
    peer.Send(wire);
    ASSERT_TRUE(PollUntil([&] {
        FTCOMSTAT s{};
        uint32_t e = 0;
        FT_W32_ClearCommError(U.UsbHandle, &e, &s);
        return s.cbInQue == wire.size();
    }));
    EXPECT_EQ(ReadVerifyReply(U, 28), UpgNoFrame);
}

TEST(UpgradeFrames, IdentifyAgainstTheUnit) {
    using F = sim::UpgradeFault;
    struct Case {
        F fault;
        uint8_t status;
        IdentifyResult result;
    };
    const Case cases[] = {
        {Fault(F::None), UpgOk, IdentifyResult::Match},
        {Fault(F::OtherModel, 0, "Torvek310ZA"), UpgOk, IdentifyResult::Mismatch},
        {Fault(F::NoUnit), UpgOk, IdentifyResult::NoUnit},
        {Fault(F::ShortReply), UpgNoIdentifyData, IdentifyResult::NotIdentify},
        {Fault(F::Silence), UpgNoIdentifyData, IdentifyResult::NotIdentify},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fault " << int(c.fault.kind));
        OneUnit o;
        o.unit.Script(sim::UpgradeRequest::Identify, c.fault);
        SendIdentifyRequest(o.U);
        o.Answer();
        // For ShortReply and Silence the read already fails, so no verdict is tested.
        ASSERT_EQ(ReadIdentifyReply(o.U, 0), c.status);
        if (c.status == UpgOk) {
            EXPECT_EQ(TestIdentifyReply(o.U), c.result);
        }
    }
}

} // namespace
