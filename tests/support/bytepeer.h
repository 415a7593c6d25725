// A loopback TCP peer that answers each request frame (2-byte little-endian length prefix) with
// exactly the bytes a test scripts for it, cut into the sends the script says, a send held back
// until the test releases it or made a given time after the one before, the connection closed or
// reset after a send: for tests of how a client takes odd byte streams, where a stand-in that
// speaks the protocol properly cannot say where one send ends. Free of GoogleTest.
#pragma once

#include "testsocket.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport
{

class CBytePeer
{
public:
    struct Send
    {
        std::string bytes;
        bool held = false; // goes out only once Release() let it
        int delayMs = 0;   // goes out this long after the send before it (or the request)
        enum class End
        {
            None,
            Close, // the peer closes the connection once the bytes went out
            Reset, // the peer resets it (an RST, nothing sent after)
        } end = End::None;
    };
    // Called on the peer's thread with each request frame, prefix included; what it returns is
    // sent in order, each Send with one send call.
    using Script = std::function<std::vector<Send>(const std::string& request)>;

    explicit CBytePeer(Script script) : m_oScript(std::move(script)) {}
    ~CBytePeer() { Stop(); }
    CBytePeer(const CBytePeer&) = delete;
    CBytePeer& operator=(const CBytePeer&) = delete;

    // Listens on 127.0.0.1 at a free port and serves its connections one after another.
    bool Start()
    {
        m_iListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in oAddress = LoopbackAddress();
        socklen_t uLength = sizeof oAddress;
        const int iOne = 1;
        if (m_iListen < 0 || pipe(m_aWake) != 0)
            return false;
        setsockopt(m_iListen, SOL_SOCKET, SO_REUSEADDR, &iOne, sizeof iOne);
        if (bind(m_iListen, reinterpret_cast<const sockaddr*>(&oAddress), sizeof oAddress) != 0 ||
            listen(m_iListen, 4) != 0 ||
            getsockname(m_iListen, reinterpret_cast<sockaddr*>(&oAddress), &uLength) != 0)
            return false;
        m_usPort = ntohs(oAddress.sin_port);
        m_oThread = std::thread([this] { Serve(); });
        return true;
    }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> oLock(m_oMutex);
            m_bStop = true;
        }
        m_oChanged.notify_all();
        if (m_aWake[1] >= 0 && write(m_aWake[1], "x", 1) < 0)
        {
        }
        if (m_oThread.joinable())
            m_oThread.join();
        for (int* piFd : {&m_iListen, &m_aWake[0], &m_aWake[1]})
        {
            if (*piFd >= 0)
                close(*piFd);
            *piFd = -1;
        }
    }
    uint16_t Port() const { return m_usPort; }

    // Lets one held send go out (the one waiting now, or the next one to come).
    void Release()
    {
        {
            std::lock_guard<std::mutex> oLock(m_oMutex);
            ++m_nReleases;
        }
        m_oChanged.notify_all();
    }
    // Waits until this many sends have been made and received, at most iTimeoutMs; true when
    // they have.
    bool WaitForSends(size_t nSends, int iTimeoutMs = 10000) const
    {
        std::unique_lock<std::mutex> oLock(m_oMutex);
        return m_oChanged.wait_for(oLock, std::chrono::milliseconds(iTimeoutMs),
                                   [&] { return m_nSends >= nSends; });
    }
    size_t Sends() const
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        return m_nSends;
    }
    std::vector<std::string> Requests() const
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        return m_oRequests;
    }

private:
    // Waits until the descriptor is readable or the peer stops; false when it stops.
    bool WaitReadable(int iFd)
    {
        pollfd aPoll[2] = {{iFd, POLLIN, 0}, {m_aWake[0], POLLIN, 0}};
        int iReady = 0;
        do
            iReady = poll(aPoll, 2, -1);
        while (iReady < 0 && errno == EINTR);
        return iReady > 0 && (aPoll[1].revents & POLLIN) == 0;
    }
    void Serve()
    {
        while (WaitReadable(m_iListen))
        {
            const int iConnection = accept4(m_iListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (iConnection < 0)
                continue;
            const int iOne = 1;
            setsockopt(iConnection, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof iOne);
            ServeConnection(iConnection);
            close(iConnection);
        }
    }
    void ServeConnection(int iConnection)
    {
        std::string oInput;
        char acChunk[4096];
        while (WaitReadable(iConnection))
        {
            const ssize_t iCount = recv(iConnection, acChunk, sizeof acChunk, 0);
            if (iCount <= 0)
                return;
            oInput.append(acChunk, static_cast<size_t>(iCount));
            while (oInput.size() >= 2)
            {
                const size_t uFrame =
                    2 + (static_cast<uint8_t>(oInput[0]) | static_cast<uint8_t>(oInput[1]) << 8);
                if (oInput.size() < uFrame)
                    break;
                const std::string oRequest = oInput.substr(0, uFrame);
                oInput.erase(0, uFrame);
                {
                    std::lock_guard<std::mutex> oLock(m_oMutex);
                    m_oRequests.push_back(oRequest);
                }
                for (const Send& oSend : m_oScript(oRequest))
                {
                    if (!SendOne(iConnection, oSend))
                        return;
                }
            }
        }
    }
    bool SendOne(int iConnection, const Send& oSend)
    {
        if (oSend.held)
        {
            std::unique_lock<std::mutex> oLock(m_oMutex);
            m_oChanged.wait(oLock, [&] { return m_bStop || m_nReleases > 0; });
            if (m_bStop)
                return false;
            --m_nReleases;
        }
        if (oSend.delayMs > 0)
        {
            // The peer's own pace, as an adapter's: nothing here waits for the client.
            std::unique_lock<std::mutex> oLock(m_oMutex);
            if (m_oChanged.wait_for(oLock, std::chrono::milliseconds(oSend.delayMs), [&] { return m_bStop; }))
                return false;
        }
        if (!oSend.bytes.empty() && send(iConnection, oSend.bytes.data(), oSend.bytes.size(), MSG_NOSIGNAL) !=
                                        static_cast<ssize_t>(oSend.bytes.size()))
            return false;
        // Counted once the other end's system has acknowledged every byte: the bytes are then
        // there for the client to read.
        const auto oDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int iUnacknowledged = 0;
        while (ioctl(iConnection, TIOCOUTQ, &iUnacknowledged) == 0 && iUnacknowledged > 0 &&
               std::chrono::steady_clock::now() < oDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        {
            std::lock_guard<std::mutex> oLock(m_oMutex);
            ++m_nSends;
        }
        m_oChanged.notify_all();
        if (oSend.end == Send::End::Reset)
        {
            const linger oAbort{1, 0};
            setsockopt(iConnection, SOL_SOCKET, SO_LINGER, &oAbort, sizeof oAbort);
        }
        // The caller closes the connection.
        return oSend.end == Send::End::None;
    }

    Script m_oScript;
    mutable std::mutex m_oMutex;
    mutable std::condition_variable m_oChanged;
    std::vector<std::string> m_oRequests;
    size_t m_nSends = 0;
    size_t m_nReleases = 0;
    bool m_bStop = false;
    int m_iListen = -1;
    int m_aWake[2] = {-1, -1};
    uint16_t m_usPort = 0;
    std::thread m_oThread;
};

} // namespace testsupport
