#include "workerjoin.h"

#include "iprogressdialog.h"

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
