// Savers: raw binary, Intel HEX and Motorola S-record.
//
// Both record writers put 16 data bytes on a line, lines aligned to
// addresses that are multiples of 16 (the first and last line may be
// shorter), upper-case digits and CR LF line ends.

#include <algorithm>

#include "objfile/ObjIo.h"
#include "objfile/TorvekRHB.h"

namespace objfile {
namespace {

using detail::SafeWriter;

constexpr char Digits[] = "0123456789ABCDEF";
constexpr size_t BytesPerLine = 16;

ObjResult BadRange() {
    ObjResult r;
    r.Status = ObjStatus::BadRange;
    return r;
}

// Addresses Start..End with index Start - Base lie in a buffer of Size bytes.
bool RangeFits(size_t Size, uint32_t Base, uint32_t Start, uint32_t End) {
    return Start >= Base && Start <= End && uint64_t(End - Base) < Size;
}

// Builds one record line: a prefix (":" or "Sn"), then Bytes as hexadecimal
// digits, then the checksum byte and CR LF.
class Record {
  public:
    explicit Record(char* Out) : out_(Out) {}
    void Text(const char* s) {
        while (*s)
            out_[n_++] = *s++;
    }
    void Byte(uint8_t b) {
        out_[n_++] = Digits[b >> 4];
        out_[n_++] = Digits[b & 0x0F];
        sum_ = static_cast<uint8_t>(sum_ + b);
    }
    void Bytes(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            Byte(p[i]);
    }
    void Address(uint32_t a, size_t len) {
        for (size_t i = len; i-- > 0;)
            Byte(static_cast<uint8_t>(a >> (8 * i)));
    }
    // Ends the line with Check(sum) and returns its length.
    size_t End(uint8_t check) {
        Byte(check);
        out_[n_++] = '\r';
        out_[n_++] = '\n';
        return n_;
    }
    uint8_t Sum() const { return sum_; }

  private:
    char* out_;
    size_t n_ = 0;
    uint8_t sum_ = 0;
};

// Longest line either writer builds: "S3" + (1 + 4 + 255 + 1) bytes + CR LF.
constexpr size_t MaxLine = 2 + 2 * 261 + 2;

void HexRecord(SafeWriter& w, uint8_t type, uint16_t offset, const uint8_t* p, size_t n) {
    Record rec(w.Reserve(MaxLine));
    rec.Text(":");
    rec.Byte(static_cast<uint8_t>(n));
    rec.Address(offset, 2);
    rec.Byte(type);
    rec.Bytes(p, n);
    w.Advance(rec.End(static_cast<uint8_t>(-rec.Sum())));
}

void SRecord(SafeWriter& w, char type, uint32_t address, size_t alen, const uint8_t* p, size_t n) {
    Record rec(w.Reserve(MaxLine));
    const char prefix[3] = {'S', type, 0};
    rec.Text(prefix);
    rec.Byte(static_cast<uint8_t>(alen + n + 1));
    rec.Address(address, alen);
    rec.Bytes(p, n);
    w.Advance(rec.End(static_cast<uint8_t>(~rec.Sum())));
}

// Calls Line(address, index, count) for each line of Start..End.
template <typename F> void ForEachLine(uint32_t Base, uint32_t Start, uint32_t End, F Line) {
    uint32_t a = Start;
    for (;;) {
        const uint32_t last = std::min<uint32_t>(End, a | (BytesPerLine - 1));
        Line(a, size_t(a - Base), size_t(last - a + 1));
        if (last == End) break;
        a = last + 1;
    }
}

} // namespace

ObjResult DoSaveToBinaryFile(const std::string& FileName, std::span<const uint8_t> Buffer,
                             uint32_t FromOffset, uint32_t ToOffset) {
    if (FromOffset > ToOffset || ToOffset >= Buffer.size()) return BadRange();
    SafeWriter w(FileName);
    ObjResult r;
    w.Write(Buffer.data() + FromOffset, size_t(ToOffset - FromOffset) + 1);
    w.Commit(r);
    return r;
}

ObjResult SavInOffstBinaryToHexFileRT(const std::string& FileName, std::span<const uint8_t> Buffer,
                                      uint32_t BaseAddress, uint32_t StartAddr, uint32_t EndAddr) {
    if (!RangeFits(Buffer.size(), BaseAddress, StartAddr, EndAddr)) return BadRange();
    SafeWriter w(FileName);
    uint32_t upper = 0; // the 64 KiB page that the last 04 record selected
    ForEachLine(BaseAddress, StartAddr, EndAddr, [&](uint32_t a, size_t index, size_t n) {
        if ((a >> 16) != upper) {
            upper = a >> 16;
            const uint8_t page[2] = {uint8_t(upper >> 8), uint8_t(upper)};
            HexRecord(w, 0x04, 0, page, 2);
        }
        HexRecord(w, 0x00, uint16_t(a), Buffer.data() + index, n);
    });
    HexRecord(w, 0x01, 0, nullptr, 0);
    ObjResult r;
    w.Commit(r);
    return r;
}

ObjResult SaveInOffstBinaryToMotFileRT(const std::string& FileName, std::span<const uint8_t> Buffer,
                                       uint32_t BaseAddress, uint32_t StartAddr, uint32_t EndAddr) {
    if (!RangeFits(Buffer.size(), BaseAddress, StartAddr, EndAddr)) return BadRange();
    // S1/S9, S2/S8 or S3/S7 by the highest address.
    const size_t alen = EndAddr <= 0xFFFF ? 2 : EndAddr <= 0xFFFFFF ? 3 : 4;
    const char dataType = char('1' + (alen - 2));
    const char endType = char('9' - (alen - 2));
    SafeWriter w(FileName);

    // Header: the file's name without its folder.
    const size_t slash = FileName.find_last_of('/');
    std::string name = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
    name.resize(std::min<size_t>(name.size(), 64));
    SRecord(w, '0', 0, 2, reinterpret_cast<const uint8_t*>(name.data()), name.size());

    uint32_t count = 0;
    ForEachLine(BaseAddress, StartAddr, EndAddr, [&](uint32_t a, size_t index, size_t n) {
        SRecord(w, dataType, a, alen, Buffer.data() + index, n);
        ++count;
    });
    if (count <= 0xFFFF)
        SRecord(w, '5', count, 2, nullptr, 0);
    else if (count <= 0xFFFFFF)
        SRecord(w, '6', count, 3, nullptr, 0);
    SRecord(w, endType, 0, alen, nullptr, 0);
    ObjResult r;
    w.Commit(r);
    return r;
}

} // namespace objfile
