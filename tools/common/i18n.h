// Marks a user-visible text for translation and looks it up in the program's message catalogue.
#pragma once

#include <libintl.h>

#define _(s) gettext(s)
