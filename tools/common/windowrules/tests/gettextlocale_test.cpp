/*
 * Tests the gettext wrapper and the catalogue check that guards it. The first tests cover language
 * switching, the fallback to English texts when a domain has no catalogue, the folder kept when a
 * domain is bound with no folder, and instance counting. A compiled catalogue is then damaged one
 * field at a time, and IsSoundCatalogue must refuse each damaged copy and accept the sound forms.
 * The last test shows that only a sound catalogue is bound. Tests using the fixture share the
 * process-wide g_oGetTextLocale, so its language is reset after each one.
 */
#include "compiledcatalogue.h"
#include "gettextlocale.h"
#include "testfiles.h"
#include "testtempdir.h"
#include "velpath.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <libintl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Every test leaves the process in English, whatever it switched to.
class GetTextLocaleTest : public ::testing::Test
{
protected:
    // g_oGetTextLocale is global, so a language set here would carry into every later test.
    void TearDown() override { g_oGetTextLocale.SetLanguage("en"); }
};

TEST_F(GetTextLocaleTest, NumbersStayInTheCForm)
{
    ASSERT_EQ(g_oGetTextLocale.SetLanguage("de"), 0);
    // Switching to German must leave LC_NUMERIC alone, or "%.1f" would print "3,5".
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 3.5);
    EXPECT_STREQ(text, "3.5");
}

TEST_F(GetTextLocaleTest, MissingCataloguesGiveEnglish)
{
    // The folder holds no language subfolders, so libintl finds no catalogue for this domain.
    const std::string empty = testsupport::MakeTempDir("chipwright-nocat-");
    CGetTextLocale locale;
    locale.BindTextDomain("ChipwrightEmpty", empty.c_str());
    locale.BindTextDomainCodeset("ChipwrightEmpty", "utf-8");
    ASSERT_EQ(g_oGetTextLocale.SetLanguage("de"), 0);
    EXPECT_STREQ(dgettext("ChipwrightEmpty", "Error"), "Error");
    // A text unknown to the default domain comes back unchanged.
    EXPECT_STREQ(gettext("not a text of the program"), "not a text of the program");
    EXPECT_TRUE(testsupport::RemoveTree(empty));
}

TEST_F(GetTextLocaleTest, BindingKeepsTheLastFolderForAnEmptyOne)
{
    // Counting relative to the value at the start keeps the test independent of other live
    // instances, the global one included.
    const int before = CGetTextLocale::GetInstances();
    {
        CGetTextLocale locale;
        EXPECT_EQ(CGetTextLocale::GetInstances(), before + 1);
        const std::string module = GetModuleDirectory();
        ASSERT_FALSE(module.empty());
        EXPECT_EQ(module.back(), '/');
        // A new object is bound to the module folder, which ends in '/'.
        EXPECT_EQ(locale.GetDirectory(), module);

        const std::string other = testsupport::MakeTempDir("chipwright-bind-");
        struct BindCase
        {
            const char* directory;
            std::string expected;
        };
        // Null and empty both keep the current folder: first the module folder, then the other
        // folder once it has been bound.
        const BindCase cases[] = {
            {nullptr, module}, {"", module}, {other.c_str(), other}, {nullptr, other}, {"", other},
        };
        for (const auto& c : cases)
        {
            EXPECT_EQ(locale.BindTextDomain("ChipwrightBind", c.directory), c.expected);
            EXPECT_EQ(locale.GetDirectory(), c.expected);
            // Asking libintl with a null folder returns its binding, which shows the call reached
            // libintl.
            EXPECT_STREQ(bindtextdomain("ChipwrightBind", nullptr), c.expected.c_str());
        }
        EXPECT_EQ(locale.BindTextDomainCodeset("ChipwrightBind", "utf-8"), "utf-8");
        // A null codeset only queries and returns the last one set.
        EXPECT_EQ(locale.BindTextDomainCodeset("ChipwrightBind", nullptr), "utf-8");
        EXPECT_TRUE(testsupport::RemoveTree(other));
        // Cleanup is counted once, however often it is called.
        locale.Cleanup();
        EXPECT_EQ(CGetTextLocale::GetInstances(), before);
    }
    // The destructor after an explicit Cleanup must not lower the count again.
    EXPECT_EQ(CGetTextLocale::GetInstances(), before);
    // The program's domain stays the default one.
    EXPECT_STREQ(textdomain(nullptr), "Chipwright");
}

using testsupport::CompiledCatalogue;

// libintl follows the tables of a catalogue unchecked; every way they can point outside
// the file, or send a lookup round for ever, keeps the catalogue from being read.
TEST(CatalogueCheck, RefusesCataloguesWhoseTablesLeaveTheFile)
{
    const CompiledCatalogue original;
    ASSERT_TRUE(original.Valid());
    // Index of the last string, so one case damages the final table entry.
    const std::uint32_t last = original.Strings() - 1;
    struct Case
    {
        const char* name;
        std::function<void(CompiledCatalogue&)> damage;
        bool sound;
    };
    // Header words sit at offsets 0 to 24 (magic, revision, count, the original and translation
    // table offsets, hash size, hash offset). Each table entry is a length word followed by an
    // offset word, which is why some cases write at entry + 4.
    const Case cases[] = {
        {"as compiled", [](CompiledCatalogue&) {}, true},
        {"other byte order", [](CompiledCatalogue& c) { c.SwapByteOrder(); }, true},
        {"without a hash table", [](CompiledCatalogue& c) { c.SetWord(20, 0); }, true},
        {"short header", [](CompiledCatalogue& c) { c.m_oData.resize(20); }, false},
        {"empty", [](CompiledCatalogue& c) { c.m_oData.clear(); }, false},
        {"magic", [](CompiledCatalogue& c) { c.SetWord(0, 0x950412dfu); }, false},
        {"revision", [](CompiledCatalogue& c) { c.SetWord(4, 1u << 16); }, false},
        {"count beyond the tables", [](CompiledCatalogue& c) { c.SetWord(8, 0x10000000u); }, false},
        {"original table outside", [](CompiledCatalogue& c) { c.SetWord(12, 0xfffffff0u); }, false},
        {"translation table outside", [](CompiledCatalogue& c) { c.SetWord(16, 0x7ffffff0u); }, false},
        {"table not aligned", [](CompiledCatalogue& c) { c.SetWord(16, c.Word(16) + 1); }, false},
        {"one translation's offset",
         [=](CompiledCatalogue& c) { c.SetWord(c.Translation(last) + 4, 0x7ffffff0u); }, false},
        {"one original's offset", [=](CompiledCatalogue& c) { c.SetWord(c.Original(1) + 4, 0xfffffff8u); },
         false},
        {"one length past the end",
         [=](CompiledCatalogue& c) { c.SetWord(c.Translation(1), c.Word(c.Translation(1)) + 0x100000u); },
         false},
        {"a string without its NUL",
         [=](CompiledCatalogue& c) { c.SetWord(c.Original(1), c.Word(c.Original(1)) - 1); }, false},
        {"last string's NUL cut off", [](CompiledCatalogue& c) { c.m_oData.pop_back(); }, false},
        {"hash table outside", [](CompiledCatalogue& c) { c.SetWord(24, 0x7ffffff0u); }, false},
        {"hash size not prime", [](CompiledCatalogue& c) { c.SetWord(20, c.Word(20) - 1); }, false},
        {"hash entry beyond the strings",
         [](CompiledCatalogue& c) { c.SetWord(c.Word(24), c.Strings() + 1); }, false},
        {"hash table without an empty entry",
         [](CompiledCatalogue& c)
         {
             // Every slot set to 1 leaves no empty slot to end a probe.
             for (std::uint32_t i = 0; i < c.Word(20); ++i)
                 c.SetWord(c.Word(24) + 4 * i, 1);
         },
         false},
    };
    testsupport::TempDir dir("chipwright-mo-");
    for (const Case& c : cases)
    {
        // Each case starts from a fresh copy, so only one fault is tested at a time.
        CompiledCatalogue damaged = original;
        c.damage(damaged);
        // Each case writes to the same path, replacing the previous file.
        const std::string path = dir.File("Chipwright.mo");
        ASSERT_TRUE(testsupport::WriteFile(path, damaged.m_oData));
        EXPECT_EQ(IsSoundCatalogue(path), c.sound) << c.name;
    }
    // A file beyond the bound is not read at all; no catalogue of this size is a real one.
    const std::string large = dir.File("large.mo");
    ASSERT_TRUE(testsupport::WriteFile(large, original.m_oData));
    // Extending the file past the bound with zeros must be refused on size alone.
    ASSERT_EQ(truncate(large.c_str(), kMaxCatalogueBytes + 1), 0);
    EXPECT_FALSE(IsSoundCatalogue(large));
    // The bound is inclusive: the same zero-padded file at exactly the bound passes, since its
    // tables still lie inside it.
    ASSERT_EQ(truncate(large.c_str(), kMaxCatalogueBytes), 0);
    EXPECT_TRUE(IsSoundCatalogue(large));
    EXPECT_FALSE(IsSoundCatalogue(dir.File("missing.mo")));
    // A folder is refused, as is a missing file.
    EXPECT_FALSE(IsSoundCatalogue(dir.Path()));
}

// A domain whose catalogue is damaged in any language folder shows its English texts; a sound
// one is used.
TEST_F(GetTextLocaleTest, ADamagedCatalogueIsNotBound)
{
    const CompiledCatalogue original;
    ASSERT_TRUE(original.Valid());
    CompiledCatalogue damaged = original;
    // The second translation's offset now points far outside the file.
    damaged.SetWord(damaged.Translation(1) + 4, 0x7ffffff0u);
    testsupport::TempDir dir("chipwright-bindmo-");
    // libintl looks for <folder>/<language>/LC_MESSAGES/<domain>.mo, so both folders must exist.
    ASSERT_EQ(mkdir(dir.File("de").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.File("de/LC_MESSAGES").c_str(), 0755), 0);
    ASSERT_EQ(g_oGetTextLocale.SetLanguage("de"), 0);
    struct Case
    {
        const char* domain;
        const std::string& catalogue;
        const char* open;
    };
    // The sound catalogue translates "Open" to "Öffnen"; the damaged one must fall back to the
    // source text.
    const Case cases[] = {{"ChipwrightSound", original.m_oData, "Öffnen"},
                          {"ChipwrightDamaged", damaged.m_oData, "Open"}};
    for (const Case& c : cases)
    {
        ASSERT_TRUE(testsupport::WriteFile(dir.File("de/LC_MESSAGES/") + c.domain + ".mo", c.catalogue));
        // Binding happens after the file is written, so the check reads the catalogue under test.
        CGetTextLocale locale;
        locale.BindTextDomain(c.domain, dir.Path().c_str());
        locale.BindTextDomainCodeset(c.domain, "utf-8");
        EXPECT_STREQ(dgettext(c.domain, "Open"), c.open) << c.domain;
    }
}
} // namespace
