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

// word shortened to at most width: "..." in place of its middle, keeping what follows its last
// separator (a file name) and as much of its beginning as then fits.
std::string ElideWord(const std::string& word, int width, const TextWidthMeasure& widthOf)
{
    std::vector<size_t> starts; // where a character begins, from the end backwards
    for (size_t pos = word.size(); pos-- > 0;)
        if (IsCharStart(word, pos))
            starts.push_back(pos);
    // The last separator and the name after it.
    size_t tail = word.size();
    while (tail > 0 && !IsSeparator(word[tail - 1]))
        --tail;
    tail = tail > 0 ? tail - 1 : 0;
    if (tail == 0 || widthOf(kEllipsis + word.substr(tail)) > width)
    {
        // No separator, or a name too wide itself: as much of the end as fits.
        const size_t fitting =
            LastFitting(starts, [&](size_t pos) { return widthOf(kEllipsis + word.substr(pos)) <= width; });
        tail = fitting == 0 ? word.size() : fitting; // the whole word never fits here
    }
    const std::string end = kEllipsis + word.substr(tail);
    std::vector<size_t> heads;
    for (size_t pos = 1; pos < tail; ++pos)
        if (IsCharStart(word, pos))
            heads.push_back(pos);
    const size_t head =
        LastFitting(heads, [&](size_t pos) { return widthOf(word.substr(0, pos) + end) <= width; });
    return word.substr(0, head) + end;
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

std::string NumberedEntryLabel(const std::string& entry, int width, const TextWidthMeasure& widthOf)
{
    // The toolkit's number ends at the first blank; it carries the entry's only key mark.
    const size_t blank = entry.find(' ');
    const std::string number = blank == std::string::npos ? std::string() : entry.substr(0, blank + 1);
    std::string shownNumber;
    for (char c : number)
        if (c != '&')
            shownNumber += c;
    const std::string name = entry.substr(number.size());
    return number + LiteralLabelText(ShortenPathText(name, width - widthOf(shownNumber), widthOf));
}
