// Hex images: the in-memory form of the data that goes into or comes out of an EEPROM, as
// contiguous blocks at 64-bit addresses, with loading and saving of Intel HEX, S-record and
// binary files and the hex dump that the document windows show.
#pragma once

#include "veltrace.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hexformat
{
class CLineReader;
}

enum HexFileFormat
{
    HEXFORMAT_AUTO = 0,
    HEXFORMAT_INTEL = 1,
    HEXFORMAT_MOTOROLA = 2,
    HEXFORMAT_BINARY = 3
};

enum HexFileResult
{
    HEXFILE_OK = 0,
    HEXFILE_ERR_OPEN = 128,
    HEXFILE_ERR_SAVE = 129,
    HEXFILE_ERR_RECORD_TYPE = 144,
    HEXFILE_ERR_FORMAT = 145,
    HEXFILE_ERR_CHECKSUM = 146,
    HEXFILE_ERR_NO_DATA = 147,
    // Only a load given a limit returns it: the data reach the limit; its caller tells the user
    // what the limit means.
    HEXFILE_ERR_BEYOND_LIMIT = 148
};

// A byte count for people: "4 kbyte" for multiples of 1024 (0 included), else "1000 byte".
std::string SizeToText(int nBytes);

// One contiguous run of bytes; the image that lists it owns it.
struct CHexBlock
{
    CHexBlock() = default;
    // Copies nSize bytes from pData, or zero-fills them when pData is null.
    CHexBlock(uint64_t ullStart, const void* pData, uint32_t nSize);
    bool Holds(uint64_t ullAddress) const
    {
        return ullAddress >= m_ullStart && ullAddress - m_ullStart < m_nSize;
    }

    uint64_t m_ullStart = 0;
    uint32_t m_nSize = 0;
    std::unique_ptr<unsigned char[]> m_pData;
};

using CHexBlockList = std::vector<std::unique_ptr<CHexBlock>>;

// A hex image: an ordered list of owned blocks with the lowest and highest address, the format
// it was loaded from, its file name and the text of its last file error.
class CHexfile
{
public:
    CHexfile();
    CHexfile(const CHexfile&) = delete;
    CHexfile& operator=(const CHexfile&) = delete;
    virtual ~CHexfile();

    virtual void SetObjectName(const char* pszName);

    void Clear();
    void AddBlock(uint64_t ullStart, const void* pData, uint32_t nSize);
    void AddBlock(std::unique_ptr<CHexBlock> pBlock);
    CHexBlockList& GetBlocks() { return m_oBlocks; }
    const CHexBlockList& GetBlocks() const { return m_oBlocks; }
    int GetTotalSize() const;
    uint64_t GetMinAddress() const { return m_ullMinAddress; }
    uint64_t GetMaxAddress() const { return m_ullMaxAddress; }
    int UpdateAddressRange();

    unsigned char GetByte(uint64_t ullAddress) const;
    void SetByte(uint64_t ullAddress, unsigned char byValue);

    const std::string& GetFileName() const { return m_sFileName; }
    // A null name gives a generated one: "tmp" followed by a process-wide running number.
    void SetFileName(const char* pszName);
    const std::string& GetErrorText() const { return m_sErrorText; }
    // An error text without the question that a failed load's text ends with for a window's
    // user; a text without it comes back as it is.
    static std::string WithoutQuestion(const std::string& sText);
    // The text of a load that found nothing it could use: the file's name, then sReason.
    static std::string NotOpenedText(const char* pszFileName, const std::string& sReason = std::string());
    std::string GetInfoText() const;

    // Writes the dump lines of [from, to] (both clamped to the highest address) and a NUL into
    // pOut, which holds lines x GetDumpLineWidth(nBytesPerLine) + 1 characters. nBytesPerLine
    // must lie in 1..512; otherwise, and for an empty range, only the NUL is written.
    // Returns the number of lines written.
    int Dump(char* pOut, int nBytesPerLine, uint64_t ullFrom, uint64_t ullTo) const;
    int Dump(char* pOut, int nBytesPerLine) const;
    // Characters of one dump line including its line feed (76 for 16); 0 outside 1..512.
    static int GetDumpLineWidth(int nBytesPerLine);

    // No limit on the addresses that a load fills.
    static constexpr uint64_t kNoLimit = UINT64_MAX;
    // Loads a file into the image; returns a HexFileResult. The data read stay in the image
    // whatever the result; GetErrorText tells what failed. With a limit the data may fill only
    // the addresses below it: loading stops at the first byte at or beyond it, a binary file
    // larger than it is not read at all, and the result is HEXFILE_ERR_BEYOND_LIMIT with an empty
    // error text, unless a line read so far failed (the one that reached beyond included): then
    // that failure is the result, as without a limit. The memory of a text load then follows the
    // limit, not the file.
    int LoadFile(const char* pszFileName, int nFormat, uint64_t ullLimit = kNoLimit);
    // The format the last load read the file in: the one asked for, or for HEXFORMAT_AUTO the one
    // its first character names; HEXFORMAT_AUTO before a load has read anything.
    int GetFormat() const { return m_nFormat; }
    // Intel HEX and S-records with CR LF line ends; any other format writes binary.
    int SaveFile(const char* pszFileName, int nFormat);
    // How many descriptors SaveFile would hold at once to save under that name as things stand:
    // a caller that must not fail for want of them later holds that many for it.
    static int DescriptorsToSave(const char* pszFileName);

    // Longest line the loader reads; the rest of a longer line is dropped and reported.
    static constexpr size_t kMaxLineLength = 1023;

private:
    // SaveFile's work, which may throw std::bad_alloc.
    int Save(const char* pszFileName, int nFormat);
    int ReadLines(hexformat::CLineReader& oReader, int nFormat, uint64_t ullLimit);
    void TraceText(int nLevel, const std::string& sText);

    VEL_TRACE_MEMBER(CHexfile, m_oTrace);

    int m_nFormat = HEXFORMAT_AUTO;
    uint64_t m_ullMaxAddress = 0;
    uint64_t m_ullMinAddress = 0;
    CHexBlockList m_oBlocks;
    std::string m_sFileName;
    std::string m_sErrorText;
};

// A run of addresses an image holds, from the first through the last.
struct CHexRange
{
    uint64_t m_ullFirst = 0;
    uint64_t m_ullLast = 0;
};

// The blocks of an image in address order, so that a dump of a sparse image, or of many slices of
// one, finds the bytes of a range and the next address that holds one without visiting every
// block. It points into the image's blocks: make it again after they change.
class CHexImageIndex
{
public:
    explicit CHexImageIndex(const CHexfile& oImage);

    // The addresses the blocks hold as maximal runs in ascending order (blocks that touch or
    // overlap make one run).
    const std::vector<CHexRange>& GetRuns() const { return m_oRuns; }
    // CHexfile::Dump of the indexed image.
    int Dump(char* pOut, int nBytesPerLine, uint64_t ullFrom, uint64_t ullTo) const;

private:
    struct Entry
    {
        uint64_t ullStart;
        uint64_t ullLast;
        const unsigned char* pData;
        size_t nOrder; // place in the image's block list
    };
    // Entries by start, and for each the highest last address of it and all before it.
    std::vector<Entry> m_oEntries;
    std::vector<uint64_t> m_oReach;
    std::vector<CHexRange> m_oRuns;
    uint64_t m_ullMaxAddress;
};
