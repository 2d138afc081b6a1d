// A headless debugger session the way the IDE drives it: the line hook pauses in a nested event
// loop; queued "user actions" inspect and resume. Breakpoints, step into, step over (by call
// depth), evaluation of a local, the call stack and terminate while paused.
#include "script/fsScript.h"

#include "rtl/Exception.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <deque>
#include <functional>
#include <gtest/gtest.h>

using namespace fs;

namespace {
class Debugger {
public:
    enum Mode { Run, StepInto, StepOver };
    Mode mode = Run;
    QSet<int> breakpoints;
    std::deque<std::function<void()>> actions; // what the "user" does at each pause, in order
    QStringList pauses;                        // row at each pause
    TfsScript* script = nullptr;
    QEventLoop* loop = nullptr;
    int overDepth = 0;

    void attach(TfsScript& s) {
        script = &s;
        s.OnRunLine = [this](TfsScript* sender, const QString& unit, const QString& pos) { onLine(sender, unit, pos); };
    }
    void resume(Mode m) {
        mode = m;
        overDepth = script->CallDepth();
        if (loop) loop->quit();
    }

private:
    void onLine(TfsScript* sender, const QString& unit, const QString& pos) {
        int row = fsPosToPoint(pos).y();
        bool pause = false;
        switch (mode) {
        case Run:
            pause = unit.isEmpty() && breakpoints.contains(row);
            break;
        case StepInto:
            pause = true;
            break;
        case StepOver:
            pause = sender->CallDepth() <= overDepth;
            break;
        }
        if (!pause) return;
        pauses << (unit.isEmpty() ? QString() : unit + QLatin1Char(':')) + QString::number(row);
        QEventLoop nested;
        loop = &nested;
        if (actions.empty()) {
            resume(Run);
            return;
        }
        auto act = actions.front();
        actions.pop_front();
        QTimer::singleShot(0, &nested, act); // the user's click arrives through the event loop
        nested.exec();
        loop = nullptr;
    }
};

QCoreApplication* app() {
    static int argc = 1;
    static char name[] = "script_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* a = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return a;
}
} // namespace

TEST(Debugger, BreakpointStepOverStepIntoEvaluateStackTerminate) {
    app();
    TfsScript s(fsGlobalUnit());
    QStringList log;
    addLog(s, log);
    s.Lines = QString::fromUtf8("function Square(x: Integer): Integer;\n" // 1
                                "var t: Integer;\n"                       // 2
                                "begin\n"                                 // 3
                                "  t := x * x;\n"                         // 4
                                "  Result := t;\n"                        // 5
                                "end;\n"                                  // 6
                                "var a, b: Integer;\n"                    // 7
                                "begin\n"                                 // 8
                                "  a := 3;\n"                             // 9
                                "  b := Square(a);\n"                     // 10
                                "  b := Square(b);\n"                     // 11
                                "  try\n"                                 // 12
                                "    Log(b);\n"                           // 13
                                "    Log('unreached');\n"                 // 14
                                "  finally\n"                             // 15
                                "    Log('cleanup');\n"                   // 16
                                "  end;\n"                                // 17
                                "end.")
                  .split(QLatin1Char('\n'));
    ASSERT_TRUE(s.Compile());
    Debugger dbg;
    dbg.attach(s);
    dbg.breakpoints = {10};
    QString evalT, evalArgs;
    QStringList stack;
    bool runningWhilePaused = false;
    dbg.actions = {
        // paused at the breakpoint on line 10: step over the call
        [&] {
            runningWhilePaused = s.Running();
            dbg.resume(Debugger::StepOver);
        },
        // at 11: step into Square
        [&] { dbg.resume(Debugger::StepInto); },
        // at Square's line 4: step once more
        [&] { dbg.resume(Debugger::StepInto); },
        // at line 5: look at a local and the parameter, read the stack, then run on
        [&] {
            evalT = rtl::VarToStr(s.Evaluate(QStringLiteral("t")));
            evalArgs = rtl::VarToStr(s.Evaluate(QStringLiteral("x + a")));
            stack = ListStack();
            dbg.breakpoints = {13}; // a breakpoint added during the pause counts
            dbg.resume(Debugger::Run);
        },
        // at line 13: stop the run
        [&] {
            s.Terminate();
            dbg.resume(Debugger::Run);
        },
    };
    MainUnitName = QStringLiteral("demo");
    EXPECT_FALSE(s.Execute());
    EXPECT_TRUE(runningWhilePaused);
    EXPECT_EQ(dbg.pauses, (QStringList{QStringLiteral("10"), QStringLiteral("11"), QStringLiteral("4"),
                                       QStringLiteral("5"), QStringLiteral("13")}));
    EXPECT_EQ(evalT, QStringLiteral("81"));
    EXPECT_EQ(evalArgs, QStringLiteral("12"));
    EXPECT_EQ(stack, (QStringList{QStringLiteral("11:3"), QStringLiteral("demo"), QStringLiteral("5:3"),
                                  QStringLiteral("demo")}));
    EXPECT_EQ(log, QStringList{QStringLiteral("cleanup")}); // finally ran, line 13 never ran
    EXPECT_TRUE(FsTerminated);
    EXPECT_FALSE(s.Running());
}
