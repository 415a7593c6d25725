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
