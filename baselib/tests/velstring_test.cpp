/*
 * Tests the byte string helpers: quoting, trimming, splitting, hex dumps, conversions between
 * numbers and text, and the whole-number reader. Several tests change the C or C++ global locale
 * and expect unchanged results, so byte classes and number formats must not depend on it.
 * ReadWholeNumberText returns a WholeNumberText with the found flag, sign, magnitude and digit
 * positions. ReadWholeNumber and HeldWithin are checked for how they hold that magnitude within
 * long long or a given range.
 */
#include "velstring.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <limits>
#include <locale>
#include <string>
#include <vector>

namespace
{

// Columns: the result of Unquote, of QuoteIfNeeded with true, and of QuoteIfNeeded with false,
// each applied to its own copy of text.
struct QuoteCase
{
    const char* text;
    const char* unquoted;
    const char* ifNeeded;
    const char* always;
};

TEST(Strings, QuoteTable)
{
    // Unquote removes one pair only when the text is at least two long and both starts and ends
    // with a quote. QuoteIfNeeded(true) wraps only text holding a blank or tab that is not already
    // enclosed. QuoteIfNeeded(false) wraps anything not already enclosed, so a lone quote becomes
    // three.
    const QuoteCase cases[] = {
        {"abc", "abc", "abc", "\"abc\""},
        {"\"abc\"", "abc", "abc", "\"abc\""},
        {"a b", "a b", "\"a b\"", "\"a b\""},
        {"\"a b\"", "a b", "\"a b\"", "\"a b\""},
        {"\"\"a b\"\"", "\"a b\"", "\"\"a b\"\"", "\"\"a b\"\""},
        {"a\tb", "a\tb", "\"a\tb\"", "\"a\tb\""},
        {"\"", "\"", "\"", "\"\"\""},
        {"\"abc", "\"abc", "\"abc", "\"\"abc\""},
        {"abc\"", "abc\"", "abc\"", "\"abc\"\""},
        {"\"\"", "", "", "\"\""},
        {"", "", "", "\"\""},
        {"\xe4\xb6", "\xe4\xb6", "\xe4\xb6", "\"\xe4\xb6\""},
    };
    for (const auto& c : cases)
    {
        // Three copies, because each function edits its string in place.
        std::string u = c.text, n = c.text, a = c.text;
        Unquote(u);
        QuoteIfNeeded(n, true);
        QuoteIfNeeded(a, false);
        EXPECT_EQ(u, c.unquoted) << c.text;
        EXPECT_EQ(n, c.ifNeeded) << c.text;
        EXPECT_EQ(a, c.always) << c.text;
    }
}

struct TrimCase
{
    const char* text;
    const char* left;
    const char* right;
    const char* both;
};

TEST(Strings, TrimTable)
{
    // Only space, tab, newline, vertical tab, form feed and carriage return are trimmed; other
    // control bytes such as 0x01 and 0x1f stay.
    const TrimCase cases[] = {
        {"  a b  ", "a b  ", "  a b", "a b"},
        {" \t\n\v\f\r", "", "", ""},
        {"", "", "", ""},
        {"x", "x", "x", "x"},
        // Bytes above 127 are ordinary characters, also 0xA0 and 0x85 which some locales call space.
        {"\xe4 \xe4", "\xe4 \xe4", "\xe4 \xe4", "\xe4 \xe4"},
        {"\xa0x\x85", "\xa0x\x85", "\xa0x\x85", "\xa0x\x85"},
        {"\x01 a \x1f", "\x01 a \x1f", "\x01 a \x1f", "\x01 a \x1f"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(TrimLeft(c.text), c.left);
        EXPECT_EQ(TrimRight(c.text), c.right);
        EXPECT_EQ(Trim(c.text), c.both);
    }
    // Null input yields an empty string from each trim.
    EXPECT_EQ(TrimLeft(nullptr), "");
    EXPECT_EQ(TrimRight(nullptr), "");
    EXPECT_EQ(Trim(nullptr), "");
}

TEST(Strings, WhitespaceIgnoresTheLocale)
{
    // Whatever locale a later layer installs, the byte sets stay the same.
    const char* old = std::setlocale(LC_ALL, nullptr);
    // The string setlocale returns may be overwritten by the next call, so it is copied before
    // switching and used to restore the locale at the end.
    const std::string saved = old ? old : "C";
    std::setlocale(LC_ALL, "C.UTF-8");
    // Every byte value is checked: whitespace is space or 9 to 13 and printable is 32 to 126.
    // Where char is signed, bytes above 127 arrive as negative values.
    for (int c = 0; c < 256; ++c)
    {
        const bool space = c == ' ' || (c >= 9 && c <= 13);
        EXPECT_EQ(IsWhitespaceChar(static_cast<char>(c)), space) << c;
        EXPECT_EQ(IsPrintableChar(static_cast<char>(c)), c >= 32 && c <= 126) << c;
    }
    std::setlocale(LC_ALL, saved.c_str());
}

struct SplitCase
{
    const char* text;
    char delimiter;
    std::vector<std::string> pieces;
};

TEST(Strings, SplitTable)
{
    // Split keeps empty pieces, so n delimiters give n+1 pieces. ",," gives three empty strings
    // and empty text gives one empty piece, while null gives none.
    const SplitCase cases[] = {
        {"a,b", ',', {"a", "b"}},
        {"a,", ',', {"a", ""}},
        {",a", ',', {"", "a"}},
        {"", ',', {""}},
        {"abc", ',', {"abc"}},
        {",,", ',', {"", "", ""}},
        {"1 2  3", ' ', {"1", "2", "", "3"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Split(c.text, c.delimiter), c.pieces) << c.text;
    EXPECT_TRUE(Split(nullptr, ',').empty());
}

// Returns n bytes counting up from 0x41, so the character column of a dump reads A, B, C and
// onward.
std::vector<unsigned char> Bytes(int n)
{
    std::vector<unsigned char> b(n);
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(0x41 + i);
    return b;
}

struct DumpLineCase
{
    std::vector<unsigned char> data;
    int offset;
    const char* line;
};

TEST(Strings, HexDumpLineTable)
{
    // Each line is 72 characters. It holds "0x" and four hex digits of the offset, a space,
    // sixteen "xx " slots with an extra space after the eighth, then sixteen character columns.
    // Bytes outside 32 to 126 show as a dot. Example: 7 + 16*3 + 1 + 16 = 72.
    const DumpLineCase cases[] = {
        {{0x41, 0x00, 0x7f}, 0, "0x0000 41 00 7f                                         A..             "},
        {Bytes(16), 0, "0x0000 41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50 ABCDEFGHIJKLMNOP"},
        {Bytes(20), 16, "0x0010 51 52 53 54                                      QRST            "},
        {Bytes(9), 0, "0x0000 41 42 43 44 45 46 47 48  49                      ABCDEFGHI       "},
        {{0x20, 0x7e, 0x1f, 0x80, 0xff, 0xe4},
         0,
         "0x0000 20 7e 1f 80 ff e4                                 ~....          "},
        // An offset past the end shows no bytes at all.
        {Bytes(4), 16, "0x0010                                                                  "},
    };
    for (const auto& c : cases)
    {
        const std::string line = HexDumpLine(c.data.data(), static_cast<int>(c.data.size()), c.offset);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(line.size(), 72u);
    }
    // Null data still yields a line of the full width.
    EXPECT_EQ(HexDumpLine(nullptr, 5, 0).size(), 72u);
    // Three bytes: five missing bytes, the middle blank, eight missing bytes, three characters and
    // thirteen blanks.
    const unsigned char abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(HexDumpLine(abc, 3, 0), "0x0000 61 62 63 " + std::string(5 * 3, ' ') + " " +
                                          std::string(8 * 3, ' ') + "abc" + std::string(13, ' '));
}

// Builds the header HexDump is expected to write: the address in at least eight hex digits and the
// length in eight.
std::string Header(const void* p, int length)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "Address: 0x%08llx  Length : 0x%08x\n",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)),
                  static_cast<unsigned>(length));
    return buf;
}

// length in bytes and the first and last arguments for HexDump; lines lists the 16-byte lines
// expected after the header.
struct DumpCase
{
    int length, first, last;
    std::vector<int> lines; // -1 stands for "..."
};

TEST(Strings, HexDumpHeaderAndElision)
{
    const std::vector<unsigned char> data = Bytes(40);
    const DumpCase cases[] = {
        {40, -1, -1, {0, 1, 2}}, {40, 1, 1, {0, -1, 2}},  {40, 2, 1, {0, 1, 2}},
        {40, 0, 1, {-1, 2}},     {40, 1, 0, {0, -1}},     {40, 3, -1, {0, 1, 2, -1}},
        {40, 1, -1, {0, -1}},    {40, -1, 2, {-1, 1, 2}}, {32, -1, -1, {0, 1}},
        {0, -1, -1, {}},         {0, 0, 0, {}},
    };
    for (const auto& c : cases)
    {
        std::string expected = Header(data.data(), c.length);
        for (int line : c.lines)
            expected +=
                line < 0 ? std::string("...\n") : HexDumpLine(data.data(), c.length, 16 * line) + "\n";
        EXPECT_EQ(HexDump(data.data(), c.length, c.first, c.last), expected)
            << c.length << " " << c.first << " " << c.last;
    }
    // Null data gives empty text, without even the header.
    EXPECT_EQ(HexDump(nullptr, 40), "");
}

TEST(Strings, SpellOut)
{
    // Each character is followed by " . ".
    EXPECT_EQ(SpellOut("ab"), "a . b . ");
    EXPECT_EQ(SpellOut(""), "");
}

TEST(Strings, ToStringAndHex)
{
    EXPECT_EQ(ToString(-42), "-42");
    EXPECT_EQ(ToString(4294967295u), "4294967295");
    EXPECT_EQ(ToString(static_cast<short>(-7)), "-7");
    EXPECT_EQ(ToString(1234567L), "1234567");
    EXPECT_EQ(ToString(true), "1");
    EXPECT_EQ(ToString(false), "0");
    // The second argument is the least number of hex digits after 0x; longer values are never cut,
    // as the 64-bit case shows.
    EXPECT_EQ(ToHexString(255, 4), "0x00ff");
    EXPECT_EQ(ToHexString(255, 1), "0xff");
    EXPECT_EQ(ToHexString(0, 0), "0x0");
    EXPECT_EQ(ToHexString(0xDEADBEEFCAFEF00DULL, 2), "0xdeadbeefcafef00d");

    // A grouping global locale must not reach the conversions.
    struct Grouping : std::numpunct<char>
    {
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    // Installs a global locale whose numpunct groups digits by threes with '.', so a stream imbued
    // with it would write 1234567 with separators. The helpers must still write and accept plain
    // digits. The facet is owned by the locale, and std::locale::global returns the previous
    // locale, which is restored at the end.
    const std::locale old = std::locale::global(std::locale(std::locale::classic(), new Grouping));
    EXPECT_EQ(ToString(1234567), "1234567");
    int v = 0;
    EXPECT_TRUE(FromString(v, "1234567"));
    EXPECT_EQ(v, 1234567);
    std::locale::global(old);
}

template <class T>
struct FromCase
{
    const char* text;
    bool ok;
    T value; // the value after the call; it starts as `start`
};

TEST(Strings, FromStringKeepsTheValueOnFailure)
{
    const int start = 77;
    // Leading blanks and a sign are accepted and parsing stops at the first non-digit, so "12abc"
    // gives 12 and "0x10" gives 0. Text with no digit, or out of int range, fails and leaves v at
    // 77.
    const FromCase<int> ints[] = {
        {"12abc", true, 12},
        {"  -5", true, -5},
        {"+8", true, 8},
        {"abc", false, start},
        {"", false, start},
        {"   ", false, start},
        {"0x10", true, 0},
        {"2147483647", true, INT_MAX},
        {"2147483648", false, start},
        {"-2147483649", false, start},
        {"1 2", true, 1},
    };
    for (const auto& c : ints)
    {
        int v = start;
        EXPECT_EQ(FromString(v, c.text), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // One past the largest accepted unsigned value fails rather than wrapping, and keeps 77.
    const FromCase<unsigned> uints[] = {
        {"4294967295", true, 4294967295u}, {"4294967296", false, 77u}, {"x", false, 77u}, {"10", true, 10u}};
    for (const auto& c : uints)
    {
        unsigned v = 77;
        EXPECT_EQ(FromString(v, c.text), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // Each bool case runs from both starting values.
    const struct
    {
        const char* text;
        int result; // -1: fails and keeps the value
    } bools[] = {{"1", 1},   {"0", 0},     {" 1 yes", 1}, {"+1", 1}, {"-0", 0}, {"2", -1},
                 {"-1", -1}, {"true", -1}, {"yes", -1},   {"", -1},  {"01", 1}, {"99999999999999999999", -1}};
    // A bool is read as a number and accepted only if that number is 0 or 1, so "01", "+1" and
    // "-0" work. "2", "-1", words and too large numbers fail without changing v.
    for (const auto& c : bools)
        for (bool start : {false, true})
        {
            bool v = start;
            EXPECT_EQ(FromString(v, c.text), c.result >= 0) << c.text;
            EXPECT_EQ(v, c.result < 0 ? start : c.result == 1) << c.text;
        }
    std::string s = "old";
    // A string target takes the text verbatim, blanks included.
    EXPECT_TRUE(FromString(s, " new text "));
    EXPECT_EQ(s, " new text ");
}

// A number is read whole whatever its size: held at the nearest limit of long long, and named as
// written (sign, digits) for a message.
TEST(Strings, ReadWholeNumberTable)
{
    const long long llMax = std::numeric_limits<long long>::max();
    const long long llMin = std::numeric_limits<long long>::min();
    // On success the value is clamped to the long long limits, and the digits are kept as written
    // for messages. Leading zeros and a plus sign are dropped, and a minus is kept except on zero.
    // Trailing text is ignored, so "1e3" gives 1. A leading 0xA0 is not a blank and fails, and
    // failure leaves both outputs at 7 and "seven".
    struct Case
    {
        const char* pszText;
        bool bRead;
        long long llValue;
        const char* pszDigits;
    } aoCases[] = {
        {"0", true, 0, "0"},
        {"15000", true, 15000, "15000"},
        {" \t+42 ", true, 42, "42"},
        {"-1", true, -1, "-1"},
        {"-0", true, 0, "0"},
        {"000", true, 0, "0"},
        {"0070x", true, 70, "70"},
        {"12abc", true, 12, "12"},
        {"2147483648", true, 2147483648LL, "2147483648"},
        {"4294967296", true, 4294967296LL, "4294967296"},
        {"-4294967297", true, -4294967297LL, "-4294967297"},
        {"9223372036854775807", true, llMax, "9223372036854775807"},
        {"9223372036854775808", true, llMax, "9223372036854775808"},
        {"-9223372036854775808", true, llMin, "-9223372036854775808"},
        {"-9223372036854775809", true, llMin, "-9223372036854775809"},
        {"99999999999999999999999", true, llMax, "99999999999999999999999"},
        {"-00099999999999999999999", true, llMin, "-99999999999999999999"},
        {"", false, 7, "seven"},
        {"x1", false, 7, "seven"},
        {"-", false, 7, "seven"},
        {"+ 1", false, 7, "seven"},
        {"0x10", true, 0, "0"},
        {"\v\f\r\n7", true, 7, "7"},
        {"\xA0"
         "7",
         false, 7, "seven"},
        {"7\xA0", true, 7, "7"},
        {"+0", true, 0, "0"},
        {"-007", true, -7, "-7"},
        {"+-1", false, 7, "seven"},
        {" ", false, 7, "seven"},
        {"1e3", true, 1, "1"},
        {"18446744073709551616", true, llMax, "18446744073709551616"},
        {"-18446744073709551616", true, llMin, "-18446744073709551616"},
        {"-9223372036854775807", true, llMin + 1, "-9223372036854775807"},
    };
    for (const Case& oCase : aoCases)
    {
        SCOPED_TRACE(oCase.pszText);
        long long llValue = 7;
        std::string oDigits = "seven";
        EXPECT_EQ(ReadWholeNumber(oCase.pszText, llValue, oDigits), oCase.bRead);
        EXPECT_EQ(llValue, oCase.llValue);
        EXPECT_EQ(oDigits, oCase.pszDigits);
    }
}

// The one reader of whole numbers, with the texts that the command line, Trace.ini and the number
// fields give it: where the number lies, its sign and its magnitude, held at 64 bits.
TEST(Strings, WholeNumberTextTable)
{
    const unsigned long long ullMax = std::numeric_limits<unsigned long long>::max();
    const HexPrefix kNo = HexPrefix::kNone;
    const HexPrefix kHex = HexPrefix::kOptional;
    // found, blankBefore, sign (0 when none), magnitude clamped to the unsigned 64-bit maximum,
    // firstDigit and end as indexes of the digits, and atEnd when nothing follows them.
    struct Case
    {
        const char* pszText;
        int iBase;
        HexPrefix ePrefix;
        bool bFound;
        bool bBlankBefore;
        char cSign;
        unsigned long long ullMagnitude;
        size_t uFirst;
        size_t uEnd;
        bool bAtEnd;
    } aoCases[] = {
        {"12", 10, kNo, true, false, 0, 12, 0, 2, true},
        {"-3", 10, kNo, true, false, '-', 3, 1, 2, true},
        {"+7", 10, kNo, true, false, '+', 7, 1, 2, true},
        {"12abc", 10, kNo, true, false, 0, 12, 0, 2, false},
        {" \t+42 ", 10, kNo, true, true, '+', 42, 3, 5, false},
        {"\v\f\r\n7", 10, kNo, true, true, 0, 7, 4, 5, true},
        {"\xA0"
         "7",
         10, kNo, false, false, 0, 0, 0, 0, false},
        {"", 10, kNo, false, false, 0, 0, 0, 0, true},
        {" ", 10, kNo, false, true, 0, 0, 1, 1, true},
        {"-", 10, kNo, false, false, '-', 0, 1, 1, true},
        {"+-1", 10, kNo, false, false, '+', 0, 1, 1, false},
        {"- 1", 10, kNo, false, false, '-', 0, 1, 1, false},
        {"0070x", 10, kNo, true, false, 0, 70, 0, 4, false},
        {"0x10", 10, kNo, true, false, 0, 0, 0, 1, false},
        {"0x10", 16, kNo, true, false, 0, 0, 0, 1, false},
        {"0x10", 16, kHex, true, false, 0, 16, 2, 4, true},
        {"  -0X1F zz", 16, kHex, true, true, '-', 31, 5, 7, false},
        {"0x", 16, kHex, true, false, 0, 0, 0, 1, false},
        {"0xg", 16, kHex, true, false, 0, 0, 0, 1, false},
        {"0x0x1", 16, kHex, true, false, 0, 0, 2, 3, false},
        {"0x10", 8, kHex, true, false, 0, 0, 0, 1, false},
        {"ff", 16, kNo, true, false, 0, 255, 0, 2, true},
        {"1F", 10, kNo, true, false, 0, 1, 0, 1, false},
        {"377", 8, kNo, true, false, 0, 255, 0, 3, true},
        {"zZ", 36, kNo, true, false, 0, 1295, 0, 2, true},
        {"12", 1, kNo, false, false, 0, 0, 0, 0, false},
        {"12", 37, kNo, false, false, 0, 0, 0, 0, false},
        {"18446744073709551615", 10, kNo, true, false, 0, ullMax, 0, 20, true},
        {"18446744073709551616", 10, kNo, true, false, 0, ullMax, 0, 20, true},
        {"-99999999999999999999999", 10, kNo, true, false, '-', ullMax, 1, 24, true},
        {"0x1FFFFFFFFFFFFFFFF", 16, kHex, true, false, 0, ullMax, 2, 19, true},
    };
    for (const Case& oCase : aoCases)
    {
        SCOPED_TRACE(std::string(oCase.pszText) + " base " + std::to_string(oCase.iBase));
        // Both the zero-terminated and the std::string overload must give the same result.
        for (const WholeNumberText& oRead :
             {ReadWholeNumberText(oCase.pszText, oCase.iBase, oCase.ePrefix),
              ReadWholeNumberText(std::string(oCase.pszText), oCase.iBase, oCase.ePrefix)})
        {
            EXPECT_EQ(oRead.found, oCase.bFound);
            EXPECT_EQ(oRead.blankBefore, oCase.bBlankBefore);
            EXPECT_EQ(oRead.sign, oCase.cSign);
            EXPECT_EQ(oRead.magnitude, oCase.ullMagnitude);
            // Positions are checked only for valid bases.
            if (oCase.iBase >= 2 && oCase.iBase <= 36)
            {
                EXPECT_EQ(oRead.firstDigit, oCase.uFirst);
                EXPECT_EQ(oRead.end, oCase.uEnd);
                EXPECT_EQ(oRead.atEnd, oCase.bAtEnd);
            }
        }
    }
    // A text that goes on after a zero byte ends there only as a zero-terminated text.
    const std::string oZero("12\0"
                            "3",
                            4);
    // The std::string form sees the zero byte as a following character, while the zero-terminated
    // form stops at it.
    EXPECT_FALSE(ReadWholeNumberText(oZero).atEnd);
    EXPECT_TRUE(ReadWholeNumberText(oZero.c_str()).atEnd);
    // A null text is not found.
    EXPECT_FALSE(ReadWholeNumberText(static_cast<const char*>(nullptr)).found);
}

// Held within a range: the nearest end beyond it, marked; the ends themselves are within.
TEST(Strings, WholeNumberHeldWithinARange)
{
    // HeldWithin applies the sign to the magnitude and clamps the result to the lowest and highest
    // bounds, setting the flag only when clamping happened. Example: "-1" against 0 to 255 gives 0
    // and is beyond, while "-0" is within. A text with no number gives 0 and is not beyond.
    const long long llMax = std::numeric_limits<long long>::max();
    const long long llMin = std::numeric_limits<long long>::min();
    struct Case
    {
        const char* pszText;
        long long llLowest;
        long long llHighest;
        long long llHeld;
        bool bBeyond;
    } aoCases[] = {
        {"32767", -32768, 32767, 32767, false},
        {"32768", -32768, 32767, 32767, true},
        {"-32768", -32768, 32767, -32768, false},
        {"-32769", -32768, 32767, -32768, true},
        {"-0", -32768, 32767, 0, false},
        {"x", -32768, 32767, 0, false},
        {"9223372036854775807", llMin, llMax, llMax, false},
        {"9223372036854775808", llMin, llMax, llMax, true},
        {"-9223372036854775808", llMin, llMax, llMin, false},
        {"-9223372036854775809", llMin, llMax, llMin, true},
        {"-99999999999999999999999", llMin, llMax, llMin, true},
        {"-1", 0, 255, 0, true},
        {"-0", 0, 255, 0, false},
        {"256", 0, 255, 255, true},
    };
    for (const Case& oCase : aoCases)
    {
        SCOPED_TRACE(oCase.pszText);
        // The flag starts at the opposite of the expected value, so the check proves the call
        // wrote it.
        bool bBeyond = !oCase.bBeyond;
        EXPECT_EQ(ReadWholeNumberText(oCase.pszText).HeldWithin(oCase.llLowest, oCase.llHighest, &bBeyond),
                  oCase.llHeld);
        EXPECT_EQ(bBeyond, oCase.bBeyond);
    }
}

TEST(Strings, FromStringIntoBufferIsBounded)
{
    // Six bytes hold five characters and the terminator. "123456" would need seven, so it fails
    // and leaves "keep". A size of 0 or a null buffer fails too.
    char buffer[6] = "keep";
    EXPECT_FALSE(FromString(buffer, sizeof buffer, "123456"));
    EXPECT_STREQ(buffer, "keep");
    EXPECT_TRUE(FromString(buffer, sizeof buffer, "12345"));
    EXPECT_STREQ(buffer, "12345");
    EXPECT_TRUE(FromString(buffer, sizeof buffer, ""));
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(FromString(buffer, 0, ""));
    EXPECT_FALSE(FromString(static_cast<char*>(nullptr), 10, "x"));
}

} // namespace
