#include "veltraceservercontainer.h"

#include "velapplication.h"
#include "veltcpipsocket.h"
#include "veltime.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>

// ---------------------------------------------------------------------------------------------
// Session

namespace
{

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CVelTraceMonitorClient::CVelTraceMonitorClient(CVelTraceServerContainer* poContainer, int iIndex,
                                               CVelTraceServer* poTraceServer, int iLoginTimeLimitMs)
    : CVelTCPIPServerClient(poContainer, iIndex), m_poTraceServer(poTraceServer),
      m_iLoginTimeLimitMs(iLoginTimeLimitMs)
{
    m_oNameFilters["*"] = 0;
}

CVelTraceMonitorClient::~CVelTraceMonitorClient()
{
    Shutdown();
}

std::string CVelTraceMonitorClient::ClassNameOf(const std::string& oSourceName)
{
    const size_t uSlash = oSourceName.rfind('/');
    return uSlash == std::string::npos ? oSourceName : oSourceName.substr(uSlash + 1);
}

void CVelTraceMonitorClient::OnDataReceived(const char* pData, int iLength)
{
    // The session keeps its own stream of request bytes; the connection's buffer is not used.
    ClearBuffer();
    if (m_bEnding)
    {
        // Read so that the connection ends cleanly, and dropped: nothing is answered any more.
        m_uDrainedBytes += iLength > 0 ? static_cast<size_t>(iLength) : 0;
        if (m_uDrainedBytes > END_DRAIN_BYTES)
            DropConnection();
        return;
    }
    ProcessRequestBytes(pData, iLength);
}

void CVelTraceMonitorClient::OnConnecting()
{
    CVelTCPIPServerClient::OnConnecting();
    // Before the new tool's socket is published: the receive thread is not reading yet.
    ResetRequestStream();
    // The new tool has to log in itself; in turn with a trace message on its way to the tool
    // before, which must go to that tool's socket, not to the new one.
    {
        CVelMutexLock oToolTurn(m_oToolTurn);
        m_bLoggedIn = false;
    }
    m_bEarlyRequestTraced = false;
    m_llConnectedAtMs = SteadyMs();
}

void CVelTraceMonitorClient::OnConnectionChanged(bool bConnected, int iSocket)
{
    CVelTCPIPServerClient::OnConnectionChanged(bConnected, iSocket);
    if (!bConnected && m_bEnding)
        m_oEnded.Signal();
}

bool CVelTraceMonitorClient::BeginEnding(int iTimeoutMs)
{
    m_oEnded.Reset();
    m_bEnding = true;
    if (GetState() != TCPIP_STATE_CONNECTED)
        return false;
    return EndSending(iTimeoutMs) == TCPIP_OK;
}

bool CVelTraceMonitorClient::WaitEnded(int iTimeoutMs)
{
    // A report of the end that came before this wait has signalled the event already.
    return GetState() != TCPIP_STATE_CONNECTED || m_oEnded.Wait(iTimeoutMs) ||
           GetState() != TCPIP_STATE_CONNECTED;
}

void CVelTraceMonitorClient::OnReceivePass()
{
    if (m_bLoggedIn || GetState() != TCPIP_STATE_CONNECTED ||
        SteadyMs() - m_llConnectedAtMs.load() < m_iLoginTimeLimitMs)
        return;
    VEL_TRACE(g_oGlobalTrace, TRACE_WARNING,
              "Monitor tool did not log in within " << m_iLoginTimeLimitMs << " ms: connection closed.");
    // On the receive thread: the end is reported when this call returns, which frees the slot.
    DisconnectReq(0);
}

void CVelTraceMonitorClient::ProcessRequestBytes(const char* pData, int iLength)
{
    if (pData != nullptr && iLength > 0)
        m_oRequestStream.append(pData, static_cast<size_t>(iLength));
    const std::string oHeader = CVelMonitorTelegram().Serialize().substr(0, 4);
    for (;;)
    {
        // Whatever precedes a header is garbage (or the rest of a dropped telegram).
        const size_t uHeader = m_oRequestStream.find(oHeader);
        if (uHeader == std::string::npos)
        {
            // A header may have begun in the last bytes.
            if (m_oRequestStream.size() > 3)
                m_oRequestStream.erase(0, m_oRequestStream.size() - 3);
            return;
        }
        m_oRequestStream.erase(0, uHeader);
        if (m_oRequestStream.size() < 8)
            return;
        const int32_t iLength32 = CVelTelegram::GetInt(m_oRequestStream.data() + 4);
        if (iLength32 < 0 || iLength32 > MAX_REQUEST_PAYLOAD)
        {
            // Not the start of a request: look for the next header.
            m_oRequestStream.erase(0, 1);
            continue;
        }
        const size_t uTotal = static_cast<size_t>(iLength32) + 12;
        if (m_oRequestStream.size() < uTotal)
            return;
        CVelMonitorTelegram oRequest(m_oRequestStream.data(), static_cast<int>(uTotal));
        m_oRequestStream.erase(0, uTotal);
        if (oRequest.IsValid())
            HandleRequest(oRequest);
    }
}

void CVelTraceMonitorClient::HandleRequest(CVelMonitorTelegram& oRequest)
{
    oRequest.ResetReadPosition();
    // Until the login succeeds only the login is answered; every other request is ignored,
    // without a reply, as if it had not come: the login is the same for every installation, but
    // a tool that does not even send it learns nothing and changes nothing.
    if (!m_bLoggedIn && oRequest.GetCode() != MONITOR_LOGIN_REQ)
    {
        if (!m_bEarlyRequestTraced.exchange(true))
            VEL_TRACE(g_oGlobalTrace, TRACE_WARNING, "Monitor request before a successful login ignored.");
        return;
    }
    switch (oRequest.GetCode())
    {
    case MONITOR_LOGIN_REQ:
    {
        std::string oUser;
        std::string oPassword;
        if (oRequest.ReadString(oUser) && oRequest.ReadString(oPassword))
            Login(oUser, oPassword);
        break;
    }
    case MONITOR_START_REQ:
        StartMonitoring();
        break;
    case MONITOR_STOP_REQ:
        StopMonitoring();
        break;
    case MONITOR_APPINFO_REQ:
        SendApplicationInfo();
        break;
    case MONITOR_IDFILTER_REQ:
    {
        int32_t iCount = 0;
        if (!oRequest.ReadInt(iCount))
            break;
        std::list<std::pair<int32_t, int32_t>> oPairs;
        // Stops at the end of the payload, whatever count the request claims.
        for (int32_t i = 0; i < iCount; ++i)
        {
            int32_t iId = 0;
            int32_t iMask = 0;
            if (!oRequest.ReadInt(iId) || !oRequest.ReadInt(iMask))
                break;
            oPairs.emplace_back(iId, iMask);
        }
        SetIdFilters(oPairs);
        break;
    }
    case MONITOR_SOURCELIST_REQ:
        SendSourceList();
        break;
    case MONITOR_NAMEFILTER_REQ:
    {
        std::string oClassName;
        int32_t iMask = 0;
        if (!oRequest.ReadString(oClassName) || !oRequest.ReadInt(iMask))
            break;
        const bool bTaken = SetNameFilter(oClassName, static_cast<uint32_t>(iMask));
        Reply(CVelMonitorTelegram::BuildCodeInt(MONITOR_NAMEFILTER_CNF, bTaken ? 0 : 1));
        break;
    }
    case MONITOR_SOURCENAME_REQ:
    {
        int32_t iId = 0;
        if (oRequest.ReadInt(iId))
            SendSourceName(iId);
        break;
    }
    case MONITOR_TRACE_ACK:
    {
        int32_t iValue = 0;
        if (oRequest.ReadInt(iValue))
            OnAck();
        break;
    }
    default:
        break;
    }
}

void CVelTraceMonitorClient::Reply(const CVelMonitorTelegram& oTelegram)
{
    const std::string oBytes = oTelegram.Serialize();
    Send(oBytes.data(), static_cast<int>(oBytes.size()), 1000);
}

void CVelTraceMonitorClient::OnAck()
{
    m_bAckMissing = false;
    m_oAck.Signal();
}

int CVelTraceMonitorClient::Login(const std::string& oUser, const std::string& oPassword)
{
    std::string oConfiguredUser;
    std::string oConfiguredPassword;
    if (m_poTraceServer != nullptr)
        m_poTraceServer->GetMonitorLogin(oConfiguredUser, oConfiguredPassword);
    // The tool sends the password scrambled; the scrambled forms are compared.
    const bool bUser = m_poTraceServer != nullptr && oUser == oConfiguredUser;
    const bool bPassword = m_poTraceServer != nullptr && oPassword == oConfiguredPassword;
    const int iResult = bUser ? (bPassword ? 0 : 2) : (bPassword ? 1 : 3);
    const bool bWasLoggedIn = m_bLoggedIn.exchange(iResult == 0);
    // The class-name filters the session kept count from the login on (and no longer after a
    // failed one): every source's levels are updated before the tool learns the result.
    if (bWasLoggedIn != (iResult == 0))
        UpdateSourcesOfClass("*");
    Reply(CVelMonitorTelegram::BuildCodeInt(MONITOR_LOGIN_CNF, iResult));
    return iResult;
}

void CVelTraceMonitorClient::StartMonitoring()
{
    Reply(CVelMonitorTelegram::BuildCode(MONITOR_START_CNF));
    m_bMonitoring = true;
}

void CVelTraceMonitorClient::StopMonitoring()
{
    Reply(CVelMonitorTelegram::BuildCode(MONITOR_STOP_CNF));
    m_bMonitoring = false;
}

void CVelTraceMonitorClient::SendApplicationInfo()
{
    // Within a bound: the end of the program may hold the application while it waits for this
    // session's receive thread.
    std::string oText;
    if (!CVelBaseApplication::GetApplicationText(oText))
        oText = "unknown Application";
    Reply(CVelMonitorTelegram::BuildCodeString(MONITOR_APPINFO_CNF, oText));
}

void CVelTraceMonitorClient::SetIdFilters(const std::list<std::pair<int32_t, int32_t>>& oPairs)
{
    size_t uRefused = 0;
    std::list<int32_t> oKept;
    {
        CVelMutexLock oLock(m_oSessionMutex);
        for (const auto& oPair : oPairs)
        {
            auto oIt = m_oIdFilters.find(oPair.first);
            if (oIt == m_oIdFilters.end())
            {
                if (m_oIdFilters.size() >= MAX_ID_FILTERS)
                {
                    ++uRefused;
                    continue;
                }
                oIt = m_oIdFilters.emplace(oPair.first, IdFilter()).first;
            }
            oIt->second.uMask =
                static_cast<uint32_t>(CVelTraceServer::WidenMask(static_cast<uint32_t>(oPair.second)));
            oKept.push_back(oPair.first);
        }
    }
    if (uRefused != 0)
        VEL_TRACE(g_oGlobalTrace, TRACE_WARNING,
                  "Monitor source-id filters refused: " << uRefused << " new ids, the session keeps "
                                                        << MAX_ID_FILTERS << " filters already.");
    if (m_poTraceServer != nullptr)
        for (const int32_t iId : oKept)
            m_poTraceServer->UpdateMonitorMask(iId, true);
    Reply(CVelMonitorTelegram::BuildCodeInt(MONITOR_IDFILTER_CNF, oPairs.empty() || uRefused != 0 ? 1 : 0));
}

bool CVelTraceMonitorClient::SetNameFilter(const std::string& oClassName, uint32_t uMask)
{
    if (oClassName.size() > MAX_CLASS_NAME_LENGTH)
    {
        VEL_TRACE(g_oGlobalTrace, TRACE_WARNING,
                  "Monitor class-name filter refused: a name of " << oClassName.size() << " bytes (at most "
                                                                  << MAX_CLASS_NAME_LENGTH << ").");
        return false;
    }
    bool bRoom = true;
    {
        CVelMutexLock oLock(m_oSessionMutex);
        auto oIt = m_oNameFilters.find(oClassName);
        if (oIt != m_oNameFilters.end())
            oIt->second = uMask;
        else if (m_oNameFilters.size() < MAX_NAME_FILTERS)
            m_oNameFilters.emplace(oClassName, uMask);
        else
            bRoom = false;
    }
    if (!bRoom)
    {
        VEL_TRACE(g_oGlobalTrace, TRACE_WARNING,
                  "Monitor class-name filter refused: the session keeps " << MAX_NAME_FILTERS
                                                                          << " filters already.");
        return false;
    }
    // Sources that registered before the filter produce its levels from now on as well.
    UpdateSourcesOfClass(oClassName);
    return true;
}

void CVelTraceMonitorClient::UpdateSourcesOfClass(const std::string& oClassName)
{
    if (m_poTraceServer == nullptr)
        return;
    // Noted before the sources are listed: a source that registers meanwhile, and so is not in
    // the list, asks again for its mask, which then holds the change.
    m_poTraceServer->NoteMonitorFilterChange();
    std::list<std::pair<int32_t, std::string>> oSources;
    m_poTraceServer->GetSourceList(oSources);
    for (const auto& oSource : oSources)
        if (oClassName == "*" || ClassNameOf(oSource.second) == oClassName)
            m_poTraceServer->UpdateMonitorMask(oSource.first, true);
}

void CVelTraceMonitorClient::SendSourceList()
{
    std::list<std::pair<int32_t, std::string>> oSources;
    if (m_poTraceServer != nullptr)
        m_poTraceServer->GetSourceList(oSources);
    Reply(CVelMonitorTelegram::BuildIdNameList(MONITOR_SOURCELIST_CNF, oSources));
}

void CVelTraceMonitorClient::AddNameFilterById(const std::string& oClassName, uint32_t uMask)
{
    const int32_t iId = m_poTraceServer != nullptr ? m_poTraceServer->FindSourceByName(oClassName) : -1;
    if (iId == -1)
    {
        Reply(CVelMonitorTelegram::BuildCodeInt(MONITOR_NAMEFILTER_CNF, 1));
        return;
    }
    bool bExisting = false;
    {
        CVelMutexLock oLock(m_oSessionMutex);
        auto oIt = m_oIdFilters.find(iId);
        bExisting = oIt != m_oIdFilters.end();
        if (bExisting)
            oIt->second.uMask |= uMask;
        else
            m_oIdFilters[iId].uMask = uMask;
    }
    if (bExisting)
        m_poTraceServer->UpdateMonitorMask(iId, true);
    Reply(CVelMonitorTelegram::BuildCodeInt(MONITOR_NAMEFILTER_CNF, 0));
}

void CVelTraceMonitorClient::SendSourceName(int32_t iId)
{
    const std::string oName =
        m_poTraceServer != nullptr ? m_poTraceServer->GetSourceName(iId) : std::string();
    Reply(CVelMonitorTelegram::BuildCodeIntString(MONITOR_SOURCENAME_CNF, iId, oName));
}

uint32_t CVelTraceMonitorClient::GetIdMask(int32_t iId)
{
    CVelMutexLock oLock(m_oSessionMutex);
    auto oIt = m_oIdFilters.find(iId);
    return oIt == m_oIdFilters.end() ? 0 : oIt->second.uMask;
}

std::vector<int32_t> CVelTraceMonitorClient::GetFilterIds()
{
    std::vector<int32_t> oIds;
    CVelMutexLock oLock(m_oSessionMutex);
    for (const auto& oEntry : m_oIdFilters)
        oIds.push_back(oEntry.first);
    return oIds;
}

std::map<std::string, uint32_t> CVelTraceMonitorClient::GetNameFilters()
{
    CVelMutexLock oLock(m_oSessionMutex);
    return m_oNameFilters;
}

size_t CVelTraceMonitorClient::GetIdFilterCount()
{
    CVelMutexLock oLock(m_oSessionMutex);
    return m_oIdFilters.size();
}

uint32_t CVelTraceMonitorClient::GetNameMask(const std::string& oClassName)
{
    CVelMutexLock oLock(m_oSessionMutex);
    auto oIt = m_oNameFilters.find(oClassName);
    if (oIt == m_oNameFilters.end())
        oIt = m_oNameFilters.find("*");
    return oIt == m_oNameFilters.end() ? 0 : oIt->second;
}

void CVelTraceMonitorClient::SendTraceMessage(const CVelTraceMsg& oMessage)
{
    int iResult = TCPIP_OK;
    {
        // Held from the login check to the end of the send: the tool may leave and the next one
        // be accepted on this session meanwhile, and a message judged for the one that logged in
        // must not go to one that has not.
        CVelMutexLock oToolTurn(m_oToolTurn);
        if (!m_bLoggedIn)
            return;
        const int32_t iId = oMessage.GetSourceId();
        const uint32_t uLevel = static_cast<uint32_t>(oMessage.GetLevel());
        const std::string oClassName =
            ClassNameOf(m_poTraceServer != nullptr ? m_poTraceServer->GetSourceName(iId) : std::string());
        const bool bIdMatch = (GetIdMask(iId) & uLevel) != 0;
        const bool bNameMatch = (GetNameMask(oClassName) & uLevel) != 0;
        if (!bIdMatch && !bNameMatch)
            return;
        const std::string oBytes =
            CVelMonitorTelegram::BuildTraceMessage(MONITOR_TRACE_IND, iId, static_cast<int32_t>(uLevel),
                                                   oMessage.FormatLine(oClassName.c_str(), ' '))
                .Serialize();
        // An acknowledgement left from an earlier message must not stand for this one; a message
        // that did not go out has nothing to wait for.
        m_oAck.Reset();
        iResult = Send(oBytes.data(), static_cast<int>(oBytes.size()), 1000);
    }
    if (iResult == TCPIP_TIMEOUT)
    {
        // A tool that has not read for a second is let go rather than holding up every
        // further message for another second.
        DisconnectReq(0);
        return;
    }
    if (iResult != TCPIP_OK || m_bAckMissing)
        return;
    if (m_poTraceServer != nullptr && !m_poTraceServer->MayWaitForMonitors())
        return;
    // A tool that missed an acknowledgement is not waited for again until it acknowledges,
    // so that it costs the trace server one second, not one per message.
    if (!m_oAck.Wait(1000))
        m_bAckMissing = true;
}

// ---------------------------------------------------------------------------------------------
// Container

CVelTraceServerContainer::CVelTraceServerContainer(uint32_t uMaxConnections, uint32_t uReserveConnections,
                                                   const std::string& oAddress, uint16_t usPort,
                                                   CVelTraceServer* poTraceServer, int iLoginTimeLimitMs)
    : CVelTCPIPServerContainer(uMaxConnections, uReserveConnections, oAddress, usPort, false),
      m_poTraceServer(poTraceServer), m_iLoginTimeLimitMs(iLoginTimeLimitMs)
{
    Arm();
    WarnOfReachableListening(oAddress, usPort);
}

void CVelTraceServerContainer::WarnOfReachableListening(const std::string& oConfiguredAddress,
                                                        uint16_t usConfiguredPort)
{
    // Judged by the address the listening socket got (a host name resolved, 0.0.0.0 as it is),
    // so that nothing listening warns of nothing.
    CVelTraceMonitorClient* poSession = GetSession(0);
    std::string oBound;
    uint16_t usPort = 0;
    if (poSession == nullptr || poSession->GetLocalAddress(oBound, usPort) != TCPIP_OK)
        return;
    // Port 0 lets the system pick one: the tools find it only here.
    if (usConfiguredPort == 0)
        VEL_TRACE(g_oGlobalTrace, TRACE_INFO,
                  "Trace monitor port " << usPort << ": the system picked it for Port=0.");
    in_addr oAddress{};
    if (inet_pton(AF_INET, oBound.c_str(), &oAddress) == 1 && (ntohl(oAddress.s_addr) >> 24) == 127)
        return;
    VEL_TRACE(g_oGlobalTrace, TRACE_WARNING,
              "Trace monitor listens on " << oConfiguredAddress << ", where other machines can reach it: the "
                                          << "monitor login is fixed and the same for every installation.");
}

CVelTraceServerContainer::~CVelTraceServerContainer()
{
    LetToolsReadToTheEnd();
    ShutdownSessions();
}

void CVelTraceServerContainer::LetToolsReadToTheEnd()
{
    // A slot that listened again now would take a tool that then waits for nothing.
    StopArming();
    // One deadline for the whole end, the sends still in progress included: however many tools
    // are connected, the end waits END_DRAIN_MS at most.
    const veltcpip::CDeadline oDeadline(END_DRAIN_MS);
    std::vector<CVelTraceMonitorClient*> oEnding;
    for (CVelTCPIPServerClient* poConnection : GetSessions())
    {
        auto* poSession = static_cast<CVelTraceMonitorClient*>(poConnection);
        // A tool that has not logged in was sent nothing and may not hold the end.
        if (poSession->IsLoggedIn() && poSession->BeginEnding(oDeadline.Remaining()))
            oEnding.push_back(poSession);
    }
    for (CVelTraceMonitorClient* poSession : oEnding)
        poSession->WaitEnded(oDeadline.Remaining());
}

std::unique_ptr<IVelTraceMonitors> CVelTraceServerContainer::Create(uint32_t uMaxConnections,
                                                                    uint32_t uReserveConnections,
                                                                    const std::string& oAddress,
                                                                    uint16_t usPort, CVelTraceServer& oServer)
{
    return std::make_unique<CVelTraceServerContainer>(uMaxConnections, uReserveConnections, oAddress, usPort,
                                                      &oServer);
}

std::unique_ptr<CVelTCPIPServerClient> CVelTraceServerContainer::CreateNewClass(int iIndex)
{
    auto poSession =
        std::make_unique<CVelTraceMonitorClient>(this, iIndex, m_poTraceServer, m_iLoginTimeLimitMs);
    // Named by its index, so that the trace lines of a session (and of its threads) say which one
    // they are about.
    poSession->SetObjectName(("CVelTraceServerContainer:Session" + std::to_string(iIndex)).c_str());
    return poSession;
}

CVelTraceMonitorClient* CVelTraceServerContainer::GetSession(int iPosition)
{
    return static_cast<CVelTraceMonitorClient*>(CVelTCPIPServerContainer::GetSession(iPosition));
}

void CVelTraceServerContainer::OnClientState(int iIndex, bool bConnected)
{
    std::vector<int32_t> oIds;
    if (!bConnected)
    {
        CVelMutexLock oLock(m_oPoolMutex);
        if (Slot* poSlot = FindSlot(iIndex))
            oIds = static_cast<CVelTraceMonitorClient*>(poSlot->poConnection.get())->GetFilterIds();
    }
    CVelTCPIPServerContainer::OnClientState(iIndex, bConnected);
    if (m_poTraceServer != nullptr)
        for (int32_t iId : oIds)
            m_poTraceServer->UpdateMonitorMask(iId, true);
}

void CVelTraceServerContainer::ForwardMessage(const CVelTraceMsg& oMessage)
{
    // Sent outside the pool mutex: a tool that is slow to acknowledge or has stopped reading
    // must hold up neither its pool nor the sessions' own notifications. The sessions live as
    // long as the container, which the trace server keeps while it forwards.
    for (CVelTCPIPServerClient* poConnection : GetSessions())
    {
        auto* poSession = static_cast<CVelTraceMonitorClient*>(poConnection);
        if (poSession->IsMonitoring())
            poSession->SendTraceMessage(oMessage);
    }
}

int32_t CVelTraceServerContainer::GetMonitorMask(int32_t iSourceId)
{
    uint32_t uMask = 0;
    for (CVelTCPIPServerClient* poConnection : GetSessions())
        uMask |= static_cast<CVelTraceMonitorClient*>(poConnection)->GetIdMask(iSourceId);
    if (m_poTraceServer != nullptr)
        uMask |= static_cast<uint32_t>(
            GetNameMask(CVelTraceMonitorClient::ClassNameOf(m_poTraceServer->GetSourceName(iSourceId))));
    return static_cast<int32_t>(uMask);
}

int32_t CVelTraceServerContainer::GetNameMask(const std::string& oClassName)
{
    uint32_t uMask = 0;
    CVelMutexLock oLock(m_oPoolMutex);
    // By the connection's own state: a session serves its tool from the moment it is connected,
    // a little before its slot is marked so.
    // A tool that has not logged in decides nothing, not even through the filters a session
    // kept from the tool before.
    for (CVelTCPIPServerClient* poConnection : GetSessions())
    {
        auto* poSession = static_cast<CVelTraceMonitorClient*>(poConnection);
        if (poSession->GetState() == TCPIP_STATE_CONNECTED && poSession->IsLoggedIn())
            uMask |= poSession->GetNameMask(oClassName);
    }
    return static_cast<int32_t>(uMask);
}
