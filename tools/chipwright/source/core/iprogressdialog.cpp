#include "iprogressdialog.h"

#include "programmerthread.h"

#include <sstream>

IProgressDialog::IProgressDialog() : m_bWriteMode(true), m_pProgrammer(nullptr) {}

IProgressDialog::~IProgressDialog()
{
    DeleteWorker();
    // A programmer that never reached a worker is still ours.
    ReplacePendingProgrammer(nullptr);
}

void IProgressDialog::SetText(const std::string& /*text*/) {}

void IProgressDialog::OnProgrammingFinished(int /*rc*/) {}

CHexProgrammerEx* IProgressDialog::CreateProgrammer(CHexfile* pHexfile)
{
    auto pProgrammer = std::make_unique<CHexProgrammerEx>(pHexfile, this);
    pProgrammer->SetObjectName("IProgressDialog:m_pProgrammer");
    CHexProgrammerEx* pCreated = pProgrammer.get();
    ReplacePendingProgrammer(std::move(pProgrammer));
    return pCreated;
}

void IProgressDialog::ReplacePendingProgrammer(std::unique_ptr<CHexProgrammerEx> pProgrammer)
{
    std::unique_ptr<CHexProgrammerEx> pReplaced;
    {
        CVelMutexLock lock(m_oProgrammerMutex);
        pReplaced = std::move(m_pPendingProgrammer);
        m_pPendingProgrammer = std::move(pProgrammer);
    }
    // Outside the lock: its end closes its connection, which may wait for the adapter.
}

bool IProgressDialog::StartWorker()
{
    DeleteWorker();
    if (!m_pPendingProgrammer)
    {
        VEL_TRACE(m_oTrace, TRACE_ERROR, "StartWorker: no programmer to run");
        return false;
    }
    if (m_pWorkerJoin == nullptr)
    {
        // Nothing would end the job before the window goes: it would report into a half-destroyed
        // window.
        VEL_TRACE(m_oTrace, TRACE_ERROR, "StartWorker: the window holds no CWorkerJoin");
        return false;
    }
    std::unique_ptr<CHexProgrammerEx> pProgrammer;
    {
        // Handed over in one step: a cancel from another thread reaches it in either place.
        CVelMutexLock lock(m_oProgrammerMutex);
        m_pProgrammer = m_pPendingProgrammer.get();
        pProgrammer = std::move(m_pPendingProgrammer);
    }
    m_pWorkerThread = std::make_unique<CProgrammerThread>(std::move(pProgrammer), m_bWriteMode);
    if (m_pWorkerThread->Start())
        return true;

    VEL_TRACE(m_oTrace, TRACE_ERROR, "StartWorker: the worker thread could not be started");
    {
        CVelMutexLock lock(m_oProgrammerMutex);
        m_pProgrammer = nullptr;
        m_pPendingProgrammer = m_pWorkerThread->TakeProgrammer();
    }
    m_pWorkerThread.reset();
    return false;
}

void IProgressDialog::DeleteWorker()
{
    m_pWorkerThread.reset();
}

void IProgressDialog::Cancel()
{
    CVelMutexLock lock(m_oProgrammerMutex);
    if (m_pProgrammer != nullptr)
        m_pProgrammer->Cancel();
    // A job set up but not started yet is cancelled too: its worker then sends nothing.
    if (m_pPendingProgrammer)
        m_pPendingProgrammer->Cancel();
}

void IProgressDialog::ForgetProgrammer(CHexProgrammerEx* pProgrammer)
{
    CVelMutexLock lock(m_oProgrammerMutex);
    if (m_pProgrammer == pProgrammer)
        m_pProgrammer = nullptr;
}
