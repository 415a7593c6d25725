// The values the "EEPROM type list" dialog makes from its input: the name of a new type and the
// chip-enable usage code of a typed text.
#pragma once

#include <functional>
#include <string>

// The name of a type made by "&New": "New", else "New2", "New3", ... the first one not taken.
std::string NewEEPromTypeName(const std::function<bool(const std::string&)>& taken);

// The chip-enable usage code of the edit values' text: its leading decimal number, 0 when there is
// none.
int ChipEnableCodeOfText(const char* text);
