/*
 * Checks the date and time routines against fixed expected values: formatting by pattern, reading
 * text, calendar arithmetic, XML date text and the live clock. The fixture-based tests start from
 * reset format settings and a clock pinned to 15 June 2026, so defaults such as the current year
 * are repeatable. A value is a count of days from 30 December 1899 with the time as its fraction,
 * and several cases probe negative values, where that fraction still runs forward from midnight.
 * The clock test at the end stands outside the fixture and needs the real clock back in place.
 */
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "rtl/XmlDateTime.h"

#include "qstring_print.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <ctime>

using namespace rtl;

namespace {
// Format settings and the clock are shared by the whole process, so they are reset on both sides
// of a test: a test may change them freely without affecting the next one.
struct Fixture : ::testing::Test {
    void SetUp() override {
        ResetFormatSettings();
        // The pinned moment decides some expected values: "15.01" without a year must read as
        // 2026, and IsToday must accept 23:00 on 15 June 2026.
        SetClock([] { return EncodeDateTime(2026, 6, 15, 10, 0, 0, 0); });
    }
    void TearDown() override {
        ResetFormatSettings();
        // A null function ends the pinning; SystemClock compares Now() with the real time and
        // would fail against 2026.
        SetClock(nullptr);
    }
};
using Dates = Fixture;
} // namespace

TEST_F(Dates, FormatDateTimeLetters) {
    const TDateTime v = EncodeDateTime(2024, 3, 5, 14, 7, 9, 45); // a Tuesday
    struct Case {
        const char* fmt;
        const char* out;
    } cases[] = {
        {"d dd ddd dddd", "5 05 Вт вторник"},
        {"ddddd", "05.03.2024"},
        {"dddddd", "5 Март 2024 г."},
        {"m mm mmm mmmm", "3 03 мар Март"},
        {"yy yyyy", "24 2024"},
        {"h hh n nn s ss", "14 14 7 07 9 09"},
        {"hh:mm", "14:07"}, // m after an hour is the minute
        {"z zzz", "45 045"},
        {"t", "14:07"},
        {"tt", "14:07:09"},
        {"c", "05.03.2024 14:07:09"},
        {"", "05.03.2024 14:07:09"},
        {"h:nn am/pm", "2:07 pm"},
        {"h:nn AM/PM", "2:07 PM"},
        {"h a/p", "2 p"},
        {"yyyy/mm/dd", "2024.03.05"}, // '/' is the date separator
        {"'d' \"mm\" d", "d mm 5"},
        {"dd.mm.yyyy hh:nn:ss.zzz", "05.03.2024 14:07:09.045"},
        {"yyyy-mm-dd", "2024-03-05"},
    };
    // Patterns and results pass through UTF-8 because the expected day and month names are
    // Cyrillic.
    for (const Case& c : cases)
        EXPECT_EQ(FormatDateTime(QString::fromUtf8(c.fmt), v), QString::fromUtf8(c.out)) << c.fmt;
    EXPECT_EQ(FormatDateTime("c", EncodeDate(2024, 3, 5)), "05.03.2024"); // no time at midnight
    EXPECT_EQ(FormatDateTime("hh:nn am/pm", EncodeTime(0, 30, 0, 0)), "12:30 am");
    // The extra 0.4 ms must be dropped. Carrying it upwards would turn the last millisecond of the
    // day into midnight of the next.
    EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", EncodeTime(23, 59, 59, 999) + 0.4 * OneMillisecond), "23:59:59.999");
    // -1.25 is day -1, 29 December 1899, plus a quarter of a day counted forward, hence 06:00 and
    // not 18:00 of the day before.
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy", -1.25), "29.12.1899"); // before day 0: positive time
    EXPECT_EQ(FormatDateTime("hh:nn", -1.25), "06:00");
}

TEST_F(Dates, ReadingTexts) {
    struct Case {
        const char* text;
        int kind; // 0 date, 1 time, 2 date and time
        bool ok;
        TDateTime v;
    } cases[] = {
        {"15.01.2024", 0, true, EncodeDate(2024, 1, 15)},
        {" 5 . 1 . 2024 ", 0, true, EncodeDate(2024, 1, 5)},
        {"15.01", 0, true, EncodeDate(2026, 1, 15)},    // current year
        {"15.01.24", 0, true, EncodeDate(2024, 1, 15)}, // century window
        {"15.01.80", 0, true, EncodeDate(1980, 1, 15)},
        {"29.02.2023", 0, false, 0},
        {"2024-01-15", 0, false, 0},
        {"15.01.2024x", 0, false, 0},
        {"", 0, false, 0},
        {"10:05", 1, true, EncodeTime(10, 5, 0, 0)},
        {"10:05:07.5", 1, true, EncodeTime(10, 5, 7, 5)},
        {"1:05 PM", 1, true, EncodeTime(13, 5, 0, 0)},
        {"12:00 AM", 1, true, EncodeTime(0, 0, 0, 0)},
        {"24:00", 1, false, 0},
        {"10", 1, false, 0},
        {"15.01.2024 10:05:07", 2, true, EncodeDateTime(2024, 1, 15, 10, 5, 7, 0)},
        {"15.01.2024", 2, true, EncodeDate(2024, 1, 15)},
        {"10:05", 2, true, EncodeTime(10, 5, 0, 0)},
        {"15.01.2024 25:00", 2, false, 0},
        {"15.01.2024 10:05 junk", 2, false, 0},
        {"99999999999999999999.1.1", 2, false, 0},
    };
    for (const Case& c : cases) {
        // Starts at -1, which no successful row expects, so a reader that reports success without
        // storing a value is caught. Zero would hide this for "12:00 AM".
        TDateTime v = -1;
        bool ok = c.kind == 0   ? TryStrToDate(c.text, v)
                  : c.kind == 1 ? TryStrToTime(c.text, v)
                                : TryStrToDateTime(c.text, v);
        EXPECT_EQ(ok, c.ok) << c.text;
        // The value is compared only after an expected success; what a failed read leaves in v is
        // not checked here.
        if (ok && c.ok) { EXPECT_TRUE(SameDateTime(v, c.v)) << c.text; }
    }
    EXPECT_EQ(StrToDateDef("bad", 7), 7);
    try {
        StrToDate("bad");
        ADD_FAILURE();
    } catch (const EConvertError& e) { EXPECT_EQ(e.Message(), "'bad' is not a valid date"); }
    EXPECT_THROW(StrToDateTime("bad"), EConvertError);
    EXPECT_THROW(StrToTime("bad"), EConvertError);
}

TEST_F(Dates, TextRoundTripUnderBothSettings) {
    const TDateTime values[] = {EncodeDate(2024, 2, 29), EncodeDateTime(1999, 12, 31, 23, 59, 59, 0),
                                EncodeDateTime(2000, 1, 1, 0, 0, 1, 0)};
    for (int pass = 0; pass < 2; ++pass) {
        // In the second pass "yyyy/mm/dd" is written with '-' because '/' stands for the date
        // separator. Reading must take both separators from the same settings for the values to
        // come back.
        if (pass == 1) {
            FormatSettings().ShortDateFormat = "yyyy/mm/dd";
            FormatSettings().DateSeparator = u'-';
            FormatSettings().TimeSeparator = u'.';
        }
        for (TDateTime v : values) {
            const QString text = DateTimeToStr(v);
            EXPECT_TRUE(SameDateTime(StrToDateTime(text), v)) << qPrintable(text);
        }
    }
    // Relies on the settings of the second pass, which stay in force after the loop until
    // TearDown.
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 2, 29, 8, 0, 0, 0)), "2024-02-29 08.00.00");
}

TEST_F(Dates, Library) {
    const TDateTime sunday = EncodeDate(2024, 3, 10);
    // The two functions number days differently: DayOfWeek counts from Sunday as 1, DayOfTheWeek
    // from Monday as 1, so Sunday is 7.
    EXPECT_EQ(DayOfWeek(sunday), 1);
    EXPECT_EQ(DayOfTheWeek(sunday), 7);
    const TDateTime jan1 = EncodeDate(2010, 1, 1); // a Friday
    // A week belongs to the year that holds its Thursday. Here that is 31 December 2009, so 1
    // January 2010 is day 5 of week 53 of 2009.
    EXPECT_EQ(WeekOf(jan1), 53);
    Word y, w, d, m;
    DecodeDateWeek(jan1, y, w, d);
    EXPECT_EQ(y, 2009);
    EXPECT_EQ(w, 53);
    EXPECT_EQ(d, 5);
    EXPECT_EQ(WeeksInAYear(2009), 53);
    EXPECT_EQ(WeeksInAYear(2010), 52);
    EXPECT_EQ(EncodeDateWeek(2009, 53, 5), jan1);
    DecodeDateMonthWeek(EncodeDate(2024, 3, 1), y, m, w, d); // Friday: its Thursday is 29 Feb
    EXPECT_EQ(m, 2);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(EncodeDateMonthWeek(2024, 2, 5, 5), EncodeDate(2024, 3, 1));
    // The arguments are year, month, which occurrence, and weekday from Monday as 1: the second
    // Sunday of March 2024 is the 10th. February 2024 has Mondays on 5, 12, 19 and 26, so asking
    // for a fifth one throws.
    EXPECT_EQ(EncodeDayOfWeekInMonth(2024, 3, 2, 7), EncodeDate(2024, 3, 10));
    EXPECT_THROW(EncodeDayOfWeekInMonth(2024, 2, 5, 1), EConvertError);

    // 47 hours hold one whole day, and the order of the arguments does not matter.
    EXPECT_EQ(DaysBetween(EncodeDateTime(2024, 1, 1, 12, 0, 0, 0), EncodeDateTime(2024, 1, 3, 11, 0, 0, 0)), 1);
    EXPECT_EQ(DaysBetween(EncodeDateTime(2024, 1, 3, 11, 0, 0, 0), EncodeDateTime(2024, 1, 1, 12, 0, 0, 0)), 1);
    // The result is 1 although two calendar months have passed: the 59 days are fewer than two
    // average months of about 30.44 days.
    EXPECT_EQ(MonthsBetween(EncodeDate(2023, 1, 1), EncodeDate(2023, 3, 1)), 1);
    EXPECT_EQ(DaysBetween(EncodeDateTime(2024, 1, 1, 10, 0, 0, 0), EncodeDateTime(2024, 1, 3, 10, 0, 0, 0)), 2);

    // The day is cut to the length of the target month, 31 to 29 in a leap February, and the time
    // of day is kept.
    EXPECT_EQ(IncMonth(EncodeDateTime(2024, 1, 31, 10, 30, 0, 0)), EncodeDateTime(2024, 2, 29, 10, 30, 0, 0));
    EXPECT_EQ(IncMonth(EncodeDate(2024, 3, 31), -13), EncodeDate(2023, 2, 28));
    Word yy = 2024, mm = 1, dd = 31;
    IncAMonth(yy, mm, dd, 1);
    // Packs the three variables as yyyymmdd, so one comparison covers them all.
    EXPECT_EQ(yy * 10000 + mm * 100 + dd, 20240229);
    yy = 2024, mm = 12, dd = 15;
    IncAMonth(yy, mm, dd, 1);
    EXPECT_EQ(yy * 100 + mm, 202501);
    yy = 2024, mm = 1, dd = 15;
    IncAMonth(yy, mm, dd, -1);
    EXPECT_EQ(yy * 100 + mm, 202312);
    for (Word bad : {0, 13, 50}) {
        yy = 2024, mm = bad, dd = 15;
        EXPECT_THROW(IncAMonth(yy, mm, dd, 1), EConvertError) << bad;
        // A refused month must leave the arguments untouched: for 13 the packed number is still
        // 20241315.
        EXPECT_EQ(yy * 10000 + mm * 100 + dd, 20240015 + bad * 100);
    }

    TDateTime dt = EncodeDateTime(2024, 1, 1, 10, 0, 0, 0);
    ReplaceDate(dt, EncodeDateTime(2025, 5, 6, 22, 0, 0, 0));
    EXPECT_EQ(dt, EncodeDateTime(2025, 5, 6, 10, 0, 0, 0));
    ReplaceTime(dt, EncodeDateTime(2000, 1, 1, 7, 0, 0, 0));
    EXPECT_EQ(dt, EncodeDateTime(2025, 5, 6, 7, 0, 0, 0));

    EXPECT_EQ(RecodeDateTime(dt, 2020, 2, 29, 1, 2, 3, 4), EncodeDateTime(2020, 2, 29, 1, 2, 3, 4));
    // The month left as is stays May, and the 07:00 set above survives.
    EXPECT_EQ(RecodeDate(dt, 2020, RecodeLeaveFieldAsIs, 1), EncodeDateTime(2020, 5, 1, 7, 0, 0, 0));
    EXPECT_THROW(RecodeDay(dt, 31 + 1), EConvertError);

    DecodeDateFully(EncodeDate(2024, 5, 5), y, m, d, w);
    // The weekday comes back with Sunday as 1; the return value tells whether the year is leap.
    EXPECT_EQ(w, 1);
    EXPECT_TRUE(DecodeDateFully(EncodeDate(2024, 5, 5), y, m, d, w));
    EXPECT_FALSE(DecodeDateFully(EncodeDate(2023, 5, 5), y, m, d, w));
    // 24:00 is valid only as the exact end of a day, though the text reader above refuses "24:00".
    EXPECT_TRUE(IsValidTime(24, 0, 0, 0));
    EXPECT_FALSE(IsValidTime(24, 0, 0, 1));
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", EndOfTheDay(EncodeDate(2024, 5, 5))),
              "05.05.2024 23:59:59.999");
    const TDateTime t = EncodeDateTime(2024, 5, 5, 10, 0, 0, 0);
    EXPECT_NE(CompareDateTime(t, t + 2 * OneMillisecond), 0);
    EXPECT_EQ(CompareDateTime(t, t + 0.5 * OneMillisecond), 0);
    EXPECT_TRUE(SameDateTime(t, t + 0.5 * OneMillisecond));
    EXPECT_EQ(CompareDate(t, EncodeDateTime(2024, 5, 5, 23, 0, 0, 0)), 0);
    EXPECT_EQ(StartOfTheWeek(EncodeDate(2024, 3, 10)), EncodeDate(2024, 3, 4));
    EXPECT_EQ(DayOfTheYear(EncodeDate(2024, 12, 31)), 366);
    // Plain addition would give 0.75, which is 18:00 on day 0; the correct result is 06:00 on day
    // 1.
    EXPECT_EQ(IncDay(-1.25, 2), 1.25); // through day 0 keeping 06:00
    EXPECT_TRUE(IsToday(EncodeDateTime(2026, 6, 15, 23, 0, 0, 0)));
    // File dates store seconds in steps of two, so 13 comes back as 12.
    EXPECT_EQ(FileDateToDateTime(DateTimeToFileDate(EncodeDateTime(2024, 5, 5, 10, 11, 13, 0))),
              EncodeDateTime(2024, 5, 5, 10, 11, 12, 0));
    // File dates begin in 1980. An earlier date gives 0, which is itself no valid date and is
    // refused when read back.
    EXPECT_EQ(DateTimeToFileDate(EncodeDate(1979, 12, 31)), 0);
    EXPECT_THROW(FileDateToDateTime(0), EConvertError);
}

// The XML date texts of the server and of bank messages: dates, times with
// milliseconds, date-times with or without milliseconds and zone, dates
// before the base date (the time counts towards the past).
TEST_F(Dates, XmlDateTexts) {
    struct Case {
        const char* text;
        TDateTime value;
    };
    const Case cases[] = {
        {"", 0},
        {"2015-03-07", EncodeDate(2015, 3, 7)},
        {"10:20:30.400", EncodeTime(10, 20, 30, 400)},
        {"2015-03-07T10:20:30", EncodeDateTime(2015, 3, 7, 10, 20, 30, 0)},
        {"2015-03-07T10:20:30.999", EncodeDateTime(2015, 3, 7, 10, 20, 30, 999)},
        {"2015-03-07T10:20:30.999+03:00", EncodeDateTime(2015, 3, 7, 10, 20, 30, 999)},
        {"2015-03-07T10:20:30Z", EncodeDateTime(2015, 3, 7, 10, 20, 30, 0)},
        {"1899-12-29T06:00:00.000", EncodeDate(1899, 12, 29) - EncodeTime(6, 0, 0, 0)},
    };
    // A zone suffix does not shift the time: "+03:00" and "Z" keep the written hour. The 1899 row
    // gives -1 - 0.25 = -1.25.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(XMLToDateTime(QString::fromLatin1(c.text)), c.value) << c.text;
    for (const char* bad : {"2015-02-30", "20xx-01-01", "2015-03-07T1x:20:30"})
        EXPECT_THROW(XMLToDateTime(QString::fromLatin1(bad)), EConvertError) << bad;
}

// The system clock in the local zone: the zone is kept between calls, yet a
// changed TZ is followed at once (each zone's offset differs from the last).
TEST(SystemClock, NowFollowsTheLocalZone) {
    const QByteArray saved = qgetenv("TZ");
    // Remembered separately because an unset TZ and an empty one are different states to restore.
    const bool had = qEnvironmentVariableIsSet("TZ");
    for (const char* zone : {"UTC", "Asia/Vladivostok", "America/New_York", "Asia/Kathmandu", "UTC"}) {
        qputenv("TZ", zone);
        // The C library takes up the changed variable here, before either clock is read.
        tzset();
        // Now() must fall between two readings of an independent clock, so no tolerance has to be
        // chosen.
        const QDateTime before = QDateTime::currentDateTime();
        const TDateTime now = Now();
        const QDateTime after = QDateTime::currentDateTime();
        const auto value = [](const QDateTime& t) {
            // Adding the time to the day number is right only from day 0 onwards, which the
            // current date satisfies.
            return EncodeDate(t.date().year(), t.date().month(), t.date().day()) +
                   EncodeTime(t.time().hour(), t.time().minute(), t.time().second(), t.time().msec());
        };
        EXPECT_LE(value(before), now) << zone;
        EXPECT_LE(now, value(after)) << zone;
    }
    if (had)
        qputenv("TZ", saved);
    else
        qunsetenv("TZ");
    // Brings the C library back in line with the restored variable for tests that run later.
    tzset();
}
