// The programmer dialog: the settings panel of one job and its action button, from which the
// user reads the EEPROM into an image, writes an image into it (with verify) or clears it. Each
// job runs in a progress dialog over this one; the image belongs to the caller.
#pragma once

#include "programmermode.h"

#include <fx.h>

class CChipwrightApp;
class CChipwrightSettings;
class CHexfile;
class CProgrammerInfo;

class CProgrammerWindow : public FX::FXDialogBox
{
    FXDECLARE(CProgrammerWindow)
public:
    // The dialog's own ids follow the dialog box's.
    enum
    {
        ID_WRITE = FX::FXDialogBox::ID_LAST,
        ID_READ,
        ID_LAST
    };

    // The panel starts from the settings, and each job stores what it runs with there.
    CProgrammerWindow(FX::FXWindow* pOwner, CChipwrightSettings& settings, CHexfile* pHexfile,
                      ProgrammerMode nMode);
    ~CProgrammerWindow() override;

    CProgrammerInfo* GetProgrammerInfo() const { return m_pProgrammerInfo; }

    long onCmdWrite(FX::FXObject*, FX::FXSelector, void*);
    long onCmdRead(FX::FXObject*, FX::FXSelector, void*);

protected:
    CProgrammerWindow() = default;

private:
    CProgrammerWindow(const CProgrammerWindow&) = delete;
    CProgrammerWindow& operator=(const CProgrammerWindow&) = delete;

    // Sets one job of the mode up on the image and runs it in a progress dialog over this one.
    void RunJob(ProgrammerMode nJobMode);

    // For the write icon, which stays the application's.
    CChipwrightApp* m_pApp = nullptr;
    CChipwrightSettings* m_pSettings = nullptr;
    CProgrammerInfo* m_pProgrammerInfo = nullptr;
    CHexfile* m_pHexfile = nullptr;
    ProgrammerMode m_nMode = MODE_READ;
};
