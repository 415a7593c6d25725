// Every text of the panels and dialogs shows whole, in English and in German: each label and
// button is at least as wide as its text in its font, and each field as wide as what it holds.
// The panels are laid out and shown on the test run's display, as the program shows them.
#include <gtest/gtest.h>

#include "chipwrightapp.h"
#include "dialogtestsupport.h"
#include "digitalio.h"
#include "fxgettexttranslator.h"
#include "guitest.h"
#include "hexfile.h"
#include "programmerinfo.h"
#include "programmerwindow.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace FX;

GUITEST_IMPLEMENT

namespace
{

// The widest line of text in font.
FXint TextWidth(FXFont* font, const FXString& text)
{
    FXint widest = 0;
    std::istringstream lines(text.text());
    for (std::string line; std::getline(lines, line);)
        widest = FXMAX(widest, font->getTextWidth(line.c_str(), static_cast<FXuint>(line.size())));
    return widest;
}

// What does not show whole among the visible labels, buttons and text fields under window, one
// line each with the text, its width and the room it has; empty when everything fits.
std::string Clipped(FXWindow* window)
{
    std::string clipped;
    for (FXWindow* child = window->getFirst(); child != nullptr; child = child->getNext())
    {
        if (!child->shown())
            continue;
        if (child->isMemberOf(FXMETACLASS(FXLabel)))
        {
            auto* label = static_cast<FXLabel*>(child);
            const FXint frame = label->getPadLeft() + label->getPadRight() + 2 * label->getBorderWidth();
            if (label->getIcon() == nullptr)
            {
                const FXint text = TextWidth(label->getFont(), label->getText());
                if (label->getWidth() - frame < text)
                    clipped += "label \"" + std::string(label->getText().text()) + "\": text " +
                               std::to_string(text) + " px, room " +
                               std::to_string(label->getWidth() - frame) + " px\n";
            }
            else if (label->getWidth() < label->FXLabel::getDefaultWidth())
            {
                clipped += "label with icon \"" + std::string(label->getText().text()) + "\": needs " +
                           std::to_string(label->FXLabel::getDefaultWidth()) + " px, has " +
                           std::to_string(label->getWidth()) + " px\n";
            }
        }
        else if (child->isMemberOf(FXMETACLASS(FXTextField)))
        {
            auto* field = static_cast<FXTextField*>(child);
            const FXint room =
                field->getWidth() - field->getPadLeft() - field->getPadRight() - 2 * field->getBorderWidth();
            const FXint text = TextWidth(field->getFont(), field->getText());
            if (room < text)
                clipped += "field \"" + std::string(field->getText().text()) + "\": text " +
                           std::to_string(text) + " px, room " + std::to_string(room) + " px\n";
        }
        clipped += Clipped(child);
    }
    return clipped;
}

// The language of a case: switched for the texts looked up while the windows are built.
class Language
{
public:
    explicit Language(const char* language) { EXPECT_EQ(g_oGetTextLocale.SetLanguage(language), 0); }
    ~Language() { g_oGetTextLocale.SetLanguage("en"); }
};

const char* const kLanguages[] = {"en", "de"};

// The program's application object (the panels read its settings and type list) on the
// display, with a fresh HOME.
class TextFit : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pProgram = std::make_unique<dialogtest::ProgramApp>("chipwright-textfit-");
        s_pApp = s_pProgram->Get();
    }
    static void TearDownTestSuite()
    {
        s_pApp = nullptr;
        s_pProgram.reset();
    }

    // Shows window at its own size and lets the layout settle.
    static void Show(FXTopWindow* window)
    {
        window->create();
        window->show(PLACEMENT_SCREEN);
        // The toolkit lays a window out in an idle chore after a change.
        s_pApp->runWhileEvents();
    }

    static CChipwrightApp* s_pApp;
    static std::unique_ptr<dialogtest::ProgramApp> s_pProgram;
};

CChipwrightApp* TextFit::s_pApp = nullptr;
std::unique_ptr<dialogtest::ProgramApp> TextFit::s_pProgram;

TEST_F(TextFit, ProgrammerDialogInEachModeAndLanguage)
{
    CHexfile image;
    image.SetFileName("/tmp/an image with a rather long name.hex");
    const ProgrammerMode modes[] = {MODE_READ, MODE_WRITE, MODE_CLEAR};
    for (const char* language : kLanguages)
    {
        Language switched(language);
        for (ProgrammerMode mode : modes)
        {
            SCOPED_TRACE(std::string(language) + " mode " + std::to_string(mode));
            auto* owner = new FXMainWindow(s_pApp, "owner");
            owner->create();
            auto* dialog = new CProgrammerWindow(owner, s_pApp->GetSettings(), &image, mode);
            Show(dialog);
            EXPECT_EQ(Clipped(dialog), "");
            delete owner;
        }
    }
}

TEST_F(TextFit, DigitalIOPanelInEachLanguage)
{
    // 1: the I2C adapter (digital registers only); 7: the analog-input adapter (with its
    // analog registers).
    for (const char* language : kLanguages)
    {
        Language switched(language);
        for (int deviceType : {1, 7})
        {
            SCOPED_TRACE(std::string(language) + " device type " + std::to_string(deviceType));
            auto* window = new FXMainWindow(s_pApp, "digital io");
            new CDigitalIO(window, "192.168.100.254", deviceType, 8, 8, true);
            Show(window);
            EXPECT_EQ(Clipped(window), "");
            delete window;
        }
    }
}

} // namespace
