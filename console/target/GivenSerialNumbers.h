// The serial numbers that completed automatic cycles gave since the console
// started. Each channel's numbers are kept as runs (first, step, count): a
// channel that numbers its chips one after another with one step adds to its
// last run, so an all-day run holds a run or two a channel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class GivenSerialNumbers {
  public:
    static constexpr int Channels = 4;

    // The channel's chip was given `number` in a completed cycle, whose box
    // then moves on by `step`.
    void Add(int channel, uint32_t number, uint32_t step);
    // The channel whose completed cycle gave `number`, or 0 when none did.
    int GivenBy(uint32_t number) const;
    // The runs the channel's numbers are kept in.
    size_t RunCount(int channel) const;

  private:
    struct Run {
        uint32_t First = 0;
        uint32_t Step = 0;
        uint32_t Count = 0;
    };
    static bool Holds(const Run& r, uint32_t number);
    std::array<std::vector<Run>, Channels> runs_;
};
