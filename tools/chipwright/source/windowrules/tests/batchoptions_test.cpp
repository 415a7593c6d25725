// The texts that name what a batch command line holds and the job does not use as given.
#include <gtest/gtest.h>

#include "batchoptions.h"
#include "velcmdline.h"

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
        // An unknown option followed by another option takes no value with it.
        {{"prog", "write", "-quiet", "-verbose"},
         {"The option -quiet is not known; it is ignored.",
          "The option -verbose is not known; it is ignored."}},
        {{"prog", "write", "-port", "1", "-port", "2", "more"},
         {"The option -port is given more than once; only its first value is used.",
          "The argument \"more\" is no option; it is ignored."}},
        {{"prog", "write", "-", ""},
         {"The option - is not known; it is ignored.", "The argument \"\" is no option; it is ignored."}},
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
    EXPECT_EQ(TextValueText("file", "a.hex", "a.hex"), "");
    EXPECT_EQ(TextValueText("file", "", "missing"),
              "The value \"\" of the option -file cannot be used as given; missing is used.");
}

} // namespace
