#include "hexfilepatterns.h"

#include "hexfile.h"

#include <cstddef>

namespace
{
const int kOpenFormats[] = {HEXFORMAT_AUTO, HEXFORMAT_INTEL, HEXFORMAT_MOTOROLA, HEXFORMAT_BINARY};
const int kSaveAsFormats[] = {HEXFORMAT_INTEL, HEXFORMAT_MOTOROLA, HEXFORMAT_BINARY};

template <size_t N>
int FormatInList(const int (&formats)[N], int nPattern)
{
    if (nPattern < 0 || static_cast<size_t>(nPattern) >= N)
        return formats[N - 1];
    return formats[nPattern];
}
} // namespace

int FormatOfPattern(HexPatternList eList, int nPattern)
{
    return eList == HexPatternList::kOpen ? FormatInList(kOpenFormats, nPattern)
                                          : FormatInList(kSaveAsFormats, nPattern);
}
