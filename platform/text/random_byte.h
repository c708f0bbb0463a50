// The console's pseudo-random generator: one sequence for every draw, starting
// from the same fixed state at every program start.
#pragma once

#include <cstdint>
#include <functional>

namespace text {

class RandomGen {
  public:
    // A value 0 to 254. A replacement source, when set, gives the values instead.
    uint8_t Next() {
        if (Source) return Source();
        Seed = Seed * 0x08088405u + 1u;
        return static_cast<uint8_t>((static_cast<uint64_t>(Seed) * 255u) >> 32);
    }
    uint32_t Seed = 0;
    std::function<uint8_t()> Source;
};

} // namespace text
