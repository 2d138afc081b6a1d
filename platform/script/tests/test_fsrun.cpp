// The fsrun tool: messages to stdout, errors with unit and position to stderr, exit codes.
#include "TestUtil.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
struct Result {
    int code;
    QString out, err;
};
Result fsrun(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(QIM_BIN_DIR "/fsrun"), args);
    p.waitForFinished(30000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}
void write(const QString& path, const char* text) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
}
} // namespace

TEST(Fsrun, RunsCompilesLoadsAndReportsErrors) {
    QTemporaryDir dir;
    QString src = dir.filePath(QStringLiteral("prog.pfs"));
    write(src, "uses helper;\nfunction Greet(Name: String): String;\nbegin ShowMessage('hi ' + Name); Result := Name; "
               "end;\nbegin\n  ShowMessage(Twice(21));\n  ShowMessage('Привет');\nend.\n");
    write(dir.filePath(QStringLiteral("helper.pfs")),
          "function Twice(x: Integer): Integer; begin Result := x * 2; end;\nend.\n");
    Result r = fsrun({src});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("42\nПривет\n"));
    QString pfe = dir.filePath(QStringLiteral("prog.pfe"));
    r = fsrun({QStringLiteral("-c"), QStringLiteral("-o"), pfe, src});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, QString());
    r = fsrun({QStringLiteral("-f"), QStringLiteral("Greet"), QStringLiteral("Bob"), pfe});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("hi Bob\n"));

    write(dir.filePath(QStringLiteral("bad.pfs")), "begin\n  ShowMessage(1);\n  x := 2;\nend.\n");
    r = fsrun({dir.filePath(QStringLiteral("bad.pfs"))});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, QStringLiteral("bad.pfs(3:3): Undeclared identifier: 'x'\n"));
    write(dir.filePath(QStringLiteral("boom.pfs")),
          "begin\n  ShowMessage('before');\n  raise Exception.Create('boom');\nend.\n");
    r = fsrun({dir.filePath(QStringLiteral("boom.pfs"))});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, QStringLiteral("before\n"));
    EXPECT_EQ(r.err, QStringLiteral("boom.pfs(3:3): boom\n"));
    write(dir.filePath(QStringLiteral("junk.pfe")), "not a module");
    r = fsrun({dir.filePath(QStringLiteral("junk.pfe"))});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Invalid module"))) << r.err.toStdString();
    EXPECT_EQ(fsrun({}).code, 2);
    // a source in Windows-1251 (Cyrillic text literal)
    {
        QFile f(dir.filePath(QStringLiteral("cp.pfs")));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray("begin ShowMessage('") + QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2") + QByteArray("'); end."));
    }
    r = fsrun({dir.filePath(QStringLiteral("cp.pfs"))});
    EXPECT_EQ(r.out, QStringLiteral("Привет\n"));
}
