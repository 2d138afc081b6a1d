// The DOM facade against raw libxml2 on an unload-packet-like document
// (5,000 ROW elements x 40 attributes): parse alone (bytes, and a text as a
// server reply comes), parse + serialise, and build + serialise. Prints each
// facade/raw ratio after the runs.
#include "xmldom/XmlDom.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cstdio>
#include <malloc.h>
#include <map>
#include <string>
#include "bench/BenchTiming.h"

namespace {

// 5,000 rows of 40 attributes make 200,000 attributes per document.
constexpr int kRows = 5000;
constexpr int kAttrs = 40;

// Built on the first call and kept, so callers share the same bytes. There is no white space
// between the elements: ReadAttributes_Raw relies on each child of the root being a ROW. Row 12
// has F3="1203".
QByteArray packetText() {
    static QByteArray text = [] {
        QByteArray t = "<EXCHQUERY action=\"runquery\">";
        for (int r = 0; r < kRows; ++r) {
            t += "<ROW";
            for (int a = 0; a < kAttrs; ++a)
                t += " F" + QByteArray::number(a) + "=\"" + QByteArray::number(r * 100 + a) + "\"";
            t += "/>";
        }
        t += "</EXCHQUERY>";
        return t;
    }();
    return text;
}

// Serialises a tree to UTF-8 without the XML declaration. The order matters: closing the save
// context flushes it into the buffer, and the bytes are copied out before the buffer is freed.
QByteArray rawSave(xmlDocPtr doc) {
    xmlBufferPtr buf = xmlBufferCreate();
    xmlSaveCtxtPtr ctx = xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_NO_DECL);
    xmlSaveDoc(ctx, doc);
    xmlSaveClose(ctx);
    QByteArray out(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
    xmlBufferFree(buf);
    return out;
}

// Freeing the tree is inside the timed loop; on the facade side the document's destructor runs at
// the end of each pass, so both sides include the clean-up.
void Parse_Raw(benchmark::State& state) {
    QByteArray text = packetText();
    for (auto _ : state) {
        // The length is passed explicitly, and XML_PARSE_NONET keeps the parser from fetching
        // anything over the network.
        xmlDocPtr doc = xmlReadMemory(text.constData(), int(text.size()), nullptr, nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
}

void Parse_Facade(benchmark::State& state) {
    QByteArray text = packetText();
    for (auto _ : state) {
        xmldom::Document doc;
        benchmark::DoNotOptimize(doc.loadBytes(text));
    }
}

// A reply arrives as a text: the facade converts it to UTF-8 first.
void ParseText_Facade(benchmark::State& state) {
    // Converted to a QString once, outside the loop, so only the facade's own work on the text is
    // timed. There is no raw twin; main sets this one against Parse_Raw.
    const QString text = QString::fromUtf8(packetText());
    for (auto _ : state) {
        xmldom::Document doc;
        benchmark::DoNotOptimize(doc.loadXML(text));
    }
}

// One pass is parse, save and free, with the tree rebuilt each time so that nothing carries over.
void ParseSerialize_Raw(benchmark::State& state) {
    QByteArray text = packetText();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(text.constData(), int(text.size()), nullptr, nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(rawSave(doc));
        xmlFreeDoc(doc);
    }
}

// The output starts from the root element, which matches the raw side, where the declaration is
// switched off.
void ParseSerialize_Facade(benchmark::State& state) {
    QByteArray text = packetText();
    for (auto _ : state) {
        xmldom::Document doc;
        doc.loadBytes(text);
        benchmark::DoNotOptimize(doc.documentElement().xmlUtf8());
    }
}

void Build_Raw(benchmark::State& state) {
    std::vector<QByteArray> names, values;
    for (int a = 0; a < kAttrs; ++a) names.push_back("F" + QByteArray::number(a));
    for (auto _ : state) {
        xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
        // The new node isn't linked into the document yet; xmlDocSetRootElement does that, after
        // which xmlFreeDoc frees the whole tree.
        xmlNodePtr root = xmlNewDocNode(doc, nullptr, BAD_CAST "EXCHQUERY", nullptr);
        xmlDocSetRootElement(doc, root);
        for (int r = 0; r < kRows; ++r) {
            xmlNodePtr row = xmlNewChild(root, nullptr, BAD_CAST "ROW", nullptr);
            // The temporary number string lives until the end of the xmlNewProp call, which is
            // long enough because libxml2 copies the value.
            for (int a = 0; a < kAttrs; ++a)
                xmlNewProp(row, BAD_CAST names[size_t(a)].constData(),
                           BAD_CAST QByteArray::number(r * 100 + a).constData());
        }
        benchmark::DoNotOptimize(rawSave(doc));
        xmlFreeDoc(doc);
    }
}

// Mirrors Build_Raw: attribute names are prepared before the loop, values are formatted inside it,
// and serialising is part of the pass.
void Build_Facade(benchmark::State& state) {
    std::vector<QString> names;
    for (int a = 0; a < kAttrs; ++a) names.push_back(QStringLiteral("F%1").arg(a));
    for (auto _ : state) {
        xmldom::Document doc;
        xmldom::Node root = doc.appendChild(doc.createElement(QStringLiteral("EXCHQUERY")));
        for (int r = 0; r < kRows; ++r) {
            xmldom::Node row = root.appendChild(doc.createElement(QStringLiteral("ROW")));
            for (int a = 0; a < kAttrs; ++a) row.setAttribute(names[size_t(a)], QString::number(r * 100 + a));
        }
        benchmark::DoNotOptimize(doc.xmlUtf8());
    }
}

// Parses once before the loop, so only the walk over the rows and the attribute lookups are timed.
void ReadAttributes_Raw(benchmark::State& state) {
    QByteArray text = packetText();
    xmlDocPtr doc = xmlReadMemory(text.constData(), int(text.size()), nullptr, nullptr, XML_PARSE_NONET);
    for (auto _ : state) {
        long sum = 0;
        for (xmlNodePtr row = xmlDocGetRootElement(doc)->children; row; row = row->next) {
            // F39 is the last of the 40 attributes, so libxml2, which searches the attribute list
            // from its start, passes all the others first. The returned string is a copy that has
            // to be freed here.
            xmlChar* v = xmlGetProp(row, BAD_CAST "F39");
            sum += atol(reinterpret_cast<const char*>(v));
            xmlFree(v);
        }
        benchmark::DoNotOptimize(sum);
    }
    xmlFreeDoc(doc);
}

void ReadAttributes_Facade(benchmark::State& state) {
    xmldom::Document doc;
    doc.loadBytes(packetText());
    const QString name = QStringLiteral("F39");
    for (auto _ : state) {
        long sum = 0;
        // The walk ends when nextSibling returns a null node after the last row.
        for (xmldom::Node row = doc.documentElement().firstChild(); !row.isNull(); row = row.nextSibling())
            sum += row.getAttribute(name).toLong();
        benchmark::DoNotOptimize(sum);
    }
}

// The _Raw and _Facade endings matter: main builds the names from them when it pairs the times, so
// a renamed function drops out of the ratio table.
BENCHMARK(ParseSerialize_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseSerialize_Facade)->Unit(benchmark::kMillisecond);
BENCHMARK(Parse_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(Parse_Facade)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseText_Facade)->Unit(benchmark::kMillisecond);
BENCHMARK(Build_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(Build_Facade)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadAttributes_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadAttributes_Facade)->Unit(benchmark::kMillisecond);

// Passes the runs on to the console output and keeps the times for main to compare once everything
// has run.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        // Keyed by the full reported name; when a name is reported again, as with repetitions, the
        // last time wins.
        for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

constexpr const char* kUsage = "usage: bench_xmldom [--benchmark_...]\nThe DOM facade against raw libxml2 on a packet of 5,000 rows (Google Benchmark options pass\nthrough).\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {}, [](const char* a) { return std::strncmp(a, "--benchmark_", 12) == 0; });
    // Freed trees stay with the process: otherwise whichever side happens
    // to free the top of the heap pays for handing it back and faulting it
    // in again, which is no cost of either side.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nfacade / raw libxml2 (same run):\n");
    // Each row names the facade benchmark first and the raw one it is measured against second.
    // They differ only for ParseText, which uses Parse_Raw as its base.
    const std::pair<const char*, const char*> rows[] = {{"Parse", "Parse"},
                                                         {"ParseText", "Parse"},
                                                         {"ParseSerialize", "ParseSerialize"},
                                                         {"Build", "Build"},
                                                         {"ReadAttributes", "ReadAttributes"}};
    for (const auto& [what, base] : rows) {
        auto raw = reporter.times.find(std::string(base) + "_Raw");
        auto facade = reporter.times.find(std::string(what) + "_Facade");
        // A pair is left out when a filter skipped either side, and the test for a positive time
        // avoids dividing by zero. ParseText_Facade at 12 ms over Parse_Raw at 8 ms prints 1.50x.
        if (raw != reporter.times.end() && facade != reporter.times.end() && raw->second > 0)
            std::printf("  %-15s %.2fx\n", what, facade->second / raw->second);
    }
    return 0;
}
