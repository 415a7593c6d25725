// The icons the program's windows share (tool bars, menus, window decorations), made once from
// the embedded GIF files and owned for as long as the application lives.
#pragma once

#include <fx.h>

#include <memory>

// Owns every icon; a window only borrows the raw pointer a getter returns, so it must not delete
// it, and the set must outlive every window that shows one of its icons.
class CChipwrightIconSet
{
public:
    explicit CChipwrightIconSet(FX::FXApp* app);
    ~CChipwrightIconSet();
    // Copying is deleted because the set is the only owner of its icons.
    CChipwrightIconSet(const CChipwrightIconSet&) = delete;
    CChipwrightIconSet& operator=(const CChipwrightIconSet&) = delete;

    // Each getter is non-null once construction has finished, since the constructor fills every
    // member or throws.
    FX::FXIcon* Open() const { return m_pOpen.get(); }
    FX::FXIcon* Read() const { return m_pRead.get(); }
    FX::FXIcon* SaveAs() const { return m_pSaveAs.get(); }
    FX::FXIcon* Quit() const { return m_pQuit.get(); }
    FX::FXIcon* Write() const { return m_pWrite.get(); }
    FX::FXIcon* Clear() const { return m_pClear.get(); }
    FX::FXIcon* About() const { return m_pAbout.get(); }
    FX::FXIcon* Help() const { return m_pHelp.get(); }
    FX::FXIcon* Info() const { return m_pInfo.get(); }
    FX::FXIcon* EEPromTypes() const { return m_pEEPromTypes.get(); }
    FX::FXIcon* DigitalIO() const { return m_pDigitalIO.get(); }
    FX::FXIcon* Mini() const { return m_pMini.get(); }
    FX::FXIcon* Big() const { return m_pBig.get(); }
    FX::FXIcon* EditByte() const { return m_pEditByte.get(); }

private:
    // One owner per icon, all filled in the constructor and released in reverse member order when
    // the set is destroyed.
    std::unique_ptr<FX::FXIcon> m_pOpen;
    std::unique_ptr<FX::FXIcon> m_pRead;
    std::unique_ptr<FX::FXIcon> m_pSaveAs;
    std::unique_ptr<FX::FXIcon> m_pQuit;
    std::unique_ptr<FX::FXIcon> m_pWrite;
    std::unique_ptr<FX::FXIcon> m_pClear;
    std::unique_ptr<FX::FXIcon> m_pAbout;
    std::unique_ptr<FX::FXIcon> m_pHelp;
    std::unique_ptr<FX::FXIcon> m_pInfo;
    std::unique_ptr<FX::FXIcon> m_pEEPromTypes;
    std::unique_ptr<FX::FXIcon> m_pDigitalIO;
    std::unique_ptr<FX::FXIcon> m_pMini;
    std::unique_ptr<FX::FXIcon> m_pBig;
    std::unique_ptr<FX::FXIcon> m_pEditByte;
};
