// The table of the hex file formats.
#include "hexformat.h"

#include <algorithm>
#include <array>

namespace hexformat
{

namespace
{

// Made on first use, after the readers and writers it names.
const std::array<CFormat, 3>& Formats()
{
    static const std::array<CFormat, 3> s_aFormats{{
        {HEXFORMAT_INTEL, ':', &IntelReader(), nullptr, IntelWriter()},
        {HEXFORMAT_MOTOROLA, 'S', &SRecordReader(), nullptr, SRecordWriter()},
        {HEXFORMAT_BINARY, '\0', nullptr, &BinaryReader(), BinaryWriter()},
    }};
    return s_aFormats;
}

// The format of every file and save that no other format claims (binary): the one that no
// first character detects.
const CFormat& Fallback()
{
    static const CFormat& s_oFallback = *std::find_if(
        Formats().begin(), Formats().end(), [](const CFormat& oFormat) { return oFormat.cFirst == '\0'; });
    return s_oFallback;
}

} // namespace

const CFormat* FindFormat(int nFormat)
{
    for (const CFormat& oFormat : Formats())
    {
        if (oFormat.nFormat == nFormat)
        {
            return &oFormat;
        }
    }
    return nullptr;
}

const CFormat& DetectFormat(char cFirst)
{
    for (const CFormat& oFormat : Formats())
    {
        if (oFormat.cFirst != '\0' && oFormat.cFirst == cFirst)
        {
            return oFormat;
        }
    }
    return Fallback();
}

const CWriter& WriterFor(int nFormat)
{
    const CFormat* pFormat = FindFormat(nFormat);
    return (pFormat != nullptr ? *pFormat : Fallback()).oWriter;
}

} // namespace hexformat
