#include "gettextlocale.h"

#include "velfile.h"
#include "velpath.h"

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <libintl.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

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

// The whole file at path, when it is a regular file of at most kMaxCatalogueBytes (opening
// anything else, a FIFO, might not even return).
bool ReadCatalogue(const std::string& path, std::vector<unsigned char>& data)
{
    struct stat info = {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxCatalogueBytes)
        return false;
    CVelFile file(path, VELFILE_READ | VELFILE_NOINHERIT);
    const int64_t length = file.GetLength();
    if (!file.IsOpen() || length < 0 || length > kMaxCatalogueBytes)
        return false;
    data.resize(static_cast<std::size_t>(length));
    return file.Read(data.data(), data.size()) == data.size();
}

// The layout of a compiled catalogue as libintl reads it: a header of 32-bit words in the
// byte order its magic number shows, two tables of (length, offset) pairs, the strings
// they point at, each followed by a NUL, and an optional hash table of string numbers.
class CCatalogueImage
{
public:
    explicit CCatalogueImage(const std::vector<unsigned char>& data) : m_oData(data) {}

    bool IsSound()
    {
        if (m_oData.size() < kHeaderBytes)
            return false;
        const std::uint32_t magic = Word(0);
        if (magic == 0xde120495u)
            m_bSwap = true;
        else if (magic != 0x950412deu)
            return false;
        const std::uint32_t revision = Word(4);
        if (revision >> 16 != 0 || (revision & 0xffff) > 1)
            return false;
        // Revision 1 adds system-dependent strings, which no catalogue of this program holds.
        if ((revision & 0xffff) == 1 && (m_oData.size() < kHeaderBytes1 || Word(36) != 0))
            return false;
        const std::uint32_t strings = Word(8);
        if (!IsStringTable(Word(12), strings) || !IsStringTable(Word(16), strings))
            return false;
        // libintl uses the hash table only from three entries on.
        const std::uint32_t hashSize = Word(20);
        return hashSize <= 2 || IsHashTable(Word(24), hashSize, strings);
    }

private:
    static constexpr std::size_t kHeaderBytes = 28;
    static constexpr std::size_t kHeaderBytes1 = 48;

    std::uint32_t Word(std::uint64_t offset) const
    {
        const unsigned char* p = m_oData.data() + offset;
        return m_bSwap
                   ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
                   : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }

    // count words of four bytes at offset, aligned as libintl reads them.
    bool IsInside(std::uint64_t offset, std::uint64_t count) const
    {
        return offset % 4 == 0 && offset + count * 4 <= m_oData.size();
    }

    bool IsStringTable(std::uint32_t offset, std::uint32_t strings) const
    {
        if (!IsInside(offset, std::uint64_t(strings) * 2))
            return false;
        for (std::uint64_t i = 0; i < strings; ++i)
        {
            const std::uint64_t length = Word(offset + i * 8);
            const std::uint64_t start = Word(offset + i * 8 + 4);
            if (start + length >= m_oData.size() || m_oData[start + length] != '\0')
                return false;
        }
        return true;
    }

    // A lookup probes the table in steps that reach every entry only when its size is prime,
    // and ends only at the text sought or at an empty entry.
    bool IsHashTable(std::uint32_t offset, std::uint32_t size, std::uint32_t strings) const
    {
        if (!IsInside(offset, size))
            return false;
        for (std::uint32_t divisor = 2; std::uint64_t(divisor) * divisor <= size; ++divisor)
        {
            if (size % divisor == 0)
                return false;
        }
        bool empty = false;
        for (std::uint64_t i = 0; i < size; ++i)
        {
            const std::uint32_t entry = Word(offset + i * 4);
            if (entry > strings)
                return false;
            empty = empty || entry == 0;
        }
        return empty;
    }

    const std::vector<unsigned char>& m_oData;
    bool m_bSwap = false;
};

// A place where no catalogue can ever be found: a domain bound there shows its English texts.
constexpr const char* kNoCatalogues = "/dev/null";

// True when every catalogue of textDomain in a language folder of textDirectory is sound.
bool AreCataloguesSound(const char* textDomain, const std::string& textDirectory)
{
    DIR* dir = opendir(textDirectory.c_str());
    if (dir == nullptr)
        return true; // libintl finds nothing there either
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
    int entries = 0;
    for (const dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir))
    {
        if (++entries > kMaxCatalogueFolderEntries)
            return false;
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = textDirectory + "/" + name + "/LC_MESSAGES/" + textDomain + ".mo";
        struct stat info = {};
        if (stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
            continue;
        if (!IsSoundCatalogue(path))
            return false;
    }
    return true;
}

} // namespace

bool IsSoundCatalogue(const std::string& path)
{
    std::vector<unsigned char> data;
    return ReadCatalogue(path, data) && CCatalogueImage(data).IsSound();
}

const char* BindSoundTextDomain(const char* textDomain, const std::string& textDirectory)
{
    const bool sound = AreCataloguesSound(textDomain, textDirectory);
    return bindtextdomain(textDomain, sound ? textDirectory.c_str() : kNoCatalogues);
}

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
    return Answer(BindSoundTextDomain(textDomain, m_oDirectory));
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
