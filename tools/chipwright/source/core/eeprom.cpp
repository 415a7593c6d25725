/*
 * Implements the EEPROM type record, its text form, the usability rules and the list of types kept
 * by name. operator<< writes a type as seven comma-separated fields, and operator>>, which
 * FromString wraps in the classic locale, reads them back, so a type round-trips through the list
 * file. CEEPromTypeList keeps a map of owned records keyed by name. Load runs the file's exchange
 * with 0 and rebuilds the map from the file's vector; Save copies the map back into that vector in
 * name order and then runs the exchange with 1. The range functions ask IsUsableEEProm by scanning
 * or halving, so the editor refuses exactly what a job would.
 */
#include "eeprom.h"

#include <cctype>
#include <climits>
#include <istream>
#include <locale>
#include <ostream>
#include <sstream>

namespace
{
const char* const kVersionSection = "Version";
const char* const kVersionKey = "Version";
// Stored into m_sVersion before every exchange and also given as the default when the file holds
// no version.
const char* const kFileVersion = "1.0.1";
const char* const kDeviceSection = "Device";
const char* const kDevicePrefix = "Device";

// The cast keeps a negative char away from std::isspace, whose argument must fit an unsigned char
// or be EOF.
bool IsSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
} // namespace

// Empty name and all zeros: with page size 0, IsUsable refuses this type.
CEEPromType::CEEPromType()
    : m_nSize(0), m_nPageSize(0), m_nAddressBits(0), m_nChipEnableUsage(0), m_bAckPolling(false),
      m_nAckTimeout(0)
{
}

// The usage code is masked to 0-7 here, whereas operator>> stores whatever the file holds.
CEEPromType::CEEPromType(const char* name, int size, uint16_t pageSize, uint16_t addressBits,
                         uint16_t chipEnableUsage, bool ackPolling, uint16_t ackTimeoutMs)
    : m_sName(name != nullptr ? name : ""), m_nSize(size), m_nPageSize(pageSize), m_nAddressBits(addressBits),
      m_nChipEnableUsage(static_cast<uint16_t>(chipEnableUsage & 7)), m_bAckPolling(ackPolling),
      m_nAckTimeout(ackTimeoutMs)
{
    // Size 0 asks for the whole address space: for a highest address of 65535 the size becomes
    // 65536.
    if (m_nSize == 0)
    {
        // The full address space of the chip. A space beyond any int cannot be a chip: the size
        // stays 0 and IsUsable refuses the type.
        const uint64_t highest = GetAddressing().HighestAddress();
        // The strict comparison keeps highest + 1 within int.
        if (highest < static_cast<uint64_t>(INT_MAX))
            m_nSize = static_cast<int>(highest + 1);
    }
}

CEEPromType::~CEEPromType() = default;

uint16_t CEEPromType::GetAddressFormat() const
{
    return static_cast<uint16_t>(GetAddressing().Word());
}

// Name, address bits and usage code are not copied separately; a job sees the addressing only
// through the format word.
EEPromTypeFields CEEPromType::GetFields() const
{
    EEPromTypeFields fields;
    fields.size = m_nSize;
    fields.pageSize = m_nPageSize;
    fields.addressFormat = GetAddressFormat();
    fields.ackPolling = m_bAckPolling;
    fields.ackTimeout = m_nAckTimeout;
    return fields;
}

NorvexAddressFormat CEEPromType::GetAddressing() const
{
    return NorvexAddressFormat::Of(m_nAddressBits, m_nChipEnableUsage);
}

uint16_t CEEPromType::GetBlockAddressBits() const
{
    return static_cast<uint16_t>(GetAddressing().BlockBits());
}

int CEEPromType::GetBlockCount() const
{
    return static_cast<int>(GetAddressing().BlockCount());
}

// With 1 block-address bit, (1 << 2) - 1 = 3, so chip addresses 0-3 remain; with none, 7.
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
    // Reached only after the checks above, so the addressing is built from values in range.
    return IsUsableAddressing(m_nPageSize, GetAddressing()) && IsUsableSize(m_nSize, GetAddressing());
}

bool IsUsableAddressing(uint16_t pageSize, const NorvexAddressFormat& format)
{
    return pageSize != 0 && format.IsPlaceable();
}

bool IsUsableSize(int size, const NorvexAddressFormat& format)
{
    // size is checked above 0 first, and size - 1 is compared in 64 bits: with a highest address
    // of 255, 256 is taken and 257 refused.
    return size > 0 && static_cast<uint64_t>(size) - 1 <= format.HighestAddress();
}

bool IsUsableEEProm(uint16_t pageSize, uint16_t addressFormat, int size)
{
    // Builds the format from the word, where IsUsable builds it from address bits and usage code.
    const NorvexAddressFormat format(addressFormat);
    return IsUsableAddressing(pageSize, format) && IsUsableSize(size, format);
}

bool CEEPromType::IsStorableName(const std::string& name)
{
    // An empty name is refused, as is one whose first or last character is white space.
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
    // The bool is written as 1 or 0, which operator>> reads back without boolalpha.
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
    // A failed extraction writes 0 into its target, so reading into a temporary keeps the field's
    // previous value.
    T value{};
    if (!(is >> value))
        return false;
    field = value;
    if (!last)
    {
        char separator = 0;
        // Any non-space character is taken as the separator; it is not checked to be ','.
        if (!(is >> separator))
            return false;
    }
    return true;
}
} // namespace

std::istream& operator>>(std::istream& is, CEEPromType& type)
{
    std::string name;
    // Text without a comma is read whole as the name, and the first field then fails.
    if (!std::getline(is, name, ','))
        return is;
    // The name is taken before any field, so a text whose size does not parse still renames the
    // type.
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
    // A failure here sets failbit, so FromString returns false although every earlier field has
    // already been taken.
    ReadField(is, type.m_nAckTimeout, true);
    return is;
}

bool FromString(CEEPromType& value, const std::string& text)
{
    std::istringstream is(text);
    // The classic locale keeps number parsing independent of the user's locale settings.
    is.imbue(std::locale::classic());
    is >> value;
    // Only failure counts; reaching the end of the text is no error.
    return !is.fail();
}

const char* ChipEnableUsageText(uint16_t code)
{
    // Only the six listed codes have a text, so 4, 7 and any code above 7 give null.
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
    // Passed to ExchangeList as the default type; its page size of 0 means IsUsable refuses it.
    const CEEPromType defaultType("unbekannt", 0, 0, 1, 0, false, 0);
    // Reset before the exchange so that a write always stores this file version.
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
    // The exchange's result is ignored. Duplicate names in the file leave only the last in the
    // map, so the returned count can exceed Count().
    m_oListFile.Exchange(0);
    return RebuildMap();
}

bool CEEPromTypeList::Save()
{
    // The map is copied back first so that adds, removals and renames reach the file, in name
    // order.
    CopyToList();
    return m_oListFile.Exchange(1);
}

bool CEEPromTypeList::Remove(const std::string& name)
{
    // Erasing destroys the record, so pointers Find returned for it dangle.
    return m_oTypeMap.erase(name) != 0;
}

bool CEEPromTypeList::Replace(const std::string& name, const CEEPromType& type)
{
    auto found = m_oTypeMap.find(name);
    if (found == m_oTypeMap.end())
        return false;
    // Same name: the record is assigned in place and keeps its key.
    if (type.GetName() == name)
    {
        *found->second = type;
        return true;
    }
    // When the new name is taken by another type, nothing changes.
    if (m_oTypeMap.count(type.GetName()) != 0)
        return false;
    // The record itself moves to the new key, so pointers to it stay valid.
    std::unique_ptr<CEEPromType> record = std::move(found->second);
    // Only the moved-from entry is erased; the record lives on in record.
    m_oTypeMap.erase(found);
    *record = type;
    // Keyed by the record's new name.
    m_oTypeMap[record->GetName()] = std::move(record);
    return true;
}

bool CEEPromTypeList::Add(const CEEPromType& type)
{
    if (m_oTypeMap.count(type.GetName()) != 0)
        return false;
    m_oTypeMap[type.GetName()] = std::make_unique<CEEPromType>(type);
    return true;
}

const CEEPromType* CEEPromTypeList::Find(const std::string& name) const
{
    const auto found = m_oTypeMap.find(name);
    // The pointer stays owned by the map.
    return found != m_oTypeMap.end() ? found->second.get() : nullptr;
}

std::vector<std::string> CEEPromTypeList::Names() const
{
    std::vector<std::string> names;
    names.reserve(m_oTypeMap.size());
    // std::map iterates in key order, so the names come out sorted byte-wise.
    for (const auto& entry : m_oTypeMap)
        names.push_back(entry.first);
    return names;
}

int CEEPromTypeList::RebuildMap()
{
    // Every pointer Find handed out before this call dangles afterwards.
    m_oTypeMap.clear();
    for (const CEEPromType& type : m_oListFile.m_oTypes)
        m_oTypeMap[type.GetName()] = std::make_unique<CEEPromType>(type);
    return static_cast<int>(m_oListFile.m_oTypes.size());
}

void CEEPromTypeList::CopyToList()
{
    // Cleared first so that removed types vanish from the file.
    m_oListFile.m_oTypes.clear();
    for (const auto& entry : m_oTypeMap)
        m_oListFile.m_oTypes.push_back(*entry.second);
}

namespace
{
// The first and last value of [low, high] that accepts takes, scanning every value.
template <class Accepts>
EEPromValueRange ScannedRange(int64_t low, int64_t high, Accepts accepts)
{
    // Starts empty: first above high marks that nothing has been accepted yet.
    EEPromValueRange range{high + 1, low - 1};
    for (int64_t value = low; value <= high; ++value)
    {
        if (accepts(value))
        {
            // Set only by the first value accepted; last follows every accepted value.
            if (range.first > high)
                range.first = value;
            range.last = value;
        }
    }
    return range;
}

// Builds the addressing from bits and code and keeps its word.
uint16_t FormatWord(int64_t addressBits, uint16_t chipEnableUsage)
{
    return static_cast<uint16_t>(
        NorvexAddressFormat::Of(static_cast<uint32_t>(addressBits), chipEnableUsage).Word());
}
} // namespace

// Scans all 65536 page sizes on each call, and each of the two ranges below calls it, so a size
// range scans them twice.
EEPromValueRange UsablePageSizeRange()
{
    // Probed with the addressing of the smallest chips: 8 word-address bits, one byte.
    const uint16_t word = FormatWord(8, CE_E2_E1_E0);
    // Size 1 fits any addressing, so only the page size decides.
    return ScannedRange(
        0, UINT16_MAX, [word](int64_t page) { return IsUsableEEProm(static_cast<uint16_t>(page), word, 1); });
}

EEPromValueRange UsableAddressBitsRange(uint16_t chipEnableUsage)
{
    const EEPromValueRange pages = UsablePageSizeRange();
    // A code above 7 or no usable page size gives the empty range {1, 0}.
    if (chipEnableUsage > 7 || pages.first > pages.last)
        return EEPromValueRange{1, 0};
    // Paging does not depend on addressing, so any accepted page size serves; the first is taken.
    const uint16_t page = static_cast<uint16_t>(pages.first);
    // The format word holds 8 bits of them.
    return ScannedRange(0, UINT8_MAX,
                        [&](int64_t bits)
                        { return IsUsableEEProm(page, FormatWord(bits, chipEnableUsage), 1); });
}

// Its result is empty whenever the address bits fall outside UsableAddressBitsRange for this code.
EEPromValueRange UsableSizeRange(uint16_t addressBits, uint16_t chipEnableUsage)
{
    const EEPromValueRange pages = UsablePageSizeRange();
    if (!UsableAddressBitsRange(chipEnableUsage).Holds(addressBits) || pages.first > pages.last)
        return EEPromValueRange{1, 0};
    const uint16_t page = static_cast<uint16_t>(pages.first);
    const uint16_t word = FormatWord(addressBits, chipEnableUsage);
    const auto accepts = [&](int64_t size) { return IsUsableEEProm(page, word, static_cast<int>(size)); };
    // A chip holds at least one byte, and the sizes taken run from there up: the last one is
    // searched by halving [1, INT_MAX].
    if (!accepts(1))
        return EEPromValueRange{1, 0};
    // Halving relies on the accepted sizes forming a single run starting at 1.
    int64_t low = 1;
    int64_t high = INT_MAX;
    while (low < high)
    {
        // Rounds up so that low = middle always moves: with low 1 and high 2 the middle is 2,
        // whereas rounding down would test 1 for ever.
        const int64_t middle = low + (high - low + 1) / 2;
        if (accepts(middle))
            low = middle;
        else
            high = middle - 1;
    }
    // With a highest address of 255 the search ends at 256, giving {1, 256}.
    return EEPromValueRange{1, low};
}
