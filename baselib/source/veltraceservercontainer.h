// The trace-monitor server: a pool of sessions, one per connected monitor tool. A session
// answers the tool's requests (login, start and stop, application info, sources, filters) and
// forwards each trace message that passes its filters, waiting for the tool's acknowledgement.
#pragma once

#include "veltcpipserver.h"
#include "veltracemonitor.h"
#include "veltraceserver.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CVelTraceServerContainer;

class CVelTraceMonitorClient : public CVelTCPIPServerClient
{
public:
    // A tool that has not logged in successfully iLoginTimeLimitMs after it connected is let go.
    CVelTraceMonitorClient(CVelTraceServerContainer* poContainer, int iIndex, CVelTraceServer* poTraceServer,
                           int iLoginTimeLimitMs);
    ~CVelTraceMonitorClient() override;

    // Requests arrive as a byte stream: whole telegrams are cut from it however TCP splits or
    // merges them.
    void OnDataReceived(const char* pData, int iLength) override;
    void OnConnectionChanged(bool bConnected, int iSocket) override;
    virtual void OnAck();
    // 0 accepted, 1 user name unknown, 2 password wrong, 3 both wrong; the reply is sent.
    virtual int Login(const std::string& oUser, const std::string& oPassword);
    virtual void StartMonitoring();
    virtual void StopMonitoring();
    virtual void SendApplicationInfo();
    virtual void SetIdFilters(const std::list<std::pair<int32_t, int32_t>>& oPairs);
    virtual void SendSourceList();
    virtual void AddNameFilterById(const std::string& oClassName, uint32_t uMask);
    virtual void SendSourceName(int32_t iId);

    // On the trace server's worker: sends the message when it passes a filter and waits up to a
    // second for the acknowledgement. Only a tool that has logged in is sent anything.
    void SendTraceMessage(const CVelTraceMsg& oMessage);
    bool IsLoggedIn() const { return m_bLoggedIn.load(); }

    // The end of a session: the sending side ends, so that the tool reads every message sent and
    // then the end, and whatever the tool still sends (acknowledgements) is read and dropped up to
    // END_DRAIN_BYTES. Closing at once instead would reset the connection while the tool's
    // acknowledgements lie unread, and the tool would lose what it had not read yet. False when
    // no tool is connected, or a send in progress did not finish within iTimeoutMs.
    bool BeginEnding(int iTimeoutMs);
    // True when the tool has gone (or none was there) within the time.
    bool WaitEnded(int iTimeoutMs);
    // Bytes a tool may still send after the end began; beyond them the connection is dropped.
    static constexpr size_t END_DRAIN_BYTES = 64 * 1024;
    bool IsMonitoring() const { return m_bMonitoring.load(); }
    uint32_t GetIdMask(int32_t iId);
    std::vector<int32_t> GetFilterIds();
    std::map<std::string, uint32_t> GetNameFilters();
    size_t GetIdFilterCount();
    // The class-name filter for a class, or that of "*" when the class has none.
    uint32_t GetNameMask(const std::string& oClassName);

    // The stream path of OnDataReceived: appends the bytes and handles every whole telegram.
    void ProcessRequestBytes(const char* pData, int iLength);
    // Drops an unfinished request; on the receive thread or while not connected.
    void ResetRequestStream() { m_oRequestStream.clear(); }
    // Handles one valid request telegram.
    void HandleRequest(CVelMonitorTelegram& oRequest);

    // The part of a source name after its last "/" (the whole name without one).
    static std::string ClassNameOf(const std::string& oSourceName);
    // Longest request accepted; a longer announced one is taken for garbage.
    static constexpr int32_t MAX_REQUEST_PAYLOAD = 1024 * 1024;
    // A class name is a C++ identifier of a few dozen characters: a longer one names no class.
    static constexpr size_t MAX_CLASS_NAME_LENGTH = 256;
    // Class-name filters one session keeps, "*" included; a new name beyond them is refused
    // (one already kept may still change its mask), so a tool cannot grow the program at will.
    static constexpr size_t MAX_NAME_FILTERS = 256;
    // Source-id filters one session keeps; a request may name many ids at once, so new ids beyond
    // this are not kept (ids already kept may still change their masks).
    static constexpr size_t MAX_ID_FILTERS = 4096;

protected:
    // A new tool starts a new stream and has to log in itself: what the previous one left
    // unfinished is dropped, and its login cleared before anything can reach the new one.
    void OnConnecting() override;
    void OnReceivePass() override;

private:
    void Reply(const CVelMonitorTelegram& oTelegram);
    // False (and a WARNING) when the name is too long or the session has no room for it.
    bool SetNameFilter(const std::string& oClassName, uint32_t uMask);
    // After a change of what this session asks for by class name ("*": of every class): the
    // trace server notes it and updates the monitor masks of the registered sources of the class.
    void UpdateSourcesOfClass(const std::string& oClassName);

    CVelEvent m_oAck;
    struct IdFilter
    {
        std::string oText;
        uint32_t uMask = 0;
    };
    std::map<int32_t, IdFilter> m_oIdFilters;
    // Guards both filter maps. Taken after the pool's mutex where both are held (the pool asks its
    // sessions for their masks and filter ids under its own), never before it; nothing is called
    // or waited for under it.
    CVelMutex m_oSessionMutex;
    CVelTraceServer* m_poTraceServer;
    std::atomic<bool> m_bMonitoring{false};
    std::map<std::string, uint32_t> m_oNameFilters;
    // Bytes of a request not yet complete; receive thread only.
    std::string m_oRequestStream;
    // Set by a successful login of the connected tool; a new tool starts without it.
    std::atomic<bool> m_bLoggedIn{false};
    // Guards the login flag against a change of tool: taken by a trace message from its login
    // check to the end of its send, and by OnConnecting to clear the login before a new tool's
    // socket is published. A trace message takes the session mutex, the trace server's source and
    // login mutex and the connection's send turn inside it, each briefly; a send under it is
    // bounded by its time-out.
    CVelMutex m_oToolTurn;
    std::atomic<bool> m_bAckMissing{false};
    const int m_iLoginTimeLimitMs;
    // When the current tool connected (steady clock, ms).
    std::atomic<int64_t> m_llConnectedAtMs{0};
    // A request before the login is traced once per connection.
    std::atomic<bool> m_bEarlyRequestTraced{false};
    // Set by BeginEnding: received bytes are counted and dropped (receive thread only after it).
    std::atomic<bool> m_bEnding{false};
    size_t m_uDrainedBytes = 0;
    CVelEvent m_oEnded;
};

class CVelTraceServerContainer : public CVelTCPIPServerContainer, public IVelTraceMonitors
{
public:
    // Time a connected tool has to log in successfully before its connection is closed and
    // its slot freed, so that idle or half-sent connections cannot hold every slot. A tool
    // that has logged in is never let go for being quiet.
    static constexpr int LOGIN_TIME_LIMIT_MS = 10000;
    // How long the end of the container waits for the tools to read to the end of what they were
    // sent and leave (all tools together): the program's end is delayed by at most this.
    static constexpr int END_DRAIN_MS = 2000;

    CVelTraceServerContainer(uint32_t uMaxConnections, uint32_t uReserveConnections,
                             const std::string& oAddress, uint16_t usPort, CVelTraceServer* poTraceServer,
                             int iLoginTimeLimitMs = LOGIN_TIME_LIMIT_MS);
    ~CVelTraceServerContainer() override;

    // The trace server's factory for its monitor container.
    static std::unique_ptr<IVelTraceMonitors> Create(uint32_t uMaxConnections, uint32_t uReserveConnections,
                                                     const std::string& oAddress, uint16_t usPort,
                                                     CVelTraceServer& oServer);

    std::unique_ptr<CVelTCPIPServerClient> CreateNewClass(int iIndex) override;
    void OnClientState(int iIndex, bool bConnected) override;

    void ForwardMessage(const CVelTraceMsg& oMessage) override;
    int32_t GetMonitorMask(int32_t iSourceId) override;
    int32_t GetNameMask(const std::string& oClassName) override;

    CVelTraceMonitorClient* GetSession(int iPosition);

private:
    // One WARNING when the monitor listens on an address that is not a loopback one; one INFO
    // naming the port the system picked when the configured port is 0.
    void WarnOfReachableListening(const std::string& oConfiguredAddress, uint16_t usConfiguredPort);
    // Ends every session's sending side and waits, within END_DRAIN_MS, for the tools to go.
    void LetToolsReadToTheEnd();

    CVelTraceServer* m_poTraceServer;
    int m_iLoginTimeLimitMs;
};
