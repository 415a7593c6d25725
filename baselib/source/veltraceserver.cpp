#include "veltraceserver.h"

#include "veltraceservercontainer.h"

#include "velfile.h"
#include "veloptionexchange.h"
#include "velpassword.h"
#include "velpath.h"
#include "velstring.h"
#include "velthread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <new>
#include <thread>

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

// Takes the queue in batches. Woken when more than half the reserve waits, by the stop request,
// and otherwise every 3 s; after the stop request it drains the queue once more, so nothing that
// was posted before the server was withdrawn is lost.
class CVelTraceServer::CWorkerThread
{
public:
    explicit CWorkerThread(CVelTraceServer& oServer) : m_oServer(oServer) {}
    ~CWorkerThread() { EndBy(nullptr); }
    // False when the system gave no thread.
    bool Start()
    {
        // The worker never takes the termination signals: their handling stops this thread and
        // must not find it interrupted.
        return StartThreadWithoutTerminationSignals([this] { Run(); }, m_oThread);
    }
    // Asks the worker to write what is queued and end, and joins it. With a deadline it waits
    // only until then: false when the worker is still inside a write (to a pipe nobody reads,
    // say); the thread is then not joined, and neither this object nor its server may go.
    bool EndBy(const std::chrono::steady_clock::time_point* poDeadline)
    {
        if (!m_oThread.joinable())
        {
            return true;
        }
        {
            std::lock_guard<std::mutex> oLock(m_oServer.m_oQueueMutex);
            m_oServer.m_bStopRequested = true;
        }
        m_oServer.m_oWake.notify_all();
        if (poDeadline != nullptr)
        {
            std::unique_lock<std::mutex> oLock(m_oServer.m_oQueueMutex);
            if (!m_oEnded.wait_until(oLock, *poDeadline, [this] { return m_bEnded; }))
            {
                return false;
            }
        }
        m_oThread.join();
        return true;
    }

private:
    void Run()
    {
        for (;;)
        {
            bool bStop;
            {
                std::unique_lock<std::mutex> oLock(m_oServer.m_oQueueMutex);
                m_oServer.m_oWake.wait_for(
                    oLock, std::chrono::milliseconds(3000),
                    [this] { return m_oServer.m_bStopRequested || m_oServer.m_bWakeRequested; });
                m_oServer.m_bWakeRequested = false;
                bStop = m_oServer.m_bStopRequested;
            }
            m_oServer.ProcessQueue(true);
            if (bStop)
            {
                break;
            }
        }
        // Notified under the lock: a waiter that sees the flag joins and destroys this object.
        std::lock_guard<std::mutex> oLock(m_oServer.m_oQueueMutex);
        m_bEnded = true;
        m_oEnded.notify_all();
    }

    CVelTraceServer& m_oServer;
    std::thread m_oThread;
    // Guarded by the server's queue mutex.
    bool m_bEnded = false;
    std::condition_variable m_oEnded;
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
    DropMonitors();
}

void CVelTraceServer::SetInstance()
{
    {
        std::lock_guard<std::mutex> oLock(g_oTraceServerMutex);
        g_poTraceServerInstance = this;
    }
    ReportOptionWarnings();
    CreateMonitorContainer();
}

void CVelTraceServer::ReportOptionWarnings()
{
    CVelTraceServer* poInstance = GetInstance();
    const bool bInstance = poInstance == this;
    Release(poInstance);
    if (!bInstance)
    {
        return;
    }
    std::vector<std::pair<int, std::string>> oWarnings;
    oWarnings.swap(m_oOptionWarnings);
    for (const auto& oWarning : oWarnings)
    {
        g_oGlobalTrace.Write(oWarning.first, oWarning.second);
    }
}

void CVelTraceServer::Stop()
{
    StopUntil(nullptr);
}

bool CVelTraceServer::StopBy(std::chrono::steady_clock::time_point oDeadline)
{
    if (!StopUntil(&oDeadline))
    {
        return false;
    }
    // The container's end lets the tools read to the end of what they were sent, for up to its
    // own bound: begun only when that fits before the deadline, otherwise the tools' connections
    // end with the process.
    return !HasMonitors() || std::chrono::steady_clock::now() +
                                     std::chrono::milliseconds(CVelTraceServerContainer::END_DRAIN_MS) <=
                                 oDeadline;
}

bool CVelTraceServer::StopUntil(const std::chrono::steady_clock::time_point* poDeadline)
{
    {
        std::unique_lock<std::mutex> oLock(g_oTraceServerMutex);
        if (g_poTraceServerInstance == this)
        {
            g_poTraceServerInstance = nullptr;
        }
        // Every user that got the server before it was withdrawn posts before giving it back.
        auto oUsersGone = [this] { return m_iUseCount == 0; };
        if (poDeadline == nullptr)
        {
            m_oUsersGone.wait(oLock, oUsersGone);
        }
        else if (!m_oUsersGone.wait_until(oLock, *poDeadline, oUsersGone))
        {
            return false;
        }
    }
    m_bStopping.store(true);
    if (m_poWorker != nullptr && !m_poWorker->EndBy(poDeadline))
    {
        return false;
    }
    m_poWorker.reset();
    // What a server that was not ready kept back, written once: after the first stop (the
    // concrete server's) nothing may reach its outputs any more, as the worker's last pass.
    if (m_bWriteSynchronously.exchange(false))
    {
        // Counted up to the last pass, which writes this line too.
        WriteQueued();
        const size_t uNotForwarded = m_uNotForwarded.exchange(0);
        if (uNotForwarded != 0)
        {
            {
                std::lock_guard<std::mutex> oLock(m_oQueueMutex);
                m_oQueue.push_back(std::make_unique<CVelTraceMsg>(
                    TRACE_WARNING, 0,
                    (std::to_string(uNotForwarded) +
                     " trace messages were not sent to the trace monitors: no trace worker thread ran.")
                        .c_str()));
                ++m_uPending;
            }
            WriteQueued();
        }
    }
    return true;
}

void CVelTraceServer::StartWorker()
{
    auto poWorker = std::make_unique<CWorkerThread>(*this);
    if (poWorker->Start())
    {
        m_poWorker = std::move(poWorker);
        return;
    }
    // Without a worker every message is written by the thread that posts it, to the console and
    // the log (not to the monitors, see m_oWriteMutex): slower for the posting threads, but
    // nothing of the log is lost and nothing waits for a thread that never came.
    m_bWriteSynchronously.store(true);
    static const char s_szText[] =
        "The trace worker thread could not be started: trace messages are written synchronously.";
    std::fprintf(stderr, "%s\n", s_szText);
    // Queued only: the concrete server that writes it is not built yet. The first message
    // posted to the finished server writes it.
    std::lock_guard<std::mutex> oLock(m_oQueueMutex);
    m_oQueue.push_back(std::make_unique<CVelTraceMsg>(TRACE_ERROR, 0, s_szText));
    ++m_uPending;
}

void CVelTraceServer::WriteQueued()
{
    // A message traced while this thread writes (by a monitor connection, say) is written by the
    // loop below, not by a nested one.
    thread_local const CVelTraceServer* t_poWriting = nullptr;
    if (t_poWriting == this || OnOwnDescriptorTable())
    {
        return;
    }
    std::lock_guard<std::mutex> oLock(m_oWriteMutex);
    const CVelTraceServer* poOuter = t_poWriting;
    t_poWriting = this;
    while (ProcessQueue(false))
    {
    }
    t_poWriting = poOuter;
}

std::string CVelTraceServer::GetOptionsPath() const
{
    if (!m_oOptionsPath.empty())
    {
        return m_oOptionsPath;
    }
    return GetModuleDirectory() + "Trace.ini";
}

void CVelTraceServer::LoadOptions()
{
    LoadOptions(GetOptionsPath());
}

void CVelTraceServer::LoadOptions(const std::string& oFilePath)
{
    m_oOptionsPath = oFilePath;
    CVelTraceServerOptions oOptions(this, oFilePath);
    oOptions.Exchange(0);
    ReportOptionWarnings();
}

bool CVelTraceServer::ReadObjectOption(const char* pszKey, const char* pszClassName)
{
    if (pszKey == nullptr)
    {
        return false;
    }
    // A plain settings object: reading must not reload the live server's switches.
    CVelIniOptions oFile(GetOptionsPath().c_str(), 0);
    std::string oText =
        oFile.GetValue((std::string("Trace-") + (pszClassName ? pszClassName : "")).c_str(), pszKey, "0");
    bool bValue = false;
    FromString(bValue, oText);
    return bValue;
}

void CVelTraceServer::Enqueue(std::unique_ptr<CVelTraceMsg> poMessage)
{
    if (poMessage == nullptr)
    {
        return;
    }
    bool bWake;
    {
        std::lock_guard<std::mutex> oLock(m_oQueueMutex);
        m_oQueue.push_back(std::move(poMessage));
        ++m_uPending;
        bWake = m_oQueue.size() > size_t(m_iQueueReserve / 2);
        if (bWake)
        {
            m_bWakeRequested = true;
        }
    }
    if (bWake)
    {
        m_oWake.notify_one();
    }
    if (m_bWriteSynchronously.load())
    {
        WriteQueued();
    }
}

void CVelTraceServer::PostText(int iLevel, int32_t iSourceId, const char* pszText)
{
    if (pszText == nullptr)
    {
        return;
    }
    // Trace objects post from anywhere, destructors included: a message that finds no memory is
    // lost, and the poster goes on.
    try
    {
        Enqueue(std::make_unique<CVelTraceMsg>(iLevel, iSourceId, pszText));
    }
    catch (const std::bad_alloc&)
    {
    }
}

bool CVelTraceServer::ProcessQueue(bool bWorker)
{
    {
        std::lock_guard<std::mutex> oLock(m_oQueueMutex);
        if (m_oQueue.empty())
        {
            return false;
        }
    }
    if (!IsReady())
    {
        return false;
    }
    std::vector<std::unique_ptr<CVelTraceMsg>> oBatch;
    try
    {
        oBatch.reserve(size_t(m_iQueueReserve));
    }
    catch (const std::bad_alloc&)
    {
        // The queue starts again without room set aside; the swap needs none.
    }
    {
        std::lock_guard<std::mutex> oLock(m_oQueueMutex);
        oBatch.swap(m_oQueue);
    }
    for (std::unique_ptr<CVelTraceMsg>& poMessage : oBatch)
    {
        try
        {
            HandleMessage(*poMessage, bWorker);
        }
        catch (const std::bad_alloc&)
        {
            // A line that cannot be formed for want of memory is lost; the others are written.
        }
        poMessage.reset();
        --m_uPending;
    }
    Flush();
    return true;
}

void CVelTraceServer::HandleMessage(CVelTraceMsg& oMessage, bool bWorker)
{
    if (oMessage.GetText() == s_pszUnregisterRequest)
    {
        RemoveSource(oMessage.GetSourceId());
        return;
    }
    std::string oSource;
    if (m_bSaveMsg.load() || m_bMonitorOn.load() || m_bConsoleOutput.load())
    {
        oSource = GetSourceName(oMessage.GetSourceId());
    }
    if (m_bSaveMsg.load())
    {
        SaveMessage(oMessage, oSource.c_str());
    }
    if (m_bConsoleOutput.load())
    {
        std::string oLine = oMessage.FormatLine(oSource.c_str(), ' ');
        oLine += '\n';
        std::fwrite(oLine.data(), 1, oLine.size(), stdout);
        std::fflush(stdout);
    }
    if (m_bMonitorOn.load())
    {
        if (bWorker)
        {
            ForwardToMonitors(oMessage, oSource.c_str());
        }
        else
        {
            ++m_uNotForwarded;
        }
    }
}

CVelTraceServer::CMonitorsUse::CMonitorsUse(CVelTraceServer& oServer) : m_oServer(oServer)
{
    std::lock_guard<std::mutex> oLock(m_oServer.m_oMonitorMutex);
    m_poMonitors = m_oServer.m_poMonitors.get();
    if (m_poMonitors != nullptr)
    {
        ++m_oServer.m_iMonitorUses;
    }
}

CVelTraceServer::CMonitorsUse::~CMonitorsUse()
{
    if (m_poMonitors == nullptr)
    {
        return;
    }
    std::lock_guard<std::mutex> oLock(m_oServer.m_oMonitorMutex);
    if (--m_oServer.m_iMonitorUses == 0)
    {
        m_oServer.m_oMonitorUsesReturned.notify_all();
    }
}

bool CVelTraceServer::HasMonitors()
{
    std::lock_guard<std::mutex> oLock(m_oMonitorMutex);
    return m_poMonitors != nullptr;
}

void CVelTraceServer::DropMonitors()
{
    std::unique_ptr<IVelTraceMonitors> poOld;
    {
        std::unique_lock<std::mutex> oLock(m_oMonitorMutex);
        poOld.swap(m_poMonitors);
        // No new use can be taken now; the ones out end soon, as none waits for this thread.
        m_oMonitorUsesReturned.wait(oLock, [this] { return m_iMonitorUses == 0; });
    }
    // Destroyed outside the mutex: its sessions report their end to this server, which looks
    // for the container under that mutex.
    poOld.reset();
}

void CVelTraceServer::CreateMonitorContainer()
{
    if (!m_bMonitorOn.load() || !IsMonitorPort(m_iMonitorPort))
    {
        return;
    }
    TraceMonitorFactory pfnFactory;
    {
        std::lock_guard<std::mutex> oLock(g_oTraceServerMutex);
        pfnFactory = g_pfnMonitorFactory != nullptr ? g_pfnMonitorFactory : &CVelTraceServerContainer::Create;
    }
    if (HasMonitors())
    {
        return;
    }
    // Built without the monitor mutex: the container's connections trace, and their first trace
    // registers with this server, which asks the monitors under that mutex.
    std::unique_ptr<IVelTraceMonitors> poNew = pfnFactory(m_uMaxConnections, m_uReserveConnections,
                                                          m_oMonitorAddress, uint16_t(m_iMonitorPort), *this);
    std::lock_guard<std::mutex> oLock(m_oMonitorMutex);
    if (m_poMonitors == nullptr)
    {
        m_poMonitors.swap(poNew);
    }
    // A container that lost the race goes when poNew does, after the mutex is released.
}

void CVelTraceServer::SetMonitorOn(bool bOn)
{
    m_bMonitorOn.store(bOn);
    if (bOn)
    {
        CreateMonitorContainer();
        return;
    }
    DropMonitors();
}

bool CVelTraceServer::ForwardToMonitors(const CVelTraceMsg& oMessage, const char* pszSource)
{
    (void)pszSource;
    CMonitorsUse oMonitors(*this);
    if (oMonitors)
    {
        oMonitors->ForwardMessage(oMessage);
    }
    return true;
}

bool CVelTraceServer::MayWaitForMonitors() const
{
    return !m_bStopping.load() && m_uPending.load() <= MAX_ACK_WAIT_BACKLOG;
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

int32_t CVelTraceServer::AskMonitors(const CMonitorsUse& oMonitors, int32_t iId,
                                     const std::string& oClassName)
{
    if (!oMonitors)
    {
        return 0;
    }
    return WidenMask(
        uint32_t(iId != -1 ? oMonitors->GetMonitorMask(iId) : oMonitors->GetNameMask(oClassName)));
}

void CVelTraceServer::RegisterSource(CVelTrace& oTrace)
{
    CMonitorsUse oMonitors(*this);
    int32_t iId = oTrace.GetId();
    int32_t iConfigured = m_iMask.load();
    int32_t iMonitorMask = 0;
    // A source that registered before is asked for by its id, a new one by its class name.
    bool bKnown = iId != -1;
    for (int iAsking = 1;; ++iAsking)
    {
        const uint64_t uChanges = m_uMonitorFilterChanges.load();
        const int32_t iAsked = AskMonitors(oMonitors, bKnown ? iId : -1, oTrace.CopyClassName());
        std::lock_guard<std::mutex> oLock(m_oSourceAndLoginMutex);
        auto oIt = bKnown ? m_oSources.find(iId) : m_oSources.end();
        if (bKnown && oIt == m_oSources.end())
        {
            // Removed meanwhile (ids are never given again): registered as a new source.
            bKnown = false;
            continue;
        }
        if (uChanges != m_uMonitorFilterChanges.load() && iAsking < MAX_MASK_ASKINGS)
        {
            continue;
        }
        if (bKnown)
        {
            oIt->second.oObjectName = oTrace.CopyObjectName();
            oIt->second.oClassName = oTrace.CopyClassName();
            if (oMonitors)
            {
                oIt->second.iMonitorMask = iAsked;
            }
            iConfigured = oIt->second.iConfiguredMask;
            iMonitorMask = oIt->second.iMonitorMask;
        }
        else
        {
            iId = m_iNextId++;
            TraceSourceInfo& oInfo = m_oSources[iId];
            oInfo.oObjectName = oTrace.CopyObjectName();
            oInfo.oClassName = oTrace.CopyClassName();
            oInfo.iMonitorMask = iAsked;
            oInfo.iConfiguredMask = iConfigured;
            iMonitorMask = iAsked;
        }
        break;
    }
    oTrace.SetId(iId);
    oTrace.SetMask(WidenMask(uint32_t(iConfigured | iMonitorMask)));
}

int32_t CVelTraceServer::GetSourceMask(int32_t iId)
{
    std::lock_guard<std::mutex> oLock(m_oSourceAndLoginMutex);
    auto oIt = m_oSources.find(iId);
    if (oIt == m_oSources.end())
    {
        return m_iMask.load();
    }
    return WidenMask(uint32_t(oIt->second.iMonitorMask | oIt->second.iConfiguredMask));
}

void CVelTraceServer::RemoveSource(int32_t iId)
{
    std::lock_guard<std::mutex> oLock(m_oSourceAndLoginMutex);
    m_oSources.erase(iId);
}

std::string CVelTraceServer::GetSourceName(int32_t iId)
{
    std::lock_guard<std::mutex> oLock(m_oSourceAndLoginMutex);
    auto oIt = m_oSources.find(iId);
    if (oIt == m_oSources.end())
    {
        return std::string();
    }
    return oIt->second.oObjectName + "/" + oIt->second.oClassName;
}

int32_t CVelTraceServer::FindSourceByName(const std::string& oClassName)
{
    std::lock_guard<std::mutex> oLock(m_oSourceAndLoginMutex);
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
    std::lock_guard<std::mutex> oLock(m_oSourceAndLoginMutex);
    for (const auto& oEntry : m_oSources)
    {
        oList.emplace_back(oEntry.first, oEntry.second.oObjectName + "/" + oEntry.second.oClassName);
    }
}

void CVelTraceServer::UpdateMonitorMask(int32_t iId, bool bActive)
{
    // A change of its own: a registration or another update that asked before it asks again.
    NoteMonitorFilterChange();
    for (int iAsking = 1;; ++iAsking)
    {
        const uint64_t uChanges = m_uMonitorFilterChanges.load();
        int32_t iNew = 0;
        if (bActive)
        {
            iNew = AskMonitors(CMonitorsUse(*this), iId, std::string());
        }
        std::lock_guard<std::mutex> oLock(m_oSourceAndLoginMutex);
        if (uChanges != m_uMonitorFilterChanges.load() && iAsking < MAX_MASK_ASKINGS)
        {
            continue;
        }
        auto oIt = m_oSources.find(iId);
        if (oIt != m_oSources.end() && oIt->second.iMonitorMask != iNew)
        {
            oIt->second.iMonitorMask = iNew;
            ++m_iChangeCount;
        }
        return;
    }
}

void CVelTraceServer::SetSourceMask(int32_t iId, int32_t iMask)
{
    std::lock_guard<std::mutex> oLock(m_oSourceAndLoginMutex);
    auto oIt = m_oSources.find(iId);
    if (oIt != m_oSources.end() && oIt->second.iConfiguredMask != iMask)
    {
        oIt->second.iConfiguredMask = iMask;
        ++m_iChangeCount;
    }
}

void CVelTraceServer::SetSaveMsg(bool bOn)
{
    if (bOn)
        PrepareOutputs();
    m_bSaveMsg.store(bOn);
}

void CVelTraceServer::SetMask(int32_t iMask)
{
    m_iMask.store(iMask);
    ++m_iChangeCount;
}

void CVelTraceServer::SetMonitorLogin(const std::string& oUser, const std::string& oPassword)
{
    CVelPassword oScrambled(1);
    oScrambled.Set(oPassword);
    std::lock_guard<std::mutex> oLock(m_oSourceAndLoginMutex);
    m_oMonitorUser = oUser;
    m_oMonitorPassword = oScrambled.Get();
}

void CVelTraceServer::GetMonitorLogin(std::string& oUser, std::string& oScrambledPassword)
{
    std::lock_guard<std::mutex> oLock(m_oSourceAndLoginMutex);
    oUser = m_oMonitorUser;
    oScrambledPassword = m_oMonitorPassword;
}

// ---------------------------------------------------------------------------------------------

namespace
{

// A number of Trace.ini read whole, whatever its size: a value beyond every type is still a
// value outside its key's range and is named as the file has it, never taken as the default.
struct IniNumber
{
    long long llValue;
    std::string oText;
};

// The key's number, or the default when the key is missing or holds no number.
IniNumber ReadIniNumber(const CVelOptionExchange& oContext, const char* pszSection, const char* pszKey,
                        long long llDefault)
{
    IniNumber oNumber{llDefault, std::to_string(llDefault)};
    std::string oText;
    if (oContext.ReadValue(pszSection, pszKey, oText))
    {
        ReadWholeNumber(oText, oNumber.llValue, oNumber.oText);
    }
    return oNumber;
}

// A pool size from the file within 0..MAX_MONITOR_CONNECTIONS; a larger or negative value would
// ask for that many threads and slots.
uint32_t ClampConnections(const char* pszKey, const IniNumber& oValue,
                          std::vector<std::pair<int, std::string>>& oWarnings)
{
    if (oValue.llValue >= 0 && oValue.llValue <= CVelTraceServer::MAX_MONITOR_CONNECTIONS)
    {
        return uint32_t(oValue.llValue);
    }
    const std::string oBound = std::to_string(CVelTraceServer::MAX_MONITOR_CONNECTIONS);
    oWarnings.emplace_back(TRACE_WARNING, std::string("Trace.ini: [Monitor] ") + pszKey + "=" + oValue.oText +
                                              " is outside 0.." + oBound + "; " + oBound + " is used.");
    return CVelTraceServer::MAX_MONITOR_CONNECTIONS;
}

// A level key or switch of [Trace]: any number other than 0 switches it on (Info=2 as Info=1);
// what is not a number is 0. A value other than 0 and 1 is traced with what it counts as.
bool SwitchOn(const char* pszKey, const IniNumber& oValue,
              std::vector<std::pair<int, std::string>>& oWarnings)
{
    if (oValue.llValue != 0 && oValue.llValue != 1)
    {
        oWarnings.emplace_back(TRACE_WARNING, std::string("Trace.ini: [Trace] ") + pszKey + "=" +
                                                  oValue.oText + " is neither 0 nor 1; 1 is used.");
    }
    return oValue.llValue != 0;
}

// [Trace] Debug within 0..3: a deeper value asks for the most detail there is, a negative one
// for none, each traced with what is used.
int DebugDepth(const IniNumber& oValue, std::vector<std::pair<int, std::string>>& oWarnings)
{
    const int iUsed = oValue.llValue < 0 ? 0 : oValue.llValue > 3 ? 3 : int(oValue.llValue);
    if (iUsed != oValue.llValue)
    {
        oWarnings.emplace_back(TRACE_WARNING, "Trace.ini: [Trace] Debug=" + oValue.oText +
                                                  " is outside 0..3; " + std::to_string(iUsed) + " is used.");
    }
    return iUsed;
}

} // namespace

CVelTraceServerOptions::CVelTraceServerOptions(CVelTraceServer* poServer, const std::string& oFilePath)
    : CVelIniOptions(oFilePath.c_str(), 0), m_poServer(poServer)
{
}

void CVelTraceServerOptions::DoExchange(CVelOptionExchange& oContext)
{
    TraceServerDefaults oDefaults;
    GetTraceServerDefaults(oDefaults);
    const bool bWrite = oContext.m_nMode == 1;
    CVelTraceServer& oServer = *m_poServer;

    if (bWrite)
    {
        // The switches are written as numbers, 0 and 1.
        const int iMask = oServer.GetMask();
        int iDebug = (iMask & TRACE_DEBUG3) ? 3 : (iMask & TRACE_DEBUG2) ? 2 : (iMask & TRACE_DEBUG) ? 1 : 0;
        int iError = (iMask & TRACE_ERROR) != 0;
        int iInfo = (iMask & TRACE_INFO) != 0;
        int iWarning = (iMask & TRACE_WARNING) != 0;
        ExchangeValue(oContext, "Trace", "Debug", iDebug, 0);
        ExchangeValue(oContext, "Trace", "Error", iError, 0);
        ExchangeValue(oContext, "Trace", "Info", iInfo, 0);
        ExchangeValue(oContext, "Trace", "Warning", iWarning, 0);

        int iConsole = oServer.GetConsoleOutput();
        int iMonitor = oServer.GetMonitorOn();
        int iSave = oServer.GetSaveMsg();
        ExchangeValue(oContext, "Trace", "ConsoleOutput", iConsole, int(oDefaults.bConsoleOutput));
        ExchangeValue(oContext, "Trace", "MonitorOn", iMonitor, int(oDefaults.bMonitorOn));
        ExchangeValue(oContext, "Trace", "SaveMsg", iSave, int(oDefaults.bSaveMsg));

        std::string oAddress = oServer.m_oMonitorAddress;
        int iPort = oServer.m_iMonitorPort;
        unsigned int uMax = oServer.m_uMaxConnections;
        unsigned int uReserve = oServer.m_uReserveConnections;
        ExchangeValue(oContext, "Monitor", "IPAddress", oAddress, oDefaults.oIPAddress);
        ExchangeValue(oContext, "Monitor", "Port", iPort, int(oDefaults.iPort));
        ExchangeValue(oContext, "Monitor", "MaxConnections", uMax, unsigned(oDefaults.iMaxConnections));
        ExchangeValue(oContext, "Monitor", "ReserveConnections", uReserve,
                      unsigned(oDefaults.iReserveConnections));
    }
    else
    {
        // Numbers are read whole: a value beyond 32 bits is outside its key's range like any
        // other, not a text that leaves the default.
        std::vector<std::pair<int, std::string>>& oWarnings = oServer.m_oOptionWarnings;
        int iMask = 0;
        switch (DebugDepth(ReadIniNumber(oContext, "Trace", "Debug", 0), oWarnings))
        {
        case 1:
            iMask |= TRACE_DEBUG;
            break;
        case 2:
            iMask |= TRACE_DEBUG2;
            break;
        case 3:
            iMask |= TRACE_DEBUG3;
            break;
        default:
            break;
        }
        iMask |= SwitchOn("Info", ReadIniNumber(oContext, "Trace", "Info", 0), oWarnings) ? TRACE_INFO : 0;
        iMask |= SwitchOn("Error", ReadIniNumber(oContext, "Trace", "Error", 0), oWarnings) ? TRACE_ERROR : 0;
        iMask |= SwitchOn("Warning", ReadIniNumber(oContext, "Trace", "Warning", 0), oWarnings)
                     ? TRACE_WARNING
                     : 0;
        oServer.SetMask(iMask == 0 ? oDefaults.iMask : iMask);
        oServer.SetConsoleOutput(
            SwitchOn("ConsoleOutput",
                     ReadIniNumber(oContext, "Trace", "ConsoleOutput", oDefaults.bConsoleOutput), oWarnings));
        oServer.m_bMonitorOn.store(SwitchOn(
            "MonitorOn", ReadIniNumber(oContext, "Trace", "MonitorOn", oDefaults.bMonitorOn), oWarnings));
        oServer.SetSaveMsg(
            SwitchOn("SaveMsg", ReadIniNumber(oContext, "Trace", "SaveMsg", oDefaults.bSaveMsg), oWarnings));

        ExchangeValue(oContext, "Monitor", "IPAddress", oServer.m_oMonitorAddress, oDefaults.oIPAddress);
        const IniNumber oPort = ReadIniNumber(oContext, "Monitor", "Port", oDefaults.iPort);
        // Held within 32 bits without wrapping: a port beyond them stays outside 0..65535.
        oServer.m_iMonitorPort = int32_t(std::clamp<long long>(oPort.llValue, INT32_MIN, INT32_MAX));
        if (!CVelTraceServer::IsMonitorPort(oServer.m_iMonitorPort) && oServer.m_bMonitorOn.load())
        {
            oWarnings.emplace_back(TRACE_ERROR,
                                   "Trace.ini: [Monitor] Port=" + oPort.oText +
                                       " is outside 0..65535; the trace monitor does not listen.");
        }
        oServer.m_uMaxConnections = ClampConnections(
            "MaxConnections", ReadIniNumber(oContext, "Monitor", "MaxConnections", oDefaults.iMaxConnections),
            oWarnings);
        oServer.m_uReserveConnections = ClampConnections(
            "ReserveConnections",
            ReadIniNumber(oContext, "Monitor", "ReserveConnections", oDefaults.iReserveConnections),
            oWarnings);
    }
    oServer.SetMonitorLogin(oDefaults.oMonitorUser, oDefaults.oMonitorPassword);
}

// ---------------------------------------------------------------------------------------------

namespace
{

CVelLocalTime DayOf(const CVelLocalTime& oTime)
{
    return CVelLocalTime(oTime.GetDay(), oTime.GetMonth(), oTime.GetYear(), 0, 0, 0, 0, oTime.GetTimeZone());
}

bool SameDay(const CVelLocalTime& oFirst, const CVelLocalTime& oSecond)
{
    return oFirst.GetYear() == oSecond.GetYear() && oFirst.GetMonth() == oSecond.GetMonth() &&
           oFirst.GetDay() == oSecond.GetDay();
}

} // namespace

CVelFileTraceServer::CVelFileTraceServer(const char* pszDirectory, const char* pszExtension)
    : m_oCurrentDay(DayOf(CVelLocalTime::Now())), m_oDirectory(pszDirectory ? pszDirectory : ""),
      m_oExtension(pszExtension ? pszExtension : ".log")
{
}

CVelFileTraceServer::~CVelFileTraceServer()
{
    Stop();
    std::lock_guard<std::mutex> oLock(m_oFileMutex);
    m_oFile.Release();
}

void CVelFileTraceServer::PrepareOutputs()
{
    std::lock_guard<std::mutex> oLock(m_oFileMutex);
    m_oFile.Reserve();
}

void CVelFileTraceServer::OpenDailyFile(const CVelLocalTime& oTime)
{
    if (!SameDay(oTime, m_oCurrentDay))
    {
        m_oCurrentDay = DayOf(oTime);
        m_oFile.Close();
    }
    if (!m_oFile.IsOpen())
    {
        char szDate[16];
        std::snprintf(szDate, sizeof(szDate), "%04d%02d%02d", int(m_oCurrentDay.GetYear()) % 10000,
                      int(m_oCurrentDay.GetMonth()), int(m_oCurrentDay.GetDay()));
        m_oFile.Open(m_oDirectory + "Trace" + szDate + m_oExtension);
    }
}

bool CVelFileTraceServer::SaveMessage(const CVelTraceMsg& oMessage, const char* pszSource)
{
    std::lock_guard<std::mutex> oLock(m_oFileMutex);
    OpenDailyFile(oMessage.GetTime());
    if (m_oFile.IsOpen() &&
        !m_oFile.Write(oMessage.FormatLine(pszSource ? pszSource : "Unknown ", '\t') + '\n'))
    {
        // A failed write (full disk, removed file) is retried with a fresh open.
        m_oFile.Close();
    }
    return true;
}

namespace
{

// The regular file at the path opened for appending, or -1 with errno set.
int OpenRegularForAppending(const std::string& oPath)
{
    // Non-blocking: a FIFO without a reader would otherwise hold the worker, and with it the
    // program's end, until someone reads it.
    const int iFd =
        open(oPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (iFd == -1)
        return -1;
    struct stat oStat
    {
    };
    if (fstat(iFd, &oStat) != 0 || !S_ISREG(oStat.st_mode))
    {
        close(iFd);
        errno = EINVAL;
        return -1;
    }
    return iFd;
}

} // namespace

void CVelFileTraceServer::CLogFile::Reserve()
{
    if (m_iFd == -1)
        m_iFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (m_iSpareFd == -1 && m_iFd != -1)
        m_iSpareFd = fcntl(m_iFd, F_DUPFD_CLOEXEC, 0);
}

bool CVelFileTraceServer::CLogFile::Open(const std::string& oPath)
{
    m_bOpen = false;
    int iFd = OpenRegularForAppending(oPath);
    if (iFd == -1 && (errno == EMFILE || errno == ENFILE) && m_iSpareFd != -1)
    {
        // The spare's place is taken by the file at once, unless another thread opens something
        // in between; it is taken again below as soon as a descriptor is free.
        close(m_iSpareFd);
        m_iSpareFd = -1;
        iFd = OpenRegularForAppending(oPath);
    }
    if (iFd == -1)
        return false;
    if (m_iFd == -1)
    {
        m_iFd = iFd;
    }
    else if (dup3(iFd, m_iFd, O_CLOEXEC) != -1)
    {
        // The file now lies on the log's own descriptor; the one it was opened on becomes the
        // spare, or goes.
        if (m_iSpareFd == -1)
            m_iSpareFd = iFd;
        else
            close(iFd);
    }
    else
    {
        close(m_iFd);
        m_iFd = iFd;
    }
    if (m_iSpareFd == -1)
        m_iSpareFd = fcntl(m_iFd, F_DUPFD_CLOEXEC, 0);
    m_bOpen = true;
    return true;
}

bool CVelFileTraceServer::CLogFile::Write(const std::string& oBytes)
{
    size_t uDone = 0;
    while (m_bOpen && uDone < oBytes.size())
    {
        const ssize_t iWritten = write(m_iFd, oBytes.data() + uDone, oBytes.size() - uDone);
        if (iWritten < 0 && errno == EINTR)
            continue;
        if (iWritten <= 0)
            return false;
        uDone += static_cast<size_t>(iWritten);
    }
    return m_bOpen;
}

void CVelFileTraceServer::CLogFile::Release()
{
    for (int* piFd : {&m_iFd, &m_iSpareFd})
    {
        if (*piFd != -1)
            close(*piFd);
        *piFd = -1;
    }
    m_bOpen = false;
}
