/*
 * Routes every toolkit text through the "FX" gettext domain and gives FOX's fixed English MDI
 * labels the application translator's text. The translator binds the domain at construction; tr
 * then looks up only the English message, whatever its context or hint, and passes the catalog's
 * answer through AgreeingTranslation. TranslateMDIControls walks a window tree and checks each
 * window against a table of FOX's MDI texts. It sets a label, tip or help text from the matching
 * "label\ttip\thelp" sections.
 */
#include "fxgettexttranslator.h"

#include "i18n.h"
#include "velpath.h"

#include <libintl.h>

using namespace FX;

FXIMPLEMENT(FXGetTextTranslator, FXTranslator, nullptr, 0)

FXGetTextTranslator::FXGetTextTranslator(FXApp* app) : FXTranslator(app)
{
    // The domain's catalogs are found from the program module's directory, and the utf-8 codeset
    // makes dgettext hand back UTF-8 whatever the locale's own character set is.
    BindSoundTextDomain("FX", GetModuleDirectory());
    bind_textdomain_codeset("FX", "utf-8");
}

const FXchar* FXGetTextTranslator::tr(const FXchar*, const FXchar* message, const FXchar*) const
{
    // dgettext returns message itself when the catalog has no entry, so an untranslated text
    // reaches AgreeingTranslation unchanged.
    return AgreeingTranslation(message, dgettext("FX", message));
}

namespace
{

// FOX's own texts of the MDI controls, with the class that shows them; a menu entry is known
// by its message, a button by its class.
struct CMDIText
{
    const FXMetaClass* pClass;
    FXSelector nSelector;
    const char* pszEnglish;
};

// Each text keeps FOX's "label\ttip\thelp" layout; button rows carry selector 0 because buttons
// are matched by their exact class alone.
const CMDIText kMDITexts[] = {
    {FXMETACLASS(FXMDIMenu), FXMDIClient::ID_MDI_NEXT, "&Next\t\tNext window."},
    {FXMETACLASS(FXMDIMenu), FXMDIClient::ID_MDI_PREV, "&Previous\t\tPrevious window."},
    {FXMETACLASS(FXMDIMenu), FXWindow::ID_MDI_RESTORE, "&Restore\t\tRestore window."},
    {FXMETACLASS(FXMDIMenu), FXWindow::ID_MDI_MINIMIZE, "&Minimize\t\tMinimize window."},
    {FXMETACLASS(FXMDIMenu), FXWindow::ID_MDI_MAXIMIZE, "&Maximize\t\tMaximize window."},
    {FXMETACLASS(FXMDIMenu), FXWindow::ID_MDI_CLOSE, "&Close\t\tClose window."},
    {FXMETACLASS(FXMDIDeleteButton), 0, "\tClose\tClose Window."},
    {FXMETACLASS(FXMDIRestoreButton), 0, "\tRestore\tRestore Window."},
    {FXMETACLASS(FXMDIMaximizeButton), 0, "\tMaximize\tMaximize Window."},
    {FXMETACLASS(FXMDIMinimizeButton), 0, "\tMinimize\tMinimize Window."},
};

// With no translator installed the English text is kept.
FXString Translated(FXWindow* window, const CMDIText& text)
{
    const FXTranslator* translator = window->getApp()->getTranslator();
    return translator != nullptr ? FXString(translator->tr(text.pClass->getClassName(), text.pszEnglish))
                                 : FXString(text.pszEnglish);
}

void TranslateControl(FXWindow* window)
{
    FXWindow* parent = window->getParent();
    for (const CMDIText& text : kMDITexts)
    {
        // A menu entry must be a menu command inside an MDI menu with the table's selector. For
        // "&Next\t\tNext window." section 0 is "&Next" and section 2 is "Next window.".
        if (text.pClass == FXMETACLASS(FXMDIMenu))
        {
            if (parent == nullptr || !parent->isMemberOf(text.pClass) ||
                !window->isMemberOf(FXMETACLASS(FXMenuCommand)) || window->getSelector() != text.nSelector)
                continue;
            const FXString translated = Translated(window, text);
            auto* command = static_cast<FXMenuCommand*>(window);
            command->setText(translated.section('\t', 0));
            command->setHelpText(translated.section('\t', 2));
        }
        else if (window->getMetaClass() == text.pClass)
        {
            const FXString translated = Translated(window, text);
            auto* button = static_cast<FXButton*>(window);
            button->setTipText(translated.section('\t', 1));
            button->setHelpText(translated.section('\t', 2));
        }
    }
}

} // namespace

// The window itself is handled before its children, depth first, so the whole subtree below it is
// covered.
void TranslateMDIControls(FXWindow* window)
{
    TranslateControl(window);
    for (FXWindow* child = window->getFirst(); child != nullptr; child = child->getNext())
        TranslateMDIControls(child);
}
