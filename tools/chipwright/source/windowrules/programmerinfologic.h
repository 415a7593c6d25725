// The programmer settings panel's toolkit-free rules: clamping of the chip address and the port,
// the bit-rate list, and the texts of the fields that show an EEPROM type.
#pragma once

#include "norvexerror.h"

#include <cstdint>
#include <string>

class CEEPromType;

class CProgrammerInfoLogic
{
public:
    enum
    {
        DEFAULT_PORT = NorvexDefaultPort(DEVICE_TYPE_I2C),
        BAUDRATE_ITEMS = 4
    };

    // The bit-rate list's items (not translated) and the rates behind them.
    static const char* BaudrateItemText(int index);
    // 0 -> 50000, 1 -> 100000, 2 -> 200000, anything else -> 400000.
    static int BaudrateOfIndex(int index);
    // 50000 -> 0, 100000 -> 1, 200000 -> 2, anything else -> 3.
    static int IndexOfBaudrate(uint32_t rate);

    // A chip address within 0 .. count - 1, compared before it is narrowed (65543 must not turn
    // into 7); no addresses offered gives 0.
    static int16_t ClampChipAddress(int64_t value, int count);
    // The text of the chip-address box as a number: leading blanks and digits in decimal, a text
    // that is no number gives 0; saturated instead of wrapped.
    static int64_t ParseChipAddressText(const char* text);
    // A TCP port: 0..65535 as given, anything else gives the adapter's default port.
    static int ValidPort(int64_t port);

    // "0x" and at least two lower-case hex digits.
    static std::string SlaveAddressText(uint16_t slaveAddress);
    // Address bits + " bit" + the chip-enable pins used as address bits (1 "+E0", 2 "+E0,E1",
    // 3 "+E0,E1,E2", 5 "+E2", 6 "+E2,E1").
    static std::string AddressFormatText(uint16_t addressBits, uint16_t chipEnableUsage);
    // Page size "/" block size, each as a size text.
    static std::string PageSizeText(int pageSize, int blockSize);

    // What the panel shows and hands on for an EEPROM type; a null type (a name that the list
    // does not hold) gives the fallback values, and a chip-address count of 0 (list unchanged).
    struct TypeFields
    {
        int size = 0;
        uint16_t addressFormat = 0;
        uint16_t pageSize = 8;
        uint16_t addressBits = 0;
        uint16_t chipEnableUsage = 0;
        bool ackPolling = false;
        uint16_t ackTimeout = 0;
        int blockSize = 0;
        int chipAddressCount = 0;
    };
    static TypeFields FieldsOfType(const CEEPromType* type);
};
