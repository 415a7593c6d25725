/*
 * Holds the run's result behind one mutex and hands each result, folded into its exit status, to
 * the keeper in the same locked step, so that the keeper gets the results in the order they were
 * stored.
 */
#include "runoutcome.h"

#include "exitstatus.h"

CRunOutcome::CRunOutcome(StatusKeeper keeper) : m_oKeeper(std::move(keeper)) {}

void CRunOutcome::Set(int32_t result)
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    m_oResult = result;
    // Under the lock: two paths that set it one after the other leave the keeper with the later.
    if (m_oKeeper)
        m_oKeeper(ExitStatusOfResult(result));
}

int32_t CRunOutcome::SetUnlessSet(int32_t result, bool* setHere)
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    // The look and the store share one hold of the lock: of two callers racing here, the second
    // gets the first's result and false.
    const bool set = !m_oResult.has_value();
    if (setHere != nullptr)
        *setHere = set;
    if (!set)
        return *m_oResult;
    m_oResult = result;
    if (m_oKeeper)
        m_oKeeper(ExitStatusOfResult(result));
    return result;
}

bool CRunOutcome::IsSet() const
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    return m_oResult.has_value();
}

std::optional<int32_t> CRunOutcome::Get() const
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    return m_oResult;
}

int32_t CRunOutcome::ResultOr(int32_t fallback) const
{
    return Get().value_or(fallback);
}

int CRunOutcome::ExitStatusOr(int32_t fallback) const
{
    return ExitStatusOfResult(ResultOr(fallback));
}
