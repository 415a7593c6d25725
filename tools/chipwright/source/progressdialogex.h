// The progress dialog of an interactive job; what its one button does in each state of the job
// is CProgressDialogState's (progressdialogstate.h).
#pragma once

#include <fx.h>

#include "iprogressdialog.h"
#include "progressdialogstate.h"
#include "progressforwarder.h"
#include "workerjoin.h"

#include <memory>
#include <string>

// The modal dialog that shows one interactive job: a message line, a progress bar and one
// button that first cancels the job and then closes the dialog. The engine's calls arrive on the
// job's worker thread and are handed to the GUI thread by a CProgressForwarder.
class CProgressDialogEx : public FX::FXProgressDialog, public CForwardedProgressDialog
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

    CProgressDialogState m_oState;
    // Last: the join cancels a job still running and waits for its end before any member goes.
    CWorkerJoin m_oWorkerJoin{*this};
};
