// The values the "EEPROM type list" dialog makes from its input: the name of a new type, the
// chip-enable usage code of a typed text, and what it refuses to store.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The name of a type made by "&New": "New", else "New2", "New3", ... the first one not taken.
std::string NewEEPromTypeName(const std::function<bool(const std::string&)>& taken);

// The chip-enable usage code of the edit values' text: its leading decimal number, 0 when there is
// none.
int ChipEnableCodeOfText(const char* text);

// The numbers of the edit values, wider than a type's fields, so that a value too large for its
// field is seen as typed rather than cut.
struct EEPromTypeEdit
{
    int64_t size;
    int64_t pageSize;
    int64_t addressBits;
    int chipEnableUsage;
    int64_t ackTimeout;
};

// One line for each value that a job could not use, or that a type's field cannot hold, naming
// the values that would do (the job's own rule, eeprom.h); empty when the type can be stored.
std::string EEPromTypeRefusal(const EEPromTypeEdit& edit);
