// Validation of a data file whose records all fail, under one parent record at
// its top, at 10,000 and 100,000 failing lines (or the counts given): the time
// of validation and of the whole report (text and XML) per line, and the ratio
// of the large run to the small one per line. A report in time linear in the
// file keeps the ratio near 1.
//
//   bench_treasury_validation [small=10000] [large=100000] [--rounds=N]

#include "QimLib/FK_Definition.h"

#include <QByteArray>
#include <QBuffer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/BenchTiming.h"

using namespace qimlib;

namespace {

const char* const kUsage = "usage: bench_treasury_validation [small=10000] [large=100000] [--rounds=N]\n";

// A header, then one request per line, each with a value its pattern refuses.
TSourceFile* makeSchema() {
    auto* schema = new TSourceFile;
    auto* fk = new TSourceSection;
    fk->Caption = QStringLiteral("FK");
    fk->Annotation = QStringLiteral("Заголовок %VER%");
    auto* ver = new TSourceElement;
    ver->Caption = QStringLiteral("VER");
    fk->Add(ver);
    schema->Add(fk);
    auto* zr = new TSourceSection;
    zr->Caption = QStringLiteral("ZR");
    zr->Parent = QStringLiteral("FK");
    zr->Annotation = QStringLiteral("Заявка %NUM%");
    auto* num = new TSourceElement;
    num->Caption = QStringLiteral("NUM");
    num->Annotation = QStringLiteral("Номер");
    num->Pattern = QStringLiteral("^\\d+$");
    num->PatternText = QStringLiteral("Только цифры");
    zr->Add(num);
    schema->Add(zr);
    return schema;
}

QByteArray makeText(int lines) {
    QByteArray text("FK|V1|\r\n");
    text.reserve(lines * 16);
    for (int i = 0; i < lines; ++i) text += "ZR|x" + QByteArray::number(i) + "|\r\n";
    return text;
}

// Seconds to validate and render both reports.
double run(TSourceFile* schema, const QByteArray& text, int lines) {
    TFKFileData data(schema);
    QByteArray copy = text;
    QBuffer buf(&copy);
    buf.open(QIODevice::ReadOnly);
    data.LoadFromStream(&buf);
    return bench::Seconds([&] {
        if (data.Validate() || data.Errors()->Count() != lines) std::abort();
        const qsizetype n = data.Errors()->TextAsString().size() + data.Errors()->TextXml().size();
        if (n == 0) std::abort();
    });
}

} // namespace

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {"--rounds=N"}, bench::IsCount);
    std::vector<int> counts;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::atoi(argv[i] + 9);
        else
            counts.push_back(std::atoi(argv[i]));
    }
    const int small = counts.size() > 0 ? counts[0] : 10000;
    const int large = counts.size() > 1 ? counts[1] : 100000;
    bench::PinToOneCpu();
    TSourceFile* schema = makeSchema();
    const QByteArray a = makeText(small), b = makeText(large);
    std::vector<double> ta, tb;
    for (int r = 0; r < rounds; ++r) {
        ta.push_back(run(schema, a, small));
        tb.push_back(run(schema, b, large));
    }
    const double pa = bench::Median(ta) / small, pb = bench::Median(tb) / large;
    std::printf("validation + reports, all lines failing under one parent (median of %d rounds)\n", rounds);
    std::printf("%9d lines: %8.3f s  %7.2f us/line\n", small, bench::Median(ta), pa * 1e6);
    std::printf("%9d lines: %8.3f s  %7.2f us/line\n", large, bench::Median(tb), pb * 1e6);
    std::printf("per-line ratio large/small: %.2f (1 = linear; %.0f = quadratic)\n", pb / pa,
                double(large) / double(small));
    delete schema;
    return 0;
}
