/*
 * Tests the text helpers: printf-style Format with upper-case hex, StrToInt and StrToInt64 parsing
 * of decimal and of hex written with $, x or 0x, conversion between UTF-8 and GBK, fixed date and
 * time text, and RandomGen's repeatable byte sequence. Bad numbers must throw EConvertError with a
 * message that quotes the input. The date test installs a FixedClock, so LocalNow returns the
 * given time while the clock is in scope.
 */
#include <gtest/gtest.h>

#include "fixed_clock.h"
#include "text/random_byte.h"
#include "text/text.h"

using namespace text;

TEST(Format, HexIsUpperCaseAndPrecisionIsLeastDigits) {
    EXPECT_EQ(Format("0x%0.8x", 255u), "0x000000FF");
    // The precision sets the fewest digits, not the most, so 0x1FFFF keeps all five digits under
    // %0.4x.
    EXPECT_EQ(Format("0x%0.4x", 0x1FFFFu), "0x1FFFF");
    EXPECT_EQ(Format("%0.2x ", 0xabu), "AB ");
    // The leading 0 is literal text rather than a flag, so 154 prints as 0154 and its hex as 9A.
    EXPECT_EQ(Format("0%d(0x%0.2x)", 154, 154), "0154(0x9A)");
    EXPECT_EQ(Format("%s=%u", "n", 7u), "n=7");
    EXPECT_EQ(Format("100%%"), "100%");
}

TEST(StrToInt, AcceptsTheSyntax) {
    struct Case {
        const char* in;
        int64_t want;
    } cases[] = {
        {"0", 0},         {"  12", 12},     {"-5", -5},          {"+7", 7},
        {"$FF", 255},     {"xff", 255},     {"X10", 16},         {"0x1F", 31},
        {"0X1f", 31},     {"-$10", -16},    {"2147483647", 2147483647},
        {"-2147483648", -2147483648LL},     {"$FFFFFFFF", -1},   {"0x00000000FF", 255},
    };
    // Hex up to 32 bits wraps to its signed value ($FFFFFFFF gives -1), while decimal must fit in
    // int32; leading zeros, as in 0x00000000FF, don't count against the width.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(StrToInt(c.in), c.want);
    }
}

TEST(StrToInt, RejectsWithTheConversionMessage) {
    // Only leading blanks are allowed: "1 " fails while "  12" parses, and a prefix with no digits
    // fails.
    const char* bad[] = {"", " ", "12a", "1 ", "0x", "$", "--1", "2147483648", "$100000000",
                         "1.5", "g", "0xG1"};
    for (const char* b : bad) {
        SCOPED_TRACE(b);
        try {
            StrToInt(b);
            ADD_FAILURE() << "accepted " << b;
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("'") + b + "' is not a valid integer value");
        }
    }
    // StrToIntDef returns the default instead of throwing.
    EXPECT_EQ(StrToIntDef("abc", 10), 10);
}

TEST(StrToInt64, WiderRange) {
    EXPECT_EQ(StrToInt64("4294967296"), 4294967296LL);
    EXPECT_EQ(StrToInt64("$FFFFFFFFFF"), 0xFFFFFFFFFFLL);
    // One past INT64_MAX throws, while INT64_MIN itself parses.
    EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
    EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
}

TEST(Gbk, RoundTripsChineseText) {
    std::string u = "芯片1 ：操作成功！";
    std::string g = Utf8ToGbk(u);
    EXPECT_EQ(g.substr(0, 2), "\xD0\xBE"); // 芯
    EXPECT_EQ(GbkToUtf8(g), u);
    EXPECT_EQ(Utf8ToGbk("abc"), "abc");
}

TEST(DateTime, FixedFormats) {
    const std::tm t = testsupport::ClockAt(2026, 12, 5, 9, 3, 7);
    EXPECT_EQ(ShortDateText(t), "2026-12-05");
    EXPECT_EQ(LongTimeText(t), "09:03:07");
    testsupport::FixedClock clock(t);
    EXPECT_EQ(LongTimeText(LocalNow()), "09:03:07");
}

TEST(RandomGen, SameSequenceFromEveryStartAndBelow255) {
    RandomGen a, b;
    for (int i = 0; i < 1000; ++i) {
        uint8_t x = a.Next();
        EXPECT_EQ(x, b.Next());
        // Two fresh generators give the same bytes, and none of the first 1000 reaches 255.
        EXPECT_LE(x, 254);
    }
    RandomGen c;
    // Assigning Source replaces the byte source, so Next returns whatever Source yields.
    c.Source = [] { return uint8_t{7}; };
    EXPECT_EQ(c.Next(), 7);
}
