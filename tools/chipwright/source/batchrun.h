// The batch run: one read, write or clear job from the command line, from the option notes to
// the end of the event loop, and what a terminating signal leaves of it. Every way a batch run
// ends, and the outcome each sets before it says anything, is here or in the batch window that
// this run shows (its job's refusals and its end):
//
//   a command line refused (a value left out, empty or too long)   kExitBadOption      Run
//   no signal watcher (known, and kept, as the run is made)        kExitJobNotStarted  CBatchRun
//   no way for a signal to the GUI thread                          kExitJobNotStarted  Run
//   the batch window cannot be made (the toolkit throws)           kExitJobNotStarted  Run
//   type not in the list, file not loadable, job not startable     its code            CMainBatchWindow
//   the job's end (its result, or a read's save failure)           its code            CMainBatchWindow
//   a terminating signal: the outcome set by then, else cancelled  172 ...             OutcomeAfterSignal
//
// Before the batch run, CFoxApplication::Run ends a job with its window that has no display with
// kExitNoDisplay (1). The outcome itself is the application's CRunOutcome (main reads it, and a
// signal's exit step); the signal handling keeps its exit status up to the process's end.
#pragma once

#include <fx.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct BatchOptionValues;
class CChipwrightApp;
class CChipwrightSettings;
class CEEPromTypeList;
class CRunOutcome;
class CSignalHandOff;
class CVelExitDeadline;

class CBatchRun
{
public:
    // All outlive this object. Without a signal watcher the run is refused whatever comes:
    // its outcome is set here, before the process lets any signal in, so that a signal at any
    // moment after ends the process with it rather than by its default action.
    CBatchRun(CChipwrightApp& app, CRunOutcome& outcome, CSignalHandOff& handOff);
    CBatchRun(const CBatchRun&) = delete;
    CBatchRun& operator=(const CBatchRun&) = delete;

    // What the run takes when it starts, all read by then and outliving the run: what the command
    // line's reading left (why it refuses the job, empty if it does not; the notes on values not
    // used as given; the job's options) and what the job uses (the user's settings, where it stores
    // what it runs with, and the EEPROM types).
    struct Inputs
    {
        const std::string& refusal;
        const std::vector<std::string>& notes;
        const BatchOptionValues& options;
        CChipwrightSettings& settings;
        const CEEPromTypeList& types;
    };

    // GUI thread: the whole run; the result code it ends with (the outcome's).
    int32_t Run(const Inputs& inputs);

    // Watcher thread, after a terminating signal: waits (within the bound and the deadline) for the
    // run to end, and the result the process ends with: the outcome set by then, or cancelled for
    // a job that did not end in time (said on standard error, and traced as the run's result).
    int32_t OutcomeAfterSignal(const CVelExitDeadline& deadline);

    // For tests of the moment at which the end after a signal decides the outcome: hook runs on the
    // watcher thread once the wait for the run has given up, just before the decision. Empty: none.
    static void SetBeforeSignalDecision(std::function<void()> hook);

private:
    // The outcome first, then the line: a signal that finds the run held up by it keeps the code.
    int32_t Refuse(int32_t code, const std::string& text);
    // Ends a run that ran out of memory on the GUI thread: as not started, or as a job that had
    // no memory left once it had started.
    void RefuseForWantOfMemory(bool jobStarted);

    CChipwrightApp& m_oApp;
    CRunOutcome& m_oOutcome;
    CSignalHandOff& m_oHandOff;
};
