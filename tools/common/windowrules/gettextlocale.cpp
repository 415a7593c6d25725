#include "gettextlocale.h"

#include "velpath.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <libintl.h>

// glibc's counter of loaded catalogues; raising it drops gettext's lookup cache so
// that a language switch takes effect at the next lookup.
extern "C" int _nl_msg_cat_cntr;

int CGetTextLocale::s_nInstances = 0;

namespace
{

bool IsPlainCLocale(const char* name)
{
    return name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
}

// glibc ignores LANGUAGE while the message locale is "C", and a machine rarely has the
// locale of the wanted language installed. Messages therefore run under the user's
// locale, or C.UTF-8 where that is plain C, and the language itself is chosen through
// LANGUAGE. Numbers keep the "C" form whatever the user's locale says.
void PrepareLocale()
{
    std::setlocale(LC_ALL, "");
    if (IsPlainCLocale(std::setlocale(LC_MESSAGES, nullptr)))
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    std::setlocale(LC_NUMERIC, "C");
}

std::string Answer(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

} // namespace

std::string CurrentMessageLocale()
{
    const char* locale = std::setlocale(LC_MESSAGES, nullptr);
    if (!IsPlainCLocale(locale))
    {
        const char* language = std::getenv("LANGUAGE");
        if (language != nullptr && language[0] != '\0')
        {
            const std::string list(language);
            return list.substr(0, list.find(':'));
        }
    }
    return Answer(locale);
}

CGetTextLocale::CGetTextLocale()
{
    ++s_nInstances;
    PrepareLocale();
    m_oLocale = CurrentMessageLocale();
    m_oDirectory = GetModuleDirectory();
}

CGetTextLocale::CGetTextLocale(const char* textDomain) : CGetTextLocale()
{
    BindTextDomain(textDomain, m_oDirectory.c_str());
    BindTextDomainCodeset(textDomain, "utf-8");
    TextDomain(textDomain);
}

CGetTextLocale::~CGetTextLocale()
{
    Cleanup();
}

std::string CGetTextLocale::BindTextDomain(const char* textDomain, const char* textDirectory)
{
    if (textDirectory != nullptr && textDirectory[0] != '\0')
        m_oDirectory = textDirectory;
    return Answer(bindtextdomain(textDomain, m_oDirectory.c_str()));
}

std::string CGetTextLocale::BindTextDomainCodeset(const char* textDomain, const char* textCodeset)
{
    if (textCodeset != nullptr && textCodeset[0] != '\0')
        m_oCodeset = textCodeset;
    return Answer(bind_textdomain_codeset(textDomain, m_oCodeset.empty() ? nullptr : m_oCodeset.c_str()));
}

std::string CGetTextLocale::TextDomain(const char* textDomain)
{
    return Answer(textdomain(textDomain));
}

int CGetTextLocale::SetLanguage(const char* textLanguage)
{
    if (textLanguage == nullptr || setenv("LANGUAGE", textLanguage, 1) != 0)
        return -1;
    PrepareLocale();
    ++_nl_msg_cat_cntr;
    m_oLocale = CurrentMessageLocale();
    return 0;
}

void CGetTextLocale::Cleanup()
{
    // glibc keeps its catalogues until the process ends and offers no public routine to
    // release them earlier; only the count is kept here.
    if (m_bCleanedUp)
        return;
    m_bCleanedUp = true;
    --s_nInstances;
}

CGetTextLocale g_oGetTextLocale("Chipwright");
