// Saving a hex file in one of the three formats through the atomic save.
#include "hexfile.h"
#include "hexformat.h"
#include "hexsavetarget.h"

#include "i18n.h"

#include <autosprintf.h>

using hexsave::CSaveTarget;

int CHexfile::SaveFile(const char* pszFileName, int nFormat)
{
    m_sErrorText.clear();
    if (pszFileName == nullptr)
    {
        return HEXFILE_OK;
    }
    CSaveTarget oTarget(pszFileName);
    if (oTarget.Get() == nullptr)
    {
        m_sErrorText = std::string(gnu::autosprintf(_("File <%s> could not be opened."), pszFileName));
        TraceText(TRACE_ERROR, m_sErrorText);
        return HEXFILE_ERR_OPEN;
    }
    bool bWritten = hexformat::WriterFor(nFormat).Write(*this, oTarget.Get());
    // Data still buffered can fail on its way out: only a clean flush and close count.
    bWritten = oTarget.Commit(bWritten);
    if (!bWritten)
    {
        m_sErrorText =
            std::string(gnu::autosprintf(_("File <%s> could not be saved.\n\n"), pszFileName)) + m_sErrorText;
        TraceText(TRACE_ERROR, m_sErrorText);
        return HEXFILE_ERR_SAVE;
    }
    m_sFileName = pszFileName;
    return HEXFILE_OK;
}
