/*
 * Builds, parses and reads framed telegrams whose integers are little-endian 32-bit values. The
 * parsing constructor compares header and trailer with the expected values and copies the payload
 * they enclose. Reads work on the payload only, from a read position that ReadInt and ReadString
 * advance. The monitor telegram keeps its code in the first four payload bytes, so its read
 * position starts at 4. Its static builders append the code and then int32 and counted-string
 * fields in a fixed order for each message kind.
 */
#include "veltracemonitor.h"

#include <climits>
#include <cstring>

namespace
{

void PutInt(std::string& oOut, int32_t iValue)
{
    const uint32_t uValue = static_cast<uint32_t>(iValue);
    // Least significant byte first: 0x01000500 becomes the bytes 00 05 00 01.
    const char acBytes[4] = {static_cast<char>(uValue & 0xFF), static_cast<char>((uValue >> 8) & 0xFF),
                             static_cast<char>((uValue >> 16) & 0xFF),
                             static_cast<char>((uValue >> 24) & 0xFF)};
    oOut.append(acBytes, sizeof(acBytes));
}

} // namespace

int32_t CVelTelegram::GetInt(const char* pData)
{
    const auto* pBytes = reinterpret_cast<const unsigned char*>(pData);
    // Bytes are read as unsigned so a high byte is not sign-extended into the other bits before
    // they are combined.
    return static_cast<int32_t>(static_cast<uint32_t>(pBytes[0]) | (static_cast<uint32_t>(pBytes[1]) << 8) |
                                (static_cast<uint32_t>(pBytes[2]) << 16) |
                                (static_cast<uint32_t>(pBytes[3]) << 24));
}

CVelTelegram::CVelTelegram(int32_t iHeader, int32_t iTrailer) : m_iHeader(iHeader), m_iTrailer(iTrailer) {}

CVelTelegram::CVelTelegram(int32_t iHeader, int32_t iTrailer, const char* pData, int iCount)
{
    // Null data or a negative count is treated as no bytes at all.
    if (pData == nullptr || iCount < 0)
        iCount = 0;
    m_bValid = false;
    if (iCount > 3)
    {
        m_iHeader = GetInt(pData);
        // With fewer than four bytes the header stays 0 and the frame stays invalid.
        m_bValid = m_iHeader == iHeader;
    }
    if (iCount > 7)
        m_iPayloadLength = GetInt(pData + 4);
    // 64 bits: a length near the int32 limit must not wrap into a small frame.
    const int64_t llLength = m_iPayloadLength;
    // The frame needs 12 bytes of framing plus the length: 20 bytes with length 8 pass (20 - 12 =
    // 8), but length 9 returns. Returning here leaves the payload empty and m_bValid as the header
    // test set it.
    if (iCount < 12 || llLength < 0 || static_cast<int64_t>(iCount) - 12 < llLength)
        return;
    // The trailer sits right after the payload, at offset 8 + length.
    m_iTrailer = GetInt(pData + 8 + llLength);
    m_oPayload.assign(pData + 8, static_cast<size_t>(llLength));
    m_bValid = m_bValid && static_cast<int64_t>(m_oPayload.size()) == llLength && m_iTrailer == iTrailer;
}

CVelTelegram::~CVelTelegram() = default;

bool CVelTelegram::IsValid() const
{
    return m_bValid;
}

void CVelTelegram::ResetReadPosition()
{
    m_iReadPosition = 0;
}

int CVelTelegram::GetTotalLength() const
{
    const int64_t llTotal = static_cast<int64_t>(m_iPayloadLength) + 12;
    // A length of INT32_MAX would give 2147483659, so the limit is returned instead.
    return llTotal > INT32_MAX ? INT32_MAX : static_cast<int>(llTotal);
}

void CVelTelegram::AppendInt(int32_t iValue)
{
    PutInt(m_oPayload, iValue);
    // The stored length always follows the payload size, which Serialize writes as the length
    // field.
    m_iPayloadLength = static_cast<int32_t>(m_oPayload.size());
}

void CVelTelegram::AppendString(const std::string& oBytes)
{
    m_oPayload += oBytes;
    m_iPayloadLength = static_cast<int32_t>(m_oPayload.size());
}

std::string CVelTelegram::Serialize() const
{
    std::string oOut;
    // A parsed telegram with fewer than four bytes or no read trailer has a 0 there, so it
    // serialises to nothing.
    if (m_iHeader == 0 || m_iTrailer == 0)
        return oOut;
    oOut.reserve(m_oPayload.size() + 12);
    PutInt(oOut, m_iHeader);
    PutInt(oOut, m_iPayloadLength);
    oOut += m_oPayload;
    PutInt(oOut, m_iTrailer);
    return oOut;
}

bool CVelTelegram::ReadBytes(std::string& oOut, int iOffset, int iCount) const
{
    // The sum is formed in 64 bits so a large offset plus count cannot wrap past the check.
    if (iOffset < 0 || iCount < 0 ||
        static_cast<int64_t>(iOffset) + static_cast<int64_t>(iCount) >
            static_cast<int64_t>(m_oPayload.size()))
        return false;
    oOut.assign(m_oPayload, static_cast<size_t>(iOffset), static_cast<size_t>(iCount));
    return true;
}

bool CVelTelegram::ReadIntAt(int32_t& iOut, int iOffset) const
{
    if (iOffset < 0 || static_cast<int64_t>(iOffset) + 4 > static_cast<int64_t>(m_oPayload.size()))
        return false;
    iOut = GetInt(m_oPayload.data() + iOffset);
    return true;
}

bool CVelTelegram::ReadInt(int32_t& iOut)
{
    if (!ReadIntAt(iOut, m_iReadPosition))
        return false;
    // The position moves only when the read succeeded.
    m_iReadPosition += 4;
    return true;
}

bool CVelTelegram::ReadString(std::string& oOut)
{
    int32_t iCount = 0;
    if (!ReadInt(iCount))
        return false;
    // A negative or too large count fails here, with the position already past the count field.
    if (!ReadBytes(oOut, m_iReadPosition, iCount))
        return false;
    m_iReadPosition += iCount;
    return true;
}

CVelMonitorTelegram::CVelMonitorTelegram() : CVelTelegram(HEADER, TRAILER)
{
    // Offset 0 holds the code, so field reads start after it.
    m_iReadPosition = 4;
}

CVelMonitorTelegram::CVelMonitorTelegram(const char* pData, int iCount)
    : CVelTelegram(HEADER, TRAILER, pData, iCount)
{
    m_iReadPosition = 4;
}

int32_t CVelMonitorTelegram::GetCode() const
{
    int32_t iCode = 0;
    // A payload shorter than four bytes has no code and reports 0.
    return ReadIntAt(iCode, 0) ? iCode : 0;
}

bool CVelMonitorTelegram::IsKnownCode(int32_t iCode)
{
    // 0x01nn0000 requests and 0x02nn0000 replies, nn from 1 to 9.
    const int32_t iKind = iCode >> 24;
    const int32_t iPair = (iCode >> 8) & 0xFFFF;
    // 0x2000900 gives kind 2 and pair 9, so it is known; 0x1000A00 gives pair 10 and is rejected,
    // as is any code with a nonzero low byte.
    return (iCode & 0xFF) == 0 && (iKind == 1 || iKind == 2) && iPair >= 1 && iPair <= 9;
}

bool CVelMonitorTelegram::IsValid() const
{
    const int32_t iCode = GetCode();
    // Code 0 passes, and that includes a frame with an empty payload.
    return m_bValid && (iCode == 0 || IsKnownCode(iCode));
}

void CVelMonitorTelegram::ResetReadPosition()
{
    m_iReadPosition = 4;
}

void CVelMonitorTelegram::AppendCountedString(const std::string& oText)
{
    // The count is the byte size of the string, not a character count.
    AppendInt(static_cast<int32_t>(oText.size()));
    AppendString(oText);
}

CVelMonitorTelegram CVelMonitorTelegram::BuildCode(int32_t iCode)
{
    CVelMonitorTelegram oTelegram;
    oTelegram.AppendInt(iCode);
    return oTelegram;
}

CVelMonitorTelegram CVelMonitorTelegram::BuildCodeInt(int32_t iCode, int32_t iValue)
{
    CVelMonitorTelegram oTelegram = BuildCode(iCode);
    oTelegram.AppendInt(iValue);
    return oTelegram;
}

CVelMonitorTelegram CVelMonitorTelegram::BuildCodeString(int32_t iCode, const std::string& oText)
{
    CVelMonitorTelegram oTelegram = BuildCode(iCode);
    oTelegram.AppendCountedString(oText);
    return oTelegram;
}

CVelMonitorTelegram CVelMonitorTelegram::BuildCodeIntString(int32_t iCode, int32_t iValue,
                                                            const std::string& oText)
{
    CVelMonitorTelegram oTelegram = BuildCodeInt(iCode, iValue);
    oTelegram.AppendCountedString(oText);
    return oTelegram;
}

CVelMonitorTelegram CVelMonitorTelegram::BuildTraceMessage(int32_t iCode, int32_t iSourceId, int32_t iLevel,
                                                           const std::string& oLine)
{
    // Layout: code, source id, level, then the line as a counted string.
    CVelMonitorTelegram oTelegram = BuildCodeInt(iCode, iSourceId);
    oTelegram.AppendInt(iLevel);
    oTelegram.AppendCountedString(oLine);
    return oTelegram;
}

CVelMonitorTelegram
CVelMonitorTelegram::BuildIdNameList(int32_t iCode, const std::list<std::pair<int32_t, std::string>>& oList)
{
    // The entry count comes first, then an id and a counted name for each entry in list order.
    CVelMonitorTelegram oTelegram = BuildCodeInt(iCode, static_cast<int32_t>(oList.size()));
    for (const auto& oEntry : oList)
    {
        oTelegram.AppendInt(oEntry.first);
        oTelegram.AppendCountedString(oEntry.second);
    }
    return oTelegram;
}

CVelMonitorTelegram CVelMonitorTelegram::BuildLogin(const std::string& oUser, const std::string& oPassword)
{
    // Layout: code, counted user, counted password.
    CVelMonitorTelegram oTelegram = BuildCodeString(MONITOR_LOGIN_REQ, oUser);
    oTelegram.AppendCountedString(oPassword);
    return oTelegram;
}

CVelMonitorTelegram CVelMonitorTelegram::BuildIdMaskList(int32_t iCode,
                                                         const std::list<std::pair<int32_t, int32_t>>& oList)
{
    // The entry count comes first, then an id and a mask for each entry.
    CVelMonitorTelegram oTelegram = BuildCodeInt(iCode, static_cast<int32_t>(oList.size()));
    for (const auto& oEntry : oList)
    {
        oTelegram.AppendInt(oEntry.first);
        oTelegram.AppendInt(oEntry.second);
    }
    return oTelegram;
}

CVelMonitorTelegram CVelMonitorTelegram::BuildCodeStringInt(int32_t iCode, const std::string& oText,
                                                            int32_t iValue)
{
    CVelMonitorTelegram oTelegram = BuildCodeString(iCode, oText);
    // The int follows the string, the reverse of BuildCodeIntString.
    oTelegram.AppendInt(iValue);
    return oTelegram;
}
