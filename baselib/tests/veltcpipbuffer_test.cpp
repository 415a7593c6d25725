// Receive buffer of a connection: framing of received chunks and the blocking waits. The
// receive path is driven directly, as the receive thread drives it, so each case controls
// exactly how the bytes are split.
#include "testfiles.h"
#include "veltcpipbase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Test subclass that opens the protected receive path and buffer size to the tests. It records
// each delivery as one string, so the vector's size counts deliveries and each entry holds exactly
// one delivery's bytes.
class CBufferProbe : public CVelTCPIPBase
{
public:
    ~CBufferProbe() override { Shutdown(); }

    // The pointer-and-length string constructor keeps embedded zero bytes. Frames such as the two
    // zero-length prefixes in OneByteZero therefore arrive intact.
    void OnDataReceived(const char* pData, int iLength) override { oReceived.emplace_back(pData, iLength); }

    // Hands a chunk to ProcessReceived as the receive thread would. Each call is one read, so a
    // case's chunk list fixes where the stream is split.
    void Feed(const std::string& oChunk) { ProcessReceived(oChunk.data(), static_cast<int>(oChunk.size())); }
    size_t Buffered() { return GetBufferSize(); }

    std::vector<std::string> oReceived;
};

using testsupport::Bytes;

// Builds a two-byte length prefix, low byte first, followed by the payload. For example, "xy"
// becomes 02 00 'x' 'y', four bytes in all.
std::string Frame2(const std::string& oPayload)
{
    // Native order of the target machine (little endian).
    return Bytes({static_cast<int>(oPayload.size() & 0xFF), static_cast<int>(oPayload.size() >> 8)}) +
           oPayload;
}

struct FramingCase
{
    const char* pszName;
    // Prefix width in bytes passed to SetFraming. Zero means unframed, where each chunk is
    // delivered as it arrives.
    int iFramingSize;
    int iByteOrder;
    std::vector<std::string> oChunks;
    std::vector<size_t> oFrameLengths; // lengths of the frames delivered, in order
    size_t uLeft;                      // bytes still buffered afterwards
};

class FramingTest : public ::testing::TestWithParam<FramingCase>
{
};

// Feeds the chunks in order while keeping their concatenation. Each delivered frame must equal the
// next slice of that concatenation, so the frames together form a prefix of the stream, split at
// the listed lengths.
TEST_P(FramingTest, DeliversWholeFramesOnly)
{
    const FramingCase& oCase = GetParam();
    CBufferProbe oProbe;
    ASSERT_TRUE(oProbe.SetFraming(oCase.iFramingSize, oCase.iByteOrder));
    std::string oAll;
    for (const std::string& oChunk : oCase.oChunks)
    {
        oProbe.Feed(oChunk);
        oAll += oChunk;
    }
    // Asserted rather than expected, so the loop below never indexes past oReceived.
    ASSERT_EQ(oProbe.oReceived.size(), oCase.oFrameLengths.size());
    size_t uOffset = 0;
    for (size_t i = 0; i < oCase.oFrameLengths.size(); ++i)
    {
        // Frames arrive in order, prefix included, byte for byte.
        EXPECT_EQ(oProbe.oReceived[i], oAll.substr(uOffset, oCase.oFrameLengths[i])) << "frame " << i;
        uOffset += oCase.oFrameLengths[i];
    }
    EXPECT_EQ(oProbe.Buffered(), oCase.uLeft);
}

const std::string g_oFive = "abcde";
const std::string g_oFrame = Frame2(g_oFive); // 05 00 a b c d e

// Worked cases. TwoAndAHalf delivers the 4-byte frame for "xy" and the 2-byte empty frame, then
// keeps the first 3 of the 6 bytes of the "1234" frame. OneByteFFShort has prefix 255, which needs
// 256 bytes, but only 255 are present, so all of them stay buffered. TwoBigEndianNotNative reads
// 01 00 as 256, which is more than the 128 bytes that follow. FourHugeNative drops its prefix, and
// only the later "abc" chunk stays. Unframed cases both deliver each chunk and leave it buffered.
INSTANTIATE_TEST_SUITE_P(
    Cases, FramingTest,
    ::testing::Values(
        FramingCase{"OneFrameOneChunk", 2, TCPIP_BYTEORDER_NATIVE, {g_oFrame}, {7}, 0},
        FramingCase{"SplitOneThreeThree",
                    2,
                    TCPIP_BYTEORDER_NATIVE,
                    {g_oFrame.substr(0, 1), g_oFrame.substr(1, 3), g_oFrame.substr(4, 3)},
                    {7},
                    0},
        FramingCase{"TwoAndAHalf",
                    2,
                    TCPIP_BYTEORDER_NATIVE,
                    {Frame2("xy") + Frame2("") + Frame2("1234").substr(0, 3)},
                    {4, 2},
                    3},
        FramingCase{"HalfThenRest",
                    2,
                    TCPIP_BYTEORDER_NATIVE,
                    {Frame2("1234").substr(0, 3), Frame2("1234").substr(3) + Frame2("z")},
                    {6, 3},
                    0},
        FramingCase{
            "OneByteFF", 1, TCPIP_BYTEORDER_NATIVE, {Bytes({0xFF}) + std::string(255, 'q')}, {256}, 0},
        FramingCase{
            "OneByteFFShort", 1, TCPIP_BYTEORDER_NATIVE, {Bytes({0xFF}) + std::string(254, 'q')}, {}, 255},
        FramingCase{"OneByteZero", 1, TCPIP_BYTEORDER_NATIVE, {Bytes({0x00, 0x00})}, {1, 1}, 0},
        FramingCase{"TwoBigEndian",
                    2,
                    TCPIP_BYTEORDER_BIG_ENDIAN,
                    {Bytes({0x00, 0x80}) + std::string(128, 'b')},
                    {130},
                    0},
        FramingCase{"TwoBigEndianNotNative",
                    2,
                    TCPIP_BYTEORDER_BIG_ENDIAN,
                    {Bytes({0x01, 0x00}) + std::string(128, 'b')},
                    {},
                    130},
        FramingCase{
            "FourNative", 4, TCPIP_BYTEORDER_NATIVE, {Bytes({3, 0, 0, 0}) + "xyz" + Bytes({0, 0})}, {7}, 2},
        FramingCase{"FourBigEndian", 4, TCPIP_BYTEORDER_BIG_ENDIAN, {Bytes({0, 0, 0, 2}) + "xy"}, {6}, 0},
        // A prefix that has not fully arrived is never read past the buffer.
        FramingCase{"FourPrefixIncomplete", 4, TCPIP_BYTEORDER_NATIVE, {Bytes({9, 0})}, {}, 2},
        // A length near 4 GiB neither wraps to a small frame nor is waited for: dropped.
        FramingCase{
            "FourHuge", 4, TCPIP_BYTEORDER_BIG_ENDIAN, {Bytes({0xFF, 0xFF, 0xFF, 0xFE, 1, 2, 3})}, {}, 0},
        FramingCase{
            "FourHugeNative", 4, TCPIP_BYTEORDER_NATIVE, {Bytes({0xFC, 0xFF, 0xFF, 0xFF}), "abc"}, {}, 3},
        FramingCase{"Unframed", 0, TCPIP_BYTEORDER_NATIVE, {std::string(100, 'u')}, {100}, 100},
        FramingCase{"UnframedChunks", 0, TCPIP_BYTEORDER_NATIVE, {"ab", "c"}, {2, 1}, 3}),
    [](const ::testing::TestParamInfo<FramingCase>& oInfo) { return std::string(oInfo.param.pszName); });

// Defaults are size 0 with native order. Sizes 0, 1, 2 and 4 are accepted, while other sizes and
// byte orders 0 and 3 are refused.
TEST(FramingSettings, AcceptsOnlyKnownSizesAndOrders)
{
    CBufferProbe oProbe;
    EXPECT_EQ(oProbe.GetFramingSize(), 0);
    EXPECT_EQ(oProbe.GetFramingByteOrder(), TCPIP_BYTEORDER_NATIVE);
    for (int iSize : {0, 1, 2, 4})
        EXPECT_TRUE(oProbe.SetFraming(iSize, TCPIP_BYTEORDER_BIG_ENDIAN)) << iSize;
    for (int iSize : {-1, 3, 5, 8})
        EXPECT_FALSE(oProbe.SetFraming(iSize, TCPIP_BYTEORDER_NATIVE)) << iSize;
    EXPECT_FALSE(oProbe.SetFraming(2, 0));
    EXPECT_FALSE(oProbe.SetFraming(2, 3));
    // Refused calls leave the setting alone: the last accepted call, size 4 big endian, still
    // holds.
    EXPECT_EQ(oProbe.GetFramingSize(), 4);
    EXPECT_EQ(oProbe.GetFramingByteOrder(), TCPIP_BYTEORDER_BIG_ENDIAN);
}

// Feeds floor(MAX/1024)+1 chunks of 1024 bytes, which always exceeds MAX, and then "tail". The
// buffer stays exactly at the bound, and a zero-timeout delimiter wait still finds "tail", which
// proves the newest bytes were the ones kept.
TEST(UnframedBuffer, KeepsOnlyTheNewestBytesBeyondItsBound)
{
    CBufferProbe oProbe;
    const std::string oChunk(1024, 'x');
    for (size_t u = 0; u <= CVelTCPIPBase::MAX_UNFRAMED_BUFFER / oChunk.size(); ++u)
        oProbe.Feed(oChunk);
    oProbe.Feed("tail");
    EXPECT_EQ(oProbe.Buffered(), CVelTCPIPBase::MAX_UNFRAMED_BUFFER);
    std::string oData;
    EXPECT_EQ(oProbe.WaitForDelimiter("tail", oData, 0), TCPIP_OK);
    EXPECT_EQ(oData.size(), CVelTCPIPBase::MAX_UNFRAMED_BUFFER);
}

struct WaitCase
{
    const char* pszName;
    std::string oBuffered;
    // Selects which wait the test calls. Any value other than count or delimiter goes to the
    // any-delimiter wait.
    int iMode; // TCPIPMatchMode of the wait
    // Used only by count waits.
    unsigned uCount;
    std::vector<std::string> oDelimiters; // one for a delimiter wait
    int iResult;
    std::string oOut;
    size_t uLeft;
};

class WaitTest : public ::testing::TestWithParam<WaitCase>
{
};

// oOut starts as "stale", so each case shows the wait replaces it rather than appending. All waits
// get a 100 ms timeout.
TEST_P(WaitTest, TakesWhatTheConditionSays)
{
    const WaitCase& oCase = GetParam();
    CBufferProbe oProbe;
    oProbe.Feed(oCase.oBuffered);
    std::string oOut = "stale";
    int iResult = 0;
    switch (oCase.iMode)
    {
    case TCPIP_MATCH_COUNT:
        iResult = oProbe.WaitForCount(oCase.uCount, oOut, 100);
        break;
    case TCPIP_MATCH_DELIMITER:
        iResult = oProbe.WaitForDelimiter(oCase.oDelimiters.at(0), oOut, 100);
        break;
    default:
        iResult = oProbe.WaitForAnyDelimiter(oCase.oDelimiters, oOut, 100);
        break;
    }
    EXPECT_EQ(iResult, oCase.iResult);
    EXPECT_EQ(oOut, oCase.oOut);
    EXPECT_EQ(oProbe.Buffered(), oCase.uLeft);
}

// CountTimeout and DelimiterTimeout show that a timed-out wait still hands over and removes
// everything buffered. An empty delimiter matches at once and takes nothing. AnyListOrder shows
// that list order, not position, decides the match: "X" is tried first and found at the end, so
// all of "aYbX" is taken. AnySecond falls back to "Y" because "X" is absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitTest,
    ::testing::Values(
        WaitCase{"CountPresent", "123456", TCPIP_MATCH_COUNT, 4, {}, TCPIP_OK, "1234", 2},
        WaitCase{"CountZero", "12", TCPIP_MATCH_COUNT, 0, {}, TCPIP_OK, "", 2},
        WaitCase{"CountTimeout", "123", TCPIP_MATCH_COUNT, 4, {}, TCPIP_TIMEOUT, "123", 0},
        WaitCase{"CrLf", "AB\r\nC", TCPIP_MATCH_DELIMITER, 0, {"\r\n"}, TCPIP_OK, "AB\r\n", 1},
        WaitCase{
            "HighByte", "ab\xC3\xA9z", TCPIP_MATCH_DELIMITER, 0, {"\xC3\xA9"}, TCPIP_OK, "ab\xC3\xA9", 1},
        WaitCase{"EmptyDelimiter", "abc", TCPIP_MATCH_DELIMITER, 0, {""}, TCPIP_OK, "", 3},
        WaitCase{"DelimiterTimeout", "AB\rC", TCPIP_MATCH_DELIMITER, 0, {"\r\n"}, TCPIP_TIMEOUT, "AB\rC", 0},
        WaitCase{"AnyListOrder", "aYbX", TCPIP_MATCH_ANY_DELIMITER, 0, {"X", "Y"}, TCPIP_OK, "aYbX", 0},
        WaitCase{"AnySecond", "aYbZ", TCPIP_MATCH_ANY_DELIMITER, 0, {"X", "Y"}, TCPIP_OK, "aY", 2},
        WaitCase{"AnyEmptyList", "aYbX", TCPIP_MATCH_ANY_DELIMITER, 0, {}, TCPIP_TIMEOUT, "aYbX", 0}),
    [](const ::testing::TestParamInfo<WaitCase>& oInfo) { return std::string(oInfo.param.pszName); });

// Bytes that arrive while a wait is pending end it; the delimiter's last byte may come alone.
TEST(Waits, EndWhenTheRestArrives)
{
    // "AB\r" holds only the delimiter's first byte, so the wait cannot end until "\n" is fed.
    CBufferProbe oProbe;
    oProbe.Feed("AB\r");
    std::string oOut;
    int iResult = 0;
    // The lambda captures iResult and oOut by reference. The join below orders its writes before
    // the checks read them.
    std::thread oWaiter([&] { iResult = oProbe.WaitForDelimiter("\r\n", oOut, 10000); });
    // The waiter may or may not have started: either way the wait sees the delimiter.
    oProbe.Feed("\nC");
    oWaiter.join();
    EXPECT_EQ(iResult, TCPIP_OK);
    EXPECT_EQ(oOut, "AB\r\n");
    // The "C" left over from the first wait stays buffered.
    EXPECT_EQ(oProbe.Buffered(), 1u);

    // The three bytes are the leftover "C" plus the fed "DE", so the buffer carries over between
    // waits.
    std::thread oCounter([&] { iResult = oProbe.WaitForCount(3, oOut, 10000); });
    oProbe.Feed("DE");
    oCounter.join();
    EXPECT_EQ(iResult, TCPIP_OK);
    EXPECT_EQ(oOut, "CDE");
}

TEST(Waits, ClearBufferEmptiesIt)
{
    CBufferProbe oProbe;
    oProbe.Feed("abc");
    oProbe.ClearBuffer();
    EXPECT_EQ(oProbe.Buffered(), 0u);
    std::string oOut;
    // With nothing buffered, a zero-timeout count wait returns TIMEOUT and leaves the output
    // empty.
    EXPECT_EQ(oProbe.WaitForCount(1, oOut, 0), TCPIP_TIMEOUT);
    EXPECT_EQ(oOut, "");
}

} // namespace
