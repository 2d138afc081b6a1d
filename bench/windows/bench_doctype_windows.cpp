// The unload windows of the other document types over 50,000 documents of
// each type: opening a window until its list is filled. The baseline sends
// the same jobs the window sent (taken from the server's job log) and loads
// the dataset replies straight into datasets of the same fields, with no
// window. Target: at most 2x for every type. Pinned to one CPU; the two sides
// alternate and their medians are compared. Run outside ctest, offscreen (a
// Release build gives the real figures).
//
//   bench_doctype_windows [--documents=N] [--rounds=N] [--types=all] [--jobs]
//     (defaults: 50000 documents, 5 rounds, the expense schedules, requests
//     and institution cash requests; --types=all times every type, --jobs
//     prints the head of each job replayed)
#include "bench/BenchTiming.h"
#include "WindowBench.h"
#include "QimLib/Kandri.h"
#include "QimLib/Kandri_ZipDataSet.h"
#include "cds/ClientDataSet.h"
#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/windows/Fm_DocTypes.h"
#include "exchange/windows/Un_DocTypeTables.h"
#include "protocol/QueryKinds.h"
#include "rtl/CodePage.h"
#include "rtl/DateUtils.h"
#include "server/DemoData.h"
#include "server/StandInServer.h"
#include "support/Un_Custom.h"
#include "support/Un_Tools.h"
#include "uikit/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace exchange {
void LinkDocumentWindows();
}

namespace {

using bench::Quiet;

// Every job the window sent, in order; the dataset replies loaded into
// fresh datasets shaped as the window's (the first into the list, the
// others into the documents), made before each run as a new window's are.
struct Replay {
    std::vector<QString> jobs;
    std::unique_ptr<cds::TClientDataSet> listShape, docsShape; // empty datasets with the window's fields
    std::unique_ptr<cds::TClientDataSet> list, docs;
    void prepare() {
        list = bench::Shaped(*listShape);
        docs = docsShape ? bench::Shaped(*docsShape) : std::make_unique<cds::TClientDataSet>();
    }
    int run() {
        const QString zip = QStringLiteral("action=\"") + QString::fromLatin1(protocol::queryAction(4)) + u'"';
        bool first = true;
        list->DisableControls();
        docs->DisableControls();
        for (const QString& job : jobs) {
            const QString reply = qimlib::ExecXML(job);
            if (!job.startsWith(QLatin1String("<EXCHQUERY")) || !job.contains(zip)) continue;
            qimlib::LoadZipReply(reply, first ? *list : *docs, false);
            first = false;
        }
        list->EnableControls();
        docs->EnableControls();
        return list->RecordCount();
    }
};

} // namespace

constexpr const char* kUsage = "usage: bench_doctype_windows [--documents=N] [--rounds=N] [--types=all] [--jobs]\nThe unload windows of the other document types over N documents (50000) against their jobs\nalone; --rounds: timed rounds (5); --types=all: every type; --jobs: print the jobs sent.\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {"--documents=N", "--rounds=N", "--types=all", "--jobs"});
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    exchange::LinkDocumentWindows();
    const int documents = bench::IntFlag(argc, argv, "--documents", 50000);
    const int rounds = bench::IntFlag(argc, argv, "--rounds", 5);
    const bool allTypes = bench::HasFlag(argc, argv, "--types=all");
    const bool showJobs = bench::HasFlag(argc, argv, "--jobs");
    bench::PinToOneCpu();

    QTemporaryDir dir;
    qputenv("QIM_REGISTRY_FILE", dir.filePath(QStringLiteral("registry.xml")).toLocal8Bit());
    const QString db = dir.filePath(QStringLiteral("bench.sqlite"));
    auto server = qimserver::StandInServer::open(db);
    qimserver::DemoOptions o;
    o.operDate = QDate(2025, 12, 31);
    o.payOrders = 100;
    o.otherDocuments = documents;
    const double built = bench::Seconds([&] {
        qimserver::createDemoData(*server, o);
        qimserver::readyOtherDemoDocumentsForWindows(*server);
    });
    std::printf("demo database with %d documents of each type built in %.1f s\n", documents, built);
    std::fflush(stdout);
    const QString cfg = bench::LogInDemo(*server, QDir(dir.path()), db);
    if (cfg.isEmpty()) return 1;
    qimexch::TFunctionStubControls functions;
    qimexch::SetShellFunctions(&functions);
    Quiet quiet;
    uikit::ScopedDialogHandler scope(&quiet);

    const QStringList chosen{QStringLiteral("TFmExpScheduleUnload"), QStringLiteral("TFmRequestOrderUnLoad"),
                             QStringLiteral("TFmAubucashRequestUnLoad")};
    std::printf("unload windows, %d documents of each type; median of %d alternated rounds\n", documents, rounds);
    std::printf("  %-28s %8s %12s %12s %7s\n", "window", "rows", "window ms", "replay ms", "ratio");
    double worst = 0;
    for (const exchange::TDocType* t : exchange::DocTypes()) {
        const QString cls = exchange::DocTypeUnloadClass(*t);
        if (!allTypes && !chosen.contains(cls)) continue;
        // the type's configuration alone in the folder: every class on
        QDir(cfg).removeRecursively();
        QDir().mkpath(cfg);
        QString xml = QStringLiteral("<ROOT Version=\"2.0\">"
                                     "<NODE name=\"Идентификатор конфигурации\" type=\"0\" value=\"%1\"/>"
                                     "<NODE name=\"Наименование конфигурации\" type=\"0\" value=\"Демо\"/>"
                                     "<NODE name=\"Идентификатор формата\" type=\"0\" value=\"DT_BENCH\"/>")
                          .arg(QString::fromUtf8(t->kind));
        for (const exchange::TDocClass& c : t->classes)
            xml += QStringLiteral("<NODE name=\"%1\" type=\"0\" value=\"Да\"/>").arg(QString::fromUtf8(c.onParam));
        QFile c(cfg + QStringLiteral("/doc.cfg"));
        if (!c.open(QIODevice::WriteOnly)) return 1;
        c.write((xml + QStringLiteral("</ROOT>")).toUtf8());
        c.close();

        std::unique_ptr<exchange::TFmDocTypeUnload> w;
        const auto open = [&] {
            w.reset(qobject_cast<exchange::TFmDocTypeUnload*>(qimexch::CreateWindowByClass(cls, nullptr)));
            w->show();
        };
        const auto listOf = [&]() -> cds::TClientDataSet& {
            return t->grids == exchange::TDocGrids::OneGrid ? w->CDSDoc : w->CDSList;
        };
        // Two openings, untimed: the second (as warm as the timed ones, which
        // find what the session keeps from the first) gives the jobs; its
        // window the shapes of the datasets.
        open();
        w.reset();
        server->clearJobLog();
        open();
        Replay replay;
        for (const auto& e : server->jobLog()) {
            replay.jobs.push_back(e.job);
            if (showJobs) std::printf("    %s\n", qPrintable(e.job.left(160)));
        }
        replay.listShape = bench::Shaped(listOf());
        const cds::TClientDataSet& other = t->grids == exchange::TDocGrids::OneGrid ? w->CDSList : w->CDSDoc;
        if (other.FieldCount() > 0) replay.docsShape = bench::Shaped(other);
        const int rows = listOf().RecordCount();
        int replayed = 0;
        const auto [ours, base] = bench::Alternate(
            rounds, open, [&] { replayed = replay.run(); }, [&] { w.reset(); },
            [&] {
                w.reset(); // no window alive (and painting) while the replay is timed
                replay.prepare();
            });
        w.reset();
        if (replayed != rows) std::printf("  %s: the window listed %d rows, the replay %d\n", qPrintable(cls), rows, replayed);
        const double ratio = ours / base;
        worst = std::max(worst, ratio);
        std::printf("  %-28s %8d %12.1f %12.1f %6.2fx  (%zu jobs)\n", qPrintable(cls), rows, ours * 1000, base * 1000,
                    ratio, replay.jobs.size());
    }
    std::printf("  worst ratio %.2fx (target at most 2x)\n", worst);
    qimexch::SetShellFunctions(nullptr);
    qimlib::KandriFinalization();
    return 0;
}
