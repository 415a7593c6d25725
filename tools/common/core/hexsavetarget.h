// The atomic save of a hex file: a new file beside the target, renamed over it once complete.
#pragma once

#include "hexio.h"
#include "velpath.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace hexsave
{

// A save goes to a new file beside the target that is renamed over it once every byte
// is out, so that a failed save (disk full, a write error) leaves the old file intact.
// Targets that are not regular files (a device, a pipe) are written in place.
class CSaveTarget
{
public:
    explicit CSaveTarget(const char* pszFileName) : m_strTarget(pszFileName)
    {
        struct stat oInfo;
        if (stat(pszFileName, &oInfo) == 0)
        {
            // Replace the file a symbolic link points to, not the link. A file without a
            // name of its own (an open descriptor's /proc entry) can only be written in place.
            std::string strReal;
            if (char* pszReal = realpath(pszFileName, nullptr))
            {
                strReal = pszReal;
                std::free(pszReal);
            }
            struct stat oReal;
            if (!S_ISREG(oInfo.st_mode) || strReal.empty() || stat(strReal.c_str(), &oReal) != 0 ||
                oReal.st_dev != oInfo.st_dev || oReal.st_ino != oInfo.st_ino)
            {
                m_pFile.reset(std::fopen(pszFileName, "wb"));
                return;
            }
            m_strTarget = strReal;
            m_nMode = oInfo.st_mode & 07777;
            m_bKeepMode = true;
        }
        static std::atomic<unsigned> s_nCounter{0};
        std::string strDirectory = GetDirectoryPart(m_strTarget);
        m_strTemp = strDirectory + "." + GetFileNamePart(m_strTarget) + ".tmp" + std::to_string(getpid()) +
                    "." + std::to_string(s_nCounter++);
        // 0666 lets the umask decide the permissions of a new file, as a plain create would.
        int nFd = open(m_strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (nFd < 0)
        {
            const int nError = errno;
            m_strTemp.clear();
            // A folder that takes no new file may still hold a writable target: that one is
            // written in place, as without the temporary. Other faults (a full disk) leave the
            // old file alone.
            if (nError == EACCES || nError == EPERM || nError == EROFS)
            {
                m_pFile.reset(std::fopen(pszFileName, "wb"));
            }
            return;
        }
        if (m_bKeepMode)
        {
            (void)fchmod(nFd, m_nMode);
        }
        m_pFile.reset(fdopen(nFd, "wb"));
        if (!m_pFile)
        {
            close(nFd);
            Discard();
        }
    }

    ~CSaveTarget() { Discard(); }

    std::FILE* Get() const { return m_pFile.get(); }

    // Flushes, closes and puts the new file in place; false when any step failed.
    bool Commit(bool bWritten)
    {
        bWritten = std::fflush(m_pFile.get()) == 0 && bWritten;
        if (!m_strTemp.empty())
        {
            bWritten = fsync(fileno(m_pFile.get())) == 0 && bWritten;
        }
        bWritten = std::fclose(m_pFile.release()) == 0 && bWritten;
        if (bWritten && !m_strTemp.empty())
        {
            bWritten = std::rename(m_strTemp.c_str(), m_strTarget.c_str()) == 0;
            if (bWritten)
            {
                m_strTemp.clear();
            }
        }
        return bWritten;
    }

private:
    void Discard()
    {
        m_pFile.reset();
        if (!m_strTemp.empty())
        {
            unlink(m_strTemp.c_str());
            m_strTemp.clear();
        }
    }

    std::string m_strTarget;
    std::string m_strTemp;
    hexio::FilePtr m_pFile;
    mode_t m_nMode = 0;
    bool m_bKeepMode = false;
};

} // namespace hexsave
