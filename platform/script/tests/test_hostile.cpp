// Generated hostile sources: deep nesting of every construct, long chains and huge literals end
// with a positioned error (or run), on a thread with a 1 MB stack as on the main thread; nesting
// limits follow from the real stack, not from fixed counts. How long a refusal takes is measured
// in bench/script against reading the source's tokens (QIM_HOSTILE_TIMES prints the times here).
#include "script/fsCompiler.h"
#include "script/fsScript.h"

#include "TestUtil.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

using namespace fs;

namespace {

QString repeat(const QString& s, int n) { return s.repeated(n); }

struct Outcome {
    bool compiled = false;
    QString msg, pos;
    qint64 ms = 0;
};

// Compiles (and runs, when it compiles) on a thread with the given stack size.
Outcome compileOn(const QString& src, uint stackBytes) {
    Outcome o;
    QThread* t = QThread::create([&] {
        QElapsedTimer timer;
        timer.start();
        TfsScript s(fsGlobalUnit());
        s.Lines = QStringList{src};
        o.compiled = s.Compile();
        o.msg = s.ErrorMsg;
        o.pos = s.ErrorPos;
        if (o.compiled) {
            try {
                s.Execute();
            } catch (const std::exception&) { o.msg = s.ErrorMsg; }
        }
        o.ms = timer.elapsed();
    });
    t->setStackSize(stackBytes);
    t->start();
    t->wait();
    delete t;
    return o;
}

const int kDeep = 100000;


} // namespace

TEST(Hostile, DeepNestingEndsWithAPositionedError) {
    const struct {
        const char* what;
        QString src;
        const char* message;  // start of the expected message
        bool bigStack = true; // also on an 8 MB stack
    } cases[] = {
        {"routines", repeat(QStringLiteral("procedure P; "), kDeep) + QStringLiteral("begin end. "),
         "Routine declaration nested too deeply"},
        {"blocks",
         QStringLiteral("begin ") + repeat(QStringLiteral("begin "), kDeep) + repeat(QStringLiteral("end; "), kDeep) +
             QStringLiteral("end."),
         "Statement nested too deeply"},
        {"ifs",
         QStringLiteral("var x: Integer; begin ") + repeat(QStringLiteral("if x = 0 then "), kDeep) +
             QStringLiteral("x := 1; end."),
         "nested too deeply"},
        {"parentheses",
         QStringLiteral("var x: Integer; begin x := ") + repeat(QStringLiteral("("), kDeep) + QStringLiteral("1") +
             repeat(QStringLiteral(")"), kDeep) + QStringLiteral("; end."),
         "Expression nested too deeply"},
        {"records",
         QStringLiteral("type T = ") + repeat(QStringLiteral("record a: "), kDeep) + QStringLiteral("Integer") +
             repeat(QStringLiteral("; end"), kDeep) + QStringLiteral("; begin end."),
         "Type nested too deeply"},
        {"else-if chain",
         QStringLiteral("var x: Integer; begin ") +
             [] {
                 QString s;
                 for (int k = 0; k < kDeep; ++k) s += QStringLiteral("if x = %1 then x := 1 else ").arg(k);
                 return s;
             }() +
             QStringLiteral("x := 2; end."),
         "nested too deeply"},
    };
    for (const auto& c : cases) {
        for (uint stack : {1u << 20, 8u << 20}) {
            if (stack > (1u << 20) && !c.bigStack) continue;
            const unsigned long long refusalsBefore = StackRefusals();
            Outcome o = compileOn(c.src, stack);
            EXPECT_FALSE(o.compiled) << c.what;
            // refused once, where the stack ended: not again for each header or statement after it
            EXPECT_EQ(StackRefusals() - refusalsBefore, 1u) << c.what;
            EXPECT_TRUE(o.msg.contains(QString::fromUtf8(c.message))) << c.what << ": " << o.msg.toStdString();
            EXPECT_TRUE(o.pos.contains(QLatin1Char(':'))) << c.what;
            if (qEnvironmentVariableIsSet("QIM_HOSTILE_TIMES")) qInfo("%s %u: %lld ms", c.what, stack, o.ms);
        }
    }
}

TEST(Hostile, ValidProgramsWithinTheStackRun) {
    // 1,000 else-if branches and 20,000 levels of script recursion are ordinary programs
    QString chain;
    for (int k = 0; k < 1000; ++k) chain += QStringLiteral("if x = %1 then y := %1 else ").arg(k);
    Outcome o = compileOn(QStringLiteral("var x, y: Integer; begin x := 998; ") + chain +
                              QStringLiteral("y := -1; if y <> 998 then raise Exception.Create('wrong'); end."),
                          8u << 20);
    EXPECT_TRUE(o.compiled) << o.msg.toStdString();
    EXPECT_TRUE(o.msg.isEmpty()) << o.msg.toStdString();
    o = compileOn(QStringLiteral("function Depth(n: Integer): Integer; begin if n = 0 then Result := 0 else "
                                 "Result := Depth(n - 1) + 1; end; begin if Depth(20000) <> 20000 then "
                                 "raise Exception.Create('wrong'); end."),
                  64u << 20);
    EXPECT_TRUE(o.compiled) << o.msg.toStdString();
    EXPECT_TRUE(o.msg.isEmpty()) << o.msg.toStdString();
    // 3,000 levels of nested routines, each calling a sibling declared further down whose nested
    // routines hold all the deeper levels
    const int levels = 3000;
    QString nested = QStringLiteral("var Count: Integer;\n");
    for (int k = 0; k < levels; ++k)
        nested += QStringLiteral("procedure P%1; procedure Call%1; begin Inner%1; end; procedure Inner%1;\n").arg(k);
    for (int k = levels - 1; k >= 0; --k)
        nested += QStringLiteral("begin Count := Count + 1; %1 end; begin Call%2; end;\n")
                      .arg(k + 1 < levels ? QStringLiteral("P%1;").arg(k + 1) : QString())
                      .arg(k);
    o = compileOn(nested +
                      QStringLiteral("begin P0; if Count <> %1 then raise Exception.Create('wrong'); end.").arg(levels),
                  64u << 20);
    EXPECT_TRUE(o.compiled) << o.msg.toStdString();
    EXPECT_TRUE(o.msg.isEmpty()) << o.msg.toStdString();
    // recursion without end stops with "Stack overflow" on a small stack too
    o = compileOn(QStringLiteral("procedure R; begin R; end; begin R; end."), 1u << 20);
    EXPECT_EQ(o.msg, QStringLiteral("Stack overflow"));
}

TEST(Hostile, MegabyteOperatorChains) {
    // 250,000 terms: an integer chain is refused with its position (its tree would be as deep as it
    // is long); a string chain is one flat concatenation and runs
    const QString terms = QStringLiteral("a") + repeat(QStringLiteral(" + a"), 250000);
    Outcome o = compileOn(QStringLiteral("var a, x: Integer; begin a := 1; x := ") + terms + QStringLiteral("; end."),
                          1u << 20);
    EXPECT_FALSE(o.compiled);
    EXPECT_TRUE(o.msg.startsWith(QStringLiteral("Expression too long: the stack allows"))) << o.msg.toStdString();
    EXPECT_TRUE(o.pos.startsWith(QStringLiteral("1:"))) << o.pos.toStdString();
    o = compileOn(QStringLiteral("var a, x: String; begin a := 'z'; x := ") + terms +
                      QStringLiteral("; if Length(x) <> 250001 then raise Exception.Create('wrong'); end."),
                  1u << 20);
    EXPECT_TRUE(o.compiled) << o.msg.toStdString();
    EXPECT_TRUE(o.msg.isEmpty()) << o.msg.toStdString();
    // chains within the limit run, nested in each other too
    o = compileOn(QStringLiteral("var a, x: Variant; begin a := 1; x := a") + repeat(QStringLiteral(" * a"), 2000) +
                      QStringLiteral(" + (a") + repeat(QStringLiteral(" - a"), 2000) +
                      QStringLiteral("); if x <> -1998 then raise Exception.Create('wrong'); end."),
                  1u << 20);
    EXPECT_TRUE(o.compiled) << o.msg.toStdString();
    EXPECT_TRUE(o.msg.isEmpty()) << o.msg.toStdString();
}

TEST(Hostile, HugeLiteralsCompile) {
    QString big(1 << 20, QLatin1Char('x'));
    Outcome o = compileOn(QStringLiteral("var s: String; begin s := '") + big +
                              QStringLiteral("'; if Length(s) <> 1048576 then raise Exception.Create('wrong'); end."),
                          1u << 20);
    EXPECT_TRUE(o.compiled) << o.msg.toStdString();
    EXPECT_TRUE(o.msg.isEmpty()) << o.msg.toStdString();
}

// The static-array cap counts every element of a type, through records and nesting: arrays of
// records of arrays, records of arrays, arrays of arrays past the cap are refused at compile time
// (an array of records of 808,000,000 elements took the machine's memory while it compiled); the
// same shapes within the cap compile and run.
TEST(Hostile, TheStaticArrayCapCountsThroughRecordsAndNesting) {
    const struct {
        const char* decl;
        bool fits;
    } cases[] = {
        {"type R = record A: array[0..9] of Integer; end; T = array[0..999999] of R;", false},
        {"type T = array[0..9] of record A, B: array[0..999999] of Integer end;", false},
        {"type T = array[0..99999] of array[0..99999] of record X: array[0..99] of Integer; end;", false},
        {"type R = record A, B: array[0..4999] of Integer; end; T = array[0..49] of R;", true},
        {"type T = array[0..999] of array[0..999] of Integer;", true},
    };
    for (const auto& c : cases) {
        const Outcome o = compileOn(QString::fromLatin1(c.decl) + QStringLiteral(" var V: T; begin end."), 8u << 20);
        EXPECT_EQ(o.compiled, c.fits) << c.decl << ": " << o.msg.toStdString();
        if (!c.fits) {
            EXPECT_EQ(o.msg, QStringLiteral("Array too large")) << c.decl;
        }
    }
    const Outcome rec = compileOn(QStringLiteral("type R = record A, B: array[0..999999] of Integer; end; var V: R; begin end."),
                                  8u << 20);
    EXPECT_FALSE(rec.compiled);
    EXPECT_EQ(rec.msg, QStringLiteral("Array too large"));
}
