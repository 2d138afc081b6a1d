/*
 * Lays a value out in an edit mask. The mask is split at ";" into the body, a flag for literals
 * and the blank character; then the body is walked once beside the value. Placeholders take the
 * next character without testing its kind, and the rest is copied. "00-00;0;_" with "123" gives
 * "12-3_".
 */
#include "rtl/MaskUtils.h"

#include <QStringList>

namespace rtl {

namespace {
bool isPlaceHolder(QChar c) {
    switch (c.unicode()) {
    case u'0':
    case u'9':
    case u'#':
    case u'A':
    case u'a':
    case u'L':
    case u'l':
    case u'C':
    case u'c':
        return true;
    default:
        return false;
    }
}
} // namespace

QString FormatMaskText(const QString& editMask, const QString& value) {
    // The sections split at ";" that is not escaped.
    QString body;
    QStringList sections;
    {
        QString cur;
        for (qsizetype i = 0; i < editMask.size(); ++i) {
            const QChar c = editMask.at(i);
            // The backslash is kept with its character because the second loop needs it. Escapes
            // count in the body only.
            if (c == u'\\' && i + 1 < editMask.size() && sections.isEmpty()) {
                cur += c;
                cur += editMask.at(++i);
            } else if (c == u';' && sections.size() < 2) {
                sections << cur;
                cur.clear();
            } else {
                cur += c;
            }
        }
        sections << cur;
    }
    body = sections.at(0);
    // Without a second field the value is taken to hold the literals.
    const bool valueHasLiterals = sections.size() < 2 || sections.at(1) != QLatin1String("0");
    const QChar blank = sections.size() > 2 && !sections.at(2).isEmpty() ? sections.at(2).at(0) : QChar(u'_');

    QString out;
    qsizetype k = 0;
    int caseMode = 0; // 1 upper, -1 lower
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar m = body.at(i);
        if (m == u'\\' && i + 1 < body.size()) {
            const QChar lit = body.at(++i);
            out += lit;
            // A literal already in the value is stepped over, or "12-34" in "00-00" would show its
            // dash twice.
            if (valueHasLiterals && k < value.size() && value.at(k) == lit) ++k;
            continue;
        }
        if (m == u'>' || m == u'<') {
            // "<>" ends case conversion, so it is tested before a plain "<".
            if (m == u'<' && i + 1 < body.size() && body.at(i + 1) == u'>') {
                caseMode = 0;
                ++i;
            } else {
                caseMode = m == u'>' ? 1 : -1;
            }
            continue;
        }
        if (m == u'!') continue;
        if (isPlaceHolder(m)) {
            if (k < value.size()) {
                QChar c = value.at(k++);
                if (caseMode > 0) c = c.toUpper();
                if (caseMode < 0) c = c.toLower();
                out += c;
            } else {
                out += blank;
            }
            continue;
        }
        out += m;
        if (valueHasLiterals && k < value.size() && value.at(k) == m) ++k;
    }
    return out;
}

} // namespace rtl
