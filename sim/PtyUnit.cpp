#include "sim/PtyUnit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include "sim/LineRate.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// A paced answer goes out in pieces of this many bytes, each once its last
// byte has crossed the line; the last piece as soon as the answer's last byte has.
constexpr size_t PacedPiece = 16;
// The bytes a USB bridge hands over in one packet at most.
constexpr size_t BridgePacket = 62;

[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

PtyUnit::PtyUnit(UnitConfig cfg, bool pace) : unit_(std::move(cfg)), pace_(pace) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) Fail("posix_openpt");
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
        int e = errno;
        ::close(master_);
        errno = e;
        Fail("unlockpt");
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        ::close(master_);
        Fail("ptsname_r");
    }
    path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios t{};
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0) {
        int e = errno;
        if (slave_ >= 0) ::close(slave_);
        ::close(master_);
        errno = e;
        Fail("open pseudo-terminal");
    }
    // Raw from the start: no echo of the console's bytes back to the unit.
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(slave_);
        ::close(master_);
        Fail("pipe2");
    }
    thread_ = std::thread([this] { Run(); });
}

PtyUnit::~PtyUnit() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    Wake();
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(slave_);
    ::close(master_);
}

void PtyUnit::Wake() {
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
}

void PtyUnit::Schedule(std::vector<SimWrite>& writes, Clock::time_point notBefore) {
    auto now = Clock::now();
    auto base = queue_.empty() || lastDue_ < now ? now : lastDue_;
    if (base < notBefore) base = notBefore;
    for (auto& w : writes) {
        const auto pause =
            std::chrono::milliseconds(w.delayMs) + std::chrono::microseconds(w.delayUs);
        base += pause;
        queue_.push_back({base, std::move(w.bytes), pause});
    }
    lastDue_ = base;
}

void PtyUnit::Send(std::vector<SimWrite> writes) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        Schedule(writes);
    }
    Wake();
}

bool PtyUnit::WaitSent(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mu_);
    return sent_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return queue_.empty(); });
}

LineStats PtyUnit::TakeLineStats() {
    std::lock_guard<std::mutex> lock(mu_);
    LineStats s = std::move(stats_);
    if (spanStarted_) s.span = spanEnd_ - spanStart_;
    stats_ = {};
    spanStarted_ = false;
    awaitingRequest_ = false;
    return s;
}

void PtyUnit::SetBridgeLatency(std::chrono::nanoseconds t) {
    std::lock_guard<std::mutex> lock(mu_);
    bridgeLatency_ = t;
}

Clock::time_point PtyUnit::NextWriteTime() {
    const Pending& p = queue_.front();
    if (!pace_) return p.due;
    if (!p.onLine) return LineStart(p) + ByteLineTime(slave_);
    if (bridgeLatency_.count() > 0) {
        // The bridge's timer runs from the first byte it holds; a full packet goes at once.
        const auto timer =
            p.lineStart + p.byteTime * static_cast<int64_t>(p.done + 1) + bridgeLatency_;
        if (p.done + BridgePacket > p.bytes.size()) return timer;
        return std::min(timer,
                        p.lineStart + p.byteTime * static_cast<int64_t>(p.done + BridgePacket));
    }
    size_t upTo = std::min(p.bytes.size(), p.done + PacedPiece);
    return p.lineStart + p.byteTime * static_cast<int64_t>(upTo);
}

Clock::time_point PtyUnit::LastByteCrossed(Clock::time_point now) const {
    Clock::time_point last = txFree_;
    if (!queue_.empty()) {
        // A write on its way: its bytes that have crossed by now, handed
        // over or still held by the bridge.
        const Pending& p = queue_.front();
        if (p.onLine && p.byteTime.count() > 0 && now > p.lineStart) {
            const int64_t crossed = std::min<int64_t>(static_cast<int64_t>(p.bytes.size()),
                                                      (now - p.lineStart) / p.byteTime);
            if (crossed > 0) last = std::max(last, p.lineStart + p.byteTime * crossed);
        }
    }
    return last;
}

Clock::time_point PtyUnit::LineStart(const Pending& p) const {
    // Once the line is free and has been quiet for the write's pause.
    const auto free = txFree_ + p.pause;
    return p.due < free ? free : p.due;
}

size_t PtyUnit::PacedBytesDue(Pending& p, Clock::time_point now) {
    if (!p.onLine) {
        p.onLine = true;
        p.lineStart = LineStart(p);
        p.behindFrame = p.pause.count() > 0 && p.due < txFree_ + p.pause && txEndedFrame_ &&
                        !p.bytes.empty() && p.bytes.front() == 0xC0;
        p.byteTime = ByteLineTime(slave_);
        if (!spanStarted_) {
            spanStarted_ = true;
            spanStart_ = p.lineStart;
        }
    }
    const size_t size = p.bytes.size();
    size_t crossed = size;
    if (p.byteTime.count() > 0)
        crossed =
            now < p.lineStart
                ? 0
                : std::min<size_t>(size, static_cast<size_t>((now - p.lineStart) / p.byteTime));
    if (bridgeLatency_.count() > 0) {
        const size_t held = crossed - p.done;
        if (held == 0) return 0;
        if (held >= BridgePacket) return held;
        const auto firstCrossed = p.lineStart + p.byteTime * static_cast<int64_t>(p.done + 1);
        return now >= firstCrossed + bridgeLatency_ ? held : 0;
    }
    if (crossed < size && crossed < p.done + PacedPiece) return 0;
    return crossed - p.done;
}

void PtyUnit::Taken(const uint8_t* data, size_t n, Clock::time_point now) {
    if (!pace_ || n == 0) return;
    const auto byteTime = ByteLineTime(slave_);
    // A request opens with a 0xC0 followed by a byte that is no 0xC0 and no
    // trailer byte; only frame ends are 0xC0 inside what the console sends.
    for (size_t i = 0; i < n; ++i) {
        const bool opened = i == 0 ? readEndedOnC0_ : data[i - 1] == 0xC0;
        if (!opened || data[i] == 0xC0 || data[i] == 0xFF) continue;
        const Clock::time_point last = LastByteCrossed(now);
        if (last != Clock::time_point{}) {
            LineStats::Quiet q;
            q.command = data[i];
            q.parameter = i + 1 < n ? data[i + 1] : 0;
            q.quiet = now > last ? now - last : std::chrono::nanoseconds(0);
            stats_.quiets.push_back(q);
        }
        break;
    }
    readEndedOnC0_ = data[n - 1] == 0xC0;
    if (awaitingRequest_) {
        stats_.turnarounds.push_back(now - lastAnswerEnd_);
        awaitingRequest_ = false;
    }
    if (!spanStarted_) {
        spanStarted_ = true;
        spanStart_ = now;
    }
    // The request's bytes cross the line one after the other.
    rxFree_ = (rxFree_ < now ? now : rxFree_) + byteTime * static_cast<int64_t>(n);
    if (spanEnd_ < rxFree_) spanEnd_ = rxFree_;
    stats_.received += n;
    stats_.busy += byteTime * static_cast<int64_t>(n);
}

void PtyUnit::Run() {
    // Paced writes are timed to tens of microseconds.
    if (pace_) prctl(PR_SET_TIMERSLACK, 10000UL);
    uint8_t buf[4096];
    bool blocked = false; // the pty took only part of a write
    for (;;) {
        timespec ts{};
        const timespec* timeout = nullptr; // no limit
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stop_) return;
            if (!queue_.empty() && !blocked) {
                auto left = NextWriteTime() - Clock::now();
                if (left.count() < 0) left = left.zero();
                auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                ts.tv_sec = static_cast<time_t>(ns / 1000000000);
                ts.tv_nsec = static_cast<long>(ns % 1000000000);
                timeout = &ts;
            } else if (blocked) {
                ts.tv_nsec = 50000000;
                timeout = &ts;
            }
        }
        pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0},
                         {wake_[0], POLLIN, 0}};
        int rc = ::ppoll(fds, 2, timeout, nullptr);
        if (rc < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN)
            while (::read(wake_[0], buf, sizeof buf) > 0) {
            }
        if (fds[0].revents & POLLOUT) blocked = false;
        if (fds[0].revents & POLLIN) {
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mu_);
                Taken(buf, static_cast<size_t>(n), Clock::now());
                auto writes = unit_.Feed(buf, static_cast<size_t>(n));
                // Paced, a request is answered once its last byte has crossed the line.
                Schedule(writes, pace_ ? rxFree_ : Clock::time_point{});
            }
        }
        // Write what is due, in order.
        std::unique_lock<std::mutex> lock(mu_);
        while (!queue_.empty() && !blocked && queue_.front().due <= Clock::now()) {
            Pending& p = queue_.front();
            size_t left = p.bytes.size() - p.done;
            if (pace_ && left) {
                left = PacedBytesDue(p, Clock::now());
                if (left == 0) break;
            }
            // The bytes are written without the lock; nothing else pops the queue.
            const uint8_t* data = p.bytes.data() + p.done;
            lock.unlock();
            // Counted before the console can see them, as a driver counts
            // what it received before it hands it over.
            handedOver_ += left;
            ssize_t n = left ? ::write(master_, data, left) : 0;
            handedOver_ -= left - static_cast<size_t>(std::max<ssize_t>(n, 0));
            lock.lock();
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) {
                    blocked = errno == EAGAIN;
                    continue;
                }
                queue_.pop_front(); // the far side is gone; drop the write
                continue;
            }
            const bool first = p.done == 0;
            p.done += static_cast<size_t>(n);
            if (pace_ && n > 0) {
                const auto now = Clock::now();
                if (first && p.behindFrame) {
                    const auto due =
                        p.lineStart +
                        p.byteTime * static_cast<int64_t>(std::min(p.bytes.size(), PacedPiece));
                    if (now - due > stats_.lateAfterPause) stats_.lateAfterPause = now - due;
                }
                stats_.sent += static_cast<uint64_t>(n);
                stats_.busy += p.byteTime * n;
                if (spanEnd_ < now) spanEnd_ = now;
                if (p.done == p.bytes.size()) {
                    txFree_ = p.lineStart + p.byteTime * static_cast<int64_t>(p.bytes.size());
                    txEndedFrame_ = p.bytes.back() == 0xC0;
                    if (queue_.size() == 1) {
                        lastAnswerEnd_ = now;
                        awaitingRequest_ = true;
                    }
                }
            }
            if (p.done < p.bytes.size()) {
                if (!pace_ || static_cast<size_t>(n) < left) blocked = true;
                continue;
            }
            queue_.pop_front();
        }
        if (queue_.empty()) sent_.notify_all();
    }
}

} // namespace sim
