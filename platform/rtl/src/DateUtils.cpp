#include "rtl/DateUtils.h"
#include "rtl/XmlDateTime.h"

#include "Convert.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"

#include <QDateTime>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

namespace rtl {

// ---------------------------------------------------------------- clock

static std::function<TDateTime()>& clockHook() {
    static std::function<TDateTime()> hook;
    return hook;
}

void SetClock(std::function<TDateTime()> clock) { clockHook() = std::move(clock); }

static void civilFromDays(int64_t z, int& y, int& m, int& d);

namespace {
// The local zone's offset from UTC as last read. It is read again for the
// next second of the clock (a zone's transitions fall on whole seconds, and a
// changed zone file is noticed within a second) or at once when TZ changes;
// not on every call.
struct ZoneOffset {
    int64_t second = INT64_MIN;
    long offset = 0;
    bool hasTz = false;
    std::string tz;

    long at(int64_t sec) {
        const char* env = std::getenv("TZ");
        const bool sameZone = hasTz == (env != nullptr) && (!env || tz == env);
        if (sec == second && sameZone) return offset;
        hasTz = env != nullptr;
        tz = env ? env : "";
        tzset();
        const time_t t = time_t(sec);
        struct tm parts {};
        offset = localtime_r(&t, &parts) ? parts.tm_gmtoff : 0;
        second = sec;
        return offset;
    }
};
} // namespace

TDateTime Now() {
    if (clockHook()) return clockHook()();
    thread_local ZoneOffset zone;
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    const int64_t local = int64_t(ts.tv_sec) + zone.at(int64_t(ts.tv_sec));
    int64_t days = local / 86400, rest = local % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int y = 0, m = 0, d = 0;
    civilFromDays(days, y, m, d);
    return EncodeDate(y, m, d) +
           EncodeTime(int(rest / 3600), int(rest / 60 % 60), int(rest % 60), int(ts.tv_nsec / 1000000));
}

TDateTime Date() { return std::floor(Now()); }
TDateTime Time() {
    TDateTime n = Now();
    return n - std::floor(n);
}
TDateTime Today() { return Date(); }
TDateTime Tomorrow() { return Date() + 1; }
TDateTime Yesterday() { return Date() - 1; }
Word CurrentYear() {
    Word y, m, d;
    DecodeDate(Now(), y, m, d);
    return y;
}

// ---------------------------------------------------------------- calendar

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

Word DaysInAMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return Word(month == 2 && IsLeapYear(year) ? 29 : days[month - 1]);
}

Word DaysInAYear(int year) { return IsLeapYear(year) ? 366 : 365; }

// Days since 1970-01-01 of a proleptic Gregorian date and back.
static int64_t daysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

static void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2));
}

// 1899-12-30 is day 0 of TDateTime; 1970-01-01 is day 25569.
static constexpr int64_t UnixDelta = 25569;

bool TryEncodeDate(int year, int month, int day, TDateTime& d) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month)) return false;
    d = double(daysFromCivil(year, month, day) + UnixDelta);
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& t) {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) return false;
    t = double(((hour * 60 + min) * 60 + sec) * 1000 + msec) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime d;
    if (!TryEncodeDate(year, month, day, d)) throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return d;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime t;
    if (!TryEncodeTime(hour, min, sec, msec, t)) throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    return t;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec, TDateTime& v) {
    TDateTime d, t;
    if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, msec, t)) return false;
    v = d >= 0 ? d + t : d - t;
    return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
    TDateTime v;
    if (!TryEncodeDateTime(year, month, day, hour, min, sec, msec, v))
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return v;
}

// Splits a value into the day number and the milliseconds of the day. The
// time is the absolute fraction (also before 1899-12-30); a time that
// rounds to 24:00 moves to the next day.
static void splitValue(TDateTime v, int64_t& day, int& ms) {
    if (!std::isfinite(v) || std::fabs(v) > 3e6) throw EConvertError(QStringLiteral("Invalid argument to date decode"));
    double ip;
    double frac = std::modf(v, &ip);
    day = int64_t(ip);
    double m = std::nearbyint(std::fabs(frac) * MSecsPerDay);
    ms = int(m);
    if (ms >= MSecsPerDay) {
        ms = 0;
        day += v < 0 ? -1 : 1;
    }
}

void DecodeDate(TDateTime d, Word& year, Word& month, Word& day) {
    int64_t dn;
    int ms;
    splitValue(d, dn, ms);
    int y, m, dd;
    civilFromDays(dn - UnixDelta, y, m, dd);
    if (y < 1 || y > 9999) {
        year = month = day = 0;
        return;
    }
    year = Word(y);
    month = Word(m);
    day = Word(dd);
}

bool DecodeDateFully(TDateTime d, Word& year, Word& month, Word& day, Word& dow) {
    DecodeDate(d, year, month, day);
    int64_t dn;
    int ms;
    splitValue(d, dn, ms);
    // 1899-12-30 (day 0) was a Saturday: 7 when counted from Sunday.
    int64_t w = ((dn + 6) % 7 + 7) % 7; // 0 Sunday
    dow = Word(w + 1);
    return IsLeapYear(year);
}

void DecodeTime(TDateTime t, Word& hour, Word& min, Word& sec, Word& msec) {
    int64_t dn;
    int ms;
    splitValue(t, dn, ms);
    hour = Word(ms / 3600000);
    min = Word(ms / 60000 % 60);
    sec = Word(ms / 1000 % 60);
    msec = Word(ms % 1000);
}

void DecodeDateTime(TDateTime v, Word& year, Word& month, Word& day, Word& hour, Word& min, Word& sec, Word& msec) {
    DecodeDate(v, year, month, day);
    DecodeTime(v, hour, min, sec, msec);
}

// ---------------------------------------------------------------- text out

namespace {

void appendNumber(QString& out, int v, int width) {
    QString s = QString::number(v);
    while (s.size() < width) s.prepend(u'0');
    out += s;
}

bool hasTimeOfDay(TDateTime v) {
    int64_t dn;
    int ms;
    splitValue(v, dn, ms);
    return ms != 0;
}

// Whether a 12-hour marker (am/pm, a/p, ampm) follows in the pattern.
bool uses12Hour(const QString& f, qsizetype from) {
    QChar quote;
    for (qsizetype i = from; i < f.size(); ++i) {
        QChar c = f[i];
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
            continue;
        }
        if (c == u'a' || c == u'A') {
            QStringView rest = QStringView(f).mid(i);
            if (rest.startsWith(u"am/pm", Qt::CaseInsensitive) || rest.startsWith(u"a/p", Qt::CaseInsensitive) ||
                rest.startsWith(u"ampm", Qt::CaseInsensitive))
                return true;
        }
    }
    return false;
}

void formatInto(QString& out, const QString& format, TDateTime v, const TFormatSettings& fs, int level) {
    if (level > 2) return;
    if (format.isEmpty()) {
        formatInto(out, QStringLiteral("c"), v, fs, level + 1);
        return;
    }
    Word year = 0, month = 0, day = 0, hour = 0, minute = 0, sec = 0, msec = 0;
    DecodeDateTime(v, year, month, day, hour, minute, sec, msec);
    QChar last;
    const qsizetype n = format.size();
    qsizetype i = 0;
    while (i < n) {
        QChar c = format[i];
        QChar token = c.toUpper();
        if (token.unicode() < 128 && token.isLetter()) {
            if (token == u'M' && last == u'H') token = u'N';
            last = token;
        }
        auto count = [&]() {
            qsizetype j = i + 1;
            while (j < n && format[j].toUpper() == c.toUpper()) ++j;
            int k = int(j - i);
            i = j;
            return k;
        };
        switch (token.unicode()) {
        case u'Y': {
            int k = count();
            if (k <= 2)
                appendNumber(out, year % 100, 2);
            else
                appendNumber(out, year, 4);
            break;
        }
        case u'M': {
            int k = count();
            if (month < 1 || month > 12) {
                appendNumber(out, month, k >= 2 ? 2 : 0);
                break;
            }
            switch (k) {
            case 1:
                appendNumber(out, month, 0);
                break;
            case 2:
                appendNumber(out, month, 2);
                break;
            case 3:
                out += fs.ShortMonthNames[month - 1];
                break;
            default:
                out += fs.LongMonthNames[month - 1];
                break;
            }
            break;
        }
        case u'D': {
            int k = count();
            Word y2, m2, d2, dow = 1;
            DecodeDateFully(v, y2, m2, d2, dow);
            switch (k) {
            case 1:
                appendNumber(out, day, 0);
                break;
            case 2:
                appendNumber(out, day, 2);
                break;
            case 3:
                out += fs.ShortDayNames[dow - 1];
                break;
            case 4:
                out += fs.LongDayNames[dow - 1];
                break;
            case 5:
                formatInto(out, fs.ShortDateFormat, v, fs, level + 1);
                break;
            default:
                formatInto(out, fs.LongDateFormat, v, fs, level + 1);
                break;
            }
            break;
        }
        case u'H': {
            int k = count();
            int h = hour;
            if (uses12Hour(format, i)) {
                h = h % 12;
                if (h == 0) h = 12;
            }
            appendNumber(out, h, k >= 2 ? 2 : 0);
            break;
        }
        case u'N':
            appendNumber(out, minute, count() >= 2 ? 2 : 0);
            break;
        case u'S':
            appendNumber(out, sec, count() >= 2 ? 2 : 0);
            break;
        case u'Z':
            appendNumber(out, msec, count() >= 3 ? 3 : 0);
            break;
        case u'T': {
            int k = count();
            formatInto(out, k == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, v, fs, level + 1);
            break;
        }
        case u'C': {
            count();
            formatInto(out, fs.ShortDateFormat, v, fs, level + 1);
            if (hasTimeOfDay(v)) {
                out += u' ';
                formatInto(out, fs.LongTimeFormat, v, fs, level + 1);
            }
            break;
        }
        case u'A': {
            QStringView rest = QStringView(format).mid(i);
            bool pm = hour >= 12;
            if (rest.startsWith(u"am/pm", Qt::CaseInsensitive)) {
                QStringView word = pm ? rest.mid(3, 2) : rest.left(2);
                out += word.toString();
                i += 5;
            } else if (rest.startsWith(u"a/p", Qt::CaseInsensitive)) {
                out += pm ? rest[2] : rest[0];
                i += 3;
            } else if (rest.startsWith(u"ampm", Qt::CaseInsensitive)) {
                out += pm ? fs.TimePMString : fs.TimeAMString;
                i += 4;
            } else {
                out += c;
                ++i;
            }
            break;
        }
        case u'/':
            out += fs.DateSeparator;
            ++i;
            break;
        case u':':
            out += fs.TimeSeparator;
            ++i;
            break;
        case u'\'':
        case u'"': {
            qsizetype j = i + 1;
            while (j < n && format[j] != c) ++j;
            out += QStringView(format).mid(i + 1, j - i - 1);
            i = j < n ? j + 1 : j;
            break;
        }
        default:
            out += c;
            ++i;
            break;
        }
    }
}

} // namespace

QString FormatDateTime(const QString& format, TDateTime v) { return FormatDateTime(format, v, FormatSettings()); }

QString FormatDateTime(const QString& format, TDateTime v, const TFormatSettings& fs) {
    QString out;
    formatInto(out, format, v, fs, 0);
    return out;
}

QString DateToStr(TDateTime d) { return DateToStr(d, FormatSettings()); }
QString TimeToStr(TDateTime t) { return TimeToStr(t, FormatSettings()); }
QString DateTimeToStr(TDateTime v) { return DateTimeToStr(v, FormatSettings()); }
QString DateToStr(TDateTime d, const TFormatSettings& fs) { return FormatDateTime(QStringLiteral("ddddd"), d, fs); }
QString TimeToStr(TDateTime t, const TFormatSettings& fs) { return FormatDateTime(QStringLiteral("tt"), t, fs); }
QString DateTimeToStr(TDateTime v, const TFormatSettings& fs) { return FormatDateTime(QStringLiteral("c"), v, fs); }

// ---------------------------------------------------------------- text in

namespace {

struct Scanner {
    const QString& s;
    qsizetype pos = 0;

    void blanks() {
        while (pos < s.size() && s[pos] == u' ') ++pos;
    }
    // Up to four digits (the platform stops once the value passes 999).
    bool number(int& v, int& len) {
        blanks();
        qsizetype start = pos;
        v = 0;
        while (pos < s.size() && s[pos] >= u'0' && s[pos] <= u'9' && v < 1000) {
            v = v * 10 + (s[pos].unicode() - u'0');
            ++pos;
        }
        len = int(pos - start);
        return len > 0;
    }
    bool ch(QChar c) {
        blanks();
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    bool word(const QString& w) {
        if (w.isEmpty()) return false;
        if (QStringView(s).mid(pos).startsWith(w, Qt::CaseInsensitive)) {
            pos += w.size();
            return true;
        }
        return false;
    }
    bool atEnd() {
        blanks();
        return pos >= s.size();
    }
};

enum class DateOrder { MDY, DMY, YMD };

DateOrder dateOrder(const QString& f) {
    for (QChar c : f) {
        switch (c.toUpper().unicode()) {
        case u'D':
            return DateOrder::DMY;
        case u'Y':
            return DateOrder::YMD;
        case u'M':
            return DateOrder::MDY;
        default:
            break;
        }
    }
    return DateOrder::MDY;
}

bool scanDate(Scanner& sc, TDateTime& d, const TFormatSettings& fs) {
    int n1, n2, n3, l1, l2, l3;
    if (!sc.number(n1, l1) || !sc.ch(fs.DateSeparator) || !sc.number(n2, l2)) return false;
    DateOrder order = dateOrder(fs.ShortDateFormat);
    int y, m, dd, ylen;
    if (sc.ch(fs.DateSeparator)) {
        if (!sc.number(n3, l3)) return false;
        switch (order) {
        case DateOrder::MDY:
            y = n3;
            ylen = l3;
            m = n1;
            dd = n2;
            break;
        case DateOrder::DMY:
            y = n3;
            ylen = l3;
            m = n2;
            dd = n1;
            break;
        default:
            y = n1;
            ylen = l1;
            m = n2;
            dd = n3;
            break;
        }
        if (ylen <= 2) {
            int base = int(CurrentYear()) - fs.TwoDigitYearCenturyWindow;
            y += base / 100 * 100;
            if (fs.TwoDigitYearCenturyWindow > 0 && y < base) y += 100;
        }
    } else {
        y = CurrentYear();
        if (order == DateOrder::DMY) {
            dd = n1;
            m = n2;
        } else {
            m = n1;
            dd = n2;
        }
    }
    return TryEncodeDate(y, m, dd, d);
}

bool scanTime(Scanner& sc, TDateTime& t, const TFormatSettings& fs) {
    int base = -1;
    sc.blanks();
    if (sc.word(fs.TimeAMString) || sc.word(QStringLiteral("AM")))
        base = 0;
    else if (sc.word(fs.TimePMString) || sc.word(QStringLiteral("PM")))
        base = 12;
    int hour, minute, sec = 0, msec = 0, len;
    if (!sc.number(hour, len) || !sc.ch(fs.TimeSeparator) || !sc.number(minute, len)) return false;
    if (sc.ch(fs.TimeSeparator)) {
        if (!sc.number(sec, len)) return false;
        if (sc.ch(fs.DecimalSeparator) && !sc.number(msec, len)) return false;
    }
    if (base < 0) {
        sc.blanks();
        if (sc.word(fs.TimeAMString) || sc.word(QStringLiteral("AM")))
            base = 0;
        else if (sc.word(fs.TimePMString) || sc.word(QStringLiteral("PM")))
            base = 12;
    }
    if (base >= 0) {
        if (hour == 0 || hour > 12) return false;
        if (hour == 12) hour = 0;
        hour += base;
    }
    return TryEncodeTime(hour, minute, sec, msec, t);
}

// v becomes what scan reads when it reads all of s; otherwise v is left as it was.
bool scanWhole(const QString& s, TDateTime& v, const TFormatSettings& fs,
               bool (*scan)(Scanner&, TDateTime&, const TFormatSettings&)) {
    Scanner sc{s};
    TDateTime read;
    if (!scan(sc, read, fs) || !sc.atEnd()) return false;
    v = read;
    return true;
}

} // namespace

bool TryStrToDate(const QString& s, TDateTime& v, const TFormatSettings& fs) { return scanWhole(s, v, fs, scanDate); }

bool TryStrToTime(const QString& s, TDateTime& v, const TFormatSettings& fs) { return scanWhole(s, v, fs, scanTime); }

bool TryStrToDateTime(const QString& s, TDateTime& v, const TFormatSettings& fs) {
    Scanner sc{s};
    TDateTime d, t = 0;
    if (scanDate(sc, d, fs)) {
        if (sc.atEnd() || (scanTime(sc, t, fs) && sc.atEnd())) {
            v = d >= 0 ? d + t : d - t;
            return true;
        }
    }
    return TryStrToTime(s, v, fs);
}

bool TryStrToDate(const QString& s, TDateTime& v) { return TryStrToDate(s, v, FormatSettings()); }
bool TryStrToTime(const QString& s, TDateTime& v) { return TryStrToTime(s, v, FormatSettings()); }
bool TryStrToDateTime(const QString& s, TDateTime& v) { return TryStrToDateTime(s, v, FormatSettings()); }

TDateTime StrToDate(const QString& s) { return convert::OrThrow<TDateTime>(s, "date", TryStrToDate); }

TDateTime StrToTime(const QString& s) { return convert::OrThrow<TDateTime>(s, "time", TryStrToTime); }

TDateTime StrToDateTime(const QString& s) { return convert::OrThrow<TDateTime>(s, "date and time", TryStrToDateTime); }

TDateTime StrToDateDef(const QString& s, TDateTime def) { return convert::OrDefault<TDateTime>(s, def, TryStrToDate); }

TDateTime StrToTimeDef(const QString& s, TDateTime def) { return convert::OrDefault<TDateTime>(s, def, TryStrToTime); }

TDateTime StrToDateTimeDef(const QString& s, TDateTime def) {
    return convert::OrDefault<TDateTime>(s, def, TryStrToDateTime);
}

TDateTime XMLToDateTime(const QString& text) {
    if (text.isEmpty()) return 0;
    auto num = [&](int from, int len) { return StrToInt(text.mid(from - 1, len)); };
    if (text.size() == 10) return EncodeDate(num(1, 4), num(6, 2), num(9, 2));
    if (text.size() == 12) return EncodeTime(num(1, 2), num(4, 2), num(7, 2), num(10, 3));
    const TDateTime date = EncodeDate(num(1, 4), num(6, 2), num(9, 2));
    const bool withMs = text.size() >= 23 && text[19] == u'.';
    const TDateTime time = EncodeTime(num(12, 2), num(15, 2), num(18, 2), withMs ? num(21, 3) : 0);
    return date >= 0 ? date + time : date - time;
}

} // namespace rtl
