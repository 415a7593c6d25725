// Keeps the German catalogues complete: every text that the program's sources mark for
// translation must have a German entry that is neither empty nor fuzzy.
#include "batchtestsupport.h"
#include "compiledcatalogue.h"
#include "fxgettexttranslator.h"
#include "guitest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;
using namespace FX;

// Only the toolkit-text test opens windows; the catalogue checks run without a display.
GUITEST_IMPLEMENT_HELPERS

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

// The line of file that a message of msgcmp points at ("file:line: ..."), so that a
// failure names the text itself.
std::string QuotedLine(const std::string& message)
{
    const std::size_t colon = message.find(':');
    const std::size_t second = colon == std::string::npos ? colon : message.find(':', colon + 1);
    if (second == std::string::npos)
        return std::string();
    const std::string file = message.substr(0, colon);
    const int number = std::atoi(message.substr(colon + 1, second - colon - 1).c_str());
    // The entry's msgid, which may span several lines before the line pointed at.
    std::ifstream in(file);
    std::string line, entry;
    for (int i = 1; std::getline(in, line) && i <= number; ++i)
    {
        if (line.rfind("msgid ", 0) == 0)
            entry.clear();
        entry += "    " + line + "\n";
    }
    return entry;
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
            failures += line + "\n" + QuotedLine(line);
    return rc == 0 ? std::string() : failures.empty() ? std::string("msgcmp failed") : failures;
}

class CatalogueTest : public ::testing::Test
{
protected:
    void SetUp() override { m_oDir = testsupport::MakeTempDir("chipwright-po-"); }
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

// Records every text that the toolkit passes through the translator.
class RecordingTranslator : public FXGetTextTranslator
{
public:
    explicit RecordingTranslator(FXApp* app) : FXGetTextTranslator(app) {}
    const FXchar* tr(const FXchar* context, const FXchar* message, const FXchar* hint) const override
    {
        texts.insert(message);
        return FXGetTextTranslator::tr(context, message, hint);
    }
    mutable std::set<std::string> texts;
};

std::string PoEscape(const std::string& text)
{
    std::string escaped;
    for (char c : text)
    {
        switch (c)
        {
        case '\\':
            escaped += "\\\\";
            break;
        case '"':
            escaped += "\\\"";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\n':
            escaped += "\\n";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// A modal window that a command opens, and how it is answered: an input dialog gets the
// text and is accepted, a message box is answered Yes, any other window is cancelled.
struct Answer
{
    const FXMetaClass* kind;
    std::string input;
};

// Runs command and answers the modal windows it opens, in order.
void Answering(const std::function<void()>& command, const std::vector<Answer>& answers)
{
    std::vector<guitest::ModalSteps::Step> steps;
    // A window answered stays the modal one until its loop has ended: the next step waits for
    // another (told by its X window, as a new one may take the old one's memory).
    auto answered = std::make_shared<FXID>(0);
    for (const Answer& answer : answers)
    {
        auto modal = [kind = answer.kind, answered]() -> FXWindow*
        {
            FXWindow* window = guitest::App::Get()->getModalWindow();
            return window != nullptr && window->shown() && window->isMemberOf(kind) &&
                           window->id() != *answered
                       ? window
                       : nullptr;
        };
        steps.push_back({answer.kind->getClassName(), [=] { return modal() != nullptr; },
                         [=]
                         {
                             FXWindow* window = modal();
                             *answered = window->id();
                             FXint result = 0;
                             if (answer.kind == FXMETACLASS(FXInputDialog))
                             {
                                 guitest::FindChild<FXTextField>(window)->setText(answer.input.c_str());
                                 result = TRUE;
                             }
                             else if (answer.kind == FXMETACLASS(FXMessageBox))
                                 result = MBOX_CLICKED_YES;
                             guitest::App::Get()->stopModal(window, result);
                         }});
    }
    guitest::ModalSteps driver(std::move(steps));
    command();
    EXPECT_TRUE(driver.Done());
}

// The toolkit's own texts in the windows and dialogs that the program uses must all
// be in the "FX" catalogue: those FOX looks up itself, and those of the MDI controls that the
// program has looked up for it.
TEST_F(CatalogueTest, ToolkitTextsOfTheProgramsDialogsAreInTheToolkitCatalogue)
{
    GUITEST_SKIP_WITHOUT_DISPLAY();
    FXApp* app = guitest::App::Get();
    delete app->getTranslator();
    auto* recorder = new RecordingTranslator(app);
    app->setTranslator(recorder);

    auto* window = new FXMainWindow(app, "main");
    auto* bar = new FXMenuBar(window, LAYOUT_FILL_X);
    new FXStatusBar(window);
    auto* client = new FXMDIClient(window);
    auto* menu = new FXMDIMenu(window, client);
    new FXMDIDeleteButton(bar, client, FXMDIClient::ID_MDI_MENUCLOSE);
    new FXMDIRestoreButton(bar, client, FXMDIClient::ID_MDI_MENURESTORE);
    new FXMDIMinimizeButton(bar, client, FXMDIClient::ID_MDI_MENUMINIMIZE);
    TranslateMDIControls(menu);
    TranslateMDIControls(bar);
    // More documents than the window menu lists, so that it offers to choose among them.
    for (int n = 0; n < 6; ++n)
        TranslateMDIControls(new FXMDIChild(client, "child", nullptr, menu));
    auto* dock = new FXDockSite(window);
    auto* shell = new FXToolBarShell(window);
    new FXToolBar(dock, shell);
    window->create();
    std::vector<FXTopWindow*> dialogs = {
        new FXFileDialog(window, "file"),
        new FXInputDialog(window, "input", "label"),
        new FXProgressDialog(window, "progress", "label", PROGRESSDIALOG_NORMAL | PROGRESSDIALOG_CANCEL),
    };
    for (FXuint buttons : {MBOX_OK, MBOX_OK_CANCEL, MBOX_YES_NO, MBOX_YES_NO_CANCEL, MBOX_QUIT_CANCEL,
                           MBOX_QUIT_SAVE_CANCEL, MBOX_SKIP_SKIPALL_CANCEL, MBOX_SAVE_CANCEL_DONTSAVE})
        dialogs.push_back(new FXMessageBox(window, "caption", "text", nullptr, buttons));
    for (FXTopWindow* dialog : dialogs)
        dialog->create();

    // The choice among the documents, and what the file dialog's own commands show, failures too.
    Answering([&] { client->handle(window, FXSEL(SEL_COMMAND, FXMDIClient::ID_MDI_OVER_5), nullptr); },
              {{FXMETACLASS(FXDialogBox), ""}});
    auto* selector = guitest::FindChild<FXFileSelector>(dialogs.front());
    ASSERT_NE(selector, nullptr);
    const std::string file = (m_oDir / "image.hex").string();
    const Answer box{FXMETACLASS(FXMessageBox), ""};
    const Answer elsewhere{FXMETACLASS(FXInputDialog), "/nonexistent/image.hex"};
    const std::pair<FXSelector, std::vector<Answer>> commands[] = {
        {FXFileSelector::ID_NEW, {{FXMETACLASS(FXInputDialog), "made"}}},
        {FXFileSelector::ID_NEW, {{FXMETACLASS(FXInputDialog), "made"}, box}}, // already there
        {FXFileSelector::ID_NEW, {{FXMETACLASS(FXInputDialog), "no/such/folder"}, box}},
        {FXFileSelector::ID_COPY, {elsewhere, box}},
        {FXFileSelector::ID_MOVE, {elsewhere, box}},
        {FXFileSelector::ID_LINK, {elsewhere, box}},
        {FXFileSelector::ID_DELETE, {box, box}}, // the question, then the failure: the file went meanwhile
    };
    for (const auto& command : commands)
    {
        SCOPED_TRACE(command.first);
        ASSERT_TRUE(testsupport::WriteFile(file, ":00000001FF\n"));
        selector->setDirectory(m_oDir.string().c_str());
        selector->setFilename(file.c_str());
        if (command.first == FXFileSelector::ID_DELETE)
            fs::remove(file);
        Answering([&] { selector->handle(selector, FXSEL(SEL_COMMAND, command.first), nullptr); },
                  command.second);
    }
    // The file list's context menu (a right click), built with its cascades when it opens.
    {
        FXEvent click;
        click.type = SEL_RIGHTBUTTONRELEASE;
        click.moved = FALSE;
        click.root_x = click.root_y = 10;
        Answering(
            [&] {
                selector->handle(selector, FXSEL(SEL_RIGHTBUTTONRELEASE, FXFileSelector::ID_FILELIST),
                                 &click);
            },
            {{FXMETACLASS(FXMenuPane), ""}});
    }
    ASSERT_GT(recorder->texts.size(), 10u);

    const fs::path pot = m_oDir / "FX.pot";
    {
        std::ofstream out(pot);
        out << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
        for (const auto& text : recorder->texts)
            out << "msgid \"" << PoEscape(text) << "\"\nmsgstr \"\"\n\n";
    }
    EXPECT_EQ(CompareCatalogue(kSource / "po/de/FX.po", pot), "") << "add these texts to po/de/FX.po";
    for (FXTopWindow* dialog : dialogs)
        delete dialog;
    delete window;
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

// The compiled catalogue with the translation of english pointing far beyond the end of the
// file; empty when the text is not in it.
std::string WithTranslationOutside(const std::string& catalogue, const std::string& english)
{
    testsupport::CompiledCatalogue damaged(catalogue);
    std::uint32_t index = 0;
    if (!damaged.FindOriginal(english, index))
        return std::string();
    damaged.SetWord(damaged.Translation(index) + 4, 0x7ffffff0u);
    return damaged.m_oData;
}

// A damaged German catalogue beside the program: translations that would make printf read
// arguments never passed, or a table that points outside the file. Every run still ends with
// its own status and says why, in English where the catalogue cannot be trusted.
TEST_F(CatalogueTest, ADamagedCatalogueLeavesEveryRunWhole)
{
    const std::string program = batchtest::ProgramPath();
    const std::string sound =
        testsupport::ReadFile(fs::path(program).parent_path() / "de/LC_MESSAGES/Chipwright.mo");
    ASSERT_FALSE(sound.empty());

    const std::string many = "%s%s%s%s%s%s%s%s%s%s";
    const fs::path po = m_oDir / "conversions.po";
    std::ofstream(po) << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                      << "msgid \"File <%s>: could not be opened.\\n\\n\"\nmsgstr \"" << many
                      << "\\n\\n\"\n\n"
                      << "msgid \"File <%s> could not be opened.\"\nmsgstr \"" << many << "\"\n\n"
                      << "msgid \"File <%s> could not be saved.\"\nmsgstr \"" << many << "\"\n\n"
                      << "msgid \"The value of the option -%s is longer than %d characters.\"\nmsgstr \""
                      << many << "\"\n\n";
    const fs::path conversions = m_oDir / "conversions.mo";
    std::string output;
    ASSERT_EQ(RunCommand(std::string(MSGFMT_PROGRAM) + " -o " + Quote(conversions.string()) + " " +
                             Quote(po.string()),
                         output),
              0)
        << output;
    const std::string outside = WithTranslationOutside(sound, "File <%s>: could not be opened.\n\n");
    ASSERT_FALSE(outside.empty());

    struct Run
    {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string english;
        std::string german;
    };
    const Run runs[] = {
        {"a write of an empty file",
         {"write", "-eeprom", "ST24C02", "-file", "empty.hex", "-nowindow"},
         147,
         "File <empty.hex>: could not be opened.",
         "Datei <empty.hex>: konnte nicht ge\xC3\xB6"
         "ffnet werden."},
        {"an over-long address",
         {"read", "-eeprom", "ST24C02", "-ipaddress", std::string(300, 'a'), "-file", "x.hex", "-nowindow"},
         199,
         "The value of the option -ipaddress is longer than 253 characters.",
         "Der Wert der Option -ipaddress ist l\xC3\xA4nger als 253 Zeichen."},
        {"an unknown type",
         {"read", "-eeprom", "XY99", "-file", "x.hex", "-nowindow"},
         160,
         "Selected EEPROM (XY99) not found",
         "Selected EEPROM (XY99) not found"},
    };
    struct Catalogue
    {
        const char* name;
        std::string bytes;
        bool used;
    };
    const Catalogue catalogues[] = {
        {"sound", sound, true},
        {"conversions changed", testsupport::ReadFile(conversions.string()), false},
        {"a translation outside the file", outside, false},
    };
    for (const Catalogue& catalogue : catalogues)
    {
        for (const Run& r : runs)
        {
            SCOPED_TRACE(std::string(catalogue.name) + ", " + r.name);
            batchtest::ProgramRun run("chipwright-damagedmo-");
            ASSERT_TRUE(run.UseOwnProgramCopy());
            ASSERT_TRUE(fs::create_directories(run.Path("de/LC_MESSAGES")));
            ASSERT_TRUE(testsupport::WriteFile(run.Path("de/LC_MESSAGES/Chipwright.mo"), catalogue.bytes));
            ASSERT_TRUE(fs::create_directories(run.home + "/.foxrc/Korvel GmbH"));
            ASSERT_TRUE(testsupport::WriteFile(run.home + "/.foxrc/Korvel GmbH/Chipwright",
                                               "[SETTINGS]\nlocale=de\n"));
            ASSERT_TRUE(testsupport::WriteFile(run.Path("empty.hex"), ""));
            EXPECT_EQ(run.Execute(r.args), r.status) << run.Stderr();
            const std::string says = catalogue.used ? r.german : r.english;
            EXPECT_NE(run.Stderr().find(says), std::string::npos) << run.Stderr();
        }
    }
}

} // namespace
