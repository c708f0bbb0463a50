// How the serial-port threads hand their events to the window thread: the
// port posts a closure, and the sink runs it on the window thread. The
// programs use a Qt bridge (a queued call on the application object); tests
// use QueueEventSink and pump it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class CommEventSink {
  public:
    virtual ~CommEventSink() = default;
    // Thread-safe; may be called from any thread.
    virtual void Post(std::function<void()> event) = 0;
};

// A queue that a test (or any loop of our own) drains on its own thread.
class QueueEventSink : public CommEventSink {
  public:
    void Post(std::function<void()> event) override {
        {
            std::lock_guard<std::mutex> lock(m_);
            q_.push_back(std::move(event));
        }
        cv_.notify_all();
    }
    // Runs every queued event (and those they post meanwhile); returns how many ran.
    size_t Pump() {
        size_t n = 0;
        for (;;) {
            std::function<void()> e;
            {
                std::lock_guard<std::mutex> lock(m_);
                if (q_.empty()) return n;
                e = std::move(q_.front());
                q_.pop_front();
            }
            e();
            ++n;
        }
    }
    // Waits up to timeout for at least one event, then pumps; returns how many ran.
    size_t WaitAndPump(std::chrono::milliseconds timeout) {
        {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait_for(lock, timeout, [this] { return !q_.empty(); });
        }
        return Pump();
    }
    // Pumps until pred() holds or the timeout passes; returns pred().
    bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            auto now = std::chrono::steady_clock::now();
            if (now >= end) return pred();
            WaitAndPump(std::min<std::chrono::milliseconds>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - now),
                std::chrono::milliseconds(20)));
        }
        return true;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
};
