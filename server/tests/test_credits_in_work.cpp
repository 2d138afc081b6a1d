// The load window's credit grids read through the credits the server keeps
// in work: the same rows as the plain statements over any history.
#include "server/CreditsInWork.h"
#include "server/DemoData.h"
#include "server/Db.h"
#include "server/Schema.h"
#include "server/SqlRunner.h"
#include "server/StandInServer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDate>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <random>
#include <thread>

using namespace qimserver;
using i64 = long long;

namespace {

// The credit grids' statement as the load window sends it: its class
// condition, its queued conditions and its having clause.
QString creditGrid(const QString& classCondition, const QString& queued, bool orgs, const QString& having) {
    // Bound values follow the order of the question marks: the budget first, then whatever the
    // queued conditions bring, the user of the organisations last. The state test on D stands in
    // the join and not in the Where, so an order with no attachment, or with none but deleted or
    // stateless ones, still gives a row with zero sums.
    QString sql = QStringLiteral(
        "Select (Cast(P.Id As VarChar(15)) || Cast(P.DocumentClass_Id As VarChar(15))) KeyDocId, P.Id, P.Version, "
        "P.Budget_Id, P.DocumentClass_Id, P.DispStatus_Id, P.Doc_Date, P.Carry_Date, P.Doc_Number, P.Amount, "
        "Coalesce(Sum(Case When D.DispStatus_Id = 1 Then D.Amount Else 0.00 End), 0.00) Amount_Process, "
        "Coalesce(Sum(Case When D.DispStatus_Id <> 1 Then D.Amount Else 0.00 End), 0.00) Amount_Complete, "
        "P.Rec_Acc_Id Acc_Id, P.Rec_Account From PayOrder P Left Join Document D On D.Parent_Id = P.Document_Id And "
        "D.DispStatus_Id > -1 Where P.Budget_Id = ?");
    // Both texts are appended raw and bring their own leading And. An Or given here therefore
    // loosens the whole Where, the budget condition included, and the tests of unbounded
    // statements build on that.
    sql += classCondition + queued;
    if (orgs) sql += QStringLiteral("  and p.rec_id in ( select uo.org_id from userorg uo where uo.sysuser_id=?) ");
    // Tests cut and replace pieces of this text, such as "Group By P.Id, " and " From PayOrder P".
    // A changed space or order here would make those replacements find nothing and leave the
    // statement as it was.
    sql += QStringLiteral(" Group By P.Id, P.Version, P.Budget_Id, P.DocumentClass_Id, P.DispStatus_Id, P.Doc_Date, "
                          "P.Carry_Date, P.Doc_Number, P.Amount, P.Rec_Acc_Id, P.Rec_Account");
    return sql + having;
}

// A group without attachments sums to 0.00 and fails the test. Coalesce covers sums that come out
// null, which would otherwise compare as unknown.
const QString kInProcess =
    QStringLiteral(" Having Coalesce(Sum(Case When D.DispStatus_Id = 1 Then D.Amount Else 0.00 End), 0.00) <> 0.00");
// What is left of the amount may have either sign: a credit of 100 with 150 attached gives -50 and
// passes as well as one with 20 attached. With nothing attached the whole amount is left. A null
// amount makes the difference null, which Coalesce turns into 0.00, so that row drops out.
const QString kNotCovered = QStringLiteral(
    " Having Coalesce(P.Amount - Sum(Case When D.DispStatus_Id > -1 Then D.Amount Else 0.00 End), 0.00) <> 0.00");
// The sum grows as attachments are reconciled, the opposite of open work, so the grid with this
// clause is expected to run unchanged.
const QString kComplete =
    QStringLiteral(" Having Coalesce(Sum(Case When D.DispStatus_Id <> 1 Then D.Amount Else 0.00 End), 0.00) <> 0.00");

// gtest builds a new fixture for each test, so each one starts with its own empty database in
// memory and nothing carries over. The helpers are const though they run statements that write:
// they change what the pointer leads to, not the fixture.
class CreditsInWork : public ::testing::Test {
protected:
    // The schema comes first because the set's statements build on its tables. User 7 gets
    // organisations 501 and 503 but not 502, so the organisation condition has rows to keep and
    // rows to drop.
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        for (const QString& s : schemaStatements()) execSql(db, s);
        for (const QString& s : creditsInWorkStatements()) execSql(db, s);
        installSqlHelpers(db);
        execSql(db, QStringLiteral("INSERT INTO UserOrg (Id, SysUser_Id, Org_Id) VALUES (1, 7, 501), (2, 7, 503)"));
    }
    // sqlite3_close refuses to close while a prepared statement is unfinished, so the helpers that
    // prepare one finalize it before they return.
    void TearDown() override { sqlite3_close(db); }

    // The reply's rows, sorted (the statements name no order).
    QStringList rows(const QString& sql, const std::vector<QueryParam>& params) const {
        // The statement goes to the runner as written, with no call to boundCreditGrid here, so
        // comparisons see what a client would get. The text before the first row is a piece of its
        // own: a grid with one credit gives a list of two.
        std::string out;
        SqlRunner(db).run(sql, params, ReplyKind::Rows, -1, out);
        QStringList r = QString::fromStdString(out).split(QStringLiteral("<ROW"), Qt::SkipEmptyParts);
        std::sort(r.begin(), r.end());
        return r;
    }
    // The same statement with the server keeping nothing (its triggers gone
    // for the while): the plain reading.
    QStringList plainRows(const QString& sql, const std::vector<QueryParam>& params) const {
        // Schema changes in SQLite belong to the transaction, so rolling back to the savepoint
        // brings the trigger back exactly as it was. Losing one trigger is enough for the set to
        // count as not kept; its table is left alone.
        execSql(db, QStringLiteral("SAVEPOINT plain"));
        execSql(db, QStringLiteral("DROP TRIGGER tr_creditinwork_order_delete"));
        // Without this check a comparison could set the bounded reading against itself and pass
        // for nothing.
        EXPECT_FALSE(creditsInWorkKept(db));
        QStringList r = rows(sql, params);
        execSql(db, QStringLiteral("ROLLBACK TO plain"));
        // ROLLBACK TO undoes the changes but leaves the savepoint open. Without the release the
        // connection would stay inside a transaction for the rest of the test.
        execSql(db, QStringLiteral("RELEASE plain"));
        return r;
    }
    // The plan's details, a line each.
    QString queryPlan(const QString& sql) const {
        // The caller puts EXPLAIN QUERY PLAN in front; the question marks can stay unbound, as the
        // statement is planned and not run. Column 3 holds the readable detail. If the text does
        // not prepare, the step returns no row and the plan is empty, so the callers' searches in
        // it fail.
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
        QString v;
        while (sqlite3_step(st) == SQLITE_ROW) {
            v += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 3))) + QLatin1Char('\n');
        }
        sqlite3_finalize(st);
        return v;
    }
    // The first column of the first row, as text.
    QString value(const char* sql) const {
        // No row and a null both come back as an empty string, so an expected value should never
        // be empty.
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        QString v;
        if (sqlite3_step(st) == SQLITE_ROW) v = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return v;
    }

    sqlite3* db = nullptr;
};

// A random amount: cents mostly, now and then a fraction finer than the
// money sum keeps, an integer, zero, a text or none.
QString amount(std::mt19937& rnd, long long cents) {
    // The result is SQL text to be spliced into a statement, hence the bare NULL and the quotes
    // around the text value. For 1234 cents the finer fraction is 12.34004 and the integer 12.
    // Seventeen digits carry a double through text and back unchanged.
    switch (rnd() % 24) {
    case 0: return QStringLiteral("NULL");
    case 1: return QStringLiteral("0");
    case 2: return QString::number(double(cents) / 100.0 + 0.00004, 'g', 17);
    case 3: return QString::number(cents / 100);
    case 4: return QStringLiteral("'12abc'");
    default: return QString::number(double(cents) / 100.0, 'g', 17);
    }
}

} // namespace

TEST_F(CreditsInWork, TheGridsReadTheSameRowsAsThePlainStatementsOverAnyHistory) {
    // The fixed seed makes the history the same on each run, so a failure can be repeated. An
    // added or removed draw anywhere below shifts all that follow and gives another history.
    std::mt19937 rnd(20251231);
    long long nextDoc = 1000;
    const auto exec = [&](const QString& sql) { execSql(db, sql); };
    // attachments of a parent: parts of its amount (all of it, some, more),
    // in process, reconciled, in other states, deleted (-1) or stateless
    const auto attach = [&](long long parent, long long cents) {
        // From none to four attachments; with none, the parent stays wholly uncovered.
        const int parts = int(rnd() % 5);
        long long left = cents;
        for (int i = 0; i < parts; ++i) {
            // The last part takes what is left, so 10000 cents may split into 4000, 2500 and 3500
            // and cover the parent to the cent. One time in four it misses by -150 to 149 cents.
            // The cast to a signed type comes before the subtraction, which would otherwise wrap
            // below zero.
            const long long part = i + 1 == parts ? left + (rnd() % 4 == 0 ? i64(rnd() % 300) - 150 : 0)
                                                  : i64(rnd() % std::max(1LL, std::abs(left) + 1));
            left -= part;
            // Repeats in the list are weights: three in eight are reconciled and two in eight in
            // process. The -1 and the null both fail the join's "> -1", so they count in no sum.
            static const char* const states[] = {"1", "2", "2", "2", "3", "-1", "NULL", "1"};
            // Attachment ids start at 1000 while orders and headers stay below 422, so the two
            // never collide in the Document table.
            exec(QStringLiteral("INSERT INTO Document (Id, Parent_Id, DocumentClass_Id, DispStatus_Id, Amount) VALUES "
                                "(%1, %2, 5, %3, %4)")
                     .arg(nextDoc++)
                     .arg(parent)
                     .arg(QLatin1String(states[rnd() % 8]))
                     .arg(rnd() % 10 == 0 ? amount(rnd, part) : QString::number(double(part) / 100.0, 'g', 17)));
        }
    };
    // credits and executed orders of three budgets: a document header, its
    // order row (now and then two rows of one header), its attachments
    const auto document = [&](long long id) {
        const bool credit = rnd() % 3 != 0;
        // From -1000.00 to 18999.99, so some credits are negative and the signs of what is left
        // vary too.
        const long long cents = i64(rnd() % 2000000) - 100000;
        static const char* const creditStates[] = {"9", "9", "9", "10", "2"};
        const QString state = QLatin1String(credit ? creditStates[rnd() % 5] : "10");
        // About one order in forty hangs on its neighbour's header. Attachments join through
        // Document_Id, so a change to one attachment then has to be felt by both orders.
        const long long header = rnd() % 40 == 0 && id > 1 ? id - 1 : id;
        // A header that is already there, shared or left from an earlier call with the same id, is
        // kept with its old class, state and amount. The grids read those from the order row.
        exec(QStringLiteral("INSERT OR IGNORE INTO Document (Id, DocumentClass_Id, DispStatus_Id, Amount) VALUES (%1, "
                            "%2, %3, %4)")
                 .arg(header)
                 .arg(credit ? 24 : 13)
                 .arg(state)
                 .arg(double(cents) / 100.0, 0, 'g', 17));
        // During the day's work an id may come a second time, and the replacement can change
        // class, state, budget and amount in one step. The ranges match the readers below: budgets
        // 10 to 12, organisations 501 to 503.
        exec(QStringLiteral("INSERT OR REPLACE INTO PayOrder (Id, Version, Document_Id, DocumentClass_Id, DispStatus_Id, "
                            "Budget_Id, Doc_Number, Doc_Date, Carry_Date, Amount, Rec_Id, Rec_Acc_Id, Rec_Account) "
                            "VALUES (%1, 1, %2, %3, %4, %5, 'N%1', '2025-03-01', '2025-03-02', %6, %7, %8, 'A%8')")
                 .arg(id)
                 .arg(header)
                 .arg(credit ? 24 : 13)
                 .arg(state)
                 .arg(10 + rnd() % 3)
                 .arg(rnd() % 20 == 0 ? amount(rnd, cents) : QString::number(double(cents) / 100.0, 'g', 17))
                 .arg(501 + rnd() % 3)
                 .arg(601 + rnd() % 3));
        if (rnd() % 5) attach(header, cents);
    };
    for (long long id = 1; id <= 400; ++id) document(id);
    // the day's work over that history: reconciliations, re-links, deletions,
    // changed amounts and states, replaced attachments, new documents
    const auto work = [&](int steps) {
        for (int i = 0; i < steps; ++i) {
            // Orders 401 to 420 do not exist until the default case makes them, so work aimed at
            // them may touch no row. That is part of the history: a change that hits nothing must
            // leave the grids equal too.
            const long long order = 1 + i64(rnd() % 420);
            // The upper end follows nextDoc, so attachments added during the work can be picked as
            // well. The max keeps the modulo from dividing by zero if none was ever made.
            const long long child = 1000 + i64(rnd() % std::max(1LL, nextDoc - 1000));
            switch (rnd() % 11) {
            case 0: exec(QStringLiteral("UPDATE Document SET DispStatus_Id = 2 WHERE Id = %1").arg(child)); break;
            case 1: exec(QStringLiteral("UPDATE Document SET DispStatus_Id = 1 WHERE Id = %1").arg(child)); break;
            case 2:
                exec(QStringLiteral("UPDATE Document SET Amount = %1 WHERE Id = %2")
                         .arg(amount(rnd, i64(rnd() % 50000)))
                         .arg(child));
                break;
            case 3: exec(QStringLiteral("DELETE FROM Document WHERE Id = %1").arg(child)); break;
            case 4:
                // A re-link changes two sums at once, the old parent's and the new one's, and
                // either credit may enter or leave the set.
                exec(QStringLiteral("UPDATE Document SET Parent_Id = %1 WHERE Id = %2").arg(order).arg(child));
                break;
            case 5:
                // SQLite fires delete triggers for a row that REPLACE pushes out only when
                // recursive triggers are on. The old parent can thus lose an attachment without an
                // ordinary delete, a path of its own for the set to follow. It also brings back
                // ids deleted earlier.
                exec(QStringLiteral("INSERT OR REPLACE INTO Document (Id, Parent_Id, DocumentClass_Id, DispStatus_Id, "
                                    "Amount) VALUES (%1, %2, 5, 2, 1.5)")
                         .arg(child)
                         .arg(order));
                break;
            case 6:
                exec(QStringLiteral("UPDATE PayOrder SET DispStatus_Id = %1 WHERE Id = %2")
                         .arg(rnd() % 2 ? 9 : 10)
                         .arg(order));
                break;
            case 7:
                exec(QStringLiteral("UPDATE PayOrder SET Amount = %1 WHERE Id = %2")
                         .arg(amount(rnd, i64(rnd() % 50000)))
                         .arg(order));
                break;
            case 8:
                // The order may become a credit or stop being one, and may move to the next
                // header, where it shares the attachments of order + 1.
                exec(QStringLiteral("UPDATE PayOrder SET DocumentClass_Id = %1, Document_Id = %2 WHERE Id = %3")
                         .arg(rnd() % 2 ? 24 : 13)
                         .arg(rnd() % 2 ? order : order + 1)
                         .arg(order));
                break;
            // The attachments stay behind without their order, and later steps go on changing
            // them.
            case 9: exec(QStringLiteral("DELETE FROM PayOrder WHERE Id = %1").arg(order)); break;
            default: document(401 + i64(rnd() % 20)); break;
            }
        }
    };
    // The having member is a reference, so it has to name one of the constants above and not a
    // temporary. The bounded member says whether boundCreditGrid is expected to rewrite the grid's
    // statement.
    struct Grid {
        const char* name;
        QString classCondition;
        const QString& having;
        bool bounded;
    };
    const Grid grids[] = {
        {"to reconcile", QStringLiteral(" And P.DocumentClass_Id = 24"), kInProcess, true},
        {"credit documents", QStringLiteral(" And P.DocumentClass_Id = 24 And P.DispStatus_Id = 9"), kNotCovered, true},
        {"reconciled", QStringLiteral(" And P.DocumentClass_Id = 24"), kComplete, false},
    };
    int shown = 0;
    // Round 0 reads the history as inserted; each later round adds 150 steps first, so differences
    // that build up over time get a chance to show.
    for (int round = 0; round < 6; ++round) {
        if (round) work(150);
        for (const Grid& g : grids)
            for (const long long budget : {10, 11, 12})
                for (const bool orgs : {false, true})
                    for (const bool one : {false, true}) {
                        const QString sql =
                            creditGrid(g.classCondition, one ? QStringLiteral(" And P.Id = ?") : QString(), orgs,
                                       g.having);
                        // Equal rows mean little if the statement was never rewritten, so the
                        // rewriting itself is checked first, both where it is due and where it is
                        // not.
                        ASSERT_EQ(boundCreditGrid(sql) != sql, g.bounded) << g.name;
                        // The pushes below keep the order of the question marks in creditGrid:
                        // budget, order id, user. Swapping them would bind the user as an order id
                        // without any error.
                        std::vector<QueryParam> params{{2, QString::number(budget)}};
                        // The id may belong to another budget or to no order at all, so empty
                        // grids are compared as well.
                        if (one) params.push_back({2, QString::number(1 + rnd() % 420)});
                        if (orgs) params.push_back({1, QStringLiteral("7")});
                        const QStringList bound = rows(sql, params);
                        EXPECT_EQ(bound, plainRows(sql, params))
                            << g.name << ", budget " << budget << ", round " << round << (orgs ? ", orgs" : "");
                        shown += int(bound.size());
                    }
    }
    EXPECT_GT(shown, 200) << "the history gives the grids rows to compare";
    // a day's reconciliation brings the set back to what is still open
    execSql(db, QStringLiteral("UPDATE Document SET DispStatus_Id = 2 WHERE DispStatus_Id = 1"));
    // Two things hold a credit in the set, and both statements are needed: the first leaves
    // nothing in process, this one takes the credits out of state 9, where being not covered
    // counts.
    execSql(db, QStringLiteral("UPDATE PayOrder SET DispStatus_Id = 10 WHERE DocumentClass_Id = 24"));
    EXPECT_EQ(value("SELECT count(*) FROM CreditInWork"), QStringLiteral("0"));
}

TEST_F(CreditsInWork, OldReconciledCreditsAndExecutedOrdersStayOutOfTheSet) {
    // a year of credits covered by reconciled attachments and orders whose
    // attachments stay in process; the day's credits: one in process, one
    // partly covered, one with nothing attached
    execSql(db, QStringLiteral(
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                    "INSERT INTO Document (Id, DocumentClass_Id, DispStatus_Id, Amount) SELECT i, CASE WHEN i % 3 = 0 "
                    "THEN 24 ELSE 13 END, CASE WHEN i % 3 = 0 THEN 9 ELSE 10 END, 100.1 FROM n"));
    execSql(db, QStringLiteral(
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                    "INSERT INTO PayOrder (Id, Document_Id, DocumentClass_Id, DispStatus_Id, Budget_Id, Amount) "
                    "SELECT i, i, CASE WHEN i % 3 = 0 THEN 24 ELSE 13 END, CASE WHEN i % 3 = 0 THEN 9 ELSE 10 END, "
                    "10, 100.1 FROM n"));
    // After this step the credits have 0.1 of their 100.1 covered and are still open; the next
    // statement brings the remaining 100.0. The empty set checked afterwards thus shows credits
    // leaving it, not merely never entering.
    execSql(db, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                               "INSERT INTO Document (Id, Parent_Id, DocumentClass_Id, DispStatus_Id, Amount) SELECT "
                               "10000 + i, i, 5, CASE WHEN i % 3 = 0 THEN 2 ELSE 1 END, 0.1 FROM n"));
    execSql(db, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                               "INSERT INTO Document (Id, Parent_Id, DocumentClass_Id, DispStatus_Id, Amount) SELECT "
                               "20000 + i, i, 5, 2, 100.0 FROM n WHERE i % 3 = 0"));
    EXPECT_EQ(value("SELECT count(*) FROM CreditInWork"), QStringLiteral("0")) << "0.1 + 100.0 cover 100.1 as the money sum adds";
    execSql(db, QStringLiteral("INSERT INTO Document (Id, DocumentClass_Id, DispStatus_Id, Amount) VALUES (5001, 24, "
                               "9, 50), (5002, 24, 9, 50), (5003, 24, 9, 50), (5004, 24, 9, 100.00004)"));
    execSql(db, QStringLiteral("INSERT INTO PayOrder (Id, Document_Id, DocumentClass_Id, DispStatus_Id, Budget_Id, "
                               "Amount) VALUES (5001, 5001, 24, 10, 10, 50), (5002, 5002, 24, 9, 10, 50), (5003, "
                               "5003, 24, 9, 10, 50), (5004, 5004, 24, 9, 10, 100.00004)"));
    // 5001 has its 50 in process, 5002 has 30 of 50 left, and 5003 has no attachment at all. 5004
    // is attached to its full 100.00004, yet 0.00004 remains once the sum has dropped the finer
    // digits.
    execSql(db, QStringLiteral("INSERT INTO Document (Id, Parent_Id, DocumentClass_Id, DispStatus_Id, Amount) VALUES "
                               "(30001, 5001, 5, 1, 50), (30002, 5002, 5, 2, 20), (30004, 5004, 5, 2, 100.00004)"));
    // the money sum takes the attachment as 100.0000: the credit is not covered
    EXPECT_EQ(value("SELECT group_concat(Id) FROM (SELECT Id FROM CreditInWork ORDER BY Id)"),
              QStringLiteral("5001,5002,5003,5004"));
    // the grids read the day's credits through the set, no credit of the year
    for (const auto& [classCondition, having] :
         {std::pair{QStringLiteral(" And P.DocumentClass_Id = 24"), kInProcess},
          std::pair{QStringLiteral(" And P.DocumentClass_Id = 24 And P.DispStatus_Id = 9"), kNotCovered}}) {
        // The helper prepares its text directly, past the runner, so the bounded statement has to
        // be asked for here.
        const QString plan = queryPlan(QStringLiteral("EXPLAIN QUERY PLAN ") +
                                   boundCreditGrid(creditGrid(classCondition, QString(), false, having)));
        // Orders are looked up one by one by id, the ids coming from the set; a scan of P would
        // read the whole year. The match is on SQLite's own wording of the plan, which may differ
        // between its releases.
        EXPECT_TRUE(plan.contains(QLatin1String("SEARCH P USING INTEGER PRIMARY KEY"))) << plan.toStdString();
        EXPECT_TRUE(plan.contains(QLatin1String("CreditInWork"))) << plan.toStdString();
    }
    // One row, 5001, the single credit with an attachment in process. The space before ID keeps
    // columns whose names merely end in Id out of the count.
    EXPECT_EQ(rows(creditGrid(QStringLiteral(" And P.DocumentClass_Id = 24"), QString(), false, kInProcess),
                   {{2, QStringLiteral("10")}})
                  .join(QString())
                  .count(QLatin1String(" ID=\"")),
              1);
    // Credits 5002, 5003 and 5004. 5001 is in the set too but stands in state 10, so the
    // statement's own conditions still have to filter what the set offers.
    EXPECT_EQ(rows(creditGrid(QStringLiteral(" And P.DocumentClass_Id = 24 And P.DispStatus_Id = 9"), QString(), false,
                              kNotCovered),
                   {{2, QStringLiteral("10")}})
                  .join(QString())
                  .count(QLatin1String(" ID=\"")),
              3);
}

TEST_F(CreditsInWork, StatementsNamingTheAttachmentsOtherwiseReadThePlainRows) {
    // a credit covered by 150 less 50: out of the set; a statement that sums
    // only some of its attachments finds it not covered
    execSql(db, QStringLiteral("INSERT INTO PayOrder (Id, Document_Id, DocumentClass_Id, DispStatus_Id, Budget_Id, "
                               "Amount) VALUES (1, 1, 24, 9, 10, 100)"));
    execSql(db, QStringLiteral("INSERT INTO Document (Id, Parent_Id, DocumentClass_Id, DispStatus_Id, Amount) VALUES "
                               "(11, 1, 5, 2, 150), (12, 1, 5, 2, -50)"));
    ASSERT_EQ(value("SELECT count(*) FROM CreditInWork"), QStringLiteral("0"));
    const QString begin = QStringLiteral(" And P.DocumentClass_Id = 24 And P.DispStatus_Id = 9");
    // SQLite lets a Where use the name of a result column, so "Part > 0" filters attachments
    // without mentioning D in the condition.
    const QString aliased = QString(creditGrid(begin, QStringLiteral(" And Part > 0"), false, kNotCovered))
                                .replace(QStringLiteral(" From PayOrder P"), QStringLiteral(", D.Amount Part From PayOrder P"));
    // In each variant the attachment of 150 counts and the one of -50 does not, which leaves 100 -
    // 150 = -50 and shows the credit. Bounded by the empty set, the same statement would lose it.
    // Replacing Part renames the column and its use in the condition together.
    for (const QString& sql : {creditGrid(begin, QStringLiteral(" And \"D\".Amount > 0"), false, kNotCovered),
                               creditGrid(begin, QStringLiteral(" And [d].Amount > 0"), false, kNotCovered),
                               creditGrid(begin, QStringLiteral(" And `D`.\"Amount\" > 0"), false, kNotCovered),
                               creditGrid(begin, QStringLiteral(" And \"Parent_Id\" > 0 And \"D\".Id = 11"), false,
                                          kNotCovered),
                               aliased,
                               // a name the engine reads whole: a sign beyond ASCII is a letter of a name to it
                               QString(aliased).replace(QStringLiteral("Part"), QStringLiteral("Part\u2116")),
                               QString(aliased).replace(QStringLiteral("Part"), QStringLiteral("\u00abPart\u00bb"))}) {
        const QStringList plain = plainRows(sql, {{2, QStringLiteral("10")}});
        // Fixes the expected result first, so that two equally empty replies cannot pass for
        // agreement.
        EXPECT_EQ(plain.size(), 2) << sql.toStdString(); // the reply's head and the credit
        EXPECT_EQ(rows(sql, {{2, QStringLiteral("10")}}), plain) << sql.toStdString();
    }
}

TEST_F(CreditsInWork, EveryBudgetFilterOfTheWindowReadsThroughTheSet) {
    // one credit not covered, one covered, in two budgets
    execSql(db, QStringLiteral("INSERT INTO PayOrder (Id, Document_Id, DocumentClass_Id, DispStatus_Id, Budget_Id, "
                               "Amount) VALUES (1, 1, 24, 9, 10, 100), (2, 2, 24, 9, 11, 100)"));
    // Credit 1 belongs in both grids, with 40 in process and 60 not covered; credit 2, fully
    // reconciled, belongs in neither.
    execSql(db, QStringLiteral("INSERT INTO Document (Id, Parent_Id, DocumentClass_Id, DispStatus_Id, Amount) VALUES "
                               "(11, 1, 5, 1, 40), (12, 2, 5, 2, 100)"));
    // the login's budget, the budgets chosen on the tree (in blocks), every
    // budget (a user with all of them), the user's budgets of the year
    const std::pair<QString, std::vector<QueryParam>> filters[] = {
        {QStringLiteral("P.Budget_Id = ?"), {{2, QStringLiteral("10")}}},
        {QStringLiteral("(P.Budget_Id In (?) or P.Budget_Id In (?))"), {{2, QStringLiteral("10")}, {2, QStringLiteral("11")}}},
        {QStringLiteral(" P.Budget_Id is not null"), {}},
        {QStringLiteral(" P.Budget_Id in ( Select distinct u_bb_.Id From Budget u_bb_ join userbudget u_b_ on "
                        "u_b_.budget_id=u_bb_.ID and u_b_.access_mode>0 Where u_bb_.FinYear = ? and u_b_.sysuser_id=?)"),
         {{2, QStringLiteral("2025")}, {2, QStringLiteral("7")}}},
    };
    for (const auto& [filter, params] : filters)
        for (const auto& [classCondition, having] :
             {std::pair{QStringLiteral(" And P.DocumentClass_Id = 24"), kInProcess},
              std::pair{QStringLiteral(" And P.DocumentClass_Id = 24 And P.DispStatus_Id = 9"), kNotCovered}}) {
            const QString sql = QString(creditGrid(classCondition, QString(), false, having))
                                    .replace(QStringLiteral("P.Budget_Id = ?"), filter);
            // Without this, a filter the rewriting does not recognise would go unnoticed, as the
            // plain rows are correct as well.
            EXPECT_NE(boundCreditGrid(sql), sql) << sql.toStdString();
            EXPECT_EQ(rows(sql, params), plainRows(sql, params)) << sql.toStdString();
        }
}

// No fixture is needed: boundCreditGrid is checked on the text alone, without a database.
TEST(CreditsInWorkBound, StatementsWhoseRowsTheSetDoesNotBoundStayAsTheyAre) {
    const QString process = QStringLiteral(" And P.DocumentClass_Id = 24");
    const QString begin = QStringLiteral(" And P.DocumentClass_Id = 24 And P.DispStatus_Id = 9");
    // Or binds looser than And, so a class condition beside it no longer holds for each row; the
    // And within Between belongs to that operator and joins no conditions. Not covered without
    // state 9 stays plain because the set does not keep uncovered credits in other states.
    // Grouping by the attachment's state splits a credit's sums, and "> -2" would add deleted
    // attachments to them.
    const QString open[] = {
        // a row of another class or state may pass
        creditGrid(process, QStringLiteral(" Or P.Id = ?"), false, kInProcess),
        creditGrid(QStringLiteral(" Or P.Budget_Id = 11 And P.DocumentClass_Id = 24"), QString(), false, kInProcess),
        creditGrid(QStringLiteral(" And P.DocumentClass_Id = 13"), QString(), false, kInProcess),
        creditGrid(process, QString(), false, kNotCovered),
        creditGrid(QStringLiteral(" And P.DocumentClass_Id = 24 And P.DispStatus_Id = 9 Or P.Id = 1"), QString(),
                   false, kNotCovered),
        creditGrid(QStringLiteral(" And Case When P.DocumentClass_Id = 24 Then 1 End = 1 And P.DispStatus_Id = 9"),
                   QString(), false, kNotCovered),
        creditGrid(QStringLiteral(" And P.DocumentClass_Id = 24 = 1"), QString(), false, kInProcess),
        creditGrid(QStringLiteral(" And Not P.DocumentClass_Id = 24"), QString(), false, kInProcess),
        creditGrid(QStringLiteral(" And P.Id Not Between 1 And P.DocumentClass_Id = 24"), QString(), false, kInProcess),
        // a having clause that admits more, or none
        creditGrid(process, QString(), false, kInProcess + QStringLiteral(" Or 1 = 1")),
        creditGrid(begin, QString(), false, QString()),
        creditGrid(begin, QString(), false, kComplete),
        // sums over some of the attachments
        creditGrid(begin, QStringLiteral(" And D.Amount > 50"), false, kNotCovered),
        creditGrid(begin, QStringLiteral(" And Parent_Id > 0"), false, kNotCovered),
        QString(creditGrid(begin, QString(), false, kNotCovered))
            .replace(QStringLiteral("Group By P.Id, "), QStringLiteral("Group By P.Id, D.DispStatus_Id, ")),
        // groups of several credits, attachments joined otherwise
        QString(creditGrid(process, QString(), false, kInProcess)).replace(QStringLiteral("Group By P.Id, "),
                                                                           QStringLiteral("Group By ")),
        QString(creditGrid(process, QString(), false, kInProcess))
            .replace(QStringLiteral("D.DispStatus_Id > -1 Where"), QStringLiteral("D.DispStatus_Id > -2 Where")),
        creditGrid(process, QString(), false, kInProcess) + QStringLiteral(" Union Select 1"),
    };
    // The text has to come back identical, not merely equivalent.
    for (const QString& sql : open) EXPECT_EQ(boundCreditGrid(sql), sql) << sql.toStdString();
}

TEST(CreditsInWorkDatabase, ADatabaseMadeBeforeTheSetIsFilledWhenOpened) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("server.sqlite"));
    // Sorted by id, so that two lists can be compared directly whatever order the rows were stored
    // in.
    const auto set = [](StandInServer& s) {
        QStringList ids;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(s.database(), "SELECT Id FROM CreditInWork ORDER BY Id", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) ids += QString::number(sqlite3_column_int64(st, 0));
        sqlite3_finalize(st);
        return ids;
    };
    QStringList kept;
    {
        auto server = StandInServer::open(file);
        DemoOptions o;
        o.operDate = QDate(2025, 12, 31);
        o.payOrders = 200;
        createDemoData(*server, o);
        kept = set(*server);
        // An empty set before the drop would make the final comparison true without anything
        // having been filled.
        ASSERT_FALSE(kept.isEmpty());
        // as a database of an earlier server: no set, no triggers
        server->exec(QStringLiteral("DROP TABLE CreditInWork"));
        // SQLite drops a table's own triggers with it, but these sit on the tables they watch and
        // outlive CreditInWork, so they are dropped by name.
        for (const char* t : {"doc_replace", "doc_move", "doc_insert", "doc_delete", "doc_update", "order_insert",
                              "order_delete", "order_update"})
            server->exec(QStringLiteral("DROP TRIGGER tr_creditinwork_%1").arg(QLatin1String(t)));
        ASSERT_FALSE(creditsInWorkKept(server->database()));
    }
    // The first handle has already ended with its block, so the second opening starts from what
    // the file holds.
    StandInServer::release(file);
    auto server = StandInServer::open(file);
    EXPECT_TRUE(creditsInWorkKept(server->database()));
    // The set filled in one go from existing rows has to equal the one the triggers kept step by
    // step while the data was made.
    EXPECT_EQ(set(*server), kept);
    server.reset();
    StandInServer::release(file);
}

TEST(CreditsInWorkDatabase, ADatabaseMadeBeforeTheSetOpensWhileAnotherProgramWritesIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("server.sqlite"));
    {
        auto server = StandInServer::open(file);
        DemoOptions o;
        o.operDate = QDate(2025, 12, 31);
        o.payOrders = 50;
        createDemoData(*server, o);
        server->exec(QStringLiteral("DROP TABLE CreditInWork"));
        // One missing trigger beside the missing table is enough here; the other triggers stay in
        // place.
        server->exec(QStringLiteral("DROP TRIGGER tr_creditinwork_doc_insert"));
    }
    StandInServer::release(file);
    // another program (an earlier server, another member's) in a write of
    // its own, ended a moment later: the opening waits for it as any job does
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &other), SQLITE_OK);
    // IMMEDIATE takes the write lock at once instead of at the first change, so the file is locked
    // before the server starts to open it.
    execSql(other, QStringLiteral("BEGIN IMMEDIATE"));
    execSql(other, QStringLiteral("UPDATE PayOrder SET Version = Version WHERE Id = 1"));
    // The commit comes from a second thread because the main one is held in the opening meanwhile.
    // Until the join, the connection is left to this thread.
    std::thread ends([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        execSql(other, QStringLiteral("COMMIT"));
    });
    // Declared outside the try so that it outlives it; it stays null when the opening throws.
    std::shared_ptr<StandInServer> server;
    // An exception leaving the test here would destroy a thread not yet joined, which ends the
    // whole program. Caught, it counts as a failure and the join still runs.
    try {
        server = StandInServer::open(file);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    // Joining before closing makes sure the commit is done with the connection.
    ends.join();
    sqlite3_close(other);
    if (server) {
        EXPECT_TRUE(creditsInWorkKept(server->database()));
    }
    // The handle goes before the release, and both before the temporary directory is removed at
    // the end of the test.
    server.reset();
    StandInServer::release(file);
}
