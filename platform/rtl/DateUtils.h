// TDateTime: days since 1899-12-30 with the time of day as the fraction.
// Encoding, decoding, text in and out by the process format settings.
#pragma once

#include "rtl/SysUtils.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace rtl {

using TDateTime = double;
using Word = uint16_t;

constexpr int DateDelta = 693594;
constexpr int HoursPerDay = 24;
constexpr int MinsPerHour = 60;
constexpr int SecsPerMin = 60;
constexpr int MSecsPerSec = 1000;
constexpr int MinsPerDay = 1440;
constexpr int SecsPerDay = 86400;
constexpr int MSecsPerDay = 86400000;
constexpr int DayMonday = 1, DayTuesday = 2, DayWednesday = 3, DayThursday = 4, DayFriday = 5, DaySaturday = 6,
              DaySunday = 7;
constexpr double OneHour = 1.0 / HoursPerDay;
constexpr double OneMinute = 1.0 / MinsPerDay;
constexpr double OneSecond = 1.0 / SecsPerDay;
constexpr double OneMillisecond = 1.0 / MSecsPerDay;

// The clock. Tests and callers may replace it; nullptr restores the system clock.
void SetClock(std::function<TDateTime()> clock);
TDateTime Now();
TDateTime Date();
TDateTime Time();
TDateTime Today();
TDateTime Tomorrow();
TDateTime Yesterday();
Word CurrentYear();

// Encoding and decoding (EConvertError on invalid parts).
bool IsLeapYear(int year);
Word DaysInAMonth(int year, int month); // month outside 1..12 gives 0
Word DaysInAYear(int year);
bool TryEncodeDate(int year, int month, int day, TDateTime& d);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& t);
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec, TDateTime& v);
void DecodeDate(TDateTime d, Word& year, Word& month, Word& day);
bool DecodeDateFully(TDateTime d, Word& year, Word& month, Word& day, Word& dow); // true in a leap year
void DecodeTime(TDateTime t, Word& hour, Word& min, Word& sec, Word& msec);
void DecodeDateTime(TDateTime v, Word& year, Word& month, Word& day, Word& hour, Word& min, Word& sec, Word& msec);

// Parts of a value. Days of the week count 1 Monday .. 7 Sunday except
// DayOfWeek and DecodeDateFully (1 Sunday .. 7 Saturday). Weeks of the year
// follow ISO 8601; weeks of a month belong to the month of their Thursday.
TDateTime DateOf(TDateTime v); // the day at 00:00
TDateTime TimeOf(TDateTime v); // the time of day
Word YearOf(TDateTime v);
Word MonthOf(TDateTime v);
inline Word MonthOfTheYear(TDateTime v) { return MonthOf(v); }
Word DayOf(TDateTime v);
inline Word DayOfTheMonth(TDateTime v) { return DayOf(v); }
Word DayOfTheYear(TDateTime v);
Word DayOfTheWeek(TDateTime v);
int DayOfWeek(TDateTime v);
Word NthDayOfWeek(TDateTime v);
Word WeekOf(TDateTime v);
inline Word WeekOfTheYear(TDateTime v) { return WeekOf(v); }
Word WeekOfTheMonth(TDateTime v);
Word HourOf(TDateTime v);
inline Word HourOfTheDay(TDateTime v) { return HourOf(v); }
Word HourOfTheWeek(TDateTime v);
Word HourOfTheMonth(TDateTime v);
Word HourOfTheYear(TDateTime v);
Word MinuteOf(TDateTime v);
inline Word MinuteOfTheHour(TDateTime v) { return MinuteOf(v); }
Word MinuteOfTheDay(TDateTime v);
Word MinuteOfTheWeek(TDateTime v);
Word MinuteOfTheMonth(TDateTime v);
Word SecondOf(TDateTime v);
Word MilliSecondOf(TDateTime v);
Word DaysInMonth(TDateTime v);
Word DaysInYear(TDateTime v);
Word WeeksInYear(TDateTime v);
Word WeeksInAYear(int year);

// Comparisons (one millisecond tolerance for moments and times of day).
int CompareDate(TDateTime a, TDateTime b);
int CompareDateTime(TDateTime a, TDateTime b);
int CompareTime(TDateTime a, TDateTime b);
bool SameDate(TDateTime a, TDateTime b);
bool SameDateTime(TDateTime a, TDateTime b);
bool SameTime(TDateTime a, TDateTime b);
bool IsToday(TDateTime v);

// Spans (absolute; a month is 30.4375 days, a year 365.25) and whole counts.
double DaySpan(TDateTime now, TDateTime then);
double HourSpan(TDateTime now, TDateTime then);
double MinuteSpan(TDateTime now, TDateTime then);
double SecondSpan(TDateTime now, TDateTime then);
double WeekSpan(TDateTime now, TDateTime then);
double MonthSpan(TDateTime now, TDateTime then);
double YearSpan(TDateTime now, TDateTime then);
int DaysBetween(TDateTime now, TDateTime then);
int WeeksBetween(TDateTime now, TDateTime then);
int MonthsBetween(TDateTime now, TDateTime then);
int YearsBetween(TDateTime now, TDateTime then);
bool WithinPastDays(TDateTime now, TDateTime then, int days);
bool WithinPastWeeks(TDateTime now, TDateTime then, int weeks);
bool WithinPastYears(TDateTime now, TDateTime then, int years);

// Other decodings and encodings (EConvertError on invalid parts).
void DecodeDateDay(TDateTime v, Word& year, Word& dayOfYear);
void DecodeDateWeek(TDateTime v, Word& year, Word& weekOfYear, Word& dayOfWeek);
void DecodeDateMonthWeek(TDateTime v, Word& year, Word& month, Word& weekOfMonth, Word& dayOfWeek);
void DecodeDayOfWeekInMonth(TDateTime v, Word& year, Word& month, Word& nthDayOfWeek, Word& dayOfWeek);
TDateTime EncodeDateDay(int year, int dayOfYear);
TDateTime EncodeDateWeek(int year, int weekOfYear, int dayOfWeek = 1);
TDateTime EncodeDateMonthWeek(int year, int month, int weekOfMonth, int dayOfWeek = 1);
TDateTime EncodeDayOfWeekInMonth(int year, int month, int nthDayOfWeek, int dayOfWeek);
bool IsValidDate(int year, int month, int day);
bool IsValidTime(int hour, int min, int sec, int msec); // 24:00:00.000 is valid
bool IsValidDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
bool IsValidDateDay(int year, int dayOfYear);
bool IsValidDateWeek(int year, int weekOfYear, int dayOfWeek);
bool IsValidDateMonthWeek(int year, int month, int weekOfMonth, int dayOfWeek);

// Start (00:00:00.000) and end (23:59:59.999) of periods.
TDateTime StartOfTheDay(TDateTime v);
TDateTime StartOfTheWeek(TDateTime v);
TDateTime StartOfTheMonth(TDateTime v);
TDateTime StartOfTheYear(TDateTime v);
TDateTime EndOfTheDay(TDateTime v);
TDateTime EndOfTheWeek(TDateTime v);
TDateTime EndOfTheMonth(TDateTime v);
TDateTime EndOfTheYear(TDateTime v);
TDateTime StartOfADay(int year, int month, int day);
TDateTime StartOfADayOfYear(int year, int dayOfYear);
TDateTime StartOfAWeek(int year, int weekOfYear, int dayOfWeek = 1);
TDateTime StartOfAMonth(int year, int month);
TDateTime StartOfAYear(int year);
TDateTime EndOfADay(int year, int month, int day);
TDateTime EndOfADayOfYear(int year, int dayOfYear);
TDateTime EndOfAWeek(int year, int weekOfYear, int dayOfWeek = 7);
TDateTime EndOfAMonth(int year, int month);
TDateTime EndOfAYear(int year);

// Shifting. IncMonth lowers the day to the last day of the target month.
TDateTime IncDay(TDateTime v, int64_t days = 1);
TDateTime IncWeek(TDateTime v, int64_t weeks = 1);
TDateTime IncHour(TDateTime v, int64_t hours = 1);
TDateTime IncMinute(TDateTime v, int64_t minutes = 1);
TDateTime IncSecond(TDateTime v, int64_t seconds = 1);
TDateTime IncMilliSecond(TDateTime v, int64_t msecs = 1);
TDateTime IncMonth(TDateTime v, int months = 1);
TDateTime IncYear(TDateTime v, int years = 1);
// A month outside 1..12 raises EConvertError (the parts are left unchanged).
void IncAMonth(Word& year, Word& month, Word& day, int months = 1);

// Replacing parts. The Recode functions with several parts keep a part
// passed as RecodeLeaveFieldAsIs.
constexpr int RecodeLeaveFieldAsIs = 65535;
TDateTime RecodeYear(TDateTime v, int year);
TDateTime RecodeMonth(TDateTime v, int month);
TDateTime RecodeDay(TDateTime v, int day);
TDateTime RecodeHour(TDateTime v, int hour);
TDateTime RecodeMinute(TDateTime v, int minute);
TDateTime RecodeSecond(TDateTime v, int second);
TDateTime RecodeMilliSecond(TDateTime v, int msec);
TDateTime RecodeDate(TDateTime v, int year, int month, int day);
TDateTime RecodeTime(TDateTime v, int hour, int minute, int second, int msec);
TDateTime RecodeDateTime(TDateTime v, int year, int month, int day, int hour, int minute, int second, int msec);
void ReplaceDate(TDateTime& dateTime, TDateTime newDate);
void ReplaceTime(TDateTime& dateTime, TDateTime newTime);

// Packed file dates (DOS format, local time): 0 outside 1980..2107.
int DateTimeToFileDate(TDateTime v);
TDateTime FileDateToDateTime(int fileDate); // EConvertError for an invalid packed date

// Text. DateTimeToStr omits the time at midnight.
QString DateToStr(TDateTime d);
QString TimeToStr(TDateTime t);
QString DateTimeToStr(TDateTime v);
QString DateToStr(TDateTime d, const TFormatSettings& fs);
QString TimeToStr(TDateTime t, const TFormatSettings& fs);
QString DateTimeToStr(TDateTime v, const TFormatSettings& fs);
QString FormatDateTime(const QString& format, TDateTime v);
QString FormatDateTime(const QString& format, TDateTime v, const TFormatSettings& fs);

// Reading: EConvertError "'x' is not a valid date" / "... time" / "... date and time".
TDateTime StrToDate(const QString& s);
TDateTime StrToTime(const QString& s);
TDateTime StrToDateTime(const QString& s);
TDateTime StrToDateDef(const QString& s, TDateTime def);
TDateTime StrToTimeDef(const QString& s, TDateTime def);
TDateTime StrToDateTimeDef(const QString& s, TDateTime def);
bool TryStrToDate(const QString& s, TDateTime& v);
bool TryStrToTime(const QString& s, TDateTime& v);
bool TryStrToDateTime(const QString& s, TDateTime& v);
bool TryStrToDate(const QString& s, TDateTime& v, const TFormatSettings& fs);
bool TryStrToTime(const QString& s, TDateTime& v, const TFormatSettings& fs);
bool TryStrToDateTime(const QString& s, TDateTime& v, const TFormatSettings& fs);

} // namespace rtl
