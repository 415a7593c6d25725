// An in-memory file with a path that open understands, for fuzz targets that feed a loader
// which takes a file name.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

class CMemoryFile
{
public:
    explicit CMemoryFile(const char* pszName) : m_nFd(memfd_create(pszName, MFD_CLOEXEC))
    {
        if (m_nFd < 0)
        {
            std::abort();
        }
        m_sPath = "/proc/self/fd/" + std::to_string(m_nFd);
    }
    ~CMemoryFile() { close(m_nFd); }
    CMemoryFile(const CMemoryFile&) = delete;
    CMemoryFile& operator=(const CMemoryFile&) = delete;

    void Fill(const uint8_t* pData, size_t nSize)
    {
        if (ftruncate(m_nFd, 0) != 0 || (nSize > 0 && pwrite(m_nFd, pData, nSize, 0) != ssize_t(nSize)))
        {
            std::abort();
        }
    }
    const char* Path() const { return m_sPath.c_str(); }

private:
    int m_nFd;
    std::string m_sPath;
};
