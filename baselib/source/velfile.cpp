#include "velfile.h"

#include "velpath.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

extern char** environ;

namespace
{

void ReportBadFlags(int nFlags)
{
    std::fprintf(stderr, "Assertion failed: false (CVelFile::Open flags 0x%x)\n",
                 static_cast<unsigned>(nFlags));
}

} // namespace

CVelFile::CVelFile() = default;

CVelFile::CVelFile(int nHandle) : m_nHandle(nHandle) {}

CVelFile::CVelFile(const std::string& strName, int nFlags)
{
    Open(strName, nFlags);
}

CVelFile::~CVelFile()
{
    if (m_nHandle != -1 && m_bOpen)
        Close();
}

bool CVelFile::CheckHandle()
{
    if (m_nHandle != -1)
        return true;
    m_nLastError = EBADF;
    return false;
}

std::string CVelFile::GetName() const
{
    return m_strName;
}

void CVelFile::SetName(const std::string& strName)
{
    m_strName = strName;
}

std::string CVelFile::GetFileNamePart() const
{
    return ::GetFileNamePart(m_strName);
}

std::string CVelFile::GetDirectoryPart() const
{
    return ::GetDirectoryPart(m_strName);
}

bool CVelFile::Open(const std::string& strName, int nFlags)
{
    nFlags &= ~VELFILE_IGNORED;
    if (m_nHandle != -1 && m_bOpen)
        Close();
    m_nHandle = -1;
    m_bOpen = false;

    int nOpenFlags = 0;
    switch (nFlags & VELFILE_ACCESS_MASK)
    {
    case VELFILE_READ:
        nOpenFlags = O_RDONLY;
        break;
    case VELFILE_WRITE:
        nOpenFlags = O_WRONLY;
        break;
    case VELFILE_READWRITE:
        nOpenFlags = O_RDWR;
        break;
    default:
        ReportBadFlags(nFlags);
        nOpenFlags = O_PATH; // no access rights
        break;
    }
    // Sharing modes have no counterpart here: other processes may always open the file.
    if ((nFlags & VELFILE_SHARE_MASK) > VELFILE_SHARE_READWRITE)
        ReportBadFlags(nFlags);
    if (nFlags & VELFILE_NOINHERIT)
        nOpenFlags |= O_CLOEXEC;
    if (nFlags & VELFILE_CREATE)
        nOpenFlags |= (nFlags & VELFILE_NOTRUNCATE) ? O_CREAT : (O_CREAT | O_TRUNC);

    int nHandle;
    do
        nHandle = ::open(strName.c_str(), nOpenFlags, 0666);
    while (nHandle == -1 && errno == EINTR);
    if (nHandle == -1)
    {
        m_nLastError = errno;
        return false;
    }
    m_nHandle = nHandle;
    m_bOpen = true;
    return true;
}

int64_t CVelFile::Seek(int64_t nOffset, int nOrigin)
{
    if (!CheckHandle())
        return 0;
    const int nWhence = nOrigin == 1 ? SEEK_CUR : nOrigin == 2 ? SEEK_END : SEEK_SET;
    const off_t nPosition = ::lseek(m_nHandle, static_cast<off_t>(nOffset), nWhence);
    if (nPosition == static_cast<off_t>(-1))
    {
        m_nLastError = errno;
        return -1;
    }
    return static_cast<int64_t>(nPosition);
}

int64_t CVelFile::GetPosition()
{
    return Seek(0, 1);
}

int64_t CVelFile::GetLength()
{
    const int64_t nPosition = GetPosition();
    const int64_t nEnd = SeekToEnd();
    if (nPosition >= 0)
        Seek(nPosition, 0);
    return nEnd;
}

bool CVelFile::SetLength(int64_t nLength)
{
    if (!CheckHandle())
        return false;
    if (Seek(nLength, 0) < 0)
        return false;
    int nRc;
    do
        nRc = ::ftruncate(m_nHandle, static_cast<off_t>(nLength));
    while (nRc == -1 && errno == EINTR);
    if (nRc == -1)
    {
        m_nLastError = errno;
        return false;
    }
    return true;
}

size_t CVelFile::Read(void* pBuffer, size_t nCount)
{
    if (!CheckHandle() || pBuffer == nullptr || nCount == 0)
        return 0;
    char* pDest = static_cast<char*>(pBuffer);
    size_t nDone = 0;
    while (nDone < nCount)
    {
        const ssize_t nRead = ::read(m_nHandle, pDest + nDone, nCount - nDone);
        if (nRead < 0)
        {
            if (errno == EINTR)
                continue;
            m_nLastError = errno;
            break;
        }
        if (nRead == 0)
            break;
        nDone += static_cast<size_t>(nRead);
    }
    return nDone;
}

bool CVelFile::Write(const void* pBuffer, size_t nCount)
{
    if (!CheckHandle() || pBuffer == nullptr || nCount == 0)
        return false;
    const char* pSource = static_cast<const char*>(pBuffer);
    size_t nDone = 0;
    while (nDone < nCount)
    {
        const ssize_t nWritten = ::write(m_nHandle, pSource + nDone, nCount - nDone);
        if (nWritten < 0)
        {
            if (errno == EINTR)
                continue;
            m_nLastError = errno;
            return false;
        }
        if (nWritten == 0)
        {
            m_nLastError = EIO;
            return false;
        }
        nDone += static_cast<size_t>(nWritten);
    }
    return true;
}

bool CVelFile::Flush()
{
    if (!CheckHandle())
        return false;
    if (::fsync(m_nHandle) == -1)
    {
        m_nLastError = errno;
        return false;
    }
    return true;
}

bool CVelFile::Close()
{
    bool bOk = true;
    if (m_nHandle != -1)
    {
        // No retry on EINTR: the descriptor is released either way on Linux.
        if (::close(m_nHandle) == -1)
        {
            m_nLastError = errno;
            bOk = false;
        }
    }
    m_nHandle = -1;
    m_bOpen = false;
    return bOk;
}

bool CVelFile::Rename(const std::string& strOldPath, const std::string& strNewPath)
{
    return ::rename(strOldPath.c_str(), strNewPath.c_str()) == 0;
}

bool CVelFile::Remove(const std::string& strPath)
{
    return ::unlink(strPath.c_str()) == 0;
}

namespace
{

CVelTime ToVelTime(int64_t nSeconds, uint32_t nNanoseconds)
{
    const time_t nTime = static_cast<time_t>(nSeconds);
    struct tm oTm = {};
    if (gmtime_r(&nTime, &oTm) == nullptr)
        return CVelTime();
    return CVelTime(oTm.tm_mday, oTm.tm_mon + 1, oTm.tm_year + 1900, oTm.tm_hour, oTm.tm_min, oTm.tm_sec,
                    static_cast<int32_t>(nNanoseconds / 1000000));
}

} // namespace

bool GetFileInfo(const std::string& strPath, CVelFileInfo& oInfo)
{
    struct statx oStat = {};
    if (strPath.empty() ||
        ::statx(AT_FDCWD, strPath.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &oStat) != 0)
        return false;

    uint8_t nAttributes = 0;
    if ((oStat.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        nAttributes |= CVelFileInfo::ATTRIBUTE_READONLY;
    const std::string strName = GetFileNamePart(StripTrailingSeparator(strPath));
    if (!strName.empty() && strName[0] == '.' && strName != "." && strName != "..")
        nAttributes |= CVelFileInfo::ATTRIBUTE_HIDDEN;
    if (S_ISDIR(oStat.stx_mode))
        nAttributes |= CVelFileInfo::ATTRIBUTE_DIRECTORY;
    if (S_ISCHR(oStat.stx_mode) || S_ISBLK(oStat.stx_mode))
        nAttributes |= CVelFileInfo::ATTRIBUTE_DEVICE;
    oInfo.m_nAttributes = nAttributes;
    oInfo.m_nSize = oStat.stx_size;

    oInfo.m_oLastWriteTime = ToVelTime(oStat.stx_mtime.tv_sec, oStat.stx_mtime.tv_nsec);
    oInfo.m_oLastAccessTime = (oStat.stx_mask & STATX_ATIME) != 0
                                  ? ToVelTime(oStat.stx_atime.tv_sec, oStat.stx_atime.tv_nsec)
                                  : oInfo.m_oLastWriteTime;
    oInfo.m_oCreationTime = (oStat.stx_mask & STATX_BTIME) != 0
                                ? ToVelTime(oStat.stx_btime.tv_sec, oStat.stx_btime.tv_nsec)
                                : oInfo.m_oLastWriteTime;
    if (!oInfo.m_oLastAccessTime.IsValid())
        oInfo.m_oLastAccessTime = oInfo.m_oLastWriteTime;
    if (!oInfo.m_oCreationTime.IsValid())
        oInfo.m_oCreationTime = oInfo.m_oLastWriteTime;
    return true;
}

bool FileExists(const std::string& strPath)
{
    struct stat oStat;
    return !strPath.empty() && ::lstat(strPath.c_str(), &oStat) == 0;
}

namespace
{
thread_local bool t_bOwnDescriptorTable = false;

// The writes under way, and whether the process has begun to end (no write begins then). The
// list's lock is held for its links alone, never across a call into a file system: a write stuck
// in one (a hung network mount) holds only its own entry's lock.
CVelMutex g_oUnfinishedMutex;
CVelUnfinishedFile* g_poUnfinishedFirst = nullptr;
std::atomic<bool> g_bUnfinishedEnded{false};
// Set while an end's removal runs: a second end does not start another.
std::atomic<bool> g_bUnfinishedRemoving{false};
} // namespace

bool UnshareDescriptorTable()
{
    if (unshare(CLONE_FILES) != 0)
        return false;
    t_bOwnDescriptorTable = true;
    return true;
}

bool OnOwnDescriptorTable()
{
    return t_bOwnDescriptorTable;
}

CVelUnfinishedFile::CVelUnfinishedFile(std::string strPath) : m_strPath(std::move(strPath))
{
    List();
}

CVelUnfinishedFile::CVelUnfinishedFile(int nFolder, std::string strFolder)
    : m_strPath(std::move(strFolder)), m_nFolder(nFolder),
      m_nFolderThread(OnOwnDescriptorTable() ? static_cast<pid_t>(::gettid()) : 0)
{
    List();
}

void CVelUnfinishedFile::List()
{
    CVelMutexLock oLock(g_oUnfinishedMutex);
    if (g_bUnfinishedEnded.load())
        return;
    m_poNext = g_poUnfinishedFirst;
    if (m_poNext != nullptr)
        m_poNext->m_poPrevious = this;
    g_poUnfinishedFirst = this;
    m_bListed = true;
}

// Callers hold the list's lock.
void CVelUnfinishedFile::Unlist()
{
    if (!m_bListed)
        return;
    if (m_poPrevious != nullptr)
        m_poPrevious->m_poNext = m_poNext;
    else
        g_poUnfinishedFirst = m_poNext;
    if (m_poNext != nullptr)
        m_poNext->m_poPrevious = m_poPrevious;
    m_poNext = m_poPrevious = nullptr;
}

CVelUnfinishedFile::~CVelUnfinishedFile()
{
    if (m_nFolder >= 0)
        Remove();
    {
        CVelMutexLock oLock(g_oUnfinishedMutex);
        Unlist();
    }
    // The end may have come before the file was made, and removed nothing then.
    if (m_nFolder < 0 && m_bListed && g_bUnfinishedEnded.load() && m_bMade.load())
        ::unlink(m_strPath.c_str());
    if (m_nFolder >= 0)
        ::close(m_nFolder);
}

int CVelUnfinishedFile::Make(const std::string& strName, int nFlags, mode_t nMode)
{
    // Made and marked under the entry's lock, which the end takes before it looks: the end of a
    // process that a signal cuts short either finds the file made or makes it never be made.
    CVelMutexLock oLock(m_oStepLock);
    if (!m_bListed || g_bUnfinishedEnded.load())
    {
        errno = ECANCELED;
        return -1;
    }
    if (m_nFolder < 0 || !m_strName.empty())
    {
        errno = EBUSY;
        return -1;
    }
    // The name is taken before the file is made: a name that cannot be had (no memory for it)
    // leaves nothing on the disk.
    m_strName = strName;
    const int nFd = ::openat(m_nFolder, m_strName.c_str(), nFlags | O_CREAT | O_EXCL, nMode);
    if (nFd < 0)
        m_strName.clear();
    else
        m_bMade.store(true);
    return nFd;
}

bool CVelUnfinishedFile::PutInPlace(const std::string& strTarget)
{
    // Put in place and unmarked in one step: the end removes the file before or not at all.
    CVelMutexLock oLock(m_oStepLock);
    if (m_bRemovedForEnd)
    {
        errno = ECANCELED;
        return false;
    }
    if (m_strName.empty())
    {
        errno = ENOENT;
        return false;
    }
    if (::renameat(m_nFolder, m_strName.c_str(), m_nFolder, strTarget.c_str()) != 0)
        return false;
    m_strName.clear();
    m_bMade.store(false);
    return true;
}

void CVelUnfinishedFile::Remove()
{
    CVelMutexLock oLock(m_oStepLock);
    if (m_strName.empty())
        return;
    if (!m_bRemovedForEnd)
        ::unlinkat(m_nFolder, m_strName.c_str(), 0);
    m_strName.clear();
    m_bMade.store(false);
}

void CVelUnfinishedFile::RemoveForEnd()
{
    if (m_nFolder < 0)
    {
        ::unlink(m_strPath.c_str());
        return;
    }
    // In the process's table the folder's descriptor is the same for every thread of it.
    if ((m_nFolderThread == 0 && !OnOwnDescriptorTable()) || m_nFolderThread == ::gettid())
    {
        ::unlinkat(m_nFolder, m_strName.c_str(), 0);
        return;
    }
    // Elsewhere the number names another file, or none. The writing thread's table is reached
    // through its entry in /proc; without that, the folder's path (relative to the working
    // directory, which every thread shares) serves where it still fits in a path.
    // Nothing is allocated here: the end of a process may be short of memory too.
    const int nThread = m_nFolderThread != 0 ? m_nFolderThread : ::getpid();
    char szFolder[64];
    std::snprintf(szFolder, sizeof szFolder, "/proc/self/task/%d/fd/%d", nThread, m_nFolder);
    char szPath[PATH_MAX];
    struct stat oFolder;
    if (::stat(szFolder, &oFolder) == 0)
    {
        std::snprintf(szPath, sizeof szPath, "%s/%s", szFolder, m_strName.c_str());
        ::unlinkat(AT_FDCWD, szPath, 0);
        return;
    }
    const int nLength = std::snprintf(szPath, sizeof szPath, "%s/%s", m_strPath.c_str(), m_strName.c_str());
    if (nLength > 0 && static_cast<size_t>(nLength) < sizeof szPath)
        ::unlinkat(AT_FDCWD, szPath, 0);
}

namespace
{
// A lock taken by a point in time or not at all, held to the end of the block.
class CLockedBy
{
public:
    CLockedBy(CVelMutex& oMutex, std::chrono::steady_clock::time_point oBy) : m_oMutex(oMutex)
    {
        const auto oLeft =
            std::chrono::ceil<std::chrono::milliseconds>(oBy - std::chrono::steady_clock::now());
        m_bHeld = m_oMutex.Lock(static_cast<int>(std::clamp<int64_t>(oLeft.count(), 0, INT_MAX))) == 0;
    }
    ~CLockedBy()
    {
        if (m_bHeld)
            m_oMutex.Unlock();
    }
    CLockedBy(const CLockedBy&) = delete;
    CLockedBy& operator=(const CLockedBy&) = delete;

    bool Held() const { return m_bHeld; }

private:
    CVelMutex& m_oMutex;
    bool m_bHeld = false;
};
} // namespace

void RemoveUnfinishedFilesBy(std::chrono::steady_clock::time_point oBy)
{
    // Before any lock: a write that lists or makes its file from now on finds the end begun.
    g_bUnfinishedEnded.store(true);
    const CLockedBy oList(g_oUnfinishedMutex, oBy);
    if (!oList.Held())
        return;
    for (CVelUnfinishedFile* poFile = g_poUnfinishedFirst; poFile != nullptr; poFile = poFile->m_poNext)
    {
        if (poFile->m_nFolder < 0)
        {
            // By path: the writer holds nothing while it writes.
            if (poFile->m_bMade.load())
                poFile->RemoveForEnd();
            continue;
        }
        // A write that holds its entry past the bound is stuck in its file system: its file is
        // left, the others' go.
        const CLockedBy oStep(poFile->m_oStepLock, oBy);
        if (oStep.Held() && poFile->m_bMade.load() && !poFile->m_bRemovedForEnd)
        {
            poFile->RemoveForEnd();
            poFile->m_bRemovedForEnd = true;
        }
    }
}

namespace
{
// What the end's removal and the thread that waits for it share; it outlives the waiter when the
// removal is stuck in a file system past its bound.
struct CUnfinishedRemoval
{
    std::mutex m_oLock;
    std::condition_variable m_oDone;
    bool m_bDone = false;
};
} // namespace

void RemoveUnfinishedFiles()
{
    const auto oNow = std::chrono::steady_clock::now();
    const auto oBy = oNow + std::chrono::milliseconds(UNFINISHED_END_BOUND_MS);
    // The locks are waited for in the first half of the bound: what they let the removal reach has
    // the second half to go.
    const auto oLocksBy = oNow + std::chrono::milliseconds(UNFINISHED_END_BOUND_MS / 2);
    if (g_bUnfinishedRemoving.exchange(true))
    {
        // Another end's removal runs (or is stuck): it covers every listed file.
        g_bUnfinishedEnded.store(true);
        return;
    }
    // The removal runs on a thread of its own: a removal in a file system that does not answer
    // (a hung network mount) holds that thread, not the end, past the bound. Where no thread or
    // memory is left for it, it runs here, its locks still taken within the bound.
    std::shared_ptr<CUnfinishedRemoval> poRemoval;
    try
    {
        poRemoval = std::make_shared<CUnfinishedRemoval>();
        std::thread(
            [poRemoval, oLocksBy]
            {
                RemoveUnfinishedFilesBy(oLocksBy);
                std::lock_guard<std::mutex> oLock(poRemoval->m_oLock);
                poRemoval->m_bDone = true;
                poRemoval->m_oDone.notify_all();
                g_bUnfinishedRemoving.store(false);
            })
            .detach();
    }
    catch (const std::exception&)
    {
        RemoveUnfinishedFilesBy(oLocksBy);
        g_bUnfinishedRemoving.store(false);
        return;
    }
    std::unique_lock<std::mutex> oLock(poRemoval->m_oLock);
    poRemoval->m_oDone.wait_until(oLock, oBy, [&] { return poRemoval->m_bDone; });
}

int SpawnAndWait(const std::string& strProgram, const std::vector<std::string>& oArguments)
{
    std::vector<char*> oArgv;
    for (const std::string& strArgument : oArguments)
        oArgv.push_back(const_cast<char*>(strArgument.c_str()));
    if (oArgv.empty())
        oArgv.push_back(const_cast<char*>(strProgram.c_str()));
    oArgv.push_back(nullptr);

    pid_t nPid = 0;
    if (::posix_spawnp(&nPid, strProgram.c_str(), nullptr, nullptr, oArgv.data(), environ) != 0)
        return -1;
    int nStatus = 0;
    pid_t nRc;
    do
        nRc = ::waitpid(nPid, &nStatus, 0);
    while (nRc == -1 && errno == EINTR);
    if (nRc == -1)
        return -1;
    if (WIFEXITED(nStatus))
        return WEXITSTATUS(nStatus);
    if (WIFSIGNALED(nStatus))
        return 128 + WTERMSIG(nStatus);
    return -1;
}

CVelProcessInfo::CVelProcessInfo()
{
    Refresh();
}

CVelProcessInfo::~CVelProcessInfo() = default;

void CVelProcessInfo::Refresh()
{
    m_nProcessId = static_cast<uint32_t>(::getpid());
    m_nThreadId = static_cast<uint32_t>(::syscall(SYS_gettid));
    std::ifstream oCmdLine("/proc/self/cmdline", std::ios::binary);
    std::string strRaw((std::istreambuf_iterator<char>(oCmdLine)), std::istreambuf_iterator<char>());
    while (!strRaw.empty() && strRaw.back() == '\0')
        strRaw.pop_back();
    for (char& c : strRaw)
    {
        if (c == '\0')
            c = ' ';
    }
    m_strCommandLine = strRaw;
}

bool WriteStreamWithin(std::FILE* poStream, const std::string& strText, std::chrono::milliseconds oBound)
{
    if (poStream == nullptr)
        return false;
    const auto oEnd = std::chrono::steady_clock::now() + oBound;
    while (ftrylockfile(poStream) != 0)
    {
        if (std::chrono::steady_clock::now() >= oEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A pipe that reports room takes at least a page without blocking: more than a line and a
    // standard stream's buffer. A descriptor that is closed or has no reader fails at once.
    bool bRoom = true;
    const int iFd = fileno(poStream);
    if (iFd >= 0)
    {
        for (;;)
        {
            const auto oLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                oEnd - std::chrono::steady_clock::now());
            pollfd oPoll{iFd, POLLOUT, 0};
            const int iReady = poll(&oPoll, 1, static_cast<int>(std::max<int64_t>(0, oLeft.count())));
            if (iReady < 0 && errno == EINTR)
                continue;
            bRoom = iReady != 0;
            break;
        }
    }
    bool bWritten = false;
    if (bRoom)
    {
        bWritten = fwrite_unlocked(strText.data(), 1, strText.size(), poStream) == strText.size();
        bWritten = fflush_unlocked(poStream) == 0 && bWritten;
    }
    funlockfile(poStream);
    return bWritten;
}
