#include "uikit/SingleInstance.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace uikit {
namespace {
const QByteArray kActivate = QByteArrayLiteral("activate\n");

QString privateFolder() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QDir(base).exists()) base = QDir::tempPath();
    const QString dir = base + QStringLiteral("/qimexchange-") + QString::number(::getuid());
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    return dir;
}

// Local socket paths are limited to about 100 bytes: sockets go to a short
// per-user folder when the private folder's path is too long.
QString socketFolder() {
    const QString preferred = privateFolder();
    if (QFile::encodeName(preferred).size() <= 60) return preferred;
    const QString shortDir = QStringLiteral("/tmp/qim-") + QString::number(::getuid());
    const QByteArray path = QFile::encodeName(shortDir);
    ::mkdir(path.constData(), 0700);
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 077) == 0)
        return shortDir;
    return preferred;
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
    lock_ = std::make_unique<QLockFile>(lockFilePath(name_));
    lock_->setStaleLockTime(0);
    bool locked = lock_->tryLock(0);
    if (!locked && lock_->error() == QLockFile::LockFailedError) {
        // A lock left by a process that no longer runs is taken over.
        qint64 pid = 0;
        QString host, app;
        if (lock_->getLockInfo(&pid, &host, &app) && pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
            errno == ESRCH) {
            lock_->removeStaleLockFile();
            locked = lock_->tryLock(0);
        }
    }
    if (!locked) {
        lock_.reset();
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
    primary_ = true;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = socketPath(name_);
    QLocalServer::removeServer(path);
    if (server_->listen(path)) connect(server_, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    return true;
}

void SingleInstance::release() {
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    if (lock_) {
        lock_->unlock();
        lock_.reset();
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
