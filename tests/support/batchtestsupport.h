// Running the real chipwright program the way a script or a production line does: a child
// process with its own fresh HOME, real files in a fresh folder, the stand-in adapter on an
// ephemeral loopback port, and waits on the child's end with a generous deadline.
#pragma once

#include "testfiles.h"
#include "testtempdir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace batchtest
{

// How long a started program may take to end, or to show its window, on a busy shared machine:
// only a failing run ever waits this long.
constexpr std::chrono::seconds kRunDeadline{60};

inline std::string ProgramPath()
{
    return testsupport::ExecutableDirectory() + "chipwright";
}

// A started child; stdout and stderr go to files in the run's folder.
class Child
{
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        if (m_nPid > 0)
        {
            kill(m_nPid, SIGKILL);
            Wait(std::chrono::seconds(10));
        }
        if (m_nPidFd >= 0)
            close(m_nPidFd);
    }

    // errFd >= 0: the child's standard error is that descriptor instead of the file err.
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& out, const std::string& err, const std::string& cwd = std::string(),
               int errFd = -1)
    {
        if (m_nPidFd >= 0)
        {
            close(m_nPidFd); // of a child started before, which has ended
            m_nPidFd = -1;
        }
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (m_nDescriptorLimit > 0 || m_nFileSizeLimit > 0 || m_nAddressSpaceLimit > 0 || m_bHangupIgnored ||
            m_bNoCoreDumps)
            return StartLimited(argv, envp, out, err, cwd, errFd);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (m_nOutFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, m_nOutFd, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (errFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, errFd, 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!cwd.empty())
            posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        // The child gets default signal handling and an empty mask, whatever the test runner set.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int rc = posix_spawn(&m_nPid, argv[0], &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0)
        {
            m_nPid = -1;
            return false;
        }
        m_nPidFd = static_cast<int>(syscall(SYS_pidfd_open, m_nPid, 0));
        return true;
    }

    pid_t Pid() const { return m_nPid; }

    // Children started after this may hold at most limit descriptors (RLIMIT_NOFILE).
    void LimitDescriptors(int limit) { m_nDescriptorLimit = limit; }
    // The child starts with SIGHUP ignored, as nohup starts a program.
    void IgnoreHangup() { m_bHangupIgnored = true; }
    // Children started after this write their standard output to fd instead of the file.
    void UseOutputDescriptor(int fd) { m_nOutFd = fd; }
    // Children started after this may write files of at most bytes bytes (RLIMIT_FSIZE).
    void LimitFileSize(long bytes) { m_nFileSizeLimit = bytes; }
    // Children started after this write no core dump (RLIMIT_CORE 0) when a signal asks for one.
    void NoCoreDumps() { m_bNoCoreDumps = true; }
    // Children started after this may map at most bytes bytes of address space (RLIMIT_AS, what
    // "ulimit -v" sets).
    void LimitAddressSpace(long bytes) { m_nAddressSpaceLimit = bytes; }

    // Waits for the child's end; true with the wait status when it ended in time.
    bool Wait(std::chrono::milliseconds deadline, int* status = nullptr)
    {
        if (m_nPid <= 0)
            return false;
        if (m_nPidFd >= 0)
        {
            pollfd p{m_nPidFd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(deadline.count())) <= 0)
                return false;
        }
        int s = 0;
        if (waitpid(m_nPid, &s, 0) != m_nPid)
            return false;
        m_nPid = -1;
        if (status != nullptr)
            *status = s;
        return true;
    }

private:
    // posix_spawn cannot set a resource limit nor leave a signal ignored: fork, and only
    // async-signal-safe calls in the child
    // (the test process has threads), everything it needs prepared before.
    bool StartLimited(std::vector<char*>& argv, std::vector<char*>& envp, const std::string& out,
                      const std::string& err, const std::string& cwd, int errFd)
    {
        const rlimit limit{static_cast<rlim_t>(m_nDescriptorLimit), static_cast<rlim_t>(m_nDescriptorLimit)};
        const rlimit sizeLimit{static_cast<rlim_t>(m_nFileSizeLimit), static_cast<rlim_t>(m_nFileSizeLimit)};
        const rlimit noCore{0, 0};
        const rlimit spaceLimit{static_cast<rlim_t>(m_nAddressSpaceLimit),
                                static_cast<rlim_t>(m_nAddressSpaceLimit)};
        const pid_t pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0)
        {
            const int in = open("/dev/null", O_RDONLY);
            const int o = m_nOutFd >= 0 ? m_nOutFd : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = errFd >= 0 ? errFd : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
                _exit(127);
            // Nothing of the test process counts against the limit.
            close_range(3, ~0U, 0);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0)
                _exit(127);
            struct sigaction dfl = {};
            dfl.sa_handler = SIG_DFL;
            for (int sig = 1; sig < NSIG; ++sig)
                sigaction(sig, &dfl, nullptr);
            if (m_bHangupIgnored)
            {
                struct sigaction ignore = {};
                ignore.sa_handler = SIG_IGN;
                sigaction(SIGHUP, &ignore, nullptr);
            }
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if ((m_nDescriptorLimit > 0 && setrlimit(RLIMIT_NOFILE, &limit) != 0) ||
                (m_nFileSizeLimit > 0 && setrlimit(RLIMIT_FSIZE, &sizeLimit) != 0) ||
                (m_nAddressSpaceLimit > 0 && setrlimit(RLIMIT_AS, &spaceLimit) != 0) ||
                (m_bNoCoreDumps && setrlimit(RLIMIT_CORE, &noCore) != 0))
                _exit(127);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        m_nPid = pid;
        m_nPidFd = static_cast<int>(syscall(SYS_pidfd_open, m_nPid, 0));
        return true;
    }

    pid_t m_nPid = -1;
    int m_nPidFd = -1;
    int m_nDescriptorLimit = 0;
    int m_nOutFd = -1;
    bool m_bHangupIgnored = false;
    long m_nFileSizeLimit = 0;
    bool m_bNoCoreDumps = false;
    long m_nAddressSpaceLimit = 0;
};

// One run of the program in its own folder with its own HOME.
struct ProgramRun
{
    testsupport::TempDir folder;
    std::string dir;
    std::string home;
    std::string program = ProgramPath();
    bool withDisplay = false;
    // Set in the program's environment after (and in place of) the ones it keeps: NAME=value.
    std::vector<std::string> extraEnvironment;

    explicit ProgramRun(const char* name) : folder(name), dir(folder.Path())
    {
        if (!dir.empty())
            dir.pop_back(); // the trailing '/'
        home = dir + "/home";
        mkdir(home.c_str(), 0700);
    }

    std::string Path(const std::string& name) const { return folder.File(name); }

    // Runs a copy of the program in the run's folder, so that the files beside it (the type
    // list "Chipwright.ini", "Trace.ini") are the run's own.
    bool UseOwnProgramCopy()
    {
        program = Path("chipwright");
        return testsupport::WriteFile(program, testsupport::ReadFile(ProgramPath())) &&
               chmod(program.c_str(), 0755) == 0;
    }

    // The same as UseOwnProgramCopy, by a hard link where the folder's file system allows it: many
    // runs at once then do not each take a copy's room.
    bool UseOwnProgramHardLink()
    {
        program = Path("chipwright");
        return link(ProgramPath().c_str(), program.c_str()) == 0 || UseOwnProgramCopy();
    }

    std::vector<std::string> Environment() const
    {
        std::vector<std::string> env;
        env.push_back("HOME=" + home);
        for (const char* keep : {"PATH", "LANG", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        {
            if (const char* value = std::getenv(keep))
                env.push_back(std::string(keep) + "=" + value);
        }
        if (withDisplay)
        {
            if (const char* display = std::getenv("DISPLAY"))
                env.push_back(std::string("DISPLAY=") + display);
            if (const char* xauth = std::getenv("XAUTHORITY"))
                env.push_back(std::string("XAUTHORITY=") + xauth);
        }
        for (const std::string& extra : extraEnvironment)
        {
            const std::string name = extra.substr(0, extra.find('=') + 1);
            env.erase(std::remove_if(env.begin(), env.end(),
                                     [&](const std::string& e)
                                     { return e.compare(0, name.size(), name) == 0; }),
                      env.end());
            env.push_back(extra);
        }
        return env;
    }

    // The program runs on a slow disk (slowfs beside the tests, preloaded): settings are its
    // SLOWFS_ variables, NAME=value. The sanitizers' run time then comes after it, which they
    // are told to accept.
    void UseSlowDisk(const std::vector<std::string>& settings)
    {
        extraEnvironment = settings;
        extraEnvironment.push_back("LD_PRELOAD=" + testsupport::ExecutableDirectory() + "slowfs.so");
        const char* asan = std::getenv("ASAN_OPTIONS");
        extraEnvironment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                   (asan != nullptr && *asan != '\0' ? ":" : "") +
                                   "verify_asan_link_order=0");
    }

    bool Start(Child& child, const std::vector<std::string>& args, int errFd = -1) const
    {
        std::vector<std::string> full{program};
        full.insert(full.end(), args.begin(), args.end());
        return child.Start(full, Environment(), Path("stdout.txt"), Path("stderr.txt"), dir, errFd);
    }

    // Runs to the end; the exit status, or -1 when it did not end normally in time.
    int Execute(const std::vector<std::string>& args, std::chrono::seconds deadline = kRunDeadline)
    {
        int status = 0;
        for (int attempt = 0; attempt < kDisplayAttempts; ++attempt)
        {
            Child child;
            if (!Start(child, args) || !child.Wait(deadline, &status))
                return -1;
            if (!EndedForWantOfDisplay(status))
                break;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Stderr() const { return testsupport::ReadFile(Path("stderr.txt")); }

    // Many test processes share one virtual X server, which under load can refuse a connection for
    // a moment: the program then ends at once, saying so. Such a start is made again.
    static constexpr int kDisplayAttempts = 5;
    bool EndedForWantOfDisplay(int status) const
    {
        return withDisplay && WIFEXITED(status) && WEXITSTATUS(status) == 1 &&
               Stderr().find("cannot open the X display") != std::string::npos;
    }
    // The toolkit's settings store of the run.
    std::string Settings() const { return testsupport::ReadFile(home + "/.foxrc/Korvel GmbH/Chipwright"); }
    // What the program traced into its log files beside it (one a day), oldest day first.
    std::string TraceLogs() const
    {
        std::vector<std::string> names;
        if (DIR* folder = opendir(dir.c_str()))
        {
            while (const dirent* entry = readdir(folder))
            {
                const std::string name = entry->d_name;
                if (name.rfind("Trace", 0) == 0 && name.size() >= 9 &&
                    name.compare(name.size() - 4, 4, ".log") == 0)
                    names.push_back(name);
            }
            closedir(folder);
        }
        std::sort(names.begin(), names.end());
        std::string text;
        for (const std::string& name : names)
            text += testsupport::ReadFile(Path(name));
        return text;
    }
};

// A pipe that nobody reads, already full: a blocking write to its end never returns.
class FullPipe
{
public:
    FullPipe()
    {
        if (pipe2(m_ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        const std::string page(4096, 'x');
        while (write(m_ends[1], page.data(), page.size()) > 0)
        {
        }
        // The program's writes wait for room, as on any pipe.
        m_full = errno == EAGAIN && fcntl(m_ends[1], F_SETFL, 0) == 0;
    }
    ~FullPipe()
    {
        for (int end : m_ends)
            if (end >= 0)
                close(end);
    }
    FullPipe(const FullPipe&) = delete;
    FullPipe& operator=(const FullPipe&) = delete;
    bool Full() const { return m_full; }
    int WriteEnd() const { return m_ends[1]; }

private:
    int m_ends[2] = {-1, -1};
    bool m_full = false;
};

// Runs a shell command line; its exit status.
inline int Shell(const std::string& command)
{
    const int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The lines a shell command prints, without their ends.
inline std::vector<std::string> Lines(const std::string& command)
{
    std::vector<std::string> ids;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return ids;
    char line[64];
    while (std::fgets(line, sizeof line, pipe) != nullptr)
    {
        std::string id(line);
        while (!id.empty() && (id.back() == '\n' || id.back() == '\r'))
            id.pop_back();
        if (!id.empty())
            ids.push_back(id);
    }
    pclose(pipe);
    return ids;
}

// The ids of the visible windows of process pid whose name matches name (a regular expression).
// Both must match ("--all"): by default the search takes a window that meets either, and another
// program's window of that name would pass for this process's.
inline std::vector<std::string> Windows(pid_t pid, const std::string& name)
{
    return Lines("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '" + name +
                 "' 2>/dev/null");
}

// Runs the program through a link of the run's own, so that its windows can be told from those
// of the programs other tests start on the same display: the toolkit puts no process id on its
// windows, but the command that started them.
inline void UseOwnProgramLink(ProgramRun& run)
{
    const std::string link = run.Path("chipwright");
    ASSERT_EQ(symlink(ProgramPath().c_str(), link.c_str()), 0) << link;
    run.program = link;
}

// The ids of the visible windows named name (a regular expression) of the program started as
// run.program.
inline std::vector<std::string> ProgramWindows(const ProgramRun& run,
                                               const std::string& name = "^Chipwright$")
{
    return Lines("for w in $(xdotool search --onlyvisible --name '" + name +
                 "' 2>/dev/null); do xprop -id $w "
                 "WM_COMMAND 2>/dev/null | grep -qF '= { \"" +
                 run.program + "\"' && echo $w; done");
}

// Starts the program and waits until it shows a window named name (a regular expression), or
// until end. A start that ended for want of the display is made again. The window ids; empty
// when none showed, the child then ended or still running.
inline std::vector<std::string> StartShown(ProgramRun& run, Child& child,
                                           const std::vector<std::string>& args,
                                           std::chrono::steady_clock::time_point end,
                                           const std::string& name = "^Chipwright$")
{
    for (int attempt = 0; attempt < ProgramRun::kDisplayAttempts; ++attempt)
    {
        if (!run.Start(child, args))
            return {};
        bool ended = false;
        int status = 0;
        while (!ended && std::chrono::steady_clock::now() < end)
        {
            std::vector<std::string> shown = ProgramWindows(run, name);
            if (!shown.empty())
                return shown;
            ended = child.Wait(std::chrono::milliseconds(50), &status);
        }
        if (!ended || !run.EndedForWantOfDisplay(status))
            break;
    }
    return {};
}

// The child processes of pid.
inline std::vector<pid_t> Children(pid_t pid)
{
    std::vector<pid_t> children;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child = 0; in >> child;)
        children.push_back(child);
    return children;
}

// The threads of process pid that are inside system call number call, as /proc shows them, each
// with the call's first two arguments.
struct ThreadInCall
{
    pid_t tid = 0;
    unsigned long arguments[2] = {0, 0};
};
inline std::vector<ThreadInCall> ThreadsInCall(pid_t pid, long call)
{
    std::vector<ThreadInCall> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr)
        return threads;
    while (const dirent* entry = readdir(folder))
    {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream in(tasks + "/" + entry->d_name + "/syscall");
        long number = -1;
        std::string first;
        std::string second;
        if (in >> number >> first >> second && number == call)
        {
            ThreadInCall thread;
            thread.tid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
            thread.arguments[0] = std::strtoul(first.c_str(), nullptr, 16);
            thread.arguments[1] = std::strtoul(second.c_str(), nullptr, 16);
            threads.push_back(thread);
        }
    }
    closedir(folder);
    return threads;
}

// Whether a thread of process pid is inside a write to descriptor fd (waiting for room in a full
// pipe, say), as its system call shows in /proc.
inline bool BlockedInWrite(pid_t pid, int fd)
{
    for (const ThreadInCall& thread : ThreadsInCall(pid, SYS_write))
    {
        if (thread.arguments[0] == static_cast<unsigned long>(fd))
            return true;
    }
    return false;
}

// The program's signal watcher, while it waits for a signal: the one thread of process pid that
// sits in a read (of its signal pipe); 0 when there is not exactly one (another thread may read
// a pipe for a moment: ask again).
inline pid_t SignalWatcher(pid_t pid)
{
    const std::vector<ThreadInCall> reading = ThreadsInCall(pid, SYS_read);
    return reading.size() == 1 ? reading[0].tid : 0;
}

// Whether the signal watcher tid of process pid has taken a terminating signal and passed it on
// to the run: it then waits, within its bound, for the run to end (a futex wait with a time-out,
// FUTEX_WAIT_BITSET), which it does only after the job was told to cancel.
inline bool WatcherWaitsForTheRunsEnd(pid_t pid, pid_t tid)
{
    constexpr unsigned long kFutexWaitBitset = 9;
    constexpr unsigned long kFutexCommandMask = 0x7F; // without the private and clock flags
    for (const ThreadInCall& thread : ThreadsInCall(pid, SYS_futex))
    {
        if (thread.tid == tid && (thread.arguments[1] & kFutexCommandMask) == kFutexWaitBitset)
            return true;
    }
    return false;
}

inline bool Alive(pid_t pid)
{
    return kill(pid, 0) == 0 || errno != ESRCH;
}

} // namespace batchtest
