/*
 * Builds the settings panel as three headed groups of five-column matrices and binds host, port,
 * slave address, baud-rate index and clear value to members through FXDataTargets, so that edits
 * land in the members and the members are shown back in the widgets. The EEPROM list is filled
 * from the application's type list. Picking a type recomputes the address format, resets the clear
 * value, refills the chip-address combo with as many addresses as the type offers, and updates the
 * read-only size fields and the slave address. The chip address is clamped to the combo's item
 * count when confirmed with Enter and again in TakeTypedChipAddress. GetJobSettings then gathers
 * the members for the job set-up.
 */
#include "programmerinfo.h"

#include "chipwrightapp.h"
#include "chipwrightsettings.h"
#include "eeprom.h"
#include "fxwidgets.h"
#include "i18n.h"
#include "norvexclienti2c.h"
#include "norvexinfobox.h"
#include "programmerinfologic.h"

using namespace FX;

// Only the device-info button, the chip-address combo and the EEPROM list send commands that are
// handled here; the bound fields talk to their data targets directly.
FXDEFMAP(CProgrammerInfo)
CProgrammerInfoMap[] = {
    FXMAPFUNC(SEL_COMMAND, CProgrammerInfo::ID_DEVICE_INFO, CProgrammerInfo::onCmdDeviceInfo),
    FXMAPFUNC(SEL_COMMAND, CProgrammerInfo::ID_CHIP_ADDRESS, CProgrammerInfo::onCmdChipAddress),
    FXMAPFUNC(SEL_COMMAND, CProgrammerInfo::ID_EEPROM, CProgrammerInfo::onCmdEEProm),
};
FXIMPLEMENT(CProgrammerInfo, FXPacker, CProgrammerInfoMap, ARRAYNUMBER(CProgrammerInfoMap))

namespace
{

// Each group's matrix is five columns wide and fills row by row, so every row needs exactly five
// children; Gap fills the empty cells.
const FXuint kMatrixOptions = MATRIX_BY_COLUMNS | LAYOUT_FILL_X;
const FXuint kLabelOptions = JUSTIFY_LEFT | LAYOUT_CENTER_Y;
const FXuint kReadOnlyOptions = TEXTFIELD_READONLY | FRAME_SUNKEN | FRAME_THICK;

void Gap(FXComposite* parent)
{
    new FXFrame(parent, FRAME_NONE);
}

// A label of the groups' first column. Each is as wide as the widest of them, measured in its
// font when the panel is laid out, so that the fields of the three groups line up and every
// label shows whole, whatever the language and the font.
class CColumnLabel : public FXLabel
{
public:
    // Registers itself in the panel's shared column vector, which every CColumnLabel then
    // measures.
    CColumnLabel(FXComposite* parent, const char* text, std::vector<FXLabel*>& column)
        : FXLabel(parent, text, nullptr, kLabelOptions), m_rColumn(column)
    {
        m_rColumn.push_back(this);
    }

    // The qualified call reaches the base measurement; a virtual call would recurse into this
    // override forever. For example, with labels of 80, 95 and 60 pixels, each of them returns 95.
    FXint getDefaultWidth() override
    {
        FXint width = 0;
        for (FXLabel* label : m_rColumn)
            width = FXMAX(width, label->FXLabel::getDefaultWidth());
        return width;
    }

private:
    std::vector<FXLabel*>& m_rColumn;
};

// Disabled so the user cannot edit the field; the code sets its text, or its data target does.
FXTextField* ReadOnlyField(FXComposite* parent, FXObject* target, FXSelector selector)
{
    auto* field = new FXTextField(parent, 16, target, selector, kReadOnlyOptions);
    field->disable();
    return field;
}

// The settings as a job's choice, to start the panel with.
JobSettings ChosenOf(const CChipwrightSettings& settings)
{
    // The clear value is left at its JobSettings default here; the panel's constructor ignores it
    // anyway.
    JobSettings chosen;
    chosen.host = settings.GetIPAddress();
    chosen.port = settings.GetPort();
    chosen.chipAddress = static_cast<int16_t>(settings.GetChipAddress());
    chosen.baudrate = static_cast<uint32_t>(settings.GetBaudrate());
    chosen.typeName = settings.GetEEPromTypeName();
    return chosen;
}

} // namespace

// The default constructor exists for FOX's metaclass; it sets only the clear value.
CProgrammerInfo::CProgrammerInfo() : m_nClearValue(EEPROM_ERASED_VALUE) {}

CProgrammerInfo::CProgrammerInfo(FXComposite* parent, const CChipwrightSettings& settings,
                                 bool showClearValue, FXuint opts, FXint x, FXint y, FXint w, FXint h)
    : CProgrammerInfo(parent, ChosenOf(settings), showClearValue, opts, x, y, w, h)
{
}

CProgrammerInfo::CProgrammerInfo(FXComposite* parent, const JobSettings& shown, bool showClearValue,
                                 FXuint opts, FXint x, FXint y, FXint w, FXint h)
    : FXPacker(parent, opts, x, y, w, h, 4, 4, 4, 4, 4, 4), m_nClearValue(EEPROM_ERASED_VALUE)
{
    m_pApp = CChipwrightApp::FromApp(getApp());
    m_strHost = shown.host.c_str();
    m_nPort = static_cast<FXint>(shown.port);
    m_nChipAddress = static_cast<int16_t>(shown.chipAddress);
    m_strEEPromType = shown.typeName.c_str();
    // The baud-rate list does not exist yet, so SetBaudrate only sets the index, and the list is
    // later set from that index.
    SetBaudrate(shown.baudrate);

    // A provisional slave address computed with address format 0; FillEEPromList recomputes it
    // with the selected type's format once a type is found.
    m_nAddressFormat = 0;
    m_nClearValue = EEPROM_ERASED_VALUE;
    m_strSlaveAddress = CProgrammerInfoLogic::SlaveAddressText(
                            CNorvexClientI2C::SlaveAddress(static_cast<uint16_t>(m_nChipAddress), 0, 0))
                            .c_str();

    // Each connect ties a data target to its member, so a field bound to the target both writes
    // and shows that member.
    m_oHostTarget.connect(m_strHost);
    m_oPortTarget.connect(m_nPort);
    m_oSlaveAddressTarget.connect(m_strSlaveAddress);
    m_oBaudrateTarget.connect(m_nBaudrateIndex);
    m_oClearValueTarget.connect(m_nClearValue);

    m_pFrame = new FXVerticalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);

    FXMatrix* network = NewGroup(_("network settings"));
    new CColumnLabel(network, _("network address:"), m_oColumnLabels);
    new FXTextField(network, 16, &m_oHostTarget, FXDataTarget::ID_VALUE, TEXTFIELD_NORMAL);
    Gap(network);
    new FXButton(network, _("&Norvex Info"), nullptr, this, ID_DEVICE_INFO, BUTTON_NORMAL | LAYOUT_FILL_X);
    Gap(network);
    new CColumnLabel(network, _("network port:"), m_oColumnLabels);
    new FXTextField(network, 16, &m_oPortTarget, FXDataTarget::ID_VALUE,
                    TEXTFIELD_INTEGER | TEXTFIELD_NORMAL);
    // The second row has a label and a field, so three gaps complete its five cells.
    for (int i = 0; i < 3; ++i)
        Gap(network);

    FXMatrix* i2c = NewGroup(_("I2C settings"));
    new CColumnLabel(i2c, _("chip address:"), m_oColumnLabels);
    // The combo's target is the panel, so Enter in it reaches onCmdChipAddress.
    m_pChipAddressCombo =
        new FXComboBox(i2c, 14, this, ID_CHIP_ADDRESS,
                       COMBOBOX_NORMAL | FRAME_SUNKEN | FRAME_THICK | LAYOUT_FIX_WIDTH, 0, 0, 104, 0);
    new FXLabel(i2c, _("baud rate:"), nullptr, kLabelOptions);
    Gap(i2c);
    m_pBaudrateList =
        new FXListBox(i2c, &m_oBaudrateTarget, FXDataTarget::ID_VALUE,
                      LISTBOX_NORMAL | FRAME_SUNKEN | FRAME_THICK | LAYOUT_FIX_WIDTH, 0, 0, 104, 0);
    // The item position is the baud-rate index that GetBaudrate turns back into a rate, so the
    // items must be appended in index order.
    for (int i = 0; i < CJobSetup::BAUDRATE_COUNT; ++i)
        m_pBaudrateList->appendItem(CProgrammerInfoLogic::BaudrateItemText(i));
    m_pBaudrateList->setNumVisible(CJobSetup::BAUDRATE_COUNT);
    m_pBaudrateList->setCurrentItem(m_nBaudrateIndex);
    new CColumnLabel(i2c, _("slave address:"), m_oColumnLabels);
    ReadOnlyField(i2c, &m_oSlaveAddressTarget, FXDataTarget::ID_VALUE);
    // The row is slave-address label and field, then either clear-value label, gap and field, or
    // three gaps, keeping five cells either way.
    if (showClearValue)
    {
        new FXLabel(i2c, _("clear value:"), nullptr, kLabelOptions);
        Gap(i2c);
        m_pClearValueField = new FXTextFieldWB(i2c, 4, &m_oClearValueTarget, FXDataTarget::ID_VALUE);
    }
    else
    {
        for (int i = 0; i < 3; ++i)
            Gap(i2c);
    }

    FXMatrix* eeprom = NewGroup(_("EEPROM settings"));
    new CColumnLabel(eeprom, _("EEPROM:"), m_oColumnLabels);
    m_pEEPromList =
        new FXListBox(eeprom, this, ID_EEPROM, LISTBOX_NORMAL | FRAME_SUNKEN | FRAME_THICK | LAYOUT_FILL_X);
    m_pEEPromList->setNumVisible(6);
    new FXLabel(eeprom, _("size of EEPROM:"), nullptr, kLabelOptions);
    Gap(eeprom);
    m_pEEPromSizeField = ReadOnlyField(eeprom, this, ID_EEPROM_SIZE);
    new CColumnLabel(eeprom, _("size of page(w/r):"), m_oColumnLabels);
    m_pPageSizeField = ReadOnlyField(eeprom, this, ID_PAGE_SIZE);
    new FXLabel(eeprom, _("address field format:"), nullptr, kLabelOptions);
    Gap(eeprom);
    m_pAddressFormatField = ReadOnlyField(eeprom, this, ID_ADDRESS_FORMAT);

    // Runs last because UpdateEEPromInfo writes into the read-only fields created above.
    FillEEPromList();
}

CProgrammerInfo::~CProgrammerInfo() = default;

// Adds a heading and a separator to the panel's frame, then returns the group's five-column
// matrix.
FXMatrix* CProgrammerInfo::NewGroup(const char* title)
{
    new FXLabel(m_pFrame, title, nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X);
    new FXHorizontalSeparator(m_pFrame, SEPARATOR_GROOVE | LAYOUT_FILL_X);
    return new FXMatrix(m_pFrame, 5, kMatrixOptions, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
}

// m_strEEPromType is not changed here: when no name matches, the stored name stays, and
// GetEEPromType finds no type. With duplicate names, the last match stays selected.
void CProgrammerInfo::FillEEPromList()
{
    CEEPromTypeList* list = m_pApp->GetEEPromTypeList();
    for (const std::string& name : list->Names())
    {
        const FXint index = m_pEEPromList->appendItem(name.c_str());
        if (name == m_strEEPromType.text())
            m_pEEPromList->setCurrentItem(index);
    }
    UpdateEEPromInfo();
}

// With a null type, the chip-address list and the clear value keep their old state; only the
// address format and the texts come from the null case. With a found type, the clear value is
// reset, so a value typed earlier is lost on each type change.
void CProgrammerInfo::UpdateEEPromInfo()
{
    const CEEPromType* type = GetEEPromType();
    m_nAddressFormat = CJobSetup::TypeFieldsOf(type).addressFormat;
    if (type != nullptr)
    {
        m_nClearValue = EEPROM_ERASED_VALUE;
        FillChipAddressList(CJobSetup::ChipAddressCount(type));
    }
    const CProgrammerInfoLogic::TypeTexts texts = CProgrammerInfoLogic::TextsOfType(type);
    m_pPageSizeField->setText(texts.page.c_str());
    m_pEEPromSizeField->setText(texts.size.c_str());
    m_pAddressFormatField->setText(texts.addressFormat.c_str());
}

// The items are "0" to "count-1", so an item's index equals its chip address, which is why the
// clamped address serves as the index. With count 0 the combo stays empty and no item is selected.
void CProgrammerInfo::FillChipAddressList(int count)
{
    m_pChipAddressCombo->clearItems();
    for (int i = 0; i < count; ++i)
        m_pChipAddressCombo->appendItem(FXStringVal(i));
    m_nChipAddress = CJobSetup::ClampChipAddress(m_nChipAddress, count);
    if (count > 0)
        m_pChipAddressCombo->setCurrentItem(m_nChipAddress);
    m_pChipAddressCombo->setNumVisible(count);
    UpdateSlaveAddress();
}

// Called after any change to the chip address or the address format, since the slave address
// depends on both.
void CProgrammerInfo::UpdateSlaveAddress()
{
    m_strSlaveAddress =
        CProgrammerInfoLogic::SlaveAddressText(
            CNorvexClientI2C::SlaveAddress(static_cast<uint16_t>(m_nChipAddress), 0, m_nAddressFormat))
            .c_str();
}

uint16_t CProgrammerInfo::GetPort() const
{
    return static_cast<uint16_t>(CJobSetup::PortOfJob(m_nPort));
}

// Does nothing while the combo is empty. The slave address is recomputed only when the clamped
// value differs, and the box is reset to the item only when its text differs from that value's
// decimal form.
void CProgrammerInfo::TakeTypedChipAddress()
{
    const int count = m_pChipAddressCombo->getNumItems();
    if (count > 0)
    {
        const int16_t typed = CJobSetup::ClampChipAddress(
            CProgrammerInfoLogic::ParseChipAddressText(m_pChipAddressCombo->getText().text()), count);
        if (typed != m_nChipAddress)
        {
            m_nChipAddress = typed;
            UpdateSlaveAddress();
        }
        if (m_pChipAddressCombo->getText() != FXStringVal(m_nChipAddress))
            m_pChipAddressCombo->setCurrentItem(m_nChipAddress);
    }
}

int CProgrammerInfo::GetBaudrate() const
{
    return CJobSetup::OfferedBaudrate(m_nBaudrateIndex);
}

// The list is null during construction, when only the index can be set.
void CProgrammerInfo::SetBaudrate(uint32_t rate)
{
    m_nBaudrateIndex = CProgrammerInfoLogic::IndexOfBaudrate(rate);
    if (m_pBaudrateList != nullptr)
        m_pBaudrateList->setCurrentItem(m_nBaudrateIndex);
}

// The port is copied unconverted, while the chip address, baud rate and clear value go through
// their getters.
JobSettings CProgrammerInfo::GetJobSettings() const
{
    JobSettings settings;
    settings.host = m_strHost.text();
    settings.port = m_nPort;
    settings.chipAddress = GetChipAddress();
    settings.baudrate = static_cast<uint32_t>(GetBaudrate());
    settings.clearValue = GetClearValue();
    settings.typeName = m_strEEPromType.text();
    return settings;
}

// Looked up by name on each call; null when the application's list has no such name.
const CEEPromType* CProgrammerInfo::GetEEPromType() const
{
    return m_pApp->GetEEPromTypeList()->Find(m_strEEPromType.text());
}

// A null name changes nothing. The first call adds the "Selected File" section at the bottom of
// the frame, and later calls only replace the text.
void CProgrammerInfo::SetFileName(const char* name)
{
    if (name == nullptr)
        return;
    if (m_pFileField == nullptr)
    {
        new FXLabel(m_pFrame, _("Selected File"), nullptr, JUSTIFY_LEFT | LAYOUT_FILL_X);
        new FXHorizontalSeparator(m_pFrame, SEPARATOR_GROOVE | LAYOUT_FILL_X);
        m_pFileField = new FXTextField(m_pFrame, 10, this, ID_FILE, kReadOnlyOptions | LAYOUT_FILL_X);
        m_pFileField->disable();
        // A panel that is already on the screen shows the new widgets at once.
        if (id() != 0)
            m_pFrame->create();
    }
    m_pFileField->setText(name);
}

// The client lives only for this call and is destroyed when the box returns.
long CProgrammerInfo::onCmdDeviceInfo(FXObject*, FXSelector, void*)
{
    // A client of its own for the box; the box connects to the I2C adapter's default port.
    CNorvexClientI2C client(1000);
    CNorvexInfoBox::ShowDeviceInfo(&client, m_strHost, getShell());
    return 1;
}

// The parsed text is kept as int64_t so that it can be compared with the clamped value; when they
// differ, the combo that sent the command is told through ID_SETINTVALUE to show the clamped
// address. A direct call with a null sender skips that step. The slave address is recomputed in
// either case.
long CProgrammerInfo::onCmdChipAddress(FXObject* sender, FXSelector, void*)
{
    const int count = m_pChipAddressCombo->getNumItems();
    const int64_t typed = CProgrammerInfoLogic::ParseChipAddressText(m_pChipAddressCombo->getText().text());
    m_nChipAddress = CJobSetup::ClampChipAddress(typed, count);
    if (typed != m_nChipAddress && sender != nullptr)
    {
        FXint value = m_nChipAddress;
        sender->handle(this, FXSEL(SEL_COMMAND, FXWindow::ID_SETINTVALUE), &value);
    }
    UpdateSlaveAddress();
    return 1;
}

// An empty list (-1) keeps the previous type name, but the type's info is still refreshed.
long CProgrammerInfo::onCmdEEProm(FXObject*, FXSelector, void*)
{
    const FXint current = m_pEEPromList->getCurrentItem();
    if (current >= 0)
        m_strEEPromType = m_pEEPromList->getItemText(current);
    UpdateEEPromInfo();
    return 1;
}
