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
