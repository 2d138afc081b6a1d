#include "StandInServer.h"

#include "Db.h"
#include "CreditsInWork.h"
#include "DocumentReach.h"
#include "Schema.h"
#include "SharedFiles.h"
#include "SqlRunner.h"
#include "XmlNode.h"
#include "protocol/QueryKinds.h"
#include "rtl/FileWrite.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringEncoder>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace qimserver {

// ---------------------------------------------------------------------------
// Shared instances

namespace {

std::mutex& registryLock() {
    static std::mutex m;
    return m;
}

std::map<QString, std::weak_ptr<StandInServer>>& registry() {
    static std::map<QString, std::weak_ptr<StandInServer>> r;
    return r;
}

std::map<QString, std::shared_ptr<StandInServer>>& pinned() {
    static std::map<QString, std::shared_ptr<StandInServer>> r;
    return r;
}

// The name an open database is known by in the process: the name as the
// engine is given it, no link followed that another user may have put in a
// folder he may write (such a name finds no database open already, and the
// open refuses it). Empty when the name is refused so.
QString canonical(const QString& file) {
    bool noFollow = false;
    const QByteArray path = rtl::FileForLibraryWrite(file, &noFollow);
    if (path.isEmpty()) return QString();
    return QFileInfo(QFile::decodeName(path)).absoluteFilePath();
}

// An error of one job, answered as an error reply.
struct JobError {
    int code;
    QString text; // without the "QIM-nnnn " prefix
    QString details;
};

QString qimText(int code, const QString& text) {
    return QStringLiteral("QIM-%1 %2").arg(code, 4, 10, QLatin1Char('0')).arg(text);
}

QByteArray errorReply(int code, const QString& message, const QString& details,
                      const std::vector<std::pair<QString, QString>>* ignoreParams) {
    std::string s = "error\r\n<ERROR code=\"" + std::to_string(code) + "\"><MESSAGE>" + cdata(message) +
                    "</MESSAGE><ALTERMSG>" + cdata(details) + "</ALTERMSG>";
    if (ignoreParams) {
        s += "<IGNORE_PARAMS>";
        for (const auto& [c, p] : *ignoreParams)
            s += "<PARAM CODE=\"" + escAttr(c) + "\" PARAM=\"" + escAttr(p) + "\"/>";
        s += "</IGNORE_PARAMS>";
    }
    s += "</ERROR>";
    return QByteArray::fromStdString(s);
}

QByteArray errorReply(const JobError& e) { return errorReply(e.code, qimText(e.code, e.text), e.details, nullptr); }

long long toId(const QString& s, bool* ok) { return s.trimmed().toLongLong(ok); }

// k of a name prefix + k (k > 0 in decimal without leading zeros), else 0.
int numberAfter(const QString& name, QLatin1StringView prefix) {
    if (!name.startsWith(prefix)) return 0;
    const QStringView digits = QStringView(name).mid(prefix.size());
    if (digits.isEmpty() || digits.size() > 9 || digits[0] == u'0') return 0;
    int k = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9') return 0;
        k = k * 10 + (c.unicode() - u'0');
    }
    return k;
}

// A database that exists but that this user may not read, or may not
// write together with its folder (where the engine keeps its side files),
// is refused before the engine opens it: a connection that could only read
// would leave side files of this user's making that lock out the users who
// may write, and could not log in anyway.
// A database made anew holds every document and every password digest: it
// is its creator's alone (600), or its group's as well (660) when it is
// made in a folder the group may write, whatever the umask. The engine gives
// its side files the database's mode.
void createDatabaseFile(const QString& file) {
    const QByteArray name = QFile::encodeName(file);
    struct stat folder {};
    const bool group = ::stat(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), &folder) == 0 &&
                       (folder.st_mode & S_IWGRP);
    const mode_t mode = group ? 0660 : 0600;
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST) return; // made by another just now
        throw ServerError(qimText(1, QStringLiteral("Не удалось создать базу данных сервера \"%1\": %2")
                                         .arg(file, rtl::OsErrorText(errno))));
    }
    ::fchmod(fd, mode); // the umask narrowed it
    ::close(fd);
}

void checkAccess(const QString& file) {
    const QByteArray name = QFile::encodeName(file);
    const auto noAccess = [&](int error) {
        return ServerError(qimText(1, QStringLiteral("Нет доступа к файлу базы данных сервера: \"%1\" (%2)")
                                          .arg(file, rtl::OsErrorText(error))));
    };
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        if (const int error = errno; error != ENOENT) throw noAccess(error);
        createDatabaseFile(file);
        return;
    }
    if (::faccessat(AT_FDCWD, name.constData(), R_OK, AT_EACCESS) != 0) throw noAccess(errno);
    const QString folder = QFileInfo(file).absolutePath();
    QString lacks;
    int error = 0;
    if (::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) != 0) {
        error = errno;
        lacks = QStringLiteral("нет права записи в файл базы данных");
    } else if (::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) != 0) {
        error = errno;
        lacks = QStringLiteral("нет права записи в каталог базы данных \"%1\"").arg(folder);
    }
    if (!error) return;
    if (error == EROFS) lacks = QStringLiteral("файловая система доступна только для чтения");
    throw ServerError(qimText(1, QStringLiteral("База данных сервера доступна только для чтения: \"%1\", %2. Для "
                                                "работы с ней нужно право записи в файл базы данных и в его "
                                                "каталог: попросите его у администратора")
                                     .arg(file, lacks)));
}

// Why the open failed where the layer of shared side files knows more than
// the engine ("unable to open database file"): a stale log it could not
// read or replace. Empty when it knows nothing.
QString sideFileFailureText() {
    std::string file;
    int error = 0;
    bool reading = false;
    if (!takeSideFileFailure(&file, &error, &reading)) return QString();
    return (reading ? QStringLiteral("не удалось прочитать файл журнала \"%1\", оставленный прерванной работой "
                                     "с базой данных: %2 (в нём могут быть изменения, которых ещё нет в базе "
                                     "данных; попросите администратора)")
                    : QStringLiteral("не удалось заменить файл журнала, оставленный прерванной работой с базой "
                                     "данных (\"%1\"): %2"))
        .arg(shownFileName(QFile::decodeName(file.c_str())), rtl::OsErrorText(error));
}

} // namespace

struct StandInServer::Session {
    long long id = 0;
    long long userId = 0;
    QString login;
    long long budgetId = 0;
    QString workDate;
    bool anonymous = false;
    long long jobCount = 0;
};

std::shared_ptr<StandInServer> StandInServer::open(const QString& databaseFile) {
    std::lock_guard<std::mutex> g(registryLock());
    const QString key = canonical(databaseFile);
    if (!key.isEmpty())
        if (auto it = registry().find(key); it != registry().end())
            if (auto p = it->second.lock()) return p;
    std::shared_ptr<StandInServer> p(new StandInServer(databaseFile));
    if (key.isEmpty()) return p; // a name swapped back meanwhile: this run's alone
    registry()[key] = p;
    pinned()[key] = p; // kept until release(): sessions live with the process
    return p;
}

void StandInServer::release(const QString& databaseFile) {
    std::lock_guard<std::mutex> g(registryLock());
    const QString key = canonical(databaseFile);
    if (key.isEmpty()) return;
    pinned().erase(key);
    registry().erase(key);
}

StandInServer::StandInServer(const QString& file) : m_file(file) {
    // Where another user may write the database's folder (or a folder on the
    // way to it), the folder is held open and the engine reaches every file
    // of the database through it: a link at the database's name, or a link
    // for the folder put there meanwhile, is refused, not followed.
    m_name = std::make_unique<rtl::TLibraryWriteName>(file);
    if (m_name->Path().isEmpty())
        throw ServerError(qimText(1, QStringLiteral("Не удалось открыть базу данных сервера \"%1\": %2")
                                         .arg(file, rtl::FileReadErrorText(file, m_name->Error()))));
    const bool held = m_name->NoFollow() && m_name->Path().startsWith("/proc/self/fd/");
    if (!held) m_name.reset();
    const QString heldFolder = held ? QFile::decodeName(m_name->Path().left(m_name->Path().lastIndexOf('/'))) : QString();
    if (held) nameHeldFolder(heldFolder, QFileInfo(file).absolutePath());
    // forgotten when the constructor fails (the destructor does not run then)
    struct Named {
        QString held;
        bool kept = false;
        ~Named() {
            if (!held.isEmpty() && !kept) nameHeldFolder(held, QString());
        }
    } named{heldFolder};
    checkAccess(file);
    forgetSideFileFailure();
    // Users of one group may share the database: a side file another user's
    // connection is creating just now must not leave this one read-only.
    if (sqlite3_open_v2(held ? m_name->Path().constData() : QFile::encodeName(file).constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX |
                            (held ? SQLITE_OPEN_NOFOLLOW : 0),
                        sharedFilesVfs()) != SQLITE_OK) {
        QString msg = takeRefusedFileText();
        if (msg.isEmpty()) msg = sideFileFailureText();
        if (msg.isEmpty() && m_db) msg = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_close(m_db);
        m_db = nullptr;
        throw ServerError(
            qimText(1, QStringLiteral("Не удалось открыть базу данных сервера \"%1\": %2").arg(file, msg)));
    }
    sqlite3_busy_timeout(m_db, 5000);
    try {
        execSql(m_db, QStringLiteral("PRAGMA journal_mode=WAL"));
        // A job that returns has its changes on disk, also against a power
        // loss: scripts publish a packet's file once its archive record is
        // back (a record lost after the file went out sends its orders
        // again), and the load moves a statement away once its documents are
        // made. With NORMAL a commit waits only for the next checkpoint.
        execSql(m_db, QStringLiteral("PRAGMA synchronous=FULL"));
        // Deferred: a complete schema is only read, so a database that another
        // program holds still opens and its jobs wait for it.
        execSql(m_db, QStringLiteral("BEGIN"));
        try {
            for (const QString& s : schemaStatements()) execSql(m_db, s);
            execSql(m_db, QStringLiteral("COMMIT"));
        } catch (...) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        // The credits in work are kept from here on; a database made before
        // is filled once. The write lock is taken first, so that the filling
        // waits for another program's write as a job does (a reading
        // transaction that turns into a writing one is refused at once), and
        // what another program filled meanwhile is left as it is.
        if (!creditsInWorkKept(m_db)) {
            execSql(m_db, QStringLiteral("BEGIN IMMEDIATE"));
            try {
                if (!creditsInWorkKept(m_db))
                    for (const QString& s : creditsInWorkStatements()) execSql(m_db, s);
                execSql(m_db, QStringLiteral("COMMIT"));
            } catch (...) {
                sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        }
    } catch (const DbError& e) {
        sqlite3_close(m_db);
        m_db = nullptr;
        QString side = takeRefusedFileText();
        if (side.isEmpty()) side = sideFileFailureText();
        throw ServerError(qimText(1, QStringLiteral("Не удалось открыть базу данных сервера \"%1\": %2")
                                         .arg(file, side.isEmpty() ? e.message : side)));
    }
    named.kept = true;
    forgetSideFileFailure(); // a failure the engine got over is no one's concern
    installSqlHelpers(m_db);
    m_statements = std::make_unique<StatementCache>();
}

StandInServer::~StandInServer() {
    if (!m_db) return;
    // Sessions still open keep their state; their job counters are written.
    try {
        Stmt u(m_db, "UPDATE ExchSession SET Job_Count = ? WHERE Id = ?");
        for (const auto& [id, s] : m_sessions) {
            u.bind(1, s->jobCount).bind(2, id);
            u.exec();
            u.reset();
        }
    } catch (const DbError&) {}
    m_statements.reset(); // finalized before the connection closes
    sqlite3_close(m_db);
    if (m_name) nameHeldFolder(QFile::decodeName(m_name->Path().left(m_name->Path().lastIndexOf('/'))), QString());
}

QDateTime StandInServer::now() const { return m_options.now ? m_options.now() : QDateTime::currentDateTime(); }

QString StandInServer::passwordDigest(const QString& password) {
    QStringEncoder enc("windows-1251");
    const QByteArray bytes = enc.encode(password);
    return QStringLiteral("ver3:") +
           QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

void StandInServer::exec(const QString& sql) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    execSql(m_db, sql);
}

// ---------------------------------------------------------------------------
// Sessions

long long StandInServer::login(const QString& user, const QString& digest, long long budgetId,
                               const QString& workDate) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const QString bad = qimText(3, QStringLiteral("Неверное имя пользователя или пароль"));
    long long userId = 0;
    bool anonymous = false;
    if (user == QLatin1String("nobody")) {
        if (digest != passwordDigest(QString())) throw ServerError(bad);
        anonymous = true;
        budgetId = 0;
    } else {
        Stmt q(m_db, "SELECT Id, Password_Digest FROM SysUser WHERE lower(Login) = lower(?)");
        q.bind(1, user);
        if (!q.step()) throw ServerError(bad);
        userId = q.i64(0);
        const QByteArray stored = q.text(1).toLatin1();
        const QByteArray given = digest.toLatin1();
        // Compare without an early exit on the first differing byte.
        unsigned diff = unsigned(stored.size() ^ given.size());
        for (qsizetype i = 0; i < std::min(stored.size(), given.size()); ++i) diff |= unsigned(stored[i] ^ given[i]);
        if (diff != 0 || stored.isEmpty()) throw ServerError(bad);
        if (budgetId != 0) {
            Stmt b(m_db, "SELECT 1 FROM Budget WHERE Id = ?");
            b.bind(1, budgetId);
            if (!b.step()) throw ServerError(qimText(4, QStringLiteral("Бюджет %1 не найден").arg(budgetId)));
            bool allowed = userId < 0;
            if (!allowed) {
                Stmt a(m_db, "SELECT 1 FROM UserBudget WHERE SysUser_Id = ?1 AND Budget_Id = ?2 AND Access_Mode > 0 "
                             "UNION SELECT 1 FROM UserRoles U JOIN RoleRight R ON R.UserRole_Id = U.UserRole_Id "
                             "WHERE U.SysUser_Id = ?1 AND R.SysRight_Name = 'Budgets.All'");
                a.bind(1, userId).bind(2, budgetId);
                allowed = a.step();
            }
            if (!allowed) throw ServerError(qimText(4, QStringLiteral("Нет доступа к бюджету %1").arg(budgetId)));
        }
    }
    const QString wd = normaliseDate(workDate.left(19).replace(QLatin1Char('T'), QLatin1Char(' ')));
    Stmt ins(m_db, "INSERT INTO ExchSession (SysUser_Id, Login, Budget_Id, Work_Date, State, Job_Count, Created) "
                   "VALUES (?, ?, ?, ?, 1, 0, ?)");
    ins.bind(1, userId)
        .bind(2, anonymous ? QStringLiteral("nobody") : user)
        .bind(3, budgetId)
        .bind(4, wd.isEmpty() ? now().date().toString(Qt::ISODate) : wd)
        .bind(5, now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    ins.exec();
    auto s = std::make_unique<Session>();
    s->id = sqlite3_last_insert_rowid(m_db);
    s->userId = userId;
    s->login = anonymous ? QStringLiteral("nobody") : user;
    s->budgetId = budgetId;
    s->workDate = wd.isEmpty() ? now().date().toString(Qt::ISODate) : wd;
    s->anonymous = anonymous;
    const long long id = s->id;
    m_sessions[id] = std::move(s);
    return id;
}

bool StandInServer::sessionOpen(long long sessionId) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_sessions.count(sessionId) != 0;
}

// Marks the session closed in ExchSession with its job counter.
void StandInServer::closeSession(long long sessionId) {
    const auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end()) return;
    Stmt q(m_db, "UPDATE ExchSession SET State = 0, Job_Count = ? WHERE Id = ?");
    q.bind(1, it->second->jobCount).bind(2, sessionId);
    q.exec();
    m_sessions.erase(it);
}

void StandInServer::logout(long long sessionId) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!sessionOpen(sessionId)) throw ServerError(qimText(8, QStringLiteral("Сессия закрыта или не существует")));
    closeSession(sessionId);
}

void StandInServer::closeSessions() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    while (!m_sessions.empty()) closeSession(m_sessions.begin()->first);
}

void StandInServer::addFault(const FaultRule& rule) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_faults.push_back(rule);
}

void StandInServer::clearFaults() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_faults.clear();
}

std::vector<JobLogEntry> StandInServer::jobLog() const {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::vector<JobLogEntry> log;
    log.reserve(m_log.size());
    for (const KeptJob& k : m_log)
        log.push_back({k.sessionId, QString::fromUtf8(k.job), QString::fromUtf8(k.reply).left(k.replyChars), k.failure});
    return log;
}

void StandInServer::clearJobLog() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_log.clear();
}

void StandInServer::keep(KeptJob&& entry) {
    if (m_options.jobLogLimit <= 0) return;
    if (int(m_log.size()) >= m_options.jobLogLimit)
        m_log.erase(m_log.begin(), m_log.begin() + (int(m_log.size()) - m_options.jobLogLimit + 1));
    m_log.push_back(std::move(entry));
}

QString StandInServer::processTransactJob(long long sessionId, const QString& job) {
    return QString::fromUtf8(processTransactJobUtf8(sessionId, job.toUtf8()));
}

QByteArray StandInServer::processTransactJobUtf8(long long sessionId, const QByteArray& job) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    KeptJob entry;
    entry.sessionId = sessionId;
    // the log's own copy of the job's bytes: a job's buffer is often made for
    // up to three times its bytes (UTF-16 to UTF-8), and the log keeps
    // hundreds of them
    if (m_options.jobLogLimit > 0)
        entry.job = job.capacity() > job.size() + job.size() / 4 ? QByteArray(job.constData(), job.size()) : job;
    try {
        const auto open = m_sessions.find(sessionId);
        if (open == m_sessions.end()) throw ServerError(qimText(8, QStringLiteral("Сессия закрыта или не существует")));
        ++open->second->jobCount;
        // A copy: a job may close its own session.
        Session s = *open->second;
        const QByteArray reply = answer(s, job);
        // The log shows the reply cut to so many characters; the bytes kept
        // hold at least that many (a character takes at most three bytes per
        // UTF-16 unit, and a cut sequence at the end lies beyond them).
        const int chars = m_options.jobLogReplyChars;
        entry.replyChars = chars;
        entry.reply = chars >= 0 && reply.size() > 3 * qsizetype(chars) + 3 ? reply.left(3 * qsizetype(chars) + 3) : reply;
        keep(std::move(entry));
        return reply;
    } catch (const ServerError& e) {
        entry.failure = e.message();
        keep(std::move(entry));
        throw;
    } catch (const DbError& e) {
        entry.failure = qimText(2, e.message);
        const QString failure = entry.failure;
        keep(std::move(entry));
        throw ServerError(failure);
    }
}

// ---------------------------------------------------------------------------
// Jobs

struct IgnoreItem {
    QString id;
    QString param;
};

class StandInServer::Handler {
public:
    Handler(StandInServer& srv, Session& s) : m_srv(srv), m_db(srv.m_db), m_s(s) {}

    QByteArray top(const QByteArray& utf8) {
        QString perr;
        // The archive reads three attributes of each row of a packet; the
        // rest of the packet's rows is not kept. A fault rule that looks at
        // the job's text sees it whole.
        static const std::vector<const char*> kArchiveRow = {"EXCH_DOCUMENTREF", "EXCH_CLASSREF", "EXCH_NUMBER"};
        const bool textFaults = std::any_of(m_srv.m_faults.begin(), m_srv.m_faults.end(),
                                            [](const FaultRule& r) { return !r.pattern.pattern().isEmpty(); });
        // A query carries each bound value as one attribute of PARAMDATA
        // (and its type of PARAMTYPE): tens of thousands for a long id list.
        static const std::vector<const char*> kWide = {"PARAMDATA", "PARAMTYPE"};
        // Most jobs are read in one pass without libxml2; a job that pass
        // is not sure of goes to libxml2, which reads it or gives the reason.
        std::unique_ptr<XmlDoc> doc;
        if (textFaults)
            doc = XmlDoc::parse(utf8, &perr);
        else if (!(doc = XmlDoc::readPlain(utf8)))
            doc = utf8.startsWith("<EXCHARHIV") ? XmlDoc::parse(utf8, "ROW", kArchiveRow, &perr)
                                                : XmlDoc::parseWide(utf8, kWide, &perr);
        if (!doc)
            return errorReply(
                {400, QStringLiteral("Задание не является XML-документом: %1").arg(perr), QString::fromUtf8(utf8)});
        const XmlElem root = doc->root();
        if (root.name() == QLatin1String("MULTIBUDGET")) return multiBudget(root);
        return job(root, m_s.budgetId, ignoresOf(root, {}));
    }

private:
    // --- helpers ---
    static std::vector<IgnoreItem> ignoresOf(const XmlElem& e, std::vector<IgnoreItem> acc) {
        for (const XmlElem& c : e.children())
            if (c.nameIs("ignore_exception")) acc.push_back({c.attr("id"), c.attr("param")});
        return acc;
    }

    bool hasRight(const char* right) const {
        if (m_s.userId < 0) return true;
        Stmt q(m_db, "SELECT 1 FROM UserRoles U JOIN RoleRight R ON R.UserRole_Id = U.UserRole_Id "
                     "WHERE U.SysUser_Id = ? AND R.SysRight_Name = ?");
        q.bind(1, m_s.userId).bind(2, QString::fromLatin1(right));
        return q.step();
    }

    // The budget, account and organisation limits the lists apply, as the
    // one rule of the documents a user may reach says them (a child through
    // its parent); a refusal names the right or the grant it needs.
    void checkDocumentReach(long long documentClass, long long id) const {
        if (!m_rights) m_rights = reachRightsOf(m_db, m_s.userId);
        if (m_rights->budgetsAll && m_rights->accountsAll && m_rights->orgsAll) return;
        if (!m_reach) m_reach = std::make_unique<ReachCache>(m_db);
        const ReachVerdict v =
            documentReach(*m_reach, m_s.userId, m_s.budgetId, *m_rights, int(documentClass), id);
        const QString of = v.id == id ? QString::number(id)
                                      : QStringLiteral("%1 (документ %2, через который он доступен)").arg(id).arg(v.id);
        switch (v.reach) {
        case Reach::Inside:
        case Reach::NotFound: // the job's own check names a document that is not there
            return;
        case Reach::NoBudget:
            throw JobError{403,
                           QStringLiteral("Нет доступа к бюджету документа %1: нужен его бюджет среди бюджетов "
                                          "пользователя или право \"Budgets.All\"")
                               .arg(of),
                           {}};
        case Reach::NoAccount:
            throw JobError{403,
                           QStringLiteral("Нет доступа к лицевому счёту документа %1: нужен его счёт среди счетов "
                                          "пользователя или право \"OrgAccounts.All\"")
                               .arg(of),
                           {}};
        case Reach::NoOrganisation:
            throw JobError{403,
                           QStringLiteral("Нет доступа к организации документа %1: нужна его организация среди "
                                          "организаций пользователя или право \"Orgs.All\"")
                               .arg(of),
                           {}};
        }
    }

    bool budgetAllowed(long long budgetId) const {
        if (m_s.anonymous) return false;
        if (m_s.userId < 0 || budgetId == m_s.budgetId || hasRight("Budgets.All")) return true;
        Stmt q(m_db, "SELECT 1 FROM UserBudget WHERE SysUser_Id = ? AND Budget_Id = ? AND Access_Mode > 0");
        q.bind(1, m_s.userId).bind(2, budgetId);
        return q.step();
    }

    static long long needId(const XmlElem& e, const char* name) {
        bool ok = false;
        const long long v = toId(e.attr(name), &ok);
        if (!ok)
            throw JobError{400,
                           QStringLiteral("Атрибут %1 задания %2 не является числом: \"%3\"")
                               .arg(QString::fromLatin1(name), e.name(), e.attr(name)),
                           {}};
        return v;
    }

    // --- dispatch ---
    QByteArray multiBudget(const XmlElem& root) {
        bool ok = false;
        const long long budget = toId(root.attr("BUDGET_ID"), &ok);
        if (!ok) return errorReply({400, QStringLiteral("Неверный BUDGET_ID: \"%1\"").arg(root.attr("BUDGET_ID")), {}});
        std::vector<IgnoreItem> ignores;
        XmlElem inner;
        for (const XmlElem& c : root.children()) {
            if (c.nameIs("ignore_exception"))
                ignores.push_back({c.attr("id"), c.attr("param")});
            else if (inner.isNull())
                inner = c;
        }
        if (inner.isNull()) return errorReply({400, QStringLiteral("Пустое задание MULTIBUDGET"), {}});
        if (!budgetAllowed(budget))
            return errorReply({403, QStringLiteral("Нет доступа к бюджету %1").arg(budget), {}});
        const QByteArray reply = job(inner, budget, ignoresOf(inner, ignores));
        if (reply.startsWith("error")) return reply; // errors travel unwrapped
        QByteArrayView body = reply;
        if (body.startsWith("<?xml")) body = body.sliced(body.indexOf("?>") + 2);
        QByteArray wrapped = "<MULTIBUDGET BUDGET_ID=\"" + QByteArray::number(budget) + "\">";
        wrapped += body;
        return wrapped + "</MULTIBUDGET>";
    }

    // The reply to one job, in UTF-8.
    QByteArray job(const XmlElem& e, long long budget, const std::vector<IgnoreItem>& ignores) {
        m_budget = budget;
        const QString name = e.name();
        const QString action = e.attr("action");
        if (auto fault = faultFor(e, ignores)) return *fault;
        if (m_s.anonymous && name != QLatin1String("PUBLIC"))
            return errorReply({403, QStringLiteral("Задание \"%1\" недоступно без входа в систему").arg(name), {}});
        try {
            if (name == QLatin1String("PUBLIC")) return publicJob(e, action);
            if (name == QLatin1String("EXCHVERSION")) return version();
            if (name == QLatin1String("EXCHQUERY")) return query(e, action);
            if (name == QLatin1String("EXCHACCESS")) return access(e, action).toUtf8();
            if (name == QLatin1String("DOCUMENT")) return document(e, action).toUtf8();
            if (name == QLatin1String("EXCHPDNUMBERINFO")) return numbering(e, action).toUtf8();
            if (name == QLatin1String("REFERENCE")) return reference(e, action);
            if (name == QLatin1String("EXCHARHIV")) return archive(e, action).toUtf8();
            return errorReply({404, QStringLiteral("Неизвестное задание: %1").arg(name), {}});
        } catch (const JobError& err) { return errorReply(err); } catch (const SqlError& err) {
            return errorReply({err.code(), err.message(), err.details()});
        } catch (const CommitUnknown& err) {
            // not the refusal (its error document): whether the job is
            // recorded is not known, and the client must not take it as undone
            return QByteArray("error\r\nСервер не знает, выполнено ли задание: сбой записи на диск при фиксации (") +
                   err.message.toUtf8() + ")";
        } catch (const DbError& err) { return errorReply({2, err.message, {}}); }
    }

    std::optional<QByteArray> faultFor(const XmlElem& e, const std::vector<IgnoreItem>& ignores) {
        QString text;
        bool haveText = false;
        for (FaultRule& r : m_srv.m_faults) {
            if (!r.root.isEmpty() && r.root != e.name()) continue;
            if (!r.action.isEmpty() && r.action != e.attr("action")) continue;
            if (!r.documentClass.isEmpty() && r.documentClass != e.attr("class")) continue;
            if (!r.pattern.pattern().isEmpty()) {
                if (!haveText) {
                    text = e.xml();
                    haveText = true;
                }
                if (!r.pattern.match(text).hasMatch()) continue;
            }
            if (r.kind == FaultRule::ErrorReply && r.ignorable && covered(r, ignores)) continue;
            if (r.times >= 0 && r.fired >= r.times) continue;
            if (r.matched++ < r.skip) continue;
            ++r.fired;
            switch (r.kind) {
            case FaultRule::ErrorReply:
                return errorReply(r.code, r.message, r.alterMessage, r.ignorable ? &r.ignoreParams : nullptr);
            case FaultRule::Failure:
                throw ServerError(r.message);
            case FaultRule::CloseSession: {
                m_srv.closeSession(m_s.id);
                const QString msg = qimText(8, QStringLiteral("Сессия закрыта"));
                if (r.closedAsReply) return errorReply(8, msg, {}, nullptr);
                throw ServerError(msg);
            }
            case FaultRule::RawReply:
                return r.rawReply.toUtf8();
            case FaultRule::Delay:
                QThread::msleep(unsigned(r.delayMs));
                break;
            }
        }
        return std::nullopt;
    }

    static bool covered(const FaultRule& r, const std::vector<IgnoreItem>& ignores) {
        auto has = [&](const QString& id, const QString* param) {
            for (const IgnoreItem& i : ignores)
                if (i.id == id && (!param || i.param == *param)) return true;
            return false;
        };
        if (r.ignoreParams.empty()) return has(QString::number(r.code), nullptr);
        for (const auto& [c, p] : r.ignoreParams)
            if (!has(c, &p)) return false;
        return true;
    }

    // --- PUBLIC ---
    QByteArray publicJob(const XmlElem& e, const QString& action) {
        if (action == QLatin1String("get_finyears")) {
            std::string out = "<PUBLIC>";
            Stmt q(m_db,
                   "SELECT DISTINCT FinYear FROM Budget WHERE BudgKind = 2 AND FinYear IS NOT NULL ORDER BY FinYear");
            while (q.step()) out += "<FINYEAR YEAR=\"" + escAttr(q.text(0)) + "\"/>";
            out += "</PUBLIC>";
            return QByteArray::fromStdString(out);
        }
        if (action == QLatin1String("budgetlist")) {
            const QString year = e.attr("FINYEAR").trimmed();
            std::string out = "<PUBLIC>";
            Stmt q(
                m_db,
                "SELECT Id, Caption, Parent_Id, CurDate FROM Budget WHERE BudgKind = 2 AND (?1 = '' OR FinYear = ?1) "
                "ORDER BY Id");
            q.bind(1, year);
            while (q.step()) {
                out += "<BUDGET ID=\"" + escAttr(q.text(0)) + "\" CAPTION=\"" + escAttr(q.text(1)) + "\"";
                if (!q.isNull(2)) out += " PARENT_ID=\"" + escAttr(q.text(2)) + "\"";
                out += " CURDATE=\"" + escAttr(q.text(3).left(10)) + "\"/>";
            }
            out += "</PUBLIC>";
            return QByteArray::fromStdString(out);
        }
        throw JobError{404, QStringLiteral("Неизвестное действие PUBLIC: %1").arg(action), {}};
    }

    QByteArray version() {
        const ServerOptions& o = m_srv.m_options;
        return QByteArray::fromStdString("<EXCHVERSION BUILD_VERSION=\"" + escAttr(o.buildVersion) + "\" DBTYPE=\"" +
                                      escAttr(o.dbType) + "\" QIM_VERSION=\"" + escAttr(o.qimVersion) +
                                      "\" USER_ID=\"" + std::to_string(m_s.userId) + "\"/>");
    }

    // --- EXCHQUERY ---
    QByteArray query(const XmlElem& e, const QString& action) {
        const char* guid = nullptr;
        ReplyKind kind = ReplyKind::Rows;
        if (action == QLatin1String(protocol::kQueryActionRun))
            guid = protocol::kQueryGuidRun;
        else if (action == QLatin1String(protocol::kQueryActionRunEx))
            guid = protocol::kQueryGuidRunEx;
        else if (action == QLatin1String(protocol::kQueryActionRunPack))
            guid = protocol::kQueryGuidRunPack;
        else if (action == QLatin1String(protocol::kQueryActionRunZip)) {
            guid = protocol::kQueryGuidRunZip;
            kind = ReplyKind::Zip;
        } else
            throw JobError{404, QStringLiteral("Неизвестный вид запроса: %1").arg(action), {}};
        if (e.attr("GUID").compare(QLatin1String(guid), Qt::CaseInsensitive) != 0)
            throw JobError{
                405, QStringLiteral("Неверный идентификатор вида запроса %1: \"%2\"").arg(action, e.attr("GUID")), {}};

        std::vector<QueryParam> params;
        // Each list read in one pass: a job may carry tens of thousands of
        // values. The k-th value is PARAMk (TYPEk), k written as a number is.
        const auto byNumber = [](const XmlElem& el, QLatin1StringView prefix) {
            std::vector<std::pair<QString, QString>> attrs = el.attrs();
            std::vector<const QString*> r(attrs.size() + 2, nullptr);
            for (const auto& [name, value] : attrs) {
                const int k = numberAfter(name, prefix);
                if (k > 0 && size_t(k) < r.size()) r[size_t(k)] = &value;
            }
            return std::pair(std::move(attrs), std::move(r));
        };
        const auto [dataAttrs, data] = byNumber(e.firstChild("PARAMDATA"), QLatin1StringView("PARAM"));
        const auto [typeAttrs, types] = byNumber(e.firstChild("PARAMTYPE"), QLatin1StringView("TYPE"));
        for (int k = 1;; ++k) {
            const QString* p = size_t(k) < data.size() ? data[size_t(k)] : nullptr;
            const QString* tp = size_t(k) < types.size() ? types[size_t(k)] : nullptr;
            const bool hasP = p != nullptr;
            const bool hasT = tp != nullptr;
            if (!hasP && !hasT) break;
            if (hasP != hasT)
                throw JobError{101, QStringLiteral("Параметр %1 задан без типа или тип без значения").arg(k), {}};
            bool ok = false;
            const int t = tp->toInt(&ok);
            if (!ok || t < 0 || t > 4)
                throw JobError{101, QStringLiteral("Неизвестный тип параметра %1: \"%2\"").arg(k).arg(*tp), {}};
            params.push_back({t, *p});
        }
        long long limit = -1;
        if (action == QLatin1String(protocol::kQueryActionRunEx)) {
            const XmlElem ex = e.firstChild("PARAMDATAEX");
            if (ex.hasAttr("ROWCOUNT")) {
                bool ok = false;
                limit = ex.attr("ROWCOUNT").trimmed().toLongLong(&ok);
                if (!ok || limit < 0)
                    throw JobError{
                        101, QStringLiteral("Неверное значение ROWCOUNT: \"%1\"").arg(ex.attr("ROWCOUNT")), {}};
            }
        }
        const QString sql = e.cdataText();
        if (sql.trimmed().isEmpty()) throw JobError{100, QStringLiteral("Пустой текст запроса"), {}};
        std::string out;
        SqlRunner(m_db, m_srv.m_options.queryTimeoutMs, m_srv.m_statements.get(), m_srv.m_options.queryReplyBytes)
            .run(sql, params, kind, limit, out);
        return QByteArray(out.data(), qsizetype(out.size()));
    }

    // --- EXCHACCESS ---
    int accessMode(long long documentClass) const {
        if (m_s.userId < 0) return 3;
        Stmt q(m_db, "SELECT AccessMode FROM DocClassAccess WHERE SysUser_Id = ? AND DocumentClass_Id = ?");
        q.bind(1, m_s.userId).bind(2, documentClass);
        return q.step() ? int(q.i64(0)) : 3;
    }

    QString access(const XmlElem& e, const QString& action) {
        const long long cls = needId(e, "DOCUMENTCLASS_ID");
        if (action == QLatin1String("documentaccessmode"))
            return QStringLiteral("<EXCHACCESS ACCESSMODE=\"%1\"/>").arg(accessMode(cls));
        if (action == QLatin1String("documentaction")) {
            const long long status = needId(e, "STATUS");
            bool allowed = accessMode(cls) >= 2;
            if (allowed) {
                Stmt q(m_db,
                       "SELECT Allowed FROM DocActionRule WHERE DocumentClass_Id = ? AND Status = ? AND Action = ?");
                q.bind(1, cls).bind(2, status).bind(3, e.attr("ACTION"));
                if (q.step()) allowed = q.i64(0) != 0;
            }
            return QStringLiteral("<EXCHACCESS ACTIONSTATE=\"%1\"/>")
                .arg(allowed ? QStringLiteral("true") : QStringLiteral("false"));
        }
        throw JobError{404, QStringLiteral("Неизвестное действие EXCHACCESS: %1").arg(action), {}};
    }

    // --- DOCUMENT ---
    struct Row {
        long long id = 0, version = 0, documentId = 0, cls = 0, status = 0, budget = 0;
        double amount = 0;
        QString docNumber;
    };

    std::optional<Row> payOrder(long long id) const {
        Stmt q(m_db, "SELECT Id, Version, Document_Id, DocumentClass_Id, DispStatus_Id, Budget_Id, Amount, Doc_Number "
                     "FROM PayOrder WHERE Id = ?");
        q.bind(1, id);
        if (!q.step()) return std::nullopt;
        Row r;
        r.id = q.i64(0);
        r.version = q.i64(1);
        r.documentId = q.i64(2);
        r.cls = q.i64(3);
        r.status = q.i64(4);
        r.budget = q.i64(5);
        r.amount = q.dbl(6);
        r.docNumber = q.text(7);
        return r;
    }

    Row checkedRow(const XmlElem& e, long long cls) const {
        const long long id = needId(e, "ID");
        auto r = payOrder(id);
        if (!r || r->cls != cls || r->status == -1)
            throw JobError{202, QStringLiteral("Документ %1 класса %2 не найден").arg(id).arg(cls), {}};
        bool ok = false;
        const long long v = toId(e.attr("VERSION"), &ok);
        if (!ok || v != r->version)
            throw JobError{201,
                           QStringLiteral("Документ %1 изменён другим пользователем (версия %2, ожидалась %3)")
                               .arg(id)
                               .arg(r->version)
                               .arg(e.attr("VERSION")),
                           {}};
        if (!budgetAllowed(r->budget))
            throw JobError{403, QStringLiteral("Нет доступа к бюджету документа %1").arg(id), {}};
        checkDocumentReach(r->cls, id);
        return *r;
    }

    void bump(long long payOrderId, long long status, const QString& carryDate = {}) {
        Stmt u(m_db, "UPDATE PayOrder SET DispStatus_Id = ?, Version = Version + 1, "
                     "Carry_Date = coalesce(?, Carry_Date) WHERE Id = ?");
        u.bind(1, status).bind(2, carryDate.isEmpty() ? QString() : carryDate).bind(3, payOrderId);
        u.exec();
        Stmt d(m_db, "UPDATE Document SET DispStatus_Id = ?, Version = coalesce(Version, 0) + 1 "
                     "WHERE Id = (SELECT Document_Id FROM PayOrder WHERE Id = ?)");
        d.bind(1, status).bind(2, payOrderId);
        d.exec();
    }

    // The live statement attachment (class 5) of an order, if any.
    std::optional<Row> attachmentOf(const Row& order) const {
        Stmt q(m_db, "SELECT L.Id FROM Document D JOIN PayOrder L ON L.Document_Id = D.Id AND L.DocumentClass_Id = 5 "
                     "WHERE D.Parent_Id = ? AND D.DispStatus_Id > -1 ORDER BY D.Id DESC LIMIT 1");
        q.bind(1, order.documentId);
        if (!q.step()) return std::nullopt;
        return payOrder(q.i64(0));
    }

    Row spawn(const Row& order, bool finish, const XmlElem& e) {
        if (order.status != 16)
            throw JobError{
                203,
                QStringLiteral("Документ %1 в статусе %2 не ожидает обработки").arg(order.id).arg(order.status),
                {}};
        if (attachmentOf(order))
            throw JobError{203, QStringLiteral("У документа %1 уже есть выписка").arg(order.id), {}};
        const QString carry = normaliseDate(e.attr("CARRY_DATE"));
        const QString bank = normaliseDate(e.attr("BANK_DATE"));
        const long long status = finish ? 1 : 11;
        Stmt d(m_db, "INSERT INTO Document (Parent_Id, DocumentClass_Id, DispStatus_Id, Amount, Carry_Date, Version) "
                     "VALUES (?, 5, ?, ?, ?, 1)");
        d.bind(1, order.documentId).bind(2, status).bind(3, order.amount).bind(4, carry.isEmpty() ? QString() : carry);
        d.exec();
        const long long docId = sqlite3_last_insert_rowid(m_db);
        Stmt l(m_db,
               "INSERT INTO PayOrder (Version, Document_Id, DocumentClass_Id, DispStatus_Id, ExtStatus_Id, Budget_Id, "
               "Doc_Number, Doc_Date, Amount, Remark, Carry_Date) VALUES (1, ?, 5, ?, 0, ?, ?, ?, ?, ?, ?)");
        l.bind(1, docId)
            .bind(2, status)
            .bind(3, order.budget)
            .bind(4, order.docNumber)
            .bind(5, bank.isEmpty() ? QString() : bank)
            .bind(6, order.amount)
            .bind(7, e.hasAttr("REMARK") ? e.attr("REMARK") : QString())
            .bind(8, carry.isEmpty() ? QString() : carry);
        l.exec();
        const long long lid = sqlite3_last_insert_rowid(m_db);
        // The reason of a refusal is the order's remark as well: the
        // reconciliation grids read it from the order.
        Stmt v(m_db, "UPDATE PayOrder SET Version = Version + 1, Remark = coalesce(?, Remark) WHERE Id = ?");
        v.bind(1, !finish && e.hasAttr("REMARK") ? e.attr("REMARK") : QString()).bind(2, order.id);
        v.exec();
        return *payOrder(lid);
    }

    static QString docReply(long long id, long long version) {
        return QStringLiteral("<DOCUMENT ID=\"%1\" VERSION=\"%2\"/>").arg(id).arg(version);
    }

    QString document(const XmlElem& e, const QString& action) {
        bool ok = false;
        const long long cls = e.attr("class").trimmed().toLongLong(&ok);
        if (!ok) throw JobError{400, QStringLiteral("Не указан класс документа"), {}};
        if (accessMode(cls) < 2)
            throw JobError{403, QStringLiteral("Нет прав на изменение документов класса %1").arg(cls), {}};
        Transaction t(m_db);
        QString reply;
        if (action == QLatin1String("insert") || action == QLatin1String("spawn_money_transfer_order") ||
            action == QLatin1String("spawn_payincorder")) {
            reply = insertDocument(e, cls);
        } else if (action == QLatin1String("spawn_finish") || action == QLatin1String("spawn_decline")) {
            const Row order = checkedRow(e, cls);
            const Row l = spawn(order, action == QLatin1String("spawn_finish"), e);
            reply = docReply(l.id, l.version);
        } else if (action == QLatin1String("user_commit") || action == QLatin1String("user_decline")) {
            const bool commit = action == QLatin1String("user_commit");
            Row order = checkedRow(e, cls);
            auto link = attachmentOf(order);
            if (!link) {
                if (!e.hasAttr("BANK_DATE"))
                    throw JobError{203, QStringLiteral("У документа %1 нет выписки").arg(order.id), {}};
                spawn(order, commit, e);
                link = attachmentOf(order);
            }
            if (order.status != 16)
                throw JobError{
                    203, QStringLiteral("Документ %1 в статусе %2 нельзя сверить").arg(order.id).arg(order.status), {}};
            Stmt c(m_db, "SELECT Carry_Date FROM PayOrder WHERE Id = ?");
            c.bind(1, link->id);
            c.step();
            bump(order.id, commit ? 10 : 7, c.text(0));
            order = *payOrder(order.id);
            reply = docReply(order.id, order.version);
        } else if ((action == QLatin1String("delete") || action == QLatin1String("cancel")) && cls == 5) {
            const Row l = checkedRow(e, 5);
            Stmt p(m_db, "SELECT O.Id FROM Document D JOIN PayOrder O ON O.Document_Id = D.Parent_Id "
                         "WHERE D.Id = ? AND O.DocumentClass_Id IN (13, 24)");
            p.bind(1, l.documentId);
            const long long orderId = p.step() ? p.i64(0) : 0;
            bump(l.id, -1);
            if (orderId) {
                const Row order = *payOrder(orderId);
                if (order.status == 7 || order.status == 10 || order.status == 16) bump(orderId, 16);
                // A refusal taken back takes its reason off the order (a remark of the order's own stays).
                if (l.status == 11) {
                    Stmt r(m_db, "UPDATE PayOrder SET Remark = NULL WHERE Id = ? AND Remark = "
                                 "(SELECT Remark FROM PayOrder WHERE Id = ?)");
                    r.bind(1, orderId).bind(2, l.id);
                    r.exec();
                }
            }
            reply = docReply(l.id, payOrder(l.id)->version);
        } else if (action == QLatin1String("delete")) {
            const Row r = checkedRow(e, cls);
            bump(r.id, -1);
            reply = docReply(r.id, payOrder(r.id)->version);
        } else {
            throw JobError{404, QStringLiteral("Неизвестное действие над документом: %1").arg(action), {}};
        }
        // a trial (TRIAL="1") answers as the job would and keeps nothing: a
        // load asks so whether it may load a statement whole
        if (e.attr("TRIAL") != QLatin1String("1")) t.commit();
        return reply;
    }

    QString insertDocument(const XmlElem& e, long long cls) {
        const QString table = tableOfClass(int(cls));
        if (table.isEmpty()) throw JobError{400, QStringLiteral("Неизвестный класс документа %1").arg(cls), {}};
        // Column names come from the job: only existing columns are accepted.
        const QStringList& columns = m_srv.columnsOf(table);
        auto column = [&](const QString& n) -> QString {
            for (const QString& c : columns)
                if (c.compare(n, Qt::CaseInsensitive) == 0) return c;
            return {};
        };
        static const QStringList reserved = {QStringLiteral("ID"),          QStringLiteral("VERSION"),
                                             QStringLiteral("DOCUMENT_ID"), QStringLiteral("DOCUMENTCLASS_ID"),
                                             QStringLiteral("ACTION"),      QStringLiteral("CLASS"),
                                             QStringLiteral("SYSTEM_FLAG"), QStringLiteral("UNIQUE_BY"),
                                             QStringLiteral("TRIAL")};
        // A document starts in its class's first state: where it goes from
        // there is the server's to say, never the job's.
        static const QStringList workflow = {QStringLiteral("DISPSTATUS_ID"), QStringLiteral("EXTSTATUS_ID"),
                                             QStringLiteral("CARRY_STATUS")};
        QStringList names;
        QStringList values;
        for (const auto& [n, v] : e.attrs()) {
            if (reserved.contains(n.toUpper())) continue;
            if (workflow.contains(n.toUpper()))
                throw JobError{403,
                               QStringLiteral("Состояние документа задаёт сервер: поле %1 в задании не принимается")
                                   .arg(n),
                               {}};
            const QString c = column(n);
            if (c.isEmpty()) throw JobError{400, QStringLiteral("В таблице %1 нет поля %2").arg(table, n), {}};
            if (names.contains(c)) continue;
            names += c;
            values += v;
        }
        auto valueOf = [&](const char* n) {
            const qsizetype i = names.indexOf(QString::fromLatin1(n));
            return i < 0 ? QString() : values[i];
        };
        if (valueOf("Budget_Id").isEmpty()) {
            names += QStringLiteral("Budget_Id");
            values += QString::number(m_budget);
        }
        if (!budgetAllowed(valueOf("Budget_Id").toLongLong()))
            throw JobError{403, QStringLiteral("Нет доступа к бюджету %1").arg(valueOf("Budget_Id")), {}};
        names += QStringLiteral("DispStatus_Id");
        values += cls == 24 ? QStringLiteral("9") : QStringLiteral("13"); // "Не сверен", "Новый"
        if (!column(QStringLiteral("ExtStatus_Id")).isEmpty()) {
            names += QStringLiteral("ExtStatus_Id");
            values += QStringLiteral("0");
        }
        if (e.hasAttr("UNIQUE_BY"))
            if (const auto existing = liveTwin(e.attr("UNIQUE_BY"), table, cls, names, values, column)) {
                checkDocumentReach(cls, existing->first); // named only to one who may reach it
                return QStringLiteral("<DOCUMENT ID=\"%1\" VERSION=\"%2\" EXISTS=\"1\"/>")
                    .arg(existing->first)
                    .arg(existing->second);
            }
        Stmt d(m_db, "INSERT INTO Document (Parent_Id, DocumentClass_Id, DispStatus_Id, Amount, Carry_Date, Version) "
                     "VALUES (NULL, ?, ?, ?, NULL, 1)");
        d.bind(1, cls)
            .bind(2, valueOf("DispStatus_Id").toLongLong())
            .bind(3, valueOf("Amount").replace(QLatin1Char(','), QLatin1Char('.')).toDouble());
        d.exec();
        const long long docId = sqlite3_last_insert_rowid(m_db);
        QStringList marks;
        for (int i = 0; i < names.size() + 3; ++i) marks += QStringLiteral("?");
        Stmt ins(m_db, QStringLiteral("INSERT INTO %1 (%2, Version, Document_Id, DocumentClass_Id) VALUES (%3)")
                           .arg(table, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
        for (int k = 0; k < names.size(); ++k) {
            const int i = k + 1; // parameters are numbered from 1
            const QString type = columnType(names[k]);
            QString v = values[k];
            if (v.isEmpty())
                ins.bindNull(i);
            else if (type == QLatin1String("INTEGER") &&
                     QRegularExpression(QStringLiteral("^-?\\d{1,18}$")).match(v.trimmed()).hasMatch())
                ins.bind(i, v.trimmed().toLongLong());
            else if (type == QLatin1String("REAL")) {
                bool ok = false;
                const double dv = v.replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
                if (!ok)
                    throw JobError{
                        400, QStringLiteral("Поле %1: \"%2\" не является числом").arg(names[k], values[k]), {}};
                ins.bind(i, dv);
            } else if (names[k].endsWith(QLatin1String("_Date"), Qt::CaseInsensitive) ||
                       names[k].compare(QLatin1String("Doc_Date"), Qt::CaseInsensitive) == 0) {
                const QString dn = normaliseDate(v);
                ins.bind(i, dn.isEmpty() ? v : dn);
            } else
                ins.bind(i, v);
        }
        const int tail = int(names.size()) + 1; // Version, Document_Id, DocumentClass_Id follow the columns
        ins.bind(tail, 1LL).bind(tail + 1, docId).bind(tail + 2, cls);
        ins.exec();
        const long long id = sqlite3_last_insert_rowid(m_db);
        // the document as made must be one the user may reach (the job's
        // transaction takes it back otherwise)
        checkDocumentReach(cls, id);
        return docReply(id, 1);
    }

    // The live document of the class whose fields named in fields (a comma list)
    // hold the values of the insert being made (a field the insert leaves out
    // counts as empty): its id and version, or none. Run inside the insert's
    // write transaction, so two jobs that insert one document at once find
    // each other's. Money is the same to the kopeck, dates as dates, and an
    // empty text is the same as none.
    std::optional<std::pair<long long, long long>> liveTwin(const QString& fields, const QString& table, long long cls,
                                                            const QStringList& names, const QStringList& values,
                                                            const std::function<QString(const QString&)>& column) {
        QStringList where = {QStringLiteral("DocumentClass_Id = ?"), QStringLiteral("DispStatus_Id > -1")};
        QVariantList binds = {cls};
        for (const QString& field : fields.split(u',', Qt::SkipEmptyParts)) {
            const QString c = column(field.trimmed());
            if (c.isEmpty())
                throw JobError{400, QStringLiteral("В таблице %1 нет поля %2").arg(table, field.trimmed()), {}};
            const qsizetype i = names.indexOf(c);
            QString v = i < 0 ? QString() : values[i].trimmed();
            const QString type = columnType(c);
            if (type == QLatin1String("REAL") || type == QLatin1String("INTEGER")) {
                if (v.isEmpty()) {
                    where += c + QStringLiteral(" IS NULL");
                    continue;
                }
                bool ok = false;
                const double n = v.replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
                if (!ok) throw JobError{400, QStringLiteral("Поле %1: \"%2\" не является числом").arg(c, values[i]), {}};
                where += QStringLiteral("Abs(%1 - ?) < 0.005").arg(c);
                binds += n;
            } else {
                if (c.endsWith(QLatin1String("_Date"), Qt::CaseInsensitive) && !v.isEmpty()) {
                    const QString dn = normaliseDate(v);
                    if (!dn.isEmpty()) v = dn;
                }
                // so that the column's index serves it: an empty text is the same as none
                if (v.isEmpty()) {
                    where += QStringLiteral("(%1 IS NULL OR %1 = '')").arg(c);
                    continue;
                }
                where += c + QStringLiteral(" = ?");
                binds += v;
            }
        }
        Stmt q(m_db, QStringLiteral("SELECT Id, Version FROM %1 WHERE %2 ORDER BY Id LIMIT 1")
                         .arg(table, where.join(QStringLiteral(" AND "))));
        for (int k = 0; k < binds.size(); ++k) {
            if (binds[k].typeId() == QMetaType::Double)
                q.bind(k + 1, binds[k].toDouble());
            else if (binds[k].typeId() == QMetaType::LongLong)
                q.bind(k + 1, binds[k].toLongLong());
            else
                q.bind(k + 1, binds[k].toString());
        }
        if (!q.step()) return std::nullopt;
        return std::make_pair(q.i64(0), q.i64(1));
    }

    // --- EXCHPDNUMBERINFO ---
    QString numbering(const XmlElem& e, const QString& action) {
        if (action != QLatin1String("getData"))
            throw JobError{404, QStringLiteral("Неизвестное действие EXCHPDNUMBERINFO: %1").arg(action), {}};
        const long long budget = needId(e, "BUDGET");
        const long long count = needId(e, "DOC_COUNT");
        const QString date = normaliseDate(e.attr("OPER_DATE"));
        if (date.isEmpty() || count < 0) throw JobError{400, QStringLiteral("Неверные данные задания нумерации"), {}};
        // a packet's documents: as many as one packet may hold, no more
        constexpr long long kMostDocuments = 1000000;
        if (count > kMostDocuments)
            throw JobError{400,
                           QStringLiteral("Неверные данные задания нумерации: документов в пакете %1, не больше %2")
                               .arg(count)
                               .arg(kMostDocuments),
                           {}};
        if (!budgetAllowed(budget))
            throw JobError{403, QStringLiteral("Нет доступа к бюджету %1").arg(budget), {}};
        const QString format = e.attr("FORMAT");
        Transaction t(m_db);
        Stmt up(
            m_db,
            "INSERT INTO ExchNumbering (Budget_Id, Oper_Date, Format, LastPacket, LastDoc) VALUES (?1, ?2, ?3, 0, 0) "
            "ON CONFLICT (Budget_Id, Oper_Date, Format) DO NOTHING");
        up.bind(1, budget).bind(2, date.left(10)).bind(3, format);
        up.exec();
        Stmt q(m_db, "UPDATE ExchNumbering SET LastPacket = LastPacket + 1, LastDoc = LastDoc + ?4 "
                     "WHERE Budget_Id = ?1 AND Oper_Date = ?2 AND Format = ?3 RETURNING LastPacket, LastDoc - ?4 + 1");
        q.bind(1, budget).bind(2, date.left(10)).bind(3, format).bind(4, count);
        q.step();
        const long long portion = q.i64(0);
        const long long start = q.i64(1);
        q.reset();
        t.commit();
        return QStringLiteral("<EXCHPDNUMBERINFO PORTION=\"%1\" START_DOC_NUMBER=\"%2\"/>").arg(portion).arg(start);
    }

    // --- REFERENCE ---
    QByteArray reference(const XmlElem& e, const QString& action) {
        if (e.attr("ref_name") != QLatin1String("SYSPARAM") || action != QLatin1String("load"))
            throw JobError{
                404, QStringLiteral("Неизвестный справочник или действие: %1 %2").arg(e.attr("ref_name"), action), {}};
        std::string out = "<REFERENCE>";
        for (const XmlElem& c : e.children()) {
            if (c.name() != QLatin1String("SYSPARAM")) continue;
            Stmt q(m_db, "SELECT Value FROM SysParam WHERE Name = ?");
            q.bind(1, c.attr("NAME"));
            if (q.step()) {
                std::string v;
                const QByteArray b = q.text(0).toUtf8();
                appendXmlAttrEscaped(v, b.constData(), size_t(b.size()));
                out += "<SYSPARAM NAME=\"" + escAttr(c.attr("NAME")) + "\">" + v + "</SYSPARAM>";
            }
        }
        out += "</REFERENCE>";
        return QByteArray::fromStdString(out);
    }

    // --- EXCHARHIV ---
    // What an archive job's answer names the packet it answers by: the
    // format, date and budget the job named, as it named them (the number
    // follows).
    static QString packetNamed(const XmlElem& e) {
        QString named;
        for (const char* a : {"EXCH_NAME", "EXCH_DATE", "EXCH_BUDGET"})
            if (e.hasAttr(a))
                named += QStringLiteral(" %1=\"%2\"").arg(QLatin1StringView(a), QString::fromStdString(escAttr(e.attr(a))));
        return named;
    }

    QString archive(const XmlElem& e, const QString& action) {
        if (action == QLatin1String("move")) {
            Transaction t(m_db);
            long long count = 0;
            movePacket(e, count);
            resetStatements();
            t.commit();
            return QStringLiteral("<EXCHARHIV action=\"move\"%1 EXCH_PACKET=\"%2\" COUNT=\"%3\"/>")
                .arg(packetNamed(e), QString::fromStdString(escAttr(e.attr("EXCH_PACKET"))))
                .arg(count);
        }
        if (action == QLatin1String("rest")) {
            Transaction t(m_db);
            long long count = 0;
            Stmt* restore = nullptr;
            // the packet the rows were read in is its format, date and number
            // (its budget is its documents'): a job that names the format and
            // the date holds every row's record in force to all of them
            const QString packetName = e.attr("EXCH_NAME");
            const QString packetDate = normaliseDate(e.attr("EXCH_DATE")).left(10);
            for (const XmlElem& r : e.children()) {
                if (!r.nameIs("ROW")) continue;
                const auto [ref, cls, statements, state, version] = documentOfRow(r);
                (void)state;
                (void)version;
                // A restore that names its packet restores that packet's
                // record only: a window read before the document was restored
                // and unloaded again must not bring back its later record.
                bool named = false;
                const long long packet = toId(r.attr("EXCH_PACKET"), &named);
                if (named) {
                    Stmt& ex = statement(m_recorded, kRecordInForce);
                    ex.bind(1, ref).bind(2, cls);
                    if (ex.step() && (ex.i64(2) != packet ||
                                      (!packetName.isEmpty() && ex.text(0) != packetName) ||
                                      (!packetDate.isEmpty() && normaliseDate(ex.text(1)).left(10) != packetDate)))
                        throw JobError{302,
                                       QStringLiteral("Документ %1 выгружен позже в пакете %2 от %3; восстановление "
                                                      "из пакета %4%5 отклонено")
                                           .arg(ref)
                                           .arg(ex.i64(2))
                                           .arg(ex.text(1))
                                           .arg(r.attr("EXCH_PACKET"))
                                           .arg(packetDate.isEmpty() ? QString() : QStringLiteral(" от ") + packetDate),
                                       {}};
                }
                Stmt& u = statement(
                    restore, "UPDATE Exch_Document SET Exch_Restore = (SELECT coalesce(max(Exch_Restore), 0) + 1 "
                             "FROM Exch_Document WHERE Exch_DocumentRef = ?1 AND Exch_ClassRef = ?2), "
                             "Exch_Restore_UserRef = ?3 "
                             "WHERE Exch_DocumentRef = ?1 AND Exch_ClassRef = ?2 AND Exch_Restore = 0");
                u.bind(1, ref).bind(2, cls).bind(3, m_s.userId);
                u.exec();
                if (sqlite3_changes(m_db) == 0) continue;
                ++count;
                Stmt& d =
                    statement(statements->restored,
                              QStringLiteral("UPDATE %1 SET ExtStatus_Id = 0 WHERE Id = ?").arg(statements->table));
                d.bind(1, ref);
                d.exec();
            }
            resetStatements();
            t.commit();
            QString named = packetNamed(e);
            if (e.hasAttr("EXCH_PACKET"))
                named += QStringLiteral(" EXCH_PACKET=\"%1\"").arg(QString::fromStdString(escAttr(e.attr("EXCH_PACKET"))));
            return QStringLiteral("<EXCHARHIV action=\"rest\"%1 COUNT=\"%2\"/>").arg(named).arg(count);
        }
        throw JobError{404, QStringLiteral("Неизвестное действие EXCHARHIV: %1").arg(action), {}};
    }

    // The statements an archive job runs on the documents of one class.
    struct ClassStatements {
        QString table;
        Stmt* budget = nullptr;   // the document's budget
        Stmt* moved = nullptr;    // its exchange state set when recorded
        Stmt* restored = nullptr; // and cleared when restored
    };

    struct DocumentOfRow {
        long long ref;
        long long cls;
        ClassStatements* statements;
        long long state; // DispStatus_Id (0 when not set)
        QString version; // Version as stored (empty when not set)
    };

    static constexpr const char* kRecordInForce =
        "SELECT Exch_Name, Exch_Date, Exch_Packet FROM Exch_Document "
        "WHERE Exch_DocumentRef = ? AND Exch_ClassRef = ? AND Exch_Restore = 0";

    // The document a row names by EXCH_DOCUMENTREF and EXCH_CLASSREF, with the
    // statements of its class; the document must exist in a budget the user may reach.
    DocumentOfRow documentOfRow(const XmlElem& r) {
        DocumentOfRow d{needId(r, "EXCH_DOCUMENTREF"), needId(r, "EXCH_CLASSREF"), nullptr, 0, {}};
        auto known = m_classes.find(d.cls);
        if (known == m_classes.end()) {
            ClassStatements c;
            c.table = tableOfClass(int(d.cls));
            if (c.table.isEmpty()) throw JobError{301, QStringLiteral("Неизвестный класс документа %1").arg(d.cls), {}};
            known = m_classes.emplace(d.cls, std::move(c)).first;
        }
        d.statements = &known->second;
        checkDocumentBudget(*d.statements, d.cls, d.ref, d.state, d.version);
        return d;
    }

    // The budget of a document (-1 when its class or the document is not known).
    long long budgetOfDocument(long long cls, long long ref) {
        const QString table = tableOfClass(int(cls));
        if (table.isEmpty()) return -1;
        Stmt q(m_db, QStringLiteral("SELECT Budget_Id FROM %1 WHERE Id = ?").arg(table));
        q.bind(1, ref);
        return q.step() ? q.i64(0) : -1;
    }

    void checkDocumentBudget(ClassStatements& c, long long cls, long long ref, long long& state, QString& version) {
        Stmt& q = statement(c.budget, QStringLiteral("SELECT Budget_Id, coalesce(DispStatus_Id, 0), Version FROM %1 "
                                                     "WHERE Id = ?")
                                          .arg(c.table));
        q.bind(1, ref);
        if (!q.step()) throw JobError{301, QStringLiteral("Документ %1 (%2) не найден").arg(ref).arg(c.table), {}};
        const long long budget = q.i64(0);
        state = q.i64(1);
        version = q.text(2);
        auto known = m_budgetAllowed.find(budget);
        if (known == m_budgetAllowed.end()) known = m_budgetAllowed.emplace(budget, budgetAllowed(budget)).first;
        if (!known->second) throw JobError{403, QStringLiteral("Нет доступа к бюджету документа %1").arg(ref), {}};
        checkDocumentReach(cls, ref);
    }

    // The statements of one job, prepared once: an archive job walks
    // thousands of rows. Each is reset when taken again.
    Stmt& statement(const QString& sql) {
        std::unique_ptr<Stmt>& st = m_statements[sql];
        if (st)
            st->reset();
        else
            st = std::make_unique<Stmt>(m_db, sql);
        return *st;
    }
    // The same, remembered in kept: its text is made and looked up only the
    // first time.
    template <typename Sql> Stmt& statement(Stmt*& kept, const Sql& sql) {
        if (!kept) return *(kept = &statement(QString(sql)));
        kept->reset();
        return *kept;
    }
    void resetStatements() {
        for (auto& [sql, st] : m_statements) st->reset();
    }

    // A text bound as it is bound from a QString (a null one as NULL),
    // converted once for all rows.
    struct BoundText {
        explicit BoundText(const QString& s) : isNull(s.isNull()), utf8(s.toUtf8()) {}
        void bind(Stmt& st, int i) const {
            if (isNull)
                st.bindNull(i);
            else
                sqlite3_bind_text(st.raw(), i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
        bool isNull;
        QByteArray utf8;
    };

    void movePacket(const XmlElem& packet, long long& count) {
        const QString name = packet.attr("EXCH_NAME");
        const QString date = normaliseDate(packet.attr("EXCH_DATE")).left(10);
        const BoundText boundName(name), boundDate(date);
        bool ok = false;
        const long long number = toId(packet.attr("EXCH_PACKET"), &ok);
        // The documents of this packet's rows, each once: a row repeated is
        // recorded and counted once.
        std::set<std::pair<long long, long long>> rows;
        for (const XmlElem& r : packet.children()) {
            if (!r.hasAttr("EXCH_DOCUMENTREF") || r.nameIs("EXCHARHIV") || r.nameIs("EXCHQUERY")) continue;
            bool refOk = false, clsOk = false;
            const long long ref = toId(r.attr("EXCH_DOCUMENTREF"), &refOk);
            const long long cls = toId(r.attr("EXCH_CLASSREF"), &clsOk);
            if (refOk && clsOk) rows.insert({ref, cls});
        }
        // A packet is its format, date, budget and number (numbering is per
        // budget): a number the day's archive holds for other documents of
        // the packet's budget is another packet, and recording more under
        // it would publish a second packet of that name. Another budget's
        // packet of the same number is not this one.
        if (ok && !date.isEmpty() && !rows.empty()) {
            std::set<long long> budgets;
            for (const auto& [ref, cls] : rows) budgets.insert(budgetOfDocument(cls, ref));
            Stmt& held = statement(m_packetHeld, "SELECT Exch_DocumentRef, Exch_ClassRef FROM Exch_Document "
                                                 "WHERE Exch_Name = ? AND Exch_Date = ? AND Exch_Packet = ? "
                                                 "AND Exch_Restore = 0");
            boundName.bind(held, 1);
            boundDate.bind(held, 2);
            held.bind(3, number);
            std::vector<std::pair<long long, long long>> others;
            while (held.step())
                if (!rows.count({held.i64(0), held.i64(1)})) others.push_back({held.i64(0), held.i64(1)});
            held.reset();
            for (const auto& [ref, cls] : others)
                if (budgets.count(budgetOfDocument(cls, ref)))
                    throw JobError{304,
                                   QStringLiteral("Пакет %1 от %2 формата %3 уже записан в архив с другими документами")
                                       .arg(number)
                                       .arg(date, name),
                                   {}};
        }
        std::set<std::pair<long long, long long>> done;
        for (const XmlElem& r : packet.children()) {
            if (r.nameIs("EXCHARHIV") || r.nameIs("EXCHQUERY")) { // collected packets
                movePacket(r, count);
                continue;
            }
            if (!r.hasAttr("EXCH_DOCUMENTREF")) continue;
            if (!ok || date.isEmpty()) throw JobError{301, QStringLiteral("Не указаны номер или дата пакета"), {}};
            const auto [ref, cls, statements, state, version] = documentOfRow(r);
            if (!done.insert({ref, cls}).second) continue; // the same row again
            Stmt& ex = statement(m_recorded, kRecordInForce);
            ex.bind(1, ref).bind(2, cls);
            if (ex.step()) {
                // The same packet recorded again (a run killed after the
                // record sends it anew): it is recorded, and said so.
                if (ex.text(0) == name && ex.text(1) == date && ex.i64(2) == number) {
                    ++count;
                    continue;
                }
                throw JobError{302,
                               QStringLiteral("Документ %1 уже выгружен в пакете %2 от %3")
                                   .arg(ref)
                                   .arg(ex.i64(2))
                                   .arg(ex.text(1)),
                               {}};
            }
            // A document deleted, or changed since the client read it, is
            // not recorded: the client would send what is no longer so.
            if (state == -1)
                throw JobError{203, QStringLiteral("Документ %1 удалён: его нельзя выгрузить").arg(ref), {}};
            bool sentOk = false, storedOk = false;
            const long long sent = toId(r.attr("VERSION"), &sentOk);
            const long long stored = toId(version, &storedOk);
            if (sentOk && storedOk && sent != stored)
                throw JobError{201,
                               QStringLiteral("Документ %1 изменён другим пользователем (версия %2, ожидалась %3)")
                                   .arg(ref)
                                   .arg(version, r.attr("VERSION")),
                               {}};
            bool numOk = false;
            const long long docNumber = toId(r.attr("EXCH_NUMBER"), &numOk);
            Stmt& ins = statement(
                m_record, "INSERT INTO Exch_Document (Exch_Name, Exch_Date, Exch_Packet, Exch_Number, "
                          "Exch_DocumentRef, Exch_ClassRef, Exch_Restore, Exch_Create_UserRef) VALUES (?, ?, ?, "
                          "?, ?, ?, 0, ?)");
            boundName.bind(ins, 1);
            boundDate.bind(ins, 2);
            ins.bind(3, number);
            if (numOk)
                ins.bind(4, docNumber);
            else
                ins.bindNull(4);
            ins.bind(5, ref).bind(6, cls).bind(7, m_s.userId);
            ins.exec();
            Stmt& d = statement(statements->moved,
                                QStringLiteral("UPDATE %1 SET ExtStatus_Id = 1 WHERE Id = ?").arg(statements->table));
            d.bind(1, ref);
            d.exec();
            ++count;
        }
    }

    StandInServer& m_srv;
    sqlite3* m_db;
    Session& m_s;
    long long m_budget = 0;
    std::map<QString, std::unique_ptr<Stmt>> m_statements;
    std::map<long long, bool> m_budgetAllowed;
    mutable std::optional<ReachRights> m_rights;  // the user's ".All" rights, asked once a job
    mutable std::unique_ptr<ReachCache> m_reach; // the statements of the reach verdicts
    std::map<long long, ClassStatements> m_classes; // by document class
    Stmt* m_recorded = nullptr;                     // a document's earlier record
    Stmt* m_packetHeld = nullptr;                   // the documents a packet number holds
    Stmt* m_record = nullptr;                       // its record
};

const QStringList& StandInServer::columnsOf(const QString& table) {
    auto known = m_columns.find(table);
    if (known == m_columns.end()) {
        QStringList columns;
        Stmt q(m_db, QStringLiteral("SELECT name FROM pragma_table_info(?)"));
        q.bind(1, table);
        while (q.step()) columns += q.text(0);
        known = m_columns.emplace(table, std::move(columns)).first;
    }
    return known->second;
}

QByteArray StandInServer::answer(Session& s, const QByteArray& jobText) {
    Handler h(*this, s);
    return h.top(jobText);
}

} // namespace qimserver
