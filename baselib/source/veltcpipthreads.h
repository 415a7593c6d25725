// The two threads of a TCP/IP connection: the receive thread reads the socket while the
// connection is up; the connect thread performs each connect or accept. Internal to the
// connection.
#pragma once

#include "veltcpipbase.h"
#include "veltcpiplisten.h"
#include "veltcpipsocket.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace veltcpip
{

// The connection's name for its trace members (owner's object name, ":" and the member name).
class CConnectThreadTrace : public CVelTrace
{
public:
    CConnectThreadTrace() : CVelTrace("CVelTCPIPBase::CConnectThread") {}
    ~CConnectThreadTrace() override {}
};

class CReadThreadTrace : public CVelTrace
{
public:
    CReadThreadTrace() : CVelTrace("CVelTCPIPBase::CReadThread") {}
    ~CReadThreadTrace() override {}
};

} // namespace veltcpip

class CVelTCPIPBase::CReadThread : public CVelThread
{
public:
    explicit CReadThread(CVelTCPIPBase* poOwner) : m_poOwner(poOwner) {}
    ~CReadThread() override { Terminate(); }

    void SetObjectName(const char* pszName)
    {
        m_oTrace.SetObjectName(pszName);
        m_oStartReading.SetObjectName((std::string(pszName) + ":m_oStartReading").c_str());
    }
    void StartReading() { m_oStartReading.Signal(); }
    void Terminate()
    {
        m_bTerminate = true;
        m_oStartReading.Signal();
        Stop();
    }
    bool IsTerminating() const { return m_bTerminate.load(); }
    bool IsCurrentThread() const { return m_oThreadId.load() == std::this_thread::get_id(); }

protected:
    void Run() override;

private:
    void ReadOnce();
    void ReportDown();

    veltcpip::CReadThreadTrace m_oTrace;
    CVelTCPIPBase* m_poOwner;
    CVelEvent m_oStartReading;
    std::atomic<bool> m_bTerminate{false};
    std::atomic<std::thread::id> m_oThreadId{};
};

class CVelTCPIPBase::CConnectThread : public CVelThread
{
public:
    explicit CConnectThread(CVelTCPIPBase* poOwner)
        : m_poOwner(poOwner), m_iWakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    ~CConnectThread() override
    {
        Terminate();
        veltcpip::CloseDescriptor(m_iWakeFd);
    }

    void SetObjectName(const char* pszName)
    {
        m_oTrace.SetObjectName(pszName);
        m_oStartConnecting.SetObjectName((std::string(pszName) + ":m_oStartConnecting").c_str());
    }
    int SetParameters(const std::string& oAddress, uint16_t usPort, bool bActive, int iProtocol,
                      unsigned uRequest);
    void StartConnecting() { m_oStartConnecting.Signal(); }
    // Makes a pending wait of the current attempt look again at whether it is still wanted.
    void Wake()
    {
        const uint64_t uOne = 1;
        if (m_iWakeFd >= 0)
        {
            ssize_t iDone = write(m_iWakeFd, &uOne, sizeof(uOne));
            (void)iDone;
        }
    }
    void Terminate()
    {
        m_bTerminate = true;
        Wake();
        m_oStartConnecting.Signal();
        Stop();
        std::lock_guard<std::mutex> oLock(m_oRunMutex);
        if (m_iListenSocket != -1)
        {
            veltcpip::ReleaseListeningSocket(m_iListenSocket);
            m_iListenSocket = -1;
        }
    }
    int GetListenSocket() const { return m_iListenSocket.load(); }

    // How long a passive connection waits before it accepts again after an accept failed for
    // want of descriptors.
    static constexpr int DESCRIPTOR_SHORTAGE_PAUSE_MS = 250;

    static sockaddr_in MakeAddress(uint16_t usPort, const std::string& oAddress);

protected:
    void Run() override;

private:
    enum AttemptResult
    {
        ATTEMPT_CANCELLED,
        ATTEMPT_FAILED,
        ATTEMPT_CONNECTED,
        // A client waits, but there was no descriptor (or memory) to accept it with.
        ATTEMPT_NO_DESCRIPTOR
    };

    void Attempt();
    // Traces and reports the outcome of an attempt, with the attempt's mutex released.
    void Report(unsigned uRequest, bool bActive, int iProtocol, int iListenSocket, AttemptResult eResult,
                int iSocket, int iError);
    // Waits iMs unless the request is cancelled or the thread ends meanwhile (then false).
    bool Pause(unsigned uRequest, int iMs);
    // Both give the platform's error code of a failure in iError; the caller traces it once it
    // has let go of the attempt's mutex (a first trace registers with the trace server, which
    // may ask the monitor pool, whose arming waits for that mutex).
    AttemptResult ConnectActive(unsigned uRequest, const sockaddr_in& oAddress, int& iSocket, int& iError);
    AttemptResult AcceptPassive(unsigned uRequest, int iListenSocket, int& iSocket, int& iError);
    bool IsWanted(unsigned uRequest) const { return !m_bTerminate && m_poOwner->IsCurrentRequest(uRequest); }
    void DrainWake()
    {
        uint64_t uValue = 0;
        while (m_iWakeFd >= 0 && read(m_iWakeFd, &uValue, sizeof(uValue)) > 0)
        {
        }
    }

    veltcpip::CConnectThreadTrace m_oTrace;
    CVelTCPIPBase* m_poOwner;
    CVelEvent m_oStartConnecting;
    sockaddr_in m_oServerAddress{};
    std::atomic<int> m_iListenSocket{-1};
    bool m_bActive = false;
    std::atomic<bool> m_bTerminate{false};
    int m_iProtocol = TCPIP_PROTOCOL_TCP;
    unsigned m_uRequest = 0;
    int m_iWakeFd;
    // Held by an attempt; new parameters wait until the attempt before them has let go of its
    // sockets.
    std::mutex m_oRunMutex;
};
