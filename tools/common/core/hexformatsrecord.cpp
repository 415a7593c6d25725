// The S-record format: reading one record line and writing an image as records.
#include "hexformat.h"
#include "hexio.h"
#include "hexlinereader.h"

#include "i18n.h"

using hexio::BufferedWriter;
using hexio::PutHex;

namespace hexformat
{

namespace
{

class CSRecordReader : public CRecordReader
{
public:
    int ReadLine(CTextLoad& oLoad, const CRecordLine& oLine) const override;
};

class CSRecordWriter : public CWriter
{
public:
    bool Write(const CHexfile& oImage, std::FILE* pFile) const override;
};

int CSRecordReader::ReadLine(CTextLoad& oLoad, const CRecordLine& oLine) const
{
    const char* p = oLine.m_pText;
    // Fewer than 8 characters as m_nLength counts them cannot hold a record; a blank line is still
    // accepted.
    if (oLine.m_nContent == 0 || p[0] != 'S' || oLine.m_nLength < 8)
    {
        if (oLine.IsBlank())
        {
            return HEXFILE_OK;
        }
        return oLoad.Fail(HEXFILE_ERR_FORMAT, _("Invalid format in data line: "), oLine);
    }
    const char cType = p[1];
    if (cType < '0' || cType > '9')
    {
        return oLoad.Fail(HEXFILE_ERR_RECORD_TYPE, _("Invalid record type in data line: "), oLine);
    }
    switch (cType)
    {
    case '1':
    case '2':
    case '3':
    {
        // The address takes 2 bytes for S1, 3 for S2 and 4 for S3.
        const uint32_t nAddressBytes = static_cast<uint32_t>(cType - '0') + 1;
        const uint32_t nCount = oLine.Hex(2, 2);
        // The count covers address, data and checksum bytes at two digits each after 4 leading
        // characters: a count of 0x13 needs a length of at least 2 * 19 + 4 = 42.
        if (oLine.m_nLength < 2 * nCount + 4)
        {
            return oLoad.Fail(HEXFILE_ERR_FORMAT, _("Invalid format in data line (line length): "), oLine);
        }
        const uint32_t nAddress = oLine.Hex(4, static_cast<int>(2 * nAddressBytes));
        // The data bytes are the count less the address bytes and the checksum byte: an S1 with
        // count 0x13 holds 19 - 2 - 1 = 16.
        const uint32_t nData = nCount >= nAddressBytes + 1 ? nCount - nAddressBytes - 1 : 0;
        const size_t nFirst = 4 + 2 * nAddressBytes;
        // The checksum covers the count and the bytes it counts before the checksum itself; a
        // count too small for the address covers only what it counts.
        uint32_t nSum = nCount;
        // The condition i + 1 < nCount keeps the checksum byte out: an S1 with count 2 adds just
        // its first address byte.
        for (uint32_t i = 0; i + 1 < nCount && i < nAddressBytes; ++i)
        {
            nSum += oLine.Hex(4 + 2 * i, 2);
        }
        // S-records have no base; the address is used as it stands.
        oLoad.SetBytes(nAddress, nData,
                       [&](uint32_t i)
                       {
                           const uint32_t nByte = oLine.Hex(nFirst + 2 * i, 2);
                           nSum += nByte;
                           return static_cast<unsigned char>(nByte);
                       });
        // The bytes stay in the image, as those of an Intel record with a wrong checksum do.
        if (oLine.Hex(2 + 2 * static_cast<size_t>(nCount), 2) != 0xFF - (nSum & 0xFF))
        {
            // The checksum is the one's complement of the sum's low byte: a sum of 0x1234 expects
            // 0xFF - 0x34 = 0xCB.
            return oLoad.Fail(HEXFILE_ERR_CHECKSUM, _("Invalid checksum in data line: "), oLine);
        }
        break;
    }
    // S4 and S6 fail as record types.
    case '4':
    case '6':
        return oLoad.Fail(HEXFILE_ERR_RECORD_TYPE, _("Invalid record type in data line: "), oLine);
    // An S5 line is accepted with a warning trace; its count is not checked.
    case '5':
        oLoad.Trace(TRACE_WARNING, "Not supported S-record format: " + oLine.Text());
        break;
    // S0, S7, S8 and S9 lines are accepted with only a debug trace.
    default:
        oLoad.Trace(TRACE_DEBUG, "Ignored S-record format: " + oLine.Text());
        break;
    }
    // The code given when the image already reaches 4 GiB is the checksum code here.
    return oLoad.CheckAddressLimit(HEXFILE_ERR_CHECKSUM);
}

bool CSRecordWriter::Write(const CHexfile& oImage, std::FILE* pFile) const
{
    BufferedWriter oOut(pFile);
    for (const auto& pBlock : oImage.GetBlocks())
    {
        CHexRecordLines oLines(pBlock->m_nSize);
        uint64_t ullOffset = 0;
        uint32_t nData = 0;
        while (oLines.Next(ullOffset, nData))
        {
            const uint64_t ullAddress = pBlock->m_ullStart + ullOffset;
            // Each record uses the smallest type that holds its address: 0xFFFF gives S1, 0x10000
            // gives S2 and 0x1000000 gives S3.
            const int nType = ullAddress <= 0xFFFF ? 1 : ullAddress <= 0xFFFFFF ? 2 : 3;
            // The count adds the address bytes (type + 1) and one checksum byte: an S1 with 16
            // data bytes has 16 + 3 = 19, written as 13.
            const uint32_t nCount = nData + static_cast<uint32_t>(nType) + 2;
            const uint32_t nLow = static_cast<uint32_t>(ullAddress);
            // All four address bytes are added; for S1 and S2 the upper ones are zero, so the sum
            // equals the one over the written bytes.
            uint32_t nSum =
                nCount + (nLow >> 24) + ((nLow >> 16) & 0xFF) + ((nLow >> 8) & 0xFF) + (nLow & 0xFF);
            char* p = oOut.Reserve(64);
            *p++ = 'S';
            *p++ = static_cast<char>('0' + nType);
            p = PutHex(p, nCount, 2);
            // The address takes 4, 6 or 8 digits for S1, S2 and S3.
            p = PutHex(p, nLow, 2 * nType + 2);
            const unsigned char* pData = pBlock->m_pData.get() + ullOffset;
            for (uint32_t i = 0; i < nData; ++i)
            {
                nSum += pData[i];
                p = PutHex(p, pData[i], 2);
            }
            p = PutHex(p, 0xFF - (nSum & 0xFF), 2);
            *p++ = '\r';
            *p++ = '\n';
            oOut.Commit(p);
        }
    }
    // Only data records are written, without a header or a closing record.
    return oOut.Flush();
}

} // namespace

const CRecordReader& SRecordReader()
{
    // The reader has no fields, so one shared instance serves every load.
    static const CSRecordReader s_oReader;
    return s_oReader;
}

const CWriter& SRecordWriter()
{
    static const CSRecordWriter s_oWriter;
    return s_oWriter;
}

} // namespace hexformat
