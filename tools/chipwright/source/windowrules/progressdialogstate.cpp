#include "progressdialogstate.h"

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
