#include "target/GivenSerialNumbers.h"

#include <bit>
#include <limits>

void GivenSerialNumbers::Add(int channel, uint32_t number, uint32_t step) {
    if (channel < 1 || channel > Channels) return;
    std::vector<Run>& runs = runs_[static_cast<size_t>(channel - 1)];
    if (!runs.empty()) {
        Run& last = runs.back();
        if (last.Count < std::numeric_limits<uint32_t>::max() &&
            number == static_cast<uint32_t>(last.First + last.Step * last.Count)) {
            ++last.Count;
            return;
        }
    }
    runs.push_back({number, step, 1});
}

// Whether first + k * step (modulo 2^32) is the number for some k below the
// run's count. With step = odd * 2^z, step * k = d has a solution only when
// 2^z divides d, and then k = (d / 2^z) * odd^-1 modulo 2^(32 - z), the
// smallest k the run can reach it with.
bool GivenSerialNumbers::Holds(const Run& r, uint32_t number) {
    const uint32_t d = number - r.First;
    if (r.Step == 0) return d == 0;
    const int z = std::countr_zero(r.Step);
    if (d & ((uint32_t{1} << z) - 1)) return false;
    const uint32_t odd = r.Step >> z;
    uint32_t inverse = odd; // right in 3 bits; each step doubles that
    for (int i = 0; i < 4; ++i)
        inverse *= 2u - odd * inverse;
    const uint32_t mask = static_cast<uint32_t>((uint64_t{1} << (32 - z)) - 1);
    const uint32_t k = ((d >> z) * inverse) & mask;
    return k < r.Count;
}

int GivenSerialNumbers::GivenBy(uint32_t number) const {
    for (int ch = 1; ch <= Channels; ++ch)
        for (const Run& r : runs_[static_cast<size_t>(ch - 1)])
            if (Holds(r, number)) return ch;
    return 0;
}

size_t GivenSerialNumbers::RunCount(int channel) const {
    if (channel < 1 || channel > Channels) return 0;
    return runs_[static_cast<size_t>(channel - 1)].size();
}
