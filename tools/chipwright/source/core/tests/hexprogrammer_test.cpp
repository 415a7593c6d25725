// The programming engine end to end against the stand-in adapter on loopback: packets as the
// adapter sees them, the emulated chips' memory after a job, request order and result codes/texts.
#include "hexprogrammer.h"
#include "hexprogrammerex.h"
#include "iprogressdialog.h"
#include "programmertestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using namespace testsupport;

namespace
{
const char* const kHost = "127.0.0.1";

// One emulated chip and how the job addresses it. The defaults are chip 0, format 0x0008 (8
// address bits, no block bits) and 8-byte pages.
struct ChipSetup
{
    standin::ChipConfig chip;
    uint16_t chipAddress = 0;
    uint16_t addressFormat = 0x0008;
    uint16_t pageSize = 8;
};

// A type's values for the engine; without a size, the whole address space of its format.
EEPromTypeFields TypeFields(uint16_t pageSize, uint16_t addressFormat, bool ackPolling = false,
                            uint16_t ackTimeoutMs = 0)
{
    EEPromTypeFields fields;
    fields.pageSize = pageSize;
    fields.addressFormat = addressFormat;
    fields.ackPolling = ackPolling;
    fields.ackTimeout = ackTimeoutMs;
    // The size is the format's highest address plus one, capped at INT_MAX so that it fits the int
    // field. For 0x0308 that is 2048.
    const uint64_t space = NorvexAddressFormat(addressFormat).HighestAddress() + 1;
    fields.size = static_cast<int>(std::min<uint64_t>(space, INT_MAX));
    return fields;
}

// A programmer driven on the test's own thread, reporting to a recording window.
struct DirectJob
{
    // The dialog member is declared before the programmer, so it exists when its address is passed
    // here and is destroyed after the programmer.
    DirectJob(const ChipSetup& setup, uint16_t port, CHexfile* image, int timeoutMs = 2000)
        : programmer(std::make_unique<CHexProgrammerEx>(image, &dialog, timeoutMs))
    {
        programmer->SetConnection(kHost, port);
        // The 100 is the bit rate in kbit/s, as the SET GLOBALS payload check further down shows.
        programmer->SetParameters(setup.chipAddress, 100, TypeFields(setup.pageSize, setup.addressFormat));
    }
    // Runs the phases as the job worker's write branch does: the verify runs only after a write
    // that returned 0. One ShowResult then reports the first failing code, or 0.
    int WriteAndVerify()
    {
        int rc = programmer->WriteData();
        if (rc == 0)
            rc = programmer->VerifyData();
        programmer->ShowResult(rc);
        return rc;
    }
    int Read()
    {
        const int rc = programmer->ReadData();
        programmer->ShowResult(rc);
        return rc;
    }
    // Deleting the programmer closes the adapter and the connection.
    void End() { programmer.reset(); }

    RecordingDialog dialog;
    std::unique_ptr<CHexProgrammerEx> programmer;
};

// Copies a block's bytes so that whole blocks can be compared as vectors.
std::vector<uint8_t> BlockBytes(const CHexBlock& block)
{
    return std::vector<uint8_t>(block.m_pData.get(), block.m_pData.get() + block.m_nSize);
}

std::string Hex(uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}
} // namespace

TEST(HexProgrammerWrite, PacketsNeverCrossAPage)
{
    struct Packet
    {
        uint32_t address;
        size_t length;
    };
    struct Case
    {
        uint64_t start;
        uint32_t size;
        uint16_t page;
        std::vector<Packet> packets;
    };
    // Each row gives the block start, size and page size, then the expected packets. 0x0C plus 40
    // bytes on 16-byte pages gives 4 bytes up to 0x10, two full pages, then 4 bytes at 0x30.
    // 0x107F plus 0x302 on 128-byte pages gives 1 byte, six full pages and 1 byte: 1 + 768 + 1 =
    // 770.
    const Case cases[] = {
        {0x0C, 40, 16, {{0x0C, 4}, {0x10, 16}, {0x20, 16}, {0x30, 4}}},
        {0x04, 8, 16, {{0x04, 8}}},
        {0x20, 32, 16, {{0x20, 16}, {0x30, 16}}},
        {0x0F, 1, 16, {{0x0F, 1}}},
        {0x0F, 2, 16, {{0x0F, 1}, {0x10, 1}}},
        {0x05, 3, 1, {{0x05, 1}, {0x06, 1}, {0x07, 1}}},
        {0x1FF0, 0x30, 64, {{0x1FF0, 16}, {0x2000, 32}}},
        {0x107F,
         0x302,
         128,
         {{0x107F, 1},
          {0x1080, 128},
          {0x1100, 128},
          {0x1180, 128},
          {0x1200, 128},
          {0x1280, 128},
          {0x1300, 128},
          {0x1380, 1}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("block " + Hex(c.start) + " + " + std::to_string(c.size) + ", page " +
                     std::to_string(c.page));
        ChipSetup setup;
        // A 64 KiB chip with 16 address bits and no block bits, so every start in the table lies
        // in one flat address space.
        setup.chip = standin::MakeChip(65536, c.page, 16, 0, 0);
        setup.addressFormat = 0x0010;
        setup.pageSize = c.page;
        standin::StandinAdapter adapter(1, {setup.chip});
        ASSERT_TRUE(adapter.Start());

        CHexfile image;
        const auto data = RandomBytes(c.size, c.size);
        image.AddBlock(c.start, data.data(), c.size);
        DirectJob job(setup, adapter.Port(), &image);
        EXPECT_EQ(job.WriteAndVerify(), 0) << job.programmer->GetLastText();
        job.End();

        const auto writes = Only(adapter.Requests(), CMD_WRITE_EEPROM);
        ASSERT_EQ(writes.size(), c.packets.size());
        // The write phase reports SetStep(0) first, then one step per packet carrying its length.
        // The recorded steps are cut to that count because the verify phase adds its own
        // afterwards.
        std::vector<Call> expectedSteps{{"SetStep", 0, ""}};
        for (size_t i = 0; i < writes.size(); ++i)
        {
            EXPECT_EQ(SubAddress(writes[i]), c.packets[i].address) << "packet " << i;
            EXPECT_EQ(WrittenLength(writes[i]), c.packets[i].length) << "packet " << i;
            expectedSteps.push_back({"SetStep", static_cast<int>(c.packets[i].length), ""});
        }
        auto steps = job.dialog.Calls("SetStep");
        steps.resize(expectedSteps.size());
        EXPECT_EQ(steps, expectedSteps);
        EXPECT_EQ(adapter.ReadMemory(0, static_cast<uint32_t>(c.start), c.size), data)
            << "a packet across a page boundary wraps inside its page";
        EXPECT_TRUE(adapter.Violations().empty());
    }
}

TEST(HexProgrammerWrite, PacketTexts)
{
    ChipSetup setup;
    setup.chip = standin::MakeChip(256, 16, 8, 0, 0);
    setup.pageSize = 16;
    standin::StandinAdapter adapter(1, {setup.chip});
    ASSERT_TRUE(adapter.Start());
    CHexfile image;
    const auto data = RandomBytes(40, 1);
    image.AddBlock(0x0C, data.data(), 40);
    DirectJob job(setup, adapter.Port(), &image);
    ASSERT_EQ(job.WriteAndVerify(), 0);
    const std::vector<Call> texts = job.dialog.Calls("SetText");
    // Four write packets, one verify read of all 40 bytes, and the result text, which repeats
    // nothing of the packet lines.
    ASSERT_EQ(texts.size(), 4u + 1u + 1u); // write packets, one read chunk, result
    EXPECT_EQ(texts[0].text, "Data written at address 0x0000000c(4 bytes).  \n");
    EXPECT_EQ(texts[1].text, "Data written at address 0x00000010(16 bytes).  \n");
    EXPECT_EQ(texts[3].text, "Data written at address 0x00000030(4 bytes).  \n");
    // Reads start at the block and take up to 1024 bytes.
    EXPECT_EQ(texts[4].text, "Reading at address 0x0000000c(40bytes).  \n");
    // The duration varies from run to run, so only its shape is matched: hours, two-digit minutes
    // and seconds, three-digit milliseconds.
    EXPECT_TRUE(std::regex_match(
        texts[5].text, std::regex(R"(EEPPROM data successful transferred \(\d+:\d\d:\d\d\.\d\d\d\))")))
        << texts[5].text;
    // GetLastText returns exactly the text given last to the dialog.
    EXPECT_EQ(job.programmer->GetLastText(), texts[5].text);
}

TEST(HexProgrammerRead, ChunksFollowTheChipEnableBlocks)
{
    struct Case
    {
        const char* name;
        standin::ChipConfig chip;
        uint16_t chipAddress;
        uint16_t format;
        size_t chunks;
        size_t chunkSize;
    };
    // A chunk is one chip-enable block, 2^address bits, capped at 1024 bytes. That gives 256 for
    // the 8-bit chips, 128 for the 7-bit one and 1024 for the 16-bit ones, so 2048 / 256 = 8
    // chunks and 131072 / 1024 = 128. Each chip's strap equals the chip address the job uses.
    const Case cases[] = {
        {"2 KiB, 3 block bits", standin::MakeChip(2048, 16, 8, 3, 0), 0, 0x0308, 8, 256},
        {"1 KiB, 2 block bits", standin::MakeChip(1024, 16, 8, 2, 1), 1, 0x0208, 4, 256},
        {"512 B, 1 block bit", standin::MakeChip(512, 16, 8, 1, 2), 2, 0x0108, 2, 256},
        {"256 B, no block bits", standin::MakeChip(256, 8, 8, 0, 7), 7, 0x0008, 1, 256},
        {"64 KiB, 16 address bits", standin::MakeChip(65536, 128, 16, 0, 0), 0, 0x0010, 64, 1024},
        {"128 KiB, code 5", standin::MakeChip(131072, 128, 16, 5, 3), 3, 0x0510, 128, 1024},
        {"128 B, 7 address bits", standin::MakeChip(128, 8, 7, 0, 0), 0, 0x0007, 1, 128},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        standin::StandinAdapter adapter(1, {c.chip});
        ASSERT_TRUE(adapter.Start());
        const auto content = RandomBytes(c.chip.size, c.chip.size + 7);
        adapter.WriteMemory(0, 0, content);

        CHexfile image;
        // A block with no source data gives the read its target. After the job the image must hold
        // exactly that one block, now carrying the chip's content.
        image.AddBlock(0, nullptr, c.chip.size);
        ChipSetup setup;
        setup.chip = c.chip;
        setup.chipAddress = c.chipAddress;
        setup.addressFormat = c.format;
        DirectJob job(setup, adapter.Port(), &image);
        EXPECT_EQ(job.Read(), 0) << job.programmer->GetLastText();
        job.End();

        const auto reads = Only(adapter.Requests(), CMD_READ_EEPROM);
        ASSERT_EQ(reads.size(), c.chunks);
        for (size_t i = 0; i < reads.size(); ++i)
        {
            EXPECT_EQ(ReadLength(reads[i]), c.chunkSize) << "chunk " << i;
            EXPECT_EQ(SubAddress(reads[i]), i * c.chunkSize) << "chunk " << i;
        }
        ASSERT_EQ(image.GetBlocks().size(), 1u);
        EXPECT_EQ(BlockBytes(*image.GetBlocks()[0]), content);
        EXPECT_TRUE(adapter.Violations().empty());
    }
}

// An image block that is not aligned to the chip-enable blocks: each read ends at the next block
// boundary, so that it never runs on with the slave address of the block it started in. Checked
// against chips that keep a sequential read inside its block, where a read across the boundary
// compared the wrong cells and failed the verify of a good chip.
TEST(HexProgrammerRead, ChunksEndAtTheChipEnableBlockBoundary)
{
    struct Read
    {
        uint32_t address;
        size_t length;
    };
    struct Case
    {
        const char* name;
        standin::ChipConfig chip;
        uint16_t format;
        uint16_t page;
        uint64_t start;
        uint32_t size;
        std::vector<Read> reads;
    };
    // ST24C08 has 256-byte blocks, so a read from 0x1F5 stops after 11 bytes at 0x200 and the
    // other 0x40 − 11 = 0x35 follow from there. For 24xx1025 the boundary is 0x10000: first 0xF0
    // bytes, then 0x300 − 0xF0 = 0x210.
    const Case cases[] = {
        {"ST24C08",
         standin::MakeChip(1024, 16, 8, 2, 0),
         0x0208,
         16,
         0x1F5,
         0x40,
         {{0x1F5, 11}, {0x200, 0x35}}},
        {"24xx1025",
         standin::MakeChip(131072, 128, 16, 5, 0),
         0x0510,
         128,
         0xFF10,
         0x300,
         {{0xFF10, 0xF0}, {0x10000, 0x210}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        standin::ChipConfig chip = c.chip;
        // The emulated chip wraps a sequential read at its block end, so a read across the
        // boundary would return cells from the start of the block and fail the verify.
        chip.readWrapsInBlock = true;
        standin::StandinAdapter adapter(1, {chip});
        ASSERT_TRUE(adapter.Start());
        const auto bytes = RandomBytes(c.size, c.size);
        CHexfile image;
        image.AddBlock(c.start, bytes.data(), c.size);
        ChipSetup setup;
        setup.chip = chip;
        setup.addressFormat = c.format;
        setup.pageSize = c.page;
        DirectJob job(setup, adapter.Port(), &image);
        EXPECT_EQ(job.WriteAndVerify(), 0) << job.programmer->GetLastText();
        job.End();
        EXPECT_EQ(adapter.ReadMemory(0, static_cast<uint32_t>(c.start), c.size), bytes);
        // Only the verify phase reads in a write job, so these are the verify's chunks.
        const auto reads = Only(adapter.Requests(), CMD_READ_EEPROM);
        ASSERT_EQ(reads.size(), c.reads.size());
        for (size_t i = 0; i < reads.size(); ++i)
        {
            EXPECT_EQ(SubAddress(reads[i]), c.reads[i].address) << "read " << i;
            EXPECT_EQ(ReadLength(reads[i]), c.reads[i].length) << "read " << i;
        }
        EXPECT_TRUE(adapter.Violations().empty());
    }
}

// Real hex files made by an independent tool, written and verified through the job worker into
// chips of every chip-enable usage that carries block bits.
TEST(HexProgrammerJob, WriteAndVerifyHexFilesIntoEveryChipEnableUsage)
{
    struct Piece
    {
        uint32_t start;
        uint32_t size;
    };
    struct Case
    {
        const char* name;
        ChipSetup setup;
        std::vector<Piece> pieces;
        const char* format; // srec_cat output format
        int fileFormat;
    };
    auto setup = [](standin::ChipConfig chip, uint16_t chipAddress, uint16_t format, uint16_t page)
    {
        ChipSetup s;
        s.chip = chip;
        s.chipAddress = chipAddress;
        s.addressFormat = format;
        s.pageSize = page;
        return s;
    };
    // Some pieces straddle a block boundary: 0x0C + 500 crosses 0x100, and 0xFFF0 + 0x14 crosses
    // 0x10000. Others end at the chip's last byte, as 0x3F0 + 0x10 = 0x400 does for a 1 KiB chip.
    const Case cases[] = {
        {"2 KiB, A2-A1-A0",
         setup(standin::MakeChip(2048, 16, 8, 3, 0), 0, 0x0308, 16),
         {{0x0C, 500}, {0x2F0, 0x200}, {0x7F0, 16}},
         "-intel",
         HEXFORMAT_INTEL},
        {"1 KiB, E2-A1-A0",
         setup(standin::MakeChip(1024, 16, 8, 2, 1), 1, 0x0208, 16),
         {{0xF8, 0x110}, {0x3F0, 0x10}},
         "-motorola",
         HEXFORMAT_MOTOROLA},
        {"1 KiB, A1-A0-E0",
         setup(standin::MakeChip(1024, 16, 8, 6, 1), 1, 0x0608, 16),
         {{0x1FC, 0x20}, {0x2FF, 0x101}},
         "-intel",
         HEXFORMAT_INTEL},
        {"512 B, E2-E1-A0",
         setup(standin::MakeChip(512, 16, 8, 1, 3), 3, 0x0108, 16),
         {{0xF0, 0x20}, {0x1FF, 1}},
         "-intel",
         HEXFORMAT_INTEL},
        {"128 KiB, E2-E1-A0",
         setup(standin::MakeChip(131072, 256, 16, 1, 2), 2, 0x0110, 256),
         {{0xFF80, 0x200}, {0x1FF00, 0x100}},
         "-intel",
         HEXFORMAT_INTEL},
        {"128 KiB, A0-E1-E0",
         setup(standin::MakeChip(131072, 128, 16, 5, 1), 1, 0x0510, 128),
         {{0xFFF0, 0x14}, {0x10005, 300}},
         "-motorola",
         HEXFORMAT_MOTOROLA},
        {"64 KiB, 16 address bits",
         setup(standin::MakeChip(65536, 128, 16, 0, 5), 5, 0x0010, 128),
         {{0x1234, 3000}, {0xFF00, 0x100}},
         "-intel",
         HEXFORMAT_INTEL},
    };
    // The seed rises before each piece, so no two pieces in the run share their bytes.
    unsigned seed = 100;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string command = "srec_cat";
        // Untouched cells are expected to read 0xFF, so the job must not write into the gaps
        // between pieces.
        std::vector<uint8_t> expected(c.setup.chip.size, 0xFF);
        int index = 0;
        for (const Piece& piece : c.pieces)
        {
            const auto bytes = RandomBytes(piece.size, ++seed);
            std::copy(bytes.begin(), bytes.end(), expected.begin() + piece.start);
            const std::string name = dir.File("piece" + std::to_string(index++) + ".bin");
            std::ofstream(name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            // srec_cat is run through the shell. Each piece is a raw binary placed at its offset,
            // and the output flag picks Intel or Motorola records.
            command += " '" + name + "' -binary -offset " + std::to_string(piece.start);
        }
        const std::string hexName = dir.File("image.hex");
        command += std::string(" -o '") + hexName + "' " + c.format;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        CHexfile image;
        ASSERT_EQ(image.LoadFile(hexName.c_str(), c.fileFormat), 0) << image.GetErrorText();
        // The pieces never touch, so loading must give exactly one block per piece.
        ASSERT_EQ(image.GetBlocks().size(), c.pieces.size());

        standin::StandinAdapter adapter(1, {c.setup.chip});
        ASSERT_TRUE(adapter.Start());
        RecordingDialog dialog;
        // The pointer is used only to set the job up before StartWorker; when the job ends, the
        // worker has deleted the programmer.
        CHexProgrammerEx* programmer = dialog.CreateProgrammer(&image);
        programmer->SetConnection(kHost, adapter.Port());
        programmer->SetParameters(c.setup.chipAddress, 400,
                                  TypeFields(c.setup.pageSize, c.setup.addressFormat));
        // A non-zero write mode makes the worker write and then verify.
        dialog.m_bWriteMode = 1;
        ASSERT_TRUE(dialog.StartWorker());
        ASSERT_TRUE(dialog.WaitFinished());
        dialog.DeleteWorker();

        const auto finished = dialog.Calls("Finished");
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].value, 0) << dialog.Calls().back().text;
        EXPECT_TRUE(adapter.Memory(0) == expected) << "the emulated chip must hold exactly the image";
        // The bit rate of 400 reaches the adapter as 400000 bits per second.
        EXPECT_EQ(adapter.BaudRate(), 400000u);
        EXPECT_TRUE(adapter.Violations().empty());
    }
}

TEST(HexProgrammerJob, RequestOrderOfWriteReadAndClearJobs)
{
    const standin::ChipConfig chip = standin::MakeChip(256, 16, 8, 0, 0);
    struct Case
    {
        const char* name;
        ProgrammerMode mode;
        std::vector<uint16_t> commands;
    };
    const std::vector<uint16_t> writes(16, CMD_WRITE_EEPROM);
    std::vector<uint16_t> writeJob{CMD_OPEN, CMD_SET_GLOBALS};
    writeJob.insert(writeJob.end(), writes.begin(), writes.end());
    // A 256-byte image on 16-byte pages takes 16 write packets. The verify then opens again with
    // its own OPEN and SET GLOBALS, and a single CLOSE ends the job. The read job sends SET
    // GLOBALS twice on one connection. A clear must send exactly what a write sends.
    writeJob.insert(writeJob.end(), {CMD_OPEN, CMD_SET_GLOBALS, CMD_READ_EEPROM, CMD_CLOSE});
    const Case cases[] = {
        {"read", MODE_READ, {CMD_OPEN, CMD_SET_GLOBALS, CMD_SET_GLOBALS, CMD_READ_EEPROM, CMD_CLOSE}},
        {"write", MODE_WRITE, writeJob},
        {"clear", MODE_CLEAR, writeJob},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        standin::StandinAdapter adapter(1, {chip});
        ASSERT_TRUE(adapter.Start());
        const auto content = RandomBytes(256, 3);
        adapter.WriteMemory(0, 0, content);

        // The image as the windows prepare it: zero-filled for a read, the clear value for a clear.
        CHexfile image;
        const auto data = RandomBytes(256, 4);
        if (c.mode == MODE_READ)
            image.AddBlock(0, nullptr, 256);
        else if (c.mode == MODE_CLEAR)
            image.AddBlock(0, std::vector<uint8_t>(256, 0xA5).data(), 256);
        else
            image.AddBlock(0, data.data(), 256);

        RecordingDialog dialog;
        CHexProgrammerEx* programmer = dialog.CreateProgrammer(&image);
        programmer->SetConnection(kHost, adapter.Port());
        programmer->SetParameters(0, 100, TypeFields(16, 0x0008));
        dialog.m_bWriteMode = c.mode == MODE_READ ? 0 : 1;
        ASSERT_TRUE(dialog.StartWorker());
        ASSERT_TRUE(dialog.WaitFinished());
        dialog.DeleteWorker();
        // The worker deleted the programmer: CLOSE went out and the connection ended.
        ASSERT_TRUE(adapter.WaitForClosedConnections(1));

        EXPECT_EQ(dialog.Calls("Finished"), (std::vector<Call>{{"Finished", 0, ""}}));
        EXPECT_EQ(Commands(adapter.Requests()), c.commands);
        // A read must fill the image with the chip's content. A write or a clear must leave the
        // chip holding the image, which is 0xA5 throughout for a clear.
        if (c.mode == MODE_READ)
        {
            ASSERT_EQ(image.GetBlocks().size(), 1u);
            EXPECT_EQ(BlockBytes(*image.GetBlocks()[0]), content);
        }
        else
        {
            EXPECT_EQ(adapter.Memory(0), BlockBytes(*image.GetBlocks()[0]));
        }
        // SET GLOBALS carries the bit rate: 100 means 100 kbit/s.
        for (const auto& request : Only(adapter.Requests(), CMD_SET_GLOBALS))
        {
            // 100 kbit/s is 100000 = 0x000186A0, sent as a 32-bit little-endian number.
            EXPECT_EQ(request.payload, (standin::Bytes{0xA0, 0x86, 0x01, 0x00}));
        }
        EXPECT_TRUE(adapter.Violations().empty());
    }
}

TEST(HexProgrammerResults, FailuresEndWithTheirCodeAndText)
{
    struct Case
    {
        const char* name;
        int timeoutMs;
        uint32_t strap; // the chip's wiring; the job always addresses chip 0
        std::function<void(standin::StandinAdapter&)> arrange;
        bool refuseConnection;
        int rc;                  // -1: any transport failure
        std::string text;        // the result text; empty: last packet + "Error occured: " + the code's text
        std::vector<Call> calls; // the whole call sequence, when given
        size_t writes;
    };
    const std::string packet0 = "Data written at address 0x00000000(16 bytes).  \n";
    const std::string packet1 = "Data written at address 0x00000010(16 bytes).  \n";
    const std::string read0 = "Reading at address 0x00000000(64bytes).  \n";
    const std::string nack = packet0 + "Error occured: I2C NACK (No Acknowledge)";
    // With strap 1, chip 0 does not answer: the first packet is not acknowledged and the job stops
    // after one write with 0x120. A short reply to the first read and a stuck bit at 0x25 both let
    // all four writes through and fail in the verify. A silent adapter with a 300 ms time-out
    // gives 0x40000 after the first packet.
    const Case cases[] = {
        {"strap mismatch: NACK",
         2000,
         1,
         nullptr,
         false,
         0x120,
         nack,
         {{"SetTotal", 64, ""},
          {"SetStep", 0, ""},
          {"SetStep", 16, ""},
          {"SetText", 0, packet0},
          {"SetText", 0, nack},
          {"Finished", 0x120, ""}},
         1},
        {"short read",
         2000,
         0,
         [](standin::StandinAdapter& a)
         { a.AddFault(standin::Fault::Of(standin::FaultKind::ShortData, CMD_READ_EEPROM, 1)); },
         false,
         0x1000000,
         read0 + "Error occured: Requested number of bytes could not be read.",
         {},
         4},
        {"stuck bit",
         2000,
         0,
         [](standin::StandinAdapter& a) { a.StickBits(0, 0x25, 0x01, 0x01); },
         false,
         0x2000000,
         read0 + "Mismatch at address 0x00000025.\nError occured: Verify of written data failed.",
         {},
         4},
        {"adapter silent",
         300,
         0,
         [](standin::StandinAdapter& a)
         { a.AddFault(standin::Fault::Of(standin::FaultKind::Silence, CMD_WRITE_EEPROM)); },
         false,
         0x40000,
         packet0 + "Error occured: TCP/IP timeout occured",
         {},
         1},
        {"device result of the adapter",
         2000,
         0,
         [](standin::StandinAdapter& a)
         {
             // skip 1 lets the first write pass, so the result 0x21 arrives on the second write
             // and the job ends with 0x121 after 2 writes.
             standin::Fault fault = standin::Fault::Of(standin::FaultKind::Result, CMD_WRITE_EEPROM, 0x21);
             fault.skip = 1;
             a.AddFault(fault);
         },
         false,
         0x121,
         "",
         {},
         2},
        {"connection refused", 2000, 0, nullptr, true, -1, "", {}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChipSetup setup;
        setup.chip = standin::MakeChip(256, 16, 8, 0, c.strap);
        setup.pageSize = 16;
        standin::StandinAdapter adapter(1, {setup.chip});
        // Faults are armed before Start, so the job's first connection already meets them.
        if (c.arrange)
            c.arrange(adapter);
        ASSERT_TRUE(adapter.Start());
        // An unused port makes the connect fail before any packet, so only the end is reported.
        const uint16_t port = c.refuseConnection ? UnusedPort() : adapter.Port();

        CHexfile image;
        std::vector<uint8_t> data(64);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(0x11 * i + 1);
        image.AddBlock(0, data.data(), 64);
        DirectJob job(setup, port, &image, c.timeoutMs);
        const int rc = job.WriteAndVerify();
        job.End();

        if (c.rc >= 0)
        {
            EXPECT_EQ(rc, c.rc) << Hex(rc);
        }
        else
        {
            EXPECT_NE(rc, 0);
            // Transport failures carry no bits in the low 16, as 0x40000 shows.
            EXPECT_EQ(rc & 0xFFFF, 0) << "a transport failure: " << Hex(rc);
        }
        // A case without its own text expects the last packet's line, then "Error occured: " and
        // ErrorText(rc). A refused connection has no packet line.
        const std::string text = !c.text.empty() ? c.text
                                                 : (c.refuseConnection ? "" : packet1) +
                                                       "Error occured: " + CHexProgrammer::ErrorText(rc);
        const auto calls = job.dialog.Calls();
        // The last two calls are always the result text and then Finished with the same code.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], (Call{"SetText", 0, text}));
        EXPECT_EQ(calls.back(), (Call{"Finished", rc, ""}));
        if (!c.calls.empty())
        {
            EXPECT_EQ(calls, c.calls);
        }
        if (c.refuseConnection)
        {
            EXPECT_EQ(calls.size(), 2u) << "a failed connect reports only the end";
        }
        else
        {
            EXPECT_EQ(Only(adapter.Requests(), CMD_WRITE_EEPROM).size(), c.writes);
        }
        EXPECT_TRUE(adapter.Violations().empty());
    }
}

TEST(HexProgrammerResults, CancelFromInsideAProgressCallback)
{
    const std::string packet0 = "Data written at address 0x00000000(16 bytes).  \n";
    const std::string packet1 = "Data written at address 0x00000010(16 bytes).  \n";
    const std::string read0 = "Reading at address 0x00000000(64bytes).  \n";
    const std::string cancelled = "Error occured: Operation cancelled.";
    struct Case
    {
        const char* name;
        int cancelAtStep; // the SetStep call (from 1) inside which the window cancels
        uint32_t strap;
        std::vector<Call> calls;
        size_t writes;
        size_t reads;
    };
    // Counting SetStep calls: 1 is the write phase's SetStep(0), 2 to 5 the four packets, 6 the
    // verify's SetStep(0) and 7 its first read. A cancel at 7 therefore lets exactly one read out.
    // With strap 1 the first packet fails, but a cancel during its step reports the cancel code
    // instead of 0x120.
    const Case cases[] = {
        // Step 1 is the phase's SetStep(0); step 3 reports the second packet.
        {"during the write phase",
         3,
         0,
         {{"SetTotal", 64, ""},
          {"SetStep", 0, ""},
          {"SetStep", 16, ""},
          {"SetText", 0, packet0},
          {"SetStep", 16, ""},
          {"SetText", 0, packet1},
          {"SetText", 0, packet1 + cancelled},
          {"Finished", 0x3000000, ""}},
         2,
         0},
        {"the cancel replaces the failed packet's error",
         2,
         1,
         {{"SetTotal", 64, ""},
          {"SetStep", 0, ""},
          {"SetStep", 16, ""},
          {"SetText", 0, packet0},
          {"SetText", 0, packet0 + cancelled},
          {"Finished", 0x3000000, ""}},
         1,
         0},
        {"during the verify phase", 7, 0, {}, 4, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        standin::StandinAdapter adapter(1, {standin::MakeChip(256, 16, 8, 0, c.strap)});
        ASSERT_TRUE(adapter.Start());
        CHexfile image;
        const auto data = RandomBytes(64, 9);
        image.AddBlock(0, data.data(), 64);

        RecordingDialog dialog;
        const int cancelAt = c.cancelAtStep;
        // The hook runs inside the dialog's SetStep while the worker is reporting, so the cancel
        // arrives between two requests of a running phase.
        dialog.m_oStepHook = [cancelAt](RecordingDialog& d, int step)
        {
            if (step == cancelAt)
                d.Cancel();
        };
        CHexProgrammerEx* programmer = dialog.CreateProgrammer(&image);
        programmer->SetConnection(kHost, adapter.Port());
        programmer->SetParameters(0, 100, TypeFields(16, 0x0008));
        ASSERT_TRUE(dialog.StartWorker());
        ASSERT_TRUE(dialog.WaitFinished());
        dialog.DeleteWorker();

        const auto calls = dialog.Calls();
        if (!c.calls.empty())
        {
            EXPECT_EQ(calls, c.calls);
        }
        else
        {
            ASSERT_GE(calls.size(), 2u);
            EXPECT_EQ(calls[calls.size() - 2], (Call{"SetText", 0, read0 + cancelled}));
            EXPECT_EQ(calls.back(), (Call{"Finished", 0x3000000, ""}));
        }
        // The packet in flight completed; nothing was sent after it.
        EXPECT_EQ(Only(adapter.Requests(), CMD_WRITE_EEPROM).size(), c.writes);
        EXPECT_EQ(Only(adapter.Requests(), CMD_READ_EEPROM).size(), c.reads);
        // A cancel after Finished must record no further call.
        dialog.Cancel(); // after the end: harmless
        EXPECT_EQ(dialog.Calls().size(), calls.size());
    }
}

// A cancel holds for the rest of the job whenever it comes: a job cancelled before it begins
// sends nothing, not even a connection, and one cancelled after its write completed does not
// verify. The phases are driven here as the worker drives them, the cancel between them.
TEST(HexProgrammerResults, ACancelBeforeAPhaseBeginsIsKept)
{
    const std::string cancelled = "Error occured: Operation cancelled.";
    const std::string lastPacket = "Data written at address 0x00000030(16 bytes).  \n";
    enum Moment
    {
        BEFORE_THE_JOB,
        BETWEEN_WRITE_AND_VERIFY
    };
    struct Case
    {
        const char* name;
        bool write;
        Moment moment;
        std::vector<uint16_t> commands;
        std::string text; // the result text
    };
    // A write cancelled between its phases must have sent OPEN, SET GLOBALS, four 16-byte packets
    // and CLOSE, with no second connection for a verify.
    std::vector<uint16_t> written{CMD_OPEN, CMD_SET_GLOBALS};
    written.insert(written.end(), 4, CMD_WRITE_EEPROM);
    written.push_back(CMD_CLOSE);
    const Case cases[] = {
        {"a read cancelled before it begins", false, BEFORE_THE_JOB, {}, cancelled},
        {"a write cancelled before it begins", true, BEFORE_THE_JOB, {}, cancelled},
        {"a write cancelled between its write and its verify", true, BETWEEN_WRITE_AND_VERIFY, written,
         lastPacket + cancelled},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChipSetup setup;
        setup.chip = standin::MakeChip(256, 16, 8, 0);
        setup.pageSize = 16;
        standin::StandinAdapter adapter(1, {setup.chip});
        ASSERT_TRUE(adapter.Start());
        const auto data = RandomBytes(64, 21);
        CHexfile image;
        image.AddBlock(0, c.write ? data.data() : nullptr, 64);
        DirectJob job(setup, adapter.Port(), &image);

        // A cancel before any phase is kept, so the phase returns ERR_CANCELLED without
        // connecting.
        if (c.moment == BEFORE_THE_JOB)
            job.programmer->Cancel();
        int rc = c.write ? job.programmer->WriteData() : job.programmer->ReadData();
        if (c.moment == BETWEEN_WRITE_AND_VERIFY)
        {
            EXPECT_EQ(rc, 0);
            job.programmer->Cancel();
            rc = job.programmer->VerifyData();
        }
        EXPECT_EQ(rc, CHexProgrammer::ERR_CANCELLED);
        job.programmer->ShowResult(rc);
        job.End();

        const auto calls = job.dialog.Calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], (Call{"SetText", 0, c.text}));
        EXPECT_EQ(calls.back(), (Call{"Finished", CHexProgrammer::ERR_CANCELLED, ""}));
        if (c.moment == BEFORE_THE_JOB)
        {
            EXPECT_EQ(calls.size(), 2u) << "a job that never began reports only its end";
            EXPECT_EQ(adapter.GetStats().connections, 0u);
        }
        else
        {
            ASSERT_TRUE(adapter.WaitForClosedConnections(1));
            // The chip holds all 256 bytes and its first 64 are the image, so the completed write
            // stands despite the cancel.
            EXPECT_EQ(adapter.Memory(0).size(), 256u);
            EXPECT_EQ(adapter.ReadMemory(0, 0, 64), data);
        }
        EXPECT_EQ(Commands(adapter.Requests()), c.commands);
    }
}

TEST(HexProgrammerResults, ReadFailureLeavesAnEmptyImage)
{
    struct Case
    {
        const char* name;
        bool refuse;
        uint16_t format;
        int rc;
    };
    // Three read failures: no connection, a chip strapped as 3 that does not answer chip 0, and
    // format 0x0000 with no address bits.
    const Case cases[] = {
        {"connect fails", true, 0x0008, -1},
        {"NACK", false, 0x0008, 0x120},
        {"invalid type", false, 0x0000, CHexProgrammer::ERR_INVALID_TYPE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChipSetup setup;
        setup.chip = standin::MakeChip(256, 8, 8, 0, 3);
        setup.addressFormat = c.format;
        standin::StandinAdapter adapter(1, {setup.chip});
        ASSERT_TRUE(adapter.Start());
        CHexfile image;
        image.AddBlock(0, nullptr, 256);
        DirectJob job(setup, c.refuse ? UnusedPort() : adapter.Port(), &image);
        const int rc = job.Read();
        if (c.rc >= 0)
        {
            EXPECT_EQ(rc, c.rc);
        }
        else
        {
            EXPECT_NE(rc, 0);
        }
        // Whatever the failure, the image ends with no blocks, not with the zero-filled block it
        // started with.
        EXPECT_TRUE(image.GetBlocks().empty());
    }
}

// Jobs whose parameters would divide by zero, shift out of range or wrap the image onto low
// addresses are refused before anything is sent.
TEST(HexProgrammerResults, RefusedJobs)
{
    struct Case
    {
        const char* name;
        uint16_t pageSize;
        uint16_t format;
        int eepromSize; // 0: not given
        uint64_t start;
        uint32_t size;
        int rc;
    };
    const int invalid = CHexProgrammer::ERR_INVALID_TYPE;
    const int tooLarge = CHexProgrammer::ERR_IMAGE_TOO_LARGE;
    // An eepromSize of -1 sets an explicit size of 0, while 0 keeps the TypeFields size. 0x0308
    // spans 2^8 × 8 = 2048 bytes, so 8 bytes at 0x7F9 end at 0x801 and are refused. A type of size
    // 100 refuses 96 + 8 = 104.
    const Case cases[] = {
        {"page size 0", 0, 0x0008, 0, 0, 16, invalid},
        {"no address bits", 8, 0x0000, 0, 0, 16, invalid},
        {"17 address bits", 8, 0x0011, 0, 0, 16, invalid},
        {"code 5 with 2 address bits", 1, 0x0502, 0, 0, 1, invalid},
        {"code 6 with 1 address bit", 1, 0x0601, 0, 0, 1, invalid},
        {"size 0", 8, 0x0008, -1, 0, 16, invalid},
        // A size beyond the address space, 2^(address bits + block bits), is a type no job can
        // use, whatever the image: the same refusal, not that of an image beyond the chip.
        {"negative size", 8, 0x0010, -5, 0, 16, invalid},
        {"one beyond 8 address bits", 8, 0x0008, 257, 0, 16, invalid},
        {"one beyond 3 block bits", 16, 0x0308, 2049, 0, 16, invalid},
        {"600,000,000 with 16 bits", 128, 0x0010, 600000000, 0, 16, invalid},
        {"the largest int with 16 bits", 128, 0x0010, 2147483647, 0, 16, invalid},
        {"beyond 8 address bits", 8, 0x0008, 0, 0, 257, tooLarge},
        {"starts beyond the chip", 8, 0x0008, 0, 0x100, 1, tooLarge},
        {"far beyond the chip", 8, 0x0008, 0, 0x100000000ull, 1, tooLarge},
        {"beyond 3 block bits", 16, 0x0308, 0, 0x7F9, 8, tooLarge},
        {"beyond the type's size", 8, 0x0008, 100, 96, 8, tooLarge},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        standin::StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8, 0, 0)});
        ASSERT_TRUE(adapter.Start());
        CHexfile image;
        image.AddBlock(c.start, nullptr, c.size);
        RecordingDialog dialog;
        CHexProgrammerEx* programmer = dialog.CreateProgrammer(&image);
        programmer->SetConnection(kHost, adapter.Port());
        EEPromTypeFields type = TypeFields(c.pageSize, c.format);
        if (c.eepromSize != 0)
            type.size = c.eepromSize == -1 ? 0 : c.eepromSize;
        programmer->SetParameters(0, 100, type);
        // CheckJob, called directly, must give the same code the worker reports afterwards.
        EXPECT_EQ(programmer->CheckJob(), c.rc);
        ASSERT_TRUE(dialog.StartWorker());
        ASSERT_TRUE(dialog.WaitFinished());
        dialog.DeleteWorker();
        EXPECT_EQ(dialog.Calls(),
                  (std::vector<Call>{{"SetText", 0, "Error occured: " + CHexProgrammer::ErrorText(c.rc)},
                                     {"Finished", c.rc, ""}}));
        // A refused job sends no request and opens no connection; the dialog sees only the error
        // text and Finished.
        EXPECT_TRUE(adapter.Requests().empty());
        EXPECT_EQ(adapter.GetStats().connections, 0u);
    }

    // What fits exactly is accepted.
    struct Fit
    {
        uint16_t format;
        int eepromSize;
        uint64_t start;
        uint32_t size;
    };
    // Each fit ends exactly at its limit: 0x7F8 + 8 = 0x800 with 3 block bits, and 0x1FFFF + 1 =
    // 0x20000 with one block bit over 16 address bits. 92 + 8 = 100 fills a size of 100, and
    // 0x1FFF0 + 16 = 0x20000 fills 131072.
    const Fit fits[] = {{0x0008, 0, 0, 256},  {0x0308, 0, 0x7F8, 8}, {0x0110, 0, 0x1FFFF, 1},
                        {0x0008, 100, 92, 8}, {0x0008, 256, 0, 8},   {0x0510, 131072, 0x1FFF0, 16}};
    for (const Fit& f : fits)
    {
        CHexfile image;
        image.AddBlock(f.start, nullptr, f.size);
        // A programmer without a dialog is enough here, since CheckJob sends nothing.
        CHexProgrammer programmer(&image);
        EEPromTypeFields type = TypeFields(8, f.format);
        if (f.eepromSize != 0)
            type.size = f.eepromSize;
        programmer.SetParameters(0, 100, type);
        EXPECT_EQ(programmer.CheckJob(), 0) << Hex(f.start);
    }
}

TEST(HexProgrammerAckPolling, WaitsForTheWriteCycle)
{
    struct Case
    {
        const char* name;
        bool polling;
        uint16_t timeoutMs;
        int writeCycleMs;
        int rc;
        size_t writes;
    };
    // 32 bytes on 8-byte pages make 4 writes. Without polling, the next page reaches a chip still
    // in its 2000 ms write cycle and is refused, so the job stops after 2 writes with 0x120.
    // Polling for only 5 ms gives up during the first page's cycle and stops after 1 write.
    const Case cases[] = {
        {"polling waits for every page", true, 2000, 20, 0, 4},
        {"without polling the busy chip NACKs the next page", false, 0, 2000, 0x120, 2},
        {"polling gives up after its time-out", true, 5, 2000, 0x120, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChipSetup setup;
        setup.chip = standin::MakeChip(256, 8, 8, 0, 0);
        standin::StandinAdapter adapter(1, {setup.chip});
        adapter.SetWriteCycleMs(c.writeCycleMs);
        ASSERT_TRUE(adapter.Start());
        CHexfile image;
        const auto data = RandomBytes(32, 5);
        image.AddBlock(0, data.data(), 32);
        DirectJob job(setup, adapter.Port(), &image);
        job.programmer->SetParameters(0, 100, TypeFields(8, 0x0008, c.polling, c.timeoutMs));
        EXPECT_EQ(job.WriteAndVerify(), c.rc) << job.programmer->GetLastText();
        job.End();

        const auto requests = adapter.Requests();
        EXPECT_EQ(Only(requests, CMD_WRITE_EEPROM).size(), c.writes);
        if (c.polling)
        {
            // Every page write is followed by polls until the chip answers again.
            bool pollAfterEachWrite = true;
            for (size_t i = 0; i < requests.size(); ++i)
            {
                // Each write must be followed at once by a CMD_READ poll; the flag stays true only
                // if every write is.
                if (requests[i].command == CMD_WRITE_EEPROM)
                    pollAfterEachWrite =
                        pollAfterEachWrite && i + 1 < requests.size() && requests[i + 1].command == CMD_READ;
            }
            EXPECT_TRUE(pollAfterEachWrite);
        }
        else
        {
            // Without polling, no CMD_READ is ever sent.
            EXPECT_TRUE(Only(requests, CMD_READ).empty());
        }
        if (c.rc == 0)
        {
            EXPECT_EQ(adapter.ReadMemory(0, 0, 32), data);
        }
    }
}

TEST(HexProgrammer, SlaveAddressesAndErrorTexts)
{
    // Chip numbers wrap at 8: each step adds 2 to 0xA0, so chip 8 gives 0xA0 again, like chip 0.
    const uint16_t slaves[] = {0xA0, 0xA2, 0xA4, 0xA6, 0xA8, 0xAA, 0xAC, 0xAE, 0xA0, 0xA2};
    for (uint16_t chip = 0; chip < 10; ++chip)
    {
        EXPECT_EQ(CHexProgrammer::SlaveAddress(chip), slaves[chip]) << chip;
    }

    struct Case
    {
        int rc;
        const char* text;
    };
    // ErrorText covers the job's own codes from 0x1000000 up, as well as a device code and a
    // transport code.
    const Case cases[] = {
        {0x1000000, "Requested number of bytes could not be read."},
        {0x2000000, "Verify of written data failed."},
        {0x3000000, "Operation cancelled."},
        {0x4000000, "The EEPROM type is not valid (page size, size or address bits)."},
        {0x5000000, "The hex data reaches beyond the end of the EEPROM."},
        {0x6000000, "Not enough memory left for the job."},
        {0x120, "I2C NACK (No Acknowledge)"},
        {0x40000, "TCP/IP timeout occured"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(CHexProgrammer::ErrorText(c.rc), c.text) << Hex(c.rc);
    }
}
