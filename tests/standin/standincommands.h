// The adapter's command words as the tests send, expect and fault them: the request codes, and
// the words they form with a device type (bits 8-14). One list for the client, engine and batch
// tests, so that a test cannot expect a word that another one types differently.
#pragma once

#include <cstdint>

namespace standin
{

// Request codes. Every device type: OPEN, CLOSE, 0x0C, INFO, STATUS, READ and WRITE DIGITAL; the
// I2C adapter's own: RESET to RAW_STOP and the polling write; the analog-input adapter's: READ ANALOG.
enum : uint8_t
{
    REQ_OPEN = 0x01,
    REQ_CLOSE = 0x02,
    REQ_RESET = 0x04,
    REQ_SET_GLOBALS = 0x07,
    REQ_GET_GLOBALS = 0x08,
    REQ_INFO = 0x09,
    REQ_STATUS = 0x0A,
    REQ_0C = 0x0C,
    REQ_READ = 0x10,
    REQ_WRITE = 0x11,
    REQ_READ_EEPROM = 0x12,
    REQ_WRITE_EEPROM = 0x13,
    REQ_SEQUENCE = 0x14,
    REQ_RAW_START = 0x15,
    REQ_RAW_SEND = 0x16,
    REQ_RAW_GET = 0x17,
    REQ_RAW_STOP = 0x18,
    REQ_WRITE_EEPROM_POLLING = 0x19,
    REQ_READ_ANALOG = 0x30,
    REQ_READ_DIGITAL = 0x40,
    REQ_WRITE_DIGITAL = 0x41
};

// The command word of a request to an adapter of the device type.
constexpr uint16_t CommandWord(int deviceType, uint8_t code)
{
    return static_cast<uint16_t>(((deviceType & 0x7F) << 8) | code);
}

// The I2C adapter's (device type 1) command words.
constexpr uint16_t CMD_OPEN = CommandWord(1, REQ_OPEN);
constexpr uint16_t CMD_CLOSE = CommandWord(1, REQ_CLOSE);
constexpr uint16_t CMD_RESET = CommandWord(1, REQ_RESET);
constexpr uint16_t CMD_SET_GLOBALS = CommandWord(1, REQ_SET_GLOBALS);
constexpr uint16_t CMD_GET_GLOBALS = CommandWord(1, REQ_GET_GLOBALS);
constexpr uint16_t CMD_INFO = CommandWord(1, REQ_INFO);
constexpr uint16_t CMD_STATUS = CommandWord(1, REQ_STATUS);
constexpr uint16_t CMD_0C = CommandWord(1, REQ_0C);
constexpr uint16_t CMD_READ = CommandWord(1, REQ_READ);
constexpr uint16_t CMD_WRITE = CommandWord(1, REQ_WRITE);
constexpr uint16_t CMD_READ_EEPROM = CommandWord(1, REQ_READ_EEPROM);
constexpr uint16_t CMD_WRITE_EEPROM = CommandWord(1, REQ_WRITE_EEPROM);
constexpr uint16_t CMD_SEQUENCE = CommandWord(1, REQ_SEQUENCE);
constexpr uint16_t CMD_RAW_START = CommandWord(1, REQ_RAW_START);
constexpr uint16_t CMD_RAW_SEND = CommandWord(1, REQ_RAW_SEND);
constexpr uint16_t CMD_RAW_GET = CommandWord(1, REQ_RAW_GET);
constexpr uint16_t CMD_RAW_STOP = CommandWord(1, REQ_RAW_STOP);
constexpr uint16_t CMD_READ_DIGITAL = CommandWord(1, REQ_READ_DIGITAL);
constexpr uint16_t CMD_WRITE_DIGITAL = CommandWord(1, REQ_WRITE_DIGITAL);

// The analog-input adapter's (device type 7).
constexpr uint16_t CMD_AD_OPEN = CommandWord(7, REQ_OPEN);
constexpr uint16_t CMD_AD_READ_ANALOG = CommandWord(7, REQ_READ_ANALOG);
constexpr uint16_t CMD_AD_READ_DIGITAL = CommandWord(7, REQ_READ_DIGITAL);
constexpr uint16_t CMD_AD_WRITE_DIGITAL = CommandWord(7, REQ_WRITE_DIGITAL);

} // namespace standin
