// The main window of the interactive mode: a multi-document window whose hex document windows
// each show one image. It owns the menus, the tool bar, the status bar, the recent-files list and
// the dump font, handles the commands that need no document, and passes the document commands
// through the MDI client to the active document window.
#pragma once

#include "programmermode.h"

#include <fx.h>

class CChipwrightApp;
class CChipwrightIconSet;
class CChipwrightSettings;
class CHexfile;
class CHexfileWindowI2C;

class CMainFrame : public FX::FXMainWindow
{
    FXDECLARE(CMainFrame)
public:
    // The window's own ids follow the main window's. The document commands carry the document
    // window's ids instead and go to the MDI client, so equal numbers do not meet.
    enum
    {
        ID_ABOUT = FX::FXMainWindow::ID_LAST,
        ID_HELP,
        ID_OPEN,
        ID_OPEN_RECENT,
        ID_READ,
        ID_CLEAR,
        ID_EEPROM_TYPES,
        ID_OPTIONS,
        ID_DIGITAL_IO,
        ID_QUIT,
        ID_LAST
    };

    // The user's settings are handed on to the dialogs that show or store them.
    CMainFrame(FX::FXApp* pApp, CChipwrightSettings& settings);
    ~CMainFrame() override;

    void create() override;

    // Loads a hex file (format as HexFileFormat) into a new document window; true only when
    // the load succeeded without error.
    bool LoadFile(const FX::FXString& strName, int nFormat);
    // The program's application object, for what stays its own (icons, the last folder, About and
    // Help); null when the window runs under another one.
    CChipwrightApp* GetApplication() const;

    FX::FXMDIClient* GetMDIClient() const { return m_pMDIClient; }
    FX::FXRecentFiles& GetRecentFiles() { return m_oRecentFiles; }

    long onCmdAbout(FX::FXObject*, FX::FXSelector, void*);
    long onCmdHelp(FX::FXObject*, FX::FXSelector, void*);
    long onCmdOpen(FX::FXObject*, FX::FXSelector, void*);
    long onCmdOpenRecent(FX::FXObject*, FX::FXSelector, void*);
    long onCmdRead(FX::FXObject*, FX::FXSelector, void*);
    long onCmdClear(FX::FXObject*, FX::FXSelector, void*);
    long onCmdEEPromTypes(FX::FXObject*, FX::FXSelector, void*);
    long onCmdOptions(FX::FXObject*, FX::FXSelector, void*);
    long onCmdDigitalIO(FX::FXObject*, FX::FXSelector, void*);
    // File/Quit (Ctrl-Q), the window manager's close and the toolkit's close command end the event
    // loop, once every changed document has been saved or discarded.
    long onCmdClose(FX::FXObject*, FX::FXSelector, void*);

    // Asks for each document whose image changed (save, discard, stay), closing each one saved or
    // discarded; false at the first that stays.
    bool QueryCloseDocuments();

protected:
    CMainFrame() = default;

private:
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    // One of the application's icons, or none under another application object.
    FX::FXIcon* AppIcon(FX::FXIcon* (CChipwrightIconSet::*icon)() const) const;
    // A new document window for the image (which it takes over), created and made active.
    CHexfileWindowI2C* OpenDocument(CHexfile* pHexfile);
    // Runs the programmer dialog on a new image and shows what the job left in it.
    void RunChipJob(ProgrammerMode nMode);
    // The modal dialogs of the Extras menu.
    void RunEEPromTypeDialog();
    void RunOptionsDialog();
    void RunDigitalIODialog();

    FX::FXMenuBar* m_pMenuBar = nullptr;
    FX::FXMDIClient* m_pMDIClient = nullptr;
    FX::FXMDIMenu* m_pMDIMenu = nullptr;
    FX::FXMenuPane* m_pFileMenu = nullptr;
    FX::FXMenuPane* m_pHexDataMenu = nullptr;
    FX::FXMenuPane* m_pExtrasMenu = nullptr;
    FX::FXMenuPane* m_pWindowMenu = nullptr;
    FX::FXMenuPane* m_pHelpMenu = nullptr;
    FX::FXFont* m_pFont = nullptr;
    FX::FXGIFIcon* m_pMDIIcon = nullptr;
    FX::FXToolBarShell* m_pToolBarShell = nullptr;
    FX::FXToolBar* m_pToolBar = nullptr;
    FX::FXDockSite* m_pDockSiteTop = nullptr;
    FX::FXDockSite* m_pDockSiteBottom = nullptr;
    FX::FXDockSite* m_pDockSiteLeft = nullptr;
    FX::FXDockSite* m_pDockSiteRight = nullptr;
    FX::FXRecentFiles m_oRecentFiles;
    CChipwrightSettings* m_pSettings = nullptr;
};
