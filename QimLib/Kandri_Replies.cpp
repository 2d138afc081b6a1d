// What the answer to a job is. A server's reply is outside input: a gateway
// or proxy in between answers with its own HTML page, a cut connection with
// half a reply, a failing server with an XML document of its own. Such a
// reply must never be taken as the answer (counted as recorded, read as "no
// rows", kept in a cache), so each reply is held against its job where it
// enters: the answer carries the job's root element, closed, and the
// attributes the job's kind must carry. The rows of a query's answer are
// checked where they are read (Kandri_Query.cpp).
#include "Kandri.h"

#include "rtl/Exception.h"

#include <QByteArrayView>
#include <QStringView>

#include <libxml/xmlreader.h>

#include <memory>

namespace qimlib {

namespace {

// One character of a reply or job, as text or as UTF-8 bytes. A name may
// hold any character past ASCII (a script names its attributes in Russian):
// what the name is, is read by the XML reader below.
char16_t at(QStringView s, qsizetype i) { return s[i].unicode(); }
char16_t at(QByteArrayView s, qsizetype i) { return char16_t(uchar(s[i])); }

bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
bool isNameChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'-' || c == u'.' || c == u':' || c >= 0x80;
}

// The root element's start tag: its name and attributes, and whether the
// text ends where the root element ends.
struct TRootTag {
    QString name;                                        // as written, with its prefix
    QString localName, namespaceUri;                     // as the XML reader reads it
    std::vector<std::pair<QString, QString>> attributes; // values decoded; no namespace declarations
    bool closed = false;                                 // the root element ends the text
    QString fault;                                       // why the text is no XML element
    qsizetype contentFrom = 0, contentTo = 0;            // what the element holds (a closed one)
    qsizetype tagEnd = 0;                                // where its start tag ends
    bool selfClosing = false;
    const QString* attribute(const char* n) const {
        for (const auto& [k, v] : attributes)
            if (k == QLatin1StringView(n)) return &v;
        return nullptr;
    }
};

template <class View> QString slice(View s, qsizetype from, qsizetype to) {
    if constexpr (std::is_same_v<View, QStringView>)
        return s.mid(from, to - from).toString();
    else
        return QString::fromUtf8(s.sliced(from, to - from));
}

template <class View> bool startsAt(View s, qsizetype i, const char* what) {
    for (qsizetype k = 0; what[k]; ++k)
        if (i + k >= s.size() || at(s, i + k) != char16_t(what[k])) return false;
    return true;
}

template <class View> qsizetype find(View s, qsizetype from, const char* what) {
    for (qsizetype i = from; i < s.size(); ++i)
        if (startsAt(s, i, what)) return i;
    return -1;
}

struct ReaderFree {
    void operator()(xmlTextReaderPtr r) const { xmlFreeTextReader(r); }
};

void quietly(void*, const xmlError*) {}

QString fromXml(const xmlChar* s) { return s ? QString::fromUtf8(reinterpret_cast<const char*>(s)) : QString(); }

// The XML reader reads the text up to the end of the root's start tag (its
// end tag added): the prolog, the root's name and namespace, its attributes
// with their values decoded. A text it cannot read so, or reads as another
// root than the scan found, is a fault: what is checked is what the server
// reads. Nothing is loaded from outside.
template <class View> bool readStartTag(View s, TRootTag& r) {
    QByteArray text;
    if constexpr (std::is_same_v<View, QStringView>)
        text = s.first(r.tagEnd).toUtf8();
    else
        text = QByteArray(s.data(), r.tagEnd);
    if (!r.selfClosing) text += "</" + r.name.toUtf8() + ">";
    const auto unread = [&r](const QString& why) {
        r.fault = QStringLiteral("корневой элемент не прочитан: %1").arg(why);
        return false;
    };
    if (text.size() > (1 << 28)) return unread(QStringLiteral("начальный тег слишком велик"));
    std::unique_ptr<xmlTextReader, ReaderFree> reader(
        xmlReaderForMemory(text.constData(), int(text.size()), nullptr, "UTF-8",
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!reader) return unread(QStringLiteral("нет памяти"));
    xmlTextReaderSetStructuredErrorHandler(reader.get(), reinterpret_cast<xmlStructuredErrorFunc>(&quietly), nullptr);
    int ret = 0;
    while ((ret = xmlTextReaderRead(reader.get())) == 1 && xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT) {
    }
    if (ret != 1) return unread(QStringLiteral("текст не является правильным XML"));
    const QString name = fromXml(xmlTextReaderConstName(reader.get()));
    if (name != r.name) return unread(QStringLiteral("прочитан элемент %1").arg(name.left(80)));
    r.localName = fromXml(xmlTextReaderConstLocalName(reader.get()));
    r.namespaceUri = fromXml(xmlTextReaderConstNamespaceUri(reader.get()));
    r.attributes.clear();
    for (int more = xmlTextReaderMoveToFirstAttribute(reader.get()); more == 1;
         more = xmlTextReaderMoveToNextAttribute(reader.get())) {
        if (xmlTextReaderIsNamespaceDecl(reader.get()) == 1) continue;
        r.attributes.emplace_back(fromXml(xmlTextReaderConstName(reader.get())),
                                  fromXml(xmlTextReaderConstValue(reader.get())));
    }
    xmlTextReaderMoveToElement(reader.get());
    while ((ret = xmlTextReaderRead(reader.get())) == 1) {
    }
    if (ret != 0) return unread(QStringLiteral("текст не является правильным XML"));
    return true;
}

// Reads the start tag of the root element; withEnd: also whether the text
// ends with that element (a reply), not only begins with it (a job).
template <class View> TRootTag readRoot(View s, bool withEnd) {
    TRootTag r;
    qsizetype i = 0;
    const qsizetype n = s.size();
    if constexpr (std::is_same_v<View, QStringView>) {
        if (n > 0 && at(s, 0) == 0xFEFF) i = 1;
    } else {
        if (startsAt(s, 0, "\xEF\xBB\xBF")) i = 3;
    }
    for (;;) {
        while (i < n && isSpace(at(s, i))) ++i;
        if (i >= n) {
            r.fault = QStringLiteral("пустой ответ");
            return r;
        }
        if (startsAt(s, i, "<?")) {
            const qsizetype e = find(s, i + 2, "?>");
            if (e < 0) break;
            i = e + 2;
        } else if (startsAt(s, i, "<!--")) {
            const qsizetype e = find(s, i + 4, "-->");
            if (e < 0) break;
            i = e + 3;
        } else if (!withEnd && startsAt(s, i, "<!DOCTYPE")) {
            // a job's own declaration of its type, an internal subset in
            // brackets included (a reply with one is a page: below)
            qsizetype k = i + 9, depth = 0;
            char16_t quote = 0;
            for (; k < n; ++k) {
                const char16_t c = at(s, k);
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == u'"' || c == u'\'') {
                    quote = c;
                } else if (c == u'[') {
                    ++depth;
                } else if (c == u']') {
                    --depth;
                } else if (c == u'>' && depth <= 0) {
                    break;
                }
            }
            if (k >= n) break;
            i = k + 1;
        } else {
            break;
        }
    }
    if (i >= n || at(s, i) != u'<' || i + 1 >= n || !isNameChar(at(s, i + 1))) {
        r.fault = i < n && startsAt(s, i, "<!") ? QStringLiteral("документ с объявлением типа (страница HTML?)")
                                                : QStringLiteral("ответ не является XML");
        return r;
    }
    qsizetype b = ++i;
    while (i < n && isNameChar(at(s, i))) ++i;
    r.name = slice(s, b, i);
    bool selfClosing = false;
    for (;;) {
        const qsizetype before = i;
        while (i < n && isSpace(at(s, i))) ++i;
        if (i >= n) {
            r.fault = QStringLiteral("ответ оборван");
            return r;
        }
        if (at(s, i) == u'>') {
            ++i;
            break;
        }
        if (startsAt(s, i, "/>")) {
            i += 2;
            selfClosing = true;
            break;
        }
        if (i == before || !isNameChar(at(s, i))) {
            r.fault = QStringLiteral("ответ не является XML");
            return r;
        }
        b = i;
        while (i < n && isNameChar(at(s, i))) ++i;
        const QString key = slice(s, b, i);
        while (i < n && isSpace(at(s, i))) ++i;
        if (i >= n || at(s, i) != u'=') {
            r.fault = i >= n ? QStringLiteral("ответ оборван") : QStringLiteral("ответ не является XML");
            return r;
        }
        ++i;
        while (i < n && isSpace(at(s, i))) ++i;
        if (i >= n || (at(s, i) != u'"' && at(s, i) != u'\'')) {
            r.fault = i >= n ? QStringLiteral("ответ оборван") : QStringLiteral("ответ не является XML");
            return r;
        }
        const char16_t quote = at(s, i++);
        b = i;
        while (i < n && at(s, i) != quote) ++i;
        if (i >= n) {
            r.fault = QStringLiteral("ответ оборван");
            return r;
        }
        r.attributes.emplace_back(key, slice(s, b, i));
        ++i;
    }
    r.tagEnd = i;
    r.selfClosing = selfClosing;
    if (!readStartTag(s, r)) return r;
    r.contentFrom = r.contentTo = i;
    if (!withEnd) return r;
    qsizetype e = n;
    while (e > i && isSpace(at(s, e - 1))) --e;
    if (selfClosing) {
        r.closed = e == i;
    } else {
        // "</name>" with blanks allowed before ">"
        qsizetype k = e;
        if (k > i && at(s, k - 1) == u'>') {
            --k;
            while (k > i && isSpace(at(s, k - 1))) --k;
            qsizetype nameLength = r.name.size();
            if constexpr (!std::is_same_v<View, QStringView>) nameLength = r.name.toUtf8().size();
            const qsizetype nameAt = k - nameLength;
            r.closed = nameAt - 2 >= i && at(s, nameAt - 2) == u'<' && at(s, nameAt - 1) == u'/' &&
                       slice(s, nameAt, k) == r.name;
            if (r.closed) r.contentTo = nameAt - 2;
        }
    }
    if (!r.closed) r.fault = QStringLiteral("ответ оборван или содержит лишнее после элемента %1").arg(r.name);
    return r;
}

// Why an attribute is not the whole number it must be (empty when it is).
QString numberFault(const char* name, const QString& v, bool signedOk) {
    bool ok = false;
    const qlonglong n = v.trimmed().toLongLong(&ok);
    if (!ok)
        return QStringLiteral("атрибут %1 не является числом: \"%2\"").arg(QLatin1StringView(name), v.left(40));
    if (!signedOk && n < 0)
        return QStringLiteral("атрибут %1 отрицателен: \"%2\"").arg(QLatin1StringView(name), v.left(40));
    return {};
}

// How many times what occurs in the text.
template <class View> qsizetype occurrences(View s, const char* what) {
    qsizetype n = 0;
    for (qsizetype i = find(s, 0, what); i >= 0; i = find(s, i + 1, what)) ++n;
    return n;
}

// An attribute value (decoded by the reader) for comparing two values.
QString decoded(const QString& v) { return v.trimmed(); }

// The attributes an answer must carry, by the job's root and action; each a
// whole number (USER_ID may be below 0), or, marked text, any text.
struct TRequired {
    const char* name;
    bool number;
    bool signedOk;
};

std::vector<TRequired> requiredOf(const QString& root, const QString& action) {
    if (root == QLatin1String("EXCHARHIV")) return {{"COUNT", true, false}};
    if (root == QLatin1String("EXCHPDNUMBERINFO"))
        return {{"PORTION", true, false}, {"START_DOC_NUMBER", true, false}};
    if (root == QLatin1String("EXCHVERSION"))
        return {{"BUILD_VERSION", false, false}, {"USER_ID", true, true}};
    if (root == QLatin1String("DOCUMENT")) return {{"ID", true, false}}; // the document made or changed
    if (root == QLatin1String("EXCHACCESS")) {
        if (action == QLatin1String("documentaccessmode")) return {{"ACCESSMODE", true, false}};
        if (action == QLatin1String("documentaction")) return {{"ACTIONSTATE", false, false}};
        return {};
    }
    return {};
}

// The kinds of job whose answer carries the job's own root element. The
// answer to an access check may be named otherwise (it is read by its
// attribute); the answer to a job of another kind is one XML element all
// the same, and never a web page.
bool sameRoot(const QString& root) {
    static const QStringList kinds = {
        QStringLiteral("EXCHQUERY"),   QStringLiteral("EXCHARHIV"), QStringLiteral("EXCHPDNUMBERINFO"),
        QStringLiteral("EXCHVERSION"), QStringLiteral("PUBLIC"),    QStringLiteral("REFERENCE"),
        QStringLiteral("DOCUMENT"),    QStringLiteral("MULTIBUDGET")};
    return kinds.contains(root);
}

// The job named in a failure: its root and action, and a query's SQL.
template <class View> QString jobName(const TRootTag& job, View text) {
    const QString* action = job.attribute("action");
    QString name = action && !action->isEmpty() ? QStringLiteral("%1 (%2)").arg(job.name, *action) : job.name;
    if (job.name != QLatin1String("EXCHQUERY")) return name;
    const qsizetype from = find(text, 0, "<![CDATA[");
    const qsizetype to = from < 0 ? -1 : find(text, from + 9, "]]>");
    if (to < 0) return name;
    QString sql = slice(text, from + 9, to).simplified();
    if (sql.size() > 300) sql = sql.left(300) + QStringLiteral("…");
    return name + QStringLiteral(", запрос: ") + sql;
}

// What the answer says of the job it answers, held against the job: the
// answer to an archive job names the job's packet and records no more
// documents than the job sent; a wrapped answer names the job's budget.
template <class View> QString contentFault(const TRootTag& j, View job, const TRootTag& r) {
    const QString* action = j.attribute("action");
    if (j.name == QLatin1String("EXCHARHIV") && action) {
        const bool move = *action == QLatin1String("move");
        const QString* answered = r.attribute("action");
        if ((move || *action == QLatin1String("rest")) && answered && decoded(*answered) != decoded(*action))
            return QStringLiteral("ответ дан на действие %1, а отправлено действие %2")
                .arg(decoded(*answered).left(40), decoded(*action));
        if (move || *action == QLatin1String("rest")) {
            // a packet is its format, date, budget and number: the answer
            // names each the job named, as it was named
            static const struct {
                const char* name;
                const char16_t* asked; // "не называет ..."
                const char16_t* named; // "ответ назван ..."
                const char16_t* sent;  // "а отправлен ..."
            } parts[] = {{"EXCH_PACKET", u"пакет", u"пакетом", u"отправлен пакет"},
                         {"EXCH_BUDGET", u"бюджет", u"бюджетом", u"отправлен бюджет"},
                         {"EXCH_NAME", u"формат", u"форматом", u"отправлен формат"},
                         {"EXCH_DATE", u"дату", u"датой", u"отправлена дата"}};
            for (const auto& part : parts) {
                const QString* sent = j.attribute(part.name);
                if (!sent) continue;
                const QString* named = r.attribute(part.name);
                if (!named)
                    return QStringLiteral("ответ не называет %1 %2")
                        .arg(QString::fromUtf16(part.asked), decoded(*sent).left(40));
                if (decoded(*named) != decoded(*sent))
                    return QStringLiteral("ответ назван %1 %2, а %3 %4")
                        .arg(QString::fromUtf16(part.named), decoded(*named).left(40), QString::fromUtf16(part.sent),
                             decoded(*sent).left(40));
            }
            // rows of documents the job sent: a count above them counts what was not sent
            const qsizetype rows = occurrences(job, move ? " EXCH_DOCUMENTREF=" : "<ROW");
            const qlonglong count = r.attribute("COUNT")->trimmed().toLongLong();
            if (count > rows)
                return QStringLiteral("сервер сообщает о %1 документах, а отправлено %2").arg(count).arg(rows);
        }
    }
    if (j.name == QLatin1String("MULTIBUDGET")) {
        const QString* sent = j.attribute("BUDGET_ID");
        const QString* named = r.attribute("BUDGET_ID");
        if (sent && (!named || decoded(*named) != decoded(*sent)))
            return QStringLiteral("ответ дан для бюджета %1, а задание отправлено для бюджета %2")
                .arg(named ? decoded(*named).left(40) : QStringLiteral("(не указан)"), decoded(*sent));
    }
    return {};
}

// Why the reply is not the answer to the job of that root tag.
template <class View> QString faultAgainst(const TRootTag& j, View job, View reply) {
    const TRootTag r = readRoot(reply, true);
    if (!r.fault.isEmpty()) return r.fault;
    // the server's answers carry no namespace: a page of any namespace is a page
    if (!r.namespaceUri.isEmpty() || r.name.contains(u':'))
        return QStringLiteral("получен документ с корневым элементом %1 в пространстве имён %2")
            .arg(r.name.left(80), r.namespaceUri.left(80));
    if (r.localName.compare(QLatin1String("html"), Qt::CaseInsensitive) == 0 || (sameRoot(j.name) && r.name != j.name))
        return QStringLiteral("получен документ с корневым элементом %1").arg(r.name);
    const QString* action = j.attribute("action");
    for (const TRequired& req : requiredOf(j.name, action ? *action : QString())) {
        const QString* v = r.attribute(req.name);
        if (!v) return QStringLiteral("нет атрибута %1").arg(QLatin1StringView(req.name));
        if (req.number)
            if (QString f = numberFault(req.name, *v, req.signedOk); !f.isEmpty()) return f;
    }
    return contentFault(j, job, r);
}

// The kinds of job that change what the server holds.
bool changesServer(const QString& root) {
    return root == QLatin1String("EXCHARHIV") || root == QLatin1String("EXCHPDNUMBERINFO") ||
           root == QLatin1String("DOCUMENT");
}

// Why the reply is not the answer to the job (empty when it is); named
// gets the job's name then.
template <class View> QString faultOf(View job, View reply, QString& named, bool& changes) {
    const TRootTag j = readRoot(job, false);
    if (!j.fault.isEmpty()) {
        // never sent (CheckJob): the answer to a job not read is no answer
        named = QStringLiteral("(не прочитано)");
        changes = true;
        return j.fault;
    }
    const QString fault = faultAgainst(j, job, reply);
    if (!fault.isEmpty()) named = jobName(j, job);
    changes = changesServer(j.name);
    return fault;
}

// The server may have done a job that changes it: the failure says so.
[[noreturn]] void raiseFault(const QString& job, const QString& fault, bool changes) {
    QString text = QStringLiteral("Ответ сервера на задание %1 не является ответом на него: %2.").arg(job, fault);
    if (changes) text += QStringLiteral(" Выполнил ли сервер задание, неизвестно.");
    throw EQimUnknownOutcome(text);
}

// The job inside a wrap for another budget, from its start tag on
// (ignore_exception elements may stand in front of it); empty when the wrap
// holds none. Read from the text: a packet's rows are not parsed for it.
template <class View> View innerJob(View job, const TRootTag& wrap) {
    qsizetype i = wrap.tagEnd;
    if (wrap.selfClosing) return {};
    for (;;) {
        while (i < job.size() && isSpace(at(job, i))) ++i;
        const View rest = job.sliced(i);
        const TRootTag t = readRoot(rest, false);
        if (!t.fault.isEmpty()) return {};
        if (t.name != QLatin1String("ignore_exception")) return rest;
        i += t.tagEnd;
        if (!t.selfClosing) {
            const qsizetype e = find(job, i, "</ignore_exception>");
            if (e < 0) return {};
            i = e + qsizetype(sizeof "</ignore_exception>") - 1;
        }
    }
}

// Why a reply is not the answer to its job, the answer inside a wrap for
// another budget held to the job inside it as well; named gets the job's
// name. The answer is what the wrap holds between its tags, read where the
// wrap's own tags are read.
template <class View> QString wrappedFaultOf(View job, View reply, QString& named, bool& changes) {
    const TRootTag j = readRoot(job, false);
    if (!j.fault.isEmpty()) return faultOf(job, reply, named, changes);
    const QString fault = faultOf(job, reply, named, changes);
    if (j.name != QLatin1String("MULTIBUDGET")) return fault;
    const View inner = innerJob(job, j);
    if (inner.isEmpty()) return fault;
    if (!fault.isEmpty()) {
        // the wrap's answer is lost: whether the job inside changed the server is not known
        changes = changesServer(readRoot(inner, false).name);
        return fault;
    }
    const TRootTag wrap = readRoot(reply, true);
    return faultOf(inner, reply.sliced(wrap.contentFrom, wrap.contentTo - wrap.contentFrom), named, changes);
}

// Whether a document is the server's error document, its one shape: the
// root ERROR in no namespace, a whole number for its code, a MESSAGE child.
// Anything else after the prefix (a gateway's page of any namespace, an
// element of another name carrying a code or holding a MESSAGE, the job's
// own answer, an error inside a wrap for another budget, which the server
// never wraps) says nothing of what the server did.
bool isErrorDocument(const xmldom::Document& d) {
    const xmldom::Node root = d.documentElement();
    if (!root || root.nodeName() != QLatin1String("ERROR") || !root.namespaceURI().isEmpty()) return false;
    const auto code = root.attribute(QStringLiteral("code"));
    bool number = false;
    if (code) code->trimmed().toLongLong(&number);
    if (!number) return false;
    for (xmldom::Node c = root.firstChild(); c; c = c.nextSibling())
        if (c.nodeType() == xmldom::NODE_ELEMENT && c.nodeName() == QLatin1String("MESSAGE") &&
            c.namespaceURI().isEmpty())
            return true;
    return false;
}

// An error reply is the server's refusal only when it is one: the prefix
// and an error document after it, as the job call reads it (from its eighth
// character). Any other text that begins with the prefix ("error code: 502"
// of a gateway, an error document cut short, a page or an answer after it)
// says nothing of what the server did: it is not the answer, and the
// outcome of a job that changes the server is unknown; the text is shown as
// it came.
template <class View> void checkErrorReply(View job, const QString& reply) {
    xmldom::Document d;
    if (d.loadXML(reply.mid(7)) && isErrorDocument(d)) return;
    // the job asked: the one inside a wrap for another budget where there is one
    TRootTag j = readRoot(job, false);
    View asked = job;
    if (j.fault.isEmpty() && j.name == QLatin1String("MULTIBUDGET")) {
        const View inner = innerJob(job, j);
        if (!inner.isEmpty()) {
            asked = inner;
            j = readRoot(inner, false);
        }
    }
    if (!j.fault.isEmpty()) throw EQimUnknownOutcome(reply);
    QString shown = reply.simplified();
    if (shown.size() > 300) shown = shown.left(300) + QStringLiteral("…");
    raiseFault(jobName(j, asked), QStringLiteral("вместо документа ошибки сервера получен текст «%1»").arg(shown),
               changesServer(j.name));
}

// Why a job is not sent (empty when it may be): the reply check reads
// every job it lets out. A job whose root the XML reader does not read, or
// reads in a namespace (the server knows none), or a wrap for another
// budget holding no job it reads, would be answered unchecked.
template <class View> QString unreadJob(View job) {
    const TRootTag j = readRoot(job, false);
    if (!j.fault.isEmpty()) return QStringLiteral("его корневой элемент не прочитан как XML");
    if (!j.namespaceUri.isEmpty() || j.name.contains(u':'))
        return QStringLiteral("корневой элемент %1 в пространстве имён").arg(j.name.left(80));
    if (j.name != QLatin1String("MULTIBUDGET")) return {};
    const View inner = innerJob(job, j);
    if (inner.isEmpty()) return QStringLiteral("задание для другого бюджета не прочитано");
    const TRootTag i = readRoot(inner, false);
    if (!i.namespaceUri.isEmpty() || i.name.contains(u':') || i.name == QLatin1String("MULTIBUDGET"))
        return QStringLiteral("задание для другого бюджета с корневым элементом %1").arg(i.name.left(80));
    return {};
}

template <class View> void checkJob(View job) {
    const QString why = unreadJob(job);
    if (why.isEmpty()) return;
    QString shown = slice(job, 0, std::min<qsizetype>(job.size(), 200)).simplified();
    if (job.size() > 200) shown += QStringLiteral("…");
    throw rtl::Exception(QStringLiteral("Задание не отправлено на сервер: %1. Задание: «%2»").arg(why, shown));
}

// The kinds of job that only read: a query, the version, the rights, a
// reference. Any other job (a script's procedure of any name, the spawn of
// documents) may change what the server holds.
bool onlyReads(const QString& root) {
    return root == QLatin1String("EXCHQUERY") || root == QLatin1String("EXCHVERSION") ||
           root == QLatin1String("EXCHACCESS") || root == QLatin1String("REFERENCE");
}

template <class View> bool changesServerJob(View job) {
    const TRootTag j = readRoot(job, false);
    if (!j.fault.isEmpty()) return true;
    if (j.name != QLatin1String("MULTIBUDGET")) return !onlyReads(j.name);
    const View inner = innerJob(job, j);
    if (inner.isEmpty()) return true;
    const TRootTag i = readRoot(inner, false);
    return !i.fault.isEmpty() || !onlyReads(i.name);
}

} // namespace

bool ChangesServer(const QString& job) { return changesServerJob(QStringView(job).trimmed()); }

bool ChangesServer(const QByteArray& job) { return changesServerJob(QByteArrayView(job).trimmed()); }

void CheckJob(const QString& job) { checkJob(QStringView(job).trimmed()); }

void CheckJob(const QByteArray& job) { checkJob(QByteArrayView(job).trimmed()); }

void CheckReply(const QString& job, const QString& reply) {
    if (reply.startsWith(QLatin1String("error")))
        return checkErrorReply(QStringView(job).trimmed(), reply); // then read by the job call
    QString named;
    bool changes = false;
    const QString fault = wrappedFaultOf(QStringView(job).trimmed(), QStringView(reply), named, changes);
    if (!fault.isEmpty()) raiseFault(named, fault, changes);
}

void RaiseWrappedNotAnswer(const QString& wrappedJob, const QString& fault) {
    const QStringView job = QStringView(wrappedJob).trimmed();
    const TRootTag wrap = readRoot(job, false);
    const QStringView inner = wrap.fault.isEmpty() ? innerJob(job, wrap) : QStringView();
    const TRootTag j = readRoot(inner, false);
    const bool known = !inner.isEmpty() && j.fault.isEmpty();
    // the job inside may have changed the server (or one not read: assumed it did)
    raiseFault(known ? jobName(j, inner) : QStringLiteral("MULTIBUDGET"), fault, !known || changesServer(j.name));
}

void RaiseWrapNotOneAnswer(const QString& wrappedJob, int elements) {
    RaiseWrappedNotAnswer(
        wrappedJob,
        QStringLiteral("ответ для другого бюджета содержит элементов: %1, а ответ должен быть один").arg(elements));
}

void CheckReply(const QByteArray& job, const QByteArray& reply) {
    if (reply.startsWith("error")) return checkErrorReply(QByteArrayView(job).trimmed(), QString::fromUtf8(reply));
    QString named;
    bool changes = false;
    const QString fault = wrappedFaultOf(QByteArrayView(job).trimmed(), QByteArrayView(reply), named, changes);
    if (!fault.isEmpty()) raiseFault(named, fault, changes);
}

} // namespace qimlib
