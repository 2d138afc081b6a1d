#pragma once
// A socket where a Wayland compositor would listen, for tests of programs
// that look for a display: one that answers the first round trip as a
// compositor does, one that listens and never answers (stopped or hung),
// one that takes each connection and closes it, and one left behind by a
// compositor that has ended (the file is there, nobody listens).
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

class FakeCompositor {
public:
    enum Kind { Answering, Silent, Closing, Stale };

    FakeCompositor(const QString& path, Kind kind) : kind_(kind) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        if (fd_ < 0 || size_t(p.size()) >= sizeof a.sun_path) return;
        std::memcpy(a.sun_path, p.constData(), size_t(p.size()));
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return;
        if (kind == Stale) {
            ::close(fd_); // the compositor is gone, its socket file stays
            fd_ = -1;
            ready_ = true;
            return;
        }
        if (::listen(fd_, 16) != 0) return;
        ready_ = true;
        if (kind == Silent) return; // connections wait in the queue, nobody takes them
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeCompositor() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(stop_, &one, sizeof one);
            thread_.join();
        }
        for (int c : clients_) ::close(c);
        if (stop_ >= 0) ::close(stop_);
        if (fd_ >= 0) ::close(fd_);
    }
    FakeCompositor(const FakeCompositor&) = delete;
    FakeCompositor& operator=(const FakeCompositor&) = delete;

    // Whether the socket file is in place as its kind asks.
    bool ready() const { return ready_; }

private:
    static void put(QByteArray& out, std::uint32_t w) { out.append(reinterpret_cast<const char*>(&w), sizeof w); }

    void serve() {
        for (;;) {
            std::vector<pollfd> fds{{stop_, POLLIN, 0}, {fd_, POLLIN, 0}};
            for (int c : clients_) fds.push_back({c, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0 && kind_ == Closing) ::close(c);
                else if (c >= 0) clients_.push_back(c);
            }
            for (size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents) answer(fds[i].fd);
        }
    }

    // Reads the client's requests and answers its sync: a global of the
    // registry, then the callback's "done", the last in two pieces.
    void answer(int c) {
        char buffer[256];
        const ssize_t n = ::recv(c, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
            std::erase(clients_, c);
            ::close(c);
            return;
        }
        QByteArray global;
        const QByteArray name("wl_compositor");
        put(global, 2);
        put(global, std::uint32_t(12 + 4 + ((name.size() + 1 + 3) & ~3) + 4) << 16);
        put(global, 1);
        put(global, std::uint32_t(name.size() + 1));
        global.append(name).append(QByteArray(((name.size() + 1 + 3) & ~3) - name.size(), '\0'));
        put(global, 4);
        QByteArray done;
        put(done, 3);
        put(done, 12u << 16);
        put(done, 1);
        (void)!::send(c, global.constData(), size_t(global.size()), MSG_NOSIGNAL);
        (void)!::send(c, done.constData(), 6, MSG_NOSIGNAL);
        ::usleep(20000);
        (void)!::send(c, done.constData() + 6, size_t(done.size() - 6), MSG_NOSIGNAL);
    }

    Kind kind_;
    int fd_ = -1;
    int stop_ = -1;
    bool ready_ = false;
    std::vector<int> clients_;
    std::thread thread_;
};

} // namespace testsupport
