// Fresh temporary folders for tests and benchmarks. Each is made by mkdtemp under $TMPDIR (else
// /tmp), so that tests running in parallel never share a path, and removed with all it holds.
// Free of GoogleTest, so that benchmarks can use it too; callers report a failed removal.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport
{

// A new folder whose name starts with prefix; empty when none could be made.
inline std::string MakeTempDir(const std::string& prefix)
{
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error)
        base = "/tmp";
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// Removes path and everything below it; an empty path is left alone. False when something
// could not be removed.
inline bool RemoveTree(const std::string& path)
{
    if (path.empty())
        return true;
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return !error;
}

// A folder that lives as long as the object.
class TempDir
{
public:
    explicit TempDir(const std::string& prefix = "chipwright-test-") : m_strDir(MakeTempDir(prefix))
    {
        if (!m_strDir.empty())
            m_strPath = m_strDir + "/";
    }
    ~TempDir() { Remove(); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool Valid() const { return !m_strDir.empty(); }
    // The folder with a trailing '/', ready to have a name appended; empty when it was not made.
    const std::string& Path() const { return m_strPath; }
    std::string File(const std::string& name) const { return m_strPath + name; }
    // Removes the folder now (the destructor does it too); false when something stayed behind.
    bool Remove() const { return RemoveTree(m_strDir); }

private:
    std::string m_strDir;
    std::string m_strPath;
};

} // namespace testsupport
