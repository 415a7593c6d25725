// Trace objects: every traced component owns one and writes its trace through it; the
// process's trace server (veltraceserver.h) collects the messages and writes them out.
//
// Calling pattern (the text is only built when the level passes):
//
//     if (CVelTraceSink oSink = m_oTrace.GetSink(TRACE_DEBUG))
//     {
//         std::ostringstream oText;
//         oText << "Connect to " << oAddress << ':' << iPort << VEL_TRACE_POS;
//         m_oTrace.Write(TRACE_DEBUG, oText, oSink);
//     }
//
// or, in one line, VEL_TRACE(m_oTrace, TRACE_DEBUG, "Connect to " << oAddress << VEL_TRACE_POS);
//
// VEL_TRACE_POS is the source-position suffix "\tFile <file> Line <n>" of the line it stands in.
// A sink holds one use of the trace server; Write gives it back, and so does the sink's
// destructor, so a sink that is never written cannot keep the server from stopping.
#pragma once

#include "veltime.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <string>

class CVelTraceServer;

enum TraceLevel
{
    TRACE_NONE = 0,
    TRACE_ERROR = 1,
    TRACE_WARNING = 2,
    TRACE_INFO = 4,
    TRACE_DEBUG = 8,
    TRACE_DEBUG2 = 16,
    TRACE_DEBUG3 = 32
};

#define VEL_TRACE_STRINGIZE2(x) #x
#define VEL_TRACE_STRINGIZE(x) VEL_TRACE_STRINGIZE2(x)
// "\tFile <this file> Line <this line>" as one string literal.
#define VEL_TRACE_POS "\tFile " __FILE__ " Line " VEL_TRACE_STRINGIZE(__LINE__)

// Builds and writes a trace text only when the level passes; streamExpr is what follows "<<".
// A trace never changes what its caller does: a line that cannot be built or queued for want of
// memory is lost, and the caller goes on (it meets the shortage in its own work, if at all).
#define VEL_TRACE(oTraceObject, iTraceLevel, streamExpr)                                                     \
    do                                                                                                       \
    {                                                                                                        \
        try                                                                                                  \
        {                                                                                                    \
            if (CVelTraceSink oVelTraceSink_ = (oTraceObject).GetSink(iTraceLevel))                          \
            {                                                                                                \
                std::ostringstream oVelTraceText_;                                                           \
                oVelTraceText_ << streamExpr;                                                                \
                (oTraceObject).Write((iTraceLevel), oVelTraceText_, oVelTraceSink_);                         \
            }                                                                                                \
        }                                                                                                    \
        catch (const std::bad_alloc&)                                                                        \
        {                                                                                                    \
        }                                                                                                    \
    } while (0)

// Declares, inside a class body, the class's trace member: a CVelTrace that carries the owning
// class's name as its class name. The owner names it later in its own SetObjectName.
//     class CNorvexClient { ... VEL_TRACE_MEMBER(CNorvexClient, m_oTrace); };
#define VEL_TRACE_MEMBER(OwnerClass, memberName)                                                             \
    class CVelTraceOf##OwnerClass : public CVelTrace                                                         \
    {                                                                                                        \
    public:                                                                                                  \
        CVelTraceOf##OwnerClass() : CVelTrace(#OwnerClass) {}                                                \
        ~CVelTraceOf##OwnerClass() override {}                                                               \
    };                                                                                                       \
    CVelTraceOf##OwnerClass memberName

// Small table from int codes to texts; the trace-level names are one.
class CVelCodeTable
{
public:
    struct Entry
    {
        int32_t iCode;
        const char* pszText;
    };

    // A code that occurs twice keeps its first text.
    CVelCodeTable(const Entry* poEntries, int iCount, int iFlag = 0);
    virtual ~CVelCodeTable();

    // The code's text, or "Eintrag nicht gefunden, Code = <code>".
    std::string GetText(int32_t iCode) const;

private:
    std::map<int32_t, std::string> m_oTable;
    int32_t m_iFlag;
};

// The printed level names ("NONE", "ERROR", ..., "DEBUG3"). Never destroyed: the trace server's
// worker may still format a line while the process exits.
extern const CVelCodeTable& g_oTraceLevelNames;

// One use of the trace server, handed out by CVelTrace::GetSink; empty when nothing is traced.
// Moving passes the use on; destruction gives it back.
class CVelTraceSink
{
public:
    CVelTraceSink() = default;
    CVelTraceSink(CVelTraceSink&& oOther) noexcept : m_poServer(oOther.m_poServer)
    {
        oOther.m_poServer = nullptr;
    }
    CVelTraceSink& operator=(CVelTraceSink&& oOther) noexcept;
    CVelTraceSink(const CVelTraceSink&) = delete;
    CVelTraceSink& operator=(const CVelTraceSink&) = delete;
    ~CVelTraceSink() { Release(); }

    explicit operator bool() const { return m_poServer != nullptr; }
    CVelTraceServer* Get() const { return m_poServer; }
    // Gives the use back; the sink is empty afterwards.
    void Release();

private:
    friend class CVelTrace;
    friend class CVelTraceServer;
    // Adopts one use that CVelTraceServer::GetInstance took.
    explicit CVelTraceSink(CVelTraceServer* poServer) : m_poServer(poServer) {}

    CVelTraceServer* m_poServer = nullptr;
};

// A trace object. Names are set by the owner before the object is shared between threads; the
// registration state is safe to use from any number of threads at once.
class CVelTrace
{
public:
    CVelTrace();
    // Each of the three may be null; a null class name becomes "-".
    explicit CVelTrace(const char* pszClassName, const char* pszObjectName = nullptr,
                       const CVelTrace* poParent = nullptr);
    // A copy carries the same names but is a source of its own.
    CVelTrace(const CVelTrace& oOther);
    // Takes the other's names; this object keeps its own registration.
    CVelTrace& operator=(const CVelTrace& oOther);
    virtual ~CVelTrace();

    // A sink when a trace server exists and the level passes this object's mask, else an empty one.
    // The first use with a server registers the object, whatever the level.
    CVelTraceSink GetSink(int iLevel);

    // Post a text at a level that passes the mask; the sink is given back in every case. Without a
    // sink (an empty one) the server is looked up for this one call. A null text posts nothing.
    void Write(int iLevel, const std::ostringstream& oText, CVelTraceSink& oSink);
    void Write(int iLevel, const std::ostringstream& oText, CVelTraceSink&& oSink = CVelTraceSink());
    void Write(int iLevel, const std::string& oText, CVelTraceSink& oSink);
    void Write(int iLevel, const std::string& oText, CVelTraceSink&& oSink = CVelTraceSink());
    void Write(int iLevel, const char* pszText, CVelTraceSink& oSink);
    void Write(int iLevel, const char* pszText, CVelTraceSink&& oSink = CVelTraceSink());
    // Posts at TRACE_DEBUG without testing the mask.
    void Write(const char* pszText, CVelTraceSink&& oSink = CVelTraceSink());

    // Object name := MakeObjectName(name, parent); a different name is registered again on the
    // next use (under the same id).
    void SetObjectName(const char* pszName, const CVelTrace* poParent = nullptr);
    void SetObjectName(const std::string& oName, const CVelTrace* poParent = nullptr)
    {
        SetObjectName(oName.c_str(), poParent);
    }
    void SetClassName(const char* pszName);
    // The parent's object name and ":" (with a parent), then the name (when not null).
    static std::string MakeObjectName(const char* pszName, const CVelTrace* poParent);

    const std::string& GetObjectName() const { return m_oObjectName; }
    const std::string& GetClassName() const { return m_oClassName; }
    // Copies of the names for another thread: a connection's own threads register its trace
    // objects with the server while its owner may still be naming them.
    std::string CopyObjectName() const;
    std::string CopyClassName() const;
    int32_t GetId() const { return m_iId.load(); }
    int32_t GetMask() const { return m_iMask.load(); }
    void SetId(int32_t iId) { m_iId.store(iId); }
    void SetMask(int32_t iMask) { m_iMask.store(iMask); }

    // Asks the server to forget this source (when it is registered with the running server).
    void Unregister();
    // Back to the state of the default constructor; tells the server nothing.
    void Reset();
    // The per-class switch "key" of section "Trace-<class name>" in "Trace.ini"; false without server.
    bool ReadObjectOption(const char* pszKey);

private:
    // One use of the server with this object registered and its mask up to date, or empty.
    CVelTraceSink AcquireServer();
    void Post(int iLevel, const char* pszText, bool bTestMask, CVelTraceSink& oSink);

    std::atomic<int32_t> m_iId{-1};
    std::atomic<int32_t> m_iMask{TRACE_ERROR | TRACE_WARNING};
    std::string m_oObjectName;
    std::string m_oClassName;
    std::atomic<bool> m_bRegistered{false};
    std::atomic<int32_t> m_iSeenChangeCount{0};
    // Which server instance the id belongs to; an id of an earlier server is never sent to a later one.
    std::atomic<uint64_t> m_uServerSerial{0};
    // Makes the first registration happen once when several threads use the object together.
    std::mutex m_oRegisterMutex;
    // Guards the names while they change; taken with no other lock inside it.
    mutable std::mutex m_oNameMutex;
};

// One trace message: made by a trace object, owned by the server's queue once posted.
class CVelTraceMsg
{
public:
    CVelTraceMsg() = default;
    CVelTraceMsg(int iLevel, int32_t iSourceId, const char* pszText);
    virtual ~CVelTraceMsg();

    // Stamps the current local time and stores the three values; a null text leaves the text unchanged.
    void Set(int iLevel, int32_t iSourceId, const char* pszText);
    // Time stamp (DD.MM.YYYY HH:MM:SS.mmm), level name, source and text, one separator between
    // each pair; no line end.
    std::string FormatLine(const char* pszSource, char cSeparator) const;

    const CVelLocalTime& GetTime() const { return m_oTime; }
    void SetTime(const CVelLocalTime& oTime) { m_oTime = oTime; }
    const std::string& GetText() const { return m_oText; }
    int32_t GetSourceId() const { return m_iSourceId; }
    int32_t GetLevel() const { return m_iLevel; }

private:
    CVelLocalTime m_oTime;
    std::string m_oText;
    int32_t m_iSourceId = 0;
    int32_t m_iLevel = TRACE_NONE;
};

// The process-wide trace object "Global" (class "-") of main, the application and the user
// interface. Never destroyed, so threads that still trace while the process exits find it intact.
extern CVelTrace& g_oGlobalTrace;
