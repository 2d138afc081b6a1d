// The reference windows against the local server stand-in, offscreen: all
// reference names with fixture parameters (queries, parameters, rows and the
// selection compared with a golden file), the modal results, key quoting,
// the classifier trees, the checks on script-supplied names and conditions,
// the errors, the script name and the screenshots.
#include "QimLib/tests/ScriptFixture.h"
#include "QimLib/tests/SessionFixture.h"

#include "Worga/Fm_KBKReferenceForm.h"
#include "Worga/Fm_References.h"
#include "Worga/Un_Worga.h"
#include "Worga/Un_WorgaRtti.h"

#include "cds/ClientDataSet.h"
#include "registry/Registry.h"
#include "rtl/StringList.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"
#include "uikit/FormPlacement.h"
#include "uikit/VirtualDBTree.h"
#include "xmldom/XmlDom.h"

#include <QApplication>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <functional>

using namespace worga;

namespace {

const QString kData = QStringLiteral(QIM_SOURCE_DIR "/Worga/tests/data");

// Shows modal windows: hands the window to onDialog (which presses a button), records nothing else.
struct Answers : uikit::DialogHandler {
    // Called while the window is open. The tests' functions hold references to local variables, so
    // a test has to set a new one before those variables are gone.
    std::function<void(TFmCustomReferenceForm&)> onDialog;
    // Counts dialogs of any kind, so a test can also show that none was opened.
    int shown = 0;
    // Replaces the modal loop: the dialog is shown without blocking, the callback presses a
    // button, and the result that button left is returned. A callback that presses nothing does
    // not hang the run.
    int execDialog(QDialog& d) override {
        ++shown;
        d.show();
        // Lets the events of showing the window run first, so the callback meets it in the state a
        // user would.
        QCoreApplication::processEvents();
        if (auto* f = qobject_cast<TFmCustomReferenceForm*>(&d); f && onDialog) onDialog(*f);
        const int r = d.result();
        // The windows are reused, so one left open by the callback must be hidden before the next
        // call shows it again.
        if (d.isVisible()) d.hide();
        return r;
    }
};

// The SQL text and the parameters ("value:type") of every query job the server got.
QStringList queriesSent(const qimserver::StandInServer& server) {
    QStringList out;
    for (const auto& e : server.jobLog()) {
        xmldom::Document doc;
        // A job that is not XML cannot hold a query in this form and is passed over.
        if (!doc.loadXML(e.job)) continue;
        xmldom::Node root = doc.documentElement();
        QString sql;
        QStringList values, types;
        for (xmldom::Node n = root.firstChild(); n; n = n.nextSibling()) {
            if (n.nodeType() == xmldom::NODE_CDATA_SECTION) sql = n.nodeValue();
            if (n.nodeName() == u"PARAMDATA")
                for (int i = 1; n.hasAttribute(QStringLiteral("PARAM%1").arg(i)); ++i)
                    values << n.getAttribute(QStringLiteral("PARAM%1").arg(i));
            if (n.nodeName() == u"PARAMTYPE")
                for (int i = 1; n.hasAttribute(QStringLiteral("TYPE%1").arg(i)); ++i)
                    types << n.getAttribute(QStringLiteral("TYPE%1").arg(i));
        }
        QStringList params;
        // Runs to the longer of the two lists. value() gives an empty string past the end, so a
        // value without a type, or the reverse, becomes visible in the output instead of being
        // lost.
        for (qsizetype i = 0; i < std::max(values.size(), types.size()); ++i)
            params << values.value(i) + u':' + types.value(i);
        if (sql.isEmpty()) continue;
        // Runs of blanks and line breaks become one blank, so laying out a query differently in
        // the source does not change the golden file.
        out << QStringLiteral("  sql: ") + sql.simplified();
        if (!params.isEmpty()) out << QStringLiteral("  params: ") + params.join(QStringLiteral(" | "));
    }
    return out;
}

// The rows of the window as "key <- parent: result" (trees) or "key: result" (lists).
QStringList rowsOf(TFmCustomReferenceForm& f) {
    QStringList out;
    // Null for a list window; the parent part of the line is then left out.
    auto* tree = qobject_cast<TFmCustomTreeReferenceForm*>(&f);
    cds::TField* key = f.cds->FieldByName(f.KeyField);
    cds::TField* result = f.cds->FieldByName(f.ResultField);
    cds::TField* parent = tree ? f.cds->FieldByName(tree->ParentKeyField) : nullptr;
    // FindField gives null when there is no such column, where FieldByName is for columns that
    // must exist. Not every reference has a CAPTION.
    cds::TField* caption = f.cds->FindField(QStringLiteral("CAPTION"));
    // The walk moves the current row, and the button pressed afterwards depends on the selection,
    // so the position is kept and restored. An empty dataset has no position, marked by -1.
    const cds::TBookmark keep = f.cds->IsEmpty() ? -1 : f.cds->Bookmark();
    for (f.cds->First(); !f.cds->Eof(); f.cds->Next())
        out << QStringLiteral("  row: ") + (key->IsNull() ? QStringLiteral("<null>") : key->AsString()) +
                   (parent ? QStringLiteral(" <- ") + (parent->IsNull() ? QStringLiteral("<null>") : parent->AsString())
                           : QString()) +
                   QStringLiteral(": ") + result->AsString() +
                   (caption && caption != result ? QStringLiteral(" (") + caption->AsString() + u')' : QString());
    if (keep >= 0) f.cds->GotoBookmark(keep);
    return out;
}

// Fills the server with known rows for every reference, logs in and fills the reference registry.
// Many tables also hold a row of budget 11, which must not turn up, as the logged-in user works
// with budget 10.
class ReferenceTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Some rows are there for one special case: estimate 5 has the parent 99, which does not
        // exist, and some names contain a comma to exercise the quoting of selected values.
        const char* fixture[] = {
            "DELETE FROM Org",
            "INSERT INTO Org (Id, Name, Caption) VALUES (1, 'Минфин', 'Министерство финансов'), "
            "(2, 'Минобр', 'Министерство образования, науки'), (3, 'Минздрав', 'Министерство здравоохранения')",
            "INSERT INTO estimate VALUES (1, NULL, 'Сметы бюджета', 10, 1), (2, 1, 'Смета Б', 10, 1), "
            "(3, 1, 'Смета А', 10, 2), (4, NULL, 'Смета В', 10, 3), (5, 99, 'Сирота', 10, 1), (6, NULL, 'Чужая', 11, "
            "1)",
            "INSERT INTO finsource VALUES (1, 'Собственные', 'Свои средства'), (2, 'Привлечённые, заёмные', 'Кредиты')",
            "INSERT INTO planinrefkind VALUES (1, NULL, 'Цены'), (2, 1, 'Тарифы'), (3, NULL, 'Нормативы')",
            "INSERT INTO planinrefsrc VALUES (1, 'Росстат'), (2, 'Минэкономразвития')",
            "INSERT INTO planinrepform VALUES (1, 'Форма 1'), (2, 'Форма 2')",
            "INSERT INTO PL_FLYDATATYPE VALUES (1, 'Численность'), (2, 'Площадь')",
            "INSERT INTO ESTKIND VALUES (1, 'Бланк расходов'), (2, 'Бланк доходов')",
            "INSERT INTO unit VALUES (1, 'шт'), (2, 'кг')",
            "INSERT INTO receiver VALUES (1, 'Школа 1', 2, 10), (2, 'Больница', 3, 10), (3, 'Чужой', 1, 11)",
            "INSERT INTO ib_ver VALUES (1, 'Межбюджет 1', 10), (2, 'Чужой', 11)",
            "INSERT INTO PL_BUDGVERSION VALUES (1, 'Бюджет, версия 1', 10), (2, 'Бюджет, версия 2', 10)",
            "INSERT INTO sp_vertree VALUES (1, 'Доходы 1', 'INCOME', 10), (2, 'Расходы 1', 'EXPENSE', 10), "
            "(3, 'Источники 1', 'SOURCE', 10), (4, 'Доходы чужие', 'INCOME', 11)",
            "DELETE FROM CodeType",
            "INSERT INTO CodeType (Name, Tree_Mask, Budget_Id) VALUES ('KADM', 'XXX.XX.XX', 10), ('KES', 'XXX', 10), "
            "('KD', 'XXXXXXXXXXXX.XX', 10), ('KI', 'XX', 10), ('KDT', 'XX', 10), ('KFSR', 'XX.XX', 10), "
            "('KADM', 'X', 11)",
        };
        for (const char* sql : fixture) server->exec(QString::fromUtf8(sql));
        // code, description, begin and end of its approved line
        struct Code {
            const char* table;
            const char* code;
            const char* description;
            const char* begin;
            // Null means that the line has no end date.
            const char* end;
            // Written for Kes alone; the other tables have no such column in the insert below.
            int analKind;
        };
        // Code 1234567 has two lines: one for 2019 and one open from 2020, and the later name has
        // to be shown. 7770001 starts in March 2026, after the work date set below. Code 12 is
        // shorter than its mask.
        const Code codes[] = {
            {"Kadm", "0000000", "Все администраторы", "2020-01-01", nullptr, 0},
            {"Kadm", "1230000", "Министерство", "2020-01-01", nullptr, 0},
            {"Kadm", "1234567", "Отдел министерства", "2020-01-01", nullptr, 0},
            {"Kadm", "1234567", "Отдел (старое название)", "2019-01-01", "2019-12-31", 0},
            {"Kadm", "7770001", "Будущий отдел", "2026-03-01", nullptr, 0},
            {"Kadm", "12", "Короткий код", "2020-01-01", nullptr, 0},
            {"Kes", "000", "Все статьи", "2020-01-01", nullptr, 0},
            {"Kes", "100", "Общая статья", "2020-01-01", nullptr, 0},
            {"Kes", "211", "Заработная плата", "2020-01-01", nullptr, 2},
            {"Kes", "310", "Доходная статья", "2020-01-01", nullptr, 1},
            {"Kd", "00000000000000", "Все доходы", "2020-01-01", nullptr, 0},
            {"Kd", "10102010011010", "НДФЛ", "2020-01-01", nullptr, 0},
            {"KI", "00", "Все источники", "2020-01-01", nullptr, 0},
            {"KI", "01", "Кредиты", "2020-01-01", nullptr, 0},
            {"Kfsr", "0000", "Все разделы", "2020-01-01", nullptr, 0},
            {"Kfsr", "0104", "Органы власти", "2020-01-01", nullptr, 0},
        };
        // Both the records and their dated lines are cleared, so demo data cannot show up in the
        // golden file.
        for (const char* t : {"Kadm", "Kes", "Kd", "KI", "Kdt", "Kfsr"}) {
            server->exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(t)));
            server->exec(QStringLiteral("DELETE FROM %1_Lines").arg(QLatin1String(t)));
        }
        int id = 100;
        QString last;
        for (const Code& c : codes) {
            const QString key = QLatin1String(c.table) + QLatin1String(c.code);
            // A code that repeats the one before gets another line under the same id instead of a
            // second record. This works just for neighbours, so lines of one code must stay
            // together in the array.
            if (key != last) {
                ++id;
                // The arg calls fill the lowest free numbers in turn: the table and the extra
                // column name, then the id, then the code and the extra value. For tables other
                // than Kes the two extras are empty.
                server->exec(QStringLiteral("INSERT INTO %1 (Id, Code, Budget_Id, Description%2) VALUES (%3, '%4', 10, "
                                            "'из таблицы'%5)")
                                 .arg(QLatin1String(c.table),
                                      QLatin1String(c.table) == u"Kes" ? QStringLiteral(", Anal_Kind") : QString())
                                 .arg(id)
                                 .arg(QLatin1String(c.code), QLatin1String(c.table) == u"Kes"
                                                                 ? QStringLiteral(", %1").arg(c.analKind)
                                                                 : QString()));
            }
            last = key;
            // Also filled in turn. The end date brings its own quotes, because NULL must stand
            // without them. The closing 0 marks an approved line; the unapproved one further down
            // has 1.
            server->exec(QStringLiteral("INSERT INTO %1_Lines VALUES (%2, '%3', '%4', %5, 0)")
                             .arg(QLatin1String(c.table))
                             .arg(id)
                             .arg(QString::fromUtf8(c.description), QLatin1String(c.begin),
                                  c.end ? QStringLiteral("'%1'").arg(QLatin1String(c.end)) : QStringLiteral("NULL")));
        }
        // an unapproved record is not offered; a record of another budget neither
        server->exec(QStringLiteral("INSERT INTO Kadm VALUES (900, '5550000', NULL, 10, 'x'), (901, '6660000', NULL, "
                                    "11, 'x')"));
        server->exec(QStringLiteral("INSERT INTO Kadm_Lines VALUES (900, 'Не утверждён', '2020-01-01', NULL, 1), "
                                    "(901, 'Чужой бюджет', '2020-01-01', NULL, 0)"));
        // Kdt gets its descriptions in the table itself and no dated lines. The row of budget 11
        // has to stay out of the window.
        server->exec(QStringLiteral("INSERT INTO Kdt (Id, Code, Budget_Id, Description) VALUES (1, '00', 10, 'Все'), "
                                    "(2, '10', 10, 'Налоги'), (3, '20', 11, 'Чужой')"));
        loginDemo();
        // A fixed work date decides which dated lines are valid, so the results do not depend on
        // the day of the run.
        qimlib::Work_Date = rtl::EncodeDate(2025, 12, 31);
        InitializeReferences();
        // Drops the jobs sent while logging in, so the log starts empty for the test.
        server->clearJobLog();
    }
    void TearDown() override {
        // Done before the session is taken down, the reverse of the order in SetUp.
        FinalizeReferences();
        SessionTest::TearDown();
    }

    // Declared before the scope that points to it, so it is destroyed after the scope has let go
    // of it.
    Answers answers;
    uikit::ScopedDialogHandler scope{&answers};
};

} // namespace

// Every reference name with fixture parameters: the caption, the queries and
// parameters sent, the rows loaded and what a selection of the given keys
// returns, against the golden file.
TEST_F(ReferenceTest, AllReferencesAgainstGoldenFile) {
    struct Case {
        // The reference name, its parameter text, whether several rows may be chosen, and the keys
        // marked when the window opens.
        const char* name;
        const char* params;
        bool multi;
        const char* keys;
    };
    // A parameter that contains a blank or a comma is quoted as a whole, such as the condition
    // with like 'Мин%' and id <> 2. All three Org captions begin with Мин, so it leaves the ids 1
    // and 3, and key 3 is then chosen.
    const Case cases[] = {
        {"ESTIMATE", "", true, "2,3"},
        {"ESTIMATE", "\"BUDGET_TYPE=1,2\"", false, "3"},
        {"ORG", "", true, "1,2"},
        {"SP_VER_INC", "", false, "1"},
        {"SP_VER_EXP", "", false, "2"},
        {"SP_VER_SRC", "", false, "3"},
        {"SP_VER_SRC", "OWNER=BUDGET", false, "2"},
        {"SP_VER_INTERBUDGET", "", false, "1"},
        {"SP_VER_BUDGET", "", true, "1,2"},
        {"FINSOURCE", "", false, "2"},
        {"KESD", "", true, "100,310"},
        {"KESR", "", false, "211"},
        {"KESI", "", false, "100"},
        {"KADMD", "", true, "1234567,12"},
        {"KADMR", "", false, "1230000"},
        {"KADMI", "", false, "7770001"},
        {"KD", "", false, "10102010011010"},
        {"KI", "", false, "01"},
        {"KDT", "", false, "10"},
        {"PLANINREFKIND", "", false, "2"},
        {"PLANINREFSRC", "", false, "1"},
        {"PLANINREPFORM", "", false, "2"},
        {"RECEIVER", "", false, "1"},
        {"UNIT", "", false, "2"},
        {"FLYDATATYPE", "", false, "1"},
        {"ESTKIND", "", false, "2"},
        {"SIMPLE_KBK_REFERENCE", "REF_NAME=KFSR,REF_CAPTION=Разделы", false, "0104"},
        {"SIMPLE_REFERENCE", "REF_NAME=org,REF_CAPTION=Органы,REF_NAME_CAPTIONFIELD=name", true, "1,3"},
        {"SIMPLE_REFERENCE", "REF_NAME=org,REF_CAPTION=Органы,\"REF_CONDITION=and caption like 'Мин%' and id <> 2\"",
         false, "3"},
        {"SIMPLE_TREE_REFERENCE", "REF_NAME=planinrefkind,REF_CAPTION=Виды", false, "1"},
    };
    QStringList seen;
    // Starts with the known names. Each case strikes its own off, so a reference added without a
    // case fails the test at the end.
    for (const TReferenceRow& r : ReferenceRows()) seen << r.Name;
    QStringList out;
    QStringList rows;
    answers.onDialog = [&rows](TFmCustomReferenceForm& f) {
        rows << QStringLiteral("  caption: ") + f.windowTitle() << rowsOf(f);
        // Select is pressed without touching the rows, so the keys that come back are the ones
        // passed in, now joined by their values.
        f.btnSelect->click();
    };
    for (const Case& c : cases) {
        seen.removeAll(QString::fromLatin1(c.name));
        rows.clear();
        // Cleared for each case, so the queries listed belong to that case alone. A query sent
        // just on the first use of a reference appears with the first case.
        server->clearJobLog();
        // A marker text: if the call does not write the values, it stays visible in the golden
        // file.
        QString keys = QString::fromLatin1(c.keys), values = QStringLiteral("untouched");
        bool ok = false;
        // An error is noted and the loop goes on, so one broken reference does not hide the
        // results of the others.
        try {
            ok = ShowReferenceForm(QString::fromLatin1(c.name), QString::fromUtf8(c.params), c.multi, keys, values);
        } catch (const std::exception& e) { ADD_FAILURE() << c.name << ": " << rtl::ExceptionText(e).toStdString(); }
        out << QStringLiteral("== %1 [%2]%3")
                   .arg(QLatin1String(c.name), QString::fromUtf8(c.params),
                        c.multi ? QStringLiteral(" multi") : QString());
        out << queriesSent(*server) << rows;
        out << QStringLiteral("  selected: %1 -> keys {%2} values {%3}").arg(ok ? u"true" : u"false", keys, values);
    }
    EXPECT_TRUE(seen.isEmpty()) << "names without a case: " << seen.join(u' ').toStdString();
    // The lines are compared as one text with a line break at the end, so the golden file must end
    // with one too.
    const QString actual = out.join(u'\n') + u'\n';
    const QString golden = ReadUtf8File(kData + QStringLiteral("/references.golden"));
    if (actual != golden) {
        QFile f(dir.filePath(QStringLiteral("references.actual")));
        if (f.open(QIODevice::WriteOnly)) f.write(actual.toUtf8());
        const QString keep = qEnvironmentVariable("QIM_GOLDEN_OUT");
        if (!keep.isEmpty()) {
            QFile::remove(keep);
            QFile::copy(f.fileName(), keep);
        }
        ADD_FAILURE() << "differs from references.golden:\n" << actual.toStdString();
    }
}

// Script conditions keep their names and operators; every literal is bound.
TEST(ReferenceSql, ConditionsBindLiteralsAndRefuseTheRest) {
    struct Case {
        const char* condition;
        const char* sql; // nullptr: refused
        const char* params;
    };
    // In the accepted rows text has type 1, whole numbers type 2 and fractions type 4. The doubled
    // quote in 'a''b' becomes a'b, and 1.50 is bound as the number 1.5. The refused rows cover a
    // second statement, comments, union, a nested select, an open quote, quoted names and a name
    // starting with a digit.
    const Case cases[] = {
        {"", "", ""},
        {"and budget_id = 10", "and budget_id = ?", "10:2"},
        {"and caption like 'Мин%' and id<>2", "and caption like ? and id<>?", "Мин%:1|2:2"},
        {"and (k.code = 'a''b' or k.amount >= 1.50)", "and (k.code = ? or k.amount >= ?)", "a'b:1|1.5:4"},
        {"and anal_kind in (1, 2)", "and anal_kind in (?, ?)", "1:2|2:2"},
        {"and id = 1; drop table org", nullptr, ""},
        {"and id = 1 -- comment", nullptr, ""},
        {"and id = 1 /* c */", nullptr, ""},
        {"and id = 1 union select password_digest from sysuser", nullptr, ""},
        {"and id in (select id from org)", nullptr, ""},
        {"and caption = 'open", nullptr, ""},
        {"and \"caption\" = 1", nullptr, ""},
        {"and 1x = 1", nullptr, ""},
    };
    for (const Case& c : cases) {
        // A new list for each case, since BindCondition adds its parameters to the list it is
        // given.
        TSQLParams p;
        const QString condition = QString::fromUtf8(c.condition);
        if (!c.sql) {
            EXPECT_THROW(BindCondition(condition, p), rtl::Exception) << c.condition;
            continue;
        }
        EXPECT_EQ(BindCondition(condition, p), QString::fromUtf8(c.sql)) << c.condition;
        QStringList params;
        // The order of the parameters matters as much as their values, because the question marks
        // are filled by position.
        for (int i = 0; i < p.Count(); ++i)
            params << rtl::VarToStr(p.Get(i).Value()) + u':' + QString::number(int(p.Get(i).Type()));
        EXPECT_EQ(params.join(u'|'), QString::fromUtf8(c.params)) << c.condition;
    }
    // Table and column names go into the SQL as text, where binding is not possible, so a dot, a
    // blank, an operator, a leading digit or an empty name is refused.
    for (const char* bad : {"org; drop", "1org", "org.name", "", "caption||name"})
        EXPECT_THROW(CheckIdentifier(QString::fromLatin1(bad), QStringLiteral("REF_NAME")), rtl::Exception) << bad;
    EXPECT_EQ(CheckIdentifier(QStringLiteral("PL_BUDGVERSION"), QStringLiteral("REF_NAME")),
              QStringLiteral("PL_BUDGVERSION"));
}

// Masks of any group length give their groups and the display mask.
TEST(ReferenceSql, MaskGroupsAndDisplayMask) {
    struct Case {
        const char* mask;
        const char* groups;
        const char* display;
    };
    // With one group the display mask is just zeros; with several, the groups are joined by dots
    // and ";0" follows. The empty middle group of "X..X" has length 0 and still shows one zero.
    const Case cases[] = {
        {"XXX.XX.XXX", "3,2,3", "000.00.000;0"},
        {"XX", "2", "00"},
        {"XXXXXXXXXXXX.XX", "12,2", "000000000000.00;0"},
        {"X..X", "1,0,1", "0.0.0;0"},
    };
    for (const Case& c : cases) {
        const QList<int> g = MaskGroups(QString::fromLatin1(c.mask));
        QStringList digits;
        for (int d : g) digits << QString::number(d);
        EXPECT_EQ(digits.join(u','), QString::fromLatin1(c.groups)) << c.mask;
        EXPECT_EQ(DisplayMaskOf(g), QString::fromLatin1(c.display)) << c.mask;
    }
}

// Select, Refuse and Close; keys in single quotes; the window is made once and reused.
TEST_F(ReferenceTest, ModalResultsAndQuotedKeys) {
    struct Case {
        const char* name;
        bool multi;
        // With this on, the keys go in and come out in single quotes, such as '1','3'.
        bool asStrings;
        const char* keysIn;
        const char* press; // "select", "refuse", "close", "escape"
        bool result;
        const char* keysOut;
        const char* valuesOut;
    };
    // Refuse counts as an answer: the result is true and both texts are emptied. Close and Escape
    // return false and leave both as they were. With several rows allowed, values with blanks or
    // commas are put in double quotes; a single value is returned bare, even with a comma in it.
    const Case cases[] = {
        {"ORG", false, false, "2", "select", true, "2", "Министерство образования, науки"},
        {"ORG", true, false, "2,3", "select", true, "2,3",
         "\"Министерство образования, науки\",\"Министерство здравоохранения\""},
        {"ORG", true, false, "2,3", "refuse", true, "", ""},
        {"ORG", true, false, "2,3", "close", false, "2,3", "untouched"},
        {"ORG", true, false, "2", "escape", false, "2", "untouched"},
        {"ORG", true, true, "'1','3'", "select", true, "'1','3'",
         "\"Министерство финансов\",\"Министерство здравоохранения\""},
        {"ORG", true, true, "'1','3'", "close", false, "'1','3'", "untouched"},
        {"SP_VER_INC", false, true, "'1'", "select", true, "'1'", "Доходы 1"},
        {"ESTIMATE", true, false, "", "refuse", true, "", ""},
    };
    for (const Case& c : cases) {
        answers.onDialog = [&c](TFmCustomReferenceForm& f) {
            const QString press = QString::fromLatin1(c.press);
            if (press == u"select") f.btnSelect->click();
            if (press == u"refuse") f.btnRefuse->click();
            if (press == u"close") f.btnCancel->click();
            if (press == u"escape") QTest::keyClick(&f, Qt::Key_Escape);
        };
        // The marker shows whether a call that returns false has left the values alone.
        QString keys = QString::fromUtf8(c.keysIn), values = QStringLiteral("untouched");
        EXPECT_EQ(ShowReferenceForm(QString::fromLatin1(c.name), QString(), c.multi, keys, values, c.asStrings),
                  c.result)
            << c.name << " " << c.press;
        EXPECT_EQ(keys, QString::fromUtf8(c.keysOut)) << c.name << " " << c.press;
        EXPECT_EQ(values, QString::fromUtf8(c.valuesOut)) << c.name << " " << c.press;
    }
    int orgWindows = 0;
    // Hidden windows are in this list too. Seven calls have asked for ORG, with one row and with
    // several, and a single window must have served them.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == u"FmOrgReferenceForm") ++orgWindows;
    EXPECT_EQ(orgWindows, 1);
}

// Unknown names, bad parameters and server errors reach the caller; the window is then not shown.
TEST_F(ReferenceTest, ErrorsReachTheCaller) {
    struct Case {
        const char* name;
        const char* params;
        // Just a part, since the rest of the message may come from the server; it is compared
        // without regard to case.
        const char* message; // a part of the message
    };
    // Names are case-sensitive, so "estimate" is unknown although "ESTIMATE" exists. The rows go
    // from unknown names through bad parameter values to errors that are found when the query is
    // run.
    const Case cases[] = {
        {"estimate", "", "Reference \"estimate\" not found"},
        {"NOPE", "", "Reference \"NOPE\" not found"},
        {"SP_VER_INC", "OWNER=", "Не указана принадлежность справочника версий (параметр \"OWNER\")"},
        {"KD", "ANAL_KIND=2", "ANAL_KIND"},
        {"KESD", "ANAL_KIND=x", "'x' is not a valid integer value"},
        {"ESTIMATE", "\"BUDGET_TYPE=1,a\"", "'a' is not a valid integer value"},
        {"SIMPLE_REFERENCE", "\"REF_NAME=org; drop table org\"", "REF_NAME"},
        {"SIMPLE_REFERENCE", "REF_NAME=org,REF_NAME_CAPTIONFIELD=password_digest||name", "REF_NAME_CAPTIONFIELD"},
        {"SIMPLE_TREE_REFERENCE", "REF_NAME=planinrefkind,\"REF_CONDITION=and 1=1 union select 1,2,3\"", "UNION"},
        {"SIMPLE_KBK_REFERENCE", "REF_NAME=", "REF_NAME"},
        {"SIMPLE_REFERENCE", "REF_NAME=nosuchtable", "nosuchtable"},
        // a condition cut at its first blank (not quoted as a whole) leaves a broken query
        {"SIMPLE_REFERENCE", "REF_NAME=org,REF_CONDITION=and id = 1", "QIM-0100"},
    };
    for (const Case& c : cases) {
        QString keys, values;
        try {
            ShowReferenceForm(QString::fromLatin1(c.name), QString::fromUtf8(c.params), false, keys, values);
            ADD_FAILURE() << c.name << " " << c.params << ": no error";
        } catch (const std::exception& e) {
            EXPECT_TRUE(rtl::ExceptionText(e).contains(QString::fromUtf8(c.message), Qt::CaseInsensitive))
                << c.name << " " << c.params << ": " << rtl::ExceptionText(e).toStdString();
        }
    }
    // Each of these errors must come up before the dialog opens, so that the user never sees a
    // half-filled window.
    EXPECT_EQ(answers.shown, 0);
    // A name can be registered once, even if the second call repeats the same window class.
    EXPECT_THROW(AddReference(QStringLiteral("ORG"), QStringLiteral("FmOrgReferenceForm"), QString()),
                 EAssertionFailed);
    try {
        AddReference(QStringLiteral("ORG"), QStringLiteral("X"), QString());
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Reference \"ORG\" is already added"));
    }
    // Registering does not look for the class. The error comes when the reference is shown, and
    // the class name is the form name with a T in front.
    AddReference(QStringLiteral("MISSING_CLASS"), QStringLiteral("FmMissingForm"), QString());
    QString keys, values;
    try {
        ShowReferenceForm(QStringLiteral("MISSING_CLASS"), QString(), false, keys, values);
        ADD_FAILURE() << "no error for a missing class";
    } catch (const rtl::Exception& e) { EXPECT_EQ(e.Message(), QStringLiteral("Class TFmMissingForm not found")); }
}

// The framework's own checks: no query, no classifier name.
TEST_F(ReferenceTest, FrameworkAssertions) {
    // Made directly and not through the registry, so nothing has set its query. Init has to notice
    // that before it sends anything to the server.
    TFmStdListReferenceForm list;
    try {
        list.Init(false, QString());
        ADD_FAILURE() << "no query";
    } catch (const EAssertionFailed& e) { EXPECT_EQ(e.Message(), QStringLiteral("SQL query was not defined")); }
    // The classifier window needs the name of its reference, and says so in its own message,
    // different from the missing query above.
    TFmKBKReferenceForm kbk;
    try {
        kbk.Init(false, QString());
        ADD_FAILURE() << "no classifier name";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Property \"ReferenceName\" was not assigned"));
    }
}

// Trees: parents missing from the data go to the root level; branch marks; the Select rule.
TEST_F(ReferenceTest, TreeBranchesAndSelectRule) {
    QStringList seen;
    answers.onDialog = [&seen](TFmCustomReferenceForm& f) {
        // ESTIMATE opens a tree window, so the cast holds here; with a list reference it would
        // not.
        auto& tree = static_cast<TFmCustomTreeReferenceForm&>(f);
        // Row 5 names the parent 99, which is not in the data. It must appear at the top level
        // instead of vanishing from the tree.
        seen << QStringLiteral("orphan root: %1").arg(tree.Tree->NodeOfKey(QStringLiteral("5"))->parent() == nullptr);
        tree.Tree->setCurrentItem(nullptr);
        // Called directly to bring the action up to date with the node just cleared, without
        // waiting for the window to do it.
        f.actSelectUpdate();
        seen << QStringLiteral("select without a node: %1").arg(f.actSelect->isEnabled());
        tree.Tree->SetValueID(rtl::Variant(QStringLiteral("1")));
        // Marks node 1 with its children. The marks come back in tree order, 1,3,2: Смета А (3)
        // stands before Смета Б (2).
        tree.actSelAllBranchExecute();
        seen << QStringLiteral("branch: ") + tree.GetBookmarks();
        // With the marks gone GetBookmarks falls back to the current node, still 1, so an empty
        // set of marks does not mean an empty selection.
        tree.actDeselectAllBranchExecute();
        seen << QStringLiteral("cleared: ") + tree.GetBookmarks();
        // Moves to 4 without marking it; Select then returns the current node by the same rule,
        // although several rows were allowed.
        tree.Tree->SetValueID(rtl::Variant(QStringLiteral("4")));
        f.btnSelect->click();
    };
    QString keys, values;
    EXPECT_TRUE(ShowReferenceForm(QStringLiteral("ESTIMATE"), QString(), true, keys, values));
    // Fatal, because the lines below index the list and would read past its end if the callback
    // had not run through.
    ASSERT_EQ(seen.size(), 4);
    EXPECT_EQ(seen[0], QStringLiteral("orphan root: 1"));
    EXPECT_EQ(seen[1], QStringLiteral("select without a node: 0"));
    EXPECT_EQ(seen[2], QStringLiteral("branch: 1,3,2"));
    EXPECT_EQ(seen[3], QStringLiteral("cleared: 1")); // no marks: the current key
    EXPECT_EQ(keys, QStringLiteral("4"));
    EXPECT_EQ(values, QStringLiteral("Смета В"));
}

// Classifiers: codes as keys, formatted codes as values, made-up parents that can be checked,
// short codes with leading zeros.
TEST_F(ReferenceTest, ClassifierCodesAndParents) {
    QStringList seen;
    answers.onDialog = [&seen](TFmCustomReferenceForm& f) {
        auto& kbk = static_cast<TFmKBKReferenceForm&>(f);
        uikit::TVirtualDBTree* t = kbk.Tree;
        // Gives the key of the parent node, or "-" if the key is not in the tree or its node is at
        // the top level.
        auto parentOf = [t](const char* key) {
            QTreeWidgetItem* n = t->NodeOfKey(QString::fromLatin1(key));
            return n && n->parent() ? t->NodeKey(n->parent()) : QStringLiteral("-");
        };
        // 1234567 hangs under 1234500, which has no record in Kadm: the window makes it from the
        // mask XXX.XX.XX by setting the last group to zeros. Its own parent 1230000 is a real
        // record.
        seen << parentOf("1234567") << parentOf("1234500") << parentOf("1230000") << parentOf("12")
             << QString::number(t->NodeCheckable(t->NodeOfKey(QStringLiteral("1234500"))))
             << t->CellText(t->NodeOfKey(QStringLiteral("12")), 0);
        // Chooses the made-up node, which has to be selectable like a real code.
        t->SetValueID(rtl::Variant(QStringLiteral("1234500")));
        f.btnSelect->click();
    };
    QString keys, values;
    EXPECT_TRUE(ShowReferenceForm(QStringLiteral("KADMD"), QString(), false, keys, values));
    EXPECT_EQ(seen, QStringList({QStringLiteral("1234500"), QStringLiteral("1230000"), QString(), QString(),
                                 QStringLiteral("1"), QStringLiteral("Короткий код  000.00.12")}));
    // The key is the bare code and the value the same code cut by the mask: 1234500 becomes
    // 123.45.00.
    EXPECT_EQ(keys, QStringLiteral("1234500"));
    EXPECT_EQ(values, QStringLiteral("123.45.00"));
}

// The script name, and the names leaving with the package.
TEST_F(ReferenceTest, ScriptShowsReferences) {
    // SetUp has already filled the registry, and a name cannot be added twice, so it is emptied
    // before the script units register the references again.
    FinalizeReferences(); // the package's own registration fills the registry
    answers.onDialog = [](TFmCustomReferenceForm& f) { f.btnSelect->click(); };
    {
        ScopedClientScripts scripts(RegisterScriptUnits, UnregisterScriptUnits);
        // Checked inside the block, while the script units are registered: they must bring in the
        // complete set of references.
        EXPECT_EQ(ReferenceList().size(), ReferenceRows().size());
        RunScriptFile(kData + QStringLiteral("/references.pfs"), [](fs::TfsScript& s) { AddTestHelpers(s, kData); });
    }
    // The end of the block has unregistered the units, and the references have to go with them,
    // not just the script names.
    EXPECT_TRUE(ReferenceList().isEmpty());
    QStringList left;
    fs::fsGlobalUnit()->EnumerateItems(
        [&left](const fs::TfsItemInfo& i) {
            // One function and one class stand for the names of the package; either of them still
            // being in the global unit would mean an incomplete removal.
            if (i.Name == u"ShowReferenceForm" || i.Name == u"TFmStdDataForm") left << i.Name;
        },
        false);
    EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
}

// With QIM_SCREENSHOT_DIR set (a run under Xvfb), a list, a tree and a classifier window are saved as PNG files.
TEST_F(ReferenceTest, Screenshots) {
    const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "QIM_SCREENSHOT_DIR not set";
    const struct {
        const char* name;
        const char* keys;
        bool multi;
        const char* file;
    } shots[] = {
        {"FINSOURCE", "2", false, "worga_reference_list.png"},
        {"RECEIVER", "1,2", true, "worga_reference_receiver.png"},
        {"ESTIMATE", "2,3", true, "worga_reference_tree.png"},
        {"KADMD", "1234567", true, "worga_reference_classifier.png"},
    };
    for (const auto& s : shots) {
        answers.onDialog = [&s, &out](TFmCustomReferenceForm& f) {
            // Gives the window time to paint before it is grabbed.
            QTest::qWait(300);
            f.grab().save(out + u'/' + QString::fromLatin1(s.file));
            // Cancel ends the dialog without taking over a selection; only the picture matters
            // here.
            f.btnCancel->click();
        };
        QString keys = QString::fromLatin1(s.keys), values;
        ShowReferenceForm(QString::fromLatin1(s.name), QString(), s.multi, keys, values);
    }
}

// Each window keeps its own grid layout and placement; restoring the defaults and closing leaves
// the user's placement equal to the designed one.
TEST_F(ReferenceTest, PlacementAndLayoutPerWindow) {
    // Filled by the first callback and compared in the last one, so both live outside the
    // functions.
    QSize designed;
    int designedWidth = 0;
    answers.onDialog = [&](TFmCustomReferenceForm& f) {
        auto& list = static_cast<TFmStdListReferenceForm&>(f);
        // Measured before the changes below; these are the values the restore command has to bring
        // back.
        designed = f.size();
        designedWidth = list.Grid->View()->columnWidth(1);
        f.resize(designed + QSize(40, 30));
        list.Grid->View()->setColumnWidth(1, 77); // the CAPTION column
        // Closing the window is what saves the placement, so the registry is read after the call
        // has returned.
        f.btnCancel->click();
    };
    QString keys, values;
    ShowReferenceForm(QStringLiteral("ORG"), QString(), false, keys, values);
    {
        registry::TRegistry reg;
        // The key ends with the name of the form, which keeps the placement of one window apart
        // from the others.
        ASSERT_TRUE(reg.OpenKeyReadOnly(uikit::PlacementRegistryPath(false) + QStringLiteral("\\FmOrgReferenceForm")));
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("<P>.Width")), designed.width() + 40);
    }
    // another list window keeps its own columns
    QStringList columns;
    answers.onDialog = [&columns](TFmCustomReferenceForm& f) {
        auto& list = static_cast<TFmStdListReferenceForm&>(f);
        for (int i = 0; i < list.Grid->Columns().Count(); ++i)
            if (list.Grid->Columns().Items(i).Visible) columns << list.Grid->Columns().Items(i).FieldName;
        f.btnCancel->click();
    };
    ShowReferenceForm(QStringLiteral("FINSOURCE"), QString(), false, keys, values);
    // The columns are those of FINSOURCE itself, although the ORG layout was changed and saved
    // just before. The last visible column has no field name.
    EXPECT_EQ(columns, QStringList({QStringLiteral("CAPTION"), QStringLiteral("DESCRIPTION"), QString()}));
    // the window menu's restore command brings the designed placement and columns back
    answers.onDialog = [&](TFmCustomReferenceForm& f) {
        auto& list = static_cast<TFmStdListReferenceForm&>(f);
        // The changed size and the width of 77 must have survived the closing; without this check
        // the restore below could pass with nothing to restore.
        EXPECT_EQ(f.size(), designed + QSize(40, 30));
        EXPECT_EQ(list.Grid->View()->columnWidth(1), 77);
        // Sent as the window menu would send it. It must take effect at once, while the window is
        // open.
        f.WMSysCommand(SC_RESTORE_DEFAULT);
        EXPECT_EQ(f.size(), designed);
        EXPECT_EQ(list.Grid->View()->columnWidth(1), designedWidth);
        f.btnCancel->click();
    };
    ShowReferenceForm(QStringLiteral("ORG"), QString(), false, keys, values);
    registry::TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(uikit::PlacementRegistryPath(false) + QStringLiteral("\\FmOrgReferenceForm")));
    // Closing after the restore has written the designed width over the one that was 40 larger, so
    // the old placement does not return next time.
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("<P>.Width")), designed.width());
}
