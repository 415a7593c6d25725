// Worker-thread base: a derived class supplies the work in Run; the base starts the thread with
// a start handshake, lets the owner ask it to stop and joins it. Also the small time helpers
// that waits and deadlines use, and the start of threads that must not take termination signals.
#pragma once

#include "velmutex.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

enum ThreadState
{
    THREAD_STATE_NEW = 0,
    THREAD_STATE_STARTING = 1,
    THREAD_STATE_RUNNING = 2,
    THREAD_STATE_ENDED = 3
};

// Lifetime rule: Run is a virtual of the derived class, so the derived class must stop its
// thread (make Run return, then call Stop) in its OWN destructor. By the time the base
// destructor runs, the derived part is gone; the Stop there is only a last safety net for a
// thread that has already left Run.
class CVelThread
{
public:
    // nStackSize in bytes, 0 = the platform default.
    explicit CVelThread(int nStackSize = 0);
    virtual ~CVelThread();

    CVelThread(const CVelThread&) = delete;
    CVelThread& operator=(const CVelThread&) = delete;

    // Returns once the new thread has run OnStart and signalled that it runs. False while a
    // thread is starting or running, or when the thread could not be created.
    bool Start();
    // Signals the stop request and joins the thread. Called from the thread itself, it only
    // signals (a thread cannot join itself); the owner joins later.
    void Stop();
    // For Run loops: consumes the stop request; a loop must end on the first true.
    bool IsStopRequested();
    // Threads cannot be suspended on this platform: both return -1.
    int Suspend();
    int Resume();
    bool IsRunning() const { return GetState() == THREAD_STATE_RUNNING; }
    int GetState() const { return m_nState.load(); }
    // The system's error number of the last start that could not create its thread (EAGAIN,
    // ENOMEM: no memory or thread left), 0 when none failed so.
    int GetStartError() const { return m_nStartError.load(); }
    // Kernel id of the thread, 0 when there is none.
    uint32_t GetThreadId() const { return m_nThreadId.load(); }
    // True when the last Run (or OnStart) ended by an exception (std::bad_alloc when memory ran
    // out): the thread then ended without finishing its work, and its owner tells the failure on.
    // An exception never leaves the thread, which would end the process.
    bool HasFailed() const { return m_bFailed.load(); }

protected:
    virtual void Run() = 0;
    virtual void OnStart() {}

private:
    static void* ThreadBody(void* pvThis);
    void Join();

    pthread_t m_oHandle{};
    bool m_bHasHandle = false;
    std::atomic<uint32_t> m_nThreadId{0};
    int m_nStackSize;
    CVelEvent m_oStopEvent;
    CVelEvent m_oStartedEvent;
    std::atomic<int> m_nState{THREAD_STATE_NEW};
    std::atomic<int> m_nStartError{0};
    std::atomic<bool> m_bFailed{false};
};

// Sleeps the calling thread for nSeconds * 1000 + nMilliseconds ms.
void SleepFor(int nSeconds, int nMilliseconds);
// The current UTC time as whole seconds since 01.01.1970 and nanoseconds within the second
// (millisecond resolution).
void GetTimeSinceEpoch(int& nSeconds, int& nNanoseconds);
// The current UTC time plus the given span, nanoseconds normalised to 0..999,999,999.
void GetTimeAfter(int& nSeconds, int& nNanoseconds, int nAddSeconds, int nAddNanoseconds);

// Starts oBody on a new thread with SIGINT, SIGTERM and SIGABRT blocked, so that the kernel
// never hands a process-directed termination signal to it: the signal handling stops such
// threads and must not find one of them interrupted. The caller's own mask is left as it was.
// False when the system gives no thread (oThread is then left without one). An exception that
// oBody throws ends the thread, not the process.
bool StartThreadWithoutTerminationSignals(std::function<void()> oBody, std::thread& oThread);

// For tests of what callers do when the system gives no thread: after the next iAfter thread
// starts, iCount starts (CVelThread::Start and StartThreadWithoutTerminationSignals) fail as
// the system's would.
void FailNextThreadStarts(int iCount, int iAfter = 0);
