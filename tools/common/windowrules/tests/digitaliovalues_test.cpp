/*
 * Checks the calibration helpers: the key built from a number and a channel name, linear
 * interpolation through two points (rising, falling, flat and vertical lines), and packing
 * booleans into an output word.
 */
#include "digitaliovalues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

TEST(DigitalIOCalibration, KeysAndLine)
{
    EXPECT_EQ(DigitalIOCalibrationKey(1, "X1"), "FX1-X1");
    EXPECT_EQ(DigitalIOCalibrationKey(4, "Y2"), "FX4-Y2");
    EXPECT_EQ(DigitalIOCalibrationKey(12, "X2"), "FX12-X2");

    struct Case
    {
        float x, x1, y1, x2, y2, expected;
    };
    // x = 38400 lies halfway from 12800 to 64000, giving 50; x = 0 lies a quarter span below x1,
    // giving -25; swapped points give the same line.
    const Case cases[] = {
        {12800, 12800, 0, 64000, 100, 0.0f},
        {38400, 12800, 0, 64000, 100, 50.0f},
        {64000, 12800, 0, 64000, 100, 100.0f},
        {0, 12800, 0, 64000, 100, -25.0f},
        {5, 0, 10, 10, 20, 15.0f},
        {5, 10, 20, 0, 10, 15.0f},
        {100, 0, 5, 1000, 5, 5.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(DigitalIOLinearInterpolate(c.x, c.x1, c.y1, c.x2, c.y2), c.expected) << c.x;
    // Equal x1 and x2 leave no slope, so the result must be non-finite.
    EXPECT_FALSE(std::isfinite(DigitalIOLinearInterpolate(100, 500, 0, 500, 100)));
}

TEST(DigitalIOCalibration, OutputWord)
{
    EXPECT_EQ(DigitalIOOutputWord({}), 0u);
    // Element i sets bit i: elements 1 and 3 give 0xA.
    EXPECT_EQ(DigitalIOOutputWord({false, true, false, true}), 0xAu);
    // Only 32 bits fit, so extra values are dropped.
    EXPECT_EQ(DigitalIOOutputWord(std::vector<bool>(40, true)), 0xFFFFFFFFu);
}
} // namespace
