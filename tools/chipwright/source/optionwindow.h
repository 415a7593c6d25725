// The "Program options" dialog: the message language (the system's, English or German), stored
// in the user's settings and taken into use at the next start.
#pragma once

#include <fx.h>

#include <string>

class CChipwrightSettings;

// The language list's item for a stored "locale" setting: its first two characters decide,
// case-sensitively, "en" 1 and "de" 2; anything else (empty included) 0, the system's language.
int LanguageItemOfLocale(const std::string& locale);
// The "locale" value an item stands for: 1 "en", 2 "de", anything else "".
std::string LocaleOfLanguageItem(int item);

class COptionWindow : public FX::FXDialogBox
{
    FXDECLARE(COptionWindow)
public:
    enum
    {
        ID_LANGUAGE = FX::FXDialogBox::ID_LAST,
        ID_LAST
    };

    // The list opens on the settings' language, and SaveSettings stores the chosen one there.
    COptionWindow(FX::FXWindow* owner, CChipwrightSettings& settings);
    ~COptionWindow() override;

    // Stores the selected language; the caller does this only when the dialog was accepted.
    void SaveSettings();

protected:
    COptionWindow();

private:
    COptionWindow(const COptionWindow&) = delete;
    COptionWindow& operator=(const COptionWindow&) = delete;

    CChipwrightSettings* m_pSettings = nullptr;
    FX::FXListBox* m_pLanguageList = nullptr;
};
