/*
 * Checks how the hex file dialogs' pattern lists map to file formats. The first test pins each
 * pair of list and index to a format, and an index past a list's end or below zero falls back to
 * binary. The second test splits each list's text into lines and requires that the line at index i
 * begin with the name of the format FormatOfPattern gives for i.
 */
#include "hexfilepatterns.h"

#include "hexfile.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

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
    // Open index 4 and Save As indices -1 and 7 lie outside their lists, so they expect the format
    // of each list's last pattern, binary.
    for (const auto& c : cases)
        EXPECT_EQ(FormatOfPattern(c.list, c.pattern), c.format)
            << (c.list == HexPatternList::kOpen ? "Open " : "Save As ") << c.pattern;
}

// Each line of a dialog's pattern list names the format that the line's index stands for.
TEST(HexFilePatterns, EachPatternNamesItsFormat)
{
    const struct
    {
        const char* name;
        int format;
    } names[] = {{"Automatically", HEXFORMAT_AUTO},
                 {"Intel", HEXFORMAT_INTEL},
                 {"Motorola", HEXFORMAT_MOTOROLA},
                 {"Binary", HEXFORMAT_BINARY}};
    const struct
    {
        HexPatternList list;
        size_t lines;
    } lists[] = {{HexPatternList::kOpen, 4}, {HexPatternList::kSaveAs, 3}};
    for (const auto& l : lists)
    {
        std::vector<std::string> lines;
        std::istringstream text(PatternListText(l.list));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), l.lines) << PatternListText(l.list);
        for (size_t i = 0; i < lines.size(); ++i)
        {
            // Stays -1 when no known name prefixes the line, so a line that starts with no format
            // name fails the check below.
            int named = -1;
            for (const auto& n : names)
                if (lines[i].rfind(n.name, 0) == 0)
                    named = n.format;
            EXPECT_EQ(FormatOfPattern(l.list, static_cast<int>(i)), named) << lines[i];
        }
    }
}

} // namespace
