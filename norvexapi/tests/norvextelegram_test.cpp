/*
 * Checks the telegram frame both ways, damaged and partial frames, the largest payload, copying,
 * the little-endian field helpers and the bounded payload reader. From the worked frames, a frame
 * is a little-endian 16-bit length, the command, the telegram id, the payload and one checksum
 * byte. The length counts everything after itself, so it is the payload size plus 5. The checksum
 * is the XOR of the command, id and payload bytes, leaving the length field out.
 */
#include "norvextelegram.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

using testsupport::Bytes;

// One worked frame; payload and frame are byte strings, zero bytes included.
struct FrameCase
{
    const char* name;
    uint16_t command;
    uint16_t id;
    std::string payload;
    std::string frame;
};

const std::vector<FrameCase>& Frames()
{
    // Built once, on the first call. The checksum of the baud-rate request, for example, is 07 ^
    // 01 ^ 02 ^ 00 ^ A0 ^ 86 ^ 01 ^ 00 = 0x23, the last frame byte.
    static const std::vector<FrameCase> frames = {
        {"open request", 0x0101, 1, "", Bytes({0x05, 0x00, 0x01, 0x01, 0x01, 0x00, 0x01})},
        {"open confirmation", 0x8101, 1, Bytes({0x00}),
         Bytes({0x06, 0x00, 0x01, 0x81, 0x01, 0x00, 0x00, 0x81})},
        {"baud rate request", 0x0107, 2, Bytes({0xA0, 0x86, 0x01, 0x00}),
         Bytes({0x09, 0x00, 0x07, 0x01, 0x02, 0x00, 0xA0, 0x86, 0x01, 0x00, 0x23})},
        {"baud rate confirmation", 0x8107, 2, Bytes({0x00}),
         Bytes({0x06, 0x00, 0x07, 0x81, 0x02, 0x00, 0x00, 0x84})},
        {"read eeprom request", 0x0112, 5, Bytes({0xA6, 0x00, 0x02, 0x00, 0x00, 0x12, 0x34, 0x10, 0x00}),
         Bytes({0x0E, 0x00, 0x12, 0x01, 0x05, 0x00, 0xA6, 0x00, 0x02, 0x00, 0x00, 0x12, 0x34, 0x10, 0x00,
                0x84})},
    };
    return frames;
}

// Each frame is checked three ways: built from its fields, parsed from bytes and constructed
// straight from bytes. All three must serialize back to the same bytes.
TEST(Telegram, WorkedFramesBothWays)
{
    for (const auto& f : Frames())
    {
        const CNorvexTelegram built(f.command, f.id, f.payload.data(), f.payload.size());
        EXPECT_EQ(built.Serialize(), f.frame) << f.name;
        EXPECT_TRUE(built.IsLengthValid()) << f.name;
        EXPECT_TRUE(built.IsChecksumValid()) << f.name;

        CNorvexTelegram parsed;
        EXPECT_TRUE(parsed.Parse(f.frame.data(), f.frame.size())) << f.name;
        EXPECT_EQ(parsed.GetCommand(), f.command) << f.name;
        EXPECT_EQ(parsed.GetTelegramId(), f.id) << f.name;
        EXPECT_EQ(parsed.GetPayload(), f.payload) << f.name;
        // The length counts command, id, payload and checksum, hence the payload size plus 5.
        EXPECT_EQ(parsed.GetLength(), f.payload.size() + 5) << f.name;
        EXPECT_EQ(parsed.GetChecksum(), static_cast<uint8_t>(f.frame.back())) << f.name;
        EXPECT_TRUE(parsed.IsChecksumValid()) << f.name;
        // Bit 15 of the command marks a confirmation, as in 0x8101 answering 0x0101.
        EXPECT_EQ(parsed.IsConfirmation(), (f.command & 0x8000) != 0) << f.name;
        EXPECT_EQ(parsed.Serialize(), f.frame) << f.name;

        const CNorvexTelegram fromFrame(f.frame.data(), f.frame.size());
        EXPECT_EQ(fromFrame.Serialize(), f.frame) << f.name;
        EXPECT_TRUE(fromFrame.IsLengthValid()) << f.name;
    }
}

// The expected state of a telegram after it parses one damaged frame.
struct DamagedCase
{
    const char* name;
    std::string frame;
    bool parses;
    bool lengthValid;
    bool checksumValid;
    uint16_t command;
    uint16_t id;
    std::string payload;
};

TEST(Telegram, ShortLongAndDamagedFrames)
{
    // A valid open confirmation, from which the damaged frames are made.
    const std::string ok = Bytes({0x06, 0x00, 0x01, 0x81, 0x01, 0x00, 0x00, 0x81});
    std::string badChecksum = ok;
    // Only the checksum byte differs, so Parse still returns true and only the checksum check
    // fails.
    badChecksum.back() = 0x42;
    std::string badLength = ok;
    // The length reads 0x0107 instead of 6. Parse fails but still fills command, id and payload,
    // and the checksum stays valid because it leaves the length out.
    badLength[0] = 0x07;
    badLength[1] = 0x01;
    const DamagedCase cases[] = {
        {"bad checksum", badChecksum, true, true, false, 0x8101, 1, Bytes({0x00})},
        {"bad length", badLength, false, false, true, 0x8101, 1, Bytes({0x00})},
        {"six bytes", ok.substr(0, 6), false, true, true, 0, 0, ""},
        {"one byte", ok.substr(0, 1), false, true, true, 0, 0, ""},
        {"nothing", "", false, true, true, 0, 0, ""},
        {"seven bytes", Bytes({0x05, 0x00, 0x01, 0x01, 0x01, 0x00, 0x01}), true, true, true, 0x0101, 1, ""},
        {"eight bytes with length 5", Bytes({0x05, 0x00, 0x01, 0x01, 0x01, 0x00, 0x33, 0x01}), false, false,
         false, 0x0101, 1, Bytes({0x33})},
    };
    for (const auto& c : cases)
    {
        // Each case parses into a telegram that already holds other fields, so the table also
        // shows which fields a failed Parse replaces. Frames under seven bytes leave the fields
        // empty.
        CNorvexTelegram t(0x0107, 9, "xyz", 3);
        EXPECT_EQ(t.Parse(c.frame.data(), c.frame.size()), c.parses) << c.name;
        EXPECT_EQ(t.IsLengthValid(), c.lengthValid) << c.name;
        EXPECT_EQ(t.IsChecksumValid(), c.checksumValid) << c.name;
        EXPECT_EQ(t.GetCommand(), c.command) << c.name;
        EXPECT_EQ(t.GetTelegramId(), c.id) << c.name;
        EXPECT_EQ(t.GetPayload(), c.payload) << c.name;
        // Only frames too short for a header and a checksum are held to length 5 and checksum 0.
        if (c.frame.size() < CNorvexTelegram::MIN_FRAME)
        {
            EXPECT_EQ(t.GetLength(), 5) << c.name;
            EXPECT_EQ(t.GetChecksum(), 0) << c.name;
        }
    }
    // The length field is outside the checksum.
    CNorvexTelegram a(ok.data(), ok.size()), b(badLength.data(), badLength.size());
    EXPECT_EQ(a.ComputeChecksum(), b.ComputeChecksum());
}

TEST(Telegram, ParseReadsOnlyTheGivenBytes)
{
    // A length field that claims more than the frame holds: the payload comes from the given bytes.
    const std::string frame = Bytes({0xFF, 0xFF, 0x01, 0x01, 0x01, 0x00, 0xAA, 0xBB, 0x00});
    std::vector<char> exact(frame.begin(), frame.end()); // exactly sized for the sanitizer
    CNorvexTelegram t;
    // Parse fails, yet the payload is the bytes between the header and the last byte, and nothing
    // beyond the given bytes is read.
    EXPECT_FALSE(t.Parse(exact.data(), exact.size()));
    EXPECT_EQ(t.GetPayload(), Bytes({0xAA, 0xBB}));
    EXPECT_EQ(t.GetChecksum(), 0);
    // A null pointer fails whatever the count, and it resets the command to 0.
    EXPECT_FALSE(t.Parse(nullptr, 100));
    EXPECT_EQ(t.GetCommand(), 0);
}

// MAX_PAYLOAD is the payload for which the length field reads 0xFFFF, that is 65530 bytes, giving
// a frame of 2 + 65535 = 65537 bytes.
TEST(Telegram, LargestFrames)
{
    // The longest payload that the length field can describe, both ways.
    std::string payload(CNorvexTelegram::MAX_PAYLOAD, '\x5A');
    CNorvexTelegram big;
    EXPECT_TRUE(big.Set(0x0113, 7, payload.data(), payload.size()));
    EXPECT_EQ(big.GetLength(), 0xFFFF);
    const std::string frame = big.Serialize();
    ASSERT_EQ(frame.size(), 65537u);
    CNorvexTelegram back;
    EXPECT_TRUE(back.Parse(frame.data(), frame.size()));
    EXPECT_EQ(back.GetPayload(), payload);
    EXPECT_TRUE(back.IsChecksumValid());

    // One byte more cannot be framed: no wrapped length field, and the caller is told.
    payload += '\x5A';
    CNorvexTelegram tooBig;
    // Set refuses the larger payload and leaves an empty telegram whose length of 5 is consistent.
    EXPECT_FALSE(tooBig.Set(0x0113, 7, payload.data(), payload.size()));
    EXPECT_TRUE(tooBig.GetPayload().empty());
    EXPECT_EQ(tooBig.GetLength(), 5);
    EXPECT_TRUE(tooBig.IsLengthValid());
    const std::string longFrame = frame + '\0';
    // A trailing byte after a full-size frame makes Parse fail, because the length field no longer
    // matches the byte count.
    EXPECT_FALSE(back.Parse(longFrame.data(), longFrame.size()));
}

TEST(Telegram, SetAndCopy)
{
    const struct
    {
        const char* payload;
        std::size_t length;
    } empties[] = {{"abc", 0}, {nullptr, 10}, {nullptr, 0}};
    for (const auto& e : empties)
    {
        CNorvexTelegram t(0x0101, 1, "zz", 2);
        // A zero length or a null pointer both give an empty payload and count as success, even a
        // null pointer with length 10.
        EXPECT_TRUE(t.Set(0x0101, 1, e.payload, e.length));
        EXPECT_TRUE(t.GetPayload().empty());
        EXPECT_EQ(t.GetLength(), 5);
        EXPECT_EQ(t.Serialize(), Bytes({0x05, 0x00, 0x01, 0x01, 0x01, 0x00, 0x01}));
    }
    const CNorvexTelegram empty;
    // A default telegram has command 0 and id 0, and checksum 0, the XOR of those zero bytes.
    EXPECT_EQ(empty.Serialize(), Bytes({0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_FALSE(empty.IsConfirmation());

    // Zero bytes inside the payload are kept.
    const std::string zeros = Bytes({0x00, 0x00, 0x01});
    CNorvexTelegram z(0x0111, 3, zeros.data(), zeros.size());
    EXPECT_EQ(z.GetPayload(), zeros);

    // Copies keep the fields as they are, a damaged checksum included.
    const std::string frame = Bytes({0x06, 0x00, 0x01, 0x81, 0x01, 0x00, 0x00, 0x99});
    const CNorvexTelegram damaged(frame.data(), frame.size());
    CNorvexTelegram copy;
    // Assignment copies the stored checksum rather than computing a new one, so the damaged 0x99
    // survives into Serialize.
    copy = damaged;
    EXPECT_EQ(copy.Serialize(), frame);
    EXPECT_FALSE(copy.IsChecksumValid());
}

TEST(Telegram, LittleEndianFields)
{
    // The pack helpers return the bytes as a string, lowest byte first. Signed values are packed
    // as their two's-complement bits, so -2 becomes FE FF.
    EXPECT_EQ(PackLE32(100000), Bytes({0xA0, 0x86, 0x01, 0x00}));
    EXPECT_EQ(PackLE32(0xFFFFFFFFu), Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(PackLE16(0x1234), Bytes({0x34, 0x12}));
    EXPECT_EQ(PackLE16(static_cast<int16_t>(-2)), Bytes({0xFE, 0xFF}));
    EXPECT_EQ(PackLE32(static_cast<int32_t>(-2)), Bytes({0xFE, 0xFF, 0xFF, 0xFF}));

    const std::string ff7f = Bytes({0xFF, 0x7F});
    uint16_t u16 = 0;
    UnpackLE16(u16, ff7f.data());
    EXPECT_EQ(u16, 0x7FFF);
    const std::string fffe = Bytes({0xFE, 0xFF});
    int16_t s16 = 0;
    UnpackLE16(s16, fffe.data());
    EXPECT_EQ(s16, -2);
    const std::string le32 = Bytes({0xA0, 0x86, 0x01, 0x80});
    uint32_t u32 = 0;
    // Unpack writes the value through its first argument and also returns it; the signed form
    // reads 0x800186A0 as a negative number.
    EXPECT_EQ(UnpackLE32(u32, le32.data()), 0x800186A0u);
    EXPECT_EQ(u32, 0x800186A0u);
    int32_t s32 = 0;
    EXPECT_EQ(UnpackLE32(s32, le32.data()), static_cast<int32_t>(0x800186A0u));
    for (uint32_t v : {0u, 1u, 0x12345678u, 0xFFFFFFFFu})
    {
        uint32_t back = 0;
        EXPECT_EQ(UnpackLE32(back, PackLE32(v).data()), v);
    }
}

} // namespace

// Each read at or near the end of a 5-byte payload: what it gives, or that it is refused with its
// output left as it was (-1 in the table). A copy never takes more than is there.
TEST(NorvexPayloadReader, RefusesEveryReadPastTheEnd)
{
    // With five bytes, a 16-bit read fits up to offset 3 and a 32-bit read up to offset 1.
    const std::string payload = testsupport::Bytes({0x11, 0x22, 0x33, 0x44, 0x55});
    const CNorvexPayloadReader reader(payload);
    const long long refused = -1;
    struct Case
    {
        size_t offset;
        long long byte, le16, le32;
        size_t copied; // of at most 3
    } const cases[] = {
        {0, 0x11, 0x2211, 0x44332211, 3},  {1, 0x22, 0x3322, 0x55443322, 3},
        {2, 0x33, 0x4433, refused, 3},     {3, 0x44, 0x5544, refused, 2},
        {4, 0x55, refused, refused, 1},    {5, refused, refused, refused, 0},
        {6, refused, refused, refused, 0}, {SIZE_MAX, refused, refused, refused, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.offset);
        uint8_t byte = 0xEE;
        uint16_t le16 = 0xEEEE;
        uint32_t le32 = 0xEEEEEEEE;
        // Each read needs its whole width inside the payload. SIZE_MAX, where offset plus width
        // would wrap, is refused like any other offset past the end.
        EXPECT_EQ(reader.Byte(c.offset, byte), c.byte != refused);
        EXPECT_EQ(reader.LE16(c.offset, le16), c.le16 != refused);
        EXPECT_EQ(reader.LE32(c.offset, le32), c.le32 != refused);
        EXPECT_EQ(byte, c.byte != refused ? c.byte : 0xEE);
        EXPECT_EQ(le16, c.le16 != refused ? c.le16 : 0xEEEE);
        EXPECT_EQ(le32, c.le32 != refused ? c.le32 : 0xEEEEEEEE);
        // Four bytes against a copy of at most 3, so the last byte must keep 0xEE. Copies stop at
        // the payload end, so offset 3 copies 2 bytes.
        std::string copy(4, '\xEE');
        EXPECT_EQ(reader.CopyUpTo(c.offset, &copy[0], 3), c.copied);
        EXPECT_EQ(copy, payload.substr(std::min(c.offset, payload.size()), c.copied) +
                            std::string(4 - c.copied, '\xEE'));
        // Past the end, Remaining gives 0 and Rest gives an empty string rather than failing.
        EXPECT_EQ(reader.Remaining(c.offset), c.offset < 5 ? 5 - c.offset : 0);
        EXPECT_EQ(reader.Rest(c.offset), payload.substr(std::min(c.offset, payload.size())));
    }
    EXPECT_EQ(reader.Size(), 5u);
}
