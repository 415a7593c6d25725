// The digital-I/O panel's session and calibration rules without the panel: a settings store in
// memory, the stand-in adapter on loopback.
#include "digitaliosession.h"

#include "norvexerror.h"
#include "standinadapter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The settings store in memory: every entry as "section/key" with its text and how it was written.
class MemorySettings : public IDigitalIOSettings
{
public:
    // A missing entry gives the default. A present one is parsed with std::stoi, which throws on
    // text that is not a number.
    int ReadInt(const char* section, const char* key, int defaultValue) override
    {
        auto it = m_oEntries.find(Name(section, key));
        return it == m_oEntries.end() ? defaultValue : std::stoi(it->second);
    }
    // A missing entry gives the default. A present one is parsed with std::stod.
    double ReadReal(const char* section, const char* key, double defaultValue) override
    {
        auto it = m_oEntries.find(Name(section, key));
        return it == m_oEntries.end() ? defaultValue : std::stod(it->second);
    }
    void WriteInt(const char* section, const char* key, int value) override
    {
        Write(section, key, "int", std::to_string(value));
    }
    // std::to_string writes six decimals, so 1.5 is stored as "1.500000" and tests compare it
    // through std::stod.
    void WriteReal(const char* section, const char* key, double value) override
    {
        Write(section, key, "real", std::to_string(value));
    }
    void WriteString(const char* section, const char* key, const char* value) override
    {
        Write(section, key, "string", value);
    }

    // For example, "SETTINGS" and "ipaddress" give "SETTINGS/ipaddress", the name that tests look
    // up.
    static std::string Name(const char* section, const char* key) { return std::string(section) + "/" + key; }

    // Public so that tests inspect them. Entries hold the last text written under each name, and
    // types hold the last kind ("int", "real", "string").
    std::map<std::string, std::string> m_oEntries;
    std::map<std::string, std::string> m_oTypes;
    // Every write in call order, repeats included, so a test can check both the sequence and the
    // number of writes.
    std::vector<std::string> m_oOrder;

private:
    // All three records are updated together. Order is appended even for a name already written,
    // so writing it twice shows it twice.
    void Write(const char* section, const char* key, const char* type, const std::string& value)
    {
        m_oEntries[Name(section, key)] = value;
        m_oTypes[Name(section, key)] = type;
        m_oOrder.push_back(Name(section, key));
    }
};

// Request codes in the low byte of a command. The device type goes in the high byte, as
// CountRequests composes it.
constexpr uint16_t kOpen = 0x01;
constexpr uint16_t kClose = 0x02;
constexpr uint16_t kReadDigital = 0x40;
constexpr uint16_t kWriteDigital = 0x41;
constexpr uint16_t kReadAnalog = 0x30;

// Counts the requests the adapter received whose command equals type << 8 | code. For example,
// type 1 with kOpen matches 0x0101.
size_t CountRequests(const standin::StandinAdapter& adapter, int type, uint16_t code)
{
    size_t count = 0;
    for (const standin::Request& r : adapter.Requests())
        count += r.command == static_cast<uint16_t>(type << 8 | code) ? 1 : 0;
    return count;
}

TEST(DigitalIOCalibrationStore, DefaultsKeysAndEntryTypes)
{
    MemorySettings settings;
    settings.WriteInt("FXLinear", "FX2-X1", 0);
    settings.WriteReal("FXLinear", "FX2-Y1", 10.0);
    settings.WriteInt("FXLinear", "FX2-X2", 1000);
    settings.WriteReal("FXLinear", "FX2-Y2", 20.0);
    // Forgets the seeding writes so that the order checked later holds only what Save writes.
    settings.m_oOrder.clear();

    CDigitalIOCalibration calibration;
    calibration.Load(settings);
    // AR1 from the store, the others at the defaults: 38400 is 50.0 and 0 is -25.0.
    const struct
    {
        int n;
        uint32_t raw;
        double value;
    } cases[] = {{0, 38400, 50.0}, {0, 12800, 0.0}, {0, 64000, 100.0}, {3, 0, -25.0},
                 {1, 500, 15.0},   {1, 0, 10.0},    {2, 38400, 50.0}};
    for (const auto& c : cases)
        EXPECT_NEAR(calibration.Value(c.n, c.raw), c.value, 1e-4) << "AR" << c.n << " " << c.raw;

    // Index 2 is stored under the FX3 keys, as the later checks on "FX3-X1" and "FX3-Y2" show.
    calibration.nX1[2] = 7;
    calibration.fY2[2] = 1.5f;
    calibration.Save(settings);
    // Sixteen entries, register by register in the order X1, Y1, X2, Y2; X integer, Y real.
    std::vector<std::string> expected;
    for (int n = 1; n <= 4; ++n)
        for (const char* point : {"X1", "Y1", "X2", "Y2"})
            expected.push_back("FXLinear/FX" + std::to_string(n) + "-" + point);
    EXPECT_EQ(settings.m_oOrder, expected);
    for (const std::string& name : expected)
        EXPECT_EQ(settings.m_oTypes[name], name[name.size() - 2] == 'X' ? "int" : "real") << name;
    EXPECT_EQ(settings.m_oEntries["FXLinear/FX3-X1"], "7");
    EXPECT_DOUBLE_EQ(std::stod(settings.m_oEntries["FXLinear/FX3-Y2"]), 1.5);
    // The untouched default X2 of register 0 is saved as well, as integer text.
    EXPECT_EQ(settings.m_oEntries["FXLinear/FX1-X2"], "64000");

    // Equal raw points give a value that is not finite; nothing checks it.
    calibration.nX2[0] = calibration.nX1[0];
    EXPECT_FALSE(std::isfinite(calibration.Value(0, 100)));
}

TEST(DigitalIOSessionRules, ConnectsOnceFollowsANewHostAndClosesAtTheEnd)
{
    // The adapter's argument matches the type passed to SetDeviceType below.
    standin::StandinAdapter adapter(1);
    ASSERT_TRUE(adapter.Start());
    adapter.SetInputs(0x5);
    MemorySettings settings;
    // An older address is in the store. After the first successful connect it must be replaced by
    // the host actually used.
    settings.WriteString("SETTINGS", "ipaddress", "10.1.1.1");
    {
        CDigitalIOSession session(settings);
        session.SetDeviceType(1);
        session.SetConnectPort(adapter.Port());
        session.SetHost("127.0.0.1");
        EXPECT_FALSE(session.IsConnectedToHost());
        EXPECT_EQ(adapter.Requests().size(), 0u) << "nothing is sent before the first request";

        // Sentinels that show the read overwrote both outputs, with 0 for the outputs here.
        uint32_t inputs = 99, outputs = 99;
        ASSERT_EQ(session.ReadDigital(inputs, outputs), 0);
        EXPECT_EQ(inputs, 0x5u);
        EXPECT_EQ(outputs, 0u);
        EXPECT_EQ(settings.m_oEntries["SETTINGS/ipaddress"], "127.0.0.1");
        EXPECT_TRUE(session.IsConnectedToHost());

        // The device stays open: the next requests send no second open.
        EXPECT_EQ(session.WriteDigital({false, true, false, true}), 0);
        // Element i of the list sets bit i: elements 1 and 3 give 0b1010.
        EXPECT_EQ(adapter.Outputs(), 0xAu);
        EXPECT_EQ(CountRequests(adapter, 1, kOpen), 1u);

        // A type without analog inputs fails after the connect, without an analog request.
        uint32_t raw[DIGITALIO_ANALOG_REGISTERS] = {1, 2, 3, 4};
        // 255 comes back for a type without analog inputs, and the caller's array is zeroed.
        EXPECT_EQ(session.ReadAnalog(raw), 255);
        for (uint32_t value : raw)
            EXPECT_EQ(value, 0u);
        EXPECT_EQ(CountRequests(adapter, 1, kReadAnalog), 0u);

        // A new host: close, disconnect, connect there, open again.
        session.SetHost("localhost");
        EXPECT_FALSE(session.IsConnectedToHost());
        ASSERT_EQ(session.ReadDigital(inputs, outputs), 0);
        // The adapter counts connections on its own side, so the test waits rather than reading
        // the count at once.
        ASSERT_TRUE(adapter.WaitFor([](const standin::Stats& s) { return s.connections == 2; }));
        EXPECT_EQ(CountRequests(adapter, 1, kClose), 1u);
        EXPECT_EQ(CountRequests(adapter, 1, kOpen), 2u);
        EXPECT_EQ(settings.m_oEntries["SETTINGS/ipaddress"], "localhost");

        // A new device type closes the device.
        session.SetDeviceType(1);
        EXPECT_EQ(CountRequests(adapter, 1, kClose), 2u);
        // One write and two digital reads were sent in total, none repeated by the reconnect.
        EXPECT_EQ(CountRequests(adapter, 1, kWriteDigital), 1u);
        EXPECT_EQ(CountRequests(adapter, 1, kReadDigital), 2u);
    }
    // The end sends a close whenever the connection stands, and disconnects.
    EXPECT_TRUE(adapter.WaitForClosedConnections(2));
    // The destructor's close is the third, although SetDeviceType had already closed the device.
    EXPECT_EQ(CountRequests(adapter, 1, kClose), 3u);
    EXPECT_FALSE(adapter.IsOpen());
    // The adapter recorded no protocol rule broken by any request of the session.
    EXPECT_TRUE(adapter.Violations().empty());
}

TEST(DigitalIOSessionRules, FailuresGiveTheCodeAndZeroValues)
{
    standin::StandinAdapter adapter(7);
    ASSERT_TRUE(adapter.Start());
    // Five values are offered but only the first four registers are read, so 77 never appears.
    adapter.SetAnalogValues({38400, 500, 64000, 0, 77});
    adapter.SetInputs(0xF);
    MemorySettings settings;
    CDigitalIOSession session(settings);
    session.SetDeviceType(7);
    EXPECT_TRUE(session.HasAnalogInputs());
    session.SetConnectPort(adapter.Port());
    session.SetHost("127.0.0.1");

    uint32_t raw[DIGITALIO_ANALOG_REGISTERS] = {};
    ASSERT_EQ(session.ReadAnalog(raw), 0);
    const uint32_t expected[] = {38400, 500, 64000, 0};
    for (int n = 0; n < DIGITALIO_ANALOG_REGISTERS; ++n)
        EXPECT_EQ(raw[n], expected[n]) << "AR" << n;

    // 0x0730 is type 7 with the analog read code 0x30. A nonzero result byte in the reply must
    // yield a nonzero code and zeroed values.
    adapter.AddFault(standin::Fault::Of(standin::FaultKind::Result, 0x0730, 0x05));
    EXPECT_NE(session.ReadAnalog(raw), 0);
    for (uint32_t value : raw)
        EXPECT_EQ(value, 0u);
    adapter.AddFault(standin::Fault::Of(standin::FaultKind::Result, 7 << 8 | kReadDigital, 0xFF));
    uint32_t inputs = 1, outputs = 1;
    EXPECT_NE(session.ReadDigital(inputs, outputs), 0);
    EXPECT_EQ(inputs, 0u);
    EXPECT_EQ(outputs, 0u);

    // Nobody listening: the connect's code, nothing stored.
    adapter.Stop();
    MemorySettings fresh;
    CDigitalIOSession unreachable(fresh);
    unreachable.SetConnectPort(adapter.Port());
    unreachable.SetHost("127.0.0.1");
    EXPECT_NE(unreachable.ReadDigital(inputs, outputs), 0);
    EXPECT_NE(unreachable.WriteDigital({true}), 0);
    EXPECT_TRUE(fresh.m_oEntries.empty());
    EXPECT_FALSE(unreachable.IsConnectedToHost());
}

TEST(DigitalIOSessionRules, AddressText)
{
    const struct
    {
        const char* text;
        const char* host;
        int type;
    } cases[] = {{"10.0.0.1/Norvex AD", "10.0.0.1", DEVICE_TYPE_AD},
                 {"10.0.0.2/Norvex I2C", "10.0.0.2", 1},
                 {"10.0.0.3/no such type", "10.0.0.3", 0},
                 {"host.example", "host.example", 0},
                 {"a/b/c", "a", 0},
                 {"", "", 0}};
    for (const auto& c : cases)
    {
        std::string host = "?";
        int type = -1;
        // Both outputs are overwritten in every case, even for empty text, since the sentinels "?"
        // and -1 never survive. Text after the first "/" names the type, an unknown name gives 0,
        // and "a/b/c" keeps only "a" as host.
        DigitalIOSplitAddressText(c.text, host, type);
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(type, c.type) << c.text;
    }
}

} // namespace

namespace
{

struct SessionFaultCase
{
    const char* name;
    standin::FaultKind kind;
    // Passed to Fault::Of. Its meaning depends on the kind, for example 2000 for the delay case,
    // -1 for the length field and 50 for the flood.
    int value;
    // Bytes the fault sends: the reply's payload for Payload, the leading bytes for Prefix.
    standin::Bytes bytes;
    bool failure;       // the request must report an error code
    bool writeFailure;  // the same for a write, whose reply carries the result alone
    bool analogFailure; // the same for an analog read, whose reply holds as many values as it holds
};

double Seconds(std::chrono::steady_clock::time_point start)
{
    // Measured on the steady clock so that changes to the wall clock cannot distort the time
    // checked against the limit.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Every odd reply to a request of the session: an error code where the reply cannot stand for
// what was asked, zero values then, never longer than the request's time-out, and the session
// serves the next request normally.
TEST(DigitalIOSessionRules, OddRepliesGiveCodesWithinTheTimeOut)
{
    using standin::FaultKind;
    // "Result only" and "one byte short" fail a digital read but not a write, whose reply needs
    // only the result. They also do not fail an analog read, which takes as many values as the
    // reply holds.
    const SessionFaultCase cases[] = {
        {"silence", FaultKind::Silence, 0, {}, true, true, true},
        {"late reply", FaultKind::Delay, 2000, {}, true, true, true},
        {"bad checksum", FaultKind::BadChecksum, 0, {}, true, true, true},
        {"wrong command", FaultKind::WrongCommand, 0, {}, true, true, true},
        {"length field one short", FaultKind::LengthField, -1, {}, true, true, true},
        {"empty payload", FaultKind::EmptyPayload, 0, {}, true, true, true},
        {"result only", FaultKind::Payload, 0, {0x00}, true, false, false},
        {"one byte short", FaultKind::ShortData, 1, {}, true, false, false},
        {"closed instead", FaultKind::Close, 0, {}, true, true, true},
        {"other id first", FaultKind::OtherId, 0, {}, false, false, false},
        {"duplicate", FaultKind::Duplicate, -1, {}, false, false, false},
        {"unsolicited first", FaultKind::Unsolicited, 0, {}, false, false, false},
        {"short frame first", FaultKind::ShortFrame, 0, {}, false, false, false},
        // Bytes that can begin no telegram of the adapter are skipped: the reply after them counts.
        {"garbage first", FaultKind::Prefix, 0, {0xFF, 0x00, 0x13, 0x37, 0x02}, false, false, false},
        {"byte by byte", FaultKind::ByteByByte, 0, {}, false, false, false},
        {"flood after", FaultKind::Flood, 50, {}, false, false, false},
    };
    // The session's own time-out plus three seconds of slack for scheduling on the test machine.
    const double limit = CDigitalIOSession::CLIENT_TIMEOUT_MS / 1000.0 + 3.0;
    for (const uint16_t code : {kReadDigital, kReadAnalog, kWriteDigital})
    {
        for (const SessionFaultCase& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + " on command " + std::to_string(code));
            // A fresh adapter, store and session per case keep a fault or a broken connection from
            // one case out of the next.
            standin::StandinAdapter adapter(7);
            ASSERT_TRUE(adapter.Start());
            adapter.SetInputs(0x1234);
            adapter.SetAnalogValues({1, 2, 3, 4});
            MemorySettings settings;
            CDigitalIOSession session(settings);
            session.SetDeviceType(7);
            session.SetConnectPort(adapter.Port());
            session.SetHost("127.0.0.1");
            uint32_t inputs = 0, outputs = 0;
            // Connects and opens before the fault is added, so the fault hits only the request
            // being measured.
            ASSERT_EQ(session.ReadDigital(inputs, outputs), 0);

            const uint16_t command = code == kReadAnalog ? uint16_t(0x0730) : uint16_t(7 << 8 | code);
            standin::Fault fault = standin::Fault::Of(c.kind, command, c.value);
            fault.bytes = c.bytes;
            adapter.AddFault(fault);
            const auto start = std::chrono::steady_clock::now();
            int result = 0;
            // Sentinels: a failing read must replace them with zeros.
            uint32_t raw[DIGITALIO_ANALOG_REGISTERS] = {9, 9, 9, 9};
            if (code == kReadDigital)
            {
                inputs = outputs = 9;
                result = session.ReadDigital(inputs, outputs);
                if (result != 0)
                {
                    EXPECT_EQ(inputs, 0u);
                    EXPECT_EQ(outputs, 0u);
                }
                else
                {
                    EXPECT_EQ(inputs, 0x1234u);
                }
            }
            else if (code == kReadAnalog)
            {
                result = session.ReadAnalog(raw);
                const uint32_t expected[] = {1, 2, 3, 4};
                for (int n = 0; n < DIGITALIO_ANALOG_REGISTERS; ++n)
                {
                    // The values are checked only when the read failed (zeros) or when the case
                    // never fails. Cases that fail digital reads but may pass analog ones leave
                    // them unchecked.
                    if (result != 0 || !c.failure)
                    {
                        EXPECT_EQ(raw[n], result != 0 ? 0u : expected[n]) << "AR" << n;
                    }
                }
            }
            else
                result = session.WriteDigital({true});
            EXPECT_LT(Seconds(start), limit);
            // Picks the expected outcome from the column for the command under test.
            const bool failure = code == kWriteDigital ? c.writeFailure
                                 : code == kReadAnalog ? c.analogFailure
                                                       : c.failure;
            EXPECT_EQ(result != 0, failure) << "code " << result;

            // The next request is served whatever the fault left behind.
            adapter.ClearFaults();
            int next = session.ReadDigital(inputs, outputs);
            // After the adapter closed the connection, the first request may fail. The second must
            // connect anew and succeed.
            if (next != 0 && c.kind == FaultKind::Close) // the closed connection is made anew
                next = session.ReadDigital(inputs, outputs);
            EXPECT_EQ(next, 0);
            EXPECT_EQ(inputs, 0x1234u);
        }
    }
}
