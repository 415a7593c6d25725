// Clients for the digital-I/O panel: CNorvexClientAD reads all analog inputs of the analog-input
// adapter (device type 7) in one request; CNorvexClientDIOCheck points the same client at an
// adapter of any device type from 1 to 11 for its digital inputs and outputs.
#pragma once

#include "norvexclient.h"

#include <cstdint>
#include <string>
#include <vector>

class CNorvexClientAD : public CNorvexClient
{
public:
    explicit CNorvexClientAD(int iTimeout);
    void SetObjectName(const char* pszName) override;
    ~CNorvexClientAD() override;

    // One LE32 value per input, appended whatever the result byte says.
    int ReadAnalog(std::vector<uint32_t>& oValues);
    int ReadDigital(uint32_t& uInputs, uint32_t& uOutputs);
    // Inputs split into bytes: inputs := bits 0-7, byte 1 := bits 8-15, byte 2 := bits 16-23.
    int ReadDigital(uint32_t& uInputs, uint8_t& ucByte1, uint8_t& ucByte2);
    int WriteDigital(uint32_t uOutputs);

private:
    VEL_TRACE_MEMBER(CNorvexClientAD, m_oTrace);
};

class CNorvexClientDIOCheck : public CNorvexClientAD
{
public:
    explicit CNorvexClientDIOCheck(int iTimeout);
    void SetObjectName(const char* pszName) override;
    ~CNorvexClientDIOCheck() override;

    // 1 to 11 is taken; anything else leaves the type unchanged. Sends nothing.
    void SetDeviceType(int iType);
    std::string GetDeviceTypeName() const;
    // Only the analog-input adapter (type 7) has analog inputs: 255 at once for any other type.
    int ReadAnalog(std::vector<uint32_t>& oValues);
    using CNorvexClientAD::ReadDigital;
    int ReadDigital(uint32_t& uInputs, uint8_t& ucByte1, uint8_t& ucByte2);

private:
    VEL_TRACE_MEMBER(CNorvexClientDIOCheck, m_oTrace);
};
