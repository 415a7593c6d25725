/*
 * Shows a modal dialog with a Norvex device's type, MAC address and hardware and firmware
 * versions. ShowDeviceInfo connects and opens the client; on failure it writes a trace and shows a
 * message box, otherwise it runs the dialog and closes the client once the dialog returns. Both
 * constructors that take a client call Init. Init ties four strings to data targets, builds
 * read-only fields on those targets, then reads the device once. A failed read is traced and keeps
 * whatever was already filled in.
 */
#include "norvexinfobox.h"

#include "i18n.h"
#include "messagebox.h"
#include "norvexclient.h"

#include <sstream>

using namespace FX;

FXIMPLEMENT(CNorvexInfoBox, FXDialogBox, nullptr, 0)

CNorvexInfoBox::CNorvexInfoBox()
{
    // This constructor only connects the targets: it builds no controls and reads nothing from a
    // device.
    m_oHardwareVersionTarget.connect(m_strHardwareVersion);
    m_oFirmwareVersionTarget.connect(m_strFirmwareVersion);
    m_oMacAddressTarget.connect(m_strMacAddress);
    m_oDeviceTypeTarget.connect(m_strDeviceType);
}

CNorvexInfoBox::CNorvexInfoBox(CNorvexClient* client, FXWindow* owner)
    : FXDialogBox(owner, _("Norvex device info"), DECOR_TITLE | DECOR_BORDER, 0, 0, 0, 0, 10, 10, 10, 10, 4,
                  4)
{
    Init(client);
}

CNorvexInfoBox::CNorvexInfoBox(CNorvexClient* client, FXApp* app)
    : FXDialogBox(app, _("Norvex device info"), DECOR_TITLE | DECOR_BORDER, 0, 0, 0, 0, 10, 10, 10, 10, 4, 4)
{
    Init(client);
}

CNorvexInfoBox::~CNorvexInfoBox() = default;

void CNorvexInfoBox::Init(CNorvexClient* client)
{
    m_pClient = client;
    // The targets are connected before CreateControls builds the fields on them, and
    // ReadDeviceInfo runs last, so the strings it fills are what the fields show through the
    // targets.
    m_oHardwareVersionTarget.connect(m_strHardwareVersion);
    m_oFirmwareVersionTarget.connect(m_strFirmwareVersion);
    m_oMacAddressTarget.connect(m_strMacAddress);
    m_oDeviceTypeTarget.connect(m_strDeviceType);
    CreateControls();
    ReadDeviceInfo();
}

void CNorvexInfoBox::CreateControls()
{
    auto* frame = new FXVerticalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    const FXuint fieldOptions = FRAME_SUNKEN | FRAME_THICK | JUSTIFY_RIGHT | LAYOUT_RIGHT;
    const FXuint gridOptions = MATRIX_BY_COLUMNS | PACK_UNIFORM_HEIGHT | LAYOUT_FILL_X | LAYOUT_FILL_Y;
    const FXuint labelOptions = JUSTIFY_LEFT | LAYOUT_CENTER_Y;
    // Adds a label and a text field of the given width in columns, bound to target; in the
    // two-column matrices each call makes one row.
    auto addField =
        [&](FXComposite* grid, const char* label, FXuint options, int columns, FXDataTarget& target)
    {
        new FXLabel(grid, label, nullptr, options);
        auto* field = new FXTextField(grid, columns, &target, FXDataTarget::ID_VALUE, fieldOptions);
        // Disabled, so the user can see the values but not edit them.
        field->disable();
    };

    new FXLabel(frame, _("device info"));
    new FXHorizontalSeparator(frame, SEPARATOR_LINE | LAYOUT_FILL_X);
    auto* deviceGrid = new FXMatrix(frame, 2, gridOptions, 0, 0, 0, 0, 4, 4, 4, 4, 4, 2);
    addField(deviceGrid, _("device type"), LABEL_NORMAL, 17, m_oDeviceTypeTarget);
    addField(deviceGrid, _("MAC address"), labelOptions, 17, m_oMacAddressTarget);

    new FXLabel(frame, _("versions"));
    new FXHorizontalSeparator(frame, SEPARATOR_LINE | LAYOUT_FILL_X);
    auto* versionGrid = new FXMatrix(frame, 2, gridOptions, 0, 0, 0, 0, 4, 4, 4, 4, 4, 2);
    addField(versionGrid, _("hardware version"), LABEL_NORMAL, 10, m_oHardwareVersionTarget);
    addField(versionGrid, _("firmware version"), labelOptions, 10, m_oFirmwareVersionTarget);

    new FXHorizontalSeparator(frame, SEPARATOR_RIDGE | LAYOUT_FILL_X);
    auto* buttons = new FXHorizontalFrame(frame, LAYOUT_SIDE_BOTTOM | LAYOUT_FILL_X | PACK_UNIFORM_WIDTH, 0,
                                          0, 0, 0, 4, 4, 4, 4, 4, 4);
    auto* close = new FXButton(buttons, _("&Close"), nullptr, this, FXDialogBox::ID_ACCEPT,
                               BUTTON_INITIAL | BUTTON_DEFAULT | FRAME_RAISED | FRAME_THICK | LAYOUT_RIGHT, 0,
                               0, 0, 0, 20, 20, 2, 2);
    close->setFocus();
}

// The argument is ignored: the type always comes from the client.
FXString CNorvexInfoBox::GetDeviceTypeText(int) const
{
    return FXString(NorvexDeviceTypeName(m_pClient->GetDeviceType()).c_str());
}

void CNorvexInfoBox::ReadDeviceInfo()
{
    // Without a client or a connected client, all four fields stay empty.
    if (m_pClient == nullptr || m_pClient->GetConnectionState() != TCPIP_STATE_CONNECTED)
        return;
    // The type is filled before GetInfo, so it still shows when GetInfo fails.
    m_strDeviceType = GetDeviceTypeText(0);
    NorvexDeviceInfo info;
    const int code = m_pClient->GetInfo(&info);
    if (code != 0)
    {
        std::ostringstream text;
        text << "CNorvexInfoBox: INFO failed: " << NorvexErrorText(code);
        g_oGlobalTrace.Write(TRACE_WARNING, text);
        return;
    }
    m_strDeviceType = GetDeviceTypeText(info.ucDeviceType);
    const DeviceInfoTexts texts = FormatDeviceInfo(info);
    m_strHardwareVersion = texts.hardwareVersion.c_str();
    m_strFirmwareVersion = texts.firmwareVersion.c_str();
    m_strMacAddress = texts.macAddress.c_str();
}

void CNorvexInfoBox::ShowDeviceInfo(CNorvexClient* client, const FXString& host, FXWindow* owner,
                                    unsigned short port)
{
    if (client == nullptr)
        return;
    // Open runs only after Connect succeeds; a nonzero code from either one ends here.
    int code = client->Connect(host.text(), port, TCPIP_PROTOCOL_TCP);
    if (code == 0)
        code = client->Open();
    if (code != 0)
    {
        std::ostringstream text;
        text << "CNorvexInfoBox: " << host.text() << ": " << CNorvexClient::ErrorText(code);
        g_oGlobalTrace.Write(TRACE_ERROR, text);
        const std::string message = CNorvexClient::ErrorText(code);
        // Without an owner window, the error box is centred on the screen through the application.
        if (owner != nullptr)
            ShowMessageBox(owner, MessageBoxKind::Error, MBOX_OK, _("Error"), message);
        else
            ShowMessageBox(FXApp::instance(), MessageBoxKind::Error, MBOX_OK, _("Error"), message);
        return;
    }
    // The dialog lives on the stack and execute blocks until it is closed; the client is then
    // closed, whether or not the device info was read.
    CNorvexInfoBox box(client, owner);
    box.execute(PLACEMENT_OWNER);
    client->Close();
}
