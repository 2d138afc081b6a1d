// The payment-document load window's refresh of the operating day (its six
// grids) over three sizes of history (--history=N, the
// smallest: 15,000 orders and credits of earlier days, executed and
// reconciled, each with its statement attachment), the day's work the same at
// every size (the demo's 2,000 orders of 31.12.2025, the same rows in every
// grid); the sizes are N, 10N and 20N (15,000, 150,000, 300,000).
// Printed per size: the rows of the grids, the window's median, the growth
// against the same work at the smallest history (the window's time at this
// size over its time at N: a refresh that costs what the day holds stays
// near 1x; the target is at most 1.5x per 10x of history), the same for
// each grid's query alone (the grid queries taken from the server's job log
// and replayed straight into datasets of the same fields, the credit grids
// named), and the ratio of the window to that replay. The ratio says what
// the window adds to its queries; it does not show the growth, since the
// replay runs the same queries over the same history. Pinned to one CPU. Run
// outside ctest, offscreen (a Release build gives the real figures).
// Then, per size, the window's opening (made, shown: its first refresh) and a
// reconciliation of the day: "Создать приложение к выписке исполненное" on
// the first 100 of "Дебетовые документы", then "Удалить приложение" on the
// same rows in "Дебетовые документы к квитовке" (the day as it was after),
// each the minimum of the runs with its growth; and the server's side of a
// load of 200 credit lines (the calls the demo load script makes for each:
// the look for the credit, its account, the "DOCUMENT" insert tried, then
// made), what it made deleted again (untimed) so that the day stays the same.
#include "bench/BenchTiming.h"
#include "DemoHistory.h"
#include "WindowBench.h"
#include "QimLib/Kandri.h"
#include "QimLib/Kandri_ZipDataSet.h"
#include "cds/ClientDataSet.h"
#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/windows/Fm_MainLoad.h"
#include "server/DemoData.h"
#include "server/StandInServer.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"

#include <sqlite3.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

constexpr const char* kUsage =
    "usage: bench_mainload_history [--history=N] [--runs=N]\n"
    "The load window's refresh of one day over N, 10N, 20N documents of history (15000) against the same grid\n"
    "queries replayed into datasets; --runs: timed runs per size (5).\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {"--history=N", "--runs=N"});
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::PinToOneCpu();
    const int first = bench::IntFlag(argc, argv, "--history", 15000);
    const int runs = bench::IntFlag(argc, argv, "--runs", 5);
    QTemporaryDir dir;
    qputenv("QIM_REGISTRY_FILE", dir.filePath(QStringLiteral("registry.xml")).toLocal8Bit());
    const QString db = dir.filePath(QStringLiteral("bench.sqlite"));
    auto server = qimserver::StandInServer::open(db);
    qimserver::DemoOptions o;
    o.operDate = QDate(2025, 12, 31);
    o.payOrders = 2000;
    qimserver::createDemoData(*server, o);
    const QString cfg = bench::LogInDemo(*server, QDir(dir.path()), db);
    if (cfg.isEmpty()) return 1;
    QDir().mkpath(cfg + QStringLiteral("/in"));
    qimexch::TFunctionStubControls functions;
    qimexch::SetShellFunctions(&functions);
    QFile c(cfg + QStringLiteral("/load.cfg"));
    if (!c.open(QIODevice::WriteOnly)) return 1;
    c.write(
        QStringLiteral("<ROOT Version=\"2.0\">"
                       "<NODE name=\"Идентификатор конфигурации\" type=\"0\" value=\"Загрузка платёжных документов\"/>"
                       "<NODE name=\"Наименование конфигурации\" type=\"0\" value=\"Выписки\"/>"
                       "<NODE name=\"Каталог поиска\" type=\"0\" value=\"in/*.xml\"/>"
                       "<NODE name=\"Исходящие платёжные поручения\" type=\"0\" value=\"Да\"/>"
                       "<NODE name=\"Приложения к выписке кредитовые\" type=\"0\" value=\"Да\"/>"
                       "<NODE name=\"Возможность обрабатывать документы\" type=\"0\" value=\"Да\"/></ROOT>")
            .toUtf8());
    c.close();
    bench::Quiet quiet;
    uikit::ScopedDialogHandler scope(&quiet);
    auto* w =
        qobject_cast<exchange::TFmMainLoad*>(qimexch::CreateWindowByClass(QStringLiteral("TFmMainLoad"), nullptr));
    w->show();

    std::printf("load window refresh of 31.12.2025 (the day: 2000 orders) over earlier days' documents\n");
    std::printf("growth: the time at this history over the time of the same work at %d (target <= 1.5x per 10x)\n",
                first);
    std::printf("%9s %6s %11s %7s %11s %7s   %s\n", "history", "rows", "window ms", "growth", "queries ms", "ratio",
                "each grid query alone, in the window's order (q1, q2, ... below): ms, growth");
    double firstWindow = 0, firstOpening = 0, firstReconcile = 0, firstLoad = 0;
    struct Others {
        int history;
        double opening, reconciliation, load;
    };
    std::vector<Others> others;
    std::vector<double> firstGrid;
    int have = 0;
    for (const int h : {first, first * 10, first * 20}) {
        bench::AddHistory(*server, have, h);
        have = h;
        server->clearJobLog();
        w->aRefreshExecute(nullptr);
        const std::vector<QString> jobs = bench::DataSetJobs(*server);
        std::vector<std::unique_ptr<cds::TClientDataSet>> shaped;
        int rows = 0;
        for (cds::TClientDataSet* ds :
             {&w->CDSKComplete, &w->CDSDComplete, &w->CDSKProcess, &w->CDSDProcess, &w->CDSKBegin, &w->CDSDBegin}) {
            shaped.push_back(bench::Shaped(*ds));
            rows += ds->RecordCount();
        }
        auto scratch = std::make_unique<cds::TClientDataSet>();
        scratch->AddField(QStringLiteral("N"), cds::ftInteger);
        scratch->CreateDataSet();
        // the grid queries in the window's order; the refresh's other queries into a scratch set
        std::vector<std::pair<QString, cds::TClientDataSet*>> replay;
        size_t k = 0;
        for (const QString& job : jobs) {
            const bool grid = job.contains(QLatin1String("From PayOrder P Left Join Document D")) && k < shaped.size();
            replay.emplace_back(job, grid ? shaped[k++].get() : scratch.get());
        }
        const auto runJob = [](const QString& job, cds::TClientDataSet& ds) {
            ds.DisableControls();
            qimlib::LoadZipReply(qimlib::ExecXML(job), ds, false);
            ds.EnableControls();
        };
        const auto [ours, base] = bench::Alternate(
            runs, [&] { w->aRefreshExecute(nullptr); },
            [&] {
                for (auto& ds : shaped) ds->EmptyDataSet();
                for (const auto& [job, ds] : replay) runJob(job, *ds);
            });
        // each grid query alone (the grid-shaped ones; the refresh's others are not the grids'), the minimum of the runs
        std::vector<double> grid;
        std::vector<QString> legend;
        for (const auto& one : replay) {
            const QString& job = one.first;
            cds::TClientDataSet* ds = one.second;
            if (!job.contains(QLatin1String("From PayOrder P Left Join Document D"))) continue;
            const qsizetype where = job.indexOf(QLatin1String(" Where "));
            legend.push_back(job.mid(where + 7, 110).simplified());
            double best = 1e30;
            for (int r = 0; r < runs; ++r) {
                ds->EmptyDataSet();
                const double t = bench::Seconds([&] { runJob(job, *ds); });
                best = std::min(best, t);
            }
            grid.push_back(best);
        }
        if (firstWindow == 0) {
            firstWindow = ours;
            firstGrid = grid;
            for (size_t g = 0; g < legend.size(); ++g) std::printf("  q%zu: %s ...\n", g + 1, qPrintable(legend[g]));
        }
        std::printf("%9d %6d %11.1f %6.2fx %11.1f %6.2fx", h, rows, ours * 1000, ours / firstWindow, base * 1000,
                    ours / base);
        for (size_t g = 0; g < grid.size(); ++g)
            std::printf(" %5.1f %4.1fx", grid[g] * 1000, g < firstGrid.size() && firstGrid[g] > 0 ? grid[g] / firstGrid[g] : 0.0);
        std::printf("\n");
        std::fflush(stdout);
        // the opening: the window made anew and shown
        double open = 1e30;
        for (int r = 0; r < runs; ++r) {
            delete w;
            QCoreApplication::processEvents();
            open = std::min(open, bench::Seconds([&] {
                w = qobject_cast<exchange::TFmMainLoad*>(
                    qimexch::CreateWindowByClass(QStringLiteral("TFmMainLoad"), nullptr));
                w->show();
            }));
        }
        // a reconciliation there and back of the day's first 100 orders
        double reconcile = 1e30;
        for (int r = 0; r < runs; ++r) {
            const double t = bench::Seconds([&] {
                for (int i = 1; i <= 100 && i <= w->CDSDBegin.RecordCount(); ++i) {
                    w->CDSDBegin.SetRecNo(i);
                    w->DBGridDBegin->BookmarkCheck();
                }
                w->aDBeginProcessOk->trigger();
                const int made = exchange::TActionMainLoad::Instance().LastRun.Processed;
                w->DBGridDProcess->MarkAll();
                w->aDProcessBegin->trigger();
                if (made != 100 || exchange::TActionMainLoad::Instance().LastRun.Processed != 100)
                    std::printf("reconciliation: %d made, %d taken back (100 each expected)\n", made,
                                exchange::TActionMainLoad::Instance().LastRun.Processed);
            });
            reconcile = std::min(reconcile, t);
        }
        // the load's calls on the server, what they made taken away again
        double load = 1e30;
        for (int r = 0; r < runs; ++r) {
            sqlite3* sdb = server->database();
            sqlite3_stmt* st = nullptr;
            long long doc = 0, order = 0;
            if (sqlite3_prepare_v2(sdb, "SELECT (SELECT max(Id) FROM Document), (SELECT max(Id) FROM PayOrder)", -1,
                                   &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW) {
                doc = sqlite3_column_int64(st, 0);
                order = sqlite3_column_int64(st, 1);
            }
            sqlite3_finalize(st);
            load = std::min(load, bench::Seconds([] { bench::Direct(QStringLiteral("L"), 200); }));
            server->exec(QStringLiteral("DELETE FROM Document WHERE Id > %1").arg(doc));
            server->exec(QStringLiteral("DELETE FROM PayOrder WHERE Id > %1").arg(order));
        }
        if (firstOpening == 0) {
            firstOpening = open;
            firstReconcile = reconcile;
            firstLoad = load;
        }
        others.push_back({h, open, reconcile, load});
    }
    std::printf("%9s %11s %7s %17s %7s %8s %7s\n", "history", "opening ms", "growth", "reconciliation ms", "growth",
                "load ms", "growth");
    for (const Others& o : others)
        std::printf("%9d %11.1f %6.2fx %17.1f %6.2fx %8.1f %6.2fx\n", o.history, o.opening * 1000,
                    o.opening / firstOpening, o.reconciliation * 1000, o.reconciliation / firstReconcile,
                    o.load * 1000, o.load / firstLoad);
    delete w;
    qimexch::SetShellFunctions(nullptr);
    qimlib::KandriFinalization();
    return 0;
}
