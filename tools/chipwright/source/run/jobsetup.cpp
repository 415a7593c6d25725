#include "jobsetup.h"

#include "batchoptions.h"
#include "eeprom.h"
#include "hexfile.h"
#include "hexprogrammer.h"
#include "i18n.h"
#include "norvexclienti2c.h"

#include <vector>

namespace
{

bool HasData(const CHexfile& image)
{
    for (const auto& block : image.GetBlocks())
    {
        if (block->m_nSize != 0)
            return true;
    }
    return false;
}

} // namespace

CJobSetup::CJobSetup(const JobSettings& settings, const CEEPromType* type, ProgrammerMode mode)
    : m_strTypeName(settings.typeName), m_nMode(mode)
{
    JobParameters& p = m_oParameters;
    p.host = settings.host;
    p.port = static_cast<uint16_t>(PortOfJob(settings.port));
    p.chipAddress = static_cast<uint16_t>(ChipAddressOfJob(settings.chipAddress, type));
    p.baudrate = static_cast<uint32_t>(BaudrateOfJob(settings.baudrate));
    p.clearValue = settings.clearValue;
    p.eeprom = TypeFieldsOf(type);
    m_bUsable = IsUsableEEProm(p.eeprom.pageSize, p.eeprom.addressFormat, p.eeprom.size);
}

int CJobSetup::OfferedBaudrate(int index)
{
    static const int s_anBaudrates[BAUDRATE_COUNT] = {50000, 100000, 200000, 400000};
    return index >= 0 && index < BAUDRATE_COUNT ? s_anBaudrates[index] : s_anBaudrates[BAUDRATE_COUNT - 1];
}

int CJobSetup::BaudrateOfJob(uint32_t chosen)
{
    for (int i = 0; i < BAUDRATE_COUNT; ++i)
    {
        if (chosen == static_cast<uint32_t>(OfferedBaudrate(i)))
            return OfferedBaudrate(i);
    }
    return OfferedBaudrate(BAUDRATE_COUNT - 1);
}

int CJobSetup::PortOfJob(int64_t chosen)
{
    return chosen >= 0 && chosen <= 65535 ? static_cast<int>(chosen) : CNorvexClientI2C::DEFAULT_PORT;
}

int CJobSetup::ChipAddressCount(const CEEPromType* type)
{
    return type != nullptr ? type->GetMaxChipAddress() + 1 : 0;
}

int16_t CJobSetup::ClampChipAddress(int64_t chosen, int count)
{
    if (count <= 0 || chosen < 0)
        return 0;
    if (chosen >= count)
        return static_cast<int16_t>(count - 1);
    return static_cast<int16_t>(chosen);
}

int CJobSetup::ChipAddressOfJob(int chosen, const CEEPromType* type)
{
    if (type == nullptr)
        return chosen;
    return ClampChipAddress(chosen, ChipAddressCount(type));
}

uint8_t CJobSetup::ClearValueOfJob(int64_t chosen)
{
    return static_cast<uint8_t>(chosen & 0xFF);
}

JobSettings CJobSetup::SettingsOfBatchRun(const BatchOptionValues& options)
{
    JobSettings chosen;
    chosen.host = options.strIPAddress;
    // The port the job will use, since the batch window's panel shows these values: a number no
    // connection can use (the note on standard error names it) is not shown as if it were.
    chosen.port = PortOfJob(options.nPort);
    chosen.chipAddress = options.nChipAddress;
    chosen.baudrate = static_cast<uint32_t>(options.nBaudrate);
    chosen.clearValue = ClearValueOfJob(options.nClearValue);
    chosen.typeName = options.strEEPromType;
    return chosen;
}

EEPromTypeFields CJobSetup::TypeFieldsOf(const CEEPromType* type)
{
    if (type != nullptr)
        return type->GetFields();
    EEPromTypeFields fallback;
    fallback.pageSize = 8;
    return fallback;
}

void CJobSetup::PrepareImage(CHexfile& image) const
{
    if (m_nMode != MODE_READ && m_nMode != MODE_CLEAR)
        return;
    const size_t size = m_bUsable ? static_cast<size_t>(m_oParameters.eeprom.size) : 0;
    const std::vector<uint8_t> fill(m_nMode == MODE_CLEAR ? size : 0, m_oParameters.clearValue);
    image.Clear();
    // A read job's block is zero-filled by the image itself.
    image.AddBlock(0, m_nMode == MODE_CLEAR ? fill.data() : nullptr, static_cast<uint32_t>(size));
    image.UpdateAddressRange();
}

int CJobSetup::LoadImage(CHexfile& image, const char* fileName, int fileType, std::string& failureText) const
{
    failureText.clear();
    // The load stops once the data reach beyond the chip, so that neither the time nor the memory
    // it takes follows a file far larger than the chip. A type that no job can use sets no limit:
    // the job refuses the type itself.
    const uint64_t limit = m_bUsable ? static_cast<uint64_t>(m_oParameters.eeprom.size) : CHexfile::kNoLimit;
    const int result = image.LoadFile(fileName, fileType, limit);
    if (result == HEXFILE_ERR_BEYOND_LIMIT)
    {
        failureText = CHexProgrammer::ErrorText(CHexProgrammer::ERR_IMAGE_TOO_LARGE);
        return CHexProgrammer::ERR_IMAGE_TOO_LARGE;
    }
    if (result == HEXFILE_OK && !HasData(image))
    {
        // A file of nothing but end records, blank lines or comments loads as an empty image: a
        // write of it would send nothing and report success, and the chip would keep what it held.
        // Told as the load tells an empty file.
        failureText = CHexfile::NotOpenedText(fileName != nullptr ? fileName : "");
        return HEXFILE_ERR_NO_DATA;
    }
    if (result != HEXFILE_OK)
        failureText = image.GetErrorText();
    return result;
}

int CJobSetup::Configure(CHexProgrammer& programmer) const
{
    const JobParameters& p = m_oParameters;
    programmer.SetConnection(p.host.c_str(), p.port);
    // A type may be smaller than its address space: the job refuses an image beyond its end.
    programmer.SetParameters(p.chipAddress, p.baudrate, p.eeprom);
    return programmer.CheckJob();
}

std::string JobNotStartedText()
{
    return _("The job could not be started.");
}
