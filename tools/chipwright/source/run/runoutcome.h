// The outcome of a run, kept in one place: its result code (0, or a hex-file, adapter, engine or
// application code), which main returns folded into the exit status and which a terminating
// signal's exit step ends the process with once the run has come this far.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

// Every path by which a run ends sets the outcome as soon as it knows it, before it says so (a
// line on standard error may hold the run up for good); main reads it after the run, the signal's
// exit step on the watcher thread at any moment. Nothing clears it: a later path's result replaces
// an earlier one, as a read's save replaces the read's success. Each result is also handed, folded
// into its exit status, to the keeper given (the signal handling's, which outlives this object),
// so that a signal that comes after this object has gone still ends the process with it.
class CRunOutcome
{
public:
    // Called with the exit status of each result set, under this object's lock: it must not wait.
    using StatusKeeper = std::function<void(int exitStatus)>;

    explicit CRunOutcome(StatusKeeper keeper = StatusKeeper());
    CRunOutcome(const CRunOutcome&) = delete;
    CRunOutcome& operator=(const CRunOutcome&) = delete;

    // Any thread.
    void Set(int32_t result);
    // Sets result where none is set yet, in one step with the look: a result that another path set
    // first, also at the very last moment, stays. The result in effect afterwards; *setHere tells
    // whether it is this call's.
    int32_t SetUnlessSet(int32_t result, bool* setHere = nullptr);
    bool IsSet() const;
    std::optional<int32_t> Get() const;
    // The result set, or fallback where none is.
    int32_t ResultOr(int32_t fallback) const;
    // The process's exit status of ResultOr(fallback).
    int ExitStatusOr(int32_t fallback) const;

private:
    mutable std::mutex m_oMutex;
    std::optional<int32_t> m_oResult;
    StatusKeeper m_oKeeper;
};
