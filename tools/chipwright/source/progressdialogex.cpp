#include "progressdialogex.h"

#include <algorithm>

void CProgressHandover::BeginPhase()
{
    CVelMutexLock oLock(m_oMutex);
    m_nDone = 0;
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

void CProgressHandover::SetText(const std::string& text)
{
    CVelMutexLock oLock(m_oMutex);
    m_strText = text;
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

void CProgressDialogState::OnNotice()
{
    if (m_eState == STATE_CONNECTING)
        m_eState = STATE_RUNNING;
}

CProgressDialogState::Action CProgressDialogState::OnFinished()
{
    if (m_eState == STATE_CLOSED)
        return ACTION_NONE;
    m_eState = STATE_FINISHED;
    if (m_bCloseWhenFinished)
    {
        m_eState = STATE_CLOSED;
        return ACTION_CLOSE;
    }
    return ACTION_NONE;
}

CProgressDialogState::Action CProgressDialogState::OnButton()
{
    switch (m_eState)
    {
    case STATE_CONNECTING:
    case STATE_RUNNING:
        m_eState = STATE_CANCELLING;
        return ACTION_CANCEL_JOB;
    case STATE_CANCELLING:
    case STATE_FINISHED:
        m_eState = STATE_CLOSED;
        return ACTION_CLOSE;
    case STATE_CLOSED:
        break;
    }
    return ACTION_NONE;
}

CProgressDialogState::Action CProgressDialogState::OnCloseRequest()
{
    switch (m_eState)
    {
    case STATE_CONNECTING:
    case STATE_RUNNING:
        m_eState = STATE_CANCELLING;
        m_bCloseWhenFinished = true;
        return ACTION_CANCEL_JOB;
    case STATE_CANCELLING:
        m_bCloseWhenFinished = true;
        return ACTION_NONE;
    case STATE_FINISHED:
        m_eState = STATE_CLOSED;
        return ACTION_CLOSE;
    case STATE_CLOSED:
        break;
    }
    return ACTION_NONE;
}
