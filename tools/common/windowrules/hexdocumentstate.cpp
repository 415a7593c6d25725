/*
 * Tracks whether a document changed and where it was last stored, and builds the translated
 * question asked before it closes.
 */
#include "hexdocumentstate.h"

#include "hexfile.h"
#include "i18n.h"

#include <autosprintf.h>

void CDocumentState::SetStored(const std::string& sFile, int nFormat)
{
    m_bChanged = false;
    m_sFile = sFile;
    m_nFormat = nFormat;
}

int CDocumentState::GetDirectSaveFormat() const
{
    // With no file known, HEXFORMAT_AUTO makes the Save ask for a name, whatever format was
    // stored.
    return m_sFile.empty() ? HEXFORMAT_AUTO : m_nFormat;
}

std::string CloseQuestionText(const std::string& sName)
{
    return gnu::autosprintf(_("The hex data <%s> were changed since they were loaded or saved.\n\nSave the "
                              "changes before the window closes?"),
                            sName.c_str());
}
