/*
 * Wires the framer into the TCP base's receive loop. The receive thread asks BytesBeforeFrame
 * where the next telegram begins, hands each telegram to the client with the framer's verdict on
 * whether it began before the latest request, and counts each pass to wake waiting callers. Before
 * a request goes out, MarkRequest waits a bounded time until every byte the socket received is
 * taken in, then marks that stream position in the framer. A connect request resets the framer;
 * state changes reach the client.
 */
#include "norvexconnection.h"

#include "norvexclient.h"

#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <limits>

CNorvexTCPIPConnection::CNorvexTCPIPConnection() = default;

CNorvexTCPIPConnection::~CNorvexTCPIPConnection()
{
    Shutdown();
}

size_t CNorvexTCPIPConnection::BytesBeforeFrame(const std::string& oBuffer, uint64_t uOffset)
{
    const size_t nFound = m_oFramer.BytesBeforeFrame(reinterpret_cast<const unsigned char*>(oBuffer.data()),
                                                     oBuffer.size(), uOffset);
    // The framer's hold value is mapped to the base class's own hold value; any other count passes
    // through unchanged.
    return nFound == CNorvexFramer::HOLD ? HOLD_FRAME : nFound;
}

void CNorvexTCPIPConnection::OnDataReceived(const char* pData, int iLength)
{
    if (m_poClient != nullptr)
    {
        // The flag is the framer's verdict on the telegram now at the front, set by the
        // BytesBeforeFrame call that placed it there.
        m_poClient->ReceiveFrame(pData, iLength, m_oFramer.FrontBeforeRequest());
    }
    NotifyReceived();
}

void CNorvexTCPIPConnection::OnReceivePass()
{
    NotifyReceived();
}

void CNorvexTCPIPConnection::NotifyReceived()
{
    {
        std::lock_guard<std::mutex> oLock(m_oPassMutex);
        // Counted under the mutex so a waiter's predicate in MarkRequest sees the change; the
        // notify itself needs no lock.
        ++m_uPasses;
    }
    m_oPassed.notify_all();
}

bool CNorvexTCPIPConnection::AllReceivedTakenIn(uint64_t& uArrived)
{
    const uint64_t uTakenIn = GetReceivedCount();
    uArrived = uTakenIn;
    bool bTakenIn = true;
    // Asked under the socket guard: a descriptor number the system hands out again once the
    // socket is closed never gives another socket's counts.
    WithSocket(
        [&](int iSocket)
        {
            tcp_info oInfo{};
            socklen_t uLength = sizeof oInfo;
            // A kernel that returns a shorter struct lacks the received count, so the length is
            // checked before the field is read.
            if (getsockopt(iSocket, IPPROTO_TCP, TCP_INFO, &oInfo, &uLength) == 0 &&
                uLength >= offsetof(tcp_info, tcpi_bytes_received) + sizeof oInfo.tcpi_bytes_received)
            {
                bTakenIn = uTakenIn >= oInfo.tcpi_bytes_received;
                // The larger count wins, so uArrived never drops below what was already taken in.
                uArrived = std::max<uint64_t>(uTakenIn, oInfo.tcpi_bytes_received);
                return;
            }
            // A byte the receive thread has read but not yet added slips through here.
            int iUnread = 0;
            if (ioctl(iSocket, FIONREAD, &iUnread) == 0 && iUnread > 0)
            {
                bTakenIn = false;
                uArrived = uTakenIn + static_cast<uint64_t>(iUnread);
            }
        });
    return bTakenIn;
}

void CNorvexTCPIPConnection::MarkRequest(uint16_t usId, int iMaxMs)
{
    using Clock = std::chrono::steady_clock;
    uint64_t uArrived = 0;
    // Nothing pending: the request is marked at once, without taking the mutex.
    if (!AllReceivedTakenIn(uArrived))
    {
        // A negative iMaxMs is treated as 0.
        const Clock::time_point oEnd = Clock::now() + std::chrono::milliseconds(std::max(iMaxMs, 0));
        std::unique_lock<std::mutex> oLock(m_oPassMutex);
        while (GetState() == TCPIP_STATE_CONNECTED && Clock::now() < oEnd)
        {
            // The pass count is read before the check, so a pass that ends between the check and
            // the wait ends the wait.
            const unsigned uPasses = m_uPasses;
            if (AllReceivedTakenIn(uArrived))
            {
                break;
            }
            // Looked for again soon in any case: a pass may end without a notice between the
            // look and the wait.
            m_oPassed.wait_until(oLock, std::min(oEnd, Clock::now() + std::chrono::milliseconds(1)),
                                 [&] { return m_uPasses != uPasses; });
        }
    }
    // On timeout or disconnect, uArrived still includes bytes not yet taken in, so they count as
    // before the request.
    m_oFramer.MarkRequest(uArrived, usId);
}

size_t CNorvexTCPIPConnection::DiscardBuffer()
{
    std::string oDropped;
    WaitForCount(std::numeric_limits<unsigned int>::max(), oDropped, 0);
    return oDropped.size();
}

void CNorvexTCPIPConnection::OnConnecting()
{
    // Positions count from the connect request, which emptied the buffer.
    m_oFramer.Reset();
}

void CNorvexTCPIPConnection::OnConnectionChanged(bool bConnected, int iSocket)
{
    // The base updates its own state before the client hears of the change.
    CVelTCPIPBase::OnConnectionChanged(bConnected, iSocket);
    if (m_poClient != nullptr)
    {
        if (!bConnected)
        {
            // The waiter is woken before the client is told of the change.
            m_poClient->WakeWaiterOnDisconnect();
        }
        m_poClient->OnConnectionChanged(bConnected);
    }
}
