/*
 * Keeps an INI-style settings file as a list of lines, each holding its section, key, value and
 * trailing comment, with indices by section and by section and key so lookups need no scan. A
 * CVelOptionExchange context reads the whole file when it is made. Its reads and writes then work
 * on that list. End, or the destructor, writes it all back through a temporary file renamed over
 * the target, only in mode 1 and only after a change. CVelIniOptions makes a fresh context for
 * each call and runs DoExchange on it, so each call starts from the file as it is on disk. While
 * reading, repeated sections are merged into their first occurrence and repeated keys are
 * commented out.
 */
#include "veloptionexchange.h"

#include "velfile.h"
#include "velpath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

namespace
{

std::string SafeText(const char* pszText)
{
    // Null reads as empty text.
    return pszText != nullptr ? pszText : "";
}

// Line breaks inside a name or value would split its line into two on the next read.
std::string WithoutLineBreaks(std::string strText)
{
    // For example "a\r\nb" becomes "a  b".
    std::replace(strText.begin(), strText.end(), '\r', ' ');
    std::replace(strText.begin(), strText.end(), '\n', ' ');
    return strText;
}

char FoldCase(char c)
{
    // Folds ASCII letters only; other bytes, such as those of UTF-8 text, must match exactly.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The file that a rewrite must replace: a symbolic link is written through, not replaced.
std::string ResolveTarget(const std::string& strPath)
{
    // realpath resolves every link in the path; when it fails, for instance because the file does
    // not exist yet, the path is used as given.
    char* pszReal = realpath(strPath.c_str(), nullptr);
    if (pszReal == nullptr)
        return strPath;
    std::string strReal(pszReal);
    free(pszReal);
    return strReal;
}

} // namespace

CVelOptionSource::~CVelOptionSource() = default;

void CVelOptionSource::Exchange(CVelExchangeContext& /*oContext*/) {}

CVelExchangeContext::CVelExchangeContext(int nMode) : m_nMode(static_cast<uint8_t>(nMode)) {}

CVelExchangeContext::~CVelExchangeContext() = default;

// ---------------------------------------------------------------------------------------------

CVelIniOptions::CVelIniOptions(const char* pszFileName, int nLocation)
{
    // A null or empty name falls back to the default; a location other than 1 or 2 keeps the name
    // as given, so a relative name is opened relative to the working directory.
    std::string strName = SafeText(pszFileName);
    if (strName.empty())
        strName = "Konfig.ini";
    // GetDirectory numbers the executable's directory 2 and the current one anything else.
    if (nLocation == 1)
        m_strFileName = CombinePath(strName, GetDirectory(2));
    else if (nLocation == 2)
        m_strFileName = CombinePath(strName, GetDirectory(1));
    else
        m_strFileName = strName;
}

CVelIniOptions::~CVelIniOptions() = default;

bool CVelIniOptions::Exchange(int nMode)
{
    // The context has read the file already; End writes it back only in mode 1 after a change, and
    // its result becomes this call's.
    CVelOptionExchange oContext(this, nMode);
    DoExchange(oContext);
    return oContext.End();
}

void CVelIniOptions::Exchange(CVelExchangeContext& oContext)
{
    // Contexts of any other type are ignored.
    if (auto* poContext = dynamic_cast<CVelOptionExchange*>(&oContext))
        DoExchange(*poContext);
}

void CVelIniOptions::DoExchange(CVelOptionExchange& /*oContext*/) {}

std::string CVelIniOptions::GetValue(const char* pszSection, const char* pszKey, const char* pszDefault)
{
    // Each call rereads the whole file; a missing key, or an empty one, yields the default.
    CVelOptionExchange oContext(this, 0);
    DoExchange(oContext);
    std::string strText;
    if (!oContext.ReadValue(pszSection, pszKey, strText))
        strText = SafeText(pszDefault);
    return strText;
}

bool CVelIniOptions::SetValue(const char* pszSection, const char* pszKey, const char* pszText)
{
    // The value enters the line list before DoExchange runs, so a value that DoExchange writes to
    // the same key afterwards replaces it.
    CVelOptionExchange oContext(this, 1);
    oContext.WriteValue(pszSection, pszKey, SafeText(pszText));
    DoExchange(oContext);
    return oContext.End();
}

void CVelIniOptions::GetSections(std::vector<std::string>& oSections)
{
    CVelOptionExchange oContext(this, 0);
    DoExchange(oContext);
    oSections.clear();
    // Lines before the first header have an empty section and are not listed. Names differing only
    // in case keep the first spelling met, and the sort compares bytes, so "B" comes before "a".
    for (const CVelOptionExchange::CLine& oLine : oContext.GetLines())
    {
        if (oLine.m_strSection.empty())
            continue;
        const bool bKnown =
            std::any_of(oSections.begin(), oSections.end(),
                        [&](const std::string& s) { return oContext.NamesMatch(s, oLine.m_strSection); });
        if (!bKnown)
            oSections.push_back(oLine.m_strSection);
    }
    std::sort(oSections.begin(), oSections.end());
}

void CVelIniOptions::GetKeys(const char* pszSection, std::vector<std::string>& oKeys)
{
    CVelOptionExchange oContext(this, 0);
    DoExchange(oContext);
    const std::string strSection = SafeText(pszSection);
    oKeys.clear();
    for (const CVelOptionExchange::CLine& oLine : oContext.GetLines())
    {
        // Header and comment lines have no key, so only key lines of the matching section count.
        if (oLine.m_strKey.empty() || !oContext.NamesMatch(oLine.m_strSection, strSection))
            continue;
        const bool bKnown =
            std::any_of(oKeys.begin(), oKeys.end(),
                        [&](const std::string& s) { return oContext.NamesMatch(s, oLine.m_strKey); });
        if (!bKnown)
            oKeys.push_back(oLine.m_strKey);
    }
    std::sort(oKeys.begin(), oKeys.end());
}

// ---------------------------------------------------------------------------------------------

CVelOptionExchange::CVelOptionExchange(CVelIniOptions* poOwner, int nMode)
    : CVelExchangeContext(nMode), m_poOwner(poOwner),
      m_bCaseSensitive(poOwner != nullptr && poOwner->IsCaseSensitive())
{
    // A file that cannot be opened gives an empty list, which a write then turns into a new file.
    ReadFile();
}

CVelOptionExchange::~CVelOptionExchange()
{
    // A context not ended by hand still writes here, and the result is lost; End clears the
    // modified flag, so ending twice writes once.
    End();
}

bool CVelOptionExchange::End()
{
    bool bOk = true;
    // Mode 0 never writes, whatever was changed.
    if (m_nMode == 1 && m_bModified)
        bOk = WriteFile();
    m_bModified = false;
    return bOk;
}

bool CVelOptionExchange::NamesMatch(const std::string& strA, const std::string& strB) const
{
    if (IsCaseSensitive())
        return strA == strB;
    // Without case sensitivity the lengths must agree and each byte is compared after ASCII
    // folding.
    return strA.size() == strB.size() &&
           std::equal(strA.begin(), strA.end(), strB.begin(),
                      [](char a, char b) { return FoldCase(a) == FoldCase(b); });
}

void CVelOptionExchange::ReadFile()
{
    m_oLines.clear();
    m_oSectionIndex.clear();
    m_oKeyIndex.clear();
    if (m_poOwner == nullptr)
        return;
    std::ifstream oIn(m_poOwner->GetFileName(), std::ios::binary);
    if (!oIn)
        return;
    // Lines are taken whole, however long: a long line is never split into a second one.
    std::string strCurrentSection;
    std::string strText;
    while (std::getline(oIn, strText))
    {
        // getline splits on LF only, so the CR of a CRLF ending is dropped here.
        if (!strText.empty() && strText.back() == '\r')
            strText.pop_back();
        ParseLine(strText, strCurrentSection);
    }
}

void CVelOptionExchange::ParseLine(const std::string& strText, std::string& strCurrentSection)
{
    // A '#' anywhere starts the comment, even inside a value: "a=1#x" gives key "a", value "1" and
    // comment "#x".
    std::string strRest = TrimLeft(strText.c_str());
    CLine oLine;
    const size_t nHash = strRest.find('#');
    if (nHash != std::string::npos)
    {
        oLine.m_strComment = strRest.substr(nHash);
        strRest.erase(nHash);
    }
    if (!strRest.empty())
    {
        const size_t nEquals = strRest.find('=');
        if (strRest[0] == '[')
        {
            // The name is the text between '[' and the first ']', not trimmed, or runs to the end
            // of the text when no ']' follows.
            const size_t nClose = strRest.find(']');
            const std::string strName =
                strRest.substr(1, nClose == std::string::npos ? std::string::npos : nClose - 1);
            // The header is written back with a blank after the bracket; taking that blank as
            // part of the comment only once keeps the line from growing on every rewrite.
            if (oLine.m_strComment.empty() || oLine.m_strComment.back() != ' ')
                oLine.m_strComment += ' ';
            oLine.m_bSectionLine = true;
            strCurrentSection = strName;
        }
        else if (nEquals != std::string::npos && nEquals != 0)
        {
            // A key is never empty: leading blanks were trimmed and '=' is not first. A line such
            // as "=x" is kept as a comment.
            oLine.m_strKey = TrimRight(strRest.substr(0, nEquals).c_str());
            oLine.m_strValue = Trim(strRest.substr(nEquals + 1).c_str());
        }
        else
            oLine.m_strComment = strRest + oLine.m_strComment;
    }
    // Blank lines are dropped; a header always has at least the blank comment set above, so it
    // always survives.
    if (oLine.m_strKey.empty() && oLine.m_strComment.empty())
        return;
    AddLine(std::move(oLine), strCurrentSection);
}

void CVelOptionExchange::AddLine(CLine oLine, const std::string& strCurrentSection)
{
    // The section in effect where the line stands: that of the line above it. (Skipping lines
    // without a section name, as lines before the first header have, would go wrong after a
    // header with an empty name.)
    const std::string strPrevious = m_oLines.empty() ? strCurrentSection : m_oLines.back().m_strSection;
    oLine.m_strSection = strCurrentSection;
    // Right after a new header both sections agree. After a repeated header, which is commented
    // out and given the section above, they differ. Each line stored under it also takes the
    // section above, so every following line of that block differs too.
    const bool bInRepeat = !NamesMatch(strPrevious, strCurrentSection);

    LinePos oFound;
    if (oLine.m_bSectionLine)
    {
        if (FindLine(strCurrentSection, std::string(), oFound))
        {
            // A header seen before is kept only as a commented line, so a rewrite does not repeat
            // it.
            CommentOut(oLine);
            oLine.m_strSection = strPrevious;
        }
    }
    else if (!oLine.m_strKey.empty())
    {
        if (FindLine(strCurrentSection, oLine.m_strKey, oFound))
        {
            // The first value stays in force: with a=1 then a=2 in one section, ReadValue gives
            // "1" and a rewrite writes the second line as "## COMMENTED ## a=2 ".
            CommentOut(oLine);
            oLine.m_strSection = strPrevious;
        }
        else if (bInRepeat)
        {
            // A key under a repeated header joins the first occurrence of its section.
            if (FindLine(strCurrentSection, std::string(), oFound))
            {
                // The live key goes directly after the first line of its section, so several such
                // keys end up in reverse order; the copy left in place is then commented out.
                InsertLine(std::next(oFound), oLine);
                CommentOut(oLine);
                oLine.m_strSection = strPrevious;
            }
        }
    }
    else if (bInRepeat)
    {
        // A comment under a repeated header stays with the lines around it; counted in the
        // repeated section it would pull the keys after it into that section's place, and a
        // rewrite would then move them into the section above.
        oLine.m_strSection = strPrevious;
    }
    InsertLine(m_oLines.end(), std::move(oLine));
}

void CVelOptionExchange::CommentOut(CLine& oLine)
{
    // The marker begins with '#', so the next read takes the whole line as a comment again.
    const std::string strForm = FormatLine(oLine);
    oLine.m_strSection.clear();
    oLine.m_strKey.clear();
    oLine.m_strValue.clear();
    oLine.m_strComment = "## COMMENTED ## " + strForm;
    oLine.m_bSectionLine = false;
}

size_t CVelOptionExchange::CNamePairHash::operator()(const NamePair& oPair) const
{
    // The second hash is mixed with shifts of the first, so swapping section and key usually gives
    // a different hash.
    const size_t nFirst = std::hash<std::string>()(oPair.first);
    return nFirst ^
           (std::hash<std::string>()(oPair.second) + 0x9e3779b97f4a7c15u + (nFirst << 6) + (nFirst >> 2));
}

std::string CVelOptionExchange::IndexName(const std::string& strName) const
{
    // With folding, "Port" and "port" share one index entry; the lines themselves keep their
    // spelling.
    if (m_bCaseSensitive)
        return strName;
    std::string strFolded(strName);
    std::transform(strFolded.begin(), strFolded.end(), strFolded.begin(), FoldCase);
    return strFolded;
}

bool CVelOptionExchange::FindLine(const std::string& strSection, const std::string& strKey,
                                  LinePos& oFound) const
{
    // An empty key asks for the section's first line, whatever kind of line it is.
    if (strKey.empty())
    {
        const auto oEntry = m_oSectionIndex.find(IndexName(strSection));
        if (oEntry == m_oSectionIndex.end())
            return false;
        oFound = oEntry->second;
        return true;
    }
    const auto oEntry = m_oKeyIndex.find(NamePair(IndexName(strSection), IndexName(strKey)));
    if (oEntry == m_oKeyIndex.end())
        return false;
    oFound = oEntry->second;
    return true;
}

CVelOptionExchange::LinePos CVelOptionExchange::InsertLine(LinePos oBefore, CLine oLine)
{
    const LinePos oNew = m_oLines.insert(oBefore, std::move(oLine));
    // emplace keeps an entry that is already there: the first line of a section stays its first.
    m_oSectionIndex.emplace(IndexName(oNew->m_strSection), oNew);
    if (!oNew->m_strKey.empty())
        m_oKeyIndex.emplace(NamePair(IndexName(oNew->m_strSection), IndexName(oNew->m_strKey)), oNew);
    return oNew;
}

void CVelOptionExchange::EraseLine(LinePos oLine)
{
    const std::string strSection = IndexName(oLine->m_strSection);
    if (!oLine->m_strKey.empty())
    {
        const auto oEntry = m_oKeyIndex.find(NamePair(strSection, IndexName(oLine->m_strKey)));
        // Only an entry pointing at this very line is dropped.
        if (oEntry != m_oKeyIndex.end() && oEntry->second == oLine)
            m_oKeyIndex.erase(oEntry);
    }
    const auto oEntry = m_oSectionIndex.find(strSection);
    if (oEntry != m_oSectionIndex.end() && oEntry->second == oLine)
    {
        // The section's next line in file order becomes its first, if it has one.
        LinePos oNext = std::next(oLine);
        // A section's lines may be scattered, since comments under a repeated header keep the
        // section above, so the scan looks for the next matching line, not merely the next line.
        while (oNext != m_oLines.end() && !NamesMatch(oNext->m_strSection, oLine->m_strSection))
            ++oNext;
        if (oNext == m_oLines.end())
            m_oSectionIndex.erase(oEntry);
        else
            oEntry->second = oNext;
    }
    m_oLines.erase(oLine);
}

bool CVelOptionExchange::ReadValue(const char* pszSection, const char* pszKey, std::string& strText) const
{
    const std::string strKey = SafeText(pszKey);
    // Without this check an empty key would look up the section's first line and return its value.
    if (strKey.empty())
        return false;
    LinePos oFound;
    if (!FindLine(SafeText(pszSection), strKey, oFound))
        return false;
    strText = oFound->m_strValue;
    return true;
}

void CVelOptionExchange::WriteValue(const char* pszSection, const char* pszKey, const std::string& strText)
{
    const std::string strSection = WithoutLineBreaks(SafeText(pszSection));
    const std::string strKey = WithoutLineBreaks(SafeText(pszKey));
    const std::string strValue = WithoutLineBreaks(strText);
    // With an empty key nothing changes and the file is not marked modified.
    if (strKey.empty())
        return;
    // Set even when the value is unchanged, so End rewrites the file anyway.
    m_bModified = true;

    LinePos oFound;
    if (FindLine(strSection, strKey, oFound))
    {
        oFound->m_strValue = strValue;
        return;
    }
    CLine oLine;
    oLine.m_strSection = strSection;
    oLine.m_strKey = strKey;
    oLine.m_strValue = strValue;
    // A new section goes at the end with its own header; in an existing section the key goes right
    // after the section's first line.
    if (!FindLine(strSection, std::string(), oFound))
    {
        CLine oHeader;
        oHeader.m_strSection = strSection;
        oHeader.m_bSectionLine = true;
        InsertLine(m_oLines.end(), std::move(oHeader));
        InsertLine(m_oLines.end(), std::move(oLine));
    }
    else
        InsertLine(std::next(oFound), std::move(oLine));
}

void CVelOptionExchange::RemoveValue(const char* pszSection, const char* pszKey)
{
    const std::string strKey = SafeText(pszKey);
    if (strKey.empty())
        return;
    LinePos oFound;
    if (!FindLine(SafeText(pszSection), strKey, oFound))
        return;
    // Only the first line for the key goes; its repeats were commented out on reading.
    EraseLine(oFound);
    // Otherwise a removal alone would never reach the file.
    m_bModified = true;
}

std::string CVelOptionExchange::FormatLine(const CLine& oLine)
{
    if (oLine.m_bSectionLine)
        return "[" + oLine.m_strSection + "]" + oLine.m_strComment;
    // A key line always carries a blank before its comment: key "a" with value "1" and no comment
    // gives "a=1 ", which reading trims off again.
    if (!oLine.m_strKey.empty())
        return oLine.m_strKey + "=" + oLine.m_strValue + " " + oLine.m_strComment;
    return oLine.m_strComment;
}

bool CVelOptionExchange::WriteFile()
{
    if (m_poOwner == nullptr)
        return false;
    std::string strContent;
    for (const CLine& oLine : m_oLines)
    {
        // A blank line precedes every header, the first included; reading drops blank lines, so
        // they never pile up.
        if (oLine.m_bSectionLine)
            strContent += '\n';
        strContent += FormatLine(oLine);
        strContent += '\n';
    }

    // Written beside the old file and renamed over it, so that a failed write leaves the old
    // file as it was.
    static std::atomic<unsigned> s_nCounter{0};
    // A link stays in place and the file it points to is replaced.
    const std::string strTarget = ResolveTarget(m_poOwner->GetFileName());
    std::string strTemp;
    // Listed while it is written: the end of a process that a signal cuts short removes it.
    std::optional<CVelUnfinishedFile> oUnfinished;
    int nHandle = -1;
    for (int nTry = 0; nTry < 100 && nHandle < 0; ++nTry)
    {
        // For target "x.ini" in process 42 with counter 7 this gives "x.ini.tmp42-7"; the counter
        // is shared by the process's threads, so they do not pick the same name, and EEXIST moves
        // on to the next number, at most 100 times.
        strTemp = strTarget + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(s_nCounter++);
        // emplace unlists the previous try's entry before listing this path.
        oUnfinished.emplace(strTemp);
        // The process has begun to end: no file is made at all.
        if (oUnfinished->Ended())
            return false;
        nHandle = ::open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Any failure other than a name already in use ends the write with nothing made.
        if (nHandle < 0 && errno != EEXIST)
            return false;
    }
    if (nHandle < 0)
        return false;
    // Marked only once O_EXCL has created the file, so the end removes only a file this write
    // made.
    oUnfinished->SetMade();

    struct stat oOld;
    // The new file takes the permission bits of an existing regular target; otherwise it keeps
    // 0666 less the umask. A failing fchmod is ignored.
    if (::stat(strTarget.c_str(), &oOld) == 0 && S_ISREG(oOld.st_mode))
        ::fchmod(nHandle, oOld.st_mode & 07777);

    CVelFile oFile(nHandle);
    bool bOk = strContent.empty() || oFile.Write(strContent.data(), strContent.size());
    // Flush and Close run even after a failed write, so the descriptor is closed either way; each
    // result still counts.
    bOk = oFile.Flush() && bOk;
    bOk = oFile.Close() && bOk;
    bOk = bOk && CVelFile::Rename(strTemp, strTarget);
    // On any failure the temporary file is removed and the target is left unchanged.
    if (!bOk)
        CVelFile::Remove(strTemp);
    return bOk;
}

// ---------------------------------------------------------------------------------------------

void ExchangeValue(CVelOptionExchange& oContext, const char* pszSection, const char* pszKey,
                   std::string& strValue, const std::string& strDefault)
{
    // Mode 1 writes the value; any other mode reads it.
    if (oContext.m_nMode == 1)
    {
        QuoteIfNeeded(strValue, true);
        oContext.WriteValue(pszSection, pszKey, strValue);
        return;
    }
    // A missing key takes the default, which then goes through Unquote just as a value read from
    // the file does.
    if (!oContext.ReadValue(pszSection, pszKey, strValue))
        strValue = strDefault;
    Unquote(strValue);
}

void ExchangeValue(CVelOptionExchange& oContext, const char* pszSection, const char* pszKey, int& nValue,
                   const int& nDefault)
{
    // The explicit template argument selects the template rather than this overload, so the call
    // does not recurse.
    ExchangeValue<int>(oContext, pszSection, pszKey, nValue, nDefault);
}

void ExchangeValue(CVelOptionExchange& oContext, const char* pszSection, const char* pszKey,
                   unsigned int& nValue, const unsigned int& nDefault)
{
    ExchangeValue<unsigned int>(oContext, pszSection, pszKey, nValue, nDefault);
}

void ExchangeValue(CVelOptionExchange& oContext, const char* pszSection, const char* pszKey, bool& bValue,
                   const bool& bDefault)
{
    ExchangeValue<bool>(oContext, pszSection, pszKey, bValue, bDefault);
}

void RemoveSurplusListKeys(CVelOptionExchange& oContext, const char* pszSection, const char* pszKeyPrefix,
                           size_t nCount)
{
    // Removes the section's keys made of the prefix and a number above nCount: with prefix "Item"
    // and nCount 2, "Item3" goes, while "Item1", "Item2", "Item03", "ItemX" and "Item" stay.
    const std::string strSection = SafeText(pszSection);
    const std::string strPrefix = SafeText(pszKeyPrefix);
    std::vector<std::string> oSurplus;
    for (const CVelOptionExchange::CLine& oLine : oContext.GetLines())
    {
        const std::string& strKey = oLine.m_strKey;
        if (strKey.size() <= strPrefix.size() || !oContext.NamesMatch(oLine.m_strSection, strSection) ||
            !oContext.NamesMatch(strKey.substr(0, strPrefix.size()), strPrefix))
            continue;
        // The size check above makes the number non-empty, so its first character can be read.
        const std::string strNumber = strKey.substr(strPrefix.size());
        // Only the keys that a list would read: a decimal number without leading zeros.
        if (strNumber[0] == '0' || strNumber.size() > 18 ||
            !std::all_of(strNumber.begin(), strNumber.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // At most 18 digits keeps the number below 10^18, within unsigned long long, so stoull
        // cannot overflow.
        if (std::stoull(strNumber) > nCount)
            oSurplus.push_back(strKey);
    }
    // Removal waits until the scan is done, so the loop over the lines never meets a line erased
    // under it.
    for (const std::string& strKey : oSurplus)
        oContext.RemoveValue(pszSection, strKey.c_str());
}
