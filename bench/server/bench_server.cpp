// A query of 100,000 rows x 20 columns through the plain row path: the local
// server answers the runquery job (SQLite + reply text) and the client parses
// the reply into rows of texts through the DOM facade. The baseline is a bare
// libxml2 parse of the same reply text, measured in the same run.
//
// How the two are compared: after one untimed warm-up pass of each, the two
// passes run alternately (full path, bare parse, full path, bare parse, ...)
// so that both see the same machine load; the figure is the median of each
// side and the ratio of the medians. A pass includes releasing everything it
// made (rows, tree, texts), as the bare parse includes xmlFreeDoc.
//
// Every pass also starts from the same heap state. Most of a pass is spent
// touching fresh memory (a parse of this reply makes about 650 MB of nodes),
// so a pass that inherits pages the previous pass left in the heap is much
// cheaper than one that starts after a trim. The comparison is made twice:
//  - trimmed: default allocator settings, malloc_trim(0) before every pass,
//    so each pass pays for the memory it touches;
//  - kept: the allocator keeps freed memory in the heap (no trimming, blocks
//    below 32 MB from the heap), so after the warm-up neither side faults in
//    much and the figure is mostly CPU work.
//
//   bench_server [--pairs=N] [--rows=N]     (defaults: 7 pairs, 100000 rows)
#include "bench/BenchTiming.h"
#include "kandri/Kandri.h"
#include "protocol/QueryKinds.h"
#include "server/StandInServer.h"
#include "xmldom/XmlDom.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr int kColumns = 20;

struct Fixture {
    QTemporaryDir dir;
    QString file;
    std::shared_ptr<qimserver::StandInServer> server;
    std::shared_ptr<kandri::ITransport> transport;
    long long session = 0;
    QString job;
    QByteArray replyUtf8;
    int rows;

    explicit Fixture(int rowCount) : rows(rowCount) {
        file = dir.filePath(QStringLiteral("bench.sqlite"));
        server = qimserver::StandInServer::open(file);
        // 20 columns: ids, codes, names, dates, amounts
        server->exec(QStringLiteral(
            "CREATE TABLE BenchRow (Id INTEGER PRIMARY KEY, Version INTEGER, Budget_Id INTEGER, DispStatus_Id INTEGER, "
            "Doc_Number TEXT, Doc_Date TEXT, Amount REAL, Vat REAL, Pay_Account TEXT, Pay_Bic TEXT, Pay_Name TEXT, "
            "Pay_TaxCode TEXT, Pay_Kpp TEXT, Rec_Account TEXT, Rec_Bic TEXT, Rec_Name TEXT, Rec_TaxCode TEXT, "
            "Rec_Kpp TEXT, Description TEXT, Carry_Date TEXT)"));
        server->exec(QStringLiteral(
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                         "INSERT INTO BenchRow SELECT i, 1, 10, 16, 'N' || i, '2025-12-31', i * 1.25, i * 0.2, "
                         "'40702810' || printf('%012d', i), '045004010', 'ООО \"Поставщик № ' || (i % 400) || '\"', "
                         "'5401234567', '540101001', "
                         "'03100643000000015100', '045004001', 'Учреждение № ' || (i % 50), '5406123456', '540601001', "
                         "'Оплата по договору № ' || i || ' за услуги связи', '2025-12-31' FROM n")
                         .arg(rows));
        server->exec(
            QStringLiteral(
                "INSERT OR REPLACE INTO SysUser (Id, Login, RealName, Password_Digest) VALUES (1, 'bench', 'B', '%1')")
                .arg(qimserver::StandInServer::passwordDigest(QStringLiteral("bench"))));
        transport = kandri::OpenTransport(QStringLiteral("local:") + file);
        session =
            transport->login(QStringLiteral("bench"), qimserver::StandInServer::passwordDigest(QStringLiteral("bench")),
                             0, QStringLiteral("2025-12-31"));
        job = QStringLiteral(
                  "<EXCHQUERY action=\"runquery\" GUID=\"%1\"><PARAMDATA PARAM1=\"10\"/><PARAMTYPE TYPE1=\"3\"/>"
                  "<![CDATA[Select * From BenchRow Where Budget_Id = ? Order By Id]]></EXCHQUERY>")
                  .arg(QString::fromLatin1(protocol::kQueryGuidRun));
        replyUtf8 = transport->processTransactJob(session, job).toUtf8();
    }
};

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Where one pass of the full path spends its time.
struct Laps {
    double server = 0;  // the server's answer (job in, reply text out)
    double load = 0;    // the client's DOM load of the reply, then letting the reply text go
    double rows = 0;    // taking the rows of texts out of the tree, then freeing the tree
    double release = 0; // freeing the rows
};

// Server answer + client parse into rows of texts; returns the number of
// cells taken (0 when the reply was not XML). The reply text is let go once
// parsed and the tree once the rows are taken, as a client holding the rows
// would.
size_t serverAndClientRows(Fixture& f, Laps& laps) {
    const auto t0 = Clock::now();
    size_t cells = 0;
    std::vector<std::vector<QString>> rows;
    Clock::time_point t1, t2, t3;
    {
        xmldom::Document doc;
        {
            const QString reply = f.transport->processTransactJob(f.session, f.job);
            t1 = Clock::now();
            if (!doc.loadXML(reply)) return 0;
        }
        t2 = Clock::now();
        rows.reserve(size_t(f.rows));
        for (xmldom::Node row = doc.documentElement().firstChild(); !row.isNull(); row = row.nextSibling()) {
            const xmldom::NamedNodeMap attrs = row.attributes();
            const int n = attrs.length();
            std::vector<QString> values;
            values.reserve(size_t(n));
            for (int i = 0; i < n; ++i) values.push_back(attrs.item(i).nodeValue());
            cells += values.size();
            rows.push_back(std::move(values));
        }
    }
    benchmark::DoNotOptimize(rows.data());
    t3 = Clock::now();
    rows = {};
    const auto t4 = Clock::now();
    laps.server = seconds(t0, t1);
    laps.load = seconds(t1, t2);
    laps.rows = seconds(t2, t3);
    laps.release = seconds(t3, t4);
    return cells;
}

// Bare libxml2 parse of the same reply text, and its release.
bool bareParse(const Fixture& f) {
    xmlDocPtr doc = xmlReadMemory(f.replyUtf8.constData(), int(f.replyUtf8.size()), nullptr, "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_HUGE);
    benchmark::DoNotOptimize(doc);
    const bool ok = doc != nullptr;
    xmlFreeDoc(doc);
    return ok;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

enum class Heap { Trimmed, Kept };

// Runs the warm-up pair and the timed pairs; returns the ratio of the medians
// (0 when a pass went wrong).
double comparePaths(Fixture& f, int pairs, Heap heap) {
    if (heap == Heap::Kept) {
        mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    }
    const auto settle = [heap] {
        if (heap == Heap::Trimmed) malloc_trim(0);
    };
    const size_t expectedCells = size_t(f.rows) * kColumns;
    std::printf("\n%s\n", heap == Heap::Trimmed ? "heap trimmed before every pass (default allocator settings):"
                                                : "heap kept between passes (allocator keeps freed memory):");
    Laps laps;
    settle();
    const bool fullOk = serverAndClientRows(f, laps) == expectedCells;
    settle();
    if (!fullOk || !bareParse(f)) {
        std::fprintf(stderr, "the reply did not give %d rows of %d values\n", f.rows, kColumns);
        return 0;
    }

    std::vector<double> full, bare, server, load, take, release;
    for (int i = 0; i < pairs; ++i) {
        settle();
        auto t0 = Clock::now();
        const size_t cells = serverAndClientRows(f, laps);
        full.push_back(seconds(t0, Clock::now()));
        settle();
        t0 = Clock::now();
        const bool ok = bareParse(f);
        bare.push_back(seconds(t0, Clock::now()));
        if (cells != expectedCells || !ok) {
            std::fprintf(stderr, "pass %d went wrong\n", i + 1);
            return 0;
        }
        server.push_back(laps.server);
        load.push_back(laps.load);
        take.push_back(laps.rows);
        release.push_back(laps.release);
        std::printf("  pair %d: server + client rows %.3f s, bare parse %.3f s\n", i + 1, full.back(), bare.back());
    }
    const double fullMed = median(full), bareMed = median(bare);
    std::printf("  medians of %d: server + client rows %.3f s (server %.3f, DOM load %.3f, rows %.3f, release %.3f), "
                "bare parse %.3f s\n",
                pairs, fullMed, median(server), median(load), median(take), median(release), bareMed);
    std::printf("  rows per second: server + client rows %.0f, bare libxml2 parse %.0f; ratio %.2f\n", f.rows / fullMed,
                f.rows / bareMed, bareMed / fullMed);
    return bareMed / fullMed;
}

} // namespace

constexpr const char* kUsage = "usage: bench_server [--pairs=N] [--rows=N]\nA query of N rows (100000) through the local server and the client rows against a bare parse of the\nsame reply; --pairs: timed pairs (7).\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {"--pairs=N", "--rows=N"});
    const int pairs = bench::IntFlag(argc, argv, "--pairs", 7);
    Fixture f(bench::IntFlag(argc, argv, "--rows", 100000));
    std::printf("reply: %d rows x %d columns, %.1f MB of XML; %d timed pairs after one warm-up pair\n", f.rows,
                kColumns, double(f.replyUtf8.size()) / 1e6, pairs);

    const double trimmed = comparePaths(f, pairs, Heap::Trimmed);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("  peak resident memory of the process so far: %.0f MB\n", double(ru.ru_maxrss) / 1024);
    const double kept = comparePaths(f, pairs, Heap::Kept);
    if (trimmed <= 0 || kept <= 0) return 1;
    std::printf("\nthroughput ratio (server + client rows) / (bare parse), ratio of medians: %.2f with a trimmed heap, "
                "%.2f with a kept heap  (target >= 0.40)\n",
                trimmed, kept);
    return 0;
}
