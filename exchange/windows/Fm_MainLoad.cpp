/*
 * Shows payment documents in six grids, credits on one side and outgoing orders on the other,
 * loads new ones through a script module, and moves rows between grids as their attachments are
 * created, reconciled or removed. A singleton, TActionMainLoad, owns the queue of SQL conditions
 * and the report of the last run; conditions are queued first, and the next RefreshGrid uses them
 * up. The window reads configuration and rights, passes the rights to that singleton and refills
 * the grids from the server. A load run collects the ids its script reports and refreshes the
 * grids once at the end, while outside a load a reported document is read into its grids straight
 * away. A timer polls for input files, and the idle handler decides which controls are alive,
 * relying on the application's enabled state and on the action the main button carries.
 */
#include "exchange/windows/Fm_MainLoad.h"

#include "exchange/windows/Fm_OrgLookups.h"
#include "exchange/windows/Fm_Remark.h"

#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/shell/Fm_QimExchange.h"
#include "exchange/shell/Form_DebugInfo.h"
#include "exchange/shell/Un_DorvexGlobalVar.h"
#include "QimLib/Kandri.h"
#include "rtl/Exception.h"
#include "rtl/Paths.h"
#include "rtl/SysUtils.h"
#include "script/fsScript.h"
#include "scripthost/Fm_Compiler.h"
#include "scripthost/Fm_CompilerIde.h"
#include "support/Un_Custom.h"
#include "support/Un_Exception.h"
#include "support/Un_Tools.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"
#include "uikit/Environment.h"
#include "uikit/PropStorage.h"
#include "xmldom/XmlDispatch.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QScrollBar>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace exchange {

namespace {

const QString kUnit = QStringLiteral("Fm_MainLoad");
const QString kClass = QStringLiteral("TFmMainLoad");
const QString kActionUnit = QStringLiteral("Un_MainLoad");
const QString kActionClass = QStringLiteral("TActionMainLoad");
// ReadFormatParams trims and upper-cases a configured value before comparing it with this, so a
// switch may be written in mixed case; other text, and an empty value, count as no.
const QString kYes = QStringLiteral("ДА");
const QString kMoney = QStringLiteral(",0.00;-,0.00");

// The return type is taken from the body, so one wrapper serves bodies that return a value and
// bodies that return nothing. The method name passed is plain text: it has to be kept in step by
// hand when a method is renamed.
template <class F> auto located(const char* method, F&& body) -> decltype(body()) {
    return rtl::RunMethod(kUnit, kClass, QString::fromLatin1(method), std::forward<F>(body));
}
template <class F> auto actionLocated(const char* method, F&& body) -> decltype(body()) {
    return rtl::RunMethod(kActionUnit, kActionClass, QString::fromLatin1(method), std::forward<F>(body));
}

// The cast gives null when the form found is not of this class or when there is none, which is why
// callers test the result before using it.
TFmMainLoad* mainLoadWindow() { return qobject_cast<TFmMainLoad*>(qimexch::FindForm(QStringLiteral("FmMainLoad"))); }

rtl::TDateTime dateOf(const QDateEdit* edit) {
    const QDate d = edit->date();
    return rtl::EncodeDate(rtl::Word(d.year()), rtl::Word(d.month()), rtl::Word(d.day()));
}

// A missing field and a null value both come back as 0, so a caller cannot tell them from a stored
// zero. RowStep relies on this for LINK_DISPSTATUS_ID, which is a field of the CDSDProcess dataset
// alone.
int64_t intOf(const cds::TClientDataSet& ds, const char* field) {
    const cds::TField* f = ds.FindField(QString::fromLatin1(field));
    if (!f || f->IsNull()) return 0;
    return f->AsLargeInt();
}

QString textOf(const cds::TClientDataSet& ds, const char* field) {
    const cds::TField* f = ds.FindField(QString::fromLatin1(field));
    return f ? f->AsString() : QString();
}

// The reconciliation items: source and target grids by name, status text, call.
struct TItem {
    // Has to equal the object name of the menu action: Execute finds the item by that name, and
    // RowStep chooses its branch by it, including by its beginning "aDBegin" and its ending
    // "Cancel".
    const char* name;
    // The source and target names are looked up among the window's child grids, so they have to
    // match the names given in makeGrid calls. Execute uses the source without a null check.
    const char* source;
    const char* target;
    const char* status;
    // Set for the items that refuse a document; Execute then needs a comment from the user before
    // a row is sent.
    bool declined;
};
// Rows leave the source grid and, for the debit items, are read again into the target.
// aKBeginDelete is different: its target DBGridKProcess receives nothing, and RowStep removes the
// deleted credit's row from it.
const TItem kItems[] = {
    {"aDBeginProcessOk", "DBGridDBegin", "DBGridDProcess", "Создание дебетовых приложение к выписке исполненных ...",
     false},
    {"aDBeginProcessCancel", "DBGridDBegin", "DBGridDProcess", "Создание дебетовых приложение к выписке отказанных ...",
     true},
    {"aDBeginCompleteOk", "DBGridDBegin", "DBGridDComplete",
     "Квитовка дебетовых приложение к выписке как исполненных ...", false},
    {"aDBeginCompleteCancel", "DBGridDBegin", "DBGridDComplete",
     "Квитовка дебетовых приложение к выписке как отказанных ...", true},
    {"aDProcessBegin", "DBGridDProcess", "DBGridDBegin", "Удаление дебетовых приложение к выписке...", false},
    {"aDProcessComplete", "DBGridDProcess", "DBGridDComplete", "Квитовка дебетовых приложений к выписке ...", false},
    {"aDCompleteBegin", "DBGridDComplete", "DBGridDBegin", "Отмена квитовки дебетовых приложений к выписке ...", false},
    {"aKBeginDelete", "DBGridKBegin", "DBGridKProcess", "Удаление кредитовых приложений к выписке ...", false},
};

// Null for an unknown name, which makes Execute return without doing anything.
const TItem* itemOf(const QString& name) {
    for (const TItem& i : kItems)
        if (name == QLatin1String(i.name)) return &i;
    return nullptr;
}

// The placement of a filter term list: " Acc_Id = 1 Or  Acc_Id = 2" (ids checked as integers).
QString accountFilter(const QString& hint) {
    // Parts that are not integers are dropped, so text from the tooltip cannot enter the filter
    // expression. For example "1, 2,x" gives two terms, for 1 and 2. With no valid part the result
    // is empty, and AppleFilter then leaves the grids unfiltered.
    QStringList terms;
    for (const QString& part : hint.split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 id = part.trimmed().toLongLong(&ok);
        if (ok) terms << QStringLiteral(" Acc_Id = ") + QString::number(id);
    }
    return terms.join(QStringLiteral(" Or "));
}

} // namespace

// ================================================================ TQueryParamItem

TQueryParamItem TQueryParamItem::CreateDateTime(const QString& fragment, rtl::TDateTime value) {
    // The fragment is expected to hold one "?" for the value, because SubQueryParams adds exactly
    // one value for each non-empty fragment.
    return rtl::RunMethod(kActionUnit, QStringLiteral("TQueryParamItem"), QStringLiteral("CreateDateTime"), [&] {
        TQueryParamItem i;
        i.Fragment = fragment;
        i.Kind = qkDateTime;
        i.Value = rtl::Variant::FromDate(value);
        return i;
    });
}

TQueryParamItem TQueryParamItem::CreateString(const QString& fragment, const QString& value) {
    return rtl::RunMethod(kActionUnit, QStringLiteral("TQueryParamItem"), QStringLiteral("CreateString"), [&] {
        TQueryParamItem i;
        i.Fragment = fragment;
        i.Kind = qkString;
        i.Value = rtl::Variant(value);
        return i;
    });
}

void TQueryParamItem::SubQueryParams(qimlib::TRunQuery& query, QString& sql) const {
    rtl::RunMethod(kActionUnit, QStringLiteral("TQueryParamItem"), QStringLiteral("SubQueryParams"), [&] {
        // Text and value are added together or not at all. The placeholders are positional, so a
        // fragment without its value, or the reverse, would shift the values of the conditions
        // that follow.
        if (Fragment.isEmpty()) return;
        sql += u' ' + Fragment;
        if (Kind == qkDateTime)
            query.addDate(Value.ToDate());
        else
            query.addStr(rtl::VarToStr(Value));
    });
}

// ================================================================ TActionMainLoad: queries

TActionMainLoad& TActionMainLoad::Instance() {
    // One instance serves the whole program, so the condition queue, the rights flags and LastRun
    // are shared state: conditions left in the queue would narrow the next query, whoever runs it.
    static TActionMainLoad instance;
    return instance;
}

void TActionMainLoad::QueryClear() { FQueryParams.clear(); }

void TActionMainLoad::AddQueryParameterDateTime(const QString& fragment, rtl::TDateTime value) {
    actionLocated("AddQueryParameterDateTime",
                  [&] { FQueryParams.push_back(TQueryParamItem::CreateDateTime(fragment, value)); });
}

void TActionMainLoad::AddQueryParameterString(const QString& fragment, const QString& value) {
    actionLocated("AddQueryParameterString",
                  [&] { FQueryParams.push_back(TQueryParamItem::CreateString(fragment, value)); });
}

QString TActionMainLoad::DoSubQueryParams(qimlib::TRunQuery& query) const {
    return actionLocated("DoSubQueryParams", [&] {
        QString sql;
        // Conditions are added in the order they were queued, and the queue is left as it was.
        // RefreshGrid can therefore apply the same conditions to a credit and a debit query before
        // its guard clears them.
        for (const TQueryParamItem& i : FQueryParams) i.SubQueryParams(query, sql);
        return sql;
    });
}

namespace {

// The grids a reconciliation run holds still. A step deletes its row from the
// source grid's dataset and reads the row's new state into the target's; a
// held grid takes those changes into its view, footers, marks and filter
// together at every Show, which the run calls every so many rows and at its
// end, instead of redrawing them from all its rows at every step. A target
// grid is shown on the row read last.
class HeldGrids {
public:
    HeldGrids(std::initializer_list<uikit::TDBGridEh*> grids) {
        // Null grids, grids without a dataset and repeated grids are left out. A repeated grid
        // would otherwise have its controls disabled twice by a single hold.
        for (uikit::TDBGridEh* g : grids)
            if (g && g->DataSet() && !holds(g)) held_.push_back(Held{g, QString()});
        hold();
        current = this;
    }
    ~HeldGrids() {
        // The pointer is cleared first, so from here on isHeld answers no; show(false) then brings
        // the grids up to date and leaves their controls enabled. Being a destructor, this also
        // happens when a run ends by an exception.
        current = nullptr;
        show(false);
    }
    bool holds(const uikit::TDBGridEh* g) const {
        return std::any_of(held_.begin(), held_.end(), [g](const Held& h) { return h.grid == g; });
    }
    // The grid is to show the row of this order id at the next Show.
    void locateAtShow(const uikit::TDBGridEh* g, const QString& id) {
        // The last id wins: when 64 rows are read between two shows, the grid is placed on the
        // 64th.
        for (Held& h : held_)
            if (h.grid == g) h.locate = id;
    }
    // The changes so far into the grids; held again after unless the run is over.
    void show(bool again = true) {
        // The dataset stays disabled while the row is found and the sums and marks are renewed, so
        // the view is redrawn from a finished state once controls are enabled. A failure of the
        // search is dropped here, because show also runs in the destructor, from which an escaping
        // exception would end the program. The remembered id is cleared so that a later show does
        // not jump back to it.
        for (Held& h : held_) {
            cds::TClientDataSet& ds = *h.grid->DataSet();
            try {
                if (!h.locate.isEmpty()) ds.Locate(QStringLiteral("ID"), rtl::Variant(h.locate.toLongLong()));
            } catch (...) {}
            h.locate.clear();
            h.grid->SumList().RecalcAll();
            // With no rows left there is nothing a mark could refer to, so the marks are cleared
            // instead of being matched with the rows again.
            if (ds.RecordCount() > 0)
                h.grid->BookmarkRefresh();
            else
                h.grid->BookmarkUnCheckAll();
            ds.EnableControls();
            h.grid->View()->viewport()->update();
        }
        if (again) hold();
    }
    // There is room for one run at a time: RefreshGrid and RowStep consult this pointer to learn
    // whether a grid's view work is to be put off.
    static HeldGrids* current; // the run's, while one runs

private:
    struct Held {
        uikit::TDBGridEh* grid;
        QString locate; // the order id to show at the next Show
    };
    void hold() {
        for (Held& h : held_) h.grid->DataSet()->DisableControls();
    }
    std::vector<Held> held_;
};

HeldGrids* HeldGrids::current = nullptr;

bool isHeld(const uikit::TDBGridEh* grid) { return HeldGrids::current && HeldGrids::current->holds(grid); }

} // namespace

// Reads rows into a grid's dataset and returns the change in its row count. Without emptyFirst
// that is the number of rows added, which VisualMailLoad uses to see whether a document belongs in
// the grid. With emptyFirst the first count is taken before the emptying, so 10 old rows and 7 new
// ones give -3; DoRefresh ignores the result.
int TActionMainLoad::RefreshGrid(uikit::TDBGridEh* grid, const QString& classList, bool emptyFirst) {
    // Clears the queue on each way out, the early return and exceptions included, so conditions
    // meant for this query do not reach the next one.
    struct Clear {
        TActionMainLoad& a;
        ~Clear() { a.QueryClear(); }
    } clear{*this};
    TFmMainLoad* w = mainLoadWindow();
    if (!w || !grid || !grid->DataSet()) return 0;
    cds::TClientDataSet& ds = *grid->DataSet();
    const QString name = grid->objectName();
    // a grid a run holds takes the rows read at the run's next Show
    const bool held = isHeld(grid);
    // Paired with RestorePosition in the guard below, which a held grid skips as well; its
    // position is set by HeldGrids::show.
    if (!held) grid->SavePosition();
    ds.DisableControls();
    const QString filter = ds.Filter();
    // A held grid keeps its filter: the rows read go through it as they come in, where taking
    // it off and putting it back would go through all the grid's rows at every step. The rows
    // read are then counted as stored.
    if (!filter.isEmpty() && !held) ds.SetFilter(QString());
    const int before = held ? int(ds.StoredRecordCount()) : ds.RecordCount();
    // Puts the grid back in order also when a query throws. The filter returns first, because sums
    // and marks are taken from the rows it lets through; the position is restored after the
    // controls are enabled. For a held grid just this call's own disabling is undone, and the rest
    // waits for the next show.
    struct Restore {
        uikit::TDBGridEh* grid;
        cds::TClientDataSet& ds;
        QString filter;
        bool held;
        ~Restore() {
            try {
                if (ds.Filter() != filter) ds.SetFilter(filter);
            } catch (...) {}
            if (held) {
                ds.EnableControls();
                return;
            }
            grid->SumList().RecalcAll();
            if (ds.RecordCount() > 0)
                grid->BookmarkRefresh();
            else
                grid->BookmarkUnCheckAll();
            ds.EnableControls();
            grid->RestorePosition();
            grid->View()->viewport()->update();
        }
    } restore{grid, ds, filter, held};
    if (emptyFirst) ds.EmptyDataSet();

    // One side's query: the select, the budget condition, the class
    // condition, the queued conditions, the user's organisations and
    // accounts (by the side's columns) unless all are allowed, the grouping.
    // The side's columns are the ones the server reaches its documents by: a
    // credit by its recipient's account and organisation, an outgoing order
    // by its payer's account alone (orgColumn null), as the unload list shows
    // and the server lets the user answer and reconcile them.
    const auto runSide = [&](const QString& select, const QString& classCondition, const char* orgColumn,
                             const char* accountColumn, const QString& groupBy, const QString& having) {
        // Builds and runs one query. The values are positional, so each must be added to q in the
        // order its "?" appears in the text: budget, queued conditions, organisations, accounts.
        // Moving one piece of text means moving its addStr too. The select ends in "Where" and the
        // class condition begins with "And", so the budget text between them has to supply a first
        // condition.
        qimlib::TRunQuery q;
        q.AttachProgressBar(w->ProgressBar);
        QString budget;
        w->QuerySQL_CfgFilterBudget(q, budget);
        QString sql = select + budget + classCondition + DoSubQueryParams(q);
        // Users limited to certain organisations or accounts get a subselect on their own id, so
        // the server does the narrowing and foreign documents do not reach the dataset.
        if (!FOrgsAll && orgColumn) {
            sql += QStringLiteral("  and %1 in ( select uo.org_id from userorg uo where uo.sysuser_id=?) ")
                       .arg(QLatin1String(orgColumn));
            q.addStr(QString::number(qimlib::User_Id));
        }
        if (!FOrgAccountsAll) {
            sql += QStringLiteral("  and %1 in ( select ua.orgaccount_id from userorgaccount ua where "
                                  "ua.sysuser_id=?) ")
                       .arg(QLatin1String(accountColumn));
            q.addStr(QString::number(qimlib::User_Id));
        }
        q.Run(ds, sql + groupBy + having, false);
    };

    // Credit side.
    QString creditClass;
    // The grid's name selects the class and status conditions, so renaming a grid in the
    // constructor changes what is read here. An unfiltered status for the first two grids is made
    // up for by the Having clause below.
    if (name == QLatin1String("DBGridKComplete") || name == QLatin1String("DBGridKProcess"))
        creditClass = QStringLiteral(" And P.DocumentClass_Id = 24");
    else if (name == QLatin1String("DBGridKBegin"))
        creditClass = QStringLiteral(" And P.DocumentClass_Id = 24 And P.DispStatus_Id = 9");
    if (classList.contains(QLatin1String("24")) && w->FCreditAllowed) {
        // Credits are sorted into grids by the sums of their linked documents. Take an amount of
        // 100.00 with linked documents of 30.00 in status 1 and 50.00 in status 2: the process sum
        // is 30.00, the complete sum is 50.00 and 20.00 is unlinked. None of these is zero, so the
        // credit stands in the process and complete grids and, if its own status is 9, in the
        // begin grid too. With nothing linked, just the remainder of 100.00 is non-zero.
        QString having;
        if (name == QLatin1String("DBGridKProcess"))
            having = QStringLiteral(" Having Coalesce(Sum(Case When D.DispStatus_Id = 1 Then D.Amount Else 0.00 End), "
                                    "0.00) <> 0.00");
        else if (name == QLatin1String("DBGridKComplete"))
            having = QStringLiteral(" Having Coalesce(Sum(Case When D.DispStatus_Id <> 1 Then D.Amount Else 0.00 "
                                    "End), 0.00) <> 0.00");
        else if (name == QLatin1String("DBGridKBegin"))
            having = QStringLiteral(" Having Coalesce(P.Amount - Sum(Case When D.DispStatus_Id > -1 Then D.Amount "
                                    "Else 0.00 End), 0.00) <> 0.00");
        // The column aliases have to match the field names created in defineDataSets. A column
        // added to the select without an aggregate must also be added to the Group By. The left
        // join keeps credits that have no linked document, whose sums then come out as 0.00.
        runSide(QStringLiteral(
                    "Select (Cast(P.Id As VarChar(15)) || Cast(P.DocumentClass_Id As VarChar(15))) KeyDocId, P.Id, "
                    "P.Version, P.Budget_Id, P.DocumentClass_Id, P.DispStatus_Id, P.Doc_Date, P.Carry_Date, "
                    "P.Doc_Number, P.Amount, Coalesce(Sum(Case When D.DispStatus_Id = 1 Then D.Amount Else 0.00 End), "
                    "0.00) Amount_Process, Coalesce(Sum(Case When D.DispStatus_Id <> 1 Then D.Amount Else 0.00 End), "
                    "0.00) Amount_Complete, P.Pay_Account, P.Pay_Bic, P.Pay_CorAccount, P.Pay_Name, P.Pay_TaxCode, "
                    "P.Pay_Kpp, P.Rec_Acc_Id Acc_Id, P.Rec_Account, P.Rec_Bic, P.Rec_CorAccount, P.Rec_Name, "
                    "P.Rec_TaxCode, P.Rec_Kpp, P.Description, P.Remark From PayOrder P Left Join Document D On "
                    "D.Parent_Id = P.Document_Id And D.DispStatus_Id > -1 Where "),
                creditClass, "p.rec_id", "p.rec_acc_id",
                QStringLiteral(" Group By P.Id, P.Version, P.Budget_Id, P.DocumentClass_Id, P.DispStatus_Id, "
                               "P.Doc_Date, P.Carry_Date, P.Doc_Number, P.Amount, P.Pay_Account, P.Pay_Bic, "
                               "P.Pay_CorAccount, P.Pay_Name, P.Pay_TaxCode, P.Pay_Kpp, P.Rec_Acc_Id, P.Rec_Account, "
                               "P.Rec_Bic, P.Rec_CorAccount, P.Rec_Name, P.Rec_TaxCode, P.Rec_Kpp, P.Description, "
                               "P.Remark"),
                having);
    }

    // Debit side.
    QString debitClass = creditClass;
    // Debit orders are sorted by status instead of by sums: 7 or 10 is complete, and 16 is open.
    // An open order stands in the process grid once it has a linked document and in the begin grid
    // while it has none, so creating or deleting the attachment is what moves it between the two.
    if (name == QLatin1String("DBGridDComplete"))
        debitClass = QStringLiteral("  And P.DocumentClass_Id = 13 And P.DispStatus_Id In (7, 10)");
    else if (name == QLatin1String("DBGridDProcess"))
        debitClass = QStringLiteral(" And P.DocumentClass_Id = 13 And P.DispStatus_Id = 16  And D.Id Is Not Null");
    else if (name == QLatin1String("DBGridDBegin"))
        debitClass = QStringLiteral(" And P.DocumentClass_Id = 13 And P.DispStatus_Id = 16  And D.Id Is Null");
    // KeyDocId joins the id and the class as text: id 501 of class 13 gives "50113". Grouping also
    // by the linked document's status and carry date means that an order whose links differ in
    // these comes back as several rows with the same key, so code that looks for a document's rows
    // must expect more than one.
    if (classList.contains(QLatin1String("13")) && w->FDebitAllowed)
        runSide(QStringLiteral(
                    "Select (Cast(P.Id As VarChar(15)) || Cast(P.DocumentClass_Id As VarChar(15))) KeyDocId, P.Id, "
                    "P.Version, P.Budget_Id, P.DocumentClass_Id, P.DispStatus_Id, D.DispStatus_Id "
                    "Link_DispStatus_Id, P.Doc_Date, D.Carry_Date, P.Doc_Number, P.Amount, Coalesce(Sum(D.Amount), "
                    "0.00) AmountLink, Coalesce(P.Amount - Sum(D.Amount), 0.00) AmountUnLink, P.Pay_Acc_Id Acc_Id, "
                    "P.Pay_Account, P.Pay_Bic, P.Pay_CorAccount, P.Pay_Name, P.Pay_TaxCode, P.Pay_Kpp, P.Rec_Account, "
                    "P.Rec_Bic, P.Rec_CorAccount, P.Rec_Name, P.Rec_TaxCode, P.Rec_Kpp, P.Description, P.Remark From "
                    "PayOrder P Left Join Document D On D.Parent_Id = P.Document_Id And D.DispStatus_Id > -1 Where "),
                debitClass, nullptr, "p.pay_acc_id",
                QStringLiteral(" Group By P.Id, P.Version, P.Budget_Id, P.DocumentClass_Id, P.DispStatus_Id, "
                               "D.DispStatus_Id, P.Doc_Date, D.Carry_Date, P.Doc_Number, P.Amount, P.Pay_Acc_Id, "
                               "P.Pay_Account, P.Pay_Bic, P.Pay_CorAccount, P.Pay_Name, P.Pay_TaxCode, P.Pay_Kpp, "
                               "P.Rec_Account, P.Rec_Bic, P.Rec_CorAccount, P.Rec_Name, P.Rec_TaxCode, P.Rec_Kpp, "
                               "P.Description, P.Remark"),
                QString());
    // counted without the filter, as before
    return (held ? int(ds.StoredRecordCount()) : ds.RecordCount()) - before;
}

// ================================================================ TActionMainLoad: reconciliation

namespace {

uikit::TDBGridEh* gridNamed(TFmMainLoad& w, const char* name) {
    return w.findChild<uikit::TDBGridEh*>(QString::fromLatin1(name));
}

QString keyField(const uikit::TDBGridEh* g) { return g->FieldKey; }

} // namespace

// Sends the command for the source's current row to the server, then reads the order again into
// the target grid. False means that nothing was sent, with the reason in skipReason. The source
// row itself is left alone: Execute deletes it after a true result. The target query keeps its
// grid's class and status condition, so the order appears there just when the server has really
// brought it into that state.
bool TActionMainLoad::RowStep(TFmMainLoad& w, const QString& item, cds::TClientDataSet& source,
                              uikit::TDBGridEh* target, QString& skipReason) {
    struct Clear {
        TActionMainLoad& a;
        ~Clear() { a.QueryClear(); }
    } clear{*this};
    const int64_t cls = intOf(source, "DOCUMENTCLASS_ID");
    const QString id = textOf(source, "ID");
    const QString version = textOf(source, "VERSION");
    const QString budget = textOf(source, "BUDGET_ID");
    // The window's date, not today's, goes to the server as both the bank date and the carry date
    // of the begin items.
    const QString date = rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd"), dateOf(w.Data));
    const bool credit = item == QLatin1String("aKBeginDelete");
    // The debit commands pass the row's own class on to the server and to RefreshGrid, so a row of
    // another class is refused before anything is sent.
    if (!credit && cls != 13) {
        skipReason =
            QStringLiteral("документ %1 класса %2 не является исходящим платёжным поручением").arg(id).arg(cls);
        return false;
    }
    // The argument is a flat list of names and values in turn, as strings. A name without its
    // value would shift the pairs after it. The budget is passed beside the list, not in it.
    const auto call = [&](const QStringList& pairs) {
        rtl::VariantList values;
        for (const QString& p : pairs) values.push_back(rtl::Variant(p));
        qimlib::ExecProc(QStringLiteral("DOCUMENT"), rtl::VarArrayOf(values), budget);
    };
    // Used by the two "Cancel" items alone. Execute has asked for the comment by then, so this
    // takes the text standing in the dialog.
    const QString remark = FmRemark() ? FmRemark()->ComboBox->currentText() : QString();
    const QString clsText = QString::number(cls);
    if (item.startsWith(QLatin1String("aDBegin"))) {
        // Maps the four begin items to server actions: two create an attachment, as executed or as
        // refused, and two reconcile at once. A new aDBegin item needs an entry here as well as in
        // kItems, or an empty action would be sent.
        static const QHash<QString, QString> actions = {
            {QStringLiteral("aDBeginProcessOk"), QStringLiteral("spawn_finish")},
            {QStringLiteral("aDBeginProcessCancel"), QStringLiteral("spawn_decline")},
            {QStringLiteral("aDBeginCompleteOk"), QStringLiteral("user_commit")},
            {QStringLiteral("aDBeginCompleteCancel"), QStringLiteral("user_decline")}};
        QStringList pairs = {QStringLiteral("action"),  actions.value(item),
                             QStringLiteral("class"),   clsText,
                             QStringLiteral("ID"),      id,
                             QStringLiteral("VERSION"), version};
        if (item.endsWith(QLatin1String("Cancel"))) pairs << QStringLiteral("REMARK") << remark;
        pairs << QStringLiteral("BANK_DATE") << date << QStringLiteral("CARRY_DATE") << date;
        call(pairs);
        AddQueryParameterString(QStringLiteral(" And P.Id = ?"), id);
        RefreshGrid(target, clsText, false);
    } else if (item == QLatin1String("aDProcessComplete")) {
        // Status 11 of the linked document makes the order finish as declined, and another status
        // as committed. These are the rows the process grid paints blue, so the user can tell
        // beforehand which way a row will go.
        const QString action =
            intOf(source, "LINK_DISPSTATUS_ID") == 11 ? QStringLiteral("user_decline") : QStringLiteral("user_commit");
        call({QStringLiteral("action"), action, QStringLiteral("class"), clsText, QStringLiteral("ID"), id,
              QStringLiteral("VERSION"), version});
        AddQueryParameterString(QStringLiteral(" And P.Id = ?"), id);
        AddQueryParameterDateTime(QStringLiteral(" And P.Doc_Date = ?"), dateOf(w.Data));
        RefreshGrid(target, clsText, false);
    } else if (item == QLatin1String("aDProcessBegin") || item == QLatin1String("aDCompleteBegin")) {
        // Deleting or cancelling acts on the attachment, a class 5 payment order reached through
        // the linked document, not on the order in the grid. Its id and version are fetched now
        // because the grid row does not carry them.
        qimlib::TRunQuery q;
        q.addLong(id.toLongLong());
        const xmldom::Document reply = q.RunDocument(QStringLiteral(
            "Select L.Id, L.Version From PayOrder P Left Join Document D On D.Parent_Id = P.Document_Id And "
            "D.DispStatus_Id > -1 Left Join PayOrder L On L.Document_Id = D.Id And L.DocumentClass_Id = 5 Where "
            "P.Id = ?"));
        // Takes the first element among the reply's children, stepping over text nodes. The left
        // joins return a row even for an order without an attachment, so finding a row proves
        // nothing by itself: the id and version have to be filled in.
        xmldom::Node row = reply.documentElement() ? reply.documentElement().firstChild() : xmldom::Node();
        while (row && row.nodeType() != xmldom::NODE_ELEMENT) row = row.nextSibling();
        const QString linkId = row ? row.getAttribute(QStringLiteral("ID")) : QString();
        const QString linkVersion = row ? row.getAttribute(QStringLiteral("VERSION")) : QString();
        // An order without a statement attachment: nothing to delete or cancel.
        if (linkId.isEmpty() || linkVersion.isEmpty()) {
            skipReason = QStringLiteral("у документа %1 нет приложения к выписке").arg(id);
            return false;
        }
        call({QStringLiteral("action"),
              item == QLatin1String("aDProcessBegin") ? QStringLiteral("delete") : QStringLiteral("cancel"),
              QStringLiteral("class"), QStringLiteral("5"), QStringLiteral("ID"), linkId, QStringLiteral("VERSION"),
              linkVersion});
        AddQueryParameterString(QStringLiteral(" And P.Id = ?"), id);
        RefreshGrid(target, clsText, false);
    } else if (credit) {
        call({QStringLiteral("action"), QStringLiteral("delete"), QStringLiteral("class"), QStringLiteral("24"),
              QStringLiteral("ID"), id, QStringLiteral("VERSION"), version});
        // The deleted credit may also stand in the process grid, because one credit can meet the
        // conditions of several grids. The mark is removed before the row, since it is taken off
        // the row the cursor is on.
        if (w.CDSKProcess.Locate(QStringLiteral("ID"), rtl::Variant(id.toLongLong()))) {
            w.DBGridKProcess->BookmarkUnCheck();
            w.CDSKProcess.Delete();
        }
    }
    QueryClear();
    // During a run over marked rows, recalculating and moving the target for each row would repeat
    // work over the whole grid, so the id is only noted for the next show.
    if (isHeld(target)) {
        HeldGrids::current->locateAtShow(target, id);
        return true;
    }
    target->SumList().RecalcAll();
    target->DataSet()->Locate(QStringLiteral("ID"), rtl::Variant(id.toLongLong()));
    return true;
}

// Runs one menu item over the marked rows or, when nothing is marked, over the current row. The
// outcome is kept in LastRun. A row the server step refuses with a reason stays in the source
// grid, loses its mark and is listed at the end; an exception ends the run, and the counts
// gathered so far remain in LastRun.
void TActionMainLoad::Execute(QObject* itemObject) {
    TFmMainLoad* w = mainLoadWindow();
    if (!w || !itemObject) return;
    const TItem* item = itemOf(itemObject->objectName());
    if (!item) return;
    LastRun = TRunReport();
    w->Status(QString::fromUtf8(item->status));
    uikit::TDBGridEh* source = gridNamed(*w, item->source);
    uikit::TDBGridEh* target = gridNamed(*w, item->target);
    cds::TClientDataSet& ds = *source->DataSet();
    TFmRemark* remark = FmRemark();
    // Unticked at the start, so a refusal run asks for its comment at least once and does not
    // silently reuse the one from the run before.
    if (remark) remark->CheckBox->setChecked(false);

    // The enabled state of aBreak doubles as the run's "go on" flag: aBreakExecute disables the
    // action after a Yes, and the loop tests it before the next row. It has to be enabled here, or
    // a run after a broken-off one would stop at once.
    w->aBreak->setEnabled(true);
    // Comes before the idle update below, because ApplicationEventsMessage keeps the grids enabled
    // in a disabled application just when the button carries aBreak.
    w->SetButtonAction(w->aBreak);
    zembo::CursorEnable = false;
    zembo::SetAppDisable();
    // The idle update at once, not at its next tick: the window's keys and
    // actions are those of a run from its first row (Escape asks to break
    // off instead of closing the window).
    w->ApplicationEventsMessage();
    // Undoes the preparations on each way out, also when the comment is cancelled or a server call
    // throws. The button goes back to aExecute and the application is enabled before the closing
    // idle update, which reads both to set the controls.
    struct Restore {
        TFmMainLoad* w;
        uikit::TDBGridEh* source;
        ~Restore() {
            w->SetButtonAction(w->aExecute);
            w->ProgressBar->setValue(0);
            zembo::SetAppEnable();
            zembo::CursorEnable = true;
            w->Status(QString());
            source->setEnabled(true);
            source->setFocus();
            w->ApplicationEventsMessage();
        }
    } restore{w, source};

    const QString name = itemObject->objectName();
    // True lets the row go on. A refusal item opens the dialog for each row until its box is
    // ticked, after which the same comment serves the remaining rows. A false answer ends the run
    // before the row is sent.
    const auto askComment = [&] {
        if (!item->declined) return true;
        if (remark && remark->CheckBox->isChecked()) return true;
        if (!remark) throw rtl::Exception(QStringLiteral("Не создан диалог комментария"));
        return remark->ShowModal();
    };
    // ID in the credit grids and KEYDOCID in the debit grids. The marks hold values of this field,
    // which is why rows are looked up by it.
    const QString key = keyField(source);
    const bool marksAtStart = !source->Bookmark().isEmpty();
    // The bar shows the marked rows taken so far against those plus the ones
    // still marked: set anew after every row (the row's grid query runs its
    // own progress on the same bar), and rows marked meanwhile widen it.
    int taken = 0;
    // With 10 rows marked and 3 taken the range is 3 + 7 = 10 and the value 3. If the user marks
    // two more meanwhile, the range becomes 12 and the value stays 3.
    const auto progress = [&] {
        w->ProgressBar->setRange(0, taken + int(source->Bookmark().size()));
        w->ProgressBar->setValue(taken);
    };
    progress();
    QString reason;
    if (marksAtStart) {
        // The grids show the run's changes every sixteenth of the marked rows (at least 64) and at its end.
        const int showEvery = std::max(64, int(source->Bookmark().size()) / 16);
        // Lives until the end of this block, so the grids are up to date before the footers are
        // recalculated and the summary is shown.
        HeldGrids held{source, target};
        // The source's rows by their key, read once: a mark finds its row without a search
        // from the first row (marks taken in another order than the rows', or far down the
        // grid, would make each step cost what the rows before it cost). A row found so is
        // checked to be there still and to hold the key; otherwise the dataset searches.
        QHash<QString, cds::TBookmark> recordOfKey;
        cds::TField* keyOfRow = ds.FindField(key);
        if (keyOfRow)
            for (int r = 0; r < ds.RecordCount(); ++r) {
                // The record number is kept and not the row number: each processed row is deleted
                // from the source, which shifts the rows below it.
                const uint32_t rec = ds.RecordOfRow(r);
                const QString k = keyOfRow->AsStringOfRecord(rec);
                if (!recordOfKey.contains(k)) recordOfKey.insert(k, cds::TBookmark(rec)); // the first, as a search finds
            }
        const auto locate = [&](const QString& k) {
            const auto at = recordOfKey.constFind(k);
            // A record number alone is not trusted, since a refresh in between could have given
            // the record to another document; the key it holds now is compared too.
            if (at != recordOfKey.cend() && ds.BookmarkValid(*at) && keyOfRow->AsStringOfRecord(uint32_t(*at)) == k) {
                ds.GotoBookmark(*at);
                return true;
            }
            return ds.Locate(key, rtl::Variant(k));
        };
        int sinceShown = 0;
        // The mark list is read afresh on each pass, so marks added while events are processed
        // join the run. Each pass that goes on must take its key off the list, otherwise first()
        // would return the same key without end.
        while (!source->Bookmark().isEmpty() && w->aBreak->isEnabled()) {
            // With 2000 marked rows the grids are shown after each 125 rows; with 500 a sixteenth
            // would be 31, so the minimum of 64 applies. The counter restarts at 1 because the row
            // about to be taken already counts towards the next batch.
            if (++sinceShown > showEvery) {
                held.show();
                sinceShown = 1;
            }
            const QString k = source->Bookmark().first();
            if (!locate(k)) {
                // The row has gone (a refresh in between): the mark is dropped and reported.
                source->Bookmark().removeAll(k);
                LastRun.Lost << k;
                ++taken;
                progress();
                continue;
            }
            if (!askComment()) break;
            reason.clear();
            const bool done = RowStep(*w, name, ds, target, reason);
            // Unmarking and deleting act on the row under the cursor, so the cursor is brought
            // back to this key after the step, which may have moved it.
            locate(k);
            source->BookmarkUnCheck();
            // Taking the key off the list as well guarantees that the loop moves on, even if the
            // unmarking above did not remove it.
            source->Bookmark().removeAll(k);
            // A finished order now belongs to the target grid, so its old row goes. A skipped one
            // keeps its row, since nothing changed on the server.
            if (done) {
                ds.Delete();
                ++LastRun.Processed;
            } else {
                LastRun.Skipped << reason;
            }
            ++taken;
            progress();
            // Lets the break button, Escape and new marks be handled between rows. A break
            // therefore takes effect before the next row, and the row in progress is completed.
            QCoreApplication::processEvents();
        }
    } else if (!ds.IsEmpty()) {
        if (!askComment()) return;
        const QString k = textOf(ds, key.toLatin1().constData());
        if (RowStep(*w, name, ds, target, reason)) {
            ds.Locate(key, rtl::Variant(k));
            ds.Delete();
            ++LastRun.Processed;
        } else {
            LastRun.Skipped << reason;
        }
    }
    source->SumList().RecalcAll();
    // A run in which each row went through ends without a message. Otherwise one box gives the
    // processed count, the reasons for skipped rows and the number of marks whose rows had gone.
    if (!LastRun.Skipped.isEmpty() || !LastRun.Lost.isEmpty()) {
        QString text = QStringLiteral("Обработано документов: %1").arg(LastRun.Processed);
        if (!LastRun.Skipped.isEmpty())
            text += QStringLiteral("\rПропущено: %1\r- ").arg(LastRun.Skipped.size()) +
                    LastRun.Skipped.join(QStringLiteral("\r- "));
        if (!LastRun.Lost.isEmpty())
            text += QStringLiteral("\rНе найдено в таблице (отметка снята): %1").arg(LastRun.Lost.size());
        uikit::dialogs().messageBox(w, QMessageBox::Information, QStringLiteral("Информация"), text, QMessageBox::Ok,
                                    QMessageBox::Ok);
    }
}

namespace {

// The rows of one document (id and class) a grid's dataset holds, also those
// its filter hides, as record numbers.
QList<cds::TBookmark> copiesOf(cds::TClientDataSet& ds, const QString& id, int documentClassId) {
    // An id that is not a number cannot match the integer field, so the answer is an empty list,
    // as for a closed dataset.
    bool numeric = false;
    const int64_t key = id.trimmed().toLongLong(&numeric);
    QList<cds::TBookmark> records;
    if (!ds.Active() || !numeric) return records;
    const QString filter = ds.Filter();
    // The cursor and the filter are noted and put back, so the search does not disturb what the
    // user sees. On an empty dataset -1 stands for no position, and the validity test below
    // decides whether to go back.
    const cds::TBookmark at = ds.IsEmpty() ? -1 : ds.Bookmark();
    ds.DisableControls();
    if (!filter.isEmpty()) ds.SetFilter(QString());
    // Collects each match instead of stopping at the first, because a debit order can stand in
    // several rows. The class is compared along with the id.
    for (ds.First(); !ds.Eof(); ds.Next())
        if (intOf(ds, "ID") == key && intOf(ds, "DOCUMENTCLASS_ID") == documentClassId) records << ds.Bookmark();
    if (!filter.isEmpty()) ds.SetFilter(filter);
    if (ds.BookmarkValid(at)) ds.GotoBookmark(at);
    ds.EnableControls();
    return records;
}

// Removes those rows from the grid; with unmark the document's mark goes as
// well, otherwise it stays for the row that now stands for the document. The
// grid keeps its position (on the document's new row when it stood on an old
// one).
void dropCopies(uikit::TDBGridEh* g, const QList<cds::TBookmark>& records, bool unmark) {
    cds::TClientDataSet& ds = *g->DataSet();
    // Returns before the position is saved or the filter touched, so a document that was not in
    // the grid causes no redraw.
    if (records.isEmpty()) return;
    g->SavePosition();
    const QString filter = ds.Filter();
    ds.DisableControls();
    if (!filter.isEmpty()) ds.SetFilter(QString());
    for (const cds::TBookmark b : records) {
        // The numbers were taken before the grid was read again, so each one is tested before use.
        if (!ds.BookmarkValid(b)) continue;
        ds.GotoBookmark(b);
        // The mark is removed while the row still exists, because it is taken from the current
        // row.
        if (unmark) g->BookmarkUnCheck();
        ds.Delete();
    }
    if (!filter.isEmpty()) ds.SetFilter(filter);
    ds.EnableControls();
    g->SumList().RecalcAll();
    g->RestorePosition();
}

} // namespace

// Brings one document up to date in the three grids of its side. In each grid its present rows are
// noted, the document is read again under that grid's conditions, and the noted rows are dropped.
// Reading comes before dropping, so the document's mark can pass to the new row. A class that is
// not a number throws; a number other than 13 or 24 is ignored.
void TActionMainLoad::VisualMailLoad(const QString& documentClassId, const QString& id) {
    TFmMainLoad* w = mainLoadWindow();
    if (!w) return;
    bool ok = false;
    const int cls = documentClassId.trimmed().toInt(&ok);
    if (!ok) throw rtl::Exception(QStringLiteral("'%1' is not a valid integer value").arg(documentClassId));
    QList<uikit::TDBGridEh*> grids;
    if (cls == 13)
        grids = {w->DBGridDBegin, w->DBGridDProcess, w->DBGridDComplete};
    else if (cls == 24)
        grids = {w->DBGridKBegin, w->DBGridKProcess, w->DBGridKComplete};
    else
        return;
    for (uikit::TDBGridEh* g : grids) {
        cds::TClientDataSet& ds = *g->DataSet();
        // The rows the grid shows of the document before it is read again:
        // they are replaced by the row read now, or removed when the document
        // no longer belongs here (also where the account filter hides them).
        const QList<cds::TBookmark> old = copiesOf(ds, id, cls);
        AddQueryParameterString(QStringLiteral(" And P.Id = ?"), id);
        // The reconciled grid has to come last in the lists above: it alone is limited to the
        // window's date, in the same way as in a full refresh.
        if (g == grids.last()) AddQueryParameterDateTime(QStringLiteral(" And P.Carry_Date = ?"), dateOf(w->Data));
        const int n = RefreshGrid(g, documentClassId, false);
        // No row was added, so the document no longer meets this grid's conditions, and its old
        // rows go together with the mark.
        if (n <= 0) {
            dropCopies(g, old, true);
        } else {
            dropCopies(g, old, false);
            LocateBeforRefresh(documentClassId, id, w, &ds);
        }
    }
}

void TActionMainLoad::LocateBeforRefresh(const QString& documentClassId, const QString& id, TFmMainLoad* w,
                                         cds::TClientDataSet* ds) {
    // Puts the cursor on a document just read, widening the account filter when it is the filter
    // that hides it. The dataset's own filter is removed for a second search; if the document
    // turns up, its account joins the user's selection and the filter is applied again, otherwise
    // the old filter is put back.
    actionLocated("LocateBeforRefresh", [&] {
        const rtl::Variant keys = rtl::VarArrayOf({rtl::Variant(id), rtl::Variant(documentClassId)});
        if (ds->Locate(QStringLiteral("ID;DOCUMENTCLASS_ID"), keys)) return;
        // The panel is hidden and no accounts are chosen, so no filter can be hiding the row, and
        // a second search would find nothing more.
        if (!w->pnlFilter->isVisible() && w->edtOrgAccount->toolTip().isEmpty()) return;
        ds->DisableControls();
        struct Enable {
            cds::TClientDataSet* ds;
            ~Enable() { ds->EnableControls(); }
        } enable{ds};
        const QString filter = ds->Filter();
        ds->SetFilter(QString());
        if (ds->Locate(QStringLiteral("ID;DOCUMENTCLASS_ID"), keys)) {
            // The own account is the recipient's for credits of class 24 and the payer's for
            // outgoing orders, matching what ACC_ID holds on the two sides.
            const QString account = textOf(*ds, documentClassId != QLatin1String("24") ? "PAY_ACCOUNT" : "REC_ACCOUNT");
            // The tooltip carries the account ids the filter is built from, and the text carries
            // the numbers for the reader; both are extended so that they stay in step. A tooltip
            // of "12" and an ACC_ID of 40 give "12,40".
            QString hint = w->edtOrgAccount->toolTip();
            hint += (hint.isEmpty() ? QString() : QStringLiteral(",")) + textOf(*ds, "ACC_ID");
            QString text = w->edtOrgAccount->text();
            text += (text.isEmpty() ? QString() : QStringLiteral(",")) + u'"' + account + u'"';
            w->edtOrgAccount->setToolTip(hint);
            {
                // A change of text would call AppleFilter through the textChanged slot. With the
                // signal blocked, the filter is applied once, by the call below.
                const QSignalBlocker block(w->edtOrgAccount);
                w->edtOrgAccount->setText(text);
            }
            w->AppleFilter();
        } else {
            ds->SetFilter(filter);
        }
    });
}

// ================================================================ TFmMainLoad: construction

TFmMainLoad::TFmMainLoad(QWidget* owner) : TFmCustom(owner, QStringLiteral("TFmMainLoad")) {
    AddClassName(QStringLiteral("TFmMainLoad"));
    setWindowTitle(QStringLiteral("Загрузка платёжных документов"));
    aExecute->setText(QStringLiteral("Загрузить"));
    // Stays disabled until TimerTimer finds an input file.
    aExecute->setEnabled(false);

    PanelButton = new QFrame(this);
    PanelButton->setObjectName(QStringLiteral("PanelButton"));
    auto* top = new QHBoxLayout(PanelButton);
    top->setContentsMargins(4, 4, 4, 4);
    top->addWidget(new QLabel(QStringLiteral("Дата"), PanelButton));
    Data = new QDateEdit(PanelButton);
    Data->setObjectName(QStringLiteral("Data"));
    Data->setCalendarPopup(true);
    Data->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    top->addWidget(Data);
    top->addWidget(new QLabel(QStringLiteral("Формат"), PanelButton));
    ComboBox = new QComboBox(PanelButton);
    ComboBox->setObjectName(QStringLiteral("ComboBox"));
    ComboBox->setMinimumWidth(220);
    top->addWidget(ComboBox, 1);
    top->addStretch();
    ButtonRefresh = new QPushButton(aRefresh->text(), PanelButton);
    ButtonRefresh->setObjectName(QStringLiteral("ButtonRefresh"));
    connect(ButtonRefresh, &QPushButton::clicked, aRefresh, &QAction::trigger);
    ButtonExecute = new QPushButton(PanelButton);
    ButtonExecute->setObjectName(QStringLiteral("ButtonExecute"));
    // The button has no action of its own: it triggers whichever one SetButtonAction gave it,
    // aExecute at rest and aBreak during a reconciliation run.
    connect(ButtonExecute, &QPushButton::clicked, this, [this] {
        if (FButtonAction) FButtonAction->trigger();
    });
    top->addWidget(ButtonRefresh);
    top->addWidget(ButtonExecute);
    Layout->addWidget(PanelButton);

    aBreak = new QAction(QStringLiteral("Прервать"), this);
    aBreak->setObjectName(QStringLiteral("aBreak"));
    addAction(aBreak);
    connect(aBreak, &QAction::triggered, this, [this] { aBreakExecute(); });
    // Failures of the load run reach the program's error dialog.
    disconnect(aExecute, &QAction::triggered, this, nullptr);
    connect(aExecute, &QAction::triggered, this, [this] {
        // Exceptions are caught inside the slots here and below because Qt does not support
        // throwing them through its signal delivery.
        try {
            aExecuteExecute(aExecute);
        } catch (...) { zembo::ShowException(rtl::CurrentExceptionText()); }
    });
    SetButtonAction(aExecute);
    // The module's source opened in the script IDE.
    disconnect(actOpenCompilerAndLoadFile, &QAction::triggered, this, nullptr);
    connect(actOpenCompilerAndLoadFile, &QAction::triggered, this, [this] {
        if (qimexch::FmQimExchange) qimexch::FmQimExchange->aCompilerExecute();
        if (auto* ide = qobject_cast<brisca::TFmCompiler*>(qimexch::FindForm(QStringLiteral("FmCompiler"))))
            ide->FileOpenOwner(rtl::ChangeFileExt(FScriptFile, QStringLiteral(".pfs")));
    });

    pnlFilter = new QFrame(this);
    pnlFilter->setObjectName(QStringLiteral("pnlFilter"));
    pnlFilter->setFrameStyle(QFrame::Panel | QFrame::Raised);
    auto* fl = new QHBoxLayout(pnlFilter);
    fl->setContentsMargins(4, 2, 4, 2);
    fl->addWidget(new QLabel(QStringLiteral("Счета:"), pnlFilter));
    edtOrgAccount = new QLineEdit(pnlFilter);
    edtOrgAccount->setObjectName(QStringLiteral("edtOrgAccount"));
    edtOrgAccount->setReadOnly(true);
    fl->addWidget(edtOrgAccount, 1);
    spbOrgAccount = new QToolButton(pnlFilter);
    spbOrgAccount->setObjectName(QStringLiteral("spbOrgAccount"));
    spbOrgAccount->setText(QStringLiteral("…"));
    fl->addWidget(spbOrgAccount);
    pnlFilter->hide();
    Layout->addWidget(pnlFilter);
    connect(edtOrgAccount, &QLineEdit::textChanged, this, [this] {
        try {
            AppleFilter();
        } catch (...) { zembo::ShowException(rtl::CurrentExceptionText()); }
    });

    // Has to come before the grids are made: defineColumns takes its columns from the dataset's
    // fields and asks whether REMARK exists.
    defineDataSets();
    SplitterSides = new QSplitter(Qt::Horizontal, this);
    SplitterSides->setObjectName(QStringLiteral("SplitterSides"));
    PanelKerdit = new QFrame(SplitterSides);
    PanelKerdit->setObjectName(QStringLiteral("PanelKerdit"));
    PanelKerdit->setMinimumWidth(50);
    PanelDebet = new QFrame(SplitterSides);
    PanelDebet->setObjectName(QStringLiteral("PanelDebet"));
    PanelDebet->setMinimumWidth(150);
    for (QFrame* side : {PanelKerdit, PanelDebet}) {
        auto* l = new QVBoxLayout(side);
        l->setContentsMargins(0, 0, 0, 0);
    }
    SplitterKerdit = new QSplitter(Qt::Vertical, PanelKerdit);
    SplitterKerdit->setObjectName(QStringLiteral("SplitterKerdit"));
    PanelKerdit->layout()->addWidget(SplitterKerdit);
    SplitterDebet = new QSplitter(Qt::Vertical, PanelDebet);
    SplitterDebet->setObjectName(QStringLiteral("SplitterDebet"));
    PanelDebet->layout()->addWidget(SplitterDebet);
    SplitterSides->addWidget(PanelKerdit);
    SplitterSides->addWidget(PanelDebet);
    SplitterSides->setStretchFactor(1, 1);
    Layout->addWidget(SplitterSides, 1);

    // Both sides are built in the same order, complete, process, begin, so that the sizes of one
    // vertical splitter can be copied to the other by index. The key passed here also tells
    // defineColumns which side it is: "ID" means credit.
    DBGridKComplete =
        makeGrid(SplitterKerdit, PanelKComplete, "PanelKComplete", QStringLiteral("Сквитованные кредитовые документы"),
                 "DBGridKComplete", CDSKComplete, QStringLiteral("ID"));
    DBGridKProcess =
        makeGrid(SplitterKerdit, PanelKProcess, "PanelKProcess", QStringLiteral("Кредитовые документы к квитовке"),
                 "DBGridKProcess", CDSKProcess, QStringLiteral("ID"));
    DBGridKBegin = makeGrid(SplitterKerdit, PanelKBegin, "PanelKBegin", QStringLiteral("Кредитовые документы"),
                            "DBGridKBegin", CDSKBegin, QStringLiteral("ID"));
    DBGridDComplete =
        makeGrid(SplitterDebet, PanelDComplete, "PanelDComplete", QStringLiteral("Сквитованные дебетовые документы"),
                 "DBGridDComplete", CDSDComplete, QStringLiteral("KEYDOCID"));
    DBGridDProcess =
        makeGrid(SplitterDebet, PanelDProcess, "PanelDProcess", QStringLiteral("Дебетовые документы к квитовке"),
                 "DBGridDProcess", CDSDProcess, QStringLiteral("KEYDOCID"));
    DBGridDBegin = makeGrid(SplitterDebet, PanelDBegin, "PanelDBegin", QStringLiteral("Дебетовые документы"),
                            "DBGridDBegin", CDSDBegin, QStringLiteral("KEYDOCID"));
    // The two sides keep their reconciled and to-reconcile panels level.
    connect(SplitterKerdit, &QSplitter::splitterMoved, this, [this] { LevelDebitPanels(); });
    connect(SplitterDebet, &QSplitter::splitterMoved, this, [this] {
        // The sizes are compared first, so two splitters that already agree do not set each other
        // again.
        if (SplitterKerdit->sizes() != SplitterDebet->sizes()) SplitterKerdit->setSizes(SplitterDebet->sizes());
    });

    // Colours.
    const auto creditColour = [](cds::TClientDataSet& ds) {
        return [&ds](uint32_t rec, const QString&) {
            const auto money = [&](const char* f) {
                const rtl::Variant v = ds.FieldByName(QString::fromLatin1(f))->ValueOfRecord(rec);
                return v.IsNull() || v.IsEmpty() ? 0.0 : v.ToDouble();
            };
            // For an amount of 100 with 30 in process and 50 complete, the rest is 20 and the row
            // is blue: partly linked. With 80 and 30 the rest is -10, so more is linked than the
            // credit holds, and the row is red. An untouched credit (rest 100) and a fully linked
            // one (rest 0) keep the default colour. For a negative amount the red test is
            // mirrored, while blue needs a positive rest.
            const double amount = money("AMOUNT");
            const double rest = amount - money("AMOUNT_PROCESS") - money("AMOUNT_COMPLETE");
            if ((amount > 0 && rest < 0) || (amount < 0 && rest > 0)) return QColor(Qt::red);
            if (rest > 0 && rest != amount) return QColor(Qt::blue);
            return QColor();
        };
    };
    DBGridKComplete->OnGetCellColor = creditColour(CDSKComplete);
    DBGridKProcess->OnGetCellColor = creditColour(CDSKProcess);
    DBGridKBegin->OnGetCellColor = creditColour(CDSKBegin);
    DBGridDProcess->OnGetCellColor = [this](uint32_t rec, const QString&) {
        const rtl::Variant v = CDSDProcess.FieldByName(QStringLiteral("LINK_DISPSTATUS_ID"))->ValueOfRecord(rec);
        return !v.IsNull() && !v.IsEmpty() && v.ToInt64() == 11 ? QColor(Qt::blue) : QColor();
    };
    DBGridDComplete->OnGetCellColor = [this](uint32_t rec, const QString&) {
        const auto v = [&](const char* f) {
            const rtl::Variant x = CDSDComplete.FieldByName(QString::fromLatin1(f))->ValueOfRecord(rec);
            return x.IsNull() || x.IsEmpty() ? int64_t(0) : x.ToInt64();
        };
        // Tells apart the two statuses this grid holds: 7 is blue, and 10 keeps the default
        // colour.
        return v("DOCUMENTCLASS_ID") == 13 && v("DISPSTATUS_ID") == 7 ? QColor(Qt::blue) : QColor();
    };

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setTextVisible(false);
    ProgressBar->setMaximumHeight(12);
    Layout->addWidget(ProgressBar);
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    Layout->addWidget(StatusBar);

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    // Two seconds between looks into the search folder. The timer is not started here: a refresh
    // or the idle handler starts it.
    Timer->setInterval(2000);
    connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });

    // The context menus and their actions.
    const auto item = [this](QAction*& a, const char* name, const char* caption, QMenu* menu) {
        a = new QAction(QString::fromUtf8(caption), this);
        // This name is the link to the reconciliation table: Execute receives the action and looks
        // up its object name, so a misspelt name makes the menu item do nothing.
        a->setObjectName(QString::fromLatin1(name));
        menu->addAction(a);
        QAction* self = a;
        connect(a, &QAction::triggered, this, [self] {
            try {
                TActionMainLoad::Instance().Execute(self);
            } catch (...) { zembo::ShowException(rtl::CurrentExceptionText()); }
        });
    };
    // each menu is the grid's own: the grid's marks item, then the window's actions
    const auto menu = [](QMenu*& m, const char* name, uikit::TDBGridEh* grid) {
        m = grid->PopupMenu();
        m->setObjectName(QString::fromLatin1(name));
        m->addSeparator();
    };
    menu(DPopupMenuBegin, "DPopupMenuBegin", DBGridDBegin);
    item(aDBeginCompleteOk, "aDBeginCompleteOk", "Сквитовать как исполненный", DPopupMenuBegin);
    item(aDBeginCompleteCancel, "aDBeginCompleteCancel", "Сквитовать как отказанный", DPopupMenuBegin);
    item(aDBeginProcessOk, "aDBeginProcessOk", "Создать приложение к выписке исполненное", DPopupMenuBegin);
    item(aDBeginProcessCancel, "aDBeginProcessCancel", "Создать приложение к выписке отказанное", DPopupMenuBegin);
    menu(DPopupMenuProcess, "DPopupMenuProcess", DBGridDProcess);
    item(aDProcessComplete, "aDProcessComplete", "Сквитовать", DPopupMenuProcess);
    item(aDProcessBegin, "aDProcessBegin", "Удалить приложение", DPopupMenuProcess);
    menu(DPopupMenuComplete, "DPopupMenuComplete", DBGridDComplete);
    item(aDCompleteBegin, "aDCompleteBegin", "Отменить квитовку", DPopupMenuComplete);
    menu(KPopupMenuBegin, "KPopupMenuBegin", DBGridKBegin);
    item(aKBeginDelete, "aKBeginDelete", "Удалить", KPopupMenuBegin);

    // The window's script procedures and bars.
    fsCustom->AddObject(QStringLiteral("ProgressBar"), fs::WrapQObject(ProgressBar));
    fsCustom->AddObject(QStringLiteral("StatusBar"), fs::WrapQObject(StatusBar));
    const auto dispatch = [this](const fs::Variant& instance, fs::TfsClassVariable* classType,
                                 const QString& methodName,
                                 fs::TfsParams& params) { return CallMethod(instance, classType, methodName, params); };
    fsCustom->AddMethod(QStringLiteral("procedure SetDate(Value: TDateTime)"), dispatch);
    fsCustom->AddMethod(QStringLiteral("procedure VisualMainLoad(DocumentClass_Id, Id: String)"), dispatch);

    FmOrgAccount = new TFmOrgAccount(this);
    FmOrgAccount->EditResFieldName = QStringLiteral("Account_Number");
    FmOrgAccount->SetEdit(edtOrgAccount);
    FmOrgAccount->SetSpeedButton(spbOrgAccount);

    // The order matters. The tooltip of edtOrgAccount stands before its text, because setting the
    // text calls AppleFilter, which takes the account ids from the tooltip. Heights are kept for
    // the credit panels alone; LevelDebitPanels copies them to the debit side.
    PropStorageEh->StoredProps = {objectName() + QStringLiteral(".Placement"),
                                  QStringLiteral("ComboBox.toolTip"),
                                  QStringLiteral("pnlFilter.Visible"), // before the panel sizes it takes from
                                  QStringLiteral("PanelKerdit.Width"),
                                  QStringLiteral("PanelKComplete.Height"),
                                  QStringLiteral("PanelKProcess.Height"),
                                  QStringLiteral("edtOrgAccount.toolTip"),
                                  QStringLiteral("edtOrgAccount.Text"),
                                  QStringLiteral("spbOrgAccount.toolTip")};
    FOnCustomMessage = [this](int message, const QString& text) {
        // Messages about another configuration file are ignored, so a change there does not make
        // this window read its grids again.
        if (message == 57361 && !text.isEmpty() && text == ConfigFileName()) aRefreshExecute(nullptr);
    };
    resize(1100, 650);
    FormCreate();
}

TFmMainLoad::~TFmMainLoad() { Timer->stop(); }

// Creates the fields of the six datasets. The names have to match the column aliases of the
// queries in RefreshGrid, and the few fields that belong to one dataset alone are added by its
// name.
void TFmMainLoad::defineDataSets() {
    using namespace cds;
    struct D {
        cds::TClientDataSet& ds;
        const char* name;
        bool credit;
    };
    const D sets[] = {{CDSKComplete, "CDSKComplete", true}, {CDSKProcess, "CDSKProcess", true},
                      {CDSKBegin, "CDSKBegin", true},       {CDSDComplete, "CDSDComplete", false},
                      {CDSDProcess, "CDSDProcess", false},  {CDSDBegin, "CDSDBegin", false}};
    for (const D& d : sets) {
        cds::TClientDataSet& ds = d.ds;
        const QString name = QString::fromLatin1(d.name);
        ds.setObjectName(name);
        const auto field = [&](const char* f, TFieldType type, int size, const char* label, TFieldKind kind = fkData) {
            TField* x = ds.AddField(QString::fromLatin1(f), type, size, kind);
            if (label) x->SetDisplayLabel(QString::fromUtf8(label));
            if (type == ftCurrency) x->SetDisplayFormat(kMoney);
            return x;
        };
        // Debit rows are marked and found by this joined key, so it exists on their side only;
        // credits use ID.
        if (!d.credit) field("KEYDOCID", ftString, 30, nullptr);
        field("ID", ftLargeint, 0, "Референс");
        field("VERSION", ftLargeint, 0, nullptr);
        field("BUDGET_ID", ftLargeint, 0, nullptr);
        field("DOCUMENTCLASS_ID", ftLargeint, 0, d.credit ? nullptr : "Класс документа");
        if (name == QLatin1String("CDSDComplete")) field("DISPSTATUS_ID", ftLargeint, 0, nullptr);
        if (name == QLatin1String("CDSDProcess")) field("LINK_DISPSTATUS_ID", ftLargeint, 0, nullptr);
        field("DOC_NUMBER", ftString, 20, "Номер")->SetAlignment(taRightJustify);
        TField* date = field("DOC_DATE", ftDate, 0, "Дата");
        date->SetAlignment(taCenter);
        date->SetDisplayFormat(QStringLiteral("dd.mm.yyyy"));
        TField* carry = field("CARRY_DATE", ftDate, 0, "Дата по банку");
        carry->SetDisplayFormat(QStringLiteral("dd.mm.yyyy"));
        if (name == QLatin1String("CDSDProcess")) carry->SetAlignment(taCenter);
        field("AMOUNT", ftCurrency, 0, name == QLatin1String("CDSKBegin") ? "Сумма документа" : "Сумма");
        if (d.credit) {
            field("AMOUNT_PROCESS", ftCurrency, 0, "Слинкованная сумма");
            field("AMOUNT_COMPLETE", ftCurrency, 0,
                  name == QLatin1String("CDSKBegin") ? "Сквитованная Сумма" : "Сквитованная сумма");
            field("AMOUNT_OST", ftCurrency, 0, "Сумма остатка", fkCalculated);
        }
        const bool process = name == QLatin1String("CDSDProcess");
        field("PAY_ACCOUNT", ftString, 20, "Плательщик|Счёт");
        field("PAY_BIC", ftString, 9, "Плательщик|БИК");
        field("PAY_CORACCOUNT", ftString, 20, "Плательщик|Корсчёт");
        field("PAY_NAME", ftString, 200, "Плательщик|Наименование");
        field("PAY_TAXCODE", ftString, 12, "Плательщик|ИНН");
        field("PAY_KPP", ftString, 9, "Плательщик|КПП");
        field("REC_ACCOUNT", ftString, 20, "Получатель|Счёт");
        field("REC_BIC", ftString, 9, process ? "Получатель|Бик" : "Получатель|БИК");
        field("REC_CORACCOUNT", ftString, 20, process ? "Получатель|Крсчёт" : "Получатель|Корсчёт");
        field("REC_NAME", ftString, 200, "Получатель|Наименование");
        field("REC_TAXCODE", ftString, 12, "Получатель|ИНН");
        field("REC_KPP", ftString, 9, "Получатель|КПП");
        field("DESCRIPTION", ftString, 200, "Назначение");
        if (name == QLatin1String("CDSDComplete")) field("REMARK", ftString, 200, "Комментарий");
        if (process) field("REMARK", ftString, 200, "Причина отказа");
        // The field the account filter is written against. The credit query fills it with the
        // recipient's account id and the debit query with the payer's, so one filter text serves
        // both sides.
        field("ACC_ID", ftLargeint, 0, nullptr);
        // The unlinked remainder, worked out on the client: 100.00 less 30.00 in process and 50.00
        // complete gives 20.00. Null amounts count as zero. Currency is used here so that the sums
        // stay exact to the kopeck.
        if (d.credit)
            ds.OnCalcFields = [](cds::TClientDataSet& s) {
                const auto money = [&](const char* f) {
                    cds::TField* x = s.FieldByName(QString::fromLatin1(f));
                    return x->IsNull() ? rtl::Currency() : x->AsCurrency();
                };
                s.FieldByName(QStringLiteral("AMOUNT_OST"))
                    ->SetAsCurrency(money("AMOUNT") - money("AMOUNT_PROCESS") - money("AMOUNT_COMPLETE"));
            };
        ds.CreateDataSet();
        ds.SetFilterOptions(foCaseInsensitive | foNoPartialCompare);
        // Filtering stays switched on for good, so the rest of the code changes just the filter
        // text, and an empty text shows each row.
        ds.SetFiltered(true);
    }
}

uikit::TDBGridEh* TFmMainLoad::makeGrid(QSplitter* side, QFrame*& panel, const char* panelName, const QString& title,
                                        const char* gridName, cds::TClientDataSet& data, const QString& key) {
    panel = new QFrame(side);
    panel->setObjectName(QString::fromLatin1(panelName));
    panel->setMinimumHeight(50);
    auto* l = new QVBoxLayout(panel);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    auto* caption = new QLabel(title, panel);
    caption->setObjectName(QString::fromLatin1(panelName) + QStringLiteral("Title"));
    caption->setFrameStyle(QFrame::Panel | QFrame::Raised);
    caption->setStyleSheet(QStringLiteral("font-weight: bold; padding: 2px;"));
    l->addWidget(caption);
    auto* grid = new uikit::TDBGridEh(panel);
    grid->setObjectName(QString::fromLatin1(gridName));
    // Set before the columns are defined and before a row can be marked, because marks are stored
    // as values of this field.
    grid->FieldKey = key;
    l->addWidget(grid, 1);
    side->addWidget(panel);
    defineColumns(grid, data, key == QLatin1String("ID"));
    return grid;
}

void TFmMainLoad::defineColumns(uikit::TDBGridEh* g, cds::TClientDataSet& data, bool credit) {
    using namespace uikit;
    const QString name = g->objectName();
    const auto column = [&](const char* field, TFooterValueType footer, int width, bool visible = true) {
        return &g->Columns().AddField(data, QString::fromLatin1(field), footer, width, visible);
    };
    TColumnEh* number = column("DOC_NUMBER", fvtCount, 72);
    number->Footer.DisplayFormat = QStringLiteral(",0");
    TColumnEh* date = column("DOC_DATE", fvtNon, 85);
    // The bank date gets a column in these grids too, but a hidden one.
    const bool carryHidden = name == QLatin1String("DBGridKComplete") || name == QLatin1String("DBGridDComplete") ||
                             name == QLatin1String("DBGridDBegin");
    TColumnEh* carry = column("CARRY_DATE", fvtNon, 122, !carryHidden);
    // The markers give the starting sort order: by number in the complete grids, by date and
    // number in the begin grids and the credit process grid, and by bank date as well in the debit
    // process grid. DefaultApplySorting at the end turns them into the order, so they must be set
    // before it.
    if (name.endsWith(QLatin1String("Complete"))) {
        number->Title.SortMarker = smDownEh;
    } else if (name == QLatin1String("DBGridDProcess")) {
        carry->Title.SortMarker = smDownEh;
        date->Title.SortMarker = smDownEh;
        number->Title.SortMarker = smDownEh;
    } else {
        date->Title.SortMarker = smDownEh;
        number->Title.SortMarker = smDownEh;
    }
    column("AMOUNT", fvtSum, credit ? 130 : 110)->Footer.DisplayFormat = kMoney;
    if (credit)
        for (const char* f : {"AMOUNT_PROCESS", "AMOUNT_COMPLETE", "AMOUNT_OST"})
            column(f, fvtSum, 145)->Footer.DisplayFormat = kMoney;
    for (const char* f :
         {"PAY_ACCOUNT", "PAY_BIC", "PAY_CORACCOUNT", "PAY_NAME", "PAY_TAXCODE", "PAY_KPP", "REC_ACCOUNT", "REC_BIC",
          "REC_CORACCOUNT", "REC_NAME", "REC_TAXCODE", "REC_KPP", "DESCRIPTION"})
        column(f, fvtNon, 110);
    // Present in the debit complete and process datasets alone. The caption set here replaces the
    // field's own label, so both grids show the same heading.
    if (data.FindField(QStringLiteral("REMARK"))) {
        TColumnEh* r = column("REMARK", fvtNon, 140);
        r->Title.Caption = QStringLiteral("Комментарий");
    }
    TColumnEh& filler = g->Columns().Add();
    filler.Width = 10;
    if (!credit) g->SetFrozenCols(1);
    g->SetFooterRowCount(1);
    g->SetDataSet(&data);
    g->DefaultApplySorting();
}

// ================================================================ TFmMainLoad: configuration, rights, refresh

void TFmMainLoad::ReadFormatParams() {
    const auto yes = [this](const QString& caption) {
        return FConfigValues.Values(caption).trimmed().toUpper() == kYes;
    };
    // These two flags say what the configuration offers. CheckUserRights then narrows them by the
    // user's rights, and RefreshGrid skips the query of a side whose flag is off.
    FCreditAllowed = yes(QStringLiteral("Приложения к выписке кредитовые"));
    FDebitAllowed = yes(QStringLiteral("Исходящие платёжные поручения"));
    const bool process = yes(QStringLiteral("Возможность обрабатывать документы"));
    // Enabling depends on the configuration alone; whether an item is visible is decided
    // separately in ApplicationEventsMessage, by whether its grid has rows.
    for (QAction* a : {aDBeginCompleteOk, aDBeginCompleteCancel, aDBeginProcessOk, aDBeginProcessCancel,
                       aDProcessComplete, aDProcessBegin, aDCompleteBegin, aKBeginDelete})
        a->setEnabled(process);
    // Relative folders are taken from the configuration file's folder, as
    // the module path is: the same configuration behaves the same whatever
    // folder the program was started from.
    const QString file = ConfigFileName();
    const auto folder = [&](const QString& caption) {
        const QString v = FConfigValues.Values(caption).trimmed();
        // An empty value stays empty instead of turning into the configuration's folder.
        // InputFiles then finds nothing, and runLoad creates no archive folder.
        return v.isEmpty() ? QString() : zembo::GetFullPath(file, v);
    };
    FSearchDir = folder(QStringLiteral("Каталог поиска"));
    FArchiveDir = folder(QStringLiteral("Каталог архива"));
}

void TFmMainLoad::CheckUserRights() {
    TFmCustom::CheckUserRights();
    QString text;
    // The warning is put together before the flags are narrowed below, so it names the document
    // types that are configured but not permitted. In the other order there would be nothing left
    // to report.
    if (FDebitAllowed && qimlib::DocumentAccessMode(13) == 0) text = QStringLiteral("- Исходящие платёжные поручения");
    if (FCreditAllowed && qimlib::DocumentAccessMode(24) == 0)
        text += QStringLiteral("\n- Приложение к выписке кредитовое");
    // Either of the two lines is longer than 10 characters, so this amounts to asking whether one
    // was added.
    if (text.size() > 10)
        uikit::dialogs().messageBox(this, QMessageBox::Warning, QStringLiteral("Предупреждение"),
                                    QStringLiteral("У вас нет прав для работы с документами:\r") + text,
                                    QMessageBox::Ok, QMessageBox::Ok);
    FDebitAllowed = FDebitAllowed && qimlib::DocumentAccessMode(13) != 0;
    FCreditAllowed = FCreditAllowed && qimlib::DocumentAccessMode(24) != 0;
}

void TFmMainLoad::Status(const QString& text) { StatusBar->showMessage(text); }

void TFmMainLoad::DoRefresh(QObject* sender) {
    located("aRefreshExecute", [&] {
        // No look into the folder should fall in the middle of a refresh. The timer is started
        // again at the end or, if a query throws, by the idle update in the guard below.
        Timer->stop();
        qimexch::TDebugInfoForm::AddInfo(this, QStringLiteral("Выполняется TFmMainLoad.aRefreshExecute..."), false);
        ReadIniFile(kinds::MainLoad, ComboBox, nullptr);
        TFmCustom::DoRefresh(sender);
        qimlib::QueryCachClear();
        TActionMainLoad& a = TActionMainLoad::Instance();
        // Copied after the base refresh, so that the queries work with the rights as they stand
        // now.
        a.FOrgsAll = FRightOrgsAll;
        a.FOrgAccountsAll = FRightOrgAccountsAll;
        zembo::SetAppDisable();
        struct Done {
            TFmMainLoad& w;
            ~Done() {
                w.Status(QString());
                zembo::SetAppEnable();
                // the buttons come alive now, not on the next tick: the tick that ran while the
                // grids were read left them disabled
                w.ApplicationEventsMessage();
                qimexch::TDebugInfoForm::AddInfo(&w, QStringLiteral("Выполнено TFmMainLoad.aRefreshExecute."), false);
            }
        } done{*this};
        const rtl::TDateTime date = dateOf(Data);
        Status(QStringLiteral("Обновление сквитованных кредитовых документов ..."));
        // Queued anew for the second grid, because RefreshGrid empties the queue when it returns.
        a.AddQueryParameterDateTime(QStringLiteral(" And P.Carry_Date = ?"), date);
        a.RefreshGrid(DBGridKComplete, QStringLiteral("24"), true);
        Status(QStringLiteral("Обновление сквитованных дебетовых документов ..."));
        a.AddQueryParameterDateTime(QStringLiteral(" And P.Carry_Date = ?"), date);
        a.RefreshGrid(DBGridDComplete, QStringLiteral("13"), true);
        // The date limits just the two reconciled grids; the other four show open documents of
        // whatever date. A change in the date box therefore has no effect on them, and their
        // queries are spared.
        if (sender != Data) {
            Status(QStringLiteral("Обновление кредитовых документов к квитовке ..."));
            a.RefreshGrid(DBGridKProcess, QStringLiteral("24"), true);
            Status(QStringLiteral("Обновление дебетовых документов к квитовке ..."));
            a.RefreshGrid(DBGridDProcess, QStringLiteral("13"), true);
            Status(QStringLiteral("Обновление кредитовых документов ..."));
            a.RefreshGrid(DBGridKBegin, QStringLiteral("24"), true);
            Status(QStringLiteral("Обновление дебетовых документов ..."));
            a.RefreshGrid(DBGridDBegin, QStringLiteral("13"), true);
        }
        const std::pair<uikit::TDBGridEh*, const char*> tables[] = {
            {DBGridKComplete, "Обновление таблицы сквитованных кредитовых документов ..."},
            {DBGridDComplete, "Обновление таблицы сквитованных дебетовых документов ..."},
            {DBGridKProcess, "Обновление таблицы кредитовых документов к квитовке ..."},
            {DBGridDProcess, "Обновление таблицы дебетовых документов к квитовке ..."},
            {DBGridKBegin, "Обновление таблицы кредитовых документов ..."},
            {DBGridDBegin, "Обновление таблицы дебетовых документов ..."}};
        // The grids keep their sort index from their creation: the rows
        // just read stand in order already.
        for (const auto& [grid, text] : tables) {
            (void)grid;
            Status(QString::fromUtf8(text));
        }
        qimlib::QueryCachClear();
        Timer->start();
    });
}

void TFmMainLoad::FormShow() {
    try {
        for (QAction* a : SystemMenu->actions())
            if (a->data().toInt() == SC_FILTER_PANEL) {
                a->setCheckable(true);
                a->setChecked(pnlFilter->isVisible());
            }
        rtl::Word y, m, d;
        rtl::DecodeDate(qimlib::Work_Date, y, m, d);
        {
            // The date's change handler is connected before this runs, so without the blocker
            // setting the work date would start a refresh ahead of the one below.
            const QSignalBlocker block(Data);
            Data->setDate(QDate(y, m, d));
        }
        // The credit side takes two fifths of the width at first, and at
        // least what shows its grids' document amounts whole beside their
        // vertical scroll bars.
        const int total = std::max(SplitterSides->width(), width());
        // With a width of 1100, two fifths are 440. If the amounts need 500, the side gets 500,
        // but not more than 950, which leaves the debit panel its minimum of 150.
        const int left =
            std::min(std::max(total * 2 / 5, CreditAmountsWidth()), total - PanelDebet->minimumWidth());
        SplitterSides->setSizes({left, total - left});
        QStringList skipped;
        FFormats = qimexch::GlobalGetConfigsByKind(kinds::MainLoad, &skipped);
        qimexch::WarnSkippedConfigs(this, skipped);
        // The date edit as high as the format box before the user's panel
        // sizes come back (in the base's FormShow), so the layout holds them.
        Data->setFixedHeight(ComboBox->sizeHint().height());
        TFmCustom::FormShow();
        // Follows the base's FormShow, which brings back the saved credit heights; the debit side
        // has none of its own and takes these.
        LevelDebitPanels();
        aRefreshExecute(nullptr);
        AppleFilter();
    } catch (...) { zembo::ShowException(rtl::CurrentExceptionText()); }
}

void TFmMainLoad::showEvent(QShowEvent* e) {
    TFmCustom::showEvent(e);
    // The set-up belongs to the first showing. A later hide and show would otherwise connect the
    // date handler twice and reset the user's date. The flag also allows the idle handler to start
    // the timer.
    if (FShownOnce) return;
    FShownOnce = true;
    connect(Data, &QDateEdit::dateChanged, this, [this] {
        try {
            aRefreshExecute(Data);
        } catch (...) { zembo::ShowException(rtl::CurrentExceptionText()); }
    });
    FormShow();
}

// ================================================================ TFmMainLoad: poll, load run

QStringList TFmMainLoad::InputFiles() const {
    // The configured search path may be a mask or the name of one file. For a mask the result
    // holds bare file names, for a single file its whole path, so callers should rely on the
    // number of entries and not open them as they stand.
    const QString pattern = rtl::NormalizePath(FSearchDir);
    if (pattern.isEmpty()) return {};
    const QFileInfo info(pattern);
    const QString mask = info.fileName();
    // Any regular file matching the mask counts; folders never do.
    if (mask.contains(u'*') || mask.contains(u'?'))
        return QDir(info.path()).entryList({mask}, QDir::Files | QDir::Hidden | QDir::System);
    return info.exists() && !info.isDir() ? QStringList{pattern} : QStringList();
}

void TFmMainLoad::TimerTimer() {
    // The folder is not looked at while the user is in the format box; the timer keeps running,
    // and the next tick asks again.
    if (ComboBox->hasFocus()) return;
    // Stopping and restarting makes the two seconds count from the end of the search, so a slow
    // folder does not bring ticks one upon another.
    Timer->stop();
    const bool found = !InputFiles().isEmpty();
    FLoadEnabled = found;
    aExecute->setEnabled(found);
    Timer->start();
}

// Disabling the action is the whole signal: Execute sees it before the next row. The default
// answer is No, so a stray Enter does not end a run.
void TFmMainLoad::aBreakExecute() {
    if (uikit::dialogs().messageBox(this, QMessageBox::Question, QStringLiteral("Информация"),
                                    QStringLiteral("Прервать выполнение задания ?"), QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No) == QMessageBox::Yes)
        aBreak->setEnabled(false);
}

// The document handed to the script's function, and also the way back: after the call runLoad
// reads LOADED_FILES and SKIPPED_LINES from this same root element.
xmldom::Document TFmMainLoad::MainDocument(bool tested) const {
    xmldom::Document doc;
    xmldom::Node root = doc.createElement(QStringLiteral("MAIN"));
    doc.appendChild(root);
    root.setAttribute(QStringLiteral("TESTED"), tested ? QStringLiteral("True") : QStringLiteral("False"));
    root.setAttribute(QStringLiteral("EXCH_NAME"), FFormatId);
    root.setAttribute(QStringLiteral("INI_FILE"), ConfigFileName());
    root.setAttribute(QStringLiteral("CONFIG"), FConfigValues.CommaText());
    root.setAttribute(QStringLiteral("PATH_INPUT"), FSearchDir);
    root.setAttribute(QStringLiteral("PATH_SAVE"), FArchiveDir);
    return doc;
}

void TFmMainLoad::DoActionExecute(QObject* /*sender*/) {
    // Shift and Alt are read first, as they were at the start of the command; a message box in
    // between could outlast the key press.
    const bool tested = uikit::shiftHeld();
    const bool reread = uikit::altHeld();
    // The file has changed since it was read, so the settings in memory may be out of date. The
    // load is dropped in favour of a refresh, and the user has to start it again.
    if (ConfigFileAge(ConfigFileName()) != FConfigFileDate) {
        uikit::dialogs().messageBox(
            this, QMessageBox::Information, QStringLiteral("Информация"),
            QStringLiteral("    Конфигурация была изменена,\rбудет произведено только обновление"), QMessageBox::Ok,
            QMessageBox::Ok);
        aRefreshExecute(nullptr);
        return;
    }
    if (!QFileInfo::exists(FScriptFile))
        throw rtl::Exception(QStringLiteral("Не найден исполняемый модуль: ") + FScriptFile);
    runLoad(tested, reread);
}

// Runs the script function once over the input and reports the result to the log, the run's tally
// and the grids. On failure the state is reset and the grids are refreshed before the error is
// thrown on, so the window stays usable.
void TFmMainLoad::runLoad(bool tested, bool reread) {
    // Has to come before SetAppDisable: routeScriptCalls returns at once in a disabled
    // application, and the script's calls could then go to another window.
    routeScriptCalls();
    zembo::SetAppDisable();
    // While this is set, CallMethod collects the reported documents instead of reading each one
    // into the grids; the refresh at the end brings them in together.
    FLoadRunning = true;
    FReportedDocuments.clear();
    // a script that does not say how many files it loaded loaded what it was given
    int files = int(InputFiles().size());
    int skipped = -1;
    // Shared by the success and failure paths. It must run before the final refresh, so that the
    // application is enabled and the load is no longer marked as running.
    const auto finish = [this] {
        FLoadRunning = false;
        Status(QString());
        ProgressBar->setValue(0);
        zembo::SetAppEnable();
    };
    try {
        if (reread) brisca::fsScriptLoadFromFile(QString());
        brisca::fsScriptLoadFromFile(FScriptFile);
        // Tested before the call, so a module without the configured function is reported by name,
        // and before the archive folder is created.
        if (!brisca::fsScript()->FindLocal(FScriptFunction))
            throw rtl::Exception(QStringLiteral("В исполняемом модуле: ") + FScriptFile +
                                 QStringLiteral(" не найдена функция: ") + FScriptFunction);
        if (!FArchiveDir.isEmpty() && !QFileInfo(FArchiveDir).isDir() && !rtl::ForceDirectories(FArchiveDir))
            throw rtl::Exception(QStringLiteral("Невозможно создать исходящий каталог: ") + FArchiveDir);
        const xmldom::Document doc = MainDocument(tested);
        Status(QStringLiteral("Запуск скрипта ..."));
        CallScriptFunction(FScriptFunction, doc, true);
        // The script's own count wins if it is a number of zero or more. If the script was
        // terminated, the files that left the folder are counted: 5 before and 2 after give 3. If
        // more arrived than left, the difference is negative and counts as 0. Otherwise the count
        // taken at the start stands.
        const xmldom::Node root = doc.documentElement();
        bool said = false;
        const int loaded = root.getAttribute(QStringLiteral("LOADED_FILES")).trimmed().toInt(&said);
        if (said && loaded >= 0)
            files = loaded;
        else if (fs::FsTerminated) // stopped before its end (the end of the session): what left the folder
            files = std::max(0, files - int(InputFiles().size()));
        const int repeated = root.getAttribute(QStringLiteral("SKIPPED_LINES")).trimmed().toInt(&said);
        if (said && repeated >= 0) skipped = repeated;
    } catch (...) {
        // The documents created before the failure stay on the server: they are named with the failure.
        // The message gives their count; the list of them (one may run into
        // thousands) goes to the program log.
        QString text = rtl::CurrentExceptionText();
        // Logging is tried separately, so that a failure to write the log does not replace the
        // load's own error text.
        if (!FReportedDocuments.isEmpty()) {
            text += QStringLiteral("\nСоздано документов до сбоя: %1 (список - в журнале программы)")
                        .arg(FReportedDocuments.size());
            try {
                zembo::QimExchangeLog(QStringLiteral("Документы, созданные загрузкой до сбоя (%1): %2")
                                          .arg(FReportedDocuments.size())
                                          .arg(FReportedDocuments.join(QStringLiteral(", "))));
            } catch (...) {}
        }
        // The error text was taken above, so a failure of this refresh can be dropped and the user
        // still sees why the load stopped. What is thrown on is a new exception that carries the
        // text.
        finish();
        try {
            aRefreshExecute(this);
        } catch (...) {}
        throw rtl::Exception(text);
    }
    finish();
    QString summary = QStringLiteral("Загружено документов: %1").arg(FReportedDocuments.size());
    if (skipped >= 0) summary += QStringLiteral(", пропущено как загруженные ранее: %1").arg(skipped);
    zembo::QimExchangeLog(summary);
    // An automatic run has no one at the window, so the summary also goes to standard output, in
    // the system's local encoding.
    if (qimexch::AutomaticRun()) std::cout << summary.toLocal8Bit().constData() << std::endl;
    // the run's summary line
    qimexch::TRunTally& tally = qimexch::RunTally();
    tally.documents += int(FReportedDocuments.size());
    tally.files += files;
    // A negative number stands for "not reported". A tally of -1 and 3 skipped lines give 3, not
    // 2, and a script that reports nothing leaves the tally as it is.
    if (skipped >= 0) tally.skipped = std::max(tally.skipped, 0) + skipped;
    aRefreshExecute(this);
}

void TFmMainLoad::routeScriptCalls() {
    // The target is not switched while a script runs or the application is disabled: activating
    // this window in the middle of another window's run would otherwise draw that run's calls
    // here.
    if (!zembo::AppEnable || brisca::fsScript()->Running()) return;
    FormActivate();
    if (auto* stubs = qimexch::ShellFunctions())
        stubs->OnCallMethod = [this](const fs::Variant& instance, fs::TfsClassVariable* classType,
                                     const QString& methodName, fs::TfsParams& params) {
            return CallMethod(instance, classType, methodName, params);
        };
}

bool TFmMainLoad::event(QEvent* e) {
    const bool r = TFmCustom::event(e);
    // The base handles the event first. From the moment this window becomes active, script calls
    // made through the shell's functions come to it.
    if (e->type() == QEvent::WindowActivate) routeScriptCalls();
    return r;
}

fs::Variant TFmMainLoad::CallMethod(const fs::Variant& instance, fs::TfsClassVariable* classType,
                                    const QString& methodName, fs::TfsParams& params) {
    // A call on an object of a script class is not for the window and gets an empty result.
    if (classType) return fs::Variant();
    // Names are compared in upper case, though the declarations in the constructor are written in
    // mixed case.
    if (methodName == QLatin1String("SETDATE")) {
        const rtl::TDateTime d = params[0].ToDate();
        rtl::Word y, m, dd;
        rtl::DecodeDate(d, y, m, dd);
        {
            // Blocked because the date handler would refresh only the two reconciled grids; the
            // call below refreshes the six of them, once.
            const QSignalBlocker block(Data);
            Data->setDate(QDate(y, m, dd));
        }
        aRefreshExecute(nullptr);
        return fs::Variant();
    }
    if (methodName == QLatin1String("VISUALMAINLOAD")) {
        const QString cls = rtl::VarToStr(params[0]);
        const QString id = rtl::VarToStr(params[1]);
        // Noted as class and id, "13:501" for example. The number of entries becomes the count of
        // loaded documents, and after a failure the list goes to the log.
        if (FLoadRunning) {
            FReportedDocuments << cls + u':' + id;
            return fs::Variant();
        }
        TActionMainLoad::Instance().VisualMailLoad(cls, id);
        return fs::Variant();
    }
    return TFmCustom::CallMethod(instance, classType, methodName, params);
}

// ================================================================ TFmMainLoad: filter, idle, keys, menu

void TFmMainLoad::AppleFilter() {
    // The ids come from the tooltip of the account box, not from its visible text, which holds
    // account numbers.
    const QString filter = edtOrgAccount->toolTip().isEmpty() ? QString() : accountFilter(edtOrgAccount->toolTip());
    for (uikit::TDBGridEh* g :
         {DBGridKComplete, DBGridDComplete, DBGridKProcess, DBGridDProcess, DBGridKBegin, DBGridDBegin}) {
        cds::TClientDataSet& ds = *g->DataSet();
        ds.DisableControls();
        g->SavePosition();
        // Declared after the position is saved, so the position and the controls come back even if
        // the filter text is rejected.
        struct Enable {
            uikit::TDBGridEh* g;
            cds::TClientDataSet& ds;
            ~Enable() {
                g->RestorePosition();
                ds.EnableControls();
            }
        } enable{g, ds};
        if (!ds.Filter().isEmpty()) ds.SetFilter(QString());
        // A hidden panel means no filtering, though the chosen accounts are kept and take effect
        // again when the panel is shown.
        if (pnlFilter->isVisible() && !filter.isEmpty()) ds.SetFilter(filter);
        g->SumList().RecalcAll();
        // Marks are matched with the rows that remain, so a later run does not take documents the
        // filter hides.
        if (ds.RecordCount() > 0)
            g->BookmarkRefresh();
        else
            g->BookmarkUnCheckAll();
    }
}

void TFmMainLoad::ApplicationEventsMessage() {
    TFmCustom::ApplicationEventsMessage();
    // Neither a disabled application nor a running script counts as idle. The timer, the date box
    // and the format box follow this.
    const bool idle = zembo::AppEnable && !brisca::fsScript()->Running();
    if (idle && !Timer->isActive() && FShownOnce) Timer->start();
    if (!idle) Timer->stop();
    Data->setEnabled(idle);
    ComboBox->setEnabled(idle);
    // During a reconciliation run the grids stay usable, so that more rows can be marked; during a
    // load or a refresh they are disabled.
    for (uikit::TDBGridEh* g :
         {DBGridKComplete, DBGridDComplete, DBGridKProcess, DBGridDProcess, DBGridKBegin, DBGridDBegin})
        g->setEnabled(idle || ButtonAction() == aBreak);
    // This can only switch the action off. After a busy spell it stays off until TimerTimer next
    // finds a file, about two seconds later.
    aExecute->setEnabled(aExecute->isEnabled() && idle);
    for (QAction* a : {aDBeginCompleteOk, aDBeginCompleteCancel, aDBeginProcessOk, aDBeginProcessCancel})
        a->setVisible(!CDSDBegin.IsEmpty());
    aDProcessComplete->setVisible(!CDSDProcess.IsEmpty());
    aDProcessBegin->setVisible(!CDSDProcess.IsEmpty());
    aDCompleteBegin->setVisible(!CDSDComplete.IsEmpty());
    aKBeginDelete->setVisible(!CDSKBegin.IsEmpty());
    if (FButtonAction == aExecute) ButtonExecute->setEnabled(aExecute->isEnabled());
}

void TFmMainLoad::SetButtonAction(QAction* action) {
    // The button follows the action it carries: its caption and whether it
    // may be pressed, also when the action changes while it carries it.
    if (FButtonAction) disconnect(FButtonAction, &QAction::changed, this, nullptr);
    // The action must not be null, since its text and state are read at once. The previous action
    // is disconnected first, otherwise its changes would still overwrite the button.
    FButtonAction = action;
    const auto follow = [this, action] {
        ButtonExecute->setText(action->text());
        ButtonExecute->setEnabled(action->isEnabled());
    };
    connect(action, &QAction::changed, this, follow);
    follow();
}

void TFmMainLoad::FormKeyDown(QKeyEvent* e) {
    // Escape asks about breaking off just while the button carries aBreak, that is, during a
    // reconciliation run.
    if (e->key() == Qt::Key_Escape && FButtonAction == aBreak) aBreakExecute();
}

void TFmMainLoad::keyPressEvent(QKeyEvent* e) {
    // This window's keys take the place of the base's configuration hot keys.
    FormKeyDown(e);
    QWidget::keyPressEvent(e);
}

void TFmMainLoad::LevelDebitPanels() {
    if (SplitterDebet->sizes() != SplitterKerdit->sizes()) SplitterDebet->setSizes(SplitterKerdit->sizes());
}

// The right edge of the amount column in header coordinates, which follow the order of the columns
// on screen. 0 when the grid has no such section.
int TFmMainLoad::AmountRight(const uikit::TDBGridEh* grid) {
    const uikit::TColumnEh* amount = grid->FieldColumns(QStringLiteral("AMOUNT"));
    const QHeaderView* header = grid->View()->horizontalHeader();
    for (int section = 0; section < header->count(); ++section)
        if (grid->ColumnOfSection(section) == amount)
            return header->sectionPosition(section) + header->sectionSize(section);
    return 0;
}

// The widest need among the three credit grids. An edge at 409, a scroll bar of 17, a frame of 1
// on both sides and a splitter handle of 5 give 433, which FormShow compares with two fifths of
// the window.
int TFmMainLoad::CreditAmountsWidth() const {
    int needed = 0;
    for (const uikit::TDBGridEh* g : {DBGridKComplete, DBGridKProcess, DBGridKBegin}) {
        const QTableView* view = g->View();
        needed = std::max(needed, AmountRight(g) + view->verticalScrollBar()->sizeHint().width() +
                                      view->frameWidth() * 2 + SplitterSides->handleWidth());
    }
    return needed;
}

QList<uikit::TDBGridEh*> TFmMainLoad::Grids() const {
    return {DBGridKBegin, DBGridKProcess, DBGridKComplete, DBGridDBegin, DBGridDProcess, DBGridDComplete};
}

void TFmMainLoad::WMSysCommand(int command) {
    TFmCustom::WMSysCommand(command);
    QAction* filterItem = nullptr;
    for (QAction* a : SystemMenu->actions())
        if (a->data().toInt() == SC_FILTER_PANEL) filterItem = a;
    // Made checkable on each command, whichever it is, so the tick can follow the panel's
    // visibility in the branches below.
    if (filterItem) filterItem->setCheckable(true);
    if (command == SC_RESTORE_DEFAULT) {
        LevelDebitPanels();
        if (filterItem) filterItem->setChecked(pnlFilter->isVisible());
    } else if (command == SC_FILTER_PANEL) {
        // The filter works only while the panel is visible, so it has to be applied again after
        // the switch in either direction.
        pnlFilter->setVisible(!pnlFilter->isVisible());
        if (filterItem) filterItem->setChecked(pnlFilter->isVisible());
        AppleFilter();
    } else if (command == SC_ALIGN_PANELS) {
        const auto half = [](double v) { return int(std::nearbyint(v)); }; // a half goes to the even neighbour
        // The remainder goes to the last part, so nothing is lost in rounding. A width of 1001
        // splits into 500 and 501, and a height of 1000 into 333, 333 and 334.
        const int total = PanelKerdit->width() + PanelDebet->width();
        const int left = half(total / 2.0);
        SplitterSides->setSizes({left, total - left});
        const QList<int> s = SplitterKerdit->sizes();
        const int sum = s.value(0) + s.value(1) + s.value(2);
        const int third = half(sum / 3.0);
        const QList<int> sizes = {third, third, sum - 2 * third};
        SplitterKerdit->setSizes(sizes);
        SplitterDebet->setSizes(sizes);
    }
}

} // namespace exchange
