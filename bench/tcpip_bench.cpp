// Round trips of a 16-byte framed request and its reply on loopback: between two connection
// objects (the client waits for the reply frame as the adapter client does), and the same loop
// over bare blocking sockets in the same run. The ratio of the two rates is the figure; Nagle's
// delay or a polling cycle in the data path would show as 40 ms or 1 s per round trip.
#include "veltcpipbase.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace
{

const int PAYLOAD = 16;
const int FRAME = PAYLOAD + 2;

std::string MakeFrame()
{
    std::string oFrame(FRAME, 'r');
    const uint16_t usLength = PAYLOAD;
    std::memcpy(&oFrame[0], &usLength, sizeof(usLength));
    return oFrame;
}

// Sends every received frame straight back, from its receive thread.
class CEchoServer : public CVelTCPIPBase
{
public:
    CEchoServer() { SetFraming(2, TCPIP_BYTEORDER_NATIVE); }
    ~CEchoServer() override { Shutdown(); }
    void OnDataReceived(const char* pData, int iLength) override { Send(pData, iLength, 1000); }
};

// Signals the waiting caller when a whole reply frame has arrived.
class CRequester : public CVelTCPIPBase
{
public:
    CRequester() { SetFraming(2, TCPIP_BYTEORDER_NATIVE); }
    ~CRequester() override { Shutdown(); }
    void OnDataReceived(const char*, int) override { m_oReply.Signal(); }
    bool RoundTrip(const std::string& oFrame)
    {
        return Send(oFrame.data(), static_cast<int>(oFrame.size()), 1000) == TCPIP_OK && m_oReply.Wait(5000);
    }

private:
    CVelEvent m_oReply;
};

void BM_ConnectionRoundTrip(benchmark::State& oState)
{
    CEchoServer oServer;
    if (oServer.AwaitConnectionFromClient("127.0.0.1", 0, TCPIP_WAIT_ASYNC) != TCPIP_OK)
    {
        oState.SkipWithError("listen failed");
        return;
    }
    std::string oAddress;
    uint16_t usPort = 0;
    oServer.GetLocalAddress(oAddress, usPort);
    CRequester oClient;
    if (oClient.ConnectToServer("127.0.0.1", usPort, 5000) != TCPIP_OK)
    {
        oState.SkipWithError("connect failed");
        return;
    }
    const std::string oFrame = MakeFrame();
    // The server may report its accepted client a moment after the client is up.
    while (oServer.GetState() != TCPIP_STATE_CONNECTED)
        std::this_thread::yield();
    for (auto _ : oState)
    {
        if (!oClient.RoundTrip(oFrame))
        {
            oState.SkipWithError("round trip failed");
            break;
        }
    }
    oState.SetItemsProcessed(oState.iterations());
}

bool ReadAll(int iFd, char* pBuffer, size_t uCount)
{
    size_t uDone = 0;
    while (uDone < uCount)
    {
        const ssize_t iCount = recv(iFd, pBuffer + uDone, uCount - uDone, 0);
        if (iCount <= 0)
            return false;
        uDone += static_cast<size_t>(iCount);
    }
    return true;
}

void BM_BareSocketRoundTrip(benchmark::State& oState)
{
    const int iListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in oAddress{};
    oAddress.sin_family = AF_INET;
    oAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t iLength = sizeof(oAddress);
    bind(iListener, reinterpret_cast<sockaddr*>(&oAddress), sizeof(oAddress));
    listen(iListener, 1);
    getsockname(iListener, reinterpret_cast<sockaddr*>(&oAddress), &iLength);

    std::thread oEcho(
        [iListener]
        {
            const int iPeer = accept(iListener, nullptr, nullptr);
            const int iOne = 1;
            setsockopt(iPeer, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof(iOne));
            char acFrame[FRAME];
            while (ReadAll(iPeer, acFrame, 2))
            {
                uint16_t usLength = 0;
                std::memcpy(&usLength, acFrame, 2);
                if (!ReadAll(iPeer, acFrame + 2, usLength) ||
                    send(iPeer, acFrame, 2u + usLength, MSG_NOSIGNAL) < 0)
                    break;
            }
            close(iPeer);
        });
    const int iClient = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int iOne = 1;
    setsockopt(iClient, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof(iOne));
    connect(iClient, reinterpret_cast<sockaddr*>(&oAddress), sizeof(oAddress));
    const std::string oFrame = MakeFrame();
    char acReply[FRAME];
    for (auto _ : oState)
    {
        if (send(iClient, oFrame.data(), oFrame.size(), MSG_NOSIGNAL) != FRAME ||
            !ReadAll(iClient, acReply, FRAME))
        {
            oState.SkipWithError("round trip failed");
            break;
        }
    }
    oState.SetItemsProcessed(oState.iterations());
    shutdown(iClient, SHUT_RDWR);
    close(iClient);
    oEcho.join();
    close(iListener);
}

BENCHMARK(BM_BareSocketRoundTrip)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ConnectionRoundTrip)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
