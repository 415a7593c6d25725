/*
 * Three helpers that share no state: the settings key of a calibration point, the value on a
 * two-point line, and the bit word of a row of output switches.
 */
#include "digitaliovalues.h"

#include <cstdio>

std::string DigitalIOCalibrationKey(long registerIndex, const char* pointName)
{
    char key[64];
    std::snprintf(key, sizeof key, "FX%ld-%s", registerIndex, pointName != nullptr ? pointName : "");
    return key;
}

float DigitalIOLinearInterpolate(float x, float x1, float y1, float x2, float y2)
{
    // Slope times x plus intercept; for example (12800, 0) and (64000, 100) at 38400 give 75 - 25
    // = 50.
    const float a = (y2 - y1) * x / (x2 - x1);
    const float b = y1 - (y2 - y1) * x1 / (x2 - x1);
    return a + b;
}

uint32_t DigitalIOOutputWord(const std::vector<bool>& states)
{
    uint32_t word = 0;
    for (size_t i = 0; i < states.size() && i < 32; ++i)
    {
        if (states[i])
            word |= uint32_t{1} << i;
    }
    return word;
}
