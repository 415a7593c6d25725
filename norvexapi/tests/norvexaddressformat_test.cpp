// The address format word as every layer reads it: word bits, chip-enable usage, block bits and
// count, the highest offset it reaches, and whether the adapter can place its block bits.
#include "norvexaddressformat.h"

#include <gtest/gtest.h>

TEST(NorvexAddressFormat, DecodesTheWord)
{
    struct Case
    {
        uint32_t word;
        uint32_t wordBits;
        uint32_t usage;
        uint32_t blockBits;
        uint32_t blockCount;
        uint64_t highest;
        bool placeable;
    };
    const Case cases[] = {
        {0x0008, 8, 0, 0, 1, 0xFF, true},
        {0x0308, 8, 3, 3, 8, 0x7FF, true},
        {0x0510, 16, 5, 1, 2, 0x1FFFF, true},
        {0x0610, 16, 6, 2, 4, 0x3FFFF, true},
        {0x0710, 16, 7, 3, 8, 0x7FFFF, true},
        // Bits above 10 are not part of the format.
        {0xF808, 8, 0, 0, 1, 0xFF, true},
        {0x0000, 0, 0, 0, 1, 0x0, false},
        {0x0011, 17, 0, 0, 1, 0x1FFFF, false},
        {0x0502, 2, 5, 1, 2, 0x7, false},
        {0x0503, 3, 5, 1, 2, 0xF, true},
        {0x0601, 1, 6, 2, 4, 0x7, false},
        {0x0101, 1, 1, 1, 2, 0x3, true},
        {0x00FF, 255, 0, 0, 1, UINT64_MAX, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.word);
        const NorvexAddressFormat format(c.word);
        EXPECT_EQ(format.WordBits(), c.wordBits);
        EXPECT_EQ(format.ChipEnableUsage(), c.usage);
        EXPECT_EQ(format.BlockBits(), c.blockBits);
        EXPECT_EQ(format.BlockCount(), c.blockCount);
        EXPECT_EQ(format.HighestAddress(), c.highest);
        EXPECT_EQ(format.IsPlaceable(), c.placeable);
        EXPECT_EQ(format.Word(), c.word & 0x7FF);
    }
    // A type's values pack into the word as (usage << 8) | bits.
    EXPECT_EQ(NorvexAddressFormat::Of(8, CE_A2_A1_A0).Word(), 0x0308u);
    EXPECT_EQ(NorvexAddressFormat::Of(16, CE_A0_E1_E0).Word(), 0x0510u);
    EXPECT_EQ(NorvexAddressFormat::Of(30, CE_E2_E1_A0).HighestAddress(), 0x7FFFFFFFu);
    EXPECT_EQ(NorvexAddressFormat::Of(300, CE_E2_E1_E0).HighestAddress(), UINT64_MAX);
}
