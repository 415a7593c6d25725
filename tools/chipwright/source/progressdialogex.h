// The progress dialog of an interactive job, and CProgressDialogState, which keeps what the
// dialog's one button does in each state of the job.
#pragma once

#include <fx.h>

#include "iprogressdialog.h"

#include <memory>
#include <string>

class CProgressForwarder;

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

// The modal dialog that shows one interactive job: a message line, a progress bar and one
// button that first cancels the job and then closes the dialog. The engine's calls arrive on the
// job's worker thread and are handed to the GUI thread by a CProgressForwarder.
class CProgressDialogEx : public FX::FXProgressDialog, public IProgressDialog
{
    FXDECLARE(CProgressDialogEx)
public:
    enum
    {
        ID_PROGRESS_STEP = FX::FXProgressDialog::ID_LAST + 1,
        ID_PROGRESS_TOTAL,
        ID_PROGRESS_FINISHED,
        ID_LAST
    };

    CProgressDialogEx(FX::FXWindow* owner, bool writeMode);
    ~CProgressDialogEx() override;

    FX::FXuint execute(FX::FXuint placement = FX::PLACEMENT_CURSOR) override;
    void SetButtonLabel(bool accept);

    const CProgressDialogState& GetState() const { return m_oState; }
    FX::FXButton* GetButton() const { return cancel; }
    FX::FXProgressBar* GetProgressBar() const { return progress; }

    // Worker thread.
    void SetTotal(int total) override;
    void SetStep(int count) override;
    void SetText(const std::string& text) override;
    void OnProgrammingFinished(int rc) override;

    long onCmdCancel(FX::FXObject*, FX::FXSelector, void*);
    long onCmdClose(FX::FXObject*, FX::FXSelector, void*);
    long onProgressStep(FX::FXObject*, FX::FXSelector, void*);
    long onProgressTotal(FX::FXObject*, FX::FXSelector, void*);
    long onProgressFinished(FX::FXObject*, FX::FXSelector, void*);

protected:
    CProgressDialogEx();

private:
    CProgressDialogEx(const CProgressDialogEx&) = delete;
    CProgressDialogEx& operator=(const CProgressDialogEx&) = delete;

    // Ends the modal loop; a read job's dialog also closes its owner, which then shows the image.
    void Close();
    // Carries out what the state machine asks for after a button press or a close request.
    void Apply(CProgressDialogState::Action action);
    // Shows a message line, widening the dialog (up to the screen's width) so that it shows whole.
    void ShowMessage(const FX::FXString& text);

    std::unique_ptr<CProgressForwarder> m_pForwarder;
    CProgressDialogState m_oState;
};
