/*
 * Reads the modifier keys and starts other programs, each through a hook that can stand in for the
 * real system. Both hooks live in one state object made on first use. Without a starter hook,
 * startDetached() goes to forkExec(), which hands chosen descriptors to the new program, closes
 * the rest and waits only until exec has succeeded or failed. The reason for a failure is kept in
 * one shared text, cleared at the start of each attempt.
 */
#include "uikit/Environment.h"
#include "uikit/SingleInstance.h"

#include <QGuiApplication>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

extern char** environ;

namespace uikit {

namespace {
struct EnvironmentState {
    std::function<Qt::KeyboardModifiers()> keyboard;
    ProcessStarter starter;
};
EnvironmentState& state() {
    static EnvironmentState s;
    return s;
}
} // namespace

Qt::KeyboardModifiers keyboardModifiers() {
    if (state().keyboard) return state().keyboard();
    // Asks the window system, so it also works before any event arrived.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::queryKeyboardModifiers()
                                                                        : Qt::NoModifier;
}

bool shiftHeld() { return keyboardModifiers().testFlag(Qt::ShiftModifier); }
bool ctrlHeld() { return keyboardModifiers().testFlag(Qt::ControlModifier); }
bool altHeld() { return keyboardModifiers().testFlag(Qt::AltModifier); }

void setKeyboardState(std::function<Qt::KeyboardModifiers()> s) { state().keyboard = std::move(s); }

namespace {
QString& startFailure() {
    static QString text;
    return text;
}

// A plain fork and exec: no new session (as QProcess::startDetached makes),
// the signals' dispositions as exec leaves them (ignored ones stay ignored,
// as whoever started this process asked), no signal blocked.
bool forkExec(const QString& program, const QStringList& arguments, std::vector<int> handed) {
    std::vector<QByteArray> bytes;
    bytes.push_back(QFile::encodeName(program));
    for (const QString& a : arguments) bytes.push_back(a.toLocal8Bit());
    // The pointer arrays are finished before fork(): in a process with several threads, the child
    // may not safely allocate memory before exec. They point into the byte arrays, which must stay
    // unchanged until then.
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    // this environment, the handed descriptors named in it in place of any such list it had
    const QByteArray variable = QByteArray(SingleInstance::handedVariable()) + '=';
    std::vector<QByteArray> envBytes;
    for (char** e = environ; e && *e; ++e)
        if (!QByteArray(*e).startsWith(variable)) envBytes.emplace_back(*e);
    // Descriptors 0 to 2 are left open for the new program anyway, so they are not listed. Handed
    // {9, 5, 1} becomes the value "5,9".
    std::erase_if(handed, [](int fd) { return fd < 3; });
    std::sort(handed.begin(), handed.end());
    if (!handed.empty()) {
        QByteArray list = variable;
        for (const int fd : handed) list += QByteArray::number(fd) + ',';
        list.chop(1);
        envBytes.push_back(list);
    }
    std::vector<char*> envp;
    for (QByteArray& b : envBytes) envp.push_back(b.data());
    envp.push_back(nullptr);
    int report[2];
    // This pipe reports the outcome of exec. Its close-on-exec flag makes a successful exec close
    // the child's write end, so the parent reads end of file; a failure sends errno instead.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        startFailure() = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // what the new program keeps open beyond the standard three, in order
    std::vector<int> kept = handed;
    kept.push_back(report[1]);
    std::sort(kept.begin(), kept.end());
    const pid_t pid = ::fork();
    if (pid < 0) {
        startFailure() = QString::fromLocal8Bit(std::strerror(errno));
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (pid == 0) {
        // The signal mask survives both fork and exec, so signals blocked in the calling thread
        // would stay blocked in the new program.
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        // Closes the gaps between the sorted kept descriptors. With kept = {5, 7, 9} it closes
        // 3-4, 6, 8 and then everything from 10 up. The test skips empty gaps, such as when fd
        // equals from.
        unsigned from = 3;
        for (const int fd : kept) {
            if (unsigned(fd) > from) ::close_range(from, unsigned(fd - 1), 0);
            from = unsigned(fd) + 1;
        }
        ::close_range(from, ~0U, 0);
        // Clearing close-on-exec here affects only the child's descriptors; the parent's keep
        // their flags. The report pipe is left out so that exec still closes it.
        for (const int fd : handed) ::fcntl(fd, F_SETFD, 0);
        ::execve(argv[0], argv.data(), envp.data());
        // Saved at once because write() may change errno.
        const int error = errno;
        [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int error = 0;
    ssize_t n;
    do n = ::read(report[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // A whole errno value means exec failed. The child is then exiting, so waiting for it is brief
    // and leaves no zombie.
    if (n == ssize_t(sizeof error)) {
        ::waitpid(pid, nullptr, 0);
        startFailure() = QString::fromLocal8Bit(std::strerror(error));
        return false;
    }
    return true;
}
} // namespace

bool startDetached(const QString& program, const QStringList& arguments) {
    return startDetached(program, arguments, {});
}

bool startDetached(const QString& program, const QStringList& arguments, const std::vector<int>& handedLocks) {
    startFailure().clear();
    // A replacement starter receives only the program and arguments, not the handed locks, and
    // sets no failure text itself.
    if (state().starter) return state().starter(program, arguments);
    return forkExec(program, arguments, handedLocks);
}

QString lastStartFailure() { return startFailure(); }

ProcessStarter setProcessStarter(ProcessStarter starter) {
    ProcessStarter previous = std::move(state().starter);
    state().starter = std::move(starter);
    return previous;
}

} // namespace uikit
