// The automatic load through the program, QimExchange "/mainload=<format>",
// at three sizes growing tenfold (--lines=N, the smallest, 400): account
// statements of N debit lines (one statement per payer account, every line
// an order ready for its statement, executed) against a database of about
// as many orders (the demo's spread: a few dozen payer accounts, each holding
// a share of all orders). Baseline at each size, on a copy of the same
// database: the same server calls from C++ in-process (per line the
// script's lookup of the order and its "DOCUMENT" spawn_finish job). Prints
// the program's wall and CPU seconds (the local server runs inside it), the
// baseline's wall seconds, the ratio of the two walls, and the growth of each
// per size step (bound: 13x per 10x on the program's CPU; every job waits for
// its commit to reach the disk, so the walls follow the disk). Run outside ctest, with
// the program built (a Release build gives the real figures).
#include "bench/BenchTiming.h"
#include "QimLib/Kandri.h"
#include "olecom/OleCom.h"
#include "rtl/CodePage.h"
#include "rtl/DateUtils.h"
#include "rtl/Variant.h"
#include "server/DemoData.h"
#include "server/StandInServer.h"
#include "support/Un_Custom.h"
#include "xmldom/XmlDom.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <sqlite3.h>
#include <sys/resource.h>

#include <cstdio>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: bench_mainload_program [--lines=N] [--steps=N]\n"
    "The program's automatic load of statements of N, 10N, 100N debit lines (400; --steps sizes, 3)\n"
    "against the same server calls from C++.\n";

const QString kDebit = QStringLiteral(
    "Select P.Id, P.Version, P.Budget_Id From PayOrder P Where P.DocumentClass_Id = 13 And P.DispStatus_Id = 16 "
    "And P.Doc_Number = ? And P.Pay_Account = ? And Not Exists (Select Null From Document D Where D.Parent_Id = "
    "P.Document_Id And D.DispStatus_Id > -1)");

double ChildCpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

QList<QStringList> Rows(const QString& db, const QString& sql) {
    sqlite3* h = nullptr;
    sqlite3_open_v2(QFile::encodeName(db).constData(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, sql.toUtf8().constData(), -1, &st, nullptr);
    QList<QStringList> out;
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        QStringList r;
        for (int i = 0; i < sqlite3_column_count(st); ++i)
            r << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
        out << r;
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return out;
}

void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

struct Size {
    int lines = 0;
    double wall = 0, cpu = 0, base = 0;
};

Size RunSize(int lines) {
    Size out;
    QTemporaryDir dir;
    const QString root = dir.path() + u'/';
    const QString db = root + QStringLiteral("server.sqlite"), copy = root + QStringLiteral("base.sqlite");
    {
        auto server = qimserver::StandInServer::open(db);
        qimserver::DemoOptions o;
        o.operDate = QDate::currentDate();
        o.payOrders = lines * 5 / 4 + 50; // about four in five are ready for their statement
        qimserver::createDemoData(*server, o);
        server.reset();
        qimserver::StandInServer::release(db);
    }
    QFile::copy(db, copy);
    // The ready orders, by payer account: one statement per account.
    const QList<QStringList> ready = Rows(
        db, QStringLiteral("Select Doc_Number, Pay_Account, Amount From PayOrder P Where DocumentClass_Id = 13 And "
                           "DispStatus_Id = 16 And Not Exists (Select 1 From Document D Where D.Parent_Id = "
                           "P.Document_Id And D.DispStatus_Id > -1) Order By Id Limit %1")
                .arg(lines));
    out.lines = int(ready.size());
    QMap<QString, QString> statements;
    for (const QStringList& r : ready)
        statements[r[1]] += QStringLiteral("<TransInfo AccDocNo=\"%1\" DC=\"1\" Sum=\"%2\" TurnoverKind=\"1\"/>")
                                .arg(r[0])
                                .arg(qRound64(r[2].toDouble() * 100));
    const QString cfg = root + QStringLiteral("cfg/");
    QDir().mkpath(cfg + QStringLiteral("in"));
    const QString day = QDate::currentDate().toString(Qt::ISODate);
    int n = 0;
    for (auto it = statements.cbegin(); it != statements.cend(); ++it)
        Write(cfg + QStringLiteral("in/st%1.xml").arg(++n),
              rtl::StringToCp1251(QStringLiteral("<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n<ED211 "
                                                 "xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\" EDDate=\"%2\" "
                                                 "EDAuthor=\"4525000000\" AbstractDate=\"%2\" Acc=\"%1\" "
                                                 "EnterBal=\"0\" OutBal=\"0\">")
                                      .arg(it.key(), day) +
                                  it.value() + QStringLiteral("</ED211>")));
    Write(cfg + QStringLiteral("Qim2Clnt.ini"),
          rtl::StringToCp1251(QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\nuser=demo\r\n"
                                             "password=demo\r\n")
                                  .arg(db)));
    QFile::setPermissions(cfg + QStringLiteral("Qim2Clnt.ini"), QFile::ReadOwner | QFile::WriteOwner);
    Write(cfg + QStringLiteral("load.cfg"),
          QStringLiteral("<ROOT Version=\"2.0\">"
                         "<NODE name=\"Идентификатор конфигурации\" type=\"0\" value=\"Загрузка платёжных "
                         "документов\"/>"
                         "<NODE name=\"Наименование конфигурации\" type=\"0\" value=\"Выписки банка\"/>"
                         "<NODE name=\"Идентификатор формата\" type=\"0\" value=\"ED211\"/>"
                         "<NODE name=\"Исполняемый модуль\" type=\"0\" value=\"" QIM_DEMO_DIR "/mainload.pfe\"/>"
                         "<NODE name=\"Функция\" type=\"0\" value=\"LoadStatements\"/>"
                         "<NODE name=\"Каталог поиска\" type=\"0\" value=\"in/*.xml\"/>"
                         "<NODE name=\"Каталог архива\" type=\"0\" value=\"arch\"/>"
                         "<NODE name=\"Исходящие платёжные поручения\" type=\"0\" value=\"Да\"/>"
                         "<NODE name=\"Приложения к выписке кредитовые\" type=\"0\" value=\"Да\"/>"
                         "</ROOT>")
              .toUtf8());
    // The program: a copy of its own (its log is beside it), with the build's
    // libraries linked beside it (the program looks for them beside itself).
    QDir().mkpath(root + QStringLiteral("bin"));
    QFile::copy(QStringLiteral(QIM_BIN_DIR "/QimExchange"), root + QStringLiteral("bin/QimExchange"));
    const QDir built(QStringLiteral(QIM_BIN_DIR));
    for (const QString& name : built.entryList({QStringLiteral("lib*.so")}, QDir::Files))
        QFile::link(built.filePath(name), root + QStringLiteral("bin/") + name);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"})
        env.insert(QString::fromLatin1(v), root + QString::fromLatin1(v).toLower());
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(root);
    const double cpu0 = ChildCpu();
    out.wall = bench::Seconds([&] {
        p.start(root + QStringLiteral("bin/QimExchange"),
                {QStringLiteral("/dir=") + cfg, QStringLiteral("/mainload=Выписки банка")});
        p.waitForFinished(-1);
    });
    out.cpu = ChildCpu() - cpu0;
    const QString said = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    if (p.exitCode() != 0 || !said.contains(QStringLiteral("документов %1,").arg(out.lines)))
        std::printf("  the program (exit %d): %s\n", p.exitCode(),
                    (said + QString::fromLocal8Bit(p.readAllStandardError())).right(400).toUtf8().constData());

    // The baseline: the same calls from C++ on the copy.
    const QString ini = root + QStringLiteral("base.ini");
    Write(ini, rtl::StringToCp1251(QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\n").arg(copy)));
    qimlib::InitializeServer(QStringLiteral("demo"), QStringLiteral("demo"), ini, rtl::Date(), 10);
    out.base = bench::Seconds([&] {
        for (const QStringList& r : ready) {
            xmldom::Document d;
            d.loadXML(qimlib::RunQueryParams(kDebit, rtl::VarArrayOf({rtl::Variant(r[0]), rtl::Variant(r[1])})));
            const xmldom::Node row = d.documentElement().firstChild();
            if (!row) continue;
            rtl::VariantList pairs;
            for (const QString& s :
                 {QStringLiteral("action"), QStringLiteral("spawn_finish"), QStringLiteral("class"), QStringLiteral("13"),
                  QStringLiteral("ID"), row.getAttribute(QStringLiteral("ID")), QStringLiteral("VERSION"),
                  row.getAttribute(QStringLiteral("VERSION")), QStringLiteral("BANK_DATE"), day,
                  QStringLiteral("CARRY_DATE"), day})
                pairs.push_back(rtl::Variant(s));
            qimlib::ExecProc(QStringLiteral("DOCUMENT"), rtl::VarArrayOf(pairs),
                             row.getAttribute(QStringLiteral("BUDGET_ID")));
        }
    });
    qimlib::KandriFinalization();
    qimserver::StandInServer::release(copy);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {"--lines=N", "--steps=N"});
    QCoreApplication app(argc, argv);
    bench::PinToOneCpu();
    const int first = bench::IntFlag(argc, argv, "--lines", 400);
    const int steps = bench::IntFlag(argc, argv, "--steps", 3);
    QTemporaryDir reg;
    qputenv("QIM_REGISTRY_FILE", QFile::encodeName(reg.filePath(QStringLiteral("registry.xml"))));
    if (olecom::RegisterServerLibrary(QStringLiteral(PAXEL_MODULE)) != 0) {
        std::puts("Paxel is not registered");
        return 1;
    }
    std::printf("%8s %10s %10s %10s %8s %9s %9s %9s\n", "lines", "wall s", "cpu s", "C++ s", "ratio", "cpu gr.",
                "wall gr.", "C++ gr.");
    std::vector<Size> sizes;
    bool ok = true;
    for (int i = 0, lines = first; i < steps; ++i, lines *= 10) {
        const Size s = RunSize(lines);
        std::printf("%8d %10.2f %10.2f %10.2f %8.2f", s.lines, s.wall, s.cpu, s.base, s.wall / s.base);
        if (!sizes.empty()) {
            const double growth = s.cpu / sizes.back().cpu;
            std::printf(" %9.2f %9.2f %9.2f", growth, s.wall / sizes.back().wall, s.base / sizes.back().base);
            ok = ok && growth <= 13.0;
        }
        std::printf("\n");
        std::fflush(stdout);
        sizes.push_back(s);
    }
    std::printf("growth of the program's CPU per 10x %s 13x\n", ok ? "within" : "OVER");
    return ok ? 0 : 1;
}
