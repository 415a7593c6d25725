// Where the windows keep the user's settings in the toolkit's settings store: the section that
// the application, the hex window and the digital-I/O dialog share, and the keys more than one
// of them writes.
#pragma once

namespace settingskeys
{

constexpr const char* kSection = "SETTINGS";
// The adapter's network address: the application's setting, also stored by the digital-I/O
// dialog once it has connected.
constexpr const char* kIPAddress = "ipaddress";

} // namespace settingskeys
