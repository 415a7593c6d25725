// Feeds arbitrary bytes to the hex file loader in every format, dumps what it read, and checks
// that an image read from a text file survives a round trip through both text writers, and that a
// load with a limit reads what the load without one reads, as long as the data stay below it.
#include "hexfile.h"
#include "memoryfile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{

using Content = std::vector<std::pair<uint64_t, std::vector<unsigned char>>>;

Content ContentOf(const CHexfile& oHex)
{
    Content oContent;
    for (const auto& pBlock : oHex.GetBlocks())
    {
        oContent.emplace_back(
            pBlock->m_ullStart,
            std::vector<unsigned char>(pBlock->m_pData.get(), pBlock->m_pData.get() + pBlock->m_nSize));
    }
    return oContent;
}

void DumpSome(const CHexfile& oHex, int nBytesPerLine)
{
    // A bounded slice from the lowest address on, with a buffer of exactly the promised size.
    const uint64_t ullFrom = oHex.GetMinAddress();
    const uint64_t ullTo = ullFrom + 4096;
    const uint64_t ullClampedTo = std::min(ullTo, oHex.GetMaxAddress());
    const uint64_t ullClampedFrom = std::min(ullFrom, oHex.GetMaxAddress());
    const size_t nLines = ullClampedFrom > ullClampedTo
                              ? 0
                              : size_t((ullClampedTo - ullClampedFrom) / uint64_t(nBytesPerLine) + 1);
    std::vector<char> oBuffer(nLines * size_t(CHexfile::GetDumpLineWidth(nBytesPerLine)) + 1);
    if (size_t(oHex.Dump(oBuffer.data(), nBytesPerLine, ullFrom, ullTo)) != nLines ||
        std::strlen(oBuffer.data()) != oBuffer.size() - 1)
    {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    static CMemoryFile s_oInput("hexfile-in");
    static CMemoryFile s_oOutput("hexfile-out");
    s_oInput.Fill(pData, nSize);

    for (int nFormat = HEXFORMAT_AUTO; nFormat <= HEXFORMAT_BINARY; ++nFormat)
    {
        CHexfile oHex;
        const int nResult = oHex.LoadFile(s_oInput.Path(), nFormat);
        (void)oHex.GetInfoText();
        DumpSome(oHex, nSize > 0 ? 1 + pData[0] % 40 : 16);
        // A limit is kept in a map of its own size: it must give the sparse map's blocks, result
        // and text, and stop exactly when some byte lies at or beyond it. A load that stops there
        // after a failed line reports a failure, as the whole load does.
        if (nResult != HEXFILE_ERR_OPEN)
        {
            constexpr uint64_t kLimit = 0x10000;
            CHexfile oLimited;
            const int nLimited = oLimited.LoadFile(s_oInput.Path(), nFormat, kLimit);
            const bool bBeyond = !oHex.GetBlocks().empty() && oHex.GetMaxAddress() >= kLimit;
            const bool bStopped =
                nLimited == HEXFILE_ERR_BEYOND_LIMIT ||
                (bBeyond && nLimited != HEXFILE_OK && nResult != HEXFILE_OK && nLimited != HEXFILE_ERR_OPEN);
            if (bStopped != bBeyond ||
                (!bBeyond && (nLimited != nResult || ContentOf(oLimited) != ContentOf(oHex) ||
                              oLimited.GetErrorText() != oHex.GetErrorText())))
            {
                std::abort();
            }
        }
        if (nResult == HEXFILE_ERR_OPEN || oHex.GetBlocks().empty())
        {
            continue;
        }
        // Text loads give sorted blocks that never touch; written and read again they must
        // come back the same, whatever the file they came from.
        const bool bText = oHex.GetInfoText().find("undefined") == std::string::npos;
        if (!bText)
        {
            continue;
        }
        const Content oOriginal = ContentOf(oHex);
        for (int nOut : {HEXFORMAT_INTEL, HEXFORMAT_MOTOROLA})
        {
            if (oHex.SaveFile(s_oOutput.Path(), nOut) != HEXFILE_OK)
            {
                std::abort();
            }
            CHexfile oAgain;
            if (oAgain.LoadFile(s_oOutput.Path(), HEXFORMAT_AUTO) != HEXFILE_OK ||
                ContentOf(oAgain) != oOriginal)
            {
                std::abort();
            }
        }
    }
    return 0;
}
