#include "programmerthread.h"

#include "iprogressdialog.h"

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
