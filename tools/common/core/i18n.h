// Marking of user-visible texts. _("text") looks the English text up in the program's
// domain where it is used; N_("text") only marks a text (a table entry) for the
// catalogue, to be looked up later with _(). The catalogue test extracts both forms
// and gettext() itself from the sources.
#pragma once

#include <libintl.h>

#ifndef _
#define _(text) gettext(text)
#endif
#ifndef N_
#define N_(text) text
#endif
