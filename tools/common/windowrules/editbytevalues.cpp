/*
 * Converts offsets to and from slider positions and hex text, and clamps a typed byte value. It
 * also keeps the edit dialog's offset and byte, reloading the byte and its held flag from the
 * image whenever the offset changes.
 */
#include "editbytevalues.h"

#include "hexfile.h"
#include "integertext.h"

#include <algorithm>
#include <cstdio>

int32_t SliderPositionOfOffset(uint32_t nOffset)
{
    // Adding half a step before dividing rounds to the nearest position, and 64 bits keep
    // 0xFFFFFFFF + 0x8000 from wrapping; 0xFFFFFFFF gives 0xFFFF.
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

CEditByteValues::CEditByteValues(const CHexfile& oImage, uint32_t nOffset)
    : m_oImage(oImage), m_nOffset(nOffset)
{
    Load();
}

void CEditByteValues::SetOffset(uint32_t nOffset)
{
    if (nOffset == m_nOffset)
    {
        return;
    }
    m_nOffset = nOffset;
    Load();
}

void CEditByteValues::Load()
{
    m_bHeld = false;
    for (const auto& pBlock : m_oImage.GetBlocks())
    {
        if (pBlock->Holds(m_nOffset))
        {
            m_bHeld = true;
            break;
        }
    }
    m_byValue = m_oImage.GetByte(m_nOffset);
}
