// Runs the client's query SQL on SQLite: dialect rewrites on tokens, typed
// parameters bound (never pasted), read-only guard, and the two reply
// encoders (rows as XML attributes, or the compressed column/payload form).
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qimserver {

// A failure of the query, answered as an error reply with this number.
class SqlError : public std::runtime_error {
public:
    SqlError(int code, const QString& message, const QString& details = {})
        : std::runtime_error(message.toStdString()), m_code(code), m_message(message), m_details(details) {}
    int code() const { return m_code; }
    const QString& message() const { return m_message; }
    const QString& details() const { return m_details; }

private:
    int m_code;
    QString m_message;
    QString m_details;
};

struct QueryParam {
    int type = 1; // 0 date, 1 string, 2 int64, 3 int32, 4 currency
    QString value;
};

// Rewrites the dialect the client writes into SQLite's:
//   CAST(e AS DATE) -> date(e); CAST(e AS TIMESTAMP) -> (e);
//   EXTRACT(YEAR|MONTH|DAY FROM e) -> CAST(strftime(..., e) AS INTEGER);
//   {_SELECT_SYSUSER_REALNAME,col} -> (SELECT RealName FROM SysUser WHERE Id = col).
// String literals and quoted names are never touched. Sets *placeholders to
// the number of '?' outside literals. Throws SqlError for a bad macro.
QString rewriteSql(const QString& sql, int* placeholders = nullptr);

// Normalises a date parameter ("yyyy-mm-dd", "dd.mm.yyyy[ hh:mm:ss]",
// "yyyy-mm-ddThh:mm:ss[.zzz]") to "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS".
// Returns an empty string when the text is not a date.
QString normaliseDate(const QString& text);

enum class ReplyKind { Rows, Zip };

// How a statement's columns are written in a reply, worked out from the
// engine's column names once and kept with the statement.
struct ReplyPlan {
    ReplyKind kind = ReplyKind::Rows;
    std::vector<std::string> columnNames; // the engine's names it was made from
    std::vector<std::string> names;       // unique reply names, first-occurrence order
    std::vector<int> slotOfColumn;        // column index -> slot
    std::vector<std::string> prefix;      // " NAME=\"" of each slot
    size_t replySize = 0;                 // the last reply's length
};

// Prepared statements of one connection kept by the client's SQL text, so
// that a statement sent again (the per-document queries of an unload) is
// bound and run without being compiled again. A statement is out of the cache
// while it runs and goes back reset, with its bindings cleared; the least
// recently used one is finalized when the cache is full. Not thread-safe: the
// owner's lock covers it. Must be cleared before the connection closes.
class StatementCache {
public:
    explicit StatementCache(size_t capacity = 32) : m_capacity(capacity) {}
    ~StatementCache() { clear(); }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The statement kept for sql (taken out of the cache), or nullptr; plan,
    // when given, receives the reply plan kept with it (or nullptr).
    sqlite3_stmt* take(const QString& sql, std::unique_ptr<ReplyPlan>* plan = nullptr);
    // Keeps a statement (reset and unbound here) for sql, with its reply plan.
    void give(const QString& sql, sqlite3_stmt* st, std::unique_ptr<ReplyPlan> plan = nullptr);
    void clear();
    size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        QString sql;
        sqlite3_stmt* st;
        std::unique_ptr<ReplyPlan> plan;
    };
    size_t m_capacity;
    std::vector<Entry> m_entries; // the most recently used last
};

class SqlRunner {
public:
    explicit SqlRunner(sqlite3* db, int timeoutMs = 0, StatementCache* cache = nullptr,
                       size_t replyBytes = size_t(256) * 1024 * 1024)
        : m_db(db), m_timeoutMs(timeoutMs), m_cache(cache), m_replyBytes(replyBytes) {}

    // Runs one read-only statement and writes the reply text (UTF-8) into out.
    // rowLimit < 0 = no limit. A statement running longer than the timeout
    // (when > 0) is interrupted. Throws SqlError.
    void run(const QString& sql, const std::vector<QueryParam>& params, ReplyKind kind, long long rowLimit,
             std::string& out) const;

    // Prepares, binds and checks a statement (used by run and by tests).
    sqlite3_stmt* prepare(const QString& sql, const std::vector<QueryParam>& params) const;

private:
    // A cached statement bound to params, or a newly prepared one.
    sqlite3_stmt* acquire(const QString& sql, const std::vector<QueryParam>& params,
                          std::unique_ptr<ReplyPlan>* plan) const;

    sqlite3* m_db;
    int m_timeoutMs;
    StatementCache* m_cache;
    size_t m_replyBytes; // the largest reply: a statement that asks for more is refused
};

// Installs the connection-wide helpers the client's SQL relies on: an exact
// money sum() (summed in 1/10000 units), case-sensitive LIKE, and printf,
// LIKE and GLOB whose work in one call is bounded (a printf whose result
// could pass the value limit is refused as too big).
void installSqlHelpers(sqlite3* db);

// Formats a REAL result as the replies carry it: "." decimal, at most four
// decimals, no trailing zeros.
void appendReal(std::string& out, double v);

// gzip (RFC 1952) of a byte string.
std::string gzipBytes(const std::string& in);

} // namespace qimserver
