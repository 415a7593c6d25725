/*
 * Starts CHM viewers as child processes and keeps them in one static list shared by all instances
 * and guarded by a timed mutex. Each lookup first reaps the viewers that have ended. The viewer is
 * searched for once, on PATH, and kept for every instance. All viewers are ended by EndViewersBy
 * (SIGTERM, a grace watched through each child's pidfd, then SIGKILL) when the last instance is
 * destroyed or EndViewers is called. s_bEnded then refuses new starts until the instance count
 * rises from zero again.
 */
#include "htmlhelp.h"

#include "velpath.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int CHtmlHelp::s_nInstances = 0;
bool CHtmlHelp::s_bViewerKnown = false;
std::string CHtmlHelp::s_oViewer;
std::timed_mutex CHtmlHelp::s_oChildrenMutex;
std::vector<CHtmlHelp::Child> CHtmlHelp::s_oChildren;
bool CHtmlHelp::s_bEnded = false;

namespace
{

bool IsExecutableFile(const std::string& path)
{
    struct stat info;
    // stat follows symbolic links; the file must be regular and executable for the real user, so a
    // plain text file named xchm is passed over.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// glibc 2.36 declares pidfd_open without C linkage for C++; the system call is the same.
int OpenPidFd(pid_t pid)
{
    // Returns -1 on failure; a negative pidfd means the child has no descriptor, and EndViewersBy
    // then kills it without a grace.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

std::string SearchPath(const char* name)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return std::string();
    const std::string list(path);
    std::size_t start = 0;
    // Using "<=" visits the empty entry after a trailing colon. For "a:", start reaches 2 == size
    // and yields "".
    while (start <= list.size())
    {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        std::string dir = list.substr(start, end - start);
        // Empty entries are skipped rather than meaning the current folder. For "::/k/:" only
        // "/k/" is tried, and as "/k/kchmviewer" with no doubled slash.
        if (!dir.empty())
        {
            const std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
            if (IsExecutableFile(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

// The program's environment without LC_ALL: the viewer chooses its locale from the
// user's settings, not from what the program set for itself.
std::vector<char*> ViewerEnvironment()
{
    std::vector<char*> env;
    // Only the pointers are collected, not the strings, so the result is used at once under the
    // caller's lock.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "LC_ALL=", 7) != 0)
            env.push_back(*entry);
    // posix_spawn needs a null-terminated environment array.
    env.push_back(nullptr);
    return env;
}

} // namespace

CHtmlHelp::CHtmlHelp(const char* helpFile) : m_oDirectory(GetModuleDirectory())
{
    {
        std::lock_guard<std::timed_mutex> lock(s_oChildrenMutex);
        // The first instance clears s_bEnded, so viewers can start again after EndViewers.
        if (s_nInstances++ == 0)
            s_bEnded = false;
    }
    SetHelpFile(helpFile);
    // When nothing is found, s_bViewerKnown stays false and the next instance searches again.
    if (!s_bViewerKnown)
        FindViewer();
}

CHtmlHelp::~CHtmlHelp()
{
    bool last;
    {
        std::lock_guard<std::timed_mutex> lock(s_oChildrenMutex);
        // EndViewers runs only after the lock is released, because it takes the same non-recursive
        // mutex.
        last = --s_nInstances == 0;
    }
    if (last)
        EndViewers();
}

void CHtmlHelp::SetHelpFile(const char* name)
{
    if (name != nullptr)
        m_oHelpFile = name;
}

void CHtmlHelp::FindViewer()
{
    for (const char* name : {"xchm", "kchmviewer"})
    {
        s_oViewer = SearchPath(name);
        if (!s_oViewer.empty())
        {
            s_bViewerKnown = true;
            return;
        }
    }
}

void CHtmlHelp::SetViewerOverride(const char* path)
{
    s_oViewer = path != nullptr ? path : "";
    s_bViewerKnown = path != nullptr;
}

bool CHtmlHelp::ShowHelp()
{
    return ShowTopic(0);
}

bool CHtmlHelp::ShowTopic(std::uintptr_t)
{
    // Held through the start: a viewer is either ended with the others or not started at all.
    std::lock_guard<std::timed_mutex> lock(s_oChildrenMutex);
    // Reaping first keeps a viewer that has already ended from blocking a new start for its file.
    ReapEnded();
    const std::string path = m_oDirectory + m_oHelpFile;
    if (s_bEnded || s_oViewer.empty() || access(path.c_str(), R_OK) != 0)
        return false;
    // Matching is by full path, so instances naming the same file share one viewer.
    for (const Child& child : s_oChildren)
        if (child.file == path)
            return true;

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    // The program blocks and ignores signals for its own reasons (its signal watcher,
    // SIGPIPE); the viewer starts with a clean mask and default dispositions.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Sockets, log files and pipes of the program stay with the program, also those
    // opened without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::vector<char*> env = ViewerEnvironment();
    // argv needs non-const char*, so the strings are copied.
    std::string viewer = s_oViewer;
    std::string file = path;
    char* argv[] = {viewer.data(), file.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, viewer.c_str(), &actions, &attr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return false;
    s_oChildren.push_back({pid, OpenPidFd(pid), path});
    return true;
}

pid_t CHtmlHelp::GetShowingViewer() const
{
    std::lock_guard<std::timed_mutex> lock(s_oChildrenMutex);
    ReapEnded();
    const std::string path = m_oDirectory + m_oHelpFile;
    for (const Child& child : s_oChildren)
        if (child.file == path)
            return child.pid;
    return 0;
}

std::vector<pid_t> CHtmlHelp::GetRunningViewers()
{
    std::lock_guard<std::timed_mutex> lock(s_oChildrenMutex);
    ReapEnded();
    std::vector<pid_t> pids;
    for (const Child& child : s_oChildren)
        pids.push_back(child.pid);
    return pids;
}

void CHtmlHelp::ReapEnded()
{
    for (auto it = s_oChildren.begin(); it != s_oChildren.end();)
    {
        // A result of 0 means the child is still running. ECHILD means the child is no longer ours
        // to wait for, so it is dropped as well.
        const pid_t got = waitpid(it->pid, nullptr, WNOHANG);
        if (got == it->pid || (got < 0 && errno == ECHILD))
        {
            if (it->pidfd >= 0)
                close(it->pidfd);
            it = s_oChildren.erase(it);
        }
        else
            ++it;
    }
}

void CHtmlHelp::EndViewers()
{
    EndViewersBy(std::chrono::steady_clock::time_point::max());
}

void CHtmlHelp::EndViewersBy(std::chrono::steady_clock::time_point deadline)
{
    using Clock = std::chrono::steady_clock;
    const bool bounded = deadline != Clock::time_point::max();
    std::unique_lock<std::timed_mutex> lock(s_oChildrenMutex, std::defer_lock);
    if (!bounded)
        lock.lock();
    else if (!lock.try_lock_until(deadline))
        return;
    s_bEnded = true;
    ReapEnded();
    for (const Child& child : s_oChildren)
        kill(child.pid, SIGTERM);
    // Give each viewer a moment to close its window, then end it for good.
    const auto graceEnd = std::min(Clock::now() + kViewerGrace, deadline);
    // Clamping to 0 matters because poll treats a negative timeout as infinite.
    const auto left = [](Clock::time_point end)
    {
        return std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    };
    for (const Child& child : s_oChildren)
    {
        pollfd fd{child.pidfd, POLLIN, 0};
        // The pidfd becomes readable when the child exits. A timeout or a poll error leads to
        // SIGKILL.
        if (child.pidfd < 0 || poll(&fd, 1, static_cast<int>(left(graceEnd))) <= 0)
            kill(child.pid, SIGKILL);
        // Killed, it goes at once; only what the deadline leaves is waited for.
        if (!bounded)
        {
            while (waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR)
            {
            }
        }
        else if (child.pidfd < 0 ||
                 poll(&fd, 1, static_cast<int>(std::min<long long>(left(deadline), 1 << 30))) > 0)
        {
            // Without a pidfd there is no way to wait with a bound, so waitpid only checks without
            // blocking.
            waitpid(child.pid, nullptr, child.pidfd < 0 ? WNOHANG : 0);
        }
        if (child.pidfd >= 0)
            close(child.pidfd);
    }
    s_oChildren.clear();
}
