/*
 * Implements the shared text helpers: byte classification, INI quoting, trimming, splitting, hex
 * dumps and the whole-number readers. HexDump builds one HexDumpLine per 16 bytes, and both use
 * the private Hex for zero-padded digits. Both ReadWholeNumberText overloads hand their text to
 * ScanWholeNumber, which records where the number lies and how large it is. ReadWholeNumber then
 * clamps that result with HeldWithin and copies the written digits from the scanned span. The bool
 * FromString reads through the long long template.
 */
#include "velstring.h"

#include <cstdio>
#include <cstring>
#include <limits>

bool IsWhitespaceChar(char c)
{
    switch (static_cast<unsigned char>(c))
    {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
        return true;
    default:
        return false;
    }
}

bool IsPrintableChar(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 32 && u <= 126;
}

// A lone '"' is kept, since one character cannot be both ends of a pair.
void Unquote(std::string& text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
}

void QuoteIfNeeded(std::string& text, bool onlyIfNeeded)
{
    Unquote(text);
    // Without onlyIfNeeded the flag starts true, so even an empty text becomes a pair of quotes.
    bool needed = !onlyIfNeeded;
    for (char c : text)
        needed = needed || IsWhitespaceChar(c);
    if (needed)
        text = '"' + text + '"';
}

std::string TrimLeft(const char* text)
{
    if (!text)
        return std::string();
    while (*text && IsWhitespaceChar(*text))
        ++text;
    return std::string(text);
}

std::string TrimRight(const char* text)
{
    if (!text)
        return std::string();
    std::size_t n = std::strlen(text);
    while (n > 0 && IsWhitespaceChar(text[n - 1]))
        --n;
    return std::string(text, n);
}

std::string Trim(const char* text)
{
    // The temporary from TrimRight lives until the end of the full expression, so its c_str stays
    // valid inside TrimLeft.
    return TrimLeft(TrimRight(text).c_str());
}

std::vector<std::string> Split(const char* text, char delimiter)
{
    std::vector<std::string> pieces;
    if (!text)
        return pieces;
    std::string piece;
    // Adjacent delimiters yield empty pieces: "a,,b" split on ',' gives "a", "", "b", and a
    // trailing ',' adds one more empty piece.
    for (; *text; ++text)
    {
        if (*text == delimiter)
        {
            pieces.push_back(piece);
            piece.clear();
        }
        else
            piece += *text;
    }
    pieces.push_back(piece);
    return pieces;
}

namespace
{
const char HEX_DIGITS[] = "0123456789abcdef";

void AppendHexByte(std::string& out, unsigned char b)
{
    out += HEX_DIGITS[b >> 4];
    out += HEX_DIGITS[b & 0x0F];
}

std::string Hex(uint64_t value, int width)
{
    // Sixteen hex digits cover 64 bits. The do-while makes 0 give "0", and a width below the digit
    // count does not truncate: Hex(0x1f, 4) gives "001f", Hex(0x12345, 4) gives "12345".
    char digits[17];
    int n = 0;
    do
    {
        digits[n++] = HEX_DIGITS[value & 0x0F];
        value >>= 4;
    } while (value);
    std::string out;
    for (int i = n; i < width; ++i)
        out += '0';
    while (n > 0)
        out += digits[--n];
    return out;
}
} // namespace

std::string ToHexString(uint64_t value, int width)
{
    return "0x" + Hex(value, width);
}

std::string HexDumpLine(const void* data, int length, int offset)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Bytes present from the offset on; none when the offset lies outside the data.
    int64_t available = data && offset >= 0 ? int64_t(length) - offset : 0;
    // Clamped to 0..16: with length 20, offset 16 leaves 4 bytes, and offset 32 leaves none, so
    // the line is only blanks.
    const int present = available < 0 ? 0 : (available > 16 ? 16 : static_cast<int>(available));
    std::string line = "0x" + Hex(static_cast<uint32_t>(offset), 4) + ' ';
    for (int i = 0; i < 16; ++i)
    {
        // The extra blank before the ninth byte separates the two groups of eight.
        if (i == 8)
            line += ' ';
        if (i < present)
        {
            AppendHexByte(line, bytes[offset + i]);
            line += ' ';
        }
        else
            line += "   ";
    }
    for (int i = 0; i < 16; ++i)
    {
        if (i < present)
        {
            const char c = static_cast<char>(bytes[offset + i]);
            line += IsPrintableChar(c) ? c : '.';
        }
        else
            line += ' ';
    }
    return line;
}

std::string HexDump(const void* data, int length, int first, int last)
{
    if (!data)
        return std::string();
    if (length < 0)
        length = 0;
    std::string out = "Address: 0x" + Hex(reinterpret_cast<uintptr_t>(data), 8) + "  Length : 0x" +
                      Hex(static_cast<uint32_t>(length), 8) + "\n";
    // Rounded up: a length of 33 gives 3 lines, the last holding one byte.
    const int lines = length / 16 + (length % 16 ? 1 : 0);
    if ((first == -1 && last == -1) || int64_t(first) + last >= lines)
    {
        for (int i = 0; i < lines; ++i)
            out += HexDumpLine(data, length, 16 * i) + "\n";
        return out;
    }
    for (int i = 0; i < first && i < lines; ++i)
        out += HexDumpLine(data, length, 16 * i) + "\n";
    out += "...\n";
    // A negative last makes tail equal lines, so nothing follows the "..." line.
    const int64_t tail = last < 0 ? lines : (int64_t(lines) - last < 0 ? 0 : lines - last);
    for (int64_t i = tail; i < lines; ++i)
        out += HexDumpLine(data, length, static_cast<int>(16 * i)) + "\n";
    return out;
}

std::string SpellOut(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        out += c;
        out += " . ";
    }
    return out;
}

namespace
{

// The digit's value in bases up to 36; 36 or more for a character that is no digit of any.
unsigned DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return unsigned(c - '0');
    if (c >= 'a' && c <= 'z')
        return unsigned(c - 'a') + 10;
    if (c >= 'A' && c <= 'Z')
        return unsigned(c - 'A') + 10;
    return 36;
}

WholeNumberText ScanWholeNumber(const char* text, std::size_t length, int base, HexPrefix prefix)
{
    WholeNumberText number;
    if (text == nullptr || base < 2 || base > 36)
        return number;
    std::size_t at = 0;
    while (at < length && IsWhitespaceChar(text[at]))
        ++at;
    number.blankBefore = at > 0;
    if (at < length && (text[at] == '-' || text[at] == '+'))
        number.sign = text[at++];
    // The prefix is skipped only before a hex digit; in "0x" or "0xg" the "0" is read as the
    // number and scanning stops at the 'x'.
    if (prefix == HexPrefix::kOptional && base == 16 && at + 2 < length && text[at] == '0' &&
        (text[at + 1] == 'x' || text[at + 1] == 'X') && DigitValue(text[at + 2]) < 16)
        at += 2;
    number.firstDigit = at;
    const unsigned radix = unsigned(base);
    const unsigned long long largest = std::numeric_limits<unsigned long long>::max();
    for (; at < length; ++at)
    {
        const unsigned digit = DigitValue(text[at]);
        if (digit >= radix)
            break;
        // Checked before multiplying, so the value saturates instead of wrapping. Once at the
        // largest value, the check stays true for every further digit.
        number.magnitude =
            number.magnitude > (largest - digit) / radix ? largest : number.magnitude * radix + digit;
    }
    // A sign with no digit after it leaves found false while sign stays set.
    number.found = at > number.firstDigit;
    number.end = at;
    number.atEnd = at == length;
    return number;
}

} // namespace

long long WholeNumberText::HeldWithin(long long lowest, long long highest, bool* beyondRange) const
{
    bool beyond = false;
    long long held = 0;
    if (Negative())
    {
        // The magnitude of lowest, taken in unsigned arithmetic, where the most negative value has one.
        const unsigned long long limit = 0ULL - static_cast<unsigned long long>(lowest);
        beyond = magnitude > limit;
        // Subtracting one before negating keeps 2^63 from overflowing: it yields the minimum of
        // long long exactly. A magnitude of 0 (written "-0") gives 0.
        held = beyond ? lowest : magnitude == 0 ? 0 : -static_cast<long long>(magnitude - 1) - 1;
    }
    else
    {
        // Relies on highest being non-negative, as the header requires.
        beyond = magnitude > static_cast<unsigned long long>(highest);
        held = beyond ? highest : static_cast<long long>(magnitude);
    }
    if (beyondRange != nullptr)
        *beyondRange = beyond;
    return held;
}

WholeNumberText ReadWholeNumberText(const std::string& text, int base, HexPrefix prefix)
{
    return ScanWholeNumber(text.data(), text.size(), base, prefix);
}

WholeNumberText ReadWholeNumberText(const char* text, int base, HexPrefix prefix)
{
    // A null text gets length 0; ScanWholeNumber then returns the empty result.
    return ScanWholeNumber(text, text != nullptr ? std::strlen(text) : 0, base, prefix);
}

bool ReadWholeNumber(const std::string& text, long long& value, std::string& digits)
{
    // Decimal without a prefix; blanks before the number and whatever follows it are let be; held
    // at the limits of long long, and named as written.
    const WholeNumberText number = ReadWholeNumberText(text);
    if (!number.found)
        return false;
    // Leading zeros are dropped but the last digit is kept: "007" gives "7", "000" gives "0". So "
    // -0042abc" gives value -42 and digits "-42".
    std::size_t significant = number.firstDigit;
    while (significant + 1 < number.end && text[significant] == '0')
        ++significant;
    const std::string written = text.substr(significant, number.end - significant);
    value = number.HeldWithin(std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max());
    digits = (number.Negative() && written != "0" ? "-" : "") + written;
    return true;
}

bool FromString(bool& value, const std::string& text)
{
    long long number = 0;
    // "+1" and "1x" pass because the template reads 1; "2" and "-1" fail.
    if (!FromString(number, text) || (number != 0 && number != 1))
        return false;
    value = number == 1;
    return true;
}

bool FromString(std::string& value, const std::string& text)
{
    value = text;
    return true;
}

bool FromString(char* buffer, std::size_t size, const std::string& text)
{
    // Room is needed for the terminator as well: a size of 4 takes at most 3 characters, and a
    // size of 0 always fails.
    if (!buffer || text.size() >= size)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}
