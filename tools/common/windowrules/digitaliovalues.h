// The digital-I/O panel's values without the panel: the settings key of a calibration point, the
// calibrated reading of an analog register and the word of a row of output switches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Settings-store key of one calibration point: "FX%ld-%s" of the register number counted from 1
// and the point's name, so register AR0's first raw value is FX1-X1.
std::string DigitalIOCalibrationKey(long registerIndex, const char* pointName);

// The line through (x1, y1) and (x2, y2) at x, in single precision as the panel shows it; equal
// x1 and x2 give a value that is not finite.
float DigitalIOLinearInterpolate(float x, float x1, float y1, float x2, float y2);

// The output word of a row of output switches: bit i set when switch i is on (at most 32).
uint32_t DigitalIOOutputWord(const std::vector<bool>& states);
