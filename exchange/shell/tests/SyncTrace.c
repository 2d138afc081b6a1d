/* A preloaded library for the tests of what reaches the disk in which order:
   it notes every write, sync and rename of a file under $QIM_SYNC_TRACE_ROOT
   into $QIM_SYNC_TRACE, one line each, in the order the process made them:
     W <path>          data written to the open file
     S <path>          the open file (or folder) synchronised
     R <old>\t<new>    a name moved (rename) or a second name made (link)
     U <path>          a name removed (unlink)
   Paths are absolute, as the kernel gives them for an open file. The calls
   themselves go on to the C library unchanged, but where QIM_SYNC_TRACE_EXDEV
   is set: a rename or link under the root from one folder into another then
   fails with EXDEV, as between two file systems. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

static int trace_fd(void) {
    static int fd = -2;
    if (fd == -2) {
        const char* file = getenv("QIM_SYNC_TRACE");
        fd = file && *file ? (int)syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)
                           : -1;
    }
    return fd;
}

static int under_root(const char* path) {
    const char* root = getenv("QIM_SYNC_TRACE_ROOT");
    return root && *root && strncmp(path, root, strlen(root)) == 0;
}

/* One write a line: lines of several threads never mix. */
static void note(char kind, const char* a, const char* b) {
    char line[2 * PATH_MAX + 8];
    const int n = b ? snprintf(line, sizeof line, "%c %s\t%s\n", kind, a, b) : snprintf(line, sizeof line, "%c %s\n", kind, a);
    if (n > 0 && n < (int)sizeof line) syscall(SYS_write, trace_fd(), line, (size_t)n);
}

static int path_of_fd(int fd, char* out) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, out, PATH_MAX - 1);
    if (n <= 0) return 0;
    out[n] = 0;
    return 1;
}

static void absolute(int dir_fd, const char* path, char* out) {
    char base[PATH_MAX] = "";
    if (path[0] == '/') {
        snprintf(out, PATH_MAX, "%s", path);
        return;
    }
    if (dir_fd == AT_FDCWD) {
        if (!getcwd(base, sizeof base)) base[0] = 0;
    } else if (!path_of_fd(dir_fd, base)) {
        base[0] = 0;
    }
    snprintf(out, PATH_MAX, "%s/%s", base, path);
}

static void note_fd(char kind, int fd) {
    char path[PATH_MAX];
    const int saved = errno;
    if (trace_fd() >= 0 && fd != trace_fd() && path_of_fd(fd, path) && under_root(path)) note(kind, path, NULL);
    errno = saved;
}

static void note_names(int from_dir, const char* from, int to_dir, const char* to) {
    char a[PATH_MAX], b[PATH_MAX];
    const int saved = errno;
    if (trace_fd() >= 0) {
        absolute(from_dir, from, a);
        absolute(to_dir, to, b);
        if (under_root(a) || under_root(b)) note('R', a, b);
    }
    errno = saved;
}

#define REAL(fn)                                                                                                 \
    static __typeof__(fn)* real;                                                                                 \
    if (!real) real = (__typeof__(fn)*)dlsym(RTLD_NEXT, #fn)

/* The C library's fn, called as it was; when the call succeeded, what it did is noted. */
#define TRACED(type, fn, params, args, succeeded, noted)                                                          \
    type fn params {                                                                                             \
        REAL(fn);                                                                                                \
        const type r = real args;                                                                                \
        if (succeeded) noted;                                                                                    \
        return r;                                                                                                \
    }

TRACED(ssize_t, write, (int fd, const void* buf, size_t n), (fd, buf, n), r > 0, note_fd('W', fd))
TRACED(ssize_t, pwrite, (int fd, const void* buf, size_t n, off_t off), (fd, buf, n, off), r > 0, note_fd('W', fd))
TRACED(ssize_t, pwrite64, (int fd, const void* buf, size_t n, off64_t off), (fd, buf, n, off), r > 0,
       note_fd('W', fd))
TRACED(ssize_t, writev, (int fd, const struct iovec* iov, int count), (fd, iov, count), r > 0, note_fd('W', fd))
TRACED(ssize_t, pwritev, (int fd, const struct iovec* iov, int count, off_t off), (fd, iov, count, off), r > 0,
       note_fd('W', fd))

TRACED(int, fsync, (int fd), (fd), r == 0, note_fd('S', fd))
TRACED(int, fdatasync, (int fd), (fd), r == 0, note_fd('S', fd))

/* With QIM_SYNC_TRACE_EXDEV set, a name moved or linked under the root from
   one folder into another fails with EXDEV, as between two file systems. */
static int other_device(int from_dir, const char* from, int to_dir, const char* to) {
    const char* on = getenv("QIM_SYNC_TRACE_EXDEV");
    if (!on || !*on) return 0;
    char a[PATH_MAX], b[PATH_MAX];
    absolute(from_dir, from, a);
    absolute(to_dir, to, b);
    if (!under_root(a) && !under_root(b)) return 0;
    const char* sa = strrchr(a, '/');
    const char* sb = strrchr(b, '/');
    return sa - a != sb - b || strncmp(a, b, (size_t)(sa - a)) != 0;
}

/* A name moved: refused across "devices", noted when done. */
#define MOVED(fn, params, args, from_dir, from, to_dir, to)                                                       \
    int fn params {                                                                                              \
        REAL(fn);                                                                                                \
        if (other_device(from_dir, from, to_dir, to)) {                                                          \
            errno = EXDEV;                                                                                       \
            return -1;                                                                                           \
        }                                                                                                        \
        const int r = real args;                                                                                 \
        if (r == 0) note_names(from_dir, from, to_dir, to);                                                      \
        return r;                                                                                                \
    }

MOVED(rename, (const char* from, const char* to), (from, to), AT_FDCWD, from, AT_FDCWD, to)
MOVED(renameat, (int from_dir, const char* from, int to_dir, const char* to), (from_dir, from, to_dir, to), from_dir,
      from, to_dir, to)
MOVED(renameat2, (int from_dir, const char* from, int to_dir, const char* to, unsigned flags),
      (from_dir, from, to_dir, to, flags), from_dir, from, to_dir, to)
MOVED(link, (const char* from, const char* to), (from, to), AT_FDCWD, from, AT_FDCWD, to)
MOVED(linkat, (int from_dir, const char* from, int to_dir, const char* to, int flags),
      (from_dir, from, to_dir, to, flags), from_dir, from, to_dir, to)

static void note_path(char kind, int dir, const char* path) {
    char a[PATH_MAX];
    const int saved = errno;
    if (trace_fd() >= 0) {
        absolute(dir, path, a);
        if (under_root(a)) note(kind, a, NULL);
    }
    errno = saved;
}

TRACED(int, unlink, (const char* path), (path), r == 0, note_path('U', AT_FDCWD, path))
TRACED(int, unlinkat, (int dir, const char* path, int flags), (dir, path, flags), r == 0, note_path('U', dir, path))
