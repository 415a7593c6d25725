/*
 * Maps the hex window's values to and from the edit dialog's controls. It turns a Save As pattern
 * index into a file format, converts offsets to and from slider positions, formats an offset as
 * hex text, and turns typed text into a byte held in 0..255.
 */
#include "hexeditvalues.h"

#include "hexfile.h"
#include "integertext.h"

#include <algorithm>
#include <cstdio>

int SaveFormatOfPattern(int nPattern)
{
    switch (nPattern)
    {
    case 0:
        return HEXFORMAT_INTEL;
    case 1:
        return HEXFORMAT_MOTOROLA;
    default:
        return HEXFORMAT_BINARY;
    }
}

int32_t SliderPositionOfOffset(uint32_t nOffset)
{
    // Widened to 64 bits so that adding half a step cannot wrap. The top offset gives (0xFFFFFFFF
    // + 0x8000) / 0x10001 = 0xFFFF, the last position.
    return static_cast<int32_t>((uint64_t{nOffset} + kOffsetSliderStep / 2) / kOffsetSliderStep);
}

uint32_t OffsetOfSliderPosition(int32_t nPosition)
{
    return static_cast<uint32_t>(std::clamp<int32_t>(nPosition, 0, kOffsetSliderTop)) * kOffsetSliderStep;
}

std::string OffsetText(uint32_t nOffset)
{
    char szText[16];
    std::snprintf(szText, sizeof szText, "0x%X", static_cast<unsigned>(nOffset));
    return szText;
}

uint8_t ByteValueOfText(const char* pszText, int nBase)
{
    const int32_t nValue = ParseInt32Text(pszText, nBase);
    return static_cast<uint8_t>(std::clamp<int32_t>(nValue, 0, 255));
}
