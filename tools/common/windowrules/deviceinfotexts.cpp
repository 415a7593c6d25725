#include "deviceinfotexts.h"

#include "norvexclient.h"
#include "velstring.h"

std::string FormatHardwareVersion(std::uint32_t hardware)
{
    if (hardware == 0xAABBCCDDu)
        return "RDQ-GW";
    const unsigned b2 = (hardware >> 16) & 0xFF;
    const unsigned b1 = (hardware >> 8) & 0xFF;
    const unsigned b0 = hardware & 0xFF;
    std::string text = std::to_string(b2) + "." + std::to_string(b1) + ".";
    const unsigned character = (b0 + 55) & 0xFF;
    // The type character comes from the adapter; one that is no printable ASCII
    // character would not be valid UTF-8 text, so the plain number is shown instead.
    if (b2 == 1 && character >= 0x20 && character <= 0x7E)
        text += static_cast<char>(character);
    else
        text += std::to_string(b0);
    return text;
}

std::string FormatFirmwareVersion(std::uint32_t firmware)
{
    return std::to_string((firmware >> 16) & 0xFF) + "." + std::to_string((firmware >> 8) & 0xFF) + "." +
           std::to_string(firmware & 0xFF);
}

std::string FormatMacAddress(const std::uint8_t mac[6])
{
    return HexDumpLine(mac, 6, 0).substr(6, 18);
}

DeviceInfoTexts FormatDeviceInfo(const NorvexDeviceInfo& info)
{
    return {FormatHardwareVersion(info.uHardwareVersion), FormatFirmwareVersion(info.uFirmwareVersion),
            FormatMacAddress(info.aMacAddress)};
}
