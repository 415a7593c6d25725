#include "integertext.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <vector>

namespace
{

bool IsSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool IsDigitOf(char c, int base)
{
    const auto u = static_cast<unsigned char>(c);
    return base == 16 ? std::isxdigit(u) != 0 : std::isdigit(u) != 0;
}

// Sign ('-', '+' or 0 for none) and magnitude of the leading number of text; the magnitude
// saturates at UINT64_MAX. Works the same for every base from 2 to 36 (others give 0).
void ParseMagnitude(const char* text, int base, char& sign, unsigned long long& magnitude)
{
    sign = 0;
    magnitude = 0;
    if (text == nullptr || base < 2 || base > 36)
        return;
    const char* p = text;
    while (IsSpace(*p))
        ++p;
    if (*p == '-' || *p == '+')
        sign = *p++;
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(p[2])))
        p += 2;
    for (;; ++p)
    {
        const auto c = static_cast<unsigned char>(*p);
        int digit;
        if (std::isdigit(c))
            digit = c - '0';
        else if (std::isalpha(c))
            digit = std::toupper(c) - 'A' + 10;
        else
            break;
        if (digit >= base)
            break;
        if (magnitude > (ULLONG_MAX - static_cast<unsigned>(digit)) / static_cast<unsigned>(base))
            magnitude = ULLONG_MAX;
        else
            magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    }
}

} // namespace

bool VerifyIntegerText(const char* text, int base)
{
    if (base != 16)
        base = 10;
    const char* p = text != nullptr ? text : "";
    while (IsSpace(*p))
        ++p;
    if (*p == '-' || *p == '+')
        ++p;
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    while (IsDigitOf(*p, base))
        ++p;
    while (IsSpace(*p))
        ++p;
    return *p == '\0';
}

bool IntegerTextWithin(const char* text, int base, std::uint32_t highest)
{
    // A "+" is refused as "-" is: an unsigned quantity takes no sign at all.
    char sign;
    unsigned long long magnitude;
    ParseMagnitude(text, base, sign, magnitude);
    return sign == 0 && magnitude <= highest;
}

std::int32_t ParseInt32Text(const char* text, int base)
{
    char sign;
    unsigned long long magnitude;
    ParseMagnitude(text, base, sign, magnitude);
    if (sign == '-')
        return magnitude >= 0x80000000ULL ? INT32_MIN : -static_cast<std::int32_t>(magnitude);
    return magnitude >= 0x7FFFFFFFULL ? INT32_MAX : static_cast<std::int32_t>(magnitude);
}

std::uint32_t ParseUInt32Text(const char* text, int base)
{
    char sign;
    unsigned long long magnitude;
    ParseMagnitude(text, base, sign, magnitude);
    if (magnitude > 0xFFFFFFFFULL)
        return 0xFFFFFFFFU;
    const auto value = static_cast<std::uint32_t>(magnitude);
    return sign == '-' ? 0U - value : value;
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
