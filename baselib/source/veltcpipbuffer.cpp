/*
 * Keeps a connection's receive buffer and serves its two ways of reading. ProcessReceived takes
 * each chunk from the receive thread: unframed bytes are appended, trimmed and checked against a
 * pending wait, while framed bytes go to ProcessFrames, which cuts whole length-prefixed frames
 * off the front and hands each to OnDataReceived. A WaitFor method sets its criterion under
 * m_oBufferMutex, checks it at once and blocks on m_oMatching, which CheckWaitCondition signals
 * when a later chunk meets it; WaitForCriteria then takes the matched bytes out of the buffer.
 */
#include "veltcpipbase.h"
#include "veltcpipsocket.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>

bool CVelTCPIPBase::SetFraming(int iFramingSize, int iByteOrder)
{
    // Checked before the lock is taken, so a refused call leaves framing and byte order as they
    // were.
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

uint64_t CVelTCPIPBase::GetReceivedCount()
{
    CVelMutexLock oLock(m_oBufferMutex);
    return m_uReceivedCount;
}

void CVelTCPIPBase::ProcessReceived(const char* pData, int iLength)
{
    if (pData == nullptr || iLength <= 0)
        return;
    // Read in its own lock hold; if framing is turned off before ProcessFrames runs, its loop
    // finds no prefix size and leaves the bytes buffered uncut.
    if (GetFramingSize() != 0)
    {
        ProcessFrames(pData, iLength);
        return;
    }
    {
        CVelMutexLock oLock(m_oBufferMutex);
        // The full search of the buffer runs only when the delimiter's last byte arrived.
        bool bCheck = true;
        // A delimiter can only complete in a chunk that holds its last byte: with delimiter
        // "\r\n", a chunk without '\n' skips the search of the whole buffer. Count and
        // any-delimiter waits check every chunk.
        if (m_iMatchMode == TCPIP_MATCH_DELIMITER && !m_oDelimiter.empty())
            bCheck = std::memchr(pData, static_cast<unsigned char>(m_oDelimiter.back()),
                                 static_cast<size_t>(iLength)) != nullptr;
        m_oReceiveBuffer.append(pData, static_cast<size_t>(iLength));
        // Counted before trimming, so the count keeps bytes later dropped: a buffer of
        // MAX_UNFRAMED_BUFFER plus 1024 bytes after the append loses its oldest 1024.
        m_uReceivedCount += static_cast<uint64_t>(iLength);
        // A connection nobody waits on would otherwise keep every byte it ever received.
        if (m_oReceiveBuffer.size() > MAX_UNFRAMED_BUFFER)
            m_oReceiveBuffer.erase(0, m_oReceiveBuffer.size() - MAX_UNFRAMED_BUFFER);
        if (bCheck)
            CheckWaitCondition();
    }
    // Each chunk reaches OnDataReceived whole and after the lock is released, whether or not a
    // wait took part of it.
    OnDataReceived(pData, iLength);
}

uint64_t CVelTCPIPBase::FrameLength(const std::string& oBuffer) const
{
    // Only called with a prefix size of 1, 2 or 4; the announced value excludes the prefix, so it
    // is added back. With a big-endian 2-byte prefix 0x00 0x05 the frame is 5 + 2 = 7 bytes.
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
        // A borrowed socket is the listening socket shared with other passive UDP connections, so
        // it is not shut down here.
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
        {
            m_oReceiveBuffer.append(pData, static_cast<size_t>(iLength));
            m_uReceivedCount += static_cast<uint64_t>(iLength);
        }
    }
    catch (const std::bad_alloc&)
    {
        bNoMemory = true;
    }
    while (!bNoMemory)
    {
        // Checked on every pass because the lock is dropped around each notification, during which
        // SetFraming may change the prefix size or turn framing off.
        if (m_iFramingSize != 1 && m_iFramingSize != 2 && m_iFramingSize != 4)
            break;
        // The offset is the stream position of the first buffered byte: with 1000 bytes received
        // and 40 still buffered, it is 960.
        const size_t uFound = BytesBeforeFrame(m_oReceiveBuffer, m_uReceivedCount - m_oReceiveBuffer.size());
        if (uFound == HOLD_FRAME)
            break;
        m_oReceiveBuffer.erase(0, std::min(uFound, m_oReceiveBuffer.size()));
        if (m_oReceiveBuffer.empty())
            break;
        const uint64_t uFrameLength = FrameLength(m_oReceiveBuffer);
        if (uFrameLength == 0)
            break;
        // Only a 4-byte prefix can announce this much; 1- and 2-byte prefixes top out at 256 and
        // 65537 bytes.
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
                      "no memory for a received frame on socket " << veltcpip::Hex32(m_iSocket.load())
                                                                  << ", connection dropped");
        }
        catch (const std::bad_alloc&)
        {
        }
    }
}

void CVelTCPIPBase::CheckWaitCondition()
{
    // Takes the buffer lock again: ProcessReceived and the WaitFor methods already hold it when
    // they call here.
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
            // Left at the delimiter that matched, since WaitForCriteria searches for m_oDelimiter
            // to know where to cut.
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
        // Resetting the mode stops later chunks from signalling again, which is why
        // WaitForCriteria gets the mode as an argument.
        m_iMatchMode = TCPIP_MATCH_NONE;
    }
}

int CVelTCPIPBase::WaitForCount(unsigned int uCount, std::string& oData, int iTimeout)
{
    {
        CVelMutexLock oLock(m_oBufferMutex);
        // Reset, set and checked in one hold, so bytes already buffered satisfy the wait at once
        // and no chunk slips in between.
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
        // Cuts after the delimiter: with "ab\r\ncd" buffered and delimiter "\r\n", uPos is 2, the
        // caller gets "ab\r\n" and "cd" stays.
        const size_t uPos = m_oReceiveBuffer.find(m_oDelimiter);
        // The buffer may have been cleared since the match; then there is nothing to hand out.
        uTake = uPos == std::string::npos ? 0 : uPos + m_oDelimiter.size();
    }
    oData.assign(m_oReceiveBuffer, 0, uTake);
    m_oReceiveBuffer.erase(0, uTake);
    return TCPIP_OK;
}
