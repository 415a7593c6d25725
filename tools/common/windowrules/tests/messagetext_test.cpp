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

// A label shows its text as it is: every "&" kept (the toolkit takes a single one for a key mark),
// a TAB as a blank (the toolkit takes it for the start of a tip).
TEST(MessageText, LiteralLabelTextDoublesEveryKeyMark)
{
    const struct
    {
        const char* text;
        const char* label;
    } cases[] = {{"", ""},
                 {"plain", "plain"},
                 {"/tmp/R&D lab/a&b c&&d.hex", "/tmp/R&&D lab/a&&b c&&&&d.hex"},
                 {"&", "&&"},
                 {"a\tb", "a b"}};
    for (const auto& c : cases)
        EXPECT_EQ(LiteralLabelText(c.text), c.label) << c.text;
}

// The toolkit's numbered entries ("&1 name", "1&0 name") keep their number with its key mark; the
// name is shown as it is and, when the label would be wider than the room, shortened in its
// middle with its file name whole.
TEST(MessageText, NumberedEntryLabelTable)
{
    const struct
    {
        const char* entry;
        int width;
        const char* label;
    } cases[] = {
        {"&1 /tmp/R&D lab/a&b c&&d.hex", 100, "&1 /tmp/R&&D lab/a&&b c&&&&d.hex"},
        {"1&0 /data/x.hex", 100, "1&0 /data/x.hex"},
        {"&2 /data/x.hex", 15, "&2 /data/x.hex"},
        {"&2 /home/user/projects/firmware/image.hex", 25, "&2 /home/user.../image.hex"},
        {"&3 /home/u&ser/pro&jects/a&b.hex", 20, "&3 /home/u.../a&&b.hex"},
        {"1&0 /home/user/projects/firmware/image.hex", 26, "1&0 /home/user.../image.hex"},
        {"&4 /a/an-extremely-long-file-name.hex", 20, "&4 /a/an-ext...me.hex"},
        {"&5 <unsaved data>", 100, "&5 <unsaved data>"},
    };
    for (const auto& c : cases)
    {
        const std::string label = NumberedEntryLabel(c.entry, c.width, Characters);
        EXPECT_EQ(label, c.label) << c.entry << " in " << c.width;
    }
}

// A path too wide keeps its file name whole while "..." and the name fit; a name wider itself
// keeps its beginning and its end, after the folder's beginning (up to a third of the width).
TEST(MessageText, ShortenPathTextTable)
{
    const struct
    {
        const char* path;
        int width;
        const char* shown;
    } cases[] = {
        {"/data/x.hex", 11, "/data/x.hex"},
        {"/home/user/projects/firmware/image.hex", 22, "/home/use.../image.hex"},
        {"/a/an-extremely-long-file-name.hex", 18, "/a/an-ext...me.hex"},
        {"/home/user/projects/an-extremely-long-file-name.hex", 24, "/hom.../an-extr...me.hex"},
        {"C:\\data\\an-extremely-long-file-name.hex", 21, "C:\\...\\an-ext...e.hex"},
        {"an-extremely-long-file-name.hex", 15, "an-ext...me.hex"},
        {"/a/\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC.hex", 12,
         "/a/\xC3\xA4\xC3\xB6\xC3\xBC...hex"},
        {"/this-name-is-long.hex", 7, "/th...x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShortenPathText(c.path, c.width, Characters), c.shown) << c.path << " in " << c.width;
}

// Files whose names are wider than the screen, alike but at their beginning or at their end, each
// read apart in the menus, with their folder.
TEST(MessageText, NamesWiderThanTheRoomStayApart)
{
    const std::string folder = "/srv/line-7/images/";
    const std::string middle(196, 'x');
    const std::string paths[] = {folder + "lot-1-" + middle + "-a.hex", folder + "lot-2-" + middle + "-a.hex",
                                 folder + "lot-1-" + middle + "-b.hex"};
    ASSERT_EQ(paths[0].size(), 227u);
    for (int width : {40, 80, 180})
    {
        std::vector<std::string> shown;
        for (const std::string& path : paths)
        {
            shown.push_back(ShortenPathText(path, width, Characters));
            const std::string& text = shown.back();
            EXPECT_LE(Characters(text), width) << text;
            EXPECT_EQ(text.compare(0, 5, "/srv/"), 0) << text;
            EXPECT_NE(text.find("lot-"), std::string::npos) << text;
            EXPECT_EQ(text.compare(text.size() - 6, 6, path.substr(path.size() - 6)), 0) << text;
        }
        EXPECT_NE(shown[0], shown[1]) << width;
        EXPECT_NE(shown[0], shown[2]) << width;
        if (width >= 80)
        {
            EXPECT_EQ(shown[0].compare(0, folder.size() + 6, folder + "lot-1-"), 0) << shown[0];
        }
    }
}

// Shortened or not, a label's shown text is never wider than its room when the room holds the
// number and "...", and a shortened path keeps its file name while the name fits.
TEST(MessageText, NumberedEntryLabelEveryWidth)
{
    const std::string path = "/tmp/R&D lab/measurements of line 7/images/a&b c&&d.hex";
    for (int width = 6; width <= 70; ++width)
    {
        const std::string label = NumberedEntryLabel("&1 " + path, width, Characters);
        std::string shown;
        for (size_t i = 0; i < label.size(); ++i)
        {
            if (label[i] == '&')
                ++i;
            if (i < label.size())
                shown += label[i];
        }
        EXPECT_LE(Characters(shown), width) << label;
        if (width >= 18)
        {
            EXPECT_NE(shown.find("/a&b c&&d.hex"), std::string::npos) << width << ": " << shown;
        }
    }
}

} // namespace
