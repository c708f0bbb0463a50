#include "target/ImageSums.h"

#include <algorithm>

#include "objfile/TorvekRHB.h"

CheckSums CheckSumsOf(std::span<const uint8_t> buf, uint64_t from, uint64_t to) {
    CheckSums s;
    if (to < from || from >= buf.size()) return s;
    to = std::min<uint64_t>(to, buf.size() - 1);
    const auto f = static_cast<uint32_t>(from), t = static_cast<uint32_t>(to);
    s.Crc = static_cast<uint16_t>(objfile::GetKalmetCheckSum(buf, f, t));
    s.Acc = static_cast<uint16_t>(-static_cast<uint16_t>(objfile::GetBinaryCheckSum(buf, f, t)));
    return s;
}
