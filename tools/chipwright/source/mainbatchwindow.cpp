#include "mainbatchwindow.h"

#include "batchfailure.h"
#include "batchoptions.h"
#include "chipwrightapp.h"
#include "chipwrightsettings.h"
#include "eeprom.h"
#include "hexfile.h"
#include "i18n.h"
#include "jobsetup.h"
#include "programmerinfo.h"
#include "progressforwarder.h"
#include "runoutcome.h"
#include "veltrace.h"

#include <fxkeys.h>

#include <cerrno>
#include <cstring>

using namespace FX;

namespace
{
// Descriptors a job opens one after another before its read is saved: the file a write loads, the
// settings store's new file, then the connection to the adapter. The connection's socket is made
// first and held; each file before it is opened in the socket's place on a thread with a
// descriptor table of its own, and closed again there, so one descriptor serves all three and no
// other thread (a monitor's accept) can take it between them. A read's save holds its own
// (CHexfile::DescriptorsToSave says how many), since the connection is still open when it runs.
//
// Holds what the job still needs of its descriptors: a process short of them is refused while
// refusing costs nothing (nothing has been sent), and is told so, not that a step failed for some
// other reason.
bool HoldJobDescriptors(CDescriptorReserve& reserve, int save)
{
    if (reserve.HoldSocket() && (reserve.Held() >= save || reserve.Hold(save - reserve.Held())))
        return true;
    VEL_TRACE(g_oGlobalTrace, TRACE_WARNING, "Too few descriptors for the job: " << std::strerror(errno));
    return false;
}
} // namespace

FXDEFMAP(CMainBatchWindow)
CMainBatchWindowMap[] = {
    FXMAPFUNC(SEL_COMMAND, CMainBatchWindow::ID_CANCEL, CMainBatchWindow::onCmdCancel),
    FXMAPFUNC(SEL_COMMAND, CMainBatchWindow::ID_ABOUT, CMainBatchWindow::onCmdAbout),
    FXMAPFUNC(SEL_COMMAND, CMainBatchWindow::ID_HELP, CMainBatchWindow::onCmdHelp),
    FXMAPFUNC(SEL_CLOSE, 0, CMainBatchWindow::onCloseRequest),
    FXMAPFUNC(SEL_CLOSE, CMainBatchWindow::ID_CLOSE_REQUEST, CMainBatchWindow::onCloseRequest),
    FXMAPFUNC(SEL_IO_READ, CMainBatchWindow::ID_PROGRESS_TOTAL, CMainBatchWindow::onProgressTotal),
    FXMAPFUNC(SEL_IO_READ, CMainBatchWindow::ID_PROGRESS_STEP, CMainBatchWindow::onProgressStep),
    FXMAPFUNC(SEL_IO_READ, CMainBatchWindow::ID_PROGRESS_FINISHED, CMainBatchWindow::onProgressFinished),
};
FXIMPLEMENT(CMainBatchWindow, FXMainWindow, CMainBatchWindowMap, ARRAYNUMBER(CMainBatchWindowMap))

CMainBatchWindow::CMainBatchWindow() = default;

CMainBatchWindow::CMainBatchWindow(CChipwrightApp* app, CChipwrightSettings& settings,
                                   const BatchOptionValues& options, const CEEPromTypeList& types,
                                   CRunOutcome& outcome)
    : FXMainWindow(app, "Chipwright (Batch-Mode)", app->GetIcons().Big(), app->GetIcons().Mini(), DECOR_ALL),
      m_pSettings(&settings), m_pOptions(&options), m_pTypes(&types), m_pOutcome(&outcome)
{
    m_pToolBarShell = new FXToolBarShell(this, FRAME_RAISED, 0, 0, 0, 0, 4, 4);
    auto* dock = new FXDockSite(this, LAYOUT_SIDE_TOP | LAYOUT_FILL_X);
    m_pToolBar = new FXToolBar(dock, m_pToolBarShell, LAYOUT_DOCK_NEXT | LAYOUT_SIDE_TOP | FRAME_RAISED, 0, 0,
                               0, 0, 3, 3, 2, 2, 4, 4);
    new FXButton(m_pToolBar, _("\t\tAbout Chipwright."), app->GetIcons().About(), this, ID_ABOUT,
                 BUTTON_TOOLBAR | FRAME_RAISED);
    new FXButton(m_pToolBar, _("\t\tOnline Help of Chipwright."), app->GetIcons().Help(), this, ID_HELP,
                 BUTTON_TOOLBAR | FRAME_RAISED);
    new FXButton(m_pToolBar, _("\tEsc\tCancel and quit."), app->GetIcons().Quit(), this, ID_CANCEL,
                 BUTTON_TOOLBAR);

    new FXStatusBar(this, LAYOUT_SIDE_BOTTOM | LAYOUT_FILL_X | STATUSBAR_WITH_DRAGCORNER);

    auto* frame = new FXVerticalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10);
    m_pProgrammerInfo =
        new CProgrammerInfo(frame, CJobSetup::SettingsOfBatchRun(options), false, LAYOUT_FILL_X);
    m_pProgrammerInfo->SetFileName(options.strFileName.c_str());
    new FXHorizontalSeparator(frame, SEPARATOR_GROOVE | LAYOUT_FILL_X);
    auto* progress = new FXVerticalFrame(frame, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, DEFAULT_SPACING,
                                         DEFAULT_SPACING, DEFAULT_SPACING, DEFAULT_SPACING, 0, 10);
    m_pProgressBar = new FXProgressBar(progress, nullptr, 0,
                                       PROGRESSBAR_PERCENTAGE | PROGRESSBAR_HORIZONTAL | FRAME_SUNKEN |
                                           FRAME_THICK | LAYOUT_FILL_X | LAYOUT_FIX_HEIGHT,
                                       0, 0, 0, 20);
    m_pStatusLabel = new FXLabel(progress, FXString::null, nullptr,
                                 JUSTIFY_LEFT | LAYOUT_FILL_X | LAYOUT_FIX_HEIGHT, 0, 0, 0, 30);

    // Escape is the cancel button's key, as its tool tip says.
    getAccelTable()->addAccel(MKUINT(KEY_Escape, 0), this, FXSEL(SEL_COMMAND, ID_CANCEL));
    // The window manager's close reaches this window first (see onCloseRequest).
    setTarget(this);
    setSelector(ID_CLOSE_REQUEST);

    m_pForwarder = std::make_unique<CProgressForwarder>(app, this, ID_PROGRESS_TOTAL, ID_PROGRESS_STEP,
                                                        ID_PROGRESS_FINISHED);
}

CMainBatchWindow::~CMainBatchWindow()
{
    VEL_TRACE(g_oGlobalTrace, TRACE_DEBUG2, "CMainBatchWindow Destruktor" << VEL_TRACE_POS);
    // A job still running here (the run ended another way) is cancelled and waited for by
    // m_oWorkerJoin, before the members it uses go.
    delete m_pToolBarShell;
    m_pToolBarShell = nullptr;
}

CChipwrightApp* CMainBatchWindow::GetApplication() const
{
    return CChipwrightApp::FromApp(getApp());
}

void CMainBatchWindow::create()
{
    FXMainWindow::create();
    if (!m_pOptions->bNoWindow)
        show(PLACEMENT_SCREEN);
    StartJob();
}

void CMainBatchWindow::StartJob()
{
    if (!m_pForwarder->IsOpen())
    {
        // The job's end could never reach this window, and the run would wait for it forever.
        RefuseStart();
        return;
    }
    const std::string& typeName = m_pOptions->strEEPromType;
    if (!m_pTypes->Contains(typeName))
    {
        const std::string text = "Selected EEPROM (" + typeName + ") not found";
        VEL_TRACE(g_oGlobalTrace, TRACE_WARNING, text);
        EndWithFailure(EXIT_UNKNOWN_EEPROM, text);
        return;
    }
    const ProgrammerMode command = m_pOptions->Command();
    switch (command)
    {
    case MODE_WRITE:
    case MODE_CLEAR:
        m_bWriteMode = IsWriteMode(command);
        VEL_TRACE(g_oGlobalTrace, TRACE_INFO, "Before WriteData.");
        WriteData();
        break;
    case MODE_READ:
        m_bWriteMode = IsWriteMode(command);
        VEL_TRACE(g_oGlobalTrace, TRACE_INFO, "Before ReadData.");
        ReadData();
        break;
    }
}

CJobSetup CMainBatchWindow::JobOfRun(const BatchOptionValues& options, const CEEPromTypeList& types)
{
    // The job only starts for a type of the list, so the name stored is the one the command line
    // gave.
    return CJobSetup(CJobSetup::SettingsOfBatchRun(options), types.Find(options.strEEPromType),
                     options.Command());
}

int CMainBatchWindow::WriteData()
{
    const CJobSetup job = JobOfRun(*m_pOptions, *m_pTypes);
    // A type no job can use is refused before the file is read: its own text says more than
    // what the file's load would say.
    if (!job.IsUsable())
        return EndWithFailure(CHexProgrammer::ERR_INVALID_TYPE,
                              CHexProgrammer::ErrorText(CHexProgrammer::ERR_INVALID_TYPE));
    const bool loads = job.GetMode() != MODE_CLEAR;
    if (!HoldJobDescriptors(m_oReserve, 0))
    {
        return RefuseStart();
    }
    m_pHexfile = std::make_unique<CHexfile>();
    m_pHexfile->SetObjectName("CMainBatchWindow:m_pHexfile");
    // Without a display there is no cursor to show.
    const bool cursor = getApp()->isInitialized() && !m_pOptions->bNoWindow;
    if (cursor)
        getApp()->beginWaitCursor();
    VEL_TRACE(g_oGlobalTrace, TRACE_DEBUG2, "Loading hexfile " << m_pOptions->strFileName << VEL_TRACE_POS);
    int result = 0;
    std::string failure;
    if (!loads)
    {
        job.PrepareImage(*m_pHexfile);
    }
    else
    {
        result = m_oReserve.RunInPlaceOfSocket(
            [&] {
                return job.LoadImage(*m_pHexfile, m_pOptions->strFileName.c_str(), m_pOptions->nFileType,
                                     failure);
            });
    }
    VEL_TRACE(g_oGlobalTrace, TRACE_DEBUG2, "Hexfile loaded." << VEL_TRACE_POS);
    if (cursor)
        getApp()->endWaitCursor();
    if (result != 0)
        return EndWithFailure(result, failure);
    return SetUpJob(job);
}

int CMainBatchWindow::ReadData()
{
    const CJobSetup job = JobOfRun(*m_pOptions, *m_pTypes);
    m_pHexfile = std::make_unique<CHexfile>();
    m_pHexfile->SetFileName(m_pOptions->strFileName.c_str());
    m_pHexfile->SetObjectName("CMainBatchWindow:m_pHexfile");
    job.PrepareImage(*m_pHexfile);
    return SetUpJob(job);
}

int CMainBatchWindow::SetUpJob(const CJobSetup& job)
{
    // A job that must not start is refused here, before anything is sent to the adapter.
    CHexProgrammerEx* programmer = CreateProgrammer(m_pHexfile.get());
    // From here on a cancel reaches the programmer itself; one that came before is passed on.
    if (m_bCancelRequested)
        programmer->Cancel();
    const int check = job.Configure(*programmer);
    if (check != 0)
        return EndWithFailure(check, CHexProgrammer::ErrorText(check));
    // A process short of descriptors would read the chip and then fail to save it: what the job
    // opens once it has begun is held now (a write holds its socket since before its load), each
    // for its own step alone: the settings store's file in the socket's place, the save's on its
    // own descriptor table (RunWithHeld). The save holds what it would open for its target as it
    // stands now.
    m_nSaveDescriptors =
        job.IsWriteMode() ? 0 : CHexfile::DescriptorsToSave(m_pHexfile->GetFileName().c_str());
    if (!HoldJobDescriptors(m_oReserve, m_nSaveDescriptors))
    {
        return RefuseStart();
    }
    m_pSettings->StoreJob(job);
    // On disk now: a run that a signal ends while the job is stuck still leaves them. A process
    // whose memory runs so short that the store cannot be written has none for the job either:
    // the job is refused before anything is sent.
    constexpr int kNoMemory = 2;
    const int stored = m_oReserve.RunInPlaceOfSocket(
        [this]
        {
            if (!CChipwrightApp::HasMemoryForToolkit())
                return kNoMemory;
            return GetApplication()->WriteSettings() ? 0 : 1;
        });
    if (stored == kNoMemory)
    {
        VEL_TRACE(g_oGlobalTrace, TRACE_WARNING, "Too little memory left for the job.");
        return RefuseStart();
    }
    // Only where the store could not have a thread of its own was the socket closed for it; made
    // again unless another thread took its descriptor meanwhile (then the job is refused, still
    // before anything is sent).
    if (!m_oReserve.HoldsSocket())
    {
        return RefuseStart();
    }
    programmer->UseSocket(m_oReserve.TakeSocket());
    m_bJobRunning = true;
    if (!StartWorker())
    {
        m_bJobRunning = false;
        return RefuseStart();
    }
    return 0;
}

int CMainBatchWindow::RefuseStart()
{
    return EndWithFailure(kExitJobNotStarted, JobNotStartedText());
}

int CMainBatchWindow::EndWithFailure(int code, const std::string& text)
{
    // The outcome first: a signal that finds the run held up by the line keeps it.
    m_pOutcome->Set(code);
    ShowFailure(text);
    return code;
}

void CMainBatchWindow::ShowFailure(const std::string& text)
{
    m_pStatusLabel->setText(text.c_str());
    // With a window too: the window closes as the job ends, and a script learns why only here.
    PrintBatchFailure(text);
}

void CMainBatchWindow::CancelJob()
{
    // First the request, then the programmer: either this finds the job's programmer, or the job's
    // set-up finds the request.
    m_bCancelRequested = true;
    Cancel();
}

// --- GUI thread --------------------------------------------------------------------------------

long CMainBatchWindow::onProgressTotal(FXObject*, FXSelector, void*)
{
    m_pProgressBar->setTotal(static_cast<FXuint>(m_pForwarder->GetTotal()));
    m_pProgressBar->setProgress(0);
    return 1;
}

long CMainBatchWindow::onProgressStep(FXObject*, FXSelector, void*)
{
    m_pProgressBar->setProgress(static_cast<FXuint>(m_pForwarder->GetProgress()));
    m_pStatusLabel->setText(m_pForwarder->GetText().c_str());
    return 1;
}

long CMainBatchWindow::onProgressFinished(FXObject*, FXSelector, void*)
{
    int result = m_pForwarder->GetResult();
    m_bJobRunning = false;
    if (!m_pOptions->bNoWindow)
        getApp()->beep();
    std::string failure = m_pForwarder->GetText();
    if (!m_bWriteMode && result == 0)
    {
        VEL_TRACE(g_oGlobalTrace, TRACE_DEBUG2,
                  "OnProgrammingFinished Before SaveFile. RetCode=" << std::hex << result << VEL_TRACE_POS);
        result = m_oReserve.RunWithHeld(
            m_nSaveDescriptors, [this]
            { return m_pHexfile->SaveFile(m_pHexfile->GetFileName().c_str(), m_pOptions->nFileType); });
        if (result != 0)
            failure = m_pHexfile->GetErrorText();
    }
    VEL_TRACE(g_oGlobalTrace, TRACE_DEBUG2,
              "OnProgrammingFinished Before exit App. RetCode=" << std::hex << result << VEL_TRACE_POS);
    // The job has ended by itself: its status holds from now on, also when saying why holds the
    // run up (standard error a pipe that nobody reads).
    m_pOutcome->Set(result);
    // A job that ran out of memory may not have had the memory for its final text.
    if (result != 0 && failure.empty())
        failure = CHexProgrammer::FailureText(result);
    if (result != 0)
        ShowFailure(failure);
    getApp()->exit(result);
    VEL_TRACE(g_oGlobalTrace, TRACE_DEBUG2,
              "OnProgrammingFinished After exit App. RetCode=" << std::hex << result << VEL_TRACE_POS);
    return 1;
}

long CMainBatchWindow::onCmdCancel(FXObject*, FXSelector, void*)
{
    CancelJob();
    return 1;
}

long CMainBatchWindow::onCmdAbout(FXObject*, FXSelector, void*)
{
    GetApplication()->ShowAbout();
    return 1;
}

long CMainBatchWindow::onCmdHelp(FXObject*, FXSelector, void*)
{
    GetApplication()->ShowHelp();
    return 1;
}

long CMainBatchWindow::onCloseRequest(FXObject*, FXSelector, void*)
{
    // Closing the window must not leave a job running behind it, nor end the run as a success:
    // the job is cancelled, and its end notice ends the run with the job's outcome.
    CancelJob();
    return 1;
}
