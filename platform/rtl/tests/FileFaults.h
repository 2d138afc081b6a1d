#pragma once
// Faults of the file system for tests, without privileges: a file-size limit
// of this process (writes past it fail with EFBIG instead of ending the
// process) and a name that stands for a full device (writes fail with
// ENOSPC).
#include <QDir>
#include <QFile>
#include <QStringList>

#include <csignal>
#include <sys/resource.h>

namespace filefaults {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &FOld);
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit r = FOld;
        r.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit FOld{};
    void (*FOldHandler)(int) = SIG_DFL;
};

// path becomes a link to the full device.
inline bool LinkToFullDevice(const QString& path) { return QFile::link(QStringLiteral("/dev/full"), path); }

// Every name in a folder, hidden ones included (temporary files).
inline QStringList FolderNames(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

inline QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace filefaults
