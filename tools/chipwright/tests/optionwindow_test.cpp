// The options dialog in a real window over the program's own application object: the language
// list opens on the stored setting, accepting stores the chosen language, cancelling nothing;
// and the rule that maps a stored setting to a list item on its own.
#include "dialogtestsupport.h"
#include "optionwindow.h"

#include <functional>
#include <string>
#include <vector>

using namespace FX;

GUITEST_IMPLEMENT

namespace
{

// The program's application object, built once per process with a fresh HOME, so that its
// settings store is the test's own.
dialogtest::AppHolder& TheHolder()
{
    static char name[] = "optionwindow_test";
    static dialogtest::AppHolder holder("chipwright-options-", name);
    return holder;
}

CChipwrightApp& TheApp()
{
    return *TheHolder().app;
}

FXMainWindow* Owner()
{
    return TheHolder().owner;
}

std::string StoredLocale()
{
    return TheApp().reg().readStringEntry("SETTINGS", "locale", "<unset>");
}

// Runs the dialog as the main window does; answer() gets the shown dialog and must close it.
bool RunDialog(const std::function<void(FXWindow*)>& answer)
{
    COptionWindow dialog(Owner(), TheApp().GetSettings());
    guitest::ModalAnswer guard(answer);
    const bool accepted = dialog.execute(PLACEMENT_OWNER) != 0;
    if (accepted)
        dialog.SaveSettings();
    EXPECT_TRUE(guard.Answered());
    return accepted;
}

TEST(OptionLanguage, ItemOfStoredLocale)
{
    struct Case
    {
        const char* locale;
        int item;
    };
    const Case cases[] = {
        {"", 0},   {"de", 2}, {"de_DE", 2}, {"de_DE.UTF-8", 2}, {"en", 1}, {"en_GB", 1}, {"fr", 0},
        {"DE", 0}, {"EN", 0}, {"d", 0},     {"e", 0},           {"C", 0},  {"dE", 0},    {"deutsch", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LanguageItemOfLocale(c.locale), c.item) << '"' << c.locale << '"';
    const std::string values[] = {"", "en", "de", "", ""};
    const int items[] = {0, 1, 2, 3, -1};
    for (size_t i = 0; i < std::size(items); ++i)
        EXPECT_EQ(LocaleOfLanguageItem(items[i]), values[i]) << items[i];
}

TEST(OptionWindow, OpensOnTheStoredLanguageAndAcceptStoresIt)
{
    struct Case
    {
        const char* stored;
        int shown;
        const char* accepted;
    };
    const Case cases[] = {
        {"de_DE", 2, "de"}, {"fr", 0, ""}, {"DE", 0, ""}, {"en", 1, "en"}, {"", 0, ""}, {"de", 2, "de"},
    };
    for (const Case& c : cases)
    {
        TheApp().GetSettings().SetLocale(c.stored);
        int shown = -1;
        std::string title;
        std::vector<std::string> items;
        const bool accepted = RunDialog(
            [&](FXWindow* modal)
            {
                title = static_cast<FXTopWindow*>(modal)->getTitle().text();
                FXListBox* list = guitest::FindChild<FXListBox>(modal);
                ASSERT_NE(list, nullptr);
                shown = list->getCurrentItem();
                for (int i = 0; i < list->getNumItems(); ++i)
                    items.push_back(list->getItemText(i).text());
                modal->handle(nullptr, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
            });
        EXPECT_TRUE(accepted) << c.stored;
        EXPECT_EQ(title, "Program options");
        EXPECT_EQ(items, (std::vector<std::string>{"System default", "English", "German"}));
        EXPECT_EQ(shown, c.shown) << c.stored;
        EXPECT_EQ(StoredLocale(), c.accepted) << c.stored;
        EXPECT_EQ(TheApp().GetSettings().GetLocale(), c.accepted) << c.stored;
    }
}

TEST(OptionWindow, ChoosingAnotherLanguage)
{
    TheApp().GetSettings().SetLocale("");
    for (const auto& choice : {std::make_pair(2, "de"), std::make_pair(1, "en"), std::make_pair(0, "")})
    {
        RunDialog(
            [&](FXWindow* modal)
            {
                FXListBox* list = guitest::FindChild<FXListBox>(modal);
                list->setCurrentItem(choice.first, TRUE);
                modal->handle(nullptr, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
            });
        EXPECT_EQ(StoredLocale(), choice.second);
    }
}

TEST(OptionWindow, CancelStoresNothing)
{
    TheApp().GetSettings().SetLocale("fr");
    const bool accepted = RunDialog(
        [&](FXWindow* modal)
        {
            guitest::FindChild<FXListBox>(modal)->setCurrentItem(2, TRUE);
            modal->handle(nullptr, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
        });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(StoredLocale(), "fr");
    EXPECT_EQ(TheApp().GetSettings().GetLocale(), "fr");
}

} // namespace
