#include "uikit/SingleInstance.h"

#include "rtl/Home.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace uikit {
namespace {
const QByteArray kActivate = QByteArrayLiteral("activate\n");

// A folder of this user's alone: created with mode 0700, and taken only when it is a real
// folder (no symbolic link) that the user owns and nobody else may enter.
// What lies at the name is looked at through a descriptor opened without following a link: in
// a shared folder (the temporary one) another user may have put a link or a folder of theirs
// there first, and a mode changed by name would go through the link to whatever it points at.
bool ownPrivateFolder(const QString& dir) {
    const QByteArray path = QFile::encodeName(dir);
    QDir().mkpath(QFileInfo(dir).path());
    ::mkdir(path.constData(), 0700);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool own = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
    if (own && (st.st_mode & 077) != 0) own = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return own;
}

QString tmpFolder() { return QStringLiteral("/tmp/qim-") + QString::number(::getuid()); }

// Something at the name that is not a folder of this user's own: a link, a file, or another
// user's folder, put there first.
bool takenByAnother(const QString& dir) {
    struct stat st {};
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0) return false;
    return S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid();
}

// The locks of one user, whatever session they are taken in (a desktop session, a scheduled
// run, a remote shell): a folder of the user's own state, not of the session's runtime folder.
QString privateFolder() {
    const QString base = rtl::FindUserBaseFolder("XDG_STATE_HOME", "/.local/state");
    const QString dir = base + QStringLiteral("/QimExchange/locks");
    if (!base.isEmpty() && ownPrivateFolder(dir)) return dir;
    const QString fallback = tmpFolder();
    return ownPrivateFolder(fallback) ? fallback : dir;
}

// Local socket paths are limited to about 100 bytes: sockets go to a short
// per-user folder when the private folder's path is too long.
QString socketFolder() {
    const QString preferred = privateFolder();
    if (QFile::encodeName(preferred).size() <= 60) return preferred;
    const QString shortDir = tmpFolder();
    if (ownPrivateFolder(shortDir)) return shortDir;
    return preferred;
}

// Lock descriptors an earlier instance handed to this program as it started
// it in its place (the variable names them, read once and removed, so that a
// program this one starts does not look for them). They are not passed on.
std::vector<int>& handedLocks() {
    static std::vector<int> fds = [] {
        std::vector<int> found;
        const QByteArray list = qgetenv(SingleInstance::handedVariable());
        qunsetenv(SingleInstance::handedVariable());
        for (const QByteArray& item : list.split(',')) {
            bool number = false;
            const int fd = item.toInt(&number);
            if (!number || fd < 3 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) continue;
            found.push_back(fd);
        }
        return found;
    }();
    return fds;
}

// The handed descriptor that is open on the file, taken out of the list; -1 when none is.
int takeHanded(const QString& file) {
    struct stat want {};
    if (::stat(QFile::encodeName(file).constData(), &want) != 0) return -1;
    std::vector<int>& fds = handedLocks();
    for (auto it = fds.begin(); it != fds.end(); ++it) {
        struct stat st {};
        if (::fstat(*it, &st) != 0 || st.st_dev != want.st_dev || st.st_ino != want.st_ino) continue;
        const int fd = *it;
        fds.erase(it);
        return fd;
    }
    return -1;
}

QString keyOf(const QString& name) {
    return QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(24));
}
} // namespace

SingleInstance::SingleInstance(const QString& name, const QString& mainWindowClass, QObject* parent)
    : QObject(parent), name_(name), mainWindowClass_(mainWindowClass) {}

SingleInstance::~SingleInstance() { release(); }

QString SingleInstance::lockFilePath(const QString& name) {
    return privateFolder() + QLatin1Char('/') + keyOf(name) + QStringLiteral(".lock");
}

QString SingleInstance::socketPath(const QString& name) {
    return socketFolder() + QLatin1Char('/') + keyOf(name) + QStringLiteral(".sock");
}

bool SingleInstance::acquire() {
    if (primary_) return true;
    // The kernel's lock on an open file: held while the descriptor is open, so exactly as long
    // as this process lives (a killed process leaves no lock behind), and never inherited by a
    // program this one starts, but for the one that takes its place (handOver).
    // The lock file lies in the user's private folder; where that folder cannot hold it (a
    // read-only home, a file system that refuses the file), in the short per-user folder, where
    // every run that meets the same refusal looks too. Only a lock another process holds
    // counts: where no folder can hold a lock at all, the run goes on without one. But a short
    // folder that another user took first (his folder, or a link) would let two runs go at
    // once: the run is refused, saying so.
    QStringList paths{lockFilePath(name_)};
    const QString spare = tmpFolder() + QLatin1Char('/') + keyOf(name_) + QStringLiteral(".lock");
    if (paths.first() != spare) paths << spare;
    int fd = -1;
    bool locked = false, held = false;
    for (const QString& file : paths) {
        // the lock the instance this one replaces handed over: the same open file, held throughout
        if (const int given = takeHanded(file); given >= 0) {
            int rc;
            do rc = ::flock(given, LOCK_EX | LOCK_NB);
            while (rc != 0 && errno == EINTR);
            if (rc == 0) {
                fd = given;
                locked = true;
                break;
            }
            ::close(given);
        }
        if (file == spare && !ownPrivateFolder(tmpFolder())) {
            if (takenByAnother(tmpFolder())) {
                refusal_ = QStringLiteral("Блокировка «%1» не взята: каталог %2 занят другим пользователем (это не "
                                          "собственный каталог пользователя или это ссылка), а каталог %3 недоступен "
                                          "для записи. Удалите %2 (от имени root) или сделайте доступным каталог %3")
                               .arg(name_, tmpFolder(), QFileInfo(paths.first()).path());
                return false;
            }
            break;
        }
        fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) continue;
        int rc;
        do rc = ::flock(fd, LOCK_EX | LOCK_NB);
        while (rc != 0 && errno == EINTR);
        locked = rc == 0;
        held = !locked && errno == EWOULDBLOCK;
        if (locked) break;
        ::close(fd);
        fd = -1;
        if (held) break;
    }
    if (held) {
        QLocalSocket socket;
        socket.connectToServer(socketPath(name_));
        if (socket.waitForConnected(2000)) {
            socket.write(kActivate);
            socket.waitForBytesWritten(2000);
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
        }
        return false;
    }
    lockFd_ = fd; // -1: no folder could hold a lock
    primary_ = true;
    if (fd < 0) return true;
    // who holds it, for a person looking at the folder
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0) (void)!::write(fd, pid.constData(), size_t(pid.size()));
    listen();
    return true;
}

void SingleInstance::listen() {
    if (server_) return;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString socket = socketPath(name_);
    QLocalServer::removeServer(socket);
    if (server_->listen(socket)) connect(server_, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

const char* SingleInstance::handedVariable() { return "QIM_HANDED_LOCKS"; }

void SingleInstance::dropHanded() {
    for (const int fd : std::exchange(handedLocks(), {})) ::close(fd);
}

int SingleInstance::handOver() {
    // the socket is the new program's to make: closed now, it cannot remove the new one's later
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    return lockFd_;
}

void SingleInstance::keep() {
    if (lockFd_ >= 0) listen();
}

void SingleInstance::release() {
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_); // the lock ends with the descriptor; the file stays for the next one
        lockFd_ = -1;
    }
    primary_ = false;
}

void SingleInstance::onConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            const QByteArray data = socket->readAll();
            if (data.contains(kActivate.trimmed())) {
                raiseMainWindow(mainWindowClass_);
                emit activateRequested();
            }
        });
    }
}

bool SingleInstance::raiseMainWindow(const QString& className) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    const QByteArray suffix = className.toLatin1();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        const QByteArray cls(w->metaObject()->className());
        if (!suffix.isEmpty() && !cls.endsWith(suffix)) continue;
        if (w->isMinimized()) w->showNormal();
        w->raise();
        w->activateWindow();
        return true;
    }
    return false;
}

} // namespace uikit
