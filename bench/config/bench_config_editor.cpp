// Opening a configuration of 5,000 parameters in the editor frame: time to
// the first painted inspector (the frame's load, rows and one paint) against
// loading the same file into the model alone, in the same run; then a scroll
// through every page with a paint per page (reported, no target). Target:
// the first paint in at most 3x the model's load. Sides alternate; medians
// of the runs. Run outside ctest, offscreen (a Release build gives the real
// figures).
#include "bench/BenchTiming.h"
#include "config/Frame_CustomConfigEditor.h"

#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using bench::Median;
using bench::Seconds;

// 100 groups of 49 parameters of every type: 5,000 rows once expanded.
QByteArray Configuration() {
    QByteArray x = "<ROOT Version=\"2.0\">";
    const char* types[] = {"0", "1", "2", "3", "4", "0", "7"};
    for (int g = 0; g < 100; ++g) {
        x += "<NODE name=\"Группа " + QByteArray::number(g) + "\" type=\"0\" note=\"\" value=\"\" comment=\"\" id=\"G" +
             QByteArray::number(g) + "\">";
        for (int i = 0; i < 49; ++i) {
            const char* t = types[i % 7];
            x += "<NODE name=\"Параметр " + QByteArray::number(g) + "." + QByteArray::number(i) + "\" type=\"" + t +
                 "\" note=\"Описание параметра\" value=\"Значение " + QByteArray::number(i) + "\" comment=\"\" id=\"P" +
                 QByteArray::number(g * 100 + i) + "\" default=\"Да\"" +
                 (t[0] == '2' ? " listex=\"A&amp;0x13;&amp;0x10;B&amp;0x13;&amp;0x10;\"" : "") + "/>";
        }
        x += "</NODE>";
    }
    return x + "</ROOT>";
}

} // namespace

constexpr const char* kUsage = "usage: bench_config_editor\nA configuration of 5,000 parameters opened in the editor frame against the model alone.\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {});
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("big.cfg"));
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(Configuration());
    }
    std::vector<double> model, editor, scroll;
    int rows = 0, pages = 0;
    for (int run = 0; run < 7; ++run) {
        model.push_back(Seconds([&] {
            dorvex::TConfig c;
            c.LoadFromFile(file, dorvex::TCfgLoadMode::Editor);
        }));
        dorvex::TCustomConfigEditorFrame frame;
        frame.resize(600, 800);
        frame.show();
        editor.push_back(Seconds([&] {
            frame.Load(file);
            (void)frame.Inspector()->Grid()->viewport()->grab();
        }));
        // every group expanded: all rows shown
        for (auto* item : frame.Config()->ShowItems()) item->SetExpanded(true);
        frame.Update();
        rows = frame.Inspector()->ItemsCount();
        QScrollBar* bar = frame.Inspector()->Grid()->verticalScrollBar();
        pages = 0;
        scroll.push_back(Seconds([&] {
            for (int v = 0; v <= bar->maximum(); v += bar->pageStep()) {
                bar->setValue(v);
                ++pages;
                (void)frame.Inspector()->Grid()->viewport()->grab();
            }
        }));
    }
    const double m = Median(model), e = Median(editor);
    std::printf("rows %d, pages %d\nmodel load      %.4f s\nfirst paint     %.4f s  (%.2fx, target at most 3x)\n"
                "scroll all rows %.4f s\n",
                rows, pages, m, e, e / m, Median(scroll));
    return 0;
}
