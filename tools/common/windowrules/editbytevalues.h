// The Edit byte dialog's values without the window: the offset its slider and offset field show,
// the byte value typed, and the byte that the image holds at the offset.
#pragma once

#include <cstdint>
#include <string>

class CHexfile;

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

// The edit dialog's offset and byte. Whenever the offset changes, the byte becomes the one the
// image holds there, so that Accept writes what the fields show at the offset shown; an offset
// that no block holds shows 0, which Accept adds as a new byte. A value typed holds until the
// offset changes again.
class CEditByteValues
{
public:
    CEditByteValues(const CHexfile& oImage, uint32_t nOffset);

    // Setting the offset it already has keeps the value (the field repeats its text on Enter).
    void SetOffset(uint32_t nOffset);
    void SetValue(uint8_t byValue) { m_byValue = byValue; }
    uint32_t GetOffset() const { return m_nOffset; }
    uint8_t GetValue() const { return m_byValue; }
    // Whether a block of the image holds the offset.
    bool IsHeld() const { return m_bHeld; }

private:
    void Load();

    const CHexfile& m_oImage;
    uint32_t m_nOffset;
    uint8_t m_byValue = 0;
    bool m_bHeld = false;
};
