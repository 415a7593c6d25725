/*
 * Keeps a two-point calibration for each analog register in the settings and wraps a device client
 * so that each read or write first connects to the configured host. CDigitalIOCalibration loads
 * and saves its points under one section, with keys numbered from 1. It turns raw readings into
 * values by interpolating between the register's two points. CDigitalIOSession::Connect reuses a
 * connection that already goes to m_oHost. Otherwise it drops any other connection, connects by
 * TCP, opens the device and stores the host in the settings. The read methods zero their outputs
 * when this fails.
 */
#include "digitaliosession.h"

#include "digitaliovalues.h"
#include "norvexerror.h"
#include "settingskeys.h"
#include "veltrace.h"

namespace
{

const char kCalibrationSection[] = "FXLinear";

// A key name and the default used both by the constructor and by Load when the entry is missing.
struct CalibrationPoint
{
    const char* name;
    double defaultValue;
};

// In the order in which the entries of one register are read and written; X values are integer
// entries, Y values real ones.
const CalibrationPoint kX1 = {"X1", 12800.0};
const CalibrationPoint kY1 = {"Y1", 0.0};
const CalibrationPoint kX2 = {"X2", 64000.0};
const CalibrationPoint kY2 = {"Y2", 100.0};

// n is zero-based while keys are numbered from 1, so register 0 uses key number 1.
std::string Key(int n, const CalibrationPoint& point)
{
    return DigitalIOCalibrationKey(n + 1, point.name);
}

} // namespace

// Starts from the same defaults that Load falls back on, so the object can be used without Load.
CDigitalIOCalibration::CDigitalIOCalibration()
{
    for (int n = 0; n < DIGITALIO_ANALOG_REGISTERS; ++n)
    {
        nX1[n] = static_cast<int>(kX1.defaultValue);
        fY1[n] = static_cast<float>(kY1.defaultValue);
        nX2[n] = static_cast<int>(kX2.defaultValue);
        fY2[n] = static_cast<float>(kY2.defaultValue);
    }
}

// Missing entries fall back to the defaults; Y values are read as double and narrowed to float.
void CDigitalIOCalibration::Load(IDigitalIOSettings& settings)
{
    for (int n = 0; n < DIGITALIO_ANALOG_REGISTERS; ++n)
    {
        nX1[n] =
            settings.ReadInt(kCalibrationSection, Key(n, kX1).c_str(), static_cast<int>(kX1.defaultValue));
        fY1[n] =
            static_cast<float>(settings.ReadReal(kCalibrationSection, Key(n, kY1).c_str(), kY1.defaultValue));
        nX2[n] =
            settings.ReadInt(kCalibrationSection, Key(n, kX2).c_str(), static_cast<int>(kX2.defaultValue));
        fY2[n] =
            static_cast<float>(settings.ReadReal(kCalibrationSection, Key(n, kY2).c_str(), kY2.defaultValue));
    }
}

// Writes the same keys, in the same order, as Load reads.
void CDigitalIOCalibration::Save(IDigitalIOSettings& settings) const
{
    for (int n = 0; n < DIGITALIO_ANALOG_REGISTERS; ++n)
    {
        settings.WriteInt(kCalibrationSection, Key(n, kX1).c_str(), nX1[n]);
        settings.WriteReal(kCalibrationSection, Key(n, kY1).c_str(), fY1[n]);
        settings.WriteInt(kCalibrationSection, Key(n, kX2).c_str(), nX2[n]);
        settings.WriteReal(kCalibrationSection, Key(n, kY2).c_str(), fY2[n]);
    }
}

// n is not range-checked and must be below DIGITALIO_ANALOG_REGISTERS. With the defaults, raw
// 38400 lies halfway between 12800 and 64000 and gives 50.
double CDigitalIOCalibration::Value(int n, uint32_t raw) const
{
    return DigitalIOLinearInterpolate(static_cast<float>(raw), static_cast<float>(nX1[n]), fY1[n],
                                      static_cast<float>(nX2[n]), fY2[n]);
}

CDigitalIOSession::CDigitalIOSession(IDigitalIOSettings& settings) : m_oSettings(settings) {}

CDigitalIOSession::~CDigitalIOSession()
{
    if (m_oClient.GetConnectionState() == TCPIP_STATE_CONNECTED)
        m_oClient.Close();
}

// A connection made under the old type is closed first.
void CDigitalIOSession::SetDeviceType(int type)
{
    if (m_oClient.GetConnectionState() == TCPIP_STATE_CONNECTED)
        m_oClient.Close();
    m_oClient.SetDeviceType(type);
}

// Becomes false when m_oHost changes, which makes Connect reconnect.
bool CDigitalIOSession::IsConnectedToHost()
{
    return m_oClient.GetConnectionState() == TCPIP_STATE_CONNECTED &&
           m_oClient.GetConnection().GetAddress() == m_oHost;
}

int CDigitalIOSession::Connect()
{
    const bool connected = m_oClient.GetConnectionState() == TCPIP_STATE_CONNECTED;
    if (connected && IsConnectedToHost())
        return 0;
    // A connection to another host is closed and disconnected before the new connect.
    if (connected)
    {
        m_oClient.Close();
        m_oClient.Disconnect();
    }
    VEL_TRACE(g_oGlobalTrace, TRACE_DEBUG,
              "Network client fuer Norvex wird gestartet, IP=" << m_oHost << ", Type="
                                                               << m_oClient.GetDeviceType() << VEL_TRACE_POS);
    int result = m_oClient.Connect(m_oHost.c_str(), m_nConnectPort, TCPIP_PROTOCOL_TCP);
    // Disconnect resets the client after a failed connect; the error code is returned unchanged.
    if (result != 0)
    {
        m_oClient.Disconnect();
        return result;
    }
    result = m_oClient.Open();
    // The host is stored even when Open failed, because it is written before the result is
    // returned.
    m_oSettings.WriteString(settingskeys::kSection, settingskeys::kIPAddress, m_oHost.c_str());
    return result;
}

int CDigitalIOSession::ReadDigital(uint32_t& inputs, uint32_t& outputs)
{
    // Zeroed first, and again on any failure, so callers never see partial values.
    inputs = 0;
    outputs = 0;
    int result = Connect();
    if (result == 0)
        result = m_oClient.ReadDigital(inputs, outputs);
    if (result != 0)
    {
        inputs = 0;
        outputs = 0;
    }
    return result;
}

int CDigitalIOSession::WriteDigital(const std::vector<bool>& outputs)
{
    const int result = Connect();
    if (result != 0)
        return result;
    return m_oClient.WriteDigital(DigitalIOOutputWord(outputs));
}

int CDigitalIOSession::ReadAnalog(uint32_t (&raw)[DIGITALIO_ANALOG_REGISTERS])
{
    std::vector<uint32_t> values;
    int result = Connect();
    if (result == 0)
        result = m_oClient.ReadAnalog(values);
    if (result != 0)
        values.clear();
    // Registers beyond the values the device returned read 0; after a failure all of them do.
    for (int n = 0; n < DIGITALIO_ANALOG_REGISTERS; ++n)
        raw[n] = static_cast<size_t>(n) < values.size() ? values[static_cast<size_t>(n)] : 0;
    return result;
}

// "host/name" gives host "host" and the type for "name"; without a slash the whole text is the
// host and the type comes from an empty name.
void DigitalIOSplitAddressText(const std::string& text, std::string& host, int& deviceType)
{
    const std::size_t slash = text.find('/');
    host = text.substr(0, slash);
    deviceType = slash == std::string::npos ? DeviceTypeFromName(std::string())
                                            : DeviceTypeFromName(text.substr(slash + 1));
}
