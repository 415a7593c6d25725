// The EEPROM types the program knows from the start, as data: the application fills an empty
// type list with them.
#pragma once

#include <cstddef>
#include <cstdint>

class CEEPromTypeList;

// One built-in type; the fields are those of CEEPromType, in its order.
struct BuiltInEEPromType
{
    const char* name;      // the key in the type list
    int size;              // bytes
    uint16_t pageSize;     // bytes of one write page
    uint16_t addressBits;  // word-address bits: up to 8 take one sub-address byte, 9 to 16 two
    uint16_t usage;        // chip-enable usage code (CE_...): the pins that carry block-address bits
    bool ackPolling;       // acknowledge polling after each page write
    uint16_t ackTimeoutMs; // its time-out
};

// The table, sorted by name in the type list's byte-wise order.
extern const BuiltInEEPromType g_aBuiltInEEPromTypes[];
extern const size_t g_nBuiltInEEPromTypes;

// Fills an empty list with the built-in types; false, and nothing changed, when it was not empty.
bool InsertBuiltInEEPromTypes(CEEPromTypeList& list);
