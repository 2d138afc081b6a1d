#include "rtl/Display.h"
#include "rtl/Home.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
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

// Connects fd to address, bounded by the deadline (fd is non-blocking).
bool connectBounded(int fd, const sockaddr* address, socklen_t length, const QDeadlineTimer& deadline) {
    if (::connect(fd, address, length) == 0) return true;
    if (errno == EAGAIN && address->sa_family == AF_UNIX) {
        // a full queue of a local socket may drain while the deadline lasts
        while (!deadline.hasExpired()) {
            ::poll(nullptr, 0, 10);
            if (::connect(fd, address, length) == 0 || errno == EISCONN) return true;
            if (errno != EAGAIN && errno != EINTR) return false;
        }
        return false;
    }
    if (errno != EINPROGRESS && errno != EINTR) return false;
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        int error = 0;
        socklen_t size = sizeof error;
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
}

// Sends all of data, bounded by the deadline.
bool sendBounded(int fd, const std::string& data, const QDeadlineTimer& deadline) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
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
    return true;
}

// Waits, bounded by the deadline, for what comes next on fd and appends it
// to in; false when the deadline passes or the peer closes or breaks.
bool receiveBounded(int fd, std::string& in, const QDeadlineTimer& deadline) {
    char buffer[4096];
    for (;;) {
        if (deadline.hasExpired()) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        in.append(buffer, size_t(n));
        return true;
    }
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
        if (!connectBounded(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address, deadline)) return false;
        const std::uint32_t request[] = {kDisplayId, (12u << 16) | kGetRegistryOpcode, kRegistryId,
                                         kDisplayId, (12u << 16) | kSyncOpcode,         kCallbackId};
        if (!sendBounded(fd, std::string(reinterpret_cast<const char*>(request), sizeof request), deadline))
            return false;
        std::string in; // what came and is not taken yet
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
            if (!receiveBounded(fd, in, deadline)) return false;
        }
    }();
    ::close(fd);
    return answered;
}

// The MIT-MAGIC-COOKIE-1 for the display number on the connected socket fd
// from the user's authority file ($XAUTHORITY, else ~/.Xauthority), the one
// the X client library sends: the first entry (display number equal or
// empty) whose family and address name the server's end of the socket, or
// of the family Wild. A server reached over IPv4 or IPv6 is looked for by its
// address (family Internet, 4 bytes, or Internet6, 16; an IPv4 address mapped
// into IPv6 as IPv4); the loopback (127.0.0.1, ::1) and a local socket by
// this machine's name (family Local), as "xauth add localhost:N" stores it.
// Empty when there is none: a server that wants one refuses a connection
// without it, and some note every refusal in their log. Each entry is a
// family (16 bits, most significant byte first) and four counted strings:
// address, display number, name and data.
std::string xCookie(int fd, const std::string& number) {
    constexpr unsigned kInternet = 0, kInternet6 = 6, kLocal = 256, kWild = 65535;
    unsigned wanted = kLocal;
    std::string wantedAddress;
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) return {};
    if (peer.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
        const char* bytes = reinterpret_cast<const char*>(&a);
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            if (!(bytes[12] == 127 && bytes[13] == 0 && bytes[14] == 0 && bytes[15] == 1)) {
                wanted = kInternet;
                wantedAddress.assign(bytes + 12, 4);
            }
        } else if (!IN6_IS_ADDR_LOOPBACK(&a)) {
            wanted = kInternet6;
            wantedAddress.assign(bytes, 16);
        }
    } else if (peer.ss_family == AF_INET) {
        const in_addr& a = reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
        if (a.s_addr != htonl(INADDR_LOOPBACK)) {
            wanted = kInternet;
            wantedAddress.assign(reinterpret_cast<const char*>(&a), 4);
        }
    } else if (peer.ss_family != AF_UNIX) {
        return {};
    }
    if (wanted == kLocal) {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0) return {};
        wantedAddress = host;
    }
    QByteArray file = qgetenv("XAUTHORITY");
    if (file.isEmpty()) {
        const QString home = rtl::FindHomeFolder();
        if (home.isEmpty()) return {};
        file = QFile::encodeName(home) + "/.Xauthority";
    }
    const int authority = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (authority < 0) return {};
    std::string data;
    char buffer[4096];
    for (ssize_t n; data.size() < (1u << 20) && (n = ::read(authority, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        data.append(buffer, size_t(n));
    }
    ::close(authority);
    size_t at = 0;
    const auto number16 = [&](unsigned* out) {
        if (at + 2 > data.size()) return false;
        *out = unsigned((unsigned char)data[at]) << 8 | (unsigned char)data[at + 1];
        at += 2;
        return true;
    };
    const auto counted = [&](std::string* out) {
        unsigned size = 0;
        if (!number16(&size) || at + size > data.size()) return false;
        *out = data.substr(at, size);
        at += size;
        return true;
    };
    for (;;) {
        unsigned family = 0;
        std::string address, display, name, cookie;
        if (!number16(&family) || !counted(&address) || !counted(&display) || !counted(&name) || !counted(&cookie))
            return {};
        const bool here = family == kWild || (family == wanted && address == wantedAddress);
        if (here && (display.empty() || display == number) && name == "MIT-MAGIC-COOKIE-1") return cookie;
    }
}

// The connection setup of the X protocol, most significant byte last:
// byte order, protocol 11.0, the authorization's name and data, each padded
// to four bytes.
std::string xSetupRequest(const std::string& cookie) {
    const std::string name = cookie.empty() ? std::string() : std::string("MIT-MAGIC-COOKIE-1");
    const auto pad = [](size_t n) { return std::string((4 - n % 4) % 4, '\0'); };
    std::string r;
    r += 'l';
    r += '\0';
    r += std::string("\x0b\x00\x00\x00", 4); // major 11, minor 0
    r += char(name.size() & 0xff);
    r += char(name.size() >> 8);
    r += char(cookie.size() & 0xff);
    r += char(cookie.size() >> 8);
    r += std::string(2, '\0');
    r += name + pad(name.size()) + cookie + pad(cookie.size());
    return r;
}

// How the X server on the connected socket answers the connection setup (with
// the cookie the client library would send for display number)
// before the deadline: accepted, refused (with the server's words), or not
// at all (a server that is stopped or hung takes the connection into its
// queue and never answers; what is not the X protocol counts as no server).
XDisplayAnswer xServerAnswers(int fd, const std::string& number, const QDeadlineTimer& deadline) {
    if (!sendBounded(fd, xSetupRequest(xCookie(fd, number)), deadline)) return {};
    std::string in;
    while (in.size() < 8u)
        if (!receiveBounded(fd, in, deadline)) return {};
    // the first byte: 0 failed, 1 success, 2 authenticate; then the protocol's major version (11)
    const unsigned status = (unsigned char)in[0];
    const unsigned major = (unsigned char)in[2] | unsigned((unsigned char)in[3]) << 8;
    if (status > 2 || (status != 2 && major != 11)) return {};
    const size_t extra = size_t((unsigned char)in[6] | unsigned((unsigned char)in[7]) << 8) * 4;
    if (status == 1) {
        // Accepted only when the whole setup came and the server answers a request after it
        // (GetInputFocus, the client library's own round trip): a server that stops in the
        // middle of its answer, or after it, would hold the client library for ever.
        while (in.size() < 8 + extra)
            if (!receiveBounded(fd, in, deadline)) return {};
        if (!sendBounded(fd, std::string("\x2b\x00\x01\x00", 4), deadline)) return {};
        std::string reply = in.substr(8 + extra);
        while (reply.size() < 32u)
            if (!receiveBounded(fd, reply, deadline)) return {};
        // a reply (1) or an error (0): either is the server's answer
        if ((unsigned char)reply[0] > 1) return {};
        return {XAnswer::Accepted, {}};
    }
    // a refusal: its reason follows the first 8 bytes (length in byte 1 when failed, the
    // whole additional data, counted in words, when more authentication is asked)
    const size_t length = status == 0 ? std::min<size_t>((unsigned char)in[1], extra) : extra;
    while (in.size() < 8 + length && receiveBounded(fd, in, deadline)) {
    }
    QByteArray reason = QByteArray::fromStdString(in.substr(8, length));
    const qsizetype zero = reason.indexOf('\0');
    if (zero >= 0) reason.truncate(zero);
    return {XAnswer::Refused, reason.trimmed()};
}

// The addresses of host's port, looked up within the deadline, or null. A
// name server that does not answer holds a lookup as long as the resolver's
// own timeouts say (tens of seconds; the client library would wait as long):
// the lookup runs in a thread of its own, and one that outlives the deadline
// finishes there and its result is dropped.
addrinfo* lookUpBounded(const std::string& host, const std::string& port, const QDeadlineTimer& deadline) {
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        addrinfo* found = nullptr;
        ~Lookup() {
            if (found) ::freeaddrinfo(found);
        }
    };
    const auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host, port] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_NUMERICSERV;
            addrinfo* found = nullptr;
            if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) found = nullptr;
            const std::lock_guard<std::mutex> g(lookup->mutex);
            lookup->found = found;
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return nullptr; // no thread to be had: no display to be reached either
    }
    std::unique_lock<std::mutex> g(lookup->mutex);
    if (!lookup->done.wait_for(g, std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)),
                               [&] { return lookup->finished; }))
        return nullptr;
    return std::exchange(lookup->found, nullptr);
}

// Asks the X display named (host:number[.screen]) as the client library
// reaches it: the local socket (the abstract one first) for no host or
// "unix", TCP on port 6000 + number otherwise, and for no host TCP on this
// machine after the local socket. A name of another form is taken as
// answering: the client library is left to it.
XDisplayAnswer xDisplayAnswers(const QByteArray& display) {
    const qsizetype colon = display.lastIndexOf(':');
    if (colon < 0) return {};
    QByteArray host = display.left(colon);
    const QByteArray rest = display.mid(colon + 1);
    const qsizetype dot = rest.indexOf('.');
    const QByteArray digits = dot < 0 ? rest : rest.left(dot);
    bool ok = false;
    const int number = digits.toInt(&ok);
    if (!ok || number < 0 || number > 59535) return {}; // the client library could not reach it either
    if (host.startsWith('/') || host.endsWith(':')) return {XAnswer::Accepted, {}}; // a socket path, DECnet
    const std::string numberText = std::to_string(number);
    const QDeadlineTimer deadline(kXAnswerMs);
    const auto ask = [&](int family, const sockaddr* address, socklen_t length) {
        const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return XDisplayAnswer{};
        XDisplayAnswer answer;
        if (connectBounded(fd, address, length, deadline)) answer = xServerAnswers(fd, numberText, deadline);
        ::close(fd);
        return answer;
    };
    const bool local = host.isEmpty() || host == "unix" || host.endsWith("/unix");
    if (local) {
        const std::string path = "/tmp/.X11-unix/X" + numberText;
        for (const bool abstract : {true, false}) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
            const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) return {};
            const bool connected = connectBounded(fd, reinterpret_cast<const sockaddr*>(&address), length, deadline);
            // a server that took the connection is the one to answer: no other way is tried
            XDisplayAnswer answer;
            if (connected) answer = xServerAnswers(fd, numberText, deadline);
            ::close(fd);
            if (connected) return answer;
        }
        if (!host.isEmpty()) return {};
        host = "localhost";
    }
    if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
    addrinfo* found = lookUpBounded(host.toStdString(), std::to_string(6000 + number), deadline);
    if (!found) return {};
    XDisplayAnswer answer;
    for (addrinfo* a = found; a && answer.answer == XAnswer::None && !deadline.hasExpired(); a = a->ai_next)
        answer = ask(a->ai_family, a->ai_addr, a->ai_addrlen);
    ::freeaddrinfo(found);
    return answer;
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

XDisplayAnswer AskXDisplay(const QByteArray& display) {
    if (display.isEmpty()) return {};
    static std::mutex mutex;
    static QHash<QByteArray, XDisplayAnswer> answers;
    std::lock_guard<std::mutex> lock(mutex);
    const auto known = answers.constFind(display);
    if (known != answers.constEnd()) return *known;
    const XDisplayAnswer answer = xDisplayAnswers(display);
    answers.insert(display, answer);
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

namespace {

bool headless(const QByteArray& name) { return name == "offscreen" || name == "minimal"; }

// The server's refusal in the operator's words, with the server's own.
QString refusalText(const QByteArray& reason) {
    const QString words = QString::fromLatin1(reason);
    if (reason.contains("MIT-MAGIC-COOKIE-1")) return QStringLiteral("ключ доступа (MIT-MAGIC-COOKIE-1) не подходит");
    if (reason.isEmpty()) return QStringLiteral("сервер X не пускает программу без ключа доступа");
    return QStringLiteral("сервер X ответил: «%1»").arg(words);
}

} // namespace

TDisplayChoice ChooseDisplay(int& argc, char** argv, DisplayUse use) {
    // what Qt reads: "-platform" (or "--platform") overrides QT_QPA_PLATFORM, "-display" overrides DISPLAY
    QByteArray asked = qgetenv("QT_QPA_PLATFORM");
    QByteArray display = qgetenv("DISPLAY");
    bool displayByArgument = false;
    // the arguments that name the platform, and those that name the X display
    QList<int> platformArgs, displayArgs;
    for (int i = 1; i < argc; ++i) {
        QByteArray a(argv[i]);
        if (a.startsWith("--")) a.remove(0, 1);
        if (a == "-platform" && i + 1 < argc) {
            asked = argv[i + 1];
            platformArgs << i << i + 1;
            ++i;
        } else if (a.startsWith("-platform=")) {
            asked = a.mid(10);
            platformArgs << i;
        } else if (a == "-display" && i + 1 < argc) {
            display = argv[i + 1];
            displayByArgument = true;
            displayArgs << i << i + 1;
            ++i;
        }
    }
    QList<QByteArray> entries;
    for (const QByteArray& e : asked.split(';'))
        if (!e.trimmed().isEmpty()) entries << e.trimmed();
    // Qt takes a platform's name in any case ("XCB" is xcb)
    const auto nameOf = [](const QByteArray& entry) { return entry.split(':').first().trimmed().toLower(); };

    TDisplayChoice choice;
    QStringList problems;
    const QString source =
        displayByArgument ? QStringLiteral("ключ -display") : QStringLiteral("переменная DISPLAY");
    // whether X can be given to Qt, saying why not
    const auto xUsable = [&] {
        if (display.isEmpty()) {
            problems << QStringLiteral("дисплей X не задан (переменная DISPLAY пуста)");
            return false;
        }
        const XDisplayAnswer x = AskXDisplay(display);
        if (x.answer == XAnswer::Accepted) return true;
        const QString name = QString::fromLocal8Bit(display);
        problems << (x.answer == XAnswer::None
                         ? QStringLiteral("дисплей %1 (%2) не отвечает").arg(name, source)
                         : QStringLiteral("дисплей %1 (%2) отказал программе в доступе: %3")
                               .arg(name, source, refusalText(x.reason)));
        return false;
    };
    const auto waylandUsable = [&] {
        if (WaylandDisplayUsable()) return true;
        const QString name = qEnvironmentVariable("WAYLAND_DISPLAY");
        problems << (name.isEmpty() && qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")
                         ? QStringLiteral("дисплей Wayland не задан (переменная WAYLAND_DISPLAY пуста)")
                         : !WaylandPlatformInstalled()
                         ? QStringLiteral("для дисплея Wayland %1 нет модуля Qt (libqwayland)").arg(name)
                         : QStringLiteral("дисплей Wayland %1 (переменная WAYLAND_DISPLAY) не отвечает").arg(name));
        return false;
    };

    QList<QByteArray> kept;
    if (entries.isEmpty() && use == DisplayUse::Offscreen) {
        kept << "offscreen";
    } else if (entries.isEmpty()) {
        // what Qt would try by itself: Wayland in a Wayland session, X elsewhere; only one that answers
        const bool waylandFirst = qgetenv("XDG_SESSION_TYPE") == "wayland";
        const bool x = !display.isEmpty() ? xUsable() : false;
        const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                                     !qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")
                                 ? waylandUsable()
                                 : false;
        if (wayland && (waylandFirst || !x)) kept << "wayland";
        if (x) kept << "xcb";
        if (wayland && !waylandFirst && x) kept << "wayland";
        // where the display answered but Qt still cannot use it, the run goes on offscreen
        kept << "offscreen";
    } else {
        choice.headlessAsked = headless(nameOf(entries.first()));
        for (const QByteArray& e : entries) {
            const QByteArray name = nameOf(e);
            if (name == "xcb" ? xUsable() : name.startsWith("wayland") ? waylandUsable() : true) kept << e;
        }
        if (kept.isEmpty()) kept << "offscreen";
    }
    choice.platform = kept.join(';');
    const QByteArray first = nameOf(kept.first());
    choice.screen = !headless(first); // framebuffer platforms and others have a screen of their own
    if (!choice.screen && !choice.headlessAsked) choice.problem = problems.join(QStringLiteral("; "));
    if (choice.platform != asked || !platformArgs.isEmpty()) qputenv("QT_QPA_PLATFORM", choice.platform);
    // "-platform" would override the variable: it goes, the variable says the same or better;
    // "-display" goes where no X display is used (only Qt's X platform takes it away)
    QList<int> drop = platformArgs;
    if (first != "xcb") drop += displayArgs;
    if (!drop.isEmpty()) {
        int to = 0;
        for (int i = 0; i < argc; ++i)
            if (!drop.contains(i)) argv[to++] = argv[i];
        argv[to] = nullptr;
        argc = to;
    }
    return choice;
}

} // namespace rtl
