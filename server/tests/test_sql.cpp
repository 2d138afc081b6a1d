#include "ServerFixture.h"
#include "server/SqlRunner.h"
#include "protocol/QueryKinds.h"
#include "server/Db.h"
#include "rtl/Base64.h"
#include "rtl/CodePage.h"

#include <QRegularExpression>

#include <sqlite3.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <map>

using namespace qimserver;

TEST(SqlRewrite, DialectRewritesLeaveLiteralsAlone) {
    struct Case {
        const char* in;
        const char* out;
        int params;
    };
    const Case cases[] = {
        {"Select Cast(P.Doc_Date As Date) D From T P", "Select date(P.Doc_Date) D From T P", 0},
        {"select CAST( coalesce(a, ?) AS date ) x", "select date( coalesce(a, ?)) x", 1},
        {"Select Cast(Null As Timestamp) T", "Select (Null) T", 0},
        {"Select Cast(? As VarChar(20)) C", "Select Cast(? As VarChar(20)) C", 1},
        {"select extract (year from term_start) y from planterm",
         "select CAST(strftime('%Y', term_start) AS INTEGER) y from planterm", 0},
        {"Select {_SELECT_SYSUSER_REALNAME,E.Exch_Create_UserRef} U From Exch_Document E",
         "Select (SELECT RealName FROM SysUser WHERE Id = E.Exch_Create_UserRef) U From Exch_Document E", 0},
        {"Select 'Cast(x As Date) ?' s, \"a?\" From t Where a = ? -- ?\n",
         "Select 'Cast(x As Date) ?' s, \"a?\" From t Where a = ? -- ?\n", 1},
        {"Select Cast(Cast(a As Date) As VarChar(10)) From t", "Select Cast(date(a) As VarChar(10)) From t", 0},
    };
    for (const Case& c : cases) {
        int n = -1;
        EXPECT_EQ(rewriteSql(QString::fromUtf8(c.in), &n), QString::fromUtf8(c.out)) << c.in;
        EXPECT_EQ(n, c.params) << c.in;
    }
    EXPECT_THROW(rewriteSql(QStringLiteral("select {_X, 1; drop table t} from t")), SqlError);
    EXPECT_THROW(rewriteSql(QStringLiteral("select {_SELECT_SYSUSER_REALNAME,(select 1)} from t")), SqlError);
}

TEST(SqlRewrite, DateParametersInBothClientForms) {
    const std::pair<const char*, const char*> cases[] = {
        {"2025-12-31", "2025-12-31"},
        {"31.12.2025", "2025-12-31"},
        {"1.2.2025", "2025-02-01"},
        {"31.12.2025 10:20:30", "2025-12-31 10:20:30"},
        {"2025-12-31T00:00:00.000", "2025-12-31"},
        {"2025-12-31T14:07:09.005", "2025-12-31 14:07:09"},
        {"2025-02-30", ""},
        {"31/12/2025", ""},
        {"", ""},
    };
    for (auto [in, out] : cases) EXPECT_EQ(normaliseDate(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// A full disk and a failed sync without the system's reason are said in the
// operator's words, not the engine's English.
TEST(DbErrorText, AFullDiskAndAFailedSyncAreSaidInRussian) {
    const struct {
        int rc;
        const char* engine;
        QString says;
    } cases[] = {
        {SQLITE_FULL, "database or disk is full", QStringLiteral("база данных или диск заполнены")},
        {SQLITE_IOERR_FSYNC, "disk I/O error", QStringLiteral("система не подтвердила запись на диск")},
        {SQLITE_IOERR_DIR_FSYNC, "disk I/O error", QStringLiteral("система не подтвердила запись на диск")},
        {SQLITE_IOERR_WRITE, "disk I/O error", QStringLiteral("не удалось записать файл")},
        {SQLITE_IOERR, "disk I/O error", QStringLiteral("ошибка ввода-вывода")},
    };
    for (const auto& c : cases) {
        const QString text = dbErrorText(nullptr, c.rc, QString::fromLatin1(c.engine));
        EXPECT_TRUE(text.endsWith(c.says)) << c.rc << ": " << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String(c.engine))) << c.rc << ": " << text.toStdString();
    }
}

TEST(SqlRunnerTest, MoneySumIsExactAndRealsAreRounded) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    installSqlHelpers(db);
    sqlite3_exec(db, "create table m (a real); insert into m values (0.1),(0.2),(0.3),(-0.6)", nullptr, nullptr,
                 nullptr);
    std::string out;
    SqlRunner(db).run(
        QStringLiteral("select sum(a) S, sum(a) <> 0.00 NZ, 1.0/3 T, 2.50 H, sum(a * 0) E, -2.00005 N, 1e300 B "
                       "from m where 1=1"),
        {}, ReplyKind::Rows, -1, out);
    // the largest reals are written whole, every digit
    char big[400];
    std::snprintf(big, sizeof big, "%.0f", 1e300);
    EXPECT_EQ(out, "<EXCHQUERY><ROW S=\"0\" NZ=\"0\" T=\"0.3333\" H=\"2.5\" E=\"0\" N=\"-2.0001\" B=\"" +
                       std::string(big) + "\"/></EXCHQUERY>");
    sqlite3_close(db);
}

TEST_F(ServerTest, RowsCarryUpperCaseNamesOmitNullsAndLaterColumnsWin) {
    std::string out;
    SqlRunner(server->database())
        .run(QStringLiteral("Select P.Id, P.Ground_Id, G.Name Ground_Id, Null BlaBla, 'a\"<&\n' txt From PayOrder P "
                            "Left Join PayGround G On G.Id = P.Ground_Id Where P.Id = ?"),
             {{1, QStringLiteral("10000")}}, ReplyKind::Rows, -1, out);
    EXPECT_EQ(out, "<EXCHQUERY><ROW ID=\"10000\" GROUND_ID=\"ТП\" TXT=\"a&quot;&lt;&amp;&#10;\"/></EXCHQUERY>");
}

TEST_F(ServerTest, ParametersAreBoundByTypeAndHostileTextChangesNothing) {
    std::string out;
    SqlRunner r(server->database());
    // string-typed ids compare with integer expressions; a date in the short form.
    r.run(QStringLiteral("Select Count(*) N From PayOrder P Where Coalesce(P.Id, 0) = ? And P.Doc_Date = ? "
                         "And P.Amount > ? And P.Budget_Id = ? And P.Id < ?"),
          {{1, QStringLiteral("10001")},
           {0, QStringLiteral("31.12.2025")},
           {4, QStringLiteral("0.5")},
           {3, QStringLiteral("10")},
           {2, QStringLiteral("9000000000")}},
          ReplyKind::Rows, -1, out);
    // the order may be of budget 11; count either 0 or 1, but never an error
    EXPECT_TRUE(out == "<EXCHQUERY><ROW N=\"1\"/></EXCHQUERY>" || out == "<EXCHQUERY><ROW N=\"0\"/></EXCHQUERY>")
        << out;

    out.clear();
    r.run(QStringLiteral("Select Id From SysUser Where Login = ?"), {{1, QStringLiteral("'; drop table SysUser; --")}},
          ReplyKind::Rows, -1, out);
    EXPECT_EQ(out, "<EXCHQUERY></EXCHQUERY>");
    out.clear();
    r.run(QStringLiteral("Select Count(*) N From SysUser"), {}, ReplyKind::Rows, -1, out);
    EXPECT_EQ(out, "<EXCHQUERY><ROW N=\"2\"/></EXCHQUERY>");

    // codes with leading zeros stay text
    out.clear();
    r.run(QStringLiteral("Select Name From Org Where Name = ?"), {{1, QStringLiteral("01001")}}, ReplyKind::Rows, -1,
          out);
    EXPECT_EQ(out, "<EXCHQUERY><ROW NAME=\"01001\"/></EXCHQUERY>");
}

TEST_F(ServerTest, RefusedStatements) {
    SqlRunner r(server->database());
    std::string out;
    const struct {
        const char* sql;
        std::vector<QueryParam> params;
        int code;
    } cases[] = {
        {"Delete From SysUser", {}, 102},       {"Select 1; Delete From SysUser", {}, 102},
        {"Select ? , ?", {{1, "x"}}, 101},      {"Select ?", {{3, "12x"}}, 101},
        {"Select ?", {{3, "3000000000"}}, 101}, {"Select ?", {{0, "2025-13-01"}}, 101},
        {"Select ?", {{9, "1"}}, 101},          {"Select * From NoSuchTable", {}, 100},
    };
    for (const auto& c : cases) {
        try {
            r.run(QString::fromUtf8(c.sql), c.params, ReplyKind::Rows, -1, out);
            ADD_FAILURE() << c.sql;
        } catch (const SqlError& e) { EXPECT_EQ(e.code(), c.code) << c.sql; }
    }
    std::string n;
    r.run(QStringLiteral("Select Count(*) N From SysUser"), {}, ReplyKind::Rows, -1, n);
    EXPECT_EQ(n, "<EXCHQUERY><ROW N=\"2\"/></EXCHQUERY>");
}

TEST_F(ServerTest, ZipReplyCarriesNamesAndLengthPrefixedValues) {
    std::string out;
    SqlRunner(server->database())
        .run(
            QStringLiteral(
                "Select 'Ёлка' A, Null B, '' C, 12 D, 1.5 E, '2025-12-31' F Union All Select 'xΩ', 'y', 'z', 1, 2, '' "),
            {}, ReplyKind::Zip, -1, out);
    const QString reply = QString::fromStdString(out);
    EXPECT_TRUE(reply.startsWith(QLatin1String("<EXCHQUERY action=\"runqueryzip\"><![CDATA[0A~B~C~D~E~F~~")));
    EXPECT_TRUE(reply.endsWith(QLatin1String("]]></EXCHQUERY>")));
    const ZipReply z = decodeZip(reply);
    ASSERT_EQ(z.rows.size(), 2u);
    EXPECT_EQ(z.rows[0], (QStringList{QStringLiteral("Ёлка"), "", "", "12", "1.5", "2025-12-31"}));
    // values in the client's ANSI code page (Windows-1251), lengths in bytes; what it lacks is "?"
    EXPECT_EQ(z.rows[1], (QStringList{"x?", "y", "z", "1", "2", ""}));
    const qsizetype b = reply.indexOf(QLatin1String("~~")) + 2;
    const QByteArray payload =
        rtl::ZInflate(QByteArray::fromBase64(reply.mid(b, reply.lastIndexOf(QLatin1String("]]")) - b).toLatin1()),
                      rtl::ZFormat::Gzip);
    EXPECT_TRUE(payload.startsWith("4:\xA8\xEB\xEA\xE0" "0:0:2:12")) << payload.toHex().toStdString();
}

// A reply of many rows is compressed while its rows come: the same bytes as
// the whole payload compressed at once, and the reply's bound still counts the
// unpacked bytes (a bound below them refuses the reply, one above takes it).
TEST_F(ServerTest, ALargeZipReplyIsTheWholePayloadCompressed) {
    const QString sql = QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < 60000) "
                                       "select i A, 'строка ' || i B from n");
    std::string out;
    SqlRunner(server->database()).run(sql, {}, ReplyKind::Zip, -1, out);
    std::string payload; // as the client reads it: length, colon, bytes in Windows-1251
    for (int i = 1; i <= 60000; ++i) {
        const std::string a = std::to_string(i);
        const QByteArray b = rtl::StringToCp1251(QStringLiteral("строка %1").arg(i));
        payload += std::to_string(a.size()) + ':' + a + std::to_string(b.size()) + ':' + b.toStdString();
    }
    ASSERT_GT(payload.size(), size_t(4) << 18) << "the payload fits in one piece";
    const std::string gz = gzipBytes(payload);
    EXPECT_EQ(out, "<EXCHQUERY action=\"runqueryzip\"><![CDATA[0A~B~~" +
                       rtl::Base64Encode(QByteArrayView(gz.data(), qsizetype(gz.size()))).toStdString() +
                       "]]></EXCHQUERY>");
    for (const size_t bound : {payload.size() - 1000, payload.size() + 1000}) {
        std::string bounded;
        try {
            SqlRunner(server->database(), 0, nullptr, bound).run(sql, {}, ReplyKind::Zip, -1, bounded);
            EXPECT_GT(bound, payload.size()) << "a reply over its bound";
        } catch (const SqlError& e) {
            EXPECT_EQ(e.code(), 105);
            EXPECT_LT(bound, payload.size()) << "a reply within its bound refused";
        }
    }
}

TEST_F(ServerTest, RunawayQueriesAreInterrupted) {
    std::string out;
    try {
        SqlRunner(server->database(), 200)
            .run(QStringLiteral(
                     "with recursive n(i) as (select 1 union all select i + 1 from n) select count(*) from n"),
                 {}, ReplyKind::Rows, -1, out);
        ADD_FAILURE();
    } catch (const SqlError& e) { EXPECT_EQ(e.code(), 103) << e.message().toStdString(); }
    out.clear();
    SqlRunner(server->database(), 200).run(QStringLiteral("select 1 A, count(*), 2"), {}, ReplyKind::Rows, -1, out);
    EXPECT_EQ(out, "<EXCHQUERY><ROW A=\"1\" COUNT___=\"1\" _2=\"2\"/></EXCHQUERY>");
}

// Statements kept by their text answer each run as a newly prepared one does:
// fresh bindings, from the first row again after a run cut short or refused,
// the same refusals; the least recently used one makes room.
// A kept statement's reply plan is its column names' and the reply kind's:
// the same text asked for in the other kind, or prepared again by the engine
// after its table changed, is written by its own columns.
TEST(SqlRunnerTest, CachedStatementsFollowTheReplyKindAndTheSchema) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_exec(db, "create table t (a integer); insert into t values (1)", nullptr, nullptr, nullptr);
    StatementCache cache;
    const SqlRunner runner(db, 0, &cache);
    const QString all = QStringLiteral("select *, count(*) from t");
    const auto run = [&](ReplyKind kind) {
        std::string out;
        runner.run(all, {}, kind, -1, out);
        return out;
    };
    EXPECT_EQ(run(ReplyKind::Rows), "<EXCHQUERY><ROW A=\"1\" COUNT___=\"1\"/></EXCHQUERY>");
    EXPECT_EQ(run(ReplyKind::Zip).rfind("<EXCHQUERY action=\"runqueryzip\"><![CDATA[0A~COUNT(*)~~", 0), 0u);
    sqlite3_exec(db, "alter table t add column b text; update t set b = 'x'", nullptr, nullptr, nullptr);
    EXPECT_EQ(run(ReplyKind::Rows), "<EXCHQUERY><ROW A=\"1\" B=\"x\" COUNT___=\"1\"/></EXCHQUERY>");
    EXPECT_EQ(cache.size(), 1u);
    cache.clear();
    sqlite3_close(db);
}

TEST_F(ServerTest, CachedStatementsAnswerAsNewlyPreparedOnes) {
    StatementCache cache(2);
    const SqlRunner cached(server->database(), 0, &cache), plain(server->database());
    const QString ids = QStringLiteral("Select Id, Login From SysUser Where Id >= ? Order By Id");
    const struct {
        QString sql;
        std::vector<QueryParam> params;
        long long limit;
    } cases[] = {
        {ids, {{2, "0"}}, 1},
        {ids, {{2, "0"}}, -1},
        {ids, {}, -1},         // refused: a parameter missing
        {ids, {{3, "x"}}, -1}, // refused: not an integer
        {ids, {{2, "2"}}, -1},
        {QStringLiteral("Select Count(*) N From SysUser"), {}, -1},
        {QStringLiteral("Select ? A"), {{1, "a"}}, -1}, // a third text: the oldest goes
        {ids, {{2, "0"}}, -1},
        {QStringLiteral("Select ? A"), {{1, "b"}}, -1},
    };
    const auto answer = [](const SqlRunner& r, const auto& c) {
        std::string out;
        try {
            r.run(c.sql, c.params, ReplyKind::Rows, c.limit, out);
        } catch (const SqlError& e) { return "error " + std::to_string(e.code()); }
        return out;
    };
    for (const auto& c : cases) {
        const std::string expected = answer(plain, c);
        EXPECT_EQ(answer(cached, c), expected) << c.sql.toStdString() << " " << c.params.size();
        EXPECT_LE(cache.size(), 2u);
    }
    EXPECT_EQ(answer(plain, cases[1]).find("error"), std::string::npos);
}

namespace {

// The full-scan steps of every statement the server runs while a trace is set, by its text.
struct FullScans {
    explicit FullScans(sqlite3* db) : m_db(db) { sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &FullScans::profiled, this); }
    ~FullScans() { sqlite3_trace_v2(m_db, 0, nullptr, nullptr); }
    static int profiled(unsigned, void* self, void* stmt, void*) {
        auto* st = static_cast<sqlite3_stmt*>(stmt);
        const int steps = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
        int& most = static_cast<FullScans*>(self)->steps[QString::fromUtf8(sqlite3_sql(st))];
        most = std::max(most, steps);
        return 0;
    }
    sqlite3* m_db;
    std::map<QString, int> steps;
};

} // namespace

// The queries an unload sends for each packet or document (the job logs the
// engine and window tests compare against, without the lists a run or a
// window reads once) and the server's own lookups for a statement line find their rows
// through an index: none of them steps through a whole document table, so a
// run's cost per document stays the same however many documents the tables
// hold.
TEST_F(ServerTest, PerDocumentQueriesReadNoWholeDocumentTable) {
    DemoOptions o;
    o.operDate = QDate(2025, 12, 31);
    o.otherDocuments = 300;
    createOtherDemoDocuments(*server, o);
    const long long s = loginDemo();
    QStringList jobs;
    for (const char* folder : {"exchange/engine/tests/golden", "exchange/engine/tests/golden/doctypes",
                               "exchange/engine/tests/golden/modes", "exchange/windows/tests/golden/roundtrip"}) {
        const QDir dir(QStringLiteral(QIM_SOURCE_DIR "/") + QString::fromLatin1(folder));
        for (const QString& name : dir.entryList({QStringLiteral("*.txt")}, QDir::Files)) {
            QFile f(dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
            // a log of a whole run: the packets' jobs, from the first packet's numbering to the
            // last packet's record (the lists before and after are read once a run)
            const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
            qsizetype first = 0, last = lines.size();
            const auto packetJob = [](const QString& l) {
                return l.startsWith(QLatin1String("JOB <EXCHPDNUMBERINFO")) ||
                       l.startsWith(QLatin1String("JOB <EXCHARHIV"));
            };
            if (std::any_of(lines.begin(), lines.end(), packetJob)) {
                first = std::find_if(lines.begin(), lines.end(), packetJob) - lines.begin();
                last = lines.rend() - std::find_if(lines.rbegin(), lines.rend(), packetJob);
            }
            // a window's list comes whole as a dataset reply (runqueryzip); the rest are rows
            for (qsizetype i = first; i < last; ++i)
                if (lines[i].startsWith(QLatin1String("JOB <EXCHQUERY action=\"runquery\""))) jobs << lines[i].mid(4);
        }
    }
    ASSERT_GT(jobs.size(), 50);
    // a statement line's twin (a credit order matched by its fields), twice: made, then found
    const QString credit = QStringLiteral(
        "<DOCUMENT action=\"insert\" class=\"24\" Doc_Number=\"702\" Rec_Account=\"03000000001\" "
        "Doc_Date=\"2025-12-31\" Pay_Account=\"40101810000000010001\" Amount=\"12.00\" UNIQUE_BY=\"Doc_Number,Rec_Account,Doc_Date,Pay_Account,Amount\"/>");
    jobs << credit << credit;
    FullScans scans(server->database());
    for (const QString& j : jobs) job(s, j);
    // the dictionaries joined to a list (states, grounds, pay types) hold a few dozen rows;
    // a document table holds hundreds here
    constexpr int kMostSteps = 60;
    int checked = 0;
    for (const auto& [sql, steps] : scans.steps) {
        ++checked;
        EXPECT_LE(steps, kMostSteps) << sql.toStdString();
    }
    EXPECT_GT(checked, 30);
}

namespace {

// The statements of a script of the demo: every run of string literals joined
// by "+" whose text starts with "select" (comments skipped, '' read as ').
QStringList ScriptStatements(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {QStringLiteral("unreadable ") + file};
    const QString s = QString::fromUtf8(f.readAll());
    QStringList out;
    QString joined;
    bool open = false; // a run of literals goes on while only blanks and "+" follow
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'{') {
            i = s.indexOf(u'}', i);
            if (i < 0) break;
        } else if (c == u'/' && s.mid(i, 2) == QLatin1String("//")) {
            i = s.indexOf(u'\n', i);
            if (i < 0) break;
        } else if (c == u'\'') {
            for (++i; i < s.size(); ++i) {
                if (s[i] != u'\'') joined += s[i];
                else if (i + 1 < s.size() && s[i + 1] == u'\'') joined += s[++i];
                else break;
            }
            open = true;
        } else if (open && (c.isSpace() || c == u'+')) {
        } else {
            if (open && joined.trimmed().startsWith(QLatin1String("select"), Qt::CaseInsensitive))
                out << joined.simplified();
            joined.clear();
            open = false;
        }
    }
    return out;
}

// The steps of a statement's plan that read a table (SCAN or SEARCH), in order.
QStringList PlanSteps(sqlite3* db, const QString& sql) {
    sqlite3_stmt* st = nullptr;
    const QByteArray text = (QStringLiteral("EXPLAIN QUERY PLAN ") + rewriteSql(sql)).toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), -1, &st, nullptr) != SQLITE_OK)
        return {QStringLiteral("error: ") + QString::fromUtf8(sqlite3_errmsg(db))};
    QStringList steps;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const QString detail = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
        if (detail.startsWith(QLatin1String("SCAN")) || detail.startsWith(QLatin1String("SEARCH"))) steps << detail;
    }
    sqlite3_finalize(st);
    return steps;
}

} // namespace

// The lists join a user's reach (budgets, organisations, accounts) on every
// row they read, the server asks a user's reach and rights at every job:
// each such join or look-up the sources make finds the user's rows by index,
// not by a walk over every user's rows for each document.
TEST(DemoScriptPlans, EveryJoinOfAUsersReachSearchesByUserAndKey) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("reach.sqlite"));
    auto server = StandInServer::open(file);
    sqlite3* db = server->database();
    const QRegularExpression join(
        QStringLiteral(R"(Join (User\w+) (\w+) On \2\.SysUser_Id = \? And \2\.(\w+) = )"));
    // a look-up of a table by user alone
    const QRegularExpression byUser(
        QStringLiteral(R"((?:FROM|JOIN) (\w+) (?:(?:ON|WHERE) SysUser_Id|(\w+) .{0,200}?\b\2\.SysUser_Id) ?= ?\?)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QSet<QString> seen;
    int tablesByUser = 0;
    for (const char* folder : {"exchange", "QimLib", "demo", "config", "server"}) {
        QDirIterator it(QStringLiteral(QIM_SOURCE_DIR "/") + QString::fromLatin1(folder),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.pfs")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(QLatin1String("/tests/"))) continue;
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
            const QString text = QString::fromUtf8(f.readAll());
            for (auto m = join.globalMatch(text); m.hasNext();) {
                const auto j = m.next();
                const QString sql = QStringLiteral("Select 1 From %1 X Where X.SysUser_Id = ? And X.%2 = ?")
                                        .arg(j.captured(1), j.captured(3));
                if (seen.contains(sql)) continue;
                seen.insert(sql);
                const QStringList steps = PlanSteps(db, sql);
                ASSERT_EQ(steps.size(), 1) << sql.toStdString();
                EXPECT_TRUE(steps[0].startsWith(QLatin1String("SEARCH X USING ")) &&
                            steps[0].endsWith(QStringLiteral("(SysUser_Id=? AND %1=?)").arg(j.captured(3))))
                    << path.toStdString() << ": " << steps[0].toStdString();
            }
            for (auto m = byUser.globalMatch(text); m.hasNext();) {
                const QString sql =
                    QStringLiteral("Select 1 From %1 X Where X.SysUser_Id = ?").arg(m.next().captured(1).toLower());
                if (seen.contains(sql)) continue;
                seen.insert(sql);
                ++tablesByUser;
                const QStringList steps = PlanSteps(db, sql);
                ASSERT_EQ(steps.size(), 1) << sql.toStdString();
                EXPECT_TRUE(steps[0].startsWith(QLatin1String("SEARCH X USING ")) &&
                            steps[0].contains(QLatin1String("(SysUser_Id=?")))
                    << path.toStdString() << ": " << steps[0].toStdString();
            }
        }
    }
    EXPECT_GE(seen.size() - tablesByUser, 3) << "the budget, organisation and account joins";
    EXPECT_GE(tablesByUser, 5) << "budgets, organisations, accounts, roles, class access";
    server.reset();
    StandInServer::release(file);
}

// Each lookup the demo scripts make per statement line or per packet finds
// its row by the most selective key it is given, on a database where the
// other keys are spread as at a real site: thousands of orders, each payer
// account holding many of them (an index on the account alone walks all of
// an account's orders for every line). Every statement of the scripts is in
// the table: a new one fails here until its plan is written down.
TEST(DemoScriptPlans, EachLookupSearchesByItsMostSelectiveKey) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("plans.sqlite"));
    auto server = StandInServer::open(file);
    DemoOptions o;
    o.operDate = QDate(2025, 12, 31);
    o.payOrders = 20000;
    createDemoData(*server, o);
    sqlite3* db = server->database();
    {
        // the spread the plans are asserted on
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "Select Count(*) / Count(Distinct Pay_Account) From PayOrder Where DocumentClass_Id = 13",
                           -1, &st, nullptr);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_GE(sqlite3_column_int(st, 0), 100) << "orders per payer account";
        sqlite3_finalize(st);
    }
    struct Expected {
        const char* start; // the statement's first words
        QStringList steps; // its plan; empty: a list read once a run
    };
    const Expected expected[] = {
        // a debit line: the order by its number and payer account, and its live attachments
        {"Select P.Id, P.Version, P.Budget_Id From PayOrder P Where P.DocumentClass_Id = 13",
         {QStringLiteral("SEARCH P USING INDEX ix_payorder_number_payer (Doc_Number=? AND Pay_Account=?)"),
          QStringLiteral("SEARCH D USING INDEX ix_document_parent (Parent_Id=?)")}},
        // a credit line: the credit made before, by its number and payer account (a number
        // alone is carried by an order of every payer); a credit without a payer account
        // by its number
        {"Select P.Id From PayOrder P Where P.DocumentClass_Id = 24 And P.DispStatus_Id > -1 And P.Pay_Account = ?",
         {QStringLiteral("SEARCH P USING INDEX ix_payorder_number_payer (Doc_Number=? AND Pay_Account=?)")}},
        {"Select P.Id From PayOrder P Where P.DocumentClass_Id = 24 And P.DispStatus_Id > -1 And (P.Pay_Account Is Null",
         {QStringLiteral("SEARCH P USING INDEX ix_payorder_number_payer (Doc_Number=?)")}},
        // the statement's account, by its number, or as the orders paid from it name it
        {"Select A.Id, A.Org_Id From OrgAccount A",
         {QStringLiteral("SEARCH A USING INDEX ix_orgaccount_number (Account_Number=?)")}},
        {"Select P.Pay_Acc_Id Id, P.Pay_Id Org_Id From PayOrder P",
         {QStringLiteral("SEARCH P USING INDEX ix_payorder_payaccount (Pay_Account=?)")}},
        // how many of a packet's documents the archive holds, the packet named back (once a packet)
        {"Select ? As Q_NAME, ? As Q_DATE, ? As Q_BUDGET, ? As Q_PACKET, Count(*) As N From Exch_Document E Join "
         "PayOrder P",
         {QStringLiteral("SEARCH E USING INDEX ix_exch_packet (Exch_Name=? AND Exch_Date=? AND Exch_Packet=?)"),
          QStringLiteral("SEARCH P USING INTEGER PRIMARY KEY (rowid=?)")}},
        // the same for another document type's packet: each record's budget by its document's key
        {"Select ? As Q_NAME, ? As Q_DATE, ? As Q_BUDGET, ? As Q_PACKET, Count(*) As N From Exch_Document E Where",
         QStringList{QStringLiteral("SEARCH E USING INDEX ix_exch_packet (Exch_Name=? AND Exch_Date=? AND Exch_Packet=?)")} +
             QStringList(13, QStringLiteral("SEARCH D USING INTEGER PRIMARY KEY (rowid=?)"))},
        // the day's orders for the bank's packet: a list read once
        {"select Doc_Number, Amount, Description", {}},
    };
    int lookups = 0;
    for (const char* script : {"demo/config/mainload.pfs", "demo/config/platpor.pfs", "demo/config/doctype.pfs",
                                "demo/scripts/bankpacket.pfs", "demo/scripts/demo.pfs"}) {
        for (const QString& sql : ScriptStatements(QStringLiteral(QIM_SOURCE_DIR "/") + QString::fromLatin1(script))) {
            const Expected* e = std::find_if(std::begin(expected), std::end(expected), [&](const Expected& x) {
                return sql.startsWith(QString::fromUtf8(x.start));
            });
            if (e == std::end(expected)) {
                ADD_FAILURE() << script << ": a statement without its plan here: " << sql.toStdString();
                continue;
            }
            if (e->steps.isEmpty()) continue;
            ++lookups;
            EXPECT_EQ(PlanSteps(db, sql), e->steps) << script << ": " << sql.toStdString();
        }
    }
    EXPECT_EQ(lookups, 7);
    server.reset();
    StandInServer::release(file);
}

// The unload's re-check of a packet's documents just before the packet is
// handed over (which of them are still live) finds each by its key in every
// document table it may ask, whatever the table's size: the statement is
// read from the engine's source, so a change to it is asserted here.
TEST(DemoScriptPlans, ThePacketsLiveDocumentsAreFoundByTheirKey) {
    QFile source(QStringLiteral(QIM_SOURCE_DIR "/exchange/engine/Un_UnloadRun.cpp"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(source.readAll());
    const QRegularExpression literal(QStringLiteral("\"(Select P\\.Id From %1 P Where [^\"]*)\""));
    const QRegularExpressionMatch m = literal.match(text);
    ASSERT_TRUE(m.hasMatch()) << "the re-check statement is not in the engine's source";
    ASSERT_EQ(literal.globalMatch(text, m.capturedEnd()).hasNext(), false) << "a second re-check statement";
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("plans.sqlite"));
    auto server = StandInServer::open(file);
    DemoOptions o;
    o.operDate = QDate(2025, 12, 31);
    o.payOrders = 20000;
    createDemoData(*server, o);
    sqlite3* db = server->database();
    // every table with documents in states: those the unloads take documents from
    QStringList tables;
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db,
                           "Select m.name From sqlite_master m Where m.type = 'table' And Exists (Select 1 From "
                           "pragma_table_info(m.name) c Where lower(c.name) = 'dispstatus_id') Order By m.name",
                           -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            tables << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    for (const char* t : {"PayOrder", "BudgOrder", "PayRequest", "SrcRequest", "PayDetail"})
        ASSERT_TRUE(tables.contains(QLatin1String(t), Qt::CaseInsensitive)) << t;
    for (const QString& table : tables) {
        const QString sql = m.captured(1).arg(table, QStringLiteral("?,?,?"));
        const QStringList steps = PlanSteps(db, sql);
        ASSERT_EQ(steps.size(), 1) << table.toStdString() << ": " << steps.join(u'\n').toStdString();
        // by the row's key alone: not a walk of a state's or a budget's documents
        EXPECT_TRUE(steps[0].startsWith(QLatin1String("SEARCH P USING ")) &&
                    (steps[0].endsWith(QLatin1String("(rowid=?)")) || steps[0].endsWith(QLatin1String("(Id=?)"))))
            << table.toStdString() << ": " << steps[0].toStdString();
    }
    server.reset();
    StandInServer::release(file);
}
