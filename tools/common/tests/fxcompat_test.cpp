#include "fxcompat.h"
#include "guitest.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace FX;

GUITEST_IMPLEMENT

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
