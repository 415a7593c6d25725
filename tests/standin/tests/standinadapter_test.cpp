// The stand-in adapter against a bare socket client; expected frames are written out byte by
// byte, so that neither side's encoder judges itself.
#include "standinadapter.h"
#include "testsocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using standin::Bytes;
using standin::ChipConfig;
using standin::Fault;
using standin::FaultKind;
using standin::MakeChip;
using standin::StandinAdapter;

namespace
{

// Default wait for any expected byte. Cases that expect silence pass 200 ms instead, so a missing
// reply does not cost the full five seconds.
constexpr int kDeadlineMs = 5000;

// Speaks the wire format by hand rather than through EncodeFrame, so a mistake in the adapter's
// encoder cannot confirm itself. It owns one socket descriptor, which the destructor closes.
class RawClient
{
public:
    ~RawClient()
    {
        if (m_fd >= 0)
        {
            ::close(m_fd);
        }
    }

    // m_fd takes the returned value even on failure, so a negative result leaves the destructor
    // nothing to close.
    bool Connect(uint16_t port)
    {
        m_fd = testsupport::ConnectLoopback(port, true);
        return m_fd >= 0;
    }

    bool Send(const Bytes& bytes)
    {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE
        // in the test binary. A partial send counts as failure.
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // Reads exactly n bytes; false when they do not come within the deadline or the peer closed.
    bool Read(Bytes& out, size_t n, int timeoutMs = kDeadlineMs)
    {
        // The deadline is fixed once, so several short recv calls share one overall budget rather
        // than each getting the full timeout.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        out.clear();
        while (out.size() < n)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{m_fd, POLLIN, 0};
            // A remainder rounded down to zero ends the wait. A poll timeout (0) and a poll error
            // (-1) both count as failure.
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            {
                return false;
            }
            uint8_t buffer[1024];
            // Asks for no more than is still missing, so bytes of a following frame stay in the
            // socket for the next call.
            const ssize_t got = ::recv(m_fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
            // A result of 0 means the peer closed before n bytes arrived.
            if (got <= 0)
            {
                return false;
            }
            out.insert(out.end(), buffer, buffer + got);
        }
        return true;
    }

    // One frame by its length prefix.
    bool ReadFrame(Bytes& frame, int timeoutMs = kDeadlineMs)
    {
        Bytes head;
        // The prefix counts only the bytes after itself. For example, head 05 00 leads to 5 more
        // bytes, giving the 7-byte OPEN frame.
        if (!Read(head, 2, timeoutMs))
        {
            return false;
        }
        Bytes rest;
        if (!Read(rest, static_cast<size_t>(head[0] | (head[1] << 8)), timeoutMs))
        {
            return false;
        }
        // The prefix is kept, so tests can compare the whole frame with written-out replies.
        frame = head;
        frame.insert(frame.end(), rest.begin(), rest.end());
        return true;
    }

    // True when the peer ends the connection within the deadline.
    bool WaitClosed(int timeoutMs = kDeadlineMs)
    {
        // Readable plus recv returning 0 means an orderly close. If data arrives instead, one byte
        // is consumed and the result is false.
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
        {
            return false;
        }
        uint8_t b;
        return ::recv(m_fd, &b, 1, 0) == 0;
    }

    // A request frame built by hand: length, command, id, payload, XOR checksum.
    static Bytes Frame(uint16_t command, uint16_t id, const Bytes& payload)
    {
        // The length is payload plus 5: two bytes of command, two of id and one checksum byte.
        Bytes f{static_cast<uint8_t>((payload.size() + 5) & 0xFF),
                static_cast<uint8_t>((payload.size() + 5) >> 8),
                static_cast<uint8_t>(command & 0xFF),
                static_cast<uint8_t>(command >> 8),
                static_cast<uint8_t>(id & 0xFF),
                static_cast<uint8_t>(id >> 8)};
        uint8_t sum = 0;
        // Starts at index 2, so the length field stays out of the checksum. For command 0x0101, id
        // 1 and no payload: 0x01^0x01^0x01^0x00 = 0x01, the last byte of the first worked frame.
        for (size_t i = 2; i < f.size(); ++i)
        {
            sum ^= f[i];
        }
        for (uint8_t b : payload)
        {
            f.push_back(b);
            sum ^= b;
        }
        f.push_back(sum);
        return f;
    }

    // Sends a request and returns the reply's payload (empty Bytes with ok=false on no reply).
    Bytes Ask(uint16_t command, uint16_t id, const Bytes& payload, bool* ok = nullptr)
    {
        Bytes frame;
        // A failed send short-circuits, so no read is attempted.
        const bool got = Send(Frame(command, id, payload)) && ReadFrame(frame);
        if (ok != nullptr)
        {
            *ok = got;
        }
        // Seven bytes (length, command, id, checksum) is the smallest frame. A shorter reply
        // returns empty Bytes like no reply at all, so callers that care pass ok.
        if (!got || frame.size() < 7)
        {
            return {};
        }
        // A reply carries the request's command with the top bit set, for example 0x0101 becomes
        // 0x8101, and it echoes the id.
        EXPECT_EQ(frame[2] | (frame[3] << 8), command | 0x8000);
        EXPECT_EQ(frame[4] | (frame[5] << 8), id);
        // Drops the six header bytes and the trailing checksum. The checksum is not compared here;
        // the byte-for-byte tests compare whole frames instead.
        return Bytes(frame.begin() + 6, frame.end() - 1);
    }

private:
    int m_fd = -1;
};

// Low byte first; bits above the lowest 16 are dropped.
Bytes Le16(uint32_t v)
{
    return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF)};
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
    {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Device type 1 with one default chip unless told otherwise. The adapter is declared first, so it
// is started before the client connects, and the client's socket is closed before the adapter is
// destroyed. EXPECT rather than ASSERT lets a failed start show up as failing requests later.
struct Session
{
    explicit Session(int type = 1, std::vector<ChipConfig> chips = {ChipConfig()}) : adapter(type, chips)
    {
        EXPECT_TRUE(adapter.Start());
        EXPECT_TRUE(client.Connect(adapter.Port()));
    }
    StandinAdapter adapter;
    RawClient client;
};

} // namespace

// The third case traces the checksum: 0x07^0x01^0x02^0x00^0xA0^0x86^0x01^0x00 = 0x23. Its payload
// A0 86 01 00 is 100000 as LE32.
TEST(StandinFrame, EncodesTheWorkedFrames)
{
    struct Case
    {
        uint16_t command, id;
        Bytes payload, frame;
    } cases[] = {
        {0x0101, 1, {}, {0x05, 0x00, 0x01, 0x01, 0x01, 0x00, 0x01}},
        {0x8101, 1, {0x00}, {0x06, 0x00, 0x01, 0x81, 0x01, 0x00, 0x00, 0x81}},
        {0x0107,
         2,
         {0xA0, 0x86, 0x01, 0x00},
         {0x09, 0x00, 0x07, 0x01, 0x02, 0x00, 0xA0, 0x86, 0x01, 0x00, 0x23}},
        {0x8107, 2, {0x00}, {0x06, 0x00, 0x07, 0x81, 0x02, 0x00, 0x00, 0x84}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(standin::EncodeFrame(c.command, c.id, c.payload), c.frame);
    }
}

// Fed one byte at a time, Next must keep partial frames and return false until a frame is
// complete. The inner loop drains every frame that the last byte completed.
TEST(StandinFrame, DecoderCutsAStreamFedByteByByte)
{
    const Bytes stream =
        Cat({standin::EncodeFrame(0x0101, 1, {}), standin::EncodeFrame(0x0113, 7, {1, 2, 3})});
    standin::FrameDecoder decoder;
    std::vector<standin::Frame> frames;
    for (uint8_t b : stream)
    {
        decoder.Feed(&b, 1);
        standin::Frame f;
        while (decoder.Next(f))
        {
            frames.push_back(f);
        }
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].command, 0x0101);
    EXPECT_TRUE(frames[0].payload.empty());
    EXPECT_EQ(frames[1].id, 7);
    EXPECT_EQ(frames[1].payload, (Bytes{1, 2, 3}));
    // Nothing is left over once both frames are out.
    EXPECT_EQ(decoder.Pending(), 0u);

    standin::FrameDecoder broken;
    // A length of 3 is below the 5 that command, id and checksum need, so the decoder reports the
    // stream broken rather than waiting for more.
    const Bytes bad{0x03, 0x00, 0x01, 0x02, 0x03};
    broken.Feed(bad.data(), bad.size());
    standin::Frame f;
    EXPECT_FALSE(broken.Next(f));
    EXPECT_TRUE(broken.IsBroken());
}

// The same worked frames as the encoder test, now checked on the wire against the adapter.
TEST(StandinAdapter, AnswersTheWorkedExchangesByteForByte)
{
    Session s;
    struct Case
    {
        Bytes request, reply;
    } cases[] = {
        {{0x05, 0x00, 0x01, 0x01, 0x01, 0x00, 0x01}, {0x06, 0x00, 0x01, 0x81, 0x01, 0x00, 0x00, 0x81}},
        {{0x09, 0x00, 0x07, 0x01, 0x02, 0x00, 0xA0, 0x86, 0x01, 0x00, 0x23},
         {0x06, 0x00, 0x07, 0x81, 0x02, 0x00, 0x00, 0x84}},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(s.client.Send(c.request));
        Bytes reply;
        ASSERT_TRUE(s.client.ReadFrame(reply));
        EXPECT_EQ(reply, c.reply);
    }
    // The OPEN request of the first case leaves the adapter open.
    EXPECT_TRUE(s.adapter.IsOpen());
    // The rate comes from the LE32 payload A0 86 01 00 of the second case.
    EXPECT_EQ(s.adapter.BaudRate(), 100000u);
    // Reading the rate back gives result byte 0x00 followed by the same LE32 value.
    EXPECT_EQ(s.client.Ask(0x0108, 3, {}), (Bytes{0x00, 0xA0, 0x86, 0x01, 0x00}));
    EXPECT_EQ(s.client.Ask(0x0102, 4, {}), (Bytes{0x00}));
    // The 0x0102 request just above closed it again.
    EXPECT_FALSE(s.adapter.IsOpen());
    // Every request of the session is recorded in arrival order: 0x0101, 0x0107, 0x0108 and
    // 0x0102.
    const auto requests = s.adapter.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].command, 0x0107);
    EXPECT_EQ(requests[1].id, 2);
    EXPECT_EQ(requests[1].payload, (Bytes{0xA0, 0x86, 0x01, 0x00}));
    EXPECT_TRUE(s.adapter.Violations().empty());
}

// The six addressing rows: slave address, count byte and sub-address bytes as the client sends
// them must land at the offset in a chip of that usage strapped to that chip address.
TEST(StandinAdapter, EepromWritesLandAtTheirCellForEveryChipEnableUsage)
{
    struct Case
    {
        uint32_t chip, offset, size, bits, usage;
        uint16_t slave;
        uint8_t count;
        Bytes sub;
        uint16_t otherChip; // the same block on another chip address (or no chip of the family)
    } cases[] = {
        {3, 0x1234, 65536, 16, 0, 0xA6, 2, {0x00, 0x00, 0x12, 0x34}, 0xA4},
        {1, 0x1FF, 512, 8, 1, 0xA6, 1, {0x00, 0x00, 0x01, 0xFF}, 0xA2},
        {3, 0x3FF, 1024, 8, 2, 0xAE, 1, {0x00, 0x00, 0x03, 0xFF}, 0xA6},
        {5, 0x7FF, 2048, 8, 3, 0xAE, 1, {0x00, 0x00, 0x07, 0xFF}, 0xBE},
        {2, 0x1ABCD, 131072, 16, 5, 0xAC, 2, {0x00, 0x01, 0xAB, 0xCD}, 0xAA},
        {1, 0x3FFFF, 262144, 16, 6, 0xAE, 2, {0x00, 0x03, 0xFF, 0xFF}, 0xAC},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.usage);
        // A fresh session per row, with one chip built from the row's size, 64-byte pages, bits,
        // usage and chip address.
        Session s(1, {MakeChip(c.size, 64, c.bits, c.usage, c.chip)});
        // Slave as LE16, the count byte, then four sub-address bytes. The same head serves the
        // write (0x0113, data byte appended) and the read (0x0112, LE16 length appended).
        const Bytes head = Cat({Le16(c.slave), {c.count}, c.sub});
        EXPECT_EQ(s.client.Ask(0x0113, 1, Cat({head, {0x5A}})), (Bytes{0x00}));
        EXPECT_EQ(s.adapter.ReadMemory(0, c.offset, 1), (Bytes{0x5A}));
        EXPECT_EQ(s.client.Ask(0x0112, 2, Cat({head, Le16(1)})), (Bytes{0x00, 0x5A}));
        // 0x0119 puts an LE16 before the count byte. The write-cycle test reads this field as a
        // polling time in milliseconds.
        EXPECT_EQ(s.client.Ask(0x0119, 3, Cat({Le16(c.slave), Le16(50), {c.count}, c.sub, {0x6B}})),
                  (Bytes{0x00}));
        EXPECT_EQ(s.adapter.ReadMemory(0, c.offset, 1), (Bytes{0x6B}));
        // Another chip address is not this chip: NACK.
        EXPECT_EQ(s.client.Ask(0x0112, 4, Cat({Le16(c.otherChip), {c.count}, c.sub, Le16(1)})),
                  (Bytes{0x20}));
        // None of the six rows may be taken as a protocol violation.
        EXPECT_TRUE(s.adapter.Violations().empty());
    }
}

TEST(StandinAdapter, PageWritesWrapInsideTheirPageAndReadsWrapAtTheChipEnd)
{
    // A 256-byte chip with 8-byte pages at chip address 0.
    Session s(1, {MakeChip(256, 8, 8, 0, 0, 0x00)});
    // 6 bytes from 0x0C in 8-byte pages: 0x0C..0x0F, then back to 0x08, 0x09.
    EXPECT_EQ(s.client.Ask(0x0113, 1, {0xA0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0C, 1, 2, 3, 4, 5, 6}),
              (Bytes{0x00}));
    // From 0x08: 5 and 6 wrapped to the page start, 0x0A and 0x0B stayed 0, and 0x0C..0x0F hold
    // 1..4.
    EXPECT_EQ(s.adapter.ReadMemory(0, 0x08, 8), (Bytes{5, 6, 0, 0, 1, 2, 3, 4}));
    // Nothing spilled into the next page.
    EXPECT_EQ(s.adapter.ReadMemory(0, 0x10, 2), (Bytes{0, 0}));
    s.adapter.WriteMemory(0, 0xFE, {0xEE, 0xFF});
    s.adapter.WriteMemory(0, 0x00, {0x11});
    // Three bytes from 0xFE: 0xFE, 0xFF, then the read wraps to 0x00, giving EE FF 11.
    EXPECT_EQ(s.client.Ask(0x0112, 2, {0xA0, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFE, 0x03, 0x00}),
              (Bytes{0x00, 0xEE, 0xFF, 0x11}));
    // Current-address read continues where the sequential read stopped.
    EXPECT_EQ(s.client.Ask(0x0110, 3, {0xA1, 0x00, 0x02, 0x00}), (Bytes{0x00, 0x00, 0x00}));
    // WRITE sets the address pointer with the word address, then READ follows it.
    EXPECT_EQ(s.client.Ask(0x0111, 4, {0xA0, 0x00, 0xFE}), (Bytes{0x00, 0x01, 0x00}));
    // The pointer set to 0xFE by the WRITE makes this READ return 0xEE.
    EXPECT_EQ(s.client.Ask(0x0110, 5, {0xA0, 0x00, 0x01, 0x00}), (Bytes{0x00, 0xEE}));
    // With the header on, the reply puts two extra bytes, here 01 00, between the result and the
    // data.
    s.adapter.SetEepromReadHeader(true);
    EXPECT_EQ(s.client.Ask(0x0112, 6, {0xA0, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFE, 0x01, 0x00}),
              (Bytes{0x00, 0x01, 0x00, 0xEE}));
    EXPECT_TRUE(s.adapter.Violations().empty());
}

// Chips with block bits in the slave address may keep a sequential read inside the block it
// started in (the 24xx1025 family wraps to the block's first cell); with the option the chip
// does, without it the read runs on into the next block, and a chip without block bits always
// wraps at its end.
TEST(StandinChip, SequentialReadsWrapInTheirBlockWhenAsked)
{
    struct Case
    {
        const char* name;
        ChipConfig chip;
        uint32_t from;
        std::vector<uint32_t> cells;
    };
    // The lambda takes the config by value and returns a changed copy, leaving MakeChip's default
    // untouched.
    const auto wrapping = [](ChipConfig c)
    {
        c.readWrapsInBlock = true;
        return c;
    };
    const Case cases[] = {
        {"24xx1025, block 0", wrapping(MakeChip(131072, 128, 16, 5)), 0xFFFE, {0xFFFE, 0xFFFF, 0x0, 0x1}},
        {"24xx1025, block 1",
         wrapping(MakeChip(131072, 128, 16, 5)),
         0x1FFFE,
         {0x1FFFE, 0x1FFFF, 0x10000, 0x10001}},
        {"24xx1025, as before", MakeChip(131072, 128, 16, 5), 0xFFFE, {0xFFFE, 0xFFFF, 0x10000, 0x10001}},
        {"ST24C08, block 1", wrapping(MakeChip(1024, 16, 8, 2)), 0x1FF, {0x1FF, 0x100, 0x101}},
        {"no block bits", wrapping(MakeChip(256, 8, 8, 0)), 0xFF, {0xFF, 0x0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        standin::EmulatedChip chip(c.chip);
        // Every cell is filled with a value derived from its index, so expected is built from the
        // same memory the read sees.
        for (uint32_t i = 0; i < chip.Size(); ++i)
            chip.Memory()[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
        Bytes expected;
        for (uint32_t cell : c.cells)
            expected.push_back(chip.Memory()[cell]);
        Bytes got(c.cells.size());
        // One read call of cells.size() bytes from 'from' must visit exactly the cells listed, in
        // order.
        chip.Read(c.from, got.data(), got.size());
        EXPECT_EQ(got, expected);
        // The address counter follows the wrap: a current-address read goes on from there.
        EXPECT_EQ(chip.Pointer(), c.cells.back() + 1);
    }
}

// Each case uses a fresh session and must leave exactly one violation whose text contains the
// expected phrase.
TEST(StandinAdapter, RecordsProtocolViolations)
{
    struct Case
    {
        const char* name;
        int type;
        Bytes request;
        bool replies;
        const char* violation;
    } cases[] = {
        {"bad checksum", 1, {0x05, 0x00, 0x01, 0x01, 0x01, 0x00, 0x02}, false, "bad checksum"},
        {"wrong type", 7, RawClient::Frame(0x0101, 1, {}), true, "wrong device type"},
        {"count byte", 1, RawClient::Frame(0x0112, 1, {0xA0, 0x00, 0x02, 0, 0, 0, 0, 1, 0}), true,
         "count byte 2"},
        {"unknown", 1, RawClient::Frame(0x0177, 1, {}), true, "unknown command"},
        {"short payload", 1, RawClient::Frame(0x0107, 1, {1, 2}), true, "payload of 2 bytes"},
        {"analog on type 1", 1, RawClient::Frame(0x0730, 1, {}), true, "wrong device type"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Session s(c.type);
        ASSERT_TRUE(s.client.Send(c.request));
        Bytes reply;
        // A case that gets no reply only waits 200 ms before the read gives up.
        EXPECT_EQ(s.client.ReadFrame(reply, c.replies ? kDeadlineMs : 200), c.replies);
        // When no reply comes, the read above does not show the adapter saw the frame; waiting for
        // the request does, before Violations is checked.
        ASSERT_TRUE(s.adapter.WaitForRequests(1));
        const auto violations = s.adapter.Violations();
        ASSERT_EQ(violations.size(), 1u);
        EXPECT_NE(violations[0].find(c.violation), std::string::npos) << violations[0];
    }
    Session s;
    // A length field of 2 cannot frame anything, so the adapter ends the connection instead of
    // waiting.
    ASSERT_TRUE(s.client.Send({0x02, 0x00, 0x01, 0x01}));
    EXPECT_TRUE(s.client.WaitClosed());
    ASSERT_EQ(s.adapter.Violations().size(), 1u);
    EXPECT_NE(s.adapter.Violations()[0].find("bad length"), std::string::npos);
}

TEST(StandinAdapter, ScriptedFaultsShapeTheReply)
{
    // The normal reply to OPEN with id 1, used by the cases that send it after an extra frame.
    const Bytes ok = {0x06, 0x00, 0x01, 0x81, 0x01, 0x00, 0x00, 0x81};
    struct Case
    {
        const char* name;
        Fault fault;
        Bytes expected; // every byte the client receives before the deadline
    } cases[] = {
        {"silence", Fault::Of(FaultKind::Silence), {}},
        {"bad checksum",
         Fault::Of(FaultKind::BadChecksum),
         {0x06, 0x00, 0x01, 0x81, 0x01, 0x00, 0x00, 0x81 ^ 0x5A}},
        {"wrong command",
         Fault::Of(FaultKind::WrongCommand),
         {0x06, 0x00, 0x02, 0x81, 0x01, 0x00, 0x00, 0x82}},
        {"wrong command given",
         Fault::Of(FaultKind::WrongCommand, 0, 0x8109),
         {0x06, 0x00, 0x09, 0x81, 0x01, 0x00, 0x00, 0x89}},
        {"empty payload", Fault::Of(FaultKind::EmptyPayload), {0x05, 0x00, 0x01, 0x81, 0x01, 0x00, 0x81}},
        {"result", Fault::Of(FaultKind::Result, 0, 0x20), {0x06, 0x00, 0x01, 0x81, 0x01, 0x00, 0x20, 0xA1}},
        {"other id", Fault::Of(FaultKind::OtherId),
         Cat({{0x06, 0x00, 0x01, 0x81, 0x02, 0x00, 0x00, 0x82}, ok})},
        {"duplicate", Fault::Of(FaultKind::Duplicate, 0, -1), Cat({ok, ok})},
        {"duplicate with result", Fault::Of(FaultKind::Duplicate, 0, 0x21),
         Cat({ok, {0x06, 0x00, 0x01, 0x81, 0x01, 0x00, 0x21, 0xA0}})},
        {"unsolicited", Fault::Of(FaultKind::Unsolicited),
         Cat({{0x07, 0x00, 0x50, 0x01, 0x00, 0x00, 0x01, 0x02, 0x52}, ok})},
        {"short frame", Fault::Of(FaultKind::ShortFrame), Cat({{0x03, 0x00, 0xAA, 0xBB, 0xCC}, ok})},
        {"length field one short",
         Fault::Of(FaultKind::LengthField, 0, -1),
         {0x05, 0x00, 0x01, 0x81, 0x01, 0x00, 0x00, 0x81}},
        {"byte by byte", Fault::Of(FaultKind::ByteByByte), ok},
        {"delay", Fault::Of(FaultKind::Delay, 0, 30), ok},
        {"other command", Fault::Of(FaultKind::Silence, 0x0102), ok},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Session s;
        s.adapter.AddFault(c.fault);
        ASSERT_TRUE(s.client.Send(RawClient::Frame(0x0101, 1, {})));
        Bytes got;
        if (c.expected.empty())
        {
            // Silence means not even one byte arrives within 200 ms.
            EXPECT_FALSE(s.client.Read(got, 1, 200));
        }
        else
        {
            ASSERT_TRUE(s.client.Read(got, c.expected.size()));
            EXPECT_EQ(got, c.expected);
        }
        // The fault was used up: the next request is answered normally.
        EXPECT_EQ(s.client.Ask(0x0101, 2, {}), (Bytes{0x00}));
        // Scripted faults shape replies only and must not count as the client's violations.
        EXPECT_TRUE(s.adapter.Violations().empty());
    }
}

// skip=1 lets the first matching 0x0113 pass, and times=2 applies result 0x21 to the next two. The
// 0x0101 request does not count toward skip because its command differs.
TEST(StandinAdapter, FaultsMatchByCommandSkipAndCount)
{
    Session s;
    Fault f = Fault::Of(FaultKind::Result, 0x0113, 0x21);
    f.skip = 1;
    f.times = 2;
    s.adapter.AddFault(f);
    Fault payload = Fault::Of(FaultKind::Payload, 0x0109);
    payload.bytes = {0x00, 0x01};
    s.adapter.AddFault(payload);
    const Bytes write{0xA0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x42};
    EXPECT_EQ(s.client.Ask(0x0101, 1, {}), (Bytes{0x00}));
    EXPECT_EQ(s.client.Ask(0x0113, 2, write), (Bytes{0x00}));
    EXPECT_EQ(s.client.Ask(0x0113, 3, write), (Bytes{0x21}));
    EXPECT_EQ(s.client.Ask(0x0113, 4, write), (Bytes{0x21}));
    EXPECT_EQ(s.client.Ask(0x0113, 5, write), (Bytes{0x00}));
    // The Payload fault replaces the reply payload with its bytes.
    EXPECT_EQ(s.client.Ask(0x0109, 6, {}), (Bytes{0x00, 0x01}));
    Fault cut = Fault::Of(FaultKind::ShortData, 0x0112, 3);
    s.adapter.AddFault(cut);
    // Reading 4 bytes comes back with just one data byte under this fault.
    EXPECT_EQ(s.client.Ask(0x0112, 7, {0xA0, 0x00, 0x01, 0, 0, 0, 0, 0x04, 0x00}), (Bytes{0x00, 0x42}));
}

TEST(StandinAdapter, CloseFaultEndsTheConnectionAndTheNextOneIsServed)
{
    StandinAdapter adapter(1);
    ASSERT_TRUE(adapter.Start());
    // Only the 0x0102 request triggers the close, so the OPEN before it is answered.
    adapter.AddFault(Fault::Of(FaultKind::Close, 0x0102));
    {
        RawClient client;
        ASSERT_TRUE(client.Connect(adapter.Port()));
        EXPECT_EQ(client.Ask(0x0101, 1, {}), (Bytes{0x00}));
        ASSERT_TRUE(client.Send(RawClient::Frame(0x0102, 2, {})));
        EXPECT_TRUE(client.WaitClosed());
    }
    // Connecting again only after the adapter has finished with the first connection.
    ASSERT_TRUE(adapter.WaitForClosedConnections(1));
    RawClient second;
    ASSERT_TRUE(second.Connect(adapter.Port()));
    EXPECT_EQ(second.Ask(0x0101, 1, {}), (Bytes{0x00}));
    const auto requests = adapter.Requests();
    // The list spans connections: OPEN and the closing request on connection 1, then OPEN on
    // connection 2.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].connection, 2);
    EXPECT_EQ(adapter.GetStats().connections, 2u);
}

TEST(StandinAdapter, BlockHoldsTheRequestUntilReleased)
{
    Session s(1, {MakeChip(256, 8, 8, 0, 0, 0x00)});
    s.adapter.AddFault(Fault::Of(FaultKind::Block, 0x0113));
    ASSERT_TRUE(s.client.Send(RawClient::Frame(0x0113, 1, {0xA0, 0x00, 0x01, 0, 0, 0, 0x10, 0x77})));
    // Returns once the request is held, before it is carried out.
    ASSERT_TRUE(s.adapter.WaitForBlocked());
    // Blocked before it is carried out: the memory is still untouched.
    EXPECT_EQ(s.adapter.ReadMemory(0, 0x10, 1), (Bytes{0x00}));
    s.adapter.Release();
    Bytes reply;
    ASSERT_TRUE(s.client.ReadFrame(reply));
    // Index 6 is the first payload byte, the result.
    EXPECT_EQ(reply[6], 0x00);
    EXPECT_EQ(s.adapter.ReadMemory(0, 0x10, 1), (Bytes{0x77}));
    // Release clears the blocked state once the request has been served.
    EXPECT_FALSE(s.adapter.GetStats().blocked);
}

TEST(StandinAdapter, StopEndsABlockedRequestAndTheConnection)
{
    auto adapter = std::make_unique<StandinAdapter>(1);
    ASSERT_TRUE(adapter->Start());
    RawClient client;
    ASSERT_TRUE(client.Connect(adapter->Port()));
    adapter->AddFault(Fault::Of(FaultKind::Block));
    ASSERT_TRUE(client.Send(RawClient::Frame(0x0101, 1, {})));
    ASSERT_TRUE(adapter->WaitForBlocked());
    // Destroying the adapter while a request is held must not hang; it must end the request and
    // close the client's connection.
    adapter.reset();
    EXPECT_TRUE(client.WaitClosed());
}

TEST(StandinAdapter, WriteCycleTimeNacksUntilTheChipIsReady)
{
    Session s(1, {MakeChip(256, 8, 8, 0, 0, 0x00)});
    // 2000 ms keeps the chip busy for the rest of this first part.
    s.adapter.SetWriteCycleMs(2000);
    const Bytes head{0xA0, 0x00, 0x01, 0, 0, 0, 0x00};
    EXPECT_EQ(s.client.Ask(0x0113, 1, Cat({head, {0x01}})), (Bytes{0x00}));
    // The second write arrives inside the write cycle of the first and is NACKed with 0x20; reads
    // are NACKed the same way.
    EXPECT_EQ(s.client.Ask(0x0113, 2, Cat({head, {0x02}})), (Bytes{0x20}));
    EXPECT_EQ(s.client.Ask(0x0112, 3, Cat({head, {0x01, 0x00}})), (Bytes{0x20}));
    // Polling for 5 ms cannot outlast a 2 s write cycle.
    EXPECT_EQ(s.client.Ask(0x0119, 4, {0xA0, 0x00, 0x05, 0x00, 0x01, 0, 0, 0, 0x00, 0x03}), (Bytes{0x25}));
    // Only the first write reached memory.
    EXPECT_EQ(s.adapter.ReadMemory(0, 0, 1), (Bytes{0x01}));
    s.adapter.SetWriteCycleMs(20);
    // Polling long enough waits out the write cycle before and after the write.
    EXPECT_EQ(s.client.Ask(0x0119, 5, {0xA0, 0x00, 0x10, 0x27, 0x01, 0, 0, 0, 0x00, 0x04}), (Bytes{0x00}));
    // Sent straight after the previous write, this one has to wait out that write's cycle first.
    EXPECT_EQ(s.client.Ask(0x0119, 6, {0xA0, 0x00, 0x10, 0x27, 0x01, 0, 0, 0, 0x01, 0x05}), (Bytes{0x00}));
    EXPECT_EQ(s.adapter.ReadMemory(0, 0, 2), (Bytes{0x04, 0x05}));
}

TEST(StandinAdapter, StuckBitSurvivesWrites)
{
    Session s(1, {MakeChip(256, 8, 8, 0, 0, 0x00)});
    // Cell 0x21 is set up so that its lowest bit stays 1.
    s.adapter.StickBits(0, 0x21, 0x01, 0x01);
    EXPECT_EQ(s.client.Ask(0x0113, 1, {0xA0, 0x00, 0x01, 0, 0, 0, 0x20, 0x00, 0x00, 0x00}), (Bytes{0x00}));
    // Zeros were written to 0x20..0x22, yet 0x21 still reads 0x01.
    EXPECT_EQ(s.adapter.ReadMemory(0, 0x20, 3), (Bytes{0x00, 0x01, 0x00}));
}

TEST(StandinAdapter, SequenceAndRawStepsTalkToTheChip)
{
    // The chip is strapped to address 2, so it answers at slave 0xA4/0xA5 and not at 0xA0.
    Session s(1, {MakeChip(256, 16, 8, 0, 2, 0x00)});
    s.adapter.WriteMemory(0, 0x40, {0x10, 0x11, 0x12, 0x13, 0x14});
    // Write 0x40 as the address to slave 0xA4, then read 3 and 2 bytes.
    const Bytes sequence{0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0xA4, 0x40,
                         0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x02, 0x00};
    EXPECT_EQ(s.client.Ask(0x0114, 1, sequence), (Bytes{0x00, 0x03, 0x00, 0x10, 0x11, 0x12, 0x13, 0x14}));
    // A slave that is not on the bus: NACK at the first step.
    const Bytes missing{0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0xA0, 0x40, 0x01, 0x00, 0x01, 0x00};
    EXPECT_EQ(s.client.Ask(0x0114, 2, missing), (Bytes{0x20, 0x00, 0x00}));

    // START, address for writing, word address, two data bytes, STOP: a page write.
    EXPECT_EQ(s.client.Ask(0x0115, 3, {}), (Bytes{0x00}));
    EXPECT_EQ(s.client.Ask(0x0116, 4, {0xA4, 0x00}), (Bytes{0x00}));
    EXPECT_EQ(s.client.Ask(0x0116, 5, {0x80, 0x00}), (Bytes{0x00}));
    EXPECT_EQ(s.client.Ask(0x0116, 6, {0xAB, 0x00}), (Bytes{0x00}));
    EXPECT_EQ(s.client.Ask(0x0116, 7, {0xCD, 0x01}), (Bytes{0x00}));
    // The bytes are not in memory until STOP, which carries out the page write.
    EXPECT_EQ(s.adapter.ReadMemory(0, 0x80, 1), (Bytes{0x00}));
    EXPECT_EQ(s.client.Ask(0x0118, 8, {}), (Bytes{0x00}));
    EXPECT_EQ(s.adapter.ReadMemory(0, 0x80, 2), (Bytes{0xAB, 0xCD}));
    // START, address for reading, two GETs continue from the pointer the write left.
    EXPECT_EQ(s.client.Ask(0x0104, 9, {}), (Bytes{0x00}));
    EXPECT_EQ(s.client.Ask(0x0115, 10, {}), (Bytes{0x00}));
    // 0xA0 is not this chip, so the step is NACKed.
    EXPECT_EQ(s.client.Ask(0x0116, 11, {0xA0, 0x00}), (Bytes{0x20}));
    EXPECT_EQ(s.client.Ask(0x0116, 12, {0xA5, 0x00}), (Bytes{0x00}));
    s.adapter.WriteMemory(0, 0x82, {0x99});
    // The write ended after 0x81, so the GET reads 0x82, which was set to 0x99 just before.
    EXPECT_EQ(s.client.Ask(0x0117, 13, {0x01}), (Bytes{0x00, 0x99}));
    EXPECT_EQ(s.client.Ask(0x0118, 14, {}), (Bytes{0x00}));
    EXPECT_TRUE(s.adapter.Violations().empty());
}

TEST(StandinAdapter, CommonRequestsOfAnyType)
{
    // Type 7 with no chips: these requests work without any EEPROM.
    Session s(7, {});
    s.adapter.SetInputs(0x44332211);
    s.adapter.SetAnalogValues({1, 0x01020304});
    s.adapter.SetStatusText("ready");
    const Bytes info = s.client.Ask(0x0709, 1, {});
    ASSERT_EQ(info.size(), 21u);
    EXPECT_EQ(info[0], 0x00);
    // The device type appears at index 19 of the 21-byte info reply.
    EXPECT_EQ(info[19], 7);
    EXPECT_EQ(s.client.Ask(0x070A, 2, {}), (Bytes{0x00, 'r', 'e', 'a', 'd', 'y'}));
    EXPECT_EQ(s.client.Ask(0x0741, 3, {0x0F, 0x00, 0x00, 0x00}), (Bytes{0x00}));
    EXPECT_EQ(s.adapter.Outputs(), 0x0Fu);
    // The inputs come back as LE32 11 22 33 44, followed by the outputs just set.
    EXPECT_EQ(s.client.Ask(0x0740, 4, {}), (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x0F, 0x00, 0x00, 0x00}));
    // Each analog value is sent as LE32 in order: 1, then 0x01020304 as 04 03 02 01.
    EXPECT_EQ(s.client.Ask(0x0730, 5, {}), (Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(s.client.Ask(0x070C, 6, {}), (Bytes{0x00}));
    EXPECT_TRUE(s.adapter.Violations().empty());
}

TEST(StandinAdapter, DescribesRequestsForTheVerboseLog)
{
    standin::Request r;
    r.connection = 1;
    r.command = 0x0112;
    r.id = 5;
    r.payload = {0xA6, 0x00, 0x02, 0x00, 0x00, 0x12, 0x34, 0x10, 0x00};
    // The second argument is the result to log; the payload with count byte 2 yields address
    // 0x1234 and LE16 length 16.
    EXPECT_EQ(StandinAdapter::Describe(r, 0),
              "conn 1 id 5 READ EEPROM (0x0112) slave 0xa6 address 0x1234 length 16 -> 0x00");
    r.command = 0x0101;
    r.payload.clear();
    // -1 stands for a request that got no reply.
    EXPECT_EQ(StandinAdapter::Describe(r, -1), "conn 1 id 5 OPEN (0x0101) payload 0 bytes -> no reply");
}
