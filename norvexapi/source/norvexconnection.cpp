#include "norvexconnection.h"

#include "norvexclient.h"

#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <limits>
#include <string>

CNorvexTCPIPConnection::CNorvexTCPIPConnection() = default;

CNorvexTCPIPConnection::~CNorvexTCPIPConnection()
{
    Shutdown();
}

void CNorvexTCPIPConnection::OnDataReceived(const char* pData, int iLength)
{
    m_uDelivered += static_cast<uint64_t>(std::max(iLength, 0));
    if (m_poClient != nullptr)
    {
        m_poClient->ReceiveFrame(pData, iLength);
    }
    NotifyReceived();
}

void CNorvexTCPIPConnection::OnConnecting()
{
    // The buffer of the previous connection was emptied by the connect request.
    m_uDelivered = 0;
    m_uDiscarded = 0;
}

void CNorvexTCPIPConnection::OnReceivePass()
{
    NotifyReceived();
}

void CNorvexTCPIPConnection::NotifyReceived()
{
    {
        std::lock_guard<std::mutex> oLock(m_oPassMutex);
        ++m_uPasses;
    }
    m_oPassed.notify_all();
}

bool CNorvexTCPIPConnection::AllReceivedTakenIn(size_t& nBuffered)
{
    // What the receive thread has taken in: the counts are read before the buffer's size, so
    // that a frame cut from the buffer meanwhile is counted once at most, never twice.
    const uint64_t uPassedOn = m_uDelivered.load() + m_uDiscarded.load();
    nBuffered = GetBufferSize();
    const uint64_t uTakenIn = uPassedOn + nBuffered;
    bool bTakenIn = true;
    // Asked under the socket guard: a descriptor number the system hands out again once the
    // socket is closed never gives another socket's counts.
    WithSocket(
        [&](int iSocket)
        {
            tcp_info oInfo{};
            socklen_t uLength = sizeof oInfo;
            if (getsockopt(iSocket, IPPROTO_TCP, TCP_INFO, &oInfo, &uLength) == 0 &&
                uLength >= offsetof(tcp_info, tcpi_bytes_received) + sizeof oInfo.tcpi_bytes_received)
            {
                bTakenIn = uTakenIn >= oInfo.tcpi_bytes_received;
                return;
            }
            // A byte the receive thread has read but not yet added slips through here.
            int iUnread = 0;
            bTakenIn = ioctl(iSocket, FIONREAD, &iUnread) != 0 || iUnread == 0;
        });
    return bTakenIn;
}

size_t CNorvexTCPIPConnection::DiscardBuffer()
{
    // A wait that ends without its count hands over the whole buffer at once, so that the bytes
    // counted are exactly the bytes dropped.
    std::string oDropped;
    WaitForCount(std::numeric_limits<unsigned int>::max(), oDropped, 0);
    m_uDiscarded += oDropped.size();
    return oDropped.size();
}

size_t CNorvexTCPIPConnection::DropIncompleteFrame(int iStillMs, int iMaxMs)
{
    using Clock = std::chrono::steady_clock;
    size_t nBuffered = 0;
    if (AllReceivedTakenIn(nBuffered) && nBuffered == 0)
    {
        return 0;
    }
    const Clock::time_point oEnd = Clock::now() + std::chrono::milliseconds(iMaxMs);
    Clock::time_point oStill = Clock::now() + std::chrono::milliseconds(iStillMs);
    {
        std::unique_lock<std::mutex> oLock(m_oPassMutex);
        while (GetState() == TCPIP_STATE_CONNECTED)
        {
            const unsigned uPasses = m_uPasses;
            const uint64_t uDelivered = m_uDelivered.load();
            size_t nNow = 0;
            const bool bTakenIn = AllReceivedTakenIn(nNow);
            if (nNow == 0 && bTakenIn)
            {
                // What was incomplete has become whole frames.
                return 0;
            }
            const Clock::time_point oNow = Clock::now();
            if (!bTakenIn || nNow != nBuffered || uDelivered != m_uDelivered.load())
            {
                nBuffered = nNow;
                oStill = oNow + std::chrono::milliseconds(iStillMs);
            }
            if (oNow >= oStill || oNow >= oEnd)
            {
                break;
            }
            // Bytes still to be taken in are looked for again soon in any case.
            const Clock::time_point oWake =
                bTakenIn ? std::min(oStill, oEnd) : std::min(oEnd, oNow + std::chrono::milliseconds(1));
            m_oPassed.wait_until(oLock, oWake, [&] { return m_uPasses != uPasses; });
        }
    }
    return DiscardBuffer();
}

void CNorvexTCPIPConnection::OnConnectionChanged(bool bConnected, int iSocket)
{
    CVelTCPIPBase::OnConnectionChanged(bConnected, iSocket);
    if (m_poClient != nullptr)
    {
        m_poClient->OnConnectionChanged(bConnected);
    }
}
