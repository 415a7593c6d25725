#include "batchoptions.h"

#include "i18n.h"
#include "velcmdline.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace
{

// A bounded copy of printf's result: option texts come from the command line.
std::string Format(const char* format, const std::string& first, const std::string& second = std::string(),
                   const std::string& third = std::string())
{
    char text[1024];
    std::snprintf(text, sizeof text, format, first.c_str(), second.c_str(), third.c_str());
    return text;
}

// At most this much of an argument is repeated in a text; the rest is cut, never inside a
// UTF-8 character. Control characters show as '?': a line break or a terminal's escape sequence
// in an argument must not break the one line that names it.
std::string Shown(const std::string& argument)
{
    constexpr size_t kMaxShown = 64;
    size_t shownSize = argument.size();
    if (shownSize > kMaxShown)
    {
        shownSize = kMaxShown;
        while (shownSize > 0 && (static_cast<unsigned char>(argument[shownSize]) & 0xC0) == 0x80)
            --shownSize;
    }
    std::string shown = argument.substr(0, shownSize);
    for (char& c : shown)
    {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return shownSize < argument.size() ? shown + "..." : shown;
}

const CmdLineOptionInfo* Registered(const CVelCmdLineExchange& context, const std::string& argument)
{
    if (argument.size() < 2 || argument[0] != '-')
        return nullptr;
    for (const CmdLineOptionInfo& option : context.GetRegisteredOptions())
    {
        if (option.oName == argument.substr(1))
            return &option;
    }
    return nullptr;
}

bool IsOption(const std::string& argument)
{
    return !argument.empty() && argument[0] == '-';
}

// The whole text is one decimal number (an optional sign, digits, nothing else) within 64 bits.
bool ReadsExactly(const std::string& text, long long& value)
{
    size_t digits = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (digits >= text.size() || !std::isdigit(static_cast<unsigned char>(text[digits])))
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end != nullptr && *end == '\0';
}

} // namespace

std::vector<std::string> UnreadArgumentTexts(const CVelCmdLineExchange& context)
{
    std::vector<std::string> texts;
    const std::vector<std::string>& left = context.GetWorkingArguments();
    for (size_t i = 0; i < left.size(); ++i)
    {
        const std::string& argument = left[i];
        if (const CmdLineOptionInfo* option = Registered(context, argument))
        {
            if (!option->bTakesValue)
                continue; // a flag stays for every read of it
            texts.push_back(
                Format(_("The option %s is given more than once; only its first value is used."), argument));
            if (i + 1 < left.size())
                ++i;
            continue;
        }
        if (IsOption(argument))
        {
            std::string shown = Shown(argument);
            if (i + 1 < left.size() && !left[i + 1].empty() && !IsOption(left[i + 1]))
                shown += " " + Shown(left[++i]);
            texts.push_back(Format(_("The option %s is not known; it is ignored."), shown));
            continue;
        }
        texts.push_back(Format(_("The argument \"%s\" is no option; it is ignored."), Shown(argument)));
    }
    return texts;
}

std::string NumberValueText(const std::string& option, const std::string& given, long long used)
{
    long long read = 0;
    if (ReadsExactly(given, read) && read == used)
        return std::string();
    return Format(_("The value \"%s\" of the option -%s cannot be used as given; %s is used."), Shown(given),
                  option, std::to_string(used));
}

std::string TextValueText(const std::string& option, const std::string& given, const std::string& used)
{
    if (!given.empty())
        return std::string();
    return Format(_("The value \"%s\" of the option -%s cannot be used as given; %s is used."), given, option,
                  Shown(used));
}
