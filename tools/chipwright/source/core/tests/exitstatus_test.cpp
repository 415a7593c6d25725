// A script sees only 8 bits of the exit status: every result code must land on a status that
// is non-zero exactly when the job failed, and that says which kind of failure it was.
#include <gtest/gtest.h>

#include "exitstatus.h"

namespace
{

// One expected mapping: the engine's result code, the status a script receives, and a label for
// the failure message.
struct Case
{
    int32_t result;
    int status;
    const char* what;
};

TEST(ExitStatus, EveryResultKindMapsToItsStatus)
{
    // Codes 1 to 255 pass through unchanged, and every other code lands on a fixed status from 170
    // upward. 199 catches any code without a kind of its own: negatives, known codes with extra
    // bits, and 0x100, whose result byte is 0. The time-out 0x40000 shows why a plain cut to 8
    // bits would not do: its low byte is 0 and would read as success.
    const Case cases[] = {
        {0, 0, "success"},
        {1, 1, "smallest plain code"},
        {128, 128, "hex file cannot be opened"},
        {129, 129, "hex file cannot be saved"},
        {144, 144, "bad record type"},
        {145, 145, "bad format"},
        {146, 146, "bad checksum in the file"},
        {147, 147, "no data"},
        {160, 160, "EEPROM type not in the list"},
        {255, 255, "largest plain code"},
        {0x1000000, 170, "short read"},
        {0x2000000, 171, "verify mismatch"},
        {0x3000000, 172, "cancelled"},
        {0x20000, 182, "socket error"},
        {0x30000, 183, "not connected"},
        {0x40000, 184, "time-out (would read as 0 in 8 bits)"},
        {0x50000, 185, "not allowed"},
        {0x60000, 186, "not initialised"},
        {0x10000, 199, "transport success code is no failure kind"},
        {0x70000, 199, "transport code beyond the known ones"},
        {0xA0000, 190, "bad checksum"},
        {0xB0000, 191, "not confirmed"},
        {0xC0000, 192, "empty confirmation, device type 0"},
        {0xC0100, 192, "empty confirmation, I2C adapter"},
        {0xC0700, 192, "empty confirmation, analog adapter"},
        {0xC0101, 199, "empty confirmation carries no result byte"},
        {0x120, 193, "I2C NACK"},
        {0x125, 193, "polling time-out"},
        {0x1FF, 193, "adapter failed"},
        {0x720, 193, "device result of another type"},
        {0x100, 199, "a device type without a result"},
        {0x4000000, 199, "invalid EEPROM type"},
        {0x5000000, 199, "image larger than the chip"},
        {0x6000000, 199, "memory ran out during the job"},
        {0x900000, 199, "device handle invalid"},
        {0x920000, 199, "invalid parameter"},
        {0x3000001, 199, "near a known code"},
        {256, 199, "just above the plain range"},
        {-1, 199, "negative"},
        {INT32_MIN, 199, "most negative"},
        {0x1000100, 199, "short read with extra bits"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ExitStatusOfResult(c.result), c.status) << c.what << " (0x" << std::hex << c.result << ")";
    }
}

TEST(ExitStatus, OnlySuccessGivesZeroAndEveryStatusFitsEightBits)
{
    // A sweep over the codes the program can produce and their neighbours.
    for (int64_t r = -70000; r <= 0x6000000; r += (r < 0x20000 ? 1 : 0x80))
    {
        // The loop steps by 1 from -70000 up to 0x20000, which it reaches exactly, and by 0x80
        // above that. The coarse steps still hit every transport, confirmation and job code in the
        // table, since each is a multiple of 0x80.
        const int status = ExitStatusOfResult(static_cast<int32_t>(r));
        ASSERT_GE(status, 0) << r;
        ASSERT_LE(status, 255) << r;
        // Only r == 0 may give status 0; any failure a script would take for success stops the
        // sweep here.
        ASSERT_EQ(status == 0, r == 0) << r;
    }
}

} // namespace
