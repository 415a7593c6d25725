// Connections on loopback: active and passive, states and results, notifications and their
// threads, sending, and that every object ends in bounded time without leaking descriptors.
#include "veltcpipbase.h"

#include "testsocket.h"
#include "veltraceserver.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
// Shared deadline for every wait in the file: probe waits, WaitForAny and CPlainSocket::Read give
// up after 10 seconds, so a failing test ends instead of hanging.
const auto g_oDeadline = std::chrono::seconds(10);

// A connection that records what it is told and on which thread.
class CProbe : public CVelTCPIPBase
{
public:
    // Shutdown runs while the mutex and condition variable that the overrides lock still exist,
    // because members are destroyed only after this body.
    ~CProbe() override { Shutdown(); }

    // Runs under m_oMutex, so tests read oData and oDataThreads consistently. Every call appends,
    // so data split over several callbacks ends up as one string. The notify wakes WaitUntil,
    // which then re-checks its condition. iLength is cast to size_t, so it must not be negative.
    void OnDataReceived(const char* pData, int iLength) override
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        oData.append(pData, static_cast<size_t>(iLength));
        oDataThreads.push_back(std::this_thread::get_id());
        m_oChanged.notify_all();
    }
    // The base handling runs first and the counting after it, so a request released by the base
    // may return before iUp or iDown changes. That is why tests wait on the counters instead of
    // reading them at once.
    void OnConnectionChanged(bool bConnected, int iSocket) override
    {
        CVelTCPIPBase::OnConnectionChanged(bConnected, iSocket);
        {
            std::lock_guard<std::mutex> oLock(m_oMutex);
            (bConnected ? iUp : iDown)++;
            if (!bConnected)
                oDownThreads.push_back(std::this_thread::get_id());
            m_oChanged.notify_all();
        }
        // Taken only after m_oMutex has been released, so the two locks never nest. Notifying
        // while holding s_oAnyMutex means a WaitForAny that has just found its condition false is
        // already waiting and cannot miss this wake-up.
        std::lock_guard<std::mutex> oLock(s_oAnyMutex);
        s_oAnyChanged.notify_all();
    }

    // Waits until a condition over several probes holds; woken by any probe's state change.
    static bool WaitForAny(const std::function<bool()>& oCondition)
    {
        // The condition runs under s_oAnyMutex, not under any probe's own mutex, so it should read
        // probes through GetState rather than through their fields. It returns the condition's
        // last value, which is false only if the deadline passed.
        std::unique_lock<std::mutex> oLock(s_oAnyMutex);
        return s_oAnyChanged.wait_until(oLock, Clock::now() + g_oDeadline, oCondition);
    }

    // Waits (with a generous deadline) until the condition holds; evaluated under the lock.
    bool WaitUntil(const std::function<bool()>& oCondition)
    {
        // The condition runs under m_oMutex, so it may read the public fields directly. The result
        // is the condition's value when the wait ends, so false means the 10-second deadline ran
        // out.
        std::unique_lock<std::mutex> oLock(m_oMutex);
        return m_oChanged.wait_until(oLock, Clock::now() + g_oDeadline, oCondition);
    }
    bool WaitForState(int iState)
    {
        // The state is set before the notification that follows it.
        return WaitUntil([&] { return GetState() == iState; }) || GetState() == iState;
    }
    // Ups, Downs and Data take a locked snapshot for callers outside a WaitUntil condition. Data
    // returns a copy.
    int Ups()
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        return iUp;
    }
    int Downs()
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        return iDown;
    }
    std::string Data()
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        return oData;
    }
    // When the probe listens on port 0, this reports the port the system actually assigned. If
    // GetLocalAddress fails, a non-fatal test failure is recorded and 0 is returned.
    uint16_t ListenPort()
    {
        std::string oAddress;
        uint16_t usPort = 0;
        EXPECT_EQ(GetLocalAddress(oAddress, usPort), TCPIP_OK);
        return usPort;
    }

    // These fields are written by the overrides under m_oMutex. Read them directly only inside a
    // WaitUntil condition or after a wait has shown that the writes are done; otherwise use the
    // accessors.
    int iUp = 0;
    int iDown = 0;
    std::string oData;
    std::vector<std::thread::id> oDataThreads;
    // One entry per disconnected report, holding the id of the thread that delivered it.
    std::vector<std::thread::id> oDownThreads;

private:
    std::mutex m_oMutex;
    std::condition_variable m_oChanged;
    // Static, so it is shared by all probes: any probe's connection change wakes every WaitForAny.
    static std::mutex s_oAnyMutex;
    static std::condition_variable s_oAnyChanged;
};

std::mutex CProbe::s_oAnyMutex;
std::condition_variable CProbe::s_oAnyChanged;

// A plain socket as the other end: what the connection is tested against.
class CPlainSocket
{
public:
    // Owns one descriptor, with -1 meaning none. The move constructor leaves the source at -1, so
    // only one object ever closes the descriptor.
    explicit CPlainSocket(int iFd = -1) : m_iFd(iFd) {}
    CPlainSocket(CPlainSocket&& oOther) noexcept : m_iFd(oOther.m_iFd) { oOther.m_iFd = -1; }
    CPlainSocket& operator=(CPlainSocket&& oOther) noexcept
    {
        // Swapping hands the old descriptor to the moved-from object, which closes it when it is
        // destroyed.
        std::swap(m_iFd, oOther.m_iFd);
        return *this;
    }
    ~CPlainSocket() { Close(); }

    // A TCP socket bound to 127.0.0.1 on an ephemeral port; listening when iBacklog >= 0.
    static CPlainSocket Bound(int iType, int iBacklog)
    {
        // If socket() fails, m_iFd is -1 and the bind below fails its EXPECT. SOCK_CLOEXEC keeps
        // the descriptor out of any exec.
        CPlainSocket oSocket(socket(AF_INET, iType | SOCK_CLOEXEC, 0));
        const sockaddr_in oAddress = testsupport::LoopbackAddress();
        EXPECT_EQ(bind(oSocket.m_iFd, reinterpret_cast<const sockaddr*>(&oAddress), sizeof(oAddress)), 0);
        // A backlog of -1 leaves the socket bound but not listening, so connects to its port are
        // refused. The tests use this for a refusing port.
        if (iBacklog >= 0)
        {
            EXPECT_EQ(listen(oSocket.m_iFd, iBacklog), 0);
        }
        return oSocket;
    }
    static CPlainSocket Connected(uint16_t usPort)
    {
        CPlainSocket oSocket(testsupport::ConnectLoopback(usPort));
        // A negative descriptor is recorded as a test failure and leaves the object invalid.
        EXPECT_GE(oSocket.m_iFd, 0);
        return oSocket;
    }

    uint16_t Port() const
    {
        sockaddr_in oAddress{};
        socklen_t iLength = sizeof(oAddress);
        // Errors from getsockname are ignored; the address stays zeroed, so Port returns 0.
        getsockname(m_iFd, reinterpret_cast<sockaddr*>(&oAddress), &iLength);
        return ntohs(oAddress.sin_port);
    }
    // Waits up to 10 seconds for a pending connection. If the wait times out or accept4 fails, the
    // returned object has -1 and Valid() is false.
    CPlainSocket Accept() const
    {
        pollfd oPoll{m_iFd, POLLIN, 0};
        if (poll(&oPoll, 1, 10000) != 1)
            return CPlainSocket();
        return CPlainSocket(accept4(m_iFd, nullptr, nullptr, SOCK_CLOEXEC));
    }
    // Reads until n bytes arrived or the deadline passed.
    std::string Read(size_t uCount) const
    {
        std::string oResult;
        const auto oEnd = Clock::now() + g_oDeadline;
        // Polling in 100 ms slices lets the loop re-check the deadline even when no data comes.
        while (oResult.size() < uCount && Clock::now() < oEnd)
        {
            pollfd oPoll{m_iFd, POLLIN, 0};
            if (poll(&oPoll, 1, 100) != 1)
                continue;
            char acBuffer[65536];
            const ssize_t iCount =
                recv(m_iFd, acBuffer, std::min(sizeof(acBuffer), uCount - oResult.size()), 0);
            if (iCount <= 0)
                break;
            oResult.append(acBuffer, static_cast<size_t>(iCount));
        }
        return oResult;
    }
    bool Write(const std::string& oData) const
    {
        // One send call: a partial send counts as failure. MSG_NOSIGNAL turns a write to a closed
        // peer into an error return instead of SIGPIPE, which the framing test relies on to notice
        // that the child has dropped the connection.
        return send(m_iFd, oData.data(), oData.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(oData.size());
    }
    int Fd() const { return m_iFd; }
    bool Valid() const { return m_iFd >= 0; }
    // Safe to call repeatedly: after the first call m_iFd is -1 and nothing is closed again.
    void Close()
    {
        if (m_iFd >= 0)
            close(m_iFd);
        m_iFd = -1;
    }

private:
    int m_iFd;
};

// Counts the entries of /proc/self/fd. The count includes "." and ".." and the directory's own
// descriptor, but these add the same amount every time, so comparing two counts still shows leaks.
// If the directory cannot be opened, the result is 0.
int CountOpenDescriptors()
{
    int iCount = 0;
    DIR* poDir = opendir("/proc/self/fd");
    while (poDir != nullptr && readdir(poDir) != nullptr)
        ++iCount;
    if (poDir != nullptr)
        closedir(poDir);
    return iCount;
}

double SecondsSince(Clock::time_point oStart)
{
    return std::chrono::duration<double>(Clock::now() - oStart).count();
}

// Collects every message of every level, with its source.
class CCapturingServer : public CVelTraceServer
{
public:
    CCapturingServer()
    {
        SetSaveMsg(true);
        SetMask(TRACE_DEBUG3);
        SetInstance();
    }
    ~CCapturingServer() override { Stop(); }
    // Formats each message as "LEVEL source text", which is the layout the expected prefixes in
    // the trace tests are written against. A null source gives two spaces between level and text.
    // The lock guards against Lines copying while messages are still being saved.
    bool SaveMessage(const CVelTraceMsg& oMessage, const char* pszSource) override
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        m_oLines.push_back(g_oTraceLevelNames.GetText(oMessage.GetLevel()) + " " +
                           (pszSource ? pszSource : "") + " " + oMessage.GetText());
        return true;
    }
    // Every message posted so far, once the worker has written them all.
    std::vector<std::string> Lines()
    {
        // Stop comes first, so the copy contains what was posted up to this call. The tests call
        // Lines only after the traced objects have left their scope, so the traces written while
        // those objects are destroyed are included too.
        Stop();
        std::lock_guard<std::mutex> oLock(m_oMutex);
        return m_oLines;
    }

private:
    std::mutex m_oMutex;
    std::vector<std::string> m_oLines;
};

// Matches by prefix. compare over oStart.size() characters returns nonzero for a line shorter than
// the prefix, so short lines never match.
bool HasLine(const std::vector<std::string>& oLines, const std::string& oStart)
{
    for (const std::string& oLine : oLines)
        if (oLine.compare(0, oStart.size(), oStart) == 0)
            return true;
    return false;
}

// Each expected entry is only a prefix. Those ending in "\tFile " or "socket=0x" stop before the
// parts that vary between runs. Sources appear as "<object name>/CVelTCPIPBase", and thread lines
// as "<object name>:m_poConnectThread/...".
TEST(TraceTexts, RefusalsTimeoutsAndReports)
{
    CCapturingServer oServer;
    // The listener accepts the connection, and the bound-only socket provides a port that refuses
    // it.
    CPlainSocket oListener = CPlainSocket::Bound(SOCK_STREAM, 5);
    CPlainSocket oRefusing = CPlainSocket::Bound(SOCK_STREAM, -1);
    const std::string oPort = std::to_string(oListener.Port());
    const std::string oRefused = std::to_string(oRefusing.Port());
    {
        CProbe oProbe;
        oProbe.SetObjectName("probe");
        EXPECT_EQ(oProbe.DisconnectReq(100), TCPIP_NOT_ALLOWED);
        // A refused port yields TCPIP_TIMEOUT. The matching trace line shows socket=0xffffffff,
        // which is the text GetSocketText gives for -1.
        EXPECT_EQ(oProbe.ConnectToServer("127.0.0.1", oRefusing.Port(), 3000), TCPIP_TIMEOUT);
        ASSERT_EQ(oProbe.ConnectToServer("127.0.0.1", oListener.Port(), 5000), TCPIP_OK);
        EXPECT_EQ(oProbe.ConnectToServer("127.0.0.1", oListener.Port(), 5000), TCPIP_NOT_ALLOWED);
        EXPECT_EQ(oProbe.DisconnectReq(5000), TCPIP_OK);
        CProbe oListening;
        oListening.SetObjectName("listening");
        // The expected "Listening" line reports Port=0, as requested, not the port the system
        // assigned.
        EXPECT_EQ(oListening.AwaitConnectionFromClient("127.0.0.1", 0, TCPIP_WAIT_ASYNC), TCPIP_OK);
    }
    const std::vector<std::string> oLines = oServer.Lines();
    const std::string oSource = "probe/CVelTCPIPBase ";
    const std::string aoExpected[] = {
        "DEBUG2 " + oSource + "DisconnectReq failed: current state=disconnected\tFile ",
        "DEBUG " + oSource + "Signalling event STARTCONNECTING (Connect-Request)\tFile ",
        "ERROR probe:m_poConnectThread/CVelTCPIPBase::CConnectThread connect to socket 0x",
        "ERROR " + oSource + "Connect-Timeout, TCP/IP-Address=127.0.0.1,Port=" + oRefused +
            ",Active=1,Timeout=3000,socket=0xffffffff",
        "DEBUG3 probe:m_poConnectThread/CVelTCPIPBase::CConnectThread Setting connection parameters: "
        "TCP/IP-Address=127.0.0.1, Port=" +
            oPort + "Active=1\tFile ",
        "INFO " + oSource + "Connected to TCP/IP-Address=127.0.0.1, Port=" + oPort,
        "INFO " + oSource + "Connection established, TCP/IP-Address=127.0.0.1,Port=" + oPort +
            ",Active=1,Timeout=5000,socket=0x",
        "ERROR " + oSource + "Connect-Request failed (not allowed), TCP/IP-Address=127.0.0.1,Port=" + oPort,
        "INFO " + oSource + "Disconnected from TCP/IP-Address=127.0.0.1, Port=" + oPort,
        "INFO listening/CVelTCPIPBase Listening at TCP/IP-Address=127.0.0.1,Port=0",
        "DEBUG2 Global/- Added new socket in socket table: socket=0x",
        "DEBUG3 listening:m_poConnectThread/CVelTCPIPBase::CConnectThread Server socket registed "
        "successfully: "
        "socket=0x",
    };
    for (const std::string& oExpected : aoExpected)
        EXPECT_TRUE(HasLine(oLines, oExpected)) << oExpected;
    // The receive thread starts in the constructor: its first line carries whichever object name
    // it had when the thread got to it, the empty one or the one its owner gave it just after.
    const std::string oReadLoop =
        "/CVelTCPIPBase::CReadThread Main loop of read thread is running now.\tFile ";
    bool bReadLoop = false;
    // Any DEBUG2 line that contains the read-loop text counts, whatever name comes before the
    // slash.
    for (const std::string& oLine : oLines)
        bReadLoop =
            bReadLoop || (oLine.compare(0, 7, "DEBUG2 ") == 0 && oLine.find(oReadLoop) != std::string::npos);
    EXPECT_TRUE(bReadLoop) << oReadLoop;
}

TEST(TextHelpers, StateProtocolAndSocketTexts)
{
    struct
    {
        int iValue;
        const char* pszText;
    } aoStates[] = {
        {1, "disconnected"},          {2, "connecting"},    {3, "connected"},     {4, "disconnecting"},
        {5, "class not initialized"}, {7, "invalid value"}, {0, "invalid value"}, {-1, "invalid value"}};
    for (const auto& oCase : aoStates)
        EXPECT_EQ(CVelTCPIPBase::GetStateText(oCase.iValue), oCase.pszText) << oCase.iValue;
    struct
    {
        int iValue;
        const char* pszText;
    } aoProtocols[] = {{1, "TCP"}, {2, "UDP"}, {0, "undefined"}, {3, "undefined"}};
    for (const auto& oCase : aoProtocols)
        EXPECT_EQ(CVelTCPIPBase::GetProtocolText(oCase.iValue), oCase.pszText) << oCase.iValue;
    // Socket texts are lower-case hex without padding, and -1 is shown as its 32-bit unsigned
    // value.
    EXPECT_EQ(CVelTCPIPBase::GetSocketText(-1), "0xffffffff");
    EXPECT_EQ(CVelTCPIPBase::GetSocketText(0), "0x0");
    EXPECT_EQ(CVelTCPIPBase::GetSocketText(0x1ab), "0x1ab");
    CProbe oProbe;
    EXPECT_EQ(oProbe.GetState(), TCPIP_STATE_DISCONNECTED);
    EXPECT_EQ(oProbe.GetStateText(), "disconnected");
}

// Without its threads (the system gave none) a connection can do nothing, and every request
// says so with the not-initialised result instead of waiting for a thread that never came. The
// trace names the shortage, not a fault of the network, whichever thread did not start.
TEST(Connect, WithoutItsThreadsEveryRequestIsRefused)
{
    // The case runs twice, with the second argument of FailNextThreadStarts set to 0 and then 1.
    // Both runs expect the same results and the same trace line.
    for (int iStartsBefore : {0, 1})
    {
        SCOPED_TRACE(iStartsBefore);
        CCapturingServer oServer;
        CPlainSocket oListener = CPlainSocket::Bound(SOCK_STREAM, 1);
        FailNextThreadStarts(1, iStartsBefore);
        {
            CProbe oProbe;
            EXPECT_EQ(oProbe.GetState(), TCPIP_STATE_NOT_INITIALIZED);
            // Both a timed wait and TCPIP_WAIT_ASYNC return TCPIP_NOT_INITIALIZED, so neither
            // waits for a thread.
            for (int iTimeout : {1000, TCPIP_WAIT_ASYNC})
            {
                EXPECT_EQ(oProbe.ConnectToServer("127.0.0.1", oListener.Port(), iTimeout),
                          TCPIP_NOT_INITIALIZED);
                EXPECT_EQ(oProbe.AwaitConnectionFromClient("127.0.0.1", 0, iTimeout), TCPIP_NOT_INITIALIZED);
            }
            EXPECT_EQ(oProbe.Send("x", 1, 100), TCPIP_NOT_INITIALIZED);
            // DisconnectReq answers TCPIP_NOT_ALLOWED here rather than TCPIP_NOT_INITIALIZED, and
            // none of these calls changes the state.
            EXPECT_EQ(oProbe.DisconnectReq(100), TCPIP_NOT_ALLOWED);
            EXPECT_EQ(oProbe.GetState(), TCPIP_STATE_NOT_INITIALIZED);
        }
        const std::vector<std::string> oLines = oServer.Lines();
        // The expected line has an empty object name before the slash, because this probe was
        // never named, and the text of EAGAIN as the reason.
        EXPECT_TRUE(HasLine(oLines, "ERROR /CVelTCPIPBase Startup of connection threads failed (" +
                                        std::string(std::strerror(EAGAIN)) +
                                        "): no memory or thread left to start them with"))
            << ::testing::PrintToString(oLines);
    }
}

// A port that is bound but does not listen refuses every connect.
TEST(Connect, RefusedPortGivesTimeoutAndDisconnected)
{
    CPlainSocket oBlocker = CPlainSocket::Bound(SOCK_STREAM, -1);
    // Both a finite time-out and an infinite wait must end quickly with TCPIP_TIMEOUT when the
    // port refuses.
    for (int iTimeout : {3000, TCPIP_WAIT_INFINITE})
    {
        CProbe oProbe;
        const auto oStart = Clock::now();
        EXPECT_EQ(oProbe.ConnectToServer("127.0.0.1", oBlocker.Port(), iTimeout), TCPIP_TIMEOUT) << iTimeout;
        // The failed attempt ends the wait; nobody waits the time-out out, nor forever.
        EXPECT_LT(SecondsSince(oStart), 2.5) << iTimeout;
        EXPECT_EQ(oProbe.GetState(), TCPIP_STATE_DISCONNECTED);
        // When disconnected, Send reports TCPIP_NOT_CONNECTED. While listening it reports
        // TCPIP_NOT_ALLOWED instead (see RequestsRefusedInTheWrongState).
        EXPECT_EQ(oProbe.Send("x", 1, 100), TCPIP_NOT_CONNECTED);
    }
}

TEST(Connect, AsyncConnectReportsOnTheConnectThread)
{
    CPlainSocket oListener = CPlainSocket::Bound(SOCK_STREAM, 5);
    CProbe oProbe;
    // The asynchronous request returns TCPIP_OK at once; the up report comes later, which is why
    // the test waits for iUp.
    EXPECT_EQ(oProbe.ConnectToServer("127.0.0.1", oListener.Port(), TCPIP_WAIT_ASYNC), TCPIP_OK);
    ASSERT_TRUE(oProbe.WaitUntil([&] { return oProbe.iUp == 1; }));
    EXPECT_EQ(oProbe.GetState(), TCPIP_STATE_CONNECTED);
    // GetAddress and GetPort return the requested remote end, and GetPeerAddress returns what the
    // socket is actually connected to; here the two agree.
    EXPECT_EQ(oProbe.GetAddress(), "127.0.0.1");
    EXPECT_EQ(oProbe.GetPort(), oListener.Port());
    std::string oPeer;
    uint16_t usPeerPort = 0;
    EXPECT_EQ(oProbe.GetPeerAddress(oPeer, usPeerPort), TCPIP_OK);
    EXPECT_EQ(oPeer, "127.0.0.1");
    EXPECT_EQ(usPeerPort, oListener.Port());
}

TEST(Connect, SendAndReceiveBothWays)
{
    CPlainSocket oListener = CPlainSocket::Bound(SOCK_STREAM, 5);
    CProbe oProbe;
    ASSERT_EQ(oProbe.ConnectToServer("127.0.0.1", oListener.Port(), 5000), TCPIP_OK);
    EXPECT_EQ(oProbe.GetState(), TCPIP_STATE_CONNECTED);
    CPlainSocket oPeer = oListener.Accept();
    ASSERT_TRUE(oPeer.Valid());

    EXPECT_EQ(oProbe.Send("hello", 5, 1000), TCPIP_OK);
    EXPECT_EQ(oPeer.Read(5), "hello");
    // A zero-length send is accepted with TCPIP_OK.
    EXPECT_EQ(oProbe.Send("", 0, 1000), TCPIP_OK);

    ASSERT_TRUE(oPeer.Write("answer\r\nrest"));
    std::string oLine;
    // WaitForDelimiter returns the text up to and including "\r\n" and leaves "rest" for
    // WaitForCount below. OnDataReceived, meanwhile, receives every byte.
    EXPECT_EQ(oProbe.WaitForDelimiter("\r\n", oLine, 10000), TCPIP_OK);
    EXPECT_EQ(oLine, "answer\r\n");
    // The bytes may come in more than one callback, so the test waits for the concatenated oData
    // instead of a single call.
    ASSERT_TRUE(oProbe.WaitUntil([&] { return oProbe.oData == "answer\r\nrest"; }));
    // Data arrives on the receive thread, never on the caller's.
    EXPECT_NE(oProbe.oDataThreads.front(), std::this_thread::get_id());
    std::string oRest;
    EXPECT_EQ(oProbe.WaitForCount(4, oRest, 10000), TCPIP_OK);
    EXPECT_EQ(oRest, "rest");
}

// A socket made earlier by the caller is the one the next active request connects (a caller
// that held the descriptor cannot lose it to another thread meanwhile); one never used goes with
// the connection.
TEST(Connect, AGivenSocketIsTheOneConnected)
{
    CPlainSocket oListener = CPlainSocket::Bound(SOCK_STREAM, 5);
    // The baseline is counted after the listener exists, so only descriptors made by the probes
    // affect the comparison.
    const int iBefore = CountOpenDescriptors();
    {
        CProbe oProbe;
        const int iGiven = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(iGiven, 0);
        oProbe.UseSocket(iGiven);
        ASSERT_EQ(oProbe.ConnectToServer("127.0.0.1", oListener.Port(), 5000), TCPIP_OK);
        sockaddr_in oPeer{};
        socklen_t uSize = sizeof oPeer;
        // getpeername on the caller's own descriptor shows that this very socket was the one
        // connected to the listener.
        ASSERT_EQ(getpeername(iGiven, reinterpret_cast<sockaddr*>(&oPeer), &uSize), 0);
        EXPECT_EQ(ntohs(oPeer.sin_port), oListener.Port());
        CPlainSocket oPeerEnd = oListener.Accept();
        ASSERT_TRUE(oPeerEnd.Valid());
        EXPECT_EQ(oProbe.Send("hello", 5, 1000), TCPIP_OK);
        EXPECT_EQ(oPeerEnd.Read(5), "hello");
    }
    {
        // The second probe receives a socket but never connects; once both scopes end, the count
        // must be back to iBefore.
        CProbe oUnused;
        const int iGiven = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(iGiven, 0);
        oUnused.UseSocket(iGiven);
    }
    EXPECT_EQ(CountOpenDescriptors(), iBefore);
}

TEST(Connect, RequestsRefusedInTheWrongState)
{
    CPlainSocket oListener = CPlainSocket::Bound(SOCK_STREAM, 5);
    CProbe oProbe;
    // Disconnected: DisconnectReq is refused and Send reports TCPIP_NOT_CONNECTED.
    EXPECT_EQ(oProbe.DisconnectReq(100), TCPIP_NOT_ALLOWED);
    EXPECT_EQ(oProbe.Send("x", 1, 100), TCPIP_NOT_CONNECTED);

    CProbe oListening;
    ASSERT_EQ(oListening.AwaitConnectionFromClient("127.0.0.1", 0, TCPIP_WAIT_ASYNC), TCPIP_OK);
    // A listening probe is in the connecting state, and while in it refuses sending, connecting
    // and disconnecting.
    EXPECT_EQ(oListening.GetState(), TCPIP_STATE_CONNECTING);
    EXPECT_EQ(oListening.Send("x", 1, 100), TCPIP_NOT_ALLOWED);
    EXPECT_EQ(oListening.ConnectToServer("127.0.0.1", oListener.Port(), 100), TCPIP_NOT_ALLOWED);
    EXPECT_EQ(oListening.DisconnectReq(100), TCPIP_NOT_ALLOWED);

    ASSERT_EQ(oProbe.ConnectToServer("127.0.0.1", oListener.Port(), 5000), TCPIP_OK);
    // Connected: any new connect or listen request is refused and the state stays connected.
    EXPECT_EQ(oProbe.ConnectToServer("127.0.0.1", oListener.Port(), 5000), TCPIP_NOT_ALLOWED);
    EXPECT_EQ(oProbe.AwaitConnectionFromClient("127.0.0.1", 0, 5000), TCPIP_NOT_ALLOWED);
    EXPECT_EQ(oProbe.GetState(), TCPIP_STATE_CONNECTED);
    EXPECT_EQ(oProbe.DisconnectReq(5000), TCPIP_OK);
    EXPECT_EQ(oProbe.GetState(), TCPIP_STATE_DISCONNECTED);
    // The override counts after the base handling has released the waiting request.
    EXPECT_TRUE(oProbe.WaitUntil([&] { return oProbe.iDown == 1; }));
    EXPECT_EQ(oProbe.DisconnectReq(100), TCPIP_NOT_ALLOWED);
}

TEST(Connect, PeerClosingIsReportedOnTheReceiveThread)
{
    CPlainSocket oListener = CPlainSocket::Bound(SOCK_STREAM, 5);
    CProbe oProbe;
    ASSERT_EQ(oProbe.ConnectToServer("127.0.0.1", oListener.Port(), 5000), TCPIP_OK);
    CPlainSocket oPeer = oListener.Accept();
    ASSERT_TRUE(oPeer.Valid());
    // Only the peer closes; the probe must find out by itself.
    oPeer.Close();
    // Sending into the closed connection must not kill the process; each send either still
    // goes out, fails, or finds the connection reported down.
    int iResult = TCPIP_OK;
    const auto oEnd = Clock::now() + g_oDeadline;
    // The loop sends for up to 10 seconds, until Send reports TCPIP_NOT_CONNECTED.
    while (iResult != TCPIP_NOT_CONNECTED && Clock::now() < oEnd)
        iResult = oProbe.Send("ping", 4, 1000);
    EXPECT_EQ(iResult, TCPIP_NOT_CONNECTED);
    ASSERT_TRUE(oProbe.WaitUntil([&] { return oProbe.iDown == 1; }));
    EXPECT_EQ(oProbe.GetState(), TCPIP_STATE_DISCONNECTED);
    // The disconnected report came from a thread other than the test's own.
    EXPECT_NE(oProbe.oDownThreads.front(), std::this_thread::get_id());
    EXPECT_EQ(oProbe.DisconnectReq(100), TCPIP_NOT_ALLOWED);
}

// A disconnect reported without anybody waiting must not let the next disconnect skip its
// report, and a stale connected signal must not make a failing connect succeed.
TEST(Connect, StaleSignalsDoNotStandForNewEvents)
{
    CPlainSocket oListener = CPlainSocket::Bound(SOCK_STREAM, 5);
    CPlainSocket oRefusing = CPlainSocket::Bound(SOCK_STREAM, -1);
    CProbe oProbe;
    ASSERT_EQ(oProbe.ConnectToServer("127.0.0.1", oListener.Port(), TCPIP_WAIT_ASYNC), TCPIP_OK);
    ASSERT_TRUE(oProbe.WaitForState(TCPIP_STATE_CONNECTED));
    // Accepts the connection and closes it at once, so the probe sees the peer close.
    oListener.Accept().Close();
    ASSERT_TRUE(oProbe.WaitUntil([&] { return oProbe.iDown == 1; }));

    EXPECT_EQ(oProbe.ConnectToServer("127.0.0.1", oRefusing.Port(), 3000), TCPIP_TIMEOUT);
    EXPECT_EQ(oProbe.GetState(), TCPIP_STATE_DISCONNECTED);

    ASSERT_EQ(oProbe.ConnectToServer("127.0.0.1", oListener.Port(), 5000), TCPIP_OK);
    CPlainSocket oPeer = oListener.Accept();
    EXPECT_EQ(oProbe.DisconnectReq(5000), TCPIP_OK);
    EXPECT_EQ(oProbe.GetState(), TCPIP_STATE_DISCONNECTED);
    // Failed attempts are reported as well (down), so count the disconnected reports: one
    // for the peer's close, one for the refused attempt, one for the local disconnect.
    EXPECT_TRUE(oProbe.WaitUntil([&] { return oProbe.iDown == 3 && oProbe.iUp == 2; }));
}

TEST(Connect, ConcurrentSendersDoNotInterleave)
{
    CPlainSocket oListener = CPlainSocket::Bound(SOCK_STREAM, 5);
    CProbe oProbe;
    ASSERT_EQ(oProbe.ConnectToServer("127.0.0.1", oListener.Port(), 5000), TCPIP_OK);
    CPlainSocket oPeer = oListener.Accept();
    const int iSenders = 4;
    const int iMessages = 200;
    // 4 senders × 200 messages × 20000 bytes is 16,000,000 bytes in all.
    const size_t uSize = 20000;
    std::vector<std::thread> oThreads;
    std::atomic<int> iFailures{0};
    for (int t = 0; t < iSenders; ++t)
        oThreads.emplace_back(
            [&, t]
            {
                const std::string oMessage(uSize, static_cast<char>('a' + t));
                for (int i = 0; i < iMessages; ++i)
                    if (oProbe.Send(oMessage.data(), static_cast<int>(oMessage.size()), 10000) != TCPIP_OK)
                        ++iFailures;
            });
    // The peer reads while the senders run. Joining first could leave the senders blocked on full
    // socket buffers until their 10-second time-outs.
    const std::string oAll = oPeer.Read(uSize * iSenders * iMessages);
    for (std::thread& oThread : oThreads)
        oThread.join();
    EXPECT_EQ(iFailures.load(), 0);
    ASSERT_EQ(oAll.size(), uSize * iSenders * iMessages);
    // All messages have the same size, so if none is interleaved, each one starts at a multiple of
    // uSize and holds a single letter throughout.
    for (size_t uOffset = 0; uOffset < oAll.size(); uOffset += uSize)
        ASSERT_EQ(oAll.compare(uOffset, uSize, std::string(uSize, oAll[uOffset])), 0)
            << "message at " << uOffset << " is mixed";
}

// A peer that stops reading: the send gives up at its time-out instead of hanging, and the
// half-sent stream is not continued.
TEST(Connect, SendToAPeerThatStopsReadingTimesOut)
{
    CPlainSocket oListener = CPlainSocket::Bound(SOCK_STREAM, 5);
    CProbe oProbe;
    ASSERT_EQ(oProbe.ConnectToServer("127.0.0.1", oListener.Port(), 5000), TCPIP_OK);
    CPlainSocket oPeer = oListener.Accept();
    // 64 MiB is far more than loopback buffers can hold for a peer that never reads, so the send
    // cannot complete in 300 ms.
    const std::string oBig(64 * 1024 * 1024, 'z');
    const auto oStart = Clock::now();
    EXPECT_EQ(oProbe.Send(oBig.data(), static_cast<int>(oBig.size()), 300), TCPIP_TIMEOUT);
    EXPECT_LT(SecondsSince(oStart), 5.0);
    // oPeer stays open, so the disconnect that follows the timed-out send comes from the probe's
    // side.
    EXPECT_TRUE(oProbe.WaitForState(TCPIP_STATE_DISCONNECTED));
}

TEST(Passive, AcceptsOneClientAndTalks)
{
    CProbe oServer;
    // The probe listens on port 0, so ListenPort is the only way to learn the real port.
    ASSERT_EQ(oServer.AwaitConnectionFromClient("127.0.0.1", 0, TCPIP_WAIT_ASYNC), TCPIP_OK);
    const uint16_t usPort = oServer.ListenPort();
    ASSERT_NE(usPort, 0);
    CProbe oClient;
    ASSERT_EQ(oClient.ConnectToServer("127.0.0.1", usPort, 5000), TCPIP_OK);
    ASSERT_TRUE(oServer.WaitForState(TCPIP_STATE_CONNECTED));
    EXPECT_EQ(oClient.Send("abc", 3, 1000), TCPIP_OK);
    EXPECT_TRUE(oServer.WaitUntil([&] { return oServer.oData == "abc"; }));
    EXPECT_EQ(oServer.Send("xyz", 3, 1000), TCPIP_OK);
    EXPECT_TRUE(oClient.WaitUntil([&] { return oClient.oData == "xyz"; }));
    std::string oAddress;
    uint16_t usLocal = 0;
    EXPECT_EQ(oServer.GetLocalAddress(oAddress, usLocal), TCPIP_OK);
    EXPECT_EQ(usLocal, usPort);
}

// A connection that tries to use a new connection from its first step, before the base has
// published the socket.
class CEarlyUser : public CProbe
{
public:
    ~CEarlyUser() override { Shutdown(); }
    // Atomics, because OnConnecting writes them on the connection's thread while the test thread
    // reads them.
    std::atomic<int> iStateAtConnecting{0};
    std::atomic<int> iSendAtConnecting{0};

protected:
    void OnConnecting() override
    {
        iStateAtConnecting = GetState();
        // A time-out of 0 keeps the step from waiting. The result is stored so the test can check
        // that Send refused.
        iSendAtConnecting = Send("early", 5, 0);
    }
};

// What a derived class does in OnConnecting reaches no peer: the socket is not published yet, so
// a new peer never meets what belonged to the previous one.
TEST(Passive, FirstStepOfANewConnectionRunsBeforeItsSocketIsPublished)
{
    CEarlyUser oServer;
    ASSERT_EQ(oServer.AwaitConnectionFromClient("127.0.0.1", 0, TCPIP_WAIT_ASYNC), TCPIP_OK);
    CProbe oClient;
    ASSERT_EQ(oClient.ConnectToServer("127.0.0.1", oServer.ListenPort(), 5000), TCPIP_OK);
    ASSERT_TRUE(oServer.WaitForState(TCPIP_STATE_CONNECTED));
    EXPECT_EQ(oServer.iStateAtConnecting.load(), TCPIP_STATE_CONNECTING);
    EXPECT_EQ(oServer.iSendAtConnecting.load(), TCPIP_NOT_ALLOWED);
    // The first bytes the client receives are those sent once the connection is up.
    EXPECT_EQ(oServer.Send("late", 4, 1000), TCPIP_OK);
    // oData must be exactly "late", which shows "early" never reached the client.
    EXPECT_TRUE(oClient.WaitUntil([&] { return oClient.oData == "late"; })) << oClient.Data();
}

TEST(Passive, SynchronousListenTimesOutAndStopsListening)
{
    CProbe oServer;
    // No client comes within 200 ms, so the request times out, the state returns to disconnected
    // and no up is reported.
    EXPECT_EQ(oServer.AwaitConnectionFromClient("127.0.0.1", 0, 200), TCPIP_TIMEOUT);
    EXPECT_EQ(oServer.GetState(), TCPIP_STATE_DISCONNECTED);
    EXPECT_EQ(oServer.Ups(), 0);
}

TEST(Passive, TwoListenersShareOneSocketAndOneAccepts)
{
    {
        CProbe oFirst;
        CProbe oSecond;
        ASSERT_EQ(oFirst.AwaitConnectionFromClient("127.0.0.1", 0, TCPIP_WAIT_ASYNC), TCPIP_OK);
        ASSERT_EQ(oSecond.AwaitConnectionFromClient("127.0.0.1", 0, TCPIP_WAIT_ASYNC), TCPIP_OK);
        EXPECT_EQ(CVelTCPIPBase::GetListeningSocketUseCount("127.0.0.1", 0, TCPIP_PROTOCOL_TCP), 2);
        const uint16_t usPort = oFirst.ListenPort();
        EXPECT_EQ(oSecond.ListenPort(), usPort);

        // oClient must stay alive to the end of the scope so its connection stays open.
        CPlainSocket oClient = CPlainSocket::Connected(usPort);
        CProbe* apoServers[] = {&oFirst, &oSecond};
        auto Connected = [&]
        {
            int iCount = 0;
            for (CProbe* poServer : apoServers)
                iCount += poServer->GetState() == TCPIP_STATE_CONNECTED ? 1 : 0;
            return iCount;
        };
        // Either probe may accept, so the test waits on the shared notification and then requires
        // exactly one to be connected.
        ASSERT_TRUE(CProbe::WaitForAny([&] { return Connected() > 0; }));
        const int iConnected = Connected();
        ASSERT_EQ(iConnected, 1);
        CProbe& oAccepted = oFirst.GetState() == TCPIP_STATE_CONNECTED ? oFirst : oSecond;
        CProbe& oOther = &oAccepted == &oFirst ? oSecond : oFirst;
        EXPECT_EQ(oOther.GetState(), TCPIP_STATE_CONNECTING);

        // The other one keeps listening and takes the next client.
        CPlainSocket oSecondClient = CPlainSocket::Connected(usPort);
        EXPECT_TRUE(oOther.WaitForState(TCPIP_STATE_CONNECTED));
        ASSERT_TRUE(oSecondClient.Write("2"));
        EXPECT_TRUE(oOther.WaitUntil([&] { return oOther.oData == "2"; }));
        // The accepting probe received nothing, so "2" reached only the other one.
        EXPECT_EQ(oAccepted.Data(), "");
    }
    // Released with its last user.
    EXPECT_EQ(CVelTCPIPBase::GetListeningSocketUseCount("127.0.0.1", 0, TCPIP_PROTOCOL_TCP), 0);
}

namespace
{

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC marks sanitizer builds with these macros and clang with __has_feature. In such builds the
// framing test is skipped.
const bool g_bAllocatorIgnoresAddressLimit = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
const bool g_bAllocatorIgnoresAddressLimit = true;
#else
const bool g_bAllocatorIgnoresAddressLimit = false;
#endif
#else
const bool g_bAllocatorIgnoresAddressLimit = false;
#endif

// The process's address space in bytes ("VmSize" of /proc/self/status), 0 when unknown.
size_t AddressSpaceBytes()
{
    // VmSize is given in kB. stoull skips the leading spaces and stops at " kB", so "VmSize:
    // 1000 kB" gives 1,024,000 bytes.
    std::ifstream oIn("/proc/self/status");
    std::string oLine;
    while (std::getline(oIn, oLine))
    {
        if (oLine.compare(0, 7, "VmSize:") == 0)
            return static_cast<size_t>(std::stoull(oLine.substr(7))) * 1024;
    }
    return 0;
}

} // namespace

// The test forks: the child holds the probe under an address-space cap, and the parent feeds it
// one huge frame and reads the outcome from the child's exit status.
TEST(Framing, AFrameThatMemoryCannotHoldDropsTheConnection)
{
    if (g_bAllocatorIgnoresAddressLimit)
        GTEST_SKIP() << "the sanitizer's allocator does not fail under an address-space limit";
    // The listener exists before fork, so the child can connect to it and the parent accepts the
    // connection after fork.
    CPlainSocket oListener = CPlainSocket::Bound(SOCK_STREAM, 1);
    const uint16_t usPort = oListener.Port();
    const pid_t nChild = fork();
    ASSERT_GE(nChild, 0);
    if (nChild == 0)
    {
        // The child reports by its exit status alone: 0 when the connection went down and the
        // process lives on.
        int iStatus = 1;
        {
            CProbe oProbe;
            // Frames carry a 4-byte big-endian length prefix.
            oProbe.SetFraming(4, TCPIP_BYTEORDER_BIG_ENDIAN);
            if (oProbe.ConnectToServer("127.0.0.1", usPort, 10000) == TCPIP_OK)
            {
                // Far less room than the frame needs; its threads and stacks already exist.
                rlimit oLimit{};
                getrlimit(RLIMIT_AS, &oLimit);
                // Only the soft limit changes, to the current size plus 24 MiB, so a frame near
                // MAX_FRAME_LENGTH cannot be allocated.
                oLimit.rlim_cur = AddressSpaceBytes() + 24 * 1024 * 1024;
                iStatus = setrlimit(RLIMIT_AS, &oLimit) != 0              ? 3
                          : oProbe.WaitForState(TCPIP_STATE_DISCONNECTED) ? 0
                                                                          : 2;
            }
        }
        // _exit leaves the child without running the parent's test teardown or exit handlers. The
        // probe was already destroyed when the inner scope closed.
        _exit(iStatus);
    }
    CPlainSocket oPeer = oListener.Accept();
    ASSERT_TRUE(oPeer.Valid());
    // The largest frame the framing accepts, sent until the child gives up on it.
    const uint64_t uLength = CVelTCPIPBase::MAX_FRAME_LENGTH - 4;
    std::string oPrefix;
    // Writes the length most significant byte first, with shifts of 24, 16, 8 and 0 to match the
    // big-endian framing.
    for (int iShift = 24; iShift >= 0; iShift -= 8)
        oPrefix.push_back(static_cast<char>((uLength >> iShift) & 0xFF));
    const std::string oChunk(65536, 'x');
    uint64_t uSent = 0;
    if (oPeer.Write(oPrefix))
    {
        // Sending stops when the child has dropped the connection and Write fails; MSG_NOSIGNAL
        // keeps the parent alive when that happens.
        while (uSent < uLength && oPeer.Write(oChunk))
            uSent += oChunk.size();
    }
    int iStatus = 0;
    ASSERT_EQ(waitpid(nChild, &iStatus, 0), nChild);
    ASSERT_TRUE(WIFEXITED(iStatus)) << "ended by signal " << WTERMSIG(iStatus);
    EXPECT_EQ(WEXITSTATUS(iStatus), 0);
    // Fewer bytes than the frame length were sent, so the child gave up before the frame was
    // complete.
    EXPECT_LT(uSent, uLength);
}

TEST(Lifetime, FiftyCyclesLeakNoDescriptor)
{
    CProbe oServer;
    CProbe oClient;
    // ASSERT inside the lambda returns only from the lambda, so the loop checks HasFatalFailure
    // after each cycle.
    auto Cycle = [&]
    {
        ASSERT_EQ(oServer.AwaitConnectionFromClient("127.0.0.1", 0, TCPIP_WAIT_ASYNC), TCPIP_OK);
        ASSERT_EQ(oClient.ConnectToServer("127.0.0.1", oServer.ListenPort(), 5000), TCPIP_OK);
        ASSERT_TRUE(oServer.WaitForState(TCPIP_STATE_CONNECTED));
        // Downs is read before the client disconnects, so the wait below is for the server
        // noticing this particular close.
        const int iDowns = oServer.Downs();
        ASSERT_EQ(oClient.DisconnectReq(5000), TCPIP_OK);
        ASSERT_TRUE(oServer.WaitUntil([&] { return oServer.iDown == iDowns + 1; }));
        ASSERT_TRUE(oServer.WaitForState(TCPIP_STATE_DISCONNECTED));
    };
    // The first cycle runs before the baseline is taken, so whatever stays open after it is part
    // of the baseline and only growth from cycle to cycle counts.
    Cycle();
    const int iBefore = CountOpenDescriptors();
    for (int i = 0; i < 50; ++i)
    {
        Cycle();
        if (HasFatalFailure())
            return;
    }
    EXPECT_EQ(CountOpenDescriptors(), iBefore);
}

TEST(Lifetime, DestructionEndsInBoundedTime)
{
    // The baseline is taken before the listener exists, which is why the listener is closed before
    // the final count.
    const int iBefore = CountOpenDescriptors();
    CPlainSocket oListener = CPlainSocket::Bound(SOCK_STREAM, 5);
    {
        // Connected.
        auto poProbe = std::make_unique<CProbe>();
        ASSERT_EQ(poProbe->ConnectToServer("127.0.0.1", oListener.Port(), 5000), TCPIP_OK);
        const auto oStart = Clock::now();
        // Destroying a connected probe must finish within 2.5 seconds.
        poProbe.reset();
        EXPECT_LT(SecondsSince(oStart), 2.5);
    }
    {
        // Listening.
        auto poProbe = std::make_unique<CProbe>();
        ASSERT_EQ(poProbe->AwaitConnectionFromClient("127.0.0.1", 0, TCPIP_WAIT_ASYNC), TCPIP_OK);
        const auto oStart = Clock::now();
        poProbe.reset();
        EXPECT_LT(SecondsSince(oStart), 2.5);
    }
    {
        // Connecting to a listener whose queue is full: the SYN goes unanswered, as with a
        // silent host.
        CPlainSocket oFull = CPlainSocket::Bound(SOCK_STREAM, 0);
        std::vector<CPlainSocket> oFillers;
        for (int i = 0; i < 2; ++i)
        {
            // Non-blocking connects return at once, with their results ignored, and fill the
            // listener's zero-length accept queue.
            CPlainSocket oFiller(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            sockaddr_in oAddress = testsupport::LoopbackAddress(oFull.Port());
            connect(oFiller.Fd(), reinterpret_cast<sockaddr*>(&oAddress), sizeof(oAddress));
            oFillers.push_back(std::move(oFiller));
        }
        auto poProbe = std::make_unique<CProbe>();
        ASSERT_EQ(poProbe->ConnectToServer("127.0.0.1", oFull.Port(), TCPIP_WAIT_ASYNC), TCPIP_OK);
        // The state is recorded before reset only to label a failure.
        const int iState = poProbe->GetState();
        const auto oStart = Clock::now();
        poProbe.reset();
        EXPECT_LT(SecondsSince(oStart), 2.5) << "state " << iState;

        // A synchronous attempt there ends at its time-out, and cancels the attempt.
        CProbe oProbe;
        const auto oSyncStart = Clock::now();
        // A 300 ms synchronous attempt must return TCPIP_TIMEOUT well within 2.5 seconds and leave
        // the probe disconnected.
        EXPECT_EQ(oProbe.ConnectToServer("127.0.0.1", oFull.Port(), 300), TCPIP_TIMEOUT);
        EXPECT_LT(SecondsSince(oSyncStart), 2.5);
        EXPECT_EQ(oProbe.GetState(), TCPIP_STATE_DISCONNECTED);
    }
    oListener.Close();
    EXPECT_EQ(CountOpenDescriptors(), iBefore);
}

TEST(Udp, ActiveAndPassiveExchangeDatagrams)
{
    const int iBefore = CountOpenDescriptors();
    {
        CProbe oServer;
        // With UDP, listening succeeds at once and the probe is connected without any client.
        ASSERT_EQ(oServer.AwaitConnectionFromClient("127.0.0.1", 0, 5000, TCPIP_PROTOCOL_UDP), TCPIP_OK);
        EXPECT_EQ(oServer.GetState(), TCPIP_STATE_CONNECTED);
        const uint16_t usPort = oServer.ListenPort();
        CProbe oClient;
        ASSERT_EQ(oClient.ConnectToServer("127.0.0.1", usPort, 5000, TCPIP_PROTOCOL_UDP), TCPIP_OK);
        EXPECT_EQ(oClient.Send("ping", 4, 1000), TCPIP_OK);
        ASSERT_TRUE(oServer.WaitUntil([&] { return oServer.oData == "ping"; }));
        // The reply goes to the sender of the last datagram.
        EXPECT_EQ(oServer.Send("pong", 4, 1000), TCPIP_OK);
        EXPECT_TRUE(oClient.WaitUntil([&] { return oClient.oData == "pong"; }));

        // Disconnecting the passive end leaves the shared socket open in the table: listening
        // again on it still receives.
        EXPECT_EQ(oServer.DisconnectReq(5000), TCPIP_OK);
        // The passive probe still counts as a user of the shared socket after its disconnect.
        EXPECT_EQ(CVelTCPIPBase::GetListeningSocketUseCount("127.0.0.1", 0, TCPIP_PROTOCOL_UDP), 1);
        ASSERT_EQ(oServer.AwaitConnectionFromClient("127.0.0.1", 0, 5000, TCPIP_PROTOCOL_UDP), TCPIP_OK);
        EXPECT_EQ(oServer.ListenPort(), usPort);
        EXPECT_EQ(oClient.Send("again", 5, 1000), TCPIP_OK);
        // oData is never cleared, so the new datagram is appended to "ping".
        EXPECT_TRUE(oServer.WaitUntil([&] { return oServer.oData == "pingagain"; }));
    }
    // Closed once, with its last user.
    EXPECT_EQ(CVelTCPIPBase::GetListeningSocketUseCount("127.0.0.1", 0, TCPIP_PROTOCOL_UDP), 0);
    // The probes' descriptors are back to the baseline once the scope has ended.
    EXPECT_EQ(CountOpenDescriptors(), iBefore);
}

} // namespace
