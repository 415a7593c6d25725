// The analog-input client and the digital-I/O check client against the stand-in adapter.
#include "norvexclientad.h"
#include "standinadapter.h"
#include "standincommands.h"

#include <gtest/gtest.h>

using standin::Bytes;
using standin::Fault;
using standin::FaultKind;
using standin::StandinAdapter;

namespace
{

using standin::CMD_AD_READ_ANALOG;
using standin::CMD_AD_READ_DIGITAL;
using standin::CMD_AD_WRITE_DIGITAL;
using standin::CMD_OPEN;
using standin::CommandWord;
using standin::REQ_READ_DIGITAL;

// Every request here is answered: a generous time-out, so that a busy machine cannot fail one.
const int kTimeoutMs = 10000;

// Queues a one-shot fault so that the adapter's next reply to usCommand carries exactly oPayload.
// An empty payload takes the EmptyPayload kind instead of Payload.
void ReplyWith(StandinAdapter& oAdapter, uint16_t usCommand, const Bytes& oPayload)
{
    Fault oFault = Fault::Of(oPayload.empty() ? FaultKind::EmptyPayload : FaultKind::Payload, usCommand);
    oFault.bytes = oPayload;
    oAdapter.AddFault(oFault);
}

} // namespace

TEST(NorvexClientAD, ReadAnalogReplyTable)
{
    StandinAdapter oAdapter(DEVICE_TYPE_AD, {});
    ASSERT_TRUE(oAdapter.Start());
    CNorvexClientAD oClient(kTimeoutMs);
    oClient.SetObjectName("AD");
    ASSERT_EQ(oClient.Connect("127.0.0.1", oAdapter.Port()), 0);
    oAdapter.SetAnalogValues({10, 20, 0xFFFFFFFF, 0x01020304});
    // Seeded with 99 so the check below shows that ReadAnalog replaces the vector's contents
    // rather than appending to them.
    std::vector<uint32_t> oValues{99};
    EXPECT_EQ(oClient.ReadAnalog(oValues), 0);
    EXPECT_EQ(oValues, (std::vector<uint32_t>{10, 20, 0xFFFFFFFF, 0x01020304}));
    EXPECT_EQ(oAdapter.Requests().back().command, CMD_AD_READ_ANALOG);

    // Result byte 0 followed by bytes 1 to 16. Read as little-endian 32-bit words these give
    // 0x04030201, 0x08070605 and so on, which is the first case below.
    Bytes oSixteen{0x00};
    for (uint8_t i = 1; i <= 16; ++i)
    {
        oSixteen.push_back(i);
    }
    // Each reply starts with the result byte. {0x00, 1,0,0,0, 2,0} holds one full word and two
    // stray bytes, so only {1} comes back. A lone result byte gives an empty vector. Result 0x05
    // yields code 0x705 yet both words are still delivered. An empty payload gives 0xC0700 and no
    // values.
    struct Case
    {
        Bytes oReply;
        int iCode;
        std::vector<uint32_t> oValues;
    } aCases[] = {
        {oSixteen, 0, {0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D}},
        {{0x00, 1, 0, 0, 0, 2, 0}, 0, {1}},
        {{0x00}, 0, {}},
        {{0x05, 1, 0, 0, 0, 2, 0, 0, 0}, 0x705, {1, 2}},
        {{}, 0xC0700, {}},
    };
    for (const Case& oCase : aCases)
    {
        ReplyWith(oAdapter, CMD_AD_READ_ANALOG, oCase.oReply);
        oValues = {99};
        EXPECT_EQ(oClient.ReadAnalog(oValues), oCase.iCode);
        EXPECT_EQ(oValues, oCase.oValues);
    }
    // A reply that fails its checksum gives 0xA0000 and leaves the vector empty, not at its seeded
    // {99}.
    oAdapter.AddFault(Fault::Of(FaultKind::BadChecksum, CMD_AD_READ_ANALOG));
    oValues = {99};
    EXPECT_EQ(oClient.ReadAnalog(oValues), 0xA0000);
    EXPECT_TRUE(oValues.empty());
    // The adapter recorded no protocol violation from any request in this test.
    EXPECT_TRUE(oAdapter.Violations().empty());
}

TEST(NorvexClientAD, DigitalRequestsInBothShapes)
{
    StandinAdapter oAdapter(DEVICE_TYPE_AD, {});
    ASSERT_TRUE(oAdapter.Start());
    CNorvexClientAD oClient(kTimeoutMs);
    ASSERT_EQ(oClient.Connect("127.0.0.1", oAdapter.Port()), 0);
    EXPECT_EQ(oClient.Open(), 0);
    oAdapter.SetInputs(0x00332211);
    // WriteDigital sends its value as four little-endian bytes, checked at request index 1 below;
    // index 0 is the OPEN.
    EXPECT_EQ(oClient.WriteDigital(0x81), 0);
    uint32_t uInputs = 0, uOutputs = 0;
    // The combined form returns all 32 input bits, and the outputs read back as the 0x81 just
    // written.
    EXPECT_EQ(oClient.ReadDigital(uInputs, uOutputs), 0);
    EXPECT_EQ(uInputs, 0x00332211u);
    EXPECT_EQ(uOutputs, 0x81u);
    uint8_t ucByte1 = 0, ucByte2 = 0;
    // The split form hands back the lowest input byte in uInputs and the next two bytes in ucByte1
    // and ucByte2.
    EXPECT_EQ(oClient.ReadDigital(uInputs, ucByte1, ucByte2), 0);
    EXPECT_EQ(uInputs, 0x11u);
    EXPECT_EQ(ucByte1, 0x22);
    EXPECT_EQ(ucByte2, 0x33);
    const auto oRequests = oAdapter.Requests();
    EXPECT_EQ(oRequests[1].command, CMD_AD_WRITE_DIGITAL);
    EXPECT_EQ(oRequests[1].payload, (Bytes{0x81, 0x00, 0x00, 0x00}));
    EXPECT_EQ(oRequests[2].command, CMD_AD_READ_DIGITAL);
    EXPECT_TRUE(oAdapter.Violations().empty());
}

TEST(NorvexClientDIOCheck, DeviceTypeRangeAndTheAnalogReadOfTypeSevenOnly)
{
    CNorvexClientDIOCheck oClient(kTimeoutMs);
    oClient.SetObjectName("Panel");
    // A freshly built check client reports type 7 under the name shown.
    EXPECT_EQ(oClient.GetDeviceType(), 7);
    EXPECT_EQ(oClient.GetDeviceTypeName(), "Norvex AD");
    // The values 0, 12, -1 and 99 are ignored and leave whatever type was set before: 99 after 1
    // keeps 1, and 0 after 7 keeps 7. The values 1, 2, 7 and 11 are taken.
    struct Case
    {
        int iGiven, iKept;
    } aCases[] = {{0, 7}, {12, 7}, {-1, 7}, {11, 11}, {1, 1}, {99, 1}, {7, 7}, {2, 2}};
    for (const Case& oCase : aCases)
    {
        oClient.SetDeviceType(oCase.iGiven);
        EXPECT_EQ(oClient.GetDeviceType(), oCase.iKept) << oCase.iGiven;
    }
    oClient.SetDeviceType(1);
    EXPECT_EQ(oClient.GetDeviceTypeName(), "Norvex I2C");

    StandinAdapter oAdapter(DEVICE_TYPE_I2C);
    ASSERT_TRUE(oAdapter.Start());
    ASSERT_EQ(oClient.Connect("127.0.0.1", oAdapter.Port()), 0);
    std::vector<uint32_t> oValues{5};
    // With type 1 set, ReadAnalog answers 255 without sending anything: the vector keeps its 5,
    // and the only request the adapter logs is the OPEN below.
    EXPECT_EQ(oClient.ReadAnalog(oValues), 255);
    EXPECT_EQ(NorvexErrorText(255), "Norvex command failed");
    EXPECT_EQ(oValues, std::vector<uint32_t>{5});
    EXPECT_EQ(oClient.Open(), 0);
    EXPECT_EQ(oAdapter.Requests().size(), 1u);
    EXPECT_EQ(oAdapter.Requests()[0].command, CMD_OPEN);

    // Set back to 7 the analog read goes out with its fixed command (this adapter is of type 1).
    oClient.SetDeviceType(7);
    // The return is not checked, only that the request reached the adapter.
    oClient.ReadAnalog(oValues);
    EXPECT_EQ(oAdapter.Requests().back().command, CMD_AD_READ_ANALOG);
}

TEST(NorvexClientDIOCheck, SplitDigitalReadLeavesTheBytesAloneOnFailure)
{
    // Adapter of raw device type 2 with no chips; the client is set to the same type before it
    // connects.
    StandinAdapter oAdapter(2, {});
    ASSERT_TRUE(oAdapter.Start());
    CNorvexClientDIOCheck oClient(kTimeoutMs);
    oClient.SetDeviceType(2);
    ASSERT_EQ(oClient.Connect("127.0.0.1", oAdapter.Port()), 0);
    oAdapter.SetInputs(0x00332211);
    uint32_t uInputs = 0;
    uint8_t ucByte1 = 0, ucByte2 = 0;
    EXPECT_EQ(oClient.ReadDigital(uInputs, ucByte1, ucByte2), 0);
    EXPECT_EQ(uInputs, 0x11u);
    EXPECT_EQ(ucByte1, 0x22);
    EXPECT_EQ(ucByte2, 0x33);
    // For this type the read goes out under the command word built from type 2 and
    // REQ_READ_DIGITAL.
    EXPECT_EQ(oAdapter.Requests().back().command, CommandWord(2, REQ_READ_DIGITAL));
    // Reply with result 0x21, then input bytes 11 22 33 00, then four zero bytes.
    ReplyWith(oAdapter, CommandWord(2, REQ_READ_DIGITAL), {0x21, 0x11, 0x22, 0x33, 0x00, 0, 0, 0, 0});
    // The 0xEE sentinels show whether the split bytes get written.
    ucByte1 = ucByte2 = 0xEE;
    // The failing result comes back as 0x221. uInputs then holds all four input bytes unsplit,
    // while both split bytes keep their sentinels.
    EXPECT_EQ(oClient.ReadDigital(uInputs, ucByte1, ucByte2), 0x221);
    EXPECT_EQ(uInputs, 0x00332211u);
    EXPECT_EQ(ucByte1, 0xEE);
    EXPECT_EQ(ucByte2, 0xEE);
    EXPECT_TRUE(oAdapter.Violations().empty());
}
