// Every decoder of a confirmation against every cut of a full reply, from no payload at all to the
// whole of it: the code each length gives and what reaches the caller's outputs. A decoder that
// read past a short payload, or a guard that moved by one byte, shows here as a changed row.
#include "norvexclientad.h"
#include "norvexclienti2c.h"
#include "standinadapter.h"
#include "standincommands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using standin::Bytes;
using standin::Fault;
using standin::FaultKind;
using standin::StandinAdapter;

namespace
{

// Every request here is answered: a generous time-out, so that a busy machine cannot fail one.
const int kTimeoutMs = 10000;

// Renders bytes as two lowercase hex digits each, with no separators; the three-byte buffer holds
// both digits and the terminating NUL.
std::string Hex(const uint8_t* pBytes, size_t nCount)
{
    std::string oText;
    char aDigits[3];
    for (size_t i = 0; i < nCount; ++i)
    {
        std::snprintf(aDigits, sizeof aDigits, "%02x", pBytes[i]);
        oText += aDigits;
    }
    return oText;
}

// Renders a value in lowercase hex without leading zeros, so 0 reads "0" and 0xC0100 reads
// "c0100", as in the expected rows.
std::string Hex(uint32_t uValue)
{
    char aText[16];
    std::snprintf(aText, sizeof aText, "%x", uValue);
    return aText;
}

// One decoder under test. The device type selects the adapter and the client class, the command is
// the one whose reply is cut, and the full payload starts with the result byte.
struct Case
{
    const char* pszName;
    int iType;
    uint16_t usCommand;
    Bytes oFull;
    // Runs the decoder; the code in hex, then its outputs.
    std::function<std::string(CNorvexClient&)> oRun;
    // One row per payload length, 0 to the full length.
    std::vector<std::string> oRows;
};

// Valid only on a client made as CNorvexClientI2C, which the test loop builds for every type other
// than DEVICE_TYPE_AD.
CNorvexClientI2C& I2C(CNorvexClient& oClient)
{
    return static_cast<CNorvexClientI2C&>(oClient);
}

// Fills the structure with 0xEE first, so any byte the decoder left alone would show. The rows
// show zeros instead, except the last two bytes, which read 01 00 until the payload reaches them.
// Payload byte n lands in structure byte n-1, and the 21st data byte lies past the 20-byte
// structure, so the last two rows match.
std::string ReadInfo(CNorvexClient& oClient)
{
    NorvexDeviceInfo oInfo;
    std::memset(&oInfo, 0xEE, sizeof oInfo);
    const int iCode = oClient.GetInfo(&oInfo);
    return Hex(iCode) + " " + Hex(reinterpret_cast<const uint8_t*>(&oInfo), sizeof oInfo);
}

// Presets the text to "old". A reply with nothing after the result byte leaves it, and each
// further byte adds one character.
std::string ReadStatus(CNorvexClient& oClient)
{
    std::string oStatus = "old";
    const int iCode = oClient.GetStatus(oStatus);
    return Hex(iCode) + " " + oStatus;
}

// Both outputs start at 7. The two values are little-endian 32-bit words after the result byte, 11
// 22 33 44 giving 0x44332211, and they are written only once all eight bytes are there. A failed
// result byte such as 0x21 comes back with the type bits as 0x121 at any length, ahead of the
// short-payload code.
std::string ReadDigital(CNorvexClient& oClient)
{
    uint32_t uInputs = 7, uOutputs = 7;
    const int iCode = oClient.ReadDigital(uInputs, uOutputs);
    return Hex(iCode) + " " + Hex(uInputs) + " " + Hex(uOutputs);
}

// The rate is the little-endian word after the result byte, A0 86 01 00 being 100000, and it needs
// all four bytes. The client's stored baud rate reads 100000 on every row, both before and after a
// decoded rate.
std::string ReadGlobals(CNorvexClient& oClient)
{
    int iRate = 7;
    const int iCode = I2C(oClient).GetGlobals(iRate);
    return Hex(iCode) + " " + std::to_string(iRate) + " " + std::to_string(I2C(oClient).GetBaudRate());
}

// Asks for 3 bytes into a 4-byte buffer. The count follows the bytes delivered, up to 3, and the
// fourth byte keeping 0xEE shows nothing is written past the request.
std::string ReadPlain(CNorvexClient& oClient)
{
    uint8_t aBuffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    int iCount = -1;
    const int iCode = I2C(oClient).Read(0xA0, aBuffer, 3, iCount);
    return Hex(iCode) + " " + std::to_string(iCount) + " " + Hex(aBuffer, sizeof aBuffer);
}

// The written count is the little-endian 16-bit value after the result byte, 02 01 giving 0x0102 =
// 258. With fewer than two bytes it stays -1 while the code is still 0.
std::string WritePlain(CNorvexClient& oClient)
{
    const uint8_t aData[2] = {0x10, 0x20};
    int iWritten = -1;
    const int iCode = I2C(oClient).Write(0xA0, aData, 2, &iWritten);
    return Hex(iCode) + " " + std::to_string(iWritten);
}

// Asks for 4 bytes into a 6-byte buffer; the count never passes 4, and the last two bytes stay
// 0xEE on every row.
std::string ReadEeprom(CNorvexClient& oClient)
{
    uint8_t aBuffer[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    int iCount = -1;
    const int iCode = I2C(oClient).ReadEEPROM(0, 0, 8, aBuffer, 4, iCount);
    return Hex(iCode) + " " + std::to_string(iCount) + " " + Hex(aBuffer, sizeof aBuffer);
}

// A reply holding only the result byte sets the byte to 0, while a failed result 0x20 returns
// 0x120 and leaves it at 0xEE.
std::string RawGet(CNorvexClient& oClient)
{
    uint8_t ucByte = 0xEE;
    const int iCode = I2C(oClient).RawGet(1, ucByte);
    return Hex(iCode) + " " + Hex(ucByte);
}

// The status is the little-endian 16-bit value after the result byte (02 01 gives 0x102) and is
// written only when both bytes have arrived. The data after it is copied up to the 3 requested
// bytes.
std::string RunSequence(CNorvexClient& oClient)
{
    uint8_t aBuffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    int iCount = -1;
    uint16_t usStatus = 0xEEEE;
    const int iCode = I2C(oClient).Sequence(nullptr, 0, aBuffer, 3, iCount, &usStatus);
    return Hex(iCode) + " " + Hex(usStatus) + " " + std::to_string(iCount) + " " +
           Hex(aBuffer, sizeof aBuffer);
}

// Starts with one value, 7, which every row shows replaced. Each complete little-endian 32-bit
// word after the result byte becomes one value and a partial trailing word is dropped, so 10 data
// bytes give only 1 and 2.
std::string ReadAnalog(CNorvexClient& oClient)
{
    std::vector<uint32_t> oValues{7};
    const int iCode = static_cast<CNorvexClientAD&>(oClient).ReadAnalog(oValues);
    std::string oText = Hex(iCode);
    for (uint32_t uValue : oValues)
    {
        oText += " " + Hex(uValue);
    }
    return oText;
}

// Only the code is read; result byte 0x20 comes back as 0x120, with the I2C type in bits 8-15.
std::string OpenResult(CNorvexClient& oClient)
{
    return Hex(oClient.Open());
}

} // namespace

// An empty payload gives ERR_CONFIRMATION_INVALID with the client's type bits, c0100 or c0700, for
// every decoder.
TEST(NorvexShortReply, EveryDecoderGivesItsCodeAndOutputsForEveryLength)
{
    using namespace standin;
    const Case aCases[] = {
        {"result byte", 1, CMD_OPEN, {0x20}, OpenResult, {"c0100", "120"}},
        {"info",
         1,
         CMD_INFO,
         {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21},
         ReadInfo,
         {"c0100 0000000000000000000000000000000000000100", "0 0000000000000000000000000000000000000100",
          "0 0100000000000000000000000000000000000100",     "0 0102000000000000000000000000000000000100",
          "0 0102030000000000000000000000000000000100",     "0 0102030400000000000000000000000000000100",
          "0 0102030405000000000000000000000000000100",     "0 0102030405060000000000000000000000000100",
          "0 0102030405060700000000000000000000000100",     "0 0102030405060708000000000000000000000100",
          "0 0102030405060708090000000000000000000100",     "0 0102030405060708090a00000000000000000100",
          "0 0102030405060708090a0b000000000000000100",     "0 0102030405060708090a0b0c0000000000000100",
          "0 0102030405060708090a0b0c0d00000000000100",     "0 0102030405060708090a0b0c0d0e000000000100",
          "0 0102030405060708090a0b0c0d0e0f0000000100",     "0 0102030405060708090a0b0c0d0e0f1000000100",
          "0 0102030405060708090a0b0c0d0e0f1011000100",     "0 0102030405060708090a0b0c0d0e0f1011120100",
          "0 0102030405060708090a0b0c0d0e0f1011121300",     "0 0102030405060708090a0b0c0d0e0f1011121314",
          "0 0102030405060708090a0b0c0d0e0f1011121314"}},
        {"status", 1, CMD_STATUS, {0x00, 'o', 'k'}, ReadStatus, {"c0100 old", "0 old", "0 o", "0 ok"}},
        {"digital",
         1,
         CMD_READ_DIGITAL,
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
         ReadDigital,
         {"c0100 7 7", "c0100 7 7", "c0100 7 7", "c0100 7 7", "c0100 7 7", "c0100 7 7", "c0100 7 7",
          "c0100 7 7", "c0100 7 7", "0 44332211 88776655"}},
        {"digital failed",
         1,
         CMD_READ_DIGITAL,
         {0x21, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
         ReadDigital,
         {"c0100 7 7", "121 7 7", "121 7 7", "121 7 7", "121 7 7", "121 7 7", "121 7 7", "121 7 7", "121 7 7",
          "121 44332211 88776655"}},
        {"globals",
         1,
         CMD_GET_GLOBALS,
         {0x00, 0xA0, 0x86, 0x01, 0x00},
         ReadGlobals,
         {"c0100 7 100000", "0 7 100000", "0 7 100000", "0 7 100000", "0 7 100000", "0 100000 100000"}},
        {"globals failed",
         1,
         CMD_GET_GLOBALS,
         {0x20, 0xA0, 0x86, 0x01, 0x00},
         ReadGlobals,
         {"c0100 7 100000", "120 7 100000", "120 7 100000", "120 7 100000", "120 7 100000",
          "120 100000 100000"}},
        {"read",
         1,
         CMD_READ,
         {0x00, 1, 2, 3, 4},
         ReadPlain,
         {"c0100 0 eeeeeeee", "0 0 eeeeeeee", "0 1 01eeeeee", "0 2 0102eeee", "0 3 010203ee",
          "0 3 010203ee"}},
        {"write", 1, CMD_WRITE, {0x00, 0x02, 0x01}, WritePlain, {"c0100 -1", "0 -1", "0 -1", "0 258"}},
        {"read eeprom",
         1,
         CMD_READ_EEPROM,
         {0x00, 1, 2, 3, 4, 5, 6},
         ReadEeprom,
         {"c0100 0 eeeeeeeeeeee", "0 0 eeeeeeeeeeee", "0 1 01eeeeeeeeee", "0 2 0102eeeeeeee",
          "0 3 010203eeeeee", "0 4 01020304eeee", "0 4 01020304eeee", "0 4 03040506eeee"}},
        {"raw get", 1, CMD_RAW_GET, {0x00, 0x5A}, RawGet, {"c0100 ee", "0 0", "0 5a"}},
        {"raw get failed", 1, CMD_RAW_GET, {0x20, 0x5A}, RawGet, {"c0100 ee", "120 ee", "120 ee"}},
        {"sequence",
         1,
         CMD_SEQUENCE,
         {0x00, 0x02, 0x01, 1, 2, 3, 4},
         RunSequence,
         {"c0100 eeee 0 eeeeeeee", "0 eeee 0 eeeeeeee", "0 eeee 0 eeeeeeee", "0 102 0 eeeeeeee",
          "0 102 1 01eeeeee", "0 102 2 0102eeee", "0 102 3 010203ee", "0 102 3 010203ee"}},
        {"analog",
         7,
         CMD_AD_READ_ANALOG,
         {0x00, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0},
         ReadAnalog,
         {"c0700", "0", "0", "0", "0", "0 1", "0 1", "0 1", "0 1", "0 1 2", "0 1 2", "0 1 2"}},
    };
    for (const Case& oCase : aCases)
    {
        SCOPED_TRACE(oCase.pszName);
        // A fresh adapter and client for each case, so faults and stored state from one decoder
        // cannot reach the next.
        StandinAdapter oAdapter(oCase.iType);
        ASSERT_TRUE(oAdapter.Start());
        std::unique_ptr<CNorvexClient> poClient;
        // The client class follows the type, because the decoder functions cast the client back to
        // it.
        if (oCase.iType == DEVICE_TYPE_AD)
        {
            poClient = std::make_unique<CNorvexClientAD>(kTimeoutMs);
        }
        else
        {
            poClient = std::make_unique<CNorvexClientI2C>(kTimeoutMs);
        }
        ASSERT_EQ(poClient->Connect("127.0.0.1", oAdapter.Port()), 0);
        std::string oRows;
        for (size_t nLength = 0; nLength <= oCase.oFull.size(); ++nLength)
        {
            // Zero length is its own fault kind; every other length hands the first nLength bytes
            // of the full payload to the fault for this command.
            Fault oFault =
                Fault::Of(nLength == 0 ? FaultKind::EmptyPayload : FaultKind::Payload, oCase.usCommand);
            oFault.bytes.assign(oCase.oFull.begin(),
                                oCase.oFull.begin() + static_cast<std::ptrdiff_t>(nLength));
            oAdapter.AddFault(oFault);
            const std::string oRow = oCase.oRun(*poClient);
            // Each row is also kept as a quoted, comma-ended literal, so a mismatch in the row
            // count prints a table that can be pasted into the case.
            oRows += "\"" + oRow + "\",\n";
            // Guards the index when the expected table is shorter than the lengths tried; the
            // count check after the loop reports that case.
            if (nLength < oCase.oRows.size())
            {
                EXPECT_EQ(oRow, oCase.oRows[nLength]) << "length " << nLength;
            }
        }
        EXPECT_EQ(oCase.oRows.size(), oCase.oFull.size() + 1) << oRows;
    }
}
