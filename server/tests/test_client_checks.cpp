// What the stand-in lets a client do, as the real server does for a user who
// has nothing but the program: its SQL only reads (no database attached, no
// PRAGMA or transaction statement, no credential column), a document it
// inserts starts in its class's first state, archive, restore and delete
// keep the lists' budget, organisation and account limits, and packet
// numbering serves granted budgets with a bounded count. And the database it
// creates is no one else's to read.
#include "ServerFixture.h"
#include "protocol/QueryKinds.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <chrono>
#include <functional>
#include <sqlite3.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qimserver;

namespace {

QString query(const QString& sql) {
    return QStringLiteral("<EXCHQUERY action=\"runquery\" GUID=\"%1\"><![CDATA[%2]]></EXCHQUERY>")
        .arg(QString::fromLatin1(protocol::kQueryGuidRun), sql);
}

long long scalar(sqlite3* db, const QString& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
    const long long v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -999;
    sqlite3_finalize(st);
    return v;
}

int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

class ClientChecks : public ServerTest {
protected:
    long long loginRestricted() {
        return server->login(QStringLiteral("Иванова"), StandInServer::passwordDigest(QStringLiteral("Пароль-ё1")), 10,
                             QStringLiteral("2025-12-31"));
    }
    // A ready payment order of budget 10 (of another payer's account than
    // notOf) and its payer's account.
    std::pair<long long, long long> readyOrder(long long notOf = 0) {
        sqlite3* db = server->database();
        const long long id = scalar(db, QStringLiteral("select min(Id) from PayOrder where DocumentClass_Id = 13 and "
                                                       "DispStatus_Id = 16 and ExtStatus_Id = 0 and Budget_Id = 10 "
                                                       "and Pay_Acc_Id <> %1")
                                            .arg(notOf));
        return {id, scalar(db, QStringLiteral("select Pay_Acc_Id from PayOrder where Id = %1").arg(id))};
    }
};

} // namespace

// Client SQL runs under an authorizer that lets it read, and nothing else:
// each statement is refused with the server's text, and nothing it asked
// for happened (no file attached, the commit sync as it was).
TEST_F(ClientChecks, ClientSqlOnlyReadsAndNeverACredential) {
    const long long s = loginDemo();
    const QString attached = m_dir.filePath(QStringLiteral("planted.db"));
    const struct {
        QString sql;
        const char* says;
    } refused[] = {
        {QStringLiteral("ATTACH DATABASE '%1' AS x").arg(attached), "подключает или отключает базу данных"},
        {QStringLiteral("PRAGMA synchronous=OFF"), "Команды PRAGMA запрещены"},
        {QStringLiteral("PRAGMA query_only=1"), "Команды PRAGMA запрещены"},
        {QStringLiteral("SAVEPOINT a"), "Управление транзакциями запрещено"},
        {QStringLiteral("BEGIN"), "Управление транзакциями запрещено"},
        {QStringLiteral("Select Login, Password_Digest From SysUser"), "SysUser.Password_Digest"},
        {QStringLiteral("Select * From SysUser"), "SysUser.Password_Digest"},
        {QStringLiteral("Select (Select max(u.password_digest) From sysuser u) X"), "SysUser.Password_Digest"},
    };
    for (const auto& c : refused) {
        const QString reply = job(s, query(c.sql));
        EXPECT_TRUE(reply.contains(QLatin1String("QIM-0102")) && reply.contains(QString::fromUtf8(c.says)))
            << c.sql.toStdString() << " -> " << reply.toStdString();
        EXPECT_FALSE(reply.contains(QLatin1String("ver3:"))) << reply.toStdString();
    }
    EXPECT_FALSE(QFile::exists(attached));
    EXPECT_EQ(scalar(server->database(), QStringLiteral("PRAGMA synchronous")), 2) << "FULL, as the server set it";
    // what the windows read still reads
    EXPECT_EQ(job(s, query(QStringLiteral("Select Login, RealName From SysUser Where Id = 1"))),
              QStringLiteral("<EXCHQUERY><ROW LOGIN=\"demo\" REALNAME=\"Демо Пользователь\"/></EXCHQUERY>"));
}

// A client statement calls only the plain functions of reports, reads no
// table of the engine's own, and makes no value longer than the limit:
// each refusal says its own reason, and what stays within the limits is
// answered, a blob as the hexadecimal text of its bytes.
TEST_F(ClientChecks, ClientSqlCallsPlainFunctionsWithinLimits) {
    const long long s = loginDemo();
    const struct {
        const char* sql;
        const char* says; // a refusal's text, or the reply
    } cases[] = {
        {"SELECT hex(fts3_tokenizer('porter')) A", "QIM-0102 Функция fts3_tokenizer не разрешена"},
        {"SELECT fts3_tokenizer('simple', x'4141414141414141') A", "QIM-0102 Функция fts3_tokenizer не разрешена"},
        {"SELECT load_extension('/tmp/x') A", "QIM-0102 Функция load_extension не разрешена"},
        {"SELECT length(randomblob(900000000)) A", "QIM-0102 Функция randomblob не разрешена"},
        {"SELECT length(zeroblob(900000000)) A", "QIM-0102 Функция zeroblob не разрешена"},
        {"SELECT sqlite_version() A", "QIM-0102 Функция sqlite_version не разрешена"},
        // a printf whose result could pass the limit is refused as any value over it
        {"SELECT length(printf('%.*c', 900000000, 'x')) A", "QIM-0104 Значение в запросе длиннее 32 МБ"},
        {"WITH RECURSIVE r(x, s) AS (SELECT 1, 'x' UNION ALL SELECT x + 1, s || s FROM r WHERE x < 27) "
         "SELECT max(length(s)) A FROM r",
         "QIM-0104 Значение в запросе длиннее 32 МБ"},
        {"SELECT * FROM pragma_table_info('PayOrder')",
         "QIM-0102 Запрос читает служебные сведения сервера (pragma_table_info)"},
        {"SELECT * FROM sqlite_stmt", "QIM-0102 Запрос читает служебные сведения сервера (sqlite_stmt)"},
        {"SELECT count(*) A FROM dbstat", "QIM-0102 Запрос читает служебные сведения сервера (dbstat)"},
        {"UPDATE PayOrder SET Amount = 0 WHERE Id IN (SELECT cid FROM pragma_table_info('PayOrder'))",
         "QIM-0102 Запрос изменяет данные"},
        {"SELECT length(printf('%.*c', 1000, 'x')) A", "<ROW A=\"1000\"/>"},
        {"WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 5) SELECT sum(x) A, "
         "group_concat(x, '') B FROM r",
         "<ROW A=\"15\" B=\"12345\"/>"},
        {"SELECT x'00FF41' A, hex(x'00FF41') B, Coalesce(Null, Abs(-2)) C, Substr(Upper('ab'), 2) D",
         "<ROW A=\"00FF41\" B=\"00FF41\" C=\"2\" D=\"B\"/>"},
    };
    for (const auto& c : cases) {
        const QString reply = job(s, query(QString::fromUtf8(c.sql)));
        EXPECT_TRUE(reply.contains(QString::fromUtf8(c.says))) << c.sql << " -> " << reply.left(300).toStdString();
    }
    // a reply is bounded as well, in rows and in the compressed form
    server->options().queryReplyBytes = 4000;
    server->options().queryTimeoutMs = 5000; // without the bound: refused for its time instead
    const QString endless = QStringLiteral("WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) "
                                           "SELECT x A, printf('%.*c', 100, 'x') B FROM r");
    // one row alone past the bound: its values are counted as they are written
    const QString wide = QStringLiteral("SELECT printf('%.*c', 3000, 'x') A, printf('%.*c', 3000, 'y') B");
    const QString zip =
        QStringLiteral("<EXCHQUERY action=\"%1\" GUID=\"%2\"><![CDATA[%3]]></EXCHQUERY>")
            .arg(QLatin1String(protocol::kQueryActionRunZip), QLatin1String(protocol::kQueryGuidRunZip));
    // a value of quotes fits the bound as read, and is six times longer as written
    const QString quotes = QStringLiteral("SELECT printf('%.*c', 1500, '\"') A");
    for (const QString& j : {query(endless), zip.arg(endless), query(wide), zip.arg(wide), query(quotes)}) {
        const QString reply = job(s, j);
        EXPECT_TRUE(reply.contains(QStringLiteral("QIM-0105 Ответ на запрос больше 4000 байт")))
            << j.toStdString() << " -> " << reply.size() << " " << reply.left(300).toStdString();
    }
    EXPECT_TRUE(job(s, query(QStringLiteral("SELECT 1 A"))).contains(QLatin1String("<ROW A=\"1\"/>")));
}

// instr, replace and trim with a set of characters answer as the engine's own do (a table of values,
// each compared with a connection that has the engine's functions), and a
// long value searched for another is answered at once: one call of the
// engine's own would hold the server past any timeout.
TEST_F(ClientChecks, InstrReplaceAndTrimAnswerAsTheEngineWithinTheTimeout) {
    const long long s = loginDemo();
    sqlite3* engine = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &engine), SQLITE_OK);
    const char* const exprs[] = {
        "instr('abc', 'c')",
        "instr('абвгд', 'гд')",
        "instr('abc', '')",
        "instr('', 'a')",
        "instr('aaa', 'aaaa')",
        "instr(NULL, 'a')",
        "instr('a', NULL)",
        "instr(x'00FF41', x'41')",
        "instr(x'00FF41', x'42')",
        "instr(x'D0B6D0B6', 'жж')",
        "instr(123456, 45)",
        "instr('ёжик', 'ик')",
        "replace('abcabc', 'bc', 'X')",
        "replace('aaaa', 'aa', 'b')",
        "replace('абвабв', 'б', 'ЖЖ')",
        "replace('abc', '', 'x')",
        "replace(NULL, 'a', 'b')",
        "replace('abc', NULL, 'x')",
        "replace('abc', 'b', NULL)",
        "replace(123, 2, 9)",
        "replace(x'414243', 'B', 'z')",
        "replace(1.5, '', 'z')",
        "replace('aaa', 'aaaa', 'b')",
        "replace('abab', 'ab', '')",
        "trim('xxabyx', 'xy')",
        "ltrim('ёёжё', 'ё')",
        "rtrim('abcba', 'ab')",
        "trim('abc', '')",
        "trim(NULL, 'a')",
        "trim('a', NULL)",
        "ltrim(x'D0B6D0B6', x'D0')",
        "rtrim('жжa', 'жa')",
        "trim(12321, 1)",
        "ltrim('aab', 'ba')",
        "trim('ёжикё', 'ёёё')",
        "rtrim(1.50, '0')",
    };
    for (const char* e : exprs) {
        const QString sql = QStringLiteral("SELECT quote(%1) A").arg(QString::fromUtf8(e));
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(engine, sql.toUtf8().constData(), -1, &st, nullptr), SQLITE_OK) << e;
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        const QString expected = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        QString reply = job(s, query(sql));
        reply = reply.section(QLatin1String("A=\""), 1).section(u'"', 0, 0);
        reply.replace(QLatin1String("&apos;"), QLatin1String("'")).replace(QLatin1String("&amp;"), QLatin1String("&"));
        EXPECT_EQ(reply, expected) << e;
    }
    sqlite3_close(engine);
    // two million characters searched for one million: a minute for a compare at every
    // place (hours at the longest value); the limit leaves a loaded machine under the
    // sanitizers room for the linear search
    server->options().queryTimeoutMs = 10000;
    const auto started = std::chrono::steady_clock::now();
    const QString reply =
        job(s, query(QStringLiteral(
                   "SELECT instr(printf('%.*c', 2000000, 'a'), printf('%.*c', 1000000, 'a') || 'b') A, "
                   "length(replace(printf('%.*c', 2000000, 'a'), printf('%.*c', 1000000, 'a') || 'b', 'c')) B, "
                   "length(trim(printf('%.*c', 150000, 'a'), printf('%.*c', 150000, 'b') || 'a')) C")));
    EXPECT_TRUE(reply.contains(QLatin1String("<ROW A=\"0\" B=\"2000000\" C=\"0\"/>"))) << reply.left(300).toStdString();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << "the timeout did not hold";
    // a set of twenty thousand characters over a value of a hundred thousand: refused, with its reason
    const QString many = job(
        s,
        query(QStringLiteral(
            "WITH RECURSIVE r(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM r WHERE x < 19999) SELECT "
            "length(trim(replace(printf('%.*c', 100000, 'a'), 'a', char(39999)), (SELECT group_concat(char(20000 + x), "
            "'') FROM r))) A")));
    EXPECT_TRUE(many.contains(QStringLiteral("набор символов функции trim слишком велик")))
        << many.left(300).toStdString();
    // a GLOB class of thousands of characters is refused; a pattern of a report's length is answered
    const QString glob = job(s, query(QStringLiteral("SELECT printf('%.*c', 200000, 'a') GLOB ('*[' || "
                                                     "printf('%.*c', 49000, 'b') || ']') A")));
    EXPECT_TRUE(glob.contains(QLatin1String("QIM-0104")) && glob.contains(QStringLiteral("Образец LIKE или GLOB длиннее 256 байт")))
        << glob.left(300).toStdString();
    EXPECT_TRUE(job(s, query(QStringLiteral("SELECT 'ab' || printf('%.*c', 200, 'x') LIKE ('a%' || printf('%.*c', "
                                            "200, '_')) A")))
                    .contains(QLatin1String("<ROW A=\"1\"/>")));
}

// Every statement ends by its limits: a call whose result could pass the
// value limit is refused as any value over it (never answered with no value),
// a LIKE or GLOB whose work would hold the server is refused, and what each
// call may do is short enough that the time limit holds between calls.
TEST_F(ClientChecks, ClientSqlEndsByItsLimits) {
    const long long s = loginDemo();
    const struct {
        const char* sql;
        const char* says; // a refusal's text, or the reply
    } cases[] = {
        {"SELECT length(format('%900000000d', 1)) A", "QIM-0104 Значение в запросе длиннее 32 МБ"},
        {"SELECT length(printf('%.*c', 20000000, 'ж')) A", "QIM-0104 Значение в запросе длиннее 32 МБ"},
        {"SELECT length(printf('%.900000000f', 1.5)) A", "QIM-0104 Значение в запросе длиннее 32 МБ"},
        {"SELECT length(printf('%s%s', printf('%.*c', 20000000, 'a'), printf('%.*c', 20000000, 'b'))) A",
         "QIM-0104 Значение в запросе длиннее 32 МБ"},
        {"SELECT length(printf('%q', printf('%.*c', 20000000, char(39)))) A",
         "QIM-0104 Значение в запросе длиннее 32 МБ"},
        {"SELECT printf('%.*c', x, 'a') GLOB ('*[' || printf('%.*c', 230, 'b') || ']') A FROM (SELECT 30000000 x)",
         "QIM-0104 Образец LIKE или GLOB слишком сложен для значения такой длины"},
        {"SELECT printf('%.*c', 30000000, 'a') LIKE printf('%%%.*c', 100, '_') A",
         "QIM-0104 Образец LIKE или GLOB слишком сложен"},
        // what stays within the limits is answered as the engine answers it
        {"SELECT length(printf('%.*c', 20000000, 'x')) A, length(printf('%.*c', 3, 'ж')) B",
         "<ROW A=\"20000000\" B=\"3\"/>"},
        {"SELECT printf('%,d|%5.2f|%-4s|%q|%05d|%c', 1234567, 3.14159, 'ab', 'it''s', 42, 'xyz') A",
         "<ROW A=\"1,234,567| 3.14|ab  |it''s|00042|x\"/>"},
        {"SELECT format('%d%%', 5) A, printf(NULL) IS NULL B, printf('%s', NULL) C", "<ROW A=\"5%\" B=\"1\""},
        {"SELECT 'ABC' LIKE 'abc' A, 'a%b' LIKE 'a!%b' ESCAPE '!' B, 'axb' LIKE 'a!%b' ESCAPE '!' C, "
         "'bx' GLOB '[a-c]*' D, 'dx' GLOB '[^a-c]?' E, like('a_', 'ab') F",
         "<ROW A=\"0\" B=\"1\" C=\"0\" D=\"1\" E=\"1\" F=\"1\"/>"},
        {"SELECT printf('%.*c', 1000000, 'a') || 'b' LIKE '%ab' A", "<ROW A=\"1\"/>"},
    };
    for (const auto& c : cases) {
        const QString reply = job(s, query(QString::fromUtf8(c.sql)));
        EXPECT_TRUE(reply.contains(QString::fromUtf8(c.says))) << c.sql << " -> " << reply.left(300).toStdString();
    }
    // Each row's calls are allowed and long: the time limit is looked at
    // between them, and the statement ends by it instead of by its rows.
    server->options().queryTimeoutMs = 1000;
    const auto started = std::chrono::steady_clock::now();
    const QString slow = job(
        s, query(QStringLiteral("WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 60) "
                                "SELECT count(*) A FROM r WHERE printf('%.*c', 300000 + x, 'a') GLOB ('*[' || "
                                "printf('%.*c', 200, 'b') || ']')")));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(slow.contains(QLatin1String("QIM-0103"))) << slow.left(300).toStdString();
    EXPECT_LT(took, std::chrono::seconds(5)) << "the time limit did not hold";
}

// A document a client inserts starts in its class's first state; a status
// the job names is refused, and nothing is made.
TEST_F(ClientChecks, AnInsertedDocumentStartsInItsClassFirstState) {
    const long long s = loginDemo();
    sqlite3* db = server->database();
    const long long before = scalar(db, QStringLiteral("select count(*) from PayOrder"));
    for (const char* field : {"DispStatus_Id", "ExtStatus_Id", "dispstatus_id"}) {
        const QString reply = job(s, QStringLiteral("<DOCUMENT action=\"insert\" class=\"13\" Amount=\"777777.77\" "
                                                    "%1=\"16\"/>")
                                         .arg(QLatin1String(field)));
        EXPECT_TRUE(reply.contains(QLatin1String("QIM-0403")) &&
                    reply.contains(QStringLiteral("Состояние документа задаёт сервер")))
            << field << ": " << reply.toStdString();
    }
    EXPECT_EQ(scalar(db, QStringLiteral("select count(*) from PayOrder")), before);
    for (const auto& [cls, state] : {std::pair{13, 13}, std::pair{24, 9}}) {
        const QString reply =
            job(s, QStringLiteral("<DOCUMENT action=\"insert\" class=\"%1\" Amount=\"5.00\"/>").arg(cls));
        const long long id = reply.section(u'"', 1, 1).toLongLong();
        ASSERT_GT(id, 0) << reply.toStdString();
        EXPECT_EQ(
            scalar(db, QStringLiteral("select DispStatus_Id * 10 + ExtStatus_Id from PayOrder where Id = %1").arg(id)),
            state * 10)
            << cls;
    }
}

// A user without "OrgAccounts.All" records, restores and deletes only the
// orders of the accounts granted to him, as his lists show them; the
// budget limit holds as before.
TEST_F(ClientChecks, ArchiveRestoreAndDeleteKeepTheListsLimits) {
    sqlite3* db = server->database();
    const auto [order, account] = readyOrder();
    const long long other = readyOrder(account).first;
    ASSERT_GT(order, 0);
    ASSERT_GT(other, 0);
    // he may change payment orders, of his budget and of one account
    server->exec(QStringLiteral("INSERT INTO UserOrgAccount (Id, SysUser_Id, OrgAccount_Id) VALUES (900001, 7, %1)")
                     .arg(account));
    server->exec(
        QStringLiteral("INSERT INTO DocClassAccess (SysUser_Id, DocumentClass_Id, AccessMode) VALUES (7, 13, 3)"));
    const QString move =
        QStringLiteral("<EXCHARHIV action=\"move\" EXCH_NAME=\"PP\" EXCH_DATE=\"2025-12-31\" EXCH_PACKET=\"%1\">"
                       "<ROW EXCH_DOCUMENTREF=\"%2\" EXCH_CLASSREF=\"13\" EXCH_NUMBER=\"1\"/></EXCHARHIV>");
    const QString rest = QStringLiteral("<EXCHARHIV action=\"rest\"><ROW EXCH_DOCUMENTREF=\"%1\" EXCH_CLASSREF=\"13\" "
                                        "EXCH_PACKET=\"%2\"/></EXCHARHIV>");
    const long long s = loginRestricted();
    const QString refused = QStringLiteral("Нет доступа к лицевому счёту документа %1").arg(other);
    // another's order: not recorded into his packet
    QString reply = job(s, move.arg(7).arg(other));
    EXPECT_TRUE(reply.contains(QLatin1String("QIM-0403")) && reply.contains(refused)) << reply.toStdString();
    EXPECT_EQ(scalar(db, QStringLiteral("select count(*) from Exch_Document where Exch_DocumentRef = %1").arg(other)),
              0);
    // recorded by the demo user, not restored by him
    EXPECT_TRUE(job(loginDemo(), move.arg(8).arg(other)).contains(QLatin1String("COUNT=\"1\"")));
    reply = job(s, rest.arg(other).arg(8));
    EXPECT_TRUE(reply.contains(QLatin1String("QIM-0403")) && reply.contains(refused)) << reply.toStdString();
    EXPECT_EQ(scalar(db, QStringLiteral("select ExtStatus_Id from PayOrder where Id = %1").arg(other)), 1);
    // nor deleted
    reply = job(s, QStringLiteral("<DOCUMENT action=\"delete\" class=\"13\" ID=\"%1\" VERSION=\"%2\"/>")
                       .arg(other)
                       .arg(scalar(db, QStringLiteral("select Version from PayOrder where Id = %1").arg(other))));
    EXPECT_TRUE(reply.contains(QLatin1String("QIM-0403")) && reply.contains(refused)) << reply.toStdString();
    EXPECT_EQ(scalar(db, QStringLiteral("select DispStatus_Id from PayOrder where Id = %1").arg(other)), 16);
    // his own account's order goes the whole way
    EXPECT_TRUE(job(s, move.arg(9).arg(order)).contains(QLatin1String("COUNT=\"1\"")));
    EXPECT_TRUE(job(s, rest.arg(order).arg(9)).contains(QLatin1String("COUNT=\"1\"")));
}

// Every job that changes or makes a payment order, its credit or its
// statement attachment asks one rule of the documents a user may reach: on
// a document of his account and organisation it goes through, on another's
// it is refused with the right it needs and changes nothing. An attachment
// is reached through its order.
TEST_F(ClientChecks, EveryPaymentOrderJobKeepsTheUsersReach) {
    sqlite3* db = server->database();
    const auto [mine, account] = readyOrder();
    const long long org = scalar(db, QStringLiteral("select Org_Id from OrgAccount where Id = %1").arg(account));
    const long long otherAccount = readyOrder(account).second;
    server->exec(QStringLiteral("INSERT INTO UserOrgAccount (Id, SysUser_Id, OrgAccount_Id) VALUES (900001, 7, %1)")
                     .arg(account));
    server->exec(QStringLiteral("INSERT INTO UserOrg (Id, SysUser_Id, Org_Id) VALUES (900001, 7, %1)").arg(org));
    // each case runs on a fresh order (or credit) of his account and of another's
    const auto order = [&](long long payerAccount) {
        const long long id = scalar(db, QStringLiteral("select max(Id) + 1 from PayOrder"));
        server->exec(QStringLiteral("INSERT INTO Document (Id, DocumentClass_Id, DispStatus_Id, Amount, Version) "
                                    "VALUES (%1, 13, 16, 10, 1)")
                         .arg(id + 5000000));
        server->exec(QStringLiteral("INSERT INTO PayOrder (Id, Version, Document_Id, DocumentClass_Id, DispStatus_Id, "
                                    "ExtStatus_Id, Budget_Id, Doc_Number, Doc_Date, Amount, Pay_Acc_Id, Pay_Id) "
                                    "VALUES (%1, 1, %2, 13, 16, 0, 10, 'T', '2025-12-31', 10, %3, (SELECT Org_Id "
                                    "FROM OrgAccount WHERE Id = %3))")
                         .arg(id)
                         .arg(id + 5000000)
                         .arg(payerAccount));
        return id;
    };
    const auto version = [&](long long id) {
        return scalar(db, QStringLiteral("select Version from PayOrder where Id = %1").arg(id));
    };
    const auto state = [&](long long id) {
        return scalar(db, QStringLiteral("select DispStatus_Id * 100 + ExtStatus_Id * 10 + Version from PayOrder "
                                         "where Id = %1")
                              .arg(id));
    };
    // the statement attachment of an order, as the demo's load makes it
    const auto attached = [&](long long id) {
        EXPECT_TRUE(job(loginDemo(), QStringLiteral("<DOCUMENT action=\"user_commit\" class=\"13\" ID=\"%1\" "
                                                    "VERSION=\"%2\" BANK_DATE=\"2025-12-31\"/>")
                                         .arg(id)
                                         .arg(version(id)))
                        .startsWith(QLatin1String("<DOCUMENT")));
        return scalar(db, QStringLiteral("select L.Id from PayOrder P join Document D on D.Parent_Id = P.Document_Id "
                                         "join PayOrder L on L.Document_Id = D.Id where P.Id = %1")
                              .arg(id));
    };
    const long long limited =
        server->login(QStringLiteral("Иванова"), StandInServer::passwordDigest(QStringLiteral("Пароль-ё1")), 10,
                      QStringLiteral("2025-12-31"));
    const QString account403 = QStringLiteral("QIM-0403 Нет доступа к лицевому счёту документа");
    const struct {
        const char* what;
        // the job on the document of the account given (the id it made or changed comes back)
        std::function<QString(long long payerAccount, long long* touched)> run;
    } cases[] = {
        {"delete",
         [&](long long a, long long* t) {
             *t = order(a);
             return QStringLiteral("<DOCUMENT action=\"delete\" class=\"13\" ID=\"%1\" VERSION=\"1\"/>").arg(*t);
         }},
        {"spawn_finish",
         [&](long long a, long long* t) {
             *t = order(a);
             return QStringLiteral("<DOCUMENT action=\"spawn_finish\" class=\"13\" ID=\"%1\" VERSION=\"1\" "
                                   "BANK_DATE=\"2025-12-31\"/>")
                 .arg(*t);
         }},
        {"user_decline",
         [&](long long a, long long* t) {
             *t = order(a);
             return QStringLiteral("<DOCUMENT action=\"user_decline\" class=\"13\" ID=\"%1\" VERSION=\"1\" "
                                   "BANK_DATE=\"2025-12-31\"/>")
                 .arg(*t);
         }},
        {"delete of the attachment",
         [&](long long a, long long* t) {
             *t = order(a);
             const long long link = attached(*t);
             return QStringLiteral("<DOCUMENT action=\"delete\" class=\"5\" ID=\"%1\" VERSION=\"%2\"/>")
                 .arg(link)
                 .arg(version(link));
         }},
        {"insert",
         [&](long long a, long long* t) {
             *t = 0;
             return QStringLiteral("<DOCUMENT action=\"insert\" class=\"13\" Amount=\"5\" Pay_Acc_Id=\"%1\"/>").arg(a);
         }},
        {"spawn_money_transfer_order",
         [&](long long a, long long* t) {
             *t = 0;
             return QStringLiteral("<DOCUMENT action=\"spawn_money_transfer_order\" class=\"13\" Amount=\"5\" "
                                   "Pay_Acc_Id=\"%1\"/>")
                 .arg(a);
         }},
        {"insert of a credit",
         [&](long long a, long long* t) {
             *t = 0;
             return QStringLiteral("<DOCUMENT action=\"insert\" class=\"24\" Amount=\"5\" Rec_Acc_Id=\"%1\" "
                                   "Rec_Id=\"%2\"/>")
                 .arg(a)
                 .arg(org);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const long long documents = scalar(db, QStringLiteral("select count(*) from PayOrder"));
        long long touched = 0;
        // another's: refused, nothing made, nothing changed (the order's state and version)
        const QString outsideJob = c.run(otherAccount, &touched);
        const long long before = touched ? state(touched) : 0;
        const long long made = scalar(db, QStringLiteral("select count(*) from PayOrder"));
        const QString refused = job(limited, outsideJob);
        EXPECT_TRUE(refused.contains(account403) && refused.contains(QLatin1String("OrgAccounts.All")))
            << refused.toStdString();
        EXPECT_EQ(scalar(db, QStringLiteral("select count(*) from PayOrder")), made);
        if (touched) { EXPECT_EQ(state(touched), before); }
        // his own: done
        const QString done = job(limited, c.run(account, &touched));
        EXPECT_TRUE(done.startsWith(QLatin1String("<DOCUMENT ID="))) << done.toStdString();
        EXPECT_GT(scalar(db, QStringLiteral("select count(*) from PayOrder")), documents);
    }
    // a credit that exists already is named only to one who may reach it
    const QString twin = QStringLiteral("<DOCUMENT action=\"insert\" class=\"24\" Amount=\"7\" Doc_Number=\"T-1\" "
                                        "Rec_Acc_Id=\"%1\" UNIQUE_BY=\"Doc_Number,Amount\"/>")
                             .arg(otherAccount);
    ASSERT_TRUE(job(loginDemo(), twin).startsWith(QLatin1String("<DOCUMENT ID=")));
    const QString named = job(limited, twin);
    EXPECT_TRUE(named.contains(account403) && !named.contains(QLatin1String("EXISTS"))) << named.toStdString();
}

// An institution's notice is the user's by its own organisation and account,
// as its list shows it, whatever notice it names as its title: one of
// another organisation under his notice is neither made nor recorded, one
// of his own under another's notice is made.
TEST_F(ClientChecks, AnInstitutionNoticeIsReachedByItsOwnOrganisation) {
    sqlite3* db = server->database();
    const long long mine = scalar(db, QStringLiteral("select min(Id) from OrgAccount where Org_Id = 2000"));
    const long long others = scalar(db, QStringLiteral("select min(Id) from OrgAccount where Org_Id = 2001"));
    ASSERT_GT(mine, 0);
    ASSERT_GT(others, 0);
    server->exec(
        QStringLiteral("INSERT INTO UserOrgAccount (Id, SysUser_Id, OrgAccount_Id) VALUES (900001, 7, %1)").arg(mine));
    server->exec(QStringLiteral("INSERT INTO UserOrg (Id, SysUser_Id, Org_Id) VALUES (900001, 7, 2000)"));
    server->exec(
        QStringLiteral("INSERT INTO DocClassAccess (SysUser_Id, DocumentClass_Id, AccessMode) VALUES (7, 198, 3)"));
    // a row of PayDetail: a notice (its own title) or an institution's notice naming a title
    const auto row = [&](long long cls, long long org, long long account, long long title) {
        const long long next = scalar(db, QStringLiteral("select coalesce(max(Id), 0) + 1 from PayDetail"));
        server->exec(
            QStringLiteral("INSERT INTO PayDetail (Id, Version, DocumentClass_Id, DispStatus_Id, ExtStatus_Id, "
                           "Budget_Id, Doc_Number, Amount, Title_Id, Org_Id, Org_Acc_Id) VALUES "
                           "(%1, 1, %2, 86, 0, 10, 'N', 5, %3, %4, %5)")
                .arg(next)
                .arg(cls)
                .arg(title ? title : next)
                .arg(org)
                .arg(account));
        return next;
    };
    const long long his = row(114, 2000, mine, 0);
    const long long theirs = row(114, 2001, others, 0);
    const auto insert = [](long long org, long long account, long long title) {
        return QStringLiteral("<DOCUMENT action=\"insert\" class=\"198\" Amount=\"5\" Org_Id=\"%1\" "
                              "Org_Acc_Id=\"%2\" Title_Id=\"%3\"/>")
            .arg(org)
            .arg(account)
            .arg(title);
    };
    const long long s = loginRestricted();
    const QString count = QStringLiteral("select count(*) from PayDetail where DocumentClass_Id = 198");
    const long long before = scalar(db, count);
    QString reply = job(s, insert(2001, others, his));
    EXPECT_TRUE(reply.contains(QStringLiteral("QIM-0403 Нет доступа к лицевому счёту документа")))
        << reply.toStdString();
    EXPECT_EQ(scalar(db, count), before);
    reply = job(s, insert(2000, mine, theirs));
    EXPECT_TRUE(reply.startsWith(QLatin1String("<DOCUMENT ID="))) << reply.toStdString();
    EXPECT_EQ(scalar(db, count), before + 1);
    // another organisation's notice that names his as its title is not recorded by him
    const long long other = row(198, 2001, others, his);
    reply = job(s, QStringLiteral("<EXCHARHIV action=\"move\" EXCH_NAME=\"UA\" EXCH_DATE=\"2025-12-31\" "
                                  "EXCH_PACKET=\"7\"><ROW EXCH_DOCUMENTREF=\"%1\" EXCH_CLASSREF=\"198\" "
                                  "EXCH_NUMBER=\"1\"/></EXCHARHIV>")
                       .arg(other));
    EXPECT_TRUE(reply.contains(QLatin1String("QIM-0403"))) << reply.toStdString();
    EXPECT_EQ(scalar(db, QStringLiteral("select count(*) from Exch_Document where Exch_DocumentRef = %1").arg(other)),
              0);
}

// The rule of the documents a user may reach is written once: no other
// source of the server names the user's organisations or accounts, every
// job function that writes a document asks the rule (or takes its document
// from one that does), and the writers below them are called only from
// those functions.
TEST(ReachRule, IsWrittenOnceAndEveryWriteAsksIt) {
    const QDir dir(QStringLiteral(QIM_SOURCE_DIR "/server"));
    for (const QString& name : dir.entryList({QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files)) {
        if (name.startsWith(QLatin1String("DocumentReach")) || name == QLatin1String("DemoData.cpp") ||
            name == QLatin1String("Schema.cpp"))
            continue;
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(QString::fromUtf8(f.readAll()).contains(QLatin1String("UserOrg"), Qt::CaseInsensitive))
            << name.toStdString() << " names the user's organisations or accounts";
    }
    QFile f(dir.filePath(QStringLiteral("StandInServer.cpp")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    // the handler's functions (four spaces in) and their bodies
    static const QRegularExpression head(QStringLiteral("^    [A-Za-z][^;]*\\b(\\w+)\\(.*\\) (const )?\\{$"));
    QHash<QString, QString> body;
    QString current;
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = head.match(line);
        if (m.hasMatch() && !line.startsWith(QLatin1String("     "))) current = m.captured(1);
        if (!current.isEmpty()) body[current] += line + u'\n';
        if (line == QLatin1String("    }")) current.clear();
    }
    // any table but the exchange's own session and numbering tables holds documents or their marks
    static const QRegularExpression write(
        QStringLiteral("(UPDATE|INSERT INTO|DELETE FROM|REPLACE INTO) (?!(ExchSession|ExchNumbering)\\b)[%\\w]+"));
    const QSet<QString> writers = {QStringLiteral("bump"),     QStringLiteral("spawn"),
                                   QStringLiteral("document"), QStringLiteral("insertDocument"),
                                   QStringLiteral("archive"),  QStringLiteral("movePacket")};
    for (auto it = body.cbegin(); it != body.cend(); ++it) {
        if (write.match(it.value()).hasMatch()) {
            EXPECT_TRUE(writers.contains(it.key())) << it.key().toStdString() << " writes a document";
        }
    }
    // the checks: a document read through checkedRow or documentOfRow, a new one after its insert
    EXPECT_TRUE(body[QStringLiteral("checkedRow")].contains(QLatin1String("checkDocumentReach(")));
    EXPECT_TRUE(body[QStringLiteral("checkDocumentBudget")].contains(QLatin1String("checkDocumentReach(")));
    EXPECT_TRUE(body[QStringLiteral("documentOfRow")].contains(QLatin1String("checkDocumentBudget(")));
    EXPECT_TRUE(body[QStringLiteral("insertDocument")].contains(QLatin1String("checkDocumentReach(")));
    EXPECT_TRUE(body[QStringLiteral("movePacket")].contains(QLatin1String("documentOfRow(")));
    EXPECT_TRUE(body[QStringLiteral("archive")].contains(QLatin1String("documentOfRow(")));
    // every branch of a document job starts from a checked row or is an insert
    const QStringList branches = body[QStringLiteral("document")].split(QStringLiteral("} else "));
    for (const QString& b : branches.mid(1, branches.size() - 2))
        EXPECT_TRUE(b.contains(QLatin1String("checkedRow(")) || b.contains(QLatin1String("insertDocument(")))
            << b.toStdString();
    for (const char* inner : {"bump(", "spawn("}) {
        for (auto it = body.cbegin(); it != body.cend(); ++it) {
            if (it.value().contains(QLatin1String(inner)) && !it.value().contains(QLatin1String("    void bump(")) &&
                !it.value().contains(QLatin1String("    Row spawn("))) {
                EXPECT_EQ(it.key(), QStringLiteral("document")) << inner;
            }
        }
    }
}

// Packet numbers are handed out for the user's own budgets only, for as
// many documents as a packet may hold; a refused job advances nothing.
TEST_F(ClientChecks, PacketNumberingServesGrantedBudgetsWithABoundedCount) {
    const QString num = QStringLiteral("<EXCHPDNUMBERINFO action=\"getData\" BUDGET=\"%1\" OPER_DATE=\"2025-12-31\" "
                                       "FORMAT=\"PP\" DOC_COUNT=\"%2\"/>");
    const long long s = loginRestricted();
    const struct {
        int budget;
        long long count;
        const char* says;
    } refused[] = {{11, 3, "QIM-0403 Нет доступа к бюджету 11"},
                   {10, 1000001, "QIM-0400 Неверные данные задания нумерации: документов в пакете 1000001"},
                   {10, 4000000000000000000LL, "QIM-0400 Неверные данные задания нумерации"}};
    for (const auto& c : refused) {
        const QString reply = job(s, num.arg(c.budget).arg(c.count));
        EXPECT_TRUE(reply.contains(QString::fromUtf8(c.says))) << c.budget << ": " << reply.toStdString();
    }
    EXPECT_EQ(scalar(server->database(), QStringLiteral("select count(*) from ExchNumbering where Format = 'PP'")), 0);
    EXPECT_EQ(job(s, num.arg(10).arg(1000000)),
              QStringLiteral("<EXCHPDNUMBERINFO PORTION=\"1\" START_DOC_NUMBER=\"1\"/>"));
}

// The database the stand-in or qimserver-demo makes holds every document
// and every password digest: its creator's alone whatever the umask, or
// its group's as well in a folder the group may write.
TEST(StandInDatabase, IsCreatedForItsOwnerOrItsGroupOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const mode_t umaskWas = ::umask(022);
    const QString own = dir.filePath(QStringLiteral("own")), group = dir.filePath(QStringLiteral("group"));
    QDir().mkpath(own);
    QDir().mkpath(group);
    ASSERT_EQ(::chmod(QFile::encodeName(group).constData(), 02770), 0);
    for (const auto& [folder, mode] : {std::pair{own, 0600}, std::pair{group, 0660}}) {
        const QString made = folder + QStringLiteral("/server.sqlite");
        StandInServer::open(made).reset();
        StandInServer::release(made);
        EXPECT_EQ(modeOf(made), mode) << std::oct << modeOf(made) << " " << made.toStdString();
        // the demo tool, run on its own
        const QString demo = folder + QStringLiteral("/demo.sqlite");
        QProcess p;
        p.start(QStringLiteral(QIM_BIN_DIR "/qimserver-demo"), {QStringLiteral("--orders"), QStringLiteral("1"), demo});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        EXPECT_EQ(modeOf(demo), mode) << std::oct << modeOf(demo);
    }
    ::umask(umaskWas);
}

// Client SQL whose rewritten constructs (CAST … AS DATE / TIMESTAMP, EXTRACT
// … FROM) are nested very deep, repeated many times or never closed is
// answered within the statement's time limit with the server's error or its
// rows: the rewrite neither runs the stack out (a signal) nor scans the text
// once per construct. Each job runs in a child process ended after 30 s.
TEST_F(ClientChecks, DeepLongAndRepeatedRewrittenSqlEndsWithinTheLimit) {
    const long long s = loginDemo();
    const auto repeat = [](const char* piece, int n) { return QString::fromUtf8(piece).repeated(n); };
    const struct {
        const char* name;
        QString sql;
        const char* says; // a part of the reply
    } cases[] = {
        {"30000 nested casts to a date",
         QStringLiteral("SELECT ") + repeat("CAST(", 30000) + QStringLiteral("'2020-01-01'") + repeat(" AS DATE)", 30000),
         "QIM-0100"},
        {"30000 nested casts to a timestamp",
         QStringLiteral("SELECT ") + repeat("cast(", 30000) + QStringLiteral("1") + repeat(" as timestamp)", 30000),
         "QIM-0100"},
        {"30000 nested extracts",
         QStringLiteral("SELECT ") + repeat("extract(year from ", 30000) + QStringLiteral("'2020-01-01'") +
             repeat(")", 30000),
         "QIM-0100"},
        {"1000 nested casts, at the most nesting",
         QStringLiteral("SELECT ") + repeat("CAST(", 1000) + QStringLiteral("'2020-01-01'") + repeat(" AS DATE)", 1000),
         "QIM-"},
        {"230000 unclosed casts", QStringLiteral("SELECT ") + repeat("cast(", 230000), "QIM-0100"},
        {"230000 unclosed extracts", QStringLiteral("SELECT ") + repeat("extract(", 230000), "QIM-0100"},
        {"200000 casts side by side",
         QStringLiteral("SELECT 1 A WHERE 1 IN (") + repeat("cast('2020-01-01' as date), ", 200000) +
             QStringLiteral("1)"),
         "A=\"1\""},
        {"a few nested casts", QStringLiteral("SELECT ") + repeat("cast(", 20) + QStringLiteral("'2020-01-02'") +
                                   repeat(" as date)", 20) + QStringLiteral(" A"),
         "A=\"2020-01-02\""},
    };
    server->options().queryTimeoutMs = 20000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            ::alarm(30);
            const QByteArray reply = job(s, query(c.sql)).left(2000).toUtf8();
            ::_exit(::write(fds[1], reply.constData(), size_t(reply.size())) == reply.size() ? 0 : 1);
        }
        ::close(fds[1]);
        QByteArray reply;
        char buf[4096];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) reply.append(buf, n);
        ::close(fds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_TRUE(QString::fromUtf8(reply).contains(QString::fromUtf8(c.says))) << reply.left(300).toStdString();
    }
}
