/*
 * Pins the behaviour of a span type counted in 10-nanosecond ticks, a calendar point type built on
 * the same ticks, a local-time type that stores universal ticks together with an hour offset, and
 * the stream helpers that the text formats use. Most tests are tables of inputs with exact
 * expected outputs. Many of those inputs sit at the limits of the integer types, to show that
 * results wrap rather than trap. Span and point formats are chosen by number for both writing and
 * reading, and several tests write a value and read it back. The LocalTime fixture routes error
 * reports into g_reports and restores TZ after each test, because the zone tests change it with
 * setenv.
 */
#include "veltime.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// A tick is 10 ns, so MS is 100000 ticks; a microsecond is 100 ticks and Ticks(-1) reads as -10
// ns.
constexpr int64_t MS = CVelTimeSpan::TICKS_PER_MILLISECOND;
constexpr int64_t HOUR = CVelTimeSpan::TICKS_PER_HOUR;

// Builds a span from a raw tick count; Set with false would take the number as milliseconds
// instead.
CVelTimeSpan Ticks(int64_t t)
{
    CVelTimeSpan s;
    s.Set(t, true);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Spans

struct SpanWriteCase
{
    int64_t ticks;
    int format;
    const char* text;
};

TEST(TimeSpan, WritesEveryFormat)
{
    // The parts are 1 day, 2 h, 3 min, 4 s, 567 ms, 890 us and 120 ns. Format 0 writes whole
    // milliseconds: 86400000 + 7200000 + 180000 + 4000 + 567 = 93784567.
    const int64_t pinned = CVelTimeSpan(1, 2, 3, 4, 567, 890, 120).GetTicks();
    // Formats 1 to 5 write total hours (26 here), not hours within a day; format 6 splits the days
    // off with '#', and format 7 writes total microseconds.
    const SpanWriteCase cases[] = {
        {pinned, 0, "93784567"},
        {pinned, 1, "26:03"},
        {pinned, 2, "26:03:04"},
        {pinned, 3, "26:03:04.567"},
        {pinned, 4, "26:03:04.567.890"},
        {pinned, 5, "26:03:04.567.890.120"},
        {pinned, 6, "1#02:03:04"},
        {pinned, 7, "93784567890"},
        {pinned, 9, "Fehler "},
        {-pinned, 3, "-26:03:04.567"},
        {-pinned, 8, "-Fehler "},
        {1500 * MS, 3, "0:00:01.500"},
        {1500 * MS, 0, "1500"},
        {1500 * MS, 7, "1500000"},
        {-1500 * MS, 3, "-0:00:01.500"},
        {-1500 * MS, 0, "-1500"},
        {1, 5, "0:00:00.000.000.010"},
        {100 * HOUR, 1, "100:00"},
        {0, 6, "0#00:00:00"},
        // A long count written in groups: the middle and last groups keep their zeros.
        {12345678900012 * MS, 0, "12345678900012"},
        {10000000000 * MS, 0, "10000000000"},
        {1000 * MS, 0, "1000"},
        // The most negative count has no positive counterpart; its magnitude is still written.
        {INT64_MIN, 7, "-92233720368547758"},
        {INT64_MIN, 0, "-92233720368547"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToString(Ticks(c.ticks), c.format), c.text) << c.ticks << " format " << c.format;
}

// ok is what FromString returns; ticks is checked even when the read fails.
struct SpanReadCase
{
    int format;
    const char* text;
    int64_t ticks;
    bool ok;
};

TEST(TimeSpan, ReadsEveryFormat)
{
    const SpanReadCase cases[] = {
        {0, "1500", 1500 * MS, true},
        {0, "  -1500", -1500 * MS, true},
        {0, "word", 0, false},
        {0, "99999999999999999999", 0, false},
        {7, "1500000", 1500 * MS, true},
        {1, "12:34", CVelTimeSpan(0, 12, 34, 0).GetTicks(), true},
        {1, "12-34", 12 * HOUR, false},
        {2, "12:34:56", CVelTimeSpan(0, 12, 34, 56).GetTicks(), true},
        {3, "12:34:56.789", CVelTimeSpan(0, 12, 34, 56, 789).GetTicks(), true},
        {3, "1:2:3.4", CVelTimeSpan(0, 1, 2, 3, 4).GetTicks(), true},
        {3, "12:34", CVelTimeSpan(0, 12, 34, 0).GetTicks(), false},
        {6, "1#02:03:04", CVelTimeSpan(1, 2, 3, 4).GetTicks(), true},
        {6, "1:02:03:04", CVelTimeSpan(1, 0, 0, 0).GetTicks(), false},
        // At most two hour digits are read: the third is no separator.
        {1, "100:00", 10 * HOUR, false},
        // No sign is accepted in the field formats.
        {2, "-1:00:00", 0, false},
        {4, "12:34:56.789.123", 0, true},
        {5, "1", 0, true},
    };
    for (const auto& c : cases)
    {
        // Starting from 777 ticks shows that a failed read still overwrites the span, either with
        // what it read before failing ("12-34" keeps 12 hours) or with 0.
        CVelTimeSpan s = Ticks(777);
        EXPECT_EQ(FromString(s, c.format, c.text), c.ok) << c.text << " format " << c.format;
        EXPECT_EQ(s.GetTicks(), c.ticks) << c.text << " format " << c.format;
    }
}

TEST(TimeSpan, WrittenTextReadsBack)
{
    // 25 h, 7 min, 9 s and 42 ms.
    const CVelTimeSpan span(0, 25, 7, 9, 42);
    for (int format : {2, 3, 6})
    {
        CVelTimeSpan back;
        ASSERT_TRUE(FromString(back, format, ToString(span, format))) << format;
        CVelTimeSpan expected = span;
        // Formats 2 and 6 stop at whole seconds, so the 42 ms are lost and the read-back equals
        // the span truncated at unit 3. Format 3 writes milliseconds, so it reads back whole.
        expected.Truncate(3);
        if (format == 3)
            expected = span;
        EXPECT_EQ(back, expected) << format;
    }
}

TEST(TimeSpan, FormatBelongsToEachStream)
{
    std::ostringstream a, b;
    // The format set by SpanFormat stays on stream a for both spans written after it. Stream b was
    // never given one, so it writes format 0, the millisecond count.
    a << SpanFormat(3);
    a << CVelTimeSpan(1500) << ' ' << CVelTimeSpan(2000);
    b << CVelTimeSpan(1500);
    EXPECT_EQ(a.str(), "0:00:01.500 0:00:02.000");
    EXPECT_EQ(b.str(), "1500");
    std::istringstream in("0:01 5");
    CVelTimeSpan x, y;
    in >> SpanFormat(1) >> x >> SpanFormat(0) >> y;
    EXPECT_EQ(x.GetTotalMinutes(), 1);
    EXPECT_EQ(y.GetTotalMilliseconds(), 5);
}

TEST(TimeSpan, ConstructorsAndSetters)
{
    EXPECT_EQ(CVelTimeSpan().GetTicks(), 0);
    // With one argument the value is milliseconds. With three, the arguments are milliseconds,
    // microseconds and nanoseconds, and 45 ns falls to 4 ticks.
    EXPECT_EQ(CVelTimeSpan(7000).GetTicks(), 7000 * MS);
    EXPECT_EQ(CVelTimeSpan(2, 3, 45).GetTicks(), 2 * MS + 300 + 4);
    // Parts outside their usual range are simply added up: 90 minutes equal 1 h 30 min, and 1 hour
    // with -30 minutes gives 30 minutes.
    EXPECT_EQ(CVelTimeSpan(0, 0, 90, 0), CVelTimeSpan(0, 1, 30, 0));
    EXPECT_EQ(CVelTimeSpan(0, 1, -30, 0), CVelTimeSpan(0, 0, 30, 0));
    // -15 ns is -1.5 ticks and becomes -1, so this conversion cuts toward zero.
    EXPECT_EQ(CVelTimeSpan(0, 0, 0, 0, 0, 0, -15).GetTicks(), -1);
    CVelTimeSpan s;
    s.Set(5, false);
    EXPECT_EQ(s.GetTicks(), 5 * MS);
    s.Set(5, true);
    EXPECT_EQ(s.GetTicks(), 5);
    // With four parts the first is days, so one day reads as 24 total hours.
    s.Set(1, 0, 0, 0);
    EXPECT_EQ(s.GetTotalHours(), 24);
    std::string ticks;
    Ticks(-1234567890123).GetTicksString(ticks);
    EXPECT_EQ(ticks, "-1234567890123");
}

struct TotalsCase
{
    CVelTimeSpan span;
    int64_t days, hours, minutes, seconds, ms, us, ns;
};

TEST(TimeSpan, TotalsTruncateTowardZero)
{
    // -90 minutes give -1 hour, not -2: each total is the tick count divided toward zero, and 49
    // hours give 2 whole days.
    const TotalsCase cases[] = {
        {CVelTimeSpan(0, 0, 90, 0), 0, 1, 90, 5400, 5400000, 5400000000, 5400000000000},
        {CVelTimeSpan(0, 0, -90, 0), 0, -1, -90, -5400, -5400000, -5400000000, -5400000000000},
        {CVelTimeSpan(0, 49, 0, 0), 2, 49, 2940, 176400, 176400000, 176400000000, 176400000000000},
        {Ticks(-1), 0, 0, 0, 0, 0, 0, -10},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.span.GetTotalDays(), c.days);
        EXPECT_EQ(c.span.GetTotalHours(), c.hours);
        EXPECT_EQ(c.span.GetTotalMinutes(), c.minutes);
        EXPECT_EQ(c.span.GetTotalSeconds(), c.seconds);
        EXPECT_EQ(c.span.GetTotalMilliseconds(), c.ms);
        EXPECT_EQ(c.span.GetTotalMicroseconds(), c.us);
        EXPECT_EQ(c.span.GetTotalNanoseconds(), c.ns);
    }
    int32_t sec = 0, usec = 0;
    // The three parts are ms, us and ns: 2 ms and 345 us make 2345 us and no whole second.
    CVelTimeSpan(2, 345, 0).GetTimeval(sec, usec);
    EXPECT_EQ(sec, 0);
    EXPECT_EQ(usec, 2345);
    // A negative span keeps the sign in both parts: -1500 ms give -1 s and -500000 us, not -2 s
    // and +500000 us.
    CVelTimeSpan(-1500).GetTimeval(sec, usec);
    EXPECT_EQ(sec, -1);
    EXPECT_EQ(usec, -500000);
}

TEST(TimeSpan, Arithmetic)
{
    const CVelTimeSpan m90(0, 0, -90, 0);
    EXPECT_EQ(m90 / 2, CVelTimeSpan(0, 0, -45, 0));
    // Division cuts toward zero: -7 ticks divided by 2 is -3.
    EXPECT_EQ(Ticks(-7) / 2, Ticks(-3));
    // Dividing by zero leaves the span as it was rather than trapping.
    EXPECT_EQ(m90 / 0, m90);
    EXPECT_EQ(CVelTimeSpan(10) * 3, CVelTimeSpan(30));
    EXPECT_EQ(3 * CVelTimeSpan(10), CVelTimeSpan(30));
    EXPECT_EQ(CVelTimeSpan(10) + CVelTimeSpan(5), CVelTimeSpan(15));
    EXPECT_EQ(CVelTimeSpan(10) - CVelTimeSpan(15), CVelTimeSpan(-5));
    CVelTimeSpan s(10);
    s += CVelTimeSpan(5);
    s -= CVelTimeSpan(1);
    s *= 2;
    // 10 + 5 - 1 = 14, times 2 is 28, and 28 divided by 4 is 7.
    s /= 4;
    EXPECT_EQ(s, CVelTimeSpan(7));
    s /= 0;
    EXPECT_EQ(s, CVelTimeSpan(7));
    EXPECT_TRUE(CVelTimeSpan(1) < CVelTimeSpan(2));
    EXPECT_TRUE(CVelTimeSpan(-1) < CVelTimeSpan(0));
    EXPECT_TRUE(CVelTimeSpan(2) >= CVelTimeSpan(2));
    EXPECT_TRUE(CVelTimeSpan(2) <= CVelTimeSpan(2));
    EXPECT_TRUE(CVelTimeSpan(3) > CVelTimeSpan(2));
    EXPECT_TRUE(CVelTimeSpan(3) != CVelTimeSpan(2));
}

TEST(TimeSpan, OverflowWrapsWithoutTrapping)
{
    // Sums wrap like unsigned 64-bit arithmetic, so one tick past the top lands on the bottom.
    EXPECT_EQ((Ticks(INT64_MAX) + Ticks(1)).GetTicks(), INT64_MIN);
    EXPECT_EQ((Ticks(INT64_MIN) - Ticks(1)).GetTicks(), INT64_MAX);
    EXPECT_EQ((Ticks(INT64_MAX) * 2).GetTicks(), -2);
    // INT64_MIN / -1 has no result that can be represented, and it comes back unchanged.
    EXPECT_EQ((Ticks(INT64_MIN) / -1).GetTicks(), INT64_MIN);
    EXPECT_EQ((Ticks(10) / -1).GetTicks(), -10);
    // INT64_MAX ticks at 10 ns each is (2^63 - 1) * 10 = 5 * 2^64 - 10, which wraps to -10.
    EXPECT_EQ(Ticks(INT64_MAX).GetTotalNanoseconds(), -10);
    CVelTimeSpan big;
    big.Set(INT64_MAX, false);
    // Set with false multiplies the millisecond count by 100000 ticks and wraps in the same way.
    EXPECT_EQ(big.GetTicks(), static_cast<int64_t>(static_cast<uint64_t>(INT64_MAX) * 100000));
    // Even the most negative span writes its days and fields as a positive magnitude after the
    // sign.
    EXPECT_EQ(ToString(Ticks(INT64_MIN), 6), "-1067519#21:52:48");
}

TEST(TimeSpan, PartsAtTheIntLimitsWrap)
{
    // Each part alone at INT32_MAX and INT32_MIN, then all of them at once; the expected tick
    // counts are the exact sums taken modulo 2^64.
    struct Case
    {
        int32_t days, hours, minutes, seconds, ms, us, ns;
        int64_t ticks;
    } const cases[] = {
        {INT32_MAX, 0, 0, 0, 0, 0, 0, -3165828071808925696},
        {INT32_MIN, 0, 0, 0, 0, 0, 0, 3165819431808925696},
        {0, INT32_MAX, 0, 0, 0, 0, 0, -1669138175801167872},
        {0, INT32_MIN, 0, 0, 0, 0, 0, 1669137815801167872},
        {0, 0, INT32_MAX, 0, 0, 0, 0, -5561842191709551616},
        {0, 0, INT32_MIN, 0, 0, 0, 0, 5561842185709551616},
        {0, 0, 0, INT32_MAX, 0, 0, 0, 214748364700000000},
        {0, 0, 0, INT32_MIN, 0, 0, 0, -214748364800000000},
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 8264898962417719496},
        {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, -8264907968517819596},
    };
    for (const Case& c : cases)
    {
        // The constructor and Set must agree on every case.
        EXPECT_EQ(CVelTimeSpan(c.days, c.hours, c.minutes, c.seconds, c.ms, c.us, c.ns).GetTicks(), c.ticks);
        CVelTimeSpan s;
        s.Set(c.days, c.hours, c.minutes, c.seconds, c.ms, c.us, c.ns);
        EXPECT_EQ(s.GetTicks(), c.ticks);
    }
}

TEST(TimeSpan, Truncate)
{
    // The span is 1 day 2 h 3 min 4 s 5 ms. Units 0 to 3 keep days, hours, minutes and seconds;
    // units 4 and 5 leave this span unchanged.
    const CVelTimeSpan span(1, 2, 3, 4, 5);
    const int64_t expected[] = {CVelTimeSpan(1, 0, 0, 0).GetTicks(),
                                CVelTimeSpan(1, 2, 0, 0).GetTicks(),
                                CVelTimeSpan(1, 2, 3, 0).GetTicks(),
                                CVelTimeSpan(1, 2, 3, 4).GetTicks(),
                                span.GetTicks(),
                                span.GetTicks()};
    for (int unit = 0; unit <= 5; ++unit)
    {
        CVelTimeSpan s = span;
        s.Truncate(unit);
        EXPECT_EQ(s.GetTicks(), expected[unit]) << unit;
    }
    CVelTimeSpan n(0, 0, -90, 0);
    // Truncating a negative span cuts toward zero: -90 minutes truncated to hours become -1 hour.
    n.Truncate(1);
    EXPECT_EQ(n, CVelTimeSpan(0, -1, 0, 0));
}

// ---------------------------------------------------------------------------------------------
// Stream routines

struct IntReadCase
{
    const char* text;
    int64_t value;
    const char* rest;
};

// Clears the stream's flags first, since the read under test may have set eof or fail, then reads
// everything left; with no NUL in the text, getline reads to the end.
std::string Rest(std::istream& is)
{
    is.clear();
    std::string r;
    std::getline(is, r, '\0');
    return r;
}

TEST(StreamRoutines, ReadInt64)
{
    const IntReadCase cases[] = {
        {"abc 123x", 123, "x"},
        {"-42", -42, ""},
        {"- 42", 42, ""},
        {"+7", 7, ""},
        {"x-+5", 5, ""},
        {"9223372036854775807", INT64_MAX, ""},
        {"9223372036854775808", 922337203685477580, "8"},
        {"99999999999999999999", 999999999999999999, "99"},
        {"-9223372036854775808", INT64_MIN, ""},
        {"-9223372036854775809", -922337203685477580, "9"},
        {"no digits", 0, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases)
    {
        std::istringstream is(c.text);
        int64_t v = -1;
        ReadInt64(is, v);
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(Rest(is), c.rest) << c.text;
    }
}

TEST(StreamRoutines, ReadUInt64)
{
    const struct
    {
        const char* text;
        uint64_t value;
        const char* rest;
    } cases[] = {
        {"18446744073709551615", UINT64_MAX, ""},
        {"18446744073709551616", 1844674407370955161, "6"},
        {"-5", 5, ""},
        {"+5", 5, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases)
    {
        std::istringstream is(c.text);
        uint64_t v = 1;
        ReadUInt64(is, v);
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(Rest(is), c.rest) << c.text;
    }
}

TEST(StreamRoutines, WriteInt64)
{
    const struct
    {
        int64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1000"},
        {-1001, "-1001"},
        {10000000000, "10000000000"},
        {10000000001, "10000000001"},
        {INT64_MAX, "9223372036854775807"},
        {INT64_MIN, "-9223372036854775808"},
    };
    for (const auto& c : cases)
    {
        std::ostringstream os;
        WriteInt64(os, c.value);
        EXPECT_EQ(os.str(), c.text);
    }
    std::ostringstream os;
    WriteUInt64(os, UINT64_MAX);
    EXPECT_EQ(os.str(), "18446744073709551615");
}

TEST(StreamRoutines, DigitsAndSeparators)
{
    std::istringstream is("12345:6x");
    unsigned count = 0;
    // The second argument caps how many digits are taken, and count receives how many actually
    // were.
    EXPECT_EQ(ReadDigits(is, 3, &count), 123);
    EXPECT_EQ(count, 3u);
    // Only "45" is left before ':', so the cap of 5 is not reached and count is 2.
    EXPECT_EQ(ReadDigits(is, 5, &count), 45);
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(is.fail());
    // With false, a character that does not match leaves the stream unfailed and the ':' in place
    // for the next call.
    ExpectChar(is, '.', false);
    EXPECT_FALSE(is.fail());
    ExpectChar(is, ':', true);
    EXPECT_FALSE(is.fail());
    // With the last argument true, reading one digit and stopping at 'x' sets the fail bit.
    EXPECT_EQ(ReadDigits(is, 5, &count, true), 6);
    EXPECT_TRUE(is.fail());
    is.clear();
    SkipNonDigit(is);
    EXPECT_EQ(Rest(is), "");

    std::istringstream huge("99999999999999");
    // At most nine digits are taken even when twenty are asked for, so 99999999999999 gives
    // 999999999.
    EXPECT_EQ(ReadDigits(huge, 20, &count), 999999999);
    EXPECT_EQ(count, 9u);

    std::istringstream none("a1");
    EXPECT_EQ(ReadDigits(none, 2, &count), 0);
    EXPECT_EQ(count, 0u);
    // The second SkipNonDigit finds a digit already next and leaves it in place.
    SkipNonDigit(none);
    SkipNonDigit(none);
    EXPECT_EQ(ReadDigits(none, 2), 1);
}

// ---------------------------------------------------------------------------------------------
// Calendar and points

TEST(Calendar, DayNumbersAndLeapYears)
{
    // Day numbers count from 01.01.0000 in the Gregorian calendar carried back to year 0, which is
    // a leap year.
    EXPECT_EQ(DayNumber(0, 1, 1), 0);
    EXPECT_EQ(DayNumber(1970, 1, 1), 719528);
    EXPECT_EQ(DayNumber(2000, 1, 1), 730485);
    EXPECT_EQ(CVelTime(1, 1, 1970).GetTicks(), CVelTime::UNIX_EPOCH_TICKS);
    const struct
    {
        int year;
        bool leap;
    } years[] = {{0, true},     {1, false},   {4, true},     {1900, false}, {2000, true},
                 {2023, false}, {2024, true}, {2100, false}, {2400, true}};
    for (const auto& y : years)
    {
        EXPECT_EQ(IsLeapYear(y.year), y.leap) << y.year;
        EXPECT_EQ(DaysInMonth(y.year, 2), y.leap ? 29 : 28) << y.year;
        // Each year's length checks the leap rule: years divisible by 4 are leap years, except
        // centuries that are not divisible by 400.
        EXPECT_EQ(DayNumber(y.year + 1, 1, 1) - DayNumber(y.year, 1, 1), y.leap ? 366 : 365) << y.year;
    }
}

TEST(Calendar, DateRoundTripOverEveryDay)
{
    // Every day from 01.01.0000 to the end of 2800: the 400-year cycle starts, the century years
    // and every leap day included.
    const int64_t last = DayNumber(2801, 1, 1);
    int64_t year = 0;
    int month = 0, day = 0;
    int64_t expectedYear = 0;
    int expectedMonth = 1, expectedDay = 1;
    // Moves the expected date on by one day for each day number, so any gap or repeat in
    // DateFromDayNumber fails at the first wrong day.
    for (int64_t n = 0; n < last; ++n)
    {
        DateFromDayNumber(n, year, month, day);
        ASSERT_EQ(year, expectedYear) << n;
        ASSERT_EQ(month, expectedMonth) << n;
        ASSERT_EQ(day, expectedDay) << n;
        ASSERT_EQ(DayNumber(year, month, day), n);
        if (++expectedDay > DaysInMonth(expectedYear, expectedMonth))
        {
            expectedDay = 1;
            if (++expectedMonth > 12)
            {
                expectedMonth = 1;
                ++expectedYear;
            }
        }
    }
}

struct FieldsCase
{
    int d, mo, y, h, mi, s, ms;
    bool valid;
    int gd, gmo, gy;
    int weekday;
};

TEST(Calendar, FieldsValidityAndWeekday)
{
    // Weekdays count from Monday as 0: 01.01.2000 was a Saturday (5) and 03.01.2000 a Monday (0).
    const FieldsCase cases[] = {
        {1, 1, 2000, 0, 0, 0, 0, true, 1, 1, 2000, 5},
        {3, 1, 2000, 0, 0, 0, 0, true, 3, 1, 2000, 0},
        {1, 1, 0, 0, 0, 0, 0, true, 1, 1, 0, 5},
        {29, 2, 2023, 0, 0, 0, 0, false, 28, 2, 2023, 1},
        {29, 2, 2024, 0, 0, 0, 0, true, 29, 2, 2024, 3},
        {29, 2, 1900, 0, 0, 0, 0, false, 28, 2, 1900, 2},
        {29, 2, 2000, 0, 0, 0, 0, true, 29, 2, 2000, 1},
        {1, 1, 2400, 0, 0, 0, 0, true, 1, 1, 2400, 5},
        {31, 12, 1999, 23, 59, 59, 999, true, 31, 12, 1999, 4},
        {0, 13, 2024, 0, 0, 0, 0, false, 1, 12, 2024, 6},
        {10, 6, 2024, 24, 0, 0, 0, false, 10, 6, 2024, 0},
        {10, 6, 2024, -1, 0, 0, 0, false, 10, 6, 2024, 0},
        {10, 6, 2024, 0, 60, 0, 0, false, 10, 6, 2024, 0},
        {10, 6, 2024, 0, 0, 0, 1000, false, 10, 6, 2024, 0},
    };
    for (const auto& c : cases)
    {
        CVelTime t(c.d, c.mo, c.y, c.h, c.mi, c.s, c.ms);
        EXPECT_EQ(t.IsValid(), c.valid) << c.d << "." << c.mo << "." << c.y;
        int y, m, d;
        t.GetDate(y, m, d);
        EXPECT_EQ(d, c.gd);
        EXPECT_EQ(m, c.gmo);
        EXPECT_EQ(y, c.gy);
        EXPECT_EQ(t.GetWeekday(), c.weekday) << c.d << "." << c.mo << "." << c.y;
        // Total months count from year 0: the year times 12, plus the month.
        EXPECT_EQ(t.GetTotalMonths(), int64_t(c.gy) * 12 + c.gmo);
    }
    // The eighth and ninth parts are microseconds and nanoseconds; 1000 us and -1 ns are both out
    // of range.
    CVelTime bad(10, 6, 2024, 0, 0, 0, 0, 1000, 0);
    EXPECT_FALSE(bad.IsValid());
    EXPECT_FALSE(CVelTime(10, 6, 2024, 0, 0, 0, 0, 0, -1).IsValid());
    // A point built from a tick count is valid; a default-built one is not.
    EXPECT_TRUE(CVelTime(12345).IsValid());
    EXPECT_FALSE(CVelTime().IsValid());
}

TEST(Calendar, WeekdaysInMonth)
{
    // June 2024 starts on a Saturday.
    EXPECT_EQ(FirstWeekdayInMonth(6, 2024, 5), 1);
    // Saturday is 5 in this numbering, so the first Saturday is the 1st and the first Monday (0)
    // is the 3rd.
    EXPECT_EQ(FirstWeekdayInMonth(6, 2024, 0), 3);
    // The second Monday is 3 + 7 = 10.
    EXPECT_EQ(NthWeekdayInMonth(6, 2024, 0, 2), 10);
    EXPECT_EQ(NthWeekdayInMonth(3, 2024, 6, 5), 31);
    // October 2024 has only four Sundays (the 6th to the 27th), so asking for a fifth gives the
    // last one.
    EXPECT_EQ(NthWeekdayInMonth(10, 2024, 6, 5), 27);
    EXPECT_EQ(NthWeekdayInMonth(2, 2024, 3, 5), 29);
}

// The pinned point 07.06.2024 09:05:03.123.456.780 in every format.
struct TimeFormatCase
{
    int format;
    const char* text;
};

TEST(Time, WritesEveryFormat)
{
    // Nanoseconds are kept in 10 ns ticks, so 789 ns are written as 780.
    const CVelTime t(7, 6, 2024, 9, 5, 3, 123, 456, 789);
    const TimeFormatCase cases[] = {
        {0, "07.06.2024 09:05:03.123"},
        {1, "07.06.2024 09:05:03"},
        {2, "07.06.2024"},
        {3, "07.06.2024 09:05:03.123.456"},
        {4, "07.06.2024 09:05:03.123.456.780"},
        {5, "09:05:03"},
        {6, "06/07/2024 09:05:03"},
        {7, "06/07/2024 "},
        {8, "2024-06-07 "},
        {9, "09:05:03.123"},
        {10, "2024-06-07 09:05:03.123"},
        {11, "7 Jun 24 09:05 +0100"},
        {12, ""},
        {-1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToString(t, c.format), c.text) << c.format;
    EXPECT_EQ(ToString(t), "07.06.2024 09:05:03.123");
    std::ostringstream os;
    os << t;
    EXPECT_EQ(os.str(), "07.06.2024 09:05:03.123");
    EXPECT_EQ(ToString(CVelTime(31, 12, 1999, 23, 59, 59, 999)), "31.12.1999 23:59:59.999");
    // Format 11 writes the day without padding, the month by name and two digits of the year.
    EXPECT_EQ(ToString(CVelTime(5, 1, 2005), 11), "5 Jan 05 00:00 +0100");
}

struct TimeReadCase
{
    int format;
    const char* text;
    bool ok;
    bool valid;
    // Compared by ticks, even for reads that fail.
    CVelTime expected;
};

TEST(Time, ReadsEveryFormat)
{
    const TimeReadCase cases[] = {
        {0, "07.06.2024 09:05:03.123", true, true, CVelTime(7, 6, 2024, 9, 5, 3, 123)},
        {0, "  07.06.2024 09:05:03.123", true, true, CVelTime(7, 6, 2024, 9, 5, 3, 123)},
        {1, "07.06.2024 09:05:03", true, true, CVelTime(7, 6, 2024, 9, 5, 3)},
        {2, "07.06.2024", true, true, CVelTime(7, 6, 2024)},
        {2, "01.01.1970", true, true, CVelTime(1, 1, 1970)},
        {3, "07.06.2024 09:05:03.123.456", true, true, CVelTime(7, 6, 2024, 9, 5, 3, 123, 456)},
        {4, "07.06.2024 09:05:03.123.456.780", true, true, CVelTime(7, 6, 2024, 9, 5, 3, 123, 456, 780)},
        {5, "12:30:00", true, false, CVelTime(0, 0, 0, 12, 30, 0)},
        {6, "06/07/2024 09:05:03", true, true, CVelTime(7, 6, 2024, 9, 5, 3)},
        {7, "06/07/2024 ", true, true, CVelTime(7, 6, 2024)},
        {8, "2024-06-10", true, true, CVelTime(10, 6, 2024)},
        {9, "09:05:03.123", true, false, CVelTime(0, 0, 0, 9, 5, 3, 123)},
        {10, "2024-06-07 09:05:03.123", true, true, CVelTime(7, 6, 2024, 9, 5, 3, 123)},
        {11, "7 6 24 09:05:03", true, true, CVelTime(7, 6, 2024, 9, 5, 3)},
        {11, "7 6 46 09:05:03", true, true, CVelTime(7, 6, 1946, 9, 5, 3)},
        {11, "7 6 45 09:05:03", true, true, CVelTime(7, 6, 2045, 9, 5, 3)},
        // A missing separator is passed over; the text ending early fails the stream.
        {2, "07.062024", true, true, CVelTime(7, 6, 2024)},
        {2, "07-06.2024", true, false, CVelTime(7, 0, 0)},
        {0, "07.06.2024", false, false, CVelTime(7, 6, 2024)},
        {0, "", false, false, CVelTime(0, 0, 0)},
        {2, "31.02.2023", true, false, CVelTime(28, 2, 2023)},
    };
    for (const auto& c : cases)
    {
        CVelTime t;
        EXPECT_EQ(FromString(t, c.format, c.text), c.ok) << c.format << " " << c.text;
        EXPECT_EQ(t.IsValid(), c.valid) << c.format << " " << c.text;
        EXPECT_EQ(t.GetTicks(), c.expected.GetTicks()) << c.format << " " << c.text;
    }
    CVelTime unchanged(1, 1, 2000);
    // Format 12 reads nothing and reports success while leaving the point unchanged; the text
    // constructor with format 12 gives an invalid point.
    EXPECT_TRUE(FromString(unchanged, 12, "07.06.2024"));
    EXPECT_EQ(unchanged.GetTicks(), CVelTime(1, 1, 2000).GetTicks());
    EXPECT_FALSE(CVelTime("07.06.2024", 12).IsValid());
    EXPECT_TRUE(CVelTime("07.06.2024", 2).IsValid());
}

TEST(Time, WrittenTextReadsBack)
{
    // A leap day one second before midnight, with sub-millisecond parts.
    const CVelTime t(29, 2, 2024, 23, 59, 58, 999, 123, 450);
    // Formats 5 and 9 carry no date, and format 11 writes a month name while its reader takes a
    // number, so those three are left out.
    for (int format : {0, 1, 2, 3, 4, 6, 7, 8, 10})
    {
        CVelTime back;
        ASSERT_TRUE(FromString(back, format, ToString(t, format))) << format;
        EXPECT_TRUE(back.IsValid()) << format;
        EXPECT_EQ(ToString(back, format), ToString(t, format)) << format;
    }
}

TEST(Time, ClockGettersAndTruncate)
{
    const CVelTime t(7, 6, 2024, 9, 5, 3, 123, 456, 789);
    EXPECT_EQ(t.GetYear(), 2024);
    EXPECT_EQ(t.GetMonth(), 6);
    EXPECT_EQ(t.GetDay(), 7);
    EXPECT_EQ(t.GetHour(), 9);
    EXPECT_EQ(t.GetMinute(), 5);
    EXPECT_EQ(t.GetSecond(), 3);
    EXPECT_EQ(t.GetMillisecond(), 123);
    EXPECT_EQ(t.GetMicrosecond(), 456);
    EXPECT_EQ(t.GetNanosecond(), 780);
    // A microsecond is 100 ticks.
    EXPECT_EQ(t.GetTotalMicroseconds(), t.GetTicks() / 100);
    const char* expected[] = {"07.06.2024 09:05:03.123.456.780", "01.01.2024 00:00:00.000.000.000",
                              "01.06.2024 00:00:00.000.000.000", "07.06.2024 00:00:00.000.000.000",
                              "07.06.2024 09:00:00.000.000.000", "07.06.2024 09:05:00.000.000.000",
                              "07.06.2024 09:05:03.000.000.000", "07.06.2024 09:05:03.123.456.780"};
    // Units 0 and 7 leave the point whole; units 1 to 6 clear everything below the year, month,
    // day, hour, minute and second.
    for (int unit = 0; unit <= 7; ++unit)
    {
        CVelTime c = t;
        c.Truncate(unit);
        EXPECT_EQ(ToString(c, 4), expected[unit]) << unit;
    }
}

// Parts given unsigned count as they are (above 2^31 too), the sums wrap around, and a point
// before day 0 is truncated toward the past.
TEST(Time, PartsWrapAndTruncationGoesTowardThePast)
{
    const CVelTime base(1, 1, 2000);
    const auto wrapped = [](int64_t ticks, uint64_t add)
    { return static_cast<int64_t>(static_cast<uint64_t>(ticks) + add); };
    CVelTime added = base;
    // The first and last parts are days and nanoseconds, both given as the unsigned 32-bit
    // maximum; the nanoseconds add UINT32_MAX / 10 ticks.
    added.Add(UINT32_MAX, 0, 0, 0, 0, 0, UINT32_MAX);
    EXPECT_EQ(added.GetTicks(),
              wrapped(base.GetTicks(), uint64_t(UINT32_MAX) * CVelTimeSpan::TICKS_PER_DAY + UINT32_MAX / 10));
    // Subtracting the same parts wraps back to exactly the starting point.
    added.Subtract(UINT32_MAX, 0, 0, 0, 0, 0, UINT32_MAX);
    EXPECT_EQ(added.GetTicks(), base.GetTicks());
    CVelTime hours = base;
    hours.Add(0, 0x80000000u, 0, 0);
    EXPECT_EQ(hours.GetTicks(),
              wrapped(base.GetTicks(), uint64_t(0x80000000u) * CVelTimeSpan::TICKS_PER_HOUR));

    CVelTime lowest = base;
    lowest.SetTicks(INT64_MIN);
    // PlusPrecise and MinusPrecise wrap at the tick limits: one tick before INT64_MIN is
    // INT64_MAX.
    EXPECT_EQ(lowest.MinusPrecise(Ticks(1)).GetTicks(), INT64_MAX);
    EXPECT_EQ(lowest.PlusPrecise(Ticks(-1)).GetTicks(), INT64_MAX);

    const int64_t units[] = {CVelTimeSpan::TICKS_PER_DAY, CVelTimeSpan::TICKS_PER_HOUR,
                             CVelTimeSpan::TICKS_PER_MINUTE, CVelTimeSpan::TICKS_PER_SECOND};
    // At tick -1, just before day 0, truncating to a day, hour, minute or second moves down by one
    // whole unit, not up to 0.
    for (int unit = 3; unit <= 6; ++unit)
    {
        CVelTime before;
        before.SetTicks(-1);
        before.Truncate(unit);
        EXPECT_EQ(before.GetTicks(), -units[unit - 3]) << unit;
    }
}

TEST(Time, Arithmetic)
{
    CVelTime t(7, 6, 2024, 9, 5, 3, 123, 456, 780);
    CVelTime moved = t;
    // += works at millisecond resolution: the hour is added, but both the 500 us and the point's
    // own 456.780 us are dropped.
    moved += CVelTimeSpan(0, 1, 0, 0, 0, 500);
    EXPECT_EQ(ToString(moved, 4), "07.06.2024 10:05:03.123.000.000");
    moved -= CVelTimeSpan(0, 25, 0, 0);
    EXPECT_EQ(ToString(moved, 4), "06.06.2024 09:05:03.123.000.000");
    EXPECT_EQ(ToString(t + CVelTimeSpan(1000), 0), "07.06.2024 09:05:04.123");
    EXPECT_EQ(ToString(t - CVelTimeSpan(1000), 0), "07.06.2024 09:05:02.123");

    CVelTime p = t;
    // 22 ticks are 220 ns: 456.780 us + 0.220 us = 457.000 us.
    p.AddPrecise(Ticks(22));
    EXPECT_EQ(ToString(p, 4), "07.06.2024 09:05:03.123.457.000");
    p.SubtractPrecise(Ticks(22));
    EXPECT_EQ(p.GetTicks(), t.GetTicks());
    EXPECT_EQ(t.PlusPrecise(Ticks(1)).GetTicks(), t.GetTicks() + 1);
    EXPECT_EQ(t.MinusPrecise(Ticks(1)).GetTicks(), t.GetTicks() - 1);

    CVelTime f = t;
    // Add keeps the sub-millisecond parts: 780 + 70 ns = 850, 456 + 6 us = 462 and 123 + 5 ms =
    // 128.
    f.Add(1, 2, 3, 4, 5, 6, 70);
    EXPECT_EQ(ToString(f, 4), "08.06.2024 11:08:07.128.462.850");
    f.Subtract(1, 2, 3, 4, 5, 6, 70);
    EXPECT_EQ(f.GetTicks(), t.GetTicks());
    EXPECT_TRUE(f.IsValid());

    EXPECT_EQ(CVelTime(2, 1, 2000) - CVelTime(1, 1, 2000), CVelTimeSpan(1, 0, 0, 0));
    EXPECT_TRUE(CVelTime(2, 1, 2000) > CVelTime(1, 1, 2000));
    EXPECT_TRUE(CVelTime(1, 1, 2000) < CVelTime(2, 1, 2000));
    // The millisecond view ignores sub-millisecond ticks; the tick comparisons do not.
    const CVelTime a(1, 1, 2000, 0, 0, 0, 0, 1), b(1, 1, 2000);
    // a is one microsecond after b, and == sees only milliseconds.
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(a <= b && a >= b);
    EXPECT_TRUE(a.TicksGreater(b));
    EXPECT_TRUE(b.TicksLess(a));
    EXPECT_TRUE(a.TicksNotEqual(b));
    EXPECT_TRUE(a.TicksGreaterOrEqual(b) && b.TicksLessOrEqual(a));
    EXPECT_TRUE(a.TicksEqual(a));

    int64_t sec = 0;
    int32_t usec = 0;
    // 1 s, 2 ms and 3 us past the epoch give 1 s and 2003 us.
    CVelTime(1, 1, 1970, 0, 0, 1, 2, 3).GetUnixTimeval(sec, usec);
    EXPECT_EQ(sec, 1);
    EXPECT_EQ(usec, 2003);
    // Past 2038 the seconds no longer fit 32 bits.
    CVelTime(1, 1, 2100).GetUnixTimeval(sec, usec);
    EXPECT_EQ(sec, 4102444800);

    CVelTime since;
    // SetSince1970 takes microseconds: 1500000 us are 1.5 s.
    since.SetSince1970(1500000);
    EXPECT_EQ(ToString(since), "01.01.1970 00:00:01.500");
}

TEST(Time, UtcNowFollowsTheSystemClock)
{
    // The bounds come from the precise clock: std::time reads a coarse one that can lag it by a
    // tick, so a second boundary crossed during the call would put UtcNow past it.
    const auto wallSeconds = []
    {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec);
    };
    const int64_t before = wallSeconds();
    const CVelTime now = CVelTime::UtcNow();
    const int64_t after = wallSeconds();
    int64_t sec = 0;
    int32_t usec = 0;
    now.GetUnixTimeval(sec, usec);
    EXPECT_GE(sec, before);
    EXPECT_LE(sec, after);
    EXPECT_TRUE(now.IsValid());
}

// ---------------------------------------------------------------------------------------------
// Local times

std::vector<std::string> g_reports;
// Error hook installed by the fixture; it keeps each report so the tests can count them.
void Collect(const std::string& text)
{
    g_reports.push_back(text);
}

// A hook that, while running as the hook, sets an out-of-range zone and reads the local time.
void Reenter(const std::string& text)
{
    g_reports.push_back(text);
    CVelLocalTime nested;
    nested.SetTimeZone(-99); // dropped: the hook is already running on this thread
    CVelLocalTime::Now();
}

class LocalTime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_reports.clear();
        SetTimeErrorHook(&Collect);
        // Saves TZ so TearDown can put it back, because the zone tests change it for the whole
        // process.
        const char* tz = std::getenv("TZ");
        m_hadTz = tz != nullptr;
        if (tz)
            m_oldTz = tz;
    }
    void TearDown() override
    {
        // Unhooks first, so nothing reports into g_reports after the test has ended.
        SetTimeErrorHook(nullptr);
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        // tzset makes the C library reread the restored TZ.
        tzset();
    }
    // Tells an unset TZ apart from a set one, so TearDown can unset it again instead of setting
    // it.
    bool m_hadTz = false;
    std::string m_oldTz;
};

TEST_F(LocalTime, StoresUniversalShowsLocal)
{
    // Local 12:00 in zone +2 is stored as 10:00 universal time.
    const CVelLocalTime t(10, 6, 2024, 12, 0, 0, 0, 2);
    EXPECT_EQ(t.GetUniversalTicks(), CVelTime(10, 6, 2024, 10, 0, 0).GetTicks());
    EXPECT_EQ(t.GetHour(), 12);
    EXPECT_EQ(ToString(t), "10.06.2024 12:00:00.000");
    EXPECT_TRUE(t.IsValid());

    CVelLocalTime west = t;
    // SetTimeZone keeps the universal instant: 10:00 universal in zone -5 shows as 05:00.
    west.SetTimeZone(-5);
    EXPECT_EQ(west.GetHour(), 5);
    EXPECT_EQ(west.GetUniversalTicks(), t.GetUniversalTicks());
    CVelLocalTime utc(10, 6, 2024, 12, 0, 0, 0, 0);
    utc.SetTimeZone(-5);
    EXPECT_EQ(ToString(utc, 5), "07:00:00");

    CVelLocalTime keep = t;
    // SetTimeZoneKeepLocal keeps the shown 12:00 and moves the universal instant to 17:00.
    keep.SetTimeZoneKeepLocal(-5);
    EXPECT_EQ(keep.GetHour(), 12);
    EXPECT_EQ(keep.GetUniversalTicks(), CVelTime(10, 6, 2024, 17, 0, 0).GetTicks());

    const CVelLocalTime fine(10, 6, 2024, 12, 0, 0, 0, 456, 780, 2);
    EXPECT_EQ(ToString(fine, 4), "10.06.2024 12:00:00.000.456.780");

    // A millisecond count is taken as local time in the given zone, so hour 12 stays 12.
    const CVelLocalTime fromMs(CVelTime(10, 6, 2024, 12, 0, 0).GetMilliseconds(), 3);
    EXPECT_EQ(fromMs.GetHour(), 12);
    EXPECT_EQ(fromMs.GetTimeZone(), 3);

    const CVelLocalTime read("10.06.2024 12:00:00.000", 0, 2);
    EXPECT_TRUE(read.IsValid());
    EXPECT_EQ(read.GetUniversalTicks(), t.GetUniversalTicks());

    // Format 11 writes its fixed zone text whatever the zone.
    EXPECT_EQ(ToString(CVelLocalTime(7, 6, 2024, 9, 5, 0, 0, -7), 11), "7 Jun 24 09:05 +0100");
    // Zones inside the accepted range must produce no report.
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(LocalTime, MovesAndDifferences)
{
    const CVelLocalTime t(10, 6, 2024, 12, 0, 0, 0, 2);
    CVelLocalTime back = t;
    // The four parts are days, hours, minutes and seconds, so 70 seconds are taken off 12:00:00.
    back.Subtract(0, 0, 0, 70);
    EXPECT_EQ(ToString(back), "10.06.2024 11:58:50.000");
    EXPECT_EQ((t - back).GetTotalSeconds(), 70);
    EXPECT_EQ(t.GetUniversalTicks() - back.GetUniversalTicks(), 70 * CVelTimeSpan::TICKS_PER_SECOND);

    const CVelLocalTime later = t + CVelTimeSpan(0, 0, 0, 5);
    // Moving by a span keeps the zone.
    EXPECT_EQ(later.GetTimeZone(), 2);
    EXPECT_EQ(ToString(later), "10.06.2024 12:00:05.000");
    EXPECT_EQ(ToString(later - CVelTimeSpan(0, 0, 0, 10)), "10.06.2024 11:59:55.000");

    // Across a daylight-saving switch: 01:30 in winter time and 03:30 in summer time the same
    // night are one hour apart, not two.
    const CVelLocalTime winter(31, 3, 2024, 1, 30, 0, 0, 1);
    const CVelLocalTime summer(31, 3, 2024, 3, 30, 0, 0, 2);
    // Winter 01:30 in zone 1 is 00:30 universal and summer 03:30 in zone 2 is 01:30 universal; the
    // difference is taken on universal ticks.
    EXPECT_EQ(summer - winter, CVelTimeSpan(0, 1, 0, 0));
}

TEST_F(LocalTime, ZoneRange)
{
    const struct
    {
        int zone;
        bool reported;
    } cases[] = {{-12, false}, {0, false}, {12, false}, {13, false},      {14, false},
                 {-13, true},  {15, true}, {99, true},  {INT32_MIN, true}};
    for (const auto& c : cases)
    {
        g_reports.clear();
        CVelLocalTime t(10, 6, 2024, 12, 0, 0, 0, 0);
        t.SetTimeZone(c.zone);
        EXPECT_EQ(t.GetTimeZone(), c.zone);
        EXPECT_EQ(g_reports.size(), c.reported ? 1u : 0u) << c.zone;
    }
    g_reports.clear();
    CVelLocalTime t;
    t.SetTimeZone(15);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0], "CVelLocalTime: Timezone im ung\xc3\xbcltigen Bereich: 15");

    // A zone given with a text is taken as it is.
    g_reports.clear();
    CVelLocalTime unchecked("10.06.2024", 2, 20);
    EXPECT_EQ(unchecked.GetTimeZone(), 20);
    EXPECT_TRUE(g_reports.empty());

    // A hook that comes back into the zone check is not re-entered.
    SetTimeErrorHook(&Reenter);
    g_reports.clear();
    // Reenter tries to report again from inside the hook; only the outer report is counted.
    t.SetTimeZone(-20);
    EXPECT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(t.GetTimeZone(), -20);
}

struct ZoneCase
{
    const char* tz;
    int day, month, year, hour, minute, second; // universal time
    int zone;
};

TEST_F(LocalTime, ZoneFromTzRules)
{
    const ZoneCase cases[] = {
        {"UTC0", 1, 1, 2024, 12, 0, 0, 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 15, 1, 2024, 12, 0, 0, 1},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 15, 7, 2024, 12, 0, 0, 2},
        // The spring switch at 02:00 local = 01:00 universal, and the last second before it.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 31, 3, 2024, 0, 59, 59, 1},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 31, 3, 2024, 1, 0, 0, 2},
        // The autumn switch at 03:00 summer time = 01:00 universal.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 27, 10, 2024, 0, 59, 59, 2},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 27, 10, 2024, 1, 0, 0, 1},
        {"EST5EDT,M3.2.0,M11.1.0", 15, 1, 2024, 12, 0, 0, -5},
        {"EST5EDT,M3.2.0,M11.1.0", 15, 7, 2024, 12, 0, 0, -4},
        // Half-hour zones are cut toward zero.
        {"IST-5:30", 15, 1, 2024, 12, 0, 0, 5},
        {"NPT-5:45", 15, 1, 2024, 12, 0, 0, 5},
        {"NST3:30NDT,M3.2.0,M11.1.0", 15, 1, 2024, 12, 0, 0, -3},
        {"NST3:30NDT,M3.2.0,M11.1.0", 15, 7, 2024, 12, 0, 0, -2},
        // Southern hemisphere: summer time runs across the turn of the year.
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", 15, 1, 2024, 12, 0, 0, 11},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", 15, 7, 2024, 12, 0, 0, 10},
        {"<-03>3", 15, 7, 2024, 12, 0, 0, -3},
        {"<+13>-13", 15, 7, 2024, 12, 0, 0, 13},
        {"<+14>-14", 15, 7, 2024, 12, 0, 0, 14},
    };
    for (const auto& c : cases)
    {
        // Overwrites TZ for each case; sec is then the universal instant as Unix seconds.
        ASSERT_EQ(setenv("TZ", c.tz, 1), 0);
        int64_t sec = 0;
        int32_t usec = 0;
        CVelTime(c.day, c.month, c.year, c.hour, c.minute, c.second).GetUnixTimeval(sec, usec);
        // GetTimeZoneAt gives whole hours east of universal time at that instant.
        EXPECT_EQ(GetTimeZoneAt(static_cast<std::time_t>(sec)), c.zone)
            << c.tz << " at " << c.day << "." << c.month << "." << c.year << " " << c.hour << ":" << c.minute;
    }
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(LocalTime, NowCarriesTheCurrentZone)
{
    // The list includes zones at both ends of the accepted range.
    const char* zones[] = {"<+13>-13", "<-05>5", "UTC0", "<+14>-14"};
    const int hours[] = {13, -5, 0, 14};
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_EQ(setenv("TZ", zones[i], 1), 0);
        EXPECT_EQ(GetCurrentTimeZone(), hours[i]);
        const CVelTime before = CVelTime::UtcNow();
        const CVelLocalTime now = CVelLocalTime::Now();
        const CVelTime after = CVelTime::UtcNow();
        EXPECT_EQ(now.GetTimeZone(), hours[i]);
        EXPECT_TRUE(now.IsValid());
        // Now works at millisecond resolution, so its universal ticks are whole milliseconds.
        EXPECT_EQ(now.GetUniversalTicks() % CVelTimeSpan::TICKS_PER_MILLISECOND, 0);
        // before is rounded down to its millisecond, because now is cut to one.
        EXPECT_GE(now.GetUniversalTicks(), before.GetTicks() - before.GetTicks() % MS);
        EXPECT_LE(now.GetUniversalTicks(), after.GetTicks());
        // Local ticks minus universal ticks give the zone in hours.
        EXPECT_EQ(now.GetTicks() - now.GetUniversalTicks(), hours[i] * HOUR);

        CVelLocalTime current;
        current.SetCurrentTimeZone();
        EXPECT_EQ(current.GetTimeZone(), hours[i]);
    }
    EXPECT_TRUE(g_reports.empty());
}

} // namespace
