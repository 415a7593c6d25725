// The hex file dialogs' patterns and the file formats they stand for: the pattern the user chose
// in the Open or the Save As dialog is the format the image is loaded or saved in. One table holds
// each dialog's patterns with their formats; the dialogs take their pattern lists from it.
#pragma once

// The dialogs whose pattern lists name formats, each list in its own order.
enum class HexPatternList
{
    // "Automatically", Intel, Motorola, Binary: the load detects the format or is told it.
    kOpen,
    // Intel, Motorola, Binary.
    kSaveAs
};

// The list's patterns, one a line, translated: the pattern list of its file dialog.
const char* PatternListText(HexPatternList eList);

// The HexFileFormat that a pattern of the list stands for; a pattern outside the list stands for
// the list's last format.
int FormatOfPattern(HexPatternList eList, int nPattern);
