// The two sums of a stretch of an image (the flash image or the OTP data), as
// the console shows them and sends them to the unit.
#pragma once

#include <cstdint>
#include <span>

struct CheckSums {
    uint16_t Crc = 0; // low 16 bits of the CRC sum
    uint16_t Acc = 0; // two's complement of the low 16 bits of the byte sum
};

// The sums of buf[from..to], the range cut at the end of buf; an empty range
// gives 0 for both.
CheckSums CheckSumsOf(std::span<const uint8_t> buf, uint64_t from, uint64_t to);

// The sums of buf[from..to] as they would be with the bytes of patch written
// from index at on (cut at the end of buf); buf itself is not changed.
CheckSums CheckSumsWith(std::span<const uint8_t> buf, uint64_t from, uint64_t to, uint64_t at,
                        std::span<const uint8_t> patch);
