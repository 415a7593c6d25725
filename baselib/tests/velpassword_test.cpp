/*
 * Tests CVelPassword, which stores a password either as given (mode 0) or, when constructed with
 * 1, as the output of the static Scramble. The table tests check Scramble, Set and Get, the == and
 * != comparisons, and the hex text form that << writes and >> reads back. The last two tests drive
 * ReadFromConsole from a pseudo terminal and from a pipe. They check the stored value and the line
 * of asterisks it writes to a second descriptor.
 */
#include "testfiles.h"
#include "velpassword.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace
{

using testsupport::Bytes;

// One row: the input, the bytes Scramble must yield, and the lowercase hex that << writes for an
// object holding them; the hex also labels a failing row.
struct ScrambleCase
{
    std::string text;
    std::string scrambled;
    const char* hex;
};

TEST(Password, ScrambleTable)
{
    const ScrambleCase cases[] = {
        {"abc", Bytes({0x01, 0x60, 0x00}), "016000"},
        {"quarnsley", Bytes({0x01, 0x7d, 0x15, 0x6e, 0x09, 0x73, 0x16, 0x7a, 0x0a}), "017d156e0973167a0a"},
        {"x", Bytes({0x01}), "01"},
        {"\xff", Bytes({0x01}), "01"},
        {"", "", ""},
        // Zero bytes in and out.
        {Bytes({0x00, 0x00}), Bytes({0x02, 0x00}), "0200"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(CVelPassword::Scramble(c.text), c.scrambled) << c.hex;
        // In mode 1 Set stores Scramble(text), so Get must equal the direct call above.
        CVelPassword p(1);
        p.Set(c.text);
        EXPECT_EQ(p.Get(), c.scrambled);
        std::ostringstream os;
        os << p;
        EXPECT_EQ(os.str(), c.hex);
    }
    // The length byte takes part modulo 256.
    const std::string long256(256, 'a');
    EXPECT_EQ(CVelPassword::Scramble(long256)[0], 0);
}

TEST(Password, Equality)
{
    // plain is mode 0 and stores text as given, so it equals a scrambled object only when handed
    // the already scrambled bytes.
    CVelPassword a(1), b(1), plain(0);
    a.Set("secret");
    b.Set("secret");
    EXPECT_TRUE(a == b);
    plain.Set(CVelPassword::Scramble("secret"));
    EXPECT_TRUE(a == plain);
    plain.Set("secret");
    EXPECT_FALSE(a == plain);
    EXPECT_TRUE(a != plain);

    // A second value replaces the first in both modes.
    a.Set("other");
    EXPECT_EQ(a.Get(), CVelPassword::Scramble("other"));
    plain.Set("other");
    EXPECT_EQ(plain.Get(), "other");
}

// text is parsed with >>; stored is the expected Get afterwards, and rest is what getline still
// finds in the stream.
struct HexReadCase
{
    const char* text;
    std::string stored;
    const char* rest;
};

TEST(Password, HexTextReadsTheStoredBytes)
{
    const HexReadCase cases[] = {
        {"0A0b", Bytes({0x0A, 0x0B}), ""},
        {"016000", Bytes({0x01, 0x60, 0x00}), ""},
        {"  ff00 next", Bytes({0xFF, 0x00}), " next"},
        {"abc", Bytes({0xAB}), ""}, // a last unpaired digit is ignored
        {"", "", ""},
    };
    // Both modes run. The read stores the hex bytes as they are, without scrambling even in mode
    // 1, and replaces the earlier "previous" value.
    for (int mode : {0, 1})
        for (const auto& c : cases)
        {
            CVelPassword p(mode);
            p.Set("previous");
            std::istringstream is(c.text);
            is >> p;
            EXPECT_EQ(p.Get(), c.stored) << c.text;
            // A read that used up the input sets eofbit, and getline would then return nothing, so
            // the state is cleared first.
            is.clear();
            std::string rest;
            std::getline(is, rest);
            EXPECT_EQ(rest, c.rest) << c.text;
            // The mode survives the read: the next Set still scrambles (or not).
            p.Set("abc");
            // The bytes 01 60 00 are Scramble("abc") as pinned in the first table.
            EXPECT_EQ(p.Get(), mode ? Bytes({0x01, 0x60, 0x00}) : "abc");
        }
    // Written and read back unchanged.
    CVelPassword a(1), b(1);
    a.Set("quarnsley");
    std::stringstream ss;
    ss << std::hex << a;
    // std::hex was set before writing, yet the base is decimal afterwards, so << leaves basefield
    // at dec rather than restoring it.
    EXPECT_EQ(ss.flags() & std::ios::basefield, std::ios::dec);
    ss >> b;
    EXPECT_TRUE(a == b);
}

// Waits until the terminal's echo is off, i.e. the reader is ready for keys.
bool WaitForNoEcho(int fd)
{
    // Polls for up to ten seconds, yielding between checks. A false return fails the test instead
    // of hanging when the reader never turns echo off.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline)
    {
        termios t{};
        if (tcgetattr(fd, &t) == 0 && !(t.c_lflag & ECHO))
            return true;
        std::this_thread::yield();
    }
    return false;
}

// Collects only what is already pending on fd. poll with a zero timeout ends the loop as soon as
// nothing is readable, so it never blocks.
std::string Drain(int fd)
{
    std::string out;
    char buf[64];
    for (;;)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            return out;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// keys are written to the master side of the terminal; stored is the expected Get and shown what
// ReadFromConsole writes to the output pipe.
struct ConsoleCase
{
    const char* name;
    std::string keys;
    std::string stored;
    const char* shown;
};

TEST(Password, ReadFromTerminal)
{
    // Byte 13 ends each entry. The pair 0, 72 is dropped as a whole, while 127 is stored as an
    // ordinary byte and shown as an asterisk.
    const ConsoleCase cases[] = {
        {"cursor key dropped", Bytes({'s', 'e', 0, 72, 13}), "se", "**\n"},
        {"backspace is a key like any other", Bytes({'a', 127, 'b', 13}), Bytes({'a', 127, 'b'}), "***\n"},
        {"empty entry", Bytes({13}), "", "\n"},
    };
    for (const auto& c : cases)
    {
        // Each case opens a fresh pseudo terminal pair; O_NOCTTY keeps it from becoming the
        // controlling terminal of the test process.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0)
            GTEST_SKIP() << "no pseudo terminals on this machine";
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        termios before{};
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        // Echo must be on beforehand, so that seeing it off during the read and restored
        // afterwards proves the reader changed and reset it.
        ASSERT_TRUE(before.c_lflag & ECHO);

        CVelPassword p(0);
        // The reader blocks on the slave until a 13 arrives, so it runs on its own thread. Keys
        // are written only once echo is off, so the terminal itself echoes none.
        std::thread reader([&] { p.ReadFromConsole(slave, out[1]); });
        ASSERT_TRUE(WaitForNoEcho(slave)) << c.name;
        ASSERT_EQ(write(master, c.keys.data(), c.keys.size()), static_cast<ssize_t>(c.keys.size()));
        reader.join();

        EXPECT_EQ(p.Get(), c.stored) << c.name;
        EXPECT_EQ(Drain(out[0]), c.shown) << c.name;
        // Nothing was echoed to the terminal, and its settings are back.
        EXPECT_EQ(Drain(master), "") << c.name;
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        close(out[0]);
        close(out[1]);
        close(slave);
        close(master);
    }
}

TEST(Password, ReadFromPipe)
{
    // Pipe input has no terminal settings. The write end is closed before reading, so end of input
    // can finish an entry that has no line end.
    const struct
    {
        std::string input;
        std::string stored;
        const char* shown;
    } cases[] = {
        {"pass\nrest", "pass", "****\n"},
        {"no line end", "no line end", "***********\n"},
        {std::string("a\0", 2), "a", "*\n"},
    };
    // Rows: a newline ends the entry and "rest" stays unread, a zero byte also ends it, and in
    // mode 1 the text read is scrambled as Set does.
    for (int mode : {0, 1})
        for (const auto& c : cases)
        {
            int in[2], out[2];
            ASSERT_EQ(pipe(in), 0);
            ASSERT_EQ(pipe(out), 0);
            ASSERT_EQ(write(in[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
            close(in[1]);
            CVelPassword p(mode);
            p.ReadFromConsole(in[0], out[1]);
            EXPECT_EQ(p.Get(), mode ? CVelPassword::Scramble(c.stored) : c.stored);
            EXPECT_EQ(Drain(out[0]), c.shown);
            close(in[0]);
            close(out[0]);
            close(out[1]);
        }
}

} // namespace
