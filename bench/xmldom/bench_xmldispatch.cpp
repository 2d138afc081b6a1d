// The DOM's late-bound objects against the C++ facade: build a packet of
// 10,000 ROW elements with 10 attributes each and read it back by walking
// the child list, once through member names (as a script without id caching
// calls), once through GetIDOfName/InvokeByID ids, once in C++. Prints the
// late-bound/C++ ratios after the runs.
#include "xmldom/XmlDispatch.h"
#include "xmldom/XmlDom.h"

#include "rtl/Variant.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include "bench/BenchTiming.h"

namespace {

using rtl::InvokeKind;
using rtl::Variant;
using rtl::VariantList;

// With 10 attributes a row, one pass makes 12 late-bound calls per row while building and 2 per
// row while reading, about 140,000 in all.
constexpr int kRows = 10000;
constexpr int kAttrs = 10;

// Each benchmark calls this once before its timed loop, so formatting F0 to F9 isn't measured.
std::vector<QString> attrNames() {
    std::vector<QString> names;
    for (int a = 0; a < kAttrs; ++a) names.push_back(QStringLiteral("F%1").arg(a));
    return names;
}

// The baseline of both ratios. It does the same steps as lateBoundPacket, so a change to the
// packet or to the walk has to be made in both.
void Packet_Cpp(benchmark::State& state) {
    const auto names = attrNames();
    for (auto _ : state) {
        xmldom::Document doc;
        xmldom::Node root = doc.createElement(QStringLiteral("EXCHQUERY"));
        doc.appendChild(root);
        for (int r = 0; r < kRows; ++r) {
            xmldom::Node row = root.appendChild(doc.createElement(QStringLiteral("ROW")));
            for (int a = 0; a < kAttrs; ++a) row.setAttribute(names[size_t(a)], QString::number(r * 100 + a));
        }
        // Needs 64 bits: F3 holds r * 100 + 3, and over 10,000 rows that adds up to 4,999,530,000.
        qint64 sum = 0;
        xmldom::NodeList rows = root.childNodes();
        const int n = rows.length();
        for (int i = 0; i < n; ++i) sum += rows.item(i).getAttribute(QStringLiteral("F3")).toLongLong();
        // The sum can be 0 only if the rows weren't built or read. The run is then marked as
        // failed, and RatioReporter leaves failed runs out of its ratios.
        if (sum == 0) state.SkipWithError("no rows");
        benchmark::DoNotOptimize(sum);
    }
}

// The members the packet walk calls, as names or as dispatch ids.
template <class Key> struct Members { Key create, append, set, get, kids, len, item; };

// The two overloads let lateBoundPacket be written once: a QString key goes to Invoke, an int key
// to InvokeByID, chosen at compile time.
Variant call(rtl::IDispatchLike* d, const QString& name, InvokeKind kind, VariantList& args) {
    return d->Invoke(name, kind, args);
}
Variant call(rtl::IDispatchLike* d, int id, InvokeKind kind, VariantList& args) {
    return d->InvokeByID(id, kind, args);
}

// Builds and reads the packet through dispatch calls alone. The bare pointers d, rd and rowd come
// from the variants doc, root and row, which stay in scope for as long as the pointers are used.
template <class Key> void lateBoundPacket(benchmark::State& state, const Members<Key>& m) {
    const auto names = attrNames();
    VariantList none;
    for (auto _ : state) {
        Variant doc = xmldom::NewDocumentObject();
        rtl::IDispatchLike* d = doc.ToDispatch();
        // Arguments travel in named lists because call() takes them by non-const reference, which
        // a temporary can't bind to.
        VariantList a1{Variant(QStringLiteral("EXCHQUERY"))};
        // The created element is itself the single argument of the append call that follows; the
        // node which that call returns is the one used from then on.
        VariantList a2{call(d, m.create, InvokeKind::Method, a1)};
        Variant root = call(d, m.append, InvokeKind::Method, a2);
        rtl::IDispatchLike* rd = root.ToDispatch();
        for (int r = 0; r < kRows; ++r) {
            VariantList c{Variant(QStringLiteral("ROW"))};
            VariantList ap{call(d, m.create, InvokeKind::Method, c)};
            Variant row = call(rd, m.append, InvokeKind::Method, ap);
            rtl::IDispatchLike* rowd = row.ToDispatch();
            for (int a = 0; a < kAttrs; ++a) {
                // The value goes over as an integer variant, while the C++ side turns it into a
                // string itself before the call.
                VariantList s{Variant(names[size_t(a)]), Variant(r * 100 + a)};
                call(rowd, m.set, InvokeKind::Method, s);
            }
        }
        qint64 sum = 0;
        // The list and its length are fetched once, as in Packet_Cpp, so the loop costs one item
        // call and one attribute call per row.
        Variant kids = call(rd, m.kids, InvokeKind::PropertyGet, none);
        const int n = call(kids.ToDispatch(), m.len, InvokeKind::PropertyGet, none).ToInteger();
        for (int i = 0; i < n; ++i) {
            VariantList ix{Variant(i)};
            Variant row = call(kids.ToDispatch(), m.item, InvokeKind::Method, ix);
            VariantList g{Variant(QStringLiteral("F3"))};
            sum += call(row.ToDispatch(), m.get, InvokeKind::Method, g).ToInt64();
        }
        if (sum == 0) state.SkipWithError("no rows");
        benchmark::DoNotOptimize(sum);
    }
}

// Upper-case names, as the script engine hands them over.
void Packet_ByName(benchmark::State& state) {
    const Members<QString> m{QStringLiteral("CREATEELEMENT"), QStringLiteral("APPENDCHILD"),
                             QStringLiteral("SETATTRIBUTE"),  QStringLiteral("GETATTRIBUTE"),
                             QStringLiteral("CHILDNODES"),    QStringLiteral("LENGTH"),
                             QStringLiteral("ITEM")};
    lateBoundPacket(state, m);
}

// Looks up the ids before the timed loop, so the measured calls carry no name lookup. Ids are
// asked of a probe document, a probe element and its child list, since each kind of object answers
// for its own members.
void Packet_ById(benchmark::State& state) {
    Variant probe = xmldom::NewDocumentObject();
    rtl::IDispatchLike* pd = probe.ToDispatch();
    VariantList pe{Variant(QStringLiteral("x"))};
    Variant probeEl = pd->Invoke(QStringLiteral("createElement"), InvokeKind::Method, pe);
    rtl::IDispatchLike* pel = probeEl.ToDispatch();
    Members<int> m{};
    m.create = pd->GetIDOfName(QStringLiteral("CREATEELEMENT"));
    // Taken from an element but also used on the document when the root is appended, so both kinds
    // of object must give this member the same id.
    m.append = pel->GetIDOfName(QStringLiteral("APPENDCHILD"));
    m.set = pel->GetIDOfName(QStringLiteral("SETATTRIBUTE"));
    m.get = pel->GetIDOfName(QStringLiteral("GETATTRIBUTE"));
    m.kids = pel->GetIDOfName(QStringLiteral("CHILDNODES"));
    VariantList none;
    // The probe element has no children; its empty list is enough to ask for the ids.
    Variant list = pel->InvokeByID(m.kids, InvokeKind::PropertyGet, none);
    m.len = list.ToDispatch()->GetIDOfName(QStringLiteral("LENGTH"));
    m.item = list.ToDispatch()->GetIDOfName(QStringLiteral("ITEM"));
    lateBoundPacket(state, m);
}

BENCHMARK(Packet_Cpp)->Unit(benchmark::kMillisecond);
BENCHMARK(Packet_ByName)->Unit(benchmark::kMillisecond);
BENCHMARK(Packet_ById)->Unit(benchmark::kMillisecond);

// Prints the usual console table and keeps one time per benchmark function, from which the ratios
// are worked out at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by the bare function name, without any suffix for run options. With repetitions the
    // mean is reported after the single runs and replaces them; other aggregates such as the
    // deviation are skipped.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (!r.error_occurred && (r.aggregate_name.empty() || r.aggregate_name == "mean"))
                times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    // Runs after the last benchmark, so the ratios don't depend on the order of registration. If a
    // filter left out Packet_Cpp, the lookup yields 0 and nothing is divided. 30 ms against a base
    // of 20 ms prints 1.50.
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double base = times_["Packet_Cpp"];
        if (base <= 0) return;
        for (const char* name : {"Packet_ByName", "Packet_ById"})
            if (times_.count(name)) std::printf("%s / Packet_Cpp: %.2f\n", name, times_[name] / base);
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

constexpr const char* kUsage = "usage: bench_xmldispatch [--benchmark_...]\nLate-bound DOM objects against the C++ facade (Google Benchmark options pass through).\n";

int main(int argc, char** argv) {
    // Lets arguments starting with the 12 characters "--benchmark_" through. The check stands
    // before Initialize, which removes the flags it recognises from argv.
    bench::CheckArgs(argc, argv, kUsage, {}, [](const char* a) { return std::strncmp(a, "--benchmark_", 12) == 0; });
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
