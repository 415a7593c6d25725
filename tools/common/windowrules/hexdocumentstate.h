// A hex document's state without the window: whether its image changed since it was loaded or
// saved, where a Save may write it without asking, and the question before it closes.
#pragma once

#include <string>

// Whether a document's image changed since it was loaded or saved, and where a Save from the
// question before closing may write it without asking for a name: to the file it was loaded
// from or saved to, in that file's format, when both are known.
class CDocumentState
{
public:
    void SetChanged() { m_bChanged = true; }
    bool IsChanged() const { return m_bChanged; }
    // The image now equals the file, written or read whole in nFormat (HEXFORMAT_AUTO: unknown).
    void SetStored(const std::string& sFile, int nFormat);
    const std::string& GetFile() const { return m_sFile; }
    // The format of a Save to GetFile(); HEXFORMAT_AUTO when the Save must ask for a name.
    int GetDirectSaveFormat() const;

private:
    bool m_bChanged = false;
    std::string m_sFile;
    int m_nFormat = 0;
};

// The answers of the question before a changed document closes, as its dialog ends (its accept
// gives 1, its cancel 0).
enum CloseAnswer
{
    CLOSE_STAY = 0,
    CLOSE_SAVE = 1,
    CLOSE_DISCARD = 2
};
// The question's text for the document of that name.
std::string CloseQuestionText(const std::string& sName);
