/*
 * Keeps query values apart from the SQL text. BindCondition rewrites a filter text, replacing each
 * literal with a question mark and adding its value to the parameters, and AddTo later hands the
 * collected values to a query. Placeholders are matched by position, so values must be added in
 * the order their marks appear in the SQL. Names cannot be bound, so they go through
 * CheckIdentifier instead.
 */
#include "Worga/SQLParams.h"

#include "rtl/Exception.h"
#include "rtl/SysUtils.h"

#include <QRegularExpression>
#include <QSet>

namespace worga {

int TSQLParams::Add(const rtl::Variant& Value, qimlib::TRunQueryType ParamType) {
    FItems.push_back(std::make_unique<qimlib::TRunQueryItem>(Value, ParamType));
    // The index of the new item; the first one gets 0.
    return Count() - 1;
}

void TSQLParams::AddTo(qimlib::TRunQuery& Query) const {
    // Goes in the order of adding and leaves the list unchanged, so the same parameters can be
    // passed to several queries.
    for (const auto& item : FItems) {
        const rtl::Variant& v = item->Value();
        switch (item->Type()) {
        case qimlib::tpDate:
            Query.addDate(v.ToDate());
            break;
        case qimlib::tpString:
            Query.addStr(rtl::VarToStr(v));
            break;
        case qimlib::tpLong:
            Query.addLong(v.ToInt64());
            break;
        case qimlib::tpInt:
            Query.addInt(v.ToInteger());
            break;
        case qimlib::tpCurr:
            Query.addCurr(v.ToCurrency());
            break;
        }
    }
}

QString CheckIdentifier(const QString& Text, const QString& What) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    // Latin letters, digits and underscores only, not starting with a digit: "budget_id" passes,
    // "2nd" and an empty text raise.
    if (!re.match(Text).hasMatch())
        throw rtl::Exception(QStringLiteral("Недопустимое имя (%1): \"%2\"").arg(What, Text));
    return Text;
}

// Scans left to right, one token per turn: kind = 'A' and total > 10.5 becomes kind = ? and total
// > ?, with A and 10.5 added. A question mark in the input is refused, which keeps marks and
// values in step. When a text is refused, values added before the fault stay in Params.
QString BindCondition(const QString& Condition, TSQLParams& Params) {
    static const QSet<QString> refused{
        QStringLiteral("SELECT"), QStringLiteral("UNION"),   QStringLiteral("INSERT"),    QStringLiteral("UPDATE"),
        QStringLiteral("DELETE"), QStringLiteral("DROP"),    QStringLiteral("ALTER"),     QStringLiteral("CREATE"),
        QStringLiteral("EXEC"),   QStringLiteral("EXECUTE"), QStringLiteral("GRANT"),     QStringLiteral("REVOKE"),
        QStringLiteral("INTO"),   QStringLiteral("MERGE"),   QStringLiteral("INTERSECT"), QStringLiteral("EXCEPT"),
        QStringLiteral("MINUS"),  QStringLiteral("COMMIT"),  QStringLiteral("ROLLBACK"),  QStringLiteral("ATTACH"),
        QStringLiteral("PRAGMA")};
    auto fail = [&Condition](const QString& why) {
        return rtl::Exception(QStringLiteral("Недопустимое условие отбора (%1): %2").arg(why, Condition));
    };
    QString out;
    const QString& s = Condition;
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = s[i];
        if (c.isSpace()) {
            out += u' ';
            while (i < n && s[i].isSpace()) ++i;
        } else if (c == u'\'') {
            QString value;
            ++i;
            bool closed = false;
            while (i < n) {
                if (s[i] == u'\'') {
                    // A doubled quote stands for one quote inside the literal: 'a''b' binds a'b,
                    // and '' alone binds an empty string.
                    if (i + 1 < n && s[i + 1] == u'\'') {
                        value += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += s[i++];
            }
            if (!closed) throw fail(QStringLiteral("кавычка не закрыта"));
            Params.AddParam(value);
            out += u'?';
        } else if (c.isDigit()) {
            const qsizetype start = i;
            while (i < n && (s[i].isDigit() || s[i] == u'.')) ++i;
            // A number running into a letter is refused: 12abc is reported as 12a.
            if (i < n && (s[i].isLetter() || s[i] == u'_')) throw fail(s.mid(start, i - start + 1));
            const QString number = s.mid(start, i - start);
            bool ok = false;
            if (number.contains(u'.')) {
                // A point selects currency, otherwise the value is a 64-bit integer. 1.2.3 and
                // integers too large for 64 bits raise. A minus sign is handled as an operator, so
                // -5 gives -?.
                const rtl::Currency v = rtl::Currency::FromDouble(number.toDouble(&ok));
                if (!ok) throw fail(number);
                Params.AddParam(v);
            } else {
                const qint64 v = number.toLongLong(&ok);
                if (!ok) throw fail(number);
                Params.AddParam(v);
            }
            out += u'?';
        } else if (c.isLetter() || c == u'_') {
            const qsizetype start = i;
            while (i < n && (s[i].isLetterOrNumber() || s[i] == u'_' || s[i] == u'.')) ++i;
            const QString word = s.mid(start, i - start);
            if (refused.contains(word.toUpper())) throw fail(word);
            // Each part of a dotted name is checked, so t..name fails on its empty part, and so do
            // non-Latin letters, which the scan above accepts.
            for (const QString& part : word.split(u'.')) CheckIdentifier(part, QStringLiteral("условие отбора"));
            out += word;
        } else if (s.mid(i, 2) == QLatin1String("--") || s.mid(i, 2) == QLatin1String("/*") || c == u';' || c == u'"' ||
                   c == u'`' || c == u'[' || c == u']' || c == u'\\') {
            // This branch must precede the operators, which would otherwise accept a comment mark
            // as two separate characters.
            throw fail(QString(c));
        } else if (QStringLiteral("=<>!+-*/%|(),").contains(c)) {
            out += c;
            ++i;
        } else {
            throw fail(QString(c));
        }
    }
    return out;
}

qint64 SessionBudgetId() {
    bool ok = false;
    const qint64 id = qimlib::Budget_Id.trimmed().toLongLong(&ok);
    // An empty or non-numeric id raises here, so a query never runs with 0 in its place.
    if (!ok) throw rtl::Exception(QStringLiteral("Не выбран бюджет сессии"));
    return id;
}

} // namespace worga
