// The sparse byte map that a text load collects its bytes in before they become the image's
// blocks; the loader's own, not part of the image's interface.
#pragma once

#include "hexfile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Sparse byte map that collects the bytes of a text file while it loads. Bytes are kept as the
// runs they arrive in (a record's bytes, or consecutive records, make one run), so that the
// memory follows the data: a byte every few kilobytes costs a few dozen bytes, not a page.
// ToBlocks sorts the runs and cuts them into maximal runs of set bytes; a byte set twice keeps
// the value set last.
class CHexByteMap
{
public:
    CHexByteMap() = default;
    CHexByteMap(const CHexByteMap&) = delete;
    CHexByteMap& operator=(const CHexByteMap&) = delete;

    void SetByte(uint32_t nAddress, unsigned char byValue)
    {
        if (nAddress == m_ullNext && m_pFree != m_pChunkEnd)
        {
            *m_pFree++ = byValue;
            ++m_ullNext;
            return;
        }
        StartRun(nAddress, byValue);
    }
    // Empties the list (deleting what it held) and appends one block per run of set bytes in
    // ascending address order. Blocks never touch or overlap. The map keeps its bytes, sorted.
    void ToBlocks(CHexBlockList& oBlocks);
    void Clear();
    bool IsEmpty() const { return m_oRuns.empty() && m_pOpenData == nullptr; }

private:
    // nSize bytes for the addresses from nStart on. ullAt is where the bytes lie: the chunk's
    // number times the largest chunk size plus the place in the chunk, so that it also tells
    // the order in which runs were set.
    struct Run
    {
        uint32_t nStart;
        uint32_t nSize;
        uint64_t ullAt;
    };
    void StartRun(uint32_t nAddress, unsigned char byValue);
    void CloseRun();
    const unsigned char* DataOf(const Run& oRun) const;

    // Runs closed so far; the open run is the one being written at m_pFree.
    std::vector<Run> m_oRuns;
    // The bytes of all runs, in chunks that grow up to a limit, so that no chunk is ever copied.
    std::vector<std::unique_ptr<unsigned char[]>> m_oChunks;
    size_t m_nLastChunkSize = 0;
    unsigned char* m_pFree = nullptr;
    unsigned char* m_pChunkEnd = nullptr;
    const unsigned char* m_pOpenData = nullptr;
    uint32_t m_nOpenStart = 0;
    uint64_t m_ullOpenAt = 0;
    // The address that continues the open run; beyond any 32-bit address when none is open.
    uint64_t m_ullNext = UINT64_MAX;
};

// The byte map of a load that may fill only the addresses below a limit: one byte and one bit
// for each of them, taken when the map is made, so that its memory follows the limit whatever
// the file holds (a file that sets the same bytes again and again included). ToBlocks gives
// what CHexByteMap gives for the same bytes.
class CHexBoundedByteMap
{
public:
    explicit CHexBoundedByteMap(uint32_t nLimit);
    CHexBoundedByteMap(const CHexBoundedByteMap&) = delete;
    CHexBoundedByteMap& operator=(const CHexBoundedByteMap&) = delete;

    // False, storing nothing, for an address at or beyond the limit.
    bool SetByte(uint32_t nAddress, unsigned char byValue)
    {
        if (nAddress >= m_nLimit)
        {
            return false;
        }
        m_pData[nAddress] = byValue;
        m_pSet[nAddress / 64] |= uint64_t(1) << (nAddress % 64);
        return true;
    }
    void ToBlocks(CHexBlockList& oBlocks) const;
    void Clear();

private:
    bool IsSet(uint32_t nAddress) const { return (m_pSet[nAddress / 64] >> (nAddress % 64) & 1) != 0; }

    uint32_t m_nLimit;
    std::unique_ptr<unsigned char[]> m_pData;
    std::unique_ptr<uint64_t[]> m_pSet;
};
