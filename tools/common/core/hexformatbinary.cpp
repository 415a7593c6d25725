// The binary format: a file read whole into one block at address 0, and an image written as the
// bytes from address 0 to its highest address.
#include "hexformat.h"

#include "velfile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace hexformat
{

namespace
{

class CBinaryReader : public CFileReader
{
public:
    int ReadFile(CHexfile& oImage, std::FILE* pFile, uint64_t ullLimit) const override;
};

class CBinaryWriter : public CWriter
{
public:
    bool Write(const CHexfile& oImage, std::FILE* pFile) const override;
};

int CBinaryReader::ReadFile(CHexfile& oImage, std::FILE* pFile, uint64_t ullLimit) const
{
    CVelFileInfo oInfo;
    // Sizes stay in 64 bits until they are known to fit a block.
    if (!GetFileInfo(oImage.GetFileName(), oInfo) || oInfo.m_nSize > UINT32_MAX ||
        std::fseek(pFile, 0, SEEK_SET) != 0)
    {
        return HEXFILE_ERR_OPEN;
    }
    // The file becomes one block from address 0: one larger than the limit is refused from its
    // size, before it takes memory and time.
    if (static_cast<uint64_t>(oInfo.m_nSize) > ullLimit)
    {
        return HEXFILE_ERR_BEYOND_LIMIT;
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
    oImage.AddBlock(std::move(pBlock));
    return HEXFILE_OK;
}

bool CBinaryWriter::Write(const CHexfile& oImage, std::FILE* pFile) const
{
    const CHexBlockList& oBlocks = oImage.GetBlocks();
    if (oBlocks.empty())
    {
        return true;
    }
    if (oBlocks.size() == 1)
    {
        const CHexBlock& oBlock = *oBlocks.front();
        return std::fwrite(oBlock.m_pData.get(), 1, oBlock.m_nSize, pFile) == oBlock.m_nSize;
    }
    // The image from address 0 to the highest address, zero-filled between the blocks; it is
    // built and written slice by slice, so that a far address needs no buffer of its size.
    // The end also covers every block's last byte, should the stored maximum lag behind.
    uint64_t ullLast = oImage.GetMaxAddress();
    for (const auto& pBlock : oBlocks)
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
        for (const auto& pBlock : oBlocks)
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

} // namespace

const CFileReader& BinaryReader()
{
    static const CBinaryReader s_oReader;
    return s_oReader;
}

const CWriter& BinaryWriter()
{
    static const CBinaryWriter s_oWriter;
    return s_oWriter;
}

} // namespace hexformat
