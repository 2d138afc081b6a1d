#include "rtl/Exception.h"
#include "rtl/FileWrite.h"
#include "rtl/IniFiles.h"
#include "rtl/Paths.h"
#include "rtl/StringList.h"

#include "FileFaults.h"
#include "qstring_print.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <csignal>
#include <sys/wait.h>
#include <vector>
#include <atomic>
#include <thread>
#include <unistd.h>
#include <grp.h>
#include <pwd.h>
#include <QDir>
#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

using namespace rtl;
using namespace filefaults;

namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

void put(const QString& path, const QByteArray& bytes) { WriteFileAtomic(path, bytes); }

} // namespace

TEST(FileWrite, ReplacesTheWholeFileKeepingModeAndLinks) {
    QTemporaryDir tmp;
    const QString a = tmp.path() + "/a.txt";
    put(a, "old contents, longer than the new ones");
    ::chmod(QFile::encodeName(a).constData(), 0640);
    put(a, "new");
    EXPECT_EQ(ReadAll(a), "new");
    EXPECT_EQ(modeOf(a), mode_t(0640));
    // a link stays a link; the file it names gets the bytes
    ASSERT_TRUE(QFile::link(a, tmp.path() + "/link.txt"));
    put(tmp.path() + "/link.txt", "through the link");
    EXPECT_TRUE(QFileInfo(tmp.path() + "/link.txt").isSymLink());
    EXPECT_EQ(ReadAll(a), "through the link");
    put(tmp.path() + "/empty.txt", QByteArray());
    EXPECT_EQ(ReadAll(tmp.path() + "/empty.txt"), QByteArray());
    EXPECT_EQ(FolderNames(tmp.path()), (QStringList{"a.txt", "empty.txt", "link.txt"})) << "no temporary file stays";
    // a device is written where it is
    EXPECT_NO_THROW(put(QStringLiteral("/dev/null"), "x"));
}

// A file its owner made read-only (no write bit left) is not replaced, neither by name nor
// through a link: the write is refused and the file keeps its bytes and its mode.
TEST(FileWrite, AReadOnlyFileIsRefusedAndKept) {
    QTemporaryDir tmp;
    const QString a = tmp.path() + "/ro.txt";
    put(a, "kept");
    ASSERT_EQ(::chmod(QFile::encodeName(a).constData(), 0444), 0);
    ASSERT_TRUE(QFile::link(a, tmp.path() + "/link.txt"));
    for (const QString& name : {a, tmp.path() + "/link.txt"}) {
        SCOPED_TRACE(name.toStdString());
        try {
            put(name, "replaced");
            ADD_FAILURE() << "written";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("ro.txt")) || e.Message().contains(QStringLiteral("link.txt")))
                << e.Message().toStdString();
        }
        EXPECT_EQ(ReadAll(a), "kept");
        EXPECT_EQ(modeOf(a), mode_t(0444));
    }
    TIniFile ini(a);
    EXPECT_THROW(ini.WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("v")), EIniFileException);
    EXPECT_EQ(ReadAll(a), "kept");
    EXPECT_EQ(FolderNames(tmp.path()), (QStringList{"link.txt", "ro.txt"})) << "no temporary file stays";
}

// Each way a write can fail raises with the file's name and the reason in
// the system's language, and leaves the old file as it was. The first case
// is the one a buffered writer misses: a small file whose only write fails
// when the buffer is flushed.
TEST(FileWrite, FailuresRaiseWithNameAndReasonAndKeepTheOldFile) {
    struct Case {
        const char* what;
        std::function<QString(const QString& dir)> target; // made in dir
        qsizetype size;
        rlim_t limit; // 0: none
        QString reason;
    } cases[] = {
        {"small file past a size limit", [](const QString& d) { return d + "/f.txt"; }, 10000, 4096,
         QStringLiteral("Файл слишком велик")},
        {"large file past a size limit", [](const QString& d) { return d + "/f.txt"; }, 1 << 20, 65536,
         QStringLiteral("Файл слишком велик")},
        {"full device",
         [](const QString& d) {
             LinkToFullDevice(d + "/full.txt");
             return d + "/full.txt";
         },
         100, 0, QStringLiteral("На устройстве не осталось свободного места")},
        {"missing folder", [](const QString& d) { return d + "/none/f.txt"; }, 10, 0,
         QStringLiteral("Нет такого файла или каталога")},
        {"folder in the way",
         [](const QString& d) {
             QDir(d).mkdir("sub");
             return d + "/sub";
         },
         10, 0, QStringLiteral("Это каталог")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tmp;
        const QString old = tmp.path() + "/f.txt";
        put(old, "old");
        const QString target = c.target(tmp.path());
        const QStringList before = FolderNames(tmp.path());
        QString message;
        try {
            std::unique_ptr<FileSizeLimit> limit(c.limit ? new FileSizeLimit(c.limit) : nullptr);
            put(target, QByteArray(c.size, 'x'));
        } catch (const EFCreateError& e) { message = e.Message(); }
        EXPECT_EQ(message, QStringLiteral("Не удалось записать файл \"%1\": %2.").arg(target, c.reason));
        EXPECT_EQ(ReadAll(old), "old");
        EXPECT_EQ(FolderNames(tmp.path()), before) << "no temporary file stays";
    }
}

// A file that may be written in a folder that may not: the new contents go
// into a new file beside it, so the folder refuses the write, and the
// message names the folder rather than blaming the file. Root passes every
// permission bit, so a root run tries it as the user nobody in a child.
TEST(FileWrite, AFolderThatRefusesTheWriteIsNamed) {
    // other-users: starts programs as another user
    QTemporaryDir tmp;
    // the user nobody passes through the folders above (a private one under ctest)
    const PassableForOtherUsers passable(tmp.path());
    const QString folder = tmp.path() + "/settings";
    const QString file = folder + "/exchange.cfg";
    ASSERT_TRUE(QDir().mkpath(folder));
    put(file, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0666), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    const QString expected =
        QStringLiteral("Не удалось записать файл \"%1\": нет права на запись в каталог \"%2\" (Отказано в доступе).")
            .arg(file, folder);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        QString message;
        try {
            put(file, "new");
        } catch (const EFCreateError& e) { message = e.Message(); }
        if (message != expected) {
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
            ::_exit(1);
        }
        ::_exit(LastFileWriteError() == expected ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another message, 2: not kept as the last failed write, 3: no user nobody";
    EXPECT_EQ(ReadAll(file), "old");
}

// As a stream device: a failed piece is reported to the stream writer, the
// commit refuses, and a writer given up publishes nothing.
TEST(FileWrite, StreamWritersSeeTheFailureAndNothingIsPublished) {
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/f.txt";
    put(path, "old");
    {
        TFileWriter w(path);
        QIODevice& device = w;
        {
            FileSizeLimit limit(4096);
            EXPECT_EQ(device.write(QByteArray(1000, 'a')), 1000);
            EXPECT_EQ(device.write(QByteArray(8000, 'b')), -1);
        }
        EXPECT_EQ(device.errorString(), FileWriteErrorText(path, EFBIG));
        EXPECT_EQ(device.write("c"), -1) << "the first failure sticks";
        EXPECT_THROW(w.Commit(), EFCreateError);
    }
    {
        TFileWriter w(path);
        w.Write("unfinished");
    } // destroyed without Commit
    EXPECT_EQ(ReadAll(path), "old");
    EXPECT_EQ(FolderNames(tmp.path()), QStringList{"f.txt"});
    TFileWriter w(path);
    w.Write("pie");
    w.Write("ces");
    EXPECT_EQ(ReadAll(path), "old") << "nothing shows before the commit";
    w.Commit();
    EXPECT_EQ(ReadAll(path), "pieces");
}

// The runtime's own writers: a small file whose only write fails (the case a
// buffered writer reports as success) raises and leaves the old file.
TEST(FileWrite, TheRuntimeWritersGoThroughIt) {
    const std::pair<const char*, std::function<void(const QString&)>> writers[] = {
        {"string list",
         [](const QString& path) {
             TStringList l;
             l.Add(QString(6000, u'x'));
             l.SaveToFile(path);
         }},
        {"ini file",
         [](const QString& path) {
             TMemIniFile ini(path);
             ini.WriteString(QStringLiteral("s"), QStringLiteral("k"), QString(6000, u'x'));
             ini.UpdateFile();
         }},
    };
    for (const auto& [what, write] : writers) {
        SCOPED_TRACE(what);
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/f.txt";
        put(path, "old");
        QString message;
        try {
            FileSizeLimit limit(4096);
            write(path);
        } catch (const Exception& e) { message = e.Message(); }
        EXPECT_EQ(message, FileWriteErrorText(path, EFBIG));
        EXPECT_EQ(ReadAll(path), "old");
        EXPECT_EQ(FolderNames(tmp.path()), QStringList{"f.txt"});
    }
}

// A writer killed while it writes leaves its hidden temporary file; the next
// write into that folder removes it, but never the file of a writer that
// still lives (here a process that waits with its file half written), nor
// hidden files that are not such temporary files.
TEST(FileWrite, TemporaryFilesOfDeadWritersGoAtTheNextWrite) {
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    struct Reaper {
        std::vector<pid_t>& pids;
        ~Reaper() {
            for (pid_t p : pids) {
                ::kill(p, SIGKILL);
                ::waitpid(p, nullptr, 0);
            }
        }
    } reaper{children};
    const auto writer = [&](bool dies) {
        const pid_t pid = ::fork();
        if (pid != 0) {
            children.push_back(pid);
            return;
        }
        ::close(ready[0]);
        ::close(go[1]);
        try {
            TFileWriter w(dir + (dies ? "/dead.txt" : "/live.txt"));
            w.Write("half");
            char c = 0;
            if (::write(ready[1], "r", 1) != 1) ::_exit(2);
            if (dies) ::_exit(0); // as killed: nothing removes the file
            if (::read(go[0], &c, 1) != 1) ::_exit(2);
            w.Write(" and whole");
            w.Commit();
        } catch (...) { ::_exit(1); }
        ::_exit(0);
    };
    // the live writer first: the dead one's start does not remove its file
    char c = 0;
    writer(false);
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    writer(true);
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::waitpid(children[1], nullptr, 0); // gone, and its lock with it
    children.pop_back();
    const QStringList others = {".dead.txt.tmp", ".notes", ".x.1~Ab.tmp", ".1~2.tmp", "plain.1~2.tmp"};
    for (const QString& name : others) {
        QFile f(dir + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QStringList before = FolderNames(dir);
    ASSERT_EQ(before.filter(QRegularExpression("^\\.(dead|live)\\.txt\\.[0-9a-z]+~[0-9a-z]+\\.tmp$")).size(), 2)
        << before.join(' ').toStdString();

    put(dir + "/next.txt", "next");
    QStringList expected = others + QStringList{"next.txt"};
    expected += before.filter(QRegularExpression("^\\.live\\.txt\\."));
    expected.sort();
    EXPECT_EQ(FolderNames(dir), expected) << "the dead writer's file went, the live one's stayed";

    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    ::waitpid(children[0], &status, 0);
    children.erase(children.begin());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadAll(dir + "/live.txt"), "half and whole");
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

// Moves onto another file system (here /dev/shm, where it is not the file
// system of the temporary folders): the file arrives whole with its mode and
// times and the source goes; a name that is taken is never replaced; a copy
// that fails (a file-size limit stands for a full disk) keeps the source
// whole, leaves nothing there and is kept as a failed write; a folder is
// not carried across.
TEST(FileMove, AcrossFileSystemsTheFileArrivesWholeOrStaysWhole) {
    QTemporaryDir hereDir;
    QTemporaryDir thereDir(QStringLiteral("/dev/shm/rtl-move-XXXXXX"));
    struct stat a {}, b {};
    if (!thereDir.isValid() || ::stat(QFile::encodeName(hereDir.path()).constData(), &a) != 0 ||
        ::stat(QFile::encodeName(thereDir.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system here (/dev/shm)";
    const QString here = hereDir.path() + u'/', there = thereDir.path() + u'/';
    QByteArray data;
    while (data.size() < 300000) data += QByteArray::number(data.size()) + ' ';
    TakeFailedMoves();

    put(here + QStringLiteral("a.dat"), data);
    ::chmod(QFile::encodeName(here + QStringLiteral("a.dat")).constData(), 0640);
    const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(here + QStringLiteral("a.dat")).constData(), times, 0);
    EXPECT_TRUE(RenameFile(here + QStringLiteral("a.dat"), there + QStringLiteral("a.dat")));
    EXPECT_FALSE(QFile::exists(here + QStringLiteral("a.dat")));
    EXPECT_TRUE(ReadAll(there + QStringLiteral("a.dat")) == data);
    EXPECT_EQ(modeOf(there + QStringLiteral("a.dat")), mode_t(0640));
    EXPECT_EQ(QFileInfo(there + QStringLiteral("a.dat")).lastModified().toSecsSinceEpoch(), 1700000000);

    put(here + QStringLiteral("b.dat"), "other");
    EXPECT_EQ(MoveFileNoReplace(here + QStringLiteral("b.dat"), there + QStringLiteral("a.dat")), EEXIST);
    EXPECT_FALSE(RenameFile(here + QStringLiteral("b.dat"), here + QStringLiteral("b.dat")));
    EXPECT_TRUE(ReadAll(there + QStringLiteral("a.dat")) == data) << "a taken name is never replaced";
    EXPECT_TRUE(ReadAll(here + QStringLiteral("b.dat")) == "other");

    put(here + QStringLiteral("c.dat"), data);
    {
        FileSizeLimit limit(64 * 1024);
        EXPECT_EQ(MoveFileNoReplace(here + QStringLiteral("c.dat"), there + QStringLiteral("c.dat")), EFBIG);
        EXPECT_FALSE(RenameFile(here + QStringLiteral("c.dat"), there + QStringLiteral("c.dat")));
        EXPECT_EQ(LastOsError(), EFBIG);
    }
    EXPECT_TRUE(ReadAll(here + QStringLiteral("c.dat")) == data) << "the source stays whole";
    EXPECT_EQ(FolderNames(there), QStringList{QStringLiteral("a.dat")}) << "nothing partial, nothing hidden";
    const QList<TFailedMove> failed = TakeFailedMoves();
    ASSERT_EQ(failed.size(), 2);
    EXPECT_EQ(failed[0].text, QStringLiteral("Файл \"%1c.dat\" не перемещён и остался на месте: %2")
                                  .arg(here, FileWriteErrorText(there + QStringLiteral("c.dat"), EFBIG)));
    EXPECT_EQ(failed[0].cause, FileWriteErrorText(there + QStringLiteral("c.dat"), EFBIG));
    EXPECT_EQ(LastFileWriteError(), failed[1].cause);
    EXPECT_TRUE(TakeFailedMoves().isEmpty()) << "taken once";

    ASSERT_TRUE(QDir().mkdir(here + QStringLiteral("folder")));
    EXPECT_EQ(MoveFileNoReplace(here + QStringLiteral("folder"), there + QStringLiteral("folder")), EXDEV);
    EXPECT_TRUE(QFileInfo(here + QStringLiteral("folder")).isDir());
    EXPECT_TRUE(TakeFailedMoves().isEmpty()) << "a refused move is no failed write";

    // a copy is whole too, and replaces only when told to
    put(here + QStringLiteral("d.dat"), "new");
    EXPECT_THROW(CopyFileWhole(here + QStringLiteral("d.dat"), there + QStringLiteral("a.dat"), false), EFCreateError);
    EXPECT_TRUE(ReadAll(there + QStringLiteral("a.dat")) == data);
    CopyFileWhole(here + QStringLiteral("d.dat"), there + QStringLiteral("a.dat"), true);
    EXPECT_TRUE(ReadAll(there + QStringLiteral("a.dat")) == "new");
    EXPECT_TRUE(ReadAll(here + QStringLiteral("d.dat")) == "new");
}

namespace {
// A user id that no account has: the other member of a group folder.
uid_t freeUid() {
    for (uid_t id = 23100; id < 60000; ++id)
        if (!::getpwuid(id) && !::getgrgid(gid_t(id))) return id;
    return 0;
}
} // namespace

// In a group folder another member planted, at the name the user writes, a
// link to a file of the user's own, a dangling link into the user's private
// folder, a hard link to the user's file, a pipe, a folder, or a file of his
// own. Every writer of the module refuses, in Russian, naming the file and
// what stands there; the user's file keeps its content, nothing is created
// where the dangling link points, nothing waits on the pipe.
TEST(FileWrite, InAGroupFolderNoWriterGoesThroughAPlantedName) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs a test run as root";
    const uid_t other = freeUid();
    ASSERT_NE(other, 0u);
    QTemporaryDir tmp;
    const QString home = tmp.path() + "/home", shared = tmp.path() + "/shared";
    ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(shared));
    ::chmod(QFile::encodeName(home).constData(), 0700);
    ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), 0, gid_t(other)), 0);
    ::chmod(QFile::encodeName(shared).constData(), 02770);
    const QString secret = home + "/secret", created = home + "/.profile", source = home + "/source";
    const QByteArray content = "секрет";
    put(source, "packet");
    const QString name = shared + "/report.txt";
    const QByteArray nameN = QFile::encodeName(name);
    struct Kind {
        const char* what;
        std::function<void()> plant;
        const char* says;
        bool appendable = false; // a shared log of the group may be another member's
    };
    const Kind kinds[] = {
        {"a link to the user's file", [&] { ::symlink(QFile::encodeName(secret).constData(), nameN.constData()); },
         "символическая ссылка пользователя"},
        {"a dangling link", [&] { ::symlink(QFile::encodeName(created).constData(), nameN.constData()); },
         "символическая ссылка пользователя"},
        {"a hard link to the user's file", [&] { ::link(QFile::encodeName(secret).constData(), nameN.constData()); },
         "другие имена"},
        {"a pipe", [&] { ::mkfifo(nameN.constData(), 0666); }, "именованный канал"},
        {"a folder", [&] { ::mkdir(nameN.constData(), 0777); }, "каталог пользователя"},
        {"another member's file", [&] { WriteFileAtomic(name, "его отчёт"); }, "файл другого пользователя", true},
    };
    const auto refusedFd = [&](int fd) -> QString {
        if (fd >= 0) {
            ::close(fd);
            return QString();
        }
        return FileWriteErrorText(name, errno);
    };
    const auto raised = [](const std::function<void()>& write) -> QString {
        try {
            write();
        } catch (const Exception& e) { return e.Message(); }
        return QString();
    };
    struct Writer {
        const char* what;
        std::function<QString()> refusal; // empty: written
        bool appends = false;             // neither replaces nor empties
    };
    const Writer writers[] = {
        {"the whole-file writer", [&] { return raised([&] { WriteFileAtomic(name, "отчёт"); }); }},
        {"a copy", [&] { return raised([&] { CopyFileWhole(source, name, true); }); }},
        {"an append", [&] { return refusedFd(OpenAppend(name)); }, true},
        {"a log's append", [&] { return refusedFd(OpenAppend(name, 0660)); }, true},
        {"an emptying open", [&] { return refusedFd(OpenOrCreateShared(nameN, O_WRONLY | O_TRUNC, 0600)); }},
        {"an open for writing", [&] { return refusedFd(OpenShared(nameN, O_WRONLY)); }, true},
        {"a new file", [&] { return refusedFd(CreateNewFile(name, 0600)); }},
    };
    for (const Kind& k : kinds) {
        for (const Writer& w : writers) {
            SCOPED_TRACE(std::string(k.what) + " / " + w.what);
            put(secret, content);
            ::chmod(QFile::encodeName(secret).constData(), 0600);
            QFile::remove(created);
            k.plant();
            ::lchown(nameN.constData(), k.what == std::string("a hard link to the user's file") ? 0 : other,
                     gid_t(other));
            const QString refusal = w.refusal();
            EXPECT_EQ(refusal.isEmpty(), k.appendable && w.appends) << refusal.toStdString();
            if (!refusal.isEmpty() && std::string(w.what) != "a new file") { // a name that is taken says so
                EXPECT_TRUE(refusal.contains(name)) << refusal.toStdString();
                EXPECT_TRUE(refusal.contains(QString::fromUtf8(k.says))) << refusal.toStdString();
            }
            EXPECT_EQ(ReadAll(secret), content);
            EXPECT_FALSE(QFileInfo::exists(created)) << "created through a dangling link";
            ::rmdir(nameN.constData());
            ::unlink(nameN.constData());
        }
    }
    // the user's own file with one name is replaced, appended to, emptied
    put(name, "old");
    EXPECT_NO_THROW(WriteFileAtomic(name, "new"));
    EXPECT_EQ(ReadAll(name), "new");
    const int fd = OpenOrCreateShared(nameN, O_WRONLY | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(ReadAll(name), "");
}

// A pipe in the user's own folder that nobody reads: the write is refused
// at once, never waited for.
TEST(FileWrite, APipeNobodyReadsIsNotWaitedFor) {
    QTemporaryDir tmp;
    const QString pipe = tmp.path() + "/pipe";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_THROW(WriteFileAtomic(pipe, "x"), EFCreateError);
    EXPECT_LT(OpenAppend(pipe), 0);
    EXPECT_EQ(errno, ENXIO);
}

// A file name's line break never starts a line of the message.
TEST(FileWrite, AFileNamesLineBreakIsShownInTheMessage) {
    const QString text = FileWriteErrorText(QStringLiteral("/x/a\nforged\r\x1b[0m"), ENOENT);
    EXPECT_EQ(text, QStringLiteral("Не удалось записать файл \"/x/a\\nforged\\r\\x1b[0m\": Нет такого файла или каталога."));
    // the other breaks an editor or a terminal may take for a new line, as the program log writes them
    EXPECT_EQ(VisibleFileName(QStringLiteral("a\u0085b\u2028c\u2029d\te")), QStringLiteral("a\\x85b\\x2028c\\x2029d\te"));
}

// A member of a group folder plants a folder's name there as a link to the
// user's private folder: every writer given a name below it refuses, in
// Russian, naming the link, and the user's file there keeps its content;
// nothing is created, moved or removed through it. A link in the user's own folder
// (an administrator's way to the group folder) is still gone through.
TEST(FileWrite, InAGroupFolderNoWriterGoesThroughAPlantedFolderLink) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs a test run as root";
    const uid_t other = freeUid();
    ASSERT_NE(other, 0u);
    QTemporaryDir tmp;
    const QString home = tmp.path() + "/home", shared = tmp.path() + "/shared";
    ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(shared));
    ::chmod(QFile::encodeName(home).constData(), 0700);
    ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), 0, gid_t(other)), 0);
    ::chmod(QFile::encodeName(shared).constData(), 02770);
    const QByteArray sub = QFile::encodeName(shared + "/sub");
    ASSERT_EQ(::symlink(QFile::encodeName(home).constData(), sub.constData()), 0);
    ASSERT_EQ(::lchown(sub.constData(), other, gid_t(other)), 0);
    const QString secret = home + "/report.txt", source = tmp.path() + "/source";
    const QByteArray content = "секрет";
    const QString name = shared + "/sub/report.txt", fresh = shared + "/sub/new.txt";
    const QString folder = shared + "/sub/made", deeper = shared + "/sub/made/deeper";
    const auto failed = [](int fd, const QString& fileName) -> QString {
        if (fd >= 0) {
            ::close(fd);
            return QString();
        }
        return FileWriteErrorText(fileName, errno);
    };
    const auto raised = [](const std::function<void()>& write) -> QString {
        try {
            write();
        } catch (const Exception& e) { return e.Message(); }
        return QString();
    };
    const struct {
        const char* what;
        std::function<QString()> refusal; // empty: written
        QString fileName;
    } writers[] = {
        {"the whole-file writer", [&] { return raised([&] { WriteFileAtomic(name, "отчёт"); }); }, name},
        {"a new file by the writer", [&] { return raised([&] { WriteFileAtomic(fresh, "отчёт"); }); }, fresh},
        {"a copy", [&] { return raised([&] { CopyFileWhole(source, fresh, false); }); }, fresh},
        {"an append", [&] { return failed(OpenAppend(name), name); }, name},
        {"a log's append", [&] { return failed(OpenAppend(fresh, 0600), fresh); }, fresh},
        {"an open for writing", [&] { return failed(OpenShared(QFile::encodeName(name), O_WRONLY), name); }, name},
        {"a new file", [&] { return failed(CreateNewFile(fresh, 0600), fresh); }, fresh},
        {"a move in", [&] { return MoveFileNoReplace(source, fresh) ? FileWriteErrorText(fresh, LastOsError()) : QString(); }, fresh},
        {"a move out", [&] { return MoveFileNoReplace(name, shared + "/taken.txt") ? FileWriteErrorText(name, LastOsError()) : QString(); }, name},
        {"a removal", [&] { return DeleteFile(name) ? QString() : FileWriteErrorText(name, LastOsError()); }, name},
        {"a folder made", [&] { return MakeFolder(folder, false) ? FileWriteErrorText(folder, LastOsError()) : QString(); }, folder},
        {"folders made on the way", [&] { return ForceDirectories(deeper) ? QString() : FileWriteErrorText(deeper, LastOsError()); }, deeper},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.what);
        put(secret, content);
        ::chmod(QFile::encodeName(secret).constData(), 0600);
        put(source, "packet");
        const QString refusal = w.refusal();
        EXPECT_TRUE(refusal.contains(w.fileName) && refusal.contains(shared + "/sub") &&
                    refusal.contains(QStringLiteral("символическая ссылка пользователя")))
            << refusal.toStdString();
        EXPECT_EQ(ReadAll(secret), content);
        EXPECT_EQ(QDir(home).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"report.txt"});
        EXPECT_FALSE(QFileInfo::exists(shared + "/taken.txt"));
        EXPECT_EQ(QDir(home).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
    }
    // the user's own link to the group folder
    const QString way = home + "/to-shared";
    ASSERT_EQ(::symlink(QFile::encodeName(shared).constData(), QFile::encodeName(way).constData()), 0);
    EXPECT_NO_THROW(WriteFileAtomic(way + "/mine.txt", "мой"));
    EXPECT_EQ(ReadAll(shared + "/mine.txt"), QByteArray("мой"));
    EXPECT_TRUE(ForceDirectories(way + "/made/deeper") && QFileInfo(shared + "/made/deeper").isDir());
    EXPECT_TRUE(ForceDirectories(way + "/made/deeper/")) << "a folder there already";
    EXPECT_EQ(MakeFolder(way + "/made", false), EEXIST);
    EXPECT_TRUE(ForceDirectories("/") && ForceDirectories(way + "/made/deeper/..")) << "folders there already";
    const int fd = OpenAppend(way + "/mine.txt");
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
}

// A link of the user's own to a file of a group folder (root's link for the
// group's log, a link to the group's database): where it leads, a member
// has put a link to the user's private file. Every writer and reader, and
// the name given to a library, stop at the member's link and refuse it; the
// private file keeps its bytes. Without the member's link the user's link
// leads into the group folder as before.
TEST(FileWrite, TheUsersOwnLinkToAGroupFileStopsAtAMembersLinkThere) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs a test run as root";
    const uid_t other = freeUid();
    ASSERT_NE(other, 0u);
    QTemporaryDir tmp;
    const QString home = tmp.path() + "/home", shared = tmp.path() + "/shared";
    ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(shared));
    ::chmod(QFile::encodeName(home).constData(), 0700);
    ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), 0, gid_t(other)), 0);
    ::chmod(QFile::encodeName(shared).constData(), 02770);
    const QString secret = home + "/secret", mine = home + "/app.log", group = shared + "/app.log";
    const QByteArray content = "секрет";
    ASSERT_EQ(::symlink(QFile::encodeName(group).constData(), QFile::encodeName(mine).constData()), 0);
    const auto failed = [](int fd) {
        if (fd >= 0) ::close(fd);
        return fd < 0;
    };
    const struct {
        const char* what;
        std::function<bool()> refused;
    } uses[] = {
        {"a log's append", [&] { return failed(OpenAppend(mine, 0660)); }},
        {"an append", [&] { return failed(OpenAppend(mine)); }},
        {"the whole-file writer", [&] {
             try {
                 WriteFileAtomic(mine, "отчёт");
             } catch (const Exception&) { return true; }
             return false;
         }},
        {"a read", [&] { return failed(OpenForReading(mine)); }},
        {"a library's name", [&] {
             bool noFollow = false;
             return FileForLibraryWrite(mine, &noFollow).isEmpty();
         }},
    };
    for (const auto& u : uses) {
        SCOPED_TRACE(u.what);
        put(secret, content);
        ::chmod(QFile::encodeName(secret).constData(), 0600);
        ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(group).constData()), 0);
        ASSERT_EQ(::lchown(QFile::encodeName(group).constData(), other, gid_t(other)), 0);
        EXPECT_TRUE(u.refused());
        EXPECT_EQ(ReadAll(secret), content);
        ASSERT_EQ(::unlink(QFile::encodeName(group).constData()), 0);
    }
    EXPECT_FALSE(failed(OpenAppend(mine, 0660)));
    EXPECT_TRUE(QFileInfo(group).isFile() && !QFileInfo(group).isSymLink());
    bool noFollow = false;
    EXPECT_EQ(FileForLibraryWrite(mine, &noFollow), QFile::encodeName(group));
    EXPECT_TRUE(noFollow);
}

// Another member's link in a group folder is not renamed (under a packet's
// final name it would stand for a file the user never wrote); the refusal
// names it and its owner. The user's own link there is renamed as before.
TEST(FileMove, AnotherMembersLinkInAGroupFolderIsNotRenamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs a test run as root";
    const uid_t other = freeUid();
    ASSERT_NE(other, 0u);
    QTemporaryDir tmp;
    const QString shared = tmp.path() + "/shared";
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), 0, gid_t(other)), 0);
    ::chmod(QFile::encodeName(shared).constData(), 02770);
    const QString secret = tmp.path() + "/secret";
    put(secret, "секрет");
    const struct {
        const char* what;
        uid_t owner;
        bool renamed;
    } cases[] = {{"another member's link", other, false}, {"the user's own link", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString from = shared + "/p.txt.tmp", to = shared + "/p.txt";
        ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(from).constData()), 0);
        ASSERT_EQ(::lchown(QFile::encodeName(from).constData(), c.owner, gid_t(other)), 0);
        const int error = MoveFileNoReplace(from, to);
        EXPECT_EQ(error == 0, c.renamed);
        EXPECT_EQ(QFileInfo(to).isSymLink(), c.renamed);
        if (!c.renamed) {
            const QString text = FileWriteErrorText(from, error);
            EXPECT_TRUE(text.contains(QStringLiteral("символическая ссылка пользователя"))) << text.toStdString();
        }
        ::unlink(QFile::encodeName(from).constData());
        ::unlink(QFile::encodeName(to).constData());
    }
}

// A member of a group folder swaps a folder in it, over and over, for a link
// into the user's private folder (one exchange of two names: the folder is
// never missing). A removal or a rename the user makes through the folder's
// name changes the entry of the folder it looked at, or nothing: never the
// private folder's. One folder's membership needs no second uid: the
// group's write bit is what lets anyone swap.
TEST(FileWrite, ARemovalOrRenameInAGroupFolderChangesNoOtherFolderWhileAMemberSwapsIt) {
    QTemporaryDir tmp;
    const QString home = tmp.path() + "/home", shared = tmp.path() + "/shared", out = tmp.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(shared + "/d") && QDir().mkpath(out));
    ::chmod(QFile::encodeName(home).constData(), 0700);
    ::chmod(QFile::encodeName(shared).constData(), 0770);
    const QByteArray sharedNative = QFile::encodeName(shared);
    ASSERT_EQ(::symlink(QFile::encodeName(home).constData(), (sharedNative + "/e").constData()), 0);
    const int sharedFd = ::open(sharedNative.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int realFd = ::open((sharedNative + "/d").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(sharedFd, 0);
    ASSERT_GE(realFd, 0);
    const auto plantIn = [](int folder, const char* name, bool asFolder) {
        if (asFolder)
            ::mkdirat(folder, name, 0700);
        else
            ::close(::openat(folder, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    };
    const struct {
        const char* what;
        const char* name;
        bool folder;
        std::function<void(const QString&, int)> change;
    } changes[] = {
        {"a removal", "x", false, [](const QString& name, int) { DeleteFile(name); }},
        {"a folder's removal", "sub", true, [](const QString& name, int) { RemoveFolderName(name); }},
        {"a move out", "y", false,
         [&](const QString& name, int i) { MoveFileNoReplace(name, out + "/y" + QString::number(i)); }},
        {"a rename over a name", "log", false, [](const QString& name, int) { RenameOver(name, name + ".old"); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        QDir(home).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(home));
        ::chmod(QFile::encodeName(home).constData(), 0700);
        const int homeFd = ::open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        plantIn(homeFd, c.name, c.folder);
        ::close(homeFd);
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop.load(std::memory_order_relaxed)) ::renameat2(sharedFd, "d", sharedFd, "e", RENAME_EXCHANGE);
        });
        const QString name = shared + "/d/" + QString::fromLatin1(c.name);
        // the swap falls between a look and a change by name in a few
        // hundredths of the tries
        QElapsedTimer spent;
        spent.start();
        for (int i = 0; spent.elapsed() < 1500; ++i) {
            plantIn(realFd, c.name, c.folder);
            c.change(name, i);
        }
        stop = true;
        swapper.join();
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(home + "/" + QString::fromLatin1(c.name)).constData(), &st), 0)
            << "the private folder's entry was changed";
        EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QString::fromLatin1(c.name)})
            << "a name came into the private folder";
        // the swap ends with either name a folder: the real one is d again
        struct stat d {};
        if (::fstatat(sharedFd, "d", &d, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(d.st_mode))
            ::renameat2(sharedFd, "d", sharedFd, "e", RENAME_EXCHANGE);
    }
    ::close(realFd);
    ::close(sharedFd);
}

namespace {
// A group folder (root's, the other member's group, 02770) and the user's
// private folder (0700) beside it, in a temporary folder.
struct GroupLayout {
    QTemporaryDir tmp;
    uid_t other = freeUid();
    QString home = tmp.path() + "/home", group = tmp.path() + "/group";
    GroupLayout() {
        ::chmod(QFile::encodeName(tmp.path()).constData(), 0711); // the other member passes through
        QDir().mkpath(home);
        QDir().mkpath(group);
        ::chmod(QFile::encodeName(home).constData(), 0700);
        ::chown(QFile::encodeName(group).constData(), 0, gid_t(other));
        ::chmod(QFile::encodeName(group).constData(), 02770);
    }
};

// Runs f in a child process as the other member; returns its pid.
pid_t asOther(uid_t other, const std::function<void()>& f) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(other)) != 0 || ::setuid(other) != 0) ::_exit(3);
        f();
        ::_exit(0);
    }
    return pid;
}
} // namespace

// The user's own folder "sub" inside a group folder: the other member, who
// may rename what lies in the group folder, swaps it over and over with his
// link to the user's private folder while the user writes and reads below
// it. Every writer and reader reaches "sub" itself or refuses: the private
// folder's files keep their bytes, no name comes into it, and no read gives
// its content. Swapping as another user needs a run as root.
TEST(FileWrite, BelowAGroupFolderNoWriterOrReaderFollowsAFolderSwappedForALink) {
    if (::geteuid() != 0) GTEST_SKIP() << "swapping as another user needs a test run as root";
    GroupLayout g;
    ASSERT_NE(g.other, 0u);
    const QString sub = g.group + "/sub", out = g.tmp.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(sub) && QDir().mkpath(out));
    ::chmod(QFile::encodeName(sub).constData(), 0755);
    const QStringList names = {"app.log", "stream.txt", ".PP_DEMO.lock", "read.txt"};
    const QByteArray secret = "секрет пользователя";
    for (const QString& n : names) {
        put(g.home + "/" + n, secret);
        ::chmod(QFile::encodeName(g.home + "/" + n).constData(), 0600);
        put(sub + "/" + n, "общий");
    }
    const QByteArray groupN = QFile::encodeName(g.group);
    const pid_t swapper = asOther(g.other, [&] {
        const int fd = ::open(groupN.constData(), O_RDONLY | O_DIRECTORY);
        ::symlinkat(QFile::encodeName(g.home).constData(), fd, "e");
        for (;;) ::renameat2(fd, "sub", fd, "e", RENAME_EXCHANGE);
    });
    ASSERT_GT(swapper, 0);
    const auto quietly = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const Exception&) {}
    };
    const auto closed = [](int fd) {
        if (fd >= 0) ::close(fd);
    };
    QStringList readBack;
    const std::pair<const char*, std::function<void()>> uses[] = {
        {"an append", [&] { closed(OpenAppend(sub + "/app.log")); }},
        {"a log's append", [&] { closed(OpenAppend(sub + "/app.log", 0660)); }},
        {"a stream made anew", [&] { closed(OpenOrCreateShared(QFile::encodeName(sub + "/stream.txt"), O_WRONLY | O_TRUNC, 0660)); }},
        {"a folder's lock", [&] { closed(OpenOrCreateShared(QFile::encodeName(sub + "/.PP_DEMO.lock"), O_RDWR | O_TRUNC, 0660)); }},
        {"an open for writing", [&] { closed(OpenShared(QFile::encodeName(sub + "/stream.txt"), O_WRONLY | O_TRUNC)); }},
        {"the whole-file writer", [&] { quietly([&] { WriteFileAtomic(sub + "/stream.txt", "новый"); }); }},
        {"a read", [&] { quietly([&] { readBack << QString::fromUtf8(ReadFileWhole(sub + "/read.txt")); }); }},
        {"a string list's read", [&] { quietly([&] { TStringList l; l.LoadFromFile(sub + "/read.txt"); readBack << l.Text(); }); }},
        {"a copy out", [&] { quietly([&] { CopyFileWhole(sub + "/read.txt", out + "/copy.txt", true); readBack << QString::fromUtf8(ReadAll(out + "/copy.txt")); }); }},
    };
    QElapsedTimer spent;
    spent.start();
    for (int round = 0; spent.elapsed() < 3000; ++round)
        for (const auto& [what, use] : uses) use();
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    for (const QString& n : names) {
        SCOPED_TRACE(n.toStdString());
        EXPECT_EQ(ReadAll(g.home + "/" + n), secret);
        EXPECT_EQ(modeOf(g.home + "/" + n), mode_t(0600));
    }
    EXPECT_EQ(QDir(g.home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size(),
              names.size())
        << "a name came into the private folder";
    for (const QString& text : readBack) EXPECT_FALSE(text.contains(QString::fromUtf8(secret))) << "read through the link";
}

// A name in a group folder that the other member planted once: a link to
// the user's private file, or a pipe nobody writes. Every reader refuses at
// once, in Russian, naming the file and what stands there; nothing of the
// private file is read or copied, nothing waits on the pipe. The user's own
// link in his own folder to a group file is still read.
TEST(FileRead, InAGroupFolderNoReaderGoesThroughAPlantedLinkOrPipe) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs a test run as root";
    GroupLayout g;
    ASSERT_NE(g.other, 0u);
    const QString secret = g.home + "/secret.txt", name = g.group + "/statement.xml", out = g.tmp.path() + "/copy.txt";
    put(secret, "секрет");
    ::chmod(QFile::encodeName(secret).constData(), 0600);
    const QByteArray nameN = QFile::encodeName(name);
    const struct {
        const char* what;
        std::function<void()> plant;
        const char* says;
    } kinds[] = {
        {"a link", [&] { ::symlink(QFile::encodeName(secret).constData(), nameN.constData()); }, "символическая ссылка пользователя"},
        {"a pipe", [&] { ::mkfifo(nameN.constData(), 0666); }, "именованный канал (FIFO) пользователя"},
    };
    const auto raised = [](const std::function<void()>& f) -> QString {
        try {
            f();
        } catch (const Exception& e) { return e.Message(); }
        return QString();
    };
    const std::pair<const char*, std::function<QString()>> readers[] = {
        {"a whole read", [&] { return raised([&] { ReadFileWhole(name); }); }},
        {"a string list", [&] { return raised([&] { TStringList l; l.LoadFromFile(name); }); }},
        {"a copy's source", [&] { return raised([&] { CopyFileWhole(name, out, true); }); }},
        {"a Qt file", [&] { TReadFile f(name); return f.open(QIODevice::ReadOnly) ? QString() : f.errorString(); }},
    };
    for (const auto& k : kinds)
        for (const auto& [what, read] : readers) {
            SCOPED_TRACE(std::string(k.what) + " / " + what);
            k.plant();
            ASSERT_EQ(::lchown(nameN.constData(), g.other, gid_t(g.other)), 0);
            QElapsedTimer t;
            t.start();
            const QString refusal = read();
            EXPECT_LT(t.elapsed(), 5000);
            EXPECT_TRUE(refusal.contains(name) && refusal.contains(QString::fromUtf8(k.says)) &&
                        refusal.contains(QStringLiteral("Не удалось прочитать файл")))
                << refusal.toStdString();
            EXPECT_FALSE(QFileInfo::exists(out));
            ::unlink(nameN.constData());
        }
    // the user's own link in his own folder to a file of the group folder
    put(name, "выписка");
    const QString way = g.home + "/to-statement";
    ASSERT_EQ(::symlink(nameN.constData(), QFile::encodeName(way).constData()), 0);
    EXPECT_EQ(ReadFileWhole(way), QByteArray("выписка"));
}

// A user whose umask is 077 makes a lock in a group folder with the group's
// mode: no other process ever sees the lock with a narrower mode, so a kill
// at any moment never leaves one that keeps the others out.
TEST(FileWrite, ALockIsNeverSeenWithANarrowerModeThanItsOwn) {
    QTemporaryDir tmp;
    const QString group = tmp.path() + "/group";
    ASSERT_TRUE(QDir().mkpath(group));
    ::chmod(QFile::encodeName(group).constData(), 02770);
    const QByteArray lock = QFile::encodeName(group + "/.PP_DEMO.lock");
    const pid_t maker = ::fork();
    if (maker == 0) {
        ::umask(077);
        for (;;) {
            const int fd = OpenOrCreateShared(lock, O_RDWR | O_CLOEXEC, 0660);
            if (fd >= 0) ::close(fd);
            ::unlink(lock.constData());
        }
    }
    ASSERT_GT(maker, 0);
    int seen = 0, narrower = 0;
    QElapsedTimer spent;
    spent.start();
    while (spent.elapsed() < 1500) {
        struct stat st {};
        if (::lstat(lock.constData(), &st) != 0) continue;
        ++seen;
        if ((st.st_mode & 07777) != 0660) ++narrower;
    }
    ::kill(maker, SIGKILL);
    ::waitpid(maker, nullptr, 0);
    EXPECT_GT(seen, 0);
    EXPECT_EQ(narrower, 0) << "of " << seen << " looks";
}

// A kernel without openat2 (or a sandbox whose filter answers ENOSYS for
// it): an open of a path with no link on it still refuses a link put
// anywhere on the way or at the name, and makes nothing through one.
TEST(FileWrite, WithoutOpenat2ALinkOnTheWayIsStillRefused) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter below is written for x86-64";
#else
    QTemporaryDir tmp;
    const QByteArray root = QFile::encodeName(tmp.path());
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/real/sub"));
    put(tmp.path() + "/real/sub/file.txt", "secret");
    ASSERT_EQ(::symlink((root + "/real").constData(), (root + "/way").constData()), 0);
    ASSERT_EQ(::symlink("file.txt", (root + "/real/sub/leaf").constData()), 0);
    ASSERT_EQ(::symlink((root + "/real/sub/made").constData(), (root + "/real/sub/dangling").constData()), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {sizeof code / sizeof code[0], code};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(90);
        struct open_how how {};
        how.flags = O_RDONLY;
        if (::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how) >= 0 || errno != ENOSYS) ::_exit(91);
        struct Case {
            const char* path;
            int flags;
            int error; // 0: opens
        };
        const Case cases[] = {
            {"/real/sub/file.txt", O_RDONLY, 0},
            {"/way/sub/file.txt", O_RDONLY, ELOOP},
            {"/real/sub/leaf", O_RDONLY, ELOOP},
            {"/way/sub/new.txt", O_WRONLY | O_CREAT | O_EXCL, ELOOP},
            {"/real/sub/dangling", O_WRONLY | O_CREAT, ELOOP},
            {"/real/sub", O_PATH | O_DIRECTORY, 0},
            {"/way/sub", O_PATH | O_DIRECTORY, ELOOP},
            {"/way", O_PATH | O_DIRECTORY, ELOOP},
            {"/real/sub/leaf", O_PATH, ELOOP},
        };
        int failed = 0;
        for (int i = 0; i < int(sizeof cases / sizeof cases[0]); ++i) {
            const int fd = OpenNoLinkOnTheWay(root + cases[i].path, cases[i].flags, 0600);
            const int error = fd < 0 ? errno : 0;
            if (fd >= 0) ::close(fd);
            if (error != cases[i].error) {
                std::fprintf(stderr, "%s: errno %d, expected %d\n", cases[i].path, error, cases[i].error);
                failed = i + 1;
            }
        }
        struct stat st {};
        if (::lstat((root + "/real/sub/new.txt").constData(), &st) == 0 ||
            ::lstat((root + "/real/sub/made").constData(), &st) == 0)
            ::_exit(92);
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "90: no filter; 91: openat2 answered; 92: a file made through a link; "
                                         "else the case (1-based) that went wrong";
    EXPECT_EQ(ReadAll(tmp.path() + "/real/sub/file.txt"), "secret");
#endif
}
