// What a batch run costs on top of the job itself: a full write + verify of a 64 kbyte image
// (ST24C512, 128-byte pages) run as a whole "chipwright write -nowindow" process against the
// stand-in adapter, and the same job through the engine alone in this process. Reported: the
// medians, the process's overhead (start, settings, window-less set-up, exit) at zero adapter
// latency, and the ratio of the two with a write-cycle time of 5 ms per page. A busy chip is
// waited for with acknowledge polling: the program runs from a folder of its own whose type
// list holds the same chip with polling on.
#include "batchtestsupport.h"
#include "hexfile.h"
#include "hexprogrammer.h"
#include "standinadapter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

standin::ChipConfig Chip512()
{
    return standin::MakeChip(65536, 128, 16);
}

std::string ImageBytes()
{
    std::string bytes(65536, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return bytes;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

const char* const kPollingType = "ST24C512P";

double EngineRun(standin::StandinAdapter& adapter, const std::string& bytes, bool polling)
{
    CHexfile image;
    image.AddBlock(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    const auto start = Clock::now();
    CHexProgrammer programmer(&image);
    programmer.SetConnection("127.0.0.1", adapter.Port());
    programmer.SetParameters(
        0, 100000, EEPromTypeFields{65536, 128, 16, polling, static_cast<uint16_t>(polling ? 500 : 0)});
    programmer.ResetTimes();
    int rc = programmer.WriteData();
    if (rc == 0)
        rc = programmer.VerifyData();
    if (rc != 0)
        std::fprintf(stderr, "engine job failed: 0x%x\n", rc);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double ProcessRun(standin::StandinAdapter& adapter, batchtest::ProgramRun& run, const std::string& program,
                  bool polling)
{
    const auto start = Clock::now();
    batchtest::Child child;
    const std::vector<std::string> args{program,      "write",
                                        "-ipaddress", "127.0.0.1",
                                        "-port",      std::to_string(adapter.Port()),
                                        "-eeprom",    polling ? kPollingType : "ST24C512",
                                        "-file",      "image.bin",
                                        "-filetype",  "3",
                                        "-nowindow"};
    int status = -1;
    if (child.Start(args, run.Environment(), run.Path("stdout.txt"), run.Path("stderr.txt"), run.dir))
    {
        int wait = 0;
        if (child.Wait(std::chrono::seconds(120), &wait) && WIFEXITED(wait))
            status = WEXITSTATUS(wait);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (status != 0)
        std::fprintf(stderr, "batch run failed: %d %s\n", status, run.Stderr().c_str());
    return ms;
}

void Measure(int writeCycleMs, int rounds)
{
    standin::StandinAdapter adapter(1, {Chip512()});
    adapter.SetWriteCycleMs(writeCycleMs);
    if (!adapter.Start())
    {
        std::fprintf(stderr, "the stand-in adapter did not start\n");
        return;
    }
    const std::string bytes = ImageBytes();
    batchtest::ProgramRun run("chipwright-bench-");
    testsupport::WriteFile(run.Path("image.bin"), bytes);
    const bool polling = writeCycleMs > 0;
    // The program beside its own type list (its catalogues are not needed here).
    const std::string folder = run.Path("program");
    const std::string program = folder + "/chipwright";
    batchtest::Shell("mkdir -p '" + folder + "' && cp '" + batchtest::ProgramPath() + "' '" + program + "'");
    testsupport::WriteFile(
        folder + "/Chipwright.ini",
        std::string("[Version]\nVersion=1.0.1\n[Device]\nDevice1=ST24C512,65536,128,16,0,0,0\nDevice2=") +
            kPollingType + ",65536,128,16,0,1,500\n");
    std::vector<double> engine;
    std::vector<double> process;
    for (int i = 0; i < rounds; ++i)
    {
        engine.push_back(EngineRun(adapter, bytes, polling));
        process.push_back(ProcessRun(adapter, run, program, polling));
    }
    const double e = Median(engine);
    const double p = Median(process);
    std::printf("write cycle %d ms: engine alone %.1f ms, whole process %.1f ms (medians of %d), "
                "process overhead %.1f ms, ratio %.3f\n",
                writeCycleMs, e, p, rounds, p - e, p / e);
}

} // namespace

int main()
{
    Measure(0, 15);
    Measure(5, 5);
    return 0;
}
