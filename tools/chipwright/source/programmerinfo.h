// The programmer settings panel: adapter address and port, I2C chip address and bit rate, the
// EEPROM type with its properties, the clear value and the file of the job. It reads its start
// values from the user's settings that it is given (the batch window: from its job's choice,
// the command line's); what a job takes of them is the job set-up's rule (jobsetup.h), and both
// job windows store what their job runs with (CChipwrightSettings::StoreJob). Its own rules are
// CProgrammerInfoLogic's (programmerinfologic.h).
#pragma once

#include <fx.h>

#include "jobsetup.h"

#include <cstdint>
#include <string>
#include <vector>

class CChipwrightApp;
class CChipwrightSettings;
class CEEPromType;

class CProgrammerInfo : public FX::FXPacker
{
    FXDECLARE(CProgrammerInfo)
public:
    enum
    {
        ID_NETWORK_ADDRESS = FX::FXPacker::ID_LAST,
        ID_DEVICE_INFO,
        ID_NETWORK_PORT,
        ID_CHIP_ADDRESS,
        ID_BAUD_RATE,
        ID_SLAVE_ADDRESS,
        ID_PAGE_SIZE,
        ID_ADDRESS_FORMAT,
        ID_EEPROM_SIZE,
        ID_EEPROM,
        ID_FILE,
        ID_LAST
    };

    // The start values are read from settings once, here.
    CProgrammerInfo(FX::FXComposite* parent, const CChipwrightSettings& settings, bool showClearValue,
                    FX::FXuint opts = 0, FX::FXint x = 0, FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0);
    // The start values are a job's as chosen (its clear value aside, which starts at the erased
    // value as ever).
    CProgrammerInfo(FX::FXComposite* parent, const JobSettings& shown, bool showClearValue,
                    FX::FXuint opts = 0, FX::FXint x = 0, FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0);
    ~CProgrammerInfo() override;

    std::string GetIPAddress() const { return m_strHost.text(); }
    uint16_t GetPort() const;
    // Takes over a chip address typed into the box but not yet confirmed with Enter: clamped to the
    // addresses offered, shown so in the box, with its slave address. A job's set-up calls it first.
    void TakeTypedChipAddress();
    uint16_t GetChipAddress() const { return static_cast<uint16_t>(m_nChipAddress); }
    int GetBaudrate() const;
    uint8_t GetClearValue() const { return CJobSetup::ClearValueOfJob(m_nClearValue); }
    void SetBaudrate(uint32_t rate);
    // What the user chose for a job, and the selected type (null when the list does not hold
    // its name): the job set-up's input (jobsetup.h).
    JobSettings GetJobSettings() const;
    const CEEPromType* GetEEPromType() const;
    void SetFileName(const char* name);

    // Read by tests and the windows that hold the panel.
    const FX::FXString& GetEEPromTypeName() const { return m_strEEPromType; }
    const FX::FXString& GetSlaveAddressText() const { return m_strSlaveAddress; }
    FX::FXComboBox* GetChipAddressCombo() const { return m_pChipAddressCombo; }
    FX::FXListBox* GetEEPromList() const { return m_pEEPromList; }
    FX::FXListBox* GetBaudrateList() const { return m_pBaudrateList; }
    FX::FXTextField* GetPageSizeField() const { return m_pPageSizeField; }
    FX::FXTextField* GetEEPromSizeField() const { return m_pEEPromSizeField; }
    FX::FXTextField* GetAddressFormatField() const { return m_pAddressFormatField; }
    FX::FXTextField* GetFileField() const { return m_pFileField; }
    FX::FXTextField* GetClearValueField() const { return m_pClearValueField; }

    long onCmdDeviceInfo(FX::FXObject*, FX::FXSelector, void*);
    long onCmdChipAddress(FX::FXObject*, FX::FXSelector, void*);
    long onCmdEEProm(FX::FXObject*, FX::FXSelector, void*);

protected:
    CProgrammerInfo();

private:
    CProgrammerInfo(const CProgrammerInfo&) = delete;
    CProgrammerInfo& operator=(const CProgrammerInfo&) = delete;

    void FillEEPromList();
    void UpdateEEPromInfo();
    void FillChipAddressList(int count);
    void UpdateSlaveAddress();
    FX::FXMatrix* NewGroup(const char* title);

    // The EEPROM type list stays the application's: it fills in the built-in types when asked.
    CChipwrightApp* m_pApp = nullptr;
    FX::FXString m_strHost;
    FX::FXint m_nPort = 0;
    int16_t m_nChipAddress = 0;
    FX::FXString m_strSlaveAddress;
    // The selected type's, for the slave address.
    uint16_t m_nAddressFormat = 0;
    FX::FXString m_strEEPromType;
    FX::FXshort m_nClearValue;
    FX::FXint m_nBaudrateIndex = 3;
    FX::FXDataTarget m_oHostTarget;
    FX::FXDataTarget m_oPortTarget;
    FX::FXDataTarget m_oSlaveAddressTarget;
    FX::FXDataTarget m_oBaudrateTarget;
    FX::FXDataTarget m_oClearValueTarget;
    FX::FXVerticalFrame* m_pFrame = nullptr;
    // The labels of the groups' first column, which share one width.
    std::vector<FX::FXLabel*> m_oColumnLabels;
    FX::FXTextField* m_pFileField = nullptr;
    FX::FXTextField* m_pPageSizeField = nullptr;
    FX::FXTextField* m_pEEPromSizeField = nullptr;
    FX::FXTextField* m_pAddressFormatField = nullptr;
    FX::FXTextField* m_pClearValueField = nullptr;
    FX::FXListBox* m_pEEPromList = nullptr;
    FX::FXListBox* m_pBaudrateList = nullptr;
    FX::FXComboBox* m_pChipAddressCombo = nullptr;
};
