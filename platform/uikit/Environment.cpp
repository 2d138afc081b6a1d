#include "uikit/Environment.h"

#include <QGuiApplication>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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
bool forkExec(const QString& program, const QStringList& arguments) {
    std::vector<QByteArray> bytes;
    bytes.push_back(QFile::encodeName(program));
    for (const QString& a : arguments) bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        startFailure() = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        startFailure() = QString::fromLocal8Bit(std::strerror(errno));
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        if (report[1] > 3) ::close_range(3, unsigned(report[1] - 1), 0);
        ::close_range(unsigned(report[1] + 1), ~0U, 0);
        ::execv(argv[0], argv.data());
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
    if (n == ssize_t(sizeof error)) {
        ::waitpid(pid, nullptr, 0);
        startFailure() = QString::fromLocal8Bit(std::strerror(error));
        return false;
    }
    return true;
}
} // namespace

bool startDetached(const QString& program, const QStringList& arguments) {
    startFailure().clear();
    if (state().starter) return state().starter(program, arguments);
    return forkExec(program, arguments);
}

QString lastStartFailure() { return startFailure(); }

ProcessStarter setProcessStarter(ProcessStarter starter) {
    ProcessStarter previous = std::move(state().starter);
    state().starter = std::move(starter);
    return previous;
}

} // namespace uikit
