// The lookup windows against the local server stand-in, offscreen: the code
// picker with a mask from the server, the list window bound to an edit, the
// tree search, the placement restore, GetResField and bad input.
#include "Hulvi/Form_Custom.h"
#include "Hulvi/Form_CustomList.h"
#include "Hulvi/Form_CustomTree.h"
#include "Hulvi/Form_Kbk.h"
#include "Hulvi/Un_Hulvi.h"
#include "Hulvi/Un_HulviRtti.h"
#include "QimLib/tests/ScriptFixture.h"
#include "QimLib/tests/SessionFixture.h"

#include "QimLib/Kandri.h"
#include "cds/ClientDataSet.h"
#include "registry/Registry.h"
#include "rtl/CodePage.h"
#include "rtl/DateUtils.h"
#include "server/DemoData.h"
#include "server/StandInServer.h"
#include "support/Un_Tools.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"
#include "uikit/ExceptionHook.h"
#include "uikit/Screen.h"
#include "uikit/VirtualDBTree.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>

using namespace hulvi;

namespace {

// Answers modal windows and message boxes: a modal window is shown, handed
// to onDialog and closed; message texts are recorded.
struct Answers : uikit::DialogHandler {
    std::function<void(QDialog&)> onDialog;
    QStringList messages;
    int execDialog(QDialog& d) override {
        d.show();
        QCoreApplication::processEvents();
        if (onDialog) onDialog(d);
        const int r = d.result();
        if (d.isVisible()) d.hide();
        return r;
    }
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                                           QMessageBox::StandardButtons, QMessageBox::StandardButton def) override {
        messages << text;
        return def;
    }
};

// A local server with the demo data and a classifier of administrators in
// budget 10 laid out by the mask "XX.XX" (alphabet "X"); 0100 is missing.
class HulviTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        server->exec(QStringLiteral("DELETE FROM budgetmask"));
        server->exec(QStringLiteral("INSERT INTO budgetmask (name, budget_id) VALUES ('X', 10)"));
        server->exec(QStringLiteral("UPDATE CodeType SET Tree_Mask = 'XX.XX', Tree_Mask_Length = NULL "
                                    "WHERE Name = 'KADM' AND Budget_Id = 10"));
        server->exec(QStringLiteral("DELETE FROM Kadm"));
        const char* rows[][2] = {{"0000", "Все администраторы"},       {"0102", "Министерство финансов"},
                                 {"0103", "Финансовое управление"},    {"0200", "Образование"},
                                 {"0201", "Министерство образования"}, {"0301", "Управление здравоохранения"}};
        int id = 100;
        for (auto& r : rows) {
            server->exec(QStringLiteral("INSERT INTO Kadm (Id, Code, Parent_Code, Budget_Id, Description) "
                                        "VALUES (%1, '%2', NULL, 10, 'old')")
                             .arg(id)
                             .arg(QString::fromLatin1(r[0])));
            server->exec(QStringLiteral("INSERT INTO Kadm_Lines (Master_Id, Description, Begin_Date, End_Date) "
                                        "VALUES (%1, '%2', '2020-01-01', NULL)")
                             .arg(id)
                             .arg(QString::fromUtf8(r[1])));
            ++id;
        }
        // a line that ended before the operating date is not offered
        server->exec(QStringLiteral("INSERT INTO Kadm (Id, Code, Budget_Id) VALUES (200, '0999', 10)"));
        server->exec(QStringLiteral("INSERT INTO Kadm_Lines (Master_Id, Description, End_Date) "
                                    "VALUES (200, 'Закрыт', '2020-01-01')"));
        loginDemo();
        qimlib::Work_Date = rtl::EncodeDate(2025, 12, 31);
        zembo::Qim_Version = QStringLiteral("2.52.0.8"); // as the login reads it
        server->clearJobLog();
        uikit::setExceptionHandler([this](std::exception_ptr e) { errors << uikit::exceptionText(e); });
    }
    void TearDown() override {
        uikit::setExceptionHandler({});
        zembo::Qim_Version.clear();
        SessionTest::TearDown();
    }
    QStringList jobsContaining(const QString& part) const {
        QStringList r;
        for (const auto& e : server->jobLog())
            if (e.job.contains(part)) r << e.job;
        return r;
    }

    QStringList errors;
    Answers answers;
    uikit::ScopedDialogHandler scope{&answers};
};

void check(uikit::TVirtualDBTree* tree, const QString& key) {
    QTreeWidgetItem* n = tree->NodeOfKey(key);
    ASSERT_NE(n, nullptr) << key.toStdString();
    n->setCheckState(0, Qt::Checked);
}

} // namespace

TEST(Hulvi, MatchesMask) {
    struct Case {
        const char* text;
        const char* mask;
        bool match;
    } cases[] = {
        {"МИНИСТЕРСТВО ФИНАНСОВ", "*ФИНАНС*", true},
        {"ФИНАНСЫ", "*ФИНАНС*", true},
        {"ОБРАЗОВАНИЕ", "*ФИНАНС*", false},
        {"0102", "01?2", true},
        {"0102", "01?", false},
        {"0102", "0[0-1]0[!3]", true},
        {"0103", "0[0-1]0[!3]", false},
        {"", "*", true},
        {"A[B", "A[B", true},
        {"ABC", "A*C*", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesMask(QString::fromUtf8(c.text), QString::fromUtf8(c.mask)), c.match)
            << c.text << " " << c.mask;
}

// The picker of administrators: the mask comes from the server, 0100 is made
// up as a blue group row that cannot be checked, and the selection goes back
// as raw codes in the Hint and formatted codes in the Text.
TEST_F(HulviTest, KbkGroupsByMaskAndSelects) {
    QWidget owner;
    owner.setObjectName(QStringLiteral("FmOwner"));
    QLineEdit edit(&owner);
    TFormKbk kbk(&owner);
    kbk.SetKbk_Code(KADMD_CODE);
    EXPECT_EQ(kbk.objectName(), QStringLiteral("TFormKADMD"));
    EXPECT_EQ(kbk.windowTitle(), QStringLiteral("Классификатор администраторов поступлений и выбытий"));
    EXPECT_EQ(kbk.Mask(), QStringLiteral("AA.AA;0;*"));
    EXPECT_EQ(kbk.CodeLength(), 4);
    EXPECT_EQ(kbk.SQLText,
              QStringLiteral("Select Cast(Null As VarChar(20)) Code, Cast(? As VarChar(20)) Parent_Code, Cast(? As "
                             "VarChar(1000)) Caption From Kadm K Where K.Budget_Id = ? And K.Code = ? Union Select "
                             "K.Code, K.Parent_Code, Cast(L.Description As VarChar(1000)) Caption From Kadm K Join "
                             "Kadm_Lines L On L.Master_Id = K.Id Where K.Budget_Id = ? And (L.End_Date Is Null or "
                             "L.End_Date>=?)"));
    ASSERT_EQ(rtl::VarArrayHighBound(kbk.SQLTextParams, 1), 5);
    EXPECT_EQ(kbk.SQLTextParams.Item(3).ToString(), QStringLiteral("0000"));
    kbk.SetEdit(&edit);

    int changes = 0;
    QObject::connect(&edit, &QLineEdit::textChanged, [&] { ++changes; });
    answers.onDialog = [&](QDialog&) {
        uikit::TVirtualDBTree* tree = kbk.DBTree;
        // the root row, the made-up group and the classifier's own rows
        ASSERT_NE(tree->NodeOfKey(QString()), nullptr);
        EXPECT_EQ(tree->NodeOfKey(QString())->text(0),
                  QStringLiteral("  Классификатор администраторов поступлений и выбытий"));
        EXPECT_EQ(kbk.GroupCodes(), (QStringList{QStringLiteral("0100"), QStringLiteral("0300")}));
        QTreeWidgetItem* group = tree->NodeOfKey(QStringLiteral("0100"));
        ASSERT_NE(group, nullptr);
        EXPECT_FALSE(tree->NodeCheckable(group));
        EXPECT_EQ(group->foreground(0).color(), QColor(Qt::blue));
        EXPECT_TRUE(group->font(0).bold());
        EXPECT_EQ(tree->NodeKey(tree->NodeOfKey(QStringLiteral("0102"))->parent()), QStringLiteral("0100"));
        EXPECT_EQ(tree->NodeKey(tree->NodeOfKey(QStringLiteral("0201"))->parent()), QStringLiteral("0200"));
        EXPECT_EQ(tree->NodeOfKey(QStringLiteral("0102"))->text(0), QStringLiteral("01.02  Министерство финансов"));
        EXPECT_EQ(tree->NodeOfKey(QStringLiteral("0999")), nullptr); // its line has ended
        EXPECT_EQ(tree->NodeOfKey(QStringLiteral("0102"))->foreground(0).color(), QColor(Qt::black));
        // a group row refuses the check; the codes take it
        group->setCheckState(0, Qt::Checked);
        EXPECT_TRUE(tree->Bookmark().isEmpty());
        check(tree, QStringLiteral("0102"));
        check(tree, QStringLiteral("0103"));
        kbk.btnSelect->click();
    };
    kbk.OnShowModal();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_EQ(kbk.ModalResult(), 1);
    EXPECT_EQ(Hint(&edit), QStringLiteral("0102,0103"));
    EXPECT_EQ(edit.text(), QStringLiteral("01.02,01.03"));
    EXPECT_GE(changes, 1);

    // the job sent: the parameters bound in order, the operating date last
    const QStringList jobs = jobsContaining(QStringLiteral("Kadm_Lines"));
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_TRUE(jobs[0].contains(QStringLiteral("runqueryzip")));
    // placement is kept under the owner-prefixed name
    EXPECT_EQ(kbk.objectName(), QStringLiteral("FmOwnerTFormKADMD"));
}

// Kinds that switch grouping off keep the server's parents; PURPFULGR_CODE
// uses its own query; an unknown kind or a missing code type is told clearly.
TEST_F(HulviTest, KbkKindsAndBadInput) {
    TFormKbk kbk;
    kbk.SetKbk_Code(KD_CODE);
    EXPECT_FALSE(kbk.AutoGroupByMaska);
    EXPECT_TRUE(kbk.SQLText.contains(QStringLiteral("From Kd K Join Kd_Lines L")));
    // KD has no code type in this budget: empty mask, codes unformatted
    EXPECT_TRUE(kbk.Mask().isEmpty());
    EXPECT_EQ(kbk.CodeLength(), 0);
    EXPECT_EQ(kbk.DoFormatValue(QStringLiteral("123"), QString()), QStringLiteral("123"));

    // the next kind has its grouping again; one turned off before stays off
    kbk.SetKbk_Code(KADMD_CODE);
    EXPECT_TRUE(kbk.AutoGroupByMaska);
    kbk.SetKbk_Code(KCSR_CODE);
    EXPECT_FALSE(kbk.AutoGroupByMaska);
    kbk.SetKbk_Code(KFSR_CODE);
    EXPECT_TRUE(kbk.AutoGroupByMaska);
    kbk.AutoGroupByMaska = false;
    kbk.SetKbk_Code(KD_CODE);
    kbk.SetKbk_Code(KFSR_CODE);
    EXPECT_FALSE(kbk.AutoGroupByMaska);
    kbk.AutoGroupByMaska = true;

    kbk.SetKbk_Code(PURPFULGR_CODE);
    EXPECT_TRUE(kbk.SQLText.startsWith(QStringLiteral(" Select Cast(null As varchar(15)) Code,")));
    EXPECT_EQ(rtl::VarArrayHighBound(kbk.SQLTextParams, 1), 3);
    kbk.UpdateKBKCodes(QStringLiteral("Select 1"));
    EXPECT_EQ(kbk.SQLText, QStringLiteral("Select 1"));

    // the formatting rules
    EXPECT_EQ(
        TFormKbk::DoFormatCodeValue(QStringLiteral("AA.AA;0;*"), 4, QStringLiteral("102"), QStringLiteral("!"), true),
        QStringLiteral("01.02!"));
    EXPECT_EQ(TFormKbk::DoFormatCodeValue(QString(), 4, QStringLiteral("7"), QString(), true), QStringLiteral("0007"));
    EXPECT_EQ(TFormKbk::DoFormatCodeValue(QStringLiteral("AA"), 2, QString(), QStringLiteral("s"), true),
              QStringLiteral("s"));

    // a mask without any group character: no length, no mask, nothing grouped
    server->exec(QStringLiteral("UPDATE CodeType SET Tree_Mask = '..' WHERE Name = 'KADM'"));
    kbk.SetKbk_Code(KADMD_CODE);
    EXPECT_TRUE(kbk.Mask().isEmpty());
    // a group longer than nine characters and more than 64 groups work
    QStringList groups{QStringLiteral("XXXXXXXXXXXX")};
    for (int i = 0; i < 70; ++i) groups << QStringLiteral("X");
    server->exec(QStringLiteral("UPDATE CodeType SET Tree_Mask = '%1' WHERE Name = 'KADM'").arg(groups.join(u'.')));
    kbk.SetKbk_Code(KADMD_CODE);
    EXPECT_EQ(kbk.CodeLength(), 12 + 70);

    // an older server: the digit form of the mask (this budget's row only) and
    // the plain query with exactly as many values as placeholders
    zembo::Qim_Version = QStringLiteral("2.20");
    server->exec(QStringLiteral("UPDATE CodeType SET Tree_Mask = '22' WHERE Name = 'KADM'"));
    server->exec(QStringLiteral("INSERT INTO CodeType (Name, Tree_Mask, Budget_Id) VALUES ('KADM', '9', 11)"));
    kbk.SetKbk_Code(KESR_CODE);
    EXPECT_TRUE(kbk.SQLText.endsWith(QStringLiteral("From Kes K Where K.Budget_Id = ? And K.Anal_Kind in (0, 2)")));
    EXPECT_EQ(kbk.Mask(), QStringLiteral("0.0.0;0"));
    kbk.SetKbk_Code(KADMD_CODE);
    EXPECT_EQ(kbk.Mask(), QStringLiteral("00.00;0"));
    EXPECT_EQ(kbk.CodeLength(), 4);
    EXPECT_FALSE(kbk.SQLText.contains(QStringLiteral("_Lines")));
    EXPECT_EQ(rtl::VarArrayHighBound(kbk.SQLTextParams, 1), 4);
    kbk.show();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_NE(kbk.DBTree->NodeOfKey(QStringLiteral("0102")), nullptr);
    kbk.hide();
    EXPECT_THROW(kbk.SetKbk_Code(KD_CODE), rtl::Exception); // the digit form needs a code type
    zembo::Qim_Version = QStringLiteral("2.52.0.8");

    // an empty reply: a clear message naming the query, the edit stays
    QLineEdit edit;
    edit.setText(QStringLiteral("keep"));
    kbk.SetEdit(&edit);
    qimserver::FaultRule empty;
    empty.kind = qimserver::FaultRule::RawReply;
    empty.pattern = QRegularExpression(QStringLiteral("CodeType"));
    empty.rawReply = QString();
    server->addFault(empty);
    try {
        kbk.SetKbk_Code(KVR_CODE);
        FAIL() << "no error";
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("пустой ответ"))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Метод: \"SetKbk_Code\""))) << e.Message().toStdString();
    }
    EXPECT_EQ(edit.text(), QStringLiteral("keep"));
    // an unknown kind
    EXPECT_THROW(kbk.SetKbk_Code(TKbk_Code(40)), rtl::Exception);
}

// The list window bound to an edit: the marks come from the edit's Hint,
// OnChange fires once per changed selection, keys that no row carries are skipped in the text
// and kept in the Hint.
TEST_F(HulviTest, ListBoundToEdit) {
    QWidget owner;
    owner.setObjectName(QStringLiteral("FmOrgs"));
    QLineEdit edit(&owner);
    QToolButton button(&owner);
    SetHint(&edit, QStringLiteral("2,5,999"));
    TFormCustomList list(&owner);
    list.cdsData->AddField(QStringLiteral("ID"), cds::ftLargeint);
    list.cdsData->AddField(QStringLiteral("CAPTION"), cds::ftString, 200);
    list.DBGrid->FieldKey = QStringLiteral("ID");
    list.DBGrid->SetMultiSelect(true);
    list.SQLText = QStringLiteral("Select Id - 1999 Id, Caption From Org Where Id >= 2000 And Id <= ? Order By Id");
    list.SQLTextParams = rtl::VarArrayOf({rtl::Variant(QStringLiteral("2007"))});
    list.EditResFieldName = QStringLiteral("CAPTION");
    list.SetEdit(&edit);
    list.SetSpeedButton(&button);
    int changes = 0;
    QObject::connect(&edit, &QLineEdit::textChanged, [&] { ++changes; });
    int refreshes = 0;
    list.OnBeforRefresh = [&](QObject*) { ++refreshes; };

    answers.onDialog = [&](QDialog&) {
        EXPECT_EQ(list.cdsData->RecordCount(), 8);
        EXPECT_EQ(list.DBGrid->Bookmark(), (QStringList{QStringLiteral("2"), QStringLiteral("5")}));
        list.cdsData->Locate(QStringLiteral("ID"), rtl::Variant(3));
        list.btnSelect->click();
    };
    button.click();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(list.ModalResult(), 1);
    EXPECT_EQ(Hint(&edit), QStringLiteral("2,5,999"));
    const QString c2 =
        list.cdsData->Lookup(QStringLiteral("ID"), rtl::Variant(2), QStringLiteral("CAPTION")).ToString();
    const QString c5 =
        list.cdsData->Lookup(QStringLiteral("ID"), rtl::Variant(5), QStringLiteral("CAPTION")).ToString();
    EXPECT_EQ(edit.text(), QStringLiteral("\"%1\",\"%2\"").arg(c2, c5));
    EXPECT_EQ(changes, 0) << "the keys are those the edit held: no OnChange";
    EXPECT_EQ(Hint(&button), QStringLiteral("3")); // the current key goes to the speed button

    // the same keys again: no OnChange; another mark: one OnChange; no reload on a later show
    answers.onDialog = [&](QDialog&) {
        EXPECT_EQ(list.KeyValue().ToString(), QStringLiteral("3")); // reopened on the last key
        list.btnSelect->click();
    };
    button.click();
    EXPECT_EQ(changes, 0);
    answers.onDialog = [&](QDialog&) {
        list.DBGrid->Bookmark() << QStringLiteral("7");
        list.btnSelect->click();
    };
    button.click();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Hint(&edit), QStringLiteral("2,5,7,999"));
    EXPECT_EQ(refreshes, 1);

    // the key field as result field shows the keys themselves; Delete empties text and keys
    list.EditResFieldName = QStringLiteral("ID");
    answers.onDialog = [&](QDialog&) { list.btnSelect->click(); };
    button.click();
    EXPECT_EQ(edit.text(), QStringLiteral("2,5,7,999"));
    QTest::keyClick(&edit, Qt::Key_Delete);
    EXPECT_TRUE(edit.text().isEmpty());
    EXPECT_TRUE(Hint(&edit).isEmpty());
}

// Select is disabled while the dataset is empty or the application is busy;
// a refresh that returns nothing unmarks everything.
TEST_F(HulviTest, ListSelectStateAndEmptyRefresh) {
    TFormCustomList list;
    list.cdsData->AddField(QStringLiteral("ID"), cds::ftLargeint);
    list.DBGrid->FieldKey = QStringLiteral("ID");
    list.SQLText = QStringLiteral("Select Id From Org Where Id < 0");
    list.SetBookmarkText(QStringLiteral("1"));
    list.show();
    list.appEventsMessage();
    EXPECT_FALSE(list.actSelect->isEnabled());
    EXPECT_TRUE(list.DBGrid->Bookmark().isEmpty());
    list.SQLText = QStringLiteral("Select Id From Org");
    list.actRefreshExecute();
    list.appEventsMessage();
    EXPECT_TRUE(list.actSelect->isEnabled());
    zembo::SetAppDisable();
    list.appEventsMessage();
    EXPECT_FALSE(list.actSelect->isEnabled());
    zembo::SetAppEnable();
    // a failing query leaves the window idle and usable
    list.SQLText = QStringLiteral("Select Nope From Nowhere");
    EXPECT_THROW(list.actRefreshExecute(), std::exception);
    EXPECT_TRUE(zembo::AppEnable);
    EXPECT_TRUE(list.DBGrid->isEnabled());
    EXPECT_FALSE(list.cdsData->ControlsDisabled());
    list.hide();
}

namespace {
// A tree of departments filled by hand: 1 (2 (3), 4), 5 (6).
void fillTree(TFormCustomTree& t) {
    cds::TClientDataSet* ds = t.cdsData;
    ds->AddField(QStringLiteral("ID"), cds::ftLargeint);
    ds->AddField(QStringLiteral("PARENT_ID"), cds::ftLargeint);
    ds->AddField(QStringLiteral("CAPTION"), cds::ftString, 100)->SetDisplayWidth(100);
    ds->AddField(QStringLiteral("AMOUNT"), cds::ftFloat);
    ds->CreateDataSet();
    const struct {
        int id, parent;
        const char* caption;
        double amount;
    } rows[] = {{1, 0, "Финансовый отдел", 5}, {2, 1, "Сектор финансирования", 30},      {3, 2, "Группа бюджета", 20},
                {4, 1, "Бухгалтерия", 10},     {5, 0, "Управление финансов города", 40}, {6, 5, "Отдел кадров", 1}};
    for (auto& r : rows)
        ds->AppendRecord({rtl::Variant(r.id), r.parent ? rtl::Variant(r.parent) : rtl::Variant::Null(),
                          rtl::Variant(QString::fromUtf8(r.caption)), rtl::Variant(r.amount)});
    t.DBTree->SetLevelExpandedNodes(-1);
    t.DoRefreshData();
}
} // namespace

// Search "*ФИНАНС*": the focused node's own subtree is skipped, the walk wraps
// around, and a full round without a match says so.
TEST_F(HulviTest, TreeSearchWrapsAndSkipsFocusedSubtree) {
    TFormCustomTree t;
    fillTree(t);
    t.show();
    t.aSearchExecute();
    EXPECT_TRUE(t.pnSearch->isVisible());
    EXPECT_FALSE(t.aSearchUp->isEnabled());
    t.edSearchText->setText(QStringLiteral("*ФИНАНС*"));
    EXPECT_TRUE(t.aSearchUp->isEnabled());
    t.DBTree->SetValueID(rtl::Variant(QStringLiteral("1")));
    t.aSearchUpExecute(); // 2 lies inside the focused subtree: the next match is 5
    EXPECT_EQ(t.KeyValue().ToString(), QStringLiteral("5"));
    t.aSearchUpExecute(); // wraps around to 1
    EXPECT_EQ(t.KeyValue().ToString(), QStringLiteral("1"));
    t.DBTree->SetValueID(rtl::Variant(QStringLiteral("4")));
    t.aSearchUpExecute();
    EXPECT_EQ(t.KeyValue().ToString(), QStringLiteral("5"));
    EXPECT_TRUE(answers.messages.isEmpty());
    t.edSearchText->setText(QStringLiteral("*ЗАРПЛАТ*"));
    t.aSearchUpExecute();
    EXPECT_EQ(answers.messages, QStringList{QStringLiteral("Текст не найден")});
    EXPECT_EQ(t.KeyValue().ToString(), QStringLiteral("5"));
    t.hide();
}

// Marks: branches, stepping from mark to mark in dataset order, the columns.
TEST_F(HulviTest, TreeMarksAndColumns) {
    TFormCustomTree t;
    fillTree(t);
    t.DBTree->SetValueID(rtl::Variant(QStringLiteral("1")));
    t.actTreeSelectUnselectExecute(true);
    EXPECT_EQ(t.BookmarkText(), QStringLiteral("1,2,3,4"));
    t.DBTree->SetValueID(rtl::Variant(QStringLiteral("2")));
    t.actTreeSelectUnselectExecute(false);
    EXPECT_EQ(t.BookmarkText(), QStringLiteral("1,4"));
    t.DBTree->SetValueID(rtl::Variant(QStringLiteral("1")));
    t.actBkmNextExecute();
    EXPECT_EQ(t.KeyValue().ToString(), QStringLiteral("4"));
    t.actBkmNextExecute();
    EXPECT_EQ(answers.messages, QStringList{QStringLiteral("Последняя метка")});
    EXPECT_EQ(t.KeyValue().ToString(), QStringLiteral("4"));
    t.actBkmPrevExecute();
    EXPECT_EQ(t.KeyValue().ToString(), QStringLiteral("1"));

    t.SetColumns(QStringLiteral("CAPTION|Наименование\r\nAMOUNT|Сумма\r\nNOPE|Нет"));
    EXPECT_FALSE(t.DBTree->isHeaderHidden());
    ASSERT_EQ(t.DBTree->columnCount(), 2);
    EXPECT_EQ(t.DBTree->headerItem()->text(0), QStringLiteral("Наименование"));
    EXPECT_EQ(t.DBTree->columnWidth(0), 200); // wide text fields are capped
    EXPECT_GE(t.DBTree->columnWidth(1), 30);
    EXPECT_EQ(t.DBTree->NodeOfKey(QStringLiteral("2"))->text(1), QStringLiteral("30"));
    EXPECT_EQ(t.SortColumn(), -1);
    t.DBTreeHeaderClick(1, false); // the first click sorts ascending, numbers as numbers
    EXPECT_EQ(t.SortDirection(), Qt::AscendingOrder);
    EXPECT_EQ(t.DBTree->NodeKey(t.DBTree->topLevelItem(0)), QStringLiteral("1"));
    EXPECT_EQ(t.DBTree->NodeKey(t.DBTree->NodeOfKey(QStringLiteral("1"))->child(0)), QStringLiteral("4"));
    t.DBTreeHeaderClick(1, false);
    EXPECT_EQ(t.DBTree->NodeKey(t.DBTree->topLevelItem(0)), QStringLiteral("5"));
    t.SetColumns(QString());
    EXPECT_TRUE(t.DBTree->isHeaderHidden());
    EXPECT_TRUE(t.GetColumns().isEmpty());
}

// The restore command brings the designed placement back; the next close
// stores it as the user's. The name gets the owner's in front once.
TEST_F(HulviTest, PlacementRestoreAndName) {
    QWidget owner;
    owner.setObjectName(QStringLiteral("A"));
    TFormCustomReference w(&owner);
    w.setObjectName(QStringLiteral("B"));
    w.show();
    EXPECT_EQ(w.objectName(), QStringLiteral("AB"));
    const QRect designed(w.pos(), w.size());
    w.move(designed.topLeft() + QPoint(10, 20));
    w.resize(designed.size() + QSize(50, 60));
    w.actClose->trigger();
    EXPECT_FALSE(w.isVisible());
    {
        registry::TRegistry reg;
        ASSERT_TRUE(reg.OpenKeyReadOnly(GetDefaultRegPath(false) + QStringLiteral("\\AB")));
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("<P>.Width")), designed.width() + 50);
    }
    w.show();
    EXPECT_EQ(w.objectName(), QStringLiteral("AB"));
    w.WMSysCommand(SC_RESTORE_DEFAULT);
    EXPECT_EQ(w.size(), designed.size());
    EXPECT_EQ(w.pos(), designed.topLeft());
    w.actClose->trigger();
    registry::TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(GetDefaultRegPath(false) + QStringLiteral("\\AB")));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("<P>.Width")), designed.width());
    EXPECT_TRUE(GetDefaultRegPath(true).startsWith(QStringLiteral("Software\\_")));

    // a window owned by the main window keeps its name
    QWidget main;
    main.setObjectName(QStringLiteral("FmMain"));
    uikit::setApplicationMainForm(&main);
    TFormCustom plain(&main);
    plain.show();
    EXPECT_EQ(plain.objectName(), QStringLiteral("FormCustom"));
    plain.hide();
    uikit::setApplicationMainForm(nullptr);
}

// While the application is busy only the cancel action and its button are
// enabled; the window cannot be closed.
TEST_F(HulviTest, BusyStateAndMaximise) {
    TFormCustom w;
    QLineEdit* edit = new QLineEdit(&w);
    QPushButton* cancel = nullptr;
    {
        // a descendant's cancel button
        struct Probe : TFormCustom {
            using TFormCustom::AddActionButton;
        };
        cancel = static_cast<Probe&>(w).AddActionButton(&w, QStringLiteral("btnCancel"), w.actCancel, 0);
    }
    w.show();
    zembo::SetAppDisable();
    w.appEventsMessage();
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_TRUE(w.actCancel->isEnabled());
    EXPECT_FALSE(w.actClose->isEnabled());
    w.close();
    EXPECT_TRUE(w.isVisible());
    zembo::SetAppEnable();
    w.appEventsMessage();
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    w.actCancel->setEnabled(true);
    w.actCancel->trigger();
    EXPECT_TRUE(w.actCancel->isChecked());

    QWidget main;
    main.setGeometry(0, 0, 800, 100);
    uikit::setApplicationMainForm(&main);
    const QRect r = w.MaximizedRect();
    EXPECT_EQ(r.top() - w.screen()->availableGeometry().top(),
              main.frameGeometry().height() - main.frameGeometry().top());
    EXPECT_EQ(r.height(), w.screen()->availableGeometry().height() - main.frameGeometry().height());
    uikit::setApplicationMainForm(nullptr);
    w.close();
}

TEST(Hulvi, GetResFieldKeepsKeyOrder) {
    cds::TClientDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("ID"), cds::ftInteger);
    ds.FieldDefs().Add(QStringLiteral("NAME"), cds::ftString, 20);
    ds.CreateDataSet();
    for (int i = 1; i <= 3; ++i) ds.AppendRecord({rtl::Variant(i), rtl::Variant(QStringLiteral("N%1").arg(i))});
    ds.SetRecNo(3);
    EXPECT_EQ(GetResField(ds, QStringLiteral("2,1"), QStringLiteral("ID"), QStringLiteral("NAME")),
              QStringLiteral("N2,N1"));
    EXPECT_EQ(GetResField(ds, QStringLiteral("9,3"), QStringLiteral("ID"), QStringLiteral("NAME")),
              QStringLiteral("N3"));
    EXPECT_EQ(GetResField(ds, QString(), QStringLiteral("ID"), QStringLiteral("NAME")), QString());
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_THROW(GetResField(ds, QStringLiteral("1"), QStringLiteral("ID"), QStringLiteral("NOPE")), std::exception);
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_FALSE(ds.ControlsDisabled());
}

// A script drives the windows through their script names: the host's hook
// marks rows or nodes and presses Select whenever a window is shown modally.
TEST_F(HulviTest, ScriptDrivesTheWindows) {
    {
        ScopedClientScripts scripts(RegisterScriptUnits, UnregisterScriptUnits);
        answers.onDialog = [&](QDialog& d) {
            if (auto* kbk = qobject_cast<TFormKbk*>(&d)) {
                check(kbk->DBTree, QStringLiteral("0102"));
                check(kbk->DBTree, QStringLiteral("0103"));
            } else if (auto* tree = qobject_cast<TFormCustomTree*>(&d)) {
                tree->DBTree->BookmarkSelect(true, true);
                tree->DBTree->SetValueID(rtl::Variant(QStringLiteral("10")));
            } else if (auto* list = qobject_cast<TFormCustomList*>(&d)) {
                list->DBGrid->Bookmark() << QStringLiteral("3") << QStringLiteral("1");
            }
            if (auto* ref = qobject_cast<TFormCustomReference*>(&d)) ref->btnSelect->click();
        };
        const QString data = QStringLiteral(QIM_SOURCE_DIR "/Hulvi/tests/data");
        RunScriptFile(data + QStringLiteral("/lookups.pfs"), [&data](fs::TfsScript& s) {
            AddTestHelpers(s, data, QString(), {{QStringLiteral("year"), fs::Variant(QStringLiteral("2025"))}});
            s.AddMethod(QStringLiteral("function HintOf(Control: TObject): String"),
                        [](const fs::Variant&, fs::TfsClassVariable*, const QString&, fs::TfsParams& p) {
                            return fs::Variant(Hint(qobject_cast<QWidget*>(fs::ObjectQObject(p[0]))));
                        });
        });
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    // the names go with the package
    QStringList left;
    fs::fsGlobalUnit()->EnumerateItems(
        [&left](const fs::TfsItemInfo& i) {
            if (i.Name.startsWith(QLatin1String("TFormCustom")) || i.Name == u"GetResField") left << i.Name;
        },
        false);
    EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
}

// With QIM_SCREENSHOT_DIR set (a run under Xvfb), the windows are saved as PNG files.
TEST_F(HulviTest, Screenshots) {
    const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "QIM_SCREENSHOT_DIR not set";
    auto shoot = [&](QWidget& w, const char* name) {
        w.show();
        QTest::qWait(300);
        w.grab().save(out + u'/' + QString::fromLatin1(name));
    };
    TFormCustomReference ref;
    ref.SetSimpleText(QStringLiteral("  Обновление данных ..."));
    shoot(ref, "hulvi_reference.png");

    TFormCustomList list;
    list.cdsData->AddField(QStringLiteral("ID"), cds::ftLargeint)->SetDisplayLabel(QStringLiteral("Код"));
    list.cdsData->AddField(QStringLiteral("CAPTION"), cds::ftString, 60)
        ->SetDisplayLabel(QStringLiteral("Наименование"));
    list.DBGrid->FieldKey = QStringLiteral("ID");
    list.DBGrid->SetMultiSelect(true);
    list.SQLText = QStringLiteral("Select Id, Caption From Org Order By Id");
    list.SetBookmarkText(QStringLiteral("2,3"));
    list.setWindowTitle(QStringLiteral("Организации"));
    shoot(list, "hulvi_list.png");

    TFormCustomTree tree;
    fillTree(tree);
    tree.setWindowTitle(QStringLiteral("Подразделения"));
    tree.SetColumns(QStringLiteral("CAPTION|Наименование\r\nAMOUNT|Сумма"));
    tree.SetBookmarkText(QStringLiteral("2,3"));
    tree.DBTree->BookmarkRefresh();
    tree.show();
    tree.aSearchExecute();
    tree.edSearchText->setText(QStringLiteral("*ФИНАНС*"));
    shoot(tree, "hulvi_tree.png");

    TFormKbk kbk;
    kbk.SetKbk_Code(KADMD_CODE);
    kbk.SetBookmarkText(QStringLiteral("0102,0103"));
    shoot(kbk, "hulvi_kbk.png");
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}
