// The automatic payment-order unload ("/platpor") of the real program under
// faults: a failed file write, a locked database, a server error, and the
// run killed at random moments and run again. Afterwards every ready order
// is in exactly one recorded packet and one published file.
#include "UnloadFixture.h"
#include "exchange/shell/ExitCodes.h"
#include "registry/Registry.h"
#include "rtl/CodePage.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <iostream>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>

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

QString pausingDemoScript(const QString& control);

class UnloadFaults : public UnloadFixture {
protected:
    // The folder of the pausing demo script's tickets (see pausingDemoScript).
    QString control() const { return root + QStringLiteral("control/"); }
    // The configuration runs the demo script with its pauses.
    void usePausingDemoScript() {
        QDir().mkpath(control());
        const QString source = pausingDemoScript(control());
        ASSERT_FALSE(source.isEmpty()) << "the demo script no longer has the places the pause goes in";
        useScript(source, QStringLiteral("UnloadPlatPor"));
    }
    void touch(const QString& ticket) { write(control() + ticket, QByteArray()); }
    // The orders ready to unload (of one budget, or of all), held back
    // (another state) so that rounds of a test make their shares ready one
    // after another; their ids.
    QStringList holdBackReadyOrders(int budget = 0) {
        QStringList ids;
        const QByteArray sql =
            "SELECT Id FROM PayOrder WHERE DispStatus_Id = 16 AND ExtStatus_Id = 0" +
            (budget ? " AND Budget_Id = " + QByteArray::number(budget) : QByteArray()) + " ORDER BY Id";
        for (const QStringList& r : query(db, sql.constData())) ids << r[0];
        setStatus(ids, 13);
        return ids;
    }
    void setStatus(const QStringList& ids, int status) {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
        sqlite3_busy_timeout(h, 10000);
        const QByteArray sql = QStringLiteral("UPDATE PayOrder SET DispStatus_Id = %1 WHERE Id IN (%2)")
                                   .arg(status)
                                   .arg(ids.join(u','))
                                   .toUtf8();
        EXPECT_EQ(sqlite3_exec(h, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(h);
    }
    // The share of round `round` of `rounds` made ready.
    void makeShareReady(const QStringList& ids, int round, int rounds) {
        const qsizetype from = ids.size() * round / rounds, to = ids.size() * (round + 1) / rounds;
        setStatus(ids.mid(from, to - from), 16);
    }
    // Whether the ticket appears within ms while the run lives.
    bool awaitTicket(const QString& ticket, QProcess& p, int ms = 120000) {
        QElapsedTimer t;
        t.start();
        while (!QFile::exists(control() + ticket) && p.state() != QProcess::NotRunning && t.elapsed() < ms)
            p.waitForFinished(10);
        return QFile::exists(control() + ticket);
    }
};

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

// A script that keeps answers (the job cache switched on, its queries asked
// with the query cache) asks the archive, records its packet and asks again
// in one session: the second answers count the packet (a question to the
// archive is never answered from a cache, and a record makes every kept
// answer old); each packet's answers go to a file beside it.
TEST_F(UnloadFaults, AScriptThatKeepsAnswersSeesEveryRecordOfItsSession) {
    prepare(20, 5);
    useScript(QStringLiteral(R"(
function Count(const Sql: String): String;
var
  Doc: Variant;
begin
  Doc := CreateOleObject('Msxml2.DOMDocument');
  Doc.loadXML(RunQueryParamsCach(Sql, VarArrayOf([]), True));
  Result := Doc.documentElement.childNodes.item(0).getAttribute('N');
end;

function Unload(XML: Variant): Boolean;
var
  L: TStringList;
  Root: Variant;
  Archive, Ready: String;
begin
  UseExchangeServerCach(True);
  Root := XML.documentElement;
  Archive := 'Select Count(*) As N From Exch_Document E Where E.Exch_Restore = 0';
  Ready := 'Select Count(*) As N From PayOrder P Where P.DispStatus_Id = 16 And P.ExtStatus_Id = 0';
  L := TStringList.Create;
  try
    L.Add(Count(Archive) + '|' + Count(Ready));
    Move_To_Arhiv(XML);
    L.Add(Count(Archive) + '|' + Count(Ready) + '|' + Root.getAttribute('COUNT'));
    L.SaveToFile(Root.getAttribute('PATH_OUTPUT') + '/PP' + Root.getAttribute('EXCH_PACKET') + '.txt');
  finally
    L.Free;
  end;
  Result := True;
end;
begin
end.)"),
              QStringLiteral("Unload"));
    const int ready = query(db, "SELECT count(*) FROM PayOrder WHERE DispStatus_Id = 16 AND ExtStatus_Id = 0")[0][0].toInt();
    ASSERT_GT(ready, 5);
    const RunResult r = unload();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    const QStringList files = QDir(out).entryList({QStringLiteral("PP*.txt")}, QDir::Files);
    ASSERT_GE(files.size(), 2) << r.err.toStdString();
    int recorded = 0;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        QFile f(out + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QStringList lines = rtl::Cp1251ToString(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2);
        const QStringList before = lines[0].split(u'|'), after = lines[1].split(u'|');
        const int count = after.value(2).toInt();
        ASSERT_GT(count, 0);
        recorded += count;
        EXPECT_EQ(after[0].toInt(), before[0].toInt() + count) << "the archive's count from before the record";
        EXPECT_EQ(after[1].toInt(), before[1].toInt() - count) << "the ready orders' count from before the record";
    }
    EXPECT_EQ(recordedCount(), recorded);
}

// After a script's error the program writes the script's call stack
// (ScriptStack.xml) beside itself for the script editor. Where that file
// cannot be written, the run still ends with the code and the words of the
// write that failed: a stack file that cannot be written at all (a folder
// in its place stops root too), and, run as a user who may not write the
// program's folder (the usual install: root's), the stack file and the log
// go to the user's data folder instead. The second part needs root to run
// the program as another user and is skipped otherwise.
// More than 500 budgets chosen on the budget tree: the filter is cut into
// blocks of 500 joined by "or" and pasted between "Where" and "And ...". Only
// the ready orders of the chosen budgets are unloaded, never the deleted, new
// or declined orders of the budgets in the first block.
TEST_F(UnloadFaults, ABudgetTreeOfMoreThan500BudgetsUnloadsOnlyReadyOrdersOfTheChosenBudgets) {
    prepare(200);
    const auto years = query(db, "SELECT FinYear FROM Budget WHERE Id = 10");
    ASSERT_EQ(years.size(), 1u);
    const QString year = years[0][0];
    // 501 further budgets of the year the demo user may work with
    QStringList tree{QStringLiteral("10")};
    {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        for (int i = 0; i < 501; ++i) {
            const QString id = QString::number(30000 + i);
            const QByteArray sql =
                QStringLiteral("INSERT INTO Budget (Id, Caption, Parent_Id, FinYear, BudgKind, Org_Id, CurDate) "
                               "VALUES (%1, 'Бюджет %1', NULL, '%2', 2, 100, '%2-01-01'); "
                               "INSERT INTO UserBudget (SysUser_Id, Budget_Id, Access_Mode) VALUES (1, %1, 3);")
                    .arg(id, year)
                    .toUtf8();
            ASSERT_EQ(sqlite3_exec(h, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
            tree << id;
            if (i == 498) tree << QStringLiteral("11"); // the first block ends before budget 11
        }
        ASSERT_EQ(sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(h);
    }
    ASSERT_GT(tree.size(), 500);
    {
        // the budgets chosen on the tree, as the program's budget tree window stores them
        const QByteArray old = qgetenv("QIM_REGISTRY_FILE");
        qputenv("QIM_REGISTRY_FILE", QFile::encodeName(root + QStringLiteral("registry.xml")));
        registry::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\QimExchange"), true));
        reg.WriteString(QStringLiteral("Y%1BudgetTree").arg(year), tree.join(u','));
        reg.CloseKey();
        reg.Flush();
        qputenv("QIM_REGISTRY_FILE", old);
    }
    // what must go: the ready payment orders of the chosen budgets, not unloaded before
    QStringList ready;
    for (const QStringList& r :
         query(db, "SELECT P.Id FROM PayOrder P WHERE P.DocumentClass_Id = 13 AND P.DispStatus_Id = 16 AND "
                   "P.ExtStatus_Id = 0 AND P.Budget_Id IN (10, 11) AND NOT EXISTS (SELECT 1 FROM Exch_Document E "
                   "WHERE E.Exch_DocumentRef = P.Id) ORDER BY P.Id"))
        ready << r[0];
    const auto others = query(db, "SELECT count(*) FROM PayOrder WHERE Budget_Id = 10 AND (DispStatus_Id <> 16 OR "
                                  "DocumentClass_Id <> 13)");
    ASSERT_GT(others[0][0].toInt(), 0) << "the first block's budget has orders that must stay";
    ASSERT_FALSE(ready.isEmpty());

    extraParams = {{QStringLiteral("Фильтр по бюджету"), QStringLiteral("Нет")}};
    useDemoScript();
    const RunResult r = unload();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    QStringList recorded;
    for (const QStringList& row :
         query(db, "SELECT Exch_DocumentRef FROM Exch_Document WHERE Exch_Name = 'PP_TEST' ORDER BY Exch_DocumentRef"))
        recorded << row[0];
    EXPECT_EQ(recorded, ready);
    EXPECT_TRUE(r.out.contains(QStringLiteral("документов %1").arg(ready.size()))) << r.out.toStdString();
}

TEST_F(UnloadFaults, AFailedWriteKeepsItsCodeWhereverTheStackFileGoes) {
    // other-users: starts programs as another user
    prepare(20);
    useScript(QString::fromUtf8(kPlainScript).arg(QString()), QStringLiteral("Unload"));
    // every packet file of the two runs goes to a full disk (a failed run uses up its packet number)
    for (int packet = 1; packet <= 3; ++packet)
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), out + QStringLiteral("/PP%1.txt").arg(packet)));
    const QRegularExpression full(
        QStringLiteral("Не удалось записать файл \"%1/PP\\d\\.txt\": На устройстве не осталось свободного места\\.")
            .arg(QRegularExpression::escape(out)));
    const QString bin = root + QStringLiteral("bin");
    ASSERT_TRUE(QDir().mkpath(bin + QStringLiteral("/ScriptStack.xml")));
    RunResult r = unload();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, qimexch::ExitWriteFailed) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(full)) << r.err.toStdString();
    ASSERT_TRUE(QDir(bin + QStringLiteral("/ScriptStack.xml")).removeRecursively());

    if (!shelltest::CanRunAsOtherUsers()) GTEST_SKIP() << "running the program as another user needs root";
    constexpr uid_t kUser = 4243;
    constexpr gid_t kGroup = 4242;
    shelltest::ProgramCopy(bin);
    ASSERT_TRUE(shelltest::CarryLibraries(bin));
    const shelltest::PassableForOtherUsers passable(dir.path());
    shelltest::ChownTree(dir.path(), kUser, kGroup);
    shelltest::ChownTree(bin, 0, 0); // the program's folder is root's, 0755
    ASSERT_TRUE(QFile::remove(bin + QStringLiteral("/QimExchange.Log"))); // root's, of the run above
    inChild = shelltest::AsUser(kUser, kGroup);
    r = unload();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, qimexch::ExitWriteFailed) << r.err.toStdString() << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(full)) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(bin + QStringLiteral("/ScriptStack.xml")));
    EXPECT_FALSE(QFile::exists(bin + QStringLiteral("/QimExchange.Log")));
    const QString data = root + QStringLiteral("data/QimExchange/");
    QFile stack(data + QStringLiteral("ScriptStack.xml"));
    ASSERT_TRUE(stack.open(QIODevice::ReadOnly)) << "the stack file in the user's data folder";
    EXPECT_TRUE(stack.readAll().contains("<ROW ")) << "the script's call stack";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(stack.fileName()).constData(), &st), 0);
    EXPECT_EQ(int(st.st_mode & 07777), 0600) << "the user's own, set by the program, not by the umask (022 here)";
    QFile log(data + QStringLiteral("QimExchange.Log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(rtl::Cp1251ToString(log.readAll()).contains(full)) << "the failure in the user's log";
}

// A settings store that cannot be saved is a failed write of the run, not
// an abort: the unload does its work and says so, then ends with the code
// of a failed write, the store's name and the reason, and the store keeps
// what it held. The store lies on a full file system of its own (a small
// tmpfs, when the test runs as root), else under a file-size limit below
// the store's size.
TEST_F(UnloadFaults, ASettingsStoreThatCannotBeSavedIsAFailedWrite) {
    prepare(20);
    useDemoScript();
    const QString folder = root + QStringLiteral("settings");
    QDir().mkpath(folder);
    const QByteArray native = QFile::encodeName(folder);
    const bool mounted = ::geteuid() == 0 && ::mount("tmpfs", native.constData(), "tmpfs", 0, "size=64k,mode=0755") == 0;
    struct Unmount {
        QByteArray path;
        bool mounted;
        ~Unmount() {
            if (mounted) ::umount2(path.constData(), MNT_DETACH);
        }
    } unmount{native, mounted};
    storeFile = folder + QStringLiteral("/registry.xml");
    // a store with a setting of its own, a large one where a file-size limit stands for the full
    // disk: the limit leaves room for what the unload writes (the database and its journal grow)
    const rlim_t limit = rlim_t(4 * QFileInfo(db).size() + (1 << 20));
    const QByteArray padding(mounted ? 16 : qsizetype(limit) + 65536, 'p');
    const QByteArray before = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<registry version=\"1\">\n"
                              " <key name=\"HKEY_CURRENT_USER\">\n  <key name=\"Software\">\n"
                              "   <key name=\"Kept\">\n    <value name=\"Pad\" type=\"string\">" +
                              padding + "</value>\n   </key>\n  </key>\n </key>\n</registry>\n";
    write(storeFile, before);
    QString reason;
    if (mounted) {
        // the rest of the file system taken up
        QFile filler(folder + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        reason = QStringLiteral("На устройстве не осталось свободного места");
    } else {
        inChild = [limit] {
            const struct rlimit below = {limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &below);
        };
        reason = QStringLiteral("Файл слишком велик");
    }
    const RunResult r = unload();
    ASSERT_TRUE(r.finished) << "the program ended by a signal\n" << r.err.toStdString();
    EXPECT_EQ(r.code, qimexch::ExitWriteFailed) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Выгрузка завершена: пакетов "))) << "the work done is reported as done\n"
                                                                                 << r.out.toStdString();
    EXPECT_GT(recordedCount(), 0);
    EXPECT_EQ(r.err.toStdString(), QStringLiteral("Не удалось записать файл \"%1\": %2. Настройки программы не "
                                                  "сохранены, файл оставлен прежним.\n")
                                       .arg(storeFile, reason)
                                       .toStdString());
    QFile store(storeFile);
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    EXPECT_EQ(store.readAll(), before) << "the store keeps what it held";
    EXPECT_FALSE(QFile::exists(storeFile + QStringLiteral(".tmp")));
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

// The unload with the demo configuration's script, killed at random moments
// while it writes its packets and run again, then run to the end: every
// order that was ready is in exactly one recorded packet and exactly one
// published file, and no published file belongs to a packet the archive
// does not hold. Each round makes its share of the orders ready, so that
// every round has packets to write and a kill to try (besides what the
// kill before left). scripts/unload-faults runs a longer version of it
// (QIM_FAULT_ORDERS, QIM_FAULT_ROUNDS, QIM_FAULT_PACKET) and prints the
// figures.
TEST_F(UnloadFaults, KilledAtRandomMomentsAndRunAgainLosesAndRepeatsNothing) {
    const int orders = envInt("QIM_FAULT_ORDERS", 300);
    const int rounds = envInt("QIM_FAULT_ROUNDS", 4);
    const int limit = envInt("QIM_FAULT_PACKET", 10);
    prepare(orders, limit);
    useDemoScript();
    // the orders of the login's budget: each round has some of them to unload
    const QStringList ids = holdBackReadyOrders(10);
    ASSERT_GE(ids.size(), rounds) << "fewer ready orders than rounds";
    const int seed = envInt("QIM_FAULT_SEED", int(QRandomGenerator::global()->generate() & 0x7fffffff));
    QRandomGenerator random(seed);
    // The kill falls at a random moment of this span after the first packet's
    // file appears; a run that ends inside the span narrows it.
    int window = envInt("QIM_FAULT_WINDOW_MS", 300);
    int killed = 0, finishedEarly = 0, idle = 0, tempsLeft = 0, tempsRecorded = 0, hiddenLeft = 0;
    for (int round = 0; round < rounds; ++round) {
        makeShareReady(ids, round, rounds);
        bool didKill = false, wrote = false;
        unload(300000, [&](QProcess& p) {
            // hidden files count: the lock and the file writer's temporary file come first
            const auto files = [&] { return QDir(out).entryList(QDir::Files | QDir::Hidden).size(); };
            const qsizetype before = files();
            QElapsedTimer t;
            t.start();
            while (p.state() == QProcess::Running && files() == before && t.elapsed() < 120000)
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
        hiddenLeft += int(hiddenFiles(out).size());
        const QStringList temps = QDir(out).entryList({QStringLiteral("*.txt.tmp")}, QDir::Files);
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

    // The last run may find no order ready: it still finishes what the last
    // kill left.
    RunResult last;
    for (int i = 0; i < 3 && last.code != 0; ++i) last = unload();
    ASSERT_EQ(last.code, 0) << last.err.toStdString();
    const int recordedAtEnd = recordedCount();
    const RunResult again = unload();
    EXPECT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_EQ(recordedCount(), recordedAtEnd) << "nothing was left to unload";

    const Outgoing o = checkOutgoing(db, out);
    EXPECT_TRUE(o.problems.isEmpty()) << o.problems.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(o.recorded, size_t(ids.size())) << "every order that was made ready";
    EXPECT_EQ(idle, 0) << "every round had packets to write and a kill to try";
    std::cout << "unload under kills: " << orders << " orders, packets of " << limit << ", " << rounds
              << " rounds: " << killed << " killed while writing, " << finishedEarly << " ended before the kill, " << idle
              << " found nothing left, " << tempsLeft << " temporary files left by kills (" << tempsRecorded
              << " of recorded packets, " << tempsLeft - tempsRecorded << " of unrecorded ones), " << hiddenLeft
              << " hidden files left by kills; at the end " << o.recorded << " orders recorded, " << o.published
              << " published, " << o.files << " files, " << hiddenFiles(out).size() << " hidden files (seed " << seed
              << ")" << std::endl;
}

// The demo script with a pause between the write of a packet's file and its
// record: the first run that reaches it takes the ticket "pause1" (renames it
// to "paused1") and waits for "go1"; the next one the same with "pause2" and
// "go2"; without a ticket a run does not stop. The tickets "hold1" and
// "hold2" ("held1", "held2") stop a run the same way between the record and
// the rename. On entering the script function, before it takes the folder's
// lock, a run takes the ticket "enter1" or "enter2" the same way, without
// stopping.
QString pausingDemoScript(const QString& control) {
    QFile f(QStringLiteral(QIM_SOURCE_DIR "/demo/config/platpor.pfs"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString source = QString::fromUtf8(f.readAll());
    const QString record = QStringLiteral("Move_To_Arhiv(XML);");
    const QString unload = QStringLiteral("function UnloadPlatPor(");
    const QString body = QStringLiteral("    LockOutgoing(LockName, True, Lock);\n    Lines := TStringList.Create;\n");
    if (source.count(record) != 1 || source.count(unload) != 1 || source.count(body) != 1) return {};
    source.replace(record, QStringLiteral("TakeTicket('pause', 'paused', True); ") + record +
                               QStringLiteral(" TakeTicket('hold', 'held', True);"));
    source.replace(body, QStringLiteral("    TakeTicket('enter', 'entered', False);\n") + body);
    source.replace(unload, QStringLiteral(R"(procedure TakeTicket(const Ticket, Taken: String; Wait: Boolean);
var
  K: Integer;
begin
  K := 1;
  while K <= 2 do
  begin
    if RenameFile('%1' + Ticket + IntToStr(K), '%1' + Taken + IntToStr(K)) then
    begin
      while Wait and not FileExists('%1go' + IntToStr(K)) do
        Sleep(10);
      K := 2;
    end;
    K := K + 1;
  end;
end;

)").arg(control) + unload);
    return source;
}

// Orders another user deletes or changes while the demo script works on the
// first packet. A record the server refuses fails the run with the server's
// text and publishes nothing; orders deleted after the first packet was
// recorded (outright or by their state), the next packet's among them though
// its rows were read before, are not sent: the run says how many were gone
// and goes on.
struct MidRunCase {
    const char* name;
    const char* ticket;   // where the script waits: before its record or after it
    const char* sql;      // what the other user does meanwhile
    const char* expected; // what the run tells (a pattern)
};

class OrdersChangedMidRun : public UnloadFaults, public ::testing::WithParamInterface<MidRunCase> {
protected:
    // The rows the other user's statement changed.
    int otherUser(const char* sql) {
        sqlite3* h = nullptr;
        EXPECT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
        sqlite3_busy_timeout(h, 60000);
        EXPECT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
        const int changed = sqlite3_changes(h);
        sqlite3_close(h);
        return changed;
    }
};

// The next packet's rows are read before the first is handed over (so that
// the last packet a run delivers is known): its orders, deleted since, are
// left out like the others.
constexpr const char* kGoneAfterTheFirst =
    "Не выгружено помеченных документов: (\\d+), из них не найдены на сервере \\(удалены после чтения списка\\): "
    "(\\d+)";

TEST_P(OrdersChangedMidRun, TheRunSaysWhatHappened) {
    const MidRunCase& c = GetParam();
    prepare(20, 4);
    ASSERT_NO_FATAL_FAILURE(usePausingDemoScript());
    const QString ticket = QString::fromLatin1(c.ticket);
    touch(ticket + u'1');
    const auto p = start(cfg, root);
    const QString taken = ticket == QLatin1String("pause") ? QStringLiteral("paused1") : QStringLiteral("held1");
    if (!awaitTicket(taken, *p)) {
        p->kill();
        FAIL() << "the run did not stop at its pause: " << finish(*p).err.toStdString();
    }
    const int changed = otherUser(c.sql);
    ASSERT_GT(changed, 0);
    touch(QStringLiteral("go1"));
    const RunResult r = finish(*p);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, qimexch::ExitFailed) << r.err.toStdString();
    const QRegularExpressionMatch m = QRegularExpression(QString::fromUtf8(c.expected)).match(r.err);
    EXPECT_TRUE(m.hasMatch()) << r.err.toStdString();
    if (m.lastCapturedIndex() == 2) { // the orders gone: those of the run's budgets the other user deleted
        EXPECT_EQ(m.captured(1), m.captured(2));
        EXPECT_GT(m.captured(1).toInt(), 0);
        EXPECT_LE(m.captured(1).toInt(), changed);
    }
    EXPECT_TRUE(r.out.isEmpty()) << "no summary after a failure: " << r.out.toStdString();
    // a refused record publishes nothing; after the first packet, only it
    const int recorded = taken == QLatin1String("paused1") ? 0 : 4;
    EXPECT_EQ(recordedCount(), recorded);
    EXPECT_EQ(QDir(out).entryList({QStringLiteral("*.txt")}, QDir::Files).size(), recorded / 4);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, OrdersChangedMidRun,
    ::testing::Values(
        MidRunCase{"Deleted", "pause", "UPDATE PayOrder SET DispStatus_Id = -1 WHERE DispStatus_Id = 16", "QIM-0203"},
        MidRunCase{"Changed", "pause", "UPDATE PayOrder SET Version = Version + 1 WHERE DispStatus_Id = 16",
                   "QIM-0201"},
        MidRunCase{"RemovedAfterTheFirstPacket", "hold",
                   "DELETE FROM PayOrder WHERE DispStatus_Id = 16 AND Id NOT IN (SELECT Exch_DocumentRef FROM "
                   "Exch_Document)",
                   kGoneAfterTheFirst},
        MidRunCase{"DeletedByStateAfterTheFirstPacket", "hold",
                   "UPDATE PayOrder SET DispStatus_Id = -1 WHERE DispStatus_Id = 16 AND Id NOT IN (SELECT "
                   "Exch_DocumentRef FROM Exch_Document)",
                   kGoneAfterTheFirst}),
    [](const ::testing::TestParamInfo<MidRunCase>& i) { return std::string(i.param.name); });

// Two runs of one format into one outgoing folder, as two server users with
// program locks of their own (two OS users, two workstations): the first
// stops between the write of its packet's file and its record, the second
// starts meanwhile. Whatever happens next, every order ends in exactly one
// recorded packet and one published file, and nothing else stays in the
// folder.
struct TwoWriterCase {
    const char* what;
    enum Then { FirstResumesFirst, SecondResumesFirst, FirstKilled, SecondKilled } then;
};

std::string twoWriterCaseName(const ::testing::TestParamInfo<TwoWriterCase>& i) {
    static const char* const names[] = {"FirstResumesFirst", "SecondResumesFirst", "FirstKilled", "SecondKilled"};
    return names[i.param.then];
}

class TwoWriters : public UnloadFaults, public ::testing::WithParamInterface<TwoWriterCase> {};

TEST_P(TwoWriters, EveryOrderInOneRecordedPacketAndOneFile) {
    const TwoWriterCase c = GetParam();
    prepare(30, 10);
    ASSERT_NO_FATAL_FAILURE(usePausingDemoScript());
    const QString second = secondUser();
    const bool bothPause = c.then == TwoWriterCase::FirstResumesFirst || c.then == TwoWriterCase::SecondResumesFirst;
    for (const char* ticket : {"enter1", "enter2", "pause1"}) touch(QString::fromLatin1(ticket));
    if (bothPause) touch(QStringLiteral("pause2"));

    const auto first = start(cfg, root + QStringLiteral("first/"));
    if (!awaitTicket(QStringLiteral("paused1"), *first)) {
        first->kill();
        FAIL() << "the first run did not stop at its pause: " << finish(*first).err.toStdString();
    }
    const auto other = start(second, root + QStringLiteral("second/"));
    // The second run has begun its packet; it stops at its own pause at once,
    // unless it waits for the first.
    EXPECT_TRUE(awaitTicket(QStringLiteral("entered2"), *other));
    const bool secondPaused = awaitTicket(QStringLiteral("paused2"), *other, 2000);
    RunResult r1, r2;
    switch (c.then) {
    case TwoWriterCase::FirstResumesFirst:
    case TwoWriterCase::SecondResumesFirst:
        if (c.then == TwoWriterCase::SecondResumesFirst && secondPaused) {
            touch(QStringLiteral("go2"));
            r2 = finish(*other);
        }
        touch(QStringLiteral("go1"));
        if (!secondPaused) awaitTicket(QStringLiteral("paused2"), *other);
        touch(QStringLiteral("go2"));
        r1 = finish(*first);
        if (!r2.finished) r2 = finish(*other);
        break;
    case TwoWriterCase::FirstKilled:
        ::kill(pid_t(first->processId()), SIGKILL);
        r1 = finish(*first);
        r2 = finish(*other);
        EXPECT_EQ(r2.code, 0) << r2.err.toStdString();
        break;
    case TwoWriterCase::SecondKilled:
        ::kill(pid_t(other->processId()), SIGKILL);
        r2 = finish(*other);
        touch(QStringLiteral("go1"));
        r1 = finish(*first);
        EXPECT_EQ(r1.code, 0) << r1.err.toStdString();
        break;
    }
    // a run that stopped names its reason
    for (const RunResult* r : {&r1, &r2}) {
        if (r->finished && r->code != 0) {
            EXPECT_FALSE(r->err.trimmed().isEmpty());
        }
    }

    const RunResult last = unload(); // what is left, as the first user
    EXPECT_EQ(last.code, 0) << last.err.toStdString();
    const Outgoing o = checkOutgoing(db, out);
    EXPECT_TRUE(o.problems.isEmpty()) << o.problems.join(QStringLiteral("; ")).toStdString() << "\nfirst: "
                                      << r1.err.toStdString() << "\nsecond: " << r2.err.toStdString();
    EXPECT_GT(o.recorded, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, TwoWriters,
    ::testing::Values(TwoWriterCase{"the first resumes first", TwoWriterCase::FirstResumesFirst},
                      TwoWriterCase{"the second resumes first", TwoWriterCase::SecondResumesFirst},
                      TwoWriterCase{"the first killed while it waits to record", TwoWriterCase::FirstKilled},
                      TwoWriterCase{"the second killed while the first waits", TwoWriterCase::SecondKilled}),
    twoWriterCaseName);

// Another run (another user, another workstation) holds the outgoing
// folder's lock of the format for longer than a run waits for it: the run
// says first that it waits (on standard error and in the program log,
// naming the lock file and the longest wait), then ends with the failure of
// its work, saying in Russian that another unload of the format holds the
// folder and naming the lock file; nothing is recorded, and once the lock
// is let go the next run unloads. The demo script with a wait of 1 s
// instead of 120 s.
TEST_F(UnloadFaults, ALockHeldLongerThanTheWaitIsNamed) {
    prepare(20);
    QFile f(QStringLiteral(QIM_SOURCE_DIR "/demo/config/platpor.pfs"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QString source = QString::fromUtf8(f.readAll());
    const QString wait = QStringLiteral("LockWaitMs = 120000;");
    ASSERT_EQ(source.count(wait), 1) << "the demo script no longer has its wait";
    source.replace(wait, QStringLiteral("LockWaitMs = 1000;"));
    useScript(source, QStringLiteral("UnloadPlatPor"));

    // the other run's lock, as the script's file stream takes it
    const QString lock = out + QStringLiteral("/.") + kFormat + QStringLiteral(".lock");
    const int fd = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
    RunResult r = unload();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, qimexch::ExitFailed) << r.err.toStdString();
    const QString waits = QStringLiteral("Выгрузка ждёт, пока другая выгрузка этого формата освободит исходящий "
                                         "каталог: файл блокировки %1 занят; ожидание не дольше 1 с.")
                              .arg(lock);
    EXPECT_TRUE(r.err.startsWith(waits + u'\n')) << r.err.toStdString();
    {
        QFile log(shelltest::ProgramCopyLog(root + QStringLiteral("bin")));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(rtl::Cp1251ToString(log.readAll()).contains(waits)) << "and in the program log";
    }
    EXPECT_TRUE(r.err.contains(QStringLiteral("Не удалось занять исходящий каталог для выгрузки: его держит другая "
                                              "выгрузка этого формата: файл блокировки %1 занят дольше 1 с. "
                                              "Повторите выгрузку, когда она закончится.")
                                   .arg(lock)))
        << r.err.toStdString();
    for (const char* foreign : {"Cannot", "Процесс не может"})
        EXPECT_FALSE(r.err.contains(QString::fromUtf8(foreign))) << r.err.toStdString();
    EXPECT_EQ(recordedCount(), 0);
    EXPECT_TRUE(QDir(out).entryList({QStringLiteral("*.txt")}, QDir::Files).isEmpty());

    ::close(fd); // the other run ends
    r = unload();
    EXPECT_EQ(r.code, qimexch::ExitOk) << r.err.toStdString();
    EXPECT_GT(recordedCount(), 0);
    EXPECT_EQ(hiddenFiles(out).join(u' '), QString());
}

// The day's last packet stopped between its record and its rename: killed
// there, or its rename refused for a while (a folder stands in its final
// name's place). Its orders are recorded, so nothing is ready any more; the
// next run of the format, with nothing to unload, publishes it, says so and
// ends with 0, and nothing hidden stays in the folder.
struct InterruptedCase {
    const char* name;
    bool kill;
};

class InterruptedLastPacket : public UnloadFaults, public ::testing::WithParamInterface<InterruptedCase> {};

TEST_P(InterruptedLastPacket, IsPublishedByARunWithNothingReady) {
    prepare(300);
    // exactly 100 orders ready in the login's budget: one packet
    const auto ready = query(db, "SELECT Id FROM PayOrder WHERE DispStatus_Id = 16 AND ExtStatus_Id = 0 AND "
                                 "Budget_Id = 10 ORDER BY Id");
    ASSERT_GE(ready.size(), 100u);
    {
        QStringList rest;
        for (size_t i = 100; i < ready.size(); ++i) rest << ready[i][0];
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
        const QByteArray sql =
            QStringLiteral("UPDATE PayOrder SET DispStatus_Id = 13 WHERE Id IN (%1)").arg(rest.join(u',')).toUtf8();
        EXPECT_EQ(sqlite3_exec(h, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(h);
    }
    ASSERT_NO_FATAL_FAILURE(usePausingDemoScript());
    touch(QStringLiteral("hold1"));

    QString blocker;
    const RunResult first = unload(300000, [&](QProcess& p) {
        ASSERT_TRUE(awaitTicket(QStringLiteral("held1"), p)) << "the run did not stop after its record";
        const QStringList temps = QDir(out).entryList({QStringLiteral("*.txt.tmp")}, QDir::Files);
        ASSERT_EQ(temps.size(), 1);
        if (GetParam().kill) {
            ::kill(pid_t(p.processId()), SIGKILL);
            return;
        }
        blocker = out + u'/' + temps[0].chopped(4);
        ASSERT_TRUE(QDir().mkdir(blocker));
        touch(QStringLiteral("go1"));
    });
    ASSERT_EQ(recordedCount(), 100);
    EXPECT_EQ(QDir(out).entryList({QStringLiteral("*.txt.tmp")}, QDir::Files).size(), 1);
    if (!GetParam().kill) {
        EXPECT_EQ(first.code, qimexch::ExitFailed) << first.err.toStdString();
        EXPECT_TRUE(first.err.contains(QStringLiteral(" не переименован в %1: Файл существует. Пакет закончит "
                                                      "следующий запуск выгрузки этого формата, когда каталог "
                                                      "позволит переименовать файл, или администратор.")
                                           .arg(blocker)))
            << first.err.toStdString();
        ASSERT_TRUE(QDir().rmdir(blocker));
    }
    // the waiting file under other spellings of its budget and number
    // (leading zeros): no name of this packet, never published as its copy
    const QString temp = QDir(out).entryList({QStringLiteral("*.txt.tmp")}, QDir::Files).value(0);
    const QString name = temp.chopped(8); // FORMAT_yyyymmdd_budget_packet
    const qsizetype cut = name.lastIndexOf(u'_');
    const qsizetype budgetAt = name.lastIndexOf(u'_', cut - 1) + 1;
    const QStringList strangers = {name.left(budgetAt) + u'0' + name.mid(budgetAt),
                                   name.left(cut + 1) + u'0' + name.mid(cut + 1)};
    for (const QString& s : strangers)
        ASSERT_TRUE(QFile::copy(out + u'/' + temp, out + u'/' + s + QStringLiteral(".txt.tmp")));

    const RunResult next = unload();
    ASSERT_TRUE(next.finished);
    for (const QString& s : strangers) {
        EXPECT_FALSE(QFileInfo::exists(out + u'/' + s + QStringLiteral(".txt"))) << s.toStdString();
        ASSERT_TRUE(QFile::remove(out + u'/' + s + QStringLiteral(".txt.tmp"))) << s.toStdString();
    }
    EXPECT_EQ(next.code, qimexch::ExitOk) << next.err.toStdString();
    EXPECT_EQ(next.out,
              QStringLiteral("Закончена прерванная выгрузка (формат ") + kFormatName +
                  QStringLiteral("): пакетов 1\nВыгрузка не выполнялась: нет документов для выгрузки (формат ") +
                  kFormatName + QStringLiteral(")\n"))
        << next.out.toStdString();
    const Outgoing o = checkOutgoing(db, out);
    EXPECT_TRUE(o.problems.isEmpty()) << o.problems.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(o.published, 100u);
    EXPECT_EQ(o.files, 1u);

    // and the run after it has nothing to finish
    const RunResult after = unload();
    EXPECT_EQ(after.code, qimexch::ExitOk) << after.err.toStdString();
    EXPECT_EQ(after.out, QStringLiteral("Выгрузка не выполнялась: нет документов для выгрузки (формат ") + kFormatName +
                             QStringLiteral(")\n"));

    // a lock that a run killed after its last rename left goes with the next run
    write(out + QStringLiteral("/.") + kFormat + QStringLiteral(".lock"), QByteArray());
    EXPECT_EQ(unload().code, qimexch::ExitOk);
    EXPECT_EQ(hiddenFiles(out).join(u' '), QString());
}

INSTANTIATE_TEST_SUITE_P(Runs, InterruptedLastPacket,
                         ::testing::Values(InterruptedCase{"Killed", true}, InterruptedCase{"RenameRefused", false}),
                         [](const ::testing::TestParamInfo<InterruptedCase>& i) { return std::string(i.param.name); });

// The tests below run the program as a second operating-system user
// ("nobody") beside the test's own: they need a test run as root (as CI runs)
// and are skipped otherwise.
constexpr uid_t kOtherUid = 65534;
constexpr gid_t kOtherGid = 65534;

class OtherUsers : public UnloadFaults {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as a second user";
        UnloadFaults::SetUp();
        rootWhereOthersReach();
    }
};

// An outgoing folder the user may not write: the failed create of the
// folder's lock is a failed write (exit 5) with the file's name and the
// system's reason in Russian, though the script raises its own exception
// around it; nothing is recorded.
TEST_F(OtherUsers, AnOutgoingFolderTheUserCannotWriteIsAFailedWrite) {
    // other-users: starts programs as another user
    prepare(20);
    useDemoScript();
    const QString other = letOtherUsersIn(kOtherUid, kOtherGid);
    ::chmod(QFile::encodeName(out).constData(), 0755); // root's alone
    // the program's folder is root's too (the files beside the program go
    // to his data folder and never hide the failure)
    const RunResult r = finish(*startAs(kOtherUid, kOtherGid, other, root + QStringLiteral("other/")));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, qimexch::ExitWriteFailed) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Не удалось занять исходящий каталог для выгрузки: Не удалось записать "
                                              "файл \"%1/.%2.lock\": Отказано в доступе.")
                                   .arg(out, kFormat)))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("Permission denied"))) << r.err.toStdString();
    EXPECT_EQ(recordedCount(), 0);
}

// One user's run killed while it holds the outgoing folder's lock, with its
// packet's temporary file written; then the other user runs. The lock a
// killed run left never keeps him out: in a group folder (setgid, no sticky
// bit) he finishes all the first one left; in a folder with the sticky bit
// (1777) he unloads, and what only its owner may remove waits for the first
// user's next run. At the end every order is in one recorded packet and one
// file, and nothing else stays.
struct SharedFolderCase {
    const char* name;
    mode_t mode;
    bool sticky;
};

class SharedOutgoingFolder : public OtherUsers, public ::testing::WithParamInterface<SharedFolderCase> {};

TEST_P(SharedOutgoingFolder, ALockAKilledRunLeftKeepsNoOtherUserOut) {
    // other-users: starts programs as another user
    const SharedFolderCase c = GetParam();
    prepare(60, 10);
    ASSERT_NO_FATAL_FAILURE(usePausingDemoScript());
    ASSERT_EQ(::chown(QFile::encodeName(out).constData(), 0, kOtherGid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(out).constData(), c.mode), 0);
    touch(QStringLiteral("pause1"));

    // the first user (umask 022) stops before his first record and is killed
    const auto first = startAs(0, 0, cfg, root + QStringLiteral("first/"));
    ASSERT_TRUE(awaitTicket(QStringLiteral("paused1"), *first)) << finish(*first).err.toStdString();
    ::kill(pid_t(first->processId()), SIGKILL);
    finish(*first);
    ASSERT_TRUE(QFile::exists(out + QStringLiteral("/.") + kFormat + QStringLiteral(".lock")));

    const QString other = letOtherUsersIn(kOtherUid, kOtherGid);
    const RunResult second = finish(*startAs(kOtherUid, kOtherGid, other, root + QStringLiteral("other/")));
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.code, qimexch::ExitOk) << second.err.toStdString();
    EXPECT_GT(recordedCount(), 0);
    if (!c.sticky) {
        const Outgoing o = checkOutgoing(db, out);
        EXPECT_TRUE(o.problems.isEmpty()) << o.problems.join(QStringLiteral("; ")).toStdString();
    }

    const RunResult again = finish(*startAs(0, 0, cfg, root + QStringLiteral("first/")));
    EXPECT_EQ(again.code, qimexch::ExitOk) << again.err.toStdString();
    const Outgoing o = checkOutgoing(db, out);
    EXPECT_TRUE(o.problems.isEmpty()) << o.problems.join(QStringLiteral("; ")).toStdString();
    EXPECT_GT(o.recorded, 0u);
}

INSTANTIATE_TEST_SUITE_P(Folders, SharedOutgoingFolder,
                         ::testing::Values(SharedFolderCase{"GroupSetgid", 02770, false},
                                           SharedFolderCase{"StickyForAll", 01777, true}),
                         [](const ::testing::TestParamInfo<SharedFolderCase>& i) { return std::string(i.param.name); });

// A recorded packet's file left under its temporary name by a run killed
// between its record and its rename, in a folder with the sticky bit: only
// its owner may rename it there. Another user's run says the system's
// reason, whose file it is and who finishes the packet, and goes on with
// its own packets; the owner's next run finishes the packet.
TEST_F(OtherUsers, ARenameRefusedInAStickyFolderSaysWhyAndWhoFinishesIt) {
    // other-users: starts programs as another user
    prepare(30, 10);
    ASSERT_NO_FATAL_FAILURE(usePausingDemoScript());
    ASSERT_EQ(::chmod(QFile::encodeName(out).constData(), 01777), 0);
    touch(QStringLiteral("hold1"));
    const auto first = startAs(0, 0, cfg, root + QStringLiteral("first/"));
    ASSERT_TRUE(awaitTicket(QStringLiteral("held1"), *first)) << finish(*first).err.toStdString();
    ::kill(pid_t(first->processId()), SIGKILL);
    finish(*first);
    const QStringList temps = QDir(out).entryList({QStringLiteral("*.txt.tmp")}, QDir::Files);
    ASSERT_EQ(temps.size(), 1);

    const int recordedBefore = recordedCount();
    const QString other = letOtherUsersIn(kOtherUid, kOtherGid);
    const RunResult refused = finish(*startAs(kOtherUid, kOtherGid, other, root + QStringLiteral("other/")));
    ASSERT_TRUE(refused.finished);
    EXPECT_EQ(refused.code, qimexch::ExitOk) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QStringLiteral("Не удалось переименовать файл %1/%2 в %1/%3: Операция не "
                                                    "позволена. Файл принадлежит пользователю root: пакет закончит "
                                                    "следующий запуск выгрузки этого формата пользователем root или "
                                                    "администратор. Выгрузка продолжается.")
                                         .arg(out, temps[0], temps[0].chopped(4))))
        << refused.err.toStdString();
    // the other user's own packets went out; the owner's stays for its owner
    EXPECT_EQ(QDir(out).entryList({QStringLiteral("*.txt.tmp")}, QDir::Files), temps);
    EXPECT_FALSE(QDir(out).entryList({QStringLiteral("*.txt")}, QDir::Files).isEmpty());
    EXPECT_GT(recordedCount(), recordedBefore);

    const RunResult owner = finish(*startAs(0, 0, cfg, root + QStringLiteral("first/")));
    EXPECT_EQ(owner.code, qimexch::ExitOk) << owner.err.toStdString();
    const Outgoing o = checkOutgoing(db, out);
    EXPECT_TRUE(o.problems.isEmpty()) << o.problems.join(QStringLiteral("; ")).toStdString();
}

// A packet's temporary file deleted by someone else between its write and
// its record: the packet is recorded, so the run writes its file again;
// nothing is lost.
TEST_F(UnloadFaults, ATemporaryFileDeletedBeforeTheRecordIsWrittenAgain) {
    prepare(30, 10);
    ASSERT_NO_FATAL_FAILURE(usePausingDemoScript());
    touch(QStringLiteral("pause1"));
    RunResult r = unload(300000, [&](QProcess& p) {
        awaitTicket(QStringLiteral("paused1"), p);
        const QStringList temps = QDir(out).entryList({QStringLiteral("*.txt.tmp")}, QDir::Files);
        EXPECT_EQ(temps.size(), 1);
        for (const QString& t : temps) QFile::remove(out + u'/' + t);
        touch(QStringLiteral("go1"));
    });
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const Outgoing o = checkOutgoing(db, out);
    EXPECT_TRUE(o.problems.isEmpty()) << o.problems.join(QStringLiteral("; ")).toStdString();
    EXPECT_GT(o.recorded, 0u);
}

// The session ends right after a packet's record, before its file is
// published: the run counts the files it published (none yet) and names the
// packet that waits under its temporary name and who finishes it; the next
// run publishes it.
TEST_F(UnloadFaults, TheSessionsEndAfterARecordNamesThePacketThatWaits) {
    prepare(20, 10);
    ASSERT_NO_FATAL_FAILURE(usePausingDemoScript());
    touch(QStringLiteral("hold1")); // the first packet waits after its record
    const auto p = start(cfg, root);
    ASSERT_TRUE(awaitTicket(QStringLiteral("held1"), *p)) << finish(*p).err.toStdString();
    ::kill(pid_t(p->processId()), SIGTERM);
    const RunResult r = finish(*p, 10000);
    ASSERT_TRUE(r.finished) << "the run went on after the signal";
    EXPECT_EQ(r.code, qimexch::ExitFailed) << r.err.toStdString();
    EXPECT_EQ(recordedCount(), 10);
    EXPECT_EQ(QDir(out).entryList({QStringLiteral("*.txt")}, QDir::Files).size(), 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Выгружено до остановки: пакетов 1, документов 10, файлов 0; пакет 1 "
                                              "(формат %1, дата ")
                                   .arg(kFormat)))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral(", бюджет 10) записан в архив, но его файл ещё не опубликован: его "
                                              "опубликует следующий запуск выгрузки этого формата")))
        << r.err.toStdString();
    const RunResult next = unload();
    EXPECT_EQ(next.code, qimexch::ExitOk) << next.err.toStdString();
    // every recorded packet's file published, the waiting one too
    const auto packets = query(db, "SELECT count(DISTINCT Exch_Packet) FROM Exch_Document WHERE Exch_Name = 'PP_TEST'");
    ASSERT_FALSE(packets.empty());
    EXPECT_GE(packets[0][0].toInt(), 2);
    EXPECT_EQ(QDir(out).entryList({QStringLiteral("*.txt")}, QDir::Files).size(), packets[0][0].toInt());
    EXPECT_TRUE(QDir(out).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());
}

// The session ends (SIGTERM) while an unattended unload is under way: the
// script stops at its next statement (here, before the first packet's
// record), the run says so and what went out (a failed run), and the program
// log says how the program ended; the next run finishes what it left and
// unloads the rest, nothing lost or repeated.
TEST_F(UnloadFaults, TheSessionsEndStopsTheRunAfterItsPacket) {
    prepare(60, 10);
    usePausingDemoScript();
    touch(QStringLiteral("pause1")); // the first packet waits before its record
    const auto p = start(cfg, root);
    ASSERT_TRUE(awaitTicket(QStringLiteral("paused1"), *p)) << "the run did not reach its first record";
    ::kill(pid_t(p->processId()), SIGTERM);
    QThread::msleep(200);
    touch(QStringLiteral("go1"));
    const RunResult r = finish(*p);
    ASSERT_TRUE(r.finished) << "the program died of the signal";
    EXPECT_EQ(r.code, qimexch::ExitFailed) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Выгрузка прервана: сигнал SIGTERM (завершение сеанса)")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Выгружено до остановки: пакетов 0, документов 0"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("не принял"))) << "a stopped script refused nothing: " << r.err.toStdString();
    const int recorded = recordedCount();
    EXPECT_EQ(recorded, 0) << "the run went on past the statement it was on";
    {
        QFile log(shelltest::ProgramCopyLog(root + QStringLiteral("bin")));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(rtl::Cp1251ToString(log.readAll())
                        .contains(QStringLiteral("Программа завершена: сигнал SIGTERM (завершение сеанса)")));
    }
    const RunResult rest = unload();
    EXPECT_EQ(rest.code, 0) << rest.err.toStdString();
    const int total = recordedCount();
    EXPECT_LE(recorded + 10, total) << "the run went on past the packet after the one under way";
    EXPECT_EQ(unload().code, 0);
    EXPECT_EQ(recordedCount(), total) << "the second run left something";
    const Outgoing o = checkOutgoing(db, out);
    EXPECT_TRUE(o.problems.isEmpty()) << o.problems.join(QStringLiteral("; ")).toStdString();
}

// The session ends while the script finishes what an interrupted run left
// (its Recover function, run before the first packet), with orders ready and
// with none: the run says the end of the session, as at any other statement,
// neither that the function failed nor that there was nothing to do, records
// nothing, and the next run goes out whole.
TEST_F(UnloadFaults, TheSessionsEndWhileARunIsFinishedIsSaidAsTheEnd) {
    prepare(20, 10);
    QDir().mkpath(control());
    const QString source = QString::fromUtf8(kPlainScript).arg(QString()).replace(
        QStringLiteral("function Unload("), QStringLiteral(R"(function UnloadRecover(XML: Variant): Boolean;
var
  L: TStringList;
begin
  if not FileExists('%1done') then
  begin
    L := TStringList.Create;
    try
      L.SaveToFile('%1recovering');
    finally
      L.Free;
    end;
    Sleep(60000);
  end;
  Result := True;
end;

function Unload()")
                                              .arg(control()));
    ASSERT_NO_FATAL_FAILURE(useScript(source, QStringLiteral("Unload")));
    const auto ready = query(db, "SELECT count(*) FROM PayOrder WHERE DocumentClass_Id = 13 AND DispStatus_Id = 16 "
                                 "AND ExtStatus_Id = 0 AND Budget_Id = 10");
    ASSERT_FALSE(ready.empty());
    for (const bool none : {false, true}) {
        SCOPED_TRACE(none ? "no order ready" : "orders ready");
        const QStringList held = none ? holdBackReadyOrders() : QStringList();
        QFile::remove(control() + QStringLiteral("recovering"));
        const auto p = start(cfg, root);
        ASSERT_TRUE(awaitTicket(QStringLiteral("recovering"), *p)) << finish(*p).err.toStdString();
        ::kill(pid_t(p->processId()), SIGTERM);
        const RunResult r = finish(*p, 10000);
        ASSERT_TRUE(r.finished) << "the run went on after the signal";
        EXPECT_EQ(r.code, qimexch::ExitFailed) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Выгрузка прервана: сигнал SIGTERM (завершение сеанса). Выгружено "
                                                  "до остановки: пакетов 0, документов 0")))
            << r.err.toStdString();
        for (const char* other : {"не закончила", "нет документов", "не принял"})
            EXPECT_FALSE((r.err + r.out).contains(QString::fromUtf8(other))) << (r.err + r.out).toStdString();
        EXPECT_EQ(recordedCount(), 0);
        if (none) setStatus(held, 16);
    }
    touch(QStringLiteral("done"));
    const RunResult next = unload();
    EXPECT_EQ(next.code, qimexch::ExitOk) << next.err.toStdString();
    EXPECT_EQ(recordedCount(), ready[0][0].toInt());
}

// The end of the session (SIGTERM, SIGHUP, SIGINT) stops an unattended unload at once wherever its
// script waits: for the outgoing folder's lock another run holds (up to two minutes), or in a loop
// that only a file it waits for would end. The run ends with 1 within moments, says the signal and
// what went out so far, and records nothing; the next run unloads everything.
TEST_F(UnloadFaults, TheSessionsEndStopsAWaitingUnloadAtOnce) {
    prepare(20, 10);
    ASSERT_NO_FATAL_FAILURE(usePausingDemoScript());
    const QString lock = out + QStringLiteral("/.") + kFormat + QStringLiteral(".lock");
    const QString log = shelltest::ProgramCopyLog(root + QStringLiteral("bin"));
    const std::vector<std::pair<int, QString>> endSignals = {
        {SIGTERM, QStringLiteral("сигнал SIGTERM (завершение сеанса)")},
        {SIGHUP, QStringLiteral("сигнал SIGHUP (закрыт терминал)")},
        {SIGINT, QStringLiteral("сигнал SIGINT (Ctrl+C в терминале)")}};
    for (const bool forLock : {true, false})
        for (const auto& [signo, says] : endSignals) {
            SCOPED_TRACE((forLock ? "waits for the lock, " : "waits in a loop, ") + says.toStdString());
            int fd = -1;
            if (forLock) { // another run's lock, as the script's file stream takes it
                fd = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
                ASSERT_GE(fd, 0);
                struct flock fl {};
                fl.l_type = F_WRLCK;
                fl.l_whence = SEEK_SET;
                ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
                touch(QStringLiteral("enter1"));
            } else {
                touch(QStringLiteral("pause1")); // waits for "go1", which never comes
            }
            QFile::remove(log);
            const auto p = start(cfg, root);
            ASSERT_TRUE(awaitTicket(forLock ? QStringLiteral("entered1") : QStringLiteral("paused1"), *p))
                << finish(*p).err.toStdString();
            if (forLock) { // it says it waits, then waits
                QElapsedTimer t;
                t.start();
                auto logText = [&] {
                    QFile f(log);
                    return f.open(QIODevice::ReadOnly) ? rtl::Cp1251ToString(f.readAll()) : QString();
                };
                while (!logText().contains(QStringLiteral("Выгрузка ждёт")) && t.elapsed() < 60000) p->waitForFinished(20);
                ASSERT_TRUE(logText().contains(QStringLiteral("Выгрузка ждёт"))) << "the run does not wait for the lock";
            }
            QThread::msleep(200);
            ::kill(pid_t(p->processId()), signo);
            const RunResult r = finish(*p, 10000);
            if (fd >= 0) ::close(fd);
            for (const char* t : {"entered1", "paused1"}) QFile::remove(control() + QString::fromLatin1(t));
            ASSERT_TRUE(r.finished) << "the run went on after the signal";
            EXPECT_EQ(r.code, qimexch::ExitFailed) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("Выгрузка прервана: ") + says +
                                       QStringLiteral(". Выгружено до остановки: пакетов 0, документов 0")))
                << r.err.toStdString();
            EXPECT_FALSE(r.err.contains(QStringLiteral("не принял"))) << "a stopped script refused nothing: "
                                                                        << r.err.toStdString();
            // the line tells what the archive and the folder hold
            const auto said = QRegularExpression(QStringLiteral("Выгружено до остановки: пакетов (\\d+), документов "
                                                                "(\\d+), файлов (\\d+)"))
                                  .match(r.err);
            ASSERT_TRUE(said.hasMatch()) << r.err.toStdString();
            const auto packets = query(db, "SELECT count(DISTINCT Exch_Packet) FROM Exch_Document WHERE "
                                           "Exch_Name = 'PP_TEST'");
            EXPECT_EQ(said.captured(1).toInt(), packets.empty() ? -1 : packets[0][0].toInt());
            EXPECT_EQ(said.captured(2).toInt(), recordedCount());
            EXPECT_EQ(said.captured(3).toInt(), QDir(out).entryList({QStringLiteral("*.txt")}, QDir::Files).size());
            EXPECT_EQ(recordedCount(), 0);
        }
    // what the stopped runs left is finished: every ready order of the login's budget goes out once
    QStringList ready;
    for (const QStringList& row : query(db, "SELECT Id FROM PayOrder WHERE DocumentClass_Id = 13 AND DispStatus_Id = "
                                            "16 AND ExtStatus_Id = 0 AND Budget_Id = 10 ORDER BY Id"))
        ready << row[0];
    ASSERT_FALSE(ready.isEmpty());
    const RunResult r = unload();
    EXPECT_EQ(r.code, qimexch::ExitOk) << r.err.toStdString();
    QStringList recorded;
    for (const QStringList& row : query(db, "SELECT Exch_DocumentRef FROM Exch_Document WHERE Exch_Name = 'PP_TEST' "
                                            "ORDER BY Exch_DocumentRef"))
        recorded << row[0];
    EXPECT_EQ(recorded, ready) << "recorded: " << recorded.join(u',').toStdString();
    const Outgoing o = checkOutgoing(db, out);
    EXPECT_TRUE(o.problems.isEmpty()) << o.problems.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(o.published, size_t(ready.size()));
    EXPECT_EQ(unload().code, qimexch::ExitOk);
    EXPECT_EQ(recordedCount(), ready.size()) << "a second run unloaded something again";
}

// The session ends (SIGTERM) at every moment of an unattended unload, from
// the program's start on: the program never dies of a fault and never ends
// without a word; a run the signal reached before its action says it stopped
// (a failed run) and records nothing.
TEST_F(UnloadFaults, TheSessionsEndAtAnyMomentOfTheRunIsSaid) {
    prepare(200, 10);
    useDemoScript();
    int stoppedBeforeAction = 0;
    bool done = false; // a run the signal reached after its end: the sweep has passed the whole run
    for (int delay = 20; !done && delay <= 4000; delay += 10) {
        SCOPED_TRACE(delay);
        const int before = recordedCount();
        const auto p = start(cfg, root);
        ASSERT_TRUE(p->waitForStarted());
        ASSERT_GT(p->processId(), 0);
        QThread::msleep(ulong(delay));
        ::kill(pid_t(p->processId()), SIGTERM);
        const RunResult r = finish(*p);
        if (!r.finished) { // killed before it took the signal, at its start: nothing done
            ASSERT_EQ(r.code, SIGTERM) << "the program died of a fault";
            EXPECT_EQ(recordedCount(), before);
        } else if (r.code == qimexch::ExitOk) {
            EXPECT_FALSE(r.out.trimmed().isEmpty()) << "a run ended as done without a word";
            done = true;
        } else if (r.code == qimexch::ExitLogin) { // at the login: the login is cancelled
            EXPECT_TRUE(r.err.contains(QStringLiteral("Вход прерван: получен сигнал SIGTERM (завершение сеанса)")))
                << r.err.toStdString();
            EXPECT_EQ(recordedCount(), before);
            ++stoppedBeforeAction;
        } else {
            EXPECT_EQ(r.code, qimexch::ExitFailed) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("Выгрузка прервана: сигнал SIGTERM (завершение сеанса)")))
                << r.err.toStdString();
            if (recordedCount() == before) ++stoppedBeforeAction;
        }
    }
    EXPECT_GT(stoppedBeforeAction, 0) << "no signal came before the run's action";
    const Outgoing o = checkOutgoing(db, out);
    EXPECT_TRUE(o.problems.isEmpty()) << o.problems.join(QStringLiteral("; ")).toStdString();
}

// Two runs of one format at once into one outgoing folder, as two server
// users with program locks of their own, round after round: a share of the
// orders becomes ready, both runs start, a few milliseconds apart, and in
// some rounds one of them is killed at a random moment while they write.
// At the end every order is in exactly one recorded packet and one file and
// nothing else stays in the folder. scripts/unload-faults --two-writers runs
// a longer version of it (QIM_FAULT_ORDERS, QIM_FAULT_ROUNDS,
// QIM_FAULT_PACKET) and prints the figures.
TEST_F(UnloadFaults, TwoWritersAtOnceLoseAndRepeatNothing) {
    const int orders = envInt("QIM_FAULT_ORDERS", 200);
    const int rounds = envInt("QIM_FAULT_ROUNDS", 3);
    const int limit = envInt("QIM_FAULT_PACKET", 10);
    prepare(orders, limit);
    useDemoScript();
    const QString second = secondUser();
    const QStringList ids = holdBackReadyOrders(); // each round makes its share ready
    ASSERT_GT(ids.size(), rounds);

    const int seed = envInt("QIM_FAULT_SEED", int(QRandomGenerator::global()->generate() & 0x7fffffff));
    QRandomGenerator random(seed);
    int killed = 0, bothDone = 0, oneFailed = 0, bothFailed = 0, refused = 0, tempsLeft = 0, hiddenLeft = 0;
    std::map<int, int> codes;
    for (int round = 0; round < rounds; ++round) {
        makeShareReady(ids, round, rounds);
        const bool kill = random.bounded(2) == 1;
        const int victim = int(random.bounded(2));
        const auto first = start(cfg, root + QStringLiteral("first/"));
        QThread::msleep(random.bounded(200));
        const auto other = start(second, root + QStringLiteral("second/"));
        QProcess* procs[] = {first.get(), other.get()};
        bool didKill = false;
        if (kill) {
            const auto files = [&] { return QDir(out).entryList(QDir::Files | QDir::Hidden).size(); };
            const qsizetype before = files();
            QElapsedTimer t;
            t.start();
            QProcess& p = *procs[victim];
            while (p.state() != QProcess::NotRunning && files() == before && t.elapsed() < 120000)
                p.waitForFinished(2);
            if (!p.waitForFinished(int(random.bounded(300)) + 1) && p.state() != QProcess::NotRunning) {
                ::kill(pid_t(p.processId()), SIGKILL);
                didKill = true;
                ++killed;
            }
        }
        int failed = 0;
        for (int i = 0; i < 2; ++i) {
            const RunResult r = finish(*procs[i]);
            if (didKill && i == victim) continue;
            ++codes[r.code];
            if (r.code != 0) {
                ++failed;
                EXPECT_FALSE(r.err.trimmed().isEmpty()) << "a failed run says why";
                if (r.err.contains(QStringLiteral("уже выгружен"))) ++refused;
            }
        }
        (failed == 0 ? bothDone : failed == 1 ? oneFailed : bothFailed) += didKill ? 0 : 1;
        tempsLeft += int(QDir(out).entryList({QStringLiteral("*.txt.tmp")}, QDir::Files).size());
        hiddenLeft += int(hiddenFiles(out).size());
    }

    RunResult last;
    for (int i = 0; i < 3 && last.code != 0; ++i) last = unload();
    ASSERT_EQ(last.code, 0) << last.err.toStdString();
    const int recordedAtEnd = recordedCount();
    EXPECT_EQ(unload().code, 0);
    EXPECT_EQ(recordedCount(), recordedAtEnd) << "nothing was left to unload";
    const Outgoing o = checkOutgoing(db, out);
    EXPECT_TRUE(o.problems.isEmpty()) << o.problems.join(QStringLiteral("; ")).toStdString();
    EXPECT_GT(o.recorded, 0u);
    QString exitCodes;
    for (const auto& [code, n] : codes) exitCodes += QStringLiteral(" %1×%2").arg(n).arg(code);
    std::cout << "two writers at once: " << orders << " orders, packets of " << limit << ", " << rounds
              << " rounds: " << killed << " with one run killed while writing, " << bothDone
              << " with both runs done, " << oneFailed << " with one run failed, " << bothFailed
              << " with both failed (exit codes:" << exitCodes.toStdString() << "; " << refused
              << " runs stopped by a packet whose orders the other had recorded), " << tempsLeft
              << " temporary files and " << hiddenLeft << " hidden files left after the rounds; at the end "
              << o.recorded << " orders recorded, " << o.published << " published, " << o.files << " files, "
              << hiddenFiles(out).size() << " hidden files (seed " << seed << ")" << std::endl;
}

} // namespace
