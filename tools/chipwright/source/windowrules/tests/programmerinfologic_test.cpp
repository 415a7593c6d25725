// The settings panel's rules: which item of the bit-rate list shows a rate, how the chip-address
// box is read, and the texts of the property fields.
#include "programmerinfologic.h"

#include "eeprom.h"
#include "jobsetup.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace
{

TEST(ProgrammerInfoLogic, BaudrateListShowsTheRateTheJobTakes)
{
    struct Case
    {
        int index;
        int rate;
    };
    // A rate that is not exactly offered (100, 0, 99999, 1000000) shows the last item, 400 kBit/s.
    const Case toIndex[] = {{0, 50000}, {1, 100000}, {2, 200000}, {3, 400000},
                            {3, 100},   {3, 0},      {3, 99999},  {3, 1000000}};
    for (const Case& c : toIndex)
        EXPECT_EQ(CProgrammerInfoLogic::IndexOfBaudrate(static_cast<uint32_t>(c.rate)), c.index) << c.rate;

    // Every offered rate has its item, which shows it.
    for (int i = 0; i < CJobSetup::BAUDRATE_COUNT; ++i)
        EXPECT_EQ(CProgrammerInfoLogic::IndexOfBaudrate(static_cast<uint32_t>(CJobSetup::OfferedBaudrate(i))),
                  i);
    EXPECT_STREQ(CProgrammerInfoLogic::BaudrateItemText(0), " 50 kBit/s");
    EXPECT_STREQ(CProgrammerInfoLogic::BaudrateItemText(3), "400 kBit/s");
    // Index 4 lies past the four items and gives null.
    EXPECT_EQ(CProgrammerInfoLogic::BaudrateItemText(4), nullptr);
}

TEST(ProgrammerInfoLogic, ChipAddressTextIsReadAsTheJobTakesIt)
{
    struct Case
    {
        const char* text;
        int count;
        int expected;
    };
    // Values above count - 1 clamp to it and negatives to 0; a count of 0 or 1 leaves only 0.
    // "65536" gives 7, not 0, so the text is not cut to 16 bits before clamping, and "99999999999"
    // saturates before it is clamped.
    const Case cases[] = {
        {"0", 8, 0},     {"7", 8, 7},           {"9", 8, 7},  {"-3", 8, 0}, {"abc", 8, 0},
        {"3", 4, 3},     {"5", 1, 0},           {" 2", 4, 2}, {"2x", 4, 2}, {"65543", 8, 7},
        {"65536", 8, 7}, {"99999999999", 8, 7}, {"4", 0, 0},  {"", 8, 0},
    };
    for (const Case& c : cases)
    {
        const int64_t parsed = CProgrammerInfoLogic::ParseChipAddressText(c.text);
        EXPECT_EQ(CJobSetup::ClampChipAddress(parsed, c.count), c.expected)
            << '"' << c.text << "\" of " << c.count;
    }
}

TEST(ProgrammerInfoLogic, FieldTexts)
{
    EXPECT_EQ(CProgrammerInfoLogic::SlaveAddressText(0xa0), "0xa0");
    EXPECT_EQ(CProgrammerInfoLogic::SlaveAddressText(0x0c), "0x0c");
    // "%02x" sets only a minimum width, so 0x1ac keeps all three digits.
    EXPECT_EQ(CProgrammerInfoLogic::SlaveAddressText(0x1ac), "0x1ac");

    struct Format
    {
        uint16_t bits;
        uint16_t usage;
        const char* text;
    };
    // Codes 0, 4 and 7 show only the bits; 7 with 0 bits is also what a null type shows.
    const Format formats[] = {{8, 0, "8 bit"},          {8, 1, "8 bit+E0"}, {8, 2, "8 bit+E0,E1"},
                              {8, 3, "8 bit+E0,E1,E2"}, {16, 4, "16 bit"},  {16, 5, "16 bit+E2"},
                              {16, 6, "16 bit+E2,E1"},  {0, 7, "0 bit"}};
    for (const Format& f : formats)
        EXPECT_EQ(CProgrammerInfoLogic::AddressFormatText(f.bits, f.usage), f.text);

    EXPECT_EQ(CProgrammerInfoLogic::PageSizeText(16, 256), "16 byte/256 byte");
    // 65536 bytes are shown as 64 kbyte, and a block size of 0 as "0 kbyte".
    EXPECT_EQ(CProgrammerInfoLogic::PageSizeText(128, 65536), "128 byte/64 kbyte");
    EXPECT_EQ(CProgrammerInfoLogic::PageSizeText(8, 0), "8 byte/0 kbyte");

    // A type's fields; a name the list does not hold shows the fallback values.
    const CEEPromType twoBlocks("TwoBlocks", 512, 16, 8, 1, false, 0);
    const CProgrammerInfoLogic::TypeTexts texts = CProgrammerInfoLogic::TextsOfType(&twoBlocks);
    EXPECT_EQ(texts.size, "512 byte");
    EXPECT_EQ(texts.page, "16 byte/256 byte");
    EXPECT_EQ(texts.addressFormat, "8 bit+E0");
    // A null type shows the fallback values: size 0, page 8 and no address bits.
    const CProgrammerInfoLogic::TypeTexts fallback = CProgrammerInfoLogic::TextsOfType(nullptr);
    EXPECT_EQ(fallback.size, "0 kbyte");
    EXPECT_EQ(fallback.page, "8 byte/0 kbyte");
    EXPECT_EQ(fallback.addressFormat, "0 bit");
}
} // namespace
