#include "sim/PtyUnit.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

PtyUnit::PtyUnit(UnitConfig cfg) : unit_(std::move(cfg)) {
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

void PtyUnit::Schedule(std::vector<SimWrite>& writes) {
    auto now = Clock::now();
    auto base = queue_.empty() || lastDue_ < now ? now : lastDue_;
    for (auto& w : writes) {
        base += std::chrono::milliseconds(w.delayMs);
        queue_.push_back({base, std::move(w.bytes), 0});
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

void PtyUnit::Run() {
    uint8_t buf[4096];
    bool blocked = false; // the pty took only part of a write
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stop_) return;
            if (!queue_.empty() && !blocked) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                queue_.front().due - Clock::now())
                                .count();
                timeout = left <= 0 ? 0 : static_cast<int>(left) + 1;
            }
        }
        pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0},
                         {wake_[0], POLLIN, 0}};
        int rc = ::poll(fds, 2, blocked ? 50 : timeout);
        if (rc < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN)
            while (::read(wake_[0], buf, sizeof buf) > 0) {
            }
        if (fds[0].revents & POLLOUT) blocked = false;
        if (fds[0].revents & POLLIN) {
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mu_);
                auto writes = unit_.Feed(buf, static_cast<size_t>(n));
                Schedule(writes);
            }
        }
        // Write what is due, in order.
        std::unique_lock<std::mutex> lock(mu_);
        while (!queue_.empty() && !blocked && queue_.front().due <= Clock::now()) {
            Pending& p = queue_.front();
            // The bytes are written without the lock; nothing else pops the queue.
            const uint8_t* data = p.bytes.data() + p.done;
            size_t left = p.bytes.size() - p.done;
            lock.unlock();
            ssize_t n = left ? ::write(master_, data, left) : 0;
            lock.lock();
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) {
                    blocked = errno == EAGAIN;
                    continue;
                }
                queue_.pop_front(); // the far side is gone; drop the write
                continue;
            }
            p.done += static_cast<size_t>(n);
            if (p.done < p.bytes.size()) {
                blocked = true;
                continue;
            }
            queue_.pop_front();
        }
        if (queue_.empty()) sent_.notify_all();
    }
}

} // namespace sim
