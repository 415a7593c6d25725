/*
 * Tests the trace library: level and code tables, object naming, registration with a published
 * trace server, mask widening, concurrent first use, shutdown while a sink is held, and lines that
 * run out of memory. CTestServer publishes itself as the instance when constructed and stops when
 * destroyed, so each test's server lives exactly as long as its scope. Trace objects created
 * inside that scope register on their first GetSink call and get ids from 1 upward in order of
 * first use. Without a server every sink is empty and the id stays -1.
 */
#include "veltrace.h"
#include "veltraceserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{

// A server that publishes itself for the lifetime of a test and writes nowhere.
class CTestServer : public CVelTraceServer
{
public:
    // The mask is set before SetInstance, so a trace object that finds this instance already sees
    // the mask.
    explicit CTestServer(int32_t iMask = TRACE_ERROR)
    {
        SetMask(iMask);
        SetInstance();
    }
    // Stop runs in the destructor, so destroying the server blocks until held sinks are given
    // back.
    ~CTestServer() override { Stop(); }
    // Each message is accepted and thrown away, so tests check registration and masks, not output.
    bool SaveMessage(const CVelTraceMsg&, const char*) override { return true; }

    // Copies the server's registered sources; tests use its size to count registrations.
    std::list<std::pair<int32_t, std::string>> Sources()
    {
        std::list<std::pair<int32_t, std::string>> oList;
        GetSourceList(oList);
        return oList;
    }
};

// Codes missing from the table, such as 64 and -3, get the not-found text with the code appended.
TEST(TraceLevelNames, EveryLevelAndUnknownCodes)
{
    struct Case
    {
        int32_t iCode;
        const char* pszText;
    } aoCases[] = {
        {TRACE_NONE, "NONE"},
        {TRACE_ERROR, "ERROR"},
        {TRACE_WARNING, "WARNING"},
        {TRACE_INFO, "INFO"},
        {TRACE_DEBUG, "DEBUG"},
        {TRACE_DEBUG2, "DEBUG2"},
        {TRACE_DEBUG3, "DEBUG3"},
        {64, "Eintrag nicht gefunden, Code = 64"},
        {-3, "Eintrag nicht gefunden, Code = -3"},
    };
    for (const Case& oCase : aoCases)
    {
        EXPECT_EQ(g_oTraceLevelNames.GetText(oCase.iCode), oCase.pszText) << oCase.iCode;
    }
}

TEST(CodeTable, DuplicateCodeKeepsFirstText)
{
    const CVelCodeTable::Entry aoEntries[] = {{1, "one"}, {2, "two"}, {1, "uno"}};
    // Code 1 is listed twice, and a lookup returns the text of its first entry.
    CVelCodeTable oTable(aoEntries, 3, 7);
    EXPECT_EQ(oTable.GetText(1), "one");
    EXPECT_EQ(oTable.GetText(2), "two");
}

TEST(TraceObject, NamesNest)
{
    CVelTrace oRoot("CRoot", "A:B");
    CVelTrace oMember("CMember", "m_oClient", &oRoot);
    CVelTrace oInner("CInner", "m_oTCPIPConnection", &oMember);
    struct Case
    {
        const char* pszName;
        const CVelTrace* poParent;
        const char* pszExpected;
    } aoCases[] = {
        {nullptr, nullptr, ""},
        {"m_oClient", &oRoot, "A:B:m_oClient"},
        {nullptr, &oRoot, "A:B:"},
        {"plain", nullptr, "plain"},
    };
    for (const Case& oCase : aoCases)
    {
        // The parent's object name, a colon and the name are joined: a null name under a parent
        // leaves a trailing colon, and with neither the result is empty.
        EXPECT_EQ(CVelTrace::MakeObjectName(oCase.pszName, oCase.poParent), oCase.pszExpected);
    }
    EXPECT_EQ(oInner.GetObjectName(), "A:B:m_oClient:m_oTCPIPConnection");
    // The default constructor leaves the class name empty, while an explicit nullptr class name
    // gives "-", as the global trace object shows.
    EXPECT_EQ(CVelTrace().GetClassName(), "");
    EXPECT_EQ(CVelTrace(nullptr).GetClassName(), "-");
    EXPECT_EQ(g_oGlobalTrace.GetObjectName(), "Global");
    EXPECT_EQ(g_oGlobalTrace.GetClassName(), "-");
}

class CMemberOwner
{
public:
    // The macro declares a trace member carrying the owner's class name, an empty object name and
    // an ERROR|WARNING mask.
    VEL_TRACE_MEMBER(CMemberOwner, m_oTrace);
};

TEST(TraceObject, MemberHelperCarriesOwnerClassName)
{
    CMemberOwner oOwner;
    EXPECT_EQ(oOwner.m_oTrace.GetClassName(), "CMemberOwner");
    EXPECT_EQ(oOwner.m_oTrace.GetObjectName(), "");
    EXPECT_EQ(oOwner.m_oTrace.GetMask(), TRACE_ERROR | TRACE_WARNING);
}

TEST(TraceObject, WithoutServerEverySinkIsEmpty)
{
    CVelTrace oTrace("CNoServer", "x");
    for (int iLevel : {TRACE_ERROR, TRACE_WARNING, TRACE_INFO, TRACE_DEBUG})
    {
        // With no published server, every level gives an empty sink; the writes and the macro
        // below are dropped without throwing.
        EXPECT_FALSE(oTrace.GetSink(iLevel));
    }
    oTrace.Write(TRACE_ERROR, "dropped");
    oTrace.Write(TRACE_ERROR, std::string("dropped"));
    EXPECT_EQ(oTrace.GetId(), -1);
    EXPECT_FALSE(oTrace.ReadObjectOption("Key"));
    VEL_TRACE(oTrace, TRACE_ERROR, "x=" << 1 << VEL_TRACE_POS);
}

TEST(TraceObject, SourcePositionSuffix)
{
    std::string oSuffix = VEL_TRACE_POS;
    // VEL_TRACE_POS expands on the line above, hence the minus one.
    int iLine = __LINE__ - 1;
    EXPECT_EQ(oSuffix, std::string("\tFile ") + __FILE__ + " Line " + std::to_string(iLine));
}

TEST(TraceObject, FirstUseRegistersWithWidenedMask)
{
    struct Case
    {
        int32_t iServerMask;
        int32_t iExpected;
    } aoCases[] = {{1, 1}, {4, 7}, {16, 31}, {2, 3}, {32, 63}, {5, 7}};
    for (const Case& oCase : aoCases)
    {
        CTestServer oServer(oCase.iServerMask);
        CVelTrace oFirst("CFirst", "first");
        CVelTrace oSecond("CSecond", "second");
        // A level that does not pass still registers.
        EXPECT_FALSE(oFirst.GetSink(TRACE_DEBUG3 * 2));
        // Each round has a new server, so ids restart at 1 and follow the order of first GetSink,
        // not of construction.
        EXPECT_EQ(oFirst.GetId(), 1);
        EXPECT_EQ(oFirst.GetMask(), oCase.iExpected) << oCase.iServerMask;
        EXPECT_TRUE(oSecond.GetSink(TRACE_ERROR));
        EXPECT_EQ(oSecond.GetId(), 2);
        // Sources are named object name, slash, class name; id 3 was never given out and reads as
        // empty.
        EXPECT_EQ(oServer.GetSourceName(1), "first/CFirst");
        EXPECT_EQ(oServer.GetSourceName(2), "second/CSecond");
        EXPECT_EQ(oServer.GetSourceName(3), "");
    }
}

TEST(TraceObject, RenameRegistersAgainUnderSameId)
{
    CTestServer oServer;
    CVelTrace oTrace("CClass", "old");
    oTrace.GetSink(TRACE_ERROR);
    ASSERT_EQ(oTrace.GetId(), 1);
    // Setting the same name keeps the registration; a real rename reaches the server only on the
    // next GetSink, which registers again under the same id.
    oTrace.SetObjectName("old");
    oTrace.GetSink(TRACE_ERROR);
    oTrace.SetObjectName("new");
    EXPECT_EQ(oServer.GetSourceName(1), "old/CClass");
    oTrace.GetSink(TRACE_ERROR);
    EXPECT_EQ(oTrace.GetId(), 1);
    EXPECT_EQ(oServer.GetSourceName(1), "new/CClass");
    oTrace.SetClassName("COther");
    oTrace.GetSink(TRACE_ERROR);
    EXPECT_EQ(oServer.GetSourceName(1), "new/COther");
    EXPECT_EQ(oServer.Sources().size(), 1u);
}

TEST(TraceObject, MaskFollowsServerChanges)
{
    CTestServer oServer(TRACE_ERROR);
    CVelTrace oTrace("CClass", "obj");
    EXPECT_FALSE(oTrace.GetSink(TRACE_INFO));
    // Setting a source's mask on the server reaches the trace object on its next GetSink, widened
    // from INFO to 7.
    oServer.SetSourceMask(oTrace.GetId(), TRACE_INFO);
    EXPECT_TRUE(oTrace.GetSink(TRACE_INFO));
    EXPECT_EQ(oTrace.GetMask(), 7);
}

TEST(TraceObject, ConcurrentFirstUseRegistersOnce)
{
    // Several rounds make it likelier that threads race; all eight wait on the condition so they
    // start at once.
    for (int iRound = 0; iRound < 20; ++iRound)
    {
        CTestServer oServer;
        CVelTrace oShared("CShared", "shared");
        std::mutex oMutex;
        std::condition_variable oGo;
        bool bGo = false;
        std::vector<std::thread> oThreads;
        for (int i = 0; i < 8; ++i)
        {
            oThreads.emplace_back(
                [&]
                {
                    {
                        std::unique_lock<std::mutex> oLock(oMutex);
                        oGo.wait(oLock, [&] { return bGo; });
                    }
                    oShared.GetSink(TRACE_ERROR);
                });
        }
        {
            std::lock_guard<std::mutex> oLock(oMutex);
            bGo = true;
        }
        oGo.notify_all();
        for (std::thread& oThread : oThreads)
        {
            oThread.join();
        }
        // Only one registration results, however many threads hit first use together.
        EXPECT_EQ(oServer.Sources().size(), 1u);
        EXPECT_EQ(oShared.GetId(), 1);
    }
}

TEST(TraceObject, StopWaitsForHeldSinkAndEmptySinksHoldNothing)
{
    auto poServer = std::make_unique<CTestServer>(TRACE_ERROR);
    CVelTrace oTrace("CClass", "obj");
    // A level that does not pass hands out nothing to give back.
    EXPECT_FALSE(oTrace.GetSink(TRACE_DEBUG));
    // This held sink keeps the server's Stop from finishing.
    CVelTraceSink oHeld = oTrace.GetSink(TRACE_ERROR);
    ASSERT_TRUE(oHeld);
    // Resetting on another thread runs the destructor and so Stop, which must not block this
    // thread.
    auto oStopped = std::async(std::launch::async, [&] { poServer.reset(); });
    // The server is withdrawn at once, but Stop waits for the held sink.
    for (auto oDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < oDeadline;)
    {
        // Each GetInstance is paired with Release; the loop ends once the server is no longer
        // published.
        CVelTraceServer* poInstance = CVelTraceServer::GetInstance();
        CVelTraceServer::Release(poInstance);
        if (poInstance == nullptr)
        {
            break;
        }
        std::this_thread::yield();
    }
    // Stop is still waiting while the sink is held.
    EXPECT_EQ(oStopped.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    oHeld.Release();
    EXPECT_EQ(oStopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Once the server is gone, sinks are empty again and the id returns to -1.
    EXPECT_FALSE(oTrace.GetSink(TRACE_ERROR));
    EXPECT_EQ(oTrace.GetId(), -1);
}

TEST(TraceServer, WidenMask)
{
    struct Case
    {
        uint32_t uMask;
        int32_t iWidened;
    } aoCases[] = {{0, 0},   {1, 1},   {2, 3},   {3, 3},   {4, 7},   {7, 7},   {8, 15},
                   {15, 15}, {16, 31}, {31, 31}, {32, 63}, {63, 63}, {64, 63}, {0xFFFFFFFFu, 63}};
    for (const Case& oCase : aoCases)
    {
        EXPECT_EQ(CVelTraceServer::WidenMask(oCase.uMask), oCase.iWidened) << oCase.uMask;
    }
}

} // namespace

namespace
{
// Stands for a part of a trace text whose building runs out of memory.
struct CNoMemoryForText
{
};
// Throws bad_alloc in the middle of building a trace text.
std::ostream& operator<<(std::ostream& os, const CNoMemoryForText&)
{
    throw std::bad_alloc();
    return os;
}
} // namespace

// A trace line that cannot be built for want of memory is lost; the caller goes on as if it had
// been written, and the next line is written.
TEST(TraceObject, ALineWithoutMemoryIsLostAndTheCallerGoesOn)
{
    CTestServer oServer(TRACE_ERROR);
    CVelTrace oTrace("CStarved", "starved");
    bool bGoneOn = false;
    // The macro swallows the bad_alloc; bGoneOn being set shows the block runs on past the lost
    // line.
    EXPECT_NO_THROW({
        VEL_TRACE(oTrace, TRACE_ERROR, "before " << CNoMemoryForText() << " after");
        bGoneOn = true;
    });
    EXPECT_TRUE(bGoneOn);
    // A following line is still written without throwing.
    EXPECT_NO_THROW(VEL_TRACE(oTrace, TRACE_ERROR, "written"));
}
