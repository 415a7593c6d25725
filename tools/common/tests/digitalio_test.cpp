// The digital-I/O panel in a real window against the stand-in adapter on loopback: digital
// reads and writes, the analog registers with their calibration, polling and its failures,
// reconnection on a new address, and the calibration arithmetic and keys on their own.
#include "digitalio.h"
#include "fxwidgets.h"
#include "guitest.h"
#include "standinadapter.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace FX;

// Drives the digital-I/O panel in a real toolkit window against an adapter listening on loopback,
// and checks both the widgets and the requests the adapter records. Each test builds the window
// through the fixture's Build, acts through the panel's message handlers or its public methods,
// and then compares lamps, bound text fields, registry entries and request counts. Modal dialogs
// such as error boxes, calibration and the poll interval are answered by guitest::ModalAnswer
// callbacks, which must be armed before the action that opens the dialog. The calibration tests
// also write to and delete the registry's "FXLinear" section.
GUITEST_IMPLEMENT

namespace
{

constexpr uint16_t kOpen = 0x01;
constexpr uint16_t kClose = 0x02;
constexpr uint16_t kReadDigital = 0x40;
constexpr uint16_t kWriteDigital = 0x41;

// Builds a request code with the device type in the high byte, so that Command(1, kReadDigital) is
// 0x0140.
uint16_t Command(int type, uint16_t code)
{
    return static_cast<uint16_t>(type << 8 | code);
}

// Counts the requests the adapter has recorded with exactly this command, so repeated opens or
// dropped ticks show up as a count.
size_t CountRequests(const standin::StandinAdapter& adapter, uint16_t command)
{
    size_t count = 0;
    for (const standin::Request& r : adapter.Requests())
        count += r.command == command ? 1 : 0;
    return count;
}

// Exact, whole-string match against the label texts an error box captured.
bool Contains(const std::vector<std::string>& texts, const std::string& text)
{
    for (const std::string& t : texts)
    {
        if (t == text)
            return true;
    }
    return false;
}

// The error box a failed request shows: its texts, and it is closed.
struct ErrorBox
{
    std::vector<std::string> texts;
    std::string title;
    int shown = 0;

    // The returned answer is in effect only while the caller holds it. An error box that opens
    // with no armed answer is not answered by this helper, which is why each failing handler call
    // sits inside a guard's scope.
    std::unique_ptr<guitest::ModalAnswer> Arm()
    {
        return std::make_unique<guitest::ModalAnswer>(
            [this](FXWindow* modal)
            {
                // Counts each box, so that tests can prove one failure gives one box and not one
                // for each retry or tick.
                ++shown;
                texts = guitest::LabelTexts(modal);
                title = static_cast<FXTopWindow*>(modal)->getTitle().text();
                // Cancels the box so the modal loop returns and the handler under test can finish.
                modal->handle(nullptr, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
            });
    }
};

class DigitalIOWindow : public ::testing::Test
{
protected:
    // The adapter is started before the panel is built, and the panel is pointed at its port
    // before create(), so that the first request reaches the adapter. runWhileEvents lets the
    // window map before the test acts on it.
    void Build(int adapterType, int panelType, bool editable = true)
    {
        m_pAdapter = std::make_unique<standin::StandinAdapter>(adapterType);
        ASSERT_TRUE(m_pAdapter->Start());
        FXApp* app = guitest::App::Get();
        m_pWindow = new FXMainWindow(app, "digital io test");
        m_pPanel = new CDigitalIO(m_pWindow, "127.0.0.1", panelType, 4, 4, editable);
        m_pPanel->SetConnectPort(m_pAdapter->Port());
        m_pWindow->create();
        m_pWindow->show(PLACEMENT_SCREEN);
        app->runWhileEvents();
    }

    // Deleting the main window also destroys the panel inside it. The pointers are cleared so that
    // no test touches freed widgets, and the event pass flushes whatever the destruction queued.
    void TearDown() override
    {
        delete m_pWindow;
        m_pWindow = nullptr;
        m_pPanel = nullptr;
        guitest::App::Get()->runWhileEvents();
    }

    // Calls the panel's handler directly, as a button with that id would. The returned long is the
    // handler's result, where 1 means handled.
    long Send(FXSelector id, FXuint type = SEL_COMMAND)
    {
        return m_pPanel->handle(nullptr, FXSEL(type, id), nullptr);
    }

    // The predicate returns false so the search never stops early and every toggle is collected in
    // child order. The tests treat entries 0–3 as input lamps and 4–7 as output switches.
    std::vector<FXToggleButton*> Toggles()
    {
        std::vector<FXToggleButton*> toggles;
        guitest::FindChild<FXToggleButton>(m_pPanel,
                                           [&](FXToggleButton* t)
                                           {
                                               toggles.push_back(t);
                                               return false;
                                           });
        return toggles;
    }

    // The text a widget created with id shows after the toolkit's update pass.
    std::string FieldText(FXSelector id)
    {
        // The forced refresh runs the update pass, so data targets push their current values into
        // the fields before the text is read.
        guitest::App::Get()->forceRefresh();
        FXTextField* field =
            guitest::FindChild<FXTextField>(m_pPanel,
                                            [id](FXTextField* f) {
                                                // Only a field bound to a data target answers with
                                                // ID_VALUE, so this skips the calibration dialog's
                                                // fields and any field that has not been bound.
                                                return f->getSelector() == FXDataTarget::ID_VALUE &&
                                                       f->getTarget() != nullptr && Tagged(f, id);
                                            });
        return field != nullptr ? std::string(field->getText().text()) : std::string("<none>");
    }

    static bool Tagged(FXTextField* field, FXSelector id) { return field->getUserData() == Tag(id); }
    // Adds one to the id so that no tag is the null pointer, and an untagged field cannot match id
    // 0.
    static void* Tag(FXSelector id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id) + 1); }

    // The fields carry their toolkit id only until they are bound; the test tags them in
    // creation order: address, device type, inputs, outputs, AR0..AR3 raw, AR0..AR3 value.
    void TagFields()
    {
        std::vector<FXTextField*> fields;
        guitest::FindChild<FXTextField>(m_pPanel,
                                        [&](FXTextField* f)
                                        {
                                            fields.push_back(f);
                                            return false;
                                        });
        const FXSelector ids[] = {CDigitalIO::ID_ADDRESS,
                                  CDigitalIO::ID_DEVICE_TYPE,
                                  CDigitalIO::ID_INPUTS,
                                  CDigitalIO::ID_OUTPUTS,
                                  CDigitalIO::ID_AR0,
                                  CDigitalIO::ID_AR0 + 1,
                                  CDigitalIO::ID_AR0 + 2,
                                  CDigitalIO::ID_AR0 + 3,
                                  kValue0,
                                  kValue0 + 1,
                                  kValue0 + 2,
                                  kValue0 + 3};
        // Fails the test if the panel builds any other number of fields. With 12 ids this also
        // pins the creation order the comment above relies on.
        ASSERT_EQ(fields.size(), std::size(ids));
        for (size_t i = 0; i < fields.size(); ++i)
            fields[i]->setUserData(Tag(ids[i]));
    }

    bool Enabled(FXSelector id, FXSelector updateHandlerId)
    {
        // Looks for a real button with this selector, but skips toggles, because the lamps may
        // share selectors with the command buttons.
        FXButton* button = guitest::FindChild<FXButton>(
            m_pWindow, [id](FXButton* b)
            { return b->getSelector() == id && !b->isMemberOf(FXMETACLASS(FXToggleButton)); });
        if (button == nullptr)
            button = new FXButton(m_pWindow, "probe", nullptr, m_pPanel, id);
        // The panel's SEL_UPDATE handler decides the button's enabled state; the test reads that
        // decision back.
        m_pPanel->handle(button, FXSEL(SEL_UPDATE, updateHandlerId), nullptr);
        return button->isEnabled() != FALSE;
    }

    // Ids for the four calculated-value fields, which have no id of their own on the panel. This
    // one is chosen outside the panel's ids so its tags cannot collide with them.
    static constexpr FXSelector kValue0 = 1000;

    std::unique_ptr<standin::StandinAdapter> m_pAdapter;
    FXMainWindow* m_pWindow = nullptr;
    CDigitalIO* m_pPanel = nullptr;
};

TEST_F(DigitalIOWindow, DigitalReadShowsBitsAndStoresTheAddress)
{
    Build(1, 1);
    TagFields();
    // Input word 0x5 sets bits 0 and 2, so input lamps 0 and 2 light and the other lamps stay off.
    m_pAdapter->SetInputs(0x5);
    // The registry is seeded with another address so the check below shows that the read writes
    // the panel's current address back.
    guitest::App::Get()->reg().writeStringEntry("SETTINGS", "ipaddress", "10.1.1.1");

    EXPECT_EQ(Send(CDigitalIO::ID_READ_DIGITAL), 1);
    const std::vector<FXToggleButton*> toggles = Toggles();
    ASSERT_EQ(toggles.size(), 8u);
    const bool expected[] = {true, false, true, false, false, false, false, false};
    for (size_t i = 0; i < toggles.size(); ++i)
        EXPECT_EQ(toggles[i]->getState() != FALSE, expected[i]) << "toggle " << i;
    EXPECT_EQ(FieldText(CDigitalIO::ID_INPUTS), "0x5");
    EXPECT_EQ(FieldText(CDigitalIO::ID_OUTPUTS), "0x0");
    EXPECT_EQ(FieldText(CDigitalIO::ID_DEVICE_TYPE), "Norvex I2C");
    EXPECT_EQ(FieldText(CDigitalIO::ID_ADDRESS), "127.0.0.1");
    EXPECT_STREQ(guitest::App::Get()->reg().readStringEntry("SETTINGS", "ipaddress", ""), "127.0.0.1");
    EXPECT_EQ(CountRequests(*m_pAdapter, Command(1, kOpen)), 1u);
    EXPECT_EQ(CountRequests(*m_pAdapter, Command(1, kReadDigital)), 1u);

    // The device stays open for the next request.
    EXPECT_EQ(m_pPanel->ReadDigital(), 0);
    // Still one open after a second read: the connection and device are reused, not reopened for
    // each request.
    EXPECT_EQ(CountRequests(*m_pAdapter, Command(1, kOpen)), 1u);
    EXPECT_TRUE(m_pAdapter->Violations().empty());
}

TEST_F(DigitalIOWindow, WriteSendsTheSwitchedOutputs)
{
    Build(1, 1);
    // Before any read every output is off: the word is 0.
    EXPECT_EQ(Send(CDigitalIO::ID_WRITE_DIGITAL), 1);
    // The panel has never read the outputs, so every switch starts off and the word it writes is
    // 0.
    EXPECT_EQ(m_pAdapter->Outputs(), 0u);
    EXPECT_EQ(CountRequests(*m_pAdapter, Command(1, kWriteDigital)), 1u);

    const std::vector<FXToggleButton*> toggles = Toggles();
    ASSERT_EQ(toggles.size(), 8u);
    toggles[5]->setState(TRUE); // output 2
    toggles[7]->setState(TRUE); // output 4
    toggles[0]->setState(TRUE); // an input: not part of the word
    EXPECT_EQ(Send(CDigitalIO::ID_WRITE_DIGITAL), 1);
    // Output 2 is bit 1 and output 4 is bit 3, so the word is 0b1010, that is 0xA. The input lamp
    // switched on by toggles[0] adds nothing to it.
    EXPECT_EQ(m_pAdapter->Outputs(), 0xAu);

    // A read shows the written outputs and drops the input's click.
    EXPECT_EQ(m_pPanel->ReadDigital(), 0);
    // The adapter's inputs are still 0, so the read clears the input lamp the test switched on.
    EXPECT_FALSE(toggles[0]->getState());
    EXPECT_TRUE(toggles[5]->getState());
    EXPECT_TRUE(toggles[7]->getState());
}

TEST_F(DigitalIOWindow, FailuresKeepTheRegistersAndTheLampsAndShowOneErrorBox)
{
    Build(1, 1);
    TagFields();
    m_pAdapter->SetInputs(0xF);
    ASSERT_EQ(m_pPanel->ReadDigital(), 0);
    EXPECT_EQ(FieldText(CDigitalIO::ID_INPUTS), "0xF");

    standin::Fault fault = standin::Fault::Of(standin::FaultKind::Result, Command(1, kReadDigital), 0xFF);
    // Two failures: the first makes the handler show its box, and the second makes the direct
    // ReadDigital below return the code whose text the box must contain.
    fault.times = 2;
    m_pAdapter->AddFault(fault);
    ErrorBox box;
    {
        auto guard = box.Arm();
        Send(CDigitalIO::ID_READ_DIGITAL);
        EXPECT_TRUE(guard->Answered());
    }
    const int code = m_pPanel->ReadDigital();
    EXPECT_NE(code, 0);
    // Still one box after the direct ReadDigital call. With no answer armed, a second box would
    // not be answered, so the direct method reports its failure only through the return code.
    EXPECT_EQ(box.shown, 1);
    EXPECT_EQ(box.title, "Error");
    EXPECT_TRUE(Contains(box.texts, NorvexErrorText(code))) << NorvexErrorText(code);
    const std::vector<FXToggleButton*> toggles = Toggles();
    for (size_t i = 0; i < toggles.size(); ++i)
        EXPECT_EQ(toggles[i]->getState() != FALSE, i < 4) << "toggle " << i;
    EXPECT_EQ(FieldText(CDigitalIO::ID_INPUTS), "0xF");
}

// A read that fails in any way leaves every lamp as the last good read (or the user) set it, so
// that the next "Write outputs" sets the outputs the lamps show, not all of them off; the register
// fields keep the last good read too, so that they agree with the lamps.
TEST_F(DigitalIOWindow, AFailedReadLeavesTheLampsAndFieldsAndTheNextWriteKeepsTheOutputs)
{
    Build(1, 1);
    TagFields();
    m_pAdapter->SetInputs(0x3);
    struct Case
    {
        const char* name;
        standin::FaultKind kind;
        int value;
    } const cases[] = {
        {"time-out", standin::FaultKind::Silence, 0},
        {"bad checksum", standin::FaultKind::BadChecksum, 0},
        {"length field one short", standin::FaultKind::LengthField, -1},
        {"one byte short", standin::FaultKind::ShortData, 1},
        {"device failure", standin::FaultKind::Result, 0xFF},
    };
    // XOR with 0xF flips the pattern for each case: 0x5, then 0xA, 0x5, 0xA, 0x5, 0xA. Each case
    // therefore writes outputs that differ from the previous case, and a stale lamp would be
    // caught.
    uint32_t pattern = 0x5;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        pattern ^= 0xF;
        const std::vector<FXToggleButton*> toggles = Toggles();
        ASSERT_EQ(toggles.size(), 8u);
        for (size_t i = 0; i < 4; ++i)
            toggles[4 + i]->setState(((pattern >> i) & 1u) != 0);
        // A good write and read first, so that the lamps and fields hold a known last good state
        // before the fault.
        ASSERT_EQ(m_pPanel->WriteDigital(), 0);
        ASSERT_EQ(m_pPanel->ReadDigital(), 0);

        m_pAdapter->AddFault(standin::Fault::Of(c.kind, Command(1, kReadDigital), c.value));
        EXPECT_NE(m_pPanel->ReadDigital(), 0);
        for (size_t i = 0; i < 4; ++i)
        {
            // Inputs 0x3 keep lamps 0 and 1 on through every fault.
            EXPECT_EQ(toggles[i]->getState() != FALSE, i < 2) << "input " << i;
            EXPECT_EQ(toggles[4 + i]->getState() != FALSE, ((pattern >> i) & 1u) != 0) << "output " << i;
        }
        EXPECT_EQ(FieldText(CDigitalIO::ID_INPUTS), "0x3");
        // The outputs field shows the pattern as one hex digit, for example 0xA gives "0xA".
        EXPECT_EQ(FieldText(CDigitalIO::ID_OUTPUTS), "0x" + std::string(1, "0123456789ABCDEF"[pattern]));

        const size_t writes = CountRequests(*m_pAdapter, Command(1, kWriteDigital));
        EXPECT_EQ(Send(CDigitalIO::ID_WRITE_DIGITAL), 1);
        // The write after the failed read still goes out, exactly once, and carries the pattern
        // the lamps show.
        EXPECT_EQ(CountRequests(*m_pAdapter, Command(1, kWriteDigital)), writes + 1);
        EXPECT_EQ(m_pAdapter->Outputs(), pattern);
    }
}

TEST_F(DigitalIOWindow, NoAdapterListening)
{
    Build(1, 1);
    // With the adapter stopped, the connection itself fails before any request is sent.
    m_pAdapter->Stop();
    ErrorBox box;
    {
        auto guard = box.Arm();
        Send(CDigitalIO::ID_WRITE_DIGITAL);
    }
    EXPECT_EQ(box.shown, 1);
    // The direct call repeats the failure to get the code that the box text is checked against.
    const int code = m_pPanel->WriteDigital();
    EXPECT_NE(code, 0);
    EXPECT_TRUE(Contains(box.texts, NorvexErrorText(code))) << NorvexErrorText(code);
    EXPECT_NE(m_pPanel->ReadDigital(), 0);
}

TEST_F(DigitalIOWindow, NewAddressClosesAndReconnects)
{
    Build(1, 1);
    ASSERT_EQ(m_pPanel->ReadDigital(), 0);
    // The address field is bound: what the user types reaches the next request.
    FXTextField* address = guitest::FindChild<FXTextField>(m_pPanel);
    ASSERT_NE(address, nullptr);
    ASSERT_TRUE(address->isEnabled());
    address->setText("localhost");
    // Sends the command a bound field sends to its target on Enter, which stores the typed text in
    // the panel.
    address->getTarget()->handle(address, FXSEL(SEL_COMMAND, address->getSelector()),
                                 const_cast<char*>(address->getText().text()));

    ASSERT_EQ(m_pPanel->ReadDigital(), 0);
    // The new address causes a close on the old connection and then a second connection, which the
    // adapter counts.
    ASSERT_TRUE(m_pAdapter->WaitFor([](const standin::Stats& s) { return s.connections == 2; }));
    EXPECT_EQ(CountRequests(*m_pAdapter, Command(1, kClose)), 1u);
    EXPECT_EQ(CountRequests(*m_pAdapter, Command(1, kOpen)), 2u);
    EXPECT_STREQ(guitest::App::Get()->reg().readStringEntry("SETTINGS", "ipaddress", ""), "localhost");
}

TEST_F(DigitalIOWindow, DestroyingThePanelClosesTheDevice)
{
    Build(1, 1);
    ASSERT_EQ(m_pPanel->ReadDigital(), 0);
    EXPECT_TRUE(m_pAdapter->IsOpen());
    // Only the window is deleted; the panel goes with it and must close the device while it is
    // destroyed.
    delete m_pWindow;
    // Cleared so that TearDown does not delete the window a second time.
    m_pWindow = nullptr;
    m_pPanel = nullptr;
    EXPECT_TRUE(m_pAdapter->WaitForClosedConnections(1));
    EXPECT_EQ(CountRequests(*m_pAdapter, Command(1, kClose)), 1u);
    EXPECT_FALSE(m_pAdapter->IsOpen());
}

TEST_F(DigitalIOWindow, NotEditableAddressField)
{
    Build(1, 1, false);
    FXTextField* address = guitest::FindChild<FXTextField>(m_pPanel);
    ASSERT_NE(address, nullptr);
    EXPECT_FALSE(address->isEnabled());
}

TEST_F(DigitalIOWindow, AnalogRegistersWithDefaultAndStoredCalibration)
{
    FXRegistry& reg = guitest::App::Get()->reg();
    // Stores a calibration for register AR1 before Build. It is removed right after Build, so the
    // expected 15.0 shows the panel loaded it while being built.
    reg.writeIntEntry("FXLinear", "FX2-X1", 0);
    reg.writeRealEntry("FXLinear", "FX2-Y1", 10.0);
    reg.writeIntEntry("FXLinear", "FX2-X2", 1000);
    reg.writeRealEntry("FXLinear", "FX2-Y2", 20.0);
    Build(7, 7);
    reg.deleteSection("FXLinear");
    TagFields();
    // The panel fills only four register fields. The raw values give 38400 = 0x9600 and 500 =
    // 0x1F4 in the AR0 and AR1 fields.
    m_pAdapter->SetAnalogValues({38400, 500, 64000, 0, 77});

    ASSERT_TRUE(Enabled(CDigitalIO::ID_READ_ANALOG, CDigitalIO::ID_READ_ANALOG));
    Send(CDigitalIO::ID_READ_ANALOG);
    EXPECT_EQ(FieldText(CDigitalIO::ID_AR0), "0x9600");
    EXPECT_EQ(FieldText(CDigitalIO::ID_AR0 + 1), "0x1F4");
    // AR1 on its stored line: 10 + 500 × (20 − 10) / 1000 = 15. The other three fit the default
    // line through (12800, 0) and (64000, 100): for example 0 gives −25, and 38400 gives −25 +
    // 38400 / 512 = 50.
    const double expected[] = {50.0, 15.0, 100.0, -25.0};
    for (int n = 0; n < 4; ++n)
        EXPECT_NEAR(std::strtod(FieldText(kValue0 + n).c_str(), nullptr), expected[n], 1e-4) << "AR" << n;
    EXPECT_EQ(CountRequests(*m_pAdapter, 0x0730), 1u);

    // A failed analog read shows the line's value at 0.
    m_pAdapter->AddFault(standin::Fault::Of(standin::FaultKind::Result, 0x0730, 0x05));
    EXPECT_NE(m_pPanel->ReadAnalog(), 0);
    EXPECT_EQ(FieldText(CDigitalIO::ID_AR0), "0x0");
    // The failed read sets each raw value to 0, and the value fields then show each line at 0: −25
    // on the default line and 10 on AR1's stored line.
    EXPECT_DOUBLE_EQ(std::strtod(FieldText(kValue0).c_str(), nullptr), -25.0);
    EXPECT_DOUBLE_EQ(std::strtod(FieldText(kValue0 + 1).c_str(), nullptr), 10.0);
}

TEST_F(DigitalIOWindow, DeviceTypeDecidesTheAnalogPart)
{
    Build(1, 1);
    // The first vertical frame in the panel is the analog part, which is hidden for device type 1.
    FXVerticalFrame* analog = guitest::FindChild<FXVerticalFrame>(m_pPanel);
    ASSERT_NE(analog, nullptr);
    EXPECT_FALSE(analog->shown());
    EXPECT_FALSE(Enabled(CDigitalIO::ID_READ_ANALOG, CDigitalIO::ID_READ_ANALOG));
    // For type 1 the analog read fails after the connect without an analog request.
    EXPECT_EQ(m_pPanel->ReadAnalog(), 255);
    EXPECT_EQ(CountRequests(*m_pAdapter, 0x0730), 0u);

    struct Case
    {
        const char* text;
        bool analog;
        const char* addressText;
    };
    const Case cases[] = {
        {"10.0.0.1/Norvex AD", true, "10.0.0.1/Norvex AD"},
        {"10.0.0.2/Norvex I2C", false, "10.0.0.2/Norvex I2C"},
        {"10.0.0.3/no such type", false, "10.0.0.3/Norvex I2C"}, // an unknown name keeps the type
        {"host.example", false, "host.example/Norvex I2C"},
    };
    for (const Case& c : cases)
    {
        m_pPanel->SetAddressText(c.text);
        EXPECT_EQ(analog->shown() != FALSE, c.analog) << c.text;
        EXPECT_EQ(std::string(m_pPanel->GetAddressText().text()), c.addressText);
    }
}

TEST_F(DigitalIOWindow, CalibrationDialogEditsAndStoresThePoints)
{
    Build(7, 7);
    TagFields();
    std::string title;
    {
        guitest::ModalAnswer answer(
            [&](FXWindow* modal)
            {
                title = static_cast<FXTopWindow*>(modal)->getTitle().text();
                std::vector<FXTextField*> fields;
                guitest::FindChild<FXTextField>(modal,
                                                [&](FXTextField* f)
                                                {
                                                    fields.push_back(f);
                                                    return false;
                                                });
                ASSERT_EQ(fields.size(), 6u);
                // Input 1 (decimal), input 1 (hex), output 1, input 2, input 2 (hex), output 2.
                const char* texts[] = {"0", "0x400", "1.5", "3000", nullptr, "11.5"};
                for (size_t i = 0; i < fields.size(); ++i)
                {
                    if (texts[i] == nullptr)
                        continue;
                    fields[i]->setText(texts[i]);
                    // Sends each field's Enter command so its data target stores the text before
                    // the dialog is accepted.
                    fields[i]->getTarget()->handle(fields[i], FXSEL(SEL_COMMAND, fields[i]->getSelector()),
                                                   const_cast<char*>(fields[i]->getText().text()));
                }
                modal->handle(nullptr, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
            });
        Send(CDigitalIO::ID_CALIBRATE_AR0 + 2);
        EXPECT_TRUE(answer.Answered());
    }
    // Register n is titled ARn but stored under FX(n+1), so AR2 writes the FX3 keys.
    EXPECT_EQ(title, "Settings register AR2");
    FXRegistry& reg = guitest::App::Get()->reg();
    EXPECT_EQ(reg.readIntEntry("FXLinear", "FX3-X1", -1), 1024);
    EXPECT_DOUBLE_EQ(reg.readRealEntry("FXLinear", "FX3-Y1", -1), 1.5);
    EXPECT_EQ(reg.readIntEntry("FXLinear", "FX3-X2", -1), 3000);
    EXPECT_DOUBLE_EQ(reg.readRealEntry("FXLinear", "FX3-Y2", -1), 11.5);
    // The other registers are stored with what they hold.
    EXPECT_EQ(reg.readIntEntry("FXLinear", "FX1-X1", -1), 12800);
    EXPECT_DOUBLE_EQ(reg.readRealEntry("FXLinear", "FX4-Y2", -1), 100.0);

    m_pAdapter->SetAnalogValues({0, 0, 2012, 0});
    ASSERT_EQ(m_pPanel->ReadAnalog(), 0);
    // AR2 on its new line: 1.5 + (2012 − 1024) × (11.5 − 1.5) / (3000 − 1024) = 1.5 + 988 × 10 /
    // 1976 = 6.5.
    EXPECT_NEAR(std::strtod(FieldText(kValue0 + 2).c_str(), nullptr), 6.5, 1e-4);
    // Removes the keys that accepting the dialog stored, so they do not carry over into other
    // tests.
    reg.deleteSection("FXLinear");
}

TEST_F(DigitalIOWindow, PollingRunsUntilStoppedAndRefusesIntervalsOutOfRange)
{
    Build(1, 1);
    m_pAdapter->SetInputs(0x2);
    std::vector<bool> accepted;
    {
        guitest::ModalAnswer answer(
            [&](FXWindow* modal)
            {
                FXTextField* field = guitest::FindChild<FXTextField>(modal);
                ASSERT_NE(field, nullptr);
                for (const char* text : {"4", "30001", "5"})
                {
                    field->setText(text);
                    modal->handle(nullptr, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
                    // A refused interval leaves the dialog shown, so the loop can try the next
                    // text in the same dialog. 4 and 30001 are refused and 5 is accepted; the
                    // long-interval test below shows that 30000 is accepted too.
                    accepted.push_back(!modal->shown());
                }
            });
        Send(CDigitalIO::ID_CYCLIC_READ);
    }
    EXPECT_EQ(accepted, (std::vector<bool>{false, false, true}));
    ASSERT_TRUE(m_pPanel->IsPolling());
    // While polling, the single read and write buttons are disabled by their update handlers.
    EXPECT_FALSE(Enabled(CDigitalIO::ID_READ_DIGITAL, CDigitalIO::ID_READ_DIGITAL));
    EXPECT_FALSE(Enabled(CDigitalIO::ID_WRITE_DIGITAL, CDigitalIO::ID_WRITE_DIGITAL));

    // Each tick writes the outputs and reads the registers back.
    const uint16_t read = Command(1, kReadDigital);
    EXPECT_TRUE(guitest::PumpUntil([&] { return CountRequests(*m_pAdapter, read) >= 5; }));
    EXPECT_GE(CountRequests(*m_pAdapter, Command(1, kWriteDigital)), 5u);
    // Inputs 0x2 light lamp 1 through the polled reads.
    EXPECT_TRUE(Toggles()[1]->getState());

    // The same command stops polling that started it.
    Send(CDigitalIO::ID_CYCLIC_READ);
    EXPECT_FALSE(m_pPanel->IsPolling());
    EXPECT_TRUE(Enabled(CDigitalIO::ID_READ_DIGITAL, CDigitalIO::ID_READ_DIGITAL));
    // Ticks still queued are dropped: no request follows the stop.
    guitest::App::Get()->runWhileEvents();
    const size_t after = m_pAdapter->Requests().size();
    guitest::App::Get()->runWhileEvents();
    EXPECT_EQ(m_pAdapter->Requests().size(), after);
}

TEST_F(DigitalIOWindow, LongIntervalStopsAtOnce)
{
    Build(1, 1);
    {
        guitest::ModalAnswer answer(
            [&](FXWindow* modal)
            {
                FXTextField* field = guitest::FindChild<FXTextField>(modal);
                field->setText("30000");
                modal->handle(nullptr, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
            });
        Send(CDigitalIO::ID_CYCLIC_READ);
    }
    ASSERT_TRUE(m_pPanel->IsPolling());
    EXPECT_TRUE(
        guitest::PumpUntil([&] { return CountRequests(*m_pAdapter, Command(1, kReadDigital)) == 1; }));
    // The thread sleeps its 30 s interval now; stopping it must not wait that out. The bound
    // is generous; waiting out the interval would take 30 s.
    const auto start = guitest::Clock::now();
    Send(CDigitalIO::ID_CYCLIC_READ);
    EXPECT_FALSE(m_pPanel->IsPolling());
    // Stopping must interrupt the sleeping interval rather than wait for it to end; the test
    // allows 20 s against the 30 s interval.
    EXPECT_LT(guitest::Clock::now() - start, std::chrono::seconds(20));
}

TEST_F(DigitalIOWindow, FailingTickStopsPollingBeforeItsOneErrorBox)
{
    Build(1, 1);
    standin::Fault fault = standin::Fault::Of(standin::FaultKind::Result, Command(1, kReadDigital), 0x20);
    // skip 2 lets the first two reads succeed, and times −1 keeps every later read failing, as the
    // direct ReadDigital below confirms.
    fault.skip = 2;
    fault.times = -1;
    m_pAdapter->AddFault(fault);
    {
        guitest::ModalAnswer answer(
            [&](FXWindow* modal)
            {
                guitest::FindChild<FXTextField>(modal)->setText("5");
                modal->handle(nullptr, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
            });
        Send(CDigitalIO::ID_CYCLIC_READ);
    }
    ASSERT_TRUE(m_pPanel->IsPolling());
    ErrorBox box;
    {
        auto guard = box.Arm();
        EXPECT_TRUE(guitest::PumpUntil([&] { return box.shown > 0; }));
        // Polling is already off by the time the box has been answered, so no further tick can
        // open a second box.
        EXPECT_FALSE(m_pPanel->IsPolling());
    }
    guitest::App::Get()->runWhileEvents();
    EXPECT_EQ(box.shown, 1);
    // Two good reads and the failing one: no tick ran after the failure.
    EXPECT_EQ(CountRequests(*m_pAdapter, Command(1, kReadDigital)), 3u);
    const int code = m_pPanel->ReadDigital();
    EXPECT_NE(code, 0);
    EXPECT_TRUE(Contains(box.texts, NorvexErrorText(code))) << NorvexErrorText(code);
}

TEST_F(DigitalIOWindow, CancelledIntervalLeavesThePanelIdle)
{
    Build(1, 1);
    {
        guitest::ModalAnswer answer(
            [&](FXWindow* modal)
            { modal->handle(nullptr, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr); });
        Send(CDigitalIO::ID_CYCLIC_READ);
        EXPECT_TRUE(answer.Answered());
    }
    EXPECT_FALSE(m_pPanel->IsPolling());
    // A cancelled interval dialog sends nothing at all, not even the open request.
    EXPECT_TRUE(m_pAdapter->Requests().empty());
}

} // namespace
