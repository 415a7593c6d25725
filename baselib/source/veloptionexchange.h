// Settings in INI files, exchanged through one routine per settings class: the same DoExchange
// loads the members in read mode and stores them in write mode. The file keeps its comments,
// unknown keys and order across a rewrite. The two bases are shared with the command-line
// options.
#pragma once

#include "velstring.h"

#include <cstdint>
#include <list>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

class CVelExchangeContext;

// Every holder of options: it exchanges its values against a context in read (0) or write (1)
// mode.
class CVelOptionSource
{
public:
    virtual ~CVelOptionSource();
    virtual bool Exchange(int nMode) = 0;
    virtual void Exchange(CVelExchangeContext& oContext);
};

class CVelExchangeContext
{
public:
    explicit CVelExchangeContext(int nMode);
    virtual ~CVelExchangeContext();

    // Set once a value has been written through the context.
    bool m_bModified = false;
    // 0 = read, 1 = write.
    uint8_t m_nMode = 0;
};

class CVelOptionExchange;

// INI settings base: a derived class names its values in DoExchange.
class CVelIniOptions : public CVelOptionSource
{
public:
    // A null or empty name becomes "Konfig.ini". Location 1: the name is resolved against the
    // executable's directory; 2: against the current directory; otherwise it is used as given.
    CVelIniOptions(const char* pszFileName, int nLocation);
    ~CVelIniOptions() override;

    // Runs DoExchange in that mode; in write mode the file is rewritten when anything was
    // written. False only when that rewrite failed (the old file then stays as it was).
    bool Exchange(int nMode) override;
    // Takes part in an exchange that another object runs; the context must be a
    // CVelOptionExchange.
    void Exchange(CVelExchangeContext& oContext) override;
    virtual void DoExchange(CVelOptionExchange& oContext);

    // Reloads the members (read-mode DoExchange), then the stored text of the key as stored
    // (quotes kept) or the default.
    std::string GetValue(const char* pszSection, const char* pszKey, const char* pszDefault);
    // Writes the text, then runs DoExchange in write mode; false when the rewrite failed.
    bool SetValue(const char* pszSection, const char* pszKey, const char* pszText);
    // Every distinct section name, sorted by byte order.
    void GetSections(std::vector<std::string>& oSections);
    // Every distinct key of the section, sorted by byte order.
    void GetKeys(const char* pszSection, std::vector<std::string>& oKeys);

    std::string GetFileName() const { return m_strFileName; }
    void SetCaseSensitive(bool bCaseSensitive) { m_bCaseSensitive = bCaseSensitive; }
    bool IsCaseSensitive() const { return m_bCaseSensitive; }

private:
    std::string m_strFileName;
    bool m_bCaseSensitive = false;
};

// The exchange context over one INI file: holds the whole file as lines while it lives and
// rewrites it at its end when something was written in write mode.
class CVelOptionExchange : public CVelExchangeContext
{
public:
    struct CLine
    {
        std::string m_strSection; // empty before the first section header
        std::string m_strKey;     // key lines only
        std::string m_strValue;   // as stored: trimmed, quotes kept
        std::string m_strComment; // from '#' on; the whole text for other lines
        bool m_bSectionLine = false;
    };

    // Reads the owner's file at once, in either mode.
    CVelOptionExchange(CVelIniOptions* poOwner, int nMode);
    // Ends the exchange (see End).
    ~CVelOptionExchange() override;

    CVelOptionExchange(const CVelOptionExchange&) = delete;
    CVelOptionExchange& operator=(const CVelOptionExchange&) = delete;

    // True with the stored text when the key exists; otherwise false and the text is untouched.
    bool ReadValue(const char* pszSection, const char* pszKey, std::string& strText) const;
    // Stores the text (a new key goes to the top of its section) and sets the modified flag.
    // Line breaks in names and text become blanks: they would split the line.
    void WriteValue(const char* pszSection, const char* pszKey, const std::string& strText);
    // Takes the key's first line out; a removal counts as a modification.
    void RemoveValue(const char* pszSection, const char* pszKey);

    // In write mode with something written: rewrites the file through a temporary file that
    // replaces the old one. False when that failed. Called by the destructor as well.
    bool End();

    const std::list<CLine>& GetLines() const { return m_oLines; }
    // The owner's case rule as it was when the context was made.
    bool IsCaseSensitive() const { return m_bCaseSensitive; }
    // Names compare byte for byte or without regard to the case of ASCII letters.
    bool NamesMatch(const std::string& strA, const std::string& strB) const;
    // The written form of a line.
    static std::string FormatLine(const CLine& oLine);

private:
    using LinePos = std::list<CLine>::iterator;
    using NamePair = std::pair<std::string, std::string>;
    struct CNamePairHash
    {
        size_t operator()(const NamePair& oPair) const;
    };

    void ReadFile();
    bool WriteFile();
    void ParseLine(const std::string& strText, std::string& strCurrentSection);
    void AddLine(CLine oLine, const std::string& strCurrentSection);
    static void CommentOut(CLine& oLine);
    // The first line of the section (and key when given): false when there is none.
    bool FindLine(const std::string& strSection, const std::string& strKey, LinePos& oFound) const;
    // A name as the indexes hold it: as it stands, or with ASCII letters in lower case.
    std::string IndexName(const std::string& strName) const;
    // Lines go in only at the end or after the first line of their own section, so that a new
    // line never precedes the line that the section index holds for its section.
    LinePos InsertLine(LinePos oBefore, CLine oLine);
    void EraseLine(LinePos oLine);

    CVelIniOptions* m_poOwner;
    bool m_bCaseSensitive;
    std::list<CLine> m_oLines;
    // Lookups go through these instead of searching the lines, so that reading a file takes time
    // in proportion to its length. The first line of every section, by its name:
    std::unordered_map<std::string, LinePos> m_oSectionIndex;
    // The line of every (section, key); reading disables repeats, so each pair has one line.
    std::unordered_map<NamePair, LinePos, CNamePairHash> m_oKeyIndex;
};

// Typed exchange, used inside DoExchange overrides. Strings are written quoted when they hold
// whitespace and read back without one pair of surrounding quotes; after a write the caller's
// string holds the quoted form.
void ExchangeValue(CVelOptionExchange& oContext, const char* pszSection, const char* pszKey,
                   std::string& strValue, const std::string& strDefault);
void ExchangeValue(CVelOptionExchange& oContext, const char* pszSection, const char* pszKey, int& nValue,
                   const int& nDefault);
void ExchangeValue(CVelOptionExchange& oContext, const char* pszSection, const char* pszKey,
                   unsigned int& nValue, const unsigned int& nDefault);
// Stored as "1" or "0"; reads a decimal 0 or 1, anything else leaves the default.
void ExchangeValue(CVelOptionExchange& oContext, const char* pszSection, const char* pszKey, bool& bValue,
                   const bool& bDefault);

template <class T>
struct VelExchangeIdentity
{
    using type = T;
};

// Any other type with stream operators (ToString / FromString); a text that does not convert
// leaves the default.
template <class T>
void ExchangeValue(CVelOptionExchange& oContext, const char* pszSection, const char* pszKey, T& oValue,
                   const typename VelExchangeIdentity<T>::type& oDefault)
{
    static_assert(!std::is_pointer<T>::value, "exchange text through std::string");
    if (oContext.m_nMode == 1)
    {
        oContext.WriteValue(pszSection, pszKey, ToString(oValue));
        return;
    }
    oValue = oDefault;
    std::string strText;
    if (oContext.ReadValue(pszSection, pszKey, strText))
        FromString(oValue, strText);
}

// Removes, in write mode, the keys prefix + n with n above nCount that a longer list left in the
// section, so that they cannot come back as list elements.
void RemoveSurplusListKeys(CVelOptionExchange& oContext, const char* pszSection, const char* pszKeyPrefix,
                           size_t nCount);

// The elements live under prefix + 1, prefix + 2, ...; reading stops at the first missing number.
// Returns the number of elements.
template <class T>
int ExchangeList(CVelOptionExchange& oContext, const char* pszSection, const char* pszKeyPrefix,
                 std::vector<T>& oList, const T& oDefault)
{
    const std::string strPrefix = pszKeyPrefix != nullptr ? pszKeyPrefix : "";
    if (oContext.m_nMode != 1)
    {
        oList.clear();
        std::string strText;
        while (oContext.ReadValue(pszSection, (strPrefix + ToString(oList.size() + 1)).c_str(), strText))
            oList.push_back(oDefault);
    }
    for (size_t i = 0; i < oList.size(); ++i)
        ExchangeValue(oContext, pszSection, (strPrefix + ToString(i + 1)).c_str(), oList[i], oDefault);
    if (oContext.m_nMode == 1)
        RemoveSurplusListKeys(oContext, pszSection, pszKeyPrefix, oList.size());
    return static_cast<int>(oList.size());
}
