#include "veltcpipbase.h"

#include "veltcpipsocket.h"
#include "veltcpipthreads.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>

using veltcpip::CDeadline;
using veltcpip::CloseDescriptor;
using veltcpip::Hex32;

namespace
{

// Live connection objects of the process.
std::atomic<int> g_iInstanceCount{0};

bool AddressToText(const sockaddr_in& oAddress, std::string& oText, uint16_t& usPort)
{
    char szBuffer[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &oAddress.sin_addr, szBuffer, sizeof(szBuffer)) == nullptr)
        return false;
    oText = szBuffer;
    usPort = ntohs(oAddress.sin_port);
    return true;
}

// A sender's turn on the connection, taken within the time-out (negative: without limit), and
// with it the socket to send on, which cannot be closed while the turn is held.
class CSendTurn
{
public:
    CSendTurn(CVelMutex& oMutex, int iTimeout, std::shared_mutex& oSocketGuard,
              const std::atomic<int>& iSocket)
        : m_oMutex(oMutex), m_bHeld(oMutex.Lock(iTimeout) == 0)
    {
        if (!m_bHeld)
            return;
        m_oGuard = std::shared_lock<std::shared_mutex>(oSocketGuard);
        m_iSocket = iSocket.load();
    }
    ~CSendTurn()
    {
        if (!m_bHeld)
            return;
        m_oGuard.unlock();
        m_oMutex.Unlock();
    }
    CSendTurn(const CSendTurn&) = delete;
    CSendTurn& operator=(const CSendTurn&) = delete;
    // TCPIP_OK with a socket to send on; TCPIP_TIMEOUT without the turn, TCPIP_NOT_CONNECTED
    // without a socket.
    int Result() const { return !m_bHeld ? TCPIP_TIMEOUT : m_iSocket == -1 ? TCPIP_NOT_CONNECTED : TCPIP_OK; }
    int Socket() const { return m_iSocket; }

private:
    CVelMutex& m_oMutex;
    bool m_bHeld;
    std::shared_lock<std::shared_mutex> m_oGuard;
    int m_iSocket = -1;
};

} // namespace

CVelTCPIPBase::CVelTCPIPBase()
{
    // The socket layer needs no start-up here; what can fail is the start of the two threads.
    // Without them the object can do nothing: it stays not initialised, and every request
    // says so.
    m_poReadThread = std::make_unique<CReadThread>(this);
    m_poConnectThread = std::make_unique<CConnectThread>(this);
    CVelThread* const apoThreads[] = {m_poReadThread.get(), m_poConnectThread.get()};
    for (CVelThread* poThread : apoThreads)
    {
        if (poThread->Start())
            continue;
        // Not the network: the system had no memory or thread left to start them with. Every
        // request ends as not initialised, and this says why.
        const int iError = poThread->GetStartError();
        SetState(TCPIP_STATE_NOT_INITIALIZED);
        VEL_TRACE(m_oTrace, TRACE_ERROR,
                  "Startup of connection threads failed ("
                      << (iError != 0 ? std::strerror(iError) : "no thread")
                      << "): no memory or thread left to start them with, so the connection cannot be used.");
        return;
    }
    ++g_iInstanceCount;
    m_bCounted = true;
}

CVelTCPIPBase::~CVelTCPIPBase()
{
    Shutdown();
    m_poReadThread.reset();
    m_poConnectThread.reset();
    if (m_bCounted)
        --g_iInstanceCount;
    const int iGiven = m_iGivenSocket.exchange(-1);
    if (iGiven >= 0)
        CloseDescriptor(iGiven);
}

void CVelTCPIPBase::UseSocket(int iSocket)
{
    const int iOlder = m_iGivenSocket.exchange(iSocket);
    if (iOlder >= 0)
        CloseDescriptor(iOlder);
}

void CVelTCPIPBase::Shutdown()
{
    if (m_bShutdown.exchange(true))
        return;
    if (GetState() == TCPIP_STATE_CONNECTED)
        DisconnectReq(2000);
    else if (GetState() == TCPIP_STATE_CONNECTING)
    {
        CancelRequest();
        SetState(TCPIP_STATE_DISCONNECTED);
    }
    // Closing first wakes a receive thread that still waits on the socket.
    CloseSocket();
    if (m_poReadThread)
        m_poReadThread->Terminate();
    if (m_poConnectThread)
        m_poConnectThread->Terminate();
    CloseSocket();
    if (GetState() != TCPIP_STATE_NOT_INITIALIZED)
        SetState(TCPIP_STATE_DISCONNECTED);
}

void CVelTCPIPBase::SetObjectName(const char* pszName)
{
    m_oTrace.SetObjectName(pszName);
    if (m_poReadThread)
        m_poReadThread->SetObjectName(CVelTrace::MakeObjectName("m_poReadThread", &m_oTrace).c_str());
    if (m_poConnectThread)
        m_poConnectThread->SetObjectName(CVelTrace::MakeObjectName("m_poConnectThread", &m_oTrace).c_str());
    m_oDisconnected.SetObjectName(CVelTrace::MakeObjectName("m_oDisconnected", &m_oTrace).c_str());
    m_oConnected.SetObjectName(CVelTrace::MakeObjectName("m_oConnected", &m_oTrace).c_str());
    m_oMatching.SetObjectName(CVelTrace::MakeObjectName("m_oMatching", &m_oTrace).c_str());
}

void CVelTCPIPBase::OnDataReceived(const char* /*pData*/, int /*iLength*/) {}

void CVelTCPIPBase::OnConnectionChanged(bool bConnected, int iSocket)
{
    if (bConnected)
    {
        OnConnecting();
        m_iSocket = iSocket;
        SetState(TCPIP_STATE_CONNECTED);
        m_oConnected.Signal();
        if (m_poReadThread)
            m_poReadThread->StartReading();
        VEL_TRACE(m_oTrace, TRACE_INFO,
                  "Connected to TCP/IP-Address=" << m_oAddress << ", Port=" << m_usPort);
        return;
    }
    VEL_TRACE(m_oTrace, TRACE_INFO,
              "Disconnected from TCP/IP-Address=" << m_oAddress << ", Port=" << m_usPort);
    SetState(TCPIP_STATE_DISCONNECTED);
    m_oDisconnected.Signal();
}

int CVelTCPIPBase::ConnectToServer(const std::string& oAddress, uint16_t usPort, int iTimeout, int iProtocol)
{
    return ConnectReq(oAddress, usPort, true, iTimeout, iProtocol);
}

int CVelTCPIPBase::AwaitConnectionFromClient(const std::string& oAddress, uint16_t usPort, int iTimeout,
                                             int iProtocol)
{
    return ConnectReq(oAddress, usPort, false, iTimeout, iProtocol);
}

unsigned CVelTCPIPBase::NewRequest()
{
    std::lock_guard<std::mutex> oLock(m_oRequestMutex);
    m_oOutcome = Outcome{};
    m_oOutcome.uRequest = ++m_uRequestCounter;
    return m_oOutcome.uRequest;
}

void CVelTCPIPBase::CancelRequest()
{
    {
        std::lock_guard<std::mutex> oLock(m_oRequestMutex);
        ++m_uRequestCounter;
    }
    if (m_poConnectThread)
        m_poConnectThread->Wake();
}

bool CVelTCPIPBase::IsCurrentRequest(unsigned uRequest)
{
    std::lock_guard<std::mutex> oLock(m_oRequestMutex);
    return m_uRequestCounter == uRequest;
}

bool CVelTCPIPBase::ClaimReport(unsigned uRequest, bool bConnected)
{
    std::lock_guard<std::mutex> oLock(m_oRequestMutex);
    if (m_uRequestCounter != uRequest || m_oOutcome.uRequest != uRequest)
        return false;
    m_oOutcome.bReported = true;
    m_oOutcome.bConnected = bConnected;
    return true;
}

int CVelTCPIPBase::ConnectReq(const std::string& oAddress, uint16_t usPort, bool bActive, int iTimeout,
                              int iProtocol)
{
    m_bActive = bActive;
    if (GetState() == TCPIP_STATE_NOT_INITIALIZED)
    {
        VEL_TRACE(m_oTrace, TRACE_ERROR,
                  "Connect-Request failed (class not initialiszed), TCP/IP-Address=" << oAddress
                                                                                     << ",Port=" << usPort);
        return TCPIP_NOT_INITIALIZED;
    }
    int iExpected = TCPIP_STATE_DISCONNECTED;
    if (m_bShutdown || !m_iState.compare_exchange_strong(iExpected, TCPIP_STATE_CONNECTING))
    {
        VEL_TRACE(m_oTrace, TRACE_ERROR,
                  "Connect-Request failed (not allowed), TCP/IP-Address=" << oAddress << ",Port=" << usPort);
        return TCPIP_NOT_ALLOWED;
    }
    {
        CVelMutexLock oLock(m_oBufferMutex);
        m_oReceiveBuffer.clear();
        m_uReceivedCount = 0;
    }
    if (!oAddress.empty())
        m_oAddress = oAddress;
    m_usPort = usPort;
    m_iProtocol = iProtocol;

    const unsigned uRequest = NewRequest();
    // Signals left from an earlier connection must neither end this wait nor stand for it.
    m_oConnected.Reset();
    m_oDisconnected.Reset();
    if (m_poConnectThread->SetParameters(oAddress, usPort, bActive, iProtocol, uRequest) != TCPIP_OK)
    {
        CancelRequest();
        SetState(TCPIP_STATE_DISCONNECTED);
        VEL_TRACE(m_oTrace, TRACE_ERROR,
                  "Connect-Request failed (param setting), TCP/IP-Address="
                      << oAddress << ",Port=" << usPort << ",Active=" << (bActive ? 1 : 0));
        return TCPIP_SOCKET_ERROR;
    }
    VEL_TRACE(m_oTrace, TRACE_DEBUG, "Signalling event STARTCONNECTING (Connect-Request)" << VEL_TRACE_POS);
    m_poConnectThread->StartConnecting();

    if (iTimeout == TCPIP_WAIT_ASYNC)
    {
        if (bActive)
            VEL_TRACE(m_oTrace, TRACE_INFO,
                      "Asynchon. connection requested at TCP/IP-Address=" << oAddress << ",Port=" << usPort);
        else
            VEL_TRACE(m_oTrace, TRACE_INFO, "Listening at TCP/IP-Address=" << oAddress << ",Port=" << usPort);
        return TCPIP_OK;
    }

    // Ends when the attempt has been reported either way or the time is up; a failed attempt
    // ends the wait at once instead of leaving the caller waiting for nothing.
    const CDeadline oDeadline(iTimeout);
    Outcome oOutcome;
    for (;;)
    {
        const int iSignalled =
            CVelEvent::WaitForAny({&m_oConnected, &m_oDisconnected}, oDeadline.Remaining());
        {
            std::lock_guard<std::mutex> oLock(m_oRequestMutex);
            oOutcome = m_oOutcome;
            if (oOutcome.uRequest == uRequest && oOutcome.bReported)
                break;
            if (iSignalled < 0 || oDeadline.Passed())
            {
                // Too late for the connect thread to report this attempt now.
                ++m_uRequestCounter;
                break;
            }
        }
    }
    const bool bReported = oOutcome.uRequest == uRequest && oOutcome.bReported;
    if (bReported && oOutcome.bConnected)
    {
        // The report is on its way: the base handling sets the state before it signals.
        if (GetState() == TCPIP_STATE_CONNECTING)
            m_oConnected.Wait(2000);
        VEL_TRACE(m_oTrace, TRACE_INFO,
                  "Connection established, TCP/IP-Address=" << oAddress << ",Port=" << usPort << ",Active="
                                                            << (bActive ? 1 : 0) << ",Timeout=" << iTimeout
                                                            << ",socket=" << Hex32(m_iSocket.load()));
        return TCPIP_OK;
    }
    if (!bReported)
    {
        m_poConnectThread->Wake();
        CloseSocket();
        SetState(TCPIP_STATE_DISCONNECTED);
    }
    // A refused or failed attempt is answered as a time-out too, with the time-out's trace: kept
    // so on purpose, since callers (the adapter client's error codes, and the exit status scripts
    // see) have always been given this code for a server they could not reach.
    VEL_TRACE(m_oTrace, TRACE_ERROR,
              "Connect-Timeout, TCP/IP-Address=" << oAddress << ",Port=" << usPort
                                                 << ",Active=" << (bActive ? 1 : 0) << ",Timeout=" << iTimeout
                                                 << ",socket=" << Hex32(m_iSocket.load()));
    return TCPIP_TIMEOUT;
}

int CVelTCPIPBase::DisconnectReq(int iTimeout)
{
    // Reset before the state changes: a signal left from an earlier connection must not end
    // this wait before the receive thread has reported this one.
    m_oDisconnected.Reset();
    int iExpected = TCPIP_STATE_CONNECTED;
    if (!m_iState.compare_exchange_strong(iExpected, TCPIP_STATE_DISCONNECTING))
    {
        VEL_TRACE(m_oTrace, TRACE_DEBUG2,
                  "DisconnectReq failed: current state=" << GetStateText(iExpected) << VEL_TRACE_POS);
        return TCPIP_NOT_ALLOWED;
    }
    CloseSocket();
    // On the receive thread itself (inside OnDataReceived) the report follows when the call
    // returns: waiting for it here could only time out.
    if (m_poReadThread && m_poReadThread->IsCurrentThread())
        return TCPIP_OK;
    if (m_poReadThread)
        m_poReadThread->StartReading();
    if (m_oDisconnected.Wait(iTimeout))
    {
        iExpected = TCPIP_STATE_DISCONNECTING;
        m_iState.compare_exchange_strong(iExpected, TCPIP_STATE_DISCONNECTED);
    }
    return TCPIP_OK;
}

int CVelTCPIPBase::EndSending(int iTimeout)
{
    if (GetState() != TCPIP_STATE_CONNECTED || m_iProtocol != TCPIP_PROTOCOL_TCP)
        return TCPIP_NOT_CONNECTED;
    // In turn with the senders: a message is never cut off by the end.
    const CSendTurn oTurn(m_oSendMutex, iTimeout, m_oSocketGuard, m_iSocket);
    if (oTurn.Result() != TCPIP_OK)
        return oTurn.Result();
    return shutdown(oTurn.Socket(), SHUT_WR) == 0 ? TCPIP_OK : TCPIP_SOCKET_ERROR;
}

void CVelTCPIPBase::CloseSocket()
{
    const bool bBorrowed = m_bSocketBorrowed.exchange(false);
    const int iSocket = m_iSocket.exchange(-1);
    if (iSocket == -1 || bBorrowed)
        return;
    // Shutting down wakes every thread that waits on the socket; the descriptor itself goes
    // only when they have let go of it.
    shutdown(iSocket, SHUT_RDWR);
    std::unique_lock<std::shared_mutex> oGuard(m_oSocketGuard);
    CloseDescriptor(iSocket);
}

int CVelTCPIPBase::Send(const void* pData, int iLength, int iTimeout)
{
    switch (GetState())
    {
    case TCPIP_STATE_CONNECTED:
        break;
    case TCPIP_STATE_DISCONNECTED:
        return TCPIP_NOT_CONNECTED;
    case TCPIP_STATE_NOT_INITIALIZED:
        return TCPIP_NOT_INITIALIZED;
    default:
        return TCPIP_NOT_ALLOWED;
    }
    if (iLength < 0 || (pData == nullptr && iLength > 0))
        return TCPIP_SOCKET_ERROR;
    const CDeadline oDeadline(iTimeout);
    const CSendTurn oTurn(m_oSendMutex, iTimeout, m_oSocketGuard, m_iSocket);
    if (oTurn.Result() != TCPIP_OK)
        return oTurn.Result();
    const int iSocket = oTurn.Socket();
    const bool bDatagram = m_iProtocol == TCPIP_PROTOCOL_UDP;
    sockaddr_in oPeer{};
    socklen_t iPeerLength = 0;
    if (bDatagram && !m_bActive)
    {
        std::lock_guard<std::mutex> oPeerLock(m_oPeerMutex);
        oPeer = m_oPeerAddress;
        iPeerLength = static_cast<socklen_t>(m_iPeerAddressLength);
    }
    const char* pBytes = static_cast<const char*>(pData);
    const size_t uLength = static_cast<size_t>(iLength);
    size_t uSent = 0;
    for (;;)
    {
        ssize_t iDone = 0;
        if (iPeerLength != 0)
            iDone = sendto(iSocket, pBytes + uSent, uLength - uSent, MSG_NOSIGNAL | MSG_DONTWAIT,
                           reinterpret_cast<const sockaddr*>(&oPeer), iPeerLength);
        else
            iDone = send(iSocket, pBytes + uSent, uLength - uSent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (iDone >= 0)
        {
            uSent += static_cast<size_t>(iDone);
            if (bDatagram || uSent >= uLength)
                return TCPIP_OK;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return TCPIP_SOCKET_ERROR;
        if (oDeadline.Passed())
        {
            // Half a message on the stream would be read as garbage by the peer: the
            // connection cannot go on and is shut down (the receive thread reports it).
            if (uSent > 0 && !bDatagram)
                shutdown(iSocket, SHUT_RDWR);
            return TCPIP_TIMEOUT;
        }
        pollfd oPoll{iSocket, POLLOUT, 0};
        if (poll(&oPoll, 1, oDeadline.Remaining()) < 0 && errno != EINTR)
            return TCPIP_SOCKET_ERROR;
    }
}

std::string CVelTCPIPBase::GetStateText(int iState)
{
    switch (iState)
    {
    case TCPIP_STATE_DISCONNECTED:
        return "disconnected";
    case TCPIP_STATE_CONNECTING:
        return "connecting";
    case TCPIP_STATE_CONNECTED:
        return "connected";
    case TCPIP_STATE_DISCONNECTING:
        return "disconnecting";
    case TCPIP_STATE_NOT_INITIALIZED:
        return "class not initialized";
    default:
        return "invalid value";
    }
}

std::string CVelTCPIPBase::GetProtocolText(int iProtocol)
{
    switch (iProtocol)
    {
    case TCPIP_PROTOCOL_TCP:
        return "TCP";
    case TCPIP_PROTOCOL_UDP:
        return "UDP";
    default:
        return "undefined";
    }
}

std::string CVelTCPIPBase::GetSocketText(int iSocket)
{
    return Hex32(iSocket);
}

int CVelTCPIPBase::GetPeerAddress(std::string& oAddress, uint16_t& usPort)
{
    std::shared_lock<std::shared_mutex> oGuard(m_oSocketGuard);
    const int iSocket = m_iSocket.load();
    sockaddr_in oName{};
    socklen_t iLength = sizeof(oName);
    if (iSocket == -1 || getpeername(iSocket, reinterpret_cast<sockaddr*>(&oName), &iLength) != 0 ||
        oName.sin_family != AF_INET || !AddressToText(oName, oAddress, usPort))
        return TCPIP_SOCKET_ERROR;
    return TCPIP_OK;
}

int CVelTCPIPBase::GetLocalAddress(std::string& oAddress, uint16_t& usPort)
{
    std::shared_lock<std::shared_mutex> oGuard(m_oSocketGuard);
    int iSocket = m_iSocket.load();
    // The listening socket stays open while this object holds it (released only by the next
    // request or the destruction, both on the owner's thread).
    if (iSocket == -1 && !m_bActive && m_poConnectThread)
        iSocket = m_poConnectThread->GetListenSocket();
    sockaddr_in oName{};
    socklen_t iLength = sizeof(oName);
    if (iSocket == -1 || getsockname(iSocket, reinterpret_cast<sockaddr*>(&oName), &iLength) != 0 ||
        oName.sin_family != AF_INET || !AddressToText(oName, oAddress, usPort))
        return TCPIP_SOCKET_ERROR;
    return TCPIP_OK;
}
