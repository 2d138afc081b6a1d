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
constexpr int DayMonday = 1, DayTuesday = 2, DayWednesday = 3, DayThursday = 4, DayFriday = 5,
              DaySaturday = 6, DaySunday = 7;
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
void DecodeDateTime(TDateTime v, Word& year, Word& month, Word& day, Word& hour, Word& min, Word& sec,
                    Word& msec);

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
