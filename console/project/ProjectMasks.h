// The four fixed masks of the project file. A file is readable only by a
// console that uses the same four values, so they live here and nowhere else.
#pragma once

#include <cstdint>

// Masks the three text fields of the header. 0xFF is neither a printable
// character nor a byte of any GBK character (lead bytes 0x81-0xFE, trail
// bytes 0x40-0xFE), so no text character is ever stored as a zero byte.
constexpr uint8_t PrjTextMask = 0xFF;
// Mask the three bytes of the section tags "CFG", "MFM" and "EEP".
constexpr uint8_t PrjCfgTagMask = 0x5A;
constexpr uint8_t PrjMfmTagMask = 0x3C;
constexpr uint8_t PrjEepTagMask = 0x69;
