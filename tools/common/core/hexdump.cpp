// The hex dump of an image and the index of its blocks in address order that the dump walks.
#include "hexfile.h"
#include "hexio.h"

#include <algorithm>
#include <cstring>
#include <vector>

using hexio::PutHex;

namespace
{
// At most this many bytes per line; the widest line, 9 + 512 * 3 + 64 + 512 + 1 = 2122 characters,
// fits the 5120-character scratch line of GetDumpLineWidth.
constexpr int kMaxBytesPerLine = 512;

// One dump line of the nInRange bytes that lie in the range (the rest of the line is padding).
char* FormatDumpLine(char* p, uint64_t ullAddress, const unsigned char* pData, const unsigned char* pValid,
                     int nInRange, int nBytesPerLine)
{
    // Only the low 32 bits of the address are printed, so 0x100000010 shows as 00000010.
    p = PutHex(p, ullAddress & 0xFFFFFFFF, 8);
    *p++ = ' ';
    // Each byte takes three characters and each group of eight one more; 16 bytes per line give 9
    // + 48 + 2 + 16 + 1 = 76 characters.
    for (int i = 0; i < nBytesPerLine; ++i)
    {
        if (i % 8 == 0)
        {
            *p++ = ' ';
        }
        // Places past the range are padded with blanks so that a short last line keeps its
        // columns.
        if (i >= nInRange)
        {
            *p++ = ' ';
            *p++ = ' ';
        }
        else if (pValid[i])
        {
            p = PutHex(p, pData[i], 2);
        }
        else
        {
            *p++ = '-';
            *p++ = '-';
        }
        *p++ = ' ';
    }
    for (int i = 0; i < nBytesPerLine; ++i)
    {
        char c = ' ';
        // Bytes outside the range or not set show as a blank in the text column, not a dot.
        if (i < nInRange && pValid[i])
        {
            const unsigned char by = pData[i];
            c = (by < 0x20 || by >= 0x7F) ? '.' : static_cast<char>(by);
        }
        *p++ = c;
    }
    *p++ = '\n';
    return p;
}
} // namespace

// Every line has the same length whatever the bytes, so one line formatted from zeros measures
// them all. A dump therefore needs lines times this width plus one terminating character. The
// result is 0 for a width outside 1..512.
int CHexfile::GetDumpLineWidth(int nBytesPerLine)
{
    if (nBytesPerLine < 1 || nBytesPerLine > kMaxBytesPerLine)
    {
        return 0;
    }
    unsigned char abyData[kMaxBytesPerLine] = {};
    unsigned char abyValid[kMaxBytesPerLine] = {};
    char szLine[5120];
    const char* pEnd = FormatDumpLine(szLine, 0, abyData, abyValid, nBytesPerLine, nBytesPerLine);
    return static_cast<int>(pEnd - szLine);
}

// Dumps the whole image, from address 0 to the highest address.
int CHexfile::Dump(char* pOut, int nBytesPerLine) const
{
    return Dump(pOut, nBytesPerLine, 0, m_ullMaxAddress);
}

int CHexfile::Dump(char* pOut, int nBytesPerLine, uint64_t ullFrom, uint64_t ullTo) const
{
    // The index is built anew on each call; keeping a CHexImageIndex spares that when dumping the
    // same image repeatedly.
    return CHexImageIndex(*this).Dump(pOut, nBytesPerLine, ullFrom, ullTo);
}

// ---------------------------------------------------------------------------------------------
// CHexImageIndex

CHexImageIndex::CHexImageIndex(const CHexfile& oImage) : m_ullMaxAddress(oImage.GetMaxAddress())
{
    const CHexBlockList& oBlocks = oImage.GetBlocks();
    m_oEntries.reserve(oBlocks.size());
    for (size_t n = 0; n < oBlocks.size(); ++n)
    {
        const CHexBlock& oBlock = *oBlocks[n];
        // Empty blocks are left out because their last address would lie before their start.
        if (oBlock.m_nSize > 0)
        {
            m_oEntries.push_back(
                Entry{oBlock.m_ullStart, oBlock.m_ullStart + (oBlock.m_nSize - 1), oBlock.m_pData.get(), n});
        }
    }
    // Ties keep list order, so nOrder still tells which of two blocks at one start comes later.
    const auto byStart = [](const Entry& a, const Entry& b)
    { return a.ullStart < b.ullStart || (a.ullStart == b.ullStart && a.nOrder < b.nOrder); };
    if (!std::is_sorted(m_oEntries.begin(), m_oEntries.end(), byStart))
    {
        std::sort(m_oEntries.begin(), m_oEntries.end(), byStart);
    }
    m_oReach.reserve(m_oEntries.size());
    for (const Entry& oEntry : m_oEntries)
    {
        // Reach is the highest last address of this entry and all before it, so it never decreases
        // and can be binary searched. For example, [0..99], [10..19] and [50..59] all reach 99.
        const uint64_t ullReach =
            m_oReach.empty() ? oEntry.ullLast : std::max(m_oReach.back(), oEntry.ullLast);
        m_oReach.push_back(ullReach);
        // A block that begins at or right behind the end of the last run continues it.
        if (!m_oRuns.empty() &&
            (m_oRuns.back().m_ullLast == UINT64_MAX || oEntry.ullStart <= m_oRuns.back().m_ullLast + 1))
        {
            m_oRuns.back().m_ullLast = std::max(m_oRuns.back().m_ullLast, oEntry.ullLast);
        }
        else
        {
            m_oRuns.push_back(CHexRange{oEntry.ullStart, oEntry.ullLast});
        }
    }
}

int CHexImageIndex::Dump(char* pOut, int nBytesPerLine, uint64_t ullFrom, uint64_t ullTo) const
{
    if (pOut == nullptr)
    {
        return 0;
    }
    *pOut = '\0';
    // A start beyond the highest address is clamped to it and then yields a one-line dump.
    ullTo = std::min(ullTo, m_ullMaxAddress);
    ullFrom = std::min(ullFrom, m_ullMaxAddress);
    if (nBytesPerLine < 1 || nBytesPerLine > kMaxBytesPerLine || ullFrom > ullTo)
    {
        return 0;
    }
    const uint64_t ullPerLine = static_cast<uint64_t>(nBytesPerLine);
    // The range is gathered in slices of whole lines, so the scratch memory stays small
    // whatever the range.
    const uint64_t ullLines = (ullTo - ullFrom) / ullPerLine + 1;
    // For example, 16 bytes per line gives 4096 lines, that is 64 KiB of data and as much of
    // flags.
    const uint64_t ullSliceLines =
        std::min(ullLines, std::max<uint64_t>(1, (uint64_t(1) << 16) / ullPerLine));
    std::vector<unsigned char> oData(ullSliceLines * ullPerLine);
    std::vector<unsigned char> oValid(ullSliceLines * ullPerLine);
    std::vector<const Entry*> oHits;
    char* p = pOut;
    for (uint64_t ullLine = 0; ullLine < ullLines; ullLine += ullSliceLines)
    {
        const uint64_t ullSliceFrom = ullFrom + ullLine * ullPerLine;
        const uint64_t ullSliceLast = std::min(ullTo, ullSliceFrom + (ullSliceLines * ullPerLine - 1));
        const uint64_t ullSliceLen = ullSliceLast - ullSliceFrom + 1;
        std::memset(oData.data(), 0, oData.size());
        std::memset(oValid.data(), 0, oValid.size());
        // The blocks that reach into the slice: from the first whose reach gets there, up to the
        // last that starts in it. Where blocks overlap, the later one in the list shows.
        oHits.clear();
        // Every entry before this one ends before the slice; entries beyond the loop start after
        // it.
        const size_t nFirst = static_cast<size_t>(
            std::lower_bound(m_oReach.begin(), m_oReach.end(), ullSliceFrom) - m_oReach.begin());
        for (size_t n = nFirst; n < m_oEntries.size() && m_oEntries[n].ullStart <= ullSliceLast; ++n)
        {
            // Entries between those bounds may still end before the slice.
            if (m_oEntries[n].ullLast >= ullSliceFrom)
            {
                oHits.push_back(&m_oEntries[n]);
            }
        }
        if (oHits.size() > 1)
        {
            // Copying in list order lets the later block overwrite the earlier one.
            std::sort(oHits.begin(), oHits.end(),
                      [](const Entry* a, const Entry* b) { return a->nOrder < b->nOrder; });
        }
        for (const Entry* pEntry : oHits)
        {
            const uint64_t ullCopyFrom = std::max(pEntry->ullStart, ullSliceFrom);
            const uint64_t ullCopyLast = std::min(pEntry->ullLast, ullSliceLast);
            const uint64_t ullCount = ullCopyLast - ullCopyFrom + 1;
            std::memcpy(oData.data() + (ullCopyFrom - ullSliceFrom),
                        pEntry->pData + (ullCopyFrom - pEntry->ullStart), ullCount);
            std::memset(oValid.data() + (ullCopyFrom - ullSliceFrom), 1, ullCount);
        }
        for (uint64_t ullOffset = 0; ullOffset < ullSliceLen; ullOffset += ullPerLine)
        {
            const int nInRange = static_cast<int>(std::min(ullPerLine, ullSliceLen - ullOffset));
            p = FormatDumpLine(p, ullSliceFrom + ullOffset, oData.data() + ullOffset,
                               oValid.data() + ullOffset, nInRange, nBytesPerLine);
        }
    }
    *p = '\0';
    // The result counts lines, not characters, and is capped at INT32_MAX.
    return ullLines > INT32_MAX ? INT32_MAX : static_cast<int>(ullLines);
}
