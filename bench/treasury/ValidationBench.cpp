// Validation of a data file whose records all fail, under one parent record at
// its top, at 10,000 and 100,000 failing lines (or the counts given): the time
// of validation and of the whole report (text and XML) per line, and the ratio
// of the large run to the small one per line. A report in time linear in the
// file keeps the ratio near 1.
//
//   bench_treasury_validation [small=10000] [large=100000] [--rounds=N]
//
// The XML report builds a document of about 15 nodes per failing line; with
// glibc's default trim and top pad, its per-line time at the large size grows
// by the allocator giving memory back and faulting it in again (not by any
// search). GLIBC_TUNABLES=glibc.malloc.trim_threshold=4294967296:
// glibc.malloc.top_pad=268435456 shows the report's own cost alone.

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

// Seconds to validate, to render the text report and to render the XML report.
struct Times {
    double validate = 0, text = 0, xml = 0;
    double total() const { return validate + text + xml; }
};

Times run(TSourceFile* schema, const QByteArray& text, int lines) {
    TFKFileData data(schema);
    QByteArray copy = text;
    QBuffer buf(&copy);
    buf.open(QIODevice::ReadOnly);
    data.LoadFromStream(&buf);
    Times t;
    t.validate = bench::Seconds([&] {
        if (data.Validate() || data.Errors()->Count() != lines) std::abort();
    });
    t.text = bench::Seconds([&] {
        if (data.Errors()->TextAsString().isEmpty()) std::abort();
    });
    t.xml = bench::Seconds([&] {
        if (data.Errors()->TextXml().isEmpty()) std::abort();
    });
    return t;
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
    std::vector<Times> ta, tb;
    for (int r = 0; r < rounds; ++r) {
        ta.push_back(run(schema, a, small));
        tb.push_back(run(schema, b, large));
    }
    const auto median = [](const std::vector<Times>& v, double Times::*part) {
        std::vector<double> x;
        for (const Times& t : v) x.push_back(t.*part);
        return bench::Median(x);
    };
    std::printf("all lines failing under one parent, median of %d rounds, us per line\n", rounds);
    std::printf("%-12s %12s %12s %8s\n", "step", "small", "large", "ratio");
    for (const auto& [name, part] : {std::pair{"validate", &Times::validate}, std::pair{"text report", &Times::text},
                                     std::pair{"xml report", &Times::xml}}) {
        const double pa = median(ta, part) / small * 1e6, pb = median(tb, part) / large * 1e6;
        std::printf("%-12s %12.2f %12.2f %8.2f\n", name, pa, pb, pb / pa);
    }
    std::printf("lines: small %d, large %d (per-line ratio 1 = linear; %.0f = quadratic)\n", small, large,
                double(large) / double(small));
    delete schema;
    return 0;
}
