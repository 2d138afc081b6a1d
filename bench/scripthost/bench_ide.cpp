// The script IDE's two speed figures, run outside ctest, offscreen (a Release
// build gives the real figures):
// - opening a 20,000-line script: an IDE page from its construction to its
//   first painted page with highlighting, against a bare QScintilla editor
//   with the same Pascal lexer that reads the same file and paints once, in
//   the same run. Sides alternate; medians of the runs. Target: at most 1.5x.
// - stepping: 1,000 Step Over commands through a loop that calls a routine,
//   each from the command to the next pause; the median and the mean are
//   printed (target: at most 5 ms each on average), beside the cost of one
//   line of the same loop run with no debugger for scale.
#include "bench/BenchTiming.h"
#include "scripthost/Fm_Compiler.h"
#include "scripthost/Fm_CompilerIde.h"
#include "scripthost/Fm_Editor.h"

#include "script/fsScript.h"

#include <Qsci/qscilexerpascal.h>
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using bench::Median;
using bench::Seconds;

// 20,000 lines of routines with every kind of token the lexer colours.
QByteArray BigScript() {
    QByteArray s = "{ generated }\nvar Total: Integer;\n";
    int lines = 2, n = 0;
    while (lines < 19990) {
        s += "function F" + QByteArray::number(n) + "(x: Integer): Integer; // routine " + QByteArray::number(n) +
             "\nvar s: String;\nbegin\n  s := 'text ' + IntToStr(x);\n  if x > 10 then\n    Result := x * 2.5\n"
             "  else\n    Result := x + $FF;\n  (* a comment *)\nend;\n\n";
        lines += 11;
        ++n;
    }
    s += "begin\n  Total := 0;\nend.\n";
    return s;
}

// The bare side does the same work with nothing of the IDE: one editor with the
// Pascal lexer, the same font and encoding, line numbers, the file read and
// shown, one paint.
double BareOpen(const QString& file) {
    return Seconds([&] {
        QsciScintilla e;
        QFont font(QStringLiteral("Courier New"));
        font.setStyleHint(QFont::Monospace);
        font.setPointSize(11);
        auto* lexer = new QsciLexerPascal(&e);
        lexer->setDefaultFont(font);
        lexer->setFont(font);
        e.setLexer(lexer);
        e.setUtf8(true);
        e.setMarginType(0, QsciScintilla::NumberMargin);
        e.setMarginWidth(0, QStringLiteral("00000"));
        e.resize(800, 600);
        e.show();
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) return;
        e.setText(QString::fromUtf8(f.readAll()));
        (void)e.viewport()->grab();
    });
}

double PageOpen(const QString& file) {
    return Seconds([&] {
        brisca::TFmEditor p;
        p.resize(800, 600);
        p.show();
        p.LoadFromFile(file);
        (void)p.Editor->viewport()->grab();
    });
}

void OpenBench(const QString& file) {
    std::vector<double> page, bare;
    BareOpen(file); // warms the font and file caches for both sides
    PageOpen(file);
    for (int run = 0; run < 41; ++run) {
        // the sides take turns at going first
        if (run % 2) {
            bare.push_back(BareOpen(file));
            page.push_back(PageOpen(file));
        } else {
            page.push_back(PageOpen(file));
            bare.push_back(BareOpen(file));
        }
    }
    const double b = Median(bare), p = Median(page);
    std::printf("open 20,000 lines: bare QScintilla %.4f s, IDE page %.4f s  (%.2fx, target at most 1.5x)\n", b, p,
                p / b);
}

const char* kLoop = "var k, i: Integer;\n"
                    "function Add(a, b: Integer): Integer;\n"
                    "begin\n"
                    "  Result := a + b;\n"
                    "end;\n"
                    "begin\n"
                    "  k := 0;\n"
                    "  for i := 1 to 2000 do\n"
                    "    k := Add(k, i);\n"
                    "end.\n";

void StepBench(const QString& dir) {
    const QString main = dir + QStringLiteral("/loop.pfs");
    {
        QFile f(main);
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(kLoop);
    }
    brisca::TFmCompiler ide;
    ide.show();
    ide.FileOpenOwner(main);
    ide.GetFmEditor()->ToggleBreakpoint(7);
    QAction* over = ide.Action(QStringLiteral("aRunStepOver"));
    std::vector<double> steps;
    Clock::time_point given;
    int left = 1000;
    QObject::connect(&ide, &brisca::TFmCompiler::Paused, &ide, [&] {
        if (left < 1000) steps.push_back(std::chrono::duration<double>(Clock::now() - given).count());
        QTimer::singleShot(0, &ide, [&] {
            given = Clock::now();
            if (left-- > 0)
                ide.aRunRunExecute(over);
            else
                ide.aRunStopExecute();
        });
    });
    ide.aRunRunExecute(ide.Action(QStringLiteral("aRunRun")));
    QObject::disconnect(&ide, &brisca::TFmCompiler::Paused, nullptr, nullptr);
    double sum = 0;
    for (double s : steps) sum += s;

    // the same loop with no debugger: the cost of one line, for scale
    fs::TfsScript* s = brisca::fsScript();
    s->OnRunLine = nullptr;
    std::vector<double> plain;
    for (int run = 0; run < 5; ++run) plain.push_back(Seconds([&] { s->Execute(); }));
    std::printf("step over: %zu steps, median %.3f ms, mean %.3f ms (target at most 5 ms on average); "
                "a line with no debugger %.5f ms\n",
                steps.size(), Median(steps) * 1e3, sum / double(steps.size()) * 1e3, Median(plain) / 4001 * 1e3);
    ide.GetFmEditor()->SetModified(false);
}

} // namespace

constexpr const char* kUsage = "usage: bench_ide\nOpening a 20,000-line script in the IDE and stepping through one, against bare editors.\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {});
    QTemporaryDir tmp;
    // the IDE keeps its file set in the registry store: a private one here
    qputenv("QIM_REGISTRY_FILE", QFile::encodeName(tmp.filePath(QStringLiteral("registry.xml"))));
    QApplication app(argc, argv);
    const QString file = tmp.filePath(QStringLiteral("big.pfs"));
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(BigScript());
    }
    OpenBench(file);
    StepBench(tmp.path());
    return 0;
}
