// The real program, started where the display the environment names does not
// answer: a Wayland compositor that is stopped or hung (its socket listens and
// never answers), one that closes every connection, and a socket left behind
// by a compositor that has ended; each alone and beside an X display that
// answers; and an X server that is stopped or whose connection hangs. Every run that ends by itself ends with its summary, every mode
// with windows opens on X or says that there is no screen; none waits.
#include "LoginFolder.h"
#include "ProgramCopy.h"

#include "../../../platform/rtl/tests/FakeCompositor.h"
#include "../../../platform/rtl/tests/FakeXServer.h"
#include "../../../platform/rtl/tests/ChildEnvironment.h"

#include "exchange/shell/ExitCodes.h"
#include "rtl/Display.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace shelltest;
using namespace qimexch;
using testsupport::FakeCompositor;
using testsupport::FakeXServer;

void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

namespace {

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + QStringLiteral("/");
        cfg = makeLoginFolder(root, 20);
        QDir().mkpath(root + QStringLiteral("out"));
        QDir().mkpath(cfg + QStringLiteral("in"));
        writeConfig(cfg + QStringLiteral("pp.cfg"),
                    {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Выгрузка платёжных поручений")},
                     {QStringLiteral("Наименование конфигурации"), QStringLiteral("ПП тест")},
                     {QStringLiteral("Идентификатор формата"), QStringLiteral("PP_TEST")},
                     {QStringLiteral("Исполняемый модуль"), QStringLiteral(QIM_BIN_DIR "/../demo/platpor.pfe")},
                     {QStringLiteral("Функция"), QStringLiteral("UnloadPlatPor")},
                     {QStringLiteral("Выгружать кассовые документы"), QStringLiteral("Да")},
                     {QStringLiteral("Исходящий каталог"), root + QStringLiteral("out")}});
        writeDemoLoadConfig(cfg);
        compileModule(root + QStringLiteral("after.pfe"), QStringLiteral("begin\nend."));
        writeFile(root + QStringLiteral("hello.pfs"), "begin\n  ShowMessage('ok');\nend.\n");
        runtime = root + QStringLiteral("run");
        QDir().mkpath(runtime);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
    }

    // A run of the program (or of the tool named) in the environment of a
    // desktop session whose Wayland display is wayland, with the X display
    // x ("" for none).
    ProgRun run(const QString& wayland, const QString& x, const QStringList& args,
                const QString& tool = QString(), int timeoutMs = 60000) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_SOCKET"));
        if (!x.isEmpty()) env.insert(QStringLiteral("DISPLAY"), x);
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), wayland);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("QIM_REGISTRY_FILE"), root + QStringLiteral("registry.xml"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("xdg"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("data"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("state"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(root);
        p.start(tool.isEmpty() ? ProgramCopy(root + QStringLiteral("bin")) : QStringLiteral(QIM_BIN_DIR "/") + tool,
                args);
        ProgRun r = FinishRun(p, timeoutMs);
        if (p.exitStatus() != QProcess::NormalExit) r.code = -1;
        return r;
    }

    // The unattended unload, load and script, and fsrun -L, with the displays
    // given: each ends by itself with its summary, saying nothing else (the
    // first unload finds the orders, the later ones none).
    void expectUnattendedRunsEnd(const QString& wayland, const QString& x, const std::string& where,
                                 int timeoutMs = 60000) {
        const struct {
            QStringList args;
            QString says; // how standard output starts
        } unattended[] = {
            {{QStringLiteral("/dir=") + cfg, QStringLiteral("/platpor=ПП тест")}, QStringLiteral("Выгрузка ")},
            {{QStringLiteral("/dir=") + cfg, QStringLiteral("/mainload=Выписки тест")},
             QStringLiteral("Загрузка не выполнялась: нет файлов для загрузки")},
            {{QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
              QStringLiteral("/FILE=") + root + QStringLiteral("after.pfe"), QStringLiteral("/NODLG")},
             QStringLiteral("Скрипт ") + root + QStringLiteral("after.pfe выполнен: ")},
        };
        for (const auto& u : unattended) {
            const ProgRun r = run(wayland, x, u.args, QString(), timeoutMs);
            const std::string what = where + " " + u.args.join(u' ').toStdString();
            ASSERT_NE(r.code, -1) << what << ": the run waits for ever";
            EXPECT_EQ(r.code, ExitOk) << what << "\n" << r.err.toStdString();
            EXPECT_EQ(r.err, QString()) << what;
            EXPECT_EQ(r.out.count(u'\n'), 1) << what << "\n" << r.out.toStdString();
            EXPECT_TRUE(r.out.startsWith(u.says)) << what << "\n" << r.out.toStdString();
        }
        const ProgRun r = run(wayland, x, {QStringLiteral("-L"), root + QStringLiteral("hello.pfs")},
                              QStringLiteral("fsrun"), timeoutMs);
        ASSERT_NE(r.code, -1) << where << " fsrun -L: the run waits for ever";
        EXPECT_EQ(r.code, 0) << where << " fsrun -L\n" << r.err.toStdString();
        EXPECT_EQ(r.out, QStringLiteral("ok\n")) << where << " fsrun -L";
        EXPECT_EQ(r.err, QString()) << where << " fsrun -L";
    }

    QTemporaryDir dir;
    QString root, cfg, runtime;
};

// No mode waits for a Wayland display that does not answer, and no line of
// Qt's reaches the operator: the unattended unload, load and script end by
// themselves with their summaries (offscreen, or on the X display beside),
// fsrun -L runs its script, and a mode with windows opens on X or says that
// there is no screen.
TEST_F(DisplayTest, AWaylandDisplayThatDoesNotAnswerStopsNoMode) {
    if (!rtl::WaylandPlatformInstalled())
        GTEST_SKIP() << "Qt's Wayland plugin is not installed (scripts/setup installs qt6-wayland)";
    const FakeCompositor silent(runtime + QStringLiteral("/wayland-silent"), FakeCompositor::Silent);
    const FakeCompositor closing(runtime + QStringLiteral("/wayland-closes"), FakeCompositor::Closing);
    const FakeCompositor stale(runtime + QStringLiteral("/wayland-stale"), FakeCompositor::Stale);
    for (const FakeCompositor* c : {&silent, &closing, &stale}) ASSERT_TRUE(c->ready());
    const QString missing = root + QStringLiteral("missing.pfs");

    const auto check = [&](const QString& x) {
        for (const char* wayland : {"wayland-silent", "wayland-closes", "wayland-stale"}) {
            const std::string where = std::string(wayland) + (x.isEmpty() ? " without X" : " beside X");
            const QString name = QString::fromLatin1(wayland);
            ASSERT_NO_FATAL_FAILURE(expectUnattendedRunsEnd(name, x, where));
            // a mode with windows: the script editor, whose file is missing once it has opened
            const ProgRun r = run(name, x, {missing});
            ASSERT_NE(r.code, -1) << where << " the script editor waits for ever";
            const QStringList lines = r.err.split(u'\n', Qt::SkipEmptyParts);
            ASSERT_EQ(lines.size(), 1) << where << "\n" << r.err.toStdString();
            if (x.isEmpty()) {
                EXPECT_EQ(r.code, ExitNoDisplay) << where;
                EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Нет экрана: "))) << where << "\n"
                                                                                 << lines[0].toStdString();
            } else {
                EXPECT_EQ(r.code, ExitNotFound) << where;
                EXPECT_EQ(lines[0], QStringLiteral("Не найден файл: ") + missing) << where;
            }
        }
    };
    check(QString());
    EXPECT_GT(QDir(root + QStringLiteral("out")).entryList(QDir::Files).size(), 0) << "the unload ran offscreen";

    // an X display that answers: a virtual one, on a display number the server finds free
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
    QProcess server;
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
    while (!server.canReadLine() && server.waitForReadyRead(60000)) {
    }
    const QByteArray number = server.readLine().trimmed();
    if (number.isEmpty()) GTEST_SKIP() << "Xvfb did not start: " << server.readAllStandardError().toStdString();
    check(QStringLiteral(":") + QString::fromLatin1(number));
    server.terminate();
    server.waitForFinished();
}

// No mode waits for an X display whose server takes the connection and never
// answers: a stopped virtual X server on its local socket, and a display on
// TCP whose listener never answers (a forwarded display whose connection
// hangs). The unattended unload, load and script end with their summaries
// offscreen, fsrun -L runs its script, and a mode with windows names the
// display that does not answer.
TEST_F(DisplayTest, AnXDisplayThatDoesNotAnswerStopsNoMode) {
    const FakeXServer hung(FakeXServer::Silent);
    ASSERT_TRUE(hung.ready());
    QStringList displays{QString::fromLatin1(hung.display())};
    QProcess server;
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (!xvfb.isEmpty()) {
        server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp")});
        while (!server.canReadLine() && server.waitForReadyRead(60000)) {
        }
        const QByteArray number = server.readLine().trimmed();
        ASSERT_FALSE(number.isEmpty()) << "Xvfb did not start: " << server.readAllStandardError().toStdString();
        ASSERT_EQ(::kill(pid_t(server.processId()), SIGSTOP), 0);
        displays.prepend(QStringLiteral(":") + QString::fromLatin1(number));
    }
    const QString missing = root + QStringLiteral("missing.pfs");
    // a run that hangs is ended long before this
    constexpr int kHangs = 30000;
    for (const QString& x : displays) {
        const std::string where = "DISPLAY=" + x.toStdString();
        ASSERT_NO_FATAL_FAILURE(expectUnattendedRunsEnd(QString(), x, where, kHangs));
        // a mode with windows: the script editor
        const ProgRun r = run(QString(), x, {missing}, QString(), kHangs);
        ASSERT_NE(r.code, -1) << where << " the script editor waits for ever";
        EXPECT_EQ(r.code, ExitNoDisplay) << where << "\n" << r.err.toStdString();
        const QStringList lines = r.err.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << where << "\n" << r.err.toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Нет экрана: дисплей %1 (переменная DISPLAY) не отвечает")
                                            .arg(x)))
            << where << "\n" << lines[0].toStdString();
    }
    EXPECT_GT(QDir(root + QStringLiteral("out")).entryList(QDir::Files).size(), 0) << "the unload ran offscreen";
    if (server.state() != QProcess::NotRunning) {
        ::kill(pid_t(server.processId()), SIGCONT);
        server.terminate();
        server.waitForFinished();
    }
    if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it): only the TCP display";
}

// A display named by a host whose name server never answers: the resolver
// would wait as long as its configuration says (here 30 seconds), and so
// would the X client library; the program ends within a few seconds, the
// display named as not answering. The name server is a silent socket of this
// machine, given to the programs alone by a private mount namespace.
TEST_F(DisplayTest, ADisplayHostWhoseNameServerIsSilentStopsNoMode) {
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (::geteuid() != 0 || unshare.isEmpty()) GTEST_SKIP() << "needs root and unshare (a private mount namespace)";
    // a name server that takes every question and answers none, on an address of its own
    const int dns = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(dns, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    QString server;
    for (int last = 2; last < 250 && server.isEmpty(); ++last) {
        address.sin_addr.s_addr = htonl((127u << 24) | (77u << 16) | (uint32_t(::getpid() % 250) << 8) | uint32_t(last));
        if (::bind(dns, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            server = QStringLiteral("127.77.%1.%2").arg(::getpid() % 250).arg(last);
    }
    ASSERT_FALSE(server.isEmpty());
    const QString resolv = root + QStringLiteral("resolv.conf");
    writeFile(resolv, QStringLiteral("nameserver %1\noptions timeout:30 attempts:1\n").arg(server).toUtf8());
    const struct {
        QString program;
        QStringList args;
        int code;
    } runs[] = {
        {ProgramCopy(root + QStringLiteral("bin")), {root + QStringLiteral("missing.pfs")}, ExitNoDisplay},
        {QStringLiteral(QIM_BIN_DIR "/fsrun"), {QStringLiteral("-L"), root + QStringLiteral("hello.pfs")}, 0},
    };
    for (const auto& c : runs) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_SOCKET"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral("qim-display.example:0"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("QIM_REGISTRY_FILE"), root + QStringLiteral("registry.xml"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("xdg"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("data"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("state"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(root);
        QElapsedTimer clock;
        clock.start();
        p.start(unshare, QStringList{QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                     QStringLiteral("mount --bind \"$0\" /etc/resolv.conf && exec \"$@\""), resolv,
                                     c.program} +
                             c.args);
        const ProgRun r = FinishRun(p, 60000);
        const std::string what = c.program.toStdString();
        EXPECT_LT(clock.elapsed(), 15000) << what << " waits for the name server";
        EXPECT_EQ(r.code, c.code) << what << "\n" << r.err.toStdString();
        if (c.code == ExitNoDisplay) {
            EXPECT_TRUE(r.err.startsWith(
                QStringLiteral("Нет экрана: дисплей qim-display.example:0 (переменная DISPLAY) не отвечает")))
                << r.err.toStdString();
        } else {
            EXPECT_EQ(r.out.trimmed(), QStringLiteral("ok")) << what << "\n" << r.err.toStdString();
        }
    }
    ::close(dns);
}

// An X display on another host, as the user names it (DISPLAY=host:N), whose
// server wants a cookie: the one sent is the one "xauth add host:N" stored for
// the host's address (family Internet), not the one stored under this
// machine's name (a wrong one here, first in the file); localhost:N takes the
// one under this machine's name, as [::1]:N does. 127.0.0.2 is a loopback
// address the client library looks for by its address, as it does a remote host's. The window
// mode opens on the display and the unattended runs end with their summaries;
// with the wrong cookie alone the window mode names the refusal.
TEST_F(DisplayTest, AnXDisplayOnTcpGetsTheCookieOfItsHost) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xauth = QStandardPaths::findExecutable(QStringLiteral("xauth"));
    if (xvfb.isEmpty() || xauth.isEmpty()) GTEST_SKIP() << "Xvfb and xauth are not installed (scripts/setup installs them)";
    const auto authority = [&](const QString& file, const QStringList& displayAndCookie) {
        QProcess p;
        p.start(xauth, QStringList{QStringLiteral("-q"), QStringLiteral("-f"), file, QStringLiteral("add")} +
                           displayAndCookie);
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    const QString right = QString::fromLatin1(QUuid::createUuid().toRfc4122().toHex());
    const QString wrong = QStringLiteral("00112233445566778899aabbccddeeff");
    const QString serverAuth = root + QStringLiteral("server.auth");
    ASSERT_TRUE(authority(serverAuth, {QStringLiteral(":0"), QStringLiteral("."), right}));
    QProcess server;
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-listen"),
                        QStringLiteral("tcp"), QStringLiteral("-auth"), serverAuth});
    while (!server.canReadLine() && server.waitForReadyRead(60000)) {
    }
    const QString number = QString::fromLatin1(server.readLine().trimmed());
    ASSERT_FALSE(number.isEmpty()) << "Xvfb did not start: " << server.readAllStandardError().toStdString();
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const QString here = QString::fromLocal8Bit(host) + QStringLiteral("/unix:") + number;
    const QString remote = QStringLiteral("127.0.0.2:") + number, local = QStringLiteral("localhost:") + number;
    const QString local6 = QStringLiteral("[::1]:") + number;
    // the IPv6 loopback, where the machine has one and the server listens on it
    const bool hasLocal6 = [&] {
        const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(quint16(6000 + number.toInt()));
        const bool reached = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
        if (fd >= 0) ::close(fd);
        return reached;
    }();
    const struct {
        QString display;
        QList<std::pair<QString, QString>> entries; // the authority file's, in order: display, cookie
        bool opens;
    } cases[] = {
        {remote, {{here, wrong}, {remote, right}}, true},
        {local, {{remote, wrong}, {local, right}}, true},
        {remote, {{here, wrong}}, false},
        // over IPv6 the loopback is this machine too: the cookie under its name
        {local6, {{remote, wrong}, {here, right}}, true},
    };
    // the programs' authority file: the variable of this process, as it was after the test
    const struct Restore {
        QByteArray saved = qgetenv("XAUTHORITY");
        bool had = qEnvironmentVariableIsSet("XAUTHORITY");
        ~Restore() { had ? (void)qputenv("XAUTHORITY", saved) : (void)qunsetenv("XAUTHORITY"); }
    } restore;
    const QString missing = root + QStringLiteral("missing.pfs");
    int n = 0;
    for (const auto& c : cases) {
        if (c.display == local6 && !hasLocal6) continue;
        const QString client = root + QStringLiteral("client%1.auth").arg(++n);
        std::string where = "DISPLAY=" + c.display.toStdString() + ", the authority file:";
        for (const auto& [display, cookie] : c.entries) {
            ASSERT_TRUE(authority(client, {display, QStringLiteral("."), cookie}));
            where += " " + display.toStdString() + (cookie == right ? " (right)" : " (wrong)");
        }
        SCOPED_TRACE(where);
        qputenv("XAUTHORITY", QFile::encodeName(client));
        // a mode with windows: the script editor, whose file is missing once it has opened
        const ProgRun r = run(QString(), c.display, {missing});
        ASSERT_NE(r.code, -1) << "the script editor waits for ever";
        const QStringList lines = r.err.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << r.err.toStdString();
        if (c.opens) {
            EXPECT_EQ(r.code, ExitNotFound) << r.err.toStdString();
            EXPECT_EQ(lines[0], QStringLiteral("Не найден файл: ") + missing);
            ASSERT_NO_FATAL_FAILURE(expectUnattendedRunsEnd(QString(), c.display, where));
        } else {
            EXPECT_EQ(r.code, ExitNoDisplay) << r.err.toStdString();
            EXPECT_TRUE(lines[0].startsWith(
                QStringLiteral("Нет экрана: дисплей %1 (переменная DISPLAY) отказал программе в доступе").arg(c.display)))
                << lines[0].toStdString();
        }
    }
    server.terminate();
    server.waitForFinished();
}

// An unattended unload, load or script whose program log cannot be written
// (here a file-size limit: the log may not grow) ends with the failed write,
// naming the log, and says in the same message that nothing was unloaded,
// loaded or run.
TEST_F(DisplayTest, ARunStoppedByItsLogSaysWhatWasNotDone) {
    writeFile(cfg + QStringLiteral("in/statement.xml"), "<not a statement/>");
    const QString program = ProgramCopy(root + QStringLiteral("bin"));
    const QString log = ProgramCopyLog(root + QStringLiteral("bin"));
    const QString failed = QStringLiteral("Не удалось записать файл \"%1\": Файл слишком велик.").arg(log);
    const QString script = root + QStringLiteral("after.pfe");
    const struct {
        QStringList args;
        QString err;
    } cases[] = {
        {{QStringLiteral("/dir=") + cfg, QStringLiteral("/platpor=ПП тест")},
         failed + QStringLiteral(" Выгрузка не выполнена: ни один документ не выгружен (формат ПП тест).\n")},
        {{QStringLiteral("/dir=") + cfg, QStringLiteral("/mainload=Выписки тест")},
         failed + QStringLiteral(" Загрузка не выполнена: ни один файл не загружен (формат Выписки тест).\n")},
        {{QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"), QStringLiteral("/FILE=") + script,
          QStringLiteral("/NODLG")},
         // the message's further line indented
         QStringLiteral("Скрипт %1 не выполнен:\n  ").arg(script) + failed + u'\n'},
    };
    for (const auto& c : cases) {
        // an earlier runs' log, as large as files may grow (the database stays far below; below the
        // size at which the log is deleted at start)
        constexpr qint64 kLimit = 40 * 1000 * 1000;
        QFile earlier(log);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly | QIODevice::Truncate) && earlier.resize(kLimit));
        earlier.close();
        QProcess p;
        p.setProcessEnvironment(testenv::OwnFolders(root));
        p.setWorkingDirectory(root);
        p.setChildProcessModifier([] {
            const struct rlimit limit = {rlim_t(kLimit), rlim_t(kLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        p.start(program, c.args);
        const ProgRun r = FinishRun(p);
        const std::string what = c.args.join(u' ').toStdString();
        EXPECT_EQ(r.code, ExitWriteFailed) << what << "\n" << r.err.toStdString();
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_EQ(r.out, QString()) << what;
    }
    EXPECT_EQ(QDir(root + QStringLiteral("out")).entryList(QDir::Files), QStringList()) << "nothing was unloaded";
}

// Every installed program, wherever the display it would use cannot be used:
// none set, a stopped X server, a display on TCP that never answers, one that
// refuses the program's cookie, one whose server stops in the middle of its
// answer, Qt's own "-display" naming a stopped one, and QT_QPA_PLATFORM=xcb
// before a stopped one. Each ends by itself within seconds with its summary
// (a mode with windows: with 7 and one line that says why), and no line of
// the X client library reaches standard error.
TEST_F(DisplayTest, EveryProgramEndsByItselfWhateverTheDisplay) {
    const FakeXServer silent(FakeXServer::Silent), cookie(FakeXServer::RefusingCookie),
        halfWay(FakeXServer::StopsInSetup);
    ASSERT_TRUE(silent.ready() && cookie.ready() && halfWay.ready());
    QString stopped = QString::fromLatin1(silent.display()); // a stopped server: Xvfb where it is installed
    QProcess server;
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (!xvfb.isEmpty()) {
        server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp")});
        while (!server.canReadLine() && server.waitForReadyRead(60000)) {
        }
        const QByteArray number = server.readLine().trimmed();
        ASSERT_FALSE(number.isEmpty()) << "Xvfb did not start: " << server.readAllStandardError().toStdString();
        ASSERT_EQ(::kill(pid_t(server.processId()), SIGSTOP), 0);
        stopped = QStringLiteral(":") + QString::fromLatin1(number);
    }
    const QString db = root + QStringLiteral("table.sqlite");
    const struct {
        const char* program;
        QStringList args;
        int code;
        QString out; // how standard output starts
        bool qtOptions; // takes Qt's options (a tool without them refuses "-display" as its usage error)
    } programs[] = {
        {"QimExchange", {QStringLiteral("/dir=") + cfg, QStringLiteral("/mainload=Выписки тест")}, ExitOk,
         QStringLiteral("Загрузка не выполнялась"), true},
        {"QimExchange", {root + QStringLiteral("missing.pfs")}, ExitNoDisplay, QString(), true},
        {"qimexch-compile", {root + QStringLiteral("hello.pfs"), root + QStringLiteral("hello.pfe")}, 0, QString(),
         true},
        {"fsrun", {QStringLiteral("-L"), root + QStringLiteral("hello.pfs")}, 0, QStringLiteral("ok"), true},
        {"qim-regsvr", {QStringLiteral(QIM_BIN_DIR "/libPaxel.so")}, 0, QStringLiteral("Зарегистрирована: "), false},
        {"qimserver-demo", {QStringLiteral("--force"), QStringLiteral("--orders"), QStringLiteral("1"), db}, 0,
         QStringLiteral("Демонстрационная база данных "), false},
        // the demo's window tools, without a settings file: they end with their error
        {"qimdemo-restore", {root + QStringLiteral("none.ini"), cfg}, 1, QString(), true},
        {"qimdemo-doctypes", {root + QStringLiteral("none.ini"), cfg, root}, 1, QString(), true},
        {"qimdemo-reconcile", {root + QStringLiteral("none.ini"), cfg, root}, 1, QString(), true},
    };
    struct Condition {
        QString what, display, platform;
        QStringList qtArgs;
    };
    const Condition conditions[] = {
        {QStringLiteral("no display"), QString(), QString(), {}},
        {QStringLiteral("a stopped X server"), stopped, QString(), {}},
        {QStringLiteral("a silent TCP display"), QString::fromLatin1(silent.display()), QString(), {}},
        {QStringLiteral("a refused cookie"), QString::fromLatin1(cookie.display()), QString(), {}},
        {QStringLiteral("a server that stops in its answer"), QString::fromLatin1(halfWay.display()),
         QStringLiteral("xcb"), {}},
        {QStringLiteral("-display of a stopped one"), QString(), QString(), {QStringLiteral("-display"), stopped}},
        {QStringLiteral("QT_QPA_PLATFORM=xcb"), stopped, QStringLiteral("xcb"), {}},
    };
    for (const Condition& c : conditions) {
        for (const auto& p : programs) {
            const std::string what = std::string(p.program) + " " + p.args.join(u' ').toStdString() + ", " +
                                     c.what.toStdString();
            QProcess run;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"})
                env.remove(QLatin1String(name));
            if (!c.display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), c.display);
            if (!c.platform.isEmpty()) env.insert(QStringLiteral("QT_QPA_PLATFORM"), c.platform);
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
            env.insert(QStringLiteral("QIM_REGISTRY_FILE"), root + QStringLiteral("registry.xml"));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("xdg"));
            env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("data"));
            env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("state"));
            run.setProcessEnvironment(env);
            run.setWorkingDirectory(root);
            const QString program = QLatin1String(p.program) == QLatin1String("QimExchange")
                                        ? ProgramCopy(root + QStringLiteral("bin"))
                                        : QStringLiteral(QIM_BIN_DIR "/") + QLatin1String(p.program);
            QElapsedTimer clock;
            clock.start();
            run.start(program, c.qtArgs + p.args);
            const ProgRun r = FinishRun(run, 60000);
            const qint64 ms = clock.elapsed();
            ASSERT_EQ(run.exitStatus(), QProcess::NormalExit) << what << ": waits for ever";
            // (a display that never answers is given up in seconds; the bound leaves a loaded
            // machine under the sanitizers room and still tells that from the system's minutes)
            EXPECT_LT(ms, 40000) << what;
            const int expected = !c.qtArgs.isEmpty() && !p.qtOptions ? 2 : p.code;
            EXPECT_EQ(r.code, expected) << what << "\n" << r.err.toStdString();
            if (expected == p.code) {
                EXPECT_TRUE(r.out.startsWith(p.out)) << what << "\n" << r.out.toStdString();
            }
            if (expected == ExitNoDisplay) {
                // one line, naming the display and why it cannot be used
                const QStringList lines = r.err.split(u'\n', Qt::SkipEmptyParts);
                ASSERT_EQ(lines.size(), 1) << what << "\n" << r.err.toStdString();
                EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Нет экрана: "))) << what;
                const QString display = c.qtArgs.isEmpty() ? c.display : c.qtArgs.last();
                if (!display.isEmpty()) {
                    EXPECT_TRUE(lines[0].contains(display)) << what << "\n" << lines[0].toStdString();
                }
                if (c.display == QString::fromLatin1(cookie.display())) {
                    EXPECT_TRUE(lines[0].contains(QStringLiteral("отказал программе в доступе: ключ доступа")))
                        << what << "\n" << lines[0].toStdString();
                } else if (!display.isEmpty()) {
                    EXPECT_TRUE(lines[0].contains(QStringLiteral(" не отвечает"))) << what << "\n"
                                                                                  << lines[0].toStdString();
                }
            } else if (expected == 0) {
                EXPECT_EQ(r.err, QString()) << what;
            }
            EXPECT_FALSE(r.err.contains(QLatin1String("MIT-MAGIC-COOKIE-1 key"))) << what;
            EXPECT_FALSE(r.err.contains(QLatin1String("could not connect to display"))) << what;
        }
    }
    if (server.state() != QProcess::NotRunning) {
        ::kill(pid_t(server.processId()), SIGCONT);
        server.terminate();
        server.waitForFinished();
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
