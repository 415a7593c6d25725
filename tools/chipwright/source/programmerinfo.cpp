#include "programmerinfo.h"

#include "chipwrightapp.h"
#include "eeprom.h"
#include "fxwidgets.h"
#include "hexfile.h"
#include "i18n.h"
#include "norvexclienti2c.h"
#include "norvexinfobox.h"

#include <cstdio>

FXDEFMAP(CProgrammerInfo)
CProgrammerInfoMap[] = {
    FXMAPFUNC(FX::SEL_COMMAND, CProgrammerInfo::ID_DEVICE_INFO, CProgrammerInfo::onCmdDeviceInfo),
    FXMAPFUNC(FX::SEL_COMMAND, CProgrammerInfo::ID_CHIP_ADDRESS, CProgrammerInfo::onCmdChipAddress),
    FXMAPFUNC(FX::SEL_COMMAND, CProgrammerInfo::ID_EEPROM, CProgrammerInfo::onCmdEEProm),
};
FXIMPLEMENT(CProgrammerInfo, FX::FXPacker, CProgrammerInfoMap, ARRAYNUMBER(CProgrammerInfoMap))

namespace
{

const FX::FXuint kMatrixOptions = FX::MATRIX_BY_COLUMNS | FX::LAYOUT_FILL_X;
const FX::FXuint kLabelOptions = FX::JUSTIFY_LEFT | FX::LAYOUT_CENTER_Y;
const FX::FXuint kReadOnlyOptions = FX::TEXTFIELD_READONLY | FX::FRAME_SUNKEN | FX::FRAME_THICK;

void Gap(FX::FXComposite* parent)
{
    new FX::FXFrame(parent, FX::FRAME_NONE);
}

// A label of the groups' first column. Each is as wide as the widest of them, measured in its
// font when the panel is laid out, so that the fields of the three groups line up and every
// label shows whole, whatever the language and the font.
class CColumnLabel : public FX::FXLabel
{
public:
    CColumnLabel(FX::FXComposite* parent, const char* text, std::vector<FX::FXLabel*>& column)
        : FX::FXLabel(parent, text, nullptr, kLabelOptions), m_rColumn(column)
    {
        m_rColumn.push_back(this);
    }

    FX::FXint getDefaultWidth() override
    {
        FX::FXint width = 0;
        for (FX::FXLabel* label : m_rColumn)
            width = FXMAX(width, label->FX::FXLabel::getDefaultWidth());
        return width;
    }

private:
    std::vector<FX::FXLabel*>& m_rColumn;
};

FX::FXTextField* ReadOnlyField(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector selector)
{
    auto* field = new FX::FXTextField(parent, 16, target, selector, kReadOnlyOptions);
    field->disable();
    return field;
}

} // namespace

CProgrammerInfo::CProgrammerInfo() = default;

CProgrammerInfo::CProgrammerInfo(FX::FXComposite* parent, bool showClearValue, FX::FXuint opts, FX::FXint x,
                                 FX::FXint y, FX::FXint w, FX::FXint h)
    : FX::FXPacker(parent, opts, x, y, w, h, 4, 4, 4, 4, 4, 4)
{
    m_pApp = CChipwrightApp::FromApp(getApp());
    m_strHost = m_pApp->GetIPAddress().c_str();
    m_nPort = m_pApp->GetPort();
    m_nChipAddress = static_cast<int16_t>(m_pApp->GetChipAddress());
    m_strEEPromType = m_pApp->GetEEPromTypeName().c_str();
    SetBaudrate(static_cast<uint32_t>(m_pApp->GetBaudrate()));

    m_nPageSize = 0;
    m_nAddressFormat = 0;
    m_nEEPromSize = 16384;
    m_bAckPolling = false;
    m_nAckTimeout = 0;
    m_nClearValue = 255;
    m_strSlaveAddress = CProgrammerInfoLogic::SlaveAddressText(
                            CNorvexClientI2C::SlaveAddress(static_cast<uint16_t>(m_nChipAddress), 0, 0))
                            .c_str();

    m_oHostTarget.connect(m_strHost);
    m_oPortTarget.connect(m_nPort);
    m_oSlaveAddressTarget.connect(m_strSlaveAddress);
    m_oBaudrateTarget.connect(m_nBaudrateIndex);
    m_oClearValueTarget.connect(m_nClearValue);

    m_pFrame =
        new FX::FXVerticalFrame(this, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);

    FX::FXMatrix* network = NewGroup(_("network settings"));
    new CColumnLabel(network, _("network address:"), m_oColumnLabels);
    new FX::FXTextField(network, 16, &m_oHostTarget, FX::FXDataTarget::ID_VALUE, FX::TEXTFIELD_NORMAL);
    Gap(network);
    new FX::FXButton(network, _("&Norvex Info"), nullptr, this, ID_DEVICE_INFO,
                     FX::BUTTON_NORMAL | FX::LAYOUT_FILL_X);
    Gap(network);
    new CColumnLabel(network, _("network port:"), m_oColumnLabels);
    m_pPortField = new FX::FXTextField(network, 16, &m_oPortTarget, FX::FXDataTarget::ID_VALUE,
                                       FX::TEXTFIELD_INTEGER | FX::TEXTFIELD_NORMAL);
    for (int i = 0; i < 3; ++i)
        Gap(network);

    FX::FXMatrix* i2c = NewGroup(_("I2C settings"));
    new CColumnLabel(i2c, _("chip address:"), m_oColumnLabels);
    m_pChipAddressCombo = new FX::FXComboBox(
        i2c, 14, this, ID_CHIP_ADDRESS,
        FX::COMBOBOX_NORMAL | FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_FIX_WIDTH, 0, 0, 104, 0);
    new FX::FXLabel(i2c, _("baud rate:"), nullptr, kLabelOptions);
    Gap(i2c);
    m_pBaudrateList = new FX::FXListBox(
        i2c, &m_oBaudrateTarget, FX::FXDataTarget::ID_VALUE,
        FX::LISTBOX_NORMAL | FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_FIX_WIDTH, 0, 0, 104, 0);
    for (int i = 0; i < CProgrammerInfoLogic::BAUDRATE_ITEMS; ++i)
        m_pBaudrateList->appendItem(CProgrammerInfoLogic::BaudrateItemText(i));
    m_pBaudrateList->setNumVisible(CProgrammerInfoLogic::BAUDRATE_ITEMS);
    m_pBaudrateList->setCurrentItem(m_nBaudrateIndex);
    new CColumnLabel(i2c, _("slave address:"), m_oColumnLabels);
    ReadOnlyField(i2c, &m_oSlaveAddressTarget, FX::FXDataTarget::ID_VALUE);
    if (showClearValue)
    {
        new FX::FXLabel(i2c, _("clear value:"), nullptr, kLabelOptions);
        Gap(i2c);
        m_pClearValueField = new FXTextFieldWB(i2c, 4, &m_oClearValueTarget, FX::FXDataTarget::ID_VALUE);
    }
    else
    {
        for (int i = 0; i < 3; ++i)
            Gap(i2c);
    }

    FX::FXMatrix* eeprom = NewGroup(_("EEPROM settings"));
    new CColumnLabel(eeprom, _("EEPROM:"), m_oColumnLabels);
    m_pEEPromList = new FX::FXListBox(
        eeprom, this, ID_EEPROM, FX::LISTBOX_NORMAL | FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_FILL_X);
    m_pEEPromList->setNumVisible(6);
    new FX::FXLabel(eeprom, _("size of EEPROM:"), nullptr, kLabelOptions);
    Gap(eeprom);
    m_pEEPromSizeField = ReadOnlyField(eeprom, this, ID_EEPROM_SIZE);
    new CColumnLabel(eeprom, _("size of page(w/r):"), m_oColumnLabels);
    m_pPageSizeField = ReadOnlyField(eeprom, this, ID_PAGE_SIZE);
    new FX::FXLabel(eeprom, _("address field format:"), nullptr, kLabelOptions);
    Gap(eeprom);
    m_pAddressFormatField = ReadOnlyField(eeprom, this, ID_ADDRESS_FORMAT);

    FillEEPromList();
}

CProgrammerInfo::~CProgrammerInfo() = default;

FX::FXMatrix* CProgrammerInfo::NewGroup(const char* title)
{
    new FX::FXLabel(m_pFrame, title, nullptr, FX::JUSTIFY_LEFT | FX::LAYOUT_FILL_X);
    new FX::FXHorizontalSeparator(m_pFrame, FX::SEPARATOR_GROOVE | FX::LAYOUT_FILL_X);
    return new FX::FXMatrix(m_pFrame, 5, kMatrixOptions, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
}

void CProgrammerInfo::FillEEPromList()
{
    CEEPromTypeList* list = m_pApp->GetEEPromTypeList();
    for (const auto& entry : list->m_oTypeMap)
    {
        const FX::FXint index = m_pEEPromList->appendItem(entry.first.c_str());
        if (entry.first == m_strEEPromType.text())
            m_pEEPromList->setCurrentItem(index);
    }
    UpdateEEPromInfo();
}

void CProgrammerInfo::UpdateEEPromInfo()
{
    CEEPromTypeList* list = m_pApp->GetEEPromTypeList();
    const auto found = list->m_oTypeMap.find(m_strEEPromType.text());
    const CEEPromType* type = found != list->m_oTypeMap.end() ? found->second.get() : nullptr;
    const CProgrammerInfoLogic::TypeFields fields = CProgrammerInfoLogic::FieldsOfType(type);
    m_nEEPromSize = fields.size;
    m_nAddressFormat = fields.addressFormat;
    m_nPageSize = fields.pageSize;
    m_nAddressBits = fields.addressBits;
    m_nBlockAddressBits = fields.blockAddressBits;
    m_nChipEnableUsage = fields.chipEnableUsage;
    m_bAckPolling = fields.ackPolling;
    m_nAckTimeout = fields.ackTimeout;
    if (type != nullptr)
    {
        m_nClearValue = 255;
        FillChipAddressList(fields.chipAddressCount);
    }
    m_pPageSizeField->setText(CProgrammerInfoLogic::PageSizeText(fields.pageSize, fields.blockSize).c_str());
    m_pEEPromSizeField->setText(SizeToText(fields.size).c_str());
    m_pAddressFormatField->setText(
        CProgrammerInfoLogic::AddressFormatText(fields.addressBits, fields.chipEnableUsage).c_str());
}

void CProgrammerInfo::FillChipAddressList(int count)
{
    m_pChipAddressCombo->clearItems();
    for (int i = 0; i < count; ++i)
        m_pChipAddressCombo->appendItem(FX::FXStringVal(i));
    m_nChipAddress = CProgrammerInfoLogic::ClampChipAddress(m_nChipAddress, count);
    if (count > 0)
        m_pChipAddressCombo->setCurrentItem(m_nChipAddress);
    m_pChipAddressCombo->setNumVisible(count);
    UpdateSlaveAddress();
}

void CProgrammerInfo::UpdateSlaveAddress()
{
    m_strSlaveAddress =
        CProgrammerInfoLogic::SlaveAddressText(
            CNorvexClientI2C::SlaveAddress(static_cast<uint16_t>(m_nChipAddress), 0, m_nAddressFormat))
            .c_str();
}

uint16_t CProgrammerInfo::GetPort() const
{
    return static_cast<uint16_t>(CProgrammerInfoLogic::ValidPort(m_nPort));
}

uint16_t CProgrammerInfo::GetChipAddress()
{
    const int count = m_pChipAddressCombo->getNumItems();
    if (count > 0)
    {
        const int16_t typed = CProgrammerInfoLogic::ClampChipAddress(
            CProgrammerInfoLogic::ParseChipAddressText(m_pChipAddressCombo->getText().text()), count);
        if (typed != m_nChipAddress)
        {
            m_nChipAddress = typed;
            UpdateSlaveAddress();
        }
        if (m_pChipAddressCombo->getText() != FX::FXStringVal(m_nChipAddress))
            m_pChipAddressCombo->setCurrentItem(m_nChipAddress);
    }
    return static_cast<uint16_t>(m_nChipAddress);
}

bool CProgrammerInfo::IsEEPromUsable() const
{
    return IsUsableEEProm(m_nPageSize, m_nAddressFormat, m_nEEPromSize);
}

int CProgrammerInfo::GetBaudrate() const
{
    return CProgrammerInfoLogic::BaudrateOfIndex(m_nBaudrateIndex);
}

void CProgrammerInfo::SetBaudrate(uint32_t rate)
{
    m_nBaudrateIndex = CProgrammerInfoLogic::IndexOfBaudrate(rate);
    if (m_pBaudrateList != nullptr)
        m_pBaudrateList->setCurrentItem(m_nBaudrateIndex);
}

void CProgrammerInfo::SaveSettings()
{
    const int rate = GetBaudrate();
    m_pApp->SetChipAddress(GetChipAddress());
    m_pApp->SetIPAddress(m_strHost.text());
    m_pApp->SetPort(GetPort());
    m_pApp->SetEEPromTypeName(m_strEEPromType.text());
    m_pApp->SetBaudrate(rate);
}

void CProgrammerInfo::SetFileName(const char* name)
{
    if (name == nullptr)
        return;
    if (m_pFileField == nullptr)
    {
        new FX::FXLabel(m_pFrame, _("Selected File"), nullptr, FX::JUSTIFY_LEFT | FX::LAYOUT_FILL_X);
        new FX::FXHorizontalSeparator(m_pFrame, FX::SEPARATOR_GROOVE | FX::LAYOUT_FILL_X);
        m_pFileField = new FX::FXTextField(m_pFrame, 10, this, ID_FILE, kReadOnlyOptions | FX::LAYOUT_FILL_X);
        m_pFileField->disable();
        // A panel that is already on the screen shows the new widgets at once.
        if (id() != 0)
            m_pFrame->create();
    }
    m_pFileField->setText(name);
}

long CProgrammerInfo::onCmdDeviceInfo(FX::FXObject*, FX::FXSelector, void*)
{
    // A client of its own for the box; the box connects to the I2C adapter's default port.
    CNorvexClientI2C client(1000);
    CNorvexInfoBox::ShowDeviceInfo(&client, m_strHost, getShell());
    return 1;
}

long CProgrammerInfo::onCmdChipAddress(FX::FXObject* sender, FX::FXSelector, void*)
{
    const int count = m_pChipAddressCombo->getNumItems();
    const int64_t typed = CProgrammerInfoLogic::ParseChipAddressText(m_pChipAddressCombo->getText().text());
    m_nChipAddress = CProgrammerInfoLogic::ClampChipAddress(typed, count);
    if (typed != m_nChipAddress && sender != nullptr)
    {
        FX::FXint value = m_nChipAddress;
        sender->handle(this, FXSEL(FX::SEL_COMMAND, FX::FXWindow::ID_SETINTVALUE), &value);
    }
    UpdateSlaveAddress();
    return 1;
}

long CProgrammerInfo::onCmdEEProm(FX::FXObject*, FX::FXSelector, void*)
{
    const FX::FXint current = m_pEEPromList->getCurrentItem();
    if (current >= 0)
        m_strEEPromType = m_pEEPromList->getItemText(current);
    UpdateEEPromInfo();
    return 1;
}
