#include "progressdialogex.h"

#include "i18n.h"
#include "jobsetup.h"
#include "progressforwarder.h"

using namespace FX;

FXDEFMAP(CProgressDialogEx)
CProgressDialogExMap[] = {
    FXMAPFUNC(SEL_COMMAND, FXDialogBox::ID_CANCEL, CProgressDialogEx::onCmdCancel),
    FXMAPFUNC(SEL_CLOSE, 0, CProgressDialogEx::onCmdClose),
    FXMAPFUNC(SEL_IO_READ, CProgressDialogEx::ID_PROGRESS_STEP, CProgressDialogEx::onProgressStep),
    FXMAPFUNC(SEL_IO_READ, CProgressDialogEx::ID_PROGRESS_TOTAL, CProgressDialogEx::onProgressTotal),
    FXMAPFUNC(SEL_IO_READ, CProgressDialogEx::ID_PROGRESS_FINISHED, CProgressDialogEx::onProgressFinished),
};
FXIMPLEMENT(CProgressDialogEx, FXProgressDialog, CProgressDialogExMap, ARRAYNUMBER(CProgressDialogExMap))

CProgressDialogEx::CProgressDialogEx() = default;

CProgressDialogEx::CProgressDialogEx(FXWindow* owner, bool writeMode)
    : FXProgressDialog(owner, _("Processing request"), "Data request is started.",
                       DECOR_TITLE | DECOR_BORDER | DECOR_RESIZE | PROGRESSDIALOG_CANCEL, 0, 0, 400, 0)
{
    m_bWriteMode = writeMode;
    m_pForwarder = std::make_unique<CProgressForwarder>(getApp(), this, ID_PROGRESS_TOTAL, ID_PROGRESS_STEP,
                                                        ID_PROGRESS_FINISHED);
}

// A dialog closes itself only once its job has ended or been cancelled; a job still running here
// had its modal loop ended from outside (a terminating signal stops every loop of the program):
// m_oWorkerJoin cancels it as the button does and waits for its end.
CProgressDialogEx::~CProgressDialogEx() = default;

FXuint CProgressDialogEx::execute(FXuint placement)
{
    create();
    show(placement);
    ShowMessage(_("Connecting to hardware ... "));
    SetButtonLabel(false);
    if (!m_pForwarder->IsOpen() || !StartWorker())
    {
        // Nothing will report: the job ends here, as a failure the user sees.
        ShowMessage(JobNotStartedText().c_str());
        m_oState.OnFinished();
        SetButtonLabel(true);
    }
    return getApp()->runModalFor(this);
}

void CProgressDialogEx::ShowMessage(const FXString& text)
{
    setMessage(text);
    // A top window keeps the width it was given; the final text (with its elapsed time) is
    // longer than the 400 pixels the dialog starts with in either language.
    if (id() == 0)
        return; // not created: nothing to measure with yet
    const FXint wanted = FXMIN(getDefaultWidth(), getRoot()->getDefaultWidth());
    if (wanted > getWidth())
        resize(wanted, getHeight());
}

void CProgressDialogEx::SetButtonLabel(bool accept)
{
    if (cancel != nullptr)
        cancel->setText(accept ? _("&Accept") : _("&Cancel"));
}

// --- GUI thread --------------------------------------------------------------------------------

long CProgressDialogEx::onProgressTotal(FXObject*, FXSelector, void*)
{
    m_oState.OnNotice();
    setTotal(static_cast<FXuint>(m_pForwarder->GetTotal()));
    setProgress(0);
    return 1;
}

long CProgressDialogEx::onProgressStep(FXObject*, FXSelector, void*)
{
    m_oState.OnNotice();
    setProgress(static_cast<FXuint>(m_pForwarder->GetProgress()));
    ShowMessage(m_pForwarder->GetText().c_str());
    return 1;
}

long CProgressDialogEx::onProgressFinished(FXObject*, FXSelector, void*)
{
    ShowMessage(m_pForwarder->GetText().c_str());
    m_oState.OnFinished();
    SetButtonLabel(true);
    return 1;
}

void CProgressDialogEx::Apply(CProgressDialogState::Action action)
{
    switch (action)
    {
    case CProgressDialogState::ACTION_CANCEL_JOB:
        Cancel();
        SetButtonLabel(true);
        break;
    case CProgressDialogState::ACTION_CLOSE:
        Close();
        break;
    case CProgressDialogState::ACTION_NONE:
        break;
    }
}

long CProgressDialogEx::onCmdCancel(FXObject*, FXSelector, void*)
{
    Apply(m_oState.OnButton());
    return 1;
}

long CProgressDialogEx::onCmdClose(FXObject*, FXSelector, void*)
{
    Apply(m_oState.OnCloseRequest());
    return 1;
}

void CProgressDialogEx::Close()
{
    FXProgressDialog::onCmdCancel(this, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
    if (!m_bWriteMode && getOwner() != nullptr)
        getOwner()->handle(this, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
}
