// Thread synchronisation of the base library: a recursive mutex, an auto-reset event and the
// scoped lock. Every other component synchronises through these three classes.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Unnamed recursive mutex, created unowned. The owning thread may lock it again and needs one
// Unlock per Lock before another thread can take it.
class CVelMutex
{
public:
    CVelMutex();
    virtual ~CVelMutex();

    CVelMutex(const CVelMutex&) = delete;
    CVelMutex& operator=(const CVelMutex&) = delete;

    // Time-out in ms: -1 (any negative) waits without limit, 0 tries once.
    // Returns 0 when the mutex was acquired, 1 otherwise.
    int Lock(int nTimeoutMs = -1);
    // Releases one level of ownership; false when the calling thread does not own the mutex.
    bool Unlock();

private:
    // Ownership is kept by hand over a plain mutex and a condition: the timed wait runs on the
    // monotonic clock, a non-owner's unlock is refused before it reaches the platform, and
    // ThreadSanitizer sees every acquisition.
    std::mutex m_oLock;
    std::condition_variable m_oReleased;
    std::thread::id m_oOwner;
    unsigned m_nDepth = 0;
};

// Unnamed auto-reset event, created not signalled: a signal stays set until exactly one wait
// consumes it; signalling an event that is already set changes nothing.
class CVelEvent
{
public:
    CVelEvent();
    virtual void SetObjectName(const char* pszObjectName);
    virtual ~CVelEvent();

    CVelEvent(const CVelEvent&) = delete;
    CVelEvent& operator=(const CVelEvent&) = delete;

    void Signal();
    bool Reset();
    // Time-out in ms: -1 (any negative) waits without limit, 0 polls. True only when the event
    // was signalled within the time; the successful wait consumes the signal.
    bool Wait(int nTimeoutMs = -1);

    // Waits until any one of the events is signalled and consumes that one signal. Returns the
    // index of the event that released the wait (the lowest when several are set), -1 on
    // time-out or when the list is empty or holds a null pointer.
    static int WaitForAny(const std::vector<CVelEvent*>& oEvents, int nTimeoutMs = -1);

    std::string GetObjectName() const;

private:
    struct CWaiter;

    bool TryConsumeLocked();
    void AddWaiter(CWaiter* poWaiter);
    void RemoveWaiter(CWaiter* poWaiter);

    mutable std::mutex m_oLock;
    std::condition_variable m_oCondition;
    bool m_bSignalled = false;
    // WaitForAny callers currently waiting on this event (among others).
    std::vector<CWaiter*> m_oWaiters;
    std::string m_strObjectName;
};

// Holds a CVelMutex (infinite wait) for the lifetime of a block.
class CVelMutexLock
{
public:
    explicit CVelMutexLock(CVelMutex& oMutex);
    ~CVelMutexLock();

    CVelMutexLock(const CVelMutexLock&) = delete;
    CVelMutexLock& operator=(const CVelMutexLock&) = delete;

private:
    CVelMutex& m_oMutex;
};
