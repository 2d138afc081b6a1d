// The reconciliation in the payment-document load window: "Сквитовать" on
// every row of "Дебетовые документы к квитовке" (orders with a statement
// attachment), at three sizes growing tenfold: 400, 4,000 and 40,000 orders
// (--orders=N sets the largest). The time is that of the run (the window's
// grids are read and the rows marked untimed). Target: from one size to the
// next the time grows at most 1.3x the size factor. Pinned to one CPU; the
// sizes are timed in turn, round after round, each run on a fresh copy of its
// size's database, medians of the rounds (--rounds=N). Run outside ctest,
// offscreen (a Release build gives the real figures). --filtered: the grid
// the rows go to has a filter on (as the account panel sets one), which
// every row read passes. --reverse: the rows marked from the last to the
// first, so that the run takes them in the opposite order of the grid's.
#include "bench/BenchTiming.h"
#include "WindowBench.h"
#include "QimLib/Kandri.h"
#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/windows/Fm_MainLoad.h"
#include "exchange/windows/Fm_Remark.h"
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

#include <array>
#include <cstdio>

namespace exchange {
void LinkDocumentWindows();
}

namespace {

bool Exec(sqlite3* db, const QString& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) == SQLITE_OK) return true;
    std::printf("sql: %s\n", error ? error : "?");
    sqlite3_free(error);
    return false;
}

// The first `orders` unsent orders of budget 10 (by id) get a statement attachment: they are
// to be reconciled. Ids of the new documents after every id in use.
bool Attach(sqlite3* db, int orders) {
    return Exec(db, QStringLiteral(
                        "BEGIN; CREATE TEMP TABLE Pick AS SELECT P.Id, P.Document_Id, P.Budget_Id, P.Doc_Number, "
                        "P.Doc_Date, P.Amount FROM PayOrder P WHERE P.DocumentClass_Id = 13 AND P.DispStatus_Id = 16 "
                        "AND P.Budget_Id = 10 ORDER BY P.Id LIMIT %1; "
                        "CREATE TEMP TABLE Base AS SELECT (SELECT Max(Id) FROM Document) D, (SELECT Max(Id) FROM "
                        "PayOrder) P; "
                        "INSERT INTO Document (Id, Parent_Id, DocumentClass_Id, DispStatus_Id, Amount, Carry_Date, "
                        "Version) SELECT (SELECT D FROM Base) + K.Id, K.Document_Id, 5, 1, K.Amount, K.Doc_Date, 1 "
                        "FROM Pick K; "
                        "INSERT INTO PayOrder (Id, Version, Document_Id, DocumentClass_Id, DispStatus_Id, "
                        "ExtStatus_Id, Budget_Id, Doc_Number, Doc_Date, Amount, Carry_Date) SELECT (SELECT P FROM "
                        "Base) + K.Id, 1, (SELECT D FROM Base) + K.Id, 5, 1, 0, K.Budget_Id, K.Doc_Number, "
                        "K.Doc_Date, K.Amount, K.Doc_Date FROM Pick K; COMMIT;")
                        .arg(orders));
}

struct Size {
    int orders = 0;
    QString base;
    std::vector<double> seconds;
};

// One run on a fresh copy of the size's database; the seconds, -1 on a failure.
double Run(Size& s, const QDir& work, bool filtered, bool reverse) {
    const QString db = work.filePath(QStringLiteral("run.sqlite"));
    QFile::remove(db);
    if (!QFile::copy(s.base, db)) return -1;
    double seconds = -1;
    {
        auto server = qimserver::StandInServer::open(db);
        if (bench::LogInDemo(*server, work, db).isEmpty()) return -1;
        exchange::TFmRemark remark;
        auto* w =
            qobject_cast<exchange::TFmMainLoad*>(qimexch::CreateWindowByClass(QStringLiteral("TFmMainLoad"), nullptr));
        if (!w) return -1;
        w->show();
        const int rows = w->CDSDProcess.RecordCount();
        if (reverse) {
            for (int r = rows; r >= 1; --r) {
                w->CDSDProcess.SetRecNo(r);
                w->DBGridDProcess->BookmarkCheck();
            }
        } else {
            w->DBGridDProcess->MarkAll();
        }
        if (filtered) w->CDSDComplete.SetFilter(QStringLiteral("ID <> 0"));
        seconds = bench::Seconds([&] { w->aDProcessComplete->trigger(); });
        const int done = exchange::TActionMainLoad::Instance().LastRun.Processed;
        if (rows != s.orders || done != s.orders) {
            std::printf("%d orders: %d to reconcile, %d reconciled\n", s.orders, rows, done);
            seconds = -1;
        }
        delete w;
        QCoreApplication::processEvents();
        qimlib::FinalizeServer();
    }
    qimserver::StandInServer::release(db);
    return seconds;
}

} // namespace

constexpr const char* kUsage = "usage: bench_reconcile [--orders=N] [--rounds=N] [--filtered] [--reverse]\n"
                               "The load window reconciling N/100, N/10 and N orders (N 40000); --rounds: timed "
                               "rounds (3);\n--filtered: a filter on the grid the rows go to; --reverse: the rows "
                               "marked last to first.\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {"--orders=N", "--rounds=N", "--filtered", "--reverse"});
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    exchange::LinkDocumentWindows();
    bench::PinToOneCpu();
    const int largest = bench::IntFlag(argc, argv, "--orders", 40000);
    const int rounds = bench::IntFlag(argc, argv, "--rounds", 3);
    const bool filtered = bench::HasFlag(argc, argv, "--filtered");
    const bool reverse = bench::HasFlag(argc, argv, "--reverse");
    QTemporaryDir dir;
    qputenv("QIM_REGISTRY_FILE", dir.filePath(QStringLiteral("registry.xml")).toLocal8Bit());
    const QDir work(dir.path());
    QDir().mkpath(work.filePath(QStringLiteral("cfg/in")));
    {
        // the load configuration the window reads (nothing is loaded)
        QFile c(work.filePath(QStringLiteral("cfg/load.cfg")));
        if (!c.open(QIODevice::WriteOnly)) return 1;
        c.write(QStringLiteral(
                    "<ROOT Version=\"2.0\">"
                    "<NODE name=\"Идентификатор конфигурации\" type=\"0\" value=\"Загрузка платёжных документов\"/>"
                    "<NODE name=\"Наименование конфигурации\" type=\"0\" value=\"Выписки\"/>"
                    "<NODE name=\"Идентификатор формата\" type=\"0\" value=\"ST\"/>"
                    "<NODE name=\"Исполняемый модуль\" type=\"0\" value=\"load.pfe\"/>"
                    "<NODE name=\"Функция\" type=\"0\" value=\"Load\"/>"
                    "<NODE name=\"Каталог поиска\" type=\"0\" value=\"in/*.xml\"/>"
                    "<NODE name=\"Исходящие платёжные поручения\" type=\"0\" value=\"Да\"/>"
                    "<NODE name=\"Приложения к выписке кредитовые\" type=\"0\" value=\"Да\"/>"
                    "<NODE name=\"Возможность обрабатывать документы\" type=\"0\" value=\"Да\"/></ROOT>")
                    .toUtf8());
    }
    qimexch::TFunctionStubControls functions;
    qimexch::SetShellFunctions(&functions);
    std::array<Size, 3> sizes;
    sizes[0].orders = std::max(1, largest / 100);
    sizes[1].orders = std::max(1, largest / 10);
    sizes[2].orders = largest;
    for (Size& s : sizes) {
        s.base = work.filePath(QStringLiteral("base%1.sqlite").arg(s.orders));
        auto server = qimserver::StandInServer::open(s.base);
        qimserver::DemoOptions o;
        o.operDate = QDate(2025, 12, 31);
        o.payOrders = s.orders * 2 + 100; // about 80% are unsent, 85% of those in budget 10
        qimserver::createDemoData(*server, o);
        const bool attached = Attach(server->database(), s.orders);
        server.reset();
        qimserver::StandInServer::release(s.base);
        if (!attached) return 1;
    }
    bench::Quiet quiet;
    uikit::ScopedDialogHandler scope(&quiet);
    for (int r = 0; r < rounds; ++r)
        for (Size& s : sizes) {
            const double t = Run(s, work, filtered, reverse);
            if (t < 0) return 1;
            s.seconds.push_back(t);
            std::printf("round %d: %d orders reconciled in %.2f s\n", r + 1, s.orders, t);
            std::fflush(stdout);
        }
    std::vector<std::pair<int, std::vector<double>>> figures;
    for (const Size& s : sizes) figures.emplace_back(s.orders, s.seconds);
    const bool ok = bench::PrintGrowth("orders", figures);
    qimexch::SetShellFunctions(nullptr);
    qimlib::KandriFinalization();
    std::printf("%s\n", ok ? "within the targets" : "OUTSIDE the targets");
    return ok ? 0 : 1;
}
