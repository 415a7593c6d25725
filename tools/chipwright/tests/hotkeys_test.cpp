// No two controls of one window share a hot key, in English and in German. FOX registers the hot
// key of every label, button, check box and menu entry (Alt and the letter after "&") in the
// accelerator table of the widget's shell: a dialog, the main window, or a menu pane. Two entries
// with one key in one table leave one of them unreachable by key, and the key then does what the
// other control does. Every window and dialog of the program is built here in both languages and
// its hot keys are compared per shell.
#include <gtest/gtest.h>

#include "chipwrightapp.h"
#include "dialogtestsupport.h"
#include "digitalio.h"
#include "digitalwindow.h"
#include "eepromwindow.h"
#include "fxgettexttranslator.h"
#include "guitest.h"
#include "hexfile.h"
#include "hexfilewindow.h"
#include "mainbatchwindow.h"
#include "mainframe.h"
#include "norvexinfobox.h"
#include "optionwindow.h"
#include "programmerwindow.h"
#include "progressdialogex.h"

#include <fstream>
#include <functional>
#include <libintl.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace FX;

GUITEST_IMPLEMENT

namespace
{

// FOX 1.6 keeps a widget's hot key in a protected member and strips the "&" from the text it
// returns; these read the member through a pointer to it, which a derived class may name.
struct LabelKey : FXLabel
{
    static FXHotKey Of(const FXLabel* label) { return label->*(&LabelKey::hotkey); }
};
struct ToggleKey : FXToggleButton
{
    static FXHotKey AltOf(const FXToggleButton* toggle) { return toggle->*(&ToggleKey::althotkey); }
};
struct CaptionKey : FXMenuCaption
{
    static FXHotKey Of(const FXMenuCaption* caption) { return caption->*(&CaptionKey::hotkey); }
};

// The hot keys of the windows built for one case, per shell.
class HotKeys
{
public:
    // Adds the hot keys of window and of everything under it, including the menu panes its
    // menu titles and cascades open; name names window's own shell in messages.
    void Add(const std::string& name, FXWindow* window)
    {
        m_oNames.emplace(window->getShell(), name);
        AddTree(name, window);
    }

    // One line per key that two texts of one shell share: the shell, the key, both texts.
    std::vector<std::string> Clashes() const
    {
        std::vector<std::string> clashes;
        for (const auto& shell : m_oUses)
        {
            std::map<FXHotKey, std::string> first;
            for (const auto& use : shell.second)
            {
                auto found = first.emplace(use.first, use.second);
                if (!found.second)
                    clashes.push_back(NameOf(shell.first) + ": Alt+" + KeyName(use.first) + " on \"" +
                                      found.first->second + "\" and \"" + use.second + "\"");
            }
        }
        return clashes;
    }

    // Calls use for every hot key found: the name of its shell, the key and the text it is on.
    void ForEach(const std::function<void(const std::string&, FXHotKey, const std::string&)>& use) const
    {
        for (const auto& shell : m_oUses)
        {
            for (const auto& key : shell.second)
                use(NameOf(shell.first), key.first, key.second);
        }
    }

    static std::string KeyName(FXHotKey key)
    {
        const FXuint sym = key & 0xFFFF;
        if (sym > 0x20 && sym < 0x7F)
            return std::string(1, static_cast<char>(sym));
        char hex[16];
        snprintf(hex, sizeof hex, "0x%04X", sym);
        return hex;
    }

    // How many hot keys were found at all (a case that finds none tests nothing).
    size_t Count() const
    {
        size_t count = 0;
        for (const auto& shell : m_oUses)
            count += shell.second.size();
        return count;
    }

private:
    void AddKey(FXWindow* widget, FXHotKey key, const FXString& text)
    {
        if (key != 0)
            m_oUses[widget->getShell()].emplace_back(key, text.text());
    }

    void AddTree(const std::string& name, FXWindow* window)
    {
        for (FXWindow* child = window->getFirst(); child != nullptr; child = child->getNext())
        {
            FXPopup* menu = nullptr;
            if (child->isMemberOf(FXMETACLASS(FXLabel)))
                AddKey(child, LabelKey::Of(static_cast<FXLabel*>(child)),
                       static_cast<FXLabel*>(child)->getText());
            if (child->isMemberOf(FXMETACLASS(FXToggleButton)))
                AddKey(child, ToggleKey::AltOf(static_cast<FXToggleButton*>(child)),
                       static_cast<FXToggleButton*>(child)->getAltText());
            if (child->isMemberOf(FXMETACLASS(FXMenuCaption)))
                AddKey(child, CaptionKey::Of(static_cast<FXMenuCaption*>(child)),
                       static_cast<FXMenuCaption*>(child)->getText());
            if (child->isMemberOf(FXMETACLASS(FXMenuTitle)))
                menu = static_cast<FXMenuTitle*>(child)->getMenu();
            if (child->isMemberOf(FXMETACLASS(FXMenuCascade)))
                menu = static_cast<FXMenuCascade*>(child)->getMenu();
            if (menu != nullptr)
            {
                const std::string menuName =
                    name + " menu \"" + static_cast<FXMenuCaption*>(child)->getText().text() + "\"";
                m_oNames.emplace(menu, menuName);
                AddTree(menuName, menu);
            }
            AddTree(name, child);
        }
    }

    std::string NameOf(FXWindow* shell) const
    {
        auto found = m_oNames.find(shell);
        return found != m_oNames.end() ? found->second : "an unnamed shell";
    }

    std::map<FXWindow*, std::vector<std::pair<FXHotKey, std::string>>> m_oUses;
    std::map<FXWindow*, std::string> m_oNames;
};

// The language of a case: switched for the texts looked up while the windows are built.
class Language
{
public:
    explicit Language(const char* language) { EXPECT_EQ(g_oGetTextLocale.SetLanguage(language), 0); }
    ~Language() { g_oGetTextLocale.SetLanguage("en"); }
};

// The program's application object with its translator (the toolkit's own dialogs look their
// texts up through it), on the display with a fresh HOME.
class HotKeyTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pProgram = std::make_unique<dialogtest::ProgramApp>("chipwright-hotkeys-");
        s_pApp = s_pProgram->Get();
        if (s_pApp->isInitialized())
        {
            delete s_pApp->getTranslator();
            s_pApp->setTranslator(new FXGetTextTranslator(s_pApp));
        }
    }
    static void TearDownTestSuite()
    {
        s_pApp = nullptr;
        s_pProgram.reset();
    }

    static CChipwrightApp* s_pApp;
    static std::unique_ptr<dialogtest::ProgramApp> s_pProgram;
};

CChipwrightApp* HotKeyTest::s_pApp = nullptr;
std::unique_ptr<dialogtest::ProgramApp> HotKeyTest::s_pProgram;

// Runs command, which opens a modal window; adds that window's hot keys and closes it.
void AddModal(HotKeys& keys, const std::string& name, const std::function<void()>& command)
{
    guitest::ModalAnswer answer(
        [&](FXWindow* modal)
        {
            keys.Add(name, modal);
            modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
            if (modal->shown())
                FXApp::instance()->stopModal(modal, 0);
        });
    command();
    EXPECT_TRUE(answer.Answered()) << name;
}

struct WindowCase
{
    const char* name;
    std::function<void(HotKeys&, FXMainWindow* owner)> open;
};

// Every window and dialog of the program, each built by one case; file is a hex file to show.
std::vector<WindowCase> WindowCases(CChipwrightApp* app, const std::string& file)
{
    return {
        {"main window with a document",
         [=](HotKeys& keys, FXMainWindow*)
         {
             auto frame = std::make_unique<CMainFrame>(app, app->GetSettings());
             frame->create();
             ASSERT_TRUE(frame->LoadFile(file.c_str(), HEXFORMAT_AUTO));
             keys.Add("main window", frame.get());
             // The document window's own dialogs: edit byte and the image's information.
             FXMDIClient* mdi = frame->GetMDIClient();
             AddModal(keys, "edit byte dialog",
                      [&] {
                          mdi->handle(frame.get(), FXSEL(SEL_COMMAND, CHexfileWindow::ID_EDIT_BYTE), nullptr);
                      });
             AddModal(keys, "hex data info box",
                      [&]
                      { mdi->handle(frame.get(), FXSEL(SEL_COMMAND, CHexfileWindow::ID_INFO), nullptr); });
             // The question before a changed document closes (answered Cancel: it stays).
             auto* document = dynamic_cast<CHexfileWindow*>(mdi->getActiveChild());
             ASSERT_NE(document, nullptr);
             document->SetChanged();
             AddModal(keys, "close question",
                      [&]
                      { mdi->handle(frame.get(), FXSEL(SEL_COMMAND, FXMDIClient::ID_MDI_CLOSE), nullptr); });
         }},
        {"programmer dialogs",
         [=](HotKeys& keys, FXMainWindow* owner)
         {
             CHexfile hexfile;
             hexfile.SetFileName("/tmp/image.hex");
             const std::pair<ProgrammerMode, const char*> modes[] = {
                 {MODE_READ, "read"}, {MODE_WRITE, "write"}, {MODE_CLEAR, "clear"}};
             for (const auto& mode : modes)
             {
                 auto* dialog = new CProgrammerWindow(owner, app->GetSettings(), &hexfile, mode.first);
                 keys.Add(std::string("programmer dialog (") + mode.second + ")", dialog);
             }
         }},
        {"progress dialog",
         [=](HotKeys& keys, FXMainWindow* owner)
         {
             for (bool accept : {false, true})
             {
                 auto* dialog = new CProgressDialogEx(owner, false);
                 dialog->SetButtonLabel(accept);
                 keys.Add(accept ? "progress dialog (finished)" : "progress dialog (running)", dialog);
             }
         }},
        {"options dialog", [=](HotKeys& keys, FXMainWindow* owner)
         { keys.Add("options dialog", new COptionWindow(owner, app->GetSettings())); }},
        {"EEPROM type editor", [=](HotKeys& keys, FXMainWindow* owner)
         { keys.Add("EEPROM type editor", new CEEPromWindow(owner)); }},
        {"device info box", [=](HotKeys& keys, FXMainWindow* owner)
         { keys.Add("device info box", new CNorvexInfoBox(nullptr, owner)); }},
        {"digital I/O dialog", [=](HotKeys& keys, FXMainWindow* owner)
         { keys.Add("digital I/O dialog", new CDigitalWindow(owner, app->GetSettings(), 4, 4)); }},
        {"digital I/O panel of the analog-input adapter with its calibration dialog",
         [=](HotKeys& keys, FXMainWindow* owner)
         {
             auto* dialog = new FXDialogBox(owner, "analog");
             auto* panel = new CDigitalIO(dialog, "127.0.0.1", 7, 4, 4, true);
             keys.Add("digital I/O panel (device type 7)", dialog);
             dialog->create();
             AddModal(keys, "calibration dialog",
                      [&]
                      { panel->handle(panel, FXSEL(SEL_COMMAND, CDigitalIO::ID_CALIBRATE_AR0), nullptr); });
         }},
        {"file dialog", [=](HotKeys& keys, FXMainWindow* owner)
         { keys.Add("file dialog", new FXFileDialog(owner, "Open")); }},
        {"About box",
         [=](HotKeys& keys, FXMainWindow*) { AddModal(keys, "About box", [&] { app->ShowAbout(); }); }},
        {"batch window",
         [=](HotKeys& keys, FXMainWindow*)
         {
             // Built, not created: creating it starts the job.
             auto window = std::make_unique<CMainBatchWindow>(app, app->GetSettings(), app->GetBatchOptions(),
                                                              *app->GetEEPromTypeList(), app->GetOutcome());
             keys.Add("batch window", window.get());
         }},
    };
}

TEST_F(HotKeyTest, NoTwoControlsOfAWindowShareAHotKey)
{
    ASSERT_TRUE(s_pApp->isInitialized()) << "no X display";
    const std::string folder = testsupport::MakeTempDir("hotkeys-");
    const std::string file = folder + "/image.hex";
    std::ofstream(file) << ":0400000001020304F2\r\n:00000001FF\r\n";
    const std::vector<WindowCase> cases = WindowCases(s_pApp, file);

    for (const char* language : {"en", "de"})
    {
        Language switched(language);
        for (const WindowCase& c : cases)
        {
            SCOPED_TRACE(std::string(language) + ": " + c.name);
            auto* owner = new FXMainWindow(s_pApp, "owner");
            owner->create();
            owner->show(PLACEMENT_SCREEN);
            HotKeys keys;
            c.open(keys, owner);
            EXPECT_GT(keys.Count(), 0u) << "no hot keys found";
            for (const std::string& clash : keys.Clashes())
                ADD_FAILURE() << language << ": " << clash;
            delete owner;
        }
    }
    guitest::RemoveTree(folder);
}

// What a hot key does, where it matters that a key pressed out of habit does no harm.
enum class Deed
{
    Cancel, // Cancel and Close: what a user presses to get away
    Read,
    Write,
    Clear
};

const char* DeedName(Deed deed)
{
    static const char* const s_aNames[] = {"cancels or closes", "reads", "writes", "clears"};
    return s_aNames[static_cast<int>(deed)];
}

// The texts of the controls whose deed matters, by their English text and domain.
struct DeedText
{
    const char* domain;
    const char* english;
    Deed deed;
};
const DeedText kDeedTexts[] = {
    {"Chipwright", "&Cancel", Deed::Cancel},
    {"Chipwright", "&Close", Deed::Cancel},
    {"FX", "&Cancel", Deed::Cancel},
    {"FX", "&Close", Deed::Cancel},
    {"Chipwright", "&Read data from EEPROM", Deed::Read},
    {"Chipwright", "&Read data\t\tRead data from EEPROM.", Deed::Read},
    {"Chipwright", "&Read data", Deed::Read},
    {"Chipwright", "&Read inputs/outputs", Deed::Read},
    {"Chipwright", "&Write data to EEPPROM", Deed::Write},
    {"Chipwright", "&Write data\t\tWrite data to EEPROM.", Deed::Write},
    {"Chipwright", "&Write data", Deed::Write},
    {"Chipwright", "&Write outputs", Deed::Write},
    {"Chipwright", "C&lear EEPROM", Deed::Clear},
    {"Chipwright", "C&lear data\t\tClear EEPROM.", Deed::Clear},
    {"Chipwright", "C&lear data", Deed::Clear},
    {"Chipwright", "&Delete", Deed::Clear},  // a type of the list
    {"Chipwright", "&Save", Deed::Write},    // over the document's file, without a name asked for
    {"Chipwright", "&Discard", Deed::Clear}, // the document's changes
};

// A control's text as FOX shows it: the label without its "&", before any tab.
std::string Shown(const char* text)
{
    std::string shown;
    for (const char* p = text; *p != '\0' && *p != '\t'; ++p)
    {
        if (*p != '&')
            shown += *p;
    }
    return shown;
}

// A user learns a key in one window and presses it in another: across all windows of one
// language, the key that cancels or closes never writes or clears, and the key that reads
// in one dialog never clears in another.
TEST_F(HotKeyTest, AKeyThatCancelsOrReadsNeverWritesOrClearsElsewhere)
{
    ASSERT_TRUE(s_pApp->isInitialized()) << "no X display";
    const std::string folder = testsupport::MakeTempDir("hotkeys-");
    const std::string file = folder + "/image.hex";
    std::ofstream(file) << ":0400000001020304F2\r\n:00000001FF\r\n";
    const std::pair<Deed, Deed> forbidden[] = {
        {Deed::Cancel, Deed::Write}, {Deed::Cancel, Deed::Clear}, {Deed::Read, Deed::Clear}};

    for (const char* language : {"en", "de"})
    {
        Language switched(language);
        std::map<std::string, Deed> deeds;
        for (const DeedText& text : kDeedTexts)
            deeds.emplace(Shown(dgettext(text.domain, text.english)), text.deed);
        // Per key, per deed: the first control found that does it.
        std::map<FXHotKey, std::map<Deed, std::string>> uses;
        for (const WindowCase& c : WindowCases(s_pApp, file))
        {
            SCOPED_TRACE(std::string(language) + ": " + c.name);
            auto* owner = new FXMainWindow(s_pApp, "owner");
            owner->create();
            HotKeys keys;
            c.open(keys, owner);
            keys.ForEach(
                [&](const std::string& shell, FXHotKey key, const std::string& text)
                {
                    const auto deed = deeds.find(text);
                    if (deed != deeds.end())
                        uses[key].emplace(deed->second, "\"" + text + "\" in the " + shell);
                });
            delete owner;
        }
        std::set<Deed> found;
        for (const auto& key : uses)
        {
            for (const auto& deed : key.second)
                found.insert(deed.first);
            for (const auto& pair : forbidden)
            {
                const auto one = key.second.find(pair.first);
                const auto other = key.second.find(pair.second);
                if (one != key.second.end() && other != key.second.end())
                    ADD_FAILURE() << language << ": Alt+" << HotKeys::KeyName(key.first) << " "
                                  << DeedName(pair.first) << " on " << one->second << " and "
                                  << DeedName(pair.second) << " on " << other->second;
            }
        }
        // Each deed was found on some control, so that the rule was checked at all.
        EXPECT_EQ(found.size(), 4u) << language;
    }
    guitest::RemoveTree(folder);
}

} // namespace
