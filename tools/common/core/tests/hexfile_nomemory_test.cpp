// A save that runs out of memory at any of its allocations fails with its code and leaves the old
// file as it was, with nothing beside it; no exception leaves the save. The executable's own
// allocation functions fail the allocation asked for, on the test's thread only.
#include "failingallocation.h"
#include "hexfile.h"
#include "hexfile_testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

using testsupport::t_nAllocationsBeforeFailure;

TEST(HexSaveMemory, ASaveOutOfMemoryAtAnyAllocationFailsAndKeepsTheOldFile)
{
    testsupport::TempDir folder("chipwright-savemem-");
    ASSERT_TRUE(folder.Valid());
    const std::string target = folder.File("dump.hex");
    for (const int format : {HEXFORMAT_INTEL, HEXFORMAT_MOTOROLA, HEXFORMAT_BINARY})
    {
        SCOPED_TRACE(format);
        CHexfile image;
        image.AddBlock(0, std::string(300, '\x5a').data(), 300);
        image.UpdateAddressRange();
        // Each allocation of the save fails in turn, until a save needs no more than it got.
        bool saved = false;
        for (long nth = 0; nth < 10000 && !saved; ++nth)
        {
            SCOPED_TRACE(nth);
            ASSERT_TRUE(testsupport::WriteFile(target, "old\n"));
            int result = -1;
            t_nAllocationsBeforeFailure = nth;
            EXPECT_NO_THROW(result = image.SaveFile(target.c_str(), format));
            const bool failedOne = t_nAllocationsBeforeFailure < 0;
            t_nAllocationsBeforeFailure = -1;
            saved = !failedOne;
            if (saved)
            {
                EXPECT_EQ(result, HEXFILE_OK) << image.GetErrorText();
            }
            else
            {
                EXPECT_EQ(result, HEXFILE_ERR_SAVE);
                EXPECT_EQ(testsupport::ReadFile(target), "old\n");
            }
            EXPECT_EQ(hextest::EntriesIn(folder.Path()), 1);
        }
        EXPECT_TRUE(saved);
    }
}
