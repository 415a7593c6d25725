// Feeds arbitrary bytes to the monitor telegram parser and reads every field it offers, then to
// a trace-monitor session as the byte stream a tool would send (split at an arbitrary point),
// and forwards a trace message through the filters the stream may have set.
#include "veltraceservercontainer.h"

#include <cstdint>
#include <string>

namespace
{

void ReadAllFields(CVelMonitorTelegram& oTelegram)
{
    oTelegram.IsValid();
    oTelegram.GetCode();
    oTelegram.GetTotalLength();
    std::string oText;
    int32_t iValue = 0;
    // Alternate the two field kinds until neither can be read.
    for (int i = 0; i < 64; ++i)
    {
        const bool bInt = oTelegram.ReadInt(iValue);
        const bool bString = oTelegram.ReadString(oText);
        if (!bInt && !bString)
            break;
    }
    oTelegram.ResetReadPosition();
    oTelegram.ReadBytes(oText, iValue, iValue);
    oTelegram.ReadIntAt(iValue, iValue);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    const char* pBytes = reinterpret_cast<const char*>(pData);
    const int iSize = static_cast<int>(uSize > 1u << 20 ? 1u << 20 : uSize);

    CVelMonitorTelegram oTelegram(pBytes, iSize);
    ReadAllFields(oTelegram);
    CVelTelegram oGeneric(0x01020304, 0x05060708, pBytes, iSize);
    oGeneric.Serialize();

    // A session without a connection: its replies fail at once, which the handling ignores.
    static CVelTraceMonitorClient s_oSession(nullptr, 0, nullptr,
                                             CVelTraceServerContainer::LOGIN_TIME_LIMIT_MS);
    const int iSplit = iSize > 0 ? pData[0] % (iSize + 1) : 0;
    s_oSession.ProcessRequestBytes(pBytes, iSplit);
    s_oSession.ProcessRequestBytes(pBytes + iSplit, iSize - iSplit);
    // Whatever is left unfinished must not carry into the next input.
    s_oSession.ResetRequestStream();

    const int iLevel = iSize > 1 ? 1 << (pData[1] % 6) : TRACE_ERROR;
    const int32_t iId = iSize > 5 ? CVelTelegram::GetInt(pBytes + 2) : 0;
    CVelTraceMsg oMessage(iLevel, iId, "fuzz");
    s_oSession.SendTraceMessage(oMessage);
    return 0;
}
