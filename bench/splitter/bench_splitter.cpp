// The document-group splitter over one group: 5,000 and 50,000 marked
// payment orders of one demo database, packets of 1,000 documents handed to
// a delivery that only counts them. The group rows, the data queries and the
// packet building grow with the documents; the time per document must not.
// Target: per document, the 50,000 run at most 1.3x the 5,000 run. Both sides
// read the same database through the same session, pinned to one CPU, and
// alternate; the medians of the rounds are compared.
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

// The first documents of the budget, marked.
struct Marked {
    cds::TClientDataSet ds;
    QStringList ids;

    explicit Marked(int documents) {
        qimlib::TQueryBuild build;
        build->addLong(documents);
        build->Run(ds,
                   QStringLiteral("Select P.Id, P.DocumentClass_Id, P.Document_Id From PayOrder P Where P.Budget_Id "
                                  "= 10 Order By P.Id Limit ?"),
                   true);
        for (ds.First(); !ds.Eof(); ds.Next()) ids.append(ds.FieldByName(QStringLiteral("DOCUMENT_ID"))->AsString());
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
        s.Execute(nullptr, ds, ids, QStringLiteral("DOCUMENTCLASS_ID"), QStringLiteral("DOCUMENT_ID"),
                  QStringLiteral("ID"));
        return {rows, packets};
    }
};

// A demo database of twice the documents and a session on it.
struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<qimserver::StandInServer> server;
    QString db;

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
    }
    ~Fixture() {
        qimlib::KandriFinalization();
        server.reset();
        qimserver::StandInServer::release(db);
    }
};

} // namespace

constexpr const char* kUsage = "usage: bench_splitter [--rounds=N] [--small=N] [--large=N]\nThe document-group splitter over N marked orders (5000 and 50000); --rounds: timed rounds (3).\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {"--rounds=N", "--small=N", "--large=N"});
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = bench::IntFlag(argc, argv, "--rounds", 3);
    const int small = bench::IntFlag(argc, argv, "--small", 5000);
    const int large = bench::IntFlag(argc, argv, "--large", 50000);
    bench::PinToOneCpu();
    try {
        Fixture f(std::max(small, large));
        int rowsA = 0, rowsB = 0;
        double ta = 0, tb = 0;
        {
            Marked a(small), b(large);
            std::tie(ta, tb) = bench::Alternate(
                rounds, [&] { rowsA = a.run().first; }, [&] { rowsB = b.run().first; });
        }
        if (rowsA != small || rowsB != large)
            std::printf("warning: %d of %d and %d of %d documents delivered\n", rowsA, small, rowsB, large);
        const double perA = ta / small, perB = tb / large;
        std::printf("splitter, one group: %d documents %.1f us per document, %d documents %.1f us: %.2fx "
                    "(target <= 1.3x)\n",
                    small, perA * 1e6, large, perB * 1e6, perB / perA);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
