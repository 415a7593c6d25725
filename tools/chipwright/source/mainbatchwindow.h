// The main window of a batch run: it shows the job's parameters, a progress bar and the job's
// texts, starts the one read, write or clear job that the command line asked for, and when the
// job has ended saves a read image, stores the exit code and ends the event loop. With
// "nowindow" it is never created on a display; the job and the event loop run all the same.
#pragma once

#include <fx.h>

#include "descriptorreserve.h"
#include "exitstatus.h"
#include "iprogressdialog.h"
#include "progressforwarder.h"
#include "workerjoin.h"

#include <atomic>
#include <memory>
#include <string>

class CChipwrightApp;
class CChipwrightSettings;
class CEEPromTypeList;
class CHexfile;
class CJobSetup;
class CProgrammerInfo;
class CRunOutcome;
struct BatchOptionValues;

class CMainBatchWindow : public FX::FXMainWindow, public CForwardedProgressDialog
{
    FXDECLARE(CMainBatchWindow)
public:
    enum
    {
        // Its own entry: the map is searched before the toolkit's, where id 1 means another thing.
        ID_CANCEL = 1,
        ID_ABOUT = FX::FXMainWindow::ID_LAST,
        ID_HELP,
        ID_CLOSE_REQUEST,
        ID_PROGRESS_TOTAL,
        ID_PROGRESS_STEP,
        ID_PROGRESS_FINISHED,
        ID_LAST
    };
    enum
    {
        // The "eeprom" option names no type of the list; no job runs.
        EXIT_UNKNOWN_EEPROM = 160
    };

    // The user's settings (where the job stores what it runs with when it starts), the command
    // line as read (the job's values), the EEPROM types (which a batch run does not edit) and the
    // run's outcome (which the window sets before it says why a job ended or was refused); all
    // outlive the window.
    CMainBatchWindow(CChipwrightApp* app, CChipwrightSettings& settings, const BatchOptionValues& options,
                     const CEEPromTypeList& types, CRunOutcome& outcome);
    ~CMainBatchWindow() override;

    void create() override;
    // Looks the type up and sets the job up and starts it; a job refused sets the run's outcome.
    void StartJob();
    int WriteData();
    int ReadData();
    // The cancel button's action; also used when a signal or the window manager ends the run.
    // From any thread (a signal cancels at once, while the GUI thread may be busy setting the job
    // up), at any moment of the run: a job set up after it starts cancelled and sends nothing.
    void CancelJob();
    bool IsJobRunning() const { return m_bJobRunning; }

    // For what stays the application's: writing the settings store, About and Help.
    CChipwrightApp* GetApplication() const;
    // The job as the command line asked for it, whose values the panel shows (jobsetup.h); the
    // job starts before the user could edit the panel.
    static CJobSetup JobOfRun(const BatchOptionValues& options, const CEEPromTypeList& types);
    CProgrammerInfo* GetProgrammerInfo() const { return m_pProgrammerInfo; }
    FX::FXProgressBar* GetProgressBar() const { return m_pProgressBar; }
    FX::FXLabel* GetStatusLabel() const { return m_pStatusLabel; }

    long onCmdCancel(FX::FXObject*, FX::FXSelector, void*);
    long onCmdAbout(FX::FXObject*, FX::FXSelector, void*);
    long onCmdHelp(FX::FXObject*, FX::FXSelector, void*);
    long onCloseRequest(FX::FXObject*, FX::FXSelector, void*);
    long onProgressTotal(FX::FXObject*, FX::FXSelector, void*);
    long onProgressStep(FX::FXObject*, FX::FXSelector, void*);
    long onProgressFinished(FX::FXObject*, FX::FXSelector, void*);

protected:
    CMainBatchWindow();

private:
    CMainBatchWindow(const CMainBatchWindow&) = delete;
    CMainBatchWindow& operator=(const CMainBatchWindow&) = delete;

    // The end of the set-up shared by write, clear and read: programmer, parameters and their
    // check, settings, worker.
    int SetUpJob(const CJobSetup& job);
    // A failure's text for the status line, and with "nowindow" for standard error.
    void ShowFailure(const std::string& text);
    // The run's outcome, set before its failure's text is shown; returns code.
    int EndWithFailure(int code, const std::string& text);
    // A job that cannot be started (no channel, descriptors or worker) says so; kExitJobNotStarted.
    int RefuseStart();

    FX::FXProgressBar* m_pProgressBar = nullptr;
    FX::FXToolBarShell* m_pToolBarShell = nullptr;
    FX::FXToolBar* m_pToolBar = nullptr;
    CProgrammerInfo* m_pProgrammerInfo = nullptr;
    FX::FXLabel* m_pStatusLabel = nullptr;
    std::unique_ptr<CHexfile> m_pHexfile;
    CChipwrightSettings* m_pSettings = nullptr;
    const BatchOptionValues* m_pOptions = nullptr;
    const CEEPromTypeList* m_pTypes = nullptr;
    CRunOutcome* m_pOutcome = nullptr;

    // What the job needs after it has begun, held from its set-up (SetUpJob).
    CDescriptorReserve m_oReserve;
    // Of those, what the save of a read holds for its target.
    int m_nSaveDescriptors = 0;
    bool m_bJobRunning = false;
    // A cancel that came before the job was set up, for the job when it is.
    std::atomic<bool> m_bCancelRequested{false};

    // Last: the job runs on the image; the join cancels it and waits for its end before any
    // member goes.
    CWorkerJoin m_oWorkerJoin{*this};
};
