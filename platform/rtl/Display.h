// Whether windows can go to the Wayland display the environment names. A
// desktop's environment outlives the desktop (a terminal multiplexer started
// there, a user unit run by the scheduler), so WAYLAND_DISPLAY being set says
// nothing by itself; a connection tried on its socket does, for the cost of
// two system calls. Qt reaches Wayland only through its platform plugin,
// which is a package of its own and often not installed. Asked before the
// application object exists, so that a program chooses its platform (or
// says that there is no screen) instead of leaving Qt to try a display that
// cannot work, with its English lines and its abort.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QLibraryInfo>
#include <QStringList>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace rtl {

// Whether a compositor answers on the socket of WAYLAND_DISPLAY.
inline bool WaylandDisplayReachable() {
    // a socket handed over by the parent process is the compositor's by contract
    if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")) return true;
    QByteArray path = qgetenv("WAYLAND_DISPLAY");
    if (path.isEmpty()) return false;
    // a bare name lies in the runtime folder, where the Wayland client library looks for it
    if (!path.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty()) return false;
        path = runtime + '/' + path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // non-blocking: a compositor that hangs with its queue full must not hang the caller;
    // a full queue still means that someone listens there
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const bool answered = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return answered;
}

// Whether Qt's Wayland platform plugin is where Qt looks for platform plugins.
inline bool WaylandPlatformInstalled() {
    QStringList folders;
    if (const QString own = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !own.isEmpty()) folders << own;
    for (const QString& p : qEnvironmentVariable("QT_PLUGIN_PATH").split(u':', Qt::SkipEmptyParts))
        folders << p + QStringLiteral("/platforms");
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    for (const QString& f : folders)
        if (!QDir(f).entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty()) return true;
    return false;
}

// Whether Qt can open windows on the Wayland display set.
inline bool WaylandDisplayUsable() { return WaylandDisplayReachable() && WaylandPlatformInstalled(); }

} // namespace rtl
