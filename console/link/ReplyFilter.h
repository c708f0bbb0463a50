// Which received frames a port hands on, judged by the time the line needs.
//
// A unit answers a request only once it has received the whole of it, so no
// reply can be complete before the request and the shortest reply it can get
// have crossed the line. After a reply the unit's burst goes on until the line
// has been quiet for the read interval: a frame that completes meanwhile is
// part of that burst and is dropped, whatever the reads' sizes. A request
// whose shortest full reply takes at least that long (a 4 KB block out or
// back) goes out at once: any frame that completes before its earliest reply
// is then dropped as burst. Every other request waits for the quiet.
//
// The filter keeps no clock and no thread of its own: the port's reader feeds
// it the bytes it reads with the time it read them, tells it when the line
// has been quiet, and posts what it hands on; the window thread tells it of
// each request queued, the writer of each request it starts to write. The
// port holds a lock around every call.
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
    uint32_t requestBytes = 0;               // up to and with the request's closing 0xC0
    uint32_t shortestReplyBytes = 0;         // the shortest frame that can answer it
    uint32_t fullReplyBytes = 0;             // the shortest frame that carries what it asks for
    std::chrono::milliseconds replyLimit{0}; // a unit answers within this or not at all
};

// The console's requests as SLIP-encoded for the wire: every frame is
// answered but the reset; the shortest answer is a frame of 8 bytes, a block
// read is answered in full by its 4 KB; reads and download frames are answered
// within 3 s, everything else within 10 s. Bytes that are no frame ask for
// nothing.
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
    // The read interval in milliseconds: the quiet that ends a burst and hands
    // on bytes that wait for more. 0: never by quiet, 0xFFFFFFFF: every read
    // as it comes; with either no burst is kept after a reply.
    void SetReadInterval(uint32_t ms) { interval_ = ms; }

    // A block was queued for the writer (window thread).
    void Queued(const RequestTiming& r, Time now);
    // Whether the writer must hold a block back until the line is quiet.
    bool MustWait(const RequestTiming& r) const;
    // The writer starts to write the next queued request that expects a reply.
    void Written(Time now);

    // The reader read n bytes at `at`; what is handed on goes to out.
    void Take(const uint8_t* p, size_t n, Time at, std::vector<uint8_t>& out);
    // When the reader must look at the line again if nothing comes; Time::max() for never.
    Time NextLook() const;
    // Nothing has come and nothing waits at `at` (not before NextLook). True
    // when that ended a burst, so that a held write may go.
    bool Quiet(Time at, std::vector<uint8_t>& out);
    // The far side is gone: what may still be handed on.
    void Flush(std::vector<uint8_t>& out);

    bool BurstOpen() const { return burst_; }

  private:
    struct Exchange {
        RequestTiming r;
        bool written = false;
        Time start{};   // the earliest moment a reply can begin
        Time expires{}; // after this no reply comes
    };
    // What becomes of the frame being received: handed on as it comes (Free:
    // nothing of it has gone yet; Committed: its beginning has), held until
    // its end is judged, or dropped.
    enum class Fate : uint8_t { Free, Committed, Hold, Drop };

    // No request out and no burst: frames come unasked and go as they come.
    bool Idle() const { return exchanges_.empty() && !burst_; }
    std::chrono::nanoseconds Window() const;
    std::chrono::nanoseconds Line(uint32_t bytes) const { return byte_ * bytes; }
    void Expire(Time at);
    void BeginFrame(Time at);
    void Put(uint8_t b);
    void EndFrame(Time at, std::vector<uint8_t>& out);
    void Judge(Time at, std::vector<uint8_t>& out);
    void HandOn(std::vector<uint8_t>& out);

    std::chrono::nanoseconds byte_{0};
    uint32_t interval_ = 0;
    std::deque<Exchange> exchanges_; // requests not answered yet, oldest first
    bool burst_ = false;             // a reply came and the line has not been quiet since
    Time last_{};                    // when the last byte was read
    SlipPlace place_ = SlipPlace::Between;
    Fate fate_ = Fate::Free;
    Time began_{};                 // when the frame's first byte after its opening was read
    bool openSent_ = false;        // the opening 0xC0 of the coming frame was handed on
    std::vector<uint8_t> pending_; // bytes to hand on at the next occasion
    std::vector<uint8_t> held_;    // the frame being held
};
