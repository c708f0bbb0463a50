// Waits for something another thread or process brings about, looking every
// millisecond. The limits are generous: a loaded CI machine under the
// sanitizers is slow, and a passing test never waits for them.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// True as soon as cond holds; false when it still does not after `limit`.
inline bool PollUntil(const std::function<bool()>& cond,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

} // namespace testsupport
