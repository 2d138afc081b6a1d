#include "QimLib/Kandri_ZipDataSet.h"
#include "QimLib/Kandri_ZipReply.h"
#include "SessionFixture.h"
#include "rtl/CodePage.h"
#include "rtl/DateUtils.h"
#include "rtl/Zlib.h"
#include "server/SqlRunner.h"

#include <QDir>
#include <QTemporaryDir>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>

using namespace cds;
using qimlib::LoadZipReply;
using rtl::Variant;

namespace {

// A runqueryzip reply with these names and a payload of "len:bytes" values
// (nullptr = length 0), the values in Windows-1251 as the server sends them.
QString Reply(const QStringList& names, const std::vector<std::vector<const char*>>& rows) {
    std::string payload;
    for (const auto& row : rows)
        for (const char* v : row) {
            const QByteArray s = rtl::StringToCp1251(QString::fromUtf8(v ? v : ""));
            payload += std::to_string(s.size()) + ":" + s.toStdString();
        }
    const std::string gz = qimserver::gzipBytes(payload);
    QString r = QStringLiteral("<EXCHQUERY action=\"runqueryzip\"><![CDATA[0");
    for (const QString& n : names) r += n + u'~';
    r += u'~';
    r += QString::fromLatin1(QByteArray::fromRawData(gz.data(), qsizetype(gz.size())).toBase64());
    return r + QStringLiteral("]]></EXCHQUERY>");
}

QString WithPayload(const QByteArray& payload, const QString& names = QStringLiteral("ID~NAME~~")) {
    const std::string gz = qimserver::gzipBytes(payload.toStdString());
    return QStringLiteral("<EXCHQUERY action=\"runqueryzip\"><![CDATA[0") + names +
           QString::fromLatin1(QByteArray::fromRawData(gz.data(), qsizetype(gz.size())).toBase64()) +
           QStringLiteral("]]></EXCHQUERY>");
}

void Fixture(TClientDataSet& ds) {
    ds.FieldDefs().Add("ID", ftInteger);
    ds.FieldDefs().Add("NAME", ftString, 5);
    ds.FieldDefs().Add("D", ftDate);
    ds.FieldDefs().Add("T", ftDateTime);
    ds.FieldDefs().Add("SUMMA", ftCurrency);
    ds.FieldDefs().Add("UNSENT", ftInteger);
}

QString Text(const char* s) { return QString::fromUtf8(s); }

} // namespace

TEST(ZipDataSet, ValuesGoIntoTheirFieldsByType) {
    TClientDataSet ds;
    Fixture(ds);
    const QString reply = Reply({"ID", "NAME", "EXTRA", "D", "T", "SUMMA"},
                                {{"1", "Двенадцать байт", "skipped", "2025-12-31", "2025-12-31 10:20:30.5", "12.3456"},
                                 {nullptr, nullptr, nullptr, nullptr, "2025-12-31 10:20:30", "-0.5"},
                                 {"3", "abc", "x", "2025-12-31 23:59", "2025-01-02", nullptr}});
    LoadZipReply(reply, ds, true);
    ASSERT_EQ(ds.RecordCount(), 3);
    ds.First();
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), Text("Двена")); // cut to the size, in characters
    EXPECT_EQ(ds.FieldByName("D")->AsDateTime(), rtl::EncodeDate(2025, 12, 31));
    EXPECT_DOUBLE_EQ(ds.FieldByName("T")->AsDateTime(), rtl::EncodeDateTime(2025, 12, 31, 10, 20, 30, 500));
    EXPECT_EQ(ds.FieldByName("SUMMA")->AsCurrency().Raw, 123456);
    EXPECT_TRUE(ds.FieldByName("UNSENT")->IsNull()); // no column: default
    ds.Next();
    EXPECT_TRUE(ds.FieldByName("ID")->IsNull());    // length 0: Null in a number field
    EXPECT_FALSE(ds.FieldByName("NAME")->IsNull()); // and the empty text in a string field
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "");
    EXPECT_TRUE(ds.FieldByName("D")->IsNull());
    EXPECT_EQ(ds.FieldByName("SUMMA")->AsCurrency().Raw, -5000);
    ds.Next();
    EXPECT_TRUE(ds.FieldByName("D")->IsNull()); // 16 characters: not assigned
    EXPECT_EQ(ds.FieldByName("T")->AsDateTime(), rtl::EncodeDate(2025, 1, 2));
    EXPECT_EQ(ds.State(), dsBrowse);

    // appended to the rows already there unless emptied first
    LoadZipReply(Reply({"ID"}, {{"7"}}), ds, false);
    EXPECT_EQ(ds.RecordCount(), 4);
    LoadZipReply(Reply({"ID"}, {{"8"}}), ds, true);
    EXPECT_EQ(ds.RecordCount(), 1);
}

// A dataset without fields (a window's dataset for a query a script wrote)
// gets one text field per column of the reply.
TEST(ZipDataSet, DataSetWithoutFieldsTakesTheReplysColumns) {
    TClientDataSet ds;
    LoadZipReply(Reply({"ID", "NAME"}, {{"7", "Семь"}, {"8", nullptr}}), ds, true);
    ASSERT_EQ(ds.FieldCount(), 2);
    EXPECT_EQ(ds.Fields()[1]->FieldName(), QStringLiteral("NAME"));
    ASSERT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), Text("Семь"));
    EXPECT_TRUE(ds.Locate("ID", Variant(QStringLiteral("8"))));
    // a dataset with its own fields keeps them
    TClientDataSet typed;
    typed.FieldDefs().Add("ID", ftInteger);
    LoadZipReply(Reply({"ID", "NAME"}, {{"7", "x"}}), typed, true);
    EXPECT_EQ(typed.FieldCount(), 1);
    EXPECT_EQ(typed.FieldByName("ID")->AsInteger(), 7);
}

TEST(ZipDataSet, EmptySectionLeavesTheDataSetActiveAndEmpty) {
    TClientDataSet ds;
    Fixture(ds);
    ds.CreateDataSet();
    ds.AppendRecord({Variant(1)});
    LoadZipReply(QStringLiteral("<EXCHQUERY action=\"x\"><![CDATA[]]></EXCHQUERY>"), ds, false);
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 0);
    // names and a gzip stream of nothing: no rows, no error
    LoadZipReply(Reply({"ID"}, {}), ds, false);
    EXPECT_EQ(ds.RecordCount(), 0);
}

TEST(ZipDataSet, MalformedRepliesFailClearlyAndChangeNothing) {
    const QString good = WithPayload("1:12:ab");
    struct Case {
        QString reply;
        const char* message;
    };
    const std::vector<Case> cases = {
        {QString(23, u'x'), "В результате ответа от сервера секция CDATA не указана."},
        {QStringLiteral("<EXCHQUERY action=\"runqueryzip\">nothing here</EXCHQUERY>"),
         "Не найдено начало секции CDATA."},
        {QStringLiteral("<EXCHQUERY><![CDATA[0ID~~AAAA</EXCHQUERY>................................"),
         "Не найдено окончание секции CDATA."},
        {WithPayload("1:12:a"), "Ответ сервера повреждён: значение поля \"NAME\" в строке 1 длиннее данных."},
        {WithPayload("1:12:ab1"), "Ответ сервера повреждён: данные оборваны в строке 2."},
        {WithPayload("1:1x:ab"), "Ответ сервера повреждён: неверная длина значения поля \"NAME\" в строке 1."},
        {WithPayload("1:1-1:ab"), "Ответ сервера повреждён: неверная длина значения поля \"NAME\" в строке 1."},
        {WithPayload("1:1:ab"), "Ответ сервера повреждён: нет длины значения поля \"NAME\" в строке 1."},
        {WithPayload("1:99999999999999999999:ab"),
         "Ответ сервера повреждён: неверная длина значения поля \"NAME\" в строке 1."},
        {WithPayload("1:2:ab", QStringLiteral("ID~NAME~")), "Ответ сервера повреждён: список полей не завершён."},
        {WithPayload("1:2:ab", QStringLiteral("~")), "Ответ сервера повреждён: данные без списка полей."},
        {QString(good).replace(good.indexOf(QLatin1String("~~")) + 4, 1, u'!'),
         "Ответ сервера повреждён: недопустимый символ в данных Base64."},
        {QString(good).remove(good.indexOf(QLatin1String("]]")) - 1, 1),
         "Ответ сервера повреждён: ошибка в данных Base64."},
        {QString(good).insert(good.indexOf(QLatin1String("~~")) + 2, QStringLiteral("Zg==")),
         "Ответ сервера повреждён: данные после конца Base64."},
        {QString(good).insert(good.indexOf(QLatin1String("~~")) + 2, QStringLiteral("Z=")),
         "Ответ сервера повреждён: ошибка в данных Base64."},
        // a section that does not add up is no list: names without their
        // stream, a filler alone
        {QStringLiteral("<EXCHQUERY action=\"runqueryzip\"><![CDATA[0ID~~]]></EXCHQUERY>"), "Сбой распаковки ZIP\r\n"},
        {QStringLiteral("<EXCHQUERY action=\"runqueryzip\"><![CDATA[0]]></EXCHQUERY>"),
         "Ответ сервера повреждён: список полей не завершён."},
        {QStringLiteral("<EXCHQUERY><![CDATA[0ID~~") + QString::fromLatin1(QByteArray("not a gzip stream").toBase64()) +
             QStringLiteral("]]></EXCHQUERY>"),
         "Сбой распаковки ZIP\r\n"},
        {QStringLiteral("<EXCHQUERY><![CDATA[0ID~~") +
             QString::fromLatin1(QByteArray::fromStdString(qimserver::gzipBytes("1:1")).left(12).toBase64()) +
             QStringLiteral("]]></EXCHQUERY>"),
         "Сбой распаковки ZIP\r\n"},
        {QStringLiteral("<EXCHQUERY><![CDATA[0ID~~") +
             QString::fromLatin1((QByteArray::fromStdString(qimserver::gzipBytes("1:1")) + "junk").toBase64()) +
             QStringLiteral("]]></EXCHQUERY>"),
         "Сбой распаковки ZIP\r\nлишние данные после потока gzip"},
        {WithPayload("3:abc1:x"), "Поле=\"ID\"   тип=3   размер=\"0\"  \"\"значение=\"abc\".\r\nСбой: \r\n"},
        {WithPayload("1:12:ab10:2025-13-01", QStringLiteral("ID~NAME~D~~")),
         "Поле=\"D\"   тип=9   размер=\"0\"  \"\"значение=\"2025-13-01\".\r\nСбой: \r\n"},
    };
    for (qint64 limit : {qint64(10485760), qint64(0)}) {
        const qint64 saved = qimlib::vCDATASizeMemory;
        qimlib::vCDATASizeMemory = limit;
        for (const Case& c : cases) {
            TClientDataSet ds;
            Fixture(ds);
            ds.CreateDataSet();
            ds.AppendRecord({Variant(5), Variant("keep")});
            const QString before = ds.XMLData();
            try {
                LoadZipReply(c.reply, ds, false);
                ADD_FAILURE() << "no failure for " << c.message;
            } catch (const rtl::Exception& e) {
                EXPECT_TRUE(e.Message().startsWith(Text(c.message))) << e.Message().toStdString() << " / " << c.message;
            }
            EXPECT_EQ(ds.XMLData(), before) << c.message;
            EXPECT_EQ(ds.State(), dsBrowse);
        }
        qimlib::vCDATASizeMemory = saved;
    }
}

TEST(ZipDataSet, LargePayloadLeavesNoFilesBehind) {
    const qint64 saved = qimlib::vCDATASizeMemory;
    qimlib::vCDATASizeMemory = 0;
    TClientDataSet ds;
    Fixture(ds);
    std::vector<std::vector<const char*>> rows(5000, {"42", "hello world"});
    const QString reply = Reply({"ID", "NAME"}, rows);
    LoadZipReply(reply, ds, true);
    // the session's decoder unpacks through its private files at this limit
    const qimlib::TZipReply decoded = qimlib::DecodeZipReply(reply);
    qimlib::vCDATASizeMemory = saved;
    EXPECT_EQ(ds.RecordCount(), 5000);
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "hello");
    ASSERT_EQ(decoded.rows.size(), 5000u);
    EXPECT_EQ(decoded.rows.back(), (std::vector<QByteArray>{"42", "hello world"}));
    const QDir spill(qimlib::PrivateTempFolder());
    ASSERT_TRUE(spill.exists());
    EXPECT_TRUE(spill.entryList({QStringLiteral("*.$$$*")}, QDir::Files | QDir::Hidden | QDir::System).isEmpty());
    EXPECT_EQ(QFileInfo(spill.path()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
}

// Another operating-system user who made the fixed name of this user's
// private temporary folder first (a folder of his, or a link to one) does
// not stop a large reply: it unpacks through a fresh private folder, and
// what he made is left as it is. Runs the reply as a second user; needs a
// test run as root.
TEST(ZipDataSet, ALargeReplyWorksWhenAnotherTookThePrivateFolderName) {
    // other-users: starts programs as another user
    if (::geteuid() != 0) GTEST_SKIP() << "a second operating-system user needs a test run as root";
    uid_t user = 23000;
    while (user < 60000 && (::getpwuid(user) || ::getgrgid(gid_t(user)))) ++user;
    QTemporaryDir tmp(QStringLiteral("/tmp/qim-taken-XXXXXX"));
    ASSERT_TRUE(tmp.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.path()).constData(), 01777), 0);
    const QString name = tmp.path() + QStringLiteral("/QimExchange-%1").arg(user);
    const QString his = tmp.path() + QStringLiteral("/his");
    QDir().mkpath(his);
    const QString reply = Reply({"ID", "NAME"}, std::vector<std::vector<const char*>>(3000, {"42", "hello world"}));
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a folder");
        QDir(name).removeRecursively();
        QFile::remove(name);
        ASSERT_TRUE(link ? QFile::link(his, name) : QDir().mkdir(name)); // root's: another user's
        ::chmod(QFile::encodeName(link ? his : name).constData(), 0777);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(user)) != 0 || ::setuid(user) != 0) ::_exit(100);
            qputenv("TMPDIR", QFile::encodeName(tmp.path()));
            qimlib::vCDATASizeMemory = 0;
            try {
                const qimlib::TZipReply decoded = qimlib::DecodeZipReply(reply);
                const QString used = qimlib::PrivateTempFolder();
                const bool own = QFileInfo(used).ownerId() == user && !QFileInfo(used).isSymLink() &&
                                 (QFileInfo(used).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                                   QFileDevice::WriteOther)) == 0;
                ::_exit(decoded.rows.size() == 3000 && own && used != name ? 0 : 1);
            } catch (...) { ::_exit(2); }
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended with " << status;
        EXPECT_TRUE(QDir(his).isEmpty()) << "nothing written into his folder";
    }
}

TEST(ZipDataSet, RowsCutBetweenUnpackedPiecesLoadWhole) {
    // 60,000 rows of varying length (a few MB unpacked) and one value of
    // 700,000 bytes: rows and values are cut at every place between the
    // pieces the payload is unpacked in.
    QByteArray payload;
    std::vector<int> lengths;
    for (int i = 0; i < 60000; ++i) {
        const int len = i == 31234 ? 700000 : (i * 37) % 101;
        lengths.push_back(len);
        const QByteArray id = QByteArray::number(i);
        payload += QByteArray::number(id.size()) + ':' + id + QByteArray::number(len) + ':' +
                   QByteArray(len, char('a' + i % 26));
    }
    auto fixture = [](TClientDataSet& ds) {
        ds.FieldDefs().Add("ID", ftInteger);
        ds.FieldDefs().Add("TEXT", ftMemo);
    };
    TClientDataSet ds;
    fixture(ds);
    LoadZipReply(WithPayload(payload, QStringLiteral("ID~TEXT~~")), ds, true);
    ASSERT_EQ(ds.RecordCount(), 60000);
    int wrong = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        const int i = ds.FieldByName("ID")->AsInteger();
        const QString text = ds.FieldByName("TEXT")->AsString();
        wrong += (i != ds.RecNo() - 1 || text.size() != lengths[size_t(i)] ||
                  (!text.isEmpty() && (text.front() != QChar(u'a' + i % 26) || text.back() != text.front())))
                     ? 1
                     : 0;
    }
    EXPECT_EQ(wrong, 0);

    // the same payload cut inside its last row: the row is named by its
    // number over all pieces, and nothing is loaded
    TClientDataSet cut;
    fixture(cut);
    try {
        LoadZipReply(WithPayload(payload.left(payload.size() - 3), QStringLiteral("ID~TEXT~~")), cut, true);
        ADD_FAILURE();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), Text("Ответ сервера повреждён: значение поля \"TEXT\" в строке 60000 длиннее данных."));
    }
    EXPECT_EQ(cut.RecordCount(), 0);
}

TEST(ZipDataSet, DataAfterAStreamEndingOnAPieceBoundaryIsFound) {
    // A gzip stream whose length is a whole number of the pieces the text is
    // decoded in (65,535 bytes), with more Base64 after it: the check for
    // data after the stream asks for one more byte there.
    QByteArray gz;
    std::mt19937 random(7);
    for (int n = 65400; n < 65600 && gz.size() != 65535; ++n) {
        QByteArray bytes(n, Qt::Uninitialized);
        for (char& b : bytes) b = char(random());
        gz = rtl::ZDeflate(bytes, rtl::ZFormat::Gzip);
    }
    ASSERT_EQ(gz.size(), 65535);
    qsizetype unpacked = 0;
    const auto sink = [&](const char*, qsizetype n) { unpacked += n; };
    const QString whole = QString::fromLatin1(gz.toBase64());
    qimlib::zipreply::UnpackStream(whole, sink);
    EXPECT_GT(unpacked, 65000);
    try {
        qimlib::zipreply::UnpackStream(whole + QStringLiteral("QUJD"), sink);
        ADD_FAILURE() << "the data after the stream went unnoticed";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), Text("Сбой распаковки ZIP\r\nлишние данные после потока gzip"));
    }
}

class ZipDataSetServer : public SessionTest {};

// The stand-in sends the values in Windows-1251, as the client reads them:
// Cyrillic text loads whole, a short field keeps its first characters.
TEST_F(ZipDataSetServer, RunQueryZipLoadsTheServersRows) {
    loginDemo();
    const QString caption = QStringLiteral("Бюджет «Тест» №1 ёЁ");
    server->exec(QStringLiteral("UPDATE Budget SET Caption = '%1' WHERE Id = 10").arg(caption));
    TClientDataSet ds;
    ds.FieldDefs().Add("ID", ftLargeint);
    ds.FieldDefs().Add("CAPTION", ftString, 512);
    ds.FieldDefs().Add("CURDATE", ftDate);
    ds.FieldDefs().Add("SHORT", ftString, 6);
    qimlib::TQueryBuild build;
    qimlib::TRunQuery& q = *build;
    q.addLong(10);
    qimlib::RunQueryZip(q, ds, QStringLiteral("Select Id, Caption, CurDate, Caption Short From Budget Where Id = ?"),
                        true, false);
    EXPECT_EQ(q.Count(), 1); // the items stay for the caller to empty
    q.Clear();
    ASSERT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(ds.FieldByName("ID")->AsLargeInt(), 10);
    EXPECT_EQ(ds.FieldByName("CAPTION")->AsString(), caption);
    EXPECT_EQ(ds.FieldByName("SHORT")->AsString(), QStringLiteral("Бюджет"));
    EXPECT_EQ(ds.FieldByName("CURDATE")->AsDateTime(), rtl::EncodeDate(2025, 12, 31));
    const auto jobs = jobsSent();
    ASSERT_FALSE(jobs.empty());
    EXPECT_TRUE(jobs.back().contains(QLatin1String("action=\"runqueryzip\"")));
}

// A script may switch the process to "," and another date format; every
// query path still sends "." and its fixed date form.
TEST_F(ZipDataSetServer, QueryValuesIgnoreTheProcessFormats) {
    loginDemo();
    struct Restore {
        ~Restore() { rtl::ResetFormatSettings(); }
    } restore;
    auto& fs = rtl::FormatSettings();
    fs.DecimalSeparator = u',';
    fs.DateSeparator = u'/';
    fs.ShortDateFormat = QStringLiteral("mm/dd/yyyy");
    fs.LongTimeFormat = QStringLiteral("hh-nn-ss");
    // The last value a script's typed parameter text (QueryParamInt(7)).
    const rtl::Variant params = rtl::VarArrayOf({Variant(rtl::Currency::FromDouble(12.5)), Variant(3.5),
                                                 Variant::FromDate(rtl::EncodeDate(2025, 12, 31)), Variant(true),
                                                 Variant(QString(QChar(5)) + QChar(4) + QStringLiteral("7"))});
    const QString sql = QStringLiteral(
        "Select Id From Budget Where Id = 10 and ? <> '' and ? <> '' and ? <> '' and ? <> '' and ? <> ''");
    TClientDataSet ds;
    ds.FieldDefs().Add("ID", ftLargeint);
    // Every road sends a parameter array the same way.
    const char* const sent = "PARAM1=\"12.5\" PARAM2=\"3.5\" PARAM3=\"31.12.2025\" PARAM4=\"True\" PARAM5=\"7\"";
    const char* const types = "TYPE1=\"4\" TYPE2=\"1\" TYPE3=\"0\" TYPE4=\"1\" TYPE5=\"3\"";
    const struct {
        const char* path;
        std::function<void()> run;
    } paths[] = {
        {"RunQueryCach", [&] { qimlib::RunQueryCach(sql, params, false, 1, QString()); }},
        {"RunQuery (list)", [&] { qimlib::RunQuery(sql, params); }},
        {"RunQueryEx", [&] { qimlib::RunQueryEx(ds, sql, params, true, nullptr, false, false); }},
        {"RunQuery (dataset)", [&] { qimlib::RunQuery(ds, sql, params, true, false, nullptr, false); }},
        {"Run3Ex", [&] { qimlib::TRunQuery::Run3Ex(ds, sql, params, true, nullptr, false); }},
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(p.path);
        p.run();
        const QString job = jobsSent().back();
        EXPECT_TRUE(job.contains(QLatin1String(sent))) << job.toStdString();
        EXPECT_TRUE(job.contains(QLatin1String(types))) << job.toStdString();
        EXPECT_FALSE(job.contains(QChar(5))) << job.toStdString();
    }
    {
        // Values added before the array go first.
        qimlib::TQueryBuild build;
        build->addCurr(rtl::Currency::FromDouble(0.25));
        build->Run(ds, sql + QStringLiteral(" and ? <> ''"), params, true);
        const QString job = jobsSent().back();
        EXPECT_TRUE(job.contains(QLatin1String("PARAM1=\"0.25\" PARAM2=\"12.5\" PARAM3=\"3.5\" PARAM4=\"31.12.2025\" "
                                               "PARAM5=\"True\" PARAM6=\"7\"")))
            << job.toStdString();
    }
    EXPECT_EQ(rtl::FormatSettings().DecimalSeparator, u','); // the process's own settings stay as the script left them
}

// A parameter text holding a character XML cannot carry never reaches the
// server (which would refuse the job as no XML, and the reply be blamed): the
// query is refused before it is sent, naming the parameter and the character.
TEST_F(ZipDataSetServer, AParameterXmlCannotCarryIsRefusedBeforeSending) {
    loginDemo();
    const rtl::Variant params = rtl::VarArrayOf({Variant(10), Variant(QStringLiteral("1\x01") + QStringLiteral("0"))});
    const QString sql = QStringLiteral("Select Id From Budget Where Id = ? and ? <> ''");
    TClientDataSet ds;
    ds.FieldDefs().Add("ID", ftLargeint);
    const struct {
        const char* path;
        std::function<void()> run;
    } paths[] = {
        {"RunQueryCach", [&] { qimlib::RunQueryCach(sql, params, false, 1, QString()); }},
        {"RunQuery (dataset)", [&] { qimlib::RunQuery(ds, sql, params, true, false, nullptr, false); }},
        {"TRunQuery (values added)",
         [&] {
             qimlib::TQueryBuild build;
             build->addInt(10);
             build->addStr(QStringLiteral("1\x01") + QStringLiteral("0"));
             build->Run(ds, sql, true);
         }},
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(p.path);
        const size_t before = jobsSent().size();
        try {
            p.run();
            ADD_FAILURE() << "sent";
        } catch (const std::exception& e) {
            const QString text = rtl::ExceptionText(e);
            EXPECT_TRUE(text.contains(QStringLiteral("Значение PARAM2 задания содержит управляющий символ 0x01, "
                                                     "недопустимый в XML; задание не отправлено.")))
                << text.toStdString();
        }
        EXPECT_EQ(jobsSent().size(), before);
    }
}

TEST_F(ZipDataSetServer, DatasetFormsOfTheQueryLayer) {
    loginDemo();
    auto budgets = [] {
        auto ds = std::make_unique<TClientDataSet>();
        ds->FieldDefs().Add("ID", ftLargeint);
        ds->FieldDefs().Add("CAPTION", ftString, 512);
        return ds;
    };
    const QString sql = QStringLiteral("Select Id, Caption From Budget Where FinYear = ? and Id >= ? Order By Id");

    // the free form: the list's values typed as the list gives them, rows into the dataset
    auto ds = budgets();
    qimlib::RunQuery(*ds, sql, rtl::VarArrayOf({Variant(QStringLiteral("2025")), Variant(10)}), true, false, nullptr,
                     false);
    const int all = ds->RecordCount();
    ASSERT_GT(all, 0);
    EXPECT_EQ(ds->FieldByName("ID")->AsLargeInt(), 10); // on the first row
    QString job = jobsSent().back();
    EXPECT_TRUE(job.contains(QLatin1String("action=\"runqueryzip\"")));
    EXPECT_TRUE(job.contains(QLatin1String("PARAM1=\"2025\" PARAM2=\"10\""))) << job.toStdString();
    EXPECT_TRUE(job.contains(QLatin1String("TYPE1=\"1\" TYPE2=\"3\""))) << job.toStdString();

    // rows are added unless emptied first; the list-less form
    qimlib::RunQuery(*ds, sql, rtl::VarArrayOf({Variant(QStringLiteral("2025")), Variant(10)}), false, false, nullptr,
                     false);
    EXPECT_EQ(ds->RecordCount(), 2 * all);
    qimlib::RunQuery(*ds, QStringLiteral("Select Id From Budget Where Id = 10"), true, false, nullptr, false);
    EXPECT_EQ(ds->RecordCount(), 1);

    // the query object: its items go with the job, the list is emptied after
    // the run, also after a failure; currency travels with type code 4
    qimlib::TQueryBuild build;
    qimlib::TRunQuery& q = *build;
    q.addCurr(rtl::Currency::FromInt(10));
    q.Run(*ds, QStringLiteral("Select Id From Budget Where Id = ?"), true);
    EXPECT_EQ(q.Count(), 0);
    EXPECT_EQ(ds->RecordCount(), 1);
    EXPECT_TRUE(jobsSent().back().contains(QLatin1String("TYPE1=\"4\"")));
    q.Run(*ds, sql, rtl::VarArrayOf({Variant(QStringLiteral("2025")), Variant(10)}), true);
    EXPECT_EQ(ds->RecordCount(), all);
    q.addInt(1);
    try {
        q.Run(*ds, QStringLiteral("Select Nope From Nowhere Where Id = ?"), true);
        ADD_FAILURE();
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(e.Message().contains(QLatin1String("\"TRunQuery\""))) << e.Message().toStdString();
    }
    EXPECT_EQ(q.Count(), 0);
    EXPECT_TRUE(ds->Active());
    EXPECT_FALSE(ds->ControlsDisabled());

    // the failure headers of the free forms
    const struct {
        std::function<void()> run;
        const char* head;
    } failing[] = {
        {[&] {
             qimlib::RunQuery(*ds, QStringLiteral("Select Nope"), rtl::Variant::Null(), true, false, nullptr, false);
         },
         "Модуль: \"Kandri\", Подпрограмма: \"RunQuery\"-1.\r\nСбой: \r\n"},
        {[&] { qimlib::RunQuery(*ds, QStringLiteral("Select Nope"), true, false, nullptr, false); },
         "Модуль: \"Kandri\", Подпрограмма: \"RunQuery\"-2.\r\nСбой: \r\n"},
        {[&] {
             qimlib::RunQueryEx(*ds, QStringLiteral("Select Nope"), rtl::Variant::Null(), true, nullptr, false, false);
         },
         "Модуль: \"Kandri\""},
    };
    for (const auto& f : failing) {
        try {
            f.run();
            ADD_FAILURE() << f.head;
        } catch (const rtl::Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(Text(f.head))) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QLatin1String("RunQueryEx"))) << e.Message().toStdString();
        }
    }

    // with the cache flag the second identical run does not reach the server,
    // and the job cache switch is back off afterwards
    const size_t before = jobsSent().size();
    auto cached = budgets();
    qimlib::RunQuery(*cached, sql, rtl::VarArrayOf({Variant(QStringLiteral("2025")), Variant(10)}), true, false,
                     nullptr, true);
    qimlib::RunQuery(*cached, sql, rtl::VarArrayOf({Variant(QStringLiteral("2025")), Variant(10)}), true, false,
                     nullptr, true);
    EXPECT_EQ(cached->RecordCount(), all);
    EXPECT_EQ(jobsSent().size(), before + 1);
    EXPECT_FALSE(qimlib::vProcessTransactJobCach);
}

// The gzip trailer's size is the sender's word. A small reply that claims
// gigabytes (and so fails at its end) makes no room for them, and a failed
// load gives back whatever room it made.
TEST(ZipDataSet, ForgedSizeReservesNothingThatOutlivesTheLoad) {
    std::string payload;
    for (int i = 0; i < 60000; ++i) payload += "2:4211:hello world";
    std::string gz = qimserver::gzipBytes(payload);
    ASSERT_LT(gz.size(), size_t(16 * 1024));
    const quint32 forged = 0xFFFFFFF0u;
    std::memcpy(gz.data() + gz.size() - 4, &forged, 4);
    const QString reply = QStringLiteral("<EXCHQUERY action=\"runqueryzip\"><![CDATA[0ID~NAME~~") +
                          QString::fromLatin1(QByteArray::fromRawData(gz.data(), qsizetype(gz.size())).toBase64()) +
                          QStringLiteral("]]></EXCHQUERY>");
    TClientDataSet ds;
    Fixture(ds);
    ds.CreateDataSet();
    const size_t empty = ds.MemoryUsage();
    EXPECT_THROW(LoadZipReply(reply, ds, false), rtl::Exception);
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_LT(ds.MemoryUsage(), empty + 64 * 1024) << ds.MemoryUsage();
}
