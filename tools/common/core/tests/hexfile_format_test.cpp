// Loading and saving the three file formats: a table of small fixture files with their result
// code, blocks and error text (each text file also with CR LF line ends), and byte-exact writer
// output.
#include "hexfile.h"
#include "hexfile_testutil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using hextest::Block;
using hextest::BlocksOf;
using hextest::IntelRecord;
using hextest::Replace;
using hextest::TempDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace
{

// Heads and tail of the expected error texts, with "@" standing for the path. In the tables,
// format and checksum failures expect the checksum head followed by the ignore question, while
// record-type failures and empty files expect the open head without it.
const std::string kChecksumHead = "File <@>: checksum error.\n\n";
const std::string kIgnoreTail = "\nIgnore error? ";
const std::string kOpenHead = "File <@>: could not be opened.\n\n";

// Returns nCount bytes counting up from nFirst, each wrapped to 8 bits by the char conversion;
// Bytes(0, 256) is every byte value once, in order.
std::string Bytes(int nFirst, int nCount)
{
    std::string s;
    for (int i = 0; i < nCount; ++i)
    {
        s += static_cast<char>(nFirst + i);
    }
    return s;
}

// Intel records of 16 bytes each, built by IntelRecord and ended by a line feed, from address 0 in
// steps of 16 while below nCount. Each byte equals the low 8 bits of its own address, so
// PageRecords(256) is 16 lines covering 0x00 to 0xFF.
std::string PageRecords(int nCount)
{
    std::string sText;
    for (int nAddress = 0; nAddress < nCount; nAddress += 16)
    {
        sText += IntelRecord(static_cast<uint32_t>(nAddress), 0, Bytes(nAddress, 16)) + "\n";
    }
    return sText;
}

// One load fixture: the file content and the format passed to LoadFile, then what must come back:
// result code, blocks, error text and the format the info text names.
struct LoadCase
{
    const char* pszName;
    std::string sContent;
    // Format passed to LoadFile. With HEXFORMAT_AUTO the start of the file decides: a comment, an
    // empty line or a non-record character first makes the whole file load as binary.
    int nFormat;
    // Expected LoadFile result, 0 when the file loads without error; every other code goes with
    // the error text of its case.
    int nCode;
    std::vector<Block> oBlocks; // ignored when bWholeFile
    std::string sText;          // "@" stands for the file name
    // Format the info text must name: 1 expects the Intel text, 2 the Motorola S-record text, and
    // any other value "undefined", as binary loads and empty files have.
    int nLoadedFormat;
    bool bWholeFile = false; // loaded as binary: one block with the file's bytes
};

// Each case is loaded as written and, unless it is loaded whole as binary, again with every line
// feed turned into CR LF, so each expectation must hold for both line ends.
std::vector<LoadCase> LoadCases()
{
    // A valid one-byte record followed by 1100 more characters, over the line limit: the error
    // quotes only its first 1023 characters, and the next line still loads.
    const std::string sLong = ":0100000055AA" + std::string(1100, 'X');
    // Exactly 1023 characters, 13 of record and 1010 trailing spaces: the longest line that still
    // loads, its byte included. The case with one more space fails with the format error and
    // quotes the line without that space.
    const std::string sAtLimit = ":0100000055AA" + std::string(1023 - 13, ' ');
    // The expectations include these: data after an end record still loads. An 04 record of 0001
    // moves the following records to 0x10000, and an 02 record of 1000 moves them by 0x1000 times
    // 16. A 05 record is skipped, while 03 is refused. A record with a bad checksum keeps its
    // bytes, and the last failing line is the one reported. A data-less 04 record reads its
    // checksum FC, with missing digits as zero, as upper address 0xFC00. An S-record whose count
    // is below its address size adds nothing and raises no error.
    return {
        {"intel data", ":0400100001020304E2\n:00000001FF\n", HEXFORMAT_AUTO, 0, {{0x10, "\1\2\3\4"}}, "", 1},
        {"intel end record only", ":00000001FF\n", HEXFORMAT_AUTO, 0, {}, "", 1},
        {"intel without end record or last line feed",
         ":0400100001020304E2",
         HEXFORMAT_AUTO,
         0,
         {{0x10, "\1\2\3\4"}},
         "",
         1},
        {"intel CR at the very end", ":0400100001020304E2\r", HEXFORMAT_AUTO, 0, {{0x10, "\1\2\3\4"}}, "", 1},
        {"intel data after the end record",
         ":00000001FF\n:0400100001020304E2\n",
         HEXFORMAT_AUTO,
         0,
         {{0x10, "\1\2\3\4"}},
         "",
         1},
        {"intel extended linear address",
         PageRecords(256) + ":020000040001F9\n" + PageRecords(256),
         HEXFORMAT_AUTO,
         0,
         {{0, Bytes(0, 256)}, {0x10000, Bytes(0, 256)}},
         "",
         1},
        {"intel extended segment address",
         ":020000021000EC\n:0100000055AA\n",
         HEXFORMAT_INTEL,
         0,
         {{0x10000, "\x55"}},
         "",
         1},
        {"intel start linear address",
         ":0400000500001234B1\n:0100000055AA\n",
         HEXFORMAT_AUTO,
         0,
         {{0, "\x55"}},
         "",
         1},
        {"intel bad checksum keeps the bytes",
         ":0300000001020305\n",
         HEXFORMAT_AUTO,
         146,
         {{0, "\1\2\3"}},
         kChecksumHead + "Invalid checksum in data line: :0300000001020305." + kIgnoreTail,
         1},
        {"intel record type 03",
         ":0400000300001234B2\n:0100000055AA\n",
         HEXFORMAT_AUTO,
         144,
         {{0, "\x55"}},
         kOpenHead + "Invalid record type in data line: :0400000300001234B2.",
         1},
        {"intel lines that are no records (a CR alone ends one)",
         ":0100000055AA\nhel\rlo\n",
         HEXFORMAT_AUTO,
         145,
         {{0, "\x55"}},
         kChecksumHead + "Invalid format in data line: lo." + kIgnoreTail,
         1},
        {"intel too short for its byte count",
         ":10000000AABB\n",
         HEXFORMAT_AUTO,
         145,
         {},
         kChecksumHead + "Invalid format in data line: :10000000AABB." + kIgnoreTail,
         1},
        {"intel shorter than any record",
         ":000000\n",
         HEXFORMAT_AUTO,
         145,
         {},
         kChecksumHead + "Invalid format in data line: :000000." + kIgnoreTail,
         1},
        {"intel missing digits count as zero",
         ":00000004FC\n:0100000055AA\n",
         HEXFORMAT_AUTO,
         146,
         {{0xFC000000, "\x55"}},
         kChecksumHead + "Invalid checksum in data line: :00000004FC." + kIgnoreTail,
         1},
        {"intel the last failing line is reported",
         ":0300000001020305\n:0400000300001234B2\n",
         HEXFORMAT_AUTO,
         144,
         {{0, "\1\2\3"}},
         kOpenHead + "Invalid record type in data line: :0400000300001234B2.",
         1},
        {"intel comments and blank lines",
         ":0100000055AA\n;comment\n\n \t \n:010001006698\n",
         HEXFORMAT_AUTO,
         0,
         {{0, "\x55\x66"}},
         "",
         1},
        {"intel comment first is taken as binary", ";c\n:0100000055AA\n", HEXFORMAT_AUTO, 0, {}, "", 3, true},
        {"intel comment first with the format given",
         ";c\n:0100000055AA\n",
         HEXFORMAT_INTEL,
         0,
         {{0, "\x55"}},
         "",
         1},
        {"intel file loaded as binary when asked", ":0100000055AA\n", HEXFORMAT_BINARY, 0, {}, "", 3, true},
        {"overlong line is reported and loading goes on",
         sLong + "\n:010001006698\n",
         HEXFORMAT_AUTO,
         145,
         {{0, "\x55\x66"}},
         kChecksumHead + "Invalid format in data line: " + sLong.substr(0, 1023) + kIgnoreTail,
         1},
        {"overlong last line without line feed",
         ":010001006698\n" + sLong,
         HEXFORMAT_AUTO,
         145,
         {{0, "\x55\x66"}},
         kChecksumHead + "Invalid format in data line: " + sLong.substr(0, 1023) + kIgnoreTail,
         1},
        {"line at the length limit",
         sAtLimit + "\n:010001006698\n",
         HEXFORMAT_AUTO,
         0,
         {{0, "\x55\x66"}},
         "",
         1},
        {"line one above the length limit",
         sAtLimit + " \n:010001006698\n",
         HEXFORMAT_AUTO,
         145,
         {{0, "\x55\x66"}},
         kChecksumHead + "Invalid format in data line: " + sAtLimit + kIgnoreTail,
         1},
        {"srec S1 S2 S3 with header and end",
         "S00600004844521B\nS107001001020304DE\nS2080123450102030484\nS30900ABCDEF0102030485\nS9030000FC\n",
         HEXFORMAT_AUTO,
         0,
         {{0x10, "\1\2\3\4"}, {0x12345, "\1\2\3\4"}, {0xABCDEF, "\1\2\3\4"}},
         "",
         2},
        {"srec S5 S7 S8 are ignored",
         "S1050000AABB95\nS5030001FB\nS70500000000FA\nS804000000FB\n",
         HEXFORMAT_AUTO,
         0,
         {{0, "\xAA\xBB"}},
         "",
         2},
        {"srec S4",
         "S1050000AABB95\nS40500000000FA\n",
         HEXFORMAT_AUTO,
         144,
         {{0, "\xAA\xBB"}},
         kOpenHead + "Invalid record type in data line: S40500000000FA.",
         2},
        {"srec S6",
         "S6050000000000\n",
         HEXFORMAT_MOTOROLA,
         144,
         {},
         kOpenHead + "Invalid record type in data line: S6050000000000.",
         2},
        {"srec type that is no digit",
         "SX0500000000FA\n",
         HEXFORMAT_AUTO,
         144,
         {},
         kOpenHead + "Invalid record type in data line: SX0500000000FA.",
         2},
        {"srec lower-case s",
         "S1050000AABB95\ns1050002CCDD00\n",
         HEXFORMAT_AUTO,
         145,
         {{0, "\xAA\xBB"}},
         kChecksumHead + "Invalid format in data line: s1050002CCDD00." + kIgnoreTail,
         2},
        {"srec too short for its count",
         "S1050000AABB\n",
         HEXFORMAT_AUTO,
         145,
         {},
         kChecksumHead + "Invalid format in data line (line length): S1050000AABB." + kIgnoreTail,
         2},
        {"srec shorter than any record",
         "S1\n",
         HEXFORMAT_AUTO,
         145,
         {},
         kChecksumHead + "Invalid format in data line: S1." + kIgnoreTail,
         2},
        // A record's checksum is verified as an Intel record's is: the bytes stay, the last
        // failing line is reported.
        {"srec S1 S2 S3 with wrong checksums keep the bytes",
         "S107001001020304DF\nS2080123450102030400\nS30900ABCDEF01020304FF\nS1050000AABB95\n",
         HEXFORMAT_AUTO,
         146,
         {{0, "\xAA\xBB"}, {0x10, "\1\2\3\4"}, {0x12345, "\1\2\3\4"}, {0xABCDEF, "\1\2\3\4"}},
         kChecksumHead + "Invalid checksum in data line: S30900ABCDEF01020304FF." + kIgnoreTail,
         2},
        {"srec missing checksum digit",
         "S1050000AABBC\n",
         HEXFORMAT_AUTO,
         146,
         {{0, "\xAA\xBB"}},
         kChecksumHead + "Invalid checksum in data line: S1050000AABBC." + kIgnoreTail,
         2},
        {"srec count without a checksum byte",
         "S1000000\n",
         HEXFORMAT_MOTOROLA,
         146,
         {},
         kChecksumHead + "Invalid checksum in data line: S1000000." + kIgnoreTail,
         2},
        {"srec count below the address size",
         "S10200FD\nS1050010AABB85\n",
         HEXFORMAT_AUTO,
         0,
         {{0x10, "\xAA\xBB"}},
         "",
         2},
        {"srec blank lines",
         "S1050000AABB95\n\n  \nS1050002CCDD4F\n",
         HEXFORMAT_AUTO,
         0,
         {{0, "\xAA\xBB\xCC\xDD"}},
         "",
         2},
        {"binary detected by its first character",
         std::string("\0\1\2\xFF\n\n", 6),
         HEXFORMAT_AUTO,
         0,
         {},
         "",
         3,
         true},
        {"empty line first is taken as binary", "\n:0100000055AA\n", HEXFORMAT_AUTO, 0, {}, "", 3, true},
        {"empty file, format detected", "", HEXFORMAT_AUTO, 147, {}, kOpenHead, 0},
        {"empty file, intel", "", HEXFORMAT_INTEL, 147, {}, kOpenHead, 0},
        {"empty file, srec", "", HEXFORMAT_MOTOROLA, 147, {}, kOpenHead, 0},
        {"empty file, binary", "", HEXFORMAT_BINARY, 147, {}, kOpenHead, 0},
    };
}

// Each variant goes to its own numbered file, so no case can see another case's content.
TEST(HexLoad, CaseTableWithLfAndCrLf)
{
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    int nFile = 0;
    for (const LoadCase& oCase : LoadCases())
    {
        std::vector<std::string> oVariants{oCase.sContent};
        if (!oCase.bWholeFile)
        {
            oVariants.push_back(Replace(oCase.sContent, "\n", "\r\n"));
        }
        for (const std::string& sContent : oVariants)
        {
            const std::string sPath = oDir.Path("case" + std::to_string(++nFile) + ".txt");
            ASSERT_TRUE(WriteFile(sPath, sContent));
            // Only the CR LF copy differs from the table's content. A case without any line feed
            // gives two identical variants, and both are traced as LF.
            const bool bCrLf = sContent != oCase.sContent;
            SCOPED_TRACE(std::string(oCase.pszName) + (bCrLf ? " (CR LF)" : " (LF)"));
            CHexfile oHex;
            EXPECT_EQ(oHex.LoadFile(sPath.c_str(), oCase.nFormat), oCase.nCode);
            // A whole-file case expects a single block at address 0 holding exactly the bytes
            // written.
            const std::vector<Block> oExpected =
                oCase.bWholeFile ? std::vector<Block>{{0, sContent}} : oCase.oBlocks;
            EXPECT_EQ(BlocksOf(oHex), oExpected);
            EXPECT_EQ(oHex.GetErrorText(), Replace(oCase.sText, "@", sPath));
            // Error texts quote lines without their line end, so the CR of a CR LF line must never
            // show up in them.
            EXPECT_EQ(oHex.GetErrorText().find('\r'), std::string::npos);
            // The name is taken on every load, even on one that fails with an error code.
            EXPECT_EQ(oHex.GetFileName(), sPath);
            EXPECT_NE(oHex.GetInfoText().find(oCase.nLoadedFormat == 1   ? "Intel hex ASCII format"
                                              : oCase.nLoadedFormat == 2 ? "Motorola S-record format"
                                                                         : "undefined"),
                      std::string::npos);
            // The range follows the blocks: the text loaders recompute it, binary adds from 0.
            uint64_t ullMin = oExpected.empty() ? 0 : UINT64_MAX;
            // With no blocks both bounds are expected to be 0. Otherwise they are the lowest start
            // and the last byte of the highest block: two 256-byte blocks at 0 and 0x10000 give 0
            // and 0x100FF.
            uint64_t ullMax = 0;
            for (const Block& oBlock : oExpected)
            {
                ullMin = std::min(ullMin, oBlock.first);
                // The last byte is start plus size minus 1. No expected block is empty, so this
                // never falls below the block's start.
                ullMax = std::max(ullMax, oBlock.first + oBlock.second.size() - 1);
            }
            EXPECT_EQ(oHex.GetMinAddress(), ullMin);
            EXPECT_EQ(oHex.GetMaxAddress(), ullMax);
        }
    }
}

// A carriage return alone ends a line as a line feed does, in both text formats and mixed with
// the other line ends; a line ended so is quoted like one ended by a line feed. Reading in large
// pieces does not change where lines end: a long file with every kind of line end loads whole.
TEST(HexLoad, LoneCarriageReturnEndsALine)
{
    // Two 16-byte records at 0 and 0x10 that together must load as one block holding bytes 0 to
    // 31.
    const std::string sFirst = IntelRecord(0, 0, Bytes(0, 16));
    const std::string sSecond = IntelRecord(0x10, 0, Bytes(16, 16));
    // The first record padded past the line limit; its error quotes only the first kMaxLineLength
    // characters.
    const std::string sLong = sFirst + std::string(1100, 'X');
    std::string sMany;
    std::string sManyData;
    // Line ends cycle through CR, LF and CR LF, so every kind appears many times in the long file.
    const char* apszEnds[] = {"\r", "\n", "\r\n"};
    // 4000 records of 16 bytes each: 64000 data bytes in over 170000 characters of text.
    for (int i = 0; i < 4000; ++i)
    {
        // Record i starts at 16 * i and holds Bytes(i, 16), so the records are contiguous and
        // sManyData is the single block the whole file must load as.
        sMany += IntelRecord(static_cast<uint32_t>(16 * i), 0, Bytes(i, 16)) + apszEnds[i % 3];
        sManyData += Bytes(i, 16);
    }
    // In these cases a lone CR ends a line. The pairs CR CR LF and LF CR must end the record and
    // add at most an empty line, and a failing line's quote must stop at its CR without taking in
    // the next record.
    const struct
    {
        const char* pszName;
        std::string sContent;
        int nCode;
        std::vector<Block> oBlocks;
        std::string sText; // "@" stands for the file name
    } aCases[] = {
        {"intel", sFirst + "\r" + sSecond + "\r:00000001FF\r", 0, {{0, Bytes(0, 32)}}, ""},
        {"intel without a last line end", sFirst + "\r" + sSecond, 0, {{0, Bytes(0, 32)}}, ""},
        {"intel, every line end",
         sFirst + "\r\r\n" + sSecond + "\n\r:00000001FF\r\n",
         0,
         {{0, Bytes(0, 32)}},
         ""},
        {"srec",
         "S1130000000102030405060708090A0B0C0D0E0F74\rS1050010AABB85\r",
         0,
         {{0, Bytes(0, 16) + "\xAA\xBB"}},
         ""},
        {"intel bad checksum quoted without the next line",
         ":0100000055AB\r" + sSecond + "\r",
         HEXFILE_ERR_CHECKSUM,
         {{0, "\x55"}, {0x10, Bytes(16, 16)}},
         kChecksumHead + "Invalid checksum in data line: :0100000055AB." + kIgnoreTail},
        {"srec record type quoted without the next line",
         "S4030000FC\rS1050010AABB85\r",
         HEXFILE_ERR_RECORD_TYPE,
         {{0x10, "\xAA\xBB"}},
         kOpenHead + "Invalid record type in data line: S4030000FC."},
        {"overlong line",
         sLong + "\r" + sSecond + "\r",
         HEXFILE_ERR_FORMAT,
         {{0, Bytes(0, 32)}},
         kChecksumHead + "Invalid format in data line: " + sLong.substr(0, CHexfile::kMaxLineLength) +
             kIgnoreTail},
        {"many lines across read pieces", sMany, 0, {{0, sManyData}}, ""},
    };
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    for (const auto& oCase : aCases)
    {
        SCOPED_TRACE(oCase.pszName);
        const std::string sPath = oDir.Path("cr.txt");
        ASSERT_TRUE(WriteFile(sPath, oCase.sContent));
        CHexfile oHex;
        // The format is detected from a first record that ends with a lone CR, so that record must
        // still be recognised as Intel or S-record.
        EXPECT_EQ(oHex.LoadFile(sPath.c_str(), HEXFORMAT_AUTO), oCase.nCode);
        EXPECT_EQ(BlocksOf(oHex), oCase.oBlocks);
        EXPECT_EQ(oHex.GetErrorText(), Replace(oCase.sText, "@", sPath));
    }
}

TEST(HexLoad, OpenFailuresAndOversizedBinary)
{
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    const std::string sMissing = oDir.Path("missing.hex");
    // The temporary folder itself, which must fail to open as a hex file.
    const std::string sFolder = oDir.Path("");
    // A sparse file one byte too large for a block.
    const std::string sHuge = oDir.Path("huge.bin");
    {
        // ftruncate extends the empty file to 0x100000000 bytes, 2 to the 32nd, without writing
        // data.
        const int nFd = ::open(sHuge.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(nFd, 0);
        ASSERT_EQ(::ftruncate(nFd, static_cast<off_t>(0x100000000ll)), 0);
        ::close(nFd);
    }
    // A missing file or a folder gives the short text with no colon or blank line. The oversized
    // file gives the open head that the load tables use, in both formats.
    const struct
    {
        std::string sPath;
        int nFormat;
        std::string sText;
    } aCases[] = {
        {sMissing, HEXFORMAT_AUTO, "File <" + sMissing + "> could not be opened."},
        {sMissing, HEXFORMAT_BINARY, "File <" + sMissing + "> could not be opened."},
        {sFolder, HEXFORMAT_AUTO, "File <" + sFolder + "> could not be opened."},
        {sHuge, HEXFORMAT_AUTO, "File <" + sHuge + ">: could not be opened.\n\n"},
        {sHuge, HEXFORMAT_BINARY, "File <" + sHuge + ">: could not be opened.\n\n"},
    };
    for (const auto& oCase : aCases)
    {
        CHexfile oHex;
        EXPECT_EQ(oHex.LoadFile(oCase.sPath.c_str(), oCase.nFormat), HEXFILE_ERR_OPEN) << oCase.sPath;
        EXPECT_EQ(oHex.GetErrorText(), oCase.sText);
        // A failed open must leave the image without blocks.
        EXPECT_TRUE(oHex.GetBlocks().empty());
    }

    // A null name loads nothing, reports success and keeps the name set before.
    CHexfile oHex;
    oHex.SetFileName("kept.hex");
    EXPECT_EQ(oHex.LoadFile(nullptr, HEXFORMAT_AUTO), HEXFILE_OK);
    EXPECT_EQ(oHex.GetFileName(), "kept.hex");
}

TEST(HexLoad, ImageAlreadyAbove4GiBFailsEveryRecord)
{
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    // Each content is a valid one-byte record at 0. The Intel loader reports the high image as a
    // no-data error under the open head, while the S-record loader reports it as a checksum error
    // that offers to ignore it.
    const struct
    {
        const char* pszContent;
        int nCode;
        std::string sText;
    } aCases[] = {
        {":01000000AA55\n", HEXFILE_ERR_NO_DATA,
         kOpenHead + "Data addresses above 4 giga byte are not supported. "},
        {"S1040000AA51\n", HEXFILE_ERR_CHECKSUM,
         kChecksumHead + "Data addresses above 4 giga byte are not supported. " + kIgnoreTail},
    };
    for (const auto& oCase : aCases)
    {
        const std::string sPath = oDir.Path("high.txt");
        ASSERT_TRUE(WriteFile(sPath, oCase.pszContent));
        CHexfile oHex;
        // Two bytes from 0xFFFFFFFF run to 0x100000000, just above 4 GiB, before loading starts.
        oHex.AddBlock(0xFFFFFFFFull, "ab", 2);
        EXPECT_EQ(oHex.LoadFile(sPath.c_str(), HEXFORMAT_AUTO), oCase.nCode);
        EXPECT_EQ(oHex.GetErrorText(), Replace(oCase.sText, "@", sPath));
        // The loaded bytes replace the old list, and the range follows them.
        EXPECT_EQ(BlocksOf(oHex), (std::vector<Block>{{0, "\xAA"}}));
        // The preset block's high end no longer counts: the maximum is the single loaded byte at
        // 0.
        EXPECT_EQ(oHex.GetMaxAddress(), 0u);
    }
}

// One writer fixture: blocks added in list order, the format passed to SaveFile and the exact
// bytes the saved file must hold.
struct SaveCase
{
    const char* pszName;
    std::vector<Block> oBlocks;
    int nFormat;
    std::string sExpected;
};

std::vector<SaveCase> SaveCases()
{
    // Two blocks with a gap from 0x14 to 0x1F, which the binary expectations fill with 12 zero
    // bytes. Where binary blocks overlap, the block added later overwrites the earlier one.
    const std::vector<Block> oTwoBlocks{{0x10, "\1\2\3\4"}, {0x20, "\5\6"}};
    // Intel lines carry at most 16 bytes. An 04 record is written whenever a line's upper 16
    // address bits differ from the last ones written, even between blocks in list order, but none
    // is written for a first line in page 0. A line may run past a page end, as the one from
    // 0x1FFF8 does. Each S-record line's type follows its own start address: S1 up to 0xFFFF, S2
    // up to 0xFFFFFF, S3 above. S-record output has no header or end record, even when empty.
    // Format 0 and unknown formats write binary.
    return {
        {"intel across 64 KiB",
         {{0x1FFF8, Bytes(0, 40)}},
         HEXFORMAT_INTEL,
         ":020000040001F9\r\n"
         ":10FFF800000102030405060708090A0B0C0D0E0F81\r\n"
         ":020000040002F8\r\n"
         ":10000800101112131415161718191A1B1C1D1E1F70\r\n"
         ":080018002021222324252627C4\r\n"
         ":00000001FF\r\n"},
        {"intel below 64 KiB",
         {{0x10, "\1\2\3\4"}},
         HEXFORMAT_INTEL,
         ":0400100001020304E2\r\n:00000001FF\r\n"},
        {"intel blocks in list order",
         {{0x20000, "\xAA\xBB"}, {0x10, "\xCC"}},
         HEXFORMAT_INTEL,
         ":020000040002F8\r\n:02000000AABB99\r\n:020000040000FA\r\n:01001000CC23\r\n:00000001FF\r\n"},
        {"intel empty image", {}, HEXFORMAT_INTEL, ":00000001FF\r\n"},
        {"srec S2 line", {{0x123456, "\1\2\3"}}, HEXFORMAT_MOTOROLA, "S20712345601020356\r\n"},
        {"srec type follows each line's address",
         {{0xFFF8, Bytes(0, 18)}, {0xFFFFF8, Bytes(0, 20)}},
         HEXFORMAT_MOTOROLA,
         "S113FFF8000102030405060708090A0B0C0D0E0F7D\r\nS2060100081011CF\r\n"
         "S214FFFFF8000102030405060708090A0B0C0D0E0F7D\r\nS3090100000810111213A7\r\n"},
        {"srec empty image", {}, HEXFORMAT_MOTOROLA, ""},
        {"binary several blocks", oTwoBlocks, HEXFORMAT_BINARY,
         std::string(16, '\0') + "\1\2\3\4" + std::string(12, '\0') + "\5\6"},
        {"binary one block", {{0x10, "\1\2\3\4"}}, HEXFORMAT_BINARY, "\1\2\3\4"},
        {"binary later block wins", {{0, "AAAA"}, {2, "BB"}}, HEXFORMAT_BINARY, "AABB"},
        {"binary empty image", {}, HEXFORMAT_BINARY, ""},
        {"format 0 writes binary", oTwoBlocks, HEXFORMAT_AUTO,
         std::string(16, '\0') + "\1\2\3\4" + std::string(12, '\0') + "\5\6"},
        {"unknown format writes binary", {{0x10, "\1\2\3\4"}}, 77, "\1\2\3\4"},
    };
}

TEST(HexSave, WritersAreByteExact)
{
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    int nFile = 0;
    for (const SaveCase& oCase : SaveCases())
    {
        SCOPED_TRACE(oCase.pszName);
        CHexfile oHex;
        for (const Block& oBlock : oCase.oBlocks)
        {
            oHex.AddBlock(oBlock.first, oBlock.second.data(), static_cast<uint32_t>(oBlock.second.size()));
        }
        const std::string sPath = oDir.Path("out" + std::to_string(++nFile));
        // The old content is longer than most outputs, so no old byte may remain after a shorter
        // write, including the empty ones.
        ASSERT_TRUE(WriteFile(sPath, "old content that must go away"));
        EXPECT_EQ(oHex.SaveFile(sPath.c_str(), oCase.nFormat), HEXFILE_OK);
        EXPECT_EQ(ReadFile(sPath), oCase.sExpected);
        // A successful save takes the target's path as the image's file name.
        EXPECT_EQ(oHex.GetFileName(), sPath);
        EXPECT_EQ(oHex.GetErrorText(), "");
        // Saving leaves the image's format alone.
        EXPECT_NE(oHex.GetInfoText().find("Fileformat  : undefined\n"), std::string::npos);
    }
}

TEST(HexSave, Failures)
{
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    // A path inside a folder that does not exist, so nothing can be created there.
    const std::string sNoFolder = oDir.Path("missing/out.hex");
    // A failed open gives the short text. /dev/full opens but fails its writes, which gives the
    // save text with the blank line, in every format.
    const struct
    {
        std::string sPath;
        int nFormat;
        int nCode;
        std::string sText;
    } aCases[] = {
        {sNoFolder, HEXFORMAT_INTEL, HEXFILE_ERR_OPEN, "File <" + sNoFolder + "> could not be opened."},
        {sNoFolder, HEXFORMAT_BINARY, HEXFILE_ERR_OPEN, "File <" + sNoFolder + "> could not be opened."},
        {"/dev/full", HEXFORMAT_INTEL, HEXFILE_ERR_SAVE, "File </dev/full> could not be saved.\n\n"},
        {"/dev/full", HEXFORMAT_MOTOROLA, HEXFILE_ERR_SAVE, "File </dev/full> could not be saved.\n\n"},
        {"/dev/full", HEXFORMAT_BINARY, HEXFILE_ERR_SAVE, "File </dev/full> could not be saved.\n\n"},
    };
    for (const auto& oCase : aCases)
    {
        CHexfile oHex;
        oHex.AddBlock(0x10, "\1\2\3\4", 4);
        oHex.SetFileName("image.hex");
        EXPECT_EQ(oHex.SaveFile(oCase.sPath.c_str(), oCase.nFormat), oCase.nCode) << oCase.sPath;
        EXPECT_EQ(oHex.GetErrorText(), oCase.sText);
        // A failed save keeps the name that was set before it.
        EXPECT_EQ(oHex.GetFileName(), "image.hex");
    }
    CHexfile oHex;
    // A null name saves nothing, reports success and sets no name.
    EXPECT_EQ(oHex.SaveFile(nullptr, HEXFORMAT_INTEL), HEXFILE_OK);
    EXPECT_EQ(oHex.GetFileName(), "");

    // Blocks far apart, up to the very top of the address range: the binary image is made
    // piece by piece, so the first full write fails, without a buffer of the image's size and
    // without a size that wraps to 0.
    CHexfile oFar;
    oFar.AddBlock(0, "a", 1);
    // Sixteen bytes added with no source data, ending at the very top of the 64-bit range.
    oFar.AddBlock(0xFFFFFFFFFFFFFFF0ull, nullptr, 16);
    EXPECT_EQ(oFar.GetMaxAddress(), UINT64_MAX);
    EXPECT_EQ(oFar.SaveFile("/dev/full", HEXFORMAT_BINARY), HEXFILE_ERR_SAVE);
}

// A save that fails half-way must not cost the user the file that was there before:
// the writer runs in a child whose file-size limit stops it after 4 KiB.
TEST(HexSave, FailedSaveLeavesTheOldFileIntact)
{
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    // 64 KiB of data, well past the child's 4096-byte file-size limit in every format.
    std::string sBig(64 * 1024, 'x');
    for (int nFormat : {HEXFORMAT_INTEL, HEXFORMAT_MOTOROLA, HEXFORMAT_BINARY})
    {
        const std::string sPath = oDir.Path("old.hex");
        ASSERT_TRUE(WriteFile(sPath, "the old contents\n"));
        // The limit and the signal setting apply only in the child, so the parent can check the
        // file afterwards with its own settings intact.
        const pid_t nChild = fork();
        ASSERT_GE(nChild, 0);
        if (nChild == 0)
        {
            // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending
            // the process, so SaveFile returns and its code becomes the exit status.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit oLimit = {4096, 4096};
            setrlimit(RLIMIT_FSIZE, &oLimit);
            CHexfile oHex;
            oHex.AddBlock(0, sBig.data(), sBig.size());
            // _exit ends the child at once, without atexit handlers or the teardown of the test
            // framework it shares with the parent.
            _exit(oHex.SaveFile(sPath.c_str(), nFormat));
        }
        int nStatus = 0;
        ASSERT_EQ(waitpid(nChild, &nStatus, 0), nChild);
        ASSERT_TRUE(WIFEXITED(nStatus));
        EXPECT_EQ(WEXITSTATUS(nStatus), HEXFILE_ERR_SAVE) << nFormat;
        // The old file must be untouched, and the folder must hold only that file, with no
        // leftover new file.
        EXPECT_EQ(ReadFile(sPath), "the old contents\n") << nFormat;
        // Nothing of the attempt stays behind in the folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(oDir.Path("")),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

// Replacing a file keeps its permissions, and a symbolic link keeps pointing at the new file.
TEST(HexSave, ReplacingKeepsModeAndLinks)
{
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    const std::string sTarget = oDir.Path("real.hex");
    const std::string sLink = oDir.Path("link.hex");
    ASSERT_TRUE(WriteFile(sTarget, "old"));
    // A mode other than the usual default, so a replacement made with default permissions would be
    // caught.
    ASSERT_EQ(chmod(sTarget.c_str(), 0640), 0);
    ASSERT_EQ(symlink(sTarget.c_str(), sLink.c_str()), 0);
    CHexfile oHex;
    oHex.AddBlock(0, "AB", 2);
    // The save goes through the link, so the bytes must land in the file the link points to.
    ASSERT_EQ(oHex.SaveFile(sLink.c_str(), HEXFORMAT_BINARY), HEXFILE_OK);
    EXPECT_EQ(ReadFile(sTarget), "AB");
    struct stat oInfo;
    // lstat looks at the link itself, which must still be a link and not a regular file put in its
    // place; stat then follows it to check the real file's mode.
    ASSERT_EQ(lstat(sLink.c_str(), &oInfo), 0);
    EXPECT_TRUE(S_ISLNK(oInfo.st_mode));
    ASSERT_EQ(stat(sTarget.c_str(), &oInfo), 0);
    EXPECT_EQ(oInfo.st_mode & 0777, 0640u);
}

TEST(HexSave, RoundTripKeepsEveryByte)
{
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    CHexfile oSource;
    std::string sData;
    // Because 31 is odd, i * 31 + 7 wrapped to 8 bits runs through every byte value within each
    // 256 steps, in a scrambled order.
    for (int i = 0; i < 5000; ++i)
    {
        sData += static_cast<char>(i * 31 + 7);
    }
    // The blocks are added out of address order. This block runs from 0xFFF0 across 0x10000, so it
    // crosses an Intel page and the change from S1 to S2 lines.
    oSource.AddBlock(0xFFF0, sData.data(), 300);
    // From 0x2FFFF00, 4700 (0x125C) bytes run across 0x3000000 up to 0x300115B.
    oSource.AddBlock(0x2FFFF00, sData.data() + 300, 4700);
    oSource.AddBlock(0x10, sData.data(), 1);
    const struct
    {
        int nFormat;
        const char* pszName;
    } aCases[] = {{HEXFORMAT_INTEL, "a.hex"}, {HEXFORMAT_MOTOROLA, "a.s19"}};
    for (const auto& oCase : aCases)
    {
        const std::string sPath = oDir.Path(oCase.pszName);
        ASSERT_EQ(oSource.SaveFile(sPath.c_str(), oCase.nFormat), HEXFILE_OK);
        CHexfile oLoaded;
        EXPECT_EQ(oLoaded.LoadFile(sPath.c_str(), HEXFORMAT_AUTO), HEXFILE_OK) << oLoaded.GetErrorText();
        // The loaded blocks must come back in address order, each as one block, even where the
        // saved lines crossed a page or changed record type.
        EXPECT_EQ(BlocksOf(oLoaded), (std::vector<Block>{{0x10, sData.substr(0, 1)},
                                                         {0xFFF0, sData.substr(0, 300)},
                                                         {0x2FFFF00, sData.substr(300)}}));
        EXPECT_EQ(oLoaded.GetMinAddress(), 0x10u);
        // The maximum is the last byte of the highest block: 0x2FFFF00 + 4700 - 1 is 0x300115B.
        EXPECT_EQ(oLoaded.GetMaxAddress(), 0x2FFFF00u + 4700 - 1);
    }
}

} // namespace
