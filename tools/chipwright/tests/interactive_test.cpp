// The program started without a batch command opens its main window on the display; it is run as
// a user starts it (a child process with a fresh HOME) and ended by SIGTERM once the window shows.
#include <gtest/gtest.h>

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
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display";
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

} // namespace
