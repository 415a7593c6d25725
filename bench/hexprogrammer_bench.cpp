// Write + verify of a full 64 KiB image (page 128) through the programming engine to the stand-in
// adapter, against the same request/reply round trips done with bare sockets in the same run; then
// the same job with a 5 ms write cycle per page and acknowledge polling.
//
//     build/release/bin/hexprogrammer_bench [rounds]
#include "hexprogrammer.h"
#include "standinadapter.h"
#include "testsocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// The chip and page sizes fix the job's shape: 65536 / 128 = 512 page writes per image.
const uint32_t kChipSize = 65536;
const uint16_t kPageSize = 128;
const uint16_t kAddressFormat = 0x0010;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The fastest of several runs: on a shared machine every slower run only adds time that other
// processes took.
double Best(const std::vector<double>& values)
{
    // The vectors are never empty, because main runs each loop at least once.
    return *std::min_element(values.begin(), values.end());
}

// One engine job: write, verify, close. Returns the job's result code.
int EngineJob(CHexfile& image, uint16_t port, bool ackPolling)
{
    CHexProgrammer programmer(&image);
    programmer.SetConnection("127.0.0.1", port);
    // The 400 is the value ClientJob passes to Open, and the type fields carry this file's chip
    // size, page size and address format, so both jobs address the same chip.
    programmer.SetParameters(
        0, 400, EEPromTypeFields{static_cast<int>(kChipSize), kPageSize, kAddressFormat, ackPolling, 1000});
    int rc = programmer.WriteData();
    // Verify runs only after a successful write, so the code returned is the first failure of the
    // two.
    if (rc == 0)
        rc = programmer.VerifyData();
    return rc;
}

// The same round trips through the adapter client alone, without the engine: what the client
// library costs per request, so that the engine's own share shows.
int ClientJob(const std::vector<uint8_t>& data, uint16_t port)
{
    CNorvexClientI2C client(CHexProgrammer::DEFAULT_TIMEOUT_MS);
    int rc = client.Connect("127.0.0.1", port, TCPIP_PROTOCOL_TCP);
    if (rc == 0)
        rc = client.Open(400);
    // 512 writes of one 128-byte page each; the loop stops at the first nonzero code, which is
    // then returned.
    for (uint32_t address = 0; rc == 0 && address < kChipSize; address += kPageSize)
        rc = client.WriteEEPROM(0, address, kAddressFormat, data.data() + address, kPageSize);
    if (rc == 0)
        rc = client.Open(400);
    std::vector<uint8_t> buffer(1024);
    for (uint32_t address = 0; rc == 0 && address < kChipSize; address += 1024)
    {
        int count = 0;
        rc = client.ReadEEPROM(0, address, kAddressFormat, buffer.data(), 1024, count);
        // A short read or any byte that differs from the image becomes ERR_VERIFY_FAILED, so main
        // sees a nonzero code here just as it does for the engine job.
        if (rc == 0 && (count != 1024 || std::memcmp(buffer.data(), data.data() + address, 1024) != 0))
            rc = CHexProgrammer::ERR_VERIFY_FAILED;
    }
    client.Close();
    return rc;
}

bool SendAll(int fd, const standin::Bytes& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        // send may take only part of the buffer, so the loop advances by what was taken;
        // MSG_NOSIGNAL makes a closed peer an error return rather than SIGPIPE.
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReceiveFrame(int fd, standin::FrameDecoder& decoder)
{
    standin::Frame frame;
    uint8_t buffer[4096];
    // The decoder persists across calls, so a frame already buffered from an earlier recv is taken
    // without reading; only the frame's arrival counts, not its content.
    while (!decoder.Next(frame))
    {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        decoder.Feed(buffer, static_cast<size_t>(n));
    }
    return true;
}

// The same requests, one after another, each waiting for its reply, over a bare socket.
bool BareRoundTrips(uint16_t port, const std::vector<standin::Request>& requests)
{
    const int fd = testsupport::ConnectLoopback(port, true);
    if (fd < 0)
        return false;
    bool ok = true;
    standin::FrameDecoder decoder;
    for (size_t i = 0; ok && i < requests.size(); ++i)
    {
        // Each logged request is encoded again from its command, id and payload, and the next is
        // sent only after a whole reply frame has been decoded.
        ok = SendAll(fd, standin::EncodeFrame(requests[i].command, requests[i].id, requests[i].payload)) &&
             ReceiveFrame(fd, decoder);
    }
    close(fd);
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    // A count that atoi reads as 0 or less is raised to 1; with no argument, seven rounds run.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

    standin::StandinAdapter adapter(1, {standin::MakeChip(kChipSize, kPageSize, 16)});
    if (!adapter.Start())
    {
        std::fprintf(stderr, "the stand-in adapter did not start\n");
        return 1;
    }

    std::vector<uint8_t> data(kChipSize);
    std::mt19937 generator(1);
    for (auto& byte : data)
        byte = static_cast<uint8_t>(generator());
    CHexfile image;
    image.AddBlock(0, data.data(), kChipSize);

    std::vector<double> engineTimes;
    std::vector<double> clientTimes;
    std::vector<double> bareTimes;
    std::vector<standin::Request> requests;
    for (int round = 0; round < rounds; ++round)
    {
        // Cleared so that Requests() at the end of the round holds only this engine job's
        // requests, which the bare loop then replays.
        adapter.ClearLog();
        // Resetting chip 0 each round means the memory compare below passes only if this round's
        // job wrote the image; otherwise the previous round's data would already match.
        adapter.FillMemory(0, 0xFF);
        const auto start = Clock::now();
        const int rc = EngineJob(image, adapter.Port(), false);
        engineTimes.push_back(Seconds(Clock::now() - start));
        if (rc != 0 || adapter.Memory(0) != data)
        {
            std::fprintf(stderr, "engine job failed: 0x%x\n", static_cast<unsigned>(rc));
            return 1;
        }
        requests = adapter.Requests();

        // Waits until every connection the adapter has counted is closed, so the engine's teardown
        // does not overlap the timed client job.
        adapter.WaitForClosedConnections(adapter.GetStats().connections);
        const auto clientStart = Clock::now();
        if (ClientJob(data, adapter.Port()) != 0)
        {
            std::fprintf(stderr, "client job failed\n");
            return 1;
        }
        clientTimes.push_back(Seconds(Clock::now() - clientStart));

        adapter.WaitForClosedConnections(adapter.GetStats().connections);
        const size_t closed = adapter.GetStats().closedConnections;
        adapter.WaitForClosedConnections(closed);
        const auto bareStart = Clock::now();
        if (!BareRoundTrips(adapter.Port(), requests))
        {
            std::fprintf(stderr, "bare round trips failed\n");
            return 1;
        }
        bareTimes.push_back(Seconds(Clock::now() - bareStart));
        // The bare loop opened one more connection; waiting for it to close keeps the next round's
        // engine job from starting alongside it.
        adapter.WaitForClosedConnections(closed + 1);
    }
    const double engine = Best(engineTimes);
    const double client = Best(clientTimes);
    const double bare = Best(bareTimes);
    std::printf("write+verify 64 KiB, page 128, zero latency (best of %d)\n", rounds);
    std::printf("  round trips          %zu\n", requests.size());
    std::printf("  engine job           %.3f ms (%.1f us per round trip, connect included)\n", engine * 1e3,
                engine * 1e6 / static_cast<double>(requests.size()));
    std::printf("  client alone         %.3f ms (%.1f us per round trip)\n", client * 1e3,
                client * 1e6 / static_cast<double>(requests.size()));
    std::printf("  bare sockets         %.3f ms (%.1f us per round trip)\n", bare * 1e3,
                bare * 1e6 / static_cast<double>(requests.size()));
    std::printf("  ratio engine / bare  %.3f (target <= 1.3)\n", engine / bare);
    std::printf("  ratio engine / client %.3f (the engine's own work)\n", engine / client);
    std::printf("  ratio client / bare  %.3f (the client library's)\n", client / bare);

    // With a write cycle the job is bound by the chip: every page waits 5 ms.
    const int cycleMs = 5;
    const size_t pages = kChipSize / kPageSize;
    adapter.SetWriteCycleMs(cycleMs);
    std::vector<double> jobTimes;
    size_t polledRequests = 0;
    // Half the rounds, at least one: 7 gives 3, and 1 gives 0, which is raised to 1.
    for (int round = 0; round < std::max(1, rounds / 2); ++round)
    {
        adapter.ClearLog();
        adapter.FillMemory(0, 0xFF);
        const auto start = Clock::now();
        // true turns acknowledge polling on in the type fields; the request count logged below
        // then includes the polls, as the printout says.
        const int rc = EngineJob(image, adapter.Port(), true);
        jobTimes.push_back(Seconds(Clock::now() - start));
        if (rc != 0 || adapter.Memory(0) != data)
        {
            std::fprintf(stderr, "engine job with write cycle failed: 0x%x\n", static_cast<unsigned>(rc));
            return 1;
        }
        polledRequests = adapter.Requests().size();
    }
    const double job = Best(jobTimes);
    // The round trips of the same job without a write cycle, as the engine made them.
    const double expected = static_cast<double>(pages) * cycleMs / 1e3 + engine;
    std::printf(
        "write+verify 64 KiB with a %d ms write cycle per page, acknowledge polling on (best of %zu)\n",
        cycleMs, jobTimes.size());
    std::printf("  pages                %zu\n", pages);
    std::printf("  requests             %zu (polls included, last run)\n", polledRequests);
    std::printf("  job                  %.3f s\n", job);
    std::printf("  pages x cycle + trips %.3f s\n", expected);
    // For example, a job of 2.66 s against 2.60 s expected gives 0.06 × 1e6 / 512 = 117.2 us per
    // page.
    std::printf("  per page beyond cycle %.1f us\n", (job - expected) * 1e6 / static_cast<double>(pages));
    // The same example gives (2.66 / 2.60 − 1) × 100 = +2.31 %.
    std::printf("  overhead             %+.2f %% (target within 5 %%)\n", (job / expected - 1.0) * 100.0);
    return 0;
}
