// The fsrun tool: messages to stdout, errors with unit and position to stderr, exit codes.
#include "TestUtil.h"

#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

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

    // compile errors, run or compiled only: in Russian, with the unit, line and position
    write(dir.filePath(QStringLiteral("bad.pfs")), "begin\n  ShowMessage(1);\n  x := 2;\nend.\n");
    write(dir.filePath(QStringLiteral("semi.pfs")), "begin\n  ShowMessage(1)\n  ShowMessage(2);\nend.\n");
    write(dir.filePath(QStringLiteral("usesbad.pfs")), "uses badunit;\nbegin\n  ShowMessage(1);\nend.\n");
    write(dir.filePath(QStringLiteral("badunit.pfs")), "procedure P;\nbegin\n\n    y := 1;\nend;\nend.\n");
    const struct {
        const char* file;
        const char* err;
    } compileErrors[] = {
        {"bad.pfs", "Ошибка компиляции bad.pfs (строка 3, позиция 3): необъявленный идентификатор 'x'\n"},
        {"semi.pfs", "Ошибка компиляции semi.pfs (строка 3, позиция 3): ожидается ';'\n"},
        {"usesbad.pfs", "Ошибка компиляции badunit.pfs (строка 4, позиция 5): необъявленный идентификатор 'y'\n"},
    };
    for (const auto& c : compileErrors)
        for (const QStringList& options : {QStringList{}, QStringList{QStringLiteral("-c")}}) {
            r = fsrun(options + QStringList{dir.filePath(QString::fromLatin1(c.file))});
            EXPECT_EQ(r.code, 1) << c.file;
            EXPECT_EQ(r.out, QString()) << c.file;
            EXPECT_EQ(r.err, QString::fromUtf8(c.err)) << c.file;
        }
    write(dir.filePath(QStringLiteral("boom.pfs")),
          "begin\n  ShowMessage('before');\n  raise Exception.Create('boom');\nend.\n");
    r = fsrun({dir.filePath(QStringLiteral("boom.pfs"))});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, QStringLiteral("before\n"));
    EXPECT_EQ(r.err, QStringLiteral("Ошибка выполнения скрипта boom.pfs (строка 3, позиция 3): boom\n"));
    // the engine's and the library's English in Russian, with the place
    write(dir.filePath(QStringLiteral("conv.pfs")), "var D: TDateTime;\nbegin\n  D := EncodeDate(2020, 13, 1);\nend.\n");
    r = fsrun({dir.filePath(QStringLiteral("conv.pfs"))});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, QStringLiteral("Ошибка выполнения скрипта conv.pfs (строка 3, позиция 3): неверные год, месяц или "
                                    "день для даты\n"));
    write(dir.filePath(QStringLiteral("junk.pfe")), "not a module");
    r = fsrun({dir.filePath(QStringLiteral("junk.pfe"))});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Неверный модуль скрипта: файл слишком короткий")))
        << r.err.toStdString();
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

// Memory exhaustion under an address-space limit: at run time an EOutOfMemory the script may
// catch, else a run error at the statement; while compiling, an error at the source position.
TEST(Fsrun, OutOfMemoryIsALocatedError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
    QTemporaryDir dir;
    auto limited = [](int kbytes, const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("/bin/sh"),
                QStringList{QStringLiteral("-c"), QStringLiteral("ulimit -v %1 && exec \"$0\" \"$@\"").arg(kbytes),
                            QStringLiteral(QIM_BIN_DIR "/fsrun")} +
                    args);
        p.waitForFinished(60000);
        return Result{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                      QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    };
    write(dir.filePath(QStringLiteral("grow.pfs")),
          "var s: String;\n"
          "begin\n"
          "  s := 'xxxxxxxx';\n"
          "  try\n"
          "    while True do s := s + s;\n"
          "  except\n"
          "    on E: EHeapException do ShowMessage(E.ClassName + ': ' + E.Message);\n"
          "  end;\n"
          "  s := 'y';\n"
          "  while True do\n"
          "    s := s + s;\n"
          "end.\n");
    Result r = limited(400000, {dir.filePath(QStringLiteral("grow.pfs"))});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, QStringLiteral("EOutOfMemory: Out of memory\n"));
    EXPECT_EQ(r.err, QStringLiteral("Ошибка выполнения скрипта grow.pfs (строка 11, позиция 5): скрипту не хватило памяти, "
                                    "выполнение остановлено\n"));

    // an 8 MB source whose tokens do not fit
    {
        QFile f(dir.filePath(QStringLiteral("huge.pfs")));
        f.open(QIODevice::WriteOnly);
        f.write("var a, x: String;\nbegin\n  x := a");
        f.write(QByteArray(" + a").repeated(2000000));
        f.write(";\nend.\n");
    }
    r = limited(300000, {QStringLiteral("-c"), dir.filePath(QStringLiteral("huge.pfs"))});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("Ошибка компиляции huge.pfs (строка 3, позиция ")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.endsWith(QStringLiteral("): не хватило памяти\n"))) << r.err.toStdString();
}

// Script data as deep or as long as a script makes it, through the tool: a Variant array nested
// 300,000 deep is freed (in a loop: a recursion that deep overflows the stack); 40,000 constant
// strings joined with + fold into one constant in memory linear in the text (folding each
// intermediate anew took gigabytes), under an address-space limit far below that; with-objects
// nested past 256 levels are refused at the line of the first one too many, 256 run.
TEST(Fsrun, DeepAndLongScriptDataEndWithoutASignal) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
    QTemporaryDir dir;
    auto run = [&](const QString& name, const QString& source, int kbytes) {
        {
            QFile f(dir.filePath(name));
            f.open(QIODevice::WriteOnly);
            f.write(source.toUtf8());
        }
        QProcess p;
        p.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("ulimit -v %1 && exec \"$0\" \"$@\"").arg(kbytes),
                 QStringLiteral(QIM_BIN_DIR "/fsrun"), dir.filePath(name)});
        p.waitForFinished(120000);
        return Result{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                      QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    };
    Result r = run(QStringLiteral("deep.pfs"),
                   QStringLiteral("var V: Variant; I: Integer;\nbegin\n  V := 0;\n"
                                  "  for I := 1 to 300000 do V := VarArrayOf([V]);\n"
                                  "  for I := 1 to 3 do V := V[0];\n"
                                  "  ShowMessage(IntToStr(VarArrayHighBound(V, 1)));\n"
                                  "  V := 0;\n  ShowMessage('freed');\nend.\n"),
                   2000000);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("0\nfreed\n")) << r.err.toStdString();

    r = run(QStringLiteral("chain.pfs"),
            QStringLiteral("const C = 'c';\nvar S: String;\nbegin\n  S := C") + QStringLiteral(" + 'x'").repeated(40000) +
                QStringLiteral(";\n  ShowMessage(IntToStr(Length(S)) + ' ' + C + Copy(S, 1, 3));\nend.\n"),
            400000);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("40001 ccxx\n")) << r.err.toStdString();

    auto withs = [](int levels) {
        return QStringLiteral("var L: TStringList;\nbegin\n  L := TStringList.Create;\n") +
               QStringLiteral("  with L do\n").repeated(levels) +
               QStringLiteral("    Add('x');\n  ShowMessage(IntToStr(L.Count));\n  L.Free;\nend.\n");
    };
    r = run(QStringLiteral("fits.pfs"), withs(256), 2000000);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("1\n")) << r.err.toStdString();
    for (int levels : {257, 10000}) {
        r = run(QStringLiteral("with.pfs"), withs(levels), 2000000);
        EXPECT_EQ(r.code, 1) << levels;
        EXPECT_EQ(r.out, QString()) << levels;
        // line 4 holds the first with, so 4 + 256 the one too many
        EXPECT_EQ(r.err, QStringLiteral("Ошибка компиляции with.pfs (строка 260, позиция 8): Операторы with вложены глубже 256 уровней\n")) << levels;
    }
}

// Text a script prints or fails with may carry a name read from outside with a
// line break in it, of any kind: on standard output and on standard error the
// text after the break is a further line of the message, indented, and starts
// no line of its own that could be taken for one of a run's.
TEST(Fsrun, ABreakInsideAMessageStartsNoLineOfItsOwn) {
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("forge.pfs"));
    const struct {
        const char* what;
        const char* code; // the break as the script writes it (a character code is the script's
                          // single-byte code page: NEL is written as itself)
    } breaks[] = {{"LF", "#10"},       {"CR", "#13"},         {"CR LF", "#13#10"}, {"VT", "#11"},
                  {"FF", "#12"},       {"NEL", "+'\xC2\x85'+"},       {"LS", "#$2028"},    {"PS", "#$2029"}};
    for (const auto& b : breaks) {
        SCOPED_TRACE(b.what);
        const QByteArray text = "'st1'" + QByteArray(b.code) + "'FORGED LINE'";
        write(src, ("begin\n  ShowMessage(" + text + ");\n  raise Exception.Create(" + text + ");\nend.\n").constData());
        const Result r = fsrun({src});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, QStringLiteral("st1\n  FORGED LINE\n"));
        EXPECT_EQ(r.err, QStringLiteral("Ошибка выполнения скрипта forge.pfs (строка 3, позиция 3): st1\n  FORGED LINE\n"));
    }
}

// A library call whose work grows with its input is linear in it and hears the end of the session:
// a replace over 16 MB of text with millions of matches, hex digits by the ten million, a
// format's zeros; SIGTERM sent once the script has reached its calls ends the run with 1 and the
// line at once (a quadratic call kept the run going for a minute).
TEST(Fsrun, LongLibraryCallsHearTheSessionsEnd) {
    QTemporaryDir dir;
    const QString mark = dir.filePath(QStringLiteral("started"));
    const struct {
        const char* what;
        const char* call;
        const char* setup = "";
    } calls[] = {
        {"StringReplace", "S := StringReplace(S, 'a', 'xyz', [rfReplaceAll]); S := StringReplace(S, 'xyz', 'a', [rfReplaceAll])"},
        {"IntToHex", "S := IntToHex(1, 20000000)"},
        {"Format", "S := Format('%.20000000d', [1])"},
        // two million strings that take the full comparison (a unit outside the Basic Multilingual
        // Plane): one sort is seconds long
        {"TStringList.Sort", "M.Sort",
         "M := TStringList.Create; for I := 1 to 2000000 do M.Add(Chr($D83D) + Chr($DE00) + IntToStr(Random(1000000000)));"},
        // a file of six million lines (200 MB): its decoding and its lines take seconds
        {"TStringList.LoadFromFile", "M := TStringList.Create; M.LoadFromFile('BIG'); M.Free"},
    };
    const QString big = dir.filePath(QStringLiteral("big.txt"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray block;
        for (int k = 0; k < 100000; ++k) block += "a line of a big text file, number " + QByteArray::number(k % 10) + "\n";
        for (int k = 0; k < 60; ++k) ASSERT_EQ(f.write(block), block.size());
    }
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        QFile::remove(mark);
        write(dir.filePath(QStringLiteral("long.pfs")),
              QStringLiteral("var S: String; L, M: TStringList; I: Integer;\nbegin\n  S := StringOfChar('a', 8000000) + "
                             "StringOfChar('b', 8000000);\n  %3\n  L := TStringList.Create; L.SaveToFile('%1'); L.Free;\n"
                             "  for I := 1 to 1000 do begin %2; end;\nend.\n")
                  .arg(mark, QString::fromLatin1(c.call).replace(QStringLiteral("BIG"), big), QString::fromLatin1(c.setup))
                  .toUtf8()
                  .constData());
        QProcess p;
        // the signal stops the script between its own Create and Free at any moment: what the script
        // made is left to the process's end, the script's leak, not the engine's
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QIM_BIN_DIR "/fsrun"), {dir.filePath(QStringLiteral("long.pfs"))});
        ASSERT_TRUE(p.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(mark) && p.state() == QProcess::Running && waited.elapsed() < 60000) QThread::msleep(5);
        ASSERT_TRUE(QFileInfo::exists(mark)) << p.readAllStandardError().toStdString();
        ::kill(pid_t(p.processId()), SIGTERM);
        // a hang detector with a margin, not a speed target: the stop comes within a second (a
        // quadratic replace held it for ten); under the address sanitizer the end of a run with
        // two million strings (freeing them, the leak check's scan) alone takes seconds
#if defined(__SANITIZE_ADDRESS__)
        const int margin = 30000;
#else
        const int margin = 5000;
#endif
        const bool finished = p.waitForFinished(margin);
        if (!finished) p.kill();
        p.waitForFinished();
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(finished) << "the call held the end of the session";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("выполнение прервано сигналом SIGTERM"))) << err.toStdString();
    }
}
