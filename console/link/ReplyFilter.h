// Which received frames a port hands on, and when its writer may send, judged
// by what the line's own timing proves.
//
// The reader never knows when bytes crossed the line, only bounds: a byte read
// now crossed no later than now, less the line time of the bytes read behind
// it (bytes cross no faster than one per byte time); bytes that were not
// waiting at a look that found the driver empty crossed no earlier than that
// look, less the bridge's latency timer (the bridge holds bytes up to that
// long) and the hand-over to the reader after it (HandOverAllowance). A look
// that finds bytes waiting, or fewer than the driver has counted as received,
// proves nothing.
//
// The rules, each resting on those bounds and never on the moment of a read:
//   - The quiet. The line is proven quiet once a look finds it empty at
//     least the read interval, the bridge's latency and the hand-over
//     allowance after the last byte's latest crossing. No request goes out
//     before that: a unit's reply and the frames of its burst are over then,
//     so whatever comes after a request is sent is that request's doing.
//   - The answer. A request's answer is the first frame begun after the
//     request went out that completes no earlier than the request and the
//     shortest reply could cross; that holds whatever the frame holds and
//     however late it is read. A frame that is provably complete sooner is
//     dropped.
//   - The burst. What follows an answer until the next proven quiet is its
//     burst and is dropped. Bytes dropped with it that end inside a frame:
//     that frame ends at the next 0xC0, which opens none.
//   - One request at a time. A request goes out only once no earlier one
//     still waits for its answer and the line has been proven quiet since
//     that answer came: a replaced operation's request is answered, and its
//     burst is over, before the request that replaced it goes. So at most
//     one written request waits for its answer.
//   - Unasked frames. With no request out and no burst, frames come unasked
//     (a unit running standalone) and go at their closing 0xC0, back to back;
//     bytes that wait for more go when 2048 have come or after the read
//     interval. What came before a request cannot answer it and is dropped
//     when it is queued.
//   - Giving up. A request is kept for as long as the engine waits for its
//     answer: the engine ends them (EndRequests), the frame then being
//     received for one of them is dropped to its end, and what is still
//     queued for the writer is never written: the next request out is one
//     queued since, and it goes at the next proven quiet.
//
// The filter keeps no clock and no thread of its own: the port's reader feeds
// it the bytes it reads with the time it read them and tells it what it found
// each time it looks; the window thread tells it of each request queued and
// of requests it stops waiting for, the writer of each request it starts to
// write. The port holds a lock around every call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "link/TorvekComS.h"

// What a request asks of the line, in bytes on the wire.
struct RequestTiming {
    bool expectsReply = false;
    uint32_t requestBytes = 0;       // up to and with the request's closing 0xC0
    uint32_t shortestReplyBytes = 0; // the shortest frame that can answer it
};

// The console's requests as SLIP-encoded for the wire: every frame is
// answered but the reset, the shortest answer a frame of 8 bytes. Bytes that
// are no frame ask for nothing.
RequestTiming ConsoleRequestTiming(const uint8_t* encoded, size_t n);

class ReplyFilter {
  public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;
    // Bytes handed on in one piece at most, and what is held of a frame
    // before it is given up as no reply.
    static constexpr size_t ChunkLimit = 2048;
    static constexpr size_t HoldLimit = 16384;
    // A look found bytes the driver has counted but not handed over yet:
    // looked at again this long after, if they have not come by then.
    static constexpr std::chrono::microseconds UnseenRecheck{1000};
    // How much earlier than the reader's look a byte it did not find can
    // have crossed, beyond the bridge's latency timer; every quiet and every
    // earliest crossing allows it, on every device. Where the driver counts
    // received bytes (ftdi_sio), it counts a byte only once the bridge's USB
    // transfer has completed after the latency timer: full-speed frame
    // scheduling, interrupt moderation and the completion's softirq take
    // about this long. Where no count exists (a pseudo-terminal), it is the
    // kernel worker's hand-over of received bytes to the terminal's buffer.
    static constexpr std::chrono::microseconds HandOverAllowance{1000};
    // What the writer does with a queued block now.
    enum class Turn : uint8_t {
        Wait, // hold it back: a request waits for its answer, or the line is not proven quiet
        Go,   // write it
        Drop, // the engine gave it up: never write it
    };

    // The line time of one byte (zero when unknown).
    void SetByteTime(std::chrono::nanoseconds t) { byte_ = t; }
    // How long the bridge may hold received bytes before the reader can see them.
    void SetBridgeLatency(std::chrono::nanoseconds t) { latency_ = t; }
    // The read interval in milliseconds: the quiet that ends a burst and hands
    // on bytes that wait for more. 0: never by quiet, 0xFFFFFFFF: every read
    // as it comes; with either no quiet is awaited and no burst is kept.
    void SetReadInterval(uint32_t ms) { interval_ = ms; }
    // The driver's count of received bytes right after a purge: what it
    // counts from now on is what the reader reads.
    void CountBaseline(uint32_t received);

    // A block was queued for the writer (window thread); the ticket it
    // carries to the writer.
    uint64_t Queued(const RequestTiming& r);
    // The engine waits for no answer of what it sent, and gives up what it
    // queued and the writer has not begun to write (window thread).
    void EndRequests();
    // What the writer does now with the block queued with this ticket, the
    // oldest it has not written.
    Turn TurnOf(uint64_t ticket) const;
    // The writer starts to write the next queued request that expects a reply.
    void Written(Time now);

    // The reader read n bytes at `at`; what is handed on goes to out.
    void Take(const uint8_t* p, size_t n, Time at, std::vector<uint8_t>& out);
    // When the reader must look at the line again if nothing comes; Time::max() for never.
    Time NextLook() const;
    // The reader looked at the line at `at` (after a read, after a wait, or
    // for any reason of its own) and found `waiting` bytes held by the
    // terminal; `received` is the driver's count of received bytes where it
    // keeps one. True when the look proved the line quiet, so that a held
    // write may go.
    bool Look(Time at, size_t waiting, std::vector<uint8_t>& out,
              std::optional<uint32_t> received = std::nullopt);
    // The far side is gone: what may still be handed on.
    void Flush(std::vector<uint8_t>& out);

    // Replies handed on since the port opened.
    uint64_t RepliesTaken() const { return taken_; }

  private:
    struct Exchange {
        RequestTiming r;
        bool written = false;
        Time start{}; // the earliest moment its answer can begin (once written)
    };
    // What becomes of the frame being received: handed on as it comes (Free:
    // nothing of it has gone yet; Committed: its beginning has), held until
    // its end is judged, or dropped.
    enum class Fate : uint8_t { Free, Committed, Hold, Drop };

    // No request out and no burst: frames come unasked and go as they come.
    bool Idle() const { return exchanges_.empty() && !burst_; }
    bool Timed() const { return interval_ != 0 && interval_ != 0xFFFFFFFFu; }
    std::chrono::nanoseconds Line(uint32_t bytes) const { return byte_ * bytes; }
    // The first moment a look that finds nothing proves the line quiet.
    Time QuietFrom() const;
    void BeginFrame();
    void Put(uint8_t b);
    void EndFrame(std::vector<uint8_t>& out);
    void Judge(std::vector<uint8_t>& out);
    void HandOn(std::vector<uint8_t>& out);

    std::chrono::nanoseconds byte_{0};
    std::chrono::nanoseconds latency_{0};
    const std::chrono::nanoseconds allowance_{HandOverAllowance};
    uint32_t interval_ = 0;
    std::deque<Exchange>
        exchanges_;      // requests not answered yet, oldest first; only the first written
    uint64_t round_ = 0; // the tickets of blocks queued since the engine last gave up
    bool burst_ = false; // an answer came and the line has not been proven quiet since
    bool quiet_ = false; // the line has been proven quiet since its last byte
    uint64_t taken_ = 0;

    // What the reader knows of the line.
    Time lastRead_{};   // when it last read bytes
    Time unseenLook_{}; // its last look that found counted bytes not handed over
    bool anyByte_ = false;
    Time hi_{}; // the latest the last byte read can have crossed the line
    uint32_t countBase_ = 0;
    uint32_t bytesRead_ = 0; // since the baseline, modulo 2^32 as the driver counts

    SlipPlace place_ = SlipPlace::Between;
    Fate fate_ = Fate::Free;
    bool openSent_ = false;        // the opening 0xC0 of the coming frame was handed on
    std::vector<uint8_t> pending_; // bytes to hand on at the next occasion
    std::vector<uint8_t> held_;    // the frame being held
};
