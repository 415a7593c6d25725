// Saving a hex file in one of the three formats through the atomic save.
#include "hexfile.h"
#include "hexformat.h"
#include "hexsavetarget.h"

#include "i18n.h"

#include <autosprintf.h>

#include <new>

using hexsave::CSaveTarget;

int CHexfile::DescriptorsToSave(const char* pszFileName)
{
    return pszFileName == nullptr ? 0 : CSaveTarget::DescriptorsFor(pszFileName);
}

int CHexfile::SaveFile(const char* pszFileName, int nFormat)
{
    m_sErrorText.clear();
    if (pszFileName == nullptr)
    {
        return HEXFILE_OK;
    }
    // Memory can run out anywhere in a save (a name, a text, the writer's buffers): the save then
    // fails as one on a full disk does. The old file stays, and the new one beside it goes with
    // its target.
    try
    {
        return Save(pszFileName, nFormat);
    }
    catch (const std::bad_alloc&)
    {
    }
    try
    {
        m_sErrorText = std::string(gnu::autosprintf(_("File <%s> could not be saved.\n\n"), pszFileName));
        TraceText(TRACE_ERROR, m_sErrorText + "Not enough memory.");
    }
    catch (const std::bad_alloc&)
    {
        m_sErrorText.clear();
    }
    return HEXFILE_ERR_SAVE;
}

int CHexfile::Save(const char* pszFileName, int nFormat)
{
    // Taken now: once the new file is in place the save must not fail for want of memory.
    std::string sSavedName(pszFileName);
    CSaveTarget oTarget(pszFileName);
    // A disk without room for the new file fails the save as a disk that fills up while writing.
    if (oTarget.Get() == nullptr && !oTarget.DiskFull())
    {
        m_sErrorText = std::string(gnu::autosprintf(_("File <%s> could not be opened."), pszFileName));
        TraceText(TRACE_ERROR, m_sErrorText);
        return HEXFILE_ERR_OPEN;
    }
    bool bWritten = false;
    if (oTarget.Get() != nullptr)
    {
        // The writers take memory of their own (a piece of the binary image, the text buffer): a
        // save without it fails as one on a full disk does, and the old file stays.
        try
        {
            bWritten = hexformat::WriterFor(nFormat).Write(*this, oTarget.Get());
        }
        catch (const std::bad_alloc&)
        {
            TraceText(TRACE_ERROR, "Not enough memory to save " + std::string(pszFileName) + ".");
        }
        // Data still buffered can fail on its way out: only a clean flush and close count.
        bWritten = oTarget.Commit(bWritten);
    }
    if (!bWritten)
    {
        m_sErrorText =
            std::string(gnu::autosprintf(_("File <%s> could not be saved.\n\n"), pszFileName)) + m_sErrorText;
        TraceText(TRACE_ERROR, m_sErrorText);
        return HEXFILE_ERR_SAVE;
    }
    m_sFileName.swap(sSavedName);
    return HEXFILE_OK;
}
