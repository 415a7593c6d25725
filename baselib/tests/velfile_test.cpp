/*
 * Tests the file wrapper, the process helpers, a bounded stream write and the file-info query
 * against real POSIX files, pipes and signals. Each fixture test gets a fresh temporary directory
 * in SetUp, builds its paths with PathOf, and has the whole tree removed in TearDown, so cases
 * never see each other's files. Most tests run a table of cases through one loop and attach the
 * flags or path to each failed expectation. Where the wrapper hides a detail, such as its
 * descriptor or close-on-exec state, the tests look it up through /proc/self/fd and fcntl.
 */
#include "velfile.h"

#include "testfiles.h"
#include "testtempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{

class VelFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_strDir = testsupport::MakeTempDir("velfile_test_");
        // An empty result means the directory could not be made; stopping here keeps PathOf from
        // building paths like "/f0" at the root of the file system.
        ASSERT_FALSE(m_strDir.empty());
    }
    // EXPECT rather than ASSERT, so a tree that cannot be removed is reported against the test
    // that left it.
    void TearDown() override { EXPECT_TRUE(testsupport::RemoveTree(m_strDir)); }

    std::string PathOf(const char* pszName) const { return m_strDir + "/" + pszName; }

    std::string m_strDir;
};

TEST_F(VelFile, OpenFlagsTruncateOrKeep)
{
    // Each row gives the flags for Open, whether the file already holds "old", whether Open should
    // succeed, and the content after writing one "X" at the start and closing. A kept file gives
    // "Xld": "old" with its first byte overwritten.
    const struct
    {
        int nFlags;
        bool bExisting;
        bool bOpens;
        const char* pszAfterWritingX;
    } aCases[] = {
        {0x1001, true, true, "X"},        // create always: truncates
        {0x9001, true, true, "X"},        // the same with the ignored bit
        {0x3001, true, true, "Xld"},      // open always: keeps
        {0x0001, true, true, "Xld"},      // open existing
        {0x0002, true, true, "Xld"},      // read and write
        {0x1001, false, true, "X"},       // create always: creates
        {0x3001, false, true, "X"},       // open always: creates
        {0x0001, false, false, ""},       // open existing: missing
        {0x0000, false, false, ""},       // read: missing
        {0x1021 | 0x80, true, true, "X"}, // sharing and no-inherit do not change the outcome
        {0x3041, true, true, "Xld"},
    };
    int nCase = 0;
    for (const auto& oCase : aCases)
    {
        // Each case gets its own file (f0, f1, ...), so a file made by an earlier case cannot turn
        // a "missing" case into an existing one.
        const std::string strPath = PathOf(("f" + std::to_string(nCase++)).c_str());
        if (oCase.bExisting)
        {
            ASSERT_TRUE(testsupport::WriteFile(strPath, "old"));
        }
        CVelFile oFile;
        EXPECT_EQ(oCase.bOpens, oFile.Open(strPath, oCase.nFlags)) << std::hex << oCase.nFlags;
        if (!oCase.bOpens)
        {
            // A refused open must record ENOENT and must not leave a file behind.
            EXPECT_EQ(ENOENT, oFile.GetLastError());
            EXPECT_FALSE(std::filesystem::exists(strPath));
            continue;
        }
        EXPECT_TRUE(oFile.Write("X", 1));
        EXPECT_TRUE(oFile.Close());
        EXPECT_EQ(oCase.pszAfterWritingX, testsupport::ReadFile(strPath)) << std::hex << oCase.nFlags;
    }
}

TEST_F(VelFile, ReadOnlyOpenRefusesWrites)
{
    const std::string strPath = PathOf("ro");
    ASSERT_TRUE(testsupport::WriteFile(strPath, "abc"));
    // Flags 0 open an existing file for reading only, so Write is refused with EBADF from the
    // descriptor while Read still works.
    CVelFile oFile(strPath, 0);
    ASSERT_TRUE(oFile.IsOpen());
    EXPECT_FALSE(oFile.Write("x", 1));
    EXPECT_EQ(EBADF, oFile.GetLastError());
    char acBuffer[8] = {};
    EXPECT_EQ(3u, oFile.Read(acBuffer, sizeof acBuffer));
    EXPECT_EQ(std::string("abc"), acBuffer);
    // The first Read took all three bytes; at end of file Read returns 0.
    EXPECT_EQ(0u, oFile.Read(acBuffer, sizeof acBuffer)) << "end of file";
}

TEST_F(VelFile, InheritanceFlag)
{
    const std::string strPath = PathOf("inherit");
    // The two flag sets differ only in 0x80, which the table above calls no-inherit; the check
    // expects FD_CLOEXEC for 0x1081 and for nothing else.
    for (int nFlags : {0x1001, 0x1081})
    {
        CVelFile oFile(strPath, nFlags);
        ASSERT_TRUE(oFile.IsOpen());
        // The descriptor is not exposed: find it among the process's open files.
        int nOurs = -1;
        // Matching is by link target. The error_code overload keeps descriptors whose link cannot
        // be read from throwing; for those it yields an empty path that never equals strPath.
        for (const auto& oEntry : std::filesystem::directory_iterator("/proc/self/fd"))
        {
            std::error_code oError;
            if (std::filesystem::read_symlink(oEntry.path(), oError) == strPath)
                nOurs = std::stoi(oEntry.path().filename().string());
        }
        ASSERT_GE(nOurs, 0);
        EXPECT_EQ(nFlags == 0x1081, (fcntl(nOurs, F_GETFD) & FD_CLOEXEC) != 0) << std::hex << nFlags;
    }
}

TEST_F(VelFile, OperationsWithoutAFile)
{
    // On an object that was never opened, every operation fails with a zero or false result and
    // records EBADF; only Close reports success.
    CVelFile oFile;
    char c = 0;
    EXPECT_EQ(0u, oFile.Read(&c, 1));
    EXPECT_EQ(EBADF, oFile.GetLastError());
    EXPECT_FALSE(oFile.Write(&c, 1));
    EXPECT_EQ(0, oFile.Seek(5, 0));
    EXPECT_EQ(0, oFile.GetPosition());
    EXPECT_FALSE(oFile.Flush());
    EXPECT_FALSE(oFile.SetLength(10));
    EXPECT_EQ(EBADF, oFile.GetLastError());
    EXPECT_TRUE(oFile.Close()) << "closing without a handle succeeds";

    const std::string strPath = PathOf("zero");
    // Even with an open file, a zero byte count or a null buffer is refused.
    ASSERT_TRUE(oFile.Open(strPath, 0x1002));
    EXPECT_FALSE(oFile.Write(&c, 0)) << "zero bytes";
    EXPECT_FALSE(oFile.Write(nullptr, 1)) << "no buffer";
    EXPECT_EQ(0u, oFile.Read(nullptr, 1));
}

TEST_F(VelFile, SeekOriginsAndLength)
{
    CVelFile oFile(PathOf("seek"), 0x1002);
    ASSERT_TRUE(oFile.Write("0123456789", 10));
    const struct
    {
        int64_t nOffset;
        int nOrigin;
        int64_t nExpected;
    } aCases[] = {{3, 0, 3}, {2, 1, 5}, {-1, 2, 9}, {0, 7, 0}, {-4, 1, -1}, {20, 0, 20}};
    for (const auto& oCase : aCases)
        EXPECT_EQ(oCase.nExpected, oFile.Seek(oCase.nOffset, oCase.nOrigin))
            << oCase.nOffset << " from " << oCase.nOrigin;
    EXPECT_EQ(EINVAL, oFile.GetLastError());
    EXPECT_EQ(10, oFile.GetLength());
    // GetLength must put the position back where it found it, here 20, past the end.
    EXPECT_EQ(20, oFile.GetPosition()) << "GetLength keeps the position";
    EXPECT_EQ(10, oFile.SeekToEnd());
    EXPECT_EQ(0, oFile.SeekToBegin());

    EXPECT_TRUE(oFile.SetLength(4));
    EXPECT_EQ(4, oFile.GetLength());
    char acBuffer[16] = {};
    // After SetLength(4) the position sits at the new end, 4, so Read finds nothing.
    EXPECT_EQ(0u, oFile.Read(acBuffer, sizeof acBuffer)) << "SetLength leaves the position at the new end";
    EXPECT_TRUE(oFile.Flush());
}

TEST_F(VelFile, LengthOfASparseFileBeyond4GiB)
{
    // 5 << 30 bytes is 5 GiB, more than 32 bits can hold, so a length or position cut to 32 bits
    // in SetLength, Seek or GetLength would fail one of these checks.
    const int64_t nLength = int64_t(5) << 30;
    CVelFile oFile(PathOf("sparse"), 0x1002);
    ASSERT_TRUE(oFile.SetLength(nLength));
    EXPECT_EQ(123, oFile.Seek(123, 0));
    EXPECT_EQ(nLength, oFile.GetLength());
    EXPECT_EQ(123, oFile.GetPosition());
    EXPECT_EQ(nLength - 1, oFile.Seek(-1, 2));
    ASSERT_TRUE(oFile.Write("Z", 1));
    // Writing one byte at length - 1 leaves the position at the full 64-bit length.
    EXPECT_EQ(nLength, oFile.GetPosition());
}

TEST_F(VelFile, HandleConstructorLeavesTheHandleToTheCaller)
{
    const int nHandle = open(PathOf("h").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(nHandle, 0);
    {
        // Built from a descriptor, the object does not take it over: the destructor leaves it
        // open, but an explicit Close does close it, as the two fcntl checks show.
        CVelFile oFile(nHandle);
        EXPECT_TRUE(oFile.Write("ab", 2));
    }
    EXPECT_NE(-1, fcntl(nHandle, F_GETFD)) << "still open after the destructor";
    {
        CVelFile oFile(nHandle);
        EXPECT_TRUE(oFile.Close());
    }
    EXPECT_EQ(-1, fcntl(nHandle, F_GETFD)) << "Close closed it";
}

TEST_F(VelFile, NamesRenameRemoveExists)
{
    CVelFile oFile;
    EXPECT_TRUE(oFile.Open(PathOf("a.txt"), 0x1001));
    // Open does not store the path; GetName stays empty until SetName. GetDirectoryPart keeps the
    // trailing slash.
    EXPECT_EQ("", oFile.GetName()) << "opening does not record the name";
    oFile.SetName(PathOf("a.txt"));
    EXPECT_EQ(PathOf("a.txt"), oFile.GetName());
    EXPECT_EQ("a.txt", oFile.GetFileNamePart());
    EXPECT_EQ(m_strDir + "/", oFile.GetDirectoryPart());
    oFile.Close();

    EXPECT_TRUE(CVelFile::Rename(PathOf("a.txt"), PathOf("b.txt")));
    EXPECT_FALSE(CVelFile::Rename(PathOf("a.txt"), PathOf("c.txt")));
    // The link points at a path that does not exist; FileExists still reports it, so it looks at
    // the link itself and not its target.
    symlink(PathOf("nowhere").c_str(), PathOf("dangling").c_str());
    const struct
    {
        std::string strPath;
        bool bExists;
    } aCases[] = {{PathOf("b.txt"), true},
                  {PathOf("a.txt"), false},
                  {m_strDir, true},
                  {PathOf("dangling"), true},
                  {"", false}};
    for (const auto& oCase : aCases)
        EXPECT_EQ(oCase.bExists, FileExists(oCase.strPath)) << oCase.strPath;
    EXPECT_TRUE(CVelFile::Remove(PathOf("b.txt")));
    // Removing a file that is already gone fails.
    EXPECT_FALSE(CVelFile::Remove(PathOf("b.txt")));
    EXPECT_FALSE(FileExists(PathOf("b.txt")));
}

// A handler that does nothing; installed without SA_RESTART, it makes a blocking read or write on
// the signalled thread return early with EINTR or a partial count.
void NoOp(int) {}

// Interrupts a blocking pipe transfer again and again: reads and writes must still move every
// byte, looping over EINTR and partial transfers.
TEST_F(VelFile, TransfersSurviveSignalsAndPartialWrites)
{
    struct sigaction oAction = {};
    oAction.sa_handler = &NoOp; // no SA_RESTART: blocking calls return early
    struct sigaction oOld = {};
    ASSERT_EQ(0, sigaction(SIGUSR1, &oAction, &oOld));

    int anPipe[2];
    ASSERT_EQ(0, pipe(anPipe));
    // 4 MiB is far more than a pipe holds, so Write must block and resume many times. The pattern
    // differs from byte to byte, so a lost or repeated chunk shows in the final comparison.
    std::vector<char> oData(4 << 20);
    for (size_t i = 0; i < oData.size(); ++i)
        oData[i] = static_cast<char>(i * 7 + i / 251);

    // The test thread is the writer; the reader signals it after each chunk it takes, for as long
    // as bWriting holds.
    const pthread_t oWriterThread = pthread_self();
    std::atomic<bool> bWriting{true};
    std::vector<char> oReceived(oData.size());
    std::thread oReader(
        [&]
        {
            size_t nDone = 0;
            while (nDone < oReceived.size())
            {
                const ssize_t n = read(anPipe[0], oReceived.data() + nDone,
                                       std::min<size_t>(4096, oReceived.size() - nDone));
                if (n <= 0)
                    break;
                nDone += static_cast<size_t>(n);
                if (bWriting)
                    pthread_kill(oWriterThread, SIGUSR1);
            }
        });
    {
        CVelFile oWriter(anPipe[1]);
        EXPECT_TRUE(oWriter.Write(oData.data(), oData.size()));
        // Cleared once Write has returned, so the reader stops signalling a thread that is no
        // longer in the transfer.
        bWriting = false;
        // Closing the write end gives the reader end of file, so its loop ends even if bytes were
        // lost.
        oWriter.Close();
    }
    oReader.join();
    EXPECT_TRUE(oData == oReceived);

    // And the other way round: a Read interrupted while the writer trickles data in.
    ASSERT_EQ(0, pipe(anPipe));
    const pthread_t oReaderThread = pthread_self();
    std::atomic<bool> bReading{true};
    std::thread oWriter(
        [&]
        {
            size_t nDone = 0;
            while (nDone < oData.size())
            {
                const ssize_t n =
                    write(anPipe[1], oData.data() + nDone, std::min<size_t>(1000, oData.size() - nDone));
                if (n <= 0)
                    break;
                nDone += static_cast<size_t>(n);
                if (bReading)
                    pthread_kill(oReaderThread, SIGUSR1);
            }
            close(anPipe[1]);
        });
    std::fill(oReceived.begin(), oReceived.end(), 0);
    {
        CVelFile oReaderFile(anPipe[0]);
        // Read must return the whole size although the writer sends at most 1000 bytes per call
        // and signals after each one, so Read has to loop over EINTR and short reads.
        EXPECT_EQ(oData.size(), oReaderFile.Read(oReceived.data(), oReceived.size()));
        bReading = false;
        oReaderFile.Close();
    }
    oWriter.join();
    EXPECT_TRUE(oData == oReceived);
    // Puts back the handler that was in place before the test.
    sigaction(SIGUSR1, &oOld, nullptr);
}

// SpawnAndWait returns the program's exit code; a death by signal gives 128 plus the signal
// number, and a program that cannot be run gives -1. Bare names like "sh" are found without a
// path, and an empty argument list still runs the program. The fourth case shows each argument
// arrives as one word: "two words" becomes $1 unchanged.
TEST(VelProcess, SpawnAndWait)
{
    const struct
    {
        const char* pszProgram;
        std::vector<std::string> oArguments;
        int nExpected;
    } aCases[] = {
        {"sh", {"sh", "-c", "exit 7"}, 7},
        {"true", {"true"}, 0},
        {"true", {}, 0},
        {"/bin/sh", {"sh", "-c", "test \"$1\" = 'two words'", "sh", "two words"}, 0},
        {"sh", {"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
        {"no-such-program-here", {"x"}, -1},
    };
    for (const auto& oCase : aCases)
        EXPECT_EQ(oCase.nExpected, SpawnAndWait(oCase.pszProgram, oCase.oArguments)) << oCase.pszProgram;
}

// A thread that must end the process writes to a standard stream only when that does not hold
// it: not while another thread holds the stream, nor into a pipe nobody drains.
TEST(VelStream, WriteStreamWithinNeverWaitsBeyondItsBound)
{
    int aiPipe[2];
    // O_CLOEXEC keeps the pipe out of any child process that might hold it open.
    ASSERT_EQ(pipe2(aiPipe, O_CLOEXEC), 0);
    std::FILE* poStream = fdopen(aiPipe[1], "w");
    ASSERT_NE(poStream, nullptr);
    const std::chrono::milliseconds oBound(200);

    // The first write must succeed and reach the pipe, so the five bytes can be read back at once.
    EXPECT_TRUE(WriteStreamWithin(poStream, "line\n", oBound));
    char acRead[8] = {};
    EXPECT_EQ(read(aiPipe[0], acRead, sizeof acRead), 5);
    EXPECT_STREQ(acRead, "line\n");

    std::atomic<bool> bHeld(false);
    std::atomic<bool> bRelease(false);
    std::thread oHolder(
        [&]
        {
            // The holder takes the stream's lock and keeps it until released, so WriteStreamWithin
            // must give up within the bound and return false rather than wait for the lock.
            flockfile(poStream);
            bHeld = true;
            while (!bRelease)
                std::this_thread::yield();
            funlockfile(poStream);
        });
    while (!bHeld)
        std::this_thread::yield();
    EXPECT_FALSE(WriteStreamWithin(poStream, "held\n", oBound));
    bRelease = true;
    oHolder.join();

    // Filled to the last byte; the writer would wait for room for good.
    const int iFlags = fcntl(aiPipe[1], F_GETFL);
    // Non-blocking only while filling: the loop writes pages until write fails because the pipe is
    // full, then blocking mode is restored, so any further write would wait.
    ASSERT_EQ(fcntl(aiPipe[1], F_SETFL, iFlags | O_NONBLOCK), 0);
    const std::string oPage(4096, 'x');
    while (write(aiPipe[1], oPage.data(), oPage.size()) > 0)
    {
    }
    ASSERT_EQ(fcntl(aiPipe[1], F_SETFL, iFlags), 0);
    // With nobody reading the pipe, WriteStreamWithin must return false within the bound.
    EXPECT_FALSE(WriteStreamWithin(poStream, "full\n", oBound));

    // fclose also closes aiPipe[1], which fdopen handed to the stream.
    std::fclose(poStream);
    close(aiPipe[0]);
}

TEST(VelProcess, ProcessInfo)
{
    CVelProcessInfo oInfo;
    EXPECT_EQ(static_cast<uint32_t>(getpid()), oInfo.GetProcessId());
    // On the main thread of a Linux process the thread id equals the process id.
    EXPECT_EQ(static_cast<uint32_t>(getpid()), oInfo.GetThreadId()) << "made on the main thread";
    EXPECT_NE(std::string::npos, oInfo.GetCommandLine().find("velfile_test"));
}

} // namespace

namespace
{

TEST_F(VelFile, FileInfo)
{
    const std::string strPath = PathOf(".hidden");
    {
        CVelFile oFile(strPath, 0x1001);
        // A size just over 2^32 checks that the size in the file info is not cut to 32 bits.
        ASSERT_TRUE(oFile.SetLength((int64_t(1) << 32) + 5));
    }
    // A known modification time, to the millisecond.
    const timespec aTimes[2] = {{1000000000, 250000000}, {1234567890, 987654321}};
    // utimensat takes the access time first and the modification time second.
    ASSERT_EQ(0, utimensat(AT_FDCWD, strPath.c_str(), aTimes, 0));

    CVelFileInfo oInfo;
    ASSERT_TRUE(GetFileInfo(strPath, oInfo));
    EXPECT_EQ((uint64_t(1) << 32) + 5, oInfo.m_nSize);
    // A name starting with a dot gives the hidden attribute; with write permission still present,
    // nothing else is set.
    EXPECT_EQ(CVelFileInfo::ATTRIBUTE_HIDDEN, oInfo.m_nAttributes);
    // 1234567890 s = 13.02.2009 23:31:30 UTC
    EXPECT_TRUE(oInfo.m_oLastWriteTime.IsValid());
    EXPECT_EQ(2009, oInfo.m_oLastWriteTime.GetYear());
    EXPECT_EQ(2, oInfo.m_oLastWriteTime.GetMonth());
    EXPECT_EQ(13, oInfo.m_oLastWriteTime.GetDay());
    EXPECT_EQ(23, oInfo.m_oLastWriteTime.GetHour());
    EXPECT_EQ(31, oInfo.m_oLastWriteTime.GetMinute());
    EXPECT_EQ(30, oInfo.m_oLastWriteTime.GetSecond());
    // Nanoseconds are cut, not rounded, to milliseconds: 987654321 ns gives 987.
    EXPECT_EQ(987, oInfo.m_oLastWriteTime.GetMillisecond());
    EXPECT_EQ(2001, oInfo.m_oLastAccessTime.GetYear()) << "1000000000 s = 09.09.2001";
    EXPECT_TRUE(oInfo.m_oCreationTime.IsValid());

    // 0444 removes every write permission, which adds the read-only attribute to hidden.
    chmod(strPath.c_str(), 0444);
    ASSERT_TRUE(GetFileInfo(strPath, oInfo));
    EXPECT_EQ(CVelFileInfo::ATTRIBUTE_HIDDEN | CVelFileInfo::ATTRIBUTE_READONLY, oInfo.m_nAttributes);

    const struct
    {
        std::string strPath;
        bool bFound;
        uint8_t nAttributes;
    } aCases[] = {{m_strDir, true, CVelFileInfo::ATTRIBUTE_DIRECTORY},
                  {m_strDir + "/", true, CVelFileInfo::ATTRIBUTE_DIRECTORY},
                  {"/dev/null", true, CVelFileInfo::ATTRIBUTE_DEVICE}};
    for (const auto& oCase : aCases)
    {
        CVelFileInfo oEntry;
        ASSERT_EQ(oCase.bFound, GetFileInfo(oCase.strPath, oEntry)) << oCase.strPath;
        EXPECT_EQ(oCase.nAttributes, oEntry.m_nAttributes) << oCase.strPath;
    }

    CVelFileInfo oUntouched;
    oUntouched.m_nSize = 77;
    EXPECT_FALSE(GetFileInfo(PathOf("missing"), oUntouched));
    // A failed lookup leaves the info object as it was, so m_nSize keeps 77.
    EXPECT_EQ(77u, oUntouched.m_nSize);
}

} // namespace
