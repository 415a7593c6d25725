// A slow disk for the tests of a program's end: preloaded into the program (LD_PRELOAD), it holds
// every fsync for SLOWFS_FSYNC_MS milliseconds, and every rename whose old path contains
// SLOWFS_RENAME_MATCH for SLOWFS_RENAME_MS, before it does the call. A test signals the program
// while it waits there, at the moment a slow disk would keep it. Built without sanitizers: it is
// loaded before their run time.
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace
{

long g_nFsyncMs = 0;
long g_nRenameMs = 0;
const char* g_pszRenameMatch = nullptr;

using FsyncCall = int (*)(int);
using RenameCall = int (*)(const char*, const char*);
FsyncCall g_pfnFsync = nullptr;
RenameCall g_pfnRename = nullptr;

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
    g_pfnFsync = reinterpret_cast<FsyncCall>(dlsym(RTLD_NEXT, "fsync"));
    g_pfnRename = reinterpret_cast<RenameCall>(dlsym(RTLD_NEXT, "rename"));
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

} // namespace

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
