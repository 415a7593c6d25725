// A trace-monitor tool watching a real batch run of the program: a child process with its own
// "Trace.ini" (monitor on loopback, every INFO line saved), the stand-in adapter on an ephemeral
// loopback port. The tool must receive every line of the run, its last included, whether it
// acknowledges at once or late, and nothing it sends may fail. A terminating signal while a tool
// watches neither changes the run's exit status nor holds the program's end.
#include <gtest/gtest.h>

#include "batchtestsupport.h"
#include "monitortelegramstream.h"
#include "standinadapter.h"
#include "testsocket.h"
#include "velpassword.h"
#include "veltracemonitor.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace
{

using batchtest::Child;
using batchtest::ProgramRun;
using Clock = std::chrono::steady_clock;

// The tool: logs in, asks for ERROR, WARNING and INFO of every class, starts monitoring, then
// reads to the end of the connection, acknowledging each message after iAckDelayMs.
class CMonitorTool
{
public:
    ~CMonitorTool()
    {
        if (m_iFd >= 0)
            close(m_iFd);
    }

    // Connects as soon as the program listens.
    bool Connect(uint16_t usPort)
    {
        const auto oEnd = Clock::now() + batchtest::kRunDeadline;
        while (m_iFd < 0 && Clock::now() < oEnd)
        {
            m_iFd = testsupport::ConnectLoopback(usPort, true);
            if (m_iFd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return m_iFd >= 0;
    }
    bool LogIn()
    {
        CVelMonitorTelegram oReply =
            Ask(CVelMonitorTelegram::BuildLogin("quarnsley", CVelPassword::Scramble("quarnsley")));
        int32_t iResult = -1;
        return oReply.GetCode() == MONITOR_LOGIN_CNF && oReply.ReadInt(iResult) && iResult == 0;
    }
    // False when no answer came (the connection ended or the program did not answer in time).
    bool AskApplicationInfo()
    {
        return Ask(CVelMonitorTelegram::BuildCode(MONITOR_APPINFO_REQ)).GetCode() == MONITOR_APPINFO_CNF;
    }
    bool StartMonitoring()
    {
        if (!LogIn())
            return false;
        if (Ask(CVelMonitorTelegram::BuildCodeStringInt(MONITOR_NAMEFILTER_REQ, "*", 7)).GetCode() !=
            MONITOR_NAMEFILTER_CNF)
            return false;
        return Ask(CVelMonitorTelegram::BuildCode(MONITOR_START_REQ)).GetCode() == MONITOR_START_CNF;
    }
    // The lines received up to the end of the connection; false when the connection failed first
    // (a reset, a failed acknowledgement) or did not end in time. oOnLine, when given, is told of
    // each line as it comes.
    bool ReadToTheEnd(int iAckDelayMs, std::vector<std::string>& oLines,
                      const std::function<void(const std::string&)>& oOnLine = nullptr)
    {
        for (;;)
        {
            bool bEnded = false;
            CVelMonitorTelegram oTelegram = Receive(bEnded);
            if (bEnded)
                return true;
            if (!oTelegram.IsValid())
                return false;
            if (oTelegram.GetCode() != MONITOR_TRACE_IND)
                continue;
            int32_t iId = 0;
            int32_t iLevel = 0;
            std::string oLine;
            EXPECT_TRUE(oTelegram.ReadInt(iId) && oTelegram.ReadInt(iLevel) && oTelegram.ReadString(oLine));
            oLines.push_back(oLine);
            if (oOnLine)
                oOnLine(oLine);
            if (iAckDelayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(iAckDelayMs));
            if (!Send(CVelMonitorTelegram::BuildCodeInt(MONITOR_TRACE_ACK, 0)))
                return false;
        }
    }

private:
    bool Send(const CVelMonitorTelegram& oTelegram) const
    {
        const std::string oBytes = oTelegram.Serialize();
        return send(m_iFd, oBytes.data(), oBytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(oBytes.size());
    }
    CVelMonitorTelegram Ask(const CVelMonitorTelegram& oRequest)
    {
        bool bEnded = false;
        return Send(oRequest) ? Receive(bEnded) : CVelMonitorTelegram(nullptr, 0);
    }
    // The next whole telegram; invalid with bEnded at the end of the connection, invalid alone on
    // a failure or when nothing came in time.
    CVelMonitorTelegram Receive(bool& bEnded)
    {
        return testsupport::ReceiveMonitorTelegram(m_iFd, m_oStream, Clock::now() + batchtest::kRunDeadline,
                                                   &bEnded);
    }

    int m_iFd = -1;
    std::string m_oStream;
};

// "stamp\tLEVEL\tsource\ttext" of the log and "stamp LEVEL class text" of the monitor: level and
// text (the date and the time are the first two words of the monitor's line).
std::string LevelAndText(const std::string& oLine, char cSeparator)
{
    size_t uAt = 0;
    const int iSkip = cSeparator == '\t' ? 1 : 2; // the stamp
    for (int i = 0; i < iSkip && uAt != std::string::npos; ++i)
        uAt = oLine.find(cSeparator, uAt + (i == 0 ? 0 : 1));
    if (uAt == std::string::npos)
        return oLine;
    const size_t uLevelEnd = oLine.find(cSeparator, uAt + 1);
    const size_t uSourceEnd =
        uLevelEnd == std::string::npos ? uLevelEnd : oLine.find(cSeparator, uLevelEnd + 1);
    if (uSourceEnd == std::string::npos)
        return oLine;
    return oLine.substr(uAt + 1, uLevelEnd - uAt - 1) + " " + oLine.substr(uSourceEnd + 1);
}

// A batch write of an image of imageSize bytes whose job stays in its first request (the
// adapter holds it) until Release: a monitor tool can connect and watch before the job traces
// anything. The program runs from its own folder with a "Trace.ini" that puts the monitor on
// loopback and saves every INFO line.
struct HeldMonitoredWrite
{
    standin::StandinAdapter adapter{1, {standin::MakeChip(65536, 128, 16)}};
    ProgramRun run{"chipwright-monitor-"};
    Child child;
    uint16_t usMonitorPort = 0;

    // Call as ASSERT_NO_FATAL_FAILURE(write.Start(...)); the monitor serves iMaxTools tools at
    // once, with iReserve listening.
    void Start(size_t imageSize, int iMaxTools = 1, int iReserve = 1)
    {
        standin::Fault oHold;
        oHold.kind = standin::FaultKind::Block;
        adapter.AddFault(oHold);
        ASSERT_TRUE(adapter.Start());
        ASSERT_TRUE(run.UseOwnProgramCopy());
        usMonitorPort = testsupport::UnusedPort();
        ASSERT_NE(usMonitorPort, 0);
        ASSERT_TRUE(testsupport::WriteFile(
            run.Path("Trace.ini"), "[Trace]\nInfo=1\nSaveMsg=1\nMonitorOn=1\n[Monitor]\nIPAddress=127.0.0.1\n"
                                   "Port=" +
                                       std::to_string(usMonitorPort) +
                                       "\nMaxConnections=" + std::to_string(iMaxTools) +
                                       "\nReserveConnections=" + std::to_string(iReserve) + "\n"));
        ASSERT_TRUE(testsupport::WriteFile(run.Path("image.bin"), std::string(imageSize, '\x5A')));
        ASSERT_TRUE(
            run.Start(child, {"write", "-ipaddress", "127.0.0.1", "-port", std::to_string(adapter.Port()),
                              "-eeprom", "ST24C512", "-file", "image.bin", "-filetype", "3", "-nowindow"}));
    }
    // Start, then the tool watches before the job goes on. Call as
    // ASSERT_NO_FATAL_FAILURE(write.StartWatched(...)).
    void StartWatched(size_t imageSize, CMonitorTool& oTool)
    {
        ASSERT_NO_FATAL_FAILURE(Start(imageSize));
        ASSERT_TRUE(oTool.Connect(usMonitorPort));
        ASSERT_TRUE(oTool.StartMonitoring());
        ASSERT_TRUE(adapter.WaitForBlocked());
        adapter.Release();
    }
};

TEST(MonitorRun, ToolReceivesEveryLineOfABatchRun)
{
    for (const int iAckDelayMs : {0, 50})
    {
        SCOPED_TRACE("acknowledging after " + std::to_string(iAckDelayMs) + " ms");
        // The job waits at its first request until the tool watches.
        HeldMonitoredWrite write;
        CMonitorTool oTool;
        ASSERT_NO_FATAL_FAILURE(write.StartWatched(4096, oTool));
        auto& run = write.run;
        auto& child = write.child;
        std::vector<std::string> oLines;
        EXPECT_TRUE(oTool.ReadToTheEnd(iAckDelayMs, oLines));
        int iStatus = -1;
        ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &iStatus));
        EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << run.Stderr();

        // What the log holds from the first line the tool received on, the tool received, in order:
        // the lines before it may have been handed on before the tool watched.
        const std::string oLogs = run.TraceLogs();
        std::vector<std::string> oLogged;
        std::istringstream oStream(oLogs);
        for (std::string oLine; std::getline(oStream, oLine);)
            oLogged.push_back(LevelAndText(oLine, '\t'));
        std::vector<std::string> oReceived;
        for (const std::string& oLine : oLines)
            oReceived.push_back(LevelAndText(oLine, ' '));
        ASSERT_FALSE(oReceived.empty()) << oLogs;
        ASSERT_LE(oReceived.size(), oLogged.size()) << oLogs;
        const std::vector<std::string> oTail(oLogged.end() - static_cast<std::ptrdiff_t>(oReceived.size()),
                                             oLogged.end());
        EXPECT_EQ(oReceived, oTail) << oLogs;
        // Everything after the job went on, the result line and the last line included.
        const auto oOpen = std::find_if(oLogged.begin(), oLogged.end(),
                                        [](const std::string& oLine)
                                        { return oLine.find("OPEN requested") != std::string::npos; });
        ASSERT_NE(oOpen, oLogged.end()) << oLogs;
        EXPECT_GE(oReceived.size(), static_cast<size_t>(oLogged.end() - oOpen));
        EXPECT_NE(std::find(oReceived.begin(), oReceived.end(), "INFO Main: RC=0"), oReceived.end()) << oLogs;
    }
}

// At the end the program waits a while for a tool that has read everything to go; a terminating
// signal in that wait ends the program with the run's own exit status, never by the signal.
TEST(MonitorRun, SignalWhileTheEndWaitsForAToolKeepsTheRunsExitStatus)
{
    for (const int iSignal : {SIGTERM, SIGINT})
    {
        SCOPED_TRACE("signal " + std::to_string(iSignal));
        HeldMonitoredWrite write;
        CMonitorTool oTool;
        ASSERT_NO_FATAL_FAILURE(write.StartWatched(256, oTool));
        auto& child = write.child;
        // The end of what the program sends: the run is over, and the program now waits for the
        // tool, which stays.
        std::vector<std::string> oLines;
        ASSERT_TRUE(oTool.ReadToTheEnd(0, oLines));
        ASSERT_EQ(kill(child.Pid(), iSignal), 0);
        int iStatus = -1;
        ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &iStatus));
        EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0)
            << (WIFSIGNALED(iStatus) ? "ended by signal " + std::to_string(WTERMSIG(iStatus))
                                     : "exit status " + std::to_string(WEXITSTATUS(iStatus)));
    }
}

// A tool that asks for the application info again and again while a terminating signal ends a
// run: the program still ends, with the status of an interrupted job.
TEST(MonitorRun, SignalWhileAToolAsksForTheApplicationInfoEndsTheProgram)
{
    // The job stays in its first request until the signal.
    HeldMonitoredWrite write;
    ASSERT_NO_FATAL_FAILURE(write.Start(256));
    auto& adapter = write.adapter;
    auto& run = write.run;
    auto& child = write.child;
    CMonitorTool oTool;
    ASSERT_TRUE(oTool.Connect(write.usMonitorPort));
    ASSERT_TRUE(oTool.LogIn());
    ASSERT_TRUE(adapter.WaitForBlocked());
    ASSERT_TRUE(oTool.AskApplicationInfo());
    // Asks until the connection ends (each question waits for its answer).
    std::thread oAsking(
        [&oTool]
        {
            while (oTool.AskApplicationInfo())
            {
            }
        });
    ASSERT_EQ(kill(child.Pid(), SIGINT), 0);
    int iStatus = -1;
    const bool bEnded = child.Wait(batchtest::kRunDeadline, &iStatus);
    adapter.Release();
    if (!bEnded)
        kill(child.Pid(), SIGKILL); // the tool's connection ends with the program
    oAsking.join();
    ASSERT_TRUE(bEnded) << "the program did not end after SIGINT";
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 172) << run.Stderr();
}

// The project's own monitor tool (scripts/monitor_tool.py), run as a script runs it: its lines,
// the marks it leaves ("started", "ready") and its standard error in a folder of its own, with
// "stop" as its --stop-trying file.
class CProjectTool
{
public:
    bool Start(uint16_t usPort) { return Start(std::to_string(usPort)); }
    // With the --port argument as given and any more arguments after the usual ones.
    bool Start(const std::string& oPort, const std::vector<std::string>& oMore = {})
    {
        std::vector<std::string> oArgs{
            "/usr/bin/python3", MONITOR_TOOL,    "--port",  oPort,         "--out",         Path("lines"),
            "--started",        Path("started"), "--ready", Path("ready"), "--stop-trying", Path("stop")};
        oArgs.insert(oArgs.end(), oMore.begin(), oMore.end());
        std::vector<std::string> oEnv;
        if (const char* pszPath = std::getenv("PATH"))
            oEnv.push_back(std::string("PATH=") + pszPath);
        return m_oFolder.Valid() && m_oChild.Start(oArgs, oEnv, Path("stdout"), Path("stderr"));
    }
    std::string Path(const std::string& oName) const { return m_oFolder.File(oName); }
    // Waits until the tool has left the mark (a file of its folder); false when it ended first or
    // the deadline passed.
    bool WaitForMark(const std::string& oName)
    {
        const auto oEnd = Clock::now() + batchtest::kRunDeadline;
        while (access(Path(oName).c_str(), F_OK) != 0)
        {
            if (Clock::now() >= oEnd || HasEnded(std::chrono::milliseconds(5)))
                return access(Path(oName).c_str(), F_OK) == 0;
        }
        return true;
    }
    // True when the tool has ended, waiting for it up to oWait.
    bool HasEnded(std::chrono::milliseconds oWait)
    {
        int iStatus = 0;
        if (m_iStatus == kRunning && m_oChild.Wait(oWait, &iStatus))
            m_iStatus = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : kNoExit;
        return m_iStatus != kRunning;
    }
    bool Stop(int iSignal) { return kill(m_oChild.Pid(), iSignal) == 0; }
    pid_t Pid() const { return m_oChild.Pid(); }
    // The tool's exit status; -1 when it did not end by itself in time.
    int Wait()
    {
        HasEnded(std::chrono::duration_cast<std::chrono::milliseconds>(batchtest::kRunDeadline));
        return m_iStatus == kRunning ? kNoExit : m_iStatus;
    }
    std::string Stderr() const { return testsupport::ReadFile(Path("stderr")); }
    std::string Lines() const { return testsupport::ReadFile(Path("lines")); }

private:
    static constexpr int kRunning = -2;
    static constexpr int kNoExit = -1;
    testsupport::TempDir m_oFolder{"monitor-tool-"};
    batchtest::Child m_oChild;
    int m_iStatus = kRunning;
};

// What a failing end of the tool must look like: one line on standard error that begins with
// the tool's name and holds the words that say why.
void ExpectOneClearLine(const std::string& oStderr, const std::string& oWhy)
{
    EXPECT_EQ(oStderr.rfind("monitor_tool: ", 0), 0u) << oStderr;
    EXPECT_EQ(std::count(oStderr.begin(), oStderr.end(), '\n'), 1) << oStderr;
    EXPECT_NE(oStderr.find(oWhy), std::string::npos) << oStderr;
}

// A --port that names no TCP port is a wrong argument: the tool ends at once with 3 and a line
// that names it, before it tries to connect (given a second to try, it would end with 2).
TEST(MonitorRun, ProjectToolRefusesAPortThatIsNoPort)
{
    for (const char* pszPort : {"99999", "-5", "0", "65536", "x", "15000x"})
    {
        SCOPED_TRACE(pszPort);
        CProjectTool oTool;
        ASSERT_TRUE(oTool.Start(pszPort, {"--connect-seconds", "1"}));
        EXPECT_EQ(oTool.Wait(), 3) << oTool.Stderr();
        ExpectOneClearLine(oTool.Stderr(), "--port");
        EXPECT_NE(access(oTool.Path("started").c_str(), F_OK), 0) << "it began to connect";
    }
}

// The tool watches a run from its start of monitoring to the program's end and ends with 0; a
// signal while it watches ends it with 1 and a line that says so, whatever it was sent.
TEST(MonitorRun, ProjectToolWatchesARunToItsEndOrSaysWhereItStopped)
{
    for (const bool bStopped : {false, true})
    {
        SCOPED_TRACE(bStopped ? "stopped while it watches" : "watching to the end");
        HeldMonitoredWrite write;
        ASSERT_NO_FATAL_FAILURE(write.Start(4096));
        CProjectTool oTool;
        ASSERT_TRUE(oTool.Start(write.usMonitorPort));
        // The job waits at its first request until the tool watches.
        ASSERT_TRUE(oTool.WaitForMark("ready")) << oTool.Stderr();
        if (bStopped)
        {
            ASSERT_TRUE(oTool.Stop(SIGTERM));
            EXPECT_EQ(oTool.Wait(), 1);
            ExpectOneClearLine(oTool.Stderr(), "stopped by SIGTERM while monitoring, after ");
        }
        ASSERT_TRUE(write.adapter.WaitForBlocked());
        write.adapter.Release();
        int iStatus = -1;
        ASSERT_TRUE(write.child.Wait(batchtest::kRunDeadline, &iStatus));
        EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << write.run.Stderr();
        if (!bStopped)
        {
            EXPECT_EQ(oTool.Wait(), 0) << oTool.Stderr();
            EXPECT_EQ(oTool.Stderr(), "");
            EXPECT_NE(oTool.Lines().find("INFO - Main: RC=0\n"), std::string::npos) << oTool.Lines();
        }
    }
}

// Connections waiting in the listening socket's queue of the monitor at port usPort (a listening
// socket's receive queue in the kernel's table of TCP sockets); -1 when it is not listening.
int WaitingConnections(uint16_t usPort)
{
    std::ifstream oTable("/proc/net/tcp");
    std::string oLine;
    std::getline(oTable, oLine); // the heading
    while (std::getline(oTable, oLine))
    {
        std::istringstream oFields(oLine);
        std::string oSlot;
        std::string oLocal;
        std::string oRemote;
        std::string oState;
        std::string oQueues;
        if (!(oFields >> oSlot >> oLocal >> oRemote >> oState >> oQueues))
            continue;
        const size_t uColon = oLocal.find(':');
        if (oState != "0A" || uColon == std::string::npos ||
            std::strtoul(oLocal.c_str() + uColon + 1, nullptr, 16) != usPort)
            continue;
        const size_t uQueueColon = oQueues.find(':');
        return uQueueColon == std::string::npos
                   ? -1
                   : static_cast<int>(std::strtoul(oQueues.c_str() + uQueueColon + 1, nullptr, 16));
    }
    return -1;
}

// A run that is over before the tool got in: the tool says so in one line and ends with 2, never
// with an error of its language's runtime, whether its connection waited in the monitor's queue
// when the run ended or it had not connected yet when the harness gave up on it.
TEST(MonitorRun, ProjectToolNamesARunThatEndedBeforeItGotIn)
{
    {
        SCOPED_TRACE("connected, waiting in the queue");
        // The monitor's only place is taken by another tool, which has logged in: the project's
        // tool waits in the queue of the listening socket until the run is over.
        HeldMonitoredWrite write;
        ASSERT_NO_FATAL_FAILURE(write.Start(256, 1, 1));
        CMonitorTool oOther;
        ASSERT_TRUE(oOther.Connect(write.usMonitorPort));
        ASSERT_TRUE(oOther.LogIn());
        CProjectTool oTool;
        ASSERT_TRUE(oTool.Start(write.usMonitorPort));
        const auto oEnd = Clock::now() + batchtest::kRunDeadline;
        while (WaitingConnections(write.usMonitorPort) < 1 && Clock::now() < oEnd &&
               !oTool.HasEnded(std::chrono::milliseconds(5)))
        {
        }
        ASSERT_GE(WaitingConnections(write.usMonitorPort), 1) << oTool.Stderr();
        ASSERT_TRUE(write.adapter.WaitForBlocked());
        write.adapter.Release();
        int iStatus = -1;
        ASSERT_TRUE(write.child.Wait(batchtest::kRunDeadline, &iStatus));
        EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << write.run.Stderr();
        EXPECT_EQ(oTool.Wait(), 2);
        ExpectOneClearLine(oTool.Stderr(), "before monitoring began");
        EXPECT_NE(oTool.Stderr().find("no lines received"), std::string::npos) << oTool.Stderr();
        EXPECT_EQ(oTool.Lines(), "");
    }
    {
        SCOPED_TRACE("not connected when the harness gives up");
        // Nothing listens at the port any more: the harness ends the tool's tries.
        const uint16_t usPort = testsupport::UnusedPort();
        ASSERT_NE(usPort, 0);
        CProjectTool oTool;
        ASSERT_TRUE(oTool.Start(usPort));
        ASSERT_TRUE(oTool.WaitForMark("started")) << oTool.Stderr();
        ASSERT_TRUE(testsupport::WriteFile(oTool.Path("stop"), ""));
        EXPECT_EQ(oTool.Wait(), 2);
        ExpectOneClearLine(oTool.Stderr(), "no more tries to connect");
        EXPECT_NE(oTool.Stderr().find("the run was over before the tool got in"), std::string::npos)
            << oTool.Stderr();
        EXPECT_EQ(oTool.Lines(), "");
    }
    {
        SCOPED_TRACE("the stop file made the moment the mark appears");
        // A harness may make the stop file as soon as it sees the mark: that is no file that was
        // there before the tool began. The mark is a FIFO here, so the tool stands making it (its
        // open waits for a reader) while the stop file is made, and goes on once it is read.
        const uint16_t usPort = testsupport::UnusedPort();
        ASSERT_NE(usPort, 0);
        CProjectTool oTool;
        ASSERT_EQ(mkfifo(oTool.Path("started").c_str(), 0600), 0);
        ASSERT_TRUE(oTool.Start(usPort));
        const std::string oWaitChannel = "/proc/" + std::to_string(oTool.Pid()) + "/wchan";
        const auto oEnd = Clock::now() + batchtest::kRunDeadline;
        while (testsupport::ReadFile(oWaitChannel) != "wait_for_partner" && Clock::now() < oEnd &&
               !oTool.HasEnded(std::chrono::milliseconds(5)))
        {
        }
        ASSERT_EQ(testsupport::ReadFile(oWaitChannel), "wait_for_partner") << oTool.Stderr();
        ASSERT_TRUE(testsupport::WriteFile(oTool.Path("stop"), ""));
        const int iMark = open(oTool.Path("started").c_str(), O_RDONLY);
        ASSERT_GE(iMark, 0);
        close(iMark);
        EXPECT_EQ(oTool.Wait(), 2);
        ExpectOneClearLine(oTool.Stderr(), "no more tries to connect");
        EXPECT_EQ(oTool.Stderr().find("was there before the first try"), std::string::npos) << oTool.Stderr();
    }
    {
        SCOPED_TRACE("the harness gives up the moment the tool has begun");
        // The stop file is the started file: it appears the moment the tool says it has begun to
        // try, as soon as a harness that waits for that mark could make it after a short run.
        const uint16_t usPort = testsupport::UnusedPort();
        ASSERT_NE(usPort, 0);
        CProjectTool oTool;
        ASSERT_TRUE(oTool.Start(std::to_string(usPort), {"--started", oTool.Path("stop")}));
        EXPECT_EQ(oTool.Wait(), 2);
        ExpectOneClearLine(oTool.Stderr(), "no more tries to connect");
        EXPECT_NE(oTool.Stderr().find("the run was over before the tool got in"), std::string::npos)
            << oTool.Stderr();
        EXPECT_EQ(oTool.Lines(), "");
    }
    {
        SCOPED_TRACE("the harness gave up before the tool began, and no run came");
        // Nothing listens and nothing did: the tool must not tell of a run that was over.
        const uint16_t usPort = testsupport::UnusedPort();
        ASSERT_NE(usPort, 0);
        CProjectTool oTool;
        ASSERT_TRUE(testsupport::WriteFile(oTool.Path("stop"), ""));
        ASSERT_TRUE(oTool.Start(usPort));
        EXPECT_EQ(oTool.Wait(), 2);
        ExpectOneClearLine(oTool.Stderr(), "was there before the first try");
        EXPECT_EQ(oTool.Stderr().find("the run was over"), std::string::npos) << oTool.Stderr();
        EXPECT_EQ(oTool.Lines(), "");
    }
}

// The descriptors process pid holds (empty when its table cannot be read).
std::set<int> DescriptorsOf(pid_t pid)
{
    std::set<int> oHeld;
    DIR* poFolder = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (poFolder == nullptr)
        return oHeld;
    while (const dirent* poEntry = readdir(poFolder))
    {
        if (poEntry->d_name[0] != '.')
            oHeld.insert(std::atoi(poEntry->d_name));
    }
    closedir(poFolder);
    return oHeld;
}

// The highest descriptor process pid holds, or -1 when its table cannot be read.
int HighestDescriptorOf(pid_t pid)
{
    const std::set<int> oHeld = DescriptorsOf(pid);
    return oHeld.empty() ? -1 : *oHeld.rbegin();
}

// Begins iCount connections to the port, each added to oFds. Call as
// ASSERT_NO_FATAL_FAILURE(BeginConnecting(...)). Not blocking: a connection beyond the listening
// socket's backlog waits for its connect.
void BeginConnecting(uint16_t usPort, int iCount, std::vector<int>& oFds)
{
    for (int i = 0; i < iCount; ++i)
    {
        const int iFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(iFd, 0);
        oFds.push_back(iFd);
        const sockaddr_in oAddress = testsupport::LoopbackAddress(usPort);
        const int iDone = connect(iFd, reinterpret_cast<const sockaddr*>(&oAddress), sizeof(oAddress));
        ASSERT_TRUE(iDone == 0 || errno == EINPROGRESS);
    }
}

// Tools that keep connecting to a run whose process has no descriptor left to accept them with:
// the monitor waits for descriptors instead of trying again at once, says so once for each time
// they run out (they can run out again only after a tool was accepted), and the run ends when its
// job is done, with the tools still waiting.
TEST(MonitorRun, ToolsConnectingWithoutDescriptorsHoldNothingUp)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's checks need descriptors of their own (they probe memory through a pipe)";
#endif
    constexpr int kTools = 12;
    // Descriptors left free for the tools: fewer than the tools and than the monitor's places.
    constexpr int kFreeForTools = 4;
    HeldMonitoredWrite write;
    write.child.LimitDescriptors(28);
    ASSERT_NO_FATAL_FAILURE(write.Start(256, 16, 2));
    auto& adapter = write.adapter;
    auto& run = write.run;
    auto& child = write.child;
    ASSERT_TRUE(adapter.WaitForBlocked()) << run.Stderr();
    // The log file is open (it keeps its descriptor) before the tools take the last ones.
    const auto oLogDeadline = Clock::now() + batchtest::kRunDeadline;
    while (run.TraceLogs().empty() && Clock::now() < oLogDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(run.TraceLogs().empty());
    // How many descriptors the program holds by now differs between builds (a sanitizer's
    // runtime holds its own): its limit is brought down to a few above the highest it holds, so
    // that the tools run it out of them whatever it started with.
    const int iHighest = HighestDescriptorOf(child.Pid());
    ASSERT_GE(iHighest, 0);
    rlimit oLimit{};
    ASSERT_EQ(prlimit(child.Pid(), RLIMIT_NOFILE, nullptr, &oLimit), 0);
    oLimit.rlim_cur = std::min<rlim_t>(oLimit.rlim_cur, static_cast<rlim_t>(iHighest + 1 + kFreeForTools));
    ASSERT_EQ(prlimit(child.Pid(), RLIMIT_NOFILE, &oLimit, nullptr), 0);
    std::vector<int> oTools;
    ASSERT_NO_FATAL_FAILURE(BeginConnecting(write.usMonitorPort, kTools, oTools));
    const std::string oShortage = "accept from server socket";
    const auto oDeadline = Clock::now() + batchtest::kRunDeadline;
    while (run.TraceLogs().find(oShortage) == std::string::npos && Clock::now() < oDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(run.TraceLogs().find(oShortage), std::string::npos) << "the descriptors never ran out:\n"
                                                                  << run.TraceLogs() << run.Stderr();

    adapter.Release();
    const auto oReleased = Clock::now();
    int iStatus = -1;
    const bool bEnded = child.Wait(batchtest::kRunDeadline, &iStatus);
    const double dSeconds = std::chrono::duration<double>(Clock::now() - oReleased).count();
    for (const int iFd : oTools)
        close(iFd);
    ASSERT_TRUE(bEnded) << "the run did not end while the tools waited";
    // The job itself takes milliseconds, the end of the trace about two seconds.
    EXPECT_LT(dSeconds, 10.0);
    const std::string oLogs = run.TraceLogs();
    size_t uShortages = 0;
    for (size_t uAt = oLogs.find(oShortage); uAt != std::string::npos; uAt = oLogs.find(oShortage, uAt + 1))
        ++uShortages;
    EXPECT_LE(uShortages, static_cast<size_t>(kTools)) << oLogs.size() << " bytes of log";
}

// Monitor tools that take every descriptor the program has left while a job runs with SaveMsg=1:
// the log still gets every line of the run, every line the tools received included, as the log
// held its descriptors before the tools came.
TEST(MonitorRun, TheLogKeepsEveryLineWhileToolsTakeEveryDescriptor)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's checks need descriptors of their own (they probe memory through a pipe)";
#endif
    constexpr int kWatching = 3;
    // More than can be accepted: the descriptors run out.
    constexpr int kWaiting = 12;
    HeldMonitoredWrite write;
    ASSERT_NO_FATAL_FAILURE(write.Start(256, 64, 2));
    auto& adapter = write.adapter;
    auto& run = write.run;
    auto& child = write.child;
    ASSERT_TRUE(adapter.WaitForBlocked()) << run.Stderr();
    // Each tool that watches takes two descriptors: its socket and the wake descriptor of the
    // place the monitor opens to listen in its stead. The limit leaves two for each below it and
    // one more: the connections that wait take what is left, and the rest find none, while the
    // job is still held. (Descriptors are given lowest first; one the program inherited above the
    // limit stays open and counts for nothing.)
    const std::set<int> oHeld = DescriptorsOf(child.Pid());
    ASSERT_FALSE(oHeld.empty());
    int iLimit = 0;
    for (int iFree = 0; iFree < 2 * kWatching + 1; ++iLimit)
        iFree += oHeld.count(iLimit) == 0 ? 1 : 0;
    rlimit oLimit{};
    ASSERT_EQ(prlimit(child.Pid(), RLIMIT_NOFILE, nullptr, &oLimit), 0);
    oLimit.rlim_cur = std::min<rlim_t>(oLimit.rlim_cur, static_cast<rlim_t>(iLimit));
    ASSERT_EQ(prlimit(child.Pid(), RLIMIT_NOFILE, &oLimit, nullptr), 0);
    std::vector<std::unique_ptr<CMonitorTool>> oTools;
    for (int i = 0; i < kWatching; ++i)
    {
        oTools.push_back(std::make_unique<CMonitorTool>());
        ASSERT_TRUE(oTools.back()->Connect(write.usMonitorPort));
        ASSERT_TRUE(oTools.back()->StartMonitoring()) << "tool " << i;
    }
    // The job is released once a watching tool has received the program's word that the
    // descriptors ran out: that the table looks full says only that the next accept will fail,
    // not that the monitor has tried it, and a job released before it tries gives its descriptors
    // back at its end, so that the try succeeds.
    const std::string oShortage = "accept from server socket";
    std::mutex oSeenMutex;
    std::condition_variable oSeenChanged;
    bool bShortageSeen = false;
    const auto oOnLine = [&](const std::string& oLine)
    {
        if (oLine.find(oShortage) == std::string::npos)
            return;
        std::lock_guard<std::mutex> oLock(oSeenMutex);
        bShortageSeen = true;
        oSeenChanged.notify_all();
    };
    std::vector<std::vector<std::string>> oReceived(kWatching);
    std::vector<std::thread> oReaders;
    for (int i = 0; i < kWatching; ++i)
        oReaders.emplace_back([&, i] { oTools[size_t(i)]->ReadToTheEnd(0, oReceived[size_t(i)], oOnLine); });
    std::vector<int> oWaiting;
    BeginConnecting(write.usMonitorPort, kWaiting, oWaiting);
    bool bSeenWhileHeld = false;
    if (!::testing::Test::HasFatalFailure())
    {
        std::unique_lock<std::mutex> oLock(oSeenMutex);
        bSeenWhileHeld = oSeenChanged.wait_for(oLock, batchtest::kRunDeadline, [&] { return bShortageSeen; });
    }
    adapter.Release();
    int iStatus = -1;
    const bool bEnded = child.Wait(batchtest::kRunDeadline, &iStatus);
    if (!bEnded)
        kill(child.Pid(), SIGKILL); // the readers' connections end with the program
    for (const int iFd : oWaiting)
        close(iFd);
    for (std::thread& oReader : oReaders)
        oReader.join();
    ASSERT_TRUE(bSeenWhileHeld) << "the descriptors never ran out while the job was held:\n"
                                << run.TraceLogs();
    ASSERT_TRUE(bEnded);
    // The job went on once released: had its held request timed out, the tools would have got in
    // on the descriptors its end gave back.
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << run.Stderr();

    const std::string oLogs = run.TraceLogs();
    std::vector<std::string> oLogged;
    std::istringstream oStream(oLogs);
    for (std::string oLine; std::getline(oStream, oLine);)
        oLogged.push_back(LevelAndText(oLine, '\t'));
    for (const std::vector<std::string>& oLines : oReceived)
    {
        for (const std::string& oLine : oLines)
        {
            const std::string oEntry = LevelAndText(oLine, ' ');
            EXPECT_NE(std::find(oLogged.begin(), oLogged.end(), oEntry), oLogged.end())
                << "received, not logged: " << oEntry;
        }
    }
    // The run's first lines, its job's and its last.
    for (const std::string oText : {"INFO Main: Version:", "OPEN requested", "INFO Main: RC="})
        EXPECT_TRUE(std::any_of(oLogged.begin(), oLogged.end(),
                                [&](const std::string& oEntry)
                                { return oEntry.find(oText) != std::string::npos; }))
            << oText << " is not in the log:\n"
            << oLogs;
}

// Tools that connect to the monitor from the program's start on, each on a thread of its own
// that begins a little after the one before: each tries to connect until it gets in, logs in and
// starts monitoring without waiting for the answers, and reads what it is sent until the program
// ends its side. The monitor accepts each while a descriptor is free, so that the tools take every
// descriptor that the process gives back; the traces sent to them slow the program's steps, as
// watching tools do.
class CConnectingTools
{
public:
    CConnectingTools(uint16_t usPort, int iTools)
    {
        const std::string oLogIn =
            CVelMonitorTelegram::BuildLogin("quarnsley", CVelPassword::Scramble("quarnsley")).Serialize() +
            CVelMonitorTelegram::BuildCodeStringInt(MONITOR_NAMEFILTER_REQ, "*", 7).Serialize() +
            CVelMonitorTelegram::BuildCode(MONITOR_START_REQ).Serialize();
        for (int i = 0; i < iTools; ++i)
            m_oThreads.emplace_back([this, usPort, i, oLogIn] { RunTool(usPort, i, oLogIn); });
    }
    ~CConnectingTools()
    {
        m_bStop = true;
        for (std::thread& oThread : m_oThreads)
            oThread.join();
    }
    CConnectingTools(const CConnectingTools&) = delete;
    CConnectingTools& operator=(const CConnectingTools&) = delete;

private:
    void RunTool(uint16_t usPort, int iIndex, const std::string& oLogIn)
    {
        // Spreads the tools over the program's start.
        const auto oStart = Clock::now() + std::chrono::milliseconds(2 * iIndex);
        while (!m_bStop.load() && Clock::now() < oStart)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        int iFd = -1;
        while (!m_bStop.load() && iFd < 0)
        {
            // Not blocking: a connect that waits in a full queue must not outlast the run.
            iFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (iFd < 0)
                return;
            const sockaddr_in oAddress = testsupport::LoopbackAddress(usPort);
            connect(iFd, reinterpret_cast<const sockaddr*>(&oAddress), sizeof(oAddress));
            pollfd oPoll{iFd, POLLOUT, 0};
            while (!m_bStop.load() && poll(&oPoll, 1, 10) == 0)
            {
            }
            int iError = 0;
            socklen_t uSize = sizeof(iError);
            if (m_bStop.load() || getsockopt(iFd, SOL_SOCKET, SO_ERROR, &iError, &uSize) != 0 || iError != 0)
            {
                close(iFd);
                iFd = -1;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (iFd < 0)
            return;
        send(iFd, oLogIn.data(), oLogIn.size(), MSG_NOSIGNAL);
        const std::string oAck = CVelMonitorTelegram::BuildCodeInt(MONITOR_TRACE_ACK, 0).Serialize();
        while (!m_bStop.load())
        {
            pollfd oPoll{iFd, POLLIN, 0};
            if (poll(&oPoll, 1, 10) <= 0)
                continue;
            char acBuffer[4096];
            const ssize_t iGot = recv(iFd, acBuffer, sizeof(acBuffer), 0);
            if (iGot <= 0)
                break;
            // Roughly one acknowledgement per message; the monitor waits for them.
            send(iFd, oAck.data(), oAck.size(), MSG_NOSIGNAL);
        }
        close(iFd);
    }

    std::atomic<bool> m_bStop{false};
    std::vector<std::thread> m_oThreads;
};

// Jobs that start while tools keep connecting, at descriptor limits from where the tools leave a
// job none to where they leave it more than it needs: each job is refused with 199 before anything
// is sent, or runs whole. No tool takes a descriptor that the job holds for a step, so none fails
// for want of one (182 for its connection, 128 for its file). The moment a tool comes in differs
// from run to run: many runs meet the job's steps at every point.
TEST(MonitorRun, ToolsConnectingWhileJobsStartTakeNoDescriptorAJobHolds)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's checks need descriptors of their own (they probe memory through a pipe)";
#endif
    constexpr int kTools = 40;
    const std::string oImage(256, '\x5A');
    // Where the tools take the last descriptors while the job starts, and two where they cannot
    // take them all.
    std::vector<int> oLimits;
    for (int iLimit = 24; iLimit <= 52; ++iLimit)
        oLimits.push_back(iLimit);
    oLimits.insert(oLimits.end(), {80, 96});
    int iRefused = 0;
    int iWhole = 0;
    for (int iRound = 0; iRound < 2; ++iRound)
    {
        for (const char* pszJob : {"write", "read"})
        {
            for (const int iLimit : oLimits)
            {
                const std::string oJob = pszJob;
                SCOPED_TRACE(oJob + " " + std::to_string(iLimit));
                standin::StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8)});
                ASSERT_TRUE(adapter.Start());
                ProgramRun run("chipwright-monitor-nofile-");
                ASSERT_TRUE(run.UseOwnProgramCopy());
                const uint16_t usMonitorPort = testsupport::UnusedPort();
                ASSERT_NE(usMonitorPort, 0);
                ASSERT_TRUE(testsupport::WriteFile(
                    run.Path("Trace.ini"), "[Trace]\nInfo=1\nMonitorOn=1\n[Monitor]\nIPAddress=127.0.0.1\n"
                                           "Port=" +
                                               std::to_string(usMonitorPort) +
                                               "\nMaxConnections=64\nReserveConnections=8\n"));
                ASSERT_TRUE(testsupport::WriteFile(run.Path("image.bin"), oImage));
                if (oJob == "read")
                    adapter.WriteMemory(0, 0, standin::Bytes(oImage.begin(), oImage.end()));
                Child child;
                child.LimitDescriptors(iLimit);
                int iStatus = -1;
                {
                    CConnectingTools oTools(usMonitorPort, kTools);
                    ASSERT_TRUE(run.Start(child, {pszJob, "-ipaddress", "127.0.0.1", "-port",
                                                  std::to_string(adapter.Port()), "-eeprom", "ST24C02",
                                                  "-file", oJob == "read" ? "dump.bin" : "image.bin",
                                                  "-filetype", "3", "-nowindow"}));
                    ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &iStatus)) << run.Stderr();
                }
                ASSERT_TRUE(WIFEXITED(iStatus)) << iStatus;
                const int iCode = WEXITSTATUS(iStatus);
                if (iCode == 199)
                {
                    ++iRefused;
                    EXPECT_EQ(run.Stderr(), "The job could not be started.\n");
                    EXPECT_EQ(adapter.GetStats().requests, 0u);
                    continue;
                }
                ++iWhole;
                EXPECT_EQ(iCode, 0) << run.Stderr();
                if (oJob == "read")
                    EXPECT_EQ(testsupport::ReadFile(run.Path("dump.bin")), oImage);
                else
                    EXPECT_EQ(adapter.Memory(0), standin::Bytes(oImage.begin(), oImage.end()));
            }
        }
    }
    // The range reaches from refusals to whole jobs.
    EXPECT_GT(iRefused, 0);
    EXPECT_GT(iWhole, 0);
}

} // namespace
