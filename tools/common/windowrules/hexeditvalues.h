// The hex document window's values without the window: the format a Save As pattern writes, and
// the edit dialog's offsets and byte values.
#pragma once

#include <cstdint>
#include <string>

// The file format that a pattern of the Save As dialog writes: 0 Intel HEX, 1 S-records, any
// other binary.
int SaveFormatOfPattern(int nPattern);

// The edit dialog's slider covers every 32-bit offset in kOffsetSliderTop + 1 steps of
// kOffsetSliderStep bytes: the toolkit's slider computes its thumb from the range times its
// length in pixels in signed 32 bits, so a range of more than about 2^31 / 30000 overflows, puts
// the thumb anywhere and turns every drag into position 0. Position p means offset
// p * kOffsetSliderStep (the last one 0xFFFFFFFF); an offset shows at the nearest position.
constexpr int32_t kOffsetSliderTop = 0xFFFF;
constexpr uint32_t kOffsetSliderStep = 0x10001;
int32_t SliderPositionOfOffset(uint32_t nOffset);
// Positions outside the slider's range are held at its ends.
uint32_t OffsetOfSliderPosition(int32_t nPosition);
// "0x" and upper-case hex digits of the whole unsigned 32-bit offset.
std::string OffsetText(uint32_t nOffset);
// A byte value typed in base 16 or 10, held in 0..255 instead of wrapping (0x100 is not 0).
uint8_t ByteValueOfText(const char* pszText, int nBase);
