// Texts of the adapter library's error codes and display names of the adapter device types,
// for traces and message boxes. The texts are English and not translated here.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Result of every adapter request: 0, a transport result shifted into bits 16 and up, a
// telegram failure, or a device result byte with the device type in bits 8-15.
typedef int32_t NorvexErrorCode;

enum : int32_t
{
    ERR_NONE = 0,
    ERR_TCPIP_SOCKET = 0x20000,
    ERR_TCPIP_NOT_CONNECTED = 0x30000,
    ERR_TCPIP_TIMEOUT = 0x40000,
    ERR_TCPIP_NOT_ALLOWED = 0x50000,
    ERR_TCPIP_NOT_INITIALIZED = 0x60000,
    ERR_TELEGRAM_CRC = 0xA0000,
    ERR_TELEGRAM_NOT_CONFIRMED = 0xB0000,
    ERR_CONFIRMATION_INVALID = 0xC0000,
    ERR_DEVICE_HANDLE_INVALID = 0x900000,
    ERR_DEVICE_TYPE_INVALID = 0x910000,
    ERR_INVALID_PARAMETER = 0x920000
};

enum : int
{
    DEVICE_TYPE_I2C = 1,
    DEVICE_TYPE_AD = 7
};

// Result bytes of the I2C adapter that callers act on.
enum : int
{
    I2C_RESULT_NACK = 0x20
};

// A code that the adapter's confirmation decides carries the device type in bits 8-15: an empty
// confirmation (ERR_CONFIRMATION_INVALID) and a device result (its result byte below).
constexpr int32_t NorvexDeviceTypeBits(int iType)
{
    return (iType & 0xFF) << 8;
}
// The code of a confirmation of the type without the result it must carry.
constexpr int32_t NorvexInvalidConfirmation(int iType)
{
    return ERR_CONFIRMATION_INVALID | NorvexDeviceTypeBits(iType);
}
// The code of the result byte that a device of the type reported (0x20 of an I2C adapter: 0x120).
constexpr int32_t NorvexDeviceResult(int iType, int iResult)
{
    return NorvexDeviceTypeBits(iType) | (iResult & 0xFF);
}
// Whether the code carries a device type.
constexpr bool NorvexHasDeviceType(int32_t iCode)
{
    return (iCode & 0xFF00) != 0;
}
// The code without its device type: the plain result, as any device type reports it.
constexpr int32_t NorvexWithoutDeviceType(int32_t iCode)
{
    return iCode & ~0xFF00;
}
// Whether the code is a device result: a result byte other than 0 with a device type, nothing above.
constexpr bool IsNorvexDeviceResult(int32_t iCode)
{
    return iCode > 0xFF && iCode <= 0xFFFF && (iCode & 0xFF) != 0;
}

// The code's text; a device result without a row of its own falls back to the plain result
// (bits 8-15 cleared); an unknown code gives "Unknown error code: " and the code in decimal.
std::string NorvexErrorText(int iCode);

// The device type's display name, "Norvex ???" for a type without a name.
std::string NorvexDeviceTypeName(int iType);

// The program's device-type name map for types 1 to 11, filled on first use, used from the GUI
// thread only.
extern std::map<int, std::string> g_oDeviceTypeNames;
void FillDeviceTypeNames();
// The type's name, else the translation of "unknown device".
std::string DeviceTypeToName(int iType);
// The lowest type whose name is exactly the text, else 0.
int DeviceTypeFromName(const std::string& oName);
