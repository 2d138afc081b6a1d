/*
 * Turns numbers, currency amounts and booleans into text and back, and adds the string helpers
 * that go with them. Output runs in two stages: FromDouble or FromCurrency builds a decimal record
 * (sign, digits, exponent), then FormatRec or General lays it out with the separators of a
 * TFormatSettings. Input runs the other way: ParseNumber reduces text to digits and exponent,
 * which become a double through std::from_chars or a Currency through ToCurrency. Overloads
 * without a settings argument use the one mutable object behind FormatSettings(), so a change
 * there affects later calls. The only other shared state is the callback that CheckLongWork runs
 * during long string operations.
 */
#include "rtl/SysUtils.h"

#include "NumText.h"
#include "Convert.h"
#include "rtl/Exception.h"
#include "rtl/LongWork.h"
#include <QStringMatcher>
#include <atomic>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace rtl {

// ---------------------------------------------------------------- settings

TFormatSettings::TFormatSettings() {
    LongDateFormat = QStringLiteral("d mmmm yyyy 'г.'");
    CurrencyString = QStringLiteral("р.");
    static const char16_t* const shortMonths[12] = {u"янв", u"фев", u"мар", u"апр", u"май", u"июн",
                                                    u"июл", u"авг", u"сен", u"окт", u"ноя", u"дек"};
    static const char16_t* const longMonths[12] = {u"Январь",   u"Февраль", u"Март",   u"Апрель",
                                                   u"Май",      u"Июнь",    u"Июль",   u"Август",
                                                   u"Сентябрь", u"Октябрь", u"Ноябрь", u"Декабрь"};
    // Day tables start with Sunday at index 0, so an index counted from Monday would be off by
    // one.
    static const char16_t* const shortDays[7] = {u"Вс", u"Пн", u"Вт", u"Ср", u"Чт", u"Пт", u"Сб"};
    static const char16_t* const longDays[7] = {u"воскресенье", u"понедельник", u"вторник", u"среда",
                                                u"четверг",     u"пятница",     u"суббота"};
    for (int i = 0; i < 12; ++i) {
        ShortMonthNames[i] = QString::fromUtf16(shortMonths[i]);
        LongMonthNames[i] = QString::fromUtf16(longMonths[i]);
    }
    for (int i = 0; i < 7; ++i) {
        ShortDayNames[i] = QString::fromUtf16(shortDays[i]);
        LongDayNames[i] = QString::fromUtf16(longDays[i]);
    }
}

// Hands out a reference to one object for the whole process, built on the first call. A write
// through it changes how later calls without explicit settings print and parse.
TFormatSettings& FormatSettings() {
    static TFormatSettings fs;
    return fs;
}

// Assigns over the existing object instead of replacing it, so references obtained earlier from
// FormatSettings() stay valid and see the restored values.
void ResetFormatSettings() { FormatSettings() = TFormatSettings(); }

// The lambda runs once, on the first call, and the result is const. Fields it doesn't assign keep
// what the constructor gave them, month and day names included.
const TFormatSettings& InvariantFormatSettings() {
    static const TFormatSettings fs = [] {
        TFormatSettings f;
        f.DecimalSeparator = u'.';
        f.ThousandSeparator = u',';
        f.DateSeparator = u'-';
        f.TimeSeparator = u':';
        f.ShortDateFormat = QStringLiteral("yyyy-mm-dd");
        f.LongDateFormat = QStringLiteral("yyyy-mm-dd");
        f.ShortTimeFormat = QStringLiteral("hh:nn");
        f.LongTimeFormat = QStringLiteral("hh:nn:ss");
        return f;
    }();
    return fs;
}

// ---------------------------------------------------------------- decimal records

namespace numtext {

// Builds a record whose value is 0.d1d2... x 10^exp, with no trailing zeros in the digits. For
// example 1234.5 prints as 1.2345000000000000e+03, which gives digits "12345" and exp 4.
DecRec FromDouble(double v, int precision) {
    DecRec r;
    if (std::isnan(v)) {
        // Codes for values without digits: 1 is NaN, 2 is plus infinity, 3 is minus infinity. The
        // formatters test this field before they touch the digits.
        r.special = 1;
        return r;
    }
    if (std::isinf(v)) {
        r.special = v > 0 ? 2 : 3;
        return r;
    }
    // signbit also reports negative zero, so a record can have neg set with no digits. The
    // formatters therefore check for digits before they print a minus.
    r.neg = std::signbit(v);
    if (v == 0) return r;
    if (precision < 1) precision = 1;
    if (precision > 18) precision = 18;
    // 17 significant digits identify the double; the rounding to the
    // requested precision is then decimal, half away from zero.
    char buf[64];
    // In scientific format the precision argument counts digits after the point, hence the minus
    // one. One byte of the buffer is held back for the terminator written below, which the scan
    // and atoi rely on.
    auto res = std::to_chars(buf, buf + sizeof buf - 1, std::fabs(v), std::chars_format::scientific,
                             std::max(precision, 17) - 1);
    *res.ptr = 0;
    // d.ddddde[+-]xx
    const char* p = buf;
    std::string digits;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits += *p;
    int e = 0;
    if (*p == 'e') e = std::atoi(p + 1);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    r.digits = digits;
    // The printed mantissa is d.ddd while the record holds 0.dddd, so the exponent goes up by one.
    r.exp = e + 1;
    if (r.digits.empty()) r.exp = 0;
    RoundTo(r, precision);
    return r;
}

// Raw counts ten-thousandths, so the result is exact and needs no rounding. Raw 12500 gives
// "12500", exp 5 - 4 = 1 and digits "125", that is 1.25. The exponent has to be taken before the
// trailing zeros go, as it depends on the full length.
DecRec FromCurrency(Currency c) {
    DecRec r;
    r.neg = c.Raw < 0;
    // Negating in unsigned arithmetic keeps the smallest int64 valid; its magnitude doesn't fit in
    // a signed value.
    uint64_t mag = c.Raw < 0 ? uint64_t(0) - uint64_t(c.Raw) : uint64_t(c.Raw);
    if (mag == 0) return r;
    std::string s = std::to_string(mag);
    // value = s x 10^-4
    r.exp = int(s.size()) - 4;
    while (!s.empty() && s.back() == '0') s.pop_back();
    r.digits = s;
    return r;
}

void RoundTo(DecRec& r, int keep) {
    if (keep >= int(r.digits.size())) return;
    if (keep < 0) {
        r.digits.clear();
        r.exp = 0;
        return;
    }
    bool up = r.digits[size_t(keep)] >= '5';
    r.digits.resize(size_t(keep));
    if (up) {
        int i = keep - 1;
        // Carries through a run of nines. For 9.99 (digits "999", exp 1) and keep 2, "99" turns to
        // "00", a 1 goes in front and exp becomes 2; stripping the zeros leaves "1", which reads
        // as 10.
        while (i >= 0 && r.digits[size_t(i)] == '9') {
            r.digits[size_t(i)] = '0';
            --i;
        }
        if (i < 0) {
            r.digits.insert(r.digits.begin(), '1');
            r.exp += 1;
        } else {
            r.digits[size_t(i)] += 1;
        }
    }
    while (!r.digits.empty() && r.digits.back() == '0') r.digits.pop_back();
    // Zero has one form, no digits and exp 0, and the layout code depends on it.
    if (r.digits.empty()) r.exp = 0;
}

// Expects bare digits without a sign, since the groups are counted by length. "1234567" has a
// first group of 7 % 3 = 1 digit, then "234" and "567". A null separator switches grouping off.
static QString groupThousands(const QString& intPart, QChar sep) {
    if (sep.isNull() || intPart.size() <= 3) return intPart;
    QString out;
    qsizetype first = intPart.size() % 3;
    if (first == 0) first = 3;
    out += intPart.left(first);
    for (qsizetype i = first; i < intPart.size(); i += 3) {
        out += sep;
        out += intPart.mid(i, 3);
    }
    return out;
}

// Call only when special is non-zero; a record with 0 would fall into the default and print as
// minus infinity.
QString Special(const DecRec& r) {
    switch (r.special) {
    case 1:
        return QStringLiteral("NAN");
    case 2:
        return QStringLiteral("INF");
    default:
        return QStringLiteral("-INF");
    }
}

// Takes the record by value because it rounds its own copy. The digits to keep are those before
// the point plus the decimals, so 0.05 (digits "5", exp -1) with two decimals keeps 1. Positions
// outside the stored digits print as '0', which supplies both the zeros after the point and the
// padding at the end.
QString Fixed(DecRec r, int decimals, bool thousands, const TFormatSettings& fs) {
    if (r.special) return Special(r);
    RoundTo(r, r.exp + decimals);
    QString intPart, frac;
    if (r.exp <= 0) {
        intPart = QStringLiteral("0");
    } else {
        for (int i = 0; i < r.exp; ++i) intPart += QChar(i < int(r.digits.size()) ? r.digits[size_t(i)] : '0');
    }
    for (int i = 0; i < decimals; ++i) {
        int idx = r.exp + i;
        frac += QChar(idx >= 0 && idx < int(r.digits.size()) ? r.digits[size_t(idx)] : '0');
    }
    if (thousands) intPart = groupThousands(intPart, fs.ThousandSeparator);
    QString s = intPart;
    if (decimals > 0) s += fs.DecimalSeparator + frac;
    // Added after grouping so the sign isn't counted as a digit, and only if something survived
    // rounding: -0.004 with two decimals gives a plain zero.
    if (r.neg && !r.digits.empty()) s.prepend(u'-');
    return s;
}

// mantissaDigits includes the digit before the point, and expDigits is a minimum width for the
// exponent. With a '.' separator, 1234.5 at three mantissa digits gives "1.23E3", or "1.23E+03"
// with plusSign and expDigits 2.
QString Scientific(DecRec r, int mantissaDigits, bool trimZeros, bool plusSign, int expDigits,
                   const TFormatSettings& fs) {
    if (r.special) return Special(r);
    RoundTo(r, mantissaDigits);
    QString s;
    if (r.neg && !r.digits.empty()) s += u'-';
    std::string d = r.digits.empty() ? std::string("0") : r.digits;
    if (!trimZeros)
        while (int(d.size()) < mantissaDigits) d += '0';
    s += QChar(d[0]);
    if (d.size() > 1) {
        s += fs.DecimalSeparator;
        s += QString::fromLatin1(d.data() + 1, qsizetype(d.size() - 1));
    }
    // The record's exponent is one above that of d.ddd. Zero is handled apart, or it would print
    // with exponent -1.
    int e = r.digits.empty() ? 0 : r.exp - 1;
    s += u'E';
    if (e < 0)
        s += u'-';
    else if (plusSign)
        s += u'+';
    QString es = QString::number(e < 0 ? -e : e);
    while (es.size() < expDigits) es.prepend(u'0');
    return s + es;
}

// Precision only chooses the layout in the positional branch and doesn't round there, so the
// record must already be rounded by the caller. The lower limit of -3 keeps 0.0001 positional,
// while 0.00001 (exp -4) becomes "1E-5".
QString General(const DecRec& r, int precision, int expDigits, const TFormatSettings& fs) {
    if (r.special) return Special(r);
    if (r.digits.empty()) return QStringLiteral("0");
    if (r.exp > precision || r.exp < -3) return Scientific(r, precision, true, false, expDigits, fs);
    QString s;
    if (r.neg) s += u'-';
    int n = int(r.digits.size());
    if (r.exp <= 0) {
        s += u'0';
        s += fs.DecimalSeparator;
        for (int i = 0; i < -r.exp; ++i) s += u'0';
        s += QString::fromLatin1(r.digits.data(), n);
    } else {
        // Trailing zeros were stripped from the record, so 1200 is stored as "12" with exp 4 and
        // gets its last two zeros back here.
        for (int i = 0; i < r.exp; ++i) s += QChar(i < n ? r.digits[size_t(i)] : '0');
        if (n > r.exp) {
            s += fs.DecimalSeparator;
            s += QString::fromLatin1(r.digits.data() + r.exp, n - r.exp);
        }
    }
    return s;
}

// number must come without a sign; the layouts for negative amounts place the minus or the
// brackets themselves. A format value outside the listed cases takes the default layout of its
// switch.
QString CurrencyText(const QString& number, bool neg, const TFormatSettings& fs) {
    const QString& c = fs.CurrencyString;
    if (!neg) {
        switch (fs.CurrencyFormat) {
        case 0:
            return c + number;
        case 1:
            return number + c;
        case 2:
            return c + u' ' + number;
        default:
            return number + u' ' + c;
        }
    }
    const QString& n = number;
    switch (fs.NegCurrFormat) {
    case 0:
        return u'(' + c + n + u')';
    case 1:
        return u'-' + c + n;
    case 2:
        return c + u'-' + n;
    case 3:
        return c + n + u'-';
    case 4:
        return u'(' + n + c + u')';
    case 5:
        return u'-' + n + c;
    case 6:
        return n + u'-' + c;
    case 7:
        return n + c + u'-';
    case 8:
        return u'-' + n + u' ' + c;
    case 9:
        return u'-' + c + u' ' + n;
    case 10:
        return n + u' ' + c + u'-';
    case 11:
        return c + u' ' + n + u'-';
    case 12:
        return c + u' ' + u'-' + n;
    case 13:
        return n + u'-' + u' ' + c;
    case 14:
        return u'(' + c + u' ' + n + u')';
    default:
        return u'(' + n + u' ' + c + u')';
    }
}

// The meaning of digits depends on the format: the minimum exponent width for General and
// Exponent, the number of decimals for the rest.
QString FormatRec(const DecRec& r, TFloatFormat format, int precision, int digits, const TFormatSettings& fs) {
    if (r.special) return Special(r);
    switch (format) {
    case TFloatFormat::General:
        return General(r, precision, digits, fs);
    case TFloatFormat::Exponent:
        return Scientific(r, precision, false, true, digits, fs);
    default:
        break;
    }
    // A value with more integer digits than the precision would need invented zeros in positional
    // form, so it switches to exponent form.
    if (r.exp > precision) return Scientific(r, precision, true, false, 0, fs);
    if (digits < 0) digits = 0;
    if (digits > 18) digits = 18;
    if (format == TFloatFormat::Fixed) return Fixed(r, digits, false, fs);
    if (format == TFloatFormat::Number) return Fixed(r, digits, true, fs);
    // The sign comes off before layout because CurrencyText places it. A separately rounded copy
    // then tells whether the amount is still non-zero, so -0.004 at two decimals isn't shown as
    // negative.
    DecRec m = r;
    m.neg = false;
    QString number = Fixed(m, digits, true, fs);
    DecRec rounded = r;
    RoundTo(rounded, rounded.exp + digits);
    return CurrencyText(number, r.neg && !rounded.digits.empty(), fs);
}

// Parses the platform's number text: blanks, sign, digits with one decimal
// separator, optional exponent, blanks. Fills the decimal digits (leading
// zeros removed) and the exponent of the value 0.d1d2... x 10^exp.
bool ParseNumber(const QString& s, QChar decimalSep, bool& neg, std::string& digits, int& exp) {
    qsizetype i = 0, n = s.size();
    while (i < n && s[i] == u' ') ++i;
    neg = false;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) {
        neg = s[i] == u'-';
        ++i;
    }
    digits.clear();
    int intDigits = 0;
    bool any = false, point = false;
    for (; i < n; ++i) {
        char16_t c = s[i].unicode();
        if (c >= u'0' && c <= u'9') {
            any = true;
            // Leading zeros are not stored, but those after the point lower the exponent: "0.05"
            // gives digits "5" and exp -1. Before the point they have no effect.
            if (digits.empty() && c == u'0') {
                if (point) --intDigits;
                continue;
            }
            if (digits.size() < 40) digits += char(c);
            if (!point) ++intDigits;
        } else if (s[i] == decimalSep && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Zeros count as digits seen, so "0" succeeds with an empty digit string, while "-" or a lone
    // separator fails.
    if (!any) return false;
    int e = 0;
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        bool eneg = false;
        if (i < n && (s[i] == u'+' || s[i] == u'-')) {
            eneg = s[i] == u'-';
            ++i;
        }
        bool edig = false;
        for (; i < n && s[i] >= u'0' && s[i] <= u'9'; ++i) {
            edig = true;
            // Stops growing once it reaches six digits, so an absurdly long exponent can't
            // overflow the int. The callers reject or flatten values that large.
            if (e < 100000) e = e * 10 + (s[i].unicode() - u'0');
        }
        if (!edig) return false;
        if (eneg) e = -e;
    }
    while (i < n && s[i] == u' ') ++i;
    // The whole text must be used up. Grouped text such as "1 000" and a second decimal separator
    // both fail here.
    if (i != n) return false;
    // digits beyond the 40 kept do not change the exponent bookkeeping:
    // intDigits counts every integer digit.
    exp = intDigits + e;
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    if (digits.empty()) exp = 0;
    return true;
}

// Goes from decimal digits to the scaled integer without passing through a double. For 1.23455 the
// digits are "123455" and exp 1, so shift is -1 and keep is 5; acc becomes 12345, and the dropped
// 5 is a tie that rounds to the even 12346. 1.23445 stays at 12344 by the same rule. v is left
// alone when the result is false.
bool ToCurrency(bool neg, const std::string& digits, int exp, Currency& v) {
    if (digits.empty()) {
        v = Currency();
        return true;
    }
    // raw = 0.digits x 10^(exp+4), rounded half to even
    int shift = exp + 4 - int(digits.size()); // raw = digits x 10^shift
    // Even a single non-zero digit followed by 20 zeros is out of range, so this also bounds the
    // multiplication loop below.
    if (shift > 19) return false;
    unsigned __int128 acc = 0;
    int keep = int(digits.size()) + (shift < 0 ? shift : 0);
    // Below a tenth of the smallest unit nothing can round up. keep equal to 0 goes on, because
    // the first digit may still round to one unit.
    if (keep < 0) {
        v = Currency();
        return true;
    }
    for (int i = 0; i < keep; ++i) {
        acc = acc * 10 + unsigned(digits[size_t(i)] - '0');
        // A loose bound that stops acc before 128 bits could overflow on up to 40 digits; the
        // exact range test comes at the end.
        if (acc > (unsigned __int128)INT64_MAX * 10) return false;
    }
    if (shift > 0)
        for (int i = 0; i < shift; ++i) {
            acc *= 10;
            if (acc > (unsigned __int128)INT64_MAX + 1) return false;
        }
    if (keep < int(digits.size())) {
        // rounding digit and the rest
        char first = digits[size_t(keep)];
        bool rest = false;
        for (size_t i = size_t(keep) + 1; i < digits.size(); ++i) rest |= digits[i] != '0';
        if (first > '5' || (first == '5' && (rest || (acc & 1)))) ++acc;
    }
    // Tested after rounding, which can push the value over the limit. The negative side reaches
    // one unit further, and the negation below is done in 128 bits so that this last value is
    // representable.
    if (acc > (unsigned __int128)INT64_MAX + (neg ? 1 : 0)) return false;
    v = Currency::FromRaw(neg ? int64_t(-(__int128)acc) : int64_t(acc));
    return true;
}

} // namespace numtext

using namespace numtext;

// ---------------------------------------------------------------- integers

QString IntToStr(int64_t v) { return QString::number(v); }

// Passing through uint32_t stops sign extension: -1 gives "FFFFFFFF", not sixteen F digits.
QString IntToHex(int v, int digits) { return IntToHex(int64_t(uint32_t(v)), digits); }

// digits is a minimum width; a longer number is never cut.
QString IntToHex(int64_t v, int digits) {
    QString s = QString::number(uint64_t(v), 16).toUpper();
    if (s.size() < digits) s.prepend(QString(digits - s.size(), u'0')); // at once: linear in the digits
    return s;
}

// Accepts leading spaces and tabs, a sign, an optional hex prefix ("$", "0x" or "x") and then
// digits up to the very end, so trailing blanks fail. out is written only on success.
static bool parseInt(const QString& s, int64_t& out, bool is64) {
    qsizetype i = 0, n = s.size();
    while (i < n && (s[i] == u' ' || s[i] == u'\t')) ++i;
    bool neg = false;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) {
        neg = s[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && s[i] == u'$') {
        hex = true;
        ++i;
    } else if (i + 1 < n && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        hex = true;
        i += 2;
    } else if (i < n && (s[i] == u'x' || s[i] == u'X')) {
        hex = true;
        ++i;
    }
    // Catches empty text as well as a sign or prefix with nothing after it.
    if (i >= n) return false;
    unsigned __int128 acc = 0;
    // Hex may fill the full unsigned width, since it is read as a bit pattern. Decimal allows a
    // magnitude one above the signed maximum so that the minimum value can be read.
    const unsigned __int128 limit = hex ? (is64 ? (unsigned __int128)UINT64_MAX : UINT32_MAX)
                                        : (is64 ? (unsigned __int128)INT64_MAX + 1 : (unsigned __int128)INT32_MAX + 1);
    for (; i < n; ++i) {
        char16_t c = s[i].unicode();
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return false;
        acc = acc * (hex ? 16 : 10) + unsigned(d);
        if (acc > limit) return false;
    }
    if (hex) {
        // The 32-bit case goes through int32_t, so "$FFFFFFFF" is -1 there but 4294967295 in
        // 64-bit mode.
        int64_t v = is64 ? int64_t(uint64_t(acc)) : int64_t(int32_t(uint32_t(acc)));
        out = neg ? -v : v;
        return true;
    }
    // The extra magnitude is valid only with a minus: "-2147483648" passes as a 32-bit value,
    // "2147483648" doesn't.
    if (!neg && acc == limit) return false;
    out = neg ? int64_t(-(__int128)acc) : int64_t(acc);
    return true;
}

bool TryStrToInt64(const QString& s, int64_t& v) { return parseInt(s, v, true); }

bool TryStrToInt(const QString& s, int& v) {
    int64_t x;
    if (!parseInt(s, x, false)) return false;
    v = int(x);
    return true;
}

int StrToInt(const QString& s) { return convert::OrThrow<int>(s, "integer value", TryStrToInt); }

int StrToIntDef(const QString& s, int def) { return convert::OrDefault<int>(s, def, TryStrToInt); }

int64_t StrToInt64(const QString& s) { return convert::OrThrow<int64_t>(s, "integer value", TryStrToInt64); }

int64_t StrToInt64Def(const QString& s, int64_t def) { return convert::OrDefault<int64_t>(s, def, TryStrToInt64); }

// ---------------------------------------------------------------- floats

QString FloatToStr(double v) { return FloatToStr(v, FormatSettings()); }

// Fifteen significant digits hide binary noise: 0.1 + 0.2 prints as 0.3. The price is that two
// neighbouring doubles can give the same text. From 1E15 upwards the exponent form is used.
QString FloatToStr(double v, const TFormatSettings& fs) { return General(FromDouble(v, 15), 15, 0, fs); }

QString FloatToStrF(double v, TFloatFormat format, int precision, int digits) {
    return FloatToStrF(v, format, precision, digits, FormatSettings());
}

// Rounds twice, first to precision and then to the decimals asked for. 2.675 is stored slightly
// below that value, but at precision 15 it becomes exactly 2.675, and two decimals then give 2.68.
QString FloatToStrF(double v, TFloatFormat format, int precision, int digits, const TFormatSettings& fs) {
    if (precision < 1) precision = 1;
    if (precision > 18) precision = 18;
    return FormatRec(FromDouble(v, precision), format, precision, digits, fs);
}

bool TryStrToFloat(const QString& s, double& v) { return TryStrToFloat(s, v, FormatSettings()); }

// v is written only when the result is true. Text that is too large fails, while text too small
// for a double succeeds as zero.
bool TryStrToFloat(const QString& s, double& v, const TFormatSettings& fs) {
    bool neg;
    std::string digits;
    int exp;
    if (!ParseNumber(s, fs.DecimalSeparator, neg, digits, exp)) return false;
    if (digits.empty()) {
        v = neg ? -0.0 : 0.0;
        return true;
    }
    // Both limits lie well outside the range of a double, so these cases are settled without
    // building the text.
    if (exp > 400) return false;
    if (exp < -400) {
        v = 0;
        return true;
    }
    // Rebuilt with '.' because std::from_chars accepts no other separator, whatever the settings
    // say.
    std::string text = "0." + digits + "e" + std::to_string(exp);
    double d = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), d);
    // The same error code covers both directions, so the exponent decides: "1e350" is rejected,
    // "1e-350" becomes zero.
    if (res.ec == std::errc::result_out_of_range) {
        if (std::fabs(d) > 1 || exp > 0) return false; // overflow
        d = 0;                                         // underflow reads as zero
    } else if (res.ec != std::errc()) {
        return false;
    }
    v = neg ? -d : d;
    return true;
}

double StrToFloat(const QString& s) { return StrToFloat(s, FormatSettings()); }

double StrToFloat(const QString& s, const TFormatSettings& fs) {
    double v;
    if (!TryStrToFloat(s, v, fs))
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(s));
    return v;
}

double StrToFloatDef(const QString& s, double def) { return convert::OrDefault<double>(s, def, TryStrToFloat); }

// ---------------------------------------------------------------- currency

QString CurrToStr(Currency v) { return CurrToStr(v, FormatSettings()); }

// A raw value has at most 19 digits, so exp lies between -3 and 15 and General never chooses the
// exponent form for a currency.
QString CurrToStr(Currency v, const TFormatSettings& fs) { return General(FromCurrency(v), 19, 0, fs); }

QString CurrToStrF(Currency v, TFloatFormat format, int digits) {
    return FormatRec(FromCurrency(v), format, 19, digits, FormatSettings());
}

bool TryStrToCurr(const QString& s, Currency& v) { return TryStrToCurr(s, v, FormatSettings()); }

bool TryStrToCurr(const QString& s, Currency& v, const TFormatSettings& fs) {
    bool neg;
    std::string digits;
    int exp;
    if (!ParseNumber(s, fs.DecimalSeparator, neg, digits, exp)) return false;
    if (digits.empty()) {
        v = Currency();
        return true;
    }
    return ToCurrency(neg, digits, exp, v);
}

Currency StrToCurr(const QString& s) { return convert::OrThrow<Currency>(s, "floating point value", TryStrToCurr); }

Currency StrToCurrDef(const QString& s, Currency def) { return convert::OrDefault<Currency>(s, def, TryStrToCurr); }

// ---------------------------------------------------------------- booleans

QString BoolToStr(bool b, bool useBoolStrs) {
    if (useBoolStrs) return b ? QStringLiteral("True") : QStringLiteral("False");
    return b ? QStringLiteral("-1") : QStringLiteral("0");
}

// The words must match exactly apart from case, with no blanks around them. Other text is read as
// a number under the current settings, with non-zero meaning true, so the "-1" and "0" from
// BoolToStr read back correctly.
bool TryStrToBool(const QString& s, bool& v) {
    if (s.compare(u"True", Qt::CaseInsensitive) == 0) {
        v = true;
        return true;
    }
    if (s.compare(u"False", Qt::CaseInsensitive) == 0) {
        v = false;
        return true;
    }
    double d;
    if (TryStrToFloat(s, d)) {
        v = d != 0;
        return true;
    }
    return false;
}

bool StrToBool(const QString& s) { return convert::OrThrow<bool>(s, "boolean value", TryStrToBool); }

bool StrToBoolDef(const QString& s, bool def) { return convert::OrDefault<bool>(s, def, TryStrToBool); }

// ---------------------------------------------------------------- text

QString Trim(const QString& s) {
    // Cuts every character up to and including the space, so tabs, line breaks and other control
    // characters go too, but a no-break space stays. Text of blanks alone gives an empty string.
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= u' ') ++b;
    while (e > b && s[e - 1].unicode() <= u' ') --e;
    return (b == 0 && e == s.size()) ? s : s.mid(b, e - b);
}

QString TrimLeft(const QString& s) {
    qsizetype b = 0;
    while (b < s.size() && s[b].unicode() <= u' ') ++b;
    return b ? s.mid(b) : s;
}

QString TrimRight(const QString& s) {
    qsizetype e = s.size();
    while (e > 0 && s[e - 1].unicode() <= u' ') --e;
    return e == s.size() ? s : s.left(e);
}

// Changes only a to z; Cyrillic and accented letters stay as they are. AnsiUpperCase below uses
// the full Unicode mapping, which may also change the length.
QString UpperCase(const QString& s) {
    QString r = s;
    for (QChar& c : r)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
    return r;
}

QString LowerCase(const QString& s) {
    QString r = s;
    for (QChar& c : r)
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
    return r;
}

QString AnsiUpperCase(const QString& s) { return s.toUpper(); }
QString AnsiLowerCase(const QString& s) { return s.toLower(); }

int CompareStr(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive); }

// Folds ASCII letters only, so Cyrillic words that differ in case are unequal here but equal in
// AnsiCompareText.
int CompareText(const QString& a, const QString& b) { return QString::compare(UpperCase(a), UpperCase(b)); }

bool SameText(const QString& a, const QString& b) { return CompareText(a, b) == 0; }

int AnsiCompareStr(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive); }

int AnsiCompareText(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive); }

bool AnsiSameText(const QString& a, const QString& b) { return AnsiCompareText(a, b) == 0; }

// Quotes inside the text are doubled so the end can be found again: it's becomes 'it''s'.
QString AnsiQuotedStr(const QString& s, QChar quote) {
    QString r;
    r.reserve(s.size() + 2);
    r += quote;
    for (QChar c : s) {
        r += c;
        if (c == quote) r += quote;
    }
    r += quote;
    return r;
}

QString QuotedStr(const QString& s) { return AnsiQuotedStr(s, u'\''); }

// pos must stand on the opening quote and ends just past the closing one. For 'a''b',c from
// position 0 the result is a'b and pos becomes 6. Without an opening quote pos doesn't move, which
// is how a caller tells that from an empty quoted text. If the closing quote is absent, the rest
// of the string is taken.
QString AnsiExtractQuotedStr(const QString& s, qsizetype& pos, QChar quote) {
    if (pos >= s.size() || s[pos] != quote) return QString();
    QString r;
    qsizetype i = pos + 1;
    while (i < s.size()) {
        if (s[i] == quote) {
            if (i + 1 < s.size() && s[i + 1] == quote) {
                r += quote;
                i += 2;
                continue;
            }
            ++i;
            break;
        }
        r += s[i++];
    }
    pos = i;
    return r;
}

QString AnsiDequotedStr(const QString& s, QChar quote) {
    qsizetype pos = 0;
    QString r = AnsiExtractQuotedStr(s, pos, quote);
    // pos still 0 means nothing was quoted. An empty pair of quotes followed by more text is also
    // returned whole, whereas 'ab'cd gives ab.
    if (pos == 0 || (r.isEmpty() && pos < s.size())) return s;
    return r;
}

namespace {
std::atomic<void (*)()> longWorkCheck{nullptr};
} // namespace

void SetLongWorkCheck(void (*Check)()) { longWorkCheck.store(Check); }

void CheckLongWork() {
    // The pointer is loaded once into a local, so a store of null from another thread can't come
    // between the test and the call. The relaxed load orders no other memory, so data the callback
    // needs must be published by other means.
    if (auto* check = longWorkCheck.load(std::memory_order_relaxed)) check();
}

QString StringReplace(const QString& s, const QString& oldPattern, const QString& newPattern, int flags) {
    // An empty pattern has no position to replace, and in the loop below it would never advance.
    if (oldPattern.isEmpty()) return s;
    Qt::CaseSensitivity cs = (flags & rfIgnoreCase) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (flags & rfReplaceAll) {
        // one pass, the result appended to (QString::replace moves the rest of the text for every
        // block of matches: quadratic over a text of megabytes); a long one hears the stop
        const QStringMatcher matcher(oldPattern, cs);
        qsizetype at = matcher.indexIn(s, 0);
        if (at < 0) return s;
        QString r;
        r.reserve(s.size());
        qsizetype from = 0;
        for (unsigned n = 1; at >= 0; ++n) {
            r.append(QStringView(s).mid(from, at - from));
            r.append(newPattern);
            // Continues after the match in the source, so inserted text is not searched again:
            // replacing "aa" with "a" in "aaaa" gives "aa".
            from = at + oldPattern.size();
            // The mask is true once in 16384 matches, which keeps the cost of the callback small.
            if ((n & 0x3FFF) == 0) CheckLongWork();
            at = matcher.indexIn(s, from);
        }
        r.append(QStringView(s).mid(from));
        return r;
    }
    qsizetype i = s.indexOf(oldPattern, 0, cs);
    if (i < 0) return s;
    return s.left(i) + newPattern + s.mid(i + oldPattern.size());
}

QString StringOfChar(QChar c, int count) {
    if (count <= 0) return QString();
    // hundreds of megabytes take a second or more to fill (the pages are touched as they are
    // written): filled by blocks, asking between them whether the run is to stop
    constexpr qsizetype kBlock = qsizetype(4) << 20;
    if (count <= kBlock) return QString(count, c);
    QString r(count, Qt::Uninitialized);
    QChar* out = r.data();
    // The callback runs before each block, the first included. If it throws, the partly filled
    // string is a local and is released. The last block is clipped to count.
    for (qsizetype from = 0; from < count; from += kBlock) {
        CheckLongWork();
        std::fill(out + from, out + std::min<qsizetype>(count, from + kBlock), c);
    }
    return r;
}

// Returns a 1-based position, with 0 for no match: delimiters "/." in "a/b.c" give 4.
int LastDelimiter(const QString& delimiters, const QString& s) {
    for (qsizetype i = s.size() - 1; i >= 0; --i)
        if (delimiters.contains(s[i])) return int(i + 1);
    return 0;
}

// Turns CR LF, a lone CR and a lone LF each into one CR LF. An existing pair is consumed as a
// unit, so a second pass changes nothing.
QString AdjustLineBreaks(const QString& s) {
    QString r;
    r.reserve(s.size() + s.size() / 16);
    for (qsizetype i = 0; i < s.size(); ++i) {
        QChar c = s[i];
        if (c == u'\r') {
            r += u"\r\n";
            if (i + 1 < s.size() && s[i + 1] == u'\n') ++i;
        } else if (c == u'\n') {
            r += u"\r\n";
        } else {
            r += c;
        }
    }
    return r;
}

} // namespace rtl
