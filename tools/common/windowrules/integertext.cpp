#include "integertext.h"

#include "velstring.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{

bool IsDigitOf(char c, int base)
{
    const auto u = static_cast<unsigned char>(c);
    return base == 16 ? std::isxdigit(u) != 0 : std::isdigit(u) != 0;
}

} // namespace

bool VerifyIntegerText(const char* text, int base)
{
    if (base != 16)
        base = 10;
    const char* p = text != nullptr ? text : "";
    while (IsWhitespaceChar(*p))
        ++p;
    if (*p == '-' || *p == '+')
        ++p;
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    while (IsDigitOf(*p, base))
        ++p;
    while (IsWhitespaceChar(*p))
        ++p;
    return *p == '\0';
}

bool IntegerTextWithin(const char* text, int base, std::uint32_t highest)
{
    // The field's reading (below), but a "+" is refused as "-" is: an unsigned quantity takes no
    // sign at all.
    const WholeNumberText number = ReadWholeNumberText(text, base, HexPrefix::kOptional);
    return number.sign == 0 && number.magnitude <= highest;
}

std::int32_t ParseInt32Text(const char* text, int base)
{
    // Blanks before it and whatever follows the digits are let be; "0x" may stand before digits
    // in base 16; held at the signed 32-bit range.
    return static_cast<std::int32_t>(
        ReadWholeNumberText(text, base, HexPrefix::kOptional).HeldWithin(INT32_MIN, INT32_MAX));
}

std::uint32_t ParseUInt32Text(const char* text, int base)
{
    // Read as ParseInt32Text reads, but a magnitude beyond 32 bits is held at 0xFFFFFFFF whatever
    // its sign, and a negative one within them wraps to the top of the range.
    const WholeNumberText number = ReadWholeNumberText(text, base, HexPrefix::kOptional);
    if (number.magnitude > 0xFFFFFFFFULL)
        return 0xFFFFFFFFU;
    const auto value = static_cast<std::uint32_t>(number.magnitude);
    return number.Negative() ? 0U - value : value;
}

std::string FormatIntText(std::int32_t value, int base)
{
    if (base < 2 || base > 16)
        base = 10;
    static const char digits[] = "0123456789ABCDEF";
    const bool negative = value < 0;
    std::uint32_t magnitude =
        negative ? 0U - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    std::string reversed;
    do
    {
        reversed += digits[magnitude % static_cast<unsigned>(base)];
        magnitude /= static_cast<unsigned>(base);
    } while (magnitude != 0);
    if (negative)
        reversed += '-';
    std::string text = base == 16 ? "0x" : "";
    text.append(reversed.rbegin(), reversed.rend());
    return text;
}

std::string FormatRealText(double value, int base)
{
    const int length = std::snprintf(nullptr, 0, "%.*G", base, value);
    if (length <= 0)
        return std::string();
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::snprintf(buffer.data(), buffer.size(), "%.*G", base, value);
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}
