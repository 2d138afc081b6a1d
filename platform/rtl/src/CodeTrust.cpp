#include "rtl/CodeTrust.h"

#include "rtl/Exception.h"
#include "rtl/FileWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <vector>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

namespace {

QString groupName(gid_t gid) {
    struct group gr, *found = nullptr;
    char buffer[4096];
    if (::getgrgid_r(gid, &gr, buffer, sizeof buffer, &found) == 0 && found && found->gr_name)
        return QFile::decodeName(found->gr_name);
    return QString::number(gid);
}

QString modeText(mode_t mode) {
    QString r = S_ISDIR(mode) ? QStringLiteral("d") : S_ISLNK(mode) ? QStringLiteral("l") : QStringLiteral("-");
    const char* bits = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) r += (mode & (0400 >> i)) ? QChar::fromLatin1(bits[i]) : QChar(u'-');
    if (mode & S_ISVTX) r[9] = (mode & S_IXOTH) ? u't' : u'T';
    return r;
}

// What is wrong with one element of the way (the file itself, or a folder
// above it): empty when nothing is.
QString elementFault(const QString& path, const struct stat& st) {
    const uid_t me = ::geteuid();
    const bool folder = S_ISDIR(st.st_mode);
    const QString kind = folder ? QStringLiteral("каталог") : QStringLiteral("файл");
    const QString shown = VisibleFileName(path);
    if (st.st_uid != me && st.st_uid != 0)
        return QStringLiteral("%1 \"%2\" принадлежит пользователю %3, а код выполняется только из файлов, которые "
                              "не может изменить никто, кроме %4. "
                              "Исправьте (от имени root): chown root \"%2\"")
            .arg(kind, shown, UserName(st.st_uid),
                 me == 0 ? QStringLiteral("root") : QStringLiteral("пользователя %1 и root").arg(UserName(me)));
    // a folder with the sticky bit: only the owner of a name replaces it,
    // and the name on the way is looked at for itself
    if (folder && (st.st_mode & S_ISVTX)) return QString();
    if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH))) {
        const QString who = (st.st_mode & S_IWOTH) ? QStringLiteral("любой пользователь")
                                                   : QStringLiteral("участники группы %1").arg(groupName(st.st_gid));
        return QStringLiteral("%1 \"%2\" (владелец %3, права %4) может изменить %5. "
                              "Исправьте: chmod go-w \"%2\"")
            .arg(kind, shown, UserName(st.st_uid), modeText(st.st_mode), who);
    }
    return QString();
}

// The file and each folder above it up to the root, as the path names them;
// links on the way are looked at as links (the folder that holds a link
// decides who may replace it) and followed by the second walk.
QString walkFault(const QString& absolute) {
    QString path = QDir::cleanPath(absolute);
    for (;;) {
        struct stat st {};
        const QByteArray native = QFile::encodeName(path);
        if (::lstat(native.constData(), &st) != 0)
            return QString(); // gone meanwhile: whoever reads it says so
        const QString fault = elementFault(path, st);
        if (!fault.isEmpty()) return fault;
        if (path == u"/") return QString();
        const qsizetype slash = path.lastIndexOf(u'/');
        path = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    }
}

} // namespace

QString CodeFileDistrust(const QString& fileName, const QString& what) {
    if (fileName.isEmpty()) return QString();
    struct stat st {};
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0) return QString();
    const QString absolute = QFileInfo(fileName).absoluteFilePath();
    // the way the file is named (each name on it, links as links) ...
    QString fault = walkFault(absolute);
    // ... and the way its links lead
    const QString real = QFileInfo(fileName).canonicalFilePath();
    if (fault.isEmpty() && !real.isEmpty() && real != absolute) fault = walkFault(real);
    if (fault.isEmpty()) return QString();
    return QStringLiteral("%1 \"%2\" не используется: %3").arg(what, VisibleFileName(fileName), fault);
}

void CheckCodeFileTrusted(const QString& fileName, const QString& what) {
    const QString fault = CodeFileDistrust(fileName, what);
    if (!fault.isEmpty()) throw Exception(fault);
}

QByteArray ReadCodeFile(const QString& fileName, const QString& what) {
    const QByteArray native = QFile::encodeName(fileName);
    int fd;
    do
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        throw EFOpenError(
            QStringLiteral("Не удалось открыть файл \"%1\": %2.").arg(VisibleFileName(fileName), OsErrorText(error)));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        throw EFOpenError(QStringLiteral("Не удалось открыть файл \"%1\": %2.")
                              .arg(VisibleFileName(fileName), OsErrorText(S_ISDIR(opened.st_mode) ? EISDIR : EINVAL)));
    CheckCodeFileTrusted(fileName, what);
    // the file checked is the file open: a name swapped between the open and
    // the check is noticed
    struct stat named {};
    const QString real = QFileInfo(fileName).canonicalFilePath();
    if (real.isEmpty() || ::stat(QFile::encodeName(real).constData(), &named) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino)
        throw Exception(QStringLiteral("%1 \"%2\" не используется: файл заменён, пока его читали.")
                            .arg(what, VisibleFileName(fileName)));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            throw EInOutError(QStringLiteral("Не удалось прочитать файл \"%1\": %2.")
                                  .arg(VisibleFileName(fileName), OsErrorText(error)));
        }
        if (n == 0) break;
        bytes.append(buffer, n);
    }
    return bytes;
}

namespace {

// The folders the loader searches for a name loaded by the object whose
// handle is given: the environment's, the object's run path and the
// system's, in the loader's order.
void appendSearchFolders(void* handle, QStringList& folders) {
    if (!handle) return;
    Dl_serinfo size{};
    if (::dlinfo(handle, RTLD_DI_SERINFOSIZE, &size) != 0 || size.dls_size < sizeof(Dl_serinfo)) return;
    std::vector<char> buffer(size.dls_size);
    auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
    std::memcpy(info, &size, sizeof size);
    if (::dlinfo(handle, RTLD_DI_SERINFOSIZE, info) != 0 || ::dlinfo(handle, RTLD_DI_SERINFO, info) != 0) return;
    for (unsigned i = 0; i < info->dls_cnt; ++i) {
        const QString folder = QFile::decodeName(info->dls_serpath[i].dls_name);
        if (!folder.isEmpty() && !folders.contains(folder)) folders << folder;
    }
}

// The system's library cache: the file its first entry of this name and of
// this machine's kind names.
QString cachedLibraryFile(const QByteArray& name) {
    QFile cache(QStringLiteral("/etc/ld.so.cache"));
    if (!cache.open(QIODevice::ReadOnly)) return QString();
    const QByteArray bytes = cache.read(64 << 20);
    static const char magic[] = "glibc-ld.so.cache1.1";
    // the header: magic and version (20), count, length of the strings,
    // flags and padding, an offset, unused (48 in all); then 24 per entry
    const qsizetype header = 48, entry = 24;
    if (bytes.size() < header || !bytes.startsWith(QByteArrayView(magic, sizeof magic - 1))) return QString();
    quint32 count = 0;
    std::memcpy(&count, bytes.constData() + 20, 4);
    if (count > quint32((bytes.size() - header) / entry)) return QString();
#if defined(__x86_64__)
    const qint32 kind = 0x0303;
#elif defined(__aarch64__)
    const qint32 kind = 0x0a03;
#else
    const qint32 kind = -1;
#endif
    const auto text = [&](quint32 at) {
        if (at >= quint32(bytes.size())) return QByteArray();
        const char* s = bytes.constData() + at;
        return QByteArray(s, qsizetype(::strnlen(s, size_t(bytes.size() - at))));
    };
    for (quint32 i = 0; i < count; ++i) {
        const char* e = bytes.constData() + header + qsizetype(i) * entry;
        qint32 flags;
        quint32 key, value;
        std::memcpy(&flags, e, 4);
        std::memcpy(&key, e + 4, 4);
        std::memcpy(&value, e + 8, 4);
        if ((kind == -1 || flags == kind) && text(key) == name) return QFile::decodeName(text(value));
    }
    return QString();
}

} // namespace

QString FindLibraryFile(const QString& name) {
    if (name.isEmpty() || name.contains(u'/')) return QString();
    QStringList folders;
    appendSearchFolders(::dlopen(nullptr, RTLD_LAZY), folders);
    // this library's own run path, as the loader uses the caller's
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&FindLibraryFile), &self) && self.dli_fname) {
        void* own = ::dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        appendSearchFolders(own, folders);
        if (own) ::dlclose(own);
    }
    for (const QString& folder : folders) {
        const QFileInfo candidate(folder + u'/' + name);
        if (candidate.isFile()) return candidate.absoluteFilePath();
    }
    const QString cached = cachedLibraryFile(QFile::encodeName(name));
    return !cached.isEmpty() && QFileInfo(cached).isFile() ? cached : QString();
}

void* OpenCodeLibrary(const QString& fileName, int flags, QString* error) {
    const auto fail = [&](const QString& why) {
        if (error) *error = why;
        return nullptr;
    };
    QString path = fileName;
    if (!fileName.contains(u'/')) {
        path = FindLibraryFile(fileName);
        if (path.isEmpty())
            return fail(QStringLiteral("Библиотека \"%1\" не найдена в каталогах библиотек системы и программы.")
                            .arg(VisibleFileName(fileName)));
    } else {
        path = QFileInfo(fileName).absoluteFilePath();
    }
    if (!QFileInfo(path).isFile())
        return fail(QStringLiteral("Библиотека \"%1\" не найдена.").arg(VisibleFileName(path)));
    // a library the process holds already (one the program is linked with)
    // runs no code when it is asked for again
    if (void* held = ::dlopen(QFile::encodeName(path).constData(), flags | RTLD_NOLOAD)) {
        if (error) error->clear();
        return held;
    }
    const QString fault = CodeFileDistrust(path, QStringLiteral("Библиотека"));
    if (!fault.isEmpty()) return fail(fault);
    // nothing but this user and root may change the way checked: the name
    // loaded now is the file checked
    ::dlerror();
    void* handle = ::dlopen(QFile::encodeName(path).constData(), flags);
    if (!handle) {
        const char* why = ::dlerror();
        return fail(QStringLiteral("Не удалось загрузить библиотеку \"%1\": %2")
                        .arg(VisibleFileName(path), why ? QString::fromLocal8Bit(why) : QStringLiteral("ошибка загрузчика")));
    }
    if (error) error->clear();
    return handle;
}

} // namespace rtl
