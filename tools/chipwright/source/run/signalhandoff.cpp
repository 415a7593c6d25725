/*
 * Coordinates the signal watcher and the main thread through one mutex and condition variable:
 * AwaitRunEnd marks the signal and calls cancel and relay once, then waits until ParkIfSignalled
 * or Leave moves the phase off running and wakes it; a relay or cancel set after the signal is
 * called as it is set.
 */
#include "signalhandoff.h"

void CSignalHandOff::SetRelay(std::function<void()> relay)
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    m_oRelay = std::move(relay);
    if (m_bSignalled && m_oRelay)
        m_oRelay();
}

void CSignalHandOff::SetCancel(std::function<void()> cancel)
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    m_oCancel = std::move(cancel);
    // Only while running: once parked or left, what cancel reaches may be gone.
    if (m_bSignalled && m_ePhase == PHASE_RUNNING && m_oCancel)
        m_oCancel();
}

bool CSignalHandOff::AwaitRunEnd(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> lock(m_oMutex);
    if (m_ePhase != PHASE_RUNNING)
        return true;
    if (!m_bSignalled)
    {
        m_bSignalled = true;
        if (m_oCancel)
            m_oCancel();
        if (m_oRelay)
            m_oRelay();
    }
    return m_oChanged.wait_for(lock, bound, [this] { return m_ePhase != PHASE_RUNNING; });
}

bool CSignalHandOff::ParkIfSignalled()
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    if (!m_bSignalled)
    {
        m_ePhase = PHASE_LEAVING;
        return false;
    }
    m_ePhase = PHASE_PARKED;
    m_oChanged.notify_all();
    return true;
}

void CSignalHandOff::Leave()
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    m_ePhase = PHASE_LEAVING;
    m_oChanged.notify_all();
}

bool CSignalHandOff::WasSignalled() const
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    return m_bSignalled;
}
