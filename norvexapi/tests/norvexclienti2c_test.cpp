// The I2C client: EEPROM addressing as the adapter sees it and as it lands in the emulated chips,
// bus settings, the reply forms of the reading requests and prepared sequences.
#include "norvexclienti2c.h"
#include "standinadapter.h"
#include "standincommands.h"

#include <gtest/gtest.h>

using standin::Bytes;
using standin::ChipConfig;
using standin::Fault;
using standin::FaultKind;
using standin::StandinAdapter;

namespace
{

using standin::CMD_GET_GLOBALS;
using standin::CMD_OPEN;
using standin::CMD_RAW_GET;
using standin::CMD_RAW_SEND;
using standin::CMD_RAW_START;
using standin::CMD_RAW_STOP;
using standin::CMD_READ;
using standin::CMD_READ_EEPROM;
using standin::CMD_RESET;
using standin::CMD_SEQUENCE;
using standin::CMD_SET_GLOBALS;
using standin::CMD_WRITE;

// Every request here is answered: a generous time-out, so that a busy machine cannot fail one.
const int kTimeoutMs = 10000;

// Chips start zeroed here, so that every byte a test expects was written.
ChipConfig Chip(uint32_t uSize, uint32_t uPage, uint32_t uBits, uint32_t uUsage = 0, uint32_t uStrap = 0)
{
    return standin::MakeChip(uSize, uPage, uBits, uUsage, uStrap, 0x00);
}

struct Rig
{
    explicit Rig(std::vector<ChipConfig> oChips = {ChipConfig()})
        : oAdapter(DEVICE_TYPE_I2C, oChips), oClient(kTimeoutMs)
    {
        // Failures are recorded with EXPECT, so construction completes and the test goes on to its
        // own checks.
        EXPECT_TRUE(oAdapter.Start());
        EXPECT_EQ(oClient.Connect("127.0.0.1", oAdapter.Port()), 0);
    }
    // Payload of the most recent request the adapter logged; the tests compare it after each
    // client call.
    Bytes LastPayload() const { return oAdapter.Requests().back().payload; }
    // The next reply to command carries exactly this payload.
    void Reply(uint16_t usCommand, const Bytes& oPayload)
    {
        Fault oFault = Fault::Of(FaultKind::Payload, usCommand);
        oFault.bytes = oPayload;
        // An empty payload needs the EmptyPayload kind in place of Payload.
        if (oPayload.empty())
        {
            oFault.kind = FaultKind::EmptyPayload;
        }
        oAdapter.AddFault(oFault);
    }

    StandinAdapter oAdapter;
    CNorvexClientI2C oClient;
};

// One worked addressing case. It holds the chip number, the offset and the format word, whose low
// byte is the word bits and whose bits 8-10 are the usage, as the Chip call below unpacks it. It
// also holds the expected slave address, the sub-address byte count, and all four sub-address
// bytes, most significant first.
struct AddressRow
{
    uint16_t usChip;
    uint32_t uOffset;
    uint32_t uFormat;
    uint16_t usSlave;
    uint8_t ucCount;
    std::array<uint8_t, 4> aSub;
};

// The worked rows: one per chip-enable usage.
const AddressRow g_aRows[] = {
    {3, 0x1234, 0x0010, 0xA6, 2, {0x00, 0x00, 0x12, 0x34}},
    {1, 0x1FF, 0x0108, 0xA6, 1, {0x00, 0x00, 0x01, 0xFF}},
    {3, 0x3FF, 0x0208, 0xAE, 1, {0x00, 0x00, 0x03, 0xFF}},
    {5, 0x7FF, 0x0308, 0xAE, 1, {0x00, 0x00, 0x07, 0xFF}},
    {2, 0x1ABCD, 0x0510, 0xAC, 2, {0x00, 0x01, 0xAB, 0xCD}},
    {1, 0x3FFFF, 0x0610, 0xAE, 2, {0x00, 0x03, 0xFF, 0xFF}},
};

} // namespace

TEST(NorvexClientI2C, SlaveAndSubAddressRules)
{
    for (const AddressRow& oRow : g_aRows)
    {
        // In the usage-0 cases the chip number sits in bits 1-3 above 0xA0. Chip 3 gives 0xA0 + 6
        // = 0xA6, as in the first row, and chip 7 gives 0xAE below.
        EXPECT_EQ(CNorvexClientI2C::SlaveAddress(oRow.usChip, oRow.uOffset, oRow.uFormat), oRow.usSlave)
            << std::hex << oRow.uFormat;
        // The count is the word bits rounded up to whole bytes: 16 gives 2, 8 gives 1 and 9 gives
        // 2.
        EXPECT_EQ(CNorvexClientI2C::SubAddressCount(oRow.uFormat), oRow.ucCount);
        EXPECT_EQ(CNorvexClientI2C::SubAddressBytes(oRow.uOffset, oRow.uFormat), oRow.aSub);
    }
    struct Case
    {
        uint16_t usChip;
        uint32_t uOffset, uFormat;
        uint16_t usSlave;
    } aCases[] = {
        {0, 0, 0x0010, 0xA0},          {7, 5, 0x0008, 0xAE},
        {9, 0, 0x0008, 0xA2},          // chip bits are masked: 9 addresses like 1
        {0, 0x100, 0x0008, 0xA0},      // no block bits: the offset stays out of the slave address
        {0, 0x400, 0x0308, 0xA8},      // block 4 of usage A2-A1-A0
        {3, 0x400, 0x0400, 0xA0},      // usage 4: neither chip nor block bits
        {0, 0x5, 0x0700, 0xAA},        // usage 7 with no word bits: block bits 1-3 from offset bits 0-2
        {0, 0x3, 0x0501, 0xA8},        // a format with too few word bits for its usage: no negative shift
        {0, 0x3, 0x0600, 0xAC},        //   (usage 6, no word bits: block bits at 2-3)
        {0, 0xFFFFFFFF, 0x03FF, 0xAE}, // more than 16 word bits count as 16
    };
    for (const Case& oCase : aCases)
    {
        EXPECT_EQ(CNorvexClientI2C::SlaveAddress(oCase.usChip, oCase.uOffset, oCase.uFormat), oCase.usSlave)
            << std::hex << oCase.uFormat << " " << oCase.uOffset;
    }
    EXPECT_EQ(CNorvexClientI2C::SubAddressCount(0x0008), 1);
    EXPECT_EQ(CNorvexClientI2C::SubAddressCount(0x0009), 2);
    // SubAddressBytes always yields four bytes, most significant first. With 32 or 31 word bits
    // all of 0x12345678 survives; with 8 only the low byte 0x78 does.
    EXPECT_EQ(CNorvexClientI2C::SubAddressBytes(0x12345678, 0x0020),
              (std::array<uint8_t, 4>{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(CNorvexClientI2C::SubAddressBytes(0x12345678, 0x031F),
              (std::array<uint8_t, 4>{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(CNorvexClientI2C::SubAddressBytes(0x12345678, 0x0008), (std::array<uint8_t, 4>{0, 0, 0, 0x78}));
}

TEST(NorvexClientI2C, EepromRequestsReachTheRightCellForEveryUsage)
{
    // Chip sizes for the rows in order. In four of the six rows (0x1FF, 0x3FF, 0x7FF, 0x3FFFF) the
    // row's offset is the chip's last cell.
    const uint32_t aSizes[] = {65536, 512, 1024, 2048, 131072, 262144};
    for (size_t i = 0; i < std::size(g_aRows); ++i)
    {
        const AddressRow& oRow = g_aRows[i];
        SCOPED_TRACE(oRow.uFormat);
        // One chip built from the row's format: word bits from the low byte, usage from bits 8-10,
        // and strapped to the row's chip number.
        Rig oRig({Chip(aSizes[i], 16, oRow.uFormat & 0xFF, (oRow.uFormat >> 8) & 7, oRow.usChip)});
        const uint8_t aData[] = {0xC0, 0xDE};
        // The two bytes go to offset-1 and offset, so the one-byte read at the row's offset below
        // must return the second byte, 0xDE.
        ASSERT_EQ(oRig.oClient.WriteEEPROM(oRow.usChip, oRow.uOffset - 1, oRow.uFormat, aData, 2), 0);
        // Expected frame: the slave address, a zero byte, the sub-address count and all four
        // sub-address bytes of offset-1, then the data.
        Bytes oHead{static_cast<uint8_t>(oRow.usSlave), 0x00, oRow.ucCount};
        const std::array<uint8_t, 4> aSubBefore =
            CNorvexClientI2C::SubAddressBytes(oRow.uOffset - 1, oRow.uFormat);
        oHead.insert(oHead.end(), aSubBefore.begin(), aSubBefore.end());
        EXPECT_EQ(oRig.LastPayload(),
                  (Bytes{oHead[0], oHead[1], oHead[2], oHead[3], oHead[4], oHead[5], oHead[6], 0xC0, 0xDE}));
        // ReadMemory reads chip 0's cells directly, so this shows where the write landed without
        // going through the client's read path.
        EXPECT_EQ(oRig.oAdapter.ReadMemory(0, oRow.uOffset - 1, 2), (Bytes{0xC0, 0xDE}));

        uint8_t aRead[2] = {0, 0};
        int iCount = -1;
        ASSERT_EQ(oRig.oClient.ReadEEPROM(oRow.usChip, oRow.uOffset, oRow.uFormat, aRead, 1, iCount), 0);
        EXPECT_EQ(iCount, 1);
        EXPECT_EQ(aRead[0], 0xDE);
        Bytes oExpected{static_cast<uint8_t>(oRow.usSlave), 0x00, oRow.ucCount};
        oExpected.insert(oExpected.end(), oRow.aSub.begin(), oRow.aSub.end());
        // After the sub-address the read request carries its length as 16-bit little-endian, here
        // 1.
        oExpected.insert(oExpected.end(), {0x01, 0x00});
        EXPECT_EQ(oRig.LastPayload(), oExpected);

        // The extended write carries its 16-bit field after the slave address.
        const uint8_t aMore[] = {0x77};
        ASSERT_EQ(oRig.oClient.WriteEEPROM(oRow.usChip, oRow.uOffset, oRow.uFormat, aMore, 1, 0x1234), 0);
        // The extra field 0x1234 appears as 34 12, little-endian, between the zero byte and the
        // count.
        oExpected = {static_cast<uint8_t>(oRow.usSlave), 0x00, 0x34, 0x12, oRow.ucCount};
        oExpected.insert(oExpected.end(), oRow.aSub.begin(), oRow.aSub.end());
        oExpected.push_back(0x77);
        EXPECT_EQ(oRig.LastPayload(), oExpected);
        EXPECT_EQ(oRig.oAdapter.ReadMemory(0, oRow.uOffset, 1), (Bytes{0x77}));

        // A chip address that is not strapped on this chip is not acknowledged.
        if ((oRow.uFormat >> 8) != 3)
        {
            // Flipping the lowest bit of the chip number targets an unstrapped address, which the
            // adapter refuses with 0x120. The row with usage 3 is left out of this check.
            EXPECT_EQ(oRig.oClient.WriteEEPROM(static_cast<uint16_t>(oRow.usChip ^ 1), oRow.uOffset,
                                               oRow.uFormat, aData, 1),
                      0x120);
            EXPECT_EQ(NorvexErrorText(0x120), "I2C NACK (No Acknowledge)");
        }
        EXPECT_TRUE(oRig.oAdapter.Violations().empty());
    }
}

TEST(NorvexClientI2C, ReadEepromFrameOfTheWorkedExample)
{
    // A 65536-byte chip with 64-byte pages, 16 word bits and usage 0, strapped as chip 3, matching
    // the first worked row.
    Rig oRig({Chip(65536, 64, 16, 0, 3)});
    // The id set here is the one the next request carries, checked as 5 below.
    oRig.oClient.SetTelegramId(5);
    uint8_t aBuffer[16];
    int iCount = 0;
    EXPECT_EQ(oRig.oClient.ReadEEPROM(3, 0x1234, 0x0010, aBuffer, 16, iCount), 0);
    const auto oRequests = oRig.oAdapter.Requests();
    ASSERT_EQ(oRequests.size(), 1u);
    // 0E 00 12 01 05 00 | A6 00 02 00 00 12 34 10 00 | 84
    EXPECT_EQ(oRequests[0].command, CMD_READ_EEPROM);
    EXPECT_EQ(oRequests[0].id, 5);
    // The 16-byte read length ends the payload as 10 00.
    EXPECT_EQ(oRequests[0].payload, (Bytes{0xA6, 0x00, 0x02, 0x00, 0x00, 0x12, 0x34, 0x10, 0x00}));
    // Serializing the same command, id and nine payload bytes checks the whole frame, header and
    // trailing byte included, against the bytes in the comment above.
    EXPECT_EQ(CNorvexTelegram(CMD_READ_EEPROM, 5, "\xA6\x00\x02\x00\x00\x12\x34\x10\x00", 9).Serialize(),
              std::string("\x0E\x00\x12\x01\x05\x00\xA6\x00\x02\x00\x00\x12\x34\x10\x00\x84", 16));
    EXPECT_TRUE(oRig.oAdapter.Violations().empty());
}

TEST(NorvexClientI2C, ReadEepromReplyForms)
{
    Bytes oData(32);
    for (size_t i = 0; i < oData.size(); ++i)
    {
        oData[i] = static_cast<uint8_t>(0x40 + i);
    }
    // Builds a reply: the result byte, nSkip filler bytes of 0xEE, then the first nBytes of oData.
    auto Payload = [&oData](uint8_t ucResult, size_t nSkip, size_t nBytes)
    {
        Bytes oPayload{ucResult};
        oPayload.insert(oPayload.end(), nSkip, 0xEE);
        oPayload.insert(oPayload.end(), oData.begin(), oData.begin() + static_cast<std::ptrdiff_t>(nBytes));
        return oPayload;
    };
    // Outcomes for a 16-byte read. A 19-byte reply with two fillers and a 17-byte reply without
    // them both deliver data from oData's start, so the fillers are skipped. A 33-byte reply still
    // gives only 16 bytes. A 0x20 result returns 0x120 yet copies the data. A lone result byte
    // gives count 0.
    struct Case
    {
        const char* pszName;
        Bytes oReply;
        int iCode;
        int iCount;
        size_t nFrom; // where in oData the buffer's bytes come from (0: none copied)
    } aCases[] = {
        {"two bytes ahead of the data", Payload(0, 2, 16), 0, 16, 0},
        {"data right after the result", Payload(0, 0, 16), 0, 16, 0},
        {"more than asked", Payload(0, 0, 32), 0, 16, 0},
        {"fewer than asked", Payload(0, 0, 10), 0, 10, 0},
        {"nack with data", Payload(0x20, 0, 16), 0x120, 16, 0},
        {"result byte only", Payload(0, 0, 0), 0, 0, 0},
        {"empty payload", {}, 0xC0100, 0, 0},
    };
    Rig oRig;
    for (const Case& oCase : aCases)
    {
        SCOPED_TRACE(oCase.pszName);
        oRig.Reply(CMD_READ_EEPROM, oCase.oReply);
        // One byte longer than the 16 requested and filled with 0x11, so any write past the
        // requested length shows in the last slot.
        Bytes oBuffer(17, 0x11);
        int iCount = -1;
        EXPECT_EQ(oRig.oClient.ReadEEPROM(0, 0, 8, oBuffer.data(), 16, iCount), oCase.iCode);
        EXPECT_EQ(iCount, oCase.iCount);
        for (int i = 0; i < 17; ++i)
        {
            // The first iCount bytes must match oData, and every other byte, the 17th included,
            // must keep its 0x11.
            EXPECT_EQ(oBuffer[i], i < oCase.iCount ? oData[i] : 0x11) << i;
        }
    }
    // A reply that passed no telegram check leaves count alone.
    oRig.oAdapter.AddFault(Fault::Of(FaultKind::BadChecksum, CMD_READ_EEPROM));
    uint8_t aBuffer[4];
    int iCount = -7;
    // The checksum failure gives 0xA0000, and iCount keeps its -7.
    EXPECT_EQ(oRig.oClient.ReadEEPROM(0, 0, 8, aBuffer, 4, iCount), 0xA0000);
    EXPECT_EQ(iCount, -7);
}

TEST(NorvexClientI2C, SetAndGetGlobals)
{
    Rig oRig;
    // A fresh client reports 100000 before any SET GLOBALS.
    EXPECT_EQ(oRig.oClient.GetBaudRate(), 100000);
    // The values 100 and 400 are scaled by 1000: 100 goes out as A0 86 01 00, which is
    // little-endian 0x000186A0 = 100000. The values 200, 50 and 100000 go out unchanged. The
    // stored rate follows what was sent.
    struct Case
    {
        int iGiven;
        Bytes oSent;
        int iStored;
    } aCases[] = {
        {100, {0xA0, 0x86, 0x01, 0x00}, 100000},    {400, {0x80, 0x1A, 0x06, 0x00}, 400000},
        {200, {0xC8, 0x00, 0x00, 0x00}, 200},       {50, {0x32, 0x00, 0x00, 0x00}, 50},
        {100000, {0xA0, 0x86, 0x01, 0x00}, 100000},
    };
    for (const Case& oCase : aCases)
    {
        EXPECT_EQ(oRig.oClient.SetGlobals(oCase.iGiven), 0);
        EXPECT_EQ(oRig.LastPayload(), oCase.oSent);
        EXPECT_EQ(oRig.oClient.GetBaudRate(), oCase.iStored);
        int iRead = 0;
        EXPECT_EQ(oRig.oClient.GetGlobals(iRead), 0);
        EXPECT_EQ(iRead, oCase.iStored);
    }
    // A failed SET GLOBALS keeps the rate; a GET GLOBALS too short for a rate delivers none.
    oRig.oAdapter.AddFault(Fault::Of(FaultKind::Result, CMD_SET_GLOBALS, 0x21));
    // Result 0x21 comes back as 0x121, and the stored rate stays at the 100000 from the last case.
    EXPECT_EQ(oRig.oClient.SetGlobals(400), 0x121);
    EXPECT_EQ(oRig.oClient.GetBaudRate(), 100000);
    // A result byte plus two bytes is too short for a four-byte rate: the code is 0 and iRead
    // keeps 17.
    oRig.Reply(CMD_GET_GLOBALS, {0x00, 0x01, 0x02});
    int iRead = 17;
    EXPECT_EQ(oRig.oClient.GetGlobals(iRead), 0);
    EXPECT_EQ(iRead, 17);
    EXPECT_EQ(oRig.oClient.GetBaudRate(), 100000);
    // Result 0x20 with rate 0x2710 gives code 0x120. iRead still receives 10000, while the stored
    // rate is not changed.
    oRig.Reply(CMD_GET_GLOBALS, {0x20, 0x10, 0x27, 0x00, 0x00});
    EXPECT_EQ(oRig.oClient.GetGlobals(iRead), 0x120);
    EXPECT_EQ(iRead, 10000);
    EXPECT_EQ(oRig.oClient.GetBaudRate(), 100000);

    // Open: OPEN with id 1, then SET GLOBALS; OPEN's result even when SET GLOBALS fails.
    oRig.oAdapter.AddFault(Fault::Of(FaultKind::Result, CMD_SET_GLOBALS, 0x20));
    // Open numbers its OPEN telegram 1 and the following SET GLOBALS 2, whatever ids were used
    // before. It returns OPEN's 0 even though SET GLOBALS failed, and the stored rate stays
    // 100000.
    EXPECT_EQ(oRig.oClient.Open(400), 0);
    auto oRequests = oRig.oAdapter.Requests();
    EXPECT_EQ(oRequests[oRequests.size() - 2].command, CMD_OPEN);
    EXPECT_EQ(oRequests[oRequests.size() - 2].id, 1);
    EXPECT_EQ(oRequests.back().command, CMD_SET_GLOBALS);
    EXPECT_EQ(oRequests.back().id, 2);
    EXPECT_EQ(oRig.oClient.GetBaudRate(), 100000);
    EXPECT_EQ(oRig.oClient.Open(400), 0);
    // With no fault queued, Open(400) leaves the adapter running at 400000.
    EXPECT_EQ(oRig.oAdapter.BaudRate(), 400000u);
    oRig.oAdapter.AddFault(Fault::Of(FaultKind::Result, CMD_OPEN, 0x01));
    const size_t nBefore = oRig.oAdapter.Requests().size();
    // A failing OPEN returns 0x101 and exactly one request is sent, so no SET GLOBALS follows it.
    EXPECT_EQ(oRig.oClient.Open(100), 0x101);
    EXPECT_EQ(oRig.oAdapter.Requests().size(), nBefore + 1);
    EXPECT_TRUE(oRig.oAdapter.Violations().empty());
}

TEST(NorvexClientI2C, PlainReadAndWrite)
{
    // One 256-byte chip with 8-byte pages, 8 word bits, usage 0 and strap 0, answering at 0xA0.
    Rig oRig({Chip(256, 8, 8)});
    const uint8_t aWrite[] = {0x10, 0xAB, 0xCD};
    int iWritten = 0;
    // The write payload is the slave address, a zero byte and the data. The first data byte, 0x10,
    // serves as the cell address, so AB CD land at 0x10 and 0x11.
    EXPECT_EQ(oRig.oClient.Write(0xA0, aWrite, 3, &iWritten), 0);
    EXPECT_EQ(iWritten, 3);
    EXPECT_EQ(oRig.LastPayload(), (Bytes{0xA0, 0x00, 0x10, 0xAB, 0xCD}));
    EXPECT_EQ(oRig.oAdapter.ReadMemory(0, 0x10, 2), (Bytes{0xAB, 0xCD}));
    // This one-byte write sends only 0x10, so the read from 0xA1 that follows returns the two
    // bytes stored at 0x10.
    EXPECT_EQ(oRig.oClient.Write(0xA0, aWrite, 1), 0);
    uint8_t aBuffer[4] = {};
    int iCount = -1;
    EXPECT_EQ(oRig.oClient.Read(0xA1, aBuffer, 2, iCount), 0);
    // Read payload: the slave address, a zero byte, then the length 2 as 16-bit little-endian.
    EXPECT_EQ(oRig.LastPayload(), (Bytes{0xA1, 0x00, 0x02, 0x00}));
    EXPECT_EQ(iCount, 2);
    EXPECT_EQ(aBuffer[0], 0xAB);
    EXPECT_EQ(aBuffer[1], 0xCD);

    // The reply holds two data bytes: asking for 2 gets 2, asking for 4 still gets only 2, and
    // asking for 1 gets 1. A 0x20 result gives 0x120 with nothing copied; an empty payload gives
    // 0xC0100.
    struct Case
    {
        Bytes oReply;
        int iLength, iCode, iCount;
    } aCases[] = {
        {{0x00, 0xAA, 0xBB}, 2, 0, 2}, {{0x00, 0xAA, 0xBB}, 4, 0, 2}, {{0x00, 0xAA, 0xBB}, 1, 0, 1},
        {{0x20}, 2, 0x120, 0},         {{}, 2, 0xC0100, 0},
    };
    for (const Case& oCase : aCases)
    {
        oRig.Reply(CMD_READ, oCase.oReply);
        uint8_t aOut[4] = {0x11, 0x11, 0x11, 0x11};
        iCount = -1;
        EXPECT_EQ(oRig.oClient.Read(0xA0, aOut, oCase.iLength, iCount), oCase.iCode);
        EXPECT_EQ(iCount, oCase.iCount);
        for (int i = 0; i < 4; ++i)
        {
            // Copied bytes come from the reply after its result byte; the rest keep 0x11.
            EXPECT_EQ(aOut[i], i < oCase.iCount ? oCase.oReply[1 + i] : 0x11);
        }
    }
    // A negative length cannot be asked for: refused before anything is sent.
    const size_t nSent = oRig.oAdapter.Requests().size();
    iCount = -1;
    // The refusal sets iCount to 0 and returns 0x920000; the unchanged request count shows nothing
    // was sent.
    EXPECT_EQ(oRig.oClient.Read(0xA0, aBuffer, -1, iCount), 0x920000);
    EXPECT_EQ(iCount, 0);
    EXPECT_EQ(oRig.oAdapter.Requests().size(), nSent);
    // The written count only from a confirmation that holds it.
    oRig.Reply(CMD_WRITE, {0x00, 0x05});
    iWritten = 9;
    EXPECT_EQ(oRig.oClient.Write(0xA0, aWrite, 3, &iWritten), 0);
    EXPECT_EQ(iWritten, 9);
    // No chip is strapped at 0xA8, so this write is not acknowledged and returns 0x120.
    EXPECT_EQ(oRig.oClient.Write(0xA8, aWrite, 3, &iWritten), 0x120);
    EXPECT_TRUE(oRig.oAdapter.Violations().empty());
}

TEST(NorvexClientI2C, SequenceOfEntries)
{
    Rig oRig({Chip(256, 16, 8, 0, 0)});
    oRig.oAdapter.WriteMemory(0, 0x30, {0x61, 0x62, 0x63, 0x64, 0x65});
    uint8_t aWrite[] = {0xA0, 0x30};
    uint8_t aFirst[3] = {};
    uint8_t aSecond[2] = {};
    // Entries in order: a write of A0 30, which selects cell 0x30, then reads of 3 and 2 bytes.
    // The first field is 0 for the write and 1 for the reads, as the payload below shows.
    NorvexSequenceEntry aEntries[] = {{0, 2, aWrite}, {1, 3, aFirst}, {1, 2, aSecond}};
    uint16_t usStatus = 0;
    EXPECT_EQ(oRig.oClient.Sequence(aEntries, 3, &usStatus), 0);
    // The payload starts with a 16-bit 5, matching the 3 + 2 bytes the read entries ask for. Each
    // entry then follows as a 16-bit kind and a 16-bit length, with write data inline.
    EXPECT_EQ(oRig.LastPayload(), (Bytes{0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0xA0, 0x30, 0x01, 0x00, 0x03,
                                         0x00, 0x01, 0x00, 0x02, 0x00}));
    // The status comes from bytes 1-2 of the reply, after the result byte, as the faked reply
    // below also shows.
    EXPECT_EQ(usStatus, 3);
    // Read data go to the read entries in order: the first three bytes to aFirst and the next two
    // to aSecond.
    EXPECT_EQ(Bytes(aFirst, aFirst + 3), (Bytes{0x61, 0x62, 0x63}));
    EXPECT_EQ(Bytes(aSecond, aSecond + 2), (Bytes{0x64, 0x65}));

    // A reply that delivers only 4 bytes: the second read entry gets one.
    oRig.Reply(CMD_SEQUENCE, {0x00, 0x03, 0x00, 0x71, 0x72, 0x73, 0x74});
    std::fill(aSecond, aSecond + 2, 0);
    EXPECT_EQ(oRig.oClient.Sequence(aEntries, 3, nullptr), 0);
    EXPECT_EQ(Bytes(aFirst, aFirst + 3), (Bytes{0x71, 0x72, 0x73}));
    // Delivery stops when the data run out: aSecond gets 0x74, and its second byte keeps the 0 set
    // above. A null status pointer is accepted.
    EXPECT_EQ(Bytes(aSecond, aSecond + 2), (Bytes{0x74, 0x00}));

    // Confirmations shorter than the 3-byte head deliver nothing and touch no status.
    struct Case
    {
        Bytes oReply;
        int iCode;
        uint16_t usStatus;
    } aCases[] = {{{0x00, 0x01}, 0, 0x4444},
                  {{0x00}, 0, 0x4444},
                  {{}, 0xC0100, 0x4444},
                  {{0x20, 0x01, 0x00}, 0x120, 1}};
    // A prepared sequence in raw bytes: one read entry of kind 1 and length 4.
    const uint8_t aReadStep[] = {0x01, 0x00, 0x04, 0x00};
    for (const Case& oCase : aCases)
    {
        oRig.Reply(CMD_SEQUENCE, oCase.oReply);
        uint8_t aBuffer[4] = {0x11, 0x11, 0x11, 0x11};
        int iCount = -1;
        usStatus = 0x4444;
        // In all these cases no data come back, so iCount is 0 and aBuffer is untouched. Only the
        // full three-byte head with result 0x20 stores its status 1, and that call returns 0x120.
        EXPECT_EQ(oRig.oClient.Sequence(aReadStep, 4, aBuffer, 4, iCount, &usStatus), oCase.iCode);
        EXPECT_EQ(iCount, 0);
        EXPECT_EQ(usStatus, oCase.usStatus);
        EXPECT_EQ(aBuffer[0], 0x11);
    }
    EXPECT_TRUE(oRig.oAdapter.Violations().empty());
}

TEST(NorvexClientI2C, ResetAndRawSteps)
{
    Rig oRig({Chip(256, 16, 8, 0, 0)});
    oRig.oAdapter.WriteMemory(0, 0x20, {0x5A});
    uint8_t ucByte = 0;
    // A reset, then a raw transfer: start, slave 0xA0, cell address 0x20 and stop. Then start,
    // slave 0xA1, and one byte read back from cell 0x20.
    EXPECT_EQ(oRig.oClient.Reset(), 0);
    EXPECT_EQ(oRig.oClient.RawStart(), 0);
    EXPECT_EQ(oRig.oClient.RawSend(0xA0, 0), 0);
    EXPECT_EQ(oRig.LastPayload(), (Bytes{0xA0, 0x00}));
    EXPECT_EQ(oRig.oClient.RawSend(0x20, 0), 0);
    EXPECT_EQ(oRig.oClient.RawStop(), 0);
    EXPECT_EQ(oRig.oClient.RawStart(), 0);
    EXPECT_EQ(oRig.oClient.RawSend(0xA1, 0), 0);
    EXPECT_EQ(oRig.oClient.RawGet(0, ucByte), 0);
    // RawGet(0, ...) sends the single byte 0x00.
    EXPECT_EQ(oRig.LastPayload(), (Bytes{0x00}));
    EXPECT_EQ(ucByte, 0x5A);
    EXPECT_EQ(oRig.oClient.RawStop(), 0);
    const auto oRequests = oRig.oAdapter.Requests();
    const uint16_t aCommands[] = {CMD_RESET,     CMD_RAW_START, CMD_RAW_SEND, CMD_RAW_SEND, CMD_RAW_STOP,
                                  CMD_RAW_START, CMD_RAW_SEND,  CMD_RAW_GET,  CMD_RAW_STOP};
    // Each client call here sent exactly one request, in call order.
    ASSERT_EQ(oRequests.size(), std::size(aCommands));
    for (size_t i = 0; i < oRequests.size(); ++i)
    {
        EXPECT_EQ(oRequests[i].command, aCommands[i]);
    }
    EXPECT_EQ(oRig.oClient.RawStart(), 0);
    EXPECT_EQ(oRig.oClient.RawSend(0xA1, 0), 0);
    oRig.Reply(CMD_RAW_GET, {0x00});
    ucByte = 9;
    // A reply with only the result byte sets ucByte to 0 rather than leaving its 9.
    EXPECT_EQ(oRig.oClient.RawGet(1, ucByte), 0);
    EXPECT_EQ(ucByte, 0);
    EXPECT_TRUE(oRig.oAdapter.Violations().empty());
}

TEST(NorvexClientI2C, PageSizedWritesRoundTripThroughAChip)
{
    // What the programming engine does: page-aligned packets, then reads of up to 1024 bytes.
    Rig oRig({Chip(2048, 16, 8, 3, 0)});
    // A 2048-byte chip with 16-byte pages, 8 word bits and usage 3, opened at 400 before the image
    // is written.
    ASSERT_EQ(oRig.oClient.Open(400), 0);
    Bytes oImage(2048);
    for (size_t i = 0; i < oImage.size(); ++i)
    {
        // Byte i holds (i*7+3) mod 256, so neighbouring cells and pages differ.
        oImage[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    for (uint32_t uAddress = 0; uAddress < 2048; uAddress += 16)
    {
        // Each 16-byte packet starts on a page boundary and fills one page. Offsets up to 0x7FF
        // need more than 8 bits, yet format 0x0308 sends one sub-address byte, so the upper offset
        // bits must reach the chip through the slave address for the image to land in the right
        // cells.
        ASSERT_EQ(oRig.oClient.WriteEEPROM(0, uAddress, 0x0308, oImage.data() + uAddress, 16), 0);
    }
    // Memory(0) is the chip's whole content, compared cell by cell with the image.
    EXPECT_EQ(oRig.oAdapter.Memory(0), oImage);
    Bytes oRead(2048);
    for (uint32_t uAddress = 0; uAddress < 2048; uAddress += 256)
    {
        int iCount = 0;
        // Eight reads of 256 bytes each, and every one must deliver the full count.
        ASSERT_EQ(oRig.oClient.ReadEEPROM(0, uAddress, 0x0308, oRead.data() + uAddress, 256, iCount), 0);
        EXPECT_EQ(iCount, 256);
    }
    EXPECT_EQ(oRead, oImage);
    EXPECT_TRUE(oRig.oAdapter.Violations().empty());
}
