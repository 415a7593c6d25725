/*
 * Tests the command-line parser. A holder derived from CVelCmdLine is built from an argument count
 * and array, and its DoExchange reads each option into a field. CVelCmdLineExchange does the work:
 * it registers options, takes option words and their values out of a working copy of the
 * arguments, and records the value texts it found. Parse's Exchange(0) makes two DoExchange calls,
 * as m_iPasses shows: first a registering pass that leaves the fields alone, then a reading pass.
 * ReadCmdLineNumber is also tested alone: it reports whether a text read as a number whole, in
 * part or not at all, clamped to the range of the target type.
 */
#include "velcmdline.h"

#include <gtest/gtest.h>

#include <limits>

#include <string>
#include <vector>

namespace
{

// A holder with one option of every form, read in a fixed order.
class CTestCmdLine : public CVelCmdLine
{
public:
    using CVelCmdLine::CVelCmdLine;

    // Runs once per pass. The positional calls take the leftover words from the left, so their
    // order fixes which word lands where: program, then command, then rest. The last argument of
    // each call is the value the field takes when the option is absent or its text does not read,
    // which is why "nothing given" turns m_iPort from 12345 into -1.
    void DoExchange(CVelCmdLineExchange& oContext) override
    {
        ExchangeCmdLineOption(oContext, m_oProgram, "<none>");
        ExchangeCmdLineOption(oContext, m_oCommand, "<none>");
        // The bool after the name says whether the option takes a value. "nowindow" is the only
        // flag here, so it is found wherever it stands and never claims the next word as a value.
        ExchangeCmdLineOption(oContext, "port", true, m_iPort, -1);
        ExchangeCmdLineOption(oContext, "file", true, m_oFile, "<none>");
        ExchangeCmdLineOption(oContext, "chip", true, m_sChip, short(-1));
        ExchangeCmdLineOption(oContext, "nowindow", false, m_bNoWindow, false);
        ExchangeCmdLineOption(oContext, "verify", true, m_bVerify, true);
        ExchangeCmdLineOption(oContext, m_oRest, "<none>");
        // Counts the calls, so a test can check how many passes ran.
        ++m_iPasses;
    }

    // Every start value differs from its default, so a test can tell a field the reading pass set
    // from one it left alone.
    std::string m_oProgram = "untouched";
    std::string m_oCommand = "untouched";
    int m_iPort = 12345;
    std::string m_oFile = "untouched";
    short m_sChip = 777;
    bool m_bNoWindow = true;
    bool m_bVerify = false;
    std::string m_oRest = "untouched";
    int m_iPasses = 0;
};

// The returned holder has every field set, either from the arguments or from its default.
CTestCmdLine Parse(const std::vector<const char*>& oArguments)
{
    CTestCmdLine oLine(int(oArguments.size()), oArguments.data());
    oLine.Exchange(0);
    return oLine;
}

TEST(CmdLine, OptionForms)
{
    // One row per argument list. The fields are the expected holder values after Parse.
    struct Case
    {
        const char* pszWhat;
        std::vector<const char*> oArguments;
        const char* pszCommand;
        int iPort;
        const char* pszFile;
        short sChip;
        bool bNoWindow;
        bool bVerify;
        const char* pszRest;
    } aoCases[] = {
        {"plain values",
         {"prog", "write", "-port", "5001"},
         "write",
         5001,
         "<none>",
         -1,
         false,
         true,
         "<none>"},
        {"nothing given", {"prog"}, "<none>", -1, "<none>", -1, false, true, "<none>"},
        {"value option last", {"prog", "read", "-port"}, "read", -1, "<none>", -1, false, true, "<none>"},
        // An option's value never is another option: -port lacks its value here, and -file
        // keeps its own.
        {"value missing before another option",
         {"prog", "-port", "-file", "x.hex"},
         "<none>",
         -1,
         "x.hex",
         -1,
         false,
         true,
         "<none>"},
        {"value missing before a flag",
         {"prog", "write", "-file", "-nowindow", "-port", "7"},
         "write",
         7,
         "<none>",
         -1,
         true,
         true,
         "<none>"},
        // Every read scans from the left: "-x" is no option of the line, so it is -file's value
        // and no positional argument.
        {"word that names no option is a value",
         {"prog", "-file", "-x", "-chip", "3", "clear"},
         "clear",
         -1,
         "-x",
         3,
         false,
         true,
         "<none>"},
        {"unregistered option word is taken as the value",
         {"prog", "-port", "-x", "write"},
         "write",
         -1,
         "<none>",
         -1,
         false,
         true,
         "<none>"},
        {"value with blanks stays whole",
         {"prog", "write", "-file", "My dump.hex"},
         "write",
         -1,
         "My dump.hex",
         -1,
         false,
         true,
         "<none>"},
        {"first occurrence wins",
         {"prog", "-port", "1", "-port", "2"},
         "<none>",
         1,
         "<none>",
         -1,
         false,
         true,
         "<none>"},
        {"flag anywhere", {"prog", "-nowindow", "clear"}, "clear", -1, "<none>", -1, true, true, "<none>"},
        {"names are case-sensitive", {"prog", "-Port", "7"}, "-Port", -1, "<none>", -1, false, true, "7"},
        {"unregistered option is positional",
         {"prog", "-x", "read"},
         "-x",
         -1,
         "<none>",
         -1,
         false,
         true,
         "read"},
        {"int reads leading digits",
         {"prog", "-port", "12abc"},
         "<none>",
         12,
         "<none>",
         -1,
         false,
         true,
         "<none>"},
        {"int reads no hex", {"prog", "-port", "0x10"}, "<none>", 0, "<none>", -1, false, true, "<none>"},
        {"int out of range",
         {"prog", "-port", "99999999999"},
         "<none>",
         -1,
         "<none>",
         -1,
         false,
         true,
         "<none>"},
        {"int unreadable", {"prog", "-port", "abc"}, "<none>", -1, "<none>", -1, false, true, "<none>"},
        {"short in range",
         {"prog", "-chip", "-32768"},
         "<none>",
         -1,
         "<none>",
         -32768,
         false,
         true,
         "<none>"},
        {"short out of range", {"prog", "-chip", "40000"}, "<none>", -1, "<none>", -1, false, true, "<none>"},
        {"bool 0", {"prog", "-verify", "0"}, "<none>", -1, "<none>", -1, false, false, "<none>"},
        {"bool 2 is unreadable", {"prog", "-verify", "2"}, "<none>", -1, "<none>", -1, false, true, "<none>"},
        {"empty value", {"prog", "-file", ""}, "<none>", -1, "<none>", -1, false, true, "<none>"},
        {"positionals skip options and their values",
         {"prog", "-port", "9", "write", "-nowindow", "extra"},
         "write",
         9,
         "<none>",
         -1,
         true,
         true,
         "extra"},
    };
    for (const Case& oCase : aoCases)
    {
        CTestCmdLine oLine = Parse(oCase.oArguments);
        // Names the row in every failure reported below it, since all rows share one loop.
        SCOPED_TRACE(oCase.pszWhat);
        EXPECT_EQ(oLine.m_oProgram, "prog");
        EXPECT_EQ(oLine.m_oCommand, oCase.pszCommand);
        EXPECT_EQ(oLine.m_iPort, oCase.iPort);
        EXPECT_EQ(oLine.m_oFile, oCase.pszFile);
        EXPECT_EQ(oLine.m_sChip, oCase.sChip);
        EXPECT_EQ(oLine.m_bNoWindow, oCase.bNoWindow);
        EXPECT_EQ(oLine.m_bVerify, oCase.bVerify);
        EXPECT_EQ(oLine.m_oRest, oCase.pszRest);
        // Every row, whatever its arguments, takes exactly two passes.
        EXPECT_EQ(oLine.m_iPasses, 2);
    }
}

TEST(CmdLine, RegisteringPassLeavesValuesAlone)
{
    std::vector<const char*> oArguments = {"prog", "write", "-port", "5001", "-nowindow"};
    CTestCmdLine oLine(int(oArguments.size()), oArguments.data());
    // Building the context runs one pass, the registering one, over the holder.
    CVelCmdLineExchange oContext(&oLine);
    EXPECT_TRUE(oContext.IsExchanging());
    // One call and no field changed, so this pass only registered options.
    EXPECT_EQ(oLine.m_iPasses, 1);
    EXPECT_EQ(oLine.m_iPort, 12345);
    EXPECT_EQ(oLine.m_oCommand, "untouched");
    EXPECT_TRUE(oLine.m_bNoWindow);
    // Only the five named options are registered. The three positional exchanges add no entry.
    ASSERT_EQ(oContext.GetRegisteredOptions().size(), 5u);
    EXPECT_EQ(oContext.GetRegisteredOptions()[0].oName, "port");
    EXPECT_TRUE(oContext.GetRegisteredOptions()[0].bTakesValue);
    // Entries keep the order of the DoExchange calls, so index 3 is "nowindow", the flag.
    EXPECT_FALSE(oContext.GetRegisteredOptions()[3].bTakesValue);
}

TEST(CmdLine, ReadsConsumeArgumentsOfOnePass)
{
    std::vector<const char*> oArguments = {"prog", "write", "-port", "5001", "-port", "6000", "-nowindow"};
    // A plain CVelCmdLine is used, so only the explicit FindOption calls below read the arguments.
    CVelCmdLine oLine(int(oArguments.size()), oArguments.data());
    CVelCmdLineExchange oContext(&oLine);
    std::string oText;
    // A found value option is taken out of the working list together with its value, so the next
    // read finds the next occurrence: "5001", then "6000".
    EXPECT_TRUE(oContext.FindOption("port", true, oText));
    EXPECT_EQ(oText, "5001");
    EXPECT_TRUE(oContext.FindOption("port", true, oText));
    EXPECT_EQ(oText, "6000");
    // With no "-port" left, the read fails and sets the text to "0".
    EXPECT_FALSE(oContext.FindOption("port", true, oText));
    EXPECT_EQ(oText, "0");
    // A flag is found by every read.
    EXPECT_TRUE(oContext.FindOption("nowindow", false, oText));
    EXPECT_EQ(oText, "1");
    EXPECT_TRUE(oContext.FindOption("nowindow", false, oText));
    std::vector<std::string> oExpected = {"prog", "write", "-nowindow"};
    EXPECT_EQ(oContext.GetWorkingArguments(), oExpected);
    // The value options found, with the texts found: a caller can tell what was given.
    ASSERT_EQ(oContext.GetValueTexts().size(), 2u);
    EXPECT_EQ(oContext.GetValueTexts()[0].oName, "port");
    EXPECT_EQ(oContext.GetValueTexts()[0].oText, "5001");
    EXPECT_EQ(oContext.GetValueTexts()[1].oText, "6000");
    // The owner's list is never changed.
    EXPECT_EQ(oLine.GetArguments().size(), 7u);
    // Brings back the full argument list and clears the recorded value texts, so a new pass starts
    // over.
    oContext.ResetArguments();
    EXPECT_EQ(oContext.GetWorkingArguments().size(), 7u);
    EXPECT_TRUE(oContext.GetValueTexts().empty());
}

// The texts of the values as given, also those that do not read as the option's type and an
// option given last without a value; flags and absent options leave none.
TEST(CmdLine, ValueTextsAreThoseGiven)
{
    std::vector<const char*> oArguments = {"prog",      "write", "-chip", "xyz",
                                           "-nowindow", "-port", "12abc", "-file"};
    CVelCmdLine oLine(int(oArguments.size()), oArguments.data());
    CVelCmdLineExchange oContext(&oLine);
    int iPort = 0;
    short sChip = 0;
    bool bNoWindow = false;
    std::string oFile;
    int iAbsent = 0;
    // "xyz" does not read as a short, so sChip takes its default -1, yet the text is still
    // recorded.
    ExchangeCmdLineOption(oContext, "chip", true, sChip, short(-1));
    ExchangeCmdLineOption(oContext, "nowindow", false, bNoWindow, false);
    // "12abc" reads in part, and a partial read is still taken as 12.
    ExchangeCmdLineOption(oContext, "port", true, iPort, -1);
    ExchangeCmdLineOption(oContext, "file", true, oFile, "<none>");
    // An option that never appears leaves no entry, which is why only three texts are expected.
    ExchangeCmdLineOption(oContext, "absent", true, iAbsent, 3);
    EXPECT_EQ(sChip, -1);
    EXPECT_EQ(iPort, 12);
    EXPECT_EQ(oFile, "<none>");
    std::vector<std::pair<std::string, std::string>> oTexts;
    for (const CmdLineValueText& oValue : oContext.GetValueTexts())
    {
        oTexts.emplace_back(oValue.oName, oValue.oText);
    }
    const std::vector<std::pair<std::string, std::string>> oExpected = {
        {"chip", "xyz"}, {"port", "12abc"}, {"file", ""}};
    EXPECT_EQ(oTexts, oExpected);
    ASSERT_EQ(oContext.GetValueTexts().size(), 3u);
    EXPECT_FALSE(oContext.GetValueTexts()[1].bMissing);
    // The empty text of a missing value and a given empty value are told apart only by bMissing.
    EXPECT_TRUE(oContext.GetValueTexts()[2].bMissing);
}

// The shell drops an empty unquoted variable: "-file $F -eeprom T -nowindow" with F empty. Each
// read, in whatever order, sees -file without its value; -eeprom and -nowindow keep theirs. An
// empty word given as the value is a value, not a missing one.
TEST(CmdLine, MissingValueSwallowsNoOption)
{
    for (bool bFlagFirst : {false, true})
    {
        SCOPED_TRACE(bFlagFirst ? "flag read first" : "file read first");
        std::vector<const char*> oArguments = {"prog", "write",     "-file", "-eeprom",
                                               "T",    "-nowindow", "-port", ""};
        CVelCmdLine oLine(int(oArguments.size()), oArguments.data());
        CVelCmdLineExchange oContext(&oLine);
        // Registration lets the context see "-eeprom" as an option and not as -file's value.
        // Without it, "-eeprom" would be taken as the text of -file.
        oContext.RegisterOption("file", true);
        oContext.RegisterOption("eeprom", true);
        oContext.RegisterOption("port", true);
        oContext.RegisterOption("nowindow", false);
        std::string oText;
        // Reading the flag first must not change any later read, because flags stay in the working
        // list.
        if (bFlagFirst)
        {
            EXPECT_TRUE(oContext.FindOption("nowindow", false, oText));
        }
        ASSERT_TRUE(oContext.FindOption("eeprom", true, oText));
        EXPECT_EQ(oText, "T");
        ASSERT_TRUE(oContext.FindOption("file", true, oText));
        // A missing value still counts as found, with an empty text. This is unlike a value option
        // that is absent.
        EXPECT_EQ(oText, "");
        EXPECT_TRUE(oContext.FindOption("nowindow", false, oText));
        ASSERT_TRUE(oContext.FindOption("port", true, oText));
        // The empty last word is a real value, so port's entry is not marked missing.
        EXPECT_EQ(oText, "");
        // Entries follow the order of the reads: eeprom, file, port.
        ASSERT_EQ(oContext.GetValueTexts().size(), 3u);
        EXPECT_TRUE(oContext.GetValueTexts()[1].bMissing);
        EXPECT_FALSE(oContext.GetValueTexts()[2].bMissing);
        const std::vector<std::string> oLeft = {"prog", "write", "-nowindow"};
        // Every value option and its value, missing or not, is gone from the list. Only the flag
        // and the positionals remain.
        EXPECT_EQ(oContext.GetWorkingArguments(), oLeft);
    }
}

// How a number form read its text, as the options' notes ask it: whole, in part or not at all,
// and whether the number lay beyond the form's range (then with the nearest end).
TEST(CmdLine, NumbersAreReadWholeInPartOrBeyondTheirRange)
{
    struct Case
    {
        const char* pszText;
        CmdLineNumberRead eInt;
        bool bIntBeyond;
        long long nInt;
        bool bShortBeyond;
        long long nShort;
    };
    using R = CmdLineNumberRead;
    // Leading blanks, \t, \v, \f, \r and \n are skipped, but they make the read partial. A leading
    // "\xA0" stops the read entirely. Take "40000x": for int it reads 40000 in part and in range,
    // while for short it is beyond range and held at 32767.
    const Case aoCases[] = {
        {"12", R::kWhole, false, 12, false, 12},
        {"-3", R::kWhole, false, -3, false, -3},
        {"+7", R::kWhole, false, 7, false, 7},
        {"12abc", R::kPart, false, 12, false, 12},
        {"0x10", R::kPart, false, 0, false, 0},
        {" 12", R::kPart, false, 12, false, 12},
        {"12 ", R::kPart, false, 12, false, 12},
        {"abc", R::kNone, false, 0, false, 0},
        {"", R::kNone, false, 0, false, 0},
        {"+", R::kNone, false, 0, false, 0},
        {"32768", R::kWhole, false, 32768, true, 32767},
        {"-32769", R::kWhole, false, -32769, true, -32768},
        {"40000x", R::kPart, false, 40000, true, 32767},
        {"2147483648", R::kWhole, true, 2147483647, true, 32767},
        {"-2147483649", R::kWhole, true, -2147483648LL, true, -32768},
        {"99999999999999999999", R::kWhole, true, 2147483647, true, 32767},
        {"99999999999999999999x", R::kPart, true, 2147483647, true, 32767},
        {"\t12", R::kPart, false, 12, false, 12},
        {"\v\f\r\n12", R::kPart, false, 12, false, 12},
        {"12\n", R::kPart, false, 12, false, 12},
        {"007", R::kWhole, false, 7, false, 7},
        {"-0", R::kWhole, false, 0, false, 0},
        {"+0", R::kWhole, false, 0, false, 0},
        {"-", R::kNone, false, 0, false, 0},
        {"+-1", R::kNone, false, 0, false, 0},
        {"- 1", R::kNone, false, 0, false, 0},
        {" ", R::kNone, false, 0, false, 0},
        {"\xA0"
         "12",
         R::kNone, false, 0, false, 0},
        {"12\xA0", R::kPart, false, 12, false, 12},
        {"0x", R::kPart, false, 0, false, 0},
        {"1e3", R::kPart, false, 1, false, 1},
        {"1,234", R::kPart, false, 1, false, 1},
        {"32767", R::kWhole, false, 32767, false, 32767},
        {"-32768", R::kWhole, false, -32768, false, -32768},
        {"2147483647", R::kWhole, false, 2147483647, true, 32767},
        {"-2147483648", R::kWhole, false, -2147483648LL, true, -32768},
        {"+2147483648", R::kWhole, true, 2147483647, true, 32767},
        {"9223372036854775808", R::kWhole, true, 2147483647, true, 32767},
        {"-9223372036854775809", R::kWhole, true, -2147483648LL, true, -32768},
        {" -99999999999999999999 ", R::kPart, true, -2147483648LL, true, -32768},
    };
    for (const Case& oCase : aoCases)
    {
        SCOPED_TRACE(oCase.pszText);
        const CmdLineNumber oInt = ReadCmdLineNumber<int>(oCase.pszText);
        EXPECT_EQ(oInt.eRead, oCase.eInt);
        EXPECT_EQ(oInt.bBeyondRange, oCase.bIntBeyond);
        EXPECT_EQ(oInt.nValue, oCase.nInt);
        const CmdLineNumber oShort = ReadCmdLineNumber<short>(oCase.pszText);
        // The short form is checked against the int's read kind, so the kind does not depend on
        // the form.
        EXPECT_EQ(oShort.eRead, oCase.eInt);
        EXPECT_EQ(oShort.bBeyondRange, oCase.bShortBeyond);
        EXPECT_EQ(oShort.nValue, oCase.nShort);
        // The forms read by the same rule and record what they found with the value's text.
        const char* apszArguments[] = {"prog", "-port", oCase.pszText, "-chip", oCase.pszText};
        CVelCmdLine oLine(5, apszArguments);
        CVelCmdLineExchange oContext(&oLine);
        int iPort = 0;
        short sChip = 0;
        ExchangeCmdLineOption(oContext, "port", true, iPort, -1);
        ExchangeCmdLineOption(oContext, "chip", true, sChip, short(-1));
        // A field is set when some digits read and the number lay in range. A partial read counts.
        const bool bIntRead = oCase.eInt != R::kNone && !oCase.bIntBeyond;
        EXPECT_EQ(iPort, bIntRead ? oCase.nInt : -1);
        EXPECT_EQ(sChip, bIntRead && !oCase.bShortBeyond ? oCase.nShort : -1);
        ASSERT_EQ(oContext.GetValueTexts().size(), 2u);
        EXPECT_EQ(oContext.GetValueTexts()[0].oNumber.eRead, oCase.eInt);
        EXPECT_EQ(oContext.GetValueTexts()[0].oNumber.nValue, oCase.nInt);
        // The short entry records the clamped value, for example 32767 for "32768", while the
        // field keeps its default.
        EXPECT_EQ(oContext.GetValueTexts()[1].oNumber.bBeyondRange, oCase.bShortBeyond);
        EXPECT_EQ(oContext.GetValueTexts()[1].oNumber.nValue, oCase.nShort);
    }
}

// The long long form that the notes on a number option read with: beyond its range at either
// end, and its ends themselves.
TEST(CmdLine, LongNumbersAreHeldAtTheEndsOfTheirRange)
{
    struct Case
    {
        const char* pszText;
        CmdLineNumberRead eRead;
        bool bBeyond;
        long long nValue;
    };
    using R = CmdLineNumberRead;
    const long long llMax = std::numeric_limits<long long>::max();
    const long long llMin = std::numeric_limits<long long>::min();
    // Beyond either end the value is held at that end. Leading zeros do not count toward the
    // range, so "-0009223372036854775808" reads whole as the minimum.
    const Case aoCases[] = {
        {"9223372036854775807", R::kWhole, false, llMax},
        {"9223372036854775808", R::kWhole, true, llMax},
        {"-9223372036854775808", R::kWhole, false, llMin},
        {"-9223372036854775809", R::kWhole, true, llMin},
        {"-0009223372036854775808", R::kWhole, false, llMin},
        {"99999999999999999999999999", R::kWhole, true, llMax},
        {"184467440737095516160", R::kWhole, true, llMax},
        {" 18446744073709551616x", R::kPart, true, llMax},
        {"-18446744073709551615", R::kWhole, true, llMin},
        {"4294967296", R::kWhole, false, 4294967296LL},
        {"", R::kNone, false, 0},
        {"x", R::kNone, false, 0},
    };
    for (const Case& oCase : aoCases)
    {
        SCOPED_TRACE(oCase.pszText);
        const CmdLineNumber oNumber = ReadCmdLineNumber<long long>(oCase.pszText);
        EXPECT_EQ(oNumber.eRead, oCase.eRead);
        EXPECT_EQ(oNumber.bBeyondRange, oCase.bBeyond);
        EXPECT_EQ(oNumber.nValue, oCase.nValue);
    }
}

TEST(CmdLine, NullArguments)
{
    // A null array yields an empty list even though the count is 3.
    CVelCmdLine oNone(3, nullptr);
    EXPECT_TRUE(oNone.GetArguments().empty());
    const char* apszArguments[] = {"prog", nullptr, "x"};
    CVelCmdLine oLine(3, apszArguments);
    // A null entry inside the array becomes an empty string, and the other words keep their
    // places.
    std::vector<std::string> oExpected = {"prog", "", "x"};
    EXPECT_EQ(oLine.GetArguments(), oExpected);
    // A context with no owner still answers reads. A null name is not found and the text is left
    // as it was.
    CVelCmdLineExchange oContext(nullptr);
    std::string oText = "kept";
    EXPECT_FALSE(oContext.FindOption(nullptr, false, oText));
    EXPECT_EQ(oText, "kept");
}

} // namespace
