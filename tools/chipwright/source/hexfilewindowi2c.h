// The hex document window of this program: the shared document window with the command that
// writes its image into the EEPROM through the programmer dialog.
#pragma once

#include "hexfilewindow.h"

class CChipwrightSettings;

class CHexfileWindowI2C : public CHexfileWindow
{
    FXDECLARE(CHexfileWindowI2C)
public:
    enum
    {
        ID_WRITE = CHexfileWindow::ID_LAST,
        ID_LAST
    };

    // The write command's programmer dialog starts from the settings and stores its job there.
    CHexfileWindowI2C(CHexfile* pHexfile, CChipwrightSettings& settings, FX::FXMDIClient* pClient,
                      FX::FXIcon* pIcon, FX::FXPopup* pWindowMenu);
    ~CHexfileWindowI2C() override;

    long onCmdWrite(FX::FXObject*, FX::FXSelector, void*);
    long onUpdWrite(FX::FXObject*, FX::FXSelector, void*);

protected:
    CHexfileWindowI2C() = default;

private:
    CChipwrightSettings* m_pSettings = nullptr;
};
