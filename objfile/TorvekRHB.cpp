// Buffer fill, the two checksums and the texts of results.

#include "objfile/TorvekRHB.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace objfile {
namespace {

// CRC-32 (reflected polynomial 0xEDB88320), eight tables for eight bytes a step.
struct CrcTables {
    // t[0] is the one-byte table; t[k][i] is the CRC effect of byte i followed by k zero bytes, so
    // eight lookups fold in eight input bytes at once.
    std::array<std::array<uint32_t, 256>, 8> t{};
    constexpr CrcTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            // The entry for byte i after all eight of its bits have been shifted through the
            // reflected polynomial.
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (size_t k = 1; k < 8; ++k)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};
// The constexpr object is built at compile time, so the tables cost nothing at run time.
constexpr CrcTables Crc;

// The inclusive range From..To clipped to the buffer, as (pointer, length).
std::span<const uint8_t> Clip(std::span<const uint8_t> b, uint32_t From, uint32_t To) {
    // An empty buffer always takes this path (From >= 0), so b.size() - 1 below never underflows;
    // a reversed range or a start at or past the end also gives an empty span.
    if (From > To || From >= b.size()) return {};
    // Example: a 16-byte buffer with From 4 and To 100 gives last 15, so the span holds 12 bytes.
    const size_t last = std::min<size_t>(To, b.size() - 1);
    return b.subspan(From, last - From + 1);
}

} // namespace

void InitialDataBuffer(std::span<uint8_t> Buffer, uint32_t LastIndex, uint8_t FillByte) {
    if (Buffer.empty()) return;
    // The index is widened before one is added, so LastIndex 0xFFFFFFFF does not wrap to zero
    // where size_t is wider than 32 bits. Example: LastIndex 99 on a 64-byte buffer fills 64
    // bytes.
    const size_t n = std::min<size_t>(size_t(LastIndex) + 1, Buffer.size());
    std::memset(Buffer.data(), FillByte, n);
}

uint32_t ContinueKalmetCheckSum(uint32_t Crc32, std::span<const uint8_t> Bytes) {
    const uint8_t* p = Bytes.data();
    size_t n = Bytes.size();
    // Undoes the final inversion of an earlier result so the register carries on. A start of 0,
    // the CRC of nothing, gives the usual all-ones register.
    uint32_t c = Crc32 ^ 0xFFFFFFFFu;
    const auto& t = Crc.t;
    while (n >= 8) {
        // The first four bytes are XORed into the register, little-endian. t[7] takes the earliest
        // byte because seven bytes follow it; bytes 4 to 7 meet no register bits and are looked up
        // directly.
        const uint32_t lo = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                 uint32_t(p[3]) << 24);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    // The 0 to 7 bytes that are left are taken one at a time.
    while (n-- > 0)
        c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
    return c ^ 0xFFFFFFFFu;
}

uint32_t GetKalmetCheckSum(std::span<const uint8_t> Buffer, uint32_t FromOffset,
                           uint32_t ToOffset) {
    // An empty clipped range leaves the register at all ones, which the final inversion turns into
    // 0.
    return ContinueKalmetCheckSum(0, Clip(Buffer, FromOffset, ToOffset));
}

uint32_t GetBinaryCheckSum(std::span<const uint8_t> Buffer, uint32_t FromOffset,
                           uint32_t ToOffset) {
    // The sum wraps modulo 2^32 on very long ranges.
    uint32_t sum = 0;
    for (uint8_t b : Clip(Buffer, FromOffset, ToOffset))
        sum += b;
    return sum;
}

std::string ObjResult::Message() const {
    char buf[200];
    // 200 bytes hold the longest lead with any count; snprintf would truncate rather than overrun.
    auto outside = [&](const char* lead) {
        std::snprintf(buf, sizeof buf, "%s%llu byte(s) lie outside the buffer, from address 0x%08X",
                      lead, static_cast<unsigned long long>(Outside), FirstOutside);
        return std::string(buf);
    };
    switch (Status) {
    case ObjStatus::Ok:
        // Only a load with data outside the buffer has something to say when Ok; otherwise the
        // empty string means silence.
        return Outside ? outside("not loaded: ") : std::string();
    case ObjStatus::NotFound:
        return "file not found";
    case ObjStatus::Unreadable:
        return std::string("cannot read the file: ") + std::strerror(SysError);
    case ObjStatus::Malformed: {
        static const char* const Faults[] = {
            "damaged record",
            "the line does not begin a record",
            "bad character",
            "bad record length",
            "bad checksum",
            "unknown record type",
            "record count does not match the data records",
            "no end record: the file is cut short",
        };
        // The Faults entries follow RecordFault's order. None, and any value past the table, fall
        // back to entry 0.
        const size_t i = static_cast<size_t>(Fault);
        std::snprintf(buf, sizeof buf, "line %u: %s", Line, Faults[i < std::size(Faults) ? i : 0]);
        return buf;
    }
    case ObjStatus::NoData:
        // With bytes outside, the count and first address are reported; without them, the file had
        // no data at all.
        return Outside ? outside("no data inside the buffer: ") : "the file holds no data";
    case ObjStatus::WriteFailed:
        return std::string("cannot write the file: ") + std::strerror(SysError);
    case ObjStatus::BadRange:
        return "the range to save lies outside the buffer";
    }
    // Reached only for a Status value outside the enumerators.
    return {};
}

} // namespace objfile
