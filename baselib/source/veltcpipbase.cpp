#include "veltcpipbase.h"

#include "velstring.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <sstream>

namespace
{

// Live connection objects of the process.
std::atomic<int> g_iInstanceCount{0};

// Socket values and error codes appear in traces as "0x" and unpadded hex of 32 bits.
std::string Hex32(int iValue)
{
    return ToHexString(static_cast<uint32_t>(iValue), 0);
}

int SocketType(int iProtocol)
{
    switch (iProtocol)
    {
    case TCPIP_PROTOCOL_TCP:
        return SOCK_STREAM;
    case TCPIP_PROTOCOL_UDP:
        return SOCK_DGRAM;
    default:
        return -1;
    }
}

void SetIntOption(int iSocket, int iLevel, int iOption, int iValue, int* piError = nullptr)
{
    if (setsockopt(iSocket, iLevel, iOption, &iValue, sizeof(iValue)) != 0 && piError != nullptr)
        *piError = errno;
}

void CloseDescriptor(int iDescriptor)
{
    // Linux releases the descriptor even when close reports EINTR: never close twice.
    if (iDescriptor >= 0)
        close(iDescriptor);
}

// Remaining milliseconds until a deadline, for poll; -1 without a deadline.
class CDeadline
{
public:
    explicit CDeadline(int iTimeout)
        : m_bInfinite(iTimeout < 0),
          m_oEnd(std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeout < 0 ? 0 : iTimeout))
    {
    }
    int Remaining() const
    {
        if (m_bInfinite)
            return -1;
        const auto oLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_oEnd - std::chrono::steady_clock::now());
        return oLeft.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(oLeft.count(), 1 << 30));
    }
    bool Passed() const { return !m_bInfinite && std::chrono::steady_clock::now() >= m_oEnd; }

private:
    bool m_bInfinite;
    std::chrono::steady_clock::time_point m_oEnd;
};

// Listening sockets shared by the passive connections of the process, one per address, port
// and protocol.
struct ListenEntry
{
    std::string oAddress;
    uint16_t usPort;
    int iSocket;
    int iUseCount;
    int iProtocol;
};

struct ListenTable
{
    std::mutex oMutex;
    std::vector<ListenEntry> oEntries;
};

ListenTable& GetListenTable()
{
    // Never destroyed: a connection with static storage may still release its socket at exit.
    alignas(ListenTable) static unsigned char s_aStorage[sizeof(ListenTable)];
    static ListenTable* s_poTable = new (s_aStorage) ListenTable();
    return *s_poTable;
}

// The table part of AcquireListeningSocket; what it has to trace comes back in iTraceLevel and
// oTrace.
int AcquireListeningSocketLocked(const std::string& oAddress, uint16_t usPort,
                                 const sockaddr_in& oSocketAddress, int iProtocol, int& iTraceLevel,
                                 std::ostringstream& oTrace)
{
    ListenTable& oTable = GetListenTable();
    std::lock_guard<std::mutex> oLock(oTable.oMutex);
    for (ListenEntry& oEntry : oTable.oEntries)
    {
        if (oEntry.oAddress == oAddress && oEntry.usPort == usPort && oEntry.iProtocol == iProtocol)
        {
            ++oEntry.iUseCount;
            return oEntry.iSocket;
        }
    }
    // Non-blocking: several passive connections wait on the socket together, and those that
    // lose the race for a client must not block in accept.
    const int iType = SocketType(iProtocol);
    const int iSocket = iType < 0 ? -1 : socket(AF_INET, iType | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (iSocket < 0)
    {
        const int iError = iType < 0 ? EINVAL : errno;
        iTraceLevel = TRACE_ERROR;
        oTrace << "Error creating server socket, WSA-RC=" << Hex32(iError);
        return -1;
    }
    if (iProtocol == TCPIP_PROTOCOL_TCP)
    {
        int iError = 0;
        SetIntOption(iSocket, SOL_SOCKET, SO_REUSEADDR, 1, &iError);
        if (iError != 0)
        {
            iTraceLevel = TRACE_ERROR;
            oTrace << "socket options REUSEADDR failed for socket=" << Hex32(iSocket)
                   << ", WSA-RC=" << Hex32(iError);
            CloseDescriptor(iSocket);
            return -1;
        }
        if (bind(iSocket, reinterpret_cast<const sockaddr*>(&oSocketAddress), sizeof(oSocketAddress)) != 0)
        {
            iError = errno;
            iTraceLevel = TRACE_ERROR;
            oTrace << "Error binding socket " << Hex32(iSocket) << ", WSA-RC=" << Hex32(iError);
            CloseDescriptor(iSocket);
            return -1;
        }
        if (listen(iSocket, 5) != 0)
        {
            iError = errno;
            iTraceLevel = TRACE_ERROR;
            oTrace << "Error listen for socket " << Hex32(iSocket) << ", WSA-RC=" << Hex32(iError);
            CloseDescriptor(iSocket);
            return -1;
        }
    }
    else if (bind(iSocket, reinterpret_cast<const sockaddr*>(&oSocketAddress), sizeof(oSocketAddress)) != 0)
    {
        CloseDescriptor(iSocket);
        return -1;
    }
    oTable.oEntries.push_back(ListenEntry{oAddress, usPort, iSocket, 1, iProtocol});
    iTraceLevel = TRACE_DEBUG2;
    oTrace << "Added new socket in socket table: socket=" << Hex32(iSocket) << VEL_TRACE_POS;
    return iSocket;
}

// Traced only after the table's mutex is released: a first trace may register with the trace
// server, which may ask the monitor pool, whose arming takes this mutex.
int AcquireListeningSocket(const std::string& oAddress, uint16_t usPort, const sockaddr_in& oSocketAddress,
                           int iProtocol)
{
    int iTraceLevel = TRACE_NONE;
    std::ostringstream oTrace;
    const int iSocket =
        AcquireListeningSocketLocked(oAddress, usPort, oSocketAddress, iProtocol, iTraceLevel, oTrace);
    if (iTraceLevel != TRACE_NONE)
    {
        if (CVelTraceSink oSink = g_oGlobalTrace.GetSink(iTraceLevel))
            g_oGlobalTrace.Write(iTraceLevel, oTrace, oSink);
    }
    return iSocket;
}

void ReleaseListeningSocket(int iSocket)
{
    ListenTable& oTable = GetListenTable();
    std::lock_guard<std::mutex> oLock(oTable.oMutex);
    auto oIt = std::find_if(oTable.oEntries.begin(), oTable.oEntries.end(),
                            [iSocket](const ListenEntry& oEntry) { return oEntry.iSocket == iSocket; });
    if (oIt == oTable.oEntries.end())
        return;
    if (--oIt->iUseCount <= 0)
    {
        CloseDescriptor(oIt->iSocket);
        oTable.oEntries.erase(oIt);
    }
}

bool AddressToText(const sockaddr_in& oAddress, std::string& oText, uint16_t& usPort)
{
    char szBuffer[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &oAddress.sin_addr, szBuffer, sizeof(szBuffer)) == nullptr)
        return false;
    oText = szBuffer;
    usPort = ntohs(oAddress.sin_port);
    return true;
}

bool ResolveHost(const char* pszHost, in_addr& oResult)
{
    addrinfo oHints{};
    oHints.ai_family = AF_INET;
    addrinfo* poList = nullptr;
    if (getaddrinfo(pszHost, nullptr, &oHints, &poList) != 0 || poList == nullptr)
        return false;
    oResult = reinterpret_cast<const sockaddr_in*>(poList->ai_addr)->sin_addr;
    freeaddrinfo(poList);
    return true;
}

// The connection's name for its trace members (owner's object name, ":" and the member name).
class CConnectThreadTrace : public CVelTrace
{
public:
    CConnectThreadTrace() : CVelTrace("CVelTCPIPBase::CConnectThread") {}
    ~CConnectThreadTrace() override {}
};

class CReadThreadTrace : public CVelTrace
{
public:
    CReadThreadTrace() : CVelTrace("CVelTCPIPBase::CReadThread") {}
    ~CReadThreadTrace() override {}
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Receive thread

class CVelTCPIPBase::CReadThread : public CVelThread
{
public:
    explicit CReadThread(CVelTCPIPBase* poOwner) : m_poOwner(poOwner) {}
    ~CReadThread() override { Terminate(); }

    void SetObjectName(const char* pszName)
    {
        m_oTrace.SetObjectName(pszName);
        m_oStartReading.SetObjectName((std::string(pszName) + ":m_oStartReading").c_str());
    }
    void StartReading() { m_oStartReading.Signal(); }
    void Terminate()
    {
        m_bTerminate = true;
        m_oStartReading.Signal();
        Stop();
    }
    bool IsTerminating() const { return m_bTerminate.load(); }
    bool IsCurrentThread() const { return m_oThreadId.load() == std::this_thread::get_id(); }

protected:
    void Run() override;

private:
    void ReadOnce();
    void ReportDown();

    CReadThreadTrace m_oTrace;
    CVelTCPIPBase* m_poOwner;
    CVelEvent m_oStartReading;
    std::atomic<bool> m_bTerminate{false};
    std::atomic<std::thread::id> m_oThreadId{};
};

void CVelTCPIPBase::CReadThread::Run()
{
    m_oThreadId = std::this_thread::get_id();
    VEL_TRACE(m_oTrace, TRACE_DEBUG2, "Main loop of read thread is running now." << VEL_TRACE_POS);
    while (!m_bTerminate)
    {
        const int iState = m_poOwner->GetState();
        if (iState == TCPIP_STATE_CONNECTED)
        {
            ReadOnce();
            continue;
        }
        if (iState == TCPIP_STATE_DISCONNECTING)
            ReportDown();
        m_oStartReading.Wait(-1);
    }
}

void CVelTCPIPBase::CReadThread::ReportDown()
{
    m_poOwner->CloseSocket();
    // Once the owner shuts down, its derived part may already be gone.
    if (!m_bTerminate)
        m_poOwner->OnConnectionChanged(false, -1);
    else
        m_poOwner->SetState(TCPIP_STATE_DISCONNECTED);
}

void CVelTCPIPBase::CReadThread::ReadOnce()
{
    enum
    {
        READ_NOTHING,
        READ_DATA,
        READ_CLOSED,
        READ_FAILED,
        WAIT_FAILED,
        SOCKET_GONE
    } eResult = READ_NOTHING;
    char acBuffer[RECEIVE_CHUNK];
    ssize_t iCount = 0;
    int iError = 0;
    int iSocket = -1;
    {
        std::shared_lock<std::shared_mutex> oGuard(m_poOwner->m_oSocketGuard);
        iSocket = m_poOwner->m_iSocket.load();
        if (iSocket == -1)
            eResult = SOCKET_GONE;
        else
        {
            pollfd oPoll{iSocket, POLLIN, 0};
            const int iReady = poll(&oPoll, 1, 1000);
            if (iReady < 0)
            {
                if (errno != EINTR)
                {
                    iError = errno;
                    eResult = WAIT_FAILED;
                }
            }
            else if (iReady > 0 && (oPoll.revents & POLLNVAL) != 0)
            {
                iError = EBADF;
                eResult = WAIT_FAILED;
            }
            else if (iReady > 0)
            {
                const bool bDatagram = m_poOwner->m_iProtocol == TCPIP_PROTOCOL_UDP;
                if (bDatagram)
                {
                    sockaddr_in oFrom{};
                    socklen_t iFromLength = sizeof(oFrom);
                    iCount = recvfrom(iSocket, acBuffer, sizeof(acBuffer), MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&oFrom), &iFromLength);
                    if (iCount >= 0)
                    {
                        std::lock_guard<std::mutex> oPeerLock(m_poOwner->m_oPeerMutex);
                        m_poOwner->m_oPeerAddress = oFrom;
                        m_poOwner->m_iPeerAddressLength = static_cast<int>(iFromLength);
                    }
                }
                else
                    iCount = recv(iSocket, acBuffer, sizeof(acBuffer), MSG_DONTWAIT);
                if (iCount > 0)
                    eResult = READ_DATA;
                else if (iCount == 0)
                    // An empty datagram is a datagram, not the end of anything.
                    eResult = bDatagram ? READ_NOTHING : READ_CLOSED;
                else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                {
                    iError = errno;
                    eResult = READ_FAILED;
                }
            }
        }
    }
    switch (eResult)
    {
    case READ_NOTHING:
        return;
    case READ_DATA:
        m_poOwner->ProcessReceived(acBuffer, static_cast<int>(iCount));
        return;
    case READ_CLOSED:
        VEL_TRACE(m_oTrace, TRACE_DEBUG,
                  "recv: connection has been gracefully closed for socket " << Hex32(iSocket)
                                                                            << VEL_TRACE_POS);
        break;
    case READ_FAILED:
        VEL_TRACE(m_oTrace, TRACE_WARNING,
                  "recv failed for socket " << Hex32(iSocket) << ", WSA-RC=" << Hex32(iError));
        break;
    case WAIT_FAILED:
        VEL_TRACE(m_oTrace, TRACE_ERROR,
                  "select failed for socket " << Hex32(iSocket) << ", WSA-RC=" << Hex32(iError));
        break;
    case SOCKET_GONE:
        // A local disconnect marks the state before it closes; only a connection that still
        // reads as connected without a socket is reported here.
        if (m_poOwner->GetState() != TCPIP_STATE_CONNECTED)
            return;
        break;
    }
    ReportDown();
}

// ---------------------------------------------------------------------------------------------
// Connect thread

class CVelTCPIPBase::CConnectThread : public CVelThread
{
public:
    explicit CConnectThread(CVelTCPIPBase* poOwner)
        : m_poOwner(poOwner), m_iWakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    ~CConnectThread() override
    {
        Terminate();
        CloseDescriptor(m_iWakeFd);
    }

    void SetObjectName(const char* pszName)
    {
        m_oTrace.SetObjectName(pszName);
        m_oStartConnecting.SetObjectName((std::string(pszName) + ":m_oStartConnecting").c_str());
    }
    int SetParameters(const std::string& oAddress, uint16_t usPort, bool bActive, int iProtocol,
                      unsigned uRequest);
    void StartConnecting() { m_oStartConnecting.Signal(); }
    // Makes a pending wait of the current attempt look again at whether it is still wanted.
    void Wake()
    {
        const uint64_t uOne = 1;
        if (m_iWakeFd >= 0)
        {
            ssize_t iDone = write(m_iWakeFd, &uOne, sizeof(uOne));
            (void)iDone;
        }
    }
    void Terminate()
    {
        m_bTerminate = true;
        Wake();
        m_oStartConnecting.Signal();
        Stop();
        std::lock_guard<std::mutex> oLock(m_oRunMutex);
        if (m_iListenSocket != -1)
        {
            ReleaseListeningSocket(m_iListenSocket);
            m_iListenSocket = -1;
        }
    }
    int GetListenSocket() const { return m_iListenSocket.load(); }

    static sockaddr_in MakeAddress(uint16_t usPort, const std::string& oAddress);

protected:
    void Run() override;

private:
    enum AttemptResult
    {
        ATTEMPT_CANCELLED,
        ATTEMPT_FAILED,
        ATTEMPT_CONNECTED
    };

    void Attempt();
    // Both give the platform's error code of a failure in iError; the caller traces it once it
    // has let go of the attempt's mutex (a first trace registers with the trace server, which
    // may ask the monitor pool, whose arming waits for that mutex).
    AttemptResult ConnectActive(unsigned uRequest, const sockaddr_in& oAddress, int& iSocket, int& iError);
    AttemptResult AcceptPassive(unsigned uRequest, int iListenSocket, int& iSocket, int& iError);
    bool IsWanted(unsigned uRequest) const { return !m_bTerminate && m_poOwner->IsCurrentRequest(uRequest); }
    void DrainWake()
    {
        uint64_t uValue = 0;
        while (m_iWakeFd >= 0 && read(m_iWakeFd, &uValue, sizeof(uValue)) > 0)
        {
        }
    }

    CConnectThreadTrace m_oTrace;
    CVelTCPIPBase* m_poOwner;
    CVelEvent m_oStartConnecting;
    sockaddr_in m_oServerAddress{};
    std::atomic<int> m_iListenSocket{-1};
    bool m_bActive = false;
    std::atomic<bool> m_bTerminate{false};
    int m_iProtocol = TCPIP_PROTOCOL_TCP;
    unsigned m_uRequest = 0;
    int m_iWakeFd;
    // Held by an attempt; new parameters wait until the attempt before them has let go of its
    // sockets.
    std::mutex m_oRunMutex;
};

sockaddr_in CVelTCPIPBase::CConnectThread::MakeAddress(uint16_t usPort, const std::string& oAddress)
{
    sockaddr_in oResult{};
    oResult.sin_family = AF_INET;
    oResult.sin_port = htons(usPort);
    if (!oAddress.empty())
    {
        in_addr oHost{};
        if (!std::isdigit(static_cast<unsigned char>(oAddress[0])) && ResolveHost(oAddress.c_str(), oHost))
            oResult.sin_addr = oHost;
        else if (inet_aton(oAddress.c_str(), &oHost) != 0)
            oResult.sin_addr = oHost;
        else
            oResult.sin_addr.s_addr = INADDR_NONE;
    }
    else
    {
        char szHost[256] = {};
        in_addr oHost{};
        if (gethostname(szHost, sizeof(szHost) - 1) == 0 && ResolveHost(szHost, oHost))
            oResult.sin_addr = oHost;
    }
    return oResult;
}

int CVelTCPIPBase::CConnectThread::SetParameters(const std::string& oAddress, uint16_t usPort, bool bActive,
                                                 int iProtocol, unsigned uRequest)
{
    VEL_TRACE(m_oTrace, TRACE_DEBUG3,
              "Setting connection parameters: TCP/IP-Address=" << oAddress << ", Port=" << usPort << "Active="
                                                               << (bActive ? 1 : 0) << VEL_TRACE_POS);
    std::lock_guard<std::mutex> oLock(m_oRunMutex);
    m_oServerAddress = MakeAddress(usPort, oAddress);
    // The socket of the previous passive request goes after the new one is taken: listening
    // again on the same port keeps the socket, and the clients waiting in its backlog.
    const int iPreviousListenSocket = m_bActive ? -1 : m_iListenSocket.exchange(-1);
    struct CReleasePrevious
    {
        int iSocket;
        ~CReleasePrevious()
        {
            if (iSocket != -1)
                ReleaseListeningSocket(iSocket);
        }
    } oReleasePrevious{iPreviousListenSocket};
    m_bActive = bActive;
    m_iProtocol = iProtocol;
    m_uRequest = uRequest;
    if (bActive)
    {
        if (m_poOwner->m_iSocket.load() != -1)
            return TCPIP_OK;
        const int iType = SocketType(iProtocol);
        const int iSocket = iType < 0 ? -1 : socket(AF_INET, iType | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (iSocket < 0)
        {
            const int iError = iType < 0 ? EINVAL : errno;
            VEL_TRACE(m_oTrace, TRACE_ERROR, "Socket could not created: WSA-RC=" << Hex32(iError));
            return TCPIP_SOCKET_ERROR;
        }
        m_poOwner->m_bSocketBorrowed = false;
        m_poOwner->m_iSocket = iSocket;
        int iError = 0;
        SetIntOption(iSocket, SOL_SOCKET, SO_REUSEADDR, 1, &iError);
        if (iError != 0)
        {
            VEL_TRACE(m_oTrace, TRACE_ERROR,
                      "socket option REUSEADDR failed for socket " << Hex32(iSocket)
                                                                   << ": WSA-RC=" << Hex32(iError));
            m_poOwner->CloseSocket();
            return TCPIP_SOCKET_ERROR;
        }
        if (iProtocol == TCPIP_PROTOCOL_UDP)
            return TCPIP_OK;
        SetIntOption(iSocket, SOL_SOCKET, SO_KEEPALIVE, 1, &iError);
        if (iError != 0)
        {
            VEL_TRACE(m_oTrace, TRACE_ERROR,
                      "socket option KEEPALIVE failed for socket " << Hex32(iSocket)
                                                                   << ": WSA-RC=" << Hex32(iError));
            m_poOwner->CloseSocket();
            return TCPIP_SOCKET_ERROR;
        }
        SetIntOption(iSocket, IPPROTO_TCP, TCP_NODELAY, 1);
        return TCPIP_OK;
    }
    m_iListenSocket = AcquireListeningSocket(oAddress, usPort, m_oServerAddress, iProtocol);
    if (m_iListenSocket == -1)
    {
        VEL_TRACE(m_oTrace, TRACE_ERROR, "Server socket could not registed: socket=" << Hex32(-1));
        return TCPIP_SOCKET_ERROR;
    }
    VEL_TRACE(m_oTrace, TRACE_DEBUG3,
              "Server socket registed successfully: socket=" << Hex32(m_iListenSocket.load())
                                                             << VEL_TRACE_POS);
    if (iProtocol == TCPIP_PROTOCOL_TCP)
        SetIntOption(m_iListenSocket, IPPROTO_TCP, TCP_NODELAY, 1);
    return TCPIP_OK;
}

void CVelTCPIPBase::CConnectThread::Run()
{
    while (!m_bTerminate)
    {
        m_oStartConnecting.Wait(-1);
        if (m_bTerminate)
            break;
        Attempt();
    }
}

void CVelTCPIPBase::CConnectThread::Attempt()
{
    std::unique_lock<std::mutex> oLock(m_oRunMutex);
    const unsigned uRequest = m_uRequest;
    const bool bActive = m_bActive;
    const int iProtocol = m_iProtocol;
    const sockaddr_in oAddress = m_oServerAddress;
    const int iListenSocket = m_iListenSocket;
    // A wake left by an earlier cancel must not end this attempt; one that comes after this
    // point is seen by the waits below.
    DrainWake();
    if (!IsWanted(uRequest))
        return;
    int iSocket = -1;
    int iError = 0;
    AttemptResult eResult = ATTEMPT_FAILED;
    if (bActive)
        eResult = ConnectActive(uRequest, oAddress, iSocket, iError);
    else if (iProtocol == TCPIP_PROTOCOL_UDP)
    {
        iSocket = iListenSocket;
        eResult = ATTEMPT_CONNECTED;
    }
    else
        eResult = AcceptPassive(uRequest, iListenSocket, iSocket, iError);
    oLock.unlock();

    if (bActive && eResult == ATTEMPT_FAILED && iSocket != -1)
        VEL_TRACE(m_oTrace, TRACE_ERROR,
                  "connect to socket " << Hex32(iSocket) << " failed. WSA-RC=" << Hex32(iError));
    else if (bActive && eResult == ATTEMPT_CONNECTED)
        VEL_TRACE(m_oTrace, TRACE_DEBUG2,
                  "connect to socket " << Hex32(iSocket) << " successful." << VEL_TRACE_POS);
    else if (!bActive && eResult == ATTEMPT_FAILED && iError != 0)
        VEL_TRACE(m_oTrace, TRACE_ERROR,
                  "accept from server socket " << Hex32(iListenSocket)
                                               << " failed. WSA-RC=" << Hex32(iError));

    if (eResult == ATTEMPT_CANCELLED)
        return;
    const bool bConnected = eResult == ATTEMPT_CONNECTED;
    if (!m_poOwner->ClaimReport(uRequest, bConnected))
    {
        // Cancelled while the attempt ended: a client accepted for nobody is let go; an active
        // socket is closed by whoever cancelled.
        if (!bActive && iProtocol == TCPIP_PROTOCOL_TCP)
            CloseDescriptor(iSocket);
        return;
    }
    if (bConnected)
    {
        m_poOwner->m_bSocketBorrowed = !bActive && iProtocol == TCPIP_PROTOCOL_UDP;
        m_poOwner->OnConnectionChanged(true, iSocket);
        return;
    }
    if (bActive)
    {
        // A failed socket is not connected again: the next request makes a new one.
        iSocket = m_poOwner->m_iSocket.load();
        m_poOwner->CloseSocket();
    }
    else
        iSocket = iListenSocket;
    m_poOwner->OnConnectionChanged(false, iSocket);
}

CVelTCPIPBase::CConnectThread::AttemptResult
CVelTCPIPBase::CConnectThread::ConnectActive(unsigned uRequest, const sockaddr_in& oAddress, int& iSocket,
                                             int& iError)
{
    iError = 0;
    {
        std::shared_lock<std::shared_mutex> oGuard(m_poOwner->m_oSocketGuard);
        iSocket = m_poOwner->m_iSocket.load();
        if (iSocket == -1)
            return IsWanted(uRequest) ? ATTEMPT_FAILED : ATTEMPT_CANCELLED;
        if (connect(iSocket, reinterpret_cast<const sockaddr*>(&oAddress), sizeof(oAddress)) != 0)
        {
            iError = errno;
            if (iError == EINPROGRESS || iError == EINTR || iError == EAGAIN)
            {
                // Non-blocking, so that a cancel or the owner's destruction ends the wait
                // instead of the system's connect time-out.
                iError = 0;
                for (;;)
                {
                    if (!IsWanted(uRequest))
                        return ATTEMPT_CANCELLED;
                    pollfd aoPoll[2] = {{iSocket, POLLOUT, 0}, {m_iWakeFd, POLLIN, 0}};
                    const int iReady = poll(aoPoll, 2, 1000);
                    if (iReady < 0 && errno != EINTR)
                    {
                        iError = errno;
                        break;
                    }
                    if (iReady <= 0)
                        continue;
                    if (aoPoll[1].revents != 0)
                        DrainWake();
                    if (aoPoll[0].revents != 0)
                    {
                        socklen_t iLength = sizeof(iError);
                        if (getsockopt(iSocket, SOL_SOCKET, SO_ERROR, &iError, &iLength) != 0)
                            iError = errno;
                        break;
                    }
                }
            }
        }
    }
    if (!IsWanted(uRequest))
        return ATTEMPT_CANCELLED;
    return iError != 0 ? ATTEMPT_FAILED : ATTEMPT_CONNECTED;
}

CVelTCPIPBase::CConnectThread::AttemptResult
CVelTCPIPBase::CConnectThread::AcceptPassive(unsigned uRequest, int iListenSocket, int& iSocket, int& iError)
{
    iError = 0;
    // Listens in one-second cycles until a client comes, the request is cancelled or the
    // listening socket fails. All passive connections of a port wait on the socket together;
    // whichever accepts first gets the client, the others find nothing and listen on.
    for (;;)
    {
        if (!IsWanted(uRequest))
            return ATTEMPT_CANCELLED;
        pollfd aoPoll[2] = {{iListenSocket, POLLIN, 0}, {m_iWakeFd, POLLIN, 0}};
        const int iReady = poll(aoPoll, 2, 1000);
        if (iReady < 0)
        {
            if (errno == EINTR)
                continue;
            return ATTEMPT_FAILED;
        }
        if (iReady == 0)
            continue;
        if (aoPoll[1].revents != 0)
            DrainWake();
        if (aoPoll[0].revents == 0)
            continue;
        if ((aoPoll[0].revents & (POLLERR | POLLNVAL)) != 0)
            return ATTEMPT_FAILED;
        iSocket = accept4(iListenSocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (iSocket >= 0)
        {
            SetIntOption(iSocket, IPPROTO_TCP, TCP_NODELAY, 1);
            return ATTEMPT_CONNECTED;
        }
        iError = errno;
        // Another connection took the client, or the client gave up before it was accepted.
        if (iError == EAGAIN || iError == EWOULDBLOCK || iError == EINTR || iError == ECONNABORTED ||
            iError == EPROTO)
        {
            iError = 0;
            continue;
        }
        return ATTEMPT_FAILED;
    }
}

// ---------------------------------------------------------------------------------------------
// Connection

CVelTCPIPBase::CVelTCPIPBase()
{
    // The socket layer needs no start-up here, so the object cannot end up not initialised.
    m_poReadThread = std::make_unique<CReadThread>(this);
    m_poReadThread->Start();
    m_poConnectThread = std::make_unique<CConnectThread>(this);
    m_poConnectThread->Start();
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
    ClearBuffer();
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
    if (m_oSendMutex.Lock(iTimeout < 0 ? -1 : iTimeout) != 0)
        return TCPIP_TIMEOUT;
    struct CUnlock
    {
        CVelMutex& oMutex;
        ~CUnlock() { oMutex.Unlock(); }
    } oUnlock{m_oSendMutex};

    std::shared_lock<std::shared_mutex> oGuard(m_oSocketGuard);
    const int iSocket = m_iSocket.load();
    if (iSocket == -1)
        return TCPIP_NOT_CONNECTED;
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

int CVelTCPIPBase::GetListeningSocketUseCount(const std::string& oAddress, uint16_t usPort, int iProtocol)
{
    ListenTable& oTable = GetListenTable();
    std::lock_guard<std::mutex> oLock(oTable.oMutex);
    for (const ListenEntry& oEntry : oTable.oEntries)
        if (oEntry.oAddress == oAddress && oEntry.usPort == usPort && oEntry.iProtocol == iProtocol)
            return oEntry.iUseCount;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Receive buffer, framing and waits

bool CVelTCPIPBase::SetFraming(int iFramingSize, int iByteOrder)
{
    if ((iFramingSize != 0 && iFramingSize != 1 && iFramingSize != 2 && iFramingSize != 4) ||
        (iByteOrder != TCPIP_BYTEORDER_NATIVE && iByteOrder != TCPIP_BYTEORDER_BIG_ENDIAN))
        return false;
    CVelMutexLock oLock(m_oBufferMutex);
    m_iFramingSize = iFramingSize;
    m_iByteOrder = iByteOrder;
    return true;
}

int CVelTCPIPBase::GetFramingSize()
{
    CVelMutexLock oLock(m_oBufferMutex);
    return m_iFramingSize;
}

int CVelTCPIPBase::GetFramingByteOrder()
{
    CVelMutexLock oLock(m_oBufferMutex);
    return m_iByteOrder;
}

void CVelTCPIPBase::ClearBuffer()
{
    CVelMutexLock oLock(m_oBufferMutex);
    m_oReceiveBuffer.clear();
}

size_t CVelTCPIPBase::GetBufferSize()
{
    CVelMutexLock oLock(m_oBufferMutex);
    return m_oReceiveBuffer.size();
}

void CVelTCPIPBase::ProcessReceived(const char* pData, int iLength)
{
    if (pData == nullptr || iLength <= 0)
        return;
    if (GetFramingSize() != 0)
    {
        ProcessFrames(pData, iLength);
        return;
    }
    {
        CVelMutexLock oLock(m_oBufferMutex);
        // The full search of the buffer runs only when the delimiter's last byte arrived.
        bool bCheck = true;
        if (m_iMatchMode == TCPIP_MATCH_DELIMITER && !m_oDelimiter.empty())
            bCheck = std::memchr(pData, static_cast<unsigned char>(m_oDelimiter.back()),
                                 static_cast<size_t>(iLength)) != nullptr;
        m_oReceiveBuffer.append(pData, static_cast<size_t>(iLength));
        // A connection nobody waits on would otherwise keep every byte it ever received.
        if (m_oReceiveBuffer.size() > MAX_UNFRAMED_BUFFER)
            m_oReceiveBuffer.erase(0, m_oReceiveBuffer.size() - MAX_UNFRAMED_BUFFER);
        if (bCheck)
            CheckWaitCondition();
    }
    OnDataReceived(pData, iLength);
}

uint64_t CVelTCPIPBase::FrameLength(const std::string& oBuffer) const
{
    const size_t uPrefix = static_cast<size_t>(m_iFramingSize);
    if (oBuffer.size() < uPrefix)
        return 0;
    const auto* pBytes = reinterpret_cast<const unsigned char*>(oBuffer.data());
    uint64_t uValue = 0;
    if (uPrefix == 1)
        uValue = pBytes[0];
    else if (uPrefix == 2)
    {
        if (m_iByteOrder == TCPIP_BYTEORDER_BIG_ENDIAN)
            uValue = (static_cast<uint64_t>(pBytes[0]) << 8) | pBytes[1];
        else
        {
            uint16_t usValue = 0;
            std::memcpy(&usValue, pBytes, sizeof(usValue));
            uValue = usValue;
        }
    }
    else
    {
        if (m_iByteOrder == TCPIP_BYTEORDER_BIG_ENDIAN)
            uValue = (static_cast<uint64_t>(pBytes[0]) << 24) | (static_cast<uint64_t>(pBytes[1]) << 16) |
                     (static_cast<uint64_t>(pBytes[2]) << 8) | pBytes[3];
        else
        {
            uint32_t uNative = 0;
            std::memcpy(&uNative, pBytes, sizeof(uNative));
            uValue = uNative;
        }
    }
    return uValue + uPrefix;
}

void CVelTCPIPBase::DropConnection()
{
    {
        std::shared_lock<std::shared_mutex> oGuard(m_oSocketGuard);
        const int iSocket = m_iSocket.load();
        if (iSocket == -1 || m_bSocketBorrowed)
            return;
        shutdown(iSocket, SHUT_RDWR);
    }
    // Bytes the peer goes on sending would still arrive after the shutdown: the receive thread
    // ends the connection as soon as the chunk at hand is done, as for a local disconnect.
    int iState = TCPIP_STATE_CONNECTED;
    m_iState.compare_exchange_strong(iState, TCPIP_STATE_DISCONNECTING);
}

void CVelTCPIPBase::ProcessFrames(const char* pData, int iLength)
{
    m_oBufferMutex.Lock(-1);
    // The buffer grows with the frame the peer announces: memory that runs out for it ends the
    // connection, since the rest of the stream can no longer be cut into frames.
    bool bNoMemory = false;
    try
    {
        if (pData != nullptr && iLength > 0)
            m_oReceiveBuffer.append(pData, static_cast<size_t>(iLength));
    }
    catch (const std::bad_alloc&)
    {
        bNoMemory = true;
    }
    while (!bNoMemory)
    {
        if (m_iFramingSize != 1 && m_iFramingSize != 2 && m_iFramingSize != 4)
            break;
        const uint64_t uFrameLength = FrameLength(m_oReceiveBuffer);
        if (uFrameLength == 0)
            break;
        if (uFrameLength > MAX_FRAME_LENGTH)
        {
            // Nothing after such a prefix can be trusted to start a frame.
            m_oReceiveBuffer.clear();
            m_oBufferMutex.Unlock();
            DropConnection();
            return;
        }
        const size_t uLength = static_cast<size_t>(uFrameLength);
        if (m_oReceiveBuffer.size() < uLength)
            break;
        std::string oFrame;
        if (m_oReceiveBuffer.size() == uLength)
            oFrame.swap(m_oReceiveBuffer);
        else
        {
            try
            {
                oFrame.assign(m_oReceiveBuffer, 0, uLength);
            }
            catch (const std::bad_alloc&)
            {
                bNoMemory = true;
                break;
            }
            m_oReceiveBuffer.erase(0, uLength);
        }
        // Never held across the notification: an override may send or take its own locks.
        m_oBufferMutex.Unlock();
        OnDataReceived(oFrame.data(), static_cast<int>(uLength));
        m_oBufferMutex.Lock(-1);
    }
    if (bNoMemory)
        std::string().swap(m_oReceiveBuffer);
    m_oBufferMutex.Unlock();
    if (bNoMemory)
    {
        DropConnection();
        try
        {
            VEL_TRACE(m_oTrace, TRACE_WARNING,
                      "no memory for a received frame on socket " << Hex32(m_iSocket.load())
                                                                  << ", connection dropped");
        }
        catch (const std::bad_alloc&)
        {
        }
    }
}

void CVelTCPIPBase::CheckWaitCondition()
{
    CVelMutexLock oLock(m_oBufferMutex);
    bool bMet = false;
    switch (m_iMatchMode)
    {
    case TCPIP_MATCH_COUNT:
        bMet = m_oReceiveBuffer.size() >= m_uWaitCount;
        break;
    case TCPIP_MATCH_DELIMITER:
        bMet = m_oReceiveBuffer.find(m_oDelimiter) != std::string::npos;
        break;
    case TCPIP_MATCH_ANY_DELIMITER:
        for (const std::string& oDelimiter : m_oDelimiters)
        {
            m_oDelimiter = oDelimiter;
            if (m_oReceiveBuffer.find(oDelimiter) != std::string::npos)
            {
                bMet = true;
                break;
            }
        }
        break;
    default:
        break;
    }
    if (bMet)
    {
        m_oMatching.Signal();
        m_iMatchMode = TCPIP_MATCH_NONE;
    }
}

int CVelTCPIPBase::WaitForCount(unsigned int uCount, std::string& oData, int iTimeout)
{
    {
        CVelMutexLock oLock(m_oBufferMutex);
        m_oMatching.Reset();
        m_uWaitCount = uCount;
        m_iMatchMode = TCPIP_MATCH_COUNT;
        CheckWaitCondition();
    }
    return WaitForCriteria(TCPIP_MATCH_COUNT, oData, iTimeout);
}

int CVelTCPIPBase::WaitForDelimiter(const std::string& oDelimiter, std::string& oData, int iTimeout)
{
    {
        CVelMutexLock oLock(m_oBufferMutex);
        m_oMatching.Reset();
        m_oDelimiter = oDelimiter;
        m_iMatchMode = TCPIP_MATCH_DELIMITER;
        CheckWaitCondition();
    }
    return WaitForCriteria(TCPIP_MATCH_DELIMITER, oData, iTimeout);
}

int CVelTCPIPBase::WaitForAnyDelimiter(const std::vector<std::string>& oDelimiters, std::string& oData,
                                       int iTimeout)
{
    {
        CVelMutexLock oLock(m_oBufferMutex);
        m_oMatching.Reset();
        m_oDelimiters = oDelimiters;
        m_iMatchMode = TCPIP_MATCH_ANY_DELIMITER;
        CheckWaitCondition();
    }
    return WaitForCriteria(TCPIP_MATCH_ANY_DELIMITER, oData, iTimeout);
}

int CVelTCPIPBase::WaitForCriteria(int iMode, std::string& oData, int iTimeout)
{
    const bool bMet = m_oMatching.Wait(iTimeout < 0 ? -1 : iTimeout);
    CVelMutexLock oLock(m_oBufferMutex);
    if (!bMet)
    {
        m_iMatchMode = TCPIP_MATCH_NONE;
        oData.clear();
        oData.swap(m_oReceiveBuffer);
        return TCPIP_TIMEOUT;
    }
    size_t uTake = 0;
    if (iMode == TCPIP_MATCH_COUNT)
        uTake = std::min<size_t>(m_uWaitCount, m_oReceiveBuffer.size());
    else
    {
        const size_t uPos = m_oReceiveBuffer.find(m_oDelimiter);
        // The buffer may have been cleared since the match; then there is nothing to hand out.
        uTake = uPos == std::string::npos ? 0 : uPos + m_oDelimiter.size();
    }
    oData.assign(m_oReceiveBuffer, 0, uTake);
    m_oReceiveBuffer.erase(0, uTake);
    return TCPIP_OK;
}
