// The batch run with its window, on the test run's X server: the window shows while the job
// runs, and Escape (the cancel button's key) or SIGTERM cancels the job, which ends the run as
// cancelled.
#include <gtest/gtest.h>

#include "batchtestsupport.h"
#include "guitest.h"
#include "standinadapter.h"
#include "velapplication.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace
{

using batchtest::Child;
using batchtest::ProgramRun;

// A batch write of a 64 kbyte image with its window against a stand-in chip: started, its
// window on the screen and the job under way. The adapter answers slowly enough that the job
// still runs when the test acts.
struct WindowedWrite
{
    explicit WindowedWrite(const char* name) : run(name) {}

    void Start()
    {
        adapter.SetLatencyMs(20);
        ASSERT_TRUE(adapter.Start());
        run.withDisplay = true;
        // Its own window only: keys sent to another test's batch window would act on that job.
        ASSERT_NO_FATAL_FAILURE(batchtest::UseOwnProgramLink(run));
        ASSERT_TRUE(testsupport::WriteFile(run.Path("image.bin"), std::string(65536, '\x42')));
        ASSERT_FALSE(batchtest::StartShown(
                         run, child,
                         {"write", "-ipaddress", "127.0.0.1", "-port", std::to_string(adapter.Port()),
                          "-eeprom", "ST24C512", "-file", "image.bin", "-filetype", "3"},
                         std::chrono::steady_clock::now() + batchtest::kRunDeadline, "Batch-Mode")
                         .empty())
            << "the batch window never showed: " << run.Stderr();
        ASSERT_TRUE(adapter.WaitForRequests(10, 30000)) << run.Stderr();
    }

    standin::StandinAdapter adapter{1, {standin::MakeChip(65536, 128, 16)}};
    ProgramRun run;
    Child child; // ended before the run's folder and the adapter go
};

TEST(BatchWindow, EscapeCancelsTheRunningJob)
{
    GUITEST_SKIP_WITHOUT_DISPLAY();
    WindowedWrite write("chipwright-window-");
    ASSERT_NO_FATAL_FAILURE(write.Start());
    ProgramRun& run = write.run;
    Child& child = write.child;

    // The window is on the screen while the job runs; each try focuses it and sends Escape,
    // until the program ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = -1;
    bool seen = false;
    while (std::chrono::steady_clock::now() < deadline)
    {
        for (const std::string& id : batchtest::ProgramWindows(run, "Batch-Mode"))
        {
            seen = true;
            batchtest::Shell("xdotool windowfocus --sync " + id + " key --window " + id +
                             " Escape 2>/dev/null");
        }
        if (child.Wait(std::chrono::milliseconds(250), &status))
            break;
    }
    EXPECT_TRUE(seen) << "the batch window never showed";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 172) << run.Stderr();
    EXPECT_LT(write.adapter.GetStats().requests, 400u);
}

// SIGTERM while the job runs, once the window is on the screen (its handlers stand long before):
// the job is cancelled and the run ends with the cancelled status, never by the signal itself,
// also with a help viewer open, which ends with the run.
struct TerminateCase
{
    const char* name;
    bool help;
};

void PrintTo(const TerminateCase& c, std::ostream* out)
{
    *out << c.name;
}

class BatchWindowTerminate : public ::testing::TestWithParam<TerminateCase>
{
};

// The help viewers among the children of pid. Not every child is one: a sanitized build's leak
// check runs in a child of the ending program.
std::vector<pid_t> Viewers(pid_t pid)
{
    std::vector<pid_t> viewers;
    for (pid_t child : batchtest::Children(pid))
    {
        if (testsupport::ReadFile("/proc/" + std::to_string(child) + "/comm") == "xchm\n")
            viewers.push_back(child);
    }
    return viewers;
}

// Whether the process behind the pidfd has ended.
bool Ended(int pidfd)
{
    pollfd p{pidfd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// A child window of an X window: its id and its place in its parent.
struct ChildWindow
{
    std::string id;
    int x = 0;
    int y = 0;
};

// The child windows of the X window id, as xwininfo lists them.
std::vector<ChildWindow> ChildWindows(const std::string& id)
{
    std::vector<ChildWindow> children;
    for (const std::string& line : batchtest::Lines("xwininfo -children -id " + id + " 2>/dev/null"))
    {
        // "     0x2001a5 (has no name): ()  22x22+30+3  +387+273"
        std::istringstream in(line);
        ChildWindow child;
        if (!(in >> child.id) || child.id.rfind("0x", 0) != 0)
            continue;
        const size_t geometry = line.find(")  ");
        int width = 0;
        int height = 0;
        if (geometry != std::string::npos &&
            std::sscanf(line.c_str() + geometry + 3, "%dx%d+%d+%d", &width, &height, &child.x, &child.y) == 4)
            children.push_back(child);
    }
    return children;
}

// The Help button of the batch window: the middle one of the three buttons of the tool bar, which
// is docked at the window's top.
std::string HelpButton(const std::string& window)
{
    for (const ChildWindow& dock : ChildWindows(window))
    {
        if (dock.y != 0)
            continue;
        for (const ChildWindow& toolBar : ChildWindows(dock.id))
        {
            std::vector<ChildWindow> buttons = ChildWindows(toolBar.id);
            if (buttons.size() != 3)
                continue;
            std::sort(buttons.begin(), buttons.end(),
                      [](const ChildWindow& a, const ChildWindow& b) { return a.x < b.x; });
            return buttons[1].id;
        }
    }
    return std::string();
}

// Whether the program's main thread waits in a write to standard error: before its window has
// shown, that is the line saying it could not open the X display.
bool WaitsSayingItHasNoDisplay(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string number;
    std::string descriptor;
    in >> number >> descriptor;
    return number == std::to_string(SYS_write) && descriptor == "0x2";
}

// Presses the batch window's Help button and waits for the viewers it started (viewersOf the
// program's process); pidfds: one for each. The click is sent to the button's own window, so that
// neither the keyboard focus nor the pointer, which other tests on the display move, decides where
// it lands; a click that a busy machine lost is sent again, and a second one only brings the
// manual forward.
void PressHelp(const ProgramRun& run, Child& child, const std::function<std::vector<pid_t>(pid_t)>& viewersOf,
               std::vector<int>& pidfds)
{
    const auto deadline = std::chrono::steady_clock::now() + batchtest::kRunDeadline;
    std::vector<pid_t> viewers;
    while (viewers.empty() && std::chrono::steady_clock::now() < deadline)
    {
        for (const std::string& id : batchtest::ProgramWindows(run, "Batch-Mode"))
        {
            const std::string button = HelpButton(id);
            if (!button.empty())
                batchtest::Shell("xdotool click --window " + button + " 1 2>/dev/null");
        }
        const auto started = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (viewers.empty() && std::chrono::steady_clock::now() < started)
        {
            viewers = viewersOf(child.Pid());
            if (viewers.empty() && child.Wait(std::chrono::milliseconds(20)))
                FAIL() << "the run ended before the signal: " << run.Stderr();
        }
    }
    ASSERT_FALSE(viewers.empty()) << "Help started no viewer: " << run.Stderr();
    for (pid_t viewer : viewers)
        pidfds.push_back(static_cast<int>(syscall(SYS_pidfd_open, viewer, 0)));
}

// The run ended its viewers before it ended itself; one left behind is no child of this test and
// would run on: it is ended here.
void ExpectViewersEnded(const std::vector<int>& pidfds)
{
    for (int pidfd : pidfds)
    {
        if (pidfd < 0)
        {
            ADD_FAILURE() << "the viewer could not be watched";
            continue;
        }
        EXPECT_TRUE(Ended(pidfd)) << "a help viewer outlived the run";
        syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        close(pidfd);
    }
}

TEST_P(BatchWindowTerminate, TerminateDuringTheJobEndsTheRunAsCancelled)
{
    GUITEST_SKIP_WITHOUT_DISPLAY();
    if (GetParam().help)
    {
        ASSERT_EQ(batchtest::Shell("command -v xchm >/dev/null"), 0)
            << "the CHM viewer xchm is not installed";
    }
    WindowedWrite write("chipwright-windowterm-");
    ASSERT_NO_FATAL_FAILURE(write.Start());
    standin::StandinAdapter& adapter = write.adapter;
    ProgramRun& run = write.run;
    Child& child = write.child;
    // A slow chip from here on: the job, hundreds of requests long, still runs when the signal
    // comes however long a busy machine takes to open the viewer. Each reply still comes well
    // within the program's time-out.
    adapter.SetLatencyMs(1000);

    std::vector<int> viewerFds;
    if (GetParam().help)
    {
        ASSERT_NO_FATAL_FAILURE(PressHelp(run, child, Viewers, viewerFds));
    }

    const size_t before = adapter.GetStats().requests;
    ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
    int status = -1;
    ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &status));
    EXPECT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status)
                                           ? "ended by signal " + std::to_string(WTERMSIG(status))
                                           : std::to_string(status));
    if (WIFEXITED(status))
    {
        EXPECT_EQ(WEXITSTATUS(status), 172) << run.Stderr();
    }
    // The signal came in the middle of the job, which stopped there.
    EXPECT_LT(before, 400u);
    EXPECT_LT(adapter.GetStats().requests, 400u);
    ExpectViewersEnded(viewerFds);
}

INSTANTIATE_TEST_SUITE_P(BatchWindow, BatchWindowTerminate,
                         ::testing::Values(TerminateCase{"WindowAlone", false},
                                           TerminateCase{"HelpOpen", true}),
                         [](const ::testing::TestParamInfo<TerminateCase>& info) { return info.param.name; });

// Every wait of a terminating signal's end is stuck at once: the job in a request that the adapter
// holds, standard output and error pipes that nobody reads (the console trace and the run's last
// line wait on them) and a help viewer that ignores SIGTERM. The run still ends within the bound
// that the base documents (the margin is for a busy machine to start the program's signal watcher
// and to take the ended process down), as cancelled, and ends its viewer.
TEST(BatchWindow, ARunWhoseEveryWaitIsStuckEndsWithinTheSignalsBound)
{
    GUITEST_SKIP_WITHOUT_DISPLAY();
    standin::StandinAdapter adapter{1, {standin::MakeChip(65536, 128, 16)}};
    // Slow enough that the job still runs while a busy machine opens the viewer.
    adapter.SetLatencyMs(1000);
    ASSERT_TRUE(adapter.Start());
    ProgramRun run("chipwright-stuckend-");
    run.withDisplay = true;
    // Its own copy, with the files beside it: the console trace at its deepest level, a help file.
    ASSERT_TRUE(run.UseOwnProgramCopy());
    ASSERT_TRUE(testsupport::WriteFile(run.Path("Trace.ini"), "[Trace]\nDebug=3\nConsoleOutput=1\n"));
    ASSERT_TRUE(testsupport::WriteFile(run.Path("Chipwright.chm"), "help"));
    ASSERT_TRUE(testsupport::WriteFile(run.Path("image.bin"), std::string(65536, '\x42')));
    // The viewer the program finds on its PATH ignores SIGTERM.
    ASSERT_EQ(mkdir(run.Path("viewer").c_str(), 0700), 0);
    ASSERT_TRUE(testsupport::WriteFile(run.Path("viewer/xchm"), "#!/bin/sh\ntrap '' TERM\nexec sleep 600\n"));
    ASSERT_EQ(chmod(run.Path("viewer/xchm").c_str(), 0755), 0);
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (run.Path("viewer") + ":" + path).c_str(), 1);
    batchtest::FullPipe pipe;
    ASSERT_TRUE(pipe.Full());
    Child child;
    child.UseOutputDescriptor(pipe.WriteEnd());
    const std::vector<std::string> args{
        "write", "-ipaddress", "127.0.0.1", "-port", std::to_string(adapter.Port()), "-eeprom", "ST24C512",
        "-file", "image.bin",  "-filetype", "3"};
    // Under load the virtual X server can refuse a connection for a moment; the program then says
    // so on standard error, here a full pipe, where its main thread waits for good. Such a start is
    // made again, as ProgramRun does where it can read what the program said.
    bool shown = false;
    for (int attempt = 0; attempt < ProgramRun::kDisplayAttempts && !shown; ++attempt)
    {
        const bool started = run.Start(child, args, pipe.WriteEnd());
        ASSERT_TRUE(started);
        const auto deadline = std::chrono::steady_clock::now() + batchtest::kRunDeadline;
        while (!shown && std::chrono::steady_clock::now() < deadline)
        {
            if (WaitsSayingItHasNoDisplay(child.Pid()))
            {
                kill(child.Pid(), SIGKILL);
                ASSERT_TRUE(child.Wait(batchtest::kRunDeadline));
                break;
            }
            shown = !batchtest::ProgramWindows(run, "Batch-Mode").empty();
            if (!shown)
            {
                ASSERT_FALSE(child.Wait(std::chrono::milliseconds(50)))
                    << "the run ended before its window showed";
            }
        }
    }
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(shown) << "the batch window never showed";

    std::vector<int> viewerFds;
    ASSERT_NO_FATAL_FAILURE(PressHelp(run, child, batchtest::Children, viewerFds));

    // The job's next request is held until the run has ended.
    standin::Fault hold = standin::Fault::Of(standin::FaultKind::Block);
    hold.times = -1;
    adapter.AddFault(hold);
    ASSERT_TRUE(adapter.WaitForBlocked(60000));
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
    int status = -1;
    ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &status));
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_LT(took, std::chrono::milliseconds(CVelSignalApplication::SIGNAL_EXIT_BOUND_MS) +
                        std::chrono::seconds(5));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 172);
    ExpectViewersEnded(viewerFds);
}

} // namespace
