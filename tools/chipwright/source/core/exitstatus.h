// The program's result codes and the process exit status of a run. A result is a hex-file code
// (128..147), an adapter code, an engine code or one of the application's own below. Those reach
// far beyond the 8 bits that a Linux exit status keeps (0x40000 would read as 0, success), so
// every code is folded into a small status that still tells a script what went wrong; the full
// code is traced and shown in the window.
#pragma once

#include <cstdint>

// The application's own result codes, beside the hex-file, adapter and engine codes. The status
// of each has a row in the exit-status tables of README and the manual: the DocumentTables test
// reads every constexpr int32_t of this header, given as a number, and fails where a row is
// missing. 160 (the "eeprom" option names no type of the list) is the batch window's
// EXIT_UNKNOWN_EEPROM, which alone sets it.

// The run needs a display and cannot open one; nothing else ran.
constexpr int32_t kExitNoDisplay = 1;
// Batch: an option value was refused before anything ran.
constexpr int32_t kExitBadOption = 199;
// Batch: the job was not started ("The job could not be started."): no signal watcher, no way for
// a signal or the job's notices to the GUI thread, a window that cannot be made, too few
// descriptors, no worker thread.
constexpr int32_t kExitJobNotStarted = 0x7F000000;

// 0 -> 0; 1..255 (hex-file codes and the application's codes above) -> the code; short read 170,
// verify mismatch 171, cancelled 172; transport failure r << 16 (r = 2..6) -> 180 + r;
// bad checksum 190, not confirmed 191, empty confirmation 192, device result 193; 199 for
// anything else (the worker not started among them).
int ExitStatusOfResult(int32_t result);
