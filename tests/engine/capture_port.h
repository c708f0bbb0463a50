// A port that keeps every write, and helpers to take the frames apart again.
#pragma once

#include <cstdint>
#include <vector>

#include "link/TorvekComS.h"
#include "target/ConsoleState.h"

struct CapturePort : FramePort {
    std::vector<std::vector<uint8_t>> Writes;
    bool WriteBytes(const uint8_t* data, uint32_t len) override {
        Writes.emplace_back(data, data + len);
        return true;
    }
};

// The frame inside one encoded write (empty when it does not decode).
inline std::vector<uint8_t> DecodeWrite(std::vector<uint8_t> wire) {
    std::vector<uint8_t> frame(wire.size());
    uint16_t len = 0;
    uint16_t count = static_cast<uint16_t>(wire.size());
    if (DecodeSlipFrame(wire.data(), frame.data(), frame.size(), len, count) != StatusOk) return {};
    frame.resize(len);
    return frame;
}

inline uint16_t Le16(const std::vector<uint8_t>& f, size_t at) {
    return static_cast<uint16_t>(f[at] | (f[at + 1] << 8));
}
inline uint32_t Le32(const std::vector<uint8_t>& f, size_t at) {
    return Le16(f, at) | (static_cast<uint32_t>(Le16(f, at + 2)) << 16);
}
// True when the frame's last two bytes are the checksum of the bytes before them.
inline bool ChecksumRight(const std::vector<uint8_t>& f) {
    return f.size() >= 3 &&
           FrameChecksum(f.data(), 0, static_cast<uint32_t>(f.size()) - 3) == Le16(f, f.size() - 2);
}
