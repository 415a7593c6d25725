/*
 * Exercises a worker-thread base class and the free thread and clock helpers that come with it.
 * CTestThread hooks OnStart and Run to record the order of calls, whether a stop request was
 * pending and whether the thread stopped itself; the tests drive Start, Stop, restart and
 * destruction and check those records. FailNextThreadStarts makes a counted number of starts fail,
 * so the failure path can be checked without the system refusing, and a forked child with a
 * process limit checks a real refusal. The clock tests bound SleepFor, GetTimeSinceEpoch and
 * GetTimeAfter against CLOCK_REALTIME readings taken around each call.
 */
#include "velthread.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <new>
#include <thread>

namespace
{

// Waits until pred holds, with a generous deadline; true when it did.
template <typename P>
bool WaitUntil(P pred)
{
    // The ten-second deadline only limits a hung test; a passing run leaves the loop as soon as
    // pred holds, yielding between checks rather than sleeping.
    const auto oDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > oDeadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A worker whose Run either polls the stop request or returns at once.
class CTestThread : public CVelThread
{
public:
    // The stack size goes straight to the base; 0 is what every test except
    // NeverStartedAndStackSize uses.
    explicit CTestThread(bool bLoop, int nStackSize = 0) : CVelThread(nStackSize), m_bLoop(bLoop) {}
    // Run reads this class's atomics, and they are destroyed before the base destructor runs, so
    // the thread has to be stopped here while they still exist.
    ~CTestThread() override { Stop(); }

    // OnStart and Run change these on the worker thread while the test thread reads them, hence
    // atomics.
    std::atomic<int> m_nStarts{0};
    std::atomic<int> m_nRuns{0};
    std::atomic<bool> m_bStartedBeforeRun{false};
    std::atomic<bool> m_bStopSelf{false};
    std::atomic<bool> m_bSawOwnStop{false};
    std::atomic<bool> m_bStopPendingAtEntry{false};
    // Signalled each time Run is entered, so a test can wait until the worker is really inside Run
    // before it stops it.
    CVelEvent m_oInRun;

protected:
    void OnStart() override
    {
        // Slow start: Start must still wait for it.
        std::this_thread::yield();
        m_nStarts++;
    }
    void Run() override
    {
        // True when OnStart has finished exactly once more than Run has begun: on the first round,
        // 1 start against 0 runs.
        m_bStartedBeforeRun = m_nStarts.load() == m_nRuns.load() + 1;
        if (!m_bLoop)
            m_bStopPendingAtEntry = IsStopRequested();
        m_nRuns++;
        m_oInRun.Signal();
        if (m_bStopSelf)
        {
            // Stop is called on the worker's own thread; the test expects it to return without
            // joining, after which Run reads the flag it set.
            Stop();
            m_bSawOwnStop = IsStopRequested();
            return;
        }
        // Polls the request every millisecond (SleepFor takes seconds, then milliseconds), so Stop
        // gets an answer quickly.
        while (m_bLoop && !IsStopRequested())
            SleepFor(0, 1);
    }

private:
    // Chooses between a Run that waits for Stop and one that returns at once.
    bool m_bLoop;
};

TEST(VelThread, StartHandshakeAndStop)
{
    CTestThread oThread(true);
    EXPECT_EQ(THREAD_STATE_NEW, oThread.GetState());
    ASSERT_TRUE(oThread.Start());
    EXPECT_EQ(1, oThread.m_nStarts.load()) << "Start returns only after OnStart ran";
    EXPECT_NE(0u, oThread.GetThreadId());
    // The id is the worker's system thread id, so it must differ from the id of the thread running
    // the test.
    EXPECT_NE(static_cast<uint32_t>(syscall(SYS_gettid)), oThread.GetThreadId());
    // Start may return before Run is entered, so either state is accepted here.
    EXPECT_TRUE(oThread.GetState() == THREAD_STATE_STARTING || oThread.GetState() == THREAD_STATE_RUNNING);

    EXPECT_FALSE(oThread.Start()) << "already running";
    ASSERT_TRUE(oThread.m_oInRun.Wait(10000));
    EXPECT_TRUE(oThread.IsRunning());
    EXPECT_TRUE(oThread.m_bStartedBeforeRun.load());

    oThread.Stop();
    // Once Stop has joined, the state reads ended and the id is cleared to 0.
    EXPECT_EQ(THREAD_STATE_ENDED, oThread.GetState());
    EXPECT_EQ(0u, oThread.GetThreadId());
    EXPECT_EQ(1, oThread.m_nRuns.load());
}

TEST(VelThread, RestartAfterStop)
{
    CTestThread oThread(true);
    // Each round reuses the same object, so after each Stop the run counter equals the round
    // number.
    for (int i = 1; i <= 3; ++i)
    {
        ASSERT_TRUE(oThread.Start()) << "round " << i;
        ASSERT_TRUE(oThread.m_oInRun.Wait(10000));
        oThread.Stop();
        EXPECT_EQ(THREAD_STATE_ENDED, oThread.GetState());
        EXPECT_EQ(i, oThread.m_nRuns.load());
    }
}

TEST(VelThread, RestartAfterRunEndedByItself)
{
    CTestThread oThread(false);
    ASSERT_TRUE(oThread.Start());
    // The looping flag is false, so Run returns by itself and the state turns ended without any
    // Stop.
    ASSERT_TRUE(WaitUntil([&] { return oThread.GetState() == THREAD_STATE_ENDED; }));
    // No Stop in between: Start joins the finished thread itself.
    ASSERT_TRUE(oThread.Start());
    ASSERT_TRUE(WaitUntil([&] { return oThread.GetState() == THREAD_STATE_ENDED; }));
    EXPECT_EQ(2, oThread.m_nRuns.load());
    oThread.Stop();
    EXPECT_EQ(THREAD_STATE_ENDED, oThread.GetState());
}

TEST(VelThread, StopRequestDoesNotLeakIntoNextStart)
{
    CTestThread oThread(false);
    ASSERT_TRUE(oThread.Start());
    ASSERT_TRUE(WaitUntil([&] { return oThread.GetState() == THREAD_STATE_ENDED; }));
    oThread.Stop(); // Run has ended: nobody consumes this request
    ASSERT_TRUE(oThread.Start());
    ASSERT_TRUE(WaitUntil([&] { return oThread.GetState() == THREAD_STATE_ENDED; }));
    // A request left over from the earlier Stop would show here as a stop already pending when the
    // second Run starts.
    EXPECT_FALSE(oThread.m_bStopPendingAtEntry.load());
    oThread.Stop();
    EXPECT_EQ(2, oThread.m_nRuns.load());
}

TEST(VelThread, StopFromTheThreadItselfDoesNotJoin)
{
    CTestThread oThread(true);
    oThread.m_bStopSelf = true;
    ASSERT_TRUE(oThread.Start());
    // Run stops itself and returns. Waiting on the state rather than calling Stop shows that its
    // own Stop did not block on a join.
    ASSERT_TRUE(WaitUntil([&] { return oThread.GetState() == THREAD_STATE_ENDED; }));
    EXPECT_TRUE(oThread.m_bSawOwnStop.load());
    oThread.Stop();
    // The outer Stop still clears the id after the thread has ended by itself.
    EXPECT_EQ(0u, oThread.GetThreadId());
}

TEST(VelThread, NeverStartedAndStackSize)
{
    {
        CTestThread oThread(true);
        // Stop on an object that was never started leaves it in the new state rather than ended.
        oThread.Stop();
        EXPECT_EQ(THREAD_STATE_NEW, oThread.GetState());
    }
    // A size of one byte and one of 256 KiB must both give a running thread.
    for (int nStack : {1, 256 * 1024})
    {
        CTestThread oThread(true, nStack);
        ASSERT_TRUE(oThread.Start()) << nStack;
        oThread.Stop();
        EXPECT_EQ(1, oThread.m_nRuns.load());
    }
}

TEST(VelThread, DestructorStopsARunningThread)
{
    auto poThread = std::make_unique<CTestThread>(true);
    ASSERT_TRUE(poThread->Start());
    ASSERT_TRUE(poThread->m_oInRun.Wait(10000));
    poThread.reset();
}

// A start the system refuses is a failure value, never an exception: the worker base ends in
// the ended state and may start later; the signal-free start gives no thread. Only the counted
// starts fail.
TEST(VelThread, RefusedStartsReportFailure)
{
    CTestThread oThread(true);
    // Only the next start is made to fail; the one after it succeeds on the same object.
    FailNextThreadStarts(1);
    EXPECT_FALSE(oThread.Start());
    // The refused start ends in the ended state with Run never entered, and Stop followed by a
    // retry still starts the thread.
    EXPECT_EQ(THREAD_STATE_ENDED, oThread.GetState());
    EXPECT_EQ(0, oThread.m_nRuns.load());
    oThread.Stop();
    ASSERT_TRUE(oThread.Start());
    oThread.Stop();
    EXPECT_EQ(1, oThread.m_nRuns.load());

    std::atomic<int> nBodies{0};
    // Two counted failures for the signal-free start, then a third call that succeeds, so the body
    // runs exactly once.
    FailNextThreadStarts(2);
    for (int i = 0; i < 2; ++i)
    {
        std::thread oNone;
        EXPECT_FALSE(StartThreadWithoutTerminationSignals([&] { ++nBodies; }, oNone)) << i;
        // A refused start leaves the passed std::thread empty, with nothing to join.
        EXPECT_FALSE(oNone.joinable());
    }
    std::thread oStarted;
    ASSERT_TRUE(StartThreadWithoutTerminationSignals([&] { ++nBodies; }, oStarted));
    oStarted.join();
    EXPECT_EQ(1, nBodies.load());
}

// What the system itself says when it has no thread to give (a tiny thread limit in a child
// process) comes back as the failure value too, not as std::system_error ending the process.
TEST(VelThread, SystemRefusalIsAFailureValue)
{
    // Only the child changes its user and its limit, so the test process keeps both.
    const pid_t iChild = fork();
    ASSERT_NE(-1, iChild);
    if (iChild == 0)
    {
        // The limit does not bind root: run as nobody, who then already has one process too many.
        if (geteuid() == 0 && setuid(65534) != 0)
            _exit(77);
        // A process limit of zero makes the next thread creation exceed it for a non-root user.
        rlimit oLimit{0, 0};
        if (setrlimit(RLIMIT_NPROC, &oLimit) != 0)
            _exit(77);
        std::thread oNone;
        const bool bStarted = StartThreadWithoutTerminationSignals([] {}, oNone);
        // Joins only if a thread was started, since destroying a joinable std::thread calls
        // std::terminate.
        if (bStarted)
            oNone.join();
        // _exit skips the exit handlers of the child's copy of the process. Status 0 means the
        // refusal came back as false, and 1 means a thread was created anyway.
        _exit(bStarted ? 1 : 0);
    }
    int iStatus = 0;
    ASSERT_EQ(iChild, waitpid(iChild, &iStatus, 0));
    ASSERT_TRUE(WIFEXITED(iStatus)) << iStatus;
    if (WEXITSTATUS(iStatus) == 77)
        GTEST_SKIP() << "no thread limit could be set in the child";
    EXPECT_EQ(0, WEXITSTATUS(iStatus));
}

TEST(VelThread, SuspendAndResumeAreNotAvailable)
{
    CTestThread oThread(true);
    ASSERT_TRUE(oThread.Start());
    // Both calls report -1 while the thread is running.
    EXPECT_EQ(-1, oThread.Suspend());
    EXPECT_EQ(-1, oThread.Resume());
}

TEST(VelTime, SleepForSleepsAtLeastTheSum)
{
    struct
    {
        int nSeconds;
        int nMilliseconds;
        int nExpectedMs;
    } const aCases[] = {{0, 0, 0}, {0, 30, 30}, {1, -850, 150}, {0, -5, 0}};
    for (const auto& oCase : aCases)
    {
        const auto oStart = std::chrono::steady_clock::now();
        SleepFor(oCase.nSeconds, oCase.nMilliseconds);
        EXPECT_GE(std::chrono::steady_clock::now() - oStart, std::chrono::milliseconds(oCase.nExpectedMs))
            << oCase.nSeconds << "s " << oCase.nMilliseconds << "ms";
    }
}

// Reads the wall clock as nanoseconds since the Unix epoch, the same clock the helpers under test
// are compared with.
long long NowNs()
{
    timespec oNow{};
    clock_gettime(CLOCK_REALTIME, &oNow);
    return static_cast<long long>(oNow.tv_sec) * 1000000000LL + oNow.tv_nsec;
}

TEST(VelTime, TimeSinceEpochMatchesTheClock)
{
    const long long llBefore = NowNs();
    int nSeconds = 0;
    int nNanoseconds = -1;
    GetTimeSinceEpoch(nSeconds, nNanoseconds);
    const long long llAfter = NowNs();
    const long long llGot = static_cast<long long>(nSeconds) * 1000000000LL + nNanoseconds;
    EXPECT_GE(nNanoseconds, 0);
    EXPECT_LT(nNanoseconds, 1000000000);
    EXPECT_EQ(0, nNanoseconds % 1000000) << "millisecond resolution";
    // The result is cut to whole milliseconds, so it can lie up to 1 ms before llBefore: a clock
    // at ...123.9 ms read before the call can come back as ...123 ms.
    EXPECT_GE(llGot, llBefore - 1000000LL);
    EXPECT_LE(llGot, llAfter);
}

TEST(VelTime, TimeAfterNormalisesWithoutOverflow)
{
    struct
    {
        int nAddSeconds;
        int nAddNanoseconds;
    } const aCases[] = {{0, 1500000000}, {0, 2000000000},  {0, 2147483647},
                        {5, 0},          {0, -1500000000}, {-3, 999999999}};
    for (const auto& oCase : aCases)
    {
        // The expected offset is summed in 64 bits, so the sum cannot overflow int.
        const long long llAdd =
            static_cast<long long>(oCase.nAddSeconds) * 1000000000LL + oCase.nAddNanoseconds;
        const long long llBefore = NowNs();
        int nSeconds = 0;
        int nNanoseconds = -1;
        GetTimeAfter(nSeconds, nNanoseconds, oCase.nAddSeconds, oCase.nAddNanoseconds);
        const long long llAfter = NowNs();
        const long long llGot = static_cast<long long>(nSeconds) * 1000000000LL + nNanoseconds;
        EXPECT_GE(nNanoseconds, 0) << llAdd;
        EXPECT_LT(nNanoseconds, 1000000000) << llAdd;
        EXPECT_GE(llGot, llBefore + llAdd - 1000000LL) << llAdd;
        EXPECT_LE(llGot, llAfter + llAdd) << llAdd;
    }
}

} // namespace

// A Run that throws (memory ran out) ends its thread as a failure its owner can see, never the
// process: the thread reads ended and failed, and a later start runs again. So does the body of
// a thread started without the termination signals.
class CThrowingThread : public CVelThread
{
public:
    // Stopped here for the same reason as in CTestThread: Run touches m_nRuns, which belongs to
    // this class.
    ~CThrowingThread() override { Stop(); }
    std::atomic<bool> m_bThrow{true};
    std::atomic<int> m_nRuns{0};

protected:
    void Run() override
    {
        ++m_nRuns;
        if (m_bThrow)
            throw std::bad_alloc();
    }
};

TEST(VelThread, ARunThatThrowsEndsAsAFailure)
{
    CThrowingThread oThread;
    ASSERT_TRUE(oThread.Start());
    // Stop joins a thread that ended by throwing; the exception shows only as HasFailed.
    oThread.Stop();
    EXPECT_EQ(THREAD_STATE_ENDED, oThread.GetState());
    EXPECT_TRUE(oThread.HasFailed());
    oThread.m_bThrow = false;
    ASSERT_TRUE(oThread.Start());
    oThread.Stop();
    // A clean run clears the failure mark that the previous run left.
    EXPECT_FALSE(oThread.HasFailed());
    EXPECT_EQ(2, oThread.m_nRuns.load());

    std::atomic<bool> bRan{false};
    std::thread oOther;
    ASSERT_TRUE(StartThreadWithoutTerminationSignals(
        [&]
        {
            bRan = true;
            // The exception leaves the body; the test only has to get through join and see that
            // the body ran.
            throw std::bad_alloc();
        },
        oOther));
    oOther.join();
    EXPECT_TRUE(bRan.load());
}
