// One program: every client library's script names reach the scripts that
// QimExchange runs, as a user meets them. The real executables only: the
// registration tool installs the bank-message server into a fresh registry
// store, qimexch-compile builds the modules, QimExchange logs in against the
// local server and runs them after start.
#include "LoginFolder.h"
#include "ProgramCopy.h"

#include "exchange/shell/ExitCodes.h"

#include "rtl/CodePage.h"

#include <QCoreApplication>
#include <sys/stat.h>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

using namespace shelltest;
using qimexch::ExitBusy;

namespace {

const QString kBin = QStringLiteral(QIM_BIN_DIR);

struct ProgRun {
    int code = -1;
    QString out, err;
    bool finished = false;
};

class OneProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + QStringLiteral("/");
        cfg = makeLoginFolder(root, 12);
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QIM_REGISTRY_FILE"), root + QStringLiteral("registry.xml")); // fresh store
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("xdg"));
        // The program's lock of its own too: runs of other suites beside this one hold theirs.
        env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("state"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("data"));
        if (noSession) // as cron, su or a container start it: no runtime folder, no display
            for (const char* name : {"XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                env.remove(QLatin1String(name));
        return env;
    }
    // The tools of the build folder; the program as the test's own copy, so
    // that its log stays in the test's folder.
    ProgRun start(const QString& program, const QStringList& args, int timeoutMs = 60000) const {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setWorkingDirectory(root);
        p.start(program == QLatin1String("QimExchange") ? ProgramCopy(root + QStringLiteral("bin"))
                                                        : kBin + QLatin1Char('/') + program,
                args);
        ProgRun r;
        r.finished = p.waitForFinished(timeoutMs);
        if (!r.finished) p.kill();
        p.waitForFinished();
        r.code = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    // A copy of the bank-message server as an install puts it: with the
    // libraries it needs beside it (links to the build's), as it finds them
    // beside itself only.
    static bool copyServer(const QString& to) {
        const QString folder = QFileInfo(to).path();
        const QDir bin(kBin);
        for (const QString& name : bin.entryList({QStringLiteral("lib*.so")}, QDir::Files))
            if (name != QLatin1String("libPaxel.so") && !QFileInfo(folder + u'/' + name).exists())
                QFile::link(bin.filePath(name), folder + u'/' + name);
        return QFile::copy(kBin + QStringLiteral("/libPaxel.so"), to);
    }
    // The install step: the bank-message server registered as an installer does.
    void install(const QString& library = kBin + QStringLiteral("/libPaxel.so")) {
        const ProgRun r = start(QStringLiteral("qim-regsvr"), {library});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }
    // A source compiled by the program's own compiler.
    void compile(const QString& source, const QString& module) {
        writeFile(root + QStringLiteral("src.pfs"), source.toUtf8());
        const ProgRun r = start(QStringLiteral("qimexch-compile"), {root + QStringLiteral("src.pfs"), module});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }
    // The program logs in and runs the module after start.
    ProgRun runAfterLogin(const QString& module) {
        return start(QStringLiteral("QimExchange"), {QStringLiteral("/dir=") + cfg, QStringLiteral("/EXECSCRIPT"),
                                                     QStringLiteral("/FILE=") + module, QStringLiteral("/NODLG")});
    }
    QString read(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? rtl::Cp1251ToString(f.readAll()).remove(u'\r').trimmed() : QString();
    }
    // A module whose main program saves the value of Expr (after Body) into a file.
    // free: what the body made and the module frees at its end.
    QString module(const QString& decls, const QString& body, const QString& expr, const QString& out,
                   const QString& free = QString()) const {
        return QStringLiteral("var L: TStringList;\n%1\nbegin\n%2\n  L := TStringList.Create;\n  L.Text := %3;\n"
                              "  L.SaveToFile('%4');\n  L.Free;\n%5\nend.")
            .arg(decls, body, expr, out, free);
    }

    QTemporaryDir dir;
    QString root, cfg;
    bool noSession = false;
};

// One module per library, each using names of that library only; all run in
// one program after a fresh install.
TEST_F(OneProgram, EveryLibraryIsReachableFromTheProgramsScripts) {
    install();
    struct Case {
        const char* library;
        QString decls, body, expr, expected, free = {};
    };
    const QString ed = root + QStringLiteral("ed101.xml");
    const QList<Case> cases = {
        {"QimLib70", QString(), QString(),
         QStringLiteral("BoolToStr(QimIsLogin, True) + ' ' + Budget_Year + ' ' + IntToStr(Length(MD5String('a')))"),
         QStringLiteral("True %1 32").arg(QDate::currentDate().year())},
        {"Zembo70", QStringLiteral("var Ini: TIniFile;"),
         QStringLiteral("  Ini := TIniFile.Create('%1');\n  Ini.WriteString('Раздел', 'Ключ', 'значение');\n")
             .arg(root + QStringLiteral("z.ini")),
         QStringLiteral("Ini.ReadString('Раздел', 'Ключ', '') + ' ' + IntToFromat(255, 16, 4) + ' ' + "
                        "BooleanToStr(False)"),
         QStringLiteral("значение 00FF Нет"), QStringLiteral("  Ini.Free;")},
        {"Worga70", QString(), QString(),
         QStringLiteral("BoolTo01Str(True) + BoolTo01Str(False) + ' ' + "
                        "Base64DecodeAndUnZipString(Base64EncodeAndZipString('пакет'))"),
         QStringLiteral("10 пакет")},
        {"Hulvi70", QStringLiteral("var F: TFormKbk;"),
         QStringLiteral("  F := TFormKbk.Create(nil);\n  F.AutoGroupByMaska := False;\n"),
         QStringLiteral("BoolToStr(F.AutoGroupByMaska, True) + ' ' + IntToStr(Ord(KFSR_CODE))"),
         QStringLiteral("False 3"), QStringLiteral("  F.Free;")},
        {"QimExchange bars", QString(),
         QStringLiteral("  ProgressBar.Max := 10;\n  ProgressBar.Position := 7;\n  StatusBar.SimpleText := 'готово';\n"),
         QStringLiteral("IntToStr(ProgressBar.Position) + ' ' + StatusBar.SimpleText"), QStringLiteral("7 готово")},
        {"Paxel", QStringLiteral("var Ed, Back: Variant;"),
         QStringLiteral("  Ed := CreateOleObject('Paxel.ED101');\n  Ed.EDNo := 17;\n"
                        "  Ed.EDDate := EncodeDate(2026, 12, 15);\n  Ed.Sum := 250.75;\n"
                        "  Ed.Payer.Name := 'ООО Плательщик';\n  Ed.makeXML;\n  Ed.SaveToFile('%1');\n"
                        "  Back := Ed.LoadFromFile('%1');\n")
             .arg(ed),
         QStringLiteral("IntToStr(Back.EDNo) + ' ' + FloatToStr(Back.Sum) + ' ' + Back.Payer.Name"),
         QStringLiteral("17 250.75 ООО Плательщик")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        const QString out = root + QStringLiteral("%1.out").arg(QString::fromLatin1(c.library).section(u' ', 0, 0));
        const QString pfe = root + QStringLiteral("%1.pfe").arg(QString::fromLatin1(c.library).section(u' ', 0, 0));
        compile(module(c.decls, c.body, c.expr, out, c.free), pfe);
        const ProgRun r = runAfterLogin(pfe);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(read(out), c.expected) << r.err.toStdString();
    }
    // the bank message file is the platform's: declaration, Windows-1251
    EXPECT_TRUE(read(ed).startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\n<ED101")));
}

// Loading a library runs its code: a server library that another user may
// change (the group or everyone may write the file or its folder) is refused
// by the registration tool, which says why, and by the program, which names
// the file and loads nothing (the loader's own trace shows no start of it).
// The same library in a folder of its own is registered and its class made.
TEST_F(OneProgram, AServerLibraryOthersMayChangeIsNeitherRegisteredNorLoaded) {
    const QString folder = root + QStringLiteral("srv"), copy = folder + QStringLiteral("/libPaxel.so");
    QDir().mkpath(folder);
    ASSERT_TRUE(copyServer(copy));
    const auto setMode = [](const QString& path, mode_t mode) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    };
    setMode(copy, 0644);
    const QString out = root + QStringLiteral("ed.out");
    compile(module(QStringLiteral("var Ed: Variant;"), QStringLiteral("  Ed := CreateOleObject('Paxel.ED101');"),
                   QStringLiteral("'создан'"), out),
            root + QStringLiteral("ed.pfe"));
    const struct {
        const char* what;
        mode_t folderMode, fileMode;
        QString says; // the fault named, empty when the library may be used
    } cases[] = {
        {"a folder of its own", 0755, 0644, QString()},
        {"a folder the group may write", 02775, 0644,
         QStringLiteral("каталог \"%1\"").arg(folder) + QStringLiteral("%1может изменить участники группы")},
        {"a file everyone may write", 0755, 0666,
         QStringLiteral("файл \"%1\"").arg(copy) + QStringLiteral("%1может изменить любой пользователь")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // registered while the folder is the user's alone; then opened to others
        setMode(folder, 0755);
        setMode(copy, 0644);
        start(QStringLiteral("qim-regsvr"), {QStringLiteral("-u"), copy});
        install(copy);
        setMode(folder, c.folderMode);
        setMode(copy, c.fileMode);
        QFile::remove(out);
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(root);
        p.start(ProgramCopy(root + QStringLiteral("bin")), {root + QStringLiteral("ed.pfe"), QStringLiteral("/NODLG")});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        const QString started = QStringLiteral("calling init: ") + copy;
        if (c.says.isEmpty()) {
            EXPECT_EQ(p.exitCode(), 0) << err.right(3000).toStdString();
            EXPECT_EQ(read(out), QStringLiteral("создан"));
            EXPECT_TRUE(err.contains(started)) << "the loader's trace shows the library's start";
            continue;
        }
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_FALSE(QFile::exists(out));
        EXPECT_FALSE(err.contains(started)) << "the library's code ran";
        const QString fault = c.says.section(QStringLiteral("%1"), 0, 0), who = c.says.section(QStringLiteral("%1"), 1);
        EXPECT_TRUE(err.contains(QStringLiteral("Библиотека \"%1\" не используется: ").arg(copy) + fault))
            << err.right(3000).toStdString();
        EXPECT_TRUE(err.contains(who)) << err.right(3000).toStdString();
        // the registration tool registers no such library, and says why
        start(QStringLiteral("qim-regsvr"), {QStringLiteral("-u"), copy});
        const ProgRun r = start(QStringLiteral("qim-regsvr"), {copy});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("qim-regsvr: библиотека не зарегистрирована: её код выполнялся "
                                                    "бы в программе каждого пользователя")))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(fault) && r.err.contains(who)) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(root + QStringLiteral("registry.xml")) &&
                     read(root + QStringLiteral("registry.xml")).contains(copy))
            << "nothing registered";
    }
    setMode(folder, 0755);
}

// A script that puts a bank statement (or a copy) into its own copy is
// refused with the reason; the program ends with the script's failure, never
// a crash, and nothing after the refused step runs.
TEST_F(OneProgram, ABankCopyThatWouldHoldItselfIsRefused) {
    install();
    const QString out = root + QStringLiteral("copy.out");
    struct Case {
        const char* owner;
        const char* into; // what is put into the copy
        const char* says;
    };
    const Case cases[] = {
        {"ED215", "Ed", "Объект ED215 содержит эту копию (EDCopy): вложить объект в самого себя нельзя"},
        {"ED221", "Ed", "Объект ED221 содержит эту копию (EDCopy): вложить объект в самого себя нельзя"},
        {"ED215", "C", "Объект EDCopy не может содержать сам себя"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.owner) + " " + c.into);
        QFile::remove(out);
        const QString body = QStringLiteral("  Ed := CreateOleObject('Paxel.%1');\n  C := Ed.addEDCopyEmpty;\n"
                                            "  C.ED := %2;\n  C.makeXML;\n  Ed.makeXML;\n")
                                 .arg(QLatin1String(c.owner), QLatin1String(c.into));
        compile(module(QStringLiteral("var Ed, C: Variant;"), body, QStringLiteral("'записан'"), out),
                root + QStringLiteral("copy.pfe"));
        const ProgRun r = runAfterLogin(root + QStringLiteral("copy.pfe"));
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }
}

// A bank packet the album refuses deep inside (a second Payer in its ED101)
// is written on no road a module takes: as read, made again, from its text.
// The program ends with the script's failure naming the element and the
// album, the file saved to as it was.
TEST_F(OneProgram, ABankPacketTheAlbumRefusesDeepInsideIsWrittenOnNoRoad) {
    install();
    const QString packet = QStringLiteral(
        "<PacketEPD xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"5\" EDDate=\"2024-03-05\" EDAuthor=\"4525545000\" "
        "EDQuantity=\"1\" Sum=\"100\" SystemCode=\"02\"><ED101 EDNo=\"1\" EDDate=\"2024-03-05\" "
        "EDAuthor=\"4525545000\" Sum=\"100\" TransKind=\"01\" Priority=\"5\" SystemCode=\"02\">"
        "<AccDoc AccDocNo=\"1\" AccDocDate=\"2024-03-04\"/><Payer><Name>A</Name><Bank BIC=\"044525225\"/></Payer>"
        "<Payer><Name>A</Name><Bank BIC=\"044525225\"/></Payer><Payee><Name>B</Name><Bank BIC=\"044525545\"/>"
        "</Payee><Purpose>P</Purpose></ED101></PacketEPD>");
    const QString in = root + QStringLiteral("in.xml"), saved = root + QStringLiteral("saved.xml"),
                  out = root + QStringLiteral("done.out");
    writeFile(in, "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n" + packet.toUtf8());
    const QByteArray before = "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n<PacketEPD/>";
    const QString open = QStringLiteral("  E := CreateOleObject('Paxel.PacketEPD');\n  E.FormatVer := '2017.4.2';\n");
    const QString roads[] = {
        open + QStringLiteral("  F := E.LoadFromFile('%1');\n  F.SaveToFile('%2');\n").arg(in, saved),
        open + QStringLiteral("  F := E.LoadFromFile('%1');\n  F.makeXML;\n  F.SaveToFile('%2');\n").arg(in, saved),
        open + QStringLiteral("  E.XMLText := '%1';\n  E.SaveToFile('%2');\n").arg(packet, saved),
    };
    for (const QString& road : roads) {
        SCOPED_TRACE(road.toStdString());
        QFile::remove(out);
        writeFile(saved, before);
        compile(module(QStringLiteral("var E, F: Variant;"), road, QStringLiteral("'записан'"), out),
                root + QStringLiteral("packet.pfe"));
        const ProgRun r = runAfterLogin(root + QStringLiteral("packet.pfe"));
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Payer")) && r.err.contains(QStringLiteral("2017.4.2")))
            << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out));
        QFile f(saved);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before);
    }
}

// The program, its compiler and the script tool load one list: the same names
// in the same order.
TEST_F(OneProgram, CompilerScriptToolAndProgramAcceptTheSameNames) {
    const ProgRun compiler = start(QStringLiteral("qimexch-compile"), {QStringLiteral("--names")});
    ASSERT_EQ(compiler.code, 0) << compiler.err.toStdString();
    const QStringList names = compiler.out.split(u'\n', Qt::SkipEmptyParts);
    for (const char* n : {"Budget_Id", "QimIsLogin", "BoolTo01Str", "TFormCustom", "TFormKbk", "ShowReferenceForm",
                          "ActiveForm", "ProgressBar", "Move_To_Arhiv", "TIniFile"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(n))) << n;

    const QString dump = QStringLiteral("begin\n  ShowMessage(fsGlobalUnit.Items);\nend.");
    writeFile(root + QStringLiteral("names.pfs"), dump.toUtf8());
    ProgRun tool = start(QStringLiteral("fsrun"), {QStringLiteral("-L"), root + QStringLiteral("names.pfs")});
    ASSERT_EQ(tool.code, 0) << tool.err.toStdString();
    // one name a line, each after the first indented as a message's further lines are
    QStringList shown = tool.out.remove(u'\r').split(u'\n', Qt::SkipEmptyParts);
    for (QString& n : shown) n = n.trimmed();
    EXPECT_EQ(shown.join(u' '), names.join(u' '));

    const QString out = root + QStringLiteral("names.out");
    // compiled where no session is (cron, su, a container, a build's compile step): nothing said but a failure
    writeFile(root + QStringLiteral("names.pfs"), module(QString(), QString(), QStringLiteral("fsGlobalUnit.Items"), out).toUtf8());
    noSession = true;
    const ProgRun compiled =
        start(QStringLiteral("qimexch-compile"), {root + QStringLiteral("names.pfs"), root + QStringLiteral("names.pfe")});
    noSession = false;
    ASSERT_EQ(compiled.code, 0) << compiled.err.toStdString();
    EXPECT_EQ(compiled.err, QString()) << compiled.err.toStdString();
    const ProgRun program = start(QStringLiteral("QimExchange"), {root + QStringLiteral("names.pfe")});
    ASSERT_EQ(program.code, 0) << program.err.toStdString();
    EXPECT_EQ(read(out).split(u'\n', Qt::SkipEmptyParts).join(u' '), names.join(u' '));
}

// The registration tool as an installer runs it; a server library moved after
// its registration is named with its class, never a crash.
TEST_F(OneProgram, RegistrationToolAndAMovedServer) {
    // other-users: starts programs as another user
    // the usage in Russian, as the results; a wrong command line names what is wrong and gives the usage
    const ProgRun help = start(QStringLiteral("qim-regsvr"), {QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Использование: qim-regsvr [-u] [--all-users] БИБЛИОТЕКА\n")))
        << help.out.toStdString();
    struct Case {
        QStringList args;
        int code;
        const char* says;
    };
    writeFile(root + QStringLiteral("notalibrary.so"), "text");
    const QList<Case> refused = {
        {{}, 2, "qim-regsvr: не указана библиотека\nИспользование: qim-regsvr"},
        {{QStringLiteral("-x"), QStringLiteral("a.so")}, 2, "qim-regsvr: неизвестный ключ: -x\nИспользование: qim-regsvr"},
        {{QStringLiteral("a.so"), QStringLiteral("--unregister")}, 2, "qim-regsvr: неизвестный ключ: --unregister\n"},
        {{QStringLiteral("a.so"), QStringLiteral("b.so")}, 2, "qim-regsvr: лишний аргумент: b.so\nИспользование: qim-regsvr"},
        {{root + QStringLiteral("missing.so")}, 1, "не найдена библиотека"},
        {{root + QStringLiteral("notalibrary.so")}, 1, "Не удалось загрузить библиотеку"},
    };
    for (const Case& c : refused) {
        const ProgRun r = start(QStringLiteral("qim-regsvr"), c.args);
        EXPECT_EQ(r.code, c.code) << c.says;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("usage"))) << r.err.toStdString();
    }

    // Unregistered: the class is named with the command that registers its
    // server, in Russian, without the location headers of the routines.
    const QString out = root + QStringLiteral("ed.out");
    compile(module(QStringLiteral("var Ed: Variant;"), QStringLiteral("  Ed := CreateOleObject('Paxel.ED101');"),
                   QStringLiteral("'создан'"), out),
            root + QStringLiteral("ed.pfe"));
    // the test's copy of the program is installed with the tool and the server beside it
    const QString bin = QFileInfo(ProgramCopy(root + QStringLiteral("bin"))).path();
    for (const char* name : {"/qim-regsvr", "/libPaxel.so"})
    {
        QFile::remove(bin + QLatin1String(name)); // the program copy's link to the build's library
        ASSERT_TRUE(QFile::copy(kBin + QLatin1String(name), bin + QLatin1String(name))) << name;
    }
    const QString unregistered = QStringLiteral("Класс Paxel.ED101 не зарегистрирован. Зарегистрируйте его сервер "
                                                "командой: %1/qim-regsvr %1/libPaxel.so")
                                     .arg(bin);
    ProgRun r = start(QStringLiteral("QimExchange"), {root + QStringLiteral("ed.pfe"), QStringLiteral("/NODLG")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(unregistered)) << r.err.toStdString();
    // the same after login, through the script run after start
    r = runAfterLogin(root + QStringLiteral("ed.pfe"));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(unregistered)) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("Модуль:"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("Invalid"))) << r.err.toStdString();

    // Registered from a copy that is then moved away.
    const QString copy = root + QStringLiteral("inst/libPaxel.so");
    QDir().mkpath(root + QStringLiteral("inst"));
    ASSERT_TRUE(copyServer(copy));
    install(copy);
    r = start(QStringLiteral("QimExchange"), {root + QStringLiteral("ed.pfe"), QStringLiteral("/NODLG")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read(out), QStringLiteral("создан"));
    ASSERT_TRUE(QFile::rename(copy, root + QStringLiteral("moved.so")));
    QFile::remove(out);
    r = start(QStringLiteral("QimExchange"), {root + QStringLiteral("ed.pfe"), QStringLiteral("/NODLG")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Paxel.ED101"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(copy)) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(out));
    // unregistering through the tool removes the classes again
    ASSERT_TRUE(QFile::rename(root + QStringLiteral("moved.so"), copy));
    EXPECT_EQ(start(QStringLiteral("qim-regsvr"), {QStringLiteral("-u"), copy}).code, 0);
    r = start(QStringLiteral("QimExchange"), {root + QStringLiteral("ed.pfe"), QStringLiteral("/NODLG")});
    EXPECT_TRUE(r.err.contains(unregistered)) << r.err.toStdString();

    // Registered for every user of the machine: a user who registered nothing creates the objects;
    // the machine's store is readable by all, whatever the administrator's umask.
    // the machine's store in a folder the tool makes, as /etc/xdg/QimExchange on a new machine
    ASSERT_FALSE(qEnvironmentVariable("QIM_MACHINE_REGISTRY_FILE").isEmpty())
        << "the test runner gives every test a machine store of its own";
    const QByteArray runnersMachineStore = qgetenv("QIM_MACHINE_REGISTRY_FILE");
    const QString machine = root + QStringLiteral("etc/QimExchange/registry.xml");
    qputenv("QIM_MACHINE_REGISTRY_FILE", QFile::encodeName(machine));
    const mode_t umaskBefore = ::umask(077);
    r = start(QStringLiteral("qim-regsvr"), {QStringLiteral("--all-users"), copy});
    ::umask(umaskBefore);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const auto everyone = QFile::ReadGroup | QFile::ReadOther;
    EXPECT_EQ(QFileInfo(machine).permissions() & everyone, everyone);
    // every folder made for it, not only the last
    for (const QString& folder : {QFileInfo(machine).path(), root + QStringLiteral("etc")})
        EXPECT_EQ(QFileInfo(folder).permissions() & (everyone | QFile::ExeGroup | QFile::ExeOther),
                  everyone | QFile::ExeGroup | QFile::ExeOther)
            << folder.toStdString();
    r = start(QStringLiteral("QimExchange"), {root + QStringLiteral("ed.pfe"), QStringLiteral("/NODLG")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read(out), QStringLiteral("создан"));
    // a store the tool cannot write fails it, naming the file, instead of a success with a warning at exit
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("QIM_MACHINE_REGISTRY_FILE"), root + QStringLiteral("notafolder/registry.xml"));
    writeFile(root + QStringLiteral("notafolder"), "a file, not a folder");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(kBin + QStringLiteral("/qim-regsvr"), {QStringLiteral("--all-users"), copy});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(err.contains(root + QStringLiteral("notafolder/registry.xml"))) << err.toStdString();

    // The machine's store is found in every folder of the configuration list: a session or a
    // service that puts a folder of its own before the machine's still sees the registration.
    const auto runWith = [&](const QProcessEnvironment& env, const QString& program, const QStringList& args,
                             std::function<void()> inChild = {}) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(root);
        if (inChild) p.setChildProcessModifier(inChild);
        p.start(program, args);
        return FinishRun(p);
    };
    QProcessEnvironment listed = environment();
    listed.remove(QStringLiteral("QIM_MACHINE_REGISTRY_FILE"));
    QDir().mkpath(root + QStringLiteral("session"));
    listed.insert(QStringLiteral("XDG_CONFIG_DIRS"), root + QStringLiteral("session:") + root + QStringLiteral("etc"));
    QFile::remove(out);
    const auto found = runWith(listed, ProgramCopy(root + QStringLiteral("bin")),
                               {root + QStringLiteral("ed.pfe"), QStringLiteral("/NODLG")});
    EXPECT_EQ(found.code, 0) << found.err.toStdString();
    EXPECT_EQ(read(out), QStringLiteral("создан"));

    // A user who may not write the machine's store is told once, before anything, that a
    // registration for all users is an administrator's, and how to register for himself; also
    // where the store holds the classes already (nothing is written, nothing said done).
    if (CanRunAsOtherUsers()) {
        const PassableForOtherUsers passable(dir.path());
        const QByteArray before = filefaults::ReadAll(machine);
        const struct {
            QStringList args;
            QString says;
        } refused[] = {
            {{QStringLiteral("--all-users"), copy},
             QStringLiteral("регистрация для всех пользователей требует прав администратора: общее хранилище %1 "
                            "недоступно для записи (Отказано в доступе). Зарегистрировать библиотеку для себя: "
                            "qim-regsvr %2")},
            {{QStringLiteral("-u"), QStringLiteral("--all-users"), copy},
             QStringLiteral("снять регистрацию для всех пользователей может только администратор: общее хранилище "
                            "%1 недоступно для записи (Отказано в доступе). Снять свою регистрацию: qim-regsvr -u "
                            "%2")},
        };
        // the tool and its libraries are carried where the other user may run them (the build
        // folder may lie where he may not enter: a clone in root's home)
        const QString tools = root + QStringLiteral("bin");
        ASSERT_TRUE(CarryLibraries(tools));
        const QString regsvr = tools + QStringLiteral("/qim-regsvr");
        ASSERT_TRUE(QFile::exists(regsvr) || QFile::copy(kBin + QStringLiteral("/qim-regsvr"), regsvr));
        for (const auto& c : refused) {
            const auto r = runWith(environment(), regsvr, c.args, AsUser(4263, 4263));
            EXPECT_EQ(r.code, 1) << c.args.join(u' ').toStdString();
            EXPECT_EQ(r.out, QString()) << c.args.join(u' ').toStdString();
            EXPECT_EQ(r.err, QStringLiteral("qim-regsvr: ") + c.says.arg(machine, copy) + u'\n');
            EXPECT_EQ(filefaults::ReadAll(machine), before) << "the machine's store as it was";
        }
    }
    qputenv("QIM_MACHINE_REGISTRY_FILE", runnersMachineStore);
}

// The 65N import given no reference dataset (nil) is refused, in Russian,
// naming the argument, before it reads the file or touches the table.
TEST_F(OneProgram, TheImportOf65NRefusesAMissingReferenceDataset) {
    compile(QStringLiteral("var T: TTable; F: TFmStdDataForm; L: TList; D: TClientDataSet;\nbegin\n"
                           "  T := TTable.Create(nil);\n  T.DatabaseName := '%2';\n  T.TableName := 'imp65n.db';\n"
                           "  T.FieldDefs.Add('KEY', ftString, 32, True);\n  T.CreateTable;\n  T.Open;\n  T.IndexFieldNames := 'KEY';\n"
                           "  F := TFmStdDataForm.Create(nil);\n  L := TList.Create;\n"
                           "  D := TClientDataSet.Create(nil);\n"
                           "  try\n"
                           "    ProcessFile65N('%1', T, F, L, D, nil, D, D, D, D, D, D, D, '', '', '', False, False, "
                           "False, False, False, False);\n"
                           "  finally\n    D.Free;\n    L.Free;\n    F.Free;\n    T.Free;\n  end;\nend.")
                .arg(root + QStringLiteral("65n.txt"), root),
            root + QStringLiteral("65n.pfe"));
    const ProgRun r = start(QStringLiteral("QimExchange"), {root + QStringLiteral("65n.pfe"), QStringLiteral("/NODLG")});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("ProcessFile65N: аргумент 6 (cdsKD) не задан (nil), нужен объект "
                                              "класса TClientDataSet")))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("argument"))) << r.err.toStdString();
}

// An automatic unload keeps the program's lock while it runs: neither a second
// interactive start nor a second unload of the same format runs beside it;
// the unattended one says why it ended.
TEST_F(OneProgram, AnAutomaticUnloadKeepsTheProgramsLock) {
    const QString started = root + QStringLiteral("started.txt");
    const QString go = root + QStringLiteral("go.txt");
    // the unload says when it runs and works until the test lets it go
    compile(QStringLiteral("function UnloadPlatPor(XML: Variant): Boolean;\nvar L: TStringList; I: Integer;\n"
                           "begin\n  L := TStringList.Create;\n  L.Text := 'идёт';\n  L.SaveToFile('%1');\n"
                           "  L.Free;\n  I := 0;\n"
                           "  while not FileExists('%2') and (I < 600) do begin Sleep(100); I := I + 1; end;\n"
                           "  Move_To_Arhiv(XML);\n  Result := True;\nend;\n\nbegin\nend.")
                .arg(started, go),
            root + QStringLiteral("slow.pfe"));
    QDir().mkpath(root + QStringLiteral("out"));
    writeConfig(cfg + QStringLiteral("platpor.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Выгрузка платёжных поручений")},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("ПП тест")},
                 {QStringLiteral("Идентификатор формата"), QStringLiteral("PP_TEST")},
                 {QStringLiteral("Исполняемый модуль"), root + QStringLiteral("slow.pfe")},
                 {QStringLiteral("Функция"), QStringLiteral("UnloadPlatPor")},
                 {QStringLiteral("Выгружать кассовые документы"), QStringLiteral("Да")},
                 {QStringLiteral("Исходящий каталог"), root + QStringLiteral("out")},
                 {QStringLiteral("Ограничение на количество документов в пакете"), QStringLiteral("500")}});
    const QStringList unload = {QStringLiteral("/dir=") + cfg, QStringLiteral("/platpor=ПП тест")};
    // the log of the test's copy of the program holds this test's runs alone
    QProcess first;
    first.setProcessEnvironment(environment());
    first.setWorkingDirectory(root);
    first.start(ProgramCopy(root + QStringLiteral("bin")), unload);
    ASSERT_TRUE(first.waitForStarted());
    for (int i = 0; i < 300 && !QFile::exists(started); ++i) QThread::msleep(100);
    ASSERT_TRUE(QFile::exists(started)) << first.readAllStandardError().toStdString();

    const ProgRun interactive = start(QStringLiteral("QimExchange"), {QStringLiteral("/dir=") + cfg}, 20000);
    EXPECT_TRUE(interactive.finished) << "a second instance started beside the unload";
    EXPECT_EQ(interactive.code, ExitBusy);
    const ProgRun again = start(QStringLiteral("QimExchange"), unload, 20000);
    EXPECT_TRUE(again.finished);
    EXPECT_EQ(again.code, ExitBusy) << "a scheduler tells a skipped run from a done one";
    EXPECT_TRUE(again.err.contains(QStringLiteral("уже работает другой экземпляр программы"))) << again.err.toStdString();
    // under a lock name of its own the program starts, and the format's lock stops it
    const ProgRun otherLock =
        start(QStringLiteral("QimExchange"), unload + QStringList{QStringLiteral("/mutex=другая")}, 20000);
    EXPECT_TRUE(otherLock.finished);
    EXPECT_EQ(otherLock.code, ExitBusy) << otherLock.err.toStdString();
    EXPECT_TRUE(otherLock.err.contains(QStringLiteral("(блокировка «ПП тест»)"))) << otherLock.err.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running) << "the first is not disturbed";

    writeFile(go, "");
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();

    // the archive job went into the program log by its root only: no document of the packet
    QFile log(ProgramCopyLog(root + QStringLiteral("bin")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    int archiveJobs = 0;
    for (const QString& line : rtl::Cp1251ToString(log.readAll()).split(u'\n')) {
        if (!line.contains(QLatin1String("<EXCHARHIV")) || !line.contains(QLatin1String("PP_TEST"))) continue;
        ++archiveJobs;
        EXPECT_FALSE(line.contains(QLatin1String("<ROW"))) << line.toStdString();
    }
    EXPECT_GT(archiveJobs, 0);
}

// An install removed with its prefix leaves no registration naming it: the
// tool unregisters a library that is gone by its path, in the user's store
// and in the machine's, and leaves the registration of a server installed
// elsewhere since then alone.
TEST_F(OneProgram, AServerRemovedWithItsPrefixIsUnregisteredByItsPath) {
    const QByteArray runnersMachineStore = qgetenv("QIM_MACHINE_REGISTRY_FILE");
    const QString machine = root + QStringLiteral("etc/registry.xml");
    qputenv("QIM_MACHINE_REGISTRY_FILE", QFile::encodeName(machine));
    const QString old = root + QStringLiteral("old/lib/qimexchange/libPaxel.so");
    QDir().mkpath(QFileInfo(old).path());
    ASSERT_TRUE(copyServer(old));
    install(old);
    ASSERT_EQ(start(QStringLiteral("qim-regsvr"), {QStringLiteral("--all-users"), old}).code, 0);
    const auto names = [](const QString& store, const QString& library) {
        QFile f(store);
        return f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).contains(library);
    };
    const QString user = root + QStringLiteral("registry.xml");
    ASSERT_TRUE(names(user, old) && names(machine, old));
    ASSERT_TRUE(QDir(root + QStringLiteral("old")).removeRecursively());

    for (const QStringList& args : {QStringList{QStringLiteral("-u"), old},
                                    QStringList{QStringLiteral("-u"), QStringLiteral("--all-users"), old}}) {
        const ProgRun r = start(QStringLiteral("qim-regsvr"), args);
        EXPECT_EQ(r.code, 0) << args.join(u' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_EQ(r.out.trimmed(), QStringLiteral("Регистрация снята: ") + old);
    }
    EXPECT_FALSE(names(user, old)) << "the user's store";
    EXPECT_FALSE(names(machine, old)) << "the machine's store";
    // the machine's store held that registration alone: it goes with its lock (its folder, not the
    // program's own, stays)
    EXPECT_FALSE(QFileInfo::exists(machine));
    EXPECT_FALSE(QFileInfo::exists(machine + QStringLiteral(".lock")));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("etc")).isDir());
    // nothing is left to unregister: said, not reported as done
    ProgRun r = start(QStringLiteral("qim-regsvr"), {QStringLiteral("-u"), old});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, QString());
    EXPECT_TRUE(r.err.contains(QStringLiteral("регистрация не снята: в хранилище нет классов с сервером ") + old))
        << r.err.toStdString();

    // the classes registered again from a new place: the old path's unregistration leaves them
    const QString now = root + QStringLiteral("new/libPaxel.so");
    QDir().mkpath(root + QStringLiteral("new"));
    ASSERT_TRUE(copyServer(now));
    install(now);
    EXPECT_EQ(start(QStringLiteral("qim-regsvr"), {QStringLiteral("-u"), old}).code, 1);
    // also while the old library is still there: its classes are the new install's now
    QDir().mkpath(QFileInfo(old).path());
    ASSERT_TRUE(QFile::copy(kBin + QStringLiteral("/libPaxel.so"), old));
    r = start(QStringLiteral("qim-regsvr"), {QStringLiteral("-u"), old});
    EXPECT_EQ(r.code, 1) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("регистрация не снята: "))) << r.err.toStdString();
    EXPECT_TRUE(names(user, now)) << "the new install's registration stays";
    const QString out = root + QStringLiteral("ed.out");
    compile(module(QStringLiteral("var Ed: Variant;"), QStringLiteral("  Ed := CreateOleObject('Paxel.ED101');"),
                   QStringLiteral("'создан'"), out),
            root + QStringLiteral("ed.pfe"));
    r = start(QStringLiteral("QimExchange"), {root + QStringLiteral("ed.pfe"), QStringLiteral("/NODLG")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read(out), QStringLiteral("создан"));

    // The machine's registration is removed from every folder of the configuration list: one
    // made when only the second folder was listed is found there.
    qunsetenv("QIM_MACHINE_REGISTRY_FILE");
    const QByteArray dirsBefore = qgetenv("XDG_CONFIG_DIRS");
    const QString first = root + QStringLiteral("xdg1"), second = root + QStringLiteral("xdg2");
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(second));
    ASSERT_EQ(start(QStringLiteral("qim-regsvr"), {QStringLiteral("--all-users"), now}).code, 0);
    const QString secondStore = second + QStringLiteral("/QimExchange/registry.xml");
    ASSERT_TRUE(names(secondStore, now));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(first + u':' + second));
    r = start(QStringLiteral("qim-regsvr"), {QStringLiteral("-u"), QStringLiteral("--all-users"), now});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("Регистрация снята: ") + now);
    EXPECT_FALSE(names(secondStore, now)) << "the second folder's store";
    EXPECT_FALSE(QFileInfo::exists(second + QStringLiteral("/QimExchange"))) << "the store, its lock and folder go";
    EXPECT_TRUE(QFileInfo(second).isDir());
    // and said when no folder of the list holds one
    r = start(QStringLiteral("qim-regsvr"), {QStringLiteral("-u"), QStringLiteral("--all-users"), now});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("регистрация не снята: ни в одном общем хранилище"))) << r.err.toStdString();
    qputenv("XDG_CONFIG_DIRS", dirsBefore);
    qputenv("QIM_MACHINE_REGISTRY_FILE", runnersMachineStore);
}


// The script tool with the client's names where no screen is (a scheduler's run): every host
// call that can show a window is answered at once as the program's unattended run answers it,
// with the program's transports ("local:" settings run the server in the process). Every call
// of the table is one the libraries register (the table follows the registrations), and each
// run is bounded: a call that waited for a person would never end.
TEST_F(OneProgram, TheScriptToolWithoutAScreenAnswersAsTheProgram) {
    writeFile(root + QStringLiteral("names.pfs"), QByteArray("begin\n  ShowMessage(fsGlobalUnit.Items);\nend."));
    const ProgRun names = start(QStringLiteral("fsrun"), {QStringLiteral("-L"), root + QStringLiteral("names.pfs")});
    ASSERT_EQ(names.code, 0) << names.err.toStdString();
    QStringList registered = names.out.split(u'\n', Qt::SkipEmptyParts);
    for (QString& n : registered) n = n.trimmed();
    // a copy of the tool, so that the log its answers keep stays in the test's folder
    const QString tool = QFileInfo(ProgramCopy(root + QStringLiteral("bin"))).path() + QStringLiteral("/fsrun");
    QFile::copy(kBin + QStringLiteral("/fsrun"), tool);
    const QString bad = root + QStringLiteral("bad.ini");
    writeFile(bad, rtl::StringToCp1251(read(cfg + QStringLiteral("Qim2Clnt.ini")).replace(
                       QStringLiteral("password=demo"), QStringLiteral("password=wrong"))));
    ::chmod(QFile::encodeName(bad).constData(), 0600);
    struct Case {
        const char* call;
        QString body, out, err; // err: a piece of standard error (empty: nothing said)
        int code;
    };
    const QList<Case> cases = {
        {"QimLogin", QStringLiteral("ShowMessage(BoolToStr(QimLogin('%1'), True));").arg(cfg + QStringLiteral("Qim2Clnt.ini")),
         QStringLiteral("True"), QString(), 0},
        {"QimLogin", QStringLiteral("ShowMessage(BoolToStr(QimLogin('%1'), True));").arg(bad), QStringLiteral("False"),
         QStringLiteral("Вход не выполнен: "), 0},
        {"ShowException",
         QStringLiteral("try\n raise Exception.Create('сбой скрипта');\nexcept\n ShowException(LastException);\nend;\n"
                        "ShowMessage('дальше');"),
         QStringLiteral("дальше"), QStringLiteral("сбой скрипта"), 0},
        {"ChooseFolder", QStringLiteral("S := '/tmp';\nShowMessage(BoolToStr(ChooseFolder('Каталог', S), True) + ' ' + S);"),
         QStringLiteral("False /tmp"), QString(), 0},
        {"TFormCustom", QStringLiteral("F := TFormCustom.Create(nil);\nShowMessage(IntToStr(F.ShowModal));\nF.Free;"),
         QStringLiteral("0"), QStringLiteral("Окно не открыто (автоматический режим)"), 0},
        {"MessageDlg", QStringLiteral("ShowMessage(IntToStr(MessageDlg('Продолжить?', mtConfirmation, [mbYes, mbNo], 0)));"),
         QStringLiteral("6"), QStringLiteral("Вопрос скрипта без диалога (автоматический режим): «Продолжить?»"), 0},
        {"InputQuery", QStringLiteral("S := 'было';\nShowMessage(BoolToStr(InputQuery('Ввод', 'Имя', S), True) + ' ' + S);"),
         QStringLiteral("True было"), QStringLiteral("Запрос скрипта без диалога (автоматический режим): «Имя»"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + ": " + c.body.toStdString());
        EXPECT_TRUE(registered.contains(QString::fromLatin1(c.call))) << "not a registered name";
        writeFile(root + QStringLiteral("call.pfs"),
                  QStringLiteral("var S: string; F: TFormCustom;\nbegin\n%1\nend.").arg(c.body).toUtf8());
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setWorkingDirectory(root);
        p.start(tool, {QStringLiteral("-L"), root + QStringLiteral("call.pfs")});
        const bool ended = p.waitForFinished(30000);
        if (!ended) p.kill();
        p.waitForFinished();
        const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        const QString err = QString::fromUtf8(p.readAllStandardError());
        ASSERT_TRUE(ended) << "waits for a person\n" << err.toStdString();
        EXPECT_EQ(out, c.out) << err.toStdString();
        if (c.err.isEmpty())
            EXPECT_EQ(err, QString());
        else
            EXPECT_TRUE(err.contains(c.err)) << err.toStdString();
        EXPECT_EQ(p.exitCode(), c.code) << err.toStdString();
    }
}

// INI files and CSV records a script of the program writes and reads: a memory INI file is
// saved by UpdateFile and emptied by Clear, a value that would break the file is refused with
// the reason, and a quoted CSV field that never closes keeps its text.
TEST_F(OneProgram, ScriptIniFilesAndCsvKeepWhatTheyAreGiven) {
    const QString out = root + QStringLiteral("ini.out");
    const QString body =
        QStringLiteral("  M := TMemIniFile.Create('%1m.ini');\n  M.WriteString('S', 'K', '  значение  ');\n"
                       "  M.UpdateFile;\n  M.Free;\n  M := TMemIniFile.Create('%1m.ini');\n"
                       "  S := '[' + M.ReadString('S', 'K', '') + ']';\n  M.Clear;\n"
                       "  S := S + ' ' + BoolToStr(M.SectionExists('S'), True);\n  M.Free;\n"
                       "  I := TIniFile.Create('%1i.ini');\n  try\n"
                       "    I.WriteString('S', 'K', 'a'#13#10'[Evil]'#13#10'x=1');\n    S := S + ' written';\n"
                       "  except\n    S := S + ' refused: ' + LastException.Message;\n  end;\n"
                       "  S := S + ' ' + BoolToStr(I.SectionExists('Evil'), True);\n  I.Free;\n"
                       "  Src := TStringList.Create;\n  Rec := TStringList.Create;\n  Src.Add('x;\"12345');\n"
                       "  LoadCSV(Src, Rec, 0, '\"', ';');\n  S := S + ' ' + Rec[1];\n  Src.Free;\n  Rec.Free;\n")
            .arg(root);
    compile(module(QStringLiteral("var M: TMemIniFile; I: TIniFile; Src, Rec: TStringList; S: string;"), body,
                   QStringLiteral("S"), out),
            root + QStringLiteral("ini.pfe"));
    const ProgRun r = start(QStringLiteral("QimExchange"), {root + QStringLiteral("ini.pfe"), QStringLiteral("/NODLG")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QString got = read(out);
    EXPECT_TRUE(got.startsWith(QStringLiteral("[  значение  ] False refused: "))) << got.toStdString();
    EXPECT_TRUE(got.contains(QStringLiteral("перевод строки"))) << got.toStdString();
    EXPECT_TRUE(got.endsWith(QStringLiteral(" False 12345"))) << got.toStdString();
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("i.ini")) &&
                 read(root + QStringLiteral("i.ini")).contains(QStringLiteral("Evil")));
}

// The data-processing window keeps a control of its own usable while the rest is off: its
// Cancel button reached by name is taken as the control it is.
TEST_F(OneProgram, TheDataWindowKeepsItsOwnCancelButtonOn) {
    const QString out = root + QStringLiteral("controls.out");
    compile(module(QStringLiteral("var F: TFmStdDataForm; B: Variant; S: string;"),
                   QStringLiteral("  F := TFmStdDataForm.Create(nil);\n  B := F.FindComponent('btnCancel');\n"
                                  "  F.DisableControls(B);\n  S := 'без Отмены';\n  F.EnableControls(Null);\n"),
                   QStringLiteral("S"), out, QStringLiteral("  F.Free;")),
            root + QStringLiteral("controls.pfe"));
    const ProgRun r =
        start(QStringLiteral("QimExchange"), {root + QStringLiteral("controls.pfe"), QStringLiteral("/NODLG")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read(out), QStringLiteral("без Отмены")) << r.err.toStdString();
}

// An error a script shows (ShowException in its handler) where nobody can see a window is a
// failure of the unattended run on each of its roads: said on standard error, exit code not 0.
TEST_F(OneProgram, AnErrorAScriptShowsFailsTheUnattendedRun) {
    const QString out = root + QStringLiteral("shown.out");
    compile(module(QString(),
                   QStringLiteral("  try\n    raise Exception.Create('сбой выгрузки');\n  except\n"
                                  "    ShowException(LastException);\n  end;\n"),
                   QStringLiteral("'дальше'"), out),
            root + QStringLiteral("shown.pfe"));
    for (const bool afterLogin : {true, false}) {
        SCOPED_TRACE(afterLogin ? "/EXECSCRIPT" : "module");
        QFile::remove(out);
        const ProgRun r = afterLogin ? runAfterLogin(root + QStringLiteral("shown.pfe"))
                                     : start(QStringLiteral("QimExchange"),
                                             {root + QStringLiteral("shown.pfe"), QStringLiteral("/NODLG")});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.code, qimexch::ExitFailed) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("сбой выгрузки"))) << r.err.toStdString();
        EXPECT_EQ(read(out), QStringLiteral("дальше")) << "the script goes on after what it showed";
    }
}

// Halt stops a script where it stands: an unattended run says the script was stopped, not
// done, and ends with the failure's code, both as the script after start and as a module run.
TEST_F(OneProgram, AScriptStoppedByHaltIsNotReportedDone) {
    const QString out = root + QStringLiteral("halt.out");
    compile(QStringLiteral("var L: TStringList;\nbegin\n  Halt;\n  L := TStringList.Create;\n  L.Text := 'дальше';\n"
                           "  L.SaveToFile('%1');\n  L.Free;\nend.")
                .arg(out),
            root + QStringLiteral("halt.pfe"));
    for (const bool afterLogin : {true, false}) {
        SCOPED_TRACE(afterLogin ? "/EXECSCRIPT" : "module");
        const ProgRun r = afterLogin ? runAfterLogin(root + QStringLiteral("halt.pfe"))
                                     : start(QStringLiteral("QimExchange"),
                                             {root + QStringLiteral("halt.pfe"), QStringLiteral("/NODLG")});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.code, qimexch::ExitFailed) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("остановлен (Halt)"))) << r.err.toStdString();
        EXPECT_FALSE(r.out.contains(QStringLiteral("выполнен"))) << r.out.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }
}

} // namespace
