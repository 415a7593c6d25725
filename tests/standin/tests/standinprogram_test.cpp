// The standin-adapter program as a person starts it: it prints where it listens, answers on that
// port, logs each request with --verbose and ends cleanly on SIGTERM.
#include "testfiles.h"
#include "testsocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn, so the child gets the test's environment.
extern char** environ;

namespace
{

std::string ProgramPath()
{
    return testsupport::ExecutableDirectory() + "standin-adapter";
}

// The program with its standard output on a pipe.
class Program
{
public:
    // Both stdout and stderr go to the pipe's write end. O_CLOEXEC closes the original pipe ends
    // in the child, while the duplicated descriptors 1 and 2 stay open.
    explicit Program(const std::vector<std::string>& oArgs)
    {
        int aPipe[2];
        EXPECT_EQ(::pipe2(aPipe, O_CLOEXEC), 0);
        posix_spawn_file_actions_t oActions;
        posix_spawn_file_actions_init(&oActions);
        posix_spawn_file_actions_adddup2(&oActions, aPipe[1], 1);
        posix_spawn_file_actions_adddup2(&oActions, aPipe[1], 2);
        const std::string oPath = ProgramPath();
        std::vector<char*> oArgv{const_cast<char*>(oPath.c_str())};
        for (const std::string& oArg : oArgs)
        {
            oArgv.push_back(const_cast<char*>(oArg.c_str()));
        }
        oArgv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&m_iPid, oPath.c_str(), &oActions, nullptr, oArgv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&oActions);
        ::close(aPipe[1]);
        m_iOut = aPipe[0];
    }

    // Kills and reaps a child that is still running. Wait resets the pid, so a test that already
    // waited skips this.
    ~Program()
    {
        if (m_iPid > 0)
        {
            ::kill(m_iPid, SIGKILL);
            Wait();
        }
        ::close(m_iOut);
    }

    // The next line of output, or "" when none comes within the deadline.
    std::string Line(int iTimeoutMs = 10000)
    {
        // Partial output stays in m_oBuffer between calls; the result is "" on timeout or end of
        // file.
        const auto oDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
        for (;;)
        {
            const size_t nEnd = m_oBuffer.find('\n');
            if (nEnd != std::string::npos)
            {
                const std::string oLine = m_oBuffer.substr(0, nEnd);
                m_oBuffer.erase(0, nEnd + 1);
                return oLine;
            }
            const auto llLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    oDeadline - std::chrono::steady_clock::now())
                                    .count();
            pollfd oPoll{m_iOut, POLLIN, 0};
            if (llLeft <= 0 || ::poll(&oPoll, 1, static_cast<int>(llLeft)) <= 0)
            {
                return "";
            }
            char aChunk[512];
            const ssize_t n = ::read(m_iOut, aChunk, sizeof aChunk);
            if (n <= 0)
            {
                return "";
            }
            m_oBuffer.append(aChunk, static_cast<size_t>(n));
        }
    }

    int Wait()
    {
        int iStatus = 0;
        ::waitpid(m_iPid, &iStatus, 0);
        m_iPid = -1;
        // A child ended by a signal gives -1.
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    }

    void Signal(int iSignal) { ::kill(m_iPid, iSignal); }

private:
    pid_t m_iPid = -1;
    int m_iOut = -1;
    std::string m_oBuffer;
};

// One connection per call. It reads until nReply bytes have come, a 10 s poll times out, or the
// peer closes.
std::vector<uint8_t> Exchange(uint16_t usPort, const std::vector<uint8_t>& oRequest, size_t nReply)
{
    const int iFd = testsupport::ConnectLoopback(usPort);
    std::vector<uint8_t> oReply;
    if (iFd >= 0 &&
        ::send(iFd, oRequest.data(), oRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(oRequest.size()))
    {
        while (oReply.size() < nReply)
        {
            pollfd oPoll{iFd, POLLIN, 0};
            uint8_t aBuffer[256];
            if (::poll(&oPoll, 1, 10000) <= 0)
            {
                break;
            }
            const ssize_t n = ::recv(iFd, aBuffer, sizeof aBuffer, 0);
            if (n <= 0)
            {
                break;
            }
            oReply.insert(oReply.end(), aBuffer, aBuffer + n);
        }
    }
    if (iFd >= 0)
    {
        ::close(iFd);
    }
    return oReply;
}

} // namespace

TEST(StandinProgram, ServesOnThePortItPrintsAndLogsEachRequest)
{
    Program oProgram({"--port", "0", "--verbose", "--chip",
                      "size=512,page=16,bits=8,usage=1,strap=1,fill=0x3c,wrap=block"});
    const std::string oFirst = oProgram.Line();
    // With port 0 a free port is chosen, so the real port is parsed from after the last colon of
    // the first line.
    ASSERT_NE(oFirst.find("device type 1 listening on 127.0.0.1:"), std::string::npos) << oFirst;
    const uint16_t usPort = static_cast<uint16_t>(std::stoi(oFirst.substr(oFirst.rfind(':') + 1)));
    // READ EEPROM of 2 bytes at 0x1FE on chip 1 (slave 0xA6, block bit set).
    const std::vector<uint8_t> oReply = Exchange(
        usPort,
        {0x0E, 0x00, 0x12, 0x01, 0x03, 0x00, 0xA6, 0x00, 0x01, 0x00, 0x00, 0x01, 0xFE, 0x02, 0x00, 0x4A}, 10);
    // The two cells hold the fill value 0x3C; the length 8 is 3 payload bytes plus 5.
    EXPECT_EQ(oReply, (std::vector<uint8_t>{0x08, 0x00, 0x12, 0x81, 0x03, 0x00, 0x00, 0x3C, 0x3C, 0x90}));
    // With count byte 1 the log shows only the last sub-address byte, 0xfe.
    EXPECT_EQ(oProgram.Line(), "conn 1 id 3 READ EEPROM (0x0112) slave 0xa6 address 0xfe length 2 -> 0x00");
    oProgram.Signal(SIGTERM);
    // SIGTERM makes the program print its summary and exit with status 0.
    EXPECT_EQ(oProgram.Line(), "standin-adapter: stopped after 1 requests");
    EXPECT_EQ(oProgram.Wait(), 0);
}

TEST(StandinProgram, RefusesBadArguments)
{
    const std::vector<std::vector<std::string>> aCases = {{"--chip", "size=abc"},
                                                          {"--chip", "colour=3"},
                                                          {"--chip", "wrap=page"},
                                                          {"--port", "70000"},
                                                          {"--type"},
                                                          {"--frobnicate"}};
    for (const auto& oArgs : aCases)
    {
        Program oProgram(oArgs);
        // Each case must be refused with a "bad argument" line and exit status 2.
        EXPECT_NE(oProgram.Line().find("bad argument"), std::string::npos) << oArgs[0];
        EXPECT_EQ(oProgram.Wait(), 2) << oArgs[0];
    }
}
