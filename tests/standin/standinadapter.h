// The stand-in adapter: a TCP server on loopback that plays a network I2C adapter of one device
// type with its EEPROM chips, for end-to-end tests, benchmarks and trying the program without
// hardware. It speaks the adapter telegram protocol with its own encoder (standinframe.h), records
// every request and every protocol violation, and can be scripted to misbehave.
//
// Typical use in a test:
//
//     standin::ChipConfig chip;                       // 256 bytes, 8-byte pages, 8 address bits
//     chip.size = 2048; chip.pageSize = 16; chip.usage = 3;
//     standin::StandinAdapter adapter(1, {chip});     // device type 1 (I2C)
//     ASSERT_TRUE(adapter.Start());                   // ephemeral port on 127.0.0.1
//     ... connect a client to "127.0.0.1", adapter.Port() ...
//     EXPECT_EQ(adapter.ReadMemory(0, 0x100, 4), (standin::Bytes{1, 2, 3, 4}));
//     EXPECT_TRUE(adapter.Violations().empty());
//
// Connections are served one after another: a second client waits in the listen backlog until
// the first one has closed. Every public operation is thread-safe.
//
// Requests answered (command = type << 8 | code; confirmations carry command | 0x8000, the
// request's id and the result byte first; 0x20 = NACK, 0x25 = polling time-out, 0xFF = failed):
//   any type: 0x01 OPEN, 0x02 CLOSE, 0x0C, 0x09 INFO (20-byte identity), 0x0A STATUS (the status
//             text), 0x40 READ DIGITAL (LE32 inputs, LE32 outputs), 0x41 WRITE DIGITAL (LE32)
//   type 1:   0x0104 RESET, 0x0107 SET GLOBALS (LE32 baud rate), 0x0108 GET GLOBALS (LE32),
//             0x0110 READ (LE16 slave, LE16 length: current-address read; reply: the bytes),
//             0x0111 WRITE (LE16 slave, sub-address bytes, data; reply: LE16 bytes written),
//             0x0112 READ EEPROM (LE16 slave, count byte, 4 sub-address bytes, LE16 length),
//             0x0113 WRITE EEPROM (LE16 slave, count byte, 4 sub-address bytes, data),
//             0x0119 WRITE EEPROM with acknowledge polling (LE16 slave, LE16 polling time-out in ms,
//             count byte, 4 sub-address bytes, data: waits until the chip is ready before and
//             after the write, result 0x25 when the time-out passes first),
//             0x0114 SEQUENCE (LE16 total read length, then steps LE16 flags, LE16 length and for a
//             write step its bytes: the first byte is the slave address, the rest go to the chip
//             as a WRITE does; a read step reads from the slave of the last write step; reply: LE16
//             steps done, then the bytes read),
//             0x0115 RAW_START, 0x0116 RAW_SEND (byte, flag: the byte goes on the bus; the first
//             byte after a start is the slave address), 0x0117 RAW_GET (ack flag; reply: the byte),
//             0x0118 RAW_STOP (a pending raw write is committed as a page write)
//   type 7:   0x0730 analog read (reply: LE32 per input)
// Commands of another device type, unknown commands and payloads too short for their command are
// answered with result 0xFF and recorded as violations; a bad checksum is recorded and not answered.
#pragma once

#include "standinchip.h"
#include "standinframe.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standin
{

// What a scripted fault does to the reply of a matching request. Several faults may match one
// request; all of them apply. The reply is assembled as: [Block] [latency] request executed,
// [Delay], then in one write (or byte by byte with ByteByByte): Prefix bytes, ShortFrame,
// Unsolicited, OtherId, the reply (unless Silence or Close), Duplicate; then Flood, one write
// per confirmation.
enum class FaultKind
{
    Silence,      // no reply at all (the request is still carried out)
    Delay,        // value = milliseconds to wait before replying (a late reply)
    BadChecksum,  // the reply's checksum byte is wrong
    WrongCommand, // value = command word of the reply (0: request command + 1, with bit 15)
    EmptyPayload, // the reply has no payload, not even the result byte
    Result,       // value = the result byte (the reply data stays as the request produced it)
    Payload,      // bytes = the whole reply payload, result byte included
    ShortData,    // value = bytes cut off the end of the reply payload (at least the result stays)
    OtherId,      // a confirmation for id + value (0: + 1) goes out ahead of the reply
    Duplicate,    // the reply goes out twice; value >= 0: the second copy carries that result byte
    Unsolicited,  // a telegram without bit 15 (command type << 8 | 0x50, id 0) ahead of the reply
    ShortFrame,   // a frame too short to be a telegram (03 00 AA BB CC) ahead of the reply
    Prefix,       // bytes = raw bytes written ahead of the reply
    ByteByByte,   // everything of this reply is written one byte per send
    Close,        // the connection is closed instead of replying
    Block,        // the request waits, before it is carried out, until Release() is called
    Flood,        // value = confirmations for ids never requested (request id + 0x8000, + 0x8001,
                  // ...; the request's own id is skipped) sent after the reply, each with
                  // the largest payload a frame carries (result 0, then filler), or with bytes
    LengthField,  // value = added to the reply's length field, the frame's bytes unchanged (-1: the
                  // field says one byte less than follows, so the checksum byte is left over)
};

struct Fault
{
    FaultKind kind = FaultKind::Silence;
    uint16_t command = 0; // request command word it applies to; 0 = any request
    int skip = 0;         // matching requests that pass unharmed before it applies
    int times = 1;        // matching requests it applies to after that; -1 = every one
    int value = 0;        // meaning by kind, see FaultKind
    Bytes bytes;          // Payload and Prefix

    static Fault Of(FaultKind kind, uint16_t command = 0, int value = 0)
    {
        Fault f;
        f.kind = kind;
        f.command = command;
        f.value = value;
        return f;
    }
};

struct Request
{
    int connection = 0; // 1 for the first connection served, 2 for the next, ...
    uint16_t command = 0;
    uint16_t id = 0;
    Bytes payload;
};

// Counters for waiting on progress: requests received, confirmations of requests sent,
// connections accepted and ended, and whether a request waits in a Block fault.
struct Stats
{
    size_t requests = 0;
    size_t replies = 0;
    size_t connections = 0;
    size_t closedConnections = 0;
    bool connected = false;
    bool blocked = false;
};

class StandinAdapter
{
public:
    // deviceType: 1 = I2C adapter, 7 = analog-input adapter, others answer the common requests.
    explicit StandinAdapter(int deviceType, std::vector<ChipConfig> chips = {ChipConfig()});
    ~StandinAdapter();
    StandinAdapter(const StandinAdapter&) = delete;
    StandinAdapter& operator=(const StandinAdapter&) = delete;

    // Listens on address:port (port 0 = an ephemeral port) and starts serving.
    bool Start(uint16_t port = 0, const std::string& address = "127.0.0.1");
    // Ends the current connection and the server; idempotent, also done by the destructor.
    void Stop();
    uint16_t Port() const { return m_nPort; }
    int DeviceType() const { return m_iDeviceType; }

    // --- chips (index in the order given to the constructor)
    Bytes ReadMemory(size_t chip, uint32_t address, size_t size) const;
    void WriteMemory(size_t chip, uint32_t address, const Bytes& bytes);
    Bytes Memory(size_t chip) const;
    void FillMemory(size_t chip, uint8_t value);
    void StickBits(size_t chip, uint32_t address, uint8_t mask, uint8_t value);
    // Write-cycle time: a chip NACKs (0x20) every access for this long after each page write.
    void SetWriteCycleMs(int ms);
    // Latency added before every reply.
    void SetLatencyMs(int ms);

    // --- adapter state
    void SetIdentity(const std::array<uint8_t, 20>& identity); // byte 18 defaults to the type
    void SetStatusText(const std::string& text);
    void SetInputs(uint32_t inputs);
    uint32_t Outputs() const;
    void SetAnalogValues(const std::vector<uint32_t>& values);
    uint32_t BaudRate() const;
    bool IsOpen() const; // between OPEN and CLOSE (or the end of the connection)
    // READ EEPROM replies with LE16 length ahead of the data (the adapter's other reply form).
    void SetEepromReadHeader(bool on);

    // --- faults
    void AddFault(const Fault& fault);
    void ClearFaults();
    // Lets one request waiting in a Block fault (or the next one to block) go on.
    void Release();

    // --- observation
    std::vector<Request> Requests() const;
    std::vector<std::string> Violations() const;
    Stats GetStats() const;
    void ClearLog(); // forgets requests and violations
    // Waits until the condition holds on the counters, at most timeoutMs; true when it holds.
    bool WaitFor(const std::function<bool(const Stats&)>& condition, int timeoutMs = 10000) const;
    bool WaitForRequests(size_t count, int timeoutMs = 10000) const;
    bool WaitForReplies(size_t count, int timeoutMs = 10000) const;
    bool WaitForBlocked(int timeoutMs = 10000) const;
    bool WaitForClosedConnections(size_t count, int timeoutMs = 10000) const;

    // Called on the server thread with one line per request (what the program prints with
    // --verbose); set it before Start.
    void SetObserver(std::function<void(const std::string&)> observer);

    // A one-line description of a request and its result byte (-1: no reply).
    static std::string Describe(const Request& request, int result);

private:
    struct Reply
    {
        uint16_t command = 0;
        Bytes payload;
    };

    // What the matching faults make of a reply besides changing it: bytes ahead of it, how and
    // whether it is sent.
    struct Outgoing
    {
        Bytes before;
        int duplicateResult = -1; // >= 0: sent twice, the copy with this result byte (0x100: as is)
        int delayMs = 0;
        bool silent = false;
        bool close = false;
        bool badChecksum = false;
        bool byteByByte = false;
        int lengthDelta = 0; // added to the reply's length field
        int flood = 0;       // replies for ids never requested, sent after the real one
        Bytes floodPayload;  // their payload; empty: a full-size read reply
    };

    void Serve();
    void ServeConnection(int fd);
    // One request: recorded, held by its faults, carried out, answered as its faults say.
    bool HandleFrame(int fd, const Frame& frame);
    // Sends the replies for ids never requested that a flood fault asks for, without the lock.
    bool SendFlood(int fd, const Frame& frame, const Outgoing& outgoing);
    // The steps of HandleFrame; called with m_oMutex held.
    Request RecordRequest(const Frame& frame);
    std::vector<Fault> TakeFaults(uint16_t command);
    bool WaitForRelease(std::unique_lock<std::mutex>& lock); // false when the adapter stops
    Outgoing ApplyFaults(const Frame& frame, const std::vector<Fault>& faults, Reply& reply) const;
    static std::string DescribeOutcome(const Request& request, const Reply& reply, const Outgoing& outgoing);
    static Bytes EncodeOutgoing(const Frame& frame, const Reply& reply, const Outgoing& outgoing);
    // Carry out a request; called with m_oMutex held through lock (released while waiting).
    Reply Execute(const Request& request, std::unique_lock<std::mutex>& lock);
    Reply ExecuteI2C(const Request& request, uint8_t code, std::unique_lock<std::mutex>& lock);
    // READ EEPROM, WRITE EEPROM and WRITE EEPROM with acknowledge polling.
    Reply ExecuteEeprom(const Request& request, uint8_t code, std::unique_lock<std::mutex>& lock);
    // RAW_START, RAW_SEND, RAW_GET and RAW_STOP.
    Reply ExecuteRaw(const Request& request, uint8_t code);
    Reply ExecuteSequence(const Request& request);
    bool WaitUntilStopped(std::chrono::steady_clock::time_point until, std::unique_lock<std::mutex>& lock);
    bool SendAll(int fd, const Bytes& bytes, bool byteByByte);
    void Violation(const Request& request, const std::string& text);

    // I2C helpers; called with m_oMutex held.
    EmulatedChip* FindChip(uint32_t slave, uint32_t* block);
    bool ChipBusy(const EmulatedChip* chip) const;
    void MarkWritten(const EmulatedChip* chip);
    uint8_t BusWrite(uint32_t slave, const uint8_t* data, size_t size);
    uint8_t BusRead(uint32_t slave, Bytes& out, size_t size);
    bool WaitChipReady(uint32_t slave, int timeoutMs, std::unique_lock<std::mutex>& lock);

    const int m_iDeviceType;
    mutable std::mutex m_oMutex;
    mutable std::condition_variable m_oChanged;
    std::vector<EmulatedChip> m_oChips;
    std::vector<std::chrono::steady_clock::time_point> m_oBusyUntil;
    std::vector<Request> m_oRequests;
    std::vector<std::string> m_oViolations;
    std::vector<Fault> m_oFaults;
    Stats m_oStats;
    std::array<uint8_t, 20> m_oIdentity{};
    std::string m_sStatus = "OK";
    uint32_t m_nInputs = 0;
    uint32_t m_nOutputs = 0;
    std::vector<uint32_t> m_oAnalog{0, 0, 0, 0};
    uint32_t m_nBaudRate = 100000;
    bool m_bOpen = false;
    bool m_bEepromReadHeader = false;
    int m_iWriteCycleMs = 0;
    int m_iLatencyMs = 0;
    int m_iReleases = 0;
    // Raw bus steps: after RAW_START the first byte sent is the slave address.
    bool m_bRawStarted = false;
    bool m_bRawAddressed = false;
    uint32_t m_nRawSlave = 0;
    Bytes m_oRawWrite;
    std::function<void(const std::string&)> m_oObserver;

    bool m_bStop = false;
    int m_iListenFd = -1;
    int m_aWakePipe[2] = {-1, -1};
    uint16_t m_nPort = 0;
    std::thread m_oThread;
};

} // namespace standin
