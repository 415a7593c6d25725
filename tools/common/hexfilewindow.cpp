#include "hexfilewindow.h"

#include "chipwrighticons.h"
#include "editbytevalues.h"
#include "fxcompat.h"
#include "fxwidgets.h"
#include "hexfilepatterns.h"
#include "i18n.h"
#include "icontransparency.h"
#include "messagebox.h"
#include "settingskeys.h"

#include <fxkeys.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace FX;

// ---------------------------------------------------------------------------------
// The edit dialog. It keeps the offset and the byte itself rather than through the toolkit's
// data targets: those pass values as signed 32-bit integers and narrow them without a check,
// which would show offsets from 2 GiB on as negative numbers and turn a typed 0x100 into 0x00.
// The fields of one quantity follow each other as with a data target (GUI updates), and a new
// offset brings the byte the image holds there into the value fields.

class CEditByteDialog : public FXDialogBox
{
    FXDECLARE(CEditByteDialog)
public:
    enum
    {
        ID_OFFSET_TEXT = FXDialogBox::ID_LAST,
        ID_OFFSET_SLIDER,
        ID_VALUE_HEX,
        ID_VALUE_DECIMAL,
        ID_HELD,
        ID_LAST
    };

    CEditByteDialog(FXWindow* pOwner, const CHexfile& oImage, uint32_t nOffset);

    uint32_t GetOffset() const { return m_pValues->GetOffset(); }
    uint8_t GetValue() const { return m_pValues->GetValue(); }
    bool IsHeld() const { return m_pValues->IsHeld(); }

    long onCmdOffsetText(FXObject*, FXSelector, void*);
    long onUpdOffsetText(FXObject*, FXSelector, void*);
    long onCmdOffsetSlider(FXObject*, FXSelector, void*);
    long onUpdOffsetSlider(FXObject*, FXSelector, void*);
    long onCmdValue(FXObject*, FXSelector, void*);
    long onUpdValue(FXObject*, FXSelector, void*);
    long onUpdHeld(FXObject*, FXSelector, void*);
    long onKeyField(FXObject*, FXSelector, void*);
    long onVerifyField(FXObject*, FXSelector, void*);

protected:
    CEditByteDialog() = default;

private:
    std::unique_ptr<CEditByteValues> m_pValues;
};

FXDEFMAP(CEditByteDialog)
CEditByteDialogMap[] = {
    FXMAPFUNC(SEL_COMMAND, CEditByteDialog::ID_OFFSET_TEXT, CEditByteDialog::onCmdOffsetText),
    FXMAPFUNC(SEL_CHANGED, CEditByteDialog::ID_OFFSET_TEXT, CEditByteDialog::onCmdOffsetText),
    FXMAPFUNC(SEL_UPDATE, CEditByteDialog::ID_OFFSET_TEXT, CEditByteDialog::onUpdOffsetText),
    FXMAPFUNC(SEL_COMMAND, CEditByteDialog::ID_OFFSET_SLIDER, CEditByteDialog::onCmdOffsetSlider),
    FXMAPFUNC(SEL_CHANGED, CEditByteDialog::ID_OFFSET_SLIDER, CEditByteDialog::onCmdOffsetSlider),
    FXMAPFUNC(SEL_UPDATE, CEditByteDialog::ID_OFFSET_SLIDER, CEditByteDialog::onUpdOffsetSlider),
    FXMAPFUNCS(SEL_COMMAND, CEditByteDialog::ID_VALUE_HEX, CEditByteDialog::ID_VALUE_DECIMAL,
               CEditByteDialog::onCmdValue),
    FXMAPFUNCS(SEL_CHANGED, CEditByteDialog::ID_VALUE_HEX, CEditByteDialog::ID_VALUE_DECIMAL,
               CEditByteDialog::onCmdValue),
    FXMAPFUNCS(SEL_UPDATE, CEditByteDialog::ID_VALUE_HEX, CEditByteDialog::ID_VALUE_DECIMAL,
               CEditByteDialog::onUpdValue),
    FXMAPFUNC(SEL_UPDATE, CEditByteDialog::ID_HELD, CEditByteDialog::onUpdHeld),
    FXMAPFUNC(SEL_KEYPRESS, CEditByteDialog::ID_OFFSET_TEXT, CEditByteDialog::onKeyField),
    FXMAPFUNCS(SEL_KEYPRESS, CEditByteDialog::ID_VALUE_HEX, CEditByteDialog::ID_VALUE_DECIMAL,
               CEditByteDialog::onKeyField),
    FXMAPFUNC(SEL_VERIFY, CEditByteDialog::ID_OFFSET_TEXT, CEditByteDialog::onVerifyField),
    FXMAPFUNCS(SEL_VERIFY, CEditByteDialog::ID_VALUE_HEX, CEditByteDialog::ID_VALUE_DECIMAL,
               CEditByteDialog::onVerifyField),
};

FXIMPLEMENT(CEditByteDialog, FXDialogBox, CEditByteDialogMap, ARRAYNUMBER(CEditByteDialogMap))

namespace
{
// Shown under the value fields while no block holds the offset.
const char* NotHeldText()
{
    return _("no byte at this offset yet");
}
} // namespace

CEditByteDialog::CEditByteDialog(FXWindow* pOwner, const CHexfile& oImage, uint32_t nOffset)
    : FXDialogBox(pOwner, _("Edit data byte"), DECOR_TITLE | DECOR_BORDER, 0, 0, 0, 0, 10, 10, 10, 10, 4, 4),
      m_pValues(std::make_unique<CEditByteValues>(oImage, nOffset))
{
    const uint32_t nStart = m_pValues->GetOffset();
    const uint8_t byValue = m_pValues->GetValue();
    FXVerticalFrame* pFrame =
        new FXVerticalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    FXMatrix* pMatrix =
        new FXMatrix(pFrame, 2, MATRIX_BY_COLUMNS | LAYOUT_FILL_X | LAYOUT_FILL_Y | PACK_UNIFORM_HEIGHT, 0, 0,
                     0, 0, 4, 4, 4, 4, 4, 2);

    new FXLabel(pMatrix, _("offset address"));
    FXTextFieldWB* pOffset = new FXTextFieldWB(
        pMatrix, 12, this, ID_OFFSET_TEXT, TEXTFIELD_INTEGER | FRAME_SUNKEN | FRAME_THICK | LAYOUT_FILL_X);
    pOffset->setBase(16);
    pOffset->setText(OffsetText(nStart).c_str());

    new FXFrame(pMatrix, 0);
    FXSlider* pSlider =
        new FXSlider(pMatrix, this, ID_OFFSET_SLIDER, SLIDER_HORIZONTAL | LAYOUT_FILL_X | LAYOUT_FILL_COLUMN);
    pSlider->setRange(0, kOffsetSliderTop);
    pSlider->setValue(SliderPositionOfOffset(nStart));

    new FXLabel(pMatrix, _("hex"));
    FXTextFieldWB* pHex =
        new FXTextFieldWB(pMatrix, 10, this, ID_VALUE_HEX,
                          TEXTFIELD_INTEGER | JUSTIFY_RIGHT | FRAME_SUNKEN | FRAME_THICK | LAYOUT_FILL_X);
    pHex->setBase(16);
    pHex->setText(FormatIntText(byValue, 16).c_str());

    new FXLabel(pMatrix, _("decimal"));
    FXTextField* pDecimal =
        new FXTextField(pMatrix, 10, this, ID_VALUE_DECIMAL,
                        TEXTFIELD_INTEGER | JUSTIFY_RIGHT | FRAME_SUNKEN | FRAME_THICK | LAYOUT_FILL_X);
    pDecimal->setText(FXStringVal(FXint(byValue)));

    // Built with its text, so that the dialog is wide enough for it; its update blanks it while
    // the offset is held.
    new FXFrame(pMatrix, 0);
    FXLabel* pHeld = new FXLabel(pMatrix, NotHeldText(), nullptr, LABEL_NORMAL | LAYOUT_FILL_X);
    pHeld->setTarget(this);
    pHeld->setSelector(ID_HELD);

    new FXHorizontalSeparator(pFrame, SEPARATOR_RIDGE | LAYOUT_FILL_X);
    FXHorizontalFrame* pButtons = new FXHorizontalFrame(pFrame, LAYOUT_FILL_X | PACK_UNIFORM_WIDTH);
    new FXButton(pButtons, _("&Accept"), nullptr, this, FXDialogBox::ID_ACCEPT,
                 BUTTON_DEFAULT | BUTTON_INITIAL | FRAME_RAISED | FRAME_THICK | LAYOUT_RIGHT, 0, 0, 0, 0, 20,
                 20, 2, 2);
    new FXButton(pButtons, _("&Cancel"), nullptr, this, FXDialogBox::ID_CANCEL,
                 FRAME_RAISED | FRAME_THICK | LAYOUT_RIGHT, 0, 0, 0, 0, 20, 20, 2, 2);
}

long CEditByteDialog::onCmdOffsetText(FXObject* pSender, FXSelector, void*)
{
    FXString strText;
    pSender->handle(this, FXSEL(SEL_COMMAND, FXWindow::ID_GETSTRINGVALUE), &strText);
    m_pValues->SetOffset(ParseUInt32Text(strText.text(), 16));
    return 1;
}

long CEditByteDialog::onUpdOffsetText(FXObject* pSender, FXSelector, void*)
{
    FXString strText(OffsetText(m_pValues->GetOffset()).c_str());
    pSender->handle(this, FXSEL(SEL_COMMAND, FXWindow::ID_SETSTRINGVALUE), &strText);
    return 1;
}

long CEditByteDialog::onCmdOffsetSlider(FXObject* pSender, FXSelector, void*)
{
    FXint nPosition = 0;
    pSender->handle(this, FXSEL(SEL_COMMAND, FXWindow::ID_GETINTVALUE), &nPosition);
    // A typed offset between two positions stays as typed until the slider is really moved.
    if (nPosition != SliderPositionOfOffset(m_pValues->GetOffset()))
    {
        m_pValues->SetOffset(OffsetOfSliderPosition(nPosition));
    }
    return 1;
}

long CEditByteDialog::onUpdOffsetSlider(FXObject* pSender, FXSelector, void*)
{
    FXint nPosition = SliderPositionOfOffset(m_pValues->GetOffset());
    pSender->handle(this, FXSEL(SEL_COMMAND, FXWindow::ID_SETINTVALUE), &nPosition);
    return 1;
}

long CEditByteDialog::onCmdValue(FXObject* pSender, FXSelector sel, void*)
{
    FXString strText;
    pSender->handle(this, FXSEL(SEL_COMMAND, FXWindow::ID_GETSTRINGVALUE), &strText);
    m_pValues->SetValue(ByteValueOfText(strText.text(), FXSELID(sel) == ID_VALUE_HEX ? 16 : 10));
    return 1;
}

long CEditByteDialog::onUpdValue(FXObject* pSender, FXSelector sel, void*)
{
    const bool bHex = FXSELID(sel) == ID_VALUE_HEX;
    const uint8_t byValue = m_pValues->GetValue();
    FXString strText(bHex ? FormatIntText(byValue, 16).c_str() : FXStringVal(FXint(byValue)).text());
    pSender->handle(this, FXSEL(SEL_COMMAND, FXWindow::ID_SETSTRINGVALUE), &strText);
    return 1;
}

long CEditByteDialog::onUpdHeld(FXObject* pSender, FXSelector, void*)
{
    FXString strText(m_pValues->IsHeld() ? "" : NotHeldText());
    pSender->handle(this, FXSEL(SEL_COMMAND, FXWindow::ID_SETSTRINGVALUE), &strText);
    return 1;
}

// A text field keeps Enter to itself (it hands its text on and stays), so the dialog takes the
// key first: the field's text counts, then the dialog is accepted as by its default button.
long CEditByteDialog::onKeyField(FXObject* pSender, FXSelector sel, void* ptr)
{
    const FXEvent* pEvent = static_cast<const FXEvent*>(ptr);
    if (pEvent == nullptr || (pEvent->code != KEY_Return && pEvent->code != KEY_KP_Enter))
    {
        return 0;
    }
    handle(pSender, FXSEL(SEL_COMMAND, FXSELID(sel)), nullptr);
    return handle(this, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
}

// A key that would make a number the field's quantity cannot hold is refused: read saturated, an
// offset typed beyond 32 bits (or with a sign) would write 0xFFFFFFFF while the field showed the
// digits typed.
long CEditByteDialog::onVerifyField(FXObject*, FXSelector sel, void* ptr)
{
    const char* pszText = static_cast<const char*>(ptr);
    switch (FXSELID(sel))
    {
    case ID_OFFSET_TEXT:
        return IntegerTextWithin(pszText, 16, UINT32_MAX) ? 0 : 1;
    case ID_VALUE_HEX:
        return IntegerTextWithin(pszText, 16, UINT8_MAX) ? 0 : 1;
    default:
        return IntegerTextWithin(pszText, 10, UINT8_MAX) ? 0 : 1;
    }
}

// ---------------------------------------------------------------------------------
// The question before a changed document closes: Save, Discard or Cancel (stay); Escape and the
// window manager's close stay too.

class CCloseQuestion : public FXDialogBox
{
    FXDECLARE(CCloseQuestion)
public:
    enum
    {
        ID_DISCARD = FXDialogBox::ID_LAST,
        ID_LAST
    };

    CCloseQuestion(FXWindow* pOwner, const std::string& sText);

    long onCmdDiscard(FXObject*, FXSelector, void*);

protected:
    CCloseQuestion() = default;
};

FXDEFMAP(CCloseQuestion)
CCloseQuestionMap[] = {
    FXMAPFUNC(SEL_COMMAND, CCloseQuestion::ID_DISCARD, CCloseQuestion::onCmdDiscard),
};

FXIMPLEMENT(CCloseQuestion, FXDialogBox, CCloseQuestionMap, ARRAYNUMBER(CCloseQuestionMap))

CCloseQuestion::CCloseQuestion(FXWindow* pOwner, const std::string& sText)
    : FXDialogBox(pOwner, _("Save changes"), DECOR_TITLE | DECOR_BORDER | DECOR_CLOSE, 0, 0, 0, 0, 10, 10, 10,
                  10, 4, 4)
{
    FXVerticalFrame* pFrame =
        new FXVerticalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    FXLabel* pText =
        new FXLabel(pFrame, FXString::null, nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X | LAYOUT_FILL_Y);
    new FXHorizontalSeparator(pFrame, SEPARATOR_RIDGE | LAYOUT_FILL_X);
    FXHorizontalFrame* pButtons = new FXHorizontalFrame(pFrame, LAYOUT_FILL_X | PACK_UNIFORM_WIDTH);
    // Right-aligned buttons stand from the right in the order made: they read Save, Discard, Cancel.
    new FXButton(pButtons, _("&Cancel"), nullptr, this, FXDialogBox::ID_CANCEL,
                 FRAME_RAISED | FRAME_THICK | LAYOUT_RIGHT, 0, 0, 0, 0, 20, 20, 2, 2);
    new FXButton(pButtons, _("&Discard"), nullptr, this, ID_DISCARD,
                 FRAME_RAISED | FRAME_THICK | LAYOUT_RIGHT, 0, 0, 0, 0, 20, 20, 2, 2);
    new FXButton(pButtons, _("&Save"), nullptr, this, FXDialogBox::ID_ACCEPT,
                 BUTTON_DEFAULT | BUTTON_INITIAL | FRAME_RAISED | FRAME_THICK | LAYOUT_RIGHT, 0, 0, 0, 0, 20,
                 20, 2, 2);
    // A long path would make the question wider than the screen; the name is shown as it is.
    FitLabelToScreen(this, pText, sText);
}

long CCloseQuestion::onCmdDiscard(FXObject*, FXSelector, void*)
{
    getApp()->stopModal(this, CLOSE_DISCARD);
    hide();
    return 1;
}

// ---------------------------------------------------------------------------------
// The window

FXDEFMAP(CHexfileWindow)
CHexfileWindowMap[] = {
    FXMAPFUNC(SEL_COMMAND, CHexfileWindow::ID_INFO, CHexfileWindow::onCmdInfo),
    FXMAPFUNC(SEL_UPDATE, CHexfileWindow::ID_INFO, CHexfileWindow::onUpdEnable),
    FXMAPFUNC(SEL_COMMAND, CHexfileWindow::ID_EDIT_BYTE, CHexfileWindow::onCmdEditByte),
    FXMAPFUNC(SEL_UPDATE, CHexfileWindow::ID_EDIT_BYTE, CHexfileWindow::onUpdEnable),
    FXMAPFUNC(SEL_COMMAND, CHexfileWindow::ID_SAVE_AS, CHexfileWindow::onCmdSaveAs),
    FXMAPFUNC(SEL_UPDATE, CHexfileWindow::ID_SAVE_AS, CHexfileWindow::onUpdEnable),
    FXMAPFUNC(SEL_TIMEOUT, CHexfileWindow::ID_FILL_TIMER, CHexfileWindow::onFillTimer),
};

FXIMPLEMENT(CHexfileWindow, FXMDIChild, CHexfileWindowMap, ARRAYNUMBER(CHexfileWindowMap))

namespace
{
const char* const kLastEditOffsetKey = "LastEditOffset";

// A dialog icon from the same picture as the application's mini icon.
std::unique_ptr<FXGIFIcon> NewMiniIcon(FXApp* pApp)
{
    return std::make_unique<FXGIFIcon>(pApp, ChipwrightIcons::icon_mini, kIconTransparentColour);
}
} // namespace

CHexfileWindow::CHexfileWindow(CHexfile* pHexfile, FXMDIClient* pClient, FXIcon* pIcon, FXPopup* pWindowMenu)
    : FXMDIChild(pClient, _("<unsaved data>"), pIcon, pWindowMenu, MDI_TRACKING, 20, 20, 750, 400),
      m_pHexfile(pHexfile)
{
    FXHorizontalFrame* pFrame = new FXHorizontalFrame(
        this, FRAME_SUNKEN | FRAME_THICK | LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    m_pText = new FXText(pFrame, this, ID_TEXT, TEXT_READONLY | LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 3,
                         3, 2, 2);
    m_nLineWidth = CHexfile::GetDumpLineWidth(kDumpBytesPerLine) + 1;
    if (m_pHexfile)
    {
        setTitle(m_pHexfile->GetFileName().c_str());
        StartDump(m_pHexfile->GetMinAddress(), kFirstFillDelayMs);
    }
}

CHexfileWindow::~CHexfileWindow()
{
    // A pending slice must not reach a window that is gone.
    getApp()->removeTimeout(this, ID_FILL_TIMER);
}

void CHexfileWindow::SetFont(FXFont* pFont)
{
    m_pFont = pFont;
    m_pText->setFont(pFont);
}

void CHexfileWindow::StartDump(uint64_t ullFrom, unsigned nDelayMs)
{
    const CHexDumpSlice oSlice = m_oDump.Begin(*m_pHexfile, ullFrom);
    const std::string strText = m_oDump.Text(oSlice);
    m_pText->setText(strText.data(), static_cast<FXint>(strText.size()), FALSE);
    if (m_oDump.NeedsMore())
    {
        AddTimeoutMs(getApp(), this, ID_FILL_TIMER, nDelayMs);
    }
    else
    {
        getApp()->removeTimeout(this, ID_FILL_TIMER);
    }
}

long CHexfileWindow::onFillTimer(FXObject*, FXSelector, void*)
{
    if (!m_pHexfile || !m_oDump.NeedsMore())
    {
        return 1;
    }
    const CHexDumpSlice oSlice = m_oDump.Next();
    const std::string strText = m_oDump.Text(oSlice);
    m_pText->appendText(strText.data(), static_cast<FXint>(strText.size()), FALSE);
    RestoreView();
    if (m_oDump.NeedsMore())
    {
        AddTimeoutMs(getApp(), this, ID_FILL_TIMER, kNextFillDelayMs);
    }
    else
    {
        setTitle(getTitle() + _(" finished:"));
    }
    return 1;
}

long CHexfileWindow::onUpdEnable(FXObject* pSender, FXSelector, void*)
{
    pSender->handle(this, FXSEL(SEL_COMMAND, FXWindow::ID_ENABLE), nullptr);
    return 1;
}

long CHexfileWindow::onCmdInfo(FXObject*, FXSelector, void*)
{
    const std::string strInfo = m_pHexfile ? m_pHexfile->GetInfoText() : std::string();
    ShowMessageBox(this, MessageBoxKind::Information, MBOX_OK, _("Hex data info"), strInfo);
    return 1;
}

long CHexfileWindow::onCmdSaveAs(FXObject*, FXSelector, void*)
{
    if (m_pHexfile)
    {
        RunSaveAs();
    }
    return 1;
}

bool CHexfileWindow::RunSaveAs()
{
    // The icon outlives the dialog that shows it.
    std::unique_ptr<FXGIFIcon> pIcon = NewMiniIcon(getApp());
    FXFileDialog oDialog(this, _("Save hex data as"), 0, 0, 0, 500, 300);
    oDialog.setSelectMode(SELECTFILE_ANY);
    oDialog.setPatternList(PatternListText(HexPatternList::kSaveAs));
    oDialog.setCurrentPattern(m_nSavePattern);
    oDialog.setIcon(pIcon.get());
    if (!oDialog.execute(PLACEMENT_CURSOR))
    {
        return false;
    }
    m_nSavePattern = oDialog.getCurrentPattern();
    return SaveTo(oDialog.getFilename(), FormatOfPattern(HexPatternList::kSaveAs, m_nSavePattern));
}

bool CHexfileWindow::SaveTo(const FXString& strName, int nFormat)
{
    if (m_pHexfile->SaveFile(strName.text(), nFormat) != HEXFILE_OK)
    {
        ShowMessageBox(this, MessageBoxKind::Error, MBOX_OK, _("File-Error"), m_pHexfile->GetErrorText());
        return false;
    }
    setTitle(strName);
    m_oState.SetStored(strName.text(), nFormat);
    return true;
}

void CHexfileWindow::SetLoadedFormat(int nFormat)
{
    if (m_pHexfile)
    {
        m_oState.SetStored(m_pHexfile->GetFileName(), nFormat);
    }
}

bool CHexfileWindow::QueryClose()
{
    if (!m_pHexfile || !m_oState.IsChanged())
    {
        return true;
    }
    // The user sees which document asks.
    if (getParent() != nullptr && getParent()->isMemberOf(FXMETACLASS(FXMDIClient)))
    {
        static_cast<FXMDIClient*>(getParent())->setActiveChild(this, FALSE);
    }
    CCloseQuestion oQuestion(this, CloseQuestionText(m_pHexfile->GetFileName()));
    switch (oQuestion.execute(PLACEMENT_OWNER))
    {
    case CLOSE_DISCARD:
        return true;
    case CLOSE_SAVE:
    {
        const int nFormat = m_oState.GetDirectSaveFormat();
        if (nFormat == HEXFORMAT_AUTO)
        {
            return RunSaveAs();
        }
        return SaveTo(m_oState.GetFile().c_str(), nFormat);
    }
    default:
        return false;
    }
}

FXbool CHexfileWindow::close(FXbool notify)
{
    if (notify && !QueryClose())
    {
        return FALSE;
    }
    return FXMDIChild::close(notify);
}

long CHexfileWindow::onCmdEditByte(FXObject*, FXSelector, void*)
{
    if (!m_pHexfile)
    {
        return 1;
    }
    FXRegistry& oSettings = getApp()->reg();
    const uint32_t nOffset =
        static_cast<uint32_t>(oSettings.readIntEntry(settingskeys::kSection, kLastEditOffsetKey, 0));
    CEditByteDialog oDialog(this, *m_pHexfile, nOffset);
    if (!oDialog.execute(PLACEMENT_OWNER))
    {
        return 1;
    }
    oSettings.writeIntEntry(settingskeys::kSection, kLastEditOffsetKey,
                            static_cast<FXint>(oDialog.GetOffset()));
    // Accepting the byte as it was leaves nothing to save.
    if (!oDialog.IsHeld() || m_pHexfile->GetByte(oDialog.GetOffset()) != oDialog.GetValue())
    {
        m_oState.SetChanged();
    }
    m_pHexfile->SetByte(oDialog.GetOffset(), oDialog.GetValue());
    // The rebuild starts where the first dump did, at the lowest address: starting at 0 would
    // put one line of "--" into the text for every 16 absent addresses below the image. The user
    // goes on where they were, and sees the byte just changed.
    KeepView(oDialog.GetOffset());
    StartDump(m_pHexfile->GetMinAddress(), kEditFillDelayMs);
    RestoreView();
    return 1;
}

namespace
{
// The address the dump line at nLineStart shows; false when the text there is no dump line.
bool AddressOfLine(const FXText* pText, FXint nLineStart, uint64_t& ullAddress)
{
    const FXint nLength = std::min<FXint>(8, pText->getLength() - nLineStart);
    if (nLength <= 0)
    {
        return false;
    }
    FXString strDigits;
    pText->extractText(strDigits, nLineStart, nLength);
    return DumpLineAddress(strDigits.text(), ullAddress);
}
} // namespace

FXint CHexfileWindow::LineOfAddress(uint64_t ullAddress) const
{
    // The lines go up in address: the line wanted is the last that begins at or below it.
    FXint nFound = -1;
    uint64_t ullFoundAddress = 0;
    const FXint nLength = m_pText->getLength();
    for (FXint nPos = 0; nPos < nLength; nPos = m_pText->nextLine(nPos))
    {
        uint64_t ullLine = 0;
        if (!AddressOfLine(m_pText, nPos, ullLine) || ullLine > ullAddress)
        {
            return nFound;
        }
        nFound = nPos;
        ullFoundAddress = ullLine;
    }
    // The last line so far: past its 16 bytes the address may lie in a line still to come.
    if (m_oDump.NeedsMore() && ullAddress >= ullFoundAddress + kDumpBytesPerLine)
    {
        return -1;
    }
    return nFound;
}

void CHexfileWindow::KeepView(uint64_t ullEdited)
{
    const auto addressAt = [this](FXint nPos)
    {
        uint64_t ullAddress = 0;
        AddressOfLine(m_pText, m_pText->lineStart(nPos), ullAddress);
        return ullAddress;
    };
    const FXint nCursor = m_pText->getCursorPos();
    m_oKeptView.m_ullTop = addressAt(m_pText->getTopLine());
    if (nCursor > 0 && nCursor == m_pText->getLength())
    {
        // After the last line feed (where Ctrl-End puts it): after the same line again.
        m_oKeptView.m_ullCursorLine = addressAt(nCursor - 1);
        m_oKeptView.m_nCursorColumn = -1;
    }
    else
    {
        m_oKeptView.m_ullCursorLine = addressAt(nCursor);
        m_oKeptView.m_nCursorColumn = nCursor - m_pText->lineStart(nCursor);
    }
    m_oKeptView.m_ullEdited = ullEdited;
    m_oKeptView.m_bPending = true;
}

void CHexfileWindow::RestoreView()
{
    if (!m_oKeptView.m_bPending)
    {
        return;
    }
    // A rebuilt text starts at its top; a view the user moved since is theirs.
    if (m_pText->getTopLine() != 0 || m_pText->getCursorPos() != 0)
    {
        m_oKeptView.m_bPending = false;
        return;
    }
    const FXint nTop = LineOfAddress(m_oKeptView.m_ullTop);
    const FXint nCursor = LineOfAddress(m_oKeptView.m_ullCursorLine);
    const FXint nEdited = LineOfAddress(m_oKeptView.m_ullEdited);
    if (nTop < 0 || nCursor < 0 || nEdited < 0)
    {
        if (m_oDump.NeedsMore())
        {
            return; // a later slice brings it
        }
    }
    m_oKeptView.m_bPending = false;
    if (nCursor >= 0)
    {
        m_pText->setCursorPos(
            m_oKeptView.m_nCursorColumn < 0
                ? m_pText->nextLine(nCursor)
                : std::min(nCursor + m_oKeptView.m_nCursorColumn, m_pText->lineEnd(nCursor)));
    }
    if (nTop >= 0)
    {
        m_pText->setTopLine(nTop);
    }
    if (nEdited >= 0)
    {
        m_pText->makePositionVisible(nEdited);
    }
}
