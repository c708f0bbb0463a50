/*
 * Computes the 16-bit frame checksum and SLIP-encodes an outgoing frame into the caller's buffer,
 * working out the full output size before writing any byte.
 */
#include "common/FrameCodec.h"

namespace {
constexpr uint32_t MaxIndex = 0xFFFFFF;
}

uint16_t FrameChecksum(const uint8_t* buffer, uint32_t first, uint32_t last) {
    // An inverted range or an index past 0xFFFFFF gives 0, which real data can also give (a single
    // zero byte checksums to 0).
    if (first > MaxIndex || last > MaxIndex || last < first) return 0;
    uint16_t c = 0;
    for (uint32_t i = first; i <= last; ++i) {
        // For each byte, shift right, XOR the byte in, then XOR 0x4A12 if the bit shifted out was
        // set; the bytes {01, 02} give 0x0001 and then 0x4A10.
        bool odd = (c & 1) != 0;
        c = static_cast<uint16_t>((c >> 1) ^ buffer[i]);
        if (odd) c ^= 0x4A12;
    }
    return c;
}

size_t SlipEncode(const uint8_t* frame, size_t n, uint8_t* out, size_t outCapacity,
                  size_t trailerLength) {
    size_t need = 2 + trailerLength + n;
    for (size_t i = 0; i < n; ++i)
        if (frame[i] == SlipEnd || frame[i] == SlipEsc) ++need;
    if (need > outCapacity) return 0;
    size_t k = 0;
    out[k++] = SlipEnd;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = frame[i];
        if (b == SlipEnd) {
            out[k++] = SlipEsc;
            out[k++] = SlipEscEnd;
        } else if (b == SlipEsc) {
            out[k++] = SlipEsc;
            out[k++] = SlipEscEsc;
        } else {
            out[k++] = b;
        }
    }
    out[k++] = SlipEnd;
    for (size_t i = 0; i < trailerLength; ++i)
        out[k++] = 0xFF;
    return k;
}
