// Moves of a script onto another file system (another mount, a network
// share), through the real program: a compiled module run by QimExchange.
// The file arrives whole and the source goes only then; without room the
// source stays whole, nothing partial is left, and the run ends as one whose
// write failed. The order on disk is seen by the preloaded tracer, which can
// also make every move between two folders meet "another file system".
#include "ProgramCopy.h"
#include "../../../platform/rtl/tests/ChildEnvironment.h"

#include "exchange/shell/ExitCodes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

namespace {

const QString kBin = QStringLiteral(QIM_BIN_DIR);

using shelltest::ProgRun;

using filefaults::SmallFileSystem;

class ScriptMoves : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = QFileInfo(dir.path()).canonicalFilePath() + u'/';
    }
    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    static QStringList names(const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }
    // Compiles the body into a module and runs it alone in the program.
    ProgRun runScript(const QString& body, const QProcessEnvironment& extra = {}) {
        const QString source = root + QStringLiteral("moves.pfs"), module = root + QStringLiteral("moves.pfe");
        write(source, body.toUtf8());
        QProcess compile;
        compile.start(kBin + QStringLiteral("/qimexch-compile"), {source, module});
        EXPECT_TRUE(compile.waitForFinished(60000));
        EXPECT_EQ(compile.exitCode(), 0) << compile.readAllStandardError().toStdString();
        QProcess p;
        QProcessEnvironment env = testenv::OwnFolders(root);
        for (const QString& name : extra.keys()) env.insert(name, extra.value(name));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(root);
        p.start(shelltest::ProgramCopy(root + QStringLiteral("bin")), {module});
        return shelltest::FinishRun(p);
    }
    static QByteArray content(int size) {
        QByteArray b;
        b.reserve(size);
        for (int i = 0; b.size() < size; ++i) b += QByteArray::number(i) + (i % 16 == 15 ? "\r\n" : " ");
        return b.left(size);
    }

    QTemporaryDir dir;
    QString root;
};

// RenameFile and MoveFile onto a small file system: with room the whole file
// arrives and the source is gone; without room the source stays whole, no
// partial file (nor a hidden temporary one) is left there, RenameFile answers
// False, and the run, whose script goes on, ends with 5 naming the file.
TEST_F(ScriptMoves, OntoAnotherFileSystemTheFileArrivesWholeOrStaysWhole) {
    SmallFileSystem small(root + QStringLiteral("small"), "64k");
    if (!small.mounted()) GTEST_SKIP() << "a small file system of its own (tmpfs) needs a test run as root";
    struct Case {
        const char* name;
        const char* call; // %1 source, %2 target
        int size;
        bool room;
    };
    const QList<Case> cases = {
        {"RenameFileWithRoom", "L.Text := BoolToStr(RenameFile('%1', '%2'), True);", 6000, true},
        {"MoveFileWithRoom", "MoveFile('%1', '%2');\n  L.Text := 'True';", 6000, true},
        {"RenameFileWithoutRoom", "L.Text := BoolToStr(RenameFile('%1', '%2'), True);", 100000, false},
        {"MoveFileWithoutRoom", "MoveFile('%1', '%2');\n  L.Text := 'False';", 100000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = root + QString::fromLatin1(c.name) + QStringLiteral(".dat");
        const QString target = root + QStringLiteral("small/") + QString::fromLatin1(c.name) + QStringLiteral(".dat");
        const QByteArray data = content(c.size);
        write(source, data);
        const QStringList before = names(root + QStringLiteral("small"));
        const QString answer = root + QStringLiteral("answer.txt");
        const ProgRun r = runScript(QStringLiteral("var L: TStringList;\nbegin\n  L := TStringList.Create;\n  %1\n"
                                                   "  L.SaveToFile('%2');\n  L.Free;\nend.")
                                        .arg(QString::fromLatin1(c.call).arg(source, target), answer));
        EXPECT_EQ(read(answer).trimmed(), c.room ? QByteArray("True") : QByteArray("False")) << "the script went on";
        if (c.room) {
            EXPECT_EQ(r.code, qimexch::ExitOk) << r.err.toStdString();
            EXPECT_FALSE(QFile::exists(source));
            EXPECT_TRUE(read(target) == data) << "the whole file";
        } else {
            EXPECT_EQ(r.code, qimexch::ExitWriteFailed) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("Файл \"%1\" не перемещён и остался на месте: Не удалось "
                                                      "записать файл \"%2\": На устройстве не осталось свободного "
                                                      "места.")
                                           .arg(source, target)))
                << r.err.toStdString();
            EXPECT_TRUE(read(source) == data) << "the source stays whole";
            EXPECT_EQ(names(root + QStringLiteral("small")).join(u' '), before.join(u' '))
                << "nothing partial left there";
        }
    }
}

// What reaches the disk in which order when a move meets another file
// system: the copy's data synced, then its name given and its folder
// synced, and only then the source removed. Without that a kill or a power
// cut in between loses the file under both names.
TEST_F(ScriptMoves, AMoveAcrossFileSystemsIsOnDiskBeforeItsSourceGoes) {
    QDir().mkpath(root + QStringLiteral("a"));
    QDir().mkpath(root + QStringLiteral("b"));
    const QByteArray data = content(300000);
    write(root + QStringLiteral("a/renamed.dat"), data);
    write(root + QStringLiteral("a/moved.dat"), data);
    const QString trace = root + QStringLiteral("trace.txt");
    QProcessEnvironment env;
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QIM_SYNC_TRACE_LIB));
    env.insert(QStringLiteral("QIM_SYNC_TRACE"), trace);
    env.insert(QStringLiteral("QIM_SYNC_TRACE_ROOT"), root);
    env.insert(QStringLiteral("QIM_SYNC_TRACE_EXDEV"), QStringLiteral("1"));
    // a sanitizer build wants its runtime first; the tracer only passes calls on
    const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               asan + (asan.isEmpty() ? QString() : QStringLiteral(":")) + QStringLiteral("verify_asan_link_order=0"));
    const ProgRun r = runScript(QStringLiteral("begin\n  if not RenameFile('%1a/renamed.dat', '%1b/renamed.dat') then\n"
                                               "    raise Exception.Create('not renamed');\n"
                                               "  MoveFile('%1a/moved.dat', '%1b/moved.dat');\nend.")
                                    .arg(root),
                                env);
    ASSERT_EQ(r.code, qimexch::ExitOk) << r.err.toStdString();
    for (const char* name : {"renamed.dat", "moved.dat"}) {
        EXPECT_TRUE(read(root + QStringLiteral("b/") + QLatin1String(name)) == data) << name;
        EXPECT_FALSE(QFile::exists(root + QStringLiteral("a/") + QLatin1String(name))) << name;
    }

    QFile f(trace);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the tracer wrote nothing: was it preloaded?";
    std::map<QString, bool> unsynced; // data written since the file's last sync
    std::map<QString, int> published; // target -> 1 renamed into place, 2 and its folder synced
    int removed = 0;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        if (raw.size() < 3) continue;
        const QString line = QString::fromUtf8(raw.mid(2));
        switch (raw[0]) {
        case 'W': unsynced[line] = true; break;
        case 'S':
            unsynced[line] = false;
            for (auto& [target, state] : published)
                if (state == 1 && QFileInfo(target).path() == line) state = 2;
            break;
        case 'R': {
            const QString from = line.section(u'\t', 0, 0), to = line.section(u'\t', 1);
            EXPECT_EQ(QFileInfo(from).path(), QFileInfo(to).path()) << "only a name within its folder moves";
            if (QFileInfo(to).path() == root + QStringLiteral("b")) {
                EXPECT_FALSE(unsynced[from]) << "named before its data was synced: " << to.toStdString();
                published[to] = 1;
            }
            break;
        }
        case 'U':
            if (QFileInfo(line).path() == root + QStringLiteral("a")) {
                ++removed;
                const QString target = root + QStringLiteral("b/") + QFileInfo(line).fileName();
                EXPECT_EQ(published[target], 2) << "the source went before its copy was on disk: "
                                                << line.toStdString();
            }
            break;
        default: break;
        }
    }
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(published.size(), 2u);
}

} // namespace
