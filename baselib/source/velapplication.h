// The application base: starts the process's trace server first and stops it last, keeps the
// application singleton, the start time and the command line, and runs the program through a
// fixed sequence of virtual steps. The signal-handling subclass ends the process cleanly on
// SIGINT, SIGTERM and SIGABRT; CVelVersionInfo is the version record of a program or library.
#pragma once

#include "velcmdline.h"
#include "velmutex.h"
#include "veltime.h"
#include "veltrace.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class CVelTraceServer;

// Name, description, company, notice, web address and a three-part version.
class CVelVersionInfo
{
public:
    CVelVersionInfo(const char* pszName = nullptr, int32_t iMajor = 0, int32_t iMinor = 0, int32_t iBuild = 0,
                    const char* pszCompany = nullptr, const char* pszDescription = nullptr,
                    const char* pszWebAddress = nullptr, const char* pszNotice = nullptr);
    // The version text is major, one separator, minor, one separator, build; a part that cannot be
    // read keeps its value of 1.0.0, and reading stops at the first such part.
    CVelVersionInfo(const char* pszName, const char* pszVersion, const char* pszCompany,
                    const char* pszDescription, const char* pszWebAddress, const char* pszNotice);
    virtual ~CVelVersionInfo();

    void SetName(const char* pszName);
    // Null gives the current name.
    void SetDescription(const char* pszDescription);
    void SetCompany(const char* pszCompany);
    // Null gives the default notice.
    void SetNotice(const char* pszNotice);
    void SetWebAddress(const char* pszWebAddress);
    void SetVersion(int32_t iMajor, int32_t iMinor, int32_t iBuild);

    const std::string& GetName() const { return m_oName; }
    const std::string& GetDescription() const { return m_oDescription; }
    const std::string& GetCompany() const { return m_oCompany; }
    const std::string& GetNotice() const { return m_oNotice; }
    const std::string& GetWebAddress() const { return m_oWebAddress; }
    int32_t GetMajor() const { return m_iMajor; }
    int32_t GetMinor() const { return m_iMinor; }
    int32_t GetBuild() const { return m_iBuild; }

    // "major.minor.build".
    std::string GetVersionText() const;
    // Description + ", Version " + the version text.
    std::string GetVersionLine() const;
    // Notice + " " + company, then " (" + web address + ")" when there is one.
    std::string GetNoticeLine() const;

private:
    std::string m_oName;
    std::string m_oDescription;
    std::string m_oCompany;
    std::string m_oNotice;
    std::string m_oWebAddress;
    int32_t m_iMajor = 0;
    int32_t m_iMinor = 0;
    int32_t m_iBuild = 0;
};

// The base library's own version record ("BaseLib", 1.0.15).
const CVelVersionInfo& GetLibraryVersionInfo();

// The time left to the exit step of a terminating signal. Each wait of the step has a limit of its
// own and takes at most what is left of this, so that the step as a whole ends by the deadline
// whatever any of its waits is stuck on.
class CVelExitDeadline
{
public:
    explicit CVelExitDeadline(std::chrono::steady_clock::time_point oEnd) : m_oEnd(oEnd) {}

    std::chrono::steady_clock::time_point GetEnd() const { return m_oEnd; }
    // What is left, at most oLimit; zero once the deadline has passed.
    std::chrono::milliseconds Left(std::chrono::milliseconds oLimit = std::chrono::milliseconds::max()) const;

private:
    std::chrono::steady_clock::time_point m_oEnd;
};

class CVelBaseApplication
{
public:
    // Each text may be null: no INI file name (derived from the program path at Run), no
    // application name (the program's file name), ".log" as the trace file extension.
    CVelBaseApplication(const char* pszIniFileName, const char* pszApplicationName,
                        const char* pszTraceFileExtension);
    CVelBaseApplication(const CVelBaseApplication&) = delete;
    CVelBaseApplication& operator=(const CVelBaseApplication&) = delete;

    virtual void SetObjectName(const char* pszName);
    virtual ~CVelBaseApplication();
    virtual bool OnInit();
    virtual bool OnExit();
    // Names and reads the program's options; runs once to register and once to read.
    virtual void ExchangeCommandLineOptions(CVelCmdLineExchange& oContext);
    virtual void ProcessCommandLineOptions();
    // The program's work; its result is not used by Run.
    virtual int Main() = 0;

    // Stores the command line, exchanges the options, OnInit, traces the start, Main (only when
    // OnInit succeeded) and returns what OnExit returns.
    bool Run(int argc, const char* const* argv);

    static CVelBaseApplication* GetApplication();
    // "<name> started at <start time>" of the running application, read while it cannot go. False
    // when there is none, or when the application lock stays taken for APPLICATION_TEXT_WAIT_MS
    // (a terminating signal's exit step holds it while it ends the program): a connection's
    // thread that asks must not wait for an end that waits for that thread.
    static bool GetApplicationText(std::string& oText);
    static constexpr int APPLICATION_TEXT_WAIT_MS = 200;
    const std::string& GetName() const { return m_oVersionInfo.GetName(); }
    CVelVersionInfo& GetVersionInfo() { return m_oVersionInfo; }
    const CVelLocalTime& GetStartTime() const { return m_oStartTime; }
    const std::string& GetCommandLineText() const { return m_oCommandLineText; }
    const CVelCmdLine& GetCommandLine() const { return m_oCommandLine; }
    const std::string& GetIniFileName() const { return m_oIniFileName; }
    void SetApplicationName(const char* pszName);

    void StoreCommandLine(int argc, const char* const* argv);
    void StartTraceServer();
    // Stops the trace server, waiting for it as long as it takes: the end of an ordinary run. The
    // exit step of a terminating signal uses StopTraceServerBy with its deadline instead.
    void StopTraceServer();
    // Stops the trace server, waiting for it (and for a stop that another thread began) only
    // until the deadline. False when something was still held then: the server is left as it is,
    // for a process that ends at once, and what it did not write is lost.
    bool StopTraceServerBy(std::chrono::steady_clock::time_point oDeadline);
    // OnExit, the trace server stopped, the singleton cleared.
    bool Shutdown();
    // The same within a terminating signal's deadline: the trace server's stop takes at most what
    // is left of it.
    bool ShutdownBy(const CVelExitDeadline& oDeadline);

protected:
    // Run's steps after the options, for a program that stored and read its command line itself
    // before (to decide what it needs first): the command line is neither read nor traced twice.
    bool RunWithOptionsRead();
    // Traces the application's end and stops the trace server, once: the destructor does it unless
    // a derived one did it before.
    void EndTrace();

    VEL_TRACE_MEMBER(CVelBaseApplication, m_oTrace);

private:
    // OnExit, once per application object: the end of Run on the main thread and a terminating
    // signal's exit step on the watcher may both come to it, also at the same time. The one that
    // comes second does not run it again and does not wait for the first; it returns true.
    bool RunExitStep();

    std::string m_oIniFileName;
    CVelVersionInfo m_oVersionInfo;
    CVelLocalTime m_oStartTime;
    CVelCmdLine m_oCommandLine;
    std::string m_oCommandLineText;
    // Guards m_poTraceServer. The main thread holds it while it makes the server and while it
    // destroys it, which has no time limit (the server waits for its users and lets its worker
    // write what is queued). A terminating signal's exit step, on the watcher, takes it only with
    // its deadline (StopTraceServerBy) and leaves the server alone when it cannot have it. Its
    // holder takes no other lock of this object; the server's own locks come after it.
    CVelMutex m_oServerMutex;
    std::unique_ptr<CVelTraceServer> m_poTraceServer;
    std::string m_oTraceFileExtension;
    // Set by EndTrace; on the destroying thread only.
    bool m_bTraceEnded = false;
    // Set by the first RunExitStep, on whichever thread.
    std::atomic<bool> m_bExitStepTaken{false};
};

// Takes over SIGINT, SIGTERM, SIGABRT and SIGHUP while it lives (SIGHUP ends the application as
// SIGTERM does); SIGPIPE and SIGXFSZ the base ignores for good, before anything else. The signal handler
// itself only notes when the first signal came and writes the signal number to a pipe; a watcher thread
// traces it, runs the application's exit step and ends the process without running static destructors:
// exit status 3 for SIGABRT, else the status the exit step returns. Once a run has kept its exit status
// (KeepExitStatus), a terminating signal that finds no exit step to run (the application being destroyed
// or gone, or no watcher) ends the process with that status, up to the process's end; without a watcher,
// one that comes before any status is kept takes its default action. Other signals (SIGQUIT, which asks
// for a core dump, among them) keep the system's handling.
class CVelSignalApplication : public CVelBaseApplication
{
public:
    CVelSignalApplication(const char* pszIniFileName, const char* pszApplicationName,
                          const char* pszTraceFileExtension);
    ~CVelSignalApplication() override;
    bool OnInit() override;
    bool OnExit() override;
    virtual void InstallSignalHandlers();
    virtual void RemoveSignalHandlers();

    // The exit step after a terminating signal, run on the watcher thread: ShutdownBy, and the
    // process's exit status (3 for SIGABRT, else the status kept, else 0). A batch run overrides it
    // to report an interrupted job. Every wait of an override takes at most what is left of
    // oDeadline; what the step leaves, the trace server's stop and the standard streams get.
    virtual int OnSignalExit(int iSignal, const CVelExitDeadline& oDeadline);

    // The process's exit status from now on, kept by the owner of the run's outcome as soon as the
    // outcome is known (before the run says it): what a terminating signal ends the process with
    // once no exit step can run any more, and what it ends with when there is no watcher (an
    // async-signal-safe end). Never cleared: it holds until the process has ended, and the
    // handlers stay in place after the application object for it.
    static void KeepExitStatus(int iExitStatus);
    // False when the watcher could not be made (its pipe or its thread): a terminating signal then
    // has no exit step, and a job must not start that a signal could not stop. Decided by the
    // first signal application's constructor, once for the process: a program that refuses its
    // work for it keeps that status from then on, so that a signal ends the process with it at
    // any moment after.
    static bool IsWatchingSignals();

    // The process is gone at most this long after a terminating signal reached it, whatever any
    // thread is blocked on (a full pipe, a stalled terminal or peer, a slow disk).
    static constexpr int SIGNAL_EXIT_BOUND_MS = 10000;
    // The last part of that bound, which no wait of the exit step takes: what follows the last wait
    // (the process giving back its threads and memory) and a busy machine's delay in running the
    // watcher. The deadline handed to the exit step, and the end of the trace server's stop and of
    // the standard streams' flush, is the bound less this, counted from the signal's arrival.
    static constexpr int SIGNAL_EXIT_RESERVE_MS = 1000;
    // At most this long for a line on standard error, or for what a standard stream still holds,
    // while the program ends after a terminating signal or says that it cannot watch for one: a
    // pipe that nobody drains must not hold the end.
    static constexpr int SIGNAL_LINE_WAIT_MS = 500;

protected:
    // A derived class that overrides OnSignalExit calls this first in its destructor: from then
    // on a terminating signal no longer runs OnSignalExit or OnExit on the dying object; it stops
    // the trace server and ends the process with the status kept (0 without one; SIGABRT with 3).
    void DisarmSignalExit();
};
