/*
 * Tests the EEPROM type editor's input rules: the first free name for a new type, the chip-enable
 * code read from text, and the refusal text for an edited type. The refusal is checked in English,
 * through the German catalogue, and against the job's own usability rule over a grid of address
 * formats, sizes and page sizes.
 */
#include "eepromtypeinput.h"

#include "eeprom.h"
#include "gettextlocale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <string>

namespace
{

TEST(EEPromEditorNames, NewNamesAndChipEnableCodes)
{
    std::set<std::string> taken;
    const auto isTaken = [&taken](const std::string& n) { return taken.count(n) != 0; };
    // "New" first, then the smallest free number from 2 upward: a gap is filled, so "New3" taken
    // with "New2" free gives "New2", and a free "New" wins over any number.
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
    // Leading blanks and digits are read; an empty or non-numeric text gives 0, and "3abc" gives
    // 3.
    const Case cases[] = {{"0", 0}, {"6", 6}, {" 5", 5}, {"", 0}, {"x", 0}, {"3abc", 3}};
    for (const Case& c : cases)
        EXPECT_EQ(ChipEnableCodeOfText(c.text), c.code) << c.text;
}

// Each value no job could use is refused with the values that would do: a page size of 0, a size
// of 0 (which a type would silently widen to its address space), a size beyond that space with
// its maximum, address bits the adapter cannot place, a time-out too large for its field.
TEST(EEPromEditorRefusals, EachUnusableValueNamesItsRange)
{
    // Expected texts shared by several cases below; a case's fields are size, page size, address
    // bits, chip-enable usage and time-out, as the failure message prints them.
    const std::string page = "The size of page must be from 1 to 65535 bytes.";
    const std::string size256 =
        "The size of EEPROM must be from 1 to 256 bytes with 8 used address field bits "
        "and the chip enable usage E2-E1-E0.";
    const struct
    {
        EEPromTypeEdit edit;
        std::string refusal;
    } cases[] = {
        {{256, 8, 8, CE_E2_E1_E0, 0}, ""},
        {{131072, 65535, 16, CE_A0_E1_E0, 65535}, ""},
        {{256, 0, 8, CE_E2_E1_E0, 0}, page},
        {{256, 65536, 8, CE_E2_E1_E0, 0}, page},
        {{256, -1, 8, CE_E2_E1_E0, 0}, page},
        {{0, 8, 8, CE_E2_E1_E0, 0}, size256},
        {{257, 8, 8, CE_E2_E1_E0, 0}, size256},
        {{INT_MAX, 8, 8, CE_E2_E1_E0, 0}, size256},
        {{131073, 8, 16, CE_A0_E1_E0, 0},
         "The size of EEPROM must be from 1 to 131072 bytes with 16 used address field bits and the chip "
         "enable "
         "usage A0-E1-E0."},
        {{1024, 16, 8, CE_E2_A1_A0, 0}, ""},
        {{1025, 16, 8, CE_E2_A1_A0, 0},
         "The size of EEPROM must be from 1 to 1024 bytes with 8 used address field bits and the chip enable "
         "usage E2-A1-A0."},
        {{256, 8, 0, CE_E2_E1_E0, 0},
         "The used address field bits must be from 1 to 16 with the chip enable usage E2-E1-E0."},
        {{256, 8, 17, CE_E2_E1_E0, 0},
         "The used address field bits must be from 1 to 16 with the chip enable usage E2-E1-E0."},
        {{4, 8, 2, CE_A0_E1_E0, 0},
         "The used address field bits must be from 3 to 16 with the chip enable usage A0-E1-E0."},
        {{256, 8, 8, CE_E2_E1_E0, 65536}, "The timeout must be from 0 to 65535 ms."},
        {{256, 8, 8, CE_E2_E1_E0, -1}, "The timeout must be from 0 to 65535 ms."},
        {{0, 0, 300, CE_E2_E1_E0, 70000},
         "The used address field bits must be from 1 to 16 with the chip enable usage E2-E1-E0.\n" + page +
             "\nThe timeout must be from 0 to 65535 ms."},
        {{0, 0, 8, CE_E2_E1_E0, 0}, page + "\n" + size256},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EEPromTypeRefusal(c.edit), c.refusal)
            << c.edit.size << "," << c.edit.pageSize << "," << c.edit.addressBits << ","
            << c.edit.chipEnableUsage << "," << c.edit.ackTimeout;
}

// The refusals are looked up in the catalogue, with the ranges put into the translated text.
TEST(EEPromEditorRefusals, InGerman)
{
    // SetLanguage returns 0 once the catalogue is in use; the language goes back to English so
    // later tests see English texts.
    ASSERT_EQ(g_oGetTextLocale.SetLanguage("de"), 0);
    const std::string refusal = EEPromTypeRefusal(EEPromTypeEdit{0, 0, 8, CE_E2_E1_E0, 0});
    g_oGetTextLocale.SetLanguage("en");
    EXPECT_EQ(refusal, "Die Seitengröße muss zwischen 1 und 65535 Bytes liegen.\nDie Größe des EEPROM muss "
                       "zwischen 1 und 256 Bytes liegen (bei 8 verwendeten Adressfeldbits und der Verwendung "
                       "der Chip-Enable-Bits E2-E1-E0).");
}

// The editor takes exactly what a job takes.
TEST(EEPromEditorRefusals, AgreeWithTheJobsRule)
{
    // Each of the six usages is tried with 0 to 20 address bits, sizes around the end of the
    // format's address space, and page sizes from 0 to 65535.
    for (uint16_t usage : {CE_E2_E1_E0, CE_E2_E1_A0, CE_E2_A1_A0, CE_A2_A1_A0, CE_A0_E1_E0, CE_A1_A0_E0})
    {
        for (int bits = 0; bits <= 20; ++bits)
        {
            const NorvexAddressFormat format = NorvexAddressFormat::Of(static_cast<uint32_t>(bits), usage);
            // The space is the highest address plus one, capped at INT_MAX so that space + 1 still
            // fits int64_t.
            const int64_t space =
                static_cast<int64_t>(std::min<uint64_t>(format.HighestAddress(), INT_MAX - 1)) + 1;
            for (int64_t size : {int64_t{0}, int64_t{1}, space - 1, space, space + 1, int64_t{INT_MAX}})
            {
                for (int page : {0, 1, 8, 65535})
                {
                    // A size outside int's range counts as unusable for the job, since
                    // IsUsableEEProm takes an int.
                    const bool job =
                        size >= 0 && size <= INT_MAX &&
                        IsUsableEEProm(static_cast<uint16_t>(page), static_cast<uint16_t>(format.Word()),
                                       static_cast<int>(size));
                    EXPECT_EQ(EEPromTypeRefusal(EEPromTypeEdit{size, page, bits, usage, 0}).empty(), job)
                        << "size " << size << " page " << page << " bits " << bits << " usage " << usage;
                }
            }
        }
    }
}
} // namespace
