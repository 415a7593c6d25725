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
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t WrapSub(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t WrapMul(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
uint64_t Magnitude(int64_t v)
{
    return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

bool IsDigit(int c)
{
    return c >= '0' && c <= '9';
}

// The next character, or EOF without touching the stream state when the stream already failed.
int PeekChar(std::istream& is)
{
    if (!is.good())
    {
        // A stream that reached its end fails on the next read, as a standard extraction would.
        if (!is.fail())
            is.setstate(std::ios_base::failbit);
        return std::char_traits<char>::eof();
    }
    int c = is.rdbuf()->sgetc();
    if (c == std::char_traits<char>::eof())
        is.setstate(std::ios_base::eofbit);
    return c;
}

void TakeChar(std::istream& is)
{
    is.rdbuf()->sbumpc();
}

void SkipWhitespace(std::istream& is)
{
    for (;;)
    {
        if (!is.good())
            return;
        int c = is.rdbuf()->sgetc();
        if (c == std::char_traits<char>::eof())
        {
            is.setstate(std::ios_base::eofbit);
            return;
        }
        if (!IsWhitespaceChar(static_cast<char>(c)))
            return;
        TakeChar(is);
    }
}

int SpanFormatIndex()
{
    static const int index = std::ios_base::xalloc();
    return index;
}

int TimeFormatIndex()
{
    static const int index = std::ios_base::xalloc();
    return index;
}

// Reads digits while the value stays within limit.
uint64_t ReadBoundedDigits(std::istream& is, uint64_t limit)
{
    uint64_t value = 0;
    for (;;)
    {
        if (!is.good())
            break;
        int c = is.rdbuf()->sgetc();
        if (c == std::char_traits<char>::eof())
        {
            is.setstate(std::ios_base::eofbit);
            break;
        }
        if (!IsDigit(c))
            break;
        uint64_t digit = static_cast<uint64_t>(c - '0');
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
    negative = false;
    for (;;)
    {
        if (!is.good())
            return false;
        int c = is.rdbuf()->sgetc();
        if (c == std::char_traits<char>::eof())
        {
            is.setstate(std::ios_base::eofbit);
            return false;
        }
        if (IsDigit(c))
            return true;
        TakeChar(is);
        if (c == '+' || (allowMinus && c == '-'))
        {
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
    if (c == static_cast<unsigned char>(expected))
        TakeChar(is);
    else if (setFail)
        is.setstate(std::ios_base::failbit);
}

void SkipNonDigit(std::istream& is)
{
    int c = PeekChar(is);
    if (c != std::char_traits<char>::eof() && !IsDigit(c))
        TakeChar(is);
}

void WriteUInt64(std::ostream& os, uint64_t value)
{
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
    if (value < 0)
        os << '-';
    WriteUInt64(os, Magnitude(value));
}

void ReadInt64(std::istream& is, int64_t& value)
{
    bool negative = false;
    value = 0;
    if (!SkipToNumber(is, true, negative))
        return;
    // A negative value may reach one step further than a positive one.
    uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    uint64_t magnitude = ReadBoundedDigits(is, limit);
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

void ReadUInt64(std::istream& is, uint64_t& value)
{
    bool negative = false;
    value = 0;
    if (!SkipToNumber(is, false, negative))
        return;
    value = ReadBoundedDigits(is, std::numeric_limits<uint64_t>::max());
}

// ---------------------------------------------------------------------------------------------

CVelTimeSpan::CVelTimeSpan(int64_t milliseconds) : m_llTicks(WrapMul(milliseconds, TICKS_PER_MILLISECOND)) {}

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
    // Days, hours and minutes near the 32-bit limits leave the 64-bit range already as products.
    int64_t t = WrapMul(days, TICKS_PER_DAY);
    t = WrapAdd(t, WrapMul(hours, TICKS_PER_HOUR));
    t = WrapAdd(t, WrapMul(minutes, TICKS_PER_MINUTE));
    t = WrapAdd(t, WrapMul(seconds, TICKS_PER_SECOND));
    t = WrapAdd(t, WrapMul(milliseconds, TICKS_PER_MILLISECOND));
    t = WrapAdd(t, WrapMul(microseconds, TICKS_PER_MICROSECOND));
    t = WrapAdd(t, nanoseconds / 10);
    m_llTicks = t;
}

void CVelTimeSpan::Set(int64_t value, bool raw)
{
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
    return WrapMul(m_llTicks, 10);
}

void CVelTimeSpan::GetTimeval(int32_t& seconds, int32_t& microseconds) const
{
    int64_t us = GetTotalMicroseconds();
    seconds = static_cast<int32_t>(us / 1000000);
    microseconds = static_cast<int32_t>(us % 1000000);
}

void CVelTimeSpan::Truncate(int unit)
{
    static const int64_t units[] = {TICKS_PER_DAY, TICKS_PER_HOUR, TICKS_PER_MINUTE, TICKS_PER_SECOND};
    if (unit < 0 || unit > 3)
        return;
    m_llTicks -= m_llTicks % units[unit];
}

void CVelTimeSpan::GetTicksString(std::string& text) const
{
    std::ostringstream os;
    os.imbue(std::locale::classic());
    WriteInt64(os, m_llTicks);
    text = os.str();
}

void CVelTimeSpan::Write(std::ostream& os) const
{
    int format = GetSpanFormat(os);
    if (m_llTicks < 0)
        os << '-';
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
    case 0:
        WriteUInt64(os, t / ms);
        return;
    case 7:
        WriteUInt64(os, t / us);
        return;
    case 6:
        WriteUInt64(os, t / d);
        os << '#';
        field(t % d / h, 2);
        os << ':';
        field(t % h / min, 2);
        os << ':';
        field(t % min / s, 2);
        return;
    default:
        break;
    }
    WriteUInt64(os, t / h);
    os << ':';
    field(t % h / min, 2);
    if (format >= 2)
    {
        os << ':';
        field(t % min / s, 2);
    }
    if (format >= 3)
    {
        os << '.';
        field(t % s / ms, 3);
    }
    if (format >= 4)
    {
        os << '.';
        field(t % ms / us, 3);
    }
    if (format >= 5)
    {
        os << '.';
        field(t % us * 10, 3);
    }
}

void CVelTimeSpan::Read(std::istream& is)
{
    m_llTicks = 0;
    int format = GetSpanFormat(is);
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
        if (format == 1)
            break;
        ExpectChar(is, ':', true);
        seconds = ReadDigits(is, 2);
        if (format != 3)
            break;
        ExpectChar(is, '.', true);
        milliseconds = ReadDigits(is, 3);
        break;
    default:
        return;
    }
    Set(days, hours, minutes, seconds, milliseconds);
}

std::ostream& operator<<(std::ostream& os, const SpanFormat& f)
{
    os.iword(SpanFormatIndex()) = f.m_iFormat;
    return os;
}

std::istream& operator>>(std::istream& is, const SpanFormat& f)
{
    is.iword(SpanFormatIndex()) = f.m_iFormat;
    return is;
}

int GetSpanFormat(std::ios_base& stream)
{
    return static_cast<int>(stream.iword(SpanFormatIndex()));
}

std::ostream& operator<<(std::ostream& os, const CVelTimeSpan& span)
{
    span.Write(os);
    return os;
}

std::istream& operator>>(std::istream& is, CVelTimeSpan& span)
{
    span.Read(is);
    return is;
}

std::string ToString(const CVelTimeSpan& span, int format)
{
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << SpanFormat(format) << span;
    return os.str();
}

bool FromString(CVelTimeSpan& span, int format, const std::string& text)
{
    std::istringstream is(text);
    is.imbue(std::locale::classic());
    is >> SpanFormat(format) >> span;
    return !is.fail();
}

// ---------------------------------------------------------------------------------------------

bool IsLeapYear(int64_t year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int64_t year, int month)
{
    static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : lengths[month - 1];
}

int64_t LeapDaysBefore(int64_t year)
{
    if (year < 0)
        year = -year;
    return (year + 3) / 4 - (year - 1) / 100 + (year - 1) / 400;
}

int64_t DayNumber(int64_t year, int month, int day)
{
    int64_t n = year * 365 + LeapDaysBefore(year);
    for (int m = 1; m < month && m <= 12; ++m)
        n += DaysInMonth(year, m);
    return n + day - 1;
}

void DateFromDayNumber(int64_t dayNumber, int64_t& year, int& month, int& day)
{
    // Counted in 400-year eras from 01.03.0000, so that the leap day ends each year.
    const int64_t z = dayNumber - 60; // 60 = days from 01.01.0000 to 01.03.0000
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

int WeekdayOf(int64_t year, int month, int day)
{
    int64_t w = (DayNumber(year, month, day) + 5) % 7;
    return static_cast<int>(w < 0 ? w + 7 : w);
}

int FirstWeekdayInMonth(int month, int64_t year, int weekday)
{
    int first = WeekdayOf(year, month, 1);
    return 1 + ((weekday - first) % 7 + 7) % 7;
}

int NthWeekdayInMonth(int month, int64_t year, int weekday, int n)
{
    int day = FirstWeekdayInMonth(month, year, weekday);
    int last = DaysInMonth(year, month);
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

const char* const MONTH_NAMES[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::atomic<VelTimeErrorHook> g_errorHook{nullptr};
thread_local bool t_inErrorHook = false;

void ReportError(const std::string& text)
{
    VelTimeErrorHook hook = g_errorHook.load();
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
    std::istringstream is(text);
    is.imbue(std::locale::classic());
    is >> TimeFormat(format);
    Read(is);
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
    const int m = Clamp(month, 1, 12);
    const int d = Clamp(day, 1, DaysInMonth(year, m));
    int64_t t = WrapMul(DayNumber(year, m, d), CVelTimeSpan::TICKS_PER_DAY);
    t = WrapAdd(t, Clamp(hour, 0, 23) * CVelTimeSpan::TICKS_PER_HOUR);
    t = WrapAdd(t, Clamp(minute, 0, 59) * CVelTimeSpan::TICKS_PER_MINUTE);
    t = WrapAdd(t, Clamp(second, 0, 59) * CVelTimeSpan::TICKS_PER_SECOND);
    t = WrapAdd(t, Clamp(millisecond, 0, 999) * CVelTimeSpan::TICKS_PER_MILLISECOND);
    t = WrapAdd(t, Clamp(microsecond, 0, 999) * CVelTimeSpan::TICKS_PER_MICROSECOND);
    t = WrapAdd(t, Clamp(nanosecond, 0, 999) / 10);
    SetTicks(t);
    m_bValid = month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) && hour >= 0 &&
               hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 && millisecond >= 0 &&
               millisecond <= 999 && microsecond >= 0 && microsecond <= 999 && nanosecond >= 0 &&
               nanosecond <= 999;
}

void CVelTime::GetDate(int& year, int& month, int& day) const
{
    int64_t y = 0;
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
    int64_t w = (FloorDiv(GetTicks(), CVelTimeSpan::TICKS_PER_DAY) + 5) % 7;
    return static_cast<int>(w < 0 ? w + 7 : w);
}

int64_t CVelTime::GetTotalMonths() const
{
    int y, m, d;
    GetDate(y, m, d);
    return int64_t(y) * 12 + m;
}

int CVelTime::GetHour() const
{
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
    return static_cast<int>(GetTicks() / 100 % 1000);
}

int CVelTime::GetNanosecond() const
{
    return static_cast<int>(GetTicks() % 100 * 10);
}

int64_t CVelTime::GetTotalMicroseconds() const
{
    return GetTicks() / 100;
}

void CVelTime::GetUnixTimeval(int64_t& seconds, int32_t& microseconds) const
{
    int64_t us = WrapSub(m_oTicks.GetTicks(), UNIX_EPOCH_TICKS) / CVelTimeSpan::TICKS_PER_MICROSECOND;
    seconds = us / 1000000;
    microseconds = static_cast<int32_t>(us % 1000000);
}

void CVelTime::SetSince1970(uint64_t microseconds)
{
    Set(1, 1, 1970);
    SetTicks(WrapAdd(GetTicks(),
                     WrapMul(static_cast<int64_t>(microseconds), CVelTimeSpan::TICKS_PER_MICROSECOND)));
}

CVelTime CVelTime::UtcNow()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t us = int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    CVelTime t;
    t.m_oTicks.Set(UNIX_EPOCH_TICKS + us * CVelTimeSpan::TICKS_PER_MICROSECOND, true);
    t.m_bValid = true;
    return t;
}

CVelTime& CVelTime::operator+=(const CVelTimeSpan& span)
{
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
    r.m_oTicks.Set(WrapAdd(GetTicks(), span.GetTicks()), true);
    r.m_bValid = m_bValid;
    return r;
}

CVelTime CVelTime::MinusPrecise(const CVelTimeSpan& span) const
{
    CVelTime r;
    r.m_oTicks.Set(WrapSub(GetTicks(), span.GetTicks()), true);
    r.m_bValid = m_bValid;
    return r;
}

namespace
{
int64_t PartsToTicks(uint32_t days, uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t milliseconds,
                     uint32_t microseconds, uint32_t nanoseconds)
{
    int64_t t = WrapMul(days, CVelTimeSpan::TICKS_PER_DAY);
    t = WrapAdd(t, WrapMul(hours, CVelTimeSpan::TICKS_PER_HOUR));
    t = WrapAdd(t, WrapMul(minutes, CVelTimeSpan::TICKS_PER_MINUTE));
    t = WrapAdd(t, WrapMul(seconds, CVelTimeSpan::TICKS_PER_SECOND));
    t = WrapAdd(t, WrapMul(milliseconds, CVelTimeSpan::TICKS_PER_MILLISECOND));
    t = WrapAdd(t, WrapMul(microseconds, CVelTimeSpan::TICKS_PER_MICROSECOND));
    return WrapAdd(t, nanoseconds / 10);
}
} // namespace

void CVelTime::Add(uint32_t days, uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t milliseconds,
                   uint32_t microseconds, uint32_t nanoseconds)
{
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
    case 1:
    case 2:
    {
        int y, m, d;
        GetDate(y, m, d);
        ticks = WrapMul(DayNumber(y, unit == 1 ? 1 : m, 1), CVelTimeSpan::TICKS_PER_DAY);
        break;
    }
    case 3:
        ticks = FloorDiv(ticks, CVelTimeSpan::TICKS_PER_DAY) * CVelTimeSpan::TICKS_PER_DAY;
        break;
    case 4:
        ticks = FloorDiv(ticks, CVelTimeSpan::TICKS_PER_HOUR) * CVelTimeSpan::TICKS_PER_HOUR;
        break;
    case 5:
        ticks = FloorDiv(ticks, CVelTimeSpan::TICKS_PER_MINUTE) * CVelTimeSpan::TICKS_PER_MINUTE;
        break;
    case 6:
        ticks = FloorDiv(ticks, CVelTimeSpan::TICKS_PER_SECOND) * CVelTimeSpan::TICKS_PER_SECOND;
        break;
    default:
        return;
    }
    SetTicks(ticks);
}

void CVelTime::Write(std::ostream& os) const
{
    const int format = GetTimeFormat(os);
    if (format < 0 || format >= TIME_FORMATS)
        return;
    int year, month, day;
    GetDate(year, month, day);
    auto number = [&os](int64_t value, int width) { os << std::setw(width) << std::setfill('0') << value; };
    if (format == 11)
    {
        os << day << ' ' << MONTH_NAMES[month - 1] << ' ';
        number((year % 100 + 100) % 100, 2);
        os << ' ';
        number(GetHour(), 2);
        os << ':';
        number(GetMinute(), 2);
        os << " +0100";
        os.flush();
        return;
    }
    for (int item : FORMAT_ITEMS[format])
    {
        switch (item)
        {
        case T_DAY:
            number(day, 2);
            break;
        case T_MONTH:
            number(month, 2);
            break;
        case T_YEAR:
            number(year, 4);
            break;
        case T_YEAR2:
            number((year % 100 + 100) % 100, 2);
            break;
        case T_HOUR:
            number(GetHour(), 2);
            break;
        case T_MINUTE:
            number(GetMinute(), 2);
            break;
        case T_SECOND:
            number(GetSecond(), 2);
            break;
        case T_MS:
            number(GetMillisecond(), 3);
            break;
        case T_US:
            number(GetMicrosecond(), 3);
            break;
        case T_NS:
            number(GetNanosecond(), 3);
            break;
        case T_DOT:
            os << '.';
            break;
        case T_SLASH:
            os << '/';
            break;
        case T_COLON:
            os << ':';
            break;
        case T_DASH:
            os << '-';
            break;
        case T_BLANK:
            os << ' ';
            break;
        case T_SKIP:
            break;
        case T_END:
        default:
            return;
        }
    }
}

void CVelTime::Read(std::istream& is)
{
    SkipWhitespace(is);
    const int format = GetTimeFormat(is);
    if (format < 0 || format >= TIME_FORMATS)
        return;
    int v[T_NS + 1] = {};
    for (int item : FORMAT_ITEMS[format])
    {
        switch (item)
        {
        case T_DAY:
        case T_MONTH:
        case T_HOUR:
        case T_MINUTE:
        case T_SECOND:
            v[item] = ReadDigits(is, 2);
            break;
        case T_YEAR:
            v[T_YEAR] = ReadDigits(is, 4);
            break;
        case T_YEAR2:
        {
            int y = ReadDigits(is, 2);
            v[T_YEAR] = y < 46 ? y + 2000 : y + 1900;
            break;
        }
        case T_MS:
        case T_US:
        case T_NS:
            v[item] = ReadDigits(is, 3);
            break;
        case T_DOT:
            ExpectChar(is, '.', false);
            break;
        case T_SLASH:
            ExpectChar(is, '/', false);
            break;
        case T_COLON:
            ExpectChar(is, ':', false);
            break;
        case T_DASH:
            ExpectChar(is, '-', false);
            break;
        case T_SKIP:
            SkipNonDigit(is);
            break;
        case T_BLANK:
            SkipWhitespace(is);
            break;
        case T_END:
        default:
            goto done;
        }
    }
done:
    Set(v[T_DAY], v[T_MONTH], v[T_YEAR], v[T_HOUR], v[T_MINUTE], v[T_SECOND], v[T_MS], v[T_US], v[T_NS]);
    if (is.fail())
    {
        is.clear(std::ios_base::failbit);
        m_bValid = false;
    }
}

CVelTimeSpan operator-(const CVelTime& a, const CVelTime& b)
{
    CVelTimeSpan r;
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
    os.iword(TimeFormatIndex()) = f.m_iFormat;
    return os;
}

std::istream& operator>>(std::istream& is, const TimeFormat& f)
{
    is.iword(TimeFormatIndex()) = f.m_iFormat;
    return is;
}

int GetTimeFormat(std::ios_base& stream)
{
    return static_cast<int>(stream.iword(TimeFormatIndex()));
}

std::ostream& operator<<(std::ostream& os, const CVelTime& t)
{
    t.Write(os);
    return os;
}

std::istream& operator>>(std::istream& is, CVelTime& t)
{
    t.Read(is);
    return is;
}

std::string ToString(const CVelTime& t)
{
    return ToString(t, 0);
}

std::string ToString(const CVelTime& t, int format)
{
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << TimeFormat(format) << t;
    return os.str();
}

bool FromString(CVelTime& t, int format, const std::string& text)
{
    std::istringstream is(text);
    is.imbue(std::locale::classic());
    is >> TimeFormat(format) >> t;
    return !is.fail();
}

// ---------------------------------------------------------------------------------------------

CVelLocalTime::CVelLocalTime(int64_t localMilliseconds, int32_t zoneHours)
{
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
    StoreZoneSeconds(static_cast<int32_t>(ClampZoneSeconds(int64_t(zoneHours) * 3600)));
    std::istringstream is(text);
    is.imbue(std::locale::classic());
    is >> TimeFormat(format);
    Read(is);
}

int64_t CVelLocalTime::GetMilliseconds() const
{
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
    if (zoneHours < MIN_ZONE || zoneHours > MAX_ZONE)
        ReportZoneOutOfRange(zoneHours);
    StoreZoneSeconds(static_cast<int32_t>(ClampZoneSeconds(int64_t(zoneHours) * 3600)));
    // The hours as given, even where their seconds had to be bounded.
    m_iTimeZone = zoneHours;
}

void CVelLocalTime::SetTimeZoneSeconds(int32_t zoneSeconds)
{
    if (zoneSeconds < MIN_ZONE * 3600 || zoneSeconds > MAX_ZONE * 3600)
        ReportZoneOutOfRange(zoneSeconds / 3600);
    StoreZoneSeconds(zoneSeconds);
}

void CVelLocalTime::StoreZoneSeconds(int32_t zoneSeconds)
{
    m_iZoneSeconds = zoneSeconds;
    m_iTimeZone = zoneSeconds / 3600;
}

void CVelLocalTime::SetTimeZoneKeepLocal(int32_t zoneHours)
{
    const int64_t local = GetTicks();
    SetTimeZone(zoneHours);
    SetTicks(local);
}

void CVelLocalTime::SetCurrentTimeZone()
{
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
    const int64_t minute = static_cast<int64_t>(when) / 60;
    const int64_t cached = g_nowZone.load(std::memory_order_relaxed);
    if (cached != kNoZone && (cached >> kZoneBits) == minute)
        return static_cast<int>((cached & ((int64_t(1) << kZoneBits) - 1)) - kZoneBias);
    const int zone = GetTimeZoneSecondsAt(when);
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
    return GetTimeZoneSecondsAt(when) / 3600;
}

int GetCurrentTimeZoneSeconds()
{
    return GetTimeZoneSecondsAt(std::time(nullptr));
}

int GetTimeZoneSecondsAt(std::time_t when)
{
    tzset();
    g_nowZone.store(kNoZone, std::memory_order_relaxed);
    std::tm tm{};
    if (!localtime_r(&when, &tm))
        return 0;
    // No zone of the world is a day off; anything beyond is not a zone.
    return static_cast<int>(ClampZoneSeconds(tm.tm_gmtoff));
}

void SetTimeErrorHook(VelTimeErrorHook hook)
{
    g_errorHook.store(hook);
}
