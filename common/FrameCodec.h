// What both programs' links share: the 16-bit frame checksum and the SLIP
// encoding of a frame that the PC sends (the trailer of 0xFF bytes after the
// closing 0xC0 is five bytes long from the console, four from the upgrade
// tool). The two programs decode replies each in their own way.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t SlipEnd = 0xC0;
inline constexpr uint8_t SlipEsc = 0xDB;
inline constexpr uint8_t SlipEscEnd = 0xDC;
inline constexpr uint8_t SlipEscEsc = 0xDD;

// 16-bit checksum of buffer[first..last]; 0 for a bad range.
uint16_t FrameChecksum(const uint8_t* buffer, uint32_t first, uint32_t last);

// Encodes n frame bytes as 0xC0, the bytes with 0xC0 sent as DB DC and 0xDB
// as DB DD, 0xC0, then trailerLength bytes 0xFF. Returns the number written;
// an encoding that would not fit outCapacity writes nothing and returns 0.
size_t SlipEncode(const uint8_t* frame, size_t n, uint8_t* out, size_t outCapacity,
                  size_t trailerLength);
