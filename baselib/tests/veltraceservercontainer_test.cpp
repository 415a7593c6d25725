// Trace-monitor sessions against a scripted monitor tool on loopback: login, requests, filters,
// forwarded trace messages with their acknowledgement, and tools that misbehave.
#include "veltraceservercontainer.h"

#include "velapplication.h"
#include "velpassword.h"
#include "veltime.h"

#include "monitortelegramstream.h"
#include "testsocket.h"
#include "testtempdir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point oStart)
{
    return std::chrono::duration<double>(Clock::now() - oStart).count();
}

class CTempDir : public testsupport::TempDir
{
public:
    CTempDir() : testsupport::TempDir("veltracemon") {}
    ~CTempDir()
    {
        if (!Remove())
            ADD_FAILURE() << "could not remove " << Path();
    }
};

// The container the server builds, for the test to look at, and the login time it gets.
CVelTraceServerContainer* g_poContainer = nullptr;
int g_iLoginTimeLimitMs = CVelTraceServerContainer::LOGIN_TIME_LIMIT_MS;

std::unique_ptr<IVelTraceMonitors> RecordContainer(uint32_t uMax, uint32_t uReserve,
                                                   const std::string& oAddress, uint16_t usPort,
                                                   CVelTraceServer& oServer)
{
    auto poContainer = std::make_unique<CVelTraceServerContainer>(uMax, uReserve, oAddress, usPort, &oServer,
                                                                  g_iLoginTimeLimitMs);
    g_poContainer = poContainer.get();
    return poContainer;
}

// A trace server with the monitor switched on, on an ephemeral loopback port.
class CMonitoredServer : public CVelTraceServer
{
public:
    CMonitoredServer(int iMax, int iReserve, const std::string& oMask = "",
                     int iLoginTimeLimitMs = CVelTraceServerContainer::LOGIN_TIME_LIMIT_MS,
                     const std::string& oAddress = "127.0.0.1")
    {
        g_iLoginTimeLimitMs = iLoginTimeLimitMs;
        std::ofstream(m_oDir.Path() + "Trace.ini")
            << "[Trace]\nMonitorOn=1\n"
            << oMask << "[Monitor]\nIPAddress=" << oAddress << "\nPort=0\nMaxConnections=" << iMax
            << "\nReserveConnections=" << iReserve << "\n";
        g_poContainer = nullptr;
        SetMonitorFactory(&RecordContainer);
        LoadOptions(m_oDir.Path() + "Trace.ini");
        SetInstance();
        m_poContainer = g_poContainer;
        SetMonitorFactory(nullptr);
    }
    ~CMonitoredServer() override { Stop(); }
    bool SaveMessage(const CVelTraceMsg& oMessage, const char* pszSource) override
    {
        std::lock_guard<std::mutex> oLock(m_oSavedMutex);
        m_oSaved.push_back(oMessage.GetText());
        m_oSavedSources.push_back(pszSource != nullptr ? pszSource : "");
        return true;
    }
    // The sources of every message traced so far with that text at its start.
    std::vector<std::string> StopAndTakeSourcesOf(const std::string& oTextStart)
    {
        Stop();
        std::lock_guard<std::mutex> oLock(m_oSavedMutex);
        std::vector<std::string> oSources;
        for (size_t u = 0; u < m_oSaved.size(); ++u)
            if (m_oSaved[u].rfind(oTextStart, 0) == 0)
                oSources.push_back(m_oSavedSources[u]);
        return oSources;
    }
    // Every message traced so far; stopping first lets the worker write out what is still queued.
    std::string StopAndTakeSaved()
    {
        Stop();
        std::lock_guard<std::mutex> oLock(m_oSavedMutex);
        std::string oText;
        for (const std::string& oSaved : m_oSaved)
            oText += oSaved + "\n";
        return oText;
    }

    CVelTraceServerContainer& Container() { return *m_poContainer; }
    uint16_t Port()
    {
        std::string oAddress;
        uint16_t usPort = 0;
        for (int i = 0; i < m_poContainer->GetSlotCount() && usPort == 0; ++i)
            if (CVelTraceMonitorClient* poSession = m_poContainer->GetSession(i))
                poSession->GetLocalAddress(oAddress, usPort);
        return usPort;
    }

private:
    CTempDir m_oDir;
    CVelTraceServerContainer* m_poContainer = nullptr;
    std::mutex m_oSavedMutex;
    std::vector<std::string> m_oSaved;
    std::vector<std::string> m_oSavedSources;
};

// The scripted monitor tool; it logs in first unless told not to.
class CTool
{
public:
    enum LoginMode
    {
        LOG_IN,
        NO_LOGIN
    };
    explicit CTool(uint16_t usPort, LoginMode eLogin = LOG_IN) : m_iFd(testsupport::ConnectLoopback(usPort))
    {
        EXPECT_GE(m_iFd, 0);
        if (eLogin == LOG_IN)
        {
            EXPECT_EQ(LogIn(), 0);
        }
    }
    ~CTool() { Close(); }
    void Close()
    {
        if (m_iFd >= 0)
            close(m_iFd);
        m_iFd = -1;
    }

    bool SendBytes(const std::string& oBytes) const
    {
        return send(m_iFd, oBytes.data(), oBytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(oBytes.size());
    }
    bool Send(const CVelMonitorTelegram& oTelegram) const { return SendBytes(oTelegram.Serialize()); }

    // The next whole telegram, or an invalid one when none came within the time.
    CVelMonitorTelegram Receive(int iTimeoutMs = 10000)
    {
        return testsupport::ReceiveMonitorTelegram(m_iFd, m_oStream,
                                                   Clock::now() + std::chrono::milliseconds(iTimeoutMs));
    }
    // True when the session closes the connection within the time (whatever it sent before).
    bool WaitClosedByPeer(int iTimeoutMs)
    {
        const auto oEnd = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
        while (Clock::now() < oEnd)
        {
            pollfd oPoll{m_iFd, POLLIN, 0};
            if (poll(&oPoll, 1, 50) != 1)
                continue;
            char acBuffer[4096];
            if (recv(m_iFd, acBuffer, sizeof(acBuffer), 0) <= 0)
                return true;
        }
        return false;
    }
    // Sends a request and takes the reply.
    CVelMonitorTelegram Ask(const CVelMonitorTelegram& oRequest)
    {
        EXPECT_TRUE(Send(oRequest));
        return Receive();
    }
    // True when nothing arrives within a short time (used after a sentinel proves ordering).
    int32_t ReplyInt(const CVelMonitorTelegram& oRequest, int32_t iExpectedCode)
    {
        CVelMonitorTelegram oReply = Ask(oRequest);
        EXPECT_EQ(oReply.GetCode(), iExpectedCode);
        int32_t iValue = -99;
        EXPECT_TRUE(oReply.ReadInt(iValue));
        return iValue;
    }
    void Ack() { EXPECT_TRUE(Send(CVelMonitorTelegram::BuildCodeInt(MONITOR_TRACE_ACK, 0))); }
    // The login result with the fixed login.
    int32_t LogIn()
    {
        return ReplyInt(CVelMonitorTelegram::BuildLogin("quarnsley", CVelPassword::Scramble("quarnsley")),
                        MONITOR_LOGIN_CNF);
    }
    // Asks for the errors of every source and starts monitoring.
    void WatchErrors()
    {
        EXPECT_EQ(ReplyInt(CVelMonitorTelegram::BuildCodeStringInt(MONITOR_NAMEFILTER_REQ, "*", 1),
                           MONITOR_NAMEFILTER_CNF),
                  0);
        EXPECT_EQ(Ask(CVelMonitorTelegram::BuildCode(MONITOR_START_REQ)).GetCode(), MONITOR_START_CNF);
    }

private:
    int m_iFd;
    std::string m_oStream;
};

struct TraceLine
{
    int32_t iId = 0;
    int32_t iLevel = 0;
    std::string oLine;
};

TraceLine ReadTrace(CVelMonitorTelegram& oTelegram)
{
    TraceLine oResult;
    EXPECT_EQ(oTelegram.GetCode(), MONITOR_TRACE_IND);
    EXPECT_TRUE(oTelegram.ReadInt(oResult.iId));
    EXPECT_TRUE(oTelegram.ReadInt(oResult.iLevel));
    EXPECT_TRUE(oTelegram.ReadString(oResult.oLine));
    return oResult;
}

// The start reply goes out just before the session sets its flag.
bool WaitMonitoring(CVelTraceMonitorClient* poSession)
{
    const auto oEnd = Clock::now() + std::chrono::seconds(10);
    while (!poSession->IsMonitoring() && Clock::now() < oEnd)
        std::this_thread::yield();
    return poSession->IsMonitoring();
}

void Trace(CVelTraceServerContainer& oContainer, int iLevel, int32_t iId, const char* pszText)
{
    // As the server's worker hands each message on.
    CVelTraceMsg oMessage(iLevel, iId, pszText);
    oContainer.ForwardMessage(oMessage);
}

TEST(MonitorSessions, DefaultConfigurationAcceptsNoTool)
{
    CMonitoredServer oServer(0, 0);
    ASSERT_NE(&oServer.Container(), nullptr);
    EXPECT_EQ(oServer.Container().GetSession(0), nullptr);
    EXPECT_EQ(oServer.Port(), 0);
}

// Listening where other machines can reach the monitor is said once at its start: its login is
// the same everywhere. Loopback addresses, and a monitor that listens nowhere, say nothing.
TEST(MonitorSessions, ReachableListeningIsWarnedOf)
{
    const std::string oWarning =
        "Trace monitor listens on 0.0.0.0, where other machines can reach it: the monitor login is fixed and "
        "the same for every installation.\n";
    const struct
    {
        const char* pszAddress;
        int iMax;
        bool bWarned;
    } aoCases[] = {{"127.0.0.1", 1, false},
                   {"127.0.0.2", 1, false},
                   {"localhost", 1, false},
                   {"0.0.0.0", 1, true},
                   {"0.0.0.0", 0, false}};
    for (const auto& oCase : aoCases)
    {
        SCOPED_TRACE(std::string(oCase.pszAddress) + " with " + std::to_string(oCase.iMax));
        CMonitoredServer oServer(oCase.iMax, 1, "Warning=1\nSaveMsg=1\n",
                                 CVelTraceServerContainer::LOGIN_TIME_LIMIT_MS, oCase.pszAddress);
        const std::string oSaved = oServer.StopAndTakeSaved();
        size_t uCount = 0;
        for (size_t uAt = oSaved.find("Trace monitor listens"); uAt != std::string::npos;
             uAt = oSaved.find("Trace monitor listens", uAt + 1))
            ++uCount;
        EXPECT_EQ(uCount, oCase.bWarned ? 1u : 0u) << oSaved;
        if (oCase.bWarned)
        {
            EXPECT_NE(oSaved.find(oWarning), std::string::npos) << oSaved;
        }
    }
}

// A tool's class-name filters count while its login stands: a failed login again takes their
// levels from the sources at once, and a successful one gives them back, without a new filter.
TEST(MonitorContainer, ClassNameFiltersCountWhileTheLoginStands)
{
    CMonitoredServer oServer(1, 1);
    CVelTrace oSource("CWatchedByName", "w");
    ASSERT_TRUE(oSource.GetSink(TRACE_ERROR));
    CTool oTool(oServer.Port());
    EXPECT_EQ(
        oTool.ReplyInt(CVelMonitorTelegram::BuildCodeStringInt(MONITOR_NAMEFILTER_REQ, "CWatchedByName", 4),
                       MONITOR_NAMEFILTER_CNF),
        0);
    EXPECT_EQ(oServer.GetSourceMask(oSource.GetId()), 7);
    EXPECT_EQ(oTool.ReplyInt(CVelMonitorTelegram::BuildLogin("quarnsley", "wrong"), MONITOR_LOGIN_CNF), 2);
    EXPECT_EQ(oServer.GetSourceMask(oSource.GetId()), 1);
    EXPECT_FALSE(oSource.GetSink(TRACE_INFO));
    EXPECT_EQ(oTool.LogIn(), 0);
    EXPECT_EQ(oServer.GetSourceMask(oSource.GetId()), 7);
    EXPECT_TRUE(oSource.GetSink(TRACE_INFO));
}

// Port 0 lets the system pick the port: the tools learn which from an INFO line.
TEST(MonitorContainer, APortPickedByTheSystemIsTraced)
{
    CMonitoredServer oServer(1, 1, "Info=1\nSaveMsg=1\n");
    const uint16_t usPort = oServer.Port();
    ASSERT_NE(usPort, 0);
    const std::string oSaved = oServer.StopAndTakeSaved();
    EXPECT_NE(
        oSaved.find("Trace monitor port " + std::to_string(usPort) + ": the system picked it for Port=0.\n"),
        std::string::npos)
        << oSaved;
}

// Each listening session's trace lines name the session they are about, as every trace line
// names its object: source names ("object/class") differ from session to session.
TEST(MonitorSessions, EachSessionTracesUnderItsOwnName)
{
    CMonitoredServer oServer(4, 3, "Info=1\nSaveMsg=1\n");
    const std::vector<std::string> oSources = oServer.StopAndTakeSourcesOf("Listening at TCP/IP-Address=");
    ASSERT_EQ(oSources.size(), 3u);
    std::set<std::string> oObjects;
    for (const std::string& oSource : oSources)
    {
        const std::string oObject = oSource.substr(0, oSource.rfind('/'));
        EXPECT_FALSE(oObject.empty()) << oSource;
        oObjects.insert(oObject);
    }
    EXPECT_EQ(oObjects.size(), 3u);
}

TEST(MonitorSessions, LoginResults)
{
    CMonitoredServer oServer(1, 1);
    CTool oTool(oServer.Port(), CTool::NO_LOGIN);
    const std::string oGood = CVelPassword::Scramble("quarnsley");
    struct
    {
        const char* pszUser;
        std::string oPassword;
        int32_t iResult;
    } aoCases[] = {{"quarnsley", oGood, 0},
                   {"someone", oGood, 1},
                   {"quarnsley", CVelPassword::Scramble("wrong"), 2},
                   {"quarnsley", "quarnsley", 2}, // sent unscrambled
                   {"someone", "x", 3},
                   {"", "", 3}};
    for (const auto& oCase : aoCases)
        EXPECT_EQ(oTool.ReplyInt(CVelMonitorTelegram::BuildLogin(oCase.pszUser, oCase.oPassword),
                                 MONITOR_LOGIN_CNF),
                  oCase.iResult)
            << oCase.pszUser;
}

TEST(MonitorSessions, RepliesToRequests)
{
    CMonitoredServer oServer(1, 1);
    CVelTrace oSource("CSourceClass", "src");
    oSource.GetSink(TRACE_ERROR); // registers
    const int32_t iId = oSource.GetId();
    ASSERT_GT(iId, 0);
    CTool oTool(oServer.Port());

    CVelMonitorTelegram oInfo = oTool.Ask(CVelMonitorTelegram::BuildCode(MONITOR_APPINFO_REQ));
    EXPECT_EQ(oInfo.GetCode(), MONITOR_APPINFO_CNF);
    std::string oText;
    EXPECT_TRUE(oInfo.ReadString(oText));
    EXPECT_EQ(oText, "unknown Application");

    CVelMonitorTelegram oName = oTool.Ask(CVelMonitorTelegram::BuildCodeInt(MONITOR_SOURCENAME_REQ, iId));
    EXPECT_EQ(oName.GetCode(), MONITOR_SOURCENAME_CNF);
    int32_t iNameId = 0;
    EXPECT_TRUE(oName.ReadInt(iNameId));
    EXPECT_TRUE(oName.ReadString(oText));
    EXPECT_EQ(iNameId, iId);
    EXPECT_EQ(oText, "src/CSourceClass");

    oName = oTool.Ask(CVelMonitorTelegram::BuildCodeInt(MONITOR_SOURCENAME_REQ, 999999));
    EXPECT_TRUE(oName.ReadInt(iNameId));
    EXPECT_TRUE(oName.ReadString(oText));
    EXPECT_EQ(oText, "");

    CVelMonitorTelegram oList = oTool.Ask(CVelMonitorTelegram::BuildCode(MONITOR_SOURCELIST_REQ));
    EXPECT_EQ(oList.GetCode(), MONITOR_SOURCELIST_CNF);
    int32_t iCount = 0;
    EXPECT_TRUE(oList.ReadInt(iCount));
    bool bFound = false;
    for (int32_t i = 0; i < iCount; ++i)
    {
        int32_t iEntry = 0;
        ASSERT_TRUE(oList.ReadInt(iEntry));
        ASSERT_TRUE(oList.ReadString(oText));
        bFound = bFound || (iEntry == iId && oText == "src/CSourceClass");
    }
    EXPECT_TRUE(bFound);

    EXPECT_EQ(
        oTool.ReplyInt(CVelMonitorTelegram::BuildIdMaskList(MONITOR_IDFILTER_REQ, {}), MONITOR_IDFILTER_CNF),
        1);
    EXPECT_EQ(oTool.Ask(CVelMonitorTelegram::BuildCode(MONITOR_START_REQ)).GetCode(), MONITOR_START_CNF);
    EXPECT_EQ(oTool.Ask(CVelMonitorTelegram::BuildCode(MONITOR_STOP_REQ)).GetCode(), MONITOR_STOP_CNF);
}

class CNamedApplication : public CVelBaseApplication
{
public:
    CNamedApplication() : CVelBaseApplication(nullptr, "MonitorTestApp", nullptr) {}
    int Main() override { return 0; }
};

TEST(MonitorSessions, ApplicationInfoNamesTheApplication)
{
    CMonitoredServer oServer(1, 1);
    CNamedApplication oApplication; // uses the running server
    CTool oTool(oServer.Port());
    CVelMonitorTelegram oInfo = oTool.Ask(CVelMonitorTelegram::BuildCode(MONITOR_APPINFO_REQ));
    EXPECT_EQ(oInfo.GetCode(), MONITOR_APPINFO_CNF);
    std::string oText;
    EXPECT_TRUE(oInfo.ReadString(oText));
    EXPECT_EQ(oText, "MonitorTestApp started at " + ToString(oApplication.GetStartTime()));
}

TEST(MonitorSessions, StreamCutIntoWholeRequests)
{
    CMonitoredServer oServer(1, 1);
    CTool oTool(oServer.Port());
    // Two requests in one chunk: both answered, in order.
    ASSERT_TRUE(oTool.SendBytes(CVelMonitorTelegram::BuildCode(MONITOR_START_REQ).Serialize() +
                                CVelMonitorTelegram::BuildCode(MONITOR_STOP_REQ).Serialize()));
    EXPECT_EQ(oTool.Receive().GetCode(), MONITOR_START_CNF);
    EXPECT_EQ(oTool.Receive().GetCode(), MONITOR_STOP_CNF);
    // A request longer than one receive, sent in pieces, with garbage and an invalid telegram
    // before it.
    const std::string oLong = CVelMonitorTelegram::BuildLogin(std::string(3000, 'u'), "p").Serialize();
    const std::string oBadTrailer =
        CVelMonitorTelegram::BuildCode(MONITOR_START_REQ).Serialize().substr(0, 12) + "xxxx";
    const std::string oAll = "garbage" + oBadTrailer + oLong;
    for (size_t uPos = 0; uPos < oAll.size(); uPos += 700)
        ASSERT_TRUE(oTool.SendBytes(oAll.substr(uPos, 700)));
    CVelMonitorTelegram oReply = oTool.Receive();
    EXPECT_EQ(oReply.GetCode(), MONITOR_LOGIN_CNF);
    int32_t iResult = -1;
    EXPECT_TRUE(oReply.ReadInt(iResult));
    EXPECT_EQ(iResult, 3);
    // The failed login ended the first one.
    EXPECT_EQ(oTool.LogIn(), 0);
    // Requests with fields missing get no reply; the next sound one does.
    ASSERT_TRUE(oTool.Send(CVelMonitorTelegram::BuildCode(MONITOR_LOGIN_REQ)));
    ASSERT_TRUE(oTool.Send(CVelMonitorTelegram::BuildCode(MONITOR_SOURCENAME_REQ)));
    ASSERT_TRUE(oTool.Send(CVelMonitorTelegram::BuildCodeInt(MONITOR_IDFILTER_REQ, 0x7FFFFFFF)));
    EXPECT_EQ(oTool.Receive().GetCode(), MONITOR_IDFILTER_CNF); // count without pairs: empty list
    EXPECT_EQ(oTool.Ask(CVelMonitorTelegram::BuildCode(MONITOR_START_REQ)).GetCode(), MONITOR_START_CNF);
}

TEST(MonitorSessions, ErrorTraceArrivesAsForwardedTelegram)
{
    CMonitoredServer oServer(1, 1);
    CVelTrace oSource("CSourceClass", "src");
    oSource.GetSink(TRACE_ERROR);
    CTool oTool(oServer.Port());
    oTool.WatchErrors();
    ASSERT_TRUE(WaitMonitoring(oServer.Container().GetSession(0)));

    // Through the running server: the worker forwards the message from its queue.
    oSource.Write(TRACE_ERROR, "boom");
    CVelMonitorTelegram oTelegram = oTool.Receive();
    ASSERT_TRUE(oTelegram.IsValid());
    TraceLine oTrace = ReadTrace(oTelegram);
    oTool.Ack();
    EXPECT_EQ(oTrace.iId, oSource.GetId());
    EXPECT_EQ(oTrace.iLevel, TRACE_ERROR);
    EXPECT_TRUE(std::regex_match(
        oTrace.oLine, std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} ERROR CSourceClass boom)")))
        << oTrace.oLine;
    EXPECT_EQ(oServer.Container().GetSession(0)->GetNameFilters()["*"], 1u);
}

TEST(MonitorSessions, FiltersByIdAndByClassName)
{
    CMonitoredServer oServer(1, 1);
    CVelTrace oFirst("CFirst", "a");
    CVelTrace oSecond("CSecond", "b");
    oFirst.GetSink(TRACE_ERROR);
    oSecond.GetSink(TRACE_ERROR);
    CTool oTool(oServer.Port());
    CVelTraceServerContainer& oContainer = oServer.Container();

    // Id filter: INFO for the first source, stored widened; its source now produces INFO.
    EXPECT_EQ(
        oTool.ReplyInt(CVelMonitorTelegram::BuildIdMaskList(MONITOR_IDFILTER_REQ, {{oFirst.GetId(), 4}}),
                       MONITOR_IDFILTER_CNF),
        0);
    EXPECT_EQ(oContainer.GetSession(0)->GetIdMask(oFirst.GetId()), 7u);
    EXPECT_TRUE(oFirst.GetSink(TRACE_INFO));
    EXPECT_FALSE(oFirst.GetSink(TRACE_DEBUG));
    // Class-name filter: WARNING for the second class, stored unchanged.
    EXPECT_EQ(oTool.ReplyInt(CVelMonitorTelegram::BuildCodeStringInt(MONITOR_NAMEFILTER_REQ, "CSecond", 2),
                             MONITOR_NAMEFILTER_CNF),
              0);
    EXPECT_EQ(oContainer.GetSession(0)->GetNameFilters()["CSecond"], 2u);
    EXPECT_TRUE(oSecond.GetSink(TRACE_WARNING));
    EXPECT_EQ(oTool.Ask(CVelMonitorTelegram::BuildCode(MONITOR_START_REQ)).GetCode(), MONITOR_START_CNF);
    ASSERT_TRUE(WaitMonitoring(oContainer.GetSession(0)));

    std::thread oWorker(
        [&]
        {
            Trace(oContainer, TRACE_DEBUG, oFirst.GetId(), "first debug");      // not in 7
            Trace(oContainer, TRACE_INFO, oFirst.GetId(), "first info");        // id filter
            Trace(oContainer, TRACE_ERROR, oSecond.GetId(), "second error");    // not in 2, "*" is 0
            Trace(oContainer, TRACE_WARNING, oSecond.GetId(), "second warn");   // name filter
            Trace(oContainer, TRACE_WARNING, 424242, "unknown source warning"); // "*" is 0
            Trace(oContainer, TRACE_ERROR, oFirst.GetId(), "first error");      // id filter
        });
    std::vector<std::string> oLines;
    for (int i = 0; i < 3; ++i)
    {
        CVelMonitorTelegram oTelegram = oTool.Receive();
        if (!oTelegram.IsValid())
            break;
        oLines.push_back(ReadTrace(oTelegram).oLine);
        oTool.Ack();
    }
    oWorker.join();
    ASSERT_EQ(oLines.size(), 3u);
    EXPECT_NE(oLines[0].find("INFO CFirst first info"), std::string::npos) << oLines[0];
    EXPECT_NE(oLines[1].find("WARNING CSecond second warn"), std::string::npos) << oLines[1];
    EXPECT_NE(oLines[2].find("ERROR CFirst first error"), std::string::npos) << oLines[2];
}

// A tool decides the names and their number: both are bounded, a refused request is answered with
// 1 and said in a WARNING, and the filters kept go on working.
TEST(MonitorSessions, ClassNameFiltersAreBounded)
{
    CMonitoredServer oServer(1, 1, "Warning=1\nSaveMsg=1\n");
    CTool oTool(oServer.Port());
    CVelTraceMonitorClient* poSession = oServer.Container().GetSession(0);
    auto Filter = [&](const std::string& oName, int32_t iMask)
    {
        return oTool.ReplyInt(CVelMonitorTelegram::BuildCodeStringInt(MONITOR_NAMEFILTER_REQ, oName, iMask),
                              MONITOR_NAMEFILTER_CNF);
    };
    const size_t uLongest = CVelTraceMonitorClient::MAX_CLASS_NAME_LENGTH;

    EXPECT_EQ(Filter(std::string(uLongest, 'L'), 1), 0);
    EXPECT_EQ(Filter(std::string(uLongest + 1, 'M'), 1), 1);
    EXPECT_EQ(Filter(std::string(1000 * 1000, 'N'), 1), 1);

    for (size_t i = poSession->GetNameFilters().size(); i < CVelTraceMonitorClient::MAX_NAME_FILTERS; ++i)
        ASSERT_EQ(Filter("CClass" + std::to_string(i), 2), 0) << i;
    EXPECT_EQ(Filter("COneTooMany", 2), 1);
    // A name already kept still changes its mask.
    EXPECT_EQ(Filter("*", 1), 0);
    const std::map<std::string, uint32_t> oFilters = poSession->GetNameFilters();
    EXPECT_EQ(oFilters.size(), CVelTraceMonitorClient::MAX_NAME_FILTERS);
    EXPECT_EQ(oFilters.count("COneTooMany"), 0u);
    EXPECT_EQ(oFilters.count(std::string(uLongest + 1, 'M')), 0u);
    EXPECT_EQ(oFilters.at("*"), 1u);
    const std::string oSaved = oServer.StopAndTakeSaved();
    EXPECT_NE(oSaved.find("Monitor class-name filter refused: a name of 1000000 bytes (at most 256).\n"),
              std::string::npos)
        << oSaved;
    EXPECT_NE(oSaved.find("Monitor class-name filter refused: the session keeps 256 filters already.\n"),
              std::string::npos)
        << oSaved;
}

TEST(MonitorSessions, SourceIdFiltersAreBounded)
{
    CMonitoredServer oServer(1, 1, "Warning=1\nSaveMsg=1\n");
    CTool oTool(oServer.Port());
    CVelTraceMonitorClient* poSession = oServer.Container().GetSession(0);
    const int32_t iLimit = static_cast<int32_t>(CVelTraceMonitorClient::MAX_ID_FILTERS);
    auto Filter = [&](int32_t iFirst, int32_t iCount, int32_t iMask)
    {
        std::list<std::pair<int32_t, int32_t>> oPairs;
        for (int32_t i = 0; i < iCount; ++i)
            oPairs.emplace_back(iFirst + i, iMask);
        return oTool.ReplyInt(CVelMonitorTelegram::BuildIdMaskList(MONITOR_IDFILTER_REQ, oPairs),
                              MONITOR_IDFILTER_CNF);
    };

    EXPECT_EQ(Filter(1000, iLimit - 10, 1), 0);
    // Ten new ids fit, the other five are refused; the request says so.
    EXPECT_EQ(Filter(100000, 15, 1), 1);
    EXPECT_EQ(poSession->GetIdFilterCount(), CVelTraceMonitorClient::MAX_ID_FILTERS);
    // Ids already kept still change their masks.
    EXPECT_EQ(Filter(1000, 100, 2), 0);
    EXPECT_EQ(poSession->GetIdMask(1000), 3u);
    EXPECT_EQ(poSession->GetIdMask(100009), 1u);
    EXPECT_EQ(poSession->GetIdMask(100010), 0u);
    const std::string oSaved = oServer.StopAndTakeSaved();
    EXPECT_NE(oSaved.find(
                  "Monitor source-id filters refused: 5 new ids, the session keeps 4096 filters already.\n"),
              std::string::npos)
        << oSaved;
}

TEST(MonitorSessions, NextToolOnTheSameSessionReceivesAtOnce)
{
    CMonitoredServer oServer(1, 1);
    CVelTrace oSource("CSourceClass", "src");
    oSource.GetSink(TRACE_ERROR);
    CVelTraceServerContainer& oContainer = oServer.Container();
    {
        CTool oFirst(oServer.Port());
        oFirst.WatchErrors();
        ASSERT_TRUE(WaitMonitoring(oContainer.GetSession(0)));
        // Half a request left behind must not spoil the next tool's first one.
        ASSERT_TRUE(
            oFirst.SendBytes(CVelMonitorTelegram::BuildCode(MONITOR_APPINFO_REQ).Serialize().substr(0, 10)));
    }
    CVelTraceMonitorClient* poSession = oContainer.GetSession(0);
    // The slot listens again once the first tool's leaving was noticed.
    CTool oSecond(oServer.Port());
    ASSERT_TRUE(oSecond.Ask(CVelMonitorTelegram::BuildCode(MONITOR_APPINFO_REQ)).IsValid());
    EXPECT_EQ(oContainer.GetSession(0), poSession);
    EXPECT_TRUE(poSession->IsMonitoring());
    std::thread oWorker([&] { Trace(oContainer, TRACE_ERROR, oSource.GetId(), "still watched"); });
    CVelMonitorTelegram oTelegram = oSecond.Receive();
    oSecond.Ack();
    oWorker.join();
    ASSERT_TRUE(oTelegram.IsValid());
    EXPECT_NE(ReadTrace(oTelegram).oLine.find("still watched"), std::string::npos);
}

// Until its login succeeds a tool learns nothing and changes nothing: every request but the
// login goes unanswered, and what the session kept from the tool before is not sent to it.
TEST(MonitorSessions, RequestsBeforeTheLoginAreIgnored)
{
    CMonitoredServer oServer(1, 1);
    CVelTrace oSource("CSourceClass", "src");
    oSource.GetSink(TRACE_ERROR);
    const int32_t iId = oSource.GetId();
    CVelTraceServerContainer& oContainer = oServer.Container();
    {
        CTool oFirst(oServer.Port());
        oFirst.WatchErrors();
        ASSERT_TRUE(WaitMonitoring(oContainer.GetSession(0)));
    }
    CVelTraceMonitorClient* poSession = oContainer.GetSession(0);
    CTool oStranger(oServer.Port(), CTool::NO_LOGIN);
    const CVelMonitorTelegram aoRequests[] = {
        CVelMonitorTelegram::BuildCode(MONITOR_APPINFO_REQ),
        CVelMonitorTelegram::BuildCode(MONITOR_SOURCELIST_REQ),
        CVelMonitorTelegram::BuildCodeInt(MONITOR_SOURCENAME_REQ, iId),
        CVelMonitorTelegram::BuildCodeStringInt(MONITOR_NAMEFILTER_REQ, "*", 0xFF),
        CVelMonitorTelegram::BuildCodeStringInt(MONITOR_NAMEFILTER_REQ, "CSourceClass", 0xFF),
        CVelMonitorTelegram::BuildIdMaskList(MONITOR_IDFILTER_REQ, {{iId, 0xFF}}),
        CVelMonitorTelegram::BuildCode(MONITOR_STOP_REQ),
        CVelMonitorTelegram::BuildCode(MONITOR_START_REQ),
        CVelMonitorTelegram::BuildCodeInt(MONITOR_TRACE_ACK, 0),
    };
    for (const CVelMonitorTelegram& oRequest : aoRequests)
        ASSERT_TRUE(oStranger.Send(oRequest));
    // Whether the session still serves the tool that left or already the stranger, a message it
    // still watches for goes nowhere: never to the stranger (this failed about once in a hundred
    // runs on a busy machine while the login check and the send were not taken in one turn).
    // Read once per look: the tool that left may be reported gone between two reads.
    const auto oEnd = Clock::now() + std::chrono::seconds(10);
    int iState = poSession->GetState();
    while (iState != TCPIP_STATE_CONNECTED && Clock::now() < oEnd)
    {
        std::this_thread::yield();
        iState = poSession->GetState();
    }
    ASSERT_EQ(iState, TCPIP_STATE_CONNECTED);
    std::thread oWorker([&] { Trace(oContainer, TRACE_ERROR, iId, "not for strangers"); });
    oWorker.join();
    // The reply to the login is the first thing the tool receives.
    EXPECT_EQ(oStranger.LogIn(), 0);
    const std::map<std::string, uint32_t> oFilters = poSession->GetNameFilters();
    EXPECT_EQ(oFilters.size(), 1u);
    EXPECT_EQ(oFilters.at("*"), 1u);
    EXPECT_EQ(poSession->GetIdFilterCount(), 0u);
    EXPECT_TRUE(poSession->IsMonitoring());
    EXPECT_FALSE(oSource.GetSink(TRACE_DEBUG));
    // Logged in, the same requests are served.
    EXPECT_EQ(oStranger.Ask(CVelMonitorTelegram::BuildCode(MONITOR_APPINFO_REQ)).GetCode(),
              MONITOR_APPINFO_CNF);
}

// A tool that never acknowledges costs the worker one second once, not per message; a tool that
// stops reading is let go; either way tracing goes on and the server stops in bounded time.
// Tools that connect and do not log in, idle or stopped in the middle of a telegram, are let go
// after the login time, and their slots serve the next tools. A tool that logged in stays
// however quiet it is; one whose login failed goes as well.
TEST(MonitorSessions, ToolsThatDoNotLogInAreLetGo)
{
    const int iLimitMs = 300;
    CMonitoredServer oServer(2, 2, "", iLimitMs);
    const std::string oLogin =
        CVelMonitorTelegram::BuildLogin("quarnsley", CVelPassword::Scramble("quarnsley")).Serialize();
    const auto oStart = Clock::now();
    CTool oIdle(oServer.Port(), CTool::NO_LOGIN);
    CTool oHalf(oServer.Port(), CTool::NO_LOGIN);
    // Requests without a login keep nobody connected.
    ASSERT_TRUE(oIdle.Send(CVelMonitorTelegram::BuildCode(MONITOR_APPINFO_REQ)));
    ASSERT_TRUE(oIdle.Send(CVelMonitorTelegram::BuildCode(MONITOR_START_REQ)));
    ASSERT_TRUE(oHalf.SendBytes(oLogin.substr(0, oLogin.size() / 2)));
    EXPECT_TRUE(oIdle.WaitClosedByPeer(10000));
    EXPECT_TRUE(oHalf.WaitClosedByPeer(10000));
    EXPECT_GE(SecondsSince(oStart), iLimitMs / 1000.0);

    CTool oGood(oServer.Port(), CTool::NO_LOGIN);
    CTool oWrong(oServer.Port(), CTool::NO_LOGIN);
    EXPECT_EQ(
        oGood.ReplyInt(CVelMonitorTelegram::BuildLogin("quarnsley", CVelPassword::Scramble("quarnsley")),
                       MONITOR_LOGIN_CNF),
        0);
    EXPECT_EQ(oWrong.ReplyInt(CVelMonitorTelegram::BuildLogin("quarnsley", CVelPassword::Scramble("wrong")),
                              MONITOR_LOGIN_CNF),
              2);
    EXPECT_TRUE(oWrong.WaitClosedByPeer(10000));
    // Silence is the point here: several login times, and at least one check a second, pass.
    EXPECT_FALSE(oGood.WaitClosedByPeer(2000 + 2 * iLimitMs));
    EXPECT_EQ(oGood.Ask(CVelMonitorTelegram::BuildCode(MONITOR_APPINFO_REQ)).GetCode(), MONITOR_APPINFO_CNF);
}

TEST(MonitorSessions, MisbehavingToolsHoldNothingUp)
{
    auto poServer = std::make_unique<CMonitoredServer>(2, 2);
    CVelTrace oSource("CSourceClass", "src");
    oSource.GetSink(TRACE_ERROR);
    CVelTraceServerContainer& oContainer = poServer->Container();
    CTool oSilent(poServer->Port());
    CTool oStuck(poServer->Port());
    for (CTool* poTool : {&oSilent, &oStuck})
    {
        poTool->WatchErrors();
    }
    ASSERT_TRUE(WaitMonitoring(oContainer.GetSession(0)));
    ASSERT_TRUE(WaitMonitoring(oContainer.GetSession(1)));
    // The silent tool reads everything but acknowledges nothing; the stuck one reads nothing
    // more, and big messages fill its socket at once.
    std::atomic<bool> bDone{false};
    std::thread oReader(
        [&]
        {
            while (!bDone)
                oSilent.Receive(100);
        });
    const std::string oBig(8 * 1024 * 1024, 'B');
    const auto oStart = Clock::now();
    for (int i = 0; i < 4; ++i)
        Trace(oContainer, TRACE_ERROR, oSource.GetId(), oBig.c_str());
    for (int i = 0; i < 20; ++i)
        Trace(oContainer, TRACE_ERROR, oSource.GetId(), "small");
    // Two missed acknowledgements and one send time-out at most (about 3 s), not one second per
    // message (24 s and more). The bound leaves room for copying the big messages on a loaded
    // machine or under a sanitizer, which alone can take several seconds.
    const double dBound = 12.0;
    EXPECT_LT(SecondsSince(oStart), dBound);
    // Tracing through the running server goes on, and the server stops in bounded time.
    for (int i = 0; i < 50; ++i)
        oSource.Write(TRACE_ERROR, "more");
    const auto oStop = Clock::now();
    poServer.reset();
    EXPECT_LT(SecondsSince(oStop), dBound);
    bDone = true;
    oReader.join();
}

// A tool that acknowledges every message, each just inside the time limit: what the program
// traces must neither pile up behind it nor hold the program's end for a second per message.
TEST(MonitorSessions, SlowlyAcknowledgingToolNeitherPilesUpNorHoldsTheEnd)
{
    auto poServer = std::make_unique<CMonitoredServer>(1, 1, "SaveMsg=1\n");
    CVelTrace oSource("CSourceClass", "src");
    oSource.GetSink(TRACE_ERROR);
    CTool oTool(poServer->Port());
    oTool.WatchErrors();
    ASSERT_TRUE(WaitMonitoring(poServer->Container().GetSession(0)));
    std::atomic<bool> bDone{false};
    std::atomic<int> iReceived{0};
    // Counts every message as it arrives and acknowledges them one by one, 400 ms apart.
    std::thread oReader(
        [&]
        {
            int iUnacknowledged = 0;
            auto oLastAck = Clock::now();
            while (!bDone)
            {
                CVelMonitorTelegram oTelegram = oTool.Receive(20);
                if (oTelegram.IsValid() && oTelegram.GetCode() == MONITOR_TRACE_IND)
                {
                    ++iReceived;
                    ++iUnacknowledged;
                }
                if (iUnacknowledged > 0 && Clock::now() - oLastAck >= std::chrono::milliseconds(400))
                {
                    // Fails once the stopped server has closed the connection.
                    oTool.Send(CVelMonitorTelegram::BuildCodeInt(MONITOR_TRACE_ACK, 0));
                    --iUnacknowledged;
                    oLastAck = Clock::now();
                }
            }
        });
    const int iPosted = 3000;
    for (int i = 0; i < iPosted; ++i)
        oSource.Write(TRACE_ERROR, "message");
    // Waiting 400 ms for each acknowledgement would forward about 75 messages in 30 s.
    const auto oEnd = Clock::now() + std::chrono::seconds(30);
    while (iReceived < iPosted - int(CVelTraceServer::MAX_ACK_WAIT_BACKLOG) && Clock::now() < oEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(iReceived, iPosted - int(CVelTraceServer::MAX_ACK_WAIT_BACKLOG));
    // What is still queued at the end goes out without waiting for the tool.
    const auto oStop = Clock::now();
    const std::string oSaved = poServer->StopAndTakeSaved();
    EXPECT_LT(SecondsSince(oStop), 10.0);
    size_t uSaved = 0;
    for (size_t uAt = oSaved.find("message"); uAt != std::string::npos; uAt = oSaved.find("message", uAt + 1))
        ++uSaved;
    EXPECT_EQ(uSaved, size_t(iPosted));
    bDone = true;
    oReader.join();
}

// The end of the program: every message sent reaches a tool that reads it, the last one included,
// whether the tool acknowledges at once or late, and the end waits for such a tool at most the
// drain time.
TEST(MonitorSessions, ToolsReadEveryMessageToTheEnd)
{
    for (const int iAckDelayMs : {0, 50})
    {
        SCOPED_TRACE(iAckDelayMs);
        auto poServer = std::make_unique<CMonitoredServer>(1, 1);
        CVelTrace oSource("CSourceClass", "src");
        oSource.GetSink(TRACE_ERROR);
        CTool oTool(poServer->Port());
        oTool.WatchErrors();
        ASSERT_TRUE(WaitMonitoring(poServer->Container().GetSession(0)));
        std::vector<std::string> oLines;
        std::atomic<bool> bEnded{false};
        std::thread oReader(
            [&]
            {
                for (;;)
                {
                    CVelMonitorTelegram oTelegram = oTool.Receive(30000);
                    if (!oTelegram.IsValid())
                    {
                        bEnded = true; // the end of the stream
                        break;
                    }
                    oLines.push_back(ReadTrace(oTelegram).oLine);
                    if (iAckDelayMs > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(iAckDelayMs));
                    // A tool whose acknowledgement fails takes the connection for lost.
                    if (!oTool.Send(CVelMonitorTelegram::BuildCodeInt(MONITOR_TRACE_ACK, 0)))
                        break;
                }
                oTool.Close();
            });
        // Queued and forwarded as the server stops, without waiting for acknowledgements.
        const int iPosted = 20;
        for (int i = 1; i <= iPosted; ++i)
            oSource.Write(TRACE_ERROR, "line " + std::to_string(i));
        const auto oStop = Clock::now();
        poServer.reset();
        const double dStopSeconds = SecondsSince(oStop);
        oReader.join();
        EXPECT_TRUE(bEnded);
        ASSERT_EQ(oLines.size(), size_t(iPosted));
        EXPECT_NE(oLines.back().find("ERROR CSourceClass line 20"), std::string::npos) << oLines.back();
        // At most the drain time, and what a loaded machine adds to stopping.
        EXPECT_LT(dStopSeconds, CVelTraceServerContainer::END_DRAIN_MS / 1000.0 + 8.0);
    }
}

// A tool that stays connected after the end and goes on sending holds the end no longer than the
// drain time, and what it sends beyond the byte bound ends the connection at once.
TEST(MonitorSessions, ToolThatDoesNotLeaveHoldsTheEndOnlyTheDrainTime)
{
    for (const bool bFlooding : {false, true})
    {
        SCOPED_TRACE(bFlooding);
        auto poServer = std::make_unique<CMonitoredServer>(1, 1);
        CTool oTool(poServer->Port());
        std::atomic<bool> bDone{false};
        std::thread oSender(
            [&]
            {
                const std::string oAck = CVelMonitorTelegram::BuildCodeInt(MONITOR_TRACE_ACK, 0).Serialize();
                while (!bDone && bFlooding && oTool.SendBytes(oAck))
                {
                }
            });
        const auto oStop = Clock::now();
        poServer.reset();
        const double dStopSeconds = SecondsSince(oStop);
        bDone = true;
        oSender.join();
        if (bFlooding)
            EXPECT_LT(dStopSeconds, CVelTraceServerContainer::END_DRAIN_MS / 1000.0);
        else
            EXPECT_GE(dStopSeconds, CVelTraceServerContainer::END_DRAIN_MS / 1000.0 - 0.1);
        EXPECT_LT(dStopSeconds, CVelTraceServerContainer::END_DRAIN_MS / 1000.0 + 8.0);
    }
}

} // namespace

namespace
{

// A tool that leaves just as the server goes away: the session reports its leaving to the server
// while the server still exists, never after. Repeated, as the two race each time.
TEST(MonitorSessions, ToolLeavingAsTheServerGoesAway)
{
    for (int i = 0; i < 100; ++i)
    {
        auto poServer = std::make_unique<CMonitoredServer>(1, 1);
        CVelTrace oSource("CSourceClass", "src");
        oSource.GetSink(TRACE_ERROR);
        {
            CTool oTool(poServer->Port());
            ASSERT_EQ(oTool.ReplyInt(
                          CVelMonitorTelegram::BuildIdMaskList(MONITOR_IDFILTER_REQ, {{oSource.GetId(), 4}}),
                          MONITOR_IDFILTER_CNF),
                      0);
        }
        poServer.reset();
    }
}

} // namespace
