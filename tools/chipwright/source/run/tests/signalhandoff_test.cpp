// The hand-off between the signal watcher and the run it ends: the signal reaches the GUI thread
// once, also when it came before there was a way to it; the watcher waits for the run's end, but
// never beyond its bound, and not at all once the run has ended or the application goes.
#include <gtest/gtest.h>

#include "signalhandoff.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{

using namespace std::chrono_literals;

TEST(SignalHandOff, TheSignalIsRelayedOnceWhenARelayIsThere)
{
    struct Case
    {
        const char* name;
        bool relayFirst;
    };
    for (const Case& c : {Case{"relay before the signal", true}, Case{"signal before the relay", false}})
    {
        SCOPED_TRACE(c.name);
        CSignalHandOff handOff;
        std::atomic<int> relayed{0};
        auto relay = [&relayed] { ++relayed; };
        if (c.relayFirst)
            handOff.SetRelay(relay);
        // Nobody ends the run: the watcher gives up after its bound, which is short here because
        // waiting in vain is the point.
        EXPECT_FALSE(handOff.AwaitRunEnd(20ms));
        if (!c.relayFirst)
        {
            EXPECT_EQ(relayed.load(), 0);
            handOff.SetRelay(relay);
        }
        EXPECT_EQ(relayed.load(), 1);
        EXPECT_TRUE(handOff.WasSignalled());
        // A second signal waits again but is not relayed again.
        EXPECT_FALSE(handOff.AwaitRunEnd(1ms));
        EXPECT_EQ(relayed.load(), 1);
    }
}

// The job's cancel runs on the watcher itself, before the relay to the GUI thread and before the
// watcher waits: once it waits for the run's end, the job has been told. A signal that came before
// there was a cancel is passed on when it is set; none is passed on once the run has parked or
// left (what it reaches may be gone by then).
TEST(SignalHandOff, TheCancelRunsAtOnceOnTheWatcher)
{
    enum Order
    {
        CANCEL_FIRST,
        SIGNAL_FIRST,
        PARKED_FIRST,
        LEFT_FIRST
    };
    struct Case
    {
        const char* name;
        Order order;
        int cancels;
    };
    const Case cases[] = {
        {"cancel set before the signal", CANCEL_FIRST, 1},
        {"signal before the cancel was set", SIGNAL_FIRST, 1},
        {"cancel set after the run parked", PARKED_FIRST, 0},
        {"cancel set after the application left", LEFT_FIRST, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CSignalHandOff handOff;
        std::atomic<int> cancels{0};
        std::atomic<bool> relayedAfterCancel{false};
        const std::thread::id self = std::this_thread::get_id();
        std::atomic<bool> onOtherThread{false};
        auto cancel = [&]
        {
            ++cancels;
            onOtherThread = std::this_thread::get_id() != self;
        };
        handOff.SetRelay([&] { relayedAfterCancel = cancels.load() > 0; });
        if (c.order == CANCEL_FIRST)
        {
            handOff.SetCancel(cancel);
            std::thread watcher([&] { handOff.AwaitRunEnd(1ms); });
            watcher.join();
            EXPECT_TRUE(onOtherThread.load()) << "on the watcher, not on the run's thread";
            EXPECT_TRUE(relayedAfterCancel.load());
        }
        else
        {
            // Nobody ends the run: the watcher gives up after its bound, short where waiting in
            // vain is the point.
            EXPECT_FALSE(handOff.AwaitRunEnd(1ms));
            if (c.order == PARKED_FIRST)
            {
                EXPECT_TRUE(handOff.ParkIfSignalled());
            }
            if (c.order == LEFT_FIRST)
                handOff.Leave();
            handOff.SetCancel(cancel);
        }
        EXPECT_EQ(cancels.load(), c.cancels);
        // A second signal does not cancel again.
        handOff.AwaitRunEnd(1ms);
        EXPECT_EQ(cancels.load(), c.cancels);
    }
}

TEST(SignalHandOff, TheWatcherWaitsForTheRunsEnd)
{
    CSignalHandOff handOff;
    std::atomic<bool> ended{false};
    std::thread watcher([&] { ended = handOff.AwaitRunEnd(60s); });
    // The main thread parks once the watcher's signal has come; then the watcher goes on.
    while (!handOff.WasSignalled())
        std::this_thread::yield();
    EXPECT_TRUE(handOff.ParkIfSignalled());
    watcher.join();
    EXPECT_TRUE(ended.load());
}

TEST(SignalHandOff, NoWaitOnceTheRunHasEndedOrTheApplicationGoes)
{
    {
        CSignalHandOff handOff;
        std::atomic<int> relayed{0};
        handOff.SetRelay([&relayed] { ++relayed; });
        EXPECT_FALSE(handOff.ParkIfSignalled()) << "no signal came: the main thread goes on";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(handOff.AwaitRunEnd(60s));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        EXPECT_EQ(relayed.load(), 0);
    }
    {
        CSignalHandOff handOff;
        handOff.Leave();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(handOff.AwaitRunEnd(60s));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    }
}

} // namespace
