// Frame encoder and decoder of the stand-in adapter. Written apart from the client library on
// purpose: a fault shared by both sides could otherwise never show up in a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace standin
{

using Bytes = std::vector<uint8_t>;

// One telegram as it travels: LE16 length (bytes after the length field), LE16 command,
// LE16 telegram id, payload, XOR checksum over command, id and payload.
struct Frame
{
    uint16_t length = 0;
    uint16_t command = 0;
    uint16_t id = 0;
    Bytes payload;
    uint8_t checksum = 0;
};

uint8_t FrameChecksum(uint16_t command, uint16_t id, const Bytes& payload);

// The bytes of a well-formed frame.
Bytes EncodeFrame(uint16_t command, uint16_t id, const Bytes& payload);

// The bytes of a frame whose fields are written as they stand (length and checksum included),
// for frames that are wrong on purpose.
Bytes EncodeRawFrame(const Frame& frame);

void AppendLE16(Bytes& out, uint32_t value);
void AppendLE32(Bytes& out, uint32_t value);
uint16_t ReadLE16(const uint8_t* p);
uint32_t ReadLE32(const uint8_t* p);

// Cuts a byte stream into frames by the length prefix. A length field below 5 cannot frame
// anything: the decoder then stops and reports the stream as broken.
class FrameDecoder
{
public:
    void Feed(const uint8_t* data, size_t size);
    // Takes the next complete frame; false when none is complete yet.
    bool Next(Frame& frame);
    bool IsBroken() const { return m_bBroken; }
    size_t Pending() const { return m_oBuffer.size() - m_nStart; }

private:
    Bytes m_oBuffer;
    size_t m_nStart = 0;
    bool m_bBroken = false;
};

} // namespace standin
