#pragma once
// Faults of the file system for tests, without privileges: a file-size limit
// of this process (writes past it fail with EFBIG instead of ending the
// process) and a name that stands for a full device (writes fail with
// ENOSPC).
#include <QDir>
#include <QFile>
#include <QStringList>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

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

// Lets other users pass through the folders above path (and path itself),
// for a test that runs a child as another user: the search bit is added
// where it lacks (nothing becomes readable) and taken away again when the
// guard goes, so no folder outside the test's own keeps the change.
class PassableForOtherUsers {
public:
    explicit PassableForOtherUsers(const QString& path) {
        for (QString p = QDir::cleanPath(path); p.count(u'/') > 0 && p != QStringLiteral("/");
             p = p.section(u'/', 0, -2)) {
            struct stat st {};
            const QByteArray n = QFile::encodeName(p);
            if (::stat(n.constData(), &st) == 0 && (st.st_mode & 0001) == 0 &&
                ::chmod(n.constData(), (st.st_mode & 07777) | 0111) == 0)
                FChanged.emplace_back(n, st.st_mode & 07777);
        }
    }
    ~PassableForOtherUsers() {
        for (const auto& [path, mode] : FChanged) ::chmod(path.constData(), mode);
    }
    PassableForOtherUsers(const PassableForOtherUsers&) = delete;
    PassableForOtherUsers& operator=(const PassableForOtherUsers&) = delete;

private:
    std::vector<std::pair<QByteArray, mode_t>> FChanged;
};

// A small file system of its own (tmpfs) mounted at path (made when
// missing), where the test runs as root; unmounted when the guard goes.
class SmallFileSystem {
public:
    SmallFileSystem(const QString& path, const char* size) : FPath(QFile::encodeName(path)) {
        QDir().mkpath(path);
        const QByteArray options = QByteArrayLiteral("size=") + size + ",mode=0755";
        FMounted = ::geteuid() == 0 && ::mount("tmpfs", FPath.constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallFileSystem() {
        if (FMounted) ::umount2(FPath.constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return FMounted; }
    // Takes every free block with the file name (in the file system):
    // a write that needs a block fails with ENOSPC afterwards.
    bool fill(const QString& name) const {
        QFile f(QFile::decodeName(FPath) + QLatin1Char('/') + name);
        if (!f.open(QIODevice::WriteOnly)) return false;
        const QByteArray block(4096, 'x');
        while (f.write(block) == block.size() && f.flush()) {
        }
        return true;
    }

private:
    QByteArray FPath;
    bool FMounted = false;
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
