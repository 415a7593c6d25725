// The address format of an EEPROM: the word that carries a chip's addressing from its type
// through the programming engine to the I2C client, and what it says. Bits 0-7 are the number of
// word-address bits, bits 8-10 the chip-enable usage code, whose bits 0-1 give the number of
// block bits: memory-offset bits above the word address that travel in the slave address.
#pragma once

#include <cstdint>

// Chip-enable usage codes: which chip-enable pins carry block-address bits instead of the chip
// address. Codes 4 and 7 are never offered to the user.
enum : uint16_t
{
    CE_E2_E1_E0 = 0,
    CE_E2_E1_A0 = 1,
    CE_E2_A1_A0 = 2,
    CE_A2_A1_A0 = 3,
    CE_A0_E1_E0 = 5,
    CE_A1_A0_E0 = 6
};

class NorvexAddressFormat
{
public:
    // Decodes a format word.
    explicit constexpr NorvexAddressFormat(uint32_t uWord)
        : m_uWordBits(uWord & 0xFF), m_uUsage((uWord >> 8) & 7)
    {
    }
    // A type's values as they are; Word() packs them (values beyond the word's fields run over).
    static constexpr NorvexAddressFormat Of(uint32_t uWordBits, uint32_t uUsage)
    {
        return NorvexAddressFormat(uWordBits, uUsage, 0);
    }

    constexpr uint32_t Word() const { return (m_uUsage << 8) | m_uWordBits; }
    constexpr uint32_t WordBits() const { return m_uWordBits; }
    constexpr uint32_t ChipEnableUsage() const { return m_uUsage; }
    constexpr uint32_t BlockBits() const { return m_uUsage & 3; }
    constexpr uint32_t BlockCount() const { return 1u << BlockBits(); }
    // The bytes of one chip-enable block, 2^word bits; saturated beyond 64 bits.
    constexpr uint64_t BlockSize() const
    {
        return m_uWordBits >= 64 ? UINT64_MAX : uint64_t(1) << m_uWordBits;
    }
    // The highest offset the format reaches, 2^(word bits + block bits) - 1; saturated beyond 64 bits.
    constexpr uint64_t HighestAddress() const
    {
        const uint32_t uBits = m_uWordBits + BlockBits();
        return uBits >= 64 ? UINT64_MAX : (uint64_t(1) << uBits) - 1;
    }
    // Whether the adapter can place the block bits in the slave address: it shifts the offset down
    // by (word bits - 3) for code 5, (- 2) for code 6 and (- 1) otherwise, which needs that many
    // word-address bits; and a chip takes 1 to 16 of them.
    constexpr bool IsPlaceable() const
    {
        if (m_uWordBits < 1 || m_uWordBits > 16)
            return false;
        const uint32_t uMinBits = m_uUsage == CE_A0_E1_E0 ? 3 : m_uUsage == CE_A1_A0_E0 ? 2 : 1;
        return BlockBits() == 0 || m_uWordBits >= uMinBits;
    }

private:
    constexpr NorvexAddressFormat(uint32_t uWordBits, uint32_t uUsage, int)
        : m_uWordBits(uWordBits), m_uUsage(uUsage)
    {
    }

    uint32_t m_uWordBits;
    uint32_t m_uUsage;
};
