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
