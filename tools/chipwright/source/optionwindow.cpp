/*
 * Builds the "Program options" dialog, a single list box of three languages whose position maps to
 * and from the stored locale string through LanguageItemOfLocale and LocaleOfLanguageItem. The
 * constructor selects the item that matches the settings' locale, and SaveSettings writes the
 * locale of the current item back. The Accept and Cancel buttons end the modal run that
 * FXDialogBox provides.
 */
#include "optionwindow.h"

#include "chipwrightsettings.h"
#include "i18n.h"

using namespace FX;

int LanguageItemOfLocale(const std::string& locale)
{
    // substr(0, 2) takes the whole string when it is shorter and never throws at position 0, so
    // "de_DE" gives "de" and item 2, "d" gives item 0, and "" gives item 0.
    const std::string language = locale.substr(0, 2);
    if (language == "de")
        return 2;
    if (language == "en")
        return 1;
    return 0;
}

std::string LocaleOfLanguageItem(int item)
{
    // The numbers must match the order of the appendItem calls below: 0 system default, 1 English,
    // 2 German.
    switch (item)
    {
    case 1:
        return "en";
    case 2:
        return "de";
    default:
        return "";
    }
}

// Every message goes to the dialog box: "&Accept" and "&Cancel" end the modal run with 1 and 0.
FXIMPLEMENT(COptionWindow, FXDialogBox, nullptr, 0)

COptionWindow::COptionWindow() {}

COptionWindow::COptionWindow(FXWindow* owner, CChipwrightSettings& settings)
    : FXDialogBox(owner, _("Program options"), DECOR_TITLE | DECOR_BORDER | DECOR_RESIZE, 0, 0, 0, 0, 0, 0, 0,
                  0, 4, 4),
      m_pSettings(&settings)
{
    FXVerticalFrame* frame =
        new FXVerticalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    new FXLabel(frame, _("Language settings"));
    new FXHorizontalSeparator(frame, SEPARATOR_GROOVE | LAYOUT_FILL_X, 0, 0, 0, 0, 1, 1, 0, 0);
    FXMatrix* matrix =
        new FXMatrix(frame, 1, MATRIX_BY_ROWS | PACK_UNIFORM_HEIGHT | LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0,
                     0, 4, 4, 4, 4, 4, 2);
    new FXLabel(matrix, _("Language"), nullptr, JUSTIFY_LEFT | LAYOUT_CENTER_Y);
    new FXFrame(matrix, 0);
    m_pLanguageList =
        new FXListBox(matrix, this, ID_LANGUAGE,
                      FRAME_SUNKEN | FRAME_THICK | LISTBOX_NORMAL | LAYOUT_FILL_X | LAYOUT_FILL_COLUMN);
    m_pLanguageList->setNumVisible(3);
    m_pLanguageList->appendItem(_("System default"));
    m_pLanguageList->appendItem(_("English"));
    m_pLanguageList->appendItem(_("German"));
    new FXHorizontalSeparator(frame, SEPARATOR_RIDGE | LAYOUT_FILL_X);
    FXHorizontalFrame* buttons =
        new FXHorizontalFrame(frame, LAYOUT_FILL_X | PACK_UNIFORM_WIDTH, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    new FXButton(buttons, _("&Accept"), nullptr, this, FXDialogBox::ID_ACCEPT,
                 BUTTON_INITIAL | BUTTON_DEFAULT | LAYOUT_RIGHT | FRAME_RAISED | FRAME_THICK, 0, 0, 0, 0, 20,
                 20, 2, 2);
    new FXButton(buttons, _("&Cancel"), nullptr, this, FXDialogBox::ID_CANCEL,
                 BUTTON_DEFAULT | LAYOUT_RIGHT | FRAME_RAISED | FRAME_THICK, 0, 0, 0, 0, 20, 20, 2, 2);

    // With notify FALSE the list sends no command to its target when the item is set.
    m_pLanguageList->setCurrentItem(LanguageItemOfLocale(settings.GetLocale()), FALSE);
}

COptionWindow::~COptionWindow() {}

void COptionWindow::SaveSettings()
{
    // The temporary string lives until the end of the full expression, so its c_str() stays valid
    // for the whole SetLocale call; a current item of -1 stores "".
    m_pSettings->SetLocale(LocaleOfLanguageItem(m_pLanguageList->getCurrentItem()).c_str());
}
