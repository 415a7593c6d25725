// The program started without a batch command opens its main window on the display; it is run as
// a user starts it (a child process with a fresh HOME) and ended by SIGTERM once the window shows.
#include <gtest/gtest.h>

#include "../../common/tests/guitest.h"
#include "batchtestsupport.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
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
            const std::string search = "xdotool search --onlyvisible --pid " + std::to_string(child.Pid()) +
                                       " --name '^Chipwright$' >/dev/null 2>&1";
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            bool ended = false;
            int status = 0;
            while (!shown && !ended && std::chrono::steady_clock::now() < end)
            {
                shown = batchtest::Shell(search) == 0;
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
        ASSERT_TRUE(child.Wait(std::chrono::seconds(60), &status));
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
