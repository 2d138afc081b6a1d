// Format, FormatFloat, FormatCurr and MatchesMask.
#include "NumText.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "rtl/Variant.h"

namespace rtl {

using namespace numtext;

// ---------------------------------------------------------------- Format

namespace {

// The text from Format is the specifier, from its percent sign up to the character where parsing
// stopped.
[[noreturn]] void invalidFormat(const QString& spec) {
    throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(spec));
}

[[noreturn]] void missingArgument(const QString& spec) {
    throw EConvertError(QStringLiteral("No argument for format '%1'").arg(spec));
}

// Turns a numeric argument into decimal digits for the floating specifiers. Currency is converted
// directly and takes no precision. The floating kinds and dates are cut to the given precision,
// and integers go through double. Everything else, strings included, is rejected.
DecRec floatArg(const Variant& v, int precision, const QString& spec) {
    switch (v.VarType()) {
    case varCurrency:
        return FromCurrency(v.ToCurrency());
    case varDouble:
    case varSingle:
    case varDate:
        return FromDouble(v.RawDouble(), precision);
    default:
        if (v.IsInteger()) return FromDouble(v.ToDouble(), precision);
        invalidFormat(spec);
    }
}

} // namespace

QString Format(const QString& format, std::initializer_list<Variant> args) {
    return Format(format, std::vector<Variant>(args), FormatSettings());
}

QString Format(const QString& format, const std::vector<Variant>& args) {
    return Format(format, args, FormatSettings());
}

// Copies literal text and expands specifiers of the form %[index:][-][width][.precision]type,
// where argIndex is the next argument to use. A star in place of the width or the precision takes
// an argument of its own, before the value.
QString Format(const QString& format, const std::vector<Variant>& args, const TFormatSettings& fs) {
    QString out;
    size_t argIndex = 0;
    const qsizetype n = format.size();
    qsizetype i = 0;
    while (i < n) {
        QChar c = format[i];
        if (c != u'%') {
            out += c;
            ++i;
            continue;
        }
        const qsizetype start = i++;
        if (i < n && format[i] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        // Evaluated when called, so an error quotes only what has been read so far.
        auto spec = [&]() { return format.mid(start, i - start + 1); };
        auto readNumber = [&](int& value) -> bool {
            if (i < n && format[i] == u'*') {
                ++i;
                if (argIndex >= args.size()) missingArgument(spec());
                const Variant& a = args[argIndex++];
                if (!a.IsInteger()) invalidFormat(spec());
                value = a.ToInteger();
                return true;
            }
            bool any = false;
            value = 0;
            while (i < n && format[i] >= u'0' && format[i] <= u'9') {
                // Stops growing at six digits so that a long run cannot overflow int; the
                // remaining digits are still consumed.
                if (value < 100000) value = value * 10 + (format[i].unicode() - u'0');
                ++i;
                any = true;
            }
            return any;
        };
        int width = -1, prec = -1, num = 0;
        bool left = false;
        // index ':' (digits only)
        qsizetype save = i;
        if (i < n && format[i] != u'*' && readNumber(num) && i < n && format[i] == u':') {
            // Later specifiers continue from here: after "%0:s" the next plain specifier takes
            // argument 1.
            argIndex = size_t(num);
            ++i;
        } else {
            i = save;
        }
        if (i < n && format[i] == u'-') {
            left = true;
            ++i;
        }
        // A negative width from a star argument adds no padding, since the width test below then
        // fails; it does not turn on left alignment.
        if (readNumber(num)) width = num;
        if (i < n && format[i] == u'.') {
            ++i;
            // A point without digits means precision 0, not the default: "%.f" writes no decimals.
            if (!readNumber(num)) num = 0;
            prec = num;
        }
        if (i >= n) invalidFormat(format.mid(start));
        const QChar type = format[i].toLower();
        if (argIndex >= args.size()) missingArgument(spec());
        const Variant& arg = args[argIndex++];
        QString text;
        switch (type.unicode()) {
        case u'd':
        case u'u':
        case u'x': {
            if (!arg.IsInteger()) invalidFormat(spec());
            int64_t v = arg.ToInt64();
            // Integers other than the two 64-bit kinds are viewed as 32 bits by u and x, so -1
            // gives 4294967295 and FFFFFFFF. Without the cut, sign extension would give a 64-bit
            // result.
            bool is32 = arg.VarType() != varInt64 && arg.VarType() != varUInt64;
            bool neg = false;
            if (type == u'd') {
                neg = v < 0;
                // The magnitude is negated in unsigned arithmetic, because the lowest int64 has no
                // positive counterpart and negating it directly would overflow.
                text = QString::number(neg ? uint64_t(0) - uint64_t(v) : uint64_t(v));
            } else if (type == u'u') {
                text = QString::number(is32 ? uint64_t(uint32_t(v)) : uint64_t(v));
            } else {
                text = QString::number(is32 ? uint64_t(uint32_t(v)) : uint64_t(v), 16).toUpper();
            }
            // Precision is the minimum number of digits. The sign is added afterwards and does not
            // count: -5 with "%.3d" gives "-005".
            if (prec > 0 && text.size() < prec) text.prepend(QString(prec - text.size(), u'0')); // at once: linear
            if (neg) text.prepend(u'-');
            break;
        }
        case u'e':
            text = Scientific(floatArg(arg, prec < 0 ? 15 : std::clamp(prec, 1, 18), spec()),
                              prec < 0 ? 15 : std::clamp(prec, 1, 18), false, true, 3, fs);
            break;
        case u'f':
        case u'n':
        case u'm': {
            // A missing or negative precision selects the default: CurrencyDecimals for m, 2 for f
            // and n.
            int decimals = prec < 0 ? (type == u'm' ? fs.CurrencyDecimals : 2) : std::min(prec, 18);
            DecRec r = floatArg(arg, 15, spec());
            if (r.special) {
                text = Special(r);
                break;
            }
            // exp is the number of digits before the decimal point, so values with more than 18
            // integer digits leave fixed notation here.
            if (r.exp > 18) {
                text = General(r, 15, 0, fs);
                break;
            }
            if (type == u'f') {
                text = Fixed(r, decimals, false, fs);
            } else if (type == u'n') {
                text = Fixed(r, decimals, true, fs);
            } else {
                // The amount is formatted without its sign, which goes to CurrencyText separately.
                // The rounded copy decides whether a sign is due: -0.001 at two decimals has exp
                // -2, keeps no digits, and so is not shown as negative.
                DecRec m = r;
                m.neg = false;
                DecRec rounded = r;
                RoundTo(rounded, rounded.exp + decimals);
                text = CurrencyText(Fixed(m, decimals, true, fs), r.neg && !rounded.digits.empty(), fs);
            }
            break;
        }
        case u'g': {
            int p = prec < 0 ? 15 : std::clamp(prec, 1, 18);
            text = General(floatArg(arg, p, spec()), p, 0, fs);
            break;
        }
        case u'p': {
            if (arg.IsObject())
                text = QString::number(quintptr(arg.ToObject()), 16).toUpper();
            else if (arg.IsInteger())
                text = QString::number(uint64_t(uint32_t(arg.ToInt64())), 16).toUpper();
            else
                invalidFormat(spec());
            while (text.size() < 8) text.prepend(u'0');
            break;
        }
        case u's': {
            if (arg.IsArray() || arg.IsDispatch() || arg.IsObject()) invalidFormat(spec());
            text = VarToStr(arg);
            // For strings, precision is a maximum length; a negative one leaves the text whole.
            if (prec >= 0 && text.size() > prec) text.truncate(prec);
            break;
        }
        default:
            invalidFormat(spec());
        }
        ++i;
        // Width only pads and never shortens. The default -1 adds nothing.
        if (width > text.size()) {
            QString pad(width - text.size(), u' ');
            text = left ? text + pad : pad + text;
        }
        out += text;
    }
    return out;
}

// ---------------------------------------------------------------- FormatFloat

namespace {

// What one format section asks for, counted by analyse and used by render. "#,##0.0#" gives
// intPlaceholders 4, intZeros 1, decPlaceholders 2, decZeros 1 and thousands set.
struct Section {
    QString text;
    int intPlaceholders = 0; // before the decimal point
    int intZeros = 0;        // '0' from the first '0' to the decimal point
    int decPlaceholders = 0;
    int decZeros = 0; // up to the last '0' after the point
    bool thousands = false;
    bool scientific = false;
    bool expPlus = false;
    int expDigits = 0;
    bool anyPlaceholder = false;
};

// Splits at semicolons outside quotes. The quotes stay in the parts because analyse and render
// interpret them again. There is always at least one part, so formatRec can index the first even
// for an empty format.
QStringList splitSections(const QString& f) {
    QStringList parts;
    QString cur;
    QChar quote;
    for (QChar c : f) {
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
            cur += c;
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
            cur += c;
        } else if (c == u';') {
            parts << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts << cur;
    return parts;
}

// Counts placeholders without producing output, because render must know the number of decimals
// before it can round. Quoted text is skipped.
Section analyse(const QString& text) {
    Section s;
    s.text = text;
    bool afterPoint = false;
    bool seenIntZero = false;
    QChar quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text[i];
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
            continue;
        }
        // The zeros after the exponent mark belong to the exponent and must not be counted as
        // placeholders. Quotes are still followed above.
        if (s.scientific) continue;
        switch (c.unicode()) {
        case u'0':
        case u'#':
            s.anyPlaceholder = true;
            if (afterPoint) {
                ++s.decPlaceholders;
                if (c == u'0') s.decZeros = s.decPlaceholders;
            } else {
                ++s.intPlaceholders;
                if (c == u'0') seenIntZero = true;
                // Every placeholder after the first integer zero counts, '#' included, so "0##"
                // demands three digits.
                if (seenIntZero) ++s.intZeros;
            }
            break;
        case u'.':
            afterPoint = true;
            break;
        case u',':
            s.thousands = true;
            break;
        case u'e':
        case u'E':
            // Without an earlier placeholder and a following sign, the letter is literal text.
            if (s.anyPlaceholder && i + 1 < text.size() && (text[i + 1] == u'+' || text[i + 1] == u'-')) {
                s.scientific = true;
                s.expPlus = text[i + 1] == u'+';
                qsizetype j = i + 2;
                while (j < text.size() && text[j] == u'0') {
                    ++s.expDigits;
                    ++j;
                }
            }
            break;
        default:
            break;
        }
    }
    return s;
}

// Works in two passes: first the integer, fraction and exponent texts are built from the rounded
// digits, then the section text is walked and they are put in place of its placeholders. The
// record is taken by value because rounding changes it.
QString render(const Section& s, DecRec r, const TFormatSettings& fs, bool showMinus) {
    QString intText, frac, expText;
    if (s.scientific) {
        int intDigits = std::max(1, s.intPlaceholders);
        // In scientific form the placeholders set the number of significant digits. For 1234.5 and
        // "0.00E+00", three digits 123 remain, exp is 4 and the exponent becomes 4 - 1 = 3, giving
        // "1.23E+03".
        RoundTo(r, intDigits + s.decPlaceholders);
        // Read after rounding, so that a change of r.exp made by RoundTo is included. Zero has no
        // digits and gets exponent 0.
        int e = r.digits.empty() ? 0 : r.exp - intDigits;
        for (int i = 0; i < intDigits; ++i) intText += QChar(i < int(r.digits.size()) ? r.digits[size_t(i)] : '0');
        {
            // Drops leading zeros down to the required count, keeping at least one digit: zero in
            // "##0.0E+0" starts as "000" and ends as "0".
            qsizetype zeros = 0;
            while (intText.size() - zeros > std::max(1, s.intZeros) && intText[zeros] == u'0') ++zeros;
            intText.remove(0, zeros);
        }
        for (int i = 0; i < s.decPlaceholders; ++i) {
            int idx = intDigits + i;
            frac += QChar(idx < int(r.digits.size()) ? r.digits[size_t(idx)] : '0');
        }
        QString es = QString::number(e < 0 ? -e : e);
        if (es.size() < s.expDigits) es.prepend(QString(s.expDigits - es.size(), u'0'));
        expText = (e < 0 ? QStringLiteral("-") : (s.expPlus ? QStringLiteral("+") : QString())) + es;
    } else {
        // exp integer digits plus the decimals are kept. The integer text is then empty for values
        // below one, so 0.5 shows as ".5" with "#.##" but "0.50" with "0.00".
        RoundTo(r, r.exp + s.decPlaceholders);
        for (int i = 0; i < r.exp; ++i) intText += QChar(i < int(r.digits.size()) ? r.digits[size_t(i)] : '0');
        if (intText.size() < s.intZeros) intText.prepend(QString(s.intZeros - intText.size(), u'0'));
        // Grouping follows the zero padding so that padded zeros are grouped too: 5 in "0,000"
        // becomes "0005" and then "0,005". A comma anywhere outside quotes turns it on.
        if (s.thousands)
            intText = [&] {
                QString g;
                // The leading group takes the one to three digits left over: seven digits split as
                // 1, 3, 3.
                qsizetype first = intText.size() % 3;
                if (first == 0) first = 3;
                g = intText.left(first);
                for (qsizetype i = first; i < intText.size(); i += 3) g += fs.ThousandSeparator + intText.mid(i, 3);
                return g;
            }();
        for (int i = 0; i < s.decPlaceholders; ++i) {
            // A negative index stands for a zero between the point and the first digit. For 0.05,
            // exp is -1, so the indexes -1 and 0 give "05". Trailing zeros beyond decZeros are
            // trimmed afterwards.
            int idx = r.exp + i;
            frac += QChar(idx >= 0 && idx < int(r.digits.size()) ? r.digits[size_t(idx)] : '0');
        }
    }
    while (frac.size() > s.decZeros && frac.endsWith(u'0')) frac.chop(1);

    QString out;
    // With showMinus false the sign counts as already written.
    bool intDone = false, minusDone = !showMinus;
    int fracPos = 0;
    bool afterPoint = false;
    QChar quote;
    const QString& t = s.text;
    // The sign and the integer digits, written once: at the first integer placeholder or at the point.
    auto putInteger = [&] {
        if (intDone) return;
        if (!minusDone) {
            out += u'-';
            minusDone = true;
        }
        // All integer digits come out together, so literals between integer placeholders follow
        // the whole number: 1234 in "00-00" gives "1234-".
        out += intText;
        intDone = true;
    };
    for (qsizetype i = 0; i < t.size(); ++i) {
        QChar c = t[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                out += c;
            continue;
        }
        switch (c.unicode()) {
        case u'\'':
        case u'"':
            quote = c;
            break;
        case u'0':
        case u'#':
            if (!afterPoint)
                putInteger();
            else if (fracPos < frac.size())
                out += frac[fracPos++];
            break;
        case u',':
            break;
        case u'.':
            if (!afterPoint) {
                afterPoint = true;
                // Needed for a section such as ".00" that has no integer placeholder: 12.5 still
                // gives "12.50".
                putInteger();
                // No separator is written once the fraction is trimmed away: 3 in "0.##" gives
                // "3".
                if (!frac.isEmpty()) out += fs.DecimalSeparator;
            } else {
                out += c;
            }
            break;
        case u'e':
        case u'E':
            if (s.scientific && i + 1 < t.size() && (t[i + 1] == u'+' || t[i + 1] == u'-')) {
                out += c;
                out += expText;
                // Skips the sign and zeros of the pattern, which expText has already replaced.
                i += 1;
                while (i + 1 < t.size() && t[i + 1] == u'0') ++i;
                break;
            }
            out += c;
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

// Picks the section by sign: first for positive, second for negative, third for zero, with the
// first standing in for a missing or empty one. Special values ignore the format.
QString formatRec(const QString& format, const DecRec& value, const TFormatSettings& fs) {
    if (value.special) return Special(value);
    const QStringList sections = splitSections(format);
    const bool neg = value.neg && !value.digits.empty();
    const bool zero = value.digits.empty();
    int idx = 0;
    if (zero && sections.size() >= 3 && !sections[2].isEmpty())
        idx = 2;
    else if (neg && sections.size() >= 2 && !sections[1].isEmpty())
        idx = 1;
    Section s = analyse(sections[idx]);
    DecRec r = value;
    // A value that rounds to zero is written by the zero section.
    if (!zero && !s.scientific) {
        // Uses the decimals of the section chosen so far. With "0.00;(0.00)", -0.001 first selects
        // the second section, loses all its digits and is written as "0.00" by the first.
        // Scientific sections are exempt because they keep significant digits however small the
        // value.
        DecRec rounded = r;
        RoundTo(rounded, rounded.exp + s.decPlaceholders);
        if (rounded.digits.empty()) {
            if (sections.size() >= 3 && !sections[2].isEmpty())
                return render(analyse(sections[2]), DecRec(), fs, false);
            return render(analyse(sections[0]), DecRec(), fs, false);
        }
    }
    // Only a negative value falling back to the first section gets an automatic minus. The second
    // section supplies its own marks: -2.5 in "0.0;(0.0)" gives "(2.5)".
    return render(s, r, fs, neg && idx == 0);
}

} // namespace

QString FormatFloat(const QString& format, double v) { return FormatFloat(format, v, FormatSettings()); }

QString FormatFloat(const QString& format, double v, const TFormatSettings& fs) {
    if (format.isEmpty()) return FloatToStr(v, fs);
    return formatRec(format, FromDouble(v, 15), fs);
}

// The value goes to decimal digits without passing through double, and default settings apply.
QString FormatCurr(const QString& format, Currency v) {
    if (format.isEmpty()) return CurrToStr(v);
    return formatRec(format, FromCurrency(v), FormatSettings());
}

// ---------------------------------------------------------------- MatchesMask

namespace {

// Carries the zero-based position of the unclosed '[' up to MatchesMask.
struct MaskError {
    qsizetype pos;
};

// Whether ch is in the set that starts at the '[' at mi; moves mi past the set.
bool matchSet(const QString& mask, qsizetype& mi, QChar ch) {
    qsizetype i = mi + 1;
    bool negate = false;
    if (i < mask.size() && mask[i] == u'!') {
        negate = true;
        ++i;
    }
    bool hit = false;
    // A ']' in first place is a member, so "[]a]" accepts ']' and 'a'.
    bool first = true;
    const QChar lc = ch.toLower();
    while (true) {
        if (i >= mask.size()) throw MaskError{mi};
        QChar c = mask[i];
        if (c == u']' && !first) break;
        first = false;
        // A dash forms a range only with a character other than ']' after it; in "[a-]" both 'a'
        // and '-' are plain members. Both ends are lowered, so case does not matter.
        if (i + 2 < mask.size() && mask[i + 1] == u'-' && mask[i + 2] != u']') {
            QChar lo = c.toLower(), hi = mask[i + 2].toLower();
            if (lc >= lo && lc <= hi) hit = true;
            i += 3;
        } else {
            if (c.toLower() == lc) hit = true;
            ++i;
        }
    }
    mi = i + 1;
    return hit != negate;
}

// Runs before matching so that a bad mask raises even when the name would fail before reaching the
// unclosed set.
void validate(const QString& mask) {
    for (qsizetype i = 0; i < mask.size(); ++i) {
        if (mask[i] == u'[') {
            qsizetype j = i + 1;
            if (j < mask.size() && mask[j] == u'!') ++j;
            if (j < mask.size() && mask[j] == u']') ++j; // a leading ']' is a member
            while (j < mask.size() && mask[j] != u']') ++j;
            if (j >= mask.size()) throw MaskError{i};
            i = j;
        }
    }
}

// Wildcard matching with one back-tracking point (the last star): linear
// in practice, never exponential.
bool match(const QString& name, const QString& mask) {
    qsizetype ni = 0, mi = 0, starMi = -1, starNi = 0;
    const qsizetype n = name.size(), m = mask.size();
    while (ni < n) {
        if (mi < m && mask[mi] == u'*') {
            while (mi < m && mask[mi] == u'*') ++mi;
            // Remembers the mask position after the star and the name position where its text
            // begins. The star starts out covering nothing.
            starMi = mi;
            starNi = ni;
            continue;
        }
        if (mi < m) {
            qsizetype next = mi;
            bool ok;
            if (mask[mi] == u'?') {
                ok = true;
                ++next;
            } else if (mask[mi] == u'[') {
                ok = matchSet(mask, next, name[ni]);
            } else {
                ok = mask[mi].toLower() == name[ni].toLower();
                ++next;
            }
            if (ok) {
                mi = next;
                ++ni;
                continue;
            }
        }
        if (starMi < 0) return false;
        // On a mismatch the last star covers one more character and matching resumes behind it.
        // For "abcbd" and "*bd", the starts 0, 1 and 2 fail and start 3 succeeds.
        mi = starMi;
        ni = ++starNi;
    }
    while (mi < m && mask[mi] == u'*') ++mi;
    // The name is used up, so only stars, which can match nothing, may remain in the mask.
    return mi == m;
}

} // namespace

// The whole name must match, not a part of it. The reported position is one-based: "ab[c" gives 3.
bool MatchesMask(const QString& fileName, const QString& mask) {
    try {
        validate(mask);
        return match(fileName, mask);
    } catch (const MaskError& e) {
        throw EMaskException(QStringLiteral("'%1' is an invalid mask at (%2)").arg(mask).arg(e.pos + 1));
    }
}

} // namespace rtl
