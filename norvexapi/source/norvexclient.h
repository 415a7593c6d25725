// Base class of every adapter client: owns the TCP connection to one adapter, numbers the
// telegrams, sends a request and waits for the confirmation with the same telegram id, and turns
// every failure into one NorvexErrorCode. Also carries the requests every device type knows.
#pragma once

#include "norvexconnection.h"
#include "norvexerror.h"
#include "norvextelegram.h"
#include "velmutex.h"
#include "veltcpipbase.h"
#include "veltime.h"
#include "veltrace.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

// The TCP port an adapter of the type listens on unless it is set up otherwise: what Connect
// takes for port 0.
constexpr uint16_t NorvexDefaultPort(int iType)
{
    return iType == 0 ? 5099 : static_cast<uint16_t>(4999 + iType);
}

#pragma pack(push, 1)
// The adapter's 20-byte identity record as the INFO confirmation carries it.
struct NorvexDeviceInfo
{
    uint32_t uFirmwareVersion; // shown as bits 16-23 "." bits 8-15 "." bits 0-7
    uint32_t uHardwareVersion;
    uint8_t aReserved1[4];
    uint8_t aMacAddress[6];
    uint8_t ucDeviceType;
    uint8_t ucReserved2;
};
#pragma pack(pop)
static_assert(sizeof(NorvexDeviceInfo) == 20, "the identity record is 20 bytes on the wire");

// One confirmation filed by the receive thread until its waiter takes it.
class CNorvexConfirmation
{
public:
    CNorvexConfirmation();
    // Takes the telegram; the arrival time is now.
    explicit CNorvexConfirmation(std::unique_ptr<CNorvexTelegram> poTelegram);
    virtual ~CNorvexConfirmation();
    CNorvexConfirmation(const CNorvexConfirmation&) = delete;
    CNorvexConfirmation& operator=(const CNorvexConfirmation&) = delete;

    // Hands the telegram over and forgets it.
    std::unique_ptr<CNorvexTelegram> Detach();
    const CNorvexTelegram* GetTelegram() const { return m_poTelegram.get(); }
    const CVelLocalTime& GetArrivalTime() const { return m_oArrivalTime; }
    // The arrival on the monotonic clock, which ages confirmations whatever the wall clock does.
    std::chrono::steady_clock::time_point GetArrivalTick() const { return m_oArrivalTick; }

private:
    std::unique_ptr<CNorvexTelegram> m_poTelegram;
    CVelLocalTime m_oArrivalTime;
    std::chrono::steady_clock::time_point m_oArrivalTick;
};

class CNorvexClient
{
public:
    CNorvexClient(int iDeviceType, int iTimeout);
    virtual void SetObjectName(const char* pszName);
    virtual ~CNorvexClient();
    CNorvexClient(const CNorvexClient&) = delete;
    CNorvexClient& operator=(const CNorvexClient&) = delete;

    // Port 0: the device type's default port (4999 + type, 5099 for type 0).
    int Connect(const std::string& oHost, uint16_t usPort, int iProtocol = TCPIP_PROTOCOL_TCP);
    int Disconnect();
    int GetConnectionState() const { return m_oTCPIPConnection.GetState(); }
    CNorvexTCPIPConnection& GetConnection() { return m_oTCPIPConnection; }
    int GetDeviceType() const { return m_iDeviceType; }
    int GetTimeout() const { return m_iTimeout; }
    static std::string ErrorText(int iCode) { return NorvexErrorText(iCode); }
    static int MapTransportResult(int iResult) { return iResult == TCPIP_OK ? 0 : iResult << 16; }
    // The id the next request (other than OPEN) will carry.
    uint16_t GetTelegramId() const { return m_usTelegramId; }
    void SetTelegramId(uint16_t usId) { m_usTelegramId = usId; }

    virtual int SendTelegram(const CNorvexTelegram& oTelegram);
    virtual int Open();
    virtual int Close();
    // Request code 0x0C, whatever it asks of the adapter; sent with an empty payload.
    int Request0C();
    int GetInfo(NorvexDeviceInfo* poInfo);
    int GetStatus(std::string& oStatus);
    int ReadDigital(uint32_t& uInputs, uint32_t& uOutputs);
    int WriteDigital(uint32_t uOutputs);

    // Sends and waits for the confirmation; the reply, when one came, belongs to the caller
    // whatever the code. piTimeout: ms instead of the client's time-out.
    int SendAndWait(const CNorvexTelegram& oRequest, std::unique_ptr<CNorvexTelegram>& poReply,
                    const int* piTimeout = nullptr);
    int SendAndWait(const CNorvexTelegram& oRequest, CNorvexTelegram& oReply, const int* piTimeout = nullptr);
    std::unique_ptr<CNorvexTelegram> WaitForConfirmation(uint16_t usTelegramId,
                                                         const int* piTimeout = nullptr);
    std::unique_ptr<CNorvexTelegram> TakeConfirmation(uint16_t usTelegramId);
    void PurgeObsoleteConfirmations();
    size_t GetFiledConfirmationCount();
    // Payload bytes of the filed confirmations.
    size_t GetFiledConfirmationBytes();
    // Confirmations dropped for the bounds below since the client was made.
    size_t GetDroppedConfirmationCount();

    // Confirmations that nobody waits for (late ones, or for ids never requested) are kept up to
    // these bounds; beyond them the oldest go first. The one a request waits for never goes.
    static constexpr size_t MAX_UNCLAIMED_CONFIRMATIONS = 256;
    static constexpr size_t MAX_UNCLAIMED_CONFIRMATION_BYTES = 4u * 1024u * 1024u;
    // How long CLOSE waits for its confirmation when the connection's last request went
    // unanswered (the client's own time-out when that is shorter).
    static constexpr int CLOSE_WAIT_AFTER_SILENCE_MS = 250;
    // Before each request the receive thread is given this long at most (never longer than the
    // request's own time-out) to take in what the adapter sent before it, so that nothing of that
    // can answer the request.
    static constexpr int TAKE_IN_MAX_WAIT_MS = 1000;

    std::unique_ptr<CNorvexTelegram> ParseIncoming(const char* pData, int iLength);
    // Receive thread: OnReceive, where memory that runs out ends the connection. bBeforeRequest:
    // the telegram began before the request under way went out, so it cannot be its reply.
    void ReceiveFrame(const char* pData, int iLength, bool bBeforeRequest = false);
    // Receive thread: files confirmations by id and signals the waiter.
    virtual void OnReceive(const char* pData, int iLength);
    virtual void OnConnectionChanged(bool bConnected);
    // Receive thread, once the connection went: a request waiting for its confirmation ends at
    // once (as a time-out) instead of waiting out its time.
    void WakeWaiterOnDisconnect();
    // A telegram that is no confirmation; true takes it over (then *poTelegram is released).
    virtual bool HandleUnsolicited(std::unique_ptr<CNorvexTelegram>& poTelegram);
    virtual int GetReplyError(const CNorvexTelegram& oReply);

protected:
    // The request pattern: a telegram with the next id (or id 1 for OPEN), SendAndWait, then
    // GetReplyError. poReply keeps the reply only when it passed the telegram checks (whatever its
    // result byte), for the reply data. A payload that does not fit a telegram is refused with
    // ERR_INVALID_PARAMETER before anything is sent.
    int Transact(uint16_t usCommand, const std::string& oPayload, std::unique_ptr<CNorvexTelegram>& poReply,
                 bool bOpen = false, const int* piTimeout = nullptr);
    uint16_t Command(uint8_t ucCode) const
    {
        return static_cast<uint16_t>(((m_iDeviceType & 0x7F) << 8) | ucCode);
    }
    uint16_t NextTelegramId() { return m_usTelegramId++; }
    // Disconnects and stops the connection's threads, so that no frame reaches a client that is
    // being destroyed. Every client destructor calls it first; it may run more than once.
    void StopConnection();
    // Under m_oConfirmationMutex: drops the oldest unclaimed confirmations beyond the bounds.
    void DropUnclaimedBeyondBounds();
    // Under m_oConfirmationMutex: the id a request waits for, -1 for none.
    void SetAwaitedId(int iId);

    VEL_TRACE_MEMBER(CNorvexClient, m_oTrace);
    CNorvexTCPIPConnection m_oTCPIPConnection;
    int m_iTimeout;
    std::map<uint16_t, std::unique_ptr<CNorvexConfirmation>> m_oConfirmations;
    // Guards m_oConfirmations, m_iAwaitedId, m_nDroppedConfirmations and m_nDropsTraced. Taken by
    // the receive thread to file a confirmation (OnReceive, with DropUnclaimedBeyondBounds) and by
    // the caller's thread in Connect, SendAndWait, WaitForConfirmation, TakeConfirmation,
    // PurgeObsoleteConfirmations, the Get...Confirmation... counters and the destructor. While it
    // is held only traces are written (which take the trace server's own locks); no other lock of
    // the client or its connection is taken, nothing is sent, and the event is signalled only
    // after it is released.
    CVelMutex m_oConfirmationMutex;
    uint16_t m_usTelegramId = 0;
    int m_iDeviceType;
    CVelEvent m_oConfirmationEvent;
    // Guarded by m_oConfirmationMutex.
    int m_iAwaitedId = -1;
    size_t m_nDroppedConfirmations = 0;
    // m_nDroppedConfirmations when the drops were last traced; the first drop of a run and the
    // total at the end of the wait are traced, not every one of a flood.
    size_t m_nDropsTraced = 0;
    // The connection's last request that went out got no confirmation in time. Only the caller's
    // thread reads and writes it.
    bool m_bLastRequestUnanswered = false;
    // Receive thread: the telegram at hand began before the request under way went out.
    bool m_bFrameBeforeRequest = false;
};

// Payload building shared by the clients; replies are read through CNorvexPayloadReader.
void AppendLE16(std::string& oOut, uint16_t usValue);
void AppendLE32(std::string& oOut, uint32_t uValue);
