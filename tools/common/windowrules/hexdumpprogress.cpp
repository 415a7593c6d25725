#include "hexdumpprogress.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
constexpr uint64_t kPerLine = kDumpBytesPerLine;

// The marker line of the absent addresses from ullFirst through ullLast.
void AppendElidedLine(std::string& strText, uint64_t ullFirst, uint64_t ullLast)
{
    char szLine[32];
    std::snprintf(szLine, sizeof szLine, "%08X ... %08X\n", static_cast<unsigned>(ullFirst & 0xFFFFFFFF),
                  static_cast<unsigned>(ullLast & 0xFFFFFFFF));
    strText += szLine;
}

// The dump lines of [ullFrom, ullLast] appended in one piece.
void AppendDumpLines(std::string& strText, const CHexImageIndex& oIndex, uint64_t ullFrom, uint64_t ullLast,
                     uint64_t ullLines)
{
    const size_t nWidth = static_cast<size_t>(CHexfile::GetDumpLineWidth(kDumpBytesPerLine));
    const size_t nAt = strText.size();
    strText.resize(nAt + static_cast<size_t>(ullLines) * nWidth + 1);
    oIndex.Dump(&strText[nAt], kDumpBytesPerLine, ullFrom, ullLast);
    strText.resize(nAt + static_cast<size_t>(ullLines) * nWidth);
}

// Walks the output lines from ullFrom through ullEnd, at most nMaxLines of them: a dump line per
// 16 addresses, except that a run of kMinElidedDumpLines or more whole lines without a byte of
// the image becomes one marker line. The lines are appended to pText when it is given. The walk
// goes from run to run of the image's bytes, so its time follows the lines it makes.
CHexDumpSlice WalkDump(const CHexImageIndex& oIndex, uint64_t ullFrom, uint64_t ullEnd, uint32_t nMaxLines,
                       std::string* pText)
{
    CHexDumpSlice oSlice;
    oSlice.m_ullFrom = ullFrom;
    oSlice.m_ullLast = ullEnd;
    if (ullFrom > ullEnd || nMaxLines == 0)
    {
        return oSlice;
    }
    const std::vector<CHexRange>& oRuns = oIndex.GetRuns();
    size_t nRun = static_cast<size_t>(std::lower_bound(oRuns.begin(), oRuns.end(), ullFrom,
                                                       [](const CHexRange& oRun, uint64_t ullAddress)
                                                       { return oRun.m_ullLast < ullAddress; }) -
                                      oRuns.begin());
    // Dump lines waiting to be formatted in one piece: from, last address and count.
    uint64_t ullGroupFrom = 0;
    uint64_t ullGroupLast = 0;
    uint64_t ullGroupLines = 0;
    const auto Flush = [&]
    {
        if (pText != nullptr && ullGroupLines > 0)
        {
            AppendDumpLines(*pText, oIndex, ullGroupFrom, ullGroupLast, ullGroupLines);
        }
        ullGroupLines = 0;
    };
    uint64_t ullAt = ullFrom;
    uint32_t nLines = 0;
    for (;;)
    {
        while (nRun < oRuns.size() && oRuns[nRun].m_ullLast < ullAt)
        {
            ++nRun;
        }
        // (end - at) / 16 + 1 counts the lines left and cannot overflow as end - at + 1 can.
        const uint64_t ullLinesLeft = (ullEnd - ullAt) / kPerLine + 1;
        const bool bNoMoreData = nRun == oRuns.size() || oRuns[nRun].m_ullFirst > ullEnd;
        const uint64_t ullAbsent = bNoMoreData ? ullLinesLeft
                                   : oRuns[nRun].m_ullFirst <= ullAt
                                       ? 0
                                       : (oRuns[nRun].m_ullFirst - ullAt) / kPerLine;
        uint64_t ullLast;
        if (ullAbsent >= kMinElidedDumpLines)
        {
            Flush();
            ullLast = ullAbsent == ullLinesLeft ? ullEnd : ullAt + (ullAbsent * kPerLine - 1);
            if (pText != nullptr)
            {
                AppendElidedLine(*pText, ullAt, ullLast);
            }
            ++nLines;
        }
        else
        {
            // Dump lines: the absent ones before the run, else every line through the run's end.
            uint64_t ullCount =
                ullAbsent > 0 ? ullAbsent : (std::min(oRuns[nRun].m_ullLast, ullEnd) - ullAt) / kPerLine + 1;
            ullCount = std::min<uint64_t>(ullCount, nMaxLines - nLines);
            const uint64_t ullSpan = ullCount * kPerLine - 1;
            ullLast = ullEnd - ullAt <= ullSpan ? ullEnd : ullAt + ullSpan;
            if (ullGroupLines == 0)
            {
                ullGroupFrom = ullAt;
            }
            ullGroupLast = ullLast;
            ullGroupLines += ullCount;
            nLines += static_cast<uint32_t>(ullCount);
        }
        oSlice.m_ullLast = ullLast;
        if (ullLast == ullEnd || nLines == nMaxLines)
        {
            break;
        }
        ullAt = ullLast + 1;
    }
    Flush();
    oSlice.m_nLines = nLines;
    return oSlice;
}
} // namespace

CHexDumpSlice CHexDumpProgress::PlanSlice(uint64_t ullFrom, uint64_t ullMax, uint32_t nMaxLines)
{
    CHexDumpSlice oSlice;
    oSlice.m_ullFrom = ullFrom;
    if (ullFrom > ullMax || nMaxLines == 0)
    {
        oSlice.m_ullLast = ullMax;
        return oSlice;
    }
    // (max - from) / 16 + 1 is the rounded-up line count and cannot overflow as max - from + 1 can.
    const uint64_t ullLines = (ullMax - ullFrom) / kPerLine + 1;
    oSlice.m_nLines = static_cast<uint32_t>(std::min<uint64_t>(ullLines, nMaxLines));
    const uint64_t ullSpan = uint64_t(oSlice.m_nLines) * kPerLine - 1;
    oSlice.m_ullLast = ullMax - ullFrom <= ullSpan ? ullMax : ullFrom + ullSpan;
    return oSlice;
}

CHexDumpSlice CHexDumpProgress::Plan(uint64_t ullFrom, uint32_t nMaxLines) const
{
    return m_pIndex ? WalkDump(*m_pIndex, ullFrom, m_ullMax, nMaxLines, nullptr)
                    : PlanSlice(ullFrom, m_ullMax, nMaxLines);
}

CHexDumpSlice CHexDumpProgress::Begin(const CHexfile& oImage, uint64_t ullFrom)
{
    m_pIndex = std::make_unique<CHexImageIndex>(oImage);
    m_ullMax = oImage.GetMaxAddress();
    const CHexDumpSlice oSlice = Plan(ullFrom, kFirstDumpLines);
    m_ullFill = oSlice.m_nLines > 0 ? oSlice.m_ullLast : m_ullMax;
    return oSlice;
}

CHexDumpSlice CHexDumpProgress::Begin(uint64_t ullFrom, uint64_t ullMax)
{
    m_pIndex.reset();
    m_ullMax = ullMax;
    const CHexDumpSlice oSlice = Plan(ullFrom, kFirstDumpLines);
    m_ullFill = oSlice.m_nLines > 0 ? oSlice.m_ullLast : ullMax;
    return oSlice;
}

CHexDumpSlice CHexDumpProgress::Next()
{
    if (!NeedsMore())
    {
        return CHexDumpSlice{m_ullMax, m_ullMax, 0};
    }
    const CHexDumpSlice oSlice = Plan(m_ullFill + 1, kFillDumpLines);
    m_ullFill = oSlice.m_ullLast;
    return oSlice;
}

std::string CHexDumpProgress::Text(const CHexDumpSlice& oSlice) const
{
    std::string strText;
    if (m_pIndex)
    {
        WalkDump(*m_pIndex, oSlice.m_ullFrom, oSlice.m_ullLast, oSlice.m_nLines, &strText);
    }
    return strText;
}

std::string HexDumpText(const CHexfile& oImage, const CHexDumpSlice& oSlice)
{
    std::string strText;
    if (oSlice.m_nLines > 0)
    {
        WalkDump(CHexImageIndex(oImage), oSlice.m_ullFrom, std::min(oSlice.m_ullLast, oImage.GetMaxAddress()),
                 oSlice.m_nLines, &strText);
    }
    return strText;
}

bool DumpLineAddress(const std::string& strLine, uint64_t& ullAddress)
{
    constexpr size_t kDigits = 8;
    if (strLine.size() < kDigits)
        return false;
    uint64_t ullValue = 0;
    for (size_t i = 0; i < kDigits; ++i)
    {
        const char c = strLine[i];
        int nDigit = -1;
        if (c >= '0' && c <= '9')
            nDigit = c - '0';
        else if (c >= 'A' && c <= 'F')
            nDigit = c - 'A' + 10;
        if (nDigit < 0)
            return false;
        ullValue = ullValue * 16 + static_cast<uint64_t>(nDigit);
    }
    ullAddress = ullValue;
    return true;
}
