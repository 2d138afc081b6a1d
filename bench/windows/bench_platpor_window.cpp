// The payment-order unload window over 50,000 payment orders of the
// operating date: opening it until the list is filled, and marking every
// list row (its documents fetched and all marked). The baseline sends the
// same dataset queries that the window sent (taken from the server's job
// log) and loads their replies straight into datasets of the same fields, in
// the same run; marking all adds only the list of keys. Target: at most 2x.
// Sides alternate; medians of the runs. Run outside ctest, offscreen (a
// Release build gives the real figures).
#include "bench/BenchTiming.h"
#include "WindowBench.h"
#include "QimLib/Kandri.h"
#include "QimLib/Kandri_ZipDataSet.h"
#include "cds/ClientDataSet.h"
#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "exchange/windows/Fm_PlatPorUnload.h"
#include "protocol/QueryKinds.h"
#include "rtl/CodePage.h"
#include "rtl/DateUtils.h"
#include "server/DemoData.h"
#include "server/StandInServer.h"
#include "support/Un_Custom.h"
#include "support/Un_Tools.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using bench::Quiet;

using bench::DataSetJobs;
using bench::Median;
using bench::Seconds;
using bench::Shaped;

// The baseline: the same jobs sent again, their rows loaded into the dataset; with keyField, the list of keys.
int Direct(const std::vector<QString>& jobs, cds::TClientDataSet& ds, const char* keyField) {
    ds.DisableControls(); // as the query layer loads a dataset
    ds.EmptyDataSet();
    for (const QString& job : jobs) qimlib::LoadZipReply(qimlib::ExecXML(job), ds, false);
    ds.EnableControls();
    if (!keyField) return ds.RecordCount();
    QStringList keys;
    keys.reserve(ds.RecordCount());
    cds::TField* key = ds.FieldByName(QString::fromLatin1(keyField));
    for (int r = 0; r < ds.RecordCount(); ++r) keys << key->AsStringOfRecord(ds.RecordOfRow(r));
    return int(keys.size());
}

} // namespace

constexpr const char* kUsage = "usage: bench_platpor_window\nThe payment-order unload window over 50,000 orders against the same queries alone.\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {});
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("QIM_REGISTRY_FILE", dir.filePath(QStringLiteral("registry.xml")).toLocal8Bit());
    const QString db = dir.filePath(QStringLiteral("bench.sqlite"));
    auto server = qimserver::StandInServer::open(db);
    qimserver::DemoOptions o;
    o.operDate = QDate(2025, 12, 31);
    o.payOrders = 50000;
    qimserver::createDemoData(*server, o);
    const QString cfg = bench::LogInDemo(*server, QDir(dir.path()), db);
    if (cfg.isEmpty()) return 1;
    QDir().mkpath(cfg);
    QFile c(cfg + QStringLiteral("/pp.cfg"));
    if (!c.open(QIODevice::WriteOnly)) return 1;
    c.write(
        QStringLiteral("<ROOT Version=\"2.0\">"
                       "<NODE name=\"Идентификатор конфигурации\" type=\"0\" value=\"Выгрузка платёжных поручений\"/>"
                       "<NODE name=\"Наименование конфигурации\" type=\"0\" value=\"ПП\"/>"
                       "<NODE name=\"Идентификатор формата\" type=\"0\" value=\"PP_BENCH\"/>"
                       "<NODE name=\"Выгружать кассовые документы\" type=\"0\" value=\"Да\"/></ROOT>")
            .toUtf8());
    c.close();
    qimexch::TFunctionStubControls functions;
    qimexch::SetShellFunctions(&functions);
    Quiet quiet;
    uikit::ScopedDialogHandler scope(&quiet);

    std::vector<double> openOurs, openBase, markOurs, markBase;
    std::unique_ptr<cds::TClientDataSet> listBase, docBase;
    std::vector<QString> listJobs, docJobs;
    int rows = 0, docs = 0, baseRows = 0, baseDocs = 0;
    for (int run = 0; run < 5; ++run) {
        std::unique_ptr<exchange::TFmPlatPorUnload> w;
        server->clearJobLog();
        openOurs.push_back(Seconds([&] {
            w = std::make_unique<exchange::TFmPlatPorUnload>(nullptr);
            w->show();
        }));
        rows = w->CDSList.RecordCount();
        if (listJobs.empty()) {
            listJobs = DataSetJobs(*server);
            listBase = Shaped(w->CDSList);
        }
        openBase.push_back(Seconds([&] { baseRows = Direct(listJobs, *listBase, nullptr); }));

        server->clearJobLog();
        markOurs.push_back(Seconds([&] { w->DBGridList->MarkAll(); }));
        docs = int(w->DBGridDoc->Bookmark().size());
        if (docJobs.empty()) {
            docJobs = DataSetJobs(*server);
            docBase = Shaped(w->CDSDoc);
        }
        markBase.push_back(Seconds([&] { baseDocs = Direct(docJobs, *docBase, "KEYDOCID"); }));
        w.reset();
    }
    if (rows != baseRows || docs != baseDocs)
        std::printf("row counts differ: window %d/%d, baseline %d/%d\n", rows, docs, baseRows, baseDocs);
    const double oo = Median(openOurs), ob = Median(openBase), mo = Median(markOurs), mb = Median(markBase);
    std::printf("payment-order unload window, %d orders of the operating date, %d ready in %d list rows\n", o.payOrders,
                docs, rows);
    std::printf("  open to list:   window %8.1f ms, same rows into a dataset %8.1f ms, ratio %.2fx\n", oo * 1000,
                ob * 1000, oo / ob);
    std::printf("  mark all:       window %8.1f ms, same rows into a dataset %8.1f ms, ratio %.2fx\n", mo * 1000,
                mb * 1000, mo / mb);
    std::printf("  (target at most 2x each; %zu + %zu dataset jobs replayed)\n", listJobs.size(), docJobs.size());
    qimexch::SetShellFunctions(nullptr);
    qimlib::KandriFinalization();
    return 0;
}
