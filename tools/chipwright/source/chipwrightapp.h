// The program's application object. CFoxApplication joins the base library's application
// (trace server, signal handling, command line, run sequence) with the toolkit's FXApp (event
// loop, windows, settings store). CChipwrightApp owns what lives as long as the process: the
// user settings and the batch command line (objects of their own, handed to the windows that use
// them), the EEPROM type list, the help launcher, the icons and the About box, and it decides
// between the batch window and the main window.
#pragma once

#include <fx.h>

#include "batchoptions.h"
#include "chipwrighticonset.h"
#include "chipwrightsettings.h"
#include "eeprom.h"
#include "htmlhelp.h"
#include "programmermode.h"
#include "runoutcome.h"
#include "signalhandoff.h"
#include "velapplication.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CBatchRun;
class CSignalRelay;

class CFoxApplication : public CVelSignalApplication, public FX::FXApp
{
public:
    CFoxApplication(const char* applicationName, const char* traceFileExtension);
    ~CFoxApplication() override;

    // The toolkit's initialisation, the command line read (once, for the whole run), the display
    // opened when the run needs one, then the rest of the base's run sequence. False, with a message on
    // standard error and kExitNoDisplay, when the display cannot be opened.
    bool Run(int argc, char** argv);

    int Main() override;

    // The run's outcome: every path that ends the run sets it before it says anything; main and a
    // terminating signal's exit step read it.
    CRunOutcome& GetOutcome() { return m_oOutcome; }
    // The outcome's result code, 0 where none was set.
    int GetExitCode() const { return m_oOutcome.ResultOr(0); }

protected:
    // Whether this run shows windows; asked once the command line is read, before the display is
    // opened.
    virtual bool NeedsDisplay() const;
    // The first argument as given, before the toolkit took its own options off the command line.
    const std::string& GetFirstArgument() const { return m_strFirstArgument; }

private:
    // Each result also kept as the process's exit status by the signal handling, which outlives
    // this object.
    CRunOutcome m_oOutcome{[](int status) { CVelSignalApplication::KeepExitStatus(status); }};
    std::string m_strFirstArgument;
};

class CChipwrightApp : public CFoxApplication
{
public:
    // --- the application object and its run ---------------------------------------------------

    // The EEPROM type list is read from typeListPath, by default "Chipwright.ini" beside the
    // executable.
    explicit CChipwrightApp(bool batch, const std::string& typeListPath = std::string());
    ~CChipwrightApp() override;

    static CChipwrightApp* FromApp(FX::FXApp* app) { return static_cast<CChipwrightApp*>(app); }
    // Whether the first argument asks for a batch job (read, write or clear in any case); a job
    // word is lower-cased in place, as the option exchange compares it in lower case.
    static bool IsBatchCommand(char* argument);

    void ExchangeCommandLineOptions(CVelCmdLineExchange& context) override;
    int Main() override;
    FX::FXMainWindow* GetMainWindow() const { return m_pMainWindow; }
    // The window the run shows, which goes with the application.
    void AdoptMainWindow(FX::FXMainWindow* window) { m_pMainWindow = window; }
    // From now on a terminating signal runs onSignal on the GUI thread; false when no signal
    // could reach it (its channel could not be made).
    bool StartSignalRelay(std::function<void()> onSignal);

    // --- the user's settings -------------------------------------------------------------------

    // What the windows receive and change.
    CChipwrightSettings& GetSettings() { return m_oSettings; }

    // Reads the settings from the store once per application object, whichever step asks first.
    void LoadSettings() { m_oSettings.Load(); }
    // The stored message language, when there is one, for every text from now on.
    void UseStoredLanguage();
    // Writes the settings store when it changed; a failure is reported (ERROR trace, and an
    // error box or, in batch mode, a line on standard error) and false. Once a terminating
    // signal's end has begun it writes nothing and returns false.
    // Where too little memory is left for the toolkit's write (see HasMemoryForToolkit), the
    // store is not written and stays changed for a later write: an ERROR trace and false, never a
    // crash (a message box would need the memory that is missing).
    bool WriteSettings();
    // Writes the settings store, then ends the event loop as the toolkit does.
    void exit(FX::FXint code = 0) override;
    // The settings store's file.
    std::string SettingsStorePath() const;
    // Whether the calling thread can still have the memory that a write of the settings store
    // takes. The toolkit does not survive an allocation that fails (it goes on with a null
    // pointer), so such a write begins only with this much to spare.
    static bool HasMemoryForToolkit();

    void SetLastDirectory(const FX::FXString& directory) { m_strLastDirectory = directory; }
    const FX::FXString& GetLastDirectory() const { return m_strLastDirectory; }

    // --- the batch job's options ---------------------------------------------------------------

    bool GetNoWindow() const { return m_oOptions.bNoWindow; }
    int GetFileType() const { return m_oOptions.nFileType; }
    // The batch command line as read; the batch window receives it.
    const BatchOptionValues& GetBatchOptions() const { return m_oOptions; }

    // --- the EEPROM type list ------------------------------------------------------------------

    CEEPromTypeList* GetEEPromTypeList();
    void SetDefinitionsChanged() { m_bDefinitionsChanged = true; }
    // Writes the type list file when the list changed (the end of the run does); a failure is
    // reported as that of the settings store is, and the list in memory stays as it is.
    bool SaveDefinitions();

    // --- help, About and icons -----------------------------------------------------------------

    bool ShowHelp();
    void ShowAbout();
    CVelVersionInfo GetToolkitVersionInfo() const;
    // The text of the About box: the program's version and those of the components it uses.
    std::string GetAboutText();
    // The icons the windows share; they live as long as this object.
    const CChipwrightIconSet& GetIcons() const { return m_oIcons; }

    // --- terminating signals -------------------------------------------------------------------

    // SIGINT, SIGTERM or SIGHUP during a batch run: the job is cancelled through the window, and
    // the process ends with the job's outcome once the run has ended. In the interactive run the
    // same signals end the event loop as Quit does (the settings and the type list are stored)
    // before the process ends as the base ends it. Each wait within its own limit and within what
    // is left of the deadline. A save cut short leaves no temporary file behind.
    int OnSignalExit(int signal, const CVelExitDeadline& deadline) override;
    // Called by main after the run: when a signal ended a batch run, this thread stops here for
    // good and the signal's exit step ends the process with the run's outcome.
    void WaitHereIfSignalled();
    // The run's last trace line, its result code in decimal; main writes it after the run, the
    // signal's exit step for a job that did not come to its end in time.
    static void TraceRunResult(int code);

protected:
    bool NeedsDisplay() const override;

private:
    // A file that could not be written: ERROR trace, and an error box naming it (a line on
    // standard error in batch mode).
    void ReportSaveFailure(const std::string& path);
    // WriteSettings once the store has changes and the memory for the write is there.
    bool WriteModifiedSettings();
    // After the reading pass of a batch run: what refuses the job and what the command line holds
    // that the job does not use as given; Main says it. The job's values stay the options'
    // (CJobSetup::SettingsOfBatchRun); the settings get what the job runs with when it starts.
    void TakeBatchOptions(const CVelCmdLineExchange& context);
    // What every end after a terminating signal does last before the base's: temporary files of
    // a save cut short removed, the help viewers ended (within the deadline).
    void EndForSignal(const CVelExitDeadline& deadline);

    FX::FXMainWindow* m_pMainWindow;
    CHtmlHelp m_oHtmlHelp;
    CChipwrightIconSet m_oIcons;

    CChipwrightSettings m_oSettings;
    // Kept in memory only.
    FX::FXString m_strLastDirectory;

    CEEPromTypeList m_oEEPromTypeList;
    bool m_bDefinitionsChanged;

    // The command line: the mode and the options as read.
    bool m_bBatch;
    BatchOptionValues m_oOptions;
    // Why the command line is refused before the job (a value left out or empty, an over-long
    // stored text, a job word mistyped); empty if not.
    std::string m_strRefusedOption;
    // Options nobody reads and values not used as given, one text each.
    std::vector<std::string> m_oOptionNotes;

    // A terminating signal during a batch run: the watcher's wait for the run, and the way to
    // the GUI thread that cancels the job.
    CSignalHandOff m_oSignalHandOff;
    std::unique_ptr<CSignalRelay> m_pSignalRelay;
    // A batch run's own part (batch mode only); made with the object, before a signal's exit step
    // can ask it.
    std::unique_ptr<CBatchRun> m_pBatchRun;
};
