/*
 * Implements the analog-input client and a variant of it whose device type can be changed, both on
 * top of CNorvexClient's request pattern. Each request goes through Transact. When the reply
 * passed the telegram checks, it is read with CNorvexPayloadReader from offset 1, past the result
 * byte. CNorvexClientDIOCheck reuses the AD client's requests and only adds a type switch and a
 * type check. Both destructors call StopConnection first, so no frame arrives while a derived part
 * is already gone.
 */
#include "norvexclientad.h"

namespace
{

// The analog read keeps this command word whatever the device type.
const uint16_t CMD_READ_ANALOG = 0x0730;

} // namespace

CNorvexClientAD::CNorvexClientAD(int iTimeout) : CNorvexClient(DEVICE_TYPE_AD, iTimeout) {}

CNorvexClientAD::~CNorvexClientAD()
{
    StopConnection();
}

void CNorvexClientAD::SetObjectName(const char* pszName)
{
    m_oTrace.SetObjectName(pszName);
    CNorvexClient::SetObjectName(pszName);
}

int CNorvexClientAD::ReadAnalog(std::vector<uint32_t>& oValues)
{
    VEL_TRACE(m_oTrace, TRACE_DEBUG,
              "READ requested to " << m_oTCPIPConnection.GetAddress() << VEL_TRACE_POS);
    oValues.clear();
    std::unique_ptr<CNorvexTelegram> poReply;
    const int iCode = Transact(CMD_READ_ANALOG, std::string(), poReply);
    if (poReply)
    {
        // Whole words only: bytes left over after the last one are not a value.
        const CNorvexPayloadReader oReader(*poReply);
        uint32_t uValue = 0;
        // Offset 0 is the result byte. For example, 9 payload bytes after it give two values, and
        // the ninth byte is ignored.
        for (size_t nAt = 1; oReader.LE32(nAt, uValue); nAt += 4)
        {
            oValues.push_back(uValue);
        }
    }
    return iCode;
}

int CNorvexClientAD::ReadDigital(uint32_t& uInputs, uint32_t& uOutputs)
{
    return CNorvexClient::ReadDigital(uInputs, uOutputs);
}

int CNorvexClientAD::ReadDigital(uint32_t& uInputs, uint8_t& ucByte1, uint8_t& ucByte2)
{
    uint32_t uOutputs = 0;
    const int iCode = CNorvexClient::ReadDigital(uInputs, uOutputs);
    if (iCode == 0)
    {
        // Example: inputs 0x00ABCDEF give byte 1 = 0xCD, byte 2 = 0xAB and inputs 0xEF. Bits 24-31
        // are dropped.
        ucByte1 = static_cast<uint8_t>(uInputs >> 8);
        ucByte2 = static_cast<uint8_t>(uInputs >> 16);
        uInputs &= 0xFF;
    }
    return iCode;
}

int CNorvexClientAD::WriteDigital(uint32_t uOutputs)
{
    return CNorvexClient::WriteDigital(uOutputs);
}

CNorvexClientDIOCheck::CNorvexClientDIOCheck(int iTimeout) : CNorvexClientAD(iTimeout) {}

CNorvexClientDIOCheck::~CNorvexClientDIOCheck()
{
    StopConnection();
}

void CNorvexClientDIOCheck::SetObjectName(const char* pszName)
{
    m_oTrace.SetObjectName(pszName);
    CNorvexClientAD::SetObjectName(pszName);
}

void CNorvexClientDIOCheck::SetDeviceType(int iType)
{
    if (iType >= 1 && iType <= 11)
    {
        // Command builds its word from m_iDeviceType, so requests built through it carry the new
        // type from the next call on.
        m_iDeviceType = iType;
    }
}

std::string CNorvexClientDIOCheck::GetDeviceTypeName() const
{
    return DeviceTypeToName(GetDeviceType());
}

int CNorvexClientDIOCheck::ReadAnalog(std::vector<uint32_t>& oValues)
{
    if (GetDeviceType() != DEVICE_TYPE_AD)
    {
        return 255;
    }
    // CMD_READ_ANALOG does not go through Command, so after the type check this is the plain
    // type-7 request.
    return CNorvexClientAD::ReadAnalog(oValues);
}

int CNorvexClientDIOCheck::ReadDigital(uint32_t& uInputs, uint8_t& ucByte1, uint8_t& ucByte2)
{
    return CNorvexClientAD::ReadDigital(uInputs, ucByte1, ucByte2);
}
