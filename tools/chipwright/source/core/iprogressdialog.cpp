#include "iprogressdialog.h"

#include "programmerthread.h"

#include <sstream>

IProgressDialog::IProgressDialog() : m_bWriteMode(true), m_pProgrammer(nullptr) {}

IProgressDialog::~IProgressDialog()
{
    DeleteWorker();
    // A programmer that never reached a worker is still ours.
    m_pPendingProgrammer.reset();
}

void IProgressDialog::SetText(const std::string& /*text*/) {}

void IProgressDialog::OnProgrammingFinished(int /*rc*/) {}

CHexProgrammerEx* IProgressDialog::CreateProgrammer(CHexfile* pHexfile)
{
    m_pPendingProgrammer = std::make_unique<CHexProgrammerEx>(pHexfile, this);
    m_pPendingProgrammer->SetObjectName("IProgressDialog:m_pProgrammer");
    return m_pPendingProgrammer.get();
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
    CHexProgrammerEx* pProgrammer = m_pPendingProgrammer.get();
    {
        CVelMutexLock lock(m_oProgrammerMutex);
        m_pProgrammer = pProgrammer;
    }
    m_pWorkerThread = std::make_unique<CProgrammerThread>(std::move(m_pPendingProgrammer), m_bWriteMode);
    if (m_pWorkerThread->Start())
        return true;

    VEL_TRACE(m_oTrace, TRACE_ERROR, "StartWorker: the worker thread could not be started");
    {
        CVelMutexLock lock(m_oProgrammerMutex);
        m_pProgrammer = nullptr;
    }
    m_pPendingProgrammer = m_pWorkerThread->TakeProgrammer();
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
}

void IProgressDialog::ForgetProgrammer(CHexProgrammerEx* pProgrammer)
{
    CVelMutexLock lock(m_oProgrammerMutex);
    if (m_pProgrammer == pProgrammer)
        m_pProgrammer = nullptr;
}
