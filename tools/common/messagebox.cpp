#include "messagebox.h"

#include <algorithm>

using namespace FX;

namespace
{

// The toolkit places a window this far inside the screen's edges when it would reach beyond them.
constexpr FXint kPlacementMargin = 10;
// Room left for what a window manager puts around a window (title bar, borders).
constexpr FXint kDecorationWidth = 10;
constexpr FXint kDecorationHeight = 40;
// The side of the toolkit's message box icons.
constexpr FXint kMessageIconSide = 32;

FXint WidestLine(FXFont* pFont, const std::string& strText)
{
    FXint nWidest = 0;
    size_t nStart = 0;
    for (;;)
    {
        const size_t nEnd = strText.find('\n', nStart);
        const size_t nLength = (nEnd == std::string::npos ? strText.size() : nEnd) - nStart;
        nWidest =
            std::max(nWidest, pFont->getTextWidth(strText.data() + nStart, static_cast<FXuint>(nLength)));
        if (nEnd == std::string::npos)
            return nWidest;
        nStart = nEnd + 1;
    }
}

FXint LineCount(const std::string& strText)
{
    return static_cast<FXint>(std::count(strText.begin(), strText.end(), '\n')) + 1;
}

// The label of a message box that holds its text (the other one holds its icon).
FXLabel* TextLabel(FXWindow* pWindow)
{
    for (FXWindow* pChild = pWindow->getFirst(); pChild != nullptr; pChild = pChild->getNext())
    {
        if (pChild->isMemberOf(FXMETACLASS(FXLabel)) && static_cast<FXLabel*>(pChild)->getIcon() == nullptr)
            return static_cast<FXLabel*>(pChild);
        if (FXLabel* pFound = TextLabel(pChild))
            return pFound;
    }
    return nullptr;
}

// The text fitted to the screen in a message box laid out as the toolkit lays it out (with an icon
// of the same size), never shown.
template <typename Owner>
std::string FitMessageBoxText(Owner* pOwner, FXApp* pApp, FXuint nButtons, const FXString& strCaption,
                              const std::string& strText)
{
    FXIcon oIcon(pApp, nullptr, 0, 0, kMessageIconSide, kMessageIconSide);
    FXMessageBox oProbe(pOwner, strCaption, FXString::null, &oIcon, nButtons);
    FXLabel* pLabel = TextLabel(&oProbe);
    return pLabel != nullptr ? FitLabelToScreen(&oProbe, pLabel, strText) : strText;
}

template <typename Owner>
FXuint Show(Owner* pOwner, FXApp* pApp, MessageBoxKind nKind, FXuint nButtons, const FXString& strCaption,
            const std::string& strText)
{
    // A label takes "&" for its hot key mark and a TAB for the start of its tip: neither may cut or
    // change a file name in the text.
    const std::string strShown =
        LiteralLabelText(FitMessageBoxText(pOwner, pApp, nButtons, strCaption, strText));
    if (nKind == MessageBoxKind::Information)
        return FXMessageBox::information(pOwner, nButtons, strCaption.text(), "%s", strShown.c_str());
    return FXMessageBox::error(pOwner, nButtons, strCaption.text(), "%s", strShown.c_str());
}

} // namespace

FXuint ShowMessageBox(FXWindow* pOwner, MessageBoxKind nKind, FXuint nButtons, const FXString& strCaption,
                      const std::string& strText)
{
    return Show(pOwner, pOwner->getApp(), nKind, nButtons, strCaption, strText);
}

FXuint ShowMessageBox(FXApp* pApp, MessageBoxKind nKind, FXuint nButtons, const FXString& strCaption,
                      const std::string& strText)
{
    return Show(pApp, pApp, nKind, nButtons, strCaption, strText);
}

std::string FitLabelToScreen(FXTopWindow* pWindow, FXLabel* pLabel, const std::string& strText)
{
    pLabel->setText(LiteralLabelText(strText).c_str());
    FXWindow* pRoot = pWindow->getApp()->getRootWindow();
    const FXint nRoomWidth = pRoot->getWidth() - 2 * kPlacementMargin - kDecorationWidth;
    const FXint nRoomHeight = pRoot->getHeight() - 2 * kPlacementMargin - kDecorationHeight;
    if (pWindow->getDefaultWidth() <= nRoomWidth && pWindow->getDefaultHeight() <= nRoomHeight)
        return strText;
    // What the window needs besides the text is what it needs with it, less the text's own size.
    FXFont* pFont = pLabel->getFont();
    const FXint nLineHeight = std::max(pFont->getFontHeight(), 1);
    const FXint nTextWidth = nRoomWidth - (pWindow->getDefaultWidth() - WidestLine(pFont, strText));
    const FXint nTextHeight = nRoomHeight - (pWindow->getDefaultHeight() - LineCount(strText) * nLineHeight);
    const std::string strFitted =
        FitMessageText(strText, nTextWidth, nTextHeight / nLineHeight, FontWidthMeasure(pFont));
    pLabel->setText(LiteralLabelText(strFitted).c_str());
    return strFitted;
}

TextWidthMeasure FontWidthMeasure(FXFont* pFont)
{
    return [pFont](const std::string& strLine)
    { return pFont->getTextWidth(strLine.data(), static_cast<FXuint>(strLine.size())); };
}
