/*
 * Tests the recursive mutex, its scope guard and the event with its multi-event wait. Lock takes a
 * timeout in milliseconds, with 0 as a single try and -1 as no limit, and returns 0 when it gets
 * the lock and 1 when it does not. Ownership belongs to a thread, so checks from a different
 * thread go through OnOtherThread. Per the scripts and waiter tests, a Signal lets exactly one
 * wait succeed and is then used up, and signals sent before any wait do not add up. CResults
 * gathers the outcomes of waiter threads so the test can wait for them with a deadline.
 */
#include "velmutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Runs f on another thread and returns its result.
template <typename F>
auto OnOtherThread(F f)
{
    // std::launch::async runs f on a new thread, so the lock sees a thread other than the caller;
    // get() blocks until it ends.
    return std::async(std::launch::async, f).get();
}

// Counts results reported by waiter threads; the test waits on it with a generous deadline.
struct CResults
{
    std::mutex oLock;
    std::condition_variable oChanged;
    int nTrue = 0;
    int nFalse = 0;

    void Add(bool b)
    {
        std::lock_guard<std::mutex> oGuard(oLock);
        (b ? nTrue : nFalse)++;
        oChanged.notify_all();
    }
    bool WaitForTrue(int n)
    {
        std::unique_lock<std::mutex> oGuard(oLock);
        // The ten-second cap turns a lost wakeup into a failed check instead of a hanging test;
        // the result is false if the count is not reached in time.
        return oChanged.wait_for(oGuard, std::chrono::seconds(10), [&] { return nTrue >= n; });
    }
};

TEST(VelMutex, RecursiveOwnershipAcrossThreads)
{
    CVelMutex oMutex;
    ASSERT_EQ(0, oMutex.Lock(0));
    ASSERT_EQ(0, oMutex.Lock(0)) << "the owner may lock again";
    // With timeout 0 another thread gives up at once and gets 1.
    EXPECT_EQ(1, OnOtherThread([&] { return oMutex.Lock(0); }));

    EXPECT_TRUE(oMutex.Unlock());
    // Two Lock calls need two Unlock calls; after one, the mutex is still held.
    EXPECT_EQ(1, OnOtherThread([&] { return oMutex.Lock(0); })) << "one level still held";

    EXPECT_TRUE(oMutex.Unlock());
    // After the last Unlock another thread can take and release the mutex.
    EXPECT_TRUE(OnOtherThread([&] { return oMutex.Lock(0) == 0 && oMutex.Unlock(); }));
}

TEST(VelMutex, UnlockByNonOwnerFailsAndChangesNothing)
{
    CVelMutex oMutex;
    EXPECT_FALSE(oMutex.Unlock()) << "nobody owns it";
    ASSERT_EQ(0, oMutex.Lock(-1));
    // An Unlock from another thread returns false and leaves the owner's hold in place, as the
    // next line checks.
    EXPECT_FALSE(OnOtherThread([&] { return oMutex.Unlock(); }));
    EXPECT_EQ(1, OnOtherThread([&] { return oMutex.Lock(0); })) << "still owned";
    EXPECT_TRUE(oMutex.Unlock());
    EXPECT_FALSE(oMutex.Unlock());
}

TEST(VelMutex, TimedLock)
{
    CVelMutex oMutex;
    CVelEvent oHeld;
    CVelEvent oRelease;
    std::thread oOwner(
        [&]
        {
            oMutex.Lock(-1);
            oHeld.Signal();
            oRelease.Wait(10000);
            oMutex.Unlock();
        });
    ASSERT_TRUE(oHeld.Wait(10000));

    const auto oStart = std::chrono::steady_clock::now();
    EXPECT_EQ(1, oMutex.Lock(100));
    // The timed attempt must have waited the full 100 ms before giving up.
    EXPECT_GE(std::chrono::steady_clock::now() - oStart, std::chrono::milliseconds(100));

    // Released while we wait: the timed lock gets it.
    oRelease.Signal();
    EXPECT_EQ(0, oMutex.Lock(10000));
    EXPECT_TRUE(oMutex.Unlock());
    oOwner.join();
}

TEST(VelMutexLock, HoldsForTheBlock)
{
    CVelMutex oMutex;
    {
        CVelMutexLock oLock(oMutex);
        EXPECT_EQ(1, OnOtherThread([&] { return oMutex.Lock(0); }));
        // The same thread takes the mutex again through a second guard; both levels are released
        // at the end of the block, as the check below shows.
        CVelMutexLock oNested(oMutex);
    }
    EXPECT_TRUE(OnOtherThread([&] { return oMutex.Lock(0) == 0 && oMutex.Unlock(); }));
}

// One step of an event script: S = Signal, R = Reset, W = Wait(0) with its expected result.
struct EventScript
{
    const char* pszName;
    const char* pszSteps; // e.g. "SSW+W-": Signal, Signal, Wait true, Wait false
};

class VelEventScript : public ::testing::TestWithParam<EventScript>
{
};

TEST_P(VelEventScript, Runs)
{
    CVelEvent oEvent;
    const std::string strSteps = GetParam().pszSteps;
    for (size_t i = 0; i < strSteps.size(); ++i)
    {
        switch (strSteps[i])
        {
        case 'S':
            oEvent.Signal();
            break;
        case 'R':
            EXPECT_TRUE(oEvent.Reset());
            break;
        case 'I': // infinite wait; the script only uses it where the event is set
            EXPECT_TRUE(oEvent.Wait(-1)) << "step " << i;
            break;
        case 'W':
            // A W at the end of the script would have no expected result; the ASSERT stops before
            // reading past the string.
            ASSERT_LT(i + 1, strSteps.size());
            EXPECT_EQ(strSteps[i + 1] == '+', oEvent.Wait(0)) << "step " << i;
            ++i;
            break;
        default:
            FAIL() << "bad script";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, VelEventScript,
                         ::testing::Values(EventScript{"NotSignalledAtStart", "W-"},
                                           EventScript{"SignalsDoNotCountUp", "SSW+W-"},
                                           EventScript{"WaitConsumes", "SW+W-SW+"},
                                           EventScript{"ResetBeforeWait", "SRW-"},
                                           EventScript{"InfiniteWaitOnSetEvent", "SIW-"}),
                         [](const auto& oInfo) { return std::string(oInfo.param.pszName); });

TEST(VelEvent, WaitTimesOutWhenNotSignalled)
{
    CVelEvent oEvent;
    const auto oStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(oEvent.Wait(50));
    EXPECT_GE(std::chrono::steady_clock::now() - oStart, std::chrono::milliseconds(50));
}

TEST(VelEvent, OneSignalReleasesExactlyOneOfTwoWaiters)
{
    CVelEvent oEvent;
    CResults oResults;
    std::vector<std::thread> oWaiters;
    for (int i = 0; i < 2; ++i)
        oWaiters.emplace_back([&] { oResults.Add(oEvent.Wait(20000)); });

    oEvent.Signal();
    ASSERT_TRUE(oResults.WaitForTrue(1));
    oEvent.Signal();
    ASSERT_TRUE(oResults.WaitForTrue(2));
    for (auto& oThread : oWaiters)
        oThread.join();
    // Both waiters succeed and none times out, each released by its own Signal.
    EXPECT_EQ(2, oResults.nTrue);
    EXPECT_EQ(0, oResults.nFalse);
    // Had one signal released both, the second would still be pending here.
    EXPECT_FALSE(oEvent.Wait(0));
}

TEST(VelEvent, WaitReleasedBySignalFromAnotherThread)
{
    CVelEvent oEvent;
    std::thread oSignaller([&] { oEvent.Signal(); });
    EXPECT_TRUE(oEvent.Wait(10000));
    oSignaller.join();
}

TEST(VelEvent, ObjectName)
{
    CVelEvent oEvent;
    oEvent.SetObjectName("Owner:m_oEvent");
    EXPECT_EQ("Owner:m_oEvent", oEvent.GetObjectName());
}

struct AnyCase
{
    const char* pszName;
    // Bit i of uSetBefore and uSetAfter stands for event i, before the wait and after it.
    unsigned uSetBefore; // bit i = event i signalled before the wait
    int nTimeoutMs;
    int nExpected;
    unsigned uSetAfter;
};

class VelEventWaitForAny : public ::testing::TestWithParam<AnyCase>
{
};

// WaitForAny returns the index of the lowest set event and uses up only that one. For
// "SecondAndThirdSet" the mask 6 sets events 1 and 2; the call returns 1 and only event 2, mask 4,
// is still set afterwards. With none set it returns -1 once the timeout passes, and at once for
// timeout 0.
TEST_P(VelEventWaitForAny, PicksLowestAndConsumesOnlyIt)
{
    const AnyCase& oCase = GetParam();
    CVelEvent oEvents[3];
    std::vector<CVelEvent*> oList;
    for (int i = 0; i < 3; ++i)
    {
        oList.push_back(&oEvents[i]);
        if (oCase.uSetBefore & (1u << i))
            oEvents[i].Signal();
    }
    EXPECT_EQ(oCase.nExpected, CVelEvent::WaitForAny(oList, oCase.nTimeoutMs));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ((oCase.uSetAfter & (1u << i)) != 0, oEvents[i].Wait(0)) << "event " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, VelEventWaitForAny,
                         ::testing::Values(AnyCase{"SecondAndThirdSet", 6, 0, 1, 4},
                                           AnyCase{"AllSet", 7, -1, 0, 6},
                                           AnyCase{"OnlyThirdSet", 4, 1000, 2, 0},
                                           AnyCase{"NoneSetTimesOut", 0, 50, -1, 0},
                                           AnyCase{"NoneSetPoll", 0, 0, -1, 0}),
                         [](const auto& oInfo) { return std::string(oInfo.param.pszName); });

TEST(VelEvent, WaitForAnyReleasedFromAnotherThread)
{
    CVelEvent oEvents[3];
    std::vector<CVelEvent*> oList{&oEvents[0], &oEvents[1], &oEvents[2]};
    std::thread oSignaller([&] { oEvents[2].Signal(); });
    EXPECT_EQ(2, CVelEvent::WaitForAny(oList, -1));
    oSignaller.join();
    // The wait used up the one signal, so no event is left set.
    for (auto& oEvent : oEvents)
        EXPECT_FALSE(oEvent.Wait(0));
}

TEST(VelEvent, WaitForAnyCompetesFairlyWithPlainWait)
{
    // Each signal goes to exactly one consumer, whichever form of wait it uses.
    CVelEvent oA;
    CVelEvent oB;
    CResults oResults;
    std::thread oPlain([&] { oResults.Add(oA.Wait(20000)); });
    // Both threads compete for signals on oA; the check passes only if each of the two signals
    // releases exactly one of them.
    std::thread oAny([&] { oResults.Add(CVelEvent::WaitForAny({&oB, &oA}, 20000) >= 0); });
    oA.Signal();
    ASSERT_TRUE(oResults.WaitForTrue(1));
    oA.Signal();
    ASSERT_TRUE(oResults.WaitForTrue(2));
    oPlain.join();
    oAny.join();
    EXPECT_FALSE(oA.Wait(0));
    EXPECT_FALSE(oB.Wait(0));
}

TEST(VelEvent, WaitForAnyRejectsEmptyOrNullList)
{
    CVelEvent oEvent;
    oEvent.Signal();
    // An empty list or a null entry gives -1 at once; oEvent stays set, as the last line checks.
    EXPECT_EQ(-1, CVelEvent::WaitForAny({}, 0));
    EXPECT_EQ(-1, CVelEvent::WaitForAny({&oEvent, nullptr}, 0));
    EXPECT_TRUE(oEvent.Wait(0)) << "a rejected call consumes nothing";
}

} // namespace
