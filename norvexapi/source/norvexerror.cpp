/*
 * Turns result codes into texts by searching a fixed table in order. A code with bits 8-15 set
 * that has no row of its own is looked up again with those bits cleared. Device types get display
 * names the same way. A lazily filled map caches the names of types 1 to 11 for lookups in both
 * directions.
 */
#include "norvexerror.h"

#include "velstring.h"

#include <libintl.h>

namespace
{

struct ErrorRow
{
    int32_t iCode;
    const char* pszText;
};

// Searched in order; the texts are what users and scripts see, misspellings included.
const ErrorRow g_aErrorTexts[] = {
    {0x0, "no error"},
    {0x20000, "TCP/IP socket error"},
    {0x30000, "Not connected to TCP/IP partner"},
    {0x40000, "TCP/IP timeout occured"},
    {0x50000, "TCP/IP request not allowed now, stack is intializing"},
    {0x60000, "TCP/IP stack is not initialized"},
    {0xA0000, "Norvex TCP/IP telegram has invalid CRC"},
    {0xB0000, "Norvex TCP/IP telegram is not confirmed by partner"},
    {0xC0000, "Norvex TCP/IP telegram confirmation is invalid"},
    {0x900000, "Device handle is invalid"},
    {0x910000,
     "Device type invalid (handle is connected device type, which does not support called function"},
    {0x920000, "Invalid function parameter"},
    {0x1, "Open failed, maximum number of connections reached"},
    {0x2, "Read/write request to internal eeprom failed"},
    {0xFF, "Norvex command failed"},
    {0x120, "I2C NACK (No Acknowledge)"},
    {0x121, "I2C timeout occured (no response)"},
    {0x125, "I2C Acknowledge Polling timeout occured"},
};

struct TypeRow
{
    int iType;
    const char* pszName;
};

const TypeRow g_aDeviceTypeNames[] = {
    {DEVICE_TYPE_I2C, "Norvex I2C"},
    {DEVICE_TYPE_AD, "Norvex AD"},
};

} // namespace

std::string NorvexErrorText(int iCode)
{
    for (const ErrorRow& oRow : g_aErrorTexts)
    {
        if (oRow.iCode == iCode)
        {
            return oRow.pszText;
        }
    }
    if (NorvexHasDeviceType(iCode))
    {
        // The cleared code has no device type bits, so the recursion stops here. For example,
        // 0x1FF has no row and becomes 0xFF, "Norvex command failed".
        return NorvexErrorText(NorvexWithoutDeviceType(iCode));
    }
    // A code with no row, such as 0x30, gives "Unknown error code: 48".
    return "Unknown error code: " + ToString(iCode);
}

std::string NorvexDeviceTypeName(int iType)
{
    for (const TypeRow& oRow : g_aDeviceTypeNames)
    {
        if (oRow.iType == iType)
        {
            return oRow.pszName;
        }
    }
    return "Norvex ???";
}

std::map<int, std::string> g_oDeviceTypeNames;

void FillDeviceTypeNames()
{
    // The map is filled once; a non-empty map is taken as complete.
    if (!g_oDeviceTypeNames.empty())
    {
        return;
    }
    for (int iType = 1; iType <= 11; ++iType)
    {
        g_oDeviceTypeNames[iType] = NorvexDeviceTypeName(iType);
    }
}

std::string DeviceTypeToName(int iType)
{
    FillDeviceTypeNames();
    const auto oFound = g_oDeviceTypeNames.find(iType);
    if (oFound != g_oDeviceTypeNames.end())
    {
        return oFound->second;
    }
    return gettext("unknown device");
}

int DeviceTypeFromName(const std::string& oName)
{
    FillDeviceTypeNames();
    for (const auto& oEntry : g_oDeviceTypeNames)
    {
        if (oEntry.second == oName)
        {
            return oEntry.first;
        }
    }
    return 0;
}
