// The hex file formats behind one table: for each format the reader of its files and the writer
// of an image, the rules that pick the format of a load (detection) and of a save, and the record
// lines that the text writers cut a block into.
#pragma once

#include "hexfile.h"

#include <cstdint>
#include <cstdio>

// The record lines a text writer makes of one block: up to 16 bytes each, from the block start
// on (lines follow the block start, not 16-byte address boundaries). Offsets are 64-bit, so that
// the walk over a block of nearly 4 GiB ends after its last line instead of wrapping round.
class CHexRecordLines
{
public:
    static constexpr uint32_t kBytesPerLine = 16;

    explicit CHexRecordLines(uint32_t nBlockSize, uint64_t ullFirstOffset = 0)
        : m_ullSize(nBlockSize), m_ullOffset(ullFirstOffset)
    {
    }
    // The next line's offset in the block and its byte count; false after the last line.
    bool Next(uint64_t& ullOffset, uint32_t& nCount)
    {
        if (m_ullOffset >= m_ullSize)
        {
            return false;
        }
        ullOffset = m_ullOffset;
        nCount = static_cast<uint32_t>(m_ullSize - m_ullOffset < kBytesPerLine ? m_ullSize - m_ullOffset
                                                                               : kBytesPerLine);
        m_ullOffset += nCount;
        return true;
    }

private:
    uint64_t m_ullSize;
    uint64_t m_ullOffset;
};

namespace hexformat
{

class CRecordLine;
class CTextLoad;

// Reads the records of a text format, one line at a time; returns a HexFileResult and, for a
// failure, sets the error text through the load.
class CRecordReader
{
public:
    virtual ~CRecordReader() = default;
    virtual int ReadLine(CTextLoad& oLoad, const CRecordLine& oLine) const = 0;
};

// Reads a whole file into the image; returns a HexFileResult (HEXFILE_ERR_BEYOND_LIMIT, reading
// nothing, for data that would reach ullLimit).
class CFileReader
{
public:
    virtual ~CFileReader() = default;
    virtual int ReadFile(CHexfile& oImage, std::FILE* pFile, uint64_t ullLimit) const = 0;
};

// Writes an image's blocks in list order; false when a write failed.
class CWriter
{
public:
    virtual ~CWriter() = default;
    virtual bool Write(const CHexfile& oImage, std::FILE* pFile) const = 0;
};

// One format: its number, the first character that detection takes it by (0: none, the format
// of any other file), and its reader (a text format's record reader, or a whole-file reader)
// and writer.
struct CFormat
{
    int nFormat;
    char cFirst;
    const CRecordReader* pRecordReader;
    const CFileReader* pFileReader;
    const CWriter& oWriter;
};

// The format with this number; null for a number that names none (a load with it reads nothing).
const CFormat* FindFormat(int nFormat);
// The format of a file whose first line begins with cFirst.
const CFormat& DetectFormat(char cFirst);
// The writer of a save: Intel HEX and S-records by their numbers, binary for any other number.
const CWriter& WriterFor(int nFormat);

// The readers and writers of the formats, for the table.
const CRecordReader& IntelReader();
const CWriter& IntelWriter();
const CRecordReader& SRecordReader();
const CWriter& SRecordWriter();
const CFileReader& BinaryReader();
const CWriter& BinaryWriter();

} // namespace hexformat
