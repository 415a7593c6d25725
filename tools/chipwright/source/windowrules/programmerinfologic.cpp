#include "programmerinfologic.h"

#include "eeprom.h"
#include "hexfile.h"
#include "integertext.h"

#include <cstdio>

namespace
{

const char* const s_apszBaudrateItems[CProgrammerInfoLogic::BAUDRATE_ITEMS] = {" 50 kBit/s", "100 kBit/s",
                                                                               "200 kBit/s", "400 kBit/s"};
const int s_anBaudrates[CProgrammerInfoLogic::BAUDRATE_ITEMS] = {50000, 100000, 200000, 400000};

} // namespace

const char* CProgrammerInfoLogic::BaudrateItemText(int index)
{
    return index >= 0 && index < BAUDRATE_ITEMS ? s_apszBaudrateItems[index] : nullptr;
}

int CProgrammerInfoLogic::BaudrateOfIndex(int index)
{
    return index >= 0 && index < BAUDRATE_ITEMS ? s_anBaudrates[index] : s_anBaudrates[BAUDRATE_ITEMS - 1];
}

int CProgrammerInfoLogic::IndexOfBaudrate(uint32_t rate)
{
    for (int i = 0; i < BAUDRATE_ITEMS - 1; ++i)
    {
        if (rate == static_cast<uint32_t>(s_anBaudrates[i]))
            return i;
    }
    return BAUDRATE_ITEMS - 1;
}

int16_t CProgrammerInfoLogic::ClampChipAddress(int64_t value, int count)
{
    if (count <= 0 || value < 0)
        return 0;
    if (value >= count)
        return static_cast<int16_t>(count - 1);
    return static_cast<int16_t>(value);
}

int64_t CProgrammerInfoLogic::ParseChipAddressText(const char* text)
{
    return text != nullptr ? ParseInt32Text(text, 10) : 0;
}

int CProgrammerInfoLogic::ValidPort(int64_t port)
{
    return port >= 0 && port <= 65535 ? static_cast<int>(port) : static_cast<int>(DEFAULT_PORT);
}

std::string CProgrammerInfoLogic::SlaveAddressText(uint16_t slaveAddress)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(slaveAddress));
    return text;
}

std::string CProgrammerInfoLogic::AddressFormatText(uint16_t addressBits, uint16_t chipEnableUsage)
{
    static const char* const suffixes[8] = {"", "+E0", "+E0,E1", "+E0,E1,E2", "", "+E2", "+E2,E1", ""};
    return std::to_string(addressBits) + " bit" + suffixes[chipEnableUsage & 7];
}

std::string CProgrammerInfoLogic::PageSizeText(int pageSize, int blockSize)
{
    return SizeToText(pageSize) + "/" + SizeToText(blockSize);
}

CProgrammerInfoLogic::TypeFields CProgrammerInfoLogic::FieldsOfType(const CEEPromType* type)
{
    TypeFields fields;
    if (type == nullptr)
        return fields;
    const NorvexAddressFormat addressing = type->GetAddressing();
    fields.size = type->GetSize();
    fields.addressFormat = type->GetAddressFormat();
    fields.pageSize = type->GetPageSize();
    fields.addressBits = static_cast<uint16_t>(addressing.WordBits());
    fields.chipEnableUsage = static_cast<uint16_t>(addressing.ChipEnableUsage());
    fields.ackPolling = type->GetAckPolling();
    fields.ackTimeout = type->GetAckTimeout();
    fields.blockSize = fields.size / static_cast<int>(addressing.BlockCount());
    fields.chipAddressCount = type->GetMaxChipAddress() + 1;
    return fields;
}
