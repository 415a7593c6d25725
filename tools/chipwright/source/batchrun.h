// The batch run: one read, write or clear job from the command line, from the option notes to
// the end of the event loop, and what a terminating signal leaves of it. Every way a batch run
// ends, and the outcome each sets before it says anything, is here or in the batch window that
// this run shows (its job's refusals and its end):
//
//   a command line refused (a value left out, empty or too long)      kExitBadOption   Run
//   no signal watcher, or no way for a signal to the GUI thread       kExitNoWorker    Run
//   the batch window cannot be made (the toolkit throws)              kExitNoWorker    Run
//   type not in the list, file not loadable, job not startable        its code         CMainBatchWindow
//   the job's end (its result, or a read's save failure)              its code         CMainBatchWindow
//   a terminating signal: the outcome set by then, else cancelled     172 ...          OutcomeAfterSignal
//
// Before the batch run, CFoxApplication::Run ends a job with its window that has no display with
// kExitNoDisplay (1). The outcome itself is the application's CRunOutcome (main reads it, and a
// signal's exit step); the signal handling keeps its exit status up to the process's end.
#pragma once

#include <fx.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class CChipwrightApp;
class CRunOutcome;
class CSignalHandOff;
class CVelExitDeadline;

class CBatchRun
{
public:
    // After a terminating signal the run waits at most this long for the job to notice the cancel;
    // a job stuck in a request or a file ends the process as cancelled all the same.
    static constexpr std::chrono::milliseconds kSignalEndWait{5000};
    // ...and at most this long to say so: standard error may be a pipe that nobody drains. Both
    // take no more than what is left of the signal's deadline.
    static constexpr std::chrono::milliseconds kSignalLineWait{500};

    // The refusal and the notes are those the command line's reading leaves (read when Run
    // starts); all outlive this object.
    CBatchRun(CChipwrightApp& app, CRunOutcome& outcome, CSignalHandOff& handOff, const std::string& refusal,
              const std::vector<std::string>& notes);
    CBatchRun(const CBatchRun&) = delete;
    CBatchRun& operator=(const CBatchRun&) = delete;

    // GUI thread: the whole run; the result code it ends with (the outcome's).
    int32_t Run();

    // Watcher thread, after a terminating signal: waits (within the bound and the deadline) for the
    // run to end, and the result the process ends with: the outcome set by then, or cancelled for
    // a job that did not end in time (said on standard error, and traced as the run's result).
    int32_t OutcomeAfterSignal(const CVelExitDeadline& deadline);

private:
    // The outcome first, then the line: a signal that finds the run held up by it keeps the code.
    int32_t Refuse(int32_t code, const std::string& text);
    // Ends a run that ran out of memory on the GUI thread: as not started, or as a job that had
    // no memory left once it had started.
    void RefuseForWantOfMemory(bool jobStarted);

    CChipwrightApp& m_oApp;
    CRunOutcome& m_oOutcome;
    CSignalHandOff& m_oHandOff;
    const std::string& m_strRefusal;
    const std::vector<std::string>& m_oNotes;
};
