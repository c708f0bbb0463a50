// Which received frames a port hands on, judged by what the line's own timing
// proves.
//
// The reader never knows when bytes crossed the line, only bounds: a byte read
// now crossed no later than now; bytes that were not waiting at the reader's
// last look crossed no earlier than that look less the bridge's latency timer
// (the bridge holds bytes up to that long); and bytes cross no faster than one
// per byte time. Every rule below rests on these bounds, never on the moment
// of a read, so a reader kept off the processor, or a bridge that holds a
// frame, cannot make a frame look later than it may have been.
//
// A unit answers a request only once it has received the whole of it, so no
// reply can be complete before the request and the shortest reply have
// crossed the line. After a reply the unit's burst goes on until the line has
// been quiet for the read interval; frames of the burst are dropped. A frame
// is the reply to the request now due when it is not provably too early and
// either
//   - the line was proven quiet after the last reply before the frame began
//     (what comes after the quiet is the answer to what went out), or
//   - it provably completed after the request's earliest full reply (the
//     burst is over by then), or
//   - it is the only frame that could be the reply: a frame read late, with
//     no other frame in the same read that could be taken for it.
// Two frames that could each be the reply are not told apart: nothing is
// handed on for that request, and its step ends by the engine's time-out.
//
// A block read is answered by 4 KB; a shorter frame can only refuse it. Such a
// frame that comes while the burst before it may be open is held until the
// read's own reply could have come and the line has been quiet: a full reply
// supersedes it, otherwise it was the answer.
//
// Requests whose own line time, with their full reply, is longer than the read
// interval plus the bridge's latency (a 4 KB block out or back) go out right
// behind the reply before them; every other request waits in the writer until
// the line is proven quiet.
//
// The filter keeps no clock and no thread of its own: the port's reader feeds
// it the bytes it reads with the time it read them, tells it what it found
// waiting each time it looks, and posts what it hands on; the window thread tells
// it of each request queued and of requests it stops waiting for, the writer
// of each request it starts to write. The port holds a lock around every call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "link/TorvekComS.h"

// What a request asks of the line, in bytes on the wire.
struct RequestTiming {
    bool expectsReply = false;
    uint32_t requestBytes = 0;       // up to and with the request's closing 0xC0
    uint32_t shortestReplyBytes = 0; // the shortest frame that can answer it
    uint32_t fullReplyBytes = 0;     // the shortest frame that carries what it asks for
};

// The console's requests as SLIP-encoded for the wire: every frame is
// answered but the reset; the shortest answer is a frame of 8 bytes, a block
// read is answered in full by its 4 KB. Bytes that are no frame ask for nothing.
RequestTiming ConsoleRequestTiming(const uint8_t* encoded, size_t n);

class ReplyFilter {
  public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;
    // Bytes handed on in one piece at most, and what is held of a frame
    // before it is given up as no reply.
    static constexpr size_t ChunkLimit = 2048;
    static constexpr size_t HoldLimit = 16384;

    // The line time of one byte (zero when unknown).
    void SetByteTime(std::chrono::nanoseconds t) { byte_ = t; }
    // How long the bridge may hold received bytes before the reader can see them.
    void SetBridgeLatency(std::chrono::nanoseconds t) { latency_ = t; }
    // The read interval in milliseconds: the quiet that ends a burst and hands
    // on bytes that wait for more. 0: never by quiet, 0xFFFFFFFF: every read
    // as it comes; with either no burst is kept after a reply.
    void SetReadInterval(uint32_t ms) { interval_ = ms; }

    // A block was queued for the writer (window thread).
    void Queued(const RequestTiming& r);
    // The engine waits for no answer of what it sent (window thread).
    void EndRequests();
    // Whether the writer must hold a block back until the line is quiet.
    bool MustWait(const RequestTiming& r) const;
    // The writer starts to write the next queued request that expects a reply.
    void Written(Time now);

    // The reader read n bytes at `at`, none of which was waiting at its last
    // look; what is handed on goes to out.
    void Take(const uint8_t* p, size_t n, Time at, std::vector<uint8_t>& out);
    // When the reader must look at the line again if nothing comes; Time::max() for never.
    Time NextLook() const;
    // The reader looked at the line at `at` (after a read, or after a wait)
    // and found `waiting` bytes held by the driver. Only a look that found
    // none tells anything: bytes that come later crossed the line after it
    // less the bridge's latency. True when that ended a burst, so that a held
    // write may go.
    bool Look(Time at, size_t waiting, std::vector<uint8_t>& out);
    // The far side is gone: what may still be handed on.
    void Flush(std::vector<uint8_t>& out);

    bool BurstOpen() const { return burst_; }
    // Replies handed on since the port opened.
    uint64_t RepliesTaken() const { return taken_; }

  private:
    struct Exchange {
        RequestTiming r;
        bool written = false;
        Time start{}; // the earliest moment a reply can begin
    };
    // What becomes of the frame being received: handed on as it comes (Free:
    // nothing of it has gone yet; Committed: its beginning has), held until
    // its end is judged, or dropped.
    enum class Fate : uint8_t { Free, Committed, Hold, Drop };
    // A frame that ended, with the bounds of its closing byte.
    struct Ended {
        std::vector<uint8_t> bytes;
        Time lo{}, hi{};
    };

    // No request out and no burst: frames come unasked and go as they come.
    bool Idle() const { return exchanges_.empty() && !burst_; }
    bool Timed() const { return interval_ != 0 && interval_ != 0xFFFFFFFFu; }
    std::chrono::nanoseconds Window() const;
    std::chrono::nanoseconds Line(uint32_t bytes) const { return byte_ * bytes; }
    Time EarliestReply(const Exchange& e) const { return e.start + Line(e.r.shortestReplyBytes); }
    Time EarliestFullReply(const Exchange& e) const { return e.start + Line(e.r.fullReplyBytes); }
    bool QuietSince(Time at) const;
    // A frame that may be a reply is coming.
    bool HoldingFrame() const { return place_ == SlipPlace::InFrame && fate_ == Fate::Hold; }
    void BeginFrame();
    void Put(uint8_t b);
    void EndFrame(std::vector<uint8_t>& out);
    void Judge(std::vector<uint8_t>& out);
    void Settle(std::vector<uint8_t>& out);
    void Answer(Ended f, bool opensBurst, std::vector<uint8_t>& out);
    void HandOn(std::vector<uint8_t>& out);

    std::chrono::nanoseconds byte_{0};
    std::chrono::nanoseconds latency_{0};
    uint32_t interval_ = 0;
    std::deque<Exchange> exchanges_; // requests not answered yet, oldest first
    bool burst_ = false;             // a reply came and the line has not been proven quiet since
    bool spoiled_ = false;           // the reply now due could not be told from frames around it
    uint64_t taken_ = 0;

    // What the reader knows of the line.
    Time lastEmpty_{}; // its last look that found nothing waiting
    Time lastRead_{};  // when it last read bytes
    bool anyByte_ = false;
    Time lo_{}, hi_{}; // bounds of when the last byte read crossed the line

    SlipPlace place_ = SlipPlace::Between;
    Fate fate_ = Fate::Free;
    Time startHi_{};                // the latest its first byte after the opening crossed
    bool burstAtStart_ = false;     // the burst before it may still have been open
    bool openSent_ = false;         // the opening 0xC0 of the coming frame was handed on
    std::vector<uint8_t> pending_;  // bytes to hand on at the next occasion
    std::vector<uint8_t> held_;     // the frame being held
    std::vector<Ended> candidates_; // frames of this read that could each be the reply
    Ended refusal_; // a short frame held as the answer to a block read (none when empty)
};
