/*
 * Builds the demo data in a temporary file through the server, then checks it from two sides: a
 * query job sent in a logged-in session, and plain SQL on the server's own SQLite handle. The file
 * is then opened a second time to show that the data and the demo login survive. The first server
 * is released inside its block, so the second open starts from what is on disk.
 */
#include "ServerFixture.h"

#include <sqlite3.h>

using namespace qimserver;

TEST(DemoData, FullDemoDatabase) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("demo.sqlite"));
    {
        auto server = StandInServer::open(file);
        DemoOptions o;
        // Fixed, because the login date, the PARAM1 date and the direct count below must all name
        // this same day.
        o.operDate = QDate(2025, 12, 31);
        createDemoData(*server, o);
        const long long s = server->login(QStringLiteral("demo"), StandInServer::passwordDigest(QStringLiteral("demo")),
                                          10, QStringLiteral("2025-12-31"));
        // the unload list shape: ready orders of the date not yet in the archive
        const QString reply = server->processTransactJob(
            s, QStringLiteral("<EXCHQUERY action=\"runquery\" GUID=\"3F2C8A61-5B0E-4D27-9C1A-7E4B2D9F0A11\"><PARAMDATA "
                              "PARAM1=\"31.12.2025\" PARAM2=\"1\"/>"
                              "<PARAMTYPE TYPE1=\"0\" TYPE2=\"1\"/><![CDATA[Select Count(*) N, Sum(P.Amount) S, "
                              "Count(Distinct P.DispStatus_Id) K "
                              "From PayOrder P Join UserBudget Ub On Ub.Budget_Id = P.Budget_Id And Ub.Access_Mode > 0 "
                              "Left Join Exch_Document E On E.Exch_DocumentRef = P.Id And E.Exch_ClassRef = "
                              "P.DocumentClass_Id And E.Exch_Restore = 0 "
                              "Where P.Doc_Date = ? And Ub.SysUser_Id = ? And P.DocumentClass_Id = 13 And "
                              "P.DispStatus_Id = 16 And P.ExtStatus_Id = 0 "
                              "And E.Exch_Name Is Null]]></EXCHQUERY>"));
        // indexOf gives -1 when the attribute is absent, as in an error reply. Otherwise n + 3
        // steps over N=" and section reads the digits up to the closing quote.
        const qsizetype n = reply.indexOf(QLatin1String("N=\""));
        ASSERT_GT(n, 0) << reply.toStdString();
        EXPECT_GT(reply.mid(n + 3).section(QLatin1Char('"'), 0, 0).toInt(), 3500);
        // K counts distinct statuses, and the query admits status 16 alone, so it can only be 1
        // once rows are found.
        EXPECT_TRUE(reply.contains(QLatin1String("K=\"1\"")));
        sqlite3* db = server->database();
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db,
                           "select count(*), count(distinct DispStatus_Id) from PayOrder where DocumentClass_Id = 13 "
                           "and Doc_Date = '2025-12-31'",
                           -1, &st, nullptr);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(st, 0), 5000);
        EXPECT_EQ(sqlite3_column_int(st, 1), 5); // 16, 10, 7, 13, -1
        // Finalized before the release, since SQLite does not fully close a connection that still
        // has a prepared statement.
        sqlite3_finalize(st);
        StandInServer::release(file);
    }
    // reopening keeps the data (the schema statements are idempotent)
    auto again = StandInServer::open(file);
    EXPECT_GT(again->login(QStringLiteral("demo"), StandInServer::passwordDigest(QStringLiteral("demo")), 10,
                           QStringLiteral("2025-12-31")),
              0);
    StandInServer::release(file);
}
