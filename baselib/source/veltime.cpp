/*
 * Keeps durations (CVelTimeSpan) and points in time (CVelTime, CVelLocalTime) as signed 64-bit
 * tick counts of 10 ns each, with arithmetic that wraps instead of overflowing. A point in time
 * counts ticks from 01.01.0000 of the Gregorian calendar run backwards: dates are derived from the
 * day number, and DayNumber builds it back. CVelLocalTime stores UTC ticks plus a zone offset in
 * seconds, which its getters add and its setters subtract. Text runs through manipulators that
 * store a format number in the stream's iword storage; Write and Read follow that number, and
 * ToString/FromString use a classic-locale string stream. For Now, the local zone is looked up
 * with tzset/localtime_r and cached per minute.
 */
#include "veltime.h"

#include "velstring.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <iomanip>
#include <limits>
#include <sstream>

namespace
{

// Signed arithmetic that wraps like the hardware does, without undefined behaviour.
int64_t WrapAdd(int64_t a, int64_t b)
{
    // Going through uint64_t makes the add modulo 2^64, so INT64_MAX + 1 comes back as INT64_MIN
    // instead of being undefined.
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t WrapSub(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t WrapMul(int64_t a, int64_t b)
{
    // The low 64 bits of the product; used wherever a count of units becomes ticks.
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// The ticks of a duration given in parts, each taken as it is, the sum wrapping around: parts near
// the 32-bit limits leave the 64-bit range already as products.
int64_t PartsToTicks(int64_t days, int64_t hours, int64_t minutes, int64_t seconds, int64_t milliseconds,
                     int64_t microseconds, int64_t nanoseconds)
{
    // Each part is scaled and added on its own, so a negative part subtracts: days 1 and hours -1
    // give 23 hours of ticks.
    int64_t t = WrapMul(days, CVelTimeSpan::TICKS_PER_DAY);
    t = WrapAdd(t, WrapMul(hours, CVelTimeSpan::TICKS_PER_HOUR));
    t = WrapAdd(t, WrapMul(minutes, CVelTimeSpan::TICKS_PER_MINUTE));
    t = WrapAdd(t, WrapMul(seconds, CVelTimeSpan::TICKS_PER_SECOND));
    t = WrapAdd(t, WrapMul(milliseconds, CVelTimeSpan::TICKS_PER_MILLISECOND));
    t = WrapAdd(t, WrapMul(microseconds, CVelTimeSpan::TICKS_PER_MICROSECOND));
    // Nanoseconds enter as whole 10 ns ticks, truncated toward zero: 19 ns gives 1 tick and -19 ns
    // gives -1.
    return WrapAdd(t, nanoseconds / 10);
}

// The units a span or a point in time is truncated to: days, hours, minutes, seconds.
const int64_t TRUNCATION_UNITS[] = {CVelTimeSpan::TICKS_PER_DAY, CVelTimeSpan::TICKS_PER_HOUR,
                                    CVelTimeSpan::TICKS_PER_MINUTE, CVelTimeSpan::TICKS_PER_SECOND};

uint64_t Magnitude(int64_t v)
{
    // Unsigned negation turns INT64_MIN into 2^63, which no int64_t could hold.
    return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

bool IsDigit(int c)
{
    // Takes an int so that the EOF value from sgetc simply counts as no digit.
    return c >= '0' && c <= '9';
}

// The next character without taking it; EOF when the stream is not good, and at its end, which
// sets eofbit.
int NextChar(std::istream& is)
{
    // Reads the buffer directly, without a sentry, so no white space is skipped and only eofbit is
    // ever set here.
    if (!is.good())
        return std::char_traits<char>::eof();
    int c = is.rdbuf()->sgetc();
    if (c == std::char_traits<char>::eof())
        is.setstate(std::ios_base::eofbit);
    return c;
}

// As NextChar; a stream that reached its end fails on this read, as a standard extraction would.
int PeekChar(std::istream& is)
{
    // If eofbit was set by an earlier look, this read lies past the end, and failbit marks it as
    // an extraction would.
    if (!is.good() && !is.fail())
        is.setstate(std::ios_base::failbit);
    return NextChar(is);
}

void TakeChar(std::istream& is)
{
    // Advances the buffer only and leaves the state bits alone, so it is called only after
    // NextChar or PeekChar has seen a character.
    is.rdbuf()->sbumpc();
}

void SkipWhitespace(std::istream& is)
{
    for (;;)
    {
        const int c = NextChar(is);
        if (c == std::char_traits<char>::eof() || !IsWhitespaceChar(static_cast<char>(c)))
            return;
        TakeChar(is);
    }
}

int SpanFormatIndex()
{
    // A process-wide iword index, allocated once on first use; every stream's word starts at 0, so
    // a stream never given SpanFormat uses format 0.
    static const int index = std::ios_base::xalloc();
    return index;
}

int TimeFormatIndex()
{
    // An index apart from the span's, so one stream can carry a span format and a time format at
    // once; an unset word also means format 0.
    static const int index = std::ios_base::xalloc();
    return index;
}

// The text forms of spans and of points in time follow one rule: a manipulator (SpanFormat,
// TimeFormat) keeps its format in a word of the stream's own storage, the stream operators write
// and read through the value's Write and Read, and the string forms use the classic locale.
template <class Stream>
Stream& SetStreamFormat(Stream& stream, int index, int format)
{
    // The word belongs to this stream only, and the format stays in force for every later value on
    // it until another manipulator changes it.
    stream.iword(index) = format;
    return stream;
}

int GetStreamFormat(std::ios_base& stream, int index)
{
    return static_cast<int>(stream.iword(index));
}

template <class Value>
std::ostream& WriteValue(std::ostream& os, const Value& value)
{
    value.Write(os);
    return os;
}

template <class Value>
std::istream& ReadValue(std::istream& is, Value& value)
{
    value.Read(is);
    return is;
}

template <class Format, class Value>
std::string TextInFormat(const Value& value, int format)
{
    std::ostringstream os;
    // The classic locale keeps the text free of grouping or other characters that the global
    // locale might bring.
    os.imbue(std::locale::classic());
    os << Format(format) << value;
    return os.str();
}

// False when the text does not read as a value of that format.
template <class Format, class Value>
bool ReadTextInFormat(Value& value, int format, const std::string& text)
{
    std::istringstream is(text);
    is.imbue(std::locale::classic());
    is >> Format(format) >> value;
    // Failure covers a format that could not be read and any Read that set failbit; eofbit alone
    // at the end still counts as success.
    return !is.fail();
}

// Reads digits while the value stays within limit.
uint64_t ReadBoundedDigits(std::istream& is, uint64_t limit)
{
    uint64_t value = 0;
    for (;;)
    {
        const int c = NextChar(is);
        if (!IsDigit(c))
            break;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Stops before the digit that would take the value past limit and leaves that digit
        // unread. With limit INT64_MAX and the text 9223372036854775808, after 922337203685477580
        // the digit 8 meets (limit - 8) / 10 = 922337203685477579, so the 8 stays in the stream.
        if (value > (limit - digit) / 10)
            break;
        value = value * 10 + digit;
        TakeChar(is);
    }
    return value;
}

// Skips to the first digit, or to a sign directly followed by a digit. Returns false at the end.
bool SkipToNumber(std::istream& is, bool allowMinus, bool& negative)
{
    // Every character before the number is consumed, letters included, so ReadInt64 on "x=-42"
    // yields -42; without allowMinus a minus is just such a character, and "-5" reads as 5.
    negative = false;
    for (;;)
    {
        const int c = NextChar(is);
        if (c == std::char_traits<char>::eof())
            return false;
        if (IsDigit(c))
            return true;
        TakeChar(is);
        // A sign is consumed even when no digit follows it, and the scan then goes on: "+-7" drops
        // the plus and reads -7.
        if (c == '+' || (allowMinus && c == '-'))
        {
            // sgetc and not NextChar: the sign is already taken, only the character after it
            // decides, and EOF simply is no digit.
            int next = is.rdbuf()->sgetc();
            if (IsDigit(next))
            {
                negative = c == '-';
                return true;
            }
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------

int ReadDigits(std::istream& is, unsigned maxCount, unsigned* digitsRead, bool setFail)
{
    // Reads at most maxCount digits as a non-negative int and reports how many it took. With
    // setFail, a non-digit met before maxCount digits marks the stream failed, so only a full run
    // of maxCount digits, or one cut short by overflow, passes.
    int value = 0;
    unsigned count = 0;
    while (count < maxCount)
    {
        int c = PeekChar(is);
        if (!IsDigit(c))
        {
            if (setFail)
                is.setstate(std::ios_base::failbit);
            break;
        }
        // A digit that would overflow the int stays in the stream, like a non-digit.
        if (value > (std::numeric_limits<int>::max() - (c - '0')) / 10)
            break;
        TakeChar(is);
        value = value * 10 + (c - '0');
        ++count;
    }
    if (digitsRead)
        *digitsRead = count;
    return value;
}

void ExpectChar(std::istream& is, char expected, bool setFail)
{
    int c = PeekChar(is);
    // sgetc gives the character as an unsigned char value, so the expected char is compared in
    // that form; a separator above 127 would otherwise never match.
    if (c == static_cast<unsigned char>(expected))
        TakeChar(is);
    else if (setFail)
        is.setstate(std::ios_base::failbit);
}

void SkipNonDigit(std::istream& is)
{
    // Consumes at most one character, and only a non-digit; a digit or the end leaves the stream
    // as it is.
    int c = PeekChar(is);
    if (c != std::char_traits<char>::eof() && !IsDigit(c))
        TakeChar(is);
}

void WriteUInt64(std::ostream& os, uint64_t value)
{
    // Writes the value as up to three plain insertions: the part above 10^10, then seven and three
    // zero-padded digits. Example 12345678901234: 1234, then 5678901, then 234.
    constexpr uint64_t high = 10000000000ULL;
    bool written = false;
    if (value >= high)
    {
        os << value / high;
        written = true;
    }
    if (value >= 1000)
    {
        uint64_t middle = value % high / 1000;
        if (written)
            os << std::setw(7) << std::setfill('0');
        os << middle;
        written = true;
    }
    if (written)
        os << std::setw(3) << std::setfill('0');
    os << value % 1000;
}

void WriteInt64(std::ostream& os, int64_t value)
{
    // Sign written apart and the magnitude as unsigned, so INT64_MIN prints as
    // -9223372036854775808 without negating a signed value.
    if (value < 0)
        os << '-';
    WriteUInt64(os, Magnitude(value));
}

void ReadInt64(std::istream& is, int64_t& value)
{
    bool negative = false;
    value = 0;
    // No number before the end leaves value at 0 and the stream without failbit.
    if (!SkipToNumber(is, true, negative))
        return;
    // A negative value may reach one step further than a positive one.
    uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    uint64_t magnitude = ReadBoundedDigits(is, limit);
    // With a minus the limit is 2^63: the digits of INT64_MIN are taken in full, and 0 - 2^63
    // turns into INT64_MIN.
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

void ReadUInt64(std::istream& is, uint64_t& value)
{
    bool negative = false;
    value = 0;
    if (!SkipToNumber(is, false, negative))
        return;
    // A minus is skipped like any other character, so only the digits count.
    value = ReadBoundedDigits(is, std::numeric_limits<uint64_t>::max());
}

// ---------------------------------------------------------------------------------------------

CVelTimeSpan::CVelTimeSpan(int64_t milliseconds) : m_llTicks(WrapMul(milliseconds, TICKS_PER_MILLISECOND)) {}

// Microseconds from a uint32_t times ticks per microsecond stay within 64 bits, so only the
// millisecond product needs the wrapping multiply.
CVelTimeSpan::CVelTimeSpan(int64_t milliseconds, uint32_t microseconds, uint32_t nanoseconds)
    : m_llTicks(WrapAdd(WrapMul(milliseconds, TICKS_PER_MILLISECOND),
                        int64_t(microseconds) * TICKS_PER_MICROSECOND + nanoseconds / 10))
{
}

CVelTimeSpan::CVelTimeSpan(int32_t days, int32_t hours, int32_t minutes, int32_t seconds,
                           int32_t milliseconds, int32_t microseconds, int32_t nanoseconds)
{
    Set(days, hours, minutes, seconds, milliseconds, microseconds, nanoseconds);
}

void CVelTimeSpan::Set(int32_t days, int32_t hours, int32_t minutes, int32_t seconds, int32_t milliseconds,
                       int32_t microseconds, int32_t nanoseconds)
{
    m_llTicks = PartsToTicks(days, hours, minutes, seconds, milliseconds, microseconds, nanoseconds);
}

void CVelTimeSpan::Set(int64_t value, bool raw)
{
    // With raw the value is ticks; otherwise it is milliseconds, scaled with wrapping.
    m_llTicks = raw ? value : WrapMul(value, TICKS_PER_MILLISECOND);
}

CVelTimeSpan CVelTimeSpan::operator+(const CVelTimeSpan& o) const
{
    CVelTimeSpan r(*this);
    return r += o;
}

CVelTimeSpan CVelTimeSpan::operator-(const CVelTimeSpan& o) const
{
    CVelTimeSpan r(*this);
    return r -= o;
}

CVelTimeSpan& CVelTimeSpan::operator+=(const CVelTimeSpan& o)
{
    m_llTicks = WrapAdd(m_llTicks, o.m_llTicks);
    return *this;
}

CVelTimeSpan& CVelTimeSpan::operator-=(const CVelTimeSpan& o)
{
    m_llTicks = WrapSub(m_llTicks, o.m_llTicks);
    return *this;
}

CVelTimeSpan CVelTimeSpan::operator*(int64_t factor) const
{
    CVelTimeSpan r(*this);
    return r *= factor;
}

CVelTimeSpan& CVelTimeSpan::operator*=(int64_t factor)
{
    m_llTicks = WrapMul(m_llTicks, factor);
    return *this;
}

CVelTimeSpan CVelTimeSpan::operator/(int64_t divisor) const
{
    CVelTimeSpan r(*this);
    return r /= divisor;
}

CVelTimeSpan& CVelTimeSpan::operator/=(int64_t divisor)
{
    // A divisor of 0 leaves the span unchanged; other divisions truncate toward zero, so -15 ticks
    // / 2 gives -7.
    if (divisor == -1)
        m_llTicks = WrapSub(0, m_llTicks); // INT64_MIN / -1 would trap
    else if (divisor != 0)
        m_llTicks /= divisor;
    return *this;
}

CVelTimeSpan operator*(int64_t factor, const CVelTimeSpan& span)
{
    return span * factor;
}

int64_t CVelTimeSpan::GetTotalNanoseconds() const
{
    // Ticks are 10 ns each, so this wraps once the span passes about 292 years of nanoseconds.
    return WrapMul(m_llTicks, 10);
}

void CVelTimeSpan::GetTimeval(int32_t& seconds, int32_t& microseconds) const
{
    int64_t us = GetTotalMicroseconds();
    // Both parts truncate toward zero, so a negative span gives negative parts: -1.5 s gives -1
    // and -500000.
    seconds = static_cast<int32_t>(us / 1000000);
    microseconds = static_cast<int32_t>(us % 1000000);
}

void CVelTimeSpan::Truncate(int unit)
{
    if (unit < 0 || unit > 3)
        return;
    // Units 0 to 3 are day, hour, minute and second; the remainder takes the sign of the ticks, so
    // the span moves toward zero: -90 minutes truncated to hours give -60 minutes.
    m_llTicks -= m_llTicks % TRUNCATION_UNITS[unit];
}

void CVelTimeSpan::GetTicksString(std::string& text) const
{
    std::ostringstream os;
    os.imbue(std::locale::classic());
    // The full tick count in the classic locale, without grouping.
    WriteInt64(os, m_llTicks);
    text = os.str();
}

void CVelTimeSpan::Write(std::ostream& os) const
{
    int format = GetSpanFormat(os);
    // The minus sign comes before the format check, and every field below is taken from the
    // magnitude.
    if (m_llTicks < 0)
        os << '-';
    // Outside 0 to 7 a fixed error text is written in place of the value.
    if (format < 0 || format > 7)
    {
        os << "Fehler ";
        return;
    }
    const uint64_t t = Magnitude(m_llTicks);
    const uint64_t ms = TICKS_PER_MILLISECOND, us = TICKS_PER_MICROSECOND, s = TICKS_PER_SECOND,
                   min = TICKS_PER_MINUTE, h = TICKS_PER_HOUR, d = TICKS_PER_DAY;
    auto field = [&os](uint64_t value, int width)
    {
        os << std::setw(width) << std::setfill('0');
        WriteUInt64(os, value);
    };
    switch (format)
    {
    // Format 0 writes the total milliseconds and format 7 the total microseconds, both as single
    // numbers.
    case 0:
        WriteUInt64(os, t / ms);
        return;
    case 7:
        WriteUInt64(os, t / us);
        return;
    // Format 6 writes whole days, '#' and two-digit hours before minutes and seconds; the other
    // formats start from the total hours, unpadded, so 30 hours show as 30.
    case 6:
        WriteUInt64(os, t / d);
        os << '#';
        field(t % d / h, 2);
        break;
    default:
        WriteUInt64(os, t / h);
        break;
    }
    // The fields after the hours, of which format 1 to 5 writes as many, and format 6 two.
    const struct
    {
        char separator;
        uint64_t value;
        int width;
    } fields[] = {{':', t % h / min, 2},
                  {':', t % min / s, 2},
                  {'.', t % s / ms, 3},
                  {'.', t % ms / us, 3},
                  {'.', t % us * 10, 3}};
    // Format n from 1 to 5 writes the first n fields: 1 h 2 min 3.004 s gives 1:02 in format 1 and
    // 1:02:03.004 in format 3. The last field holds nanoseconds in tens, so 5 ticks show as .050.
    const int count = format == 6 ? 2 : format;
    for (int i = 0; i < count; ++i)
    {
        os << fields[i].separator;
        field(fields[i].value, fields[i].width);
    }
}

void CVelTimeSpan::Read(std::istream& is)
{
    // Cleared first, so an unknown format or a failed read leaves the span at 0.
    m_llTicks = 0;
    int format = GetSpanFormat(is);
    // Formats 0 and 7 read one signed integer by standard extraction, as milliseconds or as
    // microseconds.
    if (format == 0 || format == 7)
    {
        // Into a temporary: a failed extraction must leave the span at 0.
        int64_t value = 0;
        if (is >> value)
            Set(format == 0 ? WrapMul(value, TICKS_PER_MILLISECOND) : WrapMul(value, TICKS_PER_MICROSECOND),
                true);
        return;
    }
    int days = 0, hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
    switch (format)
    {
    // Format 6 reads up to four digits of days and '#', then goes on like formats 1 to 3; a
    // missing separator sets failbit, and the reads after it find nothing.
    case 6:
        days = ReadDigits(is, 4);
        ExpectChar(is, '#', true);
        [[fallthrough]];
    case 1:
    case 2:
    case 3:
        hours = ReadDigits(is, 2);
        ExpectChar(is, ':', true);
        minutes = ReadDigits(is, 2);
        // Format 1 ends after the minutes, 2 after the seconds and 3 after the milliseconds; no
        // sign is read.
        if (format == 1)
            break;
        ExpectChar(is, ':', true);
        seconds = ReadDigits(is, 2);
        if (format != 3)
            break;
        ExpectChar(is, '.', true);
        milliseconds = ReadDigits(is, 3);
        break;
    // Formats 4 and 5 and any format outside 0 to 7 are not read: the span stays 0 and the stream
    // is untouched.
    default:
        return;
    }
    // Sets from the parts read even after a failure: "01:30" in format 2 fails at the second ':'
    // and keeps 1 h 30 min.
    Set(days, hours, minutes, seconds, milliseconds);
}

std::ostream& operator<<(std::ostream& os, const SpanFormat& f)
{
    // Stores the format and returns the stream, so a manipulator chains as os << SpanFormat(3) <<
    // span.
    return SetStreamFormat(os, SpanFormatIndex(), f.m_iFormat);
}

std::istream& operator>>(std::istream& is, const SpanFormat& f)
{
    return SetStreamFormat(is, SpanFormatIndex(), f.m_iFormat);
}

int GetSpanFormat(std::ios_base& stream)
{
    return GetStreamFormat(stream, SpanFormatIndex());
}

std::ostream& operator<<(std::ostream& os, const CVelTimeSpan& span)
{
    return WriteValue(os, span);
}

std::istream& operator>>(std::istream& is, CVelTimeSpan& span)
{
    return ReadValue(is, span);
}

std::string ToString(const CVelTimeSpan& span, int format)
{
    // A fresh stream for each call, so the format never stays on a caller's stream.
    return TextInFormat<SpanFormat>(span, format);
}

bool FromString(CVelTimeSpan& span, int format, const std::string& text)
{
    // On false the span keeps whatever Read stored before the failure.
    return ReadTextInFormat<SpanFormat>(span, format, text);
}

// ---------------------------------------------------------------------------------------------

bool IsLeapYear(int64_t year)
{
    // The Gregorian rule, also for years before the calendar existed: 1900 is no leap year, 2000
    // is.
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int64_t year, int month)
{
    static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 0 for a month outside 1 to 12.
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : lengths[month - 1];
}

int64_t LeapDaysBefore(int64_t year)
{
    if (year < 0)
        year = -year;
    // For a year above 0, the number of leap years from 0 to year - 1, with year 0 counted as one:
    // year 1 gives 1, and year 101 gives 25, as 100 is skipped.
    return (year + 3) / 4 - (year - 1) / 100 + (year - 1) / 400;
}

int64_t DayNumber(int64_t year, int month, int day)
{
    // Day 0 is 01.01.0000: whole years of 365 days plus their leap days, then the months before,
    // then the day. For 01.03.0000 this is 0 + 0 + 31 + 29 + 0 = 60.
    int64_t n = year * 365 + LeapDaysBefore(year);
    // Months above 12 add no further days, and a month below 1 adds none.
    for (int m = 1; m < month && m <= 12; ++m)
        n += DaysInMonth(year, m);
    return n + day - 1;
}

void DateFromDayNumber(int64_t dayNumber, int64_t& year, int& month, int& day)
{
    // Counted in 400-year eras from 01.03.0000, so that the leap day ends each year.
    const int64_t z = dayNumber - 60; // 60 = days from 01.01.0000 to 01.03.0000
    // Floor division into 400-year eras of 146097 days, so negative day numbers fall into era -1
    // or below.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Year of the era, 0 to 399: the three corrections take out the leap days added every 4, 100
    // and 400 years, so that a plain division by 365 fits.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March (0 = March), using the pattern of 153 days to every 5 months.
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the next calendar year. Traced for day 0: z = -60, era -1,
    // doe 146037, yoe 399, doy 306, mp 10, day 1, month 1, year 0.
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

int WeekdayOf(int64_t year, int month, int day)
{
    // 0 stands for Monday: 01.01.0001 is day 366, and (366 + 5) % 7 = 0; the correction keeps
    // negative day numbers in 0 to 6.
    int64_t w = (DayNumber(year, month, day) + 5) % 7;
    return static_cast<int>(w < 0 ? w + 7 : w);
}

int FirstWeekdayInMonth(int month, int64_t year, int weekday)
{
    int first = WeekdayOf(year, month, 1);
    // The distance to the wanted weekday, kept in 0 to 6 even when the difference is negative:
    // with a Wednesday (2) on the 1st and Monday (0) wanted, (-2 % 7 + 7) % 7 = 5, so the 6th.
    return 1 + ((weekday - first) % 7 + 7) % 7;
}

int NthWeekdayInMonth(int month, int64_t year, int weekday, int n)
{
    int day = FirstWeekdayInMonth(month, year, weekday);
    int last = DaysInMonth(year, month);
    // Steps by weeks only while the next one still lies in the month, so an n above the month's
    // count gives the last such weekday, and an n of 1 or less gives the first.
    for (int i = 1; i < n && day + 7 <= last; ++i)
        day += 7;
    return day;
}

// ---------------------------------------------------------------------------------------------

namespace
{

int Clamp(int32_t v, int low, int high)
{
    return v < low ? low : (v > high ? high : v);
}

int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    // Rounds toward minus infinity: FloorDiv(-1, ticks per day) is -1, the day before day 0, where
    // plain division gives 0.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Item codes of the time formats.
enum
{
    T_DAY,
    T_MONTH,
    T_YEAR,
    T_YEAR2,
    T_HOUR,
    T_MINUTE,
    T_SECOND,
    T_MS,
    T_US,
    T_NS,
    T_DOT,
    T_SLASH,
    T_COLON,
    T_SKIP,
    T_BLANK,
    T_END,
    T_DASH
};

constexpr int TIME_FORMATS = 12;
// One row per format, taken item by item up to T_END, or to the 17th item where the row is full,
// as in format 4; shorter rows are zero-padded past T_END.
const int FORMAT_ITEMS[TIME_FORMATS][17] = {
    {T_DAY, T_DOT, T_MONTH, T_DOT, T_YEAR, T_BLANK, T_HOUR, T_COLON, T_MINUTE, T_COLON, T_SECOND, T_DOT, T_MS,
     T_END},
    {T_DAY, T_DOT, T_MONTH, T_DOT, T_YEAR, T_BLANK, T_HOUR, T_COLON, T_MINUTE, T_COLON, T_SECOND, T_END},
    {T_DAY, T_DOT, T_MONTH, T_DOT, T_YEAR, T_END},
    {T_DAY, T_DOT, T_MONTH, T_DOT, T_YEAR, T_BLANK, T_HOUR, T_COLON, T_MINUTE, T_COLON, T_SECOND, T_DOT, T_MS,
     T_DOT, T_US, T_END},
    {T_DAY, T_DOT, T_MONTH, T_DOT, T_YEAR, T_BLANK, T_HOUR, T_COLON, T_MINUTE, T_COLON, T_SECOND, T_DOT, T_MS,
     T_DOT, T_US, T_DOT, T_NS},
    {T_HOUR, T_COLON, T_MINUTE, T_COLON, T_SECOND, T_END},
    {T_MONTH, T_SLASH, T_DAY, T_SLASH, T_YEAR, T_BLANK, T_HOUR, T_COLON, T_MINUTE, T_COLON, T_SECOND, T_END},
    {T_MONTH, T_SLASH, T_DAY, T_SLASH, T_YEAR, T_BLANK, T_END},
    {T_YEAR, T_DASH, T_MONTH, T_DASH, T_DAY, T_BLANK, T_END},
    {T_HOUR, T_COLON, T_MINUTE, T_COLON, T_SECOND, T_DOT, T_MS, T_END},
    {T_YEAR, T_DASH, T_MONTH, T_DASH, T_DAY, T_BLANK, T_HOUR, T_COLON, T_MINUTE, T_COLON, T_SECOND, T_DOT,
     T_MS, T_END},
    {T_DAY, T_BLANK, T_MONTH, T_BLANK, T_YEAR2, T_BLANK, T_HOUR, T_COLON, T_MINUTE, T_COLON, T_SECOND, T_END},
};

// What each item is, by its code: a number of so many digits (the codes up to T_NS, whose values
// a point in time gives and takes in that order), or a separator written as its character.
struct FormatItem
{
    int digits;
    char separator;
};
const FormatItem FORMAT_ITEM_KINDS[T_DASH + 1] = {
    {2, 0},   // T_DAY
    {2, 0},   // T_MONTH
    {4, 0},   // T_YEAR
    {2, 0},   // T_YEAR2
    {2, 0},   // T_HOUR
    {2, 0},   // T_MINUTE
    {2, 0},   // T_SECOND
    {3, 0},   // T_MS
    {3, 0},   // T_US
    {3, 0},   // T_NS
    {0, '.'}, // T_DOT
    {0, '/'}, // T_SLASH
    {0, ':'}, // T_COLON
    {0, 0},   // T_SKIP: written as nothing, read as one character that is no digit
    {0, ' '}, // T_BLANK: read as any run of white space
    {0, 0},   // T_END
    {0, '-'}, // T_DASH
};

const char* const MONTH_NAMES[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Set by SetTimeErrorHook; null while no hook is set, and loaded anew for each report.
std::atomic<VelTimeErrorHook> g_errorHook{nullptr};
thread_local bool t_inErrorHook = false;

void ReportError(const std::string& text)
{
    VelTimeErrorHook hook = g_errorHook.load();
    // A report made while the hook runs on the same thread is dropped, so a hook that itself sets
    // a zone out of range does not recurse.
    if (!hook || t_inErrorHook)
        return;
    t_inErrorHook = true;
    hook(text);
    t_inErrorHook = false;
}

void ReportZoneOutOfRange(int32_t zoneHours)
{
    ReportError("CVelLocalTime: Timezone im ung\xc3\xbcltigen Bereich: " + std::to_string(zoneHours));
}

// A zone offset in seconds kept within 32 bits, so that its products in ticks stay within 64.
int64_t ClampZoneSeconds(int64_t seconds)
{
    return std::max<int64_t>(-INT32_MAX, std::min<int64_t>(INT32_MAX, seconds));
}

} // namespace

CVelTime::CVelTime(int64_t milliseconds) : m_oTicks(milliseconds), m_bValid(true) {}

CVelTime::CVelTime(int32_t day, int32_t month, int32_t year, int32_t hour, int32_t minute, int32_t second,
                   int32_t millisecond, int32_t microsecond, int32_t nanosecond)
{
    Set(day, month, year, hour, minute, second, millisecond, microsecond, nanosecond);
}

CVelTime::CVelTime(const std::string& text, int format)
{
    // The result of the read is not returned; Read itself marks the time invalid when the stream
    // fails.
    ReadTextInFormat<TimeFormat>(*this, format, text);
}

int64_t CVelTime::GetMilliseconds() const
{
    return m_oTicks.GetTotalMilliseconds();
}

int64_t CVelTime::GetTicks() const
{
    return m_oTicks.GetTicks();
}

void CVelTime::SetMilliseconds(int64_t milliseconds)
{
    m_oTicks.Set(milliseconds, false);
}

void CVelTime::SetTicks(int64_t ticks)
{
    m_oTicks.Set(ticks, true);
}

void CVelTime::Set(int32_t day, int32_t month, int32_t year, int32_t hour, int32_t minute, int32_t second,
                   int32_t millisecond, int32_t microsecond, int32_t nanosecond)
{
    // Each field is clamped into its range for the stored ticks, while m_bValid judges the fields
    // as given: 31.02.2023 is stored as 28.02.2023 and marked invalid.
    const int m = Clamp(month, 1, 12);
    // The day is bounded after the month is clamped, so month 13 is taken as December with up to
    // 31 days.
    const int d = Clamp(day, 1, DaysInMonth(year, m));
    SetTicks(PartsToTicks(DayNumber(year, m, d), Clamp(hour, 0, 23), Clamp(minute, 0, 59),
                          Clamp(second, 0, 59), Clamp(millisecond, 0, 999), Clamp(microsecond, 0, 999),
                          Clamp(nanosecond, 0, 999)));
    m_bValid = month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) && hour >= 0 &&
               hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 && millisecond >= 0 &&
               millisecond <= 999 && microsecond >= 0 && microsecond <= 999 && nanosecond >= 0 &&
               nanosecond <= 999;
}

void CVelTime::GetDate(int& year, int& month, int& day) const
{
    int64_t y = 0;
    // Floor division, so a time before day 0 maps to the day before it, not to day 0.
    DateFromDayNumber(FloorDiv(GetTicks(), CVelTimeSpan::TICKS_PER_DAY), y, month, day);
    year = static_cast<int>(y);
}

int CVelTime::GetYear() const
{
    int y, m, d;
    GetDate(y, m, d);
    return y;
}

int CVelTime::GetMonth() const
{
    int y, m, d;
    GetDate(y, m, d);
    return m;
}

int CVelTime::GetDay() const
{
    int y, m, d;
    GetDate(y, m, d);
    return d;
}

int CVelTime::GetWeekday() const
{
    // Same numbering as WeekdayOf, 0 for Monday, taken straight from the day number.
    int64_t w = (FloorDiv(GetTicks(), CVelTimeSpan::TICKS_PER_DAY) + 5) % 7;
    return static_cast<int>(w < 0 ? w + 7 : w);
}

int64_t CVelTime::GetTotalMonths() const
{
    int y, m, d;
    GetDate(y, m, d);
    // Months counted from year 0: December 0000 gives 12, January 0001 gives 13.
    return int64_t(y) * 12 + m;
}

int CVelTime::GetHour() const
{
    // Hour, minute, second and millisecond are taken from the total milliseconds with truncating
    // division and remainder.
    return static_cast<int>(GetMilliseconds() / 3600000 % 24);
}

int CVelTime::GetMinute() const
{
    return static_cast<int>(GetMilliseconds() / 60000 % 60);
}

int CVelTime::GetSecond() const
{
    return static_cast<int>(GetMilliseconds() / 1000 % 60);
}

int CVelTime::GetMillisecond() const
{
    return static_cast<int>(GetMilliseconds() % 1000);
}

int CVelTime::GetMicrosecond() const
{
    // Ticks / 100 are whole microseconds, one tick being 10 ns; the last three digits are kept.
    return static_cast<int>(GetTicks() / 100 % 1000);
}

int CVelTime::GetNanosecond() const
{
    // The ticks below a microsecond, in tens of nanoseconds, scaled to nanoseconds: 37 such ticks
    // give 370.
    return static_cast<int>(GetTicks() % 100 * 10);
}

int64_t CVelTime::GetTotalMicroseconds() const
{
    return GetTicks() / 100;
}

void CVelTime::GetUnixTimeval(int64_t& seconds, int32_t& microseconds) const
{
    // Ticks since 1970 in whole microseconds, truncated toward zero, then split into seconds and
    // the rest.
    int64_t us = WrapSub(m_oTicks.GetTicks(), UNIX_EPOCH_TICKS) / CVelTimeSpan::TICKS_PER_MICROSECOND;
    seconds = us / 1000000;
    microseconds = static_cast<int32_t>(us % 1000000);
}

void CVelTime::SetSince1970(uint64_t microseconds)
{
    // Starts from 01.01.1970 00:00, which also marks the time valid, then adds the microseconds as
    // ticks.
    Set(1, 1, 1970);
    SetTicks(WrapAdd(GetTicks(),
                     WrapMul(static_cast<int64_t>(microseconds), CVelTimeSpan::TICKS_PER_MICROSECOND)));
}

CVelTime CVelTime::UtcNow()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Microseconds since 1970 from the real-time clock; nanoseconds below a microsecond are
    // dropped.
    int64_t us = int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    CVelTime t;
    t.m_oTicks.Set(UNIX_EPOCH_TICKS + us * CVelTimeSpan::TICKS_PER_MICROSECOND, true);
    t.m_bValid = true;
    return t;
}

CVelTime& CVelTime::operator+=(const CVelTimeSpan& span)
{
    // Works in whole milliseconds, so the result has no ticks below a millisecond; AddPrecise
    // keeps them.
    SetMilliseconds(WrapAdd(GetMilliseconds(), span.GetTotalMilliseconds()));
    return *this;
}

CVelTime& CVelTime::operator-=(const CVelTimeSpan& span)
{
    SetMilliseconds(WrapSub(GetMilliseconds(), span.GetTotalMilliseconds()));
    return *this;
}

void CVelTime::AddPrecise(const CVelTimeSpan& span)
{
    SetTicks(WrapAdd(GetTicks(), span.GetTicks()));
}

void CVelTime::SubtractPrecise(const CVelTimeSpan& span)
{
    SetTicks(WrapSub(GetTicks(), span.GetTicks()));
}

CVelTime CVelTime::PlusPrecise(const CVelTimeSpan& span) const
{
    CVelTime r;
    // The new time keeps this time's validity flag.
    r.m_oTicks.Set(WrapAdd(GetTicks(), span.GetTicks()), true);
    r.m_bValid = m_bValid;
    return r;
}

CVelTime CVelTime::MinusPrecise(const CVelTimeSpan& span) const
{
    // The span is negated by a wrapping subtraction, so subtracting goes through the same tick
    // add.
    return PlusPrecise(CVelTimeSpan() - span);
}

void CVelTime::Add(uint32_t days, uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t milliseconds,
                   uint32_t microseconds, uint32_t nanoseconds)
{
    // The unsigned parts widen to int64_t before scaling, so a value above INT32_MAX still counts
    // as positive.
    SetTicks(WrapAdd(GetTicks(),
                     PartsToTicks(days, hours, minutes, seconds, milliseconds, microseconds, nanoseconds)));
}

void CVelTime::Subtract(uint32_t days, uint32_t hours, uint32_t minutes, uint32_t seconds,
                        uint32_t milliseconds, uint32_t microseconds, uint32_t nanoseconds)
{
    SetTicks(WrapSub(GetTicks(),
                     PartsToTicks(days, hours, minutes, seconds, milliseconds, microseconds, nanoseconds)));
}

void CVelTime::Truncate(int unit)
{
    int64_t ticks = GetTicks();
    switch (unit)
    {
    // Units 1 and 2 go back to 00:00 on the first of the year or of the month; units 3 to 6 go to
    // the start of the day, hour, minute or second.
    case 1:
    case 2:
    {
        int y, m, d;
        GetDate(y, m, d);
        // With month 1, DayNumber gives 1 January of that year.
        ticks = WrapMul(DayNumber(y, unit == 1 ? 1 : m, 1), CVelTimeSpan::TICKS_PER_DAY);
        break;
    }
    case 3:
    case 4:
    case 5:
    case 6:
    {
        // Toward the past, also before day 0.
        const int64_t step = TRUNCATION_UNITS[unit - 3];
        ticks = FloorDiv(ticks, step) * step;
        break;
    }
    default:
        return;
    }
    SetTicks(ticks);
}

void CVelTime::Write(std::ostream& os) const
{
    const int format = GetTimeFormat(os);
    // An unknown format writes nothing.
    if (format < 0 || format >= TIME_FORMATS)
        return;
    int year, month, day;
    GetDate(year, month, day);
    // Indexed by the item codes T_DAY to T_NS; the two-digit year stays in 0 to 99 for negative
    // years too, as -1 gives 99.
    const int64_t values[T_NS + 1] = {day,
                                      month,
                                      year,
                                      (year % 100 + 100) % 100,
                                      GetHour(),
                                      GetMinute(),
                                      GetSecond(),
                                      GetMillisecond(),
                                      GetMicrosecond(),
                                      GetNanosecond()};
    auto number = [&os, &values](int item)
    { os << std::setw(FORMAT_ITEM_KINDS[item].digits) << std::setfill('0') << values[item]; };
    // Format 11 is written in its own shape: unpadded day, English month abbreviation, two-digit
    // year and hh:mm with a fixed offset text; its table row serves only reading.
    if (format == 11)
    {
        os << day << ' ' << MONTH_NAMES[month - 1] << ' ';
        number(T_YEAR2);
        os << ' ';
        number(T_HOUR);
        os << ':';
        number(T_MINUTE);
        os << " +0100";
        os.flush();
        return;
    }
    // Stops at T_END; T_SKIP has no character and writes nothing.
    for (int item : FORMAT_ITEMS[format])
    {
        if (item == T_END)
            return;
        if (item <= T_NS)
            number(item);
        else if (FORMAT_ITEM_KINDS[item].separator != 0)
            os << FORMAT_ITEM_KINDS[item].separator;
    }
}

void CVelTime::Read(std::istream& is)
{
    // Leading white space is skipped before the first item.
    SkipWhitespace(is);
    const int format = GetTimeFormat(is);
    if (format < 0 || format >= TIME_FORMATS)
        return;
    int v[T_NS + 1] = {};
    for (int item : FORMAT_ITEMS[format])
    {
        if (item == T_END)
            break;
        if (item == T_YEAR2)
        {
            const int y = ReadDigits(is, FORMAT_ITEM_KINDS[item].digits);
            // Two-digit years below 46 are taken as 20xx and the rest as 19xx: 45 gives 2045, 46
            // gives 1946.
            v[T_YEAR] = y < 46 ? y + 2000 : y + 1900;
        }
        else if (item <= T_NS)
            v[item] = ReadDigits(is, FORMAT_ITEM_KINDS[item].digits);
        else if (item == T_SKIP)
            SkipNonDigit(is);
        else if (item == T_BLANK)
            SkipWhitespace(is);
        else
            ExpectChar(is, FORMAT_ITEM_KINDS[item].separator, false);
    }
    // Stored even when the stream failed: fields read before the failure remain, and the rest
    // clamp from 0, so a missing month becomes January.
    Set(v[T_DAY], v[T_MONTH], v[T_YEAR], v[T_HOUR], v[T_MINUTE], v[T_SECOND], v[T_MS], v[T_US], v[T_NS]);
    if (is.fail())
    {
        // Leaves failbit as the only state bit, dropping eofbit and badbit, and marks the time
        // invalid.
        is.clear(std::ios_base::failbit);
        m_bValid = false;
    }
}

CVelTimeSpan operator-(const CVelTime& a, const CVelTime& b)
{
    CVelTimeSpan r;
    // The difference of the universal ticks at full precision, wrapping, unlike the
    // millisecond-based operators that add a span to a time.
    r.Set(WrapSub(a.GetUniversalTicks(), b.GetUniversalTicks()), true);
    return r;
}

CVelTime operator+(const CVelTime& t, const CVelTimeSpan& span)
{
    CVelTime r(t);
    return r += span;
}

CVelTime operator-(const CVelTime& t, const CVelTimeSpan& span)
{
    CVelTime r(t);
    return r -= span;
}

std::ostream& operator<<(std::ostream& os, const TimeFormat& f)
{
    return SetStreamFormat(os, TimeFormatIndex(), f.m_iFormat);
}

std::istream& operator>>(std::istream& is, const TimeFormat& f)
{
    return SetStreamFormat(is, TimeFormatIndex(), f.m_iFormat);
}

int GetTimeFormat(std::ios_base& stream)
{
    return GetStreamFormat(stream, TimeFormatIndex());
}

std::ostream& operator<<(std::ostream& os, const CVelTime& t)
{
    return WriteValue(os, t);
}

std::istream& operator>>(std::istream& is, CVelTime& t)
{
    return ReadValue(is, t);
}

std::string ToString(const CVelTime& t)
{
    // Format 0: date, time and milliseconds.
    return ToString(t, 0);
}

std::string ToString(const CVelTime& t, int format)
{
    return TextInFormat<TimeFormat>(t, format);
}

bool FromString(CVelTime& t, int format, const std::string& text)
{
    return ReadTextInFormat<TimeFormat>(t, format, text);
}

// ---------------------------------------------------------------------------------------------

CVelLocalTime::CVelLocalTime(int64_t localMilliseconds, int32_t zoneHours)
{
    // The zone is set first, because SetMilliseconds subtracts its offset to store UTC.
    SetTimeZone(zoneHours);
    SetMilliseconds(localMilliseconds);
}

CVelLocalTime::CVelLocalTime(int32_t day, int32_t month, int32_t year, int32_t hour, int32_t minute,
                             int32_t second, int32_t millisecond, int32_t zoneHours)
{
    SetTimeZone(zoneHours);
    Set(day, month, year, hour, minute, second, millisecond);
}

CVelLocalTime::CVelLocalTime(int32_t day, int32_t month, int32_t year, int32_t hour, int32_t minute,
                             int32_t second, int32_t millisecond, int32_t microsecond, int32_t nanosecond,
                             int32_t zoneHours)
{
    SetTimeZone(zoneHours);
    Set(day, month, year, hour, minute, second, millisecond, microsecond, nanosecond);
}

CVelLocalTime::CVelLocalTime(const std::string& text, int format, int32_t zoneHours)
{
    // Stored directly, without the range report that SetTimeZone makes.
    StoreZoneSeconds(static_cast<int32_t>(ClampZoneSeconds(int64_t(zoneHours) * 3600)));
    ReadTextInFormat<TimeFormat>(*this, format, text);
}

int64_t CVelLocalTime::GetMilliseconds() const
{
    // m_oTicks holds UTC: the getters add the zone offset and the setters subtract it, both with
    // wrapping.
    return WrapAdd(m_oTicks.GetTotalMilliseconds(), int64_t(m_iZoneSeconds) * 1000);
}

int64_t CVelLocalTime::GetTicks() const
{
    return WrapAdd(m_oTicks.GetTicks(), int64_t(m_iZoneSeconds) * CVelTimeSpan::TICKS_PER_SECOND);
}

void CVelLocalTime::SetMilliseconds(int64_t milliseconds)
{
    m_oTicks.Set(WrapSub(milliseconds, int64_t(m_iZoneSeconds) * 1000), false);
}

void CVelLocalTime::SetTicks(int64_t ticks)
{
    m_oTicks.Set(WrapSub(ticks, int64_t(m_iZoneSeconds) * CVelTimeSpan::TICKS_PER_SECOND), true);
}

void CVelLocalTime::SetTimeZone(int32_t zoneHours)
{
    // A zone out of range is reported through the hook, and still applied.
    if (zoneHours < MIN_ZONE || zoneHours > MAX_ZONE)
        ReportZoneOutOfRange(zoneHours);
    // Example zoneHours 700000: 2.52e9 seconds clamp to 2147483647, StoreZoneSeconds makes that
    // 596523 hours, and the next line restores 700000.
    StoreZoneSeconds(static_cast<int32_t>(ClampZoneSeconds(int64_t(zoneHours) * 3600)));
    // The hours as given, even where their seconds had to be bounded.
    m_iTimeZone = zoneHours;
}

void CVelLocalTime::SetTimeZoneSeconds(int32_t zoneSeconds)
{
    // The reported hours truncate toward zero: 19800 s is reported as 5.
    if (zoneSeconds < MIN_ZONE * 3600 || zoneSeconds > MAX_ZONE * 3600)
        ReportZoneOutOfRange(zoneSeconds / 3600);
    StoreZoneSeconds(zoneSeconds);
}

void CVelLocalTime::StoreZoneSeconds(int32_t zoneSeconds)
{
    m_iZoneSeconds = zoneSeconds;
    // Hours truncate toward zero, so an offset of 5.5 h reads back as 5 while m_iZoneSeconds keeps
    // 19800.
    m_iTimeZone = zoneSeconds / 3600;
}

void CVelLocalTime::SetTimeZoneKeepLocal(int32_t zoneHours)
{
    // The local wall-clock time survives and UTC shifts: 12:00 local at +1 (11:00 UTC) becomes
    // 12:00 at +2 (10:00 UTC).
    const int64_t local = GetTicks();
    SetTimeZone(zoneHours);
    SetTicks(local);
}

void CVelLocalTime::SetCurrentTimeZone()
{
    // Stored without the range report; each call looks the zone up again.
    StoreZoneSeconds(GetCurrentTimeZoneSeconds());
}

namespace
{
// The zone of the current minute in seconds, packed as (minute << 20) | (seconds + 2^19);
// kNoZone when it must be looked up again. Every trace message is stamped with Now(), and
// tzset() rereads the zone rules each time, so the lookup is made once a minute (zone changes
// fall on whole minutes) or after an explicit lookup, which may follow a change of TZ.
constexpr int64_t kNoZone = INT64_MIN;
constexpr int kZoneBits = 20;
constexpr int64_t kZoneBias = int64_t(1) << (kZoneBits - 1);
std::atomic<int64_t> g_nowZone{kNoZone};

int ZoneOfNow(std::time_t when)
{
    // Whole minutes since 1970, truncated toward zero.
    const int64_t minute = static_cast<int64_t>(when) / 60;
    const int64_t cached = g_nowZone.load(std::memory_order_relaxed);
    if (cached != kNoZone && (cached >> kZoneBits) == minute)
        return static_cast<int>((cached & ((int64_t(1) << kZoneBits) - 1)) - kZoneBias);
    // GetTimeZoneSecondsAt clears the cache itself, so the store below has to come after it.
    const int zone = GetTimeZoneSecondsAt(when);
    // Cached only for minutes from 1970 on and zones that fit the 20-bit field, so every cached
    // word is non-negative and never equals kNoZone.
    if (minute >= 0 && zone >= -kZoneBias && zone < kZoneBias)
        g_nowZone.store((minute << kZoneBits) | (zone + kZoneBias), std::memory_order_relaxed);
    return zone;
}
} // namespace

CVelLocalTime CVelLocalTime::Now()
{
    const CVelTime utc = UtcNow();
    CVelLocalTime t;
    const int64_t ticks = utc.GetUniversalTicks();
    // Rounded down to a whole millisecond before it is stored.
    t.m_oTicks.Set(ticks - ticks % CVelTimeSpan::TICKS_PER_MILLISECOND, true);
    t.m_bValid = true;
    // Stored without the check: the zone check may trace, and tracing stamps its messages with Now().
    t.StoreZoneSeconds(
        ZoneOfNow(static_cast<std::time_t>((ticks - UNIX_EPOCH_TICKS) / CVelTimeSpan::TICKS_PER_SECOND)));
    return t;
}

CVelLocalTime operator+(const CVelLocalTime& t, const CVelTimeSpan& span)
{
    CVelLocalTime r(t);
    r += span;
    return r;
}

CVelLocalTime operator-(const CVelLocalTime& t, const CVelTimeSpan& span)
{
    CVelLocalTime r(t);
    r -= span;
    return r;
}

int GetCurrentTimeZone()
{
    return GetTimeZoneAt(std::time(nullptr));
}

int GetTimeZoneAt(std::time_t when)
{
    // Whole hours, truncated toward zero.
    return GetTimeZoneSecondsAt(when) / 3600;
}

int GetCurrentTimeZoneSeconds()
{
    return GetTimeZoneSecondsAt(std::time(nullptr));
}

int GetTimeZoneSecondsAt(std::time_t when)
{
    // tzset first so that a change of TZ is seen; the cache of Now is then cleared, as this lookup
    // may find another zone.
    tzset();
    g_nowZone.store(kNoZone, std::memory_order_relaxed);
    std::tm tm{};
    // A failed conversion yields an offset of 0.
    if (!localtime_r(&when, &tm))
        return 0;
    // No zone of the world is a day off; anything beyond is not a zone.
    return static_cast<int>(ClampZoneSeconds(tm.tm_gmtoff));
}

void SetTimeErrorHook(VelTimeErrorHook hook)
{
    // A null hook silences the reports; being atomic, the hook can be replaced from any thread
    // while reports run.
    g_errorHook.store(hook);
}
