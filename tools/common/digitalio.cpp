/*
 * Builds a FOX panel for a networked IO device: its address and type, an input and an output
 * register with one lamp toggle per bit, and, for analog devices, raw and calibrated analog
 * registers. Every device call goes through Session(), which first copies the host text typed in
 * the panel. Data targets tie the fields to member values, which the reads update. For cyclic
 * reading, CDigitalIOReadThread posts ID_POLL_TICK through the message channel, and onPollTick
 * then writes, reads and stops polling on the first error, all on the GUI thread.
 */
#include "digitalio.h"

#include "chipwrighticons.h"
#include "fxwidgets.h"
#include "i18n.h"
#include "icontransparency.h"
#include "messagebox.h"
#include "norvexerror.h"

using namespace FX;

// The thread keeps the target and the channel it posts to but never deletes them, so both must
// outlive it.
CDigitalIOReadThread::CDigitalIOReadThread(FXObject* target, FXMessageChannel* channel, int intervalMs)
    : CVelThread(0), m_pChannel(channel), m_pTarget(target), m_nInterval(intervalMs)
{
}

CDigitalIOReadThread::~CDigitalIOReadThread()
{
    // Run belongs to this class: end it here, before the base part goes.
    m_bQuit.store(true);
    m_oWake.Signal();
    // m_bQuit is set and signalled before Stop, so that Run leaves its loop as soon as its wait
    // returns.
    Stop();
}

void CDigitalIOReadThread::Run()
{
    while (!m_bQuit.load() && !IsStopRequested())
    {
        // exchange returns the previous value, so a tick is posted only while none is pending.
        // This keeps a slow GUI thread from queueing one tick per interval. The loop itself never
        // clears the flag.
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
    // ShowAnalogFrame, which this calls, does nothing while m_pAnalogFrame is null. The frame's
    // visibility is set again once the frame is built below.
    SetAddressAndType(host, deviceType);
    // Each data target is bound to its member, so the fields show whatever the reads store there.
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

    // The panel owns both lamp icons and deletes them in its destructor.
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
    // A host that cannot be edited is still shown.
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
    // Negative counts become zero. The matrix is as wide as the longer row: for example, 8 inputs
    // and 4 outputs give 8 bit columns plus 2, and the output row is padded with 4 empty frames.
    inputs = FXMAX(inputs, 0);
    outputs = FXMAX(outputs, 0);
    const int columns = FXMAX(inputs, outputs);
    FXMatrix* digitalMatrix = new FXMatrix(this, columns + 2, MATRIX_BY_COLUMNS);
    // These two empty frames sit above the label and register columns, so that the bit numbers
    // stand over the toggles. The label 1 heads toggle 0.
    new FXFrame(digitalMatrix, 0);
    new FXFrame(digitalMatrix, 0);
    for (int i = 1; i <= columns; ++i)
        new FXLabel(digitalMatrix, FXStringVal(i), nullptr, JUSTIFY_CENTER_X | LAYOUT_CENTER_X);

    // Each call fills one matrix row: a label, a hex register field, then count toggles and empty
    // frames up to columns.
    const auto addRow = [&](const FXString& label, FXSelector id, FXDataTarget& target, int count,
                            std::vector<FXToggleButton*>& toggles)
    {
        new FXLabel(digitalMatrix, label);
        FXTextFieldWB* field =
            new FXTextFieldWB(digitalMatrix, 7, this, id, TEXTFIELD_NORMAL | TEXTFIELD_INTEGER);
        field->setBase(16);
        field->setTarget(&target);
        field->setSelector(FXDataTarget::ID_VALUE);
        // The register fields only show values; outputs are set through the toggles.
        field->disable();
        for (int i = 0; i < columns; ++i)
        {
            if (i < count)
            {
                FXToggleButton* toggle =
                    new FXToggleButton(digitalMatrix, "off", "on", m_pOffIcon, m_pOnIcon);
                toggle->setState(FALSE);
                // A toggle's index in the vector is its bit number, both in ReadDigital and in the
                // states that WriteDigital sends.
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
    // Each register takes two columns: a label and raw field in the upper rows, a calibration
    // button and calibrated value below.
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
        // onCmdCalibration gets the register number back from this id by subtracting
        // ID_CALIBRATE_AR0.
        new FXButton(analogMatrix, "FX", nullptr, this, ID_CALIBRATE_AR0 + n);
        FXTextField* value =
            new FXTextField(analogMatrix, 10, &m_oAnalogValueTargets[n], FXDataTarget::ID_VALUE);
        value->disable();
    }
    if (!m_oSession.HasAnalogInputs())
        ShowAnalogFrame(false);

    // The channel is made last. Cyclic reading refuses to start without it, as in a panel from the
    // default constructor.
    m_pChannel = std::make_unique<FXMessageChannel>(getApp());
}

CDigitalIO::~CDigitalIO()
{
    // The thread posts to this panel through the channel: it ends first.
    StopPolling();
    // The session closes the device when it goes, after the icons, the thread and the channel.
    delete m_pOnIcon;
    delete m_pOffIcon;
    m_pOnIcon = nullptr;
    m_pOffIcon = nullptr;
    // The channel goes after the thread, which posts through it.
    m_pChannel.reset();
}

void CDigitalIO::StopPolling()
{
    // Resetting destroys the thread, whose destructor ends it. A null m_pReadThread re-enables the
    // manual buttons and makes onPollTick ignore late ticks.
    m_pReadThread.reset();
}

// Each registry method goes through the owner panel's application, so m_pOwner must point to a
// live panel.
int CDigitalIO::CRegistrySettings::ReadInt(const char* section, const char* key, int defaultValue)
{
    return m_pOwner->getApp()->reg().readIntEntry(section, key, defaultValue);
}

double CDigitalIO::CRegistrySettings::ReadReal(const char* section, const char* key, double defaultValue)
{
    return m_pOwner->getApp()->reg().readRealEntry(section, key, defaultValue);
}

void CDigitalIO::CRegistrySettings::WriteInt(const char* section, const char* key, int value)
{
    m_pOwner->getApp()->reg().writeIntEntry(section, key, value);
}

void CDigitalIO::CRegistrySettings::WriteReal(const char* section, const char* key, double value)
{
    m_pOwner->getApp()->reg().writeRealEntry(section, key, value);
}

void CDigitalIO::CRegistrySettings::WriteString(const char* section, const char* key, const char* value)
{
    m_pOwner->getApp()->reg().writeStringEntry(section, key, value);
}

CDigitalIOSession& CDigitalIO::Session()
{
    // The host is copied on each call, so an edited address takes effect at the next device call.
    m_oSession.SetHost(m_sHost.text());
    return m_oSession;
}

int CDigitalIO::Connect()
{
    return Session().Connect();
}

int CDigitalIO::ReadDigital()
{
    uint32_t inputs = 0;
    uint32_t outputs = 0;
    const int result = Session().ReadDigital(inputs, outputs);
    // A failed read tells nothing of the inputs or outputs: the register fields and the lamps keep
    // what the last good read showed, so that they agree, and the next write does not switch
    // every real output off.
    if (result != 0)
        return result;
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
    // States go in toggle order, index 0 being output bit 0.
    std::vector<bool> states;
    for (FXToggleButton* toggle : m_oOutputToggles)
        states.push_back(toggle->getState() != FALSE);
    return Session().WriteDigital(states);
}

int CDigitalIO::ReadAnalog()
{
    uint32_t raw[ANALOG_REGISTERS] = {};
    const int result = Session().ReadAnalog(raw);
    for (int n = 0; n < ANALOG_REGISTERS; ++n)
    {
        m_nAnalogRaw[n] = raw[n];
        // Each raw value is turned into its calibrated value with register n's calibration.
        m_dAnalogValue[n] = m_oCalibration.Value(n, raw[n]);
    }
    return result;
}

void CDigitalIO::LoadCalibration()
{
    m_oCalibration.Load(m_oSettings);
}

void CDigitalIO::SaveCalibration()
{
    m_oCalibration.Save(m_oSettings);
}

void CDigitalIO::ShowError(int code)
{
    // Zero means success and shows no box.
    if (code == 0)
        return;
    ShowMessageBox(this, MessageBoxKind::Error, MBOX_OK, _("Error"), NorvexErrorText(code));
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
    // The panel is resized to its default size, so it grows or shrinks with the analog frame.
    resize(getDefaultWidth(), getDefaultHeight());
}

void CDigitalIO::SetAddressAndType(const FXString& host, int deviceType)
{
    m_sHost = host;
    m_oSession.SetDeviceType(deviceType);
    m_sDeviceTypeName = GetDeviceTypeName().c_str();
    // Only DEVICE_TYPE_AD shows the analog frame here.
    ShowAnalogFrame(deviceType == DEVICE_TYPE_AD);
}

std::string CDigitalIO::GetDeviceTypeName() const
{
    return m_oSession.GetDeviceTypeName();
}

FXString CDigitalIO::GetAddressText() const
{
    // A host io1 whose type name is X gives "io1/X".
    return m_sHost + "/" + FXString(GetDeviceTypeName().c_str());
}

void CDigitalIO::SetAddressText(const FXString& text)
{
    std::string host;
    int deviceType = 0;
    DigitalIOSplitAddressText(text.text(), host, deviceType);
    SetAddressAndType(host.c_str(), deviceType);
}

long CDigitalIO::onCmdReadDigital(FXObject*, FXSelector, void*)
{
    // The wait cursor covers the blocking device call and is restored before any error box
    // appears.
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
    // Manual reads and writes are disabled while polling runs, so they cannot interleave with
    // ticks.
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
    const bool enable = m_oSession.HasAnalogInputs() && m_pReadThread == nullptr;
    sender->handle(this, FXSEL(SEL_COMMAND, enable ? ID_ENABLE : ID_DISABLE), nullptr);
    return 1;
}

long CDigitalIO::onCmdCyclicRead(FXObject*, FXSelector, void*)
{
    // The same command both starts and stops polling.
    if (m_pReadThread != nullptr)
    {
        StopPolling();
        return 1;
    }
    // A panel that the class factory built has no channel to post through.
    if (m_pChannel == nullptr)
        return 1;
    // The dialog starts at 1000 ms and allows 5 to 30000 ms.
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
    // Ids outside the register range are ignored.
    if (n < 0 || n >= ANALOG_REGISTERS)
        return 1;
    FXDataTarget x1(m_oCalibration.nX1[n]);
    // The decimal and hex fields of one input value are bound to the same member, so an edit in
    // one shows in the other.
    FXDataTarget x1Hex(m_oCalibration.nX1[n]);
    FXDataTarget y1(m_oCalibration.fY1[n]);
    FXDataTarget x2(m_oCalibration.nX2[n]);
    FXDataTarget x2Hex(m_oCalibration.nX2[n]);
    FXDataTarget y2(m_oCalibration.fY2[n]);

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
    // The calibration is saved only when the dialog is accepted.
    if (dialog.execute(PLACEMENT_OWNER))
        SaveCalibration();
    return 1;
}

long CDigitalIO::onPollTick(FXObject*, FXSelector, void*)
{
    // Ticks queued before polling stopped find no thread and do nothing.
    if (m_pReadThread == nullptr)
        return 1;
    // Outputs are written first, then the registers are read. Each step runs only if the previous
    // one returned zero.
    int result = WriteDigital();
    if (result == 0)
        result = ReadDigital();
    if (result == 0 && m_oSession.HasAnalogInputs())
        result = ReadAnalog();
    if (result == 0)
    {
        if (m_pReadThread != nullptr)
            m_pReadThread->TickHandled();
        return 1;
    }
    // Polling stops before the modal error box, so ticks handled while the box is open find no
    // thread.
    StopPolling();
    ShowError(result);
    return 1;
}

long CDigitalIO::onCmdAddress(FXObject*, FXSelector, void*)
{
    // The message is consumed with no action.
    return 1;
}
