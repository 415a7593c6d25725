#include "batchoptions.h"

#include "eeprom.h"
#include "hexfile.h"
#include "i18n.h"
#include "jobsetup.h"
#include "norvexclienti2c.h"
#include "velcmdline.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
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

// A word that begins with "-" (or "--") and a letter: an option of its own, never the presumed
// value of an unknown option before it.
bool IsOptionWord(const std::string& argument)
{
    const size_t letter = argument.rfind("--", 0) == 0 ? 2 : 1;
    return IsOption(argument) && argument.size() > letter &&
           std::isalpha(static_cast<unsigned char>(argument[letter])) != 0;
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

using V = BatchOptionValues;

// The makers of the table's rows, one for each kind of option.

// A text every job needs (left out or empty, the job is refused), at most maxLength characters.
BatchOptionRow TextOption(const char* name, std::string V::*target, size_t maxLength)
{
    BatchOptionRow row{name, target, BatchValueRule::kRequiredText};
    row.nMaxLength = maxLength;
    return row;
}

// The job's file: needed by read and write jobs.
BatchOptionRow JobFileOption(const char* name, std::string V::*target)
{
    return BatchOptionRow{name, target, BatchValueRule::kJobFile};
}

// A number, with the value the job uses of it (null: the value as read).
template <class T>
BatchOptionRow NumberOption(const char* name, T V::*target, BatchOptionRow::UsedFunction used = nullptr)
{
    BatchOptionRow row{name, target, BatchValueRule::kNumber};
    row.pfnUsed = used;
    return row;
}

BatchOptionRow FlagOption(const char* name, bool V::*target)
{
    return BatchOptionRow{name, target, BatchValueRule::kFlag};
}

// A flag that is accepted and changes nothing.
BatchOptionRow AcceptedFlag(const char* name)
{
    return BatchOptionRow{name, std::monostate(), BatchValueRule::kFlag};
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
    static const std::vector<BatchOptionRow> table = {
        TextOption("ipaddress", &V::strIPAddress, kMaxHostNameLength),
        // A port outside TCP's range would be cut to 16 bits and reach another port. 0 is the
        // adapter client's default port: the job connects there, and stores it.
        NumberOption("port", &V::nPort,
                     [](const V& v, const CEEPromType*) -> long long
                     { return CJobSetup::PortOfJob(v.nPort); })
            .ZeroIsDefault(),
        TextOption("eeprom", &V::strEEPromType, kMaxStoredTextLength),
        JobFileOption("file", &V::strFileName),
        NumberOption("baudrate", &V::nBaudrate,
                     [](const V& v, const CEEPromType*) -> long long
                     { return CJobSetup::BaudrateOfJob(static_cast<uint32_t>(v.nBaudrate)); }),
        // Beyond the highest address the type offers, however far: the highest (not 0, another
        // chip).
        NumberOption("chipaddress", &V::nChipAddress,
                     [](const V& v, const CEEPromType* type) -> long long
                     { return CJobSetup::ChipAddressOfJob(v.nChipAddress, type); })
            .BeyondRangeToEnd(),
        NumberOption("clearvalue", &V::nClearValue,
                     [](const V& v, const CEEPromType*) -> long long
                     { return CJobSetup::ClearValueOfJob(v.nClearValue); }),
        // Any number but a format's names no format, however large: a write loads no data, a read
        // saves binary. Told apart from a file that cannot be read: the job would only say it
        // "could not be opened".
        NumberOption("filetype", &V::nFileType)
            .BeyondRangeToEnd()
            .NamesNothing(
                [](long long value, const std::string& shown) -> std::string
                {
                    if (value >= HEXFORMAT_AUTO && value <= HEXFORMAT_BINARY)
                        return std::string();
                    return Format(
                        _("The file type %s names no file format (1 Intel HEX, 2 Motorola S-record, "
                          "3 binary)."),
                        shown);
                }),
        FlagOption("nowindow", &V::bNoWindow),
        // Accepted for the sake of existing scripts; they change nothing.
        AcceptedFlag("nocrcerror"),
        AcceptedFlag("?"),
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
                using Member = decltype(member);
                if constexpr (std::is_same_v<Member, std::monostate>)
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
                    if constexpr (std::is_same_v<Member, int32_t V::*> ||
                                  std::is_same_v<Member, int16_t V::*>)
                    {
                        if (context.GetValueTexts().size() == textsBefore)
                            return;
                        // The number as the reader found it: beyond its range it gave the default.
                        const CmdLineNumber& number = context.GetValueTexts().back().oNumber;
                        if (row.bBeyondRangeToEnd && number.bBeyondRange)
                            value = static_cast<decltype(absent)>(number.nValue);
                        else if (row.bZeroIsDefault && value == 0)
                            value = absent;
                    }
                }
            },
            row.target);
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
        const bool wholeBeyond = row->bBeyondRangeToEnd && value.oNumber.eRead == CmdLineNumberRead::kWhole &&
                                 value.oNumber.bBeyondRange;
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
            // Presumed to take the next argument as its value: a word, a number (-5 too), but not
            // another option.
            if (i + 1 < left.size() && !left[i + 1].empty() && !context.IsRegisteredOption(left[i + 1]) &&
                !IsOptionWord(left[i + 1]))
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
    const CmdLineNumber read = ReadCmdLineNumber<long long>(given);
    if (read.eRead == CmdLineNumberRead::kWhole && !read.bBeyondRange && read.nValue == used)
        return std::string();
    return Format(_("The value \"%s\" of the option -%s cannot be used as given; %s is used."), Shown(given),
                  option, std::to_string(used));
}
