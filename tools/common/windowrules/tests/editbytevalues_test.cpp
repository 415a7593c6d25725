#include "editbytevalues.h"

#include "hexfile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <tuple>

namespace
{

TEST(EditByteValues, SliderOffsetsAndByteValues)
{
    // The slider spans every 32-bit offset: its ends are 0 and 0xFFFFFFFF, an offset shows at
    // its nearest position, and a position means one offset, whatever the slider was given.
    const struct
    {
        uint32_t offset;
        int32_t position;
    } slider[] = {{0, 0},
                  {0x100, 0},
                  {0x8000, 0},
                  {0x8001, 1},
                  {0x10001, 1},
                  {0x7FFFFFFF, 0x7FFF},
                  {0x80000000u, 0x8000},
                  {0xFFFF0000u, 0xFFFE},
                  {0xFFFFFFFFu, kOffsetSliderTop}};
    for (const auto& s : slider)
        EXPECT_EQ(SliderPositionOfOffset(s.offset), s.position) << std::hex << s.offset;
    const struct
    {
        int32_t position;
        uint32_t offset;
    } offsets[] = {{0, 0},
                   {1, 0x10001},
                   {0x8000, 0x80008000u},
                   {kOffsetSliderTop, 0xFFFFFFFFu},
                   {-5, 0},
                   {kOffsetSliderTop + 1, 0xFFFFFFFFu},
                   {0x7FFFFFFF, 0xFFFFFFFFu}};
    for (const auto& o : offsets)
        EXPECT_EQ(OffsetOfSliderPosition(o.position), o.offset) << std::hex << o.position;
    for (int32_t position : {0, 1, 0x1234, 0x8000, kOffsetSliderTop})
        EXPECT_EQ(SliderPositionOfOffset(OffsetOfSliderPosition(position)), position);

    EXPECT_EQ(OffsetText(0), "0x0");
    EXPECT_EQ(OffsetText(0x100), "0x100");
    EXPECT_EQ(OffsetText(0xFFFFFFF0u), "0xFFFFFFF0");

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

// A new offset brings the byte the image holds there, or 0 where none is held; a value set holds
// until the offset changes, and setting the same offset again does not change it.
TEST(EditByteValues, EditValuesFollowTheOffset)
{
    CHexfile image;
    const unsigned char low[] = {0x12, 0x34};
    image.AddBlock(0x1234, low, sizeof low);
    const unsigned char high[] = {0xEE};
    image.AddBlock(0xFFFFFFFFu, high, sizeof high);
    image.UpdateAddressRange();

    CEditByteValues values(image, 0x1234);
    const auto state = [&values]
    { return std::make_tuple(values.GetOffset(), int(values.GetValue()), values.IsHeld()); };
    EXPECT_EQ(state(), std::make_tuple(0x1234u, 0x12, true));
    values.SetOffset(0x1235);
    EXPECT_EQ(state(), std::make_tuple(0x1235u, 0x34, true));
    values.SetValue(0xAB);
    values.SetOffset(0x1235);
    EXPECT_EQ(state(), std::make_tuple(0x1235u, 0xAB, true));
    values.SetOffset(0x1236);
    EXPECT_EQ(state(), std::make_tuple(0x1236u, 0x00, false));
    values.SetOffset(0x1233);
    EXPECT_EQ(state(), std::make_tuple(0x1233u, 0x00, false));
    values.SetOffset(0xFFFFFFFFu);
    EXPECT_EQ(state(), std::make_tuple(0xFFFFFFFFu, 0xEE, true));

    CEditByteValues gap(image, 0x10);
    EXPECT_EQ(std::make_tuple(int(gap.GetValue()), gap.IsHeld()), std::make_tuple(0, false));
}

} // namespace
