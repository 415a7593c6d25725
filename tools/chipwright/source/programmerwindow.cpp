/*
 * A dialog that holds one settings panel, which shows the clear-value field only in clear mode,
 * plus one action button chosen by the mode and a Close button. The action button leads to RunJob.
 * RunJob takes any typed chip address, builds a CJobSetup from the panel's choice and selected
 * type, prepares the caller's image, and configures the programmer that a progress dialog creates.
 * It then stores the job in the settings and runs the progress dialog modally. With no image, the
 * buttons do nothing.
 */
#include "programmerwindow.h"

#include "chipwrightapp.h"
#include "chipwrighticons.h"
#include "chipwrightsettings.h"
#include "hexfile.h"
#include "i18n.h"
#include "icontransparency.h"
#include "jobsetup.h"
#include "programmerinfo.h"
#include "progressdialogex.h"

#include <memory>
#include <string>

using namespace FX;

// The write and clear buttons share ID_WRITE; onCmdWrite tells them apart by the dialog's mode.
FXDEFMAP(CProgrammerWindow)
CProgrammerWindowMap[] = {
    FXMAPFUNC(SEL_COMMAND, CProgrammerWindow::ID_WRITE, CProgrammerWindow::onCmdWrite),
    FXMAPFUNC(SEL_COMMAND, CProgrammerWindow::ID_READ, CProgrammerWindow::onCmdRead),
};

FXIMPLEMENT(CProgrammerWindow, FXDialogBox, CProgrammerWindowMap, ARRAYNUMBER(CProgrammerWindowMap))

CProgrammerWindow::CProgrammerWindow(FXWindow* pOwner, CChipwrightSettings& settings, CHexfile* pHexfile,
                                     ProgrammerMode nMode)
    : FXDialogBox(pOwner, _("Write data to EEPROM"), DECOR_TITLE | DECOR_BORDER, 0, 0, 0, 0, 0, 0, 0, 0, 4,
                  4),
      m_pApp(dynamic_cast<CChipwrightApp*>(getApp())), m_pSettings(&settings), m_pHexfile(pHexfile),
      m_nMode(nMode)
{
    FXVerticalFrame* pFrame =
        new FXVerticalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 10, 10);
    m_pProgrammerInfo = new CProgrammerInfo(pFrame, settings, nMode == MODE_CLEAR);
    new FXHorizontalSeparator(pFrame, SEPARATOR_GROOVE | LAYOUT_FILL_X);
    FXHorizontalFrame* pButtons = new FXHorizontalFrame(pFrame, LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);

    const FXuint nActionOptions = BUTTON_DEFAULT | BUTTON_INITIAL | FRAME_RAISED | FRAME_THICK;
    // Write mode keeps the title from the base constructor; an unknown mode gets no action button,
    // only Close.
    switch (nMode)
    {
    case MODE_READ:
        setTitle(_("Read data from EEPROM"));
        new FXButton(pButtons, _("&Read data from EEPROM"), nullptr, this, ID_READ, nActionOptions, 0, 0, 0,
                     0, 20, 20);
        break;
    case MODE_WRITE:
        if (m_pHexfile != nullptr)
        {
            m_pProgrammerInfo->SetFileName(m_pHexfile->GetFileName().c_str());
        }
        new FXButton(pButtons, _("&Write data to EEPPROM"),
                     m_pApp != nullptr ? m_pApp->GetIcons().Write() : nullptr, this, ID_WRITE,
                     nActionOptions | ICON_BEFORE_TEXT, 0, 0, 0, 0, 20, 20);
        break;
    case MODE_CLEAR:
        setTitle(_("Clear EEPROM"));
        new FXButton(pButtons, _("C&lear EEPROM"), nullptr, this, ID_WRITE, nActionOptions, 0, 0, 0, 0, 20,
                     20);
        break;
    default:
        break;
    }
    new FXButton(pButtons, _("&Close"), nullptr, this, FXDialogBox::ID_CANCEL, FRAME_RAISED | FRAME_THICK);
}

CProgrammerWindow::~CProgrammerWindow() = default;

void CProgrammerWindow::RunJob(ProgrammerMode nJobMode)
{
    // Must come before GetJobSettings, so that an address typed without Enter is part of the job.
    m_pProgrammerInfo->TakeTypedChipAddress();
    const CJobSetup oJob(m_pProgrammerInfo->GetJobSettings(), m_pProgrammerInfo->GetEEPromType(), nJobMode);
    oJob.PrepareImage(*m_pHexfile);

    // Declared before the dialog that shows it, so that it is deleted after the dialog.
    std::unique_ptr<FXGIFIcon> pIcon =
        std::make_unique<FXGIFIcon>(getApp(), ChipwrightIcons::icon_mini, kIconTransparentColour);
    // The dialog is told whether the job writes; it is destroyed when RunJob returns, before the
    // icon.
    CProgressDialogEx oProgress(this, oJob.IsWriteMode());
    oProgress.setIcon(pIcon.get());

    // A job that must not start is run all the same: its phases refuse it before anything is
    // sent, and the progress dialog's final text tells the user why.
    oJob.Configure(*oProgress.CreateProgrammer(m_pHexfile));
    // Stored before the run, so the settings hold this job's choice whatever the outcome.
    m_pSettings->StoreJob(oJob);
    // Blocks until the user closes the progress dialog.
    oProgress.execute(PLACEMENT_OWNER);
}

// Without an image, the command is still marked handled but runs no job.
long CProgrammerWindow::onCmdWrite(FXObject*, FXSelector, void*)
{
    if (m_pHexfile != nullptr)
    {
        RunJob(m_nMode == MODE_CLEAR ? MODE_CLEAR : MODE_WRITE);
    }
    return 1;
}

// A read always runs as MODE_READ, whatever mode the dialog was opened with.
long CProgrammerWindow::onCmdRead(FXObject*, FXSelector, void*)
{
    if (m_pHexfile != nullptr)
    {
        RunJob(MODE_READ);
    }
    return 1;
}
