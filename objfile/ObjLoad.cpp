// Loaders of binary, Intel HEX and Motorola S-record files.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "objfile/ObjIo.h"
#include "objfile/TorvekRHB.h"

namespace objfile {
namespace {

using detail::LineReader;
using detail::Staging;

// Value of a hexadecimal digit, or 0x80 for any other character.
struct HexTable {
    // Every non-digit maps to 0x80, a bit that no digit value has, so OR-ing all decoded values
    // shows whether any character was bad.
    uint8_t v[256];
    constexpr HexTable() : v() {
        for (int i = 0; i < 256; ++i)
            v[i] = 0x80;
        for (int i = 0; i < 10; ++i)
            v['0' + i] = static_cast<uint8_t>(i);
        for (int i = 0; i < 6; ++i) {
            v['A' + i] = static_cast<uint8_t>(10 + i);
            v['a' + i] = static_cast<uint8_t>(10 + i);
        }
    }
};
constexpr HexTable Hex;

// A record is at most 1 + 255 + 4 + 1 bytes (HEX: length, address, type,
// data, checksum; S-record: count, address, data, checksum).
constexpr size_t MaxRecordBytes = 262;

// Strips trailing CR, spaces and tabs, and leading spaces and tabs, so CR LF files and indented
// lines parse alike.
void Trim(const char*& p, size_t& n) {
    while (n > 0 && (p[n - 1] == '\r' || p[n - 1] == ' ' || p[n - 1] == '\t'))
        --n;
    while (n > 0 && (p[0] == ' ' || p[0] == '\t'))
        ++p, --n;
}

// Decodes Digits hexadecimal digits into Out. Returns BadCharacter,
// BadLength (odd count or too long) or None with the byte count in Bytes.
RecordFault DecodeDigits(const unsigned char* s, size_t Digits, uint8_t* Out, size_t& Bytes) {
    uint8_t bad = 0;
    const size_t nb = Digits / 2;
    // Decoding stops at MaxRecordBytes so Out never overflows, but the loop below still checks
    // every remaining digit, so a bad character is reported before a length fault. Example: 7
    // digits give nb 3; six digits are decoded, the seventh is checked, then the odd count yields
    // BadLength.
    const size_t take = std::min(nb, MaxRecordBytes);
    for (size_t i = 0; i < take; ++i) {
        const uint8_t h = Hex.v[s[2 * i]];
        const uint8_t l = Hex.v[s[2 * i + 1]];
        bad |= h | l;
        Out[i] = static_cast<uint8_t>((h << 4) | (l & 0x0F));
    }
    for (size_t i = 2 * take; i < Digits; ++i)
        bad |= Hex.v[s[i]];
    if (bad & 0x80) return RecordFault::BadCharacter;
    if ((Digits & 1) || nb > MaxRecordBytes) return RecordFault::BadLength;
    Bytes = nb;
    return RecordFault::None;
}

ObjResult Malformed(RecordFault f, uint32_t line) {
    ObjResult r;
    r.Status = ObjStatus::Malformed;
    r.Fault = f;
    r.Line = line;
    return r;
}

ObjResult ReadFailed(int err) {
    ObjResult r;
    r.Status = ObjStatus::Unreadable;
    r.SysError = err;
    return r;
}

} // namespace

ObjResult DoOpenFile_HEX32_Routine(const std::string& FileName, uint32_t BaseAddress,
                                   std::span<uint8_t> Buffer) {
    ObjResult r;
    const int fd = detail::OpenForReading(FileName, r, nullptr);
    if (fd < 0) return r;
    LineReader in(fd);
    Staging data(Buffer, BaseAddress, r);

    uint8_t rec[MaxRecordBytes];
    uint32_t base = 0;    // address of offset 0 of the current segment
    bool segment = false; // 02 record: offsets wrap within 64 KiB
    bool ended = false;
    uint32_t lineNo = 0;
    const char* p;
    size_t n;
    // Reading stops at the end record, so lines after it are never examined.
    while (!ended && in.Next(p, n)) {
        ++lineNo;
        Trim(p, n);
        if (n == 0) continue;
        // Each early return builds a new result and leaves the Staging uncommitted, so Buffer
        // keeps its contents.
        if (p[0] != ':') return Malformed(RecordFault::BadStart, lineNo);
        size_t nb = 0;
        RecordFault f = DecodeDigits(reinterpret_cast<const unsigned char*>(p) + 1, n - 1, rec, nb);
        if (f != RecordFault::None) return Malformed(f, lineNo);
        // Five bytes are the shortest record (count, two offset bytes, type and checksum), and the
        // count must match the data bytes left.
        if (nb < 5 || rec[0] != nb - 5) return Malformed(RecordFault::BadLength, lineNo);
        // The sum of all bytes, checksum included, must be 0 modulo 256. Example: :00000001FF
        // gives 0x00+0x00+0x00+0x01+0xFF = 0x100, whose low byte is 0.
        uint8_t sum = 0;
        for (size_t i = 0; i < nb; ++i)
            sum = static_cast<uint8_t>(sum + rec[i]);
        if (sum != 0) return Malformed(RecordFault::BadChecksum, lineNo);
        const size_t len = rec[0];
        const uint32_t offset = (uint32_t(rec[1]) << 8) | rec[2];
        const uint8_t* bytes = rec + 4;
        switch (rec[3]) {
        case 0x00: // data
            // After an 02 record, offsets wrap inside the 64 KiB segment: offset 0xFFF8 with 16
            // bytes puts 8 bytes at base+0xFFF8 and 8 at base.
            if (segment && offset + len > 0x10000) {
                const size_t first = 0x10000 - offset;
                data.Put(base + offset, bytes, first);
                data.Put(base, bytes + first, len - first);
            } else {
                data.Put(base + offset, bytes, len);
            }
            break;
        case 0x01: // end of file
            ended = true;
            break;
        case 0x02: // extended segment address
        case 0x04: // extended linear address
            if (len != 2) return Malformed(RecordFault::BadLength, lineNo);
            segment = rec[3] == 0x02;
            // An 02 value is shifted 4 bits and an 04 value 16: 0x1000 in an 02 gives base
            // 0x10000, and 0x0008 in an 04 gives 0x80000.
            base = ((uint32_t(bytes[0]) << 8) | bytes[1]) << (segment ? 4 : 16);
            break;
        case 0x03: // start segment address
        case 0x05: // start linear address
            if (len != 4) return Malformed(RecordFault::BadLength, lineNo);
            // Start addresses are checked for length and otherwise ignored.
            break;
        default:
            return Malformed(RecordFault::UnknownType, lineNo);
        }
    }
    // A read error is reported before a missing end, since the end record may simply be unread.
    if (in.Error()) return ReadFailed(in.Error());
    if (!ended) return Malformed(RecordFault::MissingEnd, lineNo);
    data.Commit();
    return r;
}

ObjResult DoOpenFile_SXx_Routine(const std::string& FileName, uint32_t BaseAddress,
                                 std::span<uint8_t> Buffer) {
    ObjResult r;
    const int fd = detail::OpenForReading(FileName, r, nullptr);
    if (fd < 0) return r;
    LineReader in(fd);
    Staging data(Buffer, BaseAddress, r);

    // Address field length by record type; 0 for the unused type S4.
    static constexpr uint8_t AddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    uint8_t rec[MaxRecordBytes];
    uint32_t dataRecords = 0;
    bool ended = false;
    uint32_t lineNo = 0;
    const char* p;
    size_t n;
    while (!ended && in.Next(p, n)) {
        ++lineNo;
        Trim(p, n);
        if (n == 0) continue;
        if (p[0] != 'S') return Malformed(RecordFault::BadStart, lineNo);
        // S4 and any non-digit type are refused before the type indexes AddressBytes.
        if (n < 2 || p[1] < '0' || p[1] > '9' || p[1] == '4')
            return Malformed(RecordFault::UnknownType, lineNo);
        const int type = p[1] - '0';
        size_t nb = 0;
        RecordFault f = DecodeDigits(reinterpret_cast<const unsigned char*>(p) + 2, n - 2, rec, nb);
        if (f != RecordFault::None) return Malformed(f, lineNo);
        const size_t alen = AddressBytes[type];
        // The count byte covers address, data and checksum, so it equals nb - 1, and nb must at
        // least hold the count, address and checksum.
        if (nb < alen + 2 || rec[0] != nb - 1) return Malformed(RecordFault::BadLength, lineNo);
        uint8_t sum = 0;
        for (size_t i = 0; i < nb; ++i)
            sum = static_cast<uint8_t>(sum + rec[i]);
        // The checksum is the ones' complement of the other bytes' sum, so all bytes add up to
        // 0xFF. Example: S9030000FC gives 0x03+0x00+0x00+0xFC = 0xFF.
        if (sum != 0xFF) return Malformed(RecordFault::BadChecksum, lineNo);
        uint32_t address = 0;
        for (size_t i = 0; i < alen; ++i)
            address = (address << 8) | rec[1 + i];
        switch (type) {
        case 0: // header
            break;
        case 1:
        case 2:
        case 3:
            // The data is what remains after the count byte, address and checksum, nb - alen - 2
            // bytes; S1, S2 and S3 records may mix in one file.
            data.Put(address, rec + 1 + alen, nb - alen - 2);
            ++dataRecords;
            break;
        case 5:
        case 6: {
            const uint32_t mask = type == 5 ? 0xFFFFu : 0xFFFFFFu;
            // The S5 or S6 address must equal the number of data records read so far, compared in
            // 16 or 24 bits: after 300 data records an S5 must carry 0x012C.
            if (address != (dataRecords & mask)) return Malformed(RecordFault::BadCount, lineNo);
            break;
        }
        default: // 7, 8, 9: end
            ended = true;
            break;
        }
    }
    // The end record is optional here: common tools leave it out when the
    // file has no start address.
    if (in.Error()) return ReadFailed(in.Error());
    // A file with no data record ends as NoData through Commit.
    data.Commit();
    return r;
}

ObjResult DoOpenFile_BIN_Routine(const std::string& FileName, std::span<uint8_t> Buffer,
                                 uint32_t Index) {
    ObjResult r;
    uint64_t size = 0;
    const int fd = detail::OpenForReading(FileName, r, &size);
    if (fd < 0) return r;
    // An Index at or past the end of Buffer leaves no room, so nothing is read and the result is
    // NoData, with a non-empty file counted wholly outside.
    const uint64_t room = Index < Buffer.size() ? Buffer.size() - Index : 0;
    const size_t fit = static_cast<size_t>(std::min<uint64_t>(size, room));
    // Bytes are read into a separate vector first, so a read error leaves Buffer untouched.
    std::vector<uint8_t> bytes(fit);
    size_t got = 0;
    int err = 0;
    while (got < fit) {
        ssize_t k = ::read(fd, bytes.data() + got, fit - got);
        if (k < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (k == 0) break; // the file got shorter since it was opened
        got += static_cast<size_t>(k);
    }
    ::close(fd);
    if (err) return ReadFailed(err);
    // Bytes past the buffer are counted only when everything that fits was read. Example: a
    // 0x180-byte file at Index 0xF00 in a 0x1000-byte buffer stores 0x100 bytes and counts 0x80
    // outside, starting at 0x1000.
    if (got == fit && size > fit) {
        r.Outside = size - fit;
        r.FirstOutside = Index + static_cast<uint32_t>(fit);
    }
    if (got == 0) {
        r.Status = ObjStatus::NoData;
        return r;
    }
    std::memcpy(Buffer.data() + Index, bytes.data(), got);
    r.Stored = got;
    r.StartAddr = Index;
    r.EndAddr = Index + static_cast<uint32_t>(got - 1);
    return r;
}

} // namespace objfile
