// Hex files as an attacker or an unlucky user hands them over: sparse records that span the
// address space, files that are no files (devices, pipes, pseudo-files), a load that runs out of
// memory, blocks of nearly 4 GiB for the writers, and saves where the target is no plain writable
// file (a read-only folder, a write-protected file, a pipe) or has the longest legal name.
// Whatever might hang, abort or grow runs in a child process with a deadline.
#include "hexfile.h"
#include "hexfile_testutil.h"
#include "hexformat.h"
#include "processstatus.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using hextest::Block;
using hextest::BlocksOf;
using hextest::EntriesIn;
using hextest::IntelRecord;
using hextest::SRecord;
using hextest::TempDir;
using testsupport::ProcessStatusKiB;
using testsupport::ReadFile;
using testsupport::ResetPeakResidentSet;
using testsupport::WriteFile;

namespace
{

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The exit status of fn run in a child process (99 when an exception left it); 1000 + the signal
// when a signal ended it, -1 when it was still running at the deadline (it is killed then).
int RunInChild(const std::function<int()>& fn, std::chrono::seconds oDeadline = std::chrono::seconds(60))
{
    const pid_t nChild = fork();
    if (nChild < 0)
    {
        return -2;
    }
    if (nChild == 0)
    {
        // The child never returns into the test runner, also not by an exception.
        int nStatus = 99;
        try
        {
            nStatus = fn();
        }
        catch (...)
        {
        }
        _exit(nStatus);
    }
    const auto oEnd = std::chrono::steady_clock::now() + oDeadline;
    int nStatus = 0;
    while (waitpid(nChild, &nStatus, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > oEnd)
        {
            kill(nChild, SIGKILL);
            waitpid(nChild, &nStatus, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 1000 + WTERMSIG(nStatus);
}

// One data byte every nStep bytes over ullSpan bytes from address 0, with an extended linear
// address record wherever the upper 16 bits change.
std::string SparseIntelHex(uint64_t ullSpan, uint32_t nStep)
{
    std::string sText;
    uint64_t ullUpper = UINT64_MAX;
    for (uint64_t ullAddress = 0; ullAddress < ullSpan; ullAddress += nStep)
    {
        if (ullAddress >> 16 != ullUpper)
        {
            ullUpper = ullAddress >> 16;
            sText +=
                IntelRecord(0, 4, {static_cast<char>(ullUpper >> 8), static_cast<char>(ullUpper)}) + "\n";
        }
        sText += IntelRecord(static_cast<uint32_t>(ullAddress), 0,
                             std::string(1, static_cast<char>(ullAddress >> 12))) +
                 "\n";
    }
    return sText + ":00000001FF\n";
}

// A page shared with a child, for the figures it measures.
class SharedLong
{
public:
    SharedLong()
        : m_pValue(static_cast<long*>(
              mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)))
    {
    }
    ~SharedLong() { munmap(m_pValue, sizeof(long)); }
    long& Value() { return *m_pValue; }

private:
    long* m_pValue;
};

// One byte in every 4 KiB over 256 MiB: 65,536 bytes of data in a 1 MB file. A byte map that
// took a page for each would need about 300 MB; the load must cost memory in proportion to the
// data. The growth of the resident set is measured in a child, whose peak is its own.
TEST(HexLimits, SparseIntelFileLoadsInMemoryThatFollowsTheData)
{
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    const std::string sPath = oDir.Path("sparse.hex");
    ASSERT_TRUE(WriteFile(sPath, SparseIntelHex(uint64_t(256) << 20, 4096)));
    SharedLong oGrowthKiB;
    oGrowthKiB.Value() = -1;
    const int nStatus = RunInChild(
        [&]
        {
            if (!ResetPeakResidentSet()) // the peak starts from here
            {
                return 5;
            }
            const long nBefore = ProcessStatusKiB("VmRSS");
            CHexfile oHex;
            if (oHex.LoadFile(sPath.c_str(), HEXFORMAT_AUTO) != HEXFILE_OK ||
                oHex.GetBlocks().size() != 65536 || oHex.GetMaxAddress() != 0x0FFFF000u ||
                oHex.GetByte(0x0FFFF000u) != 0xFF)
            {
                return 2;
            }
            oGrowthKiB.Value() = ProcessStatusKiB("VmHWM") - nBefore;
            return 0;
        });
    ASSERT_EQ(nStatus, 0);
    ASSERT_GE(oGrowthKiB.Value(), 0);
    // About 6 MB here (11 MB under the address sanitizer), against 300 MB with 4 KiB pages.
    EXPECT_LT(oGrowthKiB.Value(), 50 * 1024) << "peak growth in KiB while loading";
    std::printf("sparse 256 MiB load: peak growth %ld KiB\n", oGrowthKiB.Value());
}

// A load with a limit fills only the addresses below it and stops at the first byte at or beyond
// it: what follows in the file is not read (a record type error after it is not reported), the
// bytes below the limit stay, and a binary file larger than the limit is not read at all. Data
// that end just below the limit load as without one. A line that failed before the stop, or the
// line that reaches beyond the limit failing itself, is what the load reports, as the load
// without a limit does: a damaged address digit or address record is what puts the data there.
TEST(HexLimits, ALimitedLoadStopsAtTheLimit)
{
    std::string s256;
    for (int i = 0; i < 256; ++i)
    {
        s256 += static_cast<char>(i);
    }
    const std::string sIntelBelow =
        IntelRecord(0, 0, s256.substr(0, 128)) + "\n" + IntelRecord(128, 0, s256.substr(128)) + "\n";
    const std::string sSRecBelow =
        SRecord(1, 0, s256.substr(0, 128)) + "\n" + SRecord(1, 128, s256.substr(128)) + "\n";
    const std::string sIntelTypeError = ":00000003FD\n";
    // The record of 16 bytes at 0x20 with its first address digit changed to 8 (0x8020), and an
    // extended linear address record for 0 whose value was changed to 0x0100: checksums fail.
    const std::string sIntelRecord20 = IntelRecord(0x20, 0, s256.substr(0, 16));
    const std::string sIntelDamagedAddress =
        sIntelRecord20.substr(0, 3) + "8" + sIntelRecord20.substr(4) + "\n";
    const std::string sIntelDamagedUpper = ":020000040100FA\n";
    const std::string sSRecord20 = SRecord(1, 0x20, s256.substr(0, 16));
    const std::string sSRecDamagedAddress = sSRecord20.substr(0, 4) + "8" + sSRecord20.substr(5) + "\n";
    const std::string sSRecCountRecord = "S604200000DB\n"; // a 24-bit record count: type error
    const struct
    {
        const char* pszName;
        std::string sContent;
        int nFormat;
        int nLimited;               // the result with a limit of 256 bytes
        int nUnlimited;             // the result without one
        std::vector<Block> oBlocks; // with the limit
    } aCases[] = {
        {"intel up to the limit", sIntelBelow + ":00000001FF\n", HEXFORMAT_AUTO, 0, 0, {{0, s256}}},
        {"intel one record beyond",
         sIntelBelow + IntelRecord(256, 0, "ab") + "\n" + sIntelTypeError,
         HEXFORMAT_AUTO,
         HEXFILE_ERR_BEYOND_LIMIT,
         HEXFILE_ERR_RECORD_TYPE,
         {{0, s256}}},
        {"intel record across the limit",
         IntelRecord(0xF0, 0, s256.substr(0, 32)) + "\n" + sIntelTypeError,
         HEXFORMAT_INTEL,
         HEXFILE_ERR_BEYOND_LIMIT,
         HEXFILE_ERR_RECORD_TYPE,
         {{0xF0, s256.substr(0, 16)}}},
        {"intel far beyond, through an address record",
         ":020000040100F9\n" + IntelRecord(0, 0, "ab") + "\n" + sIntelTypeError,
         HEXFORMAT_AUTO,
         HEXFILE_ERR_BEYOND_LIMIT,
         HEXFILE_ERR_RECORD_TYPE,
         {}},
        {"intel checksum error before the limit, data beyond it",
         ":0100000055AB\n" + IntelRecord(256, 0, "ab") + "\n",
         HEXFORMAT_AUTO,
         HEXFILE_ERR_CHECKSUM,
         HEXFILE_ERR_CHECKSUM,
         {{0, "\x55"}}},
        {"intel data line whose damaged address lies beyond the limit",
         IntelRecord(0, 0, "ab") + "\n" + sIntelDamagedAddress + IntelRecord(0x30, 0, "cd") + "\n",
         HEXFORMAT_AUTO,
         HEXFILE_ERR_CHECKSUM,
         HEXFILE_ERR_CHECKSUM,
         {{0, "ab"}}},
        {"intel damaged extended address record, then data",
         IntelRecord(0, 0, "ab") + "\n" + sIntelDamagedUpper + IntelRecord(0x30, 0, "cd") + "\n",
         HEXFORMAT_INTEL,
         HEXFILE_ERR_CHECKSUM,
         HEXFILE_ERR_CHECKSUM,
         {{0, "ab"}}},
        {"srec up to the limit", sSRecBelow + "S9030000FC\n", HEXFORMAT_AUTO, 0, 0, {{0, s256}}},
        {"srec one record beyond",
         sSRecBelow + SRecord(2, 0x10000, "ab") + "\n" + sSRecCountRecord,
         HEXFORMAT_MOTOROLA,
         HEXFILE_ERR_BEYOND_LIMIT,
         HEXFILE_ERR_RECORD_TYPE,
         {{0, s256}}},
        {"srec data line whose damaged address lies beyond the limit",
         SRecord(1, 0, "ab") + "\n" + sSRecDamagedAddress + "S9030000FC\n",
         HEXFORMAT_AUTO,
         HEXFILE_ERR_CHECKSUM,
         HEXFILE_ERR_CHECKSUM,
         {{0, "ab"}}},
        {"srec S3 far beyond",
         SRecord(3, 0x3FFFFE0, "ab") + "\n" + sSRecCountRecord,
         HEXFORMAT_AUTO,
         HEXFILE_ERR_BEYOND_LIMIT,
         HEXFILE_ERR_RECORD_TYPE,
         {}},
        {"binary as large as the limit",
         std::string(256, '\x11'),
         HEXFORMAT_BINARY,
         0,
         0,
         {{0, std::string(256, '\x11')}}},
        {"binary one byte larger",
         std::string(257, '\x11'),
         HEXFORMAT_BINARY,
         HEXFILE_ERR_BEYOND_LIMIT,
         0,
         {}},
        {"binary one byte larger, detected",
         std::string(257, '\x11'),
         HEXFORMAT_AUTO,
         HEXFILE_ERR_BEYOND_LIMIT,
         0,
         {}},
    };
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    for (const auto& oCase : aCases)
    {
        SCOPED_TRACE(oCase.pszName);
        const std::string sPath = oDir.Path("limit.txt");
        ASSERT_TRUE(WriteFile(sPath, oCase.sContent));
        CHexfile oLimited;
        EXPECT_EQ(oLimited.LoadFile(sPath.c_str(), oCase.nFormat, 256), oCase.nLimited);
        EXPECT_EQ(BlocksOf(oLimited), oCase.oBlocks);
        CHexfile oWhole;
        EXPECT_EQ(oWhole.LoadFile(sPath.c_str(), oCase.nFormat), oCase.nUnlimited);
        if (oCase.nLimited == HEXFILE_ERR_BEYOND_LIMIT)
        {
            // Its caller says what the limit means.
            EXPECT_EQ(oLimited.GetErrorText(), "");
        }
        else if (oCase.nLimited != HEXFILE_OK)
        {
            // The line that failed, quoted as the load without a limit quotes it.
            EXPECT_EQ(oLimited.GetErrorText(), oWhole.GetErrorText());
        }
    }
}

// A file that sets the first 64 KiB 128 times over holds 8 MiB of data for a 64 KiB limit: the
// load with that limit takes memory of the limit's size, not of the data's (without a limit the
// byte map keeps every run as it came). Measured in a child, whose peak is its own.
TEST(HexLimits, ALimitedLoadTakesMemoryOfTheLimitNotOfTheFile)
{
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    // Written line by line: large pieces freed here would change how later tests' children find
    // memory (the allocator keeps them).
    const std::string sPath = oDir.Path("again.hex");
    {
        std::ofstream oOut(sPath, std::ios::binary);
        for (int i = 0; i < 128; ++i)
        {
            for (uint32_t nAddress = 0; nAddress < 0x10000; nAddress += 32)
            {
                oOut << IntelRecord(nAddress, 0, std::string(32, static_cast<char>(nAddress >> 8))) << "\n";
            }
        }
        oOut << ":00000001FF\n";
        ASSERT_TRUE(oOut.flush());
    }
    const auto GrowthKiB = [&](uint64_t ullLimit)
    {
        SharedLong oGrowthKiB;
        oGrowthKiB.Value() = -1;
        const int nStatus = RunInChild(
            [&]
            {
                if (!ResetPeakResidentSet())
                {
                    return 5;
                }
                const long nBefore = ProcessStatusKiB("VmRSS");
                CHexfile oHex;
                if (oHex.LoadFile(sPath.c_str(), HEXFORMAT_AUTO, ullLimit) != HEXFILE_OK ||
                    oHex.GetBlocks().size() != 1 || oHex.GetTotalSize() != 0x10000)
                {
                    return 2;
                }
                oGrowthKiB.Value() = ProcessStatusKiB("VmHWM") - nBefore;
                return 0;
            });
        EXPECT_EQ(nStatus, 0);
        return oGrowthKiB.Value();
    };
    const long nLimited = GrowthKiB(0x10000);
    const long nWhole = GrowthKiB(CHexfile::kNoLimit);
    std::printf("8 MiB of data for 64 KiB: peak growth %ld KiB with the limit, %ld KiB without\n", nLimited,
                nWhole);
    ASSERT_GE(nLimited, 0);
    EXPECT_LT(nLimited, 2 * 1024) << "peak growth in KiB while loading with the limit";
    // The file does take memory of its data's size without a limit: the case shows the limit's work.
    EXPECT_GT(nWhole, 4 * 1024);
}

// Devices and pipes are no hex files: /dev/zero never ends, a pipe without a writer would block
// the open. Only regular files load; the rest fail at once like a missing file.
TEST(HexLimits, OnlyRegularFilesLoad)
{
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    const std::string sFifo = oDir.Path("pipe.hex");
    ASSERT_EQ(mkfifo(sFifo.c_str(), 0600), 0);
    const struct
    {
        std::string sPath;
        int nFormat;
    } aCases[] = {
        {"/dev/zero", HEXFORMAT_INTEL},  {"/dev/zero", HEXFORMAT_MOTOROLA}, {"/dev/zero", HEXFORMAT_AUTO},
        {"/dev/zero", HEXFORMAT_BINARY}, {"/dev/urandom", HEXFORMAT_INTEL}, {"/dev/null", HEXFORMAT_AUTO},
        {sFifo, HEXFORMAT_AUTO},         {sFifo, HEXFORMAT_BINARY},
    };
    for (const auto& oCase : aCases)
    {
        const int nStatus = RunInChild(
            [&]
            {
                CHexfile oHex;
                const int nResult = oHex.LoadFile(oCase.sPath.c_str(), oCase.nFormat);
                const bool bText = oHex.GetErrorText() == "File <" + oCase.sPath + "> could not be opened.";
                return bText && oHex.GetBlocks().empty() ? nResult : 1;
            },
            std::chrono::seconds(30));
        EXPECT_EQ(nStatus, HEXFILE_ERR_OPEN) << oCase.sPath << " format " << oCase.nFormat;
    }
}

// A pseudo-file states a size of 0 but has contents: read as binary it is no empty image (which
// would then be written as "nothing" with success), it fails as unreadable. A regular empty file
// stays an empty file.
TEST(HexLimits, PseudoFilesFailAndEmptyFilesStayEmpty)
{
    for (int nFormat : {HEXFORMAT_AUTO, HEXFORMAT_BINARY})
    {
        CHexfile oHex;
        EXPECT_EQ(oHex.LoadFile("/proc/self/status", nFormat), HEXFILE_ERR_OPEN) << nFormat;
        EXPECT_EQ(oHex.GetErrorText(), "File </proc/self/status>: could not be opened.\n\n");
        EXPECT_TRUE(oHex.GetBlocks().empty());
    }
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    const std::string sEmpty = oDir.Path("empty.bin");
    ASSERT_TRUE(WriteFile(sEmpty, ""));
    for (int nFormat : {HEXFORMAT_AUTO, HEXFORMAT_INTEL, HEXFORMAT_MOTOROLA, HEXFORMAT_BINARY})
    {
        CHexfile oHex;
        EXPECT_EQ(oHex.LoadFile(sEmpty.c_str(), nFormat), HEXFILE_ERR_NO_DATA) << nFormat;
    }
}

// Under an address-space limit a load that needs more memory than is left fails with 128 and the
// could-not-be-opened text; std::bad_alloc never escapes (the child would end by SIGABRT).
TEST(HexLimits, RunningOutOfMemoryIsALoadError)
{
    if (kAddressSanitizer)
    {
        GTEST_SKIP() << "the address sanitizer reserves more address space than any limit leaves";
    }
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    // A binary file of 3 GiB (sparse on disk) and a text file of a million separate bytes.
    const std::string sBinary = oDir.Path("big.bin");
    {
        const int nFd = ::open(sBinary.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(nFd, 0);
        ASSERT_EQ(::ftruncate(nFd, static_cast<off_t>(3ll << 30)), 0);
        ::close(nFd);
    }
    const std::string sText = oDir.Path("scattered.hex");
    ASSERT_TRUE(WriteFile(sText, SparseIntelHex(uint64_t(2) << 20, 2)));
    const struct
    {
        std::string sPath;
        int nFormat;
    } aCases[] = {{sBinary, HEXFORMAT_BINARY}, {sText, HEXFORMAT_AUTO}};
    for (const auto& oCase : aCases)
    {
        const int nStatus = RunInChild(
            [&]
            {
                // What the process holds now, and 32 MiB more.
                const rlim_t nLimit = rlim_t(ProcessStatusKiB("VmSize") + 32 * 1024) * 1024;
                const struct rlimit oLimit = {nLimit, nLimit};
                if (setrlimit(RLIMIT_AS, &oLimit) != 0)
                {
                    return 3;
                }
                CHexfile oHex;
                const int nResult = oHex.LoadFile(oCase.sPath.c_str(), oCase.nFormat);
                return oHex.GetErrorText() == "File <" + oCase.sPath + ">: could not be opened.\n\n" ? nResult
                                                                                                     : 1;
            });
        EXPECT_EQ(nStatus, HEXFILE_ERR_OPEN) << oCase.sPath;
    }
}

// A save that runs out of memory (the binary writer builds the image between its blocks in pieces
// of up to 1 MiB) fails with 129 like a full disk: the old file stays, nothing stays beside it,
// and no exception leaves the save.
TEST(HexLimits, RunningOutOfMemoryIsASaveError)
{
    if (kAddressSanitizer)
    {
        GTEST_SKIP() << "the address sanitizer reserves more address space than any limit leaves";
    }
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    const std::string sTarget = oDir.Path("old.bin");
    ASSERT_TRUE(WriteFile(sTarget, "old contents\n"));
    const int nStatus = RunInChild(
        [&]
        {
            CHexfile oHex;
            oHex.AddBlock(0, "\x12", 1);
            oHex.AddBlock(0x200000, "\x34", 1);
            oHex.UpdateAddressRange();
            // Pieces of that size come from the system, not from what the heap has free, and the
            // system gives no more than 256 KiB beyond what the process holds now.
            mallopt(M_MMAP_THRESHOLD, 128 * 1024);
            const rlim_t nLimit = rlim_t(ProcessStatusKiB("VmSize") + 256) * 1024;
            const struct rlimit oLimit = {nLimit, nLimit};
            if (setrlimit(RLIMIT_AS, &oLimit) != 0)
            {
                return 3;
            }
            const int nResult = oHex.SaveFile(sTarget.c_str(), HEXFORMAT_BINARY);
            return oHex.GetErrorText().rfind("File <" + sTarget + "> could not be saved.", 0) == 0 ? nResult
                                                                                                   : 1;
        });
    EXPECT_EQ(nStatus, HEXFILE_ERR_SAVE);
    EXPECT_EQ(ReadFile(sTarget), "old contents\n");
    EXPECT_EQ(EntriesIn(oDir.Path("")), 1);
}

// The writers walk a block in record lines with 64-bit offsets: for block sizes from 0xFFFFFFF1 on
// a 32-bit offset would wrap from 0xFFFFFFF0 to 0 and the save would never end. The walk is
// checked over the last lines of such blocks, without allocating them.
TEST(HexLimits, RecordLinesEndAtTheTopOfTheLargestBlocks)
{
    const struct
    {
        uint32_t nSize;
        uint64_t ullFirst;
        std::vector<std::pair<uint64_t, uint32_t>> oLines;
    } aCases[] = {
        {0, 0, {}},
        {1, 0, {{0, 1}}},
        {33, 0, {{0, 16}, {16, 16}, {32, 1}}},
        {0xFFFFFFF0u, 0xFFFFFFE0u, {{0xFFFFFFE0u, 16}}},
        {0xFFFFFFF1u, 0xFFFFFFE0u, {{0xFFFFFFE0u, 16}, {0xFFFFFFF0u, 1}}},
        {0xFFFFFFF8u, 0xFFFFFFF0u, {{0xFFFFFFF0u, 8}}},
        {0xFFFFFFFFu, 0xFFFFFFE0u, {{0xFFFFFFE0u, 16}, {0xFFFFFFF0u, 15}}},
        {0xFFFFFFFFu, 0xFFFFFFFFu, {}},
    };
    for (const auto& oCase : aCases)
    {
        CHexRecordLines oLines(oCase.nSize, oCase.ullFirst);
        std::vector<std::pair<uint64_t, uint32_t>> oGot;
        uint64_t ullOffset = 0;
        uint32_t nCount = 0;
        while (oLines.Next(ullOffset, nCount) && oGot.size() < 10)
        {
            oGot.emplace_back(ullOffset, nCount);
        }
        EXPECT_EQ(oGot, oCase.oLines) << std::hex << oCase.nSize;
    }
    // Every size from 0xFFFFFFF1 up ends after its last line, one line of 1..15 bytes.
    for (uint64_t ullSize = 0xFFFFFFF1u; ullSize <= 0xFFFFFFFFu; ++ullSize)
    {
        CHexRecordLines oLines(static_cast<uint32_t>(ullSize), 0xFFFFFFF0u);
        uint64_t ullOffset = 0;
        uint32_t nCount = 0;
        ASSERT_TRUE(oLines.Next(ullOffset, nCount));
        EXPECT_EQ(ullOffset + nCount, ullSize);
        EXPECT_FALSE(oLines.Next(ullOffset, nCount)) << std::hex << ullSize;
    }
}

// Permissions bind ordinary users only: a test that runs as root does the save in a child that
// has become "nobody". Found() is false when there is no such user to become.
class OrdinaryUser
{
public:
    OrdinaryUser() : m_nUser(geteuid()), m_nGroup(getegid()), m_bDrop(m_nUser == 0)
    {
        if (m_bDrop)
        {
            const passwd* pNobody = getpwnam("nobody");
            m_bFound = pNobody != nullptr;
            if (m_bFound)
            {
                m_nUser = pNobody->pw_uid;
                m_nGroup = pNobody->pw_gid;
            }
        }
    }
    bool Found() const { return m_bFound; }
    // Gives the user a file or folder of the test's.
    bool Own(const std::string& sPath) const { return chown(sPath.c_str(), m_nUser, m_nGroup) == 0; }
    // In the child: becomes the user; false when that failed.
    bool Become() const { return !m_bDrop || (setgid(m_nGroup) == 0 && setuid(m_nUser) == 0); }

private:
    uid_t m_nUser;
    gid_t m_nGroup;
    bool m_bDrop;
    bool m_bFound = true;
};

// Child exit statuses of the save tests that say the set-up failed, not the save.
constexpr int kCannotDrop = 3;
constexpr int kNoReadOnlyFolder = 4;
constexpr int kTargetWritable = 5;

// A writable file in a folder that takes no new file: the save cannot make its temporary beside
// the target and writes the file in place instead.
TEST(HexLimits, SaveOverAWritableFileInAReadOnlyFolder)
{
    const OrdinaryUser oUser;
    if (!oUser.Found())
    {
        GTEST_SKIP() << "running as root and there is no user \"nobody\" to drop to";
    }
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    const std::string sFolder = oDir.Path("locked");
    ASSERT_EQ(mkdir(sFolder.c_str(), 0700), 0);
    const std::string sTarget = sFolder + "/image.hex";
    ASSERT_TRUE(WriteFile(sTarget, "old contents\n"));
    ASSERT_TRUE(oUser.Own(sTarget));
    ASSERT_EQ(chmod(sTarget.c_str(), 0644), 0);
    // The folder stays root's (or the test's), readable and searchable by all, writable by none.
    ASSERT_EQ(chmod(sFolder.c_str(), 0555), 0);
    ASSERT_EQ(chmod(oDir.Path("").c_str(), 0755), 0);
    const int nStatus = RunInChild(
        [&]
        {
            if (!oUser.Become())
            {
                return kCannotDrop;
            }
            // The folder really refuses a new file for this user.
            const std::string sProbe = sFolder + "/probe";
            const int nFd = ::open(sProbe.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
            if (nFd >= 0)
            {
                ::close(nFd);
                ::unlink(sProbe.c_str());
                return kNoReadOnlyFolder;
            }
            CHexfile oHex;
            oHex.AddBlock(0, "\x12\x34", 2);
            return oHex.SaveFile(sTarget.c_str(), HEXFORMAT_INTEL);
        });
    ASSERT_EQ(chmod(sFolder.c_str(), 0755), 0);
    ASSERT_NE(nStatus, kNoReadOnlyFolder) << "the folder took a new file: no read-only folder to test with";
    ASSERT_NE(nStatus, kCannotDrop) << "could not drop to user nobody";
    EXPECT_EQ(nStatus, HEXFILE_OK);
    EXPECT_EQ(ReadFile(sTarget), ":020000001234B8\r\n:00000001FF\r\n");

    // A folder that takes no file and no writable target: the save still fails with 128.
    ASSERT_EQ(chmod(sFolder.c_str(), 0555), 0);
    const std::string sNew = sFolder + "/new.hex";
    const int nNewStatus = RunInChild(
        [&]
        {
            if (!oUser.Become())
            {
                return kCannotDrop;
            }
            CHexfile oHex;
            oHex.AddBlock(0, "\x12\x34", 2);
            return oHex.SaveFile(sNew.c_str(), HEXFORMAT_INTEL);
        });
    ASSERT_EQ(chmod(sFolder.c_str(), 0755), 0);
    EXPECT_EQ(nNewStatus, HEXFILE_ERR_OPEN);
}

// A file the user may not write is not replaced, even in a folder that would take the new file:
// the save fails with 128 and the "could not be opened" text before anything is written, the
// file keeps its contents and nothing is left beside it. A file the user may write beside it is
// still replaced by a new one (a new inode).
TEST(HexLimits, SaveRefusesAWriteProtectedFile)
{
    const OrdinaryUser oUser;
    if (!oUser.Found())
    {
        GTEST_SKIP() << "running as root and there is no user \"nobody\" to drop to";
    }
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    ASSERT_EQ(chmod(oDir.Path("").c_str(), 0755), 0);
    const std::string sFolder = oDir.Path("own");
    ASSERT_EQ(mkdir(sFolder.c_str(), 0755), 0);
    ASSERT_TRUE(oUser.Own(sFolder));
    const std::string sProtected = sFolder + "/protected.hex";
    const std::string sLink = sFolder + "/link.hex";
    const std::string sWritable = sFolder + "/writable.hex";
    ASSERT_TRUE(WriteFile(sProtected, "old contents\n"));
    ASSERT_TRUE(WriteFile(sWritable, "old contents\n"));
    ASSERT_EQ(symlink("protected.hex", sLink.c_str()), 0);
    for (const std::string& sPath : {sProtected, sWritable})
    {
        ASSERT_TRUE(oUser.Own(sPath));
    }
    ASSERT_EQ(chmod(sProtected.c_str(), 0444), 0);
    struct stat oBefore;
    ASSERT_EQ(stat(sWritable.c_str(), &oBefore), 0);
    for (const std::string& sPath : {sProtected, sLink})
    {
        for (int nFormat : {HEXFORMAT_INTEL, HEXFORMAT_MOTOROLA, HEXFORMAT_BINARY})
        {
            const int nStatus = RunInChild(
                [&]
                {
                    if (!oUser.Become())
                    {
                        return kCannotDrop;
                    }
                    const int nFd = ::open(sProtected.c_str(), O_WRONLY | O_CLOEXEC);
                    if (nFd >= 0)
                    {
                        ::close(nFd);
                        return kTargetWritable;
                    }
                    CHexfile oHex;
                    oHex.AddBlock(0, "\x12\x34", 2);
                    const int nResult = oHex.SaveFile(sPath.c_str(), nFormat);
                    return oHex.GetErrorText() == "File <" + sPath + "> could not be opened." ? nResult : 1;
                });
            ASSERT_NE(nStatus, kCannotDrop) << "could not drop to user nobody";
            ASSERT_NE(nStatus, kTargetWritable) << "the user may write the protected file";
            EXPECT_EQ(nStatus, HEXFILE_ERR_OPEN) << sPath << " format " << nFormat;
            EXPECT_EQ(ReadFile(sProtected), "old contents\n");
            struct stat oInfo;
            ASSERT_EQ(stat(sProtected.c_str(), &oInfo), 0);
            EXPECT_EQ(oInfo.st_mode & 07777, 0444u);
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sFolder),
                                    std::filesystem::directory_iterator()),
                      3)
                << "something was left in the folder";
        }
    }
    const int nStatus = RunInChild(
        [&]
        {
            if (!oUser.Become())
            {
                return kCannotDrop;
            }
            CHexfile oHex;
            oHex.AddBlock(0, "\x12\x34", 2);
            return oHex.SaveFile(sWritable.c_str(), HEXFORMAT_BINARY);
        });
    EXPECT_EQ(nStatus, HEXFILE_OK);
    EXPECT_EQ(ReadFile(sWritable), "\x12\x34");
    struct stat oAfter;
    ASSERT_EQ(stat(sWritable.c_str(), &oAfter), 0);
    EXPECT_NE(oAfter.st_ino, oBefore.st_ino) << "the writable file was written in place, not replaced";
    EXPECT_EQ(oAfter.st_mode & 07777, oBefore.st_mode & 07777);
}

// Saves two bytes as Intel HEX.
int SaveTwoBytes(const std::string& sPath)
{
    CHexfile oHex;
    oHex.AddBlock(0, "\x12\x34", 2);
    return oHex.SaveFile(sPath.c_str(), HEXFORMAT_INTEL);
}
const char* const kTwoBytesSaved = ":020000001234B8\r\n:00000001FF\r\n";

// A save that replaces a file leaves the file what it was to others: every name of it (hard
// links) shows the new contents, a symbolic link to a file yet to be made stays the link and
// gets its file, and the file keeps its extended attributes, owner, group and permissions, also in a folder
// that gives new files another group. A file whose owner the new file cannot have (another user's, in a
// sticky folder that takes no replacement of it) is written in place. Nothing stays beside.
TEST(HexLimits, ReplacingKeepsTheFileAsOthersSeeIt)
{
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    ASSERT_EQ(chmod(oDir.Path("").c_str(), 0755), 0);
    struct stat oInfo;

    const std::string sFirst = oDir.Path("first.hex");
    const std::string sSecond = oDir.Path("second.hex");
    ASSERT_TRUE(WriteFile(sFirst, "old contents\n"));
    ASSERT_EQ(link(sFirst.c_str(), sSecond.c_str()), 0);
    EXPECT_EQ(SaveTwoBytes(sFirst), HEXFILE_OK);
    EXPECT_EQ(ReadFile(sSecond), kTwoBytesSaved) << "the other name still shows the old file";
    ASSERT_EQ(stat(sFirst.c_str(), &oInfo), 0);
    EXPECT_EQ(oInfo.st_nlink, 2u);

    const std::string sLater = oDir.Path("later");
    const std::string sLink = oDir.Path("link.hex");
    ASSERT_EQ(mkdir(sLater.c_str(), 0755), 0);
    ASSERT_EQ(symlink("later/made.hex", sLink.c_str()), 0);
    EXPECT_EQ(SaveTwoBytes(sLink), HEXFILE_OK);
    ASSERT_EQ(lstat(sLink.c_str(), &oInfo), 0);
    EXPECT_TRUE(S_ISLNK(oInfo.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(ReadFile(sLater + "/made.hex"), kTwoBytesSaved);
    EXPECT_EQ(EntriesIn(sLater), 1);

    // An extended attribute stands for an access list, which needs a tool to be set.
    const std::string sTagged = oDir.Path("tagged.hex");
    ASSERT_TRUE(WriteFile(sTagged, "old contents\n"));
    if (setxattr(sTagged.c_str(), "user.origin", "chip 7", 6, 0) == 0)
    {
        EXPECT_EQ(SaveTwoBytes(sTagged), HEXFILE_OK);
        EXPECT_EQ(ReadFile(sTagged), kTwoBytesSaved);
        char acValue[16] = {};
        EXPECT_EQ(getxattr(sTagged.c_str(), "user.origin", acValue, sizeof acValue), 6)
            << "the attribute is gone";
        EXPECT_STREQ(acValue, "chip 7");
    }
    EXPECT_EQ(EntriesIn(oDir.Path("")), 5);

    const OrdinaryUser oUser;
    if (geteuid() != 0 || !oUser.Found())
    {
        GTEST_SKIP() << "owners and groups of other users need a test run as root and a user \"nobody\"";
    }
    // Another user's file, saved by root.
    const std::string sOthers = oDir.Path("others");
    const std::string sTheirs = sOthers + "/theirs.hex";
    ASSERT_EQ(mkdir(sOthers.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(sTheirs, "old contents\n"));
    ASSERT_TRUE(oUser.Own(sTheirs));
    ASSERT_EQ(chmod(sTheirs.c_str(), 0640), 0);
    struct stat oTheirs;
    ASSERT_EQ(stat(sTheirs.c_str(), &oTheirs), 0);
    EXPECT_EQ(SaveTwoBytes(sTheirs), HEXFILE_OK);
    EXPECT_EQ(ReadFile(sTheirs), kTwoBytesSaved);
    ASSERT_EQ(stat(sTheirs.c_str(), &oInfo), 0);
    EXPECT_EQ(oInfo.st_uid, oTheirs.st_uid);
    EXPECT_EQ(oInfo.st_gid, oTheirs.st_gid);
    EXPECT_EQ(oInfo.st_mode & 07777, 0640u);

    // A folder that gives new files its own group (set-group-ID) holds a file of another group.
    const std::string sShared = oDir.Path("shared");
    const std::string sMine = sShared + "/mine.hex";
    ASSERT_EQ(mkdir(sShared.c_str(), 0755), 0);
    ASSERT_TRUE(oUser.Own(sShared));
    ASSERT_EQ(chmod(sShared.c_str(), 02775), 0);
    ASSERT_TRUE(WriteFile(sMine, "old contents\n"));
    ASSERT_EQ(chown(sMine.c_str(), geteuid(), getegid()), 0);
    ASSERT_EQ(chmod(sMine.c_str(), 0664), 0);
    EXPECT_EQ(SaveTwoBytes(sMine), HEXFILE_OK);
    EXPECT_EQ(ReadFile(sMine), kTwoBytesSaved);
    ASSERT_EQ(stat(sMine.c_str(), &oInfo), 0);
    EXPECT_EQ(oInfo.st_gid, getegid());
    EXPECT_EQ(oInfo.st_mode & 07777, 0664u);

    // Root's file that all may write, in a sticky folder that all may write, saved by "nobody".
    const std::string sSticky = oDir.Path("sticky");
    const std::string sRoots = sSticky + "/roots.hex";
    ASSERT_EQ(mkdir(sSticky.c_str(), 0755), 0);
    ASSERT_EQ(chmod(sSticky.c_str(), 01777), 0);
    ASSERT_TRUE(WriteFile(sRoots, "old contents\n"));
    ASSERT_EQ(chmod(sRoots.c_str(), 0666), 0);
    const int nStatus = RunInChild([&] { return oUser.Become() ? SaveTwoBytes(sRoots) : kCannotDrop; });
    ASSERT_NE(nStatus, kCannotDrop) << "could not drop to user nobody";
    EXPECT_EQ(nStatus, HEXFILE_OK);
    EXPECT_EQ(ReadFile(sRoots), kTwoBytesSaved);
    ASSERT_EQ(stat(sRoots.c_str(), &oInfo), 0);
    EXPECT_EQ(oInfo.st_uid, 0u);
    EXPECT_EQ(oInfo.st_mode & 07777, 0666u);
    for (const std::string& sFolder : {sOthers, sShared, sSticky})
    {
        EXPECT_EQ(EntriesIn(sFolder), 1) << sFolder;
    }
}

// A folder that all may write can hold files of every name the save would give its new file (put
// there by another user, or left by processes that had this one's number): an existing file the
// user may write is then written in place, as where the folder takes no new file, and a new file
// is made under its own name.
TEST(HexLimits, SaveWhereEveryNewNameIsTaken)
{
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    const std::string sTarget = oDir.Path("image.hex");
    ASSERT_TRUE(WriteFile(sTarget, "old contents\n"));
    const std::string sNew = oDir.Path("new.hex");
    const int nStatus = RunInChild(
        [&]
        {
            // The names of this process's new files, far beyond the few this test process made.
            for (unsigned nCount = 0; nCount < 1024; ++nCount)
            {
                char szName[32];
                std::snprintf(szName, sizeof szName, ".%08x%08x.tmp", static_cast<unsigned>(getpid()),
                              nCount);
                if (!WriteFile(oDir.Path(szName), "taken\n"))
                {
                    return kCannotDrop;
                }
            }
            const int nResult = SaveTwoBytes(sTarget);
            return nResult != HEXFILE_OK ? nResult : SaveTwoBytes(sNew);
        });
    ASSERT_NE(nStatus, kCannotDrop) << "could not take the names";
    EXPECT_EQ(nStatus, HEXFILE_OK);
    EXPECT_EQ(ReadFile(sTarget), kTwoBytesSaved);
    EXPECT_EQ(ReadFile(sNew), kTwoBytesSaved);
    EXPECT_EQ(EntriesIn(oDir.Path("")), 1026);
}

// The file that replaces another is readable by no more users than the old one, not for a moment
// and not where its permissions cannot be set: here the process may not change permissions at
// all (fchmod refused by a seccomp filter), so the file keeps its own by being written in place.
TEST(HexLimits, ReplacementIsNeverWiderThanTheFile)
{
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    const std::string sTarget = oDir.Path("private.hex");
    ASSERT_TRUE(WriteFile(sTarget, "old contents\n"));
    ASSERT_EQ(chmod(sTarget.c_str(), 0600), 0);
    const int nStatus = RunInChild(
        [&]
        {
            umask(022);
            sock_filter aFilter[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            sock_fprog oProgram = {static_cast<unsigned short>(sizeof aFilter / sizeof aFilter[0]), aFilter};
            if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &oProgram) != 0)
            {
                return kCannotDrop;
            }
            return SaveTwoBytes(sTarget);
        });
    ASSERT_NE(nStatus, kCannotDrop) << "could not install the seccomp filter";
    EXPECT_EQ(nStatus, HEXFILE_OK);
    EXPECT_EQ(ReadFile(sTarget), kTwoBytesSaved);
    struct stat oInfo;
    ASSERT_EQ(stat(sTarget.c_str(), &oInfo), 0);
    EXPECT_EQ(oInfo.st_mode & 07777, 0600u);
    EXPECT_EQ(EntriesIn(oDir.Path("")), 1);
}

// The longest names the system takes save like short ones: a file name of NAME_MAX characters,
// new and existing, and a path of PATH_MAX - 1 characters whose file name is short (the folder
// has no room for a longer name beside it). Each file loads back with its data.
TEST(HexLimits, LongestLegalNamesSave)
{
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    const long nNameMax = pathconf(oDir.Path("").c_str(), _PC_NAME_MAX);
    ASSERT_GT(nNameMax, 16);
    std::vector<std::string> oTargets;
    oTargets.push_back(oDir.Path(std::string(static_cast<size_t>(nNameMax) - 4, 'n') + ".hex"));
    oTargets.push_back(oDir.Path(std::string(static_cast<size_t>(nNameMax) - 4, 'e') + ".hex"));
    ASSERT_TRUE(WriteFile(oTargets.back(), "old contents\n"));
    // Folders of long names down to where only "/a.hex" still fits into PATH_MAX - 1 characters.
    const size_t nPathMax = PATH_MAX - 1;
    std::string sFolder = oDir.Path("");
    sFolder.pop_back();
    const std::string sLeaf = "/a.hex";
    while (sFolder.size() + sLeaf.size() < nPathMax)
    {
        const size_t nRoom = nPathMax - sLeaf.size() - sFolder.size() - 1;
        if (nRoom == 0)
        {
            break;
        }
        sFolder += "/" + std::string(std::min<size_t>(nRoom, 200), 'd');
        ASSERT_EQ(mkdir(sFolder.c_str(), 0700), 0) << sFolder.size();
    }
    ASSERT_EQ(sFolder.size() + sLeaf.size(), nPathMax);
    oTargets.push_back(sFolder + sLeaf);
    for (const std::string& sPath : oTargets)
    {
        for (int nFormat : {HEXFORMAT_INTEL, HEXFORMAT_MOTOROLA, HEXFORMAT_BINARY})
        {
            CHexfile oHex;
            oHex.AddBlock(0, "\x12\x34\x56", 3);
            EXPECT_EQ(oHex.SaveFile(sPath.c_str(), nFormat), HEXFILE_OK)
                << sPath.size() << " characters, format " << nFormat << ": " << oHex.GetErrorText();
            CHexfile oLoaded;
            EXPECT_EQ(oLoaded.LoadFile(sPath.c_str(), nFormat), HEXFILE_OK);
            EXPECT_EQ(hextest::BlocksOf(oLoaded), (std::vector<hextest::Block>{{0, "\x12\x34\x56"}}));
        }
    }
    // Nothing but the targets stays in their folders.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(oDir.Path("")),
                            std::filesystem::directory_iterator()),
              3);
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(sFolder), std::filesystem::directory_iterator()),
        1);
}

// A pipe as the target, named or through a link: without a reader the save fails with 128 at
// once instead of waiting in the open for one; with a reader the reader gets the file. A device
// such as /dev/null is written in place.
TEST(HexLimits, SaveIntoAPipe)
{
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    const std::string sFifo = oDir.Path("pipe.hex");
    const std::string sLink = oDir.Path("link.hex");
    ASSERT_EQ(mkfifo(sFifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(sFifo.c_str(), sLink.c_str()), 0);
    for (const std::string& sPath : {sFifo, sLink})
    {
        for (int nFormat : {HEXFORMAT_INTEL, HEXFORMAT_BINARY})
        {
            const int nStatus = RunInChild(
                [&]
                {
                    CHexfile oHex;
                    oHex.AddBlock(0, "\x12\x34", 2);
                    const int nResult = oHex.SaveFile(sPath.c_str(), nFormat);
                    return oHex.GetErrorText() == "File <" + sPath + "> could not be opened." ? nResult : 1;
                },
                std::chrono::seconds(30));
            EXPECT_EQ(nStatus, HEXFILE_ERR_OPEN) << sPath << " format " << nFormat;
        }
    }
    // With a reader.
    const int nReader = ::open(sFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(nReader, 0);
    CHexfile oHex;
    oHex.AddBlock(0, "\x12\x34", 2);
    EXPECT_EQ(oHex.SaveFile(sLink.c_str(), HEXFORMAT_INTEL), HEXFILE_OK);
    char acBuffer[256];
    const ssize_t nRead = ::read(nReader, acBuffer, sizeof acBuffer);
    ::close(nReader);
    EXPECT_EQ(std::string(acBuffer, nRead > 0 ? static_cast<size_t>(nRead) : 0),
              ":020000001234B8\r\n:00000001FF\r\n");
    EXPECT_EQ(oHex.SaveFile("/dev/null", HEXFORMAT_INTEL), HEXFILE_OK);
}

// A file that is a mount point of its own (a single file bound into place, as containers do
// with their configuration files) cannot be replaced by a rename; it is written in place. The
// mount lives in a namespace of the child's own and goes with it.
TEST(HexLimits, SaveOverAFileMountedInPlace)
{
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    const std::string sSource = oDir.Path("source.hex");
    const std::string sMounted = oDir.Path("mounted.hex");
    ASSERT_TRUE(WriteFile(sSource, "old"));
    ASSERT_TRUE(WriteFile(sMounted, "covered"));
    const int nStatus = RunInChild(
        [&]
        {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(sSource.c_str(), sMounted.c_str(), nullptr, MS_BIND, nullptr) != 0)
            {
                return 77; // no mounts here
            }
            CHexfile oHex;
            oHex.AddBlock(0, "AB", 2);
            if (oHex.SaveFile(sMounted.c_str(), HEXFORMAT_BINARY) != HEXFILE_OK)
            {
                return 1;
            }
            return ReadFile(sMounted) == "AB" ? 0 : 2;
        });
    if (nStatus == 77)
    {
        GTEST_SKIP() << "no mount namespace for the test";
    }
    EXPECT_EQ(nStatus, 0);
    // The write went through the mount into the bound file; nothing else stays behind.
    EXPECT_EQ(ReadFile(sSource), "AB");
    EXPECT_EQ(ReadFile(sMounted), "covered");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(oDir.Path("")),
                            std::filesystem::directory_iterator()),
              2);
}

} // namespace

// A full disk fails a save as "could not be saved" (129), whether it has no free inode for the
// new file or no free block for the data, for a new file (also one a symbolic link points to, which
// stays the link) and over an existing one, which keeps its content. Each case runs in a child with a small
// file system of its own (a tmpfs mounted in a private mount namespace), filled up before the save.
TEST(HexLimits, AFullDiskIsASaveError)
{
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    const std::string sMount = oDir.Path("disk");
    ASSERT_EQ(mkdir(sMount.c_str(), 0700), 0);
    const struct
    {
        const char* pszName;
        bool bInodes; // run out of inodes, else of blocks
        bool bExisting;
        bool bLink; // saved through a link, outside the disk, to the file
    } aCases[] = {
        {"no free inode, over an existing file", true, true, false},
        {"no free inode, a new file", true, false, false},
        {"no free block, over an existing file", false, true, false},
        {"no free block, a new file", false, false, false},
        {"no free inode, through a link to a file yet to be made", true, false, true},
        {"no free block, through a link to a file yet to be made", false, false, true},
    };
    const std::string sLink = oDir.Path("link.bin");
    ASSERT_EQ(symlink((sMount + "/image.bin").c_str(), sLink.c_str()), 0);
    for (const auto& oCase : aCases)
    {
        SCOPED_TRACE(oCase.pszName);
        const int nStatus = RunInChild(
            [&]
            {
                if (unshare(CLONE_NEWNS) != 0 ||
                    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount("tmpfs", sMount.c_str(), "tmpfs", 0, "size=256k,nr_inodes=16,mode=0700") != 0)
                {
                    return 77; // no mounts here
                }
                const std::string sTarget = sMount + "/image.bin";
                if (oCase.bExisting && !WriteFile(sTarget, "old contents\n"))
                {
                    return 3;
                }
                // Fill the disk: files until no inode is left, or one file until no block is.
                std::string sBlock(4096, 'x');
                for (int i = 0;; ++i)
                {
                    const std::string sFiller = sMount + "/filler" + std::to_string(oCase.bInodes ? i : 0);
                    const int nFd = ::open(sFiller.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
                    if (nFd < 0)
                    {
                        if (errno != ENOSPC)
                        {
                            return 4;
                        }
                        break;
                    }
                    const ssize_t nWritten = oCase.bInodes ? 0 : ::write(nFd, sBlock.data(), sBlock.size());
                    ::close(nFd);
                    if (nWritten < 0)
                    {
                        if (errno != ENOSPC)
                        {
                            return 4;
                        }
                        break;
                    }
                }
                CHexfile oHex;
                oHex.AddBlock(0, std::string(65536, 'A').data(), 65536);
                const std::string sSaved = oCase.bLink ? sLink : sTarget;
                const int nResult = oHex.SaveFile(sSaved.c_str(), HEXFORMAT_BINARY);
                if (oHex.GetErrorText() != "File <" + sSaved + "> could not be saved.\n\n")
                {
                    return 5;
                }
                struct stat oLink;
                if (lstat(sLink.c_str(), &oLink) != 0 || !S_ISLNK(oLink.st_mode))
                {
                    return 8;
                }
                // The old file as it was, or no file at all; no new file left behind.
                struct stat oInfo;
                if (oCase.bExisting ? ReadFile(sTarget) != "old contents\n"
                                    : stat(sTarget.c_str(), &oInfo) == 0)
                {
                    return 6;
                }
                for (const auto& oEntry : std::filesystem::directory_iterator(sMount))
                {
                    if (oEntry.path().filename().string().rfind("filler", 0) != 0 && oEntry.path() != sTarget)
                    {
                        return 7;
                    }
                }
                return nResult;
            });
        if (nStatus == 77)
        {
            GTEST_SKIP() << "no tmpfs can be mounted here (mounting needs root or a mount namespace)";
        }
        EXPECT_EQ(nStatus, HEXFILE_ERR_SAVE);
    }
}
