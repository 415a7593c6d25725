/*
 * Runs the connect side of a connection on its own thread. SetParameters, under m_oRunMutex,
 * records a request's address, mode and number and prepares its socket: an owned socket for active
 * requests, a shared listening socket for passive ones. Run waits on m_oStartConnecting and calls
 * Attempt, which copies those parameters and connects, accepts, or for passive UDP adopts the
 * listening socket, and then hands the outcome to Report. Cancels are noticed through request
 * numbers checked with IsWanted and through m_iWakeFd, which each wait polls beside its socket.
 */
#include "veltcpipthreads.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <shared_mutex>

using veltcpip::AcquireListeningSocket;
using veltcpip::CDeadline;
using veltcpip::CloseDescriptor;
using veltcpip::Hex32;
using veltcpip::ReleaseListeningSocket;
using veltcpip::SetIntOption;
using veltcpip::SocketType;

namespace
{

// Set while accepting fails for want of descriptors (or memory), cleared by the next accept that
// succeeds: the shortage is the process's, whichever passive connection meets it.
std::atomic<bool> g_bAcceptShortage{false};

// Asks for IPv4 results only and takes the first; false when resolution fails or yields nothing,
// leaving oResult as it was.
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

} // namespace

// A name starting with a digit goes straight to inet_aton; any other is resolved first and falls
// back to inet_aton. One that neither resolves nor parses gives INADDR_NONE rather than an error
// here.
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
        // An empty address means this host's own name; if that does not resolve, sin_addr stays
        // zero, which is INADDR_ANY.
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
    // Attempt holds m_oRunMutex through its whole connect or accept, so this waits for a running
    // attempt to end and an attempt never sees half-set parameters.
    std::lock_guard<std::mutex> oLock(m_oRunMutex);
    m_oServerAddress = MakeAddress(usPort, oAddress);
    // The socket of the previous passive request goes after the new one is taken: listening
    // again on the same port keeps the socket, and the clients waiting in its backlog.
    const int iPreviousListenSocket = m_bActive ? -1 : m_iListenSocket.exchange(-1);
    struct CReleasePrevious
    {
        int iSocket;
        // Runs when SetParameters returns on any path, so the release always follows the acquire
        // below.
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
        // An active request on a connection that still has a socket keeps it and makes no new one.
        if (m_poOwner->m_iSocket.load() != -1)
            return TCPIP_OK;
        const int iType = SocketType(iProtocol);
        // Only TCP takes a socket given by UseSocket; the exchange leaves -1 behind, so it is
        // taken once.
        int iSocket = iProtocol == TCPIP_PROTOCOL_TCP ? m_poOwner->m_iGivenSocket.exchange(-1) : -1;
        if (iSocket < 0)
            iSocket = iType < 0 ? -1 : socket(AF_INET, iType | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (iSocket < 0)
        {
            const int iError = iType < 0 ? EINVAL : errno;
            VEL_TRACE(m_oTrace, TRACE_ERROR, "Socket could not created: WSA-RC=" << Hex32(iError));
            return TCPIP_SOCKET_ERROR;
        }
        // Published as owned before the options are set, so CloseSocket can close it on each
        // failure below.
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
        // UDP gets no keep-alive or delay setting and is ready once it has a socket.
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
    // Passive requests share one listening socket per address, port and protocol; -1 means none
    // could be had.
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
    // A wake with m_bTerminate set ends the thread instead of starting an attempt.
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
    for (;;)
    {
        // Held through the connect or accept; the loop repeats only after a descriptor shortage,
        // reading the parameters afresh in case a new request changed them.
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
            // Passive UDP has nothing to accept: the shared listening socket itself becomes the
            // connection's socket.
            iSocket = iListenSocket;
            eResult = ATTEMPT_CONNECTED;
        }
        else
            eResult = AcceptPassive(uRequest, iListenSocket, iSocket, iError);
        // Released before reporting, so OnConnectionChanged and what it calls run without
        // m_oRunMutex.
        oLock.unlock();

        if (eResult == ATTEMPT_NO_DESCRIPTOR)
        {
            // The client stays in the backlog, and accepting again at once would fail the same way
            // without end: the slot keeps listening and tries again after a pause, and the
            // shortage is traced when it begins, not at every try.
            if (!g_bAcceptShortage.exchange(true))
                VEL_TRACE(m_oTrace, TRACE_ERROR,
                          "accept from server socket " << Hex32(iListenSocket)
                                                       << " failed. WSA-RC=" << Hex32(iError));
            // Pause returns false when the request is cancelled during it; then nothing is
            // reported.
            if (!Pause(uRequest, DESCRIPTOR_SHORTAGE_PAUSE_MS))
                return;
            continue;
        }
        Report(uRequest, bActive, iProtocol, iListenSocket, eResult, iSocket, iError);
        return;
    }
}

void CVelTCPIPBase::CConnectThread::Report(unsigned uRequest, bool bActive, int iProtocol, int iListenSocket,
                                           AttemptResult eResult, int iSocket, int iError)
{
    // Only traces; a passive failure with iError 0, such as a poll failure or an error event on
    // the listening socket, leaves no trace.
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
        // Set before the notification publishes the socket, so that CloseSocket and DropConnection
        // leave a shared listening socket alone.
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

bool CVelTCPIPBase::CConnectThread::Pause(unsigned uRequest, int iMs)
{
    // Waits up to iMs while the request stays wanted: true when the time ran out, false when a
    // cancel ended it. Wakes are drained so a pending one does not make each poll return at once.
    const CDeadline oDeadline(iMs);
    while (IsWanted(uRequest))
    {
        if (oDeadline.Passed())
            return true;
        pollfd oPoll{m_iWakeFd, POLLIN, 0};
        if (poll(&oPoll, 1, oDeadline.Remaining()) > 0)
            DrainWake();
    }
    return false;
}

CVelTCPIPBase::CConnectThread::AttemptResult
CVelTCPIPBase::CConnectThread::ConnectActive(unsigned uRequest, const sockaddr_in& oAddress, int& iSocket,
                                             int& iError)
{
    iError = 0;
    {
        // The shared guard is held through the whole connect wait, so CloseSocket cannot close the
        // socket meanwhile; its shutdown wakes the poll instead.
        std::shared_lock<std::shared_mutex> oGuard(m_poOwner->m_oSocketGuard);
        iSocket = m_poOwner->m_iSocket.load();
        if (iSocket == -1)
            return IsWanted(uRequest) ? ATTEMPT_FAILED : ATTEMPT_CANCELLED;
        if (connect(iSocket, reinterpret_cast<const sockaddr*>(&oAddress), sizeof(oAddress)) != 0)
        {
            iError = errno;
            // Any other errno from connect fails the attempt at once, without a wait.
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
                    // Writable or in error means the connect finished; SO_ERROR gives its result,
                    // 0 on success or, for example, ECONNREFUSED.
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
    // Checked again, so an attempt cancelled while it finished reports as cancelled rather than
    // connected or failed.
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
        // A poll failure other than EINTR fails the request with iError 0, which Report does not
        // trace.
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
            // Any successful accept ends the shortage, so the next one is traced again.
            g_bAcceptShortage = false;
            SetIntOption(iSocket, IPPROTO_TCP, TCP_NODELAY, 1);
            return ATTEMPT_CONNECTED;
        }
        iError = errno;
        // Shortage errors leave the client in the backlog: Attempt pauses and retries instead of
        // reporting a failure.
        if (iError == EMFILE || iError == ENFILE || iError == ENOBUFS || iError == ENOMEM)
            return ATTEMPT_NO_DESCRIPTOR;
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
