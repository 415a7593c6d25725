// Small text helpers shared by every layer: quoting of INI values, trimming, splitting, hex dumps
// for traces, and the number <-> text conversions (always decimal, in the classic locale; hex only
// through ToHexString).
#pragma once

#include <cstddef>
#include <cstdint>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

// Blank, TAB, LF, VT, FF and CR; taken as an unsigned byte, so bytes above 127 are no whitespace
// whatever the current locale says.
bool IsWhitespaceChar(char c);
// Codes 32 to 126.
bool IsPrintableChar(char c);

// Removes one pair of surrounding '"' when the text has at least two characters and both ends
// are '"'.
void Unquote(std::string& text);
// Unquote, then puts '"' at both ends unless onlyIfNeeded is set and the text holds no whitespace.
void QuoteIfNeeded(std::string& text, bool onlyIfNeeded);

// A null text gives "".
std::string TrimLeft(const char* text);
std::string TrimRight(const char* text);
std::string Trim(const char* text);

// The pieces between the delimiters: a null text gives none, an empty text one empty piece.
std::vector<std::string> Split(const char* text, char delimiter);

// Header line with the data's address and length, then one HexDumpLine per 16 bytes; with first
// and last given (not both -1) only the first and the last lines around a "..." line.
std::string HexDump(const void* data, int length, int first = -1, int last = -1);
// "0xOOOO " + two groups of eight "hh " (three blanks for a missing byte) separated by one blank
// + the 16 bytes as characters ('.' for unprintable ones), 72 characters for a full line.
std::string HexDumpLine(const void* data, int length, int offset);

// Every character followed by " . ".
std::string SpellOut(const std::string& text);

// "0x" + the value in lower-case hex, zero-padded to at least width digits.
std::string ToHexString(uint64_t value, int width);

template <class T>
std::string ToString(const T& value)
{
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << value;
    return os.str();
}

// Reads the value in decimal (leading whitespace skipped, stops at the first character that
// cannot continue it). On failure the value is left as it was and the result is false.
template <class T>
bool FromString(T& value, const std::string& text)
{
    std::istringstream is(text);
    is.imbue(std::locale::classic());
    // Into a temporary: a failed extraction stores 0 or the type's limit.
    T read{};
    is >> std::dec >> read;
    if (is.fail())
        return false;
    value = read;
    return true;
}

// Whether "0x" or "0X" may stand before the digits of a number in base 16.
enum class HexPrefix
{
    kNone,
    // Skipped when a hexadecimal digit follows it; otherwise the "0" is the number.
    kOptional,
};

// A whole number as it stands at the start of a text: whitespace before it skipped, one optional
// sign ('-' or '+'), digits of the base up to the first character that is none (0-9, then the
// letters a-z or A-Z for 10 to 35, whatever the locale). Every reader of whole numbers finds its
// number so; what it makes of blanks, signs and numbers beyond a range is its own rule, which it
// states where it reads.
struct WholeNumberText
{
    // At least one digit; without one there is no number, whatever came before.
    bool found = false;
    // Whitespace stood before the number.
    bool blankBefore = false;
    // '-', '+' or 0 for none; set also when no digit follows the sign.
    char sign = 0;
    // The digits' value; a larger one is held at the largest unsigned long long.
    unsigned long long magnitude = 0;
    // The digits as written lie from firstDigit up to end, where the reading stopped; atEnd:
    // nothing follows them.
    std::size_t firstDigit = 0;
    std::size_t end = 0;
    bool atEnd = false;

    bool Negative() const { return sign == '-'; }
    // The signed number held within lowest..highest (lowest <= 0 <= highest): beyond them it is
    // the nearest of the two, and beyondRange (when given) says so. No number gives 0.
    long long HeldWithin(long long lowest, long long highest, bool* beyondRange = nullptr) const;
};

// In base 2 to 36; in any other base, and in a null text, there is no number.
WholeNumberText ReadWholeNumberText(const std::string& text, int base = 10,
                                    HexPrefix prefix = HexPrefix::kNone);
// A zero-terminated text.
WholeNumberText ReadWholeNumberText(const char* text, int base = 10, HexPrefix prefix = HexPrefix::kNone);

// A decimal integer of any length, read as FromString reads one (leading whitespace skipped, a
// sign allowed, stops at the first character that cannot continue it), but never cut: value is
// the number held within the range of long long (a larger magnitude gives the nearest limit),
// digits the number as written without a plus sign and leading zeros ("-0" is "0"), so that a
// value beyond every type can still be named. Without a number both are left as they were and
// the result is false.
bool ReadWholeNumber(const std::string& text, long long& value, std::string& digits);
// 0 or 1 as a decimal number (sign allowed, trailing text ignored); anything else fails.
bool FromString(bool& value, const std::string& text);
// Copies the text; always succeeds.
bool FromString(std::string& value, const std::string& text);
// Copies the text with its terminating zero when it fits into size bytes; otherwise the buffer is
// left as it was and the result is false.
bool FromString(char* buffer, std::size_t size, const std::string& text);
