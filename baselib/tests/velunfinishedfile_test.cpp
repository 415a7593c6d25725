// The end of a process that a terminating signal cuts short while files are written beside their
// targets (the new version of a settings file): the end removes those that their writes made, from
// any thread and by path, leaves alone what no write of this process made, and no write begins
// after it; an INI file keeps its old content. (Its own executable: the end is for good.)
#include "velfile.h"
#include "veloptionexchange.h"

#include "testfiles.h"
#include "testtempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{

std::vector<std::string> EntriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(UnfinishedFile, TheEndRemovesTheNewVersionsOfWritesUnderWayAndBeginsNoMore)
{
    testsupport::TempDir folder("chipwright-unfinished-");
    ASSERT_TRUE(folder.Valid());
    const std::string ini = folder.File("list.ini");
    ASSERT_TRUE(testsupport::WriteFile(ini, "[Version]\nVersion=1.0.1\n"));
    {
        CVelUnfinishedFile made(folder.File("made.tmp"));
        CVelUnfinishedFile foreign(folder.File("foreign.tmp"));
        CVelUnfinishedFile late(folder.File("late.tmp"));
        ASSERT_FALSE(made.Ended());
        ASSERT_TRUE(testsupport::WriteFile(folder.File("made.tmp"), "new"));
        made.SetMade();
        // A name that was taken already: the file is not this write's.
        ASSERT_TRUE(testsupport::WriteFile(folder.File("foreign.tmp"), "another's"));
        late.SetMade();

        // From the thread that ends the process.
        std::thread([] { RemoveUnfinishedFiles(); }).join();
        EXPECT_EQ(EntriesOf(folder.Path()), (std::vector<std::string>{"foreign.tmp", "list.ini"}));

        // A write that made its file only after the end came removes it as it finishes.
        ASSERT_TRUE(testsupport::WriteFile(folder.File("late.tmp"), "new"));
        EXPECT_TRUE(CVelUnfinishedFile(folder.File("next.tmp")).Ended()) << "no write begins after the end";
    }
    EXPECT_EQ(EntriesOf(folder.Path()), (std::vector<std::string>{"foreign.tmp", "list.ini"}));

    // An INI file written after the end keeps its old content, and nothing stays beside it.
    CVelIniOptions options(ini.c_str(), 0);
    EXPECT_FALSE(options.SetValue("Version", "Version", "2.0.0"));
    EXPECT_EQ(testsupport::ReadFile(ini), "[Version]\nVersion=1.0.1\n");
    EXPECT_EQ(EntriesOf(folder.Path()), (std::vector<std::string>{"foreign.tmp", "list.ini"}));
}
