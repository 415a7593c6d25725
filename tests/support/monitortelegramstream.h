// Whole trace-monitor telegrams cut from the bytes of a plain socket, for tests that play a
// monitor tool against the program or its trace server. Free of GoogleTest.
#pragma once

#include "veltracemonitor.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace testsupport
{

// The next whole telegram read from fd; stream keeps the bytes received after it for the next
// call. Invalid when none came before the deadline or the connection failed or ended; *ended
// (when given) tells a clean end of the connection between two telegrams from the rest.
inline CVelMonitorTelegram ReceiveMonitorTelegram(int fd, std::string& stream,
                                                  std::chrono::steady_clock::time_point deadline,
                                                  bool* ended = nullptr)
{
    using Clock = std::chrono::steady_clock;
    if (ended != nullptr)
        *ended = false;
    while (Clock::now() < deadline)
    {
        if (stream.size() >= 8)
        {
            const int64_t length = CVelTelegram::GetInt(stream.data() + 4);
            if (length >= 0 && static_cast<int64_t>(stream.size()) >= length + 12)
            {
                CVelMonitorTelegram telegram(stream.data(), static_cast<int>(length + 12));
                stream.erase(0, static_cast<size_t>(length + 12));
                return telegram;
            }
        }
        pollfd poll_fd{fd, POLLIN, 0};
        if (poll(&poll_fd, 1, 50) != 1)
            continue;
        char buffer[65536];
        const ssize_t count = recv(fd, buffer, sizeof(buffer), 0);
        if (count <= 0)
        {
            if (ended != nullptr)
                *ended = count == 0 && stream.empty();
            break;
        }
        stream.append(buffer, static_cast<size_t>(count));
    }
    return CVelMonitorTelegram(nullptr, 0);
}

} // namespace testsupport
