/*
 * Stores texts in a single file and finds them again through an in-memory list of digests, offsets
 * and lengths. SetText chooses the key and has to come before Exists, GetValue or SetValue, which
 * all work on that key. The file is opened at the first store; each store appends key and value
 * and puts a new entry at the head of the list. When no name is given, the file is made in a
 * per-user temporary folder by the free functions here, which also serve other callers. Clear
 * drops list and file together, so no entry outlives the bytes it points to.
 */
#include "QueryCachMD5.h"

#include "rtl/Exception.h"
#include "rtl/FileWrite.h"

#include <QDir>
#include <QMutex>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qimlib {

static const char* const kUnit = "QueryCachMD5";

namespace {
// Whether path is this user's own folder (not a link, nor another's).
bool ownFolder(const QByteArray& path) {
    struct stat st {};
    // lstat judges a link itself, not its target, so a link to a folder of the user's fails the
    // directory test.
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}
void refuseOpenFolder(const QString& dir) {
    struct stat st {};
    // Tests the rights of group and others alone, so callers run ownFolder first: mode 0700
    // passes, while 0750 leaves 0050 and is refused.
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0 || (st.st_mode & 0077) != 0)
        throw rtl::EInOutError(QStringLiteral("Каталог временных файлов \"%1\" небезопасен (должен принадлежать "
                                              "пользователю и быть закрыт для других)")
                                   .arg(dir));
}
} // namespace

QString PrivateTempFolder() {
    const QString dir = QDir::tempPath() + QStringLiteral("/QimExchange-%1").arg(::getuid());
    const QByteArray path = QFile::encodeName(dir);
    // EEXIST is the usual case after the first run; what the existing name really is gets decided
    // by ownFolder below.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        throw rtl::EInOutError(QStringLiteral("Не удалось создать каталог \"%1\": %2")
                                   .arg(dir, QString::fromLocal8Bit(std::strerror(errno))));
    if (ownFolder(path)) {
        refuseOpenFolder(dir);
        return dir;
    }
    // The name is taken by another (a folder of his, a link): this process
    // keeps a fresh folder of its own under another name.
    static QMutex lock;
    static struct Fresh : QString {
        ~Fresh() {
            if (!isEmpty()) rtl::RemoveFolderName(*this); // left when still in use
        }
    } fresh;
    QMutexLocker held(&lock);
    // Later calls share the fallback folder; if it has been removed meanwhile, a new one is made.
    if (!fresh.isEmpty() && ownFolder(QFile::encodeName(fresh))) {
        refuseOpenFolder(fresh);
        return fresh;
    }
    // mkdtemp overwrites the six X in place, so the template has to be a writable buffer of its
    // own.
    QByteArray tmpl = path + "-XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        throw rtl::EInOutError(QStringLiteral("Каталог временных файлов \"%1\" занят другим пользователем, а "
                                              "другой создать не удалось: %2")
                                   .arg(dir, QString::fromLocal8Bit(std::strerror(errno))));
    // The cast reaches QString's assignment, which Fresh's own implicit operator hides.
    static_cast<QString&>(fresh) = QFile::decodeName(tmpl);
    return fresh;
}

QString CreatePrivateTempFile(const QString& suffix) {
    const QString dir = PrivateTempFolder();
    QByteArray tmpl = QFile::encodeName(dir + QStringLiteral("/XXXXXX") + suffix);
    // The suffix length is counted in encoded bytes, not characters: "-CachMD5.кэш" has 12
    // characters but 15 bytes in UTF-8. The descriptor is closed below, so the caller gets the
    // name of an empty file and opens it again.
    const int fd = ::mkstemps(tmpl.data(), int(QFile::encodeName(suffix).size()));
    if (fd < 0)
        throw rtl::EFCreateError(QStringLiteral("Не удалось создать временный файл в \"%1\": %2")
                                     .arg(dir, QString::fromLocal8Bit(std::strerror(errno))));
    ::close(fd);
    return QFile::decodeName(tmpl);
}

TCachMD5::TCachMD5(const QString& fileName) {
    try {
        takeName(fileName);
    } catch (...) {
        rtl::RaiseMethod(QString::fromLatin1(kUnit), QStringLiteral("TCachMD5"), QStringLiteral("Create"));
    }
}

TCachMD5::~TCachMD5() {
    try {
        // Clear may throw, and an exception must not leave a destructor.
        Clear();
    } catch (...) {}
}

void TCachMD5::takeName(const QString& name) {
    const QString n = name.trimmed();
    FOwnFile = n.isEmpty();
    FFileName = n; // the default name is made at the first store
}

void TCachMD5::Clear() {
    try {
        // The raw pointer goes first, as the entry it points to is freed next.
        FCurrent = nullptr;
        // unlink iteratively: a long list must not recurse in destructors
        while (FHead) FHead = std::move(FHead->next);
        if (FFile) {
            FFile->close();
            FFile.reset();
        }
        DoEraseFile();
        // A private name is forgotten, so the next store makes a new file; a given name stays and
        // is used again.
        if (FOwnFile) FFileName.clear();
    } catch (...) { rtl::RaiseMethod(QString::fromLatin1(kUnit), QStringLiteral("TCachMD5"), QStringLiteral("Clear")); }
}

void TCachMD5::SetFileName(const QString& name) {
    // Clear must run while FFileName still holds the old name, since the file is deleted by that
    // name.
    Clear();
    takeName(name);
}

void TCachMD5::DoEraseFile() {
    if (!FFileName.isEmpty() && QFile::exists(FFileName)) rtl::RemoveFileName(FFileName);
}

void TCachMD5::SetText(const QString& key) {
    FKey = key.toUtf8();
    FDigest = MD5Bytes(FKey);
    // Otherwise Exists would go on answering with the entry of the previous key.
    FCurrent = nullptr;
}

bool TCachMD5::keyMatches(const Entry& e) {
    // Lengths are compared before the file is touched. A failed seek or a short read counts as no
    // match, not as an error.
    if (e.keyLength != quint32(FKey.size()) || !FFile) return false;
    if (!FFile->seek(e.keyOffset)) return false;
    return FFile->read(e.keyLength) == FKey;
}

bool TCachMD5::Exists() {
    try {
        if (FCurrent) return true;
        Entry* prev = nullptr;
        for (Entry* e = FHead.get(); e; prev = e, e = e->next.get()) {
            if (e->digest != FDigest || !keyMatches(*e)) continue;
            // Hitting C in A, B, C gives C, A, B. The entry is first cut out of prev and its tail
            // joined on, so each node keeps exactly one owner throughout.
            if (prev) { // move to front
                std::unique_ptr<Entry> self = std::move(prev->next);
                prev->next = std::move(self->next);
                self->next = std::move(FHead);
                FHead = std::move(self);
            }
            FCurrent = FHead.get();
            return true;
        }
        return false;
    } catch (...) {
        rtl::RaiseMethod(QString::fromLatin1(kUnit), QStringLiteral("TCachMD5"), QStringLiteral("Exists"));
    }
}

QString TCachMD5::GetValue() {
    try {
        // A miss gives an empty string, as does a stored empty value; Exists tells them apart. A
        // hit implies an open file, so FFile needs no test below.
        if (!Exists()) return QString();
        if (!FFile->seek(FCurrent->valueOffset)) throw rtl::EStreamError(QStringLiteral("Сбой чтения файла кеша."));
        const QByteArray v = FFile->read(FCurrent->valueLength);
        if (v.size() != qsizetype(FCurrent->valueLength))
            throw rtl::EStreamError(QStringLiteral("Сбой чтения файла кеша."));
        return QString::fromUtf8(v);
    } catch (...) {
        rtl::RaiseMethod(QString::fromLatin1(kUnit), QStringLiteral("TCachMD5"), QStringLiteral("GetValue"));
    }
}

void TCachMD5::SetValue(const QString& value) {
    try {
        if (!FFile) {
            if (FFileName.isEmpty()) {
                FFileName = CreatePrivateTempFile(QStringLiteral("-CachMD5.кэш"));
                FOwnFile = true;
            } else {
                rtl::RemoveFileName(FFileName);
            }
            // a name given by the script is made anew (nothing planted there
            // is gone through); the private temporary one is this process's own
            const int fd = FOwnFile ? rtl::OpenOwnFile(FFileName) : rtl::CreateNewFile(FFileName, 0600);
            auto f = std::make_unique<QFile>(FFileName);
            if (fd < 0 || !f->open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
                const int error = fd < 0 ? errno : EIO;
                // AutoCloseHandle takes effect only once open succeeds, so a descriptor that was
                // refused is closed by hand.
                if (fd >= 0) ::close(fd);
                throw rtl::EFCreateError(QStringLiteral("Не удалось создать файл кеша \"%1\": %2")
                                             .arg(FFileName, rtl::OsErrorText(error)));
            }
            // Assigned only after a successful open: a failed one leaves FFile null and the next
            // store tries again.
            FFile = std::move(f);
        }
        const QByteArray v = value.toUtf8();
        // The key and value go back to back at the end: in an empty file a 10-byte key and a
        // 4-byte value get offsets 0 and 10, and the next record starts at 14. A failed write
        // throws before an entry exists, so nothing refers to the partial bytes.
        const qint64 end = FFile->size();
        if (!FFile->seek(end)) throw rtl::EStreamError(QStringLiteral("Сбой записи в файл кеша"));
        if (FFile->write(FKey) != FKey.size()) throw rtl::EStreamError(QStringLiteral("Сбой записи в файл кеша"));
        if (FFile->write(v) != v.size()) throw rtl::EStreamError(QStringLiteral("Сбой записи в файл кеша"));
        auto e = std::make_unique<Entry>();
        e->digest = FDigest;
        e->keyOffset = end;
        e->keyLength = quint32(FKey.size());
        e->valueOffset = end + FKey.size();
        e->valueLength = quint32(v.size());
        // Nothing looks for an older entry of the same key. The new one stands in front and is
        // found first, but the old one still counts in Count and Digests.
        e->next = std::move(FHead);
        FHead = std::move(e);
        FCurrent = FHead.get();
    } catch (...) {
        rtl::RaiseMethod(QString::fromLatin1(kUnit), QStringLiteral("TCachMD5"), QStringLiteral("SetValue"));
    }
}

int TCachMD5::Count() const {
    int n = 0;
    for (const Entry* e = FHead.get(); e; e = e->next.get()) ++n;
    return n;
}

std::vector<TMD5Digest> TCachMD5::Digests() const {
    std::vector<TMD5Digest> r;
    for (const Entry* e = FHead.get(); e; e = e->next.get()) r.push_back(e->digest);
    return r;
}

} // namespace qimlib
