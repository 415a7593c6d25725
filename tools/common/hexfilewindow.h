// The hex document window: one hex image shown as a read-only dump inside the main window's MDI
// client, with the commands that work on that image (information, Save As, editing one byte).
// The window owns its image. Large images are dumped in slices from a timer; the slicing, the
// save formats and the edit dialog's number handling are plain functions below.
#pragma once

#include "hexfile.h"

#include <fx.h>

#include <cstdint>
#include <memory>
#include <string>

// Bytes shown on one dump line, and how many lines go into the text widget at a time.
constexpr int kDumpBytesPerLine = 16;
constexpr uint32_t kFirstDumpLines = 16000;
constexpr uint32_t kFillDumpLines = 32000;
// Delays of the fill timer: after the first slice, between slices, after an edit.
constexpr unsigned kFirstFillDelayMs = 100;
constexpr unsigned kNextFillDelayMs = 20;
constexpr unsigned kEditFillDelayMs = 50;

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

// The file format that a pattern of the Save As dialog writes: 0 Intel HEX, 1 S-records, any
// other binary.
int SaveFormatOfPattern(int nPattern);

// The edit dialog's slider covers the offsets 0..0x7FFFFFFF one by one (the toolkit's slider is
// signed); a higher offset puts it at its end, and the offset field reaches every 32-bit offset.
int32_t SliderPositionOfOffset(uint32_t nOffset);
uint32_t OffsetOfSliderPosition(int32_t nPosition);
// "0x" and upper-case hex digits of the whole unsigned 32-bit offset.
std::string OffsetText(uint32_t nOffset);
// A byte value typed in base 16 or 10, held in 0..255 instead of wrapping (0x100 is not 0).
uint8_t ByteValueOfText(const char* pszText, int nBase);

class CHexfileWindow : public FX::FXMDIChild
{
    FXDECLARE(CHexfileWindow)
public:
    // The window's own ids follow the MDI child's; ID_TEXT is the text widget's, unhandled.
    enum
    {
        ID_INFO = FX::FXMDIChild::ID_LAST,
        ID_TEXT,
        ID_EDIT_BYTE,
        ID_SAVE_AS,
        ID_FILL_TIMER,
        ID_LAST
    };

    // Takes the image over; a null image leaves the window empty.
    CHexfileWindow(CHexfile* pHexfile, FX::FXMDIClient* pClient, FX::FXIcon* pIcon, FX::FXPopup* pWindowMenu);
    ~CHexfileWindow() override;

    void SetFont(FX::FXFont* pFont);
    CHexfile* GetHexfile() const { return m_pHexfile.get(); }
    FX::FXText* GetTextWidget() const { return m_pText; }
    uint64_t GetFillPosition() const { return m_oDump.GetFillPosition(); }

    long onCmdInfo(FX::FXObject*, FX::FXSelector, void*);
    long onUpdEnable(FX::FXObject*, FX::FXSelector, void*);
    long onCmdEditByte(FX::FXObject*, FX::FXSelector, void*);
    virtual long onCmdSaveAs(FX::FXObject*, FX::FXSelector, void*);
    long onFillTimer(FX::FXObject*, FX::FXSelector, void*);

protected:
    CHexfileWindow() = default;

private:
    CHexfileWindow(const CHexfileWindow&) = delete;
    CHexfileWindow& operator=(const CHexfileWindow&) = delete;

    // Replaces the text with the first slice from ullFrom and arms the fill timer when more follows.
    void StartDump(uint64_t ullFrom, unsigned nDelayMs);

    FX::FXText* m_pText = nullptr;
    FX::FXFont* m_pFont = nullptr;
    std::unique_ptr<CHexfile> m_pHexfile;
    int m_nSavePattern = 0;
    CHexDumpProgress m_oDump;
    int m_nLineWidth = 0;
};
