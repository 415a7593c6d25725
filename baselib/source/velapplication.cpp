#include "velapplication.h"

#include "velfile.h"
#include "velpath.h"
#include "velthread.h"
#include "veltraceserver.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

namespace
{

const char* const s_pszDefaultNotice = "Copyright";

// The singleton and the application whose exit step the signal watcher runs. Constant-initialised
// and never destroyed: the watcher may run while the process exits.
// Guards the pointers and the disarmed exit below. Recursive: the signal watcher holds it through
// the exit step, and code run by that step may take it again (GetApplication).
std::recursive_mutex g_oApplicationMutex;
CVelBaseApplication* g_poApplication = nullptr;
CVelSignalApplication* g_poSignalApplication = nullptr;
// Set once the signal application has begun to die: its exit step is no longer called, and a
// terminating signal ends the process with the status kept (SIGABRT still with 3).
bool g_bSignalExitDisarmed = false;
// The process's exit status as the run's outcome has kept it, -1 before; never cleared. Lock-free:
// the handler without a watcher reads it inside the signal.
std::atomic<int> g_iKeptExitStatus{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read inside a signal handler");

// The signals that end the application: SIGHUP (a closed terminal or remote session) counts as
// a request to end, like SIGTERM.
const int s_aiTerminatingSignals[] = {SIGINT, SIGTERM, SIGABRT, SIGHUP};
// ...unless SIGHUP was ignored when the process began: whoever started it (nohup) asked for the
// run to outlive the session, so it stays ignored, and is left ignored when the handlers go.
bool g_bHangupIgnored = false;

// Self-pipe from the signal handler to the watcher thread.
int g_aiSignalPipe[2] = {-1, -1};
// When the first terminating signal reached the process (CLOCK_MONOTONIC, nanoseconds; 0 before):
// the bound of the end counts from there, not from the moment the watcher gets to it.
std::atomic<int64_t> g_iFirstSignalNs{0};
static_assert(std::atomic<int64_t>::is_always_lock_free, "written inside a signal handler");
std::once_flag g_oWatcherOnce;
// Set when the first signal application tried to make the watcher and could not.
std::atomic<bool> g_bNoWatcher{false};
thread_local bool t_bOnSignalWatcher = false;

} // namespace

// ---------------------------------------------------------------------------------------------

CVelVersionInfo::CVelVersionInfo(const char* pszName, int32_t iMajor, int32_t iMinor, int32_t iBuild,
                                 const char* pszCompany, const char* pszDescription,
                                 const char* pszWebAddress, const char* pszNotice)
{
    SetVersion(iMajor, iMinor, iBuild);
    SetName(pszName);
    SetDescription(pszDescription);
    SetCompany(pszCompany);
    SetNotice(pszNotice);
    SetWebAddress(pszWebAddress);
}

CVelVersionInfo::CVelVersionInfo(const char* pszName, const char* pszVersion, const char* pszCompany,
                                 const char* pszDescription, const char* pszWebAddress, const char* pszNotice)
{
    int32_t aiParts[3] = {1, 0, 0};
    if (pszVersion != nullptr)
    {
        std::istringstream oStream(pszVersion);
        for (int i = 0; i < 3; ++i)
        {
            if (i > 0 && oStream.get() == std::char_traits<char>::eof())
            {
                break;
            }
            int32_t iPart = 0;
            if (!(oStream >> iPart))
            {
                break;
            }
            aiParts[i] = iPart;
        }
    }
    SetVersion(aiParts[0], aiParts[1], aiParts[2]);
    SetName(pszName);
    SetDescription(pszDescription);
    SetCompany(pszCompany);
    SetNotice(pszNotice);
    SetWebAddress(pszWebAddress);
}

CVelVersionInfo::~CVelVersionInfo() = default;

void CVelVersionInfo::SetName(const char* pszName)
{
    m_oName = pszName ? pszName : "";
}

void CVelVersionInfo::SetDescription(const char* pszDescription)
{
    m_oDescription = pszDescription ? pszDescription : m_oName;
}

void CVelVersionInfo::SetCompany(const char* pszCompany)
{
    m_oCompany = pszCompany ? pszCompany : "";
}

void CVelVersionInfo::SetNotice(const char* pszNotice)
{
    m_oNotice = pszNotice ? pszNotice : s_pszDefaultNotice;
}

void CVelVersionInfo::SetWebAddress(const char* pszWebAddress)
{
    m_oWebAddress = pszWebAddress ? pszWebAddress : "";
}

void CVelVersionInfo::SetVersion(int32_t iMajor, int32_t iMinor, int32_t iBuild)
{
    m_iMajor = iMajor;
    m_iMinor = iMinor;
    m_iBuild = iBuild;
}

std::string CVelVersionInfo::GetVersionText() const
{
    return std::to_string(m_iMajor) + "." + std::to_string(m_iMinor) + "." + std::to_string(m_iBuild);
}

std::string CVelVersionInfo::GetVersionLine() const
{
    return m_oDescription + ", Version " + GetVersionText();
}

std::string CVelVersionInfo::GetNoticeLine() const
{
    std::string oLine = m_oNotice + " " + m_oCompany;
    if (!m_oWebAddress.empty())
    {
        oLine += " (" + m_oWebAddress + ")";
    }
    return oLine;
}

std::chrono::milliseconds CVelExitDeadline::Left(std::chrono::milliseconds oLimit) const
{
    const auto oLeft =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_oEnd - std::chrono::steady_clock::now());
    return std::clamp(oLeft, std::chrono::milliseconds(0), std::max(oLimit, std::chrono::milliseconds(0)));
}

const CVelVersionInfo& GetLibraryVersionInfo()
{
    static const CVelVersionInfo s_oLibraryVersionInfo("BaseLib", "1.0.15", "Korvel GmbH", "Base library",
                                                       nullptr, nullptr);
    return s_oLibraryVersionInfo;
}

// ---------------------------------------------------------------------------------------------

CVelBaseApplication::CVelBaseApplication(const char* pszIniFileName, const char* pszApplicationName,
                                         const char* pszTraceFileExtension)
    : m_oVersionInfo(pszApplicationName)
{
    // A write to a closed pipe or socket reports EPIPE instead of ending the process with a
    // status that no caller could tell from the program's own. First of all: the steps below
    // may already say on standard error that something failed. Stays so for the whole process.
    signal(SIGPIPE, SIG_IGN);
    // Likewise a write beyond the file-size limit (ulimit -f) reports EFBIG, which the writer
    // turns into its own failure, instead of ending the process half-way through a file.
    signal(SIGXFSZ, SIG_IGN);
    m_oTraceFileExtension = pszTraceFileExtension ? pszTraceFileExtension : ".log";
    StartTraceServer();
    {
        std::lock_guard<std::recursive_mutex> oLock(g_oApplicationMutex);
        if (g_poApplication == nullptr)
        {
            g_poApplication = this;
        }
    }
    m_oStartTime = CVelLocalTime::Now();
    if (pszIniFileName != nullptr)
    {
        m_oIniFileName = pszIniFileName;
    }
}

CVelBaseApplication::~CVelBaseApplication()
{
    EndTrace();
    std::lock_guard<std::recursive_mutex> oLock(g_oApplicationMutex);
    if (g_poApplication == this)
    {
        g_poApplication = nullptr;
    }
}

void CVelBaseApplication::EndTrace()
{
    if (m_bTraceEnded)
    {
        return;
    }
    m_bTraceEnded = true;
    if (CVelTraceSink oSink = m_oTrace.GetSink(TRACE_INFO))
    {
        m_oTrace.Write(TRACE_INFO, "Anwendung " + GetName() + " wird beendet.", oSink);
    }
    StopTraceServer();
}

void CVelBaseApplication::SetObjectName(const char* pszName)
{
    m_oTrace.SetObjectName(pszName, nullptr);
}

bool CVelBaseApplication::OnInit()
{
    return true;
}

bool CVelBaseApplication::OnExit()
{
    return true;
}

void CVelBaseApplication::ExchangeCommandLineOptions(CVelCmdLineExchange& /*oContext*/) {}

void CVelBaseApplication::ProcessCommandLineOptions()
{
    CVelAppCmdLineExchange oContext(this, &m_oCommandLine);
    ExchangeCommandLineOptions(oContext);
}

bool CVelBaseApplication::Run(int argc, const char* const* argv)
{
    StoreCommandLine(argc, argv);
    ProcessCommandLineOptions();
    return RunWithOptionsRead();
}

bool CVelBaseApplication::RunWithOptionsRead()
{
    bool bOk = OnInit();
    if (CVelTraceSink oSink = m_oTrace.GetSink(TRACE_INFO))
    {
        m_oTrace.Write(TRACE_INFO, "Anwendung " + GetName() + " wird gestartet.", oSink);
    }
    if (bOk)
    {
        Main();
    }
    return RunExitStep();
}

bool CVelBaseApplication::RunExitStep()
{
    if (m_bExitStepTaken.exchange(true))
    {
        return true;
    }
    return OnExit();
}

CVelBaseApplication* CVelBaseApplication::GetApplication()
{
    std::lock_guard<std::recursive_mutex> oLock(g_oApplicationMutex);
    return g_poApplication;
}

bool CVelBaseApplication::GetApplicationText(std::string& oText)
{
    // Tried in short steps rather than waited for: the lock offers no timed wait, and the signal's
    // exit step keeps it to the end, while every other holder keeps it for a moment only.
    std::unique_lock<std::recursive_mutex> oLock(g_oApplicationMutex, std::defer_lock);
    const auto oDeadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(APPLICATION_TEXT_WAIT_MS);
    while (!oLock.try_lock())
    {
        if (std::chrono::steady_clock::now() >= oDeadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (g_poApplication == nullptr)
    {
        return false;
    }
    oText = g_poApplication->GetName() + " started at " + ToString(g_poApplication->GetStartTime());
    return true;
}

void CVelBaseApplication::SetApplicationName(const char* pszName)
{
    m_oVersionInfo.SetName(pszName);
}

void CVelBaseApplication::StoreCommandLine(int argc, const char* const* argv)
{
    m_oCommandLineText.clear();
    if (argv != nullptr)
    {
        for (int i = 1; i < argc; ++i)
        {
            m_oCommandLineText += argv[i] != nullptr ? argv[i] : "";
            m_oCommandLineText += ' ';
        }
    }
    m_oCommandLine.SetArguments(argc, argv);
    if (argv != nullptr && argc > 0 && argv[0] != nullptr)
    {
        std::string oDrive;
        std::string oDirectory;
        std::string oName;
        SplitPath(argv[0], &oDrive, &oDirectory, &oName, nullptr);
        if (GetName().empty())
        {
            SetApplicationName(oName.c_str());
        }
        if (m_oIniFileName.empty())
        {
            m_oIniFileName = oDrive + oDirectory + GetName() + ".ini";
        }
    }
    if (CVelTraceSink oSink = m_oTrace.GetSink(TRACE_DEBUG))
    {
        std::ostringstream oText;
        oText << GetName() << " Kommandozeilenargumente: " << m_oCommandLineText << VEL_TRACE_POS;
        m_oTrace.Write(TRACE_DEBUG, oText, oSink);
    }
}

void CVelBaseApplication::StartTraceServer()
{
    StopTraceServer();
    if (CVelTraceServer* poExisting = CVelTraceServer::GetInstance())
    {
        // Another owner runs the process's server: use that one.
        CVelTraceServer::Release(poExisting);
        return;
    }
    CVelTraceServer* poServer;
    {
        CVelMutexLock oLock(m_oServerMutex);
        m_poTraceServer = std::make_unique<CVelFileTraceServer>(GetModuleDirectory().c_str(),
                                                                m_oTraceFileExtension.c_str());
        m_poTraceServer->LoadOptions();
        poServer = m_poTraceServer.get();
    }
    poServer->SetInstance();
    VEL_TRACE(m_oTrace, TRACE_DEBUG, "Trace-Server wurde gestartet" << VEL_TRACE_POS);
}

void CVelBaseApplication::StopTraceServer()
{
    CVelMutexLock oLock(m_oServerMutex);
    if (m_poTraceServer != nullptr)
    {
        VEL_TRACE(m_oTrace, TRACE_DEBUG, "Trace-Server wird beendet" << VEL_TRACE_POS);
        m_poTraceServer.reset();
    }
}

bool CVelBaseApplication::StopTraceServerBy(std::chrono::steady_clock::time_point oDeadline)
{
    const auto oLeft =
        std::chrono::ceil<std::chrono::milliseconds>(oDeadline - std::chrono::steady_clock::now());
    // The main thread may hold the lock while its own stop waits for a worker that never comes back.
    if (m_oServerMutex.Lock(static_cast<int>(std::max<int64_t>(0, oLeft.count()))) != 0)
    {
        return false;
    }
    bool bStopped = true;
    if (m_poTraceServer != nullptr)
    {
        VEL_TRACE(m_oTrace, TRACE_DEBUG, "Trace-Server wird beendet" << VEL_TRACE_POS);
        bStopped = m_poTraceServer->StopBy(oDeadline);
        if (bStopped)
        {
            m_poTraceServer.reset();
        }
        else
        {
            // A thread is still inside the server: it stays, unowned, for the moment the process
            // has left.
            static_cast<void>(m_poTraceServer.release());
        }
    }
    m_oServerMutex.Unlock();
    return bStopped;
}

bool CVelBaseApplication::Shutdown()
{
    RunExitStep();
    StopTraceServer();
    std::lock_guard<std::recursive_mutex> oLock(g_oApplicationMutex);
    if (g_poApplication == this)
    {
        g_poApplication = nullptr;
    }
    return true;
}

bool CVelBaseApplication::ShutdownBy(const CVelExitDeadline& oDeadline)
{
    RunExitStep();
    // Whatever the trace's outputs are stuck on, and whichever thread began the stop.
    StopTraceServerBy(oDeadline.GetEnd());
    std::lock_guard<std::recursive_mutex> oLock(g_oApplicationMutex);
    if (g_poApplication == this)
    {
        g_poApplication = nullptr;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

namespace
{

int64_t MonotonicNs()
{
    struct timespec oNow = {};
    clock_gettime(CLOCK_MONOTONIC, &oNow);
    return static_cast<int64_t>(oNow.tv_sec) * 1000000000 + oNow.tv_nsec;
}

void SignalHandler(int iSignal, siginfo_t* poInfo, void* /*pvContext*/)
{
    const int iSavedErrno = errno;
    int64_t iNone = 0;
    g_iFirstSignalNs.compare_exchange_strong(iNone, MonotonicNs());
    const unsigned char uSignal = static_cast<unsigned char>(iSignal);
    if (g_aiSignalPipe[1] >= 0)
    {
        ssize_t iWritten = write(g_aiSignalPipe[1], &uSignal, 1);
        (void)iWritten;
    }
    // abort() (a SIGABRT the process sends to one of its own threads) ends the process with
    // SIGABRT once this handler returns: wait here for the watcher to end it with status 3
    // instead, but no longer than the watcher's own deadline, and never on the watcher itself.
    if (iSignal == SIGABRT && poInfo != nullptr && poInfo->si_code == SI_TKILL && poInfo->si_pid == getpid())
    {
        if (!t_bOnSignalWatcher)
        {
            constexpr int kSteps = (CVelSignalApplication::SIGNAL_EXIT_BOUND_MS -
                                    CVelSignalApplication::SIGNAL_EXIT_RESERVE_MS) /
                                   100;
            for (int i = 0; i < kSteps; ++i)
            {
                struct timespec oDelay = {0, 100 * 1000 * 1000};
                nanosleep(&oDelay, nullptr);
            }
        }
        _exit(3);
    }
    errno = iSavedErrno;
}

bool IsTerminatingSignal(int iSignal)
{
    for (int iTerminating : s_aiTerminatingSignals)
    {
        if (iSignal == iTerminating)
        {
            return true;
        }
    }
    return false;
}

// Ends the process from the watcher without exit(3): other threads still run, and the static
// destructors that exit(3) would run could pull objects from under them. What must reach the
// disk has been written by then (the trace server is stopped); the standard streams are flushed
// here. Only those: flushing every stream waits for each one's lock, and a thread in the middle
// of one long read (a file loaded whole) would hold the process for as long as the read takes.
// And those only within a bound: a pipe nobody drains holds the thread that writes to it, and
// that thread the stream's lock, for good.
[[noreturn]] void EndProcess(int iExitCode, const CVelExitDeadline& oDeadline)
{
    for (std::FILE* poStream : {stdout, stderr})
    {
        WriteStreamWithin(
            poStream, std::string(),
            oDeadline.Left(std::chrono::milliseconds(CVelSignalApplication::SIGNAL_LINE_WAIT_MS)));
    }
    _exit(iExitCode);
}

// The deadline of the exit step: the bound less its reserve, from the first signal's arrival. The
// watcher may come to the signal late (a busy machine), and the process's own end after the last
// wait takes a moment of its own: a supervisor that kills the process once the bound has passed
// must find it gone.
CVelExitDeadline ExitDeadline()
{
    const int64_t iNowNs = MonotonicNs();
    const int64_t iArrivalNs = g_iFirstSignalNs.load();
    const auto oSince =
        std::chrono::nanoseconds(iArrivalNs > 0 && iArrivalNs <= iNowNs ? iNowNs - iArrivalNs : 0);
    const auto oBudget = std::chrono::milliseconds(CVelSignalApplication::SIGNAL_EXIT_BOUND_MS -
                                                   CVelSignalApplication::SIGNAL_EXIT_RESERVE_MS);
    return CVelExitDeadline(std::chrono::steady_clock::now() - oSince + oBudget);
}

// What a terminating signal ends the process with when no exit step decides it.
int KeptExitStatusFor(int iSignal)
{
    const int iKept = g_iKeptExitStatus.load();
    return iSignal == SIGABRT ? 3 : (iKept >= 0 ? iKept : 0);
}

void HandleSignal(int iSignal)
{
    const bool bEnds = IsTerminatingSignal(iSignal);
    const CVelExitDeadline oDeadline = ExitDeadline();
    // Held to the end: the application cannot be destroyed while its exit step runs, and the
    // process ends before anyone else gets the lock.
    std::unique_lock<std::recursive_mutex> oLock(g_oApplicationMutex);
    CVelSignalApplication* poSignalApplication = g_poSignalApplication;
    CVelBaseApplication* poApplication = g_poApplication;
    if (poApplication == nullptr && poSignalApplication == nullptr && g_iKeptExitStatus.load() >= 0)
    {
        // The application is gone and the process on its way out (static destructors may run):
        // nothing is left to trace to or to shut down, only the run's status to end with.
        EndProcess(KeptExitStatusFor(iSignal), oDeadline);
    }
    std::ostringstream oText;
    oText << "Signal-Handler: Signal " << iSignal << " aufgetreten. "
          << (bEnds ? "Die Anwendung wird beendet." : "Signal wird ignoriert.");
    g_oGlobalTrace.Write(TRACE_WARNING, oText.str());
    if (!bEnds)
    {
        return;
    }
    int iExitCode = KeptExitStatusFor(iSignal);
    if (poSignalApplication != nullptr && poSignalApplication == poApplication && g_bSignalExitDisarmed)
    {
        // The object is being destroyed: no virtual step may run on it, only the base's own.
        poApplication->StopTraceServerBy(oDeadline.GetEnd());
        g_poApplication = nullptr;
    }
    else if (poSignalApplication != nullptr && poSignalApplication == poApplication)
    {
        iExitCode = poSignalApplication->OnSignalExit(iSignal, oDeadline);
    }
    else if (poApplication != nullptr)
    {
        // Not (or no longer) a signal application: the base's steps alone, which OnExit of a
        // destroyed derived part no longer reaches.
        poApplication->ShutdownBy(oDeadline);
    }
    EndProcess(iExitCode, oDeadline);
}

// Without a watcher: the handler itself ends the process, async-signal-safe, with the status the
// run has kept; before there is one, the signal takes its default action (SIGABRT ends with 3).
void EndWithKeptStatus(int iSignal)
{
    if (iSignal == SIGABRT || g_iKeptExitStatus.load() >= 0)
    {
        _exit(KeptExitStatusFor(iSignal));
    }
    signal(iSignal, SIG_DFL);
    raise(iSignal);
}

void WatchSignals()
{
    t_bOnSignalWatcher = true;
    for (;;)
    {
        unsigned char uSignal = 0;
        ssize_t iRead = read(g_aiSignalPipe[0], &uSignal, 1);
        if (iRead == 1)
        {
            HandleSignal(uSignal);
        }
        else if (iRead == 0 || (iRead < 0 && errno != EINTR))
        {
            return;
        }
    }
}

// The watcher could not be made: traced with its cause and what follows from it, and for want of
// a thread also said on standard error (within a bound: it may be a pipe that nobody drains). A
// process short of descriptors, which cannot make the pipe, says so through what it refuses (the
// program: the job not started).
void ReportNoWatcher(const std::string& strCause, bool bOnStandardError)
{
    g_bNoWatcher = true;
    const std::string strText =
        "The signal watcher could not be started: " + strCause +
        ". SIGINT, SIGTERM and SIGHUP end the program at once, without its exit step: with the exit "
        "status the run has kept, and before it has one by the signal itself; SIGABRT with 3.";
    if (bOnStandardError)
    {
        WriteStreamWithin(stderr, strText + "\n",
                          std::chrono::milliseconds(CVelSignalApplication::SIGNAL_LINE_WAIT_MS));
    }
    g_oGlobalTrace.Write(TRACE_ERROR, strText);
}

void StartSignalWatcher()
{
    if (pipe2(g_aiSignalPipe, O_CLOEXEC) != 0)
    {
        const int iError = errno;
        g_aiSignalPipe[0] = g_aiSignalPipe[1] = -1;
        ReportNoWatcher(std::string("its pipe could not be made (") + std::strerror(iError) + ")", false);
        return;
    }
    // The handler must never block on a full pipe.
    fcntl(g_aiSignalPipe[1], F_SETFL, fcntl(g_aiSignalPipe[1], F_GETFL) | O_NONBLOCK);
    // The watcher lives until the process ends; nothing joins it. It never takes the three
    // signals itself, so a process-directed one goes to a thread the handler may hold.
    std::thread oWatcher;
    if (!StartThreadWithoutTerminationSignals(WatchSignals, oWatcher))
    {
        // Nobody would read the pipe: the signals keep the system's own handling instead of
        // being swallowed (until the run has kept its status).
        close(g_aiSignalPipe[0]);
        close(g_aiSignalPipe[1]);
        g_aiSignalPipe[0] = g_aiSignalPipe[1] = -1;
        ReportNoWatcher("the system gave no thread for it", true);
        return;
    }
    oWatcher.detach();
}

// The handlers of the terminating signals: the watcher's, or without a watcher the one that ends
// with the kept status. SIGHUP stays ignored when it was at the start.
void SetTerminatingHandlers()
{
    struct sigaction oAction = {};
    if (g_aiSignalPipe[1] >= 0)
    {
        oAction.sa_sigaction = SignalHandler;
        oAction.sa_flags = SA_RESTART | SA_SIGINFO;
    }
    else
    {
        oAction.sa_handler = EndWithKeptStatus;
        oAction.sa_flags = SA_RESTART;
    }
    sigemptyset(&oAction.sa_mask);
    for (int iSignal : s_aiTerminatingSignals)
    {
        if (iSignal == SIGHUP && g_bHangupIgnored)
        {
            continue;
        }
        sigaction(iSignal, &oAction, nullptr);
    }
}

} // namespace

CVelSignalApplication::CVelSignalApplication(const char* pszIniFileName, const char* pszApplicationName,
                                             const char* pszTraceFileExtension)
    : CVelBaseApplication(pszIniFileName, pszApplicationName, pszTraceFileExtension)
{
    InstallSignalHandlers();
}

CVelSignalApplication::~CVelSignalApplication()
{
    // With the exit step disarmed the exit status is kept: the trace ends (which may wait for
    // monitor tools to read to the end) while a terminating signal still ends the process with
    // that status, rather than by the signal's default action; so it does after this.
    bool bDisarmed;
    {
        std::lock_guard<std::recursive_mutex> oLock(g_oApplicationMutex);
        bDisarmed = g_poSignalApplication == this && g_bSignalExitDisarmed;
    }
    if (bDisarmed)
    {
        EndTrace();
    }
    RemoveSignalHandlers();
}

bool CVelSignalApplication::OnInit()
{
    return CVelBaseApplication::OnInit();
}

bool CVelSignalApplication::OnExit()
{
    return CVelBaseApplication::OnExit();
}

void CVelSignalApplication::InstallSignalHandlers()
{
    std::call_once(g_oWatcherOnce, StartSignalWatcher);
    {
        std::lock_guard<std::recursive_mutex> oLock(g_oApplicationMutex);
        if (g_poSignalApplication == nullptr)
        {
            g_poSignalApplication = this;
        }
    }
    struct sigaction oHangup = {};
    if (sigaction(SIGHUP, nullptr, &oHangup) == 0 && (oHangup.sa_flags & SA_SIGINFO) == 0 &&
        oHangup.sa_handler == SIG_IGN)
    {
        g_bHangupIgnored = true;
    }
    // Without a watcher too: its handler ends the process with the status kept from the moment
    // one is kept, which the program may do at once (it knows its work will be refused), before
    // it lets any signal in. Until then a signal takes its default action.
    SetTerminatingHandlers();
}

void CVelSignalApplication::RemoveSignalHandlers()
{
    std::lock_guard<std::recursive_mutex> oLock(g_oApplicationMutex);
    // A second application object leaves the handling of the first one in force.
    if (g_poSignalApplication != nullptr && g_poSignalApplication != this)
    {
        return;
    }
    g_poSignalApplication = nullptr;
    g_bSignalExitDisarmed = false;
    // A run that has kept its status ends with it whenever a signal comes from now on, up to
    // the process's end: never by the signal's default action while the program can answer.
    if (g_iKeptExitStatus.load() >= 0)
    {
        return;
    }
    for (int iSignal : s_aiTerminatingSignals)
    {
        signal(iSignal, iSignal == SIGHUP && g_bHangupIgnored ? SIG_IGN : SIG_DFL);
    }
}

void CVelSignalApplication::KeepExitStatus(int iExitStatus)
{
    // Takes no lock: the owner of the outcome calls it under its own, which the signal's exit step
    // takes while it holds the application lock.
    const int iBefore = g_iKeptExitStatus.exchange(iExitStatus);
    // Where the watcher could not be made and the application's handlers have gone with it, the
    // handler that ends with this status takes over now; otherwise it is in place already.
    if (iBefore < 0 && g_bNoWatcher.load())
    {
        SetTerminatingHandlers();
    }
}

bool CVelSignalApplication::IsWatchingSignals()
{
    // Made (or not) once, by the first signal application, before anyone asks.
    return g_aiSignalPipe[1] >= 0;
}

void CVelSignalApplication::DisarmSignalExit()
{
    std::lock_guard<std::recursive_mutex> oLock(g_oApplicationMutex);
    if (g_poSignalApplication == this)
    {
        g_bSignalExitDisarmed = true;
    }
}

int CVelSignalApplication::OnSignalExit(int iSignal, const CVelExitDeadline& oDeadline)
{
    ShutdownBy(oDeadline);
    return KeptExitStatusFor(iSignal);
}
