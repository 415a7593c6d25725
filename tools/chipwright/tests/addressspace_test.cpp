// Batch jobs under an address-space limit (what "ulimit -v" sets), in small steps across the band
// where a job first starts: every run ends with a status of the exit table and says why in its
// line, never by a signal, an abort or the status 3 of a lost display. The band is found from the
// program itself: the lowest limit at which a job reaches the adapter.
#include <gtest/gtest.h>

#include "batchtestsupport.h"
#include "standinadapter.h"

#include <sys/wait.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{

using batchtest::Child;
using batchtest::ProgramRun;
using standin::Bytes;
using standin::StandinAdapter;

constexpr long kKiB = 1024;
constexpr size_t kChipSize = 256;
constexpr uint8_t kClearValue = 0x5A;
// The band swept around the lowest limit at which a job starts, and its steps.
constexpr long kBandBelow = 128 * kKiB;
constexpr long kBandAbove = 128 * kKiB;
constexpr long kStep = 4 * kKiB;

// The exit statuses of the README's table of a batch run (1, for want of a display, cannot come
// without a window).
const std::set<int> kTableStatuses = {0,   128, 129, 144, 145, 146, 147, 160, 170, 171, 172,
                                      182, 183, 184, 185, 186, 190, 191, 192, 193, 199};

const char kNotStarted[] = "The job could not be started.\n";

struct Outcome
{
    int status = 0; // the wait status
    std::string said;
    bool reached = false; // a request reached the adapter
    bool whole = false;   // the job's result is all there (the file read, the chip written)
};

class JobUnderLimit
{
public:
    JobUnderLimit(StandinAdapter& adapter, std::string job) : m_oAdapter(adapter), m_strJob(std::move(job))
    {
        std::mt19937 random(46);
        m_oContent.resize(kChipSize);
        for (uint8_t& b : m_oContent)
            b = static_cast<uint8_t>(random());
    }

    Outcome Run(long limit)
    {
        // The chip holds what no run of this job would leave in it.
        if (m_strJob == "write")
            m_oAdapter.FillMemory(0, 0xFF);
        else
            m_oAdapter.WriteMemory(0, 0, m_oContent);
        const size_t requestsBefore = m_oAdapter.GetStats().requests;
        ProgramRun run("chipwright-addressspace-");
        std::vector<std::string> args{
            m_strJob,  "-ipaddress", "127.0.0.1", "-port", std::to_string(m_oAdapter.Port()),
            "-eeprom", "ST24C02"};
        if (m_strJob == "clear")
            args.insert(args.end(), {"-clearvalue", std::to_string(kClearValue)});
        else
            args.insert(args.end(),
                        {"-file", m_strJob == "read" ? "dump.bin" : "image.bin", "-filetype", "3"});
        args.push_back("-nowindow");
        if (m_strJob == "write")
        {
            EXPECT_TRUE(testsupport::WriteFile(run.Path("image.bin"),
                                               std::string(m_oContent.begin(), m_oContent.end())));
        }
        Child child;
        child.LimitAddressSpace(limit);
        Outcome outcome;
        EXPECT_TRUE(run.Start(child, args));
        EXPECT_TRUE(child.Wait(batchtest::kRunDeadline, &outcome.status)) << limit;
        outcome.said = run.Stderr();
        outcome.reached = m_oAdapter.GetStats().requests > requestsBefore;
        if (m_strJob == "read")
            outcome.whole = testsupport::ReadFile(run.Path("dump.bin")) ==
                            std::string(m_oContent.begin(), m_oContent.end());
        else if (m_strJob == "write")
            outcome.whole = m_oAdapter.Memory(0) == m_oContent;
        else
            outcome.whole = m_oAdapter.Memory(0) == Bytes(kChipSize, kClearValue);
        return outcome;
    }

    // The lowest limit, to kStep, at which the job reaches the adapter: halved between one far
    // too low for the program to run at all and one at which it runs whole.
    long LowestStart()
    {
        long refused = 8 * 1024 * kKiB;
        long started = 1024 * 1024 * kKiB;
        const Outcome high = Run(started);
        EXPECT_TRUE(high.reached && WIFEXITED(high.status) && WEXITSTATUS(high.status) == 0) << high.said;
        if (!high.reached)
            return -1;
        while (started - refused > kStep)
        {
            const long middle = (refused + started) / 2 / kStep * kStep;
            if (Run(middle).reached)
                started = middle;
            else
                refused = middle;
        }
        return started;
    }

private:
    StandinAdapter& m_oAdapter;
    std::string m_strJob;
    Bytes m_oContent;
};

void SweepTheBandWhereTheJobStarts(const char* job)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP()
        << "a sanitizer's shadow memory takes more address space than any limit a run could be given";
#endif
    StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8, 0)});
    ASSERT_TRUE(adapter.Start());
    JobUnderLimit runs(adapter, job);
    const long start = runs.LowestStart();
    ASSERT_GT(start, 0);
    int refused = 0;
    int whole = 0;
    for (long limit = start - kBandBelow; limit <= start + kBandAbove; limit += kStep)
    {
        SCOPED_TRACE(std::string(job) + " under a limit of " + std::to_string(limit / kKiB) + " KiB");
        const Outcome o = runs.Run(limit);
        ASSERT_TRUE(WIFEXITED(o.status))
            << "ended by signal " << (WIFSIGNALED(o.status) ? WTERMSIG(o.status) : 0)
            << ", saying: " << o.said;
        const int status = WEXITSTATUS(o.status);
        EXPECT_EQ(o.said.find("terminate called"), std::string::npos) << o.said;
        EXPECT_NE(status, 3) << o.said;
        EXPECT_EQ(kTableStatuses.count(status), 1u) << status << ": " << o.said;
        if (status == 0)
        {
            ++whole;
            EXPECT_TRUE(o.whole);
            continue;
        }
        // Its line: one line on standard error that says why.
        EXPECT_FALSE(o.said.empty()) << status;
        EXPECT_EQ(o.said.back(), '\n') << o.said;
        EXPECT_EQ(o.said.find('\n'), o.said.size() - 1) << o.said;
        if (o.said == kNotStarted)
        {
            ++refused;
            EXPECT_EQ(status, 199);
            EXPECT_FALSE(o.reached) << "a job refused before it started sent a request";
        }
    }
    // The band reaches from refusals to whole jobs.
    EXPECT_GT(refused, 0);
    EXPECT_GT(whole, 0);
}

TEST(AddressSpace, AReadEndsWithAStatusOfTheTableAtEveryLimitWhereItStarts)
{
    SweepTheBandWhereTheJobStarts("read");
}

TEST(AddressSpace, AWriteEndsWithAStatusOfTheTableAtEveryLimitWhereItStarts)
{
    SweepTheBandWhereTheJobStarts("write");
}

TEST(AddressSpace, AClearEndsWithAStatusOfTheTableAtEveryLimitWhereItStarts)
{
    SweepTheBandWhereTheJobStarts("clear");
}

} // namespace
