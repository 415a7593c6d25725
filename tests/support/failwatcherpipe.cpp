// Preloaded into the program (LD_PRELOAD) by the tests of a run whose signal watcher cannot be
// made: the first pipe2 asked for with O_CLOEXEC alone, the watcher's self-pipe, fails with EMFILE
// as in a process out of descriptors; every other call goes through. Where FAILWATCHERPIPE_SIGNAL
// names a signal number, the process sends itself that signal right then: at that moment the
// program still holds the terminating signals blocked while it builds its application object, so
// the signal waits for the very moment it lets them in.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace
{
std::atomic<bool> g_failed{false};
}

extern "C" int pipe2(int fds[2], int flags)
{
    using Pipe2 = int (*)(int*, int);
    static const Pipe2 next = reinterpret_cast<Pipe2>(dlsym(RTLD_NEXT, "pipe2"));
    if (flags == O_CLOEXEC && !g_failed.exchange(true))
    {
        if (const char* signal = std::getenv("FAILWATCHERPIPE_SIGNAL"))
            kill(getpid(), std::atoi(signal));
        errno = EMFILE;
        return -1;
    }
    return next != nullptr ? next(fds, flags) : (errno = ENOSYS, -1);
}
