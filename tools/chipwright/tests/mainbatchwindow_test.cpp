// The batch window inside a whole batch run of the application object, on the test run's
// display: closing the window while the job runs cancels the job and the run ends with the
// cancelled code, never as a success; the window shows the job's parameters and progress.
#include <gtest/gtest.h>

#include "batchtestsupport.h"
#include "chipwrightapp.h"
#include "guitest.h"
#include "htmlhelp.h"
#include "mainbatchwindow.h"
#include "programmerinfo.h"
#include "standinadapter.h"

#include <chrono>
#include <functional>

using namespace FX;

namespace
{

// Runs its check on every tick of the event loop until the check says it is done.
class Ticker : public FXObject
{
    FXDECLARE(Ticker)
public:
    enum
    {
        ID_TICK = 1
    };
    Ticker() = default;
    Ticker(FXApp* app, std::function<bool()> tick) : m_pApp(app), m_oTick(std::move(tick))
    {
        m_pApp->addTimeout(this, ID_TICK, 5);
    }
    ~Ticker() override
    {
        if (m_pApp != nullptr)
            m_pApp->removeTimeout(this, ID_TICK);
    }
    long onTick(FXObject*, FXSelector, void*)
    {
        if (!m_oTick())
            m_pApp->addTimeout(this, ID_TICK, 5);
        return 1;
    }

private:
    FXApp* m_pApp = nullptr;
    std::function<bool()> m_oTick;
};

} // namespace

GUITEST_IMPLEMENT
FXDEFMAP(Ticker) TickerMap[] = {FXMAPFUNC(SEL_TIMEOUT, Ticker::ID_TICK, Ticker::onTick)};
FXIMPLEMENT(Ticker, FXObject, TickerMap, ARRAYNUMBER(TickerMap))

namespace
{

// The application with a hook that runs on the event loop of its batch run.
class HookedApp : public CChipwrightApp
{
public:
    explicit HookedApp(std::function<bool(CMainBatchWindow*)> hook)
        : CChipwrightApp(true), m_oHook(std::move(hook))
    {
    }
    // What the program's Run does, with the display opened as the other GUI tests open it: many
    // test processes share one virtual X server, which under load can refuse a connection for a
    // moment, and the toolkit's own opening gives up (and ends the process) at the first refusal.
    bool RunOnTestDisplay(int argc, const char** argv)
    {
        int toolkitArgc = argc;
        if (!guitest::InitOnDisplay(this, toolkitArgc, const_cast<char**>(argv)))
            return false;
        return CVelBaseApplication::Run(toolkitArgc, argv);
    }

    int Main() override
    {
        Ticker ticker(this,
                      [this]
                      {
                          auto* window = dynamic_cast<CMainBatchWindow*>(GetMainWindow());
                          return window != nullptr && m_oHook(window);
                      });
        return CChipwrightApp::Main();
    }

private:
    std::function<bool(CMainBatchWindow*)> m_oHook;
};

// A batch write of a 64 kbyte image with its window, in a run of its own (HOME included), against
// a stand-in chip that answers each request after latencyMs.
struct WindowedWrite
{
    explicit WindowedWrite(const char* name) : run(name) {}

    void Prepare(int latencyMs)
    {
        setenv("HOME", run.home.c_str(), 1);
        ASSERT_TRUE(testsupport::WriteFile(run.Path("image.bin"), std::string(65536, '\x24')));
        adapter.SetLatencyMs(latencyMs);
        ASSERT_TRUE(adapter.Start());
    }

    bool Run(HookedApp& app) const
    {
        const std::string file = run.Path("image.bin");
        const std::string port = std::to_string(adapter.Port());
        const char* argv[] = {"chipwright", "write",      "-ipaddress", "127.0.0.1", "-port",
                              port.c_str(), "-eeprom",    "ST24C512",   "-filetype", "3",
                              "-file",      file.c_str(), nullptr};
        return app.RunOnTestDisplay(static_cast<int>(sizeof argv / sizeof argv[0]) - 1, argv);
    }

    batchtest::ProgramRun run;
    standin::StandinAdapter adapter{1, {standin::MakeChip(65536, 128, 16)}};
};

TEST(MainBatchWindow, WindowCloseDuringTheJobCancelsIt)
{
    GUITEST_SKIP_WITHOUT_DISPLAY();
    WindowedWrite write("chipwright-close-");
    ASSERT_NO_FATAL_FAILURE(write.Prepare(5));
    standin::StandinAdapter& adapter = write.adapter;

    bool closed = false;
    bool shown = false;
    std::string fileShown;
    HookedApp app(
        [&](CMainBatchWindow* window)
        {
            // The adapter answers on its own thread: the window shows progress only once the event
            // loop has taken the worker's notices, which may come well after the requests. A window
            // that never shows progress never gets past here, and the run ends unclosed.
            if (adapter.GetStats().requests < 10 || window->GetProgressBar()->getProgress() == 0)
                return false;
            shown = window->shown();
            fileShown = window->GetProgrammerInfo()->GetFileField()->getText().text();
            EXPECT_TRUE(window->IsJobRunning());
            // What the toolkit does with the window manager's close.
            window->handle(window, FXSEL(SEL_CLOSE, 0), nullptr);
            closed = true;
            return true;
        });
    EXPECT_TRUE(write.Run(app));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(shown);
    EXPECT_EQ(fileShown, write.run.Path("image.bin"));
    EXPECT_EQ(app.GetExitCode(), CHexProgrammer::ERR_CANCELLED);
    EXPECT_LT(adapter.GetStats().requests, 400u);
    // The window stayed until the job's end notice ended the run.
    ASSERT_NE(app.GetMainWindow(), nullptr);
    EXPECT_FALSE(static_cast<CMainBatchWindow*>(app.GetMainWindow())->IsJobRunning());
}

// The system gives the job no worker thread (after the two of the adapter connection): the run
// ends at once with its own code, and the window says why; nothing is sent to the adapter.
TEST(MainBatchWindow, AJobWithoutAWorkerEndsTheRunAndSaysSo)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display";
    batchtest::ProgramRun run("chipwright-noworker-");
    setenv("HOME", run.home.c_str(), 1);
    standin::StandinAdapter adapter(1, {});
    ASSERT_TRUE(adapter.Start());

    class NoWorkerApp : public CChipwrightApp
    {
    public:
        NoWorkerApp() : CChipwrightApp(true) {}
        int Main() override
        {
            FailNextThreadStarts(1, 2);
            return CChipwrightApp::Main();
        }
    } app;
    const std::string port = std::to_string(adapter.Port());
    const char* argv[] = {"chipwright", "clear",   "-ipaddress", "127.0.0.1", "-port",
                          port.c_str(), "-eeprom", "ST24C512",   nullptr};
    app.Run(static_cast<int>(sizeof argv / sizeof argv[0]) - 1, const_cast<char**>(argv));
    FailNextThreadStarts(0);
    EXPECT_EQ(app.GetExitCode(), kExitJobNotStarted);
    auto* window = static_cast<CMainBatchWindow*>(app.GetMainWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->IsJobRunning());
    EXPECT_STREQ(window->GetStatusLabel()->getText().text(), "The job could not be started.");
    EXPECT_TRUE(adapter.Requests().empty());
}

TEST(MainBatchWindow, AboutAndHelpWhileTheJobRunsThenTheCancelButton)
{
    GUITEST_SKIP_WITHOUT_DISPLAY();
    batchtest::ProgramRun run("chipwright-about-");
    setenv("HOME", run.home.c_str(), 1);
    standin::StandinAdapter adapter(1, {standin::MakeChip(65536, 128, 16)});
    adapter.SetLatencyMs(5);
    ASSERT_TRUE(adapter.Start());
    // No help viewer: the help button says so in a box.
    CHtmlHelp::SetViewerOverride("/nonexistent/viewer");

    std::string aboutTitle;
    std::string helpTitle;
    bool running = false;
    HookedApp app(
        [&](CMainBatchWindow* window)
        {
            if (adapter.GetStats().requests < 10)
                return false;
            running = true;
            {
                guitest::ModalCloser closer(window->getApp());
                window->handle(window, FXSEL(SEL_COMMAND, CMainBatchWindow::ID_ABOUT), nullptr);
                aboutTitle = closer.Title();
            }
            {
                guitest::ModalCloser closer(window->getApp());
                window->handle(window, FXSEL(SEL_COMMAND, CMainBatchWindow::ID_HELP), nullptr);
                helpTitle = closer.Title();
            }
            // The tool bar's cancel button.
            window->handle(window, FXSEL(SEL_COMMAND, CMainBatchWindow::ID_CANCEL), nullptr);
            return true;
        });
    const std::string port = std::to_string(adapter.Port());
    const char* argv[] = {"chipwright", "clear",   "-ipaddress", "127.0.0.1", "-port",
                          port.c_str(), "-eeprom", "ST24C512",   nullptr};
    EXPECT_TRUE(app.RunOnTestDisplay(static_cast<int>(sizeof argv / sizeof argv[0]) - 1, argv));
    CHtmlHelp::SetViewerOverride(nullptr);
    ASSERT_TRUE(running) << "the run ended before its job was under way, exit code " << app.GetExitCode();
    EXPECT_EQ(aboutTitle, "About Chipwright");
    EXPECT_EQ(helpTitle, "Application error");
    EXPECT_EQ(app.GetExitCode(), CHexProgrammer::ERR_CANCELLED);
}

// The run ends while the job is under way (the event loop ended from elsewhere): the window that
// goes with the application cancels the job and waits for its end, one packet, not the rest of
// the job. The job still reports into the window and writes into its image while it ends.
TEST(MainBatchWindow, AWindowGoingDuringTheJobCancelsItAndWaitsForItsEnd)
{
    GUITEST_SKIP_WITHOUT_DISPLAY();
    WindowedWrite write("chipwright-gone-");
    // The whole job is some 580 requests, more than 10 s at this pace.
    ASSERT_NO_FATAL_FAILURE(write.Prepare(20));
    standin::StandinAdapter& adapter = write.adapter;

    size_t atTheEnd = 0;
    {
        HookedApp app(
            [&](CMainBatchWindow* window)
            {
                if (adapter.GetStats().requests < 10)
                    return false;
                EXPECT_TRUE(window->IsJobRunning());
                atTheEnd = adapter.GetStats().requests;
                window->getApp()->exit(0);
                return true;
            });
        EXPECT_TRUE(write.Run(app));
        ASSERT_GT(atTheEnd, 0u) << "the run ended before its job was under way";
        ASSERT_NE(app.GetMainWindow(), nullptr);
        EXPECT_TRUE(static_cast<CMainBatchWindow*>(app.GetMainWindow())->IsJobRunning());
    }
    // A cancelled job ends after the packet in flight and the connection's close; the margin is
    // for what a busy machine does between the end of the event loop and the window's end.
    const size_t after = adapter.GetStats().requests;
    EXPECT_LT(after, atTheEnd + 200) << "the job ran on after the window went";
}

} // namespace
