// Cost of the base library's locks and events: uncontended and recursive locking, a lock
// handed between two threads, and an event ping-pong between two threads.
#include "testtempdir.h"
#include "velmutex.h"
#include "veloptionexchange.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <thread>

static void LockUnlock(benchmark::State& oState)
{
    CVelMutex oMutex;
    for (auto _ : oState)
    {
        oMutex.Lock(-1);
        oMutex.Unlock();
    }
}
BENCHMARK(LockUnlock);

static void RecursiveLockUnlock(benchmark::State& oState)
{
    CVelMutex oMutex;
    // Holding the outer lock through the loop makes every timed Lock a nested lock by the owning
    // thread; it is released after the loop.
    oMutex.Lock(-1);
    for (auto _ : oState)
    {
        oMutex.Lock(-1);
        oMutex.Unlock();
    }
    oMutex.Unlock();
}
BENCHMARK(RecursiveLockUnlock);

static void ScopedLockContended(benchmark::State& oState)
{
    // Static, so every thread of a Threads(2) or Threads(4) run shares this one mutex and counter
    // and contends for it.
    static CVelMutex s_oMutex;
    static long s_nCounter = 0;
    for (auto _ : oState)
    {
        CVelMutexLock oLock(s_oMutex);
        ++s_nCounter;
    }
}
BENCHMARK(ScopedLockContended)->Threads(1)->Threads(2)->Threads(4);

static void EventPingPong(benchmark::State& oState)
{
    CVelEvent oPing;
    CVelEvent oPong;
    std::atomic<bool> bRun{true};
    std::thread oPartner(
        [&]
        {
            // Waits for each ping and answers with a pong; a failed wait or bRun turning false
            // ends the loop.
            while (oPing.Wait(-1) && bRun)
                oPong.Signal();
        });
    for (auto _ : oState)
    {
        oPing.Signal();
        // One iteration is a full hand-off to the partner and back.
        oPong.Wait(-1);
    }
    bRun = false;
    // The extra signal wakes the partner's wait so it sees bRun false and exits; without it, join
    // would block.
    oPing.Signal();
    oPartner.join();
}
BENCHMARK(EventPingPong);

static void WaitForAnyOfFour(benchmark::State& oState)
{
    CVelEvent aEvents[4];
    const std::vector<CVelEvent*> oList{&aEvents[0], &aEvents[1], &aEvents[2], &aEvents[3]};
    for (auto _ : oState)
    {
        // Only the last of the four events is signalled before each zero-wait WaitForAny.
        aEvents[3].Signal();
        benchmark::DoNotOptimize(CVelEvent::WaitForAny(oList, 0));
    }
}
BENCHMARK(WaitForAnyOfFour);

// A type list file of 100 entries read and rewritten, as the EEPROM type list is on every save.
static void IniListReadWrite(benchmark::State& oState)
{
    const testsupport::TempDir oDir("velsync_bench_");
    if (!oDir.Valid())
    {
        oState.SkipWithError("no temporary folder");
        return;
    }
    const std::string strPath = oDir.File("list.ini");
    {
        // The file is written once, outside the timed loop.
        std::ofstream oOut(strPath);
        oOut << "[Version]\nVersion=1.0.1\n[Device]\n";
        for (int i = 1; i <= 100; ++i)
            oOut << "Device" << i << "=Type" << i << ",32768,64,15,0,1,10\n";
    }
    struct CListFile : CVelIniOptions
    {
        explicit CListFile(const std::string& strFile) : CVelIniOptions(strFile.c_str(), 0) {}
        void DoExchange(CVelOptionExchange& oContext) override
        {
            ExchangeList(oContext, "Device", "Device", m_oTypes, std::string());
        }
        std::vector<std::string> m_oTypes;
    } oFile(strPath);
    for (auto _ : oState)
    {
        // Both exchanges, 0 then 1, go through DoExchange over the same Device list.
        oFile.Exchange(0);
        oFile.Exchange(1);
    }
}
BENCHMARK(IniListReadWrite);

BENCHMARK_MAIN();
