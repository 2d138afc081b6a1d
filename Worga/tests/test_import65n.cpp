// The 65N import against the server stand-in (planning terms) and a local
// receiving table: amounts added by key, the month before the document
// date, exclusions, malformed files all-or-nothing, cancellation.
#include "Worga/Fm_StdDataForm.h"
#include "Worga/Un_Import65NUtils.h"
#include "Worga/Un_WorgaRtti.h"
#include "QimLib/tests/ScriptFixture.h"

#include "QimLib/Kandri.h"
#include "QimLib/tests/SessionFixture.h"
#include "cds/ClientDataSet.h"
#include "localdb/LocalTable.h"
#include "rtl/CodePage.h"
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "server/DemoData.h"
#include "server/StandInServer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace worga;

namespace {

// Builds a small reference dataset that turns a code from the file into an id. The index on CODE
// is set after the rows are in. The caller owns the dataset and has to keep it alive while a
// TImport65NRefs points to it.
std::unique_ptr<cds::TClientDataSet> refs(std::initializer_list<std::pair<const char*, int>> rows) {
    auto ds = std::make_unique<cds::TClientDataSet>();
    ds->FieldDefs().Add(QStringLiteral("CODE"), cds::ftString, 40);
    ds->FieldDefs().Add(QStringLiteral("ID"), cds::ftInteger);
    ds->CreateDataSet();
    for (auto [code, id] : rows) ds->AppendRecord({rtl::Variant(QString::fromUtf8(code)), rtl::Variant(id)});
    ds->SetIndexFieldNames(QStringLiteral("CODE"));
    return ds;
}

// Gives the import tests a logged-in session, nine reference datasets, a window whose logs go to
// the temporary folder, and an empty receiving table. The file, the logs and the table share that
// folder.
class Import65NTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Two yearly terms are needed: a document dated in January 2025 belongs to December 2024,
        // so the year before must be known too.
        server->exec(
            QStringLiteral("INSERT INTO planterm (id, caption, term_start, term, term_kind, budget_id) VALUES "
                           "(1, 'Год 2025', '2025-01-01', 1, 3, 10), (2, 'Год 2024', '2024-01-01', 1, 3, 10)"));
        loginDemo();
        kadmd = refs({{"182", 1}});
        kd = refs({{"10102010011000", 2}});
        kesd = refs({{"110", 3}});
        okato = refs({{"45000000", 5}});
        oktmo = refs({{"45300000", 7}});
        cat = refs({{"2;2", 20}});
        stat = refs({{"1;0", 10}});
        refKind = refs({{"30100", 301}, {"30200", 302}});
        okved = refs({{"11000", 9}});
        // Plain pointers in the order of the structure's fields. The fixture's members keep
        // ownership, so replacing one of the datasets in a test would leave a dangling pointer
        // here.
        r = TImport65NRefs{kadmd.get(), kd.get(),   kesd.get(),    okato.get(), oktmo.get(),
                           cat.get(),   stat.get(), refKind.get(), okved.get()};
        form.SetWorkDir(dir.path());
        // Without this the import would end with the cancellation error, as
        // HeaderEncodingAndCancel shows.
        form.InProcess = true;
        table = std::make_unique<TTable65N>(dir.filePath(QStringLiteral("local.sqlite")), QStringLiteral("DOCS65N"));
    }
    // Writes the text to one fixed file name, so a second call replaces the first file and a test
    // cannot hold two inputs at once. With cp1251 false the bytes are UTF-8, which the import must
    // not accept.
    QString file(const QString& text, bool cp1251 = true) {
        const QString name = dir.filePath(QStringLiteral("in65n.txt"));
        QFile f(name);
        // EXPECT and not ASSERT: a fatal check returns without a value, which a function returning
        // QString cannot do.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(cp1251 ? rtl::StringToCp1251(text) : text.toUtf8());
        return name;
    }
    QStringList userLog() const {
        QFile f(dir.filePath(QStringLiteral("user.log")));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return rtl::Cp1251ToString(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    // Puts the two document header lines in front of the body. Both texts are filled in by one arg
    // call, so a percent sign in the body would not be taken for a placeholder.
    static QString doc(const char* date, const char* body) {
        return QStringLiteral("ИДДОК:1\r\nДАТАДОК:%1\r\n%2").arg(QString::fromUtf8(date), QString::fromUtf8(body));
    }

    // Declared before the structure that points to them. The table is a pointer because it can be
    // made only in SetUp, when the folder is known.
    std::unique_ptr<cds::TClientDataSet> kadmd, kd, kesd, okato, oktmo, cat, stat, refKind, okved;
    TImport65NRefs r;
    TFmStdDataForm form;
    TTermList terms;
    std::unique_ptr<TTable65N> table;
};

// The lines of a document up to its amounts, five in number. It ends with a line break, so amount
// lines can be appended directly, and line numbers in messages can be counted from it.
const char* kBody = "10100:01.1\r\n10200:1\r\n10300:2\r\n20100:45000000\r\n20300:18210102010011000110\r\n";

} // namespace

TEST_F(Import65NTest, AmountsAddUpByKey) {
    // The blank line in front is deliberate: the header has to be the first line that is not
    // empty, not the first line of the file.
    const QString text =
        QStringLiteral("\r\nИДФАЙЛ:77\r\n") + doc("15.02.2025", kBody) + QStringLiteral("30100:100.50\r\n") +
        // OKTMO gives another territory; OKATO found later wins over OKTMO in any order
        doc("10.02.2025", "20200:45300000\r\n10100:01.1\r\n10200:1\r\n10300:2\r\n20300:18210102010011000110\r\n"
                          "30100:200.25\r\n") +
        doc("20.02.2025", "20200:45300000\r\n20100:45000000\r\n10100:01.1\r\n10200:1\r\n10300:2\r\n"
                          "20300:18210102010011000110\r\n30100:50\r\n") +
        // January: December of the year before; an amount above the territory line writes nothing
        doc("05.01.2025", "30100:1\r\n10100:01.1\r\n10200:1\r\n10300:2\r\n20100:45000000\r\n"
                          "20300:18210102010011000110\r\n30100:7\r\n30999:5\r\n");
    const TImport65NResult res = ProcessFile65N(file(text), *table, form, terms, r, TImport65NOptions());
    EXPECT_EQ(res.Taken, 4);
    EXPECT_EQ(res.Skipped, 0);
    const auto rows = table->Rows();
    // Four amounts make three rows: the first and the third document share month, territory and
    // codes, so their amounts meet in one row.
    ASSERT_EQ(rows.size(), 3u);
    // Keyed by territory id and year, such as "5/2025". The values point into rows, which must
    // therefore stay unchanged while the map is used.
    std::map<QString, const TTable65N::Row*> byTerritoryYear;
    for (const auto& row : rows) byTerritoryYear[row.Territory + u'/' + QString::number(row.FinYear)] = &row;
    const TTable65N::Row& jan = *byTerritoryYear.at(QStringLiteral("5/2025"));
    // The document is dated 15.02.2025, and its amounts belong to the month before, January.
    EXPECT_EQ(jan.Month, 1);
    // 100.50 from the first document plus 50 from the third. The third also names OKTMO 45300000,
    // yet lands on territory 5 because its OKATO wins.
    EXPECT_EQ(jan.Amount.ToDouble(), 150.5);
    // The file has 01.1, while the row carries the code in the form used by the reference dataset,
    // 11000.
    EXPECT_EQ(jan.OkvedCode, QStringLiteral("11000"));
    EXPECT_EQ(jan.KadmdCode, QStringLiteral("182"));
    EXPECT_EQ(jan.KdCode, QStringLiteral("10102010011000"));
    EXPECT_EQ(jan.RefKindId, QStringLiteral("301"));
    EXPECT_EQ(jan.Category, QStringLiteral("20"));
    EXPECT_EQ(jan.Status, QStringLiteral("10"));
    // The key is the upper-case MD5 of the fields joined with semicolons, with one at the end too.
    // It mixes ids (territory 5, kind 301, category 20, status 10) with codes (182, 110, 11000). A
    // change of order or form would stop new amounts from finding the rows already stored.
    EXPECT_EQ(jan.Key, QString::fromLatin1(QCryptographicHash::hash("2025;1;5;182;10102010011000;110;301;11000;20;10;",
                                                                    QCryptographicHash::Md5)
                                               .toHex()
                                               .toUpper()));
    // This document has just an OKTMO line, so the territory is id 7 from that dataset.
    EXPECT_EQ(byTerritoryYear.at(QStringLiteral("7/2025"))->Amount.ToDouble(), 200.25);
    const TTable65N::Row& dec = *byTerritoryYear.at(QStringLiteral("5/2024"));
    // 05.01.2025 goes back over the turn of the year: month 12 and year 2024, not month 0 of 2025.
    EXPECT_EQ(dec.Month, 12);
    EXPECT_EQ(dec.Amount.ToDouble(), 7.0);
    EXPECT_TRUE(userLog().join(u'\n').contains(
        QStringLiteral("Не удалось получить код типа справочных данных по значению реквизита (30999)")));
}

TEST_F(Import65NTest, ExclusionListsAndGrouping) {
    const QString text =
        QStringLiteral("ИДФАЙЛ:1\r\n") + doc("15.02.2025", kBody) + QStringLiteral("30100:10\r\n30200:20\r\n");
    TImport65NOptions o;
    // The list holds ids and not line codes: 302 is the id of 30200. The flag decides how the list
    // is read; with it on, the listed kinds are left out.
    o.FExcludeRefKind = QStringLiteral("302");
    o.chkExcludeRefKind = true;
    // Grouping drops the administrator from the row: its code becomes 0 instead of 182, so amounts
    // of different administrators can add up.
    o.chkGroupByKADMD = true;
    EXPECT_EQ(ProcessFile65N(file(text), *table, form, terms, r, o).Taken, 1);
    auto rows = table->Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].RefKindId, QStringLiteral("301"));
    EXPECT_EQ(rows[0].KadmdCode, QStringLiteral("0"));
    // a list of the only values to take
    TTable65N other(dir.filePath(QStringLiteral("local2.sqlite")), QStringLiteral("T2"));
    TImport65NOptions only;
    // The exclusion flag keeps its default here, which makes the list name the values to take. The
    // file's code 10102010011000 is not in it, so nothing is taken.
    only.FExcludeKD = QStringLiteral("99999999999999");
    EXPECT_EQ(ProcessFile65N(file(text), other, form, terms, r, only).Taken, 0);
    EXPECT_EQ(other.RecordCount(), 0);
}

// Bad category, bad amount, a truncated line: each is reported; all or nothing.
TEST_F(Import65NTest, MalformedFileLeavesTheTableAsItWas) {
    // A row from before the import, to show that a rejected file removes just its own rows and not
    // the earlier content.
    TTable65N::Row old;
    old.Key = QStringLiteral("OLD");
    old.Amount = rtl::Currency::FromInt(5);
    table->Append(old);
    const QString text = QStringLiteral("ИДФАЙЛ:1\r\n") + doc("15.02.2025", kBody) +
                         QStringLiteral("30100:10\r\n10300:XX\r\n3010\r\n30200:12,3,4\r\n");
    TImport65NResult res = ProcessFile65N(file(text), *table, form, terms, r, TImport65NOptions());
    // the amount that cannot be read is taken as 0 (and said); the status that is not a number is skipped
    EXPECT_EQ(res.Taken, 2);
    EXPECT_EQ(res.Skipped, 1);
    // One skipped line is enough to give up the file's rows unless KeepGoodLines is set.
    EXPECT_FALSE(res.Kept);
    EXPECT_EQ(table->RecordCount(), 1); // only the row that was there
    const QString log = userLog().join(u'\n');
    EXPECT_TRUE(log.contains(QStringLiteral("Строка 10 пропущена: значение \"XX\" не является целым числом")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Строка 12 пропущена"))) << log.toStdString();
    EXPECT_TRUE(
        log.contains(QStringLiteral("Строк с суммами принято: 2, строк пропущено: 1. Данные файла не сохранены")));
    // keeping the good lines
    TImport65NOptions keep;
    // The same file again, now keeping what could be read. The result is 3 rows: the old one and
    // one for each of the kinds 301 and 302; the first run left nothing to add to.
    keep.KeepGoodLines = true;
    res = ProcessFile65N(file(text), *table, form, terms, r, keep);
    EXPECT_TRUE(res.Kept);
    EXPECT_EQ(table->RecordCount(), 3);
}

TEST_F(Import65NTest, HeaderEncodingAndCancel) {
    // a file without the header, and a file in another encoding: the header message, no rows
    EXPECT_EQ(ProcessFile65N(file(doc("15.02.2025", kBody)), *table, form, terms, r, TImport65NOptions()).Taken, 0);
    // The header word in UTF-8 does not match once it is read as Windows-1251, so the wrong
    // encoding ends in the same message as a missing header.
    EXPECT_EQ(
        ProcessFile65N(
            file(QStringLiteral("ИДФАЙЛ:1\r\n") + doc("15.02.2025", kBody) + QStringLiteral("30100:1\r\n"), false),
            *table, form, terms, r, TImport65NOptions())
            .Taken,
        0);
    const QString header =
        QStringLiteral("Первая непустая строка файла не является заголовком файла, либо неверный формат файла");
    int headerMessages = 0;
    // Compared by the end of the line, since each log line starts with its date and time.
    for (const QString& l : userLog()) headerMessages += l.endsWith(header) ? 1 : 0;
    EXPECT_EQ(headerMessages, 2);
    // a document date that cannot be read skips that document; the next one is taken
    const TImport65NResult dated = ProcessFile65N(
        file(QStringLiteral("ИДФАЙЛ:1\r\n") + doc("xx.yy.2025", kBody) + QStringLiteral("30100:1\r\n") +
             doc("15.02.2025", kBody) + QStringLiteral("30100:2\r\n")),
        *table, form, terms, r, TImport65NOptions{});
    EXPECT_TRUE(
        userLog().join(u'\n').contains(QStringLiteral("Невозможно распознать год и месяц в заголовке документа")));
    // A skipped document is counted apart from skipped lines and, unlike a skipped line, does not
    // stop the rest of the file from being saved.
    EXPECT_EQ(dated.DocumentsSkipped, 1);
    EXPECT_EQ(dated.Taken, 1);
    EXPECT_TRUE(dated.Kept);
    EXPECT_EQ(table->RecordCount(), 1);
    // a cancelled task: the error ends the run, the table is as it was
    form.InProcess = false;
    EXPECT_THROW(
        ProcessFile65N(file(QStringLiteral("ИДФАЙЛ:1\r\n") + doc("15.02.2025", kBody) + QStringLiteral("30100:1\r\n")),
                       *table, form, terms, r, TImport65NOptions()),
        rtl::Exception);
    EXPECT_EQ(table->RecordCount(), 1) << "only the row of the dated document before";
    // A table name cannot be bound as a parameter, so the constructor refuses one with characters
    // beyond a plain name.
    EXPECT_THROW(TTable65N(dir.filePath(QStringLiteral("x.sqlite")), QStringLiteral("T; DROP")), rtl::Exception);
    // A missing file is an error for the caller, not an empty result as with a wrong header.
    EXPECT_THROW(ProcessFile65N(dir.filePath(QStringLiteral("none.txt")), *table, form, terms, r, {}), rtl::Exception);
}

// The script name: a script's local table receives the same rows as the import into the
// SQLite table, and a second run adds into them.
TEST_F(Import65NTest, ScriptImportsIntoItsLocalTable) {
    // Three different keys: January with kind 301 (100.50) and kind 302 (3), and December 2024
    // with kind 301 (7). Their sum, passed to the script below, is 110.50.
    const QString text = QStringLiteral("ИДФАЙЛ:77\r\n") + doc("15.02.2025", kBody) +
                         QStringLiteral("30100:100.50\r\n30200:3\r\n") + doc("05.01.2025", kBody) +
                         QStringLiteral("30100:7\r\n");
    const QString name = file(text);
    // The native import gives the expected rows, so the script's table is compared with it and not
    // with values written out here.
    ProcessFile65N(name, *table, form, terms, r, TImport65NOptions());
    const auto expected = table->Rows();
    ASSERT_EQ(expected.size(), 3u);
    rtl::Currency sum;
    for (const auto& row : expected) sum = sum + row.Amount;
    {
        // The script names exist just inside this block; they are removed at its end, before the
        // script's table is opened for the checks.
        ScopedClientScripts scripts(RegisterScriptUnits, UnregisterScriptUnits);
        auto object = [](QObject* o, const char* cls) {
            // The last argument is an empty function: the window and the datasets belong to the
            // fixture, and the script must not destroy them.
            return fs::MakeObjectRaw(o, o, QString::fromLatin1(cls), [](void*) {});
        };
        RunScriptFile(QStringLiteral(QIM_SOURCE_DIR "/Worga/tests/data/import65n.pfs"), [&](fs::TfsScript& s) {
            AddTestHelpers(s, QString(), dir.path(),
                           {{QStringLiteral("file"), rtl::Variant(name)},
                            {QStringLiteral("rows"), rtl::Variant(int(expected.size()))},
                            {QStringLiteral("sum"), rtl::Variant(sum)},
                            {QStringLiteral("terms"), rtl::Variant(1)}});
            s.AddObject(QStringLiteral("Form"), object(&form, "TFmStdDataForm"));
            const std::pair<const char*, cds::TClientDataSet*> sets[] = {
                {"cdsKADMD", kadmd.get()}, {"cdsKD", kd.get()},           {"cdsKESD", kesd.get()},
                {"cdsOKATO", okato.get()}, {"cdsOKTMO", oktmo.get()},     {"cdsCat", cat.get()},
                {"cdsStat", stat.get()},   {"cdsRefKind", refKind.get()}, {"cdsOKVED", okved.get()}};
            for (auto [n, ds] : sets) s.AddObject(QString::fromLatin1(n), object(ds, "TClientDataSet"));
        });
    }
    localdb::TTable t;
    t.SetDatabaseName(dir.path());
    t.SetTableName(QStringLiteral("docs65n.db"));
    t.Open();
    // FindKey searches the current index, so KEY has to be set before the loop.
    t.SetIndexFieldNames(QStringLiteral("KEY"));
    // Still three rows after two runs: the second run finds the same keys and adds into them.
    ASSERT_EQ(t.RecordCount(), int(expected.size()));
    for (const auto& row : expected) {
        ASSERT_TRUE(t.FindKey({rtl::Variant(row.Key)})) << row.Key.toStdString();
        // Twice the native amount because of the two runs. The raw integers are compared, so no
        // rounding can hide a difference.
        EXPECT_EQ(t.FieldByName(QStringLiteral("AMOUNT"))->AsCurrency().Raw, 2 * row.Amount.Raw);
        EXPECT_EQ(t.FieldByName(QStringLiteral("FIN_YEAR"))->AsInteger(), row.FinYear);
        EXPECT_EQ(t.FieldByName(QStringLiteral("MONTH"))->AsInteger(), row.Month);
        EXPECT_EQ(t.FieldByName(QStringLiteral("TERRITORY"))->AsString(), row.Territory);
        EXPECT_EQ(t.FieldByName(QStringLiteral("OKVED_CODE"))->AsString(), row.OkvedCode);
        EXPECT_EQ(t.FieldByName(QStringLiteral("STATUS"))->AsString(), row.Status);
    }
}

// From a script: an amount that cannot be read writes its row with 0 and says
// so; a reference dataset that is not open refuses the import with its name.
TEST_F(Import65NTest, ScriptImportOfAnUnreadableAmountAndAClosedDataset) {
    // The first amount is a word and not a number; the second is good, to show that the import
    // goes on after it.
    const QString name = file(QStringLiteral("ИДФАЙЛ:77\r\n") + doc("15.02.2025", kBody) +
                              QStringLiteral("30100:сто\r\n30200:5\r\n"));
    {
        ScopedClientScripts scripts(RegisterScriptUnits, UnregisterScriptUnits);
        auto object = [](QObject* o, const char* cls) {
            return fs::MakeObjectRaw(o, o, QString::fromLatin1(cls), [](void*) {});
        };
        RunScriptFile(QStringLiteral(QIM_SOURCE_DIR "/Worga/tests/data/import65n-faults.pfs"), [&](fs::TfsScript& s) {
            AddTestHelpers(s, QString(), dir.path(), {{QStringLiteral("file"), rtl::Variant(name)}});
            s.AddObject(QStringLiteral("Form"), object(&form, "TFmStdDataForm"));
            const std::pair<const char*, cds::TClientDataSet*> sets[] = {
                {"cdsKADMD", kadmd.get()}, {"cdsKD", kd.get()},           {"cdsKESD", kesd.get()},
                {"cdsOKATO", okato.get()}, {"cdsOKTMO", oktmo.get()},     {"cdsCat", cat.get()},
                {"cdsStat", stat.get()},   {"cdsRefKind", refKind.get()}, {"cdsOKVED", okved.get()}};
            for (auto [n, ds] : sets) s.AddObject(QString::fromLatin1(n), object(ds, "TClientDataSet"));
        });
    }
    const QString log = userLog().join(u'\n');
    // Exactly one such message. The refused run stops before it reaches the amounts, otherwise the
    // message would appear again.
    EXPECT_EQ(log.count(QStringLiteral("Невозможно получить сумму документа. Документ будет сохранён с суммой равной нулю")),
              1)
        << log.toStdString();
    // The unreadable amount counts as taken, with 0, and so does not make the file lose its rows.
    EXPECT_TRUE(log.contains(QStringLiteral("Строк с суммами принято: 2, строк пропущено: 0"))) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Строк с суммами принято")), 1) << "the refused run ends without a summary";
}
