#include "messagetext.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// What a label shows, without the key marks ("&&" shows one "&").
std::string ShownLabel(const std::string& label)
{
    std::string shown;
    for (size_t i = 0; i < label.size(); ++i)
    {
        if (label[i] == '&')
            ++i;
        if (i < label.size())
            shown += label[i];
    }
    return shown;
}

// Names too long for the room that differ only where a name shortened alone loses them: in the
// middle of a long file name, in a folder, at two places, by a piece that only one has. Made
// together, the labels of different names read apart at every width from one where the number,
// two "..." and some characters fit up to one where the names fit whole, each no wider than its
// room and showing the piece that tells it apart; names that do not read alike keep the label
// each has alone, and one name twice reads the same twice.
TEST(MessageText, EntriesThatWouldReadTheSameShowWhereTheyDiffer)
{
    const std::string folder = "/" + std::string(98, 'f') + "/";
    ASSERT_EQ(folder.size(), 100u);
    const auto file = [](const std::string& middle)
    {
        std::string name = std::string(113, 'a') + middle + std::string(109, 'b') + ".hex";
        return name;
    };
    ASSERT_EQ(file("MID1").size(), 230u);
    const std::string deep = "/srv/images/line-7/";
    const struct
    {
        std::vector<std::string> names;
        std::vector<std::string> marks; // what each label must show, "" for nothing asked
    } cases[] = {
        {{folder + file("MID1"), folder + file("MID2")}, {"MID1", "MID2"}},
        {{folder + file("MID1"), folder + file("MID2"), folder + file("MIX1")}, {"MID1", "MID2", "MIX1"}},
        {{deep + "lot-1" + std::string(150, 'x') + "/board.hex",
          deep + "lot-2" + std::string(150, 'x') + "/board.hex"},
         {"t-1", "t-2"}},
        {{folder + file("MID"), folder + file("MIDDLE")}, {"", ""}},
        {{folder + file("M1") + "/x", folder + file("M1") + "/y", folder + file("M2") + "/x"}, {"", "", ""}},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> entries;
        for (size_t i = 0; i < c.names.size(); ++i)
            entries.push_back("&" + std::to_string(i + 1) + " " + c.names[i]);
        size_t widest = 0;
        for (const std::string& name : c.names)
            widest = std::max(widest, name.size() + 3);
        bool collidedAlone = false;
        for (int width = 30; width <= static_cast<int>(widest); ++width)
        {
            const std::vector<std::string> labels = NumberedEntryLabels(entries, width, Characters);
            ASSERT_EQ(labels.size(), entries.size());
            std::vector<std::string> names;
            for (size_t i = 0; i < labels.size(); ++i)
            {
                const std::string shown = ShownLabel(labels[i]);
                EXPECT_LE(Characters(shown), width) << shown;
                const std::string number = std::to_string(i + 1) + " ";
                ASSERT_EQ(shown.compare(0, number.size(), number), 0) << shown;
                names.push_back(shown.substr(number.size()));
                if (!c.marks[i].empty())
                {
                    EXPECT_NE(names.back().find(c.marks[i]), std::string::npos)
                        << "width " << width << ": " << shown;
                }
                const std::string alone = NumberedEntryLabel(entries[i], width, Characters);
                for (size_t j = 0; j < i; ++j)
                    collidedAlone =
                        collidedAlone ||
                        ShownLabel(NumberedEntryLabel(entries[j], width, Characters)).substr(number.size()) ==
                            ShownLabel(alone).substr(number.size());
            }
            for (size_t i = 0; i < names.size(); ++i)
                for (size_t j = 0; j < i; ++j)
                    EXPECT_NE(names[i], names[j])
                        << "width " << width << ": entries " << j + 1 << " and " << i + 1 << " read the same";
        }
        // Each case is one the entries shortened alone lose.
        EXPECT_TRUE(collidedAlone) << c.names[0];
    }

    // Names that read apart keep their labels; one name twice reads the same twice.
    const std::vector<std::string> apart = {"&1 /home/user/projects/firmware/image.hex", "&2 /data/x.hex",
                                            "&3 /home/user/projects/firmware/image.hex"};
    for (int width : {15, 25, 60})
    {
        const std::vector<std::string> labels = NumberedEntryLabels(apart, width, Characters);
        for (size_t i = 0; i < apart.size(); ++i)
            EXPECT_EQ(labels[i], NumberedEntryLabel(apart[i], width, Characters)) << width;
    }
}

} // namespace
