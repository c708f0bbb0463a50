// A simulated programmer unit served on a pseudo-terminal. The object owns
// the master side and a thread that reads the console's requests, feeds the
// unit and writes its answers, honouring their pauses and splits. The console
// opens SlavePath() as it would open a unit's serial port.
#pragma once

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

class PtyUnit {
  public:
    // Throws std::runtime_error when no pseudo-terminal can be had.
    explicit PtyUnit(UnitConfig cfg = {});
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

  private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        std::vector<uint8_t> bytes;
        size_t done = 0;
    };
    void Run();
    void Schedule(std::vector<SimWrite>& writes); // mu_ held
    void Wake();

    std::string path_;
    int master_ = -1;
    int slave_ = -1; // kept open, so the master never sees a hang-up
    int wake_[2] = {-1, -1};
    std::mutex mu_; // guards unit_, queue_ and lastDue_
    std::condition_variable sent_;
    ProgrammerUnit unit_;
    std::deque<Pending> queue_;
    std::chrono::steady_clock::time_point lastDue_{};
    bool stop_ = false;
    std::thread thread_;
};

} // namespace sim
