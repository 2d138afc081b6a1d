#include "SqlRunner.h"
#include "CreditsInWork.h"
#include <optional>
#include "XmlNode.h"

#include <cctype>
#include <charconv>
#include <chrono>

#include <QByteArray>
#include <QDate>
#include <QRegularExpression>
#include <sqlite3.h>
#include "rtl/Base64.h"
#include "rtl/CodePage.h"
#include "rtl/Zlib.h"

#include <zlib.h>

#include <climits>
#include <cmath>
#include <map>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qimserver {

// ---------------------------------------------------------------------------
// Tokens

namespace {

struct Tok {
    enum Kind { Ws, Ident, Number, Str, QName, Punct, Param, Comment, Macro };
    Kind kind;
    int b;
    int e;
};

bool identStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool identChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); }

std::vector<Tok> tokenize(const QString& s) {
    std::vector<Tok> t;
    const int n = int(s.size());
    int i = 0;
    while (i < n) {
        const QChar c = s[i];
        const int b = i;
        if (c.isSpace()) {
            while (i < n && s[i].isSpace()) ++i;
            t.push_back({Tok::Ws, b, i});
        } else if (c == QLatin1Char('\'')) {
            ++i;
            while (i < n) {
                if (s[i] == QLatin1Char('\'')) {
                    if (i + 1 < n && s[i + 1] == QLatin1Char('\'')) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            t.push_back({Tok::Str, b, i});
        } else if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            ++i;
            while (i < n && s[i] != close) ++i;
            if (i < n) ++i;
            t.push_back({Tok::QName, b, i});
        } else if (c == QLatin1Char('-') && i + 1 < n && s[i + 1] == QLatin1Char('-')) {
            while (i < n && s[i] != QLatin1Char('\n')) ++i;
            t.push_back({Tok::Comment, b, i});
        } else if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
            const int end = int(s.indexOf(QLatin1String("*/"), i + 2));
            i = end < 0 ? n : end + 2;
            t.push_back({Tok::Comment, b, i});
        } else if (c == QLatin1Char('{')) {
            while (i < n && s[i] != QLatin1Char('}')) ++i;
            if (i < n) ++i;
            t.push_back({Tok::Macro, b, i});
        } else if (identStart(c)) {
            while (i < n && identChar(s[i])) ++i;
            t.push_back({Tok::Ident, b, i});
        } else if (c.isDigit()) {
            while (i < n && (s[i].isLetterOrNumber() || s[i] == QLatin1Char('.'))) ++i;
            t.push_back({Tok::Number, b, i});
        } else if (c == QLatin1Char('?')) {
            ++i;
            t.push_back({Tok::Param, b, i});
        } else {
            ++i;
            t.push_back({Tok::Punct, b, i});
        }
    }
    return t;
}

// The time limit of the client's statement running on this thread, if any:
// a call of a bounded function looks at it before its work, so that a
// statement of few steps and long calls ends by its limit too.
thread_local const std::chrono::steady_clock::time_point* tStatementDeadline = nullptr;

// Parentheses nested deeper than this in a client's text are refused before
// any work on it (the engine itself refuses an expression deeper than 1000).
constexpr int kMostNesting = 1000;

// Rewrites CAST(x AS DATE|TIMESTAMP) and EXTRACT(YEAR|MONTH|DAY FROM x) into
// the engine's own words, in one pass over the text's tokens whatever their
// nesting: the parentheses are matched first, then the text is written out
// with a stack of the constructs open around the current token.
class Rewriter {
public:
    explicit Rewriter(const QString& s) : m_s(s), m_t(tokenize(s)) {}

    QString run(int* placeholders) {
        matchParentheses();
        QString out;
        out.reserve(m_s.size());
        struct Open {
            int end;        // the tokens the construct rewrites end here
            int resume;     // where the text goes on after it
            QLatin1StringView suffix;
        };
        std::vector<Open> open;
        int end = int(m_t.size());
        for (int i = 0;;) {
            tick(i);
            if (i >= end) {
                if (open.empty()) break;
                out += open.back().suffix;
                i = open.back().resume;
                open.pop_back();
                end = open.empty() ? int(m_t.size()) : open.back().end;
                continue;
            }
            const Tok& t = m_t[size_t(i)];
            if (t.kind == Tok::Param) ++m_params;
            if (t.kind == Tok::Macro) {
                out += macro(text(t));
                ++i;
                continue;
            }
            if (isWord(i, "cast") || isWord(i, "extract")) {
                const int par = nextSolid(i + 1, end);
                const int close = isPunct(par, '(') ? m_close[size_t(par)] : -1;
                int from = -1, to = -1;
                QString prefix;
                QLatin1StringView suffix;
                if (close > 0 && close < end &&
                    (isWord(i, "cast") ? castRewrite(par, close, &from, &to, &prefix, &suffix)
                                       : extractRewrite(par, close, &from, &to, &prefix, &suffix))) {
                    out += prefix;
                    open.push_back({to, close + 1, suffix});
                    i = from;
                    end = to;
                    continue;
                }
            }
            out += text(t);
            ++i;
        }
        if (placeholders) *placeholders = m_params;
        return out;
    }

private:
    QStringView text(const Tok& t) const { return QStringView(m_s).mid(t.b, t.e - t.b); }
    bool isWord(int i, const char* w) const {
        return i >= 0 && i < int(m_t.size()) && m_t[size_t(i)].kind == Tok::Ident &&
               text(m_t[size_t(i)]).compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
    }
    bool isPunct(int i, char c) const {
        return i >= 0 && i < int(m_t.size()) && m_t[size_t(i)].kind == Tok::Punct && m_s[m_t[size_t(i)].b] == QLatin1Char(c);
    }
    int nextSolid(int i, int end) const {
        while (i < end && (m_t[size_t(i)].kind == Tok::Ws || m_t[size_t(i)].kind == Tok::Comment)) ++i;
        return i;
    }

    // The statement's time limit, looked at every few thousand tokens.
    void tick(int i) const {
        if ((i & 4095) == 0 && tStatementDeadline && std::chrono::steady_clock::now() > *tStatementDeadline)
            throw SqlError(103, QStringLiteral("Превышено время выполнения запроса"));
    }

    // For each "(": its ")" (or -1) and the last AS at its own level (or -1).
    void matchParentheses() {
        m_close.assign(m_t.size(), -1);
        m_as.assign(m_t.size(), -1);
        std::vector<int> opened;
        for (int i = 0; i < int(m_t.size()); ++i) {
            tick(i);
            if (isPunct(i, '(')) {
                if (int(opened.size()) >= kMostNesting)
                    throw SqlError(100, QStringLiteral("Слишком глубокая вложенность скобок в тексте запроса (больше %1 "
                                                       "уровней); упростите запрос")
                                            .arg(kMostNesting));
                opened.push_back(i);
            } else if (isPunct(i, ')')) {
                if (!opened.empty()) {
                    m_close[size_t(opened.back())] = i;
                    opened.pop_back();
                }
            } else if (!opened.empty() && isWord(i, "as")) {
                m_as[size_t(opened.back())] = i;
            }
        }
    }

    // CAST(x AS DATE) is date(x), CAST(x AS TIMESTAMP) is (x): the tokens of
    // x are [*from, *to).
    bool castRewrite(int open, int close, int* from, int* to, QString* prefix, QLatin1StringView* suffix) {
        const int as = m_as[size_t(open)];
        if (as < 0) return false;
        const int type = nextSolid(as + 1, close);
        int inner = as;
        while (inner > open + 1 && m_t[size_t(inner - 1)].kind == Tok::Ws) --inner;
        if (isWord(type, "date"))
            *prefix = QStringLiteral("date(");
        else if (isWord(type, "timestamp"))
            *prefix = QStringLiteral("(");
        else
            return false;
        *from = open + 1;
        *to = inner;
        *suffix = QLatin1StringView(")");
        return true;
    }

    bool extractRewrite(int open, int close, int* from, int* to, QString* prefix, QLatin1StringView* suffix) {
        const int part = nextSolid(open + 1, close);
        const int fromWord = nextSolid(part + 1, close);
        if (!isWord(fromWord, "from")) return false;
        QString fmt;
        if (isWord(part, "year"))
            fmt = QStringLiteral("%Y");
        else if (isWord(part, "month"))
            fmt = QStringLiteral("%m");
        else if (isWord(part, "day"))
            fmt = QStringLiteral("%d");
        else
            return false;
        *prefix = QStringLiteral("CAST(strftime('%1', ").arg(fmt);
        *from = nextSolid(fromWord + 1, close);
        *to = close;
        *suffix = QLatin1StringView(") AS INTEGER)");
        return true;
    }

    QString macro(QStringView m) const {
        static const QRegularExpression re(QStringLiteral("^\\{\\s*_SELECT_SYSUSER_REALNAME\\s*,\\s*([A-Za-z_][A-Za-z0-"
                                                          "9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)?)\\s*\\}$"),
                                           QRegularExpression::CaseInsensitiveOption);
        const auto match = re.match(m.toString());
        if (!match.hasMatch())
            throw SqlError(100, QStringLiteral("Неизвестный макрос в тексте запроса: %1").arg(m.toString()));
        return QStringLiteral("(SELECT RealName FROM SysUser WHERE Id = %1)").arg(match.captured(1));
    }

    const QString& m_s;
    std::vector<Tok> m_t;
    std::vector<int> m_close;
    std::vector<int> m_as;
    int m_params = 0;
};

} // namespace

// A credit grid's statement of the load window, read through the credits in
// work when its rows are bounded by them: one select of the credits joined to
// their live attachments, grouped by the credit, whose having clause asks an
// amount in process (needing an attachment in state 1) or an amount not
// covered (with the credit's state 9 among the conditions), and whose class
// 24 (and state) are conditions every row must meet (no OR, CASE or BETWEEN
// beside them, no condition on the attachments, groups of the credit's own
// columns). Anything else stays as it is.
QString boundCreditGrid(const QString& sql) {
    const std::vector<Tok> all = tokenize(sql);
    struct Solid {
        int tok;
        int depth;
    };
    std::vector<Solid> s;
    int depth = 0;
    for (int i = 0; i < int(all.size()); ++i) {
        const Tok& t = all[size_t(i)];
        // Beyond ASCII the engine reads every character as a letter of a
        // name (a sign, a space of another script): the tokens here would
        // not be its tokens. Only quoted text and comments may hold them.
        if (t.kind != Tok::Str && t.kind != Tok::QName && t.kind != Tok::Comment)
            for (int j = t.b; j < t.e; ++j)
                if (sql[j].unicode() >= 0x80) return sql;
        if (t.kind == Tok::Ws || t.kind == Tok::Comment) continue;
        if (t.kind == Tok::Macro) return sql;
        const QChar c = sql[t.b];
        if (t.kind == Tok::Punct && c == QLatin1Char(')') && --depth < 0) return sql;
        s.push_back({i, depth});
        if (t.kind == Tok::Punct && c == QLatin1Char('(')) ++depth;
    }
    if (depth != 0) return sql;
    const int n = int(s.size());
    const auto is = [&](int k, const char* w) {
        if (k < 0 || k >= n) return false;
        const Tok& t = all[size_t(s[size_t(k)].tok)];
        if (t.kind == Tok::Str || t.kind == Tok::QName || t.kind == Tok::Param) return false;
        return QStringView(sql).mid(t.b, t.e - t.b).compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
    };
    const auto seq = [&](int k, std::initializer_list<const char*> words) {
        for (const char* w : words) {
            if (!is(k, w) || s[size_t(k)].depth != 0) return false;
            ++k;
        }
        return true;
    };
    const auto top = [&](int from, const char* w) {
        for (int k = from; k < n; ++k)
            if (s[size_t(k)].depth == 0 && is(k, w)) return k;
        return -1;
    };
    if (!is(0, "select")) return sql;
    for (const char* w : {"union", "intersect", "except", "window", "order", "limit"})
        if (top(0, w) >= 0) return sql;
    const int from = top(0, "from");
    if (!seq(from, {"from", "PayOrder", "P", "left", "join", "Document", "D", "on", "D", ".", "Parent_Id", "=", "P",
                    ".", "Document_Id", "and", "D", ".", "DispStatus_Id", ">", "-", "1", "where"}))
        return sql;
    const int where = from + 22;
    const int group = top(where, "group");
    if (group < 0 || !seq(group, {"group", "by", "P", ".", "Id"}) || !(is(group + 5, ",") || is(group + 5, "having")))
        return sql;
    // The names the select list gives its columns: the engine lets the WHERE
    // name them, and one of them may be an attachment's column.
    const auto kind = [&](int k) { return all[size_t(s[size_t(k)].tok)].kind; };
    const auto bare = [&](int k) {
        const Tok& t = all[size_t(s[size_t(k)].tok)];
        return kind(k) == Tok::QName ? sql.mid(t.b + 1, t.e - t.b - 2) : sql.mid(t.b, t.e - t.b);
    };
    QStringList aliases;
    for (int k = 2; k <= from; ++k)
        if (s[size_t(k)].depth == 0 && (is(k, ",") || k == from) && (kind(k - 1) == Tok::Ident || kind(k - 1) == Tok::QName) &&
            k - 2 > 0 && !is(k - 2, ".") && !is(k - 2, ","))
            aliases += bare(k - 1);
    for (int k = where + 1; k < group; ++k) {
        // (a NOT binds closer than AND: "Is Not Null", "Not In" stay conditions of their own)
        if (s[size_t(k)].depth == 0)
            for (const char* w : {"or", "case", "between", "from", "where"})
                if (is(k, w)) return sql;
        // a condition on the attachments would change the sums the having clause judges: by
        // their alias or column, quoted or not, or by a column of the select list
        if (kind(k) == Tok::QName || (is(k, "D") && is(k + 1, ".")) || is(k, "Parent_Id")) return sql;
        if (kind(k) == Tok::Ident && !is(k - 1, ".") && aliases.contains(bare(k), Qt::CaseInsensitive)) return sql;
    }
    // "P.<column> = <value>" standing alone between the WHERE's ANDs
    const auto required = [&](const char* column, const char* value) {
        for (int k = where + 1; k + 5 <= group; ++k)
            if ((is(k - 1, "where") || is(k - 1, "and")) && s[size_t(k - 1)].depth == 0 &&
                seq(k, {"P", ".", column, "=", value}) && (k + 5 == group || is(k + 5, "and")))
                return true;
        return false;
    };
    const int having = top(group, "having");
    if (having < 0) return sql;
    // one group a credit: the credit's own columns alone
    for (int k = group + 2;; k += 4) {
        const Tok& column = all[size_t(s[size_t(std::min(k + 2, n - 1))].tok)];
        if (!seq(k, {"P", "."}) || k + 2 >= n || column.kind != Tok::Ident) return sql;
        if (k + 3 == having) break;
        if (!is(k + 3, ",")) return sql;
    }
    const auto rest = [&](std::initializer_list<const char*> words) {
        int k = having;
        for (const char* w : words)
            if (!is(k++, w)) return false;
        return k == n;
    };
    const bool inProcess = rest({"having", "coalesce", "(", "sum", "(", "case", "when", "D", ".", "DispStatus_Id", "=",
                                 "1", "then", "D", ".", "Amount", "else", "0.00", "end", ")", ",", "0.00", ")", "<",
                                 ">", "0.00"});
    const bool notCovered =
        rest({"having", "coalesce", "(", "P", ".", "Amount", "-", "sum", "(", "case", "when", "D", ".",
              "DispStatus_Id", ">", "-", "1", "then", "D", ".", "Amount", "else", "0.00", "end", ")", ",", "0.00",
              ")", "<", ">", "0.00"});
    if (!required("DocumentClass_Id", "24") || !(inProcess || (notCovered && required("DispStatus_Id", "9"))))
        return sql;
    const int at = all[size_t(s[size_t(group)].tok)].b;
    return sql.left(at) + QStringLiteral(" And P.Id In (Select Id From CreditInWork) ") + sql.mid(at);
}

QString rewriteSql(const QString& sql, int* placeholders) {
    Rewriter r(sql);
    return r.run(placeholders);
}

QString normaliseDate(const QString& textIn) {
    const QString text = textIn.trimmed();
    static const QRegularExpression iso(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.\\d{1,3})?)?)?$"));
    static const QRegularExpression ru(
        QStringLiteral("^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})(?: (\\d{1,2}):(\\d{2})(?::(\\d{2}))?)?$"));
    int y, mo, d, h = -1, mi = 0, s = 0;
    if (auto m = iso.match(text); m.hasMatch()) {
        y = m.captured(1).toInt();
        mo = m.captured(2).toInt();
        d = m.captured(3).toInt();
        if (m.capturedLength(4)) {
            h = m.captured(4).toInt();
            mi = m.captured(5).toInt();
            s = m.captured(6).toInt();
        }
    } else if (auto m2 = ru.match(text); m2.hasMatch()) {
        d = m2.captured(1).toInt();
        mo = m2.captured(2).toInt();
        y = m2.captured(3).toInt();
        if (m2.capturedLength(4)) {
            h = m2.captured(4).toInt();
            mi = m2.captured(5).toInt();
            s = m2.captured(6).toInt();
        }
    } else
        return {};
    if (!QDate::isValid(y, mo, d) || h > 23 || mi > 59 || s > 59) return {};
    QString r = QString::asprintf("%04d-%02d-%02d", y, mo, d);
    if (h >= 0 && (h || mi || s)) r += QString::asprintf(" %02d:%02d:%02d", h, mi, s);
    return r;
}

// ---------------------------------------------------------------------------
// Helpers installed into the connection

namespace {

struct MoneySum {
    long long units = 0; // 1/10000
    bool any = false;
    bool real = false;
    bool overflow = false;
    double fallback = 0;
};

void moneyStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* s = static_cast<MoneySum*>(sqlite3_aggregate_context(ctx, sizeof(MoneySum)));
    if (!s) return;
    const int t = sqlite3_value_numeric_type(argv[0]);
    if (t == SQLITE_NULL) return;
    s->any = true;
    if (t == SQLITE_INTEGER) {
        const long long v = sqlite3_value_int64(argv[0]);
        long long scaled;
        if (__builtin_mul_overflow(v, 10000LL, &scaled) || __builtin_add_overflow(s->units, scaled, &s->units))
            s->overflow = true;
        s->fallback += double(v);
    } else {
        const double v = sqlite3_value_double(argv[0]);
        s->real = true;
        const double scaled = std::llround(v * 10000.0);
        if (std::fabs(scaled) > 9e17 || __builtin_add_overflow(s->units, (long long)scaled, &s->units))
            s->overflow = true;
        s->fallback += v;
    }
}

void moneyFinal(sqlite3_context* ctx) {
    auto* s = static_cast<MoneySum*>(sqlite3_aggregate_context(ctx, 0));
    if (!s || !s->any) {
        sqlite3_result_null(ctx);
        return;
    }
    if (s->overflow)
        sqlite3_result_double(ctx, s->fallback);
    else if (!s->real)
        sqlite3_result_int64(ctx, s->units / 10000);
    else
        sqlite3_result_double(ctx, double(s->units) / 10000.0);
}

// instr(X, Y) and replace(X, Y, Z) as the engine defines them, found with
// memmem, which takes time in proportion to the lengths: the engine's own
// compare at every place, and one long value searched for another holds
// the server for hours in one step, which no query timeout interrupts.
void instrFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const int t0 = sqlite3_value_type(argv[0]), t1 = sqlite3_value_type(argv[1]);
    if (t0 == SQLITE_NULL || t1 == SQLITE_NULL) return;
    const bool bytes = t0 == SQLITE_BLOB && t1 == SQLITE_BLOB;
    const void* hay = bytes ? sqlite3_value_blob(argv[0]) : sqlite3_value_text(argv[0]);
    const int nHay = sqlite3_value_bytes(argv[0]);
    const void* needle = bytes ? sqlite3_value_blob(argv[1]) : sqlite3_value_text(argv[1]);
    const int nNeedle = sqlite3_value_bytes(argv[1]);
    if (nNeedle == 0) {
        sqlite3_result_int(ctx, 1);
        return;
    }
    if (!needle || (nHay > 0 && !hay)) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    if (nNeedle > nHay) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    const auto* h = static_cast<const unsigned char*>(hay);
    const auto* at = static_cast<const unsigned char*>(memmem(hay, size_t(nHay), needle, size_t(nNeedle)));
    if (!at) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    long long pos = 1;
    if (bytes)
        pos += at - h;
    else
        for (const unsigned char* p = h; p < at; ++p)
            if ((*p & 0xC0) != 0x80) ++pos; // a character starts here
    sqlite3_result_int64(ctx, pos);
}

void replaceFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* str = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (!str) return;
    const size_t nStr = size_t(sqlite3_value_bytes(argv[0]));
    const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    if (!pattern) return;
    if (pattern[0] == 0) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    const size_t nPattern = size_t(sqlite3_value_bytes(argv[1]));
    const auto* rep = reinterpret_cast<const char*>(sqlite3_value_text(argv[2]));
    if (!rep) return;
    const size_t nRep = size_t(sqlite3_value_bytes(argv[2]));
    const size_t most = size_t(sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1));
    std::string out;
    size_t from = 0;
    while (from + nPattern <= nStr) {
        const auto* at = static_cast<const char*>(memmem(str + from, nStr - from, pattern, nPattern));
        if (!at) break;
        const size_t i = size_t(at - str);
        if (out.size() + (i - from) + nRep > most) {
            sqlite3_result_error_toobig(ctx);
            return;
        }
        out.append(str + from, i - from);
        out.append(rep, nRep);
        from = i + nPattern;
    }
    if (out.size() + (nStr - from) > most) {
        sqlite3_result_error_toobig(ctx);
        return;
    }
    out.append(str + from, nStr - from);
    sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// trim(X, Y), ltrim(X, Y) and rtrim(X, Y) as the engine defines them (Y
// split into characters, each end of X stripped while one of them, the
// first in Y, starts or ends it), with each character of Y tried once and
// the work bounded: the engine's own tries every character of Y at every
// step, and a long X and Y hold the server past any timeout. The user data
// says the ends: 1 the left, 2 the right.
void trimFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
    const auto* in = sqlite3_value_text(argv[0]);
    if (!in) return;
    size_t nIn = size_t(sqlite3_value_bytes(argv[0]));
    const auto* set = sqlite3_value_text(argv[1]);
    if (!set) return;
    std::vector<std::pair<const unsigned char*, unsigned>> chars;
    std::unordered_set<std::string_view> seen;
    for (const unsigned char* z = set; *z;) {
        const unsigned char* start = z;
        if (*(z++) >= 0xC0)
            while ((*z & 0xC0) == 0x80) ++z;
        const auto len = unsigned(static_cast<unsigned char>(z - start)); // as the engine keeps it
        if (seen.emplace(reinterpret_cast<const char*>(start), len).second) chars.emplace_back(start, len);
    }
    constexpr unsigned long long kMostTries = 100000000;
    unsigned long long tries = 0;
    const auto stripped = [&](const unsigned char* at, size_t room, bool left) -> long long {
        for (const auto& [c, len] : chars) {
            if (++tries > kMostTries) return -1;
            if (len <= room && std::memcmp(left ? at : at + room - len, c, len) == 0) return len;
        }
        return 0;
    };
    const int ends = int(reinterpret_cast<intptr_t>(sqlite3_user_data(ctx)));
    if (!chars.empty()) {
        for (int end = 1; end <= 2; ++end) {
            if (!(ends & end)) continue;
            while (nIn > 0) {
                const long long len = stripped(in, nIn, end == 1);
                if (len < 0) {
                    sqlite3_result_error(ctx, "набор символов функции trim слишком велик для такой длины значения", -1);
                    return;
                }
                if (len == 0) break;
                if (end == 1) in += len;
                nIn -= size_t(len);
            }
        }
    }
    sqlite3_result_text64(ctx, reinterpret_cast<const char*>(in), nIn, SQLITE_TRANSIENT, SQLITE_UTF8);
}

// True (and the call ended as interrupted) when the statement's time is up.
bool timeIsUp(sqlite3_context* ctx) {
    if (!tStatementDeadline || std::chrono::steady_clock::now() <= *tStatementDeadline) return false;
    sqlite3_result_error_code(ctx, SQLITE_INTERRUPT);
    return true;
}

// The engine's own functions, called on a connection of their own: the
// connection the statements run on has them replaced by the checks below,
// which hand a call on once its work is known to be bounded. One per thread,
// as a connection is used by one thread at a time.
class EngineFunctions {
public:
    static EngineFunctions& local() {
        thread_local EngineFunctions e;
        return e;
    }
    // name(args) the engine's way, as ctx's result or error, under the
    // limits of the connection the call came from.
    void call(sqlite3_context* ctx, const char* name, int argc, sqlite3_value** argv) {
        if (!m_db) {
            sqlite3_result_error_nomem(ctx);
            return;
        }
        sqlite3* from = sqlite3_context_db_handle(ctx);
        for (int limit : {SQLITE_LIMIT_LENGTH, SQLITE_LIMIT_LIKE_PATTERN_LENGTH})
            sqlite3_limit(m_db, limit, sqlite3_limit(from, limit, -1));
        sqlite3_stmt*& st = m_statements[{std::string(name), argc}];
        if (!st) {
            std::string sql = std::string("SELECT ") + name + '(';
            for (int i = 1; i <= argc; ++i) sql += (i > 1 ? ",?" : "?") + std::to_string(i);
            sql += ')';
            if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
                sqlite3_result_error(ctx, sqlite3_errmsg(m_db), -1);
                return;
            }
        }
        for (int i = 0; i < argc; ++i) sqlite3_bind_value(st, i + 1, argv[i]);
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW)
            copyResult(ctx, st);
        else if (rc == SQLITE_TOOBIG)
            sqlite3_result_error_toobig(ctx);
        else
            sqlite3_result_error(ctx, sqlite3_errmsg(m_db), -1);
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
    }

private:
    // The value as the engine made it, by its type (text and blobs copied).
    static void copyResult(sqlite3_context* ctx, sqlite3_stmt* st) {
        switch (sqlite3_column_type(st, 0)) {
        case SQLITE_INTEGER:
            sqlite3_result_int64(ctx, sqlite3_column_int64(st, 0));
            break;
        case SQLITE_FLOAT:
            sqlite3_result_double(ctx, sqlite3_column_double(st, 0));
            break;
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            sqlite3_result_text64(ctx, text ? text : "", sqlite3_uint64(sqlite3_column_bytes(st, 0)), SQLITE_TRANSIENT,
                                  SQLITE_UTF8);
            break;
        }
        case SQLITE_BLOB:
            sqlite3_result_blob64(ctx, sqlite3_column_blob(st, 0), sqlite3_uint64(sqlite3_column_bytes(st, 0)),
                                  SQLITE_TRANSIENT);
            break;
        default:
            sqlite3_result_null(ctx);
        }
    }
    EngineFunctions() {
        if (sqlite3_open_v2(":memory:", &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK) {
            sqlite3_close(m_db);
            m_db = nullptr;
            return;
        }
        sqlite3_exec(m_db, "PRAGMA case_sensitive_like=ON", nullptr, nullptr, nullptr);
    }
    ~EngineFunctions() {
        for (auto& [key, st] : m_statements) sqlite3_finalize(st);
        sqlite3_close(m_db);
    }
    sqlite3* m_db = nullptr;
    std::map<std::pair<std::string, int>, sqlite3_stmt*> m_statements;
};

// The most bytes printf(format, args...) can write, as the engine's printf
// reads its format (flags, a width and a precision each given or taken from
// the next argument, a size, a type): never less than it writes. A width or a
// precision is what makes a short call long.
unsigned long long printfBound(int argc, sqlite3_value** argv) {
    const auto* f = sqlite3_value_text(argv[0]);
    if (!f) return 0;
    constexpr unsigned long long kHuge = 1ULL << 62;
    const auto add = [](unsigned long long a, unsigned long long b) { return a > kHuge - b || b > kHuge ? kHuge : a + b; };
    int next = 1;
    const auto intArg = [&]() -> unsigned long long {
        if (next >= argc) return 0;
        const long long v = sqlite3_value_int64(argv[next++]);
        return v < 0 ? (v == LLONG_MIN ? kHuge : static_cast<unsigned long long>(-v)) : static_cast<unsigned long long>(v);
    };
    const auto textArg = [&]() -> unsigned long long {
        if (next >= argc) return 0;
        sqlite3_value* v = argv[next++];
        if (sqlite3_value_type(v) == SQLITE_NULL) return 4;
        sqlite3_value_text(v);
        return static_cast<unsigned long long>(sqlite3_value_bytes(v));
    };
    const auto number = [&](const unsigned char*& p) {
        unsigned long long n = 0;
        while (*p >= '0' && *p <= '9') n = n > kHuge / 10 ? kHuge : n * 10 + unsigned(*p++ - '0');
        return n;
    };
    unsigned long long total = 0;
    for (const unsigned char* p = f; *p;) {
        if (*p++ != '%') {
            total = add(total, 1);
            continue;
        }
        while (*p && std::strchr("-+ #!0,", *p)) ++p;
        unsigned long long width = 0, precision = 0;
        bool hasPrecision = false;
        if (*p == '*') {
            ++p;
            width = intArg();
        } else {
            width = number(p);
        }
        if (*p == '.') {
            ++p;
            hasPrecision = true;
            if (*p == '*') {
                ++p;
                precision = intArg();
            } else {
                precision = number(p);
            }
        }
        while (*p == 'l') ++p;
        const unsigned char type = *p;
        if (type) ++p;
        unsigned long long item = 0;
        switch (type) {
        case 0:
        case '%':
            item = 1;
            break;
        case 'c': {
            // the first character of the argument, repeated
            unsigned long long one = 1;
            if (next < argc) {
                const unsigned char* t = sqlite3_value_text(argv[next++]);
                one = !t || *t < 0xC0 ? 1 : *t < 0xE0 ? 2 : *t < 0xF0 ? 3 : 4;
            }
            item = one * std::min(std::max(precision, 1ULL), kHuge / 4);
            break;
        }
        case 's':
        case 'z':
            item = textArg();
            break;
        case 'q':
        case 'Q':
        case 'w':
            item = add(2 * textArg(), 2);
            break;
        case 'f':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            textArg();
            // the digits of the largest double and its separators, and the precision's
            item = add(hasPrecision ? precision : 6, 1000);
            break;
        default:
            textArg();
            item = add(precision + precision / 3, 100); // digits, and a separator for every three
        }
        total = add(total, std::max(width, item));
    }
    return total;
}

void printfFunc(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc < 1 || timeIsUp(ctx)) return;
    const auto most = static_cast<unsigned long long>(sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1));
    if (printfBound(argc, argv) > most) {
        sqlite3_result_error_toobig(ctx);
        return;
    }
    EngineFunctions::local().call(ctx, static_cast<const char*>(sqlite3_user_data(ctx)), argc, argv);
}

// The most work one LIKE or GLOB may do: the engine compares the pattern at
// every place of the value, so the work grows as their lengths multiplied
// (a class of a few hundred characters over a value of tens of megabytes
// holds the server for many seconds in one step, which no timeout
// interrupts). A report's search over the longest value stays far below.
constexpr unsigned long long kMostMatchWork = 64ULL * 1024 * 1024;
const char kMatchTooCostly[] = "Образец LIKE или GLOB слишком сложен для значения такой длины";

void matchFunc(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (timeIsUp(ctx)) return;
    const auto bytes = [](sqlite3_value* v) {
        if (sqlite3_value_type(v) == SQLITE_NULL) return 0ULL;
        sqlite3_value_text(v);
        return static_cast<unsigned long long>(sqlite3_value_bytes(v));
    };
    const unsigned long long pattern = bytes(argv[0]), value = bytes(argv[1]);
    // a pattern past its own limit is the engine's to refuse, at once
    const auto mostPattern = static_cast<unsigned long long>(
        sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1));
    if (pattern <= mostPattern && pattern != 0 && value > kMostMatchWork / pattern) {
        sqlite3_result_error(ctx, kMatchTooCostly, -1);
        return;
    }
    EngineFunctions::local().call(ctx, static_cast<const char*>(sqlite3_user_data(ctx)), argc, argv);
}

} // namespace

void installSqlHelpers(sqlite3* db) {
    sqlite3_create_function_v2(db, "sum", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, nullptr, moneyStep,
                               moneyFinal, nullptr);
    sqlite3_create_function_v2(db, "instr", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, instrFunc, nullptr, nullptr,
                               nullptr);
    for (const auto& [name, ends] : {std::pair{"trim", 3}, std::pair{"ltrim", 1}, std::pair{"rtrim", 2}})
        sqlite3_create_function_v2(db, name, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   reinterpret_cast<void*>(intptr_t(ends)), trimFunc, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "replace", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, replaceFunc, nullptr,
                               nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA case_sensitive_like=ON", nullptr, nullptr, nullptr);
    // after the pragma, which sets the engine's own LIKE and GLOB
    static const char* const bounded[][2] = {{"printf", "printf"}, {"format", "printf"}};
    for (const auto& [name, as] : bounded)
        sqlite3_create_function_v2(db, name, -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, const_cast<char*>(as), printfFunc,
                                   nullptr, nullptr, nullptr);
    for (const auto& [name, args] : {std::pair{"like", 2}, std::pair{"like", 3}, std::pair{"glob", 2}})
        sqlite3_create_function_v2(db, name, args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, const_cast<char*>(name),
                                   matchFunc, nullptr, nullptr, nullptr);
}

void appendReal(std::string& out, double v) {
    // room for every digit of the largest double written in full
    char buf[400];
    if (!std::isfinite(v)) {
        out += "0";
        return;
    }
    const double r = std::round(v * 10000.0) / 10000.0;
    // as printf's "%.4f" writes it
    const auto written = std::to_chars(buf, buf + sizeof buf, r == 0 ? 0.0 : r, std::chars_format::fixed, 4);
    int n = int(written.ptr - buf);
    while (n > 0 && buf[n - 1] == '0') --n;
    if (n > 0 && buf[n - 1] == '.') --n;
    out.append(buf, size_t(n));
}

std::string gzipBytes(const std::string& in) {
    QByteArray out;
    try {
        rtl::ZDeflate(in.data(), qsizetype(in.size()), rtl::ZFormat::Gzip, out, {Z_BEST_SPEED});
    } catch (const rtl::ZlibError&) { throw SqlError(100, QStringLiteral("Сбой сжатия ответа")); }
    return std::string(out.constData(), size_t(out.size()));
}

// ---------------------------------------------------------------------------
// Running

namespace {

// The payload of a compressed reply, compressed while its rows come (as
// gzipBytes would, the same bytes): a reply of hundreds of thousands of rows
// never holds its whole unpacked text, nor that text's copy while it grows,
// beside the rest of the reply.
class GzipStream {
public:
    GzipStream() {
        if (deflateInit2(&m_zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) failed();
        m_ready = true;
    }
    ~GzipStream() {
        if (m_ready) deflateEnd(&m_zs);
    }
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;
    // Takes the bytes of in (left empty).
    void add(std::string& in) {
        feed(in, Z_NO_FLUSH);
        in.clear();
    }
    // The whole compressed stream, the bytes of in last.
    std::string finish(std::string& in) {
        feed(in, Z_FINISH);
        in.clear();
        return std::move(m_out);
    }

private:
    [[noreturn]] static void failed() { throw SqlError(100, QStringLiteral("Сбой сжатия ответа")); }
    void feed(const std::string& in, int flush) {
        m_zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        m_zs.avail_in = uInt(in.size());
        constexpr size_t Room = 1 << 16;
        int rc = Z_OK;
        do {
            const size_t at = m_out.size();
            m_out.resize(at + Room);
            m_zs.next_out = reinterpret_cast<Bytef*>(m_out.data() + at);
            m_zs.avail_out = uInt(Room);
            rc = deflate(&m_zs, flush);
            if (rc == Z_STREAM_ERROR) failed();
            m_out.resize(at + Room - m_zs.avail_out);
        } while (m_zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    z_stream m_zs{};
    bool m_ready = false;
    std::string m_out;
};

bool onlyBlanks(const char* tail) {
    // Allows trailing blanks, semicolons and comments, nothing else.
    const char* p = tail;
    while (p && *p) {
        if (std::isspace(static_cast<unsigned char>(*p)) || *p == ';') {
            ++p;
        } else if (p[0] == '-' && p[1] == '-') {
            while (*p && *p != '\n') ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            const char* e = std::strstr(p + 2, "*/");
            if (!e) return true;
            p = e + 2;
        } else
            return false;
    }
    return true;
}

bool isPlainInteger(const QString& v) {
    // No leading zeros, at most 18 digits: keeps codes, KPP and 20-digit
    // accounts as text.
    static const QRegularExpression re(QStringLiteral("^-?(0|[1-9][0-9]{0,17})$"));
    return re.match(v).hasMatch();
}

void bindOne(sqlite3_stmt* st, int index, const QueryParam& p, const QString& sql) {
    const QString v = p.value;
    auto fail = [&](const QString& what) {
        throw SqlError(
            101,
            QStringLiteral("Неверное значение параметра %1 (тип %2): \"%3\". %4").arg(index).arg(p.type).arg(v, what),
            sql);
    };
    int rc = SQLITE_OK;
    switch (p.type) {
    case 0: {
        if (v.trimmed().isEmpty()) {
            rc = sqlite3_bind_null(st, index);
            break;
        }
        const QString d = normaliseDate(v);
        if (d.isEmpty()) fail(QStringLiteral("Ожидается дата."));
        const QByteArray b = d.toUtf8();
        rc = sqlite3_bind_text(st, index, b.constData(), b.size(), SQLITE_TRANSIENT);
        break;
    }
    case 2:
    case 3: {
        if (v.trimmed().isEmpty()) {
            rc = sqlite3_bind_null(st, index);
            break;
        }
        bool ok = false;
        const qlonglong n = v.trimmed().toLongLong(&ok);
        if (!ok || (p.type == 3 && (n < INT32_MIN || n > INT32_MAX))) fail(QStringLiteral("Ожидается целое число."));
        rc = sqlite3_bind_int64(st, index, n);
        break;
    }
    case 4: {
        QString t = v.trimmed();
        if (t.isEmpty()) {
            rc = sqlite3_bind_null(st, index);
            break;
        }
        t.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        const qlonglong n = t.toLongLong(&ok);
        if (ok) {
            rc = sqlite3_bind_int64(st, index, n);
            break;
        }
        const double d = t.toDouble(&ok);
        if (!ok || !std::isfinite(d)) fail(QStringLiteral("Ожидается денежная сумма."));
        rc = sqlite3_bind_double(st, index, d);
        break;
    }
    case 1:
    default: {
        if (p.type != 1) fail(QStringLiteral("Неизвестный тип параметра."));
        if (isPlainInteger(v)) {
            rc = sqlite3_bind_int64(st, index, v.toLongLong());
            break;
        }
        const QByteArray b = v.toUtf8();
        rc = sqlite3_bind_text(st, index, b.constData(), b.size(), SQLITE_TRANSIENT);
    }
    }
    if (rc != SQLITE_OK) throw SqlError(101, QStringLiteral("Сбой передачи параметра %1").arg(index), sql);
}

std::string replyName(const std::string& n, ReplyKind kind);

std::unique_ptr<ReplyPlan> planColumns(sqlite3_stmt* st, ReplyKind kind) {
    auto plan = std::make_unique<ReplyPlan>();
    plan->kind = kind;
    const int n = sqlite3_column_count(st);
    std::unordered_map<std::string, int> seen;
    for (int i = 0; i < n; ++i) {
        const char* raw = sqlite3_column_name(st, i);
        plan->columnNames.emplace_back(raw ? raw : "");
        std::string name = replyName(QString::fromUtf8(raw ? raw : "").toUpper().toStdString(), kind);
        auto it = seen.find(name);
        if (it == seen.end()) {
            seen.emplace(name, int(plan->names.size()));
            plan->slotOfColumn.push_back(int(plan->names.size()));
            plan->names.push_back(name);
        } else
            plan->slotOfColumn.push_back(it->second);
    }
    plan->prefix.reserve(plan->names.size());
    for (const std::string& name : plan->names) plan->prefix.push_back(" " + name + "=\"");
    return plan;
}

// Whether a kept plan was made for these columns (a statement prepared again
// after a change of the schema may name them otherwise).
bool planFits(const ReplyPlan& plan, sqlite3_stmt* st, ReplyKind kind) {
    const int n = sqlite3_column_count(st);
    if (plan.kind != kind || plan.columnNames.size() != size_t(n)) return false;
    for (int i = 0; i < n; ++i) {
        const char* raw = sqlite3_column_name(st, i);
        if (plan.columnNames[size_t(i)] != (raw ? raw : "")) return false;
    }
    return true;
}

void appendInteger(std::string& out, long long v) {
    char tmp[24];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    out.append(tmp, size_t(r.ptr - tmp));
}

// A result column of an expression without alias ("COUNT(*)") still needs a
// name the reply can carry: characters an XML name cannot hold become "_".
std::string replyName(const std::string& n, ReplyKind kind) {
    std::string r = n;
    if (kind == ReplyKind::Zip) {
        for (char& c : r)
            if (c == '~' || c == ']') c = '_';
        return r.empty() ? std::string("_") : r;
    }
    for (char& c : r) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '_' || c == '-' || c == '.' || u >= 0x80)) c = '_';
    }
    if (r.empty() || std::isdigit(static_cast<unsigned char>(r[0])) || r[0] == '-' || r[0] == '.')
        r.insert(r.begin(), '_');
    return r;
}

// Value of one column as reply text; returns false for NULL.
inline bool isAscii(const std::string& s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// A blob as the text of its bytes in hexadecimal (upper case), as hex() gives it.
inline void appendBlob(std::string& out, sqlite3_stmt* st, int i) {
    static const char digits[] = "0123456789ABCDEF";
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
    const int n = sqlite3_column_bytes(st, i);
    out.reserve(out.size() + size_t(n) * 2);
    for (int k = 0; k < n; ++k) {
        out += digits[p[k] >> 4];
        out += digits[p[k] & 15];
    }
}

inline bool columnText(sqlite3_stmt* st, int i, std::string& buf) {
    buf.clear();
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL:
        return false;
    case SQLITE_INTEGER:
        appendInteger(buf, static_cast<long long>(sqlite3_column_int64(st, i)));
        return true;
    case SQLITE_FLOAT:
        appendReal(buf, sqlite3_column_double(st, i));
        return true;
    case SQLITE_BLOB:
        appendBlob(buf, st, i);
        return true;
    default: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        buf.append(p ? p : "", size_t(sqlite3_column_bytes(st, i)));
        return true;
    }
    }
}

} // namespace

static void checkParamCount(size_t given, int placeholders, const QString& sql) {
    if (placeholders != int(given))
        throw SqlError(
            101,
            QStringLiteral("Количество параметров (%1) не совпадает с количеством мест для них в запросе (%2)")
                .arg(given)
                .arg(placeholders),
            sql);
}

sqlite3_stmt* StatementCache::take(const QString& sql, std::unique_ptr<ReplyPlan>* plan) {
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        if (it->sql == sql) {
            sqlite3_stmt* st = it->st;
            if (plan) *plan = std::move(it->plan);
            m_entries.erase(std::next(it).base());
            return st;
        }
    return nullptr;
}

void StatementCache::give(const QString& sql, sqlite3_stmt* st, std::unique_ptr<ReplyPlan> plan) {
    if (!st) return;
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (m_capacity == 0) {
        sqlite3_finalize(st);
        return;
    }
    if (m_entries.size() >= m_capacity) {
        sqlite3_finalize(m_entries.front().st);
        m_entries.erase(m_entries.begin());
    }
    m_entries.push_back({sql, st, std::move(plan)});
}

void StatementCache::clear() {
    for (const Entry& e : m_entries) sqlite3_finalize(e.st);
    m_entries.clear();
}

namespace {

// The functions a client's statement may call: the plain scalar, aggregate
// and window functions of reports and lists. Nothing that reaches into the
// engine or the process (extensions, tokenizers, the engine's own helpers),
// and no maker of random or empty blobs.
bool clientFunction(const char* name) {
    static const char* const allowed[] = {
        "abs",       "avg",        "char",        "coalesce",     "count",     "cume_dist",    "date",
        "datetime",  "dense_rank", "first_value", "format",       "glob",      "group_concat", "hex",
        "ifnull",    "iif",        "instr",       "julianday",    "lag",       "last_value",   "lead",
        "length",    "like",       "likely",      "lower",        "ltrim",     "max",          "min",
        "nth_value", "ntile",      "nullif",      "percent_rank", "printf",    "quote",        "rank",
        "replace",   "round",      "row_number",  "rtrim",        "sign",      "strftime",     "substr",
        "substring", "sum",        "time",        "total",        "trim",      "typeof",       "unicode",
        "unlikely",  "upper",      "string_agg",  "concat",       "concat_ws", "unixepoch"};
    for (const char* a : allowed)
        if (qstricmp(a, name) == 0) return true;
    return false;
}

// A table that is the engine's own view into itself (statements, pages,
// pragmas), not the database's data.
bool engineTable(const char* name) {
    return qstrnicmp(name, "pragma_", 7) == 0 || qstricmp(name, "sqlite_stmt") == 0 || qstricmp(name, "dbstat") == 0 ||
           qstricmp(name, "sqlite_dbpage") == 0 || qstricmp(name, "sqlite_dbdata") == 0 ||
           qstricmp(name, "sqlite_dbptr") == 0;
}

// What a client's statement may do, asked by the engine while it prepares
// the statement (and prepares it again): read, but no database attached, no
// PRAGMA, no transaction or savepoint, no function outside the allowed ones,
// no table of the engine's own, and never a credential column. The first
// refusal's reason is kept for the client's text.
class ClientSqlAuthorizer {
public:
    explicit ClientSqlAuthorizer(sqlite3* db) : m_db(db) { sqlite3_set_authorizer(db, &check, this); }
    ~ClientSqlAuthorizer() { sqlite3_set_authorizer(m_db, nullptr, nullptr); }
    ClientSqlAuthorizer(const ClientSqlAuthorizer&) = delete;
    ClientSqlAuthorizer& operator=(const ClientSqlAuthorizer&) = delete;
    const QString& reason() const { return m_reason; }

private:
    static int check(void* self, int action, const char* a, const char* b, const char* database, const char*) {
        auto* me = static_cast<ClientSqlAuthorizer*>(self);
        QString why;
        switch (action) {
        case SQLITE_SELECT:
            me->m_selects = true;
            return SQLITE_OK;
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        case SQLITE_FUNCTION:
            if (b && clientFunction(b)) return SQLITE_OK;
            why = QStringLiteral("Функция %1 не разрешена в запросах клиента").arg(QString::fromUtf8(b ? b : ""));
            break;
        case SQLITE_READ:
            if (a && engineTable(a))
                why = QStringLiteral("Запрос читает служебные сведения сервера (%1); это запрещено")
                          .arg(QString::fromUtf8(a));
            else if (a && b && qstricmp(a, "SysUser") == 0 && qstricmp(b, "Password_Digest") == 0)
                why = QStringLiteral("Запрос читает учётные данные пользователей (SysUser.Password_Digest)");
            else
                return SQLITE_OK;
            break;
        case SQLITE_UPDATE:
            // a select that names one of the engine's own tables makes the
            // engine look at its schema so; the refusal of that table says why
            if (me->m_selects && a && qstricmp(a, "sqlite_master") == 0 && database && qstricmp(database, "main") == 0)
                return SQLITE_OK;
            why = QStringLiteral("Запрос изменяет данные; разрешены только запросы на чтение");
            break;
        case SQLITE_ATTACH:
        case SQLITE_DETACH:
            why = QStringLiteral("Запрос подключает или отключает базу данных; это запрещено");
            break;
        case SQLITE_PRAGMA:
            why = QStringLiteral("Команды PRAGMA запрещены");
            break;
        case SQLITE_TRANSACTION:
        case SQLITE_SAVEPOINT:
            why = QStringLiteral("Управление транзакциями запрещено");
            break;
        default:
            why = QStringLiteral("Запрос изменяет данные; разрешены только запросы на чтение");
        }
        if (me->m_reason.isEmpty()) me->m_reason = why;
        return SQLITE_DENY;
    }

    sqlite3* m_db;
    QString m_reason;
    bool m_selects = false;
};

// The longest value a client's statement may make (a text or a blob): a
// statement that asks for more is refused before the server spends the
// memory.
constexpr int kMostValueBytes = 32 * 1024 * 1024;

// The longest LIKE or GLOB pattern of a client's statement: one call
// compares each character of its value with the pattern's (a GLOB class
// of thousands of characters over a long value holds the server for many
// minutes in one step, which no timeout interrupts); a search pattern of
// a report is a few dozen characters.
constexpr int kMostPatternBytes = 256;

// The connection's value and pattern limits, while a client's statement runs.
struct ClientLimits {
    explicit ClientLimits(sqlite3* d)
        : db(d), was(sqlite3_limit(d, SQLITE_LIMIT_LENGTH, kMostValueBytes)),
          wasPattern(sqlite3_limit(d, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, kMostPatternBytes)) {}
    ~ClientLimits() {
        sqlite3_limit(db, SQLITE_LIMIT_LENGTH, was);
        sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, wasPattern);
    }
    ClientLimits(const ClientLimits&) = delete;
    ClientLimits& operator=(const ClientLimits&) = delete;
    sqlite3* db;
    int was;
    int wasPattern;
};

void tooLarge(const QString& sql, size_t most) {
    throw SqlError(105,
                   most >= 1024 * 1024
                       ? QStringLiteral("Ответ на запрос больше %1 МБ; сузьте условия запроса")
                             .arg(qulonglong(most / (1024 * 1024)))
                       : QStringLiteral("Ответ на запрос больше %1 байт; сузьте условия запроса").arg(qulonglong(most)),
                   sql);
}

} // namespace

sqlite3_stmt* SqlRunner::acquire(const QString& sql, const std::vector<QueryParam>& params,
                                 std::unique_ptr<ReplyPlan>* plan) const {
    sqlite3_stmt* st = m_cache ? m_cache->take(sql, plan) : nullptr;
    if (!st) return prepare(sql, params);
    // checked when it was prepared: one read-only statement of this text
    const int placeholders = sqlite3_bind_parameter_count(st);
    try {
        checkParamCount(params.size(), placeholders, sql);
        for (size_t i = 0; i < params.size(); ++i) bindOne(st, int(i) + 1, params[i], sql);
    } catch (...) {
        m_cache->give(sql, st, std::move(*plan));
        throw;
    }
    return st;
}

sqlite3_stmt* SqlRunner::prepare(const QString& sqlIn, const std::vector<QueryParam>& params) const {
    int placeholders = 0;
    QString sql = rewriteSql(sqlIn, &placeholders);
    checkParamCount(params.size(), placeholders, sqlIn);
    // the same rows, read through the credits in work where the server keeps them
    if (QString bounded = boundCreditGrid(sql); bounded.size() != sql.size() && creditsInWorkKept(m_db))
        sql = std::move(bounded);
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    std::optional<ClientSqlAuthorizer> authorizer(std::in_place, m_db);
    if (sqlite3_prepare_v2(m_db, utf8.constData(), utf8.size(), &st, &tail) != SQLITE_OK || !st) {
        const QString msg = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_finalize(st);
        if (!authorizer->reason().isEmpty()) throw SqlError(102, authorizer->reason(), sqlIn);
        throw SqlError(100, QStringLiteral("Ошибка выполнения запроса: %1").arg(msg), sqlIn);
    }
    authorizer.reset();
    if (!onlyBlanks(tail)) {
        sqlite3_finalize(st);
        throw SqlError(102, QStringLiteral("Запрос должен состоять из одного предложения"), sqlIn);
    }
    if (!sqlite3_stmt_readonly(st)) {
        sqlite3_finalize(st);
        throw SqlError(102, QStringLiteral("Запрос изменяет данные; разрешены только запросы на чтение"), sqlIn);
    }
    if (sqlite3_bind_parameter_count(st) != int(params.size())) {
        sqlite3_finalize(st);
        throw SqlError(101, QStringLiteral("Количество параметров не совпадает с текстом запроса"), sqlIn);
    }
    try {
        for (size_t i = 0; i < params.size(); ++i) bindOne(st, int(i) + 1, params[i], sqlIn);
    } catch (...) {
        sqlite3_finalize(st);
        throw;
    }
    return st;
}

void SqlRunner::run(const QString& sql, const std::vector<QueryParam>& params, ReplyKind kind, long long rowLimit,
                    std::string& out) const {
    const ClientLimits limits(m_db);
    struct Deadline {
        sqlite3* db;
        std::chrono::steady_clock::time_point until;
        static int check(void* p) {
            return std::chrono::steady_clock::now() > static_cast<Deadline*>(p)->until ? 1 : 0;
        }
    } deadline{m_db, std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeoutMs)};
    // asked often: no single step of a client's statement is long (each
    // function's work is bounded, and the bounded ones ask the limit before
    // their work), so the limit holds to a fraction of a second
    struct DeadlineOfThread {
        explicit DeadlineOfThread(const std::chrono::steady_clock::time_point* d) { tStatementDeadline = d; }
        ~DeadlineOfThread() { tStatementDeadline = nullptr; }
    } deadlineOfThread(m_timeoutMs > 0 ? &deadline.until : nullptr);
    // the limit counts from the job's start: the rewrite of the text and its
    // preparation are inside it
    std::unique_ptr<ReplyPlan> plan;
    sqlite3_stmt* st = nullptr;
    try {
        st = acquire(sql, params, &plan);
    } catch (const SqlError& e) {
        if (e.code() != 103) throw;
        throw SqlError(103, QStringLiteral("Превышено время выполнения запроса (%1 мс)").arg(m_timeoutMs), sql);
    }
    // the engine may prepare the statement again at a step
    const ClientSqlAuthorizer authorizer(m_db);
    if (m_timeoutMs > 0) sqlite3_progress_handler(m_db, 100, &Deadline::check, &deadline);
    struct Finalizer {
        sqlite3_stmt* s;
        sqlite3* db;
        StatementCache* cache;
        const QString& sql;
        std::unique_ptr<ReplyPlan>& plan;
        ~Finalizer() {
            if (cache)
                cache->give(sql, s, std::move(plan));
            else
                sqlite3_finalize(s);
            sqlite3_progress_handler(db, 0, nullptr, nullptr);
        }
    } fin{st, m_db, m_cache, sql, plan};

    // Stepping first: the engine prepares a statement again at its first
    // step when a table it reads has changed, and its columns may change then.
    const auto step = [&] {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_INTERRUPT)
            throw SqlError(103, QStringLiteral("Превышено время выполнения запроса (%1 мс)").arg(m_timeoutMs), sql);
        if (rc == SQLITE_AUTH && !authorizer.reason().isEmpty()) throw SqlError(102, authorizer.reason(), sql);
        if (rc == SQLITE_TOOBIG)
            throw SqlError(104,
                           QStringLiteral("Значение в запросе длиннее %1 МБ; запрос отклонён")
                               .arg(kMostValueBytes / (1024 * 1024)),
                           sql);
        // the engine says a pattern past its cap only in its own words
        if (rc == SQLITE_ERROR && std::strstr(sqlite3_errmsg(m_db), "pattern too complex"))
            throw SqlError(104,
                           QStringLiteral("Образец LIKE или GLOB длиннее %1 байт; запрос отклонён").arg(kMostPatternBytes),
                           sql);
        if (rc == SQLITE_ERROR && std::strstr(sqlite3_errmsg(m_db), kMatchTooCostly))
            throw SqlError(104, QStringLiteral("%1; запрос отклонён").arg(QString::fromUtf8(kMatchTooCostly)), sql);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            throw SqlError(
                100, QStringLiteral("Ошибка выполнения запроса: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))), sql);
        return rc == SQLITE_ROW;
    };
    bool row = rowLimit != 0 && step();
    if (!plan || !planFits(*plan, st, kind)) plan = planColumns(st, kind);
    const int ncol = sqlite3_column_count(st);
    const size_t nslot = plan->names.size();
    const std::vector<std::string>& prefix = plan->prefix;
    const size_t outAt = out.size();
    out.reserve(outAt + plan->replySize);

    std::vector<std::string> values(nslot);
    std::vector<char> present(nslot);
    std::string buf;
    std::string payload;        // the unpacked bytes not yet compressed
    size_t payloadPacked = 0;   // the unpacked bytes compressed already
    std::optional<GzipStream> gz;
    if (kind != ReplyKind::Rows) gz.emplace();
    constexpr size_t PayloadPiece = 1 << 18;
    const bool direct = kind == ReplyKind::Rows && nslot == size_t(ncol);
    if (kind == ReplyKind::Rows) out += "<EXCHQUERY>";
    long long rows = 0;
    // The reply so far and the bytes about to join it, against the bound:
    // asked before each value is written, as one row of wide values alone
    // may be many times the bound.
    const auto bounded = [&](size_t more) {
        if (out.size() - outAt + payloadPacked + payload.size() + more > m_replyBytes) tooLarge(sql, m_replyBytes);
    };
    for (; row; row = (rowLimit < 0 || rows < rowLimit) && step()) {
        ++rows;
        bounded(0);
        if (direct) {
            // one column per name: written straight from the engine's buffers
            out += "<ROW";
            for (int c = 0; c < ncol; ++c) {
                const int type = sqlite3_column_type(st, c);
                if (type == SQLITE_NULL) continue;
                // a text or a blob by its length (asked of no number: that would make it a text)
                if (type == SQLITE_TEXT || type == SQLITE_BLOB) bounded(size_t(sqlite3_column_bytes(st, c)));
                out += prefix[size_t(c)];
                if (type == SQLITE_INTEGER) {
                    appendInteger(out, static_cast<long long>(sqlite3_column_int64(st, c)));
                } else if (type == SQLITE_FLOAT) {
                    appendReal(out, sqlite3_column_double(st, c));
                } else if (type == SQLITE_BLOB) {
                    appendBlob(out, st, c);
                } else {
                    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                    appendXmlAttrEscaped(out, p ? p : "", size_t(sqlite3_column_bytes(st, c)));
                }
                out += '"';
            }
            out += "/>";
            continue;
        }
        std::fill(present.begin(), present.end(), 0);
        // A later column of the same name overrides an earlier one; NULLs do not.
        size_t rowBytes = 0;
        for (int c = 0; c < ncol; ++c) {
            const int slot = plan->slotOfColumn[size_t(c)];
            if (columnText(st, c, buf)) {
                rowBytes += buf.size();
                bounded(rowBytes);
                values[size_t(slot)].swap(buf);
                present[size_t(slot)] = 1;
            }
        }
        if (kind == ReplyKind::Rows) {
            out += "<ROW";
            for (size_t s = 0; s < nslot; ++s) {
                if (!present[s]) continue;
                bounded(values[s].size());
                out += prefix[s];
                appendXmlAttrEscaped(out, values[s]);
                out += '"';
            }
            out += "/>";
        } else {
            for (size_t s = 0; s < nslot; ++s) {
                if (!present[s]) {
                    payload += "0:";
                    continue;
                }
                // values travel in the client's ANSI code page (Windows-1251), the length in bytes
                if (!isAscii(values[s])) {
                    const QByteArray ansi =
                        rtl::StringToCp1251(QString::fromUtf8(values[s].data(), qsizetype(values[s].size())));
                    values[s].assign(ansi.constData(), size_t(ansi.size()));
                }
                bounded(values[s].size());
                payload += std::to_string(values[s].size());
                payload += ':';
                payload += values[s];
            }
            if (payload.size() >= PayloadPiece) {
                payloadPacked += payload.size();
                gz->add(payload);
            }
        }
    }
    bounded(0); // the last value, as written (escaped), within the bound as well
    if (kind == ReplyKind::Rows) {
        out += "</EXCHQUERY>";
        plan->replySize = out.size() - outAt;
        return;
    }
    // <EXCHQUERY action="runqueryzip"><![CDATA[0NAME~NAME~~BASE64]]></EXCHQUERY>
    out += "<EXCHQUERY action=\"runqueryzip\"><![CDATA[0";
    for (const std::string& n : plan->names) {
        out += n;
        out += '~';
    }
    out += '~';
    const std::string packed = gz->finish(payload);
    out += rtl::Base64Encode(QByteArrayView(packed.data(), qsizetype(packed.size()))).toStdString();
    out += "]]></EXCHQUERY>";
}

} // namespace qimserver
