// The comment dialog, the organisation / account / document-class lookups
// and the budget tree picker against the local server: their queries and
// filters, what they hand back to the calling window, what they keep per
// user, and their pictures.
#include "QimLib/Fm_QimLogin.h"
#include "QimLib/tests/SessionFixture.h"
#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/shell/QimExchangeApp.h"
#include "exchange/windows/Fm_BudgetTree.h"
#include "exchange/windows/Fm_OrgLookups.h"
#include "exchange/windows/Fm_PlatPorUnload.h"
#include "exchange/windows/Fm_Remark.h"
#include "registry/Registry.h"
#include "scripthost/Fm_Compiler.h"
#include "server/Db.h"
#include "support/Fm_Exception.h"
#include "support/Un_Custom.h"
#include "support/Un_Tools.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"
#include "uikit/PropStorage.h"
#include "uikit/VirtualDBTree.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidgetItem>

using namespace exchange;

namespace {

// Modal windows are recorded; a lookup is shown, its first rows marked and chosen.
struct Picking : uikit::DialogHandler {
    // Kept in call order: the object name for a dialog, "name|message" for the exception dialog,
    // "title|text" for a message box. A test that compares the whole list therefore also fails on
    // an unexpected error window.
    QStringList opened;
    // Number of rows marked from the top. The loop stops at the end of the data, so a shorter list
    // is marked completely and an empty one is chosen from with no marks.
    int mark = 1;
    // Stands in for the modal loop, so a test never blocks. Only descendants of TFormCustomList
    // are driven to a choice; other dialogs are noted and answered with Rejected, as if the user
    // had cancelled.
    int execDialog(QDialog& d) override {
        auto* list = qobject_cast<hulvi::TFormCustomList*>(&d);
        if (!list) {
            auto* e = qobject_cast<zembo::TFmException*>(&d);
            opened << d.objectName() + (e ? u'|' + e->MessageText() : QString());
            return QDialog::Rejected;
        }
        list->show(); // named after its owner at its first showing
        opened << d.objectName();
        // Marks are key values, read through the grid's own FieldKey, so the same loop serves the
        // class, account and organisation lookups alike.
        list->cdsData->First();
        for (int i = 0; i < mark && !list->cdsData->Eof(); ++i, list->cdsData->Next())
            list->DBGrid->Bookmark() << list->cdsData->FieldByName(list->DBGrid->FieldKey)->AsString();
        // The choice goes through the lookup's own action, so the code that writes the result back
        // runs just as it does for a user's click.
        list->actSelect->trigger();
        return QDialog::Accepted;
    }
    // Answers with the default button, so the calling code goes on as if the user had pressed
    // Enter.
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons, QMessageBox::StandardButton def) override {
        opened << title + u'|' + text;
        return def;
    }
};

// Runs each test in a logged-in demo session with fixed program globals. Modal windows go to the
// recording handler. Whatever a test changes in the globals or the shell functions has to be
// undone in TearDown, because these outlive the fixture object.
class Pickers : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        loginDemo();
        zembo::Qim_Version = QStringLiteral("2.52.0.8");
        // The user and the year must agree with the budget test: its SQL changes the access rows
        // of SysUser_Id 1, and it reads the stored choice under a name that contains 2025.
        qimlib::User_Id = 1;
        qimlib::Work_Date = rtl::EncodeDate(2025, 12, 31);
        qimlib::Budget_Year = QStringLiteral("2025");
        qimlib::FBudgetTree.clear();
        uikit::setDialogHandler(&dialogs);
    }
    // Windows go first, while the script host, the shell functions and the dialog handler they may
    // still use are in place. The session itself is closed last.
    void TearDown() override {
        // Deleting one window can take others with it. The QPointer of such a window turns null,
        // and deleting null does nothing, so no window is deleted twice.
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (!w->parentWidget() && (qobject_cast<QDialog*>(w) || qobject_cast<TFmCustom*>(w))) windows.append(w);
        for (const auto& w : windows) delete w.data();
        brisca::ResetScriptHostState();
        // The shell holds a plain pointer to the stubs, so it is cleared before the object behind
        // it is destroyed.
        qimexch::SetShellFunctions(nullptr);
        stubs.reset();
        uikit::setDialogHandler(nullptr);
        qimlib::FBudgetTree.clear();
        SessionTest::TearDown();
    }
    // Writes straight into the server's database, past the client. A lookup sees the change at its
    // next query, so rows are inserted before the window under test loads its data.
    void sql(const char* text) {
        qimserver::Stmt st(server->database(), QString::fromUtf8(text));
        st.exec();
    }
    // Does nothing unless QIM_SCREENSHOT_DIR is set, so a test must not rely on it to show or
    // resize a window. A default QSize is invalid and leaves the window's own size alone. The
    // short wait lets pending layout and paint events run before the grab.
    void shot(QWidget* w, const QString& name, QSize size = {}) {
        const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
        if (out.isEmpty()) return;
        QDir().mkpath(out);
        if (size.isValid()) w->resize(size);
        w->show();
        QTest::qWait(100);
        w->grab().save(out + u'/' + name + QStringLiteral(".png"));
    }
    // An unload window over a configuration with these extra parameters.
    TFmPlatPorUnload* openUnload(const QString& extra) {
        // Directory, shell stubs and configuration file are all in place before the window is
        // constructed. The caller owns the returned window, which has no parent.
        const QString cfg = dir.filePath(QStringLiteral("cfg"));
        QDir().mkpath(cfg);
        zembo::DirConfig = cfg;
        stubs = std::make_unique<qimexch::TFunctionStubControls>();
        qimexch::SetShellFunctions(stubs.get());
        // The name is fixed and WriteOnly truncates, so a second call within one test replaces the
        // configuration instead of adding another.
        QFile f(cfg + QStringLiteral("/pp.cfg"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write((QStringLiteral("<ROOT Version=\"2.0\">"
                                "<NODE name=\"Идентификатор конфигурации\" type=\"0\" value=\"Выгрузка платёжных "
                                "поручений\"/><NODE name=\"Наименование конфигурации\" type=\"0\" value=\"ПП\"/>"
                                "<NODE name=\"Идентификатор формата\" type=\"0\" value=\"PP_TEST\"/>") +
                 param("Выгружать кассовые документы", "Да") + extra + QStringLiteral("</ROOT>"))
                    .toUtf8());
        // Closing flushes the buffered text; without it the window could find an incomplete file.
        f.close();
        auto* unload = new TFmPlatPorUnload(nullptr);
        unload->show();
        return unload;
    }
    // Builds one configuration node. Both texts go in unescaped, so they must not contain quotes,
    // ampersands or angle brackets. The two-argument arg() substitutes in a single pass, so a
    // percent sign in the name cannot disturb the value.
    static QString param(const char* name, const char* value) {
        return QStringLiteral("<NODE name=\"%1\" type=\"0\" value=\"%2\"/>")
            .arg(QString::fromUtf8(name), QString::fromUtf8(value));
    }
    // Returns the values in the data set's current order and leaves the cursor at the end. Callers
    // sort the list when order does not matter, and must reposition before they read a current
    // row.
    static QStringList column(cds::TClientDataSet& ds, const char* field) {
        QStringList values;
        for (ds.First(); !ds.Eof(); ds.Next()) values << ds.FieldByName(QString::fromLatin1(field))->AsString();
        return values;
    }

    Picking dialogs;
    // Owned here and lent to the shell by openUnload().
    std::unique_ptr<qimexch::TFunctionStubControls> stubs;
};

// ---------------------------------------------------------------- comment dialog

TEST_F(Pickers, RemarkTrimsKeepsOneHistoryEntryAndRefusesBlanks) {
    // FmRemark() gives the live instance: it is set by the constructor and null again after the
    // delete below. That is why the windows here are created one after another.
    auto* remark = new TFmRemark(nullptr);
    EXPECT_EQ(FmRemark(), remark);
    remark->show();
    EXPECT_EQ(remark->minimumHeight(), remark->maximumHeight()) << "only the width may change";
    EXPECT_EQ(remark->minimumWidth(), 455);
    struct Case {
        const char* typed;
        bool okEnabled;
        QStringList history;
    };
    // The rows build on each other, since one window is used throughout: history is the list after
    // that row. The third row differs from the second only in case, so it adds nothing and the
    // first spelling stays, while the edit keeps the text as typed.
    const Case cases[] = {
        {"   ", false, {}},
        {"  Нет подписи руководителя  ", true, {QStringLiteral("Нет подписи руководителя")}},
        {"нет ПОДПИСИ руководителя", true, {QStringLiteral("Нет подписи руководителя")}},
        {"Неверный КБК", true, {QStringLiteral("Нет подписи руководителя"), QStringLiteral("Неверный КБК")}},
    };
    for (const Case& c : cases) {
        // Both OK and Escape hide the window, so each round has to show it again.
        remark->show();
        remark->ComboBox->setEditText(QString::fromUtf8(c.typed));
        EXPECT_EQ(remark->ButtonOk->isEnabled(), c.okEnabled) << c.typed;
        if (c.okEnabled) {
            remark->ButtonOk->click();
            EXPECT_EQ(remark->result(), QDialog::Accepted);
            EXPECT_EQ(remark->ComboBox->currentText(), QString::fromUtf8(c.typed).trimmed());
        } else {
            QTest::keyClick(remark, Qt::Key_Escape);
            EXPECT_EQ(remark->result(), QDialog::Rejected);
        }
        EXPECT_FALSE(remark->isVisible());
        EXPECT_EQ(remark->History(), c.history) << c.typed;
    }
    // the text stays as the next proposal; the tick box is the caller's
    remark->CheckBox->setChecked(true);
    remark->show();
    EXPECT_EQ(remark->ComboBox->currentText(), QStringLiteral("Неверный КБК"));
    // Focus can only be checked in an active window, and some test platforms never activate one;
    // there the check passes by its second half.
    EXPECT_TRUE(remark->CheckBox->hasFocus() || !remark->isActiveWindow());
    remark->ButtonCancel->click();
    EXPECT_EQ(remark->result(), QDialog::Rejected);
    delete remark;
    EXPECT_EQ(FmRemark(), nullptr);

    // the next program run finds the history; clearing it is kept too
    auto* again = new TFmRemark(nullptr);
    again->show();
    // Two entries, not three: the showing that was cancelled above left the history unchanged,
    // although the edit held a text.
    EXPECT_EQ(again->History().size(), 2);
    // Clearing takes effect at once and does not depend on OK: the window is then rejected, and
    // the next instance still starts with an empty history.
    again->SpeedButton->click();
    EXPECT_TRUE(again->History().isEmpty());
    EXPECT_TRUE(again->ComboBox->currentText().isEmpty());
    again->reject();
    delete again;
    TFmRemark third(nullptr);
    third.show();
    EXPECT_TRUE(third.History().isEmpty());
    third.reject();
}

// ---------------------------------------------------------------- organisation lookups

TEST_F(Pickers, OrganisationsByRoleOnceEachAndNeverOrganisationZero) {
    // organisation 0 has the role; 3000 has two of the chosen roles
    sql("INSERT INTO Org (Id, Name, Caption, Description, TaxCode, Kpp) VALUES (0, '0', 'Нет', 'Нет', '', '')");
    sql("INSERT INTO OrgRoles (Org_Id, OrgRole_Id) VALUES (0, 16)");
    // 3000 already has role 16 in the demo data. With 18 added it matches the choice "16,18"
    // twice, which is what would list it twice if the query did not remove duplicates.
    sql("INSERT INTO OrgRoles (Org_Id, OrgRole_Id) VALUES (3000, 18)");
    sql("INSERT INTO OrgRoles (Org_Id, OrgRole_Id) VALUES (2001, 18)");
    TFmOrg org(nullptr);
    org.show();
    // Taken with no role chosen; the empty case below must come back to this number.
    const int all = org.cdsData->RecordCount();
    EXPECT_EQ(all, 50 + 400 + 2 + 1);
    struct Case {
        const char* roles;
        QStringList ids;
    };
    // Role 16 gives eight organisations. Adding 18 brings in only 2001, because 3000 is there
    // already, so nine are expected and not ten. Organisation 0 has role 16 and is still missing
    // from each list.
    const Case cases[] = {
        {"16", {"3000", "3050", "3100", "3150", "3200", "3250", "3300", "3350"}},
        {"16,18", {"2001", "3000", "3050", "3100", "3150", "3200", "3250", "3300", "3350"}},
        {"18", {"2001", "3000"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // The ids travel in the hint, and the text change starts the new query, so the hint must
        // be set first. The text contains the roles because setText() with an unchanged text emits
        // no textChanged.
        hulvi::SetHint(org.edtOrgRole, QString::fromLatin1(c.roles));
        org.edtOrgRole->setText(QStringLiteral("роли ") + QString::fromLatin1(c.roles));
        QStringList ids = column(*org.cdsData, "ID");
        ids.sort();
        if (c.ids.isEmpty())
            EXPECT_EQ(ids.size(), all) << "no role: every organisation";
        else
            EXPECT_EQ(ids, c.ids) << c.roles;
    }
    // the role choice is bound, one placeholder per role
    hulvi::SetHint(org.edtOrgRole, QStringLiteral("16,18"));
    org.edtOrgRole->setText(QStringLiteral("x"));
    // The choice "16,18" yields two question marks, and the ids themselves do not appear in the
    // SQL.
    EXPECT_EQ(org.SQLText.count(u'?'), 2);
    EXPECT_FALSE(org.SQLText.contains(QStringLiteral("16")));
}

TEST_F(Pickers, AccountFilterTextAndTheChoiceWrittenBack) {
    struct Case {
        const char* orgs;
        const char* types;
        const char* filter;
    };
    // Each id becomes a term with a leading space, terms are joined with " Or ", and each list
    // gets its own brackets: hence the double space before the second Org_Id. "And" appears only
    // when both lists have terms. An item that is not a plain number is dropped whole: "1 or
    // 1=1,7" leaves just 7, without the leading 1.
    const Case cases[] = {
        {"12,15", "5", "( Org_Id = 12 Or  Org_Id = 15) And ( OrgAccType_Id = 5)"},
        {"", "", ""},
        {"", "3", "( OrgAccType_Id = 3)"},
        {"7", "", "( Org_Id = 7)"},
        {"1 or 1=1,7", "", "( Org_Id = 7)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TFmOrgAccount::FilterText(QString::fromLatin1(c.orgs), QString::fromLatin1(c.types)),
                  QString::fromLatin1(c.filter));

    TFmOrgAccount accounts(nullptr);
    accounts.show();
    const int all = accounts.cdsData->RecordCount();
    EXPECT_EQ(all, 450);
    // two organisations: their accounts only
    hulvi::SetHint(accounts.edtOrg, QStringLiteral("2000,2001"));
    accounts.edtOrg->setText(QStringLiteral("\"Учреждение № 1\",\"Учреждение № 2\""));
    EXPECT_EQ(accounts.cdsData->RecordCount(), 2);
    // and of account type 1 (none of theirs)
    hulvi::SetHint(accounts.edtOrgAccType, QStringLiteral("1"));
    accounts.edtOrgAccType->setText(QStringLiteral("\"Расчётный счёт\""));
    EXPECT_EQ(accounts.cdsData->RecordCount(), 0);
    // Delete in the edits clears them, and every account is back
    QTest::keyClick(accounts.edtOrgAccType, Qt::Key_Delete);
    QTest::keyClick(accounts.edtOrg, Qt::Key_Delete);
    // The hint must go together with the text. The filter is built from the hint, so a leftover id
    // would keep filtering behind an empty edit.
    EXPECT_TRUE(hulvi::Hint(accounts.edtOrg).isEmpty());
    EXPECT_EQ(accounts.cdsData->RecordCount(), all);

    // a bound edit gets the chosen numbers, each quoted, and the ids as hint
    QLineEdit edit;
    // Names the field whose values become the edit's text; the hint takes the key values instead.
    accounts.EditResFieldName = QStringLiteral("Account_Number");
    accounts.SetEdit(&edit);
    // Two rows are chosen but one change is expected: the text is written in one go, so a listener
    // that filters on it runs once and not once per row.
    int changes = 0;
    QObject::connect(&edit, &QLineEdit::textChanged, [&] { ++changes; });
    accounts.show();
    QStringList numbers;
    accounts.cdsData->First();
    // Marks and expected numbers are gathered in the same pass, so both are in row order and the
    // text and the hint can be compared as joined lists.
    for (int i = 0; i < 2; ++i, accounts.cdsData->Next()) {
        accounts.DBGrid->Bookmark() << accounts.cdsData->FieldByName(QStringLiteral("ID"))->AsString();
        numbers << u'"' + accounts.cdsData->FieldByName(QStringLiteral("ACCOUNT_NUMBER"))->AsString() + u'"';
    }
    accounts.actSelect->trigger();
    EXPECT_EQ(edit.text(), numbers.join(u','));
    EXPECT_EQ(hulvi::Hint(&edit), accounts.DBGrid->Bookmark().list().join(u','));
    EXPECT_EQ(changes, 1);
    accounts.show();
    // Choosing with nothing marked is a valid answer and empties the edit and its hint; it does
    // not keep the former choice.
    accounts.DBGrid->BookmarkUnCheckAll();
    accounts.actSelect->trigger();
    EXPECT_TRUE(edit.text().isEmpty());
    EXPECT_TRUE(hulvi::Hint(&edit).isEmpty());
    // The edit is declared after the lookup and so is destroyed before it. Unbinding keeps the
    // lookup from holding a pointer to a dead widget, and from writing to the edit in the showings
    // that follow.
    accounts.SetEdit(nullptr);

    // the filter choice is kept with the window's placement and comes back at the next first showing
    accounts.show();
    hulvi::SetHint(accounts.edtOrg, QStringLiteral("2000,2001"));
    accounts.edtOrg->setText(QStringLiteral("\"Учреждение № 1\",\"Учреждение № 2\""));
    accounts.close();
    // The first window still exists here, so the choice must have been stored by close() and not
    // by the destructor.
    TFmOrgAccount again(nullptr);
    again.show();
    EXPECT_EQ(hulvi::Hint(again.edtOrg), QStringLiteral("2000,2001"));
    EXPECT_EQ(again.cdsData->RecordCount(), 2);
}

TEST_F(Pickers, OwnerOrganisationIsASingleChoiceWithoutCodes) {
    QWidget main;
    main.setObjectName(QStringLiteral("FmQimExchange"));
    // The picker is destroyed before main, being declared later. Should main be its parent, it
    // removes itself from the children then, so it is not deleted twice.
    std::unique_ptr<QWidget> picker(qimexch::CreateWindowByClass(QStringLiteral("TFmOrg"), &main));
    // The caller puts the owner's name in front before the first showing. The last check of the
    // test makes sure that showing does not add it a second time.
    picker->setObjectName(main.objectName() + picker->objectName());
    // Set by property name, since the caller holds only a QWidget, and before show(), which sets
    // up the grid without a key field and without the code column.
    picker->setProperty("FMultiChoice", false);
    auto* org = qobject_cast<TFmOrg*>(picker.get());
    ASSERT_NE(org, nullptr);
    org->show();
    EXPECT_TRUE(org->DBGrid->FieldKey.isEmpty()) << "no marks";
    EXPECT_FALSE(org->DBGrid->Columns().Items(0).Visible) << "no code column";
    // In single choice the result is simply the current row: moving to 300 is enough for KeyValue
    // to return it, with no mark and no select action.
    ASSERT_TRUE(org->cdsData->Locate(QStringLiteral("ID"), rtl::Variant(QStringLiteral("300"))));
    EXPECT_EQ(picker->property("KeyValue").toString(), QStringLiteral("300"));
    EXPECT_EQ(org->objectName(), QStringLiteral("FmQimExchangeFmOrg"));
}

// The unload window's pick buttons open its own lookups, named after it, and their choices filter the grids.
TEST_F(Pickers, UnloadWindowFilterButtonsOpenTheirLookups) {
    auto* unload = openUnload(param("Фильтр по плательщику", "Да") + param("Родительские документы", "11, 195"));
    unload->WMSysCommand(0xE002); // the filter panel
    ASSERT_TRUE(unload->pnlFiltr->isVisible());
    unload->ApplicationEventsMessage();
    ASSERT_TRUE(unload->spbParentClass->isEnabled());

    // the idle update runs before each click, as the event loop would run it
    for (QToolButton* button : {unload->spbParentClass, unload->spbOrgAccount, unload->spbPay}) {
        // The update decides whether the buttons are enabled, and click() on a disabled
        // QToolButton does nothing. Without this call a lookup could silently stay closed.
        unload->ApplicationEventsMessage();
        button->click();
    }
    // The comparison is exact, so it also shows that no message box or exception dialog came up in
    // between. The prefix is the unload window's name.
    EXPECT_EQ(dialogs.opened,
              (QStringList{QStringLiteral("FmPlatPorUnloadFmDocumentClass"),
                           QStringLiteral("FmPlatPorUnloadFmOrgAccount"), QStringLiteral("FmPlatPorUnloadFmOrg")}));
    // the class lookup holds the configured classes only
    QStringList classes = column(*unload->FmDocumentClass->cdsData, "ID");
    classes.sort();
    EXPECT_EQ(classes, (QStringList{QStringLiteral("11"), QStringLiteral("195")}));
    // One row was marked, the first, so the hint holds a single id of the two configured classes.
    EXPECT_EQ(hulvi::Hint(unload->edtParentClass), QStringLiteral("11"));
    EXPECT_EQ(unload->edtParentClass->text(), QStringLiteral("\"Заявка на оплату расходов\""));
    // the account and payer choices became the grids' filters
    EXPECT_FALSE(hulvi::Hint(unload->edOrgAccount).isEmpty());
    // The list is filtered by the chosen account and the documents by the payer. The hint is
    // checked for content first, because an empty one would let this search match on the field
    // name alone.
    EXPECT_TRUE(unload->CDSList.Filter().contains(QStringLiteral("Pay_Acc_Id = ") + hulvi::Hint(unload->edOrgAccount)))
        << unload->CDSList.Filter().toStdString();
    EXPECT_TRUE(unload->CDSDoc.Filter().contains(QStringLiteral("Pay_Id = ") + hulvi::Hint(unload->edtPay)))
        << unload->CDSDoc.Filter().toStdString();
    shot(unload, QStringLiteral("platpor_unload_filters"), QSize(1100, 650));
    delete unload;
}

// ---------------------------------------------------------------- budget tree

TEST_F(Pickers, BudgetTreeTicksOnlyAllowedBudgetsAndRefreshesTheWindows) {
    const auto stored = [] {
        registry::TRegistry reg;
        if (!reg.OpenKeyReadOnly(uikit::ProgramRegistryKey()) || !reg.ValueExists(QStringLiteral("Y2025BudgetTree")))
            return QStringLiteral("<none>");
        return reg.ReadString(QStringLiteral("Y2025BudgetTree"));
    };
    // budget 12 is not open to the user; his access to 11 is read-only, to 10 none
    sql("UPDATE UserBudget SET Access_Mode = 0 WHERE SysUser_Id = 1 AND Budget_Id = 10");
    sql("UPDATE UserBudget SET Access_Mode = 1 WHERE SysUser_Id = 1 AND Budget_Id = 11");
    EXPECT_FALSE(TFmBudgetTree::RigthBudgetAll());
    std::unique_ptr<QWidget> made(qimexch::CreateWindowByClass(QStringLiteral("TFmBudgetTree"), nullptr));
    auto* tree = qobject_cast<TFmBudgetTree*>(made.get());
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->objectName(), QStringLiteral("FmBudgetTree"));
    // The current choice is preset before the window is shown; showing turns it into ticks, as the
    // check state of node 11 confirms below.
    qimlib::FBudgetTree = QStringLiteral("11");
    tree->show();
    // Read-only access is enough to tick a budget. The other two stay visible in the tree but
    // cannot be ticked.
    EXPECT_EQ(tree->FAllowedBudgets, QStringList{QStringLiteral("11")});
    uikit::TVirtualDBTree* t = tree->DBTree;
    ASSERT_EQ(t->AllNodes().size(), 3) << "every budget of the year, none of the year before";
    EXPECT_FALSE(t->NodeCheckable(t->NodeOfKey(QStringLiteral("10")))) << "a parent without access";
    EXPECT_TRUE(t->NodeCheckable(t->NodeOfKey(QStringLiteral("11"))));
    EXPECT_FALSE(t->NodeCheckable(t->NodeOfKey(QStringLiteral("12"))));
    EXPECT_EQ(t->NodeOfKey(QStringLiteral("11"))->checkState(0), Qt::Checked);
    shot(tree, QStringLiteral("budget_tree"), QSize(560, 360));
    tree->actClearAllExecute();
    EXPECT_FALSE(tree->isVisible());
    EXPECT_TRUE(qimlib::FBudgetTree.isEmpty());
    EXPECT_EQ(stored(), QString()) << "the empty choice is written for the year";

    // "Budgets.All" in two roles: every budget may be ticked; an open unload window follows each choice
    sql("INSERT INTO UserRole (Id, Caption) VALUES (2, 'Контролёр')");
    // The user now holds the right through two roles at once; finding it twice must still count as
    // a plain yes. The answer changes without a new login, so it is not remembered from the first
    // call.
    sql("INSERT INTO UserRoles (SysUser_Id, UserRole_Id) VALUES (1, 2)");
    sql("INSERT INTO RoleRight (UserRole_Id, SysRight_Name) VALUES (1, 'Budgets.All')");
    sql("INSERT INTO RoleRight (UserRole_Id, SysRight_Name) VALUES (2, 'Budgets.All')");
    EXPECT_TRUE(TFmBudgetTree::RigthBudgetAll());
    TFmPlatPorUnload* unload = openUnload(param("Фильтр по бюджету", "Нет"));
    // The window is shown first, because showing sets the ticks from the current choice. The new
    // keys then replace them, and BookmarkRefresh() brings the nodes in line before the button is
    // clicked.
    const auto choose = [&](const QStringList& keys) {
        tree->show();
        t->Bookmark() = keys;
        t->BookmarkRefresh();
        tree->btnSelect->click();
    };
    choose({QStringLiteral("12"), QStringLiteral("10")});
    // With the right to all budgets the list is empty, which here means no restriction and not
    // that nothing is allowed.
    EXPECT_TRUE(tree->FAllowedBudgets.isEmpty());
    for (QTreeWidgetItem* node : t->AllNodes()) EXPECT_TRUE(t->NodeCheckable(node)) << t->NodeKey(node).toStdString();
    // The keys keep the order in which they were marked, neither sorted nor in tree order, both in
    // the global and in the registry.
    EXPECT_EQ(qimlib::FBudgetTree, QStringLiteral("12,10"));
    EXPECT_EQ(stored(), QStringLiteral("12,10"));
    EXPECT_GT(unload->CDSList.RecordCount(), 0) << "the orders of budget 10";
    choose({QStringLiteral("12")});
    EXPECT_EQ(unload->CDSList.RecordCount(), 0) << "budget 12 has no orders: the window was refreshed";
    delete unload;
}

// ---------------------------------------------------------------- pictures

TEST_F(Pickers, Screenshots) {
    // Skipped as a whole, since without the directory shot() would do nothing and the test would
    // pass without having produced a picture.
    if (qEnvironmentVariable("QIM_SCREENSHOT_DIR").isEmpty()) GTEST_SKIP() << "QIM_SCREENSHOT_DIR not set";
    TFmRemark remark(nullptr);
    remark.ComboBox->addItem(QStringLiteral("Нет подписи руководителя"));
    remark.ComboBox->setEditText(QStringLiteral("Неверно указан КБК получателя"));
    shot(&remark, QStringLiteral("remark"));
    remark.reject();
    TFmOrgRole roles(nullptr);
    shot(&roles, QStringLiteral("org_role"));
    TFmOrg org(nullptr);
    shot(&org, QStringLiteral("org"));
    TFmOrgAccType types(nullptr);
    shot(&types, QStringLiteral("org_acc_type"));
    TFmOrgAccount accounts(nullptr);
    hulvi::SetHint(accounts.edtOrg, QStringLiteral("2000,2001,2002"));
    accounts.edtOrg->setText(QStringLiteral("\"Учреждение № 1\",\"Учреждение № 2\",\"Учреждение № 3\""));
    shot(&accounts, QStringLiteral("org_account"));
    TFmDocumentClass classes(nullptr);
    shot(&classes, QStringLiteral("document_class"));
}

} // namespace

// Every window a part of the program opens by its class name is registered once the windows
// and the shell are loaded: the main window's actions and ActiveForm ("T" + component name), the
// owner-organisation picker, the developer tool's code picker and the script IDE.
TEST(WindowClasses, EveryClassOpenedByNameIsRegistered) {
    // Called explicitly, so the result does not depend on which tests ran before. No session is
    // needed, hence the plain TEST without the fixture.
    qimexch::RegisterShellWindowClasses();
    QStringList missing;
    for (const char* name :
         {"TFmBudgetTree", "TFmMainLoad", "TFmPlatPorUnload", "TFmPlatPorArhiv", "TFmExpScheduleUnload",
          "TFmExpScheduleArhiv", "TFmPayDetailUnLoad", "TFmPayDetailArhiv", "TFmRequestOrderUnLoad",
          "TFmRequestOrderArhiv", "TFmReturnOrderUnLoad", "TFmReturnOrderArhiv", "TFmPayDetailLineUnLoad",
          "TFmPayDetailLineArhiv", "TFmCancelReqOrderUnload", "TFmCancelReqOrderArhiv", "TFmAubucashRequestUnLoad",
          "TFmAubucashRequestArhiv", "TFmPayDetailLineAubuUnload", "TFmPayDetailLineAubuArhiv",
          "TFmTargetGrantOperUnload", "TFmTargetGrantOperArhiv", "TFmAubuUnspentFundsDecodeUnLoad",
          "TFmAubuUnspentFundsDecodeArhiv", "TFmOrg", "TFmRemark", "TFormKbk", "TFmCompiler"})
        if (!qimexch::WindowClassRegistered(QString::fromLatin1(name))) missing << QString::fromLatin1(name);
    // The missing names are collected first, so one failure lists them all instead of stopping at
    // the first.
    EXPECT_TRUE(missing.isEmpty()) << missing.join(u' ').toStdString();
}
