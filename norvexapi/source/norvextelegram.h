// One adapter telegram in memory: built from command, telegram id and payload (length and XOR
// checksum computed), written out as the bytes of one frame, or read back from a received frame.
// Frame: LE16 length (= payload size + 5), LE16 command, LE16 telegram id, payload, checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Little-endian fields inside payloads. Byte strings are std::string (they may hold zero bytes).
std::string PackLE16(uint16_t value);
std::string PackLE32(uint32_t value);
// Read exactly 2 or 4 bytes from where they point; the caller guarantees that they exist.
void UnpackLE16(uint16_t& value, const void* bytes);
void UnpackLE16(int16_t& value, const void* bytes);
uint32_t UnpackLE32(uint32_t& value, const void* bytes);
int32_t UnpackLE32(int32_t& value, const void* bytes);

class CNorvexTelegram
{
public:
    // The length field counts 5 bytes besides the payload and has 16 bits.
    static constexpr std::size_t MAX_PAYLOAD = 65530;
    // The smallest frame: empty payload.
    static constexpr std::size_t MIN_FRAME = 7;

    CNorvexTelegram();
    // Parses the frame; ask IsLengthValid whether it was well formed.
    CNorvexTelegram(const void* frame, std::size_t length);
    CNorvexTelegram(uint16_t command, uint16_t telegramId, const void* payload, std::size_t payloadLength);
    CNorvexTelegram(const CNorvexTelegram&) = default;
    CNorvexTelegram& operator=(const CNorvexTelegram&) = default;
    virtual ~CNorvexTelegram() = default;

    // The payload is taken when bytes are given and the length is not 0. A payload longer than
    // MAX_PAYLOAD cannot be framed: the telegram then gets an empty payload and the result is false.
    bool Set(uint16_t command, uint16_t telegramId, const void* payload, std::size_t payloadLength);
    // Fills every field from the frame as received (checksum not checked); a frame shorter than
    // MIN_FRAME gives the empty telegram. Returns IsLengthValid().
    bool Parse(const void* frame, std::size_t length);
    // The frame as stored: neither length nor checksum is recomputed.
    std::string Serialize() const;

    virtual bool IsLengthValid() const;
    virtual uint8_t ComputeChecksum() const;
    bool IsChecksumValid() const { return m_ucChecksum == ComputeChecksum(); }
    bool IsConfirmation() const { return (m_usCommand & 0x8000) != 0; }

    uint16_t GetLength() const { return m_usLength; }
    uint16_t GetCommand() const { return m_usCommand; }
    uint16_t GetTelegramId() const { return m_usTelegramId; }
    uint8_t GetChecksum() const { return m_ucChecksum; }
    const std::string& GetPayload() const { return m_oPayload; }

private:
    uint16_t m_usLength = 5;
    uint16_t m_usCommand = 0;
    uint16_t m_usTelegramId = 0;
    uint8_t m_ucChecksum = 0;
    std::string m_oPayload;
};
