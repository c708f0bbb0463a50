/*
 * Computes the CRC and the negated byte sum over an inclusive range of a buffer. It works either
 * straight from the buffer or as if a patch overlaid part of it, in which case the patched copy is
 * never built.
 */
#include "target/ImageSums.h"

#include <algorithm>

#include "objfile/TorvekRHB.h"

CheckSums CheckSumsOf(std::span<const uint8_t> buf, uint64_t from, uint64_t to) {
    CheckSums s;
    if (to < from || from >= buf.size()) return s;
    to = std::min<uint64_t>(to, buf.size() - 1);
    const auto f = static_cast<uint32_t>(from), t = static_cast<uint32_t>(to);
    s.Crc = static_cast<uint16_t>(objfile::GetKalmetCheckSum(buf, f, t));
    // Acc is the 16-bit two's complement of the byte sum, so a sum of 0x0102 gives 0xFEFE.
    s.Acc = static_cast<uint16_t>(-static_cast<uint16_t>(objfile::GetBinaryCheckSum(buf, f, t)));
    return s;
}

CheckSums CheckSumsWith(std::span<const uint8_t> buf, uint64_t from, uint64_t to, uint64_t at,
                        std::span<const uint8_t> patch) {
    CheckSums s;
    if (to < from || from >= buf.size()) return s;
    const uint64_t end = std::min<uint64_t>(to, buf.size() - 1) + 1; // past the range
    uint32_t crc = 0, sum = 0;
    auto run = [&](std::span<const uint8_t> bytes) {
        crc = objfile::ContinueKalmetCheckSum(crc, bytes);
        for (uint8_t b : bytes)
            sum += b;
    };
    // The patch inside the range: [pFrom, pEnd).
    const uint64_t pFrom = std::clamp(at, from, end);
    // With from 0, to 99, at 96 and 8 patch bytes, end is 100: the window is [96,100) and only 4
    // patch bytes count.
    const uint64_t pEnd = std::clamp(at + patch.size(), pFrom, end);
    // The pieces go in address order (before, patch, after) into one running CRC and sum.
    run(buf.subspan(from, pFrom - from));
    if (pEnd > pFrom) run(patch.subspan(pFrom - at, pEnd - pFrom));
    run(buf.subspan(pEnd, end - pEnd));
    s.Crc = static_cast<uint16_t>(crc);
    s.Acc = static_cast<uint16_t>(-static_cast<uint16_t>(sum));
    return s;
}
