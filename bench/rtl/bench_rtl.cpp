// Runtime layer costs against plain Qt/C++ baselines measured in the same
// run. Each pair is "<case>_rtl" and "<case>_base"; the ratio rtl/base is
// printed at the end.
#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"
#include "rtl/Variant.h"

#include <QDateTime>
#include <QVariant>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace rtl;

// Assigning one value over a vector of 1000: Variant against QVariant copies.
template <class V> static void CopyAssign(benchmark::State& st, const V& v) {
    std::vector<V> out(1000);
    for (auto _ : st) {
        for (auto& o : out) o = v;
        benchmark::DoNotOptimize(out.data());
    }
}

static void CopyInt_rtl(benchmark::State& st) { CopyAssign(st, Variant(42)); }
static void CopyInt_base(benchmark::State& st) { CopyAssign(st, QVariant(42)); }
static void CopyString_rtl(benchmark::State& st) { CopyAssign(st, Variant(QStringLiteral("some text"))); }
static void CopyString_base(benchmark::State& st) { CopyAssign(st, QVariant(QStringLiteral("some text"))); }

// Variant integer addition against QVariant unboxing, adding and reboxing.
static void AddInt_rtl(benchmark::State& st) {
    for (auto _ : st) {
        Variant s(0);
        for (int i = 0; i < 1000; ++i) s = VarBinaryOp(VarOp::Add, s, Variant(i));
        benchmark::DoNotOptimize(s);
    }
}
static void AddInt_base(benchmark::State& st) {
    for (auto _ : st) {
        QVariant s(0);
        for (int i = 0; i < 1000; ++i) s = QVariant(s.toInt() + QVariant(i).toInt());
        benchmark::DoNotOptimize(s);
    }
}

static void ArraySum_rtl(benchmark::State& st) {
    Variant a = VarArrayCreate({0, 999}, varVariant);
    for (int i = 0; i < 1000; ++i) a.SetItem(i, Variant(double(i)));
    for (auto _ : st) {
        double sum = 0;
        for (int i = 0; i < 1000; ++i) sum += a.Item(i).ToDouble();
        benchmark::DoNotOptimize(sum);
    }
}
static void ArraySum_base(benchmark::State& st) {
    QVariantList a;
    for (int i = 0; i < 1000; ++i) a << QVariant(double(i));
    for (auto _ : st) {
        double sum = 0;
        for (int i = 0; i < 1000; ++i) sum += a.at(i).toDouble();
        benchmark::DoNotOptimize(sum);
    }
}

static void FloatToText_rtl(benchmark::State& st) {
    double d = 1234.5678;
    for (auto _ : st) benchmark::DoNotOptimize(FloatToStr(d));
}
static void FloatToText_base(benchmark::State& st) {
    double d = 1234.5678;
    for (auto _ : st) benchmark::DoNotOptimize(QString::number(d, 'g', 15));
}

static void DateTimeText_rtl(benchmark::State& st) {
    const QString s = QStringLiteral("15.01.2024 10:05:07");
    for (auto _ : st) benchmark::DoNotOptimize(FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), StrToDateTime(s)));
}
static void DateTimeText_base(benchmark::State& st) {
    const QString s = QStringLiteral("15.01.2024 10:05:07");
    const QString f = QStringLiteral("dd.MM.yyyy hh:mm:ss");
    for (auto _ : st) benchmark::DoNotOptimize(QDateTime::fromString(s, f).toString(f));
}

BENCHMARK(CopyInt_rtl);
BENCHMARK(CopyInt_base);
BENCHMARK(CopyString_rtl);
BENCHMARK(CopyString_base);
BENCHMARK(AddInt_rtl);
BENCHMARK(AddInt_base);
BENCHMARK(ArraySum_rtl);
BENCHMARK(ArraySum_base);
BENCHMARK(FloatToText_rtl);
BENCHMARK(FloatToText_base);
BENCHMARK(DateTimeText_rtl);
BENCHMARK(DateTimeText_base);

namespace {
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
};
} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio rtl/base (below 1 means the runtime is faster than the baseline):\n");
    for (const auto& [name, t] : reporter.ns) {
        const auto pos = name.rfind("_rtl");
        if (pos == std::string::npos) continue;
        const std::string base = name.substr(0, pos) + "_base";
        if (reporter.ns.count(base)) std::printf("  %-14s %6.2f\n", name.substr(0, pos).c_str(), t / reporter.ns[base]);
    }
    return 0;
}
