// The hex dump of an image as the document window fills it in: slices of lines, long runs of
// absent addresses elided, so that a large or sparse image never stalls the window.
#pragma once

#include "hexfile.h"

#include <cstdint>
#include <memory>
#include <string>

// Bytes shown on one dump line, and how many lines go into the text widget at a time.
constexpr int kDumpBytesPerLine = 16;
constexpr uint32_t kFirstDumpLines = 16000;
constexpr uint32_t kFillDumpLines = 32000;
// A run of absent addresses this many whole lines long or longer shows as one marker line that
// names the first and the last of them ("00000100 ... 01FFFFFF"), as the base library's hex
// dump elides with "...": the dump of a sparse image then grows with its data, not its span.
constexpr uint32_t kMinElidedDumpLines = 16;

// A run of output lines: the addresses from m_ullFrom through m_ullLast (never past the image's
// highest address) in m_nLines lines, dump lines and marker lines together.
struct CHexDumpSlice
{
    uint64_t m_ullFrom = 0;
    uint64_t m_ullLast = 0;
    uint32_t m_nLines = 0;
};

// Where a dump stands: which slice comes next and whether one does. 64-bit throughout, so that
// a slice near the top of the 32-bit range cannot wrap round to address 0.
class CHexDumpProgress
{
public:
    // Starts the dump of an image at ullFrom up to its highest address, with long runs of absent
    // lines elided; returns the first slice of at most kFirstDumpLines lines. The image must not
    // change while the dump goes on (an edit begins a new one).
    CHexDumpSlice Begin(const CHexfile& oImage, uint64_t ullFrom);
    // The same for a range without an image: every line counts, none is elided.
    CHexDumpSlice Begin(uint64_t ullFrom, uint64_t ullMax);
    // True while the lines dumped so far end below the highest address.
    bool NeedsMore() const { return m_ullFill < m_ullMax; }
    // The next slice of at most kFillDumpLines lines (only while NeedsMore).
    CHexDumpSlice Next();
    // The last address the dump covers so far.
    uint64_t GetFillPosition() const { return m_ullFill; }
    // The text of a slice of the image the dump began with.
    std::string Text(const CHexDumpSlice& oSlice) const;

    // A slice of every line from ullFrom on, as without an image.
    static CHexDumpSlice PlanSlice(uint64_t ullFrom, uint64_t ullMax, uint32_t nMaxLines);

private:
    CHexDumpSlice Plan(uint64_t ullFrom, uint32_t nMaxLines) const;

    std::unique_ptr<CHexImageIndex> m_pIndex;
    uint64_t m_ullFill = 0;
    uint64_t m_ullMax = 0;
};

// The dump text of one slice ("--" for absent bytes, long absent runs elided), one line feed
// after every line.
std::string HexDumpText(const CHexfile& oImage, const CHexDumpSlice& oSlice);

// The first address a dump line shows, read from its leading eight hex digits (for a marker line
// the first absent address); false for a text that does not begin so.
bool DumpLineAddress(const std::string& strLine, uint64_t& ullAddress);
