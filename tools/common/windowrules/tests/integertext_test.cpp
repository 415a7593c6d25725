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
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ParseInt32Text(c.text, c.base), c.asInt) << '"' << c.text << "\" base " << c.base;
        EXPECT_EQ(ParseUInt32Text(c.text, c.base), c.asUnsigned) << '"' << c.text << "\" base " << c.base;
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
    EXPECT_EQ(FormatRealText(3.5, 16), "3.5");
    EXPECT_EQ(FormatRealText(4294967295.0, 10), "4294967295");
    EXPECT_EQ(FormatRealText(1.0 / 3, 16), "0.3333333333333333");
    EXPECT_EQ(FormatRealText(1e20, 10), "1E+20");
}
} // namespace
