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
#include <iterator>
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

// Entries in a folder.
inline long EntriesIn(const std::string& sFolder)
{
    return static_cast<long>(
        std::distance(std::filesystem::directory_iterator(sFolder), std::filesystem::directory_iterator()));
}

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

// The bytes as upper-case hex digits, two for each.
inline std::string HexDigits(const std::string& sBytes)
{
    std::string sDigits;
    for (unsigned char by : sBytes)
    {
        char szByte[3];
        std::snprintf(szByte, sizeof szByte, "%02X", by);
        sDigits += szByte;
    }
    return sDigits;
}

// The low byte of the bytes' sum, the part that a record's checksum covers.
inline unsigned SumOf(const std::string& sBytes)
{
    unsigned nSum = 0;
    for (unsigned char by : sBytes)
    {
        nSum += by;
    }
    return nSum & 0xFF;
}

// An Intel HEX record with its checksum, without line end.
inline std::string IntelRecord(uint32_t nAddress, int nType, const std::string& sData)
{
    std::string sBody{static_cast<char>(sData.size()), static_cast<char>(nAddress >> 8),
                      static_cast<char>(nAddress), static_cast<char>(nType)};
    sBody += sData;
    sBody += static_cast<char>(0x100 - SumOf(sBody));
    return ":" + HexDigits(sBody);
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
    sBody += static_cast<char>(0xFF - SumOf(sBody));
    return "S" + std::to_string(nType) + HexDigits(sBody);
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
