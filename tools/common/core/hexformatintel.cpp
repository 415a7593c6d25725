// The Intel HEX format: reading one record line and writing an image as records.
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

class CIntelReader : public CRecordReader
{
public:
    int ReadLine(CTextLoad& oLoad, const CRecordLine& oLine) const override;
};

class CIntelWriter : public CWriter
{
public:
    bool Write(const CHexfile& oImage, std::FILE* pFile) const override;
};

int CIntelReader::ReadLine(CTextLoad& oLoad, const CRecordLine& oLine) const
{
    const char* p = oLine.m_pText;
    // A line beginning with ';' is taken as a comment and accepted before the ':' check below
    // could reject it.
    if (oLine.m_nContent > 0 && p[0] == ';')
    {
        return HEXFILE_OK;
    }
    // The shortest record has 11 characters as m_nLength counts them: the colon, 2 count, 4
    // address, 2 type and 2 checksum digits; a shorter or foreign line is still accepted when
    // blank.
    if (oLine.m_nContent == 0 || p[0] != ':' || oLine.m_nLength < 11)
    {
        if (oLine.IsBlank())
        {
            return HEXFILE_OK;
        }
        return oLoad.Fail(HEXFILE_ERR_FORMAT, _("Invalid format in data line: "), oLine);
    }
    const uint32_t nCount = oLine.Hex(1, 2);
    const uint32_t nAddress = oLine.Hex(3, 4);
    const uint32_t nType = oLine.Hex(7, 2);
    // Each counted byte takes two digits, so a count of 0x10 needs a length of at least 2 * 16 +
    // 11 = 43.
    if (oLine.m_nLength < 2 * nCount + 11)
    {
        return oLoad.Fail(HEXFILE_ERR_FORMAT, _("Invalid format in data line: "), oLine);
    }
    const uint32_t nChecksum = oLine.Hex(9 + 2 * nCount, 2);
    // The checksum covers every byte before it: the count, both address bytes and the type here,
    // and the data or value bytes as each case reads them.
    uint32_t nSum = nCount + (nAddress >> 8) + (nAddress & 0xFF) + nType;
    switch (nType)
    {
    case 0x00:
    {
        // The bytes go to the current base plus the 16-bit address and are stored before the
        // checksum is compared, so the bytes of a record with a wrong checksum stay in the image.
        oLoad.SetBytes(oLoad.IntelBase() + nAddress, nCount,
                       [&](uint32_t i)
                       {
                           const uint32_t nByte = oLine.Hex(9 + 2 * i, 2);
                           nSum += nByte;
                           return static_cast<unsigned char>(nByte);
                       });
        break;
    }
    // The end record adds nothing; only its checksum is checked here.
    case 0x01:
        break;
    case 0x02:
    case 0x04:
    {
        const uint32_t nValue = oLine.Hex(9, 4);
        // The base stays in oLoad for the records that follow: type 02 value 0x1234 gives 0x12340,
        // type 04 value 0x1234 gives 0x12340000.
        oLoad.IntelBase() = nType == 0x02 ? nValue * 16 : nValue << 16;
        nSum += (nValue >> 8) + (nValue & 0xFF);
        break;
    }
    // The four bytes of a start address record only enter the checksum; their value is not kept.
    case 0x05:
        for (uint32_t i = 0; i < 4; ++i)
        {
            nSum += oLine.Hex(9 + 2 * i, 2);
        }
        break;
    default:
        return oLoad.Fail(HEXFILE_ERR_RECORD_TYPE, _("Invalid record type in data line: "), oLine);
    }
    // The sum's low byte plus the checksum must be 0 modulo 256: a sum of 0x1FE needs 0x02, a sum
    // of 0x100 needs 0x00.
    if ((256 - nSum % 256) % 256 != nChecksum)
    {
        return oLoad.Fail(HEXFILE_ERR_CHECKSUM, _("Invalid checksum in data line: "), oLine);
    }
    return oLoad.CheckAddressLimit(HEXFILE_ERR_NO_DATA);
}

bool CIntelWriter::Write(const CHexfile& oImage, std::FILE* pFile) const
{
    BufferedWriter oOut(pFile);
    // Starting at 0 means data below 64 KiB is written without an address record before it.
    uint64_t ullUpper = 0;
    for (const auto& pBlock : oImage.GetBlocks())
    {
        CHexRecordLines oLines(pBlock->m_nSize);
        uint64_t ullOffset = 0;
        uint32_t nCount = 0;
        while (oLines.Next(ullOffset, nCount))
        {
            const uint64_t ullAddress = pBlock->m_ullStart + ullOffset;
            // The optional address record and the data record are written straight into this room
            // and become output only at Commit.
            char* p = oOut.Reserve(64);
            // A data record holds only 16 address bits, so a type 04 record goes first whenever
            // bits 16 and up change, e.g. at 0x12345678 it carries 0x1234.
            if ((ullAddress & ~uint64_t(0xFFFF)) != ullUpper)
            {
                ullUpper = ullAddress & ~uint64_t(0xFFFF);
                const uint32_t nUpper = static_cast<uint32_t>(ullAddress >> 16) & 0xFFFF;
                // 2 is the count and 4 the type of this record, followed by its two value bytes.
                const uint32_t nSum = 2 + 4 + (nUpper >> 8) + (nUpper & 0xFF);
                std::memcpy(p, ":02000004", 9);
                p = PutHex(p + 9, nUpper, 4);
                p = PutHex(p, (0x100 - (nSum & 0xFF)) & 0xFF, 2);
                *p++ = '\r';
                *p++ = '\n';
            }
            const uint32_t nLow = static_cast<uint32_t>(ullAddress) & 0xFFFF;
            uint32_t nSum = nCount + (nLow >> 8) + (nLow & 0xFF);
            *p++ = ':';
            p = PutHex(p, nCount, 2);
            p = PutHex(p, nLow, 4);
            *p++ = '0';
            *p++ = '0';
            const unsigned char* pData = pBlock->m_pData.get() + ullOffset;
            for (uint32_t i = 0; i < nCount; ++i)
            {
                nSum += pData[i];
                p = PutHex(p, pData[i], 2);
            }
            p = PutHex(p, (0x100 - (nSum & 0xFF)) & 0xFF, 2);
            *p++ = '\r';
            *p++ = '\n';
            oOut.Commit(p);
        }
    }
    // The end record closes every output, also that of an image without blocks.
    oOut.Write(":00000001FF\r\n", 13);
    // False when any write of the buffer failed.
    return oOut.Flush();
}

} // namespace

const CRecordReader& IntelReader()
{
    static const CIntelReader s_oReader;
    return s_oReader;
}

const CWriter& IntelWriter()
{
    static const CIntelWriter s_oWriter;
    return s_oWriter;
}

} // namespace hexformat
