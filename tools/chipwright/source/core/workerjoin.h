// The join a progress window holds so that its job's worker has ended before the parts of the
// window that the job reports into go.
#pragma once

class IProgressDialog;

// Held by a window that implements IProgressDialog, declared after every member that its job uses:
// members go in the reverse order of their declaration, so this one ends the job before any of
// them go, and before the window's bases. It cancels a job still running (the job stops at its
// next packet) and waits for the worker, through the window's IProgressDialog part alone, which
// outlives every member. The window's destructor body runs before all members: it must not
// release what a running job uses.
class CWorkerJoin
{
public:
    explicit CWorkerJoin(IProgressDialog& oWindow);
    ~CWorkerJoin();
    CWorkerJoin(const CWorkerJoin&) = delete;
    CWorkerJoin& operator=(const CWorkerJoin&) = delete;

private:
    IProgressDialog& m_rWindow;
};
