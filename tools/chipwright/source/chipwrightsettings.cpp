#include "chipwrightsettings.h"

#include "jobsetup.h"
#include "norvexclienti2c.h"
#include "settingskeys.h"

#include <fx.h>

using namespace FX;

namespace
{

using settingskeys::kSection;

// The adapter address of a first start, until the user or an option gives another.
const char* const kDefaultIPAddress = "192.168.1.254";
const char* const kDefaultEEPromType = "ST24C512";
// The bit rate a first start stores: 100, not a rate in bit/s. It is none of the programmer
// panel's rates, so the panel shows "400 kBit/s" for it and jobs run at 400000 bit/s. Kept:
// another value would change the rate of every first start's jobs.
constexpr int kFirstStartBaudrate = 100;

} // namespace

CChipwrightSettings::CChipwrightSettings(FXRegistry& store)
    : m_rStore(store), m_strIPAddress(kDefaultIPAddress), m_nPort(CNorvexClientI2C::DEFAULT_PORT),
      m_strEEPromType(kDefaultEEPromType), m_nBaudrate(kFirstStartBaudrate)
{
}

void CChipwrightSettings::Load()
{
    if (m_bLoaded)
        return;
    m_bLoaded = true;
    m_nPort = m_rStore.readIntEntry(kSection, settingskeys::kPort, m_nPort);
    m_strIPAddress = m_rStore.readStringEntry(kSection, settingskeys::kIPAddress, m_strIPAddress.c_str());
    m_strEEPromType = m_rStore.readStringEntry(kSection, settingskeys::kEEProm, m_strEEPromType.c_str());
    m_strLocale = m_rStore.readStringEntry(kSection, settingskeys::kLocale, m_strLocale.c_str());
    const int chipAddress = m_rStore.readIntEntry(kSection, settingskeys::kChipAddress, m_nChipAddress);
    if (chipAddress >= INT16_MIN && chipAddress <= INT16_MAX)
        m_nChipAddress = static_cast<int16_t>(chipAddress);
    m_nBaudrate = m_rStore.readIntEntry(kSection, settingskeys::kBaudrate, m_nBaudrate);
}

void CChipwrightSettings::SetIPAddress(const char* address)
{
    m_strIPAddress = address != nullptr ? address : "";
    m_rStore.writeStringEntry(kSection, settingskeys::kIPAddress, m_strIPAddress.c_str());
}

void CChipwrightSettings::SetPort(int port)
{
    m_nPort = port;
    m_rStore.writeIntEntry(kSection, settingskeys::kPort, m_nPort);
}

void CChipwrightSettings::SetEEPromTypeName(const char* name)
{
    m_strEEPromType = name != nullptr ? name : "";
    m_rStore.writeStringEntry(kSection, settingskeys::kEEProm, m_strEEPromType.c_str());
}

void CChipwrightSettings::SetLocale(const char* locale)
{
    m_strLocale = locale != nullptr ? locale : "";
    m_rStore.writeStringEntry(kSection, settingskeys::kLocale, m_strLocale.c_str());
}

void CChipwrightSettings::SetChipAddress(uint16_t chipAddress)
{
    m_nChipAddress = static_cast<int16_t>(chipAddress);
    m_rStore.writeIntEntry(kSection, settingskeys::kChipAddress, m_nChipAddress);
}

void CChipwrightSettings::SetBaudrate(int baudrate)
{
    m_nBaudrate = baudrate;
    m_rStore.writeIntEntry(kSection, settingskeys::kBaudrate, m_nBaudrate);
}

void CChipwrightSettings::StoreJob(const CJobSetup& job)
{
    const JobParameters& used = job.GetParameters();
    SetChipAddress(used.chipAddress);
    SetIPAddress(used.host.c_str());
    SetPort(used.port);
    SetEEPromTypeName(job.GetTypeName().c_str());
    SetBaudrate(static_cast<int>(used.baudrate));
}
