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

// Name of the language that libintl uses for messages right now: the first entry of
// LANGUAGE where libintl honours it, else the LC_MESSAGES locale.
std::string CurrentMessageLocale();
