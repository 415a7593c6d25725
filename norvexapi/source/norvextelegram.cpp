/*
 * Packs and unpacks little-endian integers and implements the telegram. Set builds a telegram from
 * its fields and computes the length and checksum. Parse copies a received frame's fields without
 * recomputing them, and Serialize writes the stored fields back out unchanged. A caller checks a
 * parsed telegram afterwards with IsLengthValid and ComputeChecksum. The payload reader answers
 * fixed-size reads at offsets and refuses any read that would pass the payload's end.
 */
#include "norvextelegram.h"

#include <algorithm>
#include <cstring>

std::string PackLE16(uint16_t value)
{
    std::string out(2, '\0');
    out[0] = static_cast<char>(value & 0xFF);
    out[1] = static_cast<char>(value >> 8);
    return out;
}

std::string PackLE32(uint32_t value)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

void UnpackLE16(uint16_t& value, const void* bytes)
{
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    // The bytes 0x34, 0x12 give 0x1234.
    value = static_cast<uint16_t>(b[0] | (b[1] << 8));
}

void UnpackLE16(int16_t& value, const void* bytes)
{
    uint16_t u = 0;
    UnpackLE16(u, bytes);
    // Bit patterns above 0x7FFF come out negative: the bytes FF FF give -1.
    value = static_cast<int16_t>(u);
}

uint32_t UnpackLE32(uint32_t& value, const void* bytes)
{
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return value;
}

int32_t UnpackLE32(int32_t& value, const void* bytes)
{
    uint32_t u = 0;
    UnpackLE32(u, bytes);
    value = static_cast<int32_t>(u);
    return value;
}

CNorvexTelegram::CNorvexTelegram()
{
    Set(0, 0, nullptr, 0);
}

CNorvexTelegram::CNorvexTelegram(const void* frame, std::size_t length)
{
    Parse(frame, length);
}

CNorvexTelegram::CNorvexTelegram(uint16_t command, uint16_t telegramId, const void* payload,
                                 std::size_t payloadLength)
{
    Set(command, telegramId, payload, payloadLength);
}

bool CNorvexTelegram::Set(uint16_t command, uint16_t telegramId, const void* payload,
                          std::size_t payloadLength)
{
    const bool fits = payloadLength <= MAX_PAYLOAD;
    if (payload && payloadLength != 0 && fits)
        m_oPayload.assign(static_cast<const char*>(payload), payloadLength);
    else
        m_oPayload.clear();
    m_usCommand = command;
    m_usTelegramId = telegramId;
    // The 5 counts command, id and checksum byte, not the length field itself: a 3-byte payload
    // gives 8, a 10-byte frame.
    m_usLength = static_cast<uint16_t>(m_oPayload.size() + 5);
    m_ucChecksum = ComputeChecksum();
    return fits;
}

bool CNorvexTelegram::Parse(const void* frame, std::size_t length)
{
    // Frames longer than the length field can describe are cut by nobody; they cannot be valid.
    if (!frame || length < MIN_FRAME || length > MAX_PAYLOAD + MIN_FRAME)
    {
        Set(0, 0, nullptr, 0);
        return false;
    }
    const unsigned char* b = static_cast<const unsigned char*>(frame);
    UnpackLE16(m_usLength, b);
    UnpackLE16(m_usCommand, b + 2);
    UnpackLE16(m_usTelegramId, b + 4);
    // The payload size follows from the received length, not from the length field: a 10-byte
    // frame gives 3 bytes, and IsLengthValid then compares the two.
    m_oPayload.assign(reinterpret_cast<const char*>(b + 6), length - MIN_FRAME);
    m_ucChecksum = b[length - 1];
    return IsLengthValid();
}

std::string CNorvexTelegram::Serialize() const
{
    // Length and checksum go out as stored, so a parsed frame serializes back byte for byte.
    std::string frame = PackLE16(m_usLength) + PackLE16(m_usCommand) + PackLE16(m_usTelegramId);
    frame += m_oPayload;
    frame += static_cast<char>(m_ucChecksum);
    return frame;
}

bool CNorvexTelegram::IsLengthValid() const
{
    return m_usLength == static_cast<uint16_t>(m_oPayload.size() + 5);
}

uint8_t CNorvexTelegram::ComputeChecksum() const
{
    // The length field takes no part. Command 0x0102 with id 0 and no payload gives 0x01 ^ 0x02 =
    // 0x03.
    uint8_t sum = static_cast<uint8_t>((m_usCommand & 0xFF) ^ (m_usCommand >> 8) ^ (m_usTelegramId & 0xFF) ^
                                       (m_usTelegramId >> 8));
    for (char c : m_oPayload)
        sum ^= static_cast<uint8_t>(c);
    return sum;
}

bool CNorvexPayloadReader::Byte(std::size_t offset, uint8_t& value) const
{
    // Holds compares count with Remaining instead of adding to offset, so a huge offset cannot
    // overflow past the check.
    if (!Holds(offset, 1))
        return false;
    value = static_cast<uint8_t>(m_oPayload[offset]);
    return true;
}

bool CNorvexPayloadReader::LE16(std::size_t offset, uint16_t& value) const
{
    if (!Holds(offset, 2))
        return false;
    UnpackLE16(value, m_oPayload.data() + offset);
    return true;
}

bool CNorvexPayloadReader::LE32(std::size_t offset, uint32_t& value) const
{
    if (!Holds(offset, 4))
        return false;
    UnpackLE32(value, m_oPayload.data() + offset);
    return true;
}

std::size_t CNorvexPayloadReader::CopyUpTo(std::size_t offset, void* out, std::size_t maxCount) const
{
    // An offset at or past the end makes count 0, and nothing is copied.
    const std::size_t count = std::min(maxCount, Remaining(offset));
    if (count != 0)
        std::memcpy(out, m_oPayload.data() + offset, count);
    return count;
}

std::string CNorvexPayloadReader::Rest(std::size_t offset) const
{
    // substr would throw for an offset past the size, so the offset is compared first.
    return offset < Size() ? m_oPayload.substr(offset) : std::string();
}
