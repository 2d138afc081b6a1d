/*
 * Shows payment orders that were already unloaded, for one date and format, as packets in one grid
 * and their orders in another, and lets the user restore the marked orders or hand them to a
 * script. A refresh rebuilds the script menu and loads the packets into CDSList; the packet link
 * then asks DoSQL_Arhiv for the orders of the marked packets, or of the current one, to show in
 * CDSDoc. Text keys tie the steps together: a packet key selects the orders, and an order's mark
 * tells the restore and the scripts which rows were chosen. Queries take positional parameters, so
 * SQL text and parameters must be added in the same order.
 */
#include "exchange/windows/Fm_PlatPorArhiv.h"

#include "exchange/base/WindowRegistry.h"
#include "exchange/shell/Un_DorvexGlobalVar.h"
#include "exchange/engine/Un_EngineCommon.h"
#include "rtl/FileWrite.h"
#include "rtl/CodeTrust.h"
#include "rtl/Exception.h"
#include "rtl/Paths.h"
#include "scripthost/Fm_Compiler.h"
#include "support/Un_Custom.h"
#include "support/Un_Exception.h"
#include "support/Un_Tools.h"
#include "uikit/DBGridEh.h"
#include "xmldom/XmlDispatch.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSet>
#include <QLayout>
#include <QPushButton>

namespace exchange {

namespace {

const QString kUnit = QStringLiteral("Fm_PlatPorArhiv");
const QString kClass = QStringLiteral("TFmPlatPorArhiv");

// Runs a method's body through rtl::RunMethod with the unit, class and method names, and passes
// the body's result on. The method name is only a label and may differ from the C++ one: DoRefresh
// gives aRefreshExecute. A lambda with several returns must give one type in each, as DoSQL_Arhiv
// does with QString.
template <class F> auto located(const char* method, F&& body) -> decltype(body()) {
    return rtl::RunMethod(kUnit, kClass, QString::fromLatin1(method), std::forward<F>(body));
}

// The joins that keep a list of orders P to those the user may reach: of his
// budgets, and of his accounts as the unload list shows them (he restores
// what he may unload).
void joinTheUsersOrders(qimlib::TRunQuery& q, QString& sql, bool budgetsAll, bool accountsAll) {
    // Each join is appended together with its own parameter, so the caller must call this at the
    // point where the joins stand in the text, after P is joined and before later parameters are
    // added. These are inner joins on columns of P: they also drop archive rows whose order was
    // not found, which the Left Join before them would keep.
    if (!budgetsAll) {
        // A UserBudget row with Access_Mode 0 counts as no access, the same as having no row.
        sql += QStringLiteral(" Join UserBudget Ub On Ub.SysUser_Id = ? And Ub.Budget_Id = P.Budget_Id and "
                              "Ub.Access_Mode <> 0");
        q.addStr(QString::number(qimlib::User_Id));
    }
    if (!accountsAll) {
        sql += QStringLiteral(" Join UserOrgAccount Uoa On Uoa.SysUser_Id = ? And Uoa.OrgAccount_Id = "
                              "P.Pay_Acc_Id");
        q.addStr(QString::number(qimlib::User_Id));
    }
}

} // namespace

TFmPlatPorArhiv::TFmPlatPorArhiv(QWidget* owner) : TFmPlatPor(owner, QStringLiteral("TFmPlatPorArhiv")) {
    AddClassName(QStringLiteral("TFmPlatPorArhiv"));
    setWindowTitle(QStringLiteral("Архив платёжных поручений"));
    LabelData->setText(QStringLiteral("Дата ЭПД"));
    aExecute->setText(QStringLiteral("Восстановить"));
    ButtonExecute->setText(QStringLiteral("Восстановить"));
    PanelListText->setText(QStringLiteral("Пакеты платёжных поручений"));
    PanelDocText->setText(QStringLiteral("Платёжные поручения"));
    // FDateControl switches the reaction off, so the date can be set without a refresh.
    // FRefreshSender names the source while the refresh runs and is cleared after a failure too,
    // because the exception is caught here; it must not leave a slot, since Qt does not carry
    // exceptions through its signals.
    connect(Data, &QDateEdit::dateChanged, this, [this] {
        if (!FDateControl) return;
        try {
            FRefreshSender = QStringLiteral("Data");
            aRefreshExecute(Data);
        } catch (...) { zembo::ShowException(rtl::CurrentExceptionText()); }
        FRefreshSender.clear();
    });

    // The datasets come before the grids because defineGrids builds its columns from them, and the
    // grids before the menu, which belongs to DBGridDoc. FormCreate runs last, when both grids and
    // PopupMenu exist.
    defineDataSets();
    DBGridList = new uikit::TDBGridEh(PanelList);
    DBGridList->setObjectName(QStringLiteral("DBGridList"));
    PanelList->layout()->addWidget(DBGridList);
    DBGridDoc = new uikit::TDBGridEh(PanelDoc);
    DBGridDoc->setObjectName(QStringLiteral("DBGridDoc"));
    PanelDoc->layout()->addWidget(DBGridDoc);
    defineGrids();

    // The document grid's menu ends in the grid's own item; the archive
    // scripts go in front of it.
    PopupMenu = DBGridDoc->PopupMenu();
    // Just before the menu opens, the items in front of the last one are enabled if at least one
    // order is marked and disabled otherwise. With two scripts, a separator and the grid's own
    // item there are four actions: indexes 0 to 2 are switched, and index 3 keeps its state.
    connect(PopupMenu, &QMenu::aboutToShow, this, [this] {
        const QList<QAction*> items = PopupMenu->actions();
        if (items.size() >= 2)
            for (int i = 0; i + 1 < items.size(); ++i) items[i]->setEnabled(!DBGridDoc->Bookmark().isEmpty());
    });
    FormCreate();
}

void TFmPlatPorArhiv::FormCreate() {
    TFmPlatPor::FormCreate();
    BindArchiveWindow(*this, *this);
}

// The field names repeat the column aliases of the selects in DoRefresh and DoSQL_Arhiv, so a
// column renamed or added in one place needs the same change in the other. Fields without a
// caption get no grid column and are carried for the code: keys, statuses and ids.
void TFmPlatPorArhiv::defineDataSets() {
    using namespace cds;
    CDSList.setObjectName(QStringLiteral("CDSList"));
    // EXCH_PACKETKEY has room for two 64-bit numbers and the bar between them: the longest, with
    // its minus sign, takes 20 characters, so 20 + 1 + 20 = 41.
    DefineFields(CDSList, {
                              {"EXCH_PACKET", ftLargeint, 0, "Пакет|Номер"},
                              {"EXCH_COUNT", ftInteger, 0, "Пакет|Документов", ",0"},
                              {"EXCH_AMOUNT", ftCurrency, 0, "Пакет|Сумма", ",0.00;-,0.00"},
                              {"PCOUNT1", ftInteger, 0, "Сквитованные исполнением|Документов", ",0"},
                              {"PAMOUNT1", ftCurrency, 0, "Сквитованные исполнением|Сумма", ",0.00;-,0.00"},
                              {"PCOUNT2", ftInteger, 0, "Сквитованные отказом|Документов", ",0"},
                              {"PAMOUNT2", ftCurrency, 0, "Сквитованные отказом|Сумма", ",0.00;-,0.00"},
                              {"PCOUNT3", ftInteger, 0, "К квитовке|Документов", ",0"},
                              {"PAMOUNT3", ftCurrency, 0, "К квитовке|Сумма", ",0.00;-,0.00"},
                              {"PCOUNT4", ftInteger, 0, "Воcстановленные|Документов", ",0"},
                              {"PAMOUNT4", ftCurrency, 0, "Воcстановленные|Сумма", ",0.00;-,0.00"},
                              {"BUDGET_ID", ftLargeint},
                              {"EXCH_PACKETKEY", ftString, 41}, // the mark: budget|number
                          });
    CDSList.CreateDataSet();

    CDSDoc.setObjectName(QStringLiteral("CDSDoc"));
    // EXCH_MARK joins three numbers with two bars, so its width is 20 + 1 + 20 + 1 + 20 = 62. A
    // change to the make-up of the key needs a new width here.
    DefineFields(CDSDoc, {
                             {"EXCH_PACKET", ftLargeint, 0, "Номер пакета"},
                             {"EXCH_NUMBER", ftLargeint, 0, "Номер ЭПД"},
                             {"DISPSTATUS", ftString, 100, "Статус"},
                             {"EXTSTATUS", ftString, 100, "Внешний статус"},
                             {"DOC_NUMBER", ftString, 20, "Номер"},
                             {"DOC_DATE", ftDate, 0, "Дата", "dd.mm.yyyy"},
                             {"AMOUNT", ftCurrency, 0, "Сумма", ",0.00;-,0.00"},
                             {"PAY_CODE", ftString, 50, "Плательщик|Код организации"},
                             {"PAY_ACCOUNT", ftString, 20, "Плательщик|Счёт"},
                             {"PAY_CORACCOUNT", ftString, 20, "Плательщик|Корсчёт"},
                             {"PAY_BIC", ftString, 9, "Плательщик|БИК"},
                             {"PAY_NAME", ftString, 2000, "Плательщик|Наименование"},
                             {"PAY_TAXCODE", ftString, 12, "Плательщик|ИНН"},
                             {"PAY_KPP", ftString, 9, "Плательщик|КПП"},
                             {"REC_ACCOUNT", ftString, 20, "Получатель|Счёт"},
                             {"REC_CORACCOUNT", ftString, 20, "Получатель|Корсчёт"},
                             {"REC_BIC", ftString, 9, "Получатель|БИК"},
                             {"REC_NAME", ftString, 2000, "Получатель|Наименование"},
                             {"REC_TAXCODE", ftString, 12, "Получатель|ИНН"},
                             {"REC_KPP", ftString, 9, "Получатель|КПП"},
                             {"DESCRIPTION", ftString, 2000, "Назначение"},
                             {"REMARK", ftString, 2000, "Комментарий"},
                             {"CREATE_USER", ftString, 100, "Пользователь|Выгрузил"},
                             {"RESTORE_USER", ftString, 100, "Пользователь|Восстановил"},
                             {"ID", ftLargeint},
                             {"VERSION", ftLargeint},
                             {"DOCUMENTCLASS_ID", ftLargeint},
                             {"DISPSTATUS_ID", ftLargeint},
                             {"EXTSTATUS_ID", ftLargeint},
                             {"DOCUMENT_ID", ftLargeint},
                             {"EXCH_RESTORE", ftInteger},
                             {"BUDGET_ID", ftLargeint}, // a restore is sent per budget
                             {"EXCH_PACKETKEY", ftString, 41}, // its packet's: budget|number
                             {"EXCH_MARK", ftString, 62},      // the mark: budget|packet|number
                         });
    CDSDoc.CreateDataSet();
}

void TFmPlatPorArhiv::defineGrids() {
    using namespace uikit;
    // Marks are kept by this field's value. The packet number alone would not do, since packet 12
    // of budget 5 and packet 12 of budget 7 are two rows: their keys are 5|12 and 7|12.
    DBGridList->FieldKey = QStringLiteral("EXCH_PACKETKEY");
    AddColumns(*DBGridList, CDSList,
               {{"EXCH_PACKET", fvtCount, 80, true, true},
                {"EXCH_COUNT", fvtSum, 95},
                {"EXCH_AMOUNT", fvtSum, 95},
                {"PCOUNT1", fvtSum, 95},
                {"PAMOUNT1", fvtSum, 95},
                {"PCOUNT2", fvtSum, 95},
                {"PAMOUNT2", fvtSum, 95},
                {"PCOUNT3", fvtSum, 95},
                {"PAMOUNT3", fvtSum, 95},
                {"PCOUNT4", fvtSum, 95},
                {"PAMOUNT4", fvtSum, 95}});
    DBGridList->SetFooterRowCount(1);
    // The four column groups in navy, blue, green and maroon.
    DBGridList->OnGetCellColor = [](uint32_t, const QString& field) {
        // The group is read from the last character of the field name, so PCOUNT1 and PAMOUNT1
        // share a colour. A new field whose name ends in 1 to 4 would be coloured as well; the
        // other fields get an invalid QColor, which sets no colour.
        if (field.endsWith(u'1')) return QColor(Qt::darkBlue);
        if (field.endsWith(u'2')) return QColor(Qt::blue);
        if (field.endsWith(u'3')) return QColor(Qt::darkGreen);
        if (field.endsWith(u'4')) return QColor(128, 0, 0);
        return QColor();
    };
    // The link gets the same test that DBGridDoc uses for a mark set by hand, so both ways of
    // marking follow one rule.
    LinkPackets(*this, [this] { return DBGridDocBookmarkCheckEvents(); });
    // A null list means that no marked packets are given, and the query then falls back on the
    // current packet. Exactly one of the two sources is therefore in use.
    FLink.query = [this](qimlib::TRunQuery& q, const QStringList* marked) {
        return DoSQL_Arhiv(q, marked, marked == nullptr);
    };
    // The same flag is tested in DoSQL_Arhiv and in DBGridListBookmarkChangeEvents; the three
    // places must agree.
    FLink.enabled = [this] { return FParams.FOutgoingPayOrders; };
    ConnectMarks(*DBGridList, [this](int kind) { DBGridListBookmarkChangeEvents(kind); });
    DBGridList->SetDataSet(&CDSList); // after the designed columns: no columns of its own

    // The mark includes the packet and the budget because an order's number in the exchange does
    // not identify it once several packets are shown together.
    DBGridDoc->FieldKey = QStringLiteral("EXCH_MARK");
    AddColumns(*DBGridDoc, CDSDoc,
               {{"EXCH_PACKET", fvtNon, 115, true, true},
                {"EXCH_NUMBER", fvtCount, 100, true, true},
                {"DISPSTATUS", fvtNon, 110, false},
                {"EXTSTATUS", fvtNon, 110, false},
                {"DOC_NUMBER", fvtNon, 60},
                {"DOC_DATE", fvtNon, 80},
                {"AMOUNT", fvtSum, 100},
                {"PAY_CODE", fvtNon, 80, false},
                {"PAY_ACCOUNT", fvtNon, 110},
                {"PAY_CORACCOUNT", fvtNon, 110},
                {"PAY_BIC", fvtNon, 110},
                {"PAY_NAME", fvtNon, 110},
                {"PAY_TAXCODE", fvtNon, 110},
                {"PAY_KPP", fvtNon, 110},
                {"REC_ACCOUNT", fvtNon, 110},
                {"REC_CORACCOUNT", fvtNon, 110},
                {"REC_BIC", fvtNon, 110},
                {"REC_NAME", fvtNon, 110},
                {"REC_TAXCODE", fvtNon, 110},
                {"REC_KPP", fvtNon, 110},
                {"DESCRIPTION", fvtNon, 110},
                {"REMARK", fvtNon, 110},
                {"CREATE_USER", fvtNon, 110, false},
                {"RESTORE_USER", fvtNon, 110, false}});
    DBGridDoc->SetFrozenCols(1);
    DBGridDoc->SetFooterRowCount(1);
    DBGridDoc->OnBookmarkCheckEvents = [this](TDBGridEh&) { return DBGridDocBookmarkCheckEvents(); };
    // The colour is worked out for record rec, which need not be the current one, so the values
    // are read by record number. The order of the tests matters: a restored order in status 10 is
    // maroon, not navy, because EXCH_RESTORE is looked at first.
    DBGridDoc->OnGetCellColor = [this](uint32_t rec, const QString&) {
        if (RecordInt(CDSDoc, "EXCH_RESTORE", rec) >= 1) return QColor(128, 0, 0);
        const int64_t status = RecordInt(CDSDoc, "DISPSTATUS_ID", rec);
        if (status == 10) return QColor(Qt::darkBlue);
        if (status == 7 || status == 11) return QColor(Qt::blue);
        if (RecordInt(CDSDoc, "DOCUMENT_ID", rec) > 0) return QColor(Qt::darkGreen);
        return QColor();
    };
    DBGridDoc->SetDataSet(&CDSDoc);
}

// Tells whether the current order of CDSDoc may be marked. It refuses an order that was already
// restored, one with a live child document, and one of class 13 in status 7 or 10. For example, an
// unrestored order of class 13 in status 16 can be marked while it has no live child, and no
// longer once it has one and the list is reloaded.
bool TFmPlatPorArhiv::DBGridDocBookmarkCheckEvents() const {
    const auto v = [&](const char* f) { return CurrentInt(CDSDoc, f); };
    if (v("EXCH_RESTORE") != 0) return false;
    // DoSQL_Arhiv fills DOCUMENT_ID just for orders in status 16, so this test does not affect the
    // other statuses.
    if (v("DOCUMENT_ID") > 0) return false;
    const int64_t status = v("DISPSTATUS_ID");
    if (v("DOCUMENTCLASS_ID") == 13 && (status == 7 || status == 10)) return false;
    return true;
}

// ------------------------------------------------------------------ refresh

void TFmPlatPorArhiv::DoRefresh(QObject* sender) {
    located("aRefreshExecute", [&] {
        TCanCloseGuard guard(*this);
        TFmPlatPor::DoRefresh(sender);
        // The menu lists scripts of the current format, so it is rebuilt on each refresh.
        FillArhivScriptMenu();
        // After a new choice in ComboBox or a new date the marks would name packets of the
        // previous list. A refresh from another sender, or with a null one, keeps them.
        if (sender && (sender == ComboBox || sender == Data)) DBGridList->BookmarkUnCheckAll();

        qimlib::TQueryBuild build;

        qimlib::TRunQuery& q = *build;
        // Gives one row per budget and packet. Count skips nulls, so each Case yields Null for the
        // orders it leaves out. Restored orders are kept out of the first three groups and counted
        // in the fourth. Take a packet with 100 in status 10, 50 in status 7 and a restored 30 in
        // status 10: the whole is 3 orders for 180, PCount1 is 1 for 100, PCount2 is 1 for 50 and
        // PCount4 is 1 for 30.
        QString sql = QStringLiteral(
            "Select E.Exch_Packet, P.Budget_Id, Count(E.Exch_DocumentRef) Exch_Count, Sum(P.Amount) Exch_Amount,Count(Case When "
            "P.DispStatus_Id = 10 And E.Exch_Restore = 0 Then P.Id Else Null End) PCount1, Coalesce(Sum(Case When "
            "P.DispStatus_Id = 10 And E.Exch_Restore = 0 Then P.Amount Else 0 End), 0)  PAmount1, Count(Case When "
            "P.DispStatus_Id = 7 And E.Exch_Restore = 0 Then P.Id Else Null End)  PCount2, Coalesce(Sum(Case When "
            "P.DispStatus_Id = 7 And E.Exch_Restore = 0 Then P.Amount Else 0 End), 0)  PAmount2, Count(P3.Id) PCount3, "
            "Coalesce(Sum(Coalesce(P3.Amount, 0)), 0) PAmount3, Count(Case When E.Exch_Restore = 0 Then Null Else "
            "Coalesce(P.Id, 0) End) PCount4, Coalesce(Sum(Case When E.Exch_Restore = 0 Then 0 Else Coalesce(P.Amount, "
            "0) End), 0) PAmount4");
        sql += QStringLiteral(", ") + ArchivePacketKeySql() +
               QStringLiteral(" Exch_PacketKey From Exch_Document E Left Join PayOrder P On P.Id = E.Exch_DocumentRef And "
            "P.DocumentClass_Id = E.Exch_ClassRef");
        joinTheUsersOrders(q, sql, FRightBudgetsAll, FRightOrgAccountsAll);
        // P3 is the same order joined a second time, and found just when it is unrestored, in
        // status 16 and has a live child document. Its columns are null otherwise, so Count(P3.Id)
        // passes over it. Exists keeps an order with several children from being counted and
        // summed several times.
        sql += QStringLiteral(" Left Join PayOrder P3 On P3.Id = E.Exch_DocumentRef And P3.DocumentClass_Id = "
                              "E.Exch_ClassRef And E.Exch_Restore = 0 And P3.DispStatus_Id = 16 And Exists(Select "
                              "Null From Document D Where D.Parent_Id = P3.Document_Id And D.DispStatus_Id > -1)");
        QString budget;
        // Called after the joins because it is handed q as well: the parameters must follow the
        // text, with the users first, then the budget condition, the class, the format and the
        // date.
        QuerySQL_CfgFilterBudget(q, budget);
        sql += QStringLiteral(" Where ") + budget + QStringLiteral(" And E.Exch_ClassRef In (?)");
        q.addInt(13);
        sql += QStringLiteral(" And E.Exch_Name = ? And E.Exch_Date = ?");
        q.addStr(FFormatId);
        q.addDate(WindowDate());
        // Having drops packets whose sum is zero, and also those where no order was found: their
        // sum is null, and a null comparison does not pass.
        sql += QStringLiteral(" Group By E.Exch_Name, P.Budget_Id, E.Exch_Packet Having Sum(P.Amount) > 0");

        ReloadPackets(*this, [&] { q.Run(CDSList, sql, true); });
    });
}

// Builds the query for the orders of the chosen packets and adds its parameters to q. The
// parameters go in as the question marks stand in the text: the 16 of the select list first, then
// the users, the budget, the date and name, the class 13 and the packet keys. With outgoing orders
// switched off it returns an empty string and leaves q untouched, so the caller has to expect
// empty text.
QString TFmPlatPorArhiv::DoSQL_Arhiv(qimlib::TRunQuery& q, const QStringList* markedPackets, bool currentPacket) const {
    return located("DoSQL_Arhiv", [&] {
        if (!FParams.FOutgoingPayOrders) return QString();
        // The live child document is read by a subquery: a join would repeat
        // an order once per child document.
        q.addInt(16);
        QString sql = QStringLiteral(
            "Select E.Exch_Packet, E.Exch_Number, P.Id, P.Version, P.Doc_Date, P.Doc_Number, P.Amount, P.Pay_Code, "
            "P.DocumentClass_Id , P.DispStatus_Id, P.ExtStatus_Id, (Select Min(D.Id) From Document D Where "
            "D.Parent_Id = P.Document_Id And D.DispStatus_Id > -1 And P.DispStatus_Id = ?) Document_Id, "
            "E.Exch_Restore, P.Pay_Account, "
            "P.Pay_CorAccount, P.Pay_Bic, P.Pay_Name, P.Pay_TaxCode, Cast(P.Pay_Kpp As VarChar(9)) Pay_Kpp, "
            "P.Rec_Account, P.Rec_CorAccount, P.Rec_Bic, P.Rec_Name, P.Rec_TaxCode, P.Rec_Kpp, P.Description, "
            "Cast(P.DispStatus_Id As VarChar(5)) || ' - ' || DS.Caption DispStatus, Cast(P.ExtStatus_Id As "
            "VarChar(5)) || ' - ' || ES.Caption ExtStatus, P.Remark, {_SELECT_SYSUSER_REALNAME,E.Exch_Create_UserRef} "
            "Create_User, {_SELECT_SYSUSER_REALNAME,E.Exch_Restore_UserRef} Restore_User, P.Budget_Id");
        // ArchiveKeysSelect has to bring its own leading comma, since it follows P.Budget_Id
        // directly. DoRefresh, by contrast, writes the comma itself before ArchivePacketKeySql.
        sql += ArchiveKeysSelect() + QStringLiteral(" From Exch_Document E Left Join PayOrder P On P.Id = "
                                                    "E.Exch_DocumentRef And P.DocumentClass_Id = E.Exch_ClassRef");
        joinTheUsersOrders(q, sql, FRightBudgetsAll, FRightOrgAccountsAll);
        // Left joins, so an order whose status has no caption row still appears, with an empty
        // status text.
        sql += QStringLiteral(" Left Join DispStatus DS On DS.Id = P.DispStatus_Id Left Join ExtStatus ES On ES.Id = "
                              "P.ExtStatus_Id");
        QString budget;
        // The two conditions are built in the order in which they are put into Where below.
        // Swapping just the calls or just the text would bind values to the wrong question marks.
        QuerySQL_FilterBudgetID(q, QString(), QString(), budget);
        QString name;
        QuerySQL_ExchDateName(q, name, WindowDate());
        sql += QStringLiteral(" Where ") + budget + QStringLiteral(" and ") + name +
               QStringLiteral(" And E.Exch_ClassRef = ?");
        q.addInt(13);
        // packets by budget and number: another budget's packet of the number is another packet
        const rtl::Variant current(CDSList.FieldByName(QStringLiteral("EXCH_PACKETKEY"))->AsString());
        // The condition compares the same key expression that DoRefresh selects as Exch_PacketKey,
        // so the marks taken from DBGridList match it as text. The current packet is passed as a
        // null pointer when the marks decide.
        sql += q.SubSQLQueryParamBoormarkList(QStringLiteral(" And (%s)"), ArchivePacketKeySql(), markedPackets,
                                              currentPacket ? &current : nullptr);
        return sql;
    });
}

void TFmPlatPorArhiv::DBGridListBookmarkChangeEvents(int kind) {
    located("DBGridListBookmarkChangeEvents", [&] {
        if (!FParams.FOutgoingPayOrders) return;
        // The link does the work; kind is handed on as the grid reported it.
        FLink.OnListMarks(kind);
    });
}

// ------------------------------------------------------------------ restore

QString TFmPlatPorArhiv::RestoreJob() {
    // The exchange:: prefix is needed: inside the class the plain name would find this method,
    // which hides the free function of the same name.
    return exchange::RestoreJob(CDSDoc, DBGridDoc->Bookmark(), QStringLiteral("EXCH_MARK"), ProgressBar, FFormatId,
                                WindowDate());
}

void TFmPlatPorArhiv::DoActionExecute(QObject* /*sender*/) {
    located("aExecuteExecute", [&] {
        TCanCloseGuard guard(*this);
        // The jump to the unload window happens only when the restore reports true; otherwise the
        // user stays in the archive with his marks at hand.
        if (RunArchiveRestore(*this, CDSDoc, *DBGridDoc, *DBGridList, QStringLiteral("EXCH_MARK"))) JumpToUnload();
    });
}

void TFmPlatPorArhiv::JumpToUnload() { JumpToUnloadWindow(*this, QStringLiteral("FmPlatPorUnload")); }

// ----------------------------------------------------------- archive scripts

void TFmPlatPorArhiv::FillArhivScriptMenu() {
    // Takes out the scripts and the separator of the previous fill and leaves the last action, the
    // grid's own. The list is a copy made beforehand, so removing actions does not shift the
    // indexes.
    const QList<QAction*> items = PopupMenu->actions();
    for (int i = 0; i + 1 < items.size(); ++i) {
        PopupMenu->removeAction(items[i]);
        // deleteLater puts the deletion off until control is back in the event loop, so an action
        // is not destroyed while its own signal is still being handled.
        items[i]->deleteLater();
    }
    const QString folder = rtl::NormalizePath(zembo::DirConfig);
    // With no usable folder the menu is left with the grid's own item, as the old scripts are
    // already gone.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
    QDirIterator it(folder, {QStringLiteral("*.cfg")}, QDir::Files | QDir::Hidden | QDir::System);
    QStringList files;
    while (it.hasNext()) files.append(it.next());
    // QDirIterator promises no order, so the names are sorted to give the same menu at each
    // refresh.
    files.sort();
    for (const QString& file : files) {
        rtl::TStringList values;
        qimexch::GlobalGetConfigFromFile(file, values);
        // A file is offered only if both its kind and its format match; configurations for other
        // windows or formats in the same folder are passed over.
        if (values.Values(QStringLiteral("Идентификатор конфигурации")) != kinds::PlatPorArhivScript ||
            values.Values(QStringLiteral("Идентификатор формата")) != FFormatId)
            continue;
        auto* item = new QAction(values.Values(QStringLiteral("Наименование конфигурации")), PopupMenu);
        item->setToolTip(file);
        // The path is captured by value, since the loop variable is gone by the time the item is
        // clicked. Errors are shown here because they must not leave the slot.
        connect(item, &QAction::triggered, this, [this, file] {
            try {
                MenuItemClickExecute(file);
            } catch (...) { zembo::ShowException(rtl::CurrentExceptionText()); }
        });
        const QList<QAction*> now = PopupMenu->actions();
        // Each item goes in front of the ones before it, so the menu runs against the file order:
        // a.cfg and then b.cfg give b, a and the grid's item.
        PopupMenu->insertAction(now.isEmpty() ? nullptr : now.first(), item);
    }
    const QList<QAction*> now = PopupMenu->actions();
    // The separator is added only when a script was found. It counts as an action, so the next
    // fill removes it along with the scripts.
    if (now.size() > 1) PopupMenu->insertSeparator(now.last());
}

// Runs the function that a configuration file names, in the module that the file names, and hands
// it an XML document with the window's format and date, the configuration and the marked orders.
void TFmPlatPorArhiv::MenuItemClickExecute(const QString& configFile) {
    rtl::TStringList values;
    // The check comes before the file is read, because its contents decide which module and
    // function will run.
    rtl::CheckCodeFileTrusted(configFile, QStringLiteral("Файл конфигурации"));
    qimexch::GlobalGetConfigFromFile(configFile, values);
    const QString module =
        zembo::GetFullPath(configFile, values.Values(QStringLiteral("Исполняемый модуль")).trimmed());
    const QString function = values.Values(QStringLiteral("Функция")).trimmed();
    // Tested ahead of the check and the load, so that a wrong path in the configuration gets a
    // message with the module's name.
    if (!QFileInfo::exists(module)) throw rtl::Exception(QStringLiteral("Не найден исполняемый модуль: ") + rtl::VisibleFileName(module));
    rtl::CheckCodeFileTrusted(module, QStringLiteral("Исполняемый модуль"));
    zembo::BusyScope busy;
    // The walk through CDSDoc below would otherwise make the grids follow each step.
    CDSDoc.DisableControls();
    // The destructor also runs when the load or the script throws, so the controls do not stay
    // disabled and the progress bar goes back to zero.
    struct Restore {
        TFmPlatPorArhiv& w;
        ~Restore() {
            if (w.ProgressBar) w.ProgressBar->setValue(0);
            w.CDSDoc.EnableControls();
        }
    } restore{*this};
    brisca::fsScriptLoadFromFile(module);
    // The function is looked up before the document is built, so a wrong name stops the run early
    // and with a clear message.
    if (!brisca::fsScript()->FindLocal(function))
        throw rtl::Exception(QStringLiteral("В исполняемом модуле: ") + module +
                             QStringLiteral(" не найдена функция: ") + function);
    xmldom::Document doc;
    xmldom::Node root = doc.createElement(QStringLiteral("EXCHQUERY"));
    doc.appendChild(root);
    root.setAttribute(QStringLiteral("EXCH_NAME"), FFormatId);
    // The date is passed twice in two layouts: year first in EXCH_DATE, day first in DATE.
    root.setAttribute(QStringLiteral("EXCH_DATE"), rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd"), WindowDate()));
    root.setAttribute(QStringLiteral("INI_FILE"), configFile);
    // The whole configuration travels as one comma text, so the script can also read settings that
    // this method does not use.
    root.setAttribute(QStringLiteral("CONFIG"), values.CommaText());
    root.setAttribute(QStringLiteral("DATE"), rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy"), WindowDate()));
    // a row for each marked document, named by its budget, packet and number
    const QStringList& marks = DBGridDoc->Bookmark();
    // A set, because the loop looks up every loaded row, and searching the list each time would
    // grow with the number of marks.
    const QSet<QString> marked(marks.begin(), marks.end());
    DBGridDoc->SavePosition();
    // Rows follow the order of the dataset, not that of marking, and a mark whose order is not
    // loaded gives no row. The walk leaves the cursor at the end, hence the saved position.
    for (CDSDoc.First(); !CDSDoc.Eof(); CDSDoc.Next()) {
        if (!marked.contains(CDSDoc.FieldByName(QStringLiteral("EXCH_MARK"))->AsString())) continue;
        xmldom::Node row = doc.createElement(QStringLiteral("ROW"));
        row.setAttribute(QStringLiteral("EXCH_BUDGET"), CDSDoc.FieldByName(QStringLiteral("BUDGET_ID"))->AsString());
        row.setAttribute(QStringLiteral("EXCH_PACKET"), CDSDoc.FieldByName(QStringLiteral("EXCH_PACKET"))->AsString());
        row.setAttribute(QStringLiteral("EXCH_NUMBER"), CDSDoc.FieldByName(QStringLiteral("EXCH_NUMBER"))->AsString());
        // This is the payment order's own id, not DOCUMENT_ID, which is its child document.
        row.setAttribute(QStringLiteral("EXCH_DOCUMENTREF"), CDSDoc.FieldByName(QStringLiteral("ID"))->AsString());
        row.setAttribute(QStringLiteral("EXCH_CLASSREF"),
                         CDSDoc.FieldByName(QStringLiteral("DOCUMENTCLASS_ID"))->AsString());
        root.appendChild(row);
    }
    DBGridDoc->RestorePosition();
    const QString saved = FScriptFile;
    // FScriptFile points to the module only during the call; Back puts the former value back on a
    // normal return and on an exception alike.
    FScriptFile = module;
    struct Back {
        QString& f;
        QString v;
        ~Back() { f = v; }
    } back{FScriptFile, saved};
    CallScriptFunction(function, doc, true);
}

void TFmPlatPorArhiv::ApplicationEventsMessage() {
    // The base step runs first, so the state of the two grids set here is the one that stays.
    TFmPlatPor::ApplicationEventsMessage();
    EnableDocGrids(*this, {DBGridList, DBGridDoc}, DBGridDoc);
}

} // namespace exchange
