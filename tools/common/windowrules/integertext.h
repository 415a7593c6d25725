// Integer and real numbers as the program's input fields read and show them: in base 16 with an
// optional "0x" prefix or in base 10, saturated rather than wrapped.
#pragma once

#include <cstdint>
#include <string>

// True when text is an acceptable (possibly partial) integer in base 16 or 10:
// blanks, one optional sign, in base 16 an optional "0x"/"0X", digits, blanks. Any
// other base is checked as base 10.
bool VerifyIntegerText(const char* text, int base);

// True when text, typed so far into a field of an unsigned quantity from 0 to highest, carries no
// sign ("-" or "+") and names no number above highest: a key that would make it so is refused, so
// that the field never shows a number other than the one it gives, nor a sign it does not take.
bool IntegerTextWithin(const char* text, int base, std::uint32_t highest);

// Leading blanks, optional sign, in base 16 an optional "0x", digits up to the first
// character that is none. No digit gives 0. Parsed in 64 bits, then saturated at the
// signed 32-bit range.
std::int32_t ParseInt32Text(const char* text, int base);

// The same digits as an unsigned 32-bit number: a negative text is negated modulo
// 2^32, a magnitude beyond the range saturates at 0xFFFFFFFF.
std::uint32_t ParseUInt32Text(const char* text, int base);

// Base 16: "0x" + upper-case hex digits ("0x-1" for -1); other bases 2..16: the
// digits alone; a base outside 2..16 formats in base 10.
std::string FormatIntText(std::int32_t value, int base);

// printf "%.*G" with the base as precision (16 significant digits in base 16).
std::string FormatRealText(double value, int base);
