// The text of a message box or question laid out for the room a screen gives it: lines broken to
// a width and their number bounded, a long path broken after its separators so that its file name
// stays whole on one line; and the labels that show a name as it is, a long one shortened in its
// middle. Widths come from a measure the caller gives (the toolkit's font).
#pragma once

#include <functional>
#include <string>
#include <vector>

// The width of a line of text (UTF-8), in the caller's unit (pixels of a font).
using TextWidthMeasure = std::function<int(const std::string&)>;

// text with every line no wider than width and at most maxLines lines (both at least 1).
// A line too wide is broken after a blank, else after a path separator ("/" or "\"), else between
// two characters; the breaks are as late as the width allows. Lines that fit stay as they are.
// When the lines are still too many, a word wider than width is shortened in its middle to "..."
// (a path keeps its file name); when even then, lines from the middle give way to one "...".
std::string FitMessageText(const std::string& text, int width, int maxLines, const TextWidthMeasure& widthOf);

// text as a label of the toolkit shows it literally: a label takes "&" for the mark of its hot key
// and a TAB for the start of its tip, so each "&" is doubled and each TAB becomes a blank.
std::string LiteralLabelText(const std::string& text);

// path no wider than width: as it is when it fits, else "..." in place of its middle, keeping what
// follows its last separator (the file name) whole and as much of its beginning as then fits. A
// file name that is wider itself is shortened in its own middle, keeping its beginning and its
// end, after its folder (or the folder's beginning, "..." and the separator) in up to a third of
// the width.
std::string ShortenPathText(const std::string& path, int width, const TextWidthMeasure& widthOf);

// The label of a menu entry that the toolkit makes of a number and a name ("&1 name", "1&0 name"),
// no wider than width: the number with its key mark, then the name shown literally, shortened as
// ShortenPathText shortens a path when the label would be wider.
std::string NumberedEntryLabel(const std::string& entry, int width, const TextWidthMeasure& widthOf);

// The labels of the numbered entries of one menu, each as NumberedEntryLabel makes it, save that
// entries of different names whose shortened names would read the same are shortened instead
// around the first place where their names part: after the beginning and "...", their names from
// a few characters before it on, shortened in their own middle. Entries that show where they
// differ cannot be mistaken for one another.
std::vector<std::string> NumberedEntryLabels(const std::vector<std::string>& entries, int width,
                                             const TextWidthMeasure& widthOf);
