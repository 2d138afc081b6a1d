#include "rtl/Display.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QStringList>
#include <QtGlobal>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace rtl {

namespace {

// The Wayland wire protocol: each message is the object's id, then its size
// in bytes (high half) and opcode (low half), then its arguments, all 32-bit
// words in the host's byte order. Object 1 is the display itself.
constexpr std::uint32_t kDisplayId = 1, kRegistryId = 2, kCallbackId = 3;
constexpr std::uint32_t kSyncOpcode = 0, kGetRegistryOpcode = 1; // requests of the display
constexpr std::uint32_t kErrorOpcode = 0;                         // event of the display
constexpr std::uint32_t kDoneOpcode = 0;                          // event of a callback

std::uint32_t word(const char* at) {
    std::uint32_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
}

// Connects to the socket, asks for the registry and for a sync callback, and
// waits, bounded by the deadline, for the callback's "done": the round trip
// every client makes first. A socket nobody listens on, a listener that
// closes, never answers, answers with an error or with what is not Wayland
// all read as no compositor.
bool compositorAnswers(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // non-blocking: a compositor that hangs with its queue full must not hang the caller
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const QDeadlineTimer deadline(kWaylandAnswerMs);
    const auto answered = [&] {
        while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            if (errno == EISCONN) break;
            // a full queue may drain while the deadline lasts; anything else is no compositor
            if ((errno != EAGAIN && errno != EINTR) || deadline.hasExpired()) return false;
            ::poll(nullptr, 0, 10);
        }
        const std::uint32_t request[] = {kDisplayId, (12u << 16) | kGetRegistryOpcode, kRegistryId,
                                         kDisplayId, (12u << 16) | kSyncOpcode,         kCallbackId};
        const char* bytes = reinterpret_cast<const char*>(request);
        size_t sent = 0;
        while (sent < sizeof request) {
            const ssize_t n = ::send(fd, bytes + sent, sizeof request - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN && !deadline.hasExpired()) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, int(deadline.remainingTime()));
                continue;
            }
            return false;
        }
        std::string in; // what came and is not taken yet
        char buffer[4096];
        for (;;) {
            // the events come whole or in pieces: take every complete one
            while (in.size() >= 8u) {
                const std::uint32_t id = word(in.data()), head = word(in.data() + 4);
                const std::uint32_t size = head >> 16, opcode = head & 0xffff;
                if (size < 8 || size % 4) return false; // not the Wayland protocol
                if (std::uint32_t(in.size()) < size) break;
                if (id == kCallbackId && opcode == kDoneOpcode) return true;
                if (id == kDisplayId && opcode == kErrorOpcode) return false;
                in.erase(0, size);
            }
            if (deadline.hasExpired()) return false;
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return false; // closed or broken
            in.append(buffer, size_t(n));
        }
    }();
    ::close(fd);
    return answered;
}

} // namespace

bool WaylandDisplayReachable() {
    // a socket handed over by the parent process is the compositor's by contract
    // (and asking on it would spend the object ids of the client that takes it)
    if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")) return true;
    QByteArray path = qgetenv("WAYLAND_DISPLAY");
    if (path.isEmpty()) return false;
    // a bare name lies in the runtime folder, where the Wayland client library looks for it
    if (!path.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty()) return false;
        path = runtime + '/' + path;
    }
    // a program asks more than once while it chooses its platform; the wait is paid once
    static std::mutex mutex;
    static QHash<QByteArray, bool> answers;
    std::lock_guard<std::mutex> lock(mutex);
    const auto known = answers.constFind(path);
    if (known != answers.constEnd()) return *known;
    const bool answer = compositorAnswers(path);
    answers.insert(path, answer);
    return answer;
}

bool WaylandPlatformInstalled() {
    QStringList folders;
    if (const QString own = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !own.isEmpty()) folders << own;
    // then where Qt itself looks: its library paths (QT_PLUGIN_PATH, its plugins folder, the program's)
    for (const QString& p : QCoreApplication::libraryPaths()) folders << p + QStringLiteral("/platforms");
    for (const QString& f : folders)
        if (!QDir(f).entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty()) return true;
    return false;
}

// the plugin first: where it is missing, no compositor is asked
bool WaylandDisplayUsable() { return WaylandPlatformInstalled() && WaylandDisplayReachable(); }

} // namespace rtl
