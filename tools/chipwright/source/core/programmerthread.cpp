#include "programmerthread.h"

#include "iprogressdialog.h"

#include <new>
#include <string>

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
    int rc = 0;
    try
    {
        m_pProgrammer->ResetTimes();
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
    }
    catch (const std::bad_alloc&)
    {
        // The job stops where memory ran out, and ends as any failed job does: the window that
        // waits for its end learns it, with a code of its own.
        rc = CHexProgrammer::ERR_NO_MEMORY;
        VEL_TRACE(g_oGlobalTrace, TRACE_ERROR, "The job ran out of memory and stopped.");
    }
    IProgressDialog* pDialog = m_pProgrammer->GetProgressDialog();
    try
    {
        m_pProgrammer->ShowResult(rc);
    }
    catch (const std::bad_alloc&)
    {
        // The final text could not be made; the end must still reach the dialog, or its run
        // would wait for it forever. Without memory for the text, the text is left empty.
        if (pDialog != nullptr)
        {
            try
            {
                pDialog->SetText(rc != 0 ? CHexProgrammer::FailureText(rc) : std::string());
            }
            catch (const std::bad_alloc&)
            {
                pDialog->SetText(std::string());
            }
            pDialog->OnProgrammingFinished(rc);
        }
    }

    // Cancel must either reach the programmer before it goes or find none.
    if (pDialog != nullptr)
        pDialog->ForgetProgrammer(m_pProgrammer.get());
    m_pProgrammer.reset();
}
