// EEPROM types: how one kind of serial I2C EEPROM is sized, paged and addressed, and the
// editable list of those types that is kept in an INI file beside the executable.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "norvexaddressformat.h"
#include "veloptionexchange.h"

// How the chip-enable pins E2, E1, E0 are used; bits 0-1 give the number of pins that carry
// block-address bits instead of a chip address. Codes 4 and 7 are never offered to the user.
// The codes themselves (CE_E2_E1_E0 ...) and their decoding are the address format's
// (norvexaddressformat.h), which the I2C client places on the bus.
typedef uint16_t ChipEnableUsage;

// What an erased EEPROM cell reads: the fill of a clear job unless the user gives another.
constexpr uint8_t EEPROM_ERASED_VALUE = 0xFF;

// The values of an EEPROM type that a job programs the chip by, in one shape: the type gives
// them, the job set-up hands them on, the engine takes them (CHexProgrammer::SetParameters).
struct EEPromTypeFields
{
    int size = 0;               // bytes
    uint16_t pageSize = 0;      // bytes of one write page
    uint16_t addressFormat = 0; // the address format's word (norvexaddressformat.h)
    bool ackPolling = false;    // acknowledge polling after each page write
    uint16_t ackTimeout = 0;    // its time-out in ms
};

class CEEPromType
{
public:
    CEEPromType();
    CEEPromType(const char* name, int size, uint16_t pageSize, uint16_t addressBits, uint16_t chipEnableUsage,
                bool ackPolling, uint16_t ackTimeoutMs);
    CEEPromType(const CEEPromType& other) = default;
    CEEPromType& operator=(const CEEPromType& other) = default;
    virtual ~CEEPromType();

    const std::string& GetName() const { return m_sName; }
    int GetSize() const { return m_nSize; }
    uint16_t GetPageSize() const { return m_nPageSize; }
    uint16_t GetAddressBits() const { return m_nAddressBits; }
    uint16_t GetChipEnableUsage() const { return m_nChipEnableUsage; }
    bool GetAckPolling() const { return m_bAckPolling; }
    uint16_t GetAckTimeout() const { return m_nAckTimeout; }

    uint16_t GetAddressFormat() const;
    EEPromTypeFields GetFields() const;
    // The type's addressing as it is stored (address bits and usage code not cut to the word).
    NorvexAddressFormat GetAddressing() const;
    uint16_t GetBlockAddressBits() const;
    int GetBlockCount() const;
    int GetMaxChipAddress() const;

    // A type is stored as read, whatever its values, so that the list file round-trips; before a job
    // uses one, this says whether its values describe a chip that can be addressed and paged at all
    // (IsUsableEEProm below).
    bool IsUsable() const;

    // The list file separates fields with "," and cuts values at "#", and a value loses surrounding
    // blanks and line ends: a name that holds any of them cannot be stored and read back unchanged.
    static bool IsStorableName(const std::string& name);

    friend std::ostream& operator<<(std::ostream& os, const CEEPromType& type);
    friend std::istream& operator>>(std::istream& is, CEEPromType& type);

private:
    std::string m_sName;
    int m_nSize;
    uint16_t m_nPageSize;
    uint16_t m_nAddressBits;
    uint16_t m_nChipEnableUsage;
    bool m_bAckPolling;
    uint16_t m_nAckTimeout;
};

// Parses the text form into a type that already holds the defaults: the fields before the first
// one that does not parse are taken, that one and the later ones keep what the type held. The INI
// exchange reads types through this (the generic conversion would drop every field on a failure).
bool FromString(CEEPromType& value, const std::string& text);

// The rules that a type's values must meet before a job takes memory for the chip or talks to
// it; the type, the engine, the job windows and the type editor all apply them from here.
// Paging and addressing: page size above 0 and an address format the adapter can place.
bool IsUsableAddressing(uint16_t pageSize, const NorvexAddressFormat& format);
// Size: above 0 and within the address space, 2^(word-address bits + block bits). A larger size
// names cells no request can reach, and a job would take memory for all of them.
bool IsUsableSize(int size, const NorvexAddressFormat& format);
// Both, for a job's parameters.
bool IsUsableEEProm(uint16_t pageSize, uint16_t addressFormat, int size);

// Text of the chip-enable usage codes offered to the user ("E2-E1-E0", ...); null for codes not offered.
const char* ChipEnableUsageText(uint16_t code);

// The type list's INI file as read and written: its version and one entry per type.
class CEEPromTypeListFile : public CVelIniOptions
{
public:
    // location 1: the file name is resolved against the executable's directory.
    CEEPromTypeListFile(const char* fileName, int location = 1);
    ~CEEPromTypeListFile() override;

    void DoExchange(CVelOptionExchange& context) override;

    std::vector<CEEPromType> m_oTypes;
    std::string m_sVersion;
};

// The EEPROM types the user can choose, by name: loaded from the type list's file, edited by the
// type editor and saved back to the file.
class CEEPromTypeList
{
public:
    explicit CEEPromTypeList(const char* fileName, int location = 1);
    virtual ~CEEPromTypeList();
    CEEPromTypeList(const CEEPromTypeList&) = delete;
    CEEPromTypeList& operator=(const CEEPromTypeList&) = delete;

    int Load();
    // False when the file could not be written; the map stays as it is.
    bool Save();
    bool Remove(const std::string& name);
    bool Replace(const std::string& name, const CEEPromType& type);
    // Enters a copy of the type under its name; false, and nothing changed, when the name is taken.
    bool Add(const CEEPromType& type);

    // The type of that name, or null. The pointer stays valid until that type is removed.
    const CEEPromType* Find(const std::string& name) const;
    bool Contains(const std::string& name) const { return Find(name) != nullptr; }
    bool IsEmpty() const { return m_oTypeMap.empty(); }
    size_t Count() const { return m_oTypeMap.size(); }
    // The names in the list's order (byte-wise).
    std::vector<std::string> Names() const;

    CEEPromTypeListFile m_oListFile;

protected:
    int RebuildMap();
    void CopyToList();

private:
    // Keys compare byte-wise; a record keeps its address when its type is renamed.
    std::map<std::string, std::unique_ptr<CEEPromType>> m_oTypeMap;
};

// The values of one field of a type that IsUsableEEProm accepts, for the type editor to name when
// it refuses one. Each range is found by asking that rule (whose accepted values of one field form
// one run), so that the editor refuses exactly what a job would. Empty when first > last.
struct EEPromValueRange
{
    int64_t first;
    int64_t last;
    bool Holds(int64_t value) const { return value >= first && value <= last; }
};
// Page sizes (the paging does not depend on the addressing).
EEPromValueRange UsablePageSizeRange();
// Word-address bits with a chip-enable usage code.
EEPromValueRange UsableAddressBitsRange(uint16_t chipEnableUsage);
// Sizes with word-address bits and a chip-enable usage code; empty when those are not usable.
EEPromValueRange UsableSizeRange(uint16_t addressBits, uint16_t chipEnableUsage);
