/*
 * Splits a job's progress between two threads: the worker's methods keep the bytes done and the
 * text under the mutex and return the notice to queue, while Take applies each notice to the bar's
 * total, position and end on the GUI thread alone, without the lock.
 */
#include "progresshandover.h"

#include <algorithm>
#include <cstdint>

CProgressHandover::Notice CProgressHandover::BeginPhase(int total)
{
    CVelMutexLock oLock(m_oMutex);
    m_nDone = 0;
    return {NOTICE_TOTAL, total};
}

int CProgressHandover::AddStep(int count)
{
    CVelMutexLock oLock(m_oMutex);
    if (count > 0)
        m_nDone = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(m_nDone) + count, INT32_MAX));
    return m_nDone;
}

int CProgressHandover::GetDone()
{
    CVelMutexLock oLock(m_oMutex);
    return m_nDone;
}

CProgressHandover::Notice CProgressHandover::SetText(const std::string& text)
{
    CVelMutexLock oLock(m_oMutex);
    m_strText = text;
    return {NOTICE_STEP, m_nDone};
}

CProgressHandover::Notice CProgressHandover::Finish(int rc)
{
    // No lock: the result travels in the notice itself.
    return {NOTICE_FINISHED, rc};
}

bool CProgressHandover::Take(const Notice& notice)
{
    // After the finished notice, a step queued behind it is refused.
    if (m_bFinished)
        return false;
    switch (notice.kind)
    {
    case NOTICE_TOTAL:
        m_nTotal = notice.value > 0 ? notice.value : 0;
        m_nProgress = 0;
        return true;
    case NOTICE_STEP:
        // The value is the phase's running sum; 1200 done of a 1000-byte phase shows 1000.
        m_nProgress = BarProgress(notice.value, m_nTotal);
        return true;
    case NOTICE_FINISHED:
        m_bFinished = true;
        m_nResult = notice.value;
        return true;
    }
    return false;
}

std::string CProgressHandover::GetText()
{
    CVelMutexLock oLock(m_oMutex);
    return m_strText;
}

int CProgressHandover::BarProgress(int done, int total)
{
    if (done < 0 || total <= 0)
        return 0;
    return done > total ? total : done;
}
