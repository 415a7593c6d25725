// The sparse byte map of a text load: runs of bytes as they arrive, cut into blocks at the end.
#include "hexfile.h"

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
    *m_pFree++ = byValue;
    m_ullNext = uint64_t(nAddress) + 1;
}

void CHexByteMap::CloseRun()
{
    if (m_pOpenData != nullptr)
    {
        m_oRuns.push_back(Run{m_nOpenStart, static_cast<uint32_t>(m_pFree - m_pOpenData), m_pOpenData});
        m_pOpenData = nullptr;
    }
    m_ullNext = UINT64_MAX;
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
    m_ullNext = UINT64_MAX;
}

void CHexByteMap::ToBlocks(CHexBlockList& oBlocks) const
{
    oBlocks.clear();
    // The runs with their ends in 64 bits (a run may end at 4 GiB) and the order they were set in.
    struct Piece
    {
        uint64_t ullStart;
        uint64_t ullEnd;
        const unsigned char* pData;
        size_t nOrder;
    };
    std::vector<Piece> oPieces;
    oPieces.reserve(m_oRuns.size() + 1);
    for (const Run& oRun : m_oRuns)
    {
        oPieces.push_back(Piece{oRun.nStart, uint64_t(oRun.nStart) + oRun.nSize, oRun.pData, oPieces.size()});
    }
    if (m_pOpenData != nullptr)
    {
        oPieces.push_back(
            Piece{m_nOpenStart, m_nOpenStart + uint64_t(m_pFree - m_pOpenData), m_pOpenData, oPieces.size()});
    }
    const auto byStart = [](const Piece& a, const Piece& b)
    { return a.ullStart < b.ullStart || (a.ullStart == b.ullStart && a.nOrder < b.nOrder); };
    const auto byOrder = [](const Piece& a, const Piece& b) { return a.nOrder < b.nOrder; };
    // A file written in address order needs no sort.
    if (!std::is_sorted(oPieces.begin(), oPieces.end(), byStart))
    {
        std::sort(oPieces.begin(), oPieces.end(), byStart);
    }
    size_t nFirst = 0;
    while (nFirst < oPieces.size())
    {
        // A group: runs that touch or overlap, so one run of set bytes.
        const uint64_t ullStart = oPieces[nFirst].ullStart;
        uint64_t ullEnd = oPieces[nFirst].ullEnd;
        bool bOverlap = false;
        size_t nLast = nFirst + 1;
        for (; nLast < oPieces.size() && oPieces[nLast].ullStart <= ullEnd; ++nLast)
        {
            bOverlap = bOverlap || oPieces[nLast].ullStart < ullEnd;
            ullEnd = std::max(ullEnd, oPieces[nLast].ullEnd);
        }
        // Bytes set more than once keep the value set last: overlapping runs are copied in the
        // order they were set.
        if (bOverlap)
        {
            std::sort(oPieces.begin() + static_cast<std::ptrdiff_t>(nFirst),
                      oPieces.begin() + static_cast<std::ptrdiff_t>(nLast), byOrder);
        }
        // A block holds at most UINT32_MAX bytes; only the whole 4 GiB range needs a second one.
        for (uint64_t ullFrom = ullStart; ullFrom < ullEnd;)
        {
            const uint64_t ullTo = std::min(ullEnd, ullFrom + UINT32_MAX);
            auto pBlock =
                std::make_unique<CHexBlock>(ullFrom, nullptr, static_cast<uint32_t>(ullTo - ullFrom));
            for (size_t n = nFirst; n < nLast; ++n)
            {
                const Piece& oPiece = oPieces[n];
                const uint64_t ullCopyFrom = std::max(oPiece.ullStart, ullFrom);
                const uint64_t ullCopyTo = std::min(oPiece.ullEnd, ullTo);
                if (ullCopyFrom < ullCopyTo)
                {
                    std::memcpy(pBlock->m_pData.get() + (ullCopyFrom - ullFrom),
                                oPiece.pData + (ullCopyFrom - oPiece.ullStart), ullCopyTo - ullCopyFrom);
                }
            }
            oBlocks.push_back(std::move(pBlock));
            ullFrom = ullTo;
        }
        nFirst = nLast;
    }
}
