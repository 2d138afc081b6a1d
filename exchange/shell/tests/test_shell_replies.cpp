// Replies that are not the answer to their job, through the real programs:
// a preloaded transport (ReplySwap.cpp) answers every job of one kind with
// chosen bytes (empty, cut, binary, a gateway's page, <html/>, an XML error
// document, the right root without what it must carry) instead of the
// server. The kinds are those a plain run sends: the login's, the
// unattended payment-order unload's with the recovery of a packet a killed
// run left recorded but unpublished, and the document types' unload's. No
// run ends well with a garbled answer taken for the answer, and none leaves
// a packet recorded and unpublished, published and unrecorded, or gone; a
// plain run afterwards finishes every packet exactly once. The same holds
// where the job reached the server and only its answer was lost (the
// unload's jobs, the archive's restore, the login's answers), where the
// document types' tool is killed at any job, and where two users run it on
// one database and one shared outgoing folder.
#include "ReplySwap.h"
#include "UnloadFixture.h"
#include "exchange/shell/ExitCodes.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest-spi.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <signal.h>
#include <unistd.h>

using namespace unloadtest;

namespace {

const QString kDocTypes = QStringLiteral(QIM_BIN_DIR "/qimdemo-doctypes");
const QString kRestoreTool = QStringLiteral(QIM_BIN_DIR "/qimdemo-restore");
const QString kDocTypeModule = QStringLiteral(QIM_BIN_DIR "/../demo/doctype.pfe");


// (format, packet, number in the packet) of every document line of the
// published files (FORMAT_yyyymmdd_budget_packet.txt, a header line, then
// a line per document beginning with its number) and of the archive.
using Doc = std::tuple<QString, int, int>;

std::multiset<Doc> publishedDocs(const QString& folder) {
    std::multiset<Doc> docs;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.txt")}, QDir::Files)) {
        const QStringList parts = name.chopped(4).split(u'_');
        const QString format = parts.mid(0, parts.size() - 3).join(u'_');
        QFile f(folder + u'/' + name);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QStringList lines = rtl::Cp1251ToString(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        for (qsizetype i = 1; i < lines.size(); ++i)
            docs.insert({format, parts.last().toInt(), lines[i].split(u'|').value(0).toInt()});
    }
    return docs;
}

std::multiset<Doc> recordedDocs(const QString& db) {
    std::multiset<Doc> docs;
    for (const QStringList& r :
         query(db, "SELECT Exch_Name, Exch_Packet, Exch_Number FROM Exch_Document WHERE Exch_Restore = 0"))
        docs.insert({r[0], r[1].toInt(), r[2].toInt()});
    return docs;
}

// What does not add up between the archive and the outgoing folders: a
// temporary file of a recorded packet is allowed (the next run publishes it)
// when the run failed.
QStringList mismatches(const QString& db, const QStringList& folders, bool failed) {
    QStringList problems;
    std::multiset<Doc> published, pending;
    for (const QString& folder : folders) {
        published.merge(publishedDocs(folder));
        const QString temps = folder + QStringLiteral("/pending");
        QDir().mkpath(temps);
        for (const QString& t : QDir(folder).entryList({QStringLiteral("*.txt.tmp")}, QDir::Files))
            QFile::copy(folder + u'/' + t, temps + u'/' + t.chopped(4));
        pending.merge(publishedDocs(temps));
        QDir(temps).removeRecursively();
    }
    const std::multiset<Doc> recorded = recordedDocs(db);
    for (const Doc& d : published)
        if (recorded.count(d) != 1 || published.count(d) != 1)
            problems << QStringLiteral("published %1 packet %2 no. %3 is recorded %4 times, published %5 times")
                            .arg(std::get<0>(d))
                            .arg(std::get<1>(d))
                            .arg(std::get<2>(d))
                            .arg(recorded.count(d))
                            .arg(published.count(d));
    for (const Doc& d : recorded)
        if (!published.count(d) && !(failed && pending.count(d)))
            problems << QStringLiteral("recorded %1 packet %2 no. %3 is in no published file%4")
                            .arg(std::get<0>(d))
                            .arg(std::get<1>(d))
                            .arg(std::get<2>(d))
                            .arg(pending.count(d) ? QStringLiteral(" (its temporary file is left)") : QString());
    return problems;
}

class ForeignReplies : public UnloadFixture {
protected:
    // The state every row starts from, made once: a demo database of a few
    // orders, their first packet recorded with its file left temporary (a
    // run killed between the record and the rename), the others ready, and
    // the document types' configurations.
    void SetUp() override {
        UnloadFixture::SetUp();
        if (othersReach) rootWhereOthersReach();
        prepare(9, 3);
        {
            // two documents of each other type, as their unload windows list them
            auto server = qimserver::StandInServer::open(db);
            qimserver::DemoOptions o;
            o.otherDocuments = 2;
            qimserver::createOtherDemoDocuments(*server, o);
            qimserver::readyOtherDemoDocumentsForWindows(*server);
            server.reset();
            qimserver::StandInServer::release(db);
        }
        // the archive's restore goes on in the unload window, as a user has it
        extraParams << qMakePair(QStringLiteral("Переходить в выгрузку после восстановления"), QStringLiteral("Да"));
        useDemoScript();
        QStringList held;
        for (const QStringList& r : query(db, "SELECT Id FROM PayOrder WHERE DispStatus_Id = 16 AND ExtStatus_Id = 0 "
                                              "ORDER BY Id"))
            held << r[0];
        ASSERT_GE(held.size(), 6);
        held = held.mid(3);
        exec("UPDATE PayOrder SET DispStatus_Id = 13 WHERE Id IN (" + held.join(u',').toUtf8() + ")");
        const RunResult first = unload();
        ASSERT_EQ(first.code, qimexch::ExitOk) << first.err.toStdString();
        const QStringList files = QDir(out).entryList({QStringLiteral("*.txt")}, QDir::Files);
        ASSERT_EQ(files.size(), 1);
        ASSERT_TRUE(QFile::rename(out + u'/' + files[0], out + u'/' + files[0] + QStringLiteral(".tmp")));
        exec("UPDATE PayOrder SET DispStatus_Id = 16 WHERE Id IN (" + held.join(u',').toUtf8() + ")");
        // the settings name the transport in front of the server
        const QString ini = cfg + QStringLiteral("Qim2Clnt.ini");
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll().replace("local:", "swap:");
        f.close();
        write(ini, text);
        docOut = root + QStringLiteral("out-doc");
        QDir().mkpath(docOut);
        docTypeConfig("expschedule.cfg", "Выгрузка расходных расписаний", "РР тест", "RR_TEST");
        docTypeConfig("requests.cfg", "Выгрузка заявок", "Заявки тест", "ZR_TEST");
        docTypeConfig("aubu.cfg", "Выгрузка заявок АУ/БУ", "Заявки АУ/БУ тест", "ZAU_TEST",
                      "<NODE name=\"Заявки АУ/БУ на получение наличных\" type=\"0\" value=\"Да\"/>"
                      "<NODE name=\"Заявки АУ/БУ на выплату средств\" type=\"0\" value=\"Да\"/>");
        // one copy of the state for the rows to start from
        QDir().mkpath(keep());
        ASSERT_TRUE(QFile::copy(db, keep() + QStringLiteral("server.sqlite")));
        pendingName = QDir(out).entryList({QStringLiteral("*.tmp")}, QDir::Files).value(0);
        ASSERT_TRUE(QFile::copy(out + u'/' + pendingName, keep() + QStringLiteral("pending.tmp")));
    }

    QString keep() const { return root + QStringLiteral("start/"); }
    QString held(int k) const { return slot(k).dir + QStringLiteral("held"); }

    // A folder the rows run in, one of several that run at once: its own
    // database, configuration folder (naming its own files), outgoing
    // folders and program state.
    struct Slot {
        QString dir, db, cfg, out, docOut;
    };

    Slot slot(int k) const {
        if (k < 0) return {root, db, cfg, out, docOut};
        const QString dir = root + QStringLiteral("slot%1/").arg(k);
        return {dir, dir + QStringLiteral("server.sqlite"), dir + QStringLiteral("cfg/"), dir + QStringLiteral("out"),
                dir + QStringLiteral("out-doc")};
    }

    // Makes slot k: the configuration folder with its files' paths pointing into it.
    void makeSlot(int k) {
        const Slot s = slot(k);
        QDir().mkpath(s.cfg);
        for (const QString& f : QDir(cfg).entryList(QDir::Files)) {
            QFile in(cfg + f);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly));
            QByteArray text = in.readAll();
            text.replace(QFile::encodeName(root), QFile::encodeName(s.dir));
            write(s.cfg + f, text);
            QFile::setPermissions(s.cfg + f, QFile(cfg + f).permissions());
        }
    }

    // Puts the database and the outgoing folders of a slot back as the rows
    // start: the payment orders' first packet left temporary, or published
    // (for runs that do not unload payment orders).
    void restore(int k = -1) {
        const Slot s = slot(k);
        for (const QString& f : QDir(s.dir).entryList({QStringLiteral("server.sqlite*")}, QDir::Files))
            QFile::remove(s.dir + f);
        ASSERT_TRUE(QFile::copy(keep() + QStringLiteral("server.sqlite"), s.db));
        for (const QString& folder : {s.out, s.docOut}) {
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
        }
        ASSERT_TRUE(QFile::copy(keep() + QStringLiteral("pending.tmp"),
                                s.out + u'/' + (pendingTemp ? pendingName : pendingName.chopped(4))));
    }

    void exec(const QByteArray& sql) {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
        sqlite3_busy_timeout(h, 10000);
        EXPECT_EQ(sqlite3_exec(h, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
        sqlite3_close(h);
    }

    void docTypeConfig(const char* file, const char* kind, const char* name, const char* format,
                       const char* extra = "") {
        const QString xml =
            QStringLiteral("<ROOT Version=\"2.0\">"
                           "<NODE name=\"Идентификатор конфигурации\" type=\"0\" value=\"%1\"/>"
                           "<NODE name=\"Наименование конфигурации\" type=\"0\" value=\"%2\"/>"
                           "<NODE name=\"Идентификатор формата\" type=\"0\" value=\"%3\"/>"
                           "<NODE name=\"Исполняемый модуль\" type=\"0\" value=\"%4\"/>"
                           "<NODE name=\"Функция\" type=\"0\" value=\"UnloadDocuments\"/>"
                           "<NODE name=\"Исходящий каталог\" type=\"0\" value=\"%5\"/>"
                           "<NODE name=\"Ограничение на количество документов в пакете\" type=\"0\" value=\"2\"/>"
                           "%6</ROOT>")
                .arg(QString::fromUtf8(kind), QString::fromUtf8(name), QString::fromUtf8(format), kDocTypeModule,
                     docOut, QString::fromUtf8(extra));
        write(cfg + QString::fromLatin1(file), xml.toUtf8());
    }

    enum Program { PlatPor, DocTypes, Restore };

    // Starts a run in slot k, the jobs of kind answered with the bytes of
    // its body file; jobs: where the kinds of the jobs sent go.
    // reach: the job reaches the server first, and edit (a regular
    // expression) edits its answer, each match replaced by the body.
    // hold: the job the run is held at for ever (QIM_REPLY_SWAP_HOLD), the
    // file held() made when it is.
    std::unique_ptr<QProcess> startIn(int k, Program which, const QString& kind, const QByteArray& body,
                                      const QString& jobs = {}, bool reach = false, const QString& edit = {},
                                      const QString& hold = {}) const {
        const Slot s = slot(k);
        const QString bodyFile = s.dir + QStringLiteral("body.bin");
        write(bodyFile, body);
        QProcessEnvironment env = environmentUnder(s.dir);
        replyswap::Preload(env, kind, bodyFile, jobs, reach, edit);
        if (!hold.isEmpty()) {
            QFile::remove(held(k));
            env.insert(QStringLiteral("QIM_REPLY_SWAP_HOLD"), hold);
            env.insert(QStringLiteral("QIM_REPLY_SWAP_HELD"), held(k));
        }
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(s.dir);
        if (which == PlatPor)
            startUnload(*p, s.cfg);
        else if (which == DocTypes)
            p->start(kDocTypes, {s.cfg + QStringLiteral("Qim2Clnt.ini"), s.cfg, s.docOut});
        else
            p->start(kRestoreTool, {s.cfg + QStringLiteral("Qim2Clnt.ini"), s.cfg});
        return p;
    }

    // The kinds of job a plain run sends, in the order first sent.
    QStringList kindsOf(Program which) {
        const QString jobs = root + QStringLiteral("jobs.txt");
        QFile::remove(jobs);
        const auto p = startIn(-1, which, {}, {}, jobs);
        const RunResult r = finish(*p, 120000);
        // (the restore tool expects the restored orders alone in the unload
        // list, which holds the orders not unloaded yet here too)
        if (which == Restore)
            EXPECT_TRUE(r.out.contains(QStringLiteral("Восстановлено "))) << r.out.toStdString() << r.err.toStdString();
        else
            EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
        return replyswap::KindsSent(jobs);
    }

    // What a slot holds: the archive's records and the outgoing files.
    QStringList state(int k) const {
        const Slot s = slot(k);
        QStringList st;
        for (const Doc& d : recordedDocs(s.db))
            st << QStringLiteral("%1 %2 %3").arg(std::get<0>(d)).arg(std::get<1>(d)).arg(std::get<2>(d));
        for (const QString& folder : {s.out, s.docOut})
            st += QDir(folder).entryList(QDir::Files | QDir::Hidden);
        return st;
    }

    // Runs rows 0..count-1 in slots 0..slotCount-1 at once: a slot takes the
    // next row as soon as it has checked its last one (a slow row holds up
    // no other slot). Each slot is a thread of its own; a row's failures are
    // caught on its thread and reported as they came, with their trace,
    // once the row is done; no row starts after one has failed.
    void eachRow(size_t count, int slotCount, const std::function<void(size_t, int)>& run) {
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        std::mutex reporting;
        std::vector<std::thread> workers;
        for (int k = 0; k < slotCount; ++k)
            workers.emplace_back([&, k] {
                for (size_t i = next++; i < count && !failed; i = next++) {
                    ::testing::TestPartResultArray results;
                    {
                        ::testing::ScopedFakeTestPartResultReporter caught(
                            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
                        run(i, k);
                    }
                    const std::lock_guard lock(reporting);
                    for (int n = 0; n < results.size(); ++n) {
                        const ::testing::TestPartResult& p = results.GetTestPartResult(n);
                        if (p.type() == ::testing::TestPartResult::kSuccess) continue;
                        failed = true;
                        ADD_FAILURE_AT(p.file_name() ? p.file_name() : "?", p.line_number()) << p.message();
                    }
                }
            });
        for (std::thread& w : workers) w.join();
    }

    // Every kind of job the program sends against every garbled body, the
    // rows run a few at once, each in a slot of its own.
    void table(Program which) {
        constexpr int kSlots = 3;
        pendingTemp = which == PlatPor;
        restore();
        const QStringList kinds = kindsOf(which);
        ASSERT_GE(kinds.size(), 5) << kinds.join(u'\n').toStdString();
        EXPECT_TRUE(mismatches(db, {out, docOut}, false).isEmpty());
        const size_t finished = recordedDocs(db).size();
        for (int k = 0; k < kSlots; ++k) makeSlot(k);
        restore(0);
        const QStringList start = state(0);
        struct Row {
            QString kind;
            const replyswap::Body* body;
        };
        std::vector<Row> rows;
        for (const QString& kind : kinds)
            for (const replyswap::Body& b : replyswap::kBodies) rows.push_back({kind, &b});
        eachRow(rows.size(), kSlots, [&](size_t i, int k) {
            const Row& row = rows[i];
            restore(k);
            SCOPED_TRACE((row.kind + QStringLiteral(" <- ") + QLatin1String(row.body->name)).toStdString());
            const RunResult r =
                finish(*startIn(k, which, row.kind, row.body->make(replyswap::RootOf(row.kind))), 120000);
            ASSERT_TRUE(r.finished);
            // an answer that reads as the job's (a reference without
            // the value asked for), and a right the program reads as
            // not granted when its query fails, are no faults
            const bool readable = (row.body->rootOnly && replyswap::RootOf(row.kind) == "REFERENCE") ||
                                  replyswap::ReadAsNotGranted(row.kind);
            if (!readable) {
                EXPECT_NE(r.code, 0) << r.out.toStdString();
            }
            const Slot s = slot(k);
            const QStringList wrong = mismatches(s.db, {s.out, s.docOut}, r.code != 0);
            EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString() << "\n" << r.err.toStdString();
            // a plain run afterwards finishes everything, once (needed
            // only where the run changed something: otherwise it is the
            // plain run the kinds were read from)
            if (state(k) == start) return;
            const RunResult again = finish(*startIn(k, which, {}, {}), 120000);
            const QStringList after = mismatches(s.db, {s.out, s.docOut}, false);
            EXPECT_TRUE(after.isEmpty()) << after.join(u'\n').toStdString();
            // (the document types' tool stops at a type it finds nothing
            // of: the types after it are not tried again)
            if (which == PlatPor) {
                EXPECT_EQ(again.code, 0) << again.out.toStdString() << again.err.toStdString();
                EXPECT_EQ(recordedDocs(s.db).size(), finished) << "documents recorded after the plain run";
            }
        });
    }

    // A row of the tables of answers lost after the job reached the server
    // or given instead: the kind of job, the body (or, reached, what each
    // match of edit in the server's answer is replaced by).
    struct Row {
        QString kind, name, edit;
        QByteArray body;
        bool reach;
    };

    // Every garbled body and every edit that applies to a job's answer (served:
    // what the server answers a job of the kind), each after the job reached
    // the server and instead of it; skip: edits whose answer is a true one.
    static std::vector<Row> rowsOf(const QStringList& kinds, const std::function<QByteArray(const QString&)>& served,
                                   const QStringList& skip = {}) {
        std::vector<Row> rows;
        for (const QString& kind : kinds)
            for (const bool reach : {false, true}) {
                for (const replyswap::Body& b : replyswap::kBodies)
                    rows.push_back({kind, QLatin1String(b.name), {}, b.make(replyswap::RootOf(kind)), reach});
                for (const replyswap::Edit& e : replyswap::kEdits) {
                    const QRegularExpression edit(QLatin1String(e.edit));
                    const QByteArray answer = served(kind);
                    if (skip.contains(QLatin1String(e.name))) continue;
                    if (!edit.match(QString::fromUtf8(answer)).hasMatch()) continue; // not of this kind
                    if (reach)
                        rows.push_back({kind, QLatin1String(e.name), QLatin1String(e.edit), e.with, true});
                    else
                        rows.push_back({kind, QLatin1String(e.name), {},
                                        QString::fromUtf8(answer).replace(edit, QLatin1String(e.with)).toUtf8(), false});
                }
            }
        return rows;
    }

    // Runs the rows with a program, a few at once, each in a slot of its own
    // put back to the start first; check looks at each row's slot after it.
    void runRows(const std::vector<Row>& rows, Program which,
                 const std::function<void(const Row&, int, const RunResult&)>& check) {
        constexpr int kSlots = 3;
        for (int k = 0; k < kSlots; ++k) makeSlot(k);
        eachRow(rows.size(), kSlots, [&](size_t i, int k) {
            const Row& row = rows[i];
            restore(k);
            SCOPED_TRACE((row.kind + QStringLiteral(" <- ") + row.name +
                          (row.reach ? QStringLiteral(", the job reached the server") : QString()))
                             .toStdString());
            const RunResult r = finish(*startIn(k, which, row.kind, row.body, {}, row.reach, row.edit), 120000);
            ASSERT_TRUE(r.finished);
            check(row, k, r);
        });
    }

    // After a row: a plain run of the unload publishes every order once,
    // records none twice and leaves no temporary file.
    void plainRunFinishesAll(int k, size_t finished) {
        const Slot s = slot(k);
        const RunResult again = finish(*startIn(k, PlatPor, {}, {}), 120000);
        EXPECT_EQ(again.code, 0) << again.out.toStdString() << again.err.toStdString();
        const QStringList after = mismatches(s.db, {s.out}, false);
        EXPECT_TRUE(after.isEmpty()) << after.join(u'\n').toStdString();
        EXPECT_EQ(recordedDocs(s.db).size(), finished) << "documents recorded after the plain run";
        EXPECT_EQ(QDir(s.out).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden), QStringList());
    }

    // The jobs of the payment-order unload that change the server (the
    // numbering, the archive's record) and the recovery's question whether a
    // packet left temporary is recorded, each answered with what is not its
    // answer, after the job reached the server or instead: garbled bodies,
    // and the right root naming what the job did not do (another packet, a
    // count above or below what was sent, a negative one, a packet number
    // the archive holds, a question's answer without its count row). No row
    // publishes a packet that is not recorded nor deletes the file of one
    // that is; a plain run afterwards publishes every order once and leaves
    // no temporary file.
    void changingTable() {
        pendingTemp = true;
        restore();
        const QStringList all = kindsOf(PlatPor);
        QStringList kinds;
        for (const QString& k : all)
            if (k.startsWith(QLatin1String("EXCHARHIV")) || k.startsWith(QLatin1String("EXCHPDNUMBERINFO")) ||
                (k.startsWith(QLatin1String("EXCHQUERY")) && k.contains(QLatin1String("As Q_NAME"))))
                kinds << k;
        ASSERT_EQ(kinds.size(), 3) << all.join(u'\n').toStdString();
        const size_t finished = recordedDocs(db).size();
        // the answers a job of the kind gets when it never reached the server
        const auto served = [](const QString& kind) -> QByteArray {
            if (kind.startsWith(QLatin1String("EXCHARHIV"))) return "<EXCHARHIV action=\"move\" EXCH_PACKET=\"2\" COUNT=\"3\"/>";
            if (kind.startsWith(QLatin1String("EXCHPDNUMBERINFO"))) return "<EXCHPDNUMBERINFO PORTION=\"2\" START_DOC_NUMBER=\"4\"/>";
            return "<EXCHQUERY><ROW Q_NAME=\"PP_TEST\" Q_DATE=\"2026-12-15\" Q_BUDGET=\"10\" Q_PACKET=\"1\" N=\"1\"/>"
                   "</EXCHQUERY>";
        };
        runRows(rowsOf(kinds, served), PlatPor, [&](const Row&, int k, const RunResult& r) {
            EXPECT_NE(r.code, 0) << r.out.toStdString();
            const Slot s = slot(k);
            // nothing published unrecorded, nothing recorded without its
            // file (published or left temporary for the next run)
            const QStringList wrong = mismatches(s.db, {s.out}, true);
            EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString() << "\n" << r.err.toStdString();
            plainRunFinishesAll(k, finished);
        });
    }

    QString docOut, pendingName;
    bool pendingTemp = true;
    bool othersReach = false; // the test's folder where other users may reach (set before SetUp)
};

TEST_F(ForeignReplies, TheUnattendedUnloadAndItsLoginTakeNoForeignReplyForAnAnswer) { table(PlatPor); }

TEST_F(ForeignReplies, TheDocumentTypesUnloadTakesNoForeignReplyForAnAnswer) { table(DocTypes); }

TEST_F(ForeignReplies, AnAnswerLostAfterTheServerDidTheJobLosesNoOrderAndSendsNoneTwice) { changingTable(); }

// A packet is one identity everywhere: format, date, budget, number. What
// the archive holds by the packet's own budget (its documents') against the
// published files by the name's parts: each line of a file is one recorded
// document of the budget its name gives, and each recorded one is in one
// file. failed: a temporary file of a recorded packet may be left.
// The budget of an archive record's document, from its class's own table.
const char* const kRecordBudget =
    "Coalesce((SELECT Budget_Id FROM PayOrder WHERE Id = E.Exch_DocumentRef AND E.Exch_ClassRef IN (5, 13, 24)), "
    "(SELECT Budget_Id FROM BudgOrder WHERE Id = E.Exch_DocumentRef AND E.Exch_ClassRef = 11), "
    "(SELECT Budget_Id FROM PayRequest WHERE Id = E.Exch_DocumentRef AND E.Exch_ClassRef = 75), "
    "(SELECT Budget_Id FROM SrcRequest WHERE Id = E.Exch_DocumentRef AND E.Exch_ClassRef = 118), "
    "(SELECT Budget_Id FROM AubucashRequest WHERE Id = E.Exch_DocumentRef AND E.Exch_ClassRef IN (194, 195)), "
    "(SELECT Budget_Id FROM ExpSchedule WHERE Id = E.Exch_DocumentRef AND E.Exch_ClassRef = 148), "
    "(SELECT Budget_Id FROM ExpScheduleRegistry WHERE Id = E.Exch_DocumentRef AND E.Exch_ClassRef = 149))";

QStringList budgetMismatches(const QString& db, const QString& folder, bool failed,
                             const QByteArray& formats = "'%'") {
    using Key = std::tuple<QString, QString, QString, int, int>; // format, yyyymmdd, budget, packet, number
    std::multiset<Key> published, pending;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.txt"), QStringLiteral("*.txt.tmp")}, QDir::Files)) {
        const bool temp = name.endsWith(QLatin1String(".tmp"));
        const QStringList parts = (temp ? name.chopped(8) : name.chopped(4)).split(u'_');
        if (parts.size() < 4) return {QStringLiteral("a file named otherwise: ") + name};
        const QString format = parts.mid(0, parts.size() - 3).join(u'_');
        QFile f(folder + u'/' + name);
        if (!f.open(QIODevice::ReadOnly)) return {QStringLiteral("unreadable: ") + name};
        const QStringList lines = rtl::Cp1251ToString(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        for (qsizetype i = 1; i < lines.size(); ++i)
            (temp ? pending : published)
                .insert({format, parts[parts.size() - 3], parts[parts.size() - 2], parts.last().toInt(),
                         lines[i].split(u'|').value(0).toInt()});
    }
    std::multiset<Key> recorded;
    const QByteArray sql = QByteArray("SELECT E.Exch_Name, E.Exch_Date, ") + kRecordBudget +
                           ", E.Exch_Packet, E.Exch_Number FROM Exch_Document E WHERE E.Exch_Restore = 0 AND "
                           "E.Exch_Name LIKE " + formats;
    for (const QStringList& r : query(db, sql.constData()))
        recorded.insert({r[0], QString(r[1]).remove(u'-').left(8), r[2], r[3].toInt(), r[4].toInt()});
    QStringList problems;
    const auto said = [](const Key& k) {
        return QStringLiteral("%1 %2 budget %3 packet %4 no. %5")
            .arg(std::get<0>(k), std::get<1>(k), std::get<2>(k))
            .arg(std::get<3>(k))
            .arg(std::get<4>(k));
    };
    for (const Key& k : published)
        if (recorded.count(k) != 1 || published.count(k) != 1)
            problems << QStringLiteral("published %1 is recorded %2 times, published %3 times")
                            .arg(said(k))
                            .arg(recorded.count(k))
                            .arg(published.count(k));
    for (const Key& k : recorded)
        if (!published.count(k) && !(failed && pending.count(k)))
            problems << QStringLiteral("recorded %1 is in no published file").arg(said(k));
    return problems;
}

// With every budget the user may reach in one run ("Фильтр по бюджету" =
// "Нет"), each packet is of one budget, numbered in it, named by it, and
// recorded as it: the server takes a budget's packet whose number another
// budget holds that day. A packet of the second budget recorded and left
// temporary (a kill after the record) is published by the next run.
TEST_F(ForeignReplies, SeveralBudgetsInOneRunAreOnePacketIdentityEverywhere) {
    pendingTemp = false;
    extraParams << qMakePair(QStringLiteral("Фильтр по бюджету"), QStringLiteral("Нет"));
    writeConfig(QStringLiteral("UnloadPlatPor"));
    restore();
    QStringList ready;
    for (const QStringList& r : query(db, "SELECT Id FROM PayOrder WHERE DispStatus_Id = 16 AND ExtStatus_Id = 0 "
                                          "ORDER BY Id"))
        ready << r[0];
    ASSERT_GE(ready.size(), 2);
    QStringList other, own;
    for (qsizetype i = 0; i < ready.size(); ++i) (i % 2 ? own : other) << ready[i];
    exec("UPDATE PayOrder SET Budget_Id = 11 WHERE Id IN (" + other.join(u',').toUtf8() + ")");
    exec("UPDATE PayOrder SET Budget_Id = 10 WHERE Id IN (" + own.join(u',').toUtf8() + ")");
    const RunResult r = finish(*startIn(-1, PlatPor, {}, {}), 120000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    QStringList wrong = budgetMismatches(db, out, false);
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString();
    const QStringList eleven = QDir(out).entryList({QStringLiteral("*_11_*.txt")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(eleven.isEmpty()) << QDir(out).entryList().join(u' ').toStdString();
    EXPECT_TRUE(eleven.contains(eleven.first().section(u'_', 0, -2) + QStringLiteral("_000001.txt")))
        << "the second budget's first packet is numbered in its budget: " << eleven.join(u' ').toStdString();
    EXPECT_EQ(query(db, "SELECT COUNT(*) FROM PayOrder WHERE DispStatus_Id = 16 AND ExtStatus_Id = 0")[0].value(0),
              QStringLiteral("0"))
        << "orders of a budget left out";
    // the second budget's last packet recorded and left temporary
    const QString left = out + u'/' + eleven.last();
    ASSERT_TRUE(QFile::rename(left, left + QStringLiteral(".tmp")));
    const RunResult again = finish(*startIn(-1, PlatPor, {}, {}), 120000);
    EXPECT_TRUE(QFile::exists(left)) << QDir(out).entryList().join(u' ').toStdString() << again.err.toStdString();
    wrong = budgetMismatches(db, out, false);
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString();
    EXPECT_EQ(QDir(out).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden), QStringList());
}

// Several budgets in one folder, with packets of the same numbers: the
// last packet of each budget recorded and left temporary (a kill after the
// record), and a temporary file of budget 11 under a number only budget 10
// holds (never recorded: the next run deletes it). The recovery's question
// about each is answered with the answer to another packet's question (of
// another budget, number, date or format) after it reached the server, and
// the recovery is killed at its first and at its second question: no run
// publishes the unrecorded file or deletes a recorded one, and a plain run
// afterwards publishes every order once, in a file named by its budget.
TEST_F(ForeignReplies, TheRecoveryOfSeveralBudgetsInOneFolderIsHeldToEachPacket) {
    pendingTemp = false;
    extraParams << qMakePair(QStringLiteral("Фильтр по бюджету"), QStringLiteral("Нет"));
    writeConfig(QStringLiteral("UnloadPlatPor"));
    restore();
    QStringList ready;
    for (const QStringList& r : query(db, "SELECT Id FROM PayOrder WHERE DispStatus_Id = 16 AND ExtStatus_Id = 0 "
                                          "ORDER BY Id"))
        ready << r[0];
    ASSERT_GE(ready.size(), 2);
    QStringList other, own;
    for (qsizetype i = 0; i < ready.size(); ++i) (i % 2 ? own : other) << ready[i];
    exec("UPDATE PayOrder SET Budget_Id = 11 WHERE Id IN (" + other.join(u',').toUtf8() + ")");
    exec("UPDATE PayOrder SET Budget_Id = 10 WHERE Id IN (" + own.join(u',').toUtf8() + ")");
    const RunResult first = finish(*startIn(-1, PlatPor, {}, {}), 120000);
    ASSERT_EQ(first.code, 0) << first.out.toStdString() << first.err.toStdString();
    ASSERT_TRUE(budgetMismatches(db, out, false).isEmpty());
    const QStringList ten = QDir(out).entryList({QStringLiteral("*_10_*.txt")}, QDir::Files, QDir::Name);
    const QStringList eleven = QDir(out).entryList({QStringLiteral("*_11_*.txt")}, QDir::Files, QDir::Name);
    ASSERT_GT(ten.size(), eleven.size()) << QDir(out).entryList().join(u' ').toStdString();
    const size_t finished = recordedDocs(db).size();
    // budget 11 holds no packet of the number of budget 10's last one
    const QString foreign = out + u'/' + QString(ten.last()).replace(QStringLiteral("_10_"), QStringLiteral("_11_")) +
                            QStringLiteral(".tmp");
    ASSERT_FALSE(QFile::exists(foreign.chopped(4)));
    ASSERT_TRUE(QFile::copy(out + u'/' + ten.last(), foreign));
    for (const QString& last : {ten.last(), eleven.last()})
        ASSERT_TRUE(QFile::rename(out + u'/' + last, out + u'/' + last + QStringLiteral(".tmp")));
    // the state each row starts from
    const QString start = root + QStringLiteral("budgets/");
    QDir().mkpath(start + QStringLiteral("out"));
    ASSERT_TRUE(QFile::copy(db, start + QStringLiteral("server.sqlite")));
    for (const QString& f : QDir(out).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(out + u'/' + f, start + QStringLiteral("out/") + f));
    const auto back = [&] {
        for (const QString& f : QDir(root).entryList({QStringLiteral("server.sqlite*")}, QDir::Files))
            QFile::remove(root + f);
        ASSERT_TRUE(QFile::copy(start + QStringLiteral("server.sqlite"), db));
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        for (const QString& f : QDir(start + QStringLiteral("out")).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(start + QStringLiteral("out/") + f, out + u'/' + f));
    };
    const QString jobs = root + QStringLiteral("jobs.txt");
    QFile::remove(jobs);
    RunResult plain = finish(*startIn(-1, PlatPor, {}, {}, jobs), 120000);
    ASSERT_EQ(plain.code, 0) << plain.out.toStdString() << plain.err.toStdString();
    EXPECT_FALSE(QFile::exists(foreign)) << "an unrecorded packet's file is left";
    EXPECT_FALSE(QFile::exists(foreign.chopped(4))) << "an unrecorded packet of budget 11 is published";
    QString question;
    for (const QString& k : replyswap::KindsSent(jobs))
        if (k.contains(QLatin1String("As Q_NAME"))) question = k;
    ASSERT_FALSE(question.isEmpty());
    QStringList wrong = budgetMismatches(db, out, false);
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString();
    EXPECT_EQ(recordedDocs(db).size(), finished);

    // the answer to another packet's question, each part of the four in turn
    // (the edit names budget 10's last packet, recorded, wherever it differs)
    const QString date = ten.last().section(u'_', -3, -3);
    const int lastTen = ten.last().section(u'_', -1).chopped(4).toInt();
    const struct {
        const char* name;
        const char* edit;
        QString with;
    } answers[] = {
        {"another budget's", R"(Q_BUDGET="[^"]*")", QStringLiteral("Q_BUDGET=\"10\"")},
        {"another budget's count", R"(Q_BUDGET="[^"]*" Q_PACKET="[^"]*" N="[^"]*")",
         QStringLiteral("Q_BUDGET=\"10\" Q_PACKET=\"%1\" N=\"3\"").arg(lastTen)},
        {"another number's", R"(Q_PACKET="[^"]*" N="[^"]*")", QStringLiteral("Q_PACKET=\"1\" N=\"3\"")},
        {"another date's", R"(Q_DATE="[^"]*")", QStringLiteral("Q_DATE=\"2001-01-01\"")},
        {"another format's", R"(Q_NAME="[^"]*")", QStringLiteral("Q_NAME=\"PP_OTHER\"")},
        {"the date written otherwise", R"(Q_DATE="[^"]*")", QStringLiteral("Q_DATE=\"%1\"").arg(date)},
        {"no count", R"( N="[^"]*")", QString()},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.name);
        back();
        const RunResult r = finish(*startIn(-1, PlatPor, question, a.with.toUtf8(), {}, true, QLatin1String(a.edit)), 120000);
        ASSERT_TRUE(r.finished);
        EXPECT_NE(r.code, 0) << r.out.toStdString();
        EXPECT_TRUE((r.out + r.err).contains(QStringLiteral("не является ответом на него")))
            << r.out.toStdString() << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(foreign.chopped(4))) << "an unrecorded packet of budget 11 is published";
        wrong = budgetMismatches(db, out, true);
        EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString();
        plain = finish(*startIn(-1, PlatPor, {}, {}), 120000);
        EXPECT_EQ(plain.code, 0) << plain.out.toStdString() << plain.err.toStdString();
        wrong = budgetMismatches(db, out, false);
        EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString();
        EXPECT_EQ(QDir(out).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden), QStringList());
        EXPECT_EQ(recordedDocs(db).size(), finished);
    }

    // killed at the recovery's n-th question, before it is sent or after the
    // server answered it; then killed again in the recovery of that kill
    for (const QStringList& holds : {QStringList{QStringLiteral("after 1")}, QStringList{QStringLiteral("before 2")},
                                     QStringList{QStringLiteral("after 3")},
                                     QStringList{QStringLiteral("after 1"), QStringLiteral("before 1"),
                                                 QStringLiteral("after 2")}}) {
        SCOPED_TRACE(holds.join(u',').toStdString());
        back();
        for (const QString& hold : holds) {
            auto p = startIn(-1, PlatPor, {}, {}, {}, false, {}, hold + u' ' + question);
            QElapsedTimer t;
            t.start();
            while (!QFile::exists(held(-1)) && p->state() != QProcess::NotRunning && t.elapsed() < 120000)
                p->waitForFinished(10);
            const bool wasHeld = QFile::exists(held(-1));
            ::kill(pid_t(p->processId()), SIGKILL);
            const RunResult r = finish(*p);
            ASSERT_TRUE(wasHeld) << r.out.toStdString() << r.err.toStdString();
            EXPECT_FALSE(QFile::exists(foreign.chopped(4))) << "an unrecorded packet of budget 11 is published";
            wrong = budgetMismatches(db, out, true);
            EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString();
        }
        plain = finish(*startIn(-1, PlatPor, {}, {}), 120000);
        EXPECT_EQ(plain.code, 0) << plain.out.toStdString() << plain.err.toStdString();
        EXPECT_FALSE(QFile::exists(foreign.chopped(4)));
        wrong = budgetMismatches(db, out, false);
        EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString();
        EXPECT_EQ(QDir(out).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden), QStringList());
        EXPECT_EQ(recordedDocs(db).size(), finished);
    }
}

// The document types with every budget the user may reach in one run: each
// packet is of one budget (its documents'), numbered in it and named by it,
// with the budget grouping asked for and not. A second budget's packet
// recorded and left temporary (a kill after the record) is published by the
// next run; a temporary file of the second budget under a number only the
// first one holds that day (never recorded) is deleted, not published.
TEST_F(ForeignReplies, DocumentTypesOfSeveralBudgetsAreOnePacketIdentityEverywhere) {
    pendingTemp = false;
    const char* noFilter = "<NODE name=\"Фильтр по бюджету\" type=\"0\" value=\"Нет\"/>";
    docTypeConfig("expschedule.cfg", "Выгрузка расходных расписаний", "РР тест", "RR_TEST", noFilter);
    docTypeConfig("requests.cfg", "Выгрузка заявок", "Заявки тест", "ZR_TEST",
                  "<NODE name=\"Фильтр по бюджету\" type=\"0\" value=\"Нет\"/>"
                  "<NODE name=\"Группировать порции по бюджету\" type=\"0\" value=\"Да\"/>");
    docTypeConfig("aubu.cfg", "Выгрузка заявок АУ/БУ", "Заявки АУ/БУ тест", "ZAU_TEST",
                  "<NODE name=\"Заявки АУ/БУ на получение наличных\" type=\"0\" value=\"Да\"/>"
                  "<NODE name=\"Заявки АУ/БУ на выплату средств\" type=\"0\" value=\"Да\"/>"
                  "<NODE name=\"Фильтр по бюджету\" type=\"0\" value=\"Нет\"/>");
    restore();
    // the last document of each table is budget 11's, the others budget 10's (the requests of
    // budget 11: one of three tables' only, so that budget 10 holds packet numbers budget 11 does not)
    for (const char* table : {"BudgOrder", "AubucashRequest", "ExpSchedule", "ExpScheduleRegistry"})
        exec(QByteArray("UPDATE ") + table + " SET Budget_Id = CASE WHEN Id = (SELECT Max(Id) FROM " + table +
             ") THEN 11 ELSE 10 END");
    const QByteArray formats = "'%' AND E.Exch_Name IN ('RR_TEST', 'ZR_TEST', 'ZAU_TEST')";
    const RunResult r = finish(*startIn(-1, DocTypes, {}, {}), 120000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    QStringList wrong = budgetMismatches(db, docOut, false, formats);
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString();
    for (const char* format : {"RR_TEST", "ZR_TEST", "ZAU_TEST"}) {
        const QStringList eleven =
            QDir(docOut).entryList({QLatin1String(format) + QStringLiteral("_*_11_*.txt")}, QDir::Files, QDir::Name);
        ASSERT_FALSE(eleven.isEmpty()) << format << ": " << QDir(docOut).entryList().join(u' ').toStdString();
        EXPECT_TRUE(eleven.first().endsWith(QLatin1String("_11_000001.txt")))
            << "the second budget's first packet is numbered in its budget: " << eleven.join(u' ').toStdString();
    }
    const QStringList ten = QDir(docOut).entryList({QStringLiteral("ZR_TEST_*_10_*.txt")}, QDir::Files, QDir::Name);
    const QStringList eleven = QDir(docOut).entryList({QStringLiteral("ZR_TEST_*_11_*.txt")}, QDir::Files, QDir::Name);
    ASSERT_GT(ten.size(), eleven.size()) << QDir(docOut).entryList().join(u' ').toStdString();
    const size_t finished = recordedDocs(db).size();
    const QString foreign = docOut + u'/' + QString(ten.last()).replace(QStringLiteral("_10_"), QStringLiteral("_11_")) +
                            QStringLiteral(".tmp");
    ASSERT_FALSE(QFile::exists(foreign.chopped(4)));
    ASSERT_TRUE(QFile::copy(docOut + u'/' + ten.last(), foreign));
    const QString left = docOut + u'/' + eleven.last();
    ASSERT_TRUE(QFile::rename(left, left + QStringLiteral(".tmp")));
    const RunResult again = finish(*startIn(-1, DocTypes, {}, {}), 120000);
    ASSERT_TRUE(again.finished);
    EXPECT_FALSE(QFile::exists(foreign.chopped(4))) << "an unrecorded packet of budget 11 is published";
    EXPECT_FALSE(QFile::exists(foreign)) << "an unrecorded packet's file is left";
    EXPECT_TRUE(QFile::exists(left)) << again.out.toStdString() << again.err.toStdString();
    wrong = budgetMismatches(db, docOut, false, formats);
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString();
    EXPECT_EQ(QDir(docOut).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(recordedDocs(db).size(), finished);
}

// The archive's record reached the server and its answer was replaced by a
// well-formed error document of another job: the error names no packet, so
// the script asks the archive about its packet before it decides the file's
// fate; the recorded packet's file is not deleted, and a plain run
// afterwards publishes every document once.
TEST_F(ForeignReplies, AnotherJobsErrorDocumentDeletesNoRecordedPacketsFile) {
    pendingTemp = false;
    const QByteArray error = "error\r\n<ERROR code=\"403\"><MESSAGE><![CDATA[QIM-0403 Нет доступа к бюджету 12]]>"
                             "</MESSAGE></ERROR>";
    for (const Program which : {PlatPor, DocTypes}) {
        SCOPED_TRACE(which == PlatPor ? "payment orders" : "document types");
        restore();
        const size_t before = recordedDocs(db).size();
        const RunResult r = finish(*startIn(-1, which, QStringLiteral("EXCHARHIV move"), error, {}, true), 120000);
        ASSERT_TRUE(r.finished);
        EXPECT_NE(r.code, 0) << r.out.toStdString();
        ASSERT_GT(recordedDocs(db).size(), before) << "the job reached the server: " << r.err.toStdString();
        QStringList wrong = mismatches(db, {out, docOut}, true);
        EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString() << "\n" << r.err.toStdString();
        const RunResult plain = finish(*startIn(-1, which, {}, {}), 120000);
        ASSERT_TRUE(plain.finished);
        wrong = mismatches(db, {out, docOut}, false);
        EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString() << "\n" << plain.err.toStdString();
        EXPECT_EQ(QDir(docOut).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden), QStringList());
        EXPECT_EQ(QDir(out).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden), QStringList());
    }
}

// The archive's answer to a record names the packet by its format, date,
// budget and number, and the client holds it to each and to its action: the
// stand-in's answer to another packet (of another budget, format or day, or
// to another action) after the job reached the server publishes nothing of
// that run; the file stays for the next run, which publishes it.
TEST_F(ForeignReplies, TheArchivesAnswerIsHeldToEveryPartOfThePacket) {
    pendingTemp = false;
    const struct {
        const char* name;
        const char* edit;
        const char* with;
    } answers[] = {
        {"another budget's", R"(EXCH_BUDGET="[^"]*")", "EXCH_BUDGET=\"99\""},
        {"no budget", R"( EXCH_BUDGET="[^"]*")", ""},
        {"another format's", R"(EXCH_NAME="[^"]*")", "EXCH_NAME=\"PP_OTHER\""},
        {"another day's", R"(EXCH_DATE="[^"]*")", "EXCH_DATE=\"2001-01-01\""},
        {"another action's", R"(action="move")", "action=\"rest\""},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.name);
        restore();
        const size_t before = recordedDocs(db).size();
        const RunResult r = finish(
            *startIn(-1, PlatPor, QStringLiteral("EXCHARHIV move"), a.with, {}, true, QLatin1String(a.edit)), 120000);
        ASSERT_TRUE(r.finished);
        EXPECT_NE(r.code, 0) << r.out.toStdString();
        ASSERT_GT(recordedDocs(db).size(), before) << r.err.toStdString();
        QStringList wrong = budgetMismatches(db, out, true);
        EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString() << "\n" << r.err.toStdString();
        EXPECT_EQ(QDir(out).entryList({QStringLiteral("*.txt.tmp")}, QDir::Files).size(), 1)
            << QDir(out).entryList().join(u' ').toStdString();
        const RunResult plain = finish(*startIn(-1, PlatPor, {}, {}), 120000);
        EXPECT_EQ(plain.code, 0) << plain.out.toStdString() << plain.err.toStdString();
        wrong = budgetMismatches(db, out, false);
        EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString();
        EXPECT_EQ(QDir(out).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden), QStringList());
    }
}

// A packet published by a second name and then the loss of its first (a
// file system without a rename that refuses a taken name) and killed
// between the two is one file under two names: the next run removes the
// temporary name and goes on; nothing is published twice or stops.
TEST_F(ForeignReplies, APacketUnderBothItsNamesIsPublishedOnce) {
    pendingTemp = false;
    restore();
    const QString published = out + u'/' + pendingName.chopped(4);
    ASSERT_TRUE(QFile::exists(published));
    ASSERT_EQ(::link(QFile::encodeName(published).constData(), QFile::encodeName(published + QStringLiteral(".tmp")).constData()),
              0);
    const RunResult r = finish(*startIn(-1, PlatPor, {}, {}), 120000);
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(published));
    EXPECT_EQ(QDir(out).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden), QStringList());
    const QStringList wrong = mismatches(db, {out}, false);
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString();
}

// A script that adds to the packet's root an attribute named in Russian
// (Move_To_Arhiv copies the root's attributes into the archive job) does not
// switch the answer check off: the archive's answer naming another packet,
// whether the job reached the server or not, publishes nothing unrecorded
// and loses nothing; a plain run afterwards finishes every order once.
TEST_F(ForeignReplies, AnArchiveJobWithAnAttributeNamedInRussianIsHeldToItsPacket) {
    pendingTemp = true;
    restore();
    const QStringList all = kindsOf(PlatPor);
    const size_t finished = recordedDocs(db).size();
    QString archive;
    for (const QString& k : all)
        if (k.startsWith(QLatin1String("EXCHARHIV"))) archive = k;
    ASSERT_FALSE(archive.isEmpty()) << all.join(u'\n').toStdString();
    QFile f(QStringLiteral(QIM_SOURCE_DIR "/demo/config/platpor.pfs"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QString source = QString::fromUtf8(f.readAll());
    const QString call = QStringLiteral("      Move_To_Arhiv(XML);");
    ASSERT_TRUE(source.contains(call));
    source.replace(call, QStringLiteral("      Root.setAttribute('ИМЯ_ФАЙЛА', 'пакет.txt');\n") + call);
    useScript(source, QStringLiteral("UnloadPlatPor"));
    for (const bool reach : {false, true}) {
        SCOPED_TRACE(reach ? "the job reached the server" : "the job did not reach the server");
        restore();
        const RunResult r =
            reach ? finish(*startIn(-1, PlatPor, archive, "EXCH_PACKET=\"77\"", {}, true, QStringLiteral(R"(EXCH_PACKET="[^"]*")")),
                           120000)
                  : finish(*startIn(-1, PlatPor, archive, "<EXCHARHIV action=\"move\" EXCH_PACKET=\"77\" COUNT=\"3\"/>"),
                           120000);
        EXPECT_NE(r.code, 0) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("ответ назван пакетом 77"))) << r.err.toStdString();
        const QStringList wrong = mismatches(db, {out}, true);
        EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString() << "\n" << r.err.toStdString();
        plainRunFinishesAll(-1, finished);
    }
}

// The login's version answer and its allowed-budgets answer, garbled or
// with the right root and not what was asked, whether the question reached
// the server or not: the login fails, so no limit is lifted and nothing is
// recorded or published; a plain run afterwards finishes everything once.
TEST_F(ForeignReplies, ALoginWhoseVersionOrBudgetsAnswerIsNotItsAnswerDoesNothing) {
    pendingTemp = true;
    restore();
    const QStringList all = kindsOf(PlatPor);
    QStringList kinds;
    for (const QString& k : all)
        if (k.startsWith(QLatin1String("EXCHVERSION")) || k.contains(QLatin1String("From Budget B join userbudget")))
            kinds << k;
    ASSERT_EQ(kinds.size(), 2) << all.join(u'\n').toStdString();
    const size_t finished = recordedDocs(db).size();
    makeSlot(0);
    restore(0);
    const QStringList start = state(0);
    ASSERT_FALSE(start.isEmpty());
    const auto served = [](const QString& kind) -> QByteArray {
        if (kind.startsWith(QLatin1String("EXCHVERSION")))
            return "<EXCHVERSION BUILD_VERSION=\"7.0.0.1-1\" DBTYPE=\"0\" QIM_VERSION=\"7\" USER_ID=\"1\"/>";
        return "<EXCHQUERY><ROW ID=\"10\"/></EXCHQUERY>";
    };
    runRows(rowsOf(kinds, served), PlatPor, [&](const Row&, int k, const RunResult& r) {
        EXPECT_NE(r.code, 0) << r.out.toStdString();
        EXPECT_EQ(state(k), start) << r.err.toStdString();
        plainRunFinishesAll(k, finished);
    });
}

// The archive's restore (the tool that restores the first packet as the
// archive window does) answered with what is not its answer, after the
// server restored or instead: the user is told that whether the server did
// the job is not known and that the list read again shows it, never that
// the restore failed; the server restored all of the packet or nothing, and
// a plain unload afterwards publishes every order once, none twice.
TEST_F(ForeignReplies, ARestoreWhoseAnswerIsNotItsAnswerSaysTheOutcomeIsUnknown) {
    pendingTemp = false;
    restore();
    const QStringList all = kindsOf(Restore);
    QStringList kinds;
    for (const QString& k : all)
        if (k.startsWith(QLatin1String("EXCHARHIV"))) kinds << k;
    ASSERT_EQ(kinds, QStringList{QStringLiteral("EXCHARHIV rest")}) << all.join(u'\n').toStdString();
    restore();
    const int packetOne = int(query(db, "SELECT Count(*) FROM Exch_Document WHERE Exch_Packet = 1")[0][0].toInt());
    ASSERT_GT(packetOne, 0);
    {
        const RunResult plain = finish(*startIn(-1, PlatPor, {}, {}), 120000);
        ASSERT_EQ(plain.code, 0) << plain.err.toStdString();
    }
    const size_t finished = recordedDocs(db).size();
    const auto restored = [&](int k) {
        return query(slot(k).db, "SELECT Count(*) FROM Exch_Document WHERE Exch_Restore > 0")[0][0].toInt();
    };
    // a count below what was sent is an answer: a document restored before is not counted again
    const std::vector<Row> rows =
        rowsOf(kinds, [](const QString&) -> QByteArray { return "<EXCHARHIV action=\"rest\" COUNT=\"3\"/>"; },
               {QStringLiteral("smaller count")});
    runRows(rows, Restore, [&](const Row& row, int k, const RunResult& r) {
        EXPECT_NE(r.code, 0) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Выполнил ли сервер задание, неизвестно.")) &&
                    r.err.contains(QStringLiteral("Список архива прочитан заново")))
            << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("Сбой"))) << r.err.toStdString();
        EXPECT_EQ(restored(k), row.reach ? packetOne : 0);
        // the restored orders are unloaded again, once
        const Slot s = slot(k);
        const RunResult again = finish(*startIn(k, PlatPor, {}, {}), 120000);
        EXPECT_EQ(again.code, 0) << again.out.toStdString() << again.err.toStdString();
        EXPECT_EQ(recordedDocs(s.db).size(), finished);
        const std::multiset<Doc> published = publishedDocs(s.out);
        for (const Doc& d : recordedDocs(s.db))
            EXPECT_EQ(published.count(d), 1u) << std::get<0>(d).toStdString() << " packet " << std::get<1>(d)
                                              << " no. " << std::get<2>(d);
        EXPECT_TRUE(query(s.db, "SELECT Exch_DocumentRef FROM Exch_Document WHERE Exch_Restore = 0 "
                                "GROUP BY Exch_DocumentRef, Exch_ClassRef HAVING Count(*) > 1")
                        .empty());
        EXPECT_EQ(QDir(s.out).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden), QStringList());
    });
}

// The restore of a packet of another budget than the login's goes in a wrap
// for that budget: its answer, when the wrap does not read whole as XML
// after the server restored, is the same unknown outcome as without the
// wrap (never a failure showing the raw reply), and the list read again
// shows what the server did.
TEST_F(ForeignReplies, ARestoreInAWrapWhoseAnswerDoesNotReadIsAnUnknownOutcome) {
    pendingTemp = false;
    // the archive lists the packets of every budget the user may reach
    extraParams << qMakePair(QStringLiteral("Фильтр по бюджету"), QStringLiteral("Нет"));
    writeConfig(QStringLiteral("UnloadPlatPor"));
    restore();
    exec("UPDATE PayOrder SET Budget_Id = 11 WHERE Id IN (SELECT Exch_DocumentRef FROM Exch_Document WHERE "
         "Exch_Packet = 1)");
    ASSERT_TRUE(QFile::remove(keep() + QStringLiteral("server.sqlite")));
    ASSERT_TRUE(QFile::copy(db, keep() + QStringLiteral("server.sqlite")));
    const int packetOne = query(db, "SELECT Count(*) FROM Exch_Document WHERE Exch_Packet = 1")[0][0].toInt();
    ASSERT_GT(packetOne, 0);
    const RunResult r = finish(*startIn(-1, Restore, QStringLiteral("EXCHARHIV rest"), R"(\1><x></EXCHARHIV>)", {},
                                        true, QStringLiteral(R"((<EXCHARHIV[^>]*)/>)")),
                               120000);
    ASSERT_TRUE(r.finished);
    EXPECT_NE(r.code, 0) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("ответ для другого бюджета не является правильным XML")) &&
                r.err.contains(QStringLiteral("Выполнил ли сервер задание, неизвестно.")) &&
                r.err.contains(QStringLiteral("Список архива прочитан заново")))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("<MULTIBUDGET"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("Сбой"))) << r.err.toStdString();
    EXPECT_EQ(query(db, "SELECT Count(*) FROM Exch_Document WHERE Exch_Restore > 0")[0][0].toInt(), packetOne);
}

// The server's refusal of a packet's number is shown by its message, never
// by the markup of its error document.
TEST_F(ForeignReplies, ARefusedNumberIsShownByTheServersMessage) {
    pendingTemp = false;
    restore();
    const RunResult r = finish(*startIn(-1, PlatPor, QStringLiteral("EXCHPDNUMBERINFO getData"),
                                        "error\r\n<ERROR code=\"2\"><MESSAGE><![CDATA[QIM-0002 Номер пакета не выдан]]>"
                                        "</MESSAGE></ERROR>"),
                               120000);
    ASSERT_TRUE(r.finished);
    EXPECT_NE(r.code, 0) << r.out.toStdString();
    const QString seen = r.out + r.err;
    EXPECT_TRUE(seen.contains(QStringLiteral("QIM-0002 Номер пакета не выдан"))) << seen.toStdString();
    for (const char* markup : {"<ERROR", "<MESSAGE", "CDATA"})
        EXPECT_FALSE(seen.contains(QLatin1String(markup))) << seen.toStdString();
    EXPECT_TRUE(mismatches(db, {out}, true).isEmpty());
}

// The question whether a packet left temporary is recorded, answered with
// what is not its answer (a page instead, the count of another packet):
// the operator is told in Russian which packet waits and that the next run
// decides it, without a trail of routines; the file stays.
TEST_F(ForeignReplies, AGarbledRecoveryAnswerSaysWhichPacketWaits) {
    pendingTemp = true;
    restore();
    QString question;
    for (const QString& k : kindsOf(PlatPor))
        if (k.startsWith(QLatin1String("EXCHQUERY")) && k.contains(QLatin1String("As Q_NAME"))) question = k;
    ASSERT_FALSE(question.isEmpty());
    // PP_TEST_yyyymmdd_budget_packet.txt.tmp
    const QStringList parts = pendingName.chopped(8).split(u'_');
    ASSERT_GE(parts.size(), 4) << pendingName.toStdString();
    const QString date = parts[parts.size() - 3];
    const QString waits = QStringLiteral("Пакет %1 формата PP_TEST бюджета %2 от %3-%4-%5 ждёт решения")
                              .arg(QString::number(parts.last().toInt()), parts[parts.size() - 2], date.left(4),
                                   date.mid(4, 2), date.mid(6, 2));
    struct {
        const char* name;
        QByteArray body;
        QString edit;
    } rows[] = {{"a page instead", replyswap::kBodies[3].make("EXCHQUERY"), {}},
                {"another packet's count", R"(Q_PACKET="77" N="0")", QStringLiteral(R"(Q_PACKET="[^"]*" N="[^"]*")")}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        restore();
        const RunResult r = finish(*startIn(-1, PlatPor, question, row.body, {}, !row.edit.isEmpty(), row.edit), 120000);
        ASSERT_TRUE(r.finished);
        EXPECT_NE(r.code, 0) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(waits) && r.err.contains(QStringLiteral("решит следующий запуск выгрузки")))
            << waits.toStdString() << "\n" << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("Подпрограмма"))) << r.err.toStdString();
        EXPECT_TRUE(QFile::exists(out + u'/' + pendingName));
    }
}

// The document types' tool killed (SIGKILL) in each of its windows at each
// job that changes the server: the numbering and the record of every packet,
// before the job was sent and after the server did it (its answer never
// read). The next plain run finishes everything once: every recorded
// document in exactly one published file, nothing published unrecorded,
// no temporary file left.
TEST_F(ForeignReplies, TheDocumentTypesToolKilledAtAnyJobLosesNothingAndSendsNothingTwice) {
    pendingTemp = false;
    restore();
    const QString jobs = root + QStringLiteral("jobs.txt");
    QFile::remove(jobs);
    {
        const RunResult plain = finish(*startIn(-1, DocTypes, {}, {}, jobs), 120000);
        ASSERT_EQ(plain.code, 0) << plain.out.toStdString() << plain.err.toStdString();
    }
    const size_t finished = recordedDocs(db).size();
    QFile log(jobs);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList sent = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    std::vector<QString> holds;
    QStringList kinds;
    for (const QString& kind : replyswap::KindsSent(jobs))
        if (kind.startsWith(QLatin1String("EXCHPDNUMBERINFO")) || kind == QLatin1String("EXCHARHIV move")) kinds << kind;
    ASSERT_EQ(kinds.size(), 2) << sent.join(u'\n').toStdString();
    for (const QString& kind : kinds) {
        const auto n = std::count(sent.begin(), sent.end(), kind);
        ASSERT_GE(n, 3) << kind.toStdString() << " jobs of a plain run: one a window at least";
        for (int at = 1; at <= int(n); ++at)
            for (const char* when : {"before", "after"})
                holds.push_back(QStringLiteral("%1 %2 %3").arg(QLatin1String(when)).arg(at).arg(kind));
    }
    constexpr int kSlots = 3;
    for (int k = 0; k < kSlots; ++k) makeSlot(k);
    for (size_t first = 0; first < holds.size(); first += kSlots) {
        std::vector<std::unique_ptr<QProcess>> running;
        for (int k = 0; k < kSlots && first + size_t(k) < holds.size(); ++k) {
            restore(k);
            running.push_back(startIn(k, DocTypes, {}, {}, {}, false, {}, holds[first + size_t(k)]));
        }
        for (int k = 0; k < int(running.size()); ++k) {
            SCOPED_TRACE(holds[first + size_t(k)].toStdString());
            QProcess& p = *running[size_t(k)];
            QElapsedTimer t;
            t.start();
            while (!QFile::exists(held(k)) && p.state() != QProcess::NotRunning && t.elapsed() < 120000)
                p.waitForFinished(10);
            ASSERT_TRUE(QFile::exists(held(k))) << finish(p, 1000).err.toStdString();
            ::kill(pid_t(p.processId()), SIGKILL);
            finish(p);
            const Slot s = slot(k);
            const RunResult again = finish(*startIn(k, DocTypes, {}, {}), 120000);
            ASSERT_TRUE(again.finished);
            const QStringList after = mismatches(s.db, {s.out, s.docOut}, false);
            EXPECT_TRUE(after.isEmpty()) << after.join(u'\n').toStdString() << "\n" << again.err.toStdString();
            EXPECT_EQ(recordedDocs(s.db).size(), finished) << again.out.toStdString() << again.err.toStdString();
            EXPECT_EQ(QDir(s.docOut).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden), QStringList());
        }
        if (HasFailure()) return;
    }
}

// A document's own rows answered with what are not its rows, after the
// query reached the server: an order's lines each twice (the order's sum
// twice over) or another order's, a registry's schedules each twice, a
// request or a request's own rows each twice. The run
// publishes nothing of that format, and the plain run after it publishes
// every document once.
TEST_F(ForeignReplies, ADocumentGoesOutWithItsOwnRowsOnly) {
    pendingTemp = false;
    restore();
    // the orders ready have two lines each
    for (int k = 0; k < 2; ++k)
        exec("INSERT INTO PayOrderLine (PayOrder_Id, Amount, Kesr_Code) SELECT Id, Amount / 2, '226' FROM PayOrder "
             "WHERE DispStatus_Id = 16 AND ExtStatus_Id = 0");
    ASSERT_TRUE(QFile::remove(keep() + QStringLiteral("server.sqlite")));
    ASSERT_TRUE(QFile::copy(db, keep() + QStringLiteral("server.sqlite")));
    const auto kindOf = [&](Program which, const char* sql) {
        for (const QString& k : kindsOf(which))
            if (k.contains(QLatin1String(sql))) return k;
        return QString();
    };
    const QString lines = kindOf(PlatPor, "From PayOrderLine Where PayOrder_Id = ?");
    restore();
    const QString registry = kindOf(DocTypes, "From ExpScheduleRegistry P Join RegisterDoc");
    restore();
    const QString requests = kindOf(DocTypes, "G.Name Ground_Id, T.Name PayType_Id From");
    restore();
    const QString requestRows = kindOf(DocTypes, "Where P.Title_Id is null");
    // the lines summed by a group of their codes
    const QString config = cfg + QStringLiteral("platpor.cfg");
    QFile f(config);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray plain = f.readAll();
    f.close();
    const auto grouping = [&](bool on) {
        QByteArray text = plain;
        if (on) text.replace("</ROOT>", "<NODE name=\"Группировка расшифровок\" type=\"0\" value=\"Kesr_Code\"/></ROOT>");
        write(config, text);
    };
    restore();
    grouping(true);
    // (a kind names the start of its statement: the sums' select list)
    const QString sums = kindOf(PlatPor, "Sum(Amount) Amount, Min(Id) First_Line_Id");
    grouping(false);
    ASSERT_FALSE(lines.isEmpty());
    ASSERT_FALSE(registry.isEmpty());
    ASSERT_FALSE(requests.isEmpty());
    ASSERT_FALSE(requestRows.isEmpty());
    ASSERT_FALSE(sums.isEmpty());
    const struct {
        const char* name;
        Program which;
        QString kind, format;
        const char* edit;
        const char* with;
        bool grouped = false;
        bool everyPacket = true; // the query is the same for every packet of the format
    } rows[] = {
        {"each line twice", PlatPor, lines, QStringLiteral("PP_TEST"), R"((<ROW [^>]*/>))", R"(\1\1)"},
        {"another order's lines", PlatPor, lines, QStringLiteral("PP_TEST"), R"(PAYORDER_ID="[0-9]+")",
         R"(PAYORDER_ID="1")"},
        {"each sum of a group twice", PlatPor, sums, QStringLiteral("PP_TEST"), R"((<ROW [^>]*/>))", R"(\1\1)",
         true},
        {"each schedule of a registry twice", DocTypes, registry, QStringLiteral("RR_TEST"), R"((<ROW [^>]*/>))",
         R"(\1\1)"},
        // (the requests of the other classes, asked by other statements, go out)
        {"each request twice", DocTypes, requests, QStringLiteral("ZR_TEST"), R"((<ROW [^>]*/>))", R"(\1\1)", false,
         false},
        {"each row of a request twice", DocTypes, requestRows, QStringLiteral("ZR_TEST"), R"((<ROW [^>]*/>))",
         R"(\1\1)", false, false},
    };
    const auto ofFormat = [](const std::multiset<Doc>& docs, const QString& format) {
        std::multiset<Doc> of;
        for (const Doc& d : docs)
            if (std::get<0>(d) == format) of.insert(d);
        return of;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        restore();
        grouping(row.grouped);
        const QString folder = row.which == PlatPor ? out : docOut;
        const std::multiset<Doc> before = ofFormat(publishedDocs(folder), row.format);
        const RunResult r =
            finish(*startIn(-1, row.which, row.kind, row.with, {}, true, QLatin1String(row.edit)), 120000);
        EXPECT_NE(r.code, 0) << r.out.toStdString();
        if (row.everyPacket) {
            EXPECT_EQ(ofFormat(publishedDocs(folder), row.format), before) << r.err.toStdString();
        }
        const QStringList wrong = mismatches(db, {out, docOut}, true);
        EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString();
        finish(*startIn(-1, row.which, {}, {}), 120000);
        const QStringList after = mismatches(db, {out, docOut}, false);
        EXPECT_TRUE(after.isEmpty()) << after.join(u'\n').toStdString();
        EXPECT_GT(ofFormat(publishedDocs(folder), row.format).size(), before.size());
    }
}

// An order's lines summed by a group of their codes, two of its groups
// reading alike in the server's answer (their codes differ by a control
// character, which XML cannot carry): they are two groups, not one sent
// twice, and every order goes out once; a plain run is not stopped day
// after day.
TEST_F(ForeignReplies, TwoGroupsOfLinesThatReadAlikeGoOut) {
    pendingTemp = false;
    restore();
    for (const char* code : {"'226'", "'226' || char(1)"})
        exec(QByteArray("INSERT INTO PayOrderLine (PayOrder_Id, Amount, Kesr_Code) SELECT Id, 1, ") + code +
             " FROM PayOrder WHERE DispStatus_Id = 16 AND ExtStatus_Id = 0");
    const QString config = cfg + QStringLiteral("platpor.cfg");
    QFile f(config);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray text = f.readAll();
    f.close();
    text.replace("</ROOT>", "<NODE name=\"Группировка расшифровок\" type=\"0\" value=\"Kesr_Code\"/></ROOT>");
    write(config, text);
    const size_t before = recordedDocs(db).size();
    const RunResult r = finish(*startIn(-1, PlatPor, {}, {}), 120000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("получена дважды"))) << r.err.toStdString();
    EXPECT_GT(recordedDocs(db).size(), before);
    EXPECT_EQ(query(db, "SELECT COUNT(*) FROM PayOrder WHERE DispStatus_Id = 16 AND ExtStatus_Id = 0 AND "
                        "Budget_Id = 10")[0].value(0),
              QStringLiteral("0"))
        << "orders left out";
    const QStringList wrong = mismatches(db, {out}, false);
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString();
}

// A run of the document types' tool killed between a packet's record and its
// rename in the requests window: the next run finishes that packet although
// the windows before it find nothing to unload.
TEST_F(ForeignReplies, TheDocumentTypesToolFinishesWhatAKilledRunLeftInEveryWindow) {
    pendingTemp = false;
    restore();
    RunResult r = finish(*startIn(-1, DocTypes, {}, {}), 120000);
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    const QStringList requests = QDir(docOut).entryList({QStringLiteral("ZR_TEST_*.txt")}, QDir::Files);
    ASSERT_FALSE(requests.isEmpty());
    const QString left = docOut + u'/' + requests.last();
    ASSERT_TRUE(QFile::rename(left, left + QStringLiteral(".tmp")));
    r = finish(*startIn(-1, DocTypes, {}, {}), 120000);
    EXPECT_NE(r.code, 0); // nothing new to unload: said
    EXPECT_TRUE(QFile::exists(left)) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(QDir(docOut).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden), QStringList());
    EXPECT_TRUE(mismatches(db, {out, docOut}, false).isEmpty());
}

// The document types' tool run by two operating-system users on one
// server database and one outgoing folder with the sticky bit (1777), where
// only a file's owner may rename it. Needs a test run as root (as CI runs):
// skipped otherwise.
constexpr uid_t kOtherUid = 65534;
constexpr gid_t kOtherGid = 65534;

class DocTypesOfTwoUsers : public ForeignReplies {
protected:
    DocTypesOfTwoUsers() { othersReach = true; }
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as a second user";
        ForeignReplies::SetUp();
        pendingTemp = false;
        restore();
        ASSERT_EQ(::chmod(QFile::encodeName(docOut).constData(), 01777), 0);
        // the tool, its libraries and the module as installed: root's, open to all
        bin = root + QStringLiteral("bin/");
        ASSERT_TRUE(shelltest::CarryLibraries(bin));
        QFile::remove(bin + QStringLiteral("qimdemo-doctypes"));
        ASSERT_TRUE(QFile::copy(kDocTypes, bin + QStringLiteral("qimdemo-doctypes")));
        ::chmod(QFile::encodeName(bin + QStringLiteral("qimdemo-doctypes")).constData(), 0755);
        QDir().mkpath(root + QStringLiteral("module"));
        ::chmod(QFile::encodeName(root + QStringLiteral("module")).constData(), 0755);
        const QString module = root + QStringLiteral("module/doctype.pfe");
        QFile::remove(module);
        ASSERT_TRUE(QFile::copy(kDocTypeModule, module));
        ::chmod(QFile::encodeName(module).constData(), 0644);
        otherConfig();
    }

    // The other user's configuration folder, made again before each of his
    // runs (the database's journal files come and go): his settings (the
    // server itself, no transport in front of it) and the document types'
    // configurations naming the module as installed.
    void otherConfig() {
        const QString module = root + QStringLiteral("module/doctype.pfe");
        other = letOtherUsersIn(kOtherUid, kOtherGid);
        for (const char* name : {"Qim2Clnt.ini", "expschedule.cfg", "requests.cfg", "aubu.cfg"}) {
            QFile in(cfg + QLatin1String(name));
            ASSERT_TRUE(in.open(QIODevice::ReadOnly));
            const QByteArray text = in.readAll().replace("swap:", "local:").replace(
                QFile::encodeName(kDocTypeModule), QFile::encodeName(module));
            const QString to = other + QLatin1String(name);
            QFile::remove(to);
            write(to, text);
            ::chmod(QFile::encodeName(to).constData(), 0600);
            ASSERT_EQ(::chown(QFile::encodeName(to).constData(), kOtherUid, kOtherGid), 0);
        }
    }

    // Starts the tool as the other user (umask 022), his state under his home.
    std::unique_ptr<QProcess> startOther() {
        otherConfig();
        const QString home = root + QStringLiteral("other/");
        QDir().mkpath(home + QStringLiteral("run"));
        ::chmod(QFile::encodeName(home + QStringLiteral("run")).constData(), 0700);
        shelltest::ChownTree(home, kOtherUid, kOtherGid);
        QProcessEnvironment env = environmentUnder(home);
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("run"));
        env.insert(QStringLiteral("TMPDIR"), home);
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(home);
        p->setChildProcessModifier(shelltest::AsUser(kOtherUid, kOtherGid));
        p->start(bin + QStringLiteral("qimdemo-doctypes"),
                 {other + QStringLiteral("Qim2Clnt.ini"), other, docOut});
        return p;
    }

    // Every document recorded once and published once, nothing left temporary.
    void allFinishedOnce(size_t finished) {
        const QStringList wrong = mismatches(db, {out, docOut}, false);
        EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString();
        EXPECT_EQ(recordedDocs(db).size(), finished);
        EXPECT_EQ(QDir(docOut).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden), QStringList());
    }

    // How many documents a plain run records from the start.
    size_t plainCount() {
        const RunResult plain = finish(*startIn(-1, DocTypes, {}, {}), 120000);
        EXPECT_EQ(plain.code, 0) << plain.err.toStdString();
        const size_t n = recordedDocs(db).size();
        restore();
        ::chmod(QFile::encodeName(docOut).constData(), 01777);
        return n;
    }

    QString bin, other;
};

// One user's run killed after the server recorded a packet and before its
// file was renamed leaves a recorded ".tmp" of his in the sticky folder: the
// other user's run says whose file it is and who finishes it, skips it and
// goes on with its own packets; the owner's next run finishes it.
TEST_F(DocTypesOfTwoUsers, AnotherUsersRecordedPacketInAStickyFolderIsSaidAndSkipped) {
    // other-users: starts programs as another user
    const size_t finished = plainCount();
    {
        auto p = startIn(-1, DocTypes, {}, {}, {}, false, {}, QStringLiteral("after 1 EXCHARHIV move"));
        QElapsedTimer t;
        t.start();
        while (!QFile::exists(held(-1)) && p->state() != QProcess::NotRunning && t.elapsed() < 120000)
            p->waitForFinished(10);
        ASSERT_TRUE(QFile::exists(held(-1))) << finish(*p, 1000).err.toStdString();
        ::kill(pid_t(p->processId()), SIGKILL);
        finish(*p);
    }
    const QStringList temps = QDir(docOut).entryList({QStringLiteral("*.txt.tmp")}, QDir::Files);
    ASSERT_EQ(temps.size(), 1);
    const size_t before = recordedDocs(db).size();

    const RunResult second = finish(*startOther(), 120000);
    ASSERT_TRUE(second.finished);
    EXPECT_TRUE((second.out + second.err)
                    .contains(QStringLiteral("Не удалось переименовать файл %1/%2 в %1/%3: Операция не позволена. "
                                             "Файл принадлежит пользователю root: пакет закончит следующий запуск "
                                             "выгрузки этого формата пользователем root или администратор. "
                                             "Выгрузка продолжается.")
                                  .arg(docOut, temps[0], temps[0].chopped(4))))
        << second.out.toStdString() << second.err.toStdString();
    // his own packets went out; the owner's stays for its owner
    EXPECT_EQ(QDir(docOut).entryList({QStringLiteral("*.txt.tmp")}, QDir::Files), temps);
    EXPECT_EQ(recordedDocs(db).size(), finished) << "the other user's run stopped before its own packets";
    EXPECT_GT(recordedDocs(db).size(), before);

    const RunResult owner = finish(*startIn(-1, DocTypes, {}, {}), 120000);
    ASSERT_TRUE(owner.finished);
    allFinishedOnce(finished);
}

// Two users run the tool at once on one database and one sticky outgoing
// folder: after the next plain run every document is out once, in a
// recorded packet, and nothing is left for a later run.
TEST_F(DocTypesOfTwoUsers, TwoUsersAtOnceUnloadEveryDocumentOnce) {
    // other-users: starts programs as another user
    const size_t finished = plainCount();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            restore();
            ::chmod(QFile::encodeName(docOut).constData(), 01777);
        }
        auto mine = startIn(-1, DocTypes, {}, {});
        auto his = startOther();
        const RunResult a = finish(*mine, 120000), b = finish(*his, 120000);
        ASSERT_TRUE(a.finished && b.finished);
        // both logged in and unloaded (a document the other run took
        // meanwhile is refused by the server and stops that run's window:
        // the next run finishes what it left)
        for (const RunResult* r : {&a, &b})
            EXPECT_TRUE(r->out.contains(QStringLiteral("== "))) << r->out.toStdString() << r->err.toStdString();
        EXPECT_TRUE(a.out.contains(QStringLiteral("файлов ")) || b.out.contains(QStringLiteral("файлов ")));
        const RunResult plain = finish(*startIn(-1, DocTypes, {}, {}), 120000);
        ASSERT_TRUE(plain.finished);
        allFinishedOnce(finished);
        if (HasFailure()) {
            ADD_FAILURE() << "mine:\n" << a.out.toStdString() << a.err.toStdString() << "his:\n"
                          << b.out.toStdString() << b.err.toStdString();
            return;
        }
    }
}

} // namespace

namespace {

// Every exchange script of the demo configuration keeps a packet's file when
// the outcome of its record is unknown: the failure of Move_To_Arhiv is told
// apart before the file is deleted, and no decision on a packet's file rests
// on whether an answer holds a row.
TEST(ExchangeScripts, NoScriptDeletesAFileOnAnUnknownOutcome) {
    const QDir dir(QStringLiteral(QIM_SOURCE_DIR "/demo/config"));
    int recording = 0;
    for (const QString& name : dir.entryList({QStringLiteral("*.pfs")}, QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        EXPECT_FALSE(text.contains(QLatin1String("Pos('<ROW'"), Qt::CaseInsensitive));
        for (qsizetype at = text.indexOf(QLatin1String("Move_To_Arhiv(")); at >= 0;
             at = text.indexOf(QLatin1String("Move_To_Arhiv("), at + 1)) {
            ++recording;
            // the handler of the try the call stands in: from its "except"
            // to the "end;" indented as its "try"
            const qsizetype tryAt = text.lastIndexOf(QLatin1String("try\n"), at);
            ASSERT_GE(tryAt, 0);
            const qsizetype lineStart = text.lastIndexOf(u'\n', tryAt) + 1;
            const QString indent = text.mid(lineStart, tryAt - lineStart);
            const qsizetype handler = text.indexOf(QStringLiteral("\n") + indent + QStringLiteral("except"), at);
            const qsizetype end = text.indexOf(QStringLiteral("\n") + indent + QStringLiteral("end;"), handler);
            ASSERT_TRUE(handler > 0 && end > handler);
            const QString block = text.mid(handler, end - handler);
            const qsizetype deletes = block.indexOf(QLatin1String("DeleteFile"));
            const qsizetype unknown = block.indexOf(QLatin1String("on E: EQimUnknownOutcome do"));
            if (deletes >= 0) {
                EXPECT_TRUE(unknown >= 0 && unknown < deletes)
                    << "the file is deleted before an unknown outcome is told apart:\n" << block.toStdString();
            }
        }
    }
    EXPECT_GE(recording, 2);
}

// The arguments of the call (or declaration) whose "(" is at open: the
// top-level pieces between it and its ")", strings and nested calls skipped.
QStringList argumentsAt(const QString& text, qsizetype open) {
    QStringList args;
    QString cur;
    int depth = 0;
    QChar quote;
    for (qsizetype i = open + 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
            cur += c;
            continue;
        }
        if (c == u'\'' || c == u'"') quote = c;
        if (c == u'(' || c == u'[') ++depth;
        if ((c == u')' || c == u']') && depth-- == 0) break;
        if ((c == u',' || c == u';') && depth == 0) {
            args << cur.trimmed();
            cur.clear();
            continue;
        }
        cur += c;
    }
    if (!cur.trimmed().isEmpty()) args << cur.trimmed();
    return args;
}

QString sourceText(const QString& path) {
    QFile f(QStringLiteral(QIM_SOURCE_DIR "/") + path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A packet is known everywhere by its format, date, budget and number. Every
// place of the exchange scripts and of the program that numbers a packet,
// names its file, asks the archive about it, answers for it or checks that
// answer is found from the code, and each must carry all four parts.
TEST(ExchangeScripts, EveryPlaceAPacketIsNumberedNamedOrAskedCarriesItsFourParts) {
    const QDir dir(QStringLiteral(QIM_SOURCE_DIR "/demo/config"));
    int places = 0;
    for (const QString& name : dir.entryList({QStringLiteral("*.pfs")}, QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        const QString text = sourceText(QStringLiteral("demo/config/") + name);
        // routine -> how many parts of the packet it takes (the others are the folder, a reason, ...)
        const struct {
            const char* routine;
            int arguments;
        } routines[] = {{"PacketRecorded(", 4}, {"PacketFileName(", 5}, {"PacketWaits(", 5}, {"ArchiveCount(", 6}};
        for (const auto& r : routines)
            for (qsizetype at = text.indexOf(QLatin1String(r.routine)); at >= 0;
                 at = text.indexOf(QLatin1String(r.routine), at + 1)) {
                ++places;
                const QStringList args = argumentsAt(text, at + qsizetype(qstrlen(r.routine)) - 1);
                EXPECT_EQ(args.size(), r.arguments)
                    << r.routine << " at " << at << " leaves a part of the packet out: " << args.join(" | ").toStdString();
            }
        // the archive's question and its answer's row name the budget
        for (qsizetype at = text.indexOf(QLatin1String("As Q_NAME")); at >= 0;
             at = text.indexOf(QLatin1String("As Q_NAME"), at + 1)) {
            ++places;
            EXPECT_TRUE(text.mid(at, 120).contains(QLatin1String("As Q_BUDGET"))) << text.mid(at, 120).toStdString();
        }
        for (qsizetype at = text.indexOf(QLatin1String("Attr(Row, 'Q_NAME')")); at >= 0;
             at = text.indexOf(QLatin1String("Attr(Row, 'Q_NAME')"), at + 1)) {
            ++places;
            EXPECT_TRUE(text.mid(at, 200).contains(QLatin1String("'Q_BUDGET'"))) << text.mid(at, 200).toStdString();
        }
        // a packet's file is deleted after a refusal only on the archive's answer about that packet
        for (qsizetype at = text.indexOf(QLatin1String("Move_To_Arhiv(")); at >= 0;
             at = text.indexOf(QLatin1String("Move_To_Arhiv("), at + 1)) {
            ++places;
            const qsizetype other = text.indexOf(QLatin1String("else\n"), text.indexOf(QLatin1String("except"), at));
            const qsizetype deletes = text.indexOf(QLatin1String("DeleteFile(Temp)"), other);
            const qsizetype asks = text.indexOf(QLatin1String("PacketRecorded("), other);
            EXPECT_TRUE(other > 0 && asks > other && asks < deletes)
                << "a refusal deletes the packet's file without asking the archive about the packet";
        }
    }
    EXPECT_GE(places, 20);
    // the program: every packet number asked for names the budget it is numbered in
    for (const char* file : {"exchange/engine/Fm_CustomRun.cpp", "exchange/engine/Un_UnloadRun.cpp"}) {
        const QString text = sourceText(QLatin1String(file));
        for (qsizetype at = text.indexOf(QLatin1String("GetPackedDefinite(")); at >= 0;
             at = text.indexOf(QLatin1String("GetPackedDefinite("), at + 1)) {
            const QStringList args = argumentsAt(text, at + 17);
            if (args.value(0).startsWith(QLatin1String("int "))) continue; // the definition
            EXPECT_EQ(args.size(), 4) << file << ": a packet numbered without its budget: "
                                      << args.join(" | ").toStdString();
        }
    }
    // every packet handed to a script names the budget it was numbered in (each road to the script)
    EXPECT_EQ(sourceText(QStringLiteral("exchange/engine/Fm_CustomRun.cpp"))
                  .count(QLatin1String("setAttribute(QStringLiteral(\"EXCH_BUDGET\"), FPacketBudget)")),
              2);
    // the archive's answers name the packet, and the client holds them to it
    const QString server = sourceText(QStringLiteral("server/StandInServer.cpp"));
    EXPECT_TRUE(server.contains(QLatin1String("{\"EXCH_NAME\", \"EXCH_DATE\", \"EXCH_BUDGET\"}")));
    EXPECT_EQ(server.count(QLatin1String("packetNamed(e)")), 2) << "an archive answer that names no packet";
    const QString client = sourceText(QStringLiteral("QimLib/Kandri_Replies.cpp"));
    for (const char* part : {"{\"EXCH_NAME\",", "{\"EXCH_DATE\",", "{\"EXCH_BUDGET\",", "{\"EXCH_PACKET\","})
        EXPECT_TRUE(client.contains(QLatin1String(part))) << "the archive's answer is not held to " << part;
    // the document types split by budget first
    const QString splitter = sourceText(QStringLiteral("exchange/engine/Un_ChoiceDataDivideToGroups.cpp"));
    EXPECT_TRUE(splitter.contains(QLatin1String("groupByBudgetFirst();")));
    const QString docTypes = sourceText(QStringLiteral("exchange/engine/Un_DocTypeUnload.cpp"));
    EXPECT_TRUE(docTypes.contains(QLatin1String("FColumns.prepend(QStringLiteral(\"P.Budget_Id\"))")));
    // the archive windows: a packet is listed and marked by budget and number, a document by budget,
    // packet and number, and a restore or a re-send takes the documents so marked
    const QString kit = sourceText(QStringLiteral("exchange/windows/Un_DocWindowKit.cpp"));
    const auto body = [&](const char* routine) {
        const qsizetype at = kit.indexOf(QLatin1String(routine));
        return at < 0 ? QString() : kit.mid(at, kit.indexOf(u'}', at) - at);
    };
    for (const char* part : {"P.Budget_Id", "E.Exch_Packet"}) {
        EXPECT_TRUE(body("QString ArchivePacketKeySql()").contains(QLatin1String(part))) << part;
        EXPECT_TRUE(body("QString ArchiveMarkSql()").contains(QLatin1String(part))) << part;
    }
    EXPECT_TRUE(body("QString ArchiveMarkSql()").contains(QLatin1String("E.Exch_Number")));
    EXPECT_TRUE(kit.contains(QLatin1String(
        "LinkGrids(window, QStringLiteral(\"EXCH_PACKETKEY\"), QStringLiteral(\"EXCH_PACKETKEY\"), "
        "QStringLiteral(\"EXCH_MARK\"));")));
    int marks = 0;
    for (const char* file : {"exchange/windows/Fm_PlatPorArhiv.cpp", "exchange/windows/Fm_DocTypes.cpp",
                             "exchange/windows/Un_DocTypeTables.cpp"}) {
        SCOPED_TRACE(file);
        const QString text = sourceText(QLatin1String(file));
        // the grids' keys
        for (qsizetype at = text.indexOf(QLatin1String("FieldKey = QStringLiteral(\"EXCH_")); at >= 0;
             at = text.indexOf(QLatin1String("FieldKey = QStringLiteral(\"EXCH_"), at + 1)) {
            ++marks;
            const QString key = text.mid(at + 27, text.indexOf(u'"', at + 27) - at - 27);
            EXPECT_TRUE(key == QLatin1String("EXCH_PACKETKEY") || key == QLatin1String("EXCH_MARK"))
                << "a grid marks by " << key.toStdString();
        }
        // the restores and the marked documents' key
        const struct {
            const char* call;
            int key; // the argument naming the marked documents' key
        } restores[] = {{"RestoreJob(CDSDoc,", 2}, {"RunArchiveRestore(*this,", 4}};
        for (const auto& r : restores)
            for (qsizetype at = text.indexOf(QLatin1String(r.call)); at >= 0;
                 at = text.indexOf(QLatin1String(r.call), at + 1)) {
                ++marks;
                EXPECT_EQ(argumentsAt(text, text.indexOf(u'(', at)).value(r.key),
                          QStringLiteral("QStringLiteral(\"EXCH_MARK\")"))
                    << r.call << " takes the documents marked by less than their budget, packet and number";
            }
        // the packet lists
        for (qsizetype at = text.indexOf(QLatin1String("Group By E.Exch_Name")); at >= 0;
             at = text.indexOf(QLatin1String("Group By E.Exch_Name"), at + 1)) {
            ++marks;
            EXPECT_TRUE(text.mid(at, 60).contains(QLatin1String("P.Budget_Id")))
                << "a packet list merges two budgets' packets of one number";
        }
    }
    EXPECT_GE(marks, 10);
    // the archive script's rows name their document's budget and packet
    const QString arhiv = sourceText(QStringLiteral("exchange/windows/Fm_PlatPorArhiv.cpp"));
    for (const char* part : {"EXCH_BUDGET", "EXCH_PACKET", "EXCH_NUMBER"})
        EXPECT_TRUE(arhiv.contains(QStringLiteral("row.setAttribute(QStringLiteral(\"%1\")").arg(QLatin1String(part))))
            << part;
}

} // namespace
