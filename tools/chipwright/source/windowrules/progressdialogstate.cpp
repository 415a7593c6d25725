/*
 * Moves the progress dialog through a job's states and tells the caller what the button or a close
 * request must do.
 */
#include "progressdialogstate.h"

void CProgressDialogState::OnNotice()
{
    // Only the first notice changes the state; one that arrives while cancelling keeps it.
    if (m_eState == STATE_CONNECTING)
        m_eState = STATE_RUNNING;
}

void CProgressDialogState::OnFinished()
{
    if (m_eState != STATE_CLOSED)
        m_eState = STATE_FINISHED;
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
    return OnButton();
}
