#include "eeprom.h"

#include <cctype>
#include <istream>
#include <locale>
#include <ostream>
#include <sstream>

namespace
{
const char* const kVersionSection = "Version";
const char* const kVersionKey = "Version";
const char* const kFileVersion = "1.0.1";
const char* const kDeviceSection = "Device";
const char* const kDevicePrefix = "Device";

bool IsSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
} // namespace

CEEPromType::CEEPromType()
    : m_nSize(0), m_nPageSize(0), m_nAddressBits(0), m_nChipEnableUsage(0), m_bAckPolling(false),
      m_nAckTimeout(0)
{
}

CEEPromType::CEEPromType(const char* name, int size, uint16_t pageSize, uint16_t addressBits,
                         uint16_t chipEnableUsage, bool ackPolling, uint16_t ackTimeoutMs)
    : m_sName(name != nullptr ? name : ""), m_nSize(size), m_nPageSize(pageSize), m_nAddressBits(addressBits),
      m_nChipEnableUsage(static_cast<uint16_t>(chipEnableUsage & 7)), m_bAckPolling(ackPolling),
      m_nAckTimeout(ackTimeoutMs)
{
    if (m_nSize == 0)
    {
        // The full address space of the chip. Shifting by 31 or more is undefined for an int, and
        // such a chip cannot exist: the size stays 0 and IsUsable refuses the type.
        const unsigned bits = GetBlockAddressBits() + m_nAddressBits;
        if (bits < 31)
            m_nSize = 1 << bits;
    }
}

CEEPromType::~CEEPromType() = default;

uint16_t CEEPromType::GetAddressFormat() const
{
    return static_cast<uint16_t>((m_nChipEnableUsage << 8) | m_nAddressBits);
}

uint16_t CEEPromType::GetBlockAddressBits() const
{
    return static_cast<uint16_t>(m_nChipEnableUsage & 3);
}

int CEEPromType::GetBlockCount() const
{
    return 1 << GetBlockAddressBits();
}

int CEEPromType::GetMaxChipAddress() const
{
    return (1 << (3 - GetBlockAddressBits())) - 1;
}

bool CEEPromType::IsUsable() const
{
    // A type read from the file is stored as read: the usage code may exceed 7 and the address
    // bits may not fit the address format's 8 bits.
    if (m_nChipEnableUsage > 7 || m_nAddressBits > 16)
        return false;
    return IsUsableEEProm(m_nPageSize, GetAddressFormat(), m_nSize);
}

bool CEEPromType::HasUsableSize() const
{
    // Address bits beyond what the address format carries span more than any int size.
    if (m_nAddressBits > 0xFF)
        return m_nSize > 0;
    return IsUsableSize(m_nSize, GetAddressFormat());
}

bool IsUsableAddressing(uint16_t pageSize, uint16_t addressFormat)
{
    const unsigned wordBits = addressFormat & 0xFFu;
    const unsigned usage = (addressFormat >> 8) & 7u;
    const unsigned blockBits = usage & 3u;
    if (pageSize == 0 || wordBits < 1 || wordBits > 16)
        return false;
    // The block bits travel in the slave address right above the chip-address bits; the adapter
    // places them by shifting the offset down by (address bits - 3) for code 5, (- 2) for code 6 and
    // (- 1) otherwise, which needs that many word-address bits.
    if (blockBits != 0)
    {
        const unsigned minBits = usage == CE_A0_E1_E0 ? 3 : usage == CE_A1_A0_E0 ? 2 : 1;
        if (wordBits < minBits)
            return false;
    }
    return true;
}

bool IsUsableSize(int size, uint16_t addressFormat)
{
    const unsigned bits = (addressFormat & 0xFFu) + ((addressFormat >> 8) & 3u);
    if (size <= 0)
        return false;
    // Any int fits an address space of 31 bits or more.
    return bits >= 31 || static_cast<unsigned>(size) <= (1u << bits);
}

bool IsUsableEEProm(uint16_t pageSize, uint16_t addressFormat, int size)
{
    return IsUsableAddressing(pageSize, addressFormat) && IsUsableSize(size, addressFormat);
}

bool CEEPromType::IsStorableName(const std::string& name)
{
    if (name.empty() || IsSpace(name.front()) || IsSpace(name.back()))
        return false;
    for (char c : name)
    {
        if (c == ',' || c == '#' || c == '\n' || c == '\r')
            return false;
    }
    return true;
}

std::ostream& operator<<(std::ostream& os, const CEEPromType& type)
{
    os << type.m_sName << ',' << type.m_nSize << ',' << type.m_nPageSize << ',' << type.m_nAddressBits << ','
       << type.m_nChipEnableUsage << ',' << (type.m_bAckPolling ? 1 : 0) << ',' << type.m_nAckTimeout;
    return os;
}

namespace
{
// One numeric field; on success the separator after it is consumed (skipping white space before
// it). A missing separator after the last field is no error.
template <class T>
bool ReadField(std::istream& is, T& field, bool last)
{
    T value{};
    if (!(is >> value))
        return false;
    field = value;
    if (!last)
    {
        char separator = 0;
        if (!(is >> separator))
            return false;
    }
    return true;
}
} // namespace

std::istream& operator>>(std::istream& is, CEEPromType& type)
{
    std::string name;
    if (!std::getline(is, name, ','))
        return is;
    type.m_sName = name;
    if (!ReadField(is, type.m_nSize, false))
        return is;
    if (!ReadField(is, type.m_nPageSize, false))
        return is;
    if (!ReadField(is, type.m_nAddressBits, false))
        return is;
    if (!ReadField(is, type.m_nChipEnableUsage, false))
        return is;
    if (!ReadField(is, type.m_bAckPolling, false))
        return is;
    ReadField(is, type.m_nAckTimeout, true);
    return is;
}

bool FromString(CEEPromType& value, const std::string& text)
{
    std::istringstream is(text);
    is.imbue(std::locale::classic());
    is >> value;
    return !is.fail();
}

const char* ChipEnableUsageText(uint16_t code)
{
    switch (code)
    {
    case CE_E2_E1_E0:
        return "E2-E1-E0";
    case CE_E2_E1_A0:
        return "E2-E1-A0";
    case CE_E2_A1_A0:
        return "E2-A1-A0";
    case CE_A2_A1_A0:
        return "A2-A1-A0";
    case CE_A0_E1_E0:
        return "A0-E1-E0";
    case CE_A1_A0_E0:
        return "A1-A0-E0";
    default:
        return nullptr;
    }
}

CEEPromTypeListFile::CEEPromTypeListFile(const char* fileName, int location)
    : CVelIniOptions(fileName, location)
{
}

CEEPromTypeListFile::~CEEPromTypeListFile() = default;

void CEEPromTypeListFile::DoExchange(CVelOptionExchange& context)
{
    const CEEPromType defaultType("unbekannt", 0, 0, 1, 0, false, 0);
    m_sVersion = kFileVersion;
    ExchangeValue(context, kVersionSection, kVersionKey, m_sVersion, std::string(kFileVersion));
    // Writing also removes "Device" keys numbered beyond the list, so that a type deleted from
    // the end of the sorted list does not come back on the next load.
    ExchangeList(context, kDeviceSection, kDevicePrefix, m_oTypes, defaultType);
}

CEEPromTypeList::CEEPromTypeList(const char* fileName, int location) : m_oListFile(fileName, location) {}

CEEPromTypeList::~CEEPromTypeList() = default;

int CEEPromTypeList::Load()
{
    m_oListFile.Exchange(0);
    return RebuildMap();
}

void CEEPromTypeList::Save()
{
    CopyToList();
    m_oListFile.Exchange(1);
}

bool CEEPromTypeList::Remove(const std::string& name)
{
    return m_oTypeMap.erase(name) != 0;
}

bool CEEPromTypeList::Replace(const std::string& name, const CEEPromType& type)
{
    auto found = m_oTypeMap.find(name);
    if (found == m_oTypeMap.end())
        return false;
    if (type.GetName() == name)
    {
        *found->second = type;
        return true;
    }
    if (m_oTypeMap.count(type.GetName()) != 0)
        return false;
    // The record itself moves to the new key, so pointers to it stay valid.
    std::unique_ptr<CEEPromType> record = std::move(found->second);
    m_oTypeMap.erase(found);
    *record = type;
    m_oTypeMap[record->GetName()] = std::move(record);
    return true;
}

int CEEPromTypeList::RebuildMap()
{
    m_oTypeMap.clear();
    for (const CEEPromType& type : m_oListFile.m_oTypes)
        m_oTypeMap[type.GetName()] = std::make_unique<CEEPromType>(type);
    return static_cast<int>(m_oListFile.m_oTypes.size());
}

void CEEPromTypeList::CopyToList()
{
    m_oListFile.m_oTypes.clear();
    for (const auto& entry : m_oTypeMap)
        m_oListFile.m_oTypes.push_back(*entry.second);
}
