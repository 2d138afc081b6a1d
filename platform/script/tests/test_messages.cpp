// Compile errors as a person reads them: every message the compiler and the lexer can raise has
// a Russian form, and every tool and window that shows a compile error shows that form.
#include "script/fsMessages.h"
#include "script/fsScript.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace fs;

namespace {

const QString kSource = QStringLiteral(QIM_SOURCE_DIR);

QString readText(const QString& rel) {
    QFile f(kSource + u'/' + rel);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A C++ string literal's text (its escapes undone: the messages use only \" and \\).
QString unescape(const QString& s) {
    QString r;
    for (qsizetype i = 0; i < s.size(); ++i) r += s[i] == u'\\' && i + 1 < s.size() ? s[++i] : s[i];
    return r;
}

// The messages as the engine raises them, with sample values where the code fills some in: "%N"
// becomes the number N, a name added to the text ("... : " + name) becomes "42", a message put
// after a title becomes one of the engine's Russian ones.
struct Raised {
    QString file;
    int line;
    QString message;
};

// Every compile-error text of the engine's sources: what the compiler fails with (fail, failAt,
// CompileError, errorHere), what the lexer fails with, what loading units and include files
// throws while compiling, what Compile and SetILCode put into ErrorMsg themselves, the tokens of
// "'<token>' expected" and the constructs that can nest too deeply. The declarations of registered
// routines (fsDecl.cpp) are the host's errors at registration, never a script's compile error.
std::vector<Raised> engineCompileTexts() {
    std::vector<Raised> out;
    const QDir dir(kSource + QStringLiteral("/platform/script"));
    const QStringList files = dir.entryList({QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files);
    // the literal, then what follows it: .arg(...) or + name
    static const QRegularExpression raise(QStringLiteral(
        R"re((?:\bfail\(|\bfailAt\([^;]*?,|CompileError\s*\{|\berrorHere\()\s*QStringLiteral\("((?:[^"\\]|\\.)*)"\)\s*(\+)?)re"));
    static const QRegularExpression thrown(
        QStringLiteral(R"re((?:throw rtl::Exception\(|ErrorMsg = )QStringLiteral\("((?:[^"\\]|\\.)*)"\)\s*(\+)?)re"));
    static const QRegularExpression nesting(QStringLiteral(R"re(checkNesting\("([^"]+)"\))re"));
    static const QRegularExpression tokName(QStringLiteral(R"re(const char\* tokName\(Tok t\) \{(.*?)\n\})re"),
                                            QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression returned(QStringLiteral(R"re(return "((?:[^"\\]|\\.)*)";)re"));
    static const QRegularExpression keyword(QStringLiteral(R"re(\{"([A-Z]+)",\s*Tok::k)re"));
    QStringList nested;
    for (const QString& name : files) {
        if (name == QLatin1String("fsDecl.cpp")) continue;
        const QString text = readText(QStringLiteral("platform/script/") + name);
        const bool compileFile =
            name.startsWith(QLatin1String("fsLexer")) || name.startsWith(QLatin1String("fsCompile"));
        auto add = [&](const QRegularExpressionMatch& m) {
            QString msg = unescape(m.captured(1));
            // a message of its own after a title ("<module>.pfe: %2", the module reader's Russian reason)
            static const QRegularExpression nestedMessage(QStringLiteral(": %\\d$"));
            msg.replace(nestedMessage, QStringLiteral(": данные модуля обрываются"));
            for (int k = 1; k <= 9; ++k) msg.replace(QStringLiteral("%%1").arg(k), QString::number(k));
            if (!m.captured(2).isEmpty()) msg += QStringLiteral("42");
            out.push_back({name, int(text.left(m.capturedStart()).count(u'\n')) + 1, msg});
        };
        for (auto it = raise.globalMatch(text); it.hasNext();) add(it.next());
        if (compileFile)
            for (auto it = thrown.globalMatch(text); it.hasNext();) add(it.next());
        for (auto it = nesting.globalMatch(text); it.hasNext();) nested << it.next().captured(1);
        if (const QRegularExpressionMatch m = tokName.match(text); m.hasMatch()) {
            for (auto it = returned.globalMatch(m.captured(1)); it.hasNext();)
                out.push_back({name, 0, QStringLiteral("'%1' expected").arg(unescape(it.next().captured(1)))});
            for (auto it = keyword.globalMatch(text); it.hasNext();)
                out.push_back({name, 0, QStringLiteral("'%1' expected").arg(it.next().captured(1))});
        }
    }
    // "%1 nested too deeply": once for each construct the compiler checks
    std::vector<Raised> all;
    for (const Raised& r : out) {
        if (!r.message.startsWith(QLatin1String("1 nested"))) {
            all.push_back(r);
            continue;
        }
        for (const QString& what : nested) all.push_back({r.file, r.line, what + r.message.mid(1)});
    }
    return all;
}

// What is left of a text once the quoted parts, the directives, the sample values and the file
// extension are taken out: a Russian message leaves no Latin word.
QString latinWords(const QString& russian) {
    QString t = russian;
    t.remove(QRegularExpression(QStringLiteral(R"re('[^']*'|\{[^}]*\}|\.pfe\b)re")));
    QStringList words;
    for (auto it = QRegularExpression(QStringLiteral("[A-Za-z]+")).globalMatch(t); it.hasNext();)
        words << it.next().captured();
    return words.join(u' ');
}

} // namespace

TEST(CompileMessages, EveryCompileErrorOfTheEngineHasARussianForm) {
    const std::vector<Raised> texts = engineCompileTexts();
    // the search itself still finds the engine's messages
    QSet<QString> found;
    for (const Raised& r : texts) found.insert(r.message);
    ASSERT_GT(texts.size(), 80u);
    for (const char* known : {"Undeclared identifier: '1'", "';' expected", "'END' expected", "'identifier' expected",
                              "Unterminated string", "Unit not found: 42",
                              "Statement nested too deeply: the "
                              "compiler's stack is exhausted"})
        EXPECT_TRUE(found.contains(QString::fromLatin1(known))) << known;
    for (const Raised& r : texts) {
        const QString russian = CompileErrorText(r.message);
        const std::string where =
            (r.file + u':' + QString::number(r.line) + QStringLiteral(": ") + r.message).toStdString();
        if (r.message.contains(QRegularExpression(QStringLiteral("[А-Яа-яЁё]")))) {
            EXPECT_EQ(russian, r.message) << where << " (the engine's own Russian stays)";
            continue;
        }
        EXPECT_NE(russian, r.message) << where << ": no Russian form";
        EXPECT_TRUE(russian.contains(QRegularExpression(QStringLiteral("[А-Яа-яЁё]")))) << where;
        EXPECT_EQ(latinWords(russian), QString()) << where << " -> " << russian.toStdString();
    }
}

TEST(CompileMessages, TheRussianFormKeepsNamesAndTitlesAndLeavesOtherTextsAlone) {
    struct Case {
        const char* engine;
        const char* shown;
    } cases[] = {
        {"Undeclared identifier: 'СуммаДок'", "необъявленный идентификатор 'СуммаДок'"},
        {"';' expected", "ожидается ';'"},
        {"'end of file' expected", "ожидается конец текста"},
        {"Incompatible types: 'String' and 'Integer'", "несовместимые типы 'String' и 'Integer'"},
        {"Expression nested too deeply: the compiler's stack is exhausted",
         "выражение: слишком глубокая вложенность, компилятору не хватило стека"},
        {"Неверный модуль скрипта: Undeclared identifier: 'CreateGuid'",
         "Неверный модуль скрипта: необъявленный идентификатор 'CreateGuid'"},
        {"Identifier redeclared: a: b", "идентификатор a: b уже объявлен"},
        {"Не найден файл: /cfg/u.pfs", "Не найден файл: /cfg/u.pfs"},
        {"stop here", "stop here"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompileErrorText(QString::fromUtf8(c.engine)), QString::fromUtf8(c.shown)) << c.engine;

    TfsScript s(fsGlobalUnit());
    s.Lines = QStringList{QStringLiteral("begin"), QStringLiteral("  x := 1;"), QStringLiteral("end.")};
    ASSERT_FALSE(s.Compile());
    EXPECT_EQ(s.ErrorMsg, QStringLiteral("Undeclared identifier: 'x'")) << "the engine keeps its own words";
    EXPECT_EQ(CompileErrorReport(s, QStringLiteral("main.pfs")),
              QStringLiteral("Ошибка компиляции main.pfs (строка 2, позиция 3): необъявленный идентификатор 'x'"));
    s.ErrorUnit = QStringLiteral("u.pfs");
    EXPECT_TRUE(
        CompileErrorReport(s, QStringLiteral("main.pfs")).startsWith(QStringLiteral("Ошибка компиляции u.pfs ")));
    s.ErrorPos.clear();
    s.ErrorMsg = QStringLiteral("Не удалось записать файл \"m.pfe\"");
    EXPECT_EQ(CompileErrorReport(s, QStringLiteral("main.pfs")),
              QStringLiteral("u.pfs: Не удалось записать файл \"m.pfe\""));
}

// Every place of the program that reads a script's ErrorMsg shows it through CompileErrorText or
// CompileErrorReport, but for the places that hand the engine's words on unchanged.
TEST(CompileMessages, EveryRoadThatShowsACompileErrorSaysItInRussian) {
    struct Exempt {
        const char* file;
        const char* line; // a pattern of the line
        const char* why;
    };
    const Exempt exempt[] = {
        {"support/Un_FsScriptRtti.cpp", "ErrorMsg",
         "a script's own script object: the script reads the engine's words"},
        {"scripthost/Fm_CompilerIde.cpp", "keepMsg", "kept across the engine's Clear and put back, not shown"},
    };
    static const QRegularExpression read(QStringLiteral(R"re((?:\.|->)ErrorMsg\b(?!\s*=[^=]|\.clear\(\)))re"));
    static const QRegularExpression skipped(
        QStringLiteral("^(build[^/]*|bench|\\.git)/|(^|/)tests?/|^platform/script/[^/]+\\.(cpp|h)$"));
    QDirIterator it(kSource, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    int roads = 0;
    while (it.hasNext()) {
        const QString rel = QDir(kSource).relativeFilePath(it.next());
        if (skipped.match(rel).hasMatch()) continue;
        const QStringList lines = readText(rel).split(u'\n');
        for (int i = 0; i < lines.size(); ++i) {
            const QString& l = lines[i];
            if (l.trimmed().startsWith(QLatin1String("//")) || !read.match(l).hasMatch()) continue;
            bool allowed = false;
            for (const Exempt& e : exempt)
                allowed = allowed ||
                          (rel == QLatin1String(e.file) && l.contains(QRegularExpression(QString::fromLatin1(e.line))));
            if (allowed) continue;
            ++roads;
            EXPECT_TRUE(l.contains(QLatin1String("CompileErrorText(")) ||
                        l.contains(QLatin1String("CompileErrorReport(")))
                << rel.toStdString() << ':' << i + 1
                << ": the engine's message shown as it is: " << l.trimmed().toStdString();
        }
    }
    // the IDE (its error window and a module it cannot load), the program loading a module, fsrun
    EXPECT_GE(roads, 4);
}

// Run-time errors as a person reads them: the engine's and the library's English said in Russian
// (also after a routine's title), with the unit, the line and the position; a text that is none of
// theirs (a script's own message) is kept after the same Russian lead.
TEST(RunMessages, RunErrorsAreSaidInRussianWithTheirPlace) {
    const struct {
        const char* message;
        const char* shown; // after "Ошибка выполнения скрипта m.pfs (строка 4, позиция 7): "
    } cases[] = {
        {"Division by zero", "деление на ноль"},
        {"Access to a freed object of class TStringList", "обращение к уже освобождённому объекту класса TStringList"},
        {"wrongclass: Invalid class: an object of class TStrings expected, TMemoryStream given",
         "wrongclass: объект не того класса: ожидался TStrings, передан TMemoryStream"},
        {"Invalid argument to date encode", "неверные год, месяц или день для даты"},
        {"Error creating variant or safe array", "не удалось создать массив"},
        {"Format '%d' invalid or incompatible with argument", "формат '%d' неверен или не подходит к аргументу"},
        {"'abc' is not a valid integer value", "'abc' не является целым числом"},
        {"List index out of bounds (5)", "индекс списка вне границ (5)"},
        {"boom", "boom"},
        {"Файл не найден", "Файл не найден"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunErrorText(QString::fromUtf8(c.message), QStringLiteral("m.pfs"), QStringLiteral("4:7")),
                  QStringLiteral("Ошибка выполнения скрипта m.pfs (строка 4, позиция 7): ") + QString::fromUtf8(c.shown))
            << c.message;
    EXPECT_EQ(RunErrorText(QStringLiteral("Stack overflow"), QStringLiteral("m.pfs"), QString()),
              QStringLiteral("Ошибка выполнения скрипта m.pfs: переполнение стека (слишком глубокая рекурсия)"));
    EXPECT_TRUE(RunErrorMessage(QStringLiteral("boom")).isNull());
}

// Every run-time error text the engine and its library raise with a literal has a Russian form.
TEST(RunMessages, EveryRunErrorOfTheEngineAndItsLibraryHasARussianForm) {
    static const QRegularExpression thrown(QStringLiteral(
        R"re(throw (?:rtl::)?E?[A-Za-z]*(?:Exception|Error|Zero|Convert)\(QStringLiteral\("((?:[^"\\]|\\.)*)"\)\s*(\+|\.arg)?)re"));
    int seen = 0;
    for (const QString& folder : {QStringLiteral("platform/script"), QStringLiteral("platform/rtl/src")}) {
        const QDir dir(kSource + u'/' + folder);
        for (const QString& name : dir.entryList({QStringLiteral("*.cpp")}, QDir::Files)) {
            if (name.startsWith(QLatin1String("fsLexer")) || name.startsWith(QLatin1String("fsCompile")) ||
                name == QLatin1String("fsDecl.cpp"))
                continue; // compile errors: the compile's own table
            const QString text = readText(folder + u'/' + name);
            for (auto it = thrown.globalMatch(text); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                QString msg = unescape(m.captured(1));
                for (int k = 1; k <= 9; ++k) msg.replace(QStringLiteral("%%1").arg(k), QString::number(k));
                if (m.captured(2) == QLatin1String("+")) msg += QStringLiteral("42");
                static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
                // pieces of a longer text; texts already in Russian
                if (msg.size() < 6 || msg.contains(u'\n') || cyrillic.match(msg).hasMatch()) continue;
                ++seen;
                EXPECT_FALSE(RunErrorMessage(msg).isNull())
                    << folder.toStdString() << '/' << name.toStdString() << ": " << msg.toStdString();
            }
        }
    }
    EXPECT_GE(seen, 40);
}

// Every road that shows a run error to a person (the program's script run, fsrun, the IDE's error
// window) goes through the one function; no English lead of the old kind is left.
TEST(RunMessages, EveryRoadThatShowsARunErrorSaysItInRussian) {
    const struct {
        const char* file;
        const char* call;
    } roads[] = {
        {"platform/script/tools/fsrun.cpp", "RunErrorText("},
        {"scripthost/Fm_CompilerIde.cpp", "fs::RunErrorText("},
        {"scripthost/Fm_Compiler.cpp", "fs::RunErrorMessage("},
        {"exchange/shell/QimExchangeApp.cpp", "brisca::ScriptRunErrorText("},
        {"exchange/shell/Fm_QimExchange.cpp", "brisca::ScriptRunErrorText("},
    };
    for (const auto& r : roads)
        EXPECT_TRUE(readText(QString::fromLatin1(r.file)).contains(QLatin1String(r.call))) << r.file;
    QDirIterator it(kSource, {QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
    static const QRegularExpression skipped(QStringLiteral("^(build[^/]*|bench|\\.git)/|(^|/)tests?/"));
    while (it.hasNext()) {
        const QString rel = QDir(kSource).relativeFilePath(it.next());
        if (skipped.match(rel).hasMatch()) continue;
        const QString text = readText(rel);
        EXPECT_FALSE(text.contains(QLatin1String("[Error Execute]"))) << rel.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String("script event handler failed"))) << rel.toStdString();
    }
}
