#include "SharedFiles.h"

#include "rtl/FileTexts.h"
#include "rtl/FileWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qimserver {

namespace {

sqlite3_vfs* g_base = nullptr; // the system's file layer, which does the work
sqlite3_vfs g_vfs{};

// --- every file the engine opens by name for a database of this layer

using SystemOpen = int (*)(const char*, int, int);
SystemOpen g_systemOpen = nullptr; // the base layer's own open(2)

// Set while this thread is inside an open of the layer by name (the
// database, its journals, its log, its index): the base layer's open(2)
// then goes through checkedOpen. Its other opens (a folder synced, the
// random source, temporary files) are its own business.
thread_local int t_checkedOpens = 0;

struct CheckedOpens {
    CheckedOpens() { ++t_checkedOpens; }
    ~CheckedOpens() { --t_checkedOpens; }
    CheckedOpens(const CheckedOpens&) = delete;
    CheckedOpens& operator=(const CheckedOpens&) = delete;
};

// The last file refused in this thread, and what stood at its name.
thread_local std::string t_refusedFile;
thread_local struct stat t_refusedStat {};
thread_local bool t_refusedKnown = false;
// The refused file is one a journal names as the journal of a transaction
// over several databases.
thread_local bool t_refusedSuper = false;

// Names held through a folder open (/proc/self/fd/N/...) stand in a folder
// another user may write: nothing there is gone through by a link.
bool heldName(const char* name) { return name && std::strncmp(name, "/proc/self/fd/", 14) == 0; }

int refuse(const char* name, int fd, int error) {
    t_refusedFile = name;
    t_refusedSuper = false;
    t_refusedKnown = fd >= 0 ? ::fstat(fd, &t_refusedStat) == 0 : ::lstat(name, &t_refusedStat) == 0;
    if (fd >= 0) ::close(fd);
    errno = error;
    return -1;
}

// open(2) of the engine's files: a pipe or a device never holds the open
// (O_NONBLOCK) and is refused, and so is a file with other names; in a
// folder others may write a link at the name is refused, not gone through.
int checkedOpen(const char* name, int flags, int mode) {
    if (t_checkedOpens == 0 || !name) return g_systemOpen(name, flags, mode);
    const bool held = heldName(name);
    const int fd = g_systemOpen(name, flags | O_NONBLOCK | (held ? O_NOFOLLOW : 0), mode);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (::lstat(name, &st) == 0 && (S_ISLNK(st.st_mode) ? held : !S_ISREG(st.st_mode)))
            return refuse(name, -1, error);
        errno = error;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) return refuse(name, fd, EINVAL);
    if (held && st.st_nlink != 1) return refuse(name, fd, EINVAL);
    if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// One open file: ours in front, the base layer's right behind it.
struct File {
    sqlite3_file base;
    sqlite3_file* real;
    const char* database; // main database opened for writing: its name (valid until close), else null
    bool shmOpen;         // the index file was mapped since the last unmap
    int lock;             // the lock level the engine holds on it (SQLITE_LOCK_*)
};

// The main databases open for writing, for the opens of their logs. Never destroyed: a
// connection closed by another library's static destructor at exit still finds them.
std::mutex& g_openLock = *new std::mutex;
std::vector<File*>& g_open = *new std::vector<File*>;

File* openDatabase(const char* database) {
    std::lock_guard<std::mutex> g(g_openLock);
    for (File* f : g_open)
        if (f->database == database) return f; // the engine names a log by its database's own name
    return nullptr;
}

constexpr int kRealOffset = int((sizeof(File) + 7) & ~size_t(7));

sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

bool mayWrite(const char* path) { return ::faccessat(AT_FDCWD, path, R_OK | W_OK, AT_EACCESS) == 0; }

std::string folderOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return !slash ? std::string(".") : slash == path ? std::string("/") : std::string(path, size_t(slash - path));
}

// Files may be made and removed in the folder.
bool mayChange(const std::string& folder) {
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Whether no other connection, of this process or another, uses the
// database: the test the engine makes before its last connection removes
// the log, an exclusive lock over this connection's shared one, given back
// at once. While it is held, no connection can start using the side files,
// and stale() runs.
template <class F> bool aloneWith(File* db, F&& stale) {
    if (!db || db->lock != SQLITE_LOCK_SHARED) return false;
    sqlite3_file* r = db->real;
    const bool alone = r->pMethods->xLock(r, SQLITE_LOCK_EXCLUSIVE) == SQLITE_OK;
    if (alone) stale();
    r->pMethods->xUnlock(r, SQLITE_LOCK_SHARED);
    return alone;
}

bool writeAll(int fd, const char* p, ssize_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, size_t(n));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= w;
    }
    return true;
}

// What kept the layer from replacing a stale side file, for the message of
// the open that fails: the file and the system's error number.
thread_local std::string t_failedFile;
thread_local int t_failedError = 0;
thread_local bool t_failedReading = false;

bool noteFailure(const std::string& file, int error, bool reading) {
    t_failedFile = file;
    t_failedError = error;
    t_failedReading = reading;
    return false;
}

// Removes the copies of a stale log that a replacement killed on its way
// left behind (".<log>.<process>[-<n>].tmp" beside it). Called while no
// connection uses the database (the exclusive lock of aloneWith), when no
// other replacement can run: every such copy is a leftover.
void removeLeftoverCopies(const std::string& folder, const std::string& prefix) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0)
            continue;
        const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        if (middle.find_first_not_of("0123456789-") == std::string::npos) ::unlink((folder + "/" + name).c_str());
    }
    ::closedir(d);
}

// Puts a file of the user in place of a side file that a connection now
// ended left with a mode this user cannot write. The index holds nothing the
// log does not (the first connection builds it anew), and an empty log
// holds nothing: both go. A log with content may hold committed changes not
// yet in the database: its copy with the database's mode replaces it in one
// step, synced first.
bool replaceStale(const char* database, const char* side, bool isLog) {
    struct stat st {}, db {};
    if (::lstat(side, &st) != 0) return errno == ENOENT;
    // anything but a file (a member's link or pipe) is not the engine's: it
    // stays, and the open refuses it by name
    if (!S_ISREG(st.st_mode)) return false;
    if (!isLog || st.st_size == 0) return ::unlink(side) == 0 || errno == ENOENT;
    if (::stat(database, &db) != 0) return false;
    const int in = ::open(side, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return noteFailure(side, errno, true);
    const std::string folder = folderOf(side);
    const char* base = std::strrchr(side, '/');
    const std::string prefix = std::string(".") + (base ? base + 1 : side) + ".";
    removeLeftoverCopies(folder, prefix);
    // a name no leftover holds (one another user's that could not be removed stays)
    std::string temp;
    int out = -1;
    for (int n = 0; out < 0 && n < 100; ++n) {
        // appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "-" + std::string
        temp = folder;
        temp += '/';
        temp += prefix;
        temp += std::to_string(::getpid());
        if (n) {
            temp += '-';
            temp += std::to_string(n);
        }
        temp += ".tmp";
        out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (out < 0 && errno != EEXIST) break;
    }
    int error = out < 0 ? errno : 0;
    bool ok = out >= 0;
    if (ok && ::geteuid() == 0) ok = ::fchown(out, db.st_uid, db.st_gid) == 0; // as the engine gives its files
    ok = ok && ::fchmod(out, db.st_mode & 0777) == 0;
    bool reading = false;
    char buf[65536];
    for (ssize_t n = 1; ok && n > 0;) {
        n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) n = 1;
        else if (n < 0) ok = false, reading = true;
        else ok = writeAll(out, buf, n);
    }
    if (!ok && !error) error = errno;
    ::close(in);
    if (ok && ::fsync(out) != 0) ok = false, error = errno;
    if (out >= 0 && ::close(out) != 0 && ok) ok = false, error = errno;
    if (ok && ::rename(temp.c_str(), side) != 0) ok = false, error = errno;
    if (!ok) {
        if (out >= 0) ::unlink(temp.c_str());
        return noteFailure(reading ? std::string(side) : out < 0 ? temp : std::string(side), error, reading);
    }
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// A side file that this user could open only for reading, or not at all,
// of a database he may write in a folder he may write. True when it may be
// written now, or is gone (the next open makes it anew). One that no
// connection uses is stale (its creator was ended before it gave the file
// the database's mode, or a user who could only read made it): it is
// replaced. The mode of a file that another user's live connection just
// created and has yet to give the database's mode is waited for. False for
// a file in use whose mode stays: it has content already (the engine gives
// the mode only to an empty file), or the mode does not come within two
// seconds; such a file is never touched.
bool sideFileWritable(File* db, const char* database, const char* side, bool isLog) {
    if (!database || !side || !mayWrite(database) || !mayChange(folderOf(database))) return false;
    for (int waited = 0;; waited += 5) {
        struct stat st {};
        // size first: a file that grew had its mode given before
        if (::stat(side, &st) != 0) return errno == ENOENT;
        if (mayWrite(side)) return true;
        bool replaced = false;
        if (waited % 100 == 0 && aloneWith(db, [&] { replaced = replaceStale(database, side, isLog); }))
            return replaced;
        if (st.st_size != 0 || waited >= 2000) return false;
        g_base->xSleep(g_base, 5000);
    }
}

// --- the open file's methods: the base layer's, with the index's open again

int xClose(sqlite3_file* f) {
    File* file = reinterpret_cast<File*>(f);
    if (file->database) {
        std::lock_guard<std::mutex> g(g_openLock);
        std::erase(g_open, file);
    }
    return file->real->pMethods->xClose(file->real);
}
int xRead(sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
    sqlite3_file* r = realOf(f);
    return r->pMethods->xRead(r, p, n, o);
}
int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
    sqlite3_file* r = realOf(f);
    return r->pMethods->xWrite(r, p, n, o);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    sqlite3_file* r = realOf(f);
    return r->pMethods->xTruncate(r, size);
}
int xSync(sqlite3_file* f, int flags) {
    sqlite3_file* r = realOf(f);
    return r->pMethods->xSync(r, flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
    sqlite3_file* r = realOf(f);
    return r->pMethods->xFileSize(r, size);
}
int xLock(sqlite3_file* f, int level) {
    File* file = reinterpret_cast<File*>(f);
    const int rc = file->real->pMethods->xLock(file->real, level);
    // a refused exclusive lock stays pending until the engine gives it up
    if (rc == SQLITE_OK || level == SQLITE_LOCK_EXCLUSIVE)
        file->lock = rc == SQLITE_OK ? level : std::max(file->lock, SQLITE_LOCK_PENDING);
    return rc;
}
int xUnlock(sqlite3_file* f, int level) {
    File* file = reinterpret_cast<File*>(f);
    const int rc = file->real->pMethods->xUnlock(file->real, level);
    if (rc == SQLITE_OK) file->lock = std::min(file->lock, level);
    return rc;
}
int xCheckReservedLock(sqlite3_file* f, int* out) {
    sqlite3_file* r = realOf(f);
    return r->pMethods->xCheckReservedLock(r, out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
    sqlite3_file* r = realOf(f);
    return r->pMethods->xFileControl(r, op, arg);
}
int xSectorSize(sqlite3_file* f) {
    sqlite3_file* r = realOf(f);
    return r->pMethods->xSectorSize(r);
}
int xDeviceCharacteristics(sqlite3_file* f) {
    sqlite3_file* r = realOf(f);
    return r->pMethods->xDeviceCharacteristics(r);
}

int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    File* file = reinterpret_cast<File*>(f);
    sqlite3_file* r = file->real;
    const CheckedOpens checked; // the first map opens the index file
    int rc = r->pMethods->xShmMap(r, region, size, extend, out);
    if (file->shmOpen) return rc;
    file->shmOpen = true;
    // The first map opens the index file. One opened only for reading makes
    // the connection read-only for good: when that was its creator's moment,
    // or the file is stale, it is closed and opened again.
    const auto refused = [&] { return (rc & 0xFF) == SQLITE_READONLY || (rc & 0xFF) == SQLITE_CANTOPEN; };
    if (refused() && file->database) {
        const std::string shm = std::string(file->database) + "-shm";
        for (int again = 0; again < 3 && refused(); ++again) {
            r->pMethods->xShmUnmap(r, 0); // closed before it may be replaced
            if (!sideFileWritable(file, file->database, shm.c_str(), false)) {
                rc = r->pMethods->xShmMap(r, region, size, extend, out);
                break;
            }
            rc = r->pMethods->xShmMap(r, region, size, extend, out);
        }
    }
    return rc;
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
    sqlite3_file* r = realOf(f);
    return r->pMethods->xShmLock(r, offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) {
    sqlite3_file* r = realOf(f);
    r->pMethods->xShmBarrier(r);
}
int xShmUnmap(sqlite3_file* f, int deleteFlag) {
    File* file = reinterpret_cast<File*>(f);
    file->shmOpen = false;
    return file->real->pMethods->xShmUnmap(file->real, deleteFlag);
}
int xFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** pp) {
    sqlite3_file* r = realOf(f);
    return r->pMethods->xFetch(r, o, n, pp);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) {
    sqlite3_file* r = realOf(f);
    return r->pMethods->xUnfetch(r, o, p);
}

// The base layer's methods of its own version (the parts it lacks stay
// empty, as the engine expects).
constexpr sqlite3_io_methods methodsOf(int version) {
    sqlite3_io_methods m{};
    m.iVersion = version;
    m.xClose = xClose;
    m.xRead = xRead;
    m.xWrite = xWrite;
    m.xTruncate = xTruncate;
    m.xSync = xSync;
    m.xFileSize = xFileSize;
    m.xLock = xLock;
    m.xUnlock = xUnlock;
    m.xCheckReservedLock = xCheckReservedLock;
    m.xFileControl = xFileControl;
    m.xSectorSize = xSectorSize;
    m.xDeviceCharacteristics = xDeviceCharacteristics;
    if (version >= 2) {
        m.xShmMap = xShmMap;
        m.xShmLock = xShmLock;
        m.xShmBarrier = xShmBarrier;
        m.xShmUnmap = xShmUnmap;
    }
    if (version >= 3) {
        m.xFetch = xFetch;
        m.xUnfetch = xUnfetch;
    }
    return m;
}

const sqlite3_io_methods kMethods[3] = {methodsOf(1), methodsOf(2), methodsOf(3)};

// --- the layer

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    File* file = reinterpret_cast<File*>(f);
    file->base.pMethods = nullptr;
    file->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kRealOffset);
    file->database = nullptr;
    file->shmOpen = false;
    file->lock = SQLITE_LOCK_NONE;
    file->real->pMethods = nullptr;
    int out = 0;
    // A journal left beside the database names the journal of a transaction
    // over several databases, which the engine reads and then deletes when
    // no journal of it is left. The server never makes such a transaction:
    // the name comes from a journal someone else wrote (a member of the
    // group may write the folder), and may be any file of this user's.
    if ((flags & SQLITE_OPEN_SUPER_JOURNAL) && !(flags & SQLITE_OPEN_CREATE)) {
        t_refusedFile = name ? name : "";
        t_refusedKnown = false;
        t_refusedSuper = true;
        if (outFlags) *outFlags = 0;
        return SQLITE_CANTOPEN;
    }
    const CheckedOpens checked;
    int rc = g_base->xOpen(g_base, name, file->real, flags, &out);
    const bool wantsWrite = (flags & SQLITE_OPEN_READWRITE) != 0;
    if (name && wantsWrite && (flags & SQLITE_OPEN_WAL)) {
        // a log opened only for reading (or not at all) keeps the connection from writing
        const char* database = sqlite3_filename_database(name);
        const auto refused = [&] { return rc == SQLITE_OK ? (out & SQLITE_OPEN_READONLY) != 0 : (rc & 0xFF) == SQLITE_CANTOPEN; };
        for (int again = 0; again < 3 && refused(); ++again) {
            if (file->real->pMethods) file->real->pMethods->xClose(file->real); // closed before it may be replaced
            file->real->pMethods = nullptr;
            const bool writable = sideFileWritable(openDatabase(database), database, name, true);
            out = 0;
            rc = g_base->xOpen(g_base, name, file->real, flags, &out);
            if (!writable) break;
        }
    }
    if (rc == SQLITE_OK && name && (flags & SQLITE_OPEN_MAIN_DB) && wantsWrite && !(out & SQLITE_OPEN_READONLY)) {
        file->database = name;
        std::lock_guard<std::mutex> g(g_openLock);
        g_open.push_back(file);
    }
    if (file->real->pMethods) file->base.pMethods = &kMethods[std::clamp(file->real->pMethods->iVersion, 1, 3) - 1];
    if (outFlags) *outFlags = out;
    return rc;
}

int xDelete(sqlite3_vfs*, const char* name, int syncDir) { return g_base->xDelete(g_base, name, syncDir); }
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return g_base->xAccess(g_base, name, flags, out); }
// A name through a folder held open is kept as given: the base layer would
// follow the link of /proc to the folder's name, which a member may rename
// away meanwhile.
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    if (!heldName(name)) return g_base->xFullPathname(g_base, name, n, out);
    const size_t size = std::strlen(name);
    if (size + 1 > size_t(n)) return SQLITE_CANTOPEN;
    std::memcpy(out, name, size + 1);
    return SQLITE_OK;
}
void* xDlOpen(sqlite3_vfs*, const char* name) { return g_base->xDlOpen(g_base, name); }
void xDlError(sqlite3_vfs*, int n, char* out) { g_base->xDlError(g_base, n, out); }
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return g_base->xDlSym(g_base, h, sym); }
void xDlClose(sqlite3_vfs*, void* h) { g_base->xDlClose(g_base, h); }
int xRandomness(sqlite3_vfs*, int n, char* out) { return g_base->xRandomness(g_base, n, out); }
int xSleep(sqlite3_vfs*, int us) { return g_base->xSleep(g_base, us); }
int xCurrentTime(sqlite3_vfs*, double* out) { return g_base->xCurrentTime(g_base, out); }
int xGetLastError(sqlite3_vfs*, int n, char* out) { return g_base->xGetLastError(g_base, n, out); }
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return g_base->xCurrentTimeInt64(g_base, out); }

} // namespace

bool takeSideFileFailure(std::string* file, int* error, bool* reading) {
    if (t_failedFile.empty()) return false;
    *file = t_failedFile;
    *error = t_failedError;
    *reading = t_failedReading;
    t_failedFile.clear();
    return true;
}

void forgetSideFileFailure() {
    t_failedFile.clear();
    t_refusedFile.clear();
    t_refusedSuper = false;
}

bool takeRefusedFile(std::string* file, struct stat* st, bool* known) {
    if (t_refusedFile.empty()) return false;
    *file = t_refusedFile;
    *st = t_refusedStat;
    *known = t_refusedKnown;
    t_refusedFile.clear();
    t_refusedSuper = false;
    return true;
}

namespace {
// The folders held open for the databases (/proc/self/fd/N) and the names
// their users know them by.
std::mutex& g_heldLock = *new std::mutex;
std::map<QString, QString>& g_held = *new std::map<QString, QString>;
} // namespace

void nameHeldFolder(const QString& held, const QString& folder) {
    std::lock_guard<std::mutex> g(g_heldLock);
    if (folder.isEmpty())
        g_held.erase(held);
    else
        g_held[held] = folder;
}

QString shownFileName(const QString& file) {
    if (!file.startsWith(QLatin1String("/proc/self/fd/"))) return file;
    const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
    QString folder;
    {
        std::lock_guard<std::mutex> g(g_heldLock);
        if (const auto it = g_held.find(file.left(slash)); it != g_held.end()) folder = it->second;
    }
    if (folder.isEmpty()) folder = QFileInfo(file.left(slash)).symLinkTarget();
    return folder.isEmpty() ? file : folder + file.mid(slash);
}

QString notAFileText(const struct stat& st) { return rtl::NotARegularFileText(st); }

QString takeRefusedFileText() {
    std::string name;
    struct stat st {};
    bool known = false;
    const bool super = t_refusedSuper;
    if (!takeRefusedFile(&name, &st, &known)) return QString();
    const QString file = shownFileName(QFile::decodeName(name.c_str()));
    if (super)
        return QStringLiteral("журнал \"-journal\", оставленный рядом с базой данных сервера, велит прочитать и удалить "
                              "файл \"%1\" как общий журнал нескольких баз данных; сервер таких журналов не ведёт, "
                              "этот журнал оставлен другой программой или другим пользователем. Файл не тронут, "
                              "база данных в этот раз не открыта; сообщите администратору")
            .arg(rtl::VisibleFileName(file));
    const QString what = known ? notAFileText(st) : QString();
    return QStringLiteral("файл \"%1\" базы данных сервера не открыт: это не обычный файл%2. Программа не открывает базу данных через "
                          "такое имя: удалите его или попросите администратора")
        .arg(rtl::VisibleFileName(file), what.isEmpty() ? QString() : QStringLiteral(", на его месте ") + what);
}

const char* sharedFilesVfs() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_initialize();
        g_base = sqlite3_vfs_find(nullptr);
        // the base layer's open(2), for every database of the process: the
        // check acts only inside this layer's opens
        if (g_base->iVersion >= 3 && g_base->xGetSystemCall && g_base->xSetSystemCall) {
            g_systemOpen = reinterpret_cast<SystemOpen>(g_base->xGetSystemCall(g_base, "open"));
            if (g_systemOpen)
                g_base->xSetSystemCall(g_base, "open", reinterpret_cast<sqlite3_syscall_ptr>(checkedOpen));
        }
        g_vfs.iVersion = 2;
        g_vfs.szOsFile = kRealOffset + g_base->szOsFile;
        g_vfs.mxPathname = g_base->mxPathname;
        g_vfs.zName = "qim-shared-files";
        g_vfs.xOpen = xOpen;
        g_vfs.xDelete = xDelete;
        g_vfs.xAccess = xAccess;
        g_vfs.xFullPathname = xFullPathname;
        g_vfs.xDlOpen = xDlOpen;
        g_vfs.xDlError = xDlError;
        g_vfs.xDlSym = xDlSym;
        g_vfs.xDlClose = xDlClose;
        g_vfs.xRandomness = xRandomness;
        g_vfs.xSleep = xSleep;
        g_vfs.xCurrentTime = xCurrentTime;
        g_vfs.xGetLastError = xGetLastError;
        g_vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
        sqlite3_vfs_register(&g_vfs, 0);
    });
    return g_vfs.zName;
}

} // namespace qimserver
