// Decides where the adapter's telegrams begin in the byte stream its connection receives, by what
// a telegram is (length field, header, checksum) and by where the request under way began: stray
// bytes, duplicates and the rest of a copy cost no reply that arrived after its request, and no
// reply is taken from bytes that came before it. Free of sockets and threads but for the mark.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CNorvexFramer
{
public:
    // What BytesBeforeFrame returns to keep every byte where it is until more arrive, also a whole
    // telegram at the front.
    static constexpr size_t HOLD = static_cast<size_t>(-1);
    // The largest frame the 2-byte length field can announce.
    static constexpr size_t MAX_FRAME = 0xFFFF + 2;
    // Beyond the frame at the front, bytes needed to tell what begins inside it.
    static constexpr size_t LOOK_AHEAD = 5;

    // Any thread, before a request goes out: the first uPosition bytes of the stream arrived before
    // it, so none of them begins its reply, the confirmation with the id usId. Positions only move
    // forward.
    void MarkRequest(uint64_t uPosition, uint16_t usId);
    // Any thread, before a new stream begins: positions count from 0 again, no request is marked.
    void Reset();

    // The receiving thread: pBytes holds the received bytes not yet handed on, the first at stream
    // position uOffset (positions only grow, by the bytes received). Returns how many bytes at the
    // front begin no telegram to hand on (they go), or HOLD. Whatever it returns, the telegram then
    // at the front is handed on when its length field says it is whole.
    size_t BytesBeforeFrame(const unsigned char* pBytes, size_t nLength, uint64_t uOffset);
    // Whether the telegram at the front after BytesBeforeFrame began before the latest request.
    bool FrontBeforeRequest() const { return m_bFrontBeforeRequest; }
    // Bytes the receiving thread's bookkeeping holds now: bounded by the bytes it is given.
    size_t StateBytes() const;

    // Feeds a stream without a connection, cutting it as the connection does: each telegram goes
    // to oTake with whether it began before the latest request. Keeps the bytes not yet handed on.
    using Take = std::function<void(const char* pFrame, size_t nLength, bool bBeforeRequest)>;
    void Feed(const char* pBytes, size_t nLength, const Take& oTake);
    // Drops the bytes Feed keeps, as a request that gives up does; returns their number.
    size_t Discard();
    size_t Buffered() const { return m_oFed.size(); }
    uint64_t FedCount() const { return m_uFed; }

private:
    static constexpr uint64_t NONE = ~uint64_t{0};
    struct Look
    {
        uint64_t uFirst = NONE;     // the awaited reply's head after the start, when it is whole
        uint64_t uAwaitedAt = NONE; // the first head of the awaited reply after the start
        uint64_t uToldTo = 0;       // every position below this (from the start) was looked at
    };

    // Receive side, all in stream positions; m_pBytes begins at m_uOffset, ends at m_uEnd.
    unsigned LengthAt(uint64_t uAt) const;
    bool IsAwaitedHead(uint64_t uAt) const;
    // Whether the checksum byte of the frame [uAt, uEnd) is the XOR of the bytes it covers.
    bool IsChecksumRight(uint64_t uAt, uint64_t uEnd) const;
    // Where the awaited reply's head is from uStart on (never before the request's start); each
    // position is looked at once.
    Look LookFrom(uint64_t uStart);
    size_t Front(uint64_t uAt);
    void Catch(uint64_t uOffset, unsigned uGeneration);

    // The mark: bits 17-63 position, bit 16 set once a request was marked, bits 0-15 its id.
    std::atomic<uint64_t> m_uMark{0};
    std::atomic<unsigned> m_uGeneration{0};

    // The receiving thread's own.
    const unsigned char* m_pBytes = nullptr;
    uint64_t m_uOffset = 0;
    uint64_t m_uEnd = 0;
    uint64_t m_uMarkWord = 0;
    uint64_t m_uRequestStart = 0;
    bool m_bFrontBeforeRequest = false;
    // The mark whose awaited reply went on whole: nothing after it needs to wait for its head.
    uint64_t m_uAnsweredMarkWord = NONE;
    // The telegram held at the last call, under the mark then: the next call goes on from there.
    uint64_t m_uHeldAt = NONE;
    uint64_t m_uHeldMarkWord = 0;
    unsigned m_uSeenGeneration = 0;
    // m_oXor[i]: the XOR of the stream's bytes from m_uXorBase to m_uXorBase + i (exclusive).
    std::vector<uint8_t> m_oXor{0};
    uint64_t m_uXorBase = 0;
    // LookFrom's: the mark it looked under, its start, how far it looked, the awaited head where
    // it stopped.
    uint64_t m_uLookMarkWord = 0;
    uint64_t m_uLookStart = NONE;
    uint64_t m_uLooked = 0;
    uint64_t m_uLookAwaited = NONE;

    // Feed's bytes not yet handed on, and the count of all bytes fed.
    std::string m_oFed;
    uint64_t m_uFed = 0;
};
