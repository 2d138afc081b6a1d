// Date and time functions and constants for scripts (group "ctDate").
#include "support/FsRttiUnits.h"

#include "rtl/DateUtils.h"
#include "script/fsBind.h"

#include <utility>

namespace zembo {

namespace {
// The month of a day count lookup: outside 1..12 is a conversion error, not a table read.
int checkedMonth(int month) {
    // Month 12 passes and 13 raises "Invalid month: 13". The value is returned unchanged so that
    // the check can wrap an argument inside a call and throw before that call is made.
    if (month < 1 || month > 12) throw rtl::EConvertError(QStringLiteral("Invalid month: %1").arg(month));
    return month;
}
} // namespace

// Registers the functions by pairing a Pascal declaration, which scripts see, with a lambda that
// forwards to rtl. Arguments match by position: the first declared parameter is a0, the next a1.
// The declaration is only text to the C++ compiler, so a changed parameter list has to be changed
// in both places.
TFsDateTimeRtti::TFsDateTimeRtti() {
    using fs::Variant;
    // Begin supplies the script that everything below is added to, and the same pointer goes back
    // to End as the last step. New registrations belong between the two.
    fs::TfsScript* u = Begin();
    fs::Functions f(u, QStringLiteral("ctDate"));
    // The three comparisons differ in the part of the value that counts: CompareDate looks at the
    // day, CompareTime at the time of day, CompareDateTime at both. Noon and midnight of one day
    // are therefore equal to CompareDate but not to CompareTime.
    f.add("function CompareDate(const A, B: TDateTime): Integer",
          [](fs::DateValue a0, fs::DateValue a1) { return rtl::CompareDate(a0, a1); });
    f.add("function CompareDateTime(const A, B: TDateTime): Integer",
          [](fs::DateValue a0, fs::DateValue a1) { return rtl::CompareDateTime(a0, a1); });
    f.add("function CompareTime(const A, B: TDateTime): Integer",
          [](fs::DateValue a0, fs::DateValue a1) { return rtl::CompareTime(a0, a1); });
    // Results declared as Word are cast to int here and below, so these lambdas all return the
    // same integer type to the binding.
    f.add("function CurrentYear: Word", []() { return int(rtl::CurrentYear()); });
    // Constants go to the script directly rather than through f, so they are registered without
    // the "ctDate" group. Their value is fixed at this moment, unlike that of a function.
    u->AddConst(QStringLiteral("DateDelta"), QStringLiteral("Integer"), Variant(rtl::DateDelta));
    // Wrapping the result in fs::DateValue gives it the type that TDateTime has throughout these
    // bindings; a bare number would lose the fact that it is a date.
    f.add("function DateOf(const AValue: TDateTime): TDateTime",
          [](fs::DateValue a0) { return fs::DateValue(rtl::DateOf(a0)); });
    f.add("function DateTimeToFileDate(DateTime: TDateTime): Integer",
          [](fs::DateValue a0) { return rtl::DateTimeToFileDate(a0); });
    // The result comes back through the first parameter, so a0 is a non-const reference. The text
    // is made by the same rtl::FormatDateTime call as the script function FormatDateTime, hence
    // both give equal output for equal input.
    f.add("procedure DateTimeToString(var Result: string; const Format: string; DateTime: TDateTime)",
          [](QString& a0, const QString& a1, fs::DateValue a2) { a0 = rtl::FormatDateTime(a1, a2); });
    // Monday is 1 and Sunday is 7, as in ISO 8601. The ADayOfWeek defaults further down use the
    // same numbering: 1 to start a week, 7 to end it. Only the first entry has to name std::pair;
    // the element type of the list is deduced from it and the others convert to it.
    for (auto [n, v] : {std::pair{"DayMonday", 1},
                        {"DayTuesday", 2},
                        {"DayWednesday", 3},
                        {"DayThursday", 4},
                        {"DayFriday", 5},
                        {"DaySaturday", 6},
                        {"DaySunday", 7}})
        u->AddConst(QString::fromLatin1(n), QStringLiteral("Integer"), Variant(v));
    f.add("function DayOf(const AValue: TDateTime): Word", [](fs::DateValue a0) { return int(rtl::DayOf(a0)); });
    f.add("function DayOfTheMonth(const AValue: TDateTime): Word",
          [](fs::DateValue a0) { return int(rtl::DayOfTheMonth(a0)); });
    // Not interchangeable with DayOfWeek below. In Delphi's numbering DayOfTheWeek counts from
    // Monday and DayOfWeek from Sunday, so a Monday is 1 here and 2 there. The Day constants above
    // fit this function.
    f.add("function DayOfTheWeek(const AValue: TDateTime): Word",
          [](fs::DateValue a0) { return int(rtl::DayOfTheWeek(a0)); });
    f.add("function DayOfTheYear(const AValue: TDateTime): Word",
          [](fs::DateValue a0) { return int(rtl::DayOfTheYear(a0)); });
    f.add("function DayOfWeek(Date: TDateTime): Integer", [](fs::DateValue a0) { return rtl::DayOfWeek(a0); });
    // Gives whole days, where DaySpan below gives the fraction as well: 36 hours apart is 1 here
    // and 1.5 there. The other Between and Span pairs divide the work in the same way.
    f.add("function DaysBetween(const ANow, AThen: TDateTime): Integer",
          [](fs::DateValue a0, fs::DateValue a1) { return rtl::DaysBetween(a0, a1); });
    // checkedMonth runs while the arguments are evaluated, so a month of 0 or 13 raises before
    // rtl::DaysInAMonth is entered. DaysInMonth below takes a date instead, whose month is in
    // range by nature, and needs no check.
    f.add("function DaysInAMonth(const AYear, AMonth: Word): Word",
          [](int a0, int a1) { return int(rtl::DaysInAMonth(a0, checkedMonth(a1))); });
    f.add("function DaysInAYear(const AYear: Word): Word", [](int a0) { return int(rtl::DaysInAYear(a0)); });
    f.add("function DaysInMonth(const AValue: TDateTime): Word",
          [](fs::DateValue a0) { return int(rtl::DaysInMonth(a0)); });
    f.add("function DaysInYear(const AValue: TDateTime): Word",
          [](fs::DateValue a0) { return int(rtl::DaysInYear(a0)); });
    f.add("function DaySpan(const ANow, AThen: TDateTime): Double",
          [](fs::DateValue a0, fs::DateValue a1) { return rtl::DaySpan(a0, a1); });
    // The var parameters are taken as rtl::Word references because rtl writes the parts through
    // them. Taken by value, they would leave the script's variables unchanged. The other Decode
    // procedures follow the same pattern.
    f.add("procedure DecodeDate(Date: TDateTime; var Year, Month, Day: Word)",
          [](fs::DateValue a0, rtl::Word& a1, rtl::Word& a2, rtl::Word& a3) { rtl::DecodeDate(a0, a1, a2, a3); });
    f.add("procedure DecodeDateDay(const AValue: TDateTime; var AYear, ADayOfYear: Word)",
          [](fs::DateValue a0, rtl::Word& a1, rtl::Word& a2) { rtl::DecodeDateDay(a0, a1, a2); });
    // The one Decode routine here that also returns a value, so the lambda must pass the result
    // on. In Delphi it tells whether the year is a leap year.
    f.add("function DecodeDateFully(const DateTime: TDateTime; var Year, Month, Day, DOW: Word): Boolean",
          [](fs::DateValue a0, rtl::Word& a1, rtl::Word& a2, rtl::Word& a3, rtl::Word& a4) {
              return rtl::DecodeDateFully(a0, a1, a2, a3, a4);
          });
    // Year and month are outputs along with the week, since a week that straddles two months is
    // counted to one of them. The month reported can thus differ from the month of the date
    // itself.
    f.add("procedure DecodeDateMonthWeek(const AValue: TDateTime; var AYear, AMonth, AWeekOfMonth, ADayOfWeek: Word)",
          [](fs::DateValue a0, rtl::Word& a1, rtl::Word& a2, rtl::Word& a3, rtl::Word& a4) {
              rtl::DecodeDateMonthWeek(a0, a1, a2, a3, a4);
          });
    // The declaration is two adjacent literals that the compiler joins, so the space after the
    // last comma of the first belongs to the text. Seven outputs follow the date, from a1 for the
    // year to a7 for the milliseconds.
    f.add("procedure DecodeDateTime(const AValue: TDateTime; var AYear, AMonth, ADay, AHour, AMinute, ASecond, "
          "AMilliSecond: Word)",
          [](fs::DateValue a0, rtl::Word& a1, rtl::Word& a2, rtl::Word& a3, rtl::Word& a4, rtl::Word& a5, rtl::Word& a6,
             rtl::Word& a7) { rtl::DecodeDateTime(a0, a1, a2, a3, a4, a5, a6, a7); });
    // The year is that of the week, not of the date. By ISO 8601 numbering 1 January 2021, a
    // Friday, lies in week 53 of 2020, so AYear is 2020. Pairing this week number with YearOf
    // would name a different week.
    f.add("procedure DecodeDateWeek(const AValue: TDateTime; var AYear, AWeekOfYear, ADayOfWeek: Word)",
          [](fs::DateValue a0, rtl::Word& a1, rtl::Word& a2, rtl::Word& a3) { rtl::DecodeDateWeek(a0, a1, a2, a3); });
    // ANthDayOfWeek counts how often that weekday has occurred in the month so far. 15 May 2024 is
    // the third Wednesday: (15 - 1) / 7 + 1 = 3, with ADayOfWeek 3.
    f.add(
        "procedure DecodeDayOfWeekInMonth(const AValue: TDateTime; var AYear, AMonth, ANthDayOfWeek, ADayOfWeek: Word)",
        [](fs::DateValue a0, rtl::Word& a1, rtl::Word& a2, rtl::Word& a3, rtl::Word& a4) {
            rtl::DecodeDayOfWeekInMonth(a0, a1, a2, a3, a4);
        });
    f.add("procedure DecodeTime(Time: TDateTime; var Hour, Min, Sec, MSec: Word)",
          [](fs::DateValue a0, rtl::Word& a1, rtl::Word& a2, rtl::Word& a3, rtl::Word& a4) {
              rtl::DecodeTime(a0, a1, a2, a3, a4);
          });
    f.add("function EncodeDate(Year, Month, Day: Word): TDateTime",
          [](int a0, int a1, int a2) { return fs::DateValue(rtl::EncodeDate(a0, a1, a2)); });
    // The day number counts from 1 January as 1, so the same number can mean different dates: day
    // 60 is 29 February in 2024 but 1 March in 2023.
    f.add("function EncodeDateDay(const AYear, ADayOfYear: Word): TDateTime",
          [](int a0, int a1) { return fs::DateValue(rtl::EncodeDateDay(a0, a1)); });
    // The default for ADayOfWeek stands only in the declaration text; the lambda has none and
    // expects all four values. A call that leaves the last one out therefore means Monday.
    f.add(
        "function EncodeDateMonthWeek(const AYear, AMonth, AWeekOfMonth: Word; const ADayOfWeek: Word = 1): TDateTime",
        [](int a0, int a1, int a2, int a3) { return fs::DateValue(rtl::EncodeDateMonthWeek(a0, a1, a2, a3)); });
    f.add("function EncodeDateTime(const AYear, AMonth, ADay, AHour, AMinute, ASecond, AMilliSecond: Word):TDateTime",
          [](int a0, int a1, int a2, int a3, int a4, int a5, int a6) {
              return fs::DateValue(rtl::EncodeDateTime(a0, a1, a2, a3, a4, a5, a6));
          });
    // Reverses DecodeDateWeek, so AYear is the year the week is counted to. Week 1 of 2021 with
    // the default day is Monday 4 January 2021.
    f.add("function EncodeDateWeek(const AYear, AWeekOfYear: Word; const ADayOfWeek: Word = 1): TDateTime",
          [](int a0, int a1, int a2) { return fs::DateValue(rtl::EncodeDateWeek(a0, a1, a2)); });
    // Reverses DecodeDayOfWeekInMonth: 2024, 5, 3, 3 gives the third Wednesday of May 2024, the
    // 15th. Unlike the week functions above, the weekday has no default.
    f.add("function EncodeDayOfWeekInMonth(const AYear, AMonth, ANthDayOfWeek, ADayOfWeek: Word): TDateTime",
          [](int a0, int a1, int a2, int a3) { return fs::DateValue(rtl::EncodeDayOfWeekInMonth(a0, a1, a2, a3)); });
    // A TDateTime holds the time as a fraction of a day, so 6:00 encodes as 0.25 and 12:00 as 0.5,
    // without any date part.
    f.add("function EncodeTime(Hour, Min, Sec, MSec: Word): TDateTime",
          [](int a0, int a1, int a2, int a3) { return fs::DateValue(rtl::EncodeTime(a0, a1, a2, a3)); });
    // Delphi has one overloaded EndOfADay for both argument lists. Here the form that takes a day
    // of the year has a name of its own, and StartOfADayOfYear is split off in the same way.
    f.add("function EndOfADayOfYear(const AYear, ADayOfYear: Word): TDateTime",
          [](int a0, int a1) { return fs::DateValue(rtl::EndOfADayOfYear(a0, a1)); });
    f.add("function EndOfADay(const AYear, AMonth, ADay: Word): TDateTime",
          [](int a0, int a1, int a2) { return fs::DateValue(rtl::EndOfADay(a0, a1, a2)); });
    // The last day depends on the length of the month, so the month goes through checkedMonth as
    // in DaysInAMonth.
    f.add("function EndOfAMonth(const AYear, AMonth: Word): TDateTime",
          [](int a0, int a1) { return fs::DateValue(rtl::EndOfAMonth(a0, checkedMonth(a1))); });
    // The default day is 7, so a call with year and week alone ends on Sunday. StartOfAWeek
    // defaults to 1 instead, and the two defaults together span the full week.
    f.add("function EndOfAWeek(const AYear, AWeekOfYear: Word; const ADayOfWeek: Word = 7): TDateTime",
          [](int a0, int a1, int a2) { return fs::DateValue(rtl::EndOfAWeek(a0, a1, a2)); });
    f.add("function EndOfAYear(const AYear): TDateTime", [](int a0) { return fs::DateValue(rtl::EndOfAYear(a0)); });
    // The EndOfThe functions take a date and find the period around it, while the EndOfA functions
    // above take the numbers that name the period.
    f.add("function EndOfTheDay(const AValue: TDateTime): TDateTime",
          [](fs::DateValue a0) { return fs::DateValue(rtl::EndOfTheDay(a0)); });
    f.add("function EndOfTheMonth(const AValue: TDateTime): TDateTime",
          [](fs::DateValue a0) { return fs::DateValue(rtl::EndOfTheMonth(a0)); });
    f.add("function EndOfTheWeek(const AValue: TDateTime): TDateTime",
          [](fs::DateValue a0) { return fs::DateValue(rtl::EndOfTheWeek(a0)); });
    f.add("function EndOfTheYear(const AValue: TDateTime): TDateTime",
          [](fs::DateValue a0) { return fs::DateValue(rtl::EndOfTheYear(a0)); });
    f.add("function FormatDateTime(const Format: string; DateTime: TDateTime): string",
          [](const QString& a0, fs::DateValue a1) { return rtl::FormatDateTime(a0, a1); });
    f.add("function HourOf(const AValue: TDateTime): Word", [](fs::DateValue a0) { return int(rtl::HourOf(a0)); });
    f.add("function HourOfTheDay(const AValue: TDateTime): Word",
          [](fs::DateValue a0) { return int(rtl::HourOfTheDay(a0)); });
    // Counts from the start of the month, beginning at 0: the 2nd at 03:00 gives 24 + 3 = 27. The
    // other HourOfThe and MinuteOfThe functions count from the start of their own period in the
    // same way.
    f.add("function HourOfTheMonth(const AValue: TDateTime): Word",
          [](fs::DateValue a0) { return int(rtl::HourOfTheMonth(a0)); });
    f.add("function HourOfTheWeek(const AValue: TDateTime): Word",
          [](fs::DateValue a0) { return int(rtl::HourOfTheWeek(a0)); });
    f.add("function HourOfTheYear(const AValue: TDateTime): Word",
          [](fs::DateValue a0) { return int(rtl::HourOfTheYear(a0)); });
    f.add("function HourSpan(const ANow, AThen: TDateTime): Double",
          [](fs::DateValue a0, fs::DateValue a1) { return rtl::HourSpan(a0, a1); });
    // Works on three separate numbers and changes them in place, hence the references. As in
    // Delphi, a day the new month lacks moves back to its last one: 2024, 1, 31 plus one month
    // becomes 2024, 2, 29.
    f.add("procedure IncAMonth(var Year, Month, Day: Word; NumberOfMonths: Integer = 1)",
          [](rtl::Word& a0, rtl::Word& a1, rtl::Word& a2, int a3) { rtl::IncAMonth(a0, a1, a2, a3); });
    f.add("function IncDay(const AValue: TDateTime; const ANumberOfDays: Integer = 1): TDateTime",
          [](fs::DateValue a0, int a1) { return fs::DateValue(rtl::IncDay(a0, a1)); });
    // The count is taken as int64_t here and in IncMinute, wider than the int of the day, week,
    // month and year steps. A negative count goes back in time in the whole Inc family.
    f.add("function IncHour(const AValue: TDateTime; const ANumberOfHours: Integer = 1): TDateTime",
          [](fs::DateValue a0, int64_t a1) { return fs::DateValue(rtl::IncHour(a0, a1)); });
    f.add("function IncMinute(const AValue: TDateTime; const ANumberOfMinutes: Integer = 1): TDateTime",
          [](fs::DateValue a0, int64_t a1) { return fs::DateValue(rtl::IncMinute(a0, a1)); });
    // Follows the calendar rather than a fixed number of days, which makes it irreversible at
    // month ends: 31 January 2023 plus one month is 28 February, and minus one month again is 28
    // January.
    f.add("function IncMonth(const Date: TDateTime; NumberOfMonths: Integer = 1): TDateTime",
          [](fs::DateValue a0, int a1) { return fs::DateValue(rtl::IncMonth(a0, a1)); });
    f.add("function IncWeek(const AValue: TDateTime; const ANumberOfWeeks: Integer = 1): TDateTime",
          [](fs::DateValue a0, int a1) { return fs::DateValue(rtl::IncWeek(a0, a1)); });
    f.add("function IncYear(const AValue: TDateTime; const ANumberOfYears: Integer = 1): TDateTime",
          [](fs::DateValue a0, int a1) { return fs::DateValue(rtl::IncYear(a0, a1)); });
    f.add("function IsToday(const AValue: TDateTime): Boolean", [](fs::DateValue a0) { return rtl::IsToday(a0); });
    // The IsValid functions take the same numbers as the Encode functions and answer with a
    // Boolean, so a script can test its input before encoding it. 2023, 2, 29 is not a valid date,
    // 2024, 2, 29 is.
    f.add("function IsValidDate(const AYear, AMonth, ADay: Word): Boolean",
          [](int a0, int a1, int a2) { return rtl::IsValidDate(a0, a1, a2); });
    f.add("function IsValidDateDay(const AYear, ADayOfYear: Word): Boolean",
          [](int a0, int a1) { return rtl::IsValidDateDay(a0, a1); });
    f.add("function IsValidDateMonthWeek(const AYear, AMonth, AWeekOfMonth, ADayOfWeek: Word): Boolean",
          [](int a0, int a1, int a2, int a3) { return rtl::IsValidDateMonthWeek(a0, a1, a2, a3); });
    f.add("function IsValidDateTime(const AYear, AMonth, ADay, AHour, AMinute, ASecond, AMilliSecond: Word): Boolean",
          [](int a0, int a1, int a2, int a3, int a4, int a5, int a6) {
              return rtl::IsValidDateTime(a0, a1, a2, a3, a4, a5, a6);
          });
    f.add("function IsValidDateWeek(const AYear, AWeekOfYear, ADayOfWeek: Word): Boolean",
          [](int a0, int a1, int a2) { return rtl::IsValidDateWeek(a0, a1, a2); });
    f.add("function IsValidTime(const AHour, AMinute, ASecond, AMilliSecond: Word): Boolean",
          [](int a0, int a1, int a2, int a3) { return rtl::IsValidTime(a0, a1, a2, a3); });
    f.add("function MinuteOf(const AValue: TDateTime): Word", [](fs::DateValue a0) { return int(rtl::MinuteOf(a0)); });
    f.add("function MinuteOfTheDay(const AValue: TDateTime): Word",
          [](fs::DateValue a0) { return int(rtl::MinuteOfTheDay(a0)); });
    f.add("function MinuteOfTheHour(const AValue: TDateTime): Word",
          [](fs::DateValue a0) { return int(rtl::MinuteOfTheHour(a0)); });
    // The largest result, at the end of a 31-day month, is 31 * 1440 - 1 = 44639 and fits a Word,
    // which ends at 65535. A count over a whole year would need a wider type.
    f.add("function MinuteOfTheMonth(const AValue: TDateTime): Word",
          [](fs::DateValue a0) { return int(rtl::MinuteOfTheMonth(a0)); });
    f.add("function MinuteOfTheWeek(const AValue: TDateTime): Word",
          [](fs::DateValue a0) { return int(rtl::MinuteOfTheWeek(a0)); });
    f.add("function MonthOf(const AValue: TDateTime): Word", [](fs::DateValue a0) { return int(rtl::MonthOf(a0)); });
    f.add("function MonthOfTheYear(const AValue: TDateTime): Word",
          [](fs::DateValue a0) { return int(rtl::MonthOfTheYear(a0)); });
    f.add("function MonthsBetween(const ANow, AThen: TDateTime): Integer",
          [](fs::DateValue a0, fs::DateValue a1) { return rtl::MonthsBetween(a0, a1); });
    // The lambda reads the clock at each call, so a script that needs one consistent moment should
    // store the result. Time, Today, Tomorrow and Yesterday are bound in the same way.
    f.add("function Now: TDateTime", []() { return fs::DateValue(rtl::Now()); });
    f.add("function NthDayOfWeek(const AValue: TDateTime): Word",
          [](fs::DateValue a0) { return int(rtl::NthDayOfWeek(a0)); });
    // The Recode functions replace the named parts and keep the rest: RecodeDate leaves the time
    // of day alone, RecodeTime the date. They return a new value and do not touch the script's
    // variable.
    f.add("function RecodeDate(const AValue: TDateTime; const AYear, AMonth, ADay: Word): TDateTime",
          [](fs::DateValue a0, int a1, int a2, int a3) { return fs::DateValue(rtl::RecodeDate(a0, a1, a2, a3)); });
    f.add("function RecodeDateTime(const AValue: TDateTime; const AYear, AMonth, ADay, AHour, AMinute, ASecond, "
          "AMilliSecond: Word): TDateTime",
          [](fs::DateValue a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7) {
              return fs::DateValue(rtl::RecodeDateTime(a0, a1, a2, a3, a4, a5, a6, a7));
          });
    f.add("function RecodeDay(const AValue: TDateTime; const ADay: Word): TDateTime",
          [](fs::DateValue a0, int a1) { return fs::DateValue(rtl::RecodeDay(a0, a1)); });
    f.add("function RecodeHour(const AValue: TDateTime; const AHour: Word): TDateTime",
          [](fs::DateValue a0, int a1) { return fs::DateValue(rtl::RecodeHour(a0, a1)); });
    f.add("function RecodeMinute(const AValue: TDateTime; const AMinute: Word): TDateTime",
          [](fs::DateValue a0, int a1) { return fs::DateValue(rtl::RecodeMinute(a0, a1)); });
    // Does not adjust the day as IncMonth does. In Delphi, recoding 31 January to month 2 is a
    // conversion error, because 31 February does not exist.
    f.add("function RecodeMonth(const AValue: TDateTime; const AMonth: Word): TDateTime",
          [](fs::DateValue a0, int a1) { return fs::DateValue(rtl::RecodeMonth(a0, a1)); });
    f.add("function RecodeTime(const AValue: TDateTime; const AHour, AMinute, ASecond, AMilliSecond: Word): TDateTime",
          [](fs::DateValue a0, int a1, int a2, int a3, int a4) {
              return fs::DateValue(rtl::RecodeTime(a0, a1, a2, a3, a4));
          });
    f.add("function RecodeYear(const AValue: TDateTime; const AYear: Word): TDateTime",
          [](fs::DateValue a0, int a1) { return fs::DateValue(rtl::RecodeYear(a0, a1)); });
    // Unlike RecodeDate this changes the caller's variable, so a0 is a reference. rtl::ReplaceDate
    // edits a plain date number in place and is given the Value inside the wrapper; ReplaceTime
    // does the same for the time.
    f.add("procedure ReplaceDate(var DateTime: TDateTime; const NewDate: TDateTime)",
          [](fs::DateValue& a0, fs::DateValue a1) { rtl::ReplaceDate(a0.Value, a1); });
    f.add("procedure ReplaceTime(var DateTime: TDateTime; const NewTime: TDateTime)",
          [](fs::DateValue& a0, fs::DateValue a1) { rtl::ReplaceTime(a0.Value, a1); });
    f.add("function SameDate(const A, B: TDateTime): Boolean",
          [](fs::DateValue a0, fs::DateValue a1) { return rtl::SameDate(a0, a1); });
    f.add("function SameDateTime(const A, B: TDateTime): Boolean",
          [](fs::DateValue a0, fs::DateValue a1) { return rtl::SameDateTime(a0, a1); });
    f.add("function SameTime(const A, B: TDateTime): Boolean",
          [](fs::DateValue a0, fs::DateValue a1) { return rtl::SameTime(a0, a1); });
    f.add("function SecondOf(const AValue: TDateTime): Word", [](fs::DateValue a0) { return int(rtl::SecondOf(a0)); });
    f.add("function SecondSpan(const ANow, AThen: TDateTime): Double",
          [](fs::DateValue a0, fs::DateValue a1) { return rtl::SecondSpan(a0, a1); });
    f.add("function StartOfADayOfYear(const AYear, ADayOfYear: Word): TDateTime",
          [](int a0, int a1) { return fs::DateValue(rtl::StartOfADayOfYear(a0, a1)); });
    f.add("function StartOfADay(const AYear, AMonth, ADay: Word): TDateTime",
          [](int a0, int a1, int a2) { return fs::DateValue(rtl::StartOfADay(a0, a1, a2)); });
    f.add("function StartOfAMonth(const AYear, AMonth: Word): TDateTime",
          [](int a0, int a1) { return fs::DateValue(rtl::StartOfAMonth(a0, a1)); });
    f.add("function StartOfAWeek(const AYear, AWeekOfYear: Word; const ADayOfWeek: Word = 1): TDateTime",
          [](int a0, int a1, int a2) { return fs::DateValue(rtl::StartOfAWeek(a0, a1, a2)); });
    f.add("function StartOfAYear(const AYear): TDateTime", [](int a0) { return fs::DateValue(rtl::StartOfAYear(a0)); });
    f.add("function StartOfTheDay(const AValue: TDateTime): TDateTime",
          [](fs::DateValue a0) { return fs::DateValue(rtl::StartOfTheDay(a0)); });
    f.add("function StartOfTheMonth(const AValue: TDateTime): TDateTime",
          [](fs::DateValue a0) { return fs::DateValue(rtl::StartOfTheMonth(a0)); });
    f.add("function StartOfTheWeek(const AValue: TDateTime): TDateTime",
          [](fs::DateValue a0) { return fs::DateValue(rtl::StartOfTheWeek(a0)); });
    f.add("function StartOfTheYear(const AValue: TDateTime): TDateTime",
          [](fs::DateValue a0) { return fs::DateValue(rtl::StartOfTheYear(a0)); });
    f.add("function StrToDate(const S: string): TDateTime",
          [](const QString& a0) { return fs::DateValue(rtl::StrToDate(a0)); });
    // As in Delphi, text that is no date gives the second argument back, where StrToDate raises an
    // error. The date-time and time versions below are paired in the same way.
    f.add("function StrToDateDef(const S: string; const Default: TDateTime): TDateTime",
          [](const QString& a0, fs::DateValue a1) { return fs::DateValue(rtl::StrToDateDef(a0, a1)); });
    f.add("function StrToDateTime(const S: string): TDateTime",
          [](const QString& a0) { return fs::DateValue(rtl::StrToDateTime(a0)); });
    f.add("function StrToDateTimeDef(const S: string; const Default: TDateTime): TDateTime",
          [](const QString& a0, fs::DateValue a1) { return fs::DateValue(rtl::StrToDateTimeDef(a0, a1)); });
    f.add("function StrToTime(const S: string): TDateTime",
          [](const QString& a0) { return fs::DateValue(rtl::StrToTime(a0)); });
    f.add("function StrToTimeDef(const S: string; const Default: TDateTime): TDateTime",
          [](const QString& a0, fs::DateValue a1) { return fs::DateValue(rtl::StrToTimeDef(a0, a1)); });
    // The values share one type, since the pair type is deduced from the first entry. The largest,
    // 24 * 60 * 60 * 1000 = 86400000 milliseconds per day, still fits a 32-bit Integer.
    for (auto [n, v] : {std::pair{"HoursPerDay", rtl::HoursPerDay},
                        {"MinsPerHour", rtl::MinsPerHour},
                        {"SecsPerMin", rtl::SecsPerMin},
                        {"MSecsPerSec", rtl::MSecsPerSec},
                        {"MinsPerDay", rtl::MinsPerDay},
                        {"SecsPerDay", rtl::SecsPerDay},
                        {"MSecsPerDay", rtl::MSecsPerDay}})
        u->AddConst(QString::fromLatin1(n), QStringLiteral("Integer"), Variant(v));
    f.add("function Time: TDateTime", []() { return fs::DateValue(rtl::Time()); });
    f.add("function TimeToStr(Time: TDateTime): string", [](fs::DateValue a0) { return rtl::TimeToStr(a0); });
    f.add("function Today: TDateTime", []() { return fs::DateValue(rtl::Today()); });
    f.add("function Tomorrow: TDateTime", []() { return fs::DateValue(rtl::Tomorrow()); });
    f.add("function WeekOf(const AValue: TDateTime): Word", [](fs::DateValue a0) { return int(rtl::WeekOf(a0)); });
    f.add("function WeekOfTheMonth(const AValue: TDateTime): Word",
          [](fs::DateValue a0) { return int(rtl::WeekOfTheMonth(a0)); });
    f.add("function WeekOfTheYear(const AValue: TDateTime): Word",
          [](fs::DateValue a0) { return int(rtl::WeekOfTheYear(a0)); });
    f.add("function WeeksBetween(const ANow, AThen: TDateTime): Integer",
          [](fs::DateValue a0, fs::DateValue a1) { return rtl::WeeksBetween(a0, a1); });
    // By ISO 8601 a year has 52 or 53 weeks: 2020 has 53 and 2021 has 52. This bounds the week
    // number that makes sense for EncodeDateWeek in a given year.
    f.add("function WeeksInAYear(const AYear: Word): Word", [](int a0) { return int(rtl::WeeksInAYear(a0)); });
    f.add("function WeeksInYear(const AValue: TDateTime): Word",
          [](fs::DateValue a0) { return int(rtl::WeeksInYear(a0)); });
    f.add("function WeekSpan(const ANow, AThen: TDateTime): Double",
          [](fs::DateValue a0, fs::DateValue a1) { return rtl::WeekSpan(a0, a1); });
    // In Delphi the test compares whole units, as DaysBetween counts them: a gap of 2 days and 23
    // hours still passes with ADays 2, and one of 3 full days does not.
    f.add("function WithinPastDays(const ANow, AThen: TDateTime; const ADays: Integer): Boolean",
          [](fs::DateValue a0, fs::DateValue a1, int a2) { return rtl::WithinPastDays(a0, a1, a2); });
    f.add("function WithinPastWeeks(const ANow, AThen: TDateTime; const AWeeks: Integer): Boolean",
          [](fs::DateValue a0, fs::DateValue a1, int a2) { return rtl::WithinPastWeeks(a0, a1, a2); });
    f.add("function WithinPastYears(const ANow, AThen: TDateTime; const AYears: Integer): Boolean",
          [](fs::DateValue a0, fs::DateValue a1, int a2) { return rtl::WithinPastYears(a0, a1, a2); });
    f.add("function YearOf(const AValue: TDateTime): Word", [](fs::DateValue a0) { return int(rtl::YearOf(a0)); });
    f.add("function YearsBetween(const ANow, AThen: TDateTime): Integer",
          [](fs::DateValue a0, fs::DateValue a1) { return rtl::YearsBetween(a0, a1); });
    f.add("function YearSpan(const ANow, AThen: TDateTime): Double",
          [](fs::DateValue a0, fs::DateValue a1) { return rtl::YearSpan(a0, a1); });
    f.add("function Yesterday: TDateTime", []() { return fs::DateValue(rtl::Yesterday()); });
    // Comes after the last registration, constants included, as the counterpart of Begin.
    End(u);
}

} // namespace zembo
