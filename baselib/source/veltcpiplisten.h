// The listening sockets that the passive connections of the process share, one per address,
// port and protocol. Internal to the TCP/IP connection.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace veltcpip
{

// The listening socket for this address, port and protocol, made on first need and shared by
// every passive connection there; -1 when it could not be made (traced).
int AcquireListeningSocket(const std::string& oAddress, uint16_t usPort, const sockaddr_in& oSocketAddress,
                           int iProtocol);
// Gives one use back; the last one closes the socket.
void ReleaseListeningSocket(int iSocket);

} // namespace veltcpip
