// EEPROM types, their text form and the type list file, read and written in fresh temporary folders.
#include "eeprom.h"
#include "eepromdatasheet.h"
#include "eepromtypes.h"

#include "testfiles.h"
#include "testtempdir.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using testsupport::TempDir;

// Renders a type through its stream output operator, the comma-separated form the list file
// stores. Failing cases use it as their trace, so every field shows at once.
std::string TextOf(const CEEPromType& type)
{
    std::ostringstream os;
    os << type;
    return os.str();
}

// Reads over a copy of start, so each field the text does not supply, or that comes after the
// first bad field, keeps the start's value. The tests pass kDefaultElement so the untouched fields
// are easy to spot.
CEEPromType Parse(const std::string& text, const CEEPromType& start)
{
    CEEPromType type = start;
    std::istringstream is(text);
    is >> type;
    return type;
}

// The start for Parse and the fallback for an empty list entry. With size 0 and 1 address bit its
// size is derived as 2^1 × one block = 2, which is the ",2,0,1,0,0,0" seen in the parse and load
// expectations.
const CEEPromType kDefaultElement("unbekannt", 0, 0, 1, 0, false, 0);
} // namespace

TEST(EEPromType, ConstructorRulesAndDerivedValues)
{
    struct Case
    {
        const char* name;
        int size;
        uint16_t page, bits, usage;
        int expectSize;
        uint16_t expectUsage, expectFormat;
        int expectBlockCount, expectMaxChip;
    };
    // Each row gives size, page, bits and usage, then the expected size, usage, format, block
    // count and highest chip address. The format is the usage code in the high byte over the bit
    // count: usage 3 and 8 bits give 0x0308. A size of 0 is derived as 2^bits per block times the
    // blocks: 8 bits with usage 3 gives 256 × 8 = 2048. A given size such as 100 or -5 is kept.
    // Blocks times (highest chip address + 1) is 8 in every row: 8 × 1, 1 × 8, 2 × 4, 4 × 2. Usage
    // 9 comes out as 1 with two blocks.
    const Case cases[] = {
        {"X", 0, 16, 8, 3, 2048, 3, 0x0308, 8, 0},     {"X", 0, 0, 8, 0, 256, 0, 0x0008, 1, 7},
        {"X", 0, 0, 1, 0, 2, 0, 0x0001, 1, 7},         {"X", 0, 16, 8, 9, 512, 1, 0x0108, 2, 3},
        {"X", 0, 128, 16, 5, 131072, 5, 0x0510, 2, 3}, {"X", 0, 64, 16, 6, 262144, 6, 0x0610, 4, 1},
        {"X", 100, 8, 8, 2, 100, 2, 0x0208, 4, 1},     {"X", -5, 8, 8, 0, -5, 0, 0x0008, 1, 7},
        {"X", 0, 8, 40, 0, 0, 0, 0x0028, 1, 7}, // no address space that fits an int: size stays 0
    };
    for (const Case& c : cases)
    {
        // Ack polling and its time-out are fixed at true and 7 for every row. The last two checks
        // therefore show only that they pass through unchanged, whatever the other fields are.
        const CEEPromType type(c.name, c.size, c.page, c.bits, c.usage, true, 7);
        SCOPED_TRACE(TextOf(type));
        EXPECT_EQ(type.GetSize(), c.expectSize);
        EXPECT_EQ(type.GetChipEnableUsage(), c.expectUsage);
        EXPECT_EQ(type.GetAddressFormat(), c.expectFormat);
        EXPECT_EQ(type.GetBlockCount(), c.expectBlockCount);
        EXPECT_EQ(type.GetMaxChipAddress(), c.expectMaxChip);
        EXPECT_EQ(type.GetPageSize(), c.page);
        EXPECT_TRUE(type.GetAckPolling());
        EXPECT_EQ(type.GetAckTimeout(), 7);
    }
    // A null name reads back as the empty string.
    EXPECT_EQ(CEEPromType(nullptr, 256, 8, 8, 0, false, 0).GetName(), "");

    // A default-constructed type prints every number as 0 and an empty name. This differs from
    // kDefaultElement, whose bits of 1 give a derived size.
    const CEEPromType empty;
    EXPECT_EQ(TextOf(empty), ",0,0,0,0,0,0");

    CEEPromType copy("A", 256, 8, 8, 0, false, 0);
    const CEEPromType& self = copy;
    // Self-assignment through a reference must leave every field intact, the name included.
    copy = self;
    EXPECT_EQ(TextOf(copy), "A,256,8,8,0,0,0");
    copy = CEEPromType("B", 512, 16, 8, 1, true, 10);
    EXPECT_EQ(TextOf(copy), "B,512,16,8,1,1,10");
}

TEST(EEPromType, TextForm)
{
    // The polling flag is written as 0 or 1 and the time-out in full, up to 65535.
    EXPECT_EQ(TextOf(CEEPromType("ST24C02", 256, 8, 8, 0, false, 0)), "ST24C02,256,8,8,0,0,0");
    EXPECT_EQ(TextOf(CEEPromType("Big One", 65536, 128, 16, 0, true, 65535)),
              "Big One,65536,128,16,0,1,65535");

    // Reading keeps what it read (no mask, no size rule) and stops at the first bad field.
    struct Case
    {
        const char* text;
        const char* expect;
    };
    // A page of "abc" stops the read, so page, bits and the rest keep the start's 0, 1, 0, 0, 0. A
    // poll field of 2 is no flag and also stops the read, so the time-out 9 is lost. Without a
    // comma the whole text, semicolons included, becomes the name. Spaces around numbers are
    // skipped, while a trailing space in the name stays. Colons separate numbers as commas do.
    const Case cases[] = {
        {"Big,0,64,16,0,1,5", "Big,0,64,16,0,1,5"},
        {"Odd,100,abc,8,0,0,0", "Odd,100,0,1,0,0,0"},
        {"Usage,256,8,8,9,0,0", "Usage,256,8,8,9,0,0"},
        {"Blank name ,256,8,8,0,0,0", "Blank name ,256,8,8,0,0,0"},
        {"Spaced, 256 , 8 ,8,0,0,0", "Spaced,256,8,8,0,0,0"},
        {"Poll,256,8,8,0,2,9", "Poll,256,8,8,0,0,0"},
        {"Short,300", "Short,300,0,1,0,0,0"},
        {"NoComma", "NoComma,2,0,1,0,0,0"},
        {",16,1,4,0,0,0", ",16,1,4,0,0,0"},
        {"Semi;256;8;8;0;1;3", "Semi;256;8;8;0;1;3,2,0,1,0,0,0"},
        {"Colon,256:8:8:0:1:3", "Colon,256,8,8,0,1,3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextOf(Parse(c.text, kDefaultElement)), c.expect);
    }
}

TEST(EEPromType, UsableForJobsAndStorableNames)
{
    struct Case
    {
        CEEPromType type;
        bool usable;
    };
    // The rows show what a job needs: a page size above 0, 1 to 16 address bits, and a positive
    // size within the address space. TooBig's 512 exceeds the 256 bytes of 8 bits with no block
    // bits, and 2049 exceeds 2048. Code 5 is refused with 2 bits and code 6 with 1, while code 6
    // with 2 bits passes. Parsed types keep usage 9 unmasked and are refused.
    const Case cases[] = {
        {CEEPromType("ST24C02", 256, 8, 8, 0, false, 0), true},
        {CEEPromType("ST24C16", 2048, 16, 8, 3, false, 0), true},
        {CEEPromType("ST24C1024", 131072, 256, 16, 1, false, 0), true},
        {CEEPromType("24xx1025", 131072, 128, 16, 5, false, 0), true},
        {CEEPromType("Small", 100, 8, 8, 0, false, 0), true},
        {CEEPromType("Page0", 256, 0, 8, 0, false, 0), false},
        {CEEPromType("Size0", -1, 8, 8, 0, false, 0), false},
        {CEEPromType("Bits0", 256, 8, 0, 0, false, 0), false},
        {CEEPromType("Bits17", 1 << 17, 8, 17, 0, false, 0), false},
        {CEEPromType("TooBig", 512, 8, 8, 0, false, 0), false},
        {CEEPromType("OneBeyondBlocks", 2049, 16, 8, 3, false, 0), false},
        {CEEPromType("Huge", 600000000, 128, 16, 0, false, 0), false},
        {CEEPromType("Largest", 2147483647, 128, 16, 0, false, 0), false},
        {CEEPromType("Code5Bits2", 0, 1, 2, 5, false, 0), false},
        {CEEPromType("Code6Bits1", 0, 1, 1, 6, false, 0), false},
        {CEEPromType("Code6Bits2", 0, 1, 2, 6, false, 0), true},
        {Parse("Usage9,256,8,8,9,0,0", kDefaultElement), false},
        {Parse("Odd,100,abc,8,0,0,0", kDefaultElement), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(TextOf(c.type));
        EXPECT_EQ(c.type.IsUsable(), c.usable);
    }

    struct NameCase
    {
        const char* name;
        bool storable;
    };
    // A storable name is non-empty and has no comma or '#', the list file's field separator and
    // comment mark. It also has no leading blank and no tab or newline anywhere. Bytes above 0x7F
    // are allowed, so a UTF-8 name passes.
    const NameCase names[] = {{"ST24C02", true}, {"24xx 1025", true}, {"", false},
                              {"A,B", false},    {"A#B", false},      {" A", false},
                              {"A\t", false},    {"A\nB", false},     {"\xc3\xa4", true}};
    for (const NameCase& n : names)
    {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(CEEPromType::IsStorableName(n.name), n.storable);
    }

    // Usage codes 4 and 7 have no text and give null, so a caller must check the pointer before
    // using it.
    EXPECT_STREQ(ChipEnableUsageText(0), "E2-E1-E0");
    EXPECT_STREQ(ChipEnableUsageText(1), "E2-E1-A0");
    EXPECT_STREQ(ChipEnableUsageText(2), "E2-A1-A0");
    EXPECT_STREQ(ChipEnableUsageText(3), "A2-A1-A0");
    EXPECT_STREQ(ChipEnableUsageText(5), "A0-E1-E0");
    EXPECT_STREQ(ChipEnableUsageText(6), "A1-A0-E0");
    EXPECT_EQ(ChipEnableUsageText(4), nullptr);
    EXPECT_EQ(ChipEnableUsageText(7), nullptr);
}

TEST(EEPromTypeList, LoadFixtures)
{
    struct Case
    {
        const char* name;
        const char* file; // null: no file at all
        int count;
        std::vector<std::string> types; // map order
    };
    // Load returns the number of entries read, not of distinct names: the duplicate case counts 2
    // yet keeps one type, the later one. Numbering starts at Device1 and stops at the first
    // missing number, so Device4 after a gap is never read. An empty value yields the default
    // element, whose name sorts after "Big" and "Odd" byte-wise. Section and key names match in
    // any case, CRLF line ends are accepted, and '#' starts a comment.
    const Case cases[] = {
        {"missing file", nullptr, 0, {}},
        {"no device section", "[Version]\nVersion=1.0.1\n", 0, {}},
        {"gap stops numbering",
         "[Device]\nDevice1=A,256,8,8,0,0,0\nDevice2=B,512,16,8,1,0,0\nDevice4=D,1024,16,8,2,0,0\n",
         2,
         {"A,256,8,8,0,0,0", "B,512,16,8,1,0,0"}},
        {"later duplicate wins",
         "[Device]\nDevice1=A,256,8,8,0,0,0\nDevice2=A,512,16,8,1,1,5\n",
         2,
         {"A,512,16,8,1,1,5"}},
        {"malformed entries keep the default element's fields",
         "[Device]\r\nDevice1=Odd,100,abc,8,0,0,0\r\nDevice2=\r\nDevice3=Big,0,64,16,0,1,5\r\n",
         3,
         {"Big,0,64,16,0,1,5", "Odd,100,0,1,0,0,0", "unbekannt,2,0,1,0,0,0"}},
        {"keys in any order and case, comments",
         "# types\n[device]\ndevice2 = B,512,16,8,1,0,0 # second\nDEVICE1=A,256,8,8,0,0,0\n",
         2,
         {"A,256,8,8,0,0,0", "B,512,16,8,1,0,0"}},
        {"version is read but not checked",
         "[Version]\nVersion=9.9\n[Device]\nDevice1=A,256,8,8,0,0,0\n",
         1,
         {"A,256,8,8,0,0,0"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, so no file from an earlier case can be loaded. For the
        // missing-file case nothing is written there at all.
        TempDir dir;
        const std::string path = dir.File("Chipwright.ini");
        if (c.file != nullptr)
        {
            ASSERT_TRUE(testsupport::WriteFile(path, c.file));
        }
        // Constructing a list reads nothing; it stays empty until Load.
        CEEPromTypeList list(path.c_str(), 0);
        EXPECT_TRUE(list.IsEmpty());
        EXPECT_EQ(list.Load(), c.count);
        std::vector<std::string> texts;
        // Names walks the map in its sorted order. Each name must find a record carrying that same
        // name, so map key and record name never disagree.
        for (const std::string& name : list.Names())
        {
            const CEEPromType* type = list.Find(name);
            ASSERT_NE(type, nullptr) << name;
            EXPECT_EQ(name, type->GetName());
            texts.push_back(TextOf(*type));
        }
        EXPECT_EQ(texts, c.types);
        if (c.file != nullptr)
        {
            EXPECT_EQ(testsupport::ReadFile(path), c.file) << "loading must not change the file";
        }
    }
}

TEST(EEPromTypeList, SaveWritesSortedNumberedKeysAndVersion)
{
    TempDir dir;
    const std::string path = dir.File("Chipwright.ini");
    {
        CEEPromTypeList list(path.c_str(), 0);
        ASSERT_TRUE(list.Add(CEEPromType("b", 256, 8, 8, 0, false, 0)));
        ASSERT_TRUE(list.Add(CEEPromType("A", 512, 16, 8, 1, true, 20)));
        ASSERT_TRUE(list.Add(CEEPromType("C", 2048, 16, 8, 3, false, 0)));
        // Save numbers the keys in the list's byte-wise order: "A" < "C" < "b" gives A=1, C=2 and
        // b=3. It also writes a Version key, follows each value with a space and puts a blank line
        // before each section.
        list.Save();
    }
    // New keys go to the top of their section, so a fresh file lists them in reverse order.
    EXPECT_EQ(testsupport::ReadFile(path),
              "\n[Version]\nVersion=1.0.1 \n"
              "\n[Device]\nDevice3=b,256,8,8,0,0,0 \nDevice2=C,2048,16,8,3,0,0 \n"
              "Device1=A,512,16,8,1,1,20 \n");

    CEEPromTypeList again(path.c_str(), 0);
    EXPECT_EQ(again.Load(), 3);
    ASSERT_EQ(again.Count(), 3u);
    ASSERT_NE(again.Find("A"), nullptr);
    EXPECT_EQ(TextOf(*again.Find("A")), "A,512,16,8,1,1,20");
    // The version Save wrote is read back into the list file's own field.
    EXPECT_EQ(again.m_oListFile.m_sVersion, "1.0.1");

    // A second save keeps the existing lines where they are and only changes their values.
    again.Save();
    // Rewriting an existing file also gives the section headers a trailing space, while the key
    // order stays as found.
    EXPECT_EQ(testsupport::ReadFile(path),
              "\n[Version] \nVersion=1.0.1 \n"
              "\n[Device] \nDevice3=b,256,8,8,0,0,0 \nDevice2=C,2048,16,8,3,0,0 \n"
              "Device1=A,512,16,8,1,1,20 \n");
}

TEST(EEPromTypeList, SaveRoundTripsInvalidTypesAndKeepsForeignLines)
{
    TempDir dir;
    const std::string path = dir.File("Chipwright.ini");
    // Bits0, with no address bits and usage 9, and Neg, with a negative size, are types no job
    // could use. The file must keep them as they are, along with the comment line, the foreign
    // section and the unnumbered Note key.
    const std::string original = "# EEPROM types\n[Other]\nKey=Value\n[Version]\nVersion=1.0.1\n"
                                 "[Device]\nDevice1=Bits0,256,0,0,9,1,0\nDevice2=Neg,-4,8,8,0,0,0\n"
                                 "Note=kept\n";
    ASSERT_TRUE(testsupport::WriteFile(path, original));
    CEEPromTypeList list(path.c_str(), 0);
    EXPECT_EQ(list.Load(), 2);
    list.Save();
    EXPECT_EQ(testsupport::ReadFile(path),
              "# EEPROM types\n\n[Other] \nKey=Value \n\n[Version] \nVersion=1.0.1 \n"
              "\n[Device] \nDevice1=Bits0,256,0,0,9,1,0 \nDevice2=Neg,-4,8,8,0,0,0 \n"
              "Note=kept \n");
    CEEPromTypeList again(path.c_str(), 0);
    EXPECT_EQ(again.Load(), 2);
    ASSERT_NE(again.Find("Bits0"), nullptr);
    // Invalid fields survive a save and a reload unchanged, so only IsUsable keeps such a type
    // from a job.
    EXPECT_EQ(TextOf(*again.Find("Bits0")), "Bits0,256,0,0,9,1,0");
    EXPECT_FALSE(again.Find("Bits0")->IsUsable());
}

TEST(EEPromTypeList, SaveRemovesSurplusDeviceKeys)
{
    TempDir dir;
    const std::string path = dir.File("Chipwright.ini");
    // Five numbered entries, one keyed in lower case, plus two keys that are not plain DeviceN.
    // After two types are removed, Save must delete the surplus Device5 and device4 keys whatever
    // their case, or the next Load would bring them back.
    ASSERT_TRUE(testsupport::WriteFile(
        path, "[Device]\nDevice1=A,256,8,8,0,0,0\nDevice2=B,256,8,8,0,0,0\nDevice3=C,256,8,8,0,0,0\n"
              "Device5=E,256,8,8,0,0,0\ndevice4=D,256,8,8,0,0,0\nDevice07=keep\nDeviceX=keep\n"));
    CEEPromTypeList list(path.c_str(), 0);
    EXPECT_EQ(list.Load(), 5);
    ASSERT_TRUE(list.Remove("E"));
    ASSERT_TRUE(list.Remove("D"));
    // Remove reports whether the name was there, so a second remove of the same name fails.
    EXPECT_FALSE(list.Remove("D"));
    list.Save();

    CEEPromTypeList again(path.c_str(), 0);
    EXPECT_EQ(again.Load(), 3);
    EXPECT_FALSE(again.Contains("D")) << "a type deleted from the end must not come back";
    EXPECT_FALSE(again.Contains("E"));
    const std::string text = testsupport::ReadFile(path);
    EXPECT_EQ(text.find("Device5"), std::string::npos) << text;
    EXPECT_EQ(text.find("device4"), std::string::npos) << text;
    EXPECT_NE(text.find("Device07=keep"), std::string::npos) << text;
    EXPECT_NE(text.find("DeviceX=keep"), std::string::npos) << text;

    // Deleting every type leaves an empty section.
    again.Remove("A");
    again.Remove("B");
    again.Remove("C");
    // Saving an empty list removes every numbered key, so a later Load finds 0 entries.
    again.Save();
    CEEPromTypeList empty(path.c_str(), 0);
    EXPECT_EQ(empty.Load(), 0);
}

TEST(EEPromTypeList, ReplaceAndRemove)
{
    TempDir dir;
    CEEPromTypeList list(dir.File("Chipwright.ini").c_str(), 0);
    ASSERT_TRUE(list.Add(CEEPromType("A", 256, 8, 8, 0, false, 0)));
    ASSERT_TRUE(list.Add(CEEPromType("B", 512, 16, 8, 1, false, 0)));
    // A taken name is refused and leaves the type there as it was.
    EXPECT_FALSE(list.Add(CEEPromType("B", 1024, 16, 8, 2, false, 0)));
    EXPECT_EQ(list.Find("Z"), nullptr);
    const CEEPromType* recordA = list.Find("A");
    ASSERT_NE(recordA, nullptr);

    // Replace fails when the old name is unknown, or when the new name already belongs to another
    // type. Both failures leave A and B as they were.
    EXPECT_FALSE(list.Replace("Z", CEEPromType("Z", 1, 1, 1, 0, false, 0)));
    EXPECT_FALSE(list.Replace("A", CEEPromType("B", 1024, 16, 8, 2, false, 0)));
    EXPECT_EQ(TextOf(*list.Find("A")), "A,256,8,8,0,0,0");
    EXPECT_EQ(TextOf(*list.Find("B")), "B,512,16,8,1,0,0");

    // Replacing under the same name updates the record in place: the pointer Find gave before
    // stays valid and sees the new fields.
    EXPECT_TRUE(list.Replace("A", CEEPromType("A", 128, 8, 7, 0, true, 5)));
    EXPECT_EQ(list.Find("A"), recordA);
    EXPECT_EQ(TextOf(*recordA), "A,128,8,7,0,1,5");

    // Renaming moves the same record object under the new key. The old name is gone, and pointers
    // to the record stay valid.
    EXPECT_TRUE(list.Replace("A", CEEPromType("C", 2048, 16, 8, 3, false, 0)));
    EXPECT_FALSE(list.Contains("A"));
    EXPECT_EQ(list.Find("C"), recordA) << "the record object stays the same";
    EXPECT_EQ(TextOf(*recordA), "C,2048,16,8,3,0,0");

    EXPECT_TRUE(list.Remove("C"));
    EXPECT_FALSE(list.Remove("C"));
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.Names(), std::vector<std::string>{"B"});
}

// The built-in types are the chips of their data sheets, each not polled.
TEST(BuiltInEEPromTypes, AreTheChipsOfTheirDataSheets)
{
    TempDir dir;
    CEEPromTypeList list(dir.File("Chipwright.ini").c_str(), 0);
    ASSERT_TRUE(InsertBuiltInEEPromTypes(list));
    // The program's table and the data-sheet table must hold the same number of chips, so a chip
    // cannot be added to one without the other.
    EXPECT_EQ(list.Count(), std::size(eepromdatasheet::kBuiltIn));
    for (const eepromdatasheet::Chip& chip : eepromdatasheet::kBuiltIn)
    {
        SCOPED_TRACE(chip.name);
        const CEEPromType* type = list.Find(chip.name);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->GetSize(), chip.size);
        EXPECT_EQ(type->GetPageSize(), chip.pageSize);
        EXPECT_EQ(type->GetAddressBits(), chip.addressBits);
        EXPECT_EQ(type->GetChipEnableUsage(), chip.usage);
        EXPECT_FALSE(type->GetAckPolling());
    }
}

// The built-in table as the list keeps it: sorted byte-wise without duplicates, every type one a
// job can use, each inserted as written.
TEST(BuiltInEEPromTypes, SortedUsableAndInsertedAsWritten)
{
    // Names must strictly ascend byte-wise, which also rules out duplicates.
    ASSERT_GT(g_nBuiltInEEPromTypes, 0u);
    for (size_t i = 1; i < g_nBuiltInEEPromTypes; ++i)
        EXPECT_LT(std::string(g_aBuiltInEEPromTypes[i - 1].name), std::string(g_aBuiltInEEPromTypes[i].name));
    TempDir dir;
    CEEPromTypeList list(dir.File("Chipwright.ini").c_str(), 0);
    ASSERT_TRUE(InsertBuiltInEEPromTypes(list));
    ASSERT_EQ(list.Count(), g_nBuiltInEEPromTypes);
    for (size_t i = 0; i < g_nBuiltInEEPromTypes; ++i)
    {
        const BuiltInEEPromType& t = g_aBuiltInEEPromTypes[i];
        ASSERT_TRUE(list.Contains(t.name)) << t.name;
        const CEEPromType& type = *list.Find(t.name);
        // An inserted type must print exactly like one built from the same table row, so insertion
        // alters no field.
        EXPECT_EQ(TextOf(type), TextOf(CEEPromType(t.name, t.size, t.pageSize, t.addressBits, t.usage,
                                                   t.ackPolling, t.ackTimeoutMs)));
        EXPECT_EQ(type.GetSize(), t.size) << t.name;
        EXPECT_TRUE(type.IsUsable()) << t.name;
    }
}
