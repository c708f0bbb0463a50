/*
 * Converts text between UTF-8 and GBK through iconv, formats printf-style text with upper-case
 * hexadecimal, parses edit-box numbers, and reads the local clock for the fixed date and time
 * texts. Both number parsers share one scanner that yields sign, base and a 128-bit magnitude, and
 * each parser applies its own range. A test clock can replace the system clock, and
 * SetClockForTests and LocalNow share a mutex around it.
 */
#include "text.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <iconv.h>
#include <mutex>
#include <vector>

namespace text {

namespace {

// Returns the input unchanged when iconv lacks the conversion. Output passes through a 1 KB
// buffer, so a long text takes several iconv calls.
std::string Convert(const std::string& in, const char* to, const char* from, const char* bad) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return in;
    std::string out;
    out.reserve(in.size() * 2 + 4);
    char buf[1024];
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // The converted bytes are kept before errno is examined; on E2BIG the loop just runs again
        // with an emptied buffer.
        out.append(buf, static_cast<size_t>(dst - buf));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL: replace one input byte (or the rest) and go on.
            out += bad;
            // EINVAL means the input ends inside a sequence, so one replacement covers all of the
            // remaining bytes.
            if (errno == EINVAL) break;
            // Skip one whole UTF-8 sequence when converting from UTF-8.
            size_t skip = 1;
            if (std::string(from) == "UTF-8") {
                unsigned char c = static_cast<unsigned char>(*src);
                // The lead byte gives the length: 0xE4 skips three bytes and a stray continuation
                // byte skips one, never past the end of the input.
                if (c >= 0xF0) skip = 4;
                else if (c >= 0xE0) skip = 3;
                else if (c >= 0xC0) skip = 2;
                if (skip > srcLeft) skip = srcLeft;
            }
            src += skip;
            srcLeft -= skip;
        }
    }
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    // A call without input flushes any pending shift state.
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buf, static_cast<size_t>(dst - buf));
    iconv_close(cd);
    return out;
}

std::mutex clockMutex;
std::function<std::tm()> testClock;

} // namespace

std::string Utf8ToGbk(const std::string& utf8) { return Convert(utf8, "GBK", "UTF-8", "?"); }
std::string GbkToUtf8(const std::string& gbk) { return Convert(gbk, "UTF-8", "GBK", "\xEF\xBF\xBD"); }

std::string Format(const char* fmt, ...) {
    // Turn every %x conversion into %X; the rest is plain printf.
    std::string f(fmt);
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        size_t j = i + 1;
        if (j < f.size() && f[j] == '%') {
            i = j;
            continue;
        }
        while (j < f.size() && std::string("-+ #0123456789.lhz").find(f[j]) != std::string::npos) ++j;
        if (j < f.size() && f[j] == 'x') f[j] = 'X';
        i = j;
    }
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // vsnprintf consumes a va_list, so the copy serves the writing pass after the measuring pass.
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, f.c_str(), ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), f.c_str(), ap2);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

EConvertError::EConvertError(const std::string& t)
    : std::runtime_error("'" + t + "' is not a valid integer value"), text_(t) {}

namespace {

// Parses the number syntax; returns false when the text breaks it.
// hexDigitsMax limits the hexadecimal form; decimal values are checked by the caller.
bool ParseNumber(const std::string& s, bool& negative, bool& hex, unsigned __int128& value,
                 size_t hexDigitsMax) {
    // Only spaces are skipped here. Blanks alone, a lone sign or a lone prefix reach the end of
    // the text and fail the check that follows the prefix.
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        ++i;
    }
    hex = false;
    if (i < s.size() && s[i] == '$') {
        hex = true;
        ++i;
    } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= s.size()) return false;
    value = 0;
    size_t digits = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // The 128-bit value cannot overflow: decimal stops once it is above 2^64, and hexadecimal
        // once it is past hexDigitsMax significant digits, so "$000000001" passes a limit of
        // eight.
        value = value * (hex ? 16 : 10) + static_cast<unsigned>(d);
        ++digits;
        if (hex) {
            // Leading zeros do not count against the width.
            if (value == 0) digits = 0;
            if (digits > hexDigitsMax) return false;
        } else if (value > (static_cast<unsigned __int128>(1) << 64)) {
            return false;
        }
    }
    return true;
}

} // namespace

int32_t StrToInt(const std::string& s) {
    bool neg, hex;
    unsigned __int128 v;
    if (!ParseNumber(s, neg, hex, v, 8)) throw EConvertError(s);
    int64_t r;
    if (hex) {
        // Hexadecimal text is the 32-bit pattern, negated with wraparound: "$FFFFFFFF" gives -1
        // and "-$80000000" gives -2147483648.
        r = static_cast<int32_t>(static_cast<uint32_t>(v));
        if (neg) r = -r;
        return static_cast<int32_t>(static_cast<uint32_t>(r));
    }
    if (neg) {
        // Negative magnitudes may reach 2147483648, so "-2147483648" is accepted and "2147483648"
        // is not.
        if (v > 2147483648u) throw EConvertError(s);
        return static_cast<int32_t>(-static_cast<int64_t>(v));
    }
    if (v > 2147483647u) throw EConvertError(s);
    return static_cast<int32_t>(v);
}

int64_t StrToInt64(const std::string& s) {
    bool neg, hex;
    unsigned __int128 v;
    if (!ParseNumber(s, neg, hex, v, 16)) throw EConvertError(s);
    if (hex) {
        uint64_t u = static_cast<uint64_t>(v);
        // Negating the unsigned pattern keeps "-$8000000000000000" defined; it gives the lowest
        // int64.
        if (neg) u = ~u + 1;
        return static_cast<int64_t>(u);
    }
    const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 63;
    if (neg) {
        if (v > limit) throw EConvertError(s);
        return static_cast<int64_t>(~static_cast<uint64_t>(v) + 1);
    }
    if (v >= limit) throw EConvertError(s);
    return static_cast<int64_t>(v);
}

int32_t StrToIntDef(const std::string& s, int32_t fallback) {
    try {
        return StrToInt(s);
    } catch (const EConvertError&) {
        return fallback;
    }
}

std::tm LocalNow() {
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        // The test clock runs with the mutex held, so it must not call SetClockForTests.
        if (testClock) return testClock();
    }
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

std::string ShortDateText(const std::tm& t) {
    // tm_year counts from 1900 and tm_mon from zero.
    return Format("%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

std::string LongTimeText(const std::tm& t) {
    return Format("%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
}

void SetClockForTests(std::function<std::tm()> clock) {
    std::lock_guard<std::mutex> lock(clockMutex);
    testClock = std::move(clock);
}

} // namespace text
