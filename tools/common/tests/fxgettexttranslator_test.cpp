/*
 * Checks that one call to g_oGetTextLocale.SetLanguage switches both the program's own gettext
 * domain and the toolkit strings that FXGetTextTranslator::tr returns. The fixture's TearDown sets
 * English again after each test, so a test may leave any language set without affecting the next.
 * The second test installs a translator in the shared application and only then builds a message
 * box and a status bar, so their toolkit labels are looked up in German.
 */
#include "fxgettexttranslator.h"
#include "guitest.h"
#include "velpath.h"

#include <clocale>
#include <cstring>
#include <libintl.h>
#include <string>

using namespace FX;

GUITEST_IMPLEMENT

namespace
{

// Every test leaves the process in English, whatever it switched to.
class TranslatorTest : public ::testing::Test
{
protected:
    void TearDown() override { g_oGetTextLocale.SetLanguage("en"); }
};

struct LanguageCase
{
    const char* language;
    const char* error;  // gettext("Error") of the program's domain
    const char* cancel; // the toolkit's "&Cancel" through the translator
};

TEST_F(TranslatorTest, LanguageSwitchReachesBothDomains)
{
    FXApp* app = guitest::App::Get();
    FXGetTextTranslator translator(app);
    // An unknown code such as "xx" is accepted and gives the untranslated English; the "de" after
    // it shows that switching back still works, and the region forms reach the same texts as the
    // bare language.
    const LanguageCase cases[] = {
        {"de", "Fehler", "&Abbrechen"}, {"en", "Error", "&Cancel"},        {"xx", "Error", "&Cancel"},
        {"de", "Fehler", "&Abbrechen"}, {"de_DE", "Fehler", "&Abbrechen"}, {"en_GB", "Error", "&Cancel"},
    };
    for (const auto& c : cases)
    {
        ASSERT_EQ(g_oGetTextLocale.SetLanguage(c.language), 0);
        EXPECT_STREQ(gettext("Error"), c.error) << c.language;
        EXPECT_STREQ(translator.tr("FXMessageBox", "&Cancel"), c.cancel) << c.language;
        // The toolkit's context does not matter.
        EXPECT_STREQ(translator.tr("FXFileSelector", "&Cancel", "hint"), c.cancel) << c.language;
        EXPECT_EQ(g_oGetTextLocale.GetLocale(), c.language);
    }
    EXPECT_EQ(g_oGetTextLocale.SetLanguage(nullptr), -1);
}

TEST_F(TranslatorTest, ToolkitDialogsComeOutGerman)
{
    FXApp* app = guitest::App::Get();
    // FOX 1.6 does not delete the translator that setTranslator replaces.
    delete app->getTranslator();
    app->setTranslator(new FXGetTextTranslator(app));
    ASSERT_EQ(g_oGetTextLocale.SetLanguage("de"), 0);
    FXMainWindow* window = new FXMainWindow(app, "owner");
    window->create();
    auto* box = new FXMessageBox(window, "caption", "text", nullptr, MBOX_OK_CANCEL);
    box->create();
    auto* cancel = guitest::FindChild<FXButton>(
        box, [](FXButton* b) { return std::strstr(b->getText().text(), "Abbrechen") != nullptr; });
    EXPECT_NE(cancel, nullptr);
    auto* status = new FXStatusBar(window);
    EXPECT_STREQ(status->getStatusLine()->getNormalText().text(), "Bereit.");
    delete box;
    delete window;
}

} // namespace
