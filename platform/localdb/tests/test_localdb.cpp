// Local tables and queries: what a table keeps across objects, transactions, key search, and the
// names and values that never become SQL text.
#include "localdb/LocalTable.h"

#include "rtl/Currency.h"
#include "rtl/Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using cds::TClientDataSet;
using localdb::TQuery;
using localdb::TTable;
using rtl::Variant;

namespace {

struct LocalDb : ::testing::Test {
    QTemporaryDir dir;
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A table "docs" with one field of every kind the tables keep.
    void define(TTable& t) {
        t.SetDatabaseName(dir.path());
        t.SetTableName(QStringLiteral("docs.db"));
        t.FieldDefs().Clear();
        t.FieldDefs().Add(QStringLiteral("KEY"), cds::ftString, 32, true);
        t.FieldDefs().Add(QStringLiteral("FIN_YEAR"), cds::ftInteger);
        t.FieldDefs().Add(QStringLiteral("AMOUNT"), cds::ftCurrency);
        t.FieldDefs().Add(QStringLiteral("RATE"), cds::ftFloat);
        t.FieldDefs().Add(QStringLiteral("DOC_DATE"), cds::ftDate);
        t.FieldDefs().Add(QStringLiteral("DONE"), cds::ftBoolean);
        t.FieldDefs().Add(QStringLiteral("BIG"), cds::ftLargeint);
        t.FieldDefs().Add(QStringLiteral("NOTE"), cds::ftMemo);
    }
    void add(TTable& t, const QString& key, int year, double amount) {
        t.Append();
        t.FieldByName(QStringLiteral("KEY"))->SetAsString(key);
        t.FieldByName(QStringLiteral("FIN_YEAR"))->SetAsInteger(year);
        t.FieldByName(QStringLiteral("AMOUNT"))->SetAsCurrency(rtl::Currency::FromDouble(amount));
        t.Post();
    }
    // KEY=AMOUNT of every row, in key order, as a fresh object reads them from the file.
    QString stored() {
        TTable t;
        t.SetDatabaseName(dir.path());
        t.SetTableName(QStringLiteral("docs.db"));
        t.Open();
        t.SetIndexFieldNames(QStringLiteral("KEY"));
        QStringList out;
        for (t.First(); !t.Eof(); t.Next())
            out << t.FieldByName(QStringLiteral("KEY"))->AsString() + u'=' +
                       t.FieldByName(QStringLiteral("AMOUNT"))->AsString();
        return out.join(u' ');
    }
};

TEST_F(LocalDb, RowsAndTypesSurviveInTheFile) {
    TTable t;
    define(t);
    EXPECT_FALSE(t.Exists());
    t.CreateTable();
    EXPECT_TRUE(t.Exists());
    t.Open();
    t.Append();
    t.FieldByName(QStringLiteral("KEY"))->SetAsString(QStringLiteral("Ключ-1"));
    t.FieldByName(QStringLiteral("FIN_YEAR"))->SetAsInteger(2025);
    t.FieldByName(QStringLiteral("AMOUNT"))->SetAsCurrency(rtl::Currency::FromRaw(1234567890123456));
    t.FieldByName(QStringLiteral("RATE"))->SetAsFloat(0.1);
    t.FieldByName(QStringLiteral("DOC_DATE"))->SetAsDateTime(45291);
    t.FieldByName(QStringLiteral("DONE"))->SetAsBoolean(true);
    t.FieldByName(QStringLiteral("BIG"))->SetAsLargeInt(9007199254740993LL);
    t.FieldByName(QStringLiteral("NOTE"))->SetAsString(QStringLiteral("a'b\"c"));
    t.Post();
    add(t, QStringLiteral("K2"), 2024, 0);

    TTable r;
    r.SetDatabaseName(dir.path());
    r.SetTableName(QStringLiteral("DOCS"));
    r.Open();
    ASSERT_EQ(r.RecordCount(), 2);
    const cds::TFieldType types[] = {cds::ftString, cds::ftInteger, cds::ftCurrency, cds::ftFloat,
                                     cds::ftDate,   cds::ftBoolean, cds::ftLargeint, cds::ftMemo};
    ASSERT_EQ(r.FieldCount(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r.Fields().Fields(i)->DataType(), types[i]) << i;
    EXPECT_EQ(r.Fields().Fields(0)->Size(), 32);
    r.First();
    EXPECT_EQ(r.FieldByName(QStringLiteral("KEY"))->AsString(), QStringLiteral("Ключ-1"));
    EXPECT_EQ(r.FieldByName(QStringLiteral("FIN_YEAR"))->AsInteger(), 2025);
    // a currency of 11 integer digits and 4 fractional ones comes back exactly
    EXPECT_EQ(r.FieldByName(QStringLiteral("AMOUNT"))->AsCurrency().Raw, 1234567890123456);
    EXPECT_DOUBLE_EQ(r.FieldByName(QStringLiteral("RATE"))->AsFloat(), 0.1);
    EXPECT_EQ(r.FieldByName(QStringLiteral("DOC_DATE"))->AsDateTime(), 45291);
    EXPECT_TRUE(r.FieldByName(QStringLiteral("DONE"))->AsBoolean());
    EXPECT_EQ(r.FieldByName(QStringLiteral("BIG"))->AsLargeInt(), 9007199254740993LL);
    EXPECT_EQ(r.FieldByName(QStringLiteral("NOTE"))->AsString(), QStringLiteral("a'b\"c"));
    r.Next();
    EXPECT_TRUE(r.FieldByName(QStringLiteral("RATE"))->IsNull());
}

TEST_F(LocalDb, EditsAndDeletesGoToTheFileAtOnce) {
    TTable t;
    define(t);
    t.CreateTable();
    t.Open();
    t.SetIndexFieldNames(QStringLiteral("KEY"));
    for (const char* k : {"C", "A", "B"}) add(t, QString::fromLatin1(k), 2025, 1);
    EXPECT_EQ(stored(), QStringLiteral("A=1 B=1 C=1"));
    ASSERT_TRUE(t.FindKey({Variant(QStringLiteral("B"))}));
    t.Edit();
    t.FieldByName(QStringLiteral("AMOUNT"))->SetAsCurrency(rtl::Currency::FromDouble(2.5));
    t.Post();
    ASSERT_TRUE(t.FindKey({Variant(QStringLiteral("A"))}));
    t.Delete();
    EXPECT_FALSE(t.FindKey({Variant(QStringLiteral("Z"))}));
    EXPECT_EQ(stored(), QStringLiteral("B=2.5 C=1"));
    t.Close();
    t.EmptyTable();
    EXPECT_EQ(stored(), QString());
}

// A transaction covers every object of the folder; a rollback reads the open tables again.
TEST_F(LocalDb, RollbackRestoresTheFileAndTheOpenTables) {
    TTable t, other;
    define(t);
    t.CreateTable();
    t.Open();
    add(t, QStringLiteral("A"), 2025, 1);
    other.SetDatabaseName(dir.path());
    other.SetTableName(QStringLiteral("docs.db"));
    other.Open();
    for (bool commit : {false, true}) {
        t.StartTransaction();
        EXPECT_TRUE(other.InTransaction());
        add(t, QStringLiteral("B"), 2025, 2);
        t.First();
        t.Delete(); // A
        if (commit)
            other.Commit();
        else
            other.Rollback();
        EXPECT_FALSE(t.InTransaction());
        EXPECT_EQ(stored(), commit ? QStringLiteral("B=2") : QStringLiteral("A=1")) << commit;
        EXPECT_EQ(t.RecordCount(), 1) << commit;
        EXPECT_EQ(t.FieldByName(QStringLiteral("KEY"))->AsString(), commit ? QStringLiteral("B") : QStringLiteral("A"));
    }
    EXPECT_THROW(t.Commit(), cds::EDatabaseError);
}

// A write the file refuses leaves the record in its state, so the caller may mend and post again.
TEST_F(LocalDb, ARefusedPostKeepsTheRecordInInsertState) {
    TQuery q;
    q.SetDatabaseName(dir.path());
    q.SQL().SetText(QStringLiteral("CREATE TABLE docs (KEY VARCHAR(10) UNIQUE, AMOUNT CURRENCY)"));
    q.ExecSQL();
    TTable t;
    t.SetDatabaseName(dir.path());
    t.SetTableName(QStringLiteral("docs"));
    t.Open();
    t.AppendRecord({Variant(QStringLiteral("A")), Variant(1.0)});
    t.Append();
    t.FieldByName(QStringLiteral("KEY"))->SetAsString(QStringLiteral("A"));
    EXPECT_THROW(t.Post(), cds::EDatabaseError);
    EXPECT_EQ(t.State(), cds::dsInsert);
    t.FieldByName(QStringLiteral("KEY"))->SetAsString(QStringLiteral("B"));
    t.Post();
    EXPECT_EQ(stored(), QStringLiteral("A=1 B="));
}

// Names are identifiers and values are bound: nothing a caller passes changes the statement.
TEST_F(LocalDb, NamesAreCheckedAndValuesBound) {
    TTable t;
    define(t);
    t.CreateTable();
    t.Open();
    add(t, QStringLiteral("A"), 2025, 1);
    t.Close();
    for (const char* bad : {"docs\"; DROP TABLE docs; --", "1docs", "do cs.db", ""}) {
        TTable b;
        b.SetDatabaseName(dir.path());
        b.SetTableName(QString::fromLatin1(bad));
        EXPECT_THROW(b.Open(), cds::EDatabaseError) << bad;
        EXPECT_THROW(b.Exists(), cds::EDatabaseError) << bad;
    }
    TTable f;
    f.SetDatabaseName(dir.path());
    f.SetTableName(QStringLiteral("other"));
    f.FieldDefs().Add(QStringLiteral("A\" TEXT); DROP TABLE docs; --"), cds::ftString, 5);
    try {
        f.CreateTable();
        ADD_FAILURE() << "a field name that is not an identifier was taken";
    } catch (const cds::EDatabaseError& e) {
        // the refusal names what was refused in readable Russian
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Недопустимое имя (поле): "))) << e.Message().toStdString();
    }
    EXPECT_FALSE(f.Exists());

    TQuery q;
    q.SetDatabaseName(dir.path());
    q.SQL().SetText(
        QStringLiteral("SELECT KEY, AMOUNT, AMOUNT * 2 AS TWICE, 'x' || KEY AS TAG FROM docs WHERE KEY = :key"));
    for (const char* value : {"A", "A' OR '1'='1"}) {
        q.SetParam(QStringLiteral("KEY"), Variant(QString::fromLatin1(value)));
        q.Open();
        EXPECT_EQ(q.RecordCount(), value[1] ? 0 : 1) << value;
        q.Close();
    }
    q.SetParam(QStringLiteral("key"), Variant(QStringLiteral("A")));
    q.Open();
    EXPECT_EQ(q.FieldByName(QStringLiteral("AMOUNT"))->DataType(), cds::ftCurrency);
    EXPECT_DOUBLE_EQ(q.FieldByName(QStringLiteral("TWICE"))->AsFloat(), 2.0);
    EXPECT_EQ(q.FieldByName(QStringLiteral("TAG"))->AsString(), QStringLiteral("xA"));
    q.Edit();
    EXPECT_THROW(q.Post(), cds::EDatabaseError) << "query rows are read-only";
    q.Cancel();
    q.Close();
    q.SQL().SetText(QStringLiteral("UPDATE docs SET AMOUNT = :a WHERE KEY <> :k"));
    q.ClearParams();
    q.SetParam(QStringLiteral("a"), Variant(5));
    EXPECT_THROW(q.ExecSQL(), cds::EDatabaseError) << "a parameter without a value";
    q.SetParam(QStringLiteral("k"), Variant(QStringLiteral("Z")));
    EXPECT_EQ(q.ExecSQL(), 1);
    EXPECT_EQ(stored(), QStringLiteral("A=5"));
}

} // namespace

// Local tables in a folder of a group that another member may write: where
// he planted, at the tables' file name, a link to the user's own database or
// a dangling link into the user's private folder, or a link on the way to
// the folder, the table is not created and says why in Russian; the user's
// file keeps its content and nothing is created where the links point.
TEST_F(LocalDb, InAGroupFolderNoPlantedLinkIsGoneThrough) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs a test run as root";
    uid_t other = 23100;
    while (::getpwuid(other) || ::getgrgid(gid_t(other))) ++other;
    const QString home = dir.path() + "/home", shared = dir.path() + "/shared";
    ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(shared + "/own"));
    ::chmod(QFile::encodeName(home).constData(), 0700);
    ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), 0, gid_t(other)), 0);
    ::chmod(QFile::encodeName(shared).constData(), 02770);
    const QString mine = home + "/mine.sqlite", created = home + "/tables.sqlite";
    {
        TTable t; // the user's own database, in his private folder
        define(t);
        t.SetDatabaseName(home);
        t.CreateTable();
    }
    ASSERT_TRUE(QFile::rename(created, mine));
    const auto content = [](const QString& f) {
        QFile file(f);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = content(mine);
    const auto plant = [&](const QString& target, const QString& link) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
        ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), other, gid_t(other)), 0);
    };
    const struct {
        const char* what;
        QString target, link, folder;
    } cases[] = {
        {"a link to the user's database", mine, shared + "/tables.sqlite", shared},
        {"a dangling link", created, shared + "/tables.sqlite", shared},
        {"a link on the way", home, shared + "/sub", shared + "/sub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plant(c.target, c.link);
        TTable t;
        define(t);
        t.SetDatabaseName(c.folder);
        QString error;
        try {
            t.CreateTable();
            t.Open();
            add(t, QStringLiteral("K"), 2026, 1);
        } catch (const rtl::Exception& e) { error = e.Message(); }
        EXPECT_TRUE(error.contains(QStringLiteral("символическая ссылка пользователя"))) << error.toStdString();
        EXPECT_EQ(content(mine), before);
        EXPECT_FALSE(QFileInfo::exists(created));
        ::unlink(QFile::encodeName(c.link).constData());
    }
    // the group's own tables file there is used
    TTable t;
    define(t);
    t.SetDatabaseName(shared);
    EXPECT_NO_THROW(t.CreateTable());
}

// The files SQLite keeps beside a database in a group folder: the other
// member puts at the journal's name a pipe (the open of a hot journal would
// wait for ever), a journal of his own (played back into the user's
// database) or a link to the user's private file. Opening, reading and
// writing the tables refuse at once, in Russian, naming the journal and
// what stands there; the rows and the private file stay as they were. The
// user's own journal left by a killed run is still played back.
TEST_F(LocalDb, InAGroupFolderTheDatabasesOwnFilesAreHeldToTheRule) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs a test run as root";
    uid_t other = 23100;
    while (::getpwuid(other) || ::getgrgid(gid_t(other))) ++other;
    const QString home = dir.path() + "/home", shared = dir.path() + "/shared";
    ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(shared));
    ::chmod(QFile::encodeName(home).constData(), 0700);
    ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), 0, gid_t(other)), 0);
    ::chmod(QFile::encodeName(shared).constData(), 02770);
    const QString secret = home + "/secret.txt";
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("секрет");
    }
    {
        TTable t;
        define(t);
        t.SetDatabaseName(shared);
        t.CreateTable();
        t.Open();
        add(t, QStringLiteral("A"), 2026, 1);
    }
    const QString journal = shared + "/tables.sqlite-journal";
    const QByteArray journalN = QFile::encodeName(journal);
    const auto content = [](const QString& f) {
        QFile file(f);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const struct {
        const char* what;
        std::function<void()> plant;
        const char* says;
    } kinds[] = {
        {"a pipe", [&] { ::mkfifo(journalN.constData(), 0666); }, "именованный канал (FIFO) пользователя"},
        {"another member's journal",
         [&] {
             QFile f(journal);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8) + QByteArray(4088, '\x01'));
         },
         "файл другого пользователя"},
        {"a link to the user's file", [&] { ::symlink(QFile::encodeName(secret).constData(), journalN.constData()); },
         "символическая ссылка пользователя"},
    };
    const std::pair<const char*, std::function<void()>> uses[] = {
        {"a read", [&] {
             TTable t;
             t.SetDatabaseName(shared);
             t.SetTableName(QStringLiteral("docs.db"));
             t.Open();
             t.First();
         }},
        {"a write", [&] {
             TTable t;
             define(t);
             t.SetDatabaseName(shared);
             t.Open();
             add(t, QStringLiteral("B"), 2026, 2);
         }},
    };
    for (const auto& k : kinds)
        for (const auto& [what, use] : uses) {
            SCOPED_TRACE(std::string(k.what) + " / " + what);
            k.plant();
            ASSERT_EQ(::lchown(journalN.constData(), other, gid_t(other)), 0);
            QString error;
            try {
                use();
            } catch (const rtl::Exception& e) { error = e.Message(); }
            EXPECT_TRUE(error.contains(journal) && error.contains(QString::fromUtf8(k.says)) &&
                        error.contains(QStringLiteral("базы данных")))
                << error.toStdString();
            EXPECT_EQ(content(secret), QByteArray("секрет"));
            ::unlink(journalN.constData());
            TTable t;
            t.SetDatabaseName(shared);
            t.SetTableName(QStringLiteral("docs.db"));
            t.Open();
            int rows = 0;
            for (t.First(); !t.Eof(); t.Next()) ++rows;
            EXPECT_EQ(rows, 1);
        }
}

// The user's own journal in a group folder (left by a killed run, 660 there,
// and rewritten by a member) naming a private file as the journal of a
// transaction over several databases: the library would read that file and
// delete it. The open is refused naming the file, which keeps its bytes.
TEST_F(LocalDb, InAGroupFolderAJournalNamingAnotherFileAsTheJournalOfSeveralDatabasesIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "a group folder of another group needs a test run as root";
    uid_t other = 23100;
    while (::getpwuid(other) || ::getgrgid(gid_t(other))) ++other;
    const QString home = dir.path() + "/home", shared = dir.path() + "/shared";
    ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(shared));
    ::chmod(QFile::encodeName(home).constData(), 0700);
    ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), 0, gid_t(other)), 0);
    ::chmod(QFile::encodeName(shared).constData(), 02770);
    const QString notes = home + "/notes.txt";
    {
        QFile f(notes);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("hello\n");
    }
    {
        TTable t;
        define(t);
        t.SetDatabaseName(shared);
        t.CreateTable();
        t.Open();
        add(t, QStringLiteral("A"), 2026, 1);
    }
    const QString db = shared + "/tables.sqlite";
    QFile dbFile(db);
    ASSERT_TRUE(dbFile.open(QIODevice::ReadOnly));
    const QByteArray head = dbFile.read(100);
    ASSERT_EQ(head.size(), 100);
    const quint32 pageSize = (quint8(head[16]) << 8) | quint8(head[17]);
    const quint32 pages = quint32(dbFile.size() / pageSize);
    const auto be32 = [](quint32 v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(b, 4);
    };
    const QByteArray magic = QByteArray::fromHex("d9d505f920a163d7");
    QByteArray journal = magic + be32(0) + be32(0) + be32(pages) + be32(512) + be32(pageSize);
    journal.append(512 - journal.size(), '\0');
    const QByteArray name = QFile::encodeName(notes);
    quint32 sum = 0;
    for (const char c : name) sum += quint32(qint32(static_cast<signed char>(c)));
    journal += be32(0) + name + be32(quint32(name.size())) + be32(sum) + magic;
    {
        QFile f(db + "-journal");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(journal);
    }
    QString error;
    try {
        TTable t;
        t.SetDatabaseName(shared);
        t.SetTableName(QStringLiteral("docs.db"));
        t.Open();
        t.First();
    } catch (const rtl::Exception& e) { error = e.Message(); }
    EXPECT_TRUE(error.contains(notes)) << error.toStdString();
    QFile kept(notes);
    EXPECT_TRUE(kept.open(QIODevice::ReadOnly) && kept.readAll() == "hello\n");
}
