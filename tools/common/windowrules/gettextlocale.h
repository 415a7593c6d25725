// Message language of the program: the wrapper that binds the program's text domain and
// switches the language (CGetTextLocale, one process-wide instance).
#pragma once

#include <string>

class CGetTextLocale
{
public:
    CGetTextLocale();
    explicit CGetTextLocale(const char* textDomain);
    ~CGetTextLocale();

    CGetTextLocale(const CGetTextLocale&) = delete;
    CGetTextLocale& operator=(const CGetTextLocale&) = delete;

    // Binds the domain to textDirectory; a null or empty directory means the one bound
    // last (initially the executable's). Returns libintl's directory of the domain.
    std::string BindTextDomain(const char* textDomain, const char* textDirectory);
    std::string BindTextDomainCodeset(const char* textDomain, const char* textCodeset);
    std::string TextDomain(const char* textDomain);

    // Switches the message language of the running process ("de", "en", ...) for every
    // later lookup of every domain. 0 on success, -1 when the environment cannot be
    // changed.
    int SetLanguage(const char* textLanguage);

    void Cleanup();

    const std::string& GetLocale() const { return m_oLocale; }
    const std::string& GetDirectory() const { return m_oDirectory; }
    const std::string& GetCodeset() const { return m_oCodeset; }

    static int GetInstances() { return s_nInstances; }

private:
    std::string m_oLocale;
    std::string m_oDirectory;
    std::string m_oCodeset;
    bool m_bCleanedUp = false;

    static int s_nInstances;
};

extern CGetTextLocale g_oGetTextLocale;

// libintl trusts the tables of a compiled catalogue (.mo) and follows their offsets
// wherever they point. A catalogue is therefore read only when every table, string and
// hash entry lies inside the file; larger files than this are not read at all.
constexpr long kMaxCatalogueBytes = 8L * 1024 * 1024;
// Entries of the catalogue folder examined for a domain's catalogues; a folder holding more
// is not trusted for the domain.
constexpr int kMaxCatalogueFolderEntries = 4096;

// True when the catalogue file at path is no larger than kMaxCatalogueBytes and libintl can
// look texts up in it without reading outside the file or searching without end.
bool IsSoundCatalogue(const std::string& path);

// Binds textDomain to textDirectory when each of the domain's catalogues there (one per
// language folder) is sound, else to a place that holds none, so that the domain's texts
// stay English. Returns libintl's answer.
const char* BindSoundTextDomain(const char* textDomain, const std::string& textDirectory);

// Name of the language that libintl uses for messages right now: the first entry of
// LANGUAGE where libintl honours it, else the LC_MESSAGES locale.
std::string CurrentMessageLocale();
