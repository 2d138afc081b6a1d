// What an operator reads when an automatic run of the real program meets a
// damaged configuration, a missing or damaged exchange module, a missing
// settings file or nothing to do: a Russian message that names the file and
// the place, without the location headers of the routines it passed through
// and without a library's English; the program log keeps the detail.
#include "UnloadFixture.h"
#include "exchange/shell/ExitCodes.h"

#include "rtl/CodePage.h"
#include "support/Un_Tools.h"

#include <QRegularExpression>

using namespace unloadtest;
using namespace qimexch;

namespace {

// Words in Latin letters, leaving out file names, paths and identifiers
// (anything with a "/", "." or "_" inside it).
QStringList latinWords(const QString& text) {
    static const QRegularExpression blank(QStringLiteral("\\s+"));
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]{2,}"));
    QStringList words;
    for (QString token : text.split(blank, Qt::SkipEmptyParts)) {
        while (!token.isEmpty() && QStringLiteral(".,:;()«»").contains(token.back())) token.chop(1);
        while (!token.isEmpty() && QStringLiteral("(«").contains(token.front())) token.remove(0, 1);
        if (token.contains(u'/') || token.contains(u'.') || token.contains(u'_')) continue;
        if (latin.match(token).hasMatch()) words << token;
    }
    return words;
}

// The message is for an operator: no location header, no English.
void expectOperatorText(const QString& text) {
    EXPECT_FALSE(text.contains(QStringLiteral("Модуль:"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Подпрограмма:"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("^Сбой: *$"), QRegularExpression::MultilineOption)))
        << text.toStdString();
    EXPECT_TRUE(latinWords(text).isEmpty()) << latinWords(text).join(u' ').toStdString() << "\n" << text.toStdString();
}

class OperatorMessages : public UnloadFixture {
protected:
    // the log of this test's own copy of the program
    QString programLog() const {
        QFile f(shelltest::ProgramCopyLog(root + QStringLiteral("bin")));
        return f.open(QIODevice::ReadOnly) ? rtl::Cp1251ToString(f.readAll()) : QString();
    }
    // The texts of the log's entries ("<time> [<span>] - QimExchange - <text>",
    // the text running on to the next entry's line).
    QStringList logEntries() const {
        static const QRegularExpression head(
            QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} [0-9:.]+ \\[[0-9:]+\\] - QimExchange - "),
            QRegularExpression::MultilineOption);
        QStringList entries;
        const QString log = programLog();
        QList<QRegularExpressionMatch> heads;
        for (const QRegularExpressionMatch& m : head.globalMatch(log)) heads << m;
        for (int i = 0; i < heads.size(); ++i) {
            const qsizetype end = i + 1 < heads.size() ? heads[i + 1].capturedStart() : log.size();
            QString text = log.mid(heads[i].capturedEnd(), end - heads[i].capturedEnd());
            if (text.endsWith(QStringLiteral("\r\n"))) text.chop(2);
            entries << text;
        }
        return entries;
    }
};

// A configuration file the parser refuses is skipped with its name, line and
// position while another one serves; when none is left, the run ends with the
// code of a configuration that is not there.
TEST_F(OperatorMessages, ADamagedConfigurationIsNamedWithItsPlace) {
    prepare(5);
    useDemoScript();
    write(cfg + QStringLiteral("bad.cfg"), "<ROOT Version=\"2.0\">\r\n  <NODE name=\"x\" \r\n</ROOT>\r\n");
    RunResult r = unload();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, ExitOk) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Файл конфигурации пропущен: ") + cfg + QStringLiteral("bad.cfg")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Ожидалось имя элемента или атрибута (строка 3, позиция 1)")))
        << r.err.toStdString();
    expectOperatorText(r.err);
    // the parser's own words are in the program log, beside the located text
    const QString log = programLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Ошибка разбора XML: ") + cfg + QStringLiteral("bad.cfg: строка 3, позиция 1: ")));

    QFile::remove(cfg + QStringLiteral("platpor.cfg"));
    r = unload();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, ExitNotFound) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Файл конфигурации пропущен: ") + cfg + QStringLiteral("bad.cfg")));
    EXPECT_TRUE(r.err.contains(QStringLiteral("в каталоге настроек ") + cfg)) << r.err.toStdString();
    // the window's own words for a folder without a configuration of its kind
    EXPECT_TRUE(r.err.contains(QStringLiteral("В файле настроек нет ни одного формата выгрузки ...")))
        << r.err.toStdString();
    expectOperatorText(r.err);
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
}

// The configuration names a module that is not there, then one that is no
// compiled module: each is named, with what is wrong with it.
TEST_F(OperatorMessages, AMissingOrDamagedModuleIsNamed) {
    prepare(5);
    module = root + QStringLiteral("nowhere.pfe");
    writeConfig(QStringLiteral("UnloadPlatPor"));
    RunResult r = unload();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, ExitFailed);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Не найден исполняемый модуль: ") + module)) << r.err.toStdString();
    expectOperatorText(r.err);

    write(module, "garbage");
    r = unload();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, ExitFailed);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Сбой анализа кода скрипта: ") + module)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Неверный модуль скрипта: файл слишком короткий"))) << r.err.toStdString();
    expectOperatorText(r.err);
    // the failure of this run, with the module's name, is in the program log
    // (this run's own log: an earlier run's line does not count)
    EXPECT_TRUE(programLog().contains(QStringLiteral("Ошибка: Сбой анализа кода скрипта: ") + module))
        << programLog().toStdString();
    EXPECT_EQ(recordedCount(), 0);
}

// A run-time error of the exchange script: in Russian, with the module and
// the line and position where the script stopped, and no English.
TEST_F(OperatorMessages, AScriptsRunTimeErrorIsSaidWithItsPlace) {
    prepare(5);
    useScript(QStringLiteral("function UnloadPlatPor(XML: Variant): Boolean;\n"
                             "var N: Integer;\n"
                             "begin\n"
                             "  N := 0;\n"
                             "  Result := 10 div N = 1;\n"
                             "end;\n"
                             "begin\n"
                             "end."),
              QStringLiteral("UnloadPlatPor"));
    const RunResult r = unload();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, ExitFailed) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Ошибка выполнения скрипта ") + module +
                               QStringLiteral(" (строка 5, позиция ")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("): деление на ноль"))) << r.err.toStdString();
    expectOperatorText(r.err);
    // The program log has the failure once, in one entry on one line: the
    // routines it passed through and the line the terminal shows, with its place.
    const QStringList entries = logEntries();
    // (the failure's own line: the lines after it say what the run did before it)
    const QString line = r.err.trimmed().section(u'\n', 0, 0);
    QStringList failures;
    for (const QString& e : entries)
        if (e.contains(QStringLiteral("деление на ноль")) ||
            e.contains(QStringLiteral("Division"), Qt::CaseInsensitive))
            failures << e;
    ASSERT_EQ(failures.size(), 1) << failures.join(u'\n').toStdString();
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("Ошибка: Модуль: "))) << failures[0].toStdString();
    // the log keeps an entry on one line: its line breaks are written as visible escapes
    EXPECT_TRUE(failures[0].endsWith(zembo::VisibleControls(QStringLiteral("\r\n") + line))) << failures[0].toStdString();
    EXPECT_FALSE(entries.contains(QString())) << "no empty entry";
    EXPECT_EQ(recordedCount(), 0);
}

// No order to unload: said at once, as a run that did no work.
TEST_F(OperatorMessages, NothingToUnloadIsSaid) {
    prepare(0);
    useDemoScript();
    const RunResult r = unload();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, ExitOk) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Выгрузка не выполнялась: нет документов для выгрузки (формат ") + kFormatName +
                         QStringLiteral(")\n"));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

// Nothing to unload today does not pass a configuration whose module would
// fail the first day with orders: a module that is not there, does not load
// or has no function of the configured name is named, and the run ends as
// one whose configuration names what is not there; so is an interrupted
// packet of the format never left waiting for a module that cannot finish it.
TEST_F(OperatorMessages, NothingToUnloadDoesNotPassAModuleAtFault) {
    prepare(0);
    struct Case {
        const char* name;
        QString module, function, says;
    };
    const QString missing = root + QStringLiteral("nowhere.pfe");
    const QString damaged = root + QStringLiteral("damaged.pfe");
    write(damaged, "garbage");
    const QList<Case> cases = {
        {"missing", missing, QStringLiteral("UnloadPlatPor"),
         QStringLiteral("Не найден исполняемый модуль: ") + missing},
        {"damaged", damaged, QStringLiteral("UnloadPlatPor"), QStringLiteral("Сбой анализа кода скрипта: ") + damaged},
        {"no function", kDemoModule, QStringLiteral("Unload_Missing"),
         QStringLiteral("В исполняемом модуле: %1 не найдена функция: Unload_Missing")
             .arg(QFileInfo(kDemoModule).absoluteFilePath())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        module = QFileInfo(c.module).absoluteFilePath();
        writeConfig(c.function);
        const RunResult r = unload();
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.code, ExitNotFound) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        expectOperatorText(r.err);
        EXPECT_FALSE(r.out.contains(QStringLiteral("нет документов"))) << r.out.toStdString();
    }
}

// A configuration whose value the window refuses: the run says only that, in
// Russian with the setting and its value, never also that there was nothing
// to unload, and ends with 1.
TEST_F(OperatorMessages, ARefusedConfigurationIsTheOnlyThingSaid) {
    prepare(20);
    const struct {
        QString caption, value, says;
    } cases[] = {
        {QStringLiteral("Статусы исходящих платёжных поручений"), QStringLiteral("16; 13"),
         QStringLiteral("Недопустимое значение параметра <Статусы исходящих платёжных поручений> = 16; 13\n")},
        {QStringLiteral("Ограничение на количество документов в пакете"), QStringLiteral("пять"),
         QStringLiteral("Недопустимое значение параметра <Ограничение на количество документов в пакете> = пять\n"
                        "  Ожидается целое число.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        useDemoScript();
        QFile f(cfg + QStringLiteral("platpor.cfg"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QString xml = QString::fromUtf8(f.readAll());
        f.close();
        // the value replaces the configuration's own, or comes in addition
        const QRegularExpression node(QStringLiteral("<NODE name=\"%1\" type=\"0\" value=\"[^\"]*\"/>")
                                          .arg(QRegularExpression::escape(c.caption)));
        const QString mine = QStringLiteral("<NODE name=\"%1\" type=\"0\" value=\"%2\"/>").arg(c.caption, c.value);
        if (xml.contains(node))
            xml.replace(node, mine);
        else
            xml.replace(QStringLiteral("</ROOT>"), mine + QStringLiteral("</ROOT>"));
        write(cfg + QStringLiteral("platpor.cfg"), xml.toUtf8());
        const RunResult r = unload();
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.code, ExitFailed) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        expectOperatorText(r.err);
        EXPECT_FALSE(r.out.contains(QStringLiteral("нет документов"))) << r.out.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("нет документов"))) << r.err.toStdString();
        EXPECT_EQ(recordedCount(), 0);
    }
}

// The settings file is missed in the configuration folder the run was given,
// not in the program's folder.
TEST_F(OperatorMessages, AMissingSettingsFileIsMissedInTheGivenFolder) {
    const QString empty = root + QStringLiteral("empty");
    QDir().mkpath(empty);
    const RunResult r = finish(*start(empty, root), 60000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, ExitLogin) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Не найден файл конфигурации: ") + empty + QStringLiteral("/Qim2Clnt.ini")))
        << r.err.toStdString();
    expectOperatorText(r.err);
}

} // namespace
