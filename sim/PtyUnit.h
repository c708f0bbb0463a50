// A simulated programmer unit served on a pseudo-terminal. The object owns
// the master side and a thread that reads the console's requests, feeds the
// unit and writes its answers, honouring their pauses and splits. The console
// opens SlavePath() as it would open a unit's serial port.
//
// Paced (the default), the unit takes the line time of the rate the console
// set on the port for every byte: a request is answered only once its last
// byte would have crossed the line, the answer goes out no faster than the
// line carries it, and the pause before a write is quiet on the line after
// the write before it. The unit then also keeps the line's statistics
// (LineStats). Unpaced, it answers faster than any line could carry it, and
// the console drops such answers as too early (link/ReplyFilter.h).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/ProgrammerUnit.h"

namespace sim {

// The line as a paced unit saw it, since it started or since the last
// TakeLineStats.
struct LineStats {
    uint64_t received = 0, sent = 0;  // bytes
    std::chrono::nanoseconds busy{0}; // line time of those bytes
    // From the first byte received or sent to the end of the last one.
    std::chrono::nanoseconds span{0};
    // For each request that followed a complete answer: from the write of the
    // answer's last byte to the read of the request's first byte.
    std::vector<std::chrono::nanoseconds> turnarounds;
    // The most that a frame paused behind the frame before it went out later
    // than the line would have carried its first bytes: how far the unit's
    // own thread, kept off the processor, stretched a quiet it was asked to
    // keep between two of its frames.
    std::chrono::nanoseconds lateAfterPause{0};
    // For each request, once the unit has sent anything: its command byte
    // and the low byte of its parameter (the identify request: A3 A5), and
    // how long the line had been quiet from the unit's side, from the
    // crossing of the unit's last byte to the read of the request's opening
    // (under a byte time while bytes of the unit's were crossing).
    struct Quiet {
        uint8_t command = 0, parameter = 0;
        std::chrono::nanoseconds quiet{0};
    };
    std::vector<Quiet> quiets;
};

class PtyUnit {
  public:
    // Throws std::runtime_error when no pseudo-terminal can be had.
    explicit PtyUnit(UnitConfig cfg = {}, bool pace = true);
    ~PtyUnit();
    PtyUnit(const PtyUnit&) = delete;
    PtyUnit& operator=(const PtyUnit&) = delete;

    const std::string& SlavePath() const { return path_; }

    // Runs f(ProgrammerUnit&) with the serving thread held off.
    template <class F> auto WithUnit(F f) {
        std::lock_guard<std::mutex> lock(mu_);
        return f(unit_);
    }

    // Queues writes of the unit's own, after everything already queued.
    void Send(std::vector<SimWrite> writes);
    // Waits until every queued write has gone out; false on time-out.
    bool WaitSent(int timeoutMs);

    // The statistics of a paced unit (empty when not paced), started afresh.
    LineStats TakeLineStats();
    // Paced: the unit's answers reach the console as through a USB bridge
    // whose latency timer is t: bytes that crossed the line are handed over
    // once a packet of 62 has gathered, or t after the first of them crossed.
    // 0 (the default): as they cross.
    void SetBridgeLatency(std::chrono::nanoseconds t);
    // Every byte the unit has written to the pseudo-terminal since it
    // started, counted just before each write: what a driver that counts
    // received bytes counts (the console side then sees them a little later).
    uint32_t BytesHandedOver() const { return static_cast<uint32_t>(handedOver_.load()); }

  private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        Clock::time_point due;
        std::vector<uint8_t> bytes;
        std::chrono::nanoseconds pause{0}; // paced: the line stays quiet this long before it
        size_t done = 0;
        // Paced: when its first byte went onto the line, and the line time of a byte.
        bool onLine = false;
        bool behindFrame = false; // the pause began at the end of a frame written before it
        Clock::time_point lineStart{};
        std::chrono::nanoseconds byteTime{0};
    };
    void Run();
    // Queues the writes, the first not before notBefore. mu_ held.
    void Schedule(std::vector<SimWrite>& writes, Clock::time_point notBefore = {});
    // Paced: when the write's first byte goes onto the line. mu_ held.
    Clock::time_point LineStart(const Pending& p) const;
    // When the front write has its next bytes to go out. mu_ held.
    Clock::time_point NextWriteTime();
    // Paced: how many bytes of the front write have crossed the line by now
    // and should go out, or 0 when none should yet. mu_ held.
    size_t PacedBytesDue(Pending& p, Clock::time_point now);
    void Taken(const uint8_t* data, size_t n, Clock::time_point now); // mu_ held
    // Paced: when the unit's last byte crossed the line by now; {} for none. mu_ held.
    Clock::time_point LastByteCrossed(Clock::time_point now) const;
    void Wake();

    std::string path_;
    int master_ = -1;
    int slave_ = -1; // kept open, so the master never sees a hang-up
    int wake_[2] = {-1, -1};
    std::mutex mu_; // guards unit_, queue_ and lastDue_
    std::condition_variable sent_;
    ProgrammerUnit unit_;
    std::deque<Pending> queue_;
    Clock::time_point lastDue_{};
    bool stop_ = false;
    // Pacing and the line's statistics; guarded by mu_.
    const bool pace_;
    std::chrono::nanoseconds bridgeLatency_{0};
    Clock::time_point rxFree_{}, txFree_{}; // when each direction of the line is free
    bool txEndedFrame_ = false;             // the last write ended with a frame's closing byte
    Clock::time_point lastAnswerEnd_{};
    bool awaitingRequest_ = false; // an answer went out whole; the next read is a request
    bool readEndedOnC0_ = false;   // the last read ended in a 0xC0
    bool spanStarted_ = false;
    Clock::time_point spanStart_{}, spanEnd_{};
    LineStats stats_;
    std::atomic<uint64_t> handedOver_{0};
    std::thread thread_;
};

} // namespace sim
