// What a save leaves at each kind of target, whether it succeeds, fails half-way (the file-size
// limit of the process) or is cut short by the end of the process: a new file, an existing one, a
// symbolic link to either, a link to a file yet to be made in the same folder or in another, and a
// chain of links. A link stays the link, a target keeps its old content or stays unmade unless the
// save succeeds, and nothing of the save stays beside it. Every case runs in a child process: the
// file-size limit and the end are the process's.
#include "hexfile.h"
#include "hexfile_testutil.h"
#include "hexsavetarget.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{

using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr const char* kOld = "old contents\n";

// A kind of target: what the folders hold before the save, the name saved to, the file that takes
// the data and the links that must stay links.
struct Target
{
    const char* name;
    // Made before the save: (path, link text) for links, (path, nullptr) for the old file.
    std::vector<std::pair<std::string, const char*>> before;
    std::string saveTo;
    std::string dataFile;
    std::vector<std::string> links;
};

std::vector<Target> Targets()
{
    return {
        {"a new file", {}, "new.hex", "new.hex", {}},
        {"an existing file", {{"old.hex", nullptr}}, "old.hex", "old.hex", {}},
        {"a link to an existing file",
         {{"real.hex", nullptr}, {"link.hex", "real.hex"}},
         "link.hex",
         "real.hex",
         {"link.hex"}},
        {"a link to a file yet to be made", {{"link.hex", "real.hex"}}, "link.hex", "real.hex", {"link.hex"}},
        {"a link to a file yet to be made in another folder",
         {{"link.hex", "other/real.hex"}},
         "link.hex",
         "other/real.hex",
         {"link.hex"}},
        {"a chain of links to a file yet to be made",
         {{"link.hex", "other/next.hex"}, {"other/next.hex", "../far/real.hex"}},
         "link.hex",
         "far/real.hex",
         {"link.hex", "other/next.hex"}},
    };
}

// Every entry below the folder, relative, sorted.
std::vector<std::string> EntriesBelow(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(entry.path().string().substr(folder.size() + 1));
    std::sort(names.begin(), names.end());
    return names;
}

// Prepares a fresh folder with the target's files, and the folders "other" and "far".
void Prepare(const std::string& folder, const Target& target)
{
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/other");
    std::filesystem::create_directories(folder + "/far");
    for (const auto& [path, link] : target.before)
    {
        if (link != nullptr)
            ASSERT_EQ(symlink(link, (folder + "/" + path).c_str()), 0) << path;
        else
            ASSERT_TRUE(WriteFile(folder + "/" + path, kOld)) << path;
    }
}

// Runs the step in a child and returns its exit status; -1 when it did not exit.
template <typename Step>
int InChild(Step step)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(step());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

void FillBig(CHexfile& image)
{
    const std::string bytes(64 * 1024, '\x5a');
    image.AddBlock(0, bytes.data(), bytes.size());
    image.UpdateAddressRange();
}

enum class Outcome
{
    Saved,
    FailedHalfWay,
    CutShort
};

// Saves the 64 KiB image in the format, in a child that succeeds, stops at 16 KiB of file size or
// ends while the save is under way; returns the child's status.
int SaveIn(const std::string& path, int format, Outcome outcome)
{
    return InChild(
        [&]
        {
            CHexfile image;
            FillBig(image);
            if (outcome == Outcome::FailedHalfWay)
            {
                signal(SIGXFSZ, SIG_IGN);
                const struct rlimit limit = {16384, 16384};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (outcome != Outcome::CutShort)
                return image.SaveFile(path.c_str(), format);
            // The end comes from another thread while the save has written part of the file; the
            // process then ends without the save's own end.
            hexsave::CSaveTarget save(path.c_str());
            if (save.Get() == nullptr)
                return 1;
            std::fputs(":10000000000102030405060708090A0B0C0D0E0F78\r\n", save.Get());
            std::fflush(save.Get());
            std::thread(hexsave::RemovePendingTemporaries).join();
            std::_Exit(0);
        });
}

} // namespace

TEST(HexSaveTargets, ALinkStaysALinkAndOnlyASuccessfulSaveLeavesAFile)
{
    hextest::TempDir dir;
    ASSERT_TRUE(dir.Valid());
    const std::string folder = dir.Path("case");
    for (const Target& target : Targets())
    {
        for (const Outcome outcome : {Outcome::Saved, Outcome::FailedHalfWay, Outcome::CutShort})
        {
            for (const int format : {HEXFORMAT_INTEL, HEXFORMAT_MOTOROLA, HEXFORMAT_BINARY})
            {
                // A save cut short writes no format of its own.
                if (outcome == Outcome::CutShort && format != HEXFORMAT_INTEL)
                    continue;
                SCOPED_TRACE(std::string(target.name) + ", outcome " +
                             std::to_string(static_cast<int>(outcome)) + ", format " +
                             std::to_string(format));
                Prepare(folder, target);
                const std::vector<std::string> entriesBefore = EntriesBelow(folder);
                const bool existed = std::filesystem::exists(folder + "/" + target.dataFile);

                const int status = SaveIn(folder + "/" + target.saveTo, format, outcome);

                const std::string data = folder + "/" + target.dataFile;
                if (outcome == Outcome::Saved)
                {
                    EXPECT_EQ(status, HEXFILE_OK);
                    CHexfile loaded;
                    EXPECT_EQ(loaded.LoadFile(data.c_str(), format), HEXFILE_OK);
                    EXPECT_EQ(loaded.GetMaxAddress(), 64u * 1024 - 1);
                }
                else
                {
                    EXPECT_EQ(status, outcome == Outcome::FailedHalfWay ? HEXFILE_ERR_SAVE : 0);
                    if (existed)
                        EXPECT_EQ(ReadFile(data), kOld);
                    else
                        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(data)))
                            << "the save left a file of " << std::filesystem::file_size(data) << " bytes";
                }
                for (const std::string& link : target.links)
                    EXPECT_TRUE(std::filesystem::is_symlink(folder + "/" + link))
                        << link << " is no link now";
                // Nothing but the file saved, where there was none before.
                std::vector<std::string> expected = entriesBefore;
                if (outcome == Outcome::Saved && !existed)
                    expected.push_back(target.dataFile);
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(EntriesBelow(folder), expected);
            }
        }
    }
}
