// Marking of user-visible texts. _("text") looks the English text up in the program's
// domain where it is used; N_("text") only marks a text (a table entry) for the
// catalogue, to be looked up later with _(). The catalogue test extracts both forms
// and gettext() itself from the sources.
#pragma once

#include <libintl.h>

// The translation when it asks printf for the same arguments as english, else english:
// callers use texts as printf formats, and a damaged catalogue must not turn them into
// reads of arguments that were never passed. Either text may be a plain one.
const char* AgreeingTranslation(const char* english, const char* translated);

// gettext of the program's domain, kept to translations that agree with their English text.
inline const char* TranslatedText(const char* english)
{
    return AgreeingTranslation(english, gettext(english));
}

#ifndef _
#define _(text) TranslatedText(text)
#endif
#ifndef N_
#define N_(text) text
#endif
