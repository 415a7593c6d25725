// The client against an adapter that cuts its replies into the sends a test scripts, byte for
// byte: odd bytes around one reply (a copy that fails its checksum ahead of a good one, a length
// field that says less than follows, stray bytes before or after a good reply, half a copy whose
// rest comes later) cost no request its reply, whichever request met them and wherever the
// receive side's reads cut them.
#include "bytepeer.h"
#include "norvexclienti2c.h"
#include "recordingtraceserver.h"
#include "standincommands.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using testsupport::CBytePeer;

namespace
{

using standin::CMD_INFO;
using standin::CMD_READ_DIGITAL;
using standin::CMD_READ_EEPROM;
using standin::CMD_WRITE_DIGITAL;
using standin::CMD_WRITE_EEPROM;

// Every request here is answered: a generous time-out, so that a busy machine cannot fail one.
const int kTimeoutMs = 10000;
// 16 address bits: chip 0's cells are the sub-address as it stands.
const uint32_t kFormat = 0x0010;
const uint32_t kInputs = 0x44332211;
// Where the EEPROM requests read and write.
const uint32_t kRead = 0x100;
const uint32_t kWrite = 0x2000;

// An I2C adapter that answers every request as it should (result 0; the cells of a 64 kbyte
// EEPROM, the digital words, a 20-byte identity), except the next request with the command
// given to SetOdd: the bytes of its proper reply go out as the shape makes them.
class CAdapterScript
{
public:
    using Shape = std::function<std::vector<CBytePeer::Send>(const std::string& oGood)>;

    CAdapterScript()
    {
        for (size_t i = 0; i < m_oMemory.size(); ++i)
        {
            m_oMemory[i] = static_cast<uint8_t>(i * 7 + 3);
        }
        for (size_t i = 0; i < m_aIdentity.size(); ++i)
        {
            m_aIdentity[i] = static_cast<uint8_t>(0x30 + i);
        }
    }
    void SetOdd(uint16_t usCommand, Shape oShape)
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        m_usOddCommand = usCommand;
        m_oShape = std::move(oShape);
    }
    void SetMemory(uint32_t uOffset, const std::string& oBytes)
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        std::copy(oBytes.begin(), oBytes.end(), m_oMemory.begin() + uOffset);
    }
    std::vector<uint8_t> Memory(uint32_t uOffset, size_t nCount)
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        return std::vector<uint8_t>(m_oMemory.begin() + uOffset, m_oMemory.begin() + uOffset + nCount);
    }
    uint32_t Outputs()
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        return m_uOutputs;
    }
    const std::array<uint8_t, 20>& Identity() const { return m_aIdentity; }

    std::vector<CBytePeer::Send> Answer(const std::string& oFrame)
    {
        const CNorvexTelegram oRequest(oFrame.data(), oFrame.size());
        std::lock_guard<std::mutex> oLock(m_oMutex);
        const std::string oGood = Reply(oRequest);
        if (oRequest.GetCommand() != m_usOddCommand || !m_oShape)
        {
            return {{oGood}};
        }
        m_usOddCommand = 0;
        return m_oShape(oGood);
    }

private:
    // Called with m_oMutex held.
    std::string Reply(const CNorvexTelegram& oRequest)
    {
        const std::string& oIn = oRequest.GetPayload();
        std::string oOut(1, '\0');
        // The EEPROM requests: LE16 slave, count byte, 4 sub-address bytes (big endian), then the
        // LE16 length or the data.
        const auto Offset = [&oIn]
        { return (static_cast<uint8_t>(oIn[5]) << 8 | static_cast<uint8_t>(oIn[6])) & 0xFFFF; };
        switch (oRequest.GetCommand())
        {
        case CMD_INFO:
            oOut.append(m_aIdentity.begin(), m_aIdentity.end());
            break;
        case CMD_READ_DIGITAL:
            oOut += PackLE32(kInputs) + PackLE32(m_uOutputs);
            break;
        case CMD_WRITE_DIGITAL:
            UnpackLE32(m_uOutputs, oIn.data());
            break;
        case CMD_READ_EEPROM:
        {
            uint16_t usLength = 0;
            UnpackLE16(usLength, oIn.data() + 7);
            oOut.append(m_oMemory.begin() + Offset(), m_oMemory.begin() + Offset() + usLength);
            break;
        }
        case CMD_WRITE_EEPROM:
            std::copy(oIn.begin() + 7, oIn.end(), m_oMemory.begin() + Offset());
            break;
        default:
            break;
        }
        return CNorvexTelegram(static_cast<uint16_t>(oRequest.GetCommand() | 0x8000),
                               oRequest.GetTelegramId(), oOut.data(), oOut.size())
            .Serialize();
    }

    std::mutex m_oMutex;
    uint16_t m_usOddCommand = 0;
    Shape m_oShape;
    std::vector<uint8_t> m_oMemory = std::vector<uint8_t>(0x10000);
    std::array<uint8_t, 20> m_aIdentity{};
    uint32_t m_uOutputs = 0;
};

std::string BadCopy(std::string oFrame)
{
    oFrame.back() = static_cast<char>(oFrame.back() ^ 0x5A);
    return oFrame;
}

// The frame with a length field that says iShort bytes fewer than follow it.
std::string ShortLength(std::string oFrame, int iShort)
{
    uint16_t usLength = 0;
    UnpackLE16(usLength, oFrame.data());
    const std::string oField = PackLE16(static_cast<uint16_t>(usLength - iShort));
    oFrame.replace(0, 2, oField);
    return oFrame;
}

// One kind of request the programs make: the request that meets the odd reply, and what follows
// it when the program goes on (the same kind again, its result checked).
struct Kind
{
    const char* pszName;
    uint16_t usCommand;
    size_t nReplyBytes;
    std::function<int(CNorvexClientI2C&)> oRequest;
    std::function<void(CNorvexClientI2C&, CAdapterScript&)> oNext;
};

std::vector<Kind> Kinds()
{
    return {
        {"READ EEPROM", CMD_READ_EEPROM, 1032,
         [](CNorvexClientI2C& oClient)
         {
             std::vector<uint8_t> oBuffer(1024);
             int iCount = 0;
             return oClient.ReadEEPROM(0, kRead, kFormat, oBuffer.data(), 1024, iCount);
         },
         [](CNorvexClientI2C& oClient, CAdapterScript& oAdapter)
         {
             std::vector<uint8_t> oBuffer(1024);
             int iCount = 0;
             EXPECT_EQ(oClient.ReadEEPROM(0, kRead, kFormat, oBuffer.data(), 1024, iCount), 0);
             EXPECT_EQ(iCount, 1024);
             EXPECT_EQ(oBuffer, oAdapter.Memory(kRead, 1024));
         }},
        {"WRITE EEPROM with verify", CMD_WRITE_EEPROM, 7,
         [](CNorvexClientI2C& oClient)
         {
             const std::vector<uint8_t> oData(128, 0x5A);
             return oClient.WriteEEPROM(0, kWrite, kFormat, oData.data(), 128);
         },
         [](CNorvexClientI2C& oClient, CAdapterScript& /*oAdapter*/)
         {
             std::vector<uint8_t> oData(128);
             for (size_t i = 0; i < oData.size(); ++i)
             {
                 oData[i] = static_cast<uint8_t>(0xC0 ^ i);
             }
             EXPECT_EQ(oClient.WriteEEPROM(0, kWrite, kFormat, oData.data(), 128), 0);
             std::vector<uint8_t> oBack(128);
             int iCount = 0;
             EXPECT_EQ(oClient.ReadEEPROM(0, kWrite, kFormat, oBack.data(), 128, iCount), 0);
             EXPECT_EQ(oBack, oData);
         }},
        {"READ DIGITAL", CMD_READ_DIGITAL, 16,
         [](CNorvexClientI2C& oClient)
         {
             uint32_t uInputs = 0, uOutputs = 0;
             return oClient.ReadDigital(uInputs, uOutputs);
         },
         [](CNorvexClientI2C& oClient, CAdapterScript& oAdapter)
         {
             uint32_t uInputs = 0, uOutputs = 0;
             EXPECT_EQ(oClient.ReadDigital(uInputs, uOutputs), 0);
             EXPECT_EQ(uInputs, kInputs);
             EXPECT_EQ(uOutputs, oAdapter.Outputs());
         }},
        {"WRITE DIGITAL", CMD_WRITE_DIGITAL, 7,
         [](CNorvexClientI2C& oClient) { return oClient.WriteDigital(0x5A); },
         [](CNorvexClientI2C& oClient, CAdapterScript& oAdapter)
         {
             EXPECT_EQ(oClient.WriteDigital(0xA5), 0);
             EXPECT_EQ(oAdapter.Outputs(), 0xA5u);
         }},
        {"INFO", CMD_INFO, 28,
         [](CNorvexClientI2C& oClient)
         {
             NorvexDeviceInfo oInfo;
             return oClient.GetInfo(&oInfo);
         },
         [](CNorvexClientI2C& oClient, CAdapterScript& oAdapter)
         {
             NorvexDeviceInfo oInfo;
             EXPECT_EQ(oClient.GetInfo(&oInfo), 0);
             EXPECT_EQ(std::memcmp(&oInfo, oAdapter.Identity().data(), sizeof oInfo), 0);
         }},
    };
}

// The code of a request that may take either copy of its reply: the bad one or the good one.
const int kEitherCopy = -1;

// What the adapter makes of the odd request's reply.
struct Shape
{
    const char* pszName;
    CAdapterScript::Shape oShape;
    int iCode;             // of the request that meets it
    size_t nMinReplyBytes; // replies shorter than this cannot take the shape
    bool bHeld = false;    // its second send waits until the request has met the first
};

std::vector<Shape> Shapes()
{
    std::vector<Shape> oShapes = {
        // The good copy's rest arrives once the client has given up on the bad one, before the
        // next request: the program asks again later (the panel's next click, the info box's
        // CLOSE once the box is closed).
        {"a bad copy with half a good one, the rest later",
         [](const std::string& oGood)
         {
             const size_t nHalf = oGood.size() / 2;
             return std::vector<CBytePeer::Send>{{BadCopy(oGood) + oGood.substr(0, nHalf)},
                                                 {oGood.substr(nHalf), true}};
         },
         0xA0000, 0, true},
        // One send; a copy of more than 1024 bytes spans the receive side's reads. The good copy
        // replaces the bad one when both are in before the request looks.
        {"a bad copy and a good one in one send",
         [](const std::string& oGood) { return std::vector<CBytePeer::Send>{{BadCopy(oGood) + oGood}}; },
         kEitherCopy, 0},
    };
    for (const int iShort : {20, 100, 255})
    {
        // The reply's frame ends early, so its own checksum byte is not where it is looked for;
        // of READ EEPROM's 1032 bytes, what is left over spans the 1024-byte read.
        oShapes.push_back({iShort == 20    ? "a length field 20 short"
                           : iShort == 100 ? "a length field 100 short"
                                           : "a length field 255 short",
                           [iShort](const std::string& oGood)
                           { return std::vector<CBytePeer::Send>{{ShortLength(oGood, iShort)}}; },
                           0xA0000, static_cast<size_t>(iShort) + 7});
    }
    for (const std::string& oStray :
         {std::string(1, '\0'), std::string(1, '\xff'), std::string("\x06\x00", 2)})
    {
        const std::string oHex = oStray.size() == 2 ? "0600" : oStray[0] == 0 ? "00" : "ff";
        oShapes.push_back({oHex == "00"   ? "stray 00 in the same send"
                           : oHex == "ff" ? "stray ff in the same send"
                                          : "stray 0600 in the same send",
                           [oStray](const std::string& oGood)
                           { return std::vector<CBytePeer::Send>{{oGood + oStray}}; },
                           0, 0});
        oShapes.push_back({oHex == "00"   ? "stray 00 later"
                           : oHex == "ff" ? "stray ff later"
                                          : "stray 0600 later",
                           [oStray](const std::string& oGood) {
                               return std::vector<CBytePeer::Send>{{oGood}, {oStray, true}};
                           },
                           0, 0, true});
    }
    for (const std::string& oStray : {std::string("\x55\xaa\x01", 3), std::string(1, '\0')})
    {
        // Bytes that cannot begin a reply, ahead of the reply in its own send: what an adapter
        // that dribbles stray bytes, or a link that adds some after each reply, puts in front of
        // the reply to a request already sent.
        oShapes.push_back(
            {oStray.size() == 3 ? "stray 55aa01 ahead in the same send" : "stray 00 ahead in the same send",
             [oStray](const std::string& oGood) { return std::vector<CBytePeer::Send>{{oStray + oGood}}; }, 0,
             0});
    }
    return oShapes;
}

} // namespace

TEST(NorvexClientStream, OddBytesAroundAReplyCostNoLaterRequestItsReply)
{
    for (const Kind& oKind : Kinds())
    {
        for (const Shape& oShape : Shapes())
        {
            if (oKind.nReplyBytes < oShape.nMinReplyBytes)
            {
                continue;
            }
            SCOPED_TRACE(std::string(oKind.pszName) + ", " + oShape.pszName);
            CAdapterScript oAdapter;
            CBytePeer oPeer([&oAdapter](const std::string& oFrame) { return oAdapter.Answer(oFrame); });
            ASSERT_TRUE(oPeer.Start());
            CNorvexClientI2C oClient(kTimeoutMs);
            ASSERT_EQ(oClient.Connect("127.0.0.1", oPeer.Port()), 0);

            oAdapter.SetOdd(oKind.usCommand, oShape.oShape);
            const int iCode = oKind.oRequest(oClient);
            if (oShape.iCode == kEitherCopy)
            {
                EXPECT_TRUE(iCode == 0 || iCode == 0xA0000) << iCode;
            }
            else
            {
                EXPECT_EQ(iCode, oShape.iCode);
            }
            if (oShape.bHeld)
            {
                // The odd reply was the connection's first: its two sends have gone before the
                // program asks again.
                oPeer.Release();
                ASSERT_TRUE(oPeer.WaitForSends(2));
            }
            oKind.oNext(oClient, oAdapter);
            EXPECT_EQ(oClient.Close(), 0);
        }
    }
}

// A good reply, then in the same send the first half of a copy of it, whose second half comes
// some time later: still before the reply to the program's next request, which follows at once.
// However long the half copy stands, it must cost that request neither its reply nor its bytes.
TEST(NorvexClientStream, LateRestOfACopyCostsTheNextRequestNothing)
{
    for (const Kind& oKind : Kinds())
    {
        for (const int iDelayMs : {50, 90, 110, 150, 500, 1100})
        {
            SCOPED_TRACE(std::string(oKind.pszName) + ", rest after " + std::to_string(iDelayMs) + " ms");
            CAdapterScript oAdapter;
            CBytePeer oPeer([&oAdapter](const std::string& oFrame) { return oAdapter.Answer(oFrame); });
            ASSERT_TRUE(oPeer.Start());
            CNorvexClientI2C oClient(kTimeoutMs);
            ASSERT_EQ(oClient.Connect("127.0.0.1", oPeer.Port()), 0);

            oAdapter.SetOdd(oKind.usCommand,
                            [iDelayMs](const std::string& oGood)
                            {
                                const size_t nHalf = oGood.size() / 2;
                                CBytePeer::Send oRest{oGood.substr(nHalf)};
                                oRest.delayMs = iDelayMs;
                                return std::vector<CBytePeer::Send>{{oGood + oGood.substr(0, nHalf)}, oRest};
                            });
            EXPECT_EQ(oKind.oRequest(oClient), 0);
            oKind.oNext(oClient, oAdapter);
            EXPECT_EQ(oClient.Close(), 0);
        }
    }
}

// The first half of a reply, and nothing more until the next request: the request times out and
// drops the half, and the rest then comes ahead of the next request's reply, in the same send.
// The next request must get its reply, not wait out its time-out behind the rest.
TEST(NorvexClientStream, TheRestOfAReplyGivenUpOnCostsTheNextRequestNothing)
{
    // Long enough for every reply that comes; the request whose reply stops halfway waits it out.
    const int iTimeoutMs = 2000;
    for (const Kind& oKind : Kinds())
    {
        SCOPED_TRACE(oKind.pszName);
        CAdapterScript oAdapter;
        std::mutex oMutex;
        std::string oRest;
        CBytePeer oPeer(
            [&](const std::string& oFrame)
            {
                std::string oBefore;
                {
                    std::lock_guard<std::mutex> oLock(oMutex);
                    oBefore.swap(oRest);
                }
                std::vector<CBytePeer::Send> oSends = oAdapter.Answer(oFrame);
                oSends.front().bytes = oBefore + oSends.front().bytes;
                return oSends;
            });
        ASSERT_TRUE(oPeer.Start());
        CNorvexClientI2C oClient(iTimeoutMs);
        ASSERT_EQ(oClient.Connect("127.0.0.1", oPeer.Port()), 0);

        oAdapter.SetOdd(oKind.usCommand,
                        [&](const std::string& oGood)
                        {
                            const size_t nHalf = oGood.size() / 2;
                            std::lock_guard<std::mutex> oLock(oMutex);
                            oRest = oGood.substr(nHalf);
                            return std::vector<CBytePeer::Send>{{oGood.substr(0, nHalf)}};
                        });
        EXPECT_EQ(oKind.oRequest(oClient), 0x40000);
        oKind.oNext(oClient, oAdapter);
        EXPECT_EQ(oClient.Close(), 0);
    }
}

namespace
{

// The reply with its command word's high byte (bit 15 aside) set to another device type, its
// checksum made right again.
std::string OtherDeviceType(std::string oFrame, uint8_t ucType)
{
    const char cOld = oFrame[3];
    oFrame[3] = static_cast<char>(0x80 | ucType);
    oFrame.back() = static_cast<char>(oFrame.back() ^ cOld ^ oFrame[3]);
    return oFrame;
}

uint16_t IdOf(const std::string& oFrame)
{
    uint16_t usId = 0;
    UnpackLE16(usId, oFrame.data() + 4);
    return usId;
}

// Bytes left after a reply, before the next request goes out: the next request's reply must
// arrive whole however the bytes look, also where they begin a telegram head whose declared end
// falls inside that reply.
std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> LeftOvers()
{
    std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> oLeftOvers = {
        {"half a copy of the reply",
         [](const std::string& oGood) { return oGood.substr(0, oGood.size() / 2); }},
        {"ff 00 12 81", [](const std::string&) { return std::string("\xff\x00\x12\x81", 4); }},
    };
    for (const uint16_t usLength : {0x5, 0x40, 0x400, 0x40c, 0x40d})
    {
        // A head with the next reply's command and id.
        oLeftOvers.push_back({"a 6-byte head of the next reply, length " + std::to_string(usLength),
                              [usLength](const std::string& oGood) {
                                  return PackLE16(usLength) + oGood.substr(2, 2) +
                                         PackLE16(static_cast<uint16_t>(IdOf(oGood) + 1));
                              }});
    }
    return oLeftOvers;
}

} // namespace

TEST(NorvexClientStream, BytesLeftBeforeARequestNeverSwallowItsReply)
{
    for (const Kind& oKind : Kinds())
    {
        for (const auto& [oName, oLeftOver] : LeftOvers())
        {
            SCOPED_TRACE(std::string(oKind.pszName) + ", " + oName);
            CAdapterScript oAdapter;
            CBytePeer oPeer([&oAdapter](const std::string& oFrame) { return oAdapter.Answer(oFrame); });
            ASSERT_TRUE(oPeer.Start());
            CNorvexClientI2C oClient(kTimeoutMs);
            ASSERT_EQ(oClient.Connect("127.0.0.1", oPeer.Port()), 0);

            const auto oMake = oLeftOver;
            oAdapter.SetOdd(oKind.usCommand, [oMake](const std::string& oGood)
                            { return std::vector<CBytePeer::Send>{{oGood + oMake(oGood)}}; });
            EXPECT_EQ(oKind.oRequest(oClient), 0);
            oKind.oNext(oClient, oAdapter);
            EXPECT_EQ(oClient.Close(), 0);
        }
    }
}

// A head left from before the request that never comes whole, then the reply in two sends some
// time apart, whose data holds a whole telegram with a right checksum: nothing inside the reply
// is taken while it arrives.
TEST(NorvexClientStream, NothingIsTakenFromInsideAReplyStillArriving)
{
    const uint32_t kInside = kRead + 100;
    struct Case
    {
        const char* pszName;
        uint16_t usCommand;
        int iIdAfterAwaited; // the telegram's id: the awaited reply's plus this
    } const aCases[] = {
        {"a READ DIGITAL confirmation", static_cast<uint16_t>(CMD_READ_DIGITAL | 0x8000), 5},
        {"a READ EEPROM confirmation with the awaited id", static_cast<uint16_t>(CMD_READ_EEPROM | 0x8000),
         0},
    };
    for (const Case& oCase : aCases)
    {
        SCOPED_TRACE(oCase.pszName);
        CAdapterScript oAdapter;
        CBytePeer oPeer([&oAdapter](const std::string& oFrame) { return oAdapter.Answer(oFrame); });
        ASSERT_TRUE(oPeer.Start());
        CNorvexClientI2C oClient(kTimeoutMs);
        ASSERT_EQ(oClient.Connect("127.0.0.1", oPeer.Port()), 0);

        // The READ DIGITAL before leaves a head that announces more than ever comes.
        oAdapter.SetOdd(CMD_READ_DIGITAL,
                        [](const std::string& oGood) {
                            return std::vector<CBytePeer::Send>{{oGood + std::string("\xff\xff\x01\x81", 4)}};
                        });
        uint32_t uInputs = 0, uOutputs = 0;
        ASSERT_EQ(oClient.ReadDigital(uInputs, uOutputs), 0);

        const uint16_t usAwaited = oClient.GetTelegramId();
        const std::string oPayload = std::string(1, '\0') + PackLE32(kInputs) + PackLE32(0);
        oAdapter.SetMemory(kInside, CNorvexTelegram(oCase.usCommand,
                                                    static_cast<uint16_t>(usAwaited + oCase.iIdAfterAwaited),
                                                    oPayload.data(), oPayload.size())
                                        .Serialize());
        oAdapter.SetOdd(CMD_READ_EEPROM,
                        [](const std::string& oGood)
                        {
                            const size_t nHalf = oGood.size() / 2;
                            CBytePeer::Send oRest{oGood.substr(nHalf)};
                            oRest.delayMs = 50;
                            return std::vector<CBytePeer::Send>{{oGood.substr(0, nHalf)}, oRest};
                        });
        std::vector<uint8_t> oBuffer(1024);
        int iCount = 0;
        EXPECT_EQ(oClient.ReadEEPROM(0, kRead, kFormat, oBuffer.data(), 1024, iCount), 0);
        EXPECT_EQ(iCount, 1024);
        EXPECT_EQ(oBuffer, oAdapter.Memory(kRead, 1024));
        EXPECT_EQ(oClient.Close(), 0);
    }
}

// A reply with the request's id whose command carries another device type is the request's
// reply, but not a confirmation of it: the request ends at once with "not confirmed".
TEST(NorvexClientStream, AReplyOfAnotherDeviceTypeIsNotConfirmed)
{
    for (const Kind& oKind : Kinds())
    {
        for (const uint8_t ucType : {0, 7, 0x7f})
        {
            SCOPED_TRACE(std::string(oKind.pszName) + ", type " + std::to_string(ucType));
            CAdapterScript oAdapter;
            CBytePeer oPeer([&oAdapter](const std::string& oFrame) { return oAdapter.Answer(oFrame); });
            ASSERT_TRUE(oPeer.Start());
            CNorvexClientI2C oClient(kTimeoutMs);
            ASSERT_EQ(oClient.Connect("127.0.0.1", oPeer.Port()), 0);

            oAdapter.SetOdd(oKind.usCommand, [ucType](const std::string& oGood)
                            { return std::vector<CBytePeer::Send>{{OtherDeviceType(oGood, ucType)}}; });
            EXPECT_EQ(oKind.oRequest(oClient), 0xB0000);
            oKind.oNext(oClient, oAdapter);
            EXPECT_EQ(oClient.Close(), 0);
        }
    }
}

// An adapter that closes or resets the connection instead of finishing its reply: the request
// ends as soon as the connection is gone, as a time-out (a connection that fails counts as one),
// and the trace names the disconnect. A long time-out shows that it is not waited out.
TEST(NorvexClientStream, APeerThatEndsTheConnectionEndsTheRequestAtOnce)
{
    using Clock = std::chrono::steady_clock;
    const int iTimeoutMs = 60000;
    for (const CBytePeer::Send::End eEnd : {CBytePeer::Send::End::Close, CBytePeer::Send::End::Reset})
    {
        for (const bool bHalf : {false, true})
        {
            SCOPED_TRACE(std::string(eEnd == CBytePeer::Send::End::Close ? "close" : "reset") +
                         (bHalf ? " after half a reply" : " at once"));
            testsupport::CRecordingTraceServer oServer;
            CAdapterScript oAdapter;
            CBytePeer oPeer([&oAdapter](const std::string& oFrame) { return oAdapter.Answer(oFrame); });
            ASSERT_TRUE(oPeer.Start());
            CNorvexClientI2C oClient(iTimeoutMs);
            ASSERT_EQ(oClient.Connect("127.0.0.1", oPeer.Port()), 0);

            oAdapter.SetOdd(CMD_READ_DIGITAL,
                            [eEnd, bHalf](const std::string& oGood)
                            {
                                CBytePeer::Send oSend{bHalf ? oGood.substr(0, oGood.size() / 2)
                                                            : std::string()};
                                oSend.end = eEnd;
                                return std::vector<CBytePeer::Send>{oSend};
                            });
            const Clock::time_point oStart = Clock::now();
            uint32_t uInputs = 0, uOutputs = 0;
            EXPECT_EQ(oClient.ReadDigital(uInputs, uOutputs), 0x40000);
            EXPECT_LT(Clock::now() - oStart, std::chrono::milliseconds(iTimeoutMs / 2));
            bool bTraced = false;
            for (const auto& oMessage : oServer.StopAndTake())
            {
                bTraced = bTraced || std::get<2>(oMessage).rfind("Disconnected from TCP/IP-Address=", 0) == 0;
            }
            EXPECT_TRUE(bTraced);
        }
    }
}
