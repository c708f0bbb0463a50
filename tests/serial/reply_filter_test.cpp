// What the port's reader hands on, judged with the line's own times: 1,000,000
// baud 8N2 (11 us a byte) and the console's read interval of 5 ms. The test
// plays the reader (bytes read at a time, a look at the line whenever the
// filter asks for one), the writer and a unit that answers at the line's pace.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "link/Comm2GDx.h"
#include "link/ReplyFilter.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;
using Time = ReplyFilter::Time;
constexpr auto Byte = 11us;

// A console request as it goes on the wire: C0, the command, filler, C0 and
// the trailer.
Bytes Request(uint8_t command, size_t frameBytes) {
    Bytes b(frameBytes + 7, 0x00);
    b[0] = 0xC0;
    b[1] = command;
    b[frameBytes + 1] = 0xC0;
    std::fill(b.end() - 5, b.end(), 0xFF);
    return b;
}
const Bytes ChipOp = Request(CmdChipOp, 74);
const Bytes ReadBlock = Request(CmdReadBlock, 74);
const Bytes ProgramBlock = Request(CmdProgramBlock, 4170);

// A frame as a unit sends it: C0, n bytes, C0.
Bytes UnitFrame(size_t n, uint8_t fill = 0x11) {
    Bytes b(n + 2, fill);
    b.front() = b.back() = 0xC0;
    return b;
}
const Bytes Status = UnitFrame(11);      // a status reply
const Bytes Block = UnitFrame(4106);     // a 4 KB read reply
const Bytes Burst = UnitFrame(11, 0x45); // a refusal behind a reply

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Line {
    ReplyFilter f;
    Time now = Time{} + 1h;
    Bytes out; // everything handed on

    Line() {
        f.SetByteTime(Byte);
        f.SetReadInterval(5);
    }
    // The reader looks at the line each time the filter asks, until t.
    void RunTo(Time t) {
        for (Time look = f.NextLook(); look <= t; look = f.NextLook()) {
            f.Quiet(look, out);
            if (f.NextLook() == look) break;
        }
        now = t;
    }
    // Bytes read at t.
    void Arrive(Time t, const Bytes& b) {
        RunTo(t);
        f.Take(b.data(), b.size(), t, out);
    }
    // The bytes of b read over the line time they take, in reads of `piece`
    // bytes, the last one at `end`; pause after each read but the last.
    void ArriveInPieces(Time end, const Bytes& b, size_t piece, std::chrono::microseconds pause) {
        const size_t reads = (b.size() + piece - 1) / piece;
        Time t = end - Byte * b.size() - pause * (reads - 1);
        for (size_t at = 0; at < b.size(); at += piece) {
            const size_t n = std::min(piece, b.size() - at);
            t += Byte * n;
            RunTo(t);
            f.Take(b.data() + at, n, t, out);
            if (at + n < b.size()) t += pause;
        }
    }
    // The window thread queues a request at t.
    RequestTiming Queue(const Bytes& req, Time t) {
        RunTo(t);
        const RequestTiming r = ConsoleRequestTiming(req.data(), req.size());
        f.Queued(r, t);
        return r;
    }
    // The writer: the request goes out at t, or once the line is quiet when
    // it must wait; returns when it went out.
    Time Write(const RequestTiming& r, Time t) {
        RunTo(t);
        while (f.MustWait(r)) {
            const Time look = f.NextLook();
            if (look == Time::max()) return look;
            RunTo(look);
            t = look;
        }
        if (r.expectsReply) f.Written(t);
        return t;
    }
    Time Send(const Bytes& req, Time t) { return Write(Queue(req, t), t); }
    // When a unit's answer of n bytes to a request sent at `sent` is complete
    // at the earliest.
    static Time Answered(Time sent, const RequestTiming& r, size_t n) {
        return sent + Byte * (r.requestBytes + n);
    }
};

RequestTiming TimingOf(const Bytes& req) {
    return ConsoleRequestTiming(req.data(), req.size());
}

} // namespace

TEST(ReplyFilter, TimingOfTheConsoleRequests) {
    const RequestTiming chip = TimingOf(ChipOp), read = TimingOf(ReadBlock),
                        prog = TimingOf(ProgramBlock);
    EXPECT_TRUE(chip.expectsReply);
    EXPECT_EQ(chip.requestBytes, 76u); // the trailer is no part of it
    EXPECT_EQ(chip.shortestReplyBytes, 10u);
    EXPECT_EQ(chip.fullReplyBytes, 10u);
    EXPECT_EQ(read.fullReplyBytes, 4108u);
    EXPECT_EQ(prog.requestBytes, 4172u);
    EXPECT_EQ(read.replyLimit, 3000ms);
    EXPECT_EQ(chip.replyLimit, 10000ms);
    const Bytes identify = {0xC0, 0xA3, 0xA5, 0x35, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(TimingOf(identify).expectsReply);
    EXPECT_EQ(TimingOf(identify).replyLimit, 10000ms);
    EXPECT_EQ(TimingOf(Request(CmdRamLoader, 4106)).replyLimit, 3000ms);
    // The reset is answered by nothing; bytes that are no frame ask for nothing.
    EXPECT_FALSE(TimingOf(Request(CmdReset, 12)).expectsReply);
    EXPECT_FALSE(TimingOf(Bytes{0x55, 0xC0, 0x41, 0xC0}).expectsReply);
    EXPECT_FALSE(TimingOf(Bytes{0xC0, 0xC0}).expectsReply);
}

// A second frame 0.3 to 4.5 ms behind a reply, and one 4.5 ms behind that,
// is never handed on: not while a block request that went out at once waits
// for its reply, not while a short request waits for the quiet, not with no
// request out. The reply that follows is handed on as soon as it is complete.
TEST(ReplyFilter, FramesOfAReplysBurstAreDropped) {
    enum Next { Program, Read, Short, None };
    for (Next next : {Program, Read, Short, None}) {
        for (auto gap : {300us, 1500us, 3000us, 4500us}) {
            for (bool second : {false, true}) {
                SCOPED_TRACE(testing::Message() << "next " << next << ", gap " << gap.count()
                                                << " us" << (second ? ", twice" : ""));
                Line l;
                const Time t0 = l.now;
                const Time end0 =
                    Line::Answered(l.Send(ChipOp, t0), TimingOf(ChipOp), Status.size());
                l.Arrive(end0, Status);
                ASSERT_EQ(l.out, Status);
                l.out.clear();

                // The engine answers the reply at once.
                const Bytes* req = next == Program ? &ProgramBlock
                                   : next == Read  ? &ReadBlock
                                                   : &ChipOp;
                RequestTiming r;
                if (next != None) r = l.Queue(*req, end0 + 200us);
                // A block request goes out at once, a short one waits.
                const bool waits = next != None && l.f.MustWait(r);
                EXPECT_EQ(waits, next == Short);
                const Time sent = next == None ? Time{}
                                  : waits      ? Time::max()
                                               : l.Write(r, end0 + 200us);

                Time burstEnd = end0 + gap + Byte * Burst.size();
                l.Arrive(burstEnd, Burst);
                if (second) {
                    burstEnd += 4500us + Byte * Burst.size();
                    l.Arrive(burstEnd, Burst);
                }
                EXPECT_TRUE(l.out.empty()) << "a frame of the burst was handed on";

                Bytes reply = next == Read ? Block : Status;
                Time end1;
                if (next == None) {
                    end1 = burstEnd + 20ms; // unasked, long after the burst
                } else {
                    const Time at = waits ? l.Write(r, l.now) : sent;
                    if (waits) {
                        EXPECT_GE(at - burstEnd, 5ms) << "went before the line was quiet";
                    }
                    end1 = Line::Answered(at, r, reply.size());
                }
                l.Arrive(end1, reply);
                EXPECT_EQ(l.out, reply);
            }
        }
    }
}

// The burst lasts until the line has been quiet for 5 ms after the reply's
// last byte, whatever the reads' sizes: a reply of exactly three full reads,
// and one that came in pieces over 45 ms, each with a frame 0.3 or 3 ms
// behind it, then a short request.
TEST(ReplyFilter, TheBurstIsTimedFromTheReplysLastByte) {
    Bytes exact = UnitFrame(6142);
    struct Row {
        const char* name;
        const Bytes* reply;
        size_t piece;
        std::chrono::microseconds pause;
    } rows[] = {
        {"6144 bytes in three reads of 2048", &exact, 2048, 0us},
        {"4108 bytes in 16-byte pieces", &Block, 16, 0us},
        {"4108 bytes in 4 pieces, 4 ms apart", &Block, 1027, 4000us},
    };
    for (const Row& row : rows) {
        for (auto gap : {300us, 3000us}) {
            SCOPED_TRACE(testing::Message() << row.name << ", gap " << gap.count() << " us");
            Line l;
            const Time sent = l.Send(ReadBlock, l.now);
            const Time end0 =
                Line::Answered(sent, TimingOf(ReadBlock), row.reply->size()) + row.pause * 3;
            l.ArriveInPieces(end0, *row.reply, row.piece, row.pause);
            ASSERT_EQ(l.out, *row.reply);
            l.out.clear();
            const RequestTiming r = l.Queue(ChipOp, end0 + 100us);
            const Time burstEnd = end0 + gap + Byte * Burst.size();
            l.Arrive(burstEnd, Burst);
            const Time at = l.Write(r, l.now);
            EXPECT_GE(at - burstEnd, 5ms);
            l.Arrive(Line::Answered(at, r, Status.size()), Status);
            EXPECT_EQ(l.out, Status);
        }
    }
}

// No reply can be complete before its request and the shortest reply have
// crossed the line: a frame that comes sooner is dropped (an echo, a stray
// status), one at that moment is the reply; a short request's reply 1 ms after it.
TEST(ReplyFilter, NoReplyBeforeTheLineCouldCarryIt) {
    for (const Bytes* req : {&ChipOp, &ProgramBlock, &ReadBlock}) {
        SCOPED_TRACE(testing::Message() << "command " << int((*req)[1]));
        Line l;
        const RequestTiming r = TimingOf(*req);
        const Time sent = l.Send(*req, l.now);
        l.Arrive(Line::Answered(sent, r, Status.size()) - 4 * Byte, Status);
        EXPECT_TRUE(l.out.empty());
        l.Arrive(Line::Answered(sent, r, Status.size()), Status);
        EXPECT_EQ(l.out, Status);
    }
    EXPECT_LT(Line::Answered(Time{}, TimingOf(ChipOp), Status.size()) - Time{}, 1100us);
}

// Bytes dropped after a reply that end inside a frame: the next 0xC0 ends
// that frame. A frame that the reply now due may be keeps its bytes across a
// pause inside it.
TEST(ReplyFilter, AFrameCutOffByTheQuietEndsAtTheNext0xC0) {
    for (bool blockNext : {true, false}) {
        SCOPED_TRACE(blockNext ? "block read next" : "short request next");
        Line l;
        const Time end0 =
            Line::Answered(l.Send(ReadBlock, l.now), TimingOf(ReadBlock), Block.size());
        l.Arrive(end0, Cat(Block, {0xC0, 0x00, 0x11, 0x22}));
        ASSERT_EQ(l.out, Block);
        l.out.clear();
        const RequestTiming r = l.Queue(blockNext ? ReadBlock : ChipOp, end0 + 100us);
        const Time sent = l.Write(r, end0 + 100us);
        l.Arrive(end0 + 7ms, {0x33, 0x44, 0x55, 0x66, 0xC0});
        l.Arrive(end0 + 8ms, {0x00});
        const Bytes reply = blockNext ? Block : Status;
        l.Arrive(std::max(Line::Answered(sent, r, reply.size()), end0 + 9ms), reply);
        EXPECT_EQ(l.out, reply);
    }
    // The reply to a block read begins while the burst before it lasts and
    // pauses 6 ms halfway: the line's quiet does not cut it off.
    Line l;
    const Time end0 = Line::Answered(l.Send(ChipOp, l.now), TimingOf(ChipOp), Status.size());
    l.Arrive(end0, Status);
    l.out.clear();
    const Time sent = l.Send(ReadBlock, end0 + 100us);
    l.Arrive(end0 + 300us + Byte * Burst.size(), Burst);
    const Time begun = sent + Byte * (TimingOf(ReadBlock).requestBytes + 100);
    l.Arrive(begun, Bytes(Block.begin(), Block.begin() + 100));
    const Time half = begun + Byte * 1954;
    l.Arrive(half, Bytes(Block.begin() + 100, Block.begin() + 2054));
    l.Arrive(half + 6ms + Byte * 2054, Bytes(Block.begin() + 2054, Block.end()));
    EXPECT_EQ(l.out, Block);
}

// The answer to a request of a replaced operation comes before the reply of
// the request that replaced it: both are handed on, the second right behind
// the first in the same read too. A frame that completes before the unit
// could have answered the second request after the first is dropped.
TEST(ReplyFilter, ALateAnswerComesFirst) {
    for (bool oneRead : {false, true}) {
        SCOPED_TRACE(oneRead ? "in one read" : "in two reads");
        Line l;
        const Time sent1 = l.Send(ProgramBlock, l.now);
        l.Send(ChipOp, sent1 + 10ms); // written at once
        const Time late = Line::Answered(sent1, TimingOf(ProgramBlock), Status.size());
        if (oneRead) {
            l.Arrive(late + Byte * Status.size(), Cat(Status, Status));
        } else {
            l.Arrive(late, Status);
            l.Arrive(late + Byte * Status.size(), Status);
        }
        EXPECT_EQ(l.out, Cat(Status, Status));
    }
    Line l;
    const Time sent1 = l.Send(ProgramBlock, l.now);
    l.Send(ReadBlock, sent1 + 10ms);
    const Time late = Line::Answered(sent1, TimingOf(ProgramBlock), Status.size());
    l.Arrive(late, Status);
    l.Arrive(late + 300us + Byte * Burst.size(), Burst);
    l.Arrive(late + Byte * Block.size(), Block);
    EXPECT_EQ(l.out, Cat(Status, Block));
}

// A request unanswered past the unit's limit is given up: it claims no later
// reply, so the burst behind the next reply is dropped.
TEST(ReplyFilter, AnUnansweredRequestIsGivenUpAtTheUnitsLimit) {
    Line l;
    l.Send(ReadBlock, l.now); // lost on the line
    const Time sent = l.Send(ChipOp, l.now + 3500ms);
    const Time end = Line::Answered(sent, TimingOf(ChipOp), Status.size());
    l.Arrive(end, Status);
    l.Arrive(end + 300us + Byte * Burst.size(), Burst);
    EXPECT_EQ(l.out, Status);
}

// With no request out, frames come unasked and are handed on at their closing
// 0xC0, back to back; bytes that wait for more go after the quiet interval,
// or when 2048 have come. What came before a request cannot answer it.
TEST(ReplyFilter, UnaskedFramesGoAsTheyCome) {
    Line l;
    l.Arrive(l.now, Cat(Status, Burst));
    EXPECT_EQ(l.out, Cat(Status, Burst));
    l.out.clear();
    l.Arrive(l.now + 1ms, {0xC0, 0x01, 0x02});
    EXPECT_TRUE(l.out.empty());
    l.RunTo(l.now + 6ms);
    EXPECT_EQ(l.out, (Bytes{0xC0, 0x01, 0x02}));
    l.Arrive(l.now + 1ms, {0x03, 0xC0});
    EXPECT_EQ(l.out, (Bytes{0xC0, 0x01, 0x02, 0x03, 0xC0}));
    l.out.clear();
    const Bytes big = UnitFrame(3000);
    l.Arrive(l.now + 1ms, Bytes(big.begin(), big.begin() + 2100));
    EXPECT_EQ(l.out.size(), 2048u);
    l.Arrive(l.now + 1ms, Bytes(big.begin() + 2100, big.end()));
    EXPECT_EQ(l.out, big);
    l.out.clear();
    // A frame begun before a request goes out is no reply to it.
    l.Arrive(l.now + 10ms, {0xC0, 0x01, 0x02});
    const Time sent = l.Send(ChipOp, l.now + 100us);
    l.Arrive(sent + 1ms, {0x03, 0xC0});
    l.Arrive(Line::Answered(sent, TimingOf(ChipOp), Status.size()) + 1ms, Status);
    EXPECT_EQ(l.out, Status);
}
