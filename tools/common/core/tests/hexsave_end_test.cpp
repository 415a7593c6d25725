// The end of a process that a terminating signal cuts short while a save runs on another thread:
// the new files the saves write beside their targets go, the targets stay as they were, and no
// save makes a new file from then on. (Its own executable: the end is for good.)
#include "hexfile.h"
#include "hexfile_testutil.h"
#include "hexsavetarget.h"

#include <gtest/gtest.h>

#include <string>

TEST(HexSaveEnd, TheEndRemovesTheNewFilesOfSavesUnderWay)
{
    testsupport::TempDir folder("chipwright-saveend-");
    ASSERT_TRUE(folder.Valid());
    const std::string replaced = folder.File("dump.hex");
    const std::string made = folder.File("new.hex");
    ASSERT_TRUE(testsupport::WriteFile(replaced, "old\n"));
    {
        // Two saves under way: one replaces a file, one makes a file that was not there.
        hexsave::CSaveTarget replacing(replaced.c_str());
        hexsave::CSaveTarget making(made.c_str());
        ASSERT_NE(replacing.Get(), nullptr);
        ASSERT_NE(making.Get(), nullptr);
        ASSERT_EQ(hextest::EntriesIn(folder.Path()), 3) << "each writes a new file beside its target";
        std::fputs("new\n", replacing.Get());

        hexsave::RemovePendingTemporaries();
        EXPECT_EQ(hextest::EntriesIn(folder.Path()), 1);
        // Whatever the saves do next, nothing of theirs is put in place.
        EXPECT_FALSE(replacing.Commit(true));
        EXPECT_FALSE(making.Commit(true));
    }
    EXPECT_EQ(testsupport::ReadFile(replaced), "old\n");
    EXPECT_EQ(hextest::EntriesIn(folder.Path()), 1);

    // A save that begins after the end makes no new file and fails.
    CHexfile image;
    image.AddBlock(0, "\x12", 1);
    EXPECT_EQ(image.SaveFile(replaced.c_str(), HEXFORMAT_INTEL), HEXFILE_ERR_OPEN);
    EXPECT_EQ(image.SaveFile(made.c_str(), HEXFORMAT_INTEL), HEXFILE_ERR_OPEN);
    EXPECT_EQ(testsupport::ReadFile(replaced), "old\n");
    EXPECT_EQ(hextest::EntriesIn(folder.Path()), 1);
}
