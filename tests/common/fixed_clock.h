// A fixed wall clock for the code under test, so that the times in log lines,
// file names and greetings come out the same on every run.
#pragma once

#include <ctime>

#include "text/text.h"

namespace testsupport {

// A time of day; the date fields stay zero.
inline std::tm ClockAt(int hour, int minute, int second = 0) {
    std::tm t{};
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// A date (month 1..12) and a time of day.
inline std::tm ClockAt(int year, int month, int day, int hour, int minute, int second) {
    std::tm t = ClockAt(hour, minute, second);
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    return t;
}

// Holds the clock at one moment while it lives; the real clock comes back
// when it goes.
class FixedClock {
  public:
    explicit FixedClock(const std::tm& at) {
        text::SetClockForTests([at] { return at; });
    }
    ~FixedClock() { text::SetClockForTests({}); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
};

} // namespace testsupport
