#include "messagetext.h"

#include <algorithm>
#include <vector>

namespace
{

const char kEllipsis[] = "...";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// True at the start of a UTF-8 character (not inside a multi-byte sequence).
bool IsCharStart(const std::string& text, size_t pos)
{
    return pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

std::string TrimRight(const std::string& text)
{
    size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1]))
        --end;
    return text.substr(0, end);
}

// The last of positions for which fits holds, 0 when it holds for none: fits holds for a first
// run of the positions and not after it (widths grow with the part measured), so a binary search
// finds it.
size_t LastFitting(const std::vector<size_t>& positions, const std::function<bool(size_t)>& fits)
{
    size_t low = 0;
    size_t high = positions.size();
    while (low < high)
    {
        const size_t middle = low + (high - low) / 2;
        if (fits(positions[middle]))
            low = middle + 1;
        else
            high = middle;
    }
    return low == 0 ? 0 : positions[low - 1];
}

// One line of text (no line feed) broken into lines no wider than width.
void WrapLine(std::string line, int width, const TextWidthMeasure& widthOf, std::vector<std::string>& lines)
{
    while (widthOf(line) > width)
    {
        // Breaks after a blank run or after a path separator, where a character follows.
        std::vector<size_t> words;
        std::vector<size_t> chars;
        bool bText = !IsBlank(line[0]);
        for (size_t pos = 1; pos < line.size(); ++pos)
        {
            if (bText && !IsBlank(line[pos]) && (IsBlank(line[pos - 1]) || IsSeparator(line[pos - 1])))
                words.push_back(pos);
            if (IsCharStart(line, pos))
                chars.push_back(pos);
            bText = bText || !IsBlank(line[pos]);
        }
        const auto fits = [&](size_t pos) { return widthOf(TrimRight(line.substr(0, pos))) <= width; };
        size_t cut = LastFitting(words, fits);
        if (cut == 0)
            cut = LastFitting(chars, fits);
        if (cut == 0)
            cut = chars.empty() ? line.size() : chars.front(); // one character wider than the room
        lines.push_back(TrimRight(line.substr(0, cut)));
        line.erase(0, cut);
        if (line.empty())
            return;
    }
    lines.push_back(line);
}

std::vector<std::string> Wrap(const std::string& text, int width, const TextWidthMeasure& widthOf)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;)
    {
        const size_t end = text.find('\n', start);
        WrapLine(text.substr(start, end == std::string::npos ? std::string::npos : end - start), width,
                 widthOf, lines);
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

// Where a character begins in text, from from up to (not including) to.
std::vector<size_t> CharStarts(const std::string& text, size_t from, size_t to)
{
    std::vector<size_t> starts;
    for (size_t pos = from; pos < to; ++pos)
        if (IsCharStart(text, pos))
            starts.push_back(pos);
    return starts;
}

// How much of the beginning of text, up to limit, fits before end in width (0 for none).
size_t FittingHead(const std::string& text, size_t limit, const std::string& end, int width,
                   const TextWidthMeasure& widthOf)
{
    return LastFitting(CharStarts(text, 1, limit),
                       [&](size_t pos) { return widthOf(text.substr(0, pos) + end) <= width; });
}

// text when it fits, else shortened to at most width with "..." in place of its middle: half the
// room for its end, the rest for its beginning; "..." alone when not even that fits.
std::string ElideMiddle(const std::string& text, int width, const TextWidthMeasure& widthOf)
{
    if (widthOf(text) <= width)
        return text;
    const int room = width - widthOf(kEllipsis);
    if (room < 0)
        return kEllipsis;
    std::vector<size_t> ends = CharStarts(text, 1, text.size());
    std::reverse(ends.begin(), ends.end()); // the end grows as its start moves back
    const size_t endStart =
        LastFitting(ends, [&](size_t pos) { return widthOf(text.substr(pos)) <= room / 2; });
    const std::string end = kEllipsis + (endStart == 0 ? std::string() : text.substr(endStart));
    return text.substr(0, FittingHead(text, endStart == 0 ? text.size() : endStart, end, width, widthOf)) +
           end;
}

// word shortened to at most width: "..." in place of its middle, keeping what follows its last
// separator (a file name) and as much of its beginning as then fits. A file name too wide itself
// keeps its beginning and its end, and before it the folder, or the folder's beginning, in up to a
// third of the width: two names alike at either end still read apart, and where they lie.
std::string ElideWord(const std::string& word, int width, const TextWidthMeasure& widthOf)
{
    // The last separator and the name after it.
    size_t tail = word.size();
    while (tail > 0 && !IsSeparator(word[tail - 1]))
        --tail;
    if (tail > 0 && widthOf(kEllipsis + word.substr(tail - 1)) <= width)
    {
        tail -= 1;
        const std::string end = kEllipsis + word.substr(tail);
        return word.substr(0, FittingHead(word, tail, end, width, widthOf)) + end;
    }
    // The folder with its separator ("" without one), whole or shortened, ending in the separator.
    std::string folder = word.substr(0, tail);
    if (!folder.empty() && widthOf(folder) > width / 3)
    {
        const std::string end = kEllipsis + folder.substr(tail - 1);
        const size_t head = FittingHead(folder, tail - 1, end, width / 3, widthOf);
        folder = head == 0 ? std::string() : folder.substr(0, head) + end;
    }
    return folder + ElideMiddle(word.substr(tail), width - widthOf(folder), widthOf);
}

// text with each blank-separated word wider than width shortened to fit.
std::string ElideWideWords(const std::string& text, int width, const TextWidthMeasure& widthOf)
{
    std::string result;
    size_t pos = 0;
    while (pos < text.size())
    {
        if (IsBlank(text[pos]) || text[pos] == '\n')
        {
            result += text[pos++];
            continue;
        }
        size_t end = pos;
        while (end < text.size() && !IsBlank(text[end]) && text[end] != '\n')
            ++end;
        const std::string word = text.substr(pos, end - pos);
        result += widthOf(word) > width ? ElideWord(word, width, widthOf) : word;
        pos = end;
    }
    return result;
}

std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (i > 0)
            text += '\n';
        text += lines[i];
    }
    return text;
}

} // namespace

std::string FitMessageText(const std::string& text, int width, int maxLines, const TextWidthMeasure& widthOf)
{
    width = std::max(width, 1);
    const size_t most = static_cast<size_t>(std::max(maxLines, 1));
    std::vector<std::string> lines = Wrap(text, width, widthOf);
    if (lines.size() > most)
        lines = Wrap(ElideWideWords(text, width, widthOf), width, widthOf);
    if (lines.size() > most)
    {
        // The beginning says what happened, the end often asks what to do: both stay.
        const size_t head = most / 2;
        const size_t tail = most - head - 1;
        std::vector<std::string> kept(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(head));
        kept.emplace_back(kEllipsis);
        kept.insert(kept.end(), lines.end() - static_cast<std::ptrdiff_t>(tail), lines.end());
        lines = std::move(kept);
    }
    return Join(lines);
}

std::string LiteralLabelText(const std::string& text)
{
    std::string label;
    label.reserve(text.size());
    for (char c : text)
    {
        if (c == '&')
            label += "&&";
        else
            label += c == '\t' ? ' ' : c;
    }
    return label;
}

std::string ShortenPathText(const std::string& path, int width, const TextWidthMeasure& widthOf)
{
    width = std::max(width, 1);
    return widthOf(path) <= width ? path : ElideWord(path, width, widthOf);
}

namespace
{

// A numbered entry taken apart: the toolkit's number ends at the first blank and carries the
// entry's only key mark.
struct NumberedEntry
{
    std::string number; // with its key mark and the blank
    std::string name;
    int room = 0; // the width left for the name
};

NumberedEntry SplitEntry(const std::string& entry, int width, const TextWidthMeasure& widthOf)
{
    NumberedEntry parts;
    const size_t blank = entry.find(' ');
    parts.number = blank == std::string::npos ? std::string() : entry.substr(0, blank + 1);
    std::string shownNumber;
    for (char c : parts.number)
        if (c != '&')
            shownNumber += c;
    parts.name = entry.substr(parts.number.size());
    parts.room = std::max(width - widthOf(shownNumber), 1);
    return parts;
}

// Characters kept before the place where two names part, so that a reader sees it in context.
constexpr size_t kContextBeforeDifference = 3;

// name no wider than width, shown from a few characters before from on: its beginning (in up to a
// third of the width) and "..." before that part, which is shortened in its own middle.
std::string ShortenFrom(const std::string& name, size_t from, int width, const TextWidthMeasure& widthOf)
{
    if (widthOf(name) <= width)
        return name;
    size_t start = from > kContextBeforeDifference ? from - kContextBeforeDifference : 0;
    while (start > 0 && !IsCharStart(name, start))
        --start;
    std::string prefix;
    if (start > 0)
    {
        const size_t head = FittingHead(name, start, kEllipsis, width / 3, widthOf);
        prefix = name.substr(0, head) + kEllipsis;
    }
    return prefix + ElideMiddle(name.substr(start), width - widthOf(prefix), widthOf);
}

// How many leading bytes all the names share.
size_t CommonPrefixLength(const std::vector<const std::string*>& names)
{
    size_t length = names.front()->size();
    for (const std::string* name : names)
    {
        size_t same = 0;
        while (same < length && same < name->size() && (*name)[same] == (*names.front())[same])
            ++same;
        length = same;
    }
    return length;
}

} // namespace

std::string NumberedEntryLabel(const std::string& entry, int width, const TextWidthMeasure& widthOf)
{
    const NumberedEntry parts = SplitEntry(entry, width, widthOf);
    return parts.number + LiteralLabelText(ShortenPathText(parts.name, parts.room, widthOf));
}

std::vector<std::string> NumberedEntryLabels(const std::vector<std::string>& entries, int width,
                                             const TextWidthMeasure& widthOf)
{
    std::vector<NumberedEntry> parts;
    std::vector<std::string> shown;
    for (const std::string& entry : entries)
    {
        parts.push_back(SplitEntry(entry, width, widthOf));
        shown.push_back(ShortenPathText(parts.back().name, parts.back().room, widthOf));
    }
    // Each round shows the names of a group that reads the same from where they part; names that
    // still read the same part later, so the rounds move on, and there are no more of them than
    // entries.
    for (size_t round = 0; round < entries.size(); ++round)
    {
        bool changed = false;
        std::vector<bool> done(entries.size(), false);
        for (size_t i = 0; i < entries.size(); ++i)
        {
            if (done[i])
                continue;
            std::vector<size_t> group;
            std::vector<const std::string*> names;
            for (size_t j = i; j < entries.size(); ++j)
            {
                if (!done[j] && shown[j] == shown[i])
                {
                    done[j] = true;
                    group.push_back(j);
                    if (std::find_if(names.begin(), names.end(),
                                     [&](const std::string* name)
                                     { return *name == parts[j].name; }) == names.end())
                        names.push_back(&parts[j].name);
                }
            }
            if (names.size() < 2)
                continue; // one name, shown alike as it should be
            const size_t from = CommonPrefixLength(names);
            for (size_t j : group)
            {
                std::string apart = ShortenFrom(parts[j].name, from, parts[j].room, widthOf);
                if (apart != shown[j])
                {
                    shown[j] = std::move(apart);
                    changed = true;
                }
            }
        }
        if (!changed)
            break;
    }
    std::vector<std::string> labels;
    for (size_t i = 0; i < entries.size(); ++i)
        labels.push_back(parts[i].number + LiteralLabelText(shown[i]));
    return labels;
}
