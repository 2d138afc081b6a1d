// The document-group splitter over one group: 5,000 and 50,000 marked
// payment orders of the demo database, packets of 1,000 documents handed to
// a delivery that only counts them. The group rows, the data queries and the
// packet building grow with the documents; the time per document must not.
// Target: per document, the 50,000 run at most 1.3x the 5,000 run. The sides
// alternate (small, large, small) and medians of the rounds are compared.
//
//   bench_splitter [--rounds=N] [--small=N] [--large=N]   (defaults: 3, 5000, 50000)
#include "bench/BenchTiming.h"
#include "QimLib/Kandri.h"
#include "cds/ClientDataSet.h"
#include "exchange/engine/Un_ChoiceDataDivideToGroups.h"
#include "server/DemoData.h"
#include "server/StandInServer.h"
#include "support/Un_Tools.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

using namespace exchange;

namespace {

struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<qimserver::StandInServer> server;
    QString db;
    cds::TClientDataSet ds;
    QStringList marked;

    explicit Fixture(int documents) {
        db = dir.filePath(QStringLiteral("server.sqlite"));
        server = qimserver::StandInServer::open(db);
        qimserver::DemoOptions o;
        o.operDate = QDate(2025, 12, 31);
        o.payOrders = documents * 2;
        qimserver::createDemoData(*server, o);
        server->options().jobLogLimit = 0;
        const QString ini = dir.filePath(QStringLiteral("Qim2Clnt.ini"));
        QFile f(ini);
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\n").arg(db).toLatin1());
        f.close();
        auto& env = qimlib::SettingsEnvironment();
        env.ExeFolder = [this] { return dir.path(); };
        env.UserConfigFolder = [this] { return dir.filePath(QStringLiteral("userconfig")); };
        env.CommandLine = [] { return QStringList{QStringLiteral("/opt/qim/QimExchange")}; };
        qimlib::InitializeServer(QStringLiteral("demo"), QStringLiteral("demo"), ini, rtl::EncodeDate(2025, 12, 31),
                                 10);
        qimlib::Budget_Id = QStringLiteral("10");
        qimlib::TQueryBuild build;
        build->addLong(documents);
        build->Run(ds,
                   QStringLiteral("Select P.Id, P.DocumentClass_Id, P.Document_Id From PayOrder P Where P.Budget_Id "
                                  "= 10 Order By P.Id Limit ?"),
                   true);
        for (ds.First(); !ds.Eof(); ds.Next()) marked.append(ds.FieldByName(QStringLiteral("DOCUMENT_ID"))->AsString());
    }
    ~Fixture() {
        qimlib::KandriFinalization();
        server.reset();
        qimserver::StandInServer::release(db);
    }

    // One run: the documents and the packets delivered.
    std::pair<int, int> run() {
        TDocumentGroupsSplitter s;
        s.FPacketLimit = 1000;
        TDocumentGroup& g = s.GroupAdd();
        s.AddGroupField(g, QStringLiteral("P.BUDGET_ID"), QStringLiteral("BUDGET_ID"));
        g.FSQLGroup = QStringLiteral("select $FIELDS$ from PayOrder P where $ID$$ORDERBY$");
        g.FSourceKeyField = QStringLiteral("P.ID");
        g.FSQLData = QStringLiteral("select P.* from PayOrder P where $ID$ order by P.ID");
        g.FDataKeyField = QStringLiteral("P.ID");
        g.FFieldAmount = QStringLiteral("AMOUNT");
        g.FSQLDetail.clear();
        int packets = 0, rows = 0;
        s.OnExecuteDocumentPacked = [&](TDocumentGroupsSplitter&, xmldom::Document packet, bool& result, int,
                                        QObject*) {
            ++packets;
            rows += int(packet.documentElement().childNodes().length());
            result = true;
        };
        s.Execute(nullptr, ds, marked, QStringLiteral("DOCUMENTCLASS_ID"), QStringLiteral("DOCUMENT_ID"),
                  QStringLiteral("ID"));
        return {rows, packets};
    }
};

double perDocument(int documents, int rounds) {
    Fixture f(documents);
    f.run(); // warm-up
    std::vector<double> t;
    int rows = 0;
    for (int i = 0; i < rounds; ++i) t.push_back(bench::Seconds([&] { rows = f.run().first; }));
    if (rows != documents) std::printf("warning: %d of %d documents delivered\n", rows, documents);
    return bench::Median(t) / documents;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = bench::IntFlag(argc, argv, "--rounds", 3);
    const int small = bench::IntFlag(argc, argv, "--small", 5000);
    const int large = bench::IntFlag(argc, argv, "--large", 50000);
    try {
        const double a = perDocument(small, rounds);
        const double b = perDocument(large, std::max(1, rounds / 2));
        const double a2 = perDocument(small, rounds);
        const double per = (a + a2) / 2;
        std::printf("splitter, one group: %d documents %.1f us per document (before %.1f, after %.1f), %d documents "
                    "%.1f us: %.2fx (target <= 1.3x)\n",
                    small, per * 1e6, a * 1e6, a2 * 1e6, large, b * 1e6, b / per);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
