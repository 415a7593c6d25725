// The job worker and the progress interface: what a window sees of a job, cancel from the GUI
// thread while the worker runs or has just ended, and the programmer's lifetime.
#include "iprogressdialog.h"
#include "programmertestsupport.h"
#include "programmerthread.h"
#include "workerjoin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace
{
const char* const kHost = "127.0.0.1";

standin::ChipConfig SmallChip()
{
    return standin::MakeChip(256, 16, 8);
}

CHexProgrammerEx* Configure(IProgressDialog& dialog, CHexfile& image, uint16_t port, uint8_t writeMode)
{
    CHexProgrammerEx* programmer = dialog.CreateProgrammer(&image);
    programmer->SetConnection(kHost, port);
    programmer->SetParameters(0, 100, EEPromTypeFields{256, 16, 0x0008, false, 0});
    dialog.m_bWriteMode = writeMode;
    return programmer;
}

// The second EEPROM write waits in the adapter until Release.
void BlockTheSecondWrite(standin::StandinAdapter& adapter)
{
    standin::Fault block = standin::Fault::Of(standin::FaultKind::Block, CMD_WRITE_EEPROM);
    block.skip = 1;
    adapter.AddFault(block);
}

// Whether a programmer has been told to cancel; the flag is the engine's own, which it tests
// before every packet.
struct CancelFlag : CHexProgrammerEx
{
    static bool IsSet(const CHexProgrammer& programmer) { return programmer.*(&CancelFlag::m_bCancel); }
};

// A window that leaves the end of its job to the join it holds: its destructor only starts
// something (onDestroy), and its notifications write into members that live on the heap.
class JoinedWindow : public IProgressDialog
{
public:
    JoinedWindow(std::vector<std::string>& seen, std::function<void()> onDestroy)
        : m_rSeen(seen), m_oOnDestroy(std::move(onDestroy))
    {
    }
    ~JoinedWindow() override { m_oOnDestroy(); }

    void SetTotal(int total) override { Note("SetTotal " + std::to_string(total)); }
    void SetStep(int count) override { Note("SetStep " + std::to_string(count)); }
    void SetText(const std::string& text) override { Note("SetText " + text); }
    void OnProgrammingFinished(int rc) override { Note("Finished " + std::to_string(rc)); }

private:
    void Note(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(*m_pMutex);
        m_pLast->assign(what);
        m_rSeen.push_back(what);
    }

    std::vector<std::string>& m_rSeen;
    std::function<void()> m_oOnDestroy;
    std::unique_ptr<std::mutex> m_pMutex = std::make_unique<std::mutex>();
    std::unique_ptr<std::string> m_pLast = std::make_unique<std::string>();
    CWorkerJoin m_oWorkerJoin{*this};
};

// A window without a join.
class UnjoinedWindow : public IProgressDialog
{
public:
    void SetTotal(int) override { ++m_nCalls; }
    void SetStep(int) override { ++m_nCalls; }
    int m_nCalls = 0;
};
} // namespace

// The window goes while its job waits for the adapter: the join cancels the job, which stops after
// the packet in flight, and holds the window's members until the job has ended; the job's last
// notifications still reach them. The adapter answers the packet in flight only once the join has
// cancelled, so that the job cannot reach its end first.
TEST(ProgrammerThread, AWindowGoingWhileItsJobRunsWaitsForTheJob)
{
    standin::StandinAdapter adapter(1, {SmallChip()});
    BlockTheSecondWrite(adapter);
    ASSERT_TRUE(adapter.Start());
    CHexfile image;
    const auto data = RandomBytes(64, 5);
    image.AddBlock(0, data.data(), 64);

    std::vector<std::string> seen;
    std::thread releaser;
    std::atomic<bool> cancelledBeforeRelease{false};
    CHexProgrammerEx* programmer = nullptr;
    auto window = std::make_unique<JoinedWindow>(
        seen,
        [&]
        {
            // The window has begun to go; its join comes after this body. The programmer lives
            // until the adapter answers, which only this thread lets it do, or until the request's
            // time-out (7 s), which the wait stays below.
            releaser = std::thread(
                [&]
                {
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                    while (!CancelFlag::IsSet(*programmer) && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    cancelledBeforeRelease = CancelFlag::IsSet(*programmer);
                    adapter.Release();
                });
        });
    programmer = Configure(*window, image, adapter.Port(), 1);
    ASSERT_TRUE(window->StartWorker());
    ASSERT_TRUE(adapter.WaitForBlocked());
    window.reset(); // the job is still running: it goes on once the window's join has cancelled it
    releaser.join();

    EXPECT_TRUE(cancelledBeforeRelease);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "Finished " + std::to_string(CHexProgrammer::ERR_CANCELLED));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "SetStep 16"), 2)
        << "the page in flight and the one before";
    EXPECT_EQ(adapter.ReadMemory(0, 0, 32), standin::Bytes(data.begin(), data.begin() + 32));
    EXPECT_EQ(adapter.ReadMemory(0, 32, 32), standin::Bytes(32, 0xFF)) << "nothing written after the cancel";
    ASSERT_TRUE(adapter.WaitForClosedConnections(1));
    EXPECT_EQ(Commands(adapter.Requests()).back(), CMD_CLOSE);
}

// A window that holds no join could go while its job reports into it: its job is not started.
TEST(ProgrammerThread, AWindowWithoutAJoinStartsNoJob)
{
    standin::StandinAdapter adapter(1, {SmallChip()});
    ASSERT_TRUE(adapter.Start());
    CHexfile image;
    image.AddBlock(0, RandomBytes(16, 6).data(), 16);
    UnjoinedWindow window;
    Configure(window, image, adapter.Port(), 1);
    EXPECT_FALSE(window.StartWorker());
    window.Cancel();
    EXPECT_EQ(window.m_nCalls, 0);
    EXPECT_TRUE(adapter.Requests().empty());
}

TEST(ProgrammerThread, WriteJobCallSequenceAndNothingAfterTheEnd)
{
    standin::StandinAdapter adapter(1, {SmallChip()});
    ASSERT_TRUE(adapter.Start());
    CHexfile image;
    const auto data = RandomBytes(40, 2);
    image.AddBlock(0x0C, data.data(), 40);

    RecordingDialog dialog;
    EXPECT_EQ(dialog.m_bWriteMode, 1);
    Configure(dialog, image, adapter.Port(), 1);
    ASSERT_TRUE(dialog.StartWorker());
    ASSERT_TRUE(dialog.WaitFinished());
    dialog.DeleteWorker();

    auto calls = dialog.Calls();
    ASSERT_EQ(calls.size(), 16u);
    const std::string result = calls[14].text;
    EXPECT_TRUE(
        std::regex_match(result, std::regex(R"(EEPPROM data successful transferred \(0:00:\d\d\.\d\d\d\))")))
        << result;
    EXPECT_EQ(calls, (std::vector<Call>{{"SetTotal", 40, ""},
                                        {"SetStep", 0, ""},
                                        {"SetStep", 4, ""},
                                        {"SetText", 0, "Data written at address 0x0000000c(4 bytes).  \n"},
                                        {"SetStep", 16, ""},
                                        {"SetText", 0, "Data written at address 0x00000010(16 bytes).  \n"},
                                        {"SetStep", 16, ""},
                                        {"SetText", 0, "Data written at address 0x00000020(16 bytes).  \n"},
                                        {"SetStep", 4, ""},
                                        {"SetText", 0, "Data written at address 0x00000030(4 bytes).  \n"},
                                        {"SetTotal", 40, ""},
                                        {"SetStep", 0, ""},
                                        {"SetStep", 40, ""},
                                        {"SetText", 0, "Reading at address 0x0000000c(40bytes).  \n"},
                                        {"SetText", 0, result},
                                        {"Finished", 0, ""}}));

    // The worker has deleted the programmer (CLOSE, then the connection ended); a cancel now is
    // harmless and nothing more reaches the window.
    ASSERT_TRUE(adapter.WaitForClosedConnections(1));
    EXPECT_EQ(Commands(adapter.Requests()).back(), CMD_CLOSE);
    dialog.Cancel();
    dialog.DeleteWorker();
    EXPECT_EQ(dialog.Calls().size(), 16u);
    EXPECT_EQ(adapter.ReadMemory(0, 0x0C, 40), data);
}

TEST(ProgrammerThread, ConnectFailureReportsOnlyTheEnd)
{
    struct Case
    {
        const char* name;
        uint8_t writeMode;
    };
    const Case cases[] = {{"write", 1}, {"read", 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CHexfile image;
        image.AddBlock(0, nullptr, 64);
        RecordingDialog dialog;
        Configure(dialog, image, UnusedPort(), c.writeMode);
        ASSERT_TRUE(dialog.StartWorker());
        ASSERT_TRUE(dialog.WaitFinished());
        dialog.DeleteWorker();
        const auto calls = dialog.Calls();
        ASSERT_EQ(calls.size(), 2u);
        const int rc = calls[1].value;
        EXPECT_NE(rc, 0);
        EXPECT_EQ(calls[0], (Call{"SetText", 0, "Error occured: " + CHexProgrammer::ErrorText(rc)}));
        EXPECT_EQ(calls[1].what, "Finished");
        EXPECT_EQ(image.GetBlocks().empty(), c.writeMode == 0) << "a failed read leaves no blocks";
    }
}

TEST(ProgrammerThread, CancelWhileARequestIsInFlight)
{
    standin::StandinAdapter adapter(1, {SmallChip()});
    BlockTheSecondWrite(adapter);
    ASSERT_TRUE(adapter.Start());
    CHexfile image;
    image.AddBlock(0, RandomBytes(128, 3).data(), 128);

    RecordingDialog dialog;
    Configure(dialog, image, adapter.Port(), 1);
    ASSERT_TRUE(dialog.StartWorker());
    ASSERT_TRUE(adapter.WaitForBlocked());
    dialog.Cancel(); // from this (the window's) thread while the worker waits for the adapter
    adapter.Release();
    ASSERT_TRUE(dialog.WaitFinished());
    dialog.DeleteWorker();

    EXPECT_EQ(dialog.Calls().back(), (Call{"Finished", CHexProgrammer::ERR_CANCELLED, ""}));
    EXPECT_EQ(Only(adapter.Requests(), CMD_WRITE_EEPROM).size(), 2u) << "the packet in flight completes";
    EXPECT_TRUE(Only(adapter.Requests(), CMD_READ_EEPROM).empty());
}

// The cancel belongs to the job from its set-up on: one that comes before the worker starts, while
// the adapter's open is in flight (before the first packet) or while the verify's open is in
// flight is kept, and the adapter receives nothing of the job after the request in flight (the
// close that ends every job aside).
TEST(ProgrammerThread, ACancelAtEachMomentOfTheJobIsKept)
{
    enum Moment
    {
        BEFORE_THE_WORKER_STARTS,
        OPEN_IN_FLIGHT,
        VERIFY_OPEN_IN_FLIGHT
    };
    struct Case
    {
        const char* name;
        uint8_t writeMode;
        Moment moment;
        std::vector<uint16_t> commands; // what the adapter receives before the job's close
    };
    std::vector<uint16_t> writtenThenOpened{CMD_OPEN, CMD_SET_GLOBALS};
    writtenThenOpened.insert(writtenThenOpened.end(), 4, CMD_WRITE_EEPROM);
    writtenThenOpened.insert(writtenThenOpened.end(), {CMD_OPEN, CMD_SET_GLOBALS});
    const Case cases[] = {
        {"a read cancelled before its worker starts", 0, BEFORE_THE_WORKER_STARTS, {}},
        {"a write cancelled before its worker starts", 1, BEFORE_THE_WORKER_STARTS, {}},
        {"a read cancelled while the adapter opens", 0, OPEN_IN_FLIGHT, {CMD_OPEN, CMD_SET_GLOBALS}},
        {"a write cancelled while the adapter opens", 1, OPEN_IN_FLIGHT, {CMD_OPEN, CMD_SET_GLOBALS}},
        {"a write cancelled while the verify opens the adapter", 1, VERIFY_OPEN_IN_FLIGHT, writtenThenOpened},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        standin::StandinAdapter adapter(1, {SmallChip()});
        if (c.moment != BEFORE_THE_WORKER_STARTS)
        {
            // The open's last request (it sets the bit rate) waits in the adapter until Release.
            standin::Fault block = standin::Fault::Of(standin::FaultKind::Block, CMD_SET_GLOBALS);
            block.skip = c.moment == VERIFY_OPEN_IN_FLIGHT ? 1 : 0;
            adapter.AddFault(block);
        }
        ASSERT_TRUE(adapter.Start());
        CHexfile image;
        image.AddBlock(0, c.writeMode != 0 ? RandomBytes(64, 22).data() : nullptr, 64);

        RecordingDialog dialog;
        Configure(dialog, image, adapter.Port(), c.writeMode);
        if (c.moment == BEFORE_THE_WORKER_STARTS)
            dialog.Cancel();
        ASSERT_TRUE(dialog.StartWorker());
        if (c.moment != BEFORE_THE_WORKER_STARTS)
        {
            ASSERT_TRUE(adapter.WaitForBlocked());
            dialog.Cancel();
            adapter.Release();
        }
        ASSERT_TRUE(dialog.WaitFinished());
        dialog.DeleteWorker();

        EXPECT_EQ(dialog.Calls("Finished"),
                  (std::vector<Call>{{"Finished", CHexProgrammer::ERR_CANCELLED, ""}}));
        std::vector<uint16_t> commands = c.commands;
        if (c.moment == BEFORE_THE_WORKER_STARTS)
        {
            EXPECT_EQ(adapter.GetStats().connections, 0u) << "a job that never began does not connect";
        }
        else
        {
            ASSERT_TRUE(adapter.WaitForClosedConnections(1));
            commands.push_back(CMD_CLOSE);
        }
        EXPECT_EQ(Commands(adapter.Requests()), commands);

        // The window's next job is a new one: it starts uncancelled and runs to its end.
        CHexfile next;
        next.AddBlock(0, RandomBytes(64, 23).data(), 64);
        Configure(dialog, next, adapter.Port(), c.writeMode);
        ASSERT_TRUE(dialog.StartWorker());
        dialog.DeleteWorker();
        EXPECT_EQ(dialog.Calls("Finished").back(), (Call{"Finished", 0, ""}));
    }
}

// Cancel pressed again and again while jobs run to their end: it either reaches the programmer
// before the worker deletes it or finds none (the sanitizers watch the rest).
TEST(ProgrammerThread, CancelRacingTheEndOfTheJob)
{
    standin::StandinAdapter adapter(1, {SmallChip()});
    ASSERT_TRUE(adapter.Start());
    for (int round = 0; round < 20; ++round)
    {
        CHexfile image;
        image.AddBlock(0, RandomBytes(32, round).data(), 32);
        RecordingDialog dialog;
        Configure(dialog, image, adapter.Port(), static_cast<uint8_t>(round % 2));
        ASSERT_TRUE(dialog.StartWorker());
        while (!dialog.WaitFinished(0))
            dialog.Cancel();
        for (int i = 0; i < 100; ++i)
            dialog.Cancel();
        dialog.DeleteWorker();
        const auto finished = dialog.Calls("Finished");
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_TRUE(finished[0].value == 0 || finished[0].value == CHexProgrammer::ERR_CANCELLED)
            << finished[0].value;
        EXPECT_EQ(dialog.Calls().back().what, "Finished");
        // A job cancelled before it connected never connects; one that did has closed.
        ASSERT_TRUE(
            adapter.WaitFor([](const standin::Stats& s) { return s.closedConnections == s.connections; }));
    }
}

TEST(ProgrammerThread, ProgrammerLifetime)
{
    standin::StandinAdapter adapter(1, {SmallChip()});
    ASSERT_TRUE(adapter.Start());
    CHexfile image;
    const auto data = RandomBytes(16, 4);
    image.AddBlock(0, data.data(), 16);

    {
        // Without a programmer there is no job to start: the window hears so at once.
        RecordingDialog dialog;
        EXPECT_FALSE(dialog.StartWorker());
        dialog.Cancel();
        EXPECT_TRUE(dialog.Calls().empty());
    }
    {
        // A second CreateProgrammer replaces the first; a programmer never started goes with the window.
        RecordingDialog dialog;
        CHexProgrammerEx* first = dialog.CreateProgrammer(&image);
        CHexProgrammerEx* second = dialog.CreateProgrammer(&image);
        EXPECT_NE(second, nullptr);
        (void)first;
        dialog.CreateProgrammer(&image);
    }
    {
        // The system gives no thread: the start says so, nothing is reported, and the
        // programmer is kept, so that a later start runs the job.
        RecordingDialog dialog;
        Configure(dialog, image, adapter.Port(), 1);
        FailNextThreadStarts(1);
        EXPECT_FALSE(dialog.StartWorker());
        EXPECT_TRUE(dialog.Calls().empty());
        ASSERT_TRUE(dialog.StartWorker());
        ASSERT_TRUE(dialog.WaitFinished());
        dialog.DeleteWorker();
        EXPECT_EQ(dialog.Calls("Finished"), (std::vector<Call>{{"Finished", 0, ""}}));
    }
    {
        // A programmer without a window runs its job and only traces.
        auto programmer = std::make_unique<CHexProgrammerEx>(&image, nullptr);
        programmer->SetConnection(kHost, adapter.Port());
        programmer->SetParameters(0, 100, EEPromTypeFields{256, 16, 0x0008, false, 0});
        CProgrammerThread worker(std::move(programmer), 1);
        ASSERT_TRUE(worker.Start());
        worker.Stop();
        EXPECT_EQ(adapter.ReadMemory(0, 0, 16), data);
        EXPECT_EQ(Commands(adapter.Requests()).back(), CMD_CLOSE);
    }
    {
        // A worker can run one job after another.
        RecordingDialog dialog;
        Configure(dialog, image, adapter.Port(), 1);
        ASSERT_TRUE(dialog.StartWorker());
        ASSERT_TRUE(dialog.WaitFinished());
        Configure(dialog, image, adapter.Port(), 0);
        ASSERT_TRUE(dialog.StartWorker()); // joins the first worker
        dialog.DeleteWorker();
        EXPECT_EQ(dialog.Calls("Finished"), (std::vector<Call>{{"Finished", 0, ""}, {"Finished", 0, ""}}));
    }
}
