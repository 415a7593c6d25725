// The progress interface through which a programming job reports its start, steps, texts and end
// to the window that owns the job (CHexProgrammerEx forwards them, CProgrammerThread runs the job).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hexprogrammerex.h"
#include "programmermode.h"
#include "velmutex.h"
#include "veltrace.h"

class CProgrammerThread;
class CWorkerJoin;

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
    // A new programmer is a new job: it starts uncancelled.
    CHexProgrammerEx* CreateProgrammer(CHexfile* pHexfile);
    // Starts the job on a new worker thread, which then owns the programmer and deletes it when the
    // job has ended. False when there is no programmer to run, no CWorkerJoin held for the window
    // or the thread could not be started: then nothing will be reported, and the caller must end
    // the job itself instead of waiting.
    bool StartWorker();
    // Joins the worker: waits until its job has ended.
    void DeleteWorker();
    // From any thread; harmless after the end of the job. A job set up (CreateProgrammer) but not
    // started yet is cancelled as well: its worker sends nothing.
    void Cancel();

    // IsWriteMode of the job's mode (true for write and clear jobs: write, then verify; false for
    // read jobs); set before StartWorker.
    bool m_bWriteMode;

private:
    friend class CProgrammerThread;
    friend class CWorkerJoin;
    // The worker is about to delete the programmer: from now on Cancel finds none.
    void ForgetProgrammer(CHexProgrammerEx* pProgrammer);
    // Under the mutex, so that a cancel from another thread never meets a programmer going.
    void ReplacePendingProgrammer(std::unique_ptr<CHexProgrammerEx> pProgrammer);

    VEL_TRACE_MEMBER(IProgressDialog, m_oTrace);
    std::unique_ptr<CProgrammerThread> m_pWorkerThread;
    // The job's programmer while the job runs (owned by the worker then), guarded by the mutex.
    CHexProgrammerEx* m_pProgrammer;
    // A programmer created but not yet handed to a worker, guarded by the mutex where it changes.
    std::unique_ptr<CHexProgrammerEx> m_pPendingProgrammer;
    CVelMutex m_oProgrammerMutex;
    // The window's join, while it exists.
    CWorkerJoin* m_pWorkerJoin = nullptr;
};
