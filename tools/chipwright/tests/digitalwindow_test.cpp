// The digital-I/O dialog in a real window over the program's own application object and the
// stand-in adapter on loopback: its panel starts at the address of the settings, its buttons
// read and write through the panel, and closing it closes the adapter.
#include "dialogtestsupport.h"
#include "digitalio.h"
#include "digitalwindow.h"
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
    std::vector<FXToggleButton*> toggles;
    guitest::FindChild<FXToggleButton>(panel,
                                       [&](FXToggleButton* t)
                                       {
                                           toggles.push_back(t);
                                           return false;
                                       });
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
