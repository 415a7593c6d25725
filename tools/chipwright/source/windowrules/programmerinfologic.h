// The programmer settings panel's toolkit-free rules: the bit-rate list, the reading of the
// chip-address box, and the texts of the fields that show an EEPROM type. What a job takes of
// the values shown is the job set-up's rule (jobsetup.h).
#pragma once

#include <cstdint>
#include <string>

class CEEPromType;

class CProgrammerInfoLogic
{
public:
    // The bit-rate list's items (not translated), one per rate the job set-up offers, in its order.
    static const char* BaudrateItemText(int index);
    // The item that shows the rate a job takes for the one chosen.
    static int IndexOfBaudrate(uint32_t rate);

    // The text of the chip-address box as a number: leading blanks and digits in decimal, a text
    // that is no number gives 0; saturated instead of wrapped.
    static int64_t ParseChipAddressText(const char* text);

    // "0x" and at least two lower-case hex digits.
    static std::string SlaveAddressText(uint16_t slaveAddress);
    // Address bits + " bit" + the chip-enable pins used as address bits (1 "+E0", 2 "+E0,E1",
    // 3 "+E0,E1,E2", 5 "+E2", 6 "+E2,E1").
    static std::string AddressFormatText(uint16_t addressBits, uint16_t chipEnableUsage);
    // Page size "/" block size, each as a size text.
    static std::string PageSizeText(int pageSize, int blockSize);

    // The texts of the fields that show an EEPROM type; a null type (a name that the list does not
    // hold) shows the job set-up's fallback values.
    struct TypeTexts
    {
        std::string size;
        std::string page;
        std::string addressFormat;
    };
    static TypeTexts TextsOfType(const CEEPromType* type);
};
