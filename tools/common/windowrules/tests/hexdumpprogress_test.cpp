// The dump of an image in slices: how far each slice reaches, its text, and the marker lines of
// long absent runs.
#include "hexdumpprogress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace
{

struct SliceCase
{
    const char* what;
    uint64_t from;
    uint64_t max;
    uint32_t firstLines;
    uint64_t firstLast;
    bool more;
};

TEST(HexDumpProgress, FirstSliceTable)
{
    const SliceCase cases[] = {
        {"exactly 16000 lines", 0, 16000 * 16 - 1, 16000, 16000 * 16 - 1, false},
        {"one byte more", 0, 16000 * 16, 16000, 16000 * 16 - 1, true},
        {"unaligned start", 0x8, 0x1F, 2, 0x1F, false},
        {"one byte", 0x100, 0x100, 1, 0x100, false},
        {"top of 32 bits", 0xFFFFFFF0, 0xFFFFFFFF, 1, 0xFFFFFFFF, false},
        {"partial last line at the top", 0xFFFFFFF8, 0xFFFFFFFF, 1, 0xFFFFFFFF, false},
        {"top of 64 bits", UINT64_MAX - 20, UINT64_MAX, 2, UINT64_MAX, false},
    };
    for (const auto& c : cases)
    {
        CHexDumpProgress progress;
        const CHexDumpSlice slice = progress.Begin(c.from, c.max);
        EXPECT_EQ(slice.m_ullFrom, c.from) << c.what;
        EXPECT_EQ(slice.m_nLines, c.firstLines) << c.what;
        EXPECT_EQ(slice.m_ullLast, c.firstLast) << c.what;
        EXPECT_EQ(progress.NeedsMore(), c.more) << c.what;
    }
}

TEST(HexDumpProgress, SlicesCoverTheRangeWithoutWrapping)
{
    struct Range
    {
        uint64_t from;
        uint64_t max;
    };
    const Range ranges[] = {{0, 16000 * 16}, {0, 0x3FFFFF}, {0xFF000000, 0xFFFFFFFF}, {0x7, 0x123456}};
    for (const auto& r : ranges)
    {
        CHexDumpProgress progress;
        CHexDumpSlice slice = progress.Begin(r.from, r.max);
        ASSERT_LE(slice.m_nLines, kFirstDumpLines);
        uint64_t lines = slice.m_nLines;
        uint64_t expectedFrom = slice.m_ullLast + 1;
        int guard = 0;
        while (progress.NeedsMore() && ++guard < 100000)
        {
            slice = progress.Next();
            ASSERT_EQ(slice.m_ullFrom, expectedFrom);
            ASSERT_GT(slice.m_nLines, 0u);
            ASSERT_LE(slice.m_nLines, kFillDumpLines);
            ASSERT_LE(slice.m_ullLast, r.max);
            lines += slice.m_nLines;
            expectedFrom = slice.m_ullLast + 1;
        }
        EXPECT_EQ(progress.GetFillPosition(), r.max);
        EXPECT_EQ(lines, (r.max - r.from) / 16 + 1) << std::hex << r.from << ".." << r.max;
    }
}

TEST(HexDumpProgress, TextOfASliceIsTheImageDump)
{
    CHexfile image;
    std::vector<unsigned char> bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    image.AddBlock(0x8, bytes.data(), 24);
    image.AddBlock(0x40, bytes.data(), 16);
    image.UpdateAddressRange();
    CHexDumpProgress progress;
    const CHexDumpSlice slice = progress.Begin(image.GetMinAddress(), image.GetMaxAddress());
    const std::string text = HexDumpText(image, slice);
    std::vector<char> expected(10 * 80, '\0');
    const int lines = image.Dump(expected.data(), 16, image.GetMinAddress(), image.GetMaxAddress());
    EXPECT_EQ(text, std::string(expected.data()));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), lines);
    EXPECT_EQ(static_cast<uint32_t>(lines), slice.m_nLines);
    EXPECT_NE(text.find("--"), std::string::npos) << "absent bytes between the blocks";
}

// The dump lines of [from, last] as CHexfile::Dump makes them.
std::string DumpLines(const CHexfile& image, uint64_t from, uint64_t last)
{
    std::vector<char> buffer(((last - from) / 16 + 1) * 76 + 1, '\0');
    image.Dump(buffer.data(), 16, from, last);
    return buffer.data();
}

// Bytes at 0 and 0x02000000 must not make two million "--" lines: a run of 16 or more absent
// lines is one marker line naming its first and last address, a shorter run stays "--" lines,
// and "--" inside a line stays as it is.
TEST(HexDumpProgress, LongAbsentRunsBecomeOneMarkerLine)
{
    const auto imageOf = [](std::vector<std::pair<uint64_t, std::string>> blocks)
    {
        auto image = std::make_unique<CHexfile>();
        for (const auto& b : blocks)
            image->AddBlock(b.first, b.second.data(), static_cast<uint32_t>(b.second.size()));
        image->UpdateAddressRange();
        return image;
    };
    {
        const auto image = imageOf({{0, "A"}, {0x02000000, "B"}});
        CHexDumpProgress progress;
        const CHexDumpSlice slice = progress.Begin(*image, 0);
        EXPECT_EQ(slice.m_nLines, 3u);
        EXPECT_EQ(slice.m_ullLast, 0x02000000u);
        EXPECT_FALSE(progress.NeedsMore());
        EXPECT_EQ(progress.Text(slice), DumpLines(*image, 0, 0xF) + "00000010 ... 01FFFFFF\n" +
                                            DumpLines(*image, 0x02000000, 0x02000000));
        EXPECT_EQ(HexDumpText(*image, slice), progress.Text(slice));
    }
    {
        // 15 absent lines stay, 16 become a marker; the gaps start inside a line.
        const auto image = imageOf({{0x8, "ab"}, {0x10A, "cd"}, {0x21A, "ef"}});
        CHexDumpProgress progress;
        const CHexDumpSlice slice = progress.Begin(*image, 0x8);
        EXPECT_EQ(progress.Text(slice), DumpLines(*image, 0x8, 0x107) + DumpLines(*image, 0x108, 0x117) +
                                            "00000118 ... 00000217\n" + DumpLines(*image, 0x218, 0x21B));
        EXPECT_EQ(slice.m_nLines, 16u + 1 + 1 + 1);
    }
    {
        // Absent addresses at the end of the range (an image whose blocks were cleared).
        const auto image = imageOf({{0, "x"}, {0x1000, "y"}});
        image->Clear();
        CHexDumpProgress progress;
        const CHexDumpSlice slice = progress.Begin(*image, 0);
        EXPECT_EQ(progress.Text(slice), "00000000 ... 00001000\n");
        EXPECT_EQ(slice.m_nLines, 1u);
    }
}

// A sparse image is dumped in slices whose lines, markers included, stay within the slice limits,
// follow each other without a gap and together give the whole dump; their number follows the data,
// not the span.
TEST(HexDumpProgress, SparseImageSlicesFollowTheData)
{
    CHexfile image;
    for (uint32_t i = 0; i < 40000; ++i)
    {
        const unsigned char byte = static_cast<unsigned char>(i);
        image.AddBlock(uint64_t(i) * 4096 + (i % 16), &byte, 1);
    }
    image.UpdateAddressRange();
    CHexDumpProgress progress;
    CHexDumpSlice slice = progress.Begin(image, 0);
    ASSERT_EQ(slice.m_nLines, kFirstDumpLines);
    std::string text = progress.Text(slice);
    uint64_t lines = slice.m_nLines;
    int slices = 1;
    while (progress.NeedsMore() && slices < 1000)
    {
        const uint64_t expectedFrom = slice.m_ullLast + 1;
        slice = progress.Next();
        ASSERT_EQ(slice.m_ullFrom, expectedFrom);
        ASSERT_LE(slice.m_nLines, kFillDumpLines);
        text += progress.Text(slice);
        lines += slice.m_nLines;
        ++slices;
    }
    EXPECT_EQ(progress.GetFillPosition(), image.GetMaxAddress());
    EXPECT_EQ(lines, 40000u * 2 - 1) << "a line per byte and a marker per gap";
    EXPECT_EQ(static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')), lines);
    EXPECT_EQ(slices, 3);
    EXPECT_NE(text.find("00001000  -- 01 --"), std::string::npos);
    EXPECT_NE(text.find("00000010 ... 00000FFF\n"), std::string::npos);
    const std::string lastLine = DumpLines(image, 0x9C3F000, 0x9C3F00F);
    EXPECT_EQ(text.compare(text.size() - lastLine.size(), lastLine.size(), lastLine), 0);
}

// A dump line, a marker line and a line near the top of the range give their first address; a
// text that does not begin with eight upper-case hex digits gives none.
TEST(HexDumpProgress, DumpLineAddressTable)
{
    const struct
    {
        const char* line;
        bool found;
        uint64_t address;
    } cases[] = {
        {"0000FFF0  00 01 02", true, 0xFFF0},
        {"00000010 ... 00000FFF\n", true, 0x10},
        {"FFFFFFF0  --", true, 0xFFFFFFF0},
        {"0000FFF", false, 0},
        {"0000fff0  00", false, 0},
        {"", false, 0},
        {"  000010", false, 0},
    };
    for (const auto& c : cases)
    {
        uint64_t address = 7;
        EXPECT_EQ(DumpLineAddress(c.line, address), c.found) << c.line;
        EXPECT_EQ(address, c.found ? c.address : 7u) << c.line;
    }
}
} // namespace
