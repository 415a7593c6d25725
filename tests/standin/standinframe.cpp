/*
 * Builds and parses adapter telegrams: LE16 length, LE16 command, LE16 id, the payload and a
 * checksum byte, where the length counts every byte after the length field. EncodeFrame derives
 * the length and checksum. FrameDecoder collects received bytes in Feed, and Next cuts complete
 * frames off the front.
 */
#include "standinframe.h"

namespace standin
{

void AppendLE16(Bytes& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

void AppendLE32(Bytes& out, uint32_t value)
{
    AppendLE16(out, value & 0xFFFF);
    AppendLE16(out, value >> 16);
}

uint16_t ReadLE16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t ReadLE32(const uint8_t* p)
{
    return static_cast<uint32_t>(ReadLE16(p)) | (static_cast<uint32_t>(ReadLE16(p + 2)) << 16);
}

uint8_t FrameChecksum(uint16_t command, uint16_t id, const Bytes& payload)
{
    // XOR of the command and id bytes and every payload byte; the length field does not enter it.
    uint8_t sum = static_cast<uint8_t>((command & 0xFF) ^ (command >> 8) ^ (id & 0xFF) ^ (id >> 8));
    for (uint8_t b : payload)
    {
        sum ^= b;
    }
    return sum;
}

// Writes the length and checksum as the frame holds them, without checking that they match the
// payload.
Bytes EncodeRawFrame(const Frame& frame)
{
    Bytes out;
    out.reserve(frame.payload.size() + 7);
    AppendLE16(out, frame.length);
    AppendLE16(out, frame.command);
    AppendLE16(out, frame.id);
    out.insert(out.end(), frame.payload.begin(), frame.payload.end());
    out.push_back(frame.checksum);
    return out;
}

Bytes EncodeFrame(uint16_t command, uint16_t id, const Bytes& payload)
{
    Frame frame;
    // Example: a 3-byte payload gives length 8, so the frame is 10 bytes.
    frame.length = static_cast<uint16_t>(payload.size() + 5);
    frame.command = command;
    frame.id = id;
    frame.payload = payload;
    frame.checksum = FrameChecksum(command, id, payload);
    return EncodeRawFrame(frame);
}

void FrameDecoder::Feed(const uint8_t* data, size_t size)
{
    // Drop what was consumed before growing, so a long session keeps a small buffer.
    if (m_nStart > 0 && m_nStart == m_oBuffer.size())
    {
        m_oBuffer.clear();
        m_nStart = 0;
    }
    else if (m_nStart > 65536)
    {
        m_oBuffer.erase(m_oBuffer.begin(), m_oBuffer.begin() + static_cast<std::ptrdiff_t>(m_nStart));
        m_nStart = 0;
    }
    m_oBuffer.insert(m_oBuffer.end(), data, data + size);
}

bool FrameDecoder::Next(Frame& frame)
{
    if (m_bBroken || Pending() < 2)
    {
        return false;
    }
    const uint8_t* p = m_oBuffer.data() + m_nStart;
    const size_t length = ReadLE16(p);
    // A length under 5 cannot hold command, id and checksum; the decoder then stays broken, and
    // Next returns false from then on.
    if (length < 5)
    {
        m_bBroken = true;
        return false;
    }
    if (Pending() < length + 2)
    {
        return false;
    }
    frame.length = static_cast<uint16_t>(length);
    frame.command = ReadLE16(p + 2);
    frame.id = ReadLE16(p + 4);
    // The payload is length minus 5 bytes; the checksum is stored but not verified here.
    frame.payload.assign(p + 6, p + 2 + length - 1);
    frame.checksum = p[length + 1];
    m_nStart += length + 2;
    return true;
}

} // namespace standin
