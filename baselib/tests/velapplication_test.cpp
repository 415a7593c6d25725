#include "velapplication.h"
#include "velpath.h"
#include "velthread.h"
#include "veltraceserver.h"

#include "testfiles.h"
#include "testtempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Records the run steps in order.
class CRecordingApplication : public CVelBaseApplication
{
public:
    CRecordingApplication(const char* pszIni, const char* pszName, bool bInit, bool bExit)
        : CVelBaseApplication(pszIni, pszName, nullptr), m_bInit(bInit), m_bExit(bExit)
    {
    }
    bool OnInit() override
    {
        m_oSteps += "init ";
        return m_bInit;
    }
    bool OnExit() override
    {
        m_oSteps += "exit ";
        return m_bExit;
    }
    void ExchangeCommandLineOptions(CVelCmdLineExchange& oContext) override
    {
        m_oSteps += oContext.IsExchanging() ? "read " : "register ";
        ExchangeCmdLineOption(oContext, "port", true, m_iPort, 4999);
    }
    int Main() override
    {
        m_oSteps += "main ";
        return 0;
    }

    std::string m_oSteps;
    int m_iPort = 0;
    bool m_bInit;
    bool m_bExit;
};

TEST(Application, RunSequence)
{
    struct Case
    {
        bool bInit;
        bool bExit;
        const char* pszSteps;
    } aoCases[] = {
        {true, true, "register read init main exit "},
        {false, true, "register read init exit "},
        {true, false, "register read init main exit "},
        {false, false, "register read init exit "},
    };
    for (const Case& oCase : aoCases)
    {
        CRecordingApplication oApplication("x.ini", "App", oCase.bInit, oCase.bExit);
        const char* apszArguments[] = {"/opt/tool/prog", "-port", "5001"};
        EXPECT_EQ(oApplication.Run(3, apszArguments), oCase.bExit);
        EXPECT_EQ(oApplication.m_oSteps, oCase.pszSteps);
        EXPECT_EQ(oApplication.m_iPort, 5001);
    }
}

TEST(Application, NamesAndCommandLine)
{
    struct Case
    {
        const char* pszIni;
        const char* pszName;
        std::vector<const char*> oArguments;
        const char* pszExpectedName;
        const char* pszExpectedIni;
        const char* pszExpectedText;
    } aoCases[] = {
        {nullptr, nullptr, {"/opt/tool/prog.bin", "a", "b"}, "prog", "/opt/tool/prog.ini", "a b "},
        {"given.ini", nullptr, {"/opt/tool/prog"}, "prog", "given.ini", ""},
        {nullptr, "Named", {"/opt/tool/prog"}, "Named", "/opt/tool/Named.ini", ""},
        {nullptr, nullptr, {"relative/prog", "x"}, "prog", "relative/prog.ini", "x "},
        {nullptr, nullptr, {"prog"}, "prog", "prog.ini", ""},
        {nullptr, "Keep", {}, "Keep", "", ""},
    };
    for (const Case& oCase : aoCases)
    {
        CRecordingApplication oApplication(oCase.pszIni, oCase.pszName, true, true);
        oApplication.Run(int(oCase.oArguments.size()), oCase.oArguments.data());
        EXPECT_EQ(oApplication.GetName(), oCase.pszExpectedName);
        EXPECT_EQ(oApplication.GetIniFileName(), oCase.pszExpectedIni);
        EXPECT_EQ(oApplication.GetCommandLineText(), oCase.pszExpectedText);
        EXPECT_EQ(oApplication.GetCommandLine().GetArguments().size(), oCase.oArguments.size());
    }
}

TEST(Application, MissingProgramPathDoesNotCrash)
{
    CRecordingApplication oApplication(nullptr, nullptr, true, true);
    EXPECT_TRUE(oApplication.Run(0, nullptr));
    const char* apszArguments[] = {nullptr, "a"};
    EXPECT_TRUE(oApplication.Run(2, apszArguments));
    EXPECT_EQ(oApplication.GetCommandLineText(), "a ");
    EXPECT_EQ(oApplication.GetName(), "");
}

TEST(Application, FirstObjectStaysSingletonAndOwnsTheServer)
{
    EXPECT_EQ(CVelBaseApplication::GetApplication(), nullptr);
    {
        CRecordingApplication oFirst(nullptr, "First", true, true);
        EXPECT_EQ(CVelBaseApplication::GetApplication(), &oFirst);
        CVelTraceServer* poServer = CVelTraceServer::GetInstance();
        ASSERT_NE(poServer, nullptr);
        CVelTraceServer::Release(poServer);
        {
            CRecordingApplication oSecond(nullptr, "Second", true, true);
            EXPECT_EQ(CVelBaseApplication::GetApplication(), &oFirst);
        }
        EXPECT_EQ(CVelBaseApplication::GetApplication(), &oFirst);
        // The second object did not start or stop a server of its own.
        CVelTraceServer* poStill = CVelTraceServer::GetInstance();
        EXPECT_EQ(poStill, poServer);
        CVelTraceServer::Release(poStill);
        EXPECT_GT(oFirst.GetStartTime().GetYear(), 2000);
    }
    EXPECT_EQ(CVelBaseApplication::GetApplication(), nullptr);
    EXPECT_EQ(CVelTraceServer::GetInstance(), nullptr);
}

class CQuietSignalApplication : public CVelSignalApplication
{
public:
    explicit CQuietSignalApplication(const char* pszName) : CVelSignalApplication(nullptr, pszName, nullptr)
    {
    }
    int Main() override { return 0; }
};

bool HandlerInstalled(int iSignal)
{
    struct sigaction oAction = {};
    sigaction(iSignal, nullptr, &oAction);
    return (oAction.sa_flags & SA_SIGINFO) != 0;
}

TEST(Application, SignalHandlingFollowsTheFirstObject)
{
    EXPECT_FALSE(HandlerInstalled(SIGTERM));
    {
        CQuietSignalApplication oFirst("First");
        EXPECT_TRUE(HandlerInstalled(SIGTERM));
        {
            CQuietSignalApplication oSecond("Second");
        }
        for (int iSignal : {SIGINT, SIGTERM, SIGABRT})
        {
            EXPECT_TRUE(HandlerInstalled(iSignal)) << iSignal;
        }
    }
    for (int iSignal : {SIGINT, SIGTERM, SIGABRT})
    {
        EXPECT_FALSE(HandlerInstalled(iSignal)) << iSignal;
    }
}

TEST(VersionInfo, VersionTexts)
{
    struct Case
    {
        const char* pszVersion;
        int32_t iMajor;
        int32_t iMinor;
        int32_t iBuild;
    } aoCases[] = {
        {"2.5", 2, 5, 0}, {"3.4.5", 3, 4, 5}, {"abc", 1, 0, 0},
        {"7", 7, 0, 0},   {"1.x.3", 1, 0, 0}, {"4-2-9", 4, 2, 9},
        {"", 1, 0, 0},    {nullptr, 1, 0, 0}, {"10.20.30.40", 10, 20, 30},
    };
    for (const Case& oCase : aoCases)
    {
        CVelVersionInfo oInfo("Name", oCase.pszVersion, nullptr, nullptr, nullptr, nullptr);
        SCOPED_TRACE(oCase.pszVersion ? oCase.pszVersion : "(null)");
        EXPECT_EQ(oInfo.GetMajor(), oCase.iMajor);
        EXPECT_EQ(oInfo.GetMinor(), oCase.iMinor);
        EXPECT_EQ(oInfo.GetBuild(), oCase.iBuild);
    }
}

TEST(VersionInfo, Lines)
{
    CVelVersionInfo oPlain("Tool", 1, 2, 3, "Maker", nullptr, nullptr, "Notice");
    EXPECT_EQ(oPlain.GetDescription(), "Tool");
    EXPECT_EQ(oPlain.GetVersionText(), "1.2.3");
    EXPECT_EQ(oPlain.GetVersionLine(), "Tool, Version 1.2.3");
    EXPECT_EQ(oPlain.GetNoticeLine(), "Notice Maker");
    CVelVersionInfo oWeb("Tool", "4.5.6", "Maker", "The tool", "www.example.org", "Notice");
    EXPECT_EQ(oWeb.GetVersionLine(), "The tool, Version 4.5.6");
    EXPECT_EQ(oWeb.GetNoticeLine(), "Notice Maker (www.example.org)");
    CVelVersionInfo oEmpty;
    EXPECT_EQ(oEmpty.GetName(), "");
    EXPECT_FALSE(oEmpty.GetNotice().empty());
    const CVelVersionInfo& oLibrary = GetLibraryVersionInfo();
    EXPECT_EQ(oLibrary.GetName(), "BaseLib");
    EXPECT_EQ(oLibrary.GetVersionText(), "1.0.15");
}

// ---------------------------------------------------------------------------------------------
// Signals: the test binary is copied into a fresh folder with its own "Trace.ini", started there
// as a child that runs the application below, and signalled.

// Written by a static destructor: shows whether the process ended through exit(3).
struct CStaticDestructorProbe
{
    ~CStaticDestructorProbe()
    {
        std::ofstream(GetModuleDirectory() + "statics.txt") << "static destructors ran\n";
    }
};

class CSignalChildApplication : public CVelSignalApplication
{
public:
    explicit CSignalChildApplication(std::string oMode)
        : CVelSignalApplication(nullptr, "SignalChild", nullptr), m_oMode(std::move(oMode))
    {
    }
    bool OnExit() override
    {
        // Appended: an exit step that ran twice leaves two lines.
        std::ofstream(GetModuleDirectory() + "exitstep.txt", std::ios::app) << "exit step ran\n";
        return CVelSignalApplication::OnExit();
    }
    int Main() override
    {
        g_oGlobalTrace.Write(TRACE_WARNING, "child running");
        if (m_oMode == "normal")
        {
            return 0;
        }
        if (m_oMode == "overlap")
        {
            // Main returns once the signal's exit step has begun, so that the run's own end comes
            // while that step still runs.
            std::printf("ready\n");
            std::fflush(stdout);
            std::unique_lock<std::mutex> oLock(s_oOverlapMutex);
            s_oOverlapChanged.wait(oLock, [] { return s_bSignalExitBegun; });
            return 0;
        }
        static CStaticDestructorProbe s_oProbe;
        // Another thread is still at work when the signal ends the process.
        std::thread(
            []
            {
                for (;;)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            })
            .detach();
        if (m_oMode == "abort")
        {
            std::abort();
        }
        if (m_oMode == "stream")
        {
            // This thread holds a stream's lock while the signal is handled, as a thread inside
            // one long read of a file does.
            std::FILE* poStream = std::tmpfile();
            if (poStream == nullptr)
            {
                return 1;
            }
            flockfile(poStream);
        }
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;)
        {
            pause();
        }
    }

    // "overlap": the signal's exit step lets Main return and waits for the end of Run, as a batch
    // run's does for its job, before it goes on.
    int OnSignalExit(int iSignal, const CVelExitDeadline& oDeadline) override
    {
        if (m_oMode == "overlap")
        {
            std::unique_lock<std::mutex> oLock(s_oOverlapMutex);
            s_bSignalExitBegun = true;
            s_oOverlapChanged.notify_all();
            s_oOverlapChanged.wait_for(oLock, oDeadline.Left(std::chrono::seconds(5)),
                                       [] { return s_bRunEnded; });
        }
        return CVelSignalApplication::OnSignalExit(iSignal, oDeadline);
    }

    // The main thread after Run: the signal's exit step ends the process.
    static void ParkAfterRun()
    {
        {
            std::lock_guard<std::mutex> oLock(s_oOverlapMutex);
            s_bRunEnded = true;
            s_oOverlapChanged.notify_all();
        }
        for (;;)
        {
            pause();
        }
    }

private:
    std::string m_oMode;
    static std::mutex s_oOverlapMutex;
    static std::condition_variable s_oOverlapChanged;
    static bool s_bSignalExitBegun;
    static bool s_bRunEnded;
};

std::mutex CSignalChildApplication::s_oOverlapMutex;
std::condition_variable CSignalChildApplication::s_oOverlapChanged;
bool CSignalChildApplication::s_bSignalExitBegun = false;
bool CSignalChildApplication::s_bRunEnded = false;

// Overrides the exit step and signals itself while it is being destroyed.
class CDyingSignalApplication : public CVelSignalApplication
{
public:
    CDyingSignalApplication() : CVelSignalApplication(nullptr, "DyingChild", nullptr) {}
    ~CDyingSignalApplication() override
    {
        KeepExitStatus(5);
        DisarmSignalExit();
        m_oMarker.clear();
        kill(getpid(), SIGTERM);
        // The watcher ends the process; this destructor must not get any further.
        std::this_thread::sleep_for(std::chrono::seconds(20));
        _exit(99);
    }
    int OnSignalExit(int iSignal, const CVelExitDeadline& oDeadline) override
    {
        std::ofstream(GetModuleDirectory() + "exitstep.txt") << "derived exit step ran" << m_oMarker << "\n";
        CVelSignalApplication::OnSignalExit(iSignal, oDeadline);
        return 7;
    }
    int Main() override { return 0; }

private:
    std::string m_oMarker = " on a whole object";
};

TEST(SignalChild, Run)
{
    const char* pszMode = std::getenv("VEL_SIGNAL_CHILD");
    if (pszMode == nullptr)
    {
        GTEST_SKIP() << "runs only as the child of the signal tests";
    }
    if (std::string(pszMode) == "dying")
    {
        {
            CDyingSignalApplication oApplication;
            const char* apszArguments[] = {"child"};
            oApplication.Run(1, apszArguments);
        }
        FAIL() << "the destruction should have ended the process";
    }
    if (std::string(pszMode) == "kept" || std::string(pszMode) == "keptnothreads")
    {
        // The run has kept its status and its application object is gone: the process is on its
        // way out when the signal comes.
        if (std::string(pszMode) == "keptnothreads")
        {
            FailNextThreadStarts(2);
        }
        {
            CSignalChildApplication oApplication("normal");
            const char* apszArguments[] = {"child"};
            oApplication.Run(1, apszArguments);
            CVelSignalApplication::KeepExitStatus(42);
        }
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;)
        {
            pause();
        }
    }
    if (std::string(pszMode) == "nothreads" || std::string(pszMode) == "nothreadsnormal")
    {
        // Neither the signal watcher nor the trace server's worker gets a thread.
        FailNextThreadStarts(2);
    }
    CSignalChildApplication oApplication(std::string(pszMode) == "nothreadsnormal" ? "normal" : pszMode);
    const char* apszArguments[] = {"child", "a", "b"};
    oApplication.Run(3, apszArguments);
    if (std::string(pszMode) == "overlap")
    {
        CSignalChildApplication::ParkAfterRun();
    }
    if (std::string(pszMode) != "normal" && std::string(pszMode) != "nothreadsnormal")
    {
        FAIL() << "the run should have ended the process";
    }
}

using testsupport::ReadFile;

std::string ReadLogs(const std::string& oDirectory)
{
    std::string oText;
    if (DIR* poDir = opendir(oDirectory.c_str()))
    {
        while (dirent* poEntry = readdir(poDir))
        {
            std::string oName = poEntry->d_name;
            if (oName.rfind("Trace", 0) == 0 && oName.size() > 4 && oName.substr(oName.size() - 4) == ".log")
            {
                oText += ReadFile(oDirectory + oName);
            }
        }
        closedir(poDir);
    }
    return oText;
}

class SignalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_oDirectory = testsupport::MakeTempDir("velsignal");
        ASSERT_FALSE(m_oDirectory.empty());
        m_oDirectory += "/";
        m_oExecutable = m_oDirectory + "child_test";
        ASSERT_TRUE(testsupport::WriteFile(m_oExecutable, ReadFile(testsupport::SelfPath())));
        ASSERT_EQ(chmod(m_oExecutable.c_str(), 0755), 0);
        std::ofstream(m_oDirectory + "Trace.ini") << "[Trace]\nWarning=1\nInfo=1\nDebug=1\nSaveMsg=1\n";
    }
    void TearDown() override { EXPECT_TRUE(testsupport::RemoveTree(m_oDirectory)) << m_oDirectory; }

    // Starts the child, waits for its "ready" line (unless it ends by itself), sends the signal
    // and returns the wait status.
    // bClosedStderr: the child's standard error is a pipe that nobody reads.
    // bHangupIgnored: the child starts with SIGHUP ignored (as nohup starts a program) and is sent
    // SIGHUP first, which must leave it running.
    int RunChild(const char* pszMode, int iSignal, bool bClosedStderr = false, bool bHangupIgnored = false)
    {
        int aiPipe[2];
        EXPECT_EQ(pipe(aiPipe), 0);
        int aiErrorPipe[2] = {-1, -1};
        if (bClosedStderr)
        {
            EXPECT_EQ(pipe(aiErrorPipe), 0);
            close(aiErrorPipe[0]);
        }
        pid_t iChild = fork();
        if (iChild == 0)
        {
            if (bClosedStderr)
            {
                dup2(aiErrorPipe[1], 2);
                close(aiErrorPipe[1]);
            }
            dup2(aiPipe[1], 1);
            close(aiPipe[0]);
            close(aiPipe[1]);
            // Whatever the test process was started with.
            signal(SIGHUP, bHangupIgnored ? SIG_IGN : SIG_DFL);
            setenv("VEL_SIGNAL_CHILD", pszMode, 1);
            execl(m_oExecutable.c_str(), m_oExecutable.c_str(), "--gtest_filter=SignalChild.Run", nullptr);
            _exit(127);
        }
        close(aiPipe[1]);
        if (bClosedStderr)
        {
            close(aiErrorPipe[1]);
        }
        auto oStatus = std::async(std::launch::async,
                                  [iChild]
                                  {
                                      int iStatus = 0;
                                      waitpid(iChild, &iStatus, 0);
                                      return iStatus;
                                  });
        if (iSignal != 0)
        {
            std::string oOutput;
            char acBuffer[256];
            ssize_t iRead;
            while (oOutput.find("ready\n") == std::string::npos &&
                   (iRead = read(aiPipe[0], acBuffer, sizeof(acBuffer))) > 0)
            {
                oOutput.append(acBuffer, size_t(iRead));
            }
            EXPECT_NE(oOutput.find("ready\n"), std::string::npos) << oOutput;
            if (bHangupIgnored)
            {
                kill(iChild, SIGHUP);
                // Silence is the point: the hangup must not end it.
                EXPECT_EQ(oStatus.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
            }
            kill(iChild, iSignal);
        }
        if (oStatus.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        {
            kill(iChild, SIGKILL);
            ADD_FAILURE() << "the child did not end";
        }
        close(aiPipe[0]);
        return oStatus.get();
    }

    std::string m_oDirectory;
    std::string m_oExecutable;
};

TEST_F(SignalTest, EndsWithExitStepTraceAndStatus)
{
    struct Case
    {
        const char* pszMode;
        int iSignal;
        int iNumber;
        int iExitStatus;
    } aoCases[] = {
        {"wait", SIGTERM, 15, 0}, {"wait", SIGINT, 2, 0}, {"wait", SIGHUP, 1, 0},
        {"wait", SIGABRT, 6, 3},  {"abort", 0, 6, 3},     {"stream", SIGTERM, 15, 0},
    };
    for (const Case& oCase : aoCases)
    {
        SCOPED_TRACE(std::string(oCase.pszMode) + " " + std::to_string(oCase.iNumber));
        std::remove((m_oDirectory + "exitstep.txt").c_str());
        std::remove((m_oDirectory + "statics.txt").c_str());
        int iStatus = RunChild(oCase.pszMode, oCase.iSignal);
        ASSERT_TRUE(WIFEXITED(iStatus)) << iStatus;
        EXPECT_EQ(WEXITSTATUS(iStatus), oCase.iExitStatus);
        EXPECT_EQ(ReadFile(m_oDirectory + "exitstep.txt"), "exit step ran\n");
        // Ended while another thread ran: no static destructor ran under it.
        EXPECT_EQ(ReadFile(m_oDirectory + "statics.txt"), "");
        std::string oLogs = ReadLogs(m_oDirectory);
        std::string oLine = "\tWARNING\tGlobal/-\tSignal-Handler: Signal " + std::to_string(oCase.iNumber) +
                            " aufgetreten. Die Anwendung wird beendet.\n";
        EXPECT_NE(oLogs.find(oLine), std::string::npos) << oLogs;
        EXPECT_NE(oLogs.find("\tINFO\t/CVelBaseApplication\tAnwendung SignalChild wird gestartet.\n"),
                  std::string::npos)
            << oLogs;
        // The application object is not destroyed on this path.
        EXPECT_EQ(oLogs.find("Anwendung SignalChild wird beendet."), std::string::npos);
        std::remove((m_oDirectory + "exitstep.txt").c_str());
        std::string oRemoveLogs = "rm -f '" + m_oDirectory + "'Trace*.log";
        EXPECT_EQ(std::system(oRemoveLogs.c_str()), 0);
    }
}

// The signal's exit step waits for the run to end, which then comes to its own end: the exit step
// (OnExit) runs once, on one of the two threads.
TEST_F(SignalTest, TheExitStepRunsOnceWhenTheRunEndsDuringTheSignalsExitStep)
{
    const int iStatus = RunChild("overlap", SIGTERM);
    ASSERT_TRUE(WIFEXITED(iStatus)) << iStatus;
    EXPECT_EQ(WEXITSTATUS(iStatus), 0);
    EXPECT_EQ(ReadFile(m_oDirectory + "exitstep.txt"), "exit step ran\n");
}

// Started with SIGHUP ignored (nohup): the hangup stays ignored, and the other signals end the
// run as ever.
TEST_F(SignalTest, AHangupIgnoredAtTheStartStaysIgnored)
{
    for (const int iSignal : {SIGTERM, SIGINT})
    {
        SCOPED_TRACE(iSignal);
        std::remove((m_oDirectory + "exitstep.txt").c_str());
        const int iStatus = RunChild("wait", iSignal, false, true);
        ASSERT_TRUE(WIFEXITED(iStatus)) << iStatus;
        EXPECT_EQ(WEXITSTATUS(iStatus), 0);
        EXPECT_EQ(ReadFile(m_oDirectory + "exitstep.txt"), "exit step ran\n");
        const std::string oLogs = ReadLogs(m_oDirectory);
        EXPECT_EQ(oLogs.find("Signal-Handler: Signal 1 "), std::string::npos) << oLogs;
        EXPECT_NE(oLogs.find("Signal-Handler: Signal " + std::to_string(iSignal) + " "), std::string::npos)
            << oLogs;
        std::string oRemoveLogs = "rm -f '" + m_oDirectory + "'Trace*.log";
        EXPECT_EQ(std::system(oRemoveLogs.c_str()), 0);
    }
}

TEST_F(SignalTest, SignalDuringDestructionSkipsTheDerivedExitStep)
{
    int iStatus = RunChild("dying", 0);
    ASSERT_TRUE(WIFEXITED(iStatus)) << iStatus;
    EXPECT_EQ(WEXITSTATUS(iStatus), 5);
    EXPECT_EQ(ReadFile(m_oDirectory + "exitstep.txt"), "");
    std::string oLogs = ReadLogs(m_oDirectory);
    EXPECT_NE(oLogs.find("Signal-Handler: Signal 15 aufgetreten. Die Anwendung wird beendet."),
              std::string::npos)
        << oLogs;
}

// Once the run has kept its exit status, a terminating signal ends the process with it whenever it
// comes: also after the application object has gone (its handlers stay for it), and where no
// watcher could be made (the handler ends the process itself). Never 0, never the signal's own
// default action.
TEST_F(SignalTest, AKeptStatusEndsTheProcessAfterTheApplicationWent)
{
    for (const char* pszMode : {"kept", "keptnothreads"})
    {
        for (const int iSignal : {SIGTERM, SIGINT, SIGHUP})
        {
            SCOPED_TRACE(std::string(pszMode) + " " + std::to_string(iSignal));
            const int iStatus = RunChild(pszMode, iSignal);
            ASSERT_TRUE(WIFEXITED(iStatus)) << (WIFSIGNALED(iStatus) ? WTERMSIG(iStatus) : iStatus);
            EXPECT_EQ(WEXITSTATUS(iStatus), 42);
        }
    }
}

// Without threads the application still runs: its trace lines are written by the threads that
// trace, and a termination signal, which no watcher would hear, keeps the system's handling
// instead of being swallowed.
TEST_F(SignalTest, WithoutThreadsTracesSynchronouslyAndSignalsStillEnd)
{
    int iStatus = RunChild("nothreads", SIGTERM);
    ASSERT_TRUE(WIFSIGNALED(iStatus)) << iStatus;
    EXPECT_EQ(WTERMSIG(iStatus), SIGTERM);
    std::string oLogs = ReadLogs(m_oDirectory);
    EXPECT_NE(
        oLogs.find("\tERROR\t\tThe trace worker thread could not be started: trace messages are written "
                   "synchronously.\n"),
        std::string::npos)
        << oLogs;
    EXPECT_NE(
        oLogs.find(
            "\tERROR\tGlobal/-\tThe signal watcher could not be started: the system gave no thread for "
            "it. SIGINT, SIGTERM and SIGHUP end the program at once, without its exit step: with the "
            "exit status the run has kept, and before it has one by the signal itself; SIGABRT with 3.\n"),
        std::string::npos)
        << oLogs;
    EXPECT_NE(oLogs.find("\tWARNING\tGlobal/-\tchild running\n"), std::string::npos) << oLogs;
}

// Without threads the failures are said on standard error; a reader that went away (a script's
// "| head") must not turn the run's own status into a death by SIGPIPE.
TEST_F(SignalTest, WithoutThreadsAndAClosedStandardErrorKeepsTheStatus)
{
    int iStatus = RunChild("nothreadsnormal", 0, true);
    ASSERT_TRUE(WIFEXITED(iStatus)) << (WIFSIGNALED(iStatus) ? WTERMSIG(iStatus) : iStatus);
    EXPECT_EQ(WEXITSTATUS(iStatus), 0);
}

TEST_F(SignalTest, NormalRunTracesItsSteps)
{
    int iStatus = RunChild("normal", 0);
    ASSERT_TRUE(WIFEXITED(iStatus)) << iStatus;
    EXPECT_EQ(WEXITSTATUS(iStatus), 0);
    std::string oLogs = ReadLogs(m_oDirectory);
    const std::string oStamp = "[0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}";
    const std::string oSource = "\t/CVelBaseApplication\t";
    const std::string oSuffix = "\tFile [^\t]*velapplication\\.cpp Line [0-9]+";
    std::vector<std::string> oExpected = {
        oStamp + "\tDEBUG" + oSource + "Trace-Server wurde gestartet" + oSuffix,
        oStamp + "\tDEBUG" + oSource + "SignalChild Kommandozeilenargumente: a b " + oSuffix,
        oStamp + "\tINFO" + oSource + "Anwendung SignalChild wird gestartet\\.",
        oStamp + "\tWARNING\tGlobal/-\tchild running",
        oStamp + "\tINFO" + oSource + "Anwendung SignalChild wird beendet\\.",
        oStamp + "\tDEBUG" + oSource + "Trace-Server wird beendet" + oSuffix,
    };
    std::istringstream oStream(oLogs);
    std::string oLine;
    size_t uNext = 0;
    while (std::getline(oStream, oLine))
    {
        ASSERT_LT(uNext, oExpected.size()) << oLogs;
        EXPECT_TRUE(std::regex_match(oLine, std::regex(oExpected[uNext]))) << oLine << "\n"
                                                                           << oExpected[uNext];
        ++uNext;
    }
    EXPECT_EQ(uNext, oExpected.size()) << oLogs;
}

} // namespace
