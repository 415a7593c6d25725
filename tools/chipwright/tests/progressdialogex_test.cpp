// The progress dialog on the screen with real jobs: the bar ends where the job ended, and nothing
// the worker reported before the end moves the bar after it (the button's states and the
// hand-over alone are checked by progressdialogstate_test and progresshandover_test).
#include <gtest/gtest.h>

#include "fxgettexttranslator.h"
#include "guitest.h"
#include "hexfile.h"
#include "progressdialogex.h"
#include "progresshandover.h"
#include "standinadapter.h"
#include "standincommands.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace FX;

GUITEST_IMPLEMENT

// --- the dialog on the screen, with a real job against the stand-in adapter ----------------

namespace
{

using S = CProgressDialogState;

// The owner of a dialog; records the cancel that a read job's dialog sends it when it closes.
class RecordingOwner : public FXMainWindow
{
    FXDECLARE(RecordingOwner)
public:
    explicit RecordingOwner(FXApp* app) : FXMainWindow(app, "owner") {}
    long onCancel(FXObject*, FXSelector, void*)
    {
        ++cancels;
        return 1;
    }
    int cancels = 0;

protected:
    RecordingOwner() = default;
};

// The dialogs' steps may wait for a whole job against the stand-in adapter.
class Driver : public guitest::ModalSteps
{
public:
    explicit Driver(std::vector<Step> steps) : guitest::ModalSteps(std::move(steps), std::chrono::seconds(30))
    {
    }
};

} // namespace

FXDEFMAP(RecordingOwner)
RecordingOwnerMap[] = {
    FXMAPFUNC(SEL_COMMAND, FXDialogBox::ID_CANCEL, RecordingOwner::onCancel),
};
FXIMPLEMENT(RecordingOwner, FXMainWindow, RecordingOwnerMap, ARRAYNUMBER(RecordingOwnerMap))

namespace
{

constexpr uint16_t kWriteEeprom = 0x0113;

standin::ChipConfig BigChip()
{
    return standin::MakeChip(65536, 128, 16);
}

// A dialog for a job on a 64 kbyte chip of the adapter, programmer set up as the programmer
// dialog does it.
struct Job
{
    Job(standin::StandinAdapter& adapter, bool writeMode)
    {
        owner = new RecordingOwner(guitest::App::Get());
        owner->create();
        image.AddBlock(0, std::vector<uint8_t>(65536, 0x33).data(), 65536);
        dialog = new CProgressDialogEx(owner, writeMode);
        CHexProgrammerEx* programmer = dialog->CreateProgrammer(&image);
        programmer->SetConnection("127.0.0.1", adapter.Port());
        programmer->SetParameters(0, 100000, EEPromTypeFields{65536, 128, 16, false, 0});
    }
    ~Job()
    {
        delete dialog; // joins the worker
        delete owner;
    }
    // The label as shown, without its hot-key mark.
    std::string Label() const { return dialog->GetButton()->getText().text(); }
    std::string Message() const { return dialog->getMessage().text(); }
    void Press() { dialog->handle(dialog->GetButton(), FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr); }

    CHexfile image;
    RecordingOwner* owner = nullptr;
    CProgressDialogEx* dialog = nullptr;
};

TEST(ProgressDialog, JobThatFailsAtOnceShowsTheErrorAndClosesItsReadOwner)
{
    standin::StandinAdapter adapter(1, {BigChip()});
    ASSERT_TRUE(adapter.Start());
    const uint16_t port = adapter.Port();
    adapter.Stop(); // nobody listens there any more
    standin::StandinAdapter unused(1, {BigChip()});
    Job job(unused, false);
    job.dialog->CreateProgrammer(&job.image)->SetConnection("127.0.0.1", port);
    Driver driver(
        {{"the job has failed", [&] { return job.dialog->GetState().GetState() == S::STATE_FINISHED; },
          [&]
          {
              EXPECT_EQ(job.Label(), "Accept");
              EXPECT_NE(job.Message().find("Error occured: "), std::string::npos) << job.Message();
              job.Press();
          }}});
    job.dialog->execute(PLACEMENT_OWNER);
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(job.dialog->GetState().GetState(), S::STATE_CLOSED);
    EXPECT_FALSE(job.dialog->shown());
    EXPECT_EQ(job.owner->cancels, 1); // a read job's owner closes with it
}

TEST(ProgressDialog, CancelDuringAWriteAndAcceptTheEnd)
{
    standin::StandinAdapter adapter(1, {BigChip()});
    adapter.SetLatencyMs(5);
    ASSERT_TRUE(adapter.Start());
    Job job(adapter, true);
    Driver driver(
        {{"the write is running", [&] { return adapter.GetStats().requests >= 8; },
          [&]
          {
              EXPECT_EQ(job.Label(), "Cancel");
              job.Press();
              EXPECT_EQ(job.Label(), "Accept");
              EXPECT_EQ(job.dialog->GetState().GetState(), S::STATE_CANCELLING);
          }},
         {"the job has ended", [&] { return job.dialog->GetState().GetState() == S::STATE_FINISHED; },
          [&]
          {
              EXPECT_NE(job.Message().find("Operation cancelled."), std::string::npos) << job.Message();
              job.Press();
          }}});
    job.dialog->execute(PLACEMENT_OWNER);
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(job.owner->cancels, 0); // a write job's owner stays open
    EXPECT_LT(adapter.GetStats().requests, 400u);
}

TEST(ProgressDialog, AcceptWhileTheWorkerWaitsClosesAndDestructionWaitsForIt)
{
    standin::StandinAdapter adapter(1, {BigChip()});
    standin::Fault block = standin::Fault::Of(standin::FaultKind::Block, kWriteEeprom);
    block.skip = 3;
    adapter.AddFault(block);
    ASSERT_TRUE(adapter.Start());
    {
        Job job(adapter, true);
        Driver driver({{"the worker waits in a request", [&] { return adapter.GetStats().blocked; },
                        [&]
                        {
                            job.Press(); // cancel: the worker is still inside its request
                            job.Press(); // accept: closes at once
                        }}});
        job.dialog->execute(PLACEMENT_OWNER);
        EXPECT_TRUE(driver.Done());
        EXPECT_EQ(job.dialog->GetState().GetState(), S::STATE_CLOSED);
        adapter.Release();
    } // the dialog's destruction joins the worker
    // Notices posted after the dialog went are never delivered to it.
    guitest::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
}

// The window manager's close (the toolkit's close message to the window) is the one way out of
// the modal dialog besides its button, and does what the button does: while the job runs it
// cancels it, and the dialog stays to show how the job ended; once the job has ended it closes
// as "&Accept" does, a read job's owner with it.
TEST(ProgressDialog, WindowCloseDoesWhatTheButtonDoes)
{
    for (const bool writeMode : {true, false})
    {
        SCOPED_TRACE(writeMode ? "write" : "read");
        standin::StandinAdapter adapter(1, {BigChip()});
        // The job waits in its fourth packet until the window has been asked to close.
        standin::Fault block = standin::Fault::Of(standin::FaultKind::Block,
                                                  writeMode ? kWriteEeprom : standin::CMD_READ_EEPROM);
        block.skip = 3;
        adapter.AddFault(block);
        ASSERT_TRUE(adapter.Start());
        Job job(adapter, writeMode);
        const auto close = [&] { job.dialog->handle(job.dialog, FXSEL(SEL_CLOSE, 0), nullptr); };
        Driver driver(
            {{"the job is running", [&] { return adapter.GetStats().blocked; },
              [&]
              {
                  EXPECT_EQ(job.Label(), "Cancel");
                  close();
                  EXPECT_EQ(job.dialog->GetState().GetState(), S::STATE_CANCELLING);
                  EXPECT_EQ(job.Label(), "Accept");
                  EXPECT_TRUE(job.dialog->shown());
                  adapter.Release();
              }},
             {"the job has ended", [&] { return job.dialog->GetState().GetState() == S::STATE_FINISHED; },
              [&]
              {
                  EXPECT_TRUE(job.dialog->shown());
                  EXPECT_NE(job.Message().find("Error occured: Operation cancelled."), std::string::npos)
                      << job.Message();
                  EXPECT_EQ(job.Label(), "Accept");
                  EXPECT_EQ(job.owner->cancels, 0);
                  close();
              }}});
        job.dialog->execute(PLACEMENT_OWNER);
        EXPECT_TRUE(driver.Done());
        EXPECT_EQ(job.dialog->GetState().GetState(), S::STATE_CLOSED);
        EXPECT_FALSE(job.dialog->shown());
        EXPECT_EQ(job.owner->cancels, writeMode ? 0 : 1);
        const std::vector<standin::Request> requests = adapter.Requests();
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                                [&](const standin::Request& r) { return r.command == block.command; }),
                  4)
            << "the packet in flight was the last";
    }
}

// The button's cancel (and the window's close) at each moment of a job is kept to the job's end:
// pressed while the adapter's open is in flight (before the first packet), during a packet, or
// while the verify opens the adapter after the last written packet, the job stops after the
// request in flight, and the adapter receives nothing of it after that request but the close
// that ends every job.
TEST(ProgressDialog, ACancelAtEachMomentOfTheJobSendsNothingAfterIt)
{
    enum Moment
    {
        OPEN_IN_FLIGHT,
        PACKET_IN_FLIGHT,
        VERIFY_OPEN_IN_FLIGHT
    };
    struct Case
    {
        const char* name;
        bool writeMode;
        Moment moment;
        bool close; // the window's close instead of the button
    };
    const Case cases[] = {
        {"a read cancelled while the adapter opens", false, OPEN_IN_FLIGHT, false},
        {"a write cancelled while the adapter opens", true, OPEN_IN_FLIGHT, false},
        {"a read closed while the adapter opens", false, OPEN_IN_FLIGHT, true},
        {"a read cancelled during its fourth packet", false, PACKET_IN_FLIGHT, false},
        {"a write cancelled during its fourth packet", true, PACKET_IN_FLIGHT, false},
        {"a write cancelled while its verify opens the adapter", true, VERIFY_OPEN_IN_FLIGHT, false},
        {"a write closed while its verify opens the adapter", true, VERIFY_OPEN_IN_FLIGHT, true},
    };
    constexpr uint16_t kOpen = standin::CMD_OPEN;
    constexpr uint16_t kSetGlobals = standin::CMD_SET_GLOBALS;
    constexpr uint16_t kReadEeprom = standin::CMD_READ_EEPROM;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        standin::StandinAdapter adapter(1, {BigChip()});
        // The open's last request sets the bit rate; a read then sets it once more. The whole
        // image of 64 kbyte is written in 512 packets of 128 bytes.
        std::vector<uint16_t> expected{kOpen, kSetGlobals};
        standin::Fault hold = standin::Fault::Of(standin::FaultKind::Block, kSetGlobals);
        if (c.moment == PACKET_IN_FLIGHT)
        {
            const uint16_t packet = c.writeMode ? kWriteEeprom : kReadEeprom;
            hold = standin::Fault::Of(standin::FaultKind::Block, packet);
            hold.skip = 3;
            if (!c.writeMode)
                expected.push_back(kSetGlobals);
            expected.insert(expected.end(), 4, packet);
        }
        if (c.moment == VERIFY_OPEN_IN_FLIGHT)
        {
            hold.skip = 1;
            expected.insert(expected.end(), 512, kWriteEeprom);
            expected.insert(expected.end(), {kOpen, kSetGlobals});
        }
        expected.push_back(standin::CMD_CLOSE);
        adapter.AddFault(hold);
        ASSERT_TRUE(adapter.Start());
        {
            Job job(adapter, c.writeMode);
            const auto cancel = [&]
            {
                if (c.close)
                    job.dialog->handle(job.dialog, FXSEL(SEL_CLOSE, 0), nullptr);
                else
                    job.Press();
            };
            Driver driver(
                {{"the job waits in the adapter", [&] { return adapter.GetStats().blocked; },
                  [&]
                  {
                      EXPECT_EQ(job.Label(), "Cancel");
                      cancel();
                      EXPECT_EQ(job.dialog->GetState().GetState(), S::STATE_CANCELLING);
                      adapter.Release();
                  }},
                 {"the job has ended", [&] { return job.dialog->GetState().GetState() == S::STATE_FINISHED; },
                  [&]
                  {
                      EXPECT_NE(job.Message().find("Error occured: Operation cancelled."), std::string::npos)
                          << job.Message();
                      job.Press();
                  }}});
            job.dialog->execute(PLACEMENT_OWNER);
            EXPECT_TRUE(driver.Done());
        } // the dialog's destruction joins the worker, which closes the adapter
        ASSERT_TRUE(adapter.WaitForClosedConnections(1));
        std::vector<uint16_t> commands;
        for (const standin::Request& request : adapter.Requests())
            commands.push_back(request.command);
        EXPECT_EQ(commands, expected);
    }
}

TEST(ProgressDialog, BarEndsAtItsTotalAfterAWholeWrite)
{
    standin::StandinAdapter adapter(1, {standin::MakeChip(2048, 16, 8, 3)});
    ASSERT_TRUE(adapter.Start());
    RecordingOwner* owner = new RecordingOwner(guitest::App::Get());
    owner->create();
    CHexfile image;
    // 1000 bytes from 0x0C: the first and the last packet are short.
    image.AddBlock(0x0C, std::vector<uint8_t>(1000, 0x5A).data(), 1000);
    {
        CProgressDialogEx dialog(owner, true);
        CHexProgrammerEx* programmer = dialog.CreateProgrammer(&image);
        programmer->SetConnection("127.0.0.1", adapter.Port());
        programmer->SetParameters(0, 100000, EEPromTypeFields{2048, 16, 0x308, false, 0});
        Driver driver(
            {{"the job has ended", [&] { return dialog.GetState().GetState() == S::STATE_FINISHED; },
              [&]
              {
                  EXPECT_EQ(dialog.GetProgressBar()->getTotal(), 1000u);
                  EXPECT_EQ(dialog.GetProgressBar()->getProgress(), 1000u);
                  EXPECT_NE(std::string(dialog.getMessage().text()).find("EEPPROM data successful"),
                            std::string::npos);
                  dialog.handle(&dialog, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
              }}});
        dialog.execute(PLACEMENT_OWNER);
        EXPECT_TRUE(driver.Done());
    }
    delete owner;
}

// The final text of a write job, with its elapsed time, shows whole in either language: the
// dialog widens to it.
TEST(ProgressDialog, FinalTextOfAWriteShowsWholeInEachLanguage)
{
    const standin::ChipConfig chip = standin::MakeChip(256, 8, 8);
    for (const char* language : {"en", "de"})
    {
        SCOPED_TRACE(language);
        ASSERT_EQ(g_oGetTextLocale.SetLanguage(language), 0);
        standin::StandinAdapter adapter(1, {chip});
        ASSERT_TRUE(adapter.Start());
        RecordingOwner* owner = new RecordingOwner(guitest::App::Get());
        owner->create();
        CHexfile image;
        image.AddBlock(0, std::vector<uint8_t>(256, 0x5A).data(), 256);
        {
            CProgressDialogEx dialog(owner, true);
            CHexProgrammerEx* programmer = dialog.CreateProgrammer(&image);
            programmer->SetConnection("127.0.0.1", adapter.Port());
            programmer->SetParameters(0, 100000, EEPromTypeFields{256, 8, 8, false, 0});
            FXLabel* message = guitest::FindChild<FXLabel>(
                &dialog, [&](FXLabel* label) { return label->getText() == dialog.getMessage(); });
            ASSERT_NE(message, nullptr);
            const auto room = [&]
            {
                return message->getWidth() - message->getPadLeft() - message->getPadRight() -
                       2 * message->getBorderWidth();
            };
            const auto needed = [&] { return message->getFont()->getTextWidth(message->getText()); };
            const auto inside = [&] { return message->getX() + message->getWidth() <= dialog.getWidth(); };
            Driver driver(
                {{"the final text shows whole",
                  [&]
                  {
                      return dialog.GetState().GetState() == S::STATE_FINISHED &&
                             dialog.getMessage().find(")") >= 0 && room() >= needed() && inside();
                  },
                  [&] { dialog.handle(&dialog, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr); }}});
            dialog.execute(PLACEMENT_OWNER);
            EXPECT_TRUE(driver.Done());
            EXPECT_GE(room(), needed()) << dialog.getMessage().text();
            EXPECT_TRUE(inside()) << message->getX() << " + " << message->getWidth() << " > "
                                  << dialog.getWidth();
            EXPECT_GT(dialog.getWidth(), 400) << dialog.getMessage().text();
        }
        delete owner;
    }
    g_oGetTextLocale.SetLanguage("en");
}

} // namespace

// --- the order in which the worker's notices reach the dialog ------------------------------

namespace
{

// A dialog that notes where its bar stood when the finished notice reached it.
class FinishWatchingDialog : public CProgressDialogEx
{
    FXDECLARE(FinishWatchingDialog)
public:
    explicit FinishWatchingDialog(FXWindow* owner) : CProgressDialogEx(owner, true) {}
    long onFinished(FXObject* sender, FXSelector selector, void* data)
    {
        const long handled = CProgressDialogEx::onProgressFinished(sender, selector, data);
        barAtFinish = static_cast<int>(GetProgressBar()->getProgress());
        return handled;
    }
    int barAtFinish = -1;

protected:
    FinishWatchingDialog() = default;
};

} // namespace

FXDEFMAP(FinishWatchingDialog)
FinishWatchingDialogMap[] = {
    FXMAPFUNC(SEL_IO_READ, CProgressDialogEx::ID_PROGRESS_FINISHED, FinishWatchingDialog::onFinished),
};
FXIMPLEMENT(FinishWatchingDialog, CProgressDialogEx, FinishWatchingDialogMap,
            ARRAYNUMBER(FinishWatchingDialogMap))

namespace
{

struct Pipe
{
    int readEnd = -1;
    int writeEnd = -1;
};

// The pipes open in this process, by their inode.
std::map<std::string, Pipe> OpenPipes()
{
    std::map<std::string, Pipe> pipes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (error || target.rfind("pipe:", 0) != 0)
            continue;
        const int fd = std::stoi(entry.path().filename().string());
        const int mode = fcntl(fd, F_GETFL);
        if (mode < 0)
            continue;
        ((mode & O_ACCMODE) == O_RDONLY ? pipes[target].readEnd : pipes[target].writeEnd) = fd;
    }
    return pipes;
}

TEST(ProgressDialog, NoStepQueuedBeforeTheFinishMovesTheBarAfterIt)
{
    RecordingOwner* owner = new RecordingOwner(guitest::App::Get());
    owner->create();
    {
        const std::map<std::string, Pipe> before = OpenPipes();
        FinishWatchingDialog dialog(owner);
        // The event loop serves ready descriptors by number, so of two wake-up pipes the one with
        // the lower number comes first; which one that is depends on what other threads closed
        // meanwhile. Holding back the wake-up of the dialog's first pipe stands for that.
        Pipe first;
        for (const auto& [inode, pipe] : OpenPipes())
            if (before.count(inode) == 0 && (first.readEnd < 0 || pipe.readEnd < first.readEnd))
                first = pipe;
        ASSERT_GE(first.readEnd, 0);
        ASSERT_GE(first.writeEnd, 0);

        // A whole phase and the end, as the engine reports them from the worker.
        std::thread worker(
            [&dialog]
            {
                dialog.SetTotal(1000);
                dialog.SetStep(0);
                for (int packet = 0; packet < 10; ++packet)
                {
                    dialog.SetStep(100);
                    dialog.SetText("packet " + std::to_string(packet));
                }
                dialog.SetText("EEPPROM data successful transferred");
                dialog.OnProgrammingFinished(0);
            });
        worker.join();

        char byte = 0;
        while (read(first.readEnd, &byte, 1) == 1)
        {
        }
        // Silence is the point here: however long the loop runs, the finish must not overtake
        // the notices queued before it.
        EXPECT_FALSE(
            guitest::PumpUntil([&] { return dialog.barAtFinish >= 0; }, std::chrono::milliseconds(200)))
            << "finished with the bar at " << dialog.barAtFinish;
        ASSERT_EQ(write(first.writeEnd, &byte, 1), 1);
        EXPECT_TRUE(guitest::PumpUntil(
            [&] { return dialog.barAtFinish >= 0 && dialog.GetProgressBar()->getProgress() == 1000u; }));
        EXPECT_EQ(dialog.barAtFinish, 1000);
        EXPECT_EQ(std::string(dialog.getMessage().text()), "EEPPROM data successful transferred");
    }
    delete owner;
}

} // namespace
