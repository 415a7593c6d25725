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
    // The finished notice arrived: the dialog shows how the job ended until it is closed.
    void OnFinished();
    // The button (or the cancel keys): cancels a running job, else closes the dialog.
    Action OnButton();
    // The window manager asks to close: the one way out of the modal dialog besides the button,
    // so it does what the button does. A running job is cancelled and its end shown, as after
    // "&Cancel"; what the job did is never hidden by a window that just vanishes.
    Action OnCloseRequest();

private:
    State m_eState = STATE_CONNECTING;
};
