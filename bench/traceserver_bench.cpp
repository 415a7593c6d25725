// Trace server costs: the wall time an application adds by starting and stopping its trace
// server with nothing traced, and how many messages per second 4 threads get into the log file.
#include "testtempdir.h"
#include "velapplication.h"
#include "veltrace.h"
#include "veltraceserver.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using CClock = std::chrono::steady_clock;

// Main returns at once, so Run does only the framework's start and stop, with nothing traced.
class CEmptyApplication : public CVelSignalApplication
{
public:
    CEmptyApplication() : CVelSignalApplication(nullptr, "Bench", nullptr) {}
    int Main() override { return 0; }
};

double Milliseconds(CClock::duration oDuration)
{
    return std::chrono::duration<double, std::milli>(oDuration).count();
}

double Median(std::vector<double> oValues)
{
    std::sort(oValues.begin(), oValues.end());
    // Sorts a copy; with an even count it takes the upper middle value, index 25 of 50.
    return oValues[oValues.size() / 2];
}

void StartStop(int iRuns)
{
    std::vector<double> oTimes;
    for (int i = 0; i < iRuns; ++i)
    {
        auto oStart = CClock::now();
        {
            CEmptyApplication oApplication;
            const char* apszArguments[] = {"bench"};
            oApplication.Run(1, apszArguments);
        }
        oTimes.push_back(Milliseconds(CClock::now() - oStart));
    }
    std::printf("start+stop of an application with its trace server: median %.3f ms, max %.3f ms (%d runs)\n",
                Median(oTimes), *std::max_element(oTimes.begin(), oTimes.end()), iRuns);
}

void Throughput(int iThreads, int iMessages)
{
    // Without a temporary folder the run prints nothing and returns.
    const testsupport::TempDir oDir("veltracebench");
    if (!oDir.Valid())
    {
        return;
    }
    const std::string& oDirectory = oDir.Path();
    // The temporary stream is flushed and closed at the end of this statement, before LoadOptions
    // reads the file.
    std::ofstream(oDirectory + "Trace.ini") << "[Trace]\nSaveMsg=1\nInfo=1\n";
    auto poServer = std::make_unique<CVelFileTraceServer>(oDirectory.c_str(), nullptr);
    poServer->LoadOptions(oDirectory + "Trace.ini");
    poServer->SetInstance();

    auto oStart = CClock::now();
    std::vector<std::thread> oThreads;
    for (int t = 0; t < iThreads; ++t)
    {
        oThreads.emplace_back(
            [t, iMessages]
            {
                // Each thread traces under its own name, thread0 to thread3 for four threads.
                CVelTrace oTrace("CBench", ("thread" + std::to_string(t)).c_str());
                for (int i = 0; i < iMessages; ++i)
                {
                    VEL_TRACE(oTrace, TRACE_INFO, "message " << i << " of thread " << t << VEL_TRACE_POS);
                }
            });
    }
    for (std::thread& oThread : oThreads)
    {
        oThread.join();
    }
    auto oPosted = CClock::now();
    // Destroying the server is timed too: the second span runs until the reset returns, which the
    // printout reports as all messages being in the log file.
    poServer.reset();
    auto oWritten = CClock::now();
    // Total messages, for example 4 × 250000 = 1000000.
    double dTotal = double(iThreads) * iMessages;
    std::printf("%d threads x %d messages: posted at %.0f msg/s, all in the log file at %.0f msg/s "
                "(posting %.1f ms, until written %.1f ms)\n",
                iThreads, iMessages, dTotal / (Milliseconds(oPosted - oStart) / 1000.0),
                dTotal / (Milliseconds(oWritten - oStart) / 1000.0), Milliseconds(oPosted - oStart),
                Milliseconds(oWritten - oStart));
    // Removed only after the server is destroyed, the last user of the folder shown here.
    if (!oDir.Remove())
    {
        std::printf("could not remove %s\n", oDirectory.c_str());
    }
}

} // namespace

int main()
{
    StartStop(50);
    Throughput(1, 250000);
    Throughput(4, 250000);
    return 0;
}
