// A database that operating-system users of one group share: the modes of
// its side files, and the connection of a user who meets a side file in the
// moment between its creation and its mode.
#include "ServerFixture.h"

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qimserver;

namespace {

QByteArray path(const QString& p) { return QFile::encodeName(p); }

int modeOf(const QString& p) {
    struct stat st {};
    return ::stat(path(p).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Runs body in a child process with the umask 022, as an unprivileged user
// when the test runs as root (root passes every permission bit); the child's
// exit code, or -1 when it did not end by itself. folder is given to that
// user first.
int asUser(const QString& folder, const std::function<int()>& body) {
    constexpr uid_t kUser = 65534;
    if (::geteuid() == 0) {
        if (::chown(path(folder).constData(), kUser, kUser) != 0) return -2;
        for (QString p = QFileInfo(folder).path(); p != QStringLiteral("/"); p = QFileInfo(p).path()) {
            struct stat st {};
            if (::stat(path(p).constData(), &st) == 0 && !(st.st_mode & 0001))
                ::chmod(path(p).constData(), (st.st_mode & 07777) | 0111);
        }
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

// The side files the engine creates beside a group's database (mode 660)
// take its mode, whatever the creating user's umask.
TEST(SharedDatabase, SideFilesTakeTheDatabasesModeWhateverTheUmask) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("shared"));
    QDir().mkpath(folder);
    const QString db = folder + QStringLiteral("/server.sqlite");
    const int code = asUser(folder, [&] {
        if (!makeDatabase(db)) return 1;
        auto server = StandInServer::open(db);
        server->login(QStringLiteral("nobody"), StandInServer::passwordDigest(QString()), 0, QString());
        // both files exist while the connection is open
        const int wal = modeOf(db + QStringLiteral("-wal"));
        const int shm = modeOf(db + QStringLiteral("-shm"));
        server.reset();
        StandInServer::release(db);
        if (wal != 0660 || shm != 0660) {
            std::fprintf(stderr, "-wal %o, -shm %o\n", unsigned(wal), unsigned(shm));
            return 2;
        }
        return 0;
    });
    EXPECT_EQ(code, 0);
}

// A side file that the connection can open only for reading when it meets
// it: just created by another connection under a narrowing umask, it is
// empty and has yet to get the database's mode. Here the connection's own
// user left it so (0440), and the engine gives it the database's mode
// during that open. The connection opens it again and writes. A database
// whose mode lets this user only read it still gives the read-only failure.
TEST(SharedDatabase, ASideFileMetBeforeItsModeCameStillLetsTheUserWrite) {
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
            if (!c.writes && !failure.contains(QStringLiteral("База данных сервера доступна только для чтения"))) {
                std::fprintf(stderr, "%s\n", failure.toUtf8().constData());
                return 3;
            }
            return 0;
        });
        EXPECT_EQ(code, 0);
    }
}
