// The hand-off of a terminating signal during a run, batch or interactive, between the signal
// watcher thread (which must end the process within a bound) and the GUI thread (which runs the
// job or the windows and ends them). Toolkit-free: how the GUI thread is reached is a callback the
// window side provides.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class CSignalHandOff
{
public:
    // After a terminating signal the watcher waits at most this long for the run to come to its
    // end (a batch job to notice the cancel, the windows to end as Quit ends them); a run stuck in
    // a request or a file ends the process all the same. No more than what is left of the signal's
    // deadline.
    static constexpr std::chrono::milliseconds kRunEndWait{5000};

    CSignalHandOff() = default;
    CSignalHandOff(const CSignalHandOff&) = delete;
    CSignalHandOff& operator=(const CSignalHandOff&) = delete;

    // How the signal reaches the GUI thread; called under the hand-off's lock, so it must only
    // post (never wait). A signal that came before there was one is passed on at once. An empty
    // function detaches it (before what it posts through goes).
    void SetRelay(std::function<void()> relay);

    // What cancels the run's job at once, on the watcher thread, before the relay passes the
    // signal to the GUI thread: the GUI thread may be busy setting the job up (a slow disk), and a
    // job it starts then must not run as if no signal had come. Called under the hand-off's lock,
    // so it must not wait beyond a short lock of its own. A signal that came before is passed on
    // at once. It is never called once the run has parked or left, so what it reaches need only
    // last until then.
    void SetCancel(std::function<void()> cancel);

    // Watcher thread, after a terminating signal: passes the signal on once, then waits up to
    // bound for the run to come to its end. True when it did (or had already), false when the
    // bound passed first.
    bool AwaitRunEnd(std::chrono::milliseconds bound);

    // Main thread, when the run has ended: false when no signal came, and from then on a signal
    // no longer waits for the run; true when one came, whose watcher now ends the process (the
    // caller must then stop for good).
    bool ParkIfSignalled();

    // Main thread, when the application goes: a signal from now on does not wait for the run.
    void Leave();

    bool WasSignalled() const;

private:
    enum RunPhase
    {
        PHASE_RUNNING,
        PHASE_PARKED,
        PHASE_LEAVING
    };

    mutable std::mutex m_oMutex;
    std::condition_variable m_oChanged;
    RunPhase m_ePhase = PHASE_RUNNING;
    bool m_bSignalled = false;
    std::function<void()> m_oRelay;
    std::function<void()> m_oCancel;
};
