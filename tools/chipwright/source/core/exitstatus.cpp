#include "exitstatus.h"

#include "hexprogrammer.h"
#include "norvexerror.h"

int ExitStatusOfResult(int32_t result)
{
    if (result == 0)
        return 0;
    if (result >= 1 && result <= 255)
        return result;
    switch (result)
    {
    case CHexProgrammer::ERR_SHORT_READ:
        return 170;
    case CHexProgrammer::ERR_VERIFY_FAILED:
        return 171;
    case CHexProgrammer::ERR_CANCELLED:
        return 172;
    case ERR_TELEGRAM_CRC:
        return 190;
    case ERR_TELEGRAM_NOT_CONFIRMED:
        return 191;
    default:
        break;
    }
    // A transport result r sits in bits 16 and up: 180 + r.
    if ((result & 0xFFFF) == 0 && result >= ERR_TCPIP_SOCKET && result <= ERR_TCPIP_NOT_INITIALIZED)
        return 180 + (result >> 16);
    // The adapter reports an empty confirmation and a device result with its device type in
    // bits 8-15; any type counts.
    if (NorvexWithoutDeviceType(result) == ERR_CONFIRMATION_INVALID)
        return 192;
    if (IsNorvexDeviceResult(result))
        return 193;
    return 199;
}
