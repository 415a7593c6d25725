// Socket helpers shared by the files of the TCP/IP connection: the trace text of socket values,
// socket types, options, closing, and deadlines for poll. Internal to the connection and the
// servers built on it.
#pragma once

#include "velstring.h"
#include "veltcpipbase.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

namespace veltcpip
{

// Socket values and error codes appear in traces as "0x" and unpadded hex of 32 bits.
inline std::string Hex32(int iValue)
{
    return ToHexString(static_cast<uint32_t>(iValue), 0);
}

inline int SocketType(int iProtocol)
{
    switch (iProtocol)
    {
    case TCPIP_PROTOCOL_TCP:
        return SOCK_STREAM;
    case TCPIP_PROTOCOL_UDP:
        return SOCK_DGRAM;
    default:
        return -1;
    }
}

inline void SetIntOption(int iSocket, int iLevel, int iOption, int iValue, int* piError = nullptr)
{
    if (setsockopt(iSocket, iLevel, iOption, &iValue, sizeof(iValue)) != 0 && piError != nullptr)
        *piError = errno;
}

inline void CloseDescriptor(int iDescriptor)
{
    // Linux releases the descriptor even when close reports EINTR: never close twice.
    if (iDescriptor >= 0)
        close(iDescriptor);
}

// Remaining milliseconds until a deadline, for poll; -1 without a deadline.
class CDeadline
{
public:
    explicit CDeadline(int iTimeout)
        : m_bInfinite(iTimeout < 0),
          m_oEnd(std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeout < 0 ? 0 : iTimeout))
    {
    }
    int Remaining() const
    {
        if (m_bInfinite)
            return -1;
        const auto oLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_oEnd - std::chrono::steady_clock::now());
        return oLeft.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(oLeft.count(), 1 << 30));
    }
    bool Passed() const { return !m_bInfinite && std::chrono::steady_clock::now() >= m_oEnd; }

private:
    bool m_bInfinite;
    std::chrono::steady_clock::time_point m_oEnd;
};

} // namespace veltcpip
