/*
 * Adds the write command to the hex document window: it opens the programmer dialog in write mode
 * on the window's image, using the settings given at construction, and the command stays enabled
 * whatever the image holds.
 */
#include "hexfilewindowi2c.h"

#include "programmerwindow.h"

using namespace FX;

FXDEFMAP(CHexfileWindowI2C)
CHexfileWindowI2CMap[] = {
    FXMAPFUNC(SEL_COMMAND, CHexfileWindowI2C::ID_WRITE, CHexfileWindowI2C::onCmdWrite),
    FXMAPFUNC(SEL_UPDATE, CHexfileWindowI2C::ID_WRITE, CHexfileWindowI2C::onUpdWrite),
};

FXIMPLEMENT(CHexfileWindowI2C, CHexfileWindow, CHexfileWindowI2CMap, ARRAYNUMBER(CHexfileWindowI2CMap))

CHexfileWindowI2C::CHexfileWindowI2C(CHexfile* pHexfile, CChipwrightSettings& settings, FXMDIClient* pClient,
                                     FXIcon* pIcon, FXPopup* pWindowMenu)
    : CHexfileWindow(pHexfile, pClient, pIcon, pWindowMenu), m_pSettings(&settings)
{
}

CHexfileWindowI2C::~CHexfileWindowI2C() = default;

long CHexfileWindowI2C::onCmdWrite(FXObject*, FXSelector, void*)
{
    // The job only reads the image: the dump stays as it is.
    CProgrammerWindow oDialog(this, *m_pSettings, GetHexfile(), MODE_WRITE);
    // Runs modally and returns once the dialog closes; its result is not used.
    oDialog.execute(PLACEMENT_OWNER);
    return 1;
}

long CHexfileWindowI2C::onUpdWrite(FXObject* pSender, FXSelector, void*)
{
    // Enables the sender every time, without looking at the image.
    pSender->handle(this, FXSEL(SEL_COMMAND, FXWindow::ID_ENABLE), nullptr);
    return 1;
}
