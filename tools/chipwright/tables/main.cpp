// chipwright-tables: prints the tables the program holds that scripts need to know, one row a
// line, so that no script reads them from the sources (scripts/differential_jobs.py generates its
// jobs from them). Not for users: it is built beside the program and never installed.
//
//   option NAME flag
//   option NAME value text MAX-LENGTH          (0: no bound; left out or empty refuses the job)
//   option NAME value file                     (the job's file, needed by read and write)
//   option NAME value number MIN MAX [RULE]... (the range of the value as read; RULE:
//                                               beyond-range-to-end, zero-is-default, names-nothing)
//   type NAME SIZE PAGE ADDRESS-BITS USAGE-CODE CHIP-ADDRESSES
#include "batchoptions.h"
#include "eeprom.h"
#include "eepromtypes.h"
#include "jobsetup.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <variant>

namespace
{

// "flag", or "value" with the row's rule and what it bounds.
std::string OptionRow(const BatchOptionRow& row)
{
    switch (row.eRule)
    {
    case BatchValueRule::kFlag:
        return "flag";
    case BatchValueRule::kRequiredText:
        return "value text " + std::to_string(row.nMaxLength);
    case BatchValueRule::kJobFile:
        return "value file";
    case BatchValueRule::kNumber:
        break;
    }
    std::string text = "value number ";
    if (std::holds_alternative<int16_t BatchOptionValues::*>(row.target))
        text += std::to_string(std::numeric_limits<int16_t>::min()) + " " +
                std::to_string(std::numeric_limits<int16_t>::max());
    else
        text += std::to_string(std::numeric_limits<int32_t>::min()) + " " +
                std::to_string(std::numeric_limits<int32_t>::max());
    if (row.bBeyondRangeToEnd)
        text += " beyond-range-to-end";
    if (row.bZeroIsDefault)
        text += " zero-is-default";
    if (row.pfnNamesNothing != nullptr)
        text += " names-nothing";
    return text;
}

} // namespace

int main()
{
    for (const BatchOptionRow& row : BatchOptionTable())
        std::printf("option %s %s\n", row.pszName, OptionRow(row).c_str());
    for (size_t i = 0; i < g_nBuiltInEEPromTypes; ++i)
    {
        const BuiltInEEPromType& t = g_aBuiltInEEPromTypes[i];
        const CEEPromType type(t.name, t.size, t.pageSize, t.addressBits, t.usage, t.ackPolling,
                               t.ackTimeoutMs);
        std::printf("type %s %d %u %u %u %d\n", type.GetName().c_str(), type.GetSize(), type.GetPageSize(),
                    type.GetAddressBits(), type.GetChipEnableUsage(), CJobSetup::ChipAddressCount(&type));
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
