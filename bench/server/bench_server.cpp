// A query of 100,000 rows x 20 columns through the plain row path: the local
// server answers the runquery job (SQLite + reply text) and the client parses
// the reply into rows of texts through the DOM facade. The baseline is a bare
// libxml2 parse of the same reply text, measured in the same run; the program
// prints rows per second of both and the ratio of their throughputs.
#include "kandri/Kandri.h"
#include "kandri/QueryKinds.h"
#include "server/StandInServer.h"
#include "xmldom/XmlDom.h"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kRows = 100000;

struct Fixture {
    QTemporaryDir dir;
    QString file;
    std::shared_ptr<qimserver::StandInServer> server;
    std::shared_ptr<kandri::ITransport> transport;
    long long session = 0;
    QString job;
    QByteArray replyUtf8;

    Fixture()
    {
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
            "'40702810' || printf('%012d', i), '045004010', 'ООО \"Поставщик № ' || (i % 400) || '\"', '5401234567', '540101001', "
            "'03100643000000015100', '045004001', 'Учреждение № ' || (i % 50), '5406123456', '540601001', "
            "'Оплата по договору № ' || i || ' за услуги связи', '2025-12-31' FROM n").arg(kRows));
        server->exec(QStringLiteral("INSERT OR REPLACE INTO SysUser (Id, Login, RealName, Password_Digest) VALUES (1, 'bench', 'B', '%1')")
                         .arg(qimserver::StandInServer::passwordDigest(QStringLiteral("bench"))));
        transport = kandri::OpenTransport(QStringLiteral("local:") + file);
        session = transport->login(QStringLiteral("bench"), qimserver::StandInServer::passwordDigest(QStringLiteral("bench")), 0,
                                   QStringLiteral("2025-12-31"));
        job = QStringLiteral("<EXCHQUERY action=\"runquery\" GUID=\"%1\"><PARAMDATA PARAM1=\"10\"/><PARAMTYPE TYPE1=\"3\"/>"
                             "<![CDATA[Select * From BenchRow Where Budget_Id = ? Order By Id]]></EXCHQUERY>")
                  .arg(QString::fromLatin1(kandri::kQueryGuidRun));
        replyUtf8 = transport->processTransactJob(session, job).toUtf8();
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Server answer + client parse into rows of texts.
void ServerAndClientRows(benchmark::State& state)
{
    Fixture& f = fixture();
    size_t cells = 0;
    for (auto _ : state) {
        const QString reply = f.transport->processTransactJob(f.session, f.job);
        xmldom::Document doc;
        if (!doc.loadXML(reply))
            state.SkipWithError("reply is not XML");
        std::vector<std::vector<QString>> rows;
        rows.reserve(kRows);
        for (xmldom::Node row = doc.documentElement().firstChild(); !row.isNull(); row = row.nextSibling()) {
            std::vector<QString> values;
            values.reserve(20);
            const xmldom::NamedNodeMap attrs = row.attributes();
            for (int i = 0; i < attrs.length(); ++i)
                values.push_back(attrs.item(i).nodeValue());
            cells += values.size();
            rows.push_back(std::move(values));
        }
        if (rows.size() != size_t(kRows))
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows/s"] = benchmark::Counter(double(kRows) * double(state.iterations()), benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(cells);
}

// Bare libxml2 parse of the same reply text.
void BareLibxml2Parse(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(f.replyUtf8.constData(), int(f.replyUtf8.size()), nullptr, "UTF-8",
                                      XML_PARSE_NONET | XML_PARSE_HUGE);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.counters["rows/s"] = benchmark::Counter(double(kRows) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The server's part alone (for reading where the time goes).
void ServerAnswerOnly(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.transport->processTransactJob(f.session, f.job));
}

// The client's DOM load alone.
void ClientLoadOnly(benchmark::State& state)
{
    Fixture& f = fixture();
    const QString reply = QString::fromUtf8(f.replyUtf8);
    for (auto _ : state) {
        xmldom::Document doc;
        benchmark::DoNotOptimize(doc.loadXML(reply));
    }
}

BENCHMARK(ServerAnswerOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(ClientLoadOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(ServerAndClientRows)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BareLibxml2Parse)->Unit(benchmark::kMillisecond)->MinTime(2.0);

class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    fixture();
    std::printf("reply: %d rows x 20 columns, %.1f MB of XML\n", kRows, double(fixture().replyUtf8.size()) / 1e6);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto full = reporter.times.find("ServerAndClientRows/min_time:2.000");
    auto bare = reporter.times.find("BareLibxml2Parse/min_time:2.000");
    if (full != reporter.times.end() && bare != reporter.times.end() && full->second > 0) {
        std::printf("\nrows per second: server + client rows %.0f, bare libxml2 parse %.0f\n", kRows / (full->second / 1e3),
                    kRows / (bare->second / 1e3));
        std::printf("throughput ratio (server + client rows) / (bare parse): %.2f  (target >= 0.40)\n", bare->second / full->second);
    }
    return 0;
}
