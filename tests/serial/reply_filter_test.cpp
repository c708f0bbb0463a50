// What the port's reader hands on, and when its writer sends, judged by what
// the line's timing proves: 1,000,000 baud 8N2 (11 us a byte) and the
// console's read interval of 5 ms. The rig plays, in simulated time, the
// unit's side of the line, a bridge that holds what crossed for up to its
// latency timer, the kernel that hands received bytes to the terminal's
// buffer (and, on a device that counts them, counts them first), the
// console's reader (which sees a byte only once it is handed over, reads at
// most 2048 bytes at a time and can be kept off the processor) and the
// writer. No machine's load changes what these tests see.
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
constexpr auto Interval = 5ms;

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
const Bytes OtpWrite = Request(CmdWriteOtp, 597); // 604 bytes on the wire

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
        Time counted; // when the driver counts it (a device that counts)
        Time visible; // when the reader can see it
        Bytes bytes;
    };
    std::deque<Piece> wire;
    size_t countedRead = 0;        // bytes of pieces read so far
    Time lineFree{};               // when the unit's side of the line is free again
    std::vector<Time> crossedEnds; // when each of the unit's writes ended on the line
    std::vector<std::pair<Time, Time>> holds;
    std::vector<Time> extraLooks; // looks the reader takes for reasons of its own
    bool readAfterLook = false;   // a look found bytes waiting: read them next
    bool counts = false;          // the driver counts what it received
    nanoseconds handOver{0};      // how long the kernel takes to hand bytes over

    // The console counts a bridge latency of `latency`, on a device whose
    // driver counts received bytes or not.
    explicit Rig(nanoseconds latency = 0ns, bool counting = false) : counts(counting) {
        f.SetByteTime(Byte);
        f.SetReadInterval(5);
        f.SetBridgeLatency(latency);
        if (counts) f.CountBaseline(0x7FFFFFF0u); // the driver's count wraps soon
        Look();
    }

    // The unit sends b, its last byte crossing at `end` or, when the line is
    // busy until later, as soon as it can. The bridge hands it over in pieces
    // of `piece` bytes, each `held` after its last byte crossed. Returns when
    // the last byte crossed.
    Time Unit(Time end, const Bytes& b, size_t piece = 62, nanoseconds held = 0ns) {
        end = std::max<Time>(end, lineFree + Byte * b.size());
        lineFree = end;
        crossedEnds.push_back(end);
        const Time first = end - Byte * b.size();
        for (size_t at = 0; at < b.size(); at += piece) {
            const size_t n = std::min(piece, b.size() - at);
            Time counted = first + Byte * (at + n) + held;
            if (!wire.empty()) counted = std::max(counted, wire.back().counted);
            wire.push_back(
                {counted, counted + handOver,
                 Bytes(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + n))});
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
    size_t Counted(Time t) const {
        size_t n = countedRead;
        for (const Piece& p : wire)
            if (p.counted <= t) n += p.bytes.size();
        return n;
    }
    bool Look() {
        const size_t waiting = Visible(now);
        std::optional<uint32_t> received;
        if (counts) received = uint32_t(0x7FFFFFF0u + Counted(now));
        const bool quiet = f.Look(now, waiting, out, received);
        readAfterLook = waiting != 0;
        return quiet;
    }
    Time NextEvent() const {
        Time next = f.NextLook();
        if (!wire.empty()) next = std::min(next, wire.front().visible);
        for (Time t : extraLooks)
            if (t >= now) next = std::min(next, t);
        if (readAfterLook) next = now;
        return std::max(next, now);
    }
    // One turn of the reader, if one is due by t: it wakes when bytes can be
    // seen or when the filter asks for a look; a wake that finds nothing to
    // read is a look. True when it took a turn; `quiet` tells whether that
    // turn proved the line quiet (the writer goes at once then).
    bool Step(Time t, bool* quiet = nullptr) {
        const Time due = NextEvent();
        if (due == Time::max()) return false;
        const bool timer = !readAfterLook && (wire.empty() || wire.front().visible > due);
        const Time at = Awake(due);
        if (at > t) return false;
        now = at;
        std::erase_if(extraLooks, [&](Time x) { return x <= now; });
        if (timer) {
            const bool proved = Look();
            if (quiet) *quiet = proved;
            if (!readAfterLook && f.NextLook() <= now) {
                ADD_FAILURE() << "the filter asks for a look at once, again";
                return false;
            }
            return true;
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
        countedRead += got.size();
        f.Take(got.data(), got.size(), now, out);
        const bool proved = Look();
        if (quiet) *quiet = proved;
        return true;
    }
    // The reader, until t.
    void RunTo(Time t) {
        for (int guard = 0; guard < 1000000 && Step(t); ++guard) {
        }
        now = std::max(now, t);
    }
    // Runs until n bytes have been handed on in all; the moment they were.
    Time HandedOn(size_t n) {
        while (out.size() < n) {
            const Time next = NextEvent();
            if (next == Time::max()) break;
            RunTo(Awake(next));
        }
        return now;
    }
    // A request as the window thread queued it.
    struct Queued : RequestTiming {
        uint64_t ticket = 0;
    };
    static constexpr Time Never = Time::max();
    // The window thread queues a request at t.
    Queued Queue(const Bytes& req, Time t) {
        RunTo(t);
        Queued q;
        static_cast<RequestTiming&>(q) = TimingOf(req);
        q.ticket = f.Queued(q);
        return q;
    }
    // The writer takes the request at t and sends it then if it may, or at
    // once when a turn of the reader lets it; returns when it went out
    // (Never: never, or it was given up).
    Time Write(const Queued& r, Time t) {
        RunTo(t);
        for (int guard = 0; guard < 1000000; ++guard) {
            const ReplyFilter::Turn turn = f.TurnOf(r.ticket);
            if (turn == ReplyFilter::Turn::Drop) return Never;
            if (turn == ReplyFilter::Turn::Go) {
                if (r.expectsReply) f.Written(now);
                return now;
            }
            bool quiet = false;
            while (!quiet)
                if (!Step(Never, &quiet)) return Never;
        }
        return Never;
    }
    Time Send(const Bytes& req, Time t) { return Write(Queue(req, t), t); }
    // How long the line had been quiet from the unit's side when a request
    // went out at t (negative: a write of the unit's was on the line).
    nanoseconds QuietBefore(Time t) const {
        nanoseconds q = nanoseconds::max();
        for (Time end : crossedEnds)
            if (end <= t) q = std::min(q, t - end);
        return q;
    }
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
    const RequestTiming chip = TimingOf(ChipOp), prog = TimingOf(ProgramBlock);
    EXPECT_TRUE(chip.expectsReply);
    EXPECT_EQ(chip.requestBytes, 76u); // the trailer is no part of it
    EXPECT_EQ(chip.shortestReplyBytes, 10u);
    EXPECT_EQ(prog.requestBytes, 4172u);
    const Bytes identify = {0xC0, 0xA3, 0xA5, 0x35, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(TimingOf(identify).expectsReply);
    // The reset is answered by nothing; bytes that are no frame ask for nothing.
    EXPECT_FALSE(TimingOf(Request(CmdReset, 12)).expectsReply);
    EXPECT_FALSE(TimingOf(Bytes{0x55, 0xC0, 0x41, 0xC0}).expectsReply);
    EXPECT_FALSE(TimingOf(Bytes{0xC0, 0xC0}).expectsReply);
}

// A unit's burst behind its reply never answers the request sent next: not a
// frame read late while the unit takes its time to refuse that request, not
// a second short frame behind a read's refusal, not a frame before a slow
// read's 4 KB; and an answer whose own burst frame comes in the same USB
// packet is taken. With the bridge at 0, 1 and 16 ms and the reader prompt or
// kept off the processor 10 to 100 ms, every row hands on the first reply and
// the unit's answer, nothing else, and the request went out only once the
// line had been quiet for the read interval and the bridge's latency; with
// the reader prompt, at the moment that quiet could be proven.
TEST(ReplyFilter, TheFirstFrameAfterTheQuietIsTheAnswer) {
    struct Row {
        const char* name;
        const Bytes* first;              // the request whose reply opens a burst
        const Bytes* reply;              // and that reply
        std::chrono::microseconds gap;   // a status this far behind the reply (0: none)
        const Bytes* next;               // sent as soon as the reply is handed on
        const Bytes* answer;             // the unit's answer to it
        std::chrono::milliseconds after; // how long the unit takes over it
        bool answersBurst;               // a status right behind the answer
    } rows[] = {
        {"program block 2 refused after 40 ms", &ProgramBlock, &Status, 1000us, &ProgramBlock,
         &Refusal, 40ms, false},
        {"download block 3 refused after 60 ms", &DownloadBlock, &Status, 1000us, &DownloadBlock,
         &Refusal, 60ms, false},
        {"header refused after 25 ms, a status 4 ms behind the loader's ack", &RamLoader, &Status,
         4000us, &ProjectHeader, &Refusal, 25ms, false},
        {"a read refused at once, a second short frame behind", &ChipOp, &Status, 1000us,
         &ReadBlock, &Refusal, 0ms, true},
        {"a read answered 50 ms late", &ReadBlock, &Block, 1000us, &ReadBlock, &Block, 50ms, false},
        {"the OTP write answered with its own burst frame", &ChipOp, &Status, 0us, &OtpWrite,
         &Status, 0ms, true},
        {"the header answered with its own burst frame", &RamLoader, &Status, 300us, &ProjectHeader,
         &Status, 0ms, true},
    };
    for (const Row& row : rows) {
        for (nanoseconds latency : {nanoseconds(0), nanoseconds(1ms), nanoseconds(16ms)}) {
            for (nanoseconds late :
                 {nanoseconds(0), nanoseconds(10ms), nanoseconds(30ms), nanoseconds(100ms)}) {
                SCOPED_TRACE(testing::Message() << row.name << "; bridge " << latency.count()
                                                << " ns, reader held " << late.count() << " ns");
                Rig l(latency);
                const Time sent0 = l.Send(*row.first, l.now);
                const Time end0 =
                    l.Unit(Rig::Answered(sent0, TimingOf(*row.first), row.reply->size()),
                           *row.reply, 62, latency);
                if (row.gap.count())
                    l.Unit(end0 + row.gap + Byte * Burst.size(), Burst, 62, latency);
                if (late.count()) l.HoldReader(end0 + 1us, end0 + late);
                const Time handed = l.HandedOn(row.reply->size());
                ASSERT_EQ(l.out, *row.reply);
                const auto r = l.Queue(*row.next, handed);
                const Time sent = l.Write(r, handed);
                ASSERT_NE(sent, Time::max());
                EXPECT_GE(l.QuietBefore(sent), Interval + latency) << "went out inside the quiet";
                if (!late.count()) {
                    // The last byte was seen `latency` after it crossed.
                    EXPECT_LE(sent - l.lineFree,
                              latency + Interval + latency + ReplyFilter::HandOverAllowance);
                }
                const Time end = l.Unit(std::max(Rig::Answered(sent, r, row.answer->size()),
                                                 sent + Byte * r.requestBytes + row.after),
                                        *row.answer, 62, latency);
                if (row.answersBurst) l.Unit(end + 300us + Byte * Burst.size(), Burst, 62, latency);
                l.RunTo(l.lineFree + 200ms);
                EXPECT_EQ(l.out, Cat(*row.reply, *row.answer));
            }
        }
    }
}

// A second frame 0.3 to 4.5 ms behind a reply, and one 4.5 ms behind that,
// is never handed on, whatever the request sent next, with none sent, when a
// bridge held it for its whole latency timer and when the reader read it
// late; the next request waits for the quiet after the last of them. A read's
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

                            Time burstEnd =
                                l.Unit(end0 + gap + Byte * Burst.size(), Burst, 62, latency);
                            if (second)
                                burstEnd = l.Unit(burstEnd + 4500us + Byte * Burst.size(), Burst,
                                                  62, latency);
                            if (late.count()) l.HoldReader(end0 + gap, burstEnd + latency + late);

                            const Bytes* req = next == Program  ? &ProgramBlock
                                               : next == Read   ? &ReadBlock
                                               : next == Header ? &ProjectHeader
                                                                : &ChipOp;
                            const Bytes reply = next == Read ? shape.reply : Status;
                            Time end1;
                            if (next == None) {
                                end1 = l.Unit(burstEnd + 20ms, reply); // unasked, long after
                            } else {
                                const auto r = l.Queue(*req, end0 + 200us);
                                EXPECT_EQ(l.f.TurnOf(r.ticket), ReplyFilter::Turn::Wait);
                                const Time at = l.Write(r, end0 + 200us);
                                EXPECT_GE(at - burstEnd, Interval + latency)
                                    << "went before the line was quiet";
                                end1 =
                                    l.Unit(Rig::Answered(at, r, reply.size()), reply, shape.piece);
                            }
                            l.RunTo(end1 + 20ms);
                            EXPECT_EQ(l.out, reply);
                        }
                    }
                }
            }
        }
    }
}

// The quiet is timed from the reply's last byte, whatever the reads' sizes:
// a reply of exactly three full reads, and one that came in pieces over
// 45 ms, each with a frame 0.3 or 3 ms behind it, then a short request.
TEST(ReplyFilter, TheQuietIsTimedFromTheReplysLastByte) {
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
            const auto r = l.Queue(ChipOp, end0 + 100us);
            const Time burstEnd = l.Unit(end0 + gap + Byte * Burst.size(), Burst);
            const Time at = l.Write(r, l.now);
            EXPECT_GE(at - burstEnd, Interval);
            l.Unit(Rig::Answered(at, r, Status.size()), Status);
            l.RunTo(at + 20ms);
            EXPECT_EQ(l.out, Status);
        }
    }
}

// Received bytes reach the reader late, so a look that finds nothing waiting
// may be early. A frame of the burst crosses 4.9 ms after the reply. On a
// device whose driver counts received bytes, a look that finds fewer than it
// counted proves nothing: the kernel hands them over 3 or 40 ms late. The
// driver counts a byte only once the bridge's USB transfer has completed, up
// to 1 ms after the latency timer, so a reply counted as it crossed and the
// frame behind it counted that late leave a look at the read interval and the
// latency without proof; the reader is prompt, or kept off the processor
// 10 ms just after that moment. On a device that counts nothing (a
// pseudo-terminal), the kernel hands the frame over 0.8 ms late. Every way
// the frame is dropped and the refusal that answers the request is handed on.
TEST(ReplyFilter, BytesNotHandedOverYetProveNoQuiet) {
    struct Row {
        const char* name;
        bool counts;
        nanoseconds latency, burstHeld, handOver, readerHeld;
    } rows[] = {
        {"counted, handed over 3 ms late", true, 0ns, 0ns, 3ms, 0ns},
        {"counted, handed over 40 ms late", true, 0ns, 0ns, 40ms, 0ns},
        {"counted 1.2 ms after it crossed, bridge 1 ms", true, 1ms, 1200us, 0ns, 0ns},
        {"counted 2 ms after it crossed, bridge 1 ms, reader late", true, 1ms, 2ms, 0ns, 10ms},
        {"counted 16.3 ms after it crossed, bridge 16 ms, reader late", true, 16ms, 16300us, 0ns,
         10ms},
        {"counted 17 ms after it crossed, bridge 16 ms", true, 16ms, 17ms, 0ns, 0ns},
        {"not counted, handed over 0.8 ms late", false, 0ns, 0ns, 800us, 0ns},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig l(row.latency, row.counts);
        const Time end0 = l.Exchange(ProgramBlock, Status, l.now);
        l.handOver = row.handOver;
        const Time burstEnd = l.Unit(end0 + 4900us, Burst, 62, row.burstHeld);
        if (row.readerHeld.count()) {
            const Time quiet = end0 + Interval + row.latency;
            l.HoldReader(quiet + 1us, quiet + row.readerHeld);
        } else if (row.handOver.count()) {
            l.HoldReader(end0 + 5050us, burstEnd + row.handOver + 400us);
        }
        l.HandedOn(Status.size());
        const auto r = l.Queue(ChipOp, l.now);
        const Time sent = l.Write(r, l.now);
        EXPECT_GE(sent - burstEnd, Interval);
        l.Unit(Rig::Answered(sent, r, Refusal.size()) + 30ms, Refusal);
        l.RunTo(l.lineFree + 100ms);
        EXPECT_EQ(l.out, Cat(Status, Refusal));
    }
}

// A look the reader takes for a reason of its own (the poll of the line's
// counters) proves no quiet that the bridge's latency leaves open: a frame
// of the burst 1 ms behind a reply, held 16 ms by the bridge, and a look
// 6.5 ms after the reply that finds nothing waiting.
TEST(ReplyFilter, ALookOfItsOwnProvesNoQuietInsideTheBridgesHold) {
    Rig l(16ms);
    const Time end0 = l.Exchange(ProgramBlock, Block, l.now); // full packets go at once
    l.RunTo(end0);
    ASSERT_EQ(l.out, Block);
    const Time burstEnd = l.Unit(end0 + 1ms, Burst, 62, 16ms);
    l.extraLooks.push_back(end0 + 6500us);
    const auto r = l.Queue(ChipOp, end0 + 100us);
    const Time sent = l.Write(r, end0 + 100us);
    EXPECT_GE(sent - burstEnd, Interval + 16ms);
    l.Unit(Rig::Answered(sent, r, Refusal.size()) + 20ms, Refusal);
    l.RunTo(l.lineFree + 100ms);
    EXPECT_EQ(l.out, Cat(Block, Refusal));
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

// Bytes dropped with a burst that end inside a frame: the next 0xC0 ends that
// frame. The answer to a block read keeps its bytes across a pause inside it;
// a frame of the burst that the quiet breaks off is dropped to its end,
// however late it completes.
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
        const auto r = l.Queue(blockNext ? ReadBlock : ChipOp, end0 + 100us);
        const Time sent = l.Write(r, end0 + 100us);
        l.Unit(sent + 1ms, {0x33, 0x44, 0x55, 0x66, 0xC0});
        l.Unit(sent + 2ms, {0x00});
        const Bytes reply = blockNext ? Block : Status;
        l.Unit(std::max(Rig::Answered(sent, r, reply.size()), sent + 3ms), reply);
        l.RunTo(l.lineFree + 20ms);
        EXPECT_EQ(l.out, reply);
    }
    {
        // The reply to a block read pauses 6 ms halfway: the line's quiet
        // does not cut it off.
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
        // A frame of the burst behind a program block's reply stops after
        // its first bytes, the next block goes once the line is quiet, and
        // the frame completes when a reply to that block could: it is none.
        Rig l;
        const Time end0 = l.Exchange(ChipOp, Status, l.now);
        l.RunTo(end0);
        l.out.clear();
        l.Unit(end0 + 300us, Bytes(Burst.begin(), Burst.begin() + 5));
        const Time sent = l.Send(ProgramBlock, end0 + 100us);
        const Time cut = l.Unit(Rig::Answered(sent, TimingOf(ProgramBlock), Status.size()) + 2ms,
                                Bytes(Burst.begin() + 5, Burst.end()));
        l.Unit(cut + 1ms, Status);
        l.RunTo(l.lineFree + 20ms);
        EXPECT_EQ(l.out, Status);
    }
}

// A command replaces an operation while its read is out: the request that
// replaces it is queued 100 us after the read went, the unit answers the
// read 20 ms later and sends a second frame (a status, or the same answer
// again) 2 ms behind it. The new request waits for the old answer and the
// quiet after its burst, so the unit's answer to it is what the reader hands
// on next; with the bridge at 0, 1 and 16 ms and the reader prompt or kept
// off the processor 10 ms behind the old answer.
TEST(ReplyFilter, AReplacingRequestWaitsForTheReplacedAnswersBurst) {
    const Bytes oldAnswer = Block, newAnswer = UnitFrame(4106, 0x22);
    for (const Bytes* behind : {&Status, &oldAnswer}) {
        for (nanoseconds latency : {nanoseconds(0), nanoseconds(1ms), nanoseconds(16ms)}) {
            for (nanoseconds late : {nanoseconds(0), nanoseconds(10ms)}) {
                SCOPED_TRACE(testing::Message()
                             << (behind == &Status ? "a status" : "the answer again")
                             << " behind; bridge " << latency.count() << " ns, reader held "
                             << late.count() << " ns");
                Rig l(latency);
                const Time sent0 = l.Send(ReadBlock, l.now);
                const auto r = l.Queue(ReadBlock, sent0 + 100us);
                const Time end0 =
                    l.Unit(Rig::Answered(sent0, TimingOf(ReadBlock), oldAnswer.size()) + 20ms,
                           oldAnswer, 62, latency);
                const Time burstEnd =
                    l.Unit(end0 + 2ms + Byte * behind->size(), *behind, 62, latency);
                if (late.count()) l.HoldReader(end0 + latency + 1us, end0 + latency + late);
                const Time sent = l.Write(r, sent0 + 100us);
                ASSERT_NE(sent, Rig::Never);
                EXPECT_GE(sent - burstEnd, Interval + latency) << "went out inside the burst";
                l.Unit(Rig::Answered(sent, r, newAnswer.size()) + 1ms, newAnswer, 62, latency);
                l.RunTo(l.lineFree + 100ms);
                EXPECT_EQ(l.out, Cat(oldAnswer, newAnswer));
            }
        }
    }
}

// The engine gives up a request that still waits for the quiet (the unit
// sends a frame every 3 ms, so the line is never quiet): it is never written,
// and the next operation's request goes at the next proven quiet and takes
// the unit's refusal. Were the stale request written, the unit would answer
// it first.
TEST(ReplyFilter, ARequestGivenUpIsNeverWritten) {
    for (nanoseconds latency : {nanoseconds(0), nanoseconds(1ms)}) {
        SCOPED_TRACE(testing::Message() << "bridge " << latency.count() << " ns");
        Rig l(latency);
        const Time end0 = l.Exchange(ChipOp, Status, l.now);
        const auto stale = l.Queue(ProgramBlock, end0 + 100us);
        Time streamEnd = end0;
        for (int i = 1; i <= 20; ++i)
            streamEnd = l.Unit(end0 + 3ms * i, Burst, 62, latency);
        l.RunTo(end0 + 30ms);
        EXPECT_EQ(l.f.TurnOf(stale.ticket), ReplyFilter::Turn::Wait);
        l.f.EndRequests();
        const auto next = l.Queue(ChipOp, end0 + 40ms);
        const Time staleSent = l.Write(stale, l.now);
        EXPECT_EQ(staleSent, Rig::Never) << "the request given up was written";
        if (staleSent != Rig::Never)
            l.Unit(Rig::Answered(staleSent, stale, Status.size()) + 1ms, Status);
        const Time sent = l.Write(next, l.now);
        ASSERT_NE(sent, Rig::Never);
        EXPECT_GE(sent - streamEnd, Interval + latency);
        l.Unit(Rig::Answered(sent, next, Refusal.size()) + 5ms, Refusal);
        l.RunTo(l.lineFree + 100ms);
        EXPECT_EQ(l.out, Cat(Status, Refusal));
    }
}

// A request is kept for as long as the engine waits for its answer, and an
// answer taken however late opens its burst: an erase answered after 10.2 s,
// a frame right behind it, then the first program block's reply. Once the
// engine has ended its requests, the frame then coming is dropped to its end,
// and what comes after it is unasked.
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
    const Time sent2 = l.Send(ReadBlock, l.now);
    const Time half = l.Unit(Rig::Answered(sent2, TimingOf(ReadBlock), 2000),
                             Bytes(Block.begin(), Block.begin() + 2000));
    l.RunTo(half + 100us);
    l.f.EndRequests();
    l.Unit(half + 50ms, Bytes(Block.begin() + 2000, Block.end()));
    l.RunTo(l.lineFree + 20ms);
    EXPECT_TRUE(l.out.empty()) << "the rest of the answer given up was handed on";
    l.Unit(l.now + 50ms, Status);
    l.RunTo(l.lineFree + 20ms);
    EXPECT_EQ(l.out, Status); // unasked: for the progress reports
}

// A frame held for an answer up to the hold limit is handed on; one byte
// more, and it is no reply.
TEST(ReplyFilter, AFrameLongerThanTheHoldLimitIsNoReply) {
    for (size_t size : {ReplyFilter::HoldLimit, ReplyFilter::HoldLimit + 1}) {
        SCOPED_TRACE(size);
        Rig l;
        const auto r = l.Queue(ReadBlock, l.now);
        const Time sent = l.Write(r, l.now);
        const Bytes frame = UnitFrame(size - 2);
        l.Unit(Rig::Answered(sent, r, frame.size()), frame);
        l.RunTo(l.lineFree + 20ms);
        EXPECT_EQ(l.out, size <= ReplyFilter::HoldLimit ? frame : Bytes{});
    }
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

// A look that finds bytes waiting proves nothing of the line: a reader whose
// wait timed out while a frame of the burst was on its way finds it waiting,
// and the request that waits for the quiet stays back until it has been read.
// On a device that counts received bytes and on one that counts none.
TEST(ReplyFilter, ALookThatFindsBytesWaitingProvesNoQuiet) {
    for (bool counting : {false, true}) {
        SCOPED_TRACE(counting ? "counted" : "not counted");
        Rig l(1ms, counting);
        const Time end0 = l.Exchange(ChipOp, Status, l.now);
        l.RunTo(end0);
        l.out.clear();
        // The reader's look is due at the read interval, the latency and the
        // allowance after the reply; the frame crosses just before 5 ms are
        // up, and the bridge and the kernel hand it over just after the look.
        l.handOver = ReplyFilter::HandOverAllowance;
        l.Unit(end0 + 5010us, Burst, 62, 1ms);
        const Time look = end0 + Interval + 1ms + ReplyFilter::HandOverAllowance;
        l.HoldReader(look, look + 1ms);             // the look, late, finds it waiting
        l.HoldReader(look + 1ms + 1ns, look + 4ms); // and the read of it comes later still
        const Time at = l.Write(l.Queue(ChipOp, end0 + 100us), end0 + 100us);
        EXPECT_GE(at, look + 4ms);
        l.Unit(Rig::Answered(at, TimingOf(ChipOp), Status.size()), Status);
        l.RunTo(l.lineFree + 20ms);
        EXPECT_EQ(l.out, Status);
    }
}
