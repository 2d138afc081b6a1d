// Session values, opening and closing the session, and the job call.
#include "Kandri.h"

#include "QimLib/md5.h"
#include "kandri/Kandri.h"
#include "rtl/Exception.h"
#include "rtl/FileWrite.h"
#include "support/Un_Tools.h"
#include "xmldom/XmlDom.h"

#include <QFile>

#include <cstring>

namespace qimlib {

TSessionValues gSessionValues;

void ResetSessionValues() { gSessionValues = TSessionValues(); }

namespace {

std::unique_ptr<kandri::TSessionProvider> gProvider;
std::unique_ptr<kandri::TTransactEngine> gEngine;
std::unique_ptr<TCachMD5> gJobCache;

QString errorText(const std::exception& e) {
    if (auto* k = dynamic_cast<const kandri::EKandriError*>(&e)) return k->message();
    return rtl::ExceptionText(e);
}

// The message of a missing settings key, with an example line the client
// accepts: the only transport here is the local server ("local:" and its
// database file). Lines end with LF, so a console shows every line.
QString missingKey(const QString& key) {
    return QStringLiteral("В конфигурационном файле нет параметра: %1\n%1=local:<файл базы данных сервера>").arg(key);
}

// A program log that cannot be written must not turn a job the server has
// done into a failure (the user would repeat it).
void programLog(const QString& text, double elapsed) {
    try {
        zembo::QimExchangeLog(text, elapsed);
    } catch (...) {}
}

} // namespace

// A query whose answer may be kept (by the job cache and the query cache
// alike): only query jobs, which read and change nothing. A question to the
// exchange archive (Exch_Document) decides what happens to a packet: it is
// always asked.
bool MayKeepAnswer(const QString& job) {
    bool query = job.startsWith(QLatin1String("<EXCHQUERY"));
    if (!query && job.startsWith(QLatin1String("<MULTIBUDGET"))) {
        const qsizetype close = job.indexOf(QLatin1Char('>'));
        query = close > 0 && QStringView(job).mid(close + 1).startsWith(QLatin1String("<EXCHQUERY"));
    }
    return query && !job.contains(QLatin1String("Exch_Document"), Qt::CaseInsensitive);
}

namespace {

// Whether a query's answer holds what its reader takes: ROW elements only
// (a compressed answer holds its one section instead, read by its reader).
bool rowsAsAsked(const QString& job, const QString& reply) {
    if (job.contains(QLatin1String("action=\"runqueryzip\""))) return true;
    xmldom::Document d;
    if (!d.loadXML(reply) || !d.documentElement()) return false;
    xmldom::Node root = d.documentElement();
    // a wrapped answer: the answer inside (a wrap of two or none is none)
    if (root.nodeName() == QLatin1String("MULTIBUDGET")) {
        int elements = 0;
        for (xmldom::Node c = root.firstChild(); c; c = c.nextSibling())
            if (c.nodeType() == xmldom::NODE_ELEMENT && ++elements == 1) root = c;
        if (elements != 1) return false;
    }
    for (xmldom::Node c = root.firstChild(); c; c = c.nextSibling())
        if (c.nodeType() == xmldom::NODE_ELEMENT && c.nodeName() != QLatin1String("ROW")) return false;
    return true;
}

char16_t unitOf(QChar c) { return c.unicode(); }
char16_t unitOf(char c) { return uchar(c); }

// The start tag at the front of text (up to its ">" outside quoted values), empty when text does
// not start with one; the same for a text and for its UTF-8.
template <class View> View startTag(View text) {
    if (text.isEmpty() || unitOf(text[0]) != u'<') return {};
    char16_t quote = 0;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const char16_t c = unitOf(text[i]);
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'>') {
            return text.first(i + 1);
        }
    }
    return {};
}

bool hasRoot(QStringView tag, QLatin1String name) {
    if (!tag.mid(1).startsWith(name)) return false;
    const QChar next = tag.size() > name.size() + 1 ? tag[name.size() + 1] : QChar();
    return next == u'>' || next == u'/' || next.isSpace();
}

// The attributes by which a document job names its document and what it
// does to it; amounts, accounts, names, texts and remarks stay out.
bool identifyingAttribute(QStringView name) {
    static const QLatin1String names[] = {
        QLatin1String("action"),   QLatin1String("class"),      QLatin1String("ID"),
        QLatin1String("VERSION"),  QLatin1String("SYSTEM_FLAG"), QLatin1String("DOC_NUMBER"),
        QLatin1String("DOC_DATE"), QLatin1String("BUDGET_ID"),   QLatin1String("DOCUMENTCLASS_ID")};
    for (const QLatin1String& n : names)
        if (name.compare(n, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// A start tag with only its identifying attributes, closed by ">"; dropped
// tells whether anything was left out. A tag that does not read as name="value"
// pairs keeps no attribute at all.
QString identifyingTag(QStringView tag, bool& dropped) {
    dropped = false;
    qsizetype i = 1;
    while (i < tag.size() && !tag[i].isSpace() && tag[i] != u'>' && tag[i] != u'/') ++i;
    const QStringView element = tag.first(i);
    QString out = element.toString();
    const auto skipSpace = [&] {
        while (i < tag.size() && tag[i].isSpace()) ++i;
    };
    for (;;) {
        skipSpace();
        if (i >= tag.size() || tag[i] == u'>' || tag[i] == u'/') break;
        const qsizetype nameStart = i;
        while (i < tag.size() && !tag[i].isSpace() && tag[i] != u'=' && tag[i] != u'>') ++i;
        const QStringView name = tag.sliced(nameStart, i - nameStart);
        skipSpace();
        qsizetype open = -1, close = -1;
        if (i < tag.size() && tag[i] == u'=') {
            ++i;
            skipSpace();
            if (i < tag.size() && (tag[i] == u'"' || tag[i] == u'\'')) {
                open = i;
                close = tag.indexOf(tag[i], i + 1);
            }
        }
        if (close < 0) {
            dropped = true;
            return element.toString() + u'>';
        }
        if (identifyingAttribute(name))
            out += u' ' + name.toString() + u'=' + tag.sliced(open, close + 1 - open).toString();
        else
            dropped = true;
        i = close + 1;
    }
    return out + u'>';
}

} // namespace

bool vLogWholeJobs = false;

QString JobForProgramLog(const QString& job) {
    const QString whole = job.trimmed();
    if (vLogWholeJobs) return whole;
    QStringView rest(whole);
    QString head;
    QStringView tag = startTag(rest);
    if (hasRoot(tag, QLatin1String("MULTIBUDGET"))) {
        head = tag.toString();
        rest = rest.mid(tag.size()).trimmed();
        // the ignored-error elements a resend carries come before the job itself
        while (rest.startsWith(QLatin1String("<ignore_exception"))) {
            const QStringView ignore = startTag(rest);
            if (ignore.isEmpty()) break;
            head += ignore;
            rest = rest.mid(ignore.size()).trimmed();
        }
        tag = startTag(rest);
    }
    if (hasRoot(tag, QLatin1String("DOCUMENT"))) {
        // a document job carries the document itself in its attributes
        bool dropped = false;
        const QString kept = identifyingTag(tag, dropped);
        if (!dropped && tag.size() == rest.size()) return whole;
        return head + kept + QStringLiteral(" ... (%1 знаков)").arg(whole.size());
    }
    if (!hasRoot(tag, QLatin1String("EXCHARHIV")) && !hasRoot(tag, QLatin1String("EXCHQUERY"))) return whole;
    if (tag.size() == rest.size() && head.isEmpty()) return whole; // the root alone: nothing more to keep out
    return head + tag.toString() + QStringLiteral(" ... (%1 знаков)").arg(whole.size());
}

namespace {

// The UTF-16 length of well-formed UTF-8: a unit for each sequence, two for
// a four-byte one. Counted eight bytes at a time: an archive job holds
// thousands of rows.
qsizetype utf16Length(QByteArrayView utf8) {
    constexpr quint64 high = 0x8080808080808080ULL;
    // the number of bytes of w whose highest bit is set in bits
    const auto count = [](quint64 bits) { return qsizetype(((bits >> 7) * 0x0101010101010101ULL) >> 56); };
    const char* p = utf8.data();
    qsizetype left = utf8.size();
    qsizetype n = left;
    for (; left >= 8; p += 8, left -= 8) {
        quint64 w;
        std::memcpy(&w, p, 8);
        if (!(w & high)) continue;
        n -= count(w & ~(w << 1) & high);                   // continuation bytes, 10xxxxxx
        n += count(w & (w << 1) & (w << 2) & (w << 3) & high); // leads of four bytes, 11110xxx
    }
    for (; left > 0; ++p, --left) {
        const auto b = uchar(*p);
        n -= (b & 0xC0) == 0x80;
        n += b >= 0xF0;
    }
    return n;
}

} // namespace

QString JobForProgramLogUtf8(const QByteArray& job) {
    // A query or an archive job as the client writes it is measured on its
    // bytes (well-formed UTF-8, as the DOM and the text conversion write);
    // any other form goes the way of the text.
    const QByteArrayView whole = QByteArrayView(job).trimmed();
    const QByteArrayView tag = startTag(whole);
    const auto root = [&](const char* name) {
        const qsizetype n = qsizetype(std::strlen(name));
        if (!tag.sliced(1).startsWith(name)) return false;
        const char next = tag.size() > n + 1 ? tag[n + 1] : '>';
        return next == '>' || next == '/' || next == ' ' || (next >= '\t' && next <= '\r');
    };
    // After the trimming the ends are ASCII, where both trim alike.
    if (!vLogWholeJobs && !tag.isEmpty() && tag.size() < whole.size() && uchar(whole.back()) < 0x80 &&
        (root("EXCHQUERY") || root("EXCHARHIV")))
        return QString::fromUtf8(tag) + QStringLiteral(" ... (%1 знаков)").arg(utf16Length(whole));
    return JobForProgramLog(QString::fromUtf8(job));
}

TSessionUi& SessionUi() {
    static TSessionUi ui;
    return ui;
}

QString PasswordDigest(const QString& password) {
    return QStringLiteral("ver3:") + MD5DigestToStr(MD5String(password));
}

void FinalizeServer() {
    Initialized = false;
    QString failure;
    if (gProvider && gProvider->SessionID() != 0) {
        try {
            gProvider->Logout();
        } catch (const std::exception& e) {
            const QString msg = errorText(e);
            bool ok = false;
            const int n = msg.mid(4, 4).toInt(&ok);
            if (!ok || n != 8) failure = QStringLiteral("Произошла серверная ошибка:\r") + msg;
        }
    }
    gEngine.reset();
    gProvider.reset();
    if (!failure.isEmpty()) throw rtl::Exception(failure);
}

void InitializeServer(const QString& user, const QString& password, const QString& settingsFile,
                      rtl::TDateTime workDate, int64_t budgetId) {
    const QString digest = PasswordDigest(password);
    // Also a half-open connection of an earlier failed attempt is closed.
    if (Initialized || gProvider || gEngine) FinalizeServer();
    // answers kept for the last session (another user, budget or server) are not this one's
    ProcessTransactJobCachClear();
    QueryCachClear();
    if (settingsFile.isEmpty())
        LoadClientIniParams();
    else
        LoadClientIniParams(settingsFile);

    kandri::TORBProvider orb;
    orb.setProxyMode(1);
    auto provider = std::make_unique<kandri::TSessionProvider>();
    provider->setLocation(ClientIniValue(QStringLiteral("SessionProvider")));
    if (provider->Location().trimmed().isEmpty()) throw rtl::Exception(missingKey(QStringLiteral("SessionProvider")));
    try {
        provider->setConnected(true);
        provider->Login(user, digest, budgetId, DateTimeToXML(workDate));
    } catch (const std::exception& e) { throw rtl::Exception(errorText(e)); }
    // From here on a failure logs out again and releases the objects.
    try {
        const long long session = provider->SessionID();
        provider->setInteractive(true);
        auto engine = std::make_unique<kandri::TTransactEngine>();
        engine->setLocation(ClientIniValue(QStringLiteral("TransactEngine")));
        if (engine->Location().trimmed().isEmpty()) throw rtl::Exception(missingKey(QStringLiteral("TransactEngine")));
        engine->setConnected(true);
        engine->setSessionID(session);
        engine->setInteractive(true);
        gProvider = std::move(provider);
        gEngine = std::move(engine);
        Initialized = true;
    } catch (const std::exception& e) {
        const QString msg = errorText(e);
        try {
            if (provider && provider->SessionID() != 0) provider->Logout();
        } catch (...) {}
        gProvider.reset();
        gEngine.reset();
        throw rtl::Exception(msg);
    }
}

void InitializeServer(const QString& settingsFile) {
    InitializeServer(QStringLiteral("nobody"), QString(), settingsFile, rtl::Now(), 0);
}

void ProcessTransactJobCachClear() {
    if (gJobCache) gJobCache->Clear();
}

bool DoDeleteTempFile(const QString& fileName) {
    if (fileName.trimmed().isEmpty() || !QFile::exists(fileName)) return true;
    rtl::TReadFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return false;
    f.close();
    return rtl::RemoveFileName(fileName) == 0;
}

void QueryCachFinalization();
void ClientDataSetCachesFinalization();

void KandriFinalization() {
    try {
        FinalizeServer();
    } catch (...) {}
    ClientDataSetCachesFinalization();
    gJobCache.reset();
    QueryCachFinalization();
    ResetSessionValues();
}

// ---------------------------------------------------------------- the job call

namespace {

// A job that changes the server makes every kept answer old: those of the
// job cache and of the query cache.
template <class Job> void forgetAtChange(const Job& job) {
    if ((gJobCache || QueryCachHolds()) && ChangesServer(job)) {
        ProcessTransactJobCachClear();
        QueryCachClear();
    }
}

QString ProcessTransactJobCachExecute(const QString& job, rtl::TDateTime start) {
    zembo::_LogQueryStartProc(QStringLiteral("Kandri.ProcessTransactJobCachExecute"), true);
    zembo::_LogQueryProcParam(QStringLiteral("Задание"), job, false);
    QString reply;
    try {
        if (!gEngine) throw rtl::Exception(QStringLiteral("Подключение к серверу не инициализированно"));
        CheckJob(job);
        forgetAtChange(job);
        if (vProcessTransactJobCach && MayKeepAnswer(job)) {
            if (!gJobCache) gJobCache = std::make_unique<TCachMD5>();
            gJobCache->SetText(job);
            if (gJobCache->Exists()) {
                reply = gJobCache->GetValue();
            } else {
                reply = gEngine->ProcessTransactJob(job);
                CheckReply(job, reply);
                // error replies are never kept (a passing failure must not
                // stick), nor an answer its reader refuses
                if (!reply.startsWith(QLatin1String("error")) && rowsAsAsked(job, reply)) gJobCache->SetValue(reply);
            }
        } else {
            reply = gEngine->ProcessTransactJob(job);
            CheckReply(job, reply);
        }
        if (zembo::LogFileEnabled) programLog(JobForProgramLog(job), rtl::Now() - start);
    } catch (...) {
        zembo::_LogQueryProcResult(reply.trimmed(), false);
        zembo::_LogQueryEndProc(QStringLiteral("Kandri.ProcessTransactJobCachExecute"), true);
        throw;
    }
    zembo::_LogQueryProcResult(reply.trimmed(), false);
    zembo::_LogQueryEndProc(QStringLiteral("Kandri.ProcessTransactJobCachExecute"), true);
    return reply;
}

// The same with the job and the reply in UTF-8. The trace and the job cache
// keep texts: with either of them on, the job goes the way of the text.
QByteArray ProcessTransactJobCachExecute(const QByteArray& job, rtl::TDateTime start) {
    if (vProcessTransactJobCach || zembo::_LogQueryActive())
        return ProcessTransactJobCachExecute(QString::fromUtf8(job), start).toUtf8();
    zembo::_LogQueryStartProc(QStringLiteral("Kandri.ProcessTransactJobCachExecute"), true);
    QByteArray reply;
    try {
        if (!gEngine) throw rtl::Exception(QStringLiteral("Подключение к серверу не инициализированно"));
        CheckJob(job);
        forgetAtChange(job);
        reply = gEngine->ProcessTransactJobUtf8(job);
        CheckReply(job, reply);
        if (zembo::LogFileEnabled) programLog(JobForProgramLogUtf8(job), rtl::Now() - start);
    } catch (...) {
        zembo::_LogQueryEndProc(QStringLiteral("Kandri.ProcessTransactJobCachExecute"), true);
        throw;
    }
    zembo::_LogQueryEndProc(QStringLiteral("Kandri.ProcessTransactJobCachExecute"), true);
    return reply;
}

const QStringList& systemActions() {
    static const QStringList a = {QStringLiteral("insert"), QStringLiteral("spawn_finish"),
                                  QStringLiteral("spawn_decline"), QStringLiteral("spawn_money_transfer_order"),
                                  QStringLiteral("spawn_payincorder")};
    return a;
}

// A document job of the system actions carries SYSTEM_FLAG="1"; any other
// job (and a text that is not XML) is sent unchanged.
QString applySystemFlag(const QString& job) {
    xmldom::Document d;
    if (!d.loadXML(job)) return job;
    xmldom::Node root = d.documentElement();
    const auto action = root.attribute(QStringLiteral("action"));
    if (!action || !systemActions().contains(*action)) return job;
    root.setAttribute(QStringLiteral("SYSTEM_FLAG"), QStringLiteral("1"));
    return root.xml();
}

QString wrap(const QString& job, const QString& budget) {
    return QStringLiteral("<MULTIBUDGET BUDGET_ID=\"") + budget + QStringLiteral("\">") + job +
           QStringLiteral("</MULTIBUDGET>");
}

QByteArray wrap(const QByteArray& job, const QString& budget) {
    return "<MULTIBUDGET BUDGET_ID=\"" + budget.toUtf8() + "\">" + job + "</MULTIBUDGET>";
}

// A job and its reply travel as text or as UTF-8; the rarer steps of a call
// (an error reply, a resend, the system flag, a wrapped reply) read text.
bool startsWith(const QString& s, QLatin1StringView prefix) { return s.startsWith(prefix); }
bool startsWith(const QByteArray& s, QLatin1StringView prefix) {
    return s.startsWith(QByteArrayView(prefix.data(), prefix.size()));
}
QString asText(const QString& s) { return s; }
QString asText(const QByteArray& s) { return QString::fromUtf8(s); }
void fromText(const QString& text, QString& out) { out = text; }
void fromText(const QString& text, QByteArray& out) { out = text.toUtf8(); }

// The trace of a job or reply kept as UTF-8 is made only when it is written.
void traceParam(const QString& name, const QString& value) { zembo::_LogQueryProcParam(name, value, false); }
void traceParam(const QString& name, const QByteArray& value) {
    if (zembo::_LogQueryActive()) zembo::_LogQueryProcParam(name, QString::fromUtf8(value), false);
}
void traceResult(const QString& value) { zembo::_LogQueryProcResult(value.trimmed(), false); }
void traceResult(const QByteArray& value) {
    if (zembo::_LogQueryActive()) zembo::_LogQueryProcResult(QString::fromUtf8(value).trimmed(), false);
}

struct IgnoreElem {
    QString id;
    QString param;
};

// Error number of an error reply's root.
int errorNumber(const xmldom::Node& root, QString& message) {
    message.clear();
    bool ok = false;
    const auto codeAttr = root.attribute(QStringLiteral("code"));
    int code = codeAttr ? codeAttr->trimmed().toInt(&ok) : -1;
    if (!ok) code = -1;
    bool haveMessage = false;
    const xmldom::NodeList list = root.getElementsByTagName(QStringLiteral("MESSAGE"));
    if (list.length() > 0) {
        for (xmldom::Node c = list.item(0).firstChild(); c; c = c.nextSibling())
            if (c.nodeType() == xmldom::NODE_CDATA_SECTION) {
                message = c.nodeValue();
                haveMessage = true;
                break;
            }
    }
    if (code == 0) return 0;
    if (!haveMessage) return code;
    QString digits;
    for (qsizetype i = 4; i < message.size() && message[i].isDigit() && message[i].unicode() < 128; ++i)
        digits += message[i];
    if (digits.isEmpty()) return -1;
    bool ok2 = false;
    const int n = digits.toInt(&ok2);
    return ok2 ? n : -1;
}

xmldom::Node directChild(const xmldom::Node& root, const QString& name) {
    for (xmldom::Node c = root.firstChild(); c; c = c.nextSibling())
        if (c.nodeType() == xmldom::NODE_ELEMENT && c.nodeName() == name) return c;
    return {};
}

} // namespace

namespace {

// The trace of one ExecXML call: its start and arguments when made, the
// reply and its end however the call ends.
template <class Text> class ExecTrace {
public:
    ExecTrace(const QString& budgetId, const Text& job) {
        zembo::_LogQueryStartProc(QStringLiteral("Kandri.ExecXML"), true);
        zembo::_LogQueryProcParam(QStringLiteral("BudgetID"), QStringLiteral("\"%1\".").arg(budgetId), false);
        traceParam(QStringLiteral("Задание"), job);
    }
    ~ExecTrace() {
        try {
            traceResult(reply);
            zembo::_LogQueryEndProc(QStringLiteral("Kandri.ExecXML"), true);
        } catch (...) {}
    }
    ExecTrace(const ExecTrace&) = delete;
    ExecTrace& operator=(const ExecTrace&) = delete;

    Text reply; // the last reply received (the result once the call succeeds)
};

// The busy cursor for one attempt, the question about an ignorable error
// included.
class AttemptCursor {
public:
    AttemptCursor() { zembo::SetCursor(-17); }
    ~AttemptCursor() { zembo::RestCursor(); }
    AttemptCursor(const AttemptCursor&) = delete;
    AttemptCursor& operator=(const AttemptCursor&) = delete;
};

void requireSession() {
    if (Initialized) return;
    const auto& login = SessionUi().Login;
    if (!login || !login(QString())) throw rtl::Exception(QStringLiteral("Подключение к серверу не инициализированно"));
}

// After the server closed the session: true when the login window logged in
// again (the job is then sent again), false when there is no such window; a
// refused login raises failure.
bool loggedInAgain(const QString& failure) {
    const auto& relogin = SessionUi().Relogin;
    if (!relogin) return false;
    if (!relogin()) throw rtl::Exception(failure);
    return true;
}

// One send. A closed session that is logged in again gives nothing (the
// caller sends again); every other failure is logged and raised, and is the
// last error of the call.
template <class Text> std::optional<Text> sendOnce(const Text& job, QString& lastError) {
    // The clock is read for the program log only: reading the local time
    // costs a look at the time zone file on every job.
    const rtl::TDateTime start = zembo::LogFileEnabled ? rtl::Now() : 0;
    try {
        return ProcessTransactJobCachExecute(job, start);
    } catch (const EQimUnknownOutcome& e) {
        lastError = e.Message();
        programLog(lastError, 0);
        throw;
    } catch (const std::exception& e) {
        const QString msg = errorText(e);
        lastError = msg;
        if (msg.startsWith(QLatin1String("QIM-0008")) && loggedInAgain(msg)) return std::nullopt;
        programLog(msg, 0);
        throw rtl::Exception(msg);
    }
}

// A document procedure job (a root with "action" and "class"): only its
// errors can be ignored.
bool isProcedureJob(const QString& job) {
    xmldom::Document d;
    if (!d.loadXML(job)) return false;
    const xmldom::Node root = d.documentElement();
    return root && root.hasAttribute(QStringLiteral("action")) && root.hasAttribute(QStringLiteral("class"));
}

// The errors to ignore named by an error reply's IGNORE_PARAMS (its error
// number when it names none) are added to those of earlier replies.
void addIgnores(const xmldom::Node& ignoreParams, int number, std::vector<IgnoreElem>& ignores) {
    bool any = false;
    for (xmldom::Node c = ignoreParams.firstChild(); c; c = c.nextSibling())
        if (c.nodeType() == xmldom::NODE_ELEMENT) {
            ignores.push_back({c.getAttribute(QStringLiteral("CODE")), c.getAttribute(QStringLiteral("PARAM"))});
            any = true;
        }
    if (!any) ignores.push_back({QString::number(number), QString()});
}

// The job sent again with every error to ignore: always built from the
// first job; ignore_exception elements go inside its root, or in front of
// it when the job is wrapped for another budget.
QString resendText(const QString& firstJob, const std::vector<IgnoreElem>& ignores, bool multi) {
    xmldom::Document rs;
    rs.loadXML(firstJob);
    std::vector<xmldom::Node> elems;
    for (const IgnoreElem& i : ignores) {
        xmldom::Node e = rs.createElement(QStringLiteral("ignore_exception"));
        e.setAttribute(QStringLiteral("id"), i.id);
        e.setAttribute(QStringLiteral("param"), i.param);
        elems.push_back(e);
    }
    if (multi) {
        QString ignoreXml;
        for (const xmldom::Node& e : elems) ignoreXml += e.xml();
        return ignoreXml + rs.documentElement().xml();
    }
    xmldom::Node r = rs.documentElement();
    for (xmldom::Node& e : elems) r.appendChild(e);
    return r.xml();
}

// The inner reply of a job wrapped for another budget: the wrap's one
// element, not a comment or text in front of it. A wrap holding two answers
// (or none) is not the answer to the job: CheckReply reads only the tags at
// the wrap's edges, the elements inside are counted here, where they are read.
// A wrap that does not read whole is not the answer either: what the server
// did is not known, as for the same answer without a wrap.
QString unwrapReply(const QString& reply, const QString& wrappedJob) {
    xmldom::Document md;
    if (!md.loadXML(reply))
        RaiseWrappedNotAnswer(wrappedJob, QStringLiteral("ответ для другого бюджета не является правильным XML (%1)")
                                              .arg(md.parseError().reason.left(200)));
    xmldom::Node answer;
    int elements = 0;
    for (xmldom::Node c = md.documentElement().firstChild(); c; c = c.nextSibling())
        if (c.nodeType() == xmldom::NODE_ELEMENT && ++elements == 1) answer = c;
    if (elements != 1) RaiseWrapNotOneAnswer(wrappedJob, elements);
    return answer.xml();
}

// Sends a job, at most vExecXMLMaxAttempts times: again after a closed
// session was logged in again, and again with the errors to ignore after an
// ignorable error reply the user (or vIgnoreQimErrors) confirmed.
template <class Text> Text execXml(const Text& jobIn, const QString& budgetId) {
    ExecTrace<Text> trace(budgetId, jobIn);
    Text& reply = trace.reply;
    try {
        requireSession();
        const bool multi = !budgetId.isEmpty() && budgetId != Budget_Id;
        Text job = jobIn;
        Text firstJob;                    // after the system flag, without the wrap
        Text sent;                        // the job as last sent
        std::optional<bool> procedureJob; // of the first job, known at the first error reply
        std::vector<IgnoreElem> ignores;
        QString lastError;
        for (int attempt = 1;; ++attempt) {
            if (attempt > vExecXMLMaxAttempts) throw rtl::Exception(lastError);
            const AttemptCursor cursor;
            if (attempt == 1) {
                if (startsWith(job, QLatin1StringView("<DOCUMENT"))) fromText(applySystemFlag(asText(job)), job);
                firstJob = job;
            }
            sent = multi ? wrap(job, budgetId) : job;
            const std::optional<Text> answer = sendOnce(sent, lastError);
            if (!answer) continue; // logged in again
            reply = *answer;
            if (!startsWith(reply, QLatin1StringView("error"))) break;

            const QString errorReply = asText(reply);
            xmldom::Document rd;
            if (!rd.loadXML(errorReply.mid(7))) throw rtl::Exception(errorReply);
            const xmldom::Node root = rd.documentElement();
            QString message;
            const int number = errorNumber(root, message);
            lastError = root.xml();
            if (!procedureJob) procedureJob = isProcedureJob(asText(firstJob));
            if (number == 8 && loggedInAgain(lastError)) continue;
            const xmldom::Node ignoreParams = directChild(root, QStringLiteral("IGNORE_PARAMS"));
            if (!ignoreParams || !*procedureJob) throw rtl::Exception(lastError);
            bool ignored = vIgnoreQimErrors.contains(QStringLiteral(";%1;").arg(number));
            if (!ignored && SessionUi().ConfirmIgnore) ignored = SessionUi().ConfirmIgnore(message);
            if (!ignored) throw rtl::Exception(lastError);
            addIgnores(ignoreParams, number, ignores);
            fromText(resendText(asText(firstJob), ignores, multi), job);
        }
        if (multi) fromText(unwrapReply(asText(reply), asText(sent)), reply);
    } catch (const EQimUnknownOutcome&) { throw; } catch (const std::exception& e) {
        throw rtl::Exception(errorText(e));
    }
    return reply;
}

} // namespace

QString ExecXML(const QString& job, const QString& budgetId) { return execXml(job, budgetId); }

QByteArray ExecXMLUtf8(const QByteArray& job, const QString& budgetId) { return execXml(job, budgetId); }

} // namespace qimlib
