#include "norvexframer.h"

#include <algorithm>

namespace
{

// A telegram's length field counts the command, the id, the payload and the checksum.
constexpr unsigned SMALLEST_LENGTH_FIELD = 5;
constexpr uint64_t HEAD_BYTES = 6; // length, command, id
constexpr unsigned MARK_POSITION_SHIFT = 17;
constexpr uint64_t MARK_SET = uint64_t{1} << 16;
// The bookkeeping of bytes already handed on is let go in steps of at least this many.
constexpr uint64_t XOR_TRIM_STEP = 4096;

} // namespace

void CNorvexFramer::MarkRequest(uint64_t uPosition, uint16_t usId)
{
    uint64_t uOld = m_uMark.load();
    uint64_t uNew = 0;
    do
    {
        const uint64_t uStart = std::max(uOld >> MARK_POSITION_SHIFT, uPosition);
        uNew = uStart << MARK_POSITION_SHIFT | MARK_SET | usId;
    } while (!m_uMark.compare_exchange_weak(uOld, uNew));
}

void CNorvexFramer::Reset()
{
    m_uMark = 0;
    ++m_uGeneration;
    // Feed's own, unused where a connection keeps the bytes.
    m_oFed.clear();
    m_uFed = 0;
}

unsigned CNorvexFramer::LengthAt(uint64_t uAt) const
{
    const unsigned char* pAt = m_pBytes + (uAt - m_uOffset);
    return pAt[0] | static_cast<unsigned>(pAt[1]) << 8;
}

bool CNorvexFramer::IsAwaitedHead(uint64_t uAt) const
{
    if ((m_uMarkWord & MARK_SET) == 0 || uAt < m_uRequestStart || m_uEnd - uAt < HEAD_BYTES)
    {
        return false;
    }
    const unsigned char* pAt = m_pBytes + (uAt - m_uOffset);
    const unsigned uId = pAt[4] | static_cast<unsigned>(pAt[5]) << 8;
    // A confirmation (bit 15 of the command) with the request's id: which command it carries is
    // for the request to judge.
    return (pAt[3] & 0x80) != 0 && uId == (m_uMarkWord & 0xFFFF);
}

bool CNorvexFramer::IsChecksumRight(uint64_t uAt, uint64_t uEnd) const
{
    // The checksum byte is the XOR of command, id and payload: the XOR of all of them with it is 0.
    return m_oXor[uAt + 2 - m_uXorBase] == m_oXor[uEnd - m_uXorBase];
}

size_t CNorvexFramer::Front(uint64_t uAt)
{
    m_bFrontBeforeRequest = uAt < m_uRequestStart;
    return static_cast<size_t>(uAt - m_uOffset);
}

void CNorvexFramer::Catch(uint64_t uOffset, unsigned uGeneration)
{
    if (uGeneration != m_uSeenGeneration)
    {
        m_uSeenGeneration = uGeneration;
        m_uXorBase = uOffset;
        m_oXor.assign(1, 0);
        m_uLookStart = NONE;
        m_uAnsweredMarkWord = NONE;
        m_uHeldAt = NONE;
    }
    uint64_t uXorEnd = m_uXorBase + m_oXor.size() - 1;
    if (uOffset < m_uXorBase || uOffset > uXorEnd)
    {
        // Bytes were dropped unseen (a request gave up on them): a stretch of its own.
        m_uXorBase = uOffset;
        m_oXor.assign(1, 0);
        uXorEnd = uOffset;
    }
    const uint64_t uGone = uOffset - m_uXorBase;
    if (uGone >= XOR_TRIM_STEP && uGone * 2 >= m_oXor.size())
    {
        m_oXor.erase(m_oXor.begin(), m_oXor.begin() + static_cast<std::ptrdiff_t>(uGone));
        m_uXorBase = uOffset;
    }
    uint8_t ucXor = m_oXor.back();
    for (uint64_t uAt = uXorEnd; uAt < m_uEnd; ++uAt)
    {
        ucXor ^= m_pBytes[uAt - uOffset];
        m_oXor.push_back(ucXor);
    }
}

CNorvexFramer::Look CNorvexFramer::LookFrom(uint64_t uStart)
{
    if (m_uLookStart == NONE || m_uLookMarkWord != m_uMarkWord || uStart < m_uLookStart)
    {
        // Another request, or another stretch: looked at afresh.
        m_uLookMarkWord = m_uMarkWord;
        m_uLooked = uStart;
        m_uLookAwaited = NONE;
    }
    m_uLookStart = uStart;
    if (m_uLookAwaited != NONE && m_uLookAwaited < uStart)
    {
        m_uLookAwaited = NONE;
    }
    m_uLooked = std::max(m_uLooked, uStart);
    // Nothing is looked for inside the awaited reply: the look stops at its head.
    while (m_uLookAwaited == NONE && m_uLooked + HEAD_BYTES <= m_uEnd)
    {
        if (LengthAt(m_uLooked) >= SMALLEST_LENGTH_FIELD && IsAwaitedHead(m_uLooked))
        {
            m_uLookAwaited = m_uLooked;
            break;
        }
        ++m_uLooked;
    }
    Look oLook;
    oLook.uAwaitedAt = m_uLookAwaited;
    oLook.uToldTo = m_uLooked;
    if (m_uLookAwaited != NONE && m_uLookAwaited + LengthAt(m_uLookAwaited) + 2 <= m_uEnd)
    {
        oLook.uFirst = m_uLookAwaited;
    }
    return oLook;
}

size_t CNorvexFramer::BytesBeforeFrame(const unsigned char* pBytes, size_t nLength, uint64_t uOffset)
{
    const unsigned uGeneration = m_uGeneration.load();
    m_uMarkWord = m_uMark.load();
    m_uRequestStart = m_uMarkWord >> MARK_POSITION_SHIFT;
    m_pBytes = pBytes;
    m_uOffset = uOffset;
    m_uEnd = uOffset + nLength;
    Catch(uOffset, uGeneration);

    // A request waits for its reply: past heads that do not come whole, it is looked for.
    const bool bAwaiting = (m_uMarkWord & MARK_SET) != 0 && m_uAnsweredMarkWord != m_uMarkWord;
    uint64_t uAt = uOffset;
    if (m_uHeldAt != NONE && m_uHeldMarkWord == m_uMarkWord && m_uHeldAt > uOffset && m_uHeldAt < m_uEnd)
    {
        // What lies before the telegram held last time was judged then: it begins nothing to hand on.
        uAt = m_uHeldAt;
    }
    m_uHeldAt = NONE;
    for (;;)
    {
        if (m_uEnd - uAt < 2)
        {
            return Front(uAt);
        }
        const unsigned uLength = LengthAt(uAt);
        if (uLength < SMALLEST_LENGTH_FIELD)
        {
            // No telegram is that short.
            ++uAt;
            continue;
        }
        const uint64_t uEnd = uAt + uLength + 2;
        if (uAt >= m_uRequestStart)
        {
            if (m_uEnd - uAt < HEAD_BYTES)
            {
                return Front(uAt);
            }
            if (IsAwaitedHead(uAt))
            {
                // The reply's head, whole or still arriving: the request judges what it holds.
                if (uEnd <= m_uEnd)
                {
                    m_uAnsweredMarkWord = m_uMarkWord;
                }
                return Front(uAt);
            }
        }
        const uint64_t uStart = std::max(uAt + 1, m_uRequestStart);
        if (uEnd <= m_uEnd)
        {
            if (!IsChecksumRight(uAt, uEnd))
            {
                // A head that is no telegram once whole: stray bytes.
                ++uAt;
                continue;
            }
            if (uEnd <= m_uRequestStart || !bAwaiting)
            {
                return Front(uAt);
            }
            // A telegram that reaches into the request's bytes (the late rest of a copy, say)
            // never takes the reply's head into itself: the reply wins, and while the request
            // still waits for its reply, the telegram waits until every position inside it can
            // be told.
            const Look oLook = LookFrom(uStart);
            if (oLook.uAwaitedAt < uEnd)
            {
                uAt = oLook.uAwaitedAt;
                continue;
            }
            if (oLook.uToldTo < uEnd)
            {
                m_uHeldAt = uAt;
                m_uHeldMarkWord = m_uMarkWord;
                return HOLD;
            }
            return Front(uAt);
        }
        // A head still incomplete: it may be stray bytes, so while the request waits for its
        // reply, the reply's head after it (never before the request's start) is taken instead
        // once its telegram is whole.
        if (!bAwaiting)
        {
            return Front(uAt);
        }
        const Look oLook = LookFrom(uStart);
        if (oLook.uFirst == NONE)
        {
            return Front(uAt);
        }
        uAt = oLook.uFirst;
    }
}

size_t CNorvexFramer::StateBytes() const
{
    return m_oXor.capacity();
}

void CNorvexFramer::Feed(const char* pBytes, size_t nLength, const Take& oTake)
{
    m_oFed.append(pBytes, nLength);
    m_uFed += nLength;
    for (;;)
    {
        const size_t nSkip = BytesBeforeFrame(reinterpret_cast<const unsigned char*>(m_oFed.data()),
                                              m_oFed.size(), m_uFed - m_oFed.size());
        if (nSkip == HOLD)
        {
            return;
        }
        m_oFed.erase(0, nSkip);
        if (m_oFed.size() < 2)
        {
            return;
        }
        const size_t nFrame = (static_cast<unsigned char>(m_oFed[0]) |
                               static_cast<size_t>(static_cast<unsigned char>(m_oFed[1])) << 8) +
                              2;
        if (m_oFed.size() < nFrame)
        {
            return;
        }
        const std::string oFrame = m_oFed.substr(0, nFrame);
        m_oFed.erase(0, nFrame);
        oTake(oFrame.data(), oFrame.size(), FrontBeforeRequest());
    }
}

size_t CNorvexFramer::Discard()
{
    const size_t nDropped = m_oFed.size();
    m_oFed.clear();
    return nDropped;
}
