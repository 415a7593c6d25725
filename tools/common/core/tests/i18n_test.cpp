#include "i18n.h"

#include <gtest/gtest.h>

namespace
{

// A translation is used only when printf takes the same arguments from it as from the
// English text; else the English text is, so that no caller reads arguments it never passed.
TEST(AgreeingTranslation, KeepsOnlyTranslationsThatTakeTheSameArguments)
{
    struct Case
    {
        const char* english;
        const char* translated;
        bool used;
    };
    const Case cases[] = {
        {"Open", "Öffnen", true},
        {"File <%s> could not be opened.", "Datei <%s> konnte nicht geöffnet werden.", true},
        {"-%s is longer than %d characters.", "-%s ist länger als %d Zeichen.", true},
        {"%s of %d", "%2$d von %1$s", true},
        {"%5.2f%%", "%-8.3e %%", true},
        {"0x%08X", "%x", true},
        {"%*d", "%*i", true},
        {"%s failed: %m", "%s ist fehlgeschlagen", true},
        {"100% sure", "100% sicher", true}, // "% s": one string argument in both
        {"File <%s> could not be opened.", "%s%s%s%s%s%s%s%s", false},
        {"File <%s> could not be opened.", "Datei konnte nicht geöffnet werden.", false},
        {"Open", "%s", false},
        {"-%s is longer than %d characters.", "-%d ist länger als %s Zeichen.", false},
        {"%d", "%ld", false},
        {"%s", "%s%n", false},
        {"%*d", "%d", false},
        {"%s of %d", "%2$d von %s", false}, // numbered and unnumbered arguments mixed
        {"%s and %s", "%2$s und", false},   // a numbered argument left out
        {"100%", "100%%", false},           // a lone '%' printed as it stands must stay
        {"%s", "%s %y", false},
    };
    for (const Case& c : cases)
    {
        EXPECT_STREQ(AgreeingTranslation(c.english, c.translated), c.used ? c.translated : c.english)
            << c.english << " / " << c.translated;
    }
    EXPECT_STREQ(AgreeingTranslation("Open", nullptr), "Open");
}

} // namespace
