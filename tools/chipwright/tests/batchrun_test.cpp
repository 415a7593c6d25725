// Batch runs of the real program as a script calls it: a child process with a fresh HOME and
// real files, no display for "nowindow", against the stand-in adapter on an ephemeral loopback
// port. Each run is judged by its exit status, the emulated chip's memory, the files it wrote
// (compared by srec_cmp) and the settings store it left.
#include <gtest/gtest.h>

#include "batchtestsupport.h"
#include "standinadapter.h"

#include <random>

namespace
{

using batchtest::Child;
using batchtest::ProgramRun;
using standin::Bytes;
using standin::ChipConfig;
using standin::Fault;
using standin::FaultKind;
using standin::StandinAdapter;

constexpr uint16_t kReadEeprom = 0x0112;
constexpr uint16_t kWriteEeprom = 0x0113;

ChipConfig Chip(uint32_t size, uint32_t page, uint32_t bits, uint32_t usage)
{
    ChipConfig chip;
    chip.size = size;
    chip.pageSize = page;
    chip.addressBits = bits;
    chip.usage = usage;
    return chip;
}

Bytes RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

std::string AsString(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Writes bytes at offset as a file of the format given by the program's "filetype" (1 Intel
// HEX, 2 S-records, 3 binary); srec_cat writes the text formats, as another tool would.
void MakeImageFile(const ProgramRun& run, const std::string& name, const Bytes& bytes, uint32_t offset,
                   int fileType)
{
    const std::string raw = run.Path(name + ".raw");
    ASSERT_TRUE(testsupport::WriteFile(fileType == 3 ? run.Path(name) : raw, AsString(bytes)));
    if (fileType == 3)
        return;
    const std::string format = fileType == 1 ? "-intel" : "-motorola";
    ASSERT_EQ(batchtest::Shell("srec_cat '" + raw + "' -binary -offset " + std::to_string(offset) + " -o '" +
                               run.Path(name) + "' " + format),
              0);
}

std::vector<std::string> JobArgs(const char* command, const StandinAdapter& adapter,
                                 const std::string& eeprom, const std::string& file, int fileType)
{
    return {command, "-ipaddress", "127.0.0.1", "-port",     std::to_string(adapter.Port()), "-eeprom",
            eeprom,  "-file",      file,        "-filetype", std::to_string(fileType),       "-nowindow"};
}

struct WriteCase
{
    const char* name;
    const char* eeprom;
    ChipConfig chip;
    int fileType;
    uint32_t offset;
    uint32_t size;
};

TEST(BatchRun, WriteLoadsEachFormatIntoTheChipAndStoresTheSettings)
{
    const WriteCase cases[] = {
        {"Intel HEX into a 256-byte chip", "ST24C02", Chip(256, 8, 8, 0), 1, 0, 256},
        {"S-records into a chip with three block bits", "ST24C16", Chip(2048, 16, 8, 3), 2, 0, 2048},
        {"binary into a chip with one block bit", "ST24C04", Chip(512, 16, 8, 1), 3, 0, 512},
        {"Intel HEX, unaligned, across pages", "ST24C512", Chip(65536, 128, 16, 0), 1, 0x7F0, 1000},
        {"S-records into the upper block of a 128 kbyte chip", "24xx1025", Chip(131072, 128, 16, 5), 2,
         0x10100, 4096},
    };
    unsigned seed = 1;
    for (const WriteCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        StandinAdapter adapter(1, {c.chip});
        ASSERT_TRUE(adapter.Start());
        ProgramRun run("chipwright-write-");
        const Bytes image = RandomBytes(c.size, seed++);
        MakeImageFile(run, "image", image, c.offset, c.fileType);
        const int status = run.Execute(JobArgs("write", adapter, c.eeprom, "image", c.fileType));
        EXPECT_EQ(status, 0) << run.Stderr();
        EXPECT_EQ(adapter.ReadMemory(0, c.offset, c.size), image);
        // Nothing else of the chip was touched.
        Bytes rest = adapter.Memory(0);
        rest.erase(rest.begin() + c.offset, rest.begin() + c.offset + c.size);
        EXPECT_EQ(rest, Bytes(c.chip.size - c.size, 0xFF));
        EXPECT_TRUE(adapter.Violations().empty());
        const std::string settings = run.Settings();
        EXPECT_NE(settings.find("port=" + std::to_string(adapter.Port())), std::string::npos) << settings;
        EXPECT_NE(settings.find("ipaddress=127.0.0.1"), std::string::npos) << settings;
        EXPECT_NE(settings.find(std::string("eeprom=") + c.eeprom), std::string::npos) << settings;
        EXPECT_NE(settings.find("I2CBaudrate=100000"), std::string::npos) << settings;
    }
}

TEST(BatchRun, ReadSavesTheChipInEachFormat)
{
    struct ReadCase
    {
        int fileType;
        const char* name;
        const char* srecFormat;
    };
    const ReadCase cases[] = {
        {1, "dump.hex", "-intel"},
        {2, "dump.s19", "-motorola"},
        {3, "dump.bin", "-binary"},
        // A name with a blank is one argument and stays one file name.
        {1, "My dump.hex", "-intel"},
    };
    for (const ReadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        StandinAdapter adapter(1, {Chip(8192, 32, 13, 0)});
        ASSERT_TRUE(adapter.Start());
        adapter.WriteMemory(0, 0, RandomBytes(8192, 7 + c.fileType));
        ProgramRun run("chipwright-read-");
        const int status = run.Execute(JobArgs("read", adapter, "ST24C64", c.name, c.fileType));
        EXPECT_EQ(status, 0) << run.Stderr();
        ASSERT_TRUE(testsupport::WriteFile(run.Path("memory.bin"), AsString(adapter.Memory(0))));
        EXPECT_EQ(batchtest::Shell("srec_cmp '" + run.Path(c.name) + "' " + c.srecFormat + " '" +
                                   run.Path("memory.bin") + "' -binary"),
                  0);
        EXPECT_NE(run.Settings().find("eeprom=ST24C64"), std::string::npos);
    }
}

TEST(BatchRun, ClearFillsTheChipWithTheLowByteOfTheValue)
{
    struct ClearCase
    {
        const char* value;
        uint8_t fill;
    };
    const ClearCase cases[] = {{"427", 0xAB}, {"0", 0x00}, {nullptr, 0xFF}};
    for (const ClearCase& c : cases)
    {
        SCOPED_TRACE(c.value != nullptr ? c.value : "default");
        ChipConfig chip = Chip(2048, 16, 8, 3);
        chip.fill = 0x5A;
        StandinAdapter adapter(1, {chip});
        ASSERT_TRUE(adapter.Start());
        ProgramRun run("chipwright-clear-");
        std::vector<std::string> args = JobArgs("clear", adapter, "ST24C16", "unused", 1);
        if (c.value != nullptr)
        {
            args.push_back("-clearvalue");
            args.push_back(c.value);
        }
        EXPECT_EQ(run.Execute(args), 0) << run.Stderr();
        EXPECT_EQ(adapter.Memory(0), Bytes(2048, c.fill));
    }
}

TEST(BatchRun, RefusedBeforeConnecting)
{
    StandinAdapter adapter(1, {Chip(256, 8, 8, 0)});
    ASSERT_TRUE(adapter.Start());
    struct RefuseCase
    {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const std::string port = std::to_string(adapter.Port());
    const RefuseCase cases[] = {
        {"the file does not exist",
         {"write", "-ipaddress", "127.0.0.1", "-port", port, "-eeprom", "ST24C02", "-file", "none.hex",
          "-nowindow"},
         128,
         "none.hex"},
        {"the type is not in the list",
         {"write", "-ipaddress", "127.0.0.1", "-port", port, "-eeprom", "XY99", "-file", "none.hex",
          "-nowindow"},
         160,
         "Selected EEPROM (XY99) not found"},
        {"the image does not fit the chip",
         {"write", "-ipaddress", "127.0.0.1", "-port", port, "-eeprom", "ST24C02", "-file", "big.bin",
          "-filetype", "3", "-nowindow"},
         199,
         ""},
        {"an upper-case command is a command", {"WRITE", "-eeprom", "XY99", "-nowindow"}, 160, ""},
    };
    for (const RefuseCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProgramRun run("chipwright-refuse-");
        ASSERT_TRUE(testsupport::WriteFile(run.Path("big.bin"), std::string(300, '\x11')));
        EXPECT_EQ(run.Execute(c.args), c.status) << run.Stderr();
        EXPECT_NE(run.Stderr().find(c.says), std::string::npos) << run.Stderr();
        // Refused before the event loop: the settings store is not written.
        EXPECT_EQ(run.Settings(), "");
    }
    EXPECT_EQ(adapter.GetStats().connections, 0u);
}

TEST(BatchRun, WriteAloneFailsOnTheMissingFile)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display";
    ProgramRun run("chipwright-alone-");
    run.withDisplay = true;
    // "write" alone loads the file "missing" and stops there, with its window, before the job.
    EXPECT_EQ(run.Execute({"write"}), 128) << run.Stderr();
    EXPECT_EQ(run.Settings(), "");
}

// One case per adapter fault. Parameterised rather than looped so that the cases run side by
// side: those that leave the program waiting out its reply time-out take seconds each.
struct FaultCase
{
    const char* name;
    const char* command;
    Fault fault;
    int status;
};

// Test names and failure reports show the case by its name.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class AdapterFault : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P(AdapterFault, EndsWithItsStatus)
{
    const FaultCase& c = GetParam();
    StandinAdapter adapter(1, {Chip(256, 8, 8, 0)});
    ASSERT_TRUE(adapter.Start());
    adapter.AddFault(c.fault);
    ProgramRun run("chipwright-fault-");
    MakeImageFile(run, "image.hex", RandomBytes(256, 3), 0, 1);
    EXPECT_EQ(run.Execute(JobArgs(c.command, adapter, "ST24C02", "image.hex", 1)), c.status) << run.Stderr();
    // The job's final text tells the script's log why.
    EXPECT_NE(run.Stderr().find("Error occured: "), std::string::npos) << run.Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    BatchRun, AdapterFault,
    ::testing::Values(
        FaultCase{"AdapterSilent", "write", Fault::Of(FaultKind::Silence, kWriteEeprom), 184},
        FaultCase{"BadChecksum", "write", Fault::Of(FaultKind::BadChecksum, kWriteEeprom), 190},
        FaultCase{"OtherRequestConfirmed", "write", Fault::Of(FaultKind::WrongCommand, kWriteEeprom), 191},
        FaultCase{"EmptyConfirmation", "write", Fault::Of(FaultKind::EmptyPayload, kWriteEeprom), 192},
        FaultCase{"ChipDoesNotAcknowledge", "write", Fault::Of(FaultKind::Result, kWriteEeprom, 0x20), 193},
        FaultCase{"ConnectionDropped", "write", Fault::Of(FaultKind::Close, kWriteEeprom), 184},
        FaultCase{"ShortRead", "read", Fault::Of(FaultKind::ShortData, kReadEeprom, 16), 170}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(BatchRun, VerifyMismatchEndsWith171)
{
    StandinAdapter adapter(1, {Chip(256, 8, 8, 0)});
    ASSERT_TRUE(adapter.Start());
    adapter.StickBits(0, 5, 0x01, 0x00);
    ProgramRun run("chipwright-verify-");
    Bytes image = RandomBytes(256, 4);
    image[5] = 0xFF;
    MakeImageFile(run, "image.hex", image, 0, 1);
    EXPECT_EQ(run.Execute(JobArgs("write", adapter, "ST24C02", "image.hex", 1)), 171);
    EXPECT_NE(run.Stderr().find("Verify of written data failed."), std::string::npos) << run.Stderr();
}

TEST(BatchRun, ReadToAnUnwritablePathFailsAfterReading)
{
    StandinAdapter adapter(1, {Chip(256, 8, 8, 0)});
    ASSERT_TRUE(adapter.Start());
    ProgramRun run("chipwright-unwritable-");
    const int status =
        run.Execute(JobArgs("read", adapter, "ST24C02", run.Path("no-such-folder/dump.hex"), 1));
    EXPECT_TRUE(status == 128 || status == 129) << status << " " << run.Stderr();
    EXPECT_GT(adapter.GetStats().replies, 0u);
}

TEST(BatchRun, InterruptOrTerminateDuringAWriteCancelsTheJob)
{
    for (int signal : {SIGTERM, SIGINT})
    {
        SCOPED_TRACE(signal);
        StandinAdapter adapter(1, {Chip(65536, 128, 16, 0)});
        adapter.SetLatencyMs(20);
        ASSERT_TRUE(adapter.Start());
        ProgramRun run("chipwright-signal-");
        MakeImageFile(run, "image.hex", RandomBytes(65536, 5), 0, 1);
        Child child;
        ASSERT_TRUE(run.Start(child, JobArgs("write", adapter, "ST24C512", "image.hex", 1)));
        ASSERT_TRUE(adapter.WaitForRequests(10, 30000));
        ASSERT_EQ(kill(child.Pid(), signal), 0);
        int status = 0;
        ASSERT_TRUE(child.Wait(std::chrono::seconds(60), &status));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 172) << run.Stderr();
        EXPECT_NE(run.Stderr().find("Operation cancelled."), std::string::npos) << run.Stderr();
        // The job stopped long before its end, and the settings were written as on any end.
        EXPECT_LT(adapter.GetStats().requests, 400u);
        EXPECT_NE(run.Settings().find("eeprom=ST24C512"), std::string::npos);
    }
}

} // namespace
