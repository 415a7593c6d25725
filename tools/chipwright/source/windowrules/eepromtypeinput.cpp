/*
 * Turns the EEPROM type dialog's input into a free name for a new type, a chip-enable code, and
 * the text that refuses an edit. EEPromTypeRefusal checks each value against the ranges eeprom.h
 * gives and joins one line per value out of range through AddLine; an empty result means the type
 * can be stored.
 */
#include "eepromtypeinput.h"

#include "eeprom.h"
#include "i18n.h"
#include "integertext.h"

#include <autosprintf.h>

std::string NewEEPromTypeName(const std::function<bool(const std::string&)>& taken)
{
    std::string name = "New";
    // Tries names until one is free: with "New" and "New2" taken, the loop returns "New3".
    for (long n = 2; taken(name); ++n)
        name = "New" + std::to_string(n);
    return name;
}

int ChipEnableCodeOfText(const char* text)
{
    return ParseInt32Text(text, 10);
}

namespace
{
// Separates lines by a newline, so the text has no leading or trailing line break.
void AddLine(std::string& text, const std::string& line)
{
    if (!text.empty())
        text += '\n';
    text += line;
}

// Gives printf's %lld a long long whatever type int64_t is on the platform.
long long Wide(int64_t value)
{
    return static_cast<long long>(value);
}
} // namespace

std::string EEPromTypeRefusal(const EEPromTypeEdit& edit)
{
    std::string text;
    // A negative usage wraps here, so bitsUsable also tests the sign before trusting the range.
    const uint16_t usage = static_cast<uint16_t>(edit.chipEnableUsage);
    const char* usageText = ChipEnableUsageText(usage) != nullptr ? ChipEnableUsageText(usage) : "?";
    const EEPromValueRange bits = UsableAddressBitsRange(usage);
    const bool bitsUsable = edit.chipEnableUsage >= 0 && bits.Holds(edit.addressBits);
    if (!bitsUsable)
        AddLine(text,
                gnu::autosprintf(_("The used address field bits must be from %lld to %lld with the chip "
                                   "enable usage %s."),
                                 Wide(bits.first), Wide(bits.last), usageText));
    const EEPromValueRange pages = UsablePageSizeRange();
    if (!pages.Holds(edit.pageSize))
        AddLine(text, gnu::autosprintf(_("The size of page must be from %lld to %lld bytes."),
                                       Wide(pages.first), Wide(pages.last)));
    // The sizes depend on the addressing: named once that can be used.
    if (bitsUsable)
    {
        // The cast keeps the value, because bitsUsable held it within a range of address bits.
        const EEPromValueRange sizes = UsableSizeRange(static_cast<uint16_t>(edit.addressBits), usage);
        if (!sizes.Holds(edit.size))
            AddLine(text,
                    gnu::autosprintf(_("The size of EEPROM must be from %lld to %lld bytes with %lld used "
                                       "address field bits and the chip enable usage %s."),
                                     Wide(sizes.first), Wide(sizes.last), Wide(edit.addressBits), usageText));
    }
    // The timeout must fit a 16-bit field, from 0 to 65535 ms.
    if (edit.ackTimeout < 0 || edit.ackTimeout > UINT16_MAX)
        AddLine(text, gnu::autosprintf(_("The timeout must be from %lld to %lld ms."), 0LL,
                                       static_cast<long long>(UINT16_MAX)));
    return text;
}
