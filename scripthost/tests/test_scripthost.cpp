// The global interpreter's module cache: what is read when, and what the
// interpreter holds after each load and reset.
#include "scripthost/Fm_Compiler.h"

#include "rtl/Exception.h"
#include "rtl/Variant.h"
#include "script/fsScript.h"
#include "rtl/SysUtils.h"
#include "support/Un_Exception.h"
#include "support/Un_FsRtti.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

using brisca::fsScript;
using brisca::fsScriptLoadFromFile;
using brisca::fsScriptReset;
using brisca::ScriptHostState;

namespace {

// Each test starts from a reset host state and its own temporary directory, so the FileReads
// values checked below are absolute counts since SetUp, not differences. The tests write modules
// through a separate script object and then load them into the shared interpreter behind
// fsScript().
class ScriptHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp makes the framework skip the test body, so no test runs without
        // a usable directory.
        ASSERT_TRUE(dir.isValid());
        brisca::ResetScriptHostState();
    }
    // TearDown runs before the members are destroyed, so the host lets go of its module while the
    // directory still exists.
    void TearDown() override { brisca::ResetScriptHostState(); }

    // Compiles a module whose function Next counts up from start.
    QString compile(const QString& name, int start) {
        const QString path = dir.filePath(name);
        // A local script does the compiling, so writing a module neither touches the global
        // interpreter nor adds to FileReads. N starts at 0, so the first Next returns start + 1: a
        // start of 100 gives 101, then 102. The returned path is the exact text the tests later
        // use as the cache key.
        fs::TfsScript s(fs::fsGlobalUnit());
        s.Lines = QStringLiteral("var N: Integer;\n"
                                 "function Next: Integer;\n"
                                 "begin\n  N := N + 1;\n  Result := N + %1;\nend;\n"
                                 "begin\nend.")
                      .arg(start)
                      .split(u'\n');
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(s.Compile(path)) << s.ErrorMsg.toStdString();
        return path;
    }
    // Every call advances N in the loaded module, so the order and number of calls decide what
    // later expectations see. It goes straight to the engine, not through the host's
    // fsScriptCallFunction.
    static long long next() { return fsScript()->CallFunction(QStringLiteral("Next"), rtl::VarArrayOf({})).ToInt64(); }

    QTemporaryDir dir;
};

TEST_F(ScriptHostTest, SameNameIsServedFromMemoryWithFreshVariables) {
    const QString m = compile(QStringLiteral("a.pfe"), 0);
    EXPECT_TRUE(fsScriptLoadFromFile(m));
    EXPECT_EQ(next(), 1);
    EXPECT_EQ(next(), 2);
    EXPECT_TRUE(fsScriptLoadFromFile(m));
    EXPECT_EQ(ScriptHostState().FileReads, 1);
    EXPECT_EQ(next(), 1) << "a load from the cache starts from fresh variables";
    // Leaves N at 2, so without the reset below the following call would return 3 instead of 1.
    next();
    fsScriptReset();
    EXPECT_EQ(next(), 1);
    EXPECT_EQ(ScriptHostState().FileReads, 1);
}

TEST_F(ScriptHostTest, RecompiledModuleIsReadAgain) {
    const QString m = compile(QStringLiteral("a.pfe"), 0);
    ASSERT_TRUE(fsScriptLoadFromFile(m));
    EXPECT_EQ(next(), 1);
    // compiled anew under the same name: another size or another time
    QThread::msleep(20);
    // The path is the same, so the result is not needed. The different start tells the two builds
    // apart: a stale copy with fresh variables would return 1, the new one returns 0 + 1 + 100 =
    // 101.
    compile(QStringLiteral("a.pfe"), 100);
    ASSERT_TRUE(fsScriptLoadFromFile(m));
    EXPECT_EQ(ScriptHostState().FileReads, 2);
    EXPECT_EQ(next(), 101);
}

// The cache compares names as text and does not resolve them. Both spellings reach one file on
// disk, yet the second load counts as a second read and its spelling becomes the stored FileName.
TEST_F(ScriptHostTest, OtherSpellingOfTheNameIsAnotherKey) {
    const QString m = compile(QStringLiteral("a.pfe"), 0);
    ASSERT_TRUE(fsScriptLoadFromFile(m));
    ASSERT_TRUE(fsScriptLoadFromFile(dir.path() + QStringLiteral("/./a.pfe")));
    EXPECT_EQ(ScriptHostState().FileReads, 2);
    EXPECT_EQ(ScriptHostState().FileName, dir.path() + QStringLiteral("/./a.pfe"));
}

// Loading an empty name returns False, drops the cached bytes and clears the interpreter. It does
// not count as a read, so the total is 2 after the module is loaded again.
TEST_F(ScriptHostTest, EmptyNameForgetsTheModule) {
    const QString m = compile(QStringLiteral("a.pfe"), 0);
    ASSERT_TRUE(fsScriptLoadFromFile(m));
    EXPECT_FALSE(fsScriptLoadFromFile(QString()));
    EXPECT_TRUE(ScriptHostState().Stream.isEmpty());
    EXPECT_FALSE(fsScript()->FindLocal(QStringLiteral("Next")));
    EXPECT_NO_THROW(fsScriptReset()); // nothing cached: only clears
    ASSERT_TRUE(fsScriptLoadFromFile(m));
    EXPECT_EQ(ScriptHostState().FileReads, 2);
}

// A failed load still remembers the name. Repeating it returns True with no module loaded, so True
// alone does not prove that Next exists. Once the file appears, the same name does read it, and
// Next gives 0 + 1 + 5 = 6.
TEST_F(ScriptHostTest, MissingFileThenSameNameThenFileAppears) {
    const QString m = dir.filePath(QStringLiteral("late.pfe"));
    EXPECT_FALSE(fsScriptLoadFromFile(m));
    EXPECT_EQ(ScriptHostState().FileName, m);
    EXPECT_TRUE(fsScriptLoadFromFile(m)) << "the same missing name only clears";
    EXPECT_FALSE(fsScript()->FindLocal(QStringLiteral("Next")));
    compile(QStringLiteral("late.pfe"), 5);
    EXPECT_TRUE(fsScriptLoadFromFile(m));
    EXPECT_EQ(next(), 6);
}

TEST_F(ScriptHostTest, RejectedModuleNamesTheFileAndEmptiesTheCache) {
    const QString good = compile(QStringLiteral("good.pfe"), 0);
    // A good module goes in first, so the empty stream and the missing Next checked at the end
    // show that the refusal cleared something.
    ASSERT_TRUE(fsScriptLoadFromFile(good));
    const QString bad = dir.filePath(QStringLiteral("Bad Name.PFE"));
    {
        // The inner block closes the file, which flushes the text to disk before the load reads
        // it.
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a module at all");
    }
    try {
        fsScriptLoadFromFile(bad);
        FAIL() << "a corrupt module must be refused";
    } catch (const rtl::Exception& e) {
        // Just the start of the message is compared, up to the line break; the engine's own reason
        // follows it. The name has a space and capitals and must appear unchanged.
        EXPECT_TRUE(
            e.Message().startsWith(QStringLiteral("Сбой анализа кода скрипта: ") + bad + QStringLiteral(".\r\n")))
            << e.Message().toStdString();
    }
    EXPECT_EQ(ScriptHostState().FileName, bad);
    EXPECT_TRUE(ScriptHostState().Stream.isEmpty());
    EXPECT_FALSE(fsScript()->FindLocal(QStringLiteral("Next")));
    EXPECT_NO_THROW(fsScriptReset());
}

// A module built against a name the program no longer gives its scripts: the engine's refusal is
// said in Russian after the file's name.
TEST_F(ScriptHostTest, AModuleTheEngineRefusesIsSaidInRussian) {
    fs::TfsScript* global = fs::fsGlobalUnit();
    // The address of owner serves as a tag, its value is unused. Items added while AddedBy holds
    // it can be taken out together by RemoveItems; AddedBy is set back to null so that later
    // additions do not carry the tag.
    int owner = 0;
    global->AddedBy = &owner;
    global->AddConst(QStringLiteral("GoneForTest"), QStringLiteral("Integer"), 7);
    global->AddedBy = nullptr;
    const QString path = dir.filePath(QStringLiteral("gone.pfe"));
    {
        fs::TfsScript s(global);
        s.Lines =
            QStringList{QStringLiteral("const K = GoneForTest + 1;"), QStringLiteral("begin"), QStringLiteral("end.")};
        ASSERT_TRUE(s.Compile(path)) << s.ErrorMsg.toStdString();
    }
    // The order matters: the constant must exist while the module is compiled and be gone before
    // it is loaded, so that the saved file names something the global unit no longer has.
    global->RemoveItems(&owner);
    try {
        fsScriptLoadFromFile(path);
        FAIL() << "a module naming a constant that is gone is refused";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Сбой анализа кода скрипта: %1.\r\n"
                                              "Неверный модуль скрипта: ожидается константное выражение")
                                   .arg(path))
            << e.Message().toStdString();
    }
}

// A routine of the module that the program no longer has is found missing when its line runs: a
// run-time error, said in Russian with its place; the script's own text stays the engine's.
TEST_F(ScriptHostTest, ARoutineThatIsGoneIsSaidInRussianWhenItsLineRuns) {
    fs::TfsScript* global = fs::fsGlobalUnit();
    int owner = 0;
    global->AddedBy = &owner;
    // The handler just has to exist for the compile to accept the call; the routine is removed
    // before the script runs.
    global->AddMethod(
        QStringLiteral("procedure GoneForTest"),
        [](const rtl::Variant&, fs::TfsClassVariable*, const QString&, fs::TfsParams&) { return rtl::Variant(); });
    global->AddedBy = nullptr;
    const QString path = dir.filePath(QStringLiteral("gone.pfe"));
    {
        fs::TfsScript s(global);
        s.Lines = QStringList{QStringLiteral("begin"), QStringLiteral("  GoneForTest;"), QStringLiteral("end.")};
        ASSERT_TRUE(s.Compile(path)) << s.ErrorMsg.toStdString();
    }
    global->RemoveItems(&owner);
    // Unlike a missing constant, a missing routine does not stop the load; the failure comes from
    // fsScriptExecute.
    ASSERT_TRUE(fsScriptLoadFromFile(path));
    try {
        brisca::fsScriptExecute();
        FAIL() << "the call of a routine that is gone fails";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Undeclared identifier: 'GoneForTest'"));
        // The place is that of the call: second line of the script, third column after two spaces
        // of indent.
        EXPECT_EQ(brisca::ScriptRuntimeErrorText(e.Message()),
                  QStringLiteral("Ошибка выполнения скрипта %1 (строка 2, позиция 3): необъявленный идентификатор "
                                 "'GoneForTest'")
                      .arg(path));
    }
}

TEST_F(ScriptHostTest, ErrorSourceReportsTheEngineStack) {
    brisca::InstallScriptErrorSource();
    // ASSERT, because the pointer is dereferenced below.
    ASSERT_NE(zembo::ScriptErrorSource(), nullptr);
    fs::TfsScript s(fs::fsGlobalUnit());
    s.Lines = QStringList{QStringLiteral("begin"), QStringLiteral("  raise Exception.Create('boom');"),
                          QStringLiteral("end.")};
    ASSERT_TRUE(s.Compile());
    // The failing script is a local one, so the error source is shown to report errors from
    // scripts other than the global interpreter.
    EXPECT_THROW(s.Execute(), std::exception);
    EXPECT_EQ(zembo::ScriptErrorSource()->LastExceptionMessage(), QStringLiteral("boom"));
    const QStringList stack = zembo::ScriptErrorSource()->ListStack();
    ASSERT_GE(stack.size(), 2);
    EXPECT_EQ(stack[0], QStringLiteral("2:3"));
    // The error source is process-wide, so it is removed here to keep it from reaching later
    // tests.
    zembo::SetScriptErrorSource(nullptr);
}

// The host's top-level calls give the start-up number and date formats back when they end,
// returning or raising; a host call made while a script runs leaves the script's own choice.
TEST_F(ScriptHostTest, TopLevelCallsRestoreTheFormatSettings) {
    zembo::RegisterScriptUnits();
    fs::TfsScript host(fs::fsGlobalUnit());
    int depthInside = -1;
    // Stands for a host call made while a script runs. It records the scope depth, opens and
    // closes an inner scope, then formats 1.5. The result is "1,5" if the script's comma survived
    // the inner scope; had that scope restored the start-up settings, their separator would appear
    // instead.
    host.AddMethod(QStringLiteral("function Nested: String"),
                   [&](const fs::Variant&, fs::TfsClassVariable*, const QString&, fs::TfsParams&) {
                       depthInside = zembo::TScriptCallScope::Depth();
                       { zembo::TScriptCallScope inner; }
                       return fs::Variant(rtl::FloatToStr(1.5));
                   });
    // The global interpreter needs host as its parent to find Nested when the module is loaded,
    // just as the compiling script does below.
    fsScript()->SetParent(&host);
    const QString module = dir.filePath(QStringLiteral("fmt.pfe"));
    {
        fs::TfsScript s(fs::fsGlobalUnit());
        s.SetParent(&host);
        // SetComma changes all three settings before calling Nested, and raises afterwards if
        // asked, so the failing case also leaves changed formats to restore. The main block calls
        // it too, which takes plain execution along the same path.
        s.Lines = QStringLiteral("var Seen: String;\n"
                                 "function SetComma(Fail: Boolean): String;\n"
                                 "begin\n"
                                 "  DecimalSeparator(','); ShortDateFormat('yyyy/mm/dd'); DateSeparator('/');\n"
                                 "  Seen := Nested;\n"
                                 "  if Fail then raise Exception.Create('stop');\n"
                                 "  Result := Seen;\n"
                                 "end;\n"
                                 "begin\n  SetComma(False);\nend.")
                      .split(u'\n');
        ASSERT_TRUE(s.Compile(module)) << s.ErrorMsg.toStdString();
    }
    ASSERT_TRUE(fsScriptLoadFromFile(module));
    // A copy taken before the calls, so later changes to the live settings do not alter it.
    const rtl::TFormatSettings startUp = rtl::FormatSettings();
    // what the call returns (the script's own separator after the nested host call), or nullptr
    // when it raises
    struct Case {
        const char* what;
        std::function<rtl::Variant()> call;
        const char* result;
    } cases[] = {
        {"execute", [] { return rtl::Variant(brisca::fsScriptExecute()); }, "True"},
        {"call", [] { return brisca::fsScriptCallFunction(QStringLiteral("SetComma"), rtl::VarArrayOf({false})); },
         "1,5"},
        {"call that raises",
         [] { return brisca::fsScriptCallFunction(QStringLiteral("SetComma"), rtl::VarArrayOf({true})); }, nullptr},
        {"evaluate", [] { return brisca::fsScriptEvaluate(QStringLiteral("SetComma(False)")); }, "1,5"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so one that does not reach Nested cannot pass on the depth left
        // by the case before.
        depthInside = -1;
        if (!c.result)
            EXPECT_THROW(c.call(), std::exception) << c.what;
        else
            EXPECT_EQ(rtl::VarToStr(c.call()), QString::fromUtf8(c.result)) << c.what;
        // Depth 1 means just the top-level call's scope was open when Nested began; 0 afterwards
        // shows that it closed, also when the script raised.
        EXPECT_EQ(depthInside, 1) << c.what;
        EXPECT_EQ(zembo::TScriptCallScope::Depth(), 0) << c.what;
        EXPECT_EQ(rtl::FormatSettings().DecimalSeparator, startUp.DecimalSeparator) << c.what;
        EXPECT_EQ(rtl::FormatSettings().ShortDateFormat, startUp.ShortDateFormat) << c.what;
        EXPECT_EQ(rtl::FormatSettings().DateSeparator, startUp.DateSeparator) << c.what;
    }
    // host is a local object, so the global interpreter is given back its lasting parent before
    // host is destroyed.
    fsScript()->SetParent(fs::fsGlobalUnit());
    zembo::UnregisterScriptUnits();
}

} // namespace
