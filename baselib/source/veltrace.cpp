/*
 * Implements trace objects that register with the process's trace server on first use and post
 * texts filtered by a per-object level mask, plus the level-name table and message formatting.
 * GetSink and Write both go through AcquireServer, which takes one use of the server and registers
 * again when a name changed or the server instance differs. It also refreshes the mask when the
 * server's change count moved. Post then sends the text and always gives the use back. The level
 * names and "Global" are built in never-destroyed storage, and static initialisation also routes
 * time-layer errors to "Global".
 */
#include "veltrace.h"

#include "veltraceserver.h"

#include <new>
#include <utility>

namespace
{

// Unregister posts this text at TRACE_DEBUG under the source's id as its request to be forgotten.
const char* const s_pszUnregisterRequest = "SPECIAL: DELETE REQ";

// The table is a map keyed by code, so order here does not matter; a mask combination such as 3
// has no entry and prints the table's not-found text.
const CVelCodeTable::Entry s_aoTraceLevelNames[] = {
    {TRACE_NONE, "NONE"},   {TRACE_DEBUG3, "DEBUG3"},   {TRACE_DEBUG2, "DEBUG2"}, {TRACE_DEBUG, "DEBUG"},
    {TRACE_ERROR, "ERROR"}, {TRACE_WARNING, "WARNING"}, {TRACE_INFO, "INFO"},
};

// Objects that threads may still use while static destructors run at exit are built once in
// static storage and never destroyed.
template <class T>
class CImmortal
{
public:
    // Builds T in the object's own buffer with placement new; no destructor ever runs ~T, so the
    // object survives static destruction.
    template <class... TArgs>
    explicit CImmortal(TArgs&&... oArgs)
    {
        m_poObject = new (m_aStorage) T(std::forward<TArgs>(oArgs)...);
    }
    T& Get() { return *m_poObject; }

private:
    // Aligned for T so that constructing T in these bytes is well-formed.
    alignas(T) unsigned char m_aStorage[sizeof(T)];
    T* m_poObject;
};

const CVelCodeTable& TraceLevelNames()
{
    // A function-local static is built on the first call, and C++11 makes that one-time
    // construction thread-safe; the count is derived from the array, seven entries here.
    static CImmortal<CVelCodeTable> s_oNames(
        s_aoTraceLevelNames, int(sizeof(s_aoTraceLevelNames) / sizeof(s_aoTraceLevelNames[0])));
    return s_oNames.Get();
}

CVelTrace& GlobalTrace()
{
    // Class name "-" and object name "Global", with no parent.
    static CImmortal<CVelTrace> s_oGlobal("-", "Global");
    return s_oGlobal.Get();
}

// The time layer reports a zone out of range through this hook; the report goes to "Global".
void TraceTimeError(const std::string& oText)
{
    GlobalTrace().Write(TRACE_ERROR, oText);
}

bool InstallTimeErrorHook()
{
    // From here on the time layer's out-of-range reports are written at TRACE_ERROR through the
    // "Global" trace object.
    SetTimeErrorHook(&TraceTimeError);
    // Returns a value only so the install can initialise a namespace-scope bool during static
    // initialisation.
    return true;
}

} // namespace

// Both references point at never-destroyed objects, so they stay usable while static destructors
// run.
const CVelCodeTable& g_oTraceLevelNames = TraceLevelNames();
CVelTrace& g_oGlobalTrace = GlobalTrace();

namespace
{
const bool s_bTimeErrorHookInstalled = InstallTimeErrorHook();
} // namespace

// ---------------------------------------------------------------------------------------------

CVelCodeTable::CVelCodeTable(const Entry* poEntries, int iCount, int iFlag) : m_iFlag(iFlag)
{
    // A null entry array leaves the table empty, and then every lookup yields the not-found text.
    if (!m_oTable.empty() || poEntries == nullptr)
    {
        return;
    }
    for (int i = 0; i < iCount; ++i)
    {
        // A null text is stored as an empty string; emplace leaves an existing code untouched.
        m_oTable.emplace(poEntries[i].iCode, poEntries[i].pszText ? poEntries[i].pszText : "");
    }
}

CVelCodeTable::~CVelCodeTable() = default;

std::string CVelCodeTable::GetText(int32_t iCode) const
{
    auto oIt = m_oTable.find(iCode);
    if (oIt != m_oTable.end())
    {
        return oIt->second;
    }
    // For example, code 3 gives the fixed prefix followed by "3".
    return "Eintrag nicht gefunden, Code = " + std::to_string(iCode);
}

// ---------------------------------------------------------------------------------------------

CVelTraceMsg::CVelTraceMsg(int iLevel, int32_t iSourceId, const char* pszText)
{
    Set(iLevel, iSourceId, pszText);
}

CVelTraceMsg::~CVelTraceMsg() = default;

void CVelTraceMsg::Set(int iLevel, int32_t iSourceId, const char* pszText)
{
    // The time is taken when Set runs, not when the server later writes the message out.
    m_oTime = CVelLocalTime::Now();
    m_iLevel = iLevel;
    m_iSourceId = iSourceId;
    if (pszText != nullptr)
    {
        m_oText = pszText;
    }
}

std::string CVelTraceMsg::FormatLine(const char* pszSource, char cSeparator) const
{
    std::string oLine = ToString(m_oTime);
    oLine += cSeparator;
    oLine += TraceLevelNames().GetText(m_iLevel);
    oLine += cSeparator;
    // With separator '\t', level 1 and source "Global" the line is
    // "<time>\tERROR\tGlobal\t<text>"; a null source leaves an empty field between two separators.
    if (pszSource != nullptr)
    {
        oLine += pszSource;
    }
    oLine += cSeparator;
    oLine += m_oText;
    return oLine;
}

// ---------------------------------------------------------------------------------------------

CVelTraceSink& CVelTraceSink::operator=(CVelTraceSink&& oOther) noexcept
{
    // Without this guard a self-move would release the use and then copy the null pointer back.
    if (this != &oOther)
    {
        // The use this sink already held is given back before it adopts the other's.
        Release();
        m_poServer = oOther.m_poServer;
        oOther.m_poServer = nullptr;
    }
    return *this;
}

void CVelTraceSink::Release()
{
    if (m_poServer != nullptr)
    {
        CVelTraceServer::Release(m_poServer);
        // Nulling makes a second Release, or the destructor after it, do nothing.
        m_poServer = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------

CVelTrace::CVelTrace() = default;

CVelTrace::CVelTrace(const char* pszClassName, const char* pszObjectName, const CVelTrace* poParent)
{
    SetClassName(pszClassName);
    SetObjectName(pszObjectName, poParent);
}

CVelTrace::CVelTrace(const CVelTrace& oOther)
    : m_oObjectName(oOther.m_oObjectName), m_oClassName(oOther.m_oClassName)
{
}

CVelTrace& CVelTrace::operator=(const CVelTrace& oOther)
{
    if (this != &oOther)
    {
        SetClassName(oOther.m_oClassName.c_str());
        // A null parent takes the other's full object name verbatim instead of prefixing it again.
        SetObjectName(oOther.m_oObjectName.c_str(), nullptr);
    }
    return *this;
}

CVelTrace::~CVelTrace()
{
    Unregister();
}

void CVelTrace::SetObjectName(const char* pszName, const CVelTrace* poParent)
{
    // The name is built before the lock; the parent's name is read without taking the parent's
    // mutex.
    std::string oName = MakeObjectName(pszName, poParent);
    std::lock_guard<std::mutex> oLock(m_oNameMutex);
    // Only a changed name clears the registration flag; setting the same name keeps the current
    // registration.
    if (oName != m_oObjectName)
    {
        m_oObjectName = std::move(oName);
        m_bRegistered.store(false);
    }
}

void CVelTrace::SetClassName(const char* pszName)
{
    std::string oName = pszName ? pszName : "-";
    std::lock_guard<std::mutex> oLock(m_oNameMutex);
    if (oName != m_oClassName)
    {
        m_oClassName = std::move(oName);
        m_bRegistered.store(false);
    }
}

std::string CVelTrace::MakeObjectName(const char* pszName, const CVelTrace* poParent)
{
    std::string oName;
    if (poParent != nullptr)
    {
        // Parent "Global" and name "Conn1" give "Global:Conn1"; a null name gives "Global:".
        oName = poParent->m_oObjectName + ":";
    }
    if (pszName != nullptr)
    {
        oName += pszName;
    }
    return oName;
}

CVelTraceSink CVelTrace::AcquireServer()
{
    // The sink adopts the use GetInstance took, so every return path gives it back through the
    // sink.
    CVelTraceSink oSink(CVelTraceServer::GetInstance());
    CVelTraceServer* poServer = oSink.Get();
    if (poServer == nullptr)
    {
        // With no server the id and the flag are cleared, so a server that appears later gets a
        // fresh registration.
        m_iId.store(-1);
        m_bRegistered.store(false);
        return oSink;
    }
    // A registered object whose server serial still matches skips the lock entirely.
    if (!m_bRegistered.load() || m_uServerSerial.load() != poServer->GetSerial())
    {
        std::lock_guard<std::mutex> oLock(m_oRegisterMutex);
        // Checked again under the lock, because another thread may have registered the object in
        // the meantime.
        if (m_uServerSerial.load() != poServer->GetSerial())
        {
            // Registered with an earlier server (or never): its id means nothing here.
            m_iId.store(-1);
            m_bRegistered.store(false);
        }
        if (!m_bRegistered.load())
        {
            poServer->RegisterSource(*this);
            // Recording the count here means the mask is fetched again only after a later change
            // on the server.
            m_iSeenChangeCount.store(poServer->GetChangeCount());
            m_uServerSerial.store(poServer->GetSerial());
            m_bRegistered.store(true);
        }
    }
    int32_t iChangeCount = poServer->GetChangeCount();
    // For example, with 4 seen and 5 on the server, 5 is stored and the mask for this id is
    // fetched.
    if (iChangeCount != m_iSeenChangeCount.load())
    {
        m_iSeenChangeCount.store(iChangeCount);
        m_iMask.store(poServer->GetSourceMask(m_iId.load()));
    }
    return oSink;
}

CVelTraceSink CVelTrace::GetSink(int iLevel)
{
    CVelTraceSink oSink = AcquireServer();
    // Mask ERROR|WARNING is 3, so TRACE_DEBUG (8) gives 3 & 8 = 0 and an empty sink; registration
    // has already happened either way.
    if (oSink && (m_iMask.load() & iLevel) == 0)
    {
        oSink.Release();
    }
    return oSink;
}

void CVelTrace::Post(int iLevel, const char* pszText, bool bTestMask, CVelTraceSink& oSink)
{
    if (!oSink)
    {
        // An empty sink means the server is looked up and the object registered for this one call.
        oSink = AcquireServer();
    }
    // Only the level-less Write passes bTestMask false, which posts whatever the mask holds.
    if (oSink && pszText != nullptr && (!bTestMask || (m_iMask.load() & iLevel) != 0))
    {
        oSink.Get()->PostText(iLevel, m_iId.load(), pszText);
    }
    // The use is given back whether or not anything was posted.
    oSink.Release();
}

void CVelTrace::Write(int iLevel, const std::ostringstream& oText, CVelTraceSink& oSink)
{
    // The string returned by str() lives until the end of this full expression, so the pointer
    // stays valid throughout Post.
    Post(iLevel, oText.str().c_str(), true, oSink);
}

void CVelTrace::Write(int iLevel, const std::ostringstream& oText, CVelTraceSink&& oSink)
{
    // Inside the function the rvalue sink is a named lvalue, so it binds to Post's reference and
    // is released there.
    Post(iLevel, oText.str().c_str(), true, oSink);
}

void CVelTrace::Write(int iLevel, const std::string& oText, CVelTraceSink& oSink)
{
    Post(iLevel, oText.c_str(), true, oSink);
}

void CVelTrace::Write(int iLevel, const std::string& oText, CVelTraceSink&& oSink)
{
    Post(iLevel, oText.c_str(), true, oSink);
}

void CVelTrace::Write(int iLevel, const char* pszText, CVelTraceSink& oSink)
{
    Post(iLevel, pszText, true, oSink);
}

void CVelTrace::Write(int iLevel, const char* pszText, CVelTraceSink&& oSink)
{
    Post(iLevel, pszText, true, oSink);
}

void CVelTrace::Write(const char* pszText, CVelTraceSink&& oSink)
{
    Post(TRACE_DEBUG, pszText, false, oSink);
}

void CVelTrace::Unregister()
{
    // An object that never received an id has nothing to withdraw.
    if (m_iId.load() == -1)
    {
        return;
    }
    // Only the server that gave the id may be asked to forget it; this must not register anew.
    CVelTraceSink oSink(CVelTraceServer::GetInstance());
    if (oSink && m_uServerSerial.load() == oSink.Get()->GetSerial())
    {
        oSink.Get()->PostText(TRACE_DEBUG, m_iId.load(), s_pszUnregisterRequest);
    }
    // Cleared even when no server was told, so the next use registers from scratch.
    m_iId.store(-1);
    m_bRegistered.store(false);
}

void CVelTrace::Reset()
{
    m_iId.store(-1);
    // Nothing is sent to the server, and only the names are touched under the name mutex.
    m_iMask.store(TRACE_ERROR | TRACE_WARNING);
    m_bRegistered.store(false);
    m_iSeenChangeCount.store(0);
    m_uServerSerial.store(0);
    std::lock_guard<std::mutex> oLock(m_oNameMutex);
    m_oObjectName.clear();
    m_oClassName.clear();
}

std::string CVelTrace::CopyObjectName() const
{
    std::lock_guard<std::mutex> oLock(m_oNameMutex);
    return m_oObjectName;
}

std::string CVelTrace::CopyClassName() const
{
    std::lock_guard<std::mutex> oLock(m_oNameMutex);
    return m_oClassName;
}

bool CVelTrace::ReadObjectOption(const char* pszKey)
{
    CVelTraceSink oSink(CVelTraceServer::GetInstance());
    if (!oSink || pszKey == nullptr)
    {
        return false;
    }
    // The class name is passed with the key; it is read without the name mutex.
    return oSink.Get()->ReadObjectOption(pszKey, m_oClassName.c_str());
}
