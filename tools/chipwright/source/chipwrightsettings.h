// The user's settings of the program: the adapter's address and port, the EEPROM type chosen
// last, the message language, the I2C chip address and bit rate, kept in the toolkit's settings
// store. The application owns the one object and hands it to the windows that show or store them.
#pragma once

#include <cstdint>
#include <string>

namespace FX
{
class FXRegistry;
}
class CJobSetup;

class CChipwrightSettings
{
public:
    // The values of a first start until Load reads the store.
    explicit CChipwrightSettings(FX::FXRegistry& store);

    // Reads the settings from the store once, whichever step asks first; a key the store lacks
    // keeps the value it had.
    void Load();

    const std::string& GetIPAddress() const { return m_strIPAddress; }
    int GetPort() const { return m_nPort; }
    const std::string& GetEEPromTypeName() const { return m_strEEPromType; }
    const std::string& GetLocale() const { return m_strLocale; }
    uint16_t GetChipAddress() const { return static_cast<uint16_t>(m_nChipAddress); }
    int GetBaudrate() const { return m_nBaudrate; }

    // Each writes its key into the store at once; a null text is the empty text.
    void SetIPAddress(const char* address);
    void SetPort(int port);
    void SetEEPromTypeName(const char* name);
    void SetLocale(const char* locale);
    void SetChipAddress(uint16_t chipAddress);
    void SetBaudrate(int baudrate);

    // Stores what a job runs with as the user's settings: its connection, chip address, type name
    // and bit rate. The programmer dialog and the batch window store their job's settings here.
    void StoreJob(const CJobSetup& job);

private:
    FX::FXRegistry& m_rStore;
    std::string m_strIPAddress;
    int32_t m_nPort;
    std::string m_strEEPromType;
    std::string m_strLocale;
    int16_t m_nChipAddress = 0;
    int32_t m_nBaudrate;
    bool m_bLoaded = false;
};
