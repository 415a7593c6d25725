// Shared support of the hex image tests: a fresh temporary folder per test and a compact view of
// an image's blocks.
#pragma once

#include "hexfile.h"
#include "testfiles.h"
#include "testtempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace hextest
{

// A fresh folder per test; Path(name) is a file inside it.
class TempDir : public testsupport::TempDir
{
public:
    TempDir() : testsupport::TempDir("hexfile-") {}
    std::string Path(const std::string& sName) const { return File(sName); }
};

// One block as start address and its bytes.
using Block = std::pair<uint64_t, std::string>;

inline std::vector<Block> BlocksOf(const CHexfile& oHex)
{
    std::vector<Block> oBlocks;
    for (const auto& pBlock : oHex.GetBlocks())
    {
        oBlocks.emplace_back(
            pBlock->m_ullStart,
            std::string(reinterpret_cast<const char*>(pBlock->m_pData.get()), pBlock->m_nSize));
    }
    return oBlocks;
}

// An Intel HEX record with its checksum, without line end.
inline std::string IntelRecord(uint32_t nAddress, int nType, const std::string& sData)
{
    unsigned nSum = static_cast<unsigned>(sData.size()) + (nAddress >> 8 & 0xFF) + (nAddress & 0xFF) +
                    static_cast<unsigned>(nType);
    char szHead[16];
    std::snprintf(szHead, sizeof szHead, ":%02X%04X%02X", static_cast<unsigned>(sData.size()),
                  nAddress & 0xFFFF, nType);
    std::string sRecord = szHead;
    for (unsigned char by : sData)
    {
        char szByte[3];
        std::snprintf(szByte, sizeof szByte, "%02X", by);
        sRecord += szByte;
        nSum += by;
    }
    char szSum[3];
    std::snprintf(szSum, sizeof szSum, "%02X", (0x100 - (nSum & 0xFF)) & 0xFF);
    return sRecord + szSum;
}

// An S-record of type 1, 2 or 3 (2, 3 or 4 address bytes) with its checksum, without line end.
inline std::string SRecord(int nType, uint32_t nAddress, const std::string& sData)
{
    const int nAddressBytes = nType + 1;
    std::string sBody(1, static_cast<char>(sData.size() + static_cast<size_t>(nAddressBytes) + 1));
    for (int i = nAddressBytes - 1; i >= 0; --i)
    {
        sBody += static_cast<char>(nAddress >> (8 * i));
    }
    sBody += sData;
    unsigned nSum = 0;
    std::string sRecord = "S" + std::to_string(nType);
    for (unsigned char by : sBody)
    {
        char szByte[3];
        std::snprintf(szByte, sizeof szByte, "%02X", by);
        sRecord += szByte;
        nSum += by;
    }
    char szSum[3];
    std::snprintf(szSum, sizeof szSum, "%02X", 0xFF - (nSum & 0xFF));
    return sRecord + szSum;
}

inline std::string Replace(std::string sText, const std::string& sFrom, const std::string& sTo)
{
    for (size_t nAt = sText.find(sFrom); nAt != std::string::npos; nAt = sText.find(sFrom, nAt + sTo.size()))
    {
        sText.replace(nAt, sFrom.size(), sTo);
    }
    return sText;
}

} // namespace hextest
