// The automatic payment-order unload ("/platpor") of the real program under
// faults: a failed file write, a locked database, a server error, and the
// run killed at random moments and run again. Afterwards every ready order
// is in exactly one recorded packet and one published file.
#include "UnloadFixture.h"
#include "exchange/shell/ExitCodes.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <iterator>
#include <iostream>
#include <sqlite3.h>

using namespace unloadtest;

namespace {

// An exchange script that writes the packet's file first and records the
// packet after it, the way scripts were written before they learnt the
// temporary name. A failed write must stop it before the record.
const char* kPlainScript = R"(
function Unload(XML: Variant): Boolean;
var
  L: TStringList;
  Root: Variant;
begin
  Root := XML.documentElement;
  L := TStringList.Create;
  try
    L.Add('ПП|' + Root.getAttribute('EXCH_PACKET') + '|' + Root.getAttribute('COUNT'));
    L.SaveToFile(Root.getAttribute('PATH_OUTPUT') + '/PP' + Root.getAttribute('EXCH_PACKET') + '.txt');
  finally
    L.Free;
  end;
  %1
  Move_To_Arhiv(XML);
  Result := True;
end;
begin
end.)";

class UnloadFaults : public UnloadFixture {};

// A file that cannot be written (a full device stands for the full disk):
// the run fails with the reason and the file's name and the code of a
// failed write, and the archive records nothing.
TEST_F(UnloadFaults, FailedWriteStopsTheRunBeforeTheRecord) {
    prepare(20);
    useScript(QString::fromUtf8(kPlainScript).arg(QString()), QStringLiteral("Unload"));
    const QString file = out + QStringLiteral("/PP1.txt");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), file));
    const RunResult r = unload();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, qimexch::ExitWriteFailed) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Не удалось записать файл \"%1\": На устройстве не осталось свободного места.")
                                   .arg(file)))
        << r.err.toStdString();
    EXPECT_EQ(recordedCount(), 0);
}

// A server that answers with an error, and a database that another program
// holds locked: the message is the server's text, never its reply XML, and
// nothing is recorded.
TEST_F(UnloadFaults, ServerErrorsArePlainMessages) {
    prepare(20);
    // the archive refuses a packet naming a document it does not know
    useScript(QString::fromUtf8(kPlainScript)
                  .arg(QStringLiteral("Root.childNodes.item(0).setAttribute('EXCH_DOCUMENTREF', '999999999');")),
              QStringLiteral("Unload"));
    RunResult r = unload();
    ASSERT_TRUE(r.finished);
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("QIM-0301"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("<ERROR"))) << r.err.toStdString();
    EXPECT_EQ(recordedCount(), 0);

    // another program keeps the database locked for the whole run
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    r = unload();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_TRUE(r.finished);
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("База данных сервера занята"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("<ERROR"))) << r.err.toStdString();
    EXPECT_EQ(recordedCount(), 0);
}

int envInt(const char* name, int def) {
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : def;
}

// (budget, packet, number in the packet) of every order line of the
// published files (the demo script's names: FORMAT_yyyymmdd_budget_packet.txt,
// a header line with the packet's number, then one line per order).
std::multiset<std::tuple<int, int, int>> publishedOrders(const QString& folder, QStringList* problems) {
    std::multiset<std::tuple<int, int, int>> orders;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
        const QStringList parts = name.chopped(4).split(u'_');
        const int budget = parts.value(parts.size() - 2).toInt();
        const int packet = parts.value(parts.size() - 1).toInt();
        QFile f(folder + u'/' + name);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QStringList lines = rtl::Cp1251ToString(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        if (lines.isEmpty() || lines[0].split(u'|').value(2).toInt() != packet)
            *problems << QStringLiteral("header of %1").arg(name);
        for (qsizetype i = 1; i < lines.size(); ++i)
            orders.insert({budget, packet, lines[i].split(u'|').value(0).toInt()});
    }
    return orders;
}

// The packets the archive holds, (budget, packet, number) per order.
std::multiset<std::tuple<int, int, int>> recordedOrders(const QString& db) {
    std::multiset<std::tuple<int, int, int>> orders;
    for (const QStringList& r : query(db, "SELECT P.Budget_Id, E.Exch_Packet, E.Exch_Number FROM Exch_Document E "
                                          "JOIN PayOrder P ON P.Id = E.Exch_DocumentRef "
                                          "WHERE E.Exch_Name = 'PP_TEST' AND E.Exch_Restore = 0"))
        orders.insert({r[0].toInt(), r[1].toInt(), r[2].toInt()});
    return orders;
}

// The unload with the demo configuration's script, killed at random moments
// while it writes its packets and run again, then run to the end: every
// order that was ready is in exactly one recorded packet and exactly one
// published file, and no published file belongs to a packet the archive
// does not hold. scripts/unload-faults runs a longer version of it
// (QIM_FAULT_ORDERS, QIM_FAULT_ROUNDS, QIM_FAULT_PACKET) and prints the
// figures.
TEST_F(UnloadFaults, KilledAtRandomMomentsAndRunAgainLosesAndRepeatsNothing) {
    const int orders = envInt("QIM_FAULT_ORDERS", 300);
    const int rounds = envInt("QIM_FAULT_ROUNDS", 4);
    const int limit = envInt("QIM_FAULT_PACKET", 10);
    prepare(orders, limit);
    useDemoScript();
    // Orders held back until the kills are over: they arrive for the last
    // run, which then also finishes what the last kill left.
    const auto held = query(db, "SELECT Id FROM PayOrder WHERE DispStatus_Id = 16 AND ExtStatus_Id = 0 "
                                "ORDER BY Id DESC LIMIT 3");
    ASSERT_EQ(held.size(), 3u);
    auto setStatus = [&](int status) {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
        const QByteArray sql = QStringLiteral("UPDATE PayOrder SET DispStatus_Id = %1 WHERE Id IN (%2, %3, %4)")
                                   .arg(status)
                                   .arg(held[0][0], held[1][0], held[2][0])
                                   .toUtf8();
        EXPECT_EQ(sqlite3_exec(h, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(h);
    };
    setStatus(13);

    const int seed = envInt("QIM_FAULT_SEED", int(QRandomGenerator::global()->generate() & 0x7fffffff));
    QRandomGenerator random(seed);
    // The kill falls at a random moment of this span after the first packet's
    // file appears; a run that ends inside the span narrows it.
    int window = envInt("QIM_FAULT_WINDOW_MS", 300);
    int killed = 0, finishedEarly = 0, idle = 0, tempsLeft = 0, tempsRecorded = 0;
    for (int round = 0; round < rounds; ++round) {
        bool didKill = false, wrote = false;
        unload(300000, [&](QProcess& p) {
            const int before = QDir(out).entryList(QDir::Files).size();
            QElapsedTimer t;
            t.start();
            while (p.state() == QProcess::Running && QDir(out).entryList(QDir::Files).size() == before &&
                   t.elapsed() < 120000)
                p.waitForFinished(2);
            if (p.state() != QProcess::Running) return;
            wrote = true;
            QElapsedTimer writing;
            writing.start();
            if (p.waitForFinished(int(random.bounded(window)) + 1)) {
                window = std::max(10, int(writing.elapsed() * 4 / 5));
                return;
            }
            ::kill(pid_t(p.processId()), SIGKILL);
            didKill = true;
        });
        didKill ? ++killed : wrote ? ++finishedEarly : ++idle;
        const QStringList temps = QDir(out).entryList({QStringLiteral("*.tmp")}, QDir::Files);
        tempsLeft += int(temps.size());
        for (const QString& t : temps) {
            const QStringList parts = t.chopped(8).split(u'_'); // name.txt.tmp
            const QByteArray sql = QStringLiteral("SELECT count(*) FROM Exch_Document E JOIN PayOrder P ON P.Id = "
                                                  "E.Exch_DocumentRef WHERE E.Exch_Name = 'PP_TEST' AND "
                                                  "E.Exch_Packet = %1 AND P.Budget_Id = %2 AND E.Exch_Restore = 0")
                                       .arg(parts.value(parts.size() - 1).toInt())
                                       .arg(parts.value(parts.size() - 2).toInt())
                                       .toUtf8();
            if (query(db, sql.constData()).at(0).at(0).toInt() > 0) ++tempsRecorded;
        }
    }

    setStatus(16);
    RunResult last;
    for (int i = 0; i < 3 && last.code != 0; ++i) last = unload();
    ASSERT_EQ(last.code, 0) << last.err.toStdString();
    const int recordedAtEnd = recordedCount();
    const RunResult again = unload();
    EXPECT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_EQ(recordedCount(), recordedAtEnd) << "nothing was left to unload";

    EXPECT_TRUE(QDir(out).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty()) << "every rename finished";
    const auto dup = query(db, "SELECT Exch_DocumentRef FROM Exch_Document WHERE Exch_Name = 'PP_TEST' AND "
                               "Exch_Restore = 0 GROUP BY Exch_DocumentRef HAVING count(*) > 1");
    EXPECT_TRUE(dup.empty()) << "an order recorded in two packets";
    QStringList problems;
    const auto published = publishedOrders(out, &problems);
    const auto recorded = recordedOrders(db);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u' ').toStdString();
    EXPECT_FALSE(recorded.empty());
    std::vector<std::tuple<int, int, int>> onlyPublished, onlyRecorded;
    std::set_difference(published.begin(), published.end(), recorded.begin(), recorded.end(),
                        std::back_inserter(onlyPublished));
    std::set_difference(recorded.begin(), recorded.end(), published.begin(), published.end(),
                        std::back_inserter(onlyRecorded));
    EXPECT_TRUE(onlyPublished.empty()) << onlyPublished.size() << " published orders the archive does not hold";
    EXPECT_TRUE(onlyRecorded.empty()) << onlyRecorded.size() << " recorded orders in no published file";
    const std::set<std::tuple<int, int, int>> distinct(published.begin(), published.end());
    EXPECT_EQ(distinct.size(), published.size()) << "an order published twice";
    std::cout << "unload under kills: " << orders << " orders, packets of " << limit << ", " << rounds
              << " rounds: " << killed << " killed while writing, " << finishedEarly << " ended before the kill, " << idle
              << " found nothing left, "
              << tempsLeft << " temporary files left by kills (" << tempsRecorded << " of recorded packets, "
              << tempsLeft - tempsRecorded << " of unrecorded ones); at the end " << recorded.size()
              << " orders recorded, " << published.size() << " published, "
              << QDir(out).entryList({QStringLiteral("*.txt")}, QDir::Files).size() << " files (seed " << seed << ")"
              << std::endl;
}

} // namespace
