// The date library: parts, weeks, comparisons, spans, periods, shifting.
#include "rtl/DateUtils.h"

#include "rtl/Exception.h"

#include <cmath>

namespace rtl {

namespace {

[[noreturn]] void invalid(const char* what) {
    throw EConvertError(QStringLiteral("Invalid argument to %1").arg(QLatin1String(what)));
}

// Values before 1899-12-30 keep a positive time of day behind a negative
// day number; "linear" values run straight through zero.
double toLinear(TDateTime v) {
    double ip;
    double frac = std::modf(v, &ip);
    return ip + std::fabs(frac);
}

TDateTime fromLinear(double l) {
    double day = std::floor(l);
    double t = l - day;
    if (day >= 0) return day + t;
    // day < 0: the value is day with time t written as day - t; a negative
    // day with time 0 is itself.
    return day - t;
}

TDateTime combine(TDateTime date, TDateTime time) { return date >= 0 ? date + time : date - time; }

// 1 Monday .. 7 Sunday of a whole day number.
int isoDow(double day) {
    int64_t d = int64_t(day);
    // day 0 (1899-12-30) was a Saturday: ISO 6
    int64_t w = ((d + 5) % 7 + 7) % 7; // 0 Monday
    return int(w) + 1;
}

TDateTime endTime() { return EncodeTime(23, 59, 59, 999); }

struct DateParts {
    Word year, month, day;
};

struct TimeParts {
    Word hour, minute, second, msec;
};

DateParts dateParts(TDateTime v) {
    DateParts p;
    DecodeDate(v, p.year, p.month, p.day);
    return p;
}

TimeParts timeParts(TDateTime v) {
    TimeParts p;
    DecodeTime(v, p.hour, p.minute, p.second, p.msec);
    return p;
}

// The Thursday of v's ISO week: the week belongs to that day's year and
// month. dow gets v's ISO day of the week.
double weekThursday(TDateTime v, int& dow) {
    const double day = DateOf(v);
    dow = isoDow(day);
    return day - (dow - 1) + 3;
}

} // namespace

TDateTime DateOf(TDateTime v) { return std::trunc(v); }
TDateTime TimeOf(TDateTime v) { return std::fabs(v - std::trunc(v)); }

Word YearOf(TDateTime v) { return dateParts(v).year; }

Word MonthOf(TDateTime v) { return dateParts(v).month; }

Word DayOf(TDateTime v) { return dateParts(v).day; }

Word DayOfTheYear(TDateTime v) { return Word(DateOf(v) - StartOfTheYear(v) + 1); }

Word DayOfTheWeek(TDateTime v) { return Word(isoDow(DateOf(v))); }

int DayOfWeek(TDateTime v) { return isoDow(DateOf(v)) % 7 + 1; }

Word NthDayOfWeek(TDateTime v) { return Word((DayOf(v) - 1) / 7 + 1); }

void DecodeDateWeek(TDateTime v, Word& year, Word& weekOfYear, Word& dayOfWeek) {
    int dow;
    const double thursday = weekThursday(v, dow);
    const DateParts t = dateParts(thursday);
    year = t.year;
    weekOfYear = Word(int(thursday - EncodeDate(t.year, 1, 1)) / 7 + 1);
    dayOfWeek = Word(dow);
}

void DecodeDateMonthWeek(TDateTime v, Word& year, Word& month, Word& weekOfMonth, Word& dayOfWeek) {
    int dow;
    const DateParts t = dateParts(weekThursday(v, dow));
    year = t.year;
    month = t.month;
    weekOfMonth = Word((t.day - 1) / 7 + 1);
    dayOfWeek = Word(dow);
}

void DecodeDayOfWeekInMonth(TDateTime v, Word& year, Word& month, Word& nthDayOfWeek, Word& dayOfWeek) {
    Word d;
    DecodeDate(v, year, month, d);
    nthDayOfWeek = Word((d - 1) / 7 + 1);
    dayOfWeek = DayOfTheWeek(v);
}

void DecodeDateDay(TDateTime v, Word& year, Word& dayOfYear) {
    year = YearOf(v);
    dayOfYear = DayOfTheYear(v);
}

Word WeekOf(TDateTime v) {
    Word y, w, d;
    DecodeDateWeek(v, y, w, d);
    return w;
}

Word WeekOfTheMonth(TDateTime v) {
    Word y, m, w, d;
    DecodeDateMonthWeek(v, y, m, w, d);
    return w;
}

Word HourOf(TDateTime v) { return timeParts(v).hour; }

Word MinuteOf(TDateTime v) { return timeParts(v).minute; }

Word SecondOf(TDateTime v) { return timeParts(v).second; }

Word MilliSecondOf(TDateTime v) { return timeParts(v).msec; }

Word HourOfTheWeek(TDateTime v) { return Word((DayOfTheWeek(v) - 1) * 24 + HourOf(v)); }
Word HourOfTheMonth(TDateTime v) { return Word((DayOf(v) - 1) * 24 + HourOf(v)); }
Word HourOfTheYear(TDateTime v) { return Word((DayOfTheYear(v) - 1) * 24 + HourOf(v)); }
Word MinuteOfTheDay(TDateTime v) { return Word(HourOf(v) * 60 + MinuteOf(v)); }
Word MinuteOfTheWeek(TDateTime v) { return Word(HourOfTheWeek(v) * 60 + MinuteOf(v)); }
Word MinuteOfTheMonth(TDateTime v) { return Word(HourOfTheMonth(v) * 60 + MinuteOf(v)); }

Word DaysInMonth(TDateTime v) {
    const DateParts p = dateParts(v);
    return DaysInAMonth(p.year, p.month);
}

Word DaysInYear(TDateTime v) { return DaysInAYear(YearOf(v)); }

Word WeeksInAYear(int year) {
    if (year < 1 || year > 9999) return 0;
    int jan1 = isoDow(EncodeDate(year, 1, 1));
    return (jan1 == 4 || (jan1 == 3 && IsLeapYear(year))) ? 53 : 52;
}

Word WeeksInYear(TDateTime v) { return WeeksInAYear(YearOf(v)); }

// ---------------------------------------------------------------- comparisons

int CompareDate(TDateTime a, TDateTime b) {
    double x = DateOf(a), y = DateOf(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

int CompareDateTime(TDateTime a, TDateTime b) {
    double x = toLinear(a), y = toLinear(b);
    if (std::fabs(x - y) < OneMillisecond) return 0;
    return x < y ? -1 : 1;
}

int CompareTime(TDateTime a, TDateTime b) {
    double x = TimeOf(a), y = TimeOf(b);
    if (std::fabs(x - y) < OneMillisecond) return 0;
    return x < y ? -1 : 1;
}

bool SameDate(TDateTime a, TDateTime b) { return CompareDate(a, b) == 0; }
bool SameDateTime(TDateTime a, TDateTime b) { return CompareDateTime(a, b) == 0; }
bool SameTime(TDateTime a, TDateTime b) { return CompareTime(a, b) == 0; }
bool IsToday(TDateTime v) { return SameDate(v, Date()); }

// ---------------------------------------------------------------- spans

double DaySpan(TDateTime now, TDateTime then) { return std::fabs(toLinear(now) - toLinear(then)); }
double HourSpan(TDateTime now, TDateTime then) { return DaySpan(now, then) * HoursPerDay; }
double MinuteSpan(TDateTime now, TDateTime then) { return DaySpan(now, then) * MinsPerDay; }
double SecondSpan(TDateTime now, TDateTime then) { return DaySpan(now, then) * SecsPerDay; }
double WeekSpan(TDateTime now, TDateTime then) { return DaySpan(now, then) / 7; }
double MonthSpan(TDateTime now, TDateTime then) { return DaySpan(now, then) / 30.4375; }
double YearSpan(TDateTime now, TDateTime then) { return DaySpan(now, then) / 365.25; }

// Half a millisecond absorbs the binary error of the time fractions.
static int whole(double span) { return int(std::trunc(span + OneMillisecond / 2)); }

int DaysBetween(TDateTime now, TDateTime then) { return whole(DaySpan(now, then)); }
int WeeksBetween(TDateTime now, TDateTime then) { return int(std::trunc(WeekSpan(now, then) + OneMillisecond / 14)); }
int MonthsBetween(TDateTime now, TDateTime then) { return int(std::trunc(MonthSpan(now, then) + OneMillisecond / 61)); }
int YearsBetween(TDateTime now, TDateTime then) { return int(std::trunc(YearSpan(now, then) + OneMillisecond / 731)); }
bool WithinPastDays(TDateTime now, TDateTime then, int days) { return DaysBetween(now, then) <= days; }
bool WithinPastWeeks(TDateTime now, TDateTime then, int weeks) { return WeeksBetween(now, then) <= weeks; }
bool WithinPastYears(TDateTime now, TDateTime then, int years) { return YearsBetween(now, then) <= years; }

// ---------------------------------------------------------------- validity and encoding

bool IsValidDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInAMonth(year, month);
}

bool IsValidTime(int hour, int min, int sec, int msec) {
    if (hour == 24 && min == 0 && sec == 0 && msec == 0) return true;
    return hour >= 0 && hour < 24 && min >= 0 && min < 60 && sec >= 0 && sec < 60 && msec >= 0 && msec < 1000;
}

bool IsValidDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
    return IsValidDate(year, month, day) && IsValidTime(hour, min, sec, msec);
}

bool IsValidDateDay(int year, int dayOfYear) {
    return year >= 1 && year <= 9999 && dayOfYear >= 1 && dayOfYear <= DaysInAYear(year);
}

bool IsValidDateWeek(int year, int weekOfYear, int dayOfWeek) {
    return year >= 1 && year <= 9999 && weekOfYear >= 1 && weekOfYear <= WeeksInAYear(year) && dayOfWeek >= 1 &&
           dayOfWeek <= 7;
}

bool IsValidDateMonthWeek(int year, int month, int weekOfMonth, int dayOfWeek) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && weekOfMonth >= 1 && weekOfMonth <= 5 &&
           dayOfWeek >= 1 && dayOfWeek <= 7;
}

TDateTime EncodeDateDay(int year, int dayOfYear) {
    if (!IsValidDateDay(year, dayOfYear)) invalid("date day encode");
    return EncodeDate(year, 1, 1) + dayOfYear - 1;
}

TDateTime EncodeDateWeek(int year, int weekOfYear, int dayOfWeek) {
    if (!IsValidDateWeek(year, weekOfYear, dayOfWeek)) invalid("date week encode");
    double jan4 = EncodeDate(year, 1, 4);
    double monday1 = jan4 - (isoDow(jan4) - 1);
    return monday1 + (weekOfYear - 1) * 7 + (dayOfWeek - 1);
}

TDateTime EncodeDateMonthWeek(int year, int month, int weekOfMonth, int dayOfWeek) {
    if (!IsValidDateMonthWeek(year, month, weekOfMonth, dayOfWeek)) invalid("date month week encode");
    double first = EncodeDate(year, month, 1);
    double firstThursday = first + (4 - isoDow(first) + 7) % 7;
    return firstThursday - 3 + (weekOfMonth - 1) * 7 + (dayOfWeek - 1);
}

TDateTime EncodeDayOfWeekInMonth(int year, int month, int nthDayOfWeek, int dayOfWeek) {
    if (!IsValidDate(year, month, 1) || nthDayOfWeek < 1 || nthDayOfWeek > 5 || dayOfWeek < 1 || dayOfWeek > 7)
        invalid("day of week in month encode");
    double first = EncodeDate(year, month, 1);
    int day = 1 + (dayOfWeek - isoDow(first) + 7) % 7 + (nthDayOfWeek - 1) * 7;
    if (day > DaysInAMonth(year, month)) invalid("day of week in month encode");
    return first + day - 1;
}

// ---------------------------------------------------------------- periods

TDateTime StartOfTheDay(TDateTime v) { return DateOf(v); }
TDateTime EndOfTheDay(TDateTime v) { return combine(DateOf(v), endTime()); }
TDateTime StartOfTheWeek(TDateTime v) { return DateOf(v) - (DayOfTheWeek(v) - 1); }
TDateTime EndOfTheWeek(TDateTime v) { return EndOfTheDay(StartOfTheWeek(v) + 6); }

TDateTime StartOfTheMonth(TDateTime v) {
    const DateParts p = dateParts(v);
    return EncodeDate(p.year, p.month, 1);
}

TDateTime EndOfTheMonth(TDateTime v) {
    const DateParts p = dateParts(v);
    return EndOfAMonth(p.year, p.month);
}

TDateTime StartOfTheYear(TDateTime v) { return EncodeDate(YearOf(v), 1, 1); }
TDateTime EndOfTheYear(TDateTime v) { return EndOfAYear(YearOf(v)); }
TDateTime StartOfADay(int year, int month, int day) { return EncodeDate(year, month, day); }
TDateTime EndOfADay(int year, int month, int day) { return EndOfTheDay(EncodeDate(year, month, day)); }
TDateTime StartOfADayOfYear(int year, int dayOfYear) { return EncodeDateDay(year, dayOfYear); }
TDateTime EndOfADayOfYear(int year, int dayOfYear) { return EndOfTheDay(EncodeDateDay(year, dayOfYear)); }
TDateTime StartOfAWeek(int year, int weekOfYear, int dayOfWeek) { return EncodeDateWeek(year, weekOfYear, dayOfWeek); }
TDateTime EndOfAWeek(int year, int weekOfYear, int dayOfWeek) {
    return EndOfTheDay(EncodeDateWeek(year, weekOfYear, dayOfWeek));
}
TDateTime StartOfAMonth(int year, int month) { return EncodeDate(year, month, 1); }
TDateTime EndOfAMonth(int year, int month) {
    Word days = DaysInAMonth(year, month);
    if (!days) invalid("date encode");
    return EndOfTheDay(EncodeDate(year, month, days));
}
TDateTime StartOfAYear(int year) { return EncodeDate(year, 1, 1); }
TDateTime EndOfAYear(int year) { return EndOfTheDay(EncodeDate(year, 12, 31)); }

// ---------------------------------------------------------------- shifting

TDateTime IncDay(TDateTime v, int64_t days) { return fromLinear(toLinear(v) + double(days)); }
TDateTime IncWeek(TDateTime v, int64_t weeks) { return IncDay(v, weeks * 7); }
TDateTime IncHour(TDateTime v, int64_t hours) { return fromLinear(toLinear(v) + double(hours) / HoursPerDay); }
TDateTime IncMinute(TDateTime v, int64_t minutes) { return fromLinear(toLinear(v) + double(minutes) / MinsPerDay); }
TDateTime IncSecond(TDateTime v, int64_t seconds) { return fromLinear(toLinear(v) + double(seconds) / SecsPerDay); }
TDateTime IncMilliSecond(TDateTime v, int64_t msecs) { return fromLinear(toLinear(v) + double(msecs) / MSecsPerDay); }

namespace {
// The year and month months after year/month, counted in 64 bits; a result outside the
// years 1..9999 is the date-encode error (never a year cut to 16 bits).
void shiftMonths(int64_t& y, int64_t& m, int64_t months) {
    const int64_t total = y * 12 + (m - 1) + months;
    if (total < 12 || total >= int64_t(10000) * 12) invalid("date encode");
    y = total / 12;
    m = total % 12 + 1;
}
} // namespace

void IncAMonth(Word& year, Word& month, Word& day, int months) {
    if (month < 1 || month > 12) invalid("month increment");
    int64_t y = year, m = month;
    shiftMonths(y, m, months);
    const int dim = DaysInAMonth(Word(y), Word(m));
    year = Word(y);
    month = Word(m);
    if (day > dim) day = Word(dim);
}

namespace {
TDateTime incMonths(TDateTime v, int64_t months) {
    Word y, m, d;
    DecodeDate(v, y, m, d);
    int64_t yy = y, mm = m;
    shiftMonths(yy, mm, months);
    const Word dim = DaysInAMonth(Word(yy), Word(mm));
    return combine(EncodeDate(Word(yy), Word(mm), d > dim ? dim : d), TimeOf(v));
}
} // namespace

TDateTime IncMonth(TDateTime v, int months) { return incMonths(v, months); }

TDateTime IncYear(TDateTime v, int years) { return incMonths(v, int64_t(years) * 12); }

// ---------------------------------------------------------------- recoding

TDateTime RecodeDateTime(TDateTime v, int year, int month, int day, int hour, int minute, int second, int msec) {
    Word y, m, d, h, n, s, ms;
    DecodeDateTime(v, y, m, d, h, n, s, ms);
    auto pick = [](int passed, Word current) { return passed == RecodeLeaveFieldAsIs ? int(current) : passed; };
    TDateTime r;
    if (!TryEncodeDateTime(pick(year, y), pick(month, m), pick(day, d), pick(hour, h), pick(minute, n), pick(second, s),
                           pick(msec, ms), r))
        invalid("date time encode");
    return r;
}

TDateTime RecodeYear(TDateTime v, int year) {
    return RecodeDateTime(v, year, 65535, 65535, 65535, 65535, 65535, 65535);
}
TDateTime RecodeMonth(TDateTime v, int month) {
    return RecodeDateTime(v, 65535, month, 65535, 65535, 65535, 65535, 65535);
}
TDateTime RecodeDay(TDateTime v, int day) { return RecodeDateTime(v, 65535, 65535, day, 65535, 65535, 65535, 65535); }
TDateTime RecodeHour(TDateTime v, int hour) {
    return RecodeDateTime(v, 65535, 65535, 65535, hour, 65535, 65535, 65535);
}
TDateTime RecodeMinute(TDateTime v, int minute) {
    return RecodeDateTime(v, 65535, 65535, 65535, 65535, minute, 65535, 65535);
}
TDateTime RecodeSecond(TDateTime v, int second) {
    return RecodeDateTime(v, 65535, 65535, 65535, 65535, 65535, second, 65535);
}
TDateTime RecodeMilliSecond(TDateTime v, int msec) {
    return RecodeDateTime(v, 65535, 65535, 65535, 65535, 65535, 65535, msec);
}
TDateTime RecodeDate(TDateTime v, int year, int month, int day) {
    return RecodeDateTime(v, year, month, day, 65535, 65535, 65535, 65535);
}
TDateTime RecodeTime(TDateTime v, int hour, int minute, int second, int msec) {
    return RecodeDateTime(v, 65535, 65535, 65535, hour, minute, second, msec);
}

void ReplaceDate(TDateTime& dateTime, TDateTime newDate) { dateTime = combine(DateOf(newDate), TimeOf(dateTime)); }
void ReplaceTime(TDateTime& dateTime, TDateTime newTime) { dateTime = combine(DateOf(dateTime), TimeOf(newTime)); }

// ---------------------------------------------------------------- file dates

int DateTimeToFileDate(TDateTime v) {
    Word y, m, d, h, n, s, ms;
    DecodeDateTime(v, y, m, d, h, n, s, ms);
    if (y < 1980 || y > 2107) return 0;
    uint32_t packed = (uint32_t(y - 1980) << 25) | (uint32_t(m) << 21) | (uint32_t(d) << 16) | (uint32_t(h) << 11) |
                      (uint32_t(n) << 5) | uint32_t(s / 2);
    return int(packed);
}

TDateTime FileDateToDateTime(int fileDate) {
    uint32_t p = uint32_t(fileDate);
    TDateTime r;
    if (!TryEncodeDateTime(int(p >> 25) + 1980, int(p >> 21 & 15), int(p >> 16 & 31), int(p >> 11 & 31),
                           int(p >> 5 & 63), int(p & 31) * 2, 0, r))
        invalid("date encode");
    return r;
}

} // namespace rtl
