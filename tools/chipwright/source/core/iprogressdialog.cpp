#include "iprogressdialog.h"

#include <sstream>

CHexProgrammerEx::CHexProgrammerEx(CHexfile* pHexfile, IProgressDialog* pProgressDialog, int timeoutMs)
    : CHexProgrammer(pHexfile, timeoutMs), m_pProgressDialog(pProgressDialog)
{
}

CHexProgrammerEx::~CHexProgrammerEx() = default;

void CHexProgrammerEx::ProgressStart(int total)
{
    if (m_pProgressDialog != nullptr)
    {
        m_pProgressDialog->SetTotal(total);
        m_pProgressDialog->SetStep(0);
    }
    CHexProgrammer::ProgressStart(total);
}

void CHexProgrammerEx::ProgressStep(int count, const std::string& text)
{
    if (m_pProgressDialog != nullptr)
    {
        m_pProgressDialog->SetStep(count);
        m_pProgressDialog->SetText(text);
    }
    CHexProgrammer::ProgressStep(count, text);
}

void CHexProgrammerEx::ProgressEnd(const std::string& text, int rc)
{
    VEL_TRACE(m_oTrace, TRACE_DEBUG, "CHexProgrammerEx::ProgressEnd. RetCode=0x" << std::hex << rc);
    if (m_pProgressDialog != nullptr)
        m_pProgressDialog->SetText(text);
    CHexProgrammer::ProgressEnd(text, rc);
    if (m_pProgressDialog != nullptr)
        m_pProgressDialog->OnProgrammingFinished(rc);
}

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

CWorkerJoin::CWorkerJoin(IProgressDialog& oWindow) : m_rWindow(oWindow)
{
    m_rWindow.m_pWorkerJoin = this;
}

CWorkerJoin::~CWorkerJoin()
{
    // Waiting for one packet, not for the rest of the job.
    m_rWindow.Cancel();
    m_rWindow.DeleteWorker();
    m_rWindow.m_pWorkerJoin = nullptr;
}

CProgrammerThread::CProgrammerThread(std::unique_ptr<CHexProgrammerEx> pProgrammer, bool writeMode)
    : CVelThread(0), m_pProgrammer(std::move(pProgrammer)), m_bWriteMode(writeMode)
{
}

CProgrammerThread::~CProgrammerThread()
{
    // The run body must end before this object's members go.
    Stop();
}

std::unique_ptr<CHexProgrammerEx> CProgrammerThread::TakeProgrammer()
{
    return std::move(m_pProgrammer);
}

void CProgrammerThread::Run()
{
    if (!m_pProgrammer)
        return;
    m_pProgrammer->ResetTimes();
    int rc = 0;
    if (m_bWriteMode)
    {
        rc = m_pProgrammer->WriteData();
        if (rc == 0)
            rc = m_pProgrammer->VerifyData();
    }
    else
    {
        rc = m_pProgrammer->ReadData();
    }
    m_pProgrammer->ShowResult(rc);

    // Cancel must either reach the programmer before it goes or find none.
    if (IProgressDialog* pDialog = m_pProgrammer->GetProgressDialog())
        pDialog->ForgetProgrammer(m_pProgrammer.get());
    m_pProgrammer.reset();
}
