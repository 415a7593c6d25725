#include "batchrun.h"

#include "batchfailure.h"
#include "chipwrightapp.h"
#include "exitstatus.h"
#include "hexprogrammer.h"
#include "jobsetup.h"
#include "mainbatchwindow.h"
#include "runoutcome.h"
#include "signalhandoff.h"
#include "velapplication.h"
#include "veltrace.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <optional>

using namespace FX;

namespace
{

std::mutex g_oDecisionHookMutex;
std::function<void()> g_oBeforeSignalDecision;

} // namespace

CBatchRun::CBatchRun(CChipwrightApp& app, CRunOutcome& outcome, CSignalHandOff& handOff)
    : m_oApp(app), m_oOutcome(outcome), m_oHandOff(handOff)
{
    // Without a watcher a terminating signal has no exit step: its handler ends the process at
    // once with the status kept. A refusal that comes first in the run (the command line, the
    // display) replaces this one when it is set.
    if (!CVelSignalApplication::IsWatchingSignals())
        m_oOutcome.Set(kExitJobNotStarted);
}

void CBatchRun::SetBeforeSignalDecision(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(g_oDecisionHookMutex);
    g_oBeforeSignalDecision = std::move(hook);
}

int32_t CBatchRun::Refuse(int32_t code, const std::string& text)
{
    m_oOutcome.Set(code);
    PrintBatchFailure(text);
    return code;
}

int32_t CBatchRun::Run(const Inputs& inputs)
{
    const std::string& refusal = inputs.refusal;
    // A refused command line is known before its notes are said, which may hold the run up.
    const bool refused = !refusal.empty();
    if (refused)
        m_oOutcome.Set(kExitBadOption);
    // Said before anything else of the run: the job goes on with the values named.
    for (const std::string& note : inputs.notes)
    {
        VEL_TRACE(g_oGlobalTrace, TRACE_WARNING, note);
        std::fprintf(stderr, "%s\n", note.c_str());
    }
    if (refused)
    {
        VEL_TRACE(g_oGlobalTrace, TRACE_WARNING, refusal);
        return Refuse(kExitBadOption, refusal);
    }
    // A job that a signal could not stop does not start: without the watcher a signal ends the
    // process at once, without the job's end (the base has traced why; the outcome is set).
    if (!CVelSignalApplication::IsWatchingSignals())
    {
        VEL_TRACE(g_oGlobalTrace, TRACE_WARNING, "No signal watcher: " << JobNotStartedText());
        return Refuse(kExitJobNotStarted, JobNotStartedText());
    }

    auto* window = new CMainBatchWindow(&m_oApp, inputs.settings, inputs.options, inputs.types, m_oOutcome);
    m_oApp.AdoptMainWindow(window);
    // A signal cancels the job at once, also one that is still being set up (the window lives
    // until the application has left the run, and with it the hand-off).
    m_oHandOff.SetCancel([window] { window->CancelJob(); });
    const bool relayed = m_oApp.StartSignalRelay([window] { window->CancelJob(); });
    if (!relayed)
    {
        // A signal could not cancel the job, which would run on after it to its end. The channel
        // has traced why.
        return Refuse(kExitJobNotStarted, JobNotStartedText());
    }
    try
    {
        if (inputs.options.bNoWindow)
            window->StartJob(); // no display: nothing is created, the job starts at once
        else
            m_oApp.create();
        // The window refused the job (and set why) before it started.
        if (m_oOutcome.IsSet())
            return m_oOutcome.ResultOr(0);
        m_oOutcome.Set(m_oApp.run());
    }
    catch (const FXException& e)
    {
        // The toolkit throws where it cannot make a window's resources (a font, for want of
        // descriptors); a job that had begun is cancelled, and its window goes with the run.
        VEL_TRACE(g_oGlobalTrace, TRACE_ERROR, "Batch window failed: " << e.what());
        window->CancelJob();
        Refuse(kExitJobNotStarted, JobNotStartedText());
    }
    catch (const std::bad_alloc&)
    {
        // Memory ran out on this thread while it set the job up or awaited the job's end: a job
        // under way is cancelled (its window waits for it as it goes), and a run whose status is
        // not yet known ends as not started, or as a job without memory.
        VEL_TRACE(g_oGlobalTrace, TRACE_ERROR, "The batch run ran out of memory.");
        window->CancelJob();
        if (!m_oOutcome.IsSet())
            RefuseForWantOfMemory(window->IsJobRunning());
    }
    return m_oOutcome.ResultOr(0);
}

void CBatchRun::RefuseForWantOfMemory(bool jobStarted)
{
    const int32_t code =
        jobStarted ? static_cast<int32_t>(CHexProgrammer::ERR_NO_MEMORY) : kExitJobNotStarted;
    // The status before the line, which may itself find no memory.
    m_oOutcome.Set(code);
    try
    {
        PrintBatchFailure(jobStarted ? CHexProgrammer::FailureText(code) : JobNotStartedText());
    }
    catch (const std::bad_alloc&)
    {
    }
}

int32_t CBatchRun::OutcomeAfterSignal(const CVelExitDeadline& deadline)
{
    // The job stops before its next packet; one stuck in a request or a file is not waited for
    // beyond the bound. The settings went to the store when it started.
    const bool ended = m_oHandOff.AwaitRunEnd(deadline.Left(CSignalHandOff::kRunEndWait));
    if (ended)
        return m_oOutcome.ResultOr(0);
    {
        std::lock_guard<std::mutex> lock(g_oDecisionHookMutex);
        if (g_oBeforeSignalDecision)
            g_oBeforeSignalDecision();
    }
    // A run that did not come to its end in time counts as cancelled, unless its outcome was known
    // and only saying so held the run up: then it keeps it. Decided in one step with the look: a
    // job that ends at this very moment keeps its own result.
    bool cancelled = false;
    const int32_t code = m_oOutcome.SetUnlessSet(CHexProgrammer::ERR_CANCELLED, &cancelled);
    // The job's own end would have said why; with or without the window, this says it instead. A
    // run with an outcome is saying it already.
    if (cancelled)
        PrintBatchFailureWithin(
            CHexProgrammer::ErrorText(code),
            deadline.Left(std::chrono::milliseconds(CVelSignalApplication::SIGNAL_LINE_WAIT_MS)));
    // Main, which would trace the result, is still inside the run.
    CChipwrightApp::TraceRunResult(code);
    return code;
}
