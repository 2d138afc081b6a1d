#include "registry/Registry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace registry;

namespace {

// Points the store at a fresh file for one test.
class StoreFile {
public:
    StoreFile() {
        path_ = dir_.filePath("sub/registry.xml");
        old_ = qgetenv("QIM_REGISTRY_FILE");
        qputenv("QIM_REGISTRY_FILE", path_.toLocal8Bit());
    }
    ~StoreFile() { qputenv("QIM_REGISTRY_FILE", old_); }
    QString path() const { return path_; }
    QByteArray bytes() const {
        QFile f(path_);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Reads the same file through a second path, so nothing cached in this
    // process is reused.
    QString copy(const QString& name) const {
        QString other = dir_.filePath(name);
        QFile::remove(other);
        QFile::copy(path_, other);
        return other;
    }

private:
    QTemporaryDir dir_;
    QString path_;
    QByteArray old_;
};

class UseFile {
public:
    explicit UseFile(const QString& path) : old_(qgetenv("QIM_REGISTRY_FILE")) {
        qputenv("QIM_REGISTRY_FILE", path.toLocal8Bit());
    }
    ~UseFile() { qputenv("QIM_REGISTRY_FILE", old_); }

private:
    QByteArray old_;
};

} // namespace

TEST(Registry, ValuesOfEveryKindAndTheirErrors) {
    StoreFile store;
    TRegistry reg;
    EXPECT_EQ(reg.GetRootKey(), HKEY_CURRENT_USER);
    EXPECT_FALSE(reg.OpenKey("Software\\QimExchange", false));
    EXPECT_THROW(reg.WriteString("x", "y"), RegistryError); // no key open
    ASSERT_TRUE(reg.OpenKey("Software\\QimExchange", true));
    EXPECT_EQ(reg.CurrentPath(), "Software\\QimExchange");

    const QString odd = QString::fromUtf8("строка\r\nс \x01 управляющими\tсимволами ") + QChar(0xD800);
    reg.WriteString("DirConfig", QString::fromUtf8("/home/user/Настройки"));
    reg.WriteString("Odd", odd);
    reg.WriteString("Empty", "");
    reg.WriteExpandString("Expand", "%HOME%/x");
    reg.WriteInteger("Count", -42);
    reg.WriteBool("Flag", true);
    reg.WriteBinaryData("Blob", QByteArray("\x00\x01\xFF", 3));
    reg.WriteInteger("Count", 7); // in place

    struct Case {
        const char* name;
        TRegDataType type;
        int size;
    } cases[] = {
        {"DirConfig", rdString, 2 * (20 + 1)},
        {"Empty", rdString, 2},
        {"Expand", rdExpandString, 2 * 9},
        {"Count", rdInteger, 4},
        {"Flag", rdInteger, 4},
        {"Blob", rdBinary, 3},
        {"Missing", rdUnknown, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reg.GetDataType(c.name), c.type);
        EXPECT_EQ(reg.GetDataSize(c.name), c.size);
        EXPECT_EQ(reg.ValueExists(c.name), c.type != rdUnknown);
    }
    EXPECT_EQ(reg.ReadString("dirconfig"), QString::fromUtf8("/home/user/Настройки")); // names ignore case
    EXPECT_EQ(reg.ReadString("Odd"), odd);
    EXPECT_EQ(reg.ReadString("Expand"), "%HOME%/x");
    EXPECT_EQ(reg.ReadString("Missing"), "");
    EXPECT_EQ(reg.ReadInteger("Count"), 7);
    EXPECT_TRUE(reg.ReadBool("Flag"));
    EXPECT_EQ(reg.ReadBinaryData("Blob"), QByteArray("\x00\x01\xFF", 3));
    char buf[2];
    EXPECT_THROW(reg.ReadBinaryData("Blob", buf, 2), RegistryError);
    EXPECT_THROW(reg.ReadInteger("Missing"), RegistryError);
    EXPECT_THROW(reg.ReadBool("Missing"), RegistryError);
    EXPECT_THROW(reg.ReadInteger("DirConfig"), RegistryError);
    EXPECT_THROW(reg.ReadString("Count"), RegistryError);
    EXPECT_THROW(reg.ReadBinaryData("Count"), RegistryError);
    try {
        reg.ReadInteger("Missing");
    } catch (const RegistryError& e) { EXPECT_EQ(e.message(), "Failed to get data for 'Missing'"); }

    EXPECT_TRUE(reg.DeleteValue("EMPTY"));
    EXPECT_FALSE(reg.DeleteValue("Empty"));
    EXPECT_EQ(reg.GetValueNames(), QStringList({"DirConfig", "Odd", "Expand", "Count", "Flag", "Blob"}));

    // The same data read back from the file by a fresh store.
    reg.Flush();
    UseFile other(store.copy("copy.xml"));
    TRegistry again;
    ASSERT_TRUE(again.OpenKeyReadOnly("\\SOFTWARE\\qimexchange"));
    EXPECT_EQ(again.GetValueNames(), QStringList({"DirConfig", "Odd", "Expand", "Count", "Flag", "Blob"}));
    EXPECT_EQ(again.ReadString("Odd"), odd);
    EXPECT_EQ(again.ReadBinaryData("Blob"), QByteArray("\x00\x01\xFF", 3));
    EXPECT_EQ(again.GetDataType("Expand"), rdExpandString);
    EXPECT_THROW(again.WriteString("x", "y"), RegistryError); // read-only
}

TEST(Registry, KeysKeepInsertionOrderAcrossReopen) {
    StoreFile store;
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\QimExchange", true));
        for (const char* k : {"Zeta", "alpha", "Mid", "Units"}) ASSERT_TRUE(reg.CreateKey(k));
        for (const char* v : {"z", "a", "m"}) reg.WriteString(v, v);
        ASSERT_TRUE(reg.OpenKey("Units", true)); // relative to the open key
        EXPECT_EQ(reg.CurrentPath(), "Software\\QimExchange\\Units");
        reg.WriteString("File1", "a.pfs");
        ASSERT_TRUE(reg.OpenKey("\\Software\\_QimExchange", true)); // absolute
        reg.WriteInteger("Left", 10);
        EXPECT_FALSE(reg.OpenKey("\\Software\\Nothing", false));
        EXPECT_EQ(reg.CurrentPath(), "Software\\_QimExchange"); // failed open keeps the key
        reg.SetRootKey(HKEY_CLASSES_ROOT);
        ASSERT_TRUE(reg.OpenKey("Paxel.ED101\\CLSID", true));
        reg.WriteString("", "{00000000-0000-0000-0000-000000000001}");
    }
    UseFile other(store.copy("copy.xml"));
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software", false));
    EXPECT_EQ(reg.GetKeyNames(), QStringList({"QimExchange", "_QimExchange"}));
    ASSERT_TRUE(reg.OpenKey("QimExchange", false));
    EXPECT_EQ(reg.GetKeyNames(), QStringList({"Zeta", "alpha", "Mid", "Units"}));
    EXPECT_EQ(reg.GetValueNames(), QStringList({"z", "a", "m"}));
    EXPECT_TRUE(reg.HasSubKeys());
    EXPECT_TRUE(reg.KeyExists("units"));
    EXPECT_TRUE(reg.KeyExists("\\Software\\_QimExchange"));
    EXPECT_FALSE(reg.KeyExists("Units\\Deeper"));
    EXPECT_TRUE(reg.DeleteKey("Mid"));
    EXPECT_FALSE(reg.DeleteKey("Mid"));
    EXPECT_TRUE(reg.DeleteKey("\\Software\\_QimExchange"));
    EXPECT_EQ(reg.GetKeyNames(), QStringList({"Zeta", "alpha", "Units"}));
    reg.SetRootKey(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(reg.OpenKeyReadOnly("Paxel.ED101\\CLSID"));
    EXPECT_EQ(reg.ReadString(""), "{00000000-0000-0000-0000-000000000001}");
    reg.SetRootKey(HKEY_CURRENT_USER);
    EXPECT_FALSE(reg.KeyExists("Paxel.ED101"));
}

// Changes are seen in the process at once and reach the file when the
// object that made them closes its key or goes away.
TEST(Registry, ChangesReachTheFileOnClose) {
    StoreFile store;
    TRegistry writer;
    ASSERT_TRUE(writer.OpenKey("Software\\QimExchange", true));
    writer.WriteString("DirConfig", "/pending");
    TRegistry reader;
    ASSERT_TRUE(reader.OpenKeyReadOnly("Software\\QimExchange"));
    EXPECT_EQ(reader.ReadString("DirConfig"), "/pending");
    EXPECT_FALSE(store.bytes().contains("/pending"));
    ASSERT_TRUE(writer.OpenKey("\\Software\\Other", true)); // switching keys does not write
    EXPECT_FALSE(store.bytes().contains("/pending"));
    writer.CloseKey();
    EXPECT_TRUE(store.bytes().contains("/pending"));
    {
        TRegistry scoped;
        ASSERT_TRUE(scoped.OpenKey("Software\\QimExchange", false));
        scoped.WriteInteger("Count", 3);
    }
    EXPECT_TRUE(store.bytes().contains("\"Count\""));
    // What another process wrote meanwhile is kept when this one writes.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        try {
            TRegistry other;
            other.OpenKey("Software\\QimExchange", true);
            other.WriteString("FromChild", "yes");
            other.CloseKey();
            _exit(0);
        } catch (...) { _exit(3); }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    TRegistry mine;
    ASSERT_TRUE(mine.OpenKey("Software\\QimExchange", false));
    mine.WriteString("FromParent", "yes");
    mine.Flush();
    UseFile other(store.copy("copy.xml"));
    TRegistry check;
    ASSERT_TRUE(check.OpenKey("Software\\QimExchange", false));
    EXPECT_EQ(check.GetValueNames(), QStringList({"DirConfig", "Count", "FromChild", "FromParent"}));
}

TEST(Registry, CorruptStoreIsReportedAndLeftAlone) {
    StoreFile store;
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\QimExchange", true));
        reg.WriteString("DirConfig", "/cfg");
    }
    const QByteArray variants[] = {
        QByteArray("<registry version=\"1\"><key name=\"HKEY_CURRENT_USER\">"), // truncated
        QByteArray("not xml at all"),
        QByteArray(""),
        QByteArray("<registry><value name=\"x\" type=\"integer\">12abc</value></registry>"),
        QByteArray("<other/>"),
    };
    for (const QByteArray& garbage : variants) {
        SCOPED_TRACE(garbage.toStdString());
        {
            QFile f(store.path());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(garbage);
        }
        TRegistry reg;
        try {
            reg.OpenKey("Software\\QimExchange", false);
            ADD_FAILURE() << "no error";
        } catch (const RegistryError& e) {
            EXPECT_TRUE(e.message().contains(store.path())) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8("повреждено")));
        }
        EXPECT_THROW(reg.OpenKey("Software\\QimExchange", true), RegistryError);
        EXPECT_THROW(reg.CreateKey("\\Software\\Other"), RegistryError);
        EXPECT_EQ(store.bytes(), garbage); // never overwritten
    }
    // Once the file is repaired (here: removed) the store works again.
    QFile::remove(store.path());
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKey("Software\\QimExchange", false));
    EXPECT_TRUE(reg.OpenKey("Software\\QimExchange", true));
}

namespace {

[[noreturn]] void writeForever(const char* name) {
    try {
        QString padding(2000, QLatin1Char('p'));
        int i;
        {
            TRegistry reg;
            if (!reg.OpenKey("Software\\Crash", false)) _exit(2);
            // Continue the numbering of the previous writer.
            i = reg.ReadString(QString::fromLatin1(name)).mid(1).toInt();
        }
        for (;;) {
            ++i;
            TRegistry reg; // one write of the file per object
            if (!reg.OpenKey("Software\\Crash", true)) _exit(2);
            reg.WriteString(QString::fromLatin1(name), QStringLiteral("v%1").arg(i));
            reg.WriteString(QStringLiteral("Pad"), padding + QString::number(i));
        }
    } catch (...) { _exit(3); }
}

} // namespace

// A writer killed at an arbitrary moment leaves a readable store holding a
// complete old or new value.
TEST(Registry, KilledWriterLeavesReadableStore) {
    StoreFile store;
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\Crash", true));
        reg.WriteString("Value", "v0");
        reg.WriteString("Pad", QString(2000, QLatin1Char('p')) + "0");
    }
    std::mt19937 rng(12345);
    int last = 0;
    for (int round = 0; round < 25; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) writeForever("Value");
        if (round == 0) {
            // Let the first writer get at least one write through, however slow
            // the machine.
            for (int waited = 0; waited < 10000; ++waited) {
                TRegistry probe;
                if (probe.OpenKey("Software\\Crash", false) && probe.ReadString("Value") != "v0") break;
                usleep(1000);
            }
        }
        usleep(useconds_t(2000 + rng() % 20000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with " << WEXITSTATUS(status);
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\Crash", false));
        QString v = reg.ReadString("Value");
        ASSERT_TRUE(v.startsWith('v')) << v.toStdString();
        bool ok = false;
        int n = v.mid(1).toInt(&ok);
        ASSERT_TRUE(ok) << v.toStdString();
        if (n > 0) {
            QString pad = reg.ReadString("Pad");
            // Both values of one object are written together.
            EXPECT_EQ(pad, QString(2000, QLatin1Char('p')) + QString::number(n));
        }
        EXPECT_GE(n, last); // never an older value than already seen
        last = n;
    }
    EXPECT_GT(last, 0);
}

// Two processes writing at once lose nothing of each other.
TEST(Registry, ConcurrentWritersKeepEachOthersValues) {
    StoreFile store;
    constexpr int kEach = 60;
    pid_t kids[2];
    for (int w = 0; w < 2; ++w) {
        kids[w] = fork();
        ASSERT_GE(kids[w], 0);
        if (kids[w] == 0) {
            try {
                for (int i = 0; i < kEach; ++i) {
                    TRegistry reg;
                    if (!reg.OpenKey("Software\\Shared", true)) _exit(2);
                    reg.WriteInteger(QStringLiteral("w%1_%2").arg(w).arg(i), i);
                }
                _exit(0);
            } catch (...) { _exit(3); }
        }
    }
    for (pid_t k : kids) {
        int status = 0;
        waitpid(k, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Shared", false));
    EXPECT_EQ(reg.GetValueNames().size(), 2 * kEach);
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(reg.ReadInteger(QStringLiteral("w%1_%2").arg(w).arg(i)), i);
    // Values of one writer keep their own order.
    QStringList names = reg.GetValueNames();
    EXPECT_LT(names.indexOf("w0_1"), names.indexOf("w0_2"));
}

// A store that cannot be written (here a file-size limit below its new
// size) raises, on the flush that writes, the store's name and the system's
// error number (its message names the file and the reason in Russian), and keeps the file as it was without a temporary file left;
// an object that goes out of scope with such a change neither raises nor
// speaks, and keeps it pending for the next flush, which raises it again.
// Dropped after that, nothing is tried again, not at exit either. Where the
// program defers such failures, only FlushStore raises them.
TEST(Registry, AStoreThatCannotBeWrittenRaisesAndStaysWhole) {
    StoreFile store;
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\QimExchange", true));
        reg.WriteString("Kept", "yes");
    }
    const QByteArray before = store.bytes();
    ASSERT_FALSE(before.isEmpty());
    const QString errors = store.copy("stderr.txt");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open(QFile::encodeName(errors).constData(), O_WRONLY | O_TRUNC);
        ::dup2(fd, 2);
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {rlim_t(before.size()), rlim_t(before.size())};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const QString big(2000, QLatin1Char('b'));
        const auto writeFails = [&](const std::function<void()>& write) {
            try {
                write();
                return false;
            } catch (const RegistryError& e) {
                // the file and the system's reason, in the operator's language
                return e.osError() == EFBIG && e.fileName() == store.path() &&
                       e.message() ==
                           QStringLiteral("Не удалось записать хранилище настроек \"%1\": Файл слишком велик")
                               .arg(store.path());
            }
        };
        try {
            TRegistry reg;
            if (!reg.OpenKey("Software\\QimExchange", true)) _exit(2);
            reg.WriteString("Big", big);
            if (!writeFails([&] { reg.CloseKey(); })) _exit(3);
            {
                TRegistry scoped;
                scoped.OpenKey("Software\\QimExchange", true);
                scoped.WriteString("Other", big);
            }
            if (!writeFails([] { FlushStore(); })) _exit(4);
            DiscardPendingChanges();
            FlushStore();
            TRegistry check;
            if (!check.OpenKeyReadOnly("Software\\QimExchange") || check.ValueExists("Big") ||
                check.ValueExists("Other") || check.ReadString("Kept") != "yes")
                _exit(5);
            // deferred, as the program has it: the write goes on, the change is seen, FlushStore raises
            SetWriteFailuresDeferred(true);
            TRegistry deferred;
            if (!deferred.OpenKey("Software\\QimExchange", true)) _exit(6);
            deferred.WriteString("Deferred", big);
            deferred.CloseKey();
            if (!check.OpenKeyReadOnly("\\Software\\QimExchange") || check.ReadString("Deferred") != big) _exit(7);
            if (!writeFails([] { FlushStore(); })) _exit(8);
            DiscardPendingChanges();
        } catch (...) { _exit(9); }
        std::exit(0); // the exit hook runs
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(store.bytes(), before);
    EXPECT_FALSE(QFile::exists(store.path() + ".tmp"));
    QFile said(errors);
    ASSERT_TRUE(said.open(QIODevice::ReadOnly));
    EXPECT_EQ(said.readAll(), QByteArray()) << "nothing is said but by the one who asked";
}

namespace {

// A store whose folder cannot be made (a file where a folder is wanted; a
// folder the user may not write, as a read-only home): the write raises with
// the folder that was refused and the system's reason for it.
TEST(Registry, AFolderThatCannotBeMadeIsNamedWithItsReason) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString closed = dir.filePath("closed");
    ASSERT_TRUE(QDir().mkdir(closed));
    ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0555), 0);
    const struct {
        QString store, refused, reason;
        bool needsOrdinaryUser; // root makes folders anywhere
    } cases[] = {
        {dir.filePath("file/QimExchange/registry.xml"), dir.filePath("file/QimExchange"), QStringLiteral("Это не каталог"),
         false},
        {closed + "/.config/QimExchange/registry.xml", closed + "/.config", QStringLiteral("Отказано в доступе"), true},
    };
    for (const auto& c : cases) {
        if (c.needsOrdinaryUser && ::geteuid() == 0) continue;
        SCOPED_TRACE(c.store.toStdString());
        const UseFile use(c.store);
        try {
            TRegistry reg;
            ASSERT_TRUE(reg.OpenKey("Software\\QimExchange", true));
            reg.WriteString("Value", "x");
            reg.CloseKey();
            ADD_FAILURE() << "the write did not raise";
        } catch (const RegistryError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Не удалось создать каталог \"%1\" для хранилища настроек \"%2\": %3")
                                       .arg(c.refused, c.store, c.reason));
        }
        DiscardPendingChanges();
    }
    ::chmod(QFile::encodeName(closed).constData(), 0755);
}

} // namespace

namespace {

// A store with no value left (only empty keys, as the last unregistration
// leaves it) goes with its lock and the program's folder of it; one that
// holds a value stays as it was.
TEST(Registry, AStoreWithNoValueLeftIsRemovedWithItsLock) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("QimExchange/registry.xml");
    const UseFile use(file);
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\Classes\\Kept", true));
        reg.WriteString("Value", "x");
    }
    FlushStore();
    const QByteArray before = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(before.isEmpty());
    EXPECT_FALSE(RemoveStoreFileIfEmpty(file)) << "a value is left";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    f.close();
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\Classes\\Kept", false));
        ASSERT_TRUE(reg.DeleteValue("Value"));
    }
    FlushStore();
    ASSERT_TRUE(QFileInfo::exists(file + ".lock"));
    EXPECT_TRUE(RemoveStoreFileIfEmpty(file));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("QimExchange"))) << "the store, its lock and its folder go";
    EXPECT_FALSE(RemoveStoreFileIfEmpty(file)) << "nothing to remove";
}

} // namespace
