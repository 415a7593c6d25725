/*
 * Builds and runs the EEPROM type dialog: a list of type names beside edit fields that data
 * targets bind to member values, which ShowSelectedType fills from the application's type list for
 * the selected name. New, Update and Delete change that list directly, keep the name list in step
 * with it and mark the definitions as changed. Update checks every typed value first and refuses
 * the change with a message before anything is stored. The acknowledge polling check box is
 * followed through its update message, which enables or disables the timeout field and copies its
 * state into the edit value.
 */
#include "eepromwindow.h"

#include <cctype>
#include <climits>

#include "chipwrightapp.h"
#include "eeprom.h"
#include "fxwidgets.h"
#include "i18n.h"
#include "messagebox.h"

using namespace FX;

// The check box has only an update handler, which the toolkit calls during its GUI updates;
// commands from the name list and the New, Delete and Update buttons go to their own handlers.
FXDEFMAP(CEEPromWindow)
CEEPromWindowMap[] = {
    FXMAPFUNC(SEL_COMMAND, CEEPromWindow::ID_TYPE_LIST, CEEPromWindow::onCmdTypeList),
    FXMAPFUNC(SEL_COMMAND, CEEPromWindow::ID_NEW, CEEPromWindow::onCmdNew),
    FXMAPFUNC(SEL_COMMAND, CEEPromWindow::ID_DELETE, CEEPromWindow::onCmdDelete),
    FXMAPFUNC(SEL_COMMAND, CEEPromWindow::ID_UPDATE, CEEPromWindow::onCmdUpdate),
    FXMAPFUNC(SEL_UPDATE, CEEPromWindow::ID_ACK_POLLING, CEEPromWindow::onUpdAckPolling),
};

FXIMPLEMENT(CEEPromWindow, FXDialogBox, CEEPromWindowMap, ARRAYNUMBER(CEEPromWindowMap))

CEEPromWindow::CEEPromWindow() {}

// Each data target is connected to its member before any widget uses it. The name list is filled
// last, once every widget that ShowSelectedType touches exists.
CEEPromWindow::CEEPromWindow(FXWindow* owner)
    : FXDialogBox(owner, _("EEPROM type list"), DECOR_TITLE | DECOR_BORDER | DECOR_RESIZE, 0, 0, 0, 0, 0, 0,
                  0, 0, 4, 4)
{
    // Stays null when the application is not a CChipwrightApp; the list then stays empty and every
    // handler returns without doing anything.
    m_pApp = dynamic_cast<CChipwrightApp*>(getApp());
    m_oAddressBitsTarget.connect(m_nAddressBits);
    m_oChipEnableTarget.connect(m_sChipEnableUsage);
    m_oPageSizeTarget.connect(m_nPageSize);
    m_oSizeTarget.connect(m_nSize);
    m_oNameTarget.connect(m_sName);
    m_oAckTimeoutTarget.connect(m_nAckTimeout);

    FXVerticalFrame* frame =
        new FXVerticalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    new FXLabel(frame, _("EEPROM definitions"));
    new FXHorizontalSeparator(frame);
    FXHorizontalFrame* groups =
        new FXHorizontalFrame(frame, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);

    FXGroupBox* names =
        new FXGroupBox(groups, _("type name"), GROUPBOX_NORMAL | FRAME_GROOVE | LAYOUT_FILL_Y);
    FXVerticalFrame* sunken = new FXVerticalFrame(names, FRAME_SUNKEN | LAYOUT_FILL_X | LAYOUT_FILL_Y);
    m_pTypeList =
        new FXList(sunken, this, ID_TYPE_LIST,
                   LIST_BROWSESELECT | HSCROLLING_OFF | LAYOUT_FIX_WIDTH | LAYOUT_FILL_Y, 0, 0, 110, 0);

    FXGroupBox* properties = new FXGroupBox(groups, _("properties"),
                                            GROUPBOX_NORMAL | FRAME_GROOVE | LAYOUT_FILL_X | LAYOUT_FILL_Y);
    FXMatrix* matrix = new FXMatrix(properties, 2, MATRIX_BY_COLUMNS | LAYOUT_FILL_X);
    // The numeric fields take any text; their number is the text's leading decimal number,
    // saturated rather than wrapped when it does not fit.
    const auto addField = [&](const char* label, FXSelector id, FXDataTarget& target, bool number)
    {
        new FXLabel(matrix, label, nullptr, LAYOUT_CENTER_Y);
        // The field is created with the dialog as its target, but setTarget below replaces it with
        // the data target under ID_VALUE, so the id passed here only names the field.
        FXTextField* field =
            number ? new FXTextFieldWB(matrix, 14, this, id) : new FXTextField(matrix, 14, this, id);
        if (number)
            static_cast<FXTextFieldWB*>(field)->setBase(10);
        field->setTarget(&target);
        field->setSelector(FXDataTarget::ID_VALUE);
    };
    addField(_("EEPROM type name:"), ID_NAME, m_oNameTarget, false);
    addField(_("size of EEPROM in bytes:"), ID_SIZE, m_oSizeTarget, true);
    addField(_("size of page in bytes:"), ID_PAGE_SIZE, m_oPageSizeTarget, true);
    addField(_("used address field bits:"), ID_ADDRESS_BITS, m_oAddressBitsTarget, true);
    new FXLabel(matrix, _("usage of chip enable bits:"), nullptr, LAYOUT_CENTER_Y);
    m_pChipEnableList = new FXListBoxEx(matrix, this, ID_CHIP_ENABLE,
                                        FRAME_SUNKEN | FRAME_THICK | LISTBOX_NORMAL | LAYOUT_FILL_X);
    m_pChipEnableList->setNumVisible(6);
    // Each item's data is its usage code as decimal text, the same form in which ShowSelectedType
    // and ResetEditValues store the code in m_sChipEnableUsage.
    for (uint16_t code : {CE_E2_E1_E0, CE_E2_E1_A0, CE_E2_A1_A0, CE_A2_A1_A0, CE_A0_E1_E0, CE_A1_A0_E0})
        m_pChipEnableList->appendItem(FXString(ChipEnableUsageText(code)),
                                      FXStringVal(static_cast<FXint>(code)));
    m_pChipEnableList->setTarget(&m_oChipEnableTarget);
    m_pChipEnableList->setSelector(FXDataTarget::ID_VALUE);

    FXMatrix* polling = new FXMatrix(properties, 4, MATRIX_BY_COLUMNS | LAYOUT_FILL_X);
    new FXLabel(polling, _("acknowledge polling:"), nullptr, LAYOUT_CENTER_Y);
    m_pAckPollingCheck = new FXCheckButton(polling, "", this, ID_ACK_POLLING);
    new FXLabel(polling, _("timeout (ms):"), nullptr, LAYOUT_CENTER_Y);
    // Bound straight to its data target; onUpdAckPolling enables the field only while the check
    // box is on.
    FXTextFieldWB* timeout = new FXTextFieldWB(polling, 5, &m_oAckTimeoutTarget, FXDataTarget::ID_VALUE);
    timeout->setBase(10);
    m_pAckTimeoutField = timeout;

    new FXHorizontalSeparator(frame);
    FXHorizontalFrame* buttons = new FXHorizontalFrame(
        frame, LAYOUT_SIDE_BOTTOM | LAYOUT_FILL_X | PACK_UNIFORM_WIDTH, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    const FXuint buttonOptions = BUTTON_NORMAL | LAYOUT_FILL_Y;
    new FXButton(buttons, _("&New"), nullptr, this, ID_NEW, buttonOptions | LAYOUT_LEFT, 0, 0, 0, 0, 20, 20,
                 2, 2);
    new FXButton(buttons, _("&Update"), nullptr, this, ID_UPDATE, buttonOptions | LAYOUT_LEFT, 0, 0, 0, 0, 20,
                 20, 2, 2);
    new FXButton(buttons, _("&Delete"), nullptr, this, ID_DELETE, buttonOptions | LAYOUT_LEFT, 0, 0, 0, 0, 20,
                 20, 2, 2);
    // Closing undoes nothing: every change is already in the application's list.
    new FXButton(buttons, _("&Close"), nullptr, this, FXDialogBox::ID_ACCEPT, buttonOptions | LAYOUT_RIGHT, 0,
                 0, 0, 0, 20, 20, 2, 2);

    FillTypeList();
}

CEEPromWindow::~CEEPromWindow() {}

// Names are appended to whatever the list holds, in the order Names returns them; the fields then
// show the current item, if there is one.
void CEEPromWindow::FillTypeList()
{
    if (m_pApp != nullptr)
    {
        for (const std::string& name : m_pApp->GetEEPromTypeList()->Names())
            m_pTypeList->appendItem(name.c_str());
    }
    ShowSelectedType();
}

// Clears the edit values so that no selection, or a name missing from the type list, shows empty
// fields instead of the previous type's values.
void CEEPromWindow::ResetEditValues()
{
    m_nSize = 0;
    m_nPageSize = 0;
    m_sName = "";
    m_nAddressBits = 0;
    m_sChipEnableUsage = "0";
    m_bAckPolling = false;
    m_nAckTimeout = 0;
}

void CEEPromWindow::ShowSelectedType()
{
    ResetEditValues();
    // Is -1 when the list is empty or nothing is current.
    const FXint current = m_pTypeList->getCurrentItem();
    if (current < 0 || m_pApp == nullptr)
        return;
    // The item text is the type's name, which is also its key in the type list.
    const CEEPromType* found = m_pApp->GetEEPromTypeList()->Find(m_pTypeList->getItemText(current).text());
    if (found == nullptr)
        return;
    const CEEPromType& type = *found;
    m_nSize = type.GetSize();
    m_nPageSize = type.GetPageSize();
    m_sName = type.GetName().c_str();
    m_sChipEnableUsage = FXStringVal(static_cast<FXint>(type.GetChipEnableUsage()));
    m_nAddressBits = type.GetAddressBits();
    m_bAckPolling = type.GetAckPolling();
    m_nAckTimeout = type.GetAckTimeout();
    // The check box has no data target, so it is set by hand; FALSE keeps it from sending a
    // command.
    m_pAckPollingCheck->setCheck(m_bAckPolling ? TRUE : FALSE, FALSE);
}

void CEEPromWindow::ShowError(const char* text)
{
    ShowMessageBox(this, MessageBoxKind::Error, MBOX_OK, _("Application error"), text);
}

long CEEPromWindow::onCmdTypeList(FXObject*, FXSelector, void*)
{
    ShowSelectedType();
    return 1;
}

long CEEPromWindow::onCmdNew(FXObject*, FXSelector, void*)
{
    if (m_pApp == nullptr)
        return 1;
    CEEPromTypeList* list = m_pApp->GetEEPromTypeList();
    // The predicate makes NewEEPromTypeName return a name that no type in the list has yet.
    const std::string name = NewEEPromTypeName([list](const std::string& n) { return list->Contains(n); });
    // The smallest chips of the family, which a job can use as they are: 256 bytes in pages of 8,
    // 8 address bits.
    list->Add(CEEPromType(name.c_str(), 256, 8, 8, CE_E2_E1_E0, false, 0));
    // The new name goes first in the name list and is selected, so its properties show at once; on
    // the next fill it takes the place that Names gives it.
    m_pTypeList->insertItem(0, name.c_str());
    m_pTypeList->setCurrentItem(0, FALSE);
    m_pTypeList->selectItem(0, FALSE);
    ShowSelectedType();
    m_pApp->SetDefinitionsChanged();
    return 1;
}

long CEEPromWindow::onCmdUpdate(FXObject*, FXSelector, void*)
{
    const FXint current = m_pTypeList->getCurrentItem();
    if (current < 0 || m_pApp == nullptr)
        return 1;
    // The list file separates fields with "," and cuts values at "#": such a name would not
    // come back as typed, and its type would be lost or garbled at the next start.
    if (!CEEPromType::IsStorableName(m_sName.text()))
    {
        ShowError(_("A type name must not be empty, start or end with a blank, or contain \",\" or \"#\""));
        return 1;
    }
    // Every value is checked as typed, before a type's constructor could widen a size of 0 to the
    // address space or a field could cut a number: what no job can use is not stored.
    const int chipEnableUsage = ChipEnableCodeOfText(m_sChipEnableUsage.text());
    // An empty text means the values are accepted; otherwise the text says why they are not.
    const std::string refusal = EEPromTypeRefusal(
        EEPromTypeEdit{m_nSize, m_nPageSize, m_nAddressBits, chipEnableUsage, m_nAckTimeout});
    if (!refusal.empty())
    {
        ShowError(refusal.c_str());
        return 1;
    }
    // The narrowing casts are reached only after the values have passed the check above.
    const CEEPromType type(m_sName.text(), m_nSize, static_cast<uint16_t>(m_nPageSize),
                           static_cast<uint16_t>(m_nAddressBits), static_cast<uint16_t>(chipEnableUsage),
                           m_bAckPolling, static_cast<uint16_t>(m_nAckTimeout));
    // The old name comes from the list item, since m_sName may already hold an edited name.
    const std::string old = m_pTypeList->getItemText(current).text();
    // Replace refuses a new name that another type already has; the record under the old name then
    // stays as it was.
    if (!m_pApp->GetEEPromTypeList()->Replace(old, type))
    {
        ShowError(_("A type with this name is already in the defintion list"));
        return 1;
    }
    // The item keeps its place in the list; only a rename changes its text.
    if (type.GetName() != old)
        m_pTypeList->setItemText(current, type.GetName().c_str());
    // The fields are filled again from the stored type.
    ShowSelectedType();
    m_pApp->SetDefinitionsChanged();
    return 1;
}

long CEEPromWindow::onCmdDelete(FXObject*, FXSelector, void*)
{
    const FXint current = m_pTypeList->getCurrentItem();
    if (current < 0 || m_pApp == nullptr)
        return 1;
    // The name is copied before the item is removed, because the item's text is gone after
    // removal.
    const std::string name = m_pTypeList->getItemText(current).text();
    m_pTypeList->removeItem(current, TRUE);
    m_pApp->GetEEPromTypeList()->Remove(name);
    // Shows whichever item the list made current after the removal, or empty fields when none is
    // left.
    ShowSelectedType();
    m_pApp->SetDefinitionsChanged();
    return 1;
}

// Reads the check box's state on each GUI update, so a click needs no command handler: the timeout
// field's enable state and m_bAckPolling follow the box.
long CEEPromWindow::onUpdAckPolling(FXObject* sender, FXSelector, void*)
{
    if (sender == nullptr || FXString(sender->getClassName()) != "FXCheckButton")
        return 1;
    // Only TRUE counts as on; any other check state turns polling off.
    const bool on = static_cast<FXCheckButton*>(sender)->getCheck() == TRUE;
    if (on)
        m_pAckTimeoutField->enable();
    else
        m_pAckTimeoutField->disable();
    m_bAckPolling = on;
    return 1;
}
