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
    HEXFILE_ERR_NO_DATA = 147
};

// A byte count for people: "4 kbyte" for multiples of 1024 (0 included), else "1000 byte".
std::string SizeToText(int nBytes);

// One contiguous run of bytes; the image that lists it owns it.
struct CHexBlock
{
    CHexBlock() = default;
    // Copies nSize bytes from pData, or zero-fills them when pData is null.
    CHexBlock(uint64_t ullStart, const void* pData, uint32_t nSize);

    uint64_t m_ullStart = 0;
    uint32_t m_nSize = 0;
    std::unique_ptr<unsigned char[]> m_pData;
};

using CHexBlockList = std::vector<std::unique_ptr<CHexBlock>>;

// Sparse byte map that collects the bytes of a text file in 4096-byte pages, so that loading
// never makes a block per byte; ToBlocks cuts it into maximal runs of set bytes.
class CHexByteMap
{
public:
    static constexpr uint32_t kPageSize = 4096;

    void SetByte(uint32_t nAddress, unsigned char byValue)
    {
        const uint32_t nBase = nAddress & ~(kPageSize - 1);
        if (m_pLastPage == nullptr || m_nLastBase != nBase)
        {
            m_pLastPage = &GetPage(nBase);
            m_nLastBase = nBase;
        }
        const uint32_t nIndex = nAddress & (kPageSize - 1);
        m_pLastPage->m_abyData[nIndex] = byValue;
        m_pLastPage->m_anValid[nIndex / 64] |= uint64_t(1) << (nIndex % 64);
    }
    // Empties the list (deleting what it held) and appends one block per run of set bytes in
    // ascending address order. Blocks never touch or overlap.
    void ToBlocks(CHexBlockList& oBlocks) const;
    void Clear();
    bool IsEmpty() const { return m_oPages.empty(); }

private:
    // Data and a valid bit per byte: 4608 bytes for 4096 entries keep a large load small.
    struct Page
    {
        unsigned char m_abyData[kPageSize];
        uint64_t m_anValid[kPageSize / 64];
    };
    Page& GetPage(uint32_t nBase);

    std::map<uint32_t, std::unique_ptr<Page>> m_oPages;
    Page* m_pLastPage = nullptr;
    uint32_t m_nLastBase = 0;
};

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
    std::string GetInfoText() const;

    // Writes the dump lines of [from, to] (both clamped to the highest address) and a NUL into
    // pOut, which holds lines x GetDumpLineWidth(nBytesPerLine) + 1 characters. nBytesPerLine
    // must lie in 1..512; otherwise, and for an empty range, only the NUL is written.
    // Returns the number of lines written.
    int Dump(char* pOut, int nBytesPerLine, uint64_t ullFrom, uint64_t ullTo) const;
    int Dump(char* pOut, int nBytesPerLine) const;
    // Characters of one dump line including its line feed (76 for 16); 0 outside 1..512.
    static int GetDumpLineWidth(int nBytesPerLine);

    // Loads a file into the image; returns a HexFileResult. The data read stay in the image
    // whatever the result; GetErrorText tells what failed.
    int LoadFile(const char* pszFileName, int nFormat);
    // Intel HEX and S-records with CR LF line ends; any other format writes binary.
    int SaveFile(const char* pszFileName, int nFormat);

    // Longest line the loader reads; the rest of a longer line is dropped and reported.
    static constexpr size_t kMaxLineLength = 1023;

private:
    // Per-load state of the record parsers.
    struct LoadState
    {
        CHexByteMap oMap;
        uint32_t nIntelBase = 0;
    };
    struct RecordLine;
    class LineReader;

    int ReadLines(LineReader& oReader, int nFormat);
    int ParseIntelHexLine(LoadState& oState, const RecordLine& oLine);
    int ParseSRecordLine(LoadState& oState, const RecordLine& oLine);
    int ReadBinary(std::FILE* pFile);
    bool WriteIntelHex(std::FILE* pFile) const;
    bool WriteSRecord(std::FILE* pFile) const;
    bool WriteBinary(std::FILE* pFile) const;
    void SetLineError(const char* pszPrefix, const RecordLine& oLine);
    int CheckAddressLimit(int nCode);
    void TraceText(int nLevel, const std::string& sText);

    VEL_TRACE_MEMBER(CHexfile, m_oTrace);

    int m_nFormat = HEXFORMAT_AUTO;
    uint64_t m_ullMaxAddress = 0;
    uint64_t m_ullMinAddress = 0;
    CHexBlockList m_oBlocks;
    std::string m_sFileName;
    std::string m_sErrorText;
};
