// The adapter client for the I2C adapter (device type 1): bus settings, plain and EEPROM reads and
// writes, raw bus steps and prepared sequences, and the EEPROM addressing rules that turn a chip
// address, a memory offset and an address format into slave address and sub-address bytes.
#pragma once

#include "norvexaddressformat.h"
#include "norvexclient.h"

#include <array>
#include <cstdint>

// One step of a prepared sequence: flags bit 0 set = a read step; data = the bytes to write or
// the buffer that receives the bytes read.
struct NorvexSequenceEntry
{
    uint16_t usFlags;
    uint16_t usLength;
    uint8_t* pData;
};

class CNorvexClientI2C : public CNorvexClient
{
public:
    // The bus rate in bit/s of a client whose rate was never set or read.
    static constexpr int DEFAULT_BAUD_RATE = 100000;
    // The TCP port of an I2C adapter that is not set up otherwise.
    static constexpr uint16_t DEFAULT_PORT = NorvexDefaultPort(DEVICE_TYPE_I2C);

    explicit CNorvexClientI2C(int iTimeout);
    void SetObjectName(const char* pszName) override;
    ~CNorvexClientI2C() override;

    using CNorvexClient::Open;
    // OPEN, then SET GLOBALS when OPEN succeeded; the result is OPEN's.
    int Open(int iBaudRate);
    // 100 and 400 mean kbit/s and are sent as 100000 and 400000; other values go as they are.
    int SetGlobals(int iBaudRate);
    int GetGlobals(int& iBaudRate);
    int GetBaudRate() const { return m_iBaudRate; }

    int Read(uint16_t usSlave, uint8_t* pBuffer, int iLength, int& iCount);
    int Write(uint16_t usSlave, const uint8_t* pData, int iLength, int* piWritten = nullptr);
    int ReadEEPROM(uint16_t usChip, uint32_t uOffset, uint32_t uFormat, uint8_t* pBuffer, uint32_t uLength,
                   int& iCount);
    int WriteEEPROM(uint16_t usChip, uint32_t uOffset, uint32_t uFormat, const uint8_t* pData, int iLength);
    int WriteEEPROM(uint16_t usChip, uint32_t uOffset, uint32_t uFormat, const uint8_t* pData, int iLength,
                    uint16_t usExtra);
    int Reset();
    int RawStart();
    int RawSend(uint8_t ucA, uint8_t ucB);
    int RawGet(uint8_t ucA, uint8_t& ucByte);
    int RawStop();
    int Sequence(const uint8_t* pData, int iLength, uint8_t* pBuffer, int iBufferLength, int& iCount,
                 uint16_t* pusStatus = nullptr);
    int Sequence(NorvexSequenceEntry* poEntries, int iEntries, uint16_t* pusStatus = nullptr);

    // The slave address (read/write bit clear) of the chip that holds the offset.
    static uint16_t SlaveAddress(uint16_t usChip, uint32_t uOffset, uint32_t uFormat);
    // The offset, cut to the address and block bits, as 4 bytes, most significant first.
    static std::array<uint8_t, 4> SubAddressBytes(uint32_t uOffset, uint32_t uFormat);
    // How many of the sub-address bytes the chip takes: 1 up to 8 address bits, else 2.
    static uint8_t SubAddressCount(uint32_t uFormat)
    {
        return NorvexAddressFormat(uFormat).WordBits() <= 8 ? 1 : 2;
    }

private:
    std::string EepromHeader(uint16_t usSlave, uint32_t uOffset, uint32_t uFormat) const;
    void TraceEeprom(const char* pszWhat, uint16_t usChip, uint16_t usSlave);

    VEL_TRACE_MEMBER(CNorvexClientI2C, m_oTrace);
    int m_iBaudRate = DEFAULT_BAUD_RATE;
};
