// Batch runs of the real program as a script calls it: a child process with a fresh HOME and
// real files, no display for "nowindow", against the stand-in adapter on an ephemeral loopback
// port. Each run is judged by its exit status, the emulated chip's memory, the files it wrote
// (compared by srec_cmp) and the settings store it left.
#include <gtest/gtest.h>

#include "batchtestsupport.h"
#include "guitest.h"
#include "signalhandoff.h"
#include "standinadapter.h"
#include "standincommands.h"
#include "testsocket.h"
#include "velapplication.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{

using batchtest::Child;
using batchtest::FullPipe;
using batchtest::ProgramRun;
using standin::Bytes;
using standin::ChipConfig;
using standin::Fault;
using standin::FaultKind;
using standin::StandinAdapter;

constexpr uint16_t kRead = standin::CMD_READ;
constexpr uint16_t kReadEeprom = standin::CMD_READ_EEPROM;
constexpr uint16_t kWriteEeprom = standin::CMD_WRITE_EEPROM;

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
        {"Intel HEX into a 256-byte chip", "ST24C02", standin::MakeChip(256, 8, 8, 0), 1, 0, 256},
        {"S-records into a chip with three block bits", "ST24C16", standin::MakeChip(2048, 16, 8, 3), 2, 0,
         2048},
        {"binary into a chip with one block bit", "ST24C04", standin::MakeChip(512, 16, 8, 1), 3, 0, 512},
        {"Intel HEX, unaligned, across pages", "ST24C512", standin::MakeChip(65536, 128, 16, 0), 1, 0x7F0,
         1000},
        {"S-records into the upper block of a 128 kbyte chip", "24xx1025",
         standin::MakeChip(131072, 128, 16, 5), 2, 0x10100, 4096},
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
        StandinAdapter adapter(1, {standin::MakeChip(8192, 32, 13, 0)});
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

// The settings a run stores are the values its job ran with: the bit rate rounded to one the
// panel offers, the chip address held within the type's addresses.
TEST(BatchRun, StoresTheValuesItsJobRanWith)
{
    struct Case
    {
        const char* name;
        const char* baudrate;
        const char* chipAddress;
        const char* storedBaudrate;
        const char* storedChipAddress;
    };
    const Case cases[] = {
        {"offered values", "200000", "0", "I2CBaudrate=200000", "I2CChipAddress=0"},
        {"no offered rate, an address the type has not", "150000", "5", "I2CBaudrate=400000",
         "I2CChipAddress=0"},
        // Beyond the range a bit rate is read in: the default; below 0: chip address 0.
        {"a rate beyond 32 bits, an address below 0", "2147483648", "-1", "I2CBaudrate=100000",
         "I2CChipAddress=0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StandinAdapter adapter(1, {standin::MakeChip(2048, 16, 8, 3)});
        ASSERT_TRUE(adapter.Start());
        ProgramRun run("chipwright-stored-");
        std::vector<std::string> args = JobArgs("read", adapter, "ST24C16", "dump.hex", 1);
        args.insert(args.end(), {"-baudrate", c.baudrate, "-chipaddress", c.chipAddress});
        EXPECT_EQ(run.Execute(args), 0) << run.Stderr();
        const std::string settings = run.Settings();
        EXPECT_NE(settings.find(c.storedBaudrate), std::string::npos) << settings;
        EXPECT_NE(settings.find(c.storedChipAddress), std::string::npos) << settings;
        EXPECT_NE(settings.find("port=" + std::to_string(adapter.Port())), std::string::npos) << settings;
        EXPECT_NE(settings.find("ipaddress=127.0.0.1"), std::string::npos) << settings;
        EXPECT_NE(settings.find("eeprom=ST24C16"), std::string::npos) << settings;
    }
}

TEST(BatchRun, ClearFillsTheChipWithTheLowByteOfTheValue)
{
    struct ClearCase
    {
        const char* value;
        uint8_t fill;
    };
    // Beyond 16 bits the value is unreadable: the default fill, as the note says.
    const ClearCase cases[] = {{"427", 0xAB}, {"0", 0x00},     {nullptr, 0xFF},
                               {"-1", 0xFF},  {"65536", 0xFF}, {"0xAB", 0x00}};
    for (const ClearCase& c : cases)
    {
        SCOPED_TRACE(c.value != nullptr ? c.value : "default");
        ChipConfig chip = standin::MakeChip(2048, 16, 8, 3);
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
        if (c.value != nullptr && c.value != std::to_string(c.fill))
        {
            EXPECT_EQ(run.Stderr(), "The value \"" + std::string(c.value) +
                                        "\" of the option -clearvalue cannot be used as given; " +
                                        std::to_string(c.fill) + " is used.\n");
        }
    }
}

TEST(BatchRun, RefusedBeforeConnecting)
{
    StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8, 0)});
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
        // A file without a single data byte would write nothing and report success.
        {"a file of only the end record",
         {"write", "-ipaddress", "127.0.0.1", "-port", port, "-eeprom", "ST24C02", "-file", "end.hex",
          "-nowindow"},
         147,
         "File <end.hex>: could not be opened."},
        {"a file of only blank lines",
         {"write", "-ipaddress", "127.0.0.1", "-port", port, "-eeprom", "ST24C02", "-file", "blank.hex",
          "-filetype", "1", "-nowindow"},
         147,
         "File <blank.hex>: could not be opened."},
        {"a file of only comments",
         {"write", "-ipaddress", "127.0.0.1", "-port", port, "-eeprom", "ST24C02", "-file", "comments.hex",
          "-nowindow"},
         147,
         "File <comments.hex>: could not be opened."},
        {"S-records without data",
         {"write", "-ipaddress", "127.0.0.1", "-port", port, "-eeprom", "ST24C02", "-file", "header.s19",
          "-filetype", "2", "-nowindow"},
         147,
         "File <header.s19>: could not be opened."},
        {"an upper-case command is a command", {"WRITE", "-eeprom", "XY99", "-nowindow"}, 160, ""},
        // Text options that go into the settings store are bounded before anything is stored.
        {"an address as long as a host name can be",
         {"write", "-ipaddress", std::string(253, 'a'), "-eeprom", "XY99", "-nowindow"},
         160,
         ""},
        {"an address longer than a host name",
         {"write", "-ipaddress", std::string(254, 'a'), "-port", port, "-eeprom", "ST24C02", "-file",
          "big.bin", "-nowindow"},
         199,
         "The value of the option -ipaddress is longer than 253 characters."},
        {"thousands of digits as the address",
         {"write", "-ipaddress", std::string(3000, '1'), "-eeprom", "ST24C02", "-nowindow"},
         199,
         "-ipaddress"},
        {"a type name at the bound", {"write", "-eeprom", std::string(1024, 'T'), "-nowindow"}, 160, ""},
        {"a type name beyond the bound",
         {"write", "-eeprom", std::string(1025, 'T'), "-nowindow"},
         199,
         "The value of the option -eeprom is longer than 1024 characters."},
    };
    for (const RefuseCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProgramRun run("chipwright-refuse-");
        ASSERT_TRUE(testsupport::WriteFile(run.Path("big.bin"), std::string(300, '\x11')));
        ASSERT_TRUE(testsupport::WriteFile(run.Path("end.hex"), ":00000001FF\n"));
        ASSERT_TRUE(testsupport::WriteFile(run.Path("blank.hex"), "\n  \r\n\t\n"));
        ASSERT_TRUE(testsupport::WriteFile(run.Path("comments.hex"), ";one\r\n;two\n:00000001FF\n"));
        ASSERT_TRUE(testsupport::WriteFile(run.Path("header.s19"), "S00600004844521B\nS9030000FC\n"));
        EXPECT_EQ(run.Execute(c.args), c.status) << run.Stderr();
        EXPECT_NE(run.Stderr().find(c.says), std::string::npos) << run.Stderr();
        // Refused before the event loop: the settings store is not written.
        EXPECT_EQ(run.Settings(), "");
    }
    EXPECT_EQ(adapter.GetStats().connections, 0u);
}

// A type whose size is beyond its address space is refused before any memory is taken for the
// chip: under a 200 MB address-space limit a read or clear of such a type ends with the refusal's
// status and text, not with an allocation failure from taking the type's size first.
TEST(BatchRun, OversizedTypeIsRefusedBeforeMemoryIsTaken)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
    StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8, 0)});
    ASSERT_TRUE(adapter.Start());
    ProgramRun run("chipwright-oversized-");
    // The program beside its own type list.
    const std::string folder = run.Path("program");
    const std::string program = folder + "/chipwright";
    ASSERT_EQ(batchtest::Shell("mkdir -p '" + folder + "' && cp '" + batchtest::ProgramPath() + "' '" +
                               program + "'"),
              0);
    ASSERT_TRUE(testsupport::WriteFile(folder + "/Chipwright.ini",
                                       "[Version]\nVersion=1.0.1\n[Device]\n"
                                       "Device1=Huge,600000000,128,16,0,0,0\n"
                                       "Device2=Largest,2147483647,128,16,0,0,0\n"));
    const std::string refusal = "The EEPROM type is not valid (page size, size or address bits).";
    for (const char* type : {"Huge", "Largest"})
    {
        for (const char* command : {"read", "clear"})
        {
            SCOPED_TRACE(std::string(command) + " " + type);
            std::vector<std::string> args{"/bin/sh", "-c", "ulimit -v 204800 && exec \"$0\" \"$@\"", program};
            const std::vector<std::string> job = JobArgs(command, adapter, type, run.Path("dump.hex"), 1);
            args.insert(args.end(), job.begin(), job.end());
            Child child;
            ASSERT_TRUE(child.Start(args, run.Environment(), run.Path("stdout.txt"), run.Path("stderr.txt"),
                                    run.dir));
            int status = 0;
            ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &status));
            ASSERT_TRUE(WIFEXITED(status)) << run.Stderr();
            EXPECT_EQ(WEXITSTATUS(status), 199) << run.Stderr();
            EXPECT_NE(run.Stderr().find(refusal), std::string::npos) << run.Stderr();
        }
    }
    EXPECT_EQ(adapter.GetStats().connections, 0u);
}

// A binary file is one block of its whole size: one far larger than the chip is refused from its
// size, before it is read. Under a 200 MB address-space limit reading a 1 GiB file first ended
// in an allocation failure (128) instead of the refusal.
TEST(BatchRun, HugeBinaryFileIsRefusedFromItsSize)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
    StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8, 0)});
    ASSERT_TRUE(adapter.Start());
    ProgramRun run("chipwright-hugebinary-");
    // Sparse: it takes no disk space.
    ASSERT_EQ(batchtest::Shell("truncate -s 1G '" + run.Path("huge.bin") + "'"), 0);
    std::vector<std::string> args{"/bin/sh", "-c", "ulimit -v 204800 && exec \"$0\" \"$@\"",
                                  batchtest::ProgramPath()};
    const std::vector<std::string> job = JobArgs("write", adapter, "ST24C02", "huge.bin", 3);
    args.insert(args.end(), job.begin(), job.end());
    Child child;
    ASSERT_TRUE(
        child.Start(args, run.Environment(), run.Path("stdout.txt"), run.Path("stderr.txt"), run.dir));
    int status = 0;
    ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &status));
    ASSERT_TRUE(WIFEXITED(status)) << run.Stderr();
    EXPECT_EQ(WEXITSTATUS(status), 199) << run.Stderr();
    EXPECT_NE(run.Stderr().find("The hex data reaches beyond the end of the EEPROM."), std::string::npos)
        << run.Stderr();
    EXPECT_EQ(adapter.GetStats().connections, 0u);
}

TEST(BatchRun, WriteAloneFailsOnTheMissingFile)
{
    GUITEST_SKIP_WITHOUT_DISPLAY();
    ProgramRun run("chipwright-alone-");
    run.withDisplay = true;
    // "write" alone loads the file "missing" and stops there, with its window, before the job.
    EXPECT_EQ(run.Execute({"write"}), 128) << run.Stderr();
    EXPECT_EQ(run.Settings(), "");
    // The window closes at once; the reason reaches the script on standard error.
    EXPECT_NE(run.Stderr().find("missing"), std::string::npos) << run.Stderr();
}

// A job that fails at the adapter with its window open says why on standard error, as without one.
TEST(BatchRun, AFailedJobWithItsWindowSaysWhyOnStandardError)
{
    GUITEST_SKIP_WITHOUT_DISPLAY();
    StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8, 0)});
    ASSERT_TRUE(adapter.Start());
    adapter.AddFault(Fault::Of(FaultKind::Result, kWriteEeprom, 0x20));
    ProgramRun run("chipwright-windowfault-");
    run.withDisplay = true;
    MakeImageFile(run, "image.hex", RandomBytes(256, 6), 0, 1);
    std::vector<std::string> args = JobArgs("write", adapter, "ST24C02", "image.hex", 1);
    args.pop_back(); // without -nowindow
    EXPECT_EQ(run.Execute(args), 193) << run.Stderr();
    EXPECT_NE(run.Stderr().find("Error occured: "), std::string::npos) << run.Stderr();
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
    StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8, 0)});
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
    StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8, 0)});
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
    StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8, 0)});
    ASSERT_TRUE(adapter.Start());
    ProgramRun run("chipwright-unwritable-");
    const int status =
        run.Execute(JobArgs("read", adapter, "ST24C02", run.Path("no-such-folder/dump.hex"), 1));
    EXPECT_TRUE(status == 128 || status == 129) << status << " " << run.Stderr();
    EXPECT_GT(adapter.GetStats().replies, 0u);
}

// A read whose file outgrows the file-size limit: the save fails with 129 and a script sees it,
// where the limit's signal would end the program with a status of its own. The old file stays as
// it was, and nothing of the attempt stays beside it.
TEST(BatchRun, ReadBeyondTheFileSizeLimitFailsWith129)
{
    StandinAdapter adapter(1, {standin::MakeChip(8192, 32, 16, 0)});
    ASSERT_TRUE(adapter.Start());
    ProgramRun run("chipwright-fsize-");
    const std::string folder = run.Path("out");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(testsupport::WriteFile(folder + "/dump.hex", "old contents\n"));
    Child child;
    child.LimitFileSize(8192); // the chip's 8 KiB as Intel HEX take about 23 KB
    ASSERT_TRUE(run.Start(child, JobArgs("read", adapter, "ST24C64", "out/dump.hex", 1)));
    int status = 0;
    ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &status)) << run.Stderr();
    ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? WTERMSIG(status) : status);
    EXPECT_EQ(WEXITSTATUS(status), 129) << run.Stderr();
    EXPECT_NE(run.Stderr().find("File <out/dump.hex> could not be saved."), std::string::npos)
        << run.Stderr();
    EXPECT_EQ(testsupport::ReadFile(folder + "/dump.hex"), "old contents\n");
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

// The names in a folder, sorted.
std::vector<std::string> EntriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Waits, within the run's deadline, until a read's save has made its new file (a hidden one) in
// folder, beside its target; false when the run ended first or the file never came.
bool SaveMadeItsNewFile(Child& child, const std::string& folder)
{
    const auto made = [&]
    {
        for (const std::string& name : EntriesOf(folder))
        {
            if (name[0] == '.')
                return true;
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + batchtest::kRunDeadline;
    while (!made() && std::chrono::steady_clock::now() < deadline)
    {
        if (child.Wait(std::chrono::milliseconds(10)))
            return false;
    }
    return made();
}

// A terminating signal while the run waits for a slow disk (every fsync held for 12 s, or the
// rename of the settings store's new version): the run ends cancelled within its bound, the read's
// target and the store stay as they were, and nothing of the write under way stays behind. The
// save runs on a thread with a descriptor table of its own, as every batch read's save does; the
// settings are written as the job starts. The signal comes once the new file exists. A save through
// a symbolic link to a file yet to be made (in another folder) leaves the link and makes no file.
TEST(BatchRun, ASignalWhileTheDiskIsSlowLeavesNoNewFileBehind)
{
    struct SlowCase
    {
        const char* name;
        std::vector<std::string> slow;
        bool store;
        bool link; // out/dump.hex is a link to real/dump.hex, which does not exist
    };
    const SlowCase cases[] = {
        {"the read's save waits for the disk", {"SLOWFS_FSYNC_MS=12000"}, false, false},
        {"the settings store's rename waits",
         {"SLOWFS_RENAME_MS=12000", "SLOWFS_RENAME_MATCH=/.foxrc/"},
         true,
         false},
        {"the read's save through a link to a file yet to be made waits for the disk",
         {"SLOWFS_FSYNC_MS=12000"},
         false,
         true},
    };
    for (const SlowCase& slow : cases)
    {
        SCOPED_TRACE(slow.name);
        StandinAdapter adapter(1, {standin::MakeChip(65536, 128, 16, 0)});
        ASSERT_TRUE(adapter.Start());
        ProgramRun run("chipwright-slowdisk-");
        const std::string folder = run.Path("out");
        const std::string real = run.Path("real");
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
        if (slow.link)
            ASSERT_EQ(symlink("../real/dump.hex", (folder + "/dump.hex").c_str()), 0);
        else
            ASSERT_TRUE(testsupport::WriteFile(folder + "/dump.hex", "old contents\n"));
        const std::string storeFolder = run.home + "/.foxrc/Korvel GmbH";
        ASSERT_EQ(batchtest::Shell("mkdir -p '" + storeFolder + "'"), 0);
        const std::string stored = "[SETTINGS]\neeprom=ST24C02\n";
        ASSERT_TRUE(testsupport::WriteFile(storeFolder + "/Chipwright", stored));
        run.UseSlowDisk(slow.slow);
        Child child;
        ASSERT_TRUE(run.Start(child, JobArgs("read", adapter, "ST24C512", "out/dump.hex", 1)));
        const std::string newFile = slow.store ? "Chipwright_" + std::to_string(child.Pid()) : ".";
        const std::string where = slow.store ? storeFolder : slow.link ? real : folder;
        const auto made = [&]
        {
            for (const std::string& name : EntriesOf(where))
            {
                if (slow.store ? name == newFile : name[0] == '.')
                    return true;
            }
            return false;
        };
        const auto deadline = std::chrono::steady_clock::now() + batchtest::kRunDeadline;
        bool ended = false;
        while (!made() && !ended && std::chrono::steady_clock::now() < deadline)
            ended = child.Wait(std::chrono::milliseconds(10));
        ASSERT_FALSE(ended) << run.Stderr();
        ASSERT_TRUE(made()) << "no new file was made";
        ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
        int status = 0;
        ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &status));
        ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? WTERMSIG(status) : status);
        EXPECT_EQ(WEXITSTATUS(status), 172) << run.Stderr();
        if (slow.link)
        {
            EXPECT_TRUE(std::filesystem::is_symlink(folder + "/dump.hex")) << "the link is no link now";
            EXPECT_EQ(EntriesOf(real), std::vector<std::string>{})
                << "the save made a file where the link points";
        }
        else
        {
            EXPECT_EQ(testsupport::ReadFile(folder + "/dump.hex"), "old contents\n");
        }
        EXPECT_EQ(EntriesOf(folder), std::vector<std::string>{"dump.hex"});
        EXPECT_EQ(testsupport::ReadFile(storeFolder + "/Chipwright"), slow.store ? stored : run.Settings());
        EXPECT_EQ(EntriesOf(storeFolder), std::vector<std::string>{"Chipwright"});
    }
}

// SIGQUIT (Ctrl-\ at a terminal), which asks for a core dump, is left to the system, as the README
// says: during a read's save it ends the process at once by the signal, the target keeps its old
// content, and the save's new file stays beside it (where the signals the program handles remove
// it, above).
TEST(BatchRun, AQuitSignalDuringASaveIsLeftToTheSystem)
{
    StandinAdapter adapter(1, {standin::MakeChip(65536, 128, 16, 0)});
    ASSERT_TRUE(adapter.Start());
    ProgramRun run("chipwright-quit-");
    const std::string folder = run.Path("out");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(testsupport::WriteFile(folder + "/dump.hex", "old contents\n"));
    run.UseSlowDisk({"SLOWFS_FSYNC_MS=12000"});
    Child child;
    child.NoCoreDumps();
    ASSERT_TRUE(run.Start(child, JobArgs("read", adapter, "ST24C512", "out/dump.hex", 1)));
    ASSERT_TRUE(SaveMadeItsNewFile(child, folder)) << run.Stderr();
    ASSERT_EQ(kill(child.Pid(), SIGQUIT), 0);
    int status = 0;
    ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &status));
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGQUIT);
    EXPECT_EQ(testsupport::ReadFile(folder + "/dump.hex"), "old contents\n");
    const std::vector<std::string> left = EntriesOf(folder);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1], "dump.hex");
    EXPECT_TRUE(left[0][0] == '.' && left[0].size() > 4 &&
                left[0].compare(left[0].size() - 4, 4, ".tmp") == 0)
        << left[0];
}

// The requests an adapter received, without the close that ends a job (which a run that a signal
// ended may or may not have sent by then).
std::vector<uint16_t> JobCommands(const StandinAdapter& adapter)
{
    std::vector<uint16_t> commands;
    for (const standin::Request& request : adapter.Requests())
        commands.push_back(request.command);
    if (!commands.empty() && commands.back() == standin::CMD_CLOSE)
        commands.pop_back();
    return commands;
}

// A terminating signal at each moment of a job is never lost: a job not yet started when it comes
// sends nothing (its file still loading, its settings still being stored), one under way stops
// after the request in flight (the adapter's open before the first packet, a packet, the verify's
// open after the last written packet), and the run ends as cancelled. Each moment is made: the
// file's open or the settings store's rename held (a slow disk) as the job is set up, or the
// adapter holding the request until the signal has reached the job.
TEST(BatchRun, ASignalAtEachMomentOfTheJobSendsNothingAfterIt)
{
    enum Moment
    {
        BEFORE_THE_JOB_IS_SET_UP,
        BEFORE_THE_WORKER_STARTS,
        OPEN_IN_FLIGHT,
        PACKET_IN_FLIGHT,
        VERIFY_OPEN_IN_FLIGHT
    };
    struct Case
    {
        const char* name;
        bool write;
        Moment moment;
        std::vector<uint16_t> commands;
    };
    constexpr uint16_t kOpen = standin::CMD_OPEN;
    constexpr uint16_t kSetGlobals = standin::CMD_SET_GLOBALS;
    // A write of 1 kbyte goes out in 8 packets of 128 bytes, a read of the whole chip in 64 of 1024.
    std::vector<uint16_t> writtenThenOpened{kOpen, kSetGlobals};
    writtenThenOpened.insert(writtenThenOpened.end(), 8, kWriteEeprom);
    writtenThenOpened.insert(writtenThenOpened.end(), {kOpen, kSetGlobals});
    const Case cases[] = {
        {"a write signalled while its file loads", true, BEFORE_THE_JOB_IS_SET_UP, {}},
        {"a read signalled before its worker starts", false, BEFORE_THE_WORKER_STARTS, {}},
        {"a write signalled before its worker starts", true, BEFORE_THE_WORKER_STARTS, {}},
        {"a read signalled while the adapter opens", false, OPEN_IN_FLIGHT, {kOpen, kSetGlobals}},
        {"a write signalled while the adapter opens", true, OPEN_IN_FLIGHT, {kOpen, kSetGlobals}},
        {"a read signalled during its fourth packet",
         false,
         PACKET_IN_FLIGHT,
         {kOpen, kSetGlobals, kSetGlobals, kReadEeprom, kReadEeprom, kReadEeprom, kReadEeprom}},
        {"a write signalled during its fourth packet",
         true,
         PACKET_IN_FLIGHT,
         {kOpen, kSetGlobals, kWriteEeprom, kWriteEeprom, kWriteEeprom, kWriteEeprom}},
        {"a write signalled while its verify opens the adapter", true, VERIFY_OPEN_IN_FLIGHT,
         writtenThenOpened},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StandinAdapter adapter(1, {standin::MakeChip(65536, 128, 16, 0)});
        Fault hold = Fault::Of(FaultKind::Block, kSetGlobals);
        if (c.moment == PACKET_IN_FLIGHT)
        {
            hold = Fault::Of(FaultKind::Block, c.write ? kWriteEeprom : kReadEeprom);
            hold.skip = 3;
        }
        hold.skip = c.moment == VERIFY_OPEN_IN_FLIGHT ? 1 : hold.skip;
        const bool beforeTheJob =
            c.moment == BEFORE_THE_JOB_IS_SET_UP || c.moment == BEFORE_THE_WORKER_STARTS;
        if (!beforeTheJob)
            adapter.AddFault(hold);
        ASSERT_TRUE(adapter.Start());
        ProgramRun run("chipwright-signalmoment-");
        MakeImageFile(run, "image.hex", RandomBytes(1024, 27), 0, 1);
        // The hex file's open, or the store's new version renamed over it before the job's worker
        // starts, held for 3 s: well below the 5 s the run waits for its job after a signal.
        const std::string opening = run.Path("opening");
        if (c.moment == BEFORE_THE_JOB_IS_SET_UP)
            run.UseSlowDisk(
                {"SLOWFS_OPEN_MS=3000", "SLOWFS_OPEN_MATCH=image.hex", "SLOWFS_OPEN_MARK=" + opening});
        if (c.moment == BEFORE_THE_WORKER_STARTS)
            run.UseSlowDisk({"SLOWFS_RENAME_MS=3000", "SLOWFS_RENAME_MATCH=/.foxrc/"});
        Child child;
        ASSERT_TRUE(run.Start(child, JobArgs(c.write ? "write" : "read", adapter, "ST24C512",
                                             c.write ? "image.hex" : "dump.hex", 1)));
        const auto deadline = std::chrono::steady_clock::now() + batchtest::kRunDeadline;
        if (beforeTheJob)
        {
            // The run waits in the held step once the mark or the store's new version exists.
            const std::string held =
                c.moment == BEFORE_THE_JOB_IS_SET_UP
                    ? opening
                    : run.home + "/.foxrc/Korvel GmbH/Chipwright_" + std::to_string(child.Pid());
            bool ended = false;
            while (access(held.c_str(), F_OK) != 0 && !ended && std::chrono::steady_clock::now() < deadline)
                ended = child.Wait(std::chrono::milliseconds(5));
            ASSERT_FALSE(ended) << run.Stderr();
            ASSERT_EQ(access(held.c_str(), F_OK), 0) << "the run never came to the held step";
            ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
        }
        else
        {
            ASSERT_TRUE(adapter.WaitForBlocked(60000)) << run.Stderr();
            // Another thread may read a pipe for a moment (the GUI thread its notices).
            pid_t watcher = 0;
            while ((watcher = batchtest::SignalWatcher(child.Pid())) == 0 &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            ASSERT_NE(watcher, 0) << "no thread waits for signals";
            ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
            // The held request is answered only once the signal has reached the job.
            while (!batchtest::WatcherWaitsForTheRunsEnd(child.Pid(), watcher) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            ASSERT_TRUE(batchtest::WatcherWaitsForTheRunsEnd(child.Pid(), watcher));
            adapter.Release();
        }
        int status = 0;
        ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &status));
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 172) << run.Stderr();
        EXPECT_NE(run.Stderr().find("Operation cancelled."), std::string::npos) << run.Stderr();
        EXPECT_EQ(JobCommands(adapter), c.commands);
        if (beforeTheJob)
        {
            EXPECT_EQ(adapter.GetStats().connections, 0u) << "a job that never began does not connect";
        }
        EXPECT_NE(access(run.Path("dump.hex").c_str(), F_OK), 0) << "a cancelled read saves nothing";
    }
}

TEST(BatchRun, InterruptTerminateOrHangUpDuringAWriteCancelsTheJob)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
    {
        SCOPED_TRACE(signal);
        StandinAdapter adapter(1, {standin::MakeChip(65536, 128, 16, 0)});
        adapter.SetLatencyMs(20);
        ASSERT_TRUE(adapter.Start());
        ProgramRun run("chipwright-signal-");
        MakeImageFile(run, "image.hex", RandomBytes(65536, 5), 0, 1);
        Child child;
        ASSERT_TRUE(run.Start(child, JobArgs("write", adapter, "ST24C512", "image.hex", 1)));
        ASSERT_TRUE(adapter.WaitForRequests(10, 30000));
        ASSERT_EQ(kill(child.Pid(), signal), 0);
        int status = 0;
        ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &status));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 172) << run.Stderr();
        EXPECT_NE(run.Stderr().find("Operation cancelled."), std::string::npos) << run.Stderr();
        // The job stopped long before its end, and the settings were written as on any end.
        EXPECT_LT(adapter.GetStats().requests, 400u);
        EXPECT_NE(run.Settings().find("eeprom=ST24C512"), std::string::npos);
    }
}

// Started as nohup starts it, with SIGHUP ignored: a hangup during the job leaves it running to
// its end; the script asked for the run to outlive the session.
TEST(BatchRun, AHangUpIgnoredAtTheStartLeavesTheJobRunning)
{
    StandinAdapter adapter(1, {standin::MakeChip(8192, 32, 13, 0)});
    adapter.SetLatencyMs(5);
    ASSERT_TRUE(adapter.Start());
    ProgramRun run("chipwright-nohup-");
    const Bytes image = RandomBytes(8192, 26);
    MakeImageFile(run, "image.hex", image, 0, 1);
    Child child;
    child.IgnoreHangup();
    ASSERT_TRUE(run.Start(child, JobArgs("write", adapter, "ST24C64", "image.hex", 1)));
    ASSERT_TRUE(adapter.WaitForRequests(10, 30000));
    ASSERT_EQ(kill(child.Pid(), SIGHUP), 0);
    int status = 0;
    ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &status));
    ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? WTERMSIG(status) : status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << run.Stderr();
    EXPECT_EQ(adapter.Memory(0), image);
}

TEST(BatchRun, TerminatedWhileTheJobIsStuckEndsWithinTheBound)
{
    // Acknowledge polling for up to 65.5 s against a chip that never acknowledges: the job sits
    // in its polling loop and does not see the cancel.
    StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8, 0)});
    Fault nack = Fault::Of(FaultKind::Result, kRead, 0x20);
    nack.times = -1;
    adapter.AddFault(nack);
    ASSERT_TRUE(adapter.Start());
    ProgramRun run("chipwright-stuck-");
    ASSERT_TRUE(run.UseOwnProgramCopy());
    ASSERT_TRUE(
        testsupport::WriteFile(run.Path("Chipwright.ini"),
                               "[Version]\nVersion=1.0.1\n[Device]\nDevice1=Polled,256,8,8,0,1,65535\n"));
    ASSERT_TRUE(testsupport::WriteFile(run.Path("Trace.ini"), "[Trace]\nInfo=1\nSaveMsg=1\n"));
    MakeImageFile(run, "image.hex", RandomBytes(256, 6), 0, 1);
    Child child;
    ASSERT_TRUE(run.Start(child, JobArgs("write", adapter, "Polled", "image.hex", 1)));
    ASSERT_TRUE(adapter.WaitForRequests(10, 30000));
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(child.Wait(std::chrono::seconds(90), &status));
    const auto took = std::chrono::steady_clock::now() - signalled;
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 172) << run.Stderr();
    // The bound is 5 s; the job alone would have kept the run for more than a minute.
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_NE(run.Stderr().find("Operation cancelled."), std::string::npos) << run.Stderr();
    EXPECT_NE(run.Settings().find("eeprom=Polled"), std::string::npos) << run.Settings();
    // The trace ends with the run's result as on any end: cancelled, 0x3000000.
    ASSERT_EQ(batchtest::Shell("cat '" + run.dir + "'/Trace*.log > '" + run.Path("logs.txt") + "'"), 0);
    EXPECT_NE(testsupport::ReadFile(run.Path("logs.txt")).find("\tMain: RC=50331648\n"), std::string::npos);
}

// Every wait of the end after a signal stuck at once: the read's save held in fsync beyond the
// bound, standard output and error pipes that nobody reads, the console trace at its deepest level
// into them. The run is gone within the bound, the steps after its last wait included: a supervisor
// that kills it once the bound has passed (timeout -k 10) finds it ended with its own status.
TEST(BatchRun, EveryWaitStuckTheRunIsGoneWithinTheBound)
{
    StandinAdapter adapter(1, {standin::MakeChip(65536, 128, 16, 0)});
    ASSERT_TRUE(adapter.Start());
    ProgramRun run("chipwright-bound-");
    ASSERT_TRUE(run.UseOwnProgramCopy());
    ASSERT_TRUE(testsupport::WriteFile(run.Path("Trace.ini"), "[Trace]\nDebug=3\nConsoleOutput=1\n"));
    const std::string folder = run.Path("out");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    run.UseSlowDisk({"SLOWFS_FSYNC_MS=12000"});
    FullPipe pipe;
    ASSERT_TRUE(pipe.Full());
    Child child;
    child.UseOutputDescriptor(pipe.WriteEnd());
    ASSERT_TRUE(run.Start(child, JobArgs("read", adapter, "ST24C512", "out/dump.hex", 1), pipe.WriteEnd()));
    // The signal once the save has made its new file beside the target, where it waits for the disk.
    ASSERT_TRUE(SaveMadeItsNewFile(child, folder));
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &status));
    const auto took = std::chrono::steady_clock::now() - signalled;
    ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? WTERMSIG(status) : status);
    EXPECT_EQ(WEXITSTATUS(status), 172);
    // The waits were stuck: the one for the job alone took its whole share...
    EXPECT_GE(took, CSignalHandOff::kRunEndWait)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // ...and the whole end, the process's own included, stayed within the bound.
    EXPECT_LT(took, std::chrono::milliseconds(CVelSignalApplication::SIGNAL_EXIT_BOUND_MS))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// The signal watcher cannot be made (no descriptor for its pipe): the job is refused with 199
// before anything is sent, and the log names that cause. A terminating signal that comes while the
// program still builds its application object, with the signals held back, is let in once the
// run knows what it will say: the refused run ends with 199 (SIGABRT with 3), never by the
// signal's default action.
TEST(BatchRun, WithoutASignalWatcherASignalAtStartUpEndsTheRefusedRun)
{
    StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8, 0)});
    ASSERT_TRUE(adapter.Start());
    struct Case
    {
        const char* name;
        int signal; // sent as the watcher's pipe fails, 0 for none
        int status;
    };
    const Case cases[] = {
        {"no signal", 0, 199},   {"SIGTERM", SIGTERM, 199}, {"SIGINT", SIGINT, 199},
        {"SIGHUP", SIGHUP, 199}, {"SIGABRT", SIGABRT, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProgramRun run("chipwright-nowatcher-");
        ASSERT_TRUE(run.UseOwnProgramHardLink());
        ASSERT_TRUE(testsupport::WriteFile(run.Path("Trace.ini"), "[Trace]\nInfo=1\nSaveMsg=1\n"));
        run.extraEnvironment.push_back(std::string("LD_PRELOAD=") + FAIL_WATCHER_PIPE_LIBRARY);
        // The preloaded library comes before a sanitizer's run time, which would refuse that.
        const char* asan = std::getenv("ASAN_OPTIONS");
        run.extraEnvironment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                       ":verify_asan_link_order=0");
        if (c.signal != 0)
            run.extraEnvironment.push_back("FAILWATCHERPIPE_SIGNAL=" + std::to_string(c.signal));
        Child child;
        ASSERT_TRUE(run.Start(child, JobArgs("read", adapter, "ST24C02", "dump.hex", 1)));
        int status = 0;
        ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &status));
        ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? WTERMSIG(status) : status);
        EXPECT_EQ(WEXITSTATUS(status), c.status) << run.Stderr();
        EXPECT_EQ(adapter.GetStats().connections, 0u);
        EXPECT_EQ(access(run.Path("dump.hex").c_str(), F_OK), -1);
        // The signal ended the run as soon as it was let in, before the run's line.
        EXPECT_EQ(run.Stderr(), c.signal != 0 ? "" : "The job could not be started.\n");
        if (c.signal != 0)
            continue;
        const std::string logged = run.TraceLogs();
        EXPECT_NE(
            logged.find("\tERROR\tGlobal/-\tThe signal watcher could not be started: its pipe could not "
                        "be made (Too many open files). SIGINT, SIGTERM and SIGHUP end the program at "
                        "once, without its exit step: with the exit status the run has kept, and before "
                        "it has one by the signal itself; SIGABRT with 3.\n"),
            std::string::npos)
            << logged;
        EXPECT_NE(logged.find("\tMain: RC=2130706432\n"), std::string::npos) << logged;
    }
}

// A failed run tells a script why in one line on standard error, the same with its window as
// without: no blank line, no question meant for a window's user, and the cancel of a job that a
// signal ended while it was stuck is said with the window too.
TEST(BatchRun, AFailedRunSaysWhyInOneLineWithAndWithoutItsWindow)
{
    GUITEST_SKIP_WITHOUT_DISPLAY();
    struct Case
    {
        const char* name;
        const char* eeprom;
        const char* file;
        int status;
        bool signal; // SIGTERM once the job is stuck polling a chip that never acknowledges
        const char* says;
    };
    const Case cases[] = {
        {"a hex file with a bad checksum", "ST24C02", "bad.hex", 146, false,
         "File <bad.hex>: checksum error. Invalid checksum in data line: :0300000001020305.\n"},
        {"a type that is not in the list", "XY99", "image.hex", 160, false,
         "Selected EEPROM (XY99) not found\n"},
        {"a chip that does not acknowledge", "ST24C02", "image.hex", 193, false, "Error occured: "},
        {"a signal while the job is stuck", "Polled", "image.hex", 172, true, "Operation cancelled.\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string printed[2];
        for (bool window : {false, true})
        {
            SCOPED_TRACE(window ? "with its window" : "without a window");
            // The chip never acknowledges: a write request, or (for the signal) the polling after it.
            StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8, 0)});
            Fault nack = Fault::Of(FaultKind::Result, c.signal ? kRead : kWriteEeprom, 0x20);
            nack.times = -1;
            adapter.AddFault(nack);
            ASSERT_TRUE(adapter.Start());
            ProgramRun run("chipwright-oneline-");
            ASSERT_TRUE(run.UseOwnProgramCopy());
            ASSERT_TRUE(
                testsupport::WriteFile(run.Path("Chipwright.ini"),
                                       "[Version]\nVersion=1.0.1\n[Device]\n"
                                       "Device1=Polled,256,8,8,0,1,65535\nDevice2=ST24C02,256,8,8,0,0,0\n"));
            ASSERT_TRUE(testsupport::WriteFile(run.Path("bad.hex"), ":0300000001020305\r\n:00000001FF\r\n"));
            MakeImageFile(run, "image.hex", RandomBytes(256, 8), 0, 1);
            run.withDisplay = window;
            std::vector<std::string> args = JobArgs("write", adapter, c.eeprom, c.file, 1);
            if (window)
                args.pop_back(); // without -nowindow
            int status = -1;
            if (c.signal)
            {
                Child child;
                ASSERT_TRUE(run.Start(child, args));
                ASSERT_TRUE(adapter.WaitForRequests(10, 30000));
                ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
                int wait = 0;
                ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &wait));
                ASSERT_TRUE(WIFEXITED(wait)) << wait;
                status = WEXITSTATUS(wait);
            }
            else
            {
                status = run.Execute(args);
            }
            const std::string errors = run.Stderr();
            EXPECT_EQ(status, c.status) << errors;
            EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
            EXPECT_TRUE(!errors.empty() && errors.back() == '\n') << errors;
            printed[window ? 1 : 0] = errors;
        }
        EXPECT_EQ(printed[1], printed[0]);
    }
}

// Options for other versions and values the job cannot use as written do not stop a run (its
// status is that of the values used), but each is named on standard error and in the trace,
// with the value the job takes instead.
TEST(BatchRun, OptionsNotUsedAsGivenAreNamed)
{
    StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8, 0)});
    ASSERT_TRUE(adapter.Start());
    const std::string port = std::to_string(adapter.Port());
    struct Case
    {
        const char* name;
        std::vector<std::string> args; // after those of a read of the whole chip
        int status;
        std::vector<std::string> says; // the lines on standard error, in order
    };
    const std::vector<std::string> unknownType = {"read", "-eeprom", "XY99", "-nowindow"};
    const std::string notFound = "Selected EEPROM (XY99) not found";
    const Case cases[] = {
        {"everything as given", {}, 0, {}},
        {"a misspelt option",
         {"-ipadress", "10.0.0.5"},
         0,
         {"The option -ipadress 10.0.0.5 is not known; it is ignored."}},
        {"an option in another case", {"-Port", "1"}, 0, {"The option -Port 1 is not known; it is ignored."}},
        // An unknown option takes no other option as its presumed value.
        {"an unknown option before another",
         {"-force", "-verbose", "1"},
         0,
         {"The option -force is not known; it is ignored.",
          "The option -verbose 1 is not known; it is ignored."}},
        {"a bit rate beyond the range it is read in",
         {"-baudrate", "2147483648"},
         0,
         {"The value \"2147483648\" of the option -baudrate cannot be used as given; 100000 is used."}},
        {"an option given twice",
         {"-port", "1"},
         0,
         {"The option -port is given more than once; only its first value is used."}},
        {"an argument that is no option",
         {"extra"},
         0,
         {"The argument \"extra\" is no option; it is ignored."}},
        {"an unreadable chip address",
         {"-chipaddress", "xyz"},
         0,
         {"The value \"xyz\" of the option -chipaddress cannot be used as given; 0 is used."}},
        {"a chip address beyond the type's",
         {"-chipaddress", "9"},
         193,
         {"The value \"9\" of the option -chipaddress cannot be used as given; 7 is used."}},
        // Beyond 16 bits too: the highest address, not 0 (another chip).
        {"a chip address beyond 16 bits",
         {"-chipaddress", "65536"},
         193,
         {"The value \"65536\" of the option -chipaddress cannot be used as given; 7 is used."}},
        {"a chip address beyond 64 bits",
         {"-chipaddress", "99999999999999999999"},
         193,
         {"The value \"99999999999999999999\" of the option -chipaddress cannot be used as given; 7 is "
          "used."}},
        {"a bit rate the adapter does not offer",
         {"-baudrate", "300000"},
         0,
         {"The value \"300000\" of the option -baudrate cannot be used as given; 400000 is used."}},
        {"a partly read clear value",
         {"-clearvalue", "12abc"},
         0,
         {"The value \"12abc\" of the option -clearvalue cannot be used as given; 12 is used."}},
        {"a flag given twice", {"-nowindow"}, 0, {}},
        {"a clear value beyond a byte",
         {"-clearvalue", "427"},
         0,
         {"The value \"427\" of the option -clearvalue cannot be used as given; 171 is used."}},
    };
    struct RefusedCase
    {
        const char* name;
        std::vector<std::string> args;
        std::string says;
    };
    const RefusedCase refused[] = {
        {"an unreadable port",
         {"-port", "abc"},
         "The value \"abc\" of the option -port cannot be used as given; 5000 is used."},
        {"a port beyond TCP's",
         {"-port", "70000"},
         "The value \"70000\" of the option -port cannot be used as given; 5000 is used."},
        {"an option without its value", {"-filetype"}, "The option -filetype has no value; 1 is used."},
    };
    auto check = [](ProgramRun& run, const std::vector<std::string>& args, int status,
                    const std::vector<std::string>& says)
    {
        EXPECT_EQ(run.Execute(args), status) << run.Stderr();
        std::string expected;
        for (const std::string& line : says)
            expected += line + "\n";
        const std::string errors = run.Stderr();
        EXPECT_EQ(errors.substr(0, expected.size()), expected) << errors;
        const std::string logs = run.TraceLogs();
        for (const std::string& line : says)
            EXPECT_NE(logs.find("\tWARNING\tGlobal/-\t" + line + "\n"), std::string::npos) << logs;
    };
    auto prepare = [](ProgramRun& run)
    {
        ASSERT_TRUE(run.UseOwnProgramCopy());
        ASSERT_TRUE(testsupport::WriteFile(run.Path("Trace.ini"), "[Trace]\nWarning=1\nSaveMsg=1\n"));
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProgramRun run("chipwright-options-");
        prepare(run);
        std::vector<std::string> args = JobArgs("read", adapter, "ST24C02", run.Path("dump.hex"), 1);
        args.insert(args.end(), c.args.begin(), c.args.end());
        check(run, args, c.status, c.says);
        if (c.says.empty())
        {
            EXPECT_EQ(run.Stderr(), "");
        }
    }
    for (const RefusedCase& c : refused)
    {
        SCOPED_TRACE(c.name);
        ProgramRun run("chipwright-options-");
        prepare(run);
        std::vector<std::string> args = unknownType;
        args.insert(args.end(), c.args.begin(), c.args.end());
        check(run, args, 160, {c.says, notFound});
    }
}

// The language stored in the settings is that of every text a run says on standard error: the
// notes on the options too, which are worded before the job.
TEST(BatchRun, OptionNotesAreInTheStoredLanguage)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args; // after those of a read of an unknown type
        std::string says;
    };
    const Case cases[] = {
        {"a misspelt option",
         {"-ipadress", "10.0.0.5"},
         "Die Option -ipadress 10.0.0.5 ist unbekannt; sie wird ignoriert.\n"},
        {"an unreadable port",
         {"-port", "abc"},
         "Der Wert \"abc\" der Option -port kann nicht so verwendet werden; verwendet wird 5000.\n"},
        {"an over-long address",
         {"-ipaddress", std::string(300, 'a')},
         "Der Wert der Option -ipaddress ist l\xC3\xA4nger als 253 Zeichen.\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProgramRun run("chipwright-notes-de-");
        ASSERT_EQ(batchtest::Shell("mkdir -p '" + run.home + "/.foxrc/Korvel GmbH'"), 0);
        ASSERT_TRUE(
            testsupport::WriteFile(run.home + "/.foxrc/Korvel GmbH/Chipwright", "[SETTINGS]\nlocale=de\n"));
        std::vector<std::string> args = {"read", "-eeprom", "XY99", "-nowindow"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_NE(run.Execute(args), 0);
        const std::string errors = run.Stderr();
        EXPECT_EQ(errors.substr(0, c.says.size()), c.says) << errors;
    }
}

TEST(BatchRun, AClosedStandardErrorKeepsTheStatus)
{
    ProgramRun run("chipwright-pipe-");
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    close(pipeEnds[0]);
    Child child;
    // The failure text goes to a pipe that nobody reads any more.
    ASSERT_TRUE(
        run.Start(child, {"write", "-eeprom", "ST24C02", "-file", "none.hex", "-nowindow"}, pipeEnds[1]));
    close(pipeEnds[1]);
    int status = 0;
    ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &status));
    ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? WTERMSIG(status) : status);
    EXPECT_EQ(WEXITSTATUS(status), 128);
}

// Standard error is a pipe that nobody drains: the job's end cannot say why, and its thread stays
// in that write for good. A terminating signal still ends the run, as cancelled.
TEST(BatchRun, ASignalEndsTheRunWhoseStandardErrorIsFull)
{
    StandinAdapter adapter(1, {standin::MakeChip(65536, 128, 16, 0)});
    adapter.SetLatencyMs(20);
    ASSERT_TRUE(adapter.Start());
    ProgramRun run("chipwright-fullerr-");
    MakeImageFile(run, "image.hex", RandomBytes(65536, 9), 0, 1);
    FullPipe pipe;
    ASSERT_TRUE(pipe.Full());
    Child child;
    ASSERT_TRUE(run.Start(child, JobArgs("write", adapter, "ST24C512", "image.hex", 1), pipe.WriteEnd()));
    ASSERT_TRUE(adapter.WaitForRequests(10, 30000));
    ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &status));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 172);
}

// The console trace at its deepest level goes to standard output, and standard output and error
// are a pipe that nobody reads: the trace's worker stays in its first write for good, and the
// program's own end waits for it. A terminating signal still ends the run within its bound (10 s),
// during the job (cancelled, 172) and after it (the job's own status), losing what was not written.
TEST(BatchRun, ASignalEndsTheRunWhoseConsoleTraceNobodyReads)
{
    struct Case
    {
        int signal;
        bool afterTheJob;
        int status;
    };
    const Case cases[] = {{SIGTERM, false, 172}, {SIGINT, false, 172}, {SIGTERM, true, 0}, {SIGINT, true, 0}};
    struct Running
    {
        std::unique_ptr<StandinAdapter> adapter;
        std::unique_ptr<ProgramRun> run;
        std::unique_ptr<FullPipe> pipe;
        Child child;
        std::chrono::steady_clock::time_point signalled;
    };
    // The signal once the run is where its case wants it: the job under way (its third request),
    // or ended with its file saved.
    const auto signalWhenDue = [](Running& r, const Case& c)
    {
        if (c.afterTheJob)
        {
            ASSERT_TRUE(r.adapter->WaitForClosedConnections(1, 30000));
            const auto end = std::chrono::steady_clock::now() + batchtest::kRunDeadline;
            struct stat saved;
            while (stat(r.run->Path("dump.hex").c_str(), &saved) != 0 &&
                   std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(stat(r.run->Path("dump.hex").c_str(), &saved), 0);
        }
        else
        {
            ASSERT_TRUE(r.adapter->WaitForRequests(3, 30000));
        }
        r.signalled = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(r.child.Pid(), c.signal), 0);
        if (!c.afterTheJob)
            r.adapter->AddFault(standin::Fault::Of(standin::FaultKind::Block, kReadEeprom));
    };
    // All at once: each waits out the bound. A job under way is signalled before the next run is
    // set up, which on a busy machine takes longer than the whole job.
    std::vector<std::unique_ptr<Running>> runs;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(runs.size());
        auto r = std::make_unique<Running>();
        r->adapter = std::make_unique<StandinAdapter>(
            1, std::vector<ChipConfig>{standin::MakeChip(65536, 128, 16, 0)});
        // During the job: some 70 requests at 300 ms each, so that the job is under way when the
        // signal comes; the first read after the signal then waits in the adapter until the run
        // has ended (below), so that the job cannot come to its end by itself, neither whole nor
        // by that request's time-out, which starts only after the signal.
        if (!c.afterTheJob)
            r->adapter->SetLatencyMs(300);
        ASSERT_TRUE(r->adapter->Start());
        r->run = std::make_unique<ProgramRun>("chipwright-fullout-");
        ASSERT_TRUE(r->run->UseOwnProgramCopy());
        ASSERT_TRUE(testsupport::WriteFile(r->run->Path("Trace.ini"), "[Trace]\nDebug=3\nConsoleOutput=1\n"));
        r->pipe = std::make_unique<FullPipe>();
        ASSERT_TRUE(r->pipe->Full());
        r->child.UseOutputDescriptor(r->pipe->WriteEnd());
        ASSERT_TRUE(r->run->Start(r->child, JobArgs("read", *r->adapter, "ST24C512", "dump.hex", 1),
                                  r->pipe->WriteEnd()));
        if (!c.afterTheJob)
        {
            ASSERT_NO_FATAL_FAILURE(signalWhenDue(*r, c));
        }
        runs.push_back(std::move(r));
    }
    for (size_t i = 0; i < runs.size(); ++i)
    {
        SCOPED_TRACE(i);
        if (cases[i].afterTheJob)
        {
            ASSERT_NO_FATAL_FAILURE(signalWhenDue(*runs[i], cases[i]));
        }
    }
    for (size_t i = 0; i < runs.size(); ++i)
    {
        SCOPED_TRACE(i);
        Running& r = *runs[i];
        int status = 0;
        ASSERT_TRUE(r.child.Wait(batchtest::kRunDeadline, &status));
        const auto took = std::chrono::steady_clock::now() - r.signalled;
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), cases[i].status);
        // The bound is 10 s; the slack is for a busy machine.
        EXPECT_LT(took, std::chrono::seconds(30));
        // A cancelled read saves nothing.
        EXPECT_EQ(access(r.run->Path("dump.hex").c_str(), F_OK) == 0, cases[i].afterTheJob);
    }
}

// A job that ended by itself keeps its own status when a terminating signal finds its run held up
// saying why (standard error a pipe that nobody reads): a read against a port where nothing
// listens, a read into a folder that does not exist, and a write whose file does not exist. The
// signal comes once the run has traced the job's end, and the run is then stuck in its line.
TEST(BatchRun, ASignalAfterTheJobEndedKeepsItsStatusWhileItsLineIsStuck)
{
    struct Case
    {
        const char* command;
        bool listens;
        const char* file;
        // Traced just before the line that standard error does not take.
        const char* ended;
        int status;
        const char* result;
    };
    const Case cases[] = {
        {"read", false, "dump.hex", "OnProgrammingFinished Before exit App.", 184, "262144"},
        {"read", true, "no/such/folder/dump.hex", "OnProgrammingFinished Before exit App.", 128, "128"},
        {"write", true, "missing.hex", "Hexfile loaded.", 128, "128"},
    };
    struct Running
    {
        std::unique_ptr<StandinAdapter> adapter;
        std::unique_ptr<ProgramRun> run;
        std::unique_ptr<FullPipe> pipe;
        Child child;
    };
    // All at once: each waits out the signal's bound.
    std::vector<std::unique_ptr<Running>> runs;
    for (const Case& c : cases)
    {
        auto r = std::make_unique<Running>();
        r->adapter =
            std::make_unique<StandinAdapter>(1, std::vector<ChipConfig>{standin::MakeChip(256, 8, 8, 0)});
        ASSERT_TRUE(r->adapter->Start());
        const uint16_t port = c.listens ? r->adapter->Port() : testsupport::UnusedPort();
        ASSERT_NE(port, 0);
        r->run = std::make_unique<ProgramRun>("chipwright-stuckline-");
        ASSERT_TRUE(r->run->UseOwnProgramCopy());
        ASSERT_TRUE(
            testsupport::WriteFile(r->run->Path("Trace.ini"), "[Trace]\nInfo=1\nDebug=2\nSaveMsg=1\n"));
        r->pipe = std::make_unique<FullPipe>();
        ASSERT_TRUE(r->pipe->Full());
        ASSERT_TRUE(r->run->Start(r->child,
                                  {c.command, "-ipaddress", "127.0.0.1", "-port", std::to_string(port),
                                   "-eeprom", "ST24C02", "-file", c.file, "-filetype", "1", "-nowindow"},
                                  r->pipe->WriteEnd()));
        runs.push_back(std::move(r));
    }
    for (size_t i = 0; i < runs.size(); ++i)
    {
        SCOPED_TRACE(cases[i].file);
        Running& r = *runs[i];
        const auto end = std::chrono::steady_clock::now() + batchtest::kRunDeadline;
        while (r.run->TraceLogs().find(cases[i].ended) == std::string::npos &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(r.run->TraceLogs().find(cases[i].ended), std::string::npos) << r.run->TraceLogs();
        ASSERT_EQ(kill(r.child.Pid(), SIGTERM), 0);
    }
    for (size_t i = 0; i < runs.size(); ++i)
    {
        SCOPED_TRACE(cases[i].file);
        Running& r = *runs[i];
        int status = 0;
        ASSERT_TRUE(r.child.Wait(batchtest::kRunDeadline, &status));
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), cases[i].status);
        EXPECT_NE(r.run->TraceLogs().find(std::string("\tMain: RC=") + cases[i].result + "\n"),
                  std::string::npos)
            << r.run->TraceLogs();
    }
}

TEST(BatchRun, TooFewDescriptorsEndTheRunAtOnce)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's checks need descriptors of their own (they probe memory through a pipe)";
#endif
    StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8, 0)});
    ASSERT_TRUE(adapter.Start());
    // Each limit leaves the job's notices without a way to the window: the run must not wait for
    // an end that never comes. It says so in one line, in its language where the process could
    // still read its catalogue (below that, nothing of the run's files can be opened at all).
    struct Case
    {
        int limit;
        const char* locale;
        const char* says;
    };
    const Case cases[] = {
        {8, "en", "The job could not be started.\n"},
        {12, "en", "The job could not be started.\n"},
        {14, "en", "The job could not be started.\n"},
        {14, "de", "Der Auftrag konnte nicht gestartet werden.\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.limit) + " " + c.locale);
        ProgramRun run("chipwright-nofile-");
        ASSERT_EQ(batchtest::Shell("mkdir -p '" + run.home + "/.foxrc/Korvel GmbH'"), 0);
        ASSERT_TRUE(testsupport::WriteFile(run.home + "/.foxrc/Korvel GmbH/Chipwright",
                                           std::string("[SETTINGS]\nlocale=") + c.locale + "\n"));
        Child child;
        child.LimitDescriptors(c.limit);
        ASSERT_TRUE(run.Start(child, {"clear", "-ipaddress", "127.0.0.1", "-port",
                                      std::to_string(adapter.Port()), "-eeprom", "ST24C02", "-nowindow"}));
        int status = 0;
        ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &status)) << run.Stderr();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 199) << run.Stderr();
        EXPECT_EQ(run.Stderr(), c.says);
    }
}

// The lowest descriptor limit at which the log (SaveMsg=1) holds a run's lines, as the README names
// it: from 13 on the run's lines are there, to its result; at 12 "Trace.ini" is read
// but the log file cannot be opened, and below it "Trace.ini" cannot be opened: nothing is logged.
TEST(BatchRun, TheLogHoldsTheLinesOfARunDownToItsLimit)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's checks need descriptors of their own (they probe memory through a pipe)";
#endif
    StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8, 0)});
    ASSERT_TRUE(adapter.Start());
    for (const int limit : {11, 12, 13})
    {
        SCOPED_TRACE(limit);
        ProgramRun run("chipwright-nofile-log-");
        ASSERT_TRUE(run.UseOwnProgramCopy());
        ASSERT_TRUE(testsupport::WriteFile(run.Path("Trace.ini"), "[Trace]\nInfo=1\nSaveMsg=1\n"));
        Child child;
        child.LimitDescriptors(limit);
        ASSERT_TRUE(
            run.Start(child, {"read", "-ipaddress", "127.0.0.1", "-port", std::to_string(adapter.Port()),
                              "-eeprom", "ST24C02", "-file", "dump.hex", "-nowindow"}));
        int status = 0;
        ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &status)) << run.Stderr();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 199) << run.Stderr();
        const std::string logged = run.TraceLogs();
        if (limit < 13)
        {
            EXPECT_EQ(logged, "");
            continue;
        }
        EXPECT_NE(logged.find("\tMain: Version:"), std::string::npos) << logged;
        EXPECT_NE(logged.find("\tMain: RC="), std::string::npos) << logged;
    }
}

// Over a range of descriptor limits a job either ends with 199 before anything reaches the
// adapter or runs whole: never a read whose file is then lost, never a write told that its file
// could not be opened, never a crash. With its window the run may also end for want of the
// display, whose connection is a descriptor too.
void JobUnderEachDescriptorLimit(const char* command, bool withWindow, int lowest, int highest)
{
    StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8, 0)});
    ASSERT_TRUE(adapter.Start());
    const Bytes content = RandomBytes(256, 25);
    const std::string job = command;
    constexpr uint8_t kClearValue = 0x5A;
    int refused = 0;
    int whole = 0;
    for (int limit = lowest; limit <= highest; ++limit)
    {
        SCOPED_TRACE(job + " " + std::to_string(limit));
        // The chip holds what no job of this limit would leave in it.
        if (job == "write")
            adapter.FillMemory(0, 0xFF);
        else
            adapter.WriteMemory(0, 0, content);
        const Bytes chipBefore = adapter.Memory(0);
        const size_t requestsBefore = adapter.GetStats().requests;
        ProgramRun run("chipwright-nofile-job-");
        run.withDisplay = withWindow;
        if (job == "write")
            MakeImageFile(run, "image.hex", content, 0, 1);
        std::vector<std::string> args = JobArgs(
            command, adapter, "ST24C02", job == "read" ? "dump.bin" : "image.hex", job == "read" ? 3 : 1);
        if (job == "clear")
            args.insert(args.end() - 1, {"-clearvalue", std::to_string(kClearValue)});
        if (withWindow)
            args.pop_back(); // without -nowindow
        Child child;
        child.LimitDescriptors(limit);
        ASSERT_TRUE(run.Start(child, args));
        int status = 0;
        ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &status)) << run.Stderr();
        ASSERT_TRUE(WIFEXITED(status)) << status << " " << run.Stderr();
        const int code = WEXITSTATUS(status);
        if (code == 0)
        {
            ++whole;
            if (job == "read")
                EXPECT_EQ(testsupport::ReadFile(run.Path("dump.bin")), AsString(content));
            else if (job == "write")
                EXPECT_EQ(adapter.Memory(0), content);
            else
                EXPECT_EQ(adapter.Memory(0), Bytes(256, kClearValue));
            continue;
        }
        ++refused;
        const bool noDisplay = withWindow && code == 1 && run.EndedForWantOfDisplay(status);
        EXPECT_TRUE(code == 199 || noDisplay) << code << " " << run.Stderr();
        EXPECT_EQ(adapter.GetStats().requests, requestsBefore) << run.Stderr();
        EXPECT_EQ(adapter.Memory(0), chipBefore);
    }
    // The range reaches from refusals to whole jobs.
    EXPECT_GT(refused, 0);
    EXPECT_GT(whole, 0);
}

TEST(BatchRun, AJobShortOfDescriptorsIsRefusedOrRunsWhole)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's checks need descriptors of their own (they probe memory through a pipe)";
#endif
    for (const char* command : {"read", "write", "clear"})
        JobUnderEachDescriptorLimit(command, false, 8, 32);
}

TEST(BatchRun, AJobWithItsWindowShortOfDescriptorsIsRefusedOrRunsWhole)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's checks need descriptors of their own (they probe memory through a pipe)";
#endif
    GUITEST_SKIP_WITHOUT_DISPLAY();
    // A starved first use of the fonts could leave the font caches empty: a run with all it needs
    // makes them first.
    {
        StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8, 0)});
        ASSERT_TRUE(adapter.Start());
        ProgramRun run("chipwright-nofile-fonts-");
        run.withDisplay = true;
        std::vector<std::string> args = JobArgs("read", adapter, "ST24C02", "dump.bin", 3);
        args.pop_back();
        ASSERT_EQ(run.Execute(args), 0) << run.Stderr();
    }
    for (const char* command : {"read", "write", "clear"})
        JobUnderEachDescriptorLimit(command, true, 8, 40);
}

// Over a range of descriptor limits, among them those at which one of the channels that a job's
// end needs cannot be made (the job's notices to the window, a signal's way to the window): a
// job either is refused with 199 before anything is sent, or a SIGTERM during it cancels the job
// itself, which then says so in its own final text; never is it left running to the signal's
// bound (the run then says no more than "Operation cancelled.").
TEST(BatchRun, EveryJobThatStartsIsCancelledByASignal)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's checks need descriptors of their own (they probe memory through a pipe)";
#endif
    // Some 500 page writes at 20 ms each: the job cannot end by itself within the signal's bound.
    StandinAdapter adapter(1, {standin::MakeChip(65536, 128, 16, 0)});
    adapter.SetLatencyMs(20);
    ASSERT_TRUE(adapter.Start());
    int refused = 0;
    int cancelled = 0;
    for (int limit = 8; limit <= 24; ++limit)
    {
        SCOPED_TRACE(limit);
        const size_t requestsBefore = adapter.GetStats().requests;
        ProgramRun run("chipwright-nofile-signal-");
        Child child;
        child.LimitDescriptors(limit);
        ASSERT_TRUE(run.Start(child, {"clear", "-ipaddress", "127.0.0.1", "-port",
                                      std::to_string(adapter.Port()), "-eeprom", "ST24C512", "-nowindow"}));
        // The run ends (refused), or its job has begun talking to the adapter.
        int status = 0;
        bool ended = false;
        const auto end = std::chrono::steady_clock::now() + batchtest::kRunDeadline;
        while (!(ended = child.Wait(std::chrono::milliseconds(10), &status)) &&
               adapter.GetStats().requests < requestsBefore + 3 && std::chrono::steady_clock::now() < end)
        {
        }
        if (ended)
        {
            ++refused;
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 199) << run.Stderr();
            EXPECT_EQ(run.Stderr(), "The job could not be started.\n");
            EXPECT_EQ(adapter.GetStats().requests, requestsBefore);
            continue;
        }
        ASSERT_GE(adapter.GetStats().requests, requestsBefore + 3) << run.Stderr();
        ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
        ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &status));
        ++cancelled;
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 172) << run.Stderr();
        EXPECT_NE(run.Stderr().find("Error occured: Operation cancelled."), std::string::npos)
            << run.Stderr();
    }
    // The range reaches from refusals to jobs that run.
    EXPECT_GT(refused, 0);
    EXPECT_GT(cancelled, 0);
}

// A value left out (the option last, or followed by another of the program's options) or given
// as an empty word: without a display, a job whose file, type or address is missing is refused
// with 199 before anything is sent, saying which option lacks it. The option after a left-out
// value keeps its meaning: -nowindow stays a flag and no window is made without a display.
TEST(BatchRun, ValuesLeftOutRefuseTheJobBeforeConnecting)
{
    StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8, 0)});
    ASSERT_TRUE(adapter.Start());
    const std::string port = std::to_string(adapter.Port());
    struct Case
    {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        // What a script passes for "-file $F" with F empty.
        {{"write", "-ipaddress", "127.0.0.1", "-port", port, "-file", "-eeprom", "ST24C02", "-nowindow"},
         "The option -file has no value; the job needs one."},
        {{"write", "-ipaddress", "127.0.0.1", "-port", port, "-eeprom", "ST24C02", "-nowindow", "-file"},
         "The option -file has no value; the job needs one."},
        {{"read", "-ipaddress", "127.0.0.1", "-port", port, "-eeprom", "ST24C02", "-file", "", "-nowindow"},
         "The value of the option -file is empty; the job needs one."},
        {{"clear", "-ipaddress", "127.0.0.1", "-port", port, "-eeprom", "-nowindow"},
         "The option -eeprom has no value; the job needs one."},
        {{"clear", "-ipaddress", "-port", port, "-eeprom", "ST24C02", "-nowindow"},
         "The option -ipaddress has no value; the job needs one."},
        // A mistyped job word with -nowindow names no job, with a window or without.
        {{"wirte", "-ipaddress", "127.0.0.1", "-port", port, "-eeprom", "ST24C02", "-file", "missing",
          "-nowindow"},
         "The first argument \"wirte\" names no job; the job is read, write or clear."},
        {{"-nowindow", "write"},
         "The first argument \"-nowindow\" names no job; the job is read, write or clear."},
        // The toolkit takes its own options off the command line before the job reads it: the
        // text names the first argument as given, not the word that follows them.
        {{"-display", ":99", "write", "-ipaddress", "127.0.0.1", "-port", port, "-eeprom", "ST24C02", "-file",
          "missing", "-nowindow"},
         "The first argument \"-display\" names no job; the job is read, write or clear."},
    };
    for (const bool display : {false, true})
    {
        for (const Case& c : cases)
        {
            std::string line = display ? "with a display:" : "without a display:";
            for (const std::string& argument : c.args)
                line += " " + argument;
            SCOPED_TRACE(line);
            ProgramRun run("chipwright-leftout-");
            run.withDisplay = display;
            // The file the default name would load, a valid image: it must not reach the chip.
            MakeImageFile(run, "missing", RandomBytes(256, 3), 0, 1);
            EXPECT_EQ(run.Execute(c.args), 199) << run.Stderr();
            EXPECT_NE(run.Stderr().find(c.says + "\n"), std::string::npos) << run.Stderr();
            EXPECT_EQ(run.Stderr().find("cannot open the X display"), std::string::npos) << run.Stderr();
        }
    }
    EXPECT_EQ(adapter.GetStats().connections, 0u);
}

// -display takes the word after it as the display's name, -nowindow too: a display that cannot
// be opened is named as given with -display, and the advice does not stop at the -nowindow that
// may have been that name.
TEST(BatchRun, ADisplayGivenThatCannotBeOpenedIsNamed)
{
    for (const char* display : {"-nowindow", ":4077"})
    {
        SCOPED_TRACE(display);
        ProgramRun run("chipwright-display-");
        EXPECT_EQ(run.Execute({"read", "-display", display, "-ipaddress", "127.0.0.1", "-port", "1", "-file",
                               "dump.hex"}),
                  1);
        EXPECT_EQ(run.Stderr(), "Chipwright: cannot open the X display \"" + std::string(display) +
                                    "\" given with -display.\n-display takes the word after it as the "
                                    "display's name, whatever it is. Batch jobs run without a display with "
                                    "-nowindow given apart from it (see the manual's page \"Batch mode: "
                                    "options and exit statuses\").\n");
        EXPECT_EQ(run.Settings(), "");
    }
}

// A file type that names no format is named before the load fails; a type no job can use is
// refused with its own text before the file is read, also when the file holds no data.
TEST(BatchRun, FileTypeAndTypeRefusalsSayWhy)
{
    StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8, 0)});
    ASSERT_TRUE(adapter.Start());
    // However large the number: beyond 16 bits it names no format either (not Intel HEX).
    for (const char* fileType : {"9", "32768", "65537", "99999999999"})
    {
        SCOPED_TRACE(fileType);
        ProgramRun run("chipwright-filetype-");
        MakeImageFile(run, "image.hex", RandomBytes(256, 4), 0, 1);
        std::vector<std::string> args = JobArgs("write", adapter, "ST24C02", "image.hex", 1);
        *(std::find(args.begin(), args.end(), "-filetype") + 1) = fileType;
        EXPECT_EQ(run.Execute(args), 147);
        EXPECT_EQ(run.Stderr().find("The file type " + std::string(fileType) +
                                    " names no file format (1 Intel HEX, 2 Motorola S-record, 3 binary).\n"),
                  0u)
            << run.Stderr();
    }
    ProgramRun run("chipwright-badtype-");
    ASSERT_TRUE(run.UseOwnProgramCopy());
    ASSERT_TRUE(testsupport::WriteFile(run.Path("Chipwright.ini"),
                                       "[Version]\nVersion=1.0.1\n[Device]\nDevice1=Zero,256,0,8,0,0,0\n"));
    ASSERT_TRUE(testsupport::WriteFile(run.Path("empty.hex"), ""));
    EXPECT_EQ(run.Execute(JobArgs("write", adapter, "Zero", "empty.hex", 1)), 199) << run.Stderr();
    EXPECT_EQ(run.Stderr(), "The EEPROM type is not valid (page size, size or address bits).\n");
    EXPECT_EQ(adapter.GetStats().connections, 0u);
}

TEST(BatchRun, SettingsThatCannotBeStoredAreReported)
{
    StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8, 0)});
    ASSERT_TRUE(adapter.Start());
    struct StoreCase
    {
        const char* name;
        const char* blocker; // made a file, or a folder when it ends in "/"
    };
    // Root may write anywhere, but not below a regular file nor over a folder.
    const StoreCase cases[] = {
        {"the settings folder is a file", ".foxrc"},
        {"the settings file is a folder", ".foxrc/Korvel GmbH/Chipwright/"},
    };
    for (const StoreCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProgramRun run("chipwright-store-");
        const std::string blocker = run.home + "/" + c.blocker;
        ASSERT_EQ(batchtest::Shell("mkdir -p \"$(dirname '" + blocker + "')\""), 0);
        if (blocker.back() == '/')
            ASSERT_EQ(batchtest::Shell("mkdir -p '" + blocker + "'"), 0);
        else
            ASSERT_TRUE(testsupport::WriteFile(blocker, ""));
        MakeImageFile(run, "image.hex", RandomBytes(256, 7), 0, 1);
        EXPECT_EQ(run.Execute(JobArgs("write", adapter, "ST24C02", "image.hex", 1)), 0) << run.Stderr();
        const std::string line =
            "File <" + run.home + "/.foxrc/Korvel GmbH/Chipwright> could not be saved.\n";
        const std::string errors = run.Stderr();
        const size_t first = errors.find(line);
        EXPECT_NE(first, std::string::npos) << errors;
        EXPECT_EQ(errors.find(line, first + 1), std::string::npos) << "reported more than once:\n" << errors;
        // Nothing left behind beside the store.
        EXPECT_EQ(batchtest::Shell("test -z \"$(find '" + run.home + "' -name 'Chipwright?*')\""), 0);
    }
}

} // namespace

// Every status a batch run can end with keeps it whenever a terminating signal comes: before the
// run's outcome is set, while the line that says it is stuck on a standard error nobody reads,
// after the run's end ("Main: RC=" traced) and while the application object is being destroyed.
// A job that the signal finds under way (before its outcome) is cancelled, 172; a run refused
// before any job keeps its refusal. Without a signal watcher (its pipe cannot be made) the job
// is refused before anything is sent, and a signal then still ends the run with that status.
namespace signalmoments
{

enum Moment
{
    BEFORE_THE_OUTCOME,
    LINE_STUCK,
    AFTER_THE_END,
    DESTROYING,
};
const char* const kMomentNames[] = {"before the outcome", "line stuck", "after the end", "destroying"};

struct Case
{
    const char* name;
    int status;
    // The job's arguments after the program; PORT stands for the stand-in adapter's port.
    std::vector<std::string> args;
    // The run reaches the adapter: a signal before its end cancels it.
    bool job = false;
    // The run has its window object (a job, or a refusal by the window).
    bool window = true;
    Fault fault = Fault::Of(FaultKind::Delay, 0, 0);
    bool sticky = false;    // the chip keeps bit 0 of byte 5 at 0
    long fileSizeLimit = 0; // RLIMIT_FSIZE of the run
    bool noWatcher = false; // the signal watcher's pipe cannot be made
    bool withoutDisplay = false;
};

struct Running
{
    const Case* c = nullptr;
    Moment moment = BEFORE_THE_OUTCOME;
    std::unique_ptr<StandinAdapter> adapter;
    std::unique_ptr<ProgramRun> run;
    std::unique_ptr<FullPipe> pipe;
    Child child;
    bool signalled = false;
    bool ended = false;
    int status = 0;
    // The run's log as read so far, from the file it appends to.
    std::string log;
    std::ifstream logFile;
};

// The run's log up to what it holds now: read on from where the last look stopped, so that a
// look takes no longer than the new lines (the end of a run is a matter of milliseconds).
const std::string& Log(Running& r)
{
    if (!r.logFile.is_open())
    {
        if (DIR* folder = opendir(r.run->dir.c_str()))
        {
            while (const dirent* entry = readdir(folder))
            {
                const std::string name = entry->d_name;
                if (name.rfind("Trace", 0) == 0 && name.size() > 4 &&
                    name.compare(name.size() - 4, 4, ".log") == 0)
                    r.logFile.open(r.run->Path(name), std::ios::binary);
            }
            closedir(folder);
        }
    }
    if (r.logFile.is_open())
    {
        r.logFile.clear();
        char buffer[65536];
        while (r.logFile.read(buffer, sizeof buffer) || r.logFile.gcount() > 0)
            r.log.append(buffer, static_cast<size_t>(r.logFile.gcount()));
    }
    return r.log;
}

// Whether process pid still runs (not ended, not merely waiting to be reaped).
bool IsRunning(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
           stat[close + 2] != 'X';
}

std::vector<std::string> Arguments(const Case& c, uint16_t port)
{
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(a == "PORT" ? std::to_string(port) : a);
    return args;
}

bool Due(Running& r)
{
    const Case& c = *r.c;
    switch (r.moment)
    {
    case BEFORE_THE_OUTCOME:
        // The command line read, nothing decided yet; a job under way, its end (and its fault)
        // still seconds away.
        return c.job ? r.adapter->GetStats().requests >= 3
                     : Log(r).find("Kommandozeilenargumente") != std::string::npos;
    case LINE_STUCK:
        return batchtest::BlockedInWrite(r.child.Pid(), 2);
    case AFTER_THE_END:
        return Log(r).find("\tMain: RC=") != std::string::npos;
    case DESTROYING:
        return Log(r).find(c.window && c.fileSizeLimit == 0 ? "CMainBatchWindow Destruktor"
                                                            : "wird beendet.") != std::string::npos;
    }
    return false;
}

int Expected(const Case& c, Moment moment)
{
    return moment == BEFORE_THE_OUTCOME && c.job ? 172 : c.status;
}

bool Applies(const Case& c, Moment moment)
{
    // A success says nothing.
    return !(moment == LINE_STUCK && c.status == 0);
}

void Prepare(Running& r)
{
    const Case& c = *r.c;
    r.adapter =
        std::make_unique<StandinAdapter>(1, std::vector<ChipConfig>{standin::MakeChip(8192, 32, 13, 0)});
    Fault fault = c.fault;
    if (r.moment == BEFORE_THE_OUTCOME && c.job)
    {
        // Under way for seconds, its fault (if any) only near its end: the signal's cancel comes
        // first.
        r.adapter->SetLatencyMs(300);
        fault.skip = 5;
    }
    if (fault.kind != FaultKind::Delay)
        r.adapter->AddFault(fault);
    if (c.sticky)
        r.adapter->StickBits(0, 5, 0x01, 0x00);
    ASSERT_TRUE(r.adapter->Start());
    r.run = std::make_unique<ProgramRun>("chipwright-moment-");
    ASSERT_TRUE(r.run->UseOwnProgramHardLink());
    // A run whose files are limited traces little: its log must stay below the limit.
    ASSERT_TRUE(testsupport::WriteFile(r.run->Path("Trace.ini"),
                                       c.fileSizeLimit > 0 ? "[Trace]\nInfo=1\nSaveMsg=1\n"
                                                           : "[Trace]\nInfo=1\nDebug=2\nSaveMsg=1\n"));
    ASSERT_TRUE(testsupport::WriteFile(r.run->Path("image.hex"), ""));
    MakeImageFile(*r.run, "image.hex", RandomBytes(8192, 31), 0, 1);
    ASSERT_TRUE(testsupport::WriteFile(r.run->Path("end.hex"), ":00000001FF\n"));
    ASSERT_TRUE(testsupport::WriteFile(r.run->Path("type.hex"), ":0100000600F9\n:00000001FF\n"));
    ASSERT_TRUE(testsupport::WriteFile(r.run->Path("format.hex"), ":01000000\n:00000001FF\n"));
    ASSERT_TRUE(testsupport::WriteFile(r.run->Path("checksum.hex"), ":0100000055AB\n:00000001FF\n"));
    if (c.noWatcher)
    {
        r.run->extraEnvironment.push_back(std::string("LD_PRELOAD=") + FAIL_WATCHER_PIPE_LIBRARY);
        // The preloaded library comes before a sanitizer's run time, which would refuse that.
        const char* asan = std::getenv("ASAN_OPTIONS");
        r.run->extraEnvironment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                          ":verify_asan_link_order=0");
    }
    r.run->withDisplay = false;
    if (c.fileSizeLimit > 0)
        r.child.LimitFileSize(c.fileSizeLimit);
    if (r.moment == LINE_STUCK)
    {
        r.pipe = std::make_unique<FullPipe>();
        ASSERT_TRUE(r.pipe->Full());
    }
}

void Start(Running& r)
{
    ASSERT_TRUE(r.run->Start(r.child, Arguments(*r.c, r.adapter->Port()), r.pipe ? r.pipe->WriteEnd() : -1));
}

// Signals each run at its moment, all side by side (the stuck lines each wait out the bound). A
// run whose end came before its signal (the end takes milliseconds, and the machine may be busy)
// is made again.
void RunMoment(const std::vector<Case>& cases, Moment moment)
{
    SCOPED_TRACE(kMomentNames[moment]);
    std::vector<const Case*> pending;
    for (const Case& c : cases)
        if (Applies(c, moment))
            pending.push_back(&c);
    constexpr int kAttempts = 10;
    for (int attempt = 0; attempt < kAttempts && !pending.empty(); ++attempt)
    {
        std::vector<std::unique_ptr<Running>> runs;
        for (const Case* c : pending)
        {
            SCOPED_TRACE(c->name);
            auto r = std::make_unique<Running>();
            r->c = c;
            r->moment = moment;
            ASSERT_NO_FATAL_FAILURE(Prepare(*r));
            runs.push_back(std::move(r));
        }
        // All at once, once all are prepared: each is watched for its moment from its start.
        for (auto& r : runs)
        {
            SCOPED_TRACE(r->c->name);
            ASSERT_NO_FATAL_FAILURE(Start(*r));
        }
        const auto end = std::chrono::steady_clock::now() + batchtest::kRunDeadline;
        for (bool waiting = true; waiting && std::chrono::steady_clock::now() < end;)
        {
            waiting = false;
            for (auto& r : runs)
            {
                if (r->signalled || r->ended)
                    continue;
                waiting = true;
                if (Due(*r))
                {
                    r->signalled = IsRunning(r->child.Pid()) && kill(r->child.Pid(), SIGTERM) == 0;
                    r->ended = !r->signalled;
                }
                else
                {
                    r->ended = !IsRunning(r->child.Pid());
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        pending.clear();
        for (auto& r : runs)
        {
            SCOPED_TRACE(r->c->name);
            ASSERT_TRUE(r->child.Wait(batchtest::kRunDeadline, &r->status)) << r->run->TraceLogs();
            if (!r->signalled)
            {
                pending.push_back(r->c);
                continue;
            }
            ASSERT_TRUE(WIFEXITED(r->status)) << (WIFSIGNALED(r->status) ? WTERMSIG(r->status) : r->status);
            EXPECT_EQ(WEXITSTATUS(r->status), Expected(*r->c, moment))
                << r->run->Stderr() << r->run->TraceLogs();
            // Refused before anything was sent, and said so unless the signal came first: without
            // a watcher it ends the run at once, with the refusal's status that the run kept as
            // soon as it knew there was none.
            if (r->c->noWatcher)
            {
                EXPECT_EQ(r->adapter->GetStats().connections, 0u);
            }
            if (r->c->noWatcher && moment != LINE_STUCK && moment != BEFORE_THE_OUTCOME)
            {
                EXPECT_NE(r->run->Stderr().find("The job could not be started.\n"), std::string::npos)
                    << r->run->Stderr();
            }
        }
    }
    for (const Case* c : pending)
        ADD_FAILURE() << c->name << ": each run ended before its moment came";
}

} // namespace signalmoments

TEST(BatchRun, EveryStatusSurvivesASignalAtEachMomentOfTheRunsEnd)
{
    using signalmoments::Case;
    const auto job = [](const char* command, const char* file, const char* type = "ST24C64")
    {
        return std::vector<std::string>{command, "-ipaddress", "127.0.0.1", "-port",     "PORT", "-eeprom",
                                        type,    "-file",      file,        "-filetype", "1",    "-nowindow"};
    };
    std::vector<Case> cases = {
        {"read", 0, job("read", "dump.hex"), true},
        {"write of a file that does not exist", 128, job("write", "none.hex")},
        {"read into a folder that does not exist", 128, job("read", "no/such/dump.hex"), true},
        {"write of a bad record type", 144, job("write", "type.hex")},
        {"write of a bad line", 145, job("write", "format.hex")},
        {"write of a bad checksum", 146, job("write", "checksum.hex")},
        {"write of no data", 147, job("write", "end.hex")},
        {"type not in the list", 160, job("write", "image.hex", "XY99")},
        {"short read", 170, job("read", "dump.hex"), true, true,
         Fault::Of(FaultKind::ShortData, kReadEeprom, 16)},
        {"verify mismatch", 171, job("write", "image.hex"), true, true, Fault::Of(FaultKind::Delay, 0, 0),
         true},
        {"connection dropped", 184, job("read", "dump.hex"), true, true,
         Fault::Of(FaultKind::Close, kReadEeprom)},
        {"bad checksum", 190, job("read", "dump.hex"), true, true,
         Fault::Of(FaultKind::BadChecksum, kReadEeprom)},
        {"other request confirmed", 191, job("read", "dump.hex"), true, true,
         Fault::Of(FaultKind::WrongCommand, kReadEeprom)},
        {"empty confirmation", 192, job("read", "dump.hex"), true, true,
         Fault::Of(FaultKind::EmptyPayload, kReadEeprom)},
        {"chip does not acknowledge", 193, job("read", "dump.hex"), true, true,
         Fault::Of(FaultKind::Result, kReadEeprom, 0x20)},
        {"a value left out after an option's note",
         199,
         {"read", "-ipaddress", "127.0.0.1", "-port", "PORT", "-nowindow", "-file", "", "-baudrate"},
         false,
         false},
        {"a job word mistyped", 199, {"wirte", "-nowindow"}, false, false},
        {"no display for the window",
         1,
         {"read", "-ipaddress", "127.0.0.1", "-port", "PORT", "-file", "dump.hex"},
         false,
         false},
    };
    Case noWatcher{"no signal watcher", 199, job("read", "dump.hex"), false, false};
    noWatcher.noWatcher = true;
    cases.push_back(noWatcher);
    Case fileSize{"read beyond the file-size limit", 129, job("read", "dump.hex"), true};
    fileSize.fileSizeLimit = 16384;
    cases.push_back(fileSize);
    for (signalmoments::Moment moment : {signalmoments::BEFORE_THE_OUTCOME, signalmoments::LINE_STUCK,
                                         signalmoments::AFTER_THE_END, signalmoments::DESTROYING})
        signalmoments::RunMoment(cases, moment);
}
