// The hex image: its blocks, address range, byte access, generated names and information text.
#include "hexfile.h"

#include "i18n.h"
#include "velpath.h"
#include "velstring.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace
{
// Formats an address for the information text through ToHexString with the argument 8.
std::string HexAddressText(uint64_t ullValue)
{
    return ToHexString(ullValue, 8);
}

// One counter for all images in the process; SetFileName pre-increments it, so the first generated
// name ends in 1 and two images never get the same number.
std::atomic<unsigned> g_nGeneratedNames{0};
} // namespace

std::string SizeToText(int nBytes)
{
    // A remainder of 0 also holds for 0 and negative multiples, so 0 gives "0 kbyte" and -2048
    // gives "-2 kbyte".
    if (nBytes % 1024 == 0)
    {
        return std::to_string(nBytes / 1024) + " kbyte";
    }
    return std::to_string(nBytes) + " byte";
}

CHexBlock::CHexBlock(uint64_t ullStart, const void* pData, uint32_t nSize)
    : m_ullStart(ullStart), m_nSize(nSize), m_pData(std::make_unique<unsigned char[]>(nSize))
{
    // make_unique of an array value-initializes it, so a block without source data is already zero
    // and needs no memset.
    if (pData != nullptr && nSize > 0)
    {
        std::memcpy(m_pData.get(), pData, nSize);
    }
}

CHexfile::CHexfile() = default;

CHexfile::~CHexfile() = default;

void CHexfile::SetObjectName(const char* pszName)
{
    m_oTrace.SetObjectName(pszName);
}

void CHexfile::TraceText(int nLevel, const std::string& sText)
{
    if (CVelTraceSink oSink = m_oTrace.GetSink(nLevel))
    {
        m_oTrace.Write(nLevel, sText, oSink);
    }
}

void CHexfile::Clear()
{
    m_oBlocks.clear();
}

void CHexfile::AddBlock(uint64_t ullStart, const void* pData, uint32_t nSize)
{
    AddBlock(std::make_unique<CHexBlock>(ullStart, pData, nSize));
}

// Only the highest address is raised here; the lowest is set only by UpdateAddressRange, so
// callers that add blocks call it afterwards.
void CHexfile::AddBlock(std::unique_ptr<CHexBlock> pBlock)
{
    if (!pBlock)
    {
        return;
    }
    // An empty block has no last address; start - 1 would wrap to the top of the range.
    if (pBlock->m_nSize > 0)
    {
        // The sum is taken in 64 bits: start 0xFFFFFFF0 with 0x20 bytes gives 0x10000000F instead
        // of wrapping.
        const uint64_t ullLast = pBlock->m_ullStart + pBlock->m_nSize - 1;
        if (ullLast > m_ullMaxAddress)
        {
            m_ullMaxAddress = ullLast;
        }
    }
    m_oBlocks.push_back(std::move(pBlock));
}

int CHexfile::GetTotalSize() const
{
    uint64_t ullTotal = 0;
    for (const auto& pBlock : m_oBlocks)
    {
        ullTotal += pBlock->m_nSize;
    }
    // Summed in 64 bits and clamped, so two blocks of 0x80000000 bytes give INT32_MAX rather than
    // a negative count.
    return ullTotal > INT32_MAX ? INT32_MAX : static_cast<int>(ullTotal);
}

int CHexfile::UpdateAddressRange()
{
    // Both ends are computed again from all blocks; with no blocks the highest becomes 0 while the
    // lowest keeps its last value.
    uint64_t ullMax = 0;
    for (const auto& pBlock : m_oBlocks)
    {
        if (pBlock->m_nSize > 0)
        {
            ullMax = std::max(ullMax, pBlock->m_ullStart + pBlock->m_nSize - 1);
        }
    }
    m_ullMaxAddress = ullMax;
    if (!m_oBlocks.empty())
    {
        uint64_t ullMin = UINT64_MAX;
        for (const auto& pBlock : m_oBlocks)
        {
            ullMin = std::min(ullMin, pBlock->m_ullStart);
        }
        m_ullMinAddress = ullMin;
    }
    return static_cast<int>(m_oBlocks.size());
}

unsigned char CHexfile::GetByte(uint64_t ullAddress) const
{
    // Relies on m_ullMaxAddress being current: no block holds a byte above it, so the scan is
    // skipped.
    if (ullAddress > m_ullMaxAddress)
    {
        return 0;
    }
    // Blocks are searched in list order, so where blocks overlap the earliest one listed gives the
    // byte.
    for (const auto& pBlock : m_oBlocks)
    {
        if (pBlock->Holds(ullAddress))
        {
            return pBlock->m_pData[ullAddress - pBlock->m_ullStart];
        }
    }
    return 0;
}

void CHexfile::SetByte(uint64_t ullAddress, unsigned char byValue)
{
    for (const auto& pBlock : m_oBlocks)
    {
        if (pBlock->Holds(ullAddress))
        {
            pBlock->m_pData[ullAddress - pBlock->m_ullStart] = byValue;
            return;
        }
    }
    // An address outside every block becomes a new one-byte block, and the range is recomputed so
    // that GetByte finds it.
    m_oBlocks.push_back(std::make_unique<CHexBlock>(ullAddress, &byValue, 1));
    UpdateAddressRange();
}

void CHexfile::SetFileName(const char* pszName)
{
    if (pszName != nullptr)
    {
        m_sFileName = pszName;
        return;
    }
    // The prefix goes through translation, so a translated "tmp" changes generated names too.
    m_sFileName = std::string(_("tmp")) + std::to_string(++g_nGeneratedNames);
}

std::string CHexfile::GetInfoText() const
{
    std::string sText;
    sText += _("Filename    : ");
    sText += GetFileNamePart(m_sFileName) + "\n";
    sText += _("Fileformat  : ");
    if (m_nFormat == HEXFORMAT_INTEL)
    {
        sText += "Intel hex ASCII format";
    }
    else if (m_nFormat == HEXFORMAT_MOTOROLA)
    {
        sText += "Motorola S-record format";
    }
    else
    {
        sText += _("undefined");
    }
    sText += "\n";
    sText += _("Total size   : ");
    sText += SizeToText(GetTotalSize()) + "\n";
    sText += _("Min. address : ");
    sText += HexAddressText(m_ullMinAddress) + "\n";
    sText += _("Max. address : ");
    sText += HexAddressText(m_ullMaxAddress) + "\n";
    sText += _("Memory blocks: ");
    sText += std::to_string(m_oBlocks.size()) + "\n\n";
    // Numbers blocks from 1 in list order, not in address order.
    size_t nNumber = 0;
    for (const auto& pBlock : m_oBlocks)
    {
        ++nNumber;
        sText += _("Block  ");
        sText += std::to_string(nNumber) + ": " + HexAddressText(pBlock->m_ullStart) + " - " +
                 HexAddressText(pBlock->m_ullStart + pBlock->m_nSize - 1) + "\n";
        // Lists at most 18 blocks and then a "..." line, while the count line above still gives
        // the full number.
        if (nNumber == 18)
        {
            sText += "...\n";
            break;
        }
    }
    return sText;
}
