/*
 * Tests the link's frame layer: the two 16-bit sums, SLIP encoding with its escapes and trailer,
 * spotting and decoding a complete frame, the reply-status and identify-model checks, the send
 * path, and how the receive buffer handles overflow. AppendReceivedChunk fills a channel's receive
 * buffer, which HasCompleteFrame and DecodeSlipFrame then read. DecodeSlipFrame takes the byte
 * count in and gives it back changed: after a decode, the bytes it did not consume sit at the
 * start of the input and count holds how many there are. On an incomplete frame it changes neither
 * len nor count.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "link/Comm2GDx.h"
#include "link/TorvekComS.h"
#include "target/ChannelJob.h"
#include "target/ConsoleState.h"

using Bytes = std::vector<uint8_t>;

TEST(FrameChecksum, Vectors) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    // The bounds are inclusive, so 0..2 covers all three bytes, and a single byte sums to itself.
    EXPECT_EQ(FrameChecksum(abc, 0, 2), 0x2543);
    const uint8_t one[] = {0x9A};
    EXPECT_EQ(FrameChecksum(one, 0, 0), 0x9A);
    const uint8_t reset[] = {0x8A, 0x52, 0x45, 0x53, 0x54, 0xA8, 0x02, 0x00, 0x00, 0x00};
    EXPECT_EQ(FrameChecksum(reset, 0, 9), 0x02CD);
    // A start past the end, or bounds far outside the array, give 0.
    EXPECT_EQ(FrameChecksum(abc, 2, 1), 0);
    EXPECT_EQ(FrameChecksum(abc, 0x1000000, 0x1000001), 0);
    EXPECT_EQ(FrameChecksum(abc, 0, 0x1000000), 0);
}

TEST(NegByteSum16, Vectors) {
    const uint8_t b[] = {1, 2, 3};
    // The bytes sum to 6, and 0x10000 - 6 = 0xFFFA.
    EXPECT_EQ(NegByteSum16(b, 0, 2), 0xFFFA);
    // 257 bytes of 0xFF sum to 65535, and the extra 1 wraps the sum to 0x10000, which keeps 0 in
    // 16 bits.
    std::vector<uint8_t> big(257, 0xFF); // 257 * 255 = 65535
    big.push_back(1);
    EXPECT_EQ(NegByteSum16(big.data(), 0, 257), 0);
    EXPECT_EQ(NegByteSum16(b, 2, 0), 0);
}

// Each output opens and closes with 0xC0 and ends with five 0xFF trailer bytes. Inside, 0xC0
// becomes DB DC and 0xDB becomes DB DD. The second case is the ten-byte frame above with its sum
// 0x02CD appended low byte first.
TEST(SlipEncode, Table) {
    struct Case {
        Bytes in, out;
    } cases[] = {
        {{0xC0, 0xDB, 0x00},
         {0xC0, 0xDB, 0xDC, 0xDB, 0xDD, 0x00, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{0x8A, 0x52, 0x45, 0x53, 0x54, 0xA8, 0x02, 0x00, 0x00, 0x00, 0xCD, 0x02},
         {0xC0, 0x8A, 0x52, 0x45, 0x53, 0x54, 0xA8, 0x02, 0x00, 0x00, 0x00, 0xCD, 0x02, 0xC0, 0xFF,
          0xFF, 0xFF, 0xFF, 0xFF}},
        {{0x41}, {0xC0, 0x41, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << &c - cases);
        uint8_t out[64];
        // The return value is the encoded length, so only the first n bytes of out are compared.
        uint16_t n =
            SlipEncodeFrame(c.in.data(), out, static_cast<uint16_t>(c.in.size()), sizeof out);
        EXPECT_EQ(Bytes(out, out + n), c.out);
    }
    // Two 0xC0 bytes need 1 + 4 + 1 + 5 = 11 bytes, which is more than 8, so the encoder returns
    // 0.
    uint8_t small[8];
    const uint8_t two[] = {0xC0, 0xC0};
    EXPECT_EQ(SlipEncodeFrame(two, small, 2, sizeof small), 0) << "would not fit";
}

TEST(SlipEncode, ChecksumBytesThatNeedEscapesRoundTrip) {
    // Find payloads whose checksum bytes are 0xC0 or 0xDB, and check they survive.
    auto S = std::make_unique<ConsoleState>();
    int found = 0;
    for (int v = 0; v < 65536 && found < 4; ++v) {
        // Bytes 8 and 9 vary with v, the sum covers bytes 0..9, and it is stored low byte first at
        // 10 and 11.
        uint8_t f[12] = {0x10, 0, 0, 0x1C, 0, 0, 2, 0, uint8_t(v), uint8_t(v >> 8)};
        uint16_t sum = FrameChecksum(f, 0, 9);
        uint8_t lo = uint8_t(sum), hi = uint8_t(sum >> 8);
        if (!(lo == 0xC0 || lo == 0xDB || hi == 0xC0 || hi == 0xDB)) continue;
        ++found;
        f[10] = lo;
        f[11] = hi;
        uint8_t enc[64];
        uint16_t n = SlipEncodeFrame(f, enc, 12, sizeof enc);
        uint8_t dec[64];
        uint16_t len = 0, count = n;
        ASSERT_EQ(DecodeSlipFrame(enc, dec, sizeof dec, len, count), StatusOk);
        ASSERT_EQ(len, 12);
        EXPECT_EQ(Bytes(dec, dec + 12), Bytes(f, f + 12));
        // After the frame, only the five 0xFF trailer bytes are left unconsumed.
        EXPECT_EQ(count, 5) << "the trailer stays behind";
    }
    EXPECT_EQ(found, 4);
}

// A frame needs an opening 0xC0, at least one byte that is not 0xC0, and a closing 0xC0. Bytes
// before the opening do not matter.
TEST(HasCompleteFrame, Table) {
    struct Case {
        Bytes in;
        bool want;
    } cases[] = {
        {{0xC0}, false},
        {{0x55, 0xC0, 0x41, 0xC0}, true},
        {{0xC0, 0x41, 0x42}, false},
        {{0x41, 0x42}, false},
        // A run of frame ends holds no frame, however long.
        {{0xC0, 0xC0}, false},
        {{0xC0, 0xC0, 0xC0}, false},
        {{0xC0, 0xC0, 0x41, 0xC0}, true},
        {{0xC0, 0xC0, 0xC0, 0x41, 0xC0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << &c - cases);
        EXPECT_EQ(HasCompleteFrame(c.in.data(), static_cast<uint32_t>(c.in.size())), c.want);
    }
}

namespace {
struct DecodeResult {
    uint8_t status;
    Bytes frame;
    Bytes rest;
};
// len is preset to 0xEEEE so the test can see whether the decoder wrote it. rest is read from the
// front of rx because the decoder moves the unconsumed tail there.
DecodeResult Decode(Bytes rx) {
    uint8_t frame[64] = {};
    uint16_t len = 0xEEEE, count = static_cast<uint16_t>(rx.size());
    uint8_t st = DecodeSlipFrame(rx.data(), frame, sizeof frame, len, count);
    DecodeResult r{st, {}, {}};
    if (st != StatusIncomplete) {
        r.frame.assign(frame, frame + len);
        r.rest.assign(rx.begin(), rx.begin() + count);
    } else {
        EXPECT_EQ(len, 0xEEEE);
        EXPECT_EQ(count, rx.size());
    }
    return r;
}
const Bytes Eight = {1, 2, 3, 4, 5, 6, 7, 8};
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const auto& p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}
} // namespace

// Leading 0xC0 runs are skipped. The frame closes at the first 0xC0 after data, and any 0xC0 after
// that stays unconsumed. A bad escape (DB 41) ends the frame with StatusBadFrame, and only what
// follows the bad pair is left. A DB just before the closing 0xC0 is dropped. Seven decoded bytes
// are returned but reported as StatusBadFrame.
TEST(DecodeSlipFrame, Table) {
    struct Case {
        const char* name;
        Bytes rx;
        uint8_t status;
        Bytes frame, rest;
    } cases[] = {
        {"garbage before", Cat({{0x55, 0xC0}, Eight, {0xC0}}), StatusOk, Eight, {}},
        {"doubled opening", Cat({{0xC0, 0xC0}, Eight, {0xC0}}), StatusOk, Eight, {}},
        {"frame end before a doubled opening",
         Cat({{0xC0, 0xC0, 0xC0}, Eight, {0xC0}}),
         StatusOk,
         Eight,
         {}},
        {"run of frame ends",
         Cat({{0x55, 0xC0, 0xC0, 0xC0, 0xC0}, Eight, {0xC0, 0xC0}}),
         StatusOk,
         Eight,
         {0xC0}},
        {"escapes",
         Cat({{0xC0, 0xDB, 0xDC, 0xDB, 0xDD}, Eight, {0xC0}}),
         StatusOk,
         Cat({{0xC0, 0xDB}, Eight}),
         {}},
        {"bad escape",
         Cat({{0xC0}, Eight, {0xDB, 0x41, 0x77, 0xC0}}),
         StatusBadFrame,
         {},
         {0x77, 0xC0}},
        {"DB before closing", Cat({{0xC0}, Eight, {0xDB, 0xC0}}), StatusOk, Eight, {}},
        {"seven bytes",
         {0xC0, 1, 2, 3, 4, 5, 6, 7, 0xC0},
         StatusBadFrame,
         {1, 2, 3, 4, 5, 6, 7},
         {}},
        {"rest kept", Cat({{0xC0}, Eight, {0xC0, 0xFF, 0xC0}}), StatusOk, Eight, {0xFF, 0xC0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Decode(c.rx);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.frame, c.frame);
        EXPECT_EQ(r.rest, c.rest);
    }
    // Runs made only of 0xC0, or bytes with no 0xC0 at all, stay incomplete.
    EXPECT_EQ(Decode({0xC0, 0xC0}).status, StatusIncomplete);
    EXPECT_EQ(Decode({0xC0, 0xC0, 0xC0}).status, StatusIncomplete);
    EXPECT_EQ(Decode({0x11, 0x22}).status, StatusIncomplete);
}

TEST(DecodeSlipFrame, SplitAtEveryPositionWaitsThenDecodes) {
    // Two chunks as the receive path takes them: the first part is held, and
    // the frame decodes once the part with its closing 0xC0 is in.
    const Bytes body = {0x10, 0xDB, 0xDC, 3, 4, 5, 6, 7, 8};
    // Each split is tried with a single opening 0xC0 and with a doubled one.
    for (const Bytes& opening : {Bytes{0xC0}, Bytes{0xC0, 0xC0}}) {
        const Bytes wire = Cat({opening, body, {0xC0}});
        for (size_t cut = 1; cut < wire.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << opening.size() << " opening, cut " << cut);
            auto S = std::make_unique<ConsoleState>();
            auto& C = S->Ch(1);
            uint8_t dec[32];
            uint16_t len = 0;
            AppendReceivedChunk(*S, 1, wire.data(), cut);
            uint16_t count = C.ChanRxLength;
            // If the held part alone already looks complete, decoding it must still say incomplete
            // and leave the count unchanged.
            if (HasCompleteFrame(C.ChanRxBuffer.data(), count)) {
                EXPECT_EQ(DecodeSlipFrame(C.ChanRxBuffer.data(), dec, sizeof dec, len, count),
                          StatusIncomplete);
                EXPECT_EQ(count, cut);
            }
            AppendReceivedChunk(*S, 1, wire.data() + cut, wire.size() - cut);
            count = C.ChanRxLength;
            ASSERT_TRUE(HasCompleteFrame(C.ChanRxBuffer.data(), count));
            ASSERT_EQ(DecodeSlipFrame(C.ChanRxBuffer.data(), dec, sizeof dec, len, count),
                      StatusOk);
            // The DB DC escape decodes to 0xC0, so nine body bytes come out as eight.
            EXPECT_EQ(Bytes(dec, dec + len), Bytes({0x10, 0xC0, 3, 4, 5, 6, 7, 8}));
        }
    }
}

// Thirty-eight body bytes do not fit the 16-byte capacity, so the result is StatusBadFrame, and
// the four guard bytes after the buffer must still read 0xEE.
TEST(DecodeSlipFrame, NeverWritesPastTheFrameBuffer) {
    Bytes rx(40, 0x41);
    rx.front() = 0xC0;
    rx.back() = 0xC0;
    uint8_t frame[16 + 4];
    std::fill(std::begin(frame), std::end(frame), 0xEE);
    uint16_t len = 0, count = static_cast<uint16_t>(rx.size());
    EXPECT_EQ(DecodeSlipFrame(rx.data(), frame, 16, len, count), StatusBadFrame);
    for (int i = 16; i < 20; ++i)
        EXPECT_EQ(frame[i], 0xEE);
}

namespace {
// Puts a raw, already decoded reply into the channel's frame buffer, where CheckReplyStatus reads
// it.
void PutReply(ConsoleState& S, int ch, Bytes r) {
    std::copy(r.begin(), r.end(), S.Ch(ch).ChanFrameBuffer.begin());
}
} // namespace

// With the sum intact, the byte at offset 8 (0x15) is returned as the status. Changing one sum
// byte gives StatusChecksumError. A ten-byte reply, header and sum only, gives StatusOk.
TEST(CheckReplyStatus, Table) {
    auto S = std::make_unique<ConsoleState>();
    PutReply(*S, 2, {0, 0, 0, 0, 0, 0, 1, 0, 0x15, 0x1C, 0x25});
    EXPECT_EQ(CheckReplyStatus(*S, 2, 11), 0x15);
    PutReply(*S, 2, {0, 0, 0, 0, 0, 0, 1, 0, 0x15, 0x1D, 0x25});
    EXPECT_EQ(CheckReplyStatus(*S, 2, 11), StatusChecksumError);
    Bytes d = {0, 0, 0, 0, 0, 0, 0, 0};
    uint16_t s = FrameChecksum(d.data(), 0, 7);
    d.push_back(uint8_t(s));
    d.push_back(uint8_t(s >> 8));
    PutReply(*S, 3, d);
    EXPECT_EQ(CheckReplyStatus(*S, 3, 10), StatusOk);
}

TEST(CheckIdentifyModel, Table) {
    // Builds an 80-byte identify reply: A3 A5 35, a byte at offset 3, and the model text from
    // offset 22.
    auto make = [](const std::string& model, uint8_t b3 = 1) {
        Bytes f(80, 0);
        f[0] = 0xA3;
        f[1] = 0xA5;
        f[2] = 0x35;
        f[3] = b3;
        std::copy(model.begin(), model.end(), f.begin() + 22);
        return f;
    };
    struct Case {
        Bytes f;
        uint16_t len;
        const char* expect;
        bool accepted;
    } cases[] = {
        {make("Torvek310QDN-V3"), 80, "Torvek310QDN", true},
        {make("Torvek310QD"), 80, "Torvek310QDN", false},
        {make("Torvek310ZA"), 80, "Torvek310ZA", true},
        {make("Torvek310Q\x7F"
              "DN"),
         80, "Torvek310Q\x7F", true},
        {make("Torvek310Q\xA1"
              "DN"),
         80, "Torvek310Q", true},
        {make("Torvek310Q\xA1"
              "DN"),
         80, "Torvek310QDN", false},
        {make("Torvek310QDN"), 30, "Torvek310QDN", false}, // text ends at the decoded length
        {make("Torvek310QDN"), 34, "Torvek310QDN", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << &c - cases);
        EXPECT_EQ(CheckIdentifyModel(c.f.data(), c.len, c.expect, 22) == 0, c.accepted);
    }
    // A zero at offset 3, or a changed second byte, gives 15.
    auto z = make("Torvek310QDN", 0);
    EXPECT_EQ(CheckIdentifyModel(z.data(), 80, "Torvek310QDN", 22), 15);
    auto w = make("Torvek310QDN");
    w[1] = 0xA4;
    EXPECT_EQ(CheckIdentifyModel(w.data(), 80, "Torvek310QDN", 22), 15);
}

namespace {
// Keeps every write exactly as sent and always reports success.
struct RecordingPort : FramePort {
    std::vector<Bytes> writes;
    bool WriteBytes(const uint8_t* d, uint32_t n) override {
        writes.emplace_back(d, d + n);
        return true;
    }
};
} // namespace

TEST(SendPath, HeaderChecksumEncodeAndIdentify) {
    auto S = std::make_unique<ConsoleState>();
    S->SetStartDefaults();
    RecordingPort port;
    S->Ch(1).ChanComm = &port;
    // The job has to be taken first, because the header carries the job's chip identity.
    TakeChannelJob(*S, 1, true); // the header carries the chip identity of the job
    // The header bytes are 0x55, then 0x1234 low byte first, then bytes 3..5, then the payload
    // length 2 at 6..7.
    PutFrameHeader(*S, 1, 0x55, 0x1234, 2);
    S->Ch(1).ChanFrameBuffer[8] = 0xC0;
    S->Ch(1).ChanFrameBuffer[9] = 0x01;
    EXPECT_TRUE(SendChannelFrame(*S, 1, 2));
    ASSERT_EQ(port.writes.size(), 1u);
    const Bytes& w = port.writes[0];
    uint8_t dec[32];
    Bytes copy = w;
    uint16_t len = 0, count = static_cast<uint16_t>(copy.size());
    ASSERT_EQ(DecodeSlipFrame(copy.data(), dec, sizeof dec, len, count), StatusOk);
    // Twelve bytes: 8 of header, 2 of payload (whose 0xC0 went out escaped), and the 2-byte sum
    // over bytes 0..9.
    ASSERT_EQ(len, 12);
    EXPECT_EQ(Bytes(dec, dec + 10), Bytes({0x55, 0x34, 0x12, 0x1C, 0, 0, 2, 0, 0xC0, 0x01}));
    EXPECT_EQ(dec[10] | dec[11] << 8, FrameChecksum(dec, 0, 9));
    EXPECT_TRUE(SendIdentify(*S, 1));
    // The identify frame is only A3 A5 35, with no sum, framed and followed by the trailer.
    EXPECT_EQ(port.writes[1], Bytes({0xC0, 0xA3, 0xA5, 0x35, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(AppendReceivedChunk, NeverPassesTheBufferAndKeepsTheNewest) {
    auto S = std::make_unique<ConsoleState>();
    auto& C = S->Ch(1);
    // An opened frame behind old bytes: what is kept starts at its 0xC0.
    Bytes held = Cat({Bytes(15000, 0x41), {0xC0}, Bytes(100, 0x50)});
    AppendReceivedChunk(*S, 1, held.data(), held.size());
    Bytes more(400, 0x51);
    // The return value is the new held length: the old bytes before the last 0xC0 are dropped,
    // leaving 1 + 100 + 400 = 501.
    EXPECT_EQ(AppendReceivedChunk(*S, 1, more.data(), more.size()), 501);
    EXPECT_EQ(Bytes(C.ChanRxBuffer.begin(), C.ChanRxBuffer.begin() + 501),
              Cat({{0xC0}, Bytes(100, 0x50), more}));
    C.ChanRxLength = 0;
    Bytes junk(15000, 0x41);
    AppendReceivedChunk(*S, 1, junk.data(), junk.size());
    Bytes frame = Cat({{0xC0}, Eight, {0xC0}});
    Bytes chunk = Cat({Bytes(500, 0x42), frame});
    // Even after the buffer has been filled with junk, a complete frame at the end of the next
    // chunk stays decodable.
    AppendReceivedChunk(*S, 1, chunk.data(), chunk.size());
    EXPECT_LE(C.ChanRxLength, ChanRxBufferSize);
    ASSERT_TRUE(HasCompleteFrame(C.ChanRxBuffer.data(), C.ChanRxLength));
    uint8_t dec[32];
    uint16_t len = 0, count = C.ChanRxLength;
    EXPECT_EQ(DecodeSlipFrame(C.ChanRxBuffer.data(), dec, sizeof dec, len, count), StatusOk);
    EXPECT_EQ(Bytes(dec, dec + len), Eight);
    Bytes huge(20000, 0x43);
    AppendReceivedChunk(*S, 1, huge.data(), huge.size());
    // A chunk larger than the buffer leaves it exactly full.
    EXPECT_EQ(C.ChanRxLength, ChanRxBufferSize);
    // A hold of exactly one byte more than the buffer, in one chunk or two,
    // keeps the newest bytes and writes nothing past the buffer.
    for (size_t first : {size_t{0}, size_t{15000}}) {
        SCOPED_TRACE(first);
        C.ChanRxLength = 0;
        Bytes bytes(ChanRxBufferSize + 1);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i % 191 + 1);
        if (first) AppendReceivedChunk(*S, 1, bytes.data(), first);
        AppendReceivedChunk(*S, 1, bytes.data() + first, bytes.size() - first);
        EXPECT_EQ(C.ChanRxLength, ChanRxBufferSize);
        EXPECT_EQ(Bytes(C.ChanRxBuffer.begin(), C.ChanRxBuffer.end()),
                  Bytes(bytes.begin() + 1, bytes.end()));
    }
}
