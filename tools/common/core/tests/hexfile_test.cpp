// The hex image model: blocks and address range, byte access, the byte map's cut into blocks,
// the information text and the hex dump.
#include "hexbytemap.h"
#include "hexfile.h"
#include "hexfile_testutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using hextest::Block;
using hextest::BlocksOf;

namespace
{

// Returns the text up to the first NUL that Dump writes; the 'X' fill makes any cell Dump leaves
// unwritten show up in the compared text instead of passing as zeros.
std::string DumpText(const CHexfile& oHex, int nBytesPerLine, uint64_t ullFrom, uint64_t ullTo, size_t nLines)
{
    // Exactly the size the caller contract names, so that ASan catches any overrun.
    std::vector<char> oBuffer(nLines * static_cast<size_t>(CHexfile::GetDumpLineWidth(nBytesPerLine)) + 1,
                              'X');
    const int nWritten = oHex.Dump(oBuffer.data(), nBytesPerLine, ullFrom, ullTo);
    // Dump's return value is the number of lines it wrote, so this checks that the caller's
    // expected line count matches.
    EXPECT_EQ(static_cast<size_t>(nWritten), nLines);
    return std::string(oBuffer.data());
}

// Only exact multiples of 1024 print in kbyte: 65536 is 64 * 1024 and gives "64 kbyte", while 1536
// is 1.5 * 1024 and stays "1536 byte". 0 counts as a multiple, so it prints "0 kbyte".
TEST(SizeToText, Table)
{
    const struct
    {
        int nBytes;
        const char* pszText;
    } aCases[] = {
        {0, "0 kbyte"},          {1, "1 byte"},           {1023, "1023 byte"}, {1024, "1 kbyte"},
        {1025, "1025 byte"},     {1536, "1536 byte"},     {65536, "64 kbyte"}, {131072, "128 kbyte"},
        {100000, "100000 byte"}, {4194304, "4096 kbyte"},
    };
    for (const auto& oCase : aCases)
    {
        // Streaming the byte count names the failing row in the test output.
        EXPECT_EQ(SizeToText(oCase.nBytes), oCase.pszText) << oCase.nBytes;
    }
}

TEST(HexImage, NewImageIsEmptyAndDumpsOneAbsentByte)
{
    CHexfile oHex;
    EXPECT_EQ(oHex.GetTotalSize(), 0);
    EXPECT_EQ(oHex.GetMinAddress(), 0u);
    EXPECT_EQ(oHex.GetMaxAddress(), 0u);
    EXPECT_EQ(oHex.GetByte(0), 0);
    EXPECT_TRUE(oHex.GetBlocks().empty());
    EXPECT_EQ(oHex.GetErrorText(), "");
    EXPECT_EQ(oHex.GetFileName(), "");
    // With no blocks the range is 0..0, so one line is still dumped for address 0.
    const std::string sLine = DumpText(oHex, 16, 0, 0, 1);
    // 63 blanks follow "--": one blank after the cell, 15 empty cells of three characters (45),
    // one group gap after the eighth cell, and 16 blanks in the character column, because an
    // absent byte shows as a blank there.
    EXPECT_EQ(sLine, "00000000  --" + std::string(63, ' ') + "\n");
    EXPECT_EQ(sLine.size(), 76u);
}

TEST(HexImage, AddressRangeRules)
{
    CHexfile oHex;
    const unsigned char abyData[4] = {1, 2, 3, 4};

    // Adding raises the maximum only; the minimum stays where it was.
    oHex.AddBlock(0x100, abyData, 4);
    // The minimum keeps its initial 0 even though the only block starts at 0x100.
    EXPECT_EQ(oHex.GetMinAddress(), 0u);
    EXPECT_EQ(oHex.GetMaxAddress(), 0x103u);
    // A block with null data reads as zero bytes.
    oHex.AddBlock(0x10, nullptr, 2);
    EXPECT_EQ(oHex.GetMaxAddress(), 0x103u);
    EXPECT_EQ(oHex.GetByte(0x10), 0);
    EXPECT_EQ(oHex.GetByte(0x102), 3);

    // An empty block has no last address: it must not drag the maximum to the top.
    oHex.AddBlock(0, nullptr, 0);
    EXPECT_EQ(oHex.GetMaxAddress(), 0x103u);

    // Recomputing returns the block count, 3 here. The minimum becomes the lowest block start,
    // which is the empty block at 0. The total is 4 + 2 + 0 = 6.
    EXPECT_EQ(oHex.UpdateAddressRange(), 3);
    EXPECT_EQ(oHex.GetMinAddress(), 0u);
    EXPECT_EQ(oHex.GetMaxAddress(), 0x103u);
    EXPECT_EQ(oHex.GetTotalSize(), 6);

    // Clearing keeps the range; recomputing without blocks zeroes only the maximum.
    oHex.Clear();
    // Adding after Clear raises the kept maximum from 0x103 to 0x203. Recomputing then moves the
    // minimum up to 0x200.
    oHex.AddBlock(0x200, abyData, 4);
    oHex.UpdateAddressRange();
    EXPECT_EQ(oHex.GetMinAddress(), 0x200u);
    oHex.Clear();
    EXPECT_TRUE(oHex.GetBlocks().empty());
    EXPECT_EQ(oHex.GetMinAddress(), 0x200u);
    EXPECT_EQ(oHex.GetMaxAddress(), 0x203u);
    EXPECT_EQ(oHex.UpdateAddressRange(), 0);
    EXPECT_EQ(oHex.GetMinAddress(), 0x200u);
    EXPECT_EQ(oHex.GetMaxAddress(), 0u);

    // A block handed over is owned and listed as it is.
    oHex.AddBlock(std::make_unique<CHexBlock>(0x1000, abyData, 4));
    EXPECT_EQ(oHex.GetMaxAddress(), 0x1003u);
    EXPECT_EQ(BlocksOf(oHex), (std::vector<Block>{{0x1000, std::string("\1\2\3\4", 4)}}));
}

TEST(HexImage, ByteAccess)
{
    CHexfile oHex;
    const unsigned char abyFirst[4] = {0x11, 0x12, 0x13, 0x14};
    const unsigned char abySecond[2] = {0xA1, 0xA2};
    oHex.AddBlock(0x10, abyFirst, 4);
    oHex.AddBlock(0x12, abySecond, 2); // overlaps: the first block in list order answers

    // 0x12 lies in both blocks, and the first-added block's 0x13 wins over the second block's
    // 0xA1.
    EXPECT_EQ(oHex.GetByte(0x12), 0x13);
    EXPECT_EQ(oHex.GetByte(0x0F), 0);
    // 0x14 is one past the last byte of both blocks, 0x13, so it reads as 0.
    EXPECT_EQ(oHex.GetByte(0x14), 0);

    // A write inside an existing block changes that block in place and adds no block.
    oHex.SetByte(0x11, 0x55);
    EXPECT_EQ(oHex.GetByte(0x11), 0x55);
    EXPECT_EQ(oHex.GetBlocks().size(), 2u);

    // Just behind the block: a separate one-byte block, and the range is recomputed.
    oHex.SetByte(0x14, 0x66);
    EXPECT_EQ(oHex.GetBlocks().size(), 3u);
    EXPECT_EQ(oHex.GetMinAddress(), 0x10u);
    EXPECT_EQ(oHex.GetMaxAddress(), 0x14u);
    EXPECT_EQ(oHex.GetByte(0x14), 0x66);

    // Far above the maximum nothing is found, even without a block there.
    EXPECT_EQ(oHex.GetByte(0xFFFFFFFFFFFFFFFFull), 0);
    // Addresses above 32 bits are kept: the maximum becomes 0x100000000 exactly.
    oHex.SetByte(0x100000000ull, 0x77);
    EXPECT_EQ(oHex.GetMaxAddress(), 0x100000000ull);
    EXPECT_EQ(oHex.GetByte(0x100000000ull), 0x77);
}

TEST(HexImage, GeneratedNamesCountUpPerProcess)
{
    // The only test of this executable that generates names, so the counter starts here.
    CHexfile oFirst;
    CHexfile oSecond;
    oFirst.SetFileName(nullptr);
    oSecond.SetFileName(nullptr);
    EXPECT_EQ(oFirst.GetFileName(), "tmp1");
    EXPECT_EQ(oSecond.GetFileName(), "tmp2");
    // An explicit name replaces the generated one as given, path included.
    oFirst.SetFileName("/data/chip.hex");
    EXPECT_EQ(oFirst.GetFileName(), "/data/chip.hex");
}

TEST(HexByteMap, CutsMaximalRunsAcrossPages)
{
    const struct
    {
        const char* pszName;
        std::vector<uint32_t> oAddresses;
        std::vector<std::pair<uint64_t, uint32_t>> oBlocks;
    } aCases[] = {
        {"page border", {0x0FFE, 0x0FFF, 0x1000, 0x1002}, {{0x0FFE, 3}, {0x1002, 1}}},
        {"set downwards", {0x1002, 0x1000, 0x0FFF, 0x0FFE}, {{0x0FFE, 3}, {0x1002, 1}}},
        {"gap inside page", {0x10, 0x11, 0x13}, {{0x10, 2}, {0x13, 1}}},
        {"address 0", {0, 1}, {{0, 2}}},
        {"distant pages", {0x5000, 0x1000000, 0x1000001}, {{0x5000, 1}, {0x1000000, 2}}},
        {"top of the range", {0xFFFFFFFE, 0xFFFFFFFF}, {{0xFFFFFFFE, 2}}},
        {"empty", {}, {}},
    };
    for (const auto& oCase : aCases)
    {
        CHexByteMap oMap;
        for (uint32_t nAddress : oCase.oAddresses)
        {
            // Each byte is the low byte of address * 7, so the check below can recompute it from
            // the block start. For example, 0x0FFE gives 0x6FF2, which is stored as 0xF2.
            oMap.SetByte(nAddress, static_cast<unsigned char>(nAddress * 7));
        }
        CHexBlockList oList;
        oList.push_back(std::make_unique<CHexBlock>(0x999, nullptr, 3)); // replaced, not kept
        // ToBlocks replaces the list's contents, so the dummy block at 0x999 must not appear in
        // the result.
        oMap.ToBlocks(oList);
        std::vector<std::pair<uint64_t, uint32_t>> oGot;
        for (const auto& pBlock : oList)
        {
            oGot.emplace_back(pBlock->m_ullStart, pBlock->m_nSize);
            for (uint32_t i = 0; i < pBlock->m_nSize; ++i)
            {
                EXPECT_EQ(pBlock->m_pData[i], static_cast<unsigned char>((pBlock->m_ullStart + i) * 7))
                    << oCase.pszName;
            }
        }
        // A run crossing the page border 0x1000 still comes out as one block. A run ending at
        // 0xFFFFFFFF gives one block of 2 and does not wrap.
        EXPECT_EQ(oGot, oCase.oBlocks) << oCase.pszName;
    }
}

TEST(HexByteMap, FullPagesJoinIntoOneBlockAndClearEmpties)
{
    CHexByteMap oMap;
    // 0x3000 is 3 * 4096, so the bytes fill three whole pages plus 5 bytes of the next one. Each
    // byte is the low byte of its address.
    for (uint32_t nAddress = 0x3000; nAddress < 0x3000 + 3 * 4096 + 5; ++nAddress)
    {
        oMap.SetByte(nAddress, static_cast<unsigned char>(nAddress));
    }
    oMap.SetByte(0x3000, 0xEE); // a second write replaces the byte
    CHexBlockList oList;
    oMap.ToBlocks(oList);
    ASSERT_EQ(oList.size(), 1u);
    EXPECT_EQ(oList[0]->m_ullStart, 0x3000u);
    EXPECT_EQ(oList[0]->m_nSize, 3u * 4096 + 5);
    EXPECT_EQ(oList[0]->m_pData[0], 0xEE);
    // Index 4096 is address 0x4000, whose low byte is 0x00. Index 3 * 4096 + 4 below is 0x6004,
    // whose low byte is 0x04.
    EXPECT_EQ(oList[0]->m_pData[4096], 0x00);
    EXPECT_EQ(oList[0]->m_pData[3 * 4096 + 4], 0x04);
    oMap.Clear();
    EXPECT_TRUE(oMap.IsEmpty());
    // Cutting an empty map empties the list, which still held one block.
    oMap.ToBlocks(oList);
    EXPECT_TRUE(oList.empty());
}

// Records that overwrite each other, in and against address order: every byte keeps the value
// set last, and touching runs make one block.
TEST(HexByteMap, BytesSetAgainKeepTheLastValue)
{
    CHexByteMap oMap;
    const struct
    {
        uint32_t nFrom;
        uint32_t nCount;
        unsigned char byValue;
    } aWrites[] = {{0x10, 16, 1}, {0x08, 16, 2}, {0x14, 1, 3}, {0x30, 4, 4}, {0x20, 16, 5}, {0x2E, 4, 6}};
    std::vector<unsigned char> oExpected(0x40, 0);
    for (const auto& oWrite : aWrites)
    {
        for (uint32_t i = 0; i < oWrite.nCount; ++i)
        {
            oMap.SetByte(oWrite.nFrom + i, oWrite.byValue);
            // This mirror follows the same write order, so it holds the last value of every byte.
            oExpected[oWrite.nFrom + i] = oWrite.byValue;
        }
    }
    CHexBlockList oList;
    oMap.ToBlocks(oList);
    ASSERT_EQ(oList.size(), 1u);
    EXPECT_EQ(oList[0]->m_ullStart, 0x08u);
    ASSERT_EQ(oList[0]->m_nSize, 0x34u - 0x08u);
    EXPECT_EQ(
        std::vector<unsigned char>(oList[0]->m_pData.get(), oList[0]->m_pData.get() + oList[0]->m_nSize),
        std::vector<unsigned char>(oExpected.begin() + 0x08, oExpected.begin() + 0x34));
    // The map keeps its bytes: cut again, it gives the same.
    CHexBlockList oAgain;
    // A second cut from the same map must give identical bytes, so ToBlocks leaves the map's
    // contents in place.
    oMap.ToBlocks(oAgain);
    ASSERT_EQ(oAgain.size(), 1u);
    EXPECT_EQ(std::memcmp(oAgain[0]->m_pData.get(), oList[0]->m_pData.get(), oList[0]->m_nSize), 0);
}

TEST(HexImage, InfoText)
{
    CHexfile oHex;
    std::vector<unsigned char> oData(0x400, 0xAB);
    // Total size is 0x20 + 0x400 = 1056, not a multiple of 1024, so it prints in byte. The minimum
    // shows 0 because adding blocks never lowers it.
    oHex.AddBlock(0x100, oData.data(), 0x20);
    oHex.AddBlock(0x2000, oData.data(), 0x400);
    oHex.SetFileName("/home/user/images/chip image.hex");
    // Only the part after the last '/' is shown, with the space inside the name kept.
    EXPECT_EQ(oHex.GetInfoText(), "Filename    : chip image.hex\n"
                                  "Fileformat  : undefined\n"
                                  "Total size   : 1056 byte\n"
                                  "Min. address : 0x00000000\n"
                                  "Max. address : 0x000023ff\n"
                                  "Memory blocks: 2\n"
                                  "\n"
                                  "Block  1: 0x00000100 - 0x0000011f\n"
                                  "Block  2: 0x00002000 - 0x000023ff\n");

    CHexfile oWide;
    // A backslash path is reduced to the part after the last '\' as well.
    oWide.SetFileName("C:\\images\\big.bin");
    oWide.AddBlock(0x123456789ull, nullptr, 1024);
    // The end is 0x123456789 + 0x3FF = 0x123456b88. Addresses print with at least eight hex digits
    // and widen to nine here.
    EXPECT_EQ(oWide.GetInfoText(), "Filename    : big.bin\n"
                                   "Fileformat  : undefined\n"
                                   "Total size   : 1 kbyte\n"
                                   "Min. address : 0x00000000\n"
                                   "Max. address : 0x123456b88\n"
                                   "Memory blocks: 1\n"
                                   "\n"
                                   "Block  1: 0x123456789 - 0x123456b88\n");
}

TEST(HexImage, InfoTextListsAtMostEighteenBlocks)
{
    const struct
    {
        int nBlocks;
        int nLines;
        bool bEllipsis;
    } aCases[] = {{0, 0, false}, {17, 17, false}, {18, 18, true}, {19, 18, true}, {40, 18, true}};
    for (const auto& oCase : aCases)
    {
        CHexfile oHex;
        for (int i = 0; i < oCase.nBlocks; ++i)
        {
            // Block i starts at i * 0x100 and holds 0x10 bytes, so block 18 (i = 17) spans
            // 0x1100..0x110f.
            oHex.AddBlock(static_cast<uint64_t>(i) * 0x100, nullptr, 0x10);
        }
        const std::string sText = oHex.GetInfoText();
        int nLines = 0;
        // Each listed block line contains "Block  "; the "Memory blocks" header does not, because
        // of its lower-case b.
        for (size_t nAt = sText.find("Block  "); nAt != std::string::npos;
             nAt = sText.find("Block  ", nAt + 1))
        {
            ++nLines;
        }
        EXPECT_EQ(nLines, oCase.nLines) << oCase.nBlocks;
        // The header gives the real block count even when the list stops at 18.
        const std::string sTail = "Memory blocks: " + std::to_string(oCase.nBlocks) + "\n\n";
        EXPECT_NE(sText.find(sTail), std::string::npos) << oCase.nBlocks;
        // When 18 or more blocks exist, the text ends with "...\n", even at exactly 18 where
        // nothing is left out.
        const bool bEllipsis = sText.size() >= 4 && sText.compare(sText.size() - 4, 4, "...\n") == 0;
        EXPECT_EQ(bEllipsis, oCase.bEllipsis) << oCase.nBlocks;
        if (oCase.nBlocks >= 18)
        {
            EXPECT_NE(sText.find("Block  18: 0x00001100 - 0x0000110f\n...\n"), std::string::npos);
        }
    }
}

TEST(HexDump, LineWidth)
{
    const struct
    {
        int nBytesPerLine;
        int nWidth;
    } aCases[] = {{16, 76}, {1, 15}, {8, 43}, {9, 48}, {32, 142}, {512, 2122}, {0, 0}, {-1, 0}, {513, 0}};
    for (const auto& oCase : aCases)
    {
        // Width is 8 address digits, 2 blanks, 3 per byte, one gap per further group of 8, one
        // character per byte and the line end. For 16 this is 10 + 48 + 1 + 16 + 1 = 76. Counts
        // outside 1..512 give 0.
        EXPECT_EQ(CHexfile::GetDumpLineWidth(oCase.nBytesPerLine), oCase.nWidth) << oCase.nBytesPerLine;
    }
}

TEST(HexDump, GoldenLines)
{
    CHexfile oHex;
    // The literal's embedded "\x00" does not stop AddBlock, which takes 16 bytes by count: 8
    // letters, 4 escapes, 2 blanks and "ab".
    const char abyText[] = "ABCDEFGH\x00\x7F\x80\xFF  ab";
    oHex.AddBlock(0x10, abyText, 16);
    // This leaves 0x20..0x23 absent between the two blocks.
    oHex.AddBlock(0x24, "xyz", 3);

    // A full line: controls and bytes from 0x7F up show as "." in the character column.
    EXPECT_EQ(DumpText(oHex, 16, 0x10, 0x1F, 1),
              "00000010  41 42 43 44 45 46 47 48  00 7F 80 FF 20 20 61 62 ABCDEFGH....  ab\n");

    // Absent bytes show "--" and a blank; a partial last line pads both parts with blanks.
    EXPECT_EQ(DumpText(oHex, 8, 0x20, 0x26, 1), "00000020  -- -- -- -- 78 79 7A        xyz \n");
    // Lines start at ullFrom, not at a multiple of the width: 0x1E and 0x1F are "ab" from the
    // first block, 0x20..0x23 are absent and 0x24/0x25 are "xy". The second line starts at 0x26.
    // With 8 bytes per line there is no group gap.
    EXPECT_EQ(DumpText(oHex, 8, 0x1E, 0x28, 2), "0000001E  61 62 -- -- -- -- 78 79 ab    xy\n"
                                                "00000026  7A" +
                                                    std::string(22, ' ') + "z" + std::string(7, ' ') + "\n");

    // Both ends are clamped to the highest address.
    EXPECT_EQ(DumpText(oHex, 16, 0x26, 0x1000, 1),
              "00000026  7A" + std::string(47, ' ') + "z" + std::string(15, ' ') + "\n");
    // A start above the maximum is pulled down to 0x26, giving the same single line as dumping
    // 0x26 alone.
    EXPECT_EQ(DumpText(oHex, 16, 0x5000, 0x6000, 1), DumpText(oHex, 16, 0x26, 0x26, 1));

    // The short form dumps from 0 to the highest address.
    std::vector<char> oBuffer(3 * 76 + 1);
    // From 0 to 0x26 is 39 bytes, which at 16 per line needs 3 lines.
    EXPECT_EQ(oHex.Dump(oBuffer.data(), 16), 3);
    EXPECT_EQ(std::string(oBuffer.data()), DumpText(oHex, 16, 0, 0x26, 3));
}

TEST(HexDump, RefusedWidthsAndReversedRangesWriteOnlyTheEnd)
{
    CHexfile oHex;
    oHex.AddBlock(0, "abcdefgh", 8);
    const struct
    {
        int nBytesPerLine;
        uint64_t ullFrom;
        uint64_t ullTo;
    } aCases[] = {{0, 0, 7}, {-5, 0, 7}, {513, 0, 7}, {100000, 0, 7}, {16, 5, 2}};
    for (const auto& oCase : aCases)
    {
        char acBuffer[2] = {'X', 'X'};
        // In each case Dump returns 0 and writes just the terminator at the buffer's first
        // character.
        EXPECT_EQ(oHex.Dump(acBuffer, oCase.nBytesPerLine, oCase.ullFrom, oCase.ullTo), 0);
        EXPECT_EQ(acBuffer[0], '\0');
        EXPECT_EQ(acBuffer[1], 'X');
    }
}

TEST(HexDump, TopOfTheAddressRange)
{
    CHexfile oHex;
    oHex.AddBlock(0xFFFFFFFFFFFFFFF8ull, "ABCDEFGH", 8);
    // The block's last byte is exactly UINT64_MAX, so the maximum reaches the top without
    // wrapping.
    EXPECT_EQ(oHex.GetMaxAddress(), UINT64_MAX);
    // The address column shows 8 hex digits, here the low 32 bits of 0xFFFFFFFFFFFFFFF0. The dump
    // stops after this line instead of wrapping to 0.
    EXPECT_EQ(DumpText(oHex, 16, 0xFFFFFFFFFFFFFFF0ull, UINT64_MAX, 1),
              "FFFFFFF0  -- -- -- -- -- -- -- --  41 42 43 44 45 46 47 48         ABCDEFGH\n");
    EXPECT_EQ(DumpText(oHex, 16, 0, 0, 1), "00000000  --" + std::string(63, ' ') + "\n");
}

TEST(HexDump, ByteSetBelowAnEarlierHigherBlockShows)
{
    CHexfile oHex;
    oHex.AddBlock(0x100, "HIGH", 4);
    // SetByte adds a block for 0x50 after the block at 0x100, so the list is not in address order,
    // yet the dump must still find the byte.
    oHex.SetByte(0x50, 0x41);
    EXPECT_EQ(DumpText(oHex, 16, 0x50, 0x5F, 1),
              "00000050  41 -- -- -- -- -- -- --  -- -- -- -- -- -- -- -- A               \n");
}

TEST(HexDump, LargeRangeMatchesGetByteAcrossSlices)
{
    // Several slices of gathered data, blocks crossing slice borders and a gap: every column must agree with
    // the image's bytes.
    CHexfile oHex;
    // A fixed seed gives the same data on every run.
    std::mt19937 oRandom(4711);
    std::vector<unsigned char> oData(0x30000);
    for (auto& by : oData)
    {
        by = static_cast<unsigned char>(oRandom());
    }
    // Block one spans 0x3..0xFFF2 and block two spans 0x10100..0x2FFFF, leaving a gap of
    // 0xFFF3..0x100FF. The starts are not line-aligned with From = 1 and 24 per line.
    oHex.AddBlock(0x3, oData.data(), 0xFFF0);
    oHex.AddBlock(0x10100, oData.data() + 0x100, 0x1FF00);
    const int nPerLine = 24;
    const uint64_t ullFrom = 1;
    const uint64_t ullTo = oHex.GetMaxAddress();
    // From 1 to 0x2FFFF (196607) is 196607 bytes, and (196606 / 24) + 1 = 8192 lines.
    const size_t nLines = static_cast<size_t>((ullTo - ullFrom) / nPerLine + 1);
    const std::string sDump = DumpText(oHex, nPerLine, ullFrom, ullTo, nLines);
    const size_t nWidth = static_cast<size_t>(CHexfile::GetDumpLineWidth(nPerLine));
    ASSERT_EQ(sDump.size(), nLines * nWidth);
    size_t nMismatches = 0;
    for (size_t nLine = 0; nLine < nLines; ++nLine)
    {
        const char* pLine = sDump.data() + nLine * nWidth;
        for (int i = 0; i < nPerLine; ++i)
        {
            const uint64_t ullAddress = ullFrom + nLine * nPerLine + static_cast<uint64_t>(i);
            // The cell starts after 8 address digits and a blank, plus one blank per group of 8 up
            // to and including i's group, plus 3 per earlier byte. For example, i = 0 gives column
            // 10 and i = 8 gives column 35.
            const char* pCell = pLine + 9 + (i / 8 + 1) + 3 * i;
            bool bPresent = false;
            for (const auto& pBlock : oHex.GetBlocks())
            {
                bPresent = bPresent || (ullAddress >= pBlock->m_ullStart &&
                                        ullAddress < pBlock->m_ullStart + pBlock->m_nSize);
            }
            std::string sExpected = "  ";
            // Cells past ullTo on the last line stay blank: 8192 * 24 addresses from 1 reach
            // 0x30000, one past the end.
            if (ullAddress <= ullTo)
            {
                char szHex[3];
                std::snprintf(szHex, sizeof szHex, "%02X", oHex.GetByte(ullAddress));
                // Present bytes show in upper-case hex and absent ones as "--", matching the
                // dump's own format.
                sExpected = bPresent ? szHex : "--";
            }
            if (std::string(pCell, 2) != sExpected)
            {
                ++nMismatches;
            }
        }
    }
    // One count instead of a check per cell keeps a broken dump from producing thousands of
    // failure lines.
    EXPECT_EQ(nMismatches, 0u);
}

} // namespace
