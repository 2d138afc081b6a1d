/*
 * Cuts version texts into five parts with FillList, which both the formatter and the comparison
 * use, so short and long versions line up part by part.
 */
#include "support/Un_CompareVersion.h"

#include "rtl/Exception.h"

namespace zembo {

// Padding and cutting count the whole list, so it must be empty on entry. "2..8-1" gives 2, 0, 8,
// 1, 0.
void FillList(QStringList& list, const QString& version) {
    QString part;
    for (const QChar c : version) {
        if (c == QLatin1Char('.') || c == QLatin1Char('-')) {
            list << (part.isEmpty() ? QStringLiteral("0") : part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.isEmpty()) list << part;
    while (list.size() < 5) list << QStringLiteral("0");
    while (list.size() > 5) list.removeLast();
}

QString ValidateVersionString(const QString& version, const QString& format) {
    try {
        QStringList parts;
        FillList(parts, version);
        QString result;
        int next = 0;
        for (qsizetype i = 0; i < format.size(); ++i) {
            const QChar c = format[i];
            if (c == QLatin1Char('%') && i + 1 < format.size()) {
                const QChar k = format[i + 1];
                if (k == QLatin1Char('%')) {
                    result += QLatin1Char('%');
                    ++i;
                    continue;
                }
                if (k == QLatin1Char('s') || k == QLatin1Char('S')) {
                    // A sixth "%s" has no part left. This error, like any other in here, reaches
                    // the caller as the one general exception thrown below.
                    if (next >= parts.size()) throw rtl::EConvertError(QStringLiteral("Format error"));
                    result += parts[next++];
                    ++i;
                    continue;
                }
                throw rtl::EConvertError(QStringLiteral("Format error"));
            }
            result += c;
        }
        return result;
    } catch (...) { throw rtl::Exception(QStringLiteral("Сбой функции ValidateVersionString.")); }
}

int CompareVersionEx(const QString& version, const QString& otherVersion) {
    QStringList a, b;
    FillList(a, version.trimmed());
    FillList(b, otherVersion.trimmed());
    for (int i = 0; i < 5; ++i) {
        bool okA = false, okB = false;
        const qlonglong x = a[i].trimmed().toLongLong(&okA);
        const qlonglong y = b[i].trimmed().toLongLong(&okB);
        int c;
        // Numbers compare as numbers, so 2.10 is newer than 2.9. If either part is no number, both
        // compare as text: "8a" against "10" gives 1.
        if (okA && okB)
            c = x < y ? -1 : (x > y ? 1 : 0);
        else
            c = QString::compare(a[i].trimmed(), b[i].trimmed(), Qt::CaseInsensitive);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    return 0;
}

} // namespace zembo
