#include "digitalio.h"

#include <cstdio>

#include "chipwrighticons.h"
#include "fxwidgets.h"
#include "i18n.h"
#include "icontransparency.h"
#include "norvexerror.h"
#include "veltrace.h"

using namespace FX;

namespace
{

const char kSection[] = "FXLinear";

struct CalibrationPoint
{
    const char* name;
    bool integer;
    double defaultValue;
};

// In the order in which the entries of one register are read and written.
const CalibrationPoint kPoints[] = {
    {"X1", true, 12800.0},
    {"Y1", false, 0.0},
    {"X2", true, 64000.0},
    {"Y2", false, 100.0},
};

} // namespace

CDigitalIOReadThread::CDigitalIOReadThread(FXObject* target, FXMessageChannel* channel, int intervalMs)
    : CVelThread(0), m_pChannel(channel), m_pTarget(target), m_nInterval(intervalMs)
{
}

CDigitalIOReadThread::~CDigitalIOReadThread()
{
    // Run belongs to this class: end it here, before the base part goes.
    m_bQuit.store(true);
    m_oWake.Signal();
    Stop();
}

void CDigitalIOReadThread::Run()
{
    while (!m_bQuit.load() && !IsStopRequested())
    {
        if (!m_bTickPending.exchange(true))
            m_pChannel->message(m_pTarget, FXSEL(SEL_IO_READ, CDigitalIO::ID_POLL_TICK));
        m_oWake.Wait(m_nInterval);
    }
}

// ---------------------------------------------------------------------------------------------

FXDEFMAP(CDigitalIO)
CDigitalIOMap[] = {
    FXMAPFUNC(SEL_COMMAND, CDigitalIO::ID_READ_DIGITAL, CDigitalIO::onCmdReadDigital),
    FXMAPFUNC(SEL_UPDATE, CDigitalIO::ID_READ_DIGITAL, CDigitalIO::onUpdDigital),
    FXMAPFUNC(SEL_COMMAND, CDigitalIO::ID_WRITE_DIGITAL, CDigitalIO::onCmdWriteDigital),
    FXMAPFUNC(SEL_UPDATE, CDigitalIO::ID_WRITE_DIGITAL, CDigitalIO::onUpdDigital),
    FXMAPFUNC(SEL_COMMAND, CDigitalIO::ID_READ_ANALOG, CDigitalIO::onCmdReadAnalog),
    FXMAPFUNC(SEL_UPDATE, CDigitalIO::ID_READ_ANALOG, CDigitalIO::onUpdReadAnalog),
    FXMAPFUNC(SEL_COMMAND, CDigitalIO::ID_CYCLIC_READ, CDigitalIO::onCmdCyclicRead),
    FXMAPFUNCS(SEL_COMMAND, CDigitalIO::ID_CALIBRATE_AR0, CDigitalIO::ID_CALIBRATE_AR3,
               CDigitalIO::onCmdCalibration),
    FXMAPFUNC(SEL_IO_READ, CDigitalIO::ID_POLL_TICK, CDigitalIO::onPollTick),
    FXMAPFUNC(SEL_COMMAND, CDigitalIO::ID_ADDRESS, CDigitalIO::onCmdAddress),
};

FXIMPLEMENT(CDigitalIO, FXPacker, CDigitalIOMap, ARRAYNUMBER(CDigitalIOMap))

CDigitalIO::CDigitalIO() {}

CDigitalIO::CDigitalIO(FXComposite* parent, const FXString& host, int deviceType, int inputs, int outputs,
                       bool hostEditable)
    : FXPacker(parent, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4)
{
    SetAddressAndType(host, deviceType);
    m_oInputTarget.connect(m_nInputRegister);
    m_oOutputTarget.connect(m_nOutputRegister);
    for (int n = 0; n < ANALOG_REGISTERS; ++n)
    {
        m_oAnalogRawTargets[n].connect(m_nAnalogRaw[n]);
        m_oAnalogValueTargets[n].connect(m_dAnalogValue[n]);
    }
    m_oHostTarget.connect(m_sHost);
    m_oDeviceTypeTarget.connect(m_sDeviceTypeName);
    LoadCalibration();

    m_pOnIcon = new FXGIFIcon(getApp(), ChipwrightIcons::icon_lampon, kIconTransparentColour);
    m_pOffIcon = new FXGIFIcon(getApp(), ChipwrightIcons::icon_lampoff, kIconTransparentColour);

    // Device settings.
    new FXLabel(this, _("device settings"));
    new FXHorizontalSeparator(this);
    FXMatrix* deviceMatrix = new FXMatrix(this, 5, MATRIX_BY_COLUMNS);
    new FXLabel(deviceMatrix, _("network address:"), nullptr, JUSTIFY_LEFT);
    FXTextField* address = new FXTextField(deviceMatrix, 16, this, ID_ADDRESS);
    address->setTarget(&m_oHostTarget);
    address->setSelector(FXDataTarget::ID_VALUE);
    if (!hostEditable)
        address->disable();
    new FXLabel(deviceMatrix, _("device type"));
    FXTextField* typeField = new FXTextField(deviceMatrix, 16, this, ID_DEVICE_TYPE);
    typeField->setTarget(&m_oDeviceTypeTarget);
    typeField->setSelector(FXDataTarget::ID_VALUE);
    typeField->disable();

    // Digital registers: one column per bit, the bit numbers above them.
    new FXLabel(this, _("digital io registers"));
    new FXHorizontalSeparator(this);
    inputs = FXMAX(inputs, 0);
    outputs = FXMAX(outputs, 0);
    const int columns = FXMAX(inputs, outputs);
    FXMatrix* digitalMatrix = new FXMatrix(this, columns + 2, MATRIX_BY_COLUMNS);
    new FXFrame(digitalMatrix, 0);
    new FXFrame(digitalMatrix, 0);
    for (int i = 1; i <= columns; ++i)
        new FXLabel(digitalMatrix, FXStringVal(i), nullptr, JUSTIFY_CENTER_X | LAYOUT_CENTER_X);

    const auto addRow = [&](const FXString& label, FXSelector id, FXDataTarget& target, int count,
                            std::vector<FXToggleButton*>& toggles)
    {
        new FXLabel(digitalMatrix, label);
        FXTextFieldWB* field =
            new FXTextFieldWB(digitalMatrix, 7, this, id, TEXTFIELD_NORMAL | TEXTFIELD_INTEGER);
        field->setBase(16);
        field->setTarget(&target);
        field->setSelector(FXDataTarget::ID_VALUE);
        field->disable();
        for (int i = 0; i < columns; ++i)
        {
            if (i < count)
            {
                FXToggleButton* toggle =
                    new FXToggleButton(digitalMatrix, "off", "on", m_pOffIcon, m_pOnIcon);
                toggle->setState(FALSE);
                toggles.push_back(toggle);
            }
            else
            {
                new FXFrame(digitalMatrix, 0);
            }
        }
    };
    addRow(_("inputs"), ID_INPUTS, m_oInputTarget, inputs, m_oInputToggles);
    addRow(_("outputs"), ID_OUTPUTS, m_oOutputTarget, outputs, m_oOutputToggles);

    // Analog registers: raw values in the first row, the calibration buttons and the calibrated
    // values below them.
    m_pAnalogFrame = new FXVerticalFrame(this, LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    new FXLabel(m_pAnalogFrame, _("analog input registers"));
    new FXHorizontalSeparator(m_pAnalogFrame);
    FXMatrix* analogMatrix = new FXMatrix(m_pAnalogFrame, 8, MATRIX_BY_COLUMNS);
    for (int n = 0; n < ANALOG_REGISTERS; ++n)
    {
        new FXLabel(analogMatrix, "AR" + FXStringVal(n));
        FXTextFieldWB* raw =
            new FXTextFieldWB(analogMatrix, 10, this, ID_AR0 + n, TEXTFIELD_NORMAL | TEXTFIELD_INTEGER);
        raw->setBase(16);
        raw->setTarget(&m_oAnalogRawTargets[n]);
        raw->setSelector(FXDataTarget::ID_VALUE);
        raw->disable();
    }
    for (int n = 0; n < ANALOG_REGISTERS; ++n)
    {
        new FXButton(analogMatrix, "FX", nullptr, this, ID_CALIBRATE_AR0 + n);
        FXTextField* value =
            new FXTextField(analogMatrix, 10, &m_oAnalogValueTargets[n], FXDataTarget::ID_VALUE);
        value->disable();
    }
    if (m_oClient.GetDeviceType() != DEVICE_TYPE_AD)
        ShowAnalogFrame(false);

    m_pChannel = std::make_unique<FXMessageChannel>(getApp());
}

CDigitalIO::~CDigitalIO()
{
    // The thread posts to this panel through the channel: it ends first.
    StopPolling();
    if (m_oClient.GetConnectionState() == TCPIP_STATE_CONNECTED)
        m_oClient.Close();
    delete m_pOnIcon;
    delete m_pOffIcon;
    m_pOnIcon = nullptr;
    m_pOffIcon = nullptr;
    m_pChannel.reset();
}

void CDigitalIO::StopPolling()
{
    m_pReadThread.reset();
}

int CDigitalIO::Connect()
{
    bool connected = m_oClient.GetConnectionState() == TCPIP_STATE_CONNECTED;
    const bool moved = m_oClient.GetConnection().GetAddress() != m_sHost.text();
    if (connected && moved)
    {
        m_oClient.Close();
        m_oClient.Disconnect();
        connected = false;
    }
    if (connected)
        return 0;

    VEL_TRACE(g_oGlobalTrace, TRACE_DEBUG,
              "Network client fuer Norvex wird gestartet, IP=" << m_sHost.text() << ", Type="
                                                               << m_oClient.GetDeviceType() << VEL_TRACE_POS);
    int result = m_oClient.Connect(m_sHost.text(), m_nConnectPort, TCPIP_PROTOCOL_TCP);
    if (result != 0)
    {
        m_oClient.Disconnect();
        return result;
    }
    result = m_oClient.Open();
    getApp()->reg().writeStringEntry("SETTINGS", "ipaddress", m_sHost.text());
    return result;
}

int CDigitalIO::ReadDigital()
{
    uint32_t inputs = 0;
    uint32_t outputs = 0;
    int result = Connect();
    if (result == 0)
        result = m_oClient.ReadDigital(inputs, outputs);
    if (result != 0)
    {
        inputs = 0;
        outputs = 0;
    }
    m_nInputRegister = inputs;
    m_nOutputRegister = outputs;
    for (size_t i = 0; i < m_oInputToggles.size(); ++i)
        m_oInputToggles[i]->setState(i < 32 && ((inputs >> i) & 1u) != 0);
    for (size_t i = 0; i < m_oOutputToggles.size(); ++i)
        m_oOutputToggles[i]->setState(i < 32 && ((outputs >> i) & 1u) != 0);
    return result;
}

int CDigitalIO::WriteDigital()
{
    const int result = Connect();
    if (result != 0)
        return result;
    std::vector<bool> states;
    for (FXToggleButton* toggle : m_oOutputToggles)
        states.push_back(toggle->getState() != FALSE);
    return m_oClient.WriteDigital(DigitalIOOutputWord(states));
}

int CDigitalIO::ReadAnalog()
{
    std::vector<uint32_t> values;
    int result = Connect();
    if (result == 0)
        result = m_oClient.ReadAnalog(values);
    if (result != 0)
        values.clear();
    while (values.size() < ANALOG_REGISTERS)
        values.push_back(0);
    for (int n = 0; n < ANALOG_REGISTERS; ++n)
    {
        m_nAnalogRaw[n] = values[n];
        m_dAnalogValue[n] =
            DigitalIOLinearInterpolate(static_cast<float>(values[n]), static_cast<float>(m_nCalX1[n]),
                                       m_fCalY1[n], static_cast<float>(m_nCalX2[n]), m_fCalY2[n]);
    }
    return result;
}

void CDigitalIO::LoadCalibration()
{
    FXRegistry& reg = getApp()->reg();
    for (int n = 0; n < ANALOG_REGISTERS; ++n)
    {
        const auto key = [n](int point) { return DigitalIOCalibrationKey(n + 1, kPoints[point].name); };
        m_nCalX1[n] = reg.readIntEntry(kSection, key(0).c_str(), static_cast<FXint>(kPoints[0].defaultValue));
        m_fCalY1[n] =
            static_cast<FXfloat>(reg.readRealEntry(kSection, key(1).c_str(), kPoints[1].defaultValue));
        m_nCalX2[n] = reg.readIntEntry(kSection, key(2).c_str(), static_cast<FXint>(kPoints[2].defaultValue));
        m_fCalY2[n] =
            static_cast<FXfloat>(reg.readRealEntry(kSection, key(3).c_str(), kPoints[3].defaultValue));
    }
}

void CDigitalIO::SaveCalibration()
{
    FXRegistry& reg = getApp()->reg();
    for (int n = 0; n < ANALOG_REGISTERS; ++n)
    {
        const auto key = [n](int point) { return DigitalIOCalibrationKey(n + 1, kPoints[point].name); };
        reg.writeIntEntry(kSection, key(0).c_str(), m_nCalX1[n]);
        reg.writeRealEntry(kSection, key(1).c_str(), m_fCalY1[n]);
        reg.writeIntEntry(kSection, key(2).c_str(), m_nCalX2[n]);
        reg.writeRealEntry(kSection, key(3).c_str(), m_fCalY2[n]);
    }
}

void CDigitalIO::ShowError(int code)
{
    if (code == 0)
        return;
    FXMessageBox::error(this, MBOX_OK, _("Error"), "%s", NorvexErrorText(code).c_str());
}

void CDigitalIO::ShowAnalogFrame(bool show)
{
    if (m_pAnalogFrame == nullptr)
        return;
    if (show)
        m_pAnalogFrame->show();
    else
        m_pAnalogFrame->hide();
    m_pAnalogFrame->recalc();
    resize(getDefaultWidth(), getDefaultHeight());
}

void CDigitalIO::SetAddressAndType(const FXString& host, int deviceType)
{
    m_sHost = host;
    if (m_oClient.GetConnectionState() == TCPIP_STATE_CONNECTED)
        m_oClient.Close();
    m_oClient.SetDeviceType(deviceType);
    m_sDeviceTypeName = GetDeviceTypeName().c_str();
    ShowAnalogFrame(deviceType == DEVICE_TYPE_AD);
}

std::string CDigitalIO::GetDeviceTypeName() const
{
    return m_oClient.GetDeviceTypeName();
}

FXString CDigitalIO::GetAddressText() const
{
    return m_sHost + "/" + FXString(GetDeviceTypeName().c_str());
}

void CDigitalIO::SetAddressText(const FXString& text)
{
    const FXint slash = text.find('/');
    const FXString host = slash < 0 ? text : text.left(slash);
    const FXString name = slash < 0 ? FXString() : text.mid(slash + 1, text.length());
    SetAddressAndType(host, DeviceTypeFromName(name.text()));
}

long CDigitalIO::onCmdReadDigital(FXObject*, FXSelector, void*)
{
    getApp()->beginWaitCursor();
    const int result = ReadDigital();
    getApp()->endWaitCursor();
    ShowError(result);
    return 1;
}

long CDigitalIO::onCmdWriteDigital(FXObject*, FXSelector, void*)
{
    getApp()->beginWaitCursor();
    const int result = WriteDigital();
    getApp()->endWaitCursor();
    ShowError(result);
    return 1;
}

long CDigitalIO::onUpdDigital(FXObject* sender, FXSelector, void*)
{
    sender->handle(this, FXSEL(SEL_COMMAND, m_pReadThread == nullptr ? ID_ENABLE : ID_DISABLE), nullptr);
    return 1;
}

long CDigitalIO::onCmdReadAnalog(FXObject*, FXSelector, void*)
{
    getApp()->beginWaitCursor();
    const int result = ReadAnalog();
    getApp()->endWaitCursor();
    ShowError(result);
    return 1;
}

long CDigitalIO::onUpdReadAnalog(FXObject* sender, FXSelector, void*)
{
    const bool enable = m_oClient.GetDeviceType() == DEVICE_TYPE_AD && m_pReadThread == nullptr;
    sender->handle(this, FXSEL(SEL_COMMAND, enable ? ID_ENABLE : ID_DISABLE), nullptr);
    return 1;
}

long CDigitalIO::onCmdCyclicRead(FXObject*, FXSelector, void*)
{
    if (m_pReadThread != nullptr)
    {
        StopPolling();
        return 1;
    }
    // A panel that the class factory built has no channel to post through.
    if (m_pChannel == nullptr)
        return 1;
    FXint interval = 1000;
    if (!FXInputDialog::getInteger(interval, getParent(), _("Start reading"), _("Read frequency in ms"),
                                   nullptr, 5, 30000))
        return 1;
    // The dialog checks its limits on a value that the toolkit's conversion may have wrapped.
    interval = FXCLAMP(5, interval, 30000);
    m_pReadThread = std::make_unique<CDigitalIOReadThread>(this, m_pChannel.get(), interval);
    if (!m_pReadThread->Start())
        StopPolling();
    return 1;
}

long CDigitalIO::onCmdCalibration(FXObject*, FXSelector sel, void*)
{
    const int n = FXSELID(sel) - ID_CALIBRATE_AR0;
    if (n < 0 || n >= ANALOG_REGISTERS)
        return 1;
    FXDataTarget x1(m_nCalX1[n]);
    FXDataTarget x1Hex(m_nCalX1[n]);
    FXDataTarget y1(m_fCalY1[n]);
    FXDataTarget x2(m_nCalX2[n]);
    FXDataTarget x2Hex(m_nCalX2[n]);
    FXDataTarget y2(m_fCalY2[n]);

    FXString title;
    title.format("Settings register AR%ld", static_cast<long>(n));
    FXDialogBox dialog(this, title, DECOR_TITLE | DECOR_BORDER, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    FXVerticalFrame* frame =
        new FXVerticalFrame(&dialog, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10);
    new FXLabel(frame, _("Calibrated sensor values"));
    new FXHorizontalSeparator(frame);
    FXMatrix* matrix = new FXMatrix(frame, 2, MATRIX_BY_COLUMNS);
    const auto addRows = [&](const char* input, const char* inputHex, const char* output, FXDataTarget& x,
                             FXDataTarget& xHex, FXDataTarget& y)
    {
        new FXLabel(matrix, input, nullptr, JUSTIFY_LEFT);
        new FXTextField(matrix, 10, &x, FXDataTarget::ID_VALUE, TEXTFIELD_NORMAL | TEXTFIELD_INTEGER);
        new FXLabel(matrix, inputHex, nullptr, JUSTIFY_LEFT);
        FXTextFieldWB* hex = new FXTextFieldWB(matrix, 10, &xHex, FXDataTarget::ID_VALUE,
                                               TEXTFIELD_NORMAL | TEXTFIELD_INTEGER);
        hex->setBase(16);
        new FXLabel(matrix, output, nullptr, JUSTIFY_LEFT);
        new FXTextField(matrix, 10, &y, FXDataTarget::ID_VALUE, TEXTFIELD_NORMAL | TEXTFIELD_REAL);
    };
    addRows(_("Input value 1"), _("Input value 1 (hex)"), _("Output value 1"), x1, x1Hex, y1);
    addRows(_("Input value 2"), _("Input value 2 (hex)"), _("Output value 2"), x2, x2Hex, y2);
    new FXHorizontalSeparator(frame);
    FXHorizontalFrame* buttons =
        new FXHorizontalFrame(frame, LAYOUT_SIDE_BOTTOM | LAYOUT_FILL_X | PACK_UNIFORM_WIDTH);
    FXButton* ok = new FXButton(buttons, _("&OK"), nullptr, &dialog, FXDialogBox::ID_ACCEPT,
                                BUTTON_INITIAL | BUTTON_DEFAULT | LAYOUT_RIGHT | FRAME_RAISED | FRAME_THICK,
                                0, 0, 0, 0, 32, 32, 2, 2);
    ok->setFocus();
    if (dialog.execute(PLACEMENT_OWNER))
        SaveCalibration();
    return 1;
}

long CDigitalIO::onPollTick(FXObject*, FXSelector, void*)
{
    if (m_pReadThread == nullptr)
        return 1;
    int result = WriteDigital();
    if (result == 0)
        result = ReadDigital();
    if (result == 0 && m_oClient.GetDeviceType() == DEVICE_TYPE_AD)
        result = ReadAnalog();
    if (result == 0)
    {
        if (m_pReadThread != nullptr)
            m_pReadThread->TickHandled();
        return 1;
    }
    StopPolling();
    ShowError(result);
    return 1;
}

long CDigitalIO::onCmdAddress(FXObject*, FXSelector, void*)
{
    return 1;
}
