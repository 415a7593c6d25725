/*
 * Implements the I2C adapter client: plain bus reads and writes, EEPROM access, scripted sequences
 * and byte-level raw bus control. Each of these is sent through Transact with a fixed command
 * word, and its reply is read with CNorvexPayloadReader after the result byte. EEPROM requests
 * derive the slave address and the sub-address bytes from a chip address, an offset and an
 * address-format word, through SlaveAddress, SubAddressBytes and EepromHeader. The bus rate set by
 * Open or SetGlobals, or read by GetGlobals, is stored in m_iBaudRate only when the request
 * returned 0.
 */
#include "norvexclienti2c.h"

#include <algorithm>
#include <vector>

namespace
{

// These are fixed words rather than Command() results, so m_iDeviceType never enters them.
const uint16_t CMD_RESET = 0x0104;
const uint16_t CMD_SET_GLOBALS = 0x0107;
const uint16_t CMD_GET_GLOBALS = 0x0108;
const uint16_t CMD_READ = 0x0110;
const uint16_t CMD_WRITE = 0x0111;
const uint16_t CMD_READ_EEPROM = 0x0112;
const uint16_t CMD_WRITE_EEPROM = 0x0113;
const uint16_t CMD_SEQUENCE = 0x0114;
const uint16_t CMD_RAW_START = 0x0115;
const uint16_t CMD_RAW_SEND = 0x0116;
const uint16_t CMD_RAW_GET = 0x0117;
const uint16_t CMD_RAW_STOP = 0x0118;
const uint16_t CMD_WRITE_EEPROM_EXTRA = 0x0119;

// Chip-address bits in the slave address by chip-enable usage: mask of the chip address and the
// bit it starts at; and the bit at which the block bits start.
struct UsageBits
{
    uint16_t usChipMask;
    int iChipShift;
    int iBlockShift;
};

// Indexed by the format's chip-enable usage. SlaveAddress masks the chip address with usChipMask,
// shifts it by iChipShift, and shifts the block number by iBlockShift.
const UsageBits g_aUsageBits[8] = {
    {7, 1, 1}, // E2-E1-E0
    {3, 2, 1}, // E2-E1-A0
    {1, 3, 1}, // E2-A1-A0
    {0, 0, 1}, // A2-A1-A0
    {0, 0, 1}, // no chip bits, no block bits
    {3, 1, 3}, // A0-E1-E0
    {1, 1, 2}, // A1-A0-E0
    {0, 0, 1}, // three block bits
};

} // namespace

CNorvexClientI2C::CNorvexClientI2C(int iTimeout) : CNorvexClient(DEVICE_TYPE_I2C, iTimeout) {}

CNorvexClientI2C::~CNorvexClientI2C()
{
    StopConnection();
}

void CNorvexClientI2C::SetObjectName(const char* pszName)
{
    m_oTrace.SetObjectName(pszName);
    CNorvexClient::SetObjectName(pszName);
}

uint16_t CNorvexClientI2C::SlaveAddress(uint16_t usChip, uint32_t uOffset, uint32_t uFormat)
{
    const NorvexAddressFormat oFormat(uFormat);
    const UsageBits& oUsage = g_aUsageBits[oFormat.ChipEnableUsage()];
    // Capped at 16 so that shifting uOffset right by it stays well inside its 32 bits.
    const uint32_t uWordBits = std::min<uint32_t>(oFormat.WordBits(), 16);
    const uint32_t uBlockBits = oFormat.BlockBits();
    // The block bits are the offset bits right above the word address; they are placed where the
    // usage puts them, so no format can ask for a negative shift.
    const uint32_t uBlock = (uOffset >> uWordBits) & ((1u << uBlockBits) - 1);
    // Worked example with usage 5 ({3, 1, 3}), 8 word bits, 1 block bit, chip 1 and offset 0x1FF.
    // The block is (0x1FF >> 8) & 1 = 1, the chip part is 1 << 1 = 0x02, and the block part is 1
    // << 3 = 0x08. The slave address is 0xA0 | 0x02 | 0x08 = 0xAA.
    const uint32_t uSlave =
        0xA0 | ((usChip & oUsage.usChipMask) << oUsage.iChipShift) | (uBlock << oUsage.iBlockShift);
    return static_cast<uint16_t>(uSlave);
}

std::array<uint8_t, 4> CNorvexClientI2C::SubAddressBytes(uint32_t uOffset, uint32_t uFormat)
{
    // The offset is cut to the format's highest address and always sent as four big-endian bytes.
    // For example, 0x12345 with a highest address of 0xFFFF gives 00 00 23 45.
    uOffset = static_cast<uint32_t>(uOffset & NorvexAddressFormat(uFormat).HighestAddress());
    return {static_cast<uint8_t>(uOffset >> 24), static_cast<uint8_t>(uOffset >> 16),
            static_cast<uint8_t>(uOffset >> 8), static_cast<uint8_t>(uOffset)};
}

std::string CNorvexClientI2C::EepromHeader(uint16_t usSlave, uint32_t uOffset, uint32_t uFormat) const
{
    // Layout (7 bytes): LE16 slave address, a sub-address count byte from SubAddressCount, then
    // the four sub-address bytes.
    std::string oPayload;
    AppendLE16(oPayload, usSlave);
    oPayload.push_back(static_cast<char>(SubAddressCount(uFormat)));
    const std::array<uint8_t, 4> aSub = SubAddressBytes(uOffset, uFormat);
    oPayload.append(aSub.begin(), aSub.end());
    return oPayload;
}

void CNorvexClientI2C::TraceEeprom(const char* pszWhat, uint16_t usChip, uint16_t usSlave)
{
    VEL_TRACE(m_oTrace, TRACE_DEBUG,
              pszWhat << " requested to " << m_oTCPIPConnection.GetAddress() << ",chip address=" << usChip
                      << ",slave address=0x" << std::hex << usSlave << std::dec << VEL_TRACE_POS);
}

int CNorvexClientI2C::Open(int iBaudRate)
{
    const int iCode = CNorvexClient::Open();
    if (iCode == 0)
    {
        // The code returned is OPEN's. If SET GLOBALS fails, m_iBaudRate stays as it was, and the
        // failure does not show in the result.
        SetGlobals(iBaudRate);
    }
    return iCode;
}

int CNorvexClientI2C::SetGlobals(int iBaudRate)
{
    // 100 and 400 are taken as kHz and sent as 100000 and 400000. Any other value is sent
    // unchanged as the rate in Hz.
    const int iSent = (iBaudRate == 100 || iBaudRate == 400) ? iBaudRate * 1000 : iBaudRate;
    VEL_TRACE(m_oTrace, TRACE_INFO,
              "SET GLOBALS requested to " << m_oTCPIPConnection.GetAddress() << ",Baudrate=" << iSent);
    std::string oPayload;
    AppendLE32(oPayload, static_cast<uint32_t>(iSent));
    std::unique_ptr<CNorvexTelegram> poReply;
    const int iCode = Transact(CMD_SET_GLOBALS, oPayload, poReply);
    if (iCode == 0)
    {
        m_iBaudRate = iSent;
    }
    return iCode;
}

int CNorvexClientI2C::GetGlobals(int& iBaudRate)
{
    VEL_TRACE(m_oTrace, TRACE_INFO, "GET GLOBALS requested to " << m_oTCPIPConnection.GetAddress());
    std::unique_ptr<CNorvexTelegram> poReply;
    const int iCode = Transact(CMD_GET_GLOBALS, std::string(), poReply);
    // A confirmation too short for the rate leaves both the output and the stored rate alone.
    uint32_t uRate = 0;
    // iBaudRate is written whenever the reply carries the rate, even when the result is not 0. The
    // stored rate follows only on success.
    if (poReply && CNorvexPayloadReader(*poReply).LE32(1, uRate))
    {
        iBaudRate = static_cast<int>(uRate);
        if (iCode == 0)
        {
            m_iBaudRate = iBaudRate;
        }
    }
    return iCode;
}

int CNorvexClientI2C::Read(uint16_t usSlave, uint8_t* pBuffer, int iLength, int& iCount)
{
    VEL_TRACE(m_oTrace, TRACE_DEBUG,
              "READ requested to " << m_oTCPIPConnection.GetAddress() << ",slave address=0x" << std::hex
                                   << usSlave << std::dec << VEL_TRACE_POS);
    // Reset first, so that a refused length or a missing reply reports no bytes read.
    iCount = 0;
    if (iLength < 0)
    {
        return ERR_INVALID_PARAMETER;
    }
    std::string oPayload;
    AppendLE16(oPayload, usSlave);
    // The wanted length follows the slave address as LE16.
    AppendLE16(oPayload, static_cast<uint16_t>(iLength));
    std::unique_ptr<CNorvexTelegram> poReply;
    const int iCode = Transact(CMD_READ, oPayload, poReply);
    if (poReply)
    {
        // At most iLength bytes are copied into pBuffer, however many the adapter returned.
        iCount = static_cast<int>(
            CNorvexPayloadReader(*poReply).CopyUpTo(1, pBuffer, static_cast<size_t>(iLength)));
    }
    return iCode;
}

int CNorvexClientI2C::Write(uint16_t usSlave, const uint8_t* pData, int iLength, int* piWritten)
{
    VEL_TRACE(m_oTrace, TRACE_DEBUG,
              "WRITE requested to " << m_oTCPIPConnection.GetAddress() << ",slave address=0x" << std::hex
                                    << usSlave << std::dec << VEL_TRACE_POS);
    if (iLength < 0)
    {
        return ERR_INVALID_PARAMETER;
    }
    std::string oPayload;
    AppendLE16(oPayload, usSlave);
    oPayload.append(pData, pData + iLength);
    std::unique_ptr<CNorvexTelegram> poReply;
    const int iCode = Transact(CMD_WRITE, oPayload, poReply);
    uint16_t usWritten = 0;
    // piWritten is optional. It stays untouched when it is null or when the reply is too short for
    // the LE16 count.
    if (poReply && piWritten != nullptr && CNorvexPayloadReader(*poReply).LE16(1, usWritten))
    {
        *piWritten = usWritten;
    }
    return iCode;
}

int CNorvexClientI2C::ReadEEPROM(uint16_t usChip, uint32_t uOffset, uint32_t uFormat, uint8_t* pBuffer,
                                 uint32_t uLength, int& iCount)
{
    const uint16_t usSlave = SlaveAddress(usChip, uOffset, uFormat);
    TraceEeprom("READ EEPROM", usChip, usSlave);
    std::string oPayload = EepromHeader(usSlave, uOffset, uFormat);
    // The read length goes after the 7-byte header, truncated to 16 bits.
    AppendLE16(oPayload, static_cast<uint16_t>(uLength));
    std::unique_ptr<CNorvexTelegram> poReply;
    const int iCode = Transact(CMD_READ_EEPROM, oPayload, poReply);
    if (poReply)
    {
        const CNorvexPayloadReader oReader(*poReply);
        // The adapter may put two bytes ahead of the data; then it sent length + 2 bytes.
        const bool bHeader = oReader.Remaining(1) == static_cast<uint64_t>(uLength) + 2;
        iCount = static_cast<int>(oReader.CopyUpTo(bHeader ? 3 : 1, pBuffer, uLength));
    }
    return iCode;
}

int CNorvexClientI2C::WriteEEPROM(uint16_t usChip, uint32_t uOffset, uint32_t uFormat, const uint8_t* pData,
                                  int iLength)
{
    const uint16_t usSlave = SlaveAddress(usChip, uOffset, uFormat);
    TraceEeprom("WRITE EEPROM", usChip, usSlave);
    // The slave address is computed and traced before the check, but a negative length returns
    // before anything is built or sent.
    if (iLength < 0)
    {
        return ERR_INVALID_PARAMETER;
    }
    std::string oPayload = EepromHeader(usSlave, uOffset, uFormat);
    oPayload.append(pData, pData + iLength);
    std::unique_ptr<CNorvexTelegram> poReply;
    return Transact(CMD_WRITE_EEPROM, oPayload, poReply);
}

int CNorvexClientI2C::WriteEEPROM(uint16_t usChip, uint32_t uOffset, uint32_t uFormat, const uint8_t* pData,
                                  int iLength, uint16_t usExtra)
{
    const uint16_t usSlave = SlaveAddress(usChip, uOffset, uFormat);
    TraceEeprom("WRITE EEPROM", usChip, usSlave);
    if (iLength < 0)
    {
        return ERR_INVALID_PARAMETER;
    }
    std::string oPayload;
    AppendLE16(oPayload, usSlave);
    AppendLE16(oPayload, usExtra);
    // The header is taken from its byte 2 on, which puts usExtra between the slave address and the
    // count byte: LE16 slave, LE16 extra, count, four sub-address bytes, then the data.
    oPayload.append(EepromHeader(usSlave, uOffset, uFormat), 2, std::string::npos);
    oPayload.append(pData, pData + iLength);
    std::unique_ptr<CNorvexTelegram> poReply;
    return Transact(CMD_WRITE_EEPROM_EXTRA, oPayload, poReply);
}

int CNorvexClientI2C::Reset()
{
    VEL_TRACE(m_oTrace, TRACE_DEBUG,
              "RESET requested to " << m_oTCPIPConnection.GetAddress() << VEL_TRACE_POS);
    std::unique_ptr<CNorvexTelegram> poReply;
    return Transact(CMD_RESET, std::string(), poReply);
}

int CNorvexClientI2C::RawStart()
{
    VEL_TRACE(m_oTrace, TRACE_DEBUG,
              "RAW_START requested to " << m_oTCPIPConnection.GetAddress() << VEL_TRACE_POS);
    std::unique_ptr<CNorvexTelegram> poReply;
    return Transact(CMD_RAW_START, std::string(), poReply);
}

int CNorvexClientI2C::RawSend(uint8_t ucA, uint8_t ucB)
{
    VEL_TRACE(m_oTrace, TRACE_DEBUG,
              "RAW_SEND requested to " << m_oTCPIPConnection.GetAddress() << VEL_TRACE_POS);
    // Payload is the two bytes, ucA first.
    const std::string oPayload{static_cast<char>(ucA), static_cast<char>(ucB)};
    std::unique_ptr<CNorvexTelegram> poReply;
    return Transact(CMD_RAW_SEND, oPayload, poReply);
}

int CNorvexClientI2C::RawGet(uint8_t ucA, uint8_t& ucByte)
{
    VEL_TRACE(m_oTrace, TRACE_DEBUG,
              "RAW_GET requested to " << m_oTCPIPConnection.GetAddress() << VEL_TRACE_POS);
    const std::string oPayload(1, static_cast<char>(ucA));
    std::unique_ptr<CNorvexTelegram> poReply;
    const int iCode = Transact(CMD_RAW_GET, oPayload, poReply);
    if (iCode == 0)
    {
        // A confirmation without the byte reads as 0.
        ucByte = 0;
        // Byte 1 of the payload is the one right after the result byte.
        CNorvexPayloadReader(*poReply).Byte(1, ucByte);
    }
    return iCode;
}

int CNorvexClientI2C::RawStop()
{
    VEL_TRACE(m_oTrace, TRACE_DEBUG,
              "RAW_STOP requested to " << m_oTCPIPConnection.GetAddress() << VEL_TRACE_POS);
    std::unique_ptr<CNorvexTelegram> poReply;
    return Transact(CMD_RAW_STOP, std::string(), poReply);
}

int CNorvexClientI2C::Sequence(const uint8_t* pData, int iLength, uint8_t* pBuffer, int iBufferLength,
                               int& iCount, uint16_t* pusStatus)
{
    VEL_TRACE(m_oTrace, TRACE_DEBUG,
              "SEQUENCE requested to " << m_oTCPIPConnection.GetAddress() << VEL_TRACE_POS);
    if (iLength < 0)
    {
        return ERR_INVALID_PARAMETER;
    }
    std::string oPayload;
    // The payload starts with the number of bytes the caller can take back, as LE16, followed by
    // the raw step bytes.
    AppendLE16(oPayload, static_cast<uint16_t>(iBufferLength));
    oPayload.append(pData, pData + iLength);
    std::unique_ptr<CNorvexTelegram> poReply;
    const int iCode = Transact(CMD_SEQUENCE, oPayload, poReply);
    if (poReply)
    {
        // Layout after the result byte: an LE16 status word at offset 1, then the bytes read from
        // offset 3. No bytes are copied when the caller gave no buffer room.
        const CNorvexPayloadReader oReader(*poReply);
        uint16_t usStatus = 0;
        if (pusStatus != nullptr && oReader.LE16(1, usStatus))
        {
            *pusStatus = usStatus;
        }
        // The bytes read follow the result byte and the status word.
        iCount = iBufferLength > 0
                     ? static_cast<int>(oReader.CopyUpTo(3, pBuffer, static_cast<size_t>(iBufferLength)))
                     : 0;
    }
    return iCode;
}

int CNorvexClientI2C::Sequence(NorvexSequenceEntry* poEntries, int iEntries, uint16_t* pusStatus)
{
    std::string oSteps;
    size_t nTotal = 0;
    // Each entry is sent as LE16 flags and LE16 length. Only write entries (flag bit 0 clear) add
    // their data bytes, because read entries ask for usLength bytes back.
    for (int i = 0; i < iEntries; ++i)
    {
        const NorvexSequenceEntry& oEntry = poEntries[i];
        AppendLE16(oSteps, oEntry.usFlags);
        AppendLE16(oSteps, oEntry.usLength);
        if ((oEntry.usFlags & 1) == 0)
        {
            oSteps.append(oEntry.pData, oEntry.pData + oEntry.usLength);
        }
        else
        {
            nTotal += oEntry.usLength;
        }
    }
    // Example: read entries of 0xFFFF and 1 bytes total 0x10000 and are refused before anything is
    // sent.
    if (nTotal > 0xFFFF)
    {
        // The total read length travels in 16 bits: more could not be asked for.
        return ERR_INVALID_PARAMETER;
    }
    // This buffer takes all bytes read by every read entry in one reply. Its size is also sent as
    // the length the caller can take back.
    std::vector<uint8_t> oBuffer(nTotal);
    int iCount = 0;
    const int iCode =
        Sequence(reinterpret_cast<const uint8_t*>(oSteps.data()), static_cast<int>(oSteps.size()),
                 oBuffer.data(), static_cast<int>(nTotal), iCount, pusStatus);
    size_t nRemaining = static_cast<size_t>(iCount);
    size_t nPosition = 0;
    // The bytes received are handed out in entry order, to read entries only. Example: with read
    // entries of 4 and 2 bytes and 5 bytes received, the first entry gets 4 and the second gets 1.
    // Each read entry's pData must have room for usLength bytes.
    for (int i = 0; i < iEntries; ++i)
    {
        NorvexSequenceEntry& oEntry = poEntries[i];
        if ((oEntry.usFlags & 1) == 0)
        {
            continue;
        }
        const size_t nTake = std::min<size_t>(oEntry.usLength, nRemaining);
        std::copy(oBuffer.begin() + static_cast<std::ptrdiff_t>(nPosition),
                  oBuffer.begin() + static_cast<std::ptrdiff_t>(nPosition + nTake), oEntry.pData);
        nPosition += nTake;
        nRemaining -= nTake;
    }
    return iCode;
}
