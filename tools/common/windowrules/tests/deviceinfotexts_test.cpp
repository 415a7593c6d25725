#include "deviceinfotexts.h"

#include "norvexclient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ios>

namespace
{

TEST(DeviceInfoTexts, HardwareVersionTable)
{
    struct Case
    {
        std::uint32_t hardware;
        const char* text;
    };
    const Case cases[] = {
        {0x00020304u, "2.3.4"},                           // bytes 04 03 02 00
        {0x0001020Bu, "1.2.B"},                           // bytes 0B 02 01 00: type character 11 + 55
        {0x0001020Au, "1.2.A"},   {0x00010201u, "1.2.8"}, // bytes 01 02 01 00: the character with code 56
        {0xAABBCCDDu, "RDQ-GW"},  {0xFF020304u, "2.3.4"}, // bits 24-31 are not shown
        {0x000102C8u, "1.2.200"}, // 200 + 55 is no ASCII character: the number instead
        {0x000102E0u, "1.2.224"}, // 224 + 55 wraps to 23, a control character
        {0x000102A9u, "1.2.169"}, // 169 + 55 = 224, not ASCII
        {0x00010247u, "1.2.~"},   // 71 + 55 = 126, the last printable one
        {0x00010248u, "1.2.72"},  // 72 + 55 = 127 (DEL)
        {0x00000000u, "0.0.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatHardwareVersion(c.hardware), c.text) << std::hex << c.hardware;
}

TEST(DeviceInfoTexts, FirmwareAndMacFromTheRecord)
{
    NorvexDeviceInfo info{};
    info.uFirmwareVersion = 0x09010507u; // bytes 07 05 01 09
    info.uHardwareVersion = 0x00020304u;
    const std::uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::copy(mac, mac + 6, info.aMacAddress);
    const DeviceInfoTexts texts = FormatDeviceInfo(info);
    EXPECT_EQ(texts.firmwareVersion, "1.5.7");
    EXPECT_EQ(texts.hardwareVersion, "2.3.4");
    EXPECT_EQ(texts.macAddress, " 00 1a 2b 3c 4d 5e");
    const std::uint8_t high[6] = {0xFF, 0xFE, 0x80, 0x7F, 0x01, 0x00};
    EXPECT_EQ(FormatMacAddress(high), " ff fe 80 7f 01 00");
    EXPECT_EQ(FormatFirmwareVersion(0x00FFFFFFu), "255.255.255");
}
} // namespace
