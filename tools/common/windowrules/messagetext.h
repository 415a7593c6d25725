// The text of a message box or question laid out for the room a screen gives it: lines broken to
// a width and their number bounded, a long path broken after its separators so that its file name
// stays whole on one line. Widths come from a measure the caller gives (the toolkit's font).
#pragma once

#include <functional>
#include <string>

// The width of a line of text (UTF-8), in the caller's unit (pixels of a font).
using TextWidthMeasure = std::function<int(const std::string&)>;

// text with every line no wider than width and at most maxLines lines (both at least 1).
// A line too wide is broken after a blank, else after a path separator ("/" or "\"), else between
// two characters; the breaks are as late as the width allows. Lines that fit stay as they are.
// When the lines are still too many, a word wider than width is shortened in its middle to "..."
// (a path keeps its file name); when even then, lines from the middle give way to one "...".
std::string FitMessageText(const std::string& text, int width, int maxLines, const TextWidthMeasure& widthOf);
