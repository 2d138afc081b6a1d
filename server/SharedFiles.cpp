#include "SharedFiles.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qimserver {

namespace {

sqlite3_vfs* g_base = nullptr; // the system's file layer, which does the work
sqlite3_vfs g_vfs{};

// One open file: ours in front, the base layer's right behind it.
struct File {
    sqlite3_file base;
    sqlite3_file* real;
    const char* database; // main database opened for writing: its name (valid until close), else null
    bool shmOpen;         // the index file was mapped since the last unmap
};

constexpr int kRealOffset = int((sizeof(File) + 7) & ~size_t(7));

sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

bool mayWrite(const char* path) { return ::faccessat(AT_FDCWD, path, R_OK | W_OK, AT_EACCESS) == 0; }

// A side file that this user could open only for reading, of a database he
// may write. True when it may be written now, or is gone (the next open
// makes it anew); the mode of a file that another user's connection just
// created and has yet to give the database's mode is waited for. False for a
// mode that stays: the file has content already (the engine gives the mode
// only to an empty file), or it does not come within two seconds (its
// creator was ended in between).
bool sideFileWritable(const char* database, const char* side) {
    if (!database || !side || !mayWrite(database)) return false;
    for (int waited = 0;; waited += 5) {
        struct stat st {};
        // size first: a file that grew had its mode given before
        if (::stat(side, &st) != 0) return errno == ENOENT;
        if (mayWrite(side)) return true;
        if (st.st_size != 0 || waited >= 2000) return false;
        g_base->xSleep(g_base, 5000);
    }
}

// --- the open file's methods: the base layer's, with the index's open again

int xClose(sqlite3_file* f) {
    sqlite3_file* r = realOf(f);
    return r->pMethods->xClose(r);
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
    sqlite3_file* r = realOf(f);
    return r->pMethods->xLock(r, level);
}
int xUnlock(sqlite3_file* f, int level) {
    sqlite3_file* r = realOf(f);
    return r->pMethods->xUnlock(r, level);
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
    int rc = r->pMethods->xShmMap(r, region, size, extend, out);
    if (file->shmOpen) return rc;
    file->shmOpen = true;
    // The first map opens the index file. One opened only for reading makes
    // the connection read-only for good: when that was its creator's moment,
    // it is closed and opened again.
    if ((rc & 0xFF) == SQLITE_READONLY && file->database) {
        const std::string shm = std::string(file->database) + "-shm";
        for (int again = 0;
             again < 3 && (rc & 0xFF) == SQLITE_READONLY && sideFileWritable(file->database, shm.c_str()); ++again) {
            r->pMethods->xShmUnmap(r, 0);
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
    file->real->pMethods = nullptr;
    int out = 0;
    int rc = g_base->xOpen(g_base, name, file->real, flags, &out);
    const bool wantsWrite = (flags & SQLITE_OPEN_READWRITE) != 0;
    if (name && wantsWrite && (flags & SQLITE_OPEN_WAL)) {
        // a log opened only for reading keeps the connection from writing
        const char* database = sqlite3_filename_database(name);
        for (int again = 0;
             again < 3 && rc == SQLITE_OK && (out & SQLITE_OPEN_READONLY) && sideFileWritable(database, name);
             ++again) {
            file->real->pMethods->xClose(file->real);
            file->real->pMethods = nullptr;
            out = 0;
            rc = g_base->xOpen(g_base, name, file->real, flags, &out);
        }
    }
    if (rc == SQLITE_OK && name && (flags & SQLITE_OPEN_MAIN_DB) && wantsWrite && !(out & SQLITE_OPEN_READONLY))
        file->database = name;
    if (file->real->pMethods) file->base.pMethods = &kMethods[std::clamp(file->real->pMethods->iVersion, 1, 3) - 1];
    if (outFlags) *outFlags = out;
    return rc;
}

int xDelete(sqlite3_vfs*, const char* name, int syncDir) { return g_base->xDelete(g_base, name, syncDir); }
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return g_base->xAccess(g_base, name, flags, out); }
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return g_base->xFullPathname(g_base, name, n, out);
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

const char* sharedFilesVfs() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_initialize();
        g_base = sqlite3_vfs_find(nullptr);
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
