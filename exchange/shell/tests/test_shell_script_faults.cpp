// No script ends the program with a signal: scripts that free what the program owns, free the object
// whose event is running, reassign that event, or load a form nested past any window, run through
// the real program (QimExchange /EXECSCRIPT, fsrun -L) and end by themselves with 0 or 1.
#include "LoginFolder.h"
#include "ProgramCopy.h"
#include "XSession.h"

#include "rtl/CodePage.h"
#include "../../../platform/rtl/tests/ChildEnvironment.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>

using namespace shelltest;

namespace {

const QString kBin = QStringLiteral(QIM_BIN_DIR);

// Starts the run and waits (up to a minute) until its script has written the mark that it
// started; a run that ends or stays silent is killed. Empty when the mark came, else what the
// run said.
QString startUntilMarked(QProcess& p, const QString& program, const QStringList& args, const QString& started) {
    p.start(program, args);
    if (!p.waitForStarted()) return QStringLiteral("not started: ") + p.errorString();
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(started) && p.state() == QProcess::Running && waited.elapsed() < 60000)
        QThread::msleep(20);
    if (QFileInfo::exists(started)) return {};
    p.kill();
    p.waitForFinished();
    return QStringLiteral("the script did not start: ") + QString::fromUtf8(p.readAllStandardError());
}

struct ScriptRun {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QString out, err;
};

class ScriptFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + QStringLiteral("/");
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = testenv::OwnFolders(root);
        return env;
    }
    ScriptRun start(const QString& program, const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setWorkingDirectory(root);
        p.start(program, args);
        ScriptRun r;
        r.finished = p.waitForFinished(120000);
        if (!r.finished) p.kill();
        p.waitForFinished();
        r.status = p.exitStatus();
        r.code = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput()).remove(u'\r');
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    // fsrun with the client's names: ShowMessage texts on standard output.
    ScriptRun fsrun(const QString& source) const {
        writeFile(root + QStringLiteral("s.pfs"), source.toUtf8());
        // -W: the windows are shown offscreen too (the cases end or close them themselves)
        return start(kBin + QStringLiteral("/fsrun"), {QStringLiteral("-L"), QStringLiteral("-W"), root + QStringLiteral("s.pfs")});
    }
    QString read(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? rtl::Cp1251ToString(f.readAll()).remove(u'\r').trimmed() : QString();
    }

    QTemporaryDir dir;
    QString root;
};

// The run ended by itself, not by a signal, with the code and output expected.
void expectRun(const ScriptRun& r, int code, const QString& out, const char* what) {
    EXPECT_TRUE(r.finished) << what;
    EXPECT_EQ(r.status, QProcess::NormalExit) << what << "\n" << r.err.toStdString();
    EXPECT_EQ(r.code, code) << what << "\n" << r.err.toStdString();
    EXPECT_EQ(r.out.toStdString(), out.toStdString()) << what << "\n" << r.err.toStdString();
}

} // namespace

// The end of the session (SIGTERM, SIGHUP, SIGINT) reaches a script in a loop that never ends, in
// every unattended mode: the run stops at the script's next statement, ends with 1 at once and
// says why (the program also in its log).
TEST_F(ScriptFaults, TheSessionsEndStopsAScriptInAnEndlessLoop) {
    const QString cfg = makeLoginFolder(root, 1);
    const QString started = root + QStringLiteral("started");
    writeFile(root + QStringLiteral("loop.pfs"),
              QStringLiteral("var L: TStringList; N: Integer;\nbegin\n  L := TStringList.Create;\n"
                             "  L.SaveToFile('%1');\n  L.Free;\n  N := 0;\n  while True do N := N + 1;\nend.\n")
                  .arg(started)
                  .toUtf8());
    const ScriptRun compiled = start(kBin + QStringLiteral("/qimexch-compile"),
                                     {root + QStringLiteral("loop.pfs"), root + QStringLiteral("loop.pfe")});
    ASSERT_EQ(compiled.code, 0) << compiled.err.toStdString();
    const QString program = ProgramCopy(root + QStringLiteral("bin"));
    struct Mode {
        const char* name;
        QString program;
        QStringList args;
        QString says; // on standard error, before the signal's name
    };
    const std::vector<Mode> modes = {
        {"fsrun -L", kBin + QStringLiteral("/fsrun"), {QStringLiteral("-L"), root + QStringLiteral("loop.pfs")},
         QStringLiteral("выполнение прервано сигналом ")},
        {"fsrun", kBin + QStringLiteral("/fsrun"), {root + QStringLiteral("loop.pfe")},
         QStringLiteral("выполнение прервано сигналом ")},
        {"QimExchange /EXECSCRIPT", program,
         {QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"), QStringLiteral("/FILE=") + root + QStringLiteral("loop.pfe"),
          QStringLiteral("/NODLG")},
         QStringLiteral("прерван: сигнал ")},
    };
    const std::vector<std::pair<int, QString>> endSignals = {
        {SIGTERM, QStringLiteral("SIGTERM")}, {SIGHUP, QStringLiteral("SIGHUP")}, {SIGINT, QStringLiteral("SIGINT")}};
    for (const Mode& m : modes)
        for (const auto& [signo, name] : endSignals) {
            SCOPED_TRACE(std::string(m.name) + " " + name.toStdString());
            QFile::remove(started);
            QFile::remove(ProgramCopyLog(root + QStringLiteral("bin")));
            QProcess p;
            p.setProcessEnvironment(environment());
            p.setWorkingDirectory(root);
            const QString notStarted = startUntilMarked(p, m.program, m.args, started);
            ASSERT_TRUE(notStarted.isEmpty()) << notStarted.toStdString();
            QThread::msleep(100); // in the loop now
            QElapsedTimer ending;
            ending.start();
            ::kill(pid_t(p.processId()), signo);
            // at once: the loop never ends by itself, and nothing else stops it
            const bool finished = p.waitForFinished(10000);
            const qint64 took = ending.elapsed();
            if (!finished) {
                p.kill();
                p.waitForFinished();
            }
            const QString err = QString::fromUtf8(p.readAllStandardError());
            ASSERT_TRUE(finished) << "the run went on after the signal\n" << err.toStdString();
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err.toStdString();
            EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
            EXPECT_TRUE(err.contains(m.says + name)) << err.toStdString();
            std::printf("%s %s: ended %lld ms after the signal\n", m.name, qPrintable(name), (long long)took);
            if (m.program == program) {
                EXPECT_TRUE(read(ProgramCopyLog(root + QStringLiteral("bin"))).contains(m.says + name))
                    << "the program log does not say it";
            }
        }
}

// The same for every shape of a wait that never ends by itself: loops whose body has no statement
// of its own (each turn must still pass the statement the end of the session stops at), a finally
// block that never ends (the stop runs it, for a moment only; one that ends does its clean-up), and
// a program the script waits for (asked to end with the run). fsrun -L, QimExchange /EXECSCRIPT and
// /cfg= /NODLG, the unattended load and unload whose module it is (a load is given a moment to end its file,
// then stopped the same way), the three signals in turn: exit 1, the line, nothing left running.
TEST_F(ScriptFaults, TheSessionsEndStopsEveryShapeOfAnEndlessWait) {
    const QString cfg = makeLoginFolder(root, 20); // orders ready to unload: the unload calls its script
    const QString started = root + QStringLiteral("started");
    const QString cleaned = root + QStringLiteral("cleaned");
    const QString childPid = root + QStringLiteral("child.pid");
    const struct {
        const char* name;
        QString body;
        bool cleansUp; // its finally block writes `cleaned`
    } shapes[] = {
        {"while with an empty statement", QStringLiteral("while True do ;"), false},
        {"while with an empty block", QStringLiteral("while True do begin end;"), false},
        {"while with nested empty blocks", QStringLiteral("while True do begin begin end end;"), false},
        {"while over integers", QStringLiteral("N := 0; while N < 10 do ;"), false},
        {"repeat with no statement", QStringLiteral("repeat until False;"), false},
        {"for over a routine's local", QStringLiteral("Q;"), false},
        {"for over a global", QStringLiteral("for K := 0 to 9000000000000000000 do ;"), false},
        {"for over a variant", QStringLiteral("for V := 0 to MaxInt do ; for V := 0 to MaxInt do ;"), false},
        {"an empty loop in a routine under except",
         QStringLiteral("while True do P;"), false},
        {"a finally block that never ends",
         QStringLiteral("try while True do N := N + 1; finally while True do N := N + 1; end;"), false},
        {"a finally block that waits for a file in a pause",
         QStringLiteral("try while True do ; finally while not FileExists('/nonexistent/x') do Sleep(100); end;"), false},
        {"nested finally blocks with empty loops",
         QStringLiteral("try try while True do ; finally repeat until False; end; finally while True do begin end; end;"),
         false},
        {"a finally block that cleans up",
         QStringLiteral("try while True do N := N + 1; finally L := TStringList.Create; L.Add('x'); L.SaveToFile('%1'); "
                        "L.Free; end;")
             .arg(cleaned),
         true},
        {"a program it waits for",
         QStringLiteral("ShellExecute('/bin/sh', '-c \"echo $$ > %1; exec sleep 1000\"', True);").arg(childPid), false},
    };
    const std::vector<std::pair<int, QString>> endSignals = {
        {SIGTERM, QStringLiteral("SIGTERM")}, {SIGHUP, QStringLiteral("SIGHUP")}, {SIGINT, QStringLiteral("SIGINT")}};
    const QString program = ProgramCopy(root + QStringLiteral("bin"));
    // the load and the unload of the folder run the same script as their module's function
    QDir().mkpath(cfg + QStringLiteral("in"));
    QDir().mkpath(root + QStringLiteral("out"));
    writeFile(cfg + QStringLiteral("in/a.xml"), "<a/>");
    writeConfig(cfg + QStringLiteral("load.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Загрузка платёжных документов")},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Загрузка тест")},
                 {QStringLiteral("Идентификатор формата"), QStringLiteral("ED211")},
                 {QStringLiteral("Исполняемый модуль"), root + QStringLiteral("wait.pfe")},
                 {QStringLiteral("Функция"), QStringLiteral("Run")},
                 {QStringLiteral("Каталог поиска"), QStringLiteral("in/*.xml")},
                 {QStringLiteral("Каталог архива"), QStringLiteral("arch")}});
    writeConfig(cfg + QStringLiteral("platpor.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Выгрузка платёжных поручений")},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Выгрузка тест")},
                 {QStringLiteral("Идентификатор формата"), QStringLiteral("PP_TEST")},
                 {QStringLiteral("Исполняемый модуль"), root + QStringLiteral("wait.pfe")},
                 {QStringLiteral("Функция"), QStringLiteral("Run")},
                 {QStringLiteral("Выгружать кассовые документы"), QStringLiteral("Да")},
                 {QStringLiteral("Исходящий каталог"), root + QStringLiteral("out")},
                 {QStringLiteral("Ограничение на количество документов в пакете"), QStringLiteral("10")},
                 {QStringLiteral("Порядок сортировки записей"), QStringLiteral("P.BUDGET_ID")},
                 {QStringLiteral("Группировать порции по бюджету"), QStringLiteral("Да")}});
    writeConfig(root + QStringLiteral("run.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Дополнительные скрипты")},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Скрипт тест")},
                 {QStringLiteral("Исполняемый модуль"), root + QStringLiteral("wait.pfe")},
                 {QStringLiteral("Процедура"), QStringLiteral("Run")}});
    size_t turn = 0;
    for (const auto& shape : shapes) {
        const QString source = QStringLiteral("var L: TStringList; N: Integer; K: Int64; V: Variant;\n"
                                              "procedure P;\nbegin\n  try\n    while True do ;\n  except\n  end;\nend;\n"
                                              "procedure Q;\nvar I: Int64;\nbegin\n  for I := 9000000000000000000 downto 0 do ;\nend;\n"
                                              "function Run(XML: Variant): Boolean;\nbegin\n  L := TStringList.Create;\n"
                                              "  L.SaveToFile('%1');\n  L.Free;\n  %2\n  Result := True;\nend;\n"
                                              "begin\n  Run(Null);\nend.\n")
                                   .arg(started, shape.body);
        writeFile(root + QStringLiteral("wait.pfs"), source.toUtf8());
        const ScriptRun compiled = start(kBin + QStringLiteral("/qimexch-compile"),
                                         {root + QStringLiteral("wait.pfs"), root + QStringLiteral("wait.pfe")});
        ASSERT_EQ(compiled.code, 0) << shape.name << "\n" << compiled.err.toStdString();
        const struct {
            const char* name;
            QString program;
            QStringList args;
            QString says;
        } modes[] = {
            {"fsrun -L", kBin + QStringLiteral("/fsrun"), {QStringLiteral("-L"), root + QStringLiteral("wait.pfs")},
             QStringLiteral("выполнение прервано сигналом ")},
            {"QimExchange /EXECSCRIPT", program,
             {QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"), QStringLiteral("/FILE=") + root + QStringLiteral("wait.pfe"),
              QStringLiteral("/NODLG")},
             QStringLiteral("прерван: сигнал ")},
            {"QimExchange /cfg= /NODLG", program,
             {QStringLiteral("/dir=") + cfg, QStringLiteral("/cfg=") + root + QStringLiteral("run.cfg"), QStringLiteral("/NODLG")},
             QStringLiteral("Скрипт по конфигурации ") + root + QStringLiteral("run.cfg прерван: сигнал ")},
            {"QimExchange /mainload", program, {QStringLiteral("/dir=") + cfg, QStringLiteral("/mainload=Загрузка тест")},
             QStringLiteral("Загрузка прервана: сигнал ")},
            {"QimExchange /platpor", program, {QStringLiteral("/dir=") + cfg, QStringLiteral("/platpor=Выгрузка тест")},
             QStringLiteral("Выгрузка прервана: сигнал ")},
        };
        for (const auto& m : modes) {
            const auto& [signo, name] = endSignals[turn++ % endSignals.size()];
            SCOPED_TRACE(std::string(shape.name) + ", " + m.name + ", " + name.toStdString());
            for (const QString& f : {started, cleaned, childPid}) QFile::remove(f);
            QProcess p;
            p.setProcessEnvironment(environment());
            p.setWorkingDirectory(root);
            const QString notStarted = startUntilMarked(p, m.program, m.args, started);
            ASSERT_TRUE(notStarted.isEmpty()) << notStarted.toStdString();
            QThread::msleep(150); // in its wait now
            QElapsedTimer ending;
            ending.start();
            ::kill(pid_t(p.processId()), signo);
            const bool finished = p.waitForFinished(10000);
            const qint64 took = ending.elapsed();
            if (!finished) {
                p.kill();
                p.waitForFinished();
            }
            const QString err = QString::fromUtf8(p.readAllStandardError());
            if (!finished) { // every shape is tried, and told
                ADD_FAILURE() << "the run went on after the signal";
                if (QFileInfo::exists(childPid)) ::kill(pid_t(read(childPid).toInt()), SIGKILL);
                continue;
            }
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err.toStdString();
            EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
            EXPECT_TRUE(err.contains(m.says + name)) << err.toStdString();
            // the load's file is still in its folder: nothing was loaded, and the line says so
            if (QString::fromLatin1(m.name).contains(QLatin1String("mainload"))) {
                EXPECT_TRUE(err.contains(QStringLiteral("Загружено до остановки: файлов 0, документов 0"))) << err.toStdString();
            }
            EXPECT_EQ(QFileInfo::exists(cleaned), shape.cleansUp) << "the finally block's clean-up";
            if (QFileInfo::exists(childPid)) { // the program the script waited for is not left running
                const pid_t child = pid_t(read(childPid).toInt());
                ASSERT_GT(child, 0);
                EXPECT_NE(::kill(child, 0), 0) << "the program the script waited for still runs";
                if (::kill(child, 0) == 0) ::kill(child, SIGKILL);
            }
            std::printf("%s, %s, %s: ended %lld ms after the signal\n", shape.name, m.name, qPrintable(name),
                        (long long)took);
        }
    }
}

// The end of the session reaches a script that waits where no statement comes: in a modal window it
// opened (its own window, a question, a line asked; with a handler spinning under it), in a pause.
// The window is ended as Esc ends it, the pause is cut, and the run stops there: the finally block
// around the wait runs (the script's clean-up), the statement after it does not, the run ends with
// exit 1 and the line. fsrun -L with no display, and the program's run of a module (QimExchange
// MODULE.pfe) with a person at an X display, who types into the window before the signal.
TEST_F(ScriptFaults, TheSessionsEndEndsAModalWindowTheScriptWaitsIn) {
    const QString cfg = makeLoginFolder(root, 1);
    const QString started = root + QStringLiteral("started"), after = root + QStringLiteral("after");
    const QString cleaned = root + QStringLiteral("cleaned");
    const QString program = ProgramCopy(root + QStringLiteral("bin"));
    XSession x;
    const QString own = QStringLiteral("D := TFormCustom.Create(nil); D.Caption := 'Окно скрипта';");
    const struct {
        const char* what;
        QString wait;
        bool window;       // a window the person sees
        QString title;     // its title (empty: any)
        bool fsrun;        // fsrun's questions go to its standard output: they wait only in the program
    } waits[] = {
        {"its own window", own + QStringLiteral(" D.ShowModal;"), true, QStringLiteral("Окно скрипта"), true},
        {"a handler in a loop under its window",
         own + QStringLiteral(" T := TTimer.Create(D); T.Interval := 50; T.OnTimer := @Spin; D.ShowModal;"), true,
         QStringLiteral("Окно скрипта"), true},
        {"a question", QStringLiteral("MessageDlg('Вопрос скрипта', mtConfirmation, [mbYes, mbNo], 0);"), true, QString(), false},
        {"a line asked", QStringLiteral("S := 'x'; InputQuery('Строка скрипта', 'Строка', S);"), true,
         QStringLiteral("Строка скрипта"), false},
        {"a pause", QStringLiteral("Sleep(100000);"), false, QString(), true},
    };
    const std::vector<std::pair<int, QString>> endSignals = {
        {SIGTERM, QStringLiteral("SIGTERM")}, {SIGHUP, QStringLiteral("SIGHUP")}, {SIGINT, QStringLiteral("SIGINT")}};
    size_t turn = 0;
    for (const auto& w : waits) {
        writeFile(root + QStringLiteral("modal.pfs"),
                  QStringLiteral("var D: TFormCustom; T: TTimer; L: TStringList; S: String;\n"
                                 "procedure Mark(const F: String); begin L := TStringList.Create; L.SaveToFile(F); L.Free; end;\n"
                                 "procedure Spin(Sender: TObject); begin T.Enabled := False; while True do ; end;\n"
                                 "begin\n  Mark('%1');\n  try\n    %2\n  finally\n    Mark('%3');\n  end;\n  Mark('%4');\nend.\n")
                      .arg(started, w.wait, cleaned, after)
                      .toUtf8());
        const ScriptRun compiled = start(kBin + QStringLiteral("/qimexch-compile"),
                                         {root + QStringLiteral("modal.pfs"), root + QStringLiteral("modal.pfe")});
        ASSERT_EQ(compiled.code, 0) << compiled.err.toStdString();
        const struct {
            const char* name;
            QString program;
            QStringList args;
            bool screen; // on the X display, the window looked for and typed into
            QString says;
        } modes[] = {
            {"fsrun -L", kBin + QStringLiteral("/fsrun"), {QStringLiteral("-L"), QStringLiteral("-W"), root + QStringLiteral("modal.pfs")}, false,
             QStringLiteral("выполнение прервано сигналом ")},
            {"QimExchange MODULE.pfe at the screen", program, {root + QStringLiteral("modal.pfe")}, true,
             QStringLiteral("прерван: сигнал ")},
            // the script after start with a screen ends its run as the module alone does
            {"QimExchange /EXECSCRIPT at the screen", program,
             {QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"), QStringLiteral("/FILE=") + root + QStringLiteral("modal.pfe")},
             true, QStringLiteral("modal.pfe прерван: сигнал ")},
        };
        for (const auto& m : modes) {
            if (!m.screen && !w.fsrun) continue;
            if (m.screen && !x.ok()) {
                std::printf("%s: no X display (%s)\n", m.name, qPrintable(x.Reason()));
                continue;
            }
            const auto& [signo, name] = endSignals[turn++ % endSignals.size()];
            SCOPED_TRACE(std::string(w.what) + ", " + m.name + ", " + name.toStdString());
            for (const QString& f : {started, after, cleaned}) QFile::remove(f);
            QProcessEnvironment env = environment();
            if (m.screen) {
                env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
                env.insert(QStringLiteral("DISPLAY"), x.DisplayName());
            } else {
                env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            }
            QProcess p;
            p.setProcessEnvironment(env);
            p.setWorkingDirectory(root);
            const QString notStarted = startUntilMarked(p, m.program, m.args, started);
            ASSERT_TRUE(notStarted.isEmpty()) << notStarted.toStdString();
            if (m.screen && w.window) {
                const QString title = w.title;
                const unsigned long window = x.WaitForWindow(
                    p.processId(), [&](const QString& t) { return title.isEmpty() ? !t.isEmpty() : t == title; }, 30000);
                if (!window) p.kill();
                ASSERT_NE(window, 0UL) << "the script's window is not shown";
                x.Key(window, "a"); // the person is there: the window takes keys
                XSession::WaitIdle(p.processId(), 2000);
            } else {
                QThread::msleep(500); // in its wait now
            }
            ASSERT_EQ(p.state(), QProcess::Running) << "the script did not wait";
            ::kill(pid_t(p.processId()), signo);
            const bool finished = p.waitForFinished(10000);
            if (!finished) {
                p.kill();
                p.waitForFinished();
            }
            const QString err = QString::fromUtf8(p.readAllStandardError());
            ASSERT_TRUE(finished) << "the run went on after the signal\n" << err.toStdString();
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err.toStdString();
            EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
            EXPECT_TRUE(err.contains(m.says + name)) << err.toStdString();
            EXPECT_TRUE(QFileInfo::exists(cleaned)) << "the finally block around the wait did not run";
            EXPECT_FALSE(QFileInfo::exists(after)) << "the statement after the wait ran";
        }
    }
}

// The progress bar and the status bar belong to the program: a script's Free lets go of its
// reference only. The bars keep working, a freed reference is refused as freed.
TEST_F(ScriptFaults, FreeingTheProgramsBarsLeavesThemWorking) {
    const QString cfg = makeLoginFolder(root, 1);
    const QString out = root + QStringLiteral("bars.out");
    writeFile(root + QStringLiteral("bars.pfs"),
              QStringLiteral("var P: TProgressBar; S: TStatusBar; L: TStringList;\n"
                             "begin\n"
                             "  L := TStringList.Create;\n"
                             "  P := ProgressBar;\n"
                             "  P.Free;\n"
                             "  ProgressBar.Max := 10;\n"
                             "  ProgressBar.Position := 3;\n"
                             "  S := StatusBar;\n"
                             "  S.Free;\n"
                             "  StatusBar.SimpleText := 'жив';\n"
                             "  ProgressBar.Free;\n"
                             "  StatusBar.Free;\n"
                             "  L.Add(IntToStr(ProgressBar.Position) + ' ' + StatusBar.SimpleText);\n"
                             "  try\n"
                             "    P.Position := 4;\n"
                             "    L.Add('freed reference used');\n"
                             "  except\n"
                             "    L.Add('freed reference refused');\n"
                             "  end;\n"
                             "  L.SaveToFile('%1');\n"
                             "  L.Free;\n"
                             "end.\n")
                  .arg(out)
                  .toUtf8());
    const ScriptRun compiled = start(kBin + QStringLiteral("/qimexch-compile"),
                               {root + QStringLiteral("bars.pfs"), root + QStringLiteral("bars.pfe")});
    ASSERT_EQ(compiled.code, 0) << compiled.err.toStdString();
    const ScriptRun r = start(ProgramCopy(root + QStringLiteral("bin")),
                        {QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
                         QStringLiteral("/FILE=") + root + QStringLiteral("bars.pfe"), QStringLiteral("/NODLG")});
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.status, QProcess::NormalExit) << r.err.toStdString();
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read(out), QStringLiteral("3 жив\nfreed reference refused"));
}

// An object freed inside its own event lives until the event has returned: an edit freed by its
// OnChange, the form holding it freed there, a ZIP archive freed by its progress handler, handlers
// that reassign or clear their own event. Each run goes on after the event and ends with 0.
TEST_F(ScriptFaults, AnObjectFreedInItsOwnEventLivesUntilTheEventReturns) {
    writeFile(root + QStringLiteral("a.txt"), QByteArray(200000, 'a'));
    writeFile(root + QStringLiteral("b.txt"), QByteArray(200000, 'b'));
    const QString decls = QStringLiteral(
        "var F: TForm; E: TEdit; Z: TZipForge; N: Integer;\n"
        "procedure FreeEdit(Sender: TObject);\n"
        "begin N := N + 1; E.Free; end;\n"
        "procedure FreeForm(Sender: TObject);\n"
        "begin N := N + 1; F.Free; end;\n"
        "procedure Second(Sender: TObject);\n"
        "begin ShowMessage('second ' + E.Text); end;\n"
        "procedure Reassign(Sender: TObject);\n"
        "begin ShowMessage('first ' + E.Text); E.OnChange := @Second; end;\n"
        "procedure Clear(Sender: TObject);\n"
        "begin N := N + 1; E.OnChange := nil; end;\n"
        "procedure FreeZip(Sender: TObject; FileName: String; Progress: Double; Operation, Phase: Integer;\n"
        "  var Cancel: Boolean);\n"
        "begin N := N + 1; Z.Free; end;\n"
        "procedure ZipOther(Sender: TObject; Progress: Double; Operation, Phase: Integer; var Cancel: Boolean);\n"
        "begin N := N + 1; end;\n"
        "procedure ZipReassign(Sender: TObject; Progress: Double; Operation, Phase: Integer; var Cancel: Boolean);\n"
        "begin N := N + 1; Z.OnOverallProgress := @ZipOther; end;\n"
        "procedure MakeEdit;\n"
        "begin\n"
        "  F := TForm.Create(nil);\n"
        "  E := TEdit.Create(F);\n"
        "end;\n"
        "procedure MakeZip;\n"
        "begin\n"
        "  Z := TZipForge.Create(nil);\n"
        "  Z.FileName := '%1z.zip';\n"
        "  Z.BaseDir := '%1';\n"
        "  Z.OpenArchive(fmCreate);\n"
        "end;\n")
                               .arg(root);
    const struct {
        const char* what;
        QString body;
        QString out;
    } cases[] = {
        {"an edit freed by its OnChange",
         QStringLiteral("  MakeEdit;\n  E.OnChange := @FreeEdit;\n  E.Text := 'x';\n"
                        "  ShowMessage('after ' + IntToStr(N) + ' ' + IntToStr(F.ComponentCount));\n"
                        "  F.Free;\n"),
         QStringLiteral("after 1 0\n")},
        {"the form freed by its edit's OnChange",
         QStringLiteral("  MakeEdit;\n  E.OnChange := @FreeForm;\n  E.Text := 'x';\n"
                        "  ShowMessage('after ' + IntToStr(N));\n"),
         QStringLiteral("after 1\n")},
        {"a handler that reassigns its own event",
         QStringLiteral("  MakeEdit;\n  E.OnChange := @Reassign;\n  E.Text := 'x';\n  E.Text := 'y';\n"
                        "  F.Free;\n"),
         QStringLiteral("first x\nsecond y\n")},
        {"a handler that clears its own event",
         QStringLiteral("  MakeEdit;\n  E.OnChange := @Clear;\n  E.Text := 'x';\n  E.Text := 'y';\n"
                        "  ShowMessage('after ' + IntToStr(N));\n  F.Free;\n"),
         QStringLiteral("after 1\n")},
        {"an archive freed by its progress handler",
         QStringLiteral("  MakeZip;\n  Z.OnFileProgress := @FreeZip;\n  Z.AddFiles('*.txt');\n"
                        "  ShowMessage('after ' + IntToStr(N));\n"),
         QStringLiteral("after 1\n")},
        {"an archive handler that reassigns its own event",
         QStringLiteral("  MakeZip;\n  Z.OnOverallProgress := @ZipReassign;\n  Z.AddFiles('*.txt');\n"
                        "  Z.CloseArchive;\n  ShowMessage(BoolToStr(N > 1, True));\n  Z.Free;\n"),
         QStringLiteral("True\n")},
    };
    for (const auto& c : cases) {
        const ScriptRun r = fsrun(decls + QStringLiteral("begin\n  N := 0;\n") + c.body + QStringLiteral("end.\n"));
        expectRun(r, 0, c.out, c.what);
    }
}

// A raise in an archive's progress handler never passes through the archive library's C code: the
// write is cancelled there, the script's except gets the handler's error, and the library's
// temporary file goes with its descriptor. Fifty times over: nothing stays in the archive's folder
// and no descriptor of it stays open.
TEST_F(ScriptFaults, ARaiseInAnArchiveHandlerLeavesNoFileAndNoDescriptor) {
    QDir().mkpath(root + QStringLiteral("src"));
    QDir().mkpath(root + QStringLiteral("out"));
    writeFile(root + QStringLiteral("src/a.txt"), QByteArray(300000, 'a'));
    writeFile(root + QStringLiteral("src/b.txt"), QByteArray(300000, 'b'));
    const QString hold = root + QStringLiteral("held");
    const QString go = root + QStringLiteral("go");
    struct Handler {
        const char* what;
        const char* event;
        const char* params;
    };
    for (const Handler& h : {Handler{"overall progress", "OnOverallProgress",
                                     "Sender: TObject; Progress: Double; Operation, Phase: Integer; var Cancel: Boolean"},
                             Handler{"file progress", "OnFileProgress",
                                     "Sender: TObject; FileName: String; Progress: Double; Operation, Phase: Integer; "
                                     "var Cancel: Boolean"}}) {
        SCOPED_TRACE(h.what);
        QFile::remove(hold);
        QFile::remove(go);
        const QString source =
            QStringLiteral("var Z: TZipForge; L: TStringList; N, I: Integer;\n"
                           "procedure Boom(%1);\nbegin raise Exception.Create('stop ' + IntToStr(I)); end;\n"
                           "begin\n  N := 0;\n  for I := 1 to 50 do begin\n"
                           "    Z := TZipForge.Create(nil);\n    Z.FileName := '%2out/z.zip';\n    Z.BaseDir := '%2src';\n"
                           "    Z.OpenArchive(fmCreate);\n    Z.%3 := @Boom;\n"
                           "    try Z.AddFiles('*.txt'); Z.CloseArchive; except\n"
                           "      if LastException.Message = 'stop ' + IntToStr(I) then N := N + 1; end;\n"
                           "    Z.Free;\n  end;\n  ShowMessage(IntToStr(N));\n"
                           "  L := TStringList.Create; L.SaveToFile('%4'); L.Free;\n"
                           "  while not FileExists('%5') do Sleep(10);\nend.\n")
                .arg(QString::fromLatin1(h.params), root, QString::fromLatin1(h.event), hold, go);
        writeFile(root + QStringLiteral("s.pfs"), source.toUtf8());
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setWorkingDirectory(root);
        p.start(kBin + QStringLiteral("/fsrun"), {QStringLiteral("-L"), QStringLiteral("-W"), root + QStringLiteral("s.pfs")});
        ASSERT_TRUE(p.waitForStarted());
        QElapsedTimer t;
        t.start();
        while (!QFileInfo::exists(hold) && p.state() == QProcess::Running && t.elapsed() < 120000) p.waitForFinished(20);
        // the descriptors the run holds, while it waits at its end
        QStringList open;
        QDir fds(QStringLiteral("/proc/%1/fd").arg(p.processId()));
        for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
            if (fd.symLinkTarget().startsWith(root + QStringLiteral("out"))) open << fd.symLinkTarget();
        writeFile(go, QByteArray());
        const bool finished = p.waitForFinished(60000);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        ASSERT_TRUE(finished) << err.toStdString();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QStringLiteral("50")) << err.toStdString();
        EXPECT_TRUE(open.isEmpty()) << open.join(u' ').toStdString();
        EXPECT_TRUE(QDir(root + QStringLiteral("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
            << QDir(root + QStringLiteral("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(u' ').toStdString();
    }
}

// A form description nested past any window is refused with its file and line, and the script's
// except runs; the run ends with 0. One nested as deep as a window may be loads.
TEST_F(ScriptFaults, AFormNestedPastTheBoundIsRefusedToTheScript) {
    auto nested = [](int levels) {
        QString text = QStringLiteral("object Deep: TForm\n");
        for (int k = 1; k < levels; ++k) text += QStringLiteral("object P%1: TPanel\n").arg(k);
        for (int k = 0; k < levels; ++k) text += QStringLiteral("end\n");
        return text;
    };
    writeFile(root + QStringLiteral("deep.dfm"), nested(50000).toUtf8());
    writeFile(root + QStringLiteral("fits.dfm"), nested(20).toUtf8());
    const QString script = QStringLiteral("var F: TForm;\n"
                                          "procedure Load(Name: String);\n"
                                          "begin\n"
                                          "  F := TForm.Create(nil);\n"
                                          "  try\n"
                                          "    LoadForm('%1' + Name, F);\n"
                                          "    ShowMessage(Name + ' loaded');\n"
                                          "  except\n"
                                          "    on E: Exception do ShowMessage(Name + ': ' + E.Message);\n"
                                          "  end;\n"
                                          "  F.Free;\n"
                                          "end;\n"
                                          "begin\n"
                                          "  Load('fits.dfm');\n"
                                          "  Load('deep.dfm');\n"
                                          "end.\n")
                               .arg(root);
    const ScriptRun r = fsrun(script);
    expectRun(r, 0,
              QStringLiteral("fits.dfm loaded\ndeep.dfm: %1deep.dfm(257): nested too deeply (more than 256 levels)\n")
                  .arg(root),
              "deep form");
}

// An object given where another class is expected is refused naming both classes; a reference
// to what the program, a window or another object owns frees nothing; a reference to what died
// with its owner is dead; the form freed by its own timer in its modal loop ends that loop.
TEST_F(ScriptFaults, WrongDeadAndBorrowedObjectsAreScriptErrors) {
    writeFile(root + QStringLiteral("m.pfs"), QByteArray("procedure Main; begin ShowMessage('in module'); end;\n"
                                                         "begin end.\n"));
    const ScriptRun built = start(kBin + QStringLiteral("/fsrun"),
                                  {QStringLiteral("-L"), QStringLiteral("-c"), QStringLiteral("-o"),
                                   root + QStringLiteral("m.pfe"), root + QStringLiteral("m.pfs")});
    ASSERT_EQ(built.code, 0) << built.err.toStdString();
    const QString decls = QStringLiteral(
        "var F: TForm; D: TFormCustom; T: TTimer; L: TStringList; X, Y: Variant; S, P: TfsScript; N: Integer;\n"
        "procedure Say(const A: String); begin ShowMessage(A); end;\n"
        "procedure Tick(Sender: TObject); begin N := N + 1; D.Free; end;\n"
        "procedure Msg; begin if N = 0 then begin N := 1; F.Free; end; end;\n");
    const struct {
        const char* what;
        QString body;
        QString out;
    } cases[] = {
        {"a string list assigned to a form",
         QStringLiteral("F := TForm.Create(nil); L := TStringList.Create;\n"
                        "try F.Assign(L); except Say(LastException.Message); end;\n"
                        "X := TMemoryStream.Create; try L.Assign(X); except Say(LastException.Message); end; X.Free;\n"
                        "try L.AddStrings(F); except Say(LastException.Message); end;\n"
                        "try fsGlobalUnit.Parent := L; except Say(LastException.Message); end;\n"
                        "Say(fsGlobalUnit.ClassName); F.Free; L.Free;\n"),
         QStringLiteral("Cannot assign TStringList to TForm\nInvalid class: an object of class TStrings expected, TMemoryStream given\n"
                        "Invalid class: an object of class TStrings expected, TForm given\n"
                        "Invalid class: an object of class TfsScript expected, TStringList given\n"
                        "TfsScript\n")},
        {"parts of a window a script made, freed through borrowed references",
         QStringLiteral("F := TFmStdDataForm.Create(nil);\n"
                        "F.FindComponent('pnlProgress').Free; F.Components[0].Free;\n"
                        "F.SetProgressMinMax(0, 10); Say(F.FindComponent('pnlProgress').Name); F.Free;\n"
                        "ProgressBar.Free; ProgressBar.Position := 1; fsGlobalUnit.Free; Say(fsGlobalUnit.ClassName);\n"),
         QStringLiteral("pnlProgress\nTfsScript\n")},
        {"a statement after its script, a script after its parent",
         QStringLiteral("S := TfsScript.Create(nil); S.LoadEx('%1m.pfe', 'm'); X := S.Statement(0); S.Clear;\n"
                        "try Say(X.SourcePos); except Say(LastException.Message); end;\n"
                        "S.LoadEx('%1m.pfe', 'm'); X := S.Statement(0); S.Free;\n"
                        "try Say(X.SourcePos); except Say(LastException.Message); end;\n"
                        "S := TfsScript.Create(nil); P := TfsScript.Create(nil); P.Parent := fsGlobalUnit;\n"
                        "S.Parent := P; S.LoadEx('%1m.pfe', 'm'); S.Exec('Main', Y); P.Free;\n"
                        "try S.Exec('Main', Y); except Say(Copy(LastException.Message, Pos('Access', LastException.Message), 43)); end;\n"
                        "S.Free;\n")
             .arg(root),
         QStringLiteral("Access to a freed object of class TfsStatement\n"
                        "Access to a freed object of class TfsStatement\n"
                        "in module\nAccess to a freed object of class TfsScript\n")},
        {"an object kept in a list",
         QStringLiteral("L := TStringList.Create; F := TForm.Create(nil); L.AddObject('f', F);\n"
                        "X := L.Objects[0]; F.Caption := 'kept'; Say(X.Caption); F.Free;\n"
                        "try Say(L.Objects[0].Caption); except Say(LastException.Message); end; L.Free;\n"),
         QStringLiteral("kept\nAccess to a freed object of class TForm\n")},
        {"a lookup window freed by its own timer while modal",
         QStringLiteral("N := 0; D := TFormCustom.Create(nil); T := TTimer.Create(D); T.Interval := 20;\n"
                        "T.OnTimer := @Tick; D.ShowModal; Say('after ' + IntToStr(N));\n"),
         QStringLiteral("after 1\n")},
        {"a shown form freed by the application's message handler",
         QStringLiteral("N := 0; F := TForm.Create(nil); F.Show; X := TApplicationEvents.Create(nil);\n"
                        "X.OnMessage := @Msg; D := TFormCustom.Create(nil); T := TTimer.Create(D); T.Interval := 50;\n"
                        "T.OnTimer := @Tick; D.ShowModal; X.Free; Say('after ' + IntToStr(N));\n"),
         QStringLiteral("after 2\n")},
    };
    for (const auto& c : cases) {
        const ScriptRun r = fsrun(decls + QStringLiteral("begin\n") + c.body + QStringLiteral("end.\n"));
        expectRun(r, 0, c.out, c.what);
    }
}

// A field or a column the host deletes while its dataset or grid lives (a Close, a load of other
// data, a rebuild of the columns) is dead to the script at once: the next use of an old reference
// is refused as freed, and nothing is written through it into what took its place.
TEST_F(ScriptFaults, PartsTheHostDeletesDieAtOnce) {
    auto packet = [](const char* field) {
        return QStringLiteral("<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                              "<FIELD attrname=\"%1\" fieldtype=\"string\" WIDTH=\"10\"/></FIELDS></METADATA>"
                              "<ROWDATA><ROW %1=\"old\"/></ROWDATA></DATAPACKET>")
            .arg(QLatin1String(field))
            .toUtf8();
    };
    writeFile(root + QStringLiteral("a.xml"), packet("A"));
    writeFile(root + QStringLiteral("y.xml"), packet("Y"));
    writeFile(root + QStringLiteral("g.dfm"), QByteArray("object P: TForm\n  object G: TDBGridEh\n  end\nend\n"));
    const QString script =
        QStringLiteral("var C: TClientDataSet; F: TForm; G: TDBGridEh; X, T: Variant;\n"
                       "procedure Say(const A: String); begin ShowMessage(A); end;\n"
                       "begin\n"
                       "  C := TClientDataSet.Create(nil); C.LoadFromFile('%1a.xml');\n"
                       "  X := C.FieldByName('A'); C.LoadFromFile('%1y.xml');\n"
                       "  try C.Edit; X.AsString := '5'; C.Post; Say('written'); except Say('load: ' + LastException.Message); end;\n"
                       "  C.SaveToFile('%1out.xml');\n"
                       "  X := C.Fields[0]; C.Close;\n"
                       "  try Say(X.FieldName); except Say('close: ' + LastException.Message); end;\n"
                       "  C.LoadFromFile('%1a.xml'); X := C.Fields[0]; C.CreateDataSet;\n"
                       "  try Say(X.AsString); except Say('create: ' + LastException.Message); end;\n"
                       "  Say(IntToStr(C.FieldCount)); C.Free;\n"
                       "  F := TForm.Create(nil); LoadForm('%1g.dfm', F); G := F.FindComponent('G');\n"
                       "  X := G.Columns.Add; T := X.Title; G.Columns.RebuildColumns;\n"
                       "  try Say(X.FieldName); except Say('rebuild: ' + LastException.Message); end;\n"
                       "  try Say(T.ClassName); except Say('title: ' + LastException.Message); end;\n"
                       "  F.Free;\n"
                       "end.\n")
            .arg(root);
    const ScriptRun r = fsrun(script);
    expectRun(r, 0,
              QStringLiteral("load: Access to a freed object of class TField\n"
                             "close: Access to a freed object of class TField\n"
                             "create: Access to a freed object of class TField\n"
                             "1\n"
                             "rebuild: Access to a freed object of class TColumnEh\n"
                             "title: Access to a freed object of class TColumnTitleEh\n"),
              "parts the host deleted");
    const QString saved = read(root + QStringLiteral("out.xml"));
    EXPECT_TRUE(saved.contains(QStringLiteral("Y=\"old\""))) << saved.toStdString();
    EXPECT_FALSE(saved.contains(QStringLiteral("\"5\""))) << saved.toStdString();
}

// Frees while the code that uses the object still runs: a script freed by its own routine, the
// parent of a running script, a script freed by its own timer handler, the dialog whose modal loop
// a raising message handler ran in, a dialog shown and freed inside another handler; a list of
// freed objects whose addresses later objects took;
// live objects a list keeps once the script let go of them; a list that holds itself; Free on nil;
// what the script loaded into its own form. Each run ends by itself, the frees take effect once
// the running code has returned.
TEST_F(ScriptFaults, FreesWhileTheirCodeRunsWaitForItAndStaleObjectsStayFreed) {
    writeFile(root + QStringLiteral("m.pfs"),
              QByteArray("var Me: Variant; T: TTimer; Ticks: Integer;\n"
                         "procedure Again(N: Integer); var L: TStringList; begin L := TStringList.Create;\n"
                         "  L.Text := StringOfChar('x', 5000); L.Free; if N > 0 then Again(N - 1); end;\n"
                         "procedure Kill(X: Variant); begin X.Free; Again(50); ShowMessage('went on ' + IntToStr(Ticks)); end;\n"
                         "procedure Tick(Sender: TObject); begin Ticks := Ticks + 1; T.Free; Me.Free;\n"
                         "  ShowMessage('tick went on'); end;\n"
                         "procedure Start(X: Variant); begin Me := X; T := TTimer.Create(nil); T.Interval := 10;\n"
                         "  T.OnTimer := @Tick; end;\n"
                         "begin end.\n"));
    const ScriptRun built = start(kBin + QStringLiteral("/fsrun"),
                                  {QStringLiteral("-L"), QStringLiteral("-c"), QStringLiteral("-o"),
                                   root + QStringLiteral("m.pfe"), root + QStringLiteral("m.pfs")});
    ASSERT_EQ(built.code, 0) << built.err.toStdString();
    writeFile(root + QStringLiteral("p.dfm"), QByteArray("object P: TForm\n  object Pnl: TPanel\n  end\nend\n"));
    const QString decls = QStringLiteral(
        "var S, P: TfsScript; D: TFormCustom; F: TForm; T: TTimer; L: TStringList; K: TList; X, Y, Z: Variant;\n"
        "  N, I, Dead: Integer;\n"
        "procedure Say(const A: String); begin ShowMessage(A); end;\n"
        "procedure Close(Sender: TObject); begin D.Free; end;\n"
        "procedure Boom; begin if N = 0 then begin N := 1; raise Exception.Create('boom'); end; end;\n"
        "procedure Count; begin N := N + 1; end;\n"
        "procedure Reshow; begin N := N + 1; if (N mod 3 = 0) and (I < 40) then begin F.Free; I := I + 1;\n"
        "  F := TForm.Create(nil); F.Show; end; end;\n"
        "procedure Inner(Sender: TObject); begin X.Enabled := False; Wait; N := N + 1; Y.Free; end;\n"
        "procedure Nested; begin if N = 0 then begin N := 1; Wait; N := 2; end; end;\n"
        "procedure CloseY(Sender: TObject); begin Y.Free; end;\n"
        "procedure Freed(V: Variant; const What: String);\n"
        "begin try Say(What + ' ' + V.ClassName); except Say(What + ': ' + LastException.Message); end; end;\n"
        "procedure Load; begin S := TfsScript.Create(nil); S.Parent := fsGlobalUnit; S.LoadEx('%1m.pfe', 'm'); end;\n"
        "procedure Wait; begin D := TFormCustom.Create(nil); T := TTimer.Create(D); T.Interval := 150;\n"
        "  T.OnTimer := @Close; D.ShowModal; end;\n")
                              .arg(root);
    const struct {
        const char* what;
        QString body;
        QString out;
    } cases[] = {
        {"a script freed by its own routine",
         QStringLiteral("Load; S.CallFunctionEx('Kill', VarArrayOf([S])); Freed(S, 'script');\n"),
         QStringLiteral("went on 0\nscript: Access to a freed object of class TfsScript\n")},
        {"the parent of a running script freed by it",
         QStringLiteral("P := TfsScript.Create(nil); P.Parent := fsGlobalUnit; Load; S.Parent := P;\n"
                        "S.CallFunctionEx('Kill', VarArrayOf([P])); Freed(P, 'parent'); S.Free;\n"),
         QStringLiteral("went on 0\nparent: Access to a freed object of class TfsScript\n")},
        {"a script freed by its own timer handler",
         QStringLiteral("Load; S.CallFunctionEx('Start', VarArrayOf([S])); Wait; Freed(S, 'timer');\n"),
         QStringLiteral("tick went on\ntimer: Access to a freed object of class TfsScript\n")},
        {"the global unit's parent freed (a script below it is refused as its parent: a ring)",
         QStringLiteral("P := TfsScript.Create(nil); try fsGlobalUnit.Parent := P; except Say('refused'); end;\n"
                        "P.Parent := nil; fsGlobalUnit.Parent := P; P.Free;\n"
                        "Say(BoolToStr(fsGlobalUnit.FindEx('NoSuchName'), True)); Load; S.Free;\n"
                        "Say(BoolToStr(fsGlobalUnit.FindEx('ShowMessage'), True));\n"),
         QStringLiteral("refused\nFalse\nTrue\n")},
        {"a message handler that raises while a dialog is modal: the error is the modal wait's",
         QStringLiteral("N := 0; X := TApplicationEvents.Create(nil); X.OnMessage := @Boom;\n"
                        "try Wait; Say('went on'); except Say('caught ' + LastException.Message); end; X.Free;\n"
                        "Say(IntToStr(N));\n"),
         QStringLiteral("caught boom\n1\n")},
        {"shown forms freed by the message handler, one after another",
         QStringLiteral("I := 0; N := 0; F := TForm.Create(nil); F.Show; X := TApplicationEvents.Create(nil);\n"
                        "X.OnMessage := @Reshow; Dead := 0; while (I < 40) and (Dead < 20) do begin Wait; Dead := Dead + 1; end;\n"
                        "X.Free; F.Free; Say(IntToStr(I));\n"),
         QStringLiteral("40\n")},
        {"a dialog shown and freed inside a timer handler that frees its own dialog after",
         QStringLiteral("N := 0; Y := TFormCustom.Create(nil); X := TTimer.Create(Y); X.Interval := 50; X.OnTimer := @Inner;\n"
                        "Y.ShowModal; Freed(Y, 'outer'); Freed(D, 'inner'); Say(IntToStr(N));\n"),
         QStringLiteral("outer: Access to a freed object of class TFormCustom\n"
                        "inner: Access to a freed object of class TFormCustom\n1\n")},
        {"a dialog shown and freed inside the message handler",
         QStringLiteral("N := 0; X := TApplicationEvents.Create(nil); X.OnMessage := @Nested; Y := TFormCustom.Create(nil);\n"
                        "Z := TTimer.Create(Y); Z.Interval := 600; Z.OnTimer := @CloseY; Y.ShowModal; X.Free;\n"
                        "Freed(D, 'inner'); Say(IntToStr(N));\n"),
         QStringLiteral("inner: Access to a freed object of class TFormCustom\n2\n")},
        {"application events whose owner was freed (they go with it)",
         QStringLiteral("F := TForm.Create(nil); X := TApplicationEvents.Create(F); X.OnMessage := @Count; F.Free;\n"
                        "N := 0; Wait; Say(IntToStr(N)); Freed(X, 'events');\n"),
         QStringLiteral("0\nevents: Access to a freed object of class TApplicationEvents\n")},
        {"objects a list kept, freed, their addresses taken again",
         QStringLiteral("L := TStringList.Create; K := TList.Create;\n"
                        "for I := 0 to 49 do begin X := TStringList.Create; L.AddObject(IntToStr(I), X); X.Free; end;\n"
                        "for I := 0 to 49 do K.Add(TStringList.Create);\n"
                        "Dead := 0; for I := 0 to 49 do try Y := L.Objects[I].ClassName; except Dead := Dead + 1; end;\n"
                        "try L.Objects[0].Free; except end;\n"
                        "N := 0; for I := 0 to K.Count - 1 do begin N := N + K.Items[I].Count + 1; K.Items[I].Free; end;\n"
                        "Say(IntToStr(Dead) + ' ' + IntToStr(N)); K.Free; L.Free;\n"),
         QStringLiteral("50 50\n")},
        {"live objects a list keeps after the script's own references went",
         QStringLiteral("L := TStringList.Create; F := TForm.Create(nil); X := TPanel.Create(F); X.Name := 'Pnl';\n"
                        "L.AddObject('made', TStringList.Create); L.AddObject('panel', F.Components[0]); X := nil;\n"
                        "Say(L.Objects[0].ClassName + ' ' + L.Objects[1].Name); L.Objects[0].Free; F.Free;\n"
                        "Freed(L.Objects[0], 'made'); Freed(L.Objects[1], 'panel'); L.Free;\n"),
         QStringLiteral("TStringList Pnl\nmade: Access to a freed object of class TStringList\n"
                        "panel: Access to a freed object of class TPanel\n")},
        {"lists nested past any list of terms released",
         QStringLiteral("K := TList.Create; Y := K; for I := 1 to 50000 do begin X := TList.Create; Y.Add(X); Y := X; end;\n"
                        "try ReleaseTerms(K); Say('released'); except Say(LastException.Message); end;\n"
                        "Y := K; while Y.Count > 0 do begin X := Y.Items[0]; Y.Free; Y := X; end; Y.Free;\n"),
         QStringLiteral("ReleaseTerms: списки вложены глубже 1000 уровней\n")},
        {"a list that holds itself released",
         QStringLiteral("K := TList.Create; K.Add(K); K.Add(TList.Create); ReleaseTerms(K); Say(IntToStr(K.Count));\n"
                        "K.Clear; K.Free;\n"),
         QStringLiteral("1\n")},
        {"Free on nil",
         QStringLiteral("F := nil; F.Free; X := Null; try X.Free; except Say('null: ' + LastException.Message); end;\n"
                        "Say('after');\n"),
         QStringLiteral("after\n")},
        {"a component the script loaded into its own form",
         QStringLiteral("F := TForm.Create(nil); LoadForm('%1p.dfm', F); X := F.FindComponent('Pnl'); X.Free;\n"
                        "Say(IntToStr(F.ComponentCount) + ' ' + BoolToStr(F.FindComponent('Pnl') = nil, True)); F.Free;\n")
             .arg(root),
         QStringLiteral("0 True\n")},
        {"a component the script loaded into its own lookup window",
         QStringLiteral("D := TFormCustom.Create(nil); D.LoadDfm('%1p.dfm'); X := D.FindComponent('Pnl'); X.Free;\n"
                        "Say(BoolToStr(D.FindComponent('Pnl') = nil, True)); D.Free;\n")
             .arg(root),
         QStringLiteral("True\n")},
        {"the engine's exception object freed by a script",
         QStringLiteral("try raise Exception.Create('a'); except LastException.Free; end;\n"
                        "try raise Exception.Create('b'); except Say(LastException.Message); end;\n"
                        "X := LastException; X.Free; Say(LastException.ClassName);\n"),
         QStringLiteral("b\nException\n")},
        {"a chain of members deeper than the stack",
         QStringLiteral("F := TForm.Create(nil);\ntry X := F%1; Say('evaluated'); except Say(LastException.Message); end;\n"
                        "F.Free;\n")
             .arg(QStringLiteral(".Owner").repeated(100000)),
         QStringLiteral("Stack overflow\n")},
        {"a chain of owners past any window, freed from its root",
         QStringLiteral("X := TTimer.Create(nil); Y := X;\n"
                        "try for I := 1 to 100000 do Y := TTimer.Create(Y); except Say(LastException.Message); end;\n"
                        "Say(IntToStr(I)); X.Free; Freed(Y, 'deepest');\n"),
         QStringLiteral("Компоненты вложены глубже 1000 уровней\n1000\n"
                        "deepest: Access to a freed object of class TTimer\n")},
        {"scripts made each other's parents",
         QStringLiteral("S := TfsScript.Create(nil); P := TfsScript.Create(nil); S.Parent := P;\n"
                        "try P.Parent := S; Say('ring'); except Say('refused'); end;\n"
                        "try fsGlobalUnit.Parent := S; Say('ring'); except Say('refused'); end;\n"
                        "try S.Parent := S; except end; Say('ends'); S.Free; P.Free;\n"),
         QStringLiteral("refused\nrefused\nends\n")},
    };
    for (const auto& c : cases) {
        const ScriptRun r = fsrun(decls + QStringLiteral("begin\n") + c.body + QStringLiteral("end.\n"));
        expectRun(r, 0, c.out, c.what);
    }
}

// A script that exhausts what it may take, in the program's unattended run and in fsrun: memory
// (under an address-space limit, the script's own list still holding it while the program ends),
// a Variant array nested 300,000 deep, a chain of constant strings whose folding took gigabytes,
// with-statements nested past 256 levels (refused by the compiler with the line). Every run ends by
// itself, a failure with 1 and a Russian line.
TEST_F(ScriptFaults, AScriptExhaustingItsResourcesEndsWithoutASignal) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
    const QString cfg = makeLoginFolder(root, 1);
    const QString program = ProgramCopy(root + QStringLiteral("bin"));
    const QString out = root + QStringLiteral("res.out");
    auto compile = [&](const QString& name, const QString& source) {
        writeFile(root + name + QStringLiteral(".pfs"), source.toUtf8());
        return start(kBin + QStringLiteral("/qimexch-compile"),
                     {root + name + QStringLiteral(".pfs"), root + name + QStringLiteral(".pfe")});
    };
    // the program or a tool with at most kbytes of address space
    auto limited = [&](int kbytes, const QString& binary, const QStringList& args) {
        return start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"),
                                                            QStringLiteral("ulimit -v %1 && exec \"$0\" \"$@\"").arg(kbytes),
                                                            binary} +
                                                    args);
    };
    auto unattended = [&](const QString& name) {
        return QStringList{QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
                           QStringLiteral("/FILE=") + root + name + QStringLiteral(".pfe"), QStringLiteral("/NODLG")};
    };
    const QString done = QStringLiteral("procedure Done(const A: String); var D: TStringList;\n"
                                        "begin D := TStringList.Create; D.Text := A; D.SaveToFile('%1'); D.Free; end;\n")
                             .arg(out);

    // memory: the list grows until none is left; the run stops at that statement
    const QString grow = QStringLiteral("var L: TStringList;\nbegin\n  L := TStringList.Create;\n"
                                        "  while True do L.Add(StringOfChar('x', 1000));\nend.\n");
    ASSERT_EQ(compile(QStringLiteral("grow"), grow).code, 0);
    const QString noMemory = QStringLiteral("скрипту не хватило памяти, выполнение остановлено");
    // (one limit: a second, higher one that runs out where the program reports, tried by hand,
    // takes gigabytes of a shared machine's memory for a minute)
    for (const int kbytes : {1500000}) {
        SCOPED_TRACE(kbytes);
        ScriptRun r = limited(kbytes, program, unattended(QStringLiteral("grow")));
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.status, QProcess::NormalExit) << r.err.right(3000).toStdString();
        EXPECT_EQ(r.code, 1) << r.err.right(3000).toStdString();
        EXPECT_TRUE(r.err.contains(noMemory)) << r.err.right(3000).toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("Out of memory"))) << r.err.right(3000).toStdString();
        writeFile(root + QStringLiteral("s.pfs"), grow.toUtf8());
        r = limited(kbytes, kBin + QStringLiteral("/fsrun"), {QStringLiteral("-L"), root + QStringLiteral("s.pfs")});
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.status, QProcess::NormalExit) << r.err.right(3000).toStdString();
        EXPECT_EQ(r.code, 1) << r.err.right(3000).toStdString();
        EXPECT_TRUE(r.err.contains(noMemory)) << r.err.right(3000).toStdString();
    }

    // a Variant array nested 300,000 deep, freed
    ASSERT_EQ(compile(QStringLiteral("deep"),
                      QStringLiteral("var V: Variant; I: Integer;\n") + done +
                          QStringLiteral("begin\n  V := 0;\n  for I := 1 to 300000 do V := VarArrayOf([V]);\n"
                                         "  V := 0;\n  Done('freed');\nend.\n"))
                  .code,
              0);
    QFile::remove(out);
    ScriptRun r = start(program, unattended(QStringLiteral("deep")));
    EXPECT_EQ(r.status, QProcess::NormalExit) << r.err.right(3000).toStdString();
    EXPECT_EQ(r.code, 0) << r.err.right(3000).toStdString();
    EXPECT_EQ(read(out), QStringLiteral("freed"));

    // 40,000 constant strings joined: one constant, compiled in far less memory than the chain's
    // intermediates, and run
    writeFile(root + QStringLiteral("chain.pfs"),
              (QStringLiteral("var S: String;\n") + done + QStringLiteral("begin\n  S := 'c'") +
               QStringLiteral(" + 'x'").repeated(40000) + QStringLiteral(";\n  Done(IntToStr(Length(S)));\nend.\n"))
                  .toUtf8());
    r = limited(600000, kBin + QStringLiteral("/qimexch-compile"),
                {root + QStringLiteral("chain.pfs"), root + QStringLiteral("chain.pfe")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    if (r.code == 0) {
        QFile::remove(out);
        r = start(program, unattended(QStringLiteral("chain")));
        EXPECT_EQ(r.code, 0) << r.err.right(3000).toStdString();
        EXPECT_EQ(read(out), QStringLiteral("40001"));
    }

    // with-statements nested past the bound: refused with the line of the first one too many
    r = compile(QStringLiteral("withs"), QStringLiteral("var L: TStringList;\nbegin\n  L := TStringList.Create;\n") +
                                             QStringLiteral("  with L do\n").repeated(5000) +
                                             QStringLiteral("    Add('x');\n  L.Free;\nend.\n"));
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("(строка 260, позиция 8): Операторы with вложены глубже 256 уровней"))) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("withs.pfe")));
}

// A control is made only where the memory for it is sure: a script that has taken all the memory
// there is (the error caught) and then makes controls ends with 1 and its line, never a signal,
// for every kind of control, under fsrun and the program.
TEST_F(ScriptFaults, ControlsAreNotMadeWithoutTheMemoryForThem) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
    const QString cfg = makeLoginFolder(root, 1);
    const QString program = ProgramCopy(root + QStringLiteral("bin"));
    auto limited = [&](int kbytes, const QString& binary, const QStringList& args) {
        return start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"),
                                                            QStringLiteral("ulimit -v %1 && exec \"$0\" \"$@\"").arg(kbytes),
                                                            binary} +
                                                    args);
    };
    int n = 0;
    for (const char* control : {"TEdit", "TComboBox", "TForm"}) {
        SCOPED_TRACE(control);
        const QString name = QStringLiteral("ctl%1").arg(n++);
        const QString source = QStringLiteral(
            "var L: TStringList; F: TForm; I: Integer;\n"
            "begin\n"
            "  F := TForm.Create(nil); L := TStringList.Create;\n"
            "  try while True do L.Add(StringOfChar('x', 100000)); except end;\n"
            "  for I := 1 to 100000 do %1.Create(F);\n"
            "end.\n").arg(QString::fromLatin1(control));
        writeFile(root + name + QStringLiteral(".pfs"), source.toUtf8());
        ASSERT_EQ(start(kBin + QStringLiteral("/qimexch-compile"),
                        {root + name + QStringLiteral(".pfs"), root + name + QStringLiteral(".pfe")})
                      .code,
                  0);
        for (const int kbytes : {1200000, 1500000}) {
            SCOPED_TRACE(kbytes);
            const ScriptRun byTool =
                limited(kbytes, kBin + QStringLiteral("/fsrun"), {QStringLiteral("-L"), root + name + QStringLiteral(".pfs")});
            EXPECT_TRUE(byTool.finished);
            EXPECT_EQ(byTool.status, QProcess::NormalExit) << byTool.err.right(2000).toStdString();
            EXPECT_EQ(byTool.code, 1) << byTool.err.right(2000).toStdString();
            EXPECT_TRUE(byTool.err.contains(QStringLiteral("(строка 5, позиция"))) << byTool.err.right(2000).toStdString();
            EXPECT_TRUE(byTool.err.contains(QStringLiteral("не хватило памяти"))) << byTool.err.right(2000).toStdString();
            const ScriptRun r = limited(kbytes, program,
                                        {QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
                                         QStringLiteral("/FILE=") + root + name + QStringLiteral(".pfe"), QStringLiteral("/NODLG")});
            EXPECT_TRUE(r.finished);
            EXPECT_EQ(r.status, QProcess::NormalExit) << r.err.right(2000).toStdString();
            EXPECT_EQ(r.code, 1) << r.err.right(2000).toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("не хватило памяти"))) << r.err.right(2000).toStdString();
        }
    }
}

// fsrun hears the end of the session from its start: a SIGTERM sent the moment the client's
// libraries are in the process (seen in its own memory map, not after a pause), while the libraries
// load and a long script compiles, ends it with 1 and its line, never by the signal.
TEST_F(ScriptFaults, FsrunHearsTheSessionsEndWhileItLoadsAndCompiles) {
    QString source = QStringLiteral("var X: Integer;\nbegin\n  X := 0;\n");
    for (int k = 0; k < 30000; ++k) source += QStringLiteral("  X := X + %1;\n").arg(k % 7);
    source += QStringLiteral("  ShowMessage('ran');\nend.\n");
    writeFile(root + QStringLiteral("big.pfs"), source.toUtf8());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setWorkingDirectory(root);
        p.start(kBin + QStringLiteral("/fsrun"), {QStringLiteral("-L"), root + QStringLiteral("big.pfs")});
        ASSERT_TRUE(p.waitForStarted());
        const QString maps = QStringLiteral("/proc/%1/maps").arg(p.processId());
        bool loading = false;
        QElapsedTimer waited;
        waited.start();
        while (!loading && p.state() == QProcess::Running && waited.elapsed() < 60000) {
            QFile f(maps);
            loading = f.open(QIODevice::ReadOnly) && f.readAll().contains("libQimExchShell");
        }
        ASSERT_TRUE(loading) << "the libraries never loaded";
        ::kill(pid_t(p.processId()), SIGTERM);
        const bool finished = p.waitForFinished(60000);
        if (!finished) p.kill();
        const QString err = QString::fromUtf8(p.readAllStandardError());
        ASSERT_TRUE(finished);
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "ended by the signal\n" << err.toStdString();
        EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("выполнение прервано сигналом SIGTERM"))) << err.toStdString();
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()), QString());
    }
}

// An error an event handler lets out (its own raise, a freed object, a value raised) fails the
// statement that fired the event, in fsrun and the program alike: exit 1, the text in Russian with
// the module and the handler's line and position, nothing after that statement runs, and the
// program does not call the script done. A try around the firing statement catches it; a handler
// that fails in a modal window's wait ends that wait (fsrun: the program's unattended run opens
// no window).
TEST_F(ScriptFaults, AnErrorAnEventHandlerLetsOutFailsTheRun) {
    const QString cfg = makeLoginFolder(root, 1);
    const QString program = ProgramCopy(root + QStringLiteral("bin"));
    const QString decls = QStringLiteral(
        "var E: TEdit; L: TStringList; F: TFormCustom; T, T2: TTimer; LGone, FGone: Boolean; MS: TMemoryStream;\n" // 1
        "procedure Say(const A: String); begin ShowMessage(A); end;\n"                             // 2
        "procedure Raising(Sender: TObject); begin raise Exception.Create('bad'); end;\n"          // 3
        "procedure Freed(Sender: TObject); begin L.Add('x'); end;\n"                               // 4
        "procedure Tick(Sender: TObject); begin T.Enabled := False; raise 12345; end;\n"           // 5
        "procedure Later(Sender: TObject); begin T2.Enabled := False; F.Free; FGone := True; end;\n" // 6
        "procedure Wrong(Sender: TObject); begin MS := TMemoryStream.Create; L.Assign(MS); end;\n"  // 7
        "begin\n"                                                                                  // 8
        "  E := TEdit.Create(nil); L := TStringList.Create;\n");                                   // 9
    const struct {
        const char* what;
        QString body;
        int code;
        QString out;
        QString err;  // in standard error, after the module's name
        QString says; // and further on
    } cases[] = {
        {"a raise in OnChange", QStringLiteral("  E.OnChange := @Raising; E.Text := 'x'; Say('after');\n"), 1, QString(),
         QStringLiteral(" (строка 3, позиция "), QStringLiteral("): bad")},
        {"a freed object in OnChange",
         QStringLiteral("  L.Free; LGone := True; E.OnChange := @Freed; E.Text := 'x'; Say('after');\n"), 1, QString(),
         QStringLiteral(" (строка 4, позиция "), QStringLiteral("): обращение к уже освобождённому объекту класса TStringList")},
        {"an object of another class in OnChange",
         QStringLiteral("  E.OnChange := @Wrong; E.Text := 'x'; Say('after');\n"), 1, QString(),
         QStringLiteral(" (строка 7, позиция "),
         QStringLiteral("объект не того класса: ожидался TStrings, передан TMemoryStream")},
        {"a value raised by a timer while a modal window waits",
         QStringLiteral("  F := TFormCustom.Create(nil); T := TTimer.Create(F); T.Interval := 20; T.OnTimer := @Tick;\n"
                        "  T2 := TTimer.Create(F); T2.Interval := 3000; T2.OnTimer := @Later;\n"
                        "  F.ShowModal; Say('after');\n"),
         1, QString(), QStringLiteral(" (строка 5, позиция "), QStringLiteral("): 12345")},
        {"a try around the firing statement",
         QStringLiteral("  E.OnChange := @Raising; try E.Text := 'x'; Say('not here'); except Say('caught ' + "
                        "LastException.Message); end; Say('after');\n"),
         0, QStringLiteral("caught bad\nafter\n"), QString(), QString()},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("ev%1").arg(n++);
        // the script frees what it made however the run ends, so that what is left over is never
        // the script's own leak
        const QString source = decls + QStringLiteral("  try\n") + c.body +
                               QStringLiteral("  finally\n    if not LGone then L.Free; E.Free;\n"
                                              "    if (F <> nil) and not FGone then F.Free;\n    if MS <> nil then MS.Free;\n  end;\nend.\n");
        writeFile(root + name + QStringLiteral(".pfs"), source.toUtf8());
        // a modal window is shown (-W) so that the timer fires while the run waits in it; without
        // it the tool, having no screen, answers the window at once as the program does
        QStringList toolArgs{QStringLiteral("-L"), root + name + QStringLiteral(".pfs")};
        if (source.contains(QLatin1String("ShowModal"))) toolArgs.insert(1, QStringLiteral("-W"));
        const ScriptRun byTool = start(kBin + QStringLiteral("/fsrun"), toolArgs);
        expectRun(byTool, c.code, c.out, c.what);
        if (c.code != 0) {
            EXPECT_TRUE(byTool.err.contains(QStringLiteral("Ошибка выполнения скрипта ") + name + QStringLiteral(".pfs") + c.err))
                << byTool.err.toStdString();
            EXPECT_TRUE(byTool.err.contains(c.says)) << byTool.err.toStdString();
            EXPECT_FALSE(byTool.err.contains(QStringLiteral("script event handler failed"))) << byTool.err.toStdString();
        }
        // the program's unattended run opens no window: the modal wait is fsrun's
        if (source.contains(QLatin1String("ShowModal"))) continue;
        const ScriptRun compiled = start(kBin + QStringLiteral("/qimexch-compile"),
                                         {root + name + QStringLiteral(".pfs"), root + name + QStringLiteral(".pfe")});
        ASSERT_EQ(compiled.code, 0) << compiled.err.toStdString();
        QFile::remove(ProgramCopyLog(root + QStringLiteral("bin")));
        const ScriptRun r = start(program, {QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
                                            QStringLiteral("/FILE=") + root + name + QStringLiteral(".pfe"),
                                            QStringLiteral("/NODLG")});
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.status, QProcess::NormalExit) << r.err.right(3000).toStdString();
        EXPECT_EQ(r.code, c.code) << r.err.right(3000).toStdString();
        const QString said = read(ProgramCopyLog(root + QStringLiteral("bin"))) + r.err;
        const QString done = name + QStringLiteral(".pfe выполнен");
        if (c.code != 0) {
            EXPECT_TRUE(r.err.contains(QStringLiteral("Ошибка выполнения скрипта ")) && r.err.contains(c.err) &&
                        r.err.contains(c.says))
                << r.err.right(3000).toStdString();
            EXPECT_FALSE(said.contains(done)) << said.toStdString();
        } else {
            EXPECT_TRUE(said.contains(done)) << said.toStdString();
        }
    }
}

// The same faults in the program's automatic run: a message handler that raises on every message
// (the program still ends, failed by the handler's error: its own quit is no message), a shown
// form freed by the message handler, a script freed by its own routine; a notice the script logs
// is printed as written, not as a script error.
TEST_F(ScriptFaults, TheAutomaticRunEndsAndPrintsNoticesAsWritten) {
    const QString cfg = makeLoginFolder(root, 1);
    const QString program = ProgramCopy(root + QStringLiteral("bin"));
    writeFile(root + QStringLiteral("m.pfs"),
              QByteArray("procedure Kill(X: Variant); begin X.Free; end;\nbegin end.\n"));
    const ScriptRun module = start(kBin + QStringLiteral("/qimexch-compile"),
                                   {root + QStringLiteral("m.pfs"), root + QStringLiteral("m.pfe")});
    ASSERT_EQ(module.code, 0) << module.err.toStdString();
    const QString out = root + QStringLiteral("auto.out");
    const QString decls = QStringLiteral(
        "var X: TApplicationEvents; F: TForm; S: TfsScript; T: TTimer; L, M: TStringList; N: Integer;\n"
        "procedure Boom; begin N := N + 1; raise Exception.Create('boom'); end;\n"
        "procedure Msg; begin if N = 0 then begin N := 1; F.Free; end; end;\n"
        "procedure Done(const A: String);\n"
        "begin L := TStringList.Create; L.Text := A; L.SaveToFile('%1'); L.Free; end;\n")
                              .arg(out);
    const struct {
        const char* what;
        QString body;
        QString done;
        QString notice; // what standard error must hold
        int code = 0;   // a handler's error after the script's last statement fails the unattended run
    } cases[] = {
        {"a message handler that raises on every message",
         QStringLiteral("X := TApplicationEvents.Create(ProgressBar); X.OnMessage := @Boom; Done('set');\n"),
         QStringLiteral("set"), QStringLiteral("boom"), 1},
        {"a shown form freed by the message handler",
         QStringLiteral("N := 0; F := TForm.Create(nil); F.Show; X := TApplicationEvents.Create(ProgressBar);\n"
                        "X.OnMessage := @Msg; Done('shown');\n"),
         QStringLiteral("shown"), QString()},
        {"a script freed by its own routine",
         QStringLiteral("S := TfsScript.Create(nil); S.Parent := fsGlobalUnit; S.LoadEx('%1m.pfe', 'm');\n"
                        "S.CallFunctionEx('Kill', VarArrayOf([S])); try S.Clear; except Done(LastException.Message); end;\n")
             .arg(root),
         QStringLiteral("Access to a freed object of class TfsScript"), QString()},
        {"objects a list keeps to the end of the run, the script's references gone",
         QStringLiteral("M := TStringList.Create; M.AddObject('f', TForm.Create(nil)); M.AddObject('t', TTimer.Create(nil));\n"
                        "M.Objects[0].Show; Done(M.Objects[0].ClassName + ' ' + M.Objects[1].ClassName);\n"
                        "M.Objects[0].Free; M.Objects[1].Free; M.Free;\n"),
         QStringLiteral("TForm TTimer"), QString()},
        {"a notice of a caught error",
         QStringLiteral("try N := 1 div 0; except LogNotice('caught: ' + LastException.Message); end; Done('noted');\n"),
         QStringLiteral("noted"), QStringLiteral("caught: Division by zero")},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString base = root + QStringLiteral("auto%1").arg(n++);
        writeFile(base + QStringLiteral(".pfs"),
                  (decls + QStringLiteral("begin\n") + c.body + QStringLiteral("end.\n")).toUtf8());
        const ScriptRun compiled =
            start(kBin + QStringLiteral("/qimexch-compile"), {base + QStringLiteral(".pfs"), base + QStringLiteral(".pfe")});
        ASSERT_EQ(compiled.code, 0) << c.what << "\n" << compiled.err.toStdString();
        QFile::remove(out);
        const ScriptRun r = start(program, {QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
                                            QStringLiteral("/FILE=") + base + QStringLiteral(".pfe"), QStringLiteral("/NODLG")});
        EXPECT_TRUE(r.finished) << c.what;
        EXPECT_EQ(r.status, QProcess::NormalExit) << c.what << "\n" << r.err.right(3000).toStdString();
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.err.right(3000).toStdString();
        EXPECT_EQ(read(out), c.done) << c.what << "\n" << r.err.right(3000).toStdString();
        if (!c.notice.isEmpty()) {
            EXPECT_TRUE(r.err.contains(c.notice)) << c.what << "\n" << r.err.right(3000).toStdString();
        }
        EXPECT_FALSE(r.err.contains(QStringLiteral("Ошибка выполнения скрипта"))) << c.what << "\n"
                                                                                << r.err.right(3000).toStdString();
    }
}

// Objects a script passes in are checked wherever they go: an owner, a property value, a var
// parameter, a global routine's argument; another class, a freed object and an owner that cannot
// hold a control are refused, and nothing is made or changed.
TEST_F(ScriptFaults, ObjectArgumentsOfAnotherClassOrFreedAreRefused) {
    writeFile(root + QStringLiteral("p.dfm"), QByteArray("object P: TForm\n  object Pnl: TPanel\n  end\nend\n"));
    const QString script = QStringLiteral(
        "var F, G: TForm; E: TEdit; T: TTimer; D: TDataSource; L, M: TStringList; X: Variant;\n"
        "procedure Say(const A: String); begin ShowMessage(A); end;\n"
        "procedure Err; begin Say(LastException.Message); end;\n"
        "begin\n"
        "  F := TForm.Create(nil); E := TEdit.Create(F); E.Name := 'Ed'; T := TTimer.Create(nil);\n"
        "  D := TDataSource.Create(nil); L := TStringList.Create; M := TStringList.Create;\n"
        "  try D.DataSet := E; except Err; end;\n"
        "  try LoadForm('%1p.dfm', E); except Err; end;\n"
        "  try X := TPanel.Create(T); except Err; end;\n"
        "  try X := TEdit.Create(D); except Err; end;\n"
        "  try X := TClientDataSet.Create(L); except Err; end;\n"
        "  G := TForm.Create(nil); G.Free; try X := TPanel.Create(G); except Err; end;\n"
        "  M.Free; try X := LoadCSV(M, L, 0, '\"', ',');\n"
        "  except if Pos('Access to a freed object of class TStringList', LastException.Message) > 0 then Say('freed list')\n"
        "    else Err; end;\n"
        "  Say(IntToStr(F.ComponentCount) + ' ' + IntToStr(E.ComponentCount) + ' ' + IntToStr(T.ComponentCount) + ' ' +\n"
        "    IntToStr(D.ComponentCount));\n"
        "  F.Free; T.Free; D.Free; L.Free;\n"
        "end.\n")
                               .arg(root);
    const ScriptRun r = fsrun(script);
    expectRun(r, 0,
              QStringLiteral("Invalid class: an object of class TDataSet expected, TEdit given\n"
                             "Invalid class: an object of class TForm expected, TEdit given\n"
                             "Invalid class: an owner of class TTimer cannot hold a control of class TPanel\n"
                             "Invalid class: an owner of class TDataSource cannot hold a control of class TEdit\n"
                             "Invalid class: an object of class TComponent expected, TStringList given\n"
                             "Access to a freed object of class TForm\n"
                             "freed list\n"
                             "1 0 0 0\n"),
              "wrong objects");
}
namespace {
// Code and what a script takes as code, from a folder whose state the table
// sets: the road's script run by fsrun prints "ok" or the refusal.
TEST_F(ScriptFaults, EveryRoadToCodeRefusesAFileOthersMayChange) {
    const QString code = root + QStringLiteral("code"), compiled = root + QStringLiteral("compiled");
    QDir().mkpath(code);
    QDir().mkpath(compiled);
    writeFile(code + QStringLiteral("/u.pfs"), "unit u;\nfunction Twice(X: Integer): Integer;\nbegin\n  Result := X * 2;\nend;\nend.\n");
    writeFile(code + QStringLiteral("/m.pfs"), "function Hello: String;\nbegin\n  Result := 'ok';\nend;\nbegin\nend.\n");
    writeFile(code + QStringLiteral("/f.dfm"), "object Form1: TForm\n  Caption = 'f'\nend\n");
    writeFile(code + QStringLiteral("/s.xsl"),
              "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
              "<xsl:output method=\"text\"/><xsl:template match=\"/\">ok</xsl:template></xsl:stylesheet>");
    QProcess c;
    c.start(kBin + QStringLiteral("/qimexch-compile"), {code + QStringLiteral("/m.pfs"), compiled + QStringLiteral("/m.pfe")});
    ASSERT_TRUE(c.waitForFinished(60000));
    ASSERT_EQ(c.exitCode(), 0) << c.readAllStandardError().toStdString();
    ASSERT_TRUE(QFile::rename(compiled + QStringLiteral("/m.pfe"), code + QStringLiteral("/m.pfe")));
    const auto guarded = [](const QString& body) {
        return QStringLiteral("var F: TForm; D, X: Variant; S: TfsScript;\nbegin\n  try\n%1\n  except\n"
                              "    on E: Exception do ShowMessage(E.Message);\n  end;\n  S.Free;\n  F.Free;\nend.\n")
            .arg(body);
    };
    const struct {
        const char* road;
        QString source; // run from the test's own folder; %1: the folder under test
        bool itself = false; // the script itself lies in the folder
    } roads[] = {
        {"a script run", QStringLiteral("begin\n  ShowMessage('ok');\nend.\n"), true},
        {"a unit it uses", QStringLiteral("uses '%1/u';\nbegin\n  if Twice(2) = 4 then ShowMessage('ok');\nend.\n")},
        {"a module it loads", guarded(QStringLiteral("    S := TfsScript.Create(nil);\n    S.LoadEx('%1/m.pfe', 'm');\n"
                                                     "    if S.Find('Hello') then ShowMessage('ok');"))},
        {"a form it loads", guarded(QStringLiteral("    F := TForm.Create(nil);\n    LoadForm('%1/f.dfm', F);\n"
                                                   "    ShowMessage('ok');"))},
        {"a stylesheet it loads",
         guarded(QStringLiteral("    D := CreateOleObject('Msxml2.DOMDocument');\n    D.loadXML('<a/>');\n"
                                "    X := CreateOleObject('Msxml2.DOMDocument');\n    X.load('%1/s.xsl');\n"
                                "    ShowMessage(D.transformNode(X));"))},
    };
    const struct {
        const char* state;
        std::function<void()> make;
        QString says; // empty: runs
    } states[] = {
        {"its user's and root's alone", [&] { ::chmod(QFile::encodeName(code).constData(), 0755); }, QString()},
        {"the sticky bit", [&] { ::chmod(QFile::encodeName(code).constData(), 01777); }, QString()},
        {"everyone may write", [&] { ::chmod(QFile::encodeName(code).constData(), 0757); },
         QStringLiteral("может изменить любой пользователь. Исправьте: chmod go-w \"%1\"").arg(code)},
        {"the group may write", [&] { ::chmod(QFile::encodeName(code).constData(), 0775); },
         QStringLiteral("может изменить участники группы")},
    };
    for (const auto& s : states)
        for (const auto& r : roads) {
            SCOPED_TRACE(std::string(r.road) + ", the folder: " + s.state);
            s.make();
            const QString source = r.source.contains(QLatin1String("%1")) ? r.source.arg(code) : r.source;
            ScriptRun run;
            if (r.itself) {
                writeFile(code + QStringLiteral("/self.pfs"), source.toUtf8());
                run = start(kBin + QStringLiteral("/fsrun"), {QStringLiteral("-L"), code + QStringLiteral("/self.pfs")});
            } else {
                run = fsrun(source);
            }
            EXPECT_TRUE(run.finished);
            const QString all = run.out + run.err;
            if (s.says.isEmpty()) {
                EXPECT_EQ(run.code, 0) << all.toStdString();
                EXPECT_EQ(run.out.trimmed(), QStringLiteral("ok")) << all.toStdString();
            } else {
                EXPECT_TRUE(all.contains(QStringLiteral("не используется")) && all.contains(s.says)) << all.toStdString();
                EXPECT_FALSE(run.out.contains(QStringLiteral("ok"))) << all.toStdString();
            }
        }
    ::chmod(QFile::encodeName(code).constData(), 0755);
}
} // namespace

// A handler the host calls from its own code, not from a Qt signal (a data window's OnInitFields
// when it is shown, under the window's own guard), fails the statement that showed the window as
// a signal's handler does: the run ends with 1 and the handler's place in Russian, and a script's
// except gets the error; nothing after the statement runs (the guard only printed it, exit 0).
TEST_F(ScriptFaults, AHandlerTheHostCallsFailsTheStatementThatFiredIt) {
    const QString head = QStringLiteral(
        "var F: TFmStdDataForm;\n"
        "procedure Init(Sender: TObject);\nbegin\n  raise Exception.Create('boom in init');\nend;\n"
        "begin\n  F := TFmStdDataForm.Create(nil);\n  F.OnInitFields := @Init;\n");
    ScriptRun r = fsrun(head + QStringLiteral("  F.Show;\n  ShowMessage('went on');\nend.\n"));
    expectRun(r, 1, QString(), "uncaught");
    EXPECT_TRUE(r.err.contains(QStringLiteral("Ошибка выполнения скрипта s.pfs (строка 4, позиция 3): boom in init")))
        << r.err.toStdString();
    r = fsrun(head + QStringLiteral("  try F.Show; ShowMessage('went on'); except ShowMessage('caught ' + "
                                    "LastException.Message); end;\n  ShowMessage('after');\nend.\n"));
    expectRun(r, 0, QStringLiteral("caught boom in init\nafter\n"), "caught");
}

// The controls a form description makes are made with the memory for them too: a script that has
// taken the memory there is, given some of it back and loads a form of eight thousand controls
// ends with 1 and its line, never a signal (the reader's controls went straight into Qt).
TEST_F(ScriptFaults, AFormDescriptionsControlsAreNotMadeWithoutTheMemoryForThem) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
    QByteArray dfm = "object Form1: TForm\n";
    for (int k = 0; k < 4000; ++k)
        dfm += "  object Edit" + QByteArray::number(k) + ": TEdit\n    Top = " + QByteArray::number(k * 4) +
               "\n  end\n  object Combo" + QByteArray::number(k) + ": TComboBox\n  end\n";
    dfm += "end\n";
    writeFile(root + QStringLiteral("many.dfm"), dfm);
    for (const int given : {40, 160}) {
        SCOPED_TRACE(given);
        writeFile(root + QStringLiteral("s.pfs"),
                  QStringLiteral("var L: TStringList; F: TForm; I: Integer;\nbegin\n"
                                 "  F := TForm.Create(nil); L := TStringList.Create;\n"
                                 "  try while True do L.Add(StringOfChar('x', 100000)); except end;\n"
                                 "  for I := 1 to %1 do L.Delete(0);\n"
                                 "  LoadForm('%2many.dfm', F);\nend.\n")
                      .arg(given)
                      .arg(root)
                      .toUtf8());
        const ScriptRun r = start(QStringLiteral("/bin/sh"),
                                  {QStringLiteral("-c"), QStringLiteral("ulimit -v 1200000 && exec \"$0\" \"$@\""),
                                   kBin + QStringLiteral("/fsrun"), QStringLiteral("-L"), root + QStringLiteral("s.pfs")});
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.status, QProcess::NormalExit) << r.err.right(2000).toStdString();
        EXPECT_EQ(r.code, 1) << r.err.right(2000).toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("(строка 6, позиция 3): скрипту не хватило памяти")))
            << r.err.right(2000).toStdString();
    }
}
