// The EEPROM type editor in a real window over the program's own application object, which reads
// its type list from a seeded file in a fresh folder and saves it there on its way out: each
// test drives the dialog, ends the application and reads what it left in the file.
#include "chipwrightapp.h"
#include "eepromwindow.h"
#include "fxwidgets.h"
#include "guitest.h"
#include "testfiles.h"
#include "testtempdir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace FX;

GUITEST_IMPLEMENT

namespace
{

const char kSeed[] = "[Version]\nVersion=1.0.1\n[Device]\n"
                     "Device1=B24,2048,16,8,3,0,0\n"
                     "Device2=New,256,8,8,0,0,0\n"
                     "Device3=New2,512,16,8,1,1,7\n";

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

class EEPromEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_oDir.Valid());
        const std::string home = m_oDir.File("home");
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        if (const char* old = std::getenv("HOME"))
            m_strOldHome = old;
        // The toolkit's settings store of this application object lives there.
        setenv("HOME", home.c_str(), 1);
        ASSERT_TRUE(testsupport::WriteFile(ListFile(), kSeed));
        m_pApp = new CChipwrightApp(false, ListFile());
        static char name[] = "eepromwindow_test";
        static char* argv[] = {name, nullptr};
        static int argc = 1;
        ASSERT_TRUE(guitest::InitOnDisplay(m_pApp, argc, argv));
        m_pApp->create();
        m_pOwner = new FXMainWindow(m_pApp, "owner");
        m_pOwner->create();
        Open();
    }

    void TearDown() override
    {
        EndApplication();
        if (m_strOldHome.empty())
            unsetenv("HOME");
        else
            setenv("HOME", m_strOldHome.c_str(), 1);
    }

    std::string ListFile() const { return m_oDir.File("Chipwright.ini"); }

    // Ends the application as the program does (it saves a changed list on its way out); the
    // list file it left.
    std::string EndApplication()
    {
        delete m_pDialog;
        m_pDialog = nullptr;
        delete m_pOwner;
        m_pOwner = nullptr;
        delete m_pApp;
        m_pApp = nullptr;
        return testsupport::ReadFile(ListFile());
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
        guitest::ModalCloser closer(m_pApp);
        Press(id);
        EXPECT_EQ(closer.Title(), "Application error");
        return closer.Texts();
    }

    static bool Has(const std::vector<std::string>& texts, const std::string& text)
    {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    testsupport::TempDir m_oDir{"chipwright-editor-"};
    std::string m_strOldHome;
    CChipwrightApp* m_pApp = nullptr;
    FXMainWindow* m_pOwner = nullptr;
    CEEPromWindow* m_pDialog = nullptr;
    std::vector<FXTextField*> m_oFields;
    FXList* m_pList = nullptr;
    FXListBoxEx* m_pChipEnable = nullptr;
    FXCheckButton* m_pCheck = nullptr;
};

// Root may write anywhere, but cannot rename a file over a folder nor create one below a file.
TEST_F(EEPromEditor, FailedSavesAreReportedInABoxAndLoseNothing)
{
    // The list was read at the start; a folder now stands where it is saved.
    ASSERT_EQ(unlink(ListFile().c_str()), 0);
    ASSERT_EQ(mkdir(ListFile().c_str(), 0755), 0);
    Press(CEEPromWindow::ID_NEW);
    bool saved = true;
    {
        guitest::ModalCloser closer(m_pApp);
        saved = m_pApp->SaveDefinitions();
        EXPECT_EQ(closer.Title(), "Application error");
        EXPECT_TRUE(Has(closer.Texts(), "File <" + ListFile() + "> could not be saved."))
            << ::testing::PrintToString(closer.Texts());
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(m_pApp->GetEEPromTypeList()->Count(), 4u);
    ASSERT_EQ(rmdir(ListFile().c_str()), 0);

    const std::string settings = std::string(std::getenv("HOME")) + "/.foxrc";
    ASSERT_TRUE(testsupport::WriteFile(settings, ""));
    m_pApp->GetSettings().SetPort(5004);
    {
        guitest::ModalCloser closer(m_pApp);
        saved = m_pApp->WriteSettings();
        EXPECT_EQ(closer.Title(), "Application error");
        EXPECT_TRUE(Has(closer.Texts(), "File <" + m_pApp->SettingsStorePath() + "> could not be saved."))
            << ::testing::PrintToString(closer.Texts());
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(m_pApp->SettingsStorePath(), settings + "/Korvel GmbH/Chipwright");

    // Nothing was lost: once the folder is gone, the end of the run saves the whole list.
    const std::vector<std::string> entries = DeviceEntries(EndApplication());
    EXPECT_EQ(entries.size(), 4u);
    EXPECT_NE(std::find(entries.begin(), entries.end(), "New3,256,8,8,0,0,0"), entries.end());
}

TEST_F(EEPromEditor, NewRenameAndRefusals)
{
    EXPECT_EQ(Items(), (std::vector<std::string>{"B24", "New", "New2"}));
    EXPECT_EQ(Current(), "B24");
    EXPECT_EQ(Shown(), "B24|2048|16|8|A2-A1-A0|off|0");

    Press(CEEPromWindow::ID_NEW);
    EXPECT_EQ(Items(), (std::vector<std::string>{"New3", "B24", "New", "New2"}));
    EXPECT_EQ(Current(), "New3");
    // A type a job can use as it is: 256 bytes in pages of 8 with 8 address bits.
    EXPECT_EQ(Shown(), "New3|256|8|8|E2-E1-E0|off|0");
    EXPECT_TRUE(m_pApp->GetEEPromTypeList()->Contains("New3"));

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
    EXPECT_FALSE(m_pApp->GetEEPromTypeList()->Contains("New3"));

    // A name another type has: refused, both unchanged, the typed values stay.
    Pick("New");
    Type(0, "New2");
    Type(1, "128");
    std::vector<std::string> texts = PressExpectingError(CEEPromWindow::ID_UPDATE);
    EXPECT_TRUE(Has(texts, "A type with this name is already in the defintion list"));
    EXPECT_EQ(Shown(), "New2|128|8|8|E2-E1-E0|off|0");
    EXPECT_EQ(m_pApp->GetEEPromTypeList()->Find("New")->GetSize(), 256);
    EXPECT_EQ(m_pApp->GetEEPromTypeList()->Find("New2")->GetSize(), 512);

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
        EXPECT_EQ(m_pApp->GetEEPromTypeList()->Count(), 4u) << bad;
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

    const std::string saved = EndApplication();
    EXPECT_EQ(DeviceEntries(saved), (std::vector<std::string>{"B24,2048,16,8,3,0,0", "Mine,1024,16,10,1,1,5",
                                                              "New,256,8,8,0,0,0", "New2,512,16,8,1,1,7"}))
        << saved;
}

TEST_F(EEPromEditor, SizeRuleAndPollingTimeout)
{
    Pick("New2");
    EXPECT_EQ(Shown(), "New2|512|16|8|E2-E1-A0|on|7");
    EXPECT_TRUE(m_oFields[4]->isEnabled());
    // Polling off: the time-out field is disabled but keeps its value, which is stored.
    SetPolling(false);
    EXPECT_FALSE(m_oFields[4]->isEnabled());
    Press(CEEPromWindow::ID_UPDATE);
    EXPECT_EQ(Shown(), "New2|512|16|8|E2-E1-A0|off|7");

    // Size 0 is refused with the sizes that would do, instead of becoming the address space; the
    // fields keep what was typed and the type stays as it was.
    Pick("B24");
    Type(1, "0");
    ChooseChipEnable("E2-E1-E0");
    const std::string size256 =
        "The size of EEPROM must be from 1 to 256 bytes with 8 used address field bits "
        "and the chip enable usage E2-E1-E0.";
    EXPECT_TRUE(Has(PressExpectingError(CEEPromWindow::ID_UPDATE), size256));
    EXPECT_EQ(Shown(), "B24|0|16|8|E2-E1-E0|off|0");
    EXPECT_EQ(m_pApp->GetEEPromTypeList()->Find("B24")->GetSize(), 2048);

    // Text that is no number reads as 0; a number beyond the range saturates instead of wrapping;
    // each value no job could use is named in one box.
    const std::string pageText = "The size of page must be from 1 to 65535 bytes.";
    Pick("New");
    Type(1, "4294967552");
    Type(2, "x12");
    EXPECT_TRUE(Has(PressExpectingError(CEEPromWindow::ID_UPDATE), pageText + "\n" + size256));
    EXPECT_EQ(Shown(), "New|2147483647|0|8|E2-E1-E0|off|0");
    EXPECT_EQ(m_pApp->GetEEPromTypeList()->Find("New")->GetSize(), 256);

    // Values no job could use, or a field could not hold: refused, nothing changes.
    struct RefusedCase
    {
        size_t field;
        const char* text;
        const char* bits;
        const char* chipEnable;
        std::string refusal;
    };
    const RefusedCase refused[] = {
        {1, "-1", "8", "E2-E1-E0", size256},
        {1, "257", "8", "E2-E1-E0", size256},
        {1, "1025", "8", "E2-A1-A0",
         "The size of EEPROM must be from 1 to 1024 bytes with 8 used address field bits and the chip enable "
         "usage E2-A1-A0."},
        {1, "600000000", "16", "E2-E1-E0",
         "The size of EEPROM must be from 1 to 65536 bytes with 16 used address field bits and the chip "
         "enable "
         "usage E2-E1-E0."},
        {1, "131073", "16", "A0-E1-E0",
         "The size of EEPROM must be from 1 to 131072 bytes with 16 used address field bits and the chip "
         "enable usage A0-E1-E0."},
        {2, "0", "8", "E2-E1-E0", pageText},
        {2, "65536", "8", "E2-E1-E0", pageText},
        {3, "2", "2", "A0-E1-E0",
         "The used address field bits must be from 3 to 16 with the chip enable usage A0-E1-E0."},
        {3, "0", "0", "E2-E1-E0",
         "The used address field bits must be from 1 to 16 with the chip enable usage E2-E1-E0."},
        {4, "70000", "8", "E2-E1-E0", "The timeout must be from 0 to 65535 ms."},
    };
    for (const RefusedCase& c : refused)
    {
        Pick("New");
        Type(3, c.bits);
        Type(c.field, c.text);
        ChooseChipEnable(c.chipEnable);
        EXPECT_TRUE(Has(PressExpectingError(CEEPromWindow::ID_UPDATE), c.refusal)) << c.text;
        const CEEPromType* type = m_pApp->GetEEPromTypeList()->Find("New");
        EXPECT_EQ(type->GetSize(), 256) << c.text;
        EXPECT_EQ(type->GetPageSize(), 8) << c.text;
        EXPECT_EQ(type->GetAddressBits(), 8) << c.text;
    }
    // A page size above 32767 is stored and shown as typed.
    Pick("New2");
    Type(2, "40000");
    Press(CEEPromWindow::ID_UPDATE);
    EXPECT_EQ(Shown(), "New2|512|40000|8|E2-E1-A0|off|7");
    Type(2, "16");
    Press(CEEPromWindow::ID_UPDATE);
    // What fits exactly is taken.
    Pick("New");
    Type(1, "131072");
    Type(3, "16");
    ChooseChipEnable("A0-E1-E0");
    Press(CEEPromWindow::ID_UPDATE);
    EXPECT_EQ(Shown(), "New|131072|8|16|A0-E1-E0|off|0");

    const std::string saved = EndApplication();
    EXPECT_EQ(DeviceEntries(saved), (std::vector<std::string>{"B24,2048,16,8,3,0,0", "New,131072,8,16,5,0,0",
                                                              "New2,512,16,8,1,0,7"}))
        << saved;
}

TEST_F(EEPromEditor, DeleteUpToTheEmptyList)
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
    EXPECT_EQ(m_pApp->GetEEPromTypeList()->Count(), 11u);

    const std::vector<std::string> entries = DeviceEntries(EndApplication());
    ASSERT_EQ(entries.size(), 11u);
    std::set<std::string> names;
    for (const std::string& e : entries)
        names.insert(e.substr(0, e.find(',')));
    EXPECT_EQ(names.count("New"), 1u);
    EXPECT_EQ(names.count("ST24C512"), 1u);
    EXPECT_EQ(names.count("B24"), 0u);
}

TEST_F(EEPromEditor, LookingWithoutChangingSavesNothing)
{
    Pick("New2");
    Type(1, "1");
    Pick("B24");
    Press(FXDialogBox::ID_ACCEPT);
    EXPECT_EQ(EndApplication(), kSeed);
}

} // namespace
