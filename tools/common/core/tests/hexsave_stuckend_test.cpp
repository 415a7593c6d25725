// The end of a process that a terminating signal cuts short while saves are stuck in their file
// system (a network mount that stopped answering): one save waits inside the rename that puts its
// new file in place, and the removal of another's new file does not come back. The end's removal
// returns within its bound all the same, and removes the new files it can reach. The executable's
// own renameat and unlinkat stand in for the stuck file system: they wait, for the names a case
// chooses, until the test lets them go. (Its own executable: the end is for good.)
#include "hexfile_testutil.h"
#include "hexsavetarget.h"
#include "velfile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace
{

// What the stand-in file system holds, and whether it answers again.
std::mutex g_oStuckLock;
std::condition_variable g_oStuckChanged;
bool g_bReleased = false;
int g_nStuckRenames = 0;
int g_nStuckRemovals = 0;
// Renames onto this name, and removals in a folder of this name, wait until released.
constexpr const char* kStuckTarget = "stuck.hex";
constexpr const char* kHungFolder = "/hung";

// Waits until the test releases the file system, at most a minute: a test that fails must still
// end.
void WaitStuck(int& nCount)
{
    std::unique_lock<std::mutex> oLock(g_oStuckLock);
    ++nCount;
    g_oStuckChanged.notify_all();
    g_oStuckChanged.wait_for(oLock, std::chrono::seconds(60), [] { return g_bReleased; });
}

bool EndsWith(const std::string& strText, const std::string& strEnd)
{
    return strText.size() >= strEnd.size() &&
           strText.compare(strText.size() - strEnd.size(), strEnd.size(), strEnd) == 0;
}

std::string FolderOf(int nFolder)
{
    char szLink[64];
    std::snprintf(szLink, sizeof szLink, "/proc/self/fd/%d", nFolder);
    char szPath[PATH_MAX];
    const ssize_t nLength = readlink(szLink, szPath, sizeof szPath - 1);
    return nLength > 0 ? std::string(szPath, static_cast<size_t>(nLength)) : std::string();
}

} // namespace

extern "C" int renameat(int nOldFolder, const char* pszOld, int nNewFolder, const char* pszNew)
{
    if (std::strcmp(pszNew, kStuckTarget) == 0)
        WaitStuck(g_nStuckRenames);
#ifdef SYS_renameat
    return static_cast<int>(syscall(SYS_renameat, nOldFolder, pszOld, nNewFolder, pszNew));
#else
    return static_cast<int>(syscall(SYS_renameat2, nOldFolder, pszOld, nNewFolder, pszNew, 0));
#endif
}

extern "C" int unlinkat(int nFolder, const char* pszName, int nFlags)
{
    if (nFolder != AT_FDCWD && EndsWith(FolderOf(nFolder), kHungFolder))
        WaitStuck(g_nStuckRemovals);
    return static_cast<int>(syscall(SYS_unlinkat, nFolder, pszName, nFlags));
}

TEST(HexSaveStuckEnd, TheEndReturnsWithinItsBoundAndRemovesWhatItCanReach)
{
    testsupport::TempDir folder("chipwright-stuckend-");
    ASSERT_TRUE(folder.Valid());
    ASSERT_EQ(mkdir(folder.File("hung").c_str(), 0700), 0);
    const std::string stuck = folder.File(kStuckTarget);
    const std::string hung = folder.File("hung/dump.hex");
    const std::string healthy = folder.File("dump.hex");
    ASSERT_TRUE(testsupport::WriteFile(healthy, "old\n"));

    // Listed before the other two, so that the end comes to it last (each save is listed ahead of
    // those before it): its removal does not answer.
    hexsave::CSaveTarget hanging(hung.c_str());
    ASSERT_NE(hanging.Get(), nullptr);
    // An ordinary save under way: its new file beside the old one.
    hexsave::CSaveTarget replacing(healthy.c_str());
    ASSERT_NE(replacing.Get(), nullptr);
    // Waits inside the rename that would put its new file in place.
    std::promise<bool> stuckCommitted;
    std::future<bool> stuckResult = stuckCommitted.get_future();
    std::thread stuckSave(
        [&]
        {
            hexsave::CSaveTarget save(stuck.c_str());
            stuckCommitted.set_value(save.Get() != nullptr && save.Commit(true));
        });
    {
        std::unique_lock<std::mutex> lock(g_oStuckLock);
        ASSERT_TRUE(
            g_oStuckChanged.wait_for(lock, std::chrono::seconds(30), [] { return g_nStuckRenames > 0; }))
            << "the stuck save never reached its rename";
    }
    ASSERT_EQ(hextest::EntriesIn(folder.Path()), 4)
        << "hung/, stuck.hex's and dump.hex's new files, dump.hex";

    std::promise<void> ended;
    std::future<void> endedSeen = ended.get_future();
    std::thread end(
        [&]
        {
            hexsave::RemovePendingTemporaries();
            ended.set_value();
        });
    // The bound is a second; far more is left for a busy machine.
    const bool endedInTime = endedSeen.wait_for(std::chrono::milliseconds(UNFINISHED_END_BOUND_MS) +
                                                std::chrono::seconds(9)) == std::future_status::ready;
    EXPECT_TRUE(endedInTime) << "the end waited for a save stuck in its file system";
    EXPECT_EQ(testsupport::ReadFile(healthy), "old\n");
    if (endedInTime)
    {
        // What the end could reach: the ordinary save's new file.
        EXPECT_EQ(hextest::EntriesIn(folder.Path()), 3) << "the new file of the ordinary save stayed";
        EXPECT_FALSE(replacing.Commit(true));
    }

    {
        std::lock_guard<std::mutex> lock(g_oStuckLock);
        g_bReleased = true;
        g_oStuckChanged.notify_all();
    }
    end.join();
    stuckSave.join();
    stuckResult.get();
}
