// Where a hex file is saved: the new file beside the target, or the target itself.
#include "hexsavetarget.h"

#include "velfile.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace hexsave
{

namespace
{
// The new files not yet put in place, listed through their targets, and whether the process has
// begun to end (no new file is made then).
std::mutex g_oPendingMutex;
CSaveTarget* g_pPendingFirst = nullptr;
bool g_bPendingEnded = false;

// New files tried before a save gives up when every name is taken (left behind by processes
// that were killed while saving and had this process's number).
constexpr int kMaxTemporaryNames = 64;

// True when the file carries extended attributes (an access list among them) that a new file
// would not have. The security label, which every new file gets from the system's policy, does
// not count.
bool HasExtendedAttributes(int nFd)
{
    std::array<char, 4096> aNames;
    const ssize_t nLength = flistxattr(nFd, aNames.data(), aNames.size());
    if (nLength < 0)
    {
        // More names than fit are some; a file system without such attributes has none.
        return errno == ERANGE;
    }
    for (size_t nAt = 0; nAt < static_cast<size_t>(nLength);)
    {
        const char* pszName = aNames.data() + nAt;
        if (std::strcmp(pszName, "security.selinux") != 0)
        {
            return true;
        }
        nAt += std::strlen(pszName) + 1;
    }
    return false;
}

// True when the file is the root of a mount of its own (a single file bound into place): a
// rename cannot replace it.
bool IsMountPoint(int nFd)
{
    struct statx oInfo;
    return statx(nFd, "", AT_EMPTY_PATH, 0, &oInfo) == 0 &&
           (oInfo.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (oInfo.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Gives the new file the owner, group and permissions of the file it replaces; false when it
// cannot have them (the file of another user, a group the user is no member of), so that the
// replacement would change who may read or write the file.
bool TakeOver(int nFd, const struct stat& oReplaced)
{
    struct stat oNew;
    if (fstat(nFd, &oNew) != 0)
    {
        return false;
    }
    if (oNew.st_uid != oReplaced.st_uid || oNew.st_gid != oReplaced.st_gid)
    {
        if (fchown(nFd, oNew.st_uid != oReplaced.st_uid ? oReplaced.st_uid : static_cast<uid_t>(-1),
                   oNew.st_gid != oReplaced.st_gid ? oReplaced.st_gid : static_cast<gid_t>(-1)) != 0)
        {
            return false;
        }
    }
    // After the owner: a change of owner clears the set-ID bits.
    return fchmod(nFd, oReplaced.st_mode & 07777) == 0;
}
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
            struct stat oLink;
            if (lstat(pszFileName, &oLink) == 0 && S_ISLNK(oLink.st_mode))
            {
                // A symbolic link to a file yet to be made keeps being the link: the file is made
                // where it points, as a plain create does, and written there.
                CFd oNew(open(pszFileName, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
                struct stat oNewInfo;
                if (oNew.Get() < 0)
                {
                    NoteCreateFailure();
                }
                else if (fstat(oNew.Get(), &oNewInfo) == 0)
                {
                    WriteInPlace(std::move(oNew), S_ISREG(oNewInfo.st_mode));
                }
                return;
            }
            if (OpenTemporary(pszFileName, nullptr))
            {
                return;
            }
            if (errno != EEXIST)
            {
                NoteCreateFailure();
                return;
            }
            // Every name of a new file beside it is taken: the file is made under its own.
            CFd oNew(open(pszFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
            if (oNew.Get() < 0)
            {
                NoteCreateFailure();
                return;
            }
            WriteInPlace(std::move(oNew), false);
        }
        return;
    }
    struct stat oInfo;
    if (fstat(oTarget.Get(), &oInfo) != 0)
    {
        return;
    }
    // A file of several names (hard links) keeps them all, and one with extended attributes
    // keeps those, only when it is written in place; a mounted file can only be written so.
    if (!S_ISREG(oInfo.st_mode) || oInfo.st_nlink > 1 || HasExtendedAttributes(oTarget.Get()) ||
        IsMountPoint(oTarget.Get()))
    {
        WriteInPlace(std::move(oTarget), S_ISREG(oInfo.st_mode));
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
    if (!OpenTemporary(strTarget, &oInfo))
    {
        // A folder that takes no new file may still hold a writable target: that one is
        // written in place, as without the new file; so is a file whose owner or group the new
        // file cannot have, and one beside which every name of a new file is taken. Other
        // faults (a full disk) leave the old file alone.
        if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG || errno == EEXIST)
        {
            WriteInPlace(std::move(oTarget), true);
        }
        else
        {
            NoteCreateFailure();
        }
    }
}

int CSaveTarget::DescriptorsFor(const char* pszFileName)
{
    // The constructor holds the target open while OpenTemporary opens the folder and the new
    // file; without a target (or through a link to none) it opens at most the two of those.
    struct stat oInfo;
    return stat(pszFileName, &oInfo) == 0 ? 3 : 2;
}

void CSaveTarget::NoteCreateFailure()
{
    // No free block or no free inode: the same full disk that a write can run into.
    m_bDiskFull = errno == ENOSPC || errno == EDQUOT;
}

CSaveTarget::~CSaveTarget()
{
    Discard();
}

bool CSaveTarget::OpenTemporary(const std::string& strTarget, const struct stat* pReplaced)
{
    // The new file is made through the folder's descriptor under a short name of fixed length,
    // so that it fits wherever the target's own name fits, also beside a name of the longest
    // length a folder takes and in a folder whose path is nearly as long as a path may be.
    const size_t nSlash = strTarget.rfind('/');
    std::string strFolder = nSlash == std::string::npos ? "."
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
        // Made before the file: a name that cannot be had leaves nothing on the disk.
        std::string strTemp(szTemp);
        CFd oFile;
        int nError = 0;
        {
            // Made and listed in one step: the end of a process that a signal cuts short either
            // finds the new file listed or makes none.
            std::lock_guard<std::mutex> oLock(g_oPendingMutex);
            if (g_bPendingEnded)
            {
                errno = ECANCELED;
                return false;
            }
            // 0666 lets the umask decide the permissions of a new file, as a plain create would.
            // One that replaces a file is the user's alone until it has that file's owner and
            // permissions.
            oFile = CFd(openat(oFolder.Get(), szTemp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                               pReplaced != nullptr ? 0600 : 0666));
            nError = errno;
            if (oFile.Get() >= 0)
            {
                m_oFolder = std::move(oFolder);
                m_strFolder = std::move(strFolder);
                m_nFolderThread = OnOwnDescriptorTable() ? gettid() : 0;
                m_strName = std::move(strName);
                m_strTemp = std::move(strTemp);
                ListPending();
            }
        }
        if (oFile.Get() < 0)
        {
            if (nError == EEXIST)
            {
                continue;
            }
            errno = nError;
            return false;
        }
        if (pReplaced != nullptr && !TakeOver(oFile.Get(), *pReplaced))
        {
            Discard();
            m_oFolder = CFd();
            errno = EPERM;
            return false;
        }
        m_pFile.reset(fdopen(oFile.Get(), "wb"));
        if (!m_pFile)
        {
            nError = errno;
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
        // Put in place and taken off the list in one step: the end of a process cut short removes
        // the new file before or not at all.
        std::lock_guard<std::mutex> oLock(g_oPendingMutex);
        bWritten = !m_bRemovedForEnd &&
                   renameat(m_oFolder.Get(), m_strTemp.c_str(), m_oFolder.Get(), m_strName.c_str()) == 0;
        if (bWritten)
        {
            UnlistPending();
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
        std::lock_guard<std::mutex> oLock(g_oPendingMutex);
        if (!m_bRemovedForEnd)
        {
            unlinkat(m_oFolder.Get(), m_strTemp.c_str(), 0);
        }
        UnlistPending();
        m_strTemp.clear();
    }
}

void CSaveTarget::ListPending()
{
    m_pPendingNext = g_pPendingFirst;
    m_pPendingPrevious = nullptr;
    if (g_pPendingFirst != nullptr)
    {
        g_pPendingFirst->m_pPendingPrevious = this;
    }
    g_pPendingFirst = this;
    m_bListed = true;
}

void CSaveTarget::UnlistPending()
{
    if (!m_bListed)
    {
        return;
    }
    if (m_pPendingPrevious != nullptr)
    {
        m_pPendingPrevious->m_pPendingNext = m_pPendingNext;
    }
    else
    {
        g_pPendingFirst = m_pPendingNext;
    }
    if (m_pPendingNext != nullptr)
    {
        m_pPendingNext->m_pPendingPrevious = m_pPendingPrevious;
    }
    m_pPendingNext = m_pPendingPrevious = nullptr;
    m_bListed = false;
}

void RemovePendingTemporaries()
{
    std::lock_guard<std::mutex> oLock(g_oPendingMutex);
    g_bPendingEnded = true;
    for (CSaveTarget* pTarget = g_pPendingFirst; pTarget != nullptr; pTarget = pTarget->m_pPendingNext)
    {
        if (!pTarget->m_bRemovedForEnd)
        {
            pTarget->RemoveForEnd();
            pTarget->m_bRemovedForEnd = true;
        }
    }
}

void CSaveTarget::RemoveForEnd()
{
    // In the process's table the folder's descriptor is the same for every thread of it.
    if ((m_nFolderThread == 0 && !OnOwnDescriptorTable()) || m_nFolderThread == gettid())
    {
        unlinkat(m_oFolder.Get(), m_strTemp.c_str(), 0);
        return;
    }
    // Elsewhere the number names another file, or none. The saving thread's table is reached
    // through its entry in /proc; without that, the folder's path (relative to the working
    // directory, which every thread shares) serves where it still fits in a path.
    // Nothing is allocated here: the end of a process may be short of memory too.
    const int nThread = m_nFolderThread != 0 ? m_nFolderThread : getpid();
    char szFolder[64];
    std::snprintf(szFolder, sizeof szFolder, "/proc/self/task/%d/fd/%d", nThread, m_oFolder.Get());
    char szPath[PATH_MAX];
    struct stat oFolder;
    if (stat(szFolder, &oFolder) == 0)
    {
        std::snprintf(szPath, sizeof szPath, "%s/%s", szFolder, m_strTemp.c_str());
        unlinkat(AT_FDCWD, szPath, 0);
        return;
    }
    const int nLength = std::snprintf(szPath, sizeof szPath, "%s/%s", m_strFolder.c_str(), m_strTemp.c_str());
    if (nLength > 0 && static_cast<size_t>(nLength) < sizeof szPath)
        unlinkat(AT_FDCWD, szPath, 0);
}

} // namespace hexsave
