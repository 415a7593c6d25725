// The EEPROM types the program knows from the start, as data: the application fills an empty
// type list with them.
#pragma once

#include <cstddef>
#include <cstdint>

class CEEPromTypeList;

// One built-in type; the fields are those of CEEPromType, in its order. A row of the table names
// each value it gives: BuiltIn("ST24C02").Bytes(256).Page(8).AddressBits(8).Usage(CE_E2_E1_E0);
// acknowledge polling is off unless the row says AckPolling(timeout).
struct BuiltInEEPromType
{
    const char* name;      // the key in the type list
    int size;              // bytes
    uint16_t pageSize;     // bytes of one write page
    uint16_t addressBits;  // word-address bits: up to 8 take one sub-address byte, 9 to 16 two
    uint16_t usage;        // chip-enable usage code (CE_...): the pins that carry block-address bits
    bool ackPolling;       // acknowledge polling after each page write
    uint16_t ackTimeoutMs; // its time-out

    constexpr BuiltInEEPromType Bytes(int bytes) const { return With(&BuiltInEEPromType::size, bytes); }
    constexpr BuiltInEEPromType Page(uint16_t bytes) const
    {
        return With(&BuiltInEEPromType::pageSize, bytes);
    }
    constexpr BuiltInEEPromType AddressBits(uint16_t bits) const
    {
        return With(&BuiltInEEPromType::addressBits, bits);
    }
    constexpr BuiltInEEPromType Usage(uint16_t code) const { return With(&BuiltInEEPromType::usage, code); }
    constexpr BuiltInEEPromType AckPolling(uint16_t timeoutMs) const
    {
        return With(&BuiltInEEPromType::ackPolling, true).With(&BuiltInEEPromType::ackTimeoutMs, timeoutMs);
    }

    // A copy with one field set.
    template <class T>
    constexpr BuiltInEEPromType With(T BuiltInEEPromType::*field, T value) const
    {
        BuiltInEEPromType type = *this;
        type.*field = value;
        return type;
    }
};

// A row's start: the name, every value still 0, polling off.
constexpr BuiltInEEPromType BuiltIn(const char* name)
{
    return BuiltInEEPromType{name, 0, 0, 0, 0, false, 0};
}

// The table, sorted by name in the type list's byte-wise order.
extern const BuiltInEEPromType g_aBuiltInEEPromTypes[];
extern const size_t g_nBuiltInEEPromTypes;

// Fills an empty list with the built-in types; false, and nothing changed, when it was not empty.
bool InsertBuiltInEEPromTypes(CEEPromTypeList& list);
