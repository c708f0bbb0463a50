// Requests laid out by hand, as a console puts them on the wire, and readers
// of the unit's replies; shared by the simulator's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "link/TorvekComS.h"
#include "sim/ProgrammerUnit.h"

namespace simtest {

using namespace sim;

inline const std::vector<uint8_t> IdentifyWire = {0xC0, 0xA3, 0xA5, 0x35, 0xC0,
                                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A request as a console puts it on the wire: header, payload, checksum,
// SLIP-framed, five 0xFF after it.
inline std::vector<uint8_t> Wire(uint8_t cmd, uint16_t param, const std::vector<uint8_t>& payload,
                                 bool breakChecksum = false) {
    std::vector<uint8_t> f = {cmd,
                              static_cast<uint8_t>(param & 0xFF),
                              static_cast<uint8_t>(param >> 8),
                              0x1C,
                              0x10,
                              0x07,
                              static_cast<uint8_t>(payload.size() & 0xFF),
                              static_cast<uint8_t>(payload.size() >> 8)};
    f.insert(f.end(), payload.begin(), payload.end());
    uint16_t c = FrameChecksum(f.data(), 0, static_cast<uint32_t>(f.size() - 1));
    if (breakChecksum) c ^= 1;
    f.push_back(static_cast<uint8_t>(c & 0xFF));
    f.push_back(static_cast<uint8_t>(c >> 8));
    auto w = EncodeUnitFrame(f);
    w.insert(w.end(), 5, 0xFF);
    return w;
}

inline std::vector<uint8_t> ParamBlock(uint16_t flashKb, uint8_t optionsB = 0) {
    std::vector<uint8_t> p(64, 0);
    p[3] = 0x1C, p[4] = 0x10, p[5] = 0x07;
    uint32_t bytes = flashKb * 1024u;
    for (int i = 0; i < 4; ++i)
        p[16 + i] = static_cast<uint8_t>(bytes >> (8 * i));
    p[20] = static_cast<uint8_t>(flashKb & 0xFF), p[21] = static_cast<uint8_t>(flashKb >> 8);
    p[33] = optionsB;
    return p;
}

inline std::vector<uint8_t> WithData(std::vector<uint8_t> head, const std::vector<uint8_t>& data) {
    head.insert(head.end(), data.begin(), data.end());
    return head;
}

// The single reply frame of a list of writes.
inline std::vector<uint8_t> OnlyFrame(const std::vector<SimWrite>& writes) {
    auto frames = DecodeFrames(Concat(writes));
    EXPECT_EQ(frames.size(), 1u);
    return frames.empty() ? std::vector<uint8_t>{} : frames[0];
}

inline bool ChecksumRight(const std::vector<uint8_t>& f) {
    if (f.size() < 10) return false;
    uint16_t stored = static_cast<uint16_t>(f[f.size() - 2] | (f[f.size() - 1] << 8));
    return stored == FrameChecksum(f.data(), 0, static_cast<uint32_t>(f.size() - 3));
}

// Status of a reply as a console reads it: checksum, then N = 1 -> byte 8.
inline int StatusOf(const std::vector<uint8_t>& f) {
    if (!ChecksumRight(f)) return StatusChecksumError;
    return (f[6] | (f[7] << 8)) == 1 ? f[8] : 0;
}

inline std::vector<uint8_t> DataOf(const std::vector<uint8_t>& f) {
    return std::vector<uint8_t>(f.begin() + 8, f.end() - 2);
}

inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    v[3] = 0xC0, v[4] = 0xDB; // escaped on the wire
    return v;
}

} // namespace simtest
