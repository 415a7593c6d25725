// Plays the adapter's side of a connection from arbitrary bytes: requests marked one after the
// other, each reply a whole telegram sent after its request, around it stray bytes, duplicates,
// partial heads, filler and copies whose rest comes after the next request, all fed to the
// client's framer in chunks the input chooses, with bytes sometimes still unread when the next
// request is marked. Checks that every reply that arrived whole after its request is the one
// handed on for it, that nothing handed on as after a request began before it, and that the
// framer keeps no more than a bounded stretch of bytes and bookkeeping.
#include "norvexframer.h"
#include "norvextelegram.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// The bytes the fuzzer gives, read as choices; 0 once they run out.
class CChoices
{
public:
    CChoices(const uint8_t* pData, size_t nSize) : m_pData(pData), m_nSize(nSize) {}
    bool Empty() const { return m_nAt >= m_nSize; }
    uint8_t U8() { return m_nAt < m_nSize ? m_pData[m_nAt++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
    std::string Bytes(size_t nCount)
    {
        std::string oBytes;
        while (oBytes.size() < nCount && !Empty())
        {
            oBytes += static_cast<char>(U8());
        }
        return oBytes;
    }

private:
    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nAt = 0;
};

void Require(bool bHolds)
{
    if (!bHolds)
    {
        std::abort();
    }
}

constexpr size_t MAX_CHUNK = 1024;
// Filler stops here: long enough for every frame the length field allows, and more.
constexpr size_t MAX_STREAM = 256u * 1024u;
constexpr size_t MAX_STATE_BYTES = 8u * 1024u * 1024u;

struct Taken
{
    uint64_t uPosition;
    std::string oFrame;
    bool bBeforeRequest;
};

// A head at uAt in the stream that announces the confirmation with the id usId.
bool IsHeadOf(const std::string& oStream, size_t nAt, uint16_t usId)
{
    if (nAt + 6 > oStream.size())
    {
        return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(oStream.data()) + nAt;
    return (p[0] | p[1] << 8) >= 5 && (p[3] & 0x80) != 0 && (p[4] | p[5] << 8) == usId;
}

class CPlay
{
public:
    explicit CPlay(CChoices& oChoices) : m_oChoices(oChoices) {}

    void Run()
    {
        for (int iRequest = 0; iRequest < 24 && !m_oChoices.Empty(); ++iRequest)
        {
            if (m_oChoices.U8() == 0xEE)
            {
                // Another connection: positions count from 0 again.
                m_oFramer.Reset();
                m_oStream.clear();
                m_nFed = 0;
                m_uMark = 0;
                m_oLateRest.clear();
            }
            Request();
        }
    }

private:
    std::string Telegram(uint16_t usCommand, uint16_t usId, const std::string& oPayload)
    {
        return CNorvexTelegram(usCommand, usId, oPayload.data(), oPayload.size()).Serialize();
    }

    // Stray bytes, duplicates and heads: what may come between two replies.
    std::string Junk()
    {
        switch (m_oChoices.U8() % 6)
        {
        case 0:
            return m_oChoices.Bytes(m_oChoices.U8() % 8);
        case 1:
            return m_oEarlier.empty() ? std::string() : m_oEarlier[m_oChoices.U8() % m_oEarlier.size()];
        case 2:
        {
            const std::string oWhole =
                m_oEarlier.empty() ? m_oChoices.Bytes(8) : m_oEarlier[m_oChoices.U8() % m_oEarlier.size()];
            return oWhole.substr(0, oWhole.empty() ? 0 : m_oChoices.U16() % oWhole.size());
        }
        case 3:
        {
            if (m_oStream.size() > MAX_STREAM)
            {
                return std::string();
            }
            const char cByte = static_cast<char>(m_oChoices.U8());
            return std::string(size_t{m_oChoices.U16()} + static_cast<size_t>(m_oChoices.U8() & 1) * 0x800,
                               cByte);
        }
        case 4:
            return Telegram(static_cast<uint16_t>(m_oChoices.U16() | 0x8000), m_oChoices.U16(),
                            m_oChoices.Bytes(m_oChoices.U8() % 16));
        default:
        {
            // A copy whose rest comes after the next request went out.
            if (m_oEarlier.empty())
            {
                return std::string();
            }
            const std::string& oCopy = m_oEarlier[m_oChoices.U8() % m_oEarlier.size()];
            const size_t nCut = m_oChoices.U16() % oCopy.size();
            m_oLateRest = oCopy.substr(nCut);
            return oCopy.substr(0, nCut);
        }
        }
    }

    void Take(const char* pFrame, size_t nLength, bool bBeforeRequest)
    {
        const uint64_t uPosition = m_oFramer.FedCount() - m_oFramer.Buffered() - nLength;
        // Handed on as after the request only when it began at or after the request's start.
        Require(bBeforeRequest == (uPosition < m_uMark));
        Require(uPosition + nLength <= m_oFramer.FedCount());
        Require(m_oStream.compare(uPosition, nLength, pFrame, nLength) == 0);
        m_oTaken.push_back({uPosition, std::string(pFrame, nLength), bBeforeRequest});
    }

    void FeedTo(size_t nEnd)
    {
        while (m_nFed < nEnd)
        {
            size_t nChunk = m_oChoices.Empty() ? MAX_CHUNK : 1 + m_oChoices.U16() % MAX_CHUNK;
            nChunk = std::min(nChunk, nEnd - m_nFed);
            m_oFramer.Feed(m_oStream.data() + m_nFed, nChunk,
                           [this](const char* pFrame, size_t nLength, bool bBefore)
                           { Take(pFrame, nLength, bBefore); });
            m_nFed += nChunk;
            Require(m_oFramer.Buffered() <= CNorvexFramer::MAX_FRAME + CNorvexFramer::LOOK_AHEAD + MAX_CHUNK);
            Require(m_oFramer.StateBytes() <= MAX_STATE_BYTES);
        }
    }

    void Request()
    {
        for (int iJunk = m_oChoices.U8() % 4; iJunk > 0; --iJunk)
        {
            m_oStream += Junk();
        }
        const uint16_t usId = m_oChoices.U16();
        const uint16_t usCommand = static_cast<uint16_t>(0x8000 | m_oChoices.U16());
        std::string oPayload = m_oChoices.Bytes(m_oChoices.U8());
        if ((m_oChoices.U8() & 1) != 0)
        {
            // Data that holds a whole telegram with the awaited id.
            oPayload +=
                Telegram(usCommand, usId, m_oChoices.Bytes(m_oChoices.U8() % 16)) + m_oChoices.Bytes(4);
        }
        const std::string oReply = Telegram(usCommand, usId, oPayload);

        // The request goes out once what came so far was taken in, or after some of it was not.
        if ((m_oChoices.U8() & 3) != 0)
        {
            FeedTo(m_oStream.size());
        }
        m_uMark = m_oStream.size();
        m_oFramer.MarkRequest(m_uMark, usId);
        const size_t nTakenBefore = m_oTaken.size();

        m_oStream += m_oLateRest;
        m_oLateRest.clear();
        if ((m_oChoices.U8() & 3) == 0)
        {
            m_oStream += m_oChoices.Bytes(m_oChoices.U8() % 8);
        }
        const size_t nReplyAt = m_oStream.size();
        m_oStream += oReply;
        switch (m_oChoices.U8() % 4)
        {
        case 1:
            m_oStream += m_oChoices.Bytes(m_oChoices.U8() % 8);
            break;
        case 2:
            m_oStream += oReply;
            break;
        case 3:
            m_oStream += Junk();
            break;
        default:
            break;
        }
        FeedTo(m_oStream.size());

        // Only a head that announces the awaited confirmation itself, between the request's start
        // and the reply, may stand in for the reply.
        bool bFakeHead = false;
        for (size_t nAt = m_uMark; nAt < nReplyAt && !bFakeHead; ++nAt)
        {
            bFakeHead = IsHeadOf(m_oStream, nAt, usId);
        }
        const Taken* poAnswer = nullptr;
        for (size_t i = nTakenBefore; i < m_oTaken.size() && poAnswer == nullptr; ++i)
        {
            const std::string& oFrame = m_oTaken[i].oFrame;
            if (!m_oTaken[i].bBeforeRequest && (static_cast<uint8_t>(oFrame[3]) & 0x80) != 0 &&
                IsHeadOf(oFrame, 0, usId))
            {
                poAnswer = &m_oTaken[i];
            }
        }
        if (!bFakeHead)
        {
            Require(poAnswer != nullptr && poAnswer->uPosition == nReplyAt && poAnswer->oFrame == oReply);
        }
        if (poAnswer == nullptr)
        {
            // The request gives up and drops what is left, as the client does.
            m_oFramer.Discard();
        }
        m_oEarlier.push_back(oReply);
        if (m_oEarlier.size() > 4)
        {
            m_oEarlier.erase(m_oEarlier.begin());
        }
    }

    CChoices& m_oChoices;
    CNorvexFramer m_oFramer;
    std::string m_oStream;
    size_t m_nFed = 0;
    uint64_t m_uMark = 0;
    std::string m_oLateRest;
    std::vector<std::string> m_oEarlier;
    std::vector<Taken> m_oTaken;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    CChoices oChoices(pData, uSize);
    CPlay oPlay(oChoices);
    oPlay.Run();
    return 0;
}
