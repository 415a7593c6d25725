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

// FOX 1.6 labels the MDI window menu and the MDI buttons (a document window's title buttons, those
// of the menu bar) with fixed English texts, without asking its translator. This gives every such
// control in window and below it (window may be the MDI menu itself) the application translator's
// text for FOX's English one.
void TranslateMDIControls(FX::FXWindow* window);
