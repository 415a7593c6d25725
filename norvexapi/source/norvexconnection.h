// The adapter client's TCP connection: cuts the received bytes into telegrams by their 2-byte
// length prefix, hands each one and every state change to the owning client, and keeps count of
// the bytes it has taken in, so that a request can tell what arrived before it went out.
#pragma once

#include "veltcpipbase.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

class CNorvexClient;

// The client's connection: every received frame (a whole telegram, by the 2-byte length prefix)
// and every state change goes to the owning client.
class CNorvexTCPIPConnection : public CVelTCPIPBase
{
public:
    CNorvexTCPIPConnection();
    ~CNorvexTCPIPConnection() override;

    void SetClient(CNorvexClient* poClient) { m_poClient = poClient; }
    using CVelTCPIPBase::DropConnection;
    void OnDataReceived(const char* pData, int iLength) override;
    void OnConnectionChanged(bool bConnected, int iSocket) override;

    // Caller's thread, before a request goes out: every byte the socket has received is first
    // taken in (a frame it completes is handed on as any other); bytes of an incomplete frame are
    // then dropped once they stand still, that is once iStillMs passed with none arriving, or
    // iMaxMs in all. Returns the number of bytes dropped.
    size_t DropIncompleteFrame(int iStillMs, int iMaxMs);
    // Drops whatever the buffer holds; returns the number of bytes.
    size_t DiscardBuffer();

protected:
    void OnConnecting() override;
    void OnReceivePass() override;

private:
    // Whether the receive thread has taken in every byte the socket received, by the socket's
    // own count; without that count, whether the socket holds no byte unread. nBuffered: the
    // bytes of the buffer.
    bool AllReceivedTakenIn(size_t& nBuffered);
    // Wakes a caller in DropIncompleteFrame after the receive thread took in bytes.
    void NotifyReceived();

    CNorvexClient* m_poClient = nullptr;
    // Bytes of the connection handed on in frames, and dropped from the buffer, since it came up.
    std::atomic<uint64_t> m_uDelivered{0};
    std::atomic<uint64_t> m_uDiscarded{0};
    // Guards m_uPasses; nothing else is called under it but the buffer's size and the socket's
    // counts.
    std::mutex m_oPassMutex;
    std::condition_variable m_oPassed;
    unsigned m_uPasses = 0;
};
