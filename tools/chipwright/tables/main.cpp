// chipwright-tables: prints the tables the program holds that scripts need to know, one row a
// line, so that no script reads them from the sources (scripts/differential_jobs.py generates its
// jobs from them). Not for users: it is built beside the program and never installed.
//
//   option NAME value|flag
//   type NAME SIZE PAGE ADDRESS-BITS USAGE-CODE CHIP-ADDRESSES
#include "batchoptions.h"
#include "eeprom.h"
#include "eepromtypes.h"
#include "jobsetup.h"

#include <cstdio>

int main()
{
    for (const BatchOptionRow& row : BatchOptionTable())
        std::printf("option %s %s\n", row.pszName, row.eRule == BatchValueRule::kFlag ? "flag" : "value");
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
