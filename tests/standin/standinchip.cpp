/*
 * Emulates one EEPROM. The constructor normalizes the configuration. Matches and CellAddress turn
 * a slave address and a word address into a memory cell. PageWrite and Read move bytes and leave
 * the internal pointer after the last cell they touch. Bits fixed by StickBits are forced into
 * every byte that PageWrite stores, and cell indexes are always reduced modulo Size.
 */
#include "standinchip.h"

#include <algorithm>

namespace standin
{

namespace
{

// Per usage code: which slave-address bits are chip-enable pins, where the strap lands there,
// and at which bit the block bits start.
struct UsageLayout
{
    uint32_t enableMask;
    uint32_t strapShift;
    uint32_t strapMask;
    uint32_t blockShift;
};

const UsageLayout kLayouts[8] = {
    {0x0E, 1, 7, 1}, // 0 E2-E1-E0
    {0x0C, 2, 3, 1}, // 1 E2-E1-A0
    {0x08, 3, 1, 1}, // 2 E2-A1-A0
    {0x00, 0, 0, 1}, // 3 A2-A1-A0
    {0x00, 0, 0, 1}, // 4 no pins
    {0x06, 1, 3, 3}, // 5 A0-E1-E0
    {0x02, 1, 1, 2}, // 6 A1-A0-E0
    {0x00, 0, 0, 1}, // 7 three block bits
};

} // namespace

EmulatedChip::EmulatedChip(const ChipConfig& config) : m_oConfig(config)
{
    // Masking keeps the usage a valid index into kLayouts. A zero size or page size would make the
    // later modulo steps divide by zero, and the cap keeps the address-bit shifts in range.
    m_oConfig.usage &= 7;
    if (m_oConfig.size == 0)
    {
        m_oConfig.size = 1;
    }
    if (m_oConfig.pageSize == 0)
    {
        m_oConfig.pageSize = 1;
    }
    if (m_oConfig.addressBits > 16)
    {
        m_oConfig.addressBits = 16;
    }
    m_oMemory.assign(m_oConfig.size, m_oConfig.fill);
}

bool EmulatedChip::Matches(uint32_t slave, uint32_t* block) const
{
    // Example with usage 1 and strap 2: the strap bits are 8, slave 0xAA passes because 0xAA &
    // 0x0C is 8, and its one block bit at bit 1 gives block 1.
    if ((slave & 0xFFF0) != 0xA0)
    {
        return false;
    }
    const UsageLayout& layout = kLayouts[m_oConfig.usage];
    const uint32_t strapBits = (m_oConfig.strap & layout.strapMask) << layout.strapShift;
    if ((slave & layout.enableMask) != strapBits)
    {
        return false;
    }
    const uint32_t blockBits = m_oConfig.usage & 3;
    if (block != nullptr)
    {
        *block = (slave >> layout.blockShift) & ((1u << blockBits) - 1);
    }
    return true;
}

uint32_t EmulatedChip::CellAddress(uint32_t block, uint32_t wordAddress) const
{
    const uint32_t w = m_oConfig.addressBits;
    // Example: with 8 address bits, block 1 and word address 0x1234, only 0x34 is kept, giving
    // cell 0x134, which a 256-byte chip wraps to 0x34.
    const uint64_t word = wordAddress & ((1ull << w) - 1);
    const uint64_t cell = (static_cast<uint64_t>(block) << w) | word;
    return static_cast<uint32_t>(cell % Size());
}

uint8_t EmulatedChip::Stuck(uint32_t address, uint8_t value) const
{
    for (const StuckBits& s : m_oStuck)
    {
        if (s.address == address)
        {
            // Entries apply in the order they were added, so a later entry wins on overlapping
            // mask bits.
            value = static_cast<uint8_t>((value & ~s.mask) | (s.value & s.mask));
        }
    }
    return value;
}

void EmulatedChip::PageWrite(uint32_t address, const uint8_t* data, size_t size)
{
    const uint64_t page = m_oConfig.pageSize;
    const uint64_t base = address - address % page;
    uint64_t inPage = address % page;
    for (size_t i = 0; i < size; ++i)
    {
        const uint32_t cell = static_cast<uint32_t>((base + inPage) % Size());
        m_oMemory[cell] = Stuck(cell, data[i]);
        // Example with 16-byte pages: writing 4 bytes at 0x1E fills 0x1E, 0x1F, 0x10 and 0x11 and
        // leaves the pointer at 0x12.
        inPage = (inPage + 1) % page;
    }
    m_nPointer = static_cast<uint32_t>((base + inPage) % Size());
}

void EmulatedChip::Read(uint32_t address, uint8_t* out, size_t size)
{
    uint32_t cell = address % Size();
    // The span a sequential read wraps in, and its first cell.
    uint64_t span = Size();
    if (m_oConfig.readWrapsInBlock && (m_oConfig.usage & 3) != 0)
    {
        // Example: with 8 address bits, a 1024-byte chip reads 4 bytes at 0x1FE as 0x1FE, 0x1FF,
        // 0x100, 0x101 and leaves the pointer at 0x102.
        span = std::min<uint64_t>(span, uint64_t(1) << m_oConfig.addressBits);
    }
    const uint64_t base = cell - cell % span;
    for (size_t i = 0; i < size; ++i)
    {
        out[i] = m_oMemory[cell];
        cell = static_cast<uint32_t>((base + (cell - base + 1) % span) % Size());
    }
    m_nPointer = cell;
}

void EmulatedChip::StickBits(uint32_t address, uint8_t mask, uint8_t value)
{
    address %= Size();
    m_oStuck.push_back({address, mask, value});
    m_oMemory[address] = Stuck(address, m_oMemory[address]);
}

} // namespace standin
