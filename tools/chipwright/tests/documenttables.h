// Reading the tables and text of the README and the manual as a reader sees them, for the tests
// that check what the documents restate against the program.
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace doctables
{

using Row = std::vector<std::string>;

inline std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// A cell as a reader sees it: no tags, no code marks, entities of the pages resolved. Tags are
// the pages' lower-case ones: a placeholder such as <NAME> in a Markdown cell stays.
inline std::string Plain(const std::string& cell)
{
    std::string text = std::regex_replace(cell, std::regex("</?[a-z][a-z0-9]*( [^>]*)?>|`"), "");
    text = std::regex_replace(text, std::regex("&lt;"), "<");
    text = std::regex_replace(text, std::regex("&gt;"), ">");
    text = std::regex_replace(text, std::regex("&amp;"), "&");
    return Trim(text);
}

// The cells of a table row, Markdown ("| a | b |") or HTML ("<tr><th>a</th>..."); none for a
// line that is no row.
inline Row RowCells(const std::string& line)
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
    return cells;
}

// The rows after the header of the table whose header cells are header, from a Markdown table
// ("| a | b |") or an HTML one ("<tr><th>a</th>...").
inline std::vector<Row> TableAfter(const std::string& document, const Row& header)
{
    std::vector<Row> rows;
    std::istringstream lines(document);
    bool inTable = false;
    for (std::string line; std::getline(lines, line);)
    {
        const Row cells = RowCells(line);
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

inline std::vector<std::string> Matches(const std::string& text, const std::regex& pattern)
{
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator();
         ++it)
        found.push_back(it->str());
    return found;
}

// A document's text as a reader sees it, lines joined: no tags, no code marks.
inline std::string PlainText(const std::string& document)
{
    std::string text = std::regex_replace(document, std::regex("\\s+"), " ");
    return Plain(text);
}

// The paragraph right after the table whose header cells are header, as a reader sees it: the
// text beside the table, up to the next blank line or the end of an HTML paragraph; empty when
// there is no such table.
inline std::string ParagraphAfterTable(const std::string& document, const Row& header)
{
    std::istringstream lines(document);
    enum
    {
        kBefore,
        kInTable,
        kAfter
    } where = kBefore;
    std::string paragraph;
    for (std::string line; std::getline(lines, line);)
    {
        const Row cells = RowCells(line);
        if (where == kBefore)
        {
            where = cells == header ? kInTable : kBefore;
            continue;
        }
        if (where == kInTable)
        {
            if (!cells.empty())
                continue;
            where = kAfter;
        }
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed == "</table>")
        {
            if (paragraph.empty())
                continue;
            break;
        }
        paragraph += line + "\n";
        if (trimmed.size() >= 4 && trimmed.compare(trimmed.size() - 4, 4, "</p>") == 0)
            break;
    }
    return PlainText(paragraph);
}

} // namespace doctables
