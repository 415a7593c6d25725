#include "jobsetup.h"

#include "eeprom.h"
#include "hexfile.h"
#include "hexprogrammer.h"
#include "programmerinfologic.h"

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
    : m_nMode(mode)
{
    const CProgrammerInfoLogic::TypeFields fields = CProgrammerInfoLogic::FieldsOfType(type);
    JobParameters& p = m_oParameters;
    p.host = settings.host;
    p.port = static_cast<uint16_t>(CProgrammerInfoLogic::ValidPort(settings.port));
    p.chipAddress = static_cast<uint16_t>(ChipAddressOfJob(settings.chipAddress, type));
    p.pageSize = fields.pageSize;
    p.addressFormat = fields.addressFormat;
    p.baudrate = static_cast<uint32_t>(BaudrateOfJob(settings.baudrate));
    p.ackPolling = fields.ackPolling;
    p.ackTimeout = fields.ackTimeout;
    p.eepromSize = fields.size;
    p.clearValue = settings.clearValue;
    m_bUsable = IsUsableEEProm(p.pageSize, p.addressFormat, p.eepromSize);
}

int CJobSetup::BaudrateOfJob(uint32_t chosen)
{
    return CProgrammerInfoLogic::BaudrateOfIndex(CProgrammerInfoLogic::IndexOfBaudrate(chosen));
}

int CJobSetup::ChipAddressOfJob(int chosen, const CEEPromType* type)
{
    if (type == nullptr)
        return chosen;
    return CProgrammerInfoLogic::ClampChipAddress(chosen,
                                                  CProgrammerInfoLogic::FieldsOfType(type).chipAddressCount);
}

void CJobSetup::PrepareImage(CHexfile& image) const
{
    if (m_nMode != MODE_READ && m_nMode != MODE_CLEAR)
        return;
    const size_t size = m_bUsable ? static_cast<size_t>(m_oParameters.eepromSize) : 0;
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
    const uint64_t limit = m_bUsable ? static_cast<uint64_t>(m_oParameters.eepromSize) : CHexfile::kNoLimit;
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
    programmer.SetParameters(p.chipAddress, p.pageSize, p.addressFormat, p.baudrate, p.ackPolling,
                             p.ackTimeout);
    // A type may be smaller than its address space: the job refuses an image beyond its end.
    programmer.SetEEPromSize(p.eepromSize);
    return programmer.CheckJob();
}
