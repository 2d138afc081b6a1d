#pragma once
// The program keeps its own files beside itself (the program log, the
// script stack). Tests that read them run a copy of the program in a folder
// of their own, so that what they read was written by their own runs alone,
// whatever other runs of the shared binary do meanwhile (tests in parallel,
// a long run that moves its log aside). The program finds its libraries
// beside itself only (as installed), so the copy gets links to those of the
// build folder beside it, or copies of them (CarryLibraries).
#include "../../../platform/rtl/tests/FileFaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

#include <functional>
#include <grp.h>
#include <pwd.h>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace shelltest {

// Copies the program into folder (made when missing) once and returns the
// copy's path; its log is ProgramCopyLog(folder).
inline QString ProgramCopy(const QString& folder) {
    QDir().mkpath(folder);
    const QString copy = folder + QStringLiteral("/QimExchange");
    if (!QFile::exists(copy)) QFile::copy(QStringLiteral(QIM_BIN_DIR "/QimExchange"), copy);
    const QDir bin(QStringLiteral(QIM_BIN_DIR));
    for (const QString& name : bin.entryList({QStringLiteral("lib*.so")}, QDir::Files)) {
        const QString to = folder + u'/' + name;
        if (!QFileInfo(to).exists() && !QFileInfo(to).isSymLink()) QFile::link(bin.filePath(name), to);
    }
    return copy;
}

// A test that runs the program as another user carries what that user runs
// into the program's folder: every library of the build folder beside the
// copy (a program of the build looks beside itself first), copied (a link
// would share the build's files with the test's changes of owners and
// modes). The build folder may then lie where no other user may enter (a
// clone in root's home, 0700). False when a library could not be carried.
inline bool CarryLibraries(const QString& folder) {
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0755); // entered by the other user whatever the umask
    const QDir bin(QStringLiteral(QIM_BIN_DIR));
    for (const QString& name : bin.entryList({QStringLiteral("lib*.so")}, QDir::Files)) {
        const QString from = bin.filePath(name), to = folder + u'/' + name;
        if (QFileInfo(to).isSymLink()) QFile::remove(to); // a link of ProgramCopy: the other user needs the file
        if (QFileInfo::exists(to)) continue;
        if (!QFile::copy(from, to)) return false;
    }
    return true;
}

inline QString ProgramCopyLog(const QString& folder) { return folder + QStringLiteral("/QimExchange.Log"); }

// How a run of the program ended and what it printed.
struct ProgRun {
    int code = -1;
    QString out, err;
};

// Waits for a started run, killing it after timeoutMs, and collects it.
inline ProgRun FinishRun(QProcess& p, int timeoutMs = 60000) {
    if (!p.waitForFinished(timeoutMs)) p.kill();
    p.waitForFinished();
    ProgRun r;
    r.code = p.exitCode();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// Two operating-system users. A test of what one user's run does to another's
// runs the program as two real users when it runs as root (as CI does):
// the child of QProcess becomes the user (no supplementary groups, umask
// 022) before it starts the program. Root itself passes every permission
// bit, so "cannot write" needs such a user. Other runners skip those tests.
inline bool CanRunAsOtherUsers() { return ::geteuid() == 0; }

inline std::function<void()> AsUser(uid_t uid, gid_t gid) {
    return [uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(126);
        ::umask(022);
    };
}

// A user id and a group id (the same number) that no account and no group
// has: a second user of a test, whatever accounts the machine holds.
inline std::pair<uid_t, gid_t> FreeIds() {
    for (uid_t id = 23000; id < 60000; ++id)
        if (!::getpwuid(id) && !::getgrgid(gid_t(id))) return {id, gid_t(id)};
    return {0, 0};
}

// Runs /bin/ln -s target link as uid:gid (a link another user plants).
inline bool PlantLinkAs(uid_t uid, gid_t gid, const QString& target, const QString& link) {
    QProcess ln;
    ln.setChildProcessModifier(AsUser(uid, gid));
    ln.start(QStringLiteral("/bin/ln"), {QStringLiteral("-s"), target, link});
    return ln.waitForFinished(10000) && ln.exitStatus() == QProcess::NormalExit && ln.exitCode() == 0;
}

// Lets other users pass through the folders above a test's folder while
// the guard lives.
using filefaults::PassableForOtherUsers;

// Gives a folder and everything in it to uid:gid.
inline void ChownTree(const QString& path, uid_t uid, gid_t gid) {
    ::lchown(QFile::encodeName(path).constData(), uid, gid);
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) ::lchown(QFile::encodeName(it.next()).constData(), uid, gid);
}

} // namespace shelltest
