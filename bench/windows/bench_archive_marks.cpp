// Marking the packets of the payment-order archive window one at a time, then
// unmarking them one at a time, at three sizes growing 10x (packets of ten
// orders each; the smallest already fills both grids, whose painting after
// every mark is the same from there on). One more marked packet costs that packet's documents: the
// time per size grows at most 13x per 10x. The baseline sends the same
// per-packet queries the window sent (taken from the server's job log) and
// loads their replies into one dataset of the same fields, in the same run.
// Sides alternate; medians of the runs. Run outside ctest, offscreen (a
// Release build gives the real figures).
#include "bench/BenchTiming.h"
#include "WindowBench.h"
#include "QimLib/Kandri.h"
#include "QimLib/Kandri_ZipDataSet.h"
#include "cds/ClientDataSet.h"
#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "exchange/windows/Fm_PlatPorArhiv.h"
#include "server/DemoData.h"
#include "server/StandInServer.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kPerPacket = 10;

// Every mark and unmark of the window's packets, one at a time, as a click on
// the mark cell does; the most documents read at once (all, once every packet is marked).
int MarkOneByOne(exchange::TFmPlatPorArhiv& w) {
    cds::TClientDataSet& list = w.CDSList;
    int most = 0;
    for (const bool mark : {true, false}) {
        for (int r = 0; r < list.RecordCount(); ++r) {
            list.SetRecNo(r + 1);
            if (mark)
                w.DBGridList->BookmarkCheck();
            else
                w.DBGridList->BookmarkUnCheck();
        }
        most = std::max(most, w.CDSDoc.RecordCount());
    }
    return most;
}

// The baseline: the same jobs sent again, their rows loaded into one dataset.
int Direct(const std::vector<QString>& jobs, cds::TClientDataSet& ds) {
    ds.DisableControls();
    ds.EmptyDataSet();
    for (const QString& job : jobs) qimlib::LoadZipReply(qimlib::ExecXML(job), ds, false);
    ds.EnableControls();
    return ds.RecordCount();
}

} // namespace

constexpr const char* kUsage =
    "usage: bench_archive_marks [--rounds=N]\nPackets of the payment-order archive window marked and unmarked one at a "
    "time at 20, 200 and 2000 packets.\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {"--rounds=N"});
    int rounds = 3;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::atoi(argv[i] + 9);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::PinToOneCpu();
    qimexch::TFunctionStubControls functions;
    qimexch::SetShellFunctions(&functions);
    bench::Quiet quiet;
    uikit::ScopedDialogHandler scope(&quiet);
    std::vector<std::pair<int, std::vector<double>>> ours, base;
    bool same = true;
    for (const int packets : {20, 200, 2000}) {
        QTemporaryDir dir;
        qputenv("QIM_REGISTRY_FILE", dir.filePath(QStringLiteral("registry.xml")).toLocal8Bit());
        const QString db = dir.filePath(QStringLiteral("bench.sqlite"));
        auto server = qimserver::StandInServer::open(db);
        qimserver::DemoOptions o;
        o.operDate = QDate(2025, 12, 31);
        o.payOrders = packets * kPerPacket * 2;
        qimserver::createDemoData(*server, o);
        // packets of the orders of budget 10, as many as asked
        const QByteArray fill =
            QStringLiteral(
                "INSERT INTO Exch_Document (Exch_Name, Exch_Date, Exch_Packet, Exch_Number, Exch_DocumentRef, "
                "Exch_ClassRef, Exch_Restore, Exch_Create_UserRef) SELECT 'PP_BENCH', '2025-12-31', "
                "(Row_Number() Over (Order By Id) - 1) / %1 + 1, Id, Id, 13, 0, 1 FROM PayOrder WHERE DocumentClass_Id "
                "= "
                "13 AND Budget_Id = 10 AND Amount > 0 ORDER BY Id LIMIT %2")
                .arg(kPerPacket)
                .arg(packets * kPerPacket)
                .toUtf8();
        if (sqlite3_exec(server->database(), fill.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::printf("archive rows not written: %s\n", sqlite3_errmsg(server->database()));
            return 1;
        }
        const QString cfg = bench::LogInDemo(*server, QDir(dir.path()), db);
        server->options().jobLogLimit = 4 * packets; // every mark's query kept for the baseline
        if (cfg.isEmpty() || !QDir().mkpath(cfg)) return 1;
        QFile c(cfg + QStringLiteral("/pp.cfg"));
        if (!c.open(QIODevice::WriteOnly)) return 1;
        c.write(QStringLiteral("<ROOT Version=\"2.0\">"
                               "<NODE name=\"Идентификатор конфигурации\" type=\"0\" value=\"Выгрузка платёжных "
                               "поручений\"/><NODE name=\"Наименование конфигурации\" type=\"0\" value=\"ПП\"/>"
                               "<NODE name=\"Идентификатор формата\" type=\"0\" value=\"PP_BENCH\"/>"
                               "<NODE name=\"Выгружать кассовые документы\" type=\"0\" value=\"Да\"/></ROOT>")
                    .toUtf8());
        c.close();

        auto w = std::make_unique<exchange::TFmPlatPorArhiv>(nullptr);
        w->show();
        w->DBGridList->BookmarkUnCheckAll();
        const int listed = w->CDSList.RecordCount();
        server->clearJobLog();
        int docs = MarkOneByOne(*w);
        const std::vector<QString> jobs = bench::DataSetJobs(*server);
        auto plain = bench::Shaped(w->CDSDoc);
        int baseDocs = 0;
        auto [t, b] = bench::AlternateRuns(
            rounds, [&] { docs = MarkOneByOne(*w); }, [&] { baseDocs = Direct(jobs, *plain); });
        same = same && docs == baseDocs && listed == packets;
        std::printf("%d packets listed, %d documents read at most, baseline %d rows from %zu jobs\n", listed, docs,
                    baseDocs, jobs.size());
        ours.emplace_back(packets, t);
        base.emplace_back(packets, b);
        w.reset();
        server.reset();
    }
    std::printf("marking then unmarking every packet one at a time, the window:\n");
    const bool grows = bench::PrintGrowth("packets", ours);
    std::printf("the same queries into one dataset:\n");
    bench::PrintGrowth("packets", base);
    for (size_t i = 0; i < ours.size(); ++i)
        std::printf("%d packets: ratio %.2fx\n", ours[i].first,
                    bench::Median(ours[i].second) / bench::Median(base[i].second));
    std::printf("%s\n", grows && same ? "within bounds" : "OUT OF BOUNDS");
    qimexch::SetShellFunctions(nullptr);
    qimlib::KandriFinalization();
    return grows && same ? 0 : 1;
}
