// The settings panel on the screen: the fields follow the EEPROM type, the chip address and the
// bit rate go both ways and into the settings store (the panel's rules alone are checked by
// programmerinfologic_test).
#include <gtest/gtest.h>

#include "batchoptions.h"
#include "batchtestsupport.h"
#include "chipwrightapp.h"
#include "chipwrightsettings.h"
#include "dialogtestsupport.h"
#include "guitest.h"
#include "jobsetup.h"
#include "mainbatchwindow.h"
#include "programmerinfo.h"

#include <chrono>
#include <climits>
#include <memory>

using namespace FX;

namespace
{

} // namespace

GUITEST_IMPLEMENT_HELPERS

namespace
{

// The application object of this executable, on the test run's display, with a fresh HOME.
class PanelTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pProgram = std::make_unique<dialogtest::ProgramApp>("chipwright-panel-");
        s_pApp = s_pProgram->Get();
    }
    static void TearDownTestSuite()
    {
        s_pApp = nullptr;
        s_pProgram.reset();
    }
    void SetUp() override
    {
        GUITEST_SKIP_WITHOUT_DISPLAY();
        m_pWindow = new FXMainWindow(s_pApp, "panel");
    }
    void TearDown() override { delete m_pWindow; }

    // Creating the main window after each new panel realizes the whole window tree, this panel
    // included; a second panel added to the same window later needs another create(), as the batch
    // test does.
    CProgrammerInfo* NewPanel(bool clearValue = false)
    {
        auto* panel = new CProgrammerInfo(m_pWindow, s_pApp->GetSettings(), clearValue);
        m_pWindow->create();
        return panel;
    }
    static void Pick(CProgrammerInfo* panel, const char* type)
    {
        // Picks by visible text, then sends ID_EEPROM with the index in the data pointer as the
        // list would, since setCurrentItem alone sends no message; a failed ASSERT returns only
        // from Pick, not from the test.
        FXListBox* list = panel->GetEEPromList();
        const FXint index = list->findItem(type);
        ASSERT_GE(index, 0) << type;
        list->setCurrentItem(index);
        panel->handle(list, FXSEL(SEL_COMMAND, CProgrammerInfo::ID_EEPROM),
                      reinterpret_cast<void*>(static_cast<FXival>(index)));
    }
    // The job the programmer dialog starts from the panel.
    static CJobSetup JobOf(CProgrammerInfo* panel)
    {
        // The typed chip address reaches the panel only here or by its command, so the job would
        // otherwise carry the old address (see ChipAddressTypedWithoutEnterIsTheOneUsed).
        panel->TakeTypedChipAddress();
        return CJobSetup(panel->GetJobSettings(), panel->GetEEPromType(), MODE_WRITE);
    }
    static void TypeChipAddress(CProgrammerInfo* panel, const char* text)
    {
        // setText sends nothing, so the ID_CHIP_ADDRESS command follows by hand with the text as
        // data; the handler takes void*, hence the const_cast.
        panel->GetChipAddressCombo()->setText(text);
        panel->handle(panel->GetChipAddressCombo(), FXSEL(SEL_COMMAND, CProgrammerInfo::ID_CHIP_ADDRESS),
                      const_cast<char*>(text));
    }

    // Borrowed from s_pProgram, which owns it; TearDownTestSuite clears this pointer before
    // destroying the owner. One store serves every test in the suite, so tests that change the
    // type, port or address set them back at their end.
    static CChipwrightApp* s_pApp;
    static std::unique_ptr<dialogtest::ProgramApp> s_pProgram;
    FXMainWindow* m_pWindow = nullptr;
};

CChipwrightApp* PanelTest::s_pApp = nullptr;
std::unique_ptr<dialogtest::ProgramApp> PanelTest::s_pProgram;

// One panel walks all the types in order, so each case starts from the previous type's fields.
TEST_F(PanelTest, FieldsFollowTheType)
{
    struct TypeCase
    {
        const char* type;
        const char* chipText;
        int chipAddresses;
        int chipAddress;
        const char* slave;
        const char* page;
        const char* size;
        const char* format;
    };
    // The typed text is clamped to the type's addresses: ST24C16 has one, so "5" gives 0; ST24C02
    // has eight, so "65543" gives 7, and the combo's text is rewritten to match.
    const TypeCase cases[] = {
        {"ST24C16", "5", 1, 0, "0xa0", "16 byte/256 byte", "2 kbyte", "8 bit+E0,E1,E2"},
        {"ST24C04", "3", 4, 3, "0xac", "16 byte/256 byte", "512 byte", "8 bit+E0"},
        {"24xx1025", "3", 4, 3, "0xa6", "128 byte/64 kbyte", "128 kbyte", "16 bit+E2"},
        {"ST24C512", "9", 8, 7, "0xae", "128 byte/64 kbyte", "64 kbyte", "16 bit"},
        {"ST24C08", "1", 2, 1, "0xa8", "16 byte/256 byte", "1 kbyte", "8 bit+E0,E1"},
        {"ST24C02", "65543", 8, 7, "0xae", "8 byte/256 byte", "256 byte", "8 bit"},
    };
    CProgrammerInfo* panel = NewPanel();
    for (const TypeCase& c : cases)
    {
        SCOPED_TRACE(c.type);
        Pick(panel, c.type);
        TypeChipAddress(panel, c.chipText);
        EXPECT_EQ(panel->GetChipAddressCombo()->getNumItems(), c.chipAddresses);
        EXPECT_EQ(panel->GetChipAddress(), c.chipAddress);
        EXPECT_STREQ(panel->GetChipAddressCombo()->getText().text(), std::to_string(c.chipAddress).c_str());
        EXPECT_STREQ(panel->GetSlaveAddressText().text(), c.slave);
        EXPECT_STREQ(panel->GetPageSizeField()->getText().text(), c.page);
        EXPECT_STREQ(panel->GetEEPromSizeField()->getText().text(), c.size);
        EXPECT_STREQ(panel->GetAddressFormatField()->getText().text(), c.format);
    }
}

TEST_F(PanelTest, StoredChipAddressIsClampedToTheType)
{
    s_pApp->GetSettings().SetEEPromTypeName("ST24C16");
    s_pApp->GetSettings().SetChipAddress(5);
    // The stored address 5 is clamped when the panel is built: ST24C16 offers one address, so 0.
    CProgrammerInfo* panel = NewPanel();
    EXPECT_STREQ(panel->GetEEPromTypeName().text(), "ST24C16");
    EXPECT_EQ(panel->GetChipAddressCombo()->getNumItems(), 1);
    EXPECT_EQ(panel->GetChipAddress(), 0);
}

TEST_F(PanelTest, UnknownTypeShowsTheFallbackFields)
{
    s_pApp->GetSettings().SetEEPromTypeName("XY99");
    CProgrammerInfo* panel = NewPanel();
    // An unknown type gives a job with a zero-size EEPROM and an empty address list, not an error.
    EXPECT_EQ(JobOf(panel).GetParameters().eeprom.size, 0);
    EXPECT_STREQ(panel->GetPageSizeField()->getText().text(), "8 byte/0 kbyte");
    EXPECT_STREQ(panel->GetEEPromSizeField()->getText().text(), "0 kbyte");
    EXPECT_STREQ(panel->GetAddressFormatField()->getText().text(), "0 bit");
    EXPECT_EQ(panel->GetChipAddressCombo()->getNumItems(), 0);
    // Set back so later tests in the shared store start from a known type.
    s_pApp->GetSettings().SetEEPromTypeName("ST24C512");
}

TEST_F(PanelTest, ChipAddressTypedWithoutEnterIsTheOneUsed)
{
    s_pApp->GetSettings().SetEEPromTypeName("ST24C512");
    s_pApp->GetSettings().SetChipAddress(0);
    CProgrammerInfo* panel = NewPanel();
    panel->GetChipAddressCombo()->setText("6");
    // Setting the text alone moves neither the address nor the slave address text; only JobOf's
    // take does.
    EXPECT_EQ(panel->GetChipAddress(), 0) << "reading the address takes nothing over";
    EXPECT_STREQ(panel->GetSlaveAddressText().text(), "0xa0");
    EXPECT_EQ(JobOf(panel).GetParameters().chipAddress, 6);
    EXPECT_EQ(panel->GetChipAddress(), 6);
    EXPECT_STREQ(panel->GetSlaveAddressText().text(), "0xac");
    panel->GetChipAddressCombo()->setText("12");
    // 12 is past ST24C512's eight addresses, so it clamps to 7 and the text reads "7".
    EXPECT_EQ(JobOf(panel).GetParameters().chipAddress, 7);
    EXPECT_EQ(panel->GetChipAddress(), 7);
    EXPECT_STREQ(panel->GetChipAddressCombo()->getText().text(), "7");
}

TEST_F(PanelTest, BitRateBothWaysAndIntoTheStore)
{
    struct RateCase
    {
        int stored;
        int index;
        int rate;
    };
    // A stored rate of 100 matches no list entry and lands on the last item, 400000; the other
    // three map to their own items.
    const RateCase cases[] = {{50000, 0, 50000}, {100000, 1, 100000}, {200000, 2, 200000}, {100, 3, 400000}};
    for (const RateCase& c : cases)
    {
        SCOPED_TRACE(c.stored);
        s_pApp->GetSettings().SetBaudrate(c.stored);
        CProgrammerInfo* panel = NewPanel();
        EXPECT_EQ(panel->GetBaudrateList()->getCurrentItem(), c.index);
        EXPECT_EQ(panel->GetBaudrate(), c.rate);
        // StoreJob writes the job's rate, not the stored one, so the key holds 400000 for the last
        // case.
        s_pApp->GetSettings().StoreJob(JobOf(panel));
        EXPECT_EQ(s_pApp->reg().readIntEntry("SETTINGS", "I2CBaudrate", 0), c.rate);
        // Each case needs a panel built from the newly stored rate; the main window stays for the
        // next one.
        delete panel;
    }
    // Picking an item in the list reaches the job.
    CProgrammerInfo* panel = NewPanel();
    FXListBox* list = panel->GetBaudrateList();
    list->setCurrentItem(0);
    // The command goes to the list's own target and selector, so the test does not depend on which
    // ID the panel gave it.
    list->getTarget()->handle(list, FXSEL(SEL_COMMAND, list->getSelector()),
                              reinterpret_cast<void*>(static_cast<FXival>(0)));
    EXPECT_EQ(panel->GetBaudrate(), 50000);
}

TEST_F(PanelTest, SaveSettingsStoresWhatTheJobUses)
{
    s_pApp->GetSettings().SetEEPromTypeName("ST24C04");
    s_pApp->GetSettings().SetIPAddress("10.9.8.7");
    s_pApp->GetSettings().SetPort(5005);
    s_pApp->GetSettings().SetChipAddress(2);
    CProgrammerInfo* panel = NewPanel();
    // The stored ST24C04 and address 2 are replaced: the picked ST24C08 and the typed "1" are what
    // StoreJob writes.
    Pick(panel, "ST24C08");
    panel->GetChipAddressCombo()->setText("1");
    s_pApp->GetSettings().StoreJob(JobOf(panel));
    EXPECT_STREQ(s_pApp->reg().readStringEntry("SETTINGS", "eeprom", ""), "ST24C08");
    EXPECT_STREQ(s_pApp->reg().readStringEntry("SETTINGS", "ipaddress", ""), "10.9.8.7");
    EXPECT_EQ(s_pApp->reg().readIntEntry("SETTINGS", "port", 0), 5005);
    EXPECT_EQ(s_pApp->reg().readIntEntry("SETTINGS", "I2CChipAddress", -1), 1);
}

// The batch window sets its job up from the command line's values without asking its panel, which
// shows them; the dialog from its panel, which shows the settings. The same values must come to
// the same job, the one the panel shows.
TEST_F(PanelTest, BatchJobIsTheOneThePanelShows)
{
    struct Case
    {
        const char* type;
        int port;
        uint16_t chipAddress;
        int baudrate;
    };
    // Ports 70000 and -3, address 0xFFFF, rate 100 and the unknown XY99 lie outside the usual
    // ranges; both routes must still agree on each.
    const Case cases[] = {
        {"ST24C512", 5000, 6, 100000},     {"ST24C04", 70000, 7, 100}, {"ST24C16", -3, 5, 200000},
        {"24xx1025", 5006, 0xFFFF, 50000}, {"XY99", 5000, 9, 400000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        s_pApp->GetSettings().SetEEPromTypeName(c.type);
        s_pApp->GetSettings().SetIPAddress("10.1.2.3");
        s_pApp->GetSettings().SetPort(c.port);
        s_pApp->GetSettings().SetChipAddress(c.chipAddress);
        s_pApp->GetSettings().SetBaudrate(c.baudrate);
        BatchOptionValues options;
        options.strIPAddress = "10.1.2.3";
        options.nPort = c.port;
        options.strEEPromType = c.type;
        // The option field is int16_t, so 0xFFFF arrives there as -1.
        options.nChipAddress = static_cast<int16_t>(c.chipAddress);
        options.nBaudrate = c.baudrate;
        // Only the low byte, 0xAB, is expected in the batch job's clear value.
        options.nClearValue = 0x1AB;
        CProgrammerInfo* panel = NewPanel();
        // This panel shows the command line's values via SettingsOfBatchRun, not the application's
        // settings.
        auto* batchPanel = new CProgrammerInfo(m_pWindow, CJobSetup::SettingsOfBatchRun(options), false);
        m_pWindow->create();
        // The batch job is built from the options and the type list alone, without the panel.
        const JobParameters batch =
            CMainBatchWindow::JobOfRun(options, *s_pApp->GetEEPromTypeList()).GetParameters();
        const JobParameters dialog = JobOf(panel).GetParameters();
        // Each job is checked against the panel that shows it, then the two jobs against each
        // other.
        for (const auto& [p, shownBy] : {std::make_pair(batch, batchPanel), std::make_pair(dialog, panel)})
        {
            // The type the panel shows, whose fields the job must take.
            const EEPromTypeFields shown = CJobSetup::TypeFieldsOf(shownBy->GetEEPromType());
            EXPECT_EQ(p.host, shownBy->GetIPAddress());
            EXPECT_EQ(p.port, shownBy->GetPort());
            EXPECT_EQ(p.chipAddress, shownBy->GetChipAddress());
            EXPECT_EQ(p.baudrate, static_cast<uint32_t>(shownBy->GetBaudrate()));
            EXPECT_EQ(p.eeprom.size, shown.size);
            EXPECT_EQ(p.eeprom.pageSize, shown.pageSize);
            EXPECT_EQ(p.eeprom.addressFormat, shown.addressFormat);
            EXPECT_EQ(p.eeprom.ackPolling, shown.ackPolling);
            EXPECT_EQ(p.eeprom.ackTimeout, shown.ackTimeout);
        }
        EXPECT_EQ(batch.host, dialog.host);
        EXPECT_EQ(batch.port, dialog.port);
        EXPECT_EQ(batch.chipAddress, dialog.chipAddress);
        EXPECT_EQ(batch.baudrate, dialog.baudrate);
        // A clear job of the batch fills with the option's low byte; the dialog's with its field's.
        EXPECT_EQ(batch.clearValue, 0xAB);
        EXPECT_EQ(dialog.clearValue, panel->GetClearValue());
        delete batchPanel;
        delete panel;
    }
    // Restores the type, port and address the cases changed in the shared store.
    s_pApp->GetSettings().SetEEPromTypeName("ST24C512");
    s_pApp->GetSettings().SetPort(5000);
    s_pApp->GetSettings().SetChipAddress(0);
}

TEST_F(PanelTest, FileFieldIsAddedOnceAndClearValueResetsWithTheType)
{
    // Passing true gives a clear value field; the file field appears only with the first
    // SetFileName.
    CProgrammerInfo* panel = NewPanel(true);
    ASSERT_NE(panel->GetClearValueField(), nullptr);
    EXPECT_EQ(panel->GetFileField(), nullptr);
    panel->SetFileName("first.hex");
    FXTextField* field = panel->GetFileField();
    panel->SetFileName("second.hex");
    // A second name reuses the same field rather than adding another.
    EXPECT_EQ(panel->GetFileField(), field);
    EXPECT_STREQ(field->getText().text(), "second.hex");
    // A null name leaves the shown text as it was.
    panel->SetFileName(nullptr);
    EXPECT_STREQ(field->getText().text(), "second.hex");

    // The clear value follows its field; another type sets it back to 255.
    FXTextField* clear = panel->GetClearValueField();
    clear->setText("0x10");
    // Sends the field's command to its target, as the field would on Enter.
    clear->getTarget()->handle(clear, FXSEL(SEL_COMMAND, clear->getSelector()), nullptr);
    EXPECT_EQ(panel->GetClearValue(), 0x10);
    // Picking another type sets the clear value back to 0xFF even after it was typed.
    Pick(panel, "ST24C02");
    EXPECT_EQ(panel->GetClearValue(), 0xFF);
}

TEST_F(PanelTest, DeviceInfoButtonReportsAnAdapterItCannotReach)
{
    s_pApp->GetSettings().SetIPAddress("not-an-address");
    CProgrammerInfo* panel = NewPanel();
    // The closer dismisses the modal box the handler opens and records its class name.
    guitest::ModalCloser closer(s_pApp);
    panel->handle(panel, FXSEL(SEL_COMMAND, CProgrammerInfo::ID_DEVICE_INFO), nullptr);
    // The box shows the connection's error instead of the adapter's identity.
    EXPECT_EQ(closer.ClassName(), "FXMessageBox");
    // Restores an address so later tests do not inherit the unusable one.
    s_pApp->GetSettings().SetIPAddress("192.168.1.254");
}

} // namespace
