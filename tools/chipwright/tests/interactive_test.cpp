// The program started without a batch command opens its main window on the display; it is run as
// a user starts it (a child process with a fresh HOME). Its Help opens the manual in the real CHM
// viewer; without a display it says what it needs.
#include <gtest/gtest.h>

#include "batchtestsupport.h"
#include "guitest.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{

TEST(InteractiveStart, NoBatchCommandOpensTheMainWindow)
{
    GUITEST_SKIP_WITHOUT_DISPLAY();
    // No argument, and a first argument that only begins with a command, both run the window.
    const std::vector<std::vector<std::string>> starts = {{}, {"writex"}};
    for (const auto& args : starts)
    {
        SCOPED_TRACE(args.empty() ? std::string("no argument") : args[0]);
        // Many test processes share the one virtual X server; under load it can refuse a
        // connection for a moment, and a program that could not open the display is started again.
        bool shown = false;
        for (int attempt = 0; attempt < 5 && !shown; ++attempt)
        {
            batchtest::ProgramRun run("chipwright-interactive-");
            run.withDisplay = true;
            batchtest::Child child;
            ASSERT_TRUE(run.Start(child, args));
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            bool ended = false;
            int status = 0;
            while (!shown && !ended && std::chrono::steady_clock::now() < end)
            {
                shown = !batchtest::VisibleWindows("^Chipwright$", child.Pid()).empty();
                if (!shown)
                    ended = child.Wait(std::chrono::milliseconds(50), &status);
            }
            if (ended)
            {
                EXPECT_NE(run.Stderr().find("display"), std::string::npos)
                    << "ended without its window: " << run.Stderr();
                continue;
            }
            EXPECT_TRUE(shown) << run.Stderr();
            kill(child.Pid(), SIGTERM);
            ASSERT_TRUE(child.Wait(std::chrono::seconds(30), &status));
            EXPECT_TRUE(WIFEXITED(status)) << run.Stderr();
            EXPECT_EQ(WEXITSTATUS(status), 0) << run.Stderr();
        }
        EXPECT_TRUE(shown);
    }
}

// The child processes of pid.
std::vector<pid_t> Children(pid_t pid)
{
    std::vector<pid_t> children;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child = 0; in >> child;)
        children.push_back(child);
    return children;
}

bool Alive(pid_t pid)
{
    return kill(pid, 0) == 0 || errno != ESRCH;
}

// Help in the main window's menu opens the manual in the real CHM viewer; quitting the program
// ends the viewer with it.
TEST(InteractiveStart, HelpOpensTheManualInTheViewerUntilTheProgramEnds)
{
    GUITEST_SKIP_WITHOUT_DISPLAY();
    ASSERT_EQ(batchtest::Shell("command -v xchm >/dev/null"), 0) << "the CHM viewer xchm is not installed";
    batchtest::ProgramRun run("chipwright-help-");
    run.withDisplay = true;
    batchtest::Child child;
    ASSERT_TRUE(run.Start(child, {}));
    const auto end = std::chrono::steady_clock::now() + batchtest::kRunDeadline;
    std::vector<std::string> main;
    while (main.empty() && std::chrono::steady_clock::now() < end)
    {
        main = batchtest::VisibleWindows("^Chipwright$", child.Pid());
        int status = 0;
        if (main.empty() && child.Wait(std::chrono::milliseconds(50), &status))
            FAIL() << "ended without its window: " << run.Stderr();
    }
    ASSERT_FALSE(main.empty()) << "the main window never showed";
    // The window is looked up again before each use: a window of that name seen while the
    // program starts may be gone by the time the keys are sent.
    auto window = [&]
    {
        const std::vector<std::string> ids = batchtest::VisibleWindows("^Chipwright$", child.Pid());
        return ids.empty() ? main.front() : ids.back();
    };

    // Help / Help... from the keyboard. Keys that a busy machine lost are sent again once it is
    // clear that no viewer was started: the viewer process starts as the command is chosen.
    std::vector<pid_t> viewers;
    while (viewers.empty() && std::chrono::steady_clock::now() < end)
    {
        batchtest::Shell("xdotool windowfocus --sync " + window() +
                         " key --delay 100 Escape alt+h Down Down Return");
        const auto started = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (viewers.empty() && std::chrono::steady_clock::now() < started)
        {
            viewers = Children(child.Pid());
            if (viewers.empty())
                usleep(20 * 1000);
        }
    }
    ASSERT_FALSE(viewers.empty()) << "Help started no viewer: " << run.Stderr();
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < end)
    {
        for (pid_t viewer : viewers)
            shown = shown || !batchtest::VisibleWindows("Chipwright Help", viewer).empty();
        if (!shown)
            usleep(50 * 1000);
    }
    EXPECT_TRUE(shown) << "the viewer showed no window with the manual";

    // Quit (Ctrl-Q) until the program has ended.
    int status = -1;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < end)
    {
        batchtest::Shell("xdotool windowfocus --sync " + window() + " key ctrl+q 2>/dev/null");
        ended = child.Wait(std::chrono::milliseconds(500), &status);
    }
    ASSERT_TRUE(ended) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << run.Stderr();
    // The program ended its viewers before it ended itself: none is left, nor its window.
    for (pid_t viewer : viewers)
        EXPECT_FALSE(Alive(viewer)) << viewer;
    // The X server takes the ended viewer's windows away as it sees its connection close.
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now() < end + std::chrono::seconds(30))
    {
        gone = true;
        for (pid_t viewer : viewers)
            gone = gone && batchtest::VisibleWindows("Chipwright Help", viewer).empty();
        if (!gone)
            usleep(50 * 1000);
    }
    EXPECT_TRUE(gone) << "the viewer's window is still on the screen";
}

// Where no window can open, the program says in its own words what it needs and how a batch
// job runs without a display, and ends with a failure status before doing anything else.
TEST(InteractiveStart, WithoutADisplayItSaysWhatItNeeds)
{
    struct NoDisplayCase
    {
        const char* name;
        const char* display; // null: DISPLAY unset
        std::vector<std::string> args;
    };
    const NoDisplayCase cases[] = {
        {"window, DISPLAY unset", nullptr, {}},
        {"window, no server at DISPLAY", ":4077", {}},
        {"batch job with its window, DISPLAY unset", nullptr, {"write", "-file", "image.hex"}},
    };
    for (const NoDisplayCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        batchtest::ProgramRun run("chipwright-nodisplay-");
        std::vector<std::string> env = run.Environment();
        if (c.display != nullptr)
            env.push_back(std::string("DISPLAY=") + c.display);
        std::vector<std::string> full{batchtest::ProgramPath()};
        full.insert(full.end(), c.args.begin(), c.args.end());
        batchtest::Child child;
        ASSERT_TRUE(child.Start(full, env, run.Path("stdout.txt"), run.Path("stderr.txt"), run.dir));
        int status = 0;
        ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &status));
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string err = run.Stderr();
        EXPECT_NE(err.find("cannot open the X display"), std::string::npos) << err;
        EXPECT_NE(err.find("DISPLAY"), std::string::npos) << err;
        EXPECT_NE(err.find("-nowindow"), std::string::npos) << err;
        if (c.display != nullptr)
        {
            EXPECT_NE(err.find(c.display), std::string::npos) << err;
        }
        EXPECT_EQ(err.find("FXApp::"), std::string::npos) << err;
        EXPECT_EQ(run.Settings(), "");
    }
}

} // namespace
