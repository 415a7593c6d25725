#include "batchoptions.h"

#include "eeprom.h"
#include "hexfile.h"
#include "i18n.h"
#include "jobsetup.h"
#include "norvexclienti2c.h"
#include "velcmdline.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>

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

// The number at the start of the text as the command line's reader takes it (leading blanks, a
// sign, digits; it stops at the first other character), when it lies beyond [low, high]: then
// value is the nearest end and true. False for a text that starts with no number, and for one
// within the range (the reader took that as it is).
bool BeyondRange(const std::string& text, long long low, long long high, long long& value)
{
    const char* start = text.c_str();
    char* end = nullptr;
    // A number beyond long long's range comes back as its nearest end, beyond any 16-bit range.
    const long long number = std::strtoll(start, &end, 10);
    if (end == start || (number >= low && number <= high))
        return false;
    value = number < low ? low : high;
    return true;
}

// The whole text is one decimal number of any length (an optional sign, digits, nothing else).
bool IsWholeNumber(const std::string& text)
{
    const size_t digits = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    return digits < text.size() && text.find_first_not_of("0123456789", digits) == std::string::npos;
}

// Bounds of text options that go into the settings store: an address cannot be longer than a
// host name, and no stored text comes near the store's line length (about 2,000 characters,
// beyond which the toolkit no longer reads a line back whole).
constexpr size_t kMaxHostNameLength = 253;
constexpr size_t kMaxStoredTextLength = 1024;

std::string TooLongText(const char* option, size_t maxLength)
{
    char text[512];
    std::snprintf(text, sizeof text, _("The value of the option -%s is longer than %d characters."), option,
                  static_cast<int>(maxLength));
    return text;
}

const BatchOptionRow* RowOf(const std::string& name)
{
    for (const BatchOptionRow& row : BatchOptionTable())
    {
        if (name == row.pszName)
            return &row;
    }
    return nullptr;
}

bool NeedsValue(const BatchOptionRow& row, const BatchOptionValues& values)
{
    if (row.eRule == BatchValueRule::kRequiredText)
        return true;
    return row.eRule == BatchValueRule::kJobFile && values.Command() != MODE_CLEAR;
}

long long ValueOf(const BatchOptionRow& row, const BatchOptionValues& values)
{
    if (const auto* member = std::get_if<int32_t BatchOptionValues::*>(&row.target))
        return values.**member;
    if (const auto* member = std::get_if<int16_t BatchOptionValues::*>(&row.target))
        return values.**member;
    return 0;
}

} // namespace

BatchOptionValues::BatchOptionValues()
    : nPort(CNorvexClientI2C::DEFAULT_PORT), nBaudrate(CNorvexClientI2C::DEFAULT_BAUD_RATE),
      nClearValue(EEPROM_ERASED_VALUE), nFileType(HEXFORMAT_INTEL)
{
}

ProgrammerMode BatchOptionValues::Command() const
{
    if (strCommand == "read")
        return MODE_READ;
    if (strCommand == "clear")
        return MODE_CLEAR;
    return MODE_WRITE;
}

const std::vector<BatchOptionRow>& BatchOptionTable()
{
    using V = BatchOptionValues;
    static const std::vector<BatchOptionRow> table = {
        {"ipaddress", &V::strIPAddress, BatchValueRule::kRequiredText, nullptr, kMaxHostNameLength},
        // A port outside TCP's range would be cut to 16 bits and reach another port.
        {"port", &V::nPort, BatchValueRule::kNumber,
         [](const V& v, const CEEPromType*) -> long long { return CJobSetup::PortOfJob(v.nPort); }},
        {"eeprom", &V::strEEPromType, BatchValueRule::kRequiredText, nullptr, kMaxStoredTextLength},
        {"file", &V::strFileName, BatchValueRule::kJobFile, nullptr},
        {"baudrate", &V::nBaudrate, BatchValueRule::kNumber,
         [](const V& v, const CEEPromType*) -> long long
         { return CJobSetup::BaudrateOfJob(static_cast<uint32_t>(v.nBaudrate)); }},
        // Beyond the highest address the type offers, however far: the highest (not 0, another
        // chip).
        {"chipaddress", &V::nChipAddress, BatchValueRule::kNumber,
         [](const V& v, const CEEPromType* type) -> long long
         { return CJobSetup::ChipAddressOfJob(v.nChipAddress, type); },
         0, true},
        {"clearvalue", &V::nClearValue, BatchValueRule::kNumber,
         [](const V& v, const CEEPromType*) -> long long
         { return CJobSetup::ClearValueOfJob(v.nClearValue); }},
        // Any number but a format's names no format, however large: a write loads no data, a read
        // saves binary. Told apart from a file that cannot be read: the job would only say it
        // "could not be opened".
        {"filetype", &V::nFileType, BatchValueRule::kNumber, nullptr, 0, true,
         [](long long value, const std::string& shown) -> std::string
         {
             if (value >= HEXFORMAT_AUTO && value <= HEXFORMAT_BINARY)
                 return std::string();
             return Format(_("The file type %s names no file format (1 Intel HEX, 2 Motorola S-record, 3 "
                             "binary)."),
                           shown);
         }},
        {"nowindow", &V::bNoWindow, BatchValueRule::kFlag, nullptr},
        // Accepted for the sake of existing scripts; they change nothing.
        {"nocrcerror", std::monostate(), BatchValueRule::kFlag, nullptr},
        {"?", std::monostate(), BatchValueRule::kFlag, nullptr},
    };
    return table;
}

void ExchangeBatchOptions(CVelCmdLineExchange& context, BatchOptionValues& values)
{
    ExchangeCmdLineOption(context, values.strProgram, "Chipwright");
    ExchangeCmdLineOption(context, values.strCommand, "write");
    for (const BatchOptionRow& row : BatchOptionTable())
    {
        const size_t textsBefore = context.GetValueTexts().size();
        // An absent option keeps what the values hold: the defaults, or the stored settings.
        std::visit(
            [&](auto member)
            {
                if constexpr (std::is_same_v<decltype(member), std::monostate>)
                {
                    bool given = false;
                    ExchangeCmdLineOption(context, row.pszName, false, given, false);
                }
                else
                {
                    auto& value = values.*member;
                    const auto absent = value;
                    ExchangeCmdLineOption(context, row.pszName, row.eRule != BatchValueRule::kFlag, value,
                                          absent);
                }
            },
            row.target);
        const auto* member = std::get_if<int16_t BatchOptionValues::*>(&row.target);
        if (!row.bBeyondRangeToEnd || member == nullptr || context.GetValueTexts().size() == textsBefore)
            continue;
        long long end = 0;
        if (BeyondRange(context.GetValueTexts().back().oText, std::numeric_limits<int16_t>::min(),
                        std::numeric_limits<int16_t>::max(), end))
            values.** member = static_cast<int16_t>(end);
    }
}

std::string BatchOptionRefusal(const CVelCmdLineExchange& context, const BatchOptionValues& values)
{
    for (const CmdLineValueText& value : context.GetValueTexts())
    {
        const BatchOptionRow* row = RowOf(value.oName);
        if (row == nullptr || !NeedsValue(*row, values))
            continue;
        if (value.bMissing)
            return Format(_("The option -%s has no value; the job needs one."), value.oName);
        if (value.oText.empty())
            return Format(_("The value of the option -%s is empty; the job needs one."), value.oName);
    }
    for (const BatchOptionRow& row : BatchOptionTable())
    {
        const auto* member = std::get_if<std::string BatchOptionValues::*>(&row.target);
        if (member != nullptr && row.nMaxLength != 0 && (values.**member).size() > row.nMaxLength)
            return TooLongText(row.pszName, row.nMaxLength);
    }
    return std::string();
}

std::vector<std::string> BatchOptionNotes(const CVelCmdLineExchange& context, const BatchOptionValues& values,
                                          const CEEPromType* type)
{
    std::vector<std::string> notes = UnreadArgumentTexts(context);
    for (const CmdLineValueText& value : context.GetValueTexts())
    {
        const BatchOptionRow* row = RowOf(value.oName);
        if (row == nullptr || row->eRule == BatchValueRule::kFlag)
            continue;
        if (row->eRule != BatchValueRule::kNumber)
        {
            // A text the job needs refuses it (BatchOptionRefusal); one it does not need is named.
            const auto member = std::get<std::string BatchOptionValues::*>(row->target);
            if (NeedsValue(*row, values) || !(value.bMissing || value.oText.empty()))
                continue;
            notes.push_back(value.bMissing ? Format(_("The option -%s has no value; %s is used."),
                                                    value.oName, Shown(values.*member))
                                           : Format(_("The value \"%s\" of the option -%s cannot be used as "
                                                      "given; %s is used."),
                                                    "", value.oName, Shown(values.*member)));
            continue;
        }
        const long long used = row->pfnUsed != nullptr ? row->pfnUsed(values, type) : ValueOf(*row, values);
        if (value.bMissing)
        {
            notes.push_back(
                Format(_("The option -%s has no value; %s is used."), value.oName, std::to_string(used)));
            continue;
        }
        // A whole number beyond the value's range is named as given: it is what names nothing.
        long long end = 0;
        const bool wholeBeyond = row->bBeyondRangeToEnd && IsWholeNumber(value.oText) &&
                                 BeyondRange(value.oText, std::numeric_limits<int16_t>::min(),
                                             std::numeric_limits<int16_t>::max(), end);
        const long long read = ValueOf(*row, values);
        const std::string namesNothing =
            row->pfnNamesNothing != nullptr
                ? row->pfnNamesNothing(read, wholeBeyond ? Shown(value.oText) : std::to_string(read))
                : std::string();
        const std::string note = wholeBeyond && !namesNothing.empty()
                                     ? std::string()
                                     : NumberValueText(value.oName, value.oText, used);
        if (!note.empty())
            notes.push_back(note);
        if (!namesNothing.empty())
            notes.push_back(namesNothing);
    }
    return notes;
}

bool IsBatchJobWord(const std::string& word)
{
    std::string lower = word;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "read" || lower == "write" || lower == "clear";
}

std::string UnknownJobWordText(const std::string& word)
{
    return Format(_("The first argument \"%s\" names no job; the job is read, write or clear."), Shown(word));
}

std::vector<std::string> UnreadArgumentTexts(const CVelCmdLineExchange& context)
{
    std::vector<std::string> texts;
    const std::vector<std::string>& left = context.GetWorkingArguments();
    for (size_t i = 0; i < left.size(); ++i)
    {
        const std::string& argument = left[i];
        bool takesValue = false;
        if (context.IsRegisteredOption(argument, &takesValue))
        {
            if (!takesValue)
                continue; // a flag stays for every read of it
            texts.push_back(
                Format(_("The option %s is given more than once; only its first value is used."), argument));
            if (context.HasValueAfter(i))
                ++i;
            continue;
        }
        if (IsOption(argument))
        {
            std::string shown = Shown(argument);
            // Presumed to take the next argument as its value, as a value option of the program
            // would: anything but one of the program's options.
            if (i + 1 < left.size() && !context.IsRegisteredOption(left[i + 1]))
            {
                const std::string& presumed = left[++i];
                shown += " " + (presumed.empty() ? std::string("\"\"") : Shown(presumed));
            }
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
