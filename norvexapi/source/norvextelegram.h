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

// Reads the fields of a received payload by their position, and refuses every read that would
// reach past the payload's end: the refused read leaves its output as it was and says false, so
// a decoder needs no length guard of its own. It reads the payload in place: the telegram must
// outlive it.
class CNorvexPayloadReader
{
public:
    explicit CNorvexPayloadReader(const std::string& payload) : m_oPayload(payload) {}
    explicit CNorvexPayloadReader(const CNorvexTelegram& telegram) : m_oPayload(telegram.GetPayload()) {}
    CNorvexPayloadReader(std::string&&) = delete;
    CNorvexPayloadReader(CNorvexTelegram&&) = delete;

    std::size_t Size() const { return m_oPayload.size(); }
    // The bytes from offset to the end; 0 for an offset at or past the end.
    std::size_t Remaining(std::size_t offset) const { return offset < Size() ? Size() - offset : 0; }
    bool Byte(std::size_t offset, uint8_t& value) const;
    bool LE16(std::size_t offset, uint16_t& value) const;
    bool LE32(std::size_t offset, uint32_t& value) const;
    // Copies the bytes from offset on, at most maxCount and no more than there are; returns how
    // many it copied.
    std::size_t CopyUpTo(std::size_t offset, void* out, std::size_t maxCount) const;
    // The bytes from offset to the end (empty for an offset at or past the end).
    std::string Rest(std::size_t offset) const;

private:
    bool Holds(std::size_t offset, std::size_t count) const { return count <= Remaining(offset); }

    const std::string& m_oPayload;
};
