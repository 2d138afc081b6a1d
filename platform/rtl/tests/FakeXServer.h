#pragma once
// An X display on this machine's TCP loopback, for tests of programs that
// look for a display: one whose server answers the connection setup with a
// refusal (without a reason, or the words of a wrong cookie), one whose
// server accepts it (a setup without screens: enough for a look, not for a
// client library) and answers one request, two that stop half way (in the
// middle of the setup's answer, or after it without answering a request:
// a hung server), and one that takes
// connections into its queue and never answers, as a stopped or hung server
// or a forwarded display whose connection hangs; and one whose port is held
// with nobody listening, as a display whose server has ended (held, so that
// no other program's display takes its number meanwhile; every connection is
// refused). The display number is one whose port (6000 + number) is free and
// that no other fake of the process had; display() gives "127.0.0.1:number".
#include <QByteArray>
#include <QString>

#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

class FakeXServer {
public:
    enum Kind { Refusing, RefusingCookie, Accepting, StopsInSetup, StopsAfterSetup, Silent, Ended };

    explicit FakeXServer(Kind kind) {
        // a number not taken before in this process: a look's answer is kept per display name
        static int next = 200;
        for (int number = next; number < 1200 && fd_ < 0; ++number) {
            next = number + 1;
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
        if (fd_ < 0 || kind == Silent || kind == Ended) return;
        kind_ = kind;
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
    // Takes each connection, reads its setup and answers it: refused (status
    // 0) without a reason or with the words of a wrong cookie, or accepted
    // (status 1); protocol 11.0.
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
                static const char cookie[] = "Invalid MIT-MAGIC-COOKIE-1 key\0\0"; // 30 bytes and padding
                std::string answer(8, '\0');
                answer[2] = 11;
                if (kind_ == RefusingCookie) {
                    answer[1] = 30;
                    answer[6] = 8; // words of additional data
                    answer.append(cookie, 32);
                }
                if (kind_ != Refusing && kind_ != RefusingCookie) {
                    answer[0] = 1;
                    answer[6] = 2; // two words of setup data follow
                    if (kind_ != StopsInSetup) answer.append(8, '\0');
                }
                (void)!::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
                // the accepting server answers the request that follows with a reply
                char request[4];
                if (kind_ == Accepting && ::poll(&in, 1, 2000) > 0 && ::recv(c, request, sizeof request, 0) == 4) {
                    std::string reply(32, '\0');
                    reply[0] = 1;
                    (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
                }
                // one that stops keeps the connection until the client gives up
                if (kind_ == StopsInSetup || kind_ == StopsAfterSetup) {
                    pollfd ends[] = {{stop_, POLLIN, 0}, {c, POLLIN, 0}};
                    while (::poll(ends, 2, 5000) > 0 && !ends[0].revents && ::recv(c, request, sizeof request, 0) > 0) {
                    }
                }
            }
            ::close(c);
        }
    }

    Kind kind_ = Refusing;
    int fd_ = -1;
    int number_ = -1;
    int stop_ = -1;
    std::thread thread_;
};

} // namespace testsupport
