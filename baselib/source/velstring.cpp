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

void Unquote(std::string& text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
}

void QuoteIfNeeded(std::string& text, bool onlyIfNeeded)
{
    Unquote(text);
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
    return TrimLeft(TrimRight(text).c_str());
}

std::vector<std::string> Split(const char* text, char delimiter)
{
    std::vector<std::string> pieces;
    if (!text)
        return pieces;
    std::string piece;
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
    const int present = available < 0 ? 0 : (available > 16 ? 16 : static_cast<int>(available));
    std::string line = "0x" + Hex(static_cast<uint32_t>(offset), 4) + ' ';
    for (int i = 0; i < 16; ++i)
    {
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

bool ReadWholeNumber(const std::string& text, long long& value, std::string& digits)
{
    size_t at = 0;
    while (at < text.size() && IsWhitespaceChar(text[at]))
        ++at;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        ++at;
    const size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        ++at;
    if (at == first)
        return false;
    size_t significant = first;
    while (significant + 1 < at && text[significant] == '0')
        ++significant;
    std::string written = text.substr(significant, at - significant);
    // Accumulated towards the sign's limit, so that the most negative value is reached exactly.
    const long long limit =
        negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    long long held = 0;
    for (char c : written)
    {
        const int digit = c - '0';
        if (negative ? held < (limit + digit) / 10 : held > (limit - digit) / 10)
        {
            held = limit;
            break;
        }
        held = held * 10 + (negative ? -digit : digit);
    }
    value = held;
    digits = (negative && written != "0" ? "-" : "") + written;
    return true;
}

bool FromString(bool& value, const std::string& text)
{
    long long number = 0;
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
    if (!buffer || text.size() >= size)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}
