// Requests per second of 64-byte EEPROM writes through the I2C client to the stand-in adapter on
// loopback, against the same request/reply exchange written with bare sockets in the same run.
// The adapter is the same in both, so the ratio shows what the client adds. Also the time of one
// READ DIGITAL request and of writing and reading back a whole 64 KiB chip through the client.
#include "norvexclienti2c.h"
#include "standinadapter.h"
#include "testsocket.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{

// Builds one adapter, with a 65536-byte chip of 64-byte pages, on the first call and returns it to
// every benchmark after that; the static lives until exit. Start's result is not checked, so an
// adapter that failed to start shows up as a Connect failure.
standin::StandinAdapter& Adapter()
{
    static std::unique_ptr<standin::StandinAdapter> s_poAdapter = []
    {
        auto poAdapter = std::make_unique<standin::StandinAdapter>(
            DEVICE_TYPE_I2C, std::vector<standin::ChipConfig>{standin::MakeChip(65536, 64, 16)});
        poAdapter->Start();
        return poAdapter;
    }();
    return *s_poAdapter;
}

void BM_ClientWriteEEPROM64(benchmark::State& oState)
{
    standin::StandinAdapter& oAdapter = Adapter();
    CNorvexClientI2C oClient(7000);
    if (oClient.Connect("127.0.0.1", oAdapter.Port()) != 0 || oClient.Open(400) != 0)
    {
        oState.SkipWithError("no adapter");
        return;
    }
    std::vector<uint8_t> oData(64, 0x5A);
    uint32_t uOffset = 0;
    for (auto _ : oState)
    {
        if (oClient.WriteEEPROM(0, uOffset, 0x0010, oData.data(), 64) != 0)
        {
            oState.SkipWithError("request failed");
            break;
        }
        // Steps one 64-byte page per request and wraps within the 64 KiB chip: 0xFFC0 + 64 =
        // 0x10000, which masks to 0.
        uOffset = (uOffset + 64) & 0xFFFF;
    }
    oState.SetItemsProcessed(oState.iterations());
    // Clears the shared adapter's request log so the next benchmark does not inherit this one's
    // requests.
    oAdapter.ClearLog();
}

void BM_ClientReadDigital(benchmark::State& oState)
{
    standin::StandinAdapter& oAdapter = Adapter();
    CNorvexClientI2C oClient(7000);
    if (oClient.Connect("127.0.0.1", oAdapter.Port()) != 0 || oClient.Open(400) != 0)
    {
        oState.SkipWithError("no adapter");
        return;
    }
    uint32_t uInputs = 0;
    uint32_t uOutputs = 0;
    for (auto _ : oState)
    {
        if (oClient.ReadDigital(uInputs, uOutputs) != 0)
        {
            oState.SkipWithError("request failed");
            break;
        }
    }
    oAdapter.ClearLog();
}

// Every page of the 64 KiB chip written (64 bytes a request), then read back 1024 bytes a request
// and compared: what a write job with verify asks of the client.
void BM_ClientWriteVerify64KiB(benchmark::State& oState)
{
    standin::StandinAdapter& oAdapter = Adapter();
    CNorvexClientI2C oClient(7000);
    if (oClient.Connect("127.0.0.1", oAdapter.Port()) != 0 || oClient.Open(400) != 0)
    {
        oState.SkipWithError("no adapter");
        return;
    }
    std::vector<uint8_t> oImage(65536);
    for (size_t i = 0; i < oImage.size(); ++i)
    {
        // The low byte of i × 13 + 5: for i = 20 that is 265, stored as 9; successive 64-byte
        // pages differ, since 64 × 13 = 832 shifts the pattern by 64 modulo 256.
        oImage[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    std::vector<uint8_t> oBack(1024);
    for (auto _ : oState)
    {
        // 1024 writes of 64 bytes cover the chip, then 64 reads of 1024 bytes check it.
        for (uint32_t uOffset = 0; uOffset < oImage.size(); uOffset += 64)
        {
            if (oClient.WriteEEPROM(0, uOffset, 0x0010, oImage.data() + uOffset, 64) != 0)
            {
                oState.SkipWithError("write failed");
                return;
            }
        }
        for (uint32_t uOffset = 0; uOffset < oImage.size(); uOffset += 1024)
        {
            int iCount = 0;
            // Each reply must be whole, 1024 bytes, and equal to the image at the same offset.
            if (oClient.ReadEEPROM(0, uOffset, 0x0010, oBack.data(), 1024, iCount) != 0 || iCount != 1024 ||
                !std::equal(oBack.begin(), oBack.end(), oImage.begin() + uOffset))
            {
                oState.SkipWithError("verify failed");
                return;
            }
        }
        // Cleared in every iteration, since each iteration sends 1088 requests to the shared
        // adapter.
        oAdapter.ClearLog();
    }
}

// recv may return fewer bytes than asked, so the loop reads until nSize bytes are in; a closed
// peer (0) or an error gives false.
bool ReadExactly(int iFd, uint8_t* pOut, size_t nSize)
{
    size_t nDone = 0;
    while (nDone < nSize)
    {
        const ssize_t n = ::recv(iFd, pOut + nDone, nSize - nDone, 0);
        if (n <= 0)
        {
            return false;
        }
        nDone += static_cast<size_t>(n);
    }
    return true;
}

void BM_BareSocketWriteEEPROM64(benchmark::State& oState)
{
    standin::StandinAdapter& oAdapter = Adapter();
    const int iFd = testsupport::ConnectLoopback(oAdapter.Port(), true);
    if (iFd < 0)
    {
        oState.SkipWithError("no adapter");
        return;
    }
    // The request id is placed low byte first in the frame and raised by one with each exchange.
    uint16_t usId = 1;
    uint32_t uOffset = 0;
    std::vector<uint8_t> oFrame;
    uint8_t aReply[64];
    for (auto _ : oState)
    {
        // The same telegram the client builds: slave, count byte, sub-address, 64 data bytes.
        const uint8_t aHead[] = {
            0xA0, 0x00, 0x02, 0x00, 0x00, static_cast<uint8_t>(uOffset >> 8), static_cast<uint8_t>(uOffset)};
        // The first byte counts the frame after its first two: 6 head bytes, 7 telegram bytes, 64
        // data bytes and the checksum make 78, and 78 − 2 = 76 = 71 + 5.
        oFrame.assign({static_cast<uint8_t>(71 + 5), 0x00, 0x13, 0x01, static_cast<uint8_t>(usId),
                       static_cast<uint8_t>(usId >> 8)});
        oFrame.insert(oFrame.end(), aHead, aHead + sizeof aHead);
        oFrame.insert(oFrame.end(), 64, 0x5A);
        uint8_t ucSum = 0;
        // An XOR checksum over every byte after the first two, appended as the frame's last byte.
        for (size_t i = 2; i < oFrame.size(); ++i)
        {
            ucSum ^= oFrame[i];
        }
        oFrame.push_back(ucSum);
        // A short send counts as failure; the reply is read as two bytes, then as many more as its
        // first byte says, and its byte at index 6 must be zero.
        if (::send(iFd, oFrame.data(), oFrame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(oFrame.size()) ||
            !ReadExactly(iFd, aReply, 2) || !ReadExactly(iFd, aReply + 2, static_cast<size_t>(aReply[0])) ||
            aReply[6] != 0)
        {
            oState.SkipWithError("exchange failed");
            break;
        }
        ++usId;
        uOffset = (uOffset + 64) & 0xFFFF;
    }
    oState.SetItemsProcessed(oState.iterations());
    ::close(iFd);
    oAdapter.ClearLog();
}

} // namespace

// The bare and client benchmarks are each registered twice, alternating, so both paths are
// measured early and late in the same run.
BENCHMARK(BM_BareSocketWriteEEPROM64)->UseRealTime();
BENCHMARK(BM_ClientWriteEEPROM64)->UseRealTime();
BENCHMARK(BM_BareSocketWriteEEPROM64)->UseRealTime();
BENCHMARK(BM_ClientWriteEEPROM64)->UseRealTime();
BENCHMARK(BM_ClientReadDigital)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ClientWriteVerify64KiB)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
