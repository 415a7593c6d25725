// Independent judges of the hex file formats: srec_cat, srec_cmp and srec_info, and the Python
// intelhex module. Files they write must load into the same memory content; files we write
// must read back the same in them, and equal theirs byte for byte where the layouts agree.
// Images are generated from a fixed seed.
#include "hexfile.h"
#include "hexfile_testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <sys/wait.h>

using hextest::Block;
using hextest::BlocksOf;
using hextest::Replace;
using hextest::TempDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace
{

struct PeerImage
{
    std::string sName;
    std::vector<Block> oBlocks; // never touching, so that every block is one range for the peers
};

std::vector<PeerImage> PeerImages()
{
    std::mt19937 oRandom(20240611);
    auto Data = [&oRandom](size_t nSize)
    {
        std::string s(nSize, '\0');
        for (char& c : s)
        {
            c = static_cast<char>(oRandom());
        }
        return s;
    };
    return {
        {"below64k", {{0x100, Data(300)}}},
        {"across64k", {{0xFF00, Data(0x300)}}},
        {"above64k", {{0x23456, Data(1000)}}},
        {"above16m", {{0x1FFFF00, Data(600)}}},
        {"onebyte", {{0x7, Data(1)}}},
        {"several",
         {{0x0, Data(17)},
          {0x40, Data(100)},
          {0x10000, Data(5000)},
          {0x3FFF0, Data(64)},
          {0xFFFFF, Data(33)}}},
        {"several-high", {{0x8000, Data(40)}, {0x123456, Data(70000)}, {0x3000000, Data(20)}}},
    };
}

uint64_t LastAddress(const std::vector<Block>& oBlocks)
{
    uint64_t ullLast = 0;
    for (const Block& oBlock : oBlocks)
    {
        ullLast = std::max<uint64_t>(ullLast, oBlock.first + oBlock.second.size() - 1);
    }
    return ullLast;
}

// Runs a shell command; its standard output, and its exit status in nStatus.
std::string RunCommand(const std::string& sCommand, int& nStatus)
{
    std::string sOutput;
    std::FILE* pPipe = ::popen((sCommand + " 2>&1").c_str(), "r");
    if (pPipe == nullptr)
    {
        nStatus = -1;
        return sOutput;
    }
    char acBuffer[4096];
    size_t nRead;
    while ((nRead = std::fread(acBuffer, 1, sizeof acBuffer, pPipe)) > 0)
    {
        sOutput.append(acBuffer, nRead);
    }
    const int nWait = ::pclose(pPipe);
    nStatus = WIFEXITED(nWait) ? WEXITSTATUS(nWait) : -1;
    return sOutput;
}

std::string Hex(uint64_t ullValue)
{
    char szText[24];
    std::snprintf(szText, sizeof szText, "0x%llX", static_cast<unsigned long long>(ullValue));
    return szText;
}

class HexPeers : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_oDir.Valid()); }

    std::string Path(const std::string& sName) const { return m_oDir.Path(sName); }

    // The srec_cat inputs that put the image's blocks at their addresses.
    std::string SrecInputs(const PeerImage& oImage)
    {
        std::string sInputs;
        for (size_t i = 0; i < oImage.oBlocks.size(); ++i)
        {
            const std::string sFragment = Path(oImage.sName + "-" + std::to_string(i) + ".bin");
            EXPECT_TRUE(WriteFile(sFragment, oImage.oBlocks[i].second));
            sInputs += " '" + sFragment + "' -binary -offset " + Hex(oImage.oBlocks[i].first);
        }
        return sInputs;
    }

    // srec_cat writes the image; returns the file's path.
    std::string SrecWrite(const PeerImage& oImage, const std::string& sOptions, const std::string& sName)
    {
        const std::string sPath = Path(sName);
        int nStatus = 0;
        const std::string sOutput =
            RunCommand("srec_cat" + SrecInputs(oImage) + " -o '" + sPath + "' " + sOptions, nStatus);
        EXPECT_EQ(nStatus, 0) << sOutput;
        return sPath;
    }

    // The data ranges srec_info sees, as (first, last) pairs.
    static std::vector<std::pair<uint64_t, uint64_t>> SrecInfoRanges(const std::string& sPath,
                                                                     const char* pszFormat)
    {
        int nStatus = 0;
        const std::string sOutput = RunCommand("srec_info '" + sPath + "' " + pszFormat, nStatus);
        EXPECT_EQ(nStatus, 0) << sOutput;
        std::vector<std::pair<uint64_t, uint64_t>> oRanges;
        const size_t nData = sOutput.find("Data:");
        if (nData == std::string::npos)
        {
            return oRanges;
        }
        const std::string sData = sOutput.substr(nData);
        const std::regex oRange("([0-9A-F]+) - ([0-9A-F]+)");
        for (auto it = std::sregex_iterator(sData.begin(), sData.end(), oRange); it != std::sregex_iterator();
             ++it)
        {
            oRanges.emplace_back(std::stoull((*it)[1].str(), nullptr, 16),
                                 std::stoull((*it)[2].str(), nullptr, 16));
        }
        return oRanges;
    }

    // The segments the intelhex module sees, as (first, last) pairs.
    static std::vector<std::pair<uint64_t, uint64_t>> IntelHexSegments(const std::string& sPath)
    {
        int nStatus = 0;
        const std::string sOutput =
            RunCommand("/usr/bin/python3 -c 'import sys\nfrom intelhex import IntelHex\n"
                       "for a, b in IntelHex(sys.argv[1]).segments(): print(a, b - 1)' '" +
                           sPath + "'",
                       nStatus);
        EXPECT_EQ(nStatus, 0) << sOutput;
        std::vector<std::pair<uint64_t, uint64_t>> oSegments;
        std::istringstream oIn(sOutput);
        uint64_t ullFirst = 0;
        uint64_t ullLast = 0;
        while (oIn >> ullFirst >> ullLast)
        {
            oSegments.emplace_back(ullFirst, ullLast);
        }
        return oSegments;
    }

    static std::vector<std::pair<uint64_t, uint64_t>> Ranges(const std::vector<Block>& oBlocks)
    {
        std::vector<std::pair<uint64_t, uint64_t>> oRanges;
        for (const Block& oBlock : oBlocks)
        {
            oRanges.emplace_back(oBlock.first, oBlock.first + oBlock.second.size() - 1);
        }
        std::sort(oRanges.begin(), oRanges.end());
        return oRanges;
    }

    static void ExpectSameMemory(const std::string& sOurs, const char* pszOurFormat,
                                 const std::string& sTheirs, const char* pszTheirFormat)
    {
        int nStatus = 0;
        const std::string sOutput = RunCommand(
            "srec_cmp '" + sOurs + "' " + pszOurFormat + " '" + sTheirs + "' " + pszTheirFormat, nStatus);
        EXPECT_EQ(nStatus, 0) << sOutput;
    }

    TempDir m_oDir;
};

TEST_F(HexPeers, FilesWrittenBySrecCatLoadIntoTheSameMemory)
{
    const struct
    {
        const char* pszName;
        const char* pszOptions;
        int nFormat;
        bool bBelow1MiB; // 20-bit segment addressing reaches only the first MiB
    } aVariants[] = {
        {"i16", "-intel -obs=16", HEXFORMAT_INTEL, false},
        {"i255", "-intel -obs=255 -crlf", HEXFORMAT_INTEL, false},
        {"iseg", "-intel -address-length=3 -obs=32 -crlf", HEXFORMAT_INTEL, true},
        {"istart", "-intel -execution-start-address=0x12345678", HEXFORMAT_INTEL, false},
        {"s16", "-motorola -obs=16 -crlf", HEXFORMAT_MOTOROLA, false},
        {"s2", "-motorola -address-length=3 -obs=64", HEXFORMAT_MOTOROLA, false},
        {"s3", "-motorola -address-length=4 -obs=250", HEXFORMAT_MOTOROLA, false},
    };
    for (const PeerImage& oImage : PeerImages())
    {
        for (const auto& oVariant : aVariants)
        {
            if (oVariant.bBelow1MiB && LastAddress(oImage.oBlocks) >= 0x100000)
            {
                continue;
            }
            SCOPED_TRACE(oImage.sName + " " + oVariant.pszOptions);
            const std::string sTheirs =
                SrecWrite(oImage, oVariant.pszOptions, oImage.sName + "." + oVariant.pszName);
            const bool bIntel = oVariant.nFormat == HEXFORMAT_INTEL;
            const char* pszFormat = bIntel ? "-intel" : "-motorola";

            CHexfile oHex;
            ASSERT_EQ(oHex.LoadFile(sTheirs.c_str(), HEXFORMAT_AUTO), HEXFILE_OK) << oHex.GetErrorText();
            EXPECT_EQ(BlocksOf(oHex), oImage.oBlocks);
            EXPECT_EQ(Ranges(BlocksOf(oHex)), SrecInfoRanges(sTheirs, pszFormat));
            if (bIntel)
            {
                EXPECT_EQ(Ranges(BlocksOf(oHex)), IntelHexSegments(sTheirs));
            }

            // What we read, written again, is the same memory for srec_cmp.
            const std::string sOurs = sTheirs + ".ours";
            ASSERT_EQ(oHex.SaveFile(sOurs.c_str(), oVariant.nFormat), HEXFILE_OK);
            ExpectSameMemory(sOurs, pszFormat, sTheirs, pszFormat);
        }
    }
}

// A data record whose checksum does not match is refused by srec_cat and by our load alike, in
// both text formats and at every S-record address length: a digit changed in the address, in the
// data or in the checksum itself. Our load keeps the bytes and reports the line.
TEST_F(HexPeers, AChangedDigitFailsTheChecksumAsSrecCatSays)
{
    const PeerImage oImage = PeerImages()[2]; // above 64 KiB: S2 and S3 records carry it as well
    const struct
    {
        const char* pszOptions;
        const char* pszFormat;
        char cData; // the first character of a data record
    } aVariants[] = {
        {"-intel -obs=16", "-intel", ':'},
        {"-motorola -address-length=2 -obs=16", "-motorola", 'S'},
        {"-motorola -address-length=3 -obs=16", "-motorola", 'S'},
        {"-motorola -address-length=4 -obs=16", "-motorola", 'S'},
    };
    for (const auto& oVariant : aVariants)
    {
        const std::string sGood = SrecWrite(oImage, oVariant.pszOptions, "good.txt");
        const std::string sText = ReadFile(sGood);
        // The third line holds data in every variant (after a header or an address record).
        size_t nLine = 0;
        for (int i = 0; i < 2; ++i)
        {
            nLine = sText.find('\n', nLine) + 1;
        }
        const size_t nEnd = sText.find_first_of("\r\n", nLine);
        ASSERT_EQ(sText[nLine], oVariant.cData);
        const size_t aPlaces[] = {nLine + 5, nLine + 12, nEnd - 1}; // address, data, checksum
        for (const size_t nPlace : aPlaces)
        {
            SCOPED_TRACE(std::string(oVariant.pszOptions) + " digit " + std::to_string(nPlace - nLine));
            std::string sBad = sText;
            sBad[nPlace] = sBad[nPlace] == '0' ? '1' : '0';
            const std::string sPath = Path("bad.txt");
            ASSERT_TRUE(WriteFile(sPath, sBad));
            int nStatus = 0;
            const std::string sOutput =
                RunCommand("srec_cat '" + sPath + "' " + oVariant.pszFormat + " -o /dev/null", nStatus);
            EXPECT_NE(sOutput.find("checksum mismatch"), std::string::npos) << sOutput;

            CHexfile oHex;
            EXPECT_EQ(oHex.LoadFile(sPath.c_str(), HEXFORMAT_AUTO), HEXFILE_ERR_CHECKSUM);
            EXPECT_NE(oHex.GetErrorText().find("Invalid checksum in data line: " +
                                               sBad.substr(nLine, nEnd - nLine)),
                      std::string::npos)
                << oHex.GetErrorText();
            // Every byte is in the image, the changed line's too.
            if (nPlace != nLine + 5)
            {
                EXPECT_EQ(oHex.GetTotalSize(), static_cast<int>(oImage.oBlocks[0].second.size()));
            }
        }
        CHexfile oHex;
        EXPECT_EQ(oHex.LoadFile(sGood.c_str(), HEXFORMAT_AUTO), HEXFILE_OK) << oHex.GetErrorText();
        EXPECT_EQ(BlocksOf(oHex), oImage.oBlocks);
    }
}

TEST_F(HexPeers, OurFilesEqualSrecCatsWhereTheLayoutsAgree)
{
    const std::string sLeadingBase = ":020000040000FA\r\n";
    for (const PeerImage& oImage : PeerImages())
    {
        SCOPED_TRACE(oImage.sName);
        CHexfile oHex;
        for (const Block& oBlock : oImage.oBlocks)
        {
            oHex.AddBlock(oBlock.first, oBlock.second.data(), static_cast<uint32_t>(oBlock.second.size()));
        }

        // Intel HEX: srec_cat opens every file with an upper address record, which ours
        // writes only from 64 KiB on; with its internal block boundaries packed away the rest
        // is the same layout.
        const std::string sOurHex = Path(oImage.sName + "-ours.hex");
        ASSERT_EQ(oHex.SaveFile(sOurHex.c_str(), HEXFORMAT_INTEL), HEXFILE_OK);
        std::string sTheirHex = ReadFile(
            SrecWrite(oImage, "-intel -obs=16 -crlf -output-block-packing", oImage.sName + "-theirs.hex"));
        if (sTheirHex.compare(0, sLeadingBase.size(), sLeadingBase) == 0)
        {
            sTheirHex.erase(0, sLeadingBase.size());
        }
        EXPECT_EQ(ReadFile(sOurHex), sTheirHex);

        // S-records: ours picks the record type line by line, srec_cat once per file; where
        // every line has the same type the files must be equal.
        std::set<int> oTypes;
        for (const Block& oBlock : oImage.oBlocks)
        {
            for (size_t nOffset = 0; nOffset < oBlock.second.size(); nOffset += 16)
            {
                const uint64_t ullAddress = oBlock.first + nOffset;
                oTypes.insert(ullAddress <= 0xFFFF ? 1 : ullAddress <= 0xFFFFFF ? 2 : 3);
            }
        }
        const std::string sOurS = Path(oImage.sName + "-ours.s19");
        ASSERT_EQ(oHex.SaveFile(sOurS.c_str(), HEXFORMAT_MOTOROLA), HEXFILE_OK);
        if (oTypes.size() == 1)
        {
            const std::string sOptions =
                "-motorola -obs=16 -data-only -crlf -output-block-packing -address-length=" +
                std::to_string(*oTypes.begin() + 1);
            EXPECT_EQ(ReadFile(sOurS), ReadFile(SrecWrite(oImage, sOptions, oImage.sName + "-theirs.s19")));
        }
        else
        {
            ExpectSameMemory(sOurS, "-motorola", sOurHex, "-intel");
        }
    }
}

TEST_F(HexPeers, PeersReadOurFilesWithEqualContent)
{
    std::vector<PeerImage> oImages = PeerImages();
    // Blocks listed against address order (as edits append them) are written in list order.
    PeerImage oReversed = oImages[5];
    oReversed.sName = "reversed";
    std::reverse(oReversed.oBlocks.begin(), oReversed.oBlocks.end());
    oImages.push_back(oReversed);
    oImages.push_back(PeerImage{"empty", {}});

    for (const PeerImage& oImage : oImages)
    {
        SCOPED_TRACE(oImage.sName);
        CHexfile oHex;
        for (const Block& oBlock : oImage.oBlocks)
        {
            oHex.AddBlock(oBlock.first, oBlock.second.data(), static_cast<uint32_t>(oBlock.second.size()));
        }
        const std::string sHex = Path(oImage.sName + ".hex");
        const std::string sS19 = Path(oImage.sName + ".s19");
        const std::string sBin = Path(oImage.sName + ".bin");
        ASSERT_EQ(oHex.SaveFile(sHex.c_str(), HEXFORMAT_INTEL), HEXFILE_OK);
        ASSERT_EQ(oHex.SaveFile(sS19.c_str(), HEXFORMAT_MOTOROLA), HEXFILE_OK);
        ASSERT_EQ(oHex.SaveFile(sBin.c_str(), HEXFORMAT_BINARY), HEXFILE_OK);

        const auto oExpected = Ranges(oImage.oBlocks);
        EXPECT_EQ(IntelHexSegments(sHex), oExpected);
        if (oImage.oBlocks.empty())
        {
            // srec_info refuses files without data, so the empty image stops here.
            EXPECT_EQ(ReadFile(sBin), "");
            continue;
        }
        EXPECT_EQ(SrecInfoRanges(sHex, "-intel"), oExpected);
        EXPECT_EQ(SrecInfoRanges(sS19, "-motorola"), oExpected);

        // The reference memory, made by srec_cat from the raw blocks.
        std::string sInputs = SrecInputs(oImage);
        const std::string sReference = Path(oImage.sName + "-ref.hex");
        int nStatus = 0;
        std::string sOutput = RunCommand("srec_cat" + sInputs + " -o '" + sReference + "' -intel", nStatus);
        ASSERT_EQ(nStatus, 0) << sOutput;
        ExpectSameMemory(sHex, "-intel", sReference, "-intel");
        ExpectSameMemory(sS19, "-motorola", sReference, "-intel");
        sOutput = RunCommand("/usr/bin/python3 -c 'import sys\nfrom intelhex import IntelHex\n"
                             "a = IntelHex(sys.argv[1]).todict(); b = IntelHex(sys.argv[2]).todict()\n"
                             "a.pop(\"start_addr\", None); b.pop(\"start_addr\", None)\n"
                             "sys.exit(0 if a == b else 1)' '" +
                                 sHex + "' '" + sReference + "'",
                             nStatus);
        EXPECT_EQ(nStatus, 0) << sOutput;

        // Binary: one block alone, several as one zero-filled image from address 0.
        if (oImage.oBlocks.size() == 1)
        {
            EXPECT_EQ(ReadFile(sBin), oImage.oBlocks[0].second);
            ExpectSameMemory(sBin, ("-binary -offset " + Hex(oImage.oBlocks[0].first)).c_str(), sReference,
                             "-intel");
        }
        else
        {
            const uint64_t ullEnd = LastAddress(oImage.oBlocks) + 1;
            EXPECT_EQ(ReadFile(sBin).size(), ullEnd);
            ExpectSameMemory(sBin, "-binary", sReference, ("-intel -fill 0x00 0 " + Hex(ullEnd)).c_str());
        }
    }
}

} // namespace
