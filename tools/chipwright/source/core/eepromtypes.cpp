#include "eepromtypes.h"

#include "eeprom.h"

#include <iterator>

// clang-format off
const BuiltInEEPromType g_aBuiltInEEPromTypes[] = {
    // name         size     page  bits  usage        polling  time-out
    {"24xx1025",    131072,  128,  16,   CE_A0_E1_E0, false,   0},
    {"ST24C02",     256,     8,    8,    CE_E2_E1_E0, false,   0},
    {"ST24C04",     512,     16,   8,    CE_E2_E1_A0, false,   0},
    {"ST24C08",     1024,    16,   8,    CE_E2_A1_A0, false,   0},
    {"ST24C1024",   131072,  256,  16,   CE_E2_E1_A0, false,   0},
    {"ST24C128",    16384,   64,   14,   CE_E2_E1_E0, false,   0},
    {"ST24C16",     2048,    16,   8,    CE_A2_A1_A0, false,   0},
    {"ST24C256",    32768,   64,   15,   CE_E2_E1_E0, false,   0},
    {"ST24C512",    65536,   128,  16,   CE_E2_E1_E0, false,   0},
    {"ST24C64",     8192,    32,   13,   CE_E2_E1_E0, false,   0},
};
// clang-format on

const size_t g_nBuiltInEEPromTypes = std::size(g_aBuiltInEEPromTypes);

bool InsertBuiltInEEPromTypes(CEEPromTypeList& list)
{
    if (!list.IsEmpty())
        return false;
    for (const BuiltInEEPromType& t : g_aBuiltInEEPromTypes)
        list.Add(
            CEEPromType(t.name, t.size, t.pageSize, t.addressBits, t.usage, t.ackPolling, t.ackTimeoutMs));
    return true;
}
