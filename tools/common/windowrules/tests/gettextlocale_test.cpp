#include "gettextlocale.h"
#include "testtempdir.h"
#include "velpath.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <libintl.h>
#include <string>

namespace
{

// Every test leaves the process in English, whatever it switched to.
class GetTextLocaleTest : public ::testing::Test
{
protected:
    void TearDown() override { g_oGetTextLocale.SetLanguage("en"); }
};

TEST_F(GetTextLocaleTest, NumbersStayInTheCForm)
{
    ASSERT_EQ(g_oGetTextLocale.SetLanguage("de"), 0);
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 3.5);
    EXPECT_STREQ(text, "3.5");
}

TEST_F(GetTextLocaleTest, MissingCataloguesGiveEnglish)
{
    const std::string empty = testsupport::MakeTempDir("chipwright-nocat-");
    CGetTextLocale locale;
    locale.BindTextDomain("ChipwrightEmpty", empty.c_str());
    locale.BindTextDomainCodeset("ChipwrightEmpty", "utf-8");
    ASSERT_EQ(g_oGetTextLocale.SetLanguage("de"), 0);
    EXPECT_STREQ(dgettext("ChipwrightEmpty", "Error"), "Error");
    EXPECT_STREQ(gettext("not a text of the program"), "not a text of the program");
    EXPECT_TRUE(testsupport::RemoveTree(empty));
}

TEST_F(GetTextLocaleTest, BindingKeepsTheLastFolderForAnEmptyOne)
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
        EXPECT_TRUE(testsupport::RemoveTree(other));
        // Cleanup is counted once, however often it is called.
        locale.Cleanup();
        EXPECT_EQ(CGetTextLocale::GetInstances(), before);
    }
    EXPECT_EQ(CGetTextLocale::GetInstances(), before);
    // The program's domain stays the default one.
    EXPECT_STREQ(textdomain(nullptr), "Chipwright");
}
} // namespace
