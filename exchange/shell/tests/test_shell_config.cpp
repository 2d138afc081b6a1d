// Configuration scan, configuration reading, script calls and the
// configuration editor hooks.
#include "ShellFixture.h"

#include "QimLib/Kandri.h"
#include "exchange/shell/Form_DebugInfo.h"
#include "exchange/shell/Un_DorvexGlobalVar.h"
#include "exchange/shell/Un_QimExchange.h"
#include "rtl/CodePage.h"
#include "rtl/Variant.h"
#include "scripthost/Fm_Compiler.h"
#include "support/Un_Custom.h"
#include "support/Un_Tools.h"
#include "uikit/Environment.h"
#include "xmldom/XmlDispatch.h"

#include <QApplication>
#include <QCheckBox>
#include <QTemporaryDir>
#include <QThread>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qimexch;
using namespace shelltest;

void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

namespace {

// The script functions registered in SetUp write into this object, so captured and captures show
// what a script really did: the last document it passed and how often it ran.
class ShellConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The closing slash matters, since the tests build file names by appending to root.
        root = dir.path() + QStringLiteral("/cfg/");
        QDir().mkpath(root);
        zembo::DirConfig = root;
        // The cache belongs to the process. The scan test counts parsed files exactly, which works
        // only when it starts with nothing cached.
        ClearConfigScanCache();
        brisca::ResetScriptHostState();
        zembo::SetProgramLogFileName(dir.filePath(QStringLiteral("program.Log")));
        zembo::LogFileEnabled = true;
        uikit::setDialogHandler(&dialogs);
        // the script side of the tests: Capture keeps the document handed over
        fs::TfsScript* u = fs::fsGlobalUnit();
        // Methods added while AddedBy is set carry this owner, and TearDown removes them by it.
        // The lambdas hold a pointer to the fixture, so none may stay registered after the test.
        u->AddedBy = this;
        u->AddMethod(QStringLiteral("procedure Capture(Doc: Variant)"),
                     [this](const fs::Variant&, fs::TfsClassVariable*, const QString&, fs::TfsParams& p) {
                         // The document is kept as text, so it can be examined after the script
                         // and its objects are gone.
                         captured = xmldom::DocumentFromVariant(p[0]).xml();
                         ++captures;
                         return fs::Variant();
                     });
        // Lets a script leave both process-wide settings filled, the state that the script call
        // has to clear up afterwards.
        u->AddMethod(QStringLiteral("procedure SetIgnoreAndTrace(const Codes, Trace: String)"),
                     [](const fs::Variant&, fs::TfsClassVariable*, const QString&, fs::TfsParams& p) {
                         qimlib::vIgnoreQimErrors = p[0].ToString();
                         zembo::_LogQueryFile(p[1].ToString());
                         return fs::Variant();
                     });
        // Cleared at once, so that methods registered later are not taken for the fixture's own.
        u->AddedBy = nullptr;
    }
    // Undoes each global that SetUp or a test changed, including the Shift state that one test
    // fakes. The script functions go first, while the object they point to is still whole.
    void TearDown() override {
        fs::fsGlobalUnit()->RemoveItems(this);
        uikit::setDialogHandler(nullptr);
        uikit::setKeyboardState({});
        zembo::SetProgramLogFileName(QString());
        zembo::LogFileEnabled = false;
        zembo::DirConfig.clear();
        brisca::ResetScriptHostState();
    }
    // The log is written in code page 1251 and decoded here. A file that cannot be opened gives an
    // empty text, so a check that something is absent says little unless another check finds an
    // expected line.
    QString log() const {
        QFile f(dir.filePath(QStringLiteral("program.Log")));
        return f.open(QIODevice::ReadOnly) ? rtl::Cp1251ToString(f.readAll()) : QString();
    }
    // An additional-script configuration whose procedure Run captures the element.
    QString additional(const QString& kind = QStringLiteral("Дополнительные скрипты"),
                       const QString& proc = QStringLiteral("Run")) {
        compileModule(root + QStringLiteral("mod/add.pfe"),
                      QStringLiteral("procedure Run(Doc: Variant);\nbegin\n  Capture(Doc);\nend;\n"
                                     "procedure Fail(Doc: Variant);\nbegin\n  raise Exception.Create('boom');\nend;\n"
                                     "begin\nend."));
        const QString cfg = root + QStringLiteral("add.cfg");
        // The order of the parameters and the quotes in the name are deliberate, because the
        // CONFIG attribute is compared with them character by character.
        writeConfig(cfg, {{QStringLiteral("Идентификатор конфигурации"), kind},
                          {QStringLiteral("Наименование конфигурации"), QStringLiteral("Отчёт \"A\"")},
                          {QStringLiteral("Исполняемый модуль"), QStringLiteral("mod/add.pfe")},
                          {QStringLiteral("Процедура"), proc}});
        return cfg;
    }

    QTemporaryDir dir;
    QString root;
    RecordingDialogs dialogs;
    QString captured;
    int captures = 0;
};

TEST_F(ShellConfigTest, ScanGivesNamePathPairsAndSkipsUnreadableFiles) {
    const QString pp = QStringLiteral("Выгрузка платёжных поручений");
    // The equals sign in the name would break any list that keeps name and path as one "name=path"
    // text.
    writeKind(root + QStringLiteral("a.cfg"), pp, QStringLiteral("Банк=1"));
    writeConfig(root + QStringLiteral("b.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), pp},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Второй")},
                 {QStringLiteral("Горячая клавиша"), QStringLiteral("  Ctrl+F5 ")}});
    // The XML stops in the middle of a tag, so reading this file fails and must not end the scan.
    writeFile(root + QStringLiteral("broken.cfg"), "<ROOT Version=\"2.0\"><NODE name=");
    // The kind differs from the wanted one only in its first letter's case, and that is enough to
    // leave the file out.
    writeKind(root + QStringLiteral("c.cfg"), QStringLiteral("выгрузка платёжных поручений"),
              QStringLiteral("регистр"));
    // The kind is right but there is no name, so this file gives no entry and no warning either.
    writeConfig(root + QStringLiteral("d.cfg"), {{QStringLiteral("Идентификатор конфигурации"), pp}});
    writeKind(root + QStringLiteral("sub.cfg/e.cfg"), pp, QStringLiteral("Вложенный"));
    writeKind(root + QStringLiteral("z/f.cfg"), pp, QStringLiteral("Глубокий"));

    QStringList warnings;
    const TConfigList list = GlobalGetConfigsByKind(pp, &warnings);
    // Seven files are written and four remain: a, b, e and f. The broken one, the one with the
    // other letter case and the one without a name drop out.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].Name, QStringLiteral("Банк=1"));
    EXPECT_EQ(list[0].FileName, root + QStringLiteral("a.cfg")) << "a name with \"=\" keeps its path";
    // A configuration without a hot key shows four dots; the blanks around "Ctrl+F5" in the next
    // one are trimmed.
    EXPECT_EQ(list[0].ShortCut, QStringLiteral("...."));
    EXPECT_EQ(list[1].ShortCut, QStringLiteral("Ctrl+F5"));
    EXPECT_EQ(list[2].FileName, root + QStringLiteral("sub.cfg/e.cfg")) << "a folder named *.cfg is walked, not read";
    EXPECT_EQ(list[3].Name, QStringLiteral("Глубокий"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(root + QStringLiteral("broken.cfg")));
    EXPECT_TRUE(log().contains(QStringLiteral("Файл конфигурации пропущен: ") + root + QStringLiteral("broken.cfg")));

    // further kinds read no file again; a changed file is read again
    const int parsed = ConfigFilesParsed();
    // Seven covers every file, those that gave no entry and the broken one included, since each
    // had to be opened once.
    EXPECT_EQ(parsed, 7);
    EXPECT_TRUE(GlobalGetConfigsByKind(QStringLiteral("Выгрузка заявок")).empty());
    EXPECT_EQ(ConfigFilesParsed(), parsed);
    writeKind(root + QStringLiteral("b.cfg"), pp, QStringLiteral("Второй, изменённый"));
    EXPECT_EQ(GlobalGetConfigsByKind(pp)[1].Name, QStringLiteral("Второй, изменённый"));
    // Exactly one more: the changed file. The broken one is remembered as well and is not tried
    // again.
    EXPECT_EQ(ConfigFilesParsed(), parsed + 1);
}

TEST_F(ShellConfigTest, ScanOfAMissingFolderIsEmpty) {
    // A folder that does not exist is no error and gives an empty list.
    zembo::DirConfig = dir.path() + QStringLiteral("/nowhere");
    EXPECT_TRUE(GlobalGetConfigsByKind(QStringLiteral("Дополнительные скрипты")).empty());
    // a leading "//" is kept as it is (no collapse of separators)
    zembo::DirConfig = QStringLiteral("/") + root;
    const QString pp = QStringLiteral("Выгрузка платёжных поручений");
    writeKind(root + QStringLiteral("a.cfg"), pp, QStringLiteral("A"));
    const TConfigList list = GlobalGetConfigsByKind(pp);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].FileName.startsWith(QStringLiteral("//")));
}

// Links in the configuration folder: a loop back up the tree and a second link to one folder
// give each real folder's configurations once.
TEST_F(ShellConfigTest, ScanVisitsEachRealFolderOnce) {
    const QString pp = QStringLiteral("Выгрузка платёжных поручений");
    writeKind(root + QStringLiteral("top.cfg"), pp, QStringLiteral("Верхний"));
    writeKind(root + QStringLiteral("sub/inner.cfg"), pp, QStringLiteral("Внутренний"));
    // This link leads from "sub" back to the configuration folder, so a walk that follows links
    // blindly would never end. The next one is a second way into "sub".
    ASSERT_TRUE(QFile::link(QStringLiteral(".."), root + QStringLiteral("sub/up")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("sub"), root + QStringLiteral("again")));
    const TConfigList list = GlobalGetConfigsByKind(pp);
    QStringList names;
    for (const TConfigEntry& e : list) names << e.Name;
    // Sorted because the links allow more than one route to a folder; the test fixes which
    // configurations are found, not the order.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Верхний"), QStringLiteral("Внутренний")}));
}

TEST_F(ShellConfigTest, ScriptCallEmptiesIgnoreListAndTraceWhateverHappens) {
    const QString module = dir.filePath(QStringLiteral("calls.pfe"));
    // Both functions fill the ignore list and the trace file first. One then returns and the other
    // raises, so the clearing is tested on both ways out.
    compileModule(
        module, QStringLiteral("function Ok(X: Variant): Integer;\nbegin\n  SetIgnoreAndTrace(';512;', 'trace.log');\n"
                               "  Result := 7;\nend;\n"
                               "function Bad(X: Variant): Integer;\nbegin\n  SetIgnoreAndTrace(';512;', 'trace.log');\n"
                               "  raise Exception.Create('сбой');\nend;\nbegin\nend."));
    ASSERT_TRUE(brisca::fsScriptLoadFromFile(module));
    // Filled beforehand as well, so the list is not empty when the call begins.
    qimlib::vIgnoreQimErrors = QStringLiteral(";1;");
    EXPECT_EQ(ProcFScriptCallFunction(QStringLiteral("Ok"), rtl::VarArrayOf({rtl::Variant(1)})).ToInt64(), 7);
    EXPECT_TRUE(qimlib::vIgnoreQimErrors.isEmpty());
    EXPECT_TRUE(zembo::_GetLogQueryFile().isEmpty());
    try {
        ProcFScriptCallFunction(QStringLiteral("Bad"), rtl::VarArrayOf({rtl::Variant(1)}));
        // FAIL returns from the test and throws nothing, so the handler below does not catch it.
        FAIL();
    } catch (const rtl::Exception& e) {
        // The message starts with the header of the calling routine and ends with the script's own
        // text, so both the place and the cause survive.
        EXPECT_TRUE(e.Message().startsWith(
            rtl::RoutineHeader(QStringLiteral("Un_DorvexGlobalVar"), QStringLiteral("ProcFScriptCallFunction"))));
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral("сбой")));
    }
    EXPECT_TRUE(qimlib::vIgnoreQimErrors.isEmpty());
    EXPECT_TRUE(zembo::_GetLogQueryFile().isEmpty());
}

TEST_F(ShellConfigTest, AdditionalScriptGetsTheRootElement) {
    const QString cfg = additional();
    fsExecuteByConfigFile(cfg);
    ASSERT_EQ(captures, 1);
    xmldom::Document doc;
    ASSERT_TRUE(doc.loadXML(captured));
    const xmldom::Node r = doc.documentElement();
    EXPECT_EQ(r.nodeName(), QStringLiteral("ROOT"));
    // The order of the attributes is checked on the raw text, because reading them one by one from
    // the parsed document would not show it.
    EXPECT_TRUE(captured.startsWith(QStringLiteral("<ROOT TESTED=\"False\" INI_FILE=")));
    EXPECT_EQ(r.getAttribute(QStringLiteral("INI_FILE")), cfg);
    // The parameters are joined by commas. An item with a blank or a quote is put in quotes and
    // its inner quotes are doubled, so "A" in the name becomes ""A"" with the item's closing quote
    // after it. The last item has neither and stays bare.
    EXPECT_EQ(r.getAttribute(QStringLiteral("CONFIG")),
              QStringLiteral("\"Идентификатор конфигурации=Дополнительные скрипты\","
                             "\"Наименование конфигурации=Отчёт \"\"A\"\"\","
                             "\"Исполняемый модуль=mod/add.pfe\",Процедура=Run"));
    EXPECT_FALSE(r.hasChildNodes());
    EXPECT_FALSE(brisca::fsScript()->FindLocal(QStringLiteral("Run"))) << "the interpreter is left empty";
    const QString l = log();
    EXPECT_TRUE(l.contains(QStringLiteral("Запуск конфигурации: ") + cfg));
    EXPECT_TRUE(l.contains(QStringLiteral("Запуск скрипта: ") + root + QStringLiteral("mod/add.pfe")));
    // This means something only because the two checks before it have found their lines in the
    // same log.
    EXPECT_FALSE(l.contains(QStringLiteral("Отчёт"))) << "the configuration's text stays out of the program log";

    // Shift held down at the start marks the run as a test run, which the script sees in the
    // TESTED attribute.
    uikit::setKeyboardState([] { return Qt::KeyboardModifiers(Qt::ShiftModifier); });
    fsExecuteByConfigFile(cfg);
    ASSERT_TRUE(doc.loadXML(captured));
    EXPECT_EQ(doc.documentElement().getAttribute(QStringLiteral("TESTED")), QStringLiteral("True"));
}

// A script of the window's menu whose configuration or module users outside
// its group may change is refused before it runs, naming the file.
TEST_F(ShellConfigTest, AnAdditionalScriptOthersMayChangeIsRefused) {
    const QString cfg = additional();
    const QString module = root + QStringLiteral("mod/add.pfe");
    // Each row pairs the file made writable for everyone with the words its refusal must contain.
    // The wording differs for the configuration and the module, and the path in it shows which of
    // them was at fault.
    for (const auto& [file, says] :
         {std::pair{cfg, QStringLiteral("Файл конфигурации \"%1\" не используется").arg(cfg)},
          std::pair{module, QStringLiteral("Исполняемый модуль \"%1\" не используется").arg(module)}}) {
        ::chmod(QFile::encodeName(file).constData(), 0666);
        try {
            fsExecuteByConfigFile(cfg);
            // Notes the failure and goes on, so the mode is still put back and the second file
            // gets its turn.
            ADD_FAILURE() << file.toStdString();
        } catch (const rtl::Exception& e) { EXPECT_TRUE(e.Message().contains(says)) << e.Message().toStdString(); }
        ::chmod(QFile::encodeName(file).constData(), 0644);
    }
    EXPECT_EQ(captures, 0);
    // The same configuration runs once the modes are back, so the refusals came from the modes and
    // from nothing else.
    fsExecuteByConfigFile(cfg);
    EXPECT_EQ(captures, 1);
}

// The same road as a table: the module, the configuration, the module's folder or a folder above
// both is another user's, or the group or everyone may write it: refused, naming the file or
// folder at fault, and nothing runs; a sticky bit keeps it usable.
TEST_F(ShellConfigTest, AnAdditionalScriptRefusesEveryPlaceOthersMayChange) {
    // other-users: files and folders of another user (no process runs as him)
    if (::geteuid() != 0) GTEST_SKIP() << "files of another user need a test run as root";
    // Looks for the first number from 23200 up that is neither a user nor a group on this machine,
    // since it serves as both. Zero means that none was found.
    uid_t other = 0;
    for (uid_t id = 23200; id < 60000 && !other; ++id)
        if (!::getpwuid(id) && !::getgrgid(gid_t(id))) other = id;
    ASSERT_NE(other, 0u);
    const QString cfg = additional();
    const QString module = root + QStringLiteral("mod/add.pfe");
    // Fixed modes make the starting point independent of the umask; a folder that came out
    // writable by the group would be refused before any change was made.
    for (const QString& d : {root, root + QStringLiteral("mod")}) ::chmod(QFile::encodeName(d).constData(), 0755);
    enum Change { OtherOwner, GroupWrite, OthersWrite, Sticky };
    const std::pair<Change, const char*> changes[] = {
        {OtherOwner, "another user's"}, {GroupWrite, "the group may write"}, {OthersWrite, "everyone may write"}, {Sticky, "sticky"}};
    // Four places by four changes give sixteen runs. The last place is root without its closing
    // slash, the folder that holds both the configuration and the module's folder.
    const std::pair<const char*, QString> places[] = {{"the module", module},
                                                      {"the configuration", cfg},
                                                      {"the module's folder", root + QStringLiteral("mod")},
                                                      {"a folder above both", root.chopped(1)}};
    // The number of runs expected so far. Only the sticky rows raise it.
    int ran = 0;
    for (const auto& [where, path] : places)
        for (const auto& [change, what] : changes) {
            SCOPED_TRACE(std::string(where) + ": " + what);
            const QByteArray n = QFile::encodeName(path);
            struct stat before {};
            ASSERT_EQ(::lstat(n.constData(), &before), 0);
            // The mask keeps the permission bits together with the sticky and set-id bits and
            // drops the file type, so the value can be handed back to chmod later.
            const mode_t mode = before.st_mode & 07777;
            // The owner is changed only in the rows for another user; in the others the first half
            // is already true and lchown is not called.
            ASSERT_TRUE(change != OtherOwner || ::lchown(n.constData(), other, gid_t(other)) == 0);
            // From 0755 the group row gives 0775 and the row for everyone 0757. The sticky row
            // differs by type: a folder becomes 01777, open to everyone yet still accepted, while
            // a file only gains the bit and stays as writable as before.
            if (change != OtherOwner)
                ::chmod(n.constData(), change == GroupWrite    ? mode | 020
                                       : change == OthersWrite ? mode | 002
                                       : S_ISDIR(before.st_mode) ? 01777
                                                                 : mode | 01000);
            // The message is kept and judged later, so owner and mode are put back whatever the
            // run did, and the next row starts from the same state.
            QString refusal;
            try {
                fsExecuteByConfigFile(cfg);
            } catch (const rtl::Exception& e) { refusal = e.Message(); }
            ::lchown(n.constData(), before.st_uid, before.st_gid);
            ::chmod(n.constData(), mode);
            if (change == Sticky) {
                EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
                EXPECT_EQ(captures, ++ran);
            } else {
                EXPECT_TRUE(refusal.contains(QStringLiteral("не используется")) && refusal.contains(path))
                    << refusal.toStdString();
                EXPECT_EQ(captures, ran) << "the script ran";
                // Takes over the real count, so a script that ran against expectation fails its
                // own row and not all the rows after it.
                ran = captures;
            }
        }
}

TEST_F(ShellConfigTest, AdditionalScriptFailures) {
    // raised: wrong kind, missing file, refused module, failing procedure
    additional(QStringLiteral("Выгрузка заявок"));
    // The first four cases raise to the caller; the three after them are shown to the user and
    // return normally. Which side a failure falls on is part of what callers rely on.
    try {
        fsExecuteByConfigFile(root + QStringLiteral("add.cfg"));
        FAIL();
    } catch (const rtl::Exception& e) {
        // The variants are separated by single carriage returns, and they are compared as part of
        // the text.
        EXPECT_TRUE(
            e.Message().endsWith(QStringLiteral("Значение параметра <Идентификатор конфигурации> - допустимо в 2-х "
                                                "вариантах:\rДополнительные скрипты в меню\rДополнительные скрипты")))
            << e.Message().toStdString();
        EXPECT_TRUE(e.Message().startsWith(
            rtl::MethodHeader(QStringLiteral("Un_QimExchange"), QString(), QStringLiteral("fsExecuteByConfigFile"))));
    }
    try {
        fsExecuteByConfigFile(root + QStringLiteral("none.cfg"));
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(
            e.Message().endsWith(QStringLiteral("Не найден файл конфигурации: ") + root + QStringLiteral("none.cfg")));
    }
    // The configuration is rewritten with another procedure; the module stays the same and already
    // contains Fail.
    additional(QStringLiteral("Дополнительные скрипты"), QStringLiteral("Fail"));
    try {
        fsExecuteByConfigFile(root + QStringLiteral("add.cfg"));
        FAIL();
    } catch (const rtl::Exception& e) {
        // the engine's error in Russian with the module and its place, as on every road
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Сбой выполнения скрипта.\r\nОшибка выполнения скрипта ") + root +
                                         QStringLiteral("mod/add.pfe (строка 7, позиция 3): boom")))
            << e.Message().toStdString();
    }
    // The interpreter is emptied after a failing script too, so its procedures cannot be found by
    // a later call.
    EXPECT_FALSE(brisca::fsScript()->FindLocal(QStringLiteral("Fail")));
    // Replaces the compiled module with plain text, so now the loading fails and not the run. The
    // next call of additional() compiles it again.
    writeFile(root + QStringLiteral("mod/add.pfe"), "corrupt");
    try {
        fsExecuteByConfigFile(root + QStringLiteral("add.cfg"));
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral("Сбой загрузки скрипта из потока.")))
            << e.Message().toStdString();
    }

    // shown, the run ends normally: missing procedure parameter, missing
    // function, missing module file
    additional(QStringLiteral("Дополнительные скрипты"), QStringLiteral("Nope"));
    // The module loads but has no such procedure. This goes to the error dialog, and the call
    // itself ends without an exception.
    EXPECT_NO_THROW(fsExecuteByConfigFile(root + QStringLiteral("add.cfg")));
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_EQ(dialogs.errors[0], QStringLiteral("В исполняемом модуле: ") + root + QStringLiteral("mod/add.pfe") +
                                     QStringLiteral(" не найдена функция: Nope."));
    // The module exists, so the missing parameter is the only thing left to report.
    writeConfig(root + QStringLiteral("add.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Дополнительные скрипты")},
                 {QStringLiteral("Исполняемый модуль"), QStringLiteral("mod/add.pfe")}});
    EXPECT_NO_THROW(fsExecuteByConfigFile(root + QStringLiteral("add.cfg")));
    // Reading by value() gives an empty string when there is no second error, so the comparison
    // fails instead of reaching past the list.
    EXPECT_EQ(dialogs.errors.value(1), QStringLiteral("Не найден параметр <Процедура>."));
    writeConfig(root + QStringLiteral("add.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Дополнительные скрипты")},
                 {QStringLiteral("Исполняемый модуль"), QStringLiteral("mod/gone.pfe")},
                 {QStringLiteral("Процедура"), QStringLiteral("Run")}});
    EXPECT_NO_THROW(fsExecuteByConfigFile(root + QStringLiteral("add.cfg")));
    // One message after three shown failures: the two before it were recorded in errors, while a
    // missing module file comes as an ordinary message.
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0],
              QStringLiteral("|Не найден исполняемый модуль: ") + root + QStringLiteral("mod/gone.pfe"));
    // None of the failing runs got as far as Capture.
    EXPECT_EQ(captures, 0);
    // The running mark must be taken back on every way out, the raised failures included.
    EXPECT_FALSE(fsExecuteByConfigFileRunning());
}

TEST_F(ShellConfigTest, ApplicationTitleFromTheLastPartOfTheName) {
    const QString old = QCoreApplication::applicationName();
    // The title is the part after the last slash. For "Отчёты/" that part is empty, as it is for
    // an empty name, and then the title set before stays.
    const struct {
        const char16_t* name;
        const char16_t* title;
    } cases[] = {
        {u"Отчёты/Выписки/Дневная", u"Дневная"}, {u"Простой", u"Простой"}, {u"Отчёты/", u"before"}, {u"", u"before"}};
    for (const auto& c : cases) {
        // Set again for each row, since the row before may have changed it and the two empty cases
        // expect this very text.
        QCoreApplication::setApplicationName(QStringLiteral("before"));
        writeKind(root + QStringLiteral("t.cfg"), QStringLiteral("Дополнительные скрипты"), QString::fromUtf16(c.name));
        SetApplicationTitleByConfigFile(root + QStringLiteral("t.cfg"));
        EXPECT_EQ(QCoreApplication::applicationName(), QString::fromUtf16(c.title));
    }
    // The name is global to the process, so the one from before the test is put back.
    QCoreApplication::setApplicationName(old);
}

// The editor double: records the modes and the files it was asked to show.
struct EditorDouble : IConfigEditorExch {
    // The window belongs to the double and lives as long as it does; callers get only a pointer.
    QWidget window;
    bool full = false, develop = false, run = false;
    QStringList opened;
    // Plays the user's answer to saving: with false, SaveFile fails and Close leaves the window
    // open.
    bool saveAnswer = true;
    QWidget* Window() override { return &window; }
    void SetFullMode(bool on) override { full = on; }
    void SetDevelopMode(bool on) override { develop = on; }
    void SetRunScriptByConfig(bool on) override { run = on; }
    void LoadFileAndOpen(const QString& f, bool) override { opened << f; }
    void LoadFileAndOpenEx(const QString& f) override { opened << f; }
    bool SaveFile() override { return saveAnswer; }
    bool Close() override { return saveAnswer && window.close(); }
};

TEST_F(ShellConfigTest, EditorHooksTakeTheDeveloperBoxesAndRunScripts) {
    // The test owns the editor and the factory hands out a bare pointer. The object must stay
    // alive until OnEditorDestroy has told the shell to forget it.
    std::unique_ptr<EditorDouble> editor;
    SetConfigEditorFactory([&editor] {
        // A second call would destroy the editor made before, so the check that only one exists at
        // a time also protects the pointer held by the shell.
        editor = std::make_unique<EditorDouble>();
        return editor.get();
    });
    TDebugInfoForm::FreeDebugInfo();
    ASSERT_TRUE(CreateConfigEditor());
    EXPECT_FALSE(editor->full || editor->develop || editor->run) << "no developer window: every mode off";
    EXPECT_FALSE(CreateConfigEditor()) << "one editor at a time";
    // Tells the shell that the editor is gone; the double itself is replaced only when the factory
    // is called next.
    editor->OnEditorDestroy();
    EXPECT_EQ(ConfigEditorExch(), nullptr);

    TDebugInfoForm::InitialDebugInfo();
    // The boxes are ticked before the editor is created, so the modes it receives come from
    // reading the boxes at its creation.
    TDebugInfoForm::Instance()->cbCfgFullMode->setChecked(true);
    TDebugInfoForm::Instance()->cbCfgRunScript->setChecked(true);
    ASSERT_TRUE(CreateConfigEditor());
    EXPECT_TRUE(editor->full);
    // The box for this mode was left alone, so each box must govern its own mode.
    EXPECT_FALSE(editor->develop);
    EXPECT_TRUE(editor->run);
    // ticking a box while the editor exists switches it at once
    TDebugInfoForm::Instance()->cbCfgDevelopMode->click();
    EXPECT_TRUE(editor->develop);

    const QString cfg = additional();
    // Loading is answered with true or false and no exception: the first module exists, the second
    // does not.
    EXPECT_TRUE(editor->OnLoadScript(root + QStringLiteral("mod/add.pfe"), QStringLiteral("Run")));
    EXPECT_FALSE(editor->OnLoadScript(root + QStringLiteral("mod/gone.pfe"), QStringLiteral("Run")));
    EXPECT_TRUE(editor->OnRunScriptByConfig(cfg));
    // One run in all: the loading above did not start the procedure, only the run by configuration
    // did.
    EXPECT_EQ(captures, 1);
    editor->OnEditorDestroy();
    // The factory refers to a local variable of this test, so it has to be dropped before the test
    // ends.
    SetConfigEditorFactory({});
    TDebugInfoForm::FreeDebugInfo();
}

} // namespace
