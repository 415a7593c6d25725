/*
 * Checks the error-text lookup, the helpers that put a device type into bits 8-15 of a code, and
 * the two device-type name lookups against fixed case tables. Each test walks its table and makes
 * one call per row, so a new code or name needs only a new row. The text lookup tries the exact
 * code first, then the code with bits 8-15 cleared, and otherwise reports that reduced code as a
 * signed decimal.
 */
#include "norvexerror.h"

#include <gtest/gtest.h>

TEST(NorvexErrorText, TextsByExactCodeThenWithoutTheDeviceType)
{
    // One row holds the code passed in and the text expected back, exact to the character. The
    // reduced-code rule shows in the rows: 0x101 finds the row for 0x1 and 0xC0700 the row for
    // 0xC0000. 0x720 falls to 0x20, which has no row, and so reads 32. -1 (0xFFFFFFFF) loses bits
    // 8-15 to become 0xFFFF00FF, printed as -65281.
    struct Case
    {
        int iCode;
        const char* pszText;
    } aCases[] = {
        {0x0, "no error"},
        {0x20000, "TCP/IP socket error"},
        {0x30000, "Not connected to TCP/IP partner"},
        {0x40000, "TCP/IP timeout occured"},
        {0x50000, "TCP/IP request not allowed now, stack is intializing"},
        {0x60000, "TCP/IP stack is not initialized"},
        {0xA0000, "Norvex TCP/IP telegram has invalid CRC"},
        {0xB0000, "Norvex TCP/IP telegram is not confirmed by partner"},
        {0xC0000, "Norvex TCP/IP telegram confirmation is invalid"},
        {0xC0100, "Norvex TCP/IP telegram confirmation is invalid"},
        {0xC0700, "Norvex TCP/IP telegram confirmation is invalid"},
        {0x900000, "Device handle is invalid"},
        {0x910000,
         "Device type invalid (handle is connected device type, which does not support called function"},
        {0x920000, "Invalid function parameter"},
        {0x1, "Open failed, maximum number of connections reached"},
        {0x101, "Open failed, maximum number of connections reached"},
        {0x2, "Read/write request to internal eeprom failed"},
        {0xFF, "Norvex command failed"},
        {0x1FF, "Norvex command failed"},
        {0x7FF, "Norvex command failed"},
        {0x120, "I2C NACK (No Acknowledge)"},
        {0x121, "I2C timeout occured (no response)"},
        {0x125, "I2C Acknowledge Polling timeout occured"},
        // No row, also not without bits 8-15: the fallback carries the reduced code, signed.
        {7, "Unknown error code: 7"},
        {0x1AB, "Unknown error code: 171"},
        {0x720, "Unknown error code: 32"},
        {0x1000000, "Unknown error code: 16777216"},
        {-1, "Unknown error code: -65281"},
        {INT32_MIN, "Unknown error code: -2147483648"},
    };
    for (const Case& oCase : aCases)
    {
        // The code streamed in hex after the check names the failing row in the message.
        EXPECT_EQ(NorvexErrorText(oCase.iCode), oCase.pszText) << std::hex << oCase.iCode;
    }
}

// The one rule for codes that a confirmation decides: device type in bits 8-15, result byte below.
TEST(NorvexDeviceResult, ComposedTestedAndSplit)
{
    // Each row gives a code, whether bits 8-15 are set, whether it counts as a device result, and
    // the code with bits 8-15 cleared. 0x100 has the type bits yet is not a device result, and
    // neither is ERR_CONFIRMATION_INVALID with type bits, so a type byte alone does not make a
    // device result.
    struct Case
    {
        int32_t iCode;
        bool bHasType;
        bool bDeviceResult;
        int32_t iPlain;
    } aCases[] = {
        {NorvexDeviceResult(DEVICE_TYPE_I2C, I2C_RESULT_NACK), true, true, 0x20},
        {NorvexDeviceResult(DEVICE_TYPE_AD, 0xFF), true, true, 0xFF},
        {ERR_CONFIRMATION_INVALID | NorvexDeviceTypeBits(DEVICE_TYPE_I2C), true, false,
         ERR_CONFIRMATION_INVALID},
        {0x20, false, false, 0x20},
        {0x100, true, false, 0},
        {ERR_TCPIP_TIMEOUT, false, false, ERR_TCPIP_TIMEOUT},
        {0x1000000, false, false, 0x1000000},
    };
    for (const Case& c : aCases)
    {
        // Labels every failure inside this iteration with the code under test.
        SCOPED_TRACE(c.iCode);
        EXPECT_EQ(NorvexHasDeviceType(c.iCode), c.bHasType);
        EXPECT_EQ(IsNorvexDeviceResult(c.iCode), c.bDeviceResult);
        EXPECT_EQ(NorvexWithoutDeviceType(c.iCode), c.iPlain);
    }
    // The I2C type sits in bits 8-15 above the NACK byte 0x20, giving 0x120.
    EXPECT_EQ(NorvexDeviceResult(DEVICE_TYPE_I2C, I2C_RESULT_NACK), 0x120);
    // Only the low byte of the type and of the result take part.
    EXPECT_EQ(NorvexDeviceResult(0x101, 0x125), 0x125);
    // A composed code has its own text row, which the exact lookup finds before any reduction.
    EXPECT_EQ(NorvexErrorText(NorvexDeviceResult(DEVICE_TYPE_I2C, I2C_RESULT_NACK)),
              "I2C NACK (No Acknowledge)");
}

// Only types 1 and 7 have their own names; every other value, zero and negative ones included,
// gets the same default.
TEST(NorvexDeviceTypeName, NamesAndDefault)
{
    struct Case
    {
        int iType;
        const char* pszName;
    } aCases[] = {{1, "Norvex I2C"},  {7, "Norvex AD"},   {0, "Norvex ???"},
                  {10, "Norvex ???"}, {-1, "Norvex ???"}, {2, "Norvex ???"}};
    for (const Case& oCase : aCases)
    {
        EXPECT_EQ(NorvexDeviceTypeName(oCase.iType), oCase.pszName) << oCase.iType;
    }
}

// DeviceTypeToName reads a map of types 1 to 11, so 10 and 11 give the default name, while 0 and
// 12, outside the map, give the untranslated fallback text.
TEST(DeviceTypeNameMap, FilledOnceForTypesOneToEleven)
{
    EXPECT_EQ(DeviceTypeToName(7), "Norvex AD");
    EXPECT_EQ(DeviceTypeToName(1), "Norvex I2C");
    EXPECT_EQ(DeviceTypeToName(10), "Norvex ???");
    EXPECT_EQ(DeviceTypeToName(11), "Norvex ???");
    // Without a catalogue the translation is the text itself.
    EXPECT_EQ(DeviceTypeToName(0), "unknown device");
    EXPECT_EQ(DeviceTypeToName(12), "unknown device");
    // After the lookups above, the map holds exactly 11 entries, one per type.
    EXPECT_EQ(g_oDeviceTypeNames.size(), 11u);
    EXPECT_EQ(DeviceTypeFromName("Norvex I2C"), 1);
    EXPECT_EQ(DeviceTypeFromName("Norvex AD"), 7);
    // Several types share the default name, and the reverse lookup is expected to give type 2 for
    // it.
    EXPECT_EQ(DeviceTypeFromName("Norvex ???"), 2);
    // Matching is case-sensitive, and no match or an empty name gives 0.
    EXPECT_EQ(DeviceTypeFromName("Norvex i2c"), 0);
    EXPECT_EQ(DeviceTypeFromName(""), 0);
}
