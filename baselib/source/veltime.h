// Durations (CVelTimeSpan), points in time (CVelTime) and local times with the zone's offset to
// the second (CVelLocalTime), all counted in 10 ns ticks, with their text forms on standard streams.
#pragma once

#include <cstdint>
#include <ctime>
#include <istream>
#include <ostream>
#include <string>

// ---------------------------------------------------------------------------------------------
// Stream routines shared by the span and time readers and writers.

// Reads up to maxCount decimal digits and returns their value (0 when there is none). The first
// non-digit stays in the stream; with setFail it also puts the stream into the fail state.
int ReadDigits(std::istream& is, unsigned maxCount, unsigned* digitsRead = nullptr, bool setFail = false);
// Consumes the next character when it is `expected`; otherwise consumes nothing and, with
// setFail, puts the stream into the fail state.
void ExpectChar(std::istream& is, char expected, bool setFail);
// Consumes the next character unless it is a digit.
void SkipNonDigit(std::istream& is);

// 64-bit integer text form: plain decimal digits, "-" before a negative value.
void WriteInt64(std::ostream& os, int64_t value);
void WriteUInt64(std::ostream& os, uint64_t value);
// Skips to the first digit (or a sign directly followed by a digit) and reads digits while the
// value still fits the type; a digit that would overflow stays in the stream. At the end of the
// stream the value is 0.
void ReadInt64(std::istream& is, int64_t& value);
void ReadUInt64(std::istream& is, uint64_t& value);

// ---------------------------------------------------------------------------------------------

class CVelTimeSpan
{
public:
    static constexpr int64_t TICKS_PER_MICROSECOND = 100;
    static constexpr int64_t TICKS_PER_MILLISECOND = 100000;
    static constexpr int64_t TICKS_PER_SECOND = 100000000;
    static constexpr int64_t TICKS_PER_MINUTE = 6000000000;
    static constexpr int64_t TICKS_PER_HOUR = 360000000000;
    static constexpr int64_t TICKS_PER_DAY = 8640000000000;

    CVelTimeSpan() = default;
    explicit CVelTimeSpan(int64_t milliseconds);
    CVelTimeSpan(int64_t milliseconds, uint32_t microseconds, uint32_t nanoseconds);
    CVelTimeSpan(int32_t days, int32_t hours, int32_t minutes, int32_t seconds, int32_t milliseconds = 0,
                 int32_t microseconds = 0, int32_t nanoseconds = 0);

    void Set(int32_t days, int32_t hours, int32_t minutes, int32_t seconds, int32_t milliseconds = 0,
             int32_t microseconds = 0, int32_t nanoseconds = 0);
    // raw: value is the tick count; otherwise milliseconds.
    void Set(int64_t value, bool raw);

    int64_t GetTicks() const { return m_llTicks; }

    bool operator<(const CVelTimeSpan& o) const { return m_llTicks < o.m_llTicks; }
    bool operator>(const CVelTimeSpan& o) const { return m_llTicks > o.m_llTicks; }
    bool operator==(const CVelTimeSpan& o) const { return m_llTicks == o.m_llTicks; }
    bool operator!=(const CVelTimeSpan& o) const { return m_llTicks != o.m_llTicks; }
    bool operator>=(const CVelTimeSpan& o) const { return m_llTicks >= o.m_llTicks; }
    bool operator<=(const CVelTimeSpan& o) const { return m_llTicks <= o.m_llTicks; }

    // Overflow wraps around (two's complement) instead of being undefined.
    CVelTimeSpan operator+(const CVelTimeSpan& o) const;
    CVelTimeSpan operator-(const CVelTimeSpan& o) const;
    CVelTimeSpan& operator+=(const CVelTimeSpan& o);
    CVelTimeSpan& operator-=(const CVelTimeSpan& o);
    CVelTimeSpan operator*(int64_t factor) const;
    CVelTimeSpan& operator*=(int64_t factor);
    // Truncates toward zero; a divisor of 0 leaves the span as it is.
    CVelTimeSpan operator/(int64_t divisor) const;
    CVelTimeSpan& operator/=(int64_t divisor);

    // Totals (not components), truncated toward zero.
    int64_t GetTotalDays() const { return m_llTicks / TICKS_PER_DAY; }
    int64_t GetTotalHours() const { return m_llTicks / TICKS_PER_HOUR; }
    int64_t GetTotalMinutes() const { return m_llTicks / TICKS_PER_MINUTE; }
    int64_t GetTotalSeconds() const { return m_llTicks / TICKS_PER_SECOND; }
    int64_t GetTotalMilliseconds() const { return m_llTicks / TICKS_PER_MILLISECOND; }
    int64_t GetTotalMicroseconds() const { return m_llTicks / TICKS_PER_MICROSECOND; }
    int64_t GetTotalNanoseconds() const;

    void GetTimeval(int32_t& seconds, int32_t& microseconds) const;
    // unit: 0 days, 1 hours, 2 minutes, 3 seconds; anything else leaves the span unchanged.
    void Truncate(int unit);
    void GetTicksString(std::string& text) const;

    // Text form in the stream's span format (see SpanFormat).
    void Write(std::ostream& os) const;
    void Read(std::istream& is);

private:
    int64_t m_llTicks = 0;
};

CVelTimeSpan operator*(int64_t factor, const CVelTimeSpan& span);

// Stream manipulator: selects the format in which a stream writes and reads spans.
// 0 ms, 1 H:MM, 2 H:MM:SS, 3 H:MM:SS.mmm, 4 H:MM:SS.mmm.uuu, 5 H:MM:SS.mmm.uuu.nnn,
// 6 D#HH:MM:SS, 7 us.
struct SpanFormat
{
    explicit SpanFormat(int format) : m_iFormat(format) {}
    int m_iFormat;
};
std::ostream& operator<<(std::ostream& os, const SpanFormat& f);
std::istream& operator>>(std::istream& is, const SpanFormat& f);
int GetSpanFormat(std::ios_base& stream);

std::ostream& operator<<(std::ostream& os, const CVelTimeSpan& span);
std::istream& operator>>(std::istream& is, CVelTimeSpan& span);
std::string ToString(const CVelTimeSpan& span, int format);
bool FromString(CVelTimeSpan& span, int format, const std::string& text);

// ---------------------------------------------------------------------------------------------
// Calendar (proleptic Gregorian, year 0 is a leap year, 01.01.0000 is day 0).

bool IsLeapYear(int64_t year);
int DaysInMonth(int64_t year, int month);
int64_t LeapDaysBefore(int64_t year);
int64_t DayNumber(int64_t year, int month, int day);
// Inverse of DayNumber.
void DateFromDayNumber(int64_t dayNumber, int64_t& year, int& month, int& day);
// Weekday of a date: 0 = Monday .. 6 = Sunday.
int WeekdayOf(int64_t year, int month, int day);
// Day of the month of the first / n-th given weekday (0 = Monday) in a month; n = 5 gives the last.
int FirstWeekdayInMonth(int month, int64_t year, int weekday);
int NthWeekdayInMonth(int month, int64_t year, int weekday, int n);

// ---------------------------------------------------------------------------------------------

class CVelTime
{
public:
    // Ticks of 01.01.1970 00:00 UTC.
    static constexpr int64_t UNIX_EPOCH_TICKS = 6216721920000000000;

    CVelTime() = default;
    explicit CVelTime(int64_t milliseconds);
    CVelTime(int32_t day, int32_t month, int32_t year, int32_t hour = 0, int32_t minute = 0,
             int32_t second = 0, int32_t millisecond = 0, int32_t microsecond = 0, int32_t nanosecond = 0);
    // Reads the text in the given format (0..11); any other format leaves the point at 0, not valid.
    CVelTime(const std::string& text, int format);
    CVelTime(const CVelTime&) = default;
    CVelTime& operator=(const CVelTime&) = default;
    virtual ~CVelTime() = default;

    virtual void Read(std::istream& is);
    virtual void Write(std::ostream& os) const;
    // The view that every getter, the arithmetic and the text form work on; a local time shows its
    // wall clock here.
    virtual int64_t GetMilliseconds() const;
    virtual int64_t GetTicks() const;
    virtual void SetMilliseconds(int64_t milliseconds);
    virtual void SetTicks(int64_t ticks);

    // Fields outside their ranges are clamped for the computation and leave the point not valid.
    void Set(int32_t day, int32_t month, int32_t year, int32_t hour = 0, int32_t minute = 0,
             int32_t second = 0, int32_t millisecond = 0, int32_t microsecond = 0, int32_t nanosecond = 0);
    bool IsValid() const { return m_bValid; }

    void GetDate(int& year, int& month, int& day) const;
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetWeekday() const;
    int64_t GetTotalMonths() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetMillisecond() const;
    int GetMicrosecond() const;
    int GetNanosecond() const;
    int64_t GetTotalMicroseconds() const;

    // Seconds and microseconds since 01.01.1970 00:00 universal time.
    void GetUnixTimeval(int64_t& seconds, int32_t& microseconds) const;
    // 01.01.1970 plus count microseconds.
    void SetSince1970(uint64_t microseconds);

    static CVelTime UtcNow();

    // Millisecond resolution.
    CVelTime& operator+=(const CVelTimeSpan& span);
    CVelTime& operator-=(const CVelTimeSpan& span);
    // Tick resolution.
    void AddPrecise(const CVelTimeSpan& span);
    void SubtractPrecise(const CVelTimeSpan& span);
    CVelTime PlusPrecise(const CVelTimeSpan& span) const;
    CVelTime MinusPrecise(const CVelTimeSpan& span) const;
    void Add(uint32_t days, uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t milliseconds = 0,
             uint32_t microseconds = 0, uint32_t nanoseconds = 0);
    void Subtract(uint32_t days, uint32_t hours, uint32_t minutes, uint32_t seconds,
                  uint32_t milliseconds = 0, uint32_t microseconds = 0, uint32_t nanoseconds = 0);
    // unit: 1 year, 2 month, 3 day, 4 hour, 5 minute, 6 second; anything else does nothing.
    void Truncate(int unit);

    // On the millisecond view.
    bool operator<(const CVelTime& o) const { return GetMilliseconds() < o.GetMilliseconds(); }
    bool operator>(const CVelTime& o) const { return GetMilliseconds() > o.GetMilliseconds(); }
    bool operator<=(const CVelTime& o) const { return GetMilliseconds() <= o.GetMilliseconds(); }
    bool operator>=(const CVelTime& o) const { return GetMilliseconds() >= o.GetMilliseconds(); }
    bool operator==(const CVelTime& o) const { return GetMilliseconds() == o.GetMilliseconds(); }
    bool operator!=(const CVelTime& o) const { return GetMilliseconds() != o.GetMilliseconds(); }
    // On the stored (universal) ticks.
    bool TicksLess(const CVelTime& o) const { return m_oTicks < o.m_oTicks; }
    bool TicksGreater(const CVelTime& o) const { return m_oTicks > o.m_oTicks; }
    bool TicksLessOrEqual(const CVelTime& o) const { return m_oTicks <= o.m_oTicks; }
    bool TicksGreaterOrEqual(const CVelTime& o) const { return m_oTicks >= o.m_oTicks; }
    bool TicksEqual(const CVelTime& o) const { return m_oTicks == o.m_oTicks; }
    bool TicksNotEqual(const CVelTime& o) const { return m_oTicks != o.m_oTicks; }

    // The stored ticks: universal time for a local time.
    int64_t GetUniversalTicks() const { return m_oTicks.GetTicks(); }

protected:
    CVelTimeSpan m_oTicks;
    bool m_bValid = false;
};

// The span between two points, taken on the universal ticks: a zone or daylight-saving change
// between them adds or removes nothing.
CVelTimeSpan operator-(const CVelTime& a, const CVelTime& b);
CVelTime operator+(const CVelTime& t, const CVelTimeSpan& span);
CVelTime operator-(const CVelTime& t, const CVelTimeSpan& span);

// Stream manipulator: selects the format in which a stream writes and reads points.
// 0 DD.MM.YYYY hh:mm:ss.mmm, 1 DD.MM.YYYY hh:mm:ss, 2 DD.MM.YYYY, 3 .. .uuu, 4 .. .uuu.nnn,
// 5 hh:mm:ss, 6 MM/DD/YYYY hh:mm:ss, 7 MM/DD/YYYY, 8 YYYY-MM-DD, 9 hh:mm:ss.mmm,
// 10 YYYY-MM-DD hh:mm:ss.mmm, 11 "7 Jun 24 09:05 +0100" (read as D M YY hh:mm:ss).
struct TimeFormat
{
    explicit TimeFormat(int format) : m_iFormat(format) {}
    int m_iFormat;
};
std::ostream& operator<<(std::ostream& os, const TimeFormat& f);
std::istream& operator>>(std::istream& is, const TimeFormat& f);
int GetTimeFormat(std::ios_base& stream);

std::ostream& operator<<(std::ostream& os, const CVelTime& t);
std::istream& operator>>(std::istream& is, CVelTime& t);
std::string ToString(const CVelTime& t);
std::string ToString(const CVelTime& t, int format);
bool FromString(CVelTime& t, int format, const std::string& text);

// ---------------------------------------------------------------------------------------------

class CVelLocalTime : public CVelTime
{
public:
    CVelLocalTime() = default;
    CVelLocalTime(int64_t localMilliseconds, int32_t zoneHours);
    CVelLocalTime(int32_t day, int32_t month, int32_t year, int32_t hour, int32_t minute, int32_t second,
                  int32_t millisecond, int32_t zoneHours);
    CVelLocalTime(int32_t day, int32_t month, int32_t year, int32_t hour, int32_t minute, int32_t second,
                  int32_t millisecond, int32_t microsecond, int32_t nanosecond, int32_t zoneHours);
    // The text is read as local wall-clock time; the zone is taken without the range check.
    CVelLocalTime(const std::string& text, int format, int32_t zoneHours);
    CVelLocalTime(const CVelLocalTime&) = default;
    CVelLocalTime& operator=(const CVelLocalTime&) = default;
    ~CVelLocalTime() override = default;

    int64_t GetMilliseconds() const override;
    int64_t GetTicks() const override;
    void SetMilliseconds(int64_t milliseconds) override;
    void SetTicks(int64_t ticks) override;

    // Keeps the stored universal time: the local view moves. A zone outside MIN_ZONE..MAX_ZONE is
    // reported through the zone hook and stored all the same.
    void SetTimeZone(int32_t zoneHours);
    // Keeps the local wall-clock time: the stored universal time moves.
    void SetTimeZoneKeepLocal(int32_t zoneHours);
    // The zone in whole hours, cut toward zero (India's 5:30 gives 5): for display only, the local
    // view always moves by GetTimeZoneSeconds.
    int32_t GetTimeZone() const { return m_iTimeZone; }
    // The offset from universal time in seconds, as the system gives it for the current zone.
    int32_t GetTimeZoneSeconds() const { return m_iZoneSeconds; }
    // As SetTimeZone, to the second (zones of half and three quarters of an hour).
    void SetTimeZoneSeconds(int32_t zoneSeconds);
    // The current zone, to the second; stored without the range check.
    void SetCurrentTimeZone();

    // The current time to the millisecond with the current zone. Never traces.
    static CVelLocalTime Now();

    static constexpr int32_t MIN_ZONE = -12;
    static constexpr int32_t MAX_ZONE = 14;

private:
    // Both fields at once, without the range check.
    void StoreZoneSeconds(int32_t zoneSeconds);

    int32_t m_iTimeZone = 0;
    int32_t m_iZoneSeconds = 0;
};

CVelLocalTime operator+(const CVelLocalTime& t, const CVelTimeSpan& span);
CVelLocalTime operator-(const CVelLocalTime& t, const CVelTimeSpan& span);

// Offset of local time from universal time in whole hours (truncated toward zero), now or at a
// given instant, from the process's time zone (TZ, else the system's): tzset() is called first,
// so a changed TZ takes effect at once.
int GetCurrentTimeZone();
int GetTimeZoneAt(std::time_t when);
// The same offset in seconds, as the system gives it (India +19800, Newfoundland -12600).
int GetCurrentTimeZoneSeconds();
int GetTimeZoneSecondsAt(std::time_t when);

// The time layer cannot depend on tracing; the trace layer installs this hook to receive the
// ERROR text of an out-of-range zone ("CVelLocalTime: Timezone im ungültigen Bereich: <zone>").
// Null (the default) drops it. The hook must not set a zone out of range itself; a nested report
// on the same thread is dropped.
using VelTimeErrorHook = void (*)(const std::string& text);
void SetTimeErrorHook(VelTimeErrorHook hook);
