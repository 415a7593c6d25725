// The binary format: a file read whole into one block at address 0, and an image written as the
// bytes from address 0 to its highest address.
#include "hexfile.h"

#include "velfile.h"

#include <algorithm>
#include <cstring>
#include <vector>

int CHexfile::ReadBinary(std::FILE* pFile)
{
    CVelFileInfo oInfo;
    // Sizes stay in 64 bits until they are known to fit a block.
    if (!GetFileInfo(m_sFileName, oInfo) || oInfo.m_nSize > UINT32_MAX || std::fseek(pFile, 0, SEEK_SET) != 0)
    {
        return HEXFILE_ERR_OPEN;
    }
    const uint32_t nSize = static_cast<uint32_t>(oInfo.m_nSize);
    auto pBlock = std::make_unique<CHexBlock>(0, nullptr, nSize);
    // A short read is a failed read, not a block padded with zeros; a file that goes on past its
    // size (a pseudo-file that states 0 bytes, a file that grows meanwhile) is no image either.
    if (std::fread(pBlock->m_pData.get(), 1, nSize, pFile) != nSize || std::fgetc(pFile) != EOF ||
        std::ferror(pFile) != 0)
    {
        return HEXFILE_ERR_OPEN;
    }
    AddBlock(std::move(pBlock));
    return HEXFILE_OK;
}

bool CHexfile::WriteBinary(std::FILE* pFile) const
{
    if (m_oBlocks.empty())
    {
        return true;
    }
    if (m_oBlocks.size() == 1)
    {
        const CHexBlock& oBlock = *m_oBlocks.front();
        return std::fwrite(oBlock.m_pData.get(), 1, oBlock.m_nSize, pFile) == oBlock.m_nSize;
    }
    // The image from address 0 to the highest address, zero-filled between the blocks; it is
    // built and written slice by slice, so that a far address needs no buffer of its size.
    // The end also covers every block's last byte, should the stored maximum lag behind.
    uint64_t ullLast = m_ullMaxAddress;
    for (const auto& pBlock : m_oBlocks)
    {
        if (pBlock->m_nSize > 0)
        {
            ullLast = std::max(ullLast, pBlock->m_ullStart + pBlock->m_nSize - 1);
        }
    }
    constexpr uint64_t kSlice = uint64_t(1) << 20;
    std::vector<unsigned char> oSlice(
        static_cast<size_t>(std::min(kSlice, ullLast + 1 == 0 ? kSlice : ullLast + 1)));
    uint64_t ullFrom = 0;
    for (;;)
    {
        const uint64_t ullTo = std::min(ullLast, ullFrom + (oSlice.size() - 1));
        const size_t nLen = static_cast<size_t>(ullTo - ullFrom + 1);
        std::memset(oSlice.data(), 0, nLen);
        for (const auto& pBlock : m_oBlocks)
        {
            if (pBlock->m_nSize == 0)
            {
                continue;
            }
            const uint64_t ullStart = pBlock->m_ullStart;
            const uint64_t ullBlockLast = ullStart + pBlock->m_nSize - 1;
            if (ullBlockLast < ullFrom || ullStart > ullTo)
            {
                continue;
            }
            const uint64_t ullCopyFrom = std::max(ullStart, ullFrom);
            const uint64_t ullCount = std::min(ullBlockLast, ullTo) - ullCopyFrom + 1;
            std::memcpy(oSlice.data() + (ullCopyFrom - ullFrom),
                        pBlock->m_pData.get() + (ullCopyFrom - ullStart), ullCount);
        }
        if (std::fwrite(oSlice.data(), 1, nLen, pFile) != nLen)
        {
            return false;
        }
        if (ullTo == ullLast)
        {
            return true;
        }
        ullFrom = ullTo + 1;
    }
}
