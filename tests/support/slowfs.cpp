// A slow disk for the tests of a program's end: preloaded into the program (LD_PRELOAD), it holds
// every fsync for SLOWFS_FSYNC_MS milliseconds, every rename whose old path contains
// SLOWFS_RENAME_MATCH for SLOWFS_RENAME_MS, and every open whose path contains SLOWFS_OPEN_MATCH
// for SLOWFS_OPEN_MS, before it does the call. An open held makes the file SLOWFS_OPEN_MARK first,
// so that a test knows the program waits there. A test signals the program while it waits, at the
// moment a slow disk would keep it. Built without sanitizers: it is loaded before their run time.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace
{

long g_nFsyncMs = 0;
long g_nRenameMs = 0;
const char* g_pszRenameMatch = nullptr;
long g_nOpenMs = 0;
const char* g_pszOpenMatch = nullptr;
const char* g_pszOpenMark = nullptr;

using FsyncCall = int (*)(int);
using RenameCall = int (*)(const char*, const char*);
using OpenCall = int (*)(const char*, int, ...);
FsyncCall g_pfnFsync = nullptr;
RenameCall g_pfnRename = nullptr;
OpenCall g_pfnOpen = nullptr;
OpenCall g_pfnOpen64 = nullptr;

long Milliseconds(const char* pszName)
{
    const char* pszValue = std::getenv(pszName);
    return pszValue != nullptr ? std::strtol(pszValue, nullptr, 10) : 0;
}

// Read once, before the program's threads run: the program changes its environment later.
__attribute__((constructor)) void ReadSettings()
{
    g_nFsyncMs = Milliseconds("SLOWFS_FSYNC_MS");
    g_nRenameMs = Milliseconds("SLOWFS_RENAME_MS");
    if (const char* pszMatch = std::getenv("SLOWFS_RENAME_MATCH"))
        g_pszRenameMatch = strdup(pszMatch);
    g_nOpenMs = Milliseconds("SLOWFS_OPEN_MS");
    if (const char* pszMatch = std::getenv("SLOWFS_OPEN_MATCH"))
        g_pszOpenMatch = strdup(pszMatch);
    if (const char* pszMark = std::getenv("SLOWFS_OPEN_MARK"))
        g_pszOpenMark = strdup(pszMark);
    g_pfnFsync = reinterpret_cast<FsyncCall>(dlsym(RTLD_NEXT, "fsync"));
    g_pfnRename = reinterpret_cast<RenameCall>(dlsym(RTLD_NEXT, "rename"));
    g_pfnOpen = reinterpret_cast<OpenCall>(dlsym(RTLD_NEXT, "open"));
    g_pfnOpen64 = reinterpret_cast<OpenCall>(dlsym(RTLD_NEXT, "open64"));
}

// The whole time, also when a signal's handler interrupts the wait.
void Hold(long nMs)
{
    if (nMs <= 0)
        return;
    timespec oLeft{nMs / 1000, (nMs % 1000) * 1000000};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &oLeft, &oLeft) == EINTR)
    {
    }
}

// An open of a matching path: the mark first, then the hold.
void HoldOpen(const char* pszPath)
{
    if (g_pszOpenMatch == nullptr || pszPath == nullptr || std::strstr(pszPath, g_pszOpenMatch) == nullptr)
        return;
    if (g_pszOpenMark != nullptr)
    {
        const int nMark = g_pfnOpen(g_pszOpenMark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (nMark >= 0)
            close(nMark);
    }
    Hold(g_nOpenMs);
}

// The mode argument is there only where the flags ask for one.
mode_t ModeOf(int nFlags, va_list oArguments)
{
    return (nFlags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(oArguments, int)) : 0;
}

} // namespace

extern "C" int open(const char* pszPath, int nFlags, ...)
{
    va_list oArguments;
    va_start(oArguments, nFlags);
    const mode_t nMode = ModeOf(nFlags, oArguments);
    va_end(oArguments);
    HoldOpen(pszPath);
    // Another library's constructor may open a file before this one's has run.
    if (g_pfnOpen == nullptr)
        g_pfnOpen = reinterpret_cast<OpenCall>(dlsym(RTLD_NEXT, "open"));
    return g_pfnOpen(pszPath, nFlags, nMode);
}

extern "C" int open64(const char* pszPath, int nFlags, ...)
{
    va_list oArguments;
    va_start(oArguments, nFlags);
    const mode_t nMode = ModeOf(nFlags, oArguments);
    va_end(oArguments);
    HoldOpen(pszPath);
    if (g_pfnOpen64 == nullptr)
        g_pfnOpen64 = reinterpret_cast<OpenCall>(dlsym(RTLD_NEXT, "open64"));
    return g_pfnOpen64(pszPath, nFlags, nMode);
}

extern "C" int fsync(int nFd)
{
    Hold(g_nFsyncMs);
    return g_pfnFsync(nFd);
}

extern "C" int rename(const char* pszOld, const char* pszNew)
{
    if (g_pszRenameMatch != nullptr && pszOld != nullptr && std::strstr(pszOld, g_pszRenameMatch) != nullptr)
        Hold(g_nRenameMs);
    return g_pfnRename(pszOld, pszNew);
}
