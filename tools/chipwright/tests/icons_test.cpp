// The embedded pictures must decode as GIFs of the sizes the windows lay out for.
#include <gtest/gtest.h>

#include <fx.h>

#include "chipwrighticons.h"
#include "icontransparency.h"

namespace
{

// One embedded picture with the width and height the windows lay it out for; the loop below checks
// the decoded icon against these.
struct Picture
{
    const char* name;
    const unsigned char* data;
    int width;
    int height;
};

TEST(Icons, EveryPictureDecodesWithItsSize)
{
    using namespace ChipwrightIcons;
    // Most entries are 16x16; eepromtypes is 15x15, big is 32x32 and aboutimage is 71 wide by 236
    // high.
    const Picture pictures[] = {
        {"open", icon_open, 16, 16},
        {"read", icon_read, 16, 16},
        {"saveas", icon_saveas, 16, 16},
        {"quit", icon_quit, 16, 16},
        {"write", icon_write, 16, 16},
        {"clear", icon_clear, 16, 16},
        {"about", icon_about, 16, 16},
        {"help", icon_help, 16, 16},
        {"info", icon_info, 16, 16},
        {"eepromtypes", icon_eepromtypes, 15, 15},
        {"digitalio", icon_digitalio, 16, 16},
        {"mini", icon_mini, 16, 16},
        {"big", icon_big, 32, 32},
        {"editbyte", icon_editbyte, 16, 16},
        {"aboutimage", icon_aboutimage, 71, 236},
        {"lampon", icon_lampon, 16, 16},
        {"lampoff", icon_lampoff, 16, 16},
    };
    // No display needed: decoding only fills the client-side pixel buffer.
    FXApp app("IconsTest", "Test");
    for (const Picture& p : pictures)
    {
        // kIconTransparentColour is passed as the icon's transparent colour, and IMAGE_KEEP keeps
        // the decoded pixel buffer on the client side.
        FXGIFIcon icon(&app, p.data, kIconTransparentColour, IMAGE_KEEP);
        // The name streamed after each check tells which picture failed.
        EXPECT_EQ(icon.getWidth(), p.width) << p.name;
        EXPECT_EQ(icon.getHeight(), p.height) << p.name;
    }
}

} // namespace
