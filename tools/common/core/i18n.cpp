#include "i18n.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// What a printf format takes from its arguments: the kind of each argument by position
// (1 first), and the conversions that printf does not know, which it prints as they stand.
struct FormatArguments
{
    std::vector<std::string> kinds;
    std::string unknown;
    bool valid = true;

    void Take(unsigned position, const std::string& kind)
    {
        if (position == 0 || position > 64)
        {
            valid = false;
            return;
        }
        if (kinds.size() < position)
            kinds.resize(position);
        if (!kinds[position - 1].empty() && kinds[position - 1] != kind)
            valid = false;
        kinds[position - 1] = kind;
    }
};

// Digits followed by '$' at p: the position they name, p moved behind the '$'; else 0.
unsigned Position(const char*& p)
{
    const char* q = p;
    unsigned value = 0;
    while (std::isdigit(static_cast<unsigned char>(*q)) && value < 1000)
        value = value * 10 + static_cast<unsigned>(*q++ - '0');
    if (q == p || *q != '$')
        return 0;
    p = q + 1;
    return value;
}

// The argument's type as the C calling convention sees it, so that conversions of one
// type (%d and %x, %e and %g) count as the same.
std::string Kind(const std::string& length, char conversion)
{
    switch (conversion)
    {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        return "int" + length;
    case 'c':
        return length == "l" ? "wint" : "int";
    case 'C':
        return "wint";
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        return length == "L" ? "longdouble" : "double";
    case 's':
        return length == "l" ? "wstring" : "string";
    case 'S':
        return "wstring";
    case 'p':
        return "pointer";
    case 'n':
        return "count" + length;
    default:
        return std::string();
    }
}

FormatArguments ArgumentsOf(const char* format)
{
    FormatArguments result;
    unsigned next = 0;
    bool positional = false;
    bool sequential = false;
    auto take = [&](unsigned position, const std::string& kind)
    {
        (position != 0 ? positional : sequential) = true;
        result.Take(position != 0 ? position : ++next, kind);
    };
    for (const char* p = std::strchr(format, '%'); p != nullptr; p = std::strchr(p, '%'))
    {
        const char* start = p++;
        if (*p == '%')
        {
            ++p;
            continue;
        }
        const unsigned position = Position(p);
        while (*p != '\0' && std::strchr("-+ #0'I", *p) != nullptr)
            ++p;
        for (int field = 0; field < 2; ++field)
        {
            if (field == 1)
            {
                if (*p != '.')
                    break;
                ++p;
            }
            if (*p == '*')
            {
                ++p;
                take(Position(p), "int");
            }
            else
            {
                while (std::isdigit(static_cast<unsigned char>(*p)))
                    ++p;
            }
        }
        std::string length;
        while (*p != '\0' && std::strchr("hlLqjzZt", *p) != nullptr)
            length += *p++;
        const char conversion = *p;
        if (conversion == 'm')
        {
            ++p;
            continue; // the text of errno: no argument
        }
        const std::string kind = Kind(length, conversion);
        if (kind.empty())
        {
            // printf shows an unknown conversion as it stands: both texts must hold the same.
            result.unknown.append(start, p + (conversion != '\0' ? 1 : 0)).push_back('\n');
            if (conversion == '\0')
                break;
            ++p;
            continue;
        }
        ++p;
        take(position, kind);
    }
    // glibc leaves a format that numbers some arguments and not others undefined, and so
    // one that leaves a numbered argument out.
    if (positional && sequential)
        result.valid = false;
    for (const std::string& kind : result.kinds)
        result.valid = result.valid && !kind.empty();
    return result;
}

} // namespace

const char* AgreeingTranslation(const char* english, const char* translated)
{
    if (translated == nullptr || translated == english || std::strcmp(translated, english) == 0)
        return english;
    if (std::strchr(english, '%') == nullptr && std::strchr(translated, '%') == nullptr)
        return translated;
    const FormatArguments wanted = ArgumentsOf(english);
    const FormatArguments given = ArgumentsOf(translated);
    const bool agree =
        wanted.valid && given.valid && wanted.kinds == given.kinds && wanted.unknown == given.unknown;
    return agree ? translated : english;
}
