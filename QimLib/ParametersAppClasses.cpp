/*
 * Keeps a list of command-line arguments and answers mask queries against it. The list comes from
 * the running Qt application, from a text line split at blanks and quotes, or straight from
 * SetItems. A query finds the first argument that fits the mask; Text returns it whole, while
 * Value hands it with the same mask to MatchValue, which strips what the mask spells out. The
 * ParamApplication functions ask one shared instance, so a list changed there shows in their next
 * answers.
 */
#include "ParametersAppClasses.h"

#include "rtl/Exception.h"
#include "rtl/SysUtils.h"

#include <QCoreApplication>
#include <vector>

namespace qimlib {

static const QString kUnit = QStringLiteral("ParametersAppClasses");
static const QString kClass = QStringLiteral("TParametersApplication");

static bool sameChar(QChar a, QChar b) { return a.toUpper() == b.toUpper(); }

// Walks argument p and mask m together, flags the characters the mask accounts for and returns the
// others in order. With mask "/ini=*" and argument "/INI=a.cfg" the first five are flagged and
// "a.cfg" comes back. A mismatch raises nothing: it ends the walk, and what is not yet flagged is
// kept.
QString MatchValue(const QString& p, const QString& m) {
    try {
        std::vector<bool> marked(size_t(p.size()), false);
        qsizetype i = 0, j = 0;
        const qsizetype nm = m.size(), np = p.size();
        while (i < nm && j < np) {
            const QChar c = m[i];
            if (c == QLatin1Char('*')) {
                ++i;
                // Counts the "?" mixed into a run of stars: the literal sought next must leave at
                // least that many characters before it.
                int q = 0;
                while (i < nm && (m[i] == QLatin1Char('*') || m[i] == QLatin1Char('?'))) {
                    if (m[i] == QLatin1Char('?')) ++q;
                    ++i;
                }
                if (i == nm) break;
                const qsizetype nextStar = m.indexOf(QLatin1Char('*'), i);
                // With no star to follow, the rest of the mask must sit at the very end of p: for
                // "*.t?t" and "a.txt" start is 5 - 4 = 1 and "a" is left. A start before j, or a
                // negative one, flags nothing.
                if (nextStar < 0) {
                    const QString r = m.mid(i);
                    const qsizetype start = np - r.size();
                    if (start >= j && rtl::MatchesMask(p.mid(start), r))
                        for (qsizetype k = start; k < np; ++k) marked[size_t(k)] = true;
                    break;
                }
                qsizetype end = nextStar;
                const qsizetype qm = m.indexOf(QLatin1Char('?'), i);
                if (qm >= 0 && qm < end) end = qm;
                const QString r = m.mid(i, end - i);
                qsizetype from = j;
                qsizetype k = -1;
                // Takes the first find that leaves room for q characters after j. With mask "*?b*"
                // and "bab" the find at 0 fails, as 0 - 1 < 0, the one at 2 passes, and "ba"
                // remains.
                for (;;) {
                    k = p.indexOf(r, from, Qt::CaseInsensitive);
                    if (k < 0 || k - q >= j) break;
                    from = k + 1;
                }
                if (k < 0) break;
                for (qsizetype x = k; x < k + r.size(); ++x) marked[size_t(x)] = true;
                j = k + r.size();
                i = end;
                continue;
            }
            if (c != QLatin1Char('?') && !sameChar(c, p[j])) break;
            marked[size_t(j)] = true;
            ++i;
            ++j;
        }
        QString out;
        for (qsizetype k = 0; k < np; ++k)
            if (!marked[size_t(k)]) out += p[k];
        return out;
    } catch (...) { rtl::RaiseRoutine(kUnit, QStringLiteral("MatchValue")); }
}

TParametersApplication::TParametersApplication() {
    try {
        Load();
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("Create")); }
}

void TParametersApplication::Load() {
    FItems.clear();
    // The first element, the program name, is dropped. Without an application object the list
    // stays empty, and a later Load is needed to pick the arguments up.
    if (QCoreApplication::instance()) FItems = QCoreApplication::arguments().mid(1);
}

int TParametersApplication::IndexOfMatch(const QString& mask) const {
    try {
        if (mask.trimmed().isEmpty()) return -1;
        for (int k = 0; k < FItems.size(); ++k)
            if (rtl::MatchesMask(FItems[k], mask)) return k;
        return -1;
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("IndexOfMatch")); }
}

// An empty result means either no match or a match whose characters the mask all spelled out, as
// "/debug" with mask "/debug"; Exists tells the two apart.
QString TParametersApplication::Value(const QString& mask) const {
    try {
        const int k = IndexOfMatch(mask);
        return k < 0 ? QString() : MatchValue(FItems[k], mask);
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("Value")); }
}

QString TParametersApplication::Text(const QString& mask) const {
    const int k = IndexOfMatch(mask);
    return k < 0 ? QString() : FItems[k];
}

QString TParametersApplication::GetCommandLine() const {
    QStringList parts;
    for (const QString& a : FItems) parts += a.contains(QLatin1Char(' ')) ? QLatin1Char('"') + a + QLatin1Char('"') : a;
    return parts.join(QLatin1Char(' '));
}

// Drops no program name, unlike Load, so text must hold arguments alone. Quotes group and vanish:
// /f="a b"c d gives "/f=a bc" and "d".
void TParametersApplication::SetCommandLine(const QString& text) {
    enum { InArg, Between, InQuotes } state = InArg;
    FItems.clear();
    QString cur;
    for (const QChar c : text) {
        const bool blank =
            c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
        const bool quote = c == QLatin1Char('"');
        switch (state) {
        case InArg:
            if (blank) {
                // Leading blanks or a bare pair of quotes leave cur empty, and no argument is
                // added for them.
                if (!cur.isEmpty()) FItems += cur;
                cur.clear();
                state = Between;
            } else if (quote)
                state = InQuotes;
            else
                cur += c;
            break;
        case Between:
            if (quote)
                state = InQuotes;
            else if (!blank) {
                cur = c;
                state = InArg;
            }
            break;
        case InQuotes:
            // Back to InArg, not Between: text right after the closing quote still belongs to the
            // same argument.
            if (quote)
                state = InArg;
            else
                cur += c;
            break;
        }
    }
    // The last argument has no blank behind it to store it; one with an unclosed quote ends here
    // too.
    if (!cur.isEmpty()) FItems += cur;
}

TParametersApplication& ParametersApplication() {
    static TParametersApplication instance;
    return instance;
}

bool ParamApplicationExists(const QString& mask) {
    try {
        return ParametersApplication().Exists(mask);
    } catch (...) { rtl::RaiseRoutine(kUnit, QStringLiteral("ParamApplicationExists")); }
}

QString ParamApplicationValue(const QString& mask) {
    try {
        return ParametersApplication().Value(mask);
    } catch (...) { rtl::RaiseRoutine(kUnit, QStringLiteral("ParamApplicationValue")); }
}

QString ParamApplicationText(const QString& mask) {
    try {
        return ParametersApplication().Text(mask);
    } catch (...) { rtl::RaiseRoutine(kUnit, QStringLiteral("ParamApplicationText")); }
}

} // namespace qimlib
