// Where the windows keep the user's settings in the toolkit's settings store: the section that
// the application, the hex window and the digital-I/O dialog share, and the keys of the
// application's settings. Such a key is spelt here only: a typo in one of the places that read or
// write it cannot lose the setting. A key that one window alone reads and writes stays with it.
#pragma once

namespace settingskeys
{

constexpr const char* kSection = "SETTINGS";
// The adapter's network address: the application's setting, also stored by the digital-I/O
// dialog once it has connected.
constexpr const char* kIPAddress = "ipaddress";
// The adapter's TCP port.
constexpr const char* kPort = "port";
// The name of the EEPROM type chosen last.
constexpr const char* kEEProm = "eeprom";
// The message language: empty (the system's), "en" or "de".
constexpr const char* kLocale = "locale";
// The I2C chip address and bit rate of the last job.
constexpr const char* kChipAddress = "I2CChipAddress";
constexpr const char* kBaudrate = "I2CBaudrate";

} // namespace settingskeys
