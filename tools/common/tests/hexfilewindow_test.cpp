#include "hexfilewindow.h"

#include "editbytevalues.h"
#include "gettextlocale.h"
#include "guitest.h"
#include "testfiles.h"

#include <fxkeys.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace FX;

GUITEST_IMPLEMENT

namespace
{

// ---------------------------------------------------------------------------------
// Real windows (the slicing and the window's values alone are checked by hexdumpprogress_test,
// hexfilepatterns_test and editbytevalues_test)

FXString Text(FXText* text)
{
    return text->getText();
}

int LineCount(FXText* text)
{
    const FXString all = text->getText();
    return static_cast<int>(std::count(all.text(), all.text() + all.length(), '\n'));
}

// A main window with an MDI client, as the program builds it, and a temporary folder.
class HexfileWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_app = guitest::App::Get();
        m_dir = testsupport::MakeTempDir("hexwin-");
        m_main = new FXMainWindow(m_app, "test", nullptr, nullptr, DECOR_ALL, 0, 0, 800, 600);
        m_client = new FXMDIClient(m_main, LAYOUT_FILL_X | LAYOUT_FILL_Y);
        m_main->create();
        m_main->show(PLACEMENT_SCREEN);
        m_app->reg().deleteEntry("SETTINGS", "LastEditOffset");
    }
    void TearDown() override
    {
        delete m_main;
        guitest::RemoveTree(m_dir);
    }

    CHexfileWindow* Open(CHexfile* image)
    {
        CHexfileWindow* window = new CHexfileWindow(image, m_client, nullptr, nullptr);
        window->create();
        m_client->setActiveChild(window);
        return window;
    }

    static CHexfile* Image(uint64_t start, uint32_t size, const char* name = "image.hex")
    {
        auto* image = new CHexfile();
        std::vector<unsigned char> bytes(size);
        for (uint32_t i = 0; i < size; ++i)
            bytes[i] = static_cast<unsigned char>(i);
        image->AddBlock(start, bytes.data(), size);
        image->UpdateAddressRange(); // as the loaders leave an image
        image->SetFileName(name);
        return image;
    }

    static bool EndsWith(const FXString& text, const std::string& tail)
    {
        const std::string s(text.text());
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }

    FXApp* m_app = nullptr;
    std::string m_dir;
    FXMainWindow* m_main = nullptr;
    FXMDIClient* m_client = nullptr;
};

TEST_F(HexfileWindowTest, FirstSliceAtOnceTheRestFromTheTimer)
{
    // 16000 lines: complete at once, no timer, no " finished:".
    CHexfileWindow* exact = Open(Image(0, 16000 * 16, "exact.hex"));
    EXPECT_EQ(LineCount(exact->GetTextWidget()), 16000);
    EXPECT_EQ(exact->GetFillPosition(), 16000u * 16 - 1);

    // One byte more: the 16001st line comes from the timer, then the title says so.
    CHexfileWindow* more = Open(Image(0, 16000 * 16 + 1, "more.hex"));
    EXPECT_EQ(LineCount(more->GetTextWidget()), 16000);
    EXPECT_EQ(more->getTitle(), "more.hex");
    ASSERT_TRUE(guitest::PumpUntil([&] { return EndsWith(more->getTitle(), " finished:"); }));
    EXPECT_EQ(more->getTitle(), "more.hex finished:");
    EXPECT_EQ(LineCount(more->GetTextWidget()), 16001);
    EXPECT_EQ(exact->getTitle(), "exact.hex");

    // A larger image arrives in several slices and ends with the last byte.
    CHexfileWindow* large = Open(Image(0, 100000 * 16 + 5, "large.hex"));
    ASSERT_TRUE(guitest::PumpUntil([&] { return EndsWith(large->getTitle(), " finished:"); }));
    EXPECT_EQ(LineCount(large->GetTextWidget()), 100001);
    const FXString all = Text(large->GetTextWidget());
    std::vector<char> last(200, '\0');
    large->GetHexfile()->Dump(last.data(), 16, 100000 * 16, 100000 * 16 + 4);
    EXPECT_TRUE(EndsWith(all, last.data()));
}

TEST_F(HexfileWindowTest, UnalignedImageAndNullImage)
{
    CHexfileWindow* window = Open(Image(0x8, 24));
    EXPECT_EQ(LineCount(window->GetTextWidget()), 2);
    std::vector<char> expected(300, '\0');
    window->GetHexfile()->Dump(expected.data(), 16, 0x8, 0x1F);
    EXPECT_EQ(std::string(Text(window->GetTextWidget()).text()), std::string(expected.data()));

    CHexfileWindow* empty = Open(nullptr);
    EXPECT_EQ(empty->getTitle(), "<unsaved data>");
    EXPECT_EQ(Text(empty->GetTextWidget()), "");
}

TEST_F(HexfileWindowTest, ClosingWhileSlicesArePendingStopsTheTimer)
{
    CHexfileWindow* window = Open(Image(0, 200000 * 16));
    ASSERT_TRUE(window->GetFillPosition() < 200000u * 16 - 1);
    delete window;
    // Long enough for the 100 ms timer to have fired; it must find nothing to call.
    bool waited = false;
    const auto end = guitest::Clock::now() + std::chrono::milliseconds(300);
    EXPECT_FALSE(guitest::PumpUntil([&] { return waited = guitest::Clock::now() > end, false; },
                                    std::chrono::milliseconds(300)));
    EXPECT_TRUE(waited);
}

TEST_F(HexfileWindowTest, InfoShowsTheImageTextLiterally)
{
    CHexfileWindow* window = Open(Image(0, 32, "100%s%d.hex"));
    FXString shown;
    guitest::ModalAnswer answer(
        [&](FXWindow* modal)
        {
            EXPECT_EQ(modal->getMetaClass(), FXMETACLASS(FXMessageBox));
            EXPECT_EQ(static_cast<FXTopWindow*>(modal)->getTitle(), "Hex data info");
            FXLabel* label = guitest::FindChild<FXLabel>(modal, [](FXLabel* l)
                                                         { return l->getText().find("Filename") >= 0; });
            if (label != nullptr)
                shown = label->getText();
            modal->handle(modal, FXSEL(SEL_COMMAND, FXMessageBox::ID_CLICKED_OK), nullptr);
        });
    m_client->handle(m_main, FXSEL(SEL_COMMAND, CHexfileWindow::ID_INFO), nullptr);
    EXPECT_TRUE(answer.Answered());
    EXPECT_EQ(std::string(shown.text()), window->GetHexfile()->GetInfoText());
}

TEST_F(HexfileWindowTest, SaveAsWritesThePatternsFormatAndRemembersIt)
{
    CHexfileWindow* window = Open(Image(0, 64));
    const std::string name = m_dir + "/chosen.hex"; // the extension does not decide the format
    int patternShown = -1;
    std::string patterns;
    {
        guitest::ModalAnswer answer(
            [&](FXWindow* modal)
            {
                auto* dialog = static_cast<FXFileDialog*>(modal);
                patternShown = dialog->getCurrentPattern();
                patterns = dialog->getPatternList().text();
                dialog->setCurrentPattern(1);
                dialog->setFilename(name.c_str());
                dialog->handle(dialog, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
            });
        m_client->handle(m_main, FXSEL(SEL_COMMAND, CHexfileWindow::ID_SAVE_AS), nullptr);
        EXPECT_TRUE(answer.Answered());
    }
    EXPECT_EQ(patternShown, 0);
    EXPECT_EQ(patterns, "Intel format(*.hex,*.*)\nMotorola format(*.s19,*.*)\nBinary format(*.bin,*.*)");
    const std::string written = testsupport::ReadFile(name);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written[0], 'S') << "S-records whatever the extension";
    EXPECT_EQ(window->getTitle(), FXString(name.c_str()));

    // The next Save As of this window starts with the Motorola pattern; cancelling changes nothing.
    {
        guitest::ModalAnswer answer(
            [&](FXWindow* modal)
            {
                patternShown = static_cast<FXFileDialog*>(modal)->getCurrentPattern();
                modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
            });
        m_client->handle(m_main, FXSEL(SEL_COMMAND, CHexfileWindow::ID_SAVE_AS), nullptr);
    }
    EXPECT_EQ(patternShown, 1);
    EXPECT_EQ(window->getTitle(), FXString(name.c_str()));

    // A new window starts with the Intel pattern.
    Open(Image(0, 16));
    {
        guitest::ModalAnswer answer(
            [&](FXWindow* modal)
            {
                patternShown = static_cast<FXFileDialog*>(modal)->getCurrentPattern();
                modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
            });
        m_client->handle(m_main, FXSEL(SEL_COMMAND, CHexfileWindow::ID_SAVE_AS), nullptr);
    }
    EXPECT_EQ(patternShown, 0);
}

TEST_F(HexfileWindowTest, FailingSaveShowsTheErrorAndKeepsTheTitle)
{
    CHexfileWindow* window = Open(Image(0, 16, "kept.hex"));
    // A file that exists but cannot be written, not even by root.
    const std::string name = "/proc/version";
    FXString message;
    // The error box follows the file dialog; its guard is armed only once the file dialog is answered.
    std::unique_ptr<guitest::ModalAnswer> box;
    guitest::ModalAnswer dialog(
        [&](FXWindow* modal)
        {
            box = std::make_unique<guitest::ModalAnswer>(
                [&](FXWindow* error)
                {
                    EXPECT_EQ(std::string(static_cast<FXTopWindow*>(error)->getTitle().text()), "File-Error");
                    FXLabel* label = guitest::FindChild<FXLabel>(
                        error, [](FXLabel* l) { return l->getText().find("/proc/version") >= 0; });
                    if (label != nullptr)
                        message = label->getText();
                    error->handle(error, FXSEL(SEL_COMMAND, FXMessageBox::ID_CLICKED_OK), nullptr);
                });
            auto* file = static_cast<FXFileDialog*>(modal);
            file->setCurrentPattern(2);
            file->setFilename(name.c_str());
            file->handle(file, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
        });
    m_client->handle(m_main, FXSEL(SEL_COMMAND, CHexfileWindow::ID_SAVE_AS), nullptr);
    EXPECT_TRUE(dialog.Answered());
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->Answered());
    EXPECT_EQ(std::string(message.text()), window->GetHexfile()->GetErrorText());
    EXPECT_EQ(std::string(window->getTitle().text()), "kept.hex");
}

// Finds the edit dialog's fields: offset, hex value, decimal value.
struct EditFields
{
    FXTextField* offset = nullptr;
    FXTextField* hex = nullptr;
    FXTextField* decimal = nullptr;
    FXSlider* slider = nullptr;
};

EditFields FindEditFields(FXWindow* dialog)
{
    EditFields fields;
    std::vector<FXTextField*> all;
    guitest::FindChild<FXTextField>(dialog,
                                    [&](FXTextField* f)
                                    {
                                        all.push_back(f);
                                        return false;
                                    });
    if (all.size() == 3)
    {
        fields.offset = all[0];
        fields.hex = all[1];
        fields.decimal = all[2];
    }
    fields.slider = guitest::FindChild<FXSlider>(dialog);
    return fields;
}

// Types text into a field as the user does, ending with Enter.
void Type(FXTextField* field, const char* text)
{
    field->setText(text);
    field->getTarget()->handle(field, FXSEL(SEL_COMMAND, field->getSelector()), (void*)text);
}

TEST_F(HexfileWindowTest, EditByteAddsABlockAndRebuildsTheDump)
{
    CHexfileWindow* window = Open(Image(0, 256));
    m_app->reg().writeIntEntry("SETTINGS", "LastEditOffset", 0x10);
    std::string shownOffset, shownHex, shownDecimal;
    guitest::ModalAnswer answer(
        [&](FXWindow* modal)
        {
            EditFields f = FindEditFields(modal);
            ASSERT_NE(f.offset, nullptr);
            shownOffset = f.offset->getText().text();
            shownHex = f.hex->getText().text();
            shownDecimal = f.decimal->getText().text();
            Type(f.offset, "0x100");
            // The value fields follow each other.
            Type(f.decimal, "171");
            m_app->forceRefresh();
            EXPECT_EQ(std::string(f.hex->getText().text()), "0xAB");
            EXPECT_EQ(f.slider->getValue(), SliderPositionOfOffset(0x100));
            modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
        });
    m_client->handle(m_main, FXSEL(SEL_COMMAND, CHexfileWindow::ID_EDIT_BYTE), nullptr);
    EXPECT_TRUE(answer.Answered());
    EXPECT_EQ(shownOffset, "0x10");
    EXPECT_EQ(shownHex, "0x10");
    EXPECT_EQ(shownDecimal, "16");
    CHexfile* image = window->GetHexfile();
    EXPECT_EQ(image->GetMaxAddress(), 0x100u);
    EXPECT_EQ(image->GetByte(0x100), 0xAB);
    EXPECT_EQ(image->GetByte(0x10), 0x10) << "the byte at the old offset stays";
    EXPECT_EQ(m_app->reg().readIntEntry("SETTINGS", "LastEditOffset", -1), 0x100);
    EXPECT_EQ(LineCount(window->GetTextWidget()), 17);
    EXPECT_NE(std::string(Text(window->GetTextWidget()).text()).find("AB"), std::string::npos);

    // Cancel: neither the image nor the stored offset change.
    guitest::ModalAnswer cancel(
        [&](FXWindow* modal)
        {
            EditFields f = FindEditFields(modal);
            shownOffset = f.offset->getText().text();
            shownHex = f.hex->getText().text();
            Type(f.offset, "0x5");
            Type(f.hex, "0x1FF");
            modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
        });
    m_client->handle(m_main, FXSEL(SEL_COMMAND, CHexfileWindow::ID_EDIT_BYTE), nullptr);
    EXPECT_EQ(shownOffset, "0x100");
    EXPECT_EQ(shownHex, "0xAB");
    EXPECT_EQ(image->GetByte(0x5), 0x05);
    EXPECT_EQ(m_app->reg().readIntEntry("SETTINGS", "LastEditOffset", -1), 0x100);
}

// Whenever the offset changes, typed or by the slider, the value fields show the byte the image
// holds there (or say that none is there), and Accept writes what they show at the offset shown.
TEST_F(HexfileWindowTest, EditByteShowsTheByteOfEveryNewOffset)
{
    auto* image = new CHexfile();
    const unsigned char low[] = {0xEE, 0x34};
    const unsigned char high[] = {0x00, 0x01, 0x02, 0x77};
    image->AddBlock(0x1234, low, sizeof low);
    image->AddBlock(0x30000, high, sizeof high);
    image->UpdateAddressRange();
    image->SetFileName("two.hex");
    CHexfileWindow* window = Open(image);
    m_app->reg().writeIntEntry("SETTINGS", "LastEditOffset", 0x1234);
    std::vector<std::string> shown;
    guitest::ModalAnswer answer(
        [&](FXWindow* modal)
        {
            EditFields f = FindEditFields(modal);
            FXLabel* held = guitest::FindChild<FXLabel>(
                modal,
                [](FXLabel* l) { return l->getMetaClass() == FXMETACLASS(FXLabel) && l->getTarget(); });
            if (held == nullptr)
            {
                ADD_FAILURE() << "nothing says whether the offset holds a byte";
                modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
                return;
            }
            const auto note = [&](const char* step)
            {
                m_app->forceRefresh();
                shown.push_back(std::string(step) + " " + f.offset->getText().text() + " " +
                                f.hex->getText().text() + " " + f.decimal->getText().text() + " [" +
                                held->getText().text() + "]");
            };
            note("opened");
            Type(f.offset, "0x1235");
            note("typed");
            f.slider->setValue(3);
            f.slider->getTarget()->handle(f.slider, FXSEL(SEL_CHANGED, f.slider->getSelector()),
                                          reinterpret_cast<void*>(static_cast<FXival>(3)));
            note("slid");
            Type(f.offset, "0x40000");
            note("gap");
            Type(f.hex, "0x5");
            note("value");
            Type(f.offset, "0x40000"); // the same offset again keeps the value typed
            note("again");
            Type(f.offset, "0x30003");
            note("back");
            modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
        });
    m_client->handle(m_main, FXSEL(SEL_COMMAND, CHexfileWindow::ID_EDIT_BYTE), nullptr);
    ASSERT_TRUE(answer.Answered());
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "opened 0x1234 0xEE 238 []", "typed 0x1235 0x34 52 []", "slid 0x30003 0x77 119 []",
                         "gap 0x40000 0x0 0 [no byte at this offset yet]",
                         "value 0x40000 0x5 5 [no byte at this offset yet]",
                         "again 0x40000 0x5 5 [no byte at this offset yet]", "back 0x30003 0x77 119 []"}));
    CHexfile* edited = window->GetHexfile();
    EXPECT_EQ(edited->GetByte(0x30003), 0x77) << "Accept wrote a byte the fields did not show";
    EXPECT_EQ(edited->GetByte(0x1234), 0xEE);
    EXPECT_EQ(edited->GetMaxAddress(), 0x30003u) << "no byte was added at the offset left";
    EXPECT_EQ(m_app->reg().readIntEntry("SETTINGS", "LastEditOffset", -1), 0x30003);
}

// A mouse event at x on the slider, as the toolkit delivers it.
void Mouse(FXSlider* slider, FXSelector type, FXint x)
{
    FXEvent event;
    event.type = type;
    event.win_x = x;
    event.win_y = slider->getHeight() / 2;
    event.state = type == SEL_LEFTBUTTONPRESS || type == SEL_MOTION ? LEFTBUTTONMASK : 0;
    event.click_button = LEFTBUTTON;
    event.click_count = 1;
    slider->handle(slider, FXSEL(type, 0), &event);
}

// The slider spans every offset: dragging its thumb half-way sets the offset of that position
// (not 0), a click in the trough moves it one step, and Accept edits the byte it shows.
TEST_F(HexfileWindowTest, EditByteSliderDragAndTroughClickSetTheOffset)
{
    CHexfileWindow* window = Open(Image(0, 256));
    m_app->reg().writeIntEntry("SETTINGS", "LastEditOffset", 0x10);
    FXint dragged = -1;
    std::string afterDrag, afterClick;
    guitest::ModalAnswer answer(
        [&](FXWindow* modal)
        {
            EditFields f = FindEditFields(modal);
            FXSlider* slider = f.slider;
            EXPECT_EQ(slider->getValue(), 0);
            const FXint left = slider->getBorderWidth() + slider->getPadLeft() + 2;
            const FXint travel = slider->getWidth() - 2 * slider->getBorderWidth() - slider->getPadLeft() -
                                 slider->getPadRight() - 4 - slider->getHeadSize();
            const FXint grip = left + slider->getHeadSize() / 2;
            Mouse(slider, SEL_LEFTBUTTONPRESS, grip);
            Mouse(slider, SEL_MOTION, grip + travel / 4);
            Mouse(slider, SEL_MOTION, grip + travel / 2);
            Mouse(slider, SEL_LEFTBUTTONRELEASE, grip + travel / 2);
            m_app->forceRefresh();
            dragged = slider->getValue();
            afterDrag = f.offset->getText().text();

            Mouse(slider, SEL_LEFTBUTTONPRESS, slider->getWidth() - 3);
            Mouse(slider, SEL_LEFTBUTTONRELEASE, slider->getWidth() - 3);
            m_app->forceRefresh();
            afterClick = f.offset->getText().text();
            modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
        },
        [](FXWindow* modal)
        {
            FXSlider* slider = FindEditFields(modal).slider;
            return slider != nullptr && slider->getWidth() > 100;
        });
    m_client->handle(m_main, FXSEL(SEL_COMMAND, CHexfileWindow::ID_EDIT_BYTE), nullptr);
    ASSERT_TRUE(answer.Answered());
    // Half-way, give or take a pixel's worth of positions.
    EXPECT_GT(dragged, kOffsetSliderTop / 2 - kOffsetSliderTop / 50);
    EXPECT_LT(dragged, kOffsetSliderTop / 2 + kOffsetSliderTop / 50);
    EXPECT_EQ(afterDrag, OffsetText(OffsetOfSliderPosition(dragged)));
    const uint32_t clicked = OffsetOfSliderPosition(dragged + 1);
    EXPECT_EQ(afterClick, OffsetText(clicked));
    EXPECT_EQ(static_cast<uint32_t>(m_app->reg().readIntEntry("SETTINGS", "LastEditOffset", 0)), clicked);
    EXPECT_EQ(window->GetHexfile()->GetByte(0), 0x00) << "byte 0 is not what was edited";
    EXPECT_EQ(window->GetHexfile()->GetMaxAddress(), clicked);
}

// Enter in any of the dialog's fields takes what was typed and accepts the dialog, as its default
// button does.
TEST_F(HexfileWindowTest, EnterInAnEditFieldAccepts)
{
    const struct
    {
        const char* what;
        int field; // 0 offset, 1 hex, 2 decimal
        FXuint key;
    } cases[] = {{"offset", 0, KEY_Return}, {"hex", 1, KEY_KP_Enter}, {"decimal", 2, KEY_Return}};
    for (const auto& c : cases)
    {
        CHexfileWindow* window = Open(Image(0, 256));
        m_app->reg().writeIntEntry("SETTINGS", "LastEditOffset", 0x20);
        bool stillOpen = false;
        guitest::ModalAnswer answer(
            [&](FXWindow* modal)
            {
                EditFields f = FindEditFields(modal);
                FXTextField* fields[] = {f.offset, f.hex, f.decimal};
                Type(f.offset, "0x30");
                Type(f.hex, "0x5A");
                FXTextField* field = fields[c.field];
                field->setFocus();
                if (c.field == 0)
                    field->setText("0x40");
                else if (c.field == 1)
                    field->setText("0x5B");
                else
                    field->setText("92");
                FXEvent event;
                event.type = SEL_KEYPRESS;
                event.code = c.key;
                field->handle(field, FXSEL(SEL_KEYPRESS, 0), &event);
                stillOpen = m_app->getModalWindow() == modal && modal->shown();
                if (stillOpen)
                    modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
            });
        m_client->handle(m_main, FXSEL(SEL_COMMAND, CHexfileWindow::ID_EDIT_BYTE), nullptr);
        ASSERT_TRUE(answer.Answered()) << c.what;
        EXPECT_FALSE(stillOpen) << c.what << ": Enter left the dialog open";
        CHexfile* image = window->GetHexfile();
        // A new offset brings its own byte (byte i holds i), which Enter then writes back.
        const uint32_t offset = c.field == 0 ? 0x40 : 0x30;
        const int value = c.field == 0 ? 0x40 : c.field == 1 ? 0x5B : 92;
        EXPECT_EQ(image->GetByte(offset), value) << c.what;
        EXPECT_EQ(m_app->reg().readIntEntry("SETTINGS", "LastEditOffset", -1), static_cast<FXint>(offset))
            << c.what;
        delete window;
    }
}

// Keys typed into a field, one character at a time, as the toolkit inserts them at the cursor.
void TypeKeys(FXTextField* field, const char* keys)
{
    field->setFocus();
    for (const char* key = keys; *key != '\0'; ++key)
    {
        const char text[] = {*key, '\0'};
        field->setCursorPos(field->getText().length());
        field->handle(field, FXSEL(SEL_COMMAND, FXTextField::ID_INSERT_STRING), const_cast<char*>(text));
    }
}

// A key that would make a number its field cannot hold (an offset beyond 32 bits, a byte beyond
// 255, a sign, "-" or "+") is refused, as a letter is: the field shows what Accept writes, and a ninth hex
// digit does not turn the offset into 0xFFFFFFFF.
TEST_F(HexfileWindowTest, EditFieldsRefuseKeysBeyondTheirRange)
{
    const struct
    {
        int field; // 0 offset, 1 hex, 2 decimal
        const char* keys;
        const char* shown;
        uint32_t offset;
        int value;
    } cases[] = {
        {0, "100000000", "10000000", 0x10000000, 0},
        {0, "FFFFFFFF0", "FFFFFFFF", 0xFFFFFFFF, 0},
        {0, "-1", "1", 0x1, 1},
        {0, "+2", "2", 0x2, 2},
        {1, "100", "10", 0x20, 0x10},
        {1, "-5", "5", 0x20, 5},
        {1, "+5", "5", 0x20, 5},
        {2, "256", "25", 0x20, 25},
        {2, "-1", "1", 0x20, 1},
        {2, "+1", "1", 0x20, 1},
        {2, "255", "255", 0x20, 255},
    };
    for (const char* language : {"en", "de"})
    {
        ASSERT_EQ(g_oGetTextLocale.SetLanguage(language), 0);
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(language) + " field " + std::to_string(c.field) + " keys " + c.keys);
            CHexfileWindow* window = Open(Image(0, 256));
            m_app->reg().writeIntEntry("SETTINGS", "LastEditOffset", 0x20);
            std::string shown;
            guitest::ModalAnswer answer(
                [&](FXWindow* modal)
                {
                    EditFields f = FindEditFields(modal);
                    FXTextField* fields[] = {f.offset, f.hex, f.decimal};
                    FXTextField* field = fields[c.field];
                    field->setText("");
                    TypeKeys(field, c.keys);
                    shown = field->getText().text();
                    modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
                });
            m_client->handle(m_main, FXSEL(SEL_COMMAND, CHexfileWindow::ID_EDIT_BYTE), nullptr);
            ASSERT_TRUE(answer.Answered());
            EXPECT_EQ(shown, c.shown);
            CHexfile* image = window->GetHexfile();
            EXPECT_EQ(static_cast<uint32_t>(m_app->reg().readIntEntry("SETTINGS", "LastEditOffset", 0)),
                      c.offset);
            EXPECT_EQ(image->GetByte(c.offset), c.value);
            EXPECT_EQ(image->GetMaxAddress(), std::max<uint64_t>(0xFF, c.offset)) << "a byte went elsewhere";
            delete window;
        }
    }
    g_oGetTextLocale.SetLanguage("en");
}

TEST_F(HexfileWindowTest, EditAboveTwoGigabytesAndAtALowImage)
{
    // An image that starts high: the rebuild starts at its lowest address, not at 0.
    CHexfileWindow* window = Open(Image(0xFFFFFF00u, 0x80));
    m_app->reg().writeIntEntry("SETTINGS", "LastEditOffset", static_cast<FXint>(0xFFFFFFF0u));
    guitest::ModalAnswer answer(
        [&](FXWindow* modal)
        {
            EditFields f = FindEditFields(modal);
            ASSERT_NE(f.offset, nullptr);
            EXPECT_EQ(std::string(f.offset->getText().text()), "0xFFFFFFF0");
            EXPECT_EQ(f.slider->getValue(), kOffsetSliderTop) << "the thumb stands at the right end";
            Type(f.hex, "0x100"); // held at the largest byte, not wrapped to 0
            modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
        });
    m_client->handle(m_main, FXSEL(SEL_COMMAND, CHexfileWindow::ID_EDIT_BYTE), nullptr);
    EXPECT_TRUE(answer.Answered());
    CHexfile* image = window->GetHexfile();
    EXPECT_EQ(image->GetByte(0xFFFFFFF0u), 0xFF);
    EXPECT_EQ(static_cast<uint32_t>(m_app->reg().readIntEntry("SETTINGS", "LastEditOffset", 0)), 0xFFFFFFF0u);
    EXPECT_EQ(LineCount(window->GetTextWidget()), 16);
    EXPECT_EQ(window->GetFillPosition(), 0xFFFFFFF0u);
}

// A byte at 0 and one at 0x02000000, and then an edit at a remembered offset near 4 GiB: the
// window shows the absent runs as one marker line each, at once, without a fill timer.
TEST_F(HexfileWindowTest, SparseImageAndAFarEditShowMarkersNotGaps)
{
    auto* image = new CHexfile();
    image->AddBlock(0, "A", 1);
    image->AddBlock(0x02000000, "B", 1);
    image->UpdateAddressRange();
    image->SetFileName("sparse.hex");
    CHexfileWindow* window = Open(image);
    EXPECT_EQ(LineCount(window->GetTextWidget()), 3);
    EXPECT_EQ(window->GetFillPosition(), 0x02000000u);
    EXPECT_NE(std::string(Text(window->GetTextWidget()).text()).find("\n00000010 ... 01FFFFFF\n"),
              std::string::npos);

    m_app->reg().writeIntEntry("SETTINGS", "LastEditOffset", static_cast<FXint>(0xFFFFFF00u));
    guitest::ModalAnswer answer(
        [&](FXWindow* modal)
        {
            Type(FindEditFields(modal).hex, "0x5A");
            modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
        });
    m_client->handle(m_main, FXSEL(SEL_COMMAND, CHexfileWindow::ID_EDIT_BYTE), nullptr);
    EXPECT_TRUE(answer.Answered());
    EXPECT_EQ(window->GetFillPosition(), 0xFFFFFF00u);
    const std::string text = Text(window->GetTextWidget()).text();
    EXPECT_EQ(LineCount(window->GetTextWidget()), 5);
    EXPECT_NE(text.find("\n02000010 ... FFFFFEFF\nFFFFFF00  5A  "), std::string::npos) << text;
    EXPECT_EQ(window->getTitle(), "sparse.hex");
}

TEST_F(HexfileWindowTest, EditingALargeImageRefillsAndMarksTheTitleAgain)
{
    CHexfileWindow* window = Open(Image(0, 20000 * 16, "big.hex"));
    ASSERT_TRUE(guitest::PumpUntil([&] { return EndsWith(window->getTitle(), " finished:"); }));
    m_app->reg().writeIntEntry("SETTINGS", "LastEditOffset", 0x20);
    guitest::ModalAnswer answer(
        [&](FXWindow* modal)
        {
            Type(FindEditFields(modal).hex, "0x5A");
            modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
        });
    m_client->handle(m_main, FXSEL(SEL_COMMAND, CHexfileWindow::ID_EDIT_BYTE), nullptr);
    EXPECT_EQ(LineCount(window->GetTextWidget()), 16000);
    ASSERT_TRUE(guitest::PumpUntil([&] { return EndsWith(window->getTitle(), " finished: finished:"); }));
    EXPECT_EQ(window->getTitle(), "big.hex finished: finished:");
    EXPECT_EQ(LineCount(window->GetTextWidget()), 20000);
    EXPECT_EQ(window->GetHexfile()->GetByte(0x20), 0x5A);
}

// The address of the dump line the text shows at pos.
uint64_t AddressAt(FXText* text, FXint pos)
{
    FXString digits;
    text->extractText(digits, text->lineStart(pos), 8);
    return std::stoull(digits.text(), nullptr, 16);
}

// An edit leaves the view where it was and the byte just changed in view: after Ctrl-End and an
// edit of the last byte the dump still shows its end (a 64 KiB image, all of it in the first
// slice; a larger one, whose end comes with later slices); an edit of a byte out of view brings
// it into view; a view the user moves while the dump is refilled stays where they moved it.
TEST_F(HexfileWindowTest, EditByteKeepsTheViewAndShowsTheByte)
{
    const struct
    {
        const char* what;
        uint32_t size;
        bool toEnd;      // Ctrl-End before the edit
        uint32_t offset; // the byte edited
    } cases[] = {
        {"64 KiB, at its end", 0x10000, true, 0xFFFF},
        {"20000 lines, at its end", 20000 * 16, true, 20000 * 16 - 1},
        {"64 KiB, at its top, its end edited", 0x10000, false, 0xFFFF},
        {"64 KiB, at its end, its beginning edited", 0x10000, true, 0x0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CHexfileWindow* window = Open(Image(0, c.size, "view.hex"));
        ASSERT_TRUE(guitest::PumpUntil([&] { return window->GetFillPosition() == c.size - 1; }));
        // Laid out as the event loop lays it out when it is idle.
        window->layout();
        m_app->runWhileEvents();
        FXText* text = window->GetTextWidget();
        ASSERT_GT(text->getHeight(), 100);
        if (c.toEnd)
        {
            FXEvent event;
            event.type = SEL_KEYPRESS;
            event.code = KEY_End;
            event.state = CONTROLMASK;
            text->setFocus();
            text->handle(text, FXSEL(SEL_KEYPRESS, 0), &event);
            m_app->runWhileEvents();
        }
        const uint64_t top = AddressAt(text, text->getTopLine());
        if (c.toEnd)
        {
            ASSERT_GT(top, 0u);
            ASSERT_EQ(text->getCursorPos(), text->getLength());
        }
        else
        {
            text->setCursorPos(text->nextLine(0, 2) + 5);
        }
        const FXint cursor = text->getCursorPos();

        m_app->reg().writeIntEntry("SETTINGS", "LastEditOffset", static_cast<FXint>(c.offset));
        guitest::ModalAnswer answer(
            [&](FXWindow* modal)
            {
                Type(FindEditFields(modal).hex, "0xA5");
                modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
            });
        window->handle(m_main, FXSEL(SEL_COMMAND, CHexfileWindow::ID_EDIT_BYTE), nullptr);
        ASSERT_TRUE(answer.Answered());
        ASSERT_EQ(window->GetHexfile()->GetByte(c.offset), 0xA5);
        ASSERT_TRUE(guitest::PumpUntil([&] { return window->GetFillPosition() == c.size - 1; }));
        m_app->runWhileEvents();

        // The dump is as long as before: the cursor stands where it stood.
        EXPECT_EQ(text->getCursorPos(), cursor);
        FXint editedLine = 0;
        while (AddressAt(text, editedLine) != (c.offset & ~0xFu))
            editedLine = text->nextLine(editedLine);
        EXPECT_TRUE(text->isPosVisible(editedLine)) << "the line of the byte just changed is out of view";
        if (c.toEnd && c.offset != 0)
        {
            EXPECT_EQ(AddressAt(text, text->getTopLine()), top) << "the view moved";
        }
        delete window;
    }

    // Moved while the refill runs: the user's view stays.
    CHexfileWindow* window = Open(Image(0, 20000 * 16, "moved.hex"));
    ASSERT_TRUE(guitest::PumpUntil([&] { return EndsWith(window->getTitle(), " finished:"); }));
    FXText* text = window->GetTextWidget();
    text->setCursorPos(text->getLength());
    text->makePositionVisible(text->getLength());
    m_app->reg().writeIntEntry("SETTINGS", "LastEditOffset", 20000 * 16 - 1);
    guitest::ModalAnswer answer(
        [&](FXWindow* modal)
        {
            Type(FindEditFields(modal).hex, "0x5A");
            modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
        });
    window->handle(m_main, FXSEL(SEL_COMMAND, CHexfileWindow::ID_EDIT_BYTE), nullptr);
    ASSERT_TRUE(answer.Answered());
    const FXint moved = text->nextLine(0, 100);
    text->setCursorPos(moved);
    text->setTopLine(text->nextLine(0, 90));
    ASSERT_TRUE(guitest::PumpUntil([&] { return EndsWith(window->getTitle(), " finished: finished:"); }));
    EXPECT_EQ(text->getCursorPos(), moved);
    EXPECT_EQ(AddressAt(text, text->getTopLine()), 90u * 16);
}

// ---------------------------------------------------------------------------------
// The question before a changed document closes

// FOX 1.6 keeps a label's hot key in a protected member and strips the "&" from its text.
struct LabelKey : FXLabel
{
    static FXHotKey Of(const FXLabel* label) { return label->*(&LabelKey::hotkey); }
};

FXButton* ButtonOf(FXWindow* dialog, const char* text)
{
    return guitest::FindChild<FXButton>(dialog, [&](FXButton* b) { return b->getText() == text; });
}

void Press(FXButton* button)
{
    button->getTarget()->handle(button, FXSEL(SEL_COMMAND, button->getSelector()), nullptr);
}

// What a close of the active document met: whether it was asked, with what text, and whether
// the window is gone.
struct Closed
{
    bool asked = false;
    std::string text;
    bool gone = false;
};

class DocumentCloseTest : public HexfileWindowTest
{
protected:
    int Windows() const { return m_client->numChildren(); }

    // Closes the active document as the Window menu does (or with another of the client's
    // close commands); a question is answered with the button of that text, after which then (if
    // given) answers what follows.
    Closed Close(const char* button, const std::function<void()>& then = nullptr,
                 FXSelector command = FXWindow::ID_MDI_CLOSE)
    {
        Closed closed;
        const int before = Windows();
        guitest::ModalAnswer answer(
            [&](FXWindow* modal)
            {
                closed.asked = true;
                EXPECT_EQ(std::string(static_cast<FXTopWindow*>(modal)->getTitle().text()), "Save changes");
                FXLabel* label = guitest::FindChild<FXLabel>(modal, [](FXLabel* l)
                                                             { return l->getText().find("<") >= 0; });
                if (label != nullptr)
                    closed.text = label->getText().text();
                if (then)
                    then();
                // A question where none was expected stays.
                FXButton* pressed = ButtonOf(modal, button != nullptr ? button : "Cancel");
                ASSERT_NE(pressed, nullptr);
                Press(pressed);
            });
        m_client->handle(m_main, FXSEL(SEL_COMMAND, command), nullptr);
        closed.gone = Windows() == before - 1;
        return closed;
    }

    // Edits one byte through the edit dialog, as the user does.
    void EditByte(uint32_t offset, const char* hex)
    {
        m_app->reg().writeIntEntry("SETTINGS", "LastEditOffset", static_cast<FXint>(offset));
        guitest::ModalAnswer answer(
            [&](FXWindow* modal)
            {
                Type(FindEditFields(modal).hex, hex);
                modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
            });
        m_client->handle(m_main, FXSEL(SEL_COMMAND, CHexfileWindow::ID_EDIT_BYTE), nullptr);
        ASSERT_TRUE(answer.Answered());
    }

    // Answers the file dialog that a Save without a known file opens: the name and pattern
    // given, or cancel for a null name.
    std::unique_ptr<guitest::ModalAnswer>
    AnswerFileDialog(const std::string* name, int pattern,
                     std::unique_ptr<guitest::ModalAnswer>* error = nullptr)
    {
        return std::make_unique<guitest::ModalAnswer>(
            [=](FXWindow* modal)
            {
                auto* file = dynamic_cast<FXFileDialog*>(modal);
                ASSERT_NE(file, nullptr) << "no file dialog";
                if (name == nullptr)
                {
                    file->handle(file, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
                    return;
                }
                if (error != nullptr)
                    *error = std::make_unique<guitest::ModalAnswer>(
                        [](FXWindow* box)
                        { box->handle(box, FXSEL(SEL_COMMAND, FXMessageBox::ID_CLICKED_OK), nullptr); });
                file->setCurrentPattern(pattern);
                file->setFilename(name->c_str());
                file->handle(file, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
            });
    }
};

// A document loaded from an Intel HEX file: unchanged it closes without a word; edited, each
// answer does what it says; saved, it closes silently again.
TEST_F(DocumentCloseTest, AnEditedDocumentAsksAndEachAnswerDoesWhatItSays)
{
    const std::string file = m_dir + "/doc.hex";
    const std::string original = "original content\n";
    ASSERT_TRUE(testsupport::WriteFile(file, original));
    const auto openLoaded = [&]
    {
        CHexfileWindow* window = Open(Image(0, 32, file.c_str()));
        window->SetLoadedFormat(HEXFORMAT_INTEL);
        return window;
    };

    openLoaded();
    Closed closed = Close(nullptr);
    EXPECT_FALSE(closed.asked) << "an unchanged document asked";
    EXPECT_TRUE(closed.gone);

    // Accepting a byte as it was changes nothing.
    CHexfileWindow* window = openLoaded();
    EditByte(0x10, "0x10");
    EXPECT_FALSE(window->IsChanged());
    EditByte(0x10, "0xA5");
    EXPECT_TRUE(window->IsChanged());
    closed = Close("Cancel");
    EXPECT_TRUE(closed.asked) << "an edited document closed without a question";
    EXPECT_EQ(closed.text,
              "The hex data <" + file +
                  "> were changed since they were loaded or saved.\n\nSave the changes before the "
                  "window closes?");
    EXPECT_FALSE(closed.gone) << "Cancel closed the window";
    EXPECT_EQ(testsupport::ReadFile(file), original);

    // The close button the menu bar shows while the document is maximized asks too.
    closed = Close("Discard", nullptr, FXWindow::ID_MDI_MENUCLOSE);
    EXPECT_TRUE(closed.asked);
    EXPECT_TRUE(closed.gone);
    EXPECT_EQ(testsupport::ReadFile(file), original) << "Discard wrote the file";

    // Save writes the file it was loaded from, in its format, without asking for a name.
    openLoaded();
    EditByte(0x10, "0x5A");
    closed = Close("Save");
    EXPECT_TRUE(closed.asked);
    EXPECT_TRUE(closed.gone);
    CHexfile saved;
    ASSERT_EQ(saved.LoadFile(file.c_str(), HEXFORMAT_INTEL), HEXFILE_OK) << testsupport::ReadFile(file);
    EXPECT_EQ(saved.GetTotalSize(), 32);
    EXPECT_EQ(saved.GetByte(0x10), 0x5A);
    EXPECT_EQ(saved.GetByte(0x11), 0x11);

    // After Save As the document closes silently.
    openLoaded();
    EditByte(0x3, "0x33");
    const std::string other = m_dir + "/other.s19";
    {
        std::unique_ptr<guitest::ModalAnswer> dialog = AnswerFileDialog(&other, 1);
        m_client->handle(m_main, FXSEL(SEL_COMMAND, CHexfileWindow::ID_SAVE_AS), nullptr);
        ASSERT_TRUE(dialog->Answered());
    }
    closed = Close(nullptr);
    EXPECT_FALSE(closed.asked) << "a saved document asked";
    EXPECT_TRUE(closed.gone);
    EXPECT_EQ(testsupport::ReadFile(other).substr(0, 1), "S");
}

// Without a file in a known format, Save asks for a name; a cancelled or failed save stays.
TEST_F(DocumentCloseTest, SaveWithoutAKnownFileAsksForANameAndAFailedSaveStays)
{
    // The question shows the name as it is, "&" included.
    CHexfileWindow* window = Open(Image(0, 16, "tmp&7"));
    EditByte(0x2, "0x22");
    std::unique_ptr<guitest::ModalAnswer> dialog;
    Closed closed = Close("Save", [&] { dialog = AnswerFileDialog(nullptr, 0); });
    EXPECT_TRUE(closed.asked);
    EXPECT_NE(closed.text.find("<tmp&7>"), std::string::npos) << closed.text;
    ASSERT_TRUE(dialog && dialog->Answered()) << "Save asked for no name";
    EXPECT_FALSE(closed.gone) << "a cancelled save closed the window";
    EXPECT_TRUE(window->IsChanged());

    const std::string unwritable = "/proc/version";
    std::unique_ptr<guitest::ModalAnswer> error;
    closed = Close("Save", [&] { dialog = AnswerFileDialog(&unwritable, 0, &error); });
    ASSERT_TRUE(dialog->Answered());
    ASSERT_TRUE(error && error->Answered()) << "the failed save was not reported";
    EXPECT_FALSE(closed.gone) << "a failed save closed the window";

    const std::string name = m_dir + "/chosen.bin";
    closed = Close("Save", [&] { dialog = AnswerFileDialog(&name, 2); });
    ASSERT_TRUE(dialog->Answered());
    EXPECT_TRUE(closed.gone);
    const std::string bytes = testsupport::ReadFile(name);
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(bytes[2], 0x22);
    EXPECT_EQ(bytes[3], 0x03);
}

// The question's buttons have hot keys of their own in both languages, and Save and Discard never
// take the key of Cancel.
TEST_F(DocumentCloseTest, TheQuestionsHotKeysAreDistinct)
{
    for (const char* language : {"en", "de"})
    {
        ASSERT_EQ(g_oGetTextLocale.SetLanguage(language), 0);
        Open(Image(0, 16, "keys.hex"))->SetChanged();
        std::vector<FXHotKey> keys;
        std::vector<std::string> texts;
        std::string title;
        guitest::ModalAnswer answer(
            [&](FXWindow* modal)
            {
                title = static_cast<FXTopWindow*>(modal)->getTitle().text();
                guitest::FindChild<FXButton>(modal,
                                             [&](FXButton* b)
                                             {
                                                 keys.push_back(LabelKey::Of(b));
                                                 texts.push_back(b->getText().text());
                                                 return false;
                                             });
                modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
            });
        m_client->handle(m_main, FXSEL(SEL_COMMAND, FXWindow::ID_MDI_CLOSE), nullptr);
        g_oGetTextLocale.SetLanguage("en");
        ASSERT_TRUE(answer.Answered()) << language;
        ASSERT_EQ(keys.size(), 3u) << language;
        EXPECT_EQ(std::set<FXHotKey>(keys.begin(), keys.end()).size(), 3u)
            << language << ": " << texts[0] << " " << texts[1] << " " << texts[2];
        EXPECT_EQ(std::count(keys.begin(), keys.end(), FXHotKey(0)), 0) << language;
        if (std::string(language) == "de")
        {
            EXPECT_EQ(texts, (std::vector<std::string>{"Abbrechen", "Verwerfen", "Speichern"}));
            EXPECT_EQ(title, "Änderungen speichern");
        }
    }
}

TEST_F(HexfileWindowTest, CommandsAreEnabledOnlyWithADocument)
{
    FXMenuPane* pane = new FXMenuPane(m_main);
    FXMenuCommand* saveAs =
        new FXMenuCommand(pane, "&Save As", nullptr, m_client, CHexfileWindow::ID_SAVE_AS, MENU_AUTOGRAY);
    FXMenuCommand* info =
        new FXMenuCommand(pane, "&Info", nullptr, m_client, CHexfileWindow::ID_INFO, MENU_AUTOGRAY);
    FXMenuCommand* edit =
        new FXMenuCommand(pane, "&Edit", nullptr, m_client, CHexfileWindow::ID_EDIT_BYTE, MENU_AUTOGRAY);
    pane->create();
    m_app->forceRefresh();
    m_app->runWhileEvents();
    EXPECT_FALSE(saveAs->isEnabled());
    EXPECT_FALSE(info->isEnabled());
    EXPECT_FALSE(edit->isEnabled());
    Open(Image(0, 16));
    m_app->forceRefresh();
    m_app->runWhileEvents();
    EXPECT_TRUE(saveAs->isEnabled());
    EXPECT_TRUE(info->isEnabled());
    EXPECT_TRUE(edit->isEnabled());
    delete pane;
}

} // namespace
