// The toolkit translator that sends FOX's own texts to the "FX" domain. The program's text
// domain and its language are CGetTextLocale's (gettextlocale.h).
#pragma once

#include <fx.h>
// fx.h of FOX 1.6 leaves the translator out.
#include <FXTranslator.h>

#include "gettextlocale.h"

#include <string>

class FXGetTextTranslator : public FX::FXTranslator
{
    FXDECLARE(FXGetTextTranslator)
public:
    explicit FXGetTextTranslator(FX::FXApp* app);

    // Toolkit texts are looked up in the "FX" domain; context and hint do not matter,
    // so one English text has one translation in every toolkit class.
    const FX::FXchar* tr(const FX::FXchar* context, const FX::FXchar* message,
                         const FX::FXchar* hint = nullptr) const override;

protected:
    FXGetTextTranslator() = default;
};
