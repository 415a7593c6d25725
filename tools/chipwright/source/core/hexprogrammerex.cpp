/*
 * Overrides the engine's three progress hooks and forwards each to the owning progress window when
 * one was given. Each hook then calls the base hook, so GetLastText still holds the last packet's
 * text. With a null window it behaves like the plain engine.
 */
#include "hexprogrammerex.h"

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
    // This comes last, after the final text and the base hook, because the window takes
    // OnProgrammingFinished as the end of all reports.
    if (m_pProgressDialog != nullptr)
        m_pProgressDialog->OnProgrammingFinished(rc);
}
