// The texts that name what a batch command line holds and the job does not use as given.
#include <gtest/gtest.h>

#include "batchoptions.h"
#include "eeprom.h"
#include "jobsetup.h"
#include "velcmdline.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{

// Registers "port" (a value) and "nowindow" (a flag), then reads both once, as a program would.
std::vector<std::string> Unread(const std::vector<const char*>& arguments)
{
    class CLine : public CVelCmdLine
    {
    public:
        using CVelCmdLine::CVelCmdLine;
        void DoExchange(CVelCmdLineExchange& context) override
        {
            std::string program;
            std::string command;
            int port = 0;
            bool noWindow = false;
            ExchangeCmdLineOption(context, program, "");
            ExchangeCmdLineOption(context, command, "");
            ExchangeCmdLineOption(context, "port", true, port, 5000);
            ExchangeCmdLineOption(context, "nowindow", false, noWindow, false);
        }
    };
    CLine line(static_cast<int>(arguments.size()), arguments.data());
    CVelCmdLineExchange context(&line);
    line.DoExchange(context);
    return UnreadArgumentTexts(context);
}

TEST(BatchOptions, UnreadArgumentsAreNamed)
{
    struct Case
    {
        std::vector<const char*> arguments;
        std::vector<std::string> texts;
    };
    const std::string longName(100, 'x');
    const std::string umlautAtTheCut = longName.substr(0, 63) + "\xC3\xA4";
    const Case cases[] = {
        {{"prog", "write", "-port", "1", "-nowindow", "-nowindow"}, {}},
        {{"prog", "write", "-ipadress", "10.0.0.5", "-port", "1"},
         {"The option -ipadress 10.0.0.5 is not known; it is ignored."}},
        // An unknown option is presumed to take the next argument as its value: a word or a
        // number, a negative one too, but neither an option of the program, nor a word that
        // begins with a dash and a letter (an option of its own), nor an empty argument.
        {{"prog", "write", "-bogus", "-5"}, {"The option -bogus -5 is not known; it is ignored."}},
        {{"prog", "write", "-quiet", "-verbose"},
         {"The option -quiet is not known; it is ignored.",
          "The option -verbose is not known; it is ignored."}},
        {{"prog", "write", "-force", "-verbose", "1"},
         {"The option -force is not known; it is ignored.",
          "The option -verbose 1 is not known; it is ignored."}},
        {{"prog", "write", "-force", "--verbose", "-Port", "1"},
         {"The option -force is not known; it is ignored.",
          "The option --verbose is not known; it is ignored.",
          "The option -Port 1 is not known; it is ignored."}},
        {{"prog", "write", "-quiet", "-nowindow", "-verbose"},
         {"The option -quiet is not known; it is ignored.",
          "The option -verbose is not known; it is ignored."}},
        {{"prog", "write", "-bogus", "", "-x", "-"},
         {"The option -bogus is not known; it is ignored.", "The argument \"\" is no option; it is ignored.",
          "The option -x - is not known; it is ignored."}},
        {{"prog", "write", "-port", "1", "-port", "2", "more"},
         {"The option -port is given more than once; only its first value is used.",
          "The argument \"more\" is no option; it is ignored."}},
        {{"prog", "write", "-", ""},
         {"The option - is not known; it is ignored.", "The argument \"\" is no option; it is ignored."}},
        {{"prog", "write", "", "-"},
         {"The argument \"\" is no option; it is ignored.", "The option - is not known; it is ignored."}},
        // What the command line repeats is bounded.
        {{"prog", "write", longName.c_str()},
         {"The argument \"" + longName.substr(0, 64) + "...\" is no option; it is ignored."}},
        // Cut before a character that would not fit whole.
        {{"prog", "write", umlautAtTheCut.c_str()},
         {"The argument \"" + longName.substr(0, 63) + "...\" is no option; it is ignored."}},
        // A line break or an escape sequence does not break the line that names the argument.
        {{"prog", "write", "-x\n1", "a\tb\x1b[0m", "c\x7f"},
         {"The option -x?1 a?b?[0m is not known; it is ignored.",
          "The argument \"c?\" is no option; it is ignored."}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments.size() > 2 ? c.arguments[2] : "");
        EXPECT_EQ(Unread(c.arguments), c.texts);
    }
}

TEST(BatchOptions, ValuesNotUsedAsGivenAreNamedWithTheValueUsed)
{
    struct Case
    {
        const char* given;
        long long used;
        bool named;
    };
    const Case cases[] = {
        {"5000", 5000, false},
        {"-3", -3, false},
        {"+7", 7, false},
        {"abc", 5000, true},
        {"12abc", 12, true},
        {" 12", 12, true},
        {"", 1, true},
        {"70000", 5000, true},
        {"9", 7, true},
        {"0x10", 0, true},
        {"99999999999999999999", 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.given);
        const std::string text = NumberValueText("port", c.given, c.used);
        if (!c.named)
        {
            EXPECT_EQ(text, "");
            continue;
        }
        EXPECT_EQ(text, "The value \"" + std::string(c.given) +
                            "\" of the option -port cannot be used as given; " + std::to_string(c.used) +
                            " is used.");
    }
    EXPECT_EQ(NumberValueText("chipaddress", "1\n2", 1),
              "The value \"1?2\" of the option -chipaddress cannot be used as given; 1 is used.");
}

// A batch command line read through the option table, as the program reads it.
struct ReadLine
{
    BatchOptionValues values;
    std::string refusal;
    std::vector<std::string> notes;
};

ReadLine ReadBatchLine(const std::vector<const char*>& arguments, const CEEPromType* type = nullptr)
{
    class CLine : public CVelCmdLine
    {
    public:
        using CVelCmdLine::CVelCmdLine;
        void DoExchange(CVelCmdLineExchange& context) override { ExchangeBatchOptions(context, values); }
        BatchOptionValues values;
    };
    CLine line(static_cast<int>(arguments.size()), arguments.data());
    line.values.strIPAddress = "stored.host";
    line.values.strEEPromType = "ST24C64";
    CVelCmdLineExchange context(&line);
    line.DoExchange(context);
    ReadLine read;
    read.values = line.values;
    read.refusal = BatchOptionRefusal(context, line.values);
    read.notes = BatchOptionNotes(context, line.values, type);
    return read;
}

// Every option of the table is read as written; the job's values come from the table's rows.
TEST(BatchOptions, TableReadsEveryOption)
{
    const ReadLine read = ReadBatchLine(
        {"prog",        "clear", "-ipaddress", "10.0.0.5",  "-port",     "5001",         "-eeprom",
         "T",           "-file", "x.hex",      "-baudrate", "400000",    "-chipaddress", "3",
         "-clearvalue", "18",    "-filetype",  "2",         "-nowindow", "-nocrcerror",  "-?"});
    EXPECT_EQ(read.values.Command(), MODE_CLEAR);
    EXPECT_EQ(read.values.strIPAddress, "10.0.0.5");
    EXPECT_EQ(read.values.nPort, 5001);
    EXPECT_EQ(read.values.strEEPromType, "T");
    EXPECT_EQ(read.values.strFileName, "x.hex");
    EXPECT_EQ(read.values.nBaudrate, 400000);
    EXPECT_EQ(read.values.nChipAddress, 3);
    EXPECT_EQ(read.values.nClearValue, 18);
    EXPECT_EQ(read.values.nFileType, 2);
    EXPECT_TRUE(read.values.bNoWindow);
    EXPECT_EQ(read.refusal, "");
    EXPECT_EQ(read.notes, std::vector<std::string>());
    // Absent options: the stored address and type, the defaults of the rest.
    const ReadLine absent = ReadBatchLine({"prog", "write"});
    EXPECT_EQ(absent.values.strIPAddress, "stored.host");
    EXPECT_EQ(absent.values.strEEPromType, "ST24C64");
    EXPECT_EQ(absent.values.strFileName, "missing");
    EXPECT_EQ(absent.values.nPort, 5000);
    EXPECT_EQ(absent.values.nBaudrate, 100000);
    EXPECT_EQ(absent.values.nClearValue, 255);
    EXPECT_EQ(absent.values.nFileType, 1);
    EXPECT_FALSE(absent.values.bNoWindow);
    EXPECT_EQ(absent.refusal, "");
}

// A value left out (the option last, or followed by another option of the program) or given
// empty: a file, type or address the job needs refuses it; a number is named with the value
// used; the option after a left-out value keeps its own meaning (-nowindow stays a flag).
TEST(BatchOptions, ValuesLeftOutOrEmpty)
{
    struct Case
    {
        std::vector<const char*> arguments;
        std::string refusal;
        std::vector<std::string> notes;
        bool noWindow;
    };
    const Case cases[] = {
        {{"prog", "write", "-file", "-eeprom", "ST24C64", "-nowindow"},
         "The option -file has no value; the job needs one.",
         {},
         true},
        {{"prog", "read", "-nowindow", "-file"},
         "The option -file has no value; the job needs one.",
         {},
         true},
        {{"prog", "write", "-file", "", "-nowindow"},
         "The value of the option -file is empty; the job needs one.",
         {},
         true},
        {{"prog", "write", "-file", "a.hex", "-eeprom"},
         "The option -eeprom has no value; the job needs one.",
         {},
         false},
        {{"prog", "clear", "-ipaddress", "", "-file", "a.hex"},
         "The value of the option -ipaddress is empty; the job needs one.",
         {},
         false},
        // A clear job writes no file: the file left out is only named.
        {{"prog", "clear", "-file", "-nowindow"},
         "",
         {"The option -file has no value; missing is used."},
         true},
        {{"prog", "clear", "-file", ""},
         "",
         {"The value \"\" of the option -file cannot be used as given; missing is used."},
         false},
        {{"prog", "write", "-file", "a.hex", "-port", "-nowindow"},
         "",
         {"The option -port has no value; 5000 is used."},
         true},
        {{"prog", "write", "-file", "a.hex", "-clearvalue"},
         "",
         {"The option -clearvalue has no value; 255 is used."},
         false},
        // A word that is no option of the program is a value, also when it begins with a dash.
        {{"prog", "write", "-file", "-x.hex"}, "", {}, false},
    };
    for (const Case& c : cases)
    {
        std::string line;
        for (const char* argument : c.arguments)
            line += std::string(argument) + " ";
        SCOPED_TRACE(line);
        const ReadLine read = ReadBatchLine(c.arguments);
        EXPECT_EQ(read.refusal, c.refusal);
        EXPECT_EQ(read.notes, c.notes);
        EXPECT_EQ(read.values.bNoWindow, c.noWindow);
    }
}

// The values a job uses otherwise than given are named: the clear value's low byte, a file type
// that names no format.
TEST(BatchOptions, ValuesUsedOtherwiseAreNamed)
{
    EXPECT_EQ(
        ReadBatchLine({"prog", "clear", "-clearvalue", "427"}).notes,
        std::vector<std::string>{"The value \"427\" of the option -clearvalue cannot be used as given; 171 "
                                 "is used."});
    EXPECT_EQ(ReadBatchLine({"prog", "clear", "-clearvalue", "171"}).notes, std::vector<std::string>());
    EXPECT_EQ(ReadBatchLine({"prog", "write", "-file", "a", "-filetype", "9"}).notes,
              std::vector<std::string>{
                  "The file type 9 names no file format (1 Intel HEX, 2 Motorola S-record, 3 binary)."});
    for (const char* type : {"0", "1", "2", "3"})
        EXPECT_EQ(ReadBatchLine({"prog", "write", "-file", "a", "-filetype", type}).notes,
                  std::vector<std::string>())
            << type;
}

// A number beyond 16 bits goes by the rule of a number in range that the job cannot use: a file
// type that names no format, a chip address beyond the type's highest (not as unreadable, which
// would give the default: a write as Intel HEX, chip 0, another chip).
TEST(BatchOptions, NumbersBeyondSixteenBitsGoByTheRuleOfTheirOption)
{
    const CEEPromType type("ST24C02", 256, 8, 8, 0, false, 0); // chip addresses 0 to 7
    const std::string noFormat = " names no file format (1 Intel HEX, 2 Motorola S-record, 3 binary).";
    struct Case
    {
        const char* option;
        const char* given;
        int16_t value;
        std::vector<std::string> notes;
    };
    const auto chip = [](const char* given, const char* used)
    {
        return std::vector<std::string>{"The value \"" + std::string(given) +
                                        "\" of the option -chipaddress cannot be used as given; " + used +
                                        " is used."};
    };
    const Case cases[] = {
        {"-filetype", "9", 9, {"The file type 9" + noFormat}},
        {"-filetype", "32768", INT16_MAX, {"The file type 32768" + noFormat}},
        {"-filetype", "65537", INT16_MAX, {"The file type 65537" + noFormat}},
        {"-filetype", "99999999999", INT16_MAX, {"The file type 99999999999" + noFormat}},
        {"-filetype", "-99999999999999999999", INT16_MIN, {"The file type -99999999999999999999" + noFormat}},
        {"-filetype",
         "40000x",
         INT16_MAX,
         {"The value \"40000x\" of the option -filetype cannot be used as given; 32767 is used.",
          "The file type 32767" + noFormat}},
        {"-filetype",
         "x40000",
         1,
         {"The value \"x40000\" of the option -filetype cannot be used as given; 1 is used."}},
        {"-chipaddress", "8", 8, chip("8", "7")},
        {"-chipaddress", "65536", INT16_MAX, chip("65536", "7")},
        {"-chipaddress", "99999999999999999999", INT16_MAX, chip("99999999999999999999", "7")},
        {"-chipaddress", "-70000", INT16_MIN, chip("-70000", "0")},
        // Other numbers beyond their range stay unreadable, as before.
        {"-clearvalue",
         "70000",
         255,
         {"The value \"70000\" of the option -clearvalue cannot be used as given; 255 is used."}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.option) + " " + c.given);
        const ReadLine read = ReadBatchLine({"prog", "read", "-file", "a", c.option, c.given}, &type);
        const int16_t value = std::string(c.option) == "-filetype"      ? read.values.nFileType
                              : std::string(c.option) == "-chipaddress" ? read.values.nChipAddress
                                                                        : read.values.nClearValue;
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(read.notes, c.notes);
    }
}

// The rule README and the manual give for each number option, for the edge values of its range:
// 0, -1, the top of the range and one beyond it, 2^31 and 2^32, a hex and a signed form. Each
// value is read as the program reads it; the note names the value the documented rule gives
// (none where the value is used as written), and the job set up from the values uses that value.
TEST(BatchOptions, EdgeValuesGoByTheDocumentedRule)
{
    const CEEPromType type("T", 65536, 128, 16, 0, false, 0); // chip addresses 0 to 7
    // Numbers are decimal, read up to the first character that cannot continue them; no number,
    // or one beyond the range the option is read in, gives the default.
    struct Option
    {
        const char* name;
        long long low;
        long long high;
        long long absent;
        // The value the job uses of a number read within the range.
        std::function<long long(long long)> rule;
        // What the job uses, from its parameters.
        std::function<long long(const BatchOptionValues&, const JobParameters&)> job;
    };
    const Option options[] = {
        {"port", INT32_MIN, INT32_MAX, 5000, [](long long n) { return n >= 1 && n <= 65535 ? n : 5000; },
         [](const BatchOptionValues&, const JobParameters& p) -> long long { return p.port; }},
        {"baudrate", INT32_MIN, INT32_MAX, 100000,
         [](long long n) { return n == 50000 || n == 100000 || n == 200000 ? n : 400000; },
         [](const BatchOptionValues&, const JobParameters& p) -> long long { return p.baudrate; }},
        // Beyond 16 bits, the nearest end: below 0 gives 0, beyond the highest the highest.
        {"chipaddress", LLONG_MIN, LLONG_MAX, 0, [](long long n) { return n < 0   ? 0
                                                                          : n > 7 ? 7
                                                                                  : n; },
         [](const BatchOptionValues&, const JobParameters& p) -> long long { return p.chipAddress; }},
        {"clearvalue", INT16_MIN, INT16_MAX, 255, [](long long n) { return n & 0xFF; },
         [](const BatchOptionValues&, const JobParameters& p) -> long long { return p.clearValue; }},
        {"filetype", LLONG_MIN, LLONG_MAX, 1,
         [](long long n) { return n < INT16_MIN   ? INT16_MIN
                                  : n > INT16_MAX ? INT16_MAX
                                                  : n; },
         [](const BatchOptionValues& v, const JobParameters&) -> long long { return v.nFileType; }},
    };
    const std::vector<std::string> edges = {
        "0",           "-1",         "1",      "3",      "7",     "8",      "255",        "256",
        "32767",       "32768",      "-32769", "65535",  "65536", "400000", "2147483647", "2147483648",
        "-2147483649", "4294967296", "0x1",    "0x1388", "+5001", "+2",     "-0",         "12abc"};
    for (const Option& option : options)
    {
        for (const std::string& given : edges)
        {
            SCOPED_TRACE("-" + std::string(option.name) + " " + given);
            // What the documented rule gives, read here by the C library.
            char* end = nullptr;
            const long long number = std::strtoll(given.c_str(), &end, 10);
            const bool readable = end != given.c_str() && number >= option.low && number <= option.high;
            const bool whole = *end == '\0' && given.find(' ') == std::string::npos;
            const long long used = readable ? option.rule(number) : option.absent;
            const ReadLine read = ReadBatchLine(
                {"prog", "read", "-file", "a", ("-" + std::string(option.name)).c_str(), given.c_str()},
                &type);
            const CJobSetup job(CJobSetup::SettingsOfBatchRun(read.values), &type, MODE_READ);
            EXPECT_EQ(option.job(read.values, job.GetParameters()), used);
            std::vector<std::string> notes;
            // A number written as used ("+7" and "-0" too) is not named.
            if (!whole || number != used)
                notes.push_back("The value \"" + given + "\" of the option -" + option.name +
                                " cannot be used as given; " + std::to_string(used) + " is used.");
            if (std::string(option.name) == "filetype" && (used < 0 || used > 3))
            {
                // A whole number beyond 16 bits is named once, as given, as the file type that
                // names no format.
                const bool wholeBeyond = whole && used != number;
                const std::string shown = wholeBeyond ? given : std::to_string(used);
                if (wholeBeyond)
                    notes.clear();
                notes.push_back("The file type " + shown +
                                " names no file format (1 Intel HEX, 2 Motorola S-record, 3 binary).");
            }
            EXPECT_EQ(read.notes, notes);
        }
    }
}

TEST(BatchOptions, JobWords)
{
    for (const char* word : {"read", "write", "clear", "Write", "CLEAR"})
        EXPECT_TRUE(IsBatchJobWord(word)) << word;
    for (const char* word : {"wirte", "", "writer", "-nowindow", "read "})
        EXPECT_FALSE(IsBatchJobWord(word)) << word;
    EXPECT_EQ(UnknownJobWordText("wirte"),
              "The first argument \"wirte\" names no job; the job is read, write or clear.");
}

} // namespace
