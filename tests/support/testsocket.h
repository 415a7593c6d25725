// Plain loopback sockets for tests and benchmarks that speak to a server byte by byte, below the
// library's own connection classes, or that need a port nobody listens on. Free of GoogleTest,
// so that benchmarks can use it too.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace testsupport
{

// 127.0.0.1 at port; port 0 lets bind take any free one.
inline sockaddr_in LoopbackAddress(uint16_t port = 0)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A TCP connection to 127.0.0.1 at port, with TCP_NODELAY set first when noDelay; -1 when it
// could not be made (nothing is left open then). The caller closes the socket.
inline int ConnectLoopback(uint16_t port, bool noDelay = false)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (noDelay)
    {
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    const sockaddr_in address = LoopbackAddress(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

// A loopback port on which nothing listens: taken from the kernel, then given back; 0 when none
// could be had.
inline uint16_t UnusedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = LoopbackAddress();
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

} // namespace testsupport
