// The program started without a batch command opens its main window on the display; it is run as
// a user starts it (a child process with a fresh HOME) and ended by SIGTERM once the window shows.
#include <gtest/gtest.h>

#include "batchtestsupport.h"

#include <signal.h>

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
        batchtest::ProgramRun run("chipwright-interactive-");
        run.withDisplay = true;
        batchtest::Child child;
        ASSERT_TRUE(run.Start(child, args));
        // xdotool waits (--sync) until a window of that title is mapped; timeout bounds the wait.
        const int found = batchtest::Shell("timeout 30 xdotool search --sync --onlyvisible --pid " +
                                           std::to_string(child.Pid()) + " --name '^Chipwright$' >/dev/null");
        EXPECT_EQ(found, 0) << run.Stderr();
        kill(child.Pid(), SIGTERM);
        int status = 0;
        ASSERT_TRUE(child.Wait(std::chrono::seconds(30), &status));
        EXPECT_TRUE(WIFEXITED(status)) << run.Stderr();
        EXPECT_EQ(WEXITSTATUS(status), 0) << run.Stderr();
    }
}

} // namespace
