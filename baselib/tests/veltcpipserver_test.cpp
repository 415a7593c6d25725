// Server connection pool on loopback: how many slots listen for which MaxConnections and
// ReserveConnections, clients taking and leaving slots, and destruction while clients come and go.
#include "recordingtraceserver.h"
#include "testsocket.h"
#include "veltcpipserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

class CTestPool;

class CTestSession : public CVelTCPIPServerClient
{
public:
    CTestSession(CTestPool* poPool, int iIndex);
    ~CTestSession() override { Shutdown(); }
    void OnDataReceived(const char* pData, int iLength) override;

    std::string Data()
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        return m_oData;
    }

private:
    CTestPool* m_poTestPool;
    std::mutex m_oMutex;
    std::string m_oData;
};

class CTestPool : public CVelTCPIPServerContainer
{
public:
    CTestPool(uint32_t uMax, uint32_t uReserve) : CVelTCPIPServerContainer(uMax, uReserve, "127.0.0.1", 0)
    {
        Arm();
    }
    ~CTestPool() override { ShutdownSessions(); }

    std::unique_ptr<CVelTCPIPServerClient> CreateNewClass(int iIndex) override
    {
        ++iCreated;
        return std::make_unique<CTestSession>(this, iIndex);
    }
    void OnClientState(int iIndex, bool bConnected) override
    {
        CVelTCPIPServerContainer::OnClientState(iIndex, bConnected);
        if (!bConnected)
            ++iDisconnects;
        Notify();
    }
    void Notify()
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        m_oChanged.notify_all();
    }
    bool WaitUntil(const std::function<bool()>& oCondition)
    {
        std::unique_lock<std::mutex> oLock(m_oMutex);
        return m_oChanged.wait_until(oLock, Clock::now() + std::chrono::seconds(10), oCondition);
    }
    int Count(int iState)
    {
        int iCount = 0;
        for (int i = 0; i < GetSlotCount(); ++i)
            iCount += GetSlotState(i) == iState ? 1 : 0;
        return iCount;
    }
    uint16_t Port()
    {
        std::string oAddress;
        uint16_t usPort = 0;
        for (int i = 0; i < GetSlotCount() && usPort == 0; ++i)
            if (CVelTCPIPServerClient* poSession = GetSession(i))
                poSession->GetLocalAddress(oAddress, usPort);
        return usPort;
    }

    std::atomic<int> iCreated{0};
    std::atomic<int> iDisconnects{0};

private:
    std::mutex m_oMutex;
    std::condition_variable m_oChanged;
};

CTestSession::CTestSession(CTestPool* poPool, int iIndex)
    : CVelTCPIPServerClient(poPool, iIndex), m_poTestPool(poPool)
{
}

void CTestSession::OnDataReceived(const char* pData, int iLength)
{
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        m_oData.append(pData, static_cast<size_t>(iLength));
    }
    m_poTestPool->Notify();
}

class CClient
{
public:
    explicit CClient(uint16_t usPort) : m_iFd(testsupport::ConnectLoopback(usPort)), bConnected(m_iFd >= 0) {}
    ~CClient()
    {
        if (m_iFd >= 0)
            close(m_iFd);
    }
    bool Write(const std::string& oData) const
    {
        return send(m_iFd, oData.data(), oData.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(oData.size());
    }

private:
    int m_iFd;

public:
    const bool bConnected;
};

struct ArmCase
{
    uint32_t uMax;
    uint32_t uReserve;
    int iListening;
};

TEST(ServerPool, ListeningSlotsAfterConstruction)
{
    const ArmCase aoCases[] = {{3, 1, 1}, {2, 5, 2}, {3, 3, 3}, {0, 1, 0}, {3, 0, 0}, {0, 0, 0}, {1, 1, 1}};
    for (const ArmCase& oCase : aoCases)
    {
        CTestPool oPool(oCase.uMax, oCase.uReserve);
        EXPECT_EQ(oPool.GetSlotCount(), static_cast<int>(oCase.uMax));
        EXPECT_EQ(oPool.Count(SLOT_AWAITING), oCase.iListening) << oCase.uMax << "/" << oCase.uReserve;
        EXPECT_EQ(oPool.iCreated.load(), oCase.iListening) << oCase.uMax << "/" << oCase.uReserve;
        int iListeningConnections = 0;
        for (int i = 0; i < oPool.GetSlotCount(); ++i)
            if (CVelTCPIPServerClient* poSession = oPool.GetSession(i))
                iListeningConnections += poSession->GetState() == TCPIP_STATE_CONNECTING ? 1 : 0;
        EXPECT_EQ(iListeningConnections, oCase.iListening);
        EXPECT_EQ(oPool.GetSession(oPool.GetSlotCount()), nullptr);
        EXPECT_EQ(oPool.GetSession(-1), nullptr);
    }
}

// An address that cannot be bound here: arming fails for every slot, which stays free.
class CUnbindablePool : public CVelTCPIPServerContainer
{
public:
    CUnbindablePool() : CVelTCPIPServerContainer(2, 2, "192.0.2.1", 0) { Arm(); }
    ~CUnbindablePool() override { ShutdownSessions(); }
    std::unique_ptr<CVelTCPIPServerClient> CreateNewClass(int iIndex) override
    {
        return std::make_unique<CVelTCPIPServerClient>(this, iIndex);
    }
};

TEST(ServerPool, FailedArmingLeavesSlotsFree)
{
    CUnbindablePool oPool;
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(oPool.GetSlotState(i), SLOT_FREE);
        ASSERT_NE(oPool.GetSession(i), nullptr);
        EXPECT_EQ(oPool.GetSession(i)->GetState(), TCPIP_STATE_DISCONNECTED);
    }
    // Tried again at the next arming.
    oPool.Arm();
    EXPECT_EQ(oPool.GetSlotState(0), SLOT_FREE);
}

// MaxConnections 3, ReserveConnections 1: each client makes the next slot listen; with all
// three taken nothing listens and a fourth client waits in the backlog until one leaves.
TEST(ServerPool, ClientsTakeAndLeaveSlots)
{
    CTestPool oPool(3, 1);
    const uint16_t usPort = oPool.Port();
    ASSERT_NE(usPort, 0);
    std::vector<std::unique_ptr<CClient>> oClients;
    for (int i = 1; i <= 3; ++i)
    {
        oClients.push_back(std::make_unique<CClient>(usPort));
        ASSERT_TRUE(oClients.back()->bConnected);
        ASSERT_TRUE(oPool.WaitUntil(
            [&]
            { return oPool.Count(SLOT_CONNECTED) == i && oPool.Count(SLOT_AWAITING) == (i < 3 ? 1 : 0); }))
            << "client " << i;
    }
    EXPECT_EQ(oPool.iCreated.load(), 3);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(oClients[static_cast<size_t>(i)]->Write(std::string(1, static_cast<char>('a' + i))));
    // Each client has its own session, created in slot order.
    ASSERT_TRUE(oPool.WaitUntil(
        [&]
        {
            std::string oAll;
            for (int i = 0; i < 3; ++i)
                oAll += static_cast<CTestSession*>(oPool.GetSession(i))->Data();
            return oAll.size() == 3;
        }));

    CClient oFourth(usPort);
    ASSERT_TRUE(oFourth.bConnected); // in the listening socket's backlog
    ASSERT_TRUE(oFourth.Write("4"));
    EXPECT_EQ(oPool.Count(SLOT_CONNECTED), 3);

    // The second client leaves: its slot (and its session, same index) takes the fourth.
    CTestSession* poSecond = static_cast<CTestSession*>(oPool.GetSession(1));
    const int iSecondIndex = poSecond->GetIndex();
    oClients[1].reset();
    ASSERT_TRUE(oPool.WaitUntil([&] { return poSecond->Data().find('4') != std::string::npos; }));
    EXPECT_EQ(oPool.GetSession(1), poSecond);
    EXPECT_EQ(poSecond->GetIndex(), iSecondIndex);
    EXPECT_TRUE(oPool.WaitUntil([&] { return oPool.Count(SLOT_CONNECTED) == 3; }));
    EXPECT_EQ(oPool.iCreated.load(), 3);
}

// Whether MaxConnections clients at once each get a session of their own: every client's token
// arrives at some session, and every slot reads connected.
::testing::AssertionResult ServesAtOnce(CTestPool& oPool, uint16_t usPort, int iClients)
{
    std::vector<std::unique_ptr<CClient>> oClients;
    for (int i = 0; i < iClients; ++i)
    {
        oClients.push_back(std::make_unique<CClient>(usPort));
        if (!oClients.back()->bConnected || !oClients.back()->Write("<" + std::to_string(i) + ">"))
            return ::testing::AssertionFailure() << "client " << i << " could not connect or write";
    }
    const bool bServed = oPool.WaitUntil(
        [&]
        {
            if (oPool.Count(SLOT_CONNECTED) != iClients)
                return false;
            std::string oAll;
            for (int i = 0; i < oPool.GetSlotCount(); ++i)
                if (CVelTCPIPServerClient* poSession = oPool.GetSession(i))
                    oAll += static_cast<CTestSession*>(poSession)->Data();
            for (int i = 0; i < iClients; ++i)
                if (oAll.find("<" + std::to_string(i) + ">") == std::string::npos)
                    return false;
            return true;
        });
    if (!bServed)
        return ::testing::AssertionFailure()
               << oPool.Count(SLOT_CONNECTED) << " of " << iClients << " slots connected, "
               << oPool.Count(SLOT_AWAITING) << " listening";
    return ::testing::AssertionSuccess();
}

// Tools that connect and close at once are reported gone by the receive thread before the
// connect thread reports them connected: no slot may stay taken by such a report.
TEST(ServerPool, ImmediateConnectAndCloseKeepsEverySlot)
{
    const ArmCase aoCases[] = {{3, 1, 1}, {2, 1, 1}};
    for (const ArmCase& oCase : aoCases)
    {
        CTestPool oPool(oCase.uMax, oCase.uReserve);
        const uint16_t usPort = oPool.Port();
        ASSERT_NE(usPort, 0);
        // One client at a time, so that the clients do not pile up in the listening socket's
        // backlog; each is gone before the pool has taken it.
        for (int i = 0; i < 300; ++i)
        {
            const int iBefore = oPool.iDisconnects.load();
            {
                CClient oClient(usPort);
                ASSERT_TRUE(oClient.bConnected);
            }
            ASSERT_TRUE(oPool.WaitUntil([&] { return oPool.iDisconnects.load() > iBefore; }))
                << oCase.uMax << "/" << oCase.uReserve << ": cycle " << i << " was never served; "
                << oPool.Count(SLOT_CONNECTED) << " slots taken";
        }
        // Every closed client has been taken and let go again: only the reserve listens.
        ASSERT_TRUE(oPool.WaitUntil(
            [&]
            {
                return oPool.Count(SLOT_CONNECTED) == 0 &&
                       oPool.Count(SLOT_AWAITING) == static_cast<int>(oCase.iListening);
            }))
            << oCase.uMax << "/" << oCase.uReserve << ": " << oPool.Count(SLOT_CONNECTED)
            << " slots still taken";
        EXPECT_TRUE(ServesAtOnce(oPool, usPort, static_cast<int>(oCase.uMax)))
            << oCase.uMax << "/" << oCase.uReserve;
    }
}

// Counts accepted clients; outlives the pool so that the client thread may wait on it
// while the pool goes away.
struct AcceptCounter
{
    std::mutex oMutex;
    std::condition_variable oChanged;
    int iAccepted = 0;
    bool bStop = false;
};

class CCountingPool : public CTestPool
{
public:
    CCountingPool(AcceptCounter& oCounter) : CTestPool(2, 2), m_oCounter(oCounter) {}
    ~CCountingPool() override { ShutdownSessions(); }
    void OnClientState(int iIndex, bool bConnected) override
    {
        CTestPool::OnClientState(iIndex, bConnected);
        if (!bConnected)
            return;
        std::lock_guard<std::mutex> oLock(m_oCounter.oMutex);
        ++m_oCounter.iAccepted;
        m_oCounter.oChanged.notify_all();
    }

private:
    AcceptCounter& m_oCounter;
};

TEST(ServerPool, DestroyedWhileClientsComeAndGo)
{
    for (int iRound = 0; iRound < 5; ++iRound)
    {
        AcceptCounter oCounter;
        auto poPool = std::make_unique<CCountingPool>(oCounter);
        const uint16_t usPort = poPool->Port();
        ASSERT_NE(usPort, 0);
        // One client at a time, each leaving as soon as a slot took it (or the pool is gone).
        std::thread oChurn(
            [&]
            {
                std::unique_lock<std::mutex> oLock(oCounter.oMutex);
                while (!oCounter.bStop)
                {
                    const int iBefore = oCounter.iAccepted;
                    oLock.unlock();
                    {
                        CClient oClient(usPort);
                        oClient.Write("x");
                        oLock.lock();
                        oCounter.oChanged.wait_until(
                            oLock, Clock::now() + std::chrono::seconds(10),
                            [&] { return oCounter.bStop || oCounter.iAccepted > iBefore; });
                    }
                }
            });
        {
            std::unique_lock<std::mutex> oLock(oCounter.oMutex);
            EXPECT_TRUE(oCounter.oChanged.wait_until(oLock, Clock::now() + std::chrono::seconds(10),
                                                     [&] { return oCounter.iAccepted > 20; }));
        }
        const auto oStart = Clock::now();
        poPool.reset();
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - oStart).count(), 5.0);
        {
            std::lock_guard<std::mutex> oLock(oCounter.oMutex);
            oCounter.bStop = true;
            oCounter.oChanged.notify_all();
        }
        oChurn.join();
    }
}

// Every descriptor the process may still open, taken under a lowered limit, so that the next one
// asked for is refused (EMFILE); given back, and the limit restored, by Release or at the end.
class CDescriptorShortage
{
public:
    CDescriptorShortage()
    {
        if (getrlimit(RLIMIT_NOFILE, &m_oLimit) != 0)
            return;
        int iHighest = 0;
        for (const auto& oEntry : std::filesystem::directory_iterator("/proc/self/fd"))
            iHighest = std::max(iHighest, std::atoi(oEntry.path().filename().c_str()));
        rlimit oLow = m_oLimit;
        oLow.rlim_cur = static_cast<rlim_t>(iHighest) + 16;
        if (oLow.rlim_cur > m_oLimit.rlim_cur || setrlimit(RLIMIT_NOFILE, &oLow) != 0)
            return;
        m_bLowered = true;
        int iFd = -1;
        while ((iFd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0)
            m_oFds.push_back(iFd);
        m_bFull = errno == EMFILE;
    }
    ~CDescriptorShortage() { Release(); }
    CDescriptorShortage(const CDescriptorShortage&) = delete;
    CDescriptorShortage& operator=(const CDescriptorShortage&) = delete;

    bool IsFull() const { return m_bFull; }
    void Release()
    {
        for (int iFd : m_oFds)
            close(iFd);
        m_oFds.clear();
        if (m_bLowered)
            setrlimit(RLIMIT_NOFILE, &m_oLimit);
        m_bLowered = false;
    }

private:
    rlimit m_oLimit{};
    bool m_bLowered = false;
    bool m_bFull = false;
    std::vector<int> m_oFds;
};

int AcceptFailures(const std::vector<testsupport::TracedMessage>& oMessages)
{
    int iCount = 0;
    for (const auto& oMessage : oMessages)
        iCount += std::get<0>(oMessage) == TRACE_ERROR &&
                          std::get<2>(oMessage).rfind("accept from server socket", 0) == 0
                      ? 1
                      : 0;
    return iCount;
}

// A pool with a client in its backlog while the process has no descriptor left, from the first
// failed accept on.
struct ShortageScene
{
    testsupport::CRecordingTraceServer oTraces;
    std::unique_ptr<CTestPool> poPool;
    int iClient = -1;
    CDescriptorShortage oShortage;

    explicit ShortageScene(uint32_t uReserve)
        : poPool((MeetThePoolsTypes(), std::make_unique<CTestPool>(2, uReserve))),
          // Made before the descriptors run out; its connect needs none of the server's.
          iClient(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
    }
    // The sanitized build checks an object's type, the first time it meets it, through a pipe of
    // its own: with no descriptor left that check fails and is reported as a bad object. A pool
    // made and ended first, while descriptors are free, lets it meet every type the scene's end
    // deletes.
    static void MeetThePoolsTypes()
    {
        CTestPool oPool(2, 2);
        oPool.Port();
    }
    ~ShortageScene()
    {
        oShortage.Release();
        if (iClient >= 0)
            close(iClient);
    }
    ::testing::AssertionResult Start()
    {
        const uint16_t usPort = poPool->Port();
        const sockaddr_in oAddress = testsupport::LoopbackAddress(usPort);
        if (usPort == 0 || iClient < 0 || !oShortage.IsFull())
            return ::testing::AssertionFailure() << "no listening pool, client socket or shortage";
        if (connect(iClient, reinterpret_cast<const sockaddr*>(&oAddress), sizeof(oAddress)) != 0)
            return ::testing::AssertionFailure() << "the client could not connect";
        const auto oDeadline = Clock::now() + std::chrono::seconds(10);
        while (AcceptFailures(oTraces.Written()) == 0)
        {
            if (Clock::now() >= oDeadline)
                return ::testing::AssertionFailure() << "no failed accept traced";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ::testing::AssertionSuccess();
    }
};

// A client that cannot be accepted for want of descriptors stays in the backlog: the listening
// slot waits before it tries again instead of failing and being armed again at once, the
// shortage is traced once, not per try, and the client is served when descriptors are free again.
TEST(ServerPool, AcceptWithoutDescriptorsWaitsAndIsTracedOnce)
{
    ShortageScene oScene(1);
    ASSERT_TRUE(oScene.Start());
    // Silence is the point here: a while of the shortage in which nothing may be reported.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(oScene.poPool->iDisconnects.load(), 0);
    EXPECT_EQ(oScene.poPool->Count(SLOT_AWAITING), 1);

    oScene.oShortage.Release();
    EXPECT_TRUE(oScene.poPool->WaitUntil([&] { return oScene.poPool->Count(SLOT_CONNECTED) == 1; }));
    oScene.poPool.reset();
    EXPECT_EQ(AcceptFailures(oScene.oTraces.StopAndTake()), 1);
}

// The wait between two tries does not hold up the end of the pool.
TEST(ServerPool, PoolWaitingForDescriptorsEndsAtOnce)
{
    ShortageScene oScene(2);
    ASSERT_TRUE(oScene.Start());
    const auto oStart = Clock::now();
    oScene.poPool.reset();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - oStart).count(), 2.0);
}

} // namespace
