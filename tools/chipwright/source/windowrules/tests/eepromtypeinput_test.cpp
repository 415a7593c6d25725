#include "eepromtypeinput.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{

TEST(EEPromEditorNames, NewNamesAndChipEnableCodes)
{
    std::set<std::string> taken;
    const auto isTaken = [&taken](const std::string& n) { return taken.count(n) != 0; };
    EXPECT_EQ(NewEEPromTypeName(isTaken), "New");
    taken = {"New"};
    EXPECT_EQ(NewEEPromTypeName(isTaken), "New2");
    taken = {"New", "New2"};
    EXPECT_EQ(NewEEPromTypeName(isTaken), "New3");
    taken = {"New", "New3"};
    EXPECT_EQ(NewEEPromTypeName(isTaken), "New2");
    taken = {"New2"};
    EXPECT_EQ(NewEEPromTypeName(isTaken), "New");

    struct Case
    {
        const char* text;
        int code;
    };
    const Case cases[] = {{"0", 0}, {"6", 6}, {" 5", 5}, {"", 0}, {"x", 0}, {"3abc", 3}};
    for (const Case& c : cases)
        EXPECT_EQ(ChipEnableCodeOfText(c.text), c.code) << c.text;
}
} // namespace
