// Load, flatten and save a folder of 500 configurations of 200 parameters
// each, against a bare libxml2 parse + serialise of the same files.
// Prints files per second of both and the ratio.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <vector>
#include <string>

#include "config/ExchConfigClasses.h"
#include "bench/BenchTiming.h"

namespace {

constexpr int kFiles = 500;
// Parent nodes count too: MakeConfig makes one parent and nine children per group, so 200 comes
// out as 20 groups of ten nodes.
constexpr int kParams = 200;

// Created on the first call and removed with its contents when the process exits normally; it
// holds the inputs and the files both benchmarks write.
QTemporaryDir& Folder() {
    static QTemporaryDir dir;
    return dir;
}

// Filled once by Prepare, which takes an empty list to mean that nothing has been generated yet.
QStringList& Files() {
    static QStringList files;
    return files;
}

// The ampersand has to go first: done last, it would turn the "&lt;" just made from "<" into
// "&amp;lt;".
QString Escape(QString s) { return s.replace('&', "&amp;").replace('<', "&lt;").replace('"', "&quot;"); }

// One configuration of kParams parameters: groups of nine sub-items under a
// parent, every kind of value, notes, identifiers and item parameters.
QByteArray MakeConfig(int n) {
    QString x = QStringLiteral("<ROOT Version=\"2.0\">");
    int made = 0;
    for (int g = 0; made < kParams; ++g) {
        const QString caption = QStringLiteral("Группа параметров %1").arg(g);
        x += QStringLiteral("<NODE name=\"%1\" type=\"0\" note=\"\" value=\"\" comment=\"\" id=\"G%2\">")
                 .arg(Escape(caption))
                 .arg(g);
        ++made;
        // The second bound ends a group early should kParams not be a multiple of ten.
        for (int i = 0; i < 9 && made < kParams; ++i, ++made) {
            // Nine items step through eight types, so a full group has every type from 0 to 7;
            // group 1 runs 1 to 7, then 0 and 1.
            const int type = (g + i) % 8;
            const QString name = QStringLiteral("Параметр %1.%2 конфигурации %3").arg(g).arg(i).arg(n);
            const QString value = type == 1   ? QStringLiteral("Да")
                                  : type == 7 ? QStringLiteral("15.03.2026")
                                              : QStringLiteral("Значение %1 & <%2>").arg(i).arg(n);
            x +=
                QStringLiteral("<NODE name=\"%1\" type=\"%2\" note=\"Описание,&quot;второй строки&quot;\" value=\"%3\" "
                               "comment=\"Описание&amp;0x13;&amp;0x10;второй строки\" id=\"%4\"")
                    .arg(Escape(name))
                    .arg(type)
                    .arg(Escape(value))
                    .arg(i % 3 == 0 ? QStringLiteral("P%1_%2").arg(g).arg(i) : QString());
            if (type == 2) x += QStringLiteral(" listex=\"A&amp;0x13;&amp;0x10;B&amp;0x13;&amp;0x10;\" default=\"A\"");
            if (type == 7) x += QStringLiteral(" modedatavalue=\"1\"");
            x += QStringLiteral("/>");
        }
        x += QStringLiteral("</NODE>");
    }
    x += QStringLiteral("</ROOT>\r\n");
    return x.toUtf8();
}

// Both benchmarks call this ahead of their timed loop; whichever runs first writes the files and
// later calls return at once.
void Prepare() {
    if (!Files().isEmpty()) return;
    for (int i = 0; i < kFiles; ++i) {
        const QString path = Folder().filePath(QStringLiteral("cfg%1.cfg").arg(i, 3, 10, QLatin1Char('0')));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(MakeConfig(i));
        Files().append(path);
    }
}

// Both sides write to this same path beside the input, so each pass overwrites the last output and
// the inputs stay as generated.
QString OutPath(const QString& in) { return in + QStringLiteral(".out"); }

void BM_BareLibxml2(benchmark::State& state) {
    Prepare();
    for (auto _ : state) {
        for (const QString& file : Files()) {
            const QByteArray in = QFile::encodeName(file);
            xmlDocPtr doc = xmlReadFile(in.constData(), nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
            xmlChar* mem = nullptr;
            int size = 0;
            xmlDocDumpMemoryEnc(doc, &mem, &size, "UTF-8");
            QFile out(OutPath(file));
            out.open(QIODevice::WriteOnly);
            out.write(reinterpret_cast<const char*>(mem), size);
            // The dump buffer and the document are separate libxml2 allocations, so each needs its
            // own release for every file.
            xmlFree(mem);
            xmlFreeDoc(doc);
        }
    }
    // One iteration covers the whole folder, hence files times iterations. The library divides by
    // CPU time, as real time is not requested: 10 iterations in 2 s give 500 * 10 / 2 = 2500.
    state.counters["files/s"] =
        benchmark::Counter(double(Files().size()) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_ConfigModel(benchmark::State& state) {
    Prepare();
    for (auto _ : state) {
        for (const QString& file : Files()) {
            // A new model for each file, so its construction and destruction are part of the
            // measured time.
            dorvex::TConfig config;
            config.LoadFromFile(file);
            QStringList flat;
            config.ValuesToStrings(flat);
            benchmark::DoNotOptimize(flat.size());
            config.SaveToFile(OutPath(file));
        }
    }
    state.counters["files/s"] =
        benchmark::Counter(double(Files().size()) * state.iterations(), benchmark::Counter::kIsRate);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The ratio is taken from the medians of the repetitions.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                rates_[r.benchmark_name()] = r.counters.at("files/s");
        ConsoleReporter::ReportRuns(runs);
    }
    // Runs after the last benchmark, when both medians are in, so the order they finished in does
    // not matter. Names are matched by prefix because the library appends settings and the
    // aggregate's name to them.
    void Finalize() override {
        ConsoleReporter::Finalize();
        double bare = 0, model = 0;
        for (const auto& [name, rate] : rates_) {
            if (name.find("BM_BareLibxml2") == 0) bare = rate;
            if (name.find("BM_ConfigModel") == 0) model = rate;
        }
        // Stays zero when a filter leaves the baseline out; no ratio is printed then.
        if (bare > 0)
            std::printf(
                "config load+flatten+save: %.0f files/s; bare libxml2 parse+serialise: %.0f files/s; ratio %.2f\n",
                model, bare, model / bare);
    }

private:
    std::map<std::string, double> rates_;
};

} // namespace

// Repetitions of both run interleaved in random order, so a disturbance on a
// busy machine falls on both sides alike.
BENCHMARK(BM_BareLibxml2)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(7)->ReportAggregatesOnly(true);
// The repetitions produce the median aggregate that RatioReporter picks up.
BENCHMARK(BM_ConfigModel)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(7)->ReportAggregatesOnly(true);

constexpr const char* kUsage = "usage: bench_config [--benchmark_...]\nLoad, flatten and save 500 configurations against a bare libxml2 parse and serialise\n(Google Benchmark options pass through).\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {}, [](const char* a) { return std::strncmp(a, "--benchmark_", 12) == 0; });
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    // Placed ahead of the user's own options, so the same flag given on the command line is parsed
    // later and wins.
    args.insert(args.begin() + 1, interleave);
    // Counted before the terminating null is added, as argc must not include it.
    int count = int(args.size());
    args.push_back(nullptr);
    // Taken only after the last push_back, which may move the vector's storage.
    argv = args.data();
    argc = count;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
