#include "hexfilewindow.h"

#include "guitest.h"
#include "testfiles.h"

#include <fxkeys.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace FX;

GUITEST_IMPLEMENT

namespace
{

// ---------------------------------------------------------------------------------
// Real windows (the slicing and the window's values alone are checked by hexdumpprogress_test
// and hexeditvalues_test)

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
    {
        guitest::ModalAnswer answer(
            [&](FXWindow* modal)
            {
                auto* dialog = static_cast<FXFileDialog*>(modal);
                patternShown = dialog->getCurrentPattern();
                dialog->setCurrentPattern(1);
                dialog->setFilename(name.c_str());
                dialog->handle(dialog, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
            });
        m_client->handle(m_main, FXSEL(SEL_COMMAND, CHexfileWindow::ID_SAVE_AS), nullptr);
        EXPECT_TRUE(answer.Answered());
    }
    EXPECT_EQ(patternShown, 0);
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
            // The value fields follow each other; the offset does not reload the byte.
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
        const uint32_t offset = c.field == 0 ? 0x40 : 0x30;
        const int value = c.field == 0 ? 0x5A : c.field == 1 ? 0x5B : 92;
        EXPECT_EQ(image->GetByte(offset), value) << c.what;
        EXPECT_EQ(m_app->reg().readIntEntry("SETTINGS", "LastEditOffset", -1), static_cast<FXint>(offset))
            << c.what;
        delete window;
    }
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
