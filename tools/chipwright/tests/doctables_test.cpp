// The README and the manual restate tables the program owns: the exit status of each result, the
// texts of the hex-file statuses, the batch options with their defaults, the built-in EEPROM types,
// the values the type list refuses and the defaults of Trace.ini. These tests read the documents'
// tables and lists and check every entry against the program, and that every status a run can end
// with has its row, so that a change on either side shows up here instead of in a production
// line's script.
#include <gtest/gtest.h>

#include "batchoptions.h"
#include "batchtestsupport.h"
#include "chipwrightapp.h"
#include "documenttables.h"
#include "eeprom.h"
#include "eepromtypeinput.h"
#include "eepromtypes.h"
#include "exitstatus.h"
#include "mainbatchwindow.h"
#include "signalhandoff.h"
#include "standinadapter.h"
#include "velapplication.h"
#include "velcmdline.h"
#include "velfile.h"
#include "velstring.h"
#include "veltrace.h"
#include "veltraceserver.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace
{

using doctables::Matches;
using doctables::ParagraphAfterTable;
using doctables::Plain;
using doctables::PlainText;
using doctables::Row;
using doctables::TableAfter;

const std::string kReadme = std::string(SOURCE_ROOT) + "/README.md";
const std::string kBatchPage = std::string(SOURCE_ROOT) + "/tools/chipwright/help/batch.html";
const std::string kTypesPage = std::string(SOURCE_ROOT) + "/tools/chipwright/help/eepromtypes.html";
const std::string kTracePage = std::string(SOURCE_ROOT) + "/tools/chipwright/help/trace.html";

// What the run of a batch job ends with when nothing runs: no display for a job with a window,
// or an option value longer than the program takes.
// What the last of these runs wrote, shown beside a status that is not the row's.
std::string g_lastRunSaid;

int BatchStatus(const std::vector<std::string>& args)
{
    batchtest::ProgramRun run("chipwright-doctables-");
    const int status = run.Execute(args);
    g_lastRunSaid = "standard error: " + run.Stderr() +
                    "\nstandard output: " + testsupport::ReadFile(run.Path("stdout.txt"));
    return status;
}

// Checks one row of an exit-status table: every result code it names (hex codes and the
// three-digit codes 1xx) has the status the row gives, as ExitStatusOfResult folds it; the rows
// that name no result code are checked by running the program.
void CheckExitStatusRow(const Row& row)
{
    ASSERT_EQ(row.size(), 2u);
    const std::string& result = row[0];
    const std::string& status = row[1];
    SCOPED_TRACE("row \"" + result + "\" -> \"" + status + "\"");
    static const std::regex codePattern("0x[0-9A-Fa-f]+|\\b1[0-9]{2}\\b");
    static const std::regex numberPattern("\\b[0-9]+\\b");
    std::vector<int32_t> codes;
    for (const std::string& code : Matches(result, codePattern))
        codes.push_back(static_cast<int32_t>(std::strtoll(code.c_str(), nullptr, 0)));
    std::vector<int> statuses;
    if (status == "the code itself")
    {
        for (int32_t code : codes)
            statuses.push_back(code);
    }
    else
    {
        for (const std::string& number : Matches(status, numberPattern))
            statuses.push_back(std::atoi(number.c_str()));
    }
    ASSERT_FALSE(statuses.empty()) << "no status";

    if (codes.empty())
    {
        if (result == "success")
        {
            EXPECT_EQ(ExitStatusOfResult(0), statuses[0]);
        }
        else if (result.find("X display") != std::string::npos)
        {
            // A job with its window, run without DISPLAY.
            EXPECT_EQ(BatchStatus({"read", "-ipaddress", "127.0.0.1", "-port", "1", "-file", "dump.hex"}),
                      statuses[0])
                << g_lastRunSaid;
            // Each option of the toolkit's the row names, last without its value, -nowindow or not.
            static const std::regex toolkitOption("-(display|im|is|tracelevel|maxcolors)\\b");
            const std::vector<std::string> options = Matches(result, toolkitOption);
            EXPECT_EQ(options.size(), 5u);
            for (const std::string& option : options)
            {
                EXPECT_EQ(BatchStatus({"read", "-ipaddress", "127.0.0.1", "-port", "1", "-nowindow", option}),
                          statuses[0])
                    << option << g_lastRunSaid;
            }
        }
        else if (result.find("longer than") != std::string::npos)
        {
            // The limits the row names: -ipaddress first, -eeprom second.
            const std::vector<std::string> limits = Matches(result, numberPattern);
            ASSERT_EQ(limits.size(), 2u);
            const std::string host(std::stoul(limits[0]) + 1, 'a');
            const std::string type(std::stoul(limits[1]) + 1, 'T');
            EXPECT_EQ(BatchStatus({"read", "-ipaddress", host, "-port", "1", "-nowindow"}), statuses[0])
                << g_lastRunSaid;
            EXPECT_EQ(
                BatchStatus({"read", "-ipaddress", "127.0.0.1", "-port", "1", "-eeprom", type, "-nowindow"}),
                statuses[0])
                << g_lastRunSaid;
        }
        else if (result.find("without a value") != std::string::npos)
        {
            // Each situation the row names: a value left out, an empty one, a job word mistyped.
            EXPECT_EQ(BatchStatus({"read", "-ipaddress", "127.0.0.1", "-port", "1", "-file", "-nowindow"}),
                      statuses[0])
                << g_lastRunSaid;
            EXPECT_EQ(BatchStatus({"clear", "-ipaddress", "-port", "1", "-nowindow"}), statuses[0])
                << g_lastRunSaid;
            EXPECT_EQ(
                BatchStatus({"read", "-ipaddress", "127.0.0.1", "-port", "1", "-eeprom", "", "-nowindow"}),
                statuses[0])
                << g_lastRunSaid;
            EXPECT_EQ(BatchStatus({"wirte", "-ipaddress", "127.0.0.1", "-port", "1", "-nowindow"}),
                      statuses[0])
                << g_lastRunSaid;
        }
        else
        {
            ADD_FAILURE() << "a row that names no result code and no situation this test knows";
        }
        return;
    }
    ASSERT_TRUE(statuses.size() == codes.size() || statuses.size() == 1)
        << codes.size() << " codes, " << statuses.size() << " statuses";
    for (size_t i = 0; i < codes.size(); ++i)
    {
        const int expected = statuses.size() == 1 ? statuses[0] : statuses[i];
        EXPECT_EQ(ExitStatusOfResult(codes[i]), expected) << "result 0x" << std::hex << codes[i];
        // Rows on results that carry the device type hold for every type (7: the analog-input
        // adapter).
        if (result.find("device type in bits 8-15") != std::string::npos)
        {
            const int32_t withType = (codes[i] & ~0xFF00) | 0x0700;
            EXPECT_EQ(ExitStatusOfResult(withType), expected) << "result 0x" << std::hex << withType;
        }
    }
}

TEST(DocumentTables, ExitStatusTablesAgreeWithTheProgram)
{
    const struct
    {
        const char* file;
        Row header;
    } documents[] = {{kReadme.c_str(), {"result", "exit status"}},
                     {kBatchPage.c_str(), {"result", "exit status"}}};
    for (const auto& document : documents)
    {
        SCOPED_TRACE(document.file);
        const std::vector<Row> rows = TableAfter(testsupport::ReadFile(document.file), document.header);
        // success, hex files, 160, 170-172, transport, 190-193, anything else, over-long options,
        // no display: a table that lost rows is found here.
        EXPECT_GE(rows.size(), 14u);
        for (const Row& row : rows)
            CheckExitStatusRow(row);
    }
}

// Every exit status a run can end with, each with where it comes from: what the exit-status rule
// folds the results beyond the 8 bits into (swept over every upper half, with and without a device
// type and a low byte, so that a new branch of the rule shows up), the status of every code that
// exitstatus.h declares (read from the header itself, so that a code added there shows up
// without a change here), and the hex-file codes a load or a save ends a job with.
std::map<int, std::string> StatusesARunCanEndWith()
{
    std::map<int, std::string> statuses;
    const auto add = [&](int32_t result, const std::string& origin)
    {
        const int status = ExitStatusOfResult(result);
        if (statuses.count(status) == 0)
            statuses[status] = origin;
    };
    std::ostringstream hex;
    const auto hexText = [&](int32_t result)
    {
        hex.str("");
        hex << "result 0x" << std::hex << static_cast<uint32_t>(result);
        return hex.str();
    };
    add(0, "success");
    // Results up to 255 are the status itself: those a run can end with are named below.
    for (int32_t low = 256; low <= 0xFFFF; ++low)
        add(low, hexText(low));
    for (int32_t upper = -0x8000; upper <= 0x7FFF; ++upper)
        for (int32_t below : {0x0, 0x1, 0x20, 0xFF, 0x100, 0x700, 0x720, 0xFF00, 0xFFFF})
        {
            const int32_t result = static_cast<int32_t>(static_cast<uint32_t>(upper) << 16) | below;
            if (result < 0 || result > 255)
                add(result, hexText(result));
        }
    // The header without its comments, which may speak of declarations too.
    const std::string header = std::regex_replace(
        testsupport::ReadFile(std::string(SOURCE_ROOT) + "/tools/chipwright/source/core/exitstatus.h"),
        std::regex("//[^\n]*"), "");
    static const std::regex declared("constexpr\\s+int32_t\\s+(\\w+)\\s*=\\s*([^;]*);");
    int constants = 0;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), declared); it != std::sregex_iterator();
         ++it, ++constants)
    {
        const std::string name = (*it)[1].str();
        const std::string value = doctables::Trim((*it)[2].str());
        char* end = nullptr;
        const long long code = std::strtoll(value.c_str(), &end, 0);
        EXPECT_TRUE(end != value.c_str() && *end == '\0')
            << "exitstatus.h: " << name << " = " << value << " is no number this test can read";
        add(static_cast<int32_t>(code), name + " = " + value + " in exitstatus.h");
    }
    EXPECT_GE(constants, 3) << "exitstatus.h declares its codes in a form this test does not read";
    for (int32_t code : {128, 129, 144, 145, 146, 147})
        add(code, "hex-file code " + std::to_string(code));
    add(CMainBatchWindow::EXIT_UNKNOWN_EEPROM, "the batch window's EXIT_UNKNOWN_EEPROM");
    return statuses;
}

// The statuses a table of exit statuses gives a row to: the numbers of its status cells, and the
// codes of a row whose status is "the code itself".
std::map<int, std::string> DocumentedStatuses(const std::vector<Row>& rows)
{
    static const std::regex codePattern("0x[0-9A-Fa-f]+|\\b[0-9]+\\b");
    static const std::regex numberPattern("\\b[0-9]+\\b");
    std::map<int, std::string> documented;
    for (const Row& row : rows)
    {
        if (row.size() != 2)
            continue;
        const bool itself = row[1] == "the code itself";
        for (const std::string& number :
             Matches(itself ? row[0] : row[1], itself ? codePattern : numberPattern))
        {
            const long long status = std::strtoll(number.c_str(), nullptr, 0);
            if (status >= 0 && status <= 255)
                documented.emplace(static_cast<int>(status), row[0]);
        }
    }
    return documented;
}

// A script tells the outcome from the status alone: each status the program can end a run with
// has a row in README's table and in the manual's.
TEST(DocumentTables, EveryStatusARunCanEndWithHasARow)
{
    const std::map<int, std::string> program = StatusesARunCanEndWith();
    // success, the hex-file codes, 160, 170-172, 182-186, 190-193 and 199 at least
    EXPECT_GE(program.size(), 21u);
    for (const std::string& file : {kReadme, kBatchPage})
    {
        const std::vector<Row> rows = TableAfter(testsupport::ReadFile(file), {"result", "exit status"});
        ASSERT_FALSE(rows.empty()) << file << " has no table \"result | exit status\"";
        const std::map<int, std::string> documented = DocumentedStatuses(rows);
        for (const auto& [status, origin] : program)
        {
            if (documented.count(status) == 0)
                ADD_FAILURE() << file << ": the table \"result | exit status\" has no row for exit status "
                              << status << ", which a run ends with for " << origin;
        }
    }
}

// The descriptor limit a -nowindow job needs, as README and the manual give it for a run that
// inherits only the three standard streams: each job runs at the limit given and is refused one
// below it, with and without the log (SaveMsg=1).
TEST(DocumentTables, DescriptorLimitsOfAJobAgreeWithTheProgram)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's checks need descriptors of their own (they probe memory through a pipe)";
#endif
    standin::StandinAdapter adapter(1, {standin::MakeChip(256, 8, 8, 0)});
    ASSERT_TRUE(adapter.Start());
    static const std::regex said(
        "runs from a descriptor limit of (\\d+) for a read and (\\d+) for a write or a "
        "clear, (\\d+) and (\\d+) with SaveMsg=1");
    for (const std::string& file : {kReadme, kBatchPage})
    {
        SCOPED_TRACE(file);
        const std::string text = PlainText(testsupport::ReadFile(file));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, said))
            << file
            << " does not give the descriptor limits of a job (\"runs from a descriptor limit of ...\")";
        const int readLimit = std::stoi(m[1]);
        const int writeLimit = std::stoi(m[2]);
        const int readLogLimit = std::stoi(m[3]);
        const int writeLogLimit = std::stoi(m[4]);
        const struct
        {
            const char* job;
            bool log;
            int limit;
        } jobs[] = {{"read", false, readLimit},     {"write", false, writeLimit},
                    {"clear", false, writeLimit},   {"read", true, readLogLimit},
                    {"write", true, writeLogLimit}, {"clear", true, writeLogLimit}};
        for (const auto& job : jobs)
        {
            for (const int limit : {job.limit - 1, job.limit})
            {
                batchtest::ProgramRun run("chipwright-doctables-nofile-");
                if (job.log)
                {
                    ASSERT_TRUE(run.UseOwnProgramHardLink());
                    ASSERT_TRUE(testsupport::WriteFile(run.Path("Trace.ini"), "[Trace]\nSaveMsg=1\n"));
                }
                ASSERT_TRUE(testsupport::WriteFile(run.Path("image.hex"), ":020000000102FB\n:00000001FF\n"));
                std::vector<std::string> args{
                    job.job,   "-ipaddress", "127.0.0.1", "-port", std::to_string(adapter.Port()),
                    "-eeprom", "ST24C02",    "-nowindow"};
                if (std::string(job.job) != "clear")
                {
                    args.push_back("-file");
                    args.push_back(std::string(job.job) == "read" ? "dump.hex" : "image.hex");
                }
                batchtest::Child child;
                child.LimitDescriptors(limit);
                ASSERT_TRUE(run.Start(child, args));
                int status = 0;
                ASSERT_TRUE(child.Wait(batchtest::kRunDeadline, &status)) << run.Stderr();
                ASSERT_TRUE(WIFEXITED(status)) << status;
                const int expected = limit == job.limit ? 0 : 199;
                if (WEXITSTATUS(status) != expected)
                    ADD_FAILURE() << file << " gives a " << job.job << (job.log ? " with SaveMsg=1" : "")
                                  << " the descriptor limit " << job.limit << ", but at " << limit
                                  << " the run ended with " << WEXITSTATUS(status) << " (" << run.Stderr()
                                  << ")";
            }
        }
    }
}

// The lines the hex-file statuses and 160 print, as the README and the manual give them (NAME the
// file's name, TYPE the type given, LINE the line that failed): each status brought about by a
// real run, its standard error compared with the row.
TEST(DocumentTables, HexFileStatusTextsAgreeWithTheProgram)
{
    standin::StandinAdapter adapter(1, {standin::MakeChip(256, 16, 8, 0)});
    ASSERT_TRUE(adapter.Start());
    const std::string port = std::to_string(adapter.Port());
    const struct
    {
        int status;
        const char* command;
        const char* file;    // the name given; null: /dev/full, where a save runs out of room
        const char* content; // null: no such file
        const char* line;    // the line that fails
        const char* type;
    } runs[] = {
        {128, "write", "missing.hex", nullptr, "", "ST24C02"},
        {129, "read", nullptr, nullptr, "", "ST24C02"},
        {144, "write", "type.hex", ":0100000055AA\n:00000003FD\n", ":00000003FD", "ST24C02"},
        {145, "write", "format.hex", ":0100000055AA\nXYZ\n", "XYZ", "ST24C02"},
        {146, "write", "checksum.hex", ":0100000055AB\n", ":0100000055AB", "ST24C02"},
        {147, "write", "empty.hex", "", "", "ST24C02"},
        // A type name differs from a built-in one only in its case.
        {160, "read", "dump.hex", nullptr, "", "st24c02"},
    };
    for (const char* document : {kReadme.c_str(), kBatchPage.c_str()})
    {
        SCOPED_TRACE(document);
        const std::vector<Row> rows =
            TableAfter(testsupport::ReadFile(document), {"status", "text on standard error"});
        EXPECT_EQ(rows.size(), std::size(runs));
        for (const Row& row : rows)
        {
            ASSERT_EQ(row.size(), 2u);
            SCOPED_TRACE(row[0] + ": " + row[1]);
            const auto run = std::find_if(std::begin(runs), std::end(runs),
                                          [&](const auto& r) { return std::to_string(r.status) == row[0]; });
            ASSERT_NE(run, std::end(runs)) << "a status this test cannot bring about";
            batchtest::ProgramRun program("chipwright-doctables-");
            const std::string name = run->file != nullptr ? run->file : "/dev/full";
            if (run->content != nullptr)
            {
                ASSERT_TRUE(testsupport::WriteFile(program.Path(name), run->content));
            }
            EXPECT_EQ(program.Execute({run->command, "-ipaddress", "127.0.0.1", "-port",
                                       run->status == 129 ? port : "1", "-eeprom", run->type, "-file", name,
                                       "-filetype", "1", "-nowindow"}),
                      run->status);
            std::string expected = std::regex_replace(row[1], std::regex("NAME"), name);
            expected = std::regex_replace(expected, std::regex("LINE"), run->line);
            expected = std::regex_replace(expected, std::regex("TYPE"), run->type);
            EXPECT_EQ(program.Stderr(), expected + "\n");
        }
    }
}

// The batch options as the program's table holds them, with the values a run takes when an
// option is absent (a fresh HOME, so no stored setting stands in for a default; no type list
// file); checked against what the program registers.
class RegisteredOptions
{
public:
    RegisteredOptions() : m_oHome("chipwright-doctables-home-")
    {
        setenv("HOME", m_oHome.Path().c_str(), 1);
        CChipwrightApp app(true, m_oHome.File("Chipwright.ini"));
        const char* argv[] = {"chipwright", "read"};
        CVelCmdLine commandLine(2, argv);
        CVelAppCmdLineExchange exchange(&app, &commandLine);
        for (const CmdLineOptionInfo& option : exchange.GetRegisteredOptions())
            if (!option.oName.empty())
                m_oRegistered[option.oName] = option.bTakesValue;
        app.ExchangeCommandLineOptions(exchange);
        const BatchOptionValues& values = app.GetBatchOptions();
        for (const BatchOptionRow& row : BatchOptionTable())
        {
            m_oTakesValue[row.pszName] = row.eRule != BatchValueRule::kFlag;
            std::visit(
                [&](auto member)
                {
                    using Member = decltype(member);
                    if constexpr (std::is_same_v<Member, std::string BatchOptionValues::*>)
                        m_oDefaults[row.pszName] = values.*member;
                    else if constexpr (!std::is_same_v<Member, std::monostate> &&
                                       !std::is_same_v<Member, bool BatchOptionValues::*>)
                        m_oDefaults[row.pszName] = std::to_string(values.*member);
                },
                row.target);
        }
    }

    // Name and whether it takes a value: the table's, and what the exchange registered.
    const std::map<std::string, bool>& TakesValue() const { return m_oTakesValue; }
    const std::map<std::string, bool>& Registered() const { return m_oRegistered; }
    // Every option with a value, with the value an absent one gives.
    const std::map<std::string, std::string>& Defaults() const { return m_oDefaults; }

private:
    testsupport::TempDir m_oHome;
    std::map<std::string, bool> m_oTakesValue;
    std::map<std::string, bool> m_oRegistered;
    std::map<std::string, std::string> m_oDefaults;
};

// Whether the text names the option as a word of its own ("-nowin" is not "-nowindow").
bool NamesOption(const std::string& text, const std::string& name)
{
    const std::string option = "-" + name;
    for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1))
    {
        const auto isNamePart = [](char c)
        { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
        const size_t end = at + option.size();
        if ((at == 0 || !isNamePart(text[at - 1])) && (end == text.size() || !isNamePart(text[end])))
            return true;
    }
    return false;
}

const Row kOptionHeader = {"option", "meaning", "when absent"};

// A flag is documented by the text beside the option table only: one that the documents name
// only elsewhere (an example of an unknown option) is not documented.
TEST(DocumentTables, AFlagIsDocumentedOnlyBesideTheOptionTable)
{
    for (const char* document :
         {"| option | meaning | when absent |\n|---|---|---|\n| `-file NAME` | the file | `missing` |\n\n"
          "`-nocrcerror` is accepted.\n\nAn unknown option (`-force -verbose 1`) is named.\n",
          "<table>\n<tr><th>option</th><th>meaning</th><th>when absent</th></tr>\n"
          "<tr><td>-file NAME</td><td>the file</td><td>missing</td></tr>\n</table>\n"
          "<p><code>-nocrcerror</code> is\naccepted.</p>\n<p>An unknown option (<code>-verbose "
          "1</code>).</p>\n"})
    {
        SCOPED_TRACE(document);
        const std::string beside = ParagraphAfterTable(document, kOptionHeader);
        EXPECT_TRUE(NamesOption(beside, "nocrcerror")) << beside;
        EXPECT_FALSE(NamesOption(beside, "verbose")) << beside;
        EXPECT_TRUE(NamesOption(PlainText(document), "verbose"));
    }
}

TEST(DocumentTables, OptionTablesAgreeWithTheProgram)
{
    const RegisteredOptions program;
    ASSERT_FALSE(program.TakesValue().empty());
    EXPECT_EQ(program.Registered(), program.TakesValue());
    for (const std::string& file : {kReadme, kBatchPage})
    {
        SCOPED_TRACE(file);
        const std::string document = testsupport::ReadFile(file);
        const std::vector<Row> rows = TableAfter(document, kOptionHeader);
        ASSERT_GE(rows.size(), 9u);
        std::map<std::string, bool> documented;
        for (const Row& row : rows)
        {
            ASSERT_EQ(row.size(), 3u);
            SCOPED_TRACE(row[0]);
            // "-name VALUE" or "-name".
            std::istringstream words(row[0]);
            std::string option;
            std::string value;
            words >> option >> value;
            ASSERT_EQ(option.rfind("-", 0), 0u);
            const std::string name = option.substr(1);
            documented[name] = true;
            const auto registered = program.TakesValue().find(name);
            ASSERT_NE(registered, program.TakesValue().end()) << "the program has no option " << option;
            EXPECT_EQ(registered->second, !value.empty()) << "whether " << option << " takes a value";
            // The default is the cell's last word ("the last one used, else 192.168.1.254").
            const auto defaultValue = program.Defaults().find(name);
            if (defaultValue != program.Defaults().end())
            {
                std::string last = row[2].substr(row[2].find_last_of(' ') + 1);
                EXPECT_EQ(last, defaultValue->second) << "default of " << option;
            }
        }
        // Every option with a value is in the table, with its default; every flag is in the table
        // or named in the paragraph beside it, by its exact name (named elsewhere, such as in an
        // example of an unknown option, documents nothing).
        const std::string beside = ParagraphAfterTable(document, kOptionHeader);
        for (const auto& option : program.TakesValue())
        {
            if (documented.count(option.first) != 0)
                continue;
            EXPECT_FALSE(option.second) << "-" << option.first << " and its default are not in the table";
            EXPECT_TRUE(NamesOption(beside, option.first))
                << "-" << option.first << " is not beside the table";
        }
    }
}

// README and the manual give each number option the same rule, and the same rule for reading a
// number (the paragraph that begins "Numbers are decimal."), in the same words.
TEST(DocumentTables, NumberRulesReadTheSameInReadmeAndManual)
{
    std::map<std::string, Row> rules[2];
    std::string reading[2];
    const std::string files[2] = {kReadme, kBatchPage};
    for (int i = 0; i < 2; ++i)
    {
        const std::string document = testsupport::ReadFile(files[i]);
        for (const Row& row : TableAfter(document, {"option", "meaning", "when absent"}))
            rules[i][row[0]] = row;
        const std::string text = PlainText(document);
        const size_t begin = text.find("Numbers are decimal.");
        ASSERT_NE(begin, std::string::npos) << files[i];
        const size_t end = text.find("by the rules of the table.", begin);
        ASSERT_NE(end, std::string::npos) << files[i];
        reading[i] = text.substr(begin, end - begin);
    }
    EXPECT_EQ(reading[0], reading[1]);
    for (const BatchOptionRow& row : BatchOptionTable())
    {
        if (row.eRule != BatchValueRule::kNumber)
            continue;
        const std::string option = "-" + std::string(row.pszName) + " N";
        bool bothHaveIt = true;
        for (int i = 0; i < 2; ++i)
        {
            if (rules[i].count(option) == 0)
            {
                ADD_FAILURE() << files[i] << ": the table \"option | meaning | when absent\" has no row \""
                              << option << "\" for the number option -" << row.pszName;
                bothHaveIt = false;
            }
        }
        if (bothHaveIt)
        {
            EXPECT_EQ(rules[0][option], rules[1][option])
                << "the row \"" << option << "\" reads differently in " << files[0] << " and " << files[1];
        }
    }
}

// The differential run's job generator knows which options take a value, to leave one out or
// empty: it reads them from the program's table, as the program's tool chipwright-tables prints
// it.
TEST(DocumentTables, JobGeneratorKnowsTheProgramsValueOptions)
{
    std::string listed;
    {
        const std::string command = "python3 '" + std::string(SOURCE_ROOT) +
                                    "/scripts/differential_jobs.py' --tables '" TABLES_PROGRAM
                                    "' --value-options 2>&1";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            listed += buffer;
        ASSERT_EQ(::pclose(pipe), 0) << listed;
    }
    std::vector<std::string> generator;
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);)
        generator.push_back(line);
    std::vector<std::string> program;
    for (const BatchOptionRow& row : BatchOptionTable())
        if (row.eRule != BatchValueRule::kFlag)
            program.push_back(std::string("-") + row.pszName);
    std::sort(generator.begin(), generator.end());
    std::sort(program.begin(), program.end());
    EXPECT_EQ(generator, program);
}

// The built-in types, wherever a document lists them (three or more names in a row, "A, B and C"),
// are the program's, all of them; a count in words ("the ten built-in types") is theirs too.
TEST(DocumentTables, BuiltInTypeListsAgreeWithTheProgram)
{
    std::vector<std::string> program;
    for (size_t i = 0; i < g_nBuiltInEEPromTypes; ++i)
        program.push_back(g_aBuiltInEEPromTypes[i].name);
    std::sort(program.begin(), program.end());
    static const char* const kCounts[] = {"zero",  "one",   "two",  "three", "four",   "five",  "six",
                                          "seven", "eight", "nine", "ten",   "eleven", "twelve"};
    static const std::regex list("\\w*24\\w+(?:(?:, |,? and )\\w*24\\w+){2,}");
    static const std::regex name("\\w*24\\w+");
    static const std::regex count("\\b([a-z]+) built-in types");
    for (const std::string& file : {kReadme, kBatchPage, kTypesPage})
    {
        SCOPED_TRACE(file);
        const std::string text = PlainText(testsupport::ReadFile(file));
        const std::vector<std::string> lists = Matches(text, list);
        EXPECT_FALSE(lists.empty()) << "no list of the built-in types";
        for (const std::string& found : lists)
        {
            std::vector<std::string> documented = Matches(found, name);
            std::sort(documented.begin(), documented.end());
            EXPECT_EQ(documented, program) << found;
        }
        for (auto it = std::sregex_iterator(text.begin(), text.end(), count); it != std::sregex_iterator();
             ++it)
        {
            const auto word = std::find(std::begin(kCounts), std::end(kCounts), (*it)[1].str());
            if (word != std::end(kCounts))
            {
                EXPECT_EQ(static_cast<size_t>(word - std::begin(kCounts)), program.size()) << it->str();
            }
        }
    }
}

// The manual's list of what the type list refuses: each range it names is the one the program
// takes (address bits, also per chip enable usage; page sizes; the example sizes; the time-out).
TEST(DocumentTables, TypeListRefusalsAgreeWithTheProgram)
{
    const std::string text = PlainText(testsupport::ReadFile(kTypesPage));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("used address field bits: (\\d+) to (\\d+);([^;]*);")));
    const int64_t bitsFirst = std::stoll(m[1]);
    const int64_t bitsLast = std::stoll(m[2]);
    std::map<std::string, int64_t> atLeast;
    const std::string exceptions = m[3];
    static const std::regex usageAtLeast("([AE][0-9]-[AE][0-9]-[AE][0-9]) at least (\\d+)");
    for (auto it = std::sregex_iterator(exceptions.begin(), exceptions.end(), usageAtLeast);
         it != std::sregex_iterator(); ++it)
        atLeast[(*it)[1].str()] = std::stoll((*it)[2].str());
    int usages = 0;
    for (uint16_t usage = 0; usage < 8; ++usage)
    {
        const char* usageText = ChipEnableUsageText(usage);
        if (usageText == nullptr)
            continue;
        ++usages;
        SCOPED_TRACE(usageText);
        const EEPromValueRange bits = UsableAddressBitsRange(usage);
        const auto named = atLeast.find(usageText);
        EXPECT_EQ(bits.first, named != atLeast.end() ? named->second : bitsFirst);
        EXPECT_EQ(bits.last, bitsLast);
    }
    EXPECT_GE(usages, 6);

    ASSERT_TRUE(std::regex_search(text, m, std::regex("size of page in bytes: (\\d+) to (\\d+)")));
    EXPECT_EQ(UsablePageSizeRange().first, std::stoll(m[1]));
    EXPECT_EQ(UsablePageSizeRange().last, std::stoll(m[2]));

    ASSERT_TRUE(std::regex_search(text, m, std::regex("size of EEPROM in bytes: (\\d+) up to ([^;]*);")));
    const int64_t sizeFirst = std::stoll(m[1]);
    const std::string examples = m[2];
    static const std::regex example("(\\d+) for (\\d+) bits and ([AE][0-9]-[AE][0-9]-[AE][0-9])");
    int checked = 0;
    for (auto it = std::sregex_iterator(examples.begin(), examples.end(), example);
         it != std::sregex_iterator(); ++it, ++checked)
    {
        SCOPED_TRACE(it->str());
        uint16_t usage = 0;
        while (usage < 8 &&
               (ChipEnableUsageText(usage) == nullptr || (*it)[3].str() != ChipEnableUsageText(usage)))
            ++usage;
        ASSERT_LT(usage, 8) << "no such chip enable usage";
        const EEPromValueRange sizes =
            UsableSizeRange(static_cast<uint16_t>(std::stoi((*it)[2].str())), usage);
        EXPECT_EQ(sizes.first, sizeFirst);
        EXPECT_EQ(sizes.last, std::stoll((*it)[1].str()));
    }
    EXPECT_GE(checked, 1);

    // The time-out is the type list's own bound: refused just outside the range, taken at its ends.
    ASSERT_TRUE(std::regex_search(text, m, std::regex("timeout \\(ms\\): (\\d+) to (\\d+)")));
    const auto refusesTimeout = [](int64_t timeout) {
        return EEPromTypeRefusal({256, 8, 8, CE_E2_E1_E0, timeout}).find("timeout") != std::string::npos;
    };
    const int64_t timeoutFirst = std::stoll(m[1]);
    const int64_t timeoutLast = std::stoll(m[2]);
    EXPECT_FALSE(refusesTimeout(timeoutFirst));
    EXPECT_FALSE(refusesTimeout(timeoutLast));
    EXPECT_TRUE(refusesTimeout(timeoutFirst - 1));
    EXPECT_TRUE(refusesTimeout(timeoutLast + 1));
}

// The bound of the end after a terminating signal, and the waits within it, wherever the README
// and the manual say them in words: the program's own constants (the watcher's bound and the part
// of it kept for the process's own end, the waits for the run and for a line on standard error, the
// removal of the files of writes under way).
TEST(DocumentTables, SignalEndBoundsAgreeWithTheProgram)
{
    using std::chrono::duration;
    const double bound = CVelSignalApplication::SIGNAL_EXIT_BOUND_MS / 1000.0;
    const double reserve = CVelSignalApplication::SIGNAL_EXIT_RESERVE_MS / 1000.0;
    const double waits = bound - reserve;
    const double job = duration<double>(CSignalHandOff::kRunEndWait).count();
    const double line = CVelSignalApplication::SIGNAL_LINE_WAIT_MS / 1000.0;
    const double removal = UNFINISHED_END_BOUND_MS / 1000.0;
    struct Phrase
    {
        const char* pattern; // its group 1 is the number of seconds ("second" for one)
        double seconds;
        bool bound; // names the bound itself or the share of its waits
    };
    const Phrase phrases[] = {
        {"at most ([0-9.]+) seconds after (?:the signal|it)\\b", bound, true},
        {"kills it ([0-9.]+) seconds after the signal", bound, true},
        {"timeout -k ([0-9.]+)\\b", bound, false},
        {"(?:its|the) first ([0-9.]+) seconds", waits, true},
        {"the last ([0-9.]+ seconds|second) (?:is|being) kept", reserve, false},
        {"does not stop within ([0-9.]+) seconds", job, false},
        {"once the ([0-9.]+) seconds have passed", job, false},
        {"the job up to ([0-9.]+) seconds", job, false},
        {"a batch job that does not stop, up to ([0-9.]+) seconds", job, false},
        {"the line on standard error up to ([0-9.]+) seconds", line, false},
        {"removal of those files takes up to ([0-9.]+) seconds?", removal, false},
    };
    // The README says the bound in two places, each page of the manual in one at least.
    const std::pair<std::string, int> documents[] = {{kReadme, 2}, {kBatchPage, 1}, {kTracePage, 1}};
    for (const auto& [file, least] : documents)
    {
        SCOPED_TRACE(file);
        const std::string text = PlainText(testsupport::ReadFile(file));
        int bounds = 0;
        for (const Phrase& phrase : phrases)
        {
            const std::regex pattern(phrase.pattern);
            for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
                 it != std::sregex_iterator(); ++it)
            {
                const std::string said = (*it)[1].str();
                EXPECT_DOUBLE_EQ(said == "second" ? 1.0 : std::stod(said), phrase.seconds) << it->str();
                bounds += phrase.bound ? 1 : 0;
            }
        }
        EXPECT_GE(bounds, least);
    }
}

// The keys of Trace.ini as the trace server exchanges them, each with what a run without the file
// has: a fresh server's options written into a file of their own.
std::map<std::string, std::string> TraceIniKeys()
{
    testsupport::TempDir folder("chipwright-doctables-trace-");
    const std::string path = folder.File("Trace.ini");
    // A server whose messages go nowhere: only its options are asked for.
    class CSilentServer : public CVelTraceServer
    {
        bool SaveMessage(const CVelTraceMsg&, const char*) override { return true; }
    } server;
    CVelTraceServerOptions options(&server, path);
    EXPECT_TRUE(options.Exchange(1));
    std::map<std::string, std::string> keys;
    std::vector<std::string> sections;
    options.GetSections(sections);
    for (const std::string& section : sections)
    {
        std::vector<std::string> names;
        options.GetKeys(section.c_str(), names);
        for (const std::string& name : names)
        {
            std::string value = options.GetValue(section.c_str(), name.c_str(), "");
            Unquote(value);
            EXPECT_EQ(keys.count(name), 0u) << name << " in two sections";
            keys[name] = value;
        }
    }
    return keys;
}

// trace.html names every key of Trace.ini that the trace server reads, by its exact name, and no
// other; the defaults it gives ("(default 15000)", "0.0.0.0 (the default)"), and what a run
// without the file traces, are the trace server's.
TEST(DocumentTables, TraceKeysAndDefaultsAgreeWithTheProgram)
{
    const std::map<std::string, std::string> program = TraceIniKeys();
    ASSERT_GE(program.size(), 11u);
    const std::string document = testsupport::ReadFile(kTracePage);
    const std::vector<Row> rows = TableAfter(document, {"key", "meaning"});
    static const std::regex given("\\(default ([^)]+)\\)|([^ ]+) \\(the default\\)");
    std::map<std::string, std::string> documented;
    for (const Row& row : rows)
    {
        ASSERT_EQ(row.size(), 2u);
        SCOPED_TRACE(row[0]);
        std::smatch m;
        const bool hasDefault = std::regex_search(row[1], m, given);
        // A row may name several keys: "Error, Warning, Info".
        std::istringstream names(row[0]);
        for (std::string name; std::getline(names, name, ',');)
        {
            name = doctables::Trim(name);
            EXPECT_EQ(program.count(name), 1u) << kTracePage << ": the table \"key | meaning\" names the key "
                                               << name << ", which the trace server does not read";
            documented[name] = hasDefault ? (m[1].matched ? m[1].str() : m[2].str()) : std::string();
        }
    }
    for (const auto& [key, value] : program)
    {
        SCOPED_TRACE(key);
        const auto row = documented.find(key);
        if (row == documented.end())
        {
            ADD_FAILURE() << kTracePage << ": the table \"key | meaning\" has no row for the key " << key
                          << " of Trace.ini, which the trace server reads (a run without the file has " << key
                          << "=" << value << ")";
            continue;
        }
        if (!row->second.empty())
        {
            EXPECT_EQ(row->second, value) << kTracePage << ": the default the row of " << key
                                          << " gives is not what a run without Trace.ini has";
        }
    }
    // The server's own defaults are those a fresh server writes.
    TraceServerDefaults defaults;
    GetTraceServerDefaults(defaults);
    EXPECT_EQ(program.at("Port"), std::to_string(defaults.iPort));
    EXPECT_EQ(program.at("IPAddress"), defaults.oIPAddress);
    // What the page says of names that differ from the table's: in case only, they count; misspelled,
    // they are ignored. Read as the server reads its file.
    const std::string plain = PlainText(document);
    if (plain.find("Section and key names are read without regard to case ([trace] and savemsg=1 are [Trace] "
                   "and SaveMsg=1)") != std::string::npos &&
        plain.find("a misspelled one (SaveMsgs=1) is ignored without a word") != std::string::npos)
    {
        const struct
        {
            const char* file;
            bool saveMsg;
        } files[] = {
            {"[trace]\nsavemsg=1\n", true}, {"[TRACE]\nSAVEMSG=1\n", true}, {"[Trace]\nSaveMsgs=1\n", false}};
        for (const auto& file : files)
        {
            testsupport::TempDir folder("chipwright-doctables-traceini-");
            ASSERT_TRUE(testsupport::WriteFile(folder.File("Trace.ini"), file.file));
            class CSilentServer : public CVelTraceServer
            {
                bool SaveMessage(const CVelTraceMsg&, const char*) override { return true; }
            } server;
            CVelTraceServerOptions options(&server, folder.File("Trace.ini"));
            EXPECT_TRUE(options.Exchange(0));
            EXPECT_EQ(server.GetSaveMsg(), file.saveMsg)
                << kTracePage << ": a Trace.ini of \"" << file.file << "\" is not read as the page says";
        }
    }
    else
    {
        ADD_FAILURE() << kTracePage
                      << " does not say how names of Trace.ini that differ from the table's are read";
    }
    if (plain.find("Without it, only errors are traced, and nowhere.") != std::string::npos)
    {
        EXPECT_EQ(defaults.iMask, TRACE_ERROR);
        EXPECT_FALSE(defaults.bSaveMsg || defaults.bConsoleOutput || defaults.bMonitorOn);
    }
}

} // namespace
