// The application object without a display: which first argument makes a batch run, how the
// command line fills the job's parameters over the stored settings, the built-in types, and
// the About text.
#include <gtest/gtest.h>

#include "batchrun.h"
#include "batchtestsupport.h"
#include "chipwrightapp.h"
#include "eepromtypes.h"
// The data sheets' values, which the core's test of the built-in table holds.
#include "../source/core/tests/eepromdatasheet.h"
#include "gettextlocale.h"
#include "hexprogrammer.h"
#include "jobsetup.h"
#include "runoutcome.h"
#include "signalhandoff.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace
{

// A fresh HOME for the toolkit's settings store, set before any application object reads it.
// A test starts in English and leaves English behind: an application object that reads a stored
// language switches the whole process to it.
class FreshHome
{
public:
    FreshHome() : m_oDir("chipwright-app-")
    {
        setenv("HOME", m_oDir.Path().c_str(), 1);
        g_oGetTextLocale.SetLanguage("en");
    }
    ~FreshHome() { g_oGetTextLocale.SetLanguage("en"); }

    void StoreSettings(const std::string& text) const
    {
        const std::string folder = m_oDir.File(".foxrc/Korvel GmbH");
        ASSERT_EQ(batchtest::Shell("mkdir -p '" + folder + "'"), 0);
        ASSERT_TRUE(testsupport::WriteFile(folder + "/Chipwright", text));
    }

private:
    testsupport::TempDir m_oDir;
};

struct Arguments
{
    explicit Arguments(const std::vector<std::string>& args) : m_oArgs(args)
    {
        for (std::string& a : m_oArgs)
            m_oPointers.push_back(a.data());
        m_oPointers.push_back(nullptr);
    }
    int Count() const { return static_cast<int>(m_oArgs.size()); }
    char** Values() { return m_oPointers.data(); }

private:
    std::vector<std::string> m_oArgs;
    std::vector<char*> m_oPointers;
};

// Runs the option exchange of a batch run as the application base does, without a display.
void ExchangeOptions(CChipwrightApp& app, Arguments& args)
{
    int argc = args.Count();
    app.init(argc, args.Values(), false);
    CVelCmdLine commandLine(argc, args.Values());
    CVelAppCmdLineExchange context(&app, &commandLine);
    app.ExchangeCommandLineOptions(context);
}

TEST(ChipwrightApp, FirstArgumentDecidesTheMode)
{
    struct Case
    {
        const char* argument;
        bool batch;
        const char* lowered;
    };
    const Case cases[] = {
        {"write", true, "write"}, {"Write", true, "write"},          {"READ", true, "read"},
        {"cLeAr", true, "clear"}, {"writex", false, "writex"},       {"wri", false, "wri"},
        {"", false, ""},          {"-nowindow", false, "-nowindow"}, {"Wirte", false, "Wirte"},
    };
    for (const Case& c : cases)
    {
        std::string argument = c.argument;
        EXPECT_EQ(CChipwrightApp::IsBatchCommand(argument.data()), c.batch) << c.argument;
        EXPECT_EQ(argument, c.lowered);
    }
    EXPECT_FALSE(CChipwrightApp::IsBatchCommand(nullptr));
}

struct OptionCase
{
    const char* name;
    std::vector<std::string> args;
    ProgrammerMode command;
    std::string file;
    int port;
    int chipAddress;
    int clearValue;
    int fileType;
    int baudrate;
    bool noWindow;
};

TEST(ChipwrightApp, CommandLineFillsTheJob)
{
    FreshHome home;
    const OptionCase cases[] = {
        {"defaults", {"write"}, MODE_WRITE, "missing", 5000, 0, 255, 1, 100000, false},
        {"read with every option",
         {"read", "-ipaddress", "10.0.0.7", "-port", "5001", "-eeprom", "ST24C16", "-file", "dump.s19",
          "-baudrate", "400000", "-chipaddress", "3", "-clearvalue", "7", "-filetype", "2", "-nowindow",
          "-nocrcerror"},
         MODE_READ,
         "dump.s19",
         5001,
         3,
         7,
         2,
         400000,
         true},
        {"clear value beyond a byte keeps its low byte for the fill",
         {"clear", "-clearvalue", "427"},
         MODE_CLEAR,
         "missing",
         5000,
         0,
         427,
         1,
         100000,
         false},
        {"a file name with a blank stays whole",
         {"write", "-file", "My dump.hex", "-nowindow"},
         MODE_WRITE,
         "My dump.hex",
         5000,
         0,
         255,
         1,
         100000,
         true},
        {"port last without a value",
         {"write", "-port"},
         MODE_WRITE,
         "missing",
         5000,
         0,
         255,
         1,
         100000,
         false},
        {"a port outside TCP's range",
         {"write", "-port", "70000"},
         MODE_WRITE,
         "missing",
         5000,
         0,
         255,
         1,
         100000,
         false},
        // Beyond 16 bits: the nearest end, beyond the highest address of any type (not 0).
        {"chip address outside 16 bits",
         {"write", "-chipaddress", "70000"},
         MODE_WRITE,
         "missing",
         5000,
         INT16_MAX,
         255,
         1,
         100000,
         false},
        // Another of the program's options is never a value: -file lacks its value (the job
        // is refused for it), -nowindow stays a flag.
        {"a value left out before another option",
         {"write", "-file", "-nowindow"},
         MODE_WRITE,
         "missing",
         5000,
         0,
         255,
         1,
         100000,
         true},
        {"a word that is no option of the program is a value",
         {"write", "-file", "-x.hex"},
         MODE_WRITE,
         "-x.hex",
         5000,
         0,
         255,
         1,
         100000,
         false},
        {"binary file type",
         {"read", "-filetype", "3"},
         MODE_READ,
         "missing",
         5000,
         0,
         255,
         3,
         100000,
         false},
    };
    for (const OptionCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> all{"chipwright"};
        all.insert(all.end(), c.args.begin(), c.args.end());
        Arguments args(all);
        CChipwrightApp app(true);
        ExchangeOptions(app, args);
        EXPECT_EQ(app.GetBatchOptions().Command(), c.command);
        EXPECT_EQ(app.GetBatchOptions().strFileName, c.file);
        // The job's values as chosen; the port as the job takes it.
        const JobSettings job = CJobSetup::SettingsOfBatchRun(app.GetBatchOptions());
        EXPECT_EQ(CJobSetup::PortOfJob(job.port), c.port);
        EXPECT_EQ(job.chipAddress, c.chipAddress);
        EXPECT_EQ(app.GetBatchOptions().nClearValue, c.clearValue);
        EXPECT_EQ(app.GetBatchOptions().nClearValue & 0xFF, c.clearValue & 0xFF);
        EXPECT_EQ(job.clearValue, c.clearValue & 0xFF);
        EXPECT_EQ(app.GetFileType(), c.fileType);
        EXPECT_EQ(job.baudrate, static_cast<uint32_t>(c.baudrate));
        EXPECT_EQ(app.GetNoWindow(), c.noWindow);
    }
}

// The batch accessors that the application keeps are those of the options it hands to the
// batch window, and the settings it hands to the windows are the one object it keeps.
TEST(ChipwrightApp, ItsAccessorsReachItsSettingsAndOptions)
{
    FreshHome home;
    Arguments args({"chipwright", "read", "-nowindow", "-filetype", "3"});
    CChipwrightApp app(true);
    ExchangeOptions(app, args);
    EXPECT_TRUE(app.GetNoWindow());
    EXPECT_EQ(app.GetFileType(), 3);
    EXPECT_EQ(app.GetBatchOptions().nFileType, 3);

    CChipwrightSettings& settings = app.GetSettings();
    settings.SetPort(5008);
    EXPECT_EQ(&app.GetSettings(), &settings);
    EXPECT_EQ(app.GetSettings().GetPort(), 5008);
}

// The end after a terminating signal decides a batch run's outcome once its wait for the run has
// given up: cancelled where none is set, else the one set. A job whose end sets its result at that
// very moment keeps it: the end never puts cancelled over it.
TEST(ChipwrightApp, TheEndAfterASignalKeepsAResultSetAsItDecides)
{
    struct Case
    {
        const char* name;
        std::optional<int32_t> before;      // set before the signal
        std::optional<int32_t> atTheMoment; // set just as the end decides
        int32_t result;
    };
    const Case cases[] = {
        {"nothing set", std::nullopt, std::nullopt, CHexProgrammer::ERR_CANCELLED},
        {"set before the signal", 0x40000, std::nullopt, 0x40000},
        {"the job ends as the end decides", std::nullopt, CHexProgrammer::ERR_VERIFY_FAILED,
         CHexProgrammer::ERR_VERIFY_FAILED},
    };
    FreshHome home;
    CChipwrightApp app(true);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CRunOutcome outcome;
        CSignalHandOff handOff;
        CBatchRun run(app, outcome, handOff);
        if (c.before)
            outcome.Set(*c.before);
        CBatchRun::SetBeforeSignalDecision(
            [&]
            {
                if (c.atTheMoment)
                    outcome.Set(*c.atTheMoment);
            });
        // Nobody runs the job: the wait for its end gives up, which is the point here.
        const CVelExitDeadline deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        EXPECT_EQ(run.OutcomeAfterSignal(deadline), c.result);
        CBatchRun::SetBeforeSignalDecision(nullptr);
        EXPECT_EQ(outcome.Get(), std::optional<int32_t>(c.result));
    }
}

TEST(ChipwrightApp, BatchTakesAddressAndTypeFromTheStoreButNotPortChipAndRate)
{
    FreshHome home;
    home.StoreSettings("[SETTINGS]\nport=6000\nipaddress=10.1.2.3\neeprom=ST24C16\nI2CChipAddress=3\n"
                       "I2CBaudrate=200000\nlocale=de\n");
    Arguments args({"chipwright", "read", "-file", "x.hex"});
    CChipwrightApp app(true);
    ExchangeOptions(app, args);
    const JobSettings job = CJobSetup::SettingsOfBatchRun(app.GetBatchOptions());
    EXPECT_EQ(job.host, "10.1.2.3");
    EXPECT_EQ(job.typeName, "ST24C16");
    EXPECT_EQ(app.GetSettings().GetLocale(), "de");
    EXPECT_EQ(job.port, 5000);
    EXPECT_EQ(job.chipAddress, 0);
    EXPECT_EQ(job.baudrate, 100000u);
    // Until a job runs, the settings are the stored ones: the run's values are the job's own.
    EXPECT_EQ(app.GetSettings().GetPort(), 6000);
    EXPECT_EQ(app.GetSettings().GetChipAddress(), 3);
    EXPECT_EQ(app.GetSettings().GetBaudrate(), 200000);
}

TEST(ChipwrightApp, InteractiveFirstStartHasTheDefaults)
{
    FreshHome home;
    Arguments args({"chipwright"});
    CChipwrightApp app(false);
    int argc = args.Count();
    app.init(argc, args.Values(), false);
    app.LoadSettings();
    CChipwrightSettings& settings = app.GetSettings();
    EXPECT_EQ(settings.GetIPAddress(), "192.168.1.254");
    EXPECT_EQ(settings.GetPort(), 5000);
    EXPECT_EQ(settings.GetEEPromTypeName(), "ST24C512");
    EXPECT_EQ(settings.GetChipAddress(), 0);
    EXPECT_EQ(settings.GetBaudrate(), 100);
    EXPECT_EQ(settings.GetLocale(), "");

    // Every setter goes to the store at once.
    settings.SetPort(5002);
    settings.SetIPAddress(nullptr);
    settings.SetBaudrate(50000);
    EXPECT_EQ(app.reg().readIntEntry("SETTINGS", "port", 0), 5002);
    EXPECT_STREQ(app.reg().readStringEntry("SETTINGS", "ipaddress", "unset"), "");
    EXPECT_EQ(app.reg().readIntEntry("SETTINGS", "I2CBaudrate", 0), 50000);
}

TEST(ChipwrightApp, TenBuiltInTypesWhenTheListIsEmpty)
{
    FreshHome home;
    CChipwrightApp app(true);
    CEEPromTypeList* list = app.GetEEPromTypeList();
    ASSERT_EQ(list->Count(), std::size(eepromdatasheet::kBuiltIn));
    for (const eepromdatasheet::Chip& e : eepromdatasheet::kBuiltIn)
    {
        const CEEPromType* found = list->Find(e.name);
        ASSERT_NE(found, nullptr) << e.name;
        EXPECT_EQ(found->GetSize(), e.size) << e.name;
        EXPECT_EQ(found->GetPageSize(), e.pageSize) << e.name;
        EXPECT_EQ(found->GetAddressBits(), e.addressBits) << e.name;
        EXPECT_EQ(found->GetChipEnableUsage(), e.usage) << e.name;
        EXPECT_FALSE(found->GetAckPolling()) << e.name;
    }
    // A list that holds a type is left as it is.
    EXPECT_FALSE(InsertBuiltInEEPromTypes(*list));
}

TEST(ChipwrightApp, AboutTextNamesEveryComponent)
{
    FreshHome home;
    CChipwrightApp app(true);
    const std::string text = app.GetAboutText();
    EXPECT_EQ(text.rfind("\nChipwright, Version 1.3.16\n", 0), 0u) << text;
    EXPECT_NE(text.find("Chipwright uses following components: \n\n"), std::string::npos) << text;
    EXPECT_NE(text.find(", Version 1.0.15\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nNorvex API, Version 1.13.0\n"), std::string::npos) << text;
    const std::string toolkit = "\nFOX Toolkit, Version " + std::to_string(FOX_MAJOR) + "." +
                                std::to_string(FOX_MINOR) + "." + std::to_string(FOX_LEVEL) + "\n";
    EXPECT_NE(text.find(toolkit), std::string::npos) << text;
    EXPECT_NE(text.back(), '\n');
}

} // namespace
