/*
 * Emulates an adapter that answers framed telegrams over TCP, one connection at a time, from
 * in-memory state that tests can set and inspect. Start binds a listening socket and creates a
 * wake pipe, then one thread runs Serve. Serve accepts each connection and passes it to
 * ServeConnection, which decodes frames and hands each to HandleFrame. HandleFrame records the
 * request, applies queued faults, runs Execute against the emulated chips, and sends the encoded
 * confirmation. All state is guarded by m_oMutex, and m_oChanged wakes both test-side WaitFor
 * callers and waits on the serving thread.
 */
#include "standinadapter.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace standin
{

namespace
{

using Clock = std::chrono::steady_clock;

// Result bytes that start every confirmation payload. kOk means success. kNack means no chip
// answered or the chip was busy. kPollTimeout means a polling write waited too long. kFailed marks
// a protocol violation.
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kNack = 0x20;
constexpr uint8_t kPollTimeout = 0x25;
constexpr uint8_t kFailed = 0xFF;
// Data bytes a confirmation can carry besides its result byte.
constexpr uint32_t kMaxReadLength = 65529;

// Zero-pads to width digits after the 0x prefix, and a width of 0 means no padding. For example,
// Hex(0x730, 4) gives "0x0730" and Hex(0x50) gives "0x50". The 16-byte buffer holds the prefix,
// eight digits and the terminator.
std::string Hex(uint32_t value, int width = 0)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", width, value);
    return text;
}

// Only 0x0730 is matched whole, and every other command is named by its low byte alone. So 0x0110
// and 0x0210 both log as "READ", whatever their type byte.
const char* CommandName(uint16_t command)
{
    if (command == 0x0730)
    {
        return "READ ANALOG";
    }
    switch (command & 0xFF)
    {
    case 0x01:
        return "OPEN";
    case 0x02:
        return "CLOSE";
    case 0x04:
        return "RESET";
    case 0x07:
        return "SET GLOBALS";
    case 0x08:
        return "GET GLOBALS";
    case 0x09:
        return "INFO";
    case 0x0A:
        return "STATUS";
    case 0x0C:
        return "REQUEST 0C";
    case 0x10:
        return "READ";
    case 0x11:
        return "WRITE";
    case 0x12:
        return "READ EEPROM";
    case 0x13:
        return "WRITE EEPROM";
    case 0x14:
        return "SEQUENCE";
    case 0x15:
        return "RAW_START";
    case 0x16:
        return "RAW_SEND";
    case 0x17:
        return "RAW_GET";
    case 0x18:
        return "RAW_STOP";
    case 0x19:
        return "WRITE EEPROM (polling)";
    case 0x40:
        return "READ DIGITAL";
    case 0x41:
        return "WRITE DIGITAL";
    default:
        return "UNKNOWN";
    }
}

// These low-byte codes are known for any device type; Execute checks the type byte separately.
bool IsCommonCode(uint8_t code)
{
    return code == 0x01 || code == 0x02 || code == 0x09 || code == 0x0A || code == 0x0C || code == 0x40 ||
           code == 0x41;
}

// These codes count as known only when the command's type byte is 1, as Execute combines this test
// with type == 1.
bool IsI2CCode(uint8_t code)
{
    return code == 0x04 || code == 0x07 || code == 0x08 || (code >= 0x10 && code <= 0x19);
}

// Payload size a request must have: exact when exact is true, else at least min.
struct PayloadRule
{
    size_t min;
    bool exact;
};

// Keyed like CommandName. Codes not listed here, such as OPEN, CLOSE, INFO, STATUS, RESET and
// RAW_STOP, must carry an empty payload.
PayloadRule PayloadRuleFor(uint16_t command)
{
    if (command == 0x0730)
    {
        return {0, true};
    }
    switch (command & 0xFF)
    {
    case 0x41:
    case 0x07:
    case 0x10:
        // WRITE DIGITAL and SET GLOBALS carry one 32-bit value, and READ carries a 16-bit slave
        // plus a 16-bit length: four bytes each.
        return {4, true};
    case 0x11:
        return {2, false};
    case 0x12:
        // READ EEPROM: slave (2), count byte (1), four sub-address bytes, length (2), which makes
        // exactly 9.
        return {9, true};
    case 0x13:
        // WRITE EEPROM: slave, count byte and four sub-address bytes make 7, and any bytes after
        // them are data.
        return {7, false};
    case 0x19:
        // The polling write puts a 16-bit polling time after the slave, which moves the count byte
        // to offset 4 and data to offset 9.
        return {9, false};
    case 0x14:
        // SEQUENCE starts with a 16-bit total read length, followed by any number of steps.
        return {2, false};
    case 0x16:
        // ExecuteRaw uses only the first of RAW_SEND's two bytes.
        return {2, true};
    case 0x17:
        return {1, true};
    default:
        return {0, true};
    }
}

// The word address that the count byte selects from the four sub-address bytes.
uint32_t WordAddress(const uint8_t* sub, uint32_t count)
{
    // Clamping keeps the loop inside the four bytes. The last count bytes are read big-endian: sub
    // {0x00,0x00,0x12,0x34} gives 0x1234 for count 2 and 0 for count 0.
    count = std::min<uint32_t>(count, 4);
    uint32_t word = 0;
    for (uint32_t i = 4 - count; i < 4; ++i)
    {
        word = (word << 8) | sub[i];
    }
    return word;
}

} // namespace

// m_oBusyUntil keeps one write-cycle deadline per chip, at the same index as m_oChips. A default
// time_point lies in the past, so a new chip is never busy.
StandinAdapter::StandinAdapter(int deviceType, std::vector<ChipConfig> chips) : m_iDeviceType(deviceType)
{
    for (const ChipConfig& config : chips)
    {
        m_oChips.emplace_back(config);
        m_oBusyUntil.push_back(Clock::time_point());
    }
    // A plausible identity: firmware 1.2.3, hardware 1.0.0, a locally administered MAC address.
    const uint8_t identity[20] = {0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x02, 0x00, 0x00, 0x12, 0x34, 0x56, 0x00, 0x00};
    std::copy(identity, identity + 20, m_oIdentity.begin());
    // Byte 18 is replaced with the device type, so INFO replies carry the type given here.
    m_oIdentity[18] = static_cast<uint8_t>(deviceType);
}

StandinAdapter::~StandinAdapter()
{
    Stop();
}

// Returns false if the thread is already running or any socket step fails. Port 0 lets the system
// choose a port; getsockname reads the actual port back into m_nPort. The address must be a dotted
// IPv4 string for inet_pton.
bool StandinAdapter::Start(uint16_t port, const std::string& address)
{
    if (m_oThread.joinable())
    {
        return false;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        return false;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 5) != 0)
    {
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // The write end is non-blocking, so Stop's write cannot hang. Both Serve and ServeConnection
    // poll the read end.
    if (::pipe2(m_aWakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        ::close(fd);
        return false;
    }
    m_iListenFd = fd;
    m_nPort = ntohs(addr.sin_port);
    // Cleared before the thread starts; a flag left set by an earlier Stop would otherwise end the
    // new thread at its first wakeup.
    m_bStop = false;
    m_oThread = std::thread([this] { Serve(); });
    return true;
}

// Can run more than once, as the destructor does after an explicit Stop. Each descriptor is set to
// -1 after it is closed, and join runs only while the thread is joinable.
void StandinAdapter::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        // Setting the flag under the lock and notifying ends any serving-thread wait in
        // WaitForRelease or WaitUntilStopped.
        m_bStop = true;
        m_oChanged.notify_all();
    }
    // The byte wakes a poll in Serve or ServeConnection, which the condition variable cannot
    // reach. Nothing ever reads it, so the pipe stays readable, and each later poll returns at
    // once and sees m_bStop.
    if (m_aWakePipe[1] >= 0)
    {
        const char c = 1;
        ssize_t r = ::write(m_aWakePipe[1], &c, 1);
        (void)r;
    }
    if (m_oThread.joinable())
    {
        m_oThread.join();
    }
    // Closed only after join, so the thread never polls a descriptor that was closed or reused.
    for (int* fd : {&m_iListenFd, &m_aWakePipe[0], &m_aWakePipe[1]})
    {
        if (*fd >= 0)
        {
            ::close(*fd);
            *fd = -1;
        }
    }
}

// ---------------------------------------------------------------- state access

Bytes StandinAdapter::ReadMemory(size_t chip, uint32_t address, size_t size) const
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    const std::vector<uint8_t>& memory = const_cast<EmulatedChip&>(m_oChips.at(chip)).Memory();
    Bytes out;
    for (size_t i = 0; i < size; ++i)
    {
        // Addresses wrap modulo the memory size: address 0xFFFF with size 2 on a 0x10000-byte
        // memory reads cells 0xFFFF and 0.
        out.push_back(memory[(address + i) % memory.size()]);
    }
    return out;
}

void StandinAdapter::WriteMemory(size_t chip, uint32_t address, const Bytes& bytes)
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    std::vector<uint8_t>& memory = m_oChips.at(chip).Memory();
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        // Wraps like ReadMemory. Unlike a bus write, it starts no write cycle, so the chip does
        // not become busy.
        memory[(address + i) % memory.size()] = bytes[i];
    }
}

Bytes StandinAdapter::Memory(size_t chip) const
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    // Returns a copy of the whole memory taken under the lock.
    return const_cast<EmulatedChip&>(m_oChips.at(chip)).Memory();
}

void StandinAdapter::FillMemory(size_t chip, uint8_t value)
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    std::vector<uint8_t>& memory = m_oChips.at(chip).Memory();
    std::fill(memory.begin(), memory.end(), value);
}

void StandinAdapter::StickBits(size_t chip, uint32_t address, uint8_t mask, uint8_t value)
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    m_oChips.at(chip).StickBits(address, mask, value);
}

void StandinAdapter::SetWriteCycleMs(int ms)
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    // MarkWritten reads this value when a bus write lands, so a change applies from the next write
    // on.
    m_iWriteCycleMs = ms;
}

void StandinAdapter::SetLatencyMs(int ms)
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    // Read in HandleFrame before each checked request is executed.
    m_iLatencyMs = ms;
}

void StandinAdapter::SetIdentity(const std::array<uint8_t, 20>& identity)
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    m_oIdentity = identity;
}

void StandinAdapter::SetStatusText(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    // STATUS returns these bytes after kOk, with no terminator.
    m_sStatus = text;
}

void StandinAdapter::SetInputs(uint32_t inputs)
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    // READ DIGITAL reports this value, then the outputs, as two 32-bit little-endian words.
    m_nInputs = inputs;
}

uint32_t StandinAdapter::Outputs() const
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    // Last value set by WRITE DIGITAL.
    return m_nOutputs;
}

void StandinAdapter::SetAnalogValues(const std::vector<uint32_t>& values)
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    // READ ANALOG appends each value as a 32-bit little-endian word after kOk, in this order.
    m_oAnalog = values;
}

uint32_t StandinAdapter::BaudRate() const
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    // Set by SET GLOBALS and reported by GET GLOBALS.
    return m_nBaudRate;
}

bool StandinAdapter::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    // Set by OPEN, and cleared by CLOSE and whenever a connection ends.
    return m_bOpen;
}

void StandinAdapter::SetEepromReadHeader(bool on)
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    // When on, READ EEPROM puts the 16-bit length between the result byte and the data.
    m_bEepromReadHeader = on;
}

void StandinAdapter::AddFault(const Fault& fault)
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    // Each fault is matched and consumed per request by TakeFaults.
    m_oFaults.push_back(fault);
}

void StandinAdapter::ClearFaults()
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    m_oFaults.clear();
}

void StandinAdapter::Release()
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    // Releases are counted, so one made before a request blocks is kept and lets the next blocked
    // request through at once. Each blocked request uses up one release.
    ++m_iReleases;
    m_oChanged.notify_all();
}

std::vector<Request> StandinAdapter::Requests() const
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    return m_oRequests;
}

std::vector<std::string> StandinAdapter::Violations() const
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    return m_oViolations;
}

Stats StandinAdapter::GetStats() const
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    return m_oStats;
}

void StandinAdapter::ClearLog()
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    // Stats are not reset, so the counts used by WaitForRequests and WaitForReplies keep growing
    // past a ClearLog.
    m_oRequests.clear();
    m_oViolations.clear();
}

// The condition runs with m_oMutex held, at once and on each notify, and the method returns its
// last value (false on timeout). The condition must not call adapter methods that lock the mutex,
// because std::mutex is not recursive.
bool StandinAdapter::WaitFor(const std::function<bool(const Stats&)>& condition, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_oMutex);
    return m_oChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return condition(m_oStats); });
}

bool StandinAdapter::WaitForRequests(size_t count, int timeoutMs) const
{
    // The count is cumulative over the adapter's life, so waiting for n more requests means
    // passing the earlier count plus n.
    return WaitFor([count](const Stats& s) { return s.requests >= count; }, timeoutMs);
}

bool StandinAdapter::WaitForReplies(size_t count, int timeoutMs) const
{
    return WaitFor([count](const Stats& s) { return s.replies >= count; }, timeoutMs);
}

bool StandinAdapter::WaitForBlocked(int timeoutMs) const
{
    return WaitFor([](const Stats& s) { return s.blocked; }, timeoutMs);
}

bool StandinAdapter::WaitForClosedConnections(size_t count, int timeoutMs) const
{
    return WaitFor([count](const Stats& s) { return s.closedConnections >= count; }, timeoutMs);
}

// Called on the serving thread with one line per request, always after the mutex has been
// released, so the observer may call adapter methods.
void StandinAdapter::SetObserver(std::function<void(const std::string&)> observer)
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    m_oObserver = std::move(observer);
}

// Decodes only the request payload's layout, and a result of -1 means no reply. For example, READ
// EEPROM with payload {0x50,0,2,0,0,1,0,16,0} and result 0 gives "... slave 0x50 address 0x100
// length 16 -> 0x00".
std::string StandinAdapter::Describe(const Request& request, int result)
{
    std::ostringstream out;
    const Bytes& p = request.payload;
    out << "conn " << request.connection << " id " << request.id << " " << CommandName(request.command)
        << " (" << Hex(request.command, 4) << ")";
    const uint8_t code = request.command & 0xFF;
    // Seven bytes guarantee slave, count byte and four sub-address bytes. WRITE EEPROM's length is
    // whatever follows them.
    if ((code == 0x12 || code == 0x13) && p.size() >= 7)
    {
        out << " slave " << Hex(ReadLE16(p.data())) << " address " << Hex(WordAddress(p.data() + 3, p[2]));
        if (code == 0x12 && p.size() >= 9)
        {
            out << " length " << ReadLE16(p.data() + 7);
        }
        else
        {
            out << " length " << p.size() - 7;
        }
    }
    else if (code == 0x19 && p.size() >= 9)
    {
        // The polling layout: slave, 16-bit polling time, count byte at offset 4, sub-address from
        // 5, data from 9.
        out << " slave " << Hex(ReadLE16(p.data())) << " address " << Hex(WordAddress(p.data() + 5, p[4]))
            << " length " << p.size() - 9 << " polling " << ReadLE16(p.data() + 2) << " ms";
    }
    else if (code == 0x07 && p.size() >= 4)
    {
        out << " baud rate " << ReadLE32(p.data());
    }
    else
    {
        out << " payload " << p.size() << " bytes";
    }
    if (result < 0)
    {
        out << " -> no reply";
    }
    else
    {
        out << " -> " << Hex(static_cast<uint32_t>(result), 2);
    }
    return out.str();
}

// ---------------------------------------------------------------- serving

void StandinAdapter::Serve()
{
    for (;;)
    {
        pollfd fds[2] = {{m_iListenFd, POLLIN, 0}, {m_aWakePipe[0], POLLIN, 0}};
        // On EINTR the revents stay at the initializer's zero, so control reaches the stop check
        // and then polls again.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
        {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_oMutex);
            // Checked after every wakeup and before accepting, so a Stop during idle never accepts
            // another client.
            if (m_bStop)
            {
                return;
            }
        }
        if ((fds[0].revents & POLLIN) == 0)
        {
            continue;
        }
        int fd = ::accept4(m_iListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
        {
            continue;
        }
        // TCP_NODELAY sends each small confirmation at once rather than coalescing it, which
        // byte-by-byte sending depends on.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        {
            std::lock_guard<std::mutex> lock(m_oMutex);
            ++m_oStats.connections;
            m_oStats.connected = true;
            m_oChanged.notify_all();
        }
        // Served in this thread, so a second client waits in the listen backlog until this
        // connection ends.
        ServeConnection(fd);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        {
            // Per-connection state ends with the connection. The connections count is never
            // decremented, because it numbers the connections.
            std::lock_guard<std::mutex> lock(m_oMutex);
            ++m_oStats.closedConnections;
            m_oStats.connected = false;
            m_bOpen = false;
            m_bRawStarted = false;
            m_bRawAddressed = false;
            m_oChanged.notify_all();
        }
    }
}

void StandinAdapter::ServeConnection(int fd)
{
    FrameDecoder decoder;
    uint8_t buffer[4096];
    for (;;)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_aWakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
        {
            return;
        }
        // Only Stop writes the pipe, so any event there ends the connection.
        if (fds[1].revents != 0)
        {
            return;
        }
        if (fds[0].revents == 0)
        {
            continue;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means the peer closed the connection, and any error other than EINTR ends it too.
        if (n <= 0)
        {
            if (n < 0 && errno == EINTR)
            {
                continue;
            }
            return;
        }
        // One recv may hold several frames or part of one; the decoder buffers the rest until the
        // next recv.
        decoder.Feed(buffer, static_cast<size_t>(n));
        Frame frame;
        while (decoder.Next(frame))
        {
            // False comes from a stop, a Close fault or a failed send, and ends the connection.
            if (!HandleFrame(fd, frame))
            {
                return;
            }
        }
        // Once a length field cannot frame a telegram, no later byte boundary can be trusted, so
        // the connection is dropped.
        if (decoder.IsBroken())
        {
            std::lock_guard<std::mutex> lock(m_oMutex);
            m_oViolations.push_back(
                "bad length: a length field below 5 cannot frame a telegram (connection " +
                std::to_string(m_oStats.connections) + " closed)");
            return;
        }
    }
}

// The caller must hold m_oMutex. Adds the connection, id and command so each log line stands
// alone.
void StandinAdapter::Violation(const Request& request, const std::string& text)
{
    m_oViolations.push_back(text + " [conn " + std::to_string(request.connection) + " id " +
                            std::to_string(request.id) + " command " + Hex(request.command, 4) + "]");
}

// Releases the mutex while waiting, so tests can change state meanwhile. Returns true only when
// stopping, so callers end the connection on true.
bool StandinAdapter::WaitUntilStopped(Clock::time_point until, std::unique_lock<std::mutex>& lock)
{
    m_oChanged.wait_until(lock, until, [this] { return m_bStop; });
    return m_bStop;
}

bool StandinAdapter::HandleFrame(int fd, const Frame& frame)
{
    std::unique_lock<std::mutex> lock(m_oMutex);
    // Recorded before the checksum check, so frames with a bad checksum still show in Requests and
    // count in stats.requests.
    const Request request = RecordRequest(frame);
    // A frame with a bad checksum gets no reply and consumes no faults, but the connection stays
    // open.
    if (frame.checksum != FrameChecksum(frame.command, frame.id, frame.payload))
    {
        Violation(request, "bad checksum");
        // Copied under the lock and called only after unlocking, so the observer can call back
        // into the adapter.
        std::function<void(const std::string&)> observer = m_oObserver;
        lock.unlock();
        if (observer)
        {
            observer(Describe(request, -1) + " (bad checksum)");
        }
        return true;
    }

    const std::vector<Fault> faults = TakeFaults(frame.command);
    const bool block =
        std::any_of(faults.begin(), faults.end(), [](const Fault& f) { return f.kind == FaultKind::Block; });
    // A blocked request waits for Release before any latency or execution, so tests can hold it in
    // flight.
    if (block && !WaitForRelease(lock))
    {
        return false;
    }
    if (m_iLatencyMs > 0 && WaitUntilStopped(Clock::now() + std::chrono::milliseconds(m_iLatencyMs), lock))
    {
        return false;
    }

    // Execute may release the lock during polling waits, so m_bStop must be checked again
    // afterwards.
    Reply reply = Execute(request, lock);
    if (m_bStop)
    {
        return false;
    }
    // The confirmation echoes the request command with the top bit set; a WrongCommand fault can
    // still replace it in ApplyFaults.
    reply.command = static_cast<uint16_t>(frame.command | 0x8000);
    const Outgoing outgoing = ApplyFaults(frame, faults, reply);

    // Written once the lock is released, so an observer may call back into the adapter.
    std::function<void(const std::string&)> observer = m_oObserver;
    if (observer)
    {
        const std::string line = DescribeOutcome(request, reply, outgoing);
        lock.unlock();
        observer(line);
        lock.lock();
    }
    // The delay comes after the observer has logged, so the log shows the request before its
    // delayed reply.
    if (outgoing.delayMs > 0 &&
        WaitUntilStopped(Clock::now() + std::chrono::milliseconds(outgoing.delayMs), lock))
    {
        return false;
    }
    // A Close fault sends nothing, not even prefix bytes. Returning false makes Serve shut the
    // socket down.
    if (outgoing.close)
    {
        return false;
    }

    const Bytes out = EncodeOutgoing(frame, reply, outgoing);
    lock.unlock();
    // The output is empty only when the reply is silent with nothing queued before it, and that
    // counts as sent. Sending happens unlocked, so a slow peer never blocks test threads.
    bool sent = out.empty() || SendAll(fd, out, outgoing.byteByByte);
    if (sent && outgoing.flood > 0)
    {
        sent = SendFlood(fd, frame, outgoing);
    }
    lock.lock();
    // A silent reply is not counted even if stray bytes before it were sent.
    if (sent && !outgoing.silent)
    {
        ++m_oStats.replies;
        m_oChanged.notify_all();
    }
    return sent;
}

// The default payload is kOk followed by kMaxReadLength filler bytes, the largest confirmation
// kMaxReadLength allows.
bool StandinAdapter::SendFlood(int fd, const Frame& frame, const Outgoing& outgoing)
{
    Bytes payload = outgoing.floodPayload;
    if (payload.empty())
    {
        payload.assign(kMaxReadLength + 1, 0x5A);
        payload[0] = kOk;
    }
    // One frame at a time: a flood may be far larger than anything worth holding at once.
    int left = outgoing.flood;
    // Ids start at the request id plus 0x8000 and wrap at 65536. The request's own id is skipped,
    // so no flood frame can answer the pending request. For id 1, that is reached after 32768
    // frames.
    for (uint16_t id = static_cast<uint16_t>(frame.id + 0x8000); left > 0; ++id)
    {
        {
            // The lock is not held across sends, so a stop is checked before every frame.
            std::lock_guard<std::mutex> lock(m_oMutex);
            if (m_bStop)
            {
                return false;
            }
        }
        if (id == frame.id)
        {
            continue;
        }
        if (!SendAll(fd, EncodeFrame(static_cast<uint16_t>(frame.command | 0x8000), id, payload), false))
        {
            return false;
        }
        --left;
    }
    return true;
}

Request StandinAdapter::RecordRequest(const Frame& frame)
{
    Request request;
    // The number of accepted connections so far, so requests on the first connection show 1. The
    // caller holds the lock.
    request.connection = static_cast<int>(m_oStats.connections);
    request.command = frame.command;
    request.id = frame.id;
    request.payload = frame.payload;
    m_oRequests.push_back(request);
    ++m_oStats.requests;
    m_oChanged.notify_all();
    return request;
}

// A fault with command 0 matches every command. skip lets that many matching requests pass first.
// A positive times fires that many times, a negative one fires on every match, and zero is
// removed. For example, skip 1 and times 2 hit the second and third matching requests, then the
// fault is gone.
std::vector<Fault> StandinAdapter::TakeFaults(uint16_t command)
{
    std::vector<Fault> faults;
    for (Fault& f : m_oFaults)
    {
        if (f.command != 0 && f.command != command)
        {
            continue;
        }
        if (f.skip > 0)
        {
            --f.skip;
            continue;
        }
        if (f.times != 0)
        {
            faults.push_back(f);
            if (f.times > 0)
            {
                --f.times;
            }
        }
    }
    m_oFaults.erase(
        std::remove_if(m_oFaults.begin(), m_oFaults.end(), [](const Fault& f) { return f.times == 0; }),
        m_oFaults.end());
    return faults;
}

bool StandinAdapter::WaitForRelease(std::unique_lock<std::mutex>& lock)
{
    // The blocked flag lets WaitForBlocked see that a request is parked here.
    m_oStats.blocked = true;
    m_oChanged.notify_all();
    m_oChanged.wait(lock, [this] { return m_bStop || m_iReleases > 0; });
    m_oStats.blocked = false;
    m_oChanged.notify_all();
    if (m_bStop)
    {
        return false;
    }
    --m_iReleases;
    return true;
}

// Faults apply in the order they were queued, so later ones see earlier edits; for example, Result
// after EmptyPayload adds back a one-byte payload. Delay, LengthField and Flood add up across
// faults.
StandinAdapter::Outgoing StandinAdapter::ApplyFaults(const Frame& frame, const std::vector<Fault>& faults,
                                                     Reply& reply) const
{
    Outgoing outgoing;
    Bytes& before = outgoing.before;
    for (const Fault& f : faults)
    {
        switch (f.kind)
        {
        case FaultKind::Silence:
            outgoing.silent = true;
            break;
        case FaultKind::Delay:
            outgoing.delayMs += f.value;
            break;
        case FaultKind::BadChecksum:
            outgoing.badChecksum = true;
            break;
        case FaultKind::WrongCommand:
            // A value of 0 picks the request command plus one, with the top bit set.
            reply.command = f.value != 0 ? static_cast<uint16_t>(f.value)
                                         : static_cast<uint16_t>((frame.command + 1) | 0x8000);
            break;
        case FaultKind::EmptyPayload:
            reply.payload.clear();
            break;
        case FaultKind::Result:
            if (reply.payload.empty())
            {
                reply.payload.push_back(0);
            }
            reply.payload[0] = static_cast<uint8_t>(f.value);
            break;
        case FaultKind::Payload:
            reply.payload = f.bytes;
            break;
        case FaultKind::ShortData:
        {
            // The result byte always stays: a reply without it is what EmptyPayload is for.
            const size_t cut = std::min(static_cast<size_t>(std::max(f.value, 0)),
                                        reply.payload.empty() ? 0 : reply.payload.size() - 1);
            reply.payload.resize(reply.payload.size() - cut);
            break;
        }
        case FaultKind::OtherId:
        {
            // A stray kOk confirmation under another id (by default the request id plus one) goes
            // out before the real reply.
            const uint16_t id = static_cast<uint16_t>(frame.id + (f.value != 0 ? f.value : 1));
            const Bytes stray = EncodeFrame(static_cast<uint16_t>(frame.command | 0x8000), id, Bytes{kOk});
            before.insert(before.end(), stray.begin(), stray.end());
            break;
        }
        case FaultKind::Duplicate:
            // A value from 0 to 0xFF sends a second copy with that result byte. Negative values
            // become 0x100, which EncodeOutgoing sends as an exact copy, as is any value above
            // 0xFF.
            outgoing.duplicateResult = f.value >= 0 ? f.value : 0x100;
            break;
        case FaultKind::Unsolicited:
        {
            // An event frame whose type byte is the adapter's device type, with id 0, sent ahead
            // of the reply.
            const Bytes event = EncodeFrame(static_cast<uint16_t>(((m_iDeviceType & 0x7F) << 8) | 0x50), 0,
                                            Bytes{0x01, 0x02});
            before.insert(before.end(), event.begin(), event.end());
            break;
        }
        case FaultKind::ShortFrame:
        {
            const Bytes junk{0x03, 0x00, 0xAA, 0xBB, 0xCC};
            before.insert(before.end(), junk.begin(), junk.end());
            break;
        }
        case FaultKind::Prefix:
            before.insert(before.end(), f.bytes.begin(), f.bytes.end());
            break;
        case FaultKind::ByteByByte:
            outgoing.byteByByte = true;
            break;
        case FaultKind::Close:
            outgoing.close = true;
            break;
        // Already handled in HandleFrame before execution.
        case FaultKind::Block:
            break;
        case FaultKind::LengthField:
            outgoing.lengthDelta += f.value;
            break;
        case FaultKind::Flood:
            outgoing.flood += std::max(f.value, 0);
            if (!f.bytes.empty())
            {
                outgoing.floodPayload = f.bytes;
            }
            break;
        }
    }
    return outgoing;
}

std::string StandinAdapter::DescribeOutcome(const Request& request, const Reply& reply,
                                            const Outgoing& outgoing)
{
    // A silent or closing reply is logged as no reply, even though prefix bytes may still go out
    // for a silent one.
    if (outgoing.silent || outgoing.close)
    {
        return Describe(request, -1);
    }
    if (reply.payload.empty())
    {
        return Describe(request, -1) + " (empty confirmation)";
    }
    return Describe(request, reply.payload[0]);
}

Bytes StandinAdapter::EncodeOutgoing(const Frame& frame, const Reply& reply, const Outgoing& outgoing)
{
    Bytes out = outgoing.before;
    if (outgoing.silent)
    {
        return out;
    }
    Frame frameOut;
    // The length counts five bytes besides the payload. LengthField's delta is added afterwards,
    // and FrameChecksum does not take the length, so only the length field is wrong.
    frameOut.length = static_cast<uint16_t>(reply.payload.size() + 5);
    frameOut.command = reply.command;
    frameOut.id = frame.id;
    frameOut.payload = reply.payload;
    frameOut.checksum = FrameChecksum(reply.command, frame.id, reply.payload);
    if (outgoing.badChecksum)
    {
        // Flipping bits makes the checksum differ from the correct one.
        frameOut.checksum ^= 0x5A;
    }
    frameOut.length = static_cast<uint16_t>(frameOut.length + outgoing.lengthDelta);
    const Bytes bytes = EncodeRawFrame(frameOut);
    out.insert(out.end(), bytes.begin(), bytes.end());
    // A chosen result byte gets a recomputed length and checksum, so the copy is a valid frame
    // even when the first was corrupted. With 0x100 the copy repeats the first byte for byte,
    // corruption included.
    if (outgoing.duplicateResult >= 0)
    {
        if (outgoing.duplicateResult <= 0xFF)
        {
            if (frameOut.payload.empty())
            {
                frameOut.payload.push_back(0);
            }
            frameOut.payload[0] = static_cast<uint8_t>(outgoing.duplicateResult);
            frameOut.length = static_cast<uint16_t>(frameOut.payload.size() + 5);
            frameOut.checksum = FrameChecksum(frameOut.command, frameOut.id, frameOut.payload);
        }
        const Bytes copy = EncodeRawFrame(frameOut);
        out.insert(out.end(), copy.begin(), copy.end());
    }
    return out;
}

// Loops over partial sends. MSG_NOSIGNAL turns a closed peer into a failed return instead of
// SIGPIPE.
bool StandinAdapter::SendAll(int fd, const Bytes& bytes, bool byteByByte)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const size_t chunk = byteByByte ? 1 : bytes.size() - done;
        const ssize_t n = ::send(fd, bytes.data() + done, chunk, MSG_NOSIGNAL);
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
        if (byteByByte && done < bytes.size())
        {
            // Give each byte its own segment, so the peer sees the reply trickle in.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
    return true;
}

// ---------------------------------------------------------------- requests

StandinAdapter::Reply StandinAdapter::Execute(const Request& request, std::unique_lock<std::mutex>& lock)
{
    Reply reply;
    const uint16_t command = request.command;
    const uint8_t code = command & 0xFF;
    // The type is bits 8 to 14, and bit 15 marks a confirmation.
    const int type = (command >> 8) & 0x7F;
    const Bytes& p = request.payload;
    Bytes& out = reply.payload;

    if ((command & 0x8000) != 0)
    {
        Violation(request, "a confirmation was sent to the adapter");
        out.push_back(kFailed);
        return reply;
    }
    const PayloadRule rule = PayloadRuleFor(command);
    const bool known = command == 0x0730 || IsCommonCode(code) || (type == 1 && IsI2CCode(code));
    if (!known)
    {
        Violation(request, "unknown command");
        out.push_back(kFailed);
        return reply;
    }
    if (p.size() < rule.min || (rule.exact && p.size() != rule.min))
    {
        Violation(request,
                  "payload of " + std::to_string(p.size()) + " bytes does not fit " + CommandName(command));
        out.push_back(kFailed);
        return reply;
    }
    // READ ANALOG is accepted only by device type 7. Every other command needs its type byte to
    // equal the low seven bits of the device type.
    const bool typeMatches = command == 0x0730 ? m_iDeviceType == 7 : type == (m_iDeviceType & 0x7F);
    if (!typeMatches)
    {
        Violation(request, "wrong device type for an adapter of type " + std::to_string(m_iDeviceType));
        out.push_back(kFailed);
        return reply;
    }
    if (command == 0x0730)
    {
        out.push_back(kOk);
        for (uint32_t v : m_oAnalog)
        {
            AppendLE32(out, v);
        }
        return reply;
    }
    switch (code)
    {
    case 0x01:
        m_bOpen = true;
        out.push_back(kOk);
        return reply;
    case 0x02:
        m_bOpen = false;
        out.push_back(kOk);
        return reply;
    case 0x0C:
        out.push_back(kOk);
        return reply;
    case 0x09:
        out.push_back(kOk);
        // kOk followed by the 20 identity bytes.
        out.insert(out.end(), m_oIdentity.begin(), m_oIdentity.end());
        return reply;
    case 0x0A:
        out.push_back(kOk);
        out.insert(out.end(), m_sStatus.begin(), m_sStatus.end());
        return reply;
    case 0x40:
        out.push_back(kOk);
        AppendLE32(out, m_nInputs);
        AppendLE32(out, m_nOutputs);
        return reply;
    case 0x41:
        m_nOutputs = ReadLE32(p.data());
        out.push_back(kOk);
        return reply;
    default:
        return ExecuteI2C(request, code, lock);
    }
}

// The low bit of the slave is cleared before matching, so a read address and its write address
// find the same chip. block is passed through to Matches.
EmulatedChip* StandinAdapter::FindChip(uint32_t slave, uint32_t* block)
{
    for (EmulatedChip& chip : m_oChips)
    {
        if (chip.Matches(slave & ~1u, block))
        {
            return &chip;
        }
    }
    return nullptr;
}

bool StandinAdapter::ChipBusy(const EmulatedChip* chip) const
{
    // The chip must come from m_oChips, because its offset there indexes m_oBusyUntil.
    return Clock::now() < m_oBusyUntil[static_cast<size_t>(chip - m_oChips.data())];
}

void StandinAdapter::MarkWritten(const EmulatedChip* chip)
{
    m_oBusyUntil[static_cast<size_t>(chip - m_oChips.data())] =
        Clock::now() + std::chrono::milliseconds(m_iWriteCycleMs);
}

// Fewer bytes than the chip's address width is a probe, which only acknowledges. Exactly the
// address bytes set the read pointer. More bytes page-write and start a write cycle. For example,
// {0x01,0x20,0xAA} on a 2-byte-address chip writes one byte at word 0x0120.
uint8_t StandinAdapter::BusWrite(uint32_t slave, const uint8_t* data, size_t size)
{
    uint32_t block = 0;
    EmulatedChip* chip = FindChip(slave, &block);
    if (chip == nullptr || ChipBusy(chip))
    {
        return kNack;
    }
    const uint32_t count = chip->AddressBytes();
    if (size < count)
    {
        return kOk; // an address probe: the chip acknowledged its slave address
    }
    Bytes sub(4, 0);
    // The address bytes are right-aligned in four, so WordAddress takes exactly the bytes sent.
    std::copy(data, data + count, sub.begin() + (4 - count));
    const uint32_t cell = chip->CellAddress(block, WordAddress(sub.data(), count));
    if (size > count)
    {
        chip->PageWrite(cell, data + count, size - count);
        MarkWritten(chip);
    }
    else
    {
        chip->SetPointer(cell);
    }
    return kOk;
}

// Reads from the chip's current pointer and appends size bytes to out. On kNack, out is left
// unchanged.
uint8_t StandinAdapter::BusRead(uint32_t slave, Bytes& out, size_t size)
{
    EmulatedChip* chip = FindChip(slave, nullptr);
    if (chip == nullptr || ChipBusy(chip))
    {
        return kNack;
    }
    const size_t at = out.size();
    out.resize(at + size);
    chip->Read(chip->Pointer(), out.data() + at, size);
    return kOk;
}

bool StandinAdapter::WaitChipReady(uint32_t slave, int timeoutMs, std::unique_lock<std::mutex>& lock)
{
    // A negative timeout becomes 0, which checks once. Returns true when the chip is ready or not
    // found, and false on the deadline or a stop.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;)
    {
        EmulatedChip* chip = FindChip(slave, nullptr);
        if (chip == nullptr)
        {
            return true; // the write itself reports the NACK
        }
        const Clock::time_point busyUntil = m_oBusyUntil[static_cast<size_t>(chip - m_oChips.data())];
        const Clock::time_point now = Clock::now();
        if (now >= busyUntil)
        {
            return true;
        }
        if (now >= deadline)
        {
            return false;
        }
        // Wakes at the earlier of the busy end and the deadline. The lock was released, so the
        // loop looks the chip up again.
        if (WaitUntilStopped(std::min(busyUntil, deadline), lock))
        {
            return false;
        }
    }
}

StandinAdapter::Reply StandinAdapter::ExecuteI2C(const Request& request, uint8_t code,
                                                 std::unique_lock<std::mutex>& lock)
{
    Reply reply;
    const Bytes& p = request.payload;
    Bytes& out = reply.payload;
    switch (code)
    {
    case 0x04:
        m_bRawStarted = false;
        m_bRawAddressed = false;
        m_oRawWrite.clear();
        out.push_back(kOk);
        break;
    case 0x07:
        m_nBaudRate = ReadLE32(p.data());
        out.push_back(kOk);
        break;
    case 0x08:
        out.push_back(kOk);
        AppendLE32(out, m_nBaudRate);
        break;
    case 0x10:
    {
        // A READ length over kMaxReadLength could not fit one confirmation with the result byte.
        if (ReadLE16(p.data() + 2) > kMaxReadLength)
        {
            Violation(request, "READ length does not fit a confirmation");
            out.push_back(kFailed);
            break;
        }
        out.push_back(kOk);
        // out[0] holds a placeholder while BusRead appends the data, then takes the result. On
        // kNack the payload is just that byte.
        out[0] = BusRead(ReadLE16(p.data()), out, ReadLE16(p.data() + 2));
        break;
    }
    case 0x11:
    {
        const uint8_t result = BusWrite(ReadLE16(p.data()), p.data() + 2, p.size() - 2);
        out.push_back(result);
        // On success the reply counts the bytes after the slave, so a probe of zero bytes confirms
        // 0. On kNack the count is 0.
        AppendLE16(out, result == kOk ? static_cast<uint32_t>(p.size() - 2) : 0);
        break;
    }
    case 0x12:
    case 0x13:
    case 0x19:
        return ExecuteEeprom(request, code, lock);
    case 0x14:
        return ExecuteSequence(request);
    case 0x15:
    case 0x16:
    case 0x17:
    case 0x18:
        return ExecuteRaw(request, code);
    default:
        out.push_back(kFailed);
        break;
    }
    return reply;
}

} // namespace standin

namespace standin
{

StandinAdapter::Reply StandinAdapter::ExecuteEeprom(const Request& request, uint8_t code,
                                                    std::unique_lock<std::mutex>& lock)
{
    Reply reply;
    const Bytes& p = request.payload;
    Bytes& out = reply.payload;
    const uint32_t slave = ReadLE16(p.data());
    // The count byte is at offset 2, or at offset 4 for the polling write.
    const size_t at = code == 0x19 ? 4 : 2; // the count byte
    const uint32_t count = p[at];
    const uint8_t* sub = p.data() + at + 1;
    uint32_t block = 0;
    EmulatedChip* chip = FindChip(slave, &block);
    // A mismatched count is only logged; the request still runs with the count it carries.
    if (chip != nullptr && count != chip->AddressBytes())
    {
        Violation(request, "count byte " + std::to_string(count) + " does not match a chip of " +
                               std::to_string(chip->Config().addressBits) + " address bits");
    }
    const int pollMs = code == 0x19 ? ReadLE16(p.data() + 2) : 0;
    // A polling write first waits out any earlier write cycle on the chip.
    if (code == 0x19 && !WaitChipReady(slave, pollMs, lock))
    {
        out.push_back(kPollTimeout);
        return reply;
    }
    // Looked up again because WaitChipReady may have released the lock.
    chip = FindChip(slave, &block);
    if (chip == nullptr || ChipBusy(chip))
    {
        out.push_back(kNack);
        return reply;
    }
    const uint32_t cell = chip->CellAddress(block, WordAddress(sub, count));
    if (code == 0x12)
    {
        const uint32_t length = ReadLE16(p.data() + 7);
        // The optional two header bytes count against the limit too.
        if (length + (m_bEepromReadHeader ? 2 : 0) > kMaxReadLength)
        {
            Violation(request, "READ EEPROM length does not fit a confirmation");
            out.push_back(kFailed);
            return reply;
        }
        out.push_back(kOk);
        if (m_bEepromReadHeader)
        {
            AppendLE16(out, length);
        }
        const size_t data = out.size();
        out.resize(data + length);
        chip->Read(cell, out.data() + data, length);
        return reply;
    }
    // Data starts after the count byte and four sub-address bytes: offset 7 for WRITE EEPROM, 9
    // for the polling write.
    const size_t data = at + 5;
    if (p.size() > data)
    {
        chip->PageWrite(cell, p.data() + data, p.size() - data);
        MarkWritten(chip);
    }
    else
    {
        chip->SetPointer(cell);
    }
    // The polling write waits for its own write cycle, so kOk means the write has finished. If
    // m_iWriteCycleMs exceeds the polling time, the reply is kPollTimeout even though the data is
    // already written.
    if (code == 0x19 && !WaitChipReady(slave, pollMs, lock))
    {
        out.push_back(kPollTimeout);
        return reply;
    }
    out.push_back(kOk);
    return reply;
}

// RAW_START resets the transfer. The first RAW_SEND addresses a slave, whose low bit set means
// reading. Later RAW_SEND bytes are buffered for a write, RAW_GET reads one byte, and RAW_STOP
// sends the buffered bytes as one BusWrite.
StandinAdapter::Reply StandinAdapter::ExecuteRaw(const Request& request, uint8_t code)
{
    Reply reply;
    const Bytes& p = request.payload;
    Bytes& out = reply.payload;
    switch (code)
    {
    case 0x15:
        m_bRawStarted = true;
        m_bRawAddressed = false;
        m_oRawWrite.clear();
        out.push_back(kOk);
        break;
    case 0x16:
    {
        const uint8_t byte = p[0];
        if (!m_bRawStarted)
        {
            Violation(request, "RAW_SEND without RAW_START");
            out.push_back(kFailed);
        }
        else if (!m_bRawAddressed)
        {
            // The chip is only checked for presence and busy state here; nothing is written until
            // RAW_STOP.
            EmulatedChip* chip = FindChip(byte, nullptr);
            if (chip == nullptr || ChipBusy(chip))
            {
                out.push_back(kNack);
            }
            else
            {
                m_bRawAddressed = true;
                m_nRawSlave = byte;
                out.push_back(kOk);
            }
        }
        else if ((m_nRawSlave & 1) != 0)
        {
            Violation(request, "RAW_SEND while reading");
            out.push_back(kFailed);
        }
        else
        {
            m_oRawWrite.push_back(byte);
            out.push_back(kOk);
        }
        break;
    }
    case 0x17:
        if (!m_bRawAddressed || (m_nRawSlave & 1) == 0)
        {
            Violation(request, "RAW_GET without a slave addressed for reading");
            out.push_back(kFailed);
            break;
        }
        out.push_back(kOk);
        // Reads one byte from the chip's current pointer, and the result replaces the placeholder.
        out[0] = BusRead(m_nRawSlave, out, 1);
        break;
    case 0x18:
    {
        uint8_t result = kOk;
        // A stop with nothing buffered, or while reading, replies kOk without touching the bus.
        if (m_bRawAddressed && (m_nRawSlave & 1) == 0 && !m_oRawWrite.empty())
        {
            result = BusWrite(m_nRawSlave, m_oRawWrite.data(), m_oRawWrite.size());
        }
        m_bRawStarted = false;
        m_bRawAddressed = false;
        m_oRawWrite.clear();
        out.push_back(result);
        break;
    }
    default:
        out.push_back(kFailed);
        break;
    }
    return reply;
}

// After the total, each step is flags (2) and length (2). A read step (flag bit 0) reads length
// bytes from the last slave written. A write step carries length bytes, the first being the slave.
// The reply is the result, a 16-bit count of successful steps, then the data. For example, total
// 2, a write {0xA0,0x00,0x10} and a read of 2 set a 2-byte chip's pointer and return kOk, 2 steps,
// 2 bytes.
StandinAdapter::Reply StandinAdapter::ExecuteSequence(const Request& request)
{
    Reply reply;
    const Bytes& p = request.payload;
    const uint32_t total = ReadLE16(p.data());
    Bytes data;
    // The data plus the result byte and the 2-byte step count must fit in one confirmation.
    if (total > kMaxReadLength - 2)
    {
        Violation(request, "SEQUENCE read length does not fit a confirmation");
        reply.payload = {kFailed, 0, 0};
        return reply;
    }
    uint32_t readLength = 0;
    uint32_t steps = 0;
    uint8_t result = kOk;
    bool haveSlave = false;
    uint32_t slave = 0;
    size_t at = 2;
    while (at < p.size())
    {
        if (p.size() - at < 4)
        {
            Violation(request, "SEQUENCE step cut short");
            result = kFailed;
            break;
        }
        const uint32_t flags = ReadLE16(p.data() + at);
        const uint32_t length = ReadLE16(p.data() + at + 2);
        at += 4;
        if ((flags & 1) != 0)
        {
            readLength += length;
            // Once the result is not kOk, later steps are still parsed so the lengths can be
            // checked, but they are not executed.
            if (result == kOk && data.size() + length > total)
            {
                Violation(request, "SEQUENCE steps read more than the read length");
                result = kFailed;
            }
            if (result == kOk)
            {
                // A read with no earlier write step has no slave and gets kNack.
                result = haveSlave ? BusRead(slave, data, length) : kNack;
            }
        }
        else
        {
            if (p.size() - at < length)
            {
                Violation(request, "SEQUENCE write step longer than the payload");
                result = kFailed;
                break;
            }
            // A zero-length write step consumes nothing and addresses no slave.
            if (result == kOk && length > 0)
            {
                slave = p[at];
                haveSlave = true;
                result = BusWrite(slave, p.data() + at + 1, length - 1);
            }
            at += length;
        }
        if (result == kOk)
        {
            ++steps;
        }
    }
    // A mismatch is only logged, and the reply still carries the steps' own result.
    if (result != kFailed && readLength != total)
    {
        Violation(request, "SEQUENCE read length " + std::to_string(total) + " but the steps read " +
                               std::to_string(readLength));
    }
    reply.payload.push_back(result);
    AppendLE16(reply.payload, steps);
    reply.payload.insert(reply.payload.end(), data.begin(), data.end());
    return reply;
}

} // namespace standin
