// Shared support of the hex image tests: a fresh temporary folder per test, whole-file reads
// and writes, and a compact view of an image's blocks.
#pragma once

#include "hexfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace hextest
{

// Makes a uniquely named folder under the system temporary directory; if mkdtemp fails the path
// stays empty, Valid() is false and the destructor removes nothing. Copying is deleted so that
// only one owner removes the tree, and removal errors are ignored.
class TempDir
{
public:
    TempDir()
    {
        std::string sPattern = (std::filesystem::temp_directory_path() / "hexfile-XXXXXX").string();
        // mkdtemp overwrites the XXXXXX in the string's own buffer, so on success sPattern holds
        // the created name.
        if (mkdtemp(sPattern.data()) != nullptr)
        {
            m_oPath = sPattern;
        }
    }
    ~TempDir()
    {
        std::error_code oError;
        if (!m_oPath.empty())
        {
            std::filesystem::remove_all(m_oPath, oError);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool Valid() const { return !m_oPath.empty(); }
    std::string Path(const std::string& sName) const { return (m_oPath / sName).string(); }

private:
    std::filesystem::path m_oPath;
};

inline bool WriteFile(const std::string& sPath, const std::string& sContent)
{
    std::ofstream oOut(sPath, std::ios::binary | std::ios::trunc);
    oOut.write(sContent.data(), static_cast<std::streamsize>(sContent.size()));
    // True only if opening, writing and flushing all succeeded, since a failure sets the stream's
    // state and it stays set.
    return static_cast<bool>(oOut.flush());
}

inline std::string ReadFile(const std::string& sPath)
{
    std::ifstream oIn(sPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(oIn), std::istreambuf_iterator<char>());
}

// One block as start address and its bytes.
using Block = std::pair<uint64_t, std::string>;

inline std::vector<Block> BlocksOf(const CHexfile& oHex)
{
    std::vector<Block> oBlocks;
    for (const auto& pBlock : oHex.GetBlocks())
    {
        oBlocks.emplace_back(
            pBlock->m_ullStart,
            std::string(reinterpret_cast<const char*>(pBlock->m_pData.get()), pBlock->m_nSize));
    }
    return oBlocks;
}

inline std::string Replace(std::string sText, const std::string& sFrom, const std::string& sTo)
{
    // The search resumes after the inserted text, so a replacement containing sFrom is not
    // replaced again: Replace("aa", "a", "ba") finds 0, gives "baa", resumes at 2, gives "baba",
    // then stops.
    for (size_t nAt = sText.find(sFrom); nAt != std::string::npos; nAt = sText.find(sFrom, nAt + sTo.size()))
    {
        sText.replace(nAt, sFrom.size(), sTo);
    }
    return sText;
}

} // namespace hextest
