#include "fxgettexttranslator.h"

#include "i18n.h"
#include "velpath.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <libintl.h>

using namespace FX;

FXIMPLEMENT(FXGetTextTranslator, FXTranslator, nullptr, 0)

FXGetTextTranslator::FXGetTextTranslator(FXApp* app) : FXTranslator(app)
{
    BindSoundTextDomain("FX", GetModuleDirectory());
    bind_textdomain_codeset("FX", "utf-8");
}

const FXchar* FXGetTextTranslator::tr(const FXchar*, const FXchar* message, const FXchar*) const
{
    return AgreeingTranslation(message, dgettext("FX", message));
}
