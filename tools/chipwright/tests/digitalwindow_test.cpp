// The digital-I/O dialog in a real window over the program's own application object and the
// stand-in adapter on loopback: its panel starts at the address of the settings, its buttons
// read and write through the panel, and closing it closes the adapter.
#include "dialogtestsupport.h"
#include "digitalio.h"
#include "digitalwindow.h"
#include "fxwidgets.h"
#include "standinadapter.h"

#include <string>
#include <vector>

using namespace FX;

GUITEST_IMPLEMENT

namespace
{

dialogtest::AppHolder& TheHolder()
{
    static char name[] = "digitalwindow_test";
    static dialogtest::AppHolder holder("chipwright-digital-", name);
    return holder;
}

size_t CountRequests(const standin::StandinAdapter& adapter, uint16_t command)
{
    size_t count = 0;
    for (const standin::Request& r : adapter.Requests())
        count += r.command == command ? 1 : 0;
    return count;
}

// The button labelled text; the toolkit keeps the label without the "&" that marks its hot key.
FXButton* ButtonWithText(FXWindow* window, const char* text)
{
    return guitest::FindChild<FXButton>(window, [text](FXButton* b) { return b->getText() == text; });
}

class DigitalWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pApp = TheHolder().app;
        ASSERT_TRUE(m_oAdapter.Start());
        m_pApp->GetSettings().SetIPAddress("127.0.0.1");
        m_pApp->GetSettings().SetPort(m_oAdapter.Port() == 5000 ? 5001 : 5000);
    }

    CChipwrightApp* m_pApp = nullptr;
    standin::StandinAdapter m_oAdapter{1};
};

TEST_F(DigitalWindowTest, ButtonsReadAndWriteThroughThePanel)
{
    CDigitalWindow dialog(TheHolder().owner, m_pApp->GetSettings(), 4, 4);
    CDigitalIO* panel = dialog.GetDigitalIO();
    ASSERT_NE(panel, nullptr);
    panel->SetConnectPort(m_oAdapter.Port());
    dialog.create();
    dialog.show(PLACEMENT_OWNER);
    m_pApp->runWhileEvents();
    EXPECT_EQ(std::string(dialog.getTitle().text()), "Digital IO settings");
    EXPECT_EQ(std::string(panel->GetAddressText().text()), "127.0.0.1/Norvex I2C");

    FXButton* read = ButtonWithText(&dialog, "Read inputs/outputs");
    FXButton* write = ButtonWithText(&dialog, "Write outputs");
    FXButton* close = ButtonWithText(&dialog, "Close");
    ASSERT_NE(read, nullptr);
    ASSERT_NE(write, nullptr);
    ASSERT_NE(close, nullptr);
    // Created right-aligned in the order Close, Write, Read: they stand Read, Write, Close.
    EXPECT_LT(read->getX(), write->getX());
    EXPECT_LT(write->getX(), close->getX());
    EXPECT_NE(close->getButtonStyle() & BUTTON_INITIAL, 0u);

    // Nothing is read when the dialog opens; Write before any read writes 0.
    EXPECT_TRUE(m_oAdapter.Requests().empty());
    m_oAdapter.SetInputs(0x9);
    write->getTarget()->handle(write, FXSEL(SEL_COMMAND, write->getSelector()), nullptr);
    EXPECT_EQ(m_oAdapter.Outputs(), 0u);
    EXPECT_EQ(CountRequests(m_oAdapter, 0x0141), 1u);
    read->getTarget()->handle(read, FXSEL(SEL_COMMAND, read->getSelector()), nullptr);
    EXPECT_EQ(CountRequests(m_oAdapter, 0x0140), 1u);
    const std::vector<FXToggleButton*> toggles = guitest::Children<FXToggleButton>(panel);
    ASSERT_EQ(toggles.size(), 8u);
    EXPECT_TRUE(toggles[0]->getState());
    EXPECT_FALSE(toggles[1]->getState());
    EXPECT_TRUE(toggles[3]->getState());

    // The panel stores the address it connected to; the application's copy stays.
    EXPECT_STREQ(m_pApp->reg().readStringEntry("SETTINGS", "ipaddress", ""), "127.0.0.1");
    m_pApp->GetSettings().SetIPAddress("10.9.8.7");
    EXPECT_STREQ(m_pApp->reg().readStringEntry("SETTINGS", "ipaddress", ""), "10.9.8.7");
    FXTextField* address = guitest::FindChild<FXTextField>(panel);
    address->setText("localhost");
    address->getTarget()->handle(address, FXSEL(SEL_COMMAND, address->getSelector()),
                                 const_cast<char*>(address->getText().text()));
    read->getTarget()->handle(read, FXSEL(SEL_COMMAND, read->getSelector()), nullptr);
    EXPECT_STREQ(m_pApp->reg().readStringEntry("SETTINGS", "ipaddress", ""), "localhost");
    EXPECT_EQ(m_pApp->GetSettings().GetIPAddress(), "10.9.8.7");
    EXPECT_TRUE(read->isEnabled());
}

// After a failed read the register fields and the lamps still show the last good read, so that
// they agree with each other (and the next write sets what the lamps show).
TEST_F(DigitalWindowTest, AFailedReadLeavesTheRegisterFieldsAsTheLamps)
{
    CDigitalWindow dialog(TheHolder().owner, m_pApp->GetSettings(), 4, 4);
    CDigitalIO* panel = dialog.GetDigitalIO();
    panel->SetConnectPort(m_oAdapter.Port());
    dialog.create();
    dialog.show(PLACEMENT_OWNER);
    m_pApp->runWhileEvents();
    FXButton* read = ButtonWithText(&dialog, "Read inputs/outputs");
    FXButton* write = ButtonWithText(&dialog, "Write outputs");
    ASSERT_NE(read, nullptr);
    ASSERT_NE(write, nullptr);
    const auto press = [](FXButton* button)
    { button->getTarget()->handle(button, FXSEL(SEL_COMMAND, button->getSelector()), nullptr); };
    const std::vector<FXToggleButton*> toggles = guitest::Children<FXToggleButton>(panel);
    // The register fields in the order made: inputs, outputs (then the hidden analog ones).
    const std::vector<FXTextFieldWB*> fields = guitest::Children<FXTextFieldWB>(panel);
    ASSERT_EQ(toggles.size(), 8u);
    ASSERT_GE(fields.size(), 2u);
    const auto shown = [&]
    {
        m_pApp->forceRefresh();
        std::string text = std::string(fields[0]->getText().text()) + " " + fields[1]->getText().text();
        for (FXToggleButton* toggle : toggles)
            text += toggle->getState() ? " on" : " off";
        return text;
    };

    m_oAdapter.SetInputs(0x9);
    toggles[5]->setState(TRUE);
    toggles[6]->setState(TRUE);
    press(write);
    press(read);
    const std::string good = "0x9 0x6 on off off on off on on off";
    ASSERT_EQ(shown(), good);

    const struct
    {
        const char* name;
        standin::FaultKind kind;
        int value;
    } cases[] = {{"device failure", standin::FaultKind::Result, 0xFF},
                 {"time-out", standin::FaultKind::Silence, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_oAdapter.AddFault(standin::Fault::Of(c.kind, 0x0140, c.value));
        guitest::ModalAnswer error(
            [](FXWindow* modal)
            { modal->handle(nullptr, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr); });
        press(read);
        EXPECT_TRUE(error.Answered());
        EXPECT_EQ(shown(), good);
    }
}

TEST_F(DigitalWindowTest, CloseEndsTheModalRunAndDestroyingClosesTheAdapter)
{
    auto* dialog = new CDigitalWindow(TheHolder().owner, m_pApp->GetSettings(), 4, 4);
    dialog->GetDigitalIO()->SetConnectPort(m_oAdapter.Port());
    dialog->create();
    bool answered = false;
    FXuint result = 99;
    {
        guitest::ModalAnswer answer(
            [&](FXWindow* modal)
            {
                answered = modal == dialog;
                FXButton* read = ButtonWithText(modal, "Read inputs/outputs");
                read->getTarget()->handle(read, FXSEL(SEL_COMMAND, read->getSelector()), nullptr);
                FXButton* close = ButtonWithText(modal, "Close");
                close->getTarget()->handle(close, FXSEL(SEL_COMMAND, close->getSelector()), nullptr);
            });
        result = dialog->execute(PLACEMENT_OWNER);
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(m_oAdapter.IsOpen());
    delete dialog;
    EXPECT_TRUE(m_oAdapter.WaitForClosedConnections(1));
    EXPECT_EQ(CountRequests(m_oAdapter, 0x0102), 1u);
    EXPECT_FALSE(m_oAdapter.IsOpen());
}

TEST_F(DigitalWindowTest, AnalogPartStaysHidden)
{
    CDigitalWindow dialog(TheHolder().owner, m_pApp->GetSettings(), 4, 4);
    dialog.create();
    FXVerticalFrame* analog = guitest::FindChild<FXVerticalFrame>(dialog.GetDigitalIO());
    ASSERT_NE(analog, nullptr);
    EXPECT_FALSE(analog->shown());
    EXPECT_EQ(ButtonWithText(&dialog, "FX")->getParent()->getParent(), analog);
}

} // namespace
