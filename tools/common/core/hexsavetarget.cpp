// Where a hex file is saved: the new file beside the target, or the target itself.
#include "hexsavetarget.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hexsave
{

namespace
{
// New files tried before a save gives up when every name is taken (left behind by processes
// that were killed while saving and had this process's number).
constexpr int kMaxTemporaryNames = 64;
} // namespace

CSaveTarget::CSaveTarget(const char* pszFileName)
{
    // Opening the target tells whether the user may write it before anything is written. It
    // does not wait: a pipe without a reader fails at once (ENXIO) instead of blocking until one
    // comes. Nothing is truncated yet.
    CFd oTarget(open(pszFileName, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (oTarget.Get() < 0)
    {
        // Only a missing file is made; every other refusal ends the save here.
        if (errno == ENOENT)
        {
            OpenTemporary(pszFileName, 0, false);
        }
        return;
    }
    struct stat oInfo;
    if (fstat(oTarget.Get(), &oInfo) != 0)
    {
        return;
    }
    if (!S_ISREG(oInfo.st_mode))
    {
        WriteInPlace(std::move(oTarget), false);
        return;
    }
    // Replace the file a symbolic link points to, not the link. A file without a name of its
    // own (an open descriptor's /proc entry), or whose real name is longer than a path may be,
    // can only be written in place.
    std::string strTarget = pszFileName;
    struct stat oLink;
    if (lstat(pszFileName, &oLink) != 0 || S_ISLNK(oLink.st_mode))
    {
        char* pszReal = realpath(pszFileName, nullptr);
        struct stat oReal;
        const bool bSame = pszReal != nullptr && stat(pszReal, &oReal) == 0 && oReal.st_dev == oInfo.st_dev &&
                           oReal.st_ino == oInfo.st_ino;
        if (bSame)
        {
            strTarget = pszReal;
        }
        std::free(pszReal);
        if (!bSame)
        {
            WriteInPlace(std::move(oTarget), true);
            return;
        }
    }
    if (!OpenTemporary(strTarget, oInfo.st_mode & 07777, true))
    {
        // A folder that takes no new file may still hold a writable target: that one is
        // written in place, as without the new file. Other faults (a full disk) leave the old
        // file alone.
        if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG)
        {
            WriteInPlace(std::move(oTarget), true);
        }
    }
}

CSaveTarget::~CSaveTarget()
{
    Discard();
}

bool CSaveTarget::OpenTemporary(const std::string& strTarget, mode_t nMode, bool bKeepMode)
{
    // The new file is made through the folder's descriptor under a short name of fixed length,
    // so that it fits wherever the target's own name fits, also beside a name of the longest
    // length a folder takes and in a folder whose path is nearly as long as a path may be.
    const size_t nSlash = strTarget.rfind('/');
    const std::string strFolder = nSlash == std::string::npos ? "."
                                  : nSlash == 0               ? "/"
                                                              : strTarget.substr(0, nSlash);
    std::string strName = nSlash == std::string::npos ? strTarget : strTarget.substr(nSlash + 1);
    if (strName.empty())
    {
        errno = EISDIR;
        return false;
    }
    CFd oFolder(open(strFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (oFolder.Get() < 0)
    {
        return false;
    }
    static std::atomic<unsigned> s_nCounter{0};
    for (int nTry = 0; nTry < kMaxTemporaryNames; ++nTry)
    {
        char szTemp[32];
        std::snprintf(szTemp, sizeof szTemp, ".%08x%08x.tmp", static_cast<unsigned>(getpid()),
                      s_nCounter.fetch_add(1));
        // 0666 lets the umask decide the permissions of a new file, as a plain create would.
        CFd oFile(openat(oFolder.Get(), szTemp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (oFile.Get() < 0)
        {
            if (errno == EEXIST)
            {
                continue;
            }
            return false;
        }
        if (bKeepMode)
        {
            (void)fchmod(oFile.Get(), nMode);
        }
        m_oFolder = std::move(oFolder);
        m_strName = std::move(strName);
        m_strTemp = szTemp;
        m_pFile.reset(fdopen(oFile.Get(), "wb"));
        if (!m_pFile)
        {
            const int nError = errno;
            Discard();
            errno = nError;
            return false;
        }
        oFile.Release();
        return true;
    }
    errno = EEXIST;
    return false;
}

void CSaveTarget::WriteInPlace(CFd oTarget, bool bTruncate)
{
    // Writes wait as they would on any target: the open alone was not to wait.
    const int nFlags = fcntl(oTarget.Get(), F_GETFL);
    if (nFlags < 0 || fcntl(oTarget.Get(), F_SETFL, nFlags & ~O_NONBLOCK) != 0 ||
        (bTruncate && ftruncate(oTarget.Get(), 0) != 0))
    {
        return;
    }
    m_pFile.reset(fdopen(oTarget.Get(), "wb"));
    if (m_pFile)
    {
        oTarget.Release();
    }
}

bool CSaveTarget::Commit(bool bWritten)
{
    bWritten = std::fflush(m_pFile.get()) == 0 && bWritten;
    if (!m_strTemp.empty())
    {
        bWritten = fsync(fileno(m_pFile.get())) == 0 && bWritten;
    }
    bWritten = std::fclose(m_pFile.release()) == 0 && bWritten;
    if (bWritten && !m_strTemp.empty())
    {
        bWritten = renameat(m_oFolder.Get(), m_strTemp.c_str(), m_oFolder.Get(), m_strName.c_str()) == 0;
        if (bWritten)
        {
            m_strTemp.clear();
        }
    }
    return bWritten;
}

void CSaveTarget::Discard()
{
    m_pFile.reset();
    if (!m_strTemp.empty())
    {
        unlinkat(m_oFolder.Get(), m_strTemp.c_str(), 0);
        m_strTemp.clear();
    }
}

} // namespace hexsave
