// The S-record format: reading one record line and writing an image as records.
#include "hexfile.h"
#include "hexio.h"
#include "hexlinereader.h"

#include "i18n.h"

using hexio::BufferedWriter;
using hexio::PutHex;

int CHexfile::ParseSRecordLine(LoadState& oState, const RecordLine& oLine)
{
    const char* p = oLine.m_pText;
    if (oLine.m_nContent == 0 || p[0] != 'S' || oLine.m_nLength < 8)
    {
        if (oLine.IsBlank())
        {
            return HEXFILE_OK;
        }
        SetLineError(_("Invalid format in data line: "), oLine);
        return HEXFILE_ERR_FORMAT;
    }
    const char cType = p[1];
    if (cType < '0' || cType > '9')
    {
        SetLineError(_("Invalid record type in data line: "), oLine);
        return HEXFILE_ERR_RECORD_TYPE;
    }
    switch (cType)
    {
    case '1':
    case '2':
    case '3':
    {
        const uint32_t nAddressBytes = static_cast<uint32_t>(cType - '0') + 1;
        const uint32_t nCount = oLine.Hex(2, 2);
        if (oLine.m_nLength < 2 * nCount + 4)
        {
            SetLineError(_("Invalid format in data line (line length): "), oLine);
            return HEXFILE_ERR_FORMAT;
        }
        const uint32_t nAddress = oLine.Hex(4, static_cast<int>(2 * nAddressBytes));
        const uint32_t nData = nCount >= nAddressBytes + 1 ? nCount - nAddressBytes - 1 : 0;
        const size_t nFirst = 4 + 2 * nAddressBytes;
        for (uint32_t i = 0; i < nData; ++i)
        {
            oState.oMap.SetByte(nAddress + i, static_cast<unsigned char>(oLine.Hex(nFirst + 2 * i, 2)));
        }
        break;
    }
    case '4':
    case '6':
        SetLineError(_("Invalid record type in data line: "), oLine);
        return HEXFILE_ERR_RECORD_TYPE;
    case '5':
        TraceText(TRACE_WARNING, "Not supported S-record format: " + oLine.Text());
        break;
    default:
        TraceText(TRACE_DEBUG, "Ignored S-record format: " + oLine.Text());
        break;
    }
    return CheckAddressLimit(HEXFILE_ERR_CHECKSUM);
}

bool CHexfile::WriteSRecord(std::FILE* pFile) const
{
    BufferedWriter oOut(pFile);
    for (const auto& pBlock : m_oBlocks)
    {
        CHexRecordLines oLines(pBlock->m_nSize);
        uint64_t ullOffset = 0;
        uint32_t nData = 0;
        while (oLines.Next(ullOffset, nData))
        {
            const uint64_t ullAddress = pBlock->m_ullStart + ullOffset;
            const int nType = ullAddress <= 0xFFFF ? 1 : ullAddress <= 0xFFFFFF ? 2 : 3;
            const uint32_t nCount = nData + static_cast<uint32_t>(nType) + 2;
            const uint32_t nLow = static_cast<uint32_t>(ullAddress);
            uint32_t nSum =
                nCount + (nLow >> 24) + ((nLow >> 16) & 0xFF) + ((nLow >> 8) & 0xFF) + (nLow & 0xFF);
            char* p = oOut.Reserve(64);
            *p++ = 'S';
            *p++ = static_cast<char>('0' + nType);
            p = PutHex(p, nCount, 2);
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
    return oOut.Flush();
}
