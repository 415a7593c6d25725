// Shows the program's compiled help file ("Chipwright.chm" beside the executable) in
// a CHM viewer (xchm, else kchmviewer, found once on PATH). The viewers started are
// child processes of the program: reaped as they end and ended with the last
// CHtmlHelp instance, or by EndViewers when the program ends another way.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CHtmlHelp
{
public:
    explicit CHtmlHelp(const char* helpFile);
    virtual ~CHtmlHelp();

    CHtmlHelp(const CHtmlHelp&) = delete;
    CHtmlHelp& operator=(const CHtmlHelp&) = delete;

    // Name relative to the executable's folder; a null name keeps the previous one.
    void SetHelpFile(const char* name);
    const std::string& GetHelpFile() const { return m_oHelpFile; }
    const std::string& GetDirectory() const { return m_oDirectory; }

    // Opens the help file; false when there is no viewer, no file, or the viewer could
    // not be started. While a viewer started for the same file runs, no second one starts:
    // the user already has the manual open.
    bool ShowHelp();
    // CHM viewers on Linux take no topic numbers: the file opens at its default topic.
    bool ShowTopic(std::uintptr_t topic);
    // The viewer started for this instance's help file that still runs, 0 when none: a request
    // that finds one starts no second viewer, and the window brings that one's window forward.
    pid_t GetShowingViewer() const;

    // The viewer program found, empty when none.
    static const std::string& GetViewer() { return s_oViewer; }
    // Points the launcher at a viewer program instead of searching PATH (tests); a
    // null path forgets the viewer, so that the next instance searches again.
    static void SetViewerOverride(const char* path);
    // Viewers started and not yet seen ending.
    static std::vector<pid_t> GetRunningViewers();
    // Ends the viewers started (SIGTERM, SIGKILL after kViewerGrace) and reaps them; from then on
    // no viewer starts until a new first instance. For a program that ends without destroying its
    // instances (a terminating signal): safe from any thread, the GUI thread may be showing help.
    static void EndViewers();
    // The same within a deadline: the grace ends with it at the latest, and a viewer that is not
    // gone by then is left killed but not reaped. When a viewer is still being started until the
    // deadline (the GUI thread holds the children), nothing is ended.
    static void EndViewersBy(std::chrono::steady_clock::time_point deadline);
    // How long a viewer is given to close its window after SIGTERM.
    static constexpr std::chrono::seconds kViewerGrace{3};

private:
    static void FindViewer();
    // Callers hold s_oChildrenMutex.
    static void ReapEnded();

    std::string m_oDirectory;
    std::string m_oHelpFile;

    static int s_nInstances;
    static bool s_bViewerKnown;
    static std::string s_oViewer;

    struct Child
    {
        pid_t pid;
        int pidfd;
        std::string file;
    };
    // The children, the instance count and whether the viewers were ended are shared with the
    // thread that ends the program.
    static std::timed_mutex s_oChildrenMutex;
    static std::vector<Child> s_oChildren;
    static bool s_bEnded;
};
