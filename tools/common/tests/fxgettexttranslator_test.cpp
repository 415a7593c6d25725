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

TEST_F(TranslatorTest, NumbersStayInTheCForm)
{
    ASSERT_EQ(g_oGetTextLocale.SetLanguage("de"), 0);
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 3.5);
    EXPECT_STREQ(text, "3.5");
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

TEST_F(TranslatorTest, MissingCataloguesGiveEnglish)
{
    const std::string empty = testsupport::MakeTempDir("chipwright-nocat-");
    CGetTextLocale locale;
    locale.BindTextDomain("ChipwrightEmpty", empty.c_str());
    locale.BindTextDomainCodeset("ChipwrightEmpty", "utf-8");
    ASSERT_EQ(g_oGetTextLocale.SetLanguage("de"), 0);
    EXPECT_STREQ(dgettext("ChipwrightEmpty", "Error"), "Error");
    EXPECT_STREQ(gettext("not a text of the program"), "not a text of the program");
    guitest::RemoveTree(empty);
}

TEST_F(TranslatorTest, BindingKeepsTheLastFolderForAnEmptyOne)
{
    const int before = CGetTextLocale::GetInstances();
    {
        CGetTextLocale locale;
        EXPECT_EQ(CGetTextLocale::GetInstances(), before + 1);
        const std::string module = GetModuleDirectory();
        ASSERT_FALSE(module.empty());
        EXPECT_EQ(module.back(), '/');
        EXPECT_EQ(locale.GetDirectory(), module);

        const std::string other = testsupport::MakeTempDir("chipwright-bind-");
        struct BindCase
        {
            const char* directory;
            std::string expected;
        };
        const BindCase cases[] = {
            {nullptr, module}, {"", module}, {other.c_str(), other}, {nullptr, other}, {"", other},
        };
        for (const auto& c : cases)
        {
            EXPECT_EQ(locale.BindTextDomain("ChipwrightBind", c.directory), c.expected);
            EXPECT_EQ(locale.GetDirectory(), c.expected);
            EXPECT_STREQ(bindtextdomain("ChipwrightBind", nullptr), c.expected.c_str());
        }
        EXPECT_EQ(locale.BindTextDomainCodeset("ChipwrightBind", "utf-8"), "utf-8");
        EXPECT_EQ(locale.BindTextDomainCodeset("ChipwrightBind", nullptr), "utf-8");
        guitest::RemoveTree(other);
        // Cleanup is counted once, however often it is called.
        locale.Cleanup();
        EXPECT_EQ(CGetTextLocale::GetInstances(), before);
    }
    EXPECT_EQ(CGetTextLocale::GetInstances(), before);
    // The program's domain stays the default one.
    EXPECT_STREQ(textdomain(nullptr), "Chipwright");
}

} // namespace
