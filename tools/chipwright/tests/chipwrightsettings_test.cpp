// The user's settings against a settings store in memory: what a read takes from the store and
// what it keeps, that a batch run's values stay out of the store until its job starts, and that a
// job stores the values it runs with, not the ones chosen.
#include <gtest/gtest.h>

#include <fx.h>

#include "chipwrightsettings.h"
#include "eeprom.h"
#include "jobsetup.h"

namespace
{

using namespace FX;

TEST(ChipwrightSettings, LoadTakesTheStoredKeysOnceAndKeepsWhatIsMissingOrOutOfRange)
{
    FXRegistry store("ChipwrightSettingsTest", "Test");
    store.writeStringEntry("SETTINGS", "ipaddress", "10.1.2.3");
    store.writeStringEntry("SETTINGS", "locale", "de");
    // Beyond the signed 16-bit chip address: the value before the read stays.
    store.writeIntEntry("SETTINGS", "I2CChipAddress", 40000);
    CChipwrightSettings settings(store);
    settings.Load();
    EXPECT_EQ(settings.GetIPAddress(), "10.1.2.3");
    EXPECT_EQ(settings.GetLocale(), "de");
    EXPECT_EQ(settings.GetPort(), 5000);
    EXPECT_EQ(settings.GetEEPromTypeName(), "ST24C512");
    EXPECT_EQ(settings.GetChipAddress(), 0);
    EXPECT_EQ(settings.GetBaudrate(), 100);

    // A second read finds the settings read: a key written since is not read again.
    store.writeIntEntry("SETTINGS", "port", 6000);
    settings.Load();
    EXPECT_EQ(settings.GetPort(), 5000);
    EXPECT_STREQ(store.readStringEntry("SETTINGS", "eeprom", "<unset>"), "<unset>");
}

TEST(ChipwrightSettings, AJobStoresWhatItRunsWith)
{
    FXRegistry store("ChipwrightSettingsTest", "Test");
    CChipwrightSettings settings(store);
    const CEEPromType type("ST24C16", 2048, 16, 8, 3, false, 0);
    JobSettings chosen;
    chosen.host = "10.9.8.7";
    chosen.port = 70000;
    chosen.chipAddress = 9;
    chosen.baudrate = 123;
    chosen.typeName = "ST24C16";
    settings.StoreJob(CJobSetup(chosen, &type, MODE_READ));
    // The values the job uses: the default port, the one chip address the type offers, the
    // fastest rate.
    EXPECT_STREQ(store.readStringEntry("SETTINGS", "ipaddress", ""), "10.9.8.7");
    EXPECT_EQ(store.readIntEntry("SETTINGS", "port", 0), 5000);
    EXPECT_EQ(store.readIntEntry("SETTINGS", "I2CChipAddress", -1), 0);
    EXPECT_EQ(store.readIntEntry("SETTINGS", "I2CBaudrate", 0), 400000);
    EXPECT_STREQ(store.readStringEntry("SETTINGS", "eeprom", ""), "ST24C16");
    EXPECT_EQ(settings.GetPort(), 5000);
    EXPECT_EQ(settings.GetEEPromTypeName(), "ST24C16");

    // A null text is stored as the empty text.
    settings.SetLocale(nullptr);
    EXPECT_STREQ(store.readStringEntry("SETTINGS", "locale", "<unset>"), "");
}

} // namespace
