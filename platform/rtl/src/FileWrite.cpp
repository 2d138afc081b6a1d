#include "rtl/FileWrite.h"

#include "rtl/Exception.h"
#include "rtl/FileTexts.h"
#include "rtl/Published.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <map>
#include <pwd.h>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

QString OsErrorText(int error) {
    switch (error) {
    case ENOSPC: return QStringLiteral("На устройстве не осталось свободного места");
    case EDQUOT: return QStringLiteral("Превышена дисковая квота");
    case EFBIG: return QStringLiteral("Файл слишком велик");
    case EACCES: return QStringLiteral("Отказано в доступе");
    case EPERM: return QStringLiteral("Операция не позволена");
    case EROFS: return QStringLiteral("Файловая система доступна только для чтения");
    case ENOENT: return QStringLiteral("Нет такого файла или каталога");
    case ENOTDIR: return QStringLiteral("Это не каталог");
    case EISDIR: return QStringLiteral("Это каталог");
    case EIO: return QStringLiteral("Ошибка ввода/вывода");
    case ENAMETOOLONG: return QStringLiteral("Слишком длинное имя файла");
    case ELOOP: return QStringLiteral("Слишком много уровней символических ссылок");
    case EMFILE: return QStringLiteral("Слишком много открытых файлов");
    case ENFILE: return QStringLiteral("Слишком много открытых файлов в системе");
    case EEXIST: return QStringLiteral("Файл существует");
    case EBUSY: return QStringLiteral("Устройство или ресурс занято");
    case ETXTBSY: return QStringLiteral("Текстовый файл занят");
    case EXDEV: return QStringLiteral("Неверная ссылка между устройствами");
    case EINVAL: return QStringLiteral("Недопустимый аргумент");
    case ENOMEM: return QStringLiteral("Недостаточно памяти");
    case ENODEV: return QStringLiteral("Нет такого устройства");
    case ENXIO: return QStringLiteral("Нет такого устройства или адреса");
    case EAGAIN: return QStringLiteral("Ресурс временно недоступен");
    case ESTALE: return QStringLiteral("Устаревший дескриптор файла");
    case EBADF: return QStringLiteral("Неверный дескриптор файла");
    case EPIPE: return QStringLiteral("Обрыв канала");
    case ENOLCK: return QStringLiteral("Нет доступных блокировок");
    default: break;
    }
    const char* name = ::strerrorname_np(error);
    return name ? QStringLiteral("Системная ошибка %1 (%2)").arg(error).arg(QString::fromLatin1(name))
                : QStringLiteral("Системная ошибка %1").arg(error);
}

QString VisibleFileName(const QString& fileName) {
    // the rule of the program log: every character a terminal or an editor may take for a line
    // break, and every other control character but the tab, written as an escape
    const auto control = [](QChar c) {
        return (c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7F || c.unicode() == 0x85 ||
               c.unicode() == 0x2028 || c.unicode() == 0x2029;
    };
    if (std::none_of(fileName.begin(), fileName.end(), control)) return fileName;
    QString r;
    r.reserve(fileName.size() + 16);
    for (const QChar c : fileName) {
        if (!control(c))
            r += c;
        else if (c == u'\r')
            r += QStringLiteral("\\r");
        else if (c == u'\n')
            r += QStringLiteral("\\n");
        else
            r += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    }
    return r;
}

QString UserName(uid_t uid) {
    struct passwd pw, *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QFile::decodeName(found->pw_name);
    return QString::number(uid);
}

namespace {

QByteArray folderOfPath(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

} // namespace

QString NotARegularFileText(const struct stat& st) {
    const QString owner = UserName(st.st_uid);
    if (S_ISLNK(st.st_mode)) return QStringLiteral("символическая ссылка пользователя %1").arg(owner);
    if (S_ISDIR(st.st_mode)) return QStringLiteral("каталог пользователя %1").arg(owner);
    if (S_ISFIFO(st.st_mode)) return QStringLiteral("именованный канал (FIFO) пользователя %1").arg(owner);
    if (S_ISSOCK(st.st_mode)) return QStringLiteral("сокет пользователя %1").arg(owner);
    if (!S_ISREG(st.st_mode)) return QStringLiteral("файл устройства пользователя %1").arg(owner);
    if (st.st_nlink != 1)
        return QStringLiteral("файл пользователя %1, у которого есть и другие имена (жёсткие ссылки: %2)")
            .arg(owner)
            .arg(qulonglong(st.st_nlink));
    return QString();
}

namespace {

// What stands at a name in a folder another user may write that a writer
// refuses to go through: a link, anything but a regular file, another's
// file, a file with other names. Empty when it is none of them (the user's
// own file with one name, or nothing).
QString refusedAtName(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return QString();
    const QString owner = UserName(st.st_uid);
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
        const QString to = n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QString();
        return QStringLiteral("символическая ссылка пользователя %1 на \"%2\"").arg(owner, to);
    }
    if (const QString what = NotARegularFileText(st); !what.isEmpty()) return what;
    if (st.st_uid != ::geteuid()) return QStringLiteral("файл другого пользователя, %1").arg(owner);
    return QString();
}

// The folder of a path as it really is, every link on the way followed, or
// empty when the way goes through a link that stands in a folder another
// user may write (errno ELOOP; *planted, when given, gets that link's
// name). A link of the user's own folder or root's (an administrator's link
// to a group folder), or the user's own or root's in a sticky folder, is
// followed; what it points at is looked at the same way. A part of the way that is not there yet ends the look: the rest is
// taken as written, and the open or the creation finds it missing.
QByteArray realFolderOf(const QByteArray& folder, QByteArray* planted = nullptr, int depth = 0) {
    QByteArray at;
    if (folder.startsWith('/')) {
        at = "/";
    } else {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return folder; // the open answers for itself
        at = cwd;
    }
    const QList<QByteArray> parts = folder.split('/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray& part = parts[i];
        if (part.isEmpty() || part == ".") continue;
        if (part == "..") {
            at = folderOfPath(at);
            continue;
        }
        const QByteArray next = (at.endsWith('/') ? at : at + '/') + part;
        struct stat st {};
        const bool there = ::lstat(next.constData(), &st) == 0;
        if (there && S_ISDIR(st.st_mode)) {
            at = next;
            continue;
        }
        if (!there || !S_ISLNK(st.st_mode)) {
            QByteArray rest = next;
            for (qsizetype j = i + 1; j < parts.size(); ++j) rest += '/' + parts[j];
            return rest;
        }
        // the user's own link or root's in a sticky folder (/tmp) is no one else's to replace
        struct stat folderSt {};
        const bool keptBySticky = (st.st_uid == ::geteuid() || st.st_uid == 0) &&
                                  ::stat(at.constData(), &folderSt) == 0 && (folderSt.st_mode & S_ISVTX);
        if ((!keptBySticky && OthersMayWriteFolder(at)) || depth > 40) {
            if (planted) *planted = next;
            errno = ELOOP;
            return QByteArray();
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlink(next.constData(), target, sizeof target - 1);
        if (n <= 0) return folder;
        QByteArray to(target, int(n));
        if (!to.startsWith('/')) to = (at.endsWith('/') ? at : at + '/') + to;
        at = realFolderOf(to, planted, depth + 1);
        if (at.isEmpty()) return at;
    }
    return at;
}

// The path with its folder as it really is (see realFolderOf): empty, with
// errno ELOOP, when the way goes through a link planted in a folder
// another user may write.
QByteArray realPathOf(const QByteArray& path, QByteArray* planted = nullptr) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return path;
    const QByteArray folder = realFolderOf(slash == 0 ? QByteArray("/") : path.left(slash), planted);
    if (folder.isEmpty()) return folder;
    return (folder.endsWith('/') ? folder : folder + '/') + path.mid(slash + 1);
}
} // namespace

namespace {
bool folderOfPathShared(const QByteArray& path);
QByteArray followOwnLinks(QByteArray path);

// The refusal of a name planted in a folder others may write (or below one)
// says what was found there and whose it is; empty for another failure.
QString plantedNameText(const QString& fileName, int error, bool reading) {
    if (fileName.isEmpty() || (error != ELOOP && error != EINVAL && error != EISDIR && error != EPERM && error != ENXIO))
        return QString();
    const QString cannot = reading ? QStringLiteral("Не удалось прочитать файл") : QStringLiteral("Не удалось записать файл");
    const QString never = reading ? QStringLiteral("Программа не читает через такое имя: удалите его или выберите другое.")
                                  : QStringLiteral("Программа не пишет через такое имя: удалите его или выберите другое.");
    const QByteArray path = QFile::encodeName(fileName);
    QByteArray planted;
    QByteArray real = realPathOf(path, &planted);
    // a link of the user's own leads to the name where the refusal was
    if (const QByteArray reached = followOwnLinks(real); !reached.isEmpty()) real = reached;
    if (error == ELOOP && real.isEmpty() && !planted.isEmpty()) {
        const QString found = refusedAtName(planted);
        return QStringLiteral("%1 \"%2\": путь к нему идёт через \"%3\" в каталоге, куда могут писать другие "
                              "пользователи, а там %4. %5")
            .arg(cannot, VisibleFileName(fileName), VisibleFileName(QFile::decodeName(planted)), found, never);
    }
    if (!real.isEmpty() && folderOfPathShared(real)) {
        QString found = refusedAtName(real);
        if (reading && found.startsWith(QStringLiteral("файл"))) found.clear(); // a regular file is read
        if (!found.isEmpty())
            return QStringLiteral("%1 \"%2\": в каталоге, куда могут писать другие пользователи (или в каталоге "
                                  "под ним), на его месте %3. %4")
                .arg(cannot, VisibleFileName(fileName), found, never);
        if (error == ELOOP)
            return QStringLiteral("%1 \"%2\": путь к нему идёт через каталог, куда могут писать другие "
                                  "пользователи, и на нём встретилась символическая ссылка. %3")
                .arg(cannot, VisibleFileName(fileName), never);
    }
    return QString();
}
} // namespace

QString FileWriteErrorText(const QString& fileName, int error) {
    const QString planted = plantedNameText(fileName, error, false);
    if (!planted.isEmpty()) return planted;
    return QStringLiteral("Не удалось записать файл \"%1\": %2.").arg(VisibleFileName(fileName), OsErrorText(error));
}

QString FileReadErrorText(const QString& fileName, int error) {
    const QString planted = plantedNameText(fileName, error, true);
    if (!planted.isEmpty()) return planted;
    return QStringLiteral("Не удалось прочитать файл \"%1\": %2.").arg(VisibleFileName(fileName), OsErrorText(error));
}

namespace {
// the files written, by their full names: one file written three times counts once
QMutex gCommittedLock;
QSet<QByteArray> gCommitted; // under gCommittedLock
QMutex gLastErrorLock;
QString gLastError;
QList<TFailedMove> gFailedMoves; // under gLastErrorLock
thread_local int tLastOsError = 0;

QString setLastError(const QString& text) {
    QMutexLocker lock(&gLastErrorLock);
    gLastError = text;
    return text;
}
} // namespace

QString NoteFileWriteError(const QString& fileName, int error) {
    return setLastError(FileWriteErrorText(fileName, error));
}

// For a failure that has its whole message already (Home.cpp).
QString NoteFileWriteText(const QString& text);
QString NoteFileWriteText(const QString& text) { return setLastError(text); }

TKeepLastFileWriteError::TKeepLastFileWriteError() : FKept(LastFileWriteError()) {}

TKeepLastFileWriteError::~TKeepLastFileWriteError() { setLastError(FKept); }

void RaiseFileWriteError(const QString& fileName, int error) { throw EFCreateError(NoteFileWriteError(fileName, error)); }

int CommittedFileCount() {
    QMutexLocker lock(&gCommittedLock);
    return int(gCommitted.size());
}

namespace {
std::atomic<int> gPublished{0};
QMutex gAwaitingLock;
QString gAwaiting;      // under gAwaitingLock
int gAwaitingSince = 0; // the published count at its record
} // namespace

void NotePublished() { ++gPublished; }

int PublishedFileCount() { return gPublished.load(); }

void NoteRecordedAwaitingPublish(const QString& text) {
    QMutexLocker lock(&gAwaitingLock);
    gAwaiting = text;
    gAwaitingSince = gPublished.load();
}

QString RecordAwaitingPublish() {
    QMutexLocker lock(&gAwaitingLock);
    return gPublished.load() == gAwaitingSince ? gAwaiting : QString();
}

int LastOsError() { return tLastOsError; }

void SetLastOsError(int error) { tLastOsError = error; }

QString FileForeignOwner(const QString& fileName) {
    struct stat st;
    if (fileName.isEmpty() || ::lstat(QFile::encodeName(fileName).constData(), &st) != 0 || st.st_uid == ::geteuid())
        return QString();
    return UserName(st.st_uid);
}

QList<TFailedMove> TakeFailedMoves() {
    QMutexLocker lock(&gLastErrorLock);
    QList<TFailedMove> taken;
    taken.swap(gFailedMoves);
    return taken;
}

QString LastFileWriteError() {
    QMutexLocker lock(&gLastErrorLock);
    return gLastError;
}

void WriteFileAtomic(const QString& fileName, QByteArrayView bytes, int newFileMode) {
    TFileWriter w(fileName, newFileMode);
    w.Write(bytes);
    w.Commit();
}

bool OthersMayWriteFolder(const QByteArray& folder) {
    struct stat st {};
    if (::stat(folder.constData(), &st) != 0) return true;
    // root's own folder (a program's, /etc) is no one else's to write
    return (st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool OwnSingleFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

namespace {
// Whether another user may change what a path with no link on it (realPathOf
// made it) leads to: its own folder, or any folder on the way to it, is one
// another user may write. Whoever may write a folder on the way may rename
// what lies under it and put a link in its place. A step through a sticky
// folder (/tmp) to a folder of the user's own or root's is no one else's to
// rename.
bool folderOfPathShared(const QByteArray& path) {
    const QByteArray folder = folderOfPath(path);
    if (OthersMayWriteFolder(folder)) return true;
    QByteArray way = folder;
    if (!way.startsWith('/')) {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return true;
        way = QByteArray(cwd) + '/' + way;
    }
    QByteArray at = "/";
    for (const QByteArray& part : way.split('/')) {
        if (part.isEmpty() || part == ".") continue;
        if (part == "..") {
            at = folderOfPath(at);
            continue;
        }
        const QByteArray next = (at.endsWith('/') ? at : at + '/') + part;
        if (OthersMayWriteFolder(at)) {
            struct stat st {}, atSt {};
            const bool keptBySticky = ::lstat(next.constData(), &st) == 0 &&
                                      (st.st_uid == ::geteuid() || st.st_uid == 0) &&
                                      ::stat(at.constData(), &atSt) == 0 && (atSt.st_mode & S_ISVTX);
            if (!keptBySticky) return true;
        }
        at = next;
    }
    return false;
}

} // namespace

namespace {
// The same open on a kernel without openat2 (or one that a sandbox's
// filter answers ENOSYS): the path is walked a folder at a time from the
// root (or the current folder), each step opened relative to the last with
// no link followed, and the name at the end opened the same way.
int openWalking(const QByteArray& path, int flags, mode_t mode) {
    const auto refuseLink = [](int dir, const QByteArray& part, int error) {
        struct stat st {};
        if ((error == ENOTDIR || error == ENOENT) && ::fstatat(dir, part.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            error = ELOOP;
        return error;
    };
    int dir = ::open(path.startsWith('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    QList<QByteArray> parts;
    for (const QByteArray& part : path.split('/'))
        if (!part.isEmpty() && part != ".") parts << part;
    if (parts.isEmpty()) parts << QByteArray(".");
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(dir, parts[i].constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int error = refuseLink(dir, parts[i], errno);
            ::close(dir);
            errno = error;
            return -1;
        }
        ::close(dir);
        dir = next;
    }
    const int fd = ::openat(dir, parts.last().constData(), flags | O_NOFOLLOW, mode);
    int error = fd < 0 ? refuseLink(dir, parts.last(), errno) : 0;
    struct stat st {};
    if (fd >= 0 && (flags & O_PATH) && ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
        ::close(fd);
        error = ELOOP;
    }
    ::close(dir);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return fd;
}
} // namespace

// The open of a path that holds no link (realPathOf made it): a link put on
// the way meanwhile, in any part of it, is refused (ELOOP) instead of
// followed. An empty path is one refused already.
int OpenNoLinkOnTheWay(const QByteArray& path, int flags, mode_t mode) {
    if (path.isEmpty()) {
        errno = ELOOP;
        return -1;
    }
    struct open_how how {};
    how.flags = quint64(flags);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.constData(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return int(fd);
    return openWalking(path, flags, mode); // a kernel without openat2
}

namespace {

// The open of a name in a folder another user may write: a planted link is
// not gone through (ELOOP) and only a regular file is kept (a pipe does not
// block; EINVAL, EISDIR for a folder). A file opened for writing that this
// open did not make has no other name (EPERM): a hard link planted there
// shares its content with a file elsewhere. One opened to be emptied
// (O_TRUNC) must be this user's own too; a shared log or lock of the group
// may be another member's.
int openNoFollow(const QByteArray& path, int flags, mode_t mode) {
    // emptied only after the look at what was opened
    const int fd = OpenNoLinkOnTheWay(path, (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK, mode);
    if (fd < 0) {
        // a folder asked for writing answers EISDIR already; a link, ELOOP
        return fd;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    if ((flags & O_ACCMODE) != O_RDONLY && !(flags & O_EXCL) &&
        (st.st_nlink != 1 || ((flags & O_TRUNC) && st.st_uid != ::geteuid()))) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    if ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
} // namespace

namespace {
// A folder held open, so that the names looked at and changed in it are
// its own whatever is renamed or planted on the way to it meanwhile: the
// check of an entry (fstatat, no link followed) and the change (renameat,
// unlinkat) are made relative to the same open folder.
struct TFolder {
    int fd = -1;
    bool readable = false; // open for reading: it can be synced
    QByteArray path;       // as it was opened
    TFolder() = default;
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;
    ~TFolder() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens the folder of a path that holds no link (realPathOf made it; a
// link put on the way meanwhile is refused, ELOOP) and gives the name in
// it. False with errno; a path that ends with a slash or names "." or ".."
// has no name of a file in its folder (EISDIR).
bool openFolderOf(const QByteArray& path, TFolder* folder, QByteArray* leaf) {
    if (path.isEmpty()) {
        errno = ELOOP;
        return false;
    }
    const qsizetype slash = path.lastIndexOf('/');
    *leaf = path.mid(slash + 1);
    if (leaf->isEmpty() || *leaf == "." || *leaf == "..") {
        errno = EISDIR;
        return false;
    }
    folder->path = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    for (const int flags : {O_RDONLY, O_PATH}) {
        // a folder this user may only pass through is held without reading
        do
            folder->fd = OpenNoLinkOnTheWay(folder->path, flags | O_DIRECTORY | O_CLOEXEC, 0);
        while (folder->fd < 0 && errno == EINTR);
        if (folder->fd >= 0) {
            folder->readable = flags == O_RDONLY;
            return true;
        }
        if (errno != EACCES) return false;
    }
    return false;
}

// Syncs an open folder, so that a name given or removed there survives a
// power loss: 0 or the errno of the sync. A folder held without reading is
// left to the file system.
int syncFolder(int fd, bool readable) {
    if (!readable) return 0;
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Gives a file of one open folder a new name in another unless the name is
// taken: 0 or the errno of the failure (EXDEV when the two lie on different
// file systems). A file system that cannot refuse a taken name in the
// rename itself gets a second name (a link, refused when taken), then loses
// the first; one without links has the name looked at first.
int renameNoReplaceAt(int from, const QByteArray& fromLeaf, int to, const QByteArray& toLeaf) {
    if (::renameat2(from, fromLeaf.constData(), to, toLeaf.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    if (::linkat(from, fromLeaf.constData(), to, toLeaf.constData(), 0) == 0) {
        if (::unlinkat(from, fromLeaf.constData(), 0) == 0) return 0;
        const int error = errno;
        ::unlinkat(to, toLeaf.constData(), 0);
        return error;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) return errno;
    struct stat st;
    if (::fstatat(to, toLeaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(from, fromLeaf.constData(), to, toLeaf.constData()) == 0 ? 0 : errno;
}
} // namespace

namespace {
QByteArray resolvedTarget(const QString& fileName);
bool LockWhole(int fd, short type);

// Makes a new file at a path with no link on it (realPathOf made it), in
// its folder held open, with exactly mode from the first moment it has the
// name: the file is made without a name (or under a temporary one), given
// its mode, and only then linked in. A lock file a run is killed beside
// never stays with the narrower mode of the user's umask. The name taken
// meanwhile: EEXIST. Returns the descriptor with flags' access and status
// flags, or -1 with errno.
int createWithMode(const QByteArray& path, int flags, mode_t mode) {
    TFolder folder;
    QByteArray leaf;
    if (!openFolderOf(path, &folder, &leaf)) return -1;
    const int access = (flags & O_ACCMODE) == O_RDONLY ? O_RDWR : (flags & O_ACCMODE);
    const int keep = flags & (O_APPEND | O_NONBLOCK);
    const auto linked = [&](int fd, int error) {
        if (error != 0) {
            ::close(fd);
            errno = error;
            return -1;
        }
        if (keep) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | keep);
        syncFolder(folder.fd, folder.readable);
        return fd;
    };
    int fd = ::openat(folder.fd, ".", O_TMPFILE | access | O_CLOEXEC | O_NOCTTY, mode & 0777);
    if (fd >= 0) {
        ::fchmod(fd, mode); // the umask narrowed it
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        if (::linkat(AT_FDCWD, self.constData(), folder.fd, leaf.constData(), AT_SYMLINK_FOLLOW) == 0)
            return linked(fd, 0);
        const int error = errno;
        ::close(fd);
        if (error != ENOENT && error != EXDEV) { // no /proc: made under a temporary name below
            errno = error;
            return -1;
        }
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return -1;
    }
    // A file system without files that have no name: a temporary name of the
    // writer's kind (a killed run's is removed by the next write there),
    // locked while it is there, linked to the name, which a taken name
    // refuses.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QByteArray temp = '.' + leaf + '.' + QByteArray::number(qint64(::getpid()), 36) + '~' +
                                QByteArray::number(++counter, 36) + ".tmp";
        fd = ::openat(folder.fd, temp.constData(), O_CREAT | O_EXCL | O_NOFOLLOW | access | O_CLOEXEC | O_NOCTTY,
                      mode & 0777);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            return -1;
        }
        LockWhole(fd, F_WRLCK);
        ::fchmod(fd, mode);
        const int error = ::linkat(folder.fd, temp.constData(), folder.fd, leaf.constData(), 0) == 0 ? 0 : errno;
        ::unlinkat(folder.fd, temp.constData(), 0);
        LockWhole(fd, F_UNLCK);
        return linked(fd, error);
    }
    errno = EEXIST;
    return -1;
}

// The name an open by name reaches and whether another user may write its
// folder: a link of the user's own folder (an administrator's link from the
// program's folder to a group folder) is followed to its target, and the
// target's folder decides.
QByteArray reachedName(const QByteArray& name, bool* shared) {
    const QByteArray path = realPathOf(name);
    if (path.isEmpty()) {
        // a link on the way, in a folder others may write: refused (ELOOP)
        *shared = true;
        return path;
    }
    *shared = folderOfPathShared(path);
    if (*shared) return path;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    const QByteArray target = resolvedTarget(QFile::decodeName(path));
    if (target.isEmpty()) {
        *shared = true; // a link planted on the way: refused (ELOOP)
        return target;
    }
    *shared = folderOfPathShared(target);
    return *shared ? target : path;
}

// The open of a name in the user's own folder: a pipe there does not hold
// the open (one nobody reads for writing is refused, ENXIO).
int openOwn(const QByteArray& path, int flags, mode_t mode) {
    const int fd = ::open(path.constData(), flags | O_NONBLOCK, mode);
    if (fd >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
} // namespace

int OpenShared(const QByteArray& name, int flags) {
    bool shared = false;
    const QByteArray path = reachedName(name, &shared);
    int fd;
    do
        fd = shared ? openNoFollow(path, flags, 0) : openOwn(path, flags, 0);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int OpenForReading(const QString& fileName) {
    if (fileName.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    bool shared = false;
    const QByteArray path = reachedName(QFile::encodeName(fileName), &shared);
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
    int fd;
    do
        fd = shared ? openNoFollow(path, flags, 0) : openOwn(path, flags, 0);
    while (fd < 0 && errno == EINTR);
    struct stat st {};
    if (fd >= 0 && !shared && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

QByteArray ReadFileWhole(const QString& fileName) {
    const int fd = OpenForReading(fileName);
    if (fd < 0) {
        const int error = errno;
        SetLastOsError(error);
        throw EInOutError(FileReadErrorText(fileName, error));
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            SetLastOsError(error);
            throw EInOutError(FileReadErrorText(fileName, error));
        }
        if (n == 0) break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes;
}

bool TReadFile::open(OpenMode mode) {
    if (mode & (WriteOnly | Append | Truncate)) {
        setErrorString(FileWriteErrorText(fileName(), EBADF));
        return false;
    }
    const QString name = fileName();
    const int fd = OpenForReading(name);
    if (fd < 0) {
        const int error = errno;
        SetLastOsError(error);
        // the reason, as a file's error says it; a refused name, the whole refusal
        const QString planted = plantedNameText(name, error, true);
        setErrorString(planted.isEmpty() ? OsErrorText(error) : planted);
        errno = error;
        return false;
    }
    if (!QFile::open(fd, mode, AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

int OpenOrCreateShared(const QByteArray& name, int flags, mode_t mode, bool* created) {
    if (created) *created = false;
    bool shared = false;
    const QByteArray path = reachedName(name, &shared);
    const auto open = [&](int extra) {
        return shared ? openNoFollow(path, flags | extra, mode) : openOwn(path, flags | extra, mode);
    };
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = open(0);
        if (fd >= 0) return fd;
        if (errno == EINTR) continue;
        if (errno != ENOENT) return -1;
        // not there: created by this call with its mode, unless another
        // process is quicker
        // (in the user's own folder a dangling link of his gives the name made)
        fd = createWithMode(shared ? path : resolvedTarget(QFile::decodeName(path)), flags & ~O_TRUNC, mode);
        if (fd >= 0) {
            if (created) *created = true;
            return fd;
        }
        if (errno != EEXIST && errno != EINTR) return -1;
    }
    errno = EEXIST;
    return -1;
}

int OpenAppend(const QString& fileName, int newFileMode) {
    if (fileName.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    const QByteArray name = QFile::encodeName(fileName);
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY;
    if (newFileMode >= 0) return OpenOrCreateShared(name, flags, mode_t(newFileMode));
    bool shared = false;
    const QByteArray path = reachedName(name, &shared);
    if (shared) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            int fd = openNoFollow(path, flags, 0);
            if (fd >= 0 || (errno != ENOENT && errno != EINTR)) return fd;
            fd = openNoFollow(path, flags | O_CREAT | O_EXCL, 0666);
            if (fd >= 0 || (errno != EEXIST && errno != EINTR)) return fd;
        }
        errno = EEXIST;
        return -1;
    }
    int fd;
    do
        fd = openOwn(path, flags | O_CREAT, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

namespace {
// A name in the user's own folders that is a link of his (an administrator's
// link to the group's database) is followed a link at a time, each step
// looked at as realPathOf does; once a step stands in a folder another user
// may write, the name there is taken as it stands: a link a member put there
// is the caller's to refuse, never followed to a private file. Empty, with
// errno ELOOP, for a link planted on the way or a chain that does not end.
QByteArray followOwnLinks(QByteArray path) {
    for (int depth = 0; depth < 40; ++depth) {
        if (path.isEmpty() || folderOfPathShared(path)) return path;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
        if (n <= 0) return path;
        QByteArray to(target, int(n));
        if (!to.startsWith('/')) to = folderOfPath(path) + '/' + to;
        path = realPathOf(to);
    }
    errno = ELOOP;
    return QByteArray();
}
} // namespace

QByteArray FileForLibraryWrite(const QString& fileName, bool* noFollow) {
    *noFollow = false;
    if (fileName.isEmpty()) {
        errno = ENOENT;
        return QByteArray();
    }
    const QByteArray path = followOwnLinks(realPathOf(QFile::encodeName(fileName)));
    if (path.isEmpty()) return path; // ELOOP
    if (!folderOfPathShared(path)) return path;
    *noFollow = true;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return path; // made by the open
    // a file with other names (a hard link planted there) shares its
    // content with a file elsewhere that the library would write in place
    if (S_ISREG(st.st_mode) && st.st_nlink == 1) return path;
    errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? EPERM : EINVAL;
    return QByteArray();
}

TLibraryWriteName::TLibraryWriteName(const QString& fileName) {
    const QByteArray path = FileForLibraryWrite(fileName, &FNoFollow);
    if (path.isEmpty()) {
        FError = errno;
        return;
    }
    TFolder folder;
    QByteArray leaf;
    if (!openFolderOf(path, &folder, &leaf)) {
        FError = errno;
        return;
    }
    const QByteArray held = "/proc/self/fd/" + QByteArray::number(folder.fd);
    struct stat viaProc {}, opened {};
    if (::stat(held.constData(), &viaProc) != 0 || ::fstat(folder.fd, &opened) != 0 || viaProc.st_dev != opened.st_dev ||
        viaProc.st_ino != opened.st_ino) {
        FPath = path;
        return;
    }
    std::swap(FDir, folder.fd);
    FPath = held + '/' + leaf;
}

TLibraryWriteName::~TLibraryWriteName() {
    if (FDir >= 0) ::close(FDir);
}

int CreateNewFile(const QString& fileName, mode_t mode) {
    const QByteArray path = realPathOf(QFile::encodeName(fileName));
    int fd;
    do
        fd = createWithMode(path, O_RDWR, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int OpenOwnFile(const QString& fileName) {
    return OpenShared(QFile::encodeName(fileName), O_RDWR | O_CLOEXEC | O_NOCTTY);
}

namespace {

// A lock on a whole open file, held by the open file itself (not by the
// process): it is dropped when the file is closed or its process ends, and
// on a network folder the file server drops it when the machine is gone.
// Another open file of the same process does not share it.
bool LockWhole(int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    int r;
    do
        r = ::fcntl(fd, F_OFD_SETLK, &fl);
    while (r != 0 && errno == EINTR);
    return r == 0;
}

// Whether the name in the open folder still stands for the open file (not
// removed, not replaced).
bool SameFile(int fd, int folder, const char* name) {
    struct stat a, b;
    return ::fstat(fd, &a) == 0 && ::fstatat(folder, name, &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// The temporary files of this helper: ".<name>.<id>.tmp", the id being the
// writer's process and a count, both in base 36, joined by "~".
bool IsWriterTemp(const char* name) {
    const auto base36 = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); };
    const size_t n = std::strlen(name);
    if (n < 10 || name[0] != '.' || std::strcmp(name + n - 4, ".tmp") != 0) return false;
    size_t i = n - 4;
    const size_t countEnd = i;
    while (i > 0 && base36(name[i - 1])) --i;
    if (i == countEnd || i < 2 || name[i - 1] != '~') return false;
    const size_t processEnd = --i;
    while (i > 0 && base36(name[i - 1])) --i;
    return i < processEnd && i > 2 && name[i - 1] == '.';
}

// Temporary files whose writer is gone (killed, its machine down) are removed
// when a file is next written into their folder. A writer holds a lock on
// its temporary file from its creation to its rename, so a file this process
// can lock has no live writer, on this machine or another that shares the
// folder. Where the file system gives no locks nothing is removed. A folder
// is looked at again only after a while, so that a run writing thousands of
// files into a large folder does not read the folder for each.
void RemoveStaleTemps(int folderFd, const QByteArray& folder) {
    static QMutex lock;
    static std::map<QByteArray, QElapsedTimer> seen;
    {
        QMutexLocker guard(&lock);
        QElapsedTimer& last = seen[folder];
        if (last.isValid() && last.elapsed() < 10000) return;
        last.start();
    }
    // read through the folder held open: its names are those the writer uses
    const int listed = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return;
    }
    while (const dirent* e = ::readdir(dir)) {
        if (!IsWriterTemp(e->d_name)) continue;
        const int fd = ::openat(folderFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat st;
        // removed while locked: a writer that opened it meanwhile finds its name gone and starts anew
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && LockWhole(fd, F_RDLCK) && SameFile(fd, folderFd, e->d_name))
            ::unlinkat(folderFd, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// The temporary file cannot be made beside the target because the folder
// refuses it: the message names the folder, since the file itself may well
// be writable.
[[noreturn]] void RaiseFolderWriteError(const QString& fileName, const QByteArray& folder, int error) {
    throw EFCreateError(
        setLastError(QStringLiteral("Не удалось записать файл \"%1\": нет права на запись в каталог \"%2\" (%3).")
                         .arg(VisibleFileName(fileName), VisibleFileName(QFile::decodeName(folder)), OsErrorText(error))));
}

// The file a name finally stands for: links followed, a dangling link gives
// the name it points at.
QByteArray resolvedTarget(const QString& fileName) {
    const QByteArray native = QFile::encodeName(fileName);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return native;
    // a link at the end of the way, in a group's folder, is the member's:
    // the way stops there (a link for the group's log must not take the
    // writes into a private file)
    return followOwnLinks(native);
}

} // namespace

namespace {
// A file nobody may write (its owner made it read-only), or one this user may not write, is not
// replaced: a rename over it would undo what its mode says, where an open for writing fails.
bool readOnlyFile(int dir, const char* leaf, const struct stat& st) {
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
    return ::faccessat(dir, leaf, W_OK, AT_EACCESS) != 0 && errno == EACCES;
}
} // namespace

TFileWriter::TFileWriter(const QString& fileName, int newFileMode) : FFileName(fileName) {
    if (fileName.isEmpty()) fail(ENOENT);
    // In a folder another user may write, the name is taken as it stands: a
    // link there is refused, never followed (nor a dangling one created
    // through), and so is anything but this user's own regular file with one
    // name. The new file is renamed over the name itself, which replaces a
    // name planted meanwhile and never what it points at.
    const QByteArray native = realPathOf(QFile::encodeName(fileName));
    if (native.isEmpty()) fail(ELOOP); // a link planted on the way to it
    bool shared = folderOfPathShared(native);
    FTarget = shared ? native : resolvedTarget(QFile::decodeName(native));
    if (!shared && FTarget != native) shared = folderOfPathShared(FTarget);
    // Everything below is done in the folder held open: what is looked at
    // is what is replaced, whatever happens on the way to the folder.
    {
        TFolder folder;
        if (!openFolderOf(FTarget, &folder, &FLeaf)) {
            const int error = errno;
            if (error == EACCES || error == EPERM) RaiseFolderWriteError(FFileName, folder.path, error);
            fail(error);
        }
        std::swap(FDir, folder.fd);
        FDirReadable = folder.readable;
    }
    struct stat st;
    if (shared) {
        if (::fstatat(FDir, FLeaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) fail(ELOOP);
            if (S_ISDIR(st.st_mode)) fail(EISDIR);
            if (!S_ISREG(st.st_mode)) fail(EINVAL);
            if (st.st_nlink != 1 || st.st_uid != ::geteuid()) fail(EPERM);
            if (readOnlyFile(FDir, FLeaf.constData(), st)) fail(EACCES);
            FMode = int(st.st_mode & 07777);
        } else {
            FMode = newFileMode;
        }
    } else if (::fstatat(FDir, FLeaf.constData(), &st, 0) == 0) {
        if (S_ISDIR(st.st_mode)) fail(EISDIR);
        if (!S_ISREG(st.st_mode)) {
            // a device or a pipe of the user's own: written where it is. A
            // pipe nobody reads refuses the open (ENXIO) instead of holding
            // the write for ever.
            do
                FFd = ::openat(FDir, FLeaf.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            while (FFd < 0 && errno == EINTR);
            if (FFd < 0) fail(errno);
            ::fcntl(FFd, F_SETFL, ::fcntl(FFd, F_GETFL) & ~O_NONBLOCK);
            QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
            return;
        }
        if (readOnlyFile(FDir, FLeaf.constData(), st)) fail(EACCES);
        FMode = int(st.st_mode & 07777);
    } else {
        FMode = newFileMode;
    }
    const qsizetype slash = FTarget.lastIndexOf('/');
    RemoveStaleTemps(FDir, FTarget.left(slash + 1));
    const QByteArray base = '.' + FLeaf + '.';
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; FFd < 0; ++attempt) {
        FTemp = base + QByteArray::number(qint64(::getpid()), 36) + '~' + QByteArray::number(++counter, 36) + ".tmp";
        FFd = ::openat(FDir, FTemp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (FFd < 0 && errno != EEXIST && errno != EINTR) {
            const int error = errno;
            FTemp.clear();
            if (error == EACCES || error == EPERM)
                RaiseFolderWriteError(FFileName, slash > 0 ? FTarget.left(slash) : slash == 0 ? "/" : ".", error);
            fail(error);
        }
        // Held until the rename, so that no other writer takes the file for
        // a dead one's. One that removed it before the lock was taken makes
        // this writer start again under another name; without locks (a file
        // system that has none) the file is written all the same.
        if (FFd >= 0) {
            // a remover holds it for a moment at most
            for (int wait = 0; wait < 2000 && !LockWhole(FFd, F_WRLCK) && (errno == EAGAIN || errno == EACCES);
                 ++wait)
                ::usleep(1000);
            if (!SameFile(FFd, FDir, FTemp.constData())) {
                ::close(FFd);
                FFd = -1;
            }
        }
        if (FFd < 0 && attempt > 1000) {
            FTemp.clear();
            fail(EEXIST);
        }
    }
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

TFileWriter::~TFileWriter() {
    Discard();
    if (FDir >= 0) ::close(FDir);
}

void TFileWriter::Discard() {
    if (!FTemp.isEmpty()) {
        ::unlinkat(FDir, FTemp.constData(), 0); // while still locked
        FTemp.clear();
    }
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    if (isOpen()) QIODevice::close();
}

void TFileWriter::fail(int error) {
    FError = error;
    SetLastOsError(error);
    Discard();
    if (FDir >= 0) {
        // a constructor that raises has no destructor run
        ::close(FDir);
        FDir = -1;
    }
    RaiseFileWriteError(FFileName, error);
}

int TFileWriter::writeAll(const char* data, qint64 len) {
    if (FFd < 0) return FError ? FError : EBADF;
    while (len > 0) {
        const ssize_t n = ::write(FFd, data, size_t(len));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data += n;
        len -= n;
    }
    return 0;
}

qint64 TFileWriter::writeData(const char* data, qint64 len) {
    if (!FError) FError = writeAll(data, len);
    if (FError) {
        setErrorString(FileWriteErrorText(FFileName, FError));
        return -1;
    }
    return len;
}

void TFileWriter::Write(QByteArrayView bytes) {
    if (!FError) FError = writeAll(bytes.data(), bytes.size());
    if (FError) fail(FError);
}

void TFileWriter::Commit() { commit(true); }

void TFileWriter::CommitNew() { commit(false); }

void TFileWriter::commit(bool replace) {
    if (FError || FFd < 0) fail(FError ? FError : EBADF);
    // The data is on disk before the name points at it: after a crash the
    // name gives the old file or the new one, never a part. Devices and
    // pipes cannot be synchronised and say so.
    if (::fdatasync(FFd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) fail(errno);
    if (FMode >= 0) ::fchmod(FFd, mode_t(FMode)); // the umask narrowed the copy's mode
    // The close is checked before the rename (a network file system reports
    // late write errors there); a second handle keeps the lock until the
    // temporary name is gone.
    struct Held {
        int fd;
        ~Held() {
            if (fd >= 0) ::close(fd);
        }
    } held{FTemp.isEmpty() ? -1 : ::fcntl(FFd, F_DUPFD_CLOEXEC, 0)};
    const int closed = ::close(FFd);
    FFd = -1;
    if (closed != 0 && errno != EINTR) fail(errno);
    if (!FTemp.isEmpty()) {
        const int renamed =
            replace ? (::renameat(FDir, FTemp.constData(), FDir, FLeaf.constData()) == 0 ? 0 : errno)
                    : renameNoReplaceAt(FDir, FTemp, FDir, FLeaf);
        if (renamed != 0) fail(renamed);
        FTemp.clear();
        // The new name on disk too before the caller goes on: what it records
        // after this write (a packet's archive entry) must not outlive a
        // power loss that the name does not survive.
        const int synced = syncFolder(FDir, FDirReadable);
        if (synced != 0 && synced != EINVAL && synced != EROFS && synced != ENOTSUP && synced != EBADF) {
            // the file is there under its name; what failed is the name's way to the disk
            FError = synced;
            SetLastOsError(synced);
            Discard();
            throw EFCreateError(setLastError(
                QStringLiteral("Файл \"%1\" записан, но каталог \"%2\" не удалось синхронизировать с диском: %3.")
                    .arg(VisibleFileName(FFileName), VisibleFileName(QFile::decodeName(folderOfPath(FTarget))), OsErrorText(synced))));
        }
    }
    {
        QMutexLocker lock(&gCommittedLock);
        gCommitted.insert(FTarget);
    }
    // written under its final name: published
    if (!FTarget.toLower().endsWith(".tmp")) NotePublished();
    QIODevice::close();
}

// ------------------------------------------------------------------ moves and copies

namespace {

struct TFd {
    int fd = -1;
    ~TFd() {
        if (fd >= 0) ::close(fd);
    }
};

[[noreturn]] void RaiseFileReadError(const QString& fileName, int error) {
    SetLastOsError(error);
    throw EInOutError(FileReadErrorText(fileName, error));
}

// Copies the open source into a new file of the name: whole and synced, or
// nothing (raises). replace: a file of the name is replaced; otherwise the
// write fails when the name is taken, also by a file that appears meanwhile.
void CopyInto(int source, const QString& sourceName, const QString& to, mode_t mode, bool replace) {
    struct stat st;
    if (!replace && ::lstat(QFile::encodeName(to).constData(), &st) == 0) RaiseFileWriteError(to, EEXIST);
    TFileWriter writer(to, int(mode));
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(source, buffer.data(), size_t(buffer.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseFileReadError(sourceName, errno);
        }
        if (n == 0) break;
        writer.Write(QByteArrayView(buffer.constData(), n));
    }
    if (replace)
        writer.Commit();
    else
        writer.CommitNew();
}

int OpenForCopy(const QString& from, struct stat* st) {
    const int fd = OpenForReading(from);
    if (fd < 0) RaiseFileReadError(from, errno);
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        const int error = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        RaiseFileReadError(from, error);
    }
    return fd;
}

} // namespace

void CopyFileWhole(const QString& from, const QString& to, bool replace) {
    struct stat st {};
    TFd source{OpenForCopy(from, &st)};
    CopyInto(source.fd, from, to, mode_t(st.st_mode & 07777), replace);
}

int MoveFileNoReplace(const QString& from, const QString& to) {
    // a link planted on the way to either name, in a folder others may
    // write, is not gone through: the move would take a file out of, or put
    // one into, a folder the names do not say. Both folders are held open
    // from the look at their names to the move.
    const auto done = [](int error) {
        SetLastOsError(error);
        return error;
    };
    if (from.isEmpty() || to.isEmpty()) return done(ENOENT);
    const QByteArray source = realPathOf(QFile::encodeName(from)), target = realPathOf(QFile::encodeName(to));
    if (source.isEmpty() || target.isEmpty()) return done(ELOOP);
    TFolder sourceDir, targetDir;
    QByteArray sourceLeaf, targetLeaf;
    if (!openFolderOf(source, &sourceDir, &sourceLeaf) || !openFolderOf(target, &targetDir, &targetLeaf))
        return done(errno);
    // another user's link in a folder others may write is not given a new
    // name: under it (a packet's final name) it would stand for a file the
    // user never wrote there
    struct stat st {};
    if (::fstatat(sourceDir.fd, sourceLeaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
        st.st_uid != ::geteuid() && folderOfPathShared(source))
        return done(ELOOP);
    // a taken name refuses the move: across file systems the rename answers
    // EXDEV before it looks at the name
    if (::fstatat(targetDir.fd, targetLeaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) return done(EEXIST);
    const int renamed = renameNoReplaceAt(sourceDir.fd, sourceLeaf, targetDir.fd, targetLeaf);
    if (renamed != EXDEV) {
        if (renamed == 0) {
            syncFolder(targetDir.fd, targetDir.readable);
            syncFolder(sourceDir.fd, sourceDir.readable);
        }
        return done(renamed);
    }
    // Another file system. Only a plain file is carried over: a folder or a
    // link stays where it is, as the rename left it.
    if (::fstatat(sourceDir.fd, sourceLeaf.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return done(errno);
    if (!S_ISREG(st.st_mode)) return done(EXDEV);
    SetLastOsError(0);
    try {
        TFd in{::openat(sourceDir.fd, sourceLeaf.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY)};
        if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) RaiseFileReadError(from, in.fd < 0 ? errno : EINVAL);
        CopyInto(in.fd, from, to, mode_t(st.st_mode & 07777), false);
    } catch (const Exception& e) {
        const int error = LastOsError() ? LastOsError() : EIO;
        QMutexLocker lock(&gLastErrorLock);
        gFailedMoves << TFailedMove{
            QStringLiteral("Файл \"%1\" не перемещён и остался на месте: %2").arg(VisibleFileName(from), e.Message()), e.Message()};
        return done(error);
    }
    // the copy keeps the times of the file it replaces, as a rename would
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(targetDir.fd, targetLeaf.constData(), times, AT_SYMLINK_NOFOLLOW);
    if (::unlinkat(sourceDir.fd, sourceLeaf.constData(), 0) != 0) {
        // the source cannot go: no second copy is left behind
        const int error = errno;
        ::unlinkat(targetDir.fd, targetLeaf.constData(), 0);
        syncFolder(targetDir.fd, targetDir.readable);
        return done(error);
    }
    syncFolder(sourceDir.fd, sourceDir.readable);
    return done(0);
}

int RenameOver(const QString& from, const QString& to) {
    const auto done = [](int error) {
        if (error) SetLastOsError(error);
        return error;
    };
    if (from.isEmpty() || to.isEmpty()) return done(ENOENT);
    TFolder sourceDir, targetDir;
    QByteArray sourceLeaf, targetLeaf;
    if (!openFolderOf(realPathOf(QFile::encodeName(from)), &sourceDir, &sourceLeaf) ||
        !openFolderOf(realPathOf(QFile::encodeName(to)), &targetDir, &targetLeaf))
        return done(errno);
    struct stat st {};
    if (::fstatat(targetDir.fd, targetLeaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return done(EISDIR);
    if (::renameat(sourceDir.fd, sourceLeaf.constData(), targetDir.fd, targetLeaf.constData()) != 0) return done(errno);
    syncFolder(targetDir.fd, targetDir.readable);
    return done(0);
}

int RemoveFileName(const QString& fileName) {
    const auto done = [](int error) {
        if (error) SetLastOsError(error);
        return error;
    };
    if (fileName.isEmpty()) return done(ENOENT);
    // a folder's name planted as a link in a folder others may write leads
    // to no file elsewhere: the folder is held open, and what is looked at
    // in it is what is removed
    TFolder folder;
    QByteArray leaf;
    if (!openFolderOf(realPathOf(QFile::encodeName(fileName)), &folder, &leaf)) return done(errno);
    struct stat st {};
    if (::fstatat(folder.fd, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return done(errno);
    if (S_ISDIR(st.st_mode)) return done(EISDIR);
    if (::unlinkat(folder.fd, leaf.constData(), 0) != 0) return done(errno);
    return done(0);
}

int MakeFolder(const QString& folderName, bool parents) {
    const auto done = [](int error) {
        if (error) SetLastOsError(error);
        return error;
    };
    QByteArray name = QFile::encodeName(folderName);
    while (name.size() > 1 && name.endsWith('/')) name.chop(1);
    if (name.isEmpty()) return done(ENOENT);
    // the folders to make, from the first on the way to the one asked for
    QList<QByteArray> steps;
    if (parents)
        for (qsizetype at = name.indexOf('/', 1); at > 0; at = name.indexOf('/', at + 1))
            if (name[at - 1] != '/') steps << name.left(at);
    steps << name;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const bool last = i == steps.size() - 1;
        TFolder folder;
        QByteArray leaf;
        if (!openFolderOf(realPathOf(steps[i]), &folder, &leaf)) {
            // "." or ".." on the way, or the root: a folder that is there
            if (errno == EISDIR && (!last || parents)) continue;
            return done(errno);
        }
        struct stat st {};
        if (::fstatat(folder.fd, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return done(errno);
            if (::mkdirat(folder.fd, leaf.constData(), 0777) == 0) {
                syncFolder(folder.fd, folder.readable);
                continue;
            }
            if (errno != EEXIST) return done(errno);
            // made meanwhile: looked at as one found there
            if (::fstatat(folder.fd, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return done(errno);
        }
        if (last && !parents) return done(EEXIST);
        if (S_ISDIR(st.st_mode)) continue;
        if (!S_ISLNK(st.st_mode)) return done(last ? EEXIST : ENOTDIR);
        // a link: a folder of the user's own reached through it, or one
        // planted in a folder others may write, refused as on the way
        const QByteArray through = realPathOf(steps[i] + "/.");
        if (through.isEmpty()) return done(ELOOP);
        if (::stat(through.constData(), &st) != 0) return done(errno);
        if (!S_ISDIR(st.st_mode)) return done(last ? EEXIST : ENOTDIR);
    }
    return done(0);
}

int RemoveFolderName(const QString& folderName) {
    const auto done = [](int error) {
        if (error) SetLastOsError(error);
        return error;
    };
    QByteArray name = QFile::encodeName(folderName);
    while (name.size() > 1 && name.endsWith('/')) name.chop(1);
    if (name.isEmpty()) return done(ENOENT);
    TFolder folder;
    QByteArray leaf;
    if (!openFolderOf(realPathOf(name), &folder, &leaf)) return done(errno);
    if (::unlinkat(folder.fd, leaf.constData(), AT_REMOVEDIR) != 0) return done(errno);
    return done(0);
}

} // namespace rtl
