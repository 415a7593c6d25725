// The batch command line: one table of the options (name, where the value goes, how the value
// the job uses is told back), from which the option exchange registers and reads them, the run
// decides whether it needs a display, and the notes on what the command line holds that the job
// does not use as given are worded. Adding an option is one row of the table.
#pragma once

#include "programmermode.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

class CEEPromType;
class CVelCmdLineExchange;

// The values of a batch command line. Built with what an absent option gives; the stored
// adapter address and type name are put in before the read (an absent option keeps them).
struct BatchOptionValues
{
    std::string strProgram;
    std::string strCommand = "write";
    std::string strIPAddress;
    int32_t nPort;
    std::string strEEPromType;
    std::string strFileName = "missing";
    int32_t nBaudrate;
    int16_t nChipAddress = 0;
    int16_t nClearValue;
    int16_t nFileType;
    bool bNoWindow = false;

    BatchOptionValues();
    ProgrammerMode Command() const;
};

// How a row's value is checked after the read.
enum class BatchValueRule
{
    kFlag,
    // A text that every job needs: left out or empty, the job is refused.
    kRequiredText,
    // The job's file: needed by read and write jobs as kRequiredText is.
    kJobFile,
    // A number: left out, unreadable or changed to one the job can use, it is named with the
    // value used.
    kNumber,
};

// Everything the program knows of one option. The table makes each row with the maker of its kind
// (TextOption, JobFileOption, NumberOption, FlagOption, AcceptedFlag in batchoptions.cpp) and adds
// a number's own rules by name: NumberOption("filetype", ...).BeyondRangeToEnd().NamesNothing(...).
struct BatchOptionRow
{
    // The value the job uses of a number, for its note; the type is the one the command line
    // names (null when the list does not hold it).
    using UsedFunction = long long (*)(const BatchOptionValues& values, const CEEPromType* type);
    // The note on a number that names nothing the job can use (empty when it names something),
    // worded with the number as shown.
    using NamesNothingFunction = std::string (*)(long long value, const std::string& shown);

    const char* pszName;
    // Where the value goes; none for an option that is accepted and changes nothing.
    std::variant<std::monostate, std::string BatchOptionValues::*, int32_t BatchOptionValues::*,
                 int16_t BatchOptionValues::*, bool BatchOptionValues::*>
        target;
    BatchValueRule eRule;
    // Null: the job uses the value as read.
    UsedFunction pfnUsed = nullptr;
    // The longest text the job takes (0: no bound); a longer one refuses the job.
    size_t nMaxLength = 0;
    // A whole number beyond the value's range is taken as the nearest end of it, where the row's
    // own rule for a value the job cannot use as given applies, instead of as unreadable.
    bool bBeyondRangeToEnd = false;
    // 0 stands for the option's default: the value becomes the default, which the note names.
    bool bZeroIsDefault = false;
    // Null: every number names something.
    NamesNothingFunction pfnNamesNothing = nullptr;

    BatchOptionRow BeyondRangeToEnd() const { return With(&BatchOptionRow::bBeyondRangeToEnd, true); }
    BatchOptionRow ZeroIsDefault() const { return With(&BatchOptionRow::bZeroIsDefault, true); }
    BatchOptionRow NamesNothing(NamesNothingFunction namesNothing) const
    {
        return With(&BatchOptionRow::pfnNamesNothing, namesNothing);
    }

    // A copy with one field set.
    template <class T>
    BatchOptionRow With(T BatchOptionRow::*field, T value) const
    {
        BatchOptionRow row = *this;
        row.*field = value;
        return row;
    }
};

// Every option of a batch command line.
const std::vector<BatchOptionRow>& BatchOptionTable();

// Both passes of the exchange over the table: registers every option, or reads the program
// name, the command and every option into the values.
void ExchangeBatchOptions(CVelCmdLineExchange& context, BatchOptionValues& values);

// After the reading pass: what refuses the job before anything is sent (an option of the job
// left without its value, an empty file, type or address, an over-long address or type name),
// as one text; empty when the job may run.
std::string BatchOptionRefusal(const CVelCmdLineExchange& context, const BatchOptionValues& values);

// After the reading pass: one text for each argument no read took and each value the job uses
// otherwise than given (a number left without its value, unreadable, clamped or cut, or one that
// names nothing, such as a file type that names no format).
std::vector<std::string> BatchOptionNotes(const CVelCmdLineExchange& context, const BatchOptionValues& values,
                                          const CEEPromType* type);

// Whether the first argument is a job word: read, write or clear, in any case.
bool IsBatchJobWord(const std::string& word);
// The refusal of a run whose first argument is no job word although -nowindow asks for a job.
std::string UnknownJobWordText(const std::string& word);

// One text for each argument that the reading pass left unread: an option no read knows (with
// the argument after it as its presumed value, unless that is empty, an option of the program or
// a word that begins with "-" and a letter, an option of its own), a value option given once
// more, an argument that is no option. Flags that were read are not named.
std::vector<std::string> UnreadArgumentTexts(const CVelCmdLineExchange& context);

// The text for a number option whose given text is not exactly the decimal number used (or
// empty when it is, as the command line's reader reads it): unreadable, partly read, out of
// range and given the default, or clamped.
std::string NumberValueText(const std::string& option, const std::string& given, long long used);
