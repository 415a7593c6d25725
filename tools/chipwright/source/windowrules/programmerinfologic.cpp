/*
 * Derives what the settings panel shows from the job set-up's rules: the bit-rate items and the
 * item that shows a rate, the number read from the chip-address box, and an EEPROM type's
 * slave-address, address-format and page/block texts. The functions keep no state; the rate index
 * and a type's fields come from CJobSetup, so the panel shows what a job would take.
 */
#include "programmerinfologic.h"

#include "eeprom.h"
#include "hexfile.h"
#include "integertext.h"
#include "jobsetup.h"

#include <cstdio>

namespace
{

// One item per offered rate, in CJobSetup's order; the leading blank pads 50 to the width of the
// others.
const char* const s_apszBaudrateItems[CJobSetup::BAUDRATE_COUNT] = {" 50 kBit/s", "100 kBit/s", "200 kBit/s",
                                                                    "400 kBit/s"};

} // namespace

const char* CProgrammerInfoLogic::BaudrateItemText(int index)
{
    return index >= 0 && index < CJobSetup::BAUDRATE_COUNT ? s_apszBaudrateItems[index] : nullptr;
}

int CProgrammerInfoLogic::IndexOfBaudrate(uint32_t rate)
{
    // The loop stops at the last index even without a match, so a rate not offered shows the last
    // item: 100 gives index 3.
    const int taken = CJobSetup::BaudrateOfJob(rate);
    int index = 0;
    while (index < CJobSetup::BAUDRATE_COUNT - 1 && CJobSetup::OfferedBaudrate(index) != taken)
        ++index;
    return index;
}

int64_t CProgrammerInfoLogic::ParseChipAddressText(const char* text)
{
    return text != nullptr ? ParseInt32Text(text, 10) : 0;
}

std::string CProgrammerInfoLogic::SlaveAddressText(uint16_t slaveAddress)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(slaveAddress));
    return text;
}

std::string CProgrammerInfoLogic::AddressFormatText(uint16_t addressBits, uint16_t chipEnableUsage)
{
    // Indexed by the code's low three bits; codes 0, 4 and 7 add nothing, and 6 gives "+E2,E1".
    static const char* const suffixes[8] = {"", "+E0", "+E0,E1", "+E0,E1,E2", "", "+E2", "+E2,E1", ""};
    return std::to_string(addressBits) + " bit" + suffixes[chipEnableUsage & 7];
}

std::string CProgrammerInfoLogic::PageSizeText(int pageSize, int blockSize)
{
    return SizeToText(pageSize) + "/" + SizeToText(blockSize);
}

CProgrammerInfoLogic::TypeTexts CProgrammerInfoLogic::TextsOfType(const CEEPromType* type)
{
    const EEPromTypeFields fields = CJobSetup::TypeFieldsOf(type);
    int blockSize = 0;
    uint16_t addressBits = 0;
    uint16_t usage = 0;
    // A null type leaves block size, address bits and usage at 0, which shows as "0 kbyte" and "0
    // bit".
    if (type != nullptr)
    {
        // Shown with its addressing as stored, not cut to the address format's word.
        const NorvexAddressFormat addressing = type->GetAddressing();
        blockSize = fields.size / static_cast<int>(addressing.BlockCount());
        addressBits = static_cast<uint16_t>(addressing.WordBits());
        usage = static_cast<uint16_t>(addressing.ChipEnableUsage());
    }
    TypeTexts texts;
    texts.size = SizeToText(fields.size);
    texts.page = PageSizeText(fields.pageSize, blockSize);
    texts.addressFormat = AddressFormatText(addressBits, usage);
    return texts;
}
