// The unattended payment-order unload, QimExchange "/platpor=ПП демо" with the
// demo exchange script (one file per packet in the outgoing folder, each
// packet recorded in the exchange archive), over three sizes of history with
// the same day's work: the operating day's ready orders (--day=N, 300, about
// as many as the demo database makes ready; the figures name the count the
// program reports) in packets of --packet=N (10). The history of a size is
// what a site keeps of a year: N, 10N, 20N earlier days' documents in the
// database (--history=N, 15,000: executed orders with their attachments,
// every tenth a credit; the orders recorded in the exchange archive under the
// same format, ten to a packet) and F, 10F, 100F files of earlier packets in
// the outgoing folder (--files=N, 400).
//
// Each size has a folder of its own: the database, its untouched copy, the
// configuration folder, the outgoing folder and a copy of the program (its
// log beside it). Before every run, untimed, the database is put back from
// the copy and what the run added to the outgoing folder is deleted, so that
// every run unloads the same day. The program runs as a child process pinned
// to the benchmark's CPU; its CPU time (user and system, from the children's
// resource usage) is the measure, its wall time is printed beside it. After
// one untimed run of each size (which checks that the day was unloaded), the
// sizes take turns in every round, the order changing from round to round.
// Printed per size: the documents and packets of the run, the minimum and the
// median of the CPU time of the runs, the growth of each against the same work
// at the smallest history, the median wall time, and the verdict against the
// target of at most 1.5x per 10x of history (1.5^log10(ratio of the sizes),
// on the minimum). Run outside ctest, with the program built (a Release build
// gives the real figures).
#include "bench/BenchTiming.h"
#include "DemoHistory.h"
#include "rtl/CodePage.h"
#include "server/DemoData.h"
#include "server/StandInServer.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: bench_unload_history [--history=N] [--files=N] [--day=N] [--packet=N] [--runs=N]\n"
    "The program's unattended unload of one day's payment orders (--day, 300, in packets of --packet, 10) over\n"
    "N, 10N, 20N documents of history in the database (--history, 15000) and F, 10F, 100F earlier files in the\n"
    "outgoing folder (--files, 400); --runs: timed runs per size (5).\n";

// The demo database makes about this share of its payment orders ready to unload.
constexpr double kReadyShare = 0.68;
const QString kFormat = QStringLiteral("PP_DEMO");

double ChildCpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

struct Site {
    int history = 0, files = 0;
    QString root, db, pristine, cfg, out, program;
    QSet<QString> earlier; // the outgoing folder's files before any run
    int documents = -1, packets = -1;
    std::vector<double> cpu, wall;
};

// One size's folder: the database with the day and its history, the
// configuration, the outgoing folder with the earlier files, the program.
bool Prepare(Site& s, const QDate& today, int day, int packet) {
    QDir().mkpath(s.root);
    s.db = s.root + QStringLiteral("server.sqlite");
    s.pristine = s.root + QStringLiteral("pristine.sqlite");
    {
        auto server = qimserver::StandInServer::open(s.db);
        qimserver::DemoOptions o;
        o.operDate = today;
        o.payOrders = int(std::ceil(day / kReadyShare));
        qimserver::createDemoData(*server, o);
        bench::AddHistory(*server, 0, s.history, today);
        // the history's orders recorded in the archive under the day's format, ten to a packet of their day
        server->exec(QStringLiteral("INSERT INTO Exch_Document (Exch_Name, Exch_Date, Exch_Packet, Exch_Number, "
                                    "Exch_DocumentRef, Exch_ClassRef, Exch_Restore, Exch_Create_UserRef) SELECT '%1', "
                                    "Carry_Date, (90000000 - Id) % 1200 / 10 + 1, (90000000 - Id) % 10 + 1, Id, 13, 0, "
                                    "1 FROM PayOrder WHERE Id > 80000000 AND DocumentClass_Id = 13")
                         .arg(kFormat));
        server.reset();
        qimserver::StandInServer::release(s.db);
    }
    if (!QFile::copy(s.db, s.pristine)) return false;
    s.cfg = s.root + QStringLiteral("cfg/");
    s.out = s.root + QStringLiteral("out");
    QDir().mkpath(s.cfg);
    QDir().mkpath(s.out);
    const QString ini = s.cfg + QStringLiteral("Qim2Clnt.ini");
    if (!Write(ini, rtl::StringToCp1251(QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\n"
                                                       "user=demo\r\npassword=demo\r\n")
                                            .arg(s.db))))
        return false;
    ::chmod(QFile::encodeName(ini).constData(), 0600);
    QString nodes;
    const QList<QPair<QString, QString>> params = {
        {QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Выгрузка платёжных поручений")},
        {QStringLiteral("Наименование конфигурации"), QStringLiteral("ПП демо")},
        {QStringLiteral("Идентификатор формата"), kFormat},
        {QStringLiteral("Исполняемый модуль"), QStringLiteral(QIM_DEMO_DIR "/platpor.pfe")},
        {QStringLiteral("Функция"), QStringLiteral("UnloadPlatPor")},
        {QStringLiteral("Выгружать кассовые документы"), QStringLiteral("Да")},
        {QStringLiteral("Исходящий каталог"), s.out},
        {QStringLiteral("Ограничение на количество документов в пакете"), QString::number(packet)}};
    for (const auto& [name, value] : params)
        nodes += QStringLiteral("<NODE name=\"%1\" type=\"0\" value=\"%2\"/>").arg(name, value);
    if (!Write(s.cfg + QStringLiteral("pp.cfg"), (QStringLiteral("<ROOT Version=\"2.0\">") + nodes +
                                                  QStringLiteral("</ROOT>"))
                                                     .toUtf8()))
        return false;
    // the earlier packets' files, spread over the year before the day
    for (int i = 0; i < s.files; ++i) {
        const QDate d = today.addDays(-1 - qint64(i) * 365 / s.files);
        const QString name = QStringLiteral("%1_%2_10_%3.txt")
                                 .arg(kFormat, d.toString(QStringLiteral("yyyyMMdd")))
                                 .arg(i + 1, 6, 10, QLatin1Char('0'));
        if (!Write(s.out + u'/' + name, QByteArrayLiteral("H|earlier packet\r\n"))) return false;
        s.earlier.insert(name);
    }
    // the program: a copy of its own (its log is beside it), with the build's
    // libraries linked beside it (the program looks for them beside itself)
    QDir().mkpath(s.root + QStringLiteral("bin"));
    s.program = s.root + QStringLiteral("bin/QimExchange");
    if (!QFile::copy(QStringLiteral(QIM_BIN_DIR "/QimExchange"), s.program)) return false;
    const QDir built(QStringLiteral(QIM_BIN_DIR));
    for (const QString& name : built.entryList({QStringLiteral("lib*.so")}, QDir::Files))
        QFile::link(built.filePath(name), s.root + QStringLiteral("bin/") + name);
    return true;
}

// The day as it was before any run: the database from its copy, the
// outgoing folder without what a run added.
bool Reset(const Site& s) {
    for (const char* tail : {"", "-wal", "-shm", "-journal"}) QFile::remove(s.db + QLatin1String(tail));
    if (!QFile::copy(s.pristine, s.db)) return false;
    QFile::setPermissions(s.db, QFile::ReadOwner | QFile::WriteOwner);
    const QDir out(s.out);
    for (const QString& name : out.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (!s.earlier.contains(name)) QFile::remove(out.filePath(name));
    return true;
}

// One run of the program on a size's day; false (with what it said) when it
// did not unload the day.
bool Run(Site& s, bool timed) {
    if (!Reset(s)) {
        std::printf("history %d: the database could not be put back\n", s.history);
        return false;
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        env.insert(QString::fromLatin1(v), s.root + QString::fromLatin1(v).toLower());
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(s.root);
    const double cpu0 = ChildCpu();
    const double wall = bench::Seconds([&] {
        p.start(s.program, {QStringLiteral("/dir=") + s.cfg, QStringLiteral("/platpor=ПП демо")});
        p.waitForFinished(-1);
    });
    const double cpu = ChildCpu() - cpu0;
    const QString said = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("пакетов (\\d+), документов (\\d+)")).match(said);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || !m.hasMatch() || m.captured(2).toInt() == 0) {
        std::printf("history %d: the program (exit %d) did not unload the day: %s\n", s.history, p.exitCode(),
                    (said + QString::fromLocal8Bit(p.readAllStandardError())).right(600).toUtf8().constData());
        return false;
    }
    const int packets = m.captured(1).toInt(), documents = m.captured(2).toInt();
    if (s.documents >= 0 && (documents != s.documents || packets != s.packets)) {
        std::printf("history %d: %d documents in %d packets, the first run %d in %d\n", s.history, documents, packets,
                    s.documents, s.packets);
        return false;
    }
    s.documents = documents;
    s.packets = packets;
    if (timed) {
        s.cpu.push_back(cpu);
        s.wall.push_back(wall);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {"--history=N", "--files=N", "--day=N", "--packet=N", "--runs=N"});
    QCoreApplication app(argc, argv);
    bench::PinToOneCpu();
    const int history = bench::IntFlag(argc, argv, "--history", 15000);
    const int files = bench::IntFlag(argc, argv, "--files", 400);
    const int day = bench::IntFlag(argc, argv, "--day", 300);
    const int packet = bench::IntFlag(argc, argv, "--packet", 10);
    const int runs = bench::IntFlag(argc, argv, "--runs", 5);
    QTemporaryDir dir;
    const QDate today = QDate::currentDate();
    std::vector<Site> sites(3);
    const int historyFactor[] = {1, 10, 20}, filesFactor[] = {1, 10, 100};
    for (size_t i = 0; i < sites.size(); ++i) {
        Site& s = sites[i];
        s.history = history * historyFactor[i];
        s.files = files * filesFactor[i];
        s.root = dir.path() + QStringLiteral("/h%1/").arg(s.history);
        if (!Prepare(s, today, day, packet)) {
            std::printf("history %d: the size's folder could not be made\n", s.history);
            return 1;
        }
    }
    for (Site& s : sites)
        if (!Run(s, false)) return 1;
    // the sizes take turns, each round in another order
    for (int r = 0; r < runs; ++r)
        for (size_t k = 0; k < sites.size(); ++k) {
            const size_t i = r % 2 ? sites.size() - 1 - (k + size_t(r / 2)) % sites.size()
                                   : (k + size_t(r / 2)) % sites.size();
            if (!Run(sites[i], true)) return 1;
        }
    std::printf("unattended unload of %s (the day: %d documents in %d packets) over earlier days' documents and "
                "files\n",
                qPrintable(today.toString(QStringLiteral("dd.MM.yyyy"))), sites[0].documents, sites[0].packets);
    std::printf("growth: the program's CPU time at this history over the same work at %d documents and %d files "
                "(target <= 1.5x per 10x)\n",
                sites[0].history, sites[0].files);
    std::printf("%9s %7s %10s %10s %7s %10s %7s %9s %7s  %s\n", "history", "files", "documents", "cpu min s",
                "growth", "cpu med s", "growth", "wall med", "target", "verdict");
    const double firstMin = *std::min_element(sites[0].cpu.begin(), sites[0].cpu.end());
    const double firstMedian = bench::Median(sites[0].cpu);
    bool within = true;
    for (const Site& s : sites) {
        const double min = *std::min_element(s.cpu.begin(), s.cpu.end());
        const double median = bench::Median(s.cpu);
        const double target = std::pow(1.5, std::log10(double(s.history) / sites[0].history));
        const bool ok = min / firstMin <= target;
        within = within && ok;
        std::printf("%9d %7d %10d %10.3f %6.2fx %10.3f %6.2fx %9.3f %6.2fx  %s\n", s.history, s.files, s.documents,
                    min, min / firstMin, median, median / firstMedian, bench::Median(s.wall), target,
                    &s == &sites[0] ? "-" : ok ? "within" : "OVER");
    }
    std::printf("growth of the program's CPU time with the history %s the target\n", within ? "within" : "OVER");
    return 0;
}
