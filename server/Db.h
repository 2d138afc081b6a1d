// Minimal RAII helpers over the sqlite3 C API for the server's own queries.
#pragma once

#include "SharedFiles.h"
#include "rtl/FileWrite.h"

#include <QString>
#include <cerrno>
#include <sqlite3.h>
#include <stdexcept>

namespace qimserver {

class DbError : public std::runtime_error {
public:
    explicit DbError(const QString& m) : std::runtime_error(m.toStdString()), message(m) {}
    QString message;
};

// A commit whose outcome is not known (see Transaction::commit).
class CommitUnknown : public DbError {
public:
    using DbError::DbError;
};

// The text of a failed call: what an operator can act on for a database
// that another program holds, a full disk or a database he may not write,
// the engine's text otherwise.
inline QString dbErrorText(sqlite3* db, int rc, const QString& engineText) {
    // a file of the database that the layer of shared files refused to open
    if (const QString refused = takeRefusedFileText(); !refused.isEmpty())
        return refused;
    switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("База данных сервера занята другой программой; повторите позже (%1)").arg(engineText);
    case SQLITE_FULL: {
        // the engine's "database or disk is full": the system's reason where it gave one
        const int error = db ? sqlite3_system_errno(db) : 0;
        return QStringLiteral("На диске базы данных сервера нет места: не удалось записать базу данных \"%1\" "
                              "или её файлы \"-wal\" и \"-shm\": %2")
            .arg(shownFileName(QString::fromUtf8(db ? sqlite3_db_filename(db, "main") : "")),
                 error ? rtl::OsErrorText(error) : QStringLiteral("база данных или диск заполнены"));
    }
    case SQLITE_IOERR: {
        // the system's reason, which the engine's "disk I/O error" leaves out; where the system
        // gave none (a failed sync of a file system that lost its device), what the engine did
        const int error = db ? sqlite3_system_errno(db) : 0;
        const QString file = shownFileName(QString::fromUtf8(db ? sqlite3_db_filename(db, "main") : ""));
        if (error == ENOSPC || error == EDQUOT || error == EFBIG)
            return QStringLiteral("На диске базы данных сервера нет места: не удалось записать базу данных \"%1\" "
                                  "или её файлы \"-wal\" и \"-shm\": %2")
                .arg(file, rtl::OsErrorText(error));
        QString what;
        switch (rc) {
        case SQLITE_IOERR_FSYNC:
        case SQLITE_IOERR_DIR_FSYNC: what = QStringLiteral("система не подтвердила запись на диск"); break;
        case SQLITE_IOERR_READ:
        case SQLITE_IOERR_SHORT_READ: what = QStringLiteral("не удалось прочитать файл"); break;
        case SQLITE_IOERR_WRITE: what = QStringLiteral("не удалось записать файл"); break;
        case SQLITE_IOERR_TRUNCATE: what = QStringLiteral("не удалось укоротить файл"); break;
        case SQLITE_IOERR_FSTAT: what = QStringLiteral("не удалось узнать размер файла"); break;
        case SQLITE_IOERR_LOCK:
        case SQLITE_IOERR_RDLOCK:
        case SQLITE_IOERR_UNLOCK: what = QStringLiteral("не удалось заблокировать файл"); break;
        case SQLITE_IOERR_DELETE: what = QStringLiteral("не удалось удалить файл"); break;
        case SQLITE_IOERR_SHMOPEN:
        case SQLITE_IOERR_SHMSIZE:
        case SQLITE_IOERR_SHMMAP: what = QStringLiteral("не удалось открыть файл \"-shm\""); break;
        default: what = QStringLiteral("ошибка ввода-вывода"); break;
        }
        return QStringLiteral("Ошибка ввода-вывода в базе данных сервера \"%1\" (или её файлах \"-wal\" и \"-shm\"): %2")
            .arg(file, error ? rtl::OsErrorText(error) : what);
    }
    case SQLITE_READONLY: // the database, its folder or a side file of it (whose mode stays while it is used)
        return QStringLiteral("База данных сервера доступна только для чтения: для записи нужно право записи в "
                              "файл базы данных, в его каталог и в его файлы \"-wal\" и \"-shm\"; попросите "
                              "его у администратора. Файл базы данных: \"%1\"")
            .arg(shownFileName(QString::fromUtf8(db ? sqlite3_db_filename(db, "main") : "")));
    // the engine's words say nothing more to an operator than these
    case SQLITE_NOTADB:
        return QStringLiteral("файл не является базой данных сервера");
    case SQLITE_CORRUPT:
        return QStringLiteral("база данных сервера повреждена");
    default:
        return engineText;
    }
}

class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) : m_db(db) {
        if (const int rc = sqlite3_prepare_v2(db, sql, -1, &m_st, nullptr); rc != SQLITE_OK)
            throw DbError(dbErrorText(db, rc, QString::fromUtf8(sqlite3_errmsg(db))) + QStringLiteral(": ") +
                          QString::fromUtf8(sql));
    }
    Stmt(sqlite3* db, const QString& sql) : Stmt(db, sql.toUtf8().constData()) {}
    ~Stmt() { sqlite3_finalize(m_st); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, long long v) {
        sqlite3_bind_int64(m_st, i, v);
        return *this;
    }
    Stmt& bind(int i, int v) {
        sqlite3_bind_int64(m_st, i, v);
        return *this;
    }
    Stmt& bind(int i, double v) {
        sqlite3_bind_double(m_st, i, v);
        return *this;
    }
    Stmt& bind(int i, const QString& v) {
        if (v.isNull())
            sqlite3_bind_null(m_st, i);
        else {
            const QByteArray b = v.toUtf8();
            sqlite3_bind_text(m_st, i, b.constData(), b.size(), SQLITE_TRANSIENT);
        }
        return *this;
    }
    Stmt& bindNull(int i) {
        sqlite3_bind_null(m_st, i);
        return *this;
    }

    bool step() {
        const int rc = sqlite3_step(m_st);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw DbError(dbErrorText(m_db, rc, QString::fromUtf8(sqlite3_errmsg(m_db))));
    }
    void exec() { step(); }
    void reset() {
        sqlite3_reset(m_st);
        sqlite3_clear_bindings(m_st);
    }

    bool isNull(int c) const { return sqlite3_column_type(m_st, c) == SQLITE_NULL; }
    long long i64(int c) const { return sqlite3_column_int64(m_st, c); }
    double dbl(int c) const { return sqlite3_column_double(m_st, c); }
    QString text(int c) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_st, c));
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(m_st, c)) : QString();
    }
    sqlite3_stmt* raw() const { return m_st; }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_st = nullptr;
};

inline void execSql(sqlite3* db, const QString& sql) {
    char* err = nullptr;
    if (const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err); rc != SQLITE_OK) {
        const QString m = QString::fromUtf8(err ? err : "?");
        sqlite3_free(err);
        throw DbError(dbErrorText(db, rc, m));
    }
}

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : m_db(db) { execSql(db, QStringLiteral("BEGIN IMMEDIATE")); }
    ~Transaction() {
        if (!m_done) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // A commit that fails on its way to the disk (an I/O error, a full disk)
    // may still come back: the next opener can recover it from the log. It
    // raises CommitUnknown, never an ordinary failure.
    void commit() {
        char* err = nullptr;
        if (const int rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, &err); rc != SQLITE_OK) {
            const QString m = QString::fromUtf8(err ? err : "?");
            sqlite3_free(err);
            const int primary = rc & 0xff;
            if (primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CORRUPT)
                throw CommitUnknown(dbErrorText(m_db, rc, m));
            throw DbError(dbErrorText(m_db, rc, m));
        }
        m_done = true;
    }

private:
    sqlite3* m_db;
    bool m_done = false;
};

} // namespace qimserver
