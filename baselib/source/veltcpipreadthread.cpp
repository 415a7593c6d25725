/*
 * Read loop of one connection. While the owner is connected, it polls the socket, reads at most
 * one chunk, hands any data to the owner and then lets the owner run a receive pass. In any other
 * state it waits on the start event. The socket is used only under a shared lock on the owner's
 * socket guard, and tracing and reporting happen after that lock is let go. End of stream, a
 * failed poll or read, or a socket gone while still connected all lead to ReportDown.
 */
#include "veltcpipthreads.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>

using veltcpip::Hex32;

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
            if (!m_bTerminate)
                m_poOwner->OnReceivePass();
            continue;
        }
        // A disconnect in progress is finished here. After that, as in every other state that is
        // not connected, the thread sleeps on the start event until it is signalled.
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
        // The guard covers only reading the descriptor, the poll and the read. It is released at
        // the end of this block, before ProcessReceived or ReportDown (which calls CloseSocket)
        // runs.
        std::shared_lock<std::shared_mutex> oGuard(m_poOwner->m_oSocketGuard);
        iSocket = m_poOwner->m_iSocket.load();
        if (iSocket == -1)
            eResult = SOCKET_GONE;
        else
        {
            pollfd oPoll{iSocket, POLLIN, 0};
            // The wait is capped at 1000 ms, so the loop checks m_bTerminate and the state at
            // least once a second. EINTR leaves the result at READ_NOTHING.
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
                        // Each datagram's sender replaces the stored peer address, under the peer
                        // mutex.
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
        // acBuffer is a local array, so the data is valid only for the length of this call.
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
    // A graceful close, a failed read, a failed wait and a socket lost while connected all end
    // here.
    ReportDown();
}
