/*
 * Checks the small value rules of the hex file window: which save format a pattern index picks,
 * how a 32-bit offset maps to a signed slider position and back, how an offset is written as hex
 * text, and how a typed byte text in base 16 or 10 is clamped into one byte.
 */
#include "hexeditvalues.h"

#include "hexfile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>

namespace
{

TEST(HexfileWindowRules, SaveFormatsSliderAndByteValues)
{
    EXPECT_EQ(SaveFormatOfPattern(0), HEXFORMAT_INTEL);
    EXPECT_EQ(SaveFormatOfPattern(1), HEXFORMAT_MOTOROLA);
    EXPECT_EQ(SaveFormatOfPattern(2), HEXFORMAT_BINARY);
    // Any index outside 0 to 2, negative or too large, falls back to binary.
    EXPECT_EQ(SaveFormatOfPattern(-1), HEXFORMAT_BINARY);
    EXPECT_EQ(SaveFormatOfPattern(7), HEXFORMAT_BINARY);

    // Offsets above 0x7FFFFFFF clamp to the largest position the signed slider can hold.
    const struct
    {
        uint32_t offset;
        int32_t position;
    } slider[] = {{0, 0},
                  {0x100, 0x100},
                  {0x7FFFFFFF, 0x7FFFFFFF},
                  {0x80000000u, 0x7FFFFFFF},
                  {0xFFFFFFFFu, 0x7FFFFFFF}};
    for (const auto& s : slider)
        EXPECT_EQ(SliderPositionOfOffset(s.offset), s.position) << std::hex << s.offset;
    EXPECT_EQ(OffsetOfSliderPosition(0x1234), 0x1234u);
    // A negative position gives offset 0 rather than a wrapped large offset.
    EXPECT_EQ(OffsetOfSliderPosition(-5), 0u);

    EXPECT_EQ(OffsetText(0), "0x0");
    EXPECT_EQ(OffsetText(0x100), "0x100");
    EXPECT_EQ(OffsetText(0xFFFFFFF0u), "0xFFFFFFF0");

    // Values above 0xFF clamp to 255, and negative or empty texts give 0; "0x100" in base 16 and
    // "256" in base 10 both show the upper clamp.
    const struct
    {
        const char* text;
        int base;
        uint8_t value;
    } bytes[] = {{"0xAB", 16, 0xAB}, {"ff", 16, 0xFF}, {"0x100", 16, 0xFF}, {"-1", 16, 0},
                 {"", 16, 0},        {"171", 10, 171}, {"256", 10, 255},    {"-3", 10, 0}};
    for (const auto& b : bytes)
        EXPECT_EQ(ByteValueOfText(b.text, b.base), b.value) << '"' << b.text << "\" base " << b.base;
}

} // namespace
