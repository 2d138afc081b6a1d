// The real program, started as a process: its start-up modes, the
// single-instance lock, the script after start and bad command lines.
#include "LoginFolder.h"

#include "rtl/CodePage.h"
#include "server/DemoData.h"
#include "server/StandInServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <sys/stat.h>

using namespace shelltest;

void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

namespace {

const QString kProgram = QStringLiteral(QIM_BIN_DIR "/QimExchange");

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
    ProgRun run(const QStringList& args, int timeoutMs = 30000) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QIM_REGISTRY_FILE"), root + QStringLiteral("registry.xml"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("xdg"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(root);
        p.start(kProgram, args);
        ProgRun r;
        r.finished = p.waitForFinished(timeoutMs);
        if (!r.finished) p.kill();
        p.waitForFinished();
        r.code = p.exitCode();
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }
    static QString programLog() {
        QFile f(QStringLiteral(QIM_BIN_DIR "/QimExchange.Log"));
        return f.open(QIODevice::ReadOnly) ? rtl::Cp1251ToString(f.readAll()) : QString();
    }
    static QString read(const QString& path) {
        QFile f(path);
        // the script's TStringList writes the platform's code page
        return f.open(QIODevice::ReadOnly) ? rtl::Cp1251ToString(f.readAll()).remove(u'\r') : QString();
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
};

TEST_F(ProgramTest, ScriptModeRunsTheModuleAndEnds) {
    writer(root + QStringLiteral("job.pfe"), root + QStringLiteral("job.out"), QStringLiteral("сделано"));
    // the extension is found whatever its letter case and written again in lower case
    const ProgRun r = run({root + QStringLiteral("job.PFE"), QStringLiteral("/bogus")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read(root + QStringLiteral("job.out")).trimmed(), QStringLiteral("сделано"));
    EXPECT_TRUE(r.err.contains(QStringLiteral("Неизвестный ключ командной строки: /bogus"))) << r.err.toStdString();
    const QString log = programLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Запуск скрипта: ") + root + QStringLiteral("job.pfe")));
    EXPECT_TRUE(log.contains(QStringLiteral("Скрипт ") + root + QStringLiteral("job.pfe выполнен.")));
}

TEST_F(ProgramTest, BadModulesAndFilesEndWithAMessage) {
    ProgRun r = run({root + QStringLiteral("missing.pfe")});
    EXPECT_EQ(r.code, 1);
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
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Не найден файл конфигурации: ")));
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
    first.setProcessEnvironment(env);
    first.start(kProgram, {QStringLiteral("/mutex=") + lock, root + QStringLiteral("slow.pfe")});
    ASSERT_TRUE(first.waitForStarted());
    for (int i = 0; i < 300 && !QFile::exists(root + QStringLiteral("slow.started")); ++i) QThread::msleep(100);
    ASSERT_TRUE(QFile::exists(root + QStringLiteral("slow.started")));
    QElapsedTimer t;
    t.start();
    const ProgRun second = run({QStringLiteral("/mutex=") + lock, root + QStringLiteral("fast.pfe")});
    EXPECT_EQ(second.code, 0);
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
class NormalModeTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        cfg = makeLoginFolder(root, 20);
    }
    QString cfg;
};

TEST_F(NormalModeTest, ScriptAfterStartRunsAndTheProgramEnds) {
    writer(root + QStringLiteral("after.pfe"), root + QStringLiteral("after.out"), QStringLiteral("после входа"));
    ProgRun r = run({QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
                     QStringLiteral("/FILE=") + root + QStringLiteral("after.pfe"), QStringLiteral("/NODLG")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read(root + QStringLiteral("after.out")).trimmed(), QStringLiteral("после входа"));

    compileModule(root + QStringLiteral("fail.pfe"),
                  QStringLiteral("begin\n  raise Exception.Create('сбой после входа');\nend."));
    r = run({QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
             QStringLiteral("/FILE=") + root + QStringLiteral("fail.pfe"), QStringLiteral("/NODLG")});
    ASSERT_TRUE(r.finished) << "no dialog waits";
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("DoScriptRun"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("сбой после входа")));
}

TEST_F(NormalModeTest, MissingConfigurationFolderEndsWithAMessage) {
    const ProgRun r = run({QStringLiteral("/dir=") + root + QStringLiteral("nowhere"), QStringLiteral("/NODLG")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Не выбран каталог настроек"))) << r.err.toStdString();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
