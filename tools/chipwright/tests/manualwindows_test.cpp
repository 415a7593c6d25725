// The manual names the texts of the program's windows: the commands of the main window's menus
// with their keys, its tool bar in order, and the fields of the EEPROM type list and of the
// programmer dialog. These tests
// build the windows and compare what they show with the manual's tables, so that a renamed or
// added command shows up here instead of in a user's search through the menus.
#include <gtest/gtest.h>

#include "chipwrightapp.h"
#include "dialogtestsupport.h"
#include "documenttables.h"
#include "eepromwindow.h"
#include "guitest.h"
#include "hexfile.h"
#include "mainframe.h"
#include "programmerwindow.h"
#include "testfiles.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace FX;

GUITEST_IMPLEMENT

namespace
{

using doctables::Row;

const std::string kHelp = std::string(SOURCE_ROOT) + "/tools/chipwright/help/";

std::string Text(const FXString& text)
{
    return doctables::Trim(text.text());
}

// The commands of one menu pane and of its cascades: label -> key text ("Ctl-O", or empty).
void AddCommands(FXWindow* pane, std::map<std::string, std::string>& commands)
{
    for (FXWindow* child = pane->getFirst(); child != nullptr; child = child->getNext())
    {
        if (child->isMemberOf(FXMETACLASS(FXMenuCommand)) &&
            !static_cast<FXMenuCommand*>(child)->getText().empty())
            commands[Text(static_cast<FXMenuCommand*>(child)->getText())] =
                static_cast<FXMenuCommand*>(child)->getAccelText().text();
        if (child->isMemberOf(FXMETACLASS(FXMenuCascade)))
            AddCommands(static_cast<FXMenuCascade*>(child)->getMenu(), commands);
    }
}

// Every window under root (root included) for which take returns true.
template <class Take>
void Walk(FXWindow* root, const Take& take)
{
    take(root);
    for (FXWindow* child = root->getFirst(); child != nullptr; child = child->getNext())
        Walk(child, take);
}

// The menus of a main window by their titles ("File", "Hex data"), each with its commands.
std::map<std::string, std::map<std::string, std::string>> MenusOf(FXWindow* frame)
{
    std::map<std::string, std::map<std::string, std::string>> menus;
    Walk(frame,
         [&](FXWindow* window)
         {
             if (window->isMemberOf(FXMETACLASS(FXMenuTitle)))
                 AddCommands(static_cast<FXMenuTitle*>(window)->getMenu(),
                             menus[Text(static_cast<FXMenuTitle*>(window)->getText())]);
         });
    return menus;
}

// The manual's command tables of one page, by the heading above each ("File" -> rows).
std::map<std::string, std::vector<Row>> CommandTables(const std::string& page)
{
    std::map<std::string, std::vector<Row>> tables;
    static const std::regex section("<h2>([^<]*)</h2>([\\s\\S]*?)(?=<h2>|$)");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), section); it != std::sregex_iterator();
         ++it)
    {
        const std::vector<Row> rows = doctables::TableAfter((*it)[2].str(), {"command", "what it does"});
        if (!rows.empty())
            tables[(*it)[1].str()] = rows;
    }
    return tables;
}

class ManualWindowsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pProgram = std::make_unique<dialogtest::ProgramApp>("chipwright-manual-");
    }
    static void TearDownTestSuite() { s_pProgram.reset(); }
    static CChipwrightApp* App() { return s_pProgram->Get(); }

    static std::unique_ptr<dialogtest::ProgramApp> s_pProgram;
};

std::unique_ptr<dialogtest::ProgramApp> ManualWindowsTest::s_pProgram;

// Each table of mainwindow.html under a menu's heading lists that menu's commands, all of them,
// with their keys ("Open (Ctl-O)"); a row in lower case ("recent files") stands for entries that
// change and is not a command's text.
TEST_F(ManualWindowsTest, MenuTablesNameEveryCommandWithItsKey)
{
    ASSERT_TRUE(App()->isInitialized()) << "no X display";
    auto frame = std::make_unique<CMainFrame>(App(), App()->GetSettings());
    frame->create();
    const auto menus = MenusOf(frame.get());
    const auto tables = CommandTables(testsupport::ReadFile(kHelp + "mainwindow.html"));
    EXPECT_GE(tables.size(), 3u);
    static const std::regex command("([^(]*?)(?: \\(([^)]*)\\))?");
    for (const auto& table : tables)
    {
        SCOPED_TRACE(table.first);
        const auto menu = menus.find(table.first);
        ASSERT_NE(menu, menus.end()) << "no menu of that title";
        std::set<std::string> documented;
        for (const Row& row : table.second)
        {
            ASSERT_EQ(row.size(), 2u);
            std::smatch m;
            ASSERT_TRUE(std::regex_match(row[0], m, command)) << row[0];
            const std::string label = m[1];
            if (label.empty() || std::islower(static_cast<unsigned char>(label[0])))
                continue;
            documented.insert(label);
            const auto found = menu->second.find(label);
            ASSERT_NE(found, menu->second.end()) << "the menu has no command \"" << label << "\"";
            EXPECT_EQ(found->second, m[2].str()) << "the key of " << label;
        }
        for (const auto& entry : menu->second)
            EXPECT_EQ(documented.count(entry.first), 1u) << "the table leaves out \"" << entry.first << "\"";
    }
}

// "Open, Save As, ... and Help: the same commands as in the menus": the tool bar's buttons in
// their order (the menu bar, a tool bar too, holds only the document windows' buttons).
TEST_F(ManualWindowsTest, ToolBarListNamesEveryButtonInOrder)
{
    ASSERT_TRUE(App()->isInitialized()) << "no X display";
    auto frame = std::make_unique<CMainFrame>(App(), App()->GetSettings());
    frame->create();
    std::vector<std::string> buttons;
    Walk(frame.get(),
         [&](FXWindow* window)
         {
             if (window->isMemberOf(FXMETACLASS(FXToolBar)) && !window->isMemberOf(FXMETACLASS(FXMenuBar)))
             {
                 for (FXWindow* child = window->getFirst(); child != nullptr; child = child->getNext())
                     if (child->isMemberOf(FXMETACLASS(FXButton)))
                         buttons.push_back(Text(static_cast<FXButton*>(child)->getText()));
             }
         });
    const std::string page = doctables::PlainText(testsupport::ReadFile(kHelp + "mainwindow.html"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page, m, std::regex("Tool bar ([^:]*): the same commands")));
    std::vector<std::string> documented;
    const std::string list = std::regex_replace(m[1].str(), std::regex(" and "), ", ");
    for (size_t start = 0; start <= list.size();)
    {
        const size_t comma = std::min(list.find(", ", start), list.size());
        documented.push_back(list.substr(start, comma - start));
        start = comma + 2;
    }
    EXPECT_EQ(documented, buttons);
}

// The texts a dialog shows as labels, buttons and group titles, without a closing colon.
void AddShownTexts(FXWindow* dialog, std::set<std::string>& texts)
{
    Walk(dialog,
         [&](FXWindow* window)
         {
             FXString text;
             if (window->isMemberOf(FXMETACLASS(FXLabel)))
                 text = static_cast<FXLabel*>(window)->getText();
             else if (window->isMemberOf(FXMETACLASS(FXGroupBox)))
                 text = static_cast<FXGroupBox*>(window)->getText();
             std::string plain = Text(text);
             if (!plain.empty() && plain.back() == ':')
                 plain.pop_back();
             texts.insert(plain);
         });
}

// Each property of eepromtypes.html's table ("acknowledge polling, timeout (ms)": two) is a text
// the EEPROM type list shows, a field's label without its colon or a group's title.
TEST_F(ManualWindowsTest, TypeListPropertiesAreTheWindowsFields)
{
    ASSERT_TRUE(App()->isInitialized()) << "no X display";
    auto owner = std::make_unique<FXMainWindow>(App(), "owner");
    owner->create();
    auto* dialog = new CEEPromWindow(owner.get());
    dialog->create();
    std::set<std::string> texts;
    AddShownTexts(dialog, texts);
    const std::vector<Row> rows =
        doctables::TableAfter(testsupport::ReadFile(kHelp + "eepromtypes.html"), {"property", "meaning"});
    EXPECT_GE(rows.size(), 6u);
    for (const Row& row : rows)
    {
        ASSERT_EQ(row.size(), 2u);
        const std::string cell = std::regex_replace(row[0], std::regex(", "), "\n");
        std::istringstream parts(cell);
        for (std::string part; std::getline(parts, part);)
            EXPECT_EQ(texts.count(part), 1u) << "the window shows no \"" << part << "\"";
    }
}

// The first cell of each row of programmer.html's field tables ("network address", "Norvex Info")
// is a text the programmer dialog shows in one of its three kinds.
TEST_F(ManualWindowsTest, ProgrammerFieldsAreTheDialogsFields)
{
    ASSERT_TRUE(App()->isInitialized()) << "no X display";
    auto owner = std::make_unique<FXMainWindow>(App(), "owner");
    owner->create();
    CHexfile hexfile;
    hexfile.SetFileName("image.hex");
    std::set<std::string> texts;
    for (ProgrammerMode mode : {MODE_READ, MODE_WRITE, MODE_CLEAR})
    {
        auto* dialog = new CProgrammerWindow(owner.get(), App()->GetSettings(), &hexfile, mode);
        dialog->create();
        AddShownTexts(dialog, texts);
    }
    const std::string page = testsupport::ReadFile(kHelp + "programmer.html");
    static const std::regex field("<tr><td>([^<]*)</td>");
    int fields = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), field); it != std::sregex_iterator();
         ++it, ++fields)
        EXPECT_EQ(texts.count((*it)[1].str()), 1u) << "the dialog shows no \"" << (*it)[1].str() << "\"";
    EXPECT_GE(fields, 7);
}

} // namespace
