#pragma once
// An X display on this machine's TCP loopback, for tests of programs that
// look for a display: one whose server answers the connection setup (with a
// refusal, which is all the answer a look needs) and one that takes
// connections into its queue and never answers, as a stopped or hung server
// or a forwarded display whose connection hangs; and one whose port is held
// with nobody listening, as a display whose server has ended (held, so that
// no other program's display takes its number meanwhile; every connection is
// refused). The display number is one
// whose port (6000 + number) is free; display() gives "127.0.0.1:number".
#include <QByteArray>
#include <QString>

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

class FakeXServer {
public:
    enum Kind { Answering, Silent, Ended };

    explicit FakeXServer(Kind kind) {
        for (int number = 200; number < 1200 && fd_ < 0; ++number) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(std::uint16_t(6000 + number));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
                (kind == Ended || ::listen(fd, 16) == 0)) {
                fd_ = fd;
                number_ = number;
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
        // Silent: connections wait in the queue, nobody takes them; Ended: no queue at all
        if (fd_ < 0 || kind != Answering) return;
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeXServer() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(stop_, &one, sizeof one);
            thread_.join();
        }
        if (stop_ >= 0) ::close(stop_);
        if (fd_ >= 0) ::close(fd_);
    }
    FakeXServer(const FakeXServer&) = delete;
    FakeXServer& operator=(const FakeXServer&) = delete;

    bool ready() const { return fd_ >= 0; }
    QByteArray display() const { return "127.0.0.1:" + QByteArray::number(number_); }

private:
    // Takes each connection, reads its setup and refuses it: status 0, no
    // reason, protocol 11.0, no further data.
    void serve() {
        for (;;) {
            pollfd fds[] = {{stop_, POLLIN, 0}, {fd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[0].revents) return;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            char setup[64];
            pollfd in{c, POLLIN, 0};
            if (::poll(&in, 1, 2000) > 0 && ::recv(c, setup, sizeof setup, 0) >= 12) {
                const char refused[8] = {0, 0, 11, 0, 0, 0, 0, 0};
                (void)!::send(c, refused, sizeof refused, MSG_NOSIGNAL);
            }
            ::close(c);
        }
    }

    int fd_ = -1;
    int number_ = -1;
    int stop_ = -1;
    std::thread thread_;
};

} // namespace testsupport
