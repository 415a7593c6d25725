// The adapter client's TCP connection: cuts the received bytes into telegrams by their 2-byte
// length prefix, where each telegram begins decided by its framer, hands each telegram and every
// state change to the owning client, and marks in the stream where each request went out.
#pragma once

#include "norvexframer.h"
#include "veltcpipbase.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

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

    // Caller's thread, before a request goes out: gives the receive thread up to iMaxMs to take
    // in every byte the socket has received, then marks the request's start: no reply to it
    // begins in a byte before that mark. usId: the id of the confirmation the request waits for.
    void MarkRequest(uint16_t usId, int iMaxMs);
    // Drops whatever the buffer holds; returns the number of bytes.
    size_t DiscardBuffer();

protected:
    void OnConnecting() override;
    void OnReceivePass() override;
    size_t BytesBeforeFrame(const std::string& oBuffer, uint64_t uOffset) override;

private:
    // Whether the receive thread has taken in every byte the socket received, by the socket's
    // own count; without that count, whether the socket holds no byte unread. uArrived: the
    // bytes known to have arrived since the connect request.
    bool AllReceivedTakenIn(uint64_t& uArrived);
    // Wakes a caller in MarkRequest after the receive thread took in bytes.
    void NotifyReceived();

    CNorvexClient* m_poClient = nullptr;
    CNorvexFramer m_oFramer;
    // Guards m_uPasses; nothing else is called under it but the received counts.
    std::mutex m_oPassMutex;
    std::condition_variable m_oPassed;
    unsigned m_uPasses = 0;
};
