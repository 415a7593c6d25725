// The toolkit's MDI controls in the main window speak the program's language: the menu of a
// document window (its icon at the top left, and the window button of the menu bar while a
// document is maximized), and the help of the document windows' title buttons and of those of the
// menu bar. FOX 1.6 labels them in English without its translator.
#include "chipwrightapp.h"
#include "dialogtestsupport.h"
#include "fxgettexttranslator.h"
#include "guitest.h"
#include "hexfile.h"
#include "mainframe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace FX;

GUITEST_IMPLEMENT

namespace
{

// The texts of the menu entries (label and help), of the menu bar's buttons and of the document's
// title buttons (tip and help), in the order FOX builds them.
struct MDITexts
{
    std::vector<std::string> menu;
    std::vector<std::string> bar;
    std::vector<std::string> title;
};

void AddButtons(FXWindow* parent, std::vector<std::string>& texts)
{
    for (FXWindow* child = parent->getFirst(); child != nullptr; child = child->getNext())
    {
        if (child->isMemberOf(FXMETACLASS(FXMDIDeleteButton)) ||
            child->isMemberOf(FXMETACLASS(FXMDIRestoreButton)) ||
            child->isMemberOf(FXMETACLASS(FXMDIMaximizeButton)) ||
            child->isMemberOf(FXMETACLASS(FXMDIMinimizeButton)))
        {
            auto* button = static_cast<FXButton*>(child);
            texts.push_back(std::string(button->getTipText().text()) + " / " + button->getHelpText().text());
        }
    }
}

TEST(MDITexts, TheDocumentWindowsMenuAndButtonsSpeakTheLanguage)
{
    GUITEST_SKIP_WITHOUT_DISPLAY();
    dialogtest::ProgramApp program("chipwright-mditexts-");
    CChipwrightApp* app = program.Get();
    ASSERT_TRUE(app->isInitialized());
    delete app->getTranslator();
    app->setTranslator(new FXGetTextTranslator(app));
    const std::string folder = testsupport::MakeTempDir("mditexts-");
    const std::string file = folder + "/image.hex";
    std::ofstream(file) << ":0400000001020304F2\r\n:00000001FF\r\n";

    struct Case
    {
        const char* language;
        MDITexts expected;
    };
    const Case cases[] = {
        {"en",
         {{"Next / Next window.", "Previous / Previous window.", "Restore / Restore window.",
           "Minimize / Minimize window.", "Maximize / Maximize window.", "Close / Close window."},
          {"Close / Close Window.", "Restore / Restore Window.", "Minimize / Minimize Window."},
          {"Minimize / Minimize Window.", "Restore / Restore Window.", "Maximize / Maximize Window.",
           "Close / Close Window."}}},
        {"de",
         {{"N\xC3\xA4"
           "chstes / N\xC3\xA4"
           "chstes Fenster.",
           "Vorheriges / Vorheriges Fenster.", "Wiederherstellen / Fenster wiederherstellen.",
           "Minimieren / Fenster minimieren.", "Maximieren / Fenster maximieren.",
           "Schlie\xC3\x9F"
           "en / Fenster schlie\xC3\x9F"
           "en."},
          {"Schlie\xC3\x9F"
           "en / Fenster schlie\xC3\x9F"
           "en.",
           "Wiederherstellen / Fenster wiederherstellen.", "Minimieren / Fenster minimieren."},
          {"Minimieren / Fenster minimieren.", "Wiederherstellen / Fenster wiederherstellen.",
           "Maximieren / Fenster maximieren.",
           "Schlie\xC3\x9F"
           "en / Fenster schlie\xC3\x9F"
           "en."}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.language);
        ASSERT_EQ(g_oGetTextLocale.SetLanguage(c.language), 0);
        auto frame = std::make_unique<CMainFrame>(app, app->GetSettings());
        frame->create();
        ASSERT_TRUE(frame->LoadFile(file.c_str(), HEXFORMAT_AUTO));
        auto* document = dynamic_cast<FXMDIChild*>(frame->GetMDIClient()->getActiveChild());
        ASSERT_NE(document, nullptr);

        MDITexts shown;
        for (FXWindow* entry = document->getMenu()->getFirst(); entry != nullptr; entry = entry->getNext())
        {
            auto* command = static_cast<FXMenuCommand*>(entry);
            shown.menu.push_back(std::string(command->getText().text()) + " / " +
                                 command->getHelpText().text());
        }
        AddButtons(guitest::FindChild<FXMenuBar>(frame.get()), shown.bar);
        AddButtons(document, shown.title);
        EXPECT_EQ(shown.menu, c.expected.menu);
        EXPECT_EQ(shown.bar, c.expected.bar);
        EXPECT_EQ(shown.title, c.expected.title);
    }
    g_oGetTextLocale.SetLanguage("en");
    guitest::RemoveTree(folder);
}

} // namespace
