#include "failingallocation.h"
#include "fxcompat.h"
#include "guitest.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

using namespace FX;

GUITEST_IMPLEMENT

using testsupport::t_bNoMemory;

namespace
{

struct Payload
{
    int thread;
    int sequence;
};

// Records the notices it gets, checking the order per posting thread.
class Recorder : public FXObject
{
public:
    long handle(FXObject* sender, FXSelector sel, void* ptr) override
    {
        lastSender = sender;
        lastSelector = sel;
        if (ptr == nullptr)
        {
            ++empty;
            return 1;
        }
        Payload payload;
        std::memcpy(&payload, ptr, sizeof payload);
        if (payload.thread < 0 || payload.thread >= static_cast<int>(next.size()) ||
            payload.sequence != next[static_cast<std::size_t>(payload.thread)])
            ++outOfOrder;
        else
            ++next[static_cast<std::size_t>(payload.thread)];
        ++count;
        if (onNotice)
            onNotice(payload);
        return 1;
    }

    std::vector<int> next = std::vector<int>(8, 0);
    int count = 0;
    int empty = 0;
    int outOfOrder = 0;
    FXObject* lastSender = nullptr;
    FXSelector lastSelector = 0;
    std::function<void(const Payload&)> onNotice;
};

TEST(MessageChannel, NoticesFromSeveralThreadsArriveInPostingOrder)
{
    FXApp* app = guitest::App::Get();
    FXMessageChannel channel(app);
    Recorder recorder;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25000; // 100k notices in all
    const FXSelector selector = FXSEL(SEL_IO_READ, 66);
    std::atomic<int> refused{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kPerThread; ++i)
                {
                    const Payload payload{t, i};
                    if (!channel.message(&recorder, selector, &payload, sizeof payload))
                        ++refused;
                }
            });
    const bool all = guitest::PumpUntil([&] { return recorder.count == kThreads * kPerThread; });
    for (auto& poster : posters)
        poster.join();
    EXPECT_TRUE(all) << recorder.count;
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(recorder.outOfOrder, 0);
    EXPECT_EQ(recorder.lastSender, &channel);
    EXPECT_EQ(recorder.lastSelector, selector);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(recorder.next[static_cast<std::size_t>(t)], kPerThread);
}

TEST(MessageChannel, EmptyNoticeGivesNullData)
{
    FXMessageChannel channel(guitest::App::Get());
    Recorder recorder;
    std::thread([&] { channel.message(&recorder, FXSEL(SEL_IO_READ, 68)); }).join();
    EXPECT_TRUE(guitest::PumpUntil([&] { return recorder.empty == 1; }));
    EXPECT_EQ(recorder.count, 0);
}

// Where no memory is left for a notice, message says so and queues nothing, while a notice posted
// with messageReserved arrives all the same, in the room set aside; its delivery gives the room
// back for the next such notice.
TEST(MessageChannel, AReservedNoticeArrivesWithoutMemory)
{
    FXMessageChannel channel(guitest::App::Get());
    ASSERT_TRUE(channel.reserve());
    Recorder recorder;
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        const Payload payload{0, round};
        bool ordinary = true;
        bool reserved = false;
        std::thread(
            [&]
            {
                t_bNoMemory = true;
                ordinary = channel.message(&recorder, FXSEL(SEL_IO_READ, 69), &payload, sizeof payload);
                reserved =
                    channel.messageReserved(&recorder, FXSEL(SEL_IO_READ, 69), &payload, sizeof payload);
                t_bNoMemory = false;
            })
            .join();
        EXPECT_FALSE(ordinary);
        EXPECT_TRUE(reserved);
        EXPECT_TRUE(guitest::PumpUntil([&] { return recorder.count == round + 1; }));
    }
    EXPECT_EQ(recorder.outOfOrder, 0);
}

TEST(MessageChannel, DestructionWithQueuedNoticesIsClean)
{
    Recorder recorder;
    {
        FXMessageChannel channel(guitest::App::Get());
        std::thread(
            [&]
            {
                for (int i = 0; i < 1000; ++i)
                {
                    const Payload payload{0, i};
                    channel.message(&recorder, FXSEL(SEL_IO_READ, 67), &payload, sizeof payload);
                }
            })
            .join();
    }
    // Nothing arrives after the channel is gone, and the loop keeps running.
    guitest::App::Get()->runWhileEvents();
    EXPECT_EQ(recorder.count, 0);
}

TEST(MessageChannel, HandlerMayDestroyTheChannel)
{
    auto* channel = new FXMessageChannel(guitest::App::Get());
    Recorder recorder;
    recorder.onNotice = [&](const Payload& payload)
    {
        if (payload.sequence == 1)
        {
            delete channel;
            channel = nullptr;
        }
    };
    for (int i = 0; i < 5; ++i)
    {
        const Payload payload{0, i};
        channel->message(&recorder, FXSEL(SEL_IO_READ, 66), &payload, sizeof payload);
    }
    EXPECT_TRUE(guitest::PumpUntil([&] { return channel == nullptr; }));
    guitest::App::Get()->runWhileEvents();
    EXPECT_EQ(recorder.count, 2);
}

// A handler that runs a modal loop (a message box after a job) must not stop later
// notices, nor let them overtake the ones queued before them.
TEST(MessageChannel, NestedLoopKeepsDeliveringInOrder)
{
    FXApp* app = guitest::App::Get();
    FXMessageChannel channel(app);
    Recorder recorder;
    FXMainWindow* window = new FXMainWindow(app, "owner");
    window->create();
    FXMessageBox* box = nullptr;
    recorder.onNotice = [&](const Payload& payload)
    {
        if (payload.sequence == 9 && box != nullptr)
            app->stopModal(box, 0);
        if (payload.sequence != 0)
            return;
        // Stays modal until every other notice has come through the nested loop.
        box = new FXMessageBox(window, "nested", "nested", nullptr, MBOX_OK);
        box->create();
        box->show(PLACEMENT_OWNER);
        app->runModalFor(box);
        delete box;
        box = nullptr;
    };
    for (int i = 0; i < 10; ++i)
    {
        const Payload payload{0, i};
        channel.message(&recorder, FXSEL(SEL_IO_READ, 66), &payload, sizeof payload);
    }
    EXPECT_TRUE(guitest::PumpUntil([&] { return recorder.count == 10; }));
    EXPECT_EQ(recorder.outOfOrder, 0);
    delete window;
}

// Holds /dev/null on every descriptor number up to beyond 1024, with the descriptor limit
// raised for it, and lets all go again.
class CrowdedDescriptors
{
public:
    CrowdedDescriptors()
    {
        getrlimit(RLIMIT_NOFILE, &m_oSaved);
        const rlim_t wanted = 1400;
        if (m_oSaved.rlim_max != RLIM_INFINITY && m_oSaved.rlim_max < wanted)
            return;
        rlimit raised = m_oSaved;
        if (raised.rlim_cur < wanted)
            raised.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0)
            return;
        for (;;)
        {
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            m_oHeld.push_back(fd);
            if (fd >= 1100)
            {
                crowded = true;
                break;
            }
        }
    }
    ~CrowdedDescriptors()
    {
        for (int fd : m_oHeld)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &m_oSaved);
    }

    bool crowded = false;

private:
    rlimit m_oSaved{};
    std::vector<int> m_oHeld;
};

// Notices posted from a thread arrive, once each, through the given channels.
bool Delivers(std::vector<std::unique_ptr<FXMessageChannel>>& channels)
{
    std::vector<Recorder> recorders(channels.size());
    bool posted = true;
    std::thread(
        [&]
        {
            for (std::size_t c = 0; c < channels.size(); ++c)
                for (int i = 0; i < 100; ++i)
                {
                    const Payload payload{0, i};
                    posted = channels[c]->message(&recorders[c], FXSEL(SEL_IO_READ, 70), &payload,
                                                  sizeof payload) &&
                             posted;
                }
        })
        .join();
    const bool arrived = guitest::PumpUntil(
        [&]
        {
            for (const Recorder& recorder : recorders)
                if (recorder.count != 100)
                    return false;
            return true;
        });
    return posted && arrived;
}

// The event loop watches its inputs with select(), which sees only descriptors below 1024: a
// process that holds more than that still gets the notices of its channels. Once the low
// numbers held for channels are all in use, a further channel refuses to post (it never takes
// notices nobody would deliver), and the numbers come back when channels go.
TEST(MessageChannel, NoticesArriveWhileTheProcessHoldsOver1024Descriptors)
{
    FXApp* app = guitest::App::Get();
    CrowdedDescriptors crowd;
    if (!crowd.crowded)
        GTEST_SKIP() << "the descriptor limit cannot be raised beyond 1100 here";
    std::vector<std::unique_ptr<FXMessageChannel>> channels;
    channels.push_back(std::make_unique<FXMessageChannel>(app));
    EXPECT_TRUE(Delivers(channels));

    // As many at once as a program has (the application's, a window's, a dialog's two).
    for (int i = 0; i < 3; ++i)
        channels.push_back(std::make_unique<FXMessageChannel>(app));
    EXPECT_TRUE(Delivers(channels));

    Recorder recorder;
    bool refused = false;
    for (int i = 0; i < 32 && !refused; ++i)
    {
        auto channel = std::make_unique<FXMessageChannel>(app);
        refused = !channel->message(&recorder, FXSEL(SEL_IO_READ, 70));
        if (!refused)
            channels.push_back(std::move(channel));
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(guitest::PumpUntil([&] { return recorder.empty == static_cast<int>(channels.size()) - 4; }));
    channels.erase(channels.begin() + 1, channels.end());
    channels.push_back(std::make_unique<FXMessageChannel>(app));
    EXPECT_TRUE(Delivers(channels));
}

TEST(CompatHelpers, SliderRangeTable)
{
    struct Case
    {
        std::uint32_t low, high;
        FXint expectLow, expectHigh;
    };
    const Case cases[] = {
        {0, 0xFFFFFFFFu, 0, 0x7FFFFFFF},
        {0, 255, 0, 255},
        {10, 5, 5, 5},
        {0x80000000u, 0x90000000u, 0x7FFFFFFF, 0x7FFFFFFF},
        {0, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        FXint low = -1, high = -1;
        ClampSliderRange(c.low, c.high, low, high);
        EXPECT_EQ(low, c.expectLow);
        EXPECT_EQ(high, c.expectHigh);
    }
    FXApp* app = guitest::App::Get();
    FXMainWindow* window = new FXMainWindow(app, "slider");
    auto* slider = new FXSlider(window);
    FXint low, high;
    ClampSliderRange(0, 0xFFFFFFFFu, low, high);
    slider->setRange(low, high); // 1.6 would abort on an inverted range
    FXint gotLow, gotHigh;
    slider->getRange(gotLow, gotHigh);
    EXPECT_EQ(gotHigh, 0x7FFFFFFF);
    delete window;
}

TEST(CompatHelpers, SeparatorTimeoutAndVersion)
{
    FXApp* app = guitest::App::Get();
    FXMainWindow* window = new FXMainWindow(app, "menu");
    auto* pane = new FXMenuPane(window);
    Recorder target;
    FXMenuSeparator* separator = NewMenuSeparator(pane, &target, 77);
    EXPECT_EQ(separator->getTarget(), &target);
    EXPECT_EQ(separator->getSelector(), 77u);
    EXPECT_EQ(separator->getParent(), pane);

    Recorder timer;
    AddTimeoutMs(app, &timer, 5, 1);
    EXPECT_TRUE(guitest::PumpUntil([&] { return timer.empty == 1; }));
    EXPECT_EQ(timer.lastSelector, FXSEL(SEL_TIMEOUT, 5));

    const std::string expected =
        std::to_string(FOX_MAJOR) + "." + std::to_string(FOX_MINOR) + "." + std::to_string(FOX_LEVEL);
    EXPECT_EQ(FoxVersionText(), expected);
    delete window;
}

} // namespace
