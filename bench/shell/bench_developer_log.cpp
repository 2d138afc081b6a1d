// The developer log taking entries one by one, shown on its page (offscreen),
// at three sizes growing tenfold (--entries=N, the smallest: 2000; every
// hundredth entry an event-loop turn, every fiftieth a wide line), against
// the best plain way: the same lines appended to a bare read-only plain-text
// widget of the same settings with no line limit (it keeps every line). The
// log keeps exactly its last 5000 lines. Pinned to one CPU; the sides
// alternate, medians of --rounds (3). Target: at most 1.5x the bare widget
// (the growth per size step is printed: the bare widget's grows with the
// lines it keeps, the log's past its limit with the document's own upkeep).
#include "bench/BenchTiming.h"
#include "exchange/shell/Form_DebugInfo.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabWidget>

#include <cstdio>
#include <vector>

namespace {

QString Line(int i) {
    return QStringLiteral("Выборка документов: %1 ").arg(i) + QString(i % 50 == 0 ? 300 : 20, u'x');
}

} // namespace

constexpr const char* kUsage = "usage: bench_developer_log [--entries=N] [--rounds=N]\n"
                               "N, 10N and 100N entries into the developer log (2000) against a bare plain-text "
                               "widget; --rounds: timed rounds (3).\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {"--entries=N", "--rounds=N"});
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::PinToOneCpu();
    const int first = bench::IntFlag(argc, argv, "--entries", 2000);
    const int rounds = bench::IntFlag(argc, argv, "--rounds", 3);
    qimexch::TDebugInfoForm::SetDeveloperAllowed(true);
    qimexch::TDebugInfoForm::InitialDebugInfo();
    qimexch::TDebugInfoForm* form = qimexch::TDebugInfoForm::Instance();
    form->resize(800, 600);
    form->show();
    QPlainTextEdit* memo = form->MemoLog;
    if (auto* tabs = form->findChild<QTabWidget*>()) tabs->setCurrentWidget(memo->parentWidget());
    QPlainTextEdit bare;
    bare.setReadOnly(true);
    bare.setUndoRedoEnabled(false);
    bare.setLineWrapMode(QPlainTextEdit::NoWrap);
    bare.setFont(memo->font());
    bare.resize(memo->size());
    bare.show();
    std::printf("%10s %10s %10s %8s %8s %8s\n", "entries", "log ms", "bare ms", "ratio", "growth", "lines");
    double last = 0;
    bool ok = true;
    for (int step = 0, n = first; step < 3; ++step, n *= 10) {
        const auto [log, plain] = bench::Alternate(
            rounds,
            [&] {
                for (int i = 0; i < n; ++i) {
                    qimexch::TDebugInfoForm::AddInfo(nullptr, Line(i), false);
                    if (i % 100 == 0) app.processEvents();
                }
                app.processEvents();
            },
            [&] {
                for (int i = 0; i < n; ++i) {
                    bare.appendPlainText(QStringLiteral("2026/03/04  05:06:07: ") + Line(i));
                    bare.verticalScrollBar()->setValue(bare.verticalScrollBar()->maximum());
                    if (i % 100 == 0) app.processEvents();
                }
                app.processEvents();
            },
            [&] { memo->clear(); }, [&] { bare.clear(); });
        std::printf("%10d %10.1f %10.1f %8.2f", n, log * 1000, plain * 1000, log / plain);
        if (step > 0) {
            std::printf(" %8.2f", log / last);
        } else
            std::printf(" %8s", "");
        std::printf(" %8d\n", memo->document()->blockCount());
        std::fflush(stdout);
        ok = ok && log / plain <= 1.5;
        last = log;
    }
    std::printf("%s\n", ok ? "within the targets" : "OVER a target");
    qimexch::TDebugInfoForm::FreeDebugInfo();
    return ok ? 0 : 1;
}
