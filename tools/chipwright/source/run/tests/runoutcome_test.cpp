// The outcome of a run: set on any thread, read on another while it is set, never cleared, and
// each result handed to the keeper folded into the exit status a signal ends the process with.
#include <gtest/gtest.h>

#include "exitstatus.h"
#include "hexprogrammer.h"
#include "runoutcome.h"

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace
{

TEST(RunOutcome, KeepsEachResultAsItsExitStatusAndIsNeverCleared)
{
    std::vector<int> kept;
    CRunOutcome outcome([&kept](int status) { kept.push_back(status); });
    EXPECT_FALSE(outcome.IsSet());
    // A run a signal ends before anything is known: the caller's fallback (cancelled, for a job).
    EXPECT_EQ(outcome.ResultOr(CHexProgrammer::ERR_CANCELLED), CHexProgrammer::ERR_CANCELLED);
    EXPECT_EQ(outcome.ExitStatusOr(CHexProgrammer::ERR_CANCELLED), 172);
    EXPECT_TRUE(kept.empty());

    // A read that succeeded, then its save failed: the later result stands.
    outcome.Set(0);
    outcome.Set(129);
    ASSERT_TRUE(outcome.Get().has_value());
    EXPECT_EQ(*outcome.Get(), 129);
    EXPECT_EQ(outcome.ResultOr(CHexProgrammer::ERR_CANCELLED), 129);
    // Wider than an exit status: folded, never read as 0.
    outcome.Set(0x40000);
    EXPECT_EQ(outcome.ExitStatusOr(0), 184);
    outcome.Set(kExitJobNotStarted);
    EXPECT_EQ(outcome.ExitStatusOr(0), 199);
    EXPECT_EQ(kept, (std::vector<int>{0, 129, 184, 199}));
    EXPECT_TRUE(outcome.IsSet());
}

// The end after a signal sets cancelled only where nothing is set, in one step: a result set
// first stays, and only the result set here reaches the keeper.
TEST(RunOutcome, SetUnlessSetKeepsAResultSetFirst)
{
    std::vector<int> kept;
    CRunOutcome outcome([&kept](int status) { kept.push_back(status); });
    bool setHere = false;
    EXPECT_EQ(outcome.SetUnlessSet(CHexProgrammer::ERR_CANCELLED, &setHere), CHexProgrammer::ERR_CANCELLED);
    EXPECT_TRUE(setHere);
    EXPECT_EQ(outcome.SetUnlessSet(0, &setHere), CHexProgrammer::ERR_CANCELLED);
    EXPECT_FALSE(setHere);
    EXPECT_EQ(kept, std::vector<int>{172});

    CRunOutcome ended;
    ended.Set(0x40000);
    EXPECT_EQ(ended.SetUnlessSet(CHexProgrammer::ERR_CANCELLED), 0x40000);
    EXPECT_EQ(ended.Get(), std::optional<int32_t>(0x40000));
}

// The watcher reads the outcome while the GUI thread sets it: every read sees either nothing or
// one of the results set, and the keeper ends with the last one set.
TEST(RunOutcome, ReadOnOneThreadWhileSetOnAnother)
{
    std::atomic<int> lastKept{-1};
    CRunOutcome outcome([&lastKept](int status) { lastKept = status; });
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread reader(
        [&]
        {
            while (!done)
            {
                const int32_t result = outcome.ResultOr(-1);
                if (result != -1 && result != 128 && result != CHexProgrammer::ERR_VERIFY_FAILED)
                    ++wrong;
            }
        });
    for (int i = 0; i < 10000; ++i)
        outcome.Set(i % 2 == 0 ? 128 : CHexProgrammer::ERR_VERIFY_FAILED);
    done = true;
    reader.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(outcome.ResultOr(-1), CHexProgrammer::ERR_VERIFY_FAILED);
    EXPECT_EQ(lastKept, 171);
}

} // namespace
