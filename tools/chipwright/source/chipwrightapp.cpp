#include "chipwrightapp.h"

#include "batchfailure.h"
#include "batchoptions.h"
#include "batchrun.h"
#include "chipwrighticons.h"
#include "eepromtypes.h"
#include "exitstatus.h"
#include "fxcompat.h"
#include "fxgettexttranslator.h"
#include "hexsavetarget.h"
#include "i18n.h"
#include "icontransparency.h"
#include "jobsetup.h"
#include "mainbatchwindow.h"
#include "mainframe.h"
#include "messagebox.h"
#include "signalrelay.h"
#include "velfile.h"
#include "veltrace.h"
#include "windowraise.h"

#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

using namespace FX;

namespace
{

const char* const kVendor = "Korvel GmbH";

// The user's home folder as the toolkit's settings store finds it (HOME, else the password
// entry of USER or LOGNAME, else the user's own, else "/"), without the toolkit's own lookup,
// which does not survive an allocation that fails. Its buffer is the toolkit's size, so that
// both find the same folder.
std::string HomeDirectory()
{
    if (const char* home = std::getenv("HOME"))
        return home;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    const char* user = std::getenv("USER");
    if (user == nullptr)
        user = std::getenv("LOGNAME");
    if (user != nullptr && getpwnam_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->pw_dir;
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->pw_dir;
    return "/";
}
const char* const kWebAddress = "www.korvel.example";
const char* const kNotice = "Copyright (c)";

} // namespace

// ---------------------------------------------------------------------------------------------

CFoxApplication::CFoxApplication(const char* applicationName, const char* traceFileExtension)
    : CVelSignalApplication(nullptr, applicationName, traceFileExtension), FXApp(applicationName, kVendor)
{
}

CFoxApplication::~CFoxApplication() = default;

bool CFoxApplication::Run(int argc, char** argv)
{
    // The toolkit's own "-display" option, taken before init removes it from the arguments.
    const char* displayName = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (argv[i] != nullptr && std::strcmp(argv[i], "-display") == 0)
            displayName = argv[i + 1];
    }
    if (argc > 1 && argv[1] != nullptr)
        m_strFirstArgument = argv[1];
    int toolkitArgc = argc;
    // Connecting inside init ends the process with the toolkit's bare message when there is
    // no display; connecting here lets the program say what the user can do about it.
    init(toolkitArgc, argv, false);
    // The display decision is made on the same reading of the command line as the job.
    StoreCommandLine(toolkitArgc, argv);
    ProcessCommandLineOptions();
    if (NeedsDisplay() && !openDisplay(displayName))
    {
        // Before the message, which standard error may hold up.
        m_oOutcome.Set(kExitNoDisplay);
        if (displayName != nullptr)
        {
            // Whatever word followed -display is the display's name, -nowindow too: advising
            // -nowindow alone would advise what may well have been given.
            std::fprintf(stderr,
                         "%s: cannot open the X display \"%s\" given with -display.\n"
                         "-display takes the word after it as the display's name, whatever it is. Batch "
                         "jobs run without a display with -nowindow given apart from it (see the manual's "
                         "page \"Batch mode: options and exit statuses\").\n",
                         getAppName().text(), displayName);
            return false;
        }
        const char* shown = std::getenv("DISPLAY");
        std::fprintf(stderr,
                     "%s: cannot open the X display %s%s%s.\n"
                     "The window needs an X display (set DISPLAY). Batch jobs run without one with "
                     "-nowindow (see the manual's page \"Batch mode: options and exit statuses\").\n",
                     getAppName().text(), shown != nullptr ? "\"" : "(DISPLAY is not set)",
                     shown != nullptr ? shown : "", shown != nullptr ? "\"" : "");
        return false;
    }
    return RunWithOptionsRead();
}

int CFoxApplication::Main()
{
    create();
    m_oOutcome.Set(run());
    return GetExitCode();
}

bool CFoxApplication::NeedsDisplay() const
{
    return true;
}

// ---------------------------------------------------------------------------------------------

CChipwrightApp::CChipwrightApp(bool batch, const std::string& typeListPath)
    : CFoxApplication("Chipwright", nullptr), m_pMainWindow(nullptr), m_oHtmlHelp("Chipwright.chm"),
      m_oIcons(this), m_oSettings(reg()),
      // Location 1 resolves the name against the executable's folder; 0 takes the path as given.
      m_oEEPromTypeList(typeListPath.empty() ? "Chipwright.ini" : typeListPath.c_str(),
                        typeListPath.empty() ? 1 : 0),
      m_bDefinitionsChanged(false), m_bBatch(batch)
{
    if (m_bBatch)
        m_pBatchRun = std::make_unique<CBatchRun>(*this, GetOutcome(), m_oSignalHandOff);
    SetObjectName("Chipwright");
    CVelVersionInfo& version = GetVersionInfo();
    version.SetDescription("Chipwright");
    version.SetVersion(1, 3, 16);
    version.SetCompany(kVendor);
    version.SetWebAddress(kWebAddress);
    version.SetNotice(kNotice);

    m_oEEPromTypeList.Load();
}

CChipwrightApp::~CChipwrightApp()
{
    // The viewers end first, while a terminating signal still runs this object's exit step: once
    // disarmed, a signal ends the process without it.
    CHtmlHelp::EndViewers();
    // From here on a terminating signal must not reach this object's exit step; it ends the
    // process with the outcome's status.
    DisarmSignalExit();
    m_oSignalHandOff.Leave();
    // The window uses the icons and the settings of this object: it goes first, and with it
    // the job's worker, which it joins.
    delete m_pMainWindow;
    m_pMainWindow = nullptr;
    m_oSignalHandOff.SetRelay(nullptr);
    m_pSignalRelay.reset();
    SaveDefinitions();
}

bool CChipwrightApp::SaveDefinitions()
{
    if (!m_bDefinitionsChanged)
        return true;
    if (m_oEEPromTypeList.Save())
        return true;
    ReportSaveFailure(m_oEEPromTypeList.m_oListFile.GetFileName());
    return false;
}

bool CChipwrightApp::IsBatchCommand(char* argument)
{
    if (argument == nullptr || !IsBatchJobWord(argument))
        return false;
    for (char* c = argument; *c != '\0'; ++c)
        *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return true;
}

bool CChipwrightApp::NeedsDisplay() const
{
    // A batch job with "nowindow" runs where no display exists at all; so does the refusal of a
    // run that asks for no window but names no job.
    return !m_oOptions.bNoWindow;
}

void CChipwrightApp::ExchangeCommandLineOptions(CVelCmdLineExchange& context)
{
    const bool reading = context.IsExchanging();
    if (reading && m_bBatch)
    {
        LoadSettings();
        // The notes on the options below are worded now, before Main would switch the language.
        UseStoredLanguage();
        // An absent address or type is the stored one.
        m_oOptions.strIPAddress = m_oSettings.GetIPAddress();
        m_oOptions.strEEPromType = m_oSettings.GetEEPromTypeName();
    }
    // Read in the interactive run too: a mistyped job word with -nowindow is refused, not
    // answered with a window.
    ExchangeBatchOptions(context, m_oOptions);
    if (!reading)
        return;
    if (m_bBatch)
    {
        TakeBatchOptions(context);
        return;
    }
    // The word named is the one the run was decided on, which may be an option of the toolkit
    // that is no longer among the arguments.
    if (m_oOptions.bNoWindow && GetCommandLine().GetArguments().size() > 1)
    {
        LoadSettings();
        UseStoredLanguage();
        m_strRefusedOption = UnknownJobWordText(GetFirstArgument());
    }
}

void CChipwrightApp::TakeBatchOptions(const CVelCmdLineExchange& context)
{
    const BatchOptionValues& options = m_oOptions;
    // Checked here and refused by Main before anything reaches the settings store.
    m_strRefusedOption = BatchOptionRefusal(context, options);
    m_oOptionNotes = BatchOptionNotes(context, options, GetEEPromTypeList()->Find(options.strEEPromType));
}

std::string CChipwrightApp::SettingsStorePath() const
{
    return HomeDirectory() + "/.foxrc/" + getVendorName().text() + "/" + getAppName().text();
}

bool CChipwrightApp::HasMemoryForToolkit()
{
    // The address space a write of the store takes, with room to spare: on a thread without a
    // heap of its own each of its small allocations maps a page of its own.
    constexpr size_t kToolkitWriteRoom = 1024 * 1024;
    // Mapped, not allocated: the test must take the room itself, and the compiler may drop an
    // allocation that is freed unused.
    void* room =
        mmap(nullptr, kToolkitWriteRoom, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED)
        return false;
    munmap(room, kToolkitWriteRoom);
    return true;
}

bool CChipwrightApp::WriteSettings()
{
    FXRegistry& store = reg();
    if (!store.isModified())
        return true;
    try
    {
        if (HasMemoryForToolkit())
            return WriteModifiedSettings();
    }
    catch (const std::bad_alloc&)
    {
    }
    VEL_TRACE(g_oGlobalTrace, TRACE_ERROR, "Too little memory left to write the settings store.");
    return false;
}

bool CChipwrightApp::WriteModifiedSettings()
{
    FXRegistry& store = reg();
    // The toolkit writes the store's new version beside it and renames it over the store: when
    // the rename fails, or a signal ends the process before it comes, the new version would
    // stay behind. Once the process has begun to end, no write begins.
    const std::string path = SettingsStorePath();
    const std::string newVersion = path + "_" + std::to_string(getpid());
    CVelUnfinishedFile unfinished(newVersion);
    if (unfinished.Ended())
        return false;
    unfinished.SetMade();
    if (store.write())
        return true;
    unlink(newVersion.c_str());
    // Reported once: the end of the run would otherwise try and report the same again.
    store.setModified(false);
    ReportSaveFailure(path);
    return false;
}

void CChipwrightApp::exit(FXint code)
{
    WriteSettings();
    FXApp::exit(code);
}

void CChipwrightApp::ReportSaveFailure(const std::string& path)
{
    char text[4096];
    std::snprintf(text, sizeof text, _("File <%s> could not be saved."), path.c_str());
    VEL_TRACE(g_oGlobalTrace, TRACE_ERROR, text);
    if (m_bBatch || !isInitialized())
    {
        std::fprintf(stderr, "%s\n", text);
        return;
    }
    ShowMessageBox(this, MessageBoxKind::Error, MBOX_OK, _("Application error"), text);
}

void CChipwrightApp::UseStoredLanguage()
{
    const std::string& locale = m_oSettings.GetLocale();
    if (!locale.empty())
        g_oGetTextLocale.SetLanguage(locale.c_str());
}

CEEPromTypeList* CChipwrightApp::GetEEPromTypeList()
{
    InsertBuiltInEEPromTypes(m_oEEPromTypeList);
    return &m_oEEPromTypeList;
}

int CChipwrightApp::Main()
{
    LoadSettings();
    UseStoredLanguage();
    // FOX 1.6 does not delete the translator that setTranslator replaces.
    delete getTranslator();
    setTranslator(new FXGetTextTranslator(this));
    m_oHtmlHelp.SetHelpFile(_("Chipwright.chm"));

    if (!m_bBatch)
    {
        if (!m_strRefusedOption.empty())
        {
            // The outcome before the line, which standard error may hold up.
            GetOutcome().Set(kExitBadOption);
            VEL_TRACE(g_oGlobalTrace, TRACE_WARNING, m_strRefusedOption);
            PrintBatchFailure(m_strRefusedOption);
            return GetExitCode();
        }
        m_pMainWindow = new CMainFrame(this, m_oSettings);
        // A terminating signal (a logout's SIGHUP too) ends the run as Quit does: the settings
        // store is written as the event loop ends.
        StartSignalRelay([this] { exit(0); });
        create();
        GetOutcome().Set(run());
        // After a signal this thread stops in main and the signal's exit step ends the process
        // without the destructor, which would store the type list: it is stored here.
        if (m_oSignalHandOff.WasSignalled())
            SaveDefinitions();
        return GetExitCode();
    }
    return m_pBatchRun->Run(
        {m_strRefusedOption, m_oOptionNotes, m_oOptions, m_oSettings, *GetEEPromTypeList()});
}

bool CChipwrightApp::StartSignalRelay(std::function<void()> onSignal)
{
    m_pSignalRelay = std::make_unique<CSignalRelay>(this, std::move(onSignal));
    // A signal that came before is passed on now; it reaches the GUI thread as soon as the event
    // loop runs.
    m_oSignalHandOff.SetRelay([relay = m_pSignalRelay.get()] { relay->Post(); });
    return m_pSignalRelay->IsOpen();
}

int CChipwrightApp::OnSignalExit(int signal, const CVelExitDeadline& deadline)
{
    // The process ends without destroying this object, and so without the help launcher's own
    // end: the viewers it started would outlive the program.
    if (signal == SIGABRT)
    {
        EndForSignal(deadline);
        return CVelSignalApplication::OnSignalExit(signal, deadline);
    }
    if (!m_bBatch)
    {
        // The window ends its run as Quit does, storing what Quit stores; one that does not
        // come to its end in time is not waited for beyond the bound. A run refused before its
        // window keeps its status (the base ends with the status kept).
        m_oSignalHandOff.AwaitRunEnd(deadline.Left(CSignalHandOff::kRunEndWait));
        EndForSignal(deadline);
        return CVelSignalApplication::OnSignalExit(signal, deadline);
    }
    const int32_t code = m_pBatchRun->OutcomeAfterSignal(deadline);
    EndForSignal(deadline);
    ShutdownBy(deadline);
    return ExitStatusOfResult(code);
}

void CChipwrightApp::EndForSignal(const CVelExitDeadline& deadline)
{
    // A save that has not come to its end (a slow disk) is cut short by the process's end: the
    // new file it was writing beside its target goes, and the target stays as it was.
    hexsave::RemovePendingTemporaries();
    // So do the new versions of the settings store and of the type list file.
    RemoveUnfinishedFiles();
    CHtmlHelp::EndViewersBy(deadline.GetEnd());
}

void CChipwrightApp::TraceRunResult(int code)
{
    VEL_TRACE(g_oGlobalTrace, TRACE_INFO, "Main: RC=" << code);
}

void CChipwrightApp::WaitHereIfSignalled()
{
    if (!m_oSignalHandOff.ParkIfSignalled())
        return;
    // The signal's exit step ends the process from the watcher thread; nothing here may run
    // against the objects that process exit destroys.
    for (;;)
        pause();
}

bool CChipwrightApp::ShowHelp()
{
    // A manual that is open already is brought forward: it may lie behind the main window.
    const pid_t showing = m_oHtmlHelp.GetShowingViewer();
    const bool shown = m_oHtmlHelp.ShowHelp();
    if (shown && showing != 0)
        RaiseWindowsOfProcess(this, showing);
    if (!shown)
        ShowMessageBox(this, MessageBoxKind::Error, MBOX_OK, _("Application error"),
                       _("Help not available."));
    return shown;
}

CVelVersionInfo CChipwrightApp::GetToolkitVersionInfo() const
{
    // The toolkit actually linked, whatever the headers said at build time.
    return CVelVersionInfo("FOX Toolkit", FoxVersionText().c_str(), "Jeroen van der Zijp", nullptr,
                           "www.fox-toolkit.org", "Copyright (c)");
}

std::string CChipwrightApp::GetAboutText()
{
    const CVelVersionInfo& app = GetVersionInfo();
    const CVelVersionInfo& baseLib = GetLibraryVersionInfo();
    const CVelVersionInfo adapterLib("Norvex API", "1.13", kVendor, "Norvex API", kWebAddress, kNotice);
    const CVelVersionInfo toolkit = GetToolkitVersionInfo();
    std::string text = "\n";
    text += app.GetVersionLine() + "\n" + app.GetNoticeLine() + "\n\n";
    text += app.GetDescription() + _(" uses following components: ") + "\n\n";
    text += baseLib.GetVersionLine() + "\n" + baseLib.GetNoticeLine() + "\n\n";
    text += adapterLib.GetVersionLine() + "\n" + adapterLib.GetNoticeLine() + "\n\n";
    text += toolkit.GetVersionLine() + "\n" + toolkit.GetNoticeLine();
    return text;
}

void CChipwrightApp::ShowAbout()
{
    // The picture outlives the dialog that shows it.
    FXGIFIcon picture(this, ChipwrightIcons::icon_aboutimage, kIconTransparentColour);
    FXDialogBox about(m_pMainWindow != nullptr ? static_cast<FXWindow*>(m_pMainWindow) : getRootWindow(),
                      _("About Chipwright"), DECOR_TITLE | DECOR_BORDER, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    auto* row = new FXHorizontalFrame(&about, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0);
    new FXLabel(row, FXString::null, &picture, LAYOUT_LEFT | LAYOUT_FILL_Y);
    auto* column = new FXVerticalFrame(row, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 10, 10, 10, 10);
    new FXLabel(column, "C . h . i . p . w . r . i . g . h . t", nullptr, LAYOUT_CENTER_X);
    new FXHorizontalSeparator(column, SEPARATOR_GROOVE | LAYOUT_FILL_X);
    new FXLabel(column, GetAboutText().c_str(), nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X);
    auto* ok = new FXButton(column, _("&OK"), nullptr, &about, FXDialogBox::ID_ACCEPT,
                            BUTTON_INITIAL | BUTTON_DEFAULT | FRAME_RAISED | FRAME_THICK | LAYOUT_RIGHT, 0, 0,
                            0, 0, 20, 20);
    ok->setFocus();
    about.execute(PLACEMENT_OWNER);
}
