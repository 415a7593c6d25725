// The digital-I/O panel's work without the panel: its adapter session (connect on demand, open
// the device once, follow a new address) and the two-point calibrations of the analog registers
// with the settings they are kept in. The panel shows the results; it passes its settings store
// in through IDigitalIOSettings.
#pragma once

#include "norvexclientad.h"

#include <cstdint>
#include <string>
#include <vector>

// The settings store as these rules need it.
class IDigitalIOSettings
{
public:
    virtual ~IDigitalIOSettings() = default;
    virtual int ReadInt(const char* section, const char* key, int defaultValue) = 0;
    virtual double ReadReal(const char* section, const char* key, double defaultValue) = 0;
    virtual void WriteInt(const char* section, const char* key, int value) = 0;
    virtual void WriteReal(const char* section, const char* key, double value) = 0;
    virtual void WriteString(const char* section, const char* key, const char* value) = 0;
};

enum
{
    DIGITALIO_ANALOG_REGISTERS = 4
};

// The calibration line of each analog register through (X1, Y1) and (X2, Y2), raw value to
// calibrated value; kept in section "FXLinear" under the keys of DigitalIOCalibrationKey. The
// panel's fields edit the members in place.
struct CDigitalIOCalibration
{
    int nX1[DIGITALIO_ANALOG_REGISTERS];
    float fY1[DIGITALIO_ANALOG_REGISTERS];
    int nX2[DIGITALIO_ANALOG_REGISTERS];
    float fY2[DIGITALIO_ANALOG_REGISTERS];

    // Every register at the defaults: 12800 -> 0.0 and 64000 -> 100.0.
    CDigitalIOCalibration();
    // Entries that are absent read as the defaults.
    void Load(IDigitalIOSettings& settings);
    void Save(IDigitalIOSettings& settings) const;
    // The calibrated value of a raw reading of register n (0..3).
    double Value(int n, uint32_t raw) const;
};

// One adapter client for the panel, connected lazily to the host it was last given. The device
// is opened once and used again until the host or the device type changes.
class CDigitalIOSession
{
public:
    enum
    {
        CLIENT_TIMEOUT_MS = 1500
    };

    explicit CDigitalIOSession(IDigitalIOSettings& settings);
    // Closes the device when connected; the client's own destruction disconnects.
    ~CDigitalIOSession();

    CDigitalIOSession(const CDigitalIOSession&) = delete;
    CDigitalIOSession& operator=(const CDigitalIOSession&) = delete;

    // Takes effect at the next request.
    void SetHost(const std::string& host) { m_oHost = host; }
    // 0 (the default) is the device type's default port.
    void SetConnectPort(uint16_t port) { m_nConnectPort = port; }
    // Closes the device when connected (the TCP connection stays); a type outside 1..11 keeps the
    // old one.
    void SetDeviceType(int type);
    int GetDeviceType() const { return m_oClient.GetDeviceType(); }
    std::string GetDeviceTypeName() const { return m_oClient.GetDeviceTypeName(); }
    bool HasAnalogInputs() const { return GetDeviceType() == DEVICE_TYPE_AD; }

    // Connected to the host now set: the next request needs no connect.
    bool IsConnectedToHost();
    // Connects and opens the device unless connected to the host already; a connection to
    // another host is closed first. After a connect the host is stored as "ipaddress" in
    // "SETTINGS", whatever the open returned. 0 or an adapter error code.
    int Connect();
    // Both words, 0 and 0 after a failure.
    int ReadDigital(uint32_t& inputs, uint32_t& outputs);
    // Output i is bit i of the word sent.
    int WriteDigital(const std::vector<bool>& outputs);
    // AR0..AR3; all 0 after a failure, values beyond the fourth ignored.
    int ReadAnalog(uint32_t (&raw)[DIGITALIO_ANALOG_REGISTERS]);

private:
    IDigitalIOSettings& m_oSettings;
    CNorvexClientDIOCheck m_oClient{CLIENT_TIMEOUT_MS};
    std::string m_oHost;
    uint16_t m_nConnectPort = 0;
};

// The panel's address text "host/device type name" split into its host and device type (0 for a
// name that is not a device type's); a text without "/" is all host.
void DigitalIOSplitAddressText(const std::string& text, std::string& host, int& deviceType);
