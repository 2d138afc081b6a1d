// The configuration editor frame at three sizes growing tenfold
// (--params=N, the smallest: 2000 parameters in groups of 100, every group
// expanded): the first paint after the load against loading the same file
// into the model alone, and 1,000 values set by name (every tenth parameter
// of the file, by caption and by id, through SetParamValue, the grid shown)
// against the model's own setting of the same values by name. Growth per
// step of each (target at most 13x per 10x) and the ratios. Run outside
// ctest, offscreen (a Release build gives the real figures).
#include "bench/BenchTiming.h"
#include "config/Frame_CommonInspector.h"
#include "config/Frame_CustomConfigEditor.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QByteArray Configuration(int params) {
    QByteArray x = "<ROOT Version=\"2.0\">";
    for (int g = 0; g * 100 < params; ++g) {
        x += "<NODE name=\"Группа " + QByteArray::number(g) + "\" type=\"0\" value=\"\" id=\"G" +
             QByteArray::number(g) + "\">";
        for (int i = 0; i < 100 && g * 100 + i < params; ++i)
            x += "<NODE name=\"Параметр " + QByteArray::number(g * 100 + i) +
                 "\" type=\"0\" note=\"\" value=\"Значение\" id=\"P" + QByteArray::number(g * 100 + i) + "\"/>";
        x += "</NODE>";
    }
    return x + "</ROOT>";
}

QString Name(int k, int params) {
    const int p = int((long long)k * params / 1000);
    return k % 2 ? QStringLiteral("P%1").arg(p) : QStringLiteral("Параметр %1").arg(p);
}

} // namespace

constexpr const char* kUsage = "usage: bench_config_set [--params=N] [--runs=N]\n"
                               "The editor frame's first paint and 1,000 sets by name at N, 10N, 100N parameters "
                               "(2000); --runs: timed runs (3).\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {"--params=N", "--runs=N"});
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::PinToOneCpu();
    const int first = bench::IntFlag(argc, argv, "--params", 2000);
    const int runs = bench::IntFlag(argc, argv, "--runs", 3);
    QTemporaryDir tmp;
    std::printf("%9s %10s %10s %7s %7s %10s %10s %7s %7s\n", "params", "paint s", "model s", "ratio", "growth",
                "sets ms", "model ms", "ratio", "growth");
    double lastPaint = 0, lastSets = 0;
    bool ok = true;
    for (int step = 0, n = first; step < 3; ++step, n *= 10) {
        const QString file = tmp.filePath(QStringLiteral("c%1.cfg").arg(n));
        {
            QFile f(file);
            if (!f.open(QIODevice::WriteOnly)) return 1;
            f.write(Configuration(n));
        }
        std::vector<double> paint, model, sets, modelSets;
        for (int run = 0; run < runs; ++run) {
            dorvex::TConfig c;
            model.push_back(bench::Seconds([&] { c.LoadFromFile(file, dorvex::TCfgLoadMode::Editor); }));
            modelSets.push_back(bench::Seconds([&] {
                for (int k = 0; k < 1000; ++k)
                    if (dorvex::TCfgItem* it = c.ItemOfCaptionOrID(Name(k, n))) it->SetValue(QString::number(k));
            }));
            dorvex::TCustomConfigEditorFrame frame;
            frame.resize(600, 800);
            frame.show();
            paint.push_back(bench::Seconds([&] {
                frame.Load(file);
                for (auto* item : frame.Config()->ShowItems()) item->SetExpanded(true);
                frame.Update();
                (void)frame.Inspector()->Grid()->viewport()->grab();
            }));
            sets.push_back(bench::Seconds([&] {
                for (int k = 0; k < 1000; ++k) frame.SetParamValue(Name(k, n), QString::number(k));
                (void)frame.Inspector()->Grid()->viewport()->grab();
            }));
        }
        const double p = bench::Median(paint), m = bench::Median(model), s = bench::Median(sets),
                     ms = bench::Median(modelSets);
        std::printf("%9d %10.3f %10.3f %7.2f", n, p, m, p / m);
        if (step > 0) {
            std::printf(" %7.2f", p / lastPaint);
            ok = ok && p / lastPaint <= 13;
        } else
            std::printf(" %7s", "");
        std::printf(" %10.2f %10.2f %7.2f", s * 1000, ms * 1000, s / ms);
        if (step > 0) {
            std::printf(" %7.2f", s / lastSets);
            ok = ok && s / lastSets <= 13;
        }
        std::printf("\n");
        std::fflush(stdout);
        lastPaint = p;
        lastSets = s;
    }
    std::printf("%s\n", ok ? "growth within 13x per 10x" : "growth OVER 13x per 10x");
    return ok ? 0 : 1;
}
