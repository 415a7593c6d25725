// The modal dialog that shows an adapter's identity: device type, MAC address,
// hardware and firmware version. ShowDeviceInfo connects, opens the adapter, shows
// the box and closes the adapter again; the texts are made by plain functions.
#pragma once

#include <fx.h>

#include <cstdint>
#include <string>

class CNorvexClient;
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

class CNorvexInfoBox : public FX::FXDialogBox
{
    FXDECLARE(CNorvexInfoBox)
public:
    CNorvexInfoBox(CNorvexClient* client, FX::FXWindow* owner);
    CNorvexInfoBox(CNorvexClient* client, FX::FXApp* app);
    ~CNorvexInfoBox() override;

    // Connects client to host (port 0: the adapter's default port), opens it, shows the
    // box over owner until the user closes it, then closes the adapter. A failure to
    // connect or open shows its error text instead. The client stays connected; its
    // owner ends the connection.
    static void ShowDeviceInfo(CNorvexClient* client, const FX::FXString& host, FX::FXWindow* owner,
                               unsigned short port = 0);

    void CreateControls();
    void ReadDeviceInfo();
    // The name of the client's configured device type (the type given is not used).
    FX::FXString GetDeviceTypeText(int deviceType) const;

    const FX::FXString& GetHardwareVersion() const { return m_strHardwareVersion; }
    const FX::FXString& GetFirmwareVersion() const { return m_strFirmwareVersion; }
    const FX::FXString& GetMacAddress() const { return m_strMacAddress; }
    const FX::FXString& GetDeviceType() const { return m_strDeviceType; }

protected:
    CNorvexInfoBox();

private:
    CNorvexInfoBox(const CNorvexInfoBox&) = delete;
    CNorvexInfoBox& operator=(const CNorvexInfoBox&) = delete;

    void Init(CNorvexClient* client);

    CNorvexClient* m_pClient = nullptr;
    FX::FXString m_strHardwareVersion;
    FX::FXString m_strFirmwareVersion;
    FX::FXString m_strMacAddress;
    FX::FXString m_strDeviceType;
    FX::FXDataTarget m_oHardwareVersionTarget;
    FX::FXDataTarget m_oFirmwareVersionTarget;
    FX::FXDataTarget m_oMacAddressTarget;
    FX::FXDataTarget m_oDeviceTypeTarget;
};
