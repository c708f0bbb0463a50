// Text helpers shared by both programs: GBK conversion, the format rules of
// our messages, the number syntax of the edit boxes, and the fixed date and
// time formats of log lines and log file names.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>

namespace text {

// UTF-8 (our source and Qt encoding) to GBK (code page 936) and back.
// Characters that have no GBK form become '?'; bytes that are not valid GBK
// become U+FFFD.
std::string Utf8ToGbk(const std::string& utf8);
std::string GbkToUtf8(const std::string& gbk);

// printf-like formatting with our rules: "%x" prints upper-case digits and a
// precision is the least number of digits ("0x%0.8x" of 255 is 0x000000FF).
std::string Format(const char* fmt, ...);

// The conversion error of a number typed into an edit box.
class EConvertError : public std::runtime_error {
  public:
    explicit EConvertError(const std::string& text);
    const std::string& Text() const { return text_; }

  private:
    std::string text_;
};

// Number syntax: optional leading blanks, an optional sign, then decimal
// digits, or "$", "x", "X", "0x", "0X" followed by hexadecimal digits;
// nothing may follow. Anything else throws EConvertError with the message
// "'<text>' is not a valid integer value".
// The 32-bit form takes decimal values of a signed 32-bit number and up to
// eight hexadecimal digits (taken as the 32-bit pattern).
int32_t StrToInt(const std::string& s);
int64_t StrToInt64(const std::string& s);
// The form a spin edit uses: not a number gives the fallback.
int32_t StrToIntDef(const std::string& s, int32_t fallback);

// Date and time in the console's fixed formats: short date "yyyy-MM-dd",
// long time "HH:mm:ss", whatever the locale.
std::tm LocalNow();
std::string ShortDateText(const std::tm& t);
std::string LongTimeText(const std::tm& t);
// Tests may replace the clock; pass an empty function to restore it.
void SetClockForTests(std::function<std::tm()> clock);

} // namespace text
