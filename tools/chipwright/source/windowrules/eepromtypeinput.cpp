#include "eepromtypeinput.h"

#include "integertext.h"

std::string NewEEPromTypeName(const std::function<bool(const std::string&)>& taken)
{
    std::string name = "New";
    for (long n = 2; taken(name); ++n)
        name = "New" + std::to_string(n);
    return name;
}

int ChipEnableCodeOfText(const char* text)
{
    return ParseInt32Text(text, 10);
}
