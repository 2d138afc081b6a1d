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

#include <csignal>
#include <memory>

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
        const QString ask = QStringLiteral(
            "  R := MessageDlg('Удалить все пакеты дня?', mtConfirmation, [mbYes, mbNo], 0);\n"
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
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), x.DisplayName());
        env.insert(QStringLiteral("SESSION_MANAGER"), manager.Address());
        env.insert(QStringLiteral("ICEAUTHORITY"), root + QStringLiteral("iceauthority"));
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(root);
        p->setChildProcessModifier([] {
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGHUP, SIG_DFL);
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
    void settle(int ms = 1000) {
        manager.Pump(ms, [] { return false; });
    }
    QString events() const { return manager.Events.join(u','); }

    QTemporaryDir dir;
    QString root, cfg, out;
    XSession x;
    SessionManager manager;
    bool finished = false;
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
        {"cfg", {QStringLiteral("/cfg=") + root + QStringLiteral("ask.cfg")}, QStringLiteral("ask.cfg прерван: "), SIGHUP},
        {"execscript",
         {QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"), QStringLiteral("/FILE=") + root + QStringLiteral("ask.pfe")},
         QStringLiteral("ask.pfe прерван: "), SIGINT},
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
            EXPECT_TRUE(
                manager.Pump(20000, [&] { return manager.Events.contains(QStringLiteral("save-done success=1")); }))
                << events().toStdString();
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

// The main window: nothing unsaved, a logout another program cancels leaves the program running.
TEST_F(LogoutTest, TheMainWindowWaitsForDie) {
    auto p = start({QStringLiteral("/dir=") + cfg});
    const qint64 pid = p->processId();
    ASSERT_TRUE(manager.Pump(60000, [&] { return manager.Registrations() > 0; }));
    const unsigned long main =
        x.WaitForWindow(pid, [](const QString& title) { return title.endsWith(QStringLiteral("(demo)")); }, 60000);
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
    enum Logout { None, Refused, Agreed };
    for (const Logout logout : {None, Refused, Agreed}) {
        SCOPED_TRACE(logout == None ? "Die alone" : logout == Refused ? "No, then Die" : "Yes, then Die");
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
        if (logout != None) {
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
