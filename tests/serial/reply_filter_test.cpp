// What the port's reader hands on, judged by what the line's timing proves:
// 1,000,000 baud 8N2 (11 us a byte) and the console's read interval of 5 ms.
// The rig plays, in simulated time, the unit's side of the line, a bridge that
// holds what crossed for up to its latency timer, the console's reader (which
// sees a byte only once the bridge hands it over, reads at most 2048 bytes at
// a time and can be kept off the processor) and the writer. No machine's load
// changes what these tests see.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <vector>

#include "link/Comm2GDx.h"
#include "link/ReplyFilter.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;
using Time = ReplyFilter::Time;
using std::chrono::nanoseconds;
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
const Bytes DownloadBlock = Request(CmdDownloadBlock, 4170);
const Bytes RamLoader = Request(CmdRamLoader, 4106);
const Bytes ProjectHeader = Request(CmdProjectHeader, 1034);

// A frame as a unit sends it: C0, n bytes, C0.
Bytes UnitFrame(size_t n, uint8_t fill = 0x11) {
    Bytes b(n + 2, fill);
    b.front() = b.back() = 0xC0;
    return b;
}
const Bytes Status = UnitFrame(11);      // a status reply
const Bytes Block = UnitFrame(4106);     // a 4 KB read reply
const Bytes Burst = UnitFrame(11, 0x45); // a frame behind a reply
const Bytes Refusal = UnitFrame(11, 0x2C);

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

RequestTiming TimingOf(const Bytes& req) {
    return ConsoleRequestTiming(req.data(), req.size());
}

struct Rig {
    ReplyFilter f;
    Time now = Time{} + 1h; // the reader has done everything up to now
    Bytes out;              // everything handed on
    struct Piece {
        Time visible; // when the reader can see it
        Bytes bytes;
    };
    std::deque<Piece> wire;
    Time lineFree{}; // when the unit's side of the line is free again
    std::vector<std::pair<Time, Time>> holds;
    bool readAfterLook = false; // a look found bytes waiting: read them next

    // The console counts a bridge latency of `latency`.
    explicit Rig(nanoseconds latency = 0ns) {
        f.SetByteTime(Byte);
        f.SetReadInterval(5);
        f.SetBridgeLatency(latency);
        f.Look(now, 0, out);
    }

    // The unit sends b, its last byte crossing at `end` or, when the line is
    // busy until later, as soon as it can. The bridge hands it over in pieces
    // of `piece` bytes, each `held` after its last byte crossed. Returns when
    // the last byte crossed.
    Time Unit(Time end, const Bytes& b, size_t piece = 62, nanoseconds held = 0ns) {
        end = std::max<Time>(end, lineFree + Byte * b.size());
        lineFree = end;
        const Time first = end - Byte * b.size();
        for (size_t at = 0; at < b.size(); at += piece) {
            const size_t n = std::min(piece, b.size() - at);
            Time visible = first + Byte * (at + n) + held;
            if (!wire.empty()) visible = std::max(visible, wire.back().visible);
            wire.push_back({visible, Bytes(b.begin() + std::ptrdiff_t(at),
                                           b.begin() + std::ptrdiff_t(at + n))});
        }
        return end;
    }
    // The reader is kept off the processor from `from` until `to`.
    void HoldReader(Time from, Time to) { holds.push_back({from, to}); }

    Time Awake(Time t) const {
        for (bool moved = true; moved;) {
            moved = false;
            for (const auto& h : holds)
                if (t >= h.first && t < h.second) t = h.second, moved = true;
        }
        return t;
    }
    size_t Visible(Time t) const {
        size_t n = 0;
        for (const Piece& p : wire)
            if (p.visible <= t) n += p.bytes.size();
        return n;
    }
    Time NextEvent() const {
        Time next = f.NextLook();
        if (!wire.empty()) next = std::min(next, wire.front().visible);
        if (readAfterLook) next = now;
        return std::max(next, now);
    }
    // The reader, until t: it wakes when bytes can be seen or when the filter
    // asks for a look; a wake that found nothing when it came is a look.
    void RunTo(Time t) {
        for (int guard = 0; guard < 1000000; ++guard) {
            const Time due = NextEvent();
            if (due == Time::max()) break;
            const bool timer = !readAfterLook && (wire.empty() || wire.front().visible > due);
            const Time at = Awake(due);
            if (at > t) break;
            now = at;
            if (timer) {
                const size_t waiting = Visible(now);
                f.Look(now, waiting, out);
                readAfterLook = waiting != 0;
                if (waiting == 0 && f.NextLook() <= now) {
                    ADD_FAILURE() << "the filter asks for a look at once, again";
                    return;
                }
                continue;
            }
            readAfterLook = false;
            Bytes got;
            while (!wire.empty() && wire.front().visible <= now &&
                   got.size() + wire.front().bytes.size() <= ReplyFilter::ChunkLimit) {
                got.insert(got.end(), wire.front().bytes.begin(), wire.front().bytes.end());
                wire.pop_front();
            }
            if (got.empty()) { // a piece larger than a read: take its front
                Piece& p = wire.front();
                got.assign(p.bytes.begin(), p.bytes.begin() + ReplyFilter::ChunkLimit);
                p.bytes.erase(p.bytes.begin(), p.bytes.begin() + ReplyFilter::ChunkLimit);
            }
            f.Take(got.data(), got.size(), now, out);
            f.Look(now, Visible(now), out);
        }
        now = std::max(now, t);
    }
    // The window thread queues a request at t.
    RequestTiming Queue(const Bytes& req, Time t) {
        RunTo(t);
        const RequestTiming r = TimingOf(req);
        f.Queued(r);
        return r;
    }
    // The writer: the request goes out at t, or once the line is quiet when
    // it must wait; returns when it went out (Time::max() for never).
    Time Write(const RequestTiming& r, Time t) {
        RunTo(t);
        while (f.MustWait(r)) {
            const Time next = NextEvent();
            if (next == Time::max()) return next;
            RunTo(Awake(next));
        }
        if (r.expectsReply) f.Written(now);
        return now;
    }
    Time Send(const Bytes& req, Time t) { return Write(Queue(req, t), t); }
    // When a unit's answer of n bytes to a request sent at `sent` is complete
    // at the earliest.
    static Time Answered(Time sent, const RequestTiming& r, size_t n) {
        return sent + Byte * (r.requestBytes + n);
    }
    // A request sent at t, answered by `reply` as soon as the line allows.
    Time Exchange(const Bytes& req, const Bytes& reply, Time t) {
        const Time sent = Send(req, t);
        return Unit(Answered(sent, TimingOf(req), reply.size()), reply);
    }
};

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
    const Bytes identify = {0xC0, 0xA3, 0xA5, 0x35, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(TimingOf(identify).expectsReply);
    // The reset is answered by nothing; bytes that are no frame ask for nothing.
    EXPECT_FALSE(TimingOf(Request(CmdReset, 12)).expectsReply);
    EXPECT_FALSE(TimingOf(Bytes{0x55, 0xC0, 0x41, 0xC0}).expectsReply);
    EXPECT_FALSE(TimingOf(Bytes{0xC0, 0xC0}).expectsReply);
}

// What goes out at once behind a reply: only a request whose line time, with
// its full reply, is longer than the read interval and the bridge's latency.
TEST(ReplyFilter, OnlyLongRequestsGoOutDuringABurst) {
    struct Row {
        const Bytes* request;
        nanoseconds latency;
        bool atOnce;
    } rows[] = {
        {&ProgramBlock, 16ms, true}, {&ReadBlock, 16ms, true},      {&RamLoader, 16ms, true},
        {&ProjectHeader, 1ms, true}, {&ProjectHeader, 16ms, false}, {&ChipOp, 0ns, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "command " << int((*row.request)[1]) << ", latency "
                                        << row.latency.count() << " ns");
        Rig l(row.latency);
        l.RunTo(l.Exchange(ChipOp, Status, l.now)); // a reply: its burst is open
        ASSERT_TRUE(l.f.BurstOpen());
        EXPECT_EQ(!l.f.MustWait(TimingOf(*row.request)), row.atOnce);
    }
}

// A second frame 0.3 to 4.5 ms behind a reply, and one 4.5 ms behind that,
// is never handed on: not while a block request that went out at once waits
// for its reply, not while a short request waits for the quiet, not with no
// request out; not when a bridge held it for its whole latency timer, nor when
// the reader read it late. The reply that follows is handed on. A read's
// reply comes whole, in pieces over 45 ms, or as exactly three full reads.
TEST(ReplyFilter, FramesOfAReplysBurstAreDropped) {
    enum Next { Program, Read, Header, Short, None };
    struct Shape {
        const char* name;
        Bytes reply;
        size_t piece;
    };
    const Shape shapes[] = {
        {"as it comes", Block, 62},
        {"in three reads of 2048", UnitFrame(6142), 2048},
        {"in three pieces", Block, 1400},
    };
    for (Next next : {Program, Read, Header, Short, None}) {
        for (auto gap : {300us, 1500us, 3000us, 4500us}) {
            for (bool second : {false, true}) {
                for (nanoseconds latency : {nanoseconds(0), nanoseconds(1ms)}) {
                    for (nanoseconds late : {nanoseconds(0), nanoseconds(3ms)}) {
                        for (const Shape& shape : shapes) {
                            if (next != Read && &shape != &shapes[0]) continue;
                            SCOPED_TRACE(testing::Message()
                                         << "next " << next << ", gap " << gap.count() << " us"
                                         << (second ? ", twice" : "") << ", latency "
                                         << latency.count() << " ns, read " << late.count()
                                         << " ns late, reply " << shape.name);
                            Rig l(latency);
                            const Time end0 = l.Exchange(ChipOp, Status, l.now);
                            l.RunTo(end0);
                            ASSERT_EQ(l.out, Status);
                            l.out.clear();

                            // The bridge holds the frames behind the reply
                            // for its whole timer; the reader reads them late.
                            Time burstEnd =
                                l.Unit(end0 + gap + Byte * Burst.size(), Burst, 62, latency);
                            if (second)
                                burstEnd = l.Unit(burstEnd + 4500us + Byte * Burst.size(), Burst,
                                                  62, latency);
                            const Time awake = burstEnd + latency + late;
                            if (late.count()) l.HoldReader(end0 + gap, awake);

                            // The engine answers the reply at once.
                            const Bytes* req = next == Program  ? &ProgramBlock
                                               : next == Read   ? &ReadBlock
                                               : next == Header ? &ProjectHeader
                                                                : &ChipOp;
                            const Bytes reply = next == Read ? shape.reply : Status;
                            Time end1;
                            bool unproven = false; // read late across the reply's earliest end
                            if (next == None) {
                                end1 = l.Unit(burstEnd + 20ms, reply); // unasked, long after
                            } else {
                                const RequestTiming r = l.Queue(*req, end0 + 200us);
                                const bool waits = l.f.MustWait(r);
                                EXPECT_EQ(waits, next == Short);
                                const Time at = l.Write(r, end0 + 200us);
                                if (waits) {
                                    EXPECT_GE(at - burstEnd, 5ms + latency)
                                        << "went before the line was quiet";
                                }
                                end1 =
                                    l.Unit(Rig::Answered(at, r, reply.size()), reply, shape.piece);
                                unproven = late.count() && awake >= Rig::Answered(at, r, 10);
                            }
                            l.RunTo(end1 + 20ms);
                            // Where the late read leaves it unproven, nothing
                            // is handed on, and the engine times the step out.
                            if (!(unproven && l.out.empty())) {
                                EXPECT_EQ(l.out, reply);
                            }
                        }
                    }
                }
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
    } rows[] = {
        {"6144 bytes in three reads of 2048", &exact, 2048},
        {"4108 bytes in 16-byte pieces", &Block, 16},
        {"4108 bytes in 4 pieces", &Block, 1027},
    };
    for (const Row& row : rows) {
        for (auto gap : {300us, 3000us}) {
            SCOPED_TRACE(testing::Message() << row.name << ", gap " << gap.count() << " us");
            Rig l;
            const Time sent = l.Send(ReadBlock, l.now);
            const Time end0 = l.Unit(Rig::Answered(sent, TimingOf(ReadBlock), row.reply->size()),
                                     *row.reply, row.piece);
            l.RunTo(end0);
            ASSERT_EQ(l.out, *row.reply);
            l.out.clear();
            const RequestTiming r = l.Queue(ChipOp, end0 + 100us);
            const Time burstEnd = l.Unit(end0 + gap + Byte * Burst.size(), Burst);
            const Time at = l.Write(r, l.now);
            EXPECT_GE(at - burstEnd, 5ms);
            l.Unit(Rig::Answered(at, r, Status.size()), Status);
            l.RunTo(at + 20ms);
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
        Rig l;
        const RequestTiming r = TimingOf(*req);
        const Time sent = l.Send(*req, l.now);
        l.Unit(Rig::Answered(sent, r, Status.size()) - 4 * Byte, Burst);
        l.RunTo(l.lineFree);
        EXPECT_TRUE(l.out.empty());
        l.Unit(Rig::Answered(sent, r, Status.size()) + 20ms, Status);
        l.RunTo(l.lineFree + 30ms);
        EXPECT_EQ(l.out, Status);
    }
    EXPECT_LT(Rig::Answered(Time{}, TimingOf(ChipOp), Status.size()) - Time{}, 1100us);
}

// Bytes dropped after a reply that end inside a frame: the next 0xC0 ends
// that frame. A frame that the reply now due may be keeps its bytes across a
// pause inside it; one that began before the request now due had crossed is
// dropped when the quiet breaks it off, however late it completes.
TEST(ReplyFilter, AFrameCutOffByTheQuietEndsAtTheNext0xC0) {
    for (bool blockNext : {true, false}) {
        SCOPED_TRACE(blockNext ? "block read next" : "short request next");
        Rig l;
        const Time sent0 = l.Send(ReadBlock, l.now);
        const Time end0 = l.Unit(Rig::Answered(sent0, TimingOf(ReadBlock), Block.size() + 4),
                                 Cat(Block, {0xC0, 0x00, 0x11, 0x22}));
        l.RunTo(end0);
        ASSERT_EQ(l.out, Block);
        l.out.clear();
        const RequestTiming r = l.Queue(blockNext ? ReadBlock : ChipOp, end0 + 100us);
        const Time sent = l.Write(r, end0 + 100us);
        l.Unit(end0 + 7ms, {0x33, 0x44, 0x55, 0x66, 0xC0});
        l.Unit(end0 + 8ms, {0x00});
        const Bytes reply = blockNext ? Block : Status;
        l.Unit(std::max(Rig::Answered(sent, r, reply.size()), end0 + 9ms), reply);
        l.RunTo(l.lineFree + 20ms);
        EXPECT_EQ(l.out, reply);
    }
    {
        // The reply to a block read begins while the burst before it lasts and
        // pauses 6 ms halfway: the line's quiet does not cut it off.
        Rig l;
        l.RunTo(l.Exchange(ChipOp, Status, l.now));
        l.out.clear();
        const Time sent = l.Send(ReadBlock, l.now + 100us);
        const Time begun = sent + Byte * (TimingOf(ReadBlock).requestBytes + 100);
        l.Unit(begun, Bytes(Block.begin(), Block.begin() + 100));
        const Time half =
            l.Unit(begun + Byte * 1954, Bytes(Block.begin() + 100, Block.begin() + 2054));
        l.Unit(half + 6ms + Byte * 2054, Bytes(Block.begin() + 2054, Block.end()));
        l.RunTo(l.lineFree + 20ms);
        EXPECT_EQ(l.out, Block);
    }
    {
        // A frame of the burst behind a program block's reply stops 50 ms
        // after its first bytes and completes when a reply to the next block
        // could: it began before that block had crossed, so it is none.
        Rig l;
        const Time end0 = l.Exchange(ChipOp, Status, l.now);
        l.RunTo(end0);
        l.out.clear();
        const Time sent = l.Send(ProgramBlock, end0 + 100us);
        l.Unit(end0 + 300us, Bytes(Burst.begin(), Burst.begin() + 5));
        const Time cut = l.Unit(Rig::Answered(sent, TimingOf(ProgramBlock), Status.size()) + 2ms,
                                Bytes(Burst.begin() + 5, Burst.end()));
        l.Unit(cut + 1ms, Status);
        l.RunTo(l.lineFree + 20ms);
        EXPECT_EQ(l.out, Status);
    }
}

// The answer to a request of a replaced operation comes before the reply of
// the request that replaced it: both are handed on, the second right behind
// the first in the same read too.
TEST(ReplyFilter, ALateAnswerComesFirst) {
    for (bool oneRead : {false, true}) {
        SCOPED_TRACE(oneRead ? "in one read" : "in two reads");
        Rig l;
        const Time sent1 = l.Send(ProgramBlock, l.now);
        l.Send(ChipOp, sent1 + 10ms); // written at once
        const Time late = Rig::Answered(sent1, TimingOf(ProgramBlock), Status.size());
        l.Unit(late, Status);
        l.Unit(late + Byte * Status.size(), Status);
        if (oneRead) l.HoldReader(late - 100us, late + 1ms);
        l.RunTo(l.lineFree + 20ms);
        EXPECT_EQ(l.out, Cat(Status, Status));
    }
    Rig l;
    const Time sent1 = l.Send(ProgramBlock, l.now);
    l.Send(ReadBlock, sent1 + 10ms);
    const Time late = l.Unit(Rig::Answered(sent1, TimingOf(ProgramBlock), Status.size()), Status);
    l.Unit(late + 300us + Byte * Burst.size(), Burst);
    l.Unit(late, Block);
    l.RunTo(l.lineFree + 20ms);
    EXPECT_EQ(l.out, Cat(Status, Block));
}

// A request is kept for as long as the engine waits for its answer, and a
// reply taken however late opens its burst: an erase answered after 10.2 s,
// a frame right behind it, then the first program block's reply. Once the
// engine has ended its requests, what still comes is unasked.
TEST(ReplyFilter, ARequestIsKeptUntilTheEngineEndsIt) {
    Rig l;
    const Time sent = l.Send(ChipOp, l.now);
    const Time end = l.Unit(sent + 10200ms, Status);
    l.Unit(end + 300us + Byte * Burst.size(), Burst);
    const Time prog = l.Send(ProgramBlock, end + 200us);
    l.Unit(Rig::Answered(prog, TimingOf(ProgramBlock), Status.size()), Refusal);
    l.RunTo(l.lineFree + 20ms);
    EXPECT_EQ(l.out, Cat(Status, Refusal));

    l.out.clear();
    l.Send(ChipOp, l.now);
    l.f.EndRequests();
    l.Unit(l.now + 50ms, Status);
    l.RunTo(l.lineFree + 20ms);
    EXPECT_EQ(l.out, Status); // unasked: for the progress reports
}

// With no request out, frames come unasked and are handed on at their closing
// 0xC0, back to back; bytes that wait for more go after the quiet interval,
// or when 2048 have come. What came before a request cannot answer it.
TEST(ReplyFilter, UnaskedFramesGoAsTheyCome) {
    Rig l;
    l.Unit(l.now + 1ms, Cat(Status, Burst), 64);
    l.RunTo(l.lineFree);
    EXPECT_EQ(l.out, Cat(Status, Burst));
    l.out.clear();
    l.Unit(l.now + 1ms, {0xC0, 0x01, 0x02});
    l.RunTo(l.lineFree);
    EXPECT_TRUE(l.out.empty());
    l.RunTo(l.now + 6ms);
    EXPECT_EQ(l.out, (Bytes{0xC0, 0x01, 0x02}));
    l.Unit(l.now + 1ms, {0x03, 0xC0});
    l.RunTo(l.lineFree);
    EXPECT_EQ(l.out, (Bytes{0xC0, 0x01, 0x02, 0x03, 0xC0}));
    l.out.clear();
    const Bytes big = UnitFrame(3000);
    l.Unit(l.now + 40ms, Bytes(big.begin(), big.begin() + 2100), 2100);
    l.RunTo(l.lineFree);
    EXPECT_EQ(l.out.size(), 2048u);
    l.Unit(l.now + 1ms, Bytes(big.begin() + 2100, big.end()));
    l.RunTo(l.lineFree);
    EXPECT_EQ(l.out, big);
    l.out.clear();
    // A frame begun before a request goes out is no reply to it.
    l.Unit(l.now + 10ms, {0xC0, 0x01, 0x02});
    l.RunTo(l.lineFree);
    const Time sent = l.Send(ChipOp, l.now + 100us);
    l.Unit(sent + 1ms, {0x03, 0xC0});
    l.Unit(Rig::Answered(sent, TimingOf(ChipOp), Status.size()) + 1ms, Status);
    l.RunTo(l.lineFree + 20ms);
    EXPECT_EQ(l.out, Status);
}

// A frame of a reply's burst that the reader reads late, or that a bridge
// holds, is never taken for the reply of the request sent meanwhile; a unit
// that refused that request is never reported as having taken it. Where the
// late read leaves it unproven which frame answers, none is handed on.
TEST(ReplyFilter, ALateFrameOfTheBurstIsNoReply) {
    struct Row {
        const char* name;
        const Bytes* first;            // the request whose reply opens the burst
        const Bytes* next;             // sent as soon as that reply is handed on
        std::chrono::microseconds gap; // from the reply's end to the burst frame's end
        nanoseconds latency;           // the bridge's, as the console counts it
        nanoseconds held;              // how long the bridge holds the burst frame
        nanoseconds late;              // the reader is held off from the reply's end
        bool refusalSeen;              // the refusal is handed on (else nothing)
    } rows[] = {
        {"RAM loader's ack, status 4 ms behind read 2.5 ms late; header refused", &RamLoader,
         &ProjectHeader, 4000us, 1ms, 0ns, 6500us, true},
        {"RAM loader's ack, status 1 ms behind held 16 ms by a bridge; header refused", &RamLoader,
         &ProjectHeader, 1000us, 16ms, 16ms, 0ns, true},
        {"block 2's ack, status 1 ms behind read 60 ms late; block 3 refused", &DownloadBlock,
         &DownloadBlock, 1000us, 1ms, 0ns, 60ms, false},
        {"program block 1's reply, status 1 ms behind read 60 ms late; block 2 refused",
         &ProgramBlock, &ProgramBlock, 1000us, 1ms, 0ns, 60ms, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig l(row.latency);
        const Time end0 = l.Exchange(*row.first, Status, l.now);
        l.RunTo(end0);
        ASSERT_EQ(l.out, Status);
        l.out.clear();
        l.Unit(end0 + row.gap, Cat(Status, {}), 62, row.held);
        if (row.late.count()) l.HoldReader(end0 + 1us, end0 + row.late);
        const Time sent = l.Send(*row.next, end0 + 100us);
        l.Unit(Rig::Answered(sent, TimingOf(*row.next), Refusal.size()), Refusal);
        l.RunTo(l.lineFree + 100ms);
        EXPECT_EQ(l.out, row.refusalSeen ? Refusal : Bytes{});
    }
}

// A reply read late with nothing before it that could be taken for it is
// taken, and the next request's reply too: a program block's reply read
// 60 ms late, with the reader held across the quiet after the reply before.
TEST(ReplyFilter, AReplyReadLateAloneIsTaken) {
    for (nanoseconds latency : {nanoseconds(0), nanoseconds(1ms), nanoseconds(16ms)}) {
        SCOPED_TRACE(testing::Message() << "latency " << latency.count() << " ns");
        Rig l(latency);
        const Time end0 = l.Exchange(ProgramBlock, Status, l.now);
        l.RunTo(end0);
        l.out.clear();
        const Time sent = l.Send(ProgramBlock, end0 + 100us);
        const Time end1 = l.Unit(Rig::Answered(sent, TimingOf(ProgramBlock), 13), Refusal);
        l.HoldReader(end0 + 1us, end1 + 60ms);
        l.RunTo(end1 + 61ms);
        EXPECT_EQ(l.out, Refusal);
        l.out.clear();
        l.RunTo(l.Exchange(ProgramBlock, Status, l.now + 100us) + 30ms);
        EXPECT_EQ(l.out, Status);
    }
}

// A block read goes out at once behind the reply before it, so a unit's short
// answer can come while that reply's burst may be open. It is held until the
// read's own 4 KB could have come and the line has been quiet, then handed on:
// a refusal at once, one just after the quiet read a little late, and the
// same while a frame of the burst came first.
TEST(ReplyFilter, ABlockReadsShortAnswerIsHandedOn) {
    struct Row {
        const char* name;
        std::chrono::microseconds after; // from the read request's end to the answer's end
        nanoseconds late;                // the reader is held off around the quiet
        bool burstFirst;
    } rows[] = {
        {"answered at once", 200us, 0ns, false},
        {"answered at once behind a burst frame", 2000us, 0ns, true},
        {"answered just after the quiet, read 0.1 ms late", 4400us, 100us, false},
        {"answered just after the quiet, read 1 ms late", 4400us, 1ms, false},
    };
    for (const Row& row : rows) {
        for (nanoseconds latency : {nanoseconds(0), nanoseconds(1ms)}) {
            SCOPED_TRACE(testing::Message() << row.name << ", latency " << latency.count());
            Rig l(latency);
            const Time end0 = l.Exchange(ProgramBlock, Status, l.now);
            l.RunTo(end0);
            l.out.clear();
            if (row.burstFirst) l.Unit(end0 + 300us + Byte * Burst.size(), Burst);
            const Time sent = l.Send(ReadBlock, end0 + 100us);
            const Time answered =
                l.Unit(sent + Byte * TimingOf(ReadBlock).requestBytes + row.after, Refusal);
            if (row.late.count()) {
                const Time quiet = end0 + 5ms + latency;
                l.HoldReader(quiet - 10us, answered + latency + row.late);
            }
            l.RunTo(answered + 100ms);
            EXPECT_EQ(l.out, Refusal);
        }
    }
}

// A look that finds bytes waiting proves nothing of the line: a reader whose
// wait timed out while a frame of the burst was on its way finds it waiting,
// and the request that waits for the quiet stays back until it has been read.
TEST(ReplyFilter, ALookThatFindsBytesWaitingProvesNoQuiet) {
    Rig l(1ms);
    const Time end0 = l.Exchange(ChipOp, Status, l.now);
    l.RunTo(end0);
    l.out.clear();
    // The reader's look is due 6 ms after the reply; the frame crosses just
    // before 5 ms are up and the bridge hands it over just after the look.
    l.Unit(end0 + 5010us, Burst, 62, 1ms);
    const Time look = end0 + 6ms;
    l.HoldReader(look, look + 1ms);             // the look, late, finds it waiting
    l.HoldReader(look + 1ms + 1ns, look + 4ms); // and the read of it comes later still
    const Time at = l.Write(l.Queue(ChipOp, end0 + 100us), end0 + 100us);
    EXPECT_GE(at, look + 4ms);
    l.Unit(Rig::Answered(at, TimingOf(ChipOp), Status.size()), Status);
    l.RunTo(l.lineFree + 20ms);
    EXPECT_EQ(l.out, Status);
}
