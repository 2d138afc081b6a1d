// A database that operating-system users of one group share: the modes of
// its side files, and the connection of a user who meets a side file in the
// moment between its creation and its mode.
#include "ServerFixture.h"
#include "../../platform/rtl/tests/FileFaults.h"

#include <sqlite3.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qimserver;

namespace {

QByteArray path(const QString& p) { return QFile::encodeName(p); }

// Runs body in a child process with the umask 022, as an unprivileged user
// when the test runs as root (root passes every permission bit); the child's
// exit code, or -1 when it did not end by itself. folder is given to that
// user first.
constexpr uid_t kUser = 65534;

int asUser(const QString& folder, const std::function<int()>& body) {
    std::optional<filefaults::PassableForOtherUsers> passable;
    if (::geteuid() == 0) {
        if (::chown(path(folder).constData(), kUser, kUser) != 0) return -2;
        passable.emplace(QFileInfo(folder).path());
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0))
            ::_exit(100);
        ::umask(022);
        const int code = body();
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A database with the server's schema, mode 660.
bool makeDatabase(const QString& db) {
    try {
        StandInServer::open(db).reset();
        StandInServer::release(db);
    } catch (const ServerError& e) {
        std::fprintf(stderr, "%s\n", e.message().toUtf8().constData());
        return false;
    }
    return ::chmod(path(db).constData(), 0660) == 0;
}

// Opens the database and logs in, which writes a session row; "" when that
// worked, else the failure's text.
QString logIn(const QString& db) {
    try {
        auto server = StandInServer::open(db);
        server->login(QStringLiteral("nobody"), StandInServer::passwordDigest(QString()), 0, QString());
        server.reset();
        StandInServer::release(db);
        return QString();
    } catch (const std::exception& e) { // the server's failures and the database's
        StandInServer::release(db);
        return QString::fromUtf8(e.what());
    }
}

} // namespace

// A side file that the connection can open only for reading when it meets
// it: just created by another connection under a narrowing umask, it is
// empty and has yet to get the database's mode. Here the connection's own
// user left it so (0440), and the engine gives it the database's mode
// during that open. The connection opens it again and writes (the engine
// alone, without the shared-files layer, leaves that connection read-only).
// A database whose mode lets this user only read it still gives the
// read-only failure.
TEST(SharedDatabase, ASideFileMetBeforeItsModeCameStillLetsTheUserWrite) {
    // other-users: starts programs as another user
    const struct {
        const char* name;
        const char* side; // made empty with mode 0440 before the login
        int databaseMode;
        bool writes;
    } cases[] = {
        {"log in its creator's moment", "-wal", 0660, true},
        {"index in its creator's moment", "-shm", 0660, true},
        {"database the user may only read", "", 0440, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("shared"));
        QDir().mkpath(folder);
        const QString db = folder + QStringLiteral("/server.sqlite");
        const int code = asUser(folder, [&] {
            if (!makeDatabase(db) || ::chmod(path(db).constData(), mode_t(c.databaseMode)) != 0) return 1;
            if (*c.side) {
                const int fd = ::open(path(db + QLatin1String(c.side)).constData(), O_CREAT | O_EXCL | O_WRONLY, 0440);
                if (fd < 0) return 1;
                ::close(fd);
            }
            const QString failure = logIn(db);
            if (c.writes != failure.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(failure.isEmpty() ? QStringLiteral("written") : failure));
                return 2;
            }
            if (!c.writes && (!failure.contains(QStringLiteral("База данных сервера доступна только для чтения")) ||
                              failure.contains(QStringLiteral("readonly")))) {
                std::fprintf(stderr, "%s\n", failure.toUtf8().constData());
                return 3;
            }
            // a user who may only read makes no side file that would lock out those who may write
            if (!c.writes && filefaults::FolderNames(folder) != QStringList{QStringLiteral("server.sqlite")}) {
                std::fprintf(stderr, "%s\n", qPrintable(filefaults::FolderNames(folder).join(u' ')));
                return 4;
            }
            return 0;
        });
        EXPECT_EQ(code, 0);
    }
}

// A side file of another user that this one may only read: stale when no
// connection uses the database (its creator was ended before it gave the
// file the database's mode), so it is replaced and the login writes; left
// as it is while a connection of this very process uses it (a connection
// of its own and not this server's).
TEST(SharedDatabase, AStaleSideFileIsReplacedAndOneInUseIsLeftAlone) {
    // other-users: starts programs as another user
    if (::geteuid() != 0) GTEST_SKIP() << "a side file of another user needs root";
    const struct {
        const char* name;
        const char* side; // stale: made by root, readable for the user's group alone
        bool inUse;       // else the user's own, made 0440 while a connection of the process uses it
        bool writes;
    } cases[] = {
        {"stale log", "-wal", false, true},
        {"stale index", "-shm", false, true},
        {"log in use", "-wal", true, false},
        // the connections of one process share the index they opened first
        {"index in use", "-shm", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("shared"));
        QDir().mkpath(folder);
        const QString db = folder + QStringLiteral("/server.sqlite");
        const QString side = db + QLatin1String(c.side);
        ASSERT_TRUE(makeDatabase(db));
        ASSERT_EQ(::chown(path(db).constData(), kUser, kUser), 0);
        if (!c.inUse) {
            QFile f(side);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.close();
            ASSERT_EQ(::chown(path(side).constData(), 0, kUser), 0);
            ASSERT_EQ(::chmod(path(side).constData(), 0640), 0);
        }
        const int code = asUser(folder, [&] {
            sqlite3* other = nullptr;
            ino_t inode = 0;
            if (c.inUse) {
                if (sqlite3_open(path(db).constData(), &other) != SQLITE_OK ||
                    sqlite3_exec(other, "CREATE TABLE Other(X); INSERT INTO Other VALUES (1)", nullptr, nullptr,
                                 nullptr) != SQLITE_OK ||
                    ::chmod(path(side).constData(), 0440) != 0)
                    return 1;
                struct stat st {};
                ::stat(path(side).constData(), &st);
                inode = st.st_ino;
            }
            const QString failure = logIn(db);
            struct stat st {};
            const bool same = ::stat(path(side).constData(), &st) == 0 && st.st_ino == inode;
            const bool kept = !other || sqlite3_exec(other, "INSERT INTO Other VALUES (2)", nullptr, nullptr,
                                                     nullptr) == SQLITE_OK;
            sqlite3_close(other);
            if (c.writes != failure.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(failure.isEmpty() ? QStringLiteral("written") : failure));
                return 2;
            }
            if (c.inUse && (!same || !kept)) return 3; // the file in use was touched
            return 0;
        });
        EXPECT_EQ(code, 0);
    }
}

namespace {

// The failure of a login in a child process ended after 20 seconds at the
// latest: "" when it logged in, "hung" when it had to be ended.
QString logInBounded(const QString& db) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return QStringLiteral("pipe");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        ::alarm(20);
        const QByteArray failure = logIn(db).toUtf8();
        const ssize_t written = ::write(pipeFds[1], failure.constData(), size_t(failure.size()));
        ::_exit(written == failure.size() ? 0 : 1);
    }
    ::close(pipeFds[1]);
    QByteArray text;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return QStringLiteral("hung");
    return QString::fromUtf8(text);
}

} // namespace

// A group's database, whose folder every member may write: whatever a member
// puts at the name of the database or of one of its side files (a link to
// another user's private database or file, a pipe, a second name of another
// file), and a link for the whole folder, is refused with words naming it,
// never followed, opened or waited for; the private files stay byte for byte.
TEST(SharedDatabase, WhatAMemberPutsAtAFileOfTheDatabaseIsRefusedNeverFollowedOrWaitedFor) {
    enum Kind { Link, Fifo, HardLink, FolderLink };
    const struct {
        const char* name;
        const char* at; // "" the database itself
        Kind kind;
        const char* says;
    } cases[] = {
        {"link for the database", "", Link, "символическая ссылка"},
        {"pipe for the database", "", Fifo, "именованный канал (FIFO)"},
        {"pipe for the log", "-wal", Fifo, "именованный канал (FIFO)"},
        {"pipe for the index", "-shm", Fifo, "именованный канал (FIFO)"},
        {"pipe for the journal", "-journal", Fifo, "именованный канал (FIFO)"},
        {"link for the log", "-wal", Link, "символическая ссылка"},
        {"link for the index", "-shm", Link, "символическая ссылка"},
        {"link for the journal", "-journal", Link, "символическая ссылка"},
        {"second name of a private file for the log", "-wal", HardLink, "другие имена"},
        {"second name of a private file for the index", "-shm", HardLink, "другие имена"},
        {"link for the database's folder", "", FolderLink, "символическая ссылка"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString group = dir.filePath(QStringLiteral("group"));
        const QString folder = group + QStringLiteral("/db");
        const QString mine = dir.filePath(QStringLiteral("private"));
        ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(mine));
        ASSERT_EQ(::chmod(path(group).constData(), 02770), 0);
        ASSERT_EQ(::chmod(path(folder).constData(), 02770), 0);
        ASSERT_EQ(::chmod(path(mine).constData(), 0700), 0);
        const QString db = folder + QStringLiteral("/server.sqlite");
        const QString privateDb = mine + QStringLiteral("/server.sqlite");
        const QString secret = mine + QStringLiteral("/secret");
        ASSERT_TRUE(makeDatabase(db) && makeDatabase(privateDb));
        {
            QFile f(secret);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(70000, 's'));
        }
        const QByteArray privateBefore = filefaults::ReadAll(privateDb), secretBefore = filefaults::ReadAll(secret);
        const QString at = db + QLatin1String(c.at);
        if (c.kind == FolderLink) {
            ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(".away")));
            ASSERT_TRUE(QFile::link(mine, folder));
        } else if (!*c.at) {
            ASSERT_TRUE(QFile::rename(db, db + QStringLiteral(".away")));
        }
        bool planted = true;
        if (c.kind == Link) planted = QFile::link(*c.at ? secret : privateDb, at);
        if (c.kind == Fifo) planted = ::mkfifo(path(at).constData(), 0660) == 0;
        if (c.kind == HardLink) planted = ::link(path(secret).constData(), path(at).constData()) == 0;
        ASSERT_TRUE(planted);
        const QString failure = logInBounded(db);
        EXPECT_NE(failure, QStringLiteral("hung"));
        EXPECT_TRUE(failure.contains(QStringLiteral("QIM-0001")) && failure.contains(QString::fromUtf8(c.says)) &&
                    failure.contains(c.kind == FolderLink ? folder : at))
            << failure.toStdString();
        EXPECT_EQ(filefaults::ReadAll(privateDb), privateBefore);
        EXPECT_EQ(filefaults::ReadAll(secret), secretBefore);
    }
}

// The user's own link to the group's database (in his own folder), and a
// database the process holds open already: a member's link at the group
// database's name to the user's private database is refused there too,
// neither followed by the open nor answered with the private database the
// process has open.
TEST(SharedDatabase, AMembersLinkIsRefusedThroughTheUsersOwnLinkAndBesideAnOpenDatabase) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("group"));
    const QString mine = dir.filePath(QStringLiteral("private"));
    ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(mine));
    ASSERT_EQ(::chmod(path(folder).constData(), 02770), 0);
    ASSERT_EQ(::chmod(path(mine).constData(), 0700), 0);
    const QString db = folder + QStringLiteral("/server.sqlite");
    const QString privateDb = mine + QStringLiteral("/server.sqlite");
    const QString ownLink = mine + QStringLiteral("/group.sqlite");
    ASSERT_TRUE(makeDatabase(privateDb));
    ASSERT_TRUE(QFile::link(db, ownLink));
    ASSERT_TRUE(QFile::link(privateDb, db));
    const QByteArray privateBefore = filefaults::ReadAll(privateDb);
    for (const QString& name : {ownLink, db}) {
        SCOPED_TRACE(name.toStdString());
        const QString failure = logInBounded(name);
        EXPECT_TRUE(failure.contains(QStringLiteral("QIM-0001")) && failure.contains(QStringLiteral("ссылк")))
            << failure.toStdString();
        EXPECT_EQ(filefaults::ReadAll(privateDb), privateBefore);
    }
    // the private database open in the process already
    auto held = StandInServer::open(privateDb);
    bool refused = false;
    try {
        EXPECT_NE(StandInServer::open(db), held);
    } catch (const std::exception&) { refused = true; }
    EXPECT_TRUE(refused);
    held.reset();
    StandInServer::release(privateDb);
}

// A journal a member leaves beside the group's database as a hot one, naming
// a private file of the user as the journal of a transaction over several
// databases: the engine would read that file and delete it. The login is
// refused naming the file, and the file keeps its bytes.
TEST(SharedDatabase, AJournalNamingAPrivateFileAsTheJournalOfSeveralDatabasesIsRefused) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("group"));
    const QString mine = dir.filePath(QStringLiteral("private"));
    ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(mine));
    ASSERT_EQ(::chmod(path(folder).constData(), 02770), 0);
    ASSERT_EQ(::chmod(path(mine).constData(), 0700), 0);
    const QString db = folder + QStringLiteral("/server.sqlite");
    const QString notes = mine + QStringLiteral("/notes.txt");
    ASSERT_TRUE(makeDatabase(db));
    {
        QFile f(notes);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("hello\n");
    }
    // the journal: a header of no pages for the database as it is, and at
    // its end the name of the other journal with its checksum
    const QByteArray head = filefaults::ReadAll(db).left(100);
    ASSERT_EQ(head.size(), 100);
    const quint32 pageSize = (quint8(head[16]) << 8) | quint8(head[17]);
    const quint32 pages = quint32(QFileInfo(db).size() / pageSize);
    const auto be32 = [](quint32 v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(b, 4);
    };
    const QByteArray magic = QByteArray::fromHex("d9d505f920a163d7");
    QByteArray journal = magic + be32(0) + be32(0) + be32(pages) + be32(512) + be32(pageSize);
    journal.append(512 - journal.size(), '\0');
    const QByteArray name = QFile::encodeName(notes);
    quint32 sum = 0;
    for (const char c : name) sum += quint32(qint32(static_cast<signed char>(c)));
    journal += be32(0) + name + be32(quint32(name.size())) + be32(sum) + magic;
    {
        QFile f(db + QStringLiteral("-journal"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(journal);
    }
    const QString failure = logInBounded(db);
    EXPECT_TRUE(failure.contains(QStringLiteral("QIM-0001")) && failure.contains(notes)) << failure.toStdString();
    EXPECT_EQ(filefaults::ReadAll(notes), QByteArray("hello\n"));
}
