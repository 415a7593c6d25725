// One serial I2C EEPROM as the stand-in adapter emulates it: memory, page writes that wrap inside
// their page, sequential reads that wrap at the end of the chip (or of the chip-enable block),
// chip-enable straps and block bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace standin
{

struct ChipConfig
{
    uint32_t size = 256;      // bytes; addresses beyond it wrap, as the chip ignores higher bits
    uint32_t pageSize = 8;    // bytes of one write page (0 is taken as 1)
    uint32_t addressBits = 8; // word-address bits taken from the sub-address (1 byte up to 8, else 2)
    uint32_t usage = 0;       // chip-enable usage code 0..7 (bits 0-1: block bits in the slave address)
    uint32_t strap = 0;       // the chip address its chip-enable pins are wired to
    uint8_t fill = 0xFF;      // content at start
    // Where a sequential read wraps: false at the end of the chip, true at the end of the
    // chip-enable block it started in (2^addressBits bytes), as some chips with block bits in the
    // slave address do (the 24xx1025 family wraps to the block's first cell).
    bool readWrapsInBlock = false;
};

// A chip of size bytes with pages of pageSize bytes and addressBits word-address bits; the rest
// as given, else as a ChipConfig starts.
inline ChipConfig MakeChip(uint32_t size, uint32_t pageSize, uint32_t addressBits, uint32_t usage = 0,
                           uint32_t strap = 0, uint8_t fill = 0xFF)
{
    ChipConfig chip;
    chip.size = size;
    chip.pageSize = pageSize;
    chip.addressBits = addressBits;
    chip.usage = usage;
    chip.strap = strap;
    chip.fill = fill;
    return chip;
}

class EmulatedChip
{
public:
    explicit EmulatedChip(const ChipConfig& config);

    const ChipConfig& Config() const { return m_oConfig; }

    // True when the chip acknowledges this slave address (bit 0, the read/write bit, is ignored);
    // then *block holds the block bits that the address carries.
    bool Matches(uint32_t slave, uint32_t* block) const;

    // Number of sub-address bytes the chip expects: 1 for up to 8 address bits, else 2.
    uint32_t AddressBytes() const { return m_oConfig.addressBits <= 8 ? 1 : 2; }

    // The memory cell that a block and a word address select.
    uint32_t CellAddress(uint32_t block, uint32_t wordAddress) const;

    // A page write from the cell address on; bytes beyond the page end wrap to the page start.
    void PageWrite(uint32_t address, const uint8_t* data, size_t size);

    // A sequential read from the cell address on, wrapping at the end of the chip, or of the block
    // with readWrapsInBlock.
    void Read(uint32_t address, uint8_t* out, size_t size);

    // The chip's internal address counter (current-address reads continue from it).
    uint32_t Pointer() const { return m_nPointer; }
    void SetPointer(uint32_t address) { m_nPointer = address % Size(); }

    uint32_t Size() const { return static_cast<uint32_t>(m_oMemory.size()); }
    std::vector<uint8_t>& Memory() { return m_oMemory; }

    // Forces the bits of mask at address to value on every later write (and now).
    void StickBits(uint32_t address, uint8_t mask, uint8_t value);

private:
    uint8_t Stuck(uint32_t address, uint8_t value) const;

    struct StuckBits
    {
        uint32_t address;
        uint8_t mask;
        uint8_t value;
    };

    ChipConfig m_oConfig;
    std::vector<uint8_t> m_oMemory;
    std::vector<StuckBits> m_oStuck;
    uint32_t m_nPointer = 0;
};

} // namespace standin
