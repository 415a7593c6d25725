/*
 * Builds a recursive mutex from a plain mutex and a condition variable, keeping the owner's id and
 * the depth by hand, and an auto-reset event from a flag guarded by its own lock. Wait callers
 * sleep on the event's condition, while each WaitForAny call puts a waiter record from its stack
 * on every event it watches. Signal sets the flag and wakes both kinds. The scoped lock pairs an
 * unbounded Lock with Unlock.
 */
#include "velmutex.h"

#include <algorithm>
#include <chrono>

CVelMutex::CVelMutex() = default;

CVelMutex::~CVelMutex() = default;

int CVelMutex::Lock(int nTimeoutMs)
{
    const std::thread::id oSelf = std::this_thread::get_id();
    std::unique_lock<std::mutex> oGuard(m_oLock);
    // The owner re-entering only deepens the count and never waits, whatever the time-out.
    if (m_nDepth > 0 && m_oOwner == oSelf)
    {
        ++m_nDepth;
        return 0;
    }
    // Any non-zero depth here belongs to another thread; the predicate is tested before any wait,
    // so a zero time-out gives one try.
    const auto oFree = [this] { return m_nDepth == 0; };
    if (nTimeoutMs < 0)
        m_oReleased.wait(oGuard, oFree);
    else if (!m_oReleased.wait_for(oGuard, std::chrono::milliseconds(nTimeoutMs), oFree))
        return 1;
    m_oOwner = oSelf;
    m_nDepth = 1;
    return 0;
}

bool CVelMutex::Unlock()
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    // An unlock by a non-owner, or of a free mutex, changes nothing.
    if (m_nDepth == 0 || m_oOwner != std::this_thread::get_id())
        return false;
    if (--m_nDepth == 0)
    {
        m_oOwner = std::thread::id();
        // Waking one waiter is enough: whichever thread first sees depth zero takes the whole
        // mutex.
        m_oReleased.notify_one();
    }
    return true;
}

// One WaitForAny call: the events it waits on set the flag and wake it.
struct CVelEvent::CWaiter
{
    std::mutex oLock;
    std::condition_variable oCondition;
    bool bNotified = false;
};

CVelEvent::CVelEvent() = default;

CVelEvent::~CVelEvent() = default;

void CVelEvent::SetObjectName(const char* pszObjectName)
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    m_strObjectName = pszObjectName != nullptr ? pszObjectName : "";
}

std::string CVelEvent::GetObjectName() const
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    return m_strObjectName;
}

void CVelEvent::Signal()
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    m_bSignalled = true;
    // Every waiter re-checks the flag under the lock, so only one of them consumes it.
    m_oCondition.notify_all();
    for (CWaiter* poWaiter : m_oWaiters)
    {
        // The waiter lock is taken while the event lock is held; WaitForAny releases its waiter
        // lock before it touches any event lock, so the two are never taken in the other order.
        std::lock_guard<std::mutex> oWaiterGuard(poWaiter->oLock);
        poWaiter->bNotified = true;
        poWaiter->oCondition.notify_all();
    }
}

bool CVelEvent::Reset()
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    m_bSignalled = false;
    return true;
}

bool CVelEvent::TryConsumeLocked()
{
    // Caller holds m_oLock; clearing the flag here is what makes the event auto-reset.
    if (!m_bSignalled)
        return false;
    m_bSignalled = false;
    return true;
}

bool CVelEvent::Wait(int nTimeoutMs)
{
    std::unique_lock<std::mutex> oGuard(m_oLock);
    if (nTimeoutMs < 0)
        m_oCondition.wait(oGuard, [this] { return m_bSignalled; });
    else if (!m_oCondition.wait_for(oGuard, std::chrono::milliseconds(nTimeoutMs),
                                    [this] { return m_bSignalled; }))
        return false;
    // A timed-out wait has already returned false, so this always consumes the signal and returns
    // true.
    return TryConsumeLocked();
}

void CVelEvent::AddWaiter(CWaiter* poWaiter)
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    m_oWaiters.push_back(poWaiter);
}

void CVelEvent::RemoveWaiter(CWaiter* poWaiter)
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    m_oWaiters.erase(std::remove(m_oWaiters.begin(), m_oWaiters.end(), poWaiter), m_oWaiters.end());
}

int CVelEvent::WaitForAny(const std::vector<CVelEvent*>& oEvents, int nTimeoutMs)
{
    if (oEvents.empty() || std::find(oEvents.begin(), oEvents.end(), nullptr) != oEvents.end())
        return -1;

    // Fixed once, so wake-ups that find nothing to consume do not stretch the total time-out.
    const auto oDeadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(nTimeoutMs, 0));
    // Lives on this stack frame while every event holds its address, so each path after
    // registration must pass through the RemoveWaiter loop.
    CWaiter oWaiter;
    for (CVelEvent* poEvent : oEvents)
        poEvent->AddWaiter(&oWaiter);

    int nIndex = -1;
    for (;;)
    {
        {
            std::lock_guard<std::mutex> oGuard(oWaiter.oLock);
            oWaiter.bNotified = false;
        }
        // A signal that arrives after this scan sets bNotified, so the wait below cannot miss it.
        for (size_t i = 0; i < oEvents.size() && nIndex < 0; ++i)
        {
            std::lock_guard<std::mutex> oGuard(oEvents[i]->m_oLock);
            if (oEvents[i]->TryConsumeLocked())
                nIndex = static_cast<int>(i);
        }
        // The scan stops at the first signal it consumes, so the lowest set index wins and the
        // other events keep theirs.
        if (nIndex >= 0)
            break;

        std::unique_lock<std::mutex> oGuard(oWaiter.oLock);
        // A wake-up whose signal another waiter consumed first finds nothing on the next scan and
        // waits again; only the deadline ends a timed wait with -1.
        if (nTimeoutMs < 0)
            oWaiter.oCondition.wait(oGuard, [&oWaiter] { return oWaiter.bNotified; });
        else if (!oWaiter.oCondition.wait_until(oGuard, oDeadline, [&oWaiter] { return oWaiter.bNotified; }))
            break;
    }

    for (CVelEvent* poEvent : oEvents)
        poEvent->RemoveWaiter(&oWaiter);
    return nIndex;
}

CVelMutexLock::CVelMutexLock(CVelMutex& oMutex) : m_oMutex(oMutex)
{
    // The unbounded wait always returns 0, so the result needs no check.
    m_oMutex.Lock(-1);
}

CVelMutexLock::~CVelMutexLock()
{
    m_oMutex.Unlock();
}
