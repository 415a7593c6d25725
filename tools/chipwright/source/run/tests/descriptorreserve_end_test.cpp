// The end of a process that a terminating signal cuts short while a step of the descriptor reserve
// saves: the step's thread has a descriptor table of its own, and the thread that ends the process
// (the signal's watcher) removes the new file that the save writes beside its target all the same.
// The target stays as it was. (Its own executable: the end is for good.)
#include "descriptorreserve.h"

#include "hexfile.h"
#include "hexsavetarget.h"
#include "testfiles.h"
#include "testtempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace
{

long EntriesIn(const std::string& folder)
{
    return static_cast<long>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

} // namespace

TEST(DescriptorReserveEnd, TheEndRemovesTheNewFileOfASaveOnTheStepsOwnTable)
{
    testsupport::TempDir folder("chipwright-reserve-end-");
    ASSERT_TRUE(folder.Valid());
    const std::string target = folder.File("dump.hex");
    ASSERT_TRUE(testsupport::WriteFile(target, "old\n"));

    // Held as a batch read holds them for its save: the save's folder is opened on one of their
    // numbers in the step's table, where the process's table holds the null device.
    CDescriptorReserve reserve;
    ASSERT_TRUE(reserve.Hold(CHexfile::DescriptorsToSave(target.c_str())));
    std::promise<void> made;
    std::promise<void> ended;
    std::future<void> endedSeen = ended.get_future();
    bool committed = true;
    std::thread watcher(
        [&, madeSeen = made.get_future()]() mutable
        {
            // The signal comes while the save waits for its disk, its new file complete beside the
            // target.
            if (madeSeen.wait_for(std::chrono::seconds(60)) == std::future_status::ready)
                hexsave::RemovePendingTemporaries();
            ended.set_value();
        });
    const int result = reserve.RunWithHeld(reserve.Held(),
                                           [&]
                                           {
                                               hexsave::CSaveTarget save(target.c_str());
                                               if (save.Get() == nullptr)
                                                   return 1;
                                               std::fputs("new\n", save.Get());
                                               std::fflush(save.Get());
                                               made.set_value();
                                               endedSeen.wait();
                                               committed = save.Commit(true);
                                               return 0;
                                           });
    watcher.join();
    ASSERT_EQ(result, 0);
    EXPECT_FALSE(committed) << "nothing of a save cut short is put in place";
    EXPECT_EQ(testsupport::ReadFile(target), "old\n");
    EXPECT_EQ(EntriesIn(folder.Path()), 1) << "the new file stayed beside the target";
}
