// What the data sheets of the built-in EEPROM types say, written down once apart from the table
// the program uses, so that a test compares that table with the chips and not with itself.
#pragma once

#include <cstdint>

namespace eepromdatasheet
{

struct Chip
{
    const char* name;
    int size;             // bytes
    uint16_t pageSize;    // bytes of one write page
    uint16_t addressBits; // word-address bits
    uint16_t usage;       // chip-enable usage code: the pins that carry block-address bits
};

// clang-format off
inline constexpr Chip kBuiltIn[] = {
    {"ST24C02",   256,    8,   8,  0},
    {"ST24C04",   512,    16,  8,  1},
    {"ST24C08",   1024,   16,  8,  2},
    {"ST24C16",   2048,   16,  8,  3},
    {"ST24C64",   8192,   32,  13, 0},
    {"ST24C128",  16384,  64,  14, 0},
    {"ST24C256",  32768,  64,  15, 0},
    {"ST24C512",  65536,  128, 16, 0},
    {"ST24C1024", 131072, 256, 16, 1},
    {"24xx1025",  131072, 128, 16, 5},
};
// clang-format on

} // namespace eepromdatasheet
