// Round trips of a 16-byte framed request and its reply on loopback: between two connection
// objects (the client waits for the reply frame as the adapter client does), and the same loop
// over bare blocking sockets in the same run. The ratio of the two rates is the figure; Nagle's
// delay or a polling cycle in the data path would show as 40 ms or 1 s per round trip.
#include "testsocket.h"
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

// A bare echo peer on loopback and a client socket connected to it, both without Nagle's delay.
class CBareEcho
{
public:
    CBareEcho()
    {
        const int iListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in oAddress = testsupport::LoopbackAddress();
        socklen_t iLength = sizeof(oAddress);
        bind(iListener, reinterpret_cast<sockaddr*>(&oAddress), sizeof(oAddress));
        listen(iListener, 1);
        getsockname(iListener, reinterpret_cast<sockaddr*>(&oAddress), &iLength);
        m_oEcho = std::thread(
            [iListener]
            {
                const int iPeer = accept(iListener, nullptr, nullptr);
                NoDelay(iPeer);
                char acFrame[FRAME];
                while (ReadAll(iPeer, acFrame, FRAME) && send(iPeer, acFrame, FRAME, MSG_NOSIGNAL) == FRAME)
                {
                }
                close(iPeer);
                close(iListener);
            });
        m_iClient = testsupport::ConnectLoopback(ntohs(oAddress.sin_port), true);
    }
    ~CBareEcho()
    {
        // Ends the echo thread's read; a reader of the client socket sees the end as well.
        shutdown(m_iClient, SHUT_RDWR);
        m_oEcho.join();
        close(m_iClient);
    }
    int Client() const { return m_iClient; }

private:
    static void NoDelay(int iFd)
    {
        const int iOne = 1;
        setsockopt(iFd, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof(iOne));
    }

    std::thread m_oEcho;
    int m_iClient = -1;
};

void BM_BareSocketRoundTrip(benchmark::State& oState)
{
    CBareEcho oEcho;
    const std::string oFrame = MakeFrame();
    char acReply[FRAME];
    for (auto _ : oState)
    {
        if (send(oEcho.Client(), oFrame.data(), oFrame.size(), MSG_NOSIGNAL) != FRAME ||
            !ReadAll(oEcho.Client(), acReply, FRAME))
        {
            oState.SkipWithError("round trip failed");
            break;
        }
    }
    oState.SetItemsProcessed(oState.iterations());
}

// The bare loop with the client's reading moved to a thread of its own that hands each reply
// to the waiting caller: the shape of the connection's data path without the connection, so
// that the cost of the extra hand-over can be told from the connection's own.
void BM_BareSocketHandOverRoundTrip(benchmark::State& oState)
{
    CVelEvent oReply;
    std::thread oReader;
    {
        CBareEcho oEcho;
        oReader = std::thread(
            [&oEcho, &oReply]
            {
                char acReply[FRAME];
                while (ReadAll(oEcho.Client(), acReply, FRAME))
                    oReply.Signal();
            });
        const std::string oFrame = MakeFrame();
        for (auto _ : oState)
        {
            if (send(oEcho.Client(), oFrame.data(), oFrame.size(), MSG_NOSIGNAL) != FRAME ||
                !oReply.Wait(5000))
            {
                oState.SkipWithError("round trip failed");
                break;
            }
        }
        oState.SetItemsProcessed(oState.iterations());
        shutdown(oEcho.Client(), SHUT_RDWR);
        oReader.join();
    }
}

BENCHMARK(BM_BareSocketRoundTrip)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareSocketHandOverRoundTrip)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ConnectionRoundTrip)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
