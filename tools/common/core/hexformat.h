// The hex file formats behind one table: for each format the reader of its files and the writer
// of an image, and the rules that pick the format of a load (detection) and of a save.
#pragma once

#include "hexfile.h"

#include <cstdio>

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

// Reads a whole file into the image; returns a HexFileResult.
class CFileReader
{
public:
    virtual ~CFileReader() = default;
    virtual int ReadFile(CHexfile& oImage, std::FILE* pFile) const = 0;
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
