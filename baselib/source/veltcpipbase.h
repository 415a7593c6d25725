// One TCP or UDP connection, active (connects to a server) or passive (accepts one client on a
// listening socket shared by every passive connection of the process with the same address,
// port and protocol). Each object runs a connect thread and a receive thread of its own and
// reports arrivals and state changes through two virtual operations; received bytes go into a
// receive buffer that can cut them into length-prefixed frames or be waited on.
#pragma once

#include "velmutex.h"
#include "velthread.h"
#include "veltrace.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

enum TCPIPState
{
    TCPIP_STATE_DISCONNECTED = 1,
    TCPIP_STATE_CONNECTING = 2,
    TCPIP_STATE_CONNECTED = 3,
    TCPIP_STATE_DISCONNECTING = 4,
    TCPIP_STATE_NOT_INITIALIZED = 5
};

enum TCPIPResult
{
    TCPIP_OK = 1,
    TCPIP_SOCKET_ERROR = 2,
    TCPIP_NOT_CONNECTED = 3,
    TCPIP_TIMEOUT = 4,
    TCPIP_NOT_ALLOWED = 5,
    TCPIP_NOT_INITIALIZED = 6
};

enum TCPIPProtocol
{
    TCPIP_PROTOCOL_TCP = 1,
    TCPIP_PROTOCOL_UDP = 2
};

enum TCPIPMatchMode
{
    TCPIP_MATCH_NONE = 1,
    TCPIP_MATCH_COUNT = 2,
    TCPIP_MATCH_DELIMITER = 3,
    TCPIP_MATCH_ANY_DELIMITER = 4
};

enum TCPIPByteOrder
{
    TCPIP_BYTEORDER_NATIVE = 1,
    TCPIP_BYTEORDER_BIG_ENDIAN = 2
};

// Time-outs in ms: 0 or more = that long.
const int TCPIP_WAIT_INFINITE = -1;
// Connect requests only: start the request and return at once.
const int TCPIP_WAIT_ASYNC = -2;

class CVelTCPIPBase
{
public:
    CVelTCPIPBase();
    CVelTCPIPBase(const CVelTCPIPBase&) = delete;
    CVelTCPIPBase& operator=(const CVelTCPIPBase&) = delete;

    virtual void SetObjectName(const char* pszName);
    // Derived classes call Shutdown first in their own destructors, so that no notification
    // reaches a half-destroyed object.
    virtual ~CVelTCPIPBase();

    // Called on the receive thread with each received chunk (unframed) or each whole frame,
    // prefix included (framed). The base does nothing.
    virtual void OnDataReceived(const char* pData, int iLength);
    // Called on the connect thread (connected, failed attempts) or the receive thread
    // (disconnected). Overrides call the base first: by the time an override runs, a new
    // connection's socket is published (sends go to it, the receive thread reads it). What has to
    // be done before that belongs in OnConnecting.
    virtual void OnConnectionChanged(bool bConnected, int iSocket);

    int ConnectToServer(const std::string& oAddress, uint16_t usPort, int iTimeout,
                        int iProtocol = TCPIP_PROTOCOL_TCP);
    // The socket (an IPv4 stream socket, non-blocking, close-on-exec) that the next active TCP
    // request connects instead of making one: a caller that made it earlier cannot lose its
    // descriptor to another thread meanwhile. The connection owns it from now on (a socket given
    // before replaces the older one, which is closed).
    void UseSocket(int iSocket);
    int AwaitConnectionFromClient(const std::string& oAddress, uint16_t usPort, int iTimeout,
                                  int iProtocol = TCPIP_PROTOCOL_TCP);
    int ConnectReq(const std::string& oAddress, uint16_t usPort, bool bActive, int iTimeout, int iProtocol);
    int DisconnectReq(int iTimeout);
    // Ends the sending side only: the peer reads everything sent and then the end, while this
    // side goes on receiving until the peer ends too. TCP only; waits at most iTimeout for a send
    // in progress to finish.
    int EndSending(int iTimeout);
    // Sends every byte or reports why not; the time-out bounds the whole send. Concurrent
    // senders on one connection take turns, so their messages never interleave.
    int Send(const void* pData, int iLength, int iTimeout);

    // Disconnects, cancels a pending request and joins both threads; afterwards the object
    // makes no more notifications and accepts no request. Safe to call more than once.
    void Shutdown();

    int GetState() const { return m_iState.load(); }
    std::string GetStateText() const { return GetStateText(GetState()); }
    static std::string GetStateText(int iState);
    static std::string GetProtocolText(int iProtocol);
    // "0x" and the socket value in lower-case hexadecimal as an unsigned 32-bit number.
    static std::string GetSocketText(int iSocket);
    const std::string& GetAddress() const { return m_oAddress; }
    uint16_t GetPort() const { return m_usPort; }
    int GetProtocol() const { return m_iProtocol; }
    bool IsActive() const { return m_bActive; }
    int GetPeerAddress(std::string& oAddress, uint16_t& usPort);
    // The local end of the connection; while a passive request listens, that of its listening
    // socket (so that a listener on port 0 can tell which port it got).
    int GetLocalAddress(std::string& oAddress, uint16_t& usPort);
    void CloseSocket();

    // Framing of received bytes: prefix size 0 (none), 1, 2 or 4; byte order native or big
    // endian. Other values are refused (false) and change nothing.
    bool SetFraming(int iFramingSize, int iByteOrder = TCPIP_BYTEORDER_NATIVE);
    int GetFramingSize();
    int GetFramingByteOrder();
    int WaitForCount(unsigned int uCount, std::string& oData, int iTimeout);
    int WaitForDelimiter(const std::string& oDelimiter, std::string& oData, int iTimeout);
    int WaitForAnyDelimiter(const std::vector<std::string>& oDelimiters, std::string& oData, int iTimeout);
    void ClearBuffer();

    // Number of passive connections that share the listening socket for this address, port
    // and protocol (0 when none listens there).
    static int GetListeningSocketUseCount(const std::string& oAddress, uint16_t usPort, int iProtocol);

    // Largest frame accepted with a 4-byte prefix; a longer announced frame drops the
    // connection, since the stream can no longer be resynchronised.
    static constexpr uint64_t MAX_FRAME_LENGTH = 64u * 1024u * 1024u;
    // Bytes kept in the buffer of an unframed connection; beyond it the oldest bytes go.
    static constexpr size_t MAX_UNFRAMED_BUFFER = 4u * 1024u * 1024u;
    // Bytes taken by one receive call.
    static constexpr int RECEIVE_CHUNK = 1024;

protected:
    // The first step of the base handling of a new connection, on the connect thread, before its
    // socket is published: nothing is sent on it or read from it yet. A derived class lets go here
    // of what belonged to the previous peer, so that none of it reaches the new one. The base
    // does nothing.
    virtual void OnConnecting() {}
    // Called on the receive thread after each pass over the socket while connected (at least
    // once a second, with or without data). The base does nothing.
    virtual void OnReceivePass() {}
    // Ends the connection from the receive side: the receive thread reports it down once the
    // chunk at hand is done.
    void DropConnection();
    // The receive path for one chunk as the socket delivered it.
    void ProcessReceived(const char* pData, int iLength);
    void ProcessFrames(const char* pData, int iLength);
    void CheckWaitCondition();
    size_t GetBufferSize();
    // Bytes received since the last connect request, whether still in the buffer or not.
    uint64_t GetReceivedCount();
    // Framed connections: asked on the receive thread before a frame is cut from the front of the
    // buffer, with the buffer and the position of its first byte in the bytes received since the
    // connect request; returns how many bytes at the front begin no frame (they are dropped), or
    // HOLD_FRAME: nothing is dropped or cut until more bytes arrive, also a whole frame at the front.
    // Called with the buffer locked: it must take no lock that is held around the buffer's
    // operations, and call none of them. The base drops nothing.
    virtual size_t BytesBeforeFrame(const std::string& /*oBuffer*/, uint64_t /*uOffset*/) { return 0; }
    static constexpr size_t HOLD_FRAME = static_cast<size_t>(-1);
    // Calls oQuery(socket) with the connection's socket while the socket guard is held (as the
    // receive thread holds it while it reads), so that the socket is neither closed nor its number
    // handed out again meanwhile; false, without a call, when there is no socket. oQuery must not
    // block.
    template <class Query>
    bool WithSocket(Query&& oQuery)
    {
        std::shared_lock<std::shared_mutex> oGuard(m_oSocketGuard);
        const int iSocket = m_iSocket.load();
        if (iSocket == -1)
            return false;
        oQuery(iSocket);
        return true;
    }

private:
    class CReadThread;
    class CConnectThread;
    friend class CReadThread;
    friend class CConnectThread;

    struct Outcome
    {
        unsigned uRequest = 0;
        bool bReported = false;
        bool bConnected = false;
    };

    void SetState(int iState) { m_iState.store(iState); }
    // Hands out a request number; a request whose number is no longer current was cancelled.
    unsigned NewRequest();
    void CancelRequest();
    bool IsCurrentRequest(unsigned uRequest);
    // Called by the connect thread before it reports the outcome of request uRequest; false
    // when the request was cancelled meanwhile (then nothing is reported).
    bool ClaimReport(unsigned uRequest, bool bConnected);
    Outcome GetOutcome();
    int WaitForCriteria(int iMode, std::string& oData, int iTimeout);
    // The length that a frame at the front of the buffer announces, prefix included; 0 while
    // the prefix has not fully arrived.
    uint64_t FrameLength(const std::string& oBuffer) const;

    VEL_TRACE_MEMBER(CVelTCPIPBase, m_oTrace);
    std::unique_ptr<CReadThread> m_poReadThread;
    std::unique_ptr<CConnectThread> m_poConnectThread;
    std::atomic<int> m_iState{TCPIP_STATE_DISCONNECTED};
    std::atomic<int> m_iSocket{-1};
    // The socket in m_iSocket belongs to the listening-socket table (passive UDP): it is
    // dropped, never closed, by CloseSocket.
    std::atomic<bool> m_bSocketBorrowed{false};
    // Given by UseSocket for the next active TCP request; owned until that request takes it.
    std::atomic<int> m_iGivenSocket{-1};
    std::string m_oReceiveBuffer;
    // Bytes appended to the buffer since the last connect request.
    uint64_t m_uReceivedCount = 0;
    // Guards the receive buffer and the wait criteria (count, delimiters, framing, match mode).
    // Held only for the buffer work itself (a wait sets its criteria and checks them in one hold,
    // taking it again): OnDataReceived, traces and waits run with it released.
    CVelMutex m_oBufferMutex;
    CVelEvent m_oDisconnected;
    CVelEvent m_oConnected;
    CVelEvent m_oMatching;
    unsigned int m_uWaitCount = 0;
    std::string m_oDelimiter;
    std::vector<std::string> m_oDelimiters;
    int m_iByteOrder = TCPIP_BYTEORDER_NATIVE;
    int m_iFramingSize = 0;
    int m_iMatchMode = TCPIP_MATCH_NONE;
    uint16_t m_usPort = 0;
    std::string m_oAddress;
    int m_iProtocol = TCPIP_PROTOCOL_TCP;
    sockaddr_in m_oPeerAddress{};
    int m_iPeerAddressLength = sizeof(sockaddr_in);
    std::atomic<bool> m_bActive{false};

    // Users of m_iSocket hold it shared while they block on the socket; CloseSocket first shuts
    // the socket down (which wakes them) and closes it only when they have let go, so that a
    // descriptor number reused at once by the system never reaches a stale user.
    std::shared_mutex m_oSocketGuard;
    // Senders take turns, so that the bytes of two messages never interleave.
    CVelMutex m_oSendMutex;
    // Guards the request counter and the outcome; nothing is called under it.
    std::mutex m_oRequestMutex;
    Outcome m_oOutcome;
    // Peer address and length of passive UDP, written by the receive thread.
    std::mutex m_oPeerMutex;
    unsigned m_uRequestCounter = 0;
    bool m_bCounted = false;
    std::atomic<bool> m_bShutdown{false};
};
