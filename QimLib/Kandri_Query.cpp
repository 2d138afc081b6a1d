// SQL query jobs and their replies.
#include "Kandri.h"

#include "QimLib/Kandri_ZipReply.h"
#include "protocol/QueryKinds.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "support/Un_Tools.h"
#include "xmldom/XmlDom.h"
#include "xmldom/XmlInterop.h"

#include <QElapsedTimer>
#include <QProgressBar>

namespace qimlib {

namespace {

// Null until the first query that may be cached. QueryCachClear empties it but keeps the object;
// QueryCachFinalization destroys it, and a later cached query would make a new one.
std::unique_ptr<TCachMD5> gQueryCache;
const QString kUnit = QStringLiteral("Kandri");

// The query layer writes numbers and dates in fixed forms, whatever a script
// did to the process's format settings.
const rtl::TFormatSettings& fixedFormat() { return rtl::InvariantFormatSettings(); }

// The time is added only when it is not midnight: "05.03.2024", but "05.03.2024 14:30:00".
QString shortDateTime(rtl::TDateTime v) {
    rtl::Word y, m, d, h, n, s, z;
    rtl::DecodeDateTime(v, y, m, d, h, n, s, z);
    QString r = QString::asprintf("%02u.%02u.%04u", d, m, y);
    if (h || n || s || z) r += QString::asprintf(" %02u:%02u:%02u", h, n, s);
    return r;
}

QString isoDate(rtl::TDateTime v) {
    rtl::Word y, m, d;
    rtl::DecodeDate(v, y, m, d);
    return QString::asprintf("%04u-%02u-%02u", y, m, d);
}

// Lists integer types whose values fit in signed 32 bits, which QueryParamOf sends as type 3.
// varInt64 is left out, as it has its own type there.
bool is32(const rtl::Variant& v) {
    switch (v.VarType()) {
    case rtl::varSmallint:
    case rtl::varInteger:
    case rtl::varShortInt:
    case rtl::varByte:
    case rtl::varWord:
        return true;
    default:
        return false;
    }
}

// Plain text of a value in the fixed forms (not dates).
QString plainText(const rtl::Variant& v) {
    if (v.IsString()) return v.RawString();
    if (v.IsBoolean()) return v.ToBoolean() ? QStringLiteral("True") : QStringLiteral("False");
    if (v.IsInteger()) return QString::number(v.ToInt64());
    // Currency is tested before the float branch so that it is formatted from its own type,
    // without passing through a double.
    if (v.VarType() == rtl::varCurrency) return rtl::CurrToStr(v.ToCurrency(), fixedFormat());
    if (v.IsFloat()) return rtl::FloatToStr(v.ToDouble(), fixedFormat());
    if (v.VarType() == rtl::varDate) return shortDateTime(v.ToDate());
    return rtl::VarToStr(v);
}

// Turns "20240305143000" into "05.03.2024 14:30:00". Without withTime the characters after the
// eighth are not looked at, and a time of all zeros is left out as in shortDateTime.
QString digitsDate(const QString& t, bool withTime) {
    // yyyymmdd[hhnnss]: every part must be a number
    const int y = rtl::StrToInt(t.mid(0, 4)), m = rtl::StrToInt(t.mid(4, 2)), d = rtl::StrToInt(t.mid(6, 2));
    QString r = QString::asprintf("%02d.%02d.%04d", d, m, y);
    if (withTime) {
        const int h = rtl::StrToInt(t.mid(8, 2)), n = rtl::StrToInt(t.mid(10, 2)), s = rtl::StrToInt(t.mid(12, 2));
        if (h || n || s) r += QString::asprintf(" %02d:%02d:%02d", h, n, s);
    }
    return r;
}

// Flattens nested arrays in order: 1, (2, 3), 4 gives four parameters. A null element adds
// nothing, so the values after it take lower numbers.
void collectParams(const rtl::Variant& v, std::vector<std::pair<QString, int>>& out) {
    if (v.IsArray()) {
        const int lo = rtl::VarArrayLowBound(v, 1), hi = rtl::VarArrayHighBound(v, 1);
        for (int i = lo; i <= hi; ++i) collectParams(v.Item(i), out);
        return;
    }
    if (auto p = QueryParamOf(v)) out.push_back(*p);
}

QString actionName(int kind) {
    switch (kind) {
    case 1:
        return QStringLiteral("runquery");
    case 2:
        return QStringLiteral("runqueryex");
    case 3:
        return QStringLiteral("runquerypack");
    case 4:
        return QStringLiteral("runqueryzip");
    // For the log only: a kind such as 9 is shown as "runquery (9)", while RunQueryCach sends it
    // as kind 1.
    default:
        return QStringLiteral("runquery (%1)").arg(kind);
    }
}

// A query job written straight into text, character for character what the
// DOM writes for the same elements (its own escaping): a job is sent once and
// never read here, so its nodes are not built first. The text is written as
// UTF-16, as it is sent; a value holding surrogates goes through the DOM's
// own UTF-8 escaping, so that a broken pair reads as the DOM would write it.
class QueryJob {
public:
    // Writes the root's start tag at once, so child elements must follow and finish must come
    // last. Each child is opened, given its attributes and closed before the next one.
    explicit QueryJob(int kind) {
        m_out.reserve(256);
        m_out += QLatin1StringView("<EXCHQUERY");
        attr("action", QLatin1StringView(protocol::queryAction(kind)));
        attr("GUID", QLatin1StringView(protocol::queryGuid(kind)));
        m_out += u'>';
    }
    // An element without children: open, its attributes, close.
    void open(const char* name) {
        m_out += u'<';
        m_out += QLatin1StringView(name);
    }
    void attr(const char* name, QLatin1StringView value) {
        m_out += u' ';
        m_out += QLatin1StringView(name);
        m_out += QLatin1StringView("=\"");
        m_out += value; // protocol constants: nothing to escape
        m_out += u'"';
    }
    void attr(const char* prefix, size_t number, const QString& value) {
        // Checked before the attribute is begun. The exception leaves the job half written, and
        // the caller gives it up without sending.
        refuseUnfit(prefix, number, value);
        m_out += u' ';
        m_out += QLatin1StringView(prefix);
        appendNumber(number);
        m_out += QLatin1StringView("=\"");
        appendAttributeValue(value);
        m_out += u'"';
    }
    void attr(const char* name, const QString& value) {
        m_out += u' ';
        m_out += QLatin1StringView(name);
        m_out += QLatin1StringView("=\"");
        appendAttributeValue(value);
        m_out += u'"';
    }
    void attr(const char* prefix, size_t number, int value) {
        m_out += u' ';
        m_out += QLatin1StringView(prefix);
        appendNumber(number);
        m_out += QLatin1StringView("=\"");
        if (value < 0) m_out += u'-';
        // Widened before the sign is turned, as the smallest int has no positive counterpart:
        // -2147483648 becomes 2147483648, which fits only the wider type.
        appendNumber(value < 0 ? size_t(-qint64(value)) : size_t(value));
        m_out += u'"';
    }
    void close() { m_out += QLatin1StringView("/>"); }
    QString finish(const QString& sql) {
        appendCDataSection(sql);
        m_out += QLatin1StringView("</EXCHQUERY>");
        // The text is moved out, so a writer can be finished only once.
        return std::move(m_out);
    }

private:
    // A value holding a control character XML cannot carry (the text up to a
    // NUL, as it is written) would make the job no XML at all: it is refused
    // here, naming the value, and nothing is sent.
    static void refuseUnfit(const char* prefix, size_t number, const QString& value) {
        for (const QChar c : beforeNul(value)) {
            const char16_t u = c.unicode();
            // Below 0x20, XML 1.0 allows only tab, line feed and carriage return; 0xFFFE and
            // 0xFFFF are excluded as well.
            if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF)
                throw rtl::Exception(QStringLiteral("Значение %1%2 задания содержит управляющий символ 0x%3, недопустимый в "
                                                    "XML; задание не отправлено.")
                                         .arg(QLatin1StringView(prefix))
                                         .arg(number)
                                         .arg(QString::asprintf("%02X", uint(u))));
        }
    }
    static bool hasSurrogate(QStringView text) {
        for (const QChar c : text)
            if (c.isSurrogate()) return true;
        return false;
    }
    // The text up to its first NUL character, as a node's text ends there.
    static QStringView beforeNul(QStringView text) {
        const qsizetype nul = text.indexOf(QChar(0));
        return nul < 0 ? text : text.left(nul);
    }
    void appendNumber(size_t n) {
        // Filled from the end, as the division yields the last digit first. A 64-bit number has at
        // most 20 digits, and the do loop still writes one digit for 0.
        char16_t digits[24];
        int at = 24;
        do {
            digits[--at] = char16_t(u'0' + n % 10);
            n /= 10;
        } while (n);
        m_out += QStringView(digits + at, 24 - at);
    }
    void appendAttributeValue(const QString& value) {
        if (hasSurrogate(value)) {
            QByteArray utf8;
            xmldom::AppendAttributeValue(utf8, value);
            m_out += QString::fromUtf8(utf8);
            return;
        }
        const QStringView text = beforeNul(value);
        // Marks the start of text not yet copied. For a<b the letter a is copied when the sign is
        // met, then its entity is written, and the letter b follows after the loop.
        qsizetype run = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            QLatin1StringView rep;
            switch (c) {
            case u'&': rep = QLatin1StringView("&amp;"); break;
            case u'<': rep = QLatin1StringView("&lt;"); break;
            case u'>': rep = QLatin1StringView("&gt;"); break;
            case u'\r': rep = QLatin1StringView("&#13;"); break;
            case u'"': rep = QLatin1StringView("&quot;"); break;
            case u'\t': rep = QLatin1StringView("&#9;"); break;
            case u'\n': rep = QLatin1StringView("&#10;"); break;
            // Goes on to the next character of the loop, past the copying below, so ordinary
            // characters are gathered and written in one piece.
            default: continue;
            }
            m_out += text.mid(run, i - run);
            m_out += rep;
            run = i + 1;
        }
        m_out += text.mid(run);
    }
    // "]]>" cannot stand inside one section: it is split across two.
    void appendCDataSection(const QString& text) {
        if (hasSurrogate(text)) {
            QByteArray utf8;
            xmldom::AppendCDataSection(utf8, text);
            m_out += QString::fromUtf8(utf8);
            return;
        }
        const QStringView body = beforeNul(text);
        m_out += QLatin1StringView("<![CDATA[");
        qsizetype from = 0;
        // Each hit is cut after its two brackets: they end the first section, and the greater-than
        // sign begins the next. The search resumes 3 characters on, past the sequence just
        // written.
        for (qsizetype end; (end = body.indexOf(QLatin1StringView("]]>"), from)) >= 0; from = end + 3) {
            m_out += body.mid(from, end - from);
            m_out += QLatin1StringView("]]]]><![CDATA[>");
        }
        m_out += body.mid(from);
        m_out += QLatin1StringView("]]>");
    }

    QString m_out;
};

// The failure of a query whose reply is not XML: it names the query, so a
// garbled reply is never taken for an empty result.
[[noreturn]] void raiseNotXml(const QString& sql, bool emptyReply, const xmldom::ParseError& error) {
    // White space is collapsed and the text cut at 300 characters, so a long query does not swamp
    // the message.
    QString query = sql.simplified();
    if (query.size() > 300) query = query.left(300) + QStringLiteral("…");
    // For an empty reply the parser's reason is not used; the message says that the answer was
    // empty, as it also does when the parser gave no reason.
    QString reason = emptyReply ? QString() : error.reason.trimmed();
    if (reason.isEmpty()) reason = QStringLiteral("пустой ответ");
    throw rtl::Exception(
        QStringLiteral("Ответ сервера не является XML (%1).\r\nЗапрос: %2").arg(reason, query));
}

// The rows of a query's answer are ROW elements: an answer holding other
// elements (a page, an error document under the right root) is a failure
// naming the query, never rows.
void checkRows(const xmldom::Node& root, const QString& sql) {
    for (xmldom::Node c = root.firstChild(); c; c = c.nextSibling()) {
        // Only direct children of the root are looked at. Text and comments between rows are
        // passed over, and the name must be ROW in capitals.
        if (c.nodeType() != xmldom::NODE_ELEMENT || c.nodeName() == QLatin1String("ROW")) continue;
        QString query = sql.simplified();
        if (query.size() > 300) query = query.left(300) + QStringLiteral("…");
        throw rtl::Exception(QStringLiteral("Ответ сервера на запрос не является его результатом: элемент %1 вместо "
                                            "строк ROW.\r\nЗапрос: %2")
                                 .arg(c.nodeName(), query));
    }
}

// The reply loaded into a DOM and written out again; a reply that is not XML
// is a failure naming the query, and so is one whose rows are not rows
// (kind 4 answers with one compressed section instead).
QString normalised(const QString& reply, const QString& sql, int kind) {
    xmldom::Document d;
    if (!d.loadXML(reply) || !d.documentElement()) raiseNotXml(sql, reply.trimmed().isEmpty(), d.parseError());
    if (kind != 4) checkRows(d.documentElement(), sql);
    // Only the root element is written out, so an XML declaration in front of it is not part of
    // the result.
    return d.documentElement().xml();
}

} // namespace

std::vector<std::pair<QString, int>> QueryParamArray(const rtl::Variant& params) {
    std::vector<std::pair<QString, int>> out;
    collectParams(params, out);
    return out;
}

// Gives the text and type number of one parameter: 0 for dates, 1 for text, 2 for 64-bit integers,
// 3 for 32-bit integers and 4 for currency. Null gives no parameter at all, which collectParams
// leaves out.
std::optional<std::pair<QString, int>> QueryParamOf(const rtl::Variant& v) {
    if (v.IsNull()) return std::nullopt;
    if (v.IsString()) {
        const QString s = v.RawString();
        // A string beginning with character 5 is marked: its second character tells the type and
        // the rest is the value. Any other string, also a lone character 5, goes as plain text of
        // type 1.
        if (s.size() >= 2 && s[0] == QChar(5)) {
            const QChar mark = s[1];
            const QString text = s.mid(2);
            switch (mark.unicode()) {
            case 1:
                return std::make_pair(text, 1);
            case 2:
                return std::make_pair(text, 4);
            case 3:
                return std::make_pair(digitsDate(text, false), 0);
            case 4: {
                // 2147483647 is still type 3, 2147483648 is type 2. A text that is no integer
                // fails in the conversion, before a job is built.
                const int64_t n = rtl::StrToInt64(text.trimmed());
                // within 32 bits a marked integer is an integer (type 3), not a currency
                return std::make_pair(text, n < INT32_MIN || n > INT32_MAX ? 2 : 3);
            }
            case 5: {
                // a marked float travels as currency text so no later parameter shifts
                QString t = text.trimmed();
                t.replace(QLatin1Char(','), QLatin1Char('.'));
                bool ok = false;
                t.toDouble(&ok);
                if (!ok) throw rtl::EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
                return std::make_pair(t, 4);
            }
            case 6:
                return std::make_pair(digitsDate(text, true), 0);
            default:
                throw rtl::Exception(QStringLiteral("Неизвестный тип строки %1: %2").arg(s.left(2), text));
            }
        }
        return std::make_pair(s, 1);
    }
    if (is32(v)) return std::make_pair(QString::number(v.ToInt64()), 3);
    switch (v.VarType()) {
    case rtl::varCurrency:
        return std::make_pair(plainText(v), 4);
    case rtl::varDate:
        return std::make_pair(shortDateTime(v.ToDate()), 0);
    case rtl::varInt64:
        return std::make_pair(QString::number(v.ToInt64()), 2);
    default:
        // Unmarked floats and Booleans end here as text: a double of 1.5 is sent as "1.5" with
        // type 1, while a marked float has type 4.
        return std::make_pair(plainText(v), 1);
    }
}

void QueryCachClear() {
    if (gQueryCache) gQueryCache->Clear();
}

bool QueryCachHolds() { return gQueryCache != nullptr; }

void QueryCachFinalization() { gQueryCache.reset(); }

// Common path of the RunQuery functions: build the job, take the answer from the cache or the
// server, and return it as normalised XML. TRunQuery does not pass through here; it builds and
// sends its own jobs.
QString RunQueryCach(const QString& sql, const rtl::Variant& params, bool cach, int kind, const QString& extra) {
    zembo::_LogQueryStartProc(QStringLiteral("Kandri.RunQueryCach"), true);
    QString result;
    try {
        try {
            zembo::_LogQueryProcParam(QStringLiteral("Action"), actionName(kind), false);
            zembo::_LogQueryProcParam(QStringLiteral("\"Кеширование (aCach)\""),
                                      cach ? QStringLiteral("вкл") : QStringLiteral("откл"), false);
            zembo::_LogQueryProcParamXml(QStringLiteral("Запрос (aSQLText)"), sql, false);
            zembo::_LogQueryProcParam(QStringLiteral("Параметры (aParams): "),
                                      zembo::VarArrayToString(params, QString()), false);
            // Blank SQL is a command to empty the cache: nothing is sent and the result is an
            // empty string.
            if (sql.trimmed().isEmpty()) {
                QueryCachClear();
                zembo::_LogQuery(QStringLiteral("Выполнена чистка кеша."), true);
            } else {
                // Kinds outside 2 to 4 run as kind 1, so a 7 is treated like a 1.
                const int k = kind >= 2 && kind <= 4 ? kind : 1;
                QueryJob writer(k);
                // Extra settings count only for kind 2; with other kinds the text is ignored.
                if (k == 2 && !extra.isEmpty()) {
                    QString x = extra;
                    // Line ends are brought to a single line feed, the pair before the lone
                    // carriage return, so that one CRLF does not become two line breaks.
                    x.replace(QLatin1String("\r\n"), QLatin1String("\n"));
                    x.replace(QLatin1Char('\r'), QLatin1Char('\n'));
                    QStringList lines = x.split(QLatin1Char('\n'));
                    // Looks a name up in the name=value lines, ignoring case. The first match wins
                    // and the cut is at the first equals sign, so "FIELD1=a=b" gives "a=b"; a name
                    // that is not listed gives an empty text.
                    auto value = [&](const QString& name) {
                        for (const QString& l : lines) {
                            const qsizetype eq = l.indexOf(QLatin1Char('='));
                            if (eq >= 0 && l.left(eq).compare(name, Qt::CaseInsensitive) == 0) return l.mid(eq + 1);
                        }
                        return QString();
                    };
                    writer.open("PARAMDATAEX");
                    if (!value(QStringLiteral("ROWCOUNT")).trimmed().isEmpty())
                        writer.attr("ROWCOUNT", value(QStringLiteral("ROWCOUNT")).trimmed());
                    const QString fields = value(QStringLiteral("FIELDS")).trimmed();
                    if (!fields.isEmpty()) {
                        writer.attr("FIELDS", fields);
                        const int n = rtl::StrToInt(fields);
                        // With FIELDS=2 the attributes FIELD1 and FIELD2 are written; one without
                        // a line is written empty, so the numbering has no gaps.
                        for (int i = 1; i <= n; ++i)
                            writer.attr("FIELD", size_t(i), value(QStringLiteral("FIELD%1").arg(i)));
                    }
                    writer.close();
                }
                const std::vector<std::pair<QString, int>> ps = QueryParamArray(params);
                // Types and values share their numbers: TYPE2 describes PARAM2. Without parameters
                // neither element is written, unlike in JobText.
                if (!ps.empty()) {
                    writer.open("PARAMTYPE");
                    for (size_t i = 0; i < ps.size(); ++i) writer.attr("TYPE", i + 1, ps[i].second);
                    writer.close();
                    writer.open("PARAMDATA");
                    for (size_t i = 0; i < ps.size(); ++i) writer.attr("PARAM", i + 1, ps[i].first);
                    writer.close();
                }
                const QString job = writer.finish(sql);
                if (cach && MayKeepAnswer(job)) {
                    if (!gQueryCache) gQueryCache = std::make_unique<TCachMD5>();
                    // Must come before the calls below, which carry no key of their own. The key
                    // is the whole job, so the same SQL with other parameters or another kind is
                    // another entry.
                    gQueryCache->SetText(job);
                    if (gQueryCache->Exists()) {
                        result = gQueryCache->GetValue();
                        zembo::_LogQuery(QStringLiteral("Результат взят из кеша."), true);
                    } else {
                        // Checked before it is stored: a reply that is not XML, or has wrong rows,
                        // throws here and SetValue is not reached.
                        result = normalised(ExecXML(job, QString()), sql, k);
                        gQueryCache->SetValue(result); // only an XML reply is kept
                        zembo::_LogQuery(QStringLiteral("Результат сохранен в кеше."), true);
                    }
                } else {
                    result = normalised(ExecXML(job, QString()), sql, k);
                }
            }
        } catch (const std::exception& e) {
            const QString text = QStringLiteral("Модуль: \"Kandri\", Подпрограмма: \"RunQueryCach\".\r\nОшибка в "
                                                "работе с сервером приложений.\r\n") +
                                 rtl::ExceptionText(e);
            // an answer that is not the answer stays told apart from a refusal,
            // and says itself what is known and what is not: no trail of
            // routines in front of it
            if (dynamic_cast<const EQimUnknownOutcome*>(&e)) throw;
            throw rtl::Exception(text);
        }
    } catch (...) {
        // Also closes the log entry for errors already reworded by the inner handler; result is
        // still empty unless an answer was obtained.
        zembo::_LogQueryProcResultXml(result.trimmed(), false);
        zembo::_LogQueryEndProc(QStringLiteral("Kandri.RunQueryCach"), true);
        throw;
    }
    zembo::_LogQueryProcResultXml(result.trimmed(), false);
    zembo::_LogQueryEndProc(QStringLiteral("Kandri.RunQueryCach"), true);
    return result;
}

static QString prefixed(const QString& prefix, const std::exception& e) { return prefix + rtl::ExceptionText(e); }

// The right is granted when there is at least one row and every row names the current user. A
// single row without that user raises an exception, even after good ones; no rows, or a null root,
// means false.
bool RightGrantedByRows(const xmldom::Node& root, const QString& rightName, const QString& sql) {
    bool granted = false;
    for (xmldom::Node row = root ? root.firstChild() : xmldom::Node(); row; row = row.nextSibling()) {
        if (row.nodeType() != xmldom::NODE_ELEMENT) continue;
        const auto user = row.attribute(QStringLiteral("SYSUSER_ID"));
        bool ok = false;
        // The ok test matters for a User_Id of 0, as text that is no number also converts to 0. It
        // stands last because the conversion sets it.
        if (!user || user->trimmed().toLongLong(&ok) != User_Id || !ok)
            throw rtl::Exception(QStringLiteral("Ответ сервера на запрос права %1 не является его результатом: "
                                                "строка не называет пользователя %2; право не предоставлено.\r\n"
                                                "Запрос: %3")
                                     .arg(rightName)
                                     .arg(User_Id)
                                     .arg(sql.simplified()));
        granted = true;
    }
    return granted;
}

bool UserHasRight(const QString& rightName, const QString& asked) {
    // A query given in asked replaces the default one but gets the same two parameters in the same
    // order, the user's number and then the name of the right, so its question marks must match.
    const QString sql = !asked.isEmpty() ? asked
                                         : QStringLiteral("select ur.sysuser_id from userroles ur join roleright rr on "
                                                          "rr.userrole_id = ur.userrole_id where ur.sysuser_id = ? and "
                                                          "rr.sysright_name = ?");
    const QString reply =
        RunQuery(sql, rtl::VarArrayOf({rtl::Variant(static_cast<long long>(User_Id)), rtl::Variant(rightName)}));
    xmldom::Document d;
    // RunQuery returns text, so it is parsed once more here to reach the rows.
    if (!d.loadXML(reply) || !d.documentElement()) raiseNotXml(sql, reply.trimmed().isEmpty(), d.parseError());
    return RightGrantedByRows(d.documentElement(), rightName, sql);
}

// Plain form: kind 1, no cache, no extra settings. Failures get a heading put in front of the text
// that RunQueryCach has already composed.
QString RunQuery(const QString& sql, const rtl::Variant& params) {
    try {
        return RunQueryCach(sql, params, false, 1, QString());
    } catch (const std::exception& e) {
        throw rtl::Exception(prefixed(QStringLiteral("Ошибка в работе с сервером приложений.\r\n"), e));
    }
}

QString RunQuery2(int kind, const QString& sql, const rtl::Variant& params, const QString& extra) {
    try {
        return RunQueryCach(sql, params, false, kind, extra);
    } catch (const std::exception& e) {
        throw rtl::Exception(prefixed(QStringLiteral("Ошибка в работе с сервером приложений.\r\n"), e));
    }
}

QString RunQueryParams(const QString& sql, const rtl::Variant& params) {
    try {
        return RunQueryCach(sql, params, false, 1, QString());
    } catch (...) { rtl::RaiseRoutine(kUnit, QStringLiteral("RunQueryParams")); }
}

QString RunQuery(const QString& sql) {
    try {
        // A null parameter value yields an empty list, so the job carries the SQL alone.
        return RunQueryCach(sql, rtl::Variant::Null(), false, 1, QString());
    } catch (...) { rtl::RaiseMethod(kUnit, QString(), QStringLiteral("RunQuery")); }
}

// ---------------------------------------------------------------- TRunQuery

std::unique_ptr<TRunQueryItem> TRunQueryItem::Clone() const {
    try {
        // The copy has its own value and type, so two lists never own the same item.
        return std::make_unique<TRunQueryItem>(FValue, FType);
    } catch (...) { rtl::RaiseMethod(kUnit, QStringLiteral("TRunQueryItem"), QStringLiteral("Clone")); }
}

TRunQuery::TRunQuery() = default;
TRunQuery::~TRunQuery() = default;

void TRunQuery::addDate(rtl::TDateTime value) {
    // In each add method the check comes first, so a refused parameter leaves the list unchanged.
    checkBuild();
    FItems.push_back(std::make_unique<TRunQueryItem>(rtl::Variant::FromDate(value), tpDate));
}
void TRunQuery::addStr(const QString& value) {
    checkBuild();
    FItems.push_back(std::make_unique<TRunQueryItem>(rtl::Variant(value), tpString));
}
void TRunQuery::addLong(int64_t value) {
    checkBuild();
    FItems.push_back(std::make_unique<TRunQueryItem>(rtl::Variant((long long)value), tpLong));
}
void TRunQuery::addInt(int value) {
    checkBuild();
    FItems.push_back(std::make_unique<TRunQueryItem>(rtl::Variant(value), tpInt));
}
void TRunQuery::addCurr(rtl::Currency value) {
    checkBuild();
    FItems.push_back(std::make_unique<TRunQueryItem>(rtl::Variant(value), tpCurr));
}

void TRunQuery::AddParamArray(const rtl::Variant& params) {
    // Converted as a whole before the first item is added, so a bad value leaves no partial list.
    // The numbers from QueryParamOf are cast straight to TRunQueryType, so both must keep the same
    // numbering.
    const std::vector<std::pair<QString, int>> ps = QueryParamArray(params);
    checkBuild();
    // Items of prepared text: sent as they are (a date's text included).
    for (const auto& [text, type] : ps)
        FItems.push_back(std::make_unique<TRunQueryItem>(rtl::Variant(text), TRunQueryType(type)));
}

void TRunQuery::AddFromQuery(zembo::TCustomRunQuery* other) {
    try {
        auto* q = dynamic_cast<TRunQuery*>(other);
        // A query of another class, or a null pointer, adds nothing and raises no error.
        if (!q) return;
        checkBuild();
        // Items are cloned, so the other query keeps its own list and can still be run.
        for (const auto& item : q->FItems) FItems.push_back(item->Clone());
    } catch (...) { rtl::RaiseMethod(kUnit, QStringLiteral("TRunQuery"), QStringLiteral("AddFromQuery")); }
}

// Counterpart of AddSqlBookmark: called with the same values, it adds as many strings as that text
// has question marks, one for an empty list.
void TRunQuery::AddBookmark(const QStringList& values, const QString& fieldText) {
    if (values.isEmpty()) {
        addStr(fieldText);
        return;
    }
    for (const QString& v : values) addStr(v);
}

QString TRunQuery::AddSqlBookmark(const QStringList& values, const QString& field) {
    const qsizetype n = values.size();
    if (n == 0) return field + QStringLiteral(" = ? ");
    QString s = QStringLiteral("(") + field + QStringLiteral(" In (");
    for (qsizetype i = 1; i <= n; ++i) {
        s += QLatin1Char('?');
        // Starts a new In list after every 900 marks: 901 values give one list of 900 and one of 1
        // joined by "or". The last mark adds no separator, so two values give "(F In (?, ?))" for
        // a field F.
        if (i < n) s += i % 900 != 0 ? QStringLiteral(", ") : QStringLiteral(") or ") + field + QStringLiteral(" In (");
    }
    return s + QStringLiteral("))");
}

void TRunQuery::Clear() { FItems.clear(); }

std::vector<std::pair<QString, int>> TRunQuery::PreparedParams() const {
    std::vector<std::pair<QString, int>> out;
    for (const auto& item : FItems) {
        const rtl::Variant& v = item->Value();
        // A date added by addDate is sent in the form "2024-03-05", without its time of day. A
        // date held as text came from AddParamArray and goes out unchanged.
        out.emplace_back(item->Type() == tpDate && !v.IsString() ? isoDate(v.ToDate()) : plainText(v),
                         int(item->Type()));
    }
    return out;
}

// Writes both parameter elements even when the list is empty, values before types. The list itself
// is only read; RunDocument empties it.
QString TRunQuery::JobText(int kind, const QString& sql) const {
    QueryJob writer(kind);
    const auto ps = PreparedParams();
    writer.open("PARAMDATA");
    for (size_t i = 0; i < ps.size(); ++i) writer.attr("PARAM", i + 1, ps[i].first);
    writer.close();
    writer.open("PARAMTYPE");
    for (size_t i = 0; i < ps.size(); ++i) writer.attr("TYPE", i + 1, ps[i].second);
    writer.close();
    return writer.finish(sql);
}

QString TRunQuery::Run(const QString& sql) { return RunDocument(sql).documentElement().xml(); }

// Sends the collected parameters with the SQL and returns the parsed reply, using up the list: a
// second run needs its parameters added again.
xmldom::Document TRunQuery::RunDocument(const QString& sql, const xmldom::Node& destination) {
    try {
        // Must precede the clearing, as the job is built from the list.
        const QString job = JobText(1, sql);
        Clear(); // before sending: a failing send leaves the list empty too
        xmldom::Document reply;
        // Sent and received as UTF-8 bytes and parsed directly, without the detour through a
        // string that normalised makes.
        const QByteArray text = ExecXMLUtf8(job.toUtf8());
        if (!reply.loadXMLUtf8(text, destination) || !reply.documentElement())
            raiseNotXml(sql, text.trimmed().isEmpty(), reply.parseError());
        checkRows(reply.documentElement(), sql);
        return reply;
    } catch (...) {
        // Needed besides the clearing above, since building the job can itself fail, for instance
        // on a control character, with the list still full.
        Clear();
        rtl::RaiseMethod(kUnit, QStringLiteral("TRunQuery"), QStringLiteral("Run"));
    }
}

namespace {
// A progress bar paints itself at once on every step it can show. Here its
// steps are painted at once at most every 40 ms, as often as a screen shows
// them: a large reply moves the bar up to a thousand times, and each painting
// of a shown window costs more than the rows it stands for. A step not
// painted at once is painted when the program next handles its events.
template <class F> void ChangeProgressBar(QProgressBar& bar, F&& change) {
    // One clock for all bars: a step of one bar can hold back the immediate painting of another.
    static QElapsedTimer painted;
    const bool updates = bar.updatesEnabled();
    // Updates are off during the change so that the bar does not paint by itself; afterwards the
    // former state returns, which may also have been off.
    bar.setUpdatesEnabled(false);
    change();
    bar.setUpdatesEnabled(updates);
    // The first step is painted at once, as the clock has not started. After that a step 15 ms
    // after the last painting is left for later, and one after 40 ms is painted.
    if (!updates || (painted.isValid() && painted.elapsed() < 40)) return;
    bar.repaint();
    painted.start();
}
} // namespace

void TRunQuery::DoProgressSet(int minimum, int maximum) {
    if (!FProgressBar) return;
    ChangeProgressBar(*FProgressBar, [&] {
        FProgressBar->setRange(minimum, maximum);
        // Puts the bar back to its start, as a value from an earlier run may lie inside the new
        // range.
        FProgressBar->setValue(minimum);
    });
}

void TRunQuery::DoProgressShow(int position) {
    if (!FProgressBar) return;
    ChangeProgressBar(*FProgressBar, [&] { FProgressBar->setValue(position); });
}

namespace {
// Number of TQueryBuild objects now alive. Above 0, parameters may be added to the shared query.
int gQueryBuildDepth = 0;
}

TRunQuery& Query() {
    static TRunQuery q;
    return q;
}

TQueryBuild::TQueryBuild() {
    // Only the outermost object empties the list: going from 0 to 1 clears it, while a nested one,
    // from 1 to 2, keeps the parameters already added.
    if (gQueryBuildDepth++ == 0) Query().Clear();
}

TQueryBuild::~TQueryBuild() {
    // When the last object goes, parameters that were not sent are dropped, also when an exception
    // ended the build, so none leak into the next query.
    if (--gQueryBuildDepth == 0) Query().Clear();
}

bool TQueryBuild::Open() { return gQueryBuildDepth > 0; }

void TRunQuery::checkBuild() {
    // Only the shared query is guarded; other TRunQuery objects accept parameters at any time.
    if (this == &Query() && !TQueryBuild::Open())
        throw rtl::Exception(QStringLiteral("Параметр общего запроса добавлен вне построения запроса"));
}

// ---------------------------------------------------------------- compressed replies

TZipReply DecodeZipReply(const QString& reply) {
    TZipReply r;
    const zipreply::TFrame frame = zipreply::ParseFrame(reply);
    // An empty frame returns at once, with neither names nor rows and the flag set.
    if (frame.empty) {
        r.empty = true;
        return r;
    }
    r.names = frame.names;
    // Must live until the walk is over, since base points into its memory.
    const auto payload = zipreply::Unpack(frame.base64);
    const char* base = payload->Data();
    std::vector<QByteArray> row;
    row.reserve(size_t(r.names.size()));
    // The three callbacks work on one row buffer: the first empties it, the second appends a
    // value, the third copies it into the result. Reusing the buffer keeps its storage from row to
    // row.
    zipreply::WalkRows(
        base, payload->Size(), r.names, [&] { row.clear(); },
        [&](int, const char* v, size_t len) {
            // ASCII bytes are the same in code page 1251 and in UTF-8, so such values skip the
            // conversion. In both branches the bytes are copied, so the rows outlive the payload.
            if (zipreply::IsAscii(v, len)) {
                row.emplace_back(v, qsizetype(len));
            } else {
                std::string utf8;
                zipreply::Cp1251ToUtf8(v, len, utf8);
                row.emplace_back(utf8.data(), qsizetype(utf8.size()));
            }
        },
        [&](qsizetype) { r.rows.push_back(row); });
    return r;
}

} // namespace qimlib
