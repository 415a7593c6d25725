#include "hexfilepatterns.h"

#include "hexfile.h"

#include <gtest/gtest.h>

namespace
{

// Each dialog's patterns in the order of its list; a pattern outside the list is its last one.
TEST(HexFilePatterns, EachListsPatternsAreItsFormats)
{
    const struct
    {
        HexPatternList list;
        int pattern;
        int format;
    } cases[] = {
        {HexPatternList::kOpen, 0, HEXFORMAT_AUTO},       {HexPatternList::kOpen, 1, HEXFORMAT_INTEL},
        {HexPatternList::kOpen, 2, HEXFORMAT_MOTOROLA},   {HexPatternList::kOpen, 3, HEXFORMAT_BINARY},
        {HexPatternList::kOpen, 4, HEXFORMAT_BINARY},     {HexPatternList::kSaveAs, 0, HEXFORMAT_INTEL},
        {HexPatternList::kSaveAs, 1, HEXFORMAT_MOTOROLA}, {HexPatternList::kSaveAs, 2, HEXFORMAT_BINARY},
        {HexPatternList::kSaveAs, -1, HEXFORMAT_BINARY},  {HexPatternList::kSaveAs, 7, HEXFORMAT_BINARY}};
    for (const auto& c : cases)
        EXPECT_EQ(FormatOfPattern(c.list, c.pattern), c.format)
            << (c.list == HexPatternList::kOpen ? "Open " : "Save As ") << c.pattern;
}

} // namespace
