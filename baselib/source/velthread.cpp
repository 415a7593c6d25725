#include "velthread.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cxxabi.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <exception>
#include <mutex>

namespace
{

std::mutex g_oFailingStartsMutex;
int g_iStartsBeforeFailing = 0;
int g_iFailingStarts = 0;
// Spares the mutex on every start while no test asked for anything.
std::atomic<bool> g_bFailingStartsSet{false};

// True when a test asked this start to fail.
bool TakeFailingStart()
{
    if (!g_bFailingStartsSet.load())
        return false;
    std::lock_guard<std::mutex> oLock(g_oFailingStartsMutex);
    if (g_iStartsBeforeFailing > 0)
    {
        --g_iStartsBeforeFailing;
        return false;
    }
    if (g_iFailingStarts == 0)
        return false;
    if (--g_iFailingStarts == 0)
        g_bFailingStartsSet = false;
    return true;
}

} // namespace

void FailNextThreadStarts(int iCount, int iAfter)
{
    std::lock_guard<std::mutex> oLock(g_oFailingStartsMutex);
    g_iFailingStarts = iCount < 0 ? 0 : iCount;
    g_iStartsBeforeFailing = iAfter < 0 ? 0 : iAfter;
    g_bFailingStartsSet = g_iFailingStarts > 0;
}

CVelThread::CVelThread(int nStackSize) : m_nStackSize(nStackSize) {}

CVelThread::~CVelThread()
{
    Stop();
}

bool CVelThread::Start()
{
    int nState = m_nState.load();
    do
    {
        if (nState == THREAD_STATE_STARTING || nState == THREAD_STATE_RUNNING)
            return false;
    } while (!m_nState.compare_exchange_weak(nState, THREAD_STATE_STARTING));

    // A Run that ended by itself leaves its thread to be joined before a new one starts.
    Join();

    pthread_attr_t oAttr;
    int nError = pthread_attr_init(&oAttr);
    if (nError != 0)
    {
        m_nStartError = nError;
        m_nState = THREAD_STATE_ENDED;
        return false;
    }
    if (m_nStackSize > 0)
        nError = pthread_attr_setstacksize(&oAttr, m_nStackSize < PTHREAD_STACK_MIN
                                                       ? static_cast<size_t>(PTHREAD_STACK_MIN)
                                                       : static_cast<size_t>(m_nStackSize));
    // Set before the thread exists, so that the thread sees it through the creation.
    m_bHasHandle = true;
    if (nError == 0)
        nError =
            TakeFailingStart() ? EAGAIN : pthread_create(&m_oHandle, &oAttr, &CVelThread::ThreadBody, this);
    pthread_attr_destroy(&oAttr);
    if (nError != 0)
    {
        m_nStartError = nError;
        m_bHasHandle = false;
        m_nState = THREAD_STATE_ENDED;
        return false;
    }
    return m_oStartedEvent.Wait(-1);
}

void* CVelThread::ThreadBody(void* pvThis)
{
    CVelThread* poThis = static_cast<CVelThread*>(pvThis);
    poThis->m_nThreadId = static_cast<uint32_t>(syscall(SYS_gettid));
    poThis->m_bFailed = false;
    bool bStarted = false;
    // An exception that left this function would end the whole process (std::terminate): a
    // thread whose work throws (memory ran out) ends as a failure its owner can see instead.
    try
    {
        poThis->OnStart();
        poThis->m_oStartedEvent.Signal();
        bStarted = true;
        poThis->m_nState = THREAD_STATE_RUNNING;
        poThis->Run();
    }
    catch (abi::__forced_unwind&)
    {
        // Thread cancellation unwinds by an exception that must go on.
        throw;
    }
    catch (...)
    {
        poThis->m_bFailed = true;
    }
    poThis->m_nState = THREAD_STATE_ENDED;
    // Start waits for this signal: a failed OnStart must release it too.
    if (!bStarted)
        poThis->m_oStartedEvent.Signal();
    return nullptr;
}

void CVelThread::Join()
{
    if (!m_bHasHandle)
        return;
    pthread_join(m_oHandle, nullptr);
    m_bHasHandle = false;
    m_nThreadId = 0;
    // A consumed or unconsumed request must not leak into a later start.
    m_oStopEvent.Reset();
}

void CVelThread::Stop()
{
    // From the thread itself only the request is possible: a thread cannot join itself.
    if (m_nThreadId.load() == static_cast<uint32_t>(syscall(SYS_gettid)))
    {
        m_oStopEvent.Signal();
        return;
    }
    if (!m_bHasHandle)
        return;
    m_oStopEvent.Signal();
    Join();
}

bool CVelThread::IsStopRequested()
{
    return m_oStopEvent.Wait(0);
}

int CVelThread::Suspend()
{
    return -1;
}

int CVelThread::Resume()
{
    return -1;
}

void SleepFor(int nSeconds, int nMilliseconds)
{
    const long long llMs = static_cast<long long>(nSeconds) * 1000LL + nMilliseconds;
    if (llMs <= 0)
        return;
    timespec oRequest{};
    oRequest.tv_sec = static_cast<time_t>(llMs / 1000);
    oRequest.tv_nsec = static_cast<long>((llMs % 1000) * 1000000LL);
    // Restart after a signal with what is left, so the full time passes.
    while (nanosleep(&oRequest, &oRequest) != 0 && errno == EINTR)
    {
    }
}

void GetTimeSinceEpoch(int& nSeconds, int& nNanoseconds)
{
    timespec oNow{};
    clock_gettime(CLOCK_REALTIME, &oNow);
    nSeconds = static_cast<int>(oNow.tv_sec);
    nNanoseconds = static_cast<int>(oNow.tv_nsec / 1000000 * 1000000);
}

void GetTimeAfter(int& nSeconds, int& nNanoseconds, int nAddSeconds, int nAddNanoseconds)
{
    int nNowSeconds = 0;
    int nNowNanoseconds = 0;
    GetTimeSinceEpoch(nNowSeconds, nNowNanoseconds);
    // 64 bits: nanoseconds near one second plus an added span of seconds overflow 32 bits.
    long long llNs = static_cast<long long>(nNowNanoseconds) + nAddNanoseconds;
    long long llSec = static_cast<long long>(nNowSeconds) + nAddSeconds + llNs / 1000000000LL;
    llNs %= 1000000000LL;
    if (llNs < 0)
    {
        llNs += 1000000000LL;
        --llSec;
    }
    nSeconds = static_cast<int>(llSec);
    nNanoseconds = static_cast<int>(llNs);
}

bool StartThreadWithoutTerminationSignals(std::function<void()> oBody, std::thread& oThread)
{
    if (TakeFailingStart())
        return false;
    sigset_t oBlocked;
    sigset_t oPrevious;
    sigemptyset(&oBlocked);
    for (int iSignal : {SIGINT, SIGTERM, SIGABRT})
    {
        sigaddset(&oBlocked, iSignal);
    }
    // The new thread inherits the mask in force when it is created.
    pthread_sigmask(SIG_BLOCK, &oBlocked, &oPrevious);
    bool bStarted = true;
    try
    {
        // As in CVelThread: an exception must not leave the thread, which would end the process.
        oThread = std::thread(
            [oWork = std::move(oBody)]
            {
                try
                {
                    oWork();
                }
                catch (abi::__forced_unwind&)
                {
                    throw;
                }
                catch (...)
                {
                }
            });
    }
    catch (const std::exception&)
    {
        // std::system_error when the system has no thread to give (EAGAIN), std::bad_alloc
        // when not even its start record could be allocated.
        bStarted = false;
    }
    pthread_sigmask(SIG_SETMASK, &oPrevious, nullptr);
    return bStarted;
}
