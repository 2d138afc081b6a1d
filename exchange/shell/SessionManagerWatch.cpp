#include "exchange/shell/SessionManagerWatch.h"

#include "script/fsScript.h"

#ifdef QIM_SESSION_MANAGER_WATCH
#include <X11/ICE/ICElib.h>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#endif

namespace qimexch {

#ifdef QIM_SESSION_MANAGER_WATCH
namespace {
IceConn watched = nullptr;          // the application's thread's
std::atomic<int> watchedFd{-1};     // its descriptor for the watcher, -1 once it closed
const std::atomic<bool>* wanted = nullptr;

// Something to read now (a message, not only the connection's end, which the loop takes as ever).
bool hasData(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) return false;
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
}

// Only flags and the descriptor are touched here: the messages are read on the application's thread.
[[noreturn]] void watch() {
    using namespace std::chrono_literals;
    for (;;) {
        const int fd = watchedFd.load();
        pollfd p{fd, POLLIN, 0};
        if (fd < 0 || ::poll(&p, 1, 500) != 1) {
            if (fd < 0) std::this_thread::sleep_for(500ms);
            continue;
        }
        if (!hasData(fd)) {
            // the session manager went away: its end is the loop's to read
            std::this_thread::sleep_for(200ms);
            continue;
        }
        if (wanted && wanted->load()) fs::RequestHostTurn();
        // the application's thread reads it meanwhile (the script's next statement, or its loop)
        std::this_thread::sleep_for(50ms);
    }
}

void connectionWatch(IceConn conn, IcePointer, Bool opening, IcePointer*) {
    if (opening) {
        if (watched) return;
        watched = conn;
        watchedFd.store(IceConnectionNumber(conn));
        static const bool started = (std::thread(watch).detach(), true);
        (void)started;
    } else if (conn == watched) {
        watched = nullptr;
        watchedFd.store(-1);
    }
}
} // namespace

void WatchSessionManager(const std::atomic<bool>* Wanted) {
    static bool added = false;
    wanted = Wanted;
    if (added) return;
    added = true;
    IceAddConnectionWatch(connectionWatch, nullptr);
}

bool ReadSessionManager() {
    bool read = false;
    while (watched && hasData(IceConnectionNumber(watched))) {
        read = true;
        if (IceProcessMessages(watched, nullptr, nullptr) != IceProcessMessagesSuccess) break;
    }
    return read;
}
#else
void WatchSessionManager(const std::atomic<bool>*) {}
bool ReadSessionManager() { return false; }
#endif

} // namespace qimexch
