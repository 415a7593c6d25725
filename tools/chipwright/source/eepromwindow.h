// The "EEPROM type list" dialog: shows the application's EEPROM types by name with the properties
// of the selected one, and creates, changes and deletes types directly in the application's list.
#pragma once

#include <fx.h>

#include "eepromtypeinput.h"

#include <string>

class CChipwrightApp;
class FXListBoxEx;

class CEEPromWindow : public FX::FXDialogBox
{
    FXDECLARE(CEEPromWindow)
public:
    enum
    {
        ID_NAME = FX::FXDialogBox::ID_LAST,
        ID_PAGE_SIZE,
        ID_ADDRESS_BITS,
        ID_CHIP_ENABLE,
        ID_SIZE,
        ID_TYPE_LIST,
        ID_NEW,
        ID_DELETE,
        ID_UPDATE,
        ID_ACK_POLLING,
        ID_LAST
    };

    explicit CEEPromWindow(FX::FXWindow* owner);
    ~CEEPromWindow() override;

    void FillTypeList();
    void ShowSelectedType();

    long onCmdTypeList(FX::FXObject*, FX::FXSelector, void*);
    long onCmdNew(FX::FXObject*, FX::FXSelector, void*);
    long onCmdDelete(FX::FXObject*, FX::FXSelector, void*);
    long onCmdUpdate(FX::FXObject*, FX::FXSelector, void*);
    long onUpdAckPolling(FX::FXObject*, FX::FXSelector, void*);

protected:
    CEEPromWindow();

private:
    CEEPromWindow(const CEEPromWindow&) = delete;
    CEEPromWindow& operator=(const CEEPromWindow&) = delete;

    void ResetEditValues();
    void ShowError(const char* text);

    CChipwrightApp* m_pApp = nullptr;
    // The numbers are as wide as the fields read them, so that a value too large for a type's
    // field is refused as typed instead of cut.
    FX::FXint m_nSize = 0;
    FX::FXint m_nPageSize = 0;
    FX::FXString m_sName;
    FX::FXint m_nAddressBits = 0;
    FX::FXString m_sChipEnableUsage{"0"};
    bool m_bAckPolling = false;
    FX::FXint m_nAckTimeout = 0;
    FX::FXDataTarget m_oAddressBitsTarget;
    FX::FXDataTarget m_oChipEnableTarget;
    FX::FXDataTarget m_oPageSizeTarget;
    FX::FXDataTarget m_oSizeTarget;
    FX::FXDataTarget m_oNameTarget;
    FX::FXDataTarget m_oAckTimeoutTarget;
    FX::FXList* m_pTypeList = nullptr;
    FXListBoxEx* m_pChipEnableList = nullptr;
    FX::FXCheckButton* m_pAckPollingCheck = nullptr;
    FX::FXTextField* m_pAckTimeoutField = nullptr;
};
