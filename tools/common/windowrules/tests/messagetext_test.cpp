#include "messagetext.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

// One unit per character, as a fixed-width font measures.
int Characters(const std::string& text)
{
    int count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string WithoutBlanks(const std::string& text)
{
    std::string kept;
    for (char c : text)
        if (c != ' ' && c != '\n')
            kept += c;
    return kept;
}

struct FitCase
{
    const char* text;
    int width;
    int maxLines;
    const char* fitted;
};

TEST(MessageText, FitTable)
{
    const FitCase cases[] = {
        // What fits stays as it is, aligned blanks and empty lines included.
        {"Filename    : a.hex\n\nTotal size   : 4", 20, 10, "Filename    : a.hex\n\nTotal size   : 4"},
        {"aaa bbb ccc", 7, 10, "aaa bbb\nccc"},
        {"aaa  bbb ccc", 8, 10, "aaa  bbb\nccc"},
        {"aaa bbb ccc", 3, 10, "aaa\nbbb\nccc"},
        // A word with no place to break is broken between characters, never inside one.
        {"abcdefghij", 4, 10, "abcd\nefgh\nij"},
        {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC", 4, 10,
         "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\n\xC3\xB6\xC3\xBC"},
        // A path breaks after its separators, so its file name stays whole.
        {"File </home/user/firmware/release-1.2/image_final.s19>: checksum error.", 30, 10,
         "File </home/user/firmware/\nrelease-1.2/image_final.s19>:\nchecksum error."},
        {"C:\\work\\images\\image.hex is gone", 16, 10, "C:\\work\\images\\\nimage.hex is\ngone"},
        // Too many lines: a wide word gives up its middle and keeps its file name.
        {"File </a/bbbbbbbbbb/cccccccccc/dddddddddd/eeeeeeeeee/name.hex>\n\nIgnore error?", 20, 4,
         "File </a/bbb.../\nname.hex>\n\nIgnore error?"},
        // Still too many: lines from the middle give way.
        {"1\n2\n3\n4\n5\n6\n7", 5, 5, "1\n2\n...\n6\n7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitMessageText(c.text, c.width, c.maxLines, Characters), c.fitted)
            << '"' << c.text << "\" width " << c.width << " lines " << c.maxLines;
}

// Whatever the width, every line fits it, and with room for the lines nothing is lost: the text
// keeps all its characters in their order, only blanks become line breaks.
TEST(MessageText, EveryWidthKeepsTheTextAndItsWidth)
{
    const std::string text = "Die Gr\xC3\xB6\xC3\x9F"
                             "e des EEPROM muss von 256 bis 4294967296 Bytes betragen, bei "
                             "32 benutzten Adressbits. Datei </home/user/projects/customer-acme/firmware/"
                             "release-1.2/eeprom_image_final.s19>: Pr\xC3\xBC"
                             "fsummenfehler.";
    for (int width = 1; width <= 120; ++width)
    {
        const std::string fitted = FitMessageText(text, width, 1000, Characters);
        for (const std::string& line : Lines(fitted))
            EXPECT_LE(Characters(line), width) << "width " << width << ": \"" << line << '"';
        EXPECT_EQ(WithoutBlanks(fitted), WithoutBlanks(text)) << "width " << width;
        if (width >= 23)
        {
            EXPECT_NE(fitted.find("eeprom_image_final.s19>"), std::string::npos) << fitted;
        }
    }
}

// A path longer than every line the room holds together is shortened so that the text fits, its
// file name whole.
TEST(MessageText, ALongPathKeepsItsFileNameWithinTheLines)
{
    std::string path;
    for (int i = 0; i < 200; ++i)
        path += "/folder" + std::to_string(i);
    path += "/eeprom_image_final.s19";
    const std::string text = "File <" + path + ">: checksum error.\n\nIgnore error?";
    const std::string fitted = FitMessageText(text, 60, 8, Characters);
    const std::vector<std::string> lines = Lines(fitted);
    EXPECT_LE(lines.size(), 8u) << fitted;
    for (const std::string& line : lines)
        EXPECT_LE(Characters(line), 60) << line;
    EXPECT_NE(fitted.find("eeprom_image_final.s19>"), std::string::npos) << fitted;
    EXPECT_NE(fitted.find("..."), std::string::npos) << fitted;
    EXPECT_EQ(lines.back(), "Ignore error?");
}

} // namespace
