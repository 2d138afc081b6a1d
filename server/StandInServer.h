// The local application server stand-in: answers every job the client sends
// from one SQLite database. One instance per database file is shared by all
// users in the process (the session provider and the transaction engine of
// one connection reach the same instance).
#pragma once

#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace rtl {
class TLibraryWriteName;
}

struct sqlite3;

namespace qimserver {

class StatementCache;

// A failure of a session call or of a transaction call as a whole (not an
// error reply). Its text begins with "QIM-" and four digits.
class ServerError : public std::runtime_error {
public:
    explicit ServerError(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// One fault rule. Rules are checked, in the order added, before a job is
// answered; a rule matches on the job's root name, its action and class
// attributes and a pattern over its text (all optional). Inside a
// MULTIBUDGET wrap the rule sees the inner job.
struct FaultRule {
    enum Kind {
        ErrorReply,   // answer an error reply (ignorable when ignorable is set)
        Failure,      // the transaction call itself fails with message
        CloseSession, // close the session: the call fails with QIM-0008, or
                      // (closedAsReply) an error reply numbered 8 is sent
        RawReply,     // answer exactly rawReply (malformed replies)
        Delay,        // wait delayMs, then answer normally
    };
    Kind kind = ErrorReply;
    QString root;               // job root name, empty = any
    QString action;             // root's action, empty = any
    QString documentClass;      // root's class, empty = any
    QRegularExpression pattern; // over the job text; empty pattern = any
    int skip = 0;               // let this many matches pass first
    int times = 1;              // fire this many times (-1 = always)

    int code = 0;           // ErrorReply: code attribute and QIM number
    QString message;        // ErrorReply: MESSAGE text (e.g. "QIM-0512 ..."); Failure: the failure text
    QString alterMessage;   // ErrorReply: ALTERMSG text
    bool ignorable = false; // ErrorReply: send IGNORE_PARAMS
    std::vector<std::pair<QString, QString>> ignoreParams; // (CODE, PARAM) children of IGNORE_PARAMS
    bool closedAsReply = false;                            // CloseSession
    QString rawReply;                                      // RawReply
    int delayMs = 0;                                       // Delay

    // internal counters
    int matched = 0;
    int fired = 0;
};

struct JobLogEntry {
    long long sessionId = 0;
    QString job;
    QString reply;   // empty when the call failed; cut to ServerOptions::jobLogReplyChars
    QString failure; // the failure text when it failed
};

struct ServerOptions {
    QString buildVersion = QStringLiteral("2.52.0.8");
    QString qimVersion = QStringLiteral("2.52.0.8");
    QString dbType = QStringLiteral("SQLITE");
    std::function<QDateTime()> now; // the server's clock; current time when empty
    int queryTimeoutMs = 60000;     // a query running longer is interrupted (0 = no limit)
    // a query whose reply grows past this many bytes is refused
    size_t queryReplyBytes = size_t(256) * 1024 * 1024;
    int jobLogLimit = 500;          // entries kept in the job log (oldest dropped first)
    int jobLogReplyChars = 65536;   // longer replies are kept cut to this length
};

class StandInServer {
public:
    // The shared instance for a database file (created with the schema when
    // the file is new). Throws ServerError when the file cannot be opened.
    static std::shared_ptr<StandInServer> open(const QString& databaseFile);
    // Drops the shared instance of that file (the next open reopens it).
    static void release(const QString& databaseFile);

    ~StandInServer();

    // --- session provider ---
    // Digest is "ver3:" + upper-case hex MD5 of the password's CP1251 bytes.
    // User "nobody" with the digest of an empty password opens an anonymous
    // session that may only read the public lists.
    long long login(const QString& user, const QString& digest, long long budgetId, const QString& workDate);
    void logout(long long sessionId);
    bool sessionOpen(long long sessionId);

    // --- transaction engine ---
    QString processTransactJob(long long sessionId, const QString& job);
    // The same with the job and the reply in UTF-8, as the server reads and
    // writes them.
    QByteArray processTransactJobUtf8(long long sessionId, const QByteArray& job);

    // --- test control ---
    void addFault(const FaultRule& rule);
    void clearFaults();
    std::vector<JobLogEntry> jobLog() const;
    void clearJobLog();
    ServerOptions& options() { return m_options; }
    // Closes every open session of the user (simulates a server-side end).
    void closeSessions();

    // Direct access for fixtures and the demo generator (same lock rules:
    // not to be used while another thread sends jobs).
    sqlite3* database() const { return m_db; }
    void exec(const QString& sql);
    QString fileName() const { return m_file; }

    // The digest the client sends for a password.
    static QString passwordDigest(const QString& password);

private:
    explicit StandInServer(const QString& file);
    struct Session;
    struct Job;
    class Handler;
    friend class Handler;

    // A job log entry as kept: the texts in UTF-8, converted when the log is read.
    struct KeptJob {
        long long sessionId = 0;
        QByteArray job;
        QByteArray reply;
        int replyChars = -1; // the reply is shown cut to this many characters
        QString failure;
    };

    QByteArray answer(Session& s, const QByteArray& jobText);
    void keep(KeptJob&& entry);
    QDateTime now() const;

    QString m_file;
    // The database's folder, held open while the connection lives where
    // another user may write it (the engine is given the name through it).
    std::unique_ptr<rtl::TLibraryWriteName> m_name;
    sqlite3* m_db = nullptr;
    // The client's query statements, prepared once per text (under m_lock).
    std::unique_ptr<StatementCache> m_statements;
    mutable std::recursive_mutex m_lock;
    std::vector<FaultRule> m_faults;
    std::vector<KeptJob> m_log;
    ServerOptions m_options;
    // The open sessions, kept here so that a job does not read and write
    // ExchSession; the table is written when a session opens and closes.
    std::map<long long, std::unique_ptr<Session>> m_sessions;
    // The column names of each table, read once (the schema is made when the
    // database opens and never changes after).
    std::map<QString, QStringList> m_columns;
    const QStringList& columnsOf(const QString& table);
    void closeSession(long long sessionId);
};

} // namespace qimserver
