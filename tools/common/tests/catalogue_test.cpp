// Keeps the German catalogues complete: every text that the program's sources mark for
// translation must have a German entry that is neither empty nor fuzzy.
#include "guitest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

const fs::path kSource = CHIPWRIGHT_SOURCE_DIR;

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a shell command; its exit status and everything it printed.
int RunCommand(const std::string& command, std::string& output)
{
    output.clear();
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    std::size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program's own sources: tests, benchmarks, fuzzers and the stand-in adapter show
// no texts to users.
std::vector<fs::path> ProgramSources()
{
    std::vector<fs::path> files;
    for (const char* dir : {"baselib/source", "norvexapi/source", "tools/common", "tools/chipwright/source"})
    {
        const fs::path root = kSource / dir;
        if (!fs::exists(root))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(root))
        {
            const fs::path& path = entry.path();
            if (!entry.is_regular_file() || path.string().find("/tests/") != std::string::npos)
                continue;
            if (path.extension() == ".cpp" || path.extension() == ".h")
                files.push_back(path);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string Extract(const std::vector<fs::path>& files, const fs::path& pot)
{
    std::string command = std::string(XGETTEXT_PROGRAM) +
                          " --from-code=UTF-8 -C --keyword=_ --keyword=N_ --force-po -o " +
                          Quote(pot.string());
    for (const auto& file : files)
        command += " " + Quote(file.string());
    std::string output;
    EXPECT_EQ(RunCommand(command, output), 0) << output;
    return output;
}

// The catalogue's failures against the extracted texts; empty when it is complete.
std::string CompareCatalogue(const fs::path& po, const fs::path& pot)
{
    std::string output;
    const int rc = RunCommand(
        std::string(MSGCMP_PROGRAM) + " " + Quote(po.string()) + " " + Quote(pot.string()), output);
    std::istringstream lines(output);
    std::string line, failures;
    for (; std::getline(lines, line);)
        if (line.find("warning: this message is not used") == std::string::npos)
            failures += line + "\n";
    return rc == 0 ? std::string() : failures.empty() ? std::string("msgcmp failed") : failures;
}

class CatalogueTest : public ::testing::Test
{
protected:
    void SetUp() override { m_oDir = guitest::MakeTempDir("chipwright-po-"); }
    void TearDown() override { guitest::RemoveTree(m_oDir); }

    fs::path m_oDir;
};

TEST_F(CatalogueTest, EveryMarkedTextHasAGermanTranslation)
{
    const auto files = ProgramSources();
    ASSERT_FALSE(files.empty());
    const fs::path pot = m_oDir / "Chipwright.pot";
    Extract(files, pot);
    const std::string failures = CompareCatalogue(kSource / "po/de/Chipwright.po", pot);
    EXPECT_EQ(failures, "") << "add or translate these texts in po/de/Chipwright.po (see its head)";
}

TEST_F(CatalogueTest, CataloguesHaveNoEmptyOrFuzzyEntries)
{
    for (const char* po : {"po/de/Chipwright.po", "po/de/FX.po"})
    {
        for (const char* filter : {"--untranslated", "--only-fuzzy"})
        {
            std::string output;
            ASSERT_EQ(RunCommand(std::string(MSGATTRIB_PROGRAM) + " " + filter + " " +
                                     Quote((kSource / po).string()),
                                 output),
                      0)
                << output;
            EXPECT_EQ(output, "") << po << " " << filter;
        }
    }
}

TEST_F(CatalogueTest, CompiledCataloguesLieBesideTheExecutables)
{
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    for (const char* mo : {"de/LC_MESSAGES/Chipwright.mo", "de/LC_MESSAGES/FX.mo"})
        EXPECT_TRUE(fs::is_regular_file(bin / mo)) << (bin / mo);
}

// The check itself must catch what it is there for: a text missing from the
// catalogue, an empty translation and a fuzzy one; and it must see texts byte for
// byte (a tab, a trailing blank).
TEST_F(CatalogueTest, CheckFindsMissingEmptyAndFuzzyEntries)
{
    const fs::path source = m_oDir / "sample.cpp";
    std::ofstream(source) << "#include \"i18n.h\"\n"
                             "const char* a = _(\"Open\\t\\tOpen file.\");\n"
                             "const char* b = gettext(\"Tail \");\n"
                             "const char* c = N_(\"Table entry\");\n";
    const fs::path pot = m_oDir / "sample.pot";
    Extract({source}, pot);

    const std::string head = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
    const std::string open = "msgid \"Open\\t\\tOpen file.\"\nmsgstr \"Öffnen\\t\\tDatei öffnen.\"\n\n";
    const std::string tail = "msgid \"Tail \"\nmsgstr \"Ende \"\n\n";
    const std::string table = "msgid \"Table entry\"\nmsgstr \"Tabelleneintrag\"\n\n";
    struct Case
    {
        const char* name;
        std::string catalogue;
        bool complete;
    };
    const Case cases[] = {
        {"complete", head + open + tail + table, true},
        {"missing", head + open + table, false},
        {"trailing blank lost", head + open + "msgid \"Tail\"\nmsgstr \"Ende\"\n\n" + table, false},
        {"tab lost", head + "msgid \"Open Open file.\"\nmsgstr \"x\"\n\n" + tail + table, false},
        {"empty", head + open + "msgid \"Tail \"\nmsgstr \"\"\n\n" + table, false},
        {"fuzzy", head + open + "#, fuzzy\n" + tail + table, false},
    };
    for (const auto& c : cases)
    {
        const fs::path po = m_oDir / "sample.po";
        std::ofstream(po) << c.catalogue;
        EXPECT_EQ(CompareCatalogue(po, pot).empty(), c.complete) << c.name;
    }
}

} // namespace
