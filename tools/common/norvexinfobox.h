// The modal dialog that shows an adapter's identity: device type, MAC address,
// hardware and firmware version. ShowDeviceInfo connects, opens the adapter, shows
// the box and closes the adapter again; the texts come from deviceinfotexts.h.
#pragma once

#include <fx.h>

#include "deviceinfotexts.h"

#include <cstdint>
#include <string>

class CNorvexClient;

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
