#include "norvexconnection.h"

#include "norvexclient.h"
#include "norvextelegram.h"

#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace
{

// A telegram's length field counts the command, the id, the payload and the checksum.
constexpr unsigned SMALLEST_LENGTH_FIELD = 5;
constexpr size_t HEAD_BYTES = 6; // length, command, id

unsigned LengthField(const unsigned char* pBytes)
{
    return pBytes[0] | static_cast<unsigned>(pBytes[1]) << 8;
}

} // namespace

CNorvexTCPIPConnection::CNorvexTCPIPConnection() = default;

CNorvexTCPIPConnection::~CNorvexTCPIPConnection()
{
    Shutdown();
}

void CNorvexTCPIPConnection::AcceptCommand(uint16_t usCommand)
{
    const unsigned uType = (usCommand >> 8) & 0x7F;
    m_aAcceptedTypes[uType / 64].fetch_or(uint64_t{1} << (uType % 64));
}

bool CNorvexTCPIPConnection::CanBeginTelegram(const unsigned char* pBytes, size_t nLength) const
{
    if (nLength >= 2 && LengthField(pBytes) < SMALLEST_LENGTH_FIELD)
    {
        return false;
    }
    if (nLength >= 4)
    {
        const unsigned uType = pBytes[3] & 0x7F;
        return (m_aAcceptedTypes[uType / 64].load() >> (uType % 64) & 1) != 0;
    }
    return true;
}

bool CNorvexTCPIPConnection::IsWholeTelegram(const unsigned char* pBytes, size_t nLength) const
{
    if (nLength < HEAD_BYTES || !CanBeginTelegram(pBytes, nLength))
    {
        return false;
    }
    const size_t nFrame = LengthField(pBytes) + size_t{2};
    if (nLength < nFrame)
    {
        return false;
    }
    const CNorvexTelegram oTelegram(pBytes, nFrame);
    return oTelegram.IsLengthValid() && oTelegram.IsChecksumValid();
}

size_t CNorvexTCPIPConnection::BytesBeforeFrame(const std::string& oBuffer, uint64_t uOffset)
{
    const auto* pBytes = reinterpret_cast<const unsigned char*>(oBuffer.data());
    const size_t nLength = oBuffer.size();
    size_t nSkip = 0;
    while (nSkip < nLength && !CanBeginTelegram(pBytes + nSkip, nLength - nSkip))
    {
        ++nSkip;
    }
    const size_t nRest = nLength - nSkip;
    if (nRest >= 2 && nRest < LengthField(pBytes + nSkip) + size_t{2})
    {
        const uint64_t uStart = m_uRequestStart.load();
        const bool bBeforeRequest = uOffset + nSkip < uStart;
        const uint64_t uAwaited = m_uAwaitedReply.load();
        bool bAwaitedHead = false;
        if (!bBeforeRequest && nRest >= HEAD_BYTES && (uAwaited >> 32) != 0)
        {
            uint16_t usCommand = 0;
            uint16_t usId = 0;
            UnpackLE16(usCommand, pBytes + nSkip + 2);
            UnpackLE16(usId, pBytes + nSkip + 4);
            bAwaitedHead = usCommand == (uAwaited & 0xFFFF) && usId == (uAwaited >> 16 & 0xFFFF);
        }
        // A head still arriving after the request went out may be its reply: nothing is looked
        // for inside it. Nor while fewer than its six bytes are there.
        if (!bAwaitedHead && (bBeforeRequest || nRest >= HEAD_BYTES))
        {
            uint64_t uFrom = uOffset + nSkip + 1;
            if (bBeforeRequest)
            {
                uFrom = std::max(uFrom, uStart);
            }
            const size_t nAt = FindWholeTelegram(oBuffer, uOffset, uFrom);
            if (nAt < nLength)
            {
                nSkip = nAt;
            }
        }
    }
    m_uFrameOffset = uOffset + nSkip;
    return nSkip;
}

size_t CNorvexTCPIPConnection::FindWholeTelegram(const std::string& oBuffer, uint64_t uOffset, uint64_t uFrom)
{
    const auto* pBytes = reinterpret_cast<const unsigned char*>(oBuffer.data());
    const uint64_t uEnd = uOffset + oBuffer.size();
    const unsigned uConnection = m_uConnections.load();
    if (uConnection != m_uSearchConnection || uFrom < m_uSearchFrom || m_uSearchedTo < uFrom)
    {
        // Another stretch of bytes than the last search's: looked at afresh.
        m_uSearchConnection = uConnection;
        m_uSearchedTo = uFrom;
        m_oHeads.clear();
    }
    m_uSearchFrom = uFrom;
    m_oHeads.erase(std::remove_if(m_oHeads.begin(), m_oHeads.end(),
                                  [uFrom](const std::pair<uint64_t, uint64_t>& oHead)
                                  { return oHead.first < uFrom; }),
                   m_oHeads.end());
    // A position is looked at once its four bytes that tell a head are there.
    for (; m_uSearchedTo + 4 <= uEnd; ++m_uSearchedTo)
    {
        const size_t nAt = static_cast<size_t>(m_uSearchedTo - uOffset);
        if (CanBeginTelegram(pBytes + nAt, 4))
        {
            m_oHeads.emplace_back(m_uSearchedTo, m_uSearchedTo + LengthField(pBytes + nAt) + 2);
        }
    }
    size_t nFound = oBuffer.size();
    auto oHead = m_oHeads.begin();
    while (oHead != m_oHeads.end())
    {
        if (oHead->second > uEnd)
        {
            ++oHead;
            continue;
        }
        const size_t nAt = static_cast<size_t>(oHead->first - uOffset);
        if (IsWholeTelegram(pBytes + nAt, oBuffer.size() - nAt))
        {
            nFound = nAt;
            break;
        }
        // Whole, but not a telegram of the client: never one.
        oHead = m_oHeads.erase(oHead);
    }
    return nFound;
}

void CNorvexTCPIPConnection::OnDataReceived(const char* pData, int iLength)
{
    if (m_poClient != nullptr)
    {
        m_poClient->ReceiveFrame(pData, iLength, m_uFrameOffset.load() < m_uRequestStart.load());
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
            if (getsockopt(iSocket, IPPROTO_TCP, TCP_INFO, &oInfo, &uLength) == 0 &&
                uLength >= offsetof(tcp_info, tcpi_bytes_received) + sizeof oInfo.tcpi_bytes_received)
            {
                bTakenIn = uTakenIn >= oInfo.tcpi_bytes_received;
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

void CNorvexTCPIPConnection::MarkRequest(uint16_t usReply, uint16_t usId, int iMaxMs)
{
    using Clock = std::chrono::steady_clock;
    uint64_t uArrived = 0;
    if (!AllReceivedTakenIn(uArrived))
    {
        const Clock::time_point oEnd = Clock::now() + std::chrono::milliseconds(std::max(iMaxMs, 0));
        std::unique_lock<std::mutex> oLock(m_oPassMutex);
        while (GetState() == TCPIP_STATE_CONNECTED && Clock::now() < oEnd)
        {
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
    m_uAwaitedReply = uint64_t{1} << 32 | static_cast<uint64_t>(usId) << 16 | usReply;
    // Only ever forward: the bytes before an earlier request's start are before this one's too.
    uint64_t uStart = m_uRequestStart.load();
    while (uStart < uArrived && !m_uRequestStart.compare_exchange_weak(uStart, uArrived))
    {
    }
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
    m_uRequestStart = 0;
    m_uAwaitedReply = 0;
    ++m_uConnections;
}

void CNorvexTCPIPConnection::OnConnectionChanged(bool bConnected, int iSocket)
{
    CVelTCPIPBase::OnConnectionChanged(bConnected, iSocket);
    if (m_poClient != nullptr)
    {
        m_poClient->OnConnectionChanged(bConnected);
    }
}
