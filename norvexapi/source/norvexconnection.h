// The adapter client's TCP connection: cuts the received bytes into telegrams by their 2-byte
// length prefix, skipping bytes that can begin no telegram of its client, hands each telegram and
// every state change to the owning client, and knows which bytes arrived before the request now
// under way went out.
#pragma once

#include "veltcpipbase.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CNorvexClient;

class CNorvexTCPIPConnection : public CVelTCPIPBase
{
public:
    CNorvexTCPIPConnection();
    ~CNorvexTCPIPConnection() override;

    void SetClient(CNorvexClient* poClient) { m_poClient = poClient; }
    using CVelTCPIPBase::DropConnection;
    void OnDataReceived(const char* pData, int iLength) override;
    void OnConnectionChanged(bool bConnected, int iSocket) override;

    // A telegram whose command has this high byte (bit 15 aside) may come from the adapter: the
    // client's device type, and the high byte of every command it sends.
    void AcceptCommand(uint16_t usCommand);
    // Caller's thread, before a request goes out: gives the receive thread up to iMaxMs to take
    // in every byte the socket has received, then marks the request's start: no reply to it
    // begins in a byte before that mark. usReply and usId: the command and id of the confirmation
    // the request waits for.
    void MarkRequest(uint16_t usReply, uint16_t usId, int iMaxMs);
    // Drops whatever the buffer holds; returns the number of bytes.
    size_t DiscardBuffer();

protected:
    void OnConnecting() override;
    void OnReceivePass() override;
    // Bytes that cannot begin a telegram of the client (a length field below the smallest
    // telegram, a high command byte no telegram of the client carries) go at once. Where what
    // begins the buffer could be a telegram but is not yet whole, and either began before the
    // request under way went out or is not the head of its reply, the first whole telegram that
    // follows it (head and checksum right; for a head from before the request, only one that
    // begins after the request's start) is taken instead: the head was stray bytes.
    size_t BytesBeforeFrame(const std::string& oBuffer, uint64_t uOffset) override;

private:
    // Whether a telegram of the client can begin with these bytes, as far as they go.
    bool CanBeginTelegram(const unsigned char* pBytes, size_t nLength) const;
    // Whether a whole telegram of the client with a right checksum begins here.
    bool IsWholeTelegram(const unsigned char* pBytes, size_t nLength) const;
    // Receive thread: the position of the first whole telegram of the client at or after uFrom
    // in the buffer (which begins at uOffset), or the buffer's length. Each position is looked at
    // once as it arrives, and each head found there once more when its telegram is in whole, so
    // that a long telegram arriving chunk by chunk costs no search of the whole buffer each time.
    size_t FindWholeTelegram(const std::string& oBuffer, uint64_t uOffset, uint64_t uFrom);
    // Whether the receive thread has taken in every byte the socket received, by the socket's
    // own count; without that count, whether the socket holds no byte unread. uArrived: the
    // bytes known to have arrived since the connect request.
    bool AllReceivedTakenIn(uint64_t& uArrived);
    // Wakes a caller in MarkRequest after the receive thread took in bytes.
    void NotifyReceived();

    CNorvexClient* m_poClient = nullptr;
    // The high bytes (bit 15 aside) of the commands accepted, one bit each.
    std::array<std::atomic<uint64_t>, 2> m_aAcceptedTypes{};
    // Position of the request's start in the bytes received since the connect request.
    std::atomic<uint64_t> m_uRequestStart{0};
    // The awaited reply's id (bits 16-31) and command (bits 0-15); bit 32 set while one is.
    std::atomic<uint64_t> m_uAwaitedReply{0};
    // Receive thread: position of the telegram handed on next.
    std::atomic<uint64_t> m_uFrameOffset{0};
    // Receive thread, FindWholeTelegram: positions up to m_uSearchedTo were looked at for heads
    // from m_uSearchFrom on; m_oHeads holds those found (position, position after the telegram)
    // whose telegram is not in yet. m_uSearchConnection: m_uConnections when they were.
    uint64_t m_uSearchFrom = 0;
    uint64_t m_uSearchedTo = 0;
    std::vector<std::pair<uint64_t, uint64_t>> m_oHeads;
    unsigned m_uSearchConnection = 0;
    std::atomic<unsigned> m_uConnections{0};
    // Guards m_uPasses; nothing else is called under it but the received counts.
    std::mutex m_oPassMutex;
    std::condition_variable m_oPassed;
    unsigned m_uPasses = 0;
};
