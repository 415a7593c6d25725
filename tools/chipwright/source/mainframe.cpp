/*
 * The interactive program's main window: menus, a dockable tool bar and an MDI area where each
 * loaded or read hex image gets its own document window. Open and recent files pass through
 * LoadFile; read and clear run the programmer dialog on a fresh image and open a document only
 * when the job left data in it. Commands that act on one image (Save As, Write, Edit byte, Info)
 * are sent to the MDI client, which passes them on to the active document. Closing asks about each
 * changed document in turn and then asks the application to quit, which deletes this window after
 * the event loop. The recent-file and window entries are CNameMenuCommand objects, which relabel
 * all their shown siblings together so that the names fit the screen width.
 */
#include "mainframe.h"

#include "chipwrightapp.h"
#include "chipwrighticons.h"
#include "digitalwindow.h"
#include "eepromwindow.h"
#include "fxcompat.h"
#include "fxgettexttranslator.h"
#include "hexfile.h"
#include "hexfilepatterns.h"
#include "hexfilewindowi2c.h"
#include "i18n.h"
#include "icontransparency.h"
#include "messagebox.h"
#include "optionwindow.h"
#include "programmerwindow.h"
#include "veltrace.h"

#include <memory>
#include <string>
#include <vector>

using namespace FX;

// SEL_CLOSE from the window manager, FXTopWindow::ID_CLOSE and ID_QUIT all lead to onCmdClose, so
// every way of closing asks about changed documents first.
FXDEFMAP(CMainFrame)
CMainFrameMap[] = {
    FXMAPFUNC(SEL_COMMAND, CMainFrame::ID_ABOUT, CMainFrame::onCmdAbout),
    FXMAPFUNC(SEL_COMMAND, CMainFrame::ID_HELP, CMainFrame::onCmdHelp),
    FXMAPFUNC(SEL_COMMAND, CMainFrame::ID_OPEN, CMainFrame::onCmdOpen),
    FXMAPFUNC(SEL_COMMAND, CMainFrame::ID_OPEN_RECENT, CMainFrame::onCmdOpenRecent),
    FXMAPFUNC(SEL_COMMAND, CMainFrame::ID_READ, CMainFrame::onCmdRead),
    FXMAPFUNC(SEL_COMMAND, CMainFrame::ID_CLEAR, CMainFrame::onCmdClear),
    FXMAPFUNC(SEL_COMMAND, CMainFrame::ID_EEPROM_TYPES, CMainFrame::onCmdEEPromTypes),
    FXMAPFUNC(SEL_COMMAND, CMainFrame::ID_OPTIONS, CMainFrame::onCmdOptions),
    FXMAPFUNC(SEL_COMMAND, CMainFrame::ID_DIGITAL_IO, CMainFrame::onCmdDigitalIO),
    FXMAPFUNC(SEL_CLOSE, 0, CMainFrame::onCmdClose),
    FXMAPFUNC(SEL_COMMAND, FXTopWindow::ID_CLOSE, CMainFrame::onCmdClose),
    FXMAPFUNC(SEL_COMMAND, CMainFrame::ID_QUIT, CMainFrame::onCmdClose),
};

// Messages with no entry in this map go on to FXMainWindow's handlers.
FXIMPLEMENT(CMainFrame, FXMainWindow, CMainFrameMap, ARRAYNUMBER(CMainFrameMap))

// A menu entry that the toolkit labels with a number and a name (a recent file, a document
// window's title): the name is shown as it is, "&" included, and shortened in its middle, its file
// name whole, where the menu would otherwise grow wider than the screen. The entries of one menu
// are labelled together, so that two names shortened alike are shown where they differ.
class CNameMenuCommand : public FXMenuCommand
{
    FXDECLARE(CNameMenuCommand)
public:
    CNameMenuCommand(FXComposite* pParent, FXObject* pTarget, FXSelector nSelector)
        : FXMenuCommand(pParent, FXString::null, nullptr, pTarget, nSelector)
    {
    }

    // Takes the FXString that the toolkit sends with ID_SETSTRINGVALUE and keeps it in m_strEntry.
    // The visible label is computed from the texts of all shown sibling entries together.
    long onCmdSetStringValue(FXObject*, FXSelector, void* pData);

protected:
    // Needed by FXDECLARE/FXIMPLEMENT, whose metaclass must be able to construct the object
    // without arguments.
    CNameMenuCommand() = default;

private:
    // The entry as the toolkit gave it ("&1 name"), before it was shortened.
    std::string m_strEntry;
    // The entries and the room this entry last labelled its menu's entries for.
    std::vector<std::string> m_oLabelledTexts;
    // -1 means no room has been computed yet, so the first call never matches the cache and always
    // labels the menu.
    FXint m_nLabelledRoom = -1;
};

FXDEFMAP(CNameMenuCommand)
CNameMenuCommandMap[] = {
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_SETSTRINGVALUE, CNameMenuCommand::onCmdSetStringValue),
};

FXIMPLEMENT(CNameMenuCommand, FXMenuCommand, CNameMenuCommandMap, ARRAYNUMBER(CNameMenuCommandMap))

long CNameMenuCommand::onCmdSetStringValue(FXObject*, FXSelector, void* pData)
{
    // There is no text to label; the message still counts as handled.
    if (pData == nullptr)
    {
        return 1;
    }
    FXFont* pFont = getFont();
    // The room of the label is the screen's width less what the entry and its menu need besides it.
    FXint nOther = getDefaultWidth() - pFont->getTextWidth(getText());
    // The popup border is counted once for each side. For example, a default width of 300 with
    // text width 200 and border 1 gives nOther = 102; on a 1920-pixel root window the room is then
    // 1818.
    if (getParent()->isMemberOf(FXMETACLASS(FXPopup)))
    {
        nOther += 2 * static_cast<FXPopup*>(getParent())->getBorderWidth();
    }
    const FXint nRoom = getApp()->getRootWindow()->getWidth() - nOther;
    // The new text is stored before the siblings are scanned, so this entry's own text is the
    // current one in oTexts.
    m_strEntry = static_cast<const FXString*>(pData)->text();
    // This entry and the shown ones beside it; the toolkit names an entry before it shows it.
    std::vector<CNameMenuCommand*> oEntries;
    std::vector<std::string> oTexts;
    for (FXWindow* pChild = getParent()->getFirst(); pChild != nullptr; pChild = pChild->getNext())
    {
        // Entries hidden by the toolkit, such as unused recent-file slots, are left out. Child
        // order is kept, so oLabels[i] belongs to oEntries[i].
        if (pChild->isMemberOf(FXMETACLASS(CNameMenuCommand)) && (pChild == this || pChild->shown()))
        {
            oEntries.push_back(static_cast<CNameMenuCommand*>(pChild));
            oTexts.push_back(oEntries.back()->m_strEntry);
        }
    }
    // The toolkit names every entry again at each update of the menu: the labels are made anew only
    // when a name, the entries shown or the room changed.
    if (oTexts == m_oLabelledTexts && nRoom == m_nLabelledRoom)
    {
        return 1;
    }
    // The cache belongs to this entry only; a sibling that relabelled the menu does not update it.
    m_oLabelledTexts = oTexts;
    m_nLabelledRoom = nRoom;
    const std::vector<std::string> oLabels = NumberedEntryLabels(oTexts, nRoom, FontWidthMeasure(pFont));
    for (size_t i = 0; i < oEntries.size(); ++i)
    {
        // setText is a direct call and not an ID_SETSTRINGVALUE message, so labelling the siblings
        // does not come back into this handler or change their m_strEntry.
        oEntries[i]->setText(oLabels[i].c_str());
    }
    return 1;
}

namespace
{
// Every image this window creates gets this name, whether it was loaded from a file or read from a
// chip.
const char* const kHexfileObjectName = "CHexfileWindowI2C:m_pHexfile";

// The wait cursor from construction until End or the end of the scope, ended exactly once: the
// toolkit counts its begins and ends.
class CWaitCursor
{
public:
    explicit CWaitCursor(FXApp* pApp) : m_pApp(pApp) { m_pApp->beginWaitCursor(); }
    ~CWaitCursor() { End(); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
    // Setting m_pApp to null makes a later End or the destructor do nothing, so each begin is
    // matched by exactly one end.
    void End()
    {
        if (m_pApp != nullptr)
        {
            m_pApp->endWaitCursor();
            m_pApp = nullptr;
        }
    }

private:
    FXApp* m_pApp;
};
} // namespace

CMainFrame::CMainFrame(FXApp* pApp, CChipwrightSettings& settings)
    : FXMainWindow(pApp, "Chipwright", nullptr, nullptr, DECOR_ALL, 0, 0, 800, 600), m_oRecentFiles(pApp),
      m_pSettings(&settings)
{
    // Choosing a recent file sends ID_OPEN_RECENT to this window with the file name as data, which
    // onCmdOpenRecent loads.
    m_oRecentFiles.setTarget(this);
    m_oRecentFiles.setSelector(ID_OPEN_RECENT);

    // One fixed-width font is shared by all document windows (OpenDocument hands it on); it is
    // deleted in the destructor.
    m_pFont = new FXFont(pApp, "courier", 10, FXFont::Bold, FXFont::Straight, FONTENCODING_DEFAULT,
                         FXFont::NonExpanded, 0);
    setIcon(AppIcon(&CChipwrightIconSet::Big));
    setMiniIcon(AppIcon(&CChipwrightIconSet::Mini));

    // The order of the children decides the layout.
    new FXStatusBar(this, LAYOUT_SIDE_BOTTOM | LAYOUT_FILL_X | STATUSBAR_WITH_DRAGCORNER);
    m_pMenuBar = new FXMenuBar(this, LAYOUT_SIDE_TOP | LAYOUT_FILL_X);

    m_pDockSiteTop = new FXDockSite(this, LAYOUT_SIDE_TOP | LAYOUT_FILL_X);
    m_pDockSiteBottom = new FXDockSite(this, LAYOUT_SIDE_BOTTOM | LAYOUT_FILL_X);
    m_pDockSiteLeft = new FXDockSite(this, LAYOUT_SIDE_LEFT | LAYOUT_FILL_Y);
    m_pDockSiteRight = new FXDockSite(this, LAYOUT_SIDE_RIGHT | LAYOUT_FILL_Y);

    // The shell holds the tool bar while it floats undocked. It is owned here and deleted in the
    // destructor.
    m_pToolBarShell = new FXToolBarShell(this, FRAME_RAISED, 0, 0, 0, 0, 4, 4);
    m_pToolBar = new FXToolBar(this, m_pToolBarShell, LAYOUT_SIDE_TOP | LAYOUT_FILL_X | FRAME_RAISED, 0, 0, 0,
                               0, 3, 3, 2, 2, 4, 4);
    new FXToolBarGrip(m_pToolBar, m_pToolBar, FXToolBar::ID_TOOLBARGRIP, TOOLBARGRIP_DOUBLE);

    // It is created after all side-bound children, so it fills the room they leave.
    m_pMDIClient = new FXMDIClient(this, LAYOUT_FILL_X | LAYOUT_FILL_Y);
    m_pMDIIcon = new FXGIFIcon(pApp, ChipwrightIcons::icon_read, kIconTransparentColour);
    m_pMDIMenu = new FXMDIMenu(this, m_pMDIClient);
    new FXMDIWindowButton(m_pMenuBar, m_pMDIMenu, m_pMDIClient, FXMDIClient::ID_MDI_MENUWINDOW, LAYOUT_LEFT);
    new FXMDIDeleteButton(m_pMenuBar, m_pMDIClient, FXMDIClient::ID_MDI_MENUCLOSE,
                          FRAME_RAISED | LAYOUT_RIGHT);
    new FXMDIRestoreButton(m_pMenuBar, m_pMDIClient, FXMDIClient::ID_MDI_MENURESTORE,
                           FRAME_RAISED | LAYOUT_RIGHT);
    new FXMDIMinimizeButton(m_pMenuBar, m_pMDIClient, FXMDIClient::ID_MDI_MENUMINIMIZE,
                            FRAME_RAISED | LAYOUT_RIGHT);
    // Translates the built-in texts of the MDI menu and of the menu-bar buttons that control the
    // active document window.
    TranslateMDIControls(m_pMDIMenu);
    TranslateMDIControls(m_pMenuBar);

    // File
    m_pFileMenu = new FXMenuPane(this);
    new FXMenuCommand(m_pFileMenu, _("&Open\tCtl-O\tOpen/load hex data from file."),
                      AppIcon(&CChipwrightIconSet::Open), this, ID_OPEN);
    // The MDI client passes this command to the active document. With MENU_AUTOGRAY the entry is
    // grayed when no document handles it.
    new FXMenuCommand(m_pFileMenu, _("&Save As\tCtl-S\tSave hex data as."),
                      AppIcon(&CChipwrightIconSet::SaveAs), m_pMDIClient, CHexfileWindow::ID_SAVE_AS,
                      MENU_AUTOGRAY);
    NewMenuSeparator(m_pFileMenu, &m_oRecentFiles, FXRecentFiles::ID_ANYFILES);
    // One entry per slot of the recent list, from ID_FILE_1 onward; the list sets their names.
    for (int nFile = 0; nFile < 10; ++nFile)
    {
        new CNameMenuCommand(m_pFileMenu, &m_oRecentFiles, FXRecentFiles::ID_FILE_1 + nFile);
    }
    new FXMenuCommand(m_pFileMenu, _("&Clear Recent Files"), nullptr, &m_oRecentFiles,
                      FXRecentFiles::ID_CLEAR);
    NewMenuSeparator(m_pFileMenu, &m_oRecentFiles, FXRecentFiles::ID_ANYFILES);
    new FXMenuCommand(m_pFileMenu, _("&Quit\tCtl-Q\tQuit application."), AppIcon(&CChipwrightIconSet::Quit),
                      this, ID_QUIT);
    new FXMenuTitle(m_pMenuBar, _("&File"), nullptr, m_pFileMenu);

    // Hex data
    m_pHexDataMenu = new FXMenuPane(this);
    new FXMenuCommand(m_pHexDataMenu, _("&Read data\t\tRead data from EEPROM."),
                      AppIcon(&CChipwrightIconSet::Read), this, ID_READ);
    new FXMenuCommand(m_pHexDataMenu, _("C&lear data\t\tClear EEPROM."), AppIcon(&CChipwrightIconSet::Clear),
                      this, ID_CLEAR);
    new FXMenuCommand(m_pHexDataMenu, _("&Write data\t\tWrite data to EEPROM."),
                      AppIcon(&CChipwrightIconSet::Write), m_pMDIClient, CHexfileWindowI2C::ID_WRITE,
                      MENU_AUTOGRAY);
    new FXMenuCommand(m_pHexDataMenu, _("&Edit byte\t\tEdit single data byte."),
                      AppIcon(&CChipwrightIconSet::EditByte), m_pMDIClient, CHexfileWindow::ID_EDIT_BYTE,
                      MENU_AUTOGRAY);
    new FXMenuCommand(m_pHexDataMenu, _("&Info\t\tSee properties of hex data"),
                      AppIcon(&CChipwrightIconSet::Info), m_pMDIClient, CHexfileWindow::ID_INFO,
                      MENU_AUTOGRAY);
    new FXMenuTitle(m_pMenuBar, _("H&ex data"), nullptr, m_pHexDataMenu);

    // Extras
    m_pExtrasMenu = new FXMenuPane(this);
    new FXMenuCommand(m_pExtrasMenu, _("&Digital IO settings \t\tSee/change digital IO settings."),
                      AppIcon(&CChipwrightIconSet::DigitalIO), this, ID_DIGITAL_IO);
    new FXMenuCommand(m_pExtrasMenu, _("&EEPROM type list\t\tSee/change EEPROM type definitions."),
                      AppIcon(&CChipwrightIconSet::EEPromTypes), this, ID_EEPROM_TYPES);
    new FXMenuCommand(m_pExtrasMenu, _("&Options\t\tSee/change program options."), nullptr, this, ID_OPTIONS);
    new FXMenuTitle(m_pMenuBar, _("E&xtras"), nullptr, m_pExtrasMenu);

    // Window
    m_pWindowMenu = new FXMenuPane(this);
    new FXMenuCommand(m_pWindowMenu, _("Tile &Horizontally"), nullptr, m_pMDIClient,
                      FXMDIClient::ID_MDI_TILEHORIZONTAL);
    new FXMenuCommand(m_pWindowMenu, _("Tile &Vertically"), nullptr, m_pMDIClient,
                      FXMDIClient::ID_MDI_TILEVERTICAL);
    new FXMenuCommand(m_pWindowMenu, _("C&ascade"), nullptr, m_pMDIClient, FXMDIClient::ID_MDI_CASCADE);
    new FXMenuCommand(m_pWindowMenu, _("&Close"), nullptr, m_pMDIClient, FXMDIClient::ID_MDI_CLOSE);
    NewMenuSeparator(m_pWindowMenu, m_pMDIClient, FXMDIClient::ID_MDI_ANY);
    // Entries for the first four document windows; the next item in the menu is "Others...".
    for (int nWindow = 0; nWindow < 4; ++nWindow)
    {
        new CNameMenuCommand(m_pWindowMenu, m_pMDIClient, FXMDIClient::ID_MDI_1 + nWindow);
    }
    new FXMenuCommand(m_pWindowMenu, _("&Others..."), nullptr, m_pMDIClient, FXMDIClient::ID_MDI_OVER_5);
    new FXMenuTitle(m_pMenuBar, _("&Window"), nullptr, m_pWindowMenu);

    // Help
    m_pHelpMenu = new FXMenuPane(this);
    new FXMenuCommand(m_pHelpMenu, _("&About Chipwright..."), nullptr, this, ID_ABOUT);
    new FXMenuCommand(m_pHelpMenu, _("&Help..."), nullptr, this, ID_HELP);
    new FXMenuTitle(m_pMenuBar, _("&Help"), nullptr, m_pHelpMenu, LAYOUT_RIGHT);

    // Tool bar
    const FXuint nButton = ICON_ABOVE_TEXT | BUTTON_TOOLBAR | FRAME_RAISED;
    new FXButton(m_pToolBar, _("Open\t\tOpen/load hex data from file."), AppIcon(&CChipwrightIconSet::Open),
                 this, ID_OPEN, nButton, 0, 0, 0, 0, 2, 2, 2, 2);
    new FXButton(m_pToolBar, _("Save As\t\tSave hex data as."), AppIcon(&CChipwrightIconSet::SaveAs),
                 m_pMDIClient, CHexfileWindow::ID_SAVE_AS, nButton | BUTTON_AUTOGRAY, 0, 0, 0, 0, 2, 2, 2, 2);
    new FXVerticalSeparator(m_pToolBar, SEPARATOR_GROOVE | LAYOUT_FILL_Y);
    new FXButton(m_pToolBar, _("Read\t\tRead data from EEPROM."), AppIcon(&CChipwrightIconSet::Read), this,
                 ID_READ, nButton, 0, 0, 0, 0, 2, 2, 2, 2);
    new FXButton(m_pToolBar, _("Clear\t\tClear EEPROM."), AppIcon(&CChipwrightIconSet::Clear), this, ID_CLEAR,
                 nButton, 0, 0, 0, 0, 2, 2, 2, 2);
    new FXButton(m_pToolBar, _("Write\t\tWrite data to EEPROM."), AppIcon(&CChipwrightIconSet::Write),
                 m_pMDIClient, CHexfileWindowI2C::ID_WRITE, nButton | BUTTON_AUTOGRAY, 0, 0, 0, 0, 2, 2, 2,
                 2);
    new FXButton(m_pToolBar, _("Info\t\tSee properties of hex data."), AppIcon(&CChipwrightIconSet::Info),
                 m_pMDIClient, CHexfileWindow::ID_INFO, nButton | BUTTON_AUTOGRAY, 0, 0, 0, 0, 2, 2, 2, 2);
    new FXVerticalSeparator(m_pToolBar, SEPARATOR_GROOVE | LAYOUT_FILL_Y);
    new FXButton(m_pToolBar, _("Digital IO\t\tSee/change digital IO settings."),
                 AppIcon(&CChipwrightIconSet::DigitalIO), this, ID_DIGITAL_IO, nButton, 0, 0, 0, 0, 2, 2, 2,
                 2);
    new FXVerticalSeparator(m_pToolBar, SEPARATOR_GROOVE | LAYOUT_FILL_Y);
    new FXButton(m_pToolBar, _("EEPROM type list\t\tSee/change EEPROM type definitions."),
                 AppIcon(&CChipwrightIconSet::EEPromTypes), this, ID_EEPROM_TYPES, nButton, 0, 0, 0, 0, 2, 2,
                 2, 2);
    new FXButton(m_pToolBar, _("About\t\tAbout Chipwright."), AppIcon(&CChipwrightIconSet::About), this,
                 ID_ABOUT, nButton | LAYOUT_RIGHT, 0, 0, 0, 0, 2, 2, 2, 2);
    new FXButton(m_pToolBar, _("Help\t\tOnline Help of Chipwright."), AppIcon(&CChipwrightIconSet::Help),
                 this, ID_HELP, nButton | LAYOUT_RIGHT, 0, 0, 0, 0, 2, 2, 2, 2);
}

// Deletes only what is not a child of this window: the popup panes, the MDI menu, the font, the
// icon and the shell. The child widgets go with the window itself.
CMainFrame::~CMainFrame()
{
    delete m_pFileMenu;
    delete m_pHexDataMenu;
    delete m_pExtrasMenu;
    delete m_pWindowMenu;
    delete m_pHelpMenu;
    delete m_pMDIMenu;
    delete m_pFont;
    delete m_pMDIIcon;
    delete m_pToolBarShell;
}

void CMainFrame::create()
{
    FXMainWindow::create();
    // Called after the toolkit objects exist, so the window is shown centred on the screen at its
    // first display.
    show(PLACEMENT_SCREEN);
}

CChipwrightApp* CMainFrame::GetApplication() const
{
    // Null when the application object is not a CChipwrightApp; every caller checks for that.
    return dynamic_cast<CChipwrightApp*>(getApp());
}

FXIcon* CMainFrame::AppIcon(FXIcon* (CChipwrightIconSet::*icon)() const) const
{
    CChipwrightApp* pApp = GetApplication();
    // The member pointer selects which icon of the set to return. Without the application no icon
    // is set, and the widgets are built without one.
    return pApp != nullptr ? (pApp->GetIcons().*icon)() : nullptr;
}

// Takes the image that the caller released from its unique_ptr.
CHexfileWindowI2C* CMainFrame::OpenDocument(CHexfile* pHexfile)
{
    CHexfileWindowI2C* pWindow =
        new CHexfileWindowI2C(pHexfile, *m_pSettings, m_pMDIClient, m_pMDIIcon, m_pMDIMenu);
    TranslateMDIControls(pWindow);
    pWindow->SetFont(m_pFont);
    // The frame has already been created, so a document added later must be created explicitly
    // before it can be shown.
    pWindow->create();
    m_pMDIClient->setActiveChild(pWindow, TRUE);
    return pWindow;
}

bool CMainFrame::LoadFile(const FXString& strName, int nFormat)
{
    std::unique_ptr<CHexfile> pHexfile = std::make_unique<CHexfile>();
    pHexfile->SetObjectName(kHexfileObjectName);
    // The wait cursor covers the load and ends before any message box appears.
    CWaitCursor oWait(getApp());
    VEL_TRACE(g_oGlobalTrace, TRACE_DEBUG2, "Loading hexfile " << strName.text() << VEL_TRACE_POS);
    const int nResult = pHexfile->LoadFile(strName.text(), nFormat);
    VEL_TRACE(g_oGlobalTrace, TRACE_DEBUG2, "Hexfile loaded." << VEL_TRACE_POS);
    if (nResult != HEXFILE_OK)
    {
        oWait.End();
        // A format or checksum error ends its text with the question whether to keep what was read.
        const bool bAsk = nResult == HEXFILE_ERR_FORMAT || nResult == HEXFILE_ERR_CHECKSUM;
        const FXuint nAnswer = ShowMessageBox(this, MessageBoxKind::Error, bAsk ? MBOX_YES_NO : MBOX_OK,
                                              _("File-Error"), pHexfile->GetErrorText());
        // On OK or No the image is dropped when pHexfile leaves scope, and no window or recent
        // entry is added.
        if (!bAsk || nAnswer != MBOX_CLICKED_YES)
        {
            return false;
        }
    }
    // After Yes, a partly read image is opened too, but without a loaded format, and the function
    // returns false.
    CHexfileWindowI2C* pWindow = OpenDocument(pHexfile.release());
    // Only a file read whole may be written back in place without a name being asked for.
    if (nResult == HEXFILE_OK)
    {
        pWindow->SetLoadedFormat(pWindow->GetHexfile()->GetFormat());
    }
    VEL_TRACE(g_oGlobalTrace, TRACE_DEBUG3, "Window for hexfile is created successfully." << VEL_TRACE_POS);
    oWait.End();
    // The name is added to the recent list even when only part of the file was kept.
    m_oRecentFiles.appendFile(strName);
    return nResult == HEXFILE_OK;
}

long CMainFrame::onCmdOpen(FXObject*, FXSelector, void*)
{
    CChipwrightApp* pApp = GetApplication();
    FXFileDialog oDialog(this, _("Open/load hex data file"), 0, 0, 0, 500, 300);
    oDialog.setSelectMode(SELECTFILE_EXISTING);
    oDialog.setIcon(AppIcon(&CChipwrightIconSet::Big));
    oDialog.setMiniIcon(AppIcon(&CChipwrightIconSet::Mini));
    // The same pattern list is passed to FormatOfPattern below, so the chosen pattern index maps
    // to its file format.
    oDialog.setPatternList(PatternListText(HexPatternList::kOpen));
    oDialog.setCurrentPattern(0);
    if (pApp != nullptr)
    {
        oDialog.setDirectory(pApp->GetLastDirectory());
    }
    if (!oDialog.execute(PLACEMENT_CURSOR))
    {
        return 1;
    }
    // The directory is only remembered when the dialog was accepted.
    if (pApp != nullptr)
    {
        pApp->SetLastDirectory(oDialog.getDirectory());
    }
    LoadFile(oDialog.getFilename(), FormatOfPattern(HexPatternList::kOpen, oDialog.getCurrentPattern()));
    return 1;
}

long CMainFrame::onCmdOpenRecent(FXObject*, FXSelector, void* pData)
{
    if (pData != nullptr)
    {
        // A recent entry carries no format, so the format is detected from the file.
        LoadFile(FXString(static_cast<const FXchar*>(pData)), HEXFORMAT_AUTO);
    }
    return 1;
}

void CMainFrame::RunChipJob(ProgrammerMode nMode)
{
    // A new image for every job; the programmer dialog fills it.
    std::unique_ptr<CHexfile> pHexfile = std::make_unique<CHexfile>();
    pHexfile->SetObjectName(kHexfileObjectName);
    {
        // The inner scope closes the dialog before any document window is opened.
        CProgrammerWindow oDialog(this, *m_pSettings, pHexfile.get(), nMode);
        oDialog.execute(PLACEMENT_OWNER);
    }
    // If the image is still empty (for example, the job was cancelled or failed), no window opens
    // and unique_ptr deletes the image.
    if (pHexfile->GetTotalSize() > 0)
    {
        // The image was not loaded from a file, so it gets no file name.
        pHexfile->SetFileName(nullptr);
        CHexfileWindowI2C* pWindow = OpenDocument(pHexfile.release());
        // What was read from a chip is in no file yet; a cleared image is only its fill value.
        if (nMode == MODE_READ)
        {
            pWindow->SetChanged();
        }
    }
}

long CMainFrame::onCmdRead(FXObject*, FXSelector, void*)
{
    RunChipJob(MODE_READ);
    return 1;
}

long CMainFrame::onCmdClear(FXObject*, FXSelector, void*)
{
    RunChipJob(MODE_CLEAR);
    return 1;
}

long CMainFrame::onCmdEEPromTypes(FXObject*, FXSelector, void*)
{
    RunEEPromTypeDialog();
    return 1;
}

long CMainFrame::onCmdOptions(FXObject*, FXSelector, void*)
{
    RunOptionsDialog();
    return 1;
}

long CMainFrame::onCmdDigitalIO(FXObject*, FXSelector, void*)
{
    RunDigitalIODialog();
    return 1;
}

long CMainFrame::onCmdClose(FXObject*, FXSelector, void*)
{
    // The toolkit's own close would also delete the window, which the application object owns
    // and deletes when the event loop has ended.
    if (QueryCloseDocuments())
    {
        // Returns 1 in both cases, so the toolkit's own close never runs even when the user keeps
        // a document open.
        getApp()->handle(this, FXSEL(SEL_COMMAND, FXApp::ID_QUIT), nullptr);
    }
    return 1;
}

bool CMainFrame::QueryCloseDocuments()
{
    // A changed document closes as soon as it is answered (saved or discarded), as its own close
    // would: should a later one stay, the next Quit does not ask about it again, nor show a
    // discarded change as if it were still to be saved.
    FXWindow* pChild = m_pMDIClient->getFirst();
    while (pChild != nullptr)
    {
        // The next sibling is taken before close, because a closed document leaves the child list.
        FXWindow* pNext = pChild->getNext();
        if (pChild->isMemberOf(FXMETACLASS(CHexfileWindow)))
        {
            CHexfileWindow* pDocument = static_cast<CHexfileWindow*>(pChild);
            // Unchanged documents are not asked about. The loop stops at the first document the
            // user keeps; documents answered before it are already closed.
            if (pDocument->IsChanged() && !pDocument->close(TRUE))
            {
                return false;
            }
        }
        pChild = pNext;
    }
    return true;
}

long CMainFrame::onCmdAbout(FXObject*, FXSelector, void*)
{
    // Without the application object there is nothing to show.
    if (CChipwrightApp* pApp = GetApplication())
    {
        pApp->ShowAbout();
    }
    return 1;
}

long CMainFrame::onCmdHelp(FXObject*, FXSelector, void*)
{
    if (CChipwrightApp* pApp = GetApplication())
    {
        pApp->ShowHelp();
    }
    return 1;
}

void CMainFrame::RunEEPromTypeDialog()
{
    CEEPromWindow oDialog(this);
    oDialog.execute(PLACEMENT_OWNER);
}

void CMainFrame::RunOptionsDialog()
{
    COptionWindow oDialog(this, *m_pSettings);
    // When the dialog is cancelled, the settings are not saved.
    if (!oDialog.execute(PLACEMENT_OWNER))
    {
        return;
    }
    // The notice appears after every accepted dialog, whether or not the language was changed.
    oDialog.SaveSettings();
    // The language is taken into use at the next start only.
    ShowMessageBox(this, MessageBoxKind::Information, MBOX_OK, _("Info"),
                   _("Language settings will be active when application is started again."));
}

void CMainFrame::RunDigitalIODialog()
{
    CDigitalWindow oDialog(this, *m_pSettings, 4, 4);
    oDialog.execute(PLACEMENT_OWNER);
}
