// What the progress dialog's one button does in each state of an interactive job.
#pragma once

// The job as the progress dialog sees it. The state is kept here rather than read back from the
// button's label, which a message catalogue may translate in any way.
class CProgressDialogState
{
public:
    enum State
    {
        STATE_CONNECTING,
        STATE_RUNNING,
        STATE_CANCELLING,
        STATE_FINISHED,
        STATE_CLOSED
    };
    enum Action
    {
        ACTION_NONE,
        ACTION_CANCEL_JOB,
        ACTION_CLOSE
    };

    State GetState() const { return m_eState; }
    // The button reads "&Accept" (true) or "&Cancel" (false); a closed dialog keeps its last label.
    bool IsAcceptLabel() const { return m_eState != STATE_CONNECTING && m_eState != STATE_RUNNING; }
    bool IsJobRunning() const
    {
        return m_eState == STATE_CONNECTING || m_eState == STATE_RUNNING || m_eState == STATE_CANCELLING;
    }

    // A total or text notice of the worker arrived.
    void OnNotice();
    // The finished notice arrived; ACTION_CLOSE when the window was asked to close meanwhile.
    Action OnFinished();
    // The button (or the cancel keys): cancels a running job, else closes the dialog.
    Action OnButton();
    // The window manager asks to close: a running job is cancelled and the dialog closes once
    // the job has ended, so that no unfinished job is left behind a closed window.
    Action OnCloseRequest();

private:
    State m_eState = STATE_CONNECTING;
    bool m_bCloseWhenFinished = false;
};
