// The "Digital IO settings" dialog: the digital-I/O panel for the I2C adapter at the address of
// the user's settings, with buttons that read the inputs and outputs and write the outputs.
#pragma once

#include <fx.h>

class CChipwrightSettings;
class CDigitalIO;

class CDigitalWindow : public FX::FXDialogBox
{
public:
    // The panel connects to the adapter address of the settings.
    CDigitalWindow(FX::FXWindow* owner, const CChipwrightSettings& settings, int inputs, int outputs);
    ~CDigitalWindow() override;

    // The embedded panel (a child widget: the toolkit deletes it with the dialog).
    CDigitalIO* GetDigitalIO() const { return m_pDigitalIO; }

private:
    CDigitalWindow(const CDigitalWindow&) = delete;
    CDigitalWindow& operator=(const CDigitalWindow&) = delete;

    FX::FXString m_sHost;
    CDigitalIO* m_pDigitalIO = nullptr;
};
