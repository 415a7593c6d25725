#include "htmlhelp.h"

#include "testtempdir.h"
#include "velpath.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// How long a started viewer stand-in may take to report; generous for a busy machine.
constexpr std::chrono::seconds kDeadline{10};

// A stand-in viewer: reports how it was started through a FIFO, records SIGTERM in a
// log file and otherwise runs until it is ended.
const char kViewerScript[] = "#!/bin/sh\n"
                             "trap 'echo TERM >> \"$HELP_TEST_DIR/term.log\"; exit 0' TERM\n"
                             "leak=no; [ -e /proc/$$/fd/$HELP_TEST_LEAK_FD ] && leak=yes\n"
                             "blk=$(grep SigBlk /proc/$$/status | cut -f2)\n"
                             "ign=$(grep SigIgn /proc/$$/status | cut -f2)\n"
                             "echo \"pid=$$ file=$1 lcall=${LC_ALL-unset} leak=$leak blk=$blk ign=$ign\" "
                             "> \"$HELP_TEST_DIR/ready\"\n"
                             "while :; do sleep 1 & wait $!; done\n";

void WriteViewer(const std::string& path, const char* script = kViewerScript)
{
    std::ofstream(path) << script;
    chmod(path.c_str(), 0755);
}

// Waits (with a deadline) for the viewer's report line on the FIFO.
std::string ReadReport(int fifo)
{
    std::string text;
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end)
    {
        pollfd fd{fifo, POLLIN, 0};
        if (poll(&fd, 1, 1000) <= 0)
            continue;
        char buffer[512];
        const ssize_t got = read(fifo, buffer, sizeof buffer);
        if (got > 0)
            text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// The process id in the viewer's report ("pid=N"), 0 when the report has none.
pid_t ReportedPid(const std::string& report)
{
    const std::size_t at = report.find("pid=");
    return at == std::string::npos ? 0 : static_cast<pid_t>(std::stol(report.substr(at + 4)));
}

// Shows the help and waits for the viewer's report; the viewer's process id, 0 when none came.
pid_t ShowAndAwaitViewer(CHtmlHelp& help, int fifo)
{
    if (!help.ShowHelp())
        return 0;
    return ReportedPid(ReadReport(fifo));
}

class HtmlHelpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_oDir = testsupport::MakeTempDir("chipwright-help-");
        setenv("HELP_TEST_DIR", m_oDir.c_str(), 1);
        m_oSavedPath = getenv("PATH");
        // The help file lies in a folder of its own below the executable's folder, as
        // tests run in parallel.
        m_oHelpDir = testsupport::MakeTempDir("x");
        m_oHelpDir = GetModuleDirectory() + "helptest-" + m_oHelpDir.substr(m_oHelpDir.rfind('/') + 1);
        mkdir(m_oHelpDir.c_str(), 0755);
        std::ofstream(m_oHelpDir + "/Chipwright.chm") << "help";
        m_oRelativeHelp = m_oHelpDir.substr(GetModuleDirectory().size()) + "/Chipwright.chm";
        CHtmlHelp::SetViewerOverride(nullptr);
    }

    void TearDown() override
    {
        setenv("PATH", m_oSavedPath.c_str(), 1);
        CHtmlHelp::SetViewerOverride(nullptr);
        EXPECT_TRUE(testsupport::RemoveTree(m_oDir)) << m_oDir;
        EXPECT_TRUE(testsupport::RemoveTree(m_oHelpDir)) << m_oHelpDir;
    }

    // The FIFO on which the stand-in viewers report, opened for reading; -1 (and a failure) when
    // it cannot be made.
    // The stand-in viewer of script as the viewer, and the FIFO of its reports (-1 on failure).
    int UseViewer(const char* script = kViewerScript)
    {
        const std::string viewer = m_oDir + "/xchm";
        WriteViewer(viewer, script);
        CHtmlHelp::SetViewerOverride(viewer.c_str());
        return OpenReports();
    }

    int OpenReports()
    {
        const std::string path = m_oDir + "/ready";
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        const int fifo = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fifo, 0);
        return fifo;
    }

    std::string MakeBinDir(const std::string& name, std::initializer_list<const char*> viewers)
    {
        const std::string dir = m_oDir + "/" + name;
        mkdir(dir.c_str(), 0755);
        for (const char* viewer : viewers)
            WriteViewer(dir + "/" + viewer);
        return dir;
    }

    std::string m_oDir;
    std::string m_oSavedPath;
    std::string m_oHelpDir;
    std::string m_oRelativeHelp;
};

TEST_F(HtmlHelpTest, ViewerIsSearchedOnPathOnce)
{
    const std::string both = MakeBinDir("both", {"xchm", "kchmviewer"});
    const std::string kchm = MakeBinDir("kchm", {"kchmviewer"});
    const std::string none = MakeBinDir("none", {});
    const std::string notExecutable = MakeBinDir("noexec", {});
    std::ofstream(notExecutable + "/xchm") << "not a program";
    struct Case
    {
        std::string path;
        std::string viewer;
    };
    const Case cases[] = {
        {both + ":/usr/bin:/bin", both + "/xchm"},
        // No system folder here: a viewer installed there (setup.sh installs xchm) would be found first.
        {none + ":" + kchm, kchm + "/kchmviewer"},
        {"::" + kchm + "/:", kchm + "/kchmviewer"},
        {notExecutable + ":" + none, ""},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        CHtmlHelp::SetViewerOverride(nullptr);
        setenv("PATH", c.path.c_str(), 1);
        CHtmlHelp help("Chipwright.chm");
        EXPECT_EQ(CHtmlHelp::GetViewer(), c.viewer) << c.path;
        if (c.viewer.empty())
        {
            EXPECT_FALSE(help.ShowHelp());
        }
    }

    // Once found, the viewer is kept: a later instance does not look again.
    CHtmlHelp::SetViewerOverride(nullptr);
    setenv("PATH", both.c_str(), 1);
    CHtmlHelp first("Chipwright.chm");
    setenv("PATH", kchm.c_str(), 1);
    CHtmlHelp second("Chipwright.chm");
    EXPECT_EQ(CHtmlHelp::GetViewer(), both + "/xchm");
}

TEST_F(HtmlHelpTest, HelpFileNames)
{
    CHtmlHelp help("Chipwright.chm");
    EXPECT_EQ(help.GetDirectory(), GetModuleDirectory());
    EXPECT_EQ(help.GetHelpFile(), "Chipwright.chm");
    help.SetHelpFile(nullptr);
    EXPECT_EQ(help.GetHelpFile(), "Chipwright.chm");
    help.SetHelpFile("de/Chipwright.chm");
    EXPECT_EQ(help.GetHelpFile(), "de/Chipwright.chm");

    // No file: nothing is started, whatever the viewer.
    CHtmlHelp::SetViewerOverride((m_oDir + "/xchm").c_str());
    WriteViewer(m_oDir + "/xchm");
    help.SetHelpFile("no such folder/Chipwright.chm");
    EXPECT_FALSE(help.ShowHelp());
    EXPECT_TRUE(CHtmlHelp::GetRunningViewers().empty());
}

TEST_F(HtmlHelpTest, ViewerIsStartedCleanAndEndedWithTheLastInstance)
{
    const std::string viewer = m_oDir + "/xchm";
    WriteViewer(viewer);
    const int fifo = OpenReports();
    ASSERT_GE(fifo, 0);

    // A descriptor opened without close-on-exec, a blocked and an ignored signal, and
    // LC_ALL in the environment must not reach the viewer.
    const int leak = dup2(open("/dev/null", O_RDONLY), 57);
    setenv("HELP_TEST_LEAK_FD", "57", 1);
    setenv("LC_ALL", "de", 1);
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, &saved);
    struct sigaction ignore = {}, savedPipe = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &savedPipe);

    CHtmlHelp::SetViewerOverride(viewer.c_str());
    pid_t pid = -1;
    {
        CHtmlHelp help("Chipwright.chm");
        help.SetHelpFile(m_oRelativeHelp.c_str());
        auto other = std::make_unique<CHtmlHelp>("Chipwright.chm");
        EXPECT_TRUE(help.ShowHelp());
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        sigaction(SIGPIPE, &savedPipe, nullptr);
        unsetenv("LC_ALL");
        close(leak);

        const std::string report = ReadReport(fifo);
        std::istringstream fields(report);
        std::string field;
        std::map<std::string, std::string> values;
        while (fields >> field)
            values[field.substr(0, field.find('='))] = field.substr(field.find('=') + 1);
        EXPECT_EQ(values["file"], GetModuleDirectory() + m_oRelativeHelp) << report;
        EXPECT_EQ(values["lcall"], "unset");
        EXPECT_EQ(values["leak"], "no");
        EXPECT_EQ(values["blk"], "0000000000000000");
        // Signals 1..31; the real-time ones above are the C library's own business.
        EXPECT_EQ(std::stoull(values["ign"].empty() ? "1" : values["ign"], nullptr, 16) & 0x7FFFFFFFull, 0u)
            << values["ign"];
        pid = static_cast<pid_t>(std::stol(values["pid"].empty() ? "-1" : values["pid"]));
        const auto running = CHtmlHelp::GetRunningViewers();
        ASSERT_EQ(running.size(), 1u);
        EXPECT_EQ(running[0], pid);

        // Destroying one of two instances leaves the viewer running.
        other.reset();
        EXPECT_EQ(kill(pid, 0), 0);
    }
    // The last instance ended the viewer through SIGTERM and reaped it.
    std::ifstream log(m_oDir + "/term.log");
    std::string line;
    EXPECT_TRUE(std::getline(log, line));
    EXPECT_EQ(line, "TERM");
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(CHtmlHelp::GetRunningViewers().empty());
    close(fifo);
}

// A program ended by a signal destroys no instance: the viewers are ended from the thread that
// ends it, while the GUI thread may still be asking for help.
TEST_F(HtmlHelpTest, EndViewersFromAnotherThreadEndsThemAndStartsNoMore)
{
    const int fifo = UseViewer();
    ASSERT_GE(fifo, 0);
    {
        CHtmlHelp help(m_oRelativeHelp.c_str());
        const pid_t pid = ShowAndAwaitViewer(help, fifo);
        ASSERT_GT(pid, 0) << "no viewer reported";

        std::thread ender(CHtmlHelp::EndViewers);
        // Requests while the viewers end: each one either starts a viewer that is ended with the
        // others or starts none.
        for (int i = 0; i < 5 && !CHtmlHelp::GetRunningViewers().empty(); ++i)
            help.ShowHelp();
        ender.join();
        std::ifstream log(m_oDir + "/term.log");
        std::string line;
        EXPECT_TRUE(std::getline(log, line));
        EXPECT_EQ(line, "TERM");
        EXPECT_EQ(kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
        EXPECT_FALSE(help.ShowHelp());
        EXPECT_TRUE(CHtmlHelp::GetRunningViewers().empty());
    }
    // A new first instance starts viewers again (and ends them with it).
    {
        CHtmlHelp help(m_oRelativeHelp.c_str());
        EXPECT_TRUE(help.ShowHelp());
        EXPECT_EQ(CHtmlHelp::GetRunningViewers().size(), 1u);
    }
    EXPECT_TRUE(CHtmlHelp::GetRunningViewers().empty());
    close(fifo);
}

// The end of a program that a signal ends has a deadline: a viewer that ignores SIGTERM is not
// given its whole grace beyond it, it is killed when the deadline comes.
TEST_F(HtmlHelpTest, EndViewersByADeadlineCutsTheGraceShort)
{
    const int fifo = UseViewer("#!/bin/sh\n"
                               "trap '' TERM\n"
                               "echo \"pid=$$\" > \"$HELP_TEST_DIR/ready\"\n"
                               "while :; do sleep 1 & wait $!; done\n");
    ASSERT_GE(fifo, 0);
    {
        CHtmlHelp help(m_oRelativeHelp.c_str());
        const pid_t pid = ShowAndAwaitViewer(help, fifo);
        ASSERT_GT(pid, 0) << "no viewer reported";
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        ASSERT_GE(pidfd, 0);

        const auto begun = std::chrono::steady_clock::now();
        CHtmlHelp::EndViewersBy(begun + std::chrono::milliseconds(200));
        const auto took = std::chrono::steady_clock::now() - begun;
        // Well short of the grace, whatever the machine.
        EXPECT_LT(took, CHtmlHelp::kViewerGrace - std::chrono::milliseconds(500));
        pollfd ended{pidfd, POLLIN, 0};
        EXPECT_EQ(poll(&ended, 1, static_cast<int>(kDeadline.count() * 1000)), 1)
            << "the viewer was not killed";
        close(pidfd);
        EXPECT_TRUE(CHtmlHelp::GetRunningViewers().empty());
    }
    close(fifo);
}

// Help pressed again while the manual is open starts no second viewer; once that viewer has
// ended, the next press starts one again. Another help file gets a viewer of its own.
TEST_F(HtmlHelpTest, OneViewerPerOpenHelpFile)
{
    const std::string viewer = m_oDir + "/xchm";
    WriteViewer(viewer);
    const int fifo = OpenReports();
    ASSERT_GE(fifo, 0);
    std::ofstream(m_oHelpDir + "/Other.chm") << "other help";
    CHtmlHelp::SetViewerOverride(viewer.c_str());
    {
        CHtmlHelp help(m_oRelativeHelp.c_str());
        CHtmlHelp sameFile(m_oRelativeHelp.c_str());
        EXPECT_EQ(help.GetShowingViewer(), 0);
        ASSERT_TRUE(help.ShowHelp());
        const std::string report = ReadReport(fifo);
        const pid_t first = ReportedPid(report);
        ASSERT_GT(first, 0) << report;

        for (int i = 0; i < 3; ++i)
        {
            EXPECT_TRUE(help.ShowHelp());
            EXPECT_TRUE(sameFile.ShowHelp());
        }
        EXPECT_EQ(CHtmlHelp::GetRunningViewers(), std::vector<pid_t>{first});
        EXPECT_EQ(help.GetShowingViewer(), first);
        EXPECT_EQ(sameFile.GetShowingViewer(), first);

        CHtmlHelp other((m_oHelpDir.substr(GetModuleDirectory().size()) + "/Other.chm").c_str());
        EXPECT_TRUE(other.ShowHelp());
        EXPECT_NE(ReadReport(fifo).find("Other.chm"), std::string::npos);
        EXPECT_EQ(CHtmlHelp::GetRunningViewers().size(), 2u);
        EXPECT_NE(other.GetShowingViewer(), 0);
        EXPECT_NE(other.GetShowingViewer(), first);
        EXPECT_EQ(help.GetShowingViewer(), first);

        // The user closes the first viewer: the next press opens the manual again.
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, first, 0));
        ASSERT_GE(pidfd, 0);
        ASSERT_EQ(kill(first, SIGTERM), 0);
        pollfd exited{pidfd, POLLIN, 0};
        EXPECT_EQ(poll(&exited, 1, 10000), 1);
        close(pidfd);
        EXPECT_EQ(help.GetShowingViewer(), 0);
        EXPECT_TRUE(help.ShowHelp());
        const std::string again = ReadReport(fifo);
        EXPECT_NE(again.find(m_oRelativeHelp), std::string::npos) << again;
        EXPECT_EQ(CHtmlHelp::GetRunningViewers().size(), 2u);
    }
    // Every viewer still ends with the last instance.
    EXPECT_TRUE(CHtmlHelp::GetRunningViewers().empty());
    close(fifo);
}

TEST_F(HtmlHelpTest, EndedViewersAreReaped)
{
    const std::string viewer = m_oDir + "/quick";
    std::ofstream(viewer) << "#!/bin/sh\necho \"$$\" > \"$HELP_TEST_DIR/ready\"\n";
    chmod(viewer.c_str(), 0755);
    const int fifo = OpenReports();
    ASSERT_GE(fifo, 0);
    CHtmlHelp::SetViewerOverride(viewer.c_str());
    CHtmlHelp help(m_oRelativeHelp.c_str());
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(help.ShowHelp());
        const pid_t pid = static_cast<pid_t>(std::stol(ReadReport(fifo)));
        // Once the viewer has gone, the launcher forgets it (no zombie is left).
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        ASSERT_GE(pidfd, 0);
        pollfd exited{pidfd, POLLIN, 0};
        EXPECT_EQ(poll(&exited, 1, 10000), 1);
        close(pidfd);
        EXPECT_TRUE(CHtmlHelp::GetRunningViewers().empty());
        EXPECT_EQ(kill(pid, 0), -1);
    }
    close(fifo);
}

} // namespace
