// The process exit status of a batch run. The program's result codes reach far beyond the
// 8 bits that a Linux exit status keeps (0x40000 would read as 0, success), so every code is
// folded into a small status that still tells a script what went wrong; the full code is
// traced and shown in the window.
#pragma once

#include <cstdint>

// 0 -> 0; 1..255 (hex-file codes, 160 = unknown EEPROM type) -> the code; short read 170,
// verify mismatch 171, cancelled 172; transport failure r << 16 (r = 2..6) -> 180 + r;
// bad checksum 190, not confirmed 191, empty confirmation 192, device result 193; 199 for
// anything else.
int ExitStatusOfResult(int32_t result);
