/*
 * Maps a job's 32-bit result to a process exit status: zero and results from 1 to 255 pass through
 * unchanged, known result codes get fixed statuses from 170 to 193, and anything else ends as 199.
 */
#include "exitstatus.h"

namespace
{

enum : int32_t
{
    RESULT_SHORT_READ = 0x1000000,
    RESULT_VERIFY_FAILED = 0x2000000,
    RESULT_CANCELLED = 0x3000000,
    RESULT_TRANSPORT_FIRST = 2,
    RESULT_TRANSPORT_LAST = 6,
    RESULT_CHECKSUM = 0xA0000,
    RESULT_NOT_CONFIRMED = 0xB0000,
    RESULT_EMPTY_CONFIRMATION = 0xC0000,
    DEVICE_TYPE_BITS = 0xFF00
};

} // namespace

int ExitStatusOfResult(int32_t result)
{
    if (result == 0)
        return 0;
    if (result >= 1 && result <= 255)
        return result;
    switch (result)
    {
    case RESULT_SHORT_READ:
        return 170;
    case RESULT_VERIFY_FAILED:
        return 171;
    case RESULT_CANCELLED:
        return 172;
    case RESULT_CHECKSUM:
        return 190;
    case RESULT_NOT_CONFIRMED:
        return 191;
    default:
        break;
    }
    // Transport errors sit in bits 16 and up with the low 16 bits clear: 0x30000 gives transport
    // 3, so status 183.
    if ((result & 0xFFFF) == 0)
    {
        const int32_t transport = result >> 16;
        if (transport >= RESULT_TRANSPORT_FIRST && transport <= RESULT_TRANSPORT_LAST)
            return 180 + transport;
    }
    // The adapter reports an empty confirmation and a device result with its device type in
    // bits 8-15; any type counts.
    if ((result & ~DEVICE_TYPE_BITS) == RESULT_EMPTY_CONFIRMATION)
        return 192;
    // A device result with a nonzero low byte, e.g. 0x1234, gives 193; 0x1200 falls through to
    // 199.
    if (result > 0xFF && result <= 0xFFFF && (result & 0xFF) != 0)
        return 193;
    return 199;
}
