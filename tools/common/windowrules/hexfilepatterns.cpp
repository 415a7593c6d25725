#include "hexfilepatterns.h"

#include "hexfile.h"
#include "i18n.h"

#include <cstddef>

namespace
{

constexpr size_t kMostPatterns = 4;

// A dialog's patterns, one a line, and the format of each line in the same order: the index of
// the pattern chosen in the dialog is the index of its format here. The texts are the message
// catalogue's keys, one per list.
struct PatternList
{
    HexPatternList eList;
    const char* pszPatterns;
    size_t nCount;
    int aFormats[kMostPatterns];
};

const PatternList kPatternLists[] = {
    {HexPatternList::kOpen,
     N_("Automatically(*.*)\n"
        "Intel format(*.*)\n"
        "Motorola format(*.*)\n"
        "Binary format(*.*)"),
     4,
     {HEXFORMAT_AUTO, HEXFORMAT_INTEL, HEXFORMAT_MOTOROLA, HEXFORMAT_BINARY}},
    {HexPatternList::kSaveAs,
     N_("Intel format(*.hex,*.*)\n"
        "Motorola format(*.s19,*.*)\n"
        "Binary format(*.bin,*.*)"),
     3,
     {HEXFORMAT_INTEL, HEXFORMAT_MOTOROLA, HEXFORMAT_BINARY}},
};

const PatternList& ListOf(HexPatternList eList)
{
    for (const PatternList& oList : kPatternLists)
    {
        if (oList.eList == eList)
            return oList;
    }
    return kPatternLists[0];
}

} // namespace

const char* PatternListText(HexPatternList eList)
{
    return _(ListOf(eList).pszPatterns);
}

int FormatOfPattern(HexPatternList eList, int nPattern)
{
    const PatternList& oList = ListOf(eList);
    if (nPattern < 0 || static_cast<size_t>(nPattern) >= oList.nCount)
        return oList.aFormats[oList.nCount - 1];
    return oList.aFormats[nPattern];
}
