// Descriptors held for a job's steps: the save gets them, and the steps before it (files opened
// in the place of the connection's socket, then the socket itself) get theirs, however hard
// another thread tries to take every descriptor that comes free; the number held for the save is
// what it needs. A step's own descriptor table keeps its numbers from the shared objects it
// touches: the trace log written on a step's thread stays where every thread writes it.
#include "descriptorreserve.h"

#include "hexfile.h"
#include "testfiles.h"
#include "testtempdir.h"
#include "velthread.h"
#include "veltraceserver.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Descriptors free below the lowered limit when a test begins, before it fills them.
constexpr int kRoom = 24;

int HighestOpenDescriptor()
{
    int highest = 2;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    while (const dirent* entry = readdir(dir))
    {
        if (entry->d_name[0] != '.')
            highest = std::max(highest, std::atoi(entry->d_name));
    }
    closedir(dir);
    return highest;
}

// The process as one that has run out of descriptors: its limit is lowered to a little above
// what it holds, and every number below the limit is then taken, apart from those the test
// holds in a reserve before Fill.
class CrowdedProcess
{
public:
    CrowdedProcess()
    {
        m_bValid = getrlimit(RLIMIT_NOFILE, &m_oSaved) == 0;
        const int highest = HighestOpenDescriptor();
        if (!m_bValid || highest < 0)
        {
            m_bValid = false;
            return;
        }
        rlimit lowered = m_oSaved;
        lowered.rlim_cur = static_cast<rlim_t>(highest + 1 + kRoom);
        m_bValid = lowered.rlim_cur <= m_oSaved.rlim_cur && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~CrowdedProcess()
    {
        for (const int fd : m_oFilled)
            close(fd);
        if (m_bValid)
            setrlimit(RLIMIT_NOFILE, &m_oSaved);
    }
    CrowdedProcess(const CrowdedProcess&) = delete;
    CrowdedProcess& operator=(const CrowdedProcess&) = delete;

    bool Valid() const { return m_bValid; }

    // Takes every descriptor still free; true when the process then has none left.
    bool Fill()
    {
        for (;;)
        {
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return errno == EMFILE;
            m_oFilled.push_back(fd);
        }
    }

private:
    rlimit m_oSaved{};
    bool m_bValid = false;
    std::vector<int> m_oFilled;
};

// Another thread of the process that opens descriptors as fast as it can and keeps each it gets,
// as a monitor's accept does that retries while the process has none.
class Grabber
{
public:
    // A grabber that does not grab only starts and ends its thread (see MeetTheTestsTypes).
    explicit Grabber(bool grab = true)
        : m_bStop(!grab), m_oThread(
                              [this]
                              {
                                  while (!m_bStop.load())
                                  {
                                      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
                                      if (fd >= 0)
                                          m_oTaken.push_back(fd);
                                      m_nTries.fetch_add(1);
                                  }
                              })
    {
    }
    ~Grabber()
    {
        Stop();
        for (const int fd : m_oTaken)
            close(fd);
    }
    Grabber(const Grabber&) = delete;
    Grabber& operator=(const Grabber&) = delete;

    // Waits until the thread is trying, with a generous deadline.
    bool WaitUntilTrying()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_nTries.load() < 1000)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
    void Stop()
    {
        m_bStop = true;
        if (m_oThread.joinable())
            m_oThread.join();
    }

private:
    std::atomic<bool> m_bStop{false};
    std::atomic<long> m_nTries{0};
    std::vector<int> m_oTaken;
    std::thread m_oThread;
};

void FillImage(CHexfile& image)
{
    std::string bytes(256, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    image.AddBlock(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The sanitized build checks an object's type, the first time it meets it, through a pipe of its
// own: with no descriptor left that check fails and is reported as a bad object. Meeting the
// types the tests use while descriptors are free (the save's writer, the load's reader, the reserve's
// and the grabber's threads, a file read) keeps that check from failing once the process is crowded.
void MeetTheTestsTypes(CHexfile& image, const std::string& anyFile)
{
    image.SaveFile(anyFile.c_str(), 1);
    CHexfile().LoadFile(anyFile.c_str(), 1);
    CDescriptorReserve().RunWithHeld(0, [] { return 0; });
    CDescriptorReserve withSocket;
    withSocket.HoldSocket();
    withSocket.RunInPlaceOfSocket([] { return 0; });
    Grabber idle(false);
    idle.Stop();
    testsupport::WriteFile(anyFile, "");
    testsupport::ReadFile(anyFile);
}

struct TargetCase
{
    const char* name;
    bool exists;
};
const TargetCase kTargets[] = {{"a new file", false}, {"a file it replaces", true}};

} // namespace

// The save asks for its descriptors while every other thread's open fails for want of them: a
// thread that takes each one that comes free must not get those held for the save.
TEST(DescriptorReserve, TheSaveGetsItsDescriptorsWhileAnotherThreadTakesEveryFreeOne)
{
    for (const TargetCase& target : kTargets)
    {
        SCOPED_TRACE(target.name);
        testsupport::TempDir folder("chipwright-reserve-");
        ASSERT_TRUE(folder.Valid());
        CHexfile image;
        FillImage(image);
        MeetTheTestsTypes(image, folder.File("types"));
        const std::string path = folder.File("dump.hex");
        // Several saves in a row: each would lose its descriptors to the thread if they were
        // free for the whole process for a moment.
        for (int round = 0; round < 10; ++round)
        {
            SCOPED_TRACE(round);
            if (target.exists)
                ASSERT_TRUE(testsupport::WriteFile(path, "old\n"));
            else
                unlink(path.c_str());
            CrowdedProcess process;
            if (!process.Valid())
                GTEST_SKIP() << "the descriptor limit cannot be lowered here";
            CDescriptorReserve reserve;
            ASSERT_TRUE(reserve.Hold(CHexfile::DescriptorsToSave(path.c_str())));
            ASSERT_TRUE(process.Fill());
            Grabber grabber;
            ASSERT_TRUE(grabber.WaitUntilTrying());
            const int result =
                reserve.RunWithHeld(reserve.Held(), [&] { return image.SaveFile(path.c_str(), 1); });
            grabber.Stop();
            EXPECT_EQ(result, 0) << image.GetErrorText();
            EXPECT_EQ(reserve.Held(), 0);
            ASSERT_EQ(result, 0);
        }
        CHexfile loaded;
        ASSERT_EQ(loaded.LoadFile(path.c_str(), 1), 0);
        EXPECT_EQ(loaded.GetMinAddress(), 0u);
        EXPECT_EQ(loaded.GetMaxAddress(), 255u);
    }
}

// What the save says it needs is what it opens at once: with that many free it saves, with one
// fewer it cannot. A target yet to be made takes one fewer than one that is replaced.
TEST(DescriptorReserve, TheSaveNeedsWhatItSaysForItsTarget)
{
    for (const TargetCase& target : kTargets)
    {
        SCOPED_TRACE(target.name);
        testsupport::TempDir folder("chipwright-reserve-count-");
        ASSERT_TRUE(folder.Valid());
        CHexfile image;
        FillImage(image);
        MeetTheTestsTypes(image, folder.File("types"));
        const std::string path = folder.File("dump.hex");
        const auto prepare = [&]
        {
            if (target.exists)
                ASSERT_TRUE(testsupport::WriteFile(path, "old\n"));
            else
                unlink(path.c_str());
        };
        prepare();
        const int need = CHexfile::DescriptorsToSave(path.c_str());
        EXPECT_EQ(need, target.exists ? 3 : 2);
        for (const int held : {need - 1, need})
        {
            SCOPED_TRACE(held);
            prepare();
            CrowdedProcess process;
            if (!process.Valid())
                GTEST_SKIP() << "the descriptor limit cannot be lowered here";
            CDescriptorReserve reserve;
            ASSERT_TRUE(reserve.Hold(held));
            ASSERT_TRUE(process.Fill());
            const int result = reserve.RunWithHeld(held, [&] { return image.SaveFile(path.c_str(), 1); });
            if (held == need)
            {
                EXPECT_EQ(result, 0) << image.GetErrorText();
            }
            else
            {
                EXPECT_EQ(result, HEXFILE_ERR_OPEN);
                // The old file stays as it was.
                EXPECT_EQ(testsupport::ReadFile(path), target.exists ? "old\n" : "");
            }
        }
    }
}

// The steps before a job's save take the one descriptor held for them in turn: files opened in the
// place of the connection's socket (a write's image, the settings store's file), then the socket,
// handed over as the connection's. A thread that takes each descriptor that comes free gets none
// of them.
TEST(DescriptorReserve, TheStepsBeforeTheSaveGetTheirDescriptorWhileAnotherThreadTakesEveryFreeOne)
{
    testsupport::TempDir folder("chipwright-reserve-steps-");
    ASSERT_TRUE(folder.Valid());
    CHexfile image;
    FillImage(image);
    MeetTheTestsTypes(image, folder.File("types"));
    const std::string path = folder.File("image.hex");
    ASSERT_EQ(image.SaveFile(path.c_str(), 1), 0);
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE(round);
        CrowdedProcess process;
        if (!process.Valid())
            GTEST_SKIP() << "the descriptor limit cannot be lowered here";
        CDescriptorReserve reserve;
        ASSERT_TRUE(reserve.HoldSocket());
        ASSERT_TRUE(process.Fill());
        Grabber grabber;
        ASSERT_TRUE(grabber.WaitUntilTrying());
        for (int file = 0; file < 2; ++file)
        {
            CHexfile loaded;
            EXPECT_EQ(reserve.RunInPlaceOfSocket([&] { return loaded.LoadFile(path.c_str(), 1); }), 0)
                << loaded.GetErrorText();
            EXPECT_EQ(loaded.GetMaxAddress(), 255u);
            EXPECT_TRUE(reserve.HoldsSocket());
        }
        const int socket = reserve.TakeSocket();
        grabber.Stop();
        ASSERT_GE(socket, 0);
        EXPECT_FALSE(reserve.HoldsSocket());
        // What a connection of the adapter client makes for itself: IPv4, stream, not blocking,
        // closed on exec.
        int domain = 0;
        int type = 0;
        socklen_t size = sizeof domain;
        EXPECT_EQ(getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &domain, &size), 0);
        size = sizeof type;
        EXPECT_EQ(getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &size), 0);
        EXPECT_EQ(domain, AF_INET);
        EXPECT_EQ(type, SOCK_STREAM);
        EXPECT_NE(fcntl(socket, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(fcntl(socket, F_GETFD) & FD_CLOEXEC, 0);
        close(socket);
    }
}

// A step that throws (memory that ran out) throws on the caller's thread, as it would have without
// a thread of its own, not out of that thread's function, which would end the process; the
// descriptors it got are given back all the same.
TEST(DescriptorReserve, AStepThatThrowsThrowsToTheCaller)
{
    CDescriptorReserve reserve;
    ASSERT_TRUE(reserve.Hold(3));
    bool ran = false;
    EXPECT_THROW(reserve.RunWithHeld(2,
                                     [&]() -> int
                                     {
                                         ran = true;
                                         throw std::bad_alloc();
                                     }),
                 std::bad_alloc);
    EXPECT_TRUE(ran);
    EXPECT_EQ(reserve.Held(), 1);
    // The same for a step in the place of the connection's socket, which stays held.
    ASSERT_TRUE(reserve.HoldSocket());
    EXPECT_THROW(reserve.RunInPlaceOfSocket([]() -> int { throw std::bad_alloc(); }), std::bad_alloc);
    EXPECT_TRUE(reserve.HoldsSocket());
}

// Without a trace worker (the system gave no thread) a message is written by the thread that
// posts it. A step's line of a new day must not open that day's log in the step's table alone:
// the lines after the step, on the process's table, would go on to the previous day's file.
TEST(DescriptorReserve, AStepsLineOfANewDayLeavesTheLogWhereEveryThreadWritesIt)
{
    testsupport::TempDir folder("chipwright-reserve-log-");
    ASSERT_TRUE(folder.Valid());
    FailNextThreadStarts(1);
    CVelFileTraceServer server(folder.Path().c_str(), ".log");
    server.SetSaveMsg(true);
    const auto post = [&server](int day, const char* text)
    {
        auto message = std::make_unique<CVelTraceMsg>(TRACE_ERROR, 0, text);
        message->SetTime(CVelLocalTime(day, 3, 2009, 12, 0, 0, 0, 0));
        server.Enqueue(std::move(message));
    };
    post(4, "before midnight");
    CDescriptorReserve reserve;
    ASSERT_TRUE(reserve.Hold(1));
    reserve.RunWithHeld(1,
                        [&]
                        {
                            post(5, "the step after midnight");
                            return 0;
                        });
    post(5, "after the step");
    server.Stop();
    EXPECT_EQ(testsupport::ReadFile(folder.File("Trace20090304.log")),
              "04.03.2009 12:00:00.000\tERROR\t\tbefore midnight\n");
    EXPECT_EQ(testsupport::ReadFile(folder.File("Trace20090305.log")),
              "05.03.2009 12:00:00.000\tERROR\t\tthe step after midnight\n"
              "05.03.2009 12:00:00.000\tERROR\t\tafter the step\n");
}
