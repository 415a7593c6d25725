// The client core against the stand-in adapter on loopback: result codes of every reply variant,
// telegram ids, framing, the wait and its time-out, late and duplicate confirmations.
#include "norvexclient.h"
#include "norvexclienti2c.h"
#include "recordingtraceserver.h"
#include "standinadapter.h"
#include "standincommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

using standin::Bytes;
using standin::Fault;
using standin::FaultKind;
using standin::StandinAdapter;

namespace
{

using standin::CMD_0C;
using standin::CMD_CLOSE;
using standin::CMD_INFO;
using standin::CMD_OPEN;
using standin::CMD_READ_DIGITAL;
using standin::CMD_WRITE_DIGITAL;
using standin::CommandWord;
using standin::REQ_INFO;
using standin::REQ_OPEN;
using standin::REQ_READ_DIGITAL;
using standin::REQ_WRITE_DIGITAL;

// Requests that are answered get a generous time-out, so that a busy machine cannot fail one.
const int kTimeoutMs = 10000;
// Where a request must go unanswered the wait ends after this much; those tests assert that it
// did not end sooner.
const int kSilenceMs = 200;

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Connects the client to the adapter. A client with a short time-out, there for a request that
// must go unanswered, still gets a generous one for the connect.
int ConnectClient(CNorvexClient& oClient, uint16_t usPort)
{
    if (oClient.GetTimeout() >= kTimeoutMs)
    {
        return oClient.Connect("127.0.0.1", usPort);
    }
    return CNorvexClient::MapTransportResult(
        oClient.GetConnection().ConnectToServer("127.0.0.1", usPort, kTimeoutMs));
}

// A client that, once a request is out, can hold its wait back until the receive thread has
// dropped the given number of confirmations (the reply then waits among them as the oldest one
// filed), or until the reply has been filed (so that however short the wait, it finds it).
class CHeldClient : public CNorvexClient
{
public:
    explicit CHeldClient(int iTimeout, int iType = DEVICE_TYPE_I2C) : CNorvexClient(iType, iTimeout) {}
    ~CHeldClient() override { StopConnection(); }
    int SendTelegram(const CNorvexTelegram& oTelegram) override
    {
        const int iCode = CNorvexClient::SendTelegram(oTelegram);
        const Clock::time_point oDeadline = Clock::now() + std::chrono::seconds(30);
        while ((GetDroppedConfirmationCount() < m_nHoldUntilDropped ||
                (m_bHoldUntilFiled && GetFiledConfirmationCount() == 0)) &&
               Clock::now() < oDeadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_nHoldUntilDropped = 0;
        m_bHoldUntilFiled = false;
        return iCode;
    }
    size_t m_nHoldUntilDropped = 0;
    bool m_bHoldUntilFiled = false;
};

// An adapter of the type and a connected client of the same type.
struct Rig
{
    explicit Rig(int iType = DEVICE_TYPE_I2C, int iTimeout = kTimeoutMs)
        : oAdapter(iType), oClient(iTimeout, iType)
    {
        EXPECT_TRUE(oAdapter.Start());
        EXPECT_EQ(ConnectClient(oClient, oAdapter.Port()), 0);
    }
    std::vector<standin::Request> Requests() const { return oAdapter.Requests(); }

    StandinAdapter oAdapter;
    CHeldClient oClient;
};

std::string Frame(uint16_t usCommand, uint16_t usId, const std::string& oPayload)
{
    return CNorvexTelegram(usCommand, usId, oPayload.data(), oPayload.size()).Serialize();
}

} // namespace

TEST(NorvexClient, ReplyVariantsGiveTheirCodes)
{
    struct Case
    {
        const char* pszName;
        std::vector<Fault> oFaults;
        int iCode;
    } aCases[] = {
        {"ok", {}, 0},
        {"nack", {Fault::Of(FaultKind::Result, 0, 0x20)}, 0x120},
        {"failed", {Fault::Of(FaultKind::Result, 0, 0xFF)}, 0x1FF},
        {"empty payload", {Fault::Of(FaultKind::EmptyPayload)}, 0xC0100},
        {"wrong command", {Fault::Of(FaultKind::WrongCommand, 0, 0x8000 | CMD_CLOSE)}, 0xB0000},
        {"bad checksum", {Fault::Of(FaultKind::BadChecksum)}, 0xA0000},
        {"bad checksum and wrong command",
         {Fault::Of(FaultKind::BadChecksum), Fault::Of(FaultKind::WrongCommand, 0, 0x8000 | CMD_CLOSE)},
         0xA0000},
        {"nack and empty",
         {Fault::Of(FaultKind::EmptyPayload), Fault::Of(FaultKind::Result, 0, 0x20)},
         0x120},
        {"silence", {Fault::Of(FaultKind::Silence)}, 0x40000},
        {"other id only", {Fault::Of(FaultKind::OtherId), Fault::Of(FaultKind::Silence)}, 0x40000},
    };
    for (const Case& oCase : aCases)
    {
        SCOPED_TRACE(oCase.pszName);
        Rig oRig(DEVICE_TYPE_I2C, oCase.iCode == 0x40000 ? kSilenceMs : kTimeoutMs);
        for (const Fault& oFault : oCase.oFaults)
        {
            oRig.oAdapter.AddFault(oFault);
        }
        const Clock::time_point oStart = Clock::now();
        EXPECT_EQ(oRig.oClient.Open(), oCase.iCode);
        if (oCase.iCode == 0x40000)
        {
            // Gave up after about the time-out, not before and not much later.
            EXPECT_GE(MsSince(oStart), kSilenceMs - 5);
            EXPECT_LT(MsSince(oStart), 5000);
        }
        EXPECT_TRUE(oRig.oAdapter.Violations().empty());
    }
}

TEST(NorvexClient, CloseWaitsShortOnlyAfterTheLastRequestWentUnanswered)
{
    // The client's time-out is the generous one: a close that waited it out after a silent
    // request would take 10 s. The CLOSE's own reply comes late by kLateMs, well beyond the
    // short wait and well within the full one.
    const int kLateMs = 1000;
    struct Case
    {
        const char* pszName;
        bool bTimedOut;    // an OPEN goes unanswered first
        bool bAnswered;    // then a request is answered again
        bool bReconnected; // then the client connects anew
        std::vector<Fault> oCloseFaults;
        int iCode;
        // The CLOSE's wait begins only once its reply is in: the reply is prompt however busy
        // the machine.
        bool bPrompt = false;
    } const aCases[] = {
        {"a slow close on a healthy connection is awaited",
         false,
         false,
         false,
         {Fault::Of(FaultKind::Delay, CMD_CLOSE, kLateMs)},
         0},
        {"after a time-out a prompt close is confirmed", true, false, false, {}, 0, true},
        {"after a time-out a silent close is given up soon",
         true,
         false,
         false,
         {Fault::Of(FaultKind::Silence, CMD_CLOSE)},
         0x40000},
        {"after a time-out a slow close is given up soon",
         true,
         false,
         false,
         {Fault::Of(FaultKind::Delay, CMD_CLOSE, kLateMs)},
         0x40000},
        {"answered again since the time-out, a slow close is awaited",
         true,
         true,
         false,
         {Fault::Of(FaultKind::Delay, CMD_CLOSE, kLateMs)},
         0},
        {"a new connection after the time-out awaits a slow close",
         true,
         false,
         true,
         {Fault::Of(FaultKind::Delay, CMD_CLOSE, kLateMs)},
         0},
    };
    for (const Case& oCase : aCases)
    {
        SCOPED_TRACE(oCase.pszName);
        Rig oRig;
        if (oCase.bTimedOut)
        {
            oRig.oAdapter.AddFault(Fault::Of(FaultKind::Silence, CMD_OPEN));
            const CNorvexTelegram oOpen(CMD_OPEN, 1, nullptr, 0);
            std::unique_ptr<CNorvexTelegram> poReply;
            EXPECT_EQ(oRig.oClient.SendAndWait(oOpen, poReply, &kSilenceMs), 0x40000);
        }
        if (oCase.bAnswered)
        {
            EXPECT_EQ(oRig.oClient.WriteDigital(1), 0);
        }
        if (oCase.bReconnected)
        {
            EXPECT_EQ(oRig.oClient.Disconnect(), 0);
            ASSERT_TRUE(oRig.oAdapter.WaitForClosedConnections(1));
            EXPECT_EQ(oRig.oClient.Connect("127.0.0.1", oRig.oAdapter.Port()), 0);
        }
        for (const Fault& oFault : oCase.oCloseFaults)
        {
            oRig.oAdapter.AddFault(oFault);
        }
        oRig.oClient.m_bHoldUntilFiled = oCase.bPrompt;
        const size_t nRequests = oRig.oAdapter.GetStats().requests;
        const Clock::time_point oStart = Clock::now();
        EXPECT_EQ(oRig.oClient.Close(), oCase.iCode);
        const long long llElapsed = MsSince(oStart);
        // The CLOSE went out in every case.
        ASSERT_TRUE(oRig.oAdapter.WaitForRequests(nRequests + 1));
        EXPECT_EQ(oRig.Requests().back().command, CMD_CLOSE);
        if (oCase.iCode == 0x40000)
        {
            EXPECT_GE(llElapsed, CNorvexClient::CLOSE_WAIT_AFTER_SILENCE_MS - 5);
            EXPECT_LT(llElapsed, kTimeoutMs / 2);
        }
        else if (!oCase.oCloseFaults.empty())
        {
            EXPECT_GE(llElapsed, kLateMs - 5);
        }
        EXPECT_TRUE(oRig.oAdapter.Violations().empty());
    }
}

TEST(NorvexClient, AReplyLongerThanItsLengthFieldCostsNoLaterReply)
{
    // READ DIGITAL's reply says fewer bytes than it carries: what the framing cuts off fails the
    // telegram checks, and the bytes left over must not become the start of the next reply.
    // The next requests (WRITE DIGITAL, then CLOSE) get their replies within the time-out.
    struct Case
    {
        const char* pszName;
        int iDelta;
        bool bWrongCommand; // the cut frame passes the checksum but names another command
        int iCode;
    } const aCases[] = {
        {"one byte left over", -1, false, 0xA0000},
        {"two bytes left over", -2, false, 0xA0000},
        {"three bytes left over", -3, false, 0xA0000},
        {"a whole-looking frame of another command", -1, true, 0xB0000},
    };
    for (const Case& oCase : aCases)
    {
        SCOPED_TRACE(oCase.pszName);
        Rig oRig;
        oRig.oAdapter.SetInputs(0x44332211);
        ASSERT_EQ(oRig.oClient.WriteDigital(0x88776655), 0);
        oRig.oAdapter.AddFault(Fault::Of(FaultKind::LengthField, CMD_READ_DIGITAL, oCase.iDelta));
        if (oCase.bWrongCommand)
        {
            // Result byte, then the byte that the cut frame takes for its checksum, then the real
            // checksum byte, which is left over.
            const uint16_t usWrong = 0x8000 | CMD_CLOSE;
            const uint16_t usId = oRig.oClient.GetTelegramId();
            const CNorvexTelegram oCut(usWrong, usId, "\0", 1);
            Fault oPayload = Fault::Of(FaultKind::Payload, CMD_READ_DIGITAL);
            oPayload.bytes = {0x00, oCut.GetChecksum()};
            oRig.oAdapter.AddFault(oPayload);
            oRig.oAdapter.AddFault(Fault::Of(FaultKind::WrongCommand, CMD_READ_DIGITAL, usWrong));
        }
        uint32_t uInputs = 0;
        uint32_t uOutputs = 0;
        EXPECT_EQ(oRig.oClient.ReadDigital(uInputs, uOutputs), oCase.iCode);
        EXPECT_EQ(oRig.oClient.WriteDigital(0x0F), 0);
        EXPECT_EQ(oRig.oAdapter.Outputs(), 0x0Fu);
        EXPECT_EQ(oRig.oClient.ReadDigital(uInputs, uOutputs), 0);
        EXPECT_EQ(uInputs, 0x44332211u);
        EXPECT_EQ(uOutputs, 0x0Fu);
        EXPECT_EQ(oRig.oClient.Close(), 0);
        EXPECT_TRUE(oRig.oAdapter.Violations().empty());
    }
}

TEST(NorvexClient, AStrayConfirmationDoesNotRestartTheWait)
{
    // Time-out 1000 ms; a confirmation for another id comes at 600 ms, the real one never.
    // A wait that restarted would end near 1600 ms.
    Rig oRig(DEVICE_TYPE_I2C, 1000);
    oRig.oAdapter.AddFault(Fault::Of(FaultKind::Delay, 0, 600));
    oRig.oAdapter.AddFault(Fault::Of(FaultKind::OtherId));
    oRig.oAdapter.AddFault(Fault::Of(FaultKind::Silence));
    const Clock::time_point oStart = Clock::now();
    EXPECT_EQ(oRig.oClient.Open(), 0x40000);
    const long long llElapsed = MsSince(oStart);
    EXPECT_GE(llElapsed, 995);
    EXPECT_LT(llElapsed, 1450);
}

TEST(NorvexClient, TheLaterOfTwoConfirmationsWithOneIdWins)
{
    Rig oRig;
    oRig.oClient.OnReceive(Frame(0x8000 | CMD_OPEN, 9, std::string(1, '\x21')).data(), 8);
    oRig.oClient.OnReceive(Frame(0x8000 | CMD_OPEN, 9, std::string(1, '\x00')).data(), 8);
    EXPECT_EQ(oRig.oClient.GetFiledConfirmationCount(), 1u);
    const int iNoWait = 0;
    std::unique_ptr<CNorvexTelegram> poReply = oRig.oClient.WaitForConfirmation(9, &iNoWait);
    ASSERT_TRUE(poReply);
    EXPECT_EQ(poReply->GetPayload(), std::string(1, '\0'));
    EXPECT_EQ(oRig.oClient.GetFiledConfirmationCount(), 0u);
}

TEST(NorvexClient, ALateConfirmationCannotAnswerALaterRequestWithTheSameId)
{
    Rig oRig;
    // OPEN (id 1) is answered only after the client gave up.
    oRig.oAdapter.AddFault(Fault::Of(FaultKind::Delay, CMD_OPEN, 3 * kSilenceMs));
    const CNorvexTelegram oOpen(CMD_OPEN, 1, nullptr, 0);
    std::unique_ptr<CNorvexTelegram> poReply;
    const Clock::time_point oStart = Clock::now();
    EXPECT_EQ(oRig.oClient.SendAndWait(oOpen, poReply, &kSilenceMs), 0x40000);
    EXPECT_GE(MsSince(oStart), kSilenceMs - 5);
    ASSERT_TRUE(oRig.oAdapter.WaitForReplies(1));
    // The late confirmation (result 0) is filed under id 1 by now or soon; the next OPEN uses id 1
    // again and is answered with a NACK, which must be what it reports.
    oRig.oAdapter.AddFault(Fault::Of(FaultKind::Result, CMD_OPEN, 0x20));
    const Clock::time_point oDeadline = Clock::now() + std::chrono::seconds(5);
    while (oRig.oClient.GetFiledConfirmationCount() == 0 && Clock::now() < oDeadline)
    {
        std::this_thread::yield();
    }
    EXPECT_EQ(oRig.oClient.GetFiledConfirmationCount(), 1u);
    EXPECT_EQ(oRig.oClient.Open(), 0x120);
    const auto oRequests = oRig.Requests();
    ASSERT_EQ(oRequests.size(), 2u);
    EXPECT_EQ(oRequests[1].id, 1);
}

TEST(NorvexClient, ALateConfirmationIsPurgedAfterTenTimesTheTimeOut)
{
    // The purge age follows the client's time-out.
    Rig oRig(DEVICE_TYPE_I2C, kSilenceMs);
    oRig.oAdapter.AddFault(Fault::Of(FaultKind::Delay, CMD_OPEN, 2 * kSilenceMs));
    EXPECT_EQ(oRig.oClient.Open(), 0x40000);
    ASSERT_TRUE(oRig.oAdapter.WaitForReplies(1));
    const Clock::time_point oFiled = Clock::now();
    Clock::time_point oDeadline = oFiled + std::chrono::seconds(5);
    while (oRig.oClient.GetFiledConfirmationCount() == 0 && Clock::now() < oDeadline)
    {
        std::this_thread::yield();
    }
    oRig.oClient.PurgeObsoleteConfirmations();
    // Purge age for 200 ms is 2 s: still there right after it arrived.
    EXPECT_EQ(oRig.oClient.GetFiledConfirmationCount(), 1u);
    oDeadline = Clock::now() + std::chrono::seconds(10);
    while (oRig.oClient.GetFiledConfirmationCount() != 0 && Clock::now() < oDeadline)
    {
        oRig.oClient.PurgeObsoleteConfirmations();
        std::this_thread::yield();
    }
    EXPECT_EQ(oRig.oClient.GetFiledConfirmationCount(), 0u);
    EXPECT_GE(MsSince(oFiled), 1900);
}

TEST(NorvexClient, UnclaimedConfirmationsStayWithinBoundsAndTheAwaitedOneStays)
{
    const size_t nMaxCount = CNorvexClient::MAX_UNCLAIMED_CONFIRMATIONS;
    const size_t nMaxBytes = CNorvexClient::MAX_UNCLAIMED_CONFIRMATION_BYTES;
    const size_t nLargest = 65530;
    struct Case
    {
        const char* pszName;
        int iFlood;
        size_t nPayload; // 0: the largest a frame carries
        size_t nKept;    // unclaimed confirmations left filed
    } const aCases[] = {
        {"the byte bound", 600, 0, nMaxBytes / nLargest},
        {"the count bound", 1000, 1, nMaxCount},
    };
    // Only the warnings: the telegram traffic of a flood would swamp the recording.
    testsupport::CRecordingTraceServer oServer;
    oServer.SetMask(TRACE_ERROR | TRACE_WARNING);
    for (const Case& oCase : aCases)
    {
        SCOPED_TRACE(oCase.pszName);
        StandinAdapter oAdapter(DEVICE_TYPE_I2C);
        ASSERT_TRUE(oAdapter.Start());
        CHeldClient oClient(20000);
        ASSERT_EQ(oClient.Connect("127.0.0.1", oAdapter.Port()), 0);
        oAdapter.SetInputs(0x44332211);
        Fault oFlood = Fault::Of(FaultKind::Flood, CMD_READ_DIGITAL, oCase.iFlood);
        if (oCase.nPayload != 0)
        {
            oFlood.bytes.assign(oCase.nPayload, 0);
        }
        oAdapter.AddFault(oFlood);
        // The reply comes first, the flood after it; the wait begins only once the flood is in.
        const size_t nDropped = static_cast<size_t>(oCase.iFlood) - oCase.nKept;
        oClient.m_nHoldUntilDropped = nDropped;
        uint32_t uInputs = 0, uOutputs = 0;
        EXPECT_EQ(oClient.ReadDigital(uInputs, uOutputs), 0);
        EXPECT_EQ(uInputs, 0x44332211u);
        EXPECT_EQ(oClient.GetDroppedConfirmationCount(), nDropped);
        EXPECT_EQ(oClient.GetFiledConfirmationCount(), oCase.nKept);
        EXPECT_LE(oClient.GetFiledConfirmationBytes(), nMaxBytes);
        // Still in step: the next request gets its own reply.
        EXPECT_EQ(oClient.WriteDigital(3), 0);
        EXPECT_EQ(oAdapter.Outputs(), 3u);
        EXPECT_TRUE(oAdapter.Violations().empty());
    }
    // Per flood one warning at its first drop and one with the total once the wait is over.
    std::vector<std::string> oWarnings;
    for (const auto& [iLevel, oSource, oText] : oServer.StopAndTake())
    {
        if (iLevel == TRACE_WARNING && oSource.find("CNorvexClient") != std::string::npos)
        {
            oWarnings.push_back(oText);
        }
    }
    const std::string oFirst =
        "more than 256 confirmation telegrams or 4194304 bytes from partner nobody waits "
        "for: the oldest are dropped, id=";
    ASSERT_EQ(oWarnings.size(), 4u);
    EXPECT_EQ(oWarnings[0].substr(0, oFirst.size()), oFirst);
    EXPECT_EQ(oWarnings[1], "536 confirmation telegrams from partner that nobody waited for were dropped");
    EXPECT_EQ(oWarnings[2].substr(0, oFirst.size()), oFirst);
    EXPECT_EQ(oWarnings[3], "744 confirmation telegrams from partner that nobody waited for were dropped");
}

TEST(NorvexClient, MemoryThatRunsOutOnTheReceivePathDropsTheConnection)
{
    // Every incoming telegram finds no memory left for it.
    class CStarvedClient : public CNorvexClient
    {
    public:
        CStarvedClient(int iTimeout) : CNorvexClient(DEVICE_TYPE_I2C, iTimeout) {}
        ~CStarvedClient() override { StopConnection(); }
        void OnReceive(const char* /*pData*/, int /*iLength*/) override { throw std::bad_alloc(); }
    };
    StandinAdapter oAdapter(DEVICE_TYPE_I2C);
    ASSERT_TRUE(oAdapter.Start());
    // The reply is lost with the connection, so the request ends at once as a time-out: a long
    // time-out shows that it is not waited out.
    const int iTimeout = 60000;
    CStarvedClient oClient(iTimeout);
    ASSERT_EQ(ConnectClient(oClient, oAdapter.Port()), 0);
    const Clock::time_point oStart = Clock::now();
    EXPECT_EQ(oClient.Open(), 0x40000);
    EXPECT_LT(MsSince(oStart), iTimeout / 2);
    ASSERT_TRUE(oAdapter.WaitForClosedConnections(1));
    const Clock::time_point oDeadline = Clock::now() + std::chrono::seconds(10);
    while (oClient.GetConnectionState() != TCPIP_STATE_DISCONNECTED && Clock::now() < oDeadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(oClient.GetConnectionState(), TCPIP_STATE_DISCONNECTED);
    EXPECT_EQ(oClient.Close(), 0x30000);
}

TEST(NorvexClient, ANegativeTimeOutDoesNotWait)
{
    Rig oRig;
    oRig.oAdapter.AddFault(Fault::Of(FaultKind::Delay, 0, 50));
    const CNorvexTelegram oRequest(CMD_OPEN, 1, nullptr, 0);
    std::unique_ptr<CNorvexTelegram> poReply;
    const int iNegative = -1;
    EXPECT_EQ(oRig.oClient.SendAndWait(oRequest, poReply, &iNegative), 0x40000);
    EXPECT_FALSE(poReply);
    // Once filed, a wait with no time at all still finds it.
    ASSERT_TRUE(oRig.oAdapter.WaitForReplies(1));
    const Clock::time_point oDeadline = Clock::now() + std::chrono::seconds(5);
    while (oRig.oClient.GetFiledConfirmationCount() == 0 && Clock::now() < oDeadline)
    {
        std::this_thread::yield();
    }
    EXPECT_TRUE(oRig.oClient.WaitForConfirmation(1, &iNegative));
}

TEST(NorvexClient, TelegramIdsRestartWithOpenAndWrap)
{
    Rig oRig;
    // Before the first OPEN the counter starts at 0.
    EXPECT_EQ(oRig.oClient.Close(), 0);
    EXPECT_EQ(oRig.oClient.Open(), 0);
    EXPECT_EQ(oRig.oClient.Request0C(), 0);
    EXPECT_EQ(oRig.oClient.Close(), 0);
    EXPECT_EQ(oRig.oClient.Open(), 0);
    EXPECT_EQ(oRig.oClient.Close(), 0);
    oRig.oClient.SetTelegramId(65535);
    EXPECT_EQ(oRig.oClient.Close(), 0);
    EXPECT_EQ(oRig.oClient.Close(), 0);
    const auto oRequests = oRig.Requests();
    const uint16_t aIds[] = {0, 1, 2, 3, 1, 2, 65535, 0};
    const uint16_t aCommands[] = {CMD_CLOSE, CMD_OPEN,  CMD_0C,    CMD_CLOSE,
                                  CMD_OPEN,  CMD_CLOSE, CMD_CLOSE, CMD_CLOSE};
    ASSERT_EQ(oRequests.size(), 8u);
    for (size_t i = 0; i < oRequests.size(); ++i)
    {
        EXPECT_EQ(oRequests[i].id, aIds[i]) << i;
        EXPECT_EQ(oRequests[i].command, aCommands[i]) << i;
        EXPECT_TRUE(oRequests[i].payload.empty());
    }
    EXPECT_TRUE(oRig.oAdapter.Violations().empty());
}

TEST(NorvexClient, PortZeroMeansTheDeviceTypesDefaultPort)
{
    struct Case
    {
        int iType;
        uint16_t usPort;
    } aCases[] = {{1, 5000}, {7, 5006}, {0, 5099}, {11, 5010}};
    for (const Case& oCase : aCases)
    {
        CNorvexClient oClient(oCase.iType, kSilenceMs);
        // Nobody needs to listen there: the port is what the connect was asked for.
        oClient.Connect("127.0.0.1", 0);
        EXPECT_EQ(oClient.GetConnection().GetPort(), oCase.usPort) << oCase.iType;
    }
}

TEST(NorvexClient, FramingSurvivesSplitMergedAndJunkFrames)
{
    const std::vector<Fault> aFaults = {
        Fault::Of(FaultKind::ByteByByte),       Fault::Of(FaultKind::OtherId),
        Fault::Of(FaultKind::ShortFrame),       Fault::Of(FaultKind::Unsolicited),
        Fault::Of(FaultKind::Duplicate, 0, -1),
    };
    Rig oRig;
    for (const Fault& oFault : aFaults)
    {
        oRig.oAdapter.AddFault(oFault);
    }
    // Everything at once: a short frame, an unsolicited telegram, a confirmation for another id,
    // the reply and its duplicate, trickling in byte by byte.
    EXPECT_EQ(oRig.oClient.Open(), 0);
    for (const Fault& oFault : aFaults)
    {
        SCOPED_TRACE(static_cast<int>(oFault.kind));
        oRig.oAdapter.AddFault(oFault);
        EXPECT_EQ(oRig.oClient.Close(), 0);
    }
    EXPECT_TRUE(oRig.oAdapter.Violations().empty());
}

TEST(NorvexClient, InfoStatusAndDigitalRequests)
{
    Rig oRig;
    std::array<uint8_t, 20> aIdentity;
    for (size_t i = 0; i < aIdentity.size(); ++i)
    {
        aIdentity[i] = static_cast<uint8_t>(0x10 + i);
    }
    oRig.oAdapter.SetIdentity(aIdentity);
    NorvexDeviceInfo oInfo;
    EXPECT_EQ(oRig.oClient.GetInfo(&oInfo), 0);
    EXPECT_EQ(std::memcmp(&oInfo, aIdentity.data(), 20), 0);
    EXPECT_EQ(oInfo.uFirmwareVersion, 0x13121110u);
    EXPECT_EQ(oInfo.aMacAddress[0], 0x1C);
    EXPECT_EQ(oRig.oClient.GetInfo(nullptr), 0);

    struct InfoCase
    {
        Bytes oPayload;
        int iCode;
        std::array<uint8_t, 20> aExpected;
    } aInfoCases[] = {
        {{0x00}, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {{0x00, 0xAA, 0xBB}, 0, {0xAA, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {{0x20, 0xAA, 0xBB}, 0x120, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
    };
    for (const InfoCase& oCase : aInfoCases)
    {
        Fault oFault = Fault::Of(FaultKind::Payload, CMD_INFO);
        oFault.bytes = oCase.oPayload;
        oRig.oAdapter.AddFault(oFault);
        std::memset(&oInfo, 0xEE, sizeof oInfo);
        EXPECT_EQ(oRig.oClient.GetInfo(&oInfo), oCase.iCode);
        EXPECT_EQ(std::memcmp(&oInfo, oCase.aExpected.data(), 20), 0);
    }

    oRig.oAdapter.SetStatusText("running");
    std::string oStatus = "old";
    EXPECT_EQ(oRig.oClient.GetStatus(oStatus), 0);
    EXPECT_EQ(oStatus, "running");
    oRig.oAdapter.SetStatusText("");
    EXPECT_EQ(oRig.oClient.GetStatus(oStatus), 0);
    EXPECT_EQ(oStatus, "running");

    EXPECT_EQ(oRig.oClient.WriteDigital(0x0F), 0);
    EXPECT_EQ(oRig.oAdapter.Outputs(), 0x0Fu);
    EXPECT_EQ(oRig.Requests().back().payload, (Bytes{0x0F, 0x00, 0x00, 0x00}));
    oRig.oAdapter.SetInputs(0x44332211);
    uint32_t uInputs = 0, uOutputs = 0;
    EXPECT_EQ(oRig.oClient.ReadDigital(uInputs, uOutputs), 0);
    EXPECT_EQ(uInputs, 0x44332211u);
    EXPECT_EQ(uOutputs, 0x0Fu);

    struct DigitalCase
    {
        Bytes oPayload;
        int iCode;
        uint32_t uInputs, uOutputs;
    } aDigitalCases[] = {
        {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, 0, 0x44332211, 0x88776655},
        {{0x21, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}, 0x121, 1, 2},
        {{0x00, 0x01, 0x02}, 0xC0100, 7, 7},
        {{}, 0xC0100, 7, 7},
    };
    for (const DigitalCase& oCase : aDigitalCases)
    {
        Fault oFault = Fault::Of(FaultKind::Payload, CMD_READ_DIGITAL);
        oFault.bytes = oCase.oPayload;
        if (oCase.oPayload.empty())
        {
            oFault.kind = FaultKind::EmptyPayload;
        }
        oRig.oAdapter.AddFault(oFault);
        uInputs = uOutputs = 7;
        EXPECT_EQ(oRig.oClient.ReadDigital(uInputs, uOutputs), oCase.iCode);
        EXPECT_EQ(uInputs, oCase.uInputs);
        EXPECT_EQ(uOutputs, oCase.uOutputs);
    }
    EXPECT_TRUE(oRig.oAdapter.Violations().empty());
}

TEST(NorvexClient, CommandsCarryTheDeviceType)
{
    Rig oRig(2);
    EXPECT_EQ(oRig.oClient.Open(), 0);
    uint32_t uIn = 0, uOut = 0;
    EXPECT_EQ(oRig.oClient.ReadDigital(uIn, uOut), 0);
    EXPECT_EQ(oRig.oClient.WriteDigital(3), 0);
    EXPECT_EQ(oRig.oClient.GetInfo(nullptr), 0);
    const auto oRequests = oRig.Requests();
    ASSERT_EQ(oRequests.size(), 4u);
    EXPECT_EQ(oRequests[0].command, CommandWord(2, REQ_OPEN));
    EXPECT_EQ(oRequests[1].command, CommandWord(2, REQ_READ_DIGITAL));
    EXPECT_EQ(oRequests[2].command, CommandWord(2, REQ_WRITE_DIGITAL));
    EXPECT_EQ(oRequests[3].command, CommandWord(2, REQ_INFO));
    EXPECT_TRUE(oRig.oAdapter.Violations().empty());
}

TEST(NorvexClient, TransportFailures)
{
    CNorvexClient oClient(DEVICE_TYPE_I2C, kSilenceMs);
    // Never connected: the send fails, nothing is awaited.
    EXPECT_EQ(oClient.Open(), 0x30000);
    EXPECT_EQ(NorvexErrorText(oClient.Open()), "Not connected to TCP/IP partner");

    // An adapter that closes the connection instead of answering: the request ends as soon as
    // the connection is gone, as a time-out; a long one shows that it is not waited out.
    const int iTimeout = 60000;
    CNorvexClient oClosedOn(DEVICE_TYPE_I2C, iTimeout);
    StandinAdapter oAdapter(DEVICE_TYPE_I2C);
    ASSERT_TRUE(oAdapter.Start());
    ASSERT_EQ(ConnectClient(oClosedOn, oAdapter.Port()), 0);
    oAdapter.AddFault(Fault::Of(FaultKind::Close));
    const Clock::time_point oStart = Clock::now();
    EXPECT_EQ(oClosedOn.Open(), 0x40000);
    EXPECT_LT(MsSince(oStart), iTimeout / 2);
    ASSERT_TRUE(oAdapter.WaitForClosedConnections(1));
}

// A client whose connection got no threads from the system cannot connect: the connect gives
// the transport's not-initialised code at once, and no request waits for a reply.
TEST(NorvexClient, WithoutConnectionThreadsConnectFailsNotInitialised)
{
    StandinAdapter oAdapter(DEVICE_TYPE_I2C);
    ASSERT_TRUE(oAdapter.Start());
    FailNextThreadStarts(1);
    CNorvexClient oClient(DEVICE_TYPE_I2C, kTimeoutMs);
    EXPECT_EQ(oClient.Connect("127.0.0.1", oAdapter.Port()), 0x60000);
    EXPECT_EQ(oClient.Open(), 0x60000);
    EXPECT_TRUE(oAdapter.Requests().empty());
}

TEST(NorvexClient, DestroyingAConnectedClientDisconnectsIt)
{
    StandinAdapter oAdapter(DEVICE_TYPE_I2C);
    ASSERT_TRUE(oAdapter.Start());
    for (int i = 0; i < 3; ++i)
    {
        auto poClient = std::make_unique<CNorvexClientI2C>(kSilenceMs);
        poClient->SetObjectName("Test");
        ASSERT_EQ(ConnectClient(*poClient, oAdapter.Port()), 0);
        // Replies keep arriving while the client goes: late, duplicated and unsolicited ones.
        oAdapter.AddFault(Fault::Of(FaultKind::Delay, 0, kSilenceMs + i * 5));
        oAdapter.AddFault(Fault::Of(FaultKind::Duplicate, 0, -1));
        oAdapter.AddFault(Fault::Of(FaultKind::Unsolicited));
        // The reply comes about when the wait ends: either outcome is right, what matters is
        // that the client goes while frames still arrive.
        const int iCode = poClient->Open();
        EXPECT_TRUE(iCode == 0 || iCode == 0x40000) << iCode;
        poClient.reset();
        ASSERT_TRUE(oAdapter.WaitForClosedConnections(static_cast<size_t>(i + 1)));
    }
}

TEST(NorvexClient, APayloadThatDoesNotFitATelegramIsRefused)
{
    StandinAdapter oAdapter(DEVICE_TYPE_I2C, {standin::MakeChip(65536, 65536, 16)});
    ASSERT_TRUE(oAdapter.Start());
    CNorvexClientI2C oClient(kTimeoutMs);
    ASSERT_EQ(oClient.Connect("127.0.0.1", oAdapter.Port()), 0);
    // 7 bytes of head: 65523 data bytes make the largest payload, one more does not fit.
    std::vector<uint8_t> oData(65524, 0x5A);
    EXPECT_EQ(oClient.WriteEEPROM(0, 0, 16, oData.data(), 65524), 0x920000);
    EXPECT_EQ(NorvexErrorText(0x920000), "Invalid function parameter");
    EXPECT_EQ(oAdapter.GetStats().requests, 0u);
    EXPECT_EQ(oClient.WriteEEPROM(0, 0, 16, oData.data(), 65523), 0);
    EXPECT_EQ(oAdapter.ReadMemory(0, 65522, 2), (Bytes{0x5A, 0xFF}));
    EXPECT_EQ(oClient.WriteEEPROM(0, 0, 16, oData.data(), -1), 0x920000);
    EXPECT_TRUE(oAdapter.Violations().empty());
}

namespace
{

bool StartsWith(const std::string& oText, const std::string& oStart)
{
    return oText.compare(0, oStart.size(), oStart) == 0;
}

} // namespace

TEST(NorvexClientTrace, RequestTextsLevelsAndSources)
{
    testsupport::CRecordingTraceServer oServer;
    StandinAdapter oAdapter(DEVICE_TYPE_I2C, {standin::ChipConfig()});
    ASSERT_TRUE(oAdapter.Start());
    {
        CNorvexClientI2C oClient(kTimeoutMs);
        oClient.SetObjectName("Prog:m_oClient");
        ASSERT_EQ(oClient.Connect("127.0.0.1", oAdapter.Port()), 0);
        EXPECT_EQ(oClient.Open(400), 0);
        EXPECT_EQ(oClient.WriteDigital(0x0F), 0);
        uint8_t aBuffer[4];
        int iCount = 0;
        EXPECT_EQ(oClient.ReadEEPROM(3, 0x10, 8, aBuffer, 4, iCount), 0x120);
        EXPECT_EQ(oClient.Request0C(), 0);
        EXPECT_EQ(oClient.Close(), 0);
        // Unanswered: the wait of this one request is the short one.
        oAdapter.AddFault(Fault::Of(FaultKind::Silence));
        const CNorvexTelegram oClose(CMD_CLOSE, oClient.GetTelegramId(), nullptr, 0);
        std::unique_ptr<CNorvexTelegram> poReply;
        EXPECT_EQ(oClient.SendAndWait(oClose, poReply, &kSilenceMs), 0x40000);
    }
    {
        // With a time-out under 100 ms the purge age is 0 s: a late confirmation goes at the next purge.
        CNorvexClient oClient(DEVICE_TYPE_I2C, 50);
        oClient.SetObjectName("Quick");
        ASSERT_EQ(ConnectClient(oClient, oAdapter.Port()), 0);
        const size_t nReplies = oAdapter.GetStats().replies;
        oAdapter.AddFault(Fault::Of(FaultKind::Delay, CMD_OPEN, 100));
        EXPECT_EQ(oClient.Open(), 0x40000);
        ASSERT_TRUE(oAdapter.WaitForReplies(nReplies + 1));
        const Clock::time_point oDeadline = Clock::now() + std::chrono::seconds(5);
        while (oClient.GetFiledConfirmationCount() == 0 && Clock::now() < oDeadline)
        {
            std::this_thread::yield();
        }
        // Answered: this request waits as long as a busy machine may need; the purge at its end
        // finds the late confirmation.
        const CNorvexTelegram oClose(CMD_CLOSE, oClient.GetTelegramId(), nullptr, 0);
        std::unique_ptr<CNorvexTelegram> poReply;
        EXPECT_EQ(oClient.SendAndWait(oClose, poReply, &kTimeoutMs), 0);
        EXPECT_EQ(oClient.GetFiledConfirmationCount(), 0u);
    }
    const std::vector<testsupport::TracedMessage> oLines = oServer.StopAndTake();
    struct Expected
    {
        int iLevel;
        const char* pszSourceStart;
        std::string oText;
        bool bSuffix;
    } aExpected[] = {
        {TRACE_INFO, "Prog:m_oClient/CNorvexClient", "OPEN requested to 127.0.0.1", false},
        {TRACE_DEBUG2, "Prog:m_oClient/CNorvexClient", "data sended RC=0", true},
        {TRACE_DEBUG2, "Prog:m_oClient/CNorvexClient", "incoming telegram from parter", true},
        {TRACE_INFO, "Prog:m_oClient/CNorvexClientI2C", "SET GLOBALS requested to 127.0.0.1,Baudrate=400000",
         false},
        {TRACE_INFO, "Prog:m_oClient/CNorvexClient", "WRITE DIGITAL requested to 127.0.0.1, OutputBits=0xf",
         false},
        {TRACE_DEBUG, "Prog:m_oClient/CNorvexClientI2C",
         "READ EEPROM requested to 127.0.0.1,chip address=3,slave address=0xa6", true},
        {TRACE_INFO, "Prog:m_oClient/CNorvexClient", "CLOSE requested to 127.0.0.1", false},
        {TRACE_DEBUG2, "Prog:m_oClient/CNorvexClient", "TCP/IP timeout occured: 0x40000", true},
        {TRACE_DEBUG2, "Quick/CNorvexClient", "deleting obsolete confirmation telegram from parter", true},
    };
    for (const Expected& oWant : aExpected)
    {
        bool bFound = false;
        for (const auto& [iLevel, oSource, oText] : oLines)
        {
            const std::string oFull = oWant.oText + (oWant.bSuffix ? "\tFile " : "");
            if (iLevel == oWant.iLevel && StartsWith(oSource, oWant.pszSourceStart) &&
                (oWant.bSuffix ? StartsWith(oText, oFull) : oText == oWant.oText))
            {
                bFound = true;
            }
        }
        EXPECT_TRUE(bFound) << oWant.oText;
    }
    // Request 0x0C traces CLOSE's text too.
    EXPECT_EQ(std::count_if(oLines.begin(), oLines.end(),
                            [](const testsupport::TracedMessage& oLine) {
                                return std::get<0>(oLine) == TRACE_INFO &&
                                       std::get<2>(oLine) == "CLOSE requested to 127.0.0.1";
                            }),
              2);
    for (const auto& [iLevel, oSource, oText] : oLines)
    {
        // Nothing of the adapter library traces at ERROR or WARNING.
        if (StartsWith(oSource, "Prog:m_oClient/") || StartsWith(oSource, "Quick/"))
        {
            EXPECT_GT(iLevel, TRACE_WARNING) << oText;
        }
    }
}
