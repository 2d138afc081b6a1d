#include "localdb/HeldDatabase.h"

#include "rtl/FileTexts.h"
#include "rtl/Exception.h"
#include "rtl/FileWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <cstring>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace localdb {

namespace {

// The head of the default file system layer's open file: its descriptor
// follows three pointers. Checked against the database file at each open
// (heldOpen): where it does not hold, such a database is refused.
struct UnixFileHead {
    const sqlite3_io_methods* methods;
    sqlite3_vfs* vfs;
    void* inode;
    int h;
};

constexpr const char* kHeldVfs = "qim-held";
sqlite3_vfs gHeld;
sqlite3_vfs* gBase = nullptr;
thread_local QString tRefusal;

bool isProcName(const char* name) { return name && std::strncmp(name, "/proc/self/fd/", 14) == 0; }

// What stands at a database's file that the layer does not open; empty when
// the file may be opened. A side file (journal) must be this user's own.
QString refusedFile(const struct stat& st, bool side) {
    if (const QString what = rtl::NotARegularFileText(st); !what.isEmpty()) return what;
    if (side && st.st_uid != ::geteuid())
        return QStringLiteral("файл другого пользователя, %1").arg(rtl::UserName(st.st_uid));
    return QString();
}

// The held folders of the open databases (/proc/self/fd/N) and the names
// their users gave the databases.
QMutex gNamesLock;
QHash<QByteArray, QString> gNames;

int refuse(const char* name, const QString& why) {
    const QByteArray held(name);
    const qsizetype slash = held.lastIndexOf('/');
    QString database;
    {
        QMutexLocker guard(&gNamesLock);
        database = gNames.value(held.left(slash));
    }
    const QString side = QFileInfo(database).path() + u'/' + QFile::decodeName(held.mid(slash + 1));
    tRefusal = QStringLiteral("Не удалось открыть файл \"%1\" базы данных \"%2\": в каталоге, куда могут писать "
                              "другие пользователи (или в каталоге под ним), на его месте %3. Программа не открывает "
                              "базу через такое имя: удалите его или выберите другой каталог.")
                   .arg(rtl::VisibleFileName(side), rtl::VisibleFileName(database), why);
    return SQLITE_CANTOPEN;
}

int heldOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    file->pMethods = nullptr;
    // A journal left beside the database may name the journal of a
    // transaction over several databases, which the library reads and then
    // deletes. The tables never make one: such a name comes from a journal
    // someone else wrote, and may be any file of this user's.
    if (name && (flags & SQLITE_OPEN_SUPER_JOURNAL) && !(flags & SQLITE_OPEN_CREATE)) {
        tRefusal = QStringLiteral("Журнал базы данных в каталоге, куда могут писать другие пользователи, велит прочитать "
                                  "и удалить файл \"%1\" как общий журнал нескольких баз данных; программа таких "
                                  "журналов не ведёт. Файл не тронут, база данных в этот раз не открыта.")
                       .arg(rtl::VisibleFileName(QFile::decodeName(name)));
        return SQLITE_CANTOPEN;
    }
    const bool side = name && (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL));
    const bool mainDb = name && (flags & SQLITE_OPEN_MAIN_DB);
    if (!side && !mainDb) return gBase->xOpen(gBase, name, file, flags, outFlags);
    struct stat st {};
    if (::lstat(name, &st) == 0) {
        if (const QString why = refusedFile(st, side); !why.isEmpty()) return refuse(name, why);
    }
    // A journal read to see whether it is hot is opened for writing too (it
    // is this user's own): a pipe put there meanwhile then holds nothing.
    int asked = flags;
    if (side && (asked & SQLITE_OPEN_READONLY)) asked = (asked & ~SQLITE_OPEN_READONLY) | SQLITE_OPEN_READWRITE;
    const int rc = gBase->xOpen(gBase, name, file, asked, outFlags);
    if (rc != SQLITE_OK) {
        if (::lstat(name, &st) == 0)
            if (const QString why = refusedFile(st, side); !why.isEmpty()) return refuse(name, why);
        return rc;
    }
    if (outFlags && asked != flags) *outFlags = (*outFlags & ~SQLITE_OPEN_READWRITE) | SQLITE_OPEN_READONLY;
    const int fd = reinterpret_cast<const UnixFileHead*>(file)->h;
    struct stat opened {}, named {};
    QString why;
    // the file opened is the one at the name, not one a link put there
    // meanwhile led to
    if (::fstat(fd, &opened) != 0 || ::lstat(name, &named) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino)
        why = QStringLiteral("файл, который библиотека базы данных не даёт проверить");
    else
        why = refusedFile(opened, side);
    if (why.isEmpty()) return SQLITE_OK;
    if (file->pMethods) file->pMethods->xClose(file);
    file->pMethods = nullptr;
    return refuse(name, why);
}

// The name through the folder held open is kept as given: the default
// layer would follow the link of /proc to the folder's name, which a member
// may rename away meanwhile.
int heldFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    if (!isProcName(name)) return gBase->xFullPathname(vfs, name, size, out);
    const size_t n = std::strlen(name);
    if (n + 1 > size_t(size)) return SQLITE_CANTOPEN;
    std::memcpy(out, name, n + 1);
    return SQLITE_OK;
}

const char* heldVfs() {
    static QMutex lock;
    QMutexLocker guard(&lock);
    if (!gBase) {
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        if (!base || std::strcmp(base->zName, "unix") != 0) return nullptr;
        gHeld = *base;
        gHeld.zName = kHeldVfs;
        gHeld.pNext = nullptr;
        gHeld.xOpen = heldOpen;
        gHeld.xFullPathname = heldFullPathname;
        if (sqlite3_vfs_register(&gHeld, 0) != SQLITE_OK) return nullptr;
        gBase = base;
    }
    return kHeldVfs;
}

} // namespace

THeldDatabase::THeldDatabase(const QString& fileName) : FFileName(fileName) {
    // in a folder others may write, or below one, no planted link is gone
    // through and the folder is held open for the connection's life
    FName = std::make_unique<rtl::TLibraryWriteName>(fileName);
    if (FName->Path().isEmpty()) throw rtl::EInOutError(rtl::FileWriteErrorText(fileName, FName->Error()));
    const bool shared = FName->NoFollow();
    const char* vfs = nullptr;
    if (shared) {
        vfs = heldVfs();
        if (!vfs || !FName->Path().startsWith("/proc/self/fd/"))
            throw rtl::EInOutError(
                QStringLiteral("База данных \"%1\" не открыта: она лежит в каталоге, куда могут писать другие "
                               "пользователи, а служебные файлы базы там проверить нельзя. Выберите каталог, куда "
                               "не могут писать другие пользователи.")
                    .arg(rtl::VisibleFileName(fileName)));
    }
    tRefusal.clear();
    if (shared) {
        const QByteArray folder = FName->Path().left(FName->Path().lastIndexOf('/'));
        QMutexLocker guard(&gNamesLock);
        gNames.insert(folder, fileName);
    }
    bool noFollow = false;
    const QByteArray path = shared ? FName->Path() : rtl::FileForLibraryWrite(fileName, &noFollow);
    if (path.isEmpty()) throw rtl::EInOutError(rtl::FileWriteErrorText(fileName, errno));
    const int rc = sqlite3_open_v2(path.constData(), &FDb,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | (shared ? SQLITE_OPEN_NOFOLLOW : 0), vfs);
    if (rc != SQLITE_OK) {
        const QString refusal = TakeDatabaseRefusal();
        const QString text = refusal.isEmpty()
                                 ? QStringLiteral("%1: %2").arg(fileName, QString::fromUtf8(sqlite3_errmsg(FDb)))
                                 : refusal;
        sqlite3_close(FDb);
        FDb = nullptr;
        throw rtl::EInOutError(text);
    }
}

THeldDatabase::~THeldDatabase() {
    sqlite3_close(FDb);
    if (FName && FName->NoFollow()) {
        QMutexLocker guard(&gNamesLock);
        gNames.remove(FName->Path().left(FName->Path().lastIndexOf('/')));
    }
}

QString TakeDatabaseRefusal() {
    QString text;
    text.swap(tRefusal);
    return text;
}

} // namespace localdb
