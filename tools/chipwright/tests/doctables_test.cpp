// The README and the manual restate two of the program's own tables for scripts: the exit status of
// each result and the batch options with their defaults. The program owns them; these tests read
// the documents' tables and check every row against the program, so that a change on either side
// shows up here instead of in a production line's script.
#include <gtest/gtest.h>

#include "batchtestsupport.h"
#include "chipwrightapp.h"
#include "exitstatus.h"
#include "standinadapter.h"
#include "velcmdline.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Row = std::vector<std::string>;

const std::string kReadme = std::string(SOURCE_ROOT) + "/README.md";
const std::string kBatchPage = std::string(SOURCE_ROOT) + "/tools/chipwright/help/batch.html";

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// A cell as a reader sees it: no tags, no code marks, entities of the pages resolved. Tags are
// the pages' lower-case ones: a placeholder such as <NAME> in a Markdown cell stays.
std::string Plain(const std::string& cell)
{
    std::string text = std::regex_replace(cell, std::regex("</?[a-z][a-z0-9]*( [^>]*)?>|`"), "");
    text = std::regex_replace(text, std::regex("&lt;"), "<");
    text = std::regex_replace(text, std::regex("&gt;"), ">");
    text = std::regex_replace(text, std::regex("&amp;"), "&");
    return Trim(text);
}

// The rows after the header of the table whose header cells are header, from a Markdown table
// ("| a | b |") or an HTML one ("<tr><th>a</th>...").
std::vector<Row> TableAfter(const std::string& document, const Row& header)
{
    std::vector<Row> rows;
    std::vector<Row> all;
    std::istringstream lines(document);
    bool inTable = false;
    for (std::string line; std::getline(lines, line);)
    {
        Row cells;
        if (line.rfind("|", 0) == 0)
        {
            std::string rest = line.substr(1);
            for (size_t bar; (bar = rest.find('|')) != std::string::npos; rest = rest.substr(bar + 1))
                cells.push_back(Plain(rest.substr(0, bar)));
        }
        else if (line.rfind("<tr>", 0) == 0)
        {
            static const std::regex cell("<t[hd]>(.*?)</t[hd]>");
            for (auto it = std::sregex_iterator(line.begin(), line.end(), cell); it != std::sregex_iterator();
                 ++it)
                cells.push_back(Plain((*it)[1].str()));
        }
        if (cells.empty())
        {
            if (inTable)
                break;
            continue;
        }
        if (!inTable)
        {
            inTable = cells == header;
            continue;
        }
        if (cells[0].find_first_not_of("-") != std::string::npos) // not the Markdown rule
            rows.push_back(cells);
    }
    return rows;
}

std::vector<std::string> Matches(const std::string& text, const std::regex& pattern)
{
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator();
         ++it)
        found.push_back(it->str());
    return found;
}

// What the run of a batch job ends with when nothing runs: no display for a job with a window,
// or an option value longer than the program takes.
int BatchStatus(const std::vector<std::string>& args)
{
    batchtest::ProgramRun run("chipwright-doctables-");
    return run.Execute(args);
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
                      statuses[0]);
        }
        else if (result.find("longer than") != std::string::npos)
        {
            // The limits the row names: -ipaddress first, -eeprom second.
            const std::vector<std::string> limits = Matches(result, numberPattern);
            ASSERT_EQ(limits.size(), 2u);
            const std::string host(std::stoul(limits[0]) + 1, 'a');
            const std::string type(std::stoul(limits[1]) + 1, 'T');
            EXPECT_EQ(BatchStatus({"read", "-ipaddress", host, "-port", "1", "-nowindow"}), statuses[0]);
            EXPECT_EQ(
                BatchStatus({"read", "-ipaddress", "127.0.0.1", "-port", "1", "-eeprom", type, "-nowindow"}),
                statuses[0]);
        }
        else if (result.find("without a value") != std::string::npos)
        {
            // Each situation the row names: a value left out, an empty one, a job word mistyped.
            EXPECT_EQ(BatchStatus({"read", "-ipaddress", "127.0.0.1", "-port", "1", "-file", "-nowindow"}),
                      statuses[0]);
            EXPECT_EQ(BatchStatus({"clear", "-ipaddress", "-port", "1", "-nowindow"}), statuses[0]);
            EXPECT_EQ(
                BatchStatus({"read", "-ipaddress", "127.0.0.1", "-port", "1", "-eeprom", "", "-nowindow"}),
                statuses[0]);
            EXPECT_EQ(BatchStatus({"wirte", "-ipaddress", "127.0.0.1", "-port", "1", "-nowindow"}),
                      statuses[0]);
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

// The lines the hex-file statuses print, as the README and the manual give them (NAME the file's
// name, LINE the line that failed): each status brought about by a real run, its standard error
// compared with the row.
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
    } runs[] = {
        {128, "write", "missing.hex", nullptr, ""},
        {129, "read", nullptr, nullptr, ""},
        {144, "write", "type.hex", ":0100000055AA\n:00000003FD\n", ":00000003FD"},
        {145, "write", "format.hex", ":0100000055AA\nXYZ\n", "XYZ"},
        {146, "write", "checksum.hex", ":0100000055AB\n", ":0100000055AB"},
        {147, "write", "empty.hex", "", ""},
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
                                       run->status == 129 ? port : "1", "-eeprom", "ST24C02", "-file", name,
                                       "-filetype", "1", "-nowindow"}),
                      run->status);
            std::string expected = std::regex_replace(row[1], std::regex("NAME"), name);
            expected = std::regex_replace(expected, std::regex("LINE"), run->line);
            EXPECT_EQ(program.Stderr(), expected + "\n");
        }
    }
}

// The batch options as the program registers them, with the values a run takes when an option
// is absent (a fresh HOME, so no stored setting stands in for a default; no type list file).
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
                m_oTakesValue[option.oName] = option.bTakesValue;
        app.ExchangeCommandLineOptions(exchange);
        m_oDefaults = {{"ipaddress", app.GetIPAddress()},
                       {"port", std::to_string(app.GetPort())},
                       {"eeprom", app.GetEEPromTypeName()},
                       {"file", app.GetFileName()},
                       {"filetype", std::to_string(app.GetFileType())},
                       {"chipaddress", std::to_string(app.GetChipAddress())},
                       {"baudrate", std::to_string(app.GetBaudrate())},
                       {"clearvalue", std::to_string(app.GetClearValue())}};
    }

    const std::map<std::string, bool>& TakesValue() const { return m_oTakesValue; }
    const std::map<std::string, std::string>& Defaults() const { return m_oDefaults; }

private:
    testsupport::TempDir m_oHome;
    std::map<std::string, bool> m_oTakesValue;
    std::map<std::string, std::string> m_oDefaults;
};

TEST(DocumentTables, OptionTablesAgreeWithTheProgram)
{
    const RegisteredOptions program;
    ASSERT_FALSE(program.TakesValue().empty());
    for (const std::string& file : {kReadme, kBatchPage})
    {
        SCOPED_TRACE(file);
        const std::string document = testsupport::ReadFile(file);
        const std::vector<Row> rows = TableAfter(document, {"option", "meaning", "when absent"});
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
        // Every option the program takes is in the table or named in the text beside it.
        for (const auto& option : program.TakesValue())
        {
            if (documented.count(option.first) == 0)
            {
                EXPECT_NE(document.find("-" + option.first), std::string::npos) << "-" << option.first;
            }
        }
    }
}

} // namespace
