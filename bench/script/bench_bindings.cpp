// Script bindings against C++: a script walks a 100,000-row client dataset through the bound
// dataset and field members and sums two fields; the baseline is the same walk in C++ over the
// dataset API in the same run. The two sides alternate; the medians are compared.
#include "cds/ClientDataSet.h"
#include "script/fsScript.h"
#include "support/Un_FsRtti.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>
#include "bench/BenchTiming.h"

using namespace fs;

namespace {
// Both functions return the same sum and differ only in where the fields are looked up: once
// before the loop, or twice on every row, so the gap between their times is the cost of the lookup
// by name. The main block is empty, so the walks run only when called by name.
const char* kPascal = R"(
function WalkHoisted(D: TClientDataSet): Double;
var S: Double; A, Q: TField;
begin
  S := 0;
  A := D.FieldByName('AMOUNT');
  Q := D.FieldByName('QTY');
  D.First;
  while not D.Eof do
  begin
    S := S + A.AsFloat + Q.AsFloat;
    D.Next;
  end;
  Result := S;
end;

function WalkByName(D: TClientDataSet): Double;
var S: Double;
begin
  S := 0;
  D.First;
  while not D.Eof do
  begin
    S := S + D.FieldByName('AMOUNT').AsFloat + D.FieldByName('QTY').AsFloat;
    D.Next;
  end;
  Result := S;
end;

begin
end.
)";

// Times one call in seconds on a monotonic clock, so a change of the system time can't distort a
// sample.
double seconds(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Takes its own copy, so sorting leaves the caller's samples in order. Seven samples give index 3,
// the fourth smallest; the vector must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// First rewinds the dataset, so the walk can be repeated on the same one.
double cppWalk(cds::TClientDataSet& ds) {
    double s = 0;
    cds::TField* a = ds.FieldByName(QStringLiteral("AMOUNT"));
    cds::TField* q = ds.FieldByName(QStringLiteral("QTY"));
    for (ds.First(); !ds.Eof(); ds.Next()) s += a->AsFloat() + q->AsFloat();
    return s;
}
} // namespace

constexpr const char* kUsage = "usage: bench_bindings\nA script walking a 100,000-row dataset through the bindings against the same walk in C++.\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {});
    QCoreApplication app(argc, argv);
    zembo::RegisterScriptUnits();
    cds::TClientDataSet ds;
    ds.FieldDefs().Add("ID", cds::ftInteger);
    ds.FieldDefs().Add("AMOUNT", cds::ftCurrency);
    ds.FieldDefs().Add("QTY", cds::ftFloat);
    ds.CreateDataSet();
    const int rows = 100000;
    // Row 1003 gets AMOUNT 3 * 0.25 = 0.75 and QTY 1003 % 7 = 2. Quarters and small whole numbers
    // are exact in a double, so the sums don't depend on the order of addition.
    for (int i = 0; i < rows; ++i)
        ds.AppendRecord({Variant(i), Variant(rtl::Currency::FromDouble((i % 1000) * 0.25)), Variant(double(i % 7))});

    TfsScript s(fsGlobalUnit());
    s.Lines = QString::fromUtf8(kPascal).split(QLatin1Char('\n'));
    if (!s.Compile()) {
        std::printf("compile error %s: %s\n", qPrintable(s.ErrorPos), qPrintable(s.ErrorMsg));
        return 1;
    }
    // The callback is empty because the dataset is a local of main, which destroys it.
    const Variant dsRef = MakeObjectRaw(&ds, &ds, QStringLiteral("TClientDataSet"), [](void*) {});
    const double expected = cppWalk(ds);
    std::printf("%-44s %12s %12s %8s\n", "workload (100,000 rows, two fields)", "script (ms)", "C++ (ms)", "ratio");
    bool ok = true;
    for (const char* fn : {"WalkHoisted", "WalkByName"}) {
        auto script = [&] { return s.CallFunction(QString::fromLatin1(fn), rtl::VarArrayOf({dsRef})).ToDouble(); };
        // This untimed call also warms up the script side. The exact comparison relies on the row
        // values adding without rounding.
        if (script() != expected) {
            std::printf("%-44s MISMATCH script=%.2f C++=%.2f\n", fn, script(), expected);
            ok = false;
            continue;
        }
        std::vector<double> ts, tc;
        for (int k = 0; k < 7; ++k) {
            ts.push_back(seconds([&] { script(); }));
            tc.push_back(seconds([&] { cppWalk(ds); }));
        }
        const double ms = median(ts), mc = median(tc);
        std::printf("%-44s %12.2f %12.2f %8.2f\n",
                    std::strcmp(fn, "WalkHoisted") == 0 ? "fields taken once (target <= 15x)"
                                                        : "FieldByName on every row",
                    ms * 1000, mc * 1000, ms / mc);
    }
    zembo::UnregisterScriptUnits();
    // The exit code reflects the sums alone; the ratios are only printed.
    return ok ? 0 : 1;
}
