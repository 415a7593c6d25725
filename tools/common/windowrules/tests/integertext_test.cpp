/*
 * Table-driven checks for the integer text helpers. VerifyIntegerText decides whether text is
 * acceptable, IntegerTextWithin bounds its unsigned value, ParseInt32Text and ParseUInt32Text read
 * it, and FormatIntText and FormatRealText write values back. The tables pin the edge cases: blank
 * and prefix-only text, signs, surrounding whitespace, the 0x prefix in base 16 only, overflow and
 * out-of-range bases. A null pointer reads as empty text for every reader.
 */
#include "integertext.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{

struct VerifyCase
{
    const char* text;
    int base;
    bool accepted;
};

TEST(IntegerText, VerifyTable)
{
    // Verification allows partial input: empty text, a lone "0x" and a single sign are accepted. A
    // second sign, an inner blank, a repeated prefix, a digit outside the base or a non-ASCII byte
    // rejects the text.
    const VerifyCase cases[] = {
        {"", 16, true},     {" 0x1f ", 16, true},    {"-0X1F", 16, true},  {"1F", 16, true},
        {"0x", 16, true},   {"+ff", 16, true},       {"0x1G", 16, false},  {"x1", 16, false},
        {"1 2", 16, false}, {"+-1", 16, false},      {"0x0x1", 16, false}, {"\t12\n", 16, true},
        {"-12", 10, true},  {" 7 ", 10, true},       {"0x12", 10, false},  {"1F", 10, false},
        {"", 10, true},     {"--1", 10, false},      {"12a", 10, false},   {"377", 8, true},
        {"0x1", 8, false},  {"\xC3\xA4", 16, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VerifyIntegerText(c.text, c.base), c.accepted) << '"' << c.text << "\" base " << c.base;
}

struct WithinCase
{
    const char* text;
    int base;
    std::uint32_t highest;
    bool within;
};

TEST(IntegerText, WithinTable)
{
    // A sign puts the text outside the bound even when its value is zero, as "-0" and "+7" show,
    // while empty text and a bare "0x" count as within any bound. Leading zeros do not count
    // toward overflow: "0000000000FF" is 255.
    const WithinCase cases[] = {
        {"", 16, 0xFF, true},
        {"0x", 16, 0xFF, true},
        {"0xFF", 16, 0xFF, true},
        {"0x100", 16, 0xFF, false},
        {"-", 16, 0xFF, false},
        {"-0", 10, 0xFF, false},
        {"+7", 10, 0xFF, false},
        {"+", 16, 0xFF, false},
        {" +2", 16, UINT32_MAX, false},
        {"+0x2", 16, UINT32_MAX, false},
        {"255", 10, 0xFF, true},
        {"256", 10, 0xFF, false},
        {"FFFFFFFF", 16, UINT32_MAX, true},
        {"100000000", 16, UINT32_MAX, false},
        {"0000000000FF", 16, UINT32_MAX, true},
        {"99999999999999999999999", 10, UINT32_MAX, false},
        {" \t0xff ", 16, 0xFF, true},
        {"0x0x1", 16, UINT32_MAX, true},
        {"1F", 10, 0xFF, true},
        {"0", 10, 0, true},
        {"1", 10, 0, false},
        {"-0x", 16, 0xFF, false},
        {"\xA0"
         "1",
         10, 0, true},
        {"FFFFFFFFFFFFFFFFFFFF", 16, UINT32_MAX, false},
        {"377", 8, 0xFF, true},
        {"400", 8, 0xFF, false},
        {"1", 1, 0, true},
        {"z", 36, 35, true},
        {"z", 36, 34, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntegerTextWithin(c.text, c.base, c.highest), c.within)
            << '"' << c.text << "\" base " << c.base << " highest " << c.highest;
}

struct ParseCase
{
    const char* text;
    int base;
    std::int32_t asInt;
    std::uint32_t asUnsigned;
};

TEST(IntegerText, ParseTable)
{
    // Parsing stops at the first character that is not a digit of the base, so "12ab" gives 12 and
    // "0x12" in base 10 gives 0. Values that do not fit saturate: the signed reader clamps to
    // INT32_MAX or INT32_MIN, the unsigned one to 0xFFFFFFFF. Bases below 2 or above 36 yield 0.
    const ParseCase cases[] = {
        {"0xFF", 16, 255, 255u},
        {"ff", 16, 255, 255u},
        {"  -0x1F zz", 16, -31, 0xFFFFFFE1u},
        {"0xFFFFFFFF", 16, 2147483647, 0xFFFFFFFFu},
        {"0x7FFFFFFF", 16, 2147483647, 0x7FFFFFFFu},
        {"0x80000000", 16, 2147483647, 0x80000000u},
        {"-0x80000000", 16, INT32_MIN, 0x80000000u},
        {"0x1FFFFFFFFFFFFFFFF", 16, 2147483647, 0xFFFFFFFFu},
        {"-0x1FFFFFFFFFFFFFFFF", 16, INT32_MIN, 0xFFFFFFFFu},
        {"-1", 10, -1, 4294967295u},
        {"-2", 10, -2, 4294967294u},
        {"4294967296", 10, 2147483647, 0xFFFFFFFFu},
        {"-2147483649", 10, INT32_MIN, 2147483647u},
        {"0x12", 10, 0, 0u},
        {"0x", 16, 0, 0u},
        {"", 16, 0, 0u},
        {"zz", 10, 0, 0u},
        {"12ab", 10, 12, 12u},
        {"377", 8, 255, 255u},
        {"1", 1, 0, 0u},
        {"\v\f\r\n 12", 10, 12, 12u},
        {"\xA0"
         "12",
         10, 0, 0u},
        {"+12", 10, 12, 12u},
        {"+0x12", 16, 18, 18u},
        {"+-12", 10, 0, 0u},
        {"- 12", 10, 0, 0u},
        {"-", 10, 0, 0u},
        {"-0", 10, 0, 0u},
        {"0x0x1", 16, 0, 0u},
        {"0X1f", 16, 31, 31u},
        {"0xg", 16, 0, 0u},
        {"x1", 16, 0, 0u},
        {"1G", 16, 1, 1u},
        {"2147483647", 10, 2147483647, 2147483647u},
        {"2147483648", 10, 2147483647, 2147483648u},
        {"-2147483648", 10, INT32_MIN, 2147483648u},
        {"4294967295", 10, 2147483647, 4294967295u},
        {"-4294967295", 10, INT32_MIN, 1u},
        {"-4294967296", 10, INT32_MIN, 0xFFFFFFFFu},
        {"18446744073709551615", 10, 2147483647, 0xFFFFFFFFu},
        {"18446744073709551616", 10, 2147483647, 0xFFFFFFFFu},
        {"-18446744073709551616", 10, INT32_MIN, 0xFFFFFFFFu},
        {"12", 0, 0, 0u},
        {"12", -16, 0, 0u},
        {"12", 37, 0, 0u},
        {"zZ", 36, 1295, 1295u},
        {"1010", 2, 10, 10u},
        {"102", 2, 2, 2u},
        {"0x10", 8, 0, 0u},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ParseInt32Text(c.text, c.base), c.asInt) << '"' << c.text << "\" base " << c.base;
        // A negative value that fits is negated modulo 2^32: "-1" gives 4294967295 and
        // "-2147483649" gives 2147483647. "-4294967296" no longer fits and saturates to
        // 0xFFFFFFFF.
        EXPECT_EQ(ParseUInt32Text(c.text, c.base), c.asUnsigned) << '"' << c.text << "\" base " << c.base;
    }
}

// A field without text reads as an empty one.
TEST(IntegerText, NullTextIsEmpty)
{
    for (const int base : {10, 16})
    {
        EXPECT_TRUE(VerifyIntegerText(nullptr, base));
        EXPECT_TRUE(IntegerTextWithin(nullptr, base, 0));
        EXPECT_EQ(ParseInt32Text(nullptr, base), 0);
        EXPECT_EQ(ParseUInt32Text(nullptr, base), 0u);
    }
}

struct FormatCase
{
    std::int32_t value;
    int base;
    const char* text;
};

TEST(IntegerText, FormatTable)
{
    // Base 16 output starts with "0x" and puts any minus sign after it; bases 0, 37 and -5 fall
    // back to decimal.
    const FormatCase cases[] = {
        {255, 16, "0xFF"},
        {255, 10, "255"},
        {-1, 16, "0x-1"},
        {0, 16, "0x0"},
        {-1, 10, "-1"},
        {255, 8, "377"},
        {255, 2, "11111111"},
        {INT32_MIN, 16, "0x-80000000"},
        {INT32_MIN, 10, "-2147483648"},
        {42, 0, "42"},
        {42, 37, "42"},
        {42, -5, "42"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatIntText(c.value, c.base), c.text) << c.value << " base " << c.base;
    // Real values print without trailing zeros and switch to exponent form for large magnitudes
    // such as 1e20.
    EXPECT_EQ(FormatRealText(3.5, 16), "3.5");
    EXPECT_EQ(FormatRealText(4294967295.0, 10), "4294967295");
    EXPECT_EQ(FormatRealText(1.0 / 3, 16), "0.3333333333333333");
    EXPECT_EQ(FormatRealText(1e20, 10), "1E+20");
}
} // namespace
