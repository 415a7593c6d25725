/*
 * Holds the EEPROM types built into the program as a constant table and copies them into a type
 * list. Each row starts from BuiltIn and chains the constexpr setters, so a row names every value
 * it gives. InsertBuiltInEEPromTypes acts only on an empty list, so the table never mixes with
 * entries already present.
 */
#include "eepromtypes.h"

#include "eeprom.h"

#include <iterator>

// clang-format off
const BuiltInEEPromType g_aBuiltInEEPromTypes[] = {
    BuiltIn("24xx1025") .Bytes(131072).Page(128).AddressBits(16).Usage(CE_A0_E1_E0),
    BuiltIn("ST24C02")  .Bytes(256)   .Page(8)  .AddressBits(8) .Usage(CE_E2_E1_E0),
    BuiltIn("ST24C04")  .Bytes(512)   .Page(16) .AddressBits(8) .Usage(CE_E2_E1_A0),
    BuiltIn("ST24C08")  .Bytes(1024)  .Page(16) .AddressBits(8) .Usage(CE_E2_A1_A0),
    BuiltIn("ST24C1024").Bytes(131072).Page(256).AddressBits(16).Usage(CE_E2_E1_A0),
    BuiltIn("ST24C128") .Bytes(16384) .Page(64) .AddressBits(14).Usage(CE_E2_E1_E0),
    BuiltIn("ST24C16")  .Bytes(2048)  .Page(16) .AddressBits(8) .Usage(CE_A2_A1_A0),
    BuiltIn("ST24C256") .Bytes(32768) .Page(64) .AddressBits(15).Usage(CE_E2_E1_E0),
    BuiltIn("ST24C512") .Bytes(65536) .Page(128).AddressBits(16).Usage(CE_E2_E1_E0),
    BuiltIn("ST24C64")  .Bytes(8192)  .Page(32) .AddressBits(13).Usage(CE_E2_E1_E0),
};
// clang-format on

const size_t g_nBuiltInEEPromTypes = std::size(g_aBuiltInEEPromTypes);

bool InsertBuiltInEEPromTypes(CEEPromTypeList& list)
{
    if (!list.IsEmpty())
        return false;
    // Each row's ackPolling and ackTimeoutMs are passed on as the table sets them: false and 0 for
    // every row here, since no row calls AckPolling.
    for (const BuiltInEEPromType& t : g_aBuiltInEEPromTypes)
        list.Add(
            CEEPromType(t.name, t.size, t.pageSize, t.addressBits, t.usage, t.ackPolling, t.ackTimeoutMs));
    return true;
}
