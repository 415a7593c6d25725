// The texts that show an adapter's identity: hardware and firmware version, MAC address.
#pragma once

#include <cstdint>
#include <string>

struct NorvexDeviceInfo;

// Hardware version h: "RDQ-GW" for 0xAABBCCDD, else b2 "." b1 "." and the type
// character (the character b0 + 55 when b2 is 1, so 10 shows as A) or decimal b0.
std::string FormatHardwareVersion(std::uint32_t hardware);
// Firmware version f: bits 16-23 "." bits 8-15 "." bits 0-7, in decimal.
std::string FormatFirmwareVersion(std::uint32_t firmware);
// " 00 1a 2b 3c 4d 5e": a blank, then the six bytes in lower-case hex.
std::string FormatMacAddress(const std::uint8_t mac[6]);

struct DeviceInfoTexts
{
    std::string hardwareVersion;
    std::string firmwareVersion;
    std::string macAddress;
};
DeviceInfoTexts FormatDeviceInfo(const NorvexDeviceInfo& info);
