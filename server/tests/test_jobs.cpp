/*
 * Drives the server through its job interface: a test logs in, sends XML jobs as text, compares
 * the reply text and often reads the same SQLite database directly to see what was stored. The
 * XmlDocTest cases need no server; they compare the special readers of XmlDoc with a whole libxml2
 * parse. Within a server test the order of jobs matters, because the version, status and archive
 * record left by one job are what the next job meets. The last test makes file syncs fail through
 * fsync and fdatasync defined here, which share one flag.
 */
#include "ServerFixture.h"
#include "server/XmlNode.h"
#include "protocol/QueryKinds.h"

#include <QCryptographicHash>

#include <atomic>
#include <string_view>
#include <cerrno>
#include <dlfcn.h>
#include <QElapsedTimer>
#include <sqlite3.h>

using namespace qimserver;

namespace {
// Builds a query job. params and types are ready attribute text, so the caller escapes the values.
// The SQL goes into CDATA, where "<" and "&" need no escaping but "]]>" would end the section
// early. For example, q("select 1 X") gives an EXCHQUERY element holding only the CDATA section
// with that text.
QString q(const char* sql, const QString& params = {}, const QString& types = {}, const char* action = "runquery",
          const char* guid = protocol::kQueryGuidRun) {
    QString s = QStringLiteral("<EXCHQUERY action=\"%1\" GUID=\"%2\">")
                    .arg(QString::fromLatin1(action), QString::fromLatin1(guid));
    // Without params both elements are left out, so types given alone would be dropped. The
    // two-argument arg fills both places in one pass, so a "%2" inside params stays as it is;
    // chained calls would replace it.
    if (!params.isEmpty()) s += QStringLiteral("<PARAMDATA %1/><PARAMTYPE %2/>").arg(params, types);
    return s + QStringLiteral("<![CDATA[%1]]></EXCHQUERY>").arg(QString::fromUtf8(sql));
}
// Reads the first column of the first row as an integer. It gives -999 when there is no row or the
// SQL does not compile: st is then null, which sqlite3_step rejects and sqlite3_finalize ignores.
// An SQL NULL reads as 0, so min(Id) over no rows gives 0 and not -999.
long long scalar(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    long long v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -999;
    sqlite3_finalize(st);
    return v;
}
} // namespace

TEST_F(ServerTest, LoginChecksTheDigestOfTheCp1251Password) {
    // "Пароль-ё1" in CP1251, MD5, upper-case hex.
    EXPECT_EQ(StandInServer::passwordDigest(QStringLiteral("Пароль-ё1")),
              QStringLiteral("ver3:") +
                  QString::fromLatin1(QCryptographicHash::hash(QByteArray("\xcf\xe0\xf0\xee\xeb\xfc-\xb8"
                                                                          "1"),
                                                               QCryptographicHash::Md5)
                                          .toHex()
                                          .toUpper()));
    const long long s =
        server->login(QStringLiteral("Иванова"), StandInServer::passwordDigest(QStringLiteral("Пароль-ё1")), 10,
                      QStringLiteral("2025-12-31"));
    EXPECT_GT(s, 0);
    // The reply names the user behind the session id, which shows that the id is tied to this
    // login and is not merely positive.
    EXPECT_TRUE(job(s, QStringLiteral("<EXCHVERSION action=\"version\"/>")).contains(QLatin1String("USER_ID=\"7\"")));
    // Expects the login to throw. ADD_FAILURE records a login that went through without leaving
    // the test, so the remaining cases still run. Only the start of the message is compared, which
    // holds the code.
    const auto refused = [&](const QString& user, const QString& pw, long long budget, const char* prefix) {
        try {
            server->login(user, StandInServer::passwordDigest(pw), budget, QStringLiteral("2025-12-31"));
            ADD_FAILURE() << user.toStdString();
        } catch (const ServerError& e) {
            EXPECT_TRUE(e.message().startsWith(QLatin1String(prefix))) << e.message().toStdString();
        }
    };
    // Differs from the right password only in the case of its first letter. The two letters are
    // different CP1251 bytes, so the digests differ. A wrong password and an unknown user get the
    // same code, QIM-0003.
    refused(QStringLiteral("Иванова"), QStringLiteral("пароль-ё1"), 10, "QIM-0003");
    refused(QStringLiteral("nobody2"), QString(), 0, "QIM-0003");
    refused(QStringLiteral("Иванова"), QStringLiteral("Пароль-ё1"), 11, "QIM-0004"); // budget not granted
    // Name and password are those loginDemo-style logins use with budget 10, so the budget number
    // 99 alone causes the refusal, with the same code as a budget not granted.
    refused(QStringLiteral("demo"), QStringLiteral("demo"), 99, "QIM-0004");
}

// The session of "nobody" is opened with the digest of an empty password and budget 0. It may read
// the PUBLIC lists, while a query is refused with 403.
TEST_F(ServerTest, AnonymousSessionReadsOnlyPublicLists) {
    const long long s = server->login(QStringLiteral("nobody"), StandInServer::passwordDigest(QString()), 0,
                                      QStringLiteral("2025-12-31T10:00:00.000"));
    EXPECT_EQ(job(s, QStringLiteral("<PUBLIC action=\"get_finyears\"/>")),
              QStringLiteral("<PUBLIC><FINYEAR YEAR=\"2024\"/><FINYEAR YEAR=\"2025\"/></PUBLIC>"));
    EXPECT_EQ(
        job(s, QStringLiteral("<PUBLIC action=\"budgetlist\" FINYEAR=\"2025\"/>")),
        QStringLiteral("<PUBLIC><BUDGET ID=\"10\" CAPTION=\"Областной бюджет\" CURDATE=\"2025-12-31\"/>"
                       "<BUDGET ID=\"11\" CAPTION=\"Бюджет города Бердска\" PARENT_ID=\"10\" CURDATE=\"2025-12-31\"/>"
                       "<BUDGET ID=\"12\" CAPTION=\"Бюджет Искитимского района\" PARENT_ID=\"10\" "
                       "CURDATE=\"2025-12-31\"/></PUBLIC>"));
    // A refused job is an ordinary reply that starts with "error\r\n" and leaves the session open,
    // as the logout below shows. A job sent in a closed session throws ServerError instead.
    EXPECT_TRUE(job(s, q("select 1 X")).startsWith(QLatin1String("error\r\n<ERROR code=\"403\">")));
    server->logout(s);
    EXPECT_THROW(job(s, QStringLiteral("<PUBLIC action=\"get_finyears\"/>")), ServerError);
    try {
        // A second logout throws as well, with QIM-0008, so closing a session twice is not
        // silently accepted.
        server->logout(s);
        ADD_FAILURE();
    } catch (const ServerError& e) { EXPECT_TRUE(e.message().startsWith(QLatin1String("QIM-0008"))); }
}

// ExchSession records each session with its state and, once it is closed,
// the number of jobs it sent; a closed session sends nothing more.
TEST_F(ServerTest, SessionsAreRecordedWithTheirJobCount) {
    // Two sessions of the same user are open at once, to show that the jobs of one are not counted
    // for the other.
    const long long a = loginDemo();
    const long long b = loginDemo();
    // Reads State and Job_Count of one session. The pair {-1, -1} stands for a session with no
    // record, which cannot be mistaken for a closed one without jobs, {0, 0}.
    const auto row = [&](long long id) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(server->database(), "SELECT State, Job_Count FROM ExchSession WHERE Id = ?", -1, &st,
                           nullptr);
        sqlite3_bind_int64(st, 1, id);
        std::pair<long long, long long> r{-1, -1};
        if (sqlite3_step(st) == SQLITE_ROW) r = {sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1)};
        sqlite3_finalize(st);
        return r;
    };
    // State 1 is an open session. After three jobs and a logout the same row must read {0, 3}.
    EXPECT_EQ(row(a), std::make_pair(1LL, 0LL));
    for (int i = 0; i < 3; ++i) job(a, QStringLiteral("<EXCHVERSION action=\"version\"/>"));
    job(b, QStringLiteral("<EXCHVERSION action=\"version\"/>"));
    server->logout(a);
    EXPECT_EQ(row(a), std::make_pair(0LL, 3LL));
    EXPECT_TRUE(server->sessionOpen(b));
    // Closes the session still open without a logout of its own. Its count must be written as
    // well: b sent one job, so its row becomes {0, 1}.
    server->closeSessions();
    EXPECT_EQ(row(b), std::make_pair(0LL, 1LL));
    for (long long s : {a, b}) {
        EXPECT_FALSE(server->sessionOpen(s));
        EXPECT_THROW(job(s, QStringLiteral("<EXCHVERSION action=\"version\"/>")), ServerError);
    }
}

// A query job is accepted only when its GUID belongs to its action. The checks go from accepted
// kinds to a wrong GUID, failing SQL, text that is not XML and an unknown root element, which are
// told apart by their codes.
TEST_F(ServerTest, QueryKindsAndGuids) {
    const long long s = loginDemo();
    // The columns are selected as Id and Caption but come back as ID and CAPTION: attribute names
    // in the reply are upper case.
    EXPECT_EQ(job(s, q("Select Id, Caption From Budget Where Id = ?", "PARAM1=\"10\"", "TYPE1=\"2\"")),
              QStringLiteral("<EXCHQUERY><ROW ID=\"10\" CAPTION=\"Областной бюджет\"/></EXCHQUERY>"));
    // parameter elements in the other order and a runqueryex row limit
    const QString ex =
        QStringLiteral(
            "<EXCHQUERY action=\"runqueryex\" GUID=\"%1\"><PARAMDATAEX ROWCOUNT=\"2\" FIELDS=\"1\" FIELD1=\"ID\"/>"
            "<PARAMTYPE TYPE1=\"1\"/><PARAMDATA PARAM1=\"10\"/><![CDATA[select Id from PayOrder where Budget_Id = ? "
            "order by Id]]></EXCHQUERY>")
            .arg(QString::fromLatin1(protocol::kQueryGuidRunEx));
    // Counts the row elements; the space after "<ROW" ends the name. Budget 10 has more orders
    // than that, so it is ROWCOUNT="2" that stops the list.
    EXPECT_EQ(job(s, ex).count(QLatin1String("<ROW ")), 2);
    EXPECT_TRUE(job(s, q("select 1 X", {}, {}, "runquerypack", protocol::kQueryGuidRunPack))
                    .contains(QLatin1String("X=\"1\"")));
    EXPECT_TRUE(job(s, q("select 1 X", {}, {}, "runqueryzip", protocol::kQueryGuidRunZip))
                    .startsWith(QLatin1String("<EXCHQUERY action=\"runqueryzip\"><![CDATA[0X~~")));
    // Well formed and with sound SQL, but a runquery job carrying the GUID of runqueryzip, so the
    // mismatch alone brings the 405.
    const QString wrongGuid = job(s, q("select 1 X", {}, {}, "runquery", protocol::kQueryGuidRunZip));
    EXPECT_TRUE(wrongGuid.startsWith(QLatin1String("error\r\n<ERROR code=\"405\"><MESSAGE><![CDATA[QIM-0405 ")))
        << wrongGuid.toStdString();
    const QString sqlError = job(s, q("select nope from Budget"));
    EXPECT_TRUE(sqlError.contains(QLatin1String("QIM-0100"))) << sqlError.toStdString();
    // The SQL that failed comes back word for word in ALTERMSG, next to the message, so the reply
    // itself shows which statement was meant.
    EXPECT_TRUE(sqlError.contains(QLatin1String("<ALTERMSG><![CDATA[select nope from Budget]]></ALTERMSG>")));
    // Text that cannot be parsed is QIM-0400; a well-formed job whose root no handler knows is
    // QIM-0404.
    EXPECT_TRUE(job(s, QStringLiteral("not xml")).contains(QLatin1String("QIM-0400")));
    EXPECT_TRUE(job(s, QStringLiteral("<WHATEVER/>")).contains(QLatin1String("QIM-0404")));
}

// Access comes from two tables that the test fills directly. The inserted row gives class 75 mode
// 1, while class 13, for which no row is added here, answers mode 3.
TEST_F(ServerTest, AccessJobs) {
    const long long s = loginDemo();
    server->exec(QStringLiteral("INSERT INTO DocClassAccess VALUES (1, 75, 1)"));
    server->exec(QStringLiteral("INSERT INTO DocActionRule VALUES (13, 16, 'spawn_finish', 0)"));
    EXPECT_EQ(job(s, QStringLiteral("<EXCHACCESS action=\"documentaccessmode\" DOCUMENTCLASS_ID=\"13\"/>")),
              QStringLiteral("<EXCHACCESS ACCESSMODE=\"3\"/>"));
    EXPECT_EQ(job(s, QStringLiteral("<EXCHACCESS action=\"documentaccessmode\" DOCUMENTCLASS_ID=\"75\"/>")),
              QStringLiteral("<EXCHACCESS ACCESSMODE=\"1\"/>"));
    // The inserted rule is for class 13, status 16 and spawn_finish, and turns just that action
    // off. The delete asked next has the same class and status but no rule added here, and is
    // allowed.
    EXPECT_EQ(job(s, QStringLiteral("<EXCHACCESS action=\"documentaction\" DOCUMENTCLASS_ID=\"13\" "
                                    "ACTION=\"spawn_finish\" STATUS=\"16\"/>")),
              QStringLiteral("<EXCHACCESS ACTIONSTATE=\"false\"/>"));
    EXPECT_EQ(
        job(s, QStringLiteral(
                   "<EXCHACCESS action=\"documentaction\" DOCUMENTCLASS_ID=\"13\" ACTION=\"delete\" STATUS=\"16\"/>")),
        QStringLiteral("<EXCHACCESS ACTIONSTATE=\"true\"/>"));
}

// Follows one order through its statuses: 16, then 10 after spawn_finish and user_commit, then 16
// again once the attachment is cancelled. The jobs must run in this order, because each VERSION
// sent depends on the jobs before it.
TEST_F(ServerTest, DocumentProceduresFollowTheStateMachine) {
    const long long s = loginDemo();
    sqlite3* db = server->database();
    const long long id = scalar(
        db, "select min(Id) from PayOrder where DocumentClass_Id = 13 and DispStatus_Id = 16 and Budget_Id = 10");
    const QString ids = QString::number(id);
    // The order is still at version 1, so a job that claims version 2 is refused with QIM-0201. It
    // must leave the order untouched, or the same job with version 1 just below would fail.
    EXPECT_TRUE(job(s, QStringLiteral("<DOCUMENT action=\"spawn_finish\" class=\"13\" ID=\"%1\" VERSION=\"2\" "
                                      "BANK_DATE=\"2025-12-31\" CARRY_DATE=\"2025-12-31\" SYSTEM_FLAG=\"1\"/>")
                           .arg(ids))
                    .contains(QLatin1String("QIM-0201")));
    const QString spawned =
        job(s, QStringLiteral("<DOCUMENT action=\"spawn_finish\" class=\"13\" ID=\"%1\" VERSION=\"1\" "
                              "BANK_DATE=\"2025-12-31\" CARRY_DATE=\"2025-12-31\" SYSTEM_FLAG=\"1\"/>")
                   .arg(ids));
    ASSERT_TRUE(spawned.startsWith(QLatin1String("<DOCUMENT ID=\""))) << spawned.toStdString();
    // the attachment query of the load window finds it
    const QString att =
        job(s, q("Select L.Id, L.Version From PayOrder P Left Join Document D On D.Parent_Id = P.Document_Id And "
                 "D.DispStatus_Id > -1 "
                 "Left Join PayOrder L On L.Document_Id = D.Id And L.DocumentClass_Id = 5 Where P.Id = ?",
                 QStringLiteral("PARAM1=\"%1\"").arg(ids), "TYPE1=\"2\""));
    // The left joins return a row for the order even when it has no attachment, so finding a row
    // would prove nothing. VERSION is read from the attached document and is there only if one was
    // made.
    EXPECT_TRUE(att.contains(QLatin1String("VERSION=\"1\""))) << att.toStdString();
    // The order is now at version 2: the spawn_finish above raised it from 1, so the number
    // refused earlier is the right one here.
    EXPECT_TRUE(
        job(s, QStringLiteral("<DOCUMENT action=\"user_commit\" class=\"13\" ID=\"%1\" VERSION=\"2\"/>").arg(ids))
            .startsWith(QLatin1String("<DOCUMENT")));
    EXPECT_EQ(scalar(db, QStringLiteral("select DispStatus_Id from PayOrder where Id = %1").arg(id).toUtf8()), 10);
    // cancel the attachment: the order is back to 16
    const long long lid =
        scalar(db, QStringLiteral("select L.Id from PayOrder P join Document D on D.Parent_Id = P.Document_Id join "
                                  "PayOrder L on L.Document_Id = D.Id where P.Id = %1")
                       .arg(id)
                       .toUtf8());
    // The cancel names only the attachment, by its class 5 and its own id and version 1. The order
    // is not mentioned, yet the check below finds its status moved back from 10 to 16.
    EXPECT_TRUE(job(s, QStringLiteral("<DOCUMENT action=\"cancel\" class=\"5\" ID=\"%1\" VERSION=\"1\"/>").arg(lid))
                    .startsWith(QLatin1String("<DOCUMENT")));
    EXPECT_EQ(scalar(db, QStringLiteral("select DispStatus_Id from PayOrder where Id = %1").arg(id).toUtf8()), 16);
    // insert with unknown column is refused, with known columns accepted
    EXPECT_TRUE(job(s, QStringLiteral("<DOCUMENT action=\"insert\" class=\"24\" Amount=\"5.10\" \"x=\"1\"/>"))
                    .contains(QLatin1String("QIM-0400")));
    EXPECT_TRUE(job(s, QStringLiteral("<DOCUMENT action=\"insert\" class=\"24\" Amount=\"5.10\" Nope=\"1\"/>"))
                    .contains(QLatin1String("QIM-0400")));
    // The amount has a decimal comma and the date is in day.month.year form; they must be stored
    // as 5.1 and 2025-12-31. The description closes a quote and goes on as SQL, and has to be
    // stored as plain text: the count that follows still finds the table.
    const QString ins =
        job(s, QStringLiteral("<DOCUMENT action=\"insert\" class=\"24\" Amount=\"5,10\" Doc_Date=\"31.12.2025\" "
                              "Description=\"x'); drop table PayOrder; --\" SYSTEM_FLAG=\"1\"/>"));
    ASSERT_TRUE(ins.startsWith(QLatin1String("<DOCUMENT ID=\""))) << ins.toStdString();
    EXPECT_EQ(scalar(db, "select count(*) from PayOrder where DocumentClass_Id = 24 and Amount = 5.1 and Doc_Date = "
                         "'2025-12-31' and DispStatus_Id = 9"),
              1);
}

// An insert with UNIQUE_BY makes a document only when no live one of its
// class holds the same values in those fields: money to the kopeck, dates
// as dates, an empty text as none; the reply then names the one there is.
// A document deleted since does not count, nor does one that differs in a
// named field.
TEST_F(ServerTest, AnInsertUniqueByFieldsRefusesATwin) {
    const long long s = loginDemo();
    sqlite3* db = server->database();
    // UNIQUE_BY lists the fields with and without a space after the comma, and both forms must be
    // understood. Pay_Account is in the list although the first insert does not give it, so a
    // missing value takes part in the comparison too. The third place takes further attributes.
    const QString credit = QStringLiteral(
        "<DOCUMENT action=\"insert\" class=\"24\" Doc_Number=\"702\" Rec_Account=\"03000000001\" Doc_Date=\"%1\" "
        "Amount=\"%2\"%3 UNIQUE_BY=\"Doc_Number, Rec_Account,Doc_Date,Pay_Account,Amount\"/>");
    const QString first = job(s, credit.arg(QStringLiteral("2026-12-16"), QStringLiteral("1002.00"), QString()));
    ASSERT_TRUE(first.startsWith(QLatin1String("<DOCUMENT ID=\""))) << first.toStdString();
    EXPECT_FALSE(first.contains(QLatin1String("EXISTS")));
    // Takes what stands between the first two quotes: from <DOCUMENT ID="17" it gives 17. The
    // assertion above makes sure that the reply begins with that attribute.
    const QString id = first.section(u'"', 1, 1);
    // twin tells whether the insert must be answered with the first document instead of making a
    // new one. "another way of writing" gives 16.12.2026, 1002,0 and an empty Pay_Account, which
    // equal 2026-12-16, 1002.00 and no Pay_Account once read as date, money and text.
    const struct {
        const char* name;
        QString date, amount, more;
        bool twin;
    } cases[] = {
        {"the same", QStringLiteral("2026-12-16"), QStringLiteral("1002.00"), QString(), true},
        {"another way of writing", QStringLiteral("16.12.2026"), QStringLiteral("1002,0"), QStringLiteral(" Pay_Account=\"\""), true},
        {"another amount", QStringLiteral("2026-12-16"), QStringLiteral("1002.01"), QString(), false},
        {"another payer", QStringLiteral("2026-12-16"), QStringLiteral("1002.00"), QStringLiteral(" Pay_Account=\"1\""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted afresh in each round, because the cases that are not twins leave a new document
        // behind. Those differ from the first in amount or payer, so they do not turn a later case
        // into a twin.
        const long long before = scalar(db, "select count(*) from PayOrder where DocumentClass_Id = 24");
        const QString reply = job(s, credit.arg(c.date, c.amount, c.more));
        // For a twin the reply must name the first document with EXISTS="1". For the others this
        // text must be absent, which the comparison with c.twin checks in the same line.
        EXPECT_EQ(reply.contains(QStringLiteral("ID=\"%1\" VERSION=\"1\" EXISTS=\"1\"").arg(id)), c.twin) << reply.toStdString();
        EXPECT_EQ(scalar(db, "select count(*) from PayOrder where DocumentClass_Id = 24"), before + (c.twin ? 0 : 1));
    }
    // a deleted one does not count; a field the table lacks is refused
    EXPECT_TRUE(job(s, QStringLiteral("<DOCUMENT action=\"delete\" class=\"24\" ID=\"%1\" VERSION=\"1\"/>").arg(id))
                    .startsWith(QLatin1String("<DOCUMENT")));
    // The first document is deleted by now. The two live ones made by the loop have amount 1002.01
    // or payer "1", so nothing matches and a new document is made.
    EXPECT_FALSE(job(s, credit.arg(QStringLiteral("2026-12-16"), QStringLiteral("1002.00"), QString())).contains(QLatin1String("EXISTS")));
    EXPECT_TRUE(job(s, QStringLiteral("<DOCUMENT action=\"insert\" class=\"24\" Amount=\"1\" UNIQUE_BY=\"Nope\"/>"))
                    .contains(QLatin1String("QIM-0400")));
}

// Runs three parts in one session: reserving document numbers, reading a system parameter, and
// recording and restoring packets in the archive. The archive part cleans up after two of its
// steps by hand, because later counts take in the whole PP format.
TEST_F(ServerTest, NumberingSysParamAndArchive) {
    const long long s = loginDemo();
    sqlite3* db = server->database();
    const QString num = QStringLiteral(
        "<EXCHPDNUMBERINFO action=\"getData\" BUDGET=\"10\" OPER_DATE=\"2025-12-31\" FORMAT=\"PP\" DOC_COUNT=\"%1\"/>");
    // Numbers are reserved when asked for. The first call takes 3 numbers, 1 to 3, so the second
    // starts at 4, and PORTION goes up by one with each request.
    EXPECT_EQ(job(s, num.arg(3)), QStringLiteral("<EXCHPDNUMBERINFO PORTION=\"1\" START_DOC_NUMBER=\"1\"/>"));
    EXPECT_EQ(job(s, num.arg(2)), QStringLiteral("<EXCHPDNUMBERINFO PORTION=\"2\" START_DOC_NUMBER=\"4\"/>"));

    const QString ref = QStringLiteral(
        "<REFERENCE ref_name=\"SYSPARAM\" action=\"load\"><SYSPARAM NAME=\"exchange_packet_number.100\"/></REFERENCE>");
    // A parameter that does not exist gives an empty list and not an error. The same job is sent
    // again after the insert and then returns the value.
    EXPECT_EQ(job(s, ref), QStringLiteral("<REFERENCE></REFERENCE>"));
    server->exec(QStringLiteral("INSERT INTO SysParam VALUES ('exchange_packet_number.100', "
                                "'EXCH_PACKET=5,EXCH_NUMBER=1,EXCH_NUMBER_END=999')"));
    EXPECT_EQ(job(s, ref), QStringLiteral("<REFERENCE><SYSPARAM "
                                          "NAME=\"exchange_packet_number.100\">EXCH_PACKET=5,EXCH_NUMBER=1,EXCH_NUMBER_"
                                          "END=999</SYSPARAM></REFERENCE>"));

    const long long a =
        scalar(db, "select min(Id) from PayOrder where DispStatus_Id = 16 and ExtStatus_Id = 0 and Budget_Id = 10");
    const long long b = scalar(
        db,
        QStringLiteral(
            "select min(Id) from PayOrder where DispStatus_Id = 16 and ExtStatus_Id = 0 and Budget_Id = 10 and Id > %1")
            .arg(a)
            .toUtf8());
    // Two orders go into packet 1. The ROW nested in the first one is data of that row and no
    // document of its own, so COUNT stays 2.
    const QString move =
        QStringLiteral(
            "<EXCHARHIV action=\"move\" COUNT=\"2\" EXCH_NAME=\"PP\" EXCH_DATE=\"2025-12-31\" EXCH_BUDGET=\"10\" "
            "EXCH_PACKET=\"1\">"
            "<ROW ID=\"%1\" EXCH_DOCUMENTREF=\"%1\" EXCH_CLASSREF=\"13\" EXCH_NUMBER=\"1\"><ROW X=\"1\"/></ROW>"
            "<ROW ID=\"%2\" EXCH_DOCUMENTREF=\"%2\" EXCH_CLASSREF=\"13\" EXCH_NUMBER=\"2\"/></EXCHARHIV>")
            .arg(a)
            .arg(b);
    // the answer names the packet by all the job named it by
    const QString answered = QStringLiteral("<EXCHARHIV action=\"move\" EXCH_NAME=\"PP\" EXCH_DATE=\"2025-12-31\" "
                                            "EXCH_BUDGET=\"10\" EXCH_PACKET=\"1\" COUNT=\"2\"/>");
    EXPECT_EQ(job(s, move), answered);
    // recorded again (a run killed after the record sends the packet anew): said recorded, kept once
    EXPECT_EQ(job(s, move), answered);
    // The copy is changed and move itself is kept, since replace works in place. The same two
    // documents under packet number 2 are refused, because they are already recorded in packet 1.
    EXPECT_TRUE(job(s, QString(move).replace(QLatin1String("EXCH_PACKET=\"1\""), QLatin1String("EXCH_PACKET=\"2\"")))
                    .contains(QLatin1String("QIM-0302")));
    // a packet number the day's archive holds for other documents is
    // refused (a second "packet 1"); a row sent twice is recorded and
    // counted once
    const long long c = scalar(
        db, QStringLiteral("select min(Id) from PayOrder where DispStatus_Id = 16 and ExtStatus_Id = 0 and "
                           "Budget_Id = 10 and Id > %1")
                .arg(b)
                .toUtf8());
    const QString other = QStringLiteral("<EXCHARHIV action=\"move\" EXCH_NAME=\"PP\" EXCH_DATE=\"2025-12-31\" "
                                         "EXCH_PACKET=\"%1\">%2</EXCHARHIV>");
    const QString rowC = QStringLiteral("<ROW EXCH_DOCUMENTREF=\"%1\" EXCH_CLASSREF=\"13\" EXCH_NUMBER=\"3\"/>").arg(c);
    // Packet 1 of this format, day and budget holds a and b, so a different document c cannot be
    // added to it under the same number.
    const QString held = job(s, other.arg(1).arg(rowC));
    EXPECT_TRUE(held.contains(QLatin1String("QIM-0304"))) << held.toStdString();
    // numbering is per budget: another budget's packet 1 of that day is
    // another packet, recorded beside it
    const long long d = scalar(
        db, "select min(Id) from PayOrder where DispStatus_Id = 16 and ExtStatus_Id = 0 and Budget_Id = 11");
    ASSERT_GT(d, 0);
    const QString rowD = QStringLiteral("<ROW EXCH_DOCUMENTREF=\"%1\" EXCH_CLASSREF=\"13\" EXCH_NUMBER=\"1\"/>").arg(d);
    // This job names no EXCH_BUDGET, so what sets it apart from the refused one is the budget of
    // the document itself, 11 and not 10. The answer leaves the budget out as the job did.
    EXPECT_EQ(job(s, other.arg(1).arg(rowD)),
              QStringLiteral("<EXCHARHIV action=\"move\" EXCH_NAME=\"PP\" EXCH_DATE=\"2025-12-31\" EXCH_PACKET=\"1\" "
                             "COUNT=\"1\"/>"));
    // Takes the record of d out again, both the archive row and the status on the order. Otherwise
    // the count of PP records further down would be 3 and not 2.
    server->exec(QStringLiteral("DELETE FROM Exch_Document WHERE Exch_DocumentRef = %1").arg(d));
    server->exec(QStringLiteral("UPDATE PayOrder SET ExtStatus_Id = 0 WHERE Id = %1").arg(d));
    // The same row stands twice in the packet. COUNT answers 1, and the query below finds a single
    // archive row for packet 2.
    EXPECT_EQ(job(s, other.arg(2).arg(rowC + rowC)),
              QStringLiteral("<EXCHARHIV action=\"move\" EXCH_NAME=\"PP\" EXCH_DATE=\"2025-12-31\" EXCH_PACKET=\"2\" "
                             "COUNT=\"1\"/>"));
    EXPECT_EQ(scalar(db, "select count(*) from Exch_Document where Exch_Name = 'PP' and Exch_Packet = 2"), 1);
    server->exec(QStringLiteral("DELETE FROM Exch_Document WHERE Exch_Packet = 2"));
    server->exec(QStringLiteral("UPDATE PayOrder SET ExtStatus_Id = 0 WHERE Id = %1").arg(c));
    // A recorded document has ExtStatus_Id 1, which takes it out of the ready orders, whose
    // queries ask for 0.
    EXPECT_EQ(scalar(db, QStringLiteral("select ExtStatus_Id from PayOrder where Id = %1").arg(a).toUtf8()), 1);
    // Only a and b are left in the archive: c was refused for packet 1, and its record in packet 2
    // was deleted above, like that of d.
    EXPECT_EQ(scalar(db, "select count(*) from Exch_Document where Exch_Name = 'PP' and Exch_Restore = 0"), 2);

    EXPECT_EQ(job(s, QStringLiteral("<EXCHARHIV action=\"rest\"><ROW EXCH_DOCUMENTREF=\"%1\" EXCH_CLASSREF=\"13\" "
                                    "VERSION=\"1\"/></EXCHARHIV>")
                         .arg(a)),
              QStringLiteral("<EXCHARHIV action=\"rest\" COUNT=\"1\"/>"));
    // A restore makes the order ready again, but the archive row is kept and marked with
    // Exch_Restore = 1, so the history stays readable.
    EXPECT_EQ(scalar(db, QStringLiteral("select ExtStatus_Id from PayOrder where Id = %1").arg(a).toUtf8()), 0);
    EXPECT_EQ(
        scalar(db,
               QStringLiteral("select Exch_Restore from Exch_Document where Exch_DocumentRef = %1").arg(a).toUtf8()),
        1);
    // the archive list with the user macro
    const QString list =
        job(s, q("Select E.Exch_Packet, {_SELECT_SYSUSER_REALNAME,E.Exch_Create_UserRef} Author From Exch_Document E "
                 "Where E.Exch_Name = ? And E.Exch_Date = ? Group By E.Exch_Packet, E.Exch_Create_UserRef",
                 "PARAM1=\"PP\" PARAM2=\"31.12.2025\"", "TYPE1=\"1\" TYPE2=\"0\""));
    // The query does not look at Exch_Restore, so the restored row of a still counts. Both rows
    // share packet and author and fall into one group. The server replaces the macro in braces
    // with the user's real name, and the date given as 31.12.2025 matches the record made for
    // 2025-12-31.
    EXPECT_EQ(list, QStringLiteral("<EXCHQUERY><ROW EXCH_PACKET=\"1\" AUTHOR=\"Демо Пользователь\"/></EXCHQUERY>"));
}

// A job parsed with only some attributes of its rows kept: the other
// elements stay whole, values are decoded, and bad text fails as before.
TEST(XmlDocTest, RowsKeepOnlyTheNamedAttributes) {
    const QByteArray text = "<EXCHARHIV A=\"1\" EXCH_NUMBER=\"9\"><ROW X=\"&lt;x&gt;\" EXCH_NUMBER=\"1\" Y=\"2\" "
                            "EXCH_DOCUMENTREF=\"a&amp;b\"><ROW Z=\"3\"/></ROW><OTHER X=\"4\"/></EXCHARHIV>";
    QString error;
    const auto doc = XmlDoc::parse(text, "ROW", {"EXCH_DOCUMENTREF", "EXCH_NUMBER"}, &error);
    ASSERT_TRUE(doc) << error.toStdString();
    const XmlElem root = doc->root();
    // The root is no ROW, so it keeps both attributes, A included, although A is not in the list
    // of names.
    EXPECT_EQ(root.attrs().size(), 2u);
    const std::vector<XmlElem> rows = root.children();
    ASSERT_EQ(rows.size(), 2u);
    // The kept attributes stand in the order of the text, not in that of the list. The nested ROW
    // is pruned by the same rule and loses Z. xml() escapes the value again, while attr() gives it
    // decoded as a&b.
    EXPECT_EQ(rows[0].xml(), QStringLiteral("<ROW EXCH_NUMBER=\"1\" EXCH_DOCUMENTREF=\"a&amp;b\"><ROW/></ROW>"));
    EXPECT_EQ(rows[0].attr("EXCH_DOCUMENTREF"), QStringLiteral("a&b"));
    EXPECT_EQ(rows[1].xml(), QStringLiteral("<OTHER X=\"4\"/>"));

    // A wrong end tag, an empty text and a repeated attribute. In the last one X is not among the
    // kept names, so dropping it unread would hide the error; the pruned parse must still refuse
    // it.
    for (const char* bad : {"<EXCHARHIV><ROW EXCH_NUMBER=\"1\"></EXCHARHIV>", "", "<ROW X=\"1\" X=\"2\"/>"}) {
        QString whole, pruned;
        EXPECT_FALSE(XmlDoc::parse(QByteArray(bad), &whole)) << bad;
        EXPECT_FALSE(XmlDoc::parse(QByteArray(bad), "ROW", {"EXCH_NUMBER"}, &pruned)) << bad;
        // The reason must match as well, since it is passed on in the error reply for a job.
        EXPECT_EQ(pruned, whole) << bad;
    }
    // The reason is the text's own, not one left by an earlier parse.
    QString reason;
    // libxml2 remembers its last error until it is reset. The first broken text above names
    // EXCHARHIV in its mismatch, so that name appearing here would come from an old parse.
    EXPECT_FALSE(XmlDoc::parse(QByteArray(), &reason));
    EXPECT_FALSE(reason.contains(QLatin1String("EXCHARHIV"))) << reason.toStdString();
}

// Elements of many attributes read aside from libxml2 give the attributes
// libxml2 gives, and a text either parser refuses is refused alike.
TEST(XmlDocTest, WideElementsReadAsTheWholeParseReadsThem) {
    // Names the elements whose attributes are taken out and read separately. The other elements
    // stay with libxml2.
    const std::vector<const char*> wide = {"PARAMDATA", "PARAMTYPE"};
    // Turns a document into one line for each element, such as PARAMDATA:PARAM1=1|, so that two
    // trees can be compared in one step and a difference shows where it is.
    const auto attrsOf = [](const XmlDoc& d) {
        QStringList r;
        std::vector<XmlElem> todo{d.root()};
        while (!todo.empty()) {
            const XmlElem e = todo.back();
            todo.pop_back();
            QString line = e.name() + u':';
            for (const auto& [n, v] : e.attrs()) line += n + u'=' + v + u'|';
            r << line;
            const auto c = e.children();
            // The children are pushed in reverse, so the first child is on top of the stack and is
            // taken next. This gives document order without recursion.
            todo.insert(todo.end(), c.rbegin(), c.rend());
        }
        return r;
    };
    // These texts test where values start and end and how they are decoded: both quote kinds,
    // spaces around "=", character references, line breaks turned into spaces, and ">" inside a
    // value. Tags that merely look like PARAMDATA stand inside a comment, a CDATA section and a
    // processing instruction and must not be taken for elements.
    const char* good[] = {
        "<Q><PARAMDATA PARAM1=\"a&lt;&gt;&amp;&quot;&apos;b\" PARAM2='x\"y' PARAM3=\"&#1078;&#x416;&#9;&#10;\"/>"
        "<PARAMTYPE TYPE1 = \"1\"\tTYPE2=\"2\"\r\nTYPE3=\"0\"></PARAMTYPE></Q>",
        "<Q><PARAMDATA P=\"line\r\nend\ttab\rcr\nlf\" R=\"a>b\" S=\"\" T=\"Жёлтый €\"/></Q>",
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><!-- <PARAMDATA X=\"1\"/> --><Q>"
        "<![CDATA[<PARAMDATA Y=\"2\"/>]]><?pi <PARAMDATA Z=\"3\"/>?><PARAMDATA/><PARAMDATA A=\"1\"/></Q>",
        // prefixed names and namespaces are left to libxml2
        "<Q xmlns:p=\"urn:x\"><p:PARAMDATA A=\"1\"/><PARAMDATA p:B=\"2\" C=\"3\"/><PARAMDATA xmlns=\"urn:y\" D=\"4\"/>"
        "<PARAMDATA_X E=\"5\"/><PARAMDATA F=\"&#x1F600;\" G=\"7\"/></Q>",
        "<MULTIBUDGET BUDGET_ID=\"1\"><EXCHQUERY><PARAMDATA PARAM1=\"1\"><X/></PARAMDATA></EXCHQUERY></MULTIBUDGET>",
    };
    for (const char* text : good) {
        QString error;
        const auto whole = XmlDoc::parse(QByteArray(text), &error);
        ASSERT_TRUE(whole) << text << error.toStdString();
        const auto aside = XmlDoc::parseWide(QByteArray(text), wide, &error);
        ASSERT_TRUE(aside) << text << error.toStdString();
        EXPECT_EQ(attrsOf(*aside), attrsOf(*whole)) << text;
    }
    // and they were read aside indeed: the tree holds none of them
    const auto doc = XmlDoc::parseWide(QByteArray(good[0]), wide);
    ASSERT_TRUE(doc);
    // xml() shows the tree itself, where the attributes are missing, while attr() still finds
    // them. Without this check the loop above would pass even if parseWide always left the work to
    // libxml2.
    EXPECT_EQ(doc->root().firstChild("PARAMDATA").xml(), QStringLiteral("<PARAMDATA/>"));
    EXPECT_EQ(doc->root().firstChild("PARAMDATA").attr("PARAM2"), QStringLiteral("x\"y"));
    // Faults in the values read aside, such as repeated names, a bare "<", bad references and
    // broken UTF-8, stand next to faults elsewhere in the text. Once values are cut out libxml2 no
    // longer sees them, so parseWide has to notice those faults itself.
    const char* bad[] = {
        "<Q><PARAMDATA A=\"1\" A=\"2\"/></Q>",
        "<Q><PARAMDATA A=\"1<\"/></Q>",
        "<Q><PARAMDATA A=\"&nbsp;\"/></Q>",
        "<Q><PARAMDATA A=\"&#0;\"/></Q>",
        "<Q><PARAMDATA A=\"&#xD800;\"/></Q>",
        "<Q><PARAMDATA A=\"&#65\"/></Q>",
        "<Q><PARAMDATA A=\"a\x01\"/></Q>",
        "<Q><PARAMDATA A=\"\xC3\"/></Q>",
        "<Q><PARAMDATA A=\"\xEF\xBF\xBF\"/></Q>",
        "<Q><PARAMDATA A=\"1\"B=\"2\"/></Q>",
        "<Q><PARAMDATA A=1/></Q>",
        "<Q><PARAMDATA A=\"1/></Q>",
        "<Q><PARAMDATA A=\"1\"></Q>",
        "<Q><PARAMDATA A=\"1\"/><PARAMDATA B=\"2\" B=\"3\"/></Q>",
        "<Q><PARAMDATA A=\"1\"/></Q><PARAMDATA/>",
        "<!DOCTYPE Q [<!ENTITY e \"x\">]><Q><PARAMDATA A=\"&e;\" A=\"\"/></Q>",
        // the cut-out values once changed where libxml2 gave up, and so its reason
        "<Q a=\"x<?pi\"><PARAMDATA B=\"?>\"/></Q>",
        "<Q><x a=\"<?m e\"/><PARAMDATA A=\"?>\"/></Q>",
    };
    for (const char* text : bad) {
        QString whole, aside;
        EXPECT_FALSE(XmlDoc::parse(QByteArray(text), &whole)) << text;
        EXPECT_FALSE(XmlDoc::parseWide(QByteArray(text), wide, &aside)) << text;
        // Equal reasons are required, not just two refusals, so that a client gets the same
        // message whichever way its job was read.
        EXPECT_EQ(aside, whole) << text;
    }
}

namespace {
// Everything the job handlers can read of a tree, in document order.
QStringList viewOf(const XmlElem& root) {
    // Walks the tree as attrsOf does in the test above, and adds the text of each element, since
    // the SQL of a query job is carried there.
    QStringList r;
    std::vector<XmlElem> todo{root};
    while (!todo.empty()) {
        const XmlElem e = todo.back();
        todo.pop_back();
        QString line = e.name() + u':';
        for (const auto& [n, v] : e.attrs()) line += n + u'=' + v + u'|';
        // The brackets mark where the attributes end and the text begins, so a value moved from
        // one to the other shows as a difference.
        r << line + u'[' + e.cdataText() + u']';
        const auto c = e.children();
        todo.insert(todo.end(), c.rbegin(), c.rend());
    }
    return r;
}
} // namespace

// The one-pass reader reads a job exactly as libxml2 does, or leaves it to
// libxml2: every text it is not sure of, and every malformed one (so that
// the reason of an error reply stays libxml2's).
TEST(XmlDocTest, PlainReaderReadsAsLibxml2OrLeavesTheText) {
    // Ninety attributes, F0="v 0" to F89="v 89", make rows wide enough to try attribute handling
    // on long lists. The same text serves below for a repeated name.
    QByteArray wideRow;
    for (int i = 0; i < 90; ++i) wideRow += " F" + QByteArray::number(i) + "=\"v " + QByteArray::number(i) + "\"";
    // Texts the one-pass reader must take on itself. They hold a "]]>" split over two CDATA
    // sections, line ends of all three kinds, and four-byte characters. "]]>" is allowed in an
    // attribute value, as in B here, but not in plain text, where the list below has it as
    // malformed.
    const QByteArray read[] = {
        "<EXCHQUERY action=\"runquery\" GUID=\"{G}\"><![CDATA[select ']]]]><![CDATA[>' x where a < ?]]>"
        "<PARAMDATA PARAM1=\"a&amp;b&lt;&gt;&quot;&apos;\" PARAM2='x\"y' PARAM3=\"&#1078;&#x416;&#9;&#10;&#13;\"/>"
        "<PARAMTYPE TYPE1 = \"1\"\tTYPE2=\"1\"\r\nTYPE3=\"1\"></PARAMTYPE></EXCHQUERY>",
        "<?xml version=\"1.0\"?>\r\n<!-- c --><?pi x?><Q A=\"line\r\nend\ttab\rcr\nlf\" B=\"a>b]]>c\" C=\"\">"
        "<![CDATA[x\r\ny\rz & <a>]]>t\r\nu\rv&#13;w&lt;&gt;&amp;] ]> <!-- --><?p?>Жёлтый €\xF0\x9F\x98\x80</Q >\r\n",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><EXCHARHIV action=\"move\" EXCH_PACKET=\"4\">\r\n<ROW" + wideRow +
            " EXCH_DOCUMENTREF=\"1\"><LINE A=\"1\"/><LINE/></ROW>\r\n<ROW" + wideRow +
            "/><EXCHARHIV EXCH_PACKET=\"5\"><ROW EXCH_NUMBER=\"&#x37;\"/></EXCHARHIV><ignore_exception id=\"1\"/>"
            "</EXCHARHIV>",
        "<MULTIBUDGET BUDGET_ID=\"1\"><ignore_exception id=\"512\" param=\"п\"/><EXCHQUERY/></MULTIBUDGET>",
        "<A.b-c_1><_x/></A.b-c_1>",
    };
    for (const QByteArray& text : read) {
        QString error;
        const auto whole = XmlDoc::parse(text, &error);
        ASSERT_TRUE(whole) << text.constData() << error.toStdString();
        // An empty result means that the text is left to libxml2. Here that would be a failure
        // too, because these texts are plain enough to be read directly.
        const auto plain = XmlDoc::readPlain(text);
        ASSERT_TRUE(plain) << text.constData();
        EXPECT_EQ(viewOf(plain->root()), viewOf(whole->root())) << text.constData();
        // viewOf compares what is read from the elements one by one; this compares how the tree is
        // written out again, escapes included.
        EXPECT_EQ(plain->root().xml(), whole->root().xml()) << text.constData();
    }
    // 300 elements nested in one another. The text is well formed, but its depth alone makes the
    // reader leave it, so libxml2 decides whether to accept it.
    QByteArray deep;
    for (int i = 0; i < 300; ++i) deep += "<a>";
    for (int i = 0; i < 300; ++i) deep += "</a>";
    // F17 comes back after the whole list F0 to F89, so the repeat is far from the first use and
    // must be found in a long list too.
    QByteArray twice = "<ROW" + wideRow + " F17=\"again\"/>";
    // readPlain gives the same empty result for well-formed texts it does not handle and for
    // malformed ones; the groups differ only in what libxml2 then says. The last text passes its
    // length, 3 + 1 + 4 = 8, because a constructor from the pointer alone would stop at the zero
    // byte and test just "<Q>".
    const QByteArray left[] = {
        // well-formed, but libxml2's
        "<!DOCTYPE Q [<!ENTITY e \"x\">]><Q A=\"&e;\"/>",
        "<Q xmlns=\"urn:x\"/>",
        "<Q xmlns:p=\"urn:x\"><p:R/></Q>",
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><Q/>",
        "\xEF\xBB\xBF<Q/>",
        "<Ж/>",
        "<Q><?xml-stylesheet href=\"a\"?></Q>",
        deep,
        // malformed
        "",
        " \r\n",
        "<Q>",
        "<Q></R>",
        "<Q/><R/>",
        "<Q/>x",
        "x<Q/>",
        "<Q A=\"1\" A=\"2\"/>",
        twice,
        "<Q A=\"1<\"/>",
        "<Q A=\"&nbsp;\"/>",
        "<Q A=\"&#0;\"/>",
        "<Q A=\"&#X41;\"/>",
        "<Q A=\"&#65\"/>",
        "<Q>&amp</Q>",
        "<Q A=\"\xC3\"/>",
        "<Q>\xC0\xAF</Q>",
        "<Q>\xED\xA0\x80</Q>",
        "<Q><![CDATA[\xFF]]></Q>",
        "<Q><!-- \xFE --></Q>",
        "<Q>a]]>b</Q>",
        "<Q><!-- a -- b --></Q>",
        "<Q><!-- a ---></Q>",
        "<Q>\x01</Q>",
        "<![CDATA[x]]><Q/>",
        "<Q A=1/>",
        "<Q A=\"1\"B=\"2\"/>",
        "<Q A=\"1/>",
        "< Q/>",
        "<Q></Q",
        QByteArray("<Q>\0</Q>", 8),
    };
    for (const QByteArray& text : left) EXPECT_FALSE(XmlDoc::readPlain(text)) << text.constData();
}

// A job answers the same whether read in one pass or by libxml2 (a fault
// rule over the text, which never matches, makes the server use libxml2).
TEST_F(ServerTest, JobsAnswerAlikeReadEitherWay) {
    const long long s = loginDemo();
    sqlite3* db = server->database();
    const long long a =
        scalar(db, "select min(Id) from PayOrder where DispStatus_Id = 16 and ExtStatus_Id = 0 and Budget_Id = 10");
    // Good jobs and broken ones side by side: a type without a value, a CDATA section that does
    // not end, action given twice, a class that is no number, and a control character. They are
    // sent twice in one session, so none may change data that its own answer depends on. In the
    // first, "]]>" inside the SQL is split over two CDATA sections, because q wraps the SQL in
    // one.
    const QString jobs[] = {
        q("select Doc_Number || ? || ? || ? X, ']]>' Y from PayOrder where Id = ?",
          QStringLiteral("PARAM1=\"a&amp;b&#13;&#10;\" PARAM2=\"line\r\nend\" PARAM3=\"Жёлтый\" PARAM4=\"%1\"").arg(a),
          QStringLiteral("TYPE1=\"1\" TYPE2=\"1\" TYPE3=\"1\" TYPE4=\"2\""))
            .replace(QLatin1String("']]>'"), QLatin1String("']]]]><![CDATA[>'")),
        QStringLiteral("<?xml version=\"1.0\"?>\r\n") + q("select count(*) N from PayOrder where Budget_Id = ?",
                                                          QStringLiteral("PARAM1=\"10\""),
                                                          QStringLiteral("TYPE1=\"2\"")),
        q("select ? X", QStringLiteral("PARAM1=\"1\""), QStringLiteral("TYPE1=\"1\" TYPE2=\"1\"")),
        q("select 1 X").replace(QLatin1String("]]>"), QLatin1String("]]")),
        q("select 1 X").replace(QLatin1String("GUID"), QLatin1String("action")),
        QStringLiteral("<EXCHARHIV action=\"rest\"><ROW EXCH_DOCUMENTREF=\"%1\" EXCH_CLASSREF=\"x\"/></EXCHARHIV>")
            .arg(a),
        QStringLiteral("<MULTIBUDGET BUDGET_ID=\"11\"><ignore_exception id=\"1\"/><EXCHACCESS "
                       "action=\"documentaccessmode\" DOCUMENTCLASS_ID=\"13\"/></MULTIBUDGET>"),
        QStringLiteral("<EXCHVERSION action=\"version\">\x01</EXCHVERSION>"),
    };
    // The replies are collected before the fault rule is added, since the rule is what switches
    // the server to the other reader.
    std::vector<QString> plain;
    for (const QString& text : jobs) plain.push_back(job(s, text));
    // &#13;&#10; is written as references and stays a line break, while the raw line break in
    // PARAM2 becomes one space. The reply escapes the values again, and "]]>" comes back as
    // "]]&gt;".
    EXPECT_TRUE(plain[0].endsWith(QStringLiteral("a&amp;b&#13;&#10;line endЖёлтый\" Y=\"]]&gt;\"/></EXCHQUERY>")))
        << plain[0].toStdString();
    EXPECT_TRUE(plain[2].startsWith(QLatin1String("error"))) << plain[2].toStdString();
    EXPECT_TRUE(plain[3].contains(QStringLiteral("XML-документом"))) << plain[3].toStdString();
    // An empty negative lookahead fails at every position, so the pattern cannot match any job.
    // With times at -1 the rule is not used up either, and stays in force for the whole loop.
    FaultRule never;
    never.pattern = QRegularExpression(QStringLiteral("\\A(?!)"));
    never.times = -1;
    server->addFault(never);
    for (size_t k = 0; k < std::size(jobs); ++k) EXPECT_EQ(job(s, jobs[k]), plain[k]) << jobs[k].toStdString();
}

TEST_F(ServerTest, QueryBindsFiftyThousandValuesAndRefusesABrokenList) {
    const long long s = loginDemo();
    // Above SQLite's usual default limit of 32766 bound parameters, so the server cannot rely on
    // that default.
    constexpr int kValues = 50000;
    QString marks, data, types;
    // Builds the three long lists in step: the question marks, the values from 1000001 on, and the
    // types. The last value is written as 0 for now and is replaced once the id is known.
    for (int k = 1; k <= kValues; ++k) {
        marks += k > 1 ? QStringLiteral(",?") : QStringLiteral("?");
        // ids no order has, but for the last value: the first order's id
        data += QStringLiteral(" PARAM%1=\"%2\"").arg(k).arg(k < kValues ? 1000000 + k : 0);
        types += QStringLiteral(" TYPE%1=\"2\"").arg(k);
    }
    const QString first = job(s, q("select min(Id) ID from PayOrder"));
    const QString id = first.section(u'"', 1, 1);
    // PARAM50000="0" occurs once in the list, so exactly the last value is swapped for a real
    // order id.
    data.replace(QStringLiteral("PARAM%1=\"0\"").arg(kValues), QStringLiteral("PARAM%1=\"%2\"").arg(kValues).arg(id));
    const QString sql = QStringLiteral("select Id from PayOrder where Id in (%1)").arg(marks);
    const QString head =
        QStringLiteral("<EXCHQUERY action=\"runquery\" GUID=\"%1\">").arg(QString::fromLatin1(protocol::kQueryGuidRun));
    const QString tail = QStringLiteral("<PARAMTYPE%1/><![CDATA[%2]]></EXCHQUERY>").arg(types, sql);
    // Only the last value matches an order. One row with that id shows that the list was bound to
    // its end and that no value slipped to another place.
    EXPECT_EQ(job(s, head + QStringLiteral("<PARAMDATA%1/>").arg(data) + tail),
              QStringLiteral("<EXCHQUERY><ROW ID=\"%1\"/></EXCHQUERY>").arg(id));

    // A bare "<" in a value, or a value given twice, is not XML (libxml2
    // gives its last complaint as the reason).
    const std::pair<QString, QString> broken[] = {
        {QStringLiteral(" PARAM1=\"1\" PARAM2=\"<\""), QStringLiteral("XML-документом: ")},
        {QStringLiteral(" PARAM1=\"1\" PARAM1=\"2\""), QStringLiteral("XML-документом: Attribute PARAM1 redefined")}};
    // The lists are cut to two values while tail still has 50000 types and marks. The reply must
    // name the XML fault and not the difference in number, so the text is judged before the
    // parameters are.
    for (const auto& [list, reason] : broken) {
        const QString reply = job(s, head + QStringLiteral("<PARAMDATA%1/>").arg(list) + tail);
        EXPECT_TRUE(reply.startsWith(QLatin1String("error\r\n<ERROR code=\"400\">"))) << reply.left(300).toStdString();
        EXPECT_TRUE(reply.contains(reason)) << reply.left(300).toStdString();
    }
}

TEST_F(ServerTest, ArchiveJobOfWideRowsChecksTheRowsItKeeps) {
    const long long s = loginDemo();
    sqlite3* db = server->database();
    const long long a =
        scalar(db, "select min(Id) from PayOrder where DispStatus_Id = 16 and ExtStatus_Id = 0 and Budget_Id = 10");
    // Sixty attributes that the archive has no use for. Each holds an escaped "&", so skipping
    // them still means reading the text correctly.
    QString wide;
    for (int i = 0; i < 60; ++i) wide += QStringLiteral(" F%1=\"значение &amp; %1\"").arg(i);
    // The wide text fills %1 in three places: the row with the document, the row nested in it, and
    // a last row without EXCH_DOCUMENTREF. Only the first names a document, hence the COUNT of 1
    // below.
    const auto move = [&](const QString& number, const QString& cls) {
        return job(s, QStringLiteral("<EXCHARHIV action=\"move\" EXCH_NAME=\"PW\" EXCH_DATE=\"2025-12-31\" "
                                     "EXCH_PACKET=\"4\"><ROW%1 EXCH_DOCUMENTREF=\"%2\" EXCH_CLASSREF=\"%3\" "
                                     "EXCH_NUMBER=\"%4\"><ROW%1/></ROW><ROW%1/></EXCHARHIV>")
                          .arg(wide)
                          .arg(a)
                          .arg(cls, number));
    };
    EXPECT_EQ(move(QStringLiteral("7"), QStringLiteral("1x")),
              move(QStringLiteral("7"), QStringLiteral("1x"))); // the same error both times, nothing recorded
    // The message quotes the bad class as it was sent. "1x" must not be read as 1 by stopping at
    // the first character that is no digit.
    EXPECT_TRUE(move(QStringLiteral("7"), QStringLiteral("1x")).contains(QLatin1String("\"1x\"")));
    EXPECT_EQ(scalar(db, "select count(*) from Exch_Document where Exch_Name = 'PW'"), 0);
    // The same packet goes through once the class is a number, which shows that the refused calls
    // left nothing behind that holds packet 4.
    EXPECT_EQ(move(QStringLiteral("7"), QStringLiteral("13")),
              QStringLiteral("<EXCHARHIV action=\"move\" EXCH_NAME=\"PW\" EXCH_DATE=\"2025-12-31\" EXCH_PACKET=\"4\" "
                             "COUNT=\"1\"/>"));
    EXPECT_EQ(scalar(db, "select Exch_Number from Exch_Document where Exch_Name = 'PW'"), 7);
}

// The archive records what is still so: each packet nested in a move job
// (named EXCHARHIV, or EXCHQUERY as the client collected it), never a
// document deleted or changed since the client read it; a restore that
// names its packet does not bring back a later record.
TEST_F(ServerTest, ArchiveJobsRecordOnlyWhatIsStillSo) {
    const long long s = loginDemo();
    sqlite3* db = server->database();
    std::vector<long long> ids;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "select Id from PayOrder where DispStatus_Id = 16 and ExtStatus_Id = 0 and Budget_Id = 10 "
                       "order by Id limit 3",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    ASSERT_EQ(ids.size(), 3u);
    // Read from the table each time and not written as a number, so that a row carries the version
    // the order really has at that moment.
    const auto version = [&](long long id) {
        return scalar(db, QStringLiteral("select Version from PayOrder where Id = %1").arg(id).toUtf8());
    };
    const auto row = [&](long long id, long long v) {
        return QStringLiteral("<ROW EXCH_DOCUMENTREF=\"%1\" EXCH_CLASSREF=\"13\" EXCH_NUMBER=\"1\" VERSION=\"%2\"/>")
            .arg(id)
            .arg(v);
    };
    // The name fills both the start and the end tag, so one helper makes packets nested as
    // EXCHARHIV or as EXCHQUERY.
    const auto packet = [](const char* name, int number, const QString& rows) {
        return QStringLiteral("<%1 EXCH_NAME=\"PN\" EXCH_DATE=\"2025-12-31\" EXCH_PACKET=\"%2\">%3</%1>")
            .arg(QLatin1String(name))
            .arg(number)
            .arg(rows);
    };
    // Counts the records in force of the format PN, which only this test uses, so records of other
    // formats cannot disturb the count.
    const auto recorded = [&] {
        return scalar(db, "select count(*) from Exch_Document where Exch_Name = 'PN' and Exch_Restore = 0");
    };
    // changed since it was read, and deleted: refused, nothing recorded
    const QString stale = row(ids[0], version(ids[0]) + 1);
    // The stale row claims one version more than the order has. Any difference counts as changed,
    // not just a lower number.
    const QString changed = job(s, QStringLiteral("<EXCHARHIV action=\"move\">") + packet("EXCHQUERY", 1, stale) +
                                       QStringLiteral("</EXCHARHIV>"));
    EXPECT_TRUE(changed.contains(QStringLiteral("QIM-0201 Документ %1 изменён").arg(ids[0]))) << changed.toStdString();
    // Status -1 marks the document as deleted. It is set directly in the table and leaves the
    // Version alone, so the refusal below cannot come from a version mismatch.
    server->exec(QStringLiteral("UPDATE PayOrder SET DispStatus_Id = -1 WHERE Id = %1").arg(ids[2]));
    const QString deleted =
        job(s, QStringLiteral("<EXCHARHIV action=\"move\">") + packet("EXCHARHIV", 1, row(ids[0], version(ids[0]))) +
                   packet("EXCHARHIV", 2, row(ids[2], version(ids[2]))) + QStringLiteral("</EXCHARHIV>"));
    EXPECT_TRUE(deleted.contains(QStringLiteral("QIM-0203 Документ %1 удалён").arg(ids[2]))) << deleted.toStdString();
    // The first packet of the last job was in order and only the second held the deleted document.
    // The count is still 0, so a move job is recorded whole or not at all.
    EXPECT_EQ(recorded(), 0);
    // a collected job: both packets recorded
    EXPECT_EQ(job(s, QStringLiteral("<EXCHARHIV action=\"move\">") +
                         packet("EXCHQUERY", 1, row(ids[0], version(ids[0]))) +
                         packet("EXCHQUERY", 2, row(ids[1], version(ids[1]))) + QStringLiteral("</EXCHARHIV>")),
              QStringLiteral("<EXCHARHIV action=\"move\" EXCH_PACKET=\"\" COUNT=\"2\"/>"));
    // One record for each nested packet. The answer has an empty EXCH_PACKET, because the outer
    // element names no packet itself, and COUNT adds up the rows of both.
    EXPECT_EQ(recorded(), 2);

    // restored, unloaded again in packet 3; a restore of packet 1 read before is refused
    const QString rest = QStringLiteral("<EXCHARHIV action=\"rest\"><ROW EXCH_DOCUMENTREF=\"%1\" EXCH_CLASSREF=\"13\" "
                                        "VERSION=\"1\" EXCH_PACKET=\"%2\"/></EXCHARHIV>");
    EXPECT_EQ(job(s, rest.arg(ids[0]).arg(1)), QStringLiteral("<EXCHARHIV action=\"rest\" COUNT=\"1\"/>"));
    EXPECT_EQ(job(s, QStringLiteral("<EXCHARHIV action=\"move\">") +
                         packet("EXCHARHIV", 3, row(ids[0], version(ids[0]))) + QStringLiteral("</EXCHARHIV>")),
              QStringLiteral("<EXCHARHIV action=\"move\" EXCH_PACKET=\"\" COUNT=\"1\"/>"));
    // The record in force is now that of packet 3, while this restore still names packet 1. The
    // refusal names the later packet and its date, and packet 3 stays in force, as the query below
    // confirms.
    const QString late = job(s, rest.arg(ids[0]).arg(1));
    EXPECT_TRUE(
        late.contains(QStringLiteral("QIM-0302 Документ %1 выгружен позже в пакете 3 от 2025-12-31").arg(ids[0])))
        << late.toStdString();
    EXPECT_EQ(scalar(db, QStringLiteral("select Exch_Packet from Exch_Document where Exch_DocumentRef = %1 and "
                                        "Exch_Restore = 0")
                             .arg(ids[0])
                             .toUtf8()),
              3);
    // The same restore with the packet now in force is accepted, so it was the packet number that
    // caused the refusal and not the document.
    EXPECT_EQ(job(s, rest.arg(ids[0]).arg(3)), QStringLiteral("<EXCHARHIV action=\"rest\" COUNT=\"1\"/>"));
}

// A packet is its format, date, budget and number: a restore read in a
// packet of one day (or format) does not bring back the record of the
// document's later packet of the same number on another day (or in another
// format); a restore that names no format or date is held to the number.
TEST_F(ServerTest, ARestoreIsHeldToThePacketsFormatDateAndNumber) {
    const long long s = loginDemo();
    sqlite3* db = server->database();
    const long long id =
        scalar(db, "select min(Id) from PayOrder where DispStatus_Id = 16 and ExtStatus_Id = 0 and Budget_Id = 10");
    // The number is 2 in every packet and the document stays the same; only format and date vary,
    // so nothing else can tell two packets apart.
    const auto move = [&](const char* name, const char* date) {
        return job(s, QStringLiteral("<EXCHARHIV action=\"move\" EXCH_NAME=\"%1\" EXCH_DATE=\"%2\" EXCH_PACKET=\"2\">"
                                     "<ROW EXCH_DOCUMENTREF=\"%3\" EXCH_CLASSREF=\"13\" EXCH_NUMBER=\"1\"/></EXCHARHIV>")
                          .arg(QLatin1String(name), QLatin1String(date))
                          .arg(id));
    };
    // named is put into the root element as ready attributes, with its leading space. An empty
    // text gives a restore held to the number in its row alone.
    const auto rest = [&](const QString& named) {
        return job(s, QStringLiteral("<EXCHARHIV action=\"rest\"%1><ROW EXCH_DOCUMENTREF=\"%2\" EXCH_CLASSREF=\"13\" "
                                     "EXCH_PACKET=\"2\"/></EXCHARHIV>")
                          .arg(named)
                          .arg(id));
    };
    // Counts the records of the order not yet restored, over all formats and dates: 1 while it is
    // unloaded, 0 once it is restored.
    const auto inForce = [&] {
        return scalar(db, QStringLiteral("select count(*) from Exch_Document where Exch_DocumentRef = %1 and "
                                         "Exch_Restore = 0")
                              .arg(id)
                              .toUtf8());
    };
    // The answer repeats the attributes just as the job gave them, so a date sent with its time
    // comes back with its time.
    const auto restored = [](const char* read) {
        return QStringLiteral("<EXCHARHIV action=\"rest\"%1 COUNT=\"1\"/>").arg(QString::fromLatin1(read));
    };
    const auto moved = [](const char* name, const char* date) {
        return QStringLiteral("<EXCHARHIV action=\"move\" EXCH_NAME=\"%1\" EXCH_DATE=\"%2\" EXCH_PACKET=\"2\" COUNT=\"1\"/>")
            .arg(QLatin1String(name), QLatin1String(date));
    };
    const struct {
        const char* name;
        const char* firstName;
        const char* firstDate;
        const char* read; // the packet the restore names
    } cases[] = {
        {"another day", "PD", "2025-12-30", R"( EXCH_NAME="PD" EXCH_DATE="2025-12-30")"},
        {"another format", "PF", "2025-12-31", R"( EXCH_NAME="PF" EXCH_DATE="2025-12-31")"},
        {"another day written with its time", "PT", "2025-12-30", R"( EXCH_NAME="PT" EXCH_DATE="2025-12-30T00:00:00")"},
    };
    // A round takes the order through unload, restore, second unload, refused restore and accepted
    // restore. It ends with no record in force, which the next case needs for its first unload,
    // and each case has a format name of its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(move(c.firstName, c.firstDate), moved(c.firstName, c.firstDate));
        ASSERT_EQ(rest(QString::fromLatin1(c.read)), restored(c.read));
        // unloaded again the next day (or in the next format) as packet 2 as well
        const char* againName = std::string_view(c.name) == "another format" ? "PG" : c.firstName;
        ASSERT_EQ(move(againName, "2025-12-31"), moved(againName, "2025-12-31"));
        // the window read before restores from the first packet: refused, the later record stays
        const QString late = rest(QString::fromLatin1(c.read));
        EXPECT_TRUE(late.contains(QLatin1String("QIM-0302"))) << late.toStdString();
        EXPECT_EQ(inForce(), 1);
        // A refused restore must not touch the order either: it still counts as unloaded, so it
        // cannot be sent out twice.
        EXPECT_EQ(scalar(db, QStringLiteral("select ExtStatus_Id from PayOrder where Id = %1").arg(id).toUtf8()) != 0, true);
        // the packet in force named whole, or by its number alone: restored
        const QString now = QStringLiteral(" EXCH_NAME=\"%1\" EXCH_DATE=\"2025-12-31\"").arg(QLatin1String(againName));
        // The format case restores by the packet number alone, the other cases name format and
        // date, so both accepted forms are tried.
        const bool alone = std::string_view(c.name) == "another format";
        EXPECT_EQ(rest(alone ? QString() : now),
                  QStringLiteral("<EXCHARHIV action=\"rest\"%1 COUNT=\"1\"/>").arg(alone ? QString() : now));
        EXPECT_EQ(inForce(), 0);
    }
}

// The answer of the inner job is wrapped in the same element with its budget.
TEST_F(ServerTest, MultiBudgetWrapsRepliesAndChecksTheBudget) {
    const long long s = loginDemo();
    EXPECT_EQ(job(s, QStringLiteral("<MULTIBUDGET BUDGET_ID=\"11\"><EXCHACCESS action=\"documentaccessmode\" "
                                    "DOCUMENTCLASS_ID=\"13\"/></MULTIBUDGET>")),
              QStringLiteral("<MULTIBUDGET BUDGET_ID=\"11\"><EXCHACCESS ACCESSMODE=\"3\"/></MULTIBUDGET>"));
    // Budget 12 is refused although the inner job is one that the session may send. An error is
    // not wrapped: the reply starts with "error" at the top level, and an unknown inner job below
    // answers in the same way.
    EXPECT_TRUE(job(s, QStringLiteral("<MULTIBUDGET BUDGET_ID=\"12\"><EXCHVERSION action=\"version\"/></MULTIBUDGET>"))
                    .startsWith(QLatin1String("error")));
    EXPECT_TRUE(job(s, QStringLiteral("<MULTIBUDGET BUDGET_ID=\"11\"><NOPE/></MULTIBUDGET>"))
                    .startsWith(QLatin1String("error\r\n")));
}

TEST_F(ServerTest, FaultRules) {
    const long long s = loginDemo();
    // An ignorable fault hits every DOCUMENT job, as times is -1, unless the job carries an
    // ignore_exception whose id and param match ignoreParams. The error reply lists those pairs so
    // that a client can send them back.
    FaultRule ign;
    ign.root = QStringLiteral("DOCUMENT");
    ign.code = 512;
    ign.message = QStringLiteral("QIM-0512 Сумма превышает лимит");
    ign.alterMessage = QStringLiteral("подробности");
    ign.ignorable = true;
    ign.ignoreParams = {{QStringLiteral("512"), QStringLiteral("LIMIT")}};
    ign.times = -1;
    server->addFault(ign);
    const QString first = job(s, QStringLiteral("<DOCUMENT action=\"delete\" class=\"24\" ID=\"1\" VERSION=\"1\"/>"));
    EXPECT_EQ(first, QStringLiteral(
                         "error\r\n<ERROR code=\"512\"><MESSAGE><![CDATA[QIM-0512 Сумма превышает лимит]]></MESSAGE>"
                         "<ALTERMSG><![CDATA[подробности]]></ALTERMSG><IGNORE_PARAMS><PARAM CODE=\"512\" "
                         "PARAM=\"LIMIT\"/></IGNORE_PARAMS></ERROR>"));
    // covered by ignore elements (appended, or before the job inside the wrap): answered normally
    const QString covered =
        job(s, QStringLiteral("<DOCUMENT action=\"delete\" class=\"24\" ID=\"1\" VERSION=\"1\"><ignore_exception "
                              "id=\"512\" param=\"LIMIT\"/></DOCUMENT>"));
    // QIM-0202 is the answer of the delete itself to this document. It shows that the fault was
    // passed over and the job reached its normal handling.
    EXPECT_TRUE(covered.contains(QLatin1String("QIM-0202"))) << covered.toStdString();
    const QString wrapped =
        job(s, QStringLiteral("<MULTIBUDGET BUDGET_ID=\"11\"><ignore_exception id=\"512\" param=\"LIMIT\"/><DOCUMENT "
                              "action=\"delete\" class=\"24\" ID=\"1\" VERSION=\"1\"/></MULTIBUDGET>"));
    EXPECT_TRUE(wrapped.contains(QLatin1String("QIM-0202"))) << wrapped.toStdString();
    // The id matches but the param is empty where the rule has LIMIT, so the fault is not covered
    // and strikes again.
    EXPECT_TRUE(job(s, QStringLiteral("<DOCUMENT action=\"delete\" class=\"24\" ID=\"1\" "
                                      "VERSION=\"1\"><ignore_exception id=\"512\" param=\"\"/></DOCUMENT>"))
                    .contains(QLatin1String("QIM-0512")));
    // The rule would go on for ever with times at -1, so it is removed before the next one is
    // tried.
    server->clearFaults();

    FaultRule closed;
    closed.kind = FaultRule::CloseSession;
    closed.root = QStringLiteral("EXCHVERSION");
    server->addFault(closed);
    try {
        job(s, QStringLiteral("<EXCHVERSION action=\"version\"/>"));
        ADD_FAILURE();
    } catch (const ServerError& e) { EXPECT_TRUE(e.message().startsWith(QLatin1String("QIM-0008"))); }
    // The rule really closes the session and does not just raise the error, so a new login is
    // needed to go on.
    EXPECT_FALSE(server->sessionOpen(s));
    const long long s2 = loginDemo();
    EXPECT_TRUE(job(s2, QStringLiteral("<EXCHVERSION action=\"version\"/>"))
                    .startsWith(QLatin1String("<EXCHVERSION"))); // fired once
    server->clearFaults();

    FaultRule raw;
    raw.kind = FaultRule::RawReply;
    raw.pattern = QRegularExpression(QStringLiteral("runqueryzip"));
    raw.rawReply = QStringLiteral("<EXCHQUERY><![CDATA[0A~~@@@@]]></EXCHQUERY>");
    // The first matching job passes, the second gets the raw reply, and the third is normal again,
    // because a rule fires once unless times says otherwise. The three calls below follow this
    // sequence.
    raw.skip = 1;
    server->addFault(raw);
    const QString zipJob = q("select 1 A", {}, {}, "runqueryzip", protocol::kQueryGuidRunZip);
    EXPECT_NE(job(s2, zipJob), raw.rawReply);
    EXPECT_EQ(job(s2, zipJob), raw.rawReply);
    EXPECT_NE(job(s2, zipJob), raw.rawReply);

    const auto log = server->jobLog();
    ASSERT_GE(log.size(), 3u);
    // The log keeps the text as it was sent, with the newest entry last.
    EXPECT_EQ(log.back().job, zipJob);
    server->clearFaults();

    // a failing call with the rule's text, then a slow reply that is otherwise normal
    FaultRule failing;
    // This rule and the next one match the same job. The first call meets the failure, which is
    // then used up, so the second call meets the delay alone.
    failing.kind = FaultRule::Failure;
    failing.root = QStringLiteral("EXCHVERSION");
    failing.message = QStringLiteral("QIM-0002 сбой базы");
    server->addFault(failing);
    FaultRule slow;
    slow.kind = FaultRule::Delay;
    slow.root = QStringLiteral("EXCHVERSION");
    slow.delayMs = 300;
    server->addFault(slow);
    try {
        job(s2, QStringLiteral("<EXCHVERSION action=\"version\"/>"));
        ADD_FAILURE();
    } catch (const ServerError& e) { EXPECT_EQ(e.message(), failing.message); }
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(job(s2, QStringLiteral("<EXCHVERSION action=\"version\"/>")).startsWith(QLatin1String("<EXCHVERSION")));
    // Only a lower bound is checked; an upper one would depend on how busy the machine is.
    EXPECT_GE(timer.elapsed(), 300);
    // Unlike CloseSession, a Failure throws but leaves the session open.
    EXPECT_TRUE(server->sessionOpen(s2));
}

// The job log shows a long reply cut to so many characters, whatever number
// of bytes they take, and the job as it was sent.
TEST_F(ServerTest, JobLogCutsRepliesByCharacters) {
    const long long s = loginDemo();
    // Characters of one to four bytes in UTF-8. In the 16-bit units that QString counts, the
    // Cyrillic letters stand at 4 to 44, the Chinese ones at 45 to 84 and the three emoji, two
    // units each, at 85 to 90; with the end tag the size is 95.
    const QString reply = QStringLiteral("<R>a") + QString(41, QChar(0x0436)) + QString(40, QChar(0x4E2D)) +
                          QStringLiteral("\U0001F600\U0001F600\U0001F600</R>");
    qimserver::FaultRule raw;
    raw.kind = qimserver::FaultRule::RawReply;
    raw.rawReply = reply;
    raw.times = -1;
    server->addFault(raw);
    const QString sent = QStringLiteral("<EXCHVERSION N=\"ё\"/>");
    // The lengths fall inside and at the edges of these runs: 44 and 70 cut among letters of two
    // and three bytes, 86 between the two halves of the first emoji, and 87 just after it. A value
    // of -1 or beyond the size keeps the whole reply.
    for (const int chars : {-1, 0, 1, 5, 44, 70, 86, 87, int(reply.size()) - 1, int(reply.size()), 100000}) {
        SCOPED_TRACE(chars);
        server->options().jobLogReplyChars = chars;
        // The limit concerns the log alone; the client receives the full reply at any setting.
        EXPECT_EQ(job(s, sent), reply);
        const qimserver::JobLogEntry kept = server->jobLog().back();
        EXPECT_EQ(kept.job, sent);
        // QString::left returns the whole text for a negative length or one past the end, so it
        // serves as the rule for the special values too.
        EXPECT_EQ(kept.reply, reply.left(chars));
    }
}

// The file syncs of this process fail while gSyncFails is set (sqlite
// calls them through the C library; the test's own definitions come first).
namespace {
// Atomic, because a sync may run on another thread than the test that sets the flag.
std::atomic<bool> gSyncFails{false};
// RTLD_NEXT looks for the next definition after this program's own, which is the one in the C
// library. An ordinary lookup by name could find the function defined here, and it would call
// itself without end.
template <class F> F realCall(const char* name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }
} // namespace

// C linkage keeps the plain symbol name, without which SQLite's calls would not reach this
// function. With the flag set it answers as a failed disk does, -1 with errno at EIO; otherwise it
// passes the call on, looking up the real function once.
extern "C" int fsync(int fd) {
    if (gSyncFails) {
        errno = EIO;
        return -1;
    }
    static const auto real = realCall<int (*)(int)>("fsync");
    return real(fd);
}

// Defined as well as fsync, because SQLite uses one or the other depending on how it was built.
extern "C" int fdatasync(int fd) {
    if (gSyncFails) {
        errno = EIO;
        return -1;
    }
    static const auto real = realCall<int (*)(int)>("fdatasync");
    return real(fd);
}

// An I/O error while the archive's record is committed says nothing of
// whether the record comes back (the next opener may recover it from the
// log): the answer is no error document, so that no client takes the
// packet as refused and deletes its file.
TEST_F(ServerTest, AnIoErrorAtTheArchivesCommitIsNoRefusal) {
    const long long s = loginDemo();
    sqlite3* db = nullptr;
    // The order is looked up through a separate read-only connection, which is closed again before
    // the syncs start to fail, so it has no part in what follows.
    ASSERT_EQ(sqlite3_open_v2(m_file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const long long a =
        scalar(db, "select min(Id) from PayOrder where DispStatus_Id = 16 and ExtStatus_Id = 0 and Budget_Id = 10");
    sqlite3_close(db);
    const QString move = QStringLiteral("<EXCHARHIV action=\"move\" EXCH_NAME=\"PP\" EXCH_DATE=\"2025-12-31\" "
                                        "EXCH_PACKET=\"7\"><ROW EXCH_DOCUMENTREF=\"%1\" EXCH_CLASSREF=\"13\" "
                                        "EXCH_NUMBER=\"1\"/></EXCHARHIV>")
                             .arg(a);
    // The flag is set for this one job only, since every sync in the process goes through the
    // functions above. It is cleared before the checks, so later tests and the closing of the
    // database work normally.
    gSyncFails = true;
    const QString reply = job(s, move);
    gSyncFails = false;
    // The reply still starts with "error" but has no ERROR element, which the refusals in the
    // tests above do have. Its text says that the server does not know whether the job was carried
    // out, so the client must treat the outcome as open.
    EXPECT_TRUE(reply.startsWith(QLatin1String("error"))) << reply.toStdString();
    EXPECT_FALSE(reply.contains(QLatin1String("<ERROR"))) << reply.toStdString();
    EXPECT_TRUE(reply.contains(QStringLiteral("не знает, выполнено ли задание"))) << reply.toStdString();
}
