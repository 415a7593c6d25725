// The job worker and the progress interface through which it reports: a programming job runs on a
// worker thread of its own and reports its start, steps, texts and end to the window that owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hexprogrammer.h"
#include "programmermode.h"
#include "velmutex.h"
#include "velthread.h"

class IProgressDialog;
class CProgrammerThread;
class CWorkerJoin;

// The programmer that forwards the engine's progress to a progress window.
class CHexProgrammerEx : public CHexProgrammer
{
public:
    CHexProgrammerEx(CHexfile* pHexfile, IProgressDialog* pProgressDialog,
                     int timeoutMs = CHexProgrammer::DEFAULT_TIMEOUT_MS);
    ~CHexProgrammerEx() override;

    IProgressDialog* GetProgressDialog() const { return m_pProgressDialog; }

protected:
    void ProgressStart(int total) override;
    void ProgressEnd(const std::string& text, int rc) override;
    void ProgressStep(int count, const std::string& text) override;

private:
    IProgressDialog* m_pProgressDialog;
};

// Mixed into the progress windows as a second base. It owns the job: it creates the programmer,
// starts the worker and forwards the user's cancel.
//
// The four notifications are called on the worker thread, so the worker must have ended before
// any part of the window that they use goes. This base's destructor comes too late for that (the
// window's part is gone by then): a window holds a CWorkerJoin, which cancels the job and joins
// the worker when it goes, and StartWorker refuses to start a job for a window that holds none.
class IProgressDialog
{
public:
    IProgressDialog();
    virtual ~IProgressDialog();
    IProgressDialog(const IProgressDialog&) = delete;
    IProgressDialog& operator=(const IProgressDialog&) = delete;

    // A phase begins and will move total bytes.
    virtual void SetTotal(int total) = 0;
    // count more bytes are done (0 at the start of a phase).
    virtual void SetStep(int count) = 0;
    // The text of the last packet, at the end the result text.
    virtual void SetText(const std::string& text);
    // The job has ended with code rc; nothing is reported after this.
    virtual void OnProgrammingFinished(int rc);

    // Replaces a programmer not yet handed to a worker; the caller configures the one returned.
    CHexProgrammerEx* CreateProgrammer(CHexfile* pHexfile);
    // Starts the job on a new worker thread, which then owns the programmer and deletes it when the
    // job has ended. False when there is no programmer to run, no CWorkerJoin held for the window
    // or the thread could not be started: then nothing will be reported, and the caller must end
    // the job itself instead of waiting.
    bool StartWorker();
    // Joins the worker: waits until its job has ended.
    void DeleteWorker();
    // From any thread; harmless before the start and after the end of the job.
    void Cancel();

    // IsWriteMode of the job's mode (true for write and clear jobs: write, then verify; false for
    // read jobs); set before StartWorker.
    bool m_bWriteMode;

private:
    friend class CProgrammerThread;
    friend class CWorkerJoin;
    // The worker is about to delete the programmer: from now on Cancel finds none.
    void ForgetProgrammer(CHexProgrammerEx* pProgrammer);

    VEL_TRACE_MEMBER(IProgressDialog, m_oTrace);
    std::unique_ptr<CProgrammerThread> m_pWorkerThread;
    // The job's programmer while the job runs (owned by the worker then), guarded by the mutex.
    CHexProgrammerEx* m_pProgrammer;
    // A programmer created but not yet handed to a worker.
    std::unique_ptr<CHexProgrammerEx> m_pPendingProgrammer;
    CVelMutex m_oProgrammerMutex;
    // The window's join, while it exists.
    CWorkerJoin* m_pWorkerJoin = nullptr;
};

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

// The worker: runs the job's phases, has the result shown and deletes the programmer.
class CProgrammerThread : public CVelThread
{
public:
    CProgrammerThread(std::unique_ptr<CHexProgrammerEx> pProgrammer, bool writeMode);
    ~CProgrammerThread() override;

    // Gives the programmer back when the thread could not be started.
    std::unique_ptr<CHexProgrammerEx> TakeProgrammer();

protected:
    void Run() override;

private:
    std::unique_ptr<CHexProgrammerEx> m_pProgrammer;
    bool m_bWriteMode;
};
