// The 65N import over a generated file of 200,000 lines (CP1251): lines per
// second of ProcessFile65N (checks against reference datasets, keys, the
// local table in one transaction), against reading the same file and
// splitting it into trimmed, upper-cased requisite numbers and values in
// plain C++, in the same run. Target: at most 5x the bare reading time.
// Sides alternate; medians. Run outside ctest (a Release build gives the real figures).
#include "bench/BenchTiming.h"
#include "Worga/Fm_StdDataForm.h"
#include "Worga/Un_Import65NUtils.h"

#include "QimLib/Kandri.h"
#include "cds/ClientDataSet.h"
#include "rtl/CodePage.h"
#include "rtl/DateUtils.h"
#include "server/DemoData.h"
#include "server/StandInServer.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using bench::Median;
using bench::Seconds;

// Turns a list of codes into an in-memory CODE/ID dataset indexed by CODE. IDs follow the list
// order from 1, so the third of the amount kinds below, 30300, gets ID 3. An empty list gives a
// dataset with its columns but no rows. The caller owns the result.
std::unique_ptr<cds::TClientDataSet> Refs(const QStringList& codes) {
    auto ds = std::make_unique<cds::TClientDataSet>();
    ds->FieldDefs().Add(QStringLiteral("CODE"), cds::ftString, 40);
    ds->FieldDefs().Add(QStringLiteral("ID"), cds::ftInteger);
    ds->CreateDataSet();
    int id = 1;
    for (const QString& c : codes) ds->AppendRecord({rtl::Variant(c), rtl::Variant(id++)});
    ds->SetIndexFieldNames(QStringLiteral("CODE"));
    return ds;
}

// The bare reading: decode, split into lines, trim, upper-case, split each requisite line.
size_t Bare(const QString& file) {
    QFile f(file);
    // A file that won't open gives 0, the same as a file with no requisite line; main treats
    // either as failure.
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QStringList lines = rtl::Cp1251ToString(f.readAll()).split(QStringLiteral("\r\n"));
    size_t requisites = 0;
    for (const QString& l : lines) {
        const QString s = l.trimmed().toUpper();
        // A requisite line has its number in the first five characters and a colon at index 5; the
        // size test comes first so that at(5) stays in range. "30200:17" gives number 30200 and
        // value "17".
        if (s.size() >= 6 && s.at(5) == u':') {
            const int number = s.left(5).toInt();
            const QString value = s.mid(6).trimmed();
            // "ИДДОК:5" also has its colon at index 5, but its left part converts to 0, so the
            // test for a positive number drops it.
            requisites += size_t(number > 0 && !value.isEmpty());
        }
    }
    return requisites;
}

} // namespace

constexpr const char* kUsage = "usage: bench_worga\nThe 65N import of a 200,000-line file against reading and splitting it in plain C++.\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {});
    // Qt picks its platform plugin while the application object is being constructed, so the
    // variable has to be set before that. No display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Declared before the server, so it is destroyed after it: the directory with the database
    // goes only once the server object is gone.
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("bench.sqlite"));
    auto server = qimserver::StandInServer::open(db);
    qimserver::DemoOptions o;
    o.operDate = QDate(2025, 12, 31);
    o.payOrders = 10;
    qimserver::createDemoData(*server, o);
    // The plan term belongs to budget 10, the same number passed to InitializeServer and stored in
    // Budget_Id below.
    server->exec(QStringLiteral("INSERT INTO planterm (id, caption, term_start, term, term_kind, budget_id) VALUES "
                                "(1, 'Год 2025', '2025-01-01', 1, 3, 10)"));
    // The file object lives in its own block so that it is flushed and closed before
    // InitializeServer gets the path. The one arg() call fills both %1 places with the database
    // path.
    const QString ini = dir.filePath(QStringLiteral("Qim2Clnt.ini"));
    {
        QFile f(ini);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(rtl::StringToCp1251(QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\n").arg(db)));
    }
    qimlib::InitializeServer(QStringLiteral("demo"), QStringLiteral("demo"), ini, rtl::EncodeDate(2025, 12, 31), 10);
    qimlib::Budget_Id = QStringLiteral("10");

    // 20,000 documents of 10 lines: 200,000 lines; 3 amounts each over 50 territories and 40 income kinds
    QStringList kd, okato;
    for (int i = 0; i < 40; ++i) kd << QStringLiteral("1010201001%1").arg(i, 4, 10, QLatin1Char('0'));
    for (int i = 0; i < 50; ++i) okato << QStringLiteral("450%1").arg(i, 5, 10, QLatin1Char('0'));
    QString text = QStringLiteral("ИДФАЙЛ:BENCH\r\n");
    const int docs = 20000;
    for (int d = 0; d < docs - 1; ++d) {
        // The month runs from 02 to 12: document 12 gets 15.03.2025.
        text += QStringLiteral("ИДДОК:%1\r\nДАТАДОК:15.%2.2025\r\n").arg(d).arg(2 + d % 11, 2, 10, QLatin1Char('0'));
        text += QStringLiteral("10100:01.1\r\n10200:1\r\n10300:2\r\n20100:") + okato[d % 50] +
                QStringLiteral("\r\n20300:182") + kd[d % 40] + QStringLiteral("110\r\n");
        // The amounts vary with the document number: d = 1234 gives 234.25, 2 and 7.5.
        text += QStringLiteral("30100:%1.25\r\n30200:%2\r\n30300:7.5\r\n").arg(d % 1000).arg(d % 77);
    }
    // The last document has its amounts ahead of the 101xx-103xx lines and carries no 20100 or
    // 20300 line, so it is 8 lines long.
    text += QStringLiteral("ИДДОК:LAST\r\nДАТАДОК:15.03.2025\r\n30100:1\r\n30200:1\r\n30300:1\r\n10100:0\r\n10200:1\r\n"
                           "10300:2\r\n");
    const QString file = dir.filePath(QStringLiteral("bench65n.txt"));
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(rtl::StringToCp1251(text));
    }
    // Counts the real line ends: 1 header + 19,999 documents of 10 lines + 8 lines = 199,999.
    const int lines = int(text.count(QStringLiteral("\r\n")));

    auto kadmd = Refs({QStringLiteral("182")});
    auto kdRefs = Refs(kd);
    auto kesd = Refs({QStringLiteral("110")});
    auto okatoRefs = Refs(okato);
    auto oktmo = Refs({});
    auto cat = Refs({QStringLiteral("2;2")});
    auto stat = Refs({QStringLiteral("1;0")});
    auto refKind = Refs({QStringLiteral("30100"), QStringLiteral("30200"), QStringLiteral("30300")});
    auto okved = Refs({QStringLiteral("11000")});
    // Holds bare pointers in positional order; the unique_ptrs above keep ownership and must
    // outlive every import that uses them.
    const worga::TImport65NRefs refs{kadmd.get(), kdRefs.get(), kesd.get(),    okatoRefs.get(), oktmo.get(),
                                     cat.get(),   stat.get(),   refKind.get(), okved.get()};
    worga::TFmStdDataForm form;
    form.SetWorkDir(dir.path());
    form.InProcess = true;
    worga::TTermList terms;

    std::vector<double> ours, bare;
    int taken = 0;
    for (int run = 0; run < 5; ++run) {
        size_t n = 0;
        bare.push_back(Seconds([&] { n = Bare(file); }));
        // Each run gets a new database name, local0.sqlite to local4.sqlite, so no run starts with
        // the rows of the one before.
        const QString local = dir.filePath(QStringLiteral("local%1.sqlite").arg(run));
        ours.push_back(Seconds([&] {
            // The table is created and destroyed inside the timed lambda, so opening and closing
            // the local database counts towards the import.
            worga::TTable65N table(local, QStringLiteral("DOCS65N"));
            taken = worga::ProcessFile65N(file, table, form, terms, refs, worga::TImport65NOptions()).Taken;
        }));
        if (n == 0) return 1;
    }
    // The ratio is taken between the two medians in seconds: 0.5 s against 0.1 s prints 5.00x. The
    // target is only printed; the exit code doesn't depend on it.
    const double o2 = Median(ours), b2 = Median(bare);
    std::printf("65N import, %d lines, %d amount lines taken\n", lines, taken);
    std::printf("  ProcessFile65N            %10.0f lines/s (%.1f ms)\n", lines / o2, o2 * 1000);
    std::printf("  read and split in C++     %10.0f lines/s (%.1f ms)\n", lines / b2, b2 * 1000);
    std::printf("  ratio %.2fx (target at most 5x)\n", o2 / b2);
    qimlib::KandriFinalization();
    return 0;
}
