#include "hexprogrammer.h"

#include "eeprom.h"

#include <libintl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

namespace
{
const uint16_t kMaxReadChunk = 1024;
// The device result an I2C client reports when the chip does not acknowledge its address.
constexpr int kNackResult = NorvexDeviceResult(DEVICE_TYPE_I2C, I2C_RESULT_NACK);

// "0x" and the address as 8 lower-case hex digits, the form of the progress texts.
std::string AddressText(uint64_t address)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(address & 0xFFFFFFFFu));
    return text;
}

// A programmer without an image works on an empty one.
const CHexBlockList& BlocksOf(const CHexfile* pHexfile)
{
    static const CHexBlockList s_oNoBlocks;
    return pHexfile != nullptr ? pHexfile->GetBlocks() : s_oNoBlocks;
}

int TotalSizeOf(const CHexfile* pHexfile)
{
    return pHexfile != nullptr ? pHexfile->GetTotalSize() : 0;
}
} // namespace

CHexProgrammer::CHexProgrammer(CHexfile* pHexfile, int timeoutMs)
    : m_pHexfile(pHexfile), m_oClient(timeoutMs), m_nPort(0), m_nChipAddress(0), m_nBaudrate(0),
      m_bCancel(false), m_sReadingText(gettext("Reading at address ")),
      m_sWrittenText(gettext("Data written at address "))
{
    ResetTimes();
}

void CHexProgrammer::SetObjectName(const char* name)
{
    m_oTrace.SetObjectName(name);
    m_oClient.SetObjectName(CVelTrace::MakeObjectName("m_oClient", &m_oTrace).c_str());
    if (m_pHexfile != nullptr)
        m_pHexfile->SetObjectName(CVelTrace::MakeObjectName("m_pHexfile", &m_oTrace).c_str());
}

CHexProgrammer::~CHexProgrammer()
{
    VEL_TRACE(m_oTrace, TRACE_DEBUG, "Network client wird beendet");
    if (m_oClient.GetConnectionState() == TCPIP_STATE_CONNECTED)
        m_oClient.Close();
}

void CHexProgrammer::SetConnection(const char* host, uint16_t port)
{
    m_sHost = host != nullptr ? host : "";
    m_nPort = port;
}

void CHexProgrammer::SetParameters(uint16_t chipAddress, uint32_t baudRate, const EEPromTypeFields& eeprom)
{
    m_nChipAddress = chipAddress;
    m_nBaudrate = baudRate;
    m_oEEProm = eeprom;
}

void CHexProgrammer::ResetTimes()
{
    m_oStartTime = CVelLocalTime::Now();
}

int CHexProgrammer::CheckJob() const
{
    const NorvexAddressFormat format(m_oEEProm.addressFormat);
    if (!IsUsableAddressing(m_oEEProm.pageSize, format) || !IsUsableSize(m_oEEProm.size, format))
        return ERR_INVALID_TYPE;

    // The highest cell a block may reach: the address space's, or the type's when it is smaller.
    const uint64_t highest =
        std::min<uint64_t>(format.HighestAddress(), static_cast<uint64_t>(m_oEEProm.size) - 1);
    for (const auto& block : BlocksOf(m_pHexfile))
    {
        if (block->m_nSize != 0 &&
            (block->m_ullStart > highest || block->m_nSize - 1 > highest - block->m_ullStart))
            return ERR_IMAGE_TOO_LARGE;
    }
    return 0;
}

int CHexProgrammer::Cancelled()
{
    VEL_TRACE(m_oTrace, TRACE_WARNING, "Operation is cancelled, no longer transferring data.");
    return ERR_CANCELLED;
}

int CHexProgrammer::Connect()
{
    // The flag is the job's, from its set-up to its end (a new job is a new programmer, which
    // starts uncancelled): a cancel that came before this phase, between the worker's start and
    // its first connect or between the write and the verify, stops the phase before it sends.
    if (m_bCancel)
        return Cancelled();
    if (m_oClient.GetConnectionState() == TCPIP_STATE_CONNECTED)
        return 0;
    VEL_TRACE(m_oTrace, TRACE_DEBUG,
              "Network client fuer I2C wird gestartet, IP=" << m_sHost << ", Port=" << m_nPort);
    return m_oClient.Connect(m_sHost, m_nPort, TCPIP_PROTOCOL_TCP);
}

int CHexProgrammer::RunBlockPhase(const std::function<int(const CHexBlock&)>& step)
{
    int rc = CheckJob();
    if (rc != 0)
        return rc;
    rc = Connect();
    if (rc != 0)
        return rc;
    // Connecting may take the client's whole time-out.
    if (m_bCancel)
        return Cancelled();
    rc = m_oClient.Open(static_cast<int>(m_nBaudrate));
    ProgressStart(TotalSizeOf(m_pHexfile));
    for (const auto& block : BlocksOf(m_pHexfile))
    {
        if (rc != 0)
            break;
        rc = step(*block);
    }
    return rc;
}

int CHexProgrammer::WriteData()
{
    return RunBlockPhase([this](const CHexBlock& block) { return WriteBlock(block); });
}

int CHexProgrammer::WriteBlock(const CHexBlock& block)
{
    uint64_t address = block.m_ullStart;
    uint32_t remaining = block.m_nSize;
    uint32_t position = 0;
    int packet = 0;
    int rc = 0;
    VEL_TRACE(m_oTrace, TRACE_INFO,
              "Writing data block at Offset 0x" << std::hex << address << ", length= " << std::dec
                                                << block.m_nSize);
    while (rc == 0 && remaining > 0)
    {
        if (m_bCancel)
            break;
        uint32_t n = m_oEEProm.pageSize;
        const uint32_t offsetInPage = static_cast<uint32_t>(address % m_oEEProm.pageSize);
        if (packet == 0 && offsetInPage != 0)
            n = m_oEEProm.pageSize - offsetInPage;
        ++packet;
        n = std::min(n, remaining);
        const unsigned char* data = block.m_pData.get() + position;
        rc = m_oClient.WriteEEPROM(m_nChipAddress, static_cast<uint32_t>(address), m_oEEProm.addressFormat,
                                   data, static_cast<int>(n));
        if (rc == 0 && m_oEEProm.ackPolling)
            rc = PollChip(static_cast<uint32_t>(address));
        VEL_TRACE(m_oTrace, TRACE_DEBUG,
                  "Packet # " << packet << " written at Offset 0x" << std::hex << address
                              << ", length= " << std::dec << n << ", RC=" << std::hex << rc);
        ProgressStep(static_cast<int>(n),
                     m_sWrittenText + AddressText(address) + "(" + std::to_string(n) + " bytes).  \n");
        remaining -= n;
        address += n;
        position += n;
    }
    if (m_bCancel)
        return Cancelled();
    return rc;
}

int CHexProgrammer::PollChip(uint32_t address)
{
    // A chip busy with its write cycle does not acknowledge its slave address; a one-byte
    // current-address read touches no cell and is answered as soon as the cycle has ended.
    const uint16_t slave = CNorvexClientI2C::SlaveAddress(m_nChipAddress, address, m_oEEProm.addressFormat);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_oEEProm.ackTimeout);
    for (;;)
    {
        unsigned char byte = 0;
        int count = 0;
        const int rc = m_oClient.Read(slave, &byte, 1, count);
        if (rc != kNackResult || std::chrono::steady_clock::now() >= deadline)
            return rc;
    }
}

int CHexProgrammer::VerifyData()
{
    return RunBlockPhase(
        [this](const CHexBlock& block)
        {
            CHexBlock copy(block.m_ullStart, block.m_pData.get(), block.m_nSize);
            const int rc = ReadBlock(copy, &block);
            if (rc != 0)
                VEL_TRACE(m_oTrace, TRACE_ERROR, "Verify of memory block failed.");
            else
                VEL_TRACE(m_oTrace, TRACE_DEBUG, "Verify of memory block okay.");
            return rc;
        });
}

int CHexProgrammer::ReadBlock(CHexBlock& block, const CHexBlock* compare)
{
    uint32_t chunk = kMaxReadChunk;
    // A read must not run across a chip-enable block: the block bits travel in the slave address,
    // which the adapter takes from the request's start, and such a chip may keep a sequential
    // read inside its block. So a chunk also ends at the next block boundary.
    const NorvexAddressFormat format(m_oEEProm.addressFormat);
    const uint64_t blockSize = format.BlockBits() != 0 ? format.BlockSize() : 0;
    if (blockSize != 0)
        chunk = static_cast<uint32_t>(std::min<uint64_t>(kMaxReadChunk, blockSize));

    uint32_t position = 0;
    uint32_t remaining = block.m_nSize;
    int packet = 0;
    int rc = 0;
    VEL_TRACE(m_oTrace, TRACE_INFO,
              "Reading data at Offset 0x" << std::hex << block.m_ullStart << ", length= " << std::dec
                                          << block.m_nSize);
    while (rc == 0)
    {
        if (remaining == 0 || m_bCancel)
            break;
        ++packet;
        const uint64_t address = block.m_ullStart + position;
        uint32_t n = std::min(chunk, remaining);
        if (blockSize != 0)
            n = static_cast<uint32_t>(std::min<uint64_t>(n, blockSize - address % blockSize));
        uint64_t mismatch = 0;
        int count = 0;
        unsigned char* buffer = block.m_pData.get() + position;
        rc = m_oClient.ReadEEPROM(m_nChipAddress, static_cast<uint32_t>(address), m_oEEProm.addressFormat,
                                  buffer, n, count);
        if (rc == 0 && count != static_cast<int>(n))
            rc = ERR_SHORT_READ;
        if (compare != nullptr && rc == 0)
        {
            const unsigned char* expected = compare->m_pData.get() + position;
            const auto difference = std::mismatch(buffer, buffer + n, expected);
            if (difference.first != buffer + n)
            {
                rc = ERR_VERIFY_FAILED;
                mismatch = address + static_cast<uint64_t>(difference.first - buffer);
            }
        }
        VEL_TRACE(m_oTrace, TRACE_DEBUG,
                  "Packet #" << packet << " read from Offset 0x" << std::hex << address
                             << ", length= " << std::dec << n << ", RC=" << std::hex << rc);
        std::string text = m_sReadingText + AddressText(address) + "(" + std::to_string(n) + "bytes).  \n";
        if (rc == ERR_VERIFY_FAILED)
            text += gettext("Mismatch at address ") + AddressText(mismatch) + ".\n";
        ProgressStep(static_cast<int>(n), text);
        remaining -= n;
        position += n;
    }
    if (m_bCancel)
        return Cancelled();
    return rc;
}

int CHexProgrammer::ReadData()
{
    int rc = CheckJob();
    if (rc == 0)
        rc = Connect();
    if (rc == 0)
    {
        ProgressStart(TotalSizeOf(m_pHexfile));
        // Each request before the first packet is one more that a cancel must not let out.
        rc = m_bCancel ? Cancelled() : m_oClient.Open(static_cast<int>(m_nBaudrate));
        // Open has set the bit rate already; a read job sets it once more on purpose: adapters and
        // scripts rely on the same requests from every read.
        if (rc == 0)
            rc = m_bCancel ? Cancelled() : m_oClient.SetGlobals(static_cast<int>(m_nBaudrate));
        for (const auto& block : BlocksOf(m_pHexfile))
        {
            if (rc != 0)
                break;
            rc = ReadBlock(*block, nullptr);
            if (rc != 0)
                VEL_TRACE(m_oTrace, TRACE_ERROR, "Reading of memory block failed.");
        }
    }
    if (rc != 0 && m_pHexfile != nullptr)
        m_pHexfile->Clear();
    return rc;
}

void CHexProgrammer::ShowResult(int rc)
{
    VEL_TRACE(g_oGlobalTrace, TRACE_DEBUG2, "ShowResult RetCode=0x" << std::hex << rc);
    const CVelTimeSpan elapsed = CVelLocalTime::Now() - m_oStartTime;
    if (rc == 0)
        m_sLastText = gettext("EEPPROM data successful transferred (") + ToString(elapsed, 3) + ")";
    else
        m_sLastText += FailureText(rc);
    ProgressEnd(m_sLastText, rc);
}

std::string CHexProgrammer::FailureText(int rc)
{
    return gettext("Error occured: ") + ErrorText(rc);
}

std::string CHexProgrammer::ErrorText(int rc)
{
    switch (rc)
    {
    case ERR_SHORT_READ:
        return gettext("Requested number of bytes could not be read.");
    case ERR_VERIFY_FAILED:
        return gettext("Verify of written data failed.");
    case ERR_CANCELLED:
        return gettext("Operation cancelled.");
    case ERR_INVALID_TYPE:
        return gettext("The EEPROM type is not valid (page size, size or address bits).");
    case ERR_IMAGE_TOO_LARGE:
        return gettext("The hex data reaches beyond the end of the EEPROM.");
    case ERR_NO_MEMORY:
        return gettext("Not enough memory left for the job.");
    default:
        return CNorvexClientI2C::ErrorText(rc);
    }
}

uint16_t CHexProgrammer::SlaveAddress(uint16_t chipAddress)
{
    return static_cast<uint16_t>(0xA0 + 2 * (chipAddress & 7));
}

void CHexProgrammer::ProgressStart(int /*total*/)
{
    m_sLastText.clear();
}

void CHexProgrammer::ProgressEnd(const std::string& /*text*/, int /*rc*/) {}

void CHexProgrammer::ProgressStep(int /*count*/, const std::string& text)
{
    m_sLastText = text;
}
