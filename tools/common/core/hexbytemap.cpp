// The sparse byte map of a text load: runs of bytes as they arrive, cut into blocks at the end.
#include "hexbytemap.h"

#include <algorithm>
#include <cstring>

namespace
{
// Chunks of run data grow from the first size to the last, doubling: a small file takes little
// memory, a large one a few hundred chunks.
constexpr size_t kFirstRunChunk = size_t(1) << 12;
constexpr size_t kLastRunChunk = size_t(1) << 20;
} // namespace

void CHexByteMap::StartRun(uint32_t nAddress, unsigned char byValue)
{
    CloseRun();
    if (m_pFree == m_pChunkEnd)
    {
        const size_t nSize =
            m_nLastChunkSize == 0 ? kFirstRunChunk : std::min(kLastRunChunk, 2 * m_nLastChunkSize);
        m_oChunks.push_back(std::make_unique<unsigned char[]>(nSize));
        m_nLastChunkSize = nSize;
        m_pFree = m_oChunks.back().get();
        m_pChunkEnd = m_pFree + nSize;
    }
    m_pOpenData = m_pFree;
    m_nOpenStart = nAddress;
    m_ullOpenAt = uint64_t(m_oChunks.size() - 1) * kLastRunChunk + uint64_t(m_pFree - m_oChunks.back().get());
    *m_pFree++ = byValue;
    m_ullNext = uint64_t(nAddress) + 1;
}

void CHexByteMap::CloseRun()
{
    if (m_pOpenData != nullptr)
    {
        m_oRuns.push_back(Run{m_nOpenStart, static_cast<uint32_t>(m_pFree - m_pOpenData), m_ullOpenAt});
        m_pOpenData = nullptr;
    }
    m_ullNext = UINT64_MAX;
}

const unsigned char* CHexByteMap::DataOf(const Run& oRun) const
{
    return m_oChunks[static_cast<size_t>(oRun.ullAt / kLastRunChunk)].get() + oRun.ullAt % kLastRunChunk;
}

void CHexByteMap::Clear()
{
    m_oRuns.clear();
    m_oRuns.shrink_to_fit();
    m_oChunks.clear();
    m_oChunks.shrink_to_fit();
    m_nLastChunkSize = 0;
    m_pFree = nullptr;
    m_pChunkEnd = nullptr;
    m_pOpenData = nullptr;
    m_nOpenStart = 0;
    m_ullOpenAt = 0;
    m_ullNext = UINT64_MAX;
}

void CHexByteMap::ToBlocks(CHexBlockList& oBlocks)
{
    oBlocks.clear();
    CloseRun();
    // By start address; runs that start at the same address in the order they were set.
    const auto byStart = [](const Run& a, const Run& b)
    { return a.nStart < b.nStart || (a.nStart == b.nStart && a.ullAt < b.ullAt); };
    const auto byOrder = [](const Run& a, const Run& b) { return a.ullAt < b.ullAt; };
    // A file written in address order needs no sort, one written backwards only a reversal.
    if (!std::is_sorted(m_oRuns.begin(), m_oRuns.end(), byStart))
    {
        if (std::is_sorted(m_oRuns.rbegin(), m_oRuns.rend(), byStart))
        {
            std::reverse(m_oRuns.begin(), m_oRuns.end());
        }
        else
        {
            std::sort(m_oRuns.begin(), m_oRuns.end(), byStart);
        }
    }
    const auto EndOf = [](const Run& oRun) { return uint64_t(oRun.nStart) + oRun.nSize; };
    size_t nFirst = 0;
    while (nFirst < m_oRuns.size())
    {
        // A group: runs that touch or overlap, so one run of set bytes.
        const uint64_t ullStart = m_oRuns[nFirst].nStart;
        uint64_t ullEnd = EndOf(m_oRuns[nFirst]);
        bool bOverlap = false;
        size_t nLast = nFirst + 1;
        for (; nLast < m_oRuns.size() && m_oRuns[nLast].nStart <= ullEnd; ++nLast)
        {
            bOverlap = bOverlap || m_oRuns[nLast].nStart < ullEnd;
            ullEnd = std::max(ullEnd, EndOf(m_oRuns[nLast]));
        }
        // Bytes set more than once keep the value set last: overlapping runs are copied in the
        // order they were set.
        if (bOverlap)
        {
            std::sort(m_oRuns.begin() + static_cast<std::ptrdiff_t>(nFirst),
                      m_oRuns.begin() + static_cast<std::ptrdiff_t>(nLast), byOrder);
        }
        // A block holds at most UINT32_MAX bytes; only the whole 4 GiB range needs a second one.
        for (uint64_t ullFrom = ullStart; ullFrom < ullEnd;)
        {
            const uint64_t ullTo = std::min(ullEnd, ullFrom + UINT32_MAX);
            auto pBlock =
                std::make_unique<CHexBlock>(ullFrom, nullptr, static_cast<uint32_t>(ullTo - ullFrom));
            for (size_t n = nFirst; n < nLast; ++n)
            {
                const Run& oRun = m_oRuns[n];
                const uint64_t ullCopyFrom = std::max<uint64_t>(oRun.nStart, ullFrom);
                const uint64_t ullCopyTo = std::min(EndOf(oRun), ullTo);
                if (ullCopyFrom < ullCopyTo)
                {
                    std::memcpy(pBlock->m_pData.get() + (ullCopyFrom - ullFrom),
                                DataOf(oRun) + (ullCopyFrom - oRun.nStart), ullCopyTo - ullCopyFrom);
                }
            }
            oBlocks.push_back(std::move(pBlock));
            ullFrom = ullTo;
        }
        nFirst = nLast;
    }
}

CHexBoundedByteMap::CHexBoundedByteMap(uint32_t nLimit)
    : m_nLimit(nLimit), m_pData(std::make_unique<unsigned char[]>(nLimit)),
      m_pSet(std::make_unique<uint64_t[]>(nLimit / 64 + 1))
{
}

void CHexBoundedByteMap::ToBlocks(CHexBlockList& oBlocks) const
{
    oBlocks.clear();
    // 64 bits, so that passing over the last word of a limit near 4 GiB cannot wrap round.
    uint64_t ullAddress = 0;
    while (ullAddress < m_nLimit)
    {
        // Whole words of unset bytes are passed over at once.
        if (m_pSet[ullAddress / 64] == 0)
        {
            ullAddress = (ullAddress / 64 + 1) * 64;
            continue;
        }
        if (!IsSet(static_cast<uint32_t>(ullAddress)))
        {
            ++ullAddress;
            continue;
        }
        const uint64_t ullStart = ullAddress;
        while (ullAddress < m_nLimit && IsSet(static_cast<uint32_t>(ullAddress)))
        {
            ++ullAddress;
        }
        oBlocks.push_back(std::make_unique<CHexBlock>(ullStart, m_pData.get() + ullStart,
                                                      static_cast<uint32_t>(ullAddress - ullStart)));
    }
}

void CHexBoundedByteMap::Clear()
{
    m_nLimit = 0;
    m_pData.reset();
    m_pSet.reset();
}
