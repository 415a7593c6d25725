// The EEPROM type editor in a real window over the program's own application object. Each
// scenario runs in a child process started from a copy of this executable in a fresh folder,
// so that the type list file beside it ("Chipwright.ini") is the scenario's own: the parent
// seeds the file, the child drives the dialog and ends, and the parent reads what the
// application saved on its way out.
#include "../../common/tests/guitest.h"
#include "batchtestsupport.h"
#include "chipwrightapp.h"
#include "eepromwindow.h"
#include "fxwidgets.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace FX;

extern char** environ;

GUITEST_IMPLEMENT

namespace
{

const char kChildVariable[] = "CHIPWRIGHT_EEPROM_EDITOR_CHILD";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

std::string SelfPath()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The "Device" entries of a list file in the order of their key numbers, without the blank
// that the INI writer leaves at the end of a line.
std::vector<std::string> DeviceEntries(const std::string& text)
{
    std::map<long, std::string> entries;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        const size_t equals = line.find('=');
        if (line.rfind("Device", 0) != 0 || equals == std::string::npos)
            continue;
        entries[std::strtol(line.c_str() + 6, nullptr, 10)] = line.substr(equals + 1);
    }
    std::vector<std::string> ordered;
    for (const auto& entry : entries)
        ordered.push_back(entry.second);
    return ordered;
}

// Runs the child scenario in a copy of this executable beside the seeded list file (no file
// when seed is null); returns the list file the application left.
std::string RunScenario(const char* scenario, const char* seed)
{
    const std::string dir = guitest::MakeTempDir("chipwright-editor-");
    EXPECT_FALSE(dir.empty());
    const std::string exe = dir + "/eepromwindow_test";
    const std::string copy = "cp '" + SelfPath() + "' '" + exe + "'";
    EXPECT_EQ(std::system(copy.c_str()), 0);
    const std::string listFile = dir + "/Chipwright.ini";
    if (seed != nullptr)
    {
        EXPECT_TRUE(WriteFile(listFile, seed));
    }
    const std::string home = dir + "/home";
    EXPECT_EQ(mkdir(home.c_str(), 0700), 0);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry = *e;
        if (entry.rfind("HOME=", 0) != 0 && entry.rfind("GTEST_", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("HOME=" + home);
    env.push_back(std::string(kChildVariable) + "=1");
    const std::vector<std::string> args = {exe, std::string("--gtest_filter=EEPromEditorChild.") + scenario};
    const std::string output = dir + "/output.txt";
    const std::string errors = dir + "/errors.txt";
    batchtest::Child child;
    int status = -1;
    EXPECT_TRUE(child.Start(args, env, output, errors));
    // Generous: a sanitized build starts slowly.
    if (!child.Wait(std::chrono::seconds(120), &status))
        ADD_FAILURE() << "child scenario " << scenario << " did not end";
    const std::string childOutput = ReadFile(output) + ReadFile(errors);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << scenario << ":\n" << childOutput;
    EXPECT_NE(childOutput.find("[  PASSED  ] 1 test"), std::string::npos) << scenario << ":\n" << childOutput;
    const std::string result = ReadFile(listFile);
    guitest::RemoveTree(dir);
    return result;
}

// --- the child's side ------------------------------------------------------------------------

class EEPromEditorChild : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv(kChildVariable) == nullptr)
            GTEST_SKIP() << "runs only as a child of an EEPromEditor test";
        m_pApp = new CChipwrightApp(false);
        static char name[] = "eepromwindow_test";
        static char* argv[] = {name, nullptr};
        static int argc = 1;
        guitest::InitOnDisplay(m_pApp, argc, argv);
        m_pApp->create();
        m_pOwner = new FXMainWindow(m_pApp, "owner");
        m_pOwner->create();
        Open();
    }

    void TearDown() override
    {
        if (m_pApp == nullptr)
            return;
        delete m_pDialog;
        delete m_pOwner;
        // The application saves a changed list on its way out.
        delete m_pApp;
    }

    void Open()
    {
        delete m_pDialog;
        m_pDialog = new CEEPromWindow(m_pOwner);
        m_pDialog->create();
        m_pDialog->show(PLACEMENT_OWNER);
        m_pApp->runWhileEvents();
        m_oFields.clear();
        guitest::FindChild<FXTextField>(m_pDialog,
                                        [this](FXTextField* f)
                                        {
                                            m_oFields.push_back(f);
                                            return false;
                                        });
        ASSERT_EQ(m_oFields.size(), 5u); // name, size, page size, address bits, time-out
        m_pList = guitest::FindChild<FXList>(m_pDialog);
        m_pChipEnable = guitest::FindChild<FXListBoxEx>(m_pDialog);
        m_pCheck = guitest::FindChild<FXCheckButton>(m_pDialog);
        ASSERT_NE(m_pList, nullptr);
        ASSERT_NE(m_pChipEnable, nullptr);
        ASSERT_NE(m_pCheck, nullptr);
        Refresh();
    }

    void Refresh() { m_pApp->forceRefresh(); }

    std::vector<std::string> Items()
    {
        std::vector<std::string> items;
        for (int i = 0; i < m_pList->getNumItems(); ++i)
            items.push_back(m_pList->getItemText(i).text());
        return items;
    }

    std::string Current()
    {
        const int i = m_pList->getCurrentItem();
        return i < 0 ? std::string("<none>") : std::string(m_pList->getItemText(i).text());
    }

    // What the fields show: name, size, page size, address bits, chip-enable text, polling, time-out.
    std::string Shown()
    {
        Refresh();
        std::string shown;
        for (size_t i = 0; i < 4; ++i)
            shown += std::string(m_oFields[i]->getText().text()) + "|";
        const int ce = m_pChipEnable->getCurrentItem();
        shown += (ce < 0 ? std::string("?") : std::string(m_pChipEnable->getItemText(ce).text())) + "|";
        shown += m_pCheck->getCheck() ? "on|" : "off|";
        shown += m_oFields[4]->getText().text();
        return shown;
    }

    void Type(size_t field, const char* text)
    {
        FXTextField* f = m_oFields[field];
        f->setText(text);
        f->getTarget()->handle(f, FXSEL(SEL_COMMAND, f->getSelector()),
                               const_cast<char*>(f->getText().text()));
    }

    void ChooseChipEnable(const char* text)
    {
        const int index = m_pChipEnable->findItem(text);
        ASSERT_GE(index, 0) << text;
        m_pChipEnable->setCurrentItem(index);
        m_pChipEnable->getTarget()->handle(m_pChipEnable, FXSEL(SEL_COMMAND, m_pChipEnable->getSelector()),
                                           reinterpret_cast<void*>(static_cast<FXival>(index)));
    }

    void SetPolling(bool on)
    {
        m_pCheck->setCheck(on ? TRUE : FALSE);
        Refresh();
    }

    void Pick(const char* name)
    {
        const int index = m_pList->findItem(name);
        ASSERT_GE(index, 0) << name;
        m_pList->setCurrentItem(index);
        m_pList->selectItem(index);
        m_pDialog->handle(m_pList, FXSEL(SEL_COMMAND, CEEPromWindow::ID_TYPE_LIST),
                          reinterpret_cast<void*>(static_cast<FXival>(index)));
    }

    void Press(FXSelector id) { m_pDialog->handle(nullptr, FXSEL(SEL_COMMAND, id), nullptr); }

    // Presses a button that must answer with an error box; the box's texts.
    std::vector<std::string> PressExpectingError(FXSelector id)
    {
        std::vector<std::string> texts;
        std::string title;
        {
            guitest::ModalAnswer answer(
                [&](FXWindow* modal)
                {
                    title = static_cast<FXTopWindow*>(modal)->getTitle().text();
                    guitest::FindChild<FXLabel>(modal,
                                                [&](FXLabel* l)
                                                {
                                                    texts.push_back(l->getText().text());
                                                    return false;
                                                });
                    modal->handle(nullptr, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
                });
            Press(id);
            EXPECT_TRUE(answer.Answered());
        }
        EXPECT_EQ(title, "Application error");
        return texts;
    }

    static bool Has(const std::vector<std::string>& texts, const std::string& text)
    {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    CChipwrightApp* m_pApp = nullptr;
    FXMainWindow* m_pOwner = nullptr;
    CEEPromWindow* m_pDialog = nullptr;
    std::vector<FXTextField*> m_oFields;
    FXList* m_pList = nullptr;
    FXListBoxEx* m_pChipEnable = nullptr;
    FXCheckButton* m_pCheck = nullptr;
};

// Texts of the error box that a call answers with.
std::vector<std::string> ErrorBoxTexts(const std::function<void()>& call)
{
    std::vector<std::string> texts;
    guitest::ModalAnswer answer(
        [&](FXWindow* modal)
        {
            texts.push_back(static_cast<FXTopWindow*>(modal)->getTitle().text());
            guitest::FindChild<FXLabel>(modal,
                                        [&](FXLabel* l)
                                        {
                                            texts.push_back(l->getText().text());
                                            return false;
                                        });
            modal->handle(nullptr, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
        });
    call();
    EXPECT_TRUE(answer.Answered());
    return texts;
}

// Root may write anywhere, but cannot rename a file over a folder nor create one below a file.
TEST_F(EEPromEditorChild, FailedSavesAreReportedInABox)
{
    const std::string listFile = m_pApp->GetEEPromTypeList()->m_oListFile.GetFileName();
    ASSERT_EQ(mkdir(listFile.c_str(), 0755), 0);
    Press(CEEPromWindow::ID_NEW);
    bool saved = true;
    std::vector<std::string> texts = ErrorBoxTexts([&] { saved = m_pApp->SaveDefinitions(); });
    EXPECT_FALSE(saved);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "Application error");
    EXPECT_TRUE(Has(texts, "File <" + listFile + "> could not be saved.")) << ::testing::PrintToString(texts);
    // Nothing was lost: once the folder is gone, the end of the run saves the whole list.
    EXPECT_EQ(m_pApp->GetEEPromTypeList()->m_oTypeMap.size(), 11u);
    ASSERT_EQ(rmdir(listFile.c_str()), 0);

    const std::string settings = std::string(std::getenv("HOME")) + "/.foxrc";
    ASSERT_TRUE(WriteFile(settings, ""));
    m_pApp->SetPort(5004);
    texts = ErrorBoxTexts([&] { saved = m_pApp->WriteSettings(); });
    EXPECT_FALSE(saved);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "Application error");
    EXPECT_TRUE(Has(texts, "File <" + m_pApp->SettingsStorePath() + "> could not be saved."))
        << ::testing::PrintToString(texts);
    EXPECT_EQ(m_pApp->SettingsStorePath(), settings + "/Korvel GmbH/Chipwright");
}

TEST(EEPromEditor, FailedSavesAreReportedAndLoseNothing)
{
    const std::vector<std::string> entries =
        DeviceEntries(RunScenario("FailedSavesAreReportedInABox", nullptr));
    EXPECT_EQ(entries.size(), 11u);
    EXPECT_NE(std::find(entries.begin(), entries.end(), "New,256,0,8,0,0,0"), entries.end());
}

const char kSeed[] = "[Version]\nVersion=1.0.1\n[Device]\n"
                     "Device1=B24,2048,16,8,3,0,0\n"
                     "Device2=New,256,8,8,0,0,0\n"
                     "Device3=New2,512,16,8,1,1,7\n";

TEST_F(EEPromEditorChild, NewRenameAndRefusals)
{
    EXPECT_EQ(Items(), (std::vector<std::string>{"B24", "New", "New2"}));
    EXPECT_EQ(Current(), "B24");
    EXPECT_EQ(Shown(), "B24|2048|16|8|A2-A1-A0|off|0");

    Press(CEEPromWindow::ID_NEW);
    EXPECT_EQ(Items(), (std::vector<std::string>{"New3", "B24", "New", "New2"}));
    EXPECT_EQ(Current(), "New3");
    EXPECT_EQ(Shown(), "New3|256|0|8|E2-E1-E0|off|0");
    EXPECT_EQ(m_pApp->GetEEPromTypeList()->m_oTypeMap.count("New3"), 1u);

    // Rename New3 and change every property; the item keeps its place.
    Type(0, "Mine");
    Type(1, "1024");
    Type(2, "16");
    Type(3, "10");
    ChooseChipEnable("E2-E1-A0");
    SetPolling(true);
    EXPECT_TRUE(m_oFields[4]->isEnabled());
    Type(4, "5");
    Press(CEEPromWindow::ID_UPDATE);
    EXPECT_EQ(Items(), (std::vector<std::string>{"Mine", "B24", "New", "New2"}));
    EXPECT_EQ(Current(), "Mine");
    EXPECT_EQ(Shown(), "Mine|1024|16|10|E2-E1-A0|on|5");
    EXPECT_EQ(m_pApp->GetEEPromTypeList()->m_oTypeMap.count("New3"), 0u);

    // A name another type has: refused, both unchanged, the typed values stay.
    Pick("New");
    Type(0, "New2");
    Type(1, "128");
    std::vector<std::string> texts = PressExpectingError(CEEPromWindow::ID_UPDATE);
    EXPECT_TRUE(Has(texts, "A type with this name is already in the defintion list"));
    EXPECT_EQ(Shown(), "New2|128|8|8|E2-E1-E0|off|0");
    EXPECT_EQ(m_pApp->GetEEPromTypeList()->m_oTypeMap.at("New")->GetSize(), 256);
    EXPECT_EQ(m_pApp->GetEEPromTypeList()->m_oTypeMap.at("New2")->GetSize(), 512);

    // Names the list file cannot hold: refused before anything changes.
    for (const char* bad : {"A,B", "Chip#1", "", " lead", "trail "})
    {
        Pick("New");
        Type(0, bad);
        texts = PressExpectingError(CEEPromWindow::ID_UPDATE);
        EXPECT_TRUE(
            Has(texts, "A type name must not be empty, start or end with a blank, or contain \",\" or \"#\""))
            << '"' << bad << '"';
        EXPECT_EQ(Items(), (std::vector<std::string>{"Mine", "B24", "New", "New2"})) << bad;
        EXPECT_EQ(m_pApp->GetEEPromTypeList()->m_oTypeMap.size(), 4u) << bad;
    }

    // Picking another type drops edits not applied.
    Pick("B24");
    Type(1, "999");
    Pick("New2");
    Pick("B24");
    EXPECT_EQ(Shown(), "B24|2048|16|8|A2-A1-A0|off|0");

    // Opened again, the renamed type stands in name order.
    Open();
    EXPECT_EQ(Items(), (std::vector<std::string>{"B24", "Mine", "New", "New2"}));
}

TEST(EEPromEditor, NewRenameAndRefusals)
{
    const std::string saved = RunScenario("NewRenameAndRefusals", kSeed);
    EXPECT_EQ(DeviceEntries(saved), (std::vector<std::string>{"B24,2048,16,8,3,0,0", "Mine,1024,16,10,1,1,5",
                                                              "New,256,8,8,0,0,0", "New2,512,16,8,1,1,7"}))
        << saved;
}

TEST_F(EEPromEditorChild, SizeRuleAndPollingTimeout)
{
    Pick("New2");
    EXPECT_EQ(Shown(), "New2|512|16|8|E2-E1-A0|on|7");
    EXPECT_TRUE(m_oFields[4]->isEnabled());
    // Polling off: the time-out field is disabled but keeps its value, which is stored.
    SetPolling(false);
    EXPECT_FALSE(m_oFields[4]->isEnabled());
    Press(CEEPromWindow::ID_UPDATE);
    EXPECT_EQ(Shown(), "New2|512|16|8|E2-E1-A0|off|7");

    // Size 0 with 8 address bits and code 0 becomes the address space, 256.
    Pick("B24");
    Type(1, "0");
    ChooseChipEnable("E2-E1-E0");
    Press(CEEPromWindow::ID_UPDATE);
    EXPECT_EQ(Shown(), "B24|256|16|8|E2-E1-E0|off|0");

    // Text that is no number reads as 0; a number beyond the range saturates instead of wrapping,
    // and as a size beyond the address space it is refused like any other such size.
    Pick("New");
    Type(1, "4294967552");
    Type(2, "x12");
    const char* const sizeText = "The EEPROM size must be above 0 and must not exceed its address space.";
    EXPECT_TRUE(Has(PressExpectingError(CEEPromWindow::ID_UPDATE), sizeText));
    EXPECT_EQ(Shown(), "New|2147483647|0|8|E2-E1-E0|off|0");
    EXPECT_EQ(m_pApp->GetEEPromTypeList()->m_oTypeMap.at("New")->GetSize(), 256);

    // Sizes that are not positive or exceed 2^(address bits + block bits): refused, nothing changes.
    struct SizeCase
    {
        const char* size;
        const char* bits;
        const char* chipEnable;
    };
    const SizeCase refused[] = {{"-1", "8", "E2-E1-E0"},          {"257", "8", "E2-E1-E0"},
                                {"1025", "8", "E2-A1-A0"},        {"600000000", "16", "E2-E1-E0"},
                                {"2147483647", "16", "E2-E1-E0"}, {"131073", "16", "A0-E1-E0"}};
    for (const SizeCase& c : refused)
    {
        Pick("New");
        Type(1, c.size);
        Type(3, c.bits);
        ChooseChipEnable(c.chipEnable);
        EXPECT_TRUE(Has(PressExpectingError(CEEPromWindow::ID_UPDATE), sizeText)) << c.size;
        EXPECT_EQ(m_pApp->GetEEPromTypeList()->m_oTypeMap.at("New")->GetSize(), 256) << c.size;
    }
    // What fits exactly is taken.
    Pick("New");
    Type(1, "131072");
    Type(3, "16");
    ChooseChipEnable("A0-E1-E0");
    Press(CEEPromWindow::ID_UPDATE);
    EXPECT_EQ(Shown(), "New|131072|8|16|A0-E1-E0|off|0");
}

TEST(EEPromEditor, SizeRuleAndPollingTimeout)
{
    const std::string saved = RunScenario("SizeRuleAndPollingTimeout", kSeed);
    EXPECT_EQ(DeviceEntries(saved), (std::vector<std::string>{"B24,256,16,8,0,0,0", "New,131072,8,16,5,0,0",
                                                              "New2,512,16,8,1,0,7"}))
        << saved;
}

TEST_F(EEPromEditorChild, DeleteUpToTheEmptyList)
{
    // Deleting the last item selects the one before it.
    Pick("New2");
    Press(CEEPromWindow::ID_DELETE);
    EXPECT_EQ(Items(), (std::vector<std::string>{"B24", "New"}));
    EXPECT_EQ(Current(), "New");
    EXPECT_EQ(Shown(), "New|256|8|8|E2-E1-E0|off|0");
    // Deleting the first item selects the following one.
    Pick("B24");
    Press(CEEPromWindow::ID_DELETE);
    EXPECT_EQ(Current(), "New");
    // Deleting the only item leaves every field cleared.
    Press(CEEPromWindow::ID_DELETE);
    EXPECT_TRUE(Items().empty());
    EXPECT_EQ(Shown(), "|0|0|0|E2-E1-E0|off|0");
    // Nothing to update or delete now.
    Press(CEEPromWindow::ID_UPDATE);
    Press(CEEPromWindow::ID_DELETE);

    // New after the list was emptied: the application has refilled its built-in types.
    Press(CEEPromWindow::ID_NEW);
    EXPECT_EQ(Items(), (std::vector<std::string>{"New"}));
    EXPECT_EQ(m_pApp->GetEEPromTypeList()->m_oTypeMap.size(), 11u);
}

TEST(EEPromEditor, DeleteUpToTheEmptyList)
{
    const std::vector<std::string> entries = DeviceEntries(RunScenario("DeleteUpToTheEmptyList", kSeed));
    ASSERT_EQ(entries.size(), 11u);
    std::set<std::string> names;
    for (const std::string& e : entries)
        names.insert(e.substr(0, e.find(',')));
    EXPECT_EQ(names.count("New"), 1u);
    EXPECT_EQ(names.count("ST24C512"), 1u);
    EXPECT_EQ(names.count("B24"), 0u);
}

TEST_F(EEPromEditorChild, LookingWithoutChangingSavesNothing)
{
    Pick("New2");
    Type(1, "1");
    Pick("B24");
    Press(FXDialogBox::ID_ACCEPT);
}

TEST(EEPromEditor, LookingWithoutChangingSavesNothing)
{
    EXPECT_EQ(RunScenario("LookingWithoutChangingSavesNothing", kSeed), kSeed);
}

TEST(EEPromEditorNames, NewNamesAndChipEnableCodes)
{
    std::set<std::string> taken;
    const auto isTaken = [&taken](const std::string& n) { return taken.count(n) != 0; };
    EXPECT_EQ(NewEEPromTypeName(isTaken), "New");
    taken = {"New"};
    EXPECT_EQ(NewEEPromTypeName(isTaken), "New2");
    taken = {"New", "New2"};
    EXPECT_EQ(NewEEPromTypeName(isTaken), "New3");
    taken = {"New", "New3"};
    EXPECT_EQ(NewEEPromTypeName(isTaken), "New2");
    taken = {"New2"};
    EXPECT_EQ(NewEEPromTypeName(isTaken), "New");

    struct Case
    {
        const char* text;
        int code;
    };
    const Case cases[] = {{"0", 0}, {"6", 6}, {" 5", 5}, {"", 0}, {"x", 0}, {"3abc", 3}};
    for (const Case& c : cases)
        EXPECT_EQ(ChipEnableCodeOfText(c.text), c.code) << c.text;
}

} // namespace
