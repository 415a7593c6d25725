// The batch run with its window, on the test run's X server: the window shows while the job
// runs, and Escape (the cancel button's key) cancels the job, which ends the run as cancelled.
#include <gtest/gtest.h>

#include "batchtestsupport.h"
#include "guitest.h"
#include "standinadapter.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace
{

using batchtest::Child;
using batchtest::ProgramRun;

TEST(BatchWindow, EscapeCancelsTheRunningJob)
{
    GUITEST_SKIP_WITHOUT_DISPLAY();
    standin::ChipConfig chip;
    chip.size = 65536;
    chip.pageSize = 128;
    chip.addressBits = 16;
    standin::StandinAdapter adapter(1, {chip});
    // Slow enough that the job is still running when the key arrives.
    adapter.SetLatencyMs(20);
    ASSERT_TRUE(adapter.Start());

    ProgramRun run("chipwright-window-");
    run.withDisplay = true;
    // Its own window only: Escape to another test's batch window would cancel that job.
    ASSERT_NO_FATAL_FAILURE(batchtest::UseOwnProgramLink(run));
    ASSERT_TRUE(testsupport::WriteFile(run.Path("image.bin"), std::string(65536, '\x42')));
    Child child;
    ASSERT_FALSE(
        batchtest::StartShown(run, child,
                              {"write", "-ipaddress", "127.0.0.1", "-port", std::to_string(adapter.Port()),
                               "-eeprom", "ST24C512", "-file", "image.bin", "-filetype", "3"},
                              std::chrono::steady_clock::now() + std::chrono::seconds(60), "Batch-Mode")
            .empty())
        << "the batch window never showed: " << run.Stderr();
    ASSERT_TRUE(adapter.WaitForRequests(10, 30000)) << run.Stderr();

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
    EXPECT_LT(adapter.GetStats().requests, 400u);
}

} // namespace
