// The real program, started as a process: its start-up modes, the
// single-instance lock, the script after start and bad command lines.
#include "LoginFolder.h"
#include "ProgramCopy.h"
#include "XSession.h"
#ifdef QIM_TEST_SESSION_MANAGER
#include "SessionManager.h"
#endif
#include "../../../platform/rtl/tests/ChildEnvironment.h"

#include "exchange/shell/ExitCodes.h"

#include "rtl/CodePage.h"
#include "server/DemoData.h"
#include "server/StandInServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QSet>
#include <QThread>
#include <X11/Xlib.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <fcntl.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <iostream>
#include <functional>
#include <memory>
#include <vector>

using namespace shelltest;
using namespace qimexch;

void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

namespace {


struct ProgRun {
    int code = -1;
    QString out, err;
    bool finished = false;
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + QStringLiteral("/");
    }
    ProgRun run(const QStringList& args, int timeoutMs = 30000, std::function<void()> inChild = {}) {
        return finish(*start(args, std::move(inChild)), timeoutMs);
    }
    std::unique_ptr<QProcess> start(const QStringList& args, std::function<void()> inChild = {}) {
        auto p = std::make_unique<QProcess>();
        if (inChild) p->setChildProcessModifier(inChild);
        // the program's single-instance lock of this test alone, whatever else runs on the machine
        QProcessEnvironment env = testenv::OwnFolders(root);
        if (editEnvironment) editEnvironment(env);
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(root);
        p->start(program(), args);
        return p;
    }
    static ProgRun finish(QProcess& p, int timeoutMs = 30000) {
        ProgRun r;
        r.finished = p.waitForFinished(timeoutMs);
        if (!r.finished) p.kill();
        p.waitForFinished();
        // a death by signal reads as the shell shows it (128 + signal), never as a code of the program
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 128 + p.exitCode();
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }
    // This test's own copy of the program, and its log.
    QString program() const { return ProgramCopy(binDir.isEmpty() ? root + QStringLiteral("bin") : binDir); }
    QString programLogFile() const { return ProgramCopyLog(binDir.isEmpty() ? root + QStringLiteral("bin") : binDir); }
    QString programLog() const {
        QFile f(programLogFile());
        return f.open(QIODevice::ReadOnly) ? rtl::Cp1251ToString(f.readAll()) : QString();
    }
    static QString read(const QString& path) {
        QFile f(path);
        // the script's TStringList writes the platform's code page
        return f.open(QIODevice::ReadOnly) ? rtl::Cp1251ToString(f.readAll()).remove(u'\r') : QString();
    }
    // Compiles a source with the program's own classes (its forms) by the program's compiler.
    static void compileWithForms(const QString& path, const QString& source) {
        const QString pfs = QString(path).replace(QStringLiteral(".pfe"), QStringLiteral(".pfs"));
        writeFile(pfs, source.toUtf8());
        QProcess c;
        c.start(QStringLiteral(QIM_BIN_DIR "/qimexch-compile"), {QStringLiteral("-platform"), QStringLiteral("offscreen"), pfs, path});
        ASSERT_TRUE(c.waitForFinished(60000));
        ASSERT_EQ(c.exitCode(), 0) << c.readAllStandardError().toStdString();
    }
    // A module whose main program writes text into a file.
    void writer(const QString& module, const QString& file, const QString& text, int sleepMs = 0) {
        compileModule(module, QStringLiteral("var L: TStringList;\nbegin\n  Sleep(%1);\n  L := TStringList.Create;\n"
                                             "  L.Text := '%2';\n  L.SaveToFile('%3');\n  L.Free;\nend.")
                                  .arg(sleepMs)
                                  .arg(text, file));
    }

    QTemporaryDir dir;
    QString root;
    QString binDir; // the folder of the program's copy (root + "bin" when empty)
    std::function<void(QProcessEnvironment&)> editEnvironment; // after the usual settings of run()
    // A user's own home: his registry store, settings, locks and data there.
    static std::function<void(QProcessEnvironment&)> homeOf(const QString& home) {
        return [home](QProcessEnvironment& env) {
            env.insert(QStringLiteral("HOME"), home);
            env.insert(QStringLiteral("QIM_REGISTRY_FILE"), home + QStringLiteral("registry.xml"));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("config"));
            env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("state"));
            env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("data"));
        };
    }
    // A runtime folder with the socket "wayland-0" that a compositor left
    // behind: the file is there, nobody answers on it (as where a terminal
    // kept the environment of a desktop that has ended). Returns the folder.
    // An X display name at which no X server listens now: neither its
    // socket file nor its abstract socket (which an Xvfb also binds) exists.
    static QString unusedXDisplay() {
        QFile sockets(QStringLiteral("/proc/net/unix"));
        const QByteArray bound = sockets.open(QIODevice::ReadOnly) ? sockets.readAll() : QByteArray();
        for (int n = 7391; n < 7391 + 1000; ++n) {
            const QByteArray name = "/tmp/.X11-unix/X" + QByteArray::number(n);
            if (QFileInfo::exists(QString::fromLatin1(name)) || bound.contains("@" + name + '\n') ||
                QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            return QStringLiteral(":%1").arg(n);
        }
        ADD_FAILURE() << "no free X display number";
        return QStringLiteral(":7391");
    }

    QString staleWaylandDisplay() {
        const QString runtime = root + QStringLiteral("run");
        QDir().mkpath(runtime);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(runtime + QStringLiteral("/wayland-0"));
        std::memcpy(a.sun_path, path.constData(), size_t(path.size()));
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0) << path.constData();
        ::close(fd);
        return runtime;
    }

    // The program's runs on the X display: empty when it is there, else why not.
    QString atScreen(const XSession& x) {
        if (!x.ok()) return x.Reason();
        const QString display = x.DisplayName();
        editEnvironment = [display](QProcessEnvironment& env) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), display);
        };
        return {};
    }
#ifdef QIM_TEST_SESSION_MANAGER
    // The program's runs on the X display and under the session manager: empty when both are
    // there, else why not.
    QString atDesktop(const XSession& x, const SessionManager& manager) {
        if (const QString no = atScreen(x); !no.isEmpty()) return no;
        if (!manager.ok()) return manager.Reason();
        const QString ice = root + QStringLiteral("iceauthority"), address = manager.Address();
        writeFile(ice, "");
        const auto screen = editEnvironment;
        editEnvironment = [screen, ice, address](QProcessEnvironment& env) {
            screen(env);
            env.insert(QStringLiteral("SESSION_MANAGER"), address);
            env.insert(QStringLiteral("ICEAUTHORITY"), ice);
        };
        return {};
    }
    // A logout requested: the window the program asks in while it holds the interaction the
    // session manager granted, once the program has settled; 0 when nothing is asked.
    static unsigned long logoutAsks(XSession& x, SessionManager& manager, qint64 pid, int ms = 20000) {
        const QList<unsigned long> before = x.Windows(pid).keys();
        manager.RequestLogout();
        unsigned long asked = 0;
        manager.Pump(ms, [&] { return (asked = newWindow(x, pid, before)) != 0; });
        if (asked) XSession::WaitIdle(pid, 20000);
        return asked;
    }
#endif
    // A shown window of the process that is not among before, or 0.
    static unsigned long newWindow(XSession& x, qint64 pid, const QList<unsigned long>& before) {
        for (const unsigned long v : x.Windows(pid).keys())
            if (!before.contains(v)) return v;
        return 0;
    }
    // The keys pressed in the window until no window of its title is left: the window first
    // mapped for a box may be replaced by the one it settles in, and keys sent to the first
    // reach nobody; they are pressed again only in a window that replaced it. False when it stayed.
    static bool answer(XSession& x, qint64 pid, unsigned long w, const std::vector<const char*>& keys) {
        const QMap<unsigned long, QString> shown = x.Windows(pid);
        if (!shown.contains(w)) return true;
        const QString title = shown.value(w);
        const auto titled = [&] {
            const QMap<unsigned long, QString> all = x.Windows(pid);
            for (auto i = all.begin(); i != all.end(); ++i)
                if (i.value() == title) return i.key();
            return 0UL;
        };
        unsigned long pressed = 0;
        QElapsedTimer t;
        t.start();
        while (w && t.elapsed() < 20000) {
            if (w != pressed) {
                XSession::WaitIdle(pid, 5000);
                for (const char* key : keys) x.Key(w, key);
                pressed = w;
            }
            QThread::msleep(50);
            w = titled();
        }
        return !w;
    }
};

TEST_F(ProgramTest, ScriptModeRunsTheModuleAndEnds) {
    // The module named as given when that file exists (letter cases differ
    // on this file system), else the name with the extension in lower case.
    struct Case {
        const char* onDisk;
        const char* given;
    } cases[] = {{"job.pfe", "job.PFE"}, {"T3.PFE", "T3.PFE"}, {"Up.Pfe", "Up.Pfe"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        const QString module = root + QString::fromLatin1(c.onDisk);
        const QString out = module + QStringLiteral(".out");
        writer(module, out, QStringLiteral("сделано"));
        const ProgRun r = run({root + QString::fromLatin1(c.given)});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(read(out).trimmed(), QStringLiteral("сделано"));
        const QString log = programLog();
        EXPECT_TRUE(log.contains(QStringLiteral("Запуск скрипта: ") + module));
        EXPECT_TRUE(log.contains(QStringLiteral("Скрипт ") + module + QStringLiteral(" выполнен.")));
    }
}

TEST_F(ProgramTest, BadModulesAndFilesEndWithAMessage) {
    ProgRun r = run({root + QStringLiteral("missing.pfe")});
    EXPECT_EQ(r.code, ExitNotFound);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Не найден файл: ") + root + QStringLiteral("missing.pfe")));
    writeFile(root + QStringLiteral("corrupt.pfe"), "garbage");
    r = run({root + QStringLiteral("corrupt.pfe"), QStringLiteral("/NODLG")});
    ASSERT_TRUE(r.finished) << "no question waits for a person";
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Сбой анализа кода скрипта: ") + root + QStringLiteral("corrupt.pfe.")))
        << r.err.toStdString();
    // a configuration naming a missing module
    writeConfig(root + QStringLiteral("add.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Дополнительные скрипты")},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Отчёт")},
                 {QStringLiteral("Исполняемый модуль"), QStringLiteral("nowhere.pfe")},
                 {QStringLiteral("Процедура"), QStringLiteral("Run")}});
    r = run({QStringLiteral("/cfg=") + root + QStringLiteral("add.cfg"), QStringLiteral("/NODLG")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Не найден исполняемый модуль: ") + root + QStringLiteral("nowhere.pfe")))
        << r.err.toStdString();
    r = run({QStringLiteral("/cfg=") + root + QStringLiteral("none.cfg")});
    EXPECT_EQ(r.code, ExitNotFound);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Не найден файл конфигурации: ")));
}

// A typo never leaves the program waiting: the usage answers "--help" and
// "/?", and without a display (these runs are offscreen) an unknown or
// incomplete switch ends the run with the usage and code 2 before any mode.
TEST_F(ProgramTest, HelpAndBadSwitchesAnswerAtOnce) {
    for (const QString& help : {QStringLiteral("--help"), QStringLiteral("/?")}) {
        const ProgRun r = run({help, QStringLiteral("/platpor")});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.code, ExitOk);
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("Использование: QimExchange"))) << r.out.toStdString();
        for (const QString& part : {QStringLiteral("/platpor=формат"), QStringLiteral("/EXECSCRIPT /FILE=модуль.pfe"),
                                    QStringLiteral("Коды завершения:\n  0  "), QStringLiteral("\n  6  ")})
            EXPECT_TRUE(r.out.contains(part)) << part.toStdString();
    }
    writer(root + QStringLiteral("job.pfe"), root + QStringLiteral("job.out"), QStringLiteral("сделано"));
    const struct {
        QStringList args;
        QString problem;
    } cases[] = {
        {{QStringLiteral("/platpor")}, QStringLiteral("Неполный ключ командной строки: /platpor (ожидается /platpor=формат)")},
        {{QStringLiteral("-platpor=ПП демо")}, QStringLiteral("Неизвестный ключ командной строки: -platpor=ПП демо")},
        {{QStringLiteral("/EXECSCRIPT"), QStringLiteral("/FILE="), QStringLiteral("/NODLG")},
         QStringLiteral("Неполный ключ командной строки: /FILE= (ожидается /FILE=модуль.pfe)")},
        {{root + QStringLiteral("job.pfe"), QStringLiteral("/bogus")},
         QStringLiteral("Неизвестный ключ командной строки: /bogus")},
    };
    for (const auto& c : cases) {
        const ProgRun r = run(c.args);
        ASSERT_TRUE(r.finished) << c.args.join(u' ').toStdString();
        EXPECT_EQ(r.code, ExitUsage) << c.args.join(u' ').toStdString();
        EXPECT_TRUE(r.err.startsWith(c.problem + u'\n')) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("\nИспользование: QimExchange")));
        EXPECT_TRUE(r.out.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("job.out"))) << "no mode ran";
}

// A compiled script run alone where no person can see a screen asks nobody:
// its error goes to standard error and the run ends with code 1, as with
// "/NODLG", on the offscreen platform and where the display named cannot be
// reached (no abort of the platform).
TEST_F(ProgramTest, AScriptWithoutAScreenAsksNobody) {
    compileModule(root + QStringLiteral("fail.pfe"), QStringLiteral("begin\n  raise Exception.Create('сбой модуля');\nend."));
    const QString display = unusedXDisplay();
    const QString runtime = staleWaylandDisplay();
    const struct {
        const char* what;
        std::function<void(QProcessEnvironment&)> edit;
    } cases[] = {
        {"offscreen", [](QProcessEnvironment&) {}},
        {"a display that cannot be reached",
         [&](QProcessEnvironment& env) {
             env.remove(QStringLiteral("QT_QPA_PLATFORM"));
             env.remove(QStringLiteral("WAYLAND_DISPLAY"));
             env.insert(QStringLiteral("DISPLAY"), display);
         }},
        {"no display at all",
         [](QProcessEnvironment& env) {
             env.remove(QStringLiteral("QT_QPA_PLATFORM"));
             env.remove(QStringLiteral("WAYLAND_DISPLAY"));
             env.remove(QStringLiteral("DISPLAY"));
         }},
        {"a Wayland display nobody answers",
         [&](QProcessEnvironment& env) {
             env.remove(QStringLiteral("QT_QPA_PLATFORM"));
             env.remove(QStringLiteral("DISPLAY"));
             env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
             env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
         }},
    };
    for (const auto& c : cases) {
        editEnvironment = c.edit;
        const ProgRun r = run({root + QStringLiteral("fail.pfe")}, 20000);
        ASSERT_TRUE(r.finished) << c.what << ": the run waits for an answer";
        EXPECT_EQ(r.code, ExitFailed) << c.what << "\n" << r.err.toStdString();
        // the script's own message, with the module and its place
        EXPECT_EQ(r.err, QStringLiteral("Ошибка выполнения скрипта ") + root +
                             QStringLiteral("fail.pfe (строка 2, позиция 3): сбой модуля\n"))
            << c.what;
    }
}

// The tools beside the program that make windows need no display for what
// shows none: where no display answers (a Wayland name left behind, no X
// display) the demo's window tools tell their usage without an application
// object, and the script tool with the client's names (fsrun -L) runs its
// script offscreen.
TEST_F(ProgramTest, TheToolsWithWindowsRunWhereNoDisplayAnswers) {
    const QString runtime = staleWaylandDisplay();
    writeFile(root + QStringLiteral("hello.pfs"), "begin\n  ShowMessage('ok');\nend.\n");
    const struct {
        const char* tool;
        QStringList args;
        QByteArray out; // how the output starts
    } cases[] = {
        {"qimdemo-restore", {QStringLiteral("--help")}, "Использование: qimdemo-restore "},
        {"qimdemo-doctypes", {QStringLiteral("--help")}, "Использование: qimdemo-doctypes "},
        {"qimdemo-reconcile", {QStringLiteral("--help")}, "Использование: qimdemo-reconcile "},
        {"fsrun", {QStringLiteral("-L"), root + QStringLiteral("hello.pfs")}, "ok\n"},
    };
    for (const auto& c : cases) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(root);
        p.start(QStringLiteral(QIM_BIN_DIR "/") + QLatin1String(c.tool), c.args);
        ASSERT_TRUE(p.waitForFinished(60000)) << c.tool;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.tool;
        EXPECT_EQ(p.exitCode(), 0) << c.tool;
        EXPECT_TRUE(p.readAllStandardOutput().startsWith(c.out)) << c.tool;
        EXPECT_EQ(p.readAllStandardError(), QByteArray()) << c.tool;
    }
}

// The tools the operator runs beside the program say in Russian what was
// wrong, with the system's reason, and the usage after a wrong command line;
// fsrun -L started where no session is (no runtime folder) prints nothing of
// Qt's about it.
TEST_F(ProgramTest, TheToolsSayWhatWasWrongInTheOperatorsLanguage) {
    writeFile(root + QStringLiteral("hello.pfs"), "begin\n  ShowMessage('ok');\nend.\n");
    writeFile(root + QStringLiteral("undeclared.pfs"), "begin\n  ShowMessage('ok');\n  Summa := 1;\nend.\n");
    writeFile(root + QStringLiteral("semicolon.pfs"), "begin\n  ShowMessage('a')\n  ShowMessage('b');\nend.\n");
    writeFile(root + QStringLiteral("usesbad.pfs"), "uses badunit;\nbegin\n  ShowMessage('ok');\nend.\n");
    writeFile(root + QStringLiteral("badunit.pfs"), "procedure P;\nbegin\n  P(1);\nend;\nend.\n");
    const QString undeclared = QStringLiteral("(строка 3, позиция 3): необъявленный идентификатор 'Summa'\n");
    const QString semicolon = QStringLiteral("(строка 3, позиция 3): ожидается ';'\n");
    const QString missing = root + QStringLiteral("missing.pfs");
    const QString noFile = QStringLiteral("Не удалось открыть файл \"%1\": Нет такого файла или каталога.\n").arg(missing);
    const QString noFolder = root + QStringLiteral("no/such/m.pfe");
    const struct {
        const char* tool;
        QStringList args;
        int code;
        QString err; // standard error, or how it starts
        bool whole;
    } cases[] = {
        {"fsrun", {QStringLiteral("-L"), root + QStringLiteral("hello.pfs")}, 0, QString(), true},
        {"fsrun", {missing}, 1, QStringLiteral("fsrun: ") + noFile, true},
        {"fsrun", {QStringLiteral("-x"), missing}, 2, QStringLiteral("fsrun: неизвестный ключ: -x\nИспользование: fsrun "),
         false},
        {"fsrun", {}, 2, QStringLiteral("fsrun: не указан файл скрипта или модуля\nИспользование: fsrun "), false},
        {"qimexch-compile", {missing, root + QStringLiteral("m.pfe")}, 1, QStringLiteral("qimexch-compile: ") + noFile,
         true},
        {"qimexch-compile", {}, 2, QStringLiteral("qimexch-compile: не хватает аргументов\nИспользование: "), false},
        // a module that cannot be written: the file and the system's reason, no empty place "()"
        {"qimexch-compile", {root + QStringLiteral("hello.pfs"), noFolder}, 1,
         QStringLiteral("%1: Не удалось записать файл \"%2\": Нет такого файла или каталога.\n")
             .arg(root + QStringLiteral("hello.pfs"), noFolder),
         true},
        {"fsrun", {QStringLiteral("-c"), QStringLiteral("-o"), noFolder, root + QStringLiteral("hello.pfs")}, 1,
         QStringLiteral("hello.pfs: Не удалось записать файл \"%1\": Нет такого файла или каталога.\n").arg(noFolder), true},
        // a source that does not compile: in Russian, with the file (or unit), line and position
        {"qimexch-compile", {root + QStringLiteral("undeclared.pfs"), root + QStringLiteral("m.pfe")}, 1,
         QStringLiteral("Ошибка компиляции %1undeclared.pfs ").arg(root) + undeclared, true},
        {"qimexch-compile", {root + QStringLiteral("semicolon.pfs"), root + QStringLiteral("m.pfe")}, 1,
         QStringLiteral("Ошибка компиляции %1semicolon.pfs ").arg(root) + semicolon, true},
        {"qimexch-compile", {root + QStringLiteral("usesbad.pfs"), root + QStringLiteral("m.pfe")}, 1,
         QStringLiteral("Ошибка компиляции badunit.pfs (строка 3, позиция 3): слишком много фактических параметров\n"), true},
        {"fsrun", {root + QStringLiteral("undeclared.pfs")}, 1, QStringLiteral("Ошибка компиляции undeclared.pfs ") + undeclared,
         true},
        {"fsrun", {QStringLiteral("-c"), root + QStringLiteral("semicolon.pfs")}, 1,
         QStringLiteral("Ошибка компиляции semicolon.pfs ") + semicolon, true},
        // Qt's own options are not counted as the tool's arguments
        {"qimexch-compile",
         {QStringLiteral("-platform"), QStringLiteral("offscreen"), root + QStringLiteral("hello.pfs"),
          root + QStringLiteral("hello.pfe")},
         0, QString(), true},
        {"qimexch-compile",
         {QStringLiteral("-platform"), QStringLiteral("offscreen"), root + QStringLiteral("hello.pfs"),
          root + QStringLiteral("hello.pfe"), QStringLiteral("more")},
         2, QStringLiteral("qimexch-compile: лишний аргумент: more\nИспользование: "), false},
        {"qimserver-demo", {}, 2, QStringLiteral("qimserver-demo: не указан файл базы данных\nИспользование: "), false},
        {"qimserver-demo", {QStringLiteral("--orders"), QStringLiteral("many"), root + QStringLiteral("d.sqlite")}, 2,
         QStringLiteral("qimserver-demo: --orders: нужно число от 0 до "), false},
    };
    for (const auto& c : cases) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR")); // as cron, su or a container start it
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(root);
        p.start(QStringLiteral(QIM_BIN_DIR "/") + QLatin1String(c.tool), c.args);
        ASSERT_TRUE(p.waitForFinished(60000)) << c.tool;
        const std::string what = std::string(c.tool) + " " + c.args.join(u' ').toStdString();
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), c.code) << what << "\n" << err.toStdString();
        if (c.whole)
            EXPECT_EQ(err, c.err) << what;
        else
            EXPECT_TRUE(err.startsWith(c.err)) << what << "\n" << err.toStdString();
        EXPECT_FALSE(err.contains(QLatin1String("usage"), Qt::CaseInsensitive)) << what;
    }
}

// A user without HOME (env -i) whose log folder in his account's home cannot
// be made (nobody's home does not exist) is told the system's reason for the
// folder, not the "no such file" of the open after it, with the folder's path
// as it is.
TEST_F(ProgramTest, ALogFolderThatCannotBeMadeIsNamedWithItsReason) {
    // other-users: starts programs as another user
    if (!CanRunAsOtherUsers()) GTEST_SKIP() << "a user who may not make his home needs a test run as root";
    const struct passwd* nobody = ::getpwuid(65534);
    const QString home = nobody && nobody->pw_dir ? QFile::decodeName(nobody->pw_dir) : QString();
    if (home.isEmpty() || home == QLatin1String("/") || QFileInfo::exists(home))
        GTEST_SKIP() << "the account 65534 has no home that is missing here";
    writer(root + QStringLiteral("job.pfe"), root + QStringLiteral("job.out"), QStringLiteral("сделано"));
    const PassableForOtherUsers passable(dir.path());
    ASSERT_TRUE(CarryLibraries(root + QStringLiteral("bin")));
    ::chmod(QFile::encodeName(root + QStringLiteral("job.pfe")).constData(), 0644);
    // open to the other user, sticky: the module in it stays trusted (root's file)
    ::chmod(QFile::encodeName(root).constData(), 01777);
    editEnvironment = [](QProcessEnvironment& env) {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
            env.remove(QLatin1String(name));
    };
    const ProgRun r = run({root + QStringLiteral("job.pfe"), QStringLiteral("/NODLG")}, 30000, AsUser(65534, 65534));
    editEnvironment = {};
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, ExitWriteFailed) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Не удалось записать файл \"%1/.local/share/QimExchange/QimExchange.Log\": "
                                              "Отказано в доступе.")
                                   .arg(home)))
        << r.err.toStdString();
}

// Under a file-size limit (ulimit -f) the program does not die of the
// signal: the write fails and the run ends with code 5, the file and the
// reason. With no room at all the first write is the program log's.
TEST_F(ProgramTest, AFileSizeLimitIsAFailedWrite) {
    writer(root + QStringLiteral("job.pfe"), root + QStringLiteral("job.out"), QStringLiteral("сделано"));
    const ProgRun r = run({root + QStringLiteral("job.pfe"), QStringLiteral("/NODLG")}, 30000, [] {
        const struct rlimit none = {0, 0};
        ::setrlimit(RLIMIT_FSIZE, &none);
    });
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, ExitWriteFailed) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Не удалось записать файл \"%1\": Файл слишком велик.")
                                   .arg(programLogFile())))
        << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("job.out")));
}

TEST_F(ProgramTest, ConfigurationRunHandsTheRootElement) {
    compileModule(
        root + QStringLiteral("mod/add.pfe"),
        QStringLiteral("procedure Run(Doc: Variant);\nvar L: TStringList;\nbegin\n  L := TStringList.Create;\n"
                       "  L.Add(Doc.documentElement.getAttribute('TESTED'));\n"
                       "  L.Add(Doc.documentElement.getAttribute('INI_FILE'));\n"
                       "  L.SaveToFile('%1');\n  L.Free;\nend;\nbegin\nend.")
            .arg(root + QStringLiteral("root.out")));
    writeConfig(root + QStringLiteral("add.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Дополнительные скрипты")},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Отчёты/Дневной")},
                 {QStringLiteral("Исполняемый модуль"), QStringLiteral("mod/add.pfe")},
                 {QStringLiteral("Процедура"), QStringLiteral("Run")}});
    const ProgRun r = run({QStringLiteral("/cfg=") + root + QStringLiteral("add.cfg")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read(root + QStringLiteral("root.out")).split(u'\n').mid(0, 2),
              (QStringList{QStringLiteral("False"), root + QStringLiteral("add.cfg")}));
}

TEST_F(ProgramTest, SecondInstanceWithTheSameLockEndsAtOnce) {
    const QString lock = QStringLiteral("shelltest-%1").arg(QCoreApplication::applicationPid());
    // the slow module says when it runs (the lock is taken by then) and works until it is let go
    compileModule(root + QStringLiteral("slow.pfe"),
                  QStringLiteral("var L: TStringList; I: Integer;\nbegin\n  L := TStringList.Create;\n"
                                 "  L.Text := 'идёт';\n  L.SaveToFile('%1');\n"
                                 "  I := 0;\n  while not FileExists('%3') and (I < 600) do begin Sleep(100); I := I + 1; end;\n"
                                 "  L.Text := 'первый';\n  L.SaveToFile('%2');\n  L.Free;\nend.")
                      .arg(root + QStringLiteral("slow.started"), root + QStringLiteral("slow.out"),
                           root + QStringLiteral("slow.go")));
    writer(root + QStringLiteral("fast.pfe"), root + QStringLiteral("fast.out"), QStringLiteral("второй"));
    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QIM_REGISTRY_FILE"), root + QStringLiteral("registry.xml"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("state")); // the lock run() looks at
    first.setProcessEnvironment(env);
    first.start(program(), {QStringLiteral("/mutex=") + lock, root + QStringLiteral("slow.pfe")});
    ASSERT_TRUE(first.waitForStarted());
    for (int i = 0; i < 300 && !QFile::exists(root + QStringLiteral("slow.started")); ++i) QThread::msleep(100);
    ASSERT_TRUE(QFile::exists(root + QStringLiteral("slow.started")));
    QElapsedTimer t;
    t.start();
    const ProgRun second = run({QStringLiteral("/mutex=") + lock, root + QStringLiteral("fast.pfe")});
    EXPECT_EQ(second.code, ExitBusy) << "a skipped run does not look like a done one";
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("fast.out"))) << "the second instance ran nothing";
    EXPECT_EQ(first.state(), QProcess::Running) << "the first is not disturbed";
    writeFile(root + QStringLiteral("slow.go"), "");
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(read(root + QStringLiteral("slow.out")).trimmed(), QStringLiteral("первый"));
    // the lock is free again
    EXPECT_EQ(run({QStringLiteral("/mutex=") + lock, root + QStringLiteral("fast.pfe")}).code, 0);
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("fast.out")));
}

// Normal mode against the local server: login from the settings file of the
// configuration folder, main window, the script after start.
// The tests' person at the screen asks for windows the program may close at
// any moment. A window gone before it is asked for is an answer ("gone"), not
// an X error that ends the test process: asking for its size or picture, or
// pressing a key in it, does nothing.
TEST(XSessionTest, AWindowGoneBeforeItIsAskedForIsNoError) {
    XSession x;
    if (!x.ok()) GTEST_SKIP() << x.Reason().toStdString();
    const unsigned long gone = 0x1fffffUL; // an id no client of the display holds
    EXPECT_FALSE(x.Grab(gone, QDir::temp().filePath(QStringLiteral("never.png"))));
    x.Click(gone, 0.5, 0.5);
    x.Key(gone, "Escape");
    x.Close(gone);
    EXPECT_TRUE(x.Windows(0).isEmpty());
    // Asking for a window's attributes asks for its geometry in a second
    // request; a window that goes between the two answers the second with
    // BadDrawable. That race is asked for here directly.
    Display* d = XOpenDisplay(x.DisplayName().toLatin1().constData());
    ASSERT_NE(d, nullptr);
    Window root = 0;
    int left = 0, top = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    EXPECT_FALSE(XGetGeometry(d, gone, &root, &left, &top, &width, &height, &border, &depth));
    // a window hidden (a dialog closed) before a key is pressed in it
    const Window hidden = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XSync(d, False);
    x.Key(hidden, "Escape");
    XDestroyWindow(d, hidden);
    XCloseDisplay(d);
}

class NormalModeTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        cfg = makeLoginFolder(root, 20);
    }
    // The settings file of the configuration folder: the server's database,
    // then the given lines, with the given file mode.
    void settings(const QString& db, const QString& lines = QStringLiteral("user=demo\r\npassword=demo\r\n"),
                  int mode = 0600) {
        const QString ini = cfg + QStringLiteral("Qim2Clnt.ini");
        writeFile(ini, rtl::StringToCp1251(
                           QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\n").arg(db) + lines));
        ::chmod(QFile::encodeName(ini).constData(), mode_t(mode));
    }
    ProgRun runAfterStart(const QString& module) {
        return run({QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"), QStringLiteral("/FILE=") + module,
                    QStringLiteral("/NODLG")});
    }
    QString cfg;
};

TEST_F(NormalModeTest, ScriptAfterStartRunsAndTheProgramEnds) {
    writer(root + QStringLiteral("after.pfe"), root + QStringLiteral("after.out"), QStringLiteral("после входа"));
    ProgRun r = run({QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
                     QStringLiteral("/FILE=") + root + QStringLiteral("after.pfe"), QStringLiteral("/NODLG")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, QString()) << "no note of the offscreen platform reaches the operator";
    EXPECT_EQ(r.out, QStringLiteral("Скрипт ") + root + QStringLiteral("after.pfe выполнен: пакетов 0, документов 0, файлов 1\n"));
    EXPECT_EQ(read(root + QStringLiteral("after.out")).trimmed(), QStringLiteral("после входа"));

    // the summary counts files: one saved three times (once by another spelling of its name) and one other
    compileModule(root + QStringLiteral("again.pfe"),
                  QStringLiteral("var L: TStringList; I: Integer;\nbegin\n  L := TStringList.Create;\n"
                                 "  for I := 1 to 2 do begin L.Text := IntToStr(I); L.SaveToFile('%1again.out'); end;\n"
                                 "  L.SaveToFile('%1sub/../again.out');\n  L.SaveToFile('%1other.out');\n"
                                 "  L.Free;\nend.")
                      .arg(root));
    QDir().mkpath(root + QStringLiteral("sub"));
    r = runAfterStart(root + QStringLiteral("again.pfe"));
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Скрипт ") + root + QStringLiteral("again.pfe выполнен: пакетов 0, документов 0, файлов 2\n"));

    compileModule(root + QStringLiteral("fail.pfe"),
                  QStringLiteral("begin\n  raise Exception.Create('сбой после входа');\nend."));
    r = run({QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
             QStringLiteral("/FILE=") + root + QStringLiteral("fail.pfe"), QStringLiteral("/NODLG")});
    ASSERT_TRUE(r.finished) << "no dialog waits";
    EXPECT_EQ(r.code, 1);
    // the operator reads which script failed and why; the routines it
    // passed through are in the program log (one line, its breaks written as escapes)
    // (the script's own message too, with the module and its place)
    EXPECT_EQ(r.err, QStringLiteral("Скрипт %1fail.pfe не выполнен:\n  Ошибка выполнения скрипта %1fail.pfe (строка 2, "
                                    "позиция 3): сбой после входа\n")
                         .arg(root));
    EXPECT_TRUE(programLog().contains(QStringLiteral("Метод: \"DoScriptRun\".\\r\\nСбой: \\r\\nОшибка выполнения скрипта ") +
                                      root + QStringLiteral("fail.pfe (строка 2, позиция 3): сбой после входа")))
        << programLog().toStdString();

    // a configuration's procedure that fails says the same: its module, the place, in Russian,
    // whichever error the engine raised; the log has no word of success
    writeConfig(root + QStringLiteral("late.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Дополнительные скрипты")},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Отчёт")},
                 {QStringLiteral("Исполняемый модуль"), root + QStringLiteral("late.pfe")},
                 {QStringLiteral("Процедура"), QStringLiteral("Run")}});
    const struct {
        QString body, says;
    } failures[] = {
        {QStringLiteral("L := TStringList.Create; L.Free;\n  L.Add('x');"),
         QStringLiteral("(строка 5, позиция 3): обращение к уже освобождённому объекту класса TStringList")},
        {QStringLiteral("F := TStringList.Create;\n  try F.NoSuchThing; finally F.Free; end;"),
         QStringLiteral("(строка 5, позиция 7): необъявленный идентификатор 'NOSUCHTHING'")},
    };
    for (const auto& f : failures) {
        compileModule(root + QStringLiteral("late.pfe"),
                      QStringLiteral("var L: TStringList; F: Variant;\nfunction Run(X: Variant): Boolean;\nbegin\n  %1\n"
                                     "end;\nbegin\nend.")
                          .arg(f.body));
        QFile::remove(programLogFile());
        r = run({QStringLiteral("/dir=") + cfg, QStringLiteral("/cfg=") + root + QStringLiteral("late.cfg"),
                 QStringLiteral("/NODLG")});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains(QStringLiteral("Ошибка выполнения скрипта ") + root + QStringLiteral("late.pfe ") + f.says))
            << r.err.toStdString();
        EXPECT_FALSE(programLog().contains(QStringLiteral("выполнен."))) << programLog().toStdString();
    }

    // a timer the script left running fires after its last statement, while the program ends: its
    // handler's error fails the run all the same, told with the module and the place
    writeFile(root + QStringLiteral("left.pfs"),
              QStringLiteral("var T: TTimer; L: TStringList;\nprocedure Tick(Sender: TObject);\nbegin\n"
                                 "  T.Enabled := False; try L.Add('x'); finally T.Free; end;\nend;\nbegin\n  L := TStringList.Create; L.Free;\n"
                                 "  T := TTimer.Create(nil); T.Interval := 1; T.OnTimer := @Tick; T.Enabled := True;\n"
                                 "  Sleep(200);\nend.")
                  .toUtf8());
    QProcess compile;
    compile.start(QStringLiteral(QIM_BIN_DIR "/qimexch-compile"),
                  {root + QStringLiteral("left.pfs"), root + QStringLiteral("left.pfe")});
    ASSERT_TRUE(compile.waitForFinished(60000));
    ASSERT_EQ(compile.exitCode(), 0) << compile.readAllStandardError().toStdString();
    r = run({QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
             QStringLiteral("/FILE=") + root + QStringLiteral("left.pfe"), QStringLiteral("/NODLG")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Ошибка обработчика события скрипта ") + root +
                               QStringLiteral("left.pfe (строка 4, позиция 27): обращение к уже освобождённому объекту "
                                              "класса TStringList")))
        << r.err.toStdString();
    EXPECT_TRUE(programLog().contains(QStringLiteral("Ошибка: Ошибка обработчика события скрипта ") + root +
                                      QStringLiteral("left.pfe")))
        << programLog().toStdString();
}

// On a display, as a user: the main window with the configuration editor
// opened from it (Ctrl+E); closing the main window ends the program, the
// editor with it, and the lock is free for the next start.
TEST_F(NormalModeTest, TheProgramEndsWithItsMainWindow) {
    XSession x;
    if (!x.ok()) GTEST_SKIP() << x.Reason().toStdString();
    editEnvironment = [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), x.DisplayName());
    };
    std::unique_ptr<QProcess> p = start({QStringLiteral("/dir=") + cfg});
    const qint64 pid = p->processId();
    const unsigned long main =
        x.WaitForWindow(pid, [](const QString& title) { return title.endsWith(QStringLiteral("(demo)")); }, 60000);
    ASSERT_NE(main, 0UL) << "the main window is not shown";
    x.Key(main, "e", true);
    const unsigned long editor =
        x.WaitForWindow(pid, [](const QString& title) { return !title.endsWith(QStringLiteral("(demo)")); }, 20000);
    ASSERT_NE(editor, 0UL) << "Ctrl+E shows no editor";
    x.Close(main);
    const ProgRun r = finish(*p, 20000);
    EXPECT_TRUE(r.finished) << "the program runs on without its main window";
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(x.Windows(pid).size(), 0);
    editEnvironment = {};
    writer(root + QStringLiteral("after.pfe"), root + QStringLiteral("after.out"), QStringLiteral("снова"));
    EXPECT_EQ(runAfterStart(root + QStringLiteral("after.pfe")).code, 0) << "the lock is free";
}

// On a display, as a user: the end of the session (SIGTERM, SIGHUP, SIGINT)
// and a change of the settings file (Ctrl+I) take the way out a close takes.
// With nothing unsaved the program ends at once and its log says how; started
// with SIGHUP and SIGINT ignored (nohup, a background job) it keeps them
// ignored and runs on; with a page
// of the IDE unsaved the IDE asks first: the user's Cancel keeps the program,
// the IDE and its page, said to the user and in the program log; Ctrl+I asks
// before the session it would end is touched.
TEST_F(NormalModeTest, TheSessionsEndAndASettingsFileChangeAskTheWindowsFirst) {
    XSession x;
    if (!x.ok()) GTEST_SKIP() << x.Reason().toStdString();
    editEnvironment = [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), x.DisplayName());
    };
    const auto isMain = [](const QString& title) { return title.endsWith(QStringLiteral("(demo)")); };
    const struct {
        int signo;
        const char* how;
    } endings[] = {{SIGTERM, "сигнал SIGTERM (завершение сеанса)"},
                   {SIGHUP, "сигнал SIGHUP (закрыт терминал)"},
                   {SIGINT, "сигнал SIGINT (Ctrl+C в терминале)"}};
    // as started from a terminal, whatever this test was started with
    const auto fromTerminal = [] {
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
    };
    for (const auto& s : endings) {
        SCOPED_TRACE(s.how);
        std::unique_ptr<QProcess> p = start({QStringLiteral("/dir=") + cfg}, fromTerminal);
        const qint64 pid = p->processId();
        ASSERT_NE(x.WaitForWindow(pid, isMain, 60000), 0UL) << "the main window is not shown";
        ::kill(pid_t(pid), s.signo);
        const ProgRun r = finish(*p, 20000);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(programLog().contains(QStringLiteral("Программа завершена: ") + QString::fromUtf8(s.how)))
            << programLog().toStdString();
    }
    {
        std::unique_ptr<QProcess> p = start({QStringLiteral("/dir=") + cfg}, [] {
            ::signal(SIGINT, SIG_IGN);
            ::signal(SIGHUP, SIG_IGN);
        });
        const qint64 pid = p->processId();
        ASSERT_NE(x.WaitForWindow(pid, isMain, 60000), 0UL) << "the main window is not shown";
        ::kill(pid_t(pid), SIGHUP);
        ::kill(pid_t(pid), SIGINT);
        EXPECT_FALSE(p->waitForFinished(1500)) << "a signal ignored at start ended the program";
        ::kill(pid_t(pid), SIGTERM);
        const ProgRun r = finish(*p, 20000);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
    }

    // the IDE with a page typed into
    writeFile(cfg + QStringLiteral("b.ini"), "SessionProvider=local:" + QFile::encodeName(root) + "none.db\r\n");
    std::unique_ptr<QProcess> p = start({QStringLiteral("/dir=") + cfg});
    const qint64 pid = p->processId();
    const unsigned long main = x.WaitForWindow(pid, isMain, 60000);
    ASSERT_NE(main, 0UL) << "the main window is not shown";
    x.Key(main, "k", true);
    const unsigned long ide = x.WaitForWindow(pid, [&](const QString& t) { return !isMain(t); }, 20000);
    ASSERT_NE(ide, 0UL) << "Ctrl+K shows no IDE";
    x.Key(ide, "n", true);
    x.Key(ide, "x");
    const auto shown = [&] { return x.Windows(pid).keys(); };
    const QList<unsigned long> both = shown();
    ASSERT_EQ(both.size(), 2);
    // the page is typed into before the session ends (a signal may overtake keys)
    ASSERT_TRUE(XSession::WaitIdle(pid, 20000)) << "the program does not settle";
    // a window of the program beside those two, or 0 when none came
    const auto newWindow = [&](int ms) {
        QElapsedTimer t;
        t.start();
        do {
            for (const unsigned long w : shown())
                if (!both.contains(w)) return w;
            QThread::msleep(50);
        } while (t.elapsed() < ms);
        return 0UL;
    };
    for (const int signo : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        ::kill(pid_t(pid), signo);
        const unsigned long question = newWindow(20000);
        ASSERT_NE(question, 0UL) << "the IDE asks nothing\n" << programLog().toStdString();
        x.Key(question, "Escape"); // Cancel
        const unsigned long warning = x.WaitForWindow(
            pid, [](const QString& t) { return t == QStringLiteral("Предупреждение"); }, 20000);
        ASSERT_NE(warning, 0UL) << "the user is not told\n" << programLog().toStdString();
        x.Key(warning, "Return");
        ASSERT_TRUE(XSession::WaitIdle(pid, 20000)) << "the program does not settle";
        EXPECT_FALSE(p->waitForFinished(500)) << "the program ended";
        EXPECT_EQ(shown(), both) << "the main window and the IDE stay";
        EXPECT_EQ(programLog().count(QStringLiteral("Программа не закрыта: окно \"")), signo == SIGTERM ? 1 : 2);
    }
    // Ctrl+I: the IDE is asked (its question, titled with the program's name)
    // before the session ends: nothing of a login with the new file happened
    const QString before = programLog();
    x.Key(main, "i", true);
    const unsigned long files = newWindow(20000);
    ASSERT_NE(files, 0UL) << "Ctrl+I shows no file dialog";
    for (const char* key : {"b", "period", "i", "n", "i", "Return"}) x.Key(files, key);
    const auto gone = [&](int ms) {
        QElapsedTimer t;
        t.start();
        while (shown().contains(files) && t.elapsed() < ms) QThread::msleep(50);
        return !shown().contains(files);
    };
    if (!gone(2000)) x.Key(files, "Return"); // a completion list may take the first Return
    ASSERT_TRUE(gone(10000)) << "the file dialog did not take the file";
    const unsigned long question = x.WaitForWindow(
        pid, [](const QString& t) { return t == QStringLiteral("QimExchange"); }, 20000);
    ASSERT_NE(question, 0UL) << "the IDE asks nothing";
    QThread::msleep(500);
    EXPECT_EQ(shown().size(), 3) << "the main window, the IDE and its question";
    EXPECT_EQ(programLog(), before) << "the session ended before the windows were asked";
    EXPECT_TRUE(programLog().contains(QStringLiteral("Получен сигнал SIGHUP (закрыт терминал)")));
    p->kill();
    p->waitForFinished();
    editEnvironment = {};
}

// On a display: the session ends while the IDE's own modal dialog (its
// search) is open over a typed page. Nothing is taken from under the dialog:
// the program waits for it; once it is closed the IDE asks about its page,
// and the user's Cancel keeps the program, the IDE and the page.
TEST_F(NormalModeTest, TheSessionsEndWaitsForADialogOfAWindow) {
    XSession x;
    if (!x.ok()) GTEST_SKIP() << x.Reason().toStdString();
    editEnvironment = [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), x.DisplayName());
    };
    const auto isMain = [](const QString& title) { return title.endsWith(QStringLiteral("(demo)")); };
    std::unique_ptr<QProcess> p = start({QStringLiteral("/dir=") + cfg});
    const qint64 pid = p->processId();
    const unsigned long main = x.WaitForWindow(pid, isMain, 60000);
    ASSERT_NE(main, 0UL) << "the main window is not shown";
    x.Key(main, "k", true);
    const unsigned long ide = x.WaitForWindow(pid, [&](const QString& t) { return !isMain(t); }, 20000);
    ASSERT_NE(ide, 0UL) << "Ctrl+K shows no IDE";
    x.Key(ide, "n", true);
    x.Key(ide, "x");
    const QList<unsigned long> both = x.Windows(pid).keys();
    ASSERT_EQ(both.size(), 2);
    const auto newWindow = [&](int ms) {
        QElapsedTimer t;
        t.start();
        do {
            for (const unsigned long w : x.Windows(pid).keys())
                if (!both.contains(w)) return w;
            QThread::msleep(50);
        } while (t.elapsed() < ms);
        return 0UL;
    };
    x.Key(ide, "f", true);
    const unsigned long search = newWindow(20000);
    ASSERT_NE(search, 0UL) << "Ctrl+F shows no search dialog";
    ::kill(pid_t(pid), SIGTERM);
    ASSERT_FALSE(p->waitForFinished(1000)) << "the program ended under the dialog: "
                                           << finish(*p, 1000).err.toStdString();
    EXPECT_EQ(x.Windows(pid).size(), 3) << "a window went while the dialog was open";
    x.Key(search, "Escape");
    QElapsedTimer t;
    t.start();
    unsigned long question = 0;
    while (!question && t.elapsed() < 20000) {
        const unsigned long w = newWindow(200);
        if (w && w != search) question = w;
    }
    ASSERT_NE(question, 0UL) << "the IDE asks nothing once the dialog is closed";
    x.Key(question, "Escape"); // Cancel
    const unsigned long warning = x.WaitForWindow(
        pid, [](const QString& t) { return t == QStringLiteral("Предупреждение"); }, 20000);
    ASSERT_NE(warning, 0UL) << "the user is not told";
    x.Key(warning, "Return");
    EXPECT_FALSE(p->waitForFinished(500)) << "the program ended";
    EXPECT_EQ(x.Windows(pid).keys(), both) << "the main window and the IDE stay";
    p->kill();
    p->waitForFinished();
    editEnvironment = {};
}

// The session ends while the unattended script after start runs (the main
// window is still being made): the script stops at its next statement (its
// Sleep is cut short, its file never written), the run fails and says why.
TEST_F(NormalModeTest, TheSessionsEndStopsTheUnattendedScriptAfterStartAndSaysSo) {
    writer(root + QStringLiteral("long.pfe"), root + QStringLiteral("long.out"), QStringLiteral("до конца"), 3000);
    std::unique_ptr<QProcess> p = start({QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
                                         QStringLiteral("/FILE=") + root + QStringLiteral("long.pfe"),
                                         QStringLiteral("/NODLG")});
    QElapsedTimer t;
    t.start();
    while (!programLog().contains(QStringLiteral("Запуск скрипта")) && t.elapsed() < 60000 && !p->waitForFinished(50)) {
    }
    ASSERT_EQ(p->state(), QProcess::Running) << "the script did not start";
    ::kill(pid_t(p->processId()), SIGTERM);
    t.restart();
    const ProgRun r = finish(*p, 30000);
    ASSERT_TRUE(r.finished);
    EXPECT_LT(t.elapsed(), 2500) << "the script's Sleep was waited out";
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit) << "the signal ended the process";
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("long.out"))) << "the script went on after the signal";
    EXPECT_TRUE(r.err.contains(QStringLiteral("long.pfe прерван: сигнал SIGTERM (завершение сеанса)"))) << r.err.toStdString();
}

// The IDE started on its own (a *.pfs file) and the configuration editor
// (a *.cfg file) end with the session too, the way their close ends them,
// and the program log says how.
TEST_F(ProgramTest, TheIdeAndTheEditorOnTheirOwnEndWithTheSession) {
    XSession x;
    if (!x.ok()) GTEST_SKIP() << x.Reason().toStdString();
    editEnvironment = [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), x.DisplayName());
    };
    writeFile(root + QStringLiteral("alone.pfs"), "begin\nend.\n");
    writeFile(root + QStringLiteral("alone.cfg"), "<ROOT Version=\"2.0\"/>");
    for (const char* file : {"alone.pfs", "alone.cfg"}) {
        SCOPED_TRACE(file);
        std::unique_ptr<QProcess> p = start({root + QLatin1String(file)});
        const qint64 pid = p->processId();
        ASSERT_NE(x.WaitForWindow(pid, [](const QString&) { return true; }, 60000), 0UL) << "no window is shown";
        QThread::msleep(300);
        ::kill(pid_t(pid), SIGTERM);
        const ProgRun r = finish(*p, 20000);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(programLog().count(QStringLiteral("Программа завершена: сигнал SIGTERM (завершение сеанса)")),
                  file[6] == 'p' ? 1 : 2)
            << programLog().toStdString();
    }
    editEnvironment = {};
}

// A script's questions, on a display, as a user: ShowMessage is a window,
// MessageDlg takes the user's No, InputQuery his Cancel; the same whether the
// module runs alone or from the IDE. Unattended (/EXECSCRIPT /NODLG) each
// question takes its default answer and says so.
TEST_F(NormalModeTest, AScriptsQuestionsReachThePersonAtTheScreen) {
    const QString out = root + QStringLiteral("answers.out");
    const QString source = QStringLiteral(
        "var L: TStringList; R: Integer; S: String; Ok: Boolean;\n"
        "begin\n"
        "  ShowMessage('Сообщение скрипта');\n"
        "  R := MessageDlg('Удалить все пакеты дня?', mtConfirmation, [mbNo, mbYes], 0);\n"
        "  S := 'исходное';\n"
        "  Ok := InputQuery('Запрос скрипта', 'Значение:', S);\n"
        "  L := TStringList.Create;\n"
        "  L.Add(IntToStr(R));\n"
        "  if Ok then L.Add('OK ' + S) else L.Add('Cancel ' + S);\n"
        "  L.SaveToFile('%1');\n"
        "  L.Free;\n"
        "end.\n").arg(out);
    compileModule(root + QStringLiteral("ask.pfe"), source);
    writeFile(root + QStringLiteral("ask.pfs"), source.toUtf8());

    {
        // nobody at the screen: the defaults, said on standard error
        const ProgRun r = runAfterStart(root + QStringLiteral("ask.pfe"));
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(read(out), QStringLiteral("6\nOK исходное\n"));
        EXPECT_TRUE(r.out.contains(QStringLiteral("Сообщение скрипта"))) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("«Удалить все пакеты дня?» - принят ответ по умолчанию «Да»")))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("принято значение по умолчанию «исходное»"))) << r.err.toStdString();
        QFile::remove(out);
    }

    XSession x;
    if (!x.ok()) GTEST_SKIP() << x.Reason().toStdString();
    editEnvironment = [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), x.DisplayName());
    };
    // the configuration editor alone runs its configuration's procedure from its menu
    compileModule(root + QStringLiteral("askcfg.pfe"),
                  QStringLiteral("procedure Run(Doc: Variant);\n") + QString(source).replace(QStringLiteral("end.\n"),
                                                                                           QStringLiteral("end;\nbegin\nend.\n")));
    writeConfig(root + QStringLiteral("ask.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Дополнительные скрипты")},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Вопросы")},
                 {QStringLiteral("Исполняемый модуль"), QStringLiteral("askcfg.pfe")},
                 {QStringLiteral("Процедура"), QStringLiteral("Run")}});
    const struct {
        const char* file;
        bool ide;    // the source in the IDE, run with F9
        bool editor; // the configuration in the editor, run by its menu's "Запуск скрипта"
    } roads[] = {{"ask.pfe", false, false}, {"ask.pfs", true, false}, {"ask.cfg", false, true}};
    for (const auto& road : roads) {
        SCOPED_TRACE(road.file);
        std::unique_ptr<QProcess> p = start({root + QLatin1String(road.file)});
        const qint64 pid = p->processId();
        QList<unsigned long> before;
        if (road.ide) {
            const unsigned long ide = x.WaitForWindow(pid, [](const QString&) { return true; }, 60000);
            ASSERT_NE(ide, 0UL) << "no IDE";
            ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
            before = x.Windows(pid).keys();
            x.Key(ide, "F9");
        }
        if (road.editor) {
            const unsigned long editor = x.WaitForWindow(pid, [](const QString&) { return true; }, 60000);
            ASSERT_NE(editor, 0UL) << "no editor";
            ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
            before = x.Windows(pid).keys();
            x.Click(editor, 0.586, 0.015); // the menu bar's "Запуск скрипта"
        }
        // the next window of the program beside those there before, with its title
        const auto next = [&](const QString& title) {
            return x.WaitForWindow(pid, [&](const QString& t) { return t == title; }, 30000);
        };
        const unsigned long message =
            road.editor ? [&] {
                unsigned long shown = 0;
                QElapsedTimer t;
                t.start();
                while (!shown && t.elapsed() < 30000) {
                    for (const unsigned long v : x.Windows(pid).keys())
                        if (!before.contains(v)) shown = v;
                    QThread::msleep(50);
                }
                return shown;
            }()
                        : next(road.ide ? QStringLiteral("QimCompiler") : QStringLiteral("ask"));
        ASSERT_NE(message, 0UL) << "ShowMessage shows no window: " << finish(*p, 100).out.toStdString();
        EXPECT_FALSE(before.contains(message));
        x.Key(message, "Return");
        const unsigned long question = next(QStringLiteral("Подтверждение"));
        ASSERT_NE(question, 0UL) << "MessageDlg shows no window";
        EXPECT_FALSE(QFile::exists(out)) << "the script went on without the answer";
        x.Key(question, "Escape"); // No
        const unsigned long query = next(QStringLiteral("Запрос скрипта"));
        ASSERT_NE(query, 0UL) << "InputQuery shows no window";
        x.Key(query, "Escape"); // Cancel
        QElapsedTimer t;
        t.start();
        while (read(out).isEmpty() && t.elapsed() < 20000) QThread::msleep(50);
        EXPECT_EQ(read(out), QStringLiteral("7\nCancel исходное\n"));
        if (road.ide || road.editor) {
            p->kill();
            p->waitForFinished();
        } else {
            const ProgRun r = finish(*p, 20000);
            EXPECT_EQ(r.code, 0) << r.err.toStdString();
            EXPECT_FALSE(r.out.contains(QStringLiteral("Сообщение скрипта"))) << "printed instead of shown";
        }
        QFile::remove(out);
    }
    editEnvironment = {};
}

// A treasury user at the main window starts a configuration's script from
// its menu (the configuration folder's "Дополнительные скрипты в меню", by
// keys: Alt, Down, Return): its message is a window, its question takes his
// No, its query his Cancel; nothing of it goes to the standard output.
TEST_F(NormalModeTest, AMenuScriptOfTheMainWindowAsksThePersonAtTheScreen) {
    XSession x;
    if (!x.ok()) GTEST_SKIP() << x.Reason().toStdString();
    editEnvironment = [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), x.DisplayName());
    };
    const QString out = root + QStringLiteral("menu.out");
    compileModule(cfg + QStringLiteral("menu.pfe"),
                  QStringLiteral("var L: TStringList; R: Integer; S: String; Ok: Boolean;\n"
                                 "procedure Run(Doc: Variant);\nbegin\n"
                                 "  ShowMessage('Сообщение скрипта меню');\n"
                                 "  R := MessageDlg('Удалить все пакеты дня?', mtConfirmation, [mbNo, mbYes], 0);\n"
                                 "  S := 'исходное';\n"
                                 "  Ok := InputQuery('Запрос скрипта', 'Значение:', S);\n"
                                 "  L := TStringList.Create;\n"
                                 "  L.Add(IntToStr(R));\n"
                                 "  if Ok then L.Add('OK ' + S) else L.Add('Cancel ' + S);\n"
                                 "  L.SaveToFile('%1');\n"
                                 "  L.Free;\n"
                                 "end;\nbegin\nend.\n")
                      .arg(out));
    writeConfig(cfg + QStringLiteral("menu.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Дополнительные скрипты в меню")},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Сервис казначейства/Вопросы")},
                 {QStringLiteral("Исполняемый модуль"), QStringLiteral("menu.pfe")},
                 {QStringLiteral("Процедура"), QStringLiteral("Run")}});
    std::unique_ptr<QProcess> p = start({QStringLiteral("/dir=") + cfg});
    const qint64 pid = p->processId();
    const unsigned long main =
        x.WaitForWindow(pid, [](const QString& title) { return title.endsWith(QStringLiteral("(demo)")); }, 60000);
    ASSERT_NE(main, 0UL) << "the main window is not shown";
    ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
    // the script's menu is the menu bar's first
    x.Key(main, "Alt_L");
    x.Key(main, "Down");
    x.Key(main, "Return");
    const auto titled = [&](const QString& title) {
        return x.WaitForWindow(pid, [&](const QString& t) { return t == title; }, 30000);
    };
    // A key for the window of that title, until it is gone: the window first mapped for a
    // message box may be replaced by the one the box settles in, and a key sent to the first
    // reaches nobody.
    const auto shown = [&](const QString& title) {
        const QMap<unsigned long, QString> all = x.Windows(pid);
        for (auto i = all.begin(); i != all.end(); ++i)
            if (i.value() == title) return i.key();
        return 0UL;
    };
    const auto answer = [&](unsigned long w, const QString& title, const char* key) {
        for (int attempt = 0; w && attempt < 5; ++attempt) {
            x.Key(w, key);
            QElapsedTimer gone;
            gone.start();
            while (gone.elapsed() < 3000 && shown(title)) QThread::msleep(50);
            w = shown(title);
        }
        return !w;
    };
    const unsigned long message = titled(QStringLiteral("QimExchange"));
    ASSERT_NE(message, 0UL) << "ShowMessage shows no window\n" << programLog().right(1500).toStdString();
    ASSERT_TRUE(answer(message, QStringLiteral("QimExchange"), "Return")) << "the message takes no key";
    const unsigned long question = titled(QStringLiteral("Подтверждение"));
    ASSERT_NE(question, 0UL) << "MessageDlg shows no window";
    EXPECT_FALSE(QFile::exists(out)) << "the script went on without the answer";
    ASSERT_TRUE(answer(question, QStringLiteral("Подтверждение"), "Escape")); // No
    const unsigned long query = titled(QStringLiteral("Запрос скрипта"));
    ASSERT_NE(query, 0UL) << "InputQuery shows no window";
    ASSERT_TRUE(answer(query, QStringLiteral("Запрос скрипта"), "Escape")); // Cancel
    QElapsedTimer t;
    t.start();
    while (read(out).isEmpty() && t.elapsed() < 20000) QThread::msleep(50);
    EXPECT_EQ(read(out), QStringLiteral("7\nCancel исходное\n"));
    ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
    EXPECT_EQ(x.Windows(pid).keys(), QList<unsigned long>{main}) << "every window of the script is gone";
    ::kill(pid_t(pid), SIGTERM);
    const ProgRun r = finish(*p, 20000);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("Сообщение скрипта"))) << "printed instead of shown";
    EXPECT_FALSE(r.err.contains(QStringLiteral("по умолчанию"))) << r.err.toStdString();
    editEnvironment = {};
}

// On a display, as a user: the payment orders' window opened from the main
// window's menu (Alt, Down, Return: "Выгрузка", its first item) at its first
// size, its picture kept where QIM_SCREENSHOT_DIR says.
TEST_F(NormalModeTest, ThePaymentOrdersWindowOfTheMainWindowAtItsFirstSize) {
    XSession x;
    if (!x.ok()) GTEST_SKIP() << x.Reason().toStdString();
    editEnvironment = [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), x.DisplayName());
    };
    writeConfig(cfg + QStringLiteral("pp.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Выгрузка платёжных поручений")},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Платёжные поручения казначейства")},
                 {QStringLiteral("Идентификатор формата"), QStringLiteral("PP_TEST")},
                 {QStringLiteral("Исполняемый модуль"), QStringLiteral(QIM_BIN_DIR "/../demo/platpor.pfe")},
                 {QStringLiteral("Функция"), QStringLiteral("UnloadPlatPor")},
                 {QStringLiteral("Выгружать кассовые документы"), QStringLiteral("Да")},
                 {QStringLiteral("Исходящий каталог"), root + QStringLiteral("out")}});
    std::unique_ptr<QProcess> p = start({QStringLiteral("/dir=") + cfg});
    const qint64 pid = p->processId();
    const auto isMain = [](const QString& title) { return title.endsWith(QStringLiteral("(demo)")); };
    const unsigned long main = x.WaitForWindow(pid, isMain, 60000);
    ASSERT_NE(main, 0UL) << "the main window is not shown";
    ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
    x.Key(main, "Alt_L");
    x.Key(main, "Down");
    x.Key(main, "Return");
    const unsigned long orders = x.WaitForWindow(pid, [&](const QString& t) { return !isMain(t); }, 30000);
    ASSERT_NE(orders, 0UL) << "the menu opens no window";
    ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
    QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
    if (out.isEmpty()) out = root;
    QDir().mkpath(out);
    // the first window the menu maps may be a passing one (its popup): take the window that stays
    bool grabbed = false;
    for (int attempt = 0; !grabbed && attempt < 20; ++attempt) {
        const unsigned long shown =
            x.WaitForWindow(pid, [&](const QString& t) { return !t.isEmpty() && !isMain(t); }, 5000);
        grabbed = shown && x.Grab(shown, out + QStringLiteral("/platpor_unload_from_main_window.png"));
        if (!grabbed) QThread::msleep(250);
    }
    EXPECT_TRUE(grabbed) << x.Windows(pid).value(orders).toStdString();
    EXPECT_TRUE(x.Grab(main, out + QStringLiteral("/main_window_program.png")));
    ::kill(pid_t(pid), SIGTERM);
    const ProgRun r = finish(*p, 20000);
    EXPECT_EQ(r.code, 0) << r.err.toStdString() << programLog().right(1000).toStdString();
    editEnvironment = {};
}

// On a display, as a user: the windows of the main window's menus (the
// payment orders' and the requests' windows, the load, an archive, the IDE,
// the configuration editor, the About box)
// open on the screen, whole, below the main window (not over its menu bar);
// their pictures are kept where QIM_SCREENSHOT_DIR says.
TEST_F(NormalModeTest, TheWindowsOfTheMainWindowOpenWholeOnTheScreenBelowIt) {
    XSession x;
    if (!x.ok()) GTEST_SKIP() << x.Reason().toStdString();
    editEnvironment = [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), x.DisplayName());
    };
    writeConfig(cfg + QStringLiteral("pp.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Выгрузка платёжных поручений")},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Платёжные поручения казначейства")},
                 {QStringLiteral("Идентификатор формата"), QStringLiteral("PP_TEST")},
                 {QStringLiteral("Исполняемый модуль"), QStringLiteral(QIM_BIN_DIR "/../demo/platpor.pfe")},
                 {QStringLiteral("Функция"), QStringLiteral("UnloadPlatPor")},
                 {QStringLiteral("Выгружать кассовые документы"), QStringLiteral("Да")},
                 {QStringLiteral("Исходящий каталог"), root + QStringLiteral("out")}});
    // the requests (the longest captions) and the load (the widest window)
    writeConfig(cfg + QStringLiteral("req.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Выгрузка заявок")},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Заявки")},
                 {QStringLiteral("Идентификатор формата"), QStringLiteral("REQ_TEST")},
                 {QStringLiteral("Исполняемый модуль"), QStringLiteral(QIM_BIN_DIR "/../demo/platpor.pfe")},
                 {QStringLiteral("Функция"), QStringLiteral("Unload")},
                 {QStringLiteral("Заявки на оплату расходов"), QStringLiteral("Да")},
                 {QStringLiteral("Заявки на списание специальных средств"), QStringLiteral("Да")},
                 {QStringLiteral("Заявки на кассовый расход по источникам"), QStringLiteral("Да")},
                 {QStringLiteral("Исходящий каталог"), root + QStringLiteral("out")}});
    writeConfig(cfg + QStringLiteral("load.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Загрузка платёжных документов")},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Выписка банка")},
                 {QStringLiteral("Идентификатор формата"), QStringLiteral("ST")},
                 {QStringLiteral("Исполняемый модуль"), QStringLiteral(QIM_BIN_DIR "/../demo/platpor.pfe")},
                 {QStringLiteral("Функция"), QStringLiteral("Load")}});
    std::unique_ptr<QProcess> p = start({QStringLiteral("/dir=") + cfg});
    const qint64 pid = p->processId();
    const auto isMain = [](const QString& title) { return title.endsWith(QStringLiteral("(demo)")); };
    const unsigned long main = x.WaitForWindow(pid, isMain, 60000);
    ASSERT_NE(main, 0UL) << "the main window is not shown";
    ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
    const QRect screen = x.ScreenRect(), strip = x.Geometry(main);
    EXPECT_TRUE(screen.contains(strip));
    QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
    if (out.isEmpty()) out = root;
    QDir().mkpath(out);
    const struct {
        const char* name;
        std::vector<std::pair<const char*, bool>> keys; // key, with Ctrl
    } roads[] = {
        {"platpor_unload", {{"Alt_L", false}, {"Down", false}, {"Return", false}}},
        {"requests_unload", {{"Alt_L", false}, {"Down", false}, {"Down", false}, {"Return", false}}},
        {"mainload", {{"Alt_L", false}, {"Right", false}, {"Down", false}, {"Return", false}}},
        {"platpor_arhiv", {{"Alt_L", false}, {"Right", false}, {"Right", false}, {"Down", false}, {"Return", false}}},
        {"ide", {{"k", true}}},
        {"config_editor", {{"e", true}}},
        {"about", {{"Alt_L", false}, {"Left", false}, {"Down", false}, {"Return", false}}},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        for (const auto& [key, ctrl] : road.keys) x.Key(main, key, ctrl);
        unsigned long shown = 0;
        QRect g;
        // the first window a menu maps may be a passing one (its popup): the window that stays
        for (int attempt = 0; attempt < 20 && (!shown || g.isEmpty()); ++attempt) {
            shown = x.WaitForWindow(pid, [&](const QString& t) { return !t.isEmpty() && !isMain(t); }, 5000);
            ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
            g = shown ? x.Geometry(shown) : QRect();
        }
        ASSERT_NE(shown, 0UL) << "no window opens";
        EXPECT_TRUE(screen.contains(g)) << g.x() << ',' << g.y() << ' ' << g.width() << 'x' << g.height();
        EXPECT_GT(g.top(), strip.bottom()) << "over the main window's menu: y = " << g.y();
        EXPECT_TRUE(x.Grab(shown, out + QStringLiteral("/%1_first_size.png").arg(QLatin1String(road.name))));
        x.Close(shown);
        for (int i = 0; i < 100 && x.Windows(pid).contains(shown); ++i) QThread::msleep(50);
        if (x.Windows(pid).contains(shown)) x.Key(shown, "Escape");
        for (int i = 0; i < 100 && x.Windows(pid).contains(shown); ++i) QThread::msleep(50);
        ASSERT_FALSE(x.Windows(pid).contains(shown)) << "the window does not close";
    }
    ::kill(pid_t(pid), SIGTERM);
    const ProgRun r = finish(*p, 20000);
    EXPECT_EQ(r.code, 0) << r.err.toStdString() << programLog().right(1000).toStdString();
    editEnvironment = {};
}

// The IDE alone with an unsaved edit: the end of the session (SIGTERM,
// SIGHUP, SIGINT) asks, and the user's Cancel keeps the program, its window
// and the edit; the same for the configuration editor alone.
TEST_F(ProgramTest, TheIdeAloneAsksAboutItsEditAtTheSessionsEnd) {
    XSession x;
    if (!x.ok()) GTEST_SKIP() << x.Reason().toStdString();
    editEnvironment = [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), x.DisplayName());
    };
    writeFile(root + QStringLiteral("alone.pfs"), "begin\nend.\n");
    // a configuration with a value under its module's row: a click into the value's cell and a key edit it
    writeFile(root + QStringLiteral("alone.cfg"),
              "<ROOT Version=\"2.0\"><NODE name=\"Модуль\" type=\"3\" note=\"\" value=\"mod.pfe\" comment=\"\" "
              "id=\"\"/><NODE name=\"Банк\" type=\"0\" note=\"\" value=\"Б1\" comment=\"\" id=\"Bank\"/></ROOT>");
    const QByteArray cfgBefore = read(root + QStringLiteral("alone.cfg")).toUtf8();
    const struct {
        const char* file;
        double clickY;                 // where in the window's height a click goes first, 0 for none
        std::vector<const char*> edit; // the keys that change something
    } windows[] = {{"alone.pfs", 0, {"x"}}, {"alone.cfg", 0.17, {"x", "Return"}}};
    int refused = 0;
    for (const auto& w : windows) {
        SCOPED_TRACE(w.file);
        std::unique_ptr<QProcess> p = start({root + QLatin1String(w.file)}, [] {
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGHUP, SIG_DFL);
        });
        const qint64 pid = p->processId();
        const unsigned long window = x.WaitForWindow(pid, [](const QString&) { return true; }, 60000);
        ASSERT_NE(window, 0UL) << "no window";
        ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
        if (w.clickY > 0) x.Click(window, 0.75, w.clickY);
        for (const char* key : w.edit) x.Key(window, key);
        ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
        const QList<unsigned long> shown = x.Windows(pid).keys();
        for (const int signo : {SIGTERM, SIGHUP, SIGINT}) {
            SCOPED_TRACE(signo);
            ::kill(pid_t(pid), signo);
            unsigned long question = 0;
            QElapsedTimer t;
            t.start();
            while (!question && t.elapsed() < 20000) {
                for (const unsigned long v : x.Windows(pid).keys())
                    if (!shown.contains(v)) question = v;
                QThread::msleep(50);
            }
            ASSERT_NE(question, 0UL) << "nothing is asked\n" << programLog().toStdString();
            x.Key(question, "Escape"); // Cancel
            ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
            EXPECT_FALSE(p->waitForFinished(500)) << "the program ended, the edit with it";
            EXPECT_EQ(x.Windows(pid).keys(), shown) << "the window stays";
            ++refused;
        }
        EXPECT_EQ(programLog().count(QStringLiteral("Программа не закрыта: окно \"")), refused)
            << programLog().toStdString();
        // the edit is still there: Ctrl+S writes it (the configuration's file untouched till then)
        if (w.clickY > 0) {
            EXPECT_EQ(read(root + QLatin1String(w.file)).toUtf8(), cfgBefore);
            x.Key(window, "s", true);
            QElapsedTimer t;
            t.start();
            while (!read(root + QLatin1String(w.file)).contains(QStringLiteral("value=\"x\"")) && t.elapsed() < 10000)
                QThread::msleep(50);
            EXPECT_TRUE(read(root + QLatin1String(w.file)).contains(QStringLiteral("value=\"x\"")))
                << read(root + QLatin1String(w.file)).toStdString();
        }
        p->kill();
        p->waitForFinished();
    }
    editEnvironment = {};
}

#ifdef QIM_TEST_SESSION_MANAGER
// The desktop's logout, through a session manager of its own (libSM, as
// GNOME, KDE and Xfce talk to the program): the IDE alone and the
// configuration editor alone with an unsaved edit ask when the session
// manager lets the user be asked, before the logout is decided. The user's
// Cancel cancels the logout (said back to the session manager); his No agrees
// and the program waits for the session manager's Die: a logout another
// program cancels then keeps it too. Either way the program, its window and
// the edit stay (Ctrl+S writes it); at Die after his No the edit is dropped.
TEST_F(ProgramTest, ALogoutAsksTheIdeAndTheEditorAloneWhileItCanBeCancelled) {
    XSession x;
    SessionManager manager;
    if (const QString no = atDesktop(x, manager); !no.isEmpty()) GTEST_SKIP() << no.toStdString();
    const QByteArray source = "begin\nend.\n";
    const QByteArray config =
        "<ROOT Version=\"2.0\"><NODE name=\"Модуль\" type=\"3\" note=\"\" value=\"mod.pfe\" comment=\"\" "
        "id=\"\"/><NODE name=\"Банк\" type=\"0\" note=\"\" value=\"Б1\" comment=\"\" id=\"Bank\"/></ROOT>";
    const struct {
        const char* file;
        QByteArray text;
        double clickY;                 // where in the window's height a click goes first, 0 for none
        std::vector<const char*> edit; // the keys that change something
        QString edited;                // what the file holds once the edit is written
    } windows[] = {{"alone.pfs", source, 0, {"x"}, QStringLiteral("x")},
                   {"alone.cfg", config, 0.17, {"x", "Return"}, QStringLiteral("value=\"x\"")}};
    enum Answer { Cancel, NoThenCancelledElsewhere, NoThenDie };
    const struct {
        Answer answer;
        const char* name;
        std::vector<const char*> keys;
    } answers[] = {{Cancel, "Cancel", {"Escape"}},
                   {NoThenCancelledElsewhere, "No, cancelled by another program", {"Tab", "space"}},
                   {NoThenDie, "No, Die", {"Tab", "space"}}};
    int row = 0;
    for (const auto& w : windows)
        for (const auto& a : answers) {
            SCOPED_TRACE(std::string(w.file) + ", " + a.name);
            // a folder of its own: the working copy a save of a row before keeps beside the file
            // would be asked about first
            const QString file = root + QStringLiteral("row%1/").arg(++row) + QLatin1String(w.file);
            writeFile(file, w.text);
            const int registered = manager.Registrations();
            std::unique_ptr<QProcess> p = start({file});
            const qint64 pid = p->processId();
            ASSERT_TRUE(manager.Pump(60000, [&] { return manager.Registrations() > registered; }))
                << "the program did not register";
            const unsigned long window = x.WaitForWindow(pid, [](const QString&) { return true; }, 60000);
            ASSERT_NE(window, 0UL) << "no window";
            ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
            if (w.clickY > 0) x.Click(window, 0.75, w.clickY);
            for (const char* key : w.edit) x.Key(window, key);
            ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
            const QList<unsigned long> shown = x.Windows(pid).keys();
            manager.Events.clear();
            // the question comes while the program holds the interaction the session manager granted
            const unsigned long question = logoutAsks(x, manager, pid);
            ASSERT_NE(question, 0UL) << "nothing is asked: " << manager.Events.join(u',').toStdString() << "\n"
                                     << programLog().toStdString();
            EXPECT_EQ(manager.Events, QStringList{QStringLiteral("interact-request")}) << "asked after the logout was decided";
            ASSERT_TRUE(answer(x, pid, question, a.keys));
            const bool agreed = a.answer != Cancel;
            manager.Pump(20000, [&] { return manager.Events.size() >= 3; });
            manager.Pump(500, [] { return false; });
            EXPECT_EQ(manager.Events, (QStringList{QStringLiteral("interact-request"),
                                                   QStringLiteral("interact-done cancel=%1").arg(agreed ? 0 : 1),
                                                   QStringLiteral("save-done success=%1").arg(agreed ? 1 : 0)}))
                << "the logout went on\n" << programLog().toStdString();
            ASSERT_FALSE(p->waitForFinished(300)) << "the program ended before the logout was decided";
            const auto bytes = [&] {
                QFile f(file);
                return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            };
            EXPECT_EQ(bytes(), w.text) << "written before the logout was decided";
            if (a.answer == NoThenDie) {
                manager.Die();
                manager.Pump(1000, [&] { return p->state() != QProcess::Running; });
                const ProgRun r = finish(*p, 20000);
                EXPECT_TRUE(r.finished) << "Die did not end the program";
                EXPECT_EQ(r.code, 0) << r.err.toStdString();
                EXPECT_EQ(bytes(), w.text) << "the edit the user dropped was written";
                manager.Pump(500, [] { return false; });
                continue;
            }
            manager.LogoutCancelled();
            manager.Pump(1000, [] { return false; });
            ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
            EXPECT_FALSE(p->waitForFinished(500)) << "the program ended, the edit with it";
            EXPECT_EQ(x.Windows(pid).keys(), shown) << "the window stays";
            if (!agreed) {
                EXPECT_TRUE(programLog().contains(QStringLiteral("Программа не закрыта: окно \""))) << programLog().toStdString();
            }
            // the edit is still there: Ctrl+S writes it
            x.Key(window, "s", true);
            QElapsedTimer t;
            t.start();
            while (!read(file).contains(w.edited) && t.elapsed() < 10000) QThread::msleep(50);
            EXPECT_TRUE(read(file).contains(w.edited)) << "the edit is gone: " << read(file).toStdString();
            p->kill();
            p->waitForFinished();
            manager.Pump(500, [] { return false; });
        }
    // Nothing to ask: the program agrees and waits for the session manager's Die. A logout that
    // another program cancels leaves it running; the next logout's Die ends it.
    for (const auto& w : windows) {
        SCOPED_TRACE(std::string(w.file) + " unchanged");
        manager.Events.clear();
        const int registered = manager.Registrations();
        writeFile(root + QLatin1String(w.file), w.text);
        std::unique_ptr<QProcess> p = start({root + QLatin1String(w.file)});
        const qint64 pid = p->processId();
        ASSERT_TRUE(manager.Pump(60000, [&] { return manager.Registrations() > registered; }));
        const unsigned long window = x.WaitForWindow(pid, [](const QString&) { return true; }, 60000);
        ASSERT_NE(window, 0UL) << "no window";
        ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
        const QList<unsigned long> shown = x.Windows(pid).keys();
        manager.RequestLogout();
        EXPECT_TRUE(manager.Pump(20000, [&] { return manager.Events.contains(QStringLiteral("save-done success=1")); }))
            << manager.Events.join(u',').toStdString();
        manager.Pump(1000, [] { return false; });
        EXPECT_FALSE(p->waitForFinished(500)) << "the program ended before the logout was decided";
        EXPECT_EQ(manager.Events.count(QStringLiteral("save-done success=1")), 1) << manager.Events.join(u',').toStdString();
        manager.LogoutCancelled();
        manager.Pump(1000, [] { return false; });
        ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
        EXPECT_EQ(x.Windows(pid).keys(), shown) << "the window is gone after a cancelled logout";
        ASSERT_FALSE(p->waitForFinished(300)) << "the program ended after a cancelled logout";
        manager.Events.clear();
        manager.RequestLogout();
        EXPECT_TRUE(manager.Pump(20000, [&] { return manager.Events.contains(QStringLiteral("save-done success=1")); }));
        manager.Die();
        manager.Pump(1000, [] { return false; });
        const ProgRun r = finish(*p, 20000);
        EXPECT_TRUE(r.finished) << "Die did not end the program";
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        manager.Pump(500, [] { return false; });
    }
    editEnvironment = {};
}

// A logout while a script of the IDE alone or the editor alone waits in its
// question: the session manager hears one answer to its request, and only
// after the person's.
TEST_F(ProgramTest, ALogoutWhileAScriptOfTheIdeOrTheEditorAloneAsksIsAnsweredOnce) {
    XSession x;
    SessionManager manager;
    if (const QString no = atDesktop(x, manager); !no.isEmpty()) GTEST_SKIP() << no.toStdString();
    const QString ask = QStringLiteral("MessageDlg('Удалить все пакеты дня?', mtConfirmation, [mbYes, mbNo], 0);");
    writeFile(root + QStringLiteral("askide.pfs"), (QStringLiteral("begin\n  ") + ask + QStringLiteral("\nend.\n")).toUtf8());
    compileModule(root + QStringLiteral("ask.pfe"),
                  QStringLiteral("procedure Run(Doc: Variant);\nbegin\n  ") + ask +
                      QStringLiteral("\nend;\nbegin\nend.\n"));
    writeConfig(root + QStringLiteral("ask.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Дополнительные скрипты")},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Отчёты/Дневной")},
                 {QStringLiteral("Исполняемый модуль"), QStringLiteral("ask.pfe")},
                 {QStringLiteral("Процедура"), QStringLiteral("Run")}});
    const struct {
        const char* file;
        std::vector<const char*> run; // the keys that run the script
    } windows[] = {{"askide.pfs", {"F9"}}, {"ask.cfg", {"Alt_L", "Left", "Return"}}};
    for (const auto& w : windows) {
        SCOPED_TRACE(w.file);
        const int registered = manager.Registrations();
        std::unique_ptr<QProcess> p = start({root + QLatin1String(w.file)});
        const qint64 pid = p->processId();
        ASSERT_TRUE(manager.Pump(60000, [&] { return manager.Registrations() > registered; }))
            << "the program did not register";
        const unsigned long window = x.WaitForWindow(pid, [](const QString&) { return true; }, 60000);
        ASSERT_NE(window, 0UL) << "no window";
        ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
        for (const char* key : w.run) x.Key(window, key);
        const unsigned long question =
            x.WaitForWindow(pid, [](const QString& t) { return t == QStringLiteral("Подтверждение"); }, 60000);
        ASSERT_NE(question, 0UL) << "the script asks nothing\n" << programLog().toStdString();
        ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
        const QList<unsigned long> shown = x.Windows(pid).keys();
        manager.Events.clear();
        manager.RequestLogout();
        unsigned long asked = 0;
        manager.Pump(5000, [&] {
            for (const unsigned long v : x.Windows(pid).keys())
                if (!shown.contains(v)) asked = v;
            return asked != 0 || manager.Events.size() > 1;
        });
        manager.Pump(1000, [] { return false; });
        if (asked) {
            // asked: nothing is answered before the person
            EXPECT_EQ(manager.Events, QStringList{QStringLiteral("interact-request")})
                << manager.Events.join(u',').toStdString();
            XSession::WaitIdle(pid, 20000);
            x.Key(asked, "Escape");
            manager.Pump(5000, [&] { return manager.Events.size() > 1; });
            manager.Pump(1000, [] { return false; });
        }
        // the logout is cancelled (the interaction's end says so) and the request answered once, after it
        EXPECT_EQ(manager.Events, (QStringList{QStringLiteral("interact-request"),
                                               QStringLiteral("interact-done cancel=1"),
                                               QStringLiteral("save-done success=0")}))
            << manager.Events.join(u',').toStdString() << "\n" << programLog().toStdString();
        manager.LogoutCancelled();
        manager.Pump(1000, [] { return false; });
        EXPECT_FALSE(p->waitForFinished(300)) << "the program ended";
        EXPECT_TRUE(x.Windows(pid).contains(question)) << "the script's question was answered by the logout";
        p->kill();
        p->waitForFinished();
        manager.Pump(500, [] { return false; });
    }
    editEnvironment = {};
}

// A logout or a signal while a script run alone (MODULE.pfe, /cfg=, /EXECSCRIPT
// with a screen) waits in its question, its line asked or its own window: a
// logout asks the person whether the script may be stopped. His No cancels the
// logout and leaves the question open; his Yes lets the logout go on, and at
// the session manager's Die the script stops at its statement, exit 1 and the
// line; a logout another program cancels after his Yes leaves the question
// open too. A closed terminal stops the script at once. The question is never
// answered by the logout: the script goes on only with the person's answer.
TEST_F(NormalModeTest, ALogoutWhileAScriptAsksIsTheSessionsEndAskedFirst) {
    XSession x;
    SessionManager manager;
    if (const QString no = atDesktop(x, manager); !no.isEmpty()) GTEST_SKIP() << no.toStdString();
    const QString out = root + QStringLiteral("answer.out");
    const struct {
        const char* what;
        QString wait;   // the statement that waits, its answer in S
        QString title;  // the window's title
        std::vector<const char*> keys; // the person's answer
        QString answer; // what the script has then
    } waits[] = {
        {"a question",
         QStringLiteral("S := IntToStr(MessageDlg('Удалить все пакеты дня?', mtConfirmation, [mbYes, mbNo], 0));"),
         QStringLiteral("Подтверждение"), {"Return"}, QStringLiteral("6")},
        {"a line asked", QStringLiteral("S := InputBox('Запрос скрипта', 'Значение:', 'исходное');"),
         QStringLiteral("Запрос скрипта"), {"z", "Return"}, QStringLiteral("z")},
        {"its own window",
         QStringLiteral("D := TFormCustom.Create(nil); D.Caption := 'Окно скрипта'; S := IntToStr(D.ShowModal);"),
         QStringLiteral("Окно скрипта"), {"Escape"}, QStringLiteral("2")},
    };
    for (size_t i = 0; i < std::size(waits); ++i) {
        const QString ask = QStringLiteral("var L: TStringList; D: TFormCustom; S: String;\n"
                                           "procedure Ask;\nbegin\n  %1\n  L := TStringList.Create;\n  L.Add(S);\n"
                                           "  L.SaveToFile('%2');\n  L.Free;\nend;\n")
                                .arg(waits[i].wait, out);
        compileWithForms(root + QStringLiteral("ask%1.pfe").arg(i), ask + QStringLiteral("begin\n  Ask;\nend.\n"));
        compileWithForms(root + QStringLiteral("run%1.pfe").arg(i),
                      ask + QStringLiteral("procedure Run(Doc: Variant);\nbegin\n  Ask;\nend;\nbegin\nend.\n"));
        writeConfig(root + QStringLiteral("ask%1.cfg").arg(i),
                    {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Дополнительные скрипты")},
                     {QStringLiteral("Наименование конфигурации"), QStringLiteral("Вопросы")},
                     {QStringLiteral("Исполняемый модуль"), QStringLiteral("run%1.pfe").arg(i)},
                     {QStringLiteral("Процедура"), QStringLiteral("Run")}});
    }
    const struct {
        const char* name;
        std::function<QStringList(const QString&)> args; // for the module's or the configuration's name
        const char* file;                                // what the words name: "pfe" or "cfg"
    } modes[] = {
        {"MODULE.pfe", [&](const QString& n) { return QStringList{root + n + QStringLiteral(".pfe")}; }, "pfe"},
        {"/cfg=", [&](const QString& n) { return QStringList{QStringLiteral("/cfg=") + root + n + QStringLiteral(".cfg")}; },
         "cfg"},
        {"/EXECSCRIPT",
         [&](const QString& n) {
             return QStringList{QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
                                QStringLiteral("/FILE=") + root + n + QStringLiteral(".pfe")};
         },
         "pfe"},
    };
    enum End { LogoutDie, LogoutRefused, LogoutCancelledElsewhere, Hangup };
    const struct {
        End end;
        const char* name;
    } ends[] = {{LogoutDie, "logout, Yes, Die"},
                {LogoutRefused, "logout, No"},
                {LogoutCancelledElsewhere, "logout, Yes, cancelled by another program"},
                {Hangup, "SIGHUP"}};
    const QString logout = QStringLiteral("запрос выхода из сеанса рабочего стола");
    const QString hangup = QStringLiteral("сигнал SIGHUP (закрыт терминал)");
    for (size_t m = 0; m < std::size(modes); ++m)
        for (size_t e = 0; e < std::size(ends); ++e) {
            // every mode meets every wait, every end too
            const size_t i = (m + e) % std::size(waits);
            const auto& w = waits[i];
            const End end = ends[e].end;
            SCOPED_TRACE(std::string(modes[m].name) + ", " + w.what + ", " + ends[e].name);
            QFile::remove(out);
            manager.Events.clear();
            const int registered = manager.Registrations();
            const QString name = QStringLiteral("ask%1").arg(i);
            std::unique_ptr<QProcess> p = start(modes[m].args(name), [] { ::signal(SIGHUP, SIG_DFL); });
            const qint64 pid = p->processId();
            ASSERT_TRUE(manager.Pump(60000, [&] { return manager.Registrations() > registered; }))
                << "the program did not register";
            const unsigned long question = x.WaitForWindow(pid, [&](const QString& t) { return t == w.title; }, 60000);
            ASSERT_NE(question, 0UL) << "the script asks nothing\n" << finish(*p, 100).err.toStdString();
            ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
            QString how;
            if (end == Hangup) {
                how = hangup;
                ::kill(pid_t(pid), SIGHUP);
            } else {
                how = logout;
                manager.Events.clear(); // the end of the run before may be said late
                const unsigned long asked = logoutAsks(x, manager, pid);
                ASSERT_NE(asked, 0UL) << "nothing is asked: " << manager.Events.join(u',').toStdString() << "\n"
                                      << programLog().right(1500).toStdString();
                EXPECT_EQ(manager.Events, QStringList{QStringLiteral("interact-request")}) << "answered before the person";
                const bool yes = end != LogoutRefused;
                ASSERT_TRUE(answer(x, pid, asked, yes ? std::vector<const char*>{"Tab", "Return"}
                                                      : std::vector<const char*>{"Escape"}));
                manager.Pump(20000, [&] { return manager.Events.size() >= 3; });
                manager.Pump(500, [] { return false; });
                // one answer to the request, after the person's
                EXPECT_EQ(manager.Events,
                          (QStringList{QStringLiteral("interact-request"),
                                       QStringLiteral("interact-done cancel=%1").arg(yes ? 0 : 1),
                                       QStringLiteral("save-done success=%1").arg(yes ? 1 : 0)}))
                    << manager.Events.join(u',').toStdString();
                ASSERT_FALSE(p->waitForFinished(300)) << "the program ended before the logout was decided";
                EXPECT_TRUE(x.Windows(pid).contains(question)) << "the question was closed by the logout";
                if (end == LogoutDie) {
                    manager.Die();
                } else {
                    manager.LogoutCancelled();
                    manager.Pump(1000, [] { return false; });
                    ASSERT_FALSE(p->waitForFinished(300)) << "the program ended after a cancelled logout";
                    ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
                    EXPECT_TRUE(x.Windows(pid).contains(question)) << "the question was closed by the logout";
                    EXPECT_FALSE(QFile::exists(out)) << "the question was answered by the logout: " << read(out).toStdString();
                    EXPECT_TRUE(answer(x, pid, question, w.keys)) << "the question takes no answer";
                }
            }
            manager.Pump(1000, [&] { return p->state() != QProcess::Running; });
            const ProgRun r = finish(*p, 20000);
            ASSERT_TRUE(r.finished) << "the program did not end";
            const QString file = root + name + (modes[m].file[0] == 'c' ? QStringLiteral(".cfg") : QStringLiteral(".pfe"));
            if (end == LogoutDie || end == Hangup) {
                EXPECT_EQ(r.code, 1) << r.err.toStdString();
                EXPECT_TRUE(r.err.contains(file + QStringLiteral(" прерван: ") + how)) << r.err.toStdString();
                EXPECT_FALSE(QFile::exists(out)) << "the question was answered by the session's end: " << read(out).toStdString();
            } else {
                EXPECT_EQ(r.code, 0) << r.err.toStdString();
                EXPECT_FALSE(r.err.contains(QStringLiteral("прерван"))) << r.err.toStdString();
                EXPECT_EQ(read(out), w.answer + u'\n') << "the script's answer is not the person's";
            }
        }
    editEnvironment = {};
}
#endif

namespace {
// The program started again by a restart of one this test started: an
// orphan, handed to this test (a subreaper meanwhile) as its parent. 0 when
// none came within ms.
pid_t restartedProgram(const QString& program, pid_t old, int ms) {
    QElapsedTimer t;
    t.start();
    do {
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t pid = pid_t(entry.toInt(&number));
            if (!number || pid == old) continue;
            if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() != QFileInfo(program).canonicalFilePath())
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray all = stat.readAll();
            const QList<QByteArray> fields = all.mid(all.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[1].toInt() == ::getpid()) return pid;
        }
        QThread::msleep(100);
    } while (t.elapsed() < ms);
    return 0;
}
QStringList commandLineOf(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList items;
    for (const QByteArray& a : f.readAll().split('\0'))
        if (!a.isEmpty()) items << QString::fromLocal8Bit(a);
    return items.mid(1);
}
void endRestarted(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        QThread::msleep(50);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}
struct Subreaper {
    Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};
} // namespace

// On a display, as a user: a user switch (Ctrl+L) logs in again with the
// settings file of the session, the one "/INIROOT" found and the one Ctrl+I
// chose, never the configuration folder's (here another server); the new
// program stays in the user's session and process group. The session's end
// during the switch's questions ends the program and starts nothing; a
// program that cannot start again is said and this one is kept.
TEST_F(NormalModeTest, AUserSwitchKeepsTheSettingsFileAndTheSession) {
    XSession x;
    if (!x.ok()) GTEST_SKIP() << x.Reason().toStdString();
    editEnvironment = [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), x.DisplayName());
    };
    Subreaper reaper;
    const QString bin = QFileInfo(program()).absolutePath() + u'/';
    // the program folder's settings reach the demo server; the configuration folder's another one
    QFile::copy(cfg + QStringLiteral("Qim2Clnt.ini"), bin + QStringLiteral("Qim2Clnt.ini"));
    QFile::copy(cfg + QStringLiteral("Qim2Clnt.ini"), bin + QStringLiteral("other.ini"));
    settings(root + QStringLiteral("none.db"));
    const auto isMain = [](const QString& title) { return title.endsWith(QStringLiteral("(demo)")); };
    const auto fromTerminal = [] {
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
    };

    std::unique_ptr<QProcess> p = start({QStringLiteral("/dir=") + cfg, QStringLiteral("/INIROOT")}, fromTerminal);
    const pid_t first = pid_t(p->processId());
    unsigned long main = x.WaitForWindow(first, isMain, 60000);
    ASSERT_NE(main, 0UL) << "the main window is not shown";
    x.Key(main, "l", true);
    ProgRun r = finish(*p, 20000);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const pid_t second = restartedProgram(program(), first, 20000);
    ASSERT_NE(second, 0) << "nothing restarted\n" << programLog().toStdString();
    EXPECT_EQ(commandLineOf(second), (QStringList{QStringLiteral("/dir=") + cfg, QStringLiteral("/INIROOT"),
                                                  QStringLiteral("/ini=") + bin + QStringLiteral("Qim2Clnt.ini")}));
    EXPECT_EQ(::getsid(second), ::getsid(0)) << "the restarted program left the user's session";
    EXPECT_EQ(::getpgid(second), ::getpgrp()) << "Ctrl+C at the terminal would not reach it";
    main = x.WaitForWindow(second, isMain, 60000);
    ASSERT_NE(main, 0UL) << "the restarted program did not log in with the same settings";

    // Ctrl+I to another file, then Ctrl+L: that file again
    x.Key(main, "i", true);
    QList<unsigned long> shown = x.Windows(second).keys();
    const unsigned long files = x.WaitForWindow(
        second, [&](const QString& t) { return !isMain(t); }, 20000);
    ASSERT_NE(files, 0UL) << "Ctrl+I shows no file dialog";
    for (const char* key : {"o", "t", "h", "e", "r", "period", "i", "n", "i", "Return"}) x.Key(files, key);
    QElapsedTimer t;
    t.start();
    while (x.Windows(second).contains(files) && t.elapsed() < 2000) QThread::msleep(50);
    if (x.Windows(second).contains(files)) x.Key(files, "Return"); // a completion list may take the first Return
    ASSERT_TRUE(XSession::WaitIdle(second, 20000));
    EXPECT_FALSE(x.Windows(second).contains(files)) << "the file dialog did not take the file";
    x.Key(main, "l", true);
    const pid_t third = restartedProgram(program(), second, 20000);
    ASSERT_NE(third, 0) << "nothing restarted after Ctrl+I\n" << programLog().toStdString();
    for (int i = 0; i < 200 && ::waitpid(second, nullptr, WNOHANG) != second; ++i) QThread::msleep(50);
    EXPECT_EQ(commandLineOf(third), (QStringList{QStringLiteral("/dir=") + cfg, QStringLiteral("/INIROOT"),
                                                 QStringLiteral("/ini=") + bin + QStringLiteral("other.ini")}));
    EXPECT_NE(x.WaitForWindow(third, isMain, 60000), 0UL) << "the file Ctrl+I chose did not log in";
    endRestarted(third);

    // the session ends while the IDE asks about its page for Ctrl+L: nothing starts
    p = start({QStringLiteral("/dir=") + cfg, QStringLiteral("/INIROOT")}, fromTerminal);
    const pid_t asked = pid_t(p->processId());
    main = x.WaitForWindow(asked, isMain, 60000);
    ASSERT_NE(main, 0UL);
    x.Key(main, "k", true);
    const unsigned long ide = x.WaitForWindow(asked, [&](const QString& t) { return !isMain(t); }, 20000);
    ASSERT_NE(ide, 0UL) << "Ctrl+K shows no IDE";
    x.Key(ide, "n", true);
    x.Key(ide, "x");
    ASSERT_TRUE(XSession::WaitIdle(asked, 20000));
    shown = x.Windows(asked).keys();
    x.Key(main, "l", true);
    unsigned long question = 0;
    t.restart();
    while (!question && t.elapsed() < 20000) {
        for (const unsigned long w : x.Windows(asked).keys())
            if (!shown.contains(w)) question = w;
        QThread::msleep(50);
    }
    ASSERT_NE(question, 0UL) << "the IDE asks nothing";
    ::kill(asked, SIGTERM);
    ASSERT_TRUE(XSession::WaitIdle(asked, 20000));
    x.Key(question, "Tab"); // to No: the page's edit is dropped, the switch may go on
    x.Key(question, "space");
    r = finish(*p, 20000);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(restartedProgram(program(), asked, 3000), 0) << "a program started after the session's end";
    EXPECT_TRUE(programLog().contains(QStringLiteral("Пользователь не сменён: получен сигнал SIGTERM")))
        << programLog().right(1500).toStdString();

    // a program that cannot start again: said, and this one goes on
    p = start({QStringLiteral("/dir=") + cfg, QStringLiteral("/INIROOT")}, fromTerminal);
    const pid_t kept = pid_t(p->processId());
    main = x.WaitForWindow(kept, isMain, 60000);
    ASSERT_NE(main, 0UL);
    ASSERT_TRUE(QFile::remove(program()));
    x.Key(main, "l", true);
    const unsigned long warning =
        x.WaitForWindow(kept, [](const QString& title) { return title == QStringLiteral("Предупреждение"); }, 20000);
    ASSERT_NE(warning, 0UL) << "the failed restart is not said\n" << programLog().right(1500).toStdString();
    x.Key(warning, "Return");
    EXPECT_FALSE(p->waitForFinished(1000)) << "the program ended without its restart";
    EXPECT_TRUE(programLog().contains(QStringLiteral("Пользователь не сменён: программа не перезапущена")));
    ::kill(kept, SIGTERM);
    r = finish(*p, 20000);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    editEnvironment = {};
}

// On a display, as a user: Ctrl+D to another configuration folder (the
// folder chooser's tree opens on the current folder; Down to the folder beside
// it, Ctrl+Return) starts the program again in it. A session that found its
// settings file in its folder logs in with the new folder's (another server);
// one started with a named settings file keeps it.
TEST_F(NormalModeTest, AFolderChangeKeepsOnlyANamedSettingsFile) {
    XSession x;
    if (const QString no = atScreen(x); !no.isEmpty()) GTEST_SKIP() << no.toStdString();
    Subreaper reaper;
    // the folder beside, with another server of the same users
    const QString other = root + QStringLiteral("cfh/");
    const QString otherDb = root + QStringLiteral("other.sqlite");
    ASSERT_TRUE(QFile::copy(root + QStringLiteral("server.sqlite"), otherDb));
    writeFile(other + QStringLiteral("Qim2Clnt.ini"),
              rtl::StringToCp1251(QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\nuser=demo\r\n"
                                                 "password=demo\r\n")
                                      .arg(otherDb)));
    ::chmod(QFile::encodeName(other + QStringLiteral("Qim2Clnt.ini")).constData(), 0600); // its password is taken
    const QString named = root + QStringLiteral("named.ini");
    ASSERT_TRUE(QFile::copy(cfg + QStringLiteral("Qim2Clnt.ini"), named));
    // the sessions a server has had
    const auto sessions = [](const QString& db) {
        sqlite3* h = nullptr;
        int n = -1;
        if (sqlite3_open_v2(QFile::encodeName(db).constData(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(h, "select count(*) from ExchSession where Login = 'demo'", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                n = sqlite3_column_int(st, 0);
            sqlite3_finalize(st);
        }
        sqlite3_close(h);
        return n;
    };
    const auto isMain = [](const QString& title) { return title.endsWith(QStringLiteral("(demo)")); };
    const struct {
        const char* what;
        QStringList args;
        QStringList restarted;
        QString server; // the database the restarted program logs in to
    } cases[] = {
        {"the folder's settings file", {QStringLiteral("/dir=") + cfg}, {QStringLiteral("/dir=") + other}, otherDb},
        {"a named settings file",
         {QStringLiteral("/dir=") + cfg, QStringLiteral("/ini=") + named},
         {QStringLiteral("/dir=") + other, QStringLiteral("/ini=") + named},
         root + QStringLiteral("server.sqlite")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<QProcess> p = start(c.args);
        const pid_t first = pid_t(p->processId());
        const unsigned long main = x.WaitForWindow(first, isMain, 60000);
        ASSERT_NE(main, 0UL) << "the main window is not shown";
        ASSERT_TRUE(XSession::WaitIdle(first, 20000));
        const QList<unsigned long> before = x.Windows(first).keys();
        x.Key(main, "d", true);
        unsigned long chooser = 0;
        for (int i = 0; i < 400 && !chooser; ++i, QThread::msleep(50)) chooser = newWindow(x, first, before);
        ASSERT_NE(chooser, 0UL) << "Ctrl+D shows no folder chooser";
        ASSERT_TRUE(XSession::WaitIdle(first, 20000));
        const int loggedIn = sessions(c.server);
        x.Key(chooser, "Down");
        x.Key(chooser, "Return", true);
        const ProgRun r = finish(*p, 20000);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        const pid_t second = restartedProgram(program(), first, 20000);
        ASSERT_NE(second, 0) << "nothing restarted\n" << programLog().right(1500).toStdString();
        EXPECT_EQ(commandLineOf(second), c.restarted);
        EXPECT_NE(x.WaitForWindow(second, isMain, 60000), 0UL)
            << "the restarted program did not log in: " << x.Windows(second).values().join(u',').toStdString();
        EXPECT_EQ(sessions(c.server), loggedIn + 1) << "logged in elsewhere";
        endRestarted(second);
    }
    editEnvironment = {};
}

// On a display: a settings file chosen with Ctrl+I is a switch like Ctrl+L. The session's end
// while the windows are asked for it ends the program and reaches no server; at its login window
// it cancels the login and ends the program; a cancelled login keeps the session's settings file
// for the next Ctrl+L. Which server each instance reached is read from the servers' databases.
TEST_F(NormalModeTest, ASettingsFileChosenWithCtrlIIsASwitchLikeTheOthers) {
    XSession x;
    if (!x.ok()) GTEST_SKIP() << x.Reason().toStdString();
    editEnvironment = [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), x.DisplayName());
    };
    Subreaper reaper;
    // another server with the same users, whose settings file gives no password: its login waits
    const QString otherDb = root + QStringLiteral("other.sqlite");
    ASSERT_TRUE(QFile::copy(root + QStringLiteral("server.sqlite"), otherDb));
    writeFile(cfg + QStringLiteral("other.ini"),
              rtl::StringToCp1251(
                  QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\nuser=demo\r\n").arg(otherDb)));
    const auto sessions = [](const QString& db, bool loggedIn) {
        sqlite3* h = nullptr;
        int n = -1;
        if (sqlite3_open_v2(QFile::encodeName(db).constData(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            const char* sql = loggedIn ? "select count(*) from ExchSession where Login = 'demo'"
                                       : "select count(*) from ExchSession";
            if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                n = sqlite3_column_int(st, 0);
            sqlite3_finalize(st);
        }
        sqlite3_close(h);
        return n;
    };
    const auto isMain = [](const QString& title) { return title.endsWith(QStringLiteral("(demo)")); };
    const auto isLogin = [](const QString& title) { return title == QStringLiteral("Вход в систему Qim2"); };
    // Ctrl+I in the main window, "other.ini" typed into its file dialog
    const auto chooseOther = [&](pid_t pid, unsigned long main) {
        x.Key(main, "i", true);
        const unsigned long files = x.WaitForWindow(
            pid, [&](const QString& t) { return t == QStringLiteral("Открыть"); }, 20000);
        ASSERT_NE(files, 0UL) << "Ctrl+I shows no file dialog";
        for (const char* key : {"o", "t", "h", "e", "r", "period", "i", "n", "i", "Return"}) x.Key(files, key);
        QElapsedTimer t;
        t.start();
        while (x.Windows(pid).contains(files) && t.elapsed() < 2000) QThread::msleep(50);
        if (x.Windows(pid).contains(files)) x.Key(files, "Return"); // a completion list may take the first Return
    };
    const QStringList args{QStringLiteral("/dir=") + cfg};
    const int loginsBefore = sessions(root + QStringLiteral("server.sqlite"), true);

    // the end of the session at the login window of the chosen file: cancelled, the program ends
    std::unique_ptr<QProcess> p = start(args);
    pid_t pid = pid_t(p->processId());
    unsigned long main = x.WaitForWindow(pid, isMain, 60000);
    ASSERT_NE(main, 0UL) << "the main window is not shown";
    chooseOther(pid, main);
    ASSERT_NE(x.WaitForWindow(pid, isLogin, 20000), 0UL) << "no login window for the chosen file";
    ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
    ::kill(pid, SIGTERM);
    ProgRun r = finish(*p, 20000);
    EXPECT_TRUE(r.finished) << "the login window waits for its user after the session's end";
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(programLog().contains(QStringLiteral("Получен сигнал SIGTERM (завершение сеанса): вход в окне входа отменён")))
        << programLog().right(1500).toStdString();
    EXPECT_EQ(sessions(otherDb, true), 0) << "a login reached the chosen file's server";

    // a cancelled login of the chosen file, then Ctrl+L: the session's own settings file again
    p = start(args);
    pid = pid_t(p->processId());
    main = x.WaitForWindow(pid, isMain, 60000);
    ASSERT_NE(main, 0UL);
    chooseOther(pid, main);
    const unsigned long login = x.WaitForWindow(pid, isLogin, 20000);
    ASSERT_NE(login, 0UL);
    x.Key(login, "Escape");
    ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
    x.Key(main, "l", true);
    r = finish(*p, 20000);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const pid_t second = restartedProgram(program(), pid, 20000);
    ASSERT_NE(second, 0) << "nothing restarted\n" << programLog().right(1500).toStdString();
    EXPECT_EQ(commandLineOf(second), args + QStringList{QStringLiteral("/ini=") + cfg + QStringLiteral("Qim2Clnt.ini")});
    EXPECT_NE(x.WaitForWindow(second, isMain, 60000), 0UL) << "the restarted program did not log in where the session was";
    endRestarted(second);
    EXPECT_EQ(sessions(root + QStringLiteral("server.sqlite"), true), loginsBefore + 3);
    EXPECT_EQ(sessions(otherDb, true), 0);

    // the end of the session while the IDE asks about its page for Ctrl+I: no server is reached
    const int otherBefore = sessions(otherDb, false);
    p = start(args);
    pid = pid_t(p->processId());
    main = x.WaitForWindow(pid, isMain, 60000);
    ASSERT_NE(main, 0UL);
    x.Key(main, "k", true);
    const unsigned long ide = x.WaitForWindow(pid, [&](const QString& t) { return !isMain(t); }, 20000);
    ASSERT_NE(ide, 0UL) << "Ctrl+K shows no IDE";
    x.Key(ide, "n", true);
    x.Key(ide, "x");
    ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
    chooseOther(pid, main);
    // the IDE's question (under the program's name; not the file dialog, nor its name's completion list)
    const auto isQuestion = [](const QString& t) { return t == QStringLiteral("QimExchange"); };
    ASSERT_NE(x.WaitForWindow(pid, isQuestion, 20000), 0UL) << "the IDE asks nothing";
    // the question's window as it stays (the first one mapped may be replaced as it settles)
    ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
    const unsigned long question = x.WaitForWindow(pid, isQuestion, 20000);
    ASSERT_NE(question, 0UL);
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
    x.Key(question, "Tab"); // to No: the page's edit is dropped, the switch may go on
    x.Key(question, "space");
    r = finish(*p, 20000);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(programLog().contains(QStringLiteral("Файл конфигурации не сменён: получен сигнал SIGTERM")))
        << programLog().right(1500).toStdString();
    EXPECT_EQ(sessions(otherDb, false), otherBefore) << "the chosen file's server was reached after the session's end";
    editEnvironment = {};
}

namespace {
// The files (device:inode as /proc/locks names them) of the whole-file
// locks the process holds.
QSet<QByteArray> locksOf(pid_t pid) {
    QSet<QByteArray> files;
    QFile f(QStringLiteral("/proc/locks"));
    if (!f.open(QIODevice::ReadOnly)) return files;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> w = line.simplified().split(' ');
        if (w.size() >= 6 && w[1] == "FLOCK" && w[4].toInt() == pid) files.insert(w[5]);
    }
    return files;
}
// True while every one of the files is locked by some process.
bool allLocked(const QSet<QByteArray>& files) {
    QFile f(QStringLiteral("/proc/locks"));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray all = f.readAll();
    for (const QByteArray& file : files)
        if (!all.contains(" " + file + " ")) return false;
    return true;
}
} // namespace

// On a display: a user switch hands the instance's lock to the program it
// starts. Watched from Ctrl+L until the new program's main window is shown,
// the lock is held at every moment, also when the old program is killed as
// soon as the new one exists; then the new one alone holds it.
TEST_F(NormalModeTest, AUserSwitchHandsTheLockOverWithoutAMomentItIsFree) {
    XSession x;
    if (!x.ok()) GTEST_SKIP() << x.Reason().toStdString();
    if (!QFileInfo::exists(QStringLiteral("/proc/locks"))) GTEST_SKIP() << "no /proc/locks to watch the lock in";
    editEnvironment = [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), x.DisplayName());
    };
    Subreaper reaper;
    const auto isMain = [](const QString& title) { return title.contains(QStringLiteral("(demo)")); };
    const QString lock = QStringLiteral("handover-%1").arg(QCoreApplication::applicationPid());
    std::unique_ptr<QProcess> p = start({QStringLiteral("/dir=") + cfg, QStringLiteral("/mutex=") + lock});
    const pid_t first = pid_t(p->processId());
    const unsigned long main = x.WaitForWindow(first, isMain, 60000);
    ASSERT_NE(main, 0UL) << "the main window is not shown";
    const QSet<QByteArray> held = locksOf(first);
    ASSERT_FALSE(held.isEmpty()) << "the program holds no lock";
    std::atomic<bool> watching{true};
    std::atomic<int> freeSeen{0};
    std::thread watcher([&] {
        while (watching)
            if (!allLocked(held)) ++freeSeen;
    });
    x.Key(main, "l", true);
    const pid_t second = restartedProgram(program(), first, 20000);
    if (second) ::kill(first, SIGKILL); // whatever it was still doing
    const unsigned long again = second ? x.WaitForWindow(second, isMain, 60000) : 0;
    watching = false;
    watcher.join();
    finish(*p, 20000);
    ASSERT_NE(second, 0) << "nothing restarted\n" << programLog().toStdString();
    EXPECT_NE(again, 0UL) << "the restarted program did not come up";
    EXPECT_EQ(freeSeen.load(), 0) << "the lock was free for a moment: another start could have taken it";
    EXPECT_TRUE(allLocked(held)) << "the new program does not hold the lock";
    // a start with the same lock finds it held
    editEnvironment = {};
    writer(root + QStringLiteral("after.pfe"), root + QStringLiteral("after.out"), QStringLiteral("третий"));
    EXPECT_EQ(run({QStringLiteral("/dir=") + cfg, QStringLiteral("/mutex=") + lock, QStringLiteral("/EXECSCRIPT"),
                   QStringLiteral("/FILE=") + root + QStringLiteral("after.pfe"), QStringLiteral("/NODLG")})
                  .code,
              ExitBusy);
    endRestarted(second);
    EXPECT_FALSE(allLocked(held)) << "the lock outlived the program";
}

// On a display: the end of the session while the login window waits for
// the user (no password in the settings) cancels the login; the program
// ends by itself, and its log says how, for each of the three signals.
TEST_F(NormalModeTest, TheSessionsEndAtTheLoginWindowEndsTheProgram) {
    XSession x;
    if (!x.ok()) GTEST_SKIP() << x.Reason().toStdString();
    editEnvironment = [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), x.DisplayName());
    };
    settings(root + QStringLiteral("server.sqlite"), QStringLiteral("user=demo\r\n"));
    const struct {
        int signo;
        const char* how;
    } endings[] = {{SIGTERM, "сигнал SIGTERM (завершение сеанса)"},
                   {SIGHUP, "сигнал SIGHUP (закрыт терминал)"},
                   {SIGINT, "сигнал SIGINT (Ctrl+C в терминале)"}};
    for (const auto& e : endings) {
        SCOPED_TRACE(e.how);
        std::unique_ptr<QProcess> p = start({QStringLiteral("/dir=") + cfg}, [] {
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGHUP, SIG_DFL);
        });
        const qint64 pid = p->processId();
        ASSERT_NE(x.WaitForWindow(pid, [](const QString&) { return true; }, 60000), 0UL) << "no login window";
        ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
        ::kill(pid_t(pid), e.signo);
        const ProgRun r = finish(*p, 20000);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.code, 0) << "ended by the signal's default action: " << r.err.toStdString();
        EXPECT_TRUE(programLog().contains(QStringLiteral("Программа завершена: ") + QString::fromUtf8(e.how) +
                                          QStringLiteral(" в окне входа")))
            << programLog().right(800).toStdString();
    }
    editEnvironment = {};
}

// The display goes away under the program (its X server ends): nothing can
// be asked any more; the program ends, and its log says why.
TEST_F(NormalModeTest, ALostDisplayIsSaidInTheProgramLog) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
    QProcess server;
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
    while (!server.canReadLine() && server.waitForReadyRead(60000)) {
    }
    const QString number = QString::fromLatin1(server.readLine().trimmed());
    if (number.isEmpty()) GTEST_SKIP() << "Xvfb did not start";
    editEnvironment = [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + number);
    };
    std::unique_ptr<QProcess> p = start({QStringLiteral("/dir=") + cfg});
    QElapsedTimer t;
    t.start();
    while (!programLog().contains(QStringLiteral("<EXCHQUERY")) && t.elapsed() < 60000 && !p->waitForFinished(100)) {
    }
    ASSERT_EQ(p->state(), QProcess::Running) << "the program did not come up";
    QThread::msleep(500);
    server.terminate();
    server.waitForFinished();
    const ProgRun r = finish(*p, 20000);
    EXPECT_TRUE(r.finished);
    EXPECT_TRUE(programLog().contains(QStringLiteral("Программа завершена: потеряно соединение с дисплеем")))
        << programLog().right(800).toStdString();
    editEnvironment = {};
}

// A script run after start has no document window to record a packet with:
// its Move_To_Arhiv or Run_Export_Event fails the run with the reason.
TEST_F(NormalModeTest, ArchivingWithoutADocumentWindowFailsTheRun) {
    for (const char* name : {"Move_To_Arhiv", "Run_Export_Event"}) {
        const QString call = QString::fromLatin1(name);
        // compiled with the program's names
        const QString module = root + call + QStringLiteral(".pfe");
        writeFile(
            root + call + QStringLiteral(".pfs"),
            QStringLiteral("begin\n  %1('<PACKET NUM=\"1\"><DOC ID=\"1\"/></PACKET>');\nend.\n").arg(call).toUtf8());
        QProcess compile;
        compile.start(QStringLiteral(QIM_BIN_DIR "/qimexch-compile"), {root + call + QStringLiteral(".pfs"), module});
        ASSERT_TRUE(compile.waitForFinished(60000));
        ASSERT_EQ(compile.exitCode(), 0) << compile.readAllStandardError().toStdString();
        const ProgRun r = runAfterStart(module);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("Скрипт %1 не выполнен:\n").arg(module))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(call + QStringLiteral(": нет активного окна документов, пакет не записан в архив")))
            << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
}

TEST_F(NormalModeTest, MissingConfigurationFolderEndsWithAMessage) {
    const ProgRun r = run({QStringLiteral("/dir=") + root + QStringLiteral("nowhere"), QStringLiteral("/NODLG")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, ExitNotFound);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Не найден указанный каталог: ") + root + QStringLiteral("nowhere")))
        << r.err.toStdString();
}

// An unattended login that cannot succeed ends at once (well inside the run's
// time limit, where a waiting login window would hang) with code 4 and the
// real reason on standard error. What the login window remembers of an
// earlier run (its user) never stands in for a line of the settings file.
TEST_F(NormalModeTest, UnattendedLoginEndsAtOnceWithItsReason) {
    writer(root + QStringLiteral("after.pfe"), root + QStringLiteral("after.out"), QStringLiteral("после входа"));
    const QString db = root + QStringLiteral("server.sqlite");
    const QString ini = cfg + QStringLiteral("Qim2Clnt.ini");
    settings(db);
    ProgRun first = runAfterStart(root + QStringLiteral("after.pfe"));
    ASSERT_EQ(first.code, ExitOk) << "a run that logs in and leaves its user in the registry" << first.err.toStdString();
    ASSERT_TRUE(QFile::remove(root + QStringLiteral("after.out")));
    const struct {
        QString lines;
        int mode;
        QString reason;
    } cases[] = {
        {QStringLiteral("user=demo\r\npassword=wrong\r\n"), 0600,
         QStringLiteral("Вход не выполнен: QIM-0003 Неверное имя пользователя или пароль")},
        {QStringLiteral("password=demo\r\n"), 0600,
         QStringLiteral("в файле настроек ") + ini + QStringLiteral(" нет строки user=")},
        {QStringLiteral("user= \r\npassword=demo\r\n"), 0600,
         QStringLiteral("в файле настроек ") + ini + QStringLiteral(" нет строки user=")},
        {QStringLiteral("user=demo\r\n"), 0600,
         QStringLiteral("в файле настроек ") + ini + QStringLiteral(" нет строки password=")},
        {QStringLiteral("user=demo\r\npassword=demo\r\n"), 0644,
         QStringLiteral("Пароль в файле настроек \"") + ini +
             QStringLiteral("\" не используется: файл доступен другим пользователям.")},
    };
    for (const auto& c : cases) {
        settings(db, c.lines, c.mode);
        const ProgRun r = runAfterStart(root + QStringLiteral("after.pfe"));
        ASSERT_TRUE(r.finished) << c.reason.toStdString();
        EXPECT_EQ(r.code, ExitLogin) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Вход не выполнен: "))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.reason)) << r.err.toStdString();
        EXPECT_EQ(r.err.count(QStringLiteral("Вход не выполнен")), 1) << "one reason, not a second guess";
        EXPECT_FALSE(QFile::exists(root + QStringLiteral("after.out")));
    }

    // a file closed to others but owned by another user: the owner is the reason
    if (!CanRunAsOtherUsers()) GTEST_SKIP() << "giving the settings file to another user needs root";
    settings(db);
    ASSERT_EQ(::chown(QFile::encodeName(ini).constData(), 65534, 65534), 0);
    const ProgRun r = runAfterStart(root + QStringLiteral("after.pfe"));
    EXPECT_EQ(r.code, ExitLogin) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Пароль в файле настроек \"") + ini +
                               QStringLiteral("\" не используется: владелец файла - другой пользователь (") +
                               QString::fromLocal8Bit(::getpwuid(65534) ? ::getpwuid(65534)->pw_name : "65534") +
                               QStringLiteral("), а не тот, кто запустил программу.")))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("доступен другим"))) << r.err.toStdString();
}

// A server database that is no database (a damaged or wrong file): the
// login fails with the file's name and the reason in Russian.
TEST_F(NormalModeTest, ADamagedServerDatabaseIsNamed) {
    writer(root + QStringLiteral("after.pfe"), root + QStringLiteral("after.out"), QStringLiteral("после входа"));
    const QString db = root + QStringLiteral("damaged.sqlite");
    writeFile(db, QByteArray(8192, 'x'));
    settings(db);
    const ProgRun r = runAfterStart(root + QStringLiteral("after.pfe"));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, ExitLogin) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Не удалось открыть базу данных сервера \"") + db +
                               QStringLiteral("\": файл не является базой данных сервера")))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("file is not a database"))) << r.err.toStdString();
    EXPECT_EQ(QFileInfo(db).size(), 8192) << "the file is left as it was";
}

// A database whose folder has no room left at login: the operator reads the
// file and the reason in Russian, not the engine's "disk I/O error".
TEST_F(NormalModeTest, NoRoomForTheDatabaseAtLoginIsNamed) {
    filefaults::SmallFileSystem small(root + QStringLiteral("small"), "2m");
    if (!small.mounted()) GTEST_SKIP() << "a small file system of its own (tmpfs) needs a test run as root";
    writer(root + QStringLiteral("after.pfe"), root + QStringLiteral("after.out"), QStringLiteral("после входа"));
    const QString db = root + QStringLiteral("small/server.sqlite");
    ASSERT_TRUE(QFile::copy(root + QStringLiteral("server.sqlite"), db));
    ASSERT_TRUE(small.fill(QStringLiteral("filler")));
    settings(db);
    const ProgRun r = runAfterStart(root + QStringLiteral("after.pfe"));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, ExitLogin) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("На диске базы данных сервера нет места: не удалось записать базу "
                                              "данных \"%1\" или её файлы \"-wal\" и \"-shm\": На устройстве не "
                                              "осталось свободного места")
                                   .arg(db)))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("disk I/O error"))) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("after.out")));
}

// The program log on a full disk: every line fails to be written. The
// unattended load does its work and prints its summary, then says once on
// standard error that the log could not be written (the file and the
// reason) and ends as a failed write.
TEST_F(NormalModeTest, AProgramLogOnAFullDiskIsAFailedWrite) {
    filefaults::SmallFileSystem small(root + QStringLiteral("small"), "256k");
    if (!small.mounted()) GTEST_SKIP() << "a small file system of its own (tmpfs) needs a test run as root";
    binDir = root + QStringLiteral("small/bin");
    program(); // the copy of the program is there, with room for it
    ASSERT_TRUE(small.fill(QStringLiteral("filler")));
    QDir().mkpath(cfg + QStringLiteral("in"));
    writeDemoLoadConfig(cfg);
    const ProgRun r = run({QStringLiteral("/dir=") + cfg, QStringLiteral("/mainload=Выписки тест")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, ExitWriteFailed) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Загрузка не выполнялась: нет файлов для загрузки")) &&
                r.out.count(u'\n') == 1)
        << "its summary\n"
        << r.out.toStdString();
    const QString lost = QStringLiteral("Не удалось записать файл \"%1\": На устройстве не осталось свободного места.")
                             .arg(programLogFile());
    EXPECT_EQ(r.err.count(lost), 1) << r.err.toStdString();
    EXPECT_EQ(QFileInfo(programLogFile()).size(), 0);
}

// A run against a server without budgets fails; it must leave nothing behind
// that breaks the next run against a good server.
TEST_F(NormalModeTest, ARunAfterAFailedRunLogsIn) {
    const QString empty = root + QStringLiteral("empty.sqlite");
    qimserver::StandInServer::open(empty).reset();
    qimserver::StandInServer::release(empty);
    writer(root + QStringLiteral("after.pfe"), root + QStringLiteral("after.out"), QStringLiteral("после входа"));
    settings(empty);
    ProgRun r = runAfterStart(root + QStringLiteral("after.pfe"));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, ExitLogin) << r.err.toStdString();
    settings(root + QStringLiteral("server.sqlite"));
    r = runAfterStart(root + QStringLiteral("after.pfe"));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, ExitOk) << r.err.toStdString();
    EXPECT_EQ(read(root + QStringLiteral("after.out")).trimmed(), QStringLiteral("после входа"));
}

// Messages that say what is wrong: the file and the parser's reason with its
// place, an empty database reported instead of given a new schema, a text
// with bare CRs in lines of its own.
TEST_F(NormalModeTest, MessagesSayWhatIsWrong) {
    writeFile(root + QStringLiteral("damaged.cfg"), "<ROOT Version=\"2.0\">\n<NODE name=\"a\" value=\"1\">\n</ROOT>\n");
    // Windows-1251 bytes in a file that declares no encoding (so UTF-8)
    writeFile(root + QStringLiteral("encoded.cfg"),
              "<ROOT Version=\"2.0\"><NODE name=\"" +
                  rtl::StringToCp1251(QStringLiteral("Наименование конфигурации")) + "\" value=\"x\"/></ROOT>\n");
    writeKind(root + QStringLiteral("kind.cfg"), QStringLiteral("Выгрузка платёжных поручений"), QStringLiteral("ПП"));
    const QString emptyDb = root + QStringLiteral("empty.sqlite");
    writeFile(emptyDb, QByteArray());
    const struct {
        QStringList args;
        QString settingsDb; // the database the settings name (the good one when empty)
        int code;
        QStringList texts;
    } cases[] = {
        {{QStringLiteral("/cfg=") + root + QStringLiteral("damaged.cfg"), QStringLiteral("/NODLG")},
         {},
         ExitFailed,
         {QStringLiteral("Ошибка при считывании файла: ") + root + QStringLiteral("damaged.cfg\n"),
          QStringLiteral("(строка 3, позиция ")}},
        {{QStringLiteral("/cfg=") + root + QStringLiteral("encoded.cfg"), QStringLiteral("/NODLG")},
         {},
         ExitFailed,
         {QStringLiteral("Ошибка при считывании файла: ") + root + QStringLiteral("encoded.cfg\n"),
          QStringLiteral("(строка 1, позиция ")}},
        {{QStringLiteral("/cfg=") + root + QStringLiteral("kind.cfg"), QStringLiteral("/NODLG")},
         {},
         ExitFailed,
         {QStringLiteral("допустимо в 2-х вариантах:\n  Дополнительные скрипты в меню\n  Дополнительные скрипты")}},
        {{QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"), QStringLiteral("/FILE=") + root + QStringLiteral("x.pfe"),
          QStringLiteral("/NODLG")},
         emptyDb,
         ExitLogin,
         {QStringLiteral("Файл базы данных локального сервера пуст: \"") + emptyDb + u'"'}},
    };
    for (const auto& c : cases) {
        settings(c.settingsDb.isEmpty() ? root + QStringLiteral("server.sqlite") : c.settingsDb);
        const ProgRun r = run(c.args);
        ASSERT_TRUE(r.finished) << c.args.join(u' ').toStdString();
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        for (const QString& t : c.texts) EXPECT_TRUE(r.err.contains(t)) << t.toStdString() << "\n" << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(u'\r')) << "a terminal shows no bare CR";
    }
    EXPECT_EQ(QFileInfo(emptyDb).size(), 0) << "the empty file was not given a schema";
}

// The payment-order unload as a scheduler runs it: each outcome has its code,
// and a run that did all its work says so in one line.
TEST_F(NormalModeTest, UnattendedUnloadEndsWithItsSummaryOrItsCode) {
    // a script that refuses every packet, compiled with the program's names
    writeFile(root + QStringLiteral("refuse.pfs"),
              "function Refuse(XML: Variant): Boolean;\nbegin\n  Result := False;\nend;\n\nbegin\nend.\n");
    QProcess compile;
    compile.start(QStringLiteral(QIM_BIN_DIR "/qimexch-compile"),
                  {root + QStringLiteral("refuse.pfs"), root + QStringLiteral("refuse.pfe")});
    ASSERT_TRUE(compile.waitForFinished(60000));
    ASSERT_EQ(compile.exitCode(), 0) << compile.readAllStandardError().toStdString();
    const QString out = root + QStringLiteral("out");
    QDir().mkpath(out);
    const auto unloadConfig = [&](const QString& file, const QString& name, const QString& module,
                                  const QString& function) {
        writeConfig(cfg + file, {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Выгрузка платёжных поручений")},
                                 {QStringLiteral("Наименование конфигурации"), name},
                                 {QStringLiteral("Идентификатор формата"), QStringLiteral("PP_TEST")},
                                 {QStringLiteral("Исполняемый модуль"), module},
                                 {QStringLiteral("Функция"), function},
                                 {QStringLiteral("Выгружать кассовые документы"), QStringLiteral("Да")},
                                 {QStringLiteral("Исходящий каталог"), out},
                                 {QStringLiteral("Ограничение на количество документов в пакете"), QStringLiteral("4")}});
    };
    unloadConfig(QStringLiteral("pp.cfg"), QStringLiteral("ПП тест"), QStringLiteral(QIM_BIN_DIR "/../demo/platpor.pfe"),
                 QStringLiteral("UnloadPlatPor"));
    unloadConfig(QStringLiteral("refuse.cfg"), QStringLiteral("ПП отказ"), root + QStringLiteral("refuse.pfe"),
                 QStringLiteral("Refuse"));

    ProgRun r = run({QStringLiteral("/dir=") + cfg, QStringLiteral("/platpor=Нет такого")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, ExitNotFound);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Не найден формат:\n  Нет такого"))) << r.err.toStdString();

    r = run({QStringLiteral("/dir=") + cfg, QStringLiteral("/platpor=ПП отказ")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, ExitFailed);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Скрипт не принял пакет: выгрузка остановлена"))) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << "no summary after a failure: " << r.out.toStdString();

    r = runAfterStart(root + QStringLiteral("missing.pfe"));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, ExitNotFound);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Не найден файл: ") + root + QStringLiteral("missing.pfe")))
        << r.err.toStdString();

    r = run({QStringLiteral("/dir=") + cfg, QStringLiteral("/platpor=пп ТЕСТ")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, ExitOk) << r.err.toStdString();
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << r.out.toStdString();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Выгрузка завершена: пакетов (\\d+), документов (\\d+), файлов (\\d+)$"))
            .match(lines[0]);
    ASSERT_TRUE(m.hasMatch()) << lines[0].toStdString();
    const int packets = m.captured(1).toInt(), documents = m.captured(2).toInt();
    EXPECT_GT(packets, 1);
    EXPECT_EQ(documents, [&] {
        int rows = 0; // every file holds a header line and one line per order
        for (const QFileInfo& f : QDir(out).entryInfoList(QDir::Files)) rows += read(f.filePath()).count(u'\n') - 1;
        return rows;
    }());
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), packets);
    EXPECT_EQ(m.captured(3).toInt(), packets) << "one file written per packet";
    // the log keeps the summary as well (a log without it reads as a run that never ended)
    EXPECT_EQ(programLog().count(QStringLiteral(" - ") + lines[0] + QStringLiteral("\r\n")), 1)
        << programLog().toStdString();
}

// The outgoing folder keeps the files of years: a run reads it to finish
// what an interrupted run left, once, not once per packet. Counted as the
// opens of the folder itself (a listing) under strace.
TEST_F(NormalModeTest, AnUnloadListsTheOutgoingFolderOncePerRunNotPerPacket) {
    const QString strace = QStringLiteral("/usr/bin/strace");
    if (!QFileInfo::exists(strace)) GTEST_SKIP() << "the folder's listings are counted with strace, which is not installed";
    const QString out = root + QStringLiteral("out");
    QDir().mkpath(out);
    for (int i = 0; i < 50; ++i) writeFile(out + QStringLiteral("/PP_EARLIER_%1.txt").arg(i), "earlier\r\n");
    writeConfig(cfg + QStringLiteral("pp.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Выгрузка платёжных поручений")},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("ПП тест")},
                 {QStringLiteral("Идентификатор формата"), QStringLiteral("PP_TEST")},
                 {QStringLiteral("Исполняемый модуль"), QStringLiteral(QIM_BIN_DIR "/../demo/platpor.pfe")},
                 {QStringLiteral("Функция"), QStringLiteral("UnloadPlatPor")},
                 {QStringLiteral("Выгружать кассовые документы"), QStringLiteral("Да")},
                 {QStringLiteral("Исходящий каталог"), out},
                 {QStringLiteral("Ограничение на количество документов в пакете"), QStringLiteral("2")}});
    const QString trace = root + QStringLiteral("trace");
    QProcess p;
    QProcessEnvironment env = testenv::OwnFolders(root);
    // the leak checker cannot work under a tracer (it stops the run with an error of its own)
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(root);
    p.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), trace, QStringLiteral("-e"),
                     QStringLiteral("trace=open,openat"), program(), QStringLiteral("/dir=") + cfg,
                     QStringLiteral("/platpor=ПП тест")});
    const ProgRun r = finish(p, 120000);
    ASSERT_TRUE(r.finished);
    if (r.err.contains(QStringLiteral("ptrace"))) GTEST_SKIP() << "strace may not trace here: " << r.err.toStdString();
    ASSERT_EQ(r.code, ExitOk) << r.err.toStdString();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("пакетов (\\d+)")).match(r.out);
    ASSERT_TRUE(m.hasMatch()) << r.out.toStdString();
    const int packets = m.captured(1).toInt();
    ASSERT_GE(packets, 5);
    QFile t(trace);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    int listings = 0;
    const QByteArray folder = QFile::encodeName(out);
    for (const QByteArray& line : t.readAll().split('\n'))
        if (line.contains("O_DIRECTORY") && (line.contains("\"" + folder + "\"") || line.contains("\"" + folder + "/\"")))
            ++listings;
    EXPECT_LE(listings, 3) << packets << " packets";
}

// A scheduler's run with no environment at all (env -i; cron sets no HOME
// either) of the installed program, whose log is the user's own: the home
// is the account's, as root and as an ordinary user, and the run unloads.
// An account whose home is "/" and a user id without an account are
// refused with a line naming them (exit 5), before anything is unloaded;
// nothing is ever written under "/". Each run has a mount namespace of its
// own, where the password database is the test's copy with the case's
// account and the home a folder of the test.
TEST_F(NormalModeTest, AnUnattendedUnloadWithoutAnEnvironmentTakesTheAccountsHome) {
    // other-users: starts programs as another user
    if (!CanRunAsOtherUsers()) GTEST_SKIP() << "an account of the test's own and another user need a test run as root";
    for (const char* p : {"/.local", "/.config"})
        if (QFileInfo::exists(QLatin1String(p))) GTEST_SKIP() << p << " exists on this machine";
    struct RemoveUnderRoot { // what a faulty run made under "/" goes again
        ~RemoveUnderRoot() {
            for (const char* p : {"/.local", "/.config"}) QDir(QLatin1String(p)).removeRecursively();
        }
    } removeUnderRoot;
    const auto [uid, gid] = FreeIds();
    ASSERT_NE(uid, 0u) << "no free user id";
    const PassableForOtherUsers passable(dir.path());
    ::chmod(QFile::encodeName(root).constData(), 0755);
    binDir = root + QStringLiteral("prefix/lib/qimexchange"); // installed: the log is the user's own
    const QString program = this->program();
    ASSERT_TRUE(CarryLibraries(binDir));
    ::chmod(QFile::encodeName(root + QStringLiteral("prefix")).constData(), 0755);
    ::chmod(QFile::encodeName(root + QStringLiteral("prefix/lib")).constData(), 0755);
    QFile passwdFile(QStringLiteral("/etc/passwd"));
    ASSERT_TRUE(passwdFile.open(QIODevice::ReadOnly));
    QByteArrayList accounts = passwdFile.readAll().split('\n');
    accounts.removeIf([](const QByteArray& line) { return line.startsWith("root:") || line.isEmpty(); });

    struct Case {
        const char* what;
        uid_t uid;
        QByteArray account; // the case's line of the password database, HOME for the case's home
        QString refusal;    // empty: the run unloads
    } cases[] = {
        {"root", 0, "root:x:0:0:root:HOME:/bin/sh", QString()},
        {"an ordinary user", uid, "qimkassa:x:UID:UID:kassa:HOME:/bin/sh", QString()},
        {"root whose home is /", 0, "root:x:0:0:root:/:/bin/sh",
         QStringLiteral("домашний каталог пользователя root в учётной записи - корневой каталог")},
        {"a user id without an account", uid, "", QStringLiteral("у пользователя с номером %1 нет учётной записи").arg(uid)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString caseRoot = root + QStringLiteral("case%1/").arg(++n);
        QDir().mkpath(caseRoot);
        const QString caseCfg = makeLoginFolder(caseRoot, 20);
        const QString home = caseRoot + QStringLiteral("home"), out = caseRoot + QStringLiteral("out");
        QDir().mkpath(home);
        QDir().mkpath(out);
        ASSERT_TRUE(QFile::copy(QStringLiteral(QIM_BIN_DIR "/../demo/platpor.pfe"), caseRoot + QStringLiteral("platpor.pfe")));
        writeConfig(caseCfg + QStringLiteral("pp.cfg"),
                    {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Выгрузка платёжных поручений")},
                     {QStringLiteral("Наименование конфигурации"), QStringLiteral("ПП тест")},
                     {QStringLiteral("Идентификатор формата"), QStringLiteral("PP_TEST")},
                     {QStringLiteral("Исполняемый модуль"), caseRoot + QStringLiteral("platpor.pfe")},
                     {QStringLiteral("Функция"), QStringLiteral("UnloadPlatPor")},
                     {QStringLiteral("Выгружать кассовые документы"), QStringLiteral("Да")},
                     {QStringLiteral("Исходящий каталог"), out},
                     {QStringLiteral("Ограничение на количество документов в пакете"), QStringLiteral("4")}});
        QByteArrayList lines = accounts;
        if (!c.account.isEmpty())
            lines << QByteArray(c.account).replace("HOME", QFile::encodeName(home)).replace("UID", QByteArray::number(c.uid));
        if (!c.account.startsWith("root:")) lines << "root:x:0:0:root:/root:/bin/sh";
        const QString passwd = caseRoot + QStringLiteral("passwd");
        writeFile(passwd, lines.join('\n') + '\n');
        ::chmod(QFile::encodeName(passwd).constData(), 0644);
        if (c.uid != 0) ChownTree(caseRoot, c.uid, gid_t(c.uid));
        ::chmod(QFile::encodeName(caseRoot).constData(), 0755);
        ::chown(QFile::encodeName(passwd).constData(), 0, 0);

        QProcess p;
        const QByteArray passwdPath = QFile::encodeName(passwd);
        const uid_t runAs = c.uid;
        p.setChildProcessModifier([passwdPath, runAs] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(passwdPath.constData(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
                ::_exit(125);
            if (runAs != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(runAs)) != 0 || ::setuid(runAs) != 0))
                ::_exit(126);
            ::umask(022);
        });
        p.setWorkingDirectory(caseRoot);
        p.start(QStringLiteral("/usr/bin/env"),
                {QStringLiteral("-i"), program, QStringLiteral("/dir=") + caseCfg, QStringLiteral("/platpor=ПП тест")});
        const ProgRun r = finish(p, 60000);
        ASSERT_TRUE(r.finished);
        ASSERT_NE(r.code, 125) << "no mount namespace here";
        const QString log = home + QStringLiteral("/.local/share/QimExchange/QimExchange.Log");
        if (c.refusal.isEmpty()) {
            EXPECT_EQ(r.code, ExitOk) << r.err.toStdString();
            EXPECT_TRUE(r.out.startsWith(QStringLiteral("Выгрузка завершена: пакетов "))) << r.out.toStdString();
            EXPECT_FALSE(QDir(out).entryList(QDir::Files).isEmpty()) << "unloaded";
            EXPECT_TRUE(QFileInfo::exists(log)) << "the log in the account's home";
        } else {
            EXPECT_EQ(r.code, ExitWriteFailed) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(c.refusal)) << r.err.toStdString();
            EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty()) << "nothing unloaded";
        }
        for (const char* under : {"/.local", "/.config"})
            EXPECT_FALSE(QFileInfo::exists(QLatin1String(under))) << under << " was written";
    }
}

// Several operating-system users of one group share the program's folder
// and its log (an administrator's group folder, mode 2775). The log the
// first run creates may be written by every member of the group, and no run
// takes that away; a log that this user cannot write (its owner closed it to
// the group) is left as it is and the run logs into the user's own data
// folder instead of failing. Run as two real users of one group when the
// test runs as root; skipped otherwise.
TEST_F(ProgramTest, AGroupSharesTheProgramLogAndAClosedLogIsLeftAlone) {
    // other-users: starts programs as another user
    if (!CanRunAsOtherUsers()) GTEST_SKIP() << "running the program as two users of one group needs root";
    constexpr gid_t kGroup = 4242;
    const auto path = [](const QString& p) { return QFile::encodeName(p); };
    const auto modeOf = [&](const QString& p) {
        struct stat st {};
        ::stat(path(p).constData(), &st);
        return st;
    };
    const PassableForOtherUsers passable(dir.path());
    binDir = root + QStringLiteral("shared");
    program();
    ASSERT_TRUE(CarryLibraries(binDir));
    ASSERT_EQ(::chown(path(binDir).constData(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(path(binDir).constData(), 02775), 0);
    const QString log = programLogFile();

    struct User {
        uid_t uid;
        QString home;
    };
    User users[2] = {{4243, root + QStringLiteral("u1/")}, {4244, root + QStringLiteral("u2/")}};
    for (const User& u : users) {
        writer(u.home + QStringLiteral("job.pfe"), u.home + QStringLiteral("job.out"), QStringLiteral("сделано"));
        ChownTree(u.home, u.uid, kGroup);
        ASSERT_EQ(::chmod(path(u.home).constData(), 0700), 0);
    }
    const auto runAs = [&](const User& u) {
        editEnvironment = homeOf(u.home);
        QFile::remove(u.home + QStringLiteral("job.out"));
        const ProgRun r = run({u.home + QStringLiteral("job.pfe"), QStringLiteral("/NODLG")}, 30000,
                              AsUser(u.uid, kGroup));
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.code, ExitOk) << "user " << u.uid << ": " << r.err.toStdString();
        EXPECT_TRUE(QFile::exists(u.home + QStringLiteral("job.out"))) << "user " << u.uid << ": the script ran";
        return r;
    };
    const QString started = QStringLiteral("Запуск скрипта: %1job.pfe");
    const QString ownLog = users[1].home + QStringLiteral("data/QimExchange/QimExchange.Log");

    runAs(users[0]);
    struct stat st = modeOf(log);
    EXPECT_EQ(int(st.st_mode & 07777), 0660) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(st.st_uid, users[0].uid);
    EXPECT_EQ(st.st_gid, kGroup) << "the group of the folder";
    runAs(users[1]);
    runAs(users[0]);
    runAs(users[1]);
    EXPECT_EQ(int(modeOf(log).st_mode & 07777), 0660) << "no run takes the group's rights away";
    EXPECT_EQ(programLog().count(started.arg(users[1].home)), 2) << programLog().toStdString();
    EXPECT_EQ(programLog().count(started.arg(users[0].home)), 2);
    EXPECT_FALSE(QFile::exists(ownLog));

    // its owner closes the log to the group: the other user's run logs into its own folder
    ASSERT_EQ(::chmod(path(log).constData(), 0640), 0);
    runAs(users[1]);
    EXPECT_EQ(int(modeOf(log).st_mode & 07777), 0640);
    EXPECT_EQ(programLog().count(started.arg(users[1].home)), 2);
    QFile own(ownLog);
    ASSERT_TRUE(own.open(QIODevice::ReadOnly)) << "the user's own log";
    EXPECT_TRUE(rtl::Cp1251ToString(own.readAll()).contains(started.arg(users[1].home)));
    EXPECT_EQ(modeOf(ownLog).st_uid, users[1].uid);
}

// What a live connection of another process to a database holds while it
// uses the database's side files, for as long as this lives: a shared lock
// on the database (a read lock on the lock bytes after its first gigabyte,
// as the engine takes it), held by a child process.
class ConnectionStandIn {
public:
    explicit ConnectionStandIn(const QString& db) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        const QByteArray name = QFile::encodeName(db);
        std::fflush(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(name.constData(), O_RDONLY);
            struct flock lock {};
            lock.l_type = F_RDLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = 0x40000002; // the shared range, after the pending and reserved bytes
            lock.l_len = 510;
            if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) ::_exit(1);
            const char held = 1;
            if (::write(ready[1], &held, 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char held = 0;
        EXPECT_EQ(::read(ready[0], &held, 1), 1) << "the shared lock is held";
        ::close(ready[0]);
    }
    ~ConnectionStandIn() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    ConnectionStandIn(const ConnectionStandIn&) = delete;
    ConnectionStandIn& operator=(const ConnectionStandIn&) = delete;

private:
    pid_t m_pid = -1;
};

// The README's shared log as a new administrator sets it up: a folder of its
// own for the log and, before any run, the log's name beside the program
// linked to a log there that does not exist yet. The first run creates the
// log where the link leads; the next runs write to it; a log past the limit
// is trimmed where it lies at the next start; the link stays, and no log
// appears beside the program or in a user's own folder. Run as root, the
// folder is the group's (2770) and the runs are two members' and root's own,
// after which the members still write the group's log.
TEST_F(ProgramTest, TheSharedLogOfTheReadme) {
    // other-users: starts programs as another user
    const QString bin = root + QStringLiteral("bin");
    program();
    const QString logs = root + QStringLiteral("var/log/qimexchange");
    ASSERT_TRUE(QDir().mkpath(logs));
    // the folders on the way are open to all, as the system's are, whatever the test's umask
    for (const char* d : {"var", "var/log"}) ::chmod(QFile::encodeName(root + QLatin1String(d)).constData(), 0755);
    const QString shared = logs + QStringLiteral("/QimExchange.Log"), link = programLogFile();
    ASSERT_TRUE(QFile::link(shared, link));
    const bool group = CanRunAsOtherUsers();
    constexpr gid_t kGroup = 4272;
    struct Runner {
        const char* who;
        uid_t uid;
        QString home;
    };
    std::vector<Runner> runners;
    std::unique_ptr<PassableForOtherUsers> passable;
    if (group) {
        passable = std::make_unique<PassableForOtherUsers>(dir.path());
        ASSERT_TRUE(CarryLibraries(bin));
        ASSERT_EQ(::chown(QFile::encodeName(logs).constData(), 0, kGroup), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(logs).constData(), 02770), 0);
        runners = {{"the first member", 4273, root + QStringLiteral("u1/")},
                   {"the second member", 4274, root + QStringLiteral("u2/")}};
    } else {
        runners = {{"this user", ::geteuid(), root + QStringLiteral("u1/")}};
    }
    for (const Runner& u : runners) {
        ASSERT_TRUE(QDir().mkpath(u.home));
        writer(u.home + QStringLiteral("job.pfe"), u.home + QStringLiteral("job.out"), QStringLiteral("сделано"));
        ::chmod(QFile::encodeName(u.home + QStringLiteral("job.pfe")).constData(), 0644);
        if (group) ChownTree(u.home, u.uid, kGroup);
    }
    const auto runAs = [&](const Runner* u) {
        const QString home = u ? u->home : root + QStringLiteral("r/");
        editEnvironment = homeOf(home);
        const ProgRun r = run({home + QStringLiteral("job.pfe")}, 30000,
                              u && group ? AsUser(u->uid, kGroup) : std::function<void()>());
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.code, 0) << (u ? u->who : "root") << ": " << r.err.toStdString();
        // no log of the user's own, the link as the administrator made it
        EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("data/QimExchange/QimExchange.Log")))
            << (u ? u->who : "root");
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << (u ? u->who : "root");
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), shared) << (u ? u->who : "root");
        QFile f(shared);
        return f.open(QIODevice::ReadOnly) ? rtl::Cp1251ToString(f.readAll()) : QString();
    };
    const QString started = QStringLiteral("Запуск скрипта: ");
    // the first run creates the log where the link leads
    QString log = runAs(&runners[0]);
    EXPECT_TRUE(log.contains(started + runners[0].home)) << log.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(shared).constData(), &st), 0);
    if (group) {
        EXPECT_EQ(st.st_gid, kGroup) << "the group's log";
        EXPECT_EQ(st.st_mode & 0777, 0660u);
    }
    // every member writes it
    log = runAs(&runners.back());
    EXPECT_TRUE(log.contains(started + runners[0].home) && log.contains(started + runners.back().home))
        << log.toStdString();
    // past the limit: trimmed where it lies by the next run, a member's and root's alike
    std::vector<const Runner*> trimmers{&runners.back()};
    if (group) trimmers.push_back(nullptr);
    for (const Runner* u : trimmers) {
        {
            QFile f(shared);
            ASSERT_TRUE(f.resize(50000128 + 128));
        }
        if (!u) {
            ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("r")));
            writer(root + QStringLiteral("r/job.pfe"), root + QStringLiteral("r/job.out"), QStringLiteral("сделано"));
        }
        log = runAs(u);
        EXPECT_LT(QFileInfo(shared).size(), 100000) << (u ? u->who : "root");
        EXPECT_TRUE(log.contains(started + (u ? u->home : root + QStringLiteral("r/")))) << log.toStdString();
    }
    if (group) {
        // after root's run the log is still the group's: a member writes it
        ASSERT_EQ(::stat(QFile::encodeName(shared).constData(), &st), 0);
        EXPECT_EQ(st.st_gid, kGroup);
        EXPECT_EQ(st.st_mode & 0777, 0660u);
        log = runAs(&runners[0]);
        EXPECT_TRUE(log.contains(started + runners[0].home)) << log.toStdString();
    }
    // nothing but the link beside the program
    EXPECT_EQ(QDir(bin).entryList({QStringLiteral("QimExchange.Log*")}, QDir::AllEntries | QDir::System),
              QStringList{QStringLiteral("QimExchange.Log")});
}

// Three operating-system users and one stand-in database: two of its group
// (the folder 2770 is the group's, the database the first user's) and one
// outside it, each with his own settings, each with the umask 022. Run as
// those users when the test runs as root; skipped otherwise.
class SharedDatabase : public ProgramTest {
    // other-users: starts programs as another user
protected:
    static constexpr gid_t kGroup = 4262;
    struct User {
        uid_t uid;
        gid_t gid;
        QString home;
    };

    void SetUp() override {
        if (!CanRunAsOtherUsers()) GTEST_SKIP() << "running the program as several users needs root";
        ProgramTest::SetUp();
        passable = std::make_unique<PassableForOtherUsers>(dir.path());
        ASSERT_TRUE(CarryLibraries(root + QStringLiteral("bin")));
        shared = root + QStringLiteral("shared");
        db = shared + QStringLiteral("/server.sqlite");
        QDir().mkpath(shared);
        {
            auto server = qimserver::StandInServer::open(db);
            qimserver::DemoOptions o;
            o.payOrders = 1;
            qimserver::createDemoData(*server, o);
            server.reset();
            qimserver::StandInServer::release(db);
        }
        users = {User{4263, kGroup, root + QStringLiteral("u1/")}, User{4264, kGroup, root + QStringLiteral("u2/")},
                 User{4265, 4266, root + QStringLiteral("u3/")}};
        for (const User& u : users) {
            QDir().mkpath(u.home + QStringLiteral("cfg"));
            writeFile(u.home + QStringLiteral("cfg/Qim2Clnt.ini"),
                      rtl::StringToCp1251(QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\n"
                                                         "user=demo\r\npassword=demo\r\n")
                                              .arg(db)));
            ASSERT_EQ(::chmod(name(u.home + QStringLiteral("cfg/Qim2Clnt.ini")), 0600), 0);
            writer(u.home + QStringLiteral("job.pfe"), u.home + QStringLiteral("job.out"), QStringLiteral("сделано"));
            // a job that says it runs (logged in) and waits until it is let go
            compileModule(u.home + QStringLiteral("hold.pfe"),
                          QStringLiteral("var L: TStringList; I: Integer;\nbegin\n  L := TStringList.Create;\n"
                                         "  L.Text := 'идёт';\n  L.SaveToFile('%1held');\n  I := 0;\n"
                                         "  while not FileExists('%1go') and (I < 600) do begin Sleep(100); "
                                         "I := I + 1; end;\n  L.SaveToFile('%1job.out');\n  L.Free;\nend.")
                              .arg(u.home));
            ChownTree(u.home, u.uid, u.gid);
            ASSERT_EQ(::chmod(name(u.home), 0700), 0);
        }
        ASSERT_EQ(::chown(name(shared), 0, kGroup), 0);
        ASSERT_EQ(::chmod(name(shared), 02770), 0);
        ASSERT_EQ(::chown(name(db), users[0].uid, kGroup), 0);
        ASSERT_EQ(::chmod(name(db), 0660), 0);
    }

    static const char* name(const QString& p) {
        static thread_local QByteArray n;
        n = QFile::encodeName(p);
        return n.constData();
    }
    std::unique_ptr<QProcess> startAs(const User& u, const char* module = "job.pfe") {
        editEnvironment = homeOf(u.home);
        return start({QStringLiteral("/dir=") + u.home + QStringLiteral("cfg"), QStringLiteral("/EXECSCRIPT"),
                      QStringLiteral("/FILE=") + u.home + QLatin1String(module), QStringLiteral("/NODLG")},
                     AsUser(u.uid, u.gid));
    }
    // The user's run of his job, which logs in first.
    void logsIn(const User& u) {
        const ProgRun r = finish(*startAs(u));
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.code, ExitOk) << "user " << u.uid << ": " << r.err.toStdString();
        EXPECT_EQ(r.out, QStringLiteral("Скрипт %1job.pfe выполнен: пакетов 0, документов 0, файлов 1\n").arg(u.home))
            << "user " << u.uid << ": " << r.err.toStdString();
    }
    // What the user's refused run said.
    QString refused(const User& u) {
        const ProgRun r = finish(*startAs(u));
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.code, ExitLogin) << "user " << u.uid << ": " << r.err.toStdString();
        // the reason in the system's language (the engine's words are English)
        const qsizetype at = r.err.indexOf(QStringLiteral("Вход не выполнен: "));
        EXPECT_GE(at, 0) << r.err.toStdString();
        const QString reason = r.err.mid(at).section(u'\n', 0, 0);
        for (const char* english : {"readonly", "attempt", "unable", "Permission", "denied"})
            EXPECT_FALSE(reason.contains(QLatin1String(english))) << r.err.toStdString();
        return r.err;
    }
    QStringList folder() const { return filefaults::FolderNames(shared); }
    // A run of the first user, while the database is his alone (640), writes
    // a row and is killed before the row reaches the database: the row is
    // in the log it leaves. The database is the group's again afterwards.
    void killedWriterLeavesALog() {
        ASSERT_EQ(::chmod(name(db), 0640), 0);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            sqlite3* h = nullptr;
            if (::setgroups(0, nullptr) != 0 || ::setgid(kGroup) != 0 || ::setuid(users[0].uid) != 0) ::_exit(1);
            ::umask(022);
            if (sqlite3_open_v2(name(db), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
                sqlite3_exec(h,
                             "PRAGMA wal_autocheckpoint=0; CREATE TABLE IF NOT EXISTS Kept(X); "
                             "INSERT INTO Kept VALUES (42)",
                             nullptr, nullptr, nullptr) != SQLITE_OK)
                ::_exit(2);
            ::kill(::getpid(), SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        ASSERT_GT(QFileInfo(db + QStringLiteral("-wal")).size(), 0);
        ASSERT_EQ(::chmod(name(db), 0660), 0);
    }
    // The killed run's row is in the database.
    void expectKilledWritersRow() {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open_v2(name(db), &h, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_stmt* q = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(h, "SELECT X FROM Kept", -1, &q, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
        EXPECT_EQ(sqlite3_step(q), SQLITE_ROW) << "the killed run's row";
        EXPECT_EQ(sqlite3_column_int(q, 0), 42);
        sqlite3_finalize(q);
        sqlite3_close(h);
    }

    std::unique_ptr<PassableForOtherUsers> passable;
    QString shared, db;
    std::vector<User> users;
};

// What a member puts at the group database's name or at one of its side
// files (a link to the user's private database or file, a pipe) is refused
// at the login with words naming it: no link is followed, no pipe waited on
// (each run ends by itself), the private files keep their bytes, and the
// user's next run after the member's file is gone logs in.
TEST_F(SharedDatabase, WhatAMemberPutsAtAFileOfTheDatabaseIsRefusedAndNamed) {
    const User& victim = users[0];
    const User& member = users[1];
    const QString privateDb = victim.home + QStringLiteral("private.sqlite");
    const QString secret = victim.home + QStringLiteral("secret.txt");
    ASSERT_TRUE(QFile::copy(db, privateDb));
    writeFile(secret, QByteArray(70000, 's'));
    for (const QString& f : {privateDb, secret}) {
        ASSERT_EQ(::chown(name(f), victim.uid, victim.gid), 0);
        ASSERT_EQ(::chmod(name(f), 0600), 0);
    }
    const QByteArray privateBytes = filefaults::ReadAll(privateDb), secretBytes = filefaults::ReadAll(secret);
    const struct {
        const char* name;
        const char* at; // "" the database itself
        bool pipe;      // else a link
        const char* says;
    } cases[] = {
        {"link for the database", "", false, "символическая ссылка пользователя"},
        {"pipe for the database", "", true, "это не обычный файл, на его месте именованный канал (FIFO)"},
        {"pipe for the log", "-wal", true, "именованный канал (FIFO)"},
        {"pipe for the index", "-shm", true, "именованный канал (FIFO)"},
        {"pipe for the journal", "-journal", true, "именованный канал (FIFO)"},
        {"link for the log", "-wal", false, "символическая ссылка пользователя"},
        {"link for the journal", "-journal", false, "символическая ссылка пользователя"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString at = db + QLatin1String(c.at);
        const QString away = db + QStringLiteral(".away");
        if (!*c.at) {
            ASSERT_EQ(::rename(name(db), name(away)), 0);
        }
        ASSERT_TRUE(c.pipe ? ::mkfifo(name(at), 0660) == 0 : QFile::link(*c.at ? secret : privateDb, at));
        ASSERT_EQ(::lchown(name(at), member.uid, kGroup), 0);
        const ProgRun r = finish(*startAs(victim));
        EXPECT_TRUE(r.finished) << "the run waits";
        EXPECT_EQ(r.code, ExitLogin) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Вход не выполнен: QIM-0001")) &&
                    r.err.contains(QStringLiteral("\"") + at + u'"') && r.err.contains(QString::fromUtf8(c.says)))
            << r.err.toStdString();
        EXPECT_EQ(filefaults::ReadAll(privateDb), privateBytes);
        EXPECT_EQ(filefaults::ReadAll(secret), secretBytes);
        ASSERT_EQ(::unlink(name(at)), 0);
        if (!*c.at) {
            ASSERT_EQ(::rename(name(away), name(db)), 0);
        }
        logsIn(victim);
    }
}

// A user whom the modes let only read the database, or not even reach it,
// is refused before anything is made beside it, and is told what he lacks
// and what to ask for; the database's owner logs in after him as before.
TEST_F(SharedDatabase, AUserWhoMayNotWriteIsRefusedAndLeavesNothing) {
    const QString readOnly =
        QStringLiteral("Вход не выполнен: QIM-0001 База данных сервера доступна только для чтения: \"%1\", %2. Для "
                       "работы с ней нужно право записи в файл базы данных и в его каталог: попросите его у "
                       "администратора");
    const QString noAccess = QStringLiteral("Вход не выполнен: QIM-0001 Нет доступа к файлу базы данных %1сервера: "
                                            "\"%2\" (Отказано в доступе)");
    const struct {
        const char* name;
        int user;
        mode_t folderMode, dbMode;
        QString says;
    } cases[] = {
        {"a reader of the group", 1, 02770, 0640, readOnly.arg(db, QStringLiteral("нет права записи в файл базы данных"))},
        {"a folder the group may only read", 1, 02750, 0660,
         readOnly.arg(db, QStringLiteral("нет права записи в каталог базы данных \"%1\"").arg(shared))},
        {"a user outside the group", 2, 02770, 0660, noAccess.arg(QStringLiteral("локального "), db)},
        {"a user outside the group, the folder open", 2, 02775, 0660, noAccess.arg(QString(), db)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(name(shared), c.folderMode), 0);
        ASSERT_EQ(::chmod(name(db), c.dbMode), 0);
        const QString err = refused(users[size_t(c.user)]);
        EXPECT_TRUE(err.contains(c.says)) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("Не найден"))) << err.toStdString();
        EXPECT_EQ(folder(), QStringList{QStringLiteral("server.sqlite")});
        ASSERT_EQ(::chmod(name(shared), 02770), 0);
        logsIn(users[0]);
    }
    EXPECT_EQ(folder(), QStringList{QStringLiteral("server.sqlite")}) << "the last run to leave removes its side files";
}

// A side file that a run ended before it gave the file the database's mode
// left behind (killed, a power cut; the umask of its user), or that a reader
// made: no connection uses the database, so the next user who may write it
// replaces the file and logs in. A log with content keeps what it holds:
// here a run of the first user while the database was his alone (640) wrote
// a row and was killed before it could write it into the database, and then
// the database was given to the group.
TEST_F(SharedDatabase, ASideFileARunLeftBehindRefusesNoUserWhoMayWrite) {
    const struct {
        const char* name;
        QStringList files; // made empty, the first user's
        mode_t mode;
        bool killedWriter;
    } cases[] = {
        {"log", {QStringLiteral("-wal")}, 0640, false},
        {"index", {QStringLiteral("-shm")}, 0640, false},
        {"both, unreadable", {QStringLiteral("-wal"), QStringLiteral("-shm")}, 0600, false},
        {"a killed writer's log with a row", {}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& side : c.files) {
            QFile f(db + side);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.close();
            ASSERT_EQ(::chown(name(db + side), users[0].uid, kGroup), 0);
            ASSERT_EQ(::chmod(name(db + side), c.mode), 0);
        }
        if (c.killedWriter) {
            ASSERT_NO_FATAL_FAILURE(killedWriterLeavesALog());
            // copies of that log which replacements killed on their way left behind, one under
            // each process id the next runs may get (ids wrap): none keeps the next from its copy
            QFile last(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
            const qint64 next = last.open(QIODevice::ReadOnly) ? last.readAll().trimmed().toLongLong() + 1 : 2;
            for (qint64 pid = next; pid < next + 200; ++pid) {
                const QString copy = shared + QStringLiteral("/.server.sqlite-wal.%1.tmp").arg(pid);
                writeFile(copy, "a part of a copy");
                ASSERT_EQ(::chown(name(copy), users[0].uid, kGroup), 0);
                ASSERT_EQ(::chmod(name(copy), 0600), 0);
            }
        }
        logsIn(users[1]);
        logsIn(users[0]);
        EXPECT_EQ(folder(), QStringList{QStringLiteral("server.sqlite")});
        if (c.killedWriter) expectKilledWritersRow();
    }
}

// A log a killed run left behind that this user may not even read: the run
// is refused naming the file and the reason in Russian, and the log is kept
// for its owner, whose next run brings its row into the database; after
// that the user logs in.
TEST_F(SharedDatabase, AStaleLogTheUserCannotReadIsNamed) {
    ASSERT_NO_FATAL_FAILURE(killedWriterLeavesALog());
    ASSERT_EQ(::chmod(name(db + QStringLiteral("-wal")), 0600), 0);
    const QString err = refused(users[1]);
    EXPECT_TRUE(err.contains(QStringLiteral("не удалось прочитать файл журнала \"%1-wal\", оставленный прерванной "
                                            "работой с базой данных: Отказано в доступе")
                                 .arg(db)))
        << err.toStdString();
    EXPECT_GT(QFileInfo(db + QStringLiteral("-wal")).size(), 0) << "the log is kept";
    logsIn(users[0]);
    logsIn(users[1]);
    EXPECT_EQ(folder(), QStringList{QStringLiteral("server.sqlite")});
    expectKilledWritersRow();
}

// A side file that a live run uses is never touched, whatever its mode: the
// first user's run is logged in and holds the database while its log or its
// index is one the second user may only read. The second user is refused
// and told what is wanted; the file stays the same file, and the first run
// goes on and ends well.
TEST_F(SharedDatabase, ASideFileInUseIsNeverTouched) {
    for (const char* side : {"-wal", "-shm"}) {
        SCOPED_TRACE(side);
        const User& first = users[0];
        QFile::remove(first.home + QStringLiteral("go"));
        QFile::remove(first.home + QStringLiteral("held"));
        const auto holder = startAs(first, "hold.pfe");
        for (int i = 0; i < 600 && !QFile::exists(first.home + QStringLiteral("held")); ++i)
            if (holder->waitForFinished(100)) break;
        ASSERT_TRUE(QFile::exists(first.home + QStringLiteral("held"))) << finish(*holder).err.toStdString();
        const QString file = db + QLatin1String(side);
        struct stat before {};
        ASSERT_EQ(::stat(name(file), &before), 0);
        ASSERT_EQ(::chmod(name(file), 0640), 0);

        const QString err = refused(users[1]);
        EXPECT_TRUE(err.contains(QStringLiteral("База данных сервера доступна только для чтения: "
                                                "для записи нужно право записи в файл базы данных, в его каталог и "
                                                "в его файлы \"-wal\" и \"-shm\"; попросите его у администратора. "
                                                "Файл базы данных: \"") +
                                 db + QLatin1Char('"')))
            << err.toStdString();
        struct stat after {};
        ASSERT_EQ(::stat(name(file), &after), 0) << "the file in use stays";
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, first.uid);

        writeFile(first.home + QStringLiteral("go"), "");
        const ProgRun r = finish(*holder);
        EXPECT_EQ(r.code, ExitOk) << r.err.toStdString();
        EXPECT_EQ(r.out, QStringLiteral("Скрипт %1hold.pfe выполнен: пакетов 0, документов 0, файлов 2\n").arg(first.home))
            << r.err.toStdString();
        logsIn(users[1]);
    }
}

// Several operating-system users of one group share the local server's
// database: a group folder with the setgid bit (2770), the database 660, and
// each user with the umask 022. The engine creates the database's side files
// (the log "-wal" and its index "-shm") under its creator's umask (640) and
// gives them the database's mode right after; a second user's run that opens
// one of them in that moment still logs in. Here the moment is held still:
// while the first user's connection lives (its lock on the database), the
// side file stays 640 and empty, as that connection leaves it, until the
// second user's run has opened it, then it gets its mode. Then both
// users start at the same moment, again and again, and every run logs in. A
// user who may not write the database still hears so. Run as two real users
// of one group when the test runs as root; skipped otherwise.
TEST_F(ProgramTest, UsersOfOneGroupLogInToOneDatabaseWhateverTheirUmask) {
    // other-users: starts programs as another user
    if (!CanRunAsOtherUsers()) GTEST_SKIP() << "running the program as two users of one group needs root";
    constexpr gid_t kGroup = 4252;
    const auto path = [](const QString& p) { return QFile::encodeName(p); };
    const PassableForOtherUsers passable(dir.path());
    ASSERT_TRUE(CarryLibraries(root + QStringLiteral("bin")));
    const QString shared = root + QStringLiteral("shared");
    QDir().mkpath(shared);
    ASSERT_EQ(::chown(path(shared).constData(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(path(shared).constData(), 02770), 0);
    const QString db = shared + QStringLiteral("/server.sqlite");
    {
        auto server = qimserver::StandInServer::open(db);
        qimserver::DemoOptions o;
        o.payOrders = 5;
        qimserver::createDemoData(*server, o);
        server.reset();
        qimserver::StandInServer::release(db);
    }
    ASSERT_EQ(::chown(path(db).constData(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(path(db).constData(), 0660), 0);

    struct User {
        uid_t uid;
        QString home;
    };
    const User users[2] = {{4253, root + QStringLiteral("u1/")}, {4254, root + QStringLiteral("u2/")}};
    for (const User& u : users) {
        QDir().mkpath(u.home + QStringLiteral("cfg"));
        const QString ini = u.home + QStringLiteral("cfg/Qim2Clnt.ini");
        writeFile(ini, rtl::StringToCp1251(QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\n"
                                                          "user=demo\r\npassword=demo\r\n")
                                               .arg(db)));
        ASSERT_EQ(::chmod(path(ini).constData(), 0600), 0);
        writer(u.home + QStringLiteral("job.pfe"), u.home + QStringLiteral("job.out"), QStringLiteral("сделано"));
        ChownTree(u.home, u.uid, kGroup);
        ASSERT_EQ(::chmod(path(u.home).constData(), 0700), 0);
    }
    const auto startAs = [&](const User& u) {
        editEnvironment = homeOf(u.home);
        return start({QStringLiteral("/dir=") + u.home + QStringLiteral("cfg"), QStringLiteral("/EXECSCRIPT"),
                      QStringLiteral("/FILE=") + u.home + QStringLiteral("job.pfe"), QStringLiteral("/NODLG")},
                     AsUser(u.uid, kGroup));
    };
    const auto loggedIn = [&](const User& u, const ProgRun& r) {
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.code, ExitOk) << "user " << u.uid << ": " << r.err.toStdString();
        EXPECT_EQ(r.out, QStringLiteral("Скрипт %1job.pfe выполнен: пакетов 0, документов 0, файлов 1\n").arg(u.home))
            << "user " << u.uid << ": " << r.err.toStdString();
    };

    for (const char* side : {"-wal", "-shm"}) {
        SCOPED_TRACE(side);
        const QString file = db + QLatin1String(side);
        const ConnectionStandIn creator(db); // the first user's run is alive in that moment
        QFile::remove(db + QStringLiteral("-wal")); // a failed case's leftovers
        QFile::remove(db + QStringLiteral("-shm"));
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        ASSERT_EQ(::chown(path(file).constData(), users[0].uid, kGroup), 0);
        ASSERT_EQ(::chmod(path(file).constData(), 0640), 0);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, path(file).constData(), IN_OPEN), 0);
        const auto second = startAs(users[1]);
        bool opened = false;
        for (int i = 0; i < 600 && !opened; ++i) {
            pollfd pfd{watch, POLLIN, 0};
            opened = ::poll(&pfd, 1, 100) > 0;
            if (!opened && second->waitForFinished(0)) break;
        }
        ::close(watch);
        EXPECT_TRUE(opened) << "the second user's run opens the side file";
        ASSERT_EQ(::chmod(path(file).constData(), 0660), 0); // what its creator does next
        loggedIn(users[1], finish(*second));
    }

    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const auto first = startAs(users[0]);
        const auto second = startAs(users[1]);
        loggedIn(users[0], finish(*first));
        loggedIn(users[1], finish(*second));
    }

    // a user whom the database's mode lets only read it
    ASSERT_EQ(::chmod(path(db).constData(), 0640), 0);
    const ProgRun r = finish(*startAs(users[1]));
    EXPECT_EQ(r.code, ExitLogin) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Вход не выполнен: QIM-0001 База данных сервера доступна только для чтения")))
        << r.err.toStdString();
}

// Modes with windows started where no display can be opened end at once
// with one Russian line and a code of their own, not with Qt's abort.
TEST_F(ProgramTest, WindowsWithoutADisplayEndWithOneLine) {
    writeFile(root + QStringLiteral("a.pfs"), "begin end.");
    writeFile(root + QStringLiteral("a.cfg"), "<ROOT Version=\"2.0\"/>");
    const QString runtime = staleWaylandDisplay();
    // set, but nothing answers there
    const std::string silent = unusedXDisplay().toStdString();
    const std::string silentXcb = silent + " xcb";
    const struct {
        const char* display; // "": none set
        QStringList args;
        const char* wayland = ""; // a Wayland display set
    } cases[] = {
        {"", {}},
        {"", {root + QStringLiteral("a.pfs")}},
        {"", {root + QStringLiteral("a.cfg")}},
        {silent.c_str(), {}},
        {silentXcb.c_str(), {}}, // the same with the X11 platform asked for by name
        {"", {}, "wayland-0"}, // a compositor's socket left behind, nobody answers there
        {"", {root + QStringLiteral("a.pfs")}, "wayland-0"},
        {"", {}, "wayland-1"}, // a name without a socket
    };
    for (const auto& c : cases) {
        editEnvironment = [&c, &runtime](QProcessEnvironment& env) {
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
            env.remove(QStringLiteral("DISPLAY"));
            const QStringList display = QString::fromLatin1(c.display).split(u' ', Qt::SkipEmptyParts);
            if (!display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display[0]);
            if (display.size() > 1) env.insert(QStringLiteral("QT_QPA_PLATFORM"), display[1]);
            if (*c.wayland) env.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLatin1(c.wayland));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        };
        const ProgRun r = run(c.args);
        std::string what = c.display; // appended: GCC 12 at -O3 warns falsely (-Wrestrict) on "" + std::string
        what.append(" ").append(c.args.join(u' ').toStdString()).append(" ").append(c.wayland);
        ASSERT_TRUE(r.finished) << what;
        EXPECT_EQ(r.code, ExitNoDisplay) << what << "\n" << r.err.toStdString();
        const QStringList lines = r.err.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << what << "\n" << r.err.toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Нет экрана: "))) << lines[0].toStdString();
        // a display that is set but does not answer is named, not asked for
        if (*c.display) {
            EXPECT_TRUE(lines[0].contains(QStringLiteral("дисплей %1 (переменная DISPLAY) не отвечает")
                                              .arg(QString::fromLatin1(c.display).section(u' ', 0, 0))) &&
                        !lines[0].contains(QStringLiteral("задайте DISPLAY")))
                << lines[0].toStdString();
        }
    }
}

// A run-time error of the script engine reaches the operator in Russian,
// with the module and the line where the script stopped; a script's own
// message stays as the script wrote it.
TEST_F(ProgramTest, ARunTimeErrorOfAScriptIsSaidWithItsPlace) {
    const struct {
        QString body;
        QString expected;
    } cases[] = {
        {QStringLiteral("  A := 0;\n  A := 1 div A;"), QStringLiteral("(строка 5, позиция 3): деление на ноль")},
        {QStringLiteral("  L := nil;\n  L.Add('x');"),
         QStringLiteral("(строка 5, позиция 3): обращение к члену ADD несуществующего объекта (nil)")},
        {QStringLiteral("  L := TStringList.Create;\n  try\n    L.Delete(3);\n  finally\n    L.Free;\n  end;"),
         QStringLiteral("(строка 6, позиция 5): индекс списка вне границ (3)")},
    };
    const QString module = root + QStringLiteral("fails.pfe");
    for (const auto& c : cases) {
        compileModule(module, QStringLiteral("var A: Integer;\n    L: TStringList;\nbegin\n") + c.body +
                                  QStringLiteral("\nend."));
        const ProgRun r = run({module, QStringLiteral("/NODLG")});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.code, ExitFailed);
        EXPECT_EQ(r.err.trimmed(), QStringLiteral("Ошибка выполнения скрипта ") + module + QLatin1Char(' ') + c.expected)
            << r.err.toStdString();
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
