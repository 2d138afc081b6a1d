// The end of the desktop session reaching a script that waits for the person
// at the screen, in the modes the earlier logout tests leave out: the real
// program on a virtual X display, a session manager of libSM's own, the
// script's question open while the logout, its Die or a signal comes.
#include "LoginFolder.h"
#include "ProgramCopy.h"
#include "SessionManager.h"
#include "XSession.h"
#include "../../../platform/rtl/tests/ChildEnvironment.h"

#include "rtl/CodePage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xlib.h>
#include <csignal>
#include <memory>
#include <vector>

using namespace shelltest;

void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

namespace {

constexpr auto kQuestion = "Подтверждение";

class LogoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + QStringLiteral("/");
        if (!x.ok()) GTEST_SKIP() << x.Reason().toStdString();
        if (!manager.ok()) GTEST_SKIP() << manager.Reason().toStdString();
        writeFile(root + QStringLiteral("iceauthority"), "");
        cfg = makeLoginFolder(root, 3);
        out = root + QStringLiteral("answer.out");
        // the question, then what the script does with the answer: a file written after it
        const QString ask =
            QStringLiteral("  R := MessageDlg('Удалить все пакеты дня?', mtConfirmation, [mbYes, mbNo], 0);\n"
                           "  L := TStringList.Create;\n  L.Add(IntToStr(R));\n  L.SaveToFile('%1');\n  L.Free;\n")
                .arg(out);
        compileModule(root + QStringLiteral("ask.pfe"),
                      QStringLiteral("var L: TStringList; R: Integer;\nbegin\n") + ask + QStringLiteral("end.\n"));
        compileModule(cfg + QStringLiteral("askrun.pfe"), QStringLiteral("var L: TStringList; R: Integer;\n"
                                                                         "procedure Run(Doc: Variant);\nbegin\n") +
                                                              ask + QStringLiteral("end;\nbegin\nend.\n"));
        writeConfig(root + QStringLiteral("ask.cfg"),
                    {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Дополнительные скрипты")},
                     {QStringLiteral("Наименование конфигурации"), QStringLiteral("Вопрос")},
                     {QStringLiteral("Исполняемый модуль"), cfg + QStringLiteral("askrun.pfe")},
                     {QStringLiteral("Процедура"), QStringLiteral("Run")}});
    }
    std::unique_ptr<QProcess> start(const QStringList& args) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = testenv::OwnFolders(root);
        // a run stopped at its statement by the session's end leaves what its script made to the
        // process's end (the script's, not the engine's): these runs are not leak-checked
        env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), x.DisplayName());
        env.insert(QStringLiteral("SESSION_MANAGER"), manager.Address());
        env.insert(QStringLiteral("ICEAUTHORITY"), root + QStringLiteral("iceauthority"));
        if (editEnvironment) editEnvironment(env);
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(root);
        p->setChildProcessModifier([become = asUser] {
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGHUP, SIG_DFL);
            if (become) become();
        });
        p->start(ProgramCopy(root + QStringLiteral("bin")), args);
        return p;
    }
    ProgRun finish(QProcess& p, int ms) {
        const bool done = p.waitForFinished(ms);
        finished = done;
        return FinishRun(p, 1);
    }
    QString programLog() const {
        QFile f(ProgramCopyLog(root + QStringLiteral("bin")));
        return f.open(QIODevice::ReadOnly) ? rtl::Cp1251ToString(f.readAll()) : QString();
    }
    // Pumps the session manager until a window of the process not among shown comes; 0 when none.
    unsigned long newWindow(qint64 pid, const QList<unsigned long>& shown, int ms) {
        unsigned long w = 0;
        manager.Pump(ms, [&] {
            for (const unsigned long v : x.Windows(pid).keys())
                if (!shown.contains(v)) w = v;
            return w != 0;
        });
        if (w) XSession::WaitIdle(pid, 20000);
        return w;
    }
    unsigned long titled(qint64 pid, const QString& title, int ms) {
        unsigned long w = 0;
        manager.Pump(ms, [&] {
            w = 0;
            const QMap<unsigned long, QString> all = x.Windows(pid);
            for (auto i = all.begin(); i != all.end(); ++i)
                if (i.value() == title) w = i.key();
            return w != 0;
        });
        return w;
    }
    // Starts the program, waits for its registration and for the script's question.
    std::unique_ptr<QProcess> startAsking(const QStringList& args, qint64& pid, unsigned long& question,
                                          const std::function<void(qint64)>& toTheQuestion = {}) {
        const int registered = manager.Registrations();
        auto p = start(args);
        pid = p->processId();
        EXPECT_TRUE(manager.Pump(60000, [&] { return manager.Registrations() > registered; }))
            << "the program did not register";
        if (toTheQuestion) toTheQuestion(pid);
        question = titled(pid, QString::fromUtf8(kQuestion), 60000);
        if (question) XSession::WaitIdle(pid, 20000);
        manager.Events.clear();
        return p;
    }
    // A module compiled by the program's own compiler (the names of the client's libraries known).
    static void compiledByTheProgram(const QString& base, const QString& source) {
        writeFile(base + QStringLiteral(".pfs"), source.toUtf8());
        QProcess compile;
        compile.start(QStringLiteral(QIM_BIN_DIR "/qimexch-compile"),
                      {base + QStringLiteral(".pfs"), base + QStringLiteral(".pfe")});
        ASSERT_TRUE(compile.waitForFinished(60000));
        ASSERT_EQ(compile.exitCode(), 0) << compile.readAllStandardError().toStdString();
    }
    void settle(int ms = 1000) {
        manager.Pump(ms, [] { return false; });
    }
    QString events() const { return manager.Events.join(u','); }

    QTemporaryDir dir;
    QString root, cfg, out;
    XSession x;
    SessionManager manager;
    bool finished = false;
    std::function<void()> asUser; // the program runs as another user
    std::function<void(QProcessEnvironment&)> editEnvironment;
};

// The modes whose script ends with the program: the module run alone, the
// configuration's procedure (/cfg=), the script after start with a screen.
struct Mode {
    const char* name;
    QStringList args;
    QString says; // the start of the line that tells the stop
    int signo;    // the end of the session that comes while the logout asks
};

QList<Mode> scriptModes(const QString& root, const QString& cfg) {
    return {
        {"module", {root + QStringLiteral("ask.pfe")}, QStringLiteral("ask.pfe прерван: "), SIGTERM},
        {"cfg",
         {QStringLiteral("/cfg=") + root + QStringLiteral("ask.cfg")},
         QStringLiteral("ask.cfg прерван: "),
         SIGHUP},
        {"execscript",
         {QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
          QStringLiteral("/FILE=") + root + QStringLiteral("ask.pfe")},
         QStringLiteral("ask.pfe прерван: "),
         SIGINT},
    };
}

// Die with no save request before it: nobody can be asked any more; the script stops at its
// question (never answered), exit 1 and the line.
TEST_F(LogoutTest, ADieWithoutASaveRequestStopsTheScriptAtItsQuestion) {
    for (const Mode& m : scriptModes(root, cfg)) {
        SCOPED_TRACE(m.name);
        QFile::remove(out);
        qint64 pid = 0;
        unsigned long question = 0;
        auto p = startAsking(m.args, pid, question);
        ASSERT_NE(question, 0UL) << "the script asks nothing\n" << programLog().right(2000).toStdString();
        manager.Die();
        settle();
        const ProgRun r = finish(*p, 20000);
        ASSERT_TRUE(finished) << "Die did not end the program";
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(m.says)) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out)) << "the question was answered by the logout";
        settle(300);
    }
}

// A signal while the script's question is open, no logout: the script stops there, exit 1 and
// the line naming the signal; the question is never answered.
TEST_F(LogoutTest, ASignalStopsTheScriptAtItsQuestion) {
    for (const Mode& m : scriptModes(root, cfg)) {
        SCOPED_TRACE(m.name);
        QFile::remove(out);
        qint64 pid = 0;
        unsigned long question = 0;
        auto p = startAsking(m.args, pid, question);
        ASSERT_NE(question, 0UL) << "the script asks nothing\n" << programLog().right(2000).toStdString();
        ::kill(pid_t(pid), m.signo);
        settle();
        const ProgRun r = finish(*p, 20000);
        ASSERT_TRUE(finished) << "the signal did not end the program";
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(m.says + QStringLiteral("сигнал SIG"))) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out)) << "the question was answered by the signal";
        // the program only leaves the session manager: nothing asked or answered there
        EXPECT_EQ(manager.Events, QStringList{QStringLiteral("close")}) << events().toStdString();
        settle(300);
    }
}

// A logout the person agrees to, then cancelled by another program: the script goes on
// with its question; the person's answer is the one the script acts on and the run ends well.
TEST_F(LogoutTest, ALogoutCancelledByAnotherProgramLeavesTheQuestionToThePerson) {
    for (const Mode& m : scriptModes(root, cfg)) {
        SCOPED_TRACE(m.name);
        QFile::remove(out);
        qint64 pid = 0;
        unsigned long question = 0;
        auto p = startAsking(m.args, pid, question);
        ASSERT_NE(question, 0UL) << "the script asks nothing\n" << programLog().right(2000).toStdString();
        const QList<unsigned long> shown = x.Windows(pid).keys();
        manager.RequestLogout();
        const unsigned long asked = newWindow(pid, shown, 20000);
        ASSERT_NE(asked, 0UL) << "nothing asked: " << events().toStdString();
        x.Key(asked, "Tab");
        x.Key(asked, "Return"); // Yes
        EXPECT_TRUE(manager.Pump(20000, [&] { return manager.Events.contains(QStringLiteral("save-done success=1")); }))
            << events().toStdString();
        manager.LogoutCancelled();
        settle();
        ASSERT_FALSE(p->waitForFinished(300)) << "the program ended after a cancelled logout";
        ASSERT_TRUE(x.Windows(pid).contains(question)) << "the question is gone";
        EXPECT_FALSE(QFile::exists(out));
        if (m.name == std::string("module")) {
            // the person answers No: that is the answer the script acts on, and the run ends well
            x.Key(question, "Escape");
            const ProgRun r = finish(*p, 20000);
            ASSERT_TRUE(finished);
            EXPECT_EQ(r.code, 0) << r.err.toStdString();
            QFile f(out);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll().trimmed(), QByteArray("7")) << "not the person's No";
        } else {
            // the next logout asks again; agreed, its Die stops the script at the question
            manager.Events.clear();
            manager.RequestLogout();
            const unsigned long again = newWindow(pid, shown, 20000);
            ASSERT_NE(again, 0UL) << "the second logout asks nothing: " << events().toStdString();
            x.Key(again, "Tab");
            x.Key(again, "Return");
            EXPECT_TRUE(manager.Pump(20000, [&] {
                return manager.Events.contains(QStringLiteral("save-done success=1"));
            })) << events().toStdString();
            EXPECT_EQ(manager.Events.count(QStringLiteral("save-done success=1")), 1) << events().toStdString();
            manager.Die();
            settle();
            const ProgRun r = finish(*p, 20000);
            ASSERT_TRUE(finished) << "Die did not end the program";
            EXPECT_EQ(r.code, 1) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(m.says)) << r.err.toStdString();
            EXPECT_FALSE(QFile::exists(out)) << "the question was answered by the logout";
        }
        settle(300);
    }
}

// A signal while the logout's own question is open: the session ends; the script stops at its
// question, exit 1 and the line; neither question answered by anyone but the person; the
// session manager is not told the logout is cancelled by a program that then ends.
TEST_F(LogoutTest, ASignalDuringTheLogoutsQuestion) {
    for (const Mode& m : scriptModes(root, cfg)) {
        SCOPED_TRACE(m.name);
        QFile::remove(out);
        qint64 pid = 0;
        unsigned long question = 0;
        auto p = startAsking(m.args, pid, question);
        ASSERT_NE(question, 0UL) << "the script asks nothing\n" << programLog().right(2000).toStdString();
        const QList<unsigned long> shown = x.Windows(pid).keys();
        manager.RequestLogout();
        const unsigned long asked = newWindow(pid, shown, 20000);
        ASSERT_NE(asked, 0UL) << "nothing asked: " << events().toStdString();
        ::kill(pid_t(pid), m.signo);
        settle(2000);
        const ProgRun r = finish(*p, 20000);
        ASSERT_TRUE(finished) << "the signal did not end the program: " << events().toStdString();
        settle(300);
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(m.says)) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out)) << "the question was answered by the end";
        EXPECT_FALSE(manager.Events.contains(QStringLiteral("interact-done cancel=1"))) << events().toStdString();
    }
}

// A script of a mode that ends with it computes, or sits in a pause, while the desktop logs out:
// the program's loop does not turn meanwhile, yet the logout asks the person as it asks while a
// script waits in a question. His Yes and the Die stop the script at its statement (exit 1, the
// line, nothing done after it); his No cancels the logout and the script runs to its end; a Die
// with no save request before it stops the script there too.
TEST_F(LogoutTest, AScriptThatComputesOrSleepsHearsTheLogout) {
    const QString started = root + QStringLiteral("started.out");
    // 8 seconds of work, computed or slept, then a file written after it
    const auto work = [&](const char* kind) {
        // the list is freed however the run ends: a run stopped at its statement leaves nothing behind
        return QStringLiteral("  L := TStringList.Create;\n  try\n  L.Add('начат');\n  L.SaveToFile('%1');\n").arg(started) +
               (qstrcmp(kind, "sleep") == 0
                    ? QStringLiteral("  Sleep(8000);\n")
                    : QStringLiteral("  T := GetTickCount;\n  I := 0;\n  while GetTickCount - T < 8000 do I := I + 1;\n")) +
               QStringLiteral("  L.Clear;\n  L.Add('после');\n  L.SaveToFile('%1');\n  finally\n  L.Free;\n  end;\n").arg(out);
    };
    const QString vars = QStringLiteral("var L: TStringList; T: Cardinal; I: Integer;\n");
    for (const char* kind : {"sleep", "compute"}) {
        const QString name = QLatin1String(kind);
        compileModule(root + name + QStringLiteral(".pfe"),
                      vars + QStringLiteral("begin\n") + work(kind) + QStringLiteral("end.\n"));
        compileModule(cfg + name + QStringLiteral("run.pfe"), vars + QStringLiteral("procedure Run(Doc: Variant);\nbegin\n") +
                                                                 work(kind) + QStringLiteral("end;\nbegin\nend.\n"));
        writeConfig(root + name + QStringLiteral(".cfg"),
                    {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Дополнительные скрипты")},
                     {QStringLiteral("Наименование конфигурации"), QStringLiteral("Работа")},
                     {QStringLiteral("Исполняемый модуль"), cfg + name + QStringLiteral("run.pfe")},
                     {QStringLiteral("Процедура"), QStringLiteral("Run")}});
    }
    const auto args = [&](const char* mode, const char* kind) {
        const QString name = QLatin1String(kind);
        if (qstrcmp(mode, "module") == 0) return QStringList{root + name + QStringLiteral(".pfe")};
        if (qstrcmp(mode, "cfg") == 0) return QStringList{QStringLiteral("/cfg=") + root + name + QStringLiteral(".cfg")};
        return QStringList{QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
                           QStringLiteral("/FILE=") + root + name + QStringLiteral(".pfe")};
    };
    enum Logout { Agreed, Refused, DieAlone };
    const struct {
        const char* mode;
        const char* kind;
        Logout logout;
    } cases[] = {{"module", "compute", Agreed}, {"module", "sleep", Refused},  {"module", "sleep", DieAlone},
                 {"cfg", "sleep", Agreed},      {"cfg", "compute", DieAlone}, {"execscript", "compute", Refused},
                 {"execscript", "sleep", Agreed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + ", " + c.kind +
                     (c.logout == Agreed ? ": Yes, then Die" : c.logout == Refused ? ": No" : ": Die alone"));
        QFile::remove(out);
        QFile::remove(started);
        const int registered = manager.Registrations();
        auto p = start(args(c.mode, c.kind));
        const qint64 pid = p->processId();
        ASSERT_TRUE(manager.Pump(60000, [&] { return manager.Registrations() > registered && QFile::exists(started); }))
            << "the script did not start\n" << programLog().right(2000).toStdString();
        manager.Events.clear();
        if (c.logout != DieAlone) {
            const QList<unsigned long> shown = x.Windows(pid).keys();
            manager.RequestLogout();
            // the logout's question: a window that comes with the request to ask the person
            unsigned long asked = 0;
            manager.Pump(10000, [&] {
                for (const unsigned long v : x.Windows(pid).keys())
                    if (!shown.contains(v)) asked = v;
                return asked != 0 && manager.Events.contains(QStringLiteral("interact-request"));
            });
            ASSERT_TRUE(asked != 0 && manager.Events == QStringList{QStringLiteral("interact-request")})
                << "the person is not asked: " << events().toStdString();
            EXPECT_FALSE(QFile::exists(out)) << "asked only after the script's end";
            XSession::WaitIdle(pid, 20000);
            if (c.logout == Refused) {
                x.Key(asked, "Escape");
                EXPECT_TRUE(manager.Pump(20000, [&] {
                    return manager.Events.contains(QStringLiteral("save-done success=0"));
                })) << events().toStdString();
                manager.LogoutCancelled();
                const ProgRun r = finish(*p, 30000);
                ASSERT_TRUE(finished) << "the script did not end";
                EXPECT_EQ(r.code, 0) << r.err.toStdString();
                EXPECT_TRUE(QFile::exists(out)) << "the script did not run to its end";
                settle(300);
                continue;
            }
            x.Key(asked, "Tab");
            x.Key(asked, "Return"); // Yes
            EXPECT_TRUE(manager.Pump(20000, [&] { return manager.Events.contains(QStringLiteral("save-done success=1")); }))
                << events().toStdString();
            EXPECT_FALSE(p->waitForFinished(200)) << "the program ended before Die";
        }
        manager.Die();
        settle();
        const ProgRun r = finish(*p, 20000);
        ASSERT_TRUE(finished) << "Die did not end the program";
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.kind) + (qstrcmp(c.mode, "cfg") == 0 ? QStringLiteral(".cfg прерван: ")
                                                                                       : QStringLiteral(".pfe прерван: "))))
            << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out)) << "the script went on after Die";
        settle(300);
    }
}

// A script of a window that stays after it (the main window's menu, the IDE alone, the editor
// alone) computes, or sits in a pause, while the desktop logs out: the person is asked as while the
// script waits in a question. His Yes and the Die stop the script at its statement and the
// program ends as its windows agreed; his No cancels the logout and the script runs to its end.
TEST_F(LogoutTest, AScriptOfAWindowThatComputesOrSleepsHearsTheLogout) {
    const QString started = root + QStringLiteral("started.out");
    const auto work = [&](const QString& kind) {
        // the list is freed however the run ends: a run stopped at its statement leaves nothing behind
        return QStringLiteral("  L := TStringList.Create;\n  try\n  L.Add('начат');\n  L.SaveToFile('%1');\n").arg(started) +
               (kind == QLatin1String("sleep")
                    ? QStringLiteral("  Sleep(8000);\n")
                    : QStringLiteral("  T := GetTickCount;\n  I := 0;\n  while GetTickCount - T < 8000 do I := I + 1;\n")) +
               QStringLiteral("  L.Clear;\n  L.Add('после');\n  L.SaveToFile('%1');\n  finally\n  L.Free;\n  end;\n").arg(out);
    };
    const QString vars = QStringLiteral("var L: TStringList; T: Cardinal; I: Integer;\n");
    for (const QString& kind : {QStringLiteral("sleep"), QStringLiteral("compute")}) {
        writeFile(root + kind + QStringLiteral(".pfs"),
                  (vars + QStringLiteral("begin\n") + work(kind) + QStringLiteral("end.\n")).toUtf8());
        compileModule(cfg + kind + QStringLiteral("run.pfe"), vars + QStringLiteral("procedure Run(Doc: Variant);\nbegin\n") +
                                                                 work(kind) + QStringLiteral("end;\nbegin\nend.\n"));
        writeConfig(root + kind + QStringLiteral(".cfg"),
                    {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Дополнительные скрипты")},
                     {QStringLiteral("Наименование конфигурации"), QStringLiteral("Отчёты/Работа")},
                     {QStringLiteral("Исполняемый модуль"), cfg + kind + QStringLiteral("run.pfe")},
                     {QStringLiteral("Процедура"), QStringLiteral("Run")}});
    }
    const struct {
        const char* window;
        const char* kind;
        bool agreed;
    } cases[] = {{"main", "compute", true}, {"main", "sleep", false}, {"ide", "sleep", true},
                 {"ide", "compute", false}, {"editor", "compute", true}, {"editor", "sleep", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window) + ", " + c.kind + (c.agreed ? ": Yes, then Die" : ": No"));
        const QString kind = QLatin1String(c.kind);
        const bool main = qstrcmp(c.window, "main") == 0;
        QFile::remove(out);
        QFile::remove(started);
        QFile::remove(ProgramCopyLog(root + QStringLiteral("bin")));
        if (main)
            writeConfig(cfg + QStringLiteral("menu.cfg"),
                        {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Дополнительные скрипты в меню")},
                         {QStringLiteral("Наименование конфигурации"), QStringLiteral("Сервис казначейства/Работа")},
                         {QStringLiteral("Исполняемый модуль"), kind + QStringLiteral("run.pfe")},
                         {QStringLiteral("Процедура"), QStringLiteral("Run")}});
        const int registered = manager.Registrations();
        auto p = start(main ? QStringList{QStringLiteral("/dir=") + cfg}
                            : QStringList{root + kind + (qstrcmp(c.window, "ide") == 0 ? QStringLiteral(".pfs")
                                                                                      : QStringLiteral(".cfg"))});
        const qint64 pid = p->processId();
        ASSERT_TRUE(manager.Pump(60000, [&] { return manager.Registrations() > registered; }));
        const unsigned long window = x.WaitForWindow(
            pid, [&](const QString& title) { return !main || title.endsWith(QStringLiteral("(demo)")); }, 60000);
        ASSERT_NE(window, 0UL);
        ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
        const std::vector<const char*> run = main ? std::vector<const char*>{"Alt_L", "Down", "Return"}
                                             : qstrcmp(c.window, "ide") == 0 ? std::vector<const char*>{"F9"}
                                                                             : std::vector<const char*>{"Alt_L", "Left", "Return"};
        for (const char* key : run) x.Key(window, key);
        ASSERT_TRUE(manager.Pump(60000, [&] { return QFile::exists(started); }))
            << "the script did not start\n" << programLog().right(2000).toStdString();
        manager.Events.clear();
        const QList<unsigned long> shown = x.Windows(pid).keys();
        manager.RequestLogout();
        unsigned long asked = 0;
        manager.Pump(10000, [&] {
            for (const unsigned long v : x.Windows(pid).keys())
                if (!shown.contains(v)) asked = v;
            return asked != 0 && manager.Events.contains(QStringLiteral("interact-request"));
        });
        const bool heard = asked != 0 && manager.Events == QStringList{QStringLiteral("interact-request")};
        EXPECT_TRUE(heard) << "the person is not asked: " << events().toStdString();
        EXPECT_FALSE(QFile::exists(out)) << "asked only after the script's end";
        if (!heard) {
            p->kill();
            p->waitForFinished();
            settle(300);
            continue;
        }
        XSession::WaitIdle(pid, 20000);
        if (!c.agreed) {
            x.Key(asked, "Escape");
            EXPECT_TRUE(manager.Pump(20000, [&] { return manager.Events.contains(QStringLiteral("save-done success=0")); }))
                << events().toStdString();
            manager.LogoutCancelled();
            EXPECT_TRUE(manager.Pump(30000, [&] { return QFile::exists(out); })) << "the script did not run to its end";
            EXPECT_FALSE(p->waitForFinished(300)) << "the program ended at a cancelled logout";
            p->kill();
            p->waitForFinished();
            settle(300);
            continue;
        }
        x.Key(asked, "Tab");
        x.Key(asked, "Return"); // Yes
        EXPECT_TRUE(manager.Pump(20000, [&] { return manager.Events.contains(QStringLiteral("save-done success=1")); }))
            << events().toStdString();
        EXPECT_FALSE(p->waitForFinished(200)) << "the program ended before Die";
        manager.Die();
        settle();
        const ProgRun r = finish(*p, 20000);
        EXPECT_TRUE(finished) << "Die did not end the program\n" << programLog().right(2000).toStdString();
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out)) << "the script went on after Die";
        EXPECT_TRUE(programLog().contains(QStringLiteral("Программа завершена: запрос выхода из сеанса рабочего стола")))
            << programLog().right(2000).toStdString();
        if (!finished) {
            p->kill();
            p->waitForFinished();
        }
        settle(300);
    }
}

// The main window: nothing unsaved, a logout another program cancels leaves the program running.
TEST_F(LogoutTest, TheMainWindowWaitsForDie) {
    auto p = start({QStringLiteral("/dir=") + cfg});
    const qint64 pid = p->processId();
    ASSERT_TRUE(manager.Pump(60000, [&] { return manager.Registrations() > 0; }));
    const unsigned long main = x.WaitForWindow(
        pid, [](const QString& title) { return title.endsWith(QStringLiteral("(demo)")); }, 60000);
    ASSERT_NE(main, 0UL);
    ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
    manager.Events.clear();
    manager.RequestLogout();
    EXPECT_TRUE(manager.Pump(20000, [&] { return manager.Events.contains(QStringLiteral("save-done success=1")); }))
        << events().toStdString();
    settle();
    EXPECT_FALSE(p->waitForFinished(500)) << "the program ended before the logout was decided";
    manager.LogoutCancelled();
    settle();
    EXPECT_FALSE(p->waitForFinished(300)) << "the program ended after a cancelled logout";
    EXPECT_TRUE(x.Windows(pid).contains(main));
    // a save of the session that ends nothing (a checkpoint) leaves the program as it is
    manager.Events.clear();
    manager.RequestCheckpoint();
    EXPECT_TRUE(manager.Pump(20000, [&] { return manager.Events.contains(QStringLiteral("save-done success=1")); }))
        << events().toStdString();
    settle();
    EXPECT_FALSE(p->waitForFinished(300)) << "the program ended at a checkpoint";
    EXPECT_TRUE(x.Windows(pid).contains(main));
    manager.Events.clear();
    manager.RequestLogout();
    EXPECT_TRUE(manager.Pump(20000, [&] { return manager.Events.contains(QStringLiteral("save-done success=1")); }));
    manager.Die();
    settle();
    const ProgRun r = finish(*p, 20000);
    EXPECT_TRUE(finished);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
}

// The main window running a script of its menu that waits in its question: a logout asks the
// person whether the script may be stopped; his No cancels the logout and leaves the question
// open, his Yes lets it go on. The session manager's Die, with or without a logout before it,
// stops the script at its question, never answered, and ends the program.
TEST_F(LogoutTest, TheMainWindowsMenuScriptStopsAtDie) {
    writeConfig(cfg + QStringLiteral("menu.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Дополнительные скрипты в меню")},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Сервис казначейства/Вопросы")},
                 {QStringLiteral("Исполняемый модуль"), QStringLiteral("askrun.pfe")},
                 {QStringLiteral("Процедура"), QStringLiteral("Run")}});
    enum Logout { Without, Refused, Agreed };
    for (const Logout logout : {Without, Refused, Agreed}) {
        SCOPED_TRACE(logout == Without ? "Die alone" : logout == Refused ? "No, then Die" : "Yes, then Die");
        QFile::remove(out);
        QFile::remove(ProgramCopyLog(root + QStringLiteral("bin")));
        qint64 pid = 0;
        unsigned long question = 0;
        auto p = startAsking({QStringLiteral("/dir=") + cfg}, pid, question, [&](qint64 pid) {
            const unsigned long main = x.WaitForWindow(
                pid, [](const QString& title) { return title.endsWith(QStringLiteral("(demo)")); }, 60000);
            ASSERT_NE(main, 0UL);
            ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
            x.Key(main, "Alt_L");
            x.Key(main, "Down");
            x.Key(main, "Return");
        });
        ASSERT_NE(question, 0UL) << "the script asks nothing\n" << programLog().right(2000).toStdString();
        if (logout != Without) {
            const QList<unsigned long> shown = x.Windows(pid).keys();
            manager.RequestLogout();
            const unsigned long asked = newWindow(pid, shown, 20000);
            ASSERT_NE(asked, 0UL) << "the person is not asked: " << events().toStdString();
            EXPECT_EQ(manager.Events, QStringList{QStringLiteral("interact-request")}) << "answered before the person";
            if (logout == Refused) {
                x.Key(asked, "Escape");
                EXPECT_TRUE(manager.Pump(20000, [&] {
                    return manager.Events.contains(QStringLiteral("save-done success=0"));
                })) << events().toStdString();
                manager.LogoutCancelled();
            } else {
                x.Key(asked, "Tab");
                x.Key(asked, "Return");
                EXPECT_TRUE(manager.Pump(20000, [&] {
                    return manager.Events.contains(QStringLiteral("save-done success=1"));
                })) << events().toStdString();
            }
            settle();
            EXPECT_EQ(manager.Events.filter(QStringLiteral("save-done")).size(), 1) << events().toStdString();
            EXPECT_FALSE(p->waitForFinished(300)) << "the program ended before Die";
            EXPECT_TRUE(x.Windows(pid).contains(question)) << "the question was answered by the logout";
            EXPECT_FALSE(QFile::exists(out));
        }
        manager.Die();
        settle();
        const ProgRun r = finish(*p, 20000);
        EXPECT_TRUE(finished) << "Die left the program waiting in the script's question";
        EXPECT_FALSE(QFile::exists(out)) << "the question was answered by the logout";
        EXPECT_TRUE(programLog().contains(QStringLiteral("Программа завершена: ") +
                                          (logout == Agreed ? QStringLiteral("запрос выхода из сеанса рабочего стола")
                                                            : QStringLiteral("конец сеанса рабочего стола"))))
            << programLog().right(2000).toStdString();
        if (!finished) {
            p->kill();
            p->waitForFinished();
        }
        settle(300);
    }
}

// The main window's menu script waiting in its question when a signal comes, alone or while
// the logout's own question is open: nothing answers either question but the person; after his
// No the script acts on it and the program ends as the signal asked, its log says so.
TEST_F(LogoutTest, TheMainWindowsMenuScriptAtASignal) {
    writeConfig(cfg + QStringLiteral("menu.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Дополнительные скрипты в меню")},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Сервис казначейства/Вопросы")},
                 {QStringLiteral("Исполняемый модуль"), QStringLiteral("askrun.pfe")},
                 {QStringLiteral("Процедура"), QStringLiteral("Run")}});
    for (const bool duringLogout : {false, true}) {
        SCOPED_TRACE(duringLogout ? "during the logout's question" : "alone");
        QFile::remove(out);
        QFile::remove(ProgramCopyLog(root + QStringLiteral("bin")));
        qint64 pid = 0;
        unsigned long question = 0;
        auto p = startAsking({QStringLiteral("/dir=") + cfg}, pid, question, [&](qint64 pid) {
            const unsigned long main = x.WaitForWindow(
                pid, [](const QString& title) { return title.endsWith(QStringLiteral("(demo)")); }, 60000);
            ASSERT_NE(main, 0UL);
            ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
            x.Key(main, "Alt_L");
            x.Key(main, "Down");
            x.Key(main, "Return");
        });
        ASSERT_NE(question, 0UL) << "the script asks nothing\n" << programLog().right(2000).toStdString();
        unsigned long asked = 0;
        if (duringLogout) {
            const QList<unsigned long> shown = x.Windows(pid).keys();
            manager.RequestLogout();
            asked = newWindow(pid, shown, 20000);
            ASSERT_NE(asked, 0UL) << "the person is not asked: " << events().toStdString();
        }
        ::kill(pid_t(pid), SIGTERM);
        settle(1500);
        XSession::WaitIdle(pid, 20000);
        EXPECT_FALSE(p->waitForFinished(300)) << "the program ended with the question open";
        EXPECT_TRUE(x.Windows(pid).contains(question)) << "the script's question was answered by the signal";
        if (asked) {
            EXPECT_TRUE(x.Windows(pid).contains(asked)) << "the logout's question was answered by the signal";
            EXPECT_EQ(manager.Events, QStringList{QStringLiteral("interact-request")}) << events().toStdString();
            x.Key(asked, "Escape"); // No: the logout is cancelled
            EXPECT_TRUE(manager.Pump(20000, [&] {
                return manager.Events.contains(QStringLiteral("save-done success=0"));
            })) << events().toStdString();
            manager.LogoutCancelled();
            settle();
        }
        x.Key(question, "Escape"); // the person's No
        const ProgRun r = finish(*p, 20000);
        EXPECT_TRUE(finished) << "the signal was lost";
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        QFile f(out);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll().trimmed(), QByteArray("7")) << "not the person's No";
        EXPECT_TRUE(programLog().contains(QStringLiteral("Программа завершена: сигнал SIGTERM")))
            << programLog().right(1500).toStdString();
        if (!finished) {
            p->kill();
            p->waitForFinished();
        }
        settle(300);
    }
}

// The IDE alone and the editor alone running a script that waits in its question: the session
// manager's Die, with or without a refused logout before it, stops the script at its question,
// never answered, and ends the program.
TEST_F(LogoutTest, TheIdeAndTheEditorAloneStopTheirScriptAtDie) {
    const QString ask =
        QStringLiteral("var L: TStringList; R: Integer;\nbegin\n"
                       "  R := MessageDlg('Удалить все пакеты дня?', mtConfirmation, [mbYes, mbNo], 0);\n"
                       "  L := TStringList.Create;\n  L.Add(IntToStr(R));\n  L.SaveToFile('%1');\n  L.Free;\nend.\n")
            .arg(out);
    writeFile(root + QStringLiteral("askide.pfs"), ask.toUtf8());
    writeConfig(root + QStringLiteral("askedit.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Дополнительные скрипты")},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Отчёты/Дневной")},
                 {QStringLiteral("Исполняемый модуль"), cfg + QStringLiteral("askrun.pfe")},
                 {QStringLiteral("Процедура"), QStringLiteral("Run")}});
    const struct {
        const char* file;
        std::vector<const char*> run; // the keys that run the script
    } windows[] = {{"askide.pfs", {"F9"}}, {"askedit.cfg", {"Alt_L", "Left", "Return"}}};
    for (const auto& w : windows) {
        for (const bool refusedFirst : {false, true}) {
            SCOPED_TRACE(std::string(w.file) + (refusedFirst ? ": No, then Die" : ": Die alone"));
            QFile::remove(out);
            qint64 pid = 0;
            unsigned long question = 0;
            auto p = startAsking({root + QLatin1String(w.file)}, pid, question, [&](qint64 pid) {
                const unsigned long window = x.WaitForWindow(
                    pid, [](const QString&) { return true; }, 60000);
                ASSERT_NE(window, 0UL);
                ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
                for (const char* key : w.run) x.Key(window, key);
            });
            ASSERT_NE(question, 0UL) << "the script asks nothing\n" << programLog().right(2000).toStdString();
            if (refusedFirst) {
                const QList<unsigned long> shown = x.Windows(pid).keys();
                manager.RequestLogout();
                if (const unsigned long asked = newWindow(pid, shown, 5000)) x.Key(asked, "Escape");
                EXPECT_TRUE(manager.Pump(20000, [&] {
                    return manager.Events.contains(QStringLiteral("save-done success=0"));
                })) << events().toStdString();
                manager.LogoutCancelled();
                settle();
                EXPECT_TRUE(x.Windows(pid).contains(question)) << "the question was answered by the logout";
            }
            manager.Die();
            settle();
            const ProgRun r = finish(*p, 20000);
            EXPECT_TRUE(finished) << "Die left the program waiting in the script's question";
            EXPECT_FALSE(QFile::exists(out)) << "the question was answered by the logout";
            if (!finished) {
                p->kill();
                p->waitForFinished();
            }
            settle(300);
        }
    }
}

// The main window with an unsaved page of its IDE (Ctrl+K): a logout asks about it; Cancel
// cancels the logout and keeps the page. The next logout's "No" (not saved) agrees, and the
// session manager's Die then ends the program without asking again.
TEST_F(LogoutTest, TheMainWindowsEditAtALogout) {
    auto p = start({QStringLiteral("/dir=") + cfg});
    const qint64 pid = p->processId();
    ASSERT_TRUE(manager.Pump(60000, [&] { return manager.Registrations() > 0; }));
    const unsigned long main = x.WaitForWindow(
        pid, [](const QString& title) { return title.endsWith(QStringLiteral("(demo)")); }, 60000);
    ASSERT_NE(main, 0UL);
    ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
    x.Key(main, "k", true);
    const unsigned long ide = x.WaitForWindow(
        pid, [](const QString& title) { return !title.endsWith(QStringLiteral("(demo)")); }, 20000);
    ASSERT_NE(ide, 0UL) << "Ctrl+K shows no IDE";
    ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
    x.Key(ide, "x");
    ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
    const QList<unsigned long> shown = x.Windows(pid).keys();
    manager.Events.clear();
    manager.RequestLogout();
    unsigned long asked = newWindow(pid, shown, 20000);
    ASSERT_NE(asked, 0UL) << "nothing asked: " << events().toStdString() << programLog().right(1500).toStdString();
    EXPECT_EQ(manager.Events, QStringList{QStringLiteral("interact-request")});
    x.Key(asked, "Escape"); // Cancel
    // the program may say it stays (a warning): the person closes it, and the logout is cancelled
    EXPECT_TRUE(manager.Pump(20000, [&] {
        for (const unsigned long v : x.Windows(pid).keys())
            if (!shown.contains(v) && v != asked && XSession::WaitIdle(pid, 5000)) x.Key(v, "Return");
        return manager.Events.contains(QStringLiteral("save-done success=0"));
    })) << events().toStdString();
    manager.LogoutCancelled();
    settle();
    ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
    EXPECT_EQ(x.Windows(pid).keys(), shown) << "a window is gone after a cancelled logout";
    EXPECT_FALSE(p->waitForFinished(300));
    manager.Events.clear();
    manager.RequestLogout();
    asked = newWindow(pid, shown, 20000);
    ASSERT_NE(asked, 0UL) << "the next logout asks nothing: " << events().toStdString();
    x.Key(asked, "Tab");
    x.Key(asked, "Return"); // No: not saved
    EXPECT_TRUE(manager.Pump(20000, [&] { return manager.Events.contains(QStringLiteral("save-done success=1")); }))
        << events().toStdString() << programLog().right(1500).toStdString();
    settle();
    EXPECT_FALSE(p->waitForFinished(300)) << "the program ended before Die";
    const QList<unsigned long> before = x.Windows(pid).keys();
    manager.Die();
    settle();
    const ProgRun r = finish(*p, 20000);
    EXPECT_TRUE(finished) << "Die asked again: " << x.Windows(pid).size() << " windows";
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    if (!finished) {
        p->kill();
        p->waitForFinished();
    }
}

// Every kind of wait for the person a module may be in when the session manager's Die comes:
// a message, a text query, a form of its own, a file chooser, a question asked by a timer's
// handler inside its form. The script stops there, nothing it does after the wait is done.
TEST_F(LogoutTest, EveryWaitForThePersonStopsAtDie) {
    const struct {
        const char* name;
        QString body; // leaves in S what the script would act on
    } waits[] = {
        {"ShowMessage", QStringLiteral("ShowMessage('Сообщение скрипта'); S := 'показано';")},
        {"InputBox", QStringLiteral("S := InputBox('Запрос скрипта', 'Значение:', 'исходное');")},
        {"ShowModal",
         QStringLiteral("F := TFormCustom.Create(nil); F.Caption := 'Форма скрипта'; S := IntToStr(F.ShowModal);")},
        {"TOpenDialog",
         QStringLiteral("D := TOpenDialog.Create(nil); if D.Execute then S := D.FileName else S := 'нет';")},
        {"timer", QStringLiteral("F := TFormCustom.Create(nil); F.Caption := 'Форма скрипта'; T := TTimer.Create(F);\n"
                                 "  T.Interval := 50; T.OnTimer := @Tick; T.Enabled := True; F.ShowModal; S := A;")},
        // the run's error told to the person: nothing of the script waits, the program does
        {"error", QStringLiteral("raise Exception.Create('сбой скрипта');")},
    };
    // the error's box under a signal too
    const auto endings = [](const char* name) { return name == std::string("error") ? 2 : 1; };
    for (const auto& w : waits)
        for (int ending = 0; ending < endings(w.name); ++ending) {
            SCOPED_TRACE(std::string(w.name) + (ending ? " SIGTERM" : " Die"));
            QFile::remove(out);
            // compiled by the program's own compiler: the forms and dialogs are its classes
            writeFile(root + QStringLiteral("wait.pfs"),
                      QStringLiteral("var L: TStringList; S, A: String; F: TFormCustom; D: TOpenDialog; T: TTimer;\n"
                                     "procedure Tick(Sender: TObject);\nbegin\n  T.Enabled := False;\n"
                                     "  A := IntToStr(MessageDlg('Удалить?', mtConfirmation, [mbYes, mbNo], 0));\n"
                                     "  F.ModalResult := 1;\nend;\n"
                                     "begin\n  %1\n  L := TStringList.Create;\n  L.Add(S);\n"
                                     "  L.SaveToFile('%2');\n  L.Free;\nend.\n")
                          .arg(w.body, out)
                          .toUtf8());
            QProcess compile;
            compile.start(QStringLiteral(QIM_BIN_DIR "/qimexch-compile"),
                          {root + QStringLiteral("wait.pfs"), root + QStringLiteral("wait.pfe")});
            ASSERT_TRUE(compile.waitForFinished(60000));
            ASSERT_EQ(compile.exitCode(), 0) << compile.readAllStandardError().toStdString();
            const int registered = manager.Registrations();
            auto p = start({root + QStringLiteral("wait.pfe")});
            const qint64 pid = p->processId();
            ASSERT_TRUE(manager.Pump(60000, [&] { return manager.Registrations() > registered; }));
            unsigned long shown = 0;
            manager.Pump(60000, [&] {
                const QMap<unsigned long, QString> all = x.Windows(pid);
                shown = all.isEmpty() ? 0 : all.firstKey();
                // the timer's question comes over its form
                return shown && (w.name != std::string("timer") || all.values().contains(QString::fromUtf8(kQuestion)));
            });
            ASSERT_NE(shown, 0UL) << "the script shows nothing\n" << programLog().right(1500).toStdString();
            ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
            if (ending)
                ::kill(pid_t(pid), SIGTERM);
            else
                manager.Die();
            settle();
            const ProgRun r = finish(*p, 20000);
            ASSERT_TRUE(finished) << "the end of the session left the program waiting";
            EXPECT_EQ(r.code, 1) << r.err.toStdString();
            // the error the person could not read any more is said on standard error
            EXPECT_TRUE(r.err.contains(w.name == std::string("error") ? QStringLiteral("сбой скрипта")
                                                                      : QStringLiteral("wait.pfe прерван: ")))
                << r.err.toStdString();
            EXPECT_FALSE(QFile::exists(out)) << "the wait was answered by the logout";
            settle(300);
        }
}

// Another user at the screen (not the one who owns the program's folder): a logout he agrees to
// while his module asks, then Die: the script stops at its question, exit 1 and the line.
TEST_F(LogoutTest, AnotherUsersModuleAtALogout) {
    // other-users: starts the program as another user
    if (!CanRunAsOtherUsers()) GTEST_SKIP() << "another user needs a test run as root";
    const auto [uid, gid] = FreeIds();
    ASSERT_NE(uid, 0U);
    const PassableForOtherUsers passable(dir.path());
    ProgramCopy(root + QStringLiteral("bin"));
    ASSERT_TRUE(CarryLibraries(root + QStringLiteral("bin")));
    const QString home = root + QStringLiteral("home/");
    QDir().mkpath(home);
    ChownTree(home, uid, gid);
    ::chown(QFile::encodeName(root + QStringLiteral("iceauthority")).constData(), uid, gid);
    ::chmod(QFile::encodeName(root + QStringLiteral("ask.pfe")).constData(), 0644);
    ::chmod(QFile::encodeName(root).constData(), 01777);
    asUser = AsUser(uid, gid);
    editEnvironment = [home](QProcessEnvironment& env) {
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("QIM_REGISTRY_FILE"), home + QStringLiteral("registry.xml"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("config"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("state"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("data"));
    };
    qint64 pid = 0;
    unsigned long question = 0;
    auto p = startAsking({root + QStringLiteral("ask.pfe")}, pid, question);
    ASSERT_NE(question, 0UL) << "the script asks nothing: " << FinishRun(*p, 100).err.toStdString();
    const QList<unsigned long> shown = x.Windows(pid).keys();
    manager.RequestLogout();
    const unsigned long asked = newWindow(pid, shown, 20000);
    ASSERT_NE(asked, 0UL) << "nothing asked: " << events().toStdString();
    x.Key(asked, "Tab");
    x.Key(asked, "Return");
    EXPECT_TRUE(manager.Pump(20000, [&] { return manager.Events.contains(QStringLiteral("save-done success=1")); }))
        << events().toStdString();
    EXPECT_FALSE(p->waitForFinished(300)) << "the program ended before Die";
    manager.Die();
    settle();
    const ProgRun r = finish(*p, 20000);
    ASSERT_TRUE(finished);
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("ask.pfe прерван: запрос выхода из сеанса рабочего стола")))
        << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(out));
}

// The script's error told to the person in the script modes with a screen (the module, the
// configuration's procedure, the script after start): the end of the session (a signal, Die)
// closes the box nobody can read any more; the error is said on standard error, exit 1.
TEST_F(LogoutTest, AnErrorShownWhenTheSessionEnds) {
    compileModule(root + QStringLiteral("fail.pfe"),
                  QStringLiteral("begin\n  raise Exception.Create('сбой скрипта');\nend.\n"));
    compileModule(
        cfg + QStringLiteral("failrun.pfe"),
        QStringLiteral("procedure Run(Doc: Variant);\nbegin\n  raise Exception.Create('сбой скрипта');\nend;\n"
                       "begin\nend.\n"));
    writeConfig(root + QStringLiteral("fail.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Дополнительные скрипты")},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Сбой")},
                 {QStringLiteral("Исполняемый модуль"), cfg + QStringLiteral("failrun.pfe")},
                 {QStringLiteral("Процедура"), QStringLiteral("Run")}});
    const struct {
        const char* name;
        QStringList args;
    } modes[] = {
        {"module", {root + QStringLiteral("fail.pfe")}},
        {"cfg", {QStringLiteral("/cfg=") + root + QStringLiteral("fail.cfg")}},
        {"execscript",
         {QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
          QStringLiteral("/FILE=") + root + QStringLiteral("fail.pfe")}},
    };
    for (const auto& m : modes)
        for (const bool signal : {true, false}) {
            SCOPED_TRACE(std::string(m.name) + (signal ? " SIGTERM" : " Die"));
            const int registered = manager.Registrations();
            auto p = start(m.args);
            const qint64 pid = p->processId();
            ASSERT_TRUE(manager.Pump(60000, [&] { return manager.Registrations() > registered; }));
            unsigned long box = 0;
            manager.Pump(60000, [&] {
                const QMap<unsigned long, QString> all = x.Windows(pid);
                for (auto i = all.begin(); i != all.end(); ++i)
                    if (!i.value().endsWith(QStringLiteral("(demo)"))) box = i.key();
                return box != 0;
            });
            ASSERT_NE(box, 0UL) << "the error is not shown\n" << programLog().right(1500).toStdString();
            ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
            if (signal)
                ::kill(pid_t(pid), SIGTERM);
            else
                manager.Die();
            settle();
            const ProgRun r = finish(*p, 20000);
            EXPECT_TRUE(finished) << "the program waits in the error's box";
            EXPECT_EQ(r.code, 1) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("сбой скрипта"))) << r.err.toStdString();
            if (!finished) {
                p->kill();
                p->waitForFinished();
            }
            settle(300);
        }
}

// The windows of the main window's menus open whole on the screen at their first size, below the
// main window where there is room: on a small screen (1024x768), a large one, and with the main
// window moved by the person to the screen's bottom right.
TEST(FirstPlacement, EveryWindowOfTheMainWindowOpensWholeOnTheScreen) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* screen;
        bool moved; // the main window moved to the bottom right before the windows open
    } cases[] = {{"1024x768x24", false}, {"1024x768x24", true}, {"1280x1024x24", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.screen) + (c.moved ? " moved" : ""));
        XSession x(QString::fromLatin1(c.screen));
        if (!x.ok()) GTEST_SKIP() << x.Reason().toStdString();
        const QString root = dir.path() + QStringLiteral("/%1/").arg(++n);
        QDir().mkpath(root);
        const QString cfg = makeLoginFolder(root, 3);
        writeConfig(cfg + QStringLiteral("pp.cfg"),
                    {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Выгрузка платёжных поручений")},
                     {QStringLiteral("Наименование конфигурации"), QStringLiteral("Платёжные поручения казначейства")},
                     {QStringLiteral("Идентификатор формата"), QStringLiteral("PP_TEST")},
                     {QStringLiteral("Исполняемый модуль"), QStringLiteral(QIM_BIN_DIR "/../demo/platpor.pfe")},
                     {QStringLiteral("Функция"), QStringLiteral("UnloadPlatPor")},
                     {QStringLiteral("Исходящий каталог"), root + QStringLiteral("out")}});
        writeConfig(cfg + QStringLiteral("req.cfg"),
                    {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Выгрузка заявок")},
                     {QStringLiteral("Наименование конфигурации"), QStringLiteral("Заявки")},
                     {QStringLiteral("Идентификатор формата"), QStringLiteral("REQ_TEST")},
                     {QStringLiteral("Исполняемый модуль"), QStringLiteral(QIM_BIN_DIR "/../demo/platpor.pfe")},
                     {QStringLiteral("Функция"), QStringLiteral("Unload")},
                     {QStringLiteral("Заявки на кассовый расход по источникам"), QStringLiteral("Да")},
                     {QStringLiteral("Исходящий каталог"), root + QStringLiteral("out")}});
        writeConfig(cfg + QStringLiteral("load.cfg"),
                    {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Загрузка платёжных документов")},
                     {QStringLiteral("Наименование конфигурации"), QStringLiteral("Выписка банка")},
                     {QStringLiteral("Идентификатор формата"), QStringLiteral("ST")},
                     {QStringLiteral("Исполняемый модуль"), QStringLiteral(QIM_BIN_DIR "/../demo/platpor.pfe")},
                     {QStringLiteral("Функция"), QStringLiteral("Load")}});
        QProcess p;
        QProcessEnvironment env = testenv::OwnFolders(root);
        // a run stopped at its statement by the session's end leaves what its script made to the
        // process's end (the script's, not the engine's): these runs are not leak-checked
        env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), x.DisplayName());
        env.remove(QStringLiteral("SESSION_MANAGER"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(root);
        p.start(ProgramCopy(root + QStringLiteral("bin")), {QStringLiteral("/dir=") + cfg});
        const qint64 pid = p.processId();
        const auto isMain = [](const QString& title) { return title.endsWith(QStringLiteral("(demo)")); };
        const unsigned long main = x.WaitForWindow(pid, isMain, 60000);
        ASSERT_NE(main, 0UL) << "the main window is not shown";
        ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
        const QRect screen = x.ScreenRect();
        if (c.moved) {
            Display* d = XOpenDisplay(x.DisplayName().toLatin1().constData());
            ASSERT_NE(d, nullptr);
            const QRect g = x.Geometry(main);
            XMoveWindow(d, main, screen.width() - g.width() / 2, screen.height() - g.height() - 10);
            XSync(d, False);
            XCloseDisplay(d);
            ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
        }
        const QRect strip = x.Geometry(main);
        if (c.moved) { ASSERT_GT(strip.y(), screen.height() / 2) << "the main window was not moved"; }
        const struct {
            const char* name;
            std::vector<std::pair<const char*, bool>> keys; // key, with Ctrl
        } roads[] = {
            {"platpor_unload", {{"Alt_L", false}, {"Down", false}, {"Return", false}}},
            {"requests_unload", {{"Alt_L", false}, {"Down", false}, {"Down", false}, {"Return", false}}},
            {"mainload", {{"Alt_L", false}, {"Right", false}, {"Down", false}, {"Return", false}}},
            {"platpor_arhiv",
             {{"Alt_L", false}, {"Right", false}, {"Right", false}, {"Down", false}, {"Return", false}}},
            {"ide", {{"k", true}}},
            {"config_editor", {{"e", true}}},
            {"about", {{"Alt_L", false}, {"Left", false}, {"Down", false}, {"Return", false}}},
        };
        for (const auto& road : roads) {
            SCOPED_TRACE(road.name);
            for (const auto& [key, ctrl] : road.keys) x.Key(main, key, ctrl);
            unsigned long shown = 0;
            QRect g;
            for (int attempt = 0; attempt < 20 && (!shown || g.isEmpty()); ++attempt) {
                shown = x.WaitForWindow(
                    pid, [&](const QString& t) { return !t.isEmpty() && !isMain(t); }, 5000);
                ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
                g = shown ? x.Geometry(shown) : QRect();
            }
            ASSERT_NE(shown, 0UL) << "no window opens";
            EXPECT_TRUE(screen.contains(g)) << "off the screen: " << g.x() << ',' << g.y() << ' ' << g.width() << 'x'
                                            << g.height() << " main at " << strip.x() << ',' << strip.y();
            // below the main window where that leaves room
            if (!c.moved) { EXPECT_GT(g.top(), strip.bottom()) << "over the main window's menu: y = " << g.y(); }
            x.Close(shown);
            for (int i = 0; i < 100 && x.Windows(pid).contains(shown); ++i) QThread::msleep(50);
            if (x.Windows(pid).contains(shown)) x.Key(shown, "Escape");
            for (int i = 0; i < 100 && x.Windows(pid).contains(shown); ++i) QThread::msleep(50);
            ASSERT_FALSE(x.Windows(pid).contains(shown)) << "the window does not close";
        }
        ::kill(pid_t(pid), SIGTERM);
        EXPECT_TRUE(p.waitForFinished(20000));
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
    }
}

// A question whose buttons hold no Cancel, No or OK (Abort/Retry/Ignore, Yes/No to all): Esc and
// the title bar's close answer nothing a person did not choose; a button pressed answers its own.
TEST_F(LogoutTest, AQuestionWithoutACancelButtonTakesOnlyAPressedButton) {
    const struct {
        const char* buttons;
        const char* keys; // a key sequence after Esc and the close, which presses a button
        int result;
    } cases[] = {
        {"[mbAbort, mbRetry, mbIgnore]", "Return", 4}, // the default: Retry
        {"[mbYes, mbNoToAll]", "Return", 6},
        {"[mbAll, mbYesToAll]", "Tab Return", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buttons);
        QFile::remove(out);
        compileModule(root + QStringLiteral("btn.pfe"),
                      QStringLiteral("var L: TStringList; R: Integer;\nbegin\n"
                                     "  R := MessageDlg('Что делать?', mtConfirmation, %1, 0);\n"
                                     "  L := TStringList.Create;\n  L.Add(IntToStr(R));\n  L.SaveToFile('%2');\n"
                                     "  L.Free;\nend.\n")
                          .arg(QLatin1String(c.buttons), out));
        qint64 pid = 0;
        unsigned long question = 0;
        auto p = startAsking({root + QStringLiteral("btn.pfe")}, pid, question);
        ASSERT_NE(question, 0UL) << "the script asks nothing";
        x.Key(question, "Escape");
        XSession::WaitIdle(pid, 20000);
        x.Close(question);
        XSession::WaitIdle(pid, 20000);
        settle(500);
        EXPECT_FALSE(QFile::exists(out)) << "answered without a button: " << FinishRun(*p, 100).err.toStdString();
        if (QFile::exists(out)) {
            QFile f(out);
            f.open(QIODevice::ReadOnly);
            ADD_FAILURE() << "the answer: " << f.readAll().trimmed().toStdString();
            p->kill();
            p->waitForFinished();
            continue;
        }
        for (const QString& key : QString::fromLatin1(c.keys).split(u' ')) x.Key(question, key.toLatin1().constData());
        const ProgRun r = finish(*p, 20000);
        ASSERT_TRUE(finished);
        QFile f(out);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll().trimmed(), QByteArray::number(c.result));
        settle(300);
    }
}

// The script tool with the client's libraries (fsrun -L) on a screen: the session manager's Die
// while a script waits in its form stops the script there (the form never answered), exit 1 and
// the line.
TEST_F(LogoutTest, TheScriptToolStopsAtDie) {
    writeFile(
        root + QStringLiteral("form.pfs"),
        QStringLiteral("var L: TStringList; F: TFormCustom; S: String;\nbegin\n"
                       "  F := TFormCustom.Create(nil); F.Caption := 'Форма скрипта'; S := IntToStr(F.ShowModal);\n"
                       "  L := TStringList.Create;\n  L.Add(S);\n  L.SaveToFile('%1');\n  L.Free;\nend.\n")
            .arg(out)
            .toUtf8());
    QProcess p;
    QProcessEnvironment env = testenv::OwnFolders(root);
        // a run stopped at its statement by the session's end leaves what its script made to the
        // process's end (the script's, not the engine's): these runs are not leak-checked
        env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), x.DisplayName());
    env.insert(QStringLiteral("SESSION_MANAGER"), manager.Address());
    env.insert(QStringLiteral("ICEAUTHORITY"), root + QStringLiteral("iceauthority"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(root);
    const int registered = manager.Registrations();
    p.start(QStringLiteral(QIM_BIN_DIR "/fsrun"), {QStringLiteral("-L"), root + QStringLiteral("form.pfs")});
    const qint64 pid = p.processId();
    ASSERT_TRUE(manager.Pump(30000, [&] { return manager.Registrations() > registered; }));
    ASSERT_NE(titled(pid, QStringLiteral("Форма скрипта"), 30000), 0UL) << "the form is not shown";
    ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
    manager.Die();
    settle();
    const ProgRun r = finish(p, 20000);
    ASSERT_TRUE(finished);
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("form.pfs: выполнение прервано: конец сеанса рабочего стола")))
        << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(out)) << "the form was answered by the logout";
}

// The script after start run unattended (/NODLG) on a display with a session manager, its script
// turning the program's loop now and then: nobody is at the screen, so a logout is neither asked
// about nor cancelled in anybody's name; its Die stops the script at its statement, exit 1 and
// the line.
TEST_F(LogoutTest, AnUnattendedScriptLetsTheLogoutGoOnAndStopsAtDie) {
    compiledByTheProgram(root + QStringLiteral("loop"),
                         QStringLiteral("var L: TStringList; I: Integer;\nbegin\n"
                                        "  for I := 1 to 300 do begin Sleep(50); SetAppDisable; SetAppEnable; end;\n"
                                        "  L := TStringList.Create;\n  L.Add('после');\n  L.SaveToFile('%1');\n"
                                        "  L.Free;\nend.\n")
                             .arg(out));
    const int registered = manager.Registrations();
    auto p = start({QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
                    QStringLiteral("/FILE=") + root + QStringLiteral("loop.pfe"), QStringLiteral("/NODLG")});
    ASSERT_TRUE(manager.Pump(30000, [&] { return manager.Registrations() > registered; }))
        << "the run does not register with the session manager";
    QElapsedTimer t;
    t.start();
    while (!programLog().contains(QStringLiteral("Запуск скрипта")) && t.elapsed() < 60000) settle(100);
    manager.Events.clear();
    manager.RequestLogout();
    EXPECT_TRUE(manager.Pump(10000, [&] { return manager.Events.contains(QStringLiteral("save-done success=1")); }))
        << events().toStdString();
    EXPECT_FALSE(manager.Events.contains(QStringLiteral("interact-request"))) << events().toStdString();
    manager.Die();
    settle();
    const ProgRun r = finish(*p, 20000);
    ASSERT_TRUE(finished);
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("loop.pfe прерван: "))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("Выполняется скрипт"))) << "a question put to nobody";
    EXPECT_FALSE(QFile::exists(out)) << "the script went on after Die";
}

// The login window at the program's start (the settings file gives no password): a logout goes
// on (the program holds nothing yet), and its Die ends the program as the session's end does.
TEST_F(LogoutTest, TheLoginWindowAtALogout) {
    writeFile(cfg + QStringLiteral("Qim2Clnt.ini"),
              rtl::StringToCp1251(QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\nuser=demo\r\n")
                                      .arg(root + QStringLiteral("server.sqlite"))));
    const int registered = manager.Registrations();
    auto p = start({QStringLiteral("/dir=") + cfg});
    const qint64 pid = p->processId();
    ASSERT_TRUE(manager.Pump(60000, [&] { return manager.Registrations() > registered; }));
    ASSERT_NE(x.WaitForWindow(
                  pid, [](const QString&) { return true; }, 60000),
              0UL)
        << "no login window";
    ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
    manager.Events.clear();
    manager.RequestLogout();
    EXPECT_TRUE(manager.Pump(10000, [&] { return manager.Events.contains(QStringLiteral("save-done success=1")); }))
        << events().toStdString();
    EXPECT_FALSE(p->waitForFinished(300)) << "the program ended before Die";
    manager.Die();
    settle();
    const ProgRun r = finish(*p, 20000);
    ASSERT_TRUE(finished) << "Die left the login window waiting";
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(programLog().contains(QStringLiteral("Программа завершена: конец сеанса рабочего стола в окне входа")))
        << programLog().right(800).toStdString();
    EXPECT_FALSE(programLog().contains(QStringLiteral("выполняемый скрипт остановлен"))) << "no script ran";
}

// A logout the windows agreed to, cancelled by another program; the person then edits a page of
// the IDE (Ctrl+K). The session manager's Die without a new save request asks about the edit
// instead of closing it unasked on the strength of the earlier agreement.
TEST_F(LogoutTest, AnEditAfterACancelledLogoutIsAskedAtDie) {
    auto p = start({QStringLiteral("/dir=") + cfg});
    const qint64 pid = p->processId();
    ASSERT_TRUE(manager.Pump(60000, [&] { return manager.Registrations() > 0; }));
    const unsigned long main = x.WaitForWindow(
        pid, [](const QString& title) { return title.endsWith(QStringLiteral("(demo)")); }, 60000);
    ASSERT_NE(main, 0UL);
    ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
    manager.RequestLogout();
    ASSERT_TRUE(manager.Pump(20000, [&] { return manager.Events.contains(QStringLiteral("save-done success=1")); }))
        << events().toStdString();
    manager.LogoutCancelled();
    settle();
    x.Key(main, "k", true);
    const unsigned long ide = x.WaitForWindow(
        pid, [](const QString& title) { return !title.endsWith(QStringLiteral("(demo)")); }, 20000);
    ASSERT_NE(ide, 0UL) << "Ctrl+K shows no IDE";
    ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
    x.Key(ide, "x");
    ASSERT_TRUE(XSession::WaitIdle(pid, 20000));
    const QList<unsigned long> shown = x.Windows(pid).keys();
    manager.Die();
    const unsigned long asked = newWindow(pid, shown, 10000);
    EXPECT_NE(asked, 0UL) << "the edit was not asked about";
    EXPECT_FALSE(p->waitForFinished(300)) << "the program ended, the edit with it";
    p->kill();
    p->waitForFinished();
    settle(500); // the session manager takes the killed program's connection down
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
