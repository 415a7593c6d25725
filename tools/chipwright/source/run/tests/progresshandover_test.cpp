// The hand-over of progress from a job's worker to the window: the bar ends where the job ended,
// however the notices queued up, and nothing the worker reported before the end moves the bar
// after it.
#include "progresshandover.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{

TEST(ProgressHandover, BarEndsAtItsTotalWhateverTheLastPacket)
{
    // Packets of a 1000-byte phase with a short last one, as the engine reports them.
    CProgressHandover handover;
    handover.BeginPhase(1000);
    int done = 0;
    for (int packet : {128, 128, 128, 128, 128, 128, 128, 104})
        done = handover.AddStep(packet);
    EXPECT_EQ(done, 1000);
    EXPECT_EQ(CProgressHandover::BarProgress(done, 1000), 1000);
    // The next phase starts from nothing.
    handover.BeginPhase(1000);
    EXPECT_EQ(handover.AddStep(0), 0);
    EXPECT_EQ(handover.AddStep(24), 24);

    const int bar[][3] = {{0, 100, 0}, {50, 100, 50}, {150, 100, 100}, {-5, 100, 0}, {5, 0, 0}};
    for (const auto& b : bar)
        EXPECT_EQ(CProgressHandover::BarProgress(b[0], b[1]), b[2]) << b[0] << "/" << b[1];
}

TEST(ProgressHandover, NoticesShowTheJobInOrderAndNothingMovesTheBarAfterTheEnd)
{
    using H = CProgressHandover;
    CProgressHandover handover;
    // A write of 300 bytes and its verify, as the engine reports them, queued for the GUI thread.
    std::vector<H::Notice> queue;
    for (int phase = 0; phase < 2; ++phase)
    {
        queue.push_back(handover.BeginPhase(300));
        handover.AddStep(0);
        for (int packet : {128, 128, 44})
        {
            handover.AddStep(packet);
            queue.push_back(handover.SetText("packet"));
        }
    }
    queue.push_back(handover.SetText("Error occured: verify"));
    queue.push_back(handover.Finish(171));

    struct Shown
    {
        H::NoticeKind kind;
        int total;
        int progress;
        bool finished;
    };
    const Shown shown[] = {
        {H::NOTICE_TOTAL, 300, 0, false},  {H::NOTICE_STEP, 300, 128, false},
        {H::NOTICE_STEP, 300, 256, false}, {H::NOTICE_STEP, 300, 300, false},
        {H::NOTICE_TOTAL, 300, 0, false},  {H::NOTICE_STEP, 300, 128, false},
        {H::NOTICE_STEP, 300, 256, false}, {H::NOTICE_STEP, 300, 300, false},
        {H::NOTICE_STEP, 300, 300, false}, {H::NOTICE_FINISHED, 300, 300, true},
    };
    ASSERT_EQ(queue.size(), sizeof shown / sizeof shown[0]);
    for (size_t i = 0; i < queue.size(); ++i)
    {
        EXPECT_EQ(queue[i].kind, shown[i].kind) << "notice " << i;
        EXPECT_TRUE(handover.Take(queue[i])) << "notice " << i;
        EXPECT_EQ(handover.GetTotal(), shown[i].total) << "notice " << i;
        EXPECT_EQ(handover.GetProgress(), shown[i].progress) << "notice " << i;
        EXPECT_EQ(handover.IsFinished(), shown[i].finished) << "notice " << i;
    }
    EXPECT_EQ(handover.GetResult(), 171);
    EXPECT_EQ(handover.GetText(), "Error occured: verify");

    // Once the end is shown, no notice changes the bar or the result.
    for (const H::Notice late :
         {H::Notice{H::NOTICE_STEP, 10}, H::Notice{H::NOTICE_TOTAL, 5}, H::Notice{H::NOTICE_FINISHED, 0}})
        EXPECT_FALSE(handover.Take(late)) << late.kind;
    EXPECT_EQ(handover.GetTotal(), 300);
    EXPECT_EQ(handover.GetProgress(), 300);
    EXPECT_EQ(handover.GetResult(), 171);
}

TEST(ProgressHandover, WorkerAndGuiThreadMeetUnderTheLock)
{
    CProgressHandover handover;
    handover.BeginPhase(10000);
    std::thread worker(
        [&handover]
        {
            for (int i = 0; i < 10000; ++i)
            {
                handover.AddStep(1);
                handover.SetText("packet " + std::to_string(i));
            }
        });
    for (int i = 0; i < 1000; ++i)
    {
        const std::string text = handover.GetText();
        EXPECT_TRUE(text.empty() || text.rfind("packet ", 0) == 0) << text;
    }
    worker.join();
    EXPECT_EQ(handover.GetDone(), 10000);
    EXPECT_EQ(handover.GetText(), "packet 9999");
}
} // namespace
