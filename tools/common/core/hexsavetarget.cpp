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
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace hexsave
{

namespace
{
// New files tried before a save gives up when every name is taken (left behind by processes
// that were killed while saving and had this process's number).
constexpr int kMaxTemporaryNames = 64;

// Symbolic links followed to the file a save makes, as many as the system follows in a path.
constexpr int kMaxLinkHops = 40;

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

// Follows the symbolic links that strPath names, one after the other, to the name of the file that
// none of them points past: the file a save through them makes. True with that name when it is
// missing (or strPath is no link); false with errno otherwise (a file made there meanwhile,
// EEXIST; a loop of links, ELOOP).
bool ResolveDanglingLink(std::string& strPath)
{
    for (int nHop = 0; nHop < kMaxLinkHops; ++nHop)
    {
        struct stat oInfo;
        if (lstat(strPath.c_str(), &oInfo) != 0)
        {
            return errno == ENOENT;
        }
        if (!S_ISLNK(oInfo.st_mode))
        {
            errno = EEXIST;
            return false;
        }
        std::array<char, PATH_MAX> aLink;
        const ssize_t nLength = readlink(strPath.c_str(), aLink.data(), aLink.size());
        if (nLength <= 0)
        {
            errno = nLength < 0 ? errno : ENOENT;
            return false;
        }
        if (static_cast<size_t>(nLength) >= aLink.size())
        {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string strLink(aLink.data(), static_cast<size_t>(nLength));
        // A relative link is read from the folder that holds it.
        const size_t nSlash = strPath.rfind('/');
        strPath = strLink.front() == '/' || nSlash == std::string::npos
                      ? strLink
                      : strPath.substr(0, nSlash + 1) + strLink;
    }
    errno = ELOOP;
    return false;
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
            // A symbolic link to a file yet to be made keeps being the link: the file is made
            // where it points, through a new file beside it as a plain create is.
            std::string strTarget = pszFileName;
            if (!ResolveDanglingLink(strTarget))
            {
                NoteCreateFailure();
                return;
            }
            if (OpenTemporary(strTarget, nullptr))
            {
                return;
            }
            if (errno != EEXIST)
            {
                NoteCreateFailure();
                return;
            }
            // Every name of a new file beside it is taken: the file is made under its own.
            CFd oNew(open(strTarget.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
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
    {
        CFd oFolder(open(strFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (oFolder.Get() < 0)
        {
            return false;
        }
        // Listed for the end of the process from here on; once it has begun, no new file is made.
        m_oNew.emplace(oFolder.Release(), std::move(strFolder));
    }
    static std::atomic<unsigned> s_nCounter{0};
    for (int nTry = 0; nTry < kMaxTemporaryNames; ++nTry)
    {
        char szTemp[32];
        std::snprintf(szTemp, sizeof szTemp, ".%08x%08x.tmp", static_cast<unsigned>(getpid()),
                      s_nCounter.fetch_add(1));
        // Made before the file: a name that cannot be had leaves nothing on the disk.
        std::string strTemp(szTemp);
        // 0666 lets the umask decide the permissions of a new file, as a plain create would. One
        // that replaces a file is the user's alone until it has that file's owner and permissions.
        CFd oFile(m_oNew->Make(strTemp, O_WRONLY | O_CLOEXEC, pReplaced != nullptr ? 0600 : 0666));
        if (oFile.Get() < 0)
        {
            if (errno == EEXIST)
            {
                continue;
            }
            const int nError = errno;
            m_oNew.reset();
            errno = nError;
            return false;
        }
        m_strName = std::move(strName);
        if (pReplaced != nullptr && !TakeOver(oFile.Get(), *pReplaced))
        {
            m_oNew.reset();
            errno = EPERM;
            return false;
        }
        m_pFile.reset(fdopen(oFile.Get(), "wb"));
        if (!m_pFile)
        {
            const int nError = errno;
            m_oNew.reset();
            errno = nError;
            return false;
        }
        oFile.Release();
        return true;
    }
    m_oNew.reset();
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
    if (m_oNew)
    {
        bWritten = fsync(fileno(m_pFile.get())) == 0 && bWritten;
    }
    bWritten = std::fclose(m_pFile.release()) == 0 && bWritten;
    if (bWritten && m_oNew)
    {
        // The end of a process cut short removes the new file before it is put in place or not at
        // all.
        bWritten = m_oNew->PutInPlace(m_strName);
    }
    return bWritten;
}

void CSaveTarget::Discard()
{
    m_pFile.reset();
    // A new file not put in place goes with its entry.
    m_oNew.reset();
}

void RemovePendingTemporaries()
{
    RemoveUnfinishedFiles();
}

} // namespace hexsave
