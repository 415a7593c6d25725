// The set-up of a job that both job windows share: the parameters it derives from the settings
// and the type, the image of a read or clear job, and the refusals before anything is sent.
#include "jobsetup.h"

#include "eeprom.h"
#include "hexfile.h"
#include "hexprogrammer.h"
#include "testfiles.h"
#include "testtempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

namespace
{

// 256 bytes, pages of 8, 8 address bits, no chip-enable pins as address bits: eight chips.
const CEEPromType kSmall("Small", 256, 8, 8, 0, false, 0);
// 512 bytes with one chip-enable pin as an address bit: four chip addresses.
const CEEPromType kTwoBlocks("TwoBlocks", 512, 16, 8, 1, false, 0);
const CEEPromType kNoPages("NoPages", 256, 0, 8, 0, false, 0);

JobSettings Settings()
{
    JobSettings settings;
    settings.host = "127.0.0.1";
    settings.port = 5000;
    settings.chipAddress = 0;
    settings.baudrate = 100000;
    settings.clearValue = 0xA5;
    return settings;
}

TEST(JobSetup, ParametersAreTheOnesThePanelShows)
{
    struct Case
    {
        const char* name;
        int64_t port;
        int chipAddress;
        uint32_t baudrate;
        const CEEPromType* type;
        uint16_t expectPort;
        uint16_t expectChipAddress;
        uint32_t expectBaudrate;
    };
    const Case cases[] = {
        {"as given", 6000, 2, 200000, &kSmall, 6000, 2, 200000},
        {"port outside the range", 70000, 0, 50000, &kSmall, 5000, 0, 50000},
        {"negative port", -1, 0, 100000, &kSmall, 5000, 0, 100000},
        {"a rate not offered", 5000, 0, 100, &kSmall, 5000, 0, 400000},
        {"chip address beyond the type's", 5000, 9, 100000, &kTwoBlocks, 5000, 3, 100000},
        {"negative chip address", 5000, -2, 100000, &kTwoBlocks, 5000, 0, 100000},
        {"unknown type keeps the chip address", 5000, 9, 100000, nullptr, 5000, 9, 100000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        JobSettings settings = Settings();
        settings.port = c.port;
        settings.chipAddress = c.chipAddress;
        settings.baudrate = c.baudrate;
        const JobParameters p = CJobSetup(settings, c.type, MODE_WRITE).GetParameters();
        EXPECT_EQ(p.host, "127.0.0.1");
        EXPECT_EQ(p.port, c.expectPort);
        EXPECT_EQ(p.chipAddress, c.expectChipAddress);
        EXPECT_EQ(p.baudrate, c.expectBaudrate);
    }
    const JobParameters p = CJobSetup(Settings(), &kTwoBlocks, MODE_READ).GetParameters();
    EXPECT_EQ(p.eeprom.pageSize, 16);
    EXPECT_EQ(p.eeprom.addressFormat, kTwoBlocks.GetAddressFormat());
    EXPECT_EQ(p.eeprom.size, 512);
    EXPECT_EQ(p.clearValue, 0xA5);
}

TEST(JobSetup, BitRatesOffered)
{
    const int offered[] = {50000, 100000, 200000, 400000};
    for (int i = 0; i < CJobSetup::BAUDRATE_COUNT; ++i)
    {
        EXPECT_EQ(CJobSetup::OfferedBaudrate(i), offered[i]) << i;
        EXPECT_EQ(CJobSetup::BaudrateOfJob(static_cast<uint32_t>(offered[i])), offered[i]);
    }
    for (const int index : {4, -1})
        EXPECT_EQ(CJobSetup::OfferedBaudrate(index), 400000) << index;
    for (const uint32_t rate : {100u, 0u, 99999u, 1000000u})
        EXPECT_EQ(CJobSetup::BaudrateOfJob(rate), 400000) << rate;
}

TEST(JobSetup, ChipAddressStaysInsideTheOfferedRange)
{
    struct Case
    {
        int64_t chosen;
        int count;
        int expected;
    };
    const Case cases[] = {
        {0, 8, 0},     {7, 8, 7},     {9, 8, 7},           {-3, 8, 0}, {3, 4, 3},         {5, 1, 0},
        {65543, 8, 7}, {65536, 8, 7}, {99999999999, 8, 7}, {4, 0, 0},  {INT64_MAX, 4, 3}, {INT64_MIN, 4, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CJobSetup::ClampChipAddress(c.chosen, c.count), c.expected)
            << c.chosen << " of " << c.count;
    EXPECT_EQ(CJobSetup::ChipAddressCount(&kSmall), 8);
    EXPECT_EQ(CJobSetup::ChipAddressCount(&kTwoBlocks), 4);
    EXPECT_EQ(CJobSetup::ChipAddressCount(nullptr), 0);
}

TEST(JobSetup, PortOutsideTheTcpRangeFallsBackToTheDefault)
{
    const int64_t cases[][2] = {{0, 0},        {5000, 5000},  {65535, 65535},
                                {65536, 5000}, {70000, 5000}, {-1, 5000}};
    for (const auto& c : cases)
        EXPECT_EQ(CJobSetup::PortOfJob(c[0]), c[1]) << c[0];
}

TEST(JobSetup, ImageOfEachJobKind)
{
    for (ProgrammerMode mode : {MODE_READ, MODE_WRITE, MODE_CLEAR})
    {
        SCOPED_TRACE(mode);
        CHexfile image;
        const uint8_t old[] = {1, 2, 3};
        image.AddBlock(0x10, old, sizeof old);
        CJobSetup(Settings(), &kSmall, mode).PrepareImage(image);
        ASSERT_EQ(image.GetBlocks().size(), 1u);
        const CHexBlock& block = *image.GetBlocks().front();
        if (mode == MODE_WRITE)
        {
            EXPECT_EQ(block.m_ullStart, 0x10u);
            EXPECT_EQ(block.m_nSize, 3u);
            continue;
        }
        EXPECT_EQ(block.m_ullStart, 0u);
        ASSERT_EQ(block.m_nSize, 256u);
        EXPECT_EQ(image.GetMaxAddress(), 255u);
        const uint8_t expected = mode == MODE_CLEAR ? 0xA5 : 0x00;
        for (uint32_t i = 0; i < block.m_nSize; ++i)
            ASSERT_EQ(block.m_pData[i], expected) << i;
    }
    // A type that no job can use takes no memory: its block is empty, and the job is refused.
    for (const CEEPromType* type : {&kNoPages, static_cast<const CEEPromType*>(nullptr)})
    {
        CHexfile image;
        const CJobSetup job(Settings(), type, MODE_CLEAR);
        job.PrepareImage(image);
        ASSERT_EQ(image.GetBlocks().size(), 1u);
        EXPECT_EQ(image.GetBlocks().front()->m_nSize, 0u);
        CHexProgrammer programmer(&image);
        EXPECT_EQ(job.Configure(programmer), CHexProgrammer::ERR_INVALID_TYPE);
    }
}

TEST(JobSetup, ConfigureRefusesWhatMustNotStart)
{
    struct Case
    {
        const char* name;
        const CEEPromType* type;
        uint64_t start;
        uint32_t size;
        int expect;
    };
    const Case cases[] = {
        {"an image inside the chip", &kSmall, 0, 256, 0},
        {"an image beyond the chip's end", &kSmall, 0xF0, 0x11, CHexProgrammer::ERR_IMAGE_TOO_LARGE},
        {"an image above the chip", &kSmall, 0x100, 1, CHexProgrammer::ERR_IMAGE_TOO_LARGE},
        {"page size 0", &kNoPages, 0, 1, CHexProgrammer::ERR_INVALID_TYPE},
        {"a type the list does not hold", nullptr, 0, 1, CHexProgrammer::ERR_INVALID_TYPE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CHexfile image;
        image.AddBlock(c.start, nullptr, c.size);
        CHexProgrammer programmer(&image);
        EXPECT_EQ(CJobSetup(Settings(), c.type, MODE_WRITE).Configure(programmer), c.expect);
    }
}

class JobSetupFile : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_oDir.Valid()); }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_oDir.File(name);
        EXPECT_TRUE(testsupport::WriteFile(path, bytes));
        return path;
    }
    // What a write job's load makes of the file (for the 256-byte chip unless a type is given).
    static int Load(const std::string& path, int fileType, CHexfile& image, std::string& failure,
                    const CEEPromType* type = &kSmall)
    {
        return CJobSetup(Settings(), type, MODE_WRITE).LoadImage(image, path.c_str(), fileType, failure);
    }
    testsupport::TempDir m_oDir;
};

TEST_F(JobSetupFile, WriteOfAFileWithoutDataIsRefused)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        int fileType;
        int expect;
    };
    const Case cases[] = {
        {"only the end record", ":00000001FF\r\n", HEXFORMAT_INTEL, HEXFILE_ERR_NO_DATA},
        {"only the end record, detected", ":00000001FF\n", HEXFORMAT_AUTO, HEXFILE_ERR_NO_DATA},
        {"only blank lines", "\n \r\n\t\n", HEXFORMAT_INTEL, HEXFILE_ERR_NO_DATA},
        {"only comments", ";one\n;two\n", HEXFORMAT_INTEL, HEXFILE_ERR_NO_DATA},
        {"a data record without bytes", ":0000000000\n:00000001FF\n", HEXFORMAT_INTEL, HEXFILE_ERR_NO_DATA},
        {"S-records without data", "S00600004844521B\nS9030000FC\n", HEXFORMAT_MOTOROLA, HEXFILE_ERR_NO_DATA},
        {"one data byte", ":0100000055AA\n:00000001FF\n", HEXFORMAT_INTEL, HEXFILE_OK},
        {"one binary byte", "\x55", HEXFORMAT_BINARY, HEXFILE_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = Write("image", c.bytes);
        CHexfile image;
        std::string failure;
        EXPECT_EQ(Load(path, c.fileType, image, failure), c.expect);
        const std::string expected =
            c.expect == HEXFILE_OK ? "" : "File <" + path + ">: could not be opened.\n\n";
        EXPECT_EQ(failure, expected);
    }
}

TEST_F(JobSetupFile, BinaryFileLargerThanTheChipIsRefusedBeforeItIsRead)
{
    struct Case
    {
        const char* name;
        const char* first; // the file's first byte
        int64_t size;
        int fileType;
        const CEEPromType* type;
        int expect;
        size_t blocks;
    };
    const Case cases[] = {
        {"as large as the chip", "\x11", 256, HEXFORMAT_BINARY, &kSmall, HEXFILE_OK, 1},
        {"one byte larger", "\x11", 257, HEXFORMAT_BINARY, &kSmall, CHexProgrammer::ERR_IMAGE_TOO_LARGE, 0},
        {"a gigabyte", "\x11", int64_t(1) << 30, HEXFORMAT_BINARY, &kSmall,
         CHexProgrammer::ERR_IMAGE_TOO_LARGE, 0},
        // Detected as binary from its first character, as the load would detect it.
        {"a gigabyte, format detected", "\x11", int64_t(1) << 30, HEXFORMAT_AUTO, &kSmall,
         CHexProgrammer::ERR_IMAGE_TOO_LARGE, 0},
        {"one byte larger, format detected", "\x11", 257, HEXFORMAT_AUTO, &kSmall,
         CHexProgrammer::ERR_IMAGE_TOO_LARGE, 0},
        // Left to the load, which refuses it with its own text.
        {"beyond 4 GiB", "\x11", (int64_t(1) << 32) + 1, HEXFORMAT_BINARY, &kSmall, HEXFILE_ERR_OPEN, 0},
        // The job refuses the type itself once the file is loaded.
        {"for a type no job can use", "\x11", 257, HEXFORMAT_BINARY, &kNoPages, HEXFILE_OK, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = Write("image.bin", c.first);
        // Sparse: no disk space and no time.
        ASSERT_EQ(truncate(path.c_str(), c.size), 0);
        CHexfile image;
        std::string failure;
        EXPECT_EQ(Load(path, c.fileType, image, failure, c.type), c.expect);
        EXPECT_EQ(image.GetBlocks().size(), c.blocks);
        if (c.expect == CHexProgrammer::ERR_IMAGE_TOO_LARGE)
        {
            EXPECT_EQ(failure, "The hex data reaches beyond the end of the EEPROM.");
        }
    }
    // Files that are no binary image, given as text or detected as text: the load decides.
    const auto IntelLines = [](int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
        {
            char line[32];
            std::snprintf(line, sizeof line, ":01%04X00%02X%02X\n", i, i, (0x100 - 1 - i - i) & 0xFF);
            text += line;
        }
        return text + ":00000001FF\n";
    };
    const struct
    {
        const char* name;
        std::string bytes;
        int fileType;
        int expect;
    } textCases[] = {
        {"given as Intel HEX", std::string(300, 'x'), HEXFORMAT_INTEL, HEXFILE_ERR_FORMAT},
        // Larger than the chip as a file, yet 32 data bytes.
        {"detected as Intel HEX", IntelLines(32), HEXFORMAT_AUTO, HEXFILE_OK},
    };
    for (const auto& c : textCases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = Write("image.hex", c.bytes);
        CHexfile image;
        std::string failure;
        EXPECT_EQ(Load(path, c.fileType, image, failure), c.expect);
    }
}

// Text files whose data reach beyond the chip are refused as a binary file larger than the chip
// is, with the same text: the load stops there, so what the rest of the file holds (a record
// type the load refuses, more data) is not read, and the image holds nothing beyond the chip.
TEST_F(JobSetupFile, TextDataBeyondTheChipStopTheLoad)
{
    // 16 bytes each from 0 to the end of the 256-byte chip.
    const auto Records = [](bool intel, uint32_t from, uint32_t to)
    {
        std::string text;
        for (uint32_t address = from; address < to; address += 16)
        {
            unsigned sum = 16 + (address >> 8) + (address & 0xFF);
            char line[64];
            if (intel)
                std::snprintf(line, sizeof line, ":10%04X00", address);
            else
                std::snprintf(line, sizeof line, "S113%04X", address);
            text += line;
            for (int i = 0; i < 16; ++i)
            {
                text += "5A";
                sum += 0x5A;
            }
            if (!intel)
                sum += 3; // the count covers the address and the checksum
            std::snprintf(line, sizeof line, "%02X\n",
                          intel ? (0x100 - (sum & 0xFF)) & 0xFF : 0xFF - (sum & 0xFF));
            text += line;
        }
        return text;
    };
    const struct
    {
        const char* name;
        std::string bytes;
        int fileType;
    } cases[] = {
        {"Intel HEX, one record beyond", Records(true, 0, 272) + ":00000003FD\n", HEXFORMAT_INTEL},
        {"Intel HEX, detected, far beyond",
         Records(true, 0, 256) + ":020000040400F6\n" + Records(true, 0, 16), HEXFORMAT_AUTO},
        {"S-records, one record beyond", Records(false, 0, 272) + "S9030000FC\n", HEXFORMAT_MOTOROLA},
        // A count record for more than 65535 records is a record type the load refuses; after data
        // beyond the chip it is never reached.
        {"S-records, detected, then a count record", Records(false, 0, 512) + "S604200000DB\n",
         HEXFORMAT_AUTO},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = Write("image.txt", c.bytes);
        CHexfile image;
        std::string failure;
        EXPECT_EQ(Load(path, c.fileType, image, failure), CHexProgrammer::ERR_IMAGE_TOO_LARGE);
        EXPECT_EQ(failure, "The hex data reaches beyond the end of the EEPROM.");
        EXPECT_LE(image.GetMaxAddress(), 255u);
    }
}

// A damaged line can put data beyond the chip: a changed address digit (the line's checksum fails)
// or a changed extended address record before good lines. Such a file is refused as the damaged
// file it is, with the line that failed, as a load of the whole file tells it; only data of lines
// that were all accepted are "beyond the end of the EEPROM".
TEST_F(JobSetupFile, DamageThatPutsDataBeyondTheChipIsToldAsDamage)
{
    // 16 bytes at 0x20 for the 256-byte chip, and the same line with its first address digit
    // changed to 8: 0x8020, and a checksum that no longer matches.
    const std::string good = ":10002000000102030405060708090A0B0C0D0E0F58";
    const std::string movedIntel = ":10802000000102030405060708090A0B0C0D0E0F58";
    const std::string movedSRecord = "S1138020000102030405060708090A0B0C0D0E0F54";
    const struct
    {
        const char* name;
        std::string bytes;
        std::string failedLine;
    } cases[] = {
        {"Intel HEX data line", good + "\n" + movedIntel + "\n:00000001FF\n", movedIntel},
        // Upper address 0x0100 instead of 0: every good line after it lies beyond the chip.
        {"Intel HEX extended address record", ":020000040100FA\n" + good + "\n:00000001FF\n",
         ":020000040100FA"},
        {"an earlier line of Intel HEX", ":0100000055AB\n" + good + "\n:0100FF0055AB\n:01010000FE00\n",
         ":0100000055AB"},
        {"S-record data line",
         "S1130020000102030405060708090A0B0C0D0E0F54\n" + movedSRecord + "\nS9030000FC\n", movedSRecord},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = Write("image.txt", c.bytes);
        CHexfile image;
        std::string failure;
        EXPECT_EQ(Load(path, HEXFORMAT_AUTO, image, failure), HEXFILE_ERR_CHECKSUM);
        EXPECT_EQ(failure, "File <" + path + ">: checksum error.\n\nInvalid checksum in data line: " +
                               c.failedLine + ".\nIgnore error? ");
        EXPECT_LE(image.GetMaxAddress(), 255u);
    }
}

// A pipe is never opened in a way that waits for its writer: the load refuses it at once.
TEST_F(JobSetupFile, APipeWithoutAWriterIsRefusedAtOnce)
{
    const std::string path = m_oDir.File("pipe");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    for (const int fileType : {HEXFORMAT_BINARY, HEXFORMAT_AUTO})
    {
        SCOPED_TRACE(fileType);
        CHexfile image;
        std::string failure;
        EXPECT_EQ(Load(path, fileType, image, failure), HEXFILE_ERR_OPEN);
    }
}

TEST_F(JobSetupFile, AFileThatCannotBeLoadedTellsWhy)
{
    const std::string path = m_oDir.File("none.bin");
    CHexfile image;
    std::string failure;
    EXPECT_EQ(Load(path, HEXFORMAT_BINARY, image, failure), HEXFILE_ERR_OPEN);
    EXPECT_EQ(failure, image.GetErrorText());
    EXPECT_NE(failure.find(path), std::string::npos) << failure;
}

} // namespace
