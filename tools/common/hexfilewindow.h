// The hex document window: one hex image shown as a read-only dump inside the main window's MDI
// client, with the commands that work on that image (information, Save As, editing one byte).
// The window owns its image. Large images are dumped in slices from a timer (the slicing is in
// hexdumpprogress.h); the Save As patterns with their formats are in hexfilepatterns.h, the edit
// dialog's values in editbytevalues.h, the document's changed state and close question in
// hexdocumentstate.h.
#pragma once

#include "hexdocumentstate.h"
#include "hexdumpprogress.h"
#include "hexfile.h"

#include <fx.h>

#include <cstdint>
#include <memory>
#include <string>

// Delays of the fill timer: after the first slice, between slices, after an edit.
constexpr unsigned kFirstFillDelayMs = 100;
constexpr unsigned kNextFillDelayMs = 20;
constexpr unsigned kEditFillDelayMs = 50;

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

    // The image was loaded whole from its file in nFormat (CHexfile::GetFormat): a Save before closing
    // may write it there without asking for a name.
    void SetLoadedFormat(int nFormat);
    // The image holds what no file holds (edited, or read from a chip): closing asks first.
    void SetChanged() { m_oState.SetChanged(); }
    bool IsChanged() const { return m_oState.IsChanged(); }
    // Asks before a changed image goes (save, discard, stay); true when the window may close:
    // unchanged, saved, or discarded.
    bool QueryClose();
    // Every close that may be refused comes here (the window's close button and menu entries,
    // the main window's Window/Close); a close without notification does not ask.
    FX::FXbool close(FX::FXbool notify = FALSE) override;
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
    // The position of the dump line that shows ullAddress; -1 while the text does not reach it.
    FX::FXint LineOfAddress(uint64_t ullAddress) const;
    // Notes where the view stands before the dump is rebuilt, and that ullEdited must come into view.
    void KeepView(uint64_t ullEdited);
    // Puts the view back where KeepView found it, once the text reaches there, with the edited
    // line in view; nothing when the user moved the view in the meantime.
    void RestoreView();
    // Save As: true when the image was saved; false when the dialog was cancelled or the save
    // failed (which was reported).
    bool RunSaveAs();
    // Writes the image to sName in nFormat, reporting a failure; true when it was saved.
    bool SaveTo(const FX::FXString& strName, int nFormat);

    FX::FXText* m_pText = nullptr;
    FX::FXFont* m_pFont = nullptr;
    std::unique_ptr<CHexfile> m_pHexfile;
    int m_nSavePattern = 0;
    CHexDumpProgress m_oDump;
    int m_nLineWidth = 0;
    CDocumentState m_oState;

    // Where the view stood before a rebuild, by the addresses of its lines: the top line, the
    // cursor's line and column, and the edited byte that must be in view.
    struct CKeptView
    {
        bool m_bPending = false;
        uint64_t m_ullTop = 0;
        uint64_t m_ullCursorLine = 0;
        FX::FXint m_nCursorColumn = 0; // -1: after the line's line feed
        uint64_t m_ullEdited = 0;
    } m_oKeptView;
};
