/*
 * Builds the "Digital IO settings" dialog: a vertical frame holds a CDigitalIO panel for the
 * settings' adapter address over I2C, then a separator and a row of buttons. The Close button ends
 * the dialog, while the read and write buttons send their messages straight to the panel.
 */
#include "digitalwindow.h"

#include "chipwrightsettings.h"
#include "digitalio.h"
#include "i18n.h"

using namespace FX;

CDigitalWindow::CDigitalWindow(FXWindow* owner, const CChipwrightSettings& settings, int inputs, int outputs)
    : FXDialogBox(owner, _("Digital IO settings"), DECOR_TITLE | DECOR_BORDER, 0, 0, 0, 0, 10, 10, 10, 10, 4,
                  4)
{
    // Kept in a member and set before the panel is built, which receives it.
    m_sHost = settings.GetIPAddress().c_str();

    FXVerticalFrame* frame =
        new FXVerticalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5);
    m_pDigitalIO = new CDigitalIO(frame, m_sHost, DEVICE_TYPE_I2C, inputs, outputs, true);
    new FXHorizontalSeparator(frame, SEPARATOR_GROOVE | LAYOUT_FILL_X);
    FXHorizontalFrame* buttons = new FXHorizontalFrame(
        frame, LAYOUT_SIDE_BOTTOM | LAYOUT_FILL_X | PACK_UNIFORM_WIDTH, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    const FXuint options = FRAME_RAISED | FRAME_THICK | LAYOUT_RIGHT | LAYOUT_FILL_Y;
    new FXButton(buttons, _("&Close"), nullptr, this, FXDialogBox::ID_CANCEL,
                 options | BUTTON_DEFAULT | BUTTON_INITIAL, 0, 0, 0, 0, 20, 20, 2, 2);
    // These buttons target the panel, not the dialog, so the panel's own handlers do the adapter
    // I/O.
    new FXButton(buttons, _("&Write outputs"), nullptr, m_pDigitalIO, CDigitalIO::ID_WRITE_DIGITAL, options,
                 0, 0, 0, 0, 20, 20, 2, 2);
    new FXButton(buttons, _("&Read inputs/outputs"), nullptr, m_pDigitalIO, CDigitalIO::ID_READ_DIGITAL,
                 options, 0, 0, 0, 0, 20, 20, 2, 2);
}

// Empty: the panel and buttons are child widgets, which the toolkit deletes with the dialog.
CDigitalWindow::~CDigitalWindow() {}
