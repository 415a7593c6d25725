#include "norvexinfobox.h"

#include "guitest.h"
#include "norvexclienti2c.h"
#include "standinadapter.h"
#include "testsocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace FX;

GUITEST_IMPLEMENT

namespace
{

// The identity record as the adapter sends it.
std::array<std::uint8_t, 20> Identity()
{
    return {0x07, 0x05, 0x01, 0x09,             // firmware 1.5.7
            0x0B, 0x02, 0x01, 0x00,             // hardware 1.2.B
            0,    0,    0,    0,                //
            0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, // MAC
            0x07,                               // a type byte that the box does not show
            0};
}

// What one modal window showed, captured inside the callback while it was still open, because the
// dialog is gone once ShowDeviceInfo returns.
struct Shown
{
    bool infoBox = false;
    // title is filled from whichever box appeared, so the failure cases can check "Error" through
    // the same field.
    std::string title, deviceType, macAddress, hardwareVersion, firmwareVersion;
    // Texts of every FXTextField in the box, in the order FindChild visits them.
    std::vector<std::string> fieldTexts;
    std::string messageText;
    // Adapter state read before the box is accepted; comparing it with the state afterwards
    // separates requests made before the box closed from those made after.
    bool adapterOpenMeanwhile = false;
    std::size_t requestsMeanwhile = 0;
};

class InfoBoxTest : public ::testing::Test
{
protected:
    // The owner window is created and shown before any dialog needs it, and the identity is set
    // before Start so it is in place before any client connects.
    void SetUp() override
    {
        m_pWindow =
            new FXMainWindow(guitest::App::Get(), "owner", nullptr, nullptr, DECOR_ALL, 0, 0, 400, 300);
        m_pWindow->create();
        m_pWindow->show(PLACEMENT_SCREEN);
        m_oAdapter.SetIdentity(Identity());
        ASSERT_TRUE(m_oAdapter.Start());
    }
    void TearDown() override { delete m_pWindow; }

    // Runs ShowDeviceInfo and answers whatever modal window it shows.
    Shown Show(CNorvexClient& client, const char* host, unsigned short port)
    {
        Shown shown;
        // Each branch of the callback ends the modal loop (accept, OK, or stopModal) so that
        // ShowDeviceInfo can return.
        guitest::ModalAnswer answer(
            [&](FXWindow* modal)
            {
                // The dynamic_cast tells the info box apart from the error message box.
                if (auto* box = dynamic_cast<CNorvexInfoBox*>(modal))
                {
                    shown.infoBox = true;
                    // Let the data targets fill the fields.
                    guitest::App::Get()->forceRefresh();
                    guitest::App::Get()->runWhileEvents();
                    shown.title = box->getTitle().text();
                    shown.deviceType = box->GetDeviceType().text();
                    shown.macAddress = box->GetMacAddress().text();
                    shown.hardwareVersion = box->GetHardwareVersion().text();
                    shown.firmwareVersion = box->GetFirmwareVersion().text();
                    // Returning false keeps the search going, so every text field is collected and
                    // each must be disabled.
                    guitest::FindChild<FXTextField>(box,
                                                    [&](FXTextField* field)
                                                    {
                                                        shown.fieldTexts.push_back(field->getText().text());
                                                        EXPECT_FALSE(field->isEnabled());
                                                        return false;
                                                    });
                    // Read here, while the box is still modal, because ID_ACCEPT below closes it.
                    shown.adapterOpenMeanwhile = m_oAdapter.IsOpen();
                    shown.requestsMeanwhile = m_oAdapter.Requests().size();
                    box->handle(box, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
                }
                else if (auto* message = dynamic_cast<FXMessageBox*>(modal))
                {
                    shown.title = message->getTitle().text();
                    guitest::FindChild<FXLabel>(message,
                                                [&](FXLabel* label)
                                                {
                                                    // Buttons are FXLabels too and are skipped; of the
                                                    // other non-empty labels, the last one visited
                                                    // becomes the message text.
                                                    if (!label->isMemberOf(FXMETACLASS(FXButton)) &&
                                                        !label->getText().empty())
                                                        shown.messageText = label->getText().text();
                                                    return false;
                                                });
                    message->handle(message, FXSEL(SEL_COMMAND, FXMessageBox::ID_CLICKED_OK), nullptr);
                }
                else
                {
                    ADD_FAILURE() << "unexpected modal window";
                    // Ends an unexpected modal loop so the test fails instead of hanging.
                    guitest::App::Get()->stopModal(modal, 0);
                }
            });
        CNorvexInfoBox::ShowDeviceInfo(&client, host, m_pWindow, port);
        // Answered stays false when no modal window appeared at all.
        EXPECT_TRUE(answer.Answered());
        return shown;
    }

    // The command codes of the requests the adapter received, in arrival order.
    std::vector<std::uint16_t> Commands() const
    {
        std::vector<std::uint16_t> commands;
        for (const auto& request : m_oAdapter.Requests())
            commands.push_back(request.command);
        return commands;
    }

    FXMainWindow* m_pWindow = nullptr;
    standin::StandinAdapter m_oAdapter{1};
};

TEST_F(InfoBoxTest, ShowsTheIdentityAndClosesTheAdapterAfterTheBox)
{
    CNorvexClientI2C client(1000);
    const Shown shown = Show(client, "127.0.0.1", m_oAdapter.Port());
    ASSERT_TRUE(shown.infoBox);
    EXPECT_EQ(shown.title, "Norvex device info");
    EXPECT_EQ(shown.deviceType, "Norvex I2C");
    EXPECT_EQ(shown.macAddress, " 00 1a 2b 3c 4d 5e");
    EXPECT_EQ(shown.hardwareVersion, "1.2.B");
    EXPECT_EQ(shown.firmwareVersion, "1.5.7");
    EXPECT_EQ(shown.fieldTexts,
              (std::vector<std::string>{"Norvex I2C", " 00 1a 2b 3c 4d 5e", "1.2.B", "1.5.7"}));
    // While the box was open: OPEN and INFO, no CLOSE yet.
    EXPECT_TRUE(shown.adapterOpenMeanwhile);
    // Only two requests while the box was open; the third comes after the box is accepted, so the
    // test waits for it instead of counting at once.
    EXPECT_EQ(shown.requestsMeanwhile, 2u);
    ASSERT_TRUE(m_oAdapter.WaitForRequests(3));
    EXPECT_EQ(Commands(), (std::vector<std::uint16_t>{0x0101, 0x0109, 0x0102}));
    EXPECT_FALSE(m_oAdapter.IsOpen());
    EXPECT_TRUE(m_oAdapter.Violations().empty());
    // The client stays connected; its owner ends the connection.
    EXPECT_EQ(client.GetConnectionState(), TCPIP_STATE_CONNECTED);
}

TEST_F(InfoBoxTest, InfoFailureShowsTheDeviceTypeOnly)
{
    // The adapter answers 0x0109 with result 0xFF; the box still appears, with the device type and
    // three empty identity fields.
    m_oAdapter.AddFault(standin::Fault::Of(standin::FaultKind::Result, 0x0109, 0xFF));
    CNorvexClientI2C client(1000);
    const Shown shown = Show(client, "127.0.0.1", m_oAdapter.Port());
    ASSERT_TRUE(shown.infoBox);
    EXPECT_EQ(shown.deviceType, "Norvex I2C");
    EXPECT_EQ(shown.macAddress, "");
    EXPECT_EQ(shown.hardwareVersion, "");
    EXPECT_EQ(shown.firmwareVersion, "");
    ASSERT_TRUE(m_oAdapter.WaitForRequests(3));
    // Even after the failed request, the last request is 0x0102, sent once the box has closed.
    EXPECT_EQ(Commands().back(), 0x0102);
}

TEST_F(InfoBoxTest, FailuresShowTheErrorBoxAndNoDialog)
{
    // A port nothing listens on, so connecting to it is refused; 0 means none was found.
    const unsigned short closedPort = testsupport::UnusedPort();
    ASSERT_NE(closedPort, 0);

    struct Case
    {
        const char* name;
        unsigned short port;
        bool silentOpen;
        std::string text;
    };
    // The refused case checks only that some message was shown; the silent case expects the
    // client's timeout text.
    const Case cases[] = {
        {"refused", closedPort, false, ""},
        {"OPEN not answered", m_oAdapter.Port(), true, "TCP/IP timeout occured"},
    };
    for (const auto& c : cases)
    {
        // Faults are cleared on each pass so that the silence of one case does not carry into the
        // next.
        m_oAdapter.ClearFaults();
        if (c.silentOpen)
            m_oAdapter.AddFault(standin::Fault::Of(standin::FaultKind::Silence, 0x0101));
        CNorvexClientI2C client(1000);
        const Shown shown = Show(client, "127.0.0.1", c.port);
        EXPECT_FALSE(shown.infoBox) << c.name;
        EXPECT_EQ(shown.title, "Error") << c.name;
        EXPECT_FALSE(shown.messageText.empty()) << c.name;
        // An empty expected text means only the non-empty check above applies.
        if (!c.text.empty())
        {
            EXPECT_EQ(shown.messageText, c.text) << c.name;
        }
    }
}

} // namespace
