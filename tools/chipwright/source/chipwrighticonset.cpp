/*
 * Builds each of the fourteen shared icons from its embedded GIF data in ChipwrightIcons, with
 * kIconTransparentColour as the colour drawn see-through, and keeps each in a unique pointer that
 * releases it when the set is destroyed.
 */
#include "chipwrighticonset.h"

#include "chipwrighticons.h"
#include "icontransparency.h"

using namespace FX;

namespace
{
std::unique_ptr<FXIcon> MakeIcon(FXApp* app, const FXuchar* data)
{
    // FXGIFIcon's third argument is the colour the icon leaves transparent.
    return std::make_unique<FXGIFIcon>(app, data, kIconTransparentColour);
}
} // namespace

CChipwrightIconSet::CChipwrightIconSet(FXApp* app)
{
    using namespace ChipwrightIcons;
    m_pOpen = MakeIcon(app, icon_open);
    m_pRead = MakeIcon(app, icon_read);
    m_pSaveAs = MakeIcon(app, icon_saveas);
    m_pQuit = MakeIcon(app, icon_quit);
    m_pWrite = MakeIcon(app, icon_write);
    m_pClear = MakeIcon(app, icon_clear);
    m_pAbout = MakeIcon(app, icon_about);
    m_pHelp = MakeIcon(app, icon_help);
    m_pInfo = MakeIcon(app, icon_info);
    m_pEEPromTypes = MakeIcon(app, icon_eepromtypes);
    m_pDigitalIO = MakeIcon(app, icon_digitalio);
    m_pMini = MakeIcon(app, icon_mini);
    m_pBig = MakeIcon(app, icon_big);
    m_pEditByte = MakeIcon(app, icon_editbyte);
}

CChipwrightIconSet::~CChipwrightIconSet() = default;
