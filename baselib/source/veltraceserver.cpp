#include "veltraceserver.h"

#include <atomic>

namespace
{

// The instance pointer and every server's use count. Constant-initialised and trivially
// destructible, so trace objects used during static construction or destruction find them intact.
std::mutex g_oTraceServerMutex;
CVelTraceServer* g_poTraceServerInstance = nullptr;
TraceMonitorFactory g_pfnMonitorFactory = nullptr;
std::atomic<uint64_t> g_uNextServerSerial{1};

const char* const s_pszUnregisterRequest = "SPECIAL: DELETE REQ";

} // namespace

class CVelTraceServer::CWorkerThread
{
};

void GetTraceServerDefaults(TraceServerDefaults& oDefaults)
{
    oDefaults = TraceServerDefaults();
}

CVelTraceServer* CVelTraceServer::GetInstance()
{
    std::lock_guard<std::mutex> oLock(g_oTraceServerMutex);
    if (g_poTraceServerInstance != nullptr)
    {
        ++g_poTraceServerInstance->m_iUseCount;
    }
    return g_poTraceServerInstance;
}

void CVelTraceServer::Release(CVelTraceServer* poServer)
{
    if (poServer == nullptr)
    {
        return;
    }
    std::lock_guard<std::mutex> oLock(g_oTraceServerMutex);
    if (--poServer->m_iUseCount == 0)
    {
        poServer->m_oUsersGone.notify_all();
    }
}

void CVelTraceServer::SetMonitorFactory(TraceMonitorFactory pfnFactory)
{
    std::lock_guard<std::mutex> oLock(g_oTraceServerMutex);
    g_pfnMonitorFactory = pfnFactory;
}

CVelTraceServer::CVelTraceServer() : m_uSerial(g_uNextServerSerial.fetch_add(1))
{
    TraceServerDefaults oDefaults;
    GetTraceServerDefaults(oDefaults);
    m_iMask.store(oDefaults.iMask);
    m_bConsoleOutput.store(oDefaults.bConsoleOutput);
    m_bMonitorOn.store(oDefaults.bMonitorOn);
    m_bSaveMsg.store(oDefaults.bSaveMsg);
    m_oMonitorAddress = oDefaults.oIPAddress;
    m_iMonitorPort = oDefaults.iPort;
    m_uMaxConnections = uint32_t(oDefaults.iMaxConnections);
    m_uReserveConnections = uint32_t(oDefaults.iReserveConnections);
    m_oQueue.reserve(size_t(m_iQueueReserve));
    StartWorker();
}

CVelTraceServer::~CVelTraceServer()
{
    Stop();
}

void CVelTraceServer::SetInstance()
{
    {
        std::lock_guard<std::mutex> oLock(g_oTraceServerMutex);
        g_poTraceServerInstance = this;
    }
    CreateMonitorContainer();
}

void CVelTraceServer::Stop()
{
    std::unique_lock<std::mutex> oLock(g_oTraceServerMutex);
    if (g_poTraceServerInstance == this)
    {
        g_poTraceServerInstance = nullptr;
    }
    m_oUsersGone.wait(oLock, [this] { return m_iUseCount == 0; });
}

void CVelTraceServer::StartWorker() {}

void CVelTraceServer::LoadOptions() {}

void CVelTraceServer::LoadOptions(const std::string& oFilePath)
{
    m_oOptionsPath = oFilePath;
}

void CVelTraceServer::Enqueue(std::unique_ptr<CVelTraceMsg> poMessage)
{
    (void)poMessage;
}

void CVelTraceServer::PostText(int iLevel, int32_t iSourceId, const char* pszText)
{
    (void)iLevel;
    (void)iSourceId;
    (void)pszText;
    (void)s_pszUnregisterRequest;
}

std::shared_ptr<IVelTraceMonitors> CVelTraceServer::GetMonitors()
{
    std::lock_guard<std::mutex> oLock(m_oMonitorMutex);
    return m_poMonitors;
}

void CVelTraceServer::CreateMonitorContainer()
{
    if (!m_bMonitorOn.load())
    {
        return;
    }
    TraceMonitorFactory pfnFactory;
    {
        std::lock_guard<std::mutex> oLock(g_oTraceServerMutex);
        pfnFactory = g_pfnMonitorFactory;
    }
    std::lock_guard<std::mutex> oLock(m_oMonitorMutex);
    if (m_poMonitors == nullptr && pfnFactory != nullptr)
    {
        m_poMonitors = pfnFactory(m_uMaxConnections, m_uReserveConnections, m_oMonitorAddress,
                                  uint16_t(m_iMonitorPort), *this);
    }
}

void CVelTraceServer::SetMonitorOn(bool bOn)
{
    m_bMonitorOn.store(bOn);
    if (bOn)
    {
        CreateMonitorContainer();
        return;
    }
    std::shared_ptr<IVelTraceMonitors> poOld;
    {
        std::lock_guard<std::mutex> oLock(m_oMonitorMutex);
        poOld.swap(m_poMonitors);
    }
}

bool CVelTraceServer::ForwardToMonitors(const CVelTraceMsg& oMessage, const char* pszSource)
{
    (void)pszSource;
    std::shared_ptr<IVelTraceMonitors> poMonitors = GetMonitors();
    if (poMonitors != nullptr)
    {
        poMonitors->ForwardMessage(oMessage);
    }
    return true;
}

int32_t CVelTraceServer::WidenMask(uint32_t uMask)
{
    uint32_t uBit = 1;
    while (uBit <= 32 && uBit <= uMask)
    {
        uBit *= 2;
    }
    return int32_t(uBit - 1);
}

void CVelTraceServer::RegisterSource(CVelTrace& oTrace)
{
    std::shared_ptr<IVelTraceMonitors> poMonitors = GetMonitors();
    int32_t iId = oTrace.GetId();
    int32_t iConfigured = m_iMask.load();
    int32_t iMonitorMask = 0;
    bool bKnown = false;
    if (iId != -1)
    {
        if (poMonitors != nullptr)
        {
            iMonitorMask = WidenMask(uint32_t(poMonitors->GetMonitorMask(iId)));
        }
        std::lock_guard<std::mutex> oLock(m_oSourceMutex);
        auto oIt = m_oSources.find(iId);
        if (oIt != m_oSources.end())
        {
            bKnown = true;
            oIt->second.oObjectName = oTrace.GetObjectName();
            oIt->second.oClassName = oTrace.GetClassName();
            if (poMonitors != nullptr)
            {
                oIt->second.iMonitorMask = iMonitorMask;
            }
            iConfigured = oIt->second.iConfiguredMask;
            iMonitorMask = oIt->second.iMonitorMask;
        }
    }
    if (!bKnown)
    {
        iMonitorMask = 0;
        if (poMonitors != nullptr)
        {
            iMonitorMask = WidenMask(uint32_t(poMonitors->GetNameMask(oTrace.GetClassName())));
        }
        std::lock_guard<std::mutex> oLock(m_oSourceMutex);
        iId = m_iNextId++;
        TraceSourceInfo& oInfo = m_oSources[iId];
        oInfo.oObjectName = oTrace.GetObjectName();
        oInfo.oClassName = oTrace.GetClassName();
        oInfo.iMonitorMask = iMonitorMask;
        oInfo.iConfiguredMask = iConfigured;
    }
    oTrace.SetId(iId);
    oTrace.SetMask(WidenMask(uint32_t(iConfigured | iMonitorMask)));
}

int32_t CVelTraceServer::GetSourceMask(int32_t iId)
{
    std::lock_guard<std::mutex> oLock(m_oSourceMutex);
    auto oIt = m_oSources.find(iId);
    if (oIt == m_oSources.end())
    {
        return m_iMask.load();
    }
    return WidenMask(uint32_t(oIt->second.iMonitorMask | oIt->second.iConfiguredMask));
}

void CVelTraceServer::RemoveSource(int32_t iId)
{
    std::lock_guard<std::mutex> oLock(m_oSourceMutex);
    m_oSources.erase(iId);
}

std::string CVelTraceServer::GetSourceName(int32_t iId)
{
    std::lock_guard<std::mutex> oLock(m_oSourceMutex);
    auto oIt = m_oSources.find(iId);
    if (oIt == m_oSources.end())
    {
        return std::string();
    }
    return oIt->second.oObjectName + "/" + oIt->second.oClassName;
}

int32_t CVelTraceServer::FindSourceByName(const std::string& oClassName)
{
    std::lock_guard<std::mutex> oLock(m_oSourceMutex);
    for (const auto& oEntry : m_oSources)
    {
        if (oEntry.second.oClassName == oClassName)
        {
            return oEntry.first;
        }
    }
    return -1;
}

void CVelTraceServer::GetSourceList(std::list<std::pair<int32_t, std::string>>& oList)
{
    oList.clear();
    std::lock_guard<std::mutex> oLock(m_oSourceMutex);
    for (const auto& oEntry : m_oSources)
    {
        oList.emplace_back(oEntry.first, oEntry.second.oObjectName + "/" + oEntry.second.oClassName);
    }
}

void CVelTraceServer::UpdateMonitorMask(int32_t iId, bool bActive)
{
    int32_t iNew = 0;
    if (bActive)
    {
        std::shared_ptr<IVelTraceMonitors> poMonitors = GetMonitors();
        if (poMonitors != nullptr)
        {
            iNew = poMonitors->GetMonitorMask(iId);
        }
    }
    std::lock_guard<std::mutex> oLock(m_oSourceMutex);
    auto oIt = m_oSources.find(iId);
    if (oIt != m_oSources.end() && oIt->second.iMonitorMask != iNew)
    {
        oIt->second.iMonitorMask = iNew;
        ++m_iChangeCount;
    }
}

void CVelTraceServer::SetSourceMask(int32_t iId, int32_t iMask)
{
    std::lock_guard<std::mutex> oLock(m_oSourceMutex);
    auto oIt = m_oSources.find(iId);
    if (oIt != m_oSources.end() && oIt->second.iConfiguredMask != iMask)
    {
        oIt->second.iConfiguredMask = iMask;
        ++m_iChangeCount;
    }
}

void CVelTraceServer::SetMask(int32_t iMask)
{
    m_iMask.store(iMask);
    ++m_iChangeCount;
}

void CVelTraceServer::SetMonitorLogin(const std::string& oUser, const std::string& oPassword)
{
    m_oMonitorUser = oUser;
    m_oMonitorPassword = oPassword;
}

void CVelTraceServer::GetMonitorLogin(std::string& oUser, std::string& oScrambledPassword)
{
    oUser = m_oMonitorUser;
    oScrambledPassword = m_oMonitorPassword;
}

bool CVelTraceServer::ReadObjectOption(const char* pszKey, const char* pszClassName)
{
    (void)pszKey;
    (void)pszClassName;
    return false;
}
