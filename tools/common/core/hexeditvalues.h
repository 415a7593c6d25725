// The hex document window's values without the window: the format a Save As pattern writes, and
// the edit dialog's offsets and byte values.
#pragma once

#include <cstdint>
#include <string>

// The file format that a pattern of the Save As dialog writes: 0 Intel HEX, 1 S-records, any
// other binary.
int SaveFormatOfPattern(int nPattern);

// The edit dialog's slider covers the offsets 0..0x7FFFFFFF one by one (the toolkit's slider is
// signed); a higher offset puts it at its end, and the offset field reaches every 32-bit offset.
int32_t SliderPositionOfOffset(uint32_t nOffset);
uint32_t OffsetOfSliderPosition(int32_t nPosition);
// "0x" and upper-case hex digits of the whole unsigned 32-bit offset.
std::string OffsetText(uint32_t nOffset);
// A byte value typed in base 16 or 10, held in 0..255 instead of wrapping (0x100 is not 0).
uint8_t ByteValueOfText(const char* pszText, int nBase);
