// A job whose worker runs out of memory at any of its allocations ends as any failed job does: its
// window is told the job's end, with the job's own result or the engine's code for a job without
// memory, and no exception leaves the worker (out of its thread it would end the process). The
// executable's own allocation function fails the allocation asked for, on the worker only.
#include "failingallocation.h"
#include "hexprogrammer.h"
#include "iprogressdialog.h"
#include "programmertestsupport.h"
#include "workerjoin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

using testsupport::t_nAllocationsBeforeFailure;

namespace
{
// A window whose job's worker fails its nth allocation from the job's first progress call on. It
// allocates nothing itself, so that every allocation counted is the job's.
class StarvedWindow : public IProgressDialog
{
public:
    explicit StarvedWindow(long nth) : m_nNth(nth) {}

    void SetTotal(int) override
    {
        if (!m_bArmed.exchange(true))
            t_nAllocationsBeforeFailure = m_nNth;
    }
    void SetStep(int) override {}
    void SetText(const std::string&) override {}
    void OnProgrammingFinished(int rc) override
    {
        // Whether the allocation to fail came before the job's end.
        m_bFailedOne = m_bArmed.load() && t_nAllocationsBeforeFailure < 0;
        t_nAllocationsBeforeFailure = -1;
        m_nResult = rc;
        ++m_nFinished;
        m_oFinished.Signal();
    }

    long m_nNth;
    std::atomic<bool> m_bArmed{false};
    std::atomic<bool> m_bFailedOne{false};
    std::atomic<int> m_nResult{-1};
    std::atomic<int> m_nFinished{0};
    CVelEvent m_oFinished;
    CWorkerJoin m_oWorkerJoin{*this};
};
} // namespace

TEST(ProgrammerThreadMemory, AJobOutOfMemoryAtAnyAllocationEndsAndSaysSo)
{
    standin::StandinAdapter adapter(1, {standin::MakeChip(256, 16, 8)});
    ASSERT_TRUE(adapter.Start());
    const auto data = testsupport::RandomBytes(256, 7);
    for (const bool write : {false, true})
    {
        SCOPED_TRACE(write ? "write" : "read");
        bool whole = false;
        int starved = 0;
        for (long nth = 0; nth < 20000 && !whole; ++nth)
        {
            SCOPED_TRACE(nth);
            CHexfile image;
            image.AddBlock(0, write ? data.data() : nullptr, 256);
            StarvedWindow window(nth);
            CHexProgrammerEx* programmer = window.CreateProgrammer(&image);
            programmer->SetConnection("127.0.0.1", adapter.Port());
            programmer->SetParameters(0, 100, EEPromTypeFields{256, 16, 0x0008, false, 0});
            window.m_bWriteMode = write;
            ASSERT_TRUE(window.StartWorker());
            ASSERT_TRUE(window.m_oFinished.Wait(60000)) << "the job's end never came";
            window.DeleteWorker();
            EXPECT_EQ(window.m_nFinished.load(), 1);
            const int result = window.m_nResult.load();
            if (!window.m_bFailedOne)
            {
                EXPECT_EQ(result, 0);
                whole = true;
                continue;
            }
            // Where a trace line or the success text found no memory, the job goes on to its end
            // without it; elsewhere it may also fail by its own means (its request went out, its
            // reply was not taken).
            if (result == CHexProgrammer::ERR_NO_MEMORY)
                ++starved;
        }
        EXPECT_TRUE(whole);
        EXPECT_GT(starved, 0);
    }
}
