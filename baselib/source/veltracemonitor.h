// Telegrams between trace-monitor tools and their sessions: a framed block (4-byte header,
// little-endian 32-bit payload length, payload, 4-byte trailer), and the monitor telegram whose
// payload opens with a code followed by that code's int32 and string fields.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <utility>

class CVelTelegram
{
public:
    // An empty telegram for building.
    CVelTelegram(int32_t iHeader, int32_t iTrailer);
    // Parses one telegram from the start of the bytes; what follows it is ignored.
    CVelTelegram(int32_t iHeader, int32_t iTrailer, const char* pData, int iCount);
    virtual ~CVelTelegram();

    virtual bool IsValid() const;
    virtual void ResetReadPosition();

    const std::string& GetPayload() const { return m_oPayload; }
    int GetPayloadLength() const { return m_iPayloadLength; }
    // L + 12; a length read from garbage near the int32 limit gives the limit, not a wrapped value.
    int GetTotalLength() const;
    int GetReadPosition() const { return m_iReadPosition; }

    void AppendInt(int32_t iValue);
    // The bytes as they are, without a count.
    void AppendString(const std::string& oBytes);
    // Header, length, payload, trailer; empty when the header or the trailer is 0.
    std::string Serialize() const;

    // Reads fail (false, output untouched) when the payload does not hold what they ask for.
    bool ReadBytes(std::string& oOut, int iOffset, int iCount) const;
    bool ReadIntAt(int32_t& iOut, int iOffset) const;
    bool ReadInt(int32_t& iOut);
    // An int32 count, then that many bytes.
    bool ReadString(std::string& oOut);

    // The int32 that the little-endian bytes at pData hold.
    static int32_t GetInt(const char* pData);

protected:
    int32_t m_iReadPosition = 0;
    int32_t m_iHeader = 0;
    int32_t m_iTrailer = 0;
    std::string m_oPayload;
    int32_t m_iPayloadLength = 0;
    bool m_bValid = true;
};

enum MonitorCode : int32_t
{
    MONITOR_LOGIN_REQ = 0x1000100,
    MONITOR_LOGIN_CNF = 0x2000100,
    MONITOR_START_REQ = 0x1000200,
    MONITOR_START_CNF = 0x2000200,
    MONITOR_STOP_REQ = 0x1000300,
    MONITOR_STOP_CNF = 0x2000300,
    MONITOR_APPINFO_REQ = 0x1000400,
    MONITOR_APPINFO_CNF = 0x2000400,
    MONITOR_TRACE_IND = 0x1000500,
    MONITOR_TRACE_ACK = 0x2000500,
    MONITOR_IDFILTER_REQ = 0x1000600,
    MONITOR_IDFILTER_CNF = 0x2000600,
    MONITOR_SOURCELIST_REQ = 0x1000700,
    MONITOR_SOURCELIST_CNF = 0x2000700,
    MONITOR_NAMEFILTER_REQ = 0x1000800,
    MONITOR_NAMEFILTER_CNF = 0x2000800,
    MONITOR_SOURCENAME_REQ = 0x1000900,
    MONITOR_SOURCENAME_CNF = 0x2000900
};

class CVelMonitorTelegram : public CVelTelegram
{
public:
    // "effe" and "feef" as little-endian int32.
    static constexpr int32_t HEADER = 0x65666665;
    static constexpr int32_t TRAILER = 0x66656566;

    CVelMonitorTelegram();
    CVelMonitorTelegram(const char* pData, int iCount);

    int32_t GetCode() const;
    // The frame is sound and the code is 0 or a known code.
    bool IsValid() const override;
    // Reading starts after the code.
    void ResetReadPosition() override;

    static bool IsKnownCode(int32_t iCode);

    static CVelMonitorTelegram BuildCode(int32_t iCode);
    static CVelMonitorTelegram BuildCodeInt(int32_t iCode, int32_t iValue);
    static CVelMonitorTelegram BuildCodeString(int32_t iCode, const std::string& oText);
    static CVelMonitorTelegram BuildCodeIntString(int32_t iCode, int32_t iValue, const std::string& oText);
    static CVelMonitorTelegram BuildTraceMessage(int32_t iCode, int32_t iSourceId, int32_t iLevel,
                                                 const std::string& oLine);
    static CVelMonitorTelegram BuildIdNameList(int32_t iCode,
                                               const std::list<std::pair<int32_t, std::string>>& oList);
    static CVelMonitorTelegram BuildLogin(const std::string& oUser, const std::string& oPassword);
    static CVelMonitorTelegram BuildIdMaskList(int32_t iCode,
                                               const std::list<std::pair<int32_t, int32_t>>& oList);
    static CVelMonitorTelegram BuildCodeStringInt(int32_t iCode, const std::string& oText, int32_t iValue);

    // A string field: its int32 byte count, then the bytes.
    void AppendCountedString(const std::string& oText);
};
