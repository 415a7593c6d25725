// The program started without a batch command opens its main window on the display; it is run as
// a user starts it (a child process with a fresh HOME). Its Help opens the manual in the real CHM
// viewer; without a display it says what it needs.
#include <gtest/gtest.h>

#include "batchtestsupport.h"
#include "guitest.h"
#include "standinadapter.h"
#include "standincommands.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{

TEST(InteractiveStart, NoBatchCommandOpensTheMainWindow)
{
    GUITEST_SKIP_WITHOUT_DISPLAY();
    // No argument, and a first argument that only begins with a command, both run the window.
    const std::vector<std::vector<std::string>> starts = {{}, {"writex"}};
    for (const auto& args : starts)
    {
        SCOPED_TRACE(args.empty() ? std::string("no argument") : args[0]);
        batchtest::ProgramRun run("chipwright-interactive-");
        run.withDisplay = true;
        ASSERT_NO_FATAL_FAILURE(batchtest::UseOwnProgramLink(run));
        batchtest::Child child;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        ASSERT_FALSE(batchtest::StartShown(run, child, args, end).empty())
            << "the main window never showed: " << run.Stderr();
        kill(child.Pid(), SIGTERM);
        int status = 0;
        ASSERT_TRUE(child.Wait(std::chrono::seconds(30), &status));
        EXPECT_TRUE(WIFEXITED(status))
            << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << " " << run.Stderr();
        EXPECT_EQ(WEXITSTATUS(status), 0) << run.Stderr();
    }
}

// The program started without a batch command, its main window on the screen and the manual
// open in the real CHM viewer from Help in the window's menu.
struct HelpSession
{
    HelpSession() = default;
    HelpSession(const HelpSession&) = delete;
    HelpSession& operator=(const HelpSession&) = delete;

    // A viewer the program left behind is no child of this test: it would run on. Ended through
    // descriptors taken while it ran, never by a number another process may have by now.
    ~HelpSession()
    {
        for (int pidfd : m_oViewerFds)
        {
            syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
            close(pidfd);
        }
    }

    void Open()
    {
        ASSERT_EQ(batchtest::Shell("command -v xchm >/dev/null"), 0)
            << "the CHM viewer xchm is not installed";
        m_oRun.withDisplay = true;
        ASSERT_NO_FATAL_FAILURE(batchtest::UseOwnProgramLink(m_oRun));
        const std::vector<std::string> main = batchtest::StartShown(m_oRun, m_oChild, {}, m_oEnd);
        ASSERT_FALSE(main.empty()) << "the main window never showed: " << m_oRun.Stderr();
        m_oWindow = main.front();

        // Help / Help... from the keyboard. Keys that a busy machine lost are sent again once it
        // is clear that no viewer was started: the viewer process starts as the command is chosen.
        while (m_oViewers.empty() && std::chrono::steady_clock::now() < m_oEnd)
        {
            batchtest::Shell("xdotool windowfocus --sync " + m_oWindow +
                             " key --delay 100 Escape alt+h Down Down Return");
            const auto started = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (m_oViewers.empty() && std::chrono::steady_clock::now() < started)
            {
                m_oViewers = batchtest::Children(m_oChild.Pid());
                if (m_oViewers.empty())
                    usleep(20 * 1000);
            }
        }
        ASSERT_FALSE(m_oViewers.empty()) << "Help started no viewer: " << m_oRun.Stderr();
        for (pid_t viewer : m_oViewers)
        {
            const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, viewer, 0));
            if (pidfd >= 0)
                m_oViewerFds.push_back(pidfd);
        }
        bool shown = false;
        while (!shown && std::chrono::steady_clock::now() < m_oEnd)
        {
            for (pid_t viewer : m_oViewers)
                shown = shown || !batchtest::Windows(viewer, "Chipwright Help").empty();
            if (!shown)
                usleep(50 * 1000);
        }
        EXPECT_TRUE(shown) << "the viewer showed no window with the manual";
    }

    // The program has ended (status) and ended its viewers before it ended itself: none is
    // left, nor its window.
    void ExpectViewersGone(int status)
    {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << m_oRun.Stderr();
        bool ended = true;
        for (pid_t viewer : m_oViewers)
        {
            EXPECT_FALSE(batchtest::Alive(viewer)) << viewer;
            ended = ended && !batchtest::Alive(viewer);
        }
        if (!ended)
            return;
        // The X server takes the ended viewer's windows away as it sees its connection close.
        bool gone = false;
        while (!gone && std::chrono::steady_clock::now() < m_oEnd + std::chrono::seconds(30))
        {
            gone = true;
            for (pid_t viewer : m_oViewers)
                gone = gone && batchtest::Windows(viewer, "Chipwright Help").empty();
            if (!gone)
                usleep(50 * 1000);
        }
        EXPECT_TRUE(gone) << "the viewer's window is still on the screen";
    }

    batchtest::ProgramRun m_oRun{"chipwright-help-"};
    batchtest::Child m_oChild;
    const std::chrono::steady_clock::time_point m_oEnd =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string m_oWindow;
    std::vector<pid_t> m_oViewers;
    std::vector<int> m_oViewerFds;
};

// Quitting the program ends the viewer with it.
TEST(InteractiveStart, HelpOpensTheManualInTheViewerUntilTheProgramEnds)
{
    GUITEST_SKIP_WITHOUT_DISPLAY();
    HelpSession help;
    ASSERT_NO_FATAL_FAILURE(help.Open());
    // Quit (Ctrl-Q) until the program has ended.
    int status = -1;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < help.m_oEnd)
    {
        batchtest::Shell("xdotool windowfocus --sync " + help.m_oWindow + " key ctrl+q 2>/dev/null");
        ended = help.m_oChild.Wait(std::chrono::milliseconds(500), &status);
    }
    ASSERT_TRUE(ended) << "the program did not end";
    help.ExpectViewersGone(status);
}

// Where window lies in the stacking order of the screen's top-level windows, -1 when it is not
// one of them (xwininfo lists them from the top down: 0 is the window over all others).
int StackPosition(const std::string& window)
{
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", std::stoul(window));
    const std::vector<std::string> lines = batchtest::Lines("xwininfo -root -children 2>/dev/null");
    int position = 0;
    for (const std::string& line : lines)
    {
        const std::size_t at = line.find_first_not_of(' ');
        if (at == std::string::npos || line.compare(at, 2, "0x") != 0)
            continue;
        if (line.compare(at, std::strlen(id), id) == 0 &&
            (line.size() == at + std::strlen(id) || line[at + std::strlen(id)] == ' '))
            return position;
        ++position;
    }
    return -1;
}

// Help while the manual is open starts no second viewer: it brings the open one forward, also
// when the user has raised the main window over it.
TEST(InteractiveStart, HelpAgainBringsTheOpenManualForward)
{
    GUITEST_SKIP_WITHOUT_DISPLAY();
    HelpSession help;
    ASSERT_NO_FATAL_FAILURE(help.Open());
    ASSERT_EQ(help.m_oViewers.size(), 1u);
    std::vector<std::string> manual;
    while (manual.empty() && std::chrono::steady_clock::now() < help.m_oEnd)
    {
        manual = batchtest::Windows(help.m_oViewers.front(), "Chipwright Help");
        if (manual.empty())
            usleep(50 * 1000);
    }
    ASSERT_FALSE(manual.empty()) << "the viewer shows no window with the manual";
    const std::string viewer = manual.front();
    // The stacking order as the X server lists it; a listing that lacks either window (xwininfo
    // fails when a window goes while it lists them, as on a busy machine) is read again, so that
    // a failed look never counts as the manual lying on top.
    const auto below = [&]
    {
        for (;;)
        {
            const int viewerAt = StackPosition(viewer);
            const int windowAt = StackPosition(help.m_oWindow);
            if ((viewerAt >= 0 && windowAt >= 0) || std::chrono::steady_clock::now() >= help.m_oEnd)
                return viewerAt > windowAt;
            usleep(20 * 1000);
        }
    };

    // The user clicks the main window, which comes to lie over the manual. A viewer still busy
    // with its start may raise its own window once more: the main window counts as on top only
    // once the manual has stayed behind it for a second without anybody asking for Help.
    const auto staysBelow = [&]
    {
        const auto quiet = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (below())
        {
            if (std::chrono::steady_clock::now() >= quiet)
                return true;
            usleep(50 * 1000);
        }
        return false;
    };
    // Help / Help... again, each time with the main window over the manual: keys a busy machine
    // lost are sent again, and a main window that came back on top (or a manual that came forward
    // by itself) is raised and waited for again first, so that only Help can bring it forward.
    bool forward = false;
    while (!forward && std::chrono::steady_clock::now() < help.m_oEnd)
    {
        batchtest::Shell("xdotool windowraise " + help.m_oWindow + " 2>/dev/null");
        if (!staysBelow())
        {
            usleep(50 * 1000);
            continue;
        }
        ASSERT_GE(StackPosition(viewer), 0);
        ASSERT_GE(StackPosition(help.m_oWindow), 0);
        batchtest::Shell("xdotool windowfocus --sync " + help.m_oWindow +
                         " key --delay 100 Escape alt+h Down Down Return 2>/dev/null");
        const auto pressed = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (below() && std::chrono::steady_clock::now() < pressed)
            usleep(50 * 1000);
        forward = !below();
    }
    EXPECT_TRUE(forward) << "the open manual stayed behind the main window";
    EXPECT_EQ(batchtest::Children(help.m_oChild.Pid()), help.m_oViewers) << "a second viewer was started";

    int status = -1;
    bool ended = false;
    const auto quit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && std::chrono::steady_clock::now() < quit)
    {
        batchtest::Shell("xdotool windowfocus --sync " + help.m_oWindow + " key ctrl+q 2>/dev/null");
        ended = help.m_oChild.Wait(std::chrono::milliseconds(500), &status);
    }
    ASSERT_TRUE(ended) << "the program did not end";
    help.ExpectViewersGone(status);
}

// A terminating signal ends the program without its objects' destructors; the viewer ends all
// the same.
TEST(InteractiveStart, HelpViewerEndsWithTheProgramEndedBySignal)
{
    GUITEST_SKIP_WITHOUT_DISPLAY();
    HelpSession help;
    ASSERT_NO_FATAL_FAILURE(help.Open());
    ASSERT_EQ(kill(help.m_oChild.Pid(), SIGTERM), 0);
    int status = -1;
    ASSERT_TRUE(help.m_oChild.Wait(std::chrono::seconds(60), &status)) << "the program did not end";
    help.ExpectViewersGone(status);
}

// Where no window can open, the program says in its own words what it needs and how a batch
// job runs without a display, and ends with a failure status before doing anything else.
TEST(InteractiveStart, WithoutADisplayItSaysWhatItNeeds)
{
    struct NoDisplayCase
    {
        const char* name;
        const char* display; // null: DISPLAY unset
        std::vector<std::string> args;
    };
    const NoDisplayCase cases[] = {
        {"window, DISPLAY unset", nullptr, {}},
        {"window, no server at DISPLAY", ":4077", {}},
        {"batch job with its window, DISPLAY unset", nullptr, {"write", "-file", "image.hex"}},
    };
    for (const NoDisplayCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        batchtest::ProgramRun run("chipwright-nodisplay-");
        std::vector<std::string> env = run.Environment();
        if (c.display != nullptr)
            env.push_back(std::string("DISPLAY=") + c.display);
        std::vector<std::string> full{batchtest::ProgramPath()};
        full.insert(full.end(), c.args.begin(), c.args.end());
        batchtest::Child child;
        ASSERT_TRUE(child.Start(full, env, run.Path("stdout.txt"), run.Path("stderr.txt"), run.dir));
        int status = 0;
        ASSERT_TRUE(child.Wait(std::chrono::seconds(60), &status));
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string err = run.Stderr();
        EXPECT_NE(err.find("cannot open the X display"), std::string::npos) << err;
        EXPECT_NE(err.find("DISPLAY"), std::string::npos) << err;
        EXPECT_NE(err.find("-nowindow"), std::string::npos) << err;
        if (c.display != nullptr)
        {
            EXPECT_NE(err.find(c.display), std::string::npos) << err;
        }
        EXPECT_EQ(err.find("FXApp::"), std::string::npos) << err;
        EXPECT_EQ(run.Settings(), "");
    }
}

// The visible windows of that title held by the program's main window.
std::vector<std::string> HeldDialogs(const std::string& mainWindow, const std::string& title)
{
    return batchtest::Lines("for w in $(xdotool search --onlyvisible --name '^" + title +
                            "$' 2>/dev/null); do xprop -id $w WM_TRANSIENT_FOR 2>/dev/null | "
                            "grep -qi \"$(printf '0x%x' " +
                            mainWindow + ")\" && echo $w; done");
}

// The program's dialog of that title, opened from a menu of the main window (menuKey: the
// menu's hot key, alt+x for Extras; its item-th entry counting enabled entries only); its window
// ids, empty when it never showed.
std::vector<std::string> OpenMenuDialog(const std::string& mainWindow, const std::string& menuKey, int item,
                                        const std::string& title, std::chrono::steady_clock::time_point end)
{
    std::string keys = " key --delay 100 Escape " + menuKey;
    for (int i = 0; i < item; ++i)
        keys += " Down";
    std::vector<std::string> shown;
    while (shown.empty() && std::chrono::steady_clock::now() < end)
    {
        batchtest::Shell("xdotool windowfocus --sync " + mainWindow + keys + " Return");
        const auto opened = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (shown.empty() && std::chrono::steady_clock::now() < opened)
        {
            shown = HeldDialogs(mainWindow, title);
            if (shown.empty())
                usleep(50 * 1000);
        }
    }
    return shown;
}

// A terminating signal (SIGTERM, or SIGHUP as at a logout) ends the window as Quit does: what
// Quit stores is stored. Accepting the options dialog writes the language into the settings; a
// type deleted in the type list (its dialog still open when the signal comes) changes the list;
// the program's end stores both.
TEST(InteractiveStart, ATerminatingSignalStoresWhatQuitStores)
{
    GUITEST_SKIP_WITHOUT_DISPLAY();
    for (const int signal : {SIGTERM, SIGHUP})
    {
        SCOPED_TRACE(signal);
        batchtest::ProgramRun run("chipwright-signalquit-");
        run.withDisplay = true;
        // A copy of its own: the type list file is the one beside the program.
        ASSERT_TRUE(run.UseOwnProgramCopy());
        batchtest::Child child;
        // Two dialogs, an info box and a deletion driven by keys: on a busy machine each step may
        // take seconds.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        const std::vector<std::string> main = batchtest::StartShown(run, child, {}, end);
        ASSERT_FALSE(main.empty()) << "the main window never showed: " << run.Stderr();

        const std::vector<std::string> options =
            OpenMenuDialog(main.front(), "alt+x", 3, "Program options", end);
        ASSERT_FALSE(options.empty()) << "the options dialog never showed";
        // Accept the options, dismiss the box that says a language takes effect at the next
        // start, then open the type list. Each window is asked for by what is shown now, not by
        // what was shown before: on a busy machine a key meant for the options dialog may land on
        // the box that follows it, and a key that was lost is sent again.
        std::vector<std::string> types;
        auto accepted = std::chrono::steady_clock::time_point{};
        while (types.empty() && std::chrono::steady_clock::now() < end)
        {
            const auto now = std::chrono::steady_clock::now();
            const std::vector<std::string> held = HeldDialogs(main.front(), "Program options");
            const std::vector<std::string> info = HeldDialogs(main.front(), "Info");
            if (!held.empty())
            {
                if (now - accepted > std::chrono::seconds(3))
                {
                    batchtest::Shell("xdotool windowfocus --sync " + held.front() +
                                     " key Return 2>/dev/null");
                    accepted = now;
                }
            }
            else if (!info.empty())
                batchtest::Shell("xdotool windowfocus --sync " + info.front() + " key Return 2>/dev/null");
            else
                types = OpenMenuDialog(main.front(), "alt+x", 2, "EEPROM type list",
                                       std::min(end, now + std::chrono::seconds(5)));
            usleep(200 * 1000);
        }
        ASSERT_FALSE(types.empty()) << "the type list never showed";
        // Delete the type shown first; the dialog stays open.
        batchtest::Shell("xdotool windowfocus --sync " + types.front() + " key alt+d 2>/dev/null");
        EXPECT_EQ(run.Settings(), "") << "stored before the end";
        ASSERT_EQ(kill(child.Pid(), signal), 0);
        int status = 0;
        ASSERT_TRUE(child.Wait(std::chrono::seconds(30), &status)) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << run.Stderr();
        EXPECT_NE(run.Settings().find("locale="), std::string::npos) << run.Settings();
        const std::string list = testsupport::ReadFile(run.Path("Chipwright.ini"));
        EXPECT_NE(list.find("Device9="), std::string::npos) << list;
        EXPECT_EQ(list.find("Device10="), std::string::npos) << list;
    }
}

// A terminating signal while a job runs in the progress dialog cancels the job, as the dialog's
// Cancel does, before the program ends: the job stops before its next packet and its programmer
// closes the adapter, and the program ends at once, not cut off at the bound of its signal
// handling with the rest of the job still running. Each job lasts far longer than that bound.
TEST(InteractiveStart, ATerminatingSignalCancelsARunningJob)
{
    GUITEST_SKIP_WITHOUT_DISPLAY();
    struct JobCase
    {
        const char* name;
        int signal;
        int item; // the job's entry in the Hex data menu, enabled entries counted
        const char* dialog;
        uint16_t command; // the request of every packet
        int packets;      // of the whole job
        int latencyMs;    // before every reply of the stand-in adapter
        bool document;    // run from an image's window
    };
    const JobCase cases[] = {
        {"read", SIGINT, 1, "Read data from EEPROM", standin::CMD_READ_EEPROM, 64, 250, false},
        {"clear", SIGHUP, 2, "Clear EEPROM", standin::CMD_WRITE_EEPROM, 512, 50, false},
        {"write", SIGTERM, 3, "Write data to EEPROM", standin::CMD_WRITE_EEPROM, 512, 50, true},
    };
    for (const JobCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        standin::StandinAdapter adapter(1, {standin::MakeChip(65536, 128, 16)});
        adapter.SetLatencyMs(c.latencyMs);
        ASSERT_TRUE(adapter.Start());

        batchtest::ProgramRun run("chipwright-signaljob-");
        run.withDisplay = true;
        // A copy of its own: the trace log goes beside the program.
        ASSERT_TRUE(run.UseOwnProgramCopy());
        ASSERT_TRUE(testsupport::WriteFile(run.Path("Trace.ini"), "[Trace]\nWarning=1\nInfo=1\nSaveMsg=1\n"));
        const std::string image = run.Path("image.bin");
        ASSERT_TRUE(testsupport::WriteFile(image, std::string(1, '\0') + std::string(65535, 'Z')));
        ASSERT_EQ(mkdir((run.home + "/.foxrc").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((run.home + "/.foxrc/Korvel GmbH").c_str(), 0700), 0);
        // The settings a user stored: the adapter, the type, and the image among the recent files.
        ASSERT_TRUE(
            testsupport::WriteFile(run.home + "/.foxrc/Korvel GmbH/Chipwright",
                                   "[SETTINGS]\nipaddress=127.0.0.1\nport=" + std::to_string(adapter.Port()) +
                                       "\neeprom=ST24C512\nI2CChipAddress=0\nI2CBaudrate=100000\n"
                                       "[Recent Files]\nFILE1=" +
                                       image + "\n"));

        batchtest::Child child;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const std::vector<std::string> main = batchtest::StartShown(run, child, {}, end);
        ASSERT_FALSE(main.empty()) << "the main window never showed: " << run.Stderr();

        std::vector<std::string> dialog;
        while (dialog.empty() && std::chrono::steady_clock::now() < end)
        {
            // File, its first recent entry (Save As is gray without a document).
            if (c.document)
                batchtest::Shell("xdotool windowfocus --sync " + main.front() +
                                 " key --delay 100 Escape alt+f Down Down Return 2>/dev/null");
            dialog =
                OpenMenuDialog(main.front(), "alt+e", c.item, c.dialog,
                               std::min(end, std::chrono::steady_clock::now() + std::chrono::seconds(10)));
            // Without the document the entries below Clear are gray and the read dialog comes:
            // closed, and the image opened again.
            for (const std::string& other : HeldDialogs(main.front(), "Read data from EEPROM"))
            {
                if (dialog.empty())
                    batchtest::Shell("xdotool windowfocus --sync " + other + " key Escape 2>/dev/null");
            }
        }
        ASSERT_FALSE(dialog.empty()) << "the job's dialog never showed";
        // The dialog's default button starts the job, which opens the adapter at once.
        while (adapter.GetStats().requests == 0 && std::chrono::steady_clock::now() < end)
        {
            batchtest::Shell("xdotool windowfocus --sync " + dialog.front() + " key Return 2>/dev/null");
            adapter.WaitForRequests(1, 5000);
        }
        const auto packets = [&]
        {
            int count = 0;
            for (const standin::Request& request : adapter.Requests())
                count += request.command == c.command ? 1 : 0;
            return count;
        };
        // Opened, the bus rate set, and some packets done.
        ASSERT_TRUE(adapter.WaitForReplies(8, 30000)) << "the job never ran: " << run.Stderr();

        ASSERT_EQ(kill(child.Pid(), c.signal), 0);
        int status = 0;
        ASSERT_TRUE(child.Wait(std::chrono::seconds(30), &status)) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << run.Stderr();

        // The job stopped where it was; its programmer closed the adapter on its way out.
        EXPECT_LT(packets(), c.packets);
        const std::vector<standin::Request> requests = adapter.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().command, standin::CMD_CLOSE) << "the job was cut off, not ended";
        const std::string log = run.TraceLogs();
        EXPECT_NE(log.find("Operation is cancelled"), std::string::npos) << log;
        EXPECT_NE(log.find("Main: RC=0"), std::string::npos) << log;
        EXPECT_NE(run.Settings().find("ipaddress=127.0.0.1"), std::string::npos) << run.Settings();
    }
}

} // namespace
