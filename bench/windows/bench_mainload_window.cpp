// The payment-document load window loading one account statement of 20,000
// credit lines (--docs=N) through the demo load script, and its six grids
// read again afterwards. Baselines in the same run: the same documents made
// by the same server calls from C++ (the script's two passes: every line tried
// on the server first, then made; per line in each the query for an existing
// document, the account query, the "DOCUMENT" insert), and the grids' dataset
// queries (taken from the server's job log, the refresh's rights queries
// with them) replayed straight into datasets of the same fields. Target: at
// most 2x each. Pinned to one CPU; the sides alternate, medians of the runs
// (--runs=N). Run outside ctest, offscreen (a Release build gives the real
// figures); the full size takes about a minute and a half.
#include "bench/BenchTiming.h"
#include "WindowBench.h"
#include "QimLib/Kandri.h"
#include "QimLib/Kandri_ZipDataSet.h"
#include "QimLib/Un_FsQimRtti.h"
#include "cds/ClientDataSet.h"
#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/windows/Fm_MainLoad.h"
#include "olecom/OleCom.h"
#include "protocol/QueryKinds.h"
#include "rtl/CodePage.h"
#include "rtl/DateUtils.h"
#include "script/fsScript.h"
#include "server/DemoData.h"
#include "server/StandInServer.h"
#include "support/Fm_Exception.h"
#include "support/Un_Custom.h"
#include "support/Un_Tools.h"
#include "uikit/Dialogs.h"
#include "xmldom/XmlDom.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using bench::Quiet;

using bench::DataSetJobs;
using bench::Median;
using bench::Seconds;
using bench::Shaped;

const QString& kAccount = bench::kLoadAccount;

// A statement of credit lines to the demo account, numbered with a prefix.
void WriteStatement(const QString& file, const QString& prefix, int lines) {
    QString xml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n<ED211 "
                       "xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\" EDDate=\"2025-12-31\" EDAuthor=\"4525000000\" "
                       "AbstractDate=\"2025-12-31\" Acc=\"%1\" EnterBal=\"0\" OutBal=\"0\">")
            .arg(kAccount);
    for (int i = 0; i < lines; ++i)
        xml +=
            QStringLiteral("<TransInfo AccDocNo=\"%1%2\" DC=\"2\" Sum=\"%3\" PayerPersonalAcc=\"40702810500000000777\" "
                           "TurnoverKind=\"1\"/>")
                .arg(prefix)
                .arg(i)
                .arg(10000 + i);
    xml += QStringLiteral("</ED211>");
    QFile f(file);
    if (f.open(QIODevice::WriteOnly)) f.write(rtl::StringToCp1251(xml));
}

using bench::Direct;

} // namespace

constexpr const char* kUsage = "usage: bench_mainload_window [--docs=N] [--runs=N]\nThe load window loading a statement of N credit lines (20000) against the same server calls\nfrom C++; --runs: timed runs (3).\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {"--docs=N", "--runs=N"});
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::PinToOneCpu();
    const int lines = bench::IntFlag(argc, argv, "--docs", 20000);
    const int runs = bench::IntFlag(argc, argv, "--runs", 3);
    QTemporaryDir dir;
    qputenv("QIM_REGISTRY_FILE", dir.filePath(QStringLiteral("registry.xml")).toLocal8Bit());
    if (olecom::RegisterServerLibrary(QStringLiteral(PAXEL_MODULE)) != 0) {
        std::puts("Paxel is not registered");
        return 1;
    }
    const QString db = dir.filePath(QStringLiteral("bench.sqlite"));
    auto server = qimserver::StandInServer::open(db);
    qimserver::DemoOptions o;
    o.operDate = QDate(2025, 12, 31);
    o.payOrders = 2000;
    qimserver::createDemoData(*server, o);
    const QString cfg = bench::LogInDemo(*server, QDir(dir.path()), db);
    if (cfg.isEmpty()) return 1;
    QDir().mkpath(cfg + QStringLiteral("/in"));
    qimlib::LoadClientScriptLibraries();
    qimexch::TFunctionStubControls functions;
    qimexch::SetShellFunctions(&functions);
    {
        QFile src(QStringLiteral(QIM_SOURCE_DIR "/demo/config/mainload.pfs"));
        if (!src.open(QIODevice::ReadOnly)) return 1;
        fs::TfsScript s(fs::fsGlobalUnit());
        s.Lines = QString::fromUtf8(src.readAll()).split(u'\n');
        if (!s.Compile(cfg + QStringLiteral("/mainload.pfe"))) {
            std::printf("script: %s\n", s.ErrorMsg.toUtf8().constData());
            return 1;
        }
    }
    QFile c(cfg + QStringLiteral("/load.cfg"));
    if (!c.open(QIODevice::WriteOnly)) return 1;
    c.write(
        QStringLiteral("<ROOT Version=\"2.0\">"
                       "<NODE name=\"Идентификатор конфигурации\" type=\"0\" value=\"Загрузка платёжных документов\"/>"
                       "<NODE name=\"Наименование конфигурации\" type=\"0\" value=\"Выписки\"/>"
                       "<NODE name=\"Исполняемый модуль\" type=\"0\" value=\"mainload.pfe\"/>"
                       "<NODE name=\"Функция\" type=\"0\" value=\"LoadStatements\"/>"
                       "<NODE name=\"Каталог поиска\" type=\"0\" value=\"in/*.xml\"/>"
                       "<NODE name=\"Исходящие платёжные поручения\" type=\"0\" value=\"Да\"/>"
                       "<NODE name=\"Приложения к выписке кредитовые\" type=\"0\" value=\"Да\"/></ROOT>")
            .toUtf8());
    c.close();
    Quiet quiet;
    uikit::ScopedDialogHandler scope(&quiet);

    auto* w =
        qobject_cast<exchange::TFmMainLoad*>(qimexch::CreateWindowByClass(QStringLiteral("TFmMainLoad"), nullptr));
    w->show();
    std::vector<double> loadOurs, loadBase, gridsOurs, gridsBase;
    std::vector<QString> gridJobs;
    std::vector<std::unique_ptr<cds::TClientDataSet>> shaped;
    auto scratch = std::make_unique<cds::TClientDataSet>();
    scratch->AddField(QStringLiteral("N"), cds::ftInteger);
    scratch->CreateDataSet();
    int loaded = 0;
    for (int run = 0; run < runs; ++run) {
        const QString file = cfg + QStringLiteral("/in/st.xml");
        const auto ours = [&] {
            WriteStatement(file, QStringLiteral("W%1-").arg(run), lines);
            w->TimerTimer();
            loadOurs.push_back(Seconds([&] { w->aExecute->trigger(); }));
            loaded = int(w->FReportedDocuments.size());
            QFile::remove(file);
        };
        const auto base = [&] { loadBase.push_back(Seconds([&] { Direct(QStringLiteral("B%1-").arg(run), lines); })); };
        if (run % 2 == 0) {
            ours();
            base();
        } else {
            base();
            ours();
        }
        // The window's refresh once untimed: its jobs are the baseline's.
        if (gridJobs.empty()) {
            server->clearJobLog();
            w->aRefreshExecute(nullptr);
            gridJobs = DataSetJobs(*server);
            for (cds::TClientDataSet* ds :
                 {&w->CDSKComplete, &w->CDSDComplete, &w->CDSKProcess, &w->CDSDProcess, &w->CDSKBegin, &w->CDSDBegin})
                shaped.push_back(Shaped(*ds));
        }
        const auto gridsWindow = [&] { gridsOurs.push_back(Seconds([&] { w->aRefreshExecute(nullptr); })); };
        const auto gridsBare = [&] {
            gridsBase.push_back(Seconds([&] {
                size_t k = 0;
                for (auto& ds : shaped) ds->EmptyDataSet();
                for (const QString& job : gridJobs) {
                    // the grid queries in the window's order; the rights queries of the refresh into a scratch set
                    const bool grid = job.contains(QLatin1String("From PayOrder P Left Join Document D")) && k < 6;
                    cds::TClientDataSet& ds = grid ? *shaped[k++] : *scratch;
                    ds.DisableControls();
                    qimlib::LoadZipReply(qimlib::ExecXML(job), ds, false);
                    ds.EnableControls();
                }
            }));
        };
        if (run % 2 == 0) {
            gridsWindow();
            gridsBare();
        } else {
            gridsBare();
            gridsWindow();
        }
    }
    const double lo = Median(loadOurs), lb = Median(loadBase), go = Median(gridsOurs), gb = Median(gridsBase);
    std::printf("payment-document load window, a statement of %d credit lines (%d documents reported per run)\n", lines,
                loaded);
    std::printf("  load:        window %8.1f ms, same server calls from C++ %8.1f ms, ratio %.2fx\n", lo * 1000,
                lb * 1000, lo / lb);
    std::printf("  six grids:   window %8.1f ms, same queries into datasets  %8.1f ms, ratio %.2fx\n", go * 1000,
                gb * 1000, go / gb);
    std::printf("  (target at most 2x each; %zu grid queries replayed; %d runs)\n", gridJobs.size(), runs);
    delete w;
    qimexch::SetShellFunctions(nullptr);
    qimlib::KandriFinalization();
    return 0;
}
