// Units, modules, scopes, re-entrancy, termination, errors and the debugger hooks.
#include "script/fsScript.h"
#include "script/fsUI.h"

#include "rtl/Exception.h"
#include "rtl/FileWrite.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace fs;

namespace {

// Collects what a script passes to Log, in call order. Values arrive as text, so the tests compare
// with "42" and not with the number 42.
struct Logger {
    QStringList log;
    void attach(TfsScript& s) { addLog(s, log); }
};

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves just this helper, and the
// calling test carries on. Truncate matters when a name is written again, as a shorter text would
// otherwise keep the tail of the old one.
void writeFile(const QString& path, const QString& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

QStringList lines(const char* src) { return QString::fromUtf8(src).split(QLatin1Char('\n')); }

// the IDE's unit request: relative names against the project folder, ".pfs" added, the unit's
// module used when it is newer than the source
void ideGetUnit(TfsScript& s, const QString& folder, QStringList* requested) {
    // Leaving text empty is the signal to take the compiled module at base + ".pfe"; filling it
    // hands over source. For 'util' the source is <folder>/util.pfs and base is <folder>/util. The
    // requested pointer is kept by the handler, so the list has to live as long as the script can
    // still compile.
    s.OnGetUnit = [folder, requested](TfsScript*, const QString& unit, QString& base, QString& text) {
        QString fn = unit;
        if (QFileInfo(fn).suffix().isEmpty()) fn += QStringLiteral(".pfs");
        fn = QDir(folder).filePath(fn);
        if (requested) *requested << fn;
        // Cutting four characters relies on a three-letter extension. A name that came with its
        // own suffix skips the ".pfs" step above but is cut the same way.
        base = fn.left(fn.size() - 4);
        QFileInfo src(fn), mod(base + QStringLiteral(".pfe"));
        // Without source the module alone will do, which lets a unit be used after its .pfs is
        // deleted. With neither file the exception thrown here ends the compile, and its text
        // turns up in ErrorMsg.
        if (!src.exists()) {
            if (mod.exists()) return; // text empty: take the module
            throw rtl::Exception(QStringLiteral("Не найден файл: ") + fn);
        }
        // The comparison is strict: with equal time stamps the source is compiled again, so a
        // source saved in the same tick as its module is not passed over.
        if (mod.exists() && mod.lastModified() > src.lastModified()) return;
        QFile f(fn);
        f.open(QIODevice::ReadOnly);
        text = QString::fromUtf8(f.readAll());
    };
}

} // namespace

TEST(Units, UsesCompilesRunsAndReportsUnitErrors) {
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("util.pfs")),
              QStringLiteral("var Counter: Integer;\nfunction Twice(x: Integer): Integer;\nbegin\n  Result := x * "
                             "2;\nend;\nbegin\n  Counter := 100;\nend."));
    TfsScript s(fsGlobalUnit());
    Logger lg;
    lg.attach(s);
    QStringList requested;
    ideGetUnit(s, dir.path(), &requested);
    // The unit's own begin block sets Counter to 100 and has to run before the main block,
    // otherwise the second Log would not show 100.
    s.Lines = lines("uses 'util';\nbegin\n  Log(Twice(21));\n  Log(Counter);\nend.");
    QString pfe = dir.filePath(QStringLiteral("main.pfe"));
    ASSERT_TRUE(s.Compile(pfe)) << s.ErrorMsg.toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("util.pfe")))); // unit module written beside its source
    EXPECT_TRUE(s.Execute());
    EXPECT_EQ(lg.log, (QStringList{QStringLiteral("42"), QStringLiteral("100")}));

    // the main module is self-contained: delete the unit and load the module bytes
    QFile::remove(dir.filePath(QStringLiteral("util.pfs")));
    QFile mf(pfe);
    ASSERT_TRUE(mf.open(QIODevice::ReadOnly));
    // This script gets no OnGetUnit handler, so a run that still needed util would have nowhere to
    // ask for it.
    TfsScript fresh(fsGlobalUnit());
    Logger lg2;
    lg2.attach(fresh);
    ASSERT_TRUE(fresh.SetILCode(mf));
    // a bare CallFunction does not run unit initialisation blocks
    fresh.Lines.clear();
    // With Lines empty the run can only come from the loaded bytes. The 100 in the log shows that
    // they carry the unit's initialisation block as well as the code of Twice.
    EXPECT_TRUE(fresh.Execute());
    EXPECT_EQ(lg2.log, (QStringList{QStringLiteral("42"), QStringLiteral("100")}));

    // the unit now comes from util.pfe (no source)
    TfsScript again(fsGlobalUnit());
    Logger lg3;
    lg3.attach(again);
    ideGetUnit(again, dir.path(), nullptr);
    // The unit name is written without quotes here and with quotes above; both forms reach the
    // same file through the handler.
    again.Lines = lines("uses util;\nbegin Log(Twice(5)); end.");
    ASSERT_TRUE(again.Compile()) << again.ErrorMsg.toStdString();
    again.Execute();
    EXPECT_EQ(lg3.log, QStringList{QStringLiteral("10")});

    // an error inside a unit names the unit and the position in it
    writeFile(dir.filePath(QStringLiteral("bad.pfs")), QStringLiteral("procedure P;\nbegin\n  Nope;\nend;\nend."));
    again.Lines = lines("uses bad;\nbegin end.");
    EXPECT_FALSE(again.Compile());
    // ErrorUnit is the file name with its extension and no folder, although the uses clause says
    // just bad.
    EXPECT_EQ(again.ErrorUnit, QStringLiteral("bad.pfs"));
    // Positions are row:column, both counted from 1. Nope stands in the third line of the unit
    // after two blanks, hence 3:3.
    EXPECT_EQ(again.ErrorPos, QStringLiteral("3:3"));
    EXPECT_EQ(again.ErrorMsg, QStringLiteral("Undeclared identifier: 'Nope'"));

    // a missing unit fails the compile with the text of the unit request
    again.Lines = lines("begin end.\n");
    // The name stands on a row of its own, so 2:3 below can only point at the name and not at the
    // word uses.
    again.Lines = lines("uses\n  missing;\nbegin end.");
    EXPECT_FALSE(again.Compile());
    EXPECT_TRUE(again.ErrorMsg.startsWith(QStringLiteral("Не найден файл: "))) << again.ErrorMsg.toStdString();
    EXPECT_EQ(again.ErrorPos, QStringLiteral("2:3"));
    // The request failed for a name in the main program, so the error belongs to that program,
    // which is reported with an empty unit name.
    EXPECT_EQ(again.ErrorUnit, QString());
}

TEST(Modules, RoundTripDeterminismAndDamage) {
    TfsScript s(fsGlobalUnit());
    Logger lg;
    lg.attach(s);
    s.Lines = lines("const K = 'x';\nvar G: Integer;\nfunction F(a: Integer): String;\nbegin Result := K + IntToStr(a "
                    "* 2.5); end;\nbegin G := 3; Log(F(G)); end.");
    ASSERT_TRUE(s.Compile());
    QByteArray a = s.GetILCode();
    ASSERT_TRUE(s.Compile());
    // Two compiles of the same source give equal bytes, so nothing that changes between runs, such
    // as an address or the time, may go into a module.
    EXPECT_EQ(a, s.GetILCode()); // deterministic
    TfsScript t(fsGlobalUnit());
    ASSERT_TRUE(t.SetILCode(a));
    EXPECT_EQ(t.GetILCode(), a);
    // every single-byte change and every truncation is rejected with a message, never a crash
    int rejected = 0;
    // XOR with a non-zero value always changes the byte, so each pass tests real damage. A new
    // script per pass keeps the outcome of one load from affecting the next.
    for (int k = 0; k < a.size(); ++k) {
        QByteArray b = a;
        b[k] = char(b[k] ^ 0x5A);
        TfsScript u(fsGlobalUnit());
        if (!u.SetILCode(b)) {
            ++rejected;
            EXPECT_FALSE(u.ErrorMsg.isEmpty());
        }
    }
    EXPECT_EQ(rejected, a.size());
    // The lengths run from nothing at all to one byte short of complete. left(n) returns the whole
    // array when n reaches its size, so the module has to be longer than 24 bytes for these to be
    // truncations.
    for (int n : {0, 3, 23, 24, int(a.size()) - 1}) {
        TfsScript u(fsGlobalUnit());
        EXPECT_FALSE(u.SetILCode(a.left(n)));
        EXPECT_FALSE(u.ErrorMsg.isEmpty());
    }
    TfsScript u(fsGlobalUnit());
    EXPECT_FALSE(u.SetILCode(QByteArray("MZ\x90\x00 not a module at all, just text of some length")));
    EXPECT_TRUE(u.ErrorMsg.startsWith(QStringLiteral("Неверный модуль скрипта: "))) << u.ErrorMsg.toStdString();
    // fresh globals after every reset
    for (int k = 0; k < 3; ++k) {
        TfsScript r(fsGlobalUnit());
        ASSERT_TRUE(r.SetILCode(a));
        r.Lines.clear();
    }
}

// Compiling to a module file replaces the file only when the new module is complete: a compile
// error or an unwritable target leaves the module that was there.
TEST(Modules, CompileToAFileReplacesItOnlySuccessfully) {
    QTemporaryDir dir;
    QString pfe = dir.filePath(QStringLiteral("m.pfe"));
    // Reads the file anew at each call. A file that cannot be opened gives an empty array, so a
    // lost module shows up as a difference from the first one.
    auto bytes = [&pfe] {
        QFile f(pfe);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    TfsScript s(fsGlobalUnit());
    s.Lines = lines("begin end.");
    ASSERT_TRUE(s.Compile(pfe));
    const QByteArray first = bytes();
    // The file holds exactly what GetILCode returns, with nothing added around it.
    EXPECT_EQ(first, s.GetILCode());
    s.Lines = lines("begin Nope; end.");
    EXPECT_FALSE(s.Compile(pfe));
    EXPECT_EQ(bytes(), first);
    s.Lines = lines("var x: Integer; begin x := 1; end.");
    // This source is valid, as the compile to pfe further down shows, so the failure comes from
    // writing into a folder that does not exist.
    EXPECT_FALSE(s.Compile(dir.filePath(QStringLiteral("no/such/folder/m.pfe"))));
    EXPECT_TRUE(s.ErrorMsg.startsWith(QStringLiteral("Не удалось записать файл \"%1\"")
                                          .arg(dir.filePath(QStringLiteral("no/such/folder/m.pfe")))))
        << s.ErrorMsg.toStdString();
    EXPECT_TRUE(s.ErrorMsg.contains(QStringLiteral("Нет такого файла или каталога"))) << "the reason is given";
    ASSERT_TRUE(s.Compile(pfe));
    EXPECT_EQ(bytes(), s.GetILCode());
    // Without this check a compile that reported success but left the old file alone could be
    // missed.
    EXPECT_NE(bytes(), first);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              QStringList{QStringLiteral("m.pfe")}); // no temporary left behind
}

TEST(Scopes, OneModuleUnderTwoParents) {
    // Both scopes offer WindowName with the same signature but different answers, so the returned
    // letter tells which scope a call reached.
    TfsScript scopeA(fsGlobalUnit()), scopeB(fsGlobalUnit());
    scopeA.AddMethod(
        QStringLiteral("function WindowName: String"),
        [](const Variant&, TfsClassVariable*, const QString&, TfsParams&) { return Variant(QStringLiteral("A")); });
    scopeB.AddMethod(
        QStringLiteral("function WindowName: String"),
        [](const Variant&, TfsClassVariable*, const QString&, TfsParams&) { return Variant(QStringLiteral("B")); });
    // With this constant the two scopes also differ in the items they hold, and not just in what
    // WindowName returns.
    scopeB.AddConst(QStringLiteral("Marker"), QStringLiteral("String"), Variant(QStringLiteral("m")));
    TfsScript s(&scopeA);
    s.Lines = lines("function Who: String; begin Result := WindowName; end; begin end.");
    ASSERT_TRUE(s.Compile());
    EXPECT_EQ(rtl::VarToStr(s.CallFunction(QStringLiteral("Who"), Variant())), QStringLiteral("A"));
    // The parent changes without a new compile, so outer names are bound by name to the current
    // parent when the code runs. Calling 'who' instead of 'Who' also shows that lookup ignores
    // case.
    s.SetParent(&scopeB);
    EXPECT_EQ(rtl::VarToStr(s.CallFunction(QStringLiteral("who"), Variant())), QStringLiteral("B"));
    // the same module bytes loaded under another parent
    QByteArray code = s.GetILCode();
    TfsScript t(&scopeA);
    // The bytes were taken while s stood under scopeB, yet they answer "A" here: a module does not
    // carry its parent's items with it.
    ASSERT_TRUE(t.SetILCode(code));
    EXPECT_EQ(rtl::VarToStr(t.CallFunction(QStringLiteral("Who"), Variant())), QStringLiteral("A"));
    // a name missing in the new parent fails at its first use, with the name
    t.SetParent(fsGlobalUnit());
    try {
        t.CallFunction(QStringLiteral("Who"), Variant());
        // Without FAIL a call that returned normally would skip the handler and the test would
        // pass.
        FAIL();
    } catch (const rtl::Exception& e) { EXPECT_EQ(e.Message(), QStringLiteral("Undeclared identifier: 'WindowName'")); }
    EXPECT_TRUE(s.FindLocal(QStringLiteral("WHO")));
    // FindLocal looks at the script's own names, while FindLocalEx and CallFunctionEx go on to the
    // parents. WindowName is therefore missing for the first and found in scopeB for the others.
    EXPECT_FALSE(s.FindLocal(QStringLiteral("WindowName")));
    EXPECT_TRUE(s.FindLocalEx(QStringLiteral("WindowName")));
    EXPECT_EQ(rtl::VarToStr(s.CallFunctionEx(QStringLiteral("WindowName"), Variant())), QStringLiteral("B"));
}

TEST(Reentrancy, CallFunctionWhileRunningSharesGlobals) {
    TfsScript s(fsGlobalUnit());
    Logger lg;
    lg.attach(s);
    bool runningInside = false;
    // The handler calls back into the script whose Execute is still on the stack, so the engine
    // has to keep the outer run's state intact around each nested call.
    s.AddMethod(QStringLiteral("procedure HostCallsBack(N: Integer)"),
                [&](const Variant&, TfsClassVariable*, const QString&, TfsParams& p) {
                    runningInside = s.Running();
                    // The arguments of a script routine travel as one variant array, even when
                    // there is a single one.
                    for (int k = 0; k < p[0].ToInteger(); ++k)
                        s.CallFunction(QStringLiteral("Packed"), rtl::VarArrayOf({Variant(k)}));
                    return Variant();
                });
    s.Lines = lines("var Total: Integer;\nprocedure Packed(k: Integer); begin Total := Total + k; Log('packet ' + "
                    "IntToStr(k)); end;\nbegin Total := 100; HostCallsBack(3); Log(Total); end.");
    ASSERT_TRUE(s.Compile());
    MainUnitName = QStringLiteral("main");
    EXPECT_TRUE(s.Execute());
    EXPECT_TRUE(runningInside);
    EXPECT_FALSE(s.Running());
    // Total starts at 100 and the nested calls add 0, 1 and 2. The result 103 means that they
    // worked on the running program's globals and that the outer block saw the changes.
    EXPECT_EQ(lg.log, (QStringList{QStringLiteral("packet 0"), QStringLiteral("packet 1"), QStringLiteral("packet 2"),
                                   QStringLiteral("103")}));
}

TEST(Terminate, FromHookAndFromHostCall) {
    TfsScript s(fsGlobalUnit());
    Logger lg;
    lg.attach(s);
    s.AddMethod(QStringLiteral("procedure StopMe"), [&](const Variant&, TfsClassVariable*, const QString&, TfsParams&) {
        s.Terminate();
        return Variant();
    });
    // Row 6 of this script is Log(i) inside the loop, the statement at which the hook below stops
    // the run.
    s.Lines = lines("var i: Integer;\nbegin\n  try\n    try\n      for i := 1 to 10 do\n        Log(i);\n    except\n  "
                    "    Log('except');\n    end;\n  finally\n    Log('finally');\n  end;\n  Log('after');\nend.");
    ASSERT_TRUE(s.Compile());
    s.OnRunLine = [&](TfsScript* sender, const QString&, const QString& pos) {
        // The hook runs before its statement. With two entries logged the loop is at its third
        // pass, so "3" is not written any more.
        if (pos.startsWith(QStringLiteral("6:")) && lg.log.size() == 2) sender->Terminate();
    };
    EXPECT_FALSE(s.Execute()); // returns normally
    // Termination unwinds through the script's blocks like an error, except that the except block
    // does not catch it. The finally block runs, while 'except' and 'after' stay out of the log.
    EXPECT_EQ(lg.log, (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("finally")}));
    EXPECT_TRUE(FsTerminated);
    EXPECT_TRUE(s.Terminated());
    EXPECT_FALSE(s.Running());
    // the next run starts clean
    s.OnRunLine = nullptr;
    lg.log.clear();
    // StopMe was added before the first compile and is still known here: compiling new source
    // keeps the methods the host gave the script.
    s.Lines = lines("begin Log('a'); StopMe; Log('b'); end.");
    ASSERT_TRUE(s.Compile());
    s.Lines.clear();
    // Execute runs the compiled program, so having emptied the source does not matter.
    EXPECT_FALSE(s.Execute());
    EXPECT_EQ(lg.log, QStringList{QStringLiteral("a")});
    EXPECT_TRUE(FsTerminated);
    lg.log.clear();
    s.Lines = lines("begin Log('c'); end.");
    ASSERT_TRUE(s.Compile());
    EXPECT_TRUE(s.Execute());
    // Starting a run clears the termination flag; otherwise the stop of the previous run would end
    // this one at once.
    EXPECT_FALSE(FsTerminated);
    // Halt through the lead-parent chain: the global unit terminates the script running under it
    lg.log.clear();
    s.Lines = lines("begin Log('x'); HaltAll; Log('y'); end.");
    // HaltAll has to be registered before Compile, which resolves the name. The lambda captures
    // nothing, so it stays valid on the shared global unit after the locals of this test are gone.
    fsGlobalUnit()->AddMethod(QStringLiteral("procedure HaltAll"),
                              [](const Variant&, TfsClassVariable*, const QString&, TfsParams&) {
                                  // The global unit runs no program itself. While a script runs
                                  // under it, ParentLead points the way to that script, and this
                                  // is how Terminate on the global unit reaches it; after the run
                                  // the link is null again.
                                  EXPECT_NE(fsGlobalUnit()->ParentLead(), nullptr);
                                  fsGlobalUnit()->Terminate();
                                  return Variant();
                              });
    ASSERT_TRUE(s.Compile());
    EXPECT_FALSE(s.Execute());
    EXPECT_EQ(lg.log, QStringList{QStringLiteral("x")});
    EXPECT_EQ(fsGlobalUnit()->ParentLead(), nullptr);
}

// A line hook that fails ends the run with its error at the statement it was called for; the
// next run calls the hook at every statement again.
TEST(Terminate, FailingHookEndsTheRunAndLeavesTheHookArmed) {
    TfsScript s(fsGlobalUnit());
    Logger lg;
    lg.attach(s);
    s.Lines = lines("var i: Integer;\nbegin\n  for i := 1 to 5 do\n    Log(i);\nend.");
    ASSERT_TRUE(s.Compile());
    int calls = 0;
    // The hook is called once for the loop and once before each Log(i). It throws when three
    // entries are logged, which is before the fourth Log, so "4" is missing from the log.
    s.OnRunLine = [&](TfsScript*, const QString&, const QString& pos) {
        ++calls;
        if (pos.startsWith(QStringLiteral("4:")) && lg.log.size() == 3)
            throw rtl::Exception(QStringLiteral("stop here"));
    };
    MainUnitName = QStringLiteral("main");
    EXPECT_THROW(s.Execute(), rtl::Exception);
    EXPECT_EQ(s.ErrorMsg, QStringLiteral("stop here"));
    // The error was raised by the host and has no place in the source, so it takes the place of
    // the statement the hook was called for: Log(i) in row 4, after four blanks.
    EXPECT_EQ(s.ErrorPos, QStringLiteral("4:5"));
    EXPECT_EQ(lg.log, (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    lg.log.clear();
    calls = 0;
    s.OnRunLine = [&](TfsScript*, const QString&, const QString&) { ++calls; };
    EXPECT_TRUE(s.Execute());
    EXPECT_EQ(lg.log.size(), 5);
    EXPECT_EQ(calls, 6); // the loop and its five bodies
}

// An error that passes through a finally block keeps the place where it was
// raised (the block's own statements run afterwards); an error of the finally
// block itself replaces it with its own place.
TEST(Errors, AFinallyBlockKeepsThePlaceOfTheError) {
    // Each body is put after four fixed rows, so its first line is row 5. In the first case
    // L.Delete(3) is the third line of the body with four blanks before it, which gives 7:5.
    // Errors raised inside P are at 3:36, where L.Delete(1) starts in the one-row body of P.
    const struct {
        const char* body;
        const char* pos;
        const char* msg;
    } cases[] = {
        // a host error, in the main block and in a routine
        {"  L := TStringList.Create;\n  try\n    L.Delete(3);\n  finally\n    L.Free;\n  end;", "7:5",
         "List index out of bounds (3)"},
        {"  try\n    P;\n  finally\n    L := nil;\n  end;", "3:36", "List index out of bounds (1)"},
        // the script's own raise
        {"  try\n    raise Exception.Create('own');\n  finally\n    L := nil;\n  end;", "6:5", "own"},
        // finally blocks nested
        {"  try\n    try\n      I := 1 div I;\n    finally\n      L := nil;\n    end;\n  finally\n    L := nil;\n"
         "  end;",
         "7:7", "Division by zero"},
        // the finally block fails itself: its error and place
        {"  try\n    I := 1 div I;\n  finally\n    raise Exception.Create('second');\n  end;", "8:5", "second"},
        {"  try\n    raise Exception.Create('first');\n  finally\n    P;\n  end;", "3:36",
         "List index out of bounds (1)"},
    };
    for (const auto& c : cases) {
        // A script of its own for each case, so that no error place left by the case before can
        // satisfy the check.
        TfsScript s(fsGlobalUnit());
        const std::string src = std::string("var I: Integer; L: TStringList;\nprocedure P;\nbegin L := "
                                            "TStringList.Create; try L.Delete(1); finally L.Free; end; end;\nbegin\n") +
                                c.body + "\nend.";
        s.Lines = lines(src.c_str());
        ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString() << " " << c.body;
        EXPECT_THROW(s.Execute(), rtl::Exception) << c.body;
        EXPECT_EQ(s.ErrorMsg.toStdString(), std::string(c.msg)) << c.body;
        EXPECT_EQ(s.ErrorPos.toStdString(), std::string(c.pos)) << c.body;
    }
}

TEST(Errors, LastExceptionAndCallStack) {
    TfsScript s(fsGlobalUnit());
    s.Lines = lines("procedure Inner;\nbegin\n  raise Exception.Create('deep');\nend;\nprocedure Outer;\nbegin\n  "
                    "Inner;\nend;\nbegin\n  Outer;\nend.");
    ASSERT_TRUE(s.Compile());
    // ListStack shows this name for the frame of the main program.
    MainUnitName = QStringLiteral("prog");
    EXPECT_THROW(s.Execute(), rtl::Exception);
    EXPECT_EQ(s.ErrorMsg, QStringLiteral("deep"));
    EXPECT_EQ(s.ErrorPos, QStringLiteral("3:3"));
    EXPECT_EQ(LastExceptionMessage(), QStringLiteral("deep"));
    // The stack is a flat list of pairs, position then unit, with the outermost frame first. Main
    // stands at 10:3 calling Outer, Outer at 7:3 calling Inner, and Inner at 3:3 at its raise. It
    // can still be read after the run has ended with the error.
    EXPECT_EQ(ListStack(), (QStringList{QStringLiteral("10:3"), QStringLiteral("prog"), QStringLiteral("7:3"),
                                        QStringLiteral("prog"), QStringLiteral("3:3"), QStringLiteral("prog")}));
    // A position is row:column but a QPoint is x, y, so the two numbers change places. Text that
    // is no position gives 0, 0, which cannot be mistaken for a real place because rows and
    // columns start at 1.
    EXPECT_EQ(fsPosToPoint(QStringLiteral("12:7")), QPoint(7, 12));
    EXPECT_EQ(fsPosToPoint(QStringLiteral("junk")), QPoint(0, 0));
    // a run that handles its own exception and succeeds leaves no last exception
    s.Lines = lines("begin try raise Exception.Create('handled'); except end; end.");
    ASSERT_TRUE(s.Compile());
    s.Execute();
    EXPECT_EQ(LastExceptionMessage(), QString());
}

TEST(Debugger, StepEvaluateStackAndTerminate) {
    QTemporaryDir dir;
    writeFile(
        dir.filePath(QStringLiteral("util.pfs")),
        QStringLiteral(
            "function Sq(x: Integer): Integer;\nvar t: Integer;\nbegin\n  t := x * x;\n  Result := t;\nend;\nend."));
    TfsScript s(fsGlobalUnit());
    Logger lg;
    lg.attach(s);
    ideGetUnit(s, dir.path(), nullptr);
    s.Lines = lines("uses util;\nvar g: Integer;\nbegin\n  g := 5;\n  g := Sq(g);\n  Log(g);\n  Log('never');\nend.");
    ASSERT_TRUE(s.Compile());
    QStringList seen;
    QString evalLocal, evalGlobal, evalBad;
    QStringList stackAtPause;
    int depthInUnit = 0;
    // The handler sees an empty unit name for the main program and the bare name for a unit.
    // IsExecutableLine wants the unit's file name, which is why ".pfs" is added in the check
    // below.
    s.OnRunLine = [&](TfsScript* sender, const QString& unit, const QString& pos) {
        int row = fsPosToPoint(pos).y();
        seen << unit + QLatin1Char('@') + QString::number(row);
        EXPECT_TRUE(sender->IsExecutableLine(row, unit.isEmpty() ? QString() : unit + QStringLiteral(".pfs")))
            << unit.toStdString() << row;
        // The hook runs before row 5 of the unit, so t := x * x is already done. With x = 5 the
        // locals give t + x = 25 + 5 = 30.
        if (unit == u"util" && row == 5) {
            evalLocal = rtl::VarToStr(sender->Evaluate(QStringLiteral("t + x")));
            // Evaluate may call script routines while the run is paused. The statements of Sq run
            // this way do not reach the hook: seen holds util@4 and util@5 once each. Otherwise
            // row 5 would evaluate itself again without end.
            evalGlobal = rtl::VarToStr(sender->Evaluate(QStringLiteral("Sq(3)")));
            // A failed evaluation is caught here. Were it to leave the hook, it would end the
            // whole run as an error.
            try {
                sender->Evaluate(QStringLiteral("nosuch + 1"));
            } catch (const rtl::Exception& e) { evalBad = e.Message(); }
            stackAtPause = ListStack();
            depthInUnit = sender->CallDepth();
        }
        // Stops before Log('never') runs, although the hook has already noted row 7 in seen.
        if (unit.isEmpty() && row == 7) sender->Terminate();
    };
    MainUnitName = QStringLiteral("main");
    EXPECT_FALSE(s.Execute());
    EXPECT_EQ(seen, (QStringList{QStringLiteral("@4"), QStringLiteral("@5"), QStringLiteral("util@4"),
                                 QStringLiteral("util@5"), QStringLiteral("@6"), QStringLiteral("@7")}));
    EXPECT_EQ(evalLocal, QStringLiteral("30"));
    EXPECT_EQ(evalGlobal, QStringLiteral("9"));
    EXPECT_EQ(evalBad, QStringLiteral("Undeclared identifier: 'nosuch'"));
    // The main program waits at its call of Sq in 5:3, and the unit happens to stand at 5:3 as
    // well. The unit is listed by its file name here, unlike in the hook.
    EXPECT_EQ(stackAtPause, (QStringList{QStringLiteral("5:3"), QStringLiteral("main"), QStringLiteral("5:3"),
                                         QStringLiteral("util.pfs")}));
    // The main block counts as a level of its own, so being inside Sq is depth 2.
    EXPECT_EQ(depthInUnit, 2);
    // g became 25 in row 5 and keeps that value after the stopped run, which is why g * 2 further
    // down gives 50.
    EXPECT_EQ(lg.log, QStringList{QStringLiteral("25")});
    // executable lines: statement starts only, 1-based
    EXPECT_FALSE(s.IsExecutableLine(0, QString()));
    // Row 3 holds just the word begin, which is no statement to stop at.
    EXPECT_FALSE(s.IsExecutableLine(3, QString()));
    EXPECT_TRUE(s.IsExecutableLine(4, QString()));
    EXPECT_TRUE(s.IsExecutableLine(4, QStringLiteral("util.pfs")));
    // Row 2 of the unit declares the variable t and has no code.
    EXPECT_FALSE(s.IsExecutableLine(2, QStringLiteral("util.pfs")));
    // evaluation when nothing runs uses the program's globals
    EXPECT_EQ(rtl::VarToStr(s.Evaluate(QStringLiteral("g * 2"))), QStringLiteral("50"));
}

TEST(Errors, DeepRecursionIsAnErrorNotACrash) {
    TfsScript s(fsGlobalUnit());
    // Down has no end condition, so it must run into the engine's own limit. That limit has to
    // come before the native stack is used up, because an exhausted native stack would kill the
    // process instead of raising an error.
    s.Lines = lines(
        "function Down(n: Integer): Integer;\nbegin\n  Result := Down(n + 1) + 1;\nend;\nbegin\n  Down(0);\nend.");
    ASSERT_TRUE(s.Compile());
    try {
        s.Execute();
        FAIL();
    } catch (const rtl::Exception& e) { EXPECT_EQ(e.Message(), QStringLiteral("Stack overflow")); }
    // The failed run has to be unwound completely; a script that still counted as running would
    // refuse Clear.
    EXPECT_FALSE(s.Running());
    // the engine is usable afterwards
    s.Lines = lines("function F: Integer; begin Result := 7; end; begin end.");
    ASSERT_TRUE(s.Compile());
    EXPECT_EQ(s.CallFunction(QStringLiteral("F"), Variant()).ToInteger(), 7);
}

TEST(Lifecycle, ClearAndReloadWhileRunningAreRefused) {
    TfsScript s(fsGlobalUnit());
    QString clearError;
    // Starts as true, so the false expected below must come from the refused call.
    bool setIL = true;
    QByteArray code;
    // The two refusals differ in form: Clear throws, while SetILCode returns false.
    s.AddMethod(QStringLiteral("procedure Meddle"), [&](const Variant&, TfsClassVariable*, const QString&, TfsParams&) {
        try {
            s.Clear();
        } catch (const rtl::Exception& e) { clearError = e.Message(); }
        setIL = s.SetILCode(code);
        return Variant();
    });
    s.Lines = lines("var G: Integer;\nbegin G := 1; Meddle; G := G + 1; end.");
    ASSERT_TRUE(s.Compile());
    // The handler holds code by reference, so filling it here, before Execute, gives it a valid
    // module. SetILCode then refuses because the script is running and not because the bytes are
    // bad.
    code = s.GetILCode();
    EXPECT_TRUE(s.Execute());
    EXPECT_EQ(clearError, QStringLiteral("Cannot clear a running script"));
    EXPECT_FALSE(setIL);
    // G is 1 before Meddle and 2 after it, so the run went on with its globals untouched.
    EXPECT_EQ(s.Evaluate(QStringLiteral("G")).ToInteger(), 2);
    // Clear drops the program and the script's own items; the parent stays
    s.Clear();
    EXPECT_FALSE(s.IsCompiled());
    // The host's method Meddle is gone too, along with the program's own names.
    EXPECT_EQ(s.ItemsCount(), 0);
    EXPECT_EQ(s.Parent(), fsGlobalUnit());
    EXPECT_FALSE(s.FindLocal(QStringLiteral("G")));
}

TEST(Reentrancy, ErrorInANestedCallThenAnotherErrorOutside) {
    TfsScript s(fsGlobalUnit());
    QString nestedError;
    s.AddMethod(QStringLiteral("procedure RunPacket"),
                [&](const Variant&, TfsClassVariable*, const QString&, TfsParams&) {
                    try {
                        // The nested error is caught in the host method, so the outer run
                        // continues with the statement after RunPacket.
                        s.CallFunction(QStringLiteral("Packet"), Variant());
                    } catch (const rtl::Exception& e) { nestedError = e.Message(); }
                    return Variant();
                });
    s.Lines = lines("procedure Packet;\nbegin\n  raise Exception.Create('packet failed');\nend;\nbegin\n  RunPacket;\n "
                    " raise Exception.Create('outer failed');\nend.");
    ASSERT_TRUE(s.Compile());
    MainUnitName = QStringLiteral("m");
    EXPECT_THROW(s.Execute(), rtl::Exception);
    EXPECT_EQ(nestedError, QStringLiteral("packet failed"));
    EXPECT_EQ(s.ErrorMsg, QStringLiteral("outer failed"));
    EXPECT_EQ(s.ErrorPos, QStringLiteral("7:3"));
    // A single pair is left: the frame and position of the failed Packet must not show up in the
    // stack of the later error.
    EXPECT_EQ(ListStack(), (QStringList{QStringLiteral("7:3"), QStringLiteral("m")}));
}

TEST(Units, IncludesOfAUnitAreFoundBesideTheUnit) {
    QTemporaryDir dir;
    // Opening a file for writing does not create folders, so sub has to exist before the unit is
    // written.
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    // The include is named without a folder and exists only in sub. It is found because the
    // handler sets base to <folder>/sub/lib, which tells the compiler where the unit lives. Base +
    // 2 is 40 + 2, the 42 in the log.
    writeFile(dir.filePath(QStringLiteral("sub/lib.pfs")),
              QStringLiteral("{$I libinc.pfs}\nfunction Answer: Integer; begin Result := Base + 2; end;\nend."));
    writeFile(dir.filePath(QStringLiteral("sub/libinc.pfs")), QStringLiteral("const Base = 40;\n"));
    TfsScript s(fsGlobalUnit());
    Logger lg;
    lg.attach(s);
    ideGetUnit(s, dir.path(), nullptr);
    s.Lines = lines("uses 'sub/lib';\nbegin Log(Answer); end.");
    ASSERT_TRUE(s.Compile()) << s.ErrorUnit.toStdString() << " " << s.ErrorMsg.toStdString();
    s.Execute();
    EXPECT_EQ(lg.log, QStringList{QStringLiteral("42")});
}

TEST(Scopes, WindowObjectHidesTheGlobalStandInFunction) {
    // the global unit offers ProgressBar as a function returning an object, a window scope as a
    // named object; a module compiled against the global unit writes through whichever it runs under
    struct Bar {
        int Position = 0;
    };
    Bar globalBar, windowBar;
    TfsScript* g = fsGlobalUnit();
    int owner = 0;
    // Items registered while AddedBy is set are marked with this address, and RemoveItems takes
    // them out by the same mark at the end. The int serves as a unique address; its value is not
    // used.
    g->AddedBy = &owner;
    TfsClassVariable* c = g->AddClass(QStringLiteral("TTestProgressBar"), QStringLiteral("TObject"));
    c->AddProperty(
        QStringLiteral("Position"), QStringLiteral("Integer"),
        [](const Variant& o, TfsClassVariable*, const QString&) { return Variant(ObjectOf<Bar>(o)->Position); },
        [](const Variant& o, TfsClassVariable*, const QString&, const Variant& v) {
            ObjectOf<Bar>(o)->Position = v.ToInteger();
        });
    // The method captures globalBar by reference, so it has to be off the shared global unit
    // before this test returns.
    g->AddMethod(QStringLiteral("function ProgressBar: TTestProgressBar"),
                 [&](const Variant&, TfsClassVariable*, const QString&, TfsParams&) {
                     return MakeObjectRaw(&globalBar, nullptr, QStringLiteral("TTestProgressBar"), nullptr, ObjectTypeOf<Bar>());
                 });
    // Has to be reset, or later registrations by others would carry this mark and hold the address
    // of a dead local.
    g->AddedBy = nullptr;
    {
        TfsScript window(g);
        window.AddObject(QStringLiteral("ProgressBar"),
                         MakeObjectRaw(&windowBar, nullptr, QStringLiteral("TTestProgressBar"), nullptr, ObjectTypeOf<Bar>()));
        // Compiled with the global unit as parent, where ProgressBar is a function call. The same
        // compiled code must later also accept a named object in its place.
        TfsScript s(g);
        s.Lines = lines("procedure Step(N: Integer); begin ProgressBar.Position := N; end; begin end.");
        ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
        s.CallFunction(QStringLiteral("Step"), rtl::VarArrayOf({Variant(7)}));
        EXPECT_EQ(globalBar.Position, 7);
        s.SetParent(&window);
        s.CallFunction(QStringLiteral("Step"), rtl::VarArrayOf({Variant(9)}));
        EXPECT_EQ(windowBar.Position, 9);
        // The global object still has 7, so the second write went to the window's object alone.
        EXPECT_EQ(globalBar.Position, 7);
        // Both bars are locals that the engine knows by address, so each is forgotten before it
        // goes out of scope. Otherwise a later object at the same address could be taken for the
        // old one.
        ForgetObject(&windowBar);
    }
    ForgetObject(&globalBar);
    g->RemoveItems(&owner);
}

TEST(Runtime, ResetEngineStateRestoresStartUpValues) {
    // Answers each request at once without a user. The object is local to the test, so the engine
    // must not keep pointing to it afterwards; the check on ScriptUI() covers that.
    struct SilentUI : TfsUI {
        void ShowMessage(const QString&) override {}
        int MessageDlg(const QString&, int, int) override { return 0; }
        bool InputQuery(const QString&, const QString&, QString&) override { return false; }
    } ui;
    MainUnitName = QStringLiteral("m");
    vMainUnitFileName = QStringLiteral("/tmp/m.pfe");
    FsTerminated = true;
    SetScriptUI(&ui);
    SetLastExceptionMessage(QStringLiteral("old error"));
    ResetEngineState();
    EXPECT_TRUE(MainUnitName.isEmpty());
    EXPECT_TRUE(vMainUnitFileName.isEmpty());
    EXPECT_FALSE(FsTerminated);
    EXPECT_NE(ScriptUI(), &ui);
    EXPECT_TRUE(LastExceptionMessage().isEmpty());
    EXPECT_NE(fsGlobalUnit(), nullptr); // registrations stay
}

// File streams opened exclusively or denying writes keep each other out while
// they live, another stream of the same script included; those that ask for
// no share mode are not kept out; fmCreate does not empty a file another
// holds; freeing the stream lets the next one in.
TEST(Runtime, FileStreamShareModesKeepOthersOut) {
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("held.lock"));
    // Four bytes, which the script reads back as A.Size after the refused fmCreate. A file emptied
    // before the lock was checked would log 0.
    writeFile(name, QStringLiteral("kept"));
    TfsScript s(fsGlobalUnit());
    Logger lg;
    lg.attach(s);
    // Attempt frees a stream as soon as it is opened, so a successful attempt does not stand in
    // the way of the next one. A failed one is logged and swallowed, so the script runs to its
    // end.
    s.Lines = QString::fromUtf8(R"(
const Name = '%1';
procedure Attempt(const What: String; Mode: Integer);
var T: TFileStream;
begin
  try
    T := TFileStream.Create(Name, Mode);
    T.Free;
    Log(What + ': ok');
  except
    Log(What + ': ' + LastException.Message);
  end;
end;
var A, B: TFileStream;
begin
  A := TFileStream.Create(Name, fmOpenReadWrite or fmShareExclusive);
  Attempt('exclusive', fmOpenReadWrite or fmShareExclusive);
  Attempt('create', fmCreate or fmShareExclusive);
  Log(A.Size);
  Attempt('deny write', fmOpenRead or fmShareDenyWrite);
  Attempt('no share mode', fmOpenRead);
  A.Free;
  A := TFileStream.Create(Name, fmOpenRead or fmShareDenyWrite);
  Attempt('second reader', fmOpenRead or fmShareDenyWrite);
  Attempt('writer', fmOpenWrite or fmShareExclusive);
  A.Free;
  Attempt('after', fmOpenReadWrite or fmShareExclusive);
end.)")
                  .arg(name)
                  .split(QLatin1Char('\n'));
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    ASSERT_TRUE(s.Execute()) << s.ErrorMsg.toStdString();
    // in Russian, naming the file, for opening and creating alike
    const QString held = QStringLiteral("Файл \"%1\" занят другим процессом").arg(name);
    // While A is exclusive, a reader that denies writing is refused, but one without a share mode
    // gets in. Once A is itself a reader that denies writing, a second such reader fits beside it
    // and a writer does not.
    EXPECT_EQ(lg.log, (QStringList{QStringLiteral("exclusive: ") + held, QStringLiteral("create: ") + held,
                                   QStringLiteral("4"), QStringLiteral("deny write: ") + held,
                                   QStringLiteral("no share mode: ok"), QStringLiteral("second reader: ok"),
                                   QStringLiteral("writer: ") + held, QStringLiteral("after: ok")}));
}

// A lock file that fmCreate with a share mode makes can be opened for writing
// by every user who may write its folder, whatever the umask of its maker;
// one it cannot make is a failed write, named, with the reason in Russian,
// and recorded as the last failed write.
TEST(Runtime, FileStreamLockFileIsMadeForTheFolderItsIn) {
    QTemporaryDir dir;
    struct Case {
        mode_t folder, file;
    };
    {
        // the umask comes back also when an assertion leaves the loop early
        struct MaskGuard {
            // umask returns the mask it replaces, so one call both sets the strict mask and saves
            // the old one. The mask belongs to the whole process, and a forgotten restore would
            // change the files of later tests.
            mode_t old = ::umask(077);
            ~MaskGuard() { ::umask(old); }
        } mask;
        // The file takes write permission for group and others from its folder and stays readable
        // for everyone: 0755 gives 0644, 02770 gives 0664 and 0777 gives 0666. A plain create with
        // 0666 under mask 077 would end as 0600. The setgid and sticky bits of the folder do not
        // pass to the file.
        for (const Case c :
             {Case{0700, 0644}, Case{0755, 0644}, Case{02770, 0664}, Case{0777, 0666}, Case{01777, 0666}}) {
            // The folder is named after its mode in octal, for example 2770, so each case has a
            // folder of its own.
            const QString folder = dir.filePath(QString::number(c.folder, 8));
            ASSERT_TRUE(QDir().mkpath(folder));
            // mkpath is subject to the mask of 077, so the mode is set explicitly; chmod ignores
            // the mask.
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.folder), 0);
            TfsScript s(fsGlobalUnit());
            s.Lines =
                QStringLiteral("begin\n  TFileStream.Create('%1/.F.lock', fmCreate or fmShareExclusive).Free;\nend.")
                    .arg(folder)
                    .split(u'\n');
            ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
            ASSERT_TRUE(s.Execute()) << s.ErrorMsg.toStdString();
            struct stat st {};
            // Freeing the stream closes the file but leaves it in place, so its mode can be read
            // after the run.
            ASSERT_EQ(::stat(QFile::encodeName(folder + QStringLiteral("/.F.lock")).constData(), &st), 0);
            // The mask drops the file type bits and keeps setuid, setgid and sticky, so one of
            // these set by mistake would also fail the comparison.
            EXPECT_EQ(st.st_mode & 07777, c.file) << "folder " << std::oct << c.folder;
        }
    }

    const QString missing = dir.filePath(QStringLiteral("nowhere/.F.lock"));
    TfsScript s(fsGlobalUnit());
    Logger lg;
    lg.attach(s);
    s.Lines = QStringLiteral("begin\n  try\n    TFileStream.Create('%1', fmCreate or fmShareExclusive).Free;\n"
                             "  except\n    Log(LastException.Message);\n  end;\nend.")
                  .arg(missing)
                  .split(u'\n');
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    ASSERT_TRUE(s.Execute()) << s.ErrorMsg.toStdString();
    const QString text = QStringLiteral("Не удалось записать файл \"%1\": Нет такого файла или каталога.").arg(missing);
    EXPECT_EQ(lg.log, QStringList{text});
    // The script caught the exception, yet the host can still ask for the same text afterwards.
    EXPECT_EQ(rtl::LastFileWriteError(), text);
}

// A file that a stream or a list cannot open or make is said in the
// operator's language, naming the file and the system's reason.
TEST(Runtime, FileStreamAndListFailuresAreSaidInRussian) {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.xml"));
    // This path is opened with fmOpenReadWrite, which does not create a file, so it is reported as
    // a failed open and not as a failed write.
    const QString noFolder = dir.filePath(QStringLiteral("nowhere/new.txt"));
    TfsScript s(fsGlobalUnit());
    Logger lg;
    lg.attach(s);
    // The two paths go in through a single arg call, which replaces both marks in one pass; a
    // percent sign in the first path is then not taken for a mark.
    s.Lines = QString::fromUtf8(R"(
var M: TMemoryStream; L: TStringList;
begin
  M := TMemoryStream.Create;
  L := TStringList.Create;
  try TFileStream.Create('%1', fmOpenRead).Free; except Log(LastException.Message); end;
  try TFileStream.Create('%1', fmOpenRead or fmShareDenyWrite).Free; except Log(LastException.Message); end;
  try TFileStream.Create('%2', fmOpenReadWrite).Free; except Log(LastException.Message); end;
  try M.LoadFromFile('%1'); except Log(LastException.Message); end;
  try L.LoadFromFile('%1'); except Log(LastException.Message); end;
  M.Free;
  L.Free;
end.)")
                  .arg(missing, noFolder)
                  .split(QLatin1Char('\n'));
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    ASSERT_TRUE(s.Execute()) << s.ErrorMsg.toStdString();
    const QString open = QStringLiteral("Не удалось открыть файл \"%1\": Нет такого файла или каталога.");
    // One entry for each try in the script, in order. The third is the stream on the path without
    // a folder; the last two come from the memory stream and the string list, which use the same
    // wording as the file streams.
    EXPECT_EQ(lg.log, (QStringList{open.arg(missing), open.arg(missing), open.arg(noFolder), open.arg(missing),
                                   open.arg(missing)}));
}

// A script's exception object answers a host's what() with its message as UTF-8, also after the
// script changed the message.
TEST(Runtime, ExceptionObjectWhatIsItsMessage) {
    TfsScript s(fsGlobalUnit());
    std::vector<std::string> whats;
    s.AddMethod(QStringLiteral("procedure What(E: Exception)"),
                [&whats](const Variant&, TfsClassVariable*, const QString&, TfsParams& p) {
                    // Unwraps the script's value to the host's exception object. A value that is
                    // no such object gives null, which is recorded as text instead of being
                    // dereferenced.
                    const auto* e = ObjectOf<rtl::Exception>(p[0]);
                    // The text is copied into a std::string at once, so the later change of the
                    // message cannot alter what the first call recorded.
                    whats.push_back(e ? e->what() : "no object");
                    return Variant();
                });
    // The exception is created but not raised, so the script has to free it itself. Both calls of
    // What get the same object, and the second must see the new message and not a text stored at
    // creation.
    s.Lines = QStringLiteral("var E: Exception;\nbegin\n  E := EConvertError.Create('Ошибка 1');\n  What(E);\n"
                             "  E.Message := 'вторая';\n  What(E);\n  E.Free;\nend.")
                  .split(u'\n');
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    s.Execute();
    EXPECT_EQ(whats, (std::vector<std::string>{"Ошибка 1", "вторая"}));
}
