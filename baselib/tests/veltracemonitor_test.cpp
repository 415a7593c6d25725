// Monitor telegrams: the bytes the builders produce, and parsing of sound, short, overlong and
// malformed input, which any TCP client can send before it has logged in.
#include "testfiles.h"
#include "veltracemonitor.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace
{

using testsupport::Bytes;

// Encodes the low 32 bits of a value as four bytes, least significant first, as the telegrams
// carry integers; negatives wrap through uint32_t, so -1 gives four 0xFF bytes and 0x2000200 gives
// 00 02 00 02.
std::string Le32(int64_t llValue)
{
    const uint32_t u = static_cast<uint32_t>(llValue);
    return Bytes({static_cast<int>(u & 0xFF), static_cast<int>((u >> 8) & 0xFF),
                  static_cast<int>((u >> 16) & 0xFF), static_cast<int>(u >> 24)});
}

// The four-byte marks Frame puts before the length and after the payload.
const std::string g_oHeader = "effe";
const std::string g_oTrailer = "feef";

// Header, payload length as Le32, payload, trailer: every frame is the payload plus 12 bytes, so
// the 11-byte g_oAppInfo gives 23.
std::string Frame(const std::string& oPayload)
{
    return g_oHeader + Le32(static_cast<int64_t>(oPayload.size())) + oPayload + g_oTrailer;
}

// Each builder's output is compared with a frame built by hand: the payload starts with the 32-bit
// code and carries the fields in call order, each string preceded by its byte count (an empty name
// is just a count of 0).
TEST(MonitorTelegramBuild, BytesOfTheBuilders)
{
    struct Case
    {
        const char* pszName;
        CVelMonitorTelegram oTelegram;
        std::string oPayload;
    } aoCases[] = {
        {"Code", CVelMonitorTelegram::BuildCode(MONITOR_START_CNF), Le32(0x2000200)},
        {"CodeInt", CVelMonitorTelegram::BuildCodeInt(MONITOR_LOGIN_CNF, 2), Le32(0x2000100) + Le32(2)},
        {"CodeString", CVelMonitorTelegram::BuildCodeString(MONITOR_APPINFO_CNF, "abc"),
         Le32(0x2000400) + Le32(3) + "abc"},
        {"CodeIntString", CVelMonitorTelegram::BuildCodeIntString(MONITOR_SOURCENAME_CNF, 7, "x/y"),
         Le32(0x2000900) + Le32(7) + Le32(3) + "x/y"},
        {"TraceMessage", CVelMonitorTelegram::BuildTraceMessage(MONITOR_TRACE_IND, 5, 1, "line"),
         Le32(0x1000500) + Le32(5) + Le32(1) + Le32(4) + "line"},
        {"IdNameList", CVelMonitorTelegram::BuildIdNameList(MONITOR_SOURCELIST_CNF, {{1, "a"}, {2, ""}}),
         Le32(0x2000700) + Le32(2) + Le32(1) + Le32(1) + "a" + Le32(2) + Le32(0)},
        {"Login", CVelMonitorTelegram::BuildLogin("u", "pw"),
         Le32(0x1000100) + Le32(1) + "u" + Le32(2) + "pw"},
        {"IdMaskList", CVelMonitorTelegram::BuildIdMaskList(MONITOR_IDFILTER_REQ, {{7, 4}}),
         Le32(0x1000600) + Le32(1) + Le32(7) + Le32(4)},
        {"CodeStringInt", CVelMonitorTelegram::BuildCodeStringInt(MONITOR_NAMEFILTER_REQ, "*", 1),
         Le32(0x1000800) + Le32(1) + "*" + Le32(1)},
    };
    // Total length is the payload plus 4 header, 4 length and 4 trailer bytes.
    for (const Case& oCase : aoCases)
    {
        EXPECT_EQ(oCase.oTelegram.Serialize(), Frame(oCase.oPayload)) << oCase.pszName;
        EXPECT_EQ(oCase.oTelegram.GetPayloadLength(), static_cast<int>(oCase.oPayload.size()))
            << oCase.pszName;
        EXPECT_EQ(oCase.oTelegram.GetTotalLength(), static_cast<int>(oCase.oPayload.size()) + 12)
            << oCase.pszName;
        EXPECT_TRUE(oCase.oTelegram.IsValid()) << oCase.pszName;
    }
    // The examples byte for byte.
    EXPECT_EQ(CVelMonitorTelegram::BuildCode(MONITOR_START_CNF).Serialize(),
              Bytes({0x65, 0x66, 0x66, 0x65, 4, 0, 0, 0, 0x00, 0x02, 0x00, 0x02, 0x66, 0x65, 0x65, 0x66}));
    // 4 header + 4 length + 4 code + 4 count + 3 text + 4 trailer = 23.
    EXPECT_EQ(CVelMonitorTelegram::BuildCodeString(MONITOR_APPINFO_CNF, "abc").Serialize().size(), 23u);
    // Without a header or trailer nothing is serialised.
    EXPECT_EQ(CVelTelegram(0, CVelMonitorTelegram::TRAILER).Serialize(), "");
    EXPECT_EQ(CVelTelegram(CVelMonitorTelegram::HEADER, 0).Serialize(), "");
}

// One row: bytes as received and what the parsed telegram must then report.
struct ParseCase
{
    const char* pszName;
    std::string oBytes;
    bool bValid;
    std::string oPayload;
    int32_t iCode;
};

class MonitorTelegramParse : public ::testing::TestWithParam<ParseCase>
{
};

// The read position is 4, just past the code, in every row, whether or not the bytes were sound.
TEST_P(MonitorTelegramParse, Table)
{
    const ParseCase& oCase = GetParam();
    CVelMonitorTelegram oTelegram(oCase.oBytes.data(), static_cast<int>(oCase.oBytes.size()));
    EXPECT_EQ(oTelegram.IsValid(), oCase.bValid);
    EXPECT_EQ(oTelegram.GetPayload(), oCase.oPayload);
    EXPECT_EQ(oTelegram.GetCode(), oCase.iCode);
    EXPECT_EQ(oTelegram.GetReadPosition(), 4);
}

// Code, count 3 and "abc": an 11-byte payload.
const std::string g_oAppInfo = Le32(0x2000400) + Le32(3) + "abc";

// A declared length that is negative, too large or beyond the bytes given yields an empty payload
// and code 0 yet counts as valid, as does an 11-byte cut of a sound frame; empty and three-byte
// input are invalid; a wrong header, wrong trailer or unknown code keeps payload and code but is
// invalid; bytes after the trailer are ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorTelegramParse,
    ::testing::Values(
        ParseCase{"Sound", Frame(g_oAppInfo), true, g_oAppInfo, 0x2000400},
        ParseCase{"ExtraTrailingBytes", Frame(g_oAppInfo) + "12345", true, g_oAppInfo, 0x2000400},
        ParseCase{"ElevenBytesWithHeader", Frame(g_oAppInfo).substr(0, 11), true, "", 0},
        ParseCase{"Empty", "", false, "", 0}, ParseCase{"ThreeBytes", "eff", false, "", 0},
        ParseCase{"BadHeader", "eFfe" + Frame(g_oAppInfo).substr(4), false, g_oAppInfo, 0x2000400},
        ParseCase{"BadTrailer", Frame(g_oAppInfo).substr(0, 23 - 4) + Bytes({0x66, 0x65, 0x65, 0x67}), false,
                  g_oAppInfo, 0x2000400},
        ParseCase{"LengthMinusOne", g_oHeader + Le32(-1) + g_oAppInfo + g_oTrailer, true, "", 0},
        ParseCase{"LengthMaxInt", g_oHeader + Le32(INT32_MAX) + g_oAppInfo + g_oTrailer, true, "", 0},
        ParseCase{"LengthMinInt", g_oHeader + Le32(INT32_MIN) + g_oAppInfo + g_oTrailer, true, "", 0},
        ParseCase{"LengthBeyondBytes", g_oHeader + Le32(12) + g_oAppInfo + g_oTrailer, true, "", 0},
        ParseCase{"EmptyPayload", Frame(""), true, "", 0},
        ParseCase{"ShortPayload", Frame("ab"), true, "ab", 0},
        ParseCase{"UnknownCode", Frame(Le32(0x1000A00)), false, Le32(0x1000A00), 0x1000A00},
        ParseCase{"UnknownLowByte", Frame(Le32(0x1000101)), false, Le32(0x1000101), 0x1000101},
        ParseCase{"ReplyKind3", Frame(Le32(0x3000100)), false, Le32(0x3000100), 0x3000100},
        ParseCase{"CodeZero", Frame(Le32(0)), true, Le32(0), 0}),
    [](const ::testing::TestParamInfo<ParseCase>& oInfo) { return std::string(oInfo.param.pszName); });

// These eighteen codes combine a top byte of 1 or 2 with a second byte of 1 to 9 and a zero low
// byte; a second byte of 0 or 10, and -1, are unknown.
TEST(MonitorTelegramParse, EveryKnownCodeIsValid)
{
    const int32_t aiCodes[] = {0x1000100, 0x2000100, 0x1000200, 0x2000200, 0x1000300, 0x2000300,
                               0x1000400, 0x2000400, 0x1000500, 0x2000500, 0x1000600, 0x2000600,
                               0x1000700, 0x2000700, 0x1000800, 0x2000800, 0x1000900, 0x2000900};
    for (int32_t iCode : aiCodes)
    {
        const std::string oBytes = Frame(Le32(iCode));
        EXPECT_TRUE(CVelMonitorTelegram(oBytes.data(), static_cast<int>(oBytes.size())).IsValid()) << iCode;
    }
    EXPECT_FALSE(CVelMonitorTelegram::IsKnownCode(0x1000000));
    EXPECT_FALSE(CVelMonitorTelegram::IsKnownCode(0x2000A00));
    EXPECT_FALSE(CVelMonitorTelegram::IsKnownCode(-1));
}

// A read from a payload of code 0x1000800 followed by oFields.
struct ReadCase
{
    const char* pszName;
    std::string oFields; // payload after the code
    bool bString;        // read a string (else an int)
    bool bResult;
    std::string oString;
    int iPositionAfter;
};

class MonitorTelegramRead : public ::testing::TestWithParam<ReadCase>
{
};

// The sentinels "untouched" and -77 show that a failed read leaves the caller's variable as it
// was.
TEST_P(MonitorTelegramRead, Table)
{
    const ReadCase& oCase = GetParam();
    const std::string oBytes = Frame(Le32(0x1000800) + oCase.oFields);
    CVelMonitorTelegram oTelegram(oBytes.data(), static_cast<int>(oBytes.size()));
    ASSERT_TRUE(oTelegram.IsValid());
    std::string oOut = "untouched";
    int32_t iOut = -77;
    const bool bResult = oCase.bString ? oTelegram.ReadString(oOut) : oTelegram.ReadInt(iOut);
    EXPECT_EQ(bResult, oCase.bResult);
    if (oCase.bString)
    {
        EXPECT_EQ(oOut, oCase.oString);
    }
    else if (!bResult)
    {
        EXPECT_EQ(iOut, -77);
    }
    EXPECT_EQ(oTelegram.GetReadPosition(), oCase.iPositionAfter);
}

// A string moves past its 4-byte count and its bytes (4 + 4 + 3 = 11); a count that is negative or
// runs past the payload fails but still consumes the count (8); too few bytes for a count or an
// int consume nothing (4).
INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorTelegramRead,
    ::testing::Values(ReadCase{"String", Le32(3) + "abc", true, true, "abc", 11},
                      ReadCase{"EmptyString", Le32(0), true, true, "", 8},
                      ReadCase{"CountBeyondPayload", Le32(4) + "abc", true, false, "untouched", 8},
                      ReadCase{"CountMaxInt", Le32(INT32_MAX) + "abc", true, false, "untouched", 8},
                      ReadCase{"CountMinusOne", Le32(-1) + "abc", true, false, "untouched", 8},
                      ReadCase{"CountMissing", "ab", true, false, "untouched", 4},
                      ReadCase{"Int", Le32(-5), false, true, "", 8},
                      ReadCase{"IntShort", "abc", false, false, "", 4}),
    [](const ::testing::TestParamInfo<ReadCase>& oInfo) { return std::string(oInfo.param.pszName); });

// A declared length of INT32_MAX reports a total of INT32_MAX, not that plus 12. On the 8-byte
// payload of code and 9, ReadBytes(out, offset, count) and ReadIntAt refuse negatives and any
// offset plus count past 8, sums beyond int included, leaving the output unchanged.
TEST(MonitorTelegramRead, OffsetsAreCheckedInSixtyFourBits)
{
    const std::string oHuge = g_oHeader + Le32(INT32_MAX) + "abcd";
    EXPECT_EQ(CVelMonitorTelegram(oHuge.data(), static_cast<int>(oHuge.size())).GetTotalLength(), INT32_MAX);
    CVelMonitorTelegram oTelegram = CVelMonitorTelegram::BuildCodeInt(MONITOR_LOGIN_CNF, 9);
    std::string oOut = "x";
    int32_t iOut = 0;
    EXPECT_FALSE(oTelegram.ReadBytes(oOut, INT32_MAX, 4));
    EXPECT_FALSE(oTelegram.ReadBytes(oOut, 4, INT32_MAX));
    EXPECT_FALSE(oTelegram.ReadBytes(oOut, -1, 2));
    EXPECT_FALSE(oTelegram.ReadBytes(oOut, 0, -1));
    EXPECT_EQ(oOut, "x");
    EXPECT_FALSE(oTelegram.ReadIntAt(iOut, INT32_MAX - 2));
    EXPECT_FALSE(oTelegram.ReadIntAt(iOut, 5));
    EXPECT_TRUE(oTelegram.ReadIntAt(iOut, 4));
    EXPECT_EQ(iOut, 9);
    EXPECT_TRUE(oTelegram.ReadBytes(oOut, 0, 8));
    EXPECT_EQ(oOut.size(), 8u);
    // Resetting goes back to 4, past the code, not to 0.
    oTelegram.ResetReadPosition();
    EXPECT_EQ(oTelegram.GetReadPosition(), 4);
}

} // namespace
