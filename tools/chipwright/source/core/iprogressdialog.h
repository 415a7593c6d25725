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
// starts the worker, forwards the user's cancel and joins the worker when it is deleted.
//
// The four notifications are called on the worker thread. A window that implements them must end
// the worker (DeleteWorker) in its OWN destructor: by the time this base's destructor runs, the
// window's part of the object is gone, and a job still reporting would call into it.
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
    // job has ended. False when there is no programmer to run or the thread could not be started:
    // then nothing will be reported, and the caller must end the job itself instead of waiting.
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
    // The worker is about to delete the programmer: from now on Cancel finds none.
    void ForgetProgrammer(CHexProgrammerEx* pProgrammer);

    VEL_TRACE_MEMBER(IProgressDialog, m_oTrace);
    std::unique_ptr<CProgrammerThread> m_pWorkerThread;
    // The job's programmer while the job runs (owned by the worker then), guarded by the mutex.
    CHexProgrammerEx* m_pProgrammer;
    // A programmer created but not yet handed to a worker.
    std::unique_ptr<CHexProgrammerEx> m_pPendingProgrammer;
    CVelMutex m_oProgrammerMutex;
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
