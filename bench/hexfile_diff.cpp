// Differential run of the hex file readers and writers: generates a few hundred files from a
// fixed seed (random images as Intel HEX, S-records and binary, valid and damaged: bad checksums,
// bad record types, odd line ends, long lines, sparse addresses), loads each in every format,
// saves what was loaded in every format and prints one line per load with the result code, the
// error and information texts, the blocks and the saved bytes. Two builds of the library that
// print the same lines behave the same on these files:
//
//     hexfile_diff [files] [seed] > before.txt    (defaults 400 and 1)
//     ... rebuild ...
//     hexfile_diff [files] [seed] > after.txt && cmp before.txt after.txt
//
// A count of the loads by result code goes to standard error.
#include "hexfile.h"
#include "testfiles.h"
#include "testtempdir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{

// A format number that names no format: loads nothing, saves binary.
constexpr int kUnknownFormat = 5;
constexpr int kLoadFormats[] = {HEXFORMAT_AUTO, HEXFORMAT_INTEL, HEXFORMAT_MOTOROLA, HEXFORMAT_BINARY,
                                kUnknownFormat};
constexpr int kSaveFormats[] = {HEXFORMAT_INTEL, HEXFORMAT_MOTOROLA, HEXFORMAT_BINARY, kUnknownFormat};

// Drawn from the raw engine only, so that every build and library draws the same numbers.
class Random
{
public:
    explicit Random(uint32_t nSeed) : m_oEngine(nSeed) {}
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(m_oEngine() % n); }
    bool Chance(uint32_t nPercent) { return Below(100) < nPercent; }

private:
    std::mt19937 m_oEngine;
};

std::string Hex(uint32_t nValue, int nDigits)
{
    std::string s(static_cast<size_t>(nDigits), '0');
    for (int i = nDigits - 1; i >= 0; --i)
    {
        s[static_cast<size_t>(i)] = "0123456789ABCDEF"[nValue & 0xF];
        nValue >>= 4;
    }
    return s;
}

uint64_t Fnv(const std::string& s, uint64_t h = 1469598103934665603ull)
{
    for (unsigned char c : s)
    {
        h = (h ^ c) * 1099511628211ull;
    }
    return h;
}

// Text for one output line: control characters and the backslash escaped.
std::string Escaped(const std::string& s)
{
    std::string sOut;
    for (unsigned char c : s)
    {
        if (c < 0x20 || c == '\\' || c >= 0x7F)
        {
            sOut += "\\x" + Hex(c, 2);
        }
        else
        {
            sOut += static_cast<char>(c);
        }
    }
    return sOut;
}

std::string ReplaceAll(std::string s, const std::string& sFrom, const std::string& sTo)
{
    for (size_t n = s.find(sFrom); n != std::string::npos; n = s.find(sFrom, n + sTo.size()))
    {
        s.replace(n, sFrom.size(), sTo);
    }
    return s;
}

struct Run
{
    uint32_t nStart;
    std::string sData;
};

std::vector<Run> RandomImage(Random& oRandom)
{
    std::vector<Run> oRuns;
    const uint32_t nRuns = 1 + oRandom.Below(5);
    for (uint32_t i = 0; i < nRuns; ++i)
    {
        uint32_t nStart;
        switch (oRandom.Below(5))
        {
        case 0:
            nStart = oRandom.Below(0x1000);
            break;
        case 1:
            nStart = 0xFFF0 + oRandom.Below(0x20) + (oRandom.Below(4) << 16); // across 64 KiB
            break;
        case 2:
            nStart = oRandom.Below(0x1000000);
            break;
        case 3:
            nStart = static_cast<uint32_t>(oRandom.Below(0x10000)) << 16 | oRandom.Below(0x10000);
            break;
        default:
            nStart = 0xFFFFFF00u + oRandom.Below(0xF0);
            break;
        }
        std::string sData;
        const uint32_t nSize = 1 + oRandom.Below(oRandom.Chance(20) ? 2000 : 80);
        for (uint32_t j = 0; j < nSize && uint64_t(nStart) + j <= 0xFFFFFFFFu; ++j)
        {
            sData += static_cast<char>(oRandom.Below(256));
        }
        oRuns.push_back({nStart, sData});
    }
    return oRuns;
}

// One record line with its fields and checksum; the damage is applied later.
std::string IntelLine(uint32_t nType, uint32_t nAddress, const std::string& sData)
{
    uint32_t nSum = static_cast<uint32_t>(sData.size()) + (nAddress >> 8 & 0xFF) + (nAddress & 0xFF) + nType;
    std::string s =
        ":" + Hex(static_cast<uint32_t>(sData.size()), 2) + Hex(nAddress & 0xFFFF, 4) + Hex(nType, 2);
    for (unsigned char c : sData)
    {
        s += Hex(c, 2);
        nSum += c;
    }
    return s + Hex((0x100 - (nSum & 0xFF)) & 0xFF, 2);
}

std::string SRecordLine(uint32_t nType, uint32_t nAddress, const std::string& sData)
{
    const uint32_t nAddressBytes = nType == 0 || nType == 1 || nType == 5 || nType == 9 ? 2
                                   : nType == 2 || nType == 8                           ? 3
                                                                                        : 4;
    const uint32_t nCount = static_cast<uint32_t>(sData.size()) + nAddressBytes + 1;
    uint32_t nSum = nCount;
    std::string s = "S" + std::to_string(nType) + Hex(nCount & 0xFF, 2) +
                    Hex(nAddress, static_cast<int>(2 * nAddressBytes));
    for (uint32_t i = 0; i < nAddressBytes; ++i)
    {
        nSum += nAddress >> (8 * i) & 0xFF;
    }
    for (unsigned char c : sData)
    {
        s += Hex(c, 2);
        nSum += c;
    }
    return s + Hex(0xFF - (nSum & 0xFF), 2);
}

std::vector<std::string> IntelLines(Random& oRandom, const std::vector<Run>& oRuns)
{
    std::vector<std::string> oLines;
    uint32_t nUpper = 0;
    for (const Run& oRun : oRuns)
    {
        const uint32_t nPerLine = 1 + oRandom.Below(32);
        for (size_t nAt = 0; nAt < oRun.sData.size(); nAt += nPerLine)
        {
            const uint32_t nAddress = oRun.nStart + static_cast<uint32_t>(nAt);
            if (nAddress >> 16 != nUpper || oRandom.Chance(2))
            {
                nUpper = nAddress >> 16;
                if (oRandom.Chance(10) && nUpper < 0x1000)
                {
                    // The same base as a segment address (02).
                    oLines.push_back(IntelLine(
                        2, 0,
                        std::string{static_cast<char>(nUpper << 4 >> 8), static_cast<char>(nUpper << 4)}));
                }
                else
                {
                    oLines.push_back(IntelLine(
                        4, 0, std::string{static_cast<char>(nUpper >> 8), static_cast<char>(nUpper)}));
                }
            }
            oLines.push_back(IntelLine(0, nAddress, oRun.sData.substr(nAt, nPerLine)));
            if (oRandom.Chance(1))
            {
                oLines.push_back(IntelLine(5, 0, std::string("\x00\x01\x02\x03", 4)));
            }
        }
    }
    if (oRandom.Chance(90))
    {
        oLines.push_back(":00000001FF");
    }
    return oLines;
}

std::vector<std::string> SRecordLines(Random& oRandom, const std::vector<Run>& oRuns)
{
    std::vector<std::string> oLines;
    if (oRandom.Chance(50))
    {
        oLines.push_back(SRecordLine(0, 0, "HDR"));
    }
    for (const Run& oRun : oRuns)
    {
        const uint32_t nPerLine = 1 + oRandom.Below(32);
        for (size_t nAt = 0; nAt < oRun.sData.size(); nAt += nPerLine)
        {
            const uint32_t nAddress = oRun.nStart + static_cast<uint32_t>(nAt);
            const uint32_t nType = nAddress <= 0xFFFF && oRandom.Chance(70)     ? 1
                                   : nAddress <= 0xFFFFFF && oRandom.Chance(70) ? 2
                                                                                : 3;
            oLines.push_back(SRecordLine(nType, nAddress, oRun.sData.substr(nAt, nPerLine)));
        }
    }
    if (oRandom.Chance(30))
    {
        oLines.push_back(SRecordLine(5, static_cast<uint32_t>(oLines.size()), ""));
    }
    if (oRandom.Chance(70))
    {
        oLines.push_back(SRecordLine(7 + oRandom.Below(3), 0, ""));
    }
    return oLines;
}

// Damages a line in one of the ways a file goes wrong.
void Damage(Random& oRandom, std::string& sLine, bool bIntel)
{
    switch (oRandom.Below(11))
    {
    case 0: // checksum
        if (sLine.size() > 2)
        {
            char& c = sLine[sLine.size() - 1];
            c = c == '0' ? '1' : '0';
        }
        break;
    case 1: // record type
        if (bIntel && sLine.size() > 8)
        {
            const char* apszTypes[] = {"03", "06", "FF", "1G", "0x"};
            sLine.replace(7, 2, apszTypes[oRandom.Below(5)]);
        }
        else if (sLine.size() > 1)
        {
            sLine[1] = "46X7a"[oRandom.Below(5)];
        }
        break;
    case 2: // cut short
        sLine.resize(oRandom.Below(static_cast<uint32_t>(sLine.size()) + 1));
        break;
    case 3: // far too long
        sLine += std::string(900 + oRandom.Below(400), "0A X"[oRandom.Below(4)]);
        break;
    case 4: // lower case
        for (char& c : sLine)
        {
            if (c >= 'A' && c <= 'Z')
            {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        break;
    case 5: // a character that is no hex digit
        if (!sLine.empty())
        {
            sLine[oRandom.Below(static_cast<uint32_t>(sLine.size()))] = "Gz \t\0;"[oRandom.Below(6)];
        }
        break;
    case 6: // no record at all
        sLine = oRandom.Chance(50) ? "garbage line" : ";comment";
        break;
    case 7: // blank
        sLine = oRandom.Chance(50) ? "" : " \t ";
        break;
    case 8: // count larger than the line
        if (sLine.size() > 3)
        {
            sLine.replace(bIntel ? 1 : 2, 2, "FF");
        }
        break;
    case 9: // the other format's record
        sLine = bIntel ? "S1050000AABB00" : ":0100000055AA";
        break;
    default: // a trailing blank
        sLine += " ";
        break;
    }
}

std::string Join(Random& oRandom, const std::vector<std::string>& oLines)
{
    const char* apszEnds[] = {"\n", "\r\n", "\r"};
    const uint32_t nStyle = oRandom.Below(5); // LF, CR LF, CR, mixed, mixed with CR CR LF
    std::string sText;
    for (const std::string& sLine : oLines)
    {
        sText += sLine;
        sText += nStyle < 3    ? apszEnds[nStyle]
                 : nStyle == 3 ? apszEnds[oRandom.Below(3)]
                               : (oRandom.Chance(10) ? "\r\r\n" : apszEnds[oRandom.Below(3)]);
    }
    if (!sText.empty() && oRandom.Chance(20))
    {
        sText.pop_back(); // the last line end cut (a CR LF keeps its CR)
    }
    return sText;
}

std::string GenerateFile(Random& oRandom, int nIndex)
{
    const uint32_t nKind = static_cast<uint32_t>(nIndex) % 3;
    if (oRandom.Chance(2))
    {
        return "";
    }
    const std::vector<Run> oRuns = RandomImage(oRandom);
    if (nKind == 2)
    {
        std::string sBinary;
        const uint32_t nSize = oRandom.Below(3000);
        for (uint32_t i = 0; i < nSize; ++i)
        {
            sBinary += static_cast<char>(oRandom.Below(256));
        }
        if (oRandom.Chance(20) && !sBinary.empty())
        {
            sBinary[0] = oRandom.Chance(50) ? ':' : 'S';
        }
        return sBinary;
    }
    const bool bIntel = nKind == 0;
    std::vector<std::string> oLines = bIntel ? IntelLines(oRandom, oRuns) : SRecordLines(oRandom, oRuns);
    // Half of the files stay valid; the others get a few damaged lines.
    if (oRandom.Chance(50))
    {
        const uint32_t nDamaged = 1 + oRandom.Below(4);
        for (uint32_t i = 0; i < nDamaged && !oLines.empty(); ++i)
        {
            Damage(oRandom, oLines[oRandom.Below(static_cast<uint32_t>(oLines.size()))], bIntel);
        }
    }
    if (oRandom.Chance(5))
    {
        oLines.insert(oLines.begin(), oRandom.Chance(50) ? ";first line a comment" : "");
    }
    return Join(oRandom, oLines);
}

std::string BlocksText(const CHexfile& oHex)
{
    std::string s;
    for (const auto& pBlock : oHex.GetBlocks())
    {
        s += Hex(static_cast<uint32_t>(pBlock->m_ullStart >> 32), 8) +
             Hex(static_cast<uint32_t>(pBlock->m_ullStart), 8) + ":" +
             std::string(reinterpret_cast<const char*>(pBlock->m_pData.get()), pBlock->m_nSize) + ";";
    }
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    const int nFiles = argc > 1 ? std::atoi(argv[1]) : 400;
    const uint32_t nSeed = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1;
    testsupport::TempDir oDir("hexfile-diff-");
    if (!oDir.Valid())
    {
        std::fprintf(stderr, "no temporary folder\n");
        return 2;
    }
    Random oRandom(nSeed);
    std::map<int, int> oResults;
    int nLoads = 0;
    int nSaves = 0;
    for (int i = 0; i < nFiles; ++i)
    {
        const std::string sPath = oDir.File("f" + std::to_string(i) + ".txt");
        const std::string sContent = GenerateFile(oRandom, i);
        if (!testsupport::WriteFile(sPath, sContent))
        {
            std::fprintf(stderr, "cannot write %s\n", sPath.c_str());
            return 2;
        }
        for (int nFormat : kLoadFormats)
        {
            CHexfile oHex;
            const int nResult = oHex.LoadFile(sPath.c_str(), nFormat);
            ++nLoads;
            ++oResults[nResult];
            std::string sLine =
                "file " + std::to_string(i) + " format " + std::to_string(nFormat) + " rc " +
                std::to_string(nResult) + " blocks " + std::to_string(oHex.GetBlocks().size()) + " min " +
                std::to_string(oHex.GetMinAddress()) + " max " + std::to_string(oHex.GetMaxAddress()) +
                " data " + Hex(static_cast<uint32_t>(Fnv(BlocksText(oHex)) >> 32), 8) +
                Hex(static_cast<uint32_t>(Fnv(BlocksText(oHex))), 8) + " error \"" +
                Escaped(ReplaceAll(oHex.GetErrorText(), oDir.Path(), "@/")) + "\" info \"" +
                Escaped(ReplaceAll(oHex.GetInfoText(), oDir.Path(), "@/")) + "\"";
            for (int nSaveFormat : kSaveFormats)
            {
                // A far image would make a binary file of gigabytes: that one is not saved.
                if ((nSaveFormat == HEXFORMAT_BINARY || nSaveFormat == kUnknownFormat) &&
                    oHex.GetMaxAddress() > (64u << 20))
                {
                    sLine += " save" + std::to_string(nSaveFormat) + " skipped";
                    continue;
                }
                const std::string sOut = oDir.File("out");
                const int nSaved = oHex.SaveFile(sOut.c_str(), nSaveFormat);
                ++nSaves;
                const std::string sBytes = testsupport::ReadFile(sOut);
                sLine += " save" + std::to_string(nSaveFormat) + " " + std::to_string(nSaved) + " " +
                         std::to_string(sBytes.size()) + " " + Hex(static_cast<uint32_t>(Fnv(sBytes)), 8) +
                         " \"" + Escaped(oHex.GetErrorText()) + "\"";
            }
            // A save that fails on the way out, with its text.
            const int nFull =
                oHex.SaveFile("/dev/full", oHex.GetBlocks().empty() ? HEXFORMAT_INTEL : nFormat);
            ++nSaves;
            sLine += " full " + std::to_string(nFull) + " \"" + Escaped(oHex.GetErrorText()) + "\"";
            std::printf("%s\n", sLine.c_str());
        }
    }
    std::fprintf(stderr, "%d files, %d loads, %d saves; loads by result:", nFiles, nLoads, nSaves);
    for (const auto& oResult : oResults)
    {
        std::fprintf(stderr, " %d: %d", oResult.first, oResult.second);
    }
    std::fprintf(stderr, "\n");
    return 0;
}
