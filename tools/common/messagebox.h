// Message boxes and questions that lie whole on the screen, whatever the language and however
// long a file name in them: every message box of the program goes through ShowMessageBox, and a
// dialog of its own with a text that can grow fits that text with FitLabelToScreen.
#pragma once

#include "messagetext.h"

#include <fx.h>

#include <string>

enum class MessageBoxKind
{
    Error,
    Information
};

// A modal message box with the toolkit's buttons (MBOX_OK, MBOX_YES_NO, ...), placed over owner,
// its text shown literally ("%" and "&" as they are) and fitted to the screen; the toolkit's
// answer (MBOX_CLICKED_...).
FX::FXuint ShowMessageBox(FX::FXWindow* pOwner, MessageBoxKind nKind, FX::FXuint nButtons,
                          const FX::FXString& strCaption, const std::string& strText);
// The same without an owner window, centred on the screen.
FX::FXuint ShowMessageBox(FX::FXApp* pApp, MessageBoxKind nKind, FX::FXuint nButtons,
                          const FX::FXString& strCaption, const std::string& strText);

// Gives label, in window (built, not yet shown), strText fitted so that the window lies whole on
// the screen: lines too wide are broken, a long path after its separators, and with too many lines
// the middle gives way. A text that fits stays as it is. The text is shown literally ("&" as it is);
// returns what the label shows.
std::string FitLabelToScreen(FX::FXTopWindow* pWindow, FX::FXLabel* pLabel, const std::string& strText);

// The width of a line of text in pFont, in pixels: the measure of the fitting rules.
TextWidthMeasure FontWidthMeasure(FX::FXFont* pFont);
