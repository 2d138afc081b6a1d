/*
 * Unloads marked documents of eight kinds as packets, with the differences between the kinds kept
 * in a table that kindOf builds. Execute routes the marked keys to server tables, reads their
 * grouping columns in one sorted statement and passes the rows to DoPortions. For a packet,
 * DoPacketFetch reads the full rows, DoPacketRecheck drops documents that have gone since, and
 * DoPacketRows numbers the rest and copies them with their child rows into the packet. These three
 * share the TPacket, whose Fetched rows come from the reply documents held in Replies.
 * ExecuteDocTypeUnload sets a run up from a window's grids and configuration.
 */
#include "exchange/engine/Un_DocTypeUnload.h"

#include "QimLib/Kandri.h"
#include "cds/ClientDataSet.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/engine/Fm_Custom.h"
#include "exchange/engine/Un_EngineCommon.h"
#include "rtl/Exception.h"
#include "support/Un_Tools.h"
#include "uikit/DBGridEh.h"

#include <QSet>

namespace exchange {

namespace {

// Child rows of a packet row.
enum class TChildren {
    None,
    PayDetailSums,  // aggregated destination, then source lines of the notice
    PayDetailLines, // the notice's line rows
    TGOperLines,    // the operation's lines
    Title,          // the documents of a title, or the document itself
    Registry,       // the registry's schedules, each with its title rule
};

// The code replacement of a table's grouping head: the first occurrence of
// Pattern becomes WithAccount when the payer code comes from the account,
// else Without (nothing when Without is empty).
struct TCodeReplace {
    // Searched for in the finished head text, so it takes effect only when the configured sort
    // order names this column.
    QString Pattern;
    QString WithAccount;
    // Leaving this empty keeps the plain column in the head, as orgCode does.
    QString Without;
    // When false, a sort order spelled "p.org_code" matches the pattern "P.Org_Code" as well.
    bool ExactCase = false;
};

// One server table that a kind reads from. Its position in TDocKind::Tables is the index that
// counters, IN lists, ids and fetched rows are kept under, so the order of the tables matters.
struct TDocTable {
    QString Name;
    QList<int> Classes; // routed here; empty: every class not routed elsewhere
    // Has to end in "Where " or "And ", because GroupStatement puts the IN list straight after it.
    QString Where;      // of the grouping statement
    TCodeReplace Replace;
    // The text must end in "Where " or "And ": DoPacketFetch appends the DispStatus_Id condition
    // and the IN list to it without adding a keyword.
    std::function<QString(bool payCodeAccount)> FullRow; // up to the IN list
    TChildren Children = TChildren::None;
};

// A grouping the user can switch on. Caption is also the name of the configuration parameter that
// ExecuteDocTypeUnload looks up, so rewording it detaches the setting from the grouping. Attribute
// is the column of the group rows whose values are compared.
struct TGroupingDef {
    QString Caption;
    QString Attribute;
    QString Word;
};

} // namespace

// What sets one kind of unload apart. The run branches on these fields, so a new kind is mainly a
// new entry in kindOf. The kind itself is tested only for the developer log in Execute and, in
// ExecuteDocTypeUnload, for the confirmed count and the RunMethod wrapper.
struct TDocKind {
    QString Unit, Handler, UnloadWindow, ArhivWindow;
    bool DocumentGrid = false; // marks on the document grid (else the list grid)
    QString KeyField;          // of the marked dataset
    // Used only to find the marked documents. It must be the server column that holds the same
    // values as KeyField; the packet's full rows are later read by P.Id whatever stands here.
    QString InColumn;          // of the grouping statement's IN list
    QList<int> Taken;          // classes the scan takes; empty: all
    // Makes Takes refuse group rows whose class is not in Taken. Without it Taken limits only the
    // scan of the marked rows.
    bool WalkSkipsUntaken = false;
    bool ScanProgressPerRecord = false; // the scan bar counts every record (else marked ones)
    // When set, the run stops unless the grouping reply has exactly as many rows as there are
    // marks. When not set, a shortfall is counted as documents gone and the run goes on.
    bool CountCheck = true;
    bool Cancellation = false; // version, amount and per-row progress; its own head
    std::vector<TGroupingDef> Groupings;
    std::vector<TDocTable> Tables;
};

namespace {

// Keeps documents without a title and those that are their own title, so a document belonging to
// another title is not unloaded on its own. With Title_Id 10, document 10 passes and document 11
// does not; document 20 with no Title_Id passes. The open "And " expects a further condition.
const QString kTitleWhere = QStringLiteral(" Where Coalesce(P.Title_Id, P.Id) = P.Id And ");
const QString kWhere = QStringLiteral(" Where ");
// Yields characters 6 to 10 of an account: the inner Substr takes ten characters from the sixth
// on, the outer one the first five of those. "12345ABCDE67890" gives "ABCDE".
const QString kFromAccount = QStringLiteral("Substr(Substr(P.%1, 6, 10), 1, 5) || ''");

QString fromAccount(const QString& column) { return kFromAccount.arg(column); }

// The replacement shared by the PayDetail kinds. Its third member is empty, so without the account
// setting P.Org_Code stays in the head as it is.
TCodeReplace orgCode() {
    return {QStringLiteral("P.Org_Code"),
            fromAccount(QStringLiteral("Org_Account")) + QStringLiteral(" Org_Code"),
            {},
            false};
}

// "Select P.*" with the codes taken from the accounts when asked.
std::function<QString(bool)> payDetailRows(bool adminCode, const QString& where) {
    // Captures by value, because the returned function lives on in the static table long after the
    // arguments are gone.
    return [adminCode, where](bool account) {
        QString s = QStringLiteral("Select P.*");
        if (account) {
            s += QStringLiteral(", ") + fromAccount(QStringLiteral("Org_Account")) + QStringLiteral(" As Org_Code");
            // Only the kinds that can group by ADMIN_CODE ask for this second code;
            // PayDetailLineAubu passes false and gets Org_Code alone.
            if (adminCode)
                s += QStringLiteral(", ") + fromAccount(QStringLiteral("Admin_Account")) +
                     QStringLiteral(" As Admin_Code");
        }
        return s + QStringLiteral(" From PayDetail P") + where;
    };
}

// For tables whose full-row statement does not depend on where the payer code comes from; the flag
// is accepted and ignored.
std::function<QString(bool)> fixedRows(const QString& text) {
    return [text](bool) { return text; };
}

// Left joins, so a document without a ground or a payment type still comes back, with those names
// null. An inner join would drop it, and it would then look deleted.
const QString kGroundAndType = QStringLiteral(" Left Join PayGround G On (G.Id = P.Ground_Id)"
                                              " Left Join PayType T On (T.Id = P.PayType_Id)");

// The order is part of the contract: the on/off flags in the source's Groupings are matched to
// these entries by index, and GroupingCaptions hands the captions out in the same order.
const std::vector<TGroupingDef> kNoticeGroupings = {
    {QStringLiteral("Группировать порции по коду организации ПБС"), QStringLiteral("ORG_CODE"),
     QStringLiteral("коду организации ПБС")},
    {QStringLiteral("Группировать порции по коду по ФО\\Администратор"), QStringLiteral("ADMIN_CODE"),
     QStringLiteral("коду ФО\\Администратор")},
    {QStringLiteral("Группировать порции по коду ТОФК"), QStringLiteral("ADMIN_OFK_CODE"), QStringLiteral("коду ТОФК")},
};
const TGroupingDef kByInstitution = {QStringLiteral("Группировать порции по коду Учреждения"),
                                     QStringLiteral("ORG_CODE"), QStringLiteral("коду Учреждения")};
const TGroupingDef kByClass = {QStringLiteral("Группировать порции по классам"), QStringLiteral("DOCUMENTCLASS_ID"),
                               QStringLiteral("классам")};

// Returns the description of a kind. The table is built on the first call and never changes
// afterwards, so the references stay valid for the whole run of the program and a TDocTypeUnload
// can keep one.
const TDocKind& kindOf(TDocUnloadKind kind) {
    static const std::vector<TDocKind> kinds = [] {
        // One slot for each enum value, filled by index below. A further kind needs a larger size
        // here as well as its own block, or kindOf would read past the end.
        std::vector<TDocKind> k(8);
        // Key settings for the kinds whose marked rows are identified by ID. The other kinds are
        // marked by DOCUMENT_ID and set both columns themselves, since the two must change
        // together.
        const auto listKind = [](TDocKind& d) {
            d.KeyField = QStringLiteral("ID");
            d.InColumn = QStringLiteral("P.Id");
        };
        {
            TDocKind& d = k[size_t(TDocUnloadKind::PayDetail)];
            d.Unit = QStringLiteral("Un_PayDetailUnLoad");
            d.Handler = QStringLiteral("TActionPayDetailUnLoad");
            d.UnloadWindow = QStringLiteral("FmPayDetailUnLoad");
            d.ArhivWindow = QStringLiteral("FmPayDetailArhiv");
            listKind(d);
            d.ScanProgressPerRecord = true;
            d.Groupings = kNoticeGroupings;
            d.Tables = {{QStringLiteral("PayDetail"),
                         {},
                         kTitleWhere,
                         orgCode(),
                         payDetailRows(true, kTitleWhere),
                         TChildren::PayDetailSums}};
        }
        {
            TDocKind& d = k[size_t(TDocUnloadKind::PayDetailLine)];
            d.Unit = QStringLiteral("Un_PayDetailLineUnLoad");
            d.Handler = QStringLiteral("TActionPayDetailLineUnLoad");
            d.UnloadWindow = QStringLiteral("FmPayDetailLineUnLoad");
            d.ArhivWindow = QStringLiteral("FmPayDetailLineArhiv");
            listKind(d);
            d.ScanProgressPerRecord = true;
            d.Groupings = kNoticeGroupings;
            d.Tables = {{QStringLiteral("PayDetail"),
                         {},
                         kWhere,
                         orgCode(),
                         payDetailRows(true, kWhere),
                         TChildren::PayDetailLines}};
        }
        {
            TDocKind& d = k[size_t(TDocUnloadKind::PayDetailLineAubu)];
            d.Unit = QStringLiteral("Un_PayDetailLineAubuUnLoad");
            d.Handler = QStringLiteral("TActionPayDetailLineAubuUnLoad");
            d.UnloadWindow = QStringLiteral("FmPayDetailLineAubuUnLoad");
            d.ArhivWindow = QStringLiteral("FmPayDetailLineAubuArhiv");
            listKind(d);
            d.ScanProgressPerRecord = true;
            d.Groupings = {kByInstitution,
                           {QStringLiteral("Группировать порции по коду ТОФК"), QStringLiteral("ORG_OFK_CODE"),
                            QStringLiteral("коду ТОФК")}};
            d.Tables = {{QStringLiteral("PayDetail"),
                         {},
                         kWhere,
                         orgCode(),
                         payDetailRows(false, kWhere),
                         TChildren::PayDetailLines}};
        }
        {
            TDocKind& d = k[size_t(TDocUnloadKind::TargetGrantOper)];
            d.Unit = QStringLiteral("Un_TargetGrantOperUnload");
            d.Handler = QStringLiteral("TActionTargetGrantOperUnLoad");
            d.UnloadWindow = QStringLiteral("FmTargetGrantOperUnload");
            d.ArhivWindow = QStringLiteral("FmTargetGrantOperArhiv");
            listKind(d);
            d.ScanProgressPerRecord = true;
            d.Groupings = {kByInstitution};
            // The organization's code is taken for the operation's own budget, falling back to the
            // organization's name. The alias Org_Code puts it in the full rows under the name that
            // the institution grouping uses.
            d.Tables = {{QStringLiteral("TargetGrantOper"),
                         {},
                         kWhere,
                         {},
                         fixedRows(QStringLiteral("Select P.*, Coalesce(Ob.Code_Fk, O.Name) Org_Code From "
                                                  "TargetGrantOper P Left Join Org O on O.Id = P.Org_Id Left Join "
                                                  "OrgBudgetDet Ob on Ob.Org_Id = O.Id and Ob.Budget_Id = P.Budget_Id "
                                                  "Where ")),
                         TChildren::TGOperLines}};
        }
        {
            TDocKind& d = k[size_t(TDocUnloadKind::CancelReqOrder)];
            d.Unit = QStringLiteral("Un_CancelReqOrderUnload");
            d.Handler = QStringLiteral("TActionCancelReqOrderUnLoad");
            d.UnloadWindow = QStringLiteral("FmCancelReqOrderUnload");
            d.ArhivWindow = QStringLiteral("FmCancelReqOrderArhiv");
            listKind(d);
            d.DocumentGrid = true;
            // Turns on what only this kind does: versions remembered from the list, amounts summed
            // into the packet, and a progress step for each written row.
            d.Cancellation = true;
            d.Tables = {{QStringLiteral("CancelReqOrder"),
                         {},
                         kWhere,
                         {},
                         fixedRows(QStringLiteral("Select P.* From CancelReqOrder P Where ")),
                         TChildren::None}};
        }
        {
            TDocKind& d = k[size_t(TDocUnloadKind::AubucashRequest)];
            d.Unit = QStringLiteral("Un_AubucashRequestUnLoad");
            d.Handler = QStringLiteral("TActionAubucashRequestUnLoad");
            d.UnloadWindow = QStringLiteral("FmAubucashRequestUnLoad");
            d.ArhivWindow = QStringLiteral("FmAubucashRequestArhiv");
            d.KeyField = QStringLiteral("DOCUMENT_ID");
            d.InColumn = QStringLiteral("P.Document_Id");
            d.Taken = {194, 195};
            d.WalkSkipsUntaken = true;
            d.Groupings = {{QStringLiteral("Группировать порции по коду плательщика"), QStringLiteral("CLIENT_CODE"),
                            QStringLiteral("коду плательщика")}};
            // The ground and the payment type are selected under the aliases Ground_Id and
            // PayType_Id, so the statement asks for their names under the names of the id columns.
            d.Tables = {{QStringLiteral("AubucashRequest"),
                         {},
                         kTitleWhere,
                         {},
                         fixedRows(QStringLiteral("Select P.*, G.Name Ground_Id, T.Name PayType_Id From "
                                                  "AubucashRequest P") +
                                   kGroundAndType + kTitleWhere),
                         TChildren::Title}};
        }
        {
            TDocKind& d = k[size_t(TDocUnloadKind::ReturnOrder)];
            d.Unit = QStringLiteral("Un_ReturnOrderUnLoad");
            d.Handler = QStringLiteral("TActionReturnOrderUnLoad");
            d.UnloadWindow = QStringLiteral("FmReturnOrderUnLoad");
            d.ArhivWindow = QStringLiteral("FmReturnOrderArhiv");
            d.KeyField = QStringLiteral("DOCUMENT_ID");
            d.InColumn = QStringLiteral("P.Document_Id");
            // Class 43 goes to IncOrder and 75 to PayRequest; 80 is named by no table and so falls
            // to SrcOrder, whose class list is empty.
            d.Taken = {43, 80, 75};
            d.Groupings = {kByClass,
                           {QStringLiteral("Группировать по коду администратора/плательщика"),
                            QStringLiteral("ADMIN_CODE"), QStringLiteral("коду администратора")}};
            // Builds the full-row functions of the three order tables. With the account setting
            // on, the code cut from the account is added under the alias of that table's own code
            // column.
            const auto titled = [](const QString& table, const QString& select, const QString& codeColumn,
                                   const QString& codeAlias) {
                // Copies everything it uses, since the function is called long after this block
                // has ended.
                return [=](bool account) {
                    QString s = select;
                    if (account)
                        s += QStringLiteral(", ") + fromAccount(codeColumn) + QStringLiteral(" As ") + codeAlias;
                    // The ground and payment type joins are added for PayRequest alone, because
                    // only its select list refers to G and T.
                    return s + QStringLiteral(" From ") + table + QStringLiteral(" P") +
                           (table == QLatin1String("PayRequest") ? kGroundAndType : QString()) + kTitleWhere;
                };
            };
            // Each replacement gives its own source column the alias Admin_Code, so the branches
            // of the Union agree on that column and the ADMIN_CODE grouping works across the three
            // tables. The replacement happens only when the sort order names P.Admin_Code.
            d.Tables = {
                {QStringLiteral("IncOrder"),
                 {43},
                 kTitleWhere,
                 {QStringLiteral("P.Admin_Code"),
                  fromAccount(QStringLiteral("Pay_Account")) + QStringLiteral(" Admin_Code"),
                  QStringLiteral("P.Pay_Org_Code Admin_Code"), false},
                 titled(QStringLiteral("IncOrder"), QStringLiteral("Select P.* "), QStringLiteral("Pay_Account"),
                        QStringLiteral("Pay_Org_Code")),
                 TChildren::Title},
                {QStringLiteral("SrcOrder"),
                 {},
                 kTitleWhere,
                 {QStringLiteral("P.ADMIN_CODE"),
                  fromAccount(QStringLiteral("Admin_Account")) + QStringLiteral(" Admin_Code"),
                  QStringLiteral("P.Admin_Org_Code Admin_Code"), false},
                 titled(QStringLiteral("SrcOrder"), QStringLiteral("Select P.* "), QStringLiteral("Admin_Account"),
                        QStringLiteral("Admin_Org_Code")),
                 TChildren::Title},
                {QStringLiteral("PayRequest"),
                 {75},
                 kTitleWhere,
                 {QStringLiteral("P.ADMIN_CODE"),
                  fromAccount(QStringLiteral("Pay_Account")) + QStringLiteral(" Admin_Code"),
                  QStringLiteral("Cast(P.Pay_Code As VarChar(50)) Admin_Code"), false},
                 titled(QStringLiteral("PayRequest"), QStringLiteral("Select P.*, G.Name Ground_Id, T.Name PayType_Id"),
                        QStringLiteral("Pay_Account"), QStringLiteral("Pay_Code")),
                 TChildren::Title},
            };
        }
        {
            TDocKind& d = k[size_t(TDocUnloadKind::ExpSchedule)];
            d.Unit = QStringLiteral("Un_ExpScheduleUnload");
            d.Handler = QStringLiteral("TActionExpScheduleUnLoad");
            d.UnloadWindow = QStringLiteral("FmExpScheduleUnload");
            d.ArhivWindow = QStringLiteral("FmExpScheduleArhiv");
            d.DocumentGrid = true;
            d.KeyField = QStringLiteral("DOCUMENT_ID");
            d.InColumn = QStringLiteral("P.Document_Id");
            d.Taken = {148, 149};
            d.CountCheck = false;
            d.Groupings = {kByClass,
                           {QStringLiteral("Группировать порции по ГРБС/ГАИФДБ"), QStringLiteral("MAIN_ID"),
                            QStringLiteral("ГРБС/ГАИФДБ")}};
            // ExpSchedule must stay first: the child rows of a registry are built with table index
            // 0. Class 149 reaches ExpScheduleRegistry through its empty class list. The
            // registry's replacement is the same with and without the account setting, because its
            // column is always called MainOrg_Id and has to appear as Main_Id, as in the
            // schedules.
            d.Tables = {
                {QStringLiteral("ExpSchedule"),
                 {148},
                 kTitleWhere,
                 {},
                 fixedRows(QStringLiteral("Select P.* From ExpSchedule P") + kTitleWhere),
                 TChildren::Title},
                {QStringLiteral("ExpScheduleRegistry"),
                 {},
                 kWhere,
                 {QStringLiteral("P.Main_Id"), QStringLiteral("P.MainOrg_Id Main_Id"),
                  QStringLiteral("P.MainOrg_Id Main_Id"), true},
                 fixedRows(QStringLiteral("Select P.* From ExpScheduleRegistry P Where ")),
                 TChildren::Registry},
            };
        }
        return k;
    }();
    return kinds[size_t(kind)];
}

// Applies a table's replacement to the shared grouping head. With the account setting,
// "P.Budget_Id, P.Org_Code" becomes "P.Budget_Id, Substr(Substr(P.Org_Account, 6, 10), 1, 5) || ''
// Org_Code". A head without the pattern comes back unchanged, and later occurrences are left
// alone.
QString replaced(QString head, const TCodeReplace& r, bool account) {
    const QString& with = account ? r.WithAccount : r.Without;
    if (r.Pattern.isEmpty() || with.isEmpty()) return head;
    const int at = head.indexOf(r.Pattern, 0, r.ExactCase ? Qt::CaseSensitive : Qt::CaseInsensitive);
    if (at >= 0) head.replace(at, r.Pattern.size(), with);
    return head;
}

// The columns of a notice's payment lines; with a prefix they are the
// destination ("Dst") or source ("Src") columns of the notice itself.
const char* const kLineColumns[] = {
    "Anal_Kind",   "Fsd_Id",     "Fsi_Id",    "Fsr_Id",    "Kadmd_Code", "Kadmi_Code", "Kadmr_Code",
    "Kcsr_Code",   "Kdd_Code",   "Kde_Code",  "Kdf_Code",  "Kdi_Code",   "Kdr_Code",   "Kd_Code",
    "Kesd_Code",   "Kesi_Code",  "Kesr_Code", "Kfsr_Code", "Ki_Code",    "Kvr_Code",   "PurposeFulGrant_Id",
    "Rec_Account", "Rec_Acc_Id", "Rec_Id",    "Rec_Kpp",   "Rec_Name",   "Rec_Okato",  "Rec_TaxCode"};

// Builds the statement that sums a notice's lines by one side's columns, "Dst" or "Src". Lines
// that agree on the line number, these columns and the description become one row, and a group
// whose amounts cancel out is dropped by the Having clause. The id is needed twice, so callers
// must bind two parameters.
QString lineSumsStatement(const QString& prefix) {
    static const QStringList textColumns = {QStringLiteral("Rec_Account"), QStringLiteral("Rec_Kpp"),
                                            QStringLiteral("Rec_Name"),    QStringLiteral("Rec_Okato"),
                                            QStringLiteral("Rec_TaxCode"), QStringLiteral("Description")};
    // Holds the prefixed names used both in the select list and in Group By; the two must match,
    // or the server would refuse an ungrouped column.
    QStringList columns;
    QStringList conditions;
    // Tests whether a column is filled in: text against '' and anything else against 0. The lookup
    // in textColumns uses the name without its prefix, so "Rec_Kpp" is found for both sides.
    const auto condition = [&](const QString& column) {
        conditions.append(QStringLiteral("Coalesce(") + prefix + column +
                          (textColumns.contains(column) ? QStringLiteral(", '') <> ''") : QStringLiteral(", 0) <> 0")));
    };
    for (const char* c : kLineColumns) {
        columns.append(prefix + QString::fromLatin1(c));
        condition(QString::fromLatin1(c));
    }
    // Description is kept out of kLineColumns and added by hand in the three places it is needed.
    // The conditions are joined with Or, so a line counts for this side when at least one of its
    // columns is filled.
    condition(QStringLiteral("Description"));
    const QString list = columns.join(QStringLiteral(", "));
    return QStringLiteral("Select Coalesce(Line_Num, 1) Line_Num, ") + list + QStringLiteral(", Sum(Amount) Amount, ") +
           prefix +
           // each sum keyed by its first line (two groups may read alike);
           // the notice itself when it has no title, else the title's lines: each side by its own index
           QStringLiteral("Description, Min(Id) First_Line_Id From PayDetail Where ((Title_Id Is Null And Id = ?) Or (Title_Id = ? And "
                          "Id <> Title_Id)) And (") +
           conditions.join(QStringLiteral(" Or ")) + QStringLiteral(") Group By Coalesce(Line_Num, 1), ") + list +
           QStringLiteral(", ") + prefix + QStringLiteral("Description Having Sum(Amount) <> 0");
}

// The reply rows of a statement whose parameters (`uses` of them) are all one id, on the shared query.
std::vector<xmldom::Node> selectById(const QString& sql, const QString& id, xmldom::Document& keep, int uses = 1) {
    // The number of bound values has to equal the number of "?" in the statement. The reply is
    // handed back through keep so that the caller holds the document while it works with the rows;
    // a second call with the same keep replaces it, so the earlier rows must have been copied by
    // then.
    qimlib::TQueryBuild build;
    for (int i = 0; i < uses; ++i) (*build).addStr(id);
    keep = RunUnloadQuery(*build, sql);
    return ElementRows(keep.documentElement());
}

// A document's own rows (its lines, its parts), held to naming it in owner
// (when they carry it), each once.
std::vector<xmldom::Node> ownRows(std::vector<xmldom::Node> rows, const QString& owner, const QString& id) {
    CheckOwnRows(rows, owner, id, QStringLiteral("строк"));
    return rows;
}

// A document's sums by group, each once by its group's key (then taken off).
std::vector<xmldom::Node> ownSums(std::vector<xmldom::Node> rows, const QString& id) {
    CheckOwnRows(rows, QString(), id, QStringLiteral("строк"), kGroupKey);
    // Must come after the check, which tells the sums apart by this very key. Once it is gone, two
    // groups with equal texts can no longer be distinguished.
    DropGroupKeys(rows);
    return rows;
}

// Rows of a reply go in as copies: a node of another document is copied in.
void appendCopies(xmldom::Node parent, const std::vector<xmldom::Node>& rows) {
    for (const xmldom::Node& r : rows) parent.appendChild(r);
}

} // namespace

// ------------------------------------------------------------------ run

TDocTypeUnload::TDocTypeUnload(const TDocTypeUnloadSource& source, TUnloadHooks hooks)
    : TUnloadRun(source, std::move(hooks)), D(source), K(kindOf(source.Kind)) {
    FColumns = SplitSortOrder(S.SortOrder, {QStringLiteral("P")}, QStringLiteral("имена полей документа (P.<поле>)"));
    // A packet is numbered and named in its documents' budget, so it never
    // holds two budgets' documents: the budget is read for every document
    // and leads the order, whatever the configuration sorts and groups by.
    FColumns.removeIf([](const QString& c) {
        return c.compare(QLatin1String("P.BUDGET_ID"), Qt::CaseInsensitive) == 0 ||
               c.compare(QLatin1String("BUDGET_ID"), Qt::CaseInsensitive) == 0;
    });
    // The configured spellings of the column are removed first so that it is not selected twice. A
    // sort order of "P.Org_Code, P.BUDGET_ID" ends up as P.Budget_Id, P.Org_Code. It also means
    // FColumns is never empty.
    FColumns.prepend(QStringLiteral("P.Budget_Id"));
}

// A caller fills the source's Groupings with one flag for each caption, in this order.
QStringList TDocTypeUnload::GroupingCaptions(TDocUnloadKind kind) {
    QStringList out;
    for (const TGroupingDef& g : kindOf(kind).Groupings) out.append(g.Caption);
    return out;
}

// The marks in MarkedKeys have to be values of this column, since Execute compares them with it.
QString TDocTypeUnload::KeyField(TDocUnloadKind kind) { return kindOf(kind).KeyField; }

// Pairs each grouping with its switch. Missing flags count as off, so a shorter list in the source
// is accepted. The budget has to stay first: Execute switches on the front entry to split by
// budget.
std::vector<TUnloadGrouping> TDocTypeUnload::groupings() const {
    std::vector<TUnloadGrouping> out{{S.GroupByBudget, QStringLiteral("BUDGET_ID"), QStringLiteral("бюджетам")}};
    for (int i = 0; i < int(K.Groupings.size()); ++i)
        out.push_back({i < D.Groupings.size() && D.Groupings.at(i), K.Groupings[size_t(i)].Attribute,
                       K.Groupings[size_t(i)].Word});
    return out;
}

// Finds the table for a class. Text that is not a number reads as 0 and goes to the table with the
// empty class list. Callers use the result as an index without testing for -1, so a kind's tables
// must include one with an empty list, as each kind in kindOf does.
int TDocTypeUnload::tableOfClass(const QString& documentClass) const {
    const int cls = documentClass.toInt();
    int other = -1;
    for (int t = 0; t < int(K.Tables.size()); ++t) {
        if (K.Tables[size_t(t)].Classes.contains(cls)) return t;
        // Remembered but not returned yet, because a later table may name the class. For
        // ReturnOrder, class 75 passes SrcOrder here and is then claimed by PayRequest.
        if (K.Tables[size_t(t)].Classes.isEmpty()) other = t;
    }
    return other;
}

bool TDocTypeUnload::Takes(const TGroupRow& row) const {
    return !K.WalkSkipsUntaken || K.Taken.contains(row.Attr(QStringLiteral("DOCUMENTCLASS_ID")).toInt());
}

// Builds the select list shared by every table of the kind. Class and id are added when the sort
// columns' text lacks them, since DoPacketFetch needs DOCUMENTCLASS_ID to choose a table and ID to
// ask for the row. The constant at the end takes up the trailing comma.
QString TDocTypeUnload::groupHead() const {
    QString list = FColumns.join(QStringLiteral(", "));
    const QString lead = K.Cancellation ? QString() : QStringLiteral(" ");
    if (!list.isEmpty()) list += QStringLiteral(", ");
    if (!list.toUpper().contains(QLatin1String("DOCUMENTCLASS_ID")))
        list += lead + QStringLiteral("P.DocumentClass_Id,");
    if (!list.toUpper().contains(QLatin1String("P.ID"))) list += lead + QStringLiteral("P.Id,");
    return QStringLiteral("Select ") + list + QStringLiteral(" Null BlaBla");
}

// Joins one select for each table that has ids. The parameters appear in table order, then in id
// order, and Execute must bind them in exactly that sequence.
QString TDocTypeUnload::GroupStatement(const QStringList& inLists) const {
    const QString head = groupHead();
    QStringList parts;
    for (int t = 0; t < int(K.Tables.size()) && t < inLists.size(); ++t) {
        if (inLists.at(t).isEmpty()) continue;
        const TDocTable& table = K.Tables[size_t(t)];
        parts.append(replaced(head, table.Replace, S.PayCodeAccount) + QStringLiteral(" From ") + table.Name +
                     QStringLiteral(" P") + table.Where + inLists.at(t));
    }
    QString sql = parts.join(QStringLiteral(" Union "));
    QStringList positions;
    // Sorting goes by position because the replacements can give a column a different expression
    // in each table. Three sort columns give "Order By 1, 2, 3", which holds for the whole Union.
    for (int i = 0; i < FColumns.size(); ++i) positions.append(QString::number(i + 1));
    if (!positions.isEmpty()) sql += QStringLiteral(" Order By ") + positions.join(QStringLiteral(", "));
    return sql;
}

// Returns false at once when the user declines the document count, otherwise what DoPortions
// returns. Finding no marked document of a suitable class counts as success and is reported
// through FNothingToUnload.
bool TDocTypeUnload::Execute() {
    cds::TClientDataSet& ds = *S.DataSet;
    FNewPackets.clear();
    FDocumentsLeft = 0;
    FVersions.clear();
    // The versions are taken from the list as it was loaded, and appendRow writes them over those
    // of the freshly read rows.
    if (K.Cancellation)
        for (ds.First(); !ds.Eof(); ds.Next())
            FVersions.insert(ds.FieldByName(QStringLiteral("ID"))->AsString(),
                             ds.FieldByName(QStringLiteral("VERSION"))->AsString());

    // The grouping selection: one statement over every marked document.
    Status(QStringLiteral("Группировка данных по условиям ..."));
    std::vector<TTableRows> tables(K.Tables.size());
    for (TTableRows& t : tables) t.InList = QStringLiteral("(") + K.InColumn + QStringLiteral(" In(");
    std::vector<int> counters(K.Tables.size(), 0);
    // The class column may be absent. The class then reads as 0, which suits kinds with an empty
    // Taken but lets nothing through for the others.
    const cds::TField* classField = ds.FindField(QStringLiteral("DOCUMENTCLASS_ID"));
    int scanned = 0;
    // A document may stand on several rows of the list (a register on each of
    // its schedules' rows): it is asked for once.
    QSet<QString> routed;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        const QString key = ds.FieldByName(K.KeyField)->AsString();
        const QString cls = classField ? classField->AsString() : QString();
        const bool marked = S.MarkedKeys.contains(key);
        if (marked && (K.Taken.isEmpty() || K.Taken.contains(cls.toInt())) && !routed.contains(key)) {
            routed.insert(key);
            // A kind with a single table does not look at the class, so a missing or unexpected
            // one does no harm.
            const int t = K.Tables.size() == 1 ? 0 : tableOfClass(cls);
            zembo::AddInRefSqlField(counters[size_t(t)], tables[size_t(t)].InList, key, K.InColumn);
            // Recorded in the same order as the placeholders were added to the IN list, because
            // the binding below relies on it.
            tables[size_t(t)].Ids.append(key);
        }
        // A marked row counts for the bar even if its class is not taken or its key was already
        // routed.
        if ((marked || K.ScanProgressPerRecord) && H.Progress) H.Progress(++scanned);
        Pump();
    }
    QStringList inLists;
    for (TTableRows& t : tables) {
        zembo::EndInRefSql(t.InList);
        inLists.append(t.InList);
    }
    if (H.Progress) H.Progress(0);
    Status(QStringLiteral("Выбор сгруппированых данных из базы ..."));
    const bool anyId = std::any_of(tables.begin(), tables.end(), [](const TTableRows& t) { return !t.Ids.isEmpty(); });
    if (!anyId) { // no marked document of the type's classes
        FNothingToUnload = true;
        return true;
    }

    const bool developerLog = D.Kind == TDocUnloadKind::AubucashRequest && H.DebugInfo;
    if (developerLog)
        H.DebugInfo(QStringLiteral("Выгрузка \"Выгрузка заявок АУ/БУ на выплату средств (ЗВС), заявок АУ/БУ на "
                                   "получение наличных (ЗН)\""),
                    QString());
    TGroupRows rows;
    {
        qimlib::TQueryBuild build;
        // Follows the order of the Union's branches; a table without ids adds neither a branch nor
        // a value.
        for (const TTableRows& t : tables)
            for (const QString& id : t.Ids) (*build).addStr(id);
        rows.Append(RunUnloadQuery(*build, GroupStatement(inLists)).documentElement());
    }
    if (developerLog) {
        H.DebugInfo(QStringLiteral("    Выбрано записей.......... = %s."), QString::number(S.MarkedKeys.size()));
        H.DebugInfo(QStringLiteral("    Сгруппировано для выборки = %s."), QString::number(rows.Count()));
    }
    // Five marks and four returned rows stop the run here, before any packet is formed. Each mark
    // counts, including one whose class the scan did not take.
    if (K.CountCheck && rows.Count() != int(S.MarkedKeys.size()))
        throw rtl::Exception(QStringLiteral(
            "Не совпадает количество отсортированных записей с помеченными, обратитесь к разработчику программы"));
    // Without the count check the reply may hold nothing at all (the marked
    // documents left the server's list meanwhile): nothing can be unloaded.
    if (rows.IsEmpty())
        throw rtl::Exception(QStringLiteral("Помеченные документы не найдены на сервере, выгружать нечего"));
    // Documents deleted after the list was read are not returned: they are
    // said with those that vanish before their packet is written.
    int asked = 0;
    for (const TTableRows& t : tables) asked += int(t.Ids.size());
    // Arises only for a kind without the count check: ten documents asked for and eight rows
    // returned add two to the gone ones. With the check on, the reply cannot be shorter than the
    // list of distinct ids.
    if (rows.Count() < asked) FDocumentsGone += asked - rows.Count();
    // The sort check gets the groupings as configured; the budget is forced on only in the copy
    // used for splitting, since it leads the sort order in any case.
    DoCheckGroupSort({&rows, 0}, groupings());
    FNewPackets.clear();
    if (H.ConfirmDocCount && !H.ConfirmDocCount(S.ConfirmCount)) return false;
    // a packet is of one budget, whatever else groups it
    std::vector<TUnloadGrouping> split = groupings();
    split.front().On = true;
    return DoPortions(rows, split, false);
}

// Returns the number of rows found, which is below the portion's size when documents have
// vanished. Nothing is numbered or written to the packet here; the rows only wait in Fetched.
int TDocTypeUnload::DoPacketFetch(const std::vector<TGroupRow>& portion, TPacket& packet) {
    // Route the portion's documents to their tables.
    std::vector<TTableRows> tables(K.Tables.size());
    std::vector<int> counters(K.Tables.size(), 0);
    // Uses P.Id even for kinds marked by DOCUMENT_ID, because the group rows always bring the
    // document's ID along.
    for (TTableRows& t : tables) t.InList = QStringLiteral("(P.Id In(");
    for (const TGroupRow& g : portion) {
        const int t = tableOfClass(g.Attr(QStringLiteral("DOCUMENTCLASS_ID")));
        const QString id = g.Attr(QStringLiteral("ID"));
        zembo::AddInRefSql(counters[size_t(t)], tables[size_t(t)].InList, id);
        tables[size_t(t)].Ids.append(id);
    }
    // Full rows of every table first: the packet is numbered once, for all
    // its documents together.
    std::vector<xmldom::Document>& replies = packet.Replies;
    for (int t = 0; t < int(tables.size()); ++t) {
        TTableRows& table = tables[size_t(t)];
        zembo::EndInRefSql(table.InList);
        if (table.InList.isEmpty()) continue;
        qimlib::TRunQuery rowQuery;
        for (const QString& id : table.Ids) rowQuery.addStr(id);
        // A document deleted since the list was read (by its state, as the
        // program deletes, or outright) comes back without a row.
        replies.push_back(RunUnloadQuery(rowQuery, K.Tables[size_t(t)].FullRow(S.PayCodeAccount) +
                                                       QStringLiteral("Coalesce(P.DispStatus_Id, 0) <> -1 And ") +
                                                       table.InList));
        // Each row is a document asked for, once: an answer holding a row
        // twice or another document's row is not the answer (its file would
        // carry a document twice or one not taken).
        const QSet<QString> asked(table.Ids.begin(), table.Ids.end());
        // Kept separately for each table, so the same id in two tables, such as an IncOrder 7 and
        // a SrcOrder 7, is not taken for a duplicate.
        QSet<QString> seen;
        for (const xmldom::Node& r : ElementRows(replies.back().documentElement())) {
            TakeAskedRow(asked, seen, RowAttr(r, QStringLiteral("ID")));
            // The table index travels with the row, since the recheck and the child rows both
            // depend on it. Fetched is therefore ordered by table, then by the server's reply.
            packet.Fetched.emplace_back(t, r);
        }
    }
    return int(packet.Fetched.size());
}

// Asks the server again which of the fetched documents still exist and drops the others, keeping
// the order of the rest. Returns how many were dropped. Ids are looked up per table, because an id
// is meaningful only together with its table.
int TDocTypeUnload::DoPacketRecheck(TPacket& packet) {
    std::vector<QStringList> ids(K.Tables.size());
    for (const auto& [t, row] : packet.Fetched) ids[size_t(t)].append(RowAttr(row, QStringLiteral("ID")));
    std::vector<QSet<QString>> live(K.Tables.size());
    for (size_t t = 0; t < ids.size(); ++t)
        if (!ids[t].isEmpty()) live[t] = LiveIds(K.Tables[t].Name, ids[t]);
    const auto before = packet.Fetched.size();
    std::erase_if(packet.Fetched, [&](const std::pair<int, xmldom::Node>& f) {
        return !live[size_t(f.first)].contains(RowAttr(f.second, QStringLiteral("ID")));
    });
    return int(before - packet.Fetched.size());
}

void TDocTypeUnload::DoPacketRows(TPacket& packet) {
    if (packet.Fetched.empty()) return; // every document gone: no packet number is taken
    {
        std::vector<xmldom::Node> rows;
        rows.reserve(packet.Fetched.size());
        for (const auto& f : packet.Fetched) rows.push_back(f.second);
        // Gets the rows of all tables in one call, and before appendRow sets the numbers on each
        // copy.
        Allocate(rows);
    }
    for (const auto& [t, reply] : packet.Fetched) appendRow(t, reply, packet.Root);
    // Can be released now because the packet holds copies. The rows go before the replies they
    // belong to.
    packet.Fetched.clear();
    packet.Replies.clear();
}

void TDocTypeUnload::appendRow(int t, const xmldom::Node& reply, xmldom::Node root) {
    const TDocTable& table = K.Tables[size_t(t)];
    xmldom::Node row = root.appendChild(reply); // copied in from the reply
    const QString id = RowAttr(row, QStringLiteral("ID"));
    // Done before the numbers are set. A document that was not in the list keeps the version the
    // server returned.
    if (K.Cancellation) {
        const auto version = FVersions.constFind(id);
        if (version != FVersions.constEnd()) row.setAttribute(QStringLiteral("VERSION"), *version);
    }
    SetExchNumbers(row);
    if (K.Cancellation) {
        vPacketAmount = vPacketAmount + ParseRowMoney(RowAttr(row, QStringLiteral("AMOUNT")));
        StepMain();
        Pump();
    }
    xmldom::Document keep(nullptr);
    // Each case appends copies under the packet row, so keep may be reused or dropped once a case
    // is finished.
    switch (table.Children) {
    case TChildren::None:
        break;
    case TChildren::PayDetailSums:
        // The destination sums go in first and the source sums after them; each statement takes
        // the id twice.
        for (const QString& prefix : {QStringLiteral("Dst"), QStringLiteral("Src")})
            appendCopies(row, ownSums(selectById(lineSumsStatement(prefix), id, keep, 2), id));
        break;
    case TChildren::PayDetailLines:
        appendCopies(row, ownRows(selectById(QStringLiteral("Select * From PayDetailLine Where PayDetail_Id = ? Order "
                                                            "By Is_Source_Line Desc"),
                                             id, keep),
                                  QStringLiteral("PAYDETAIL_ID"), id));
        break;
    case TChildren::TGOperLines:
        appendCopies(row, ownRows(selectById(QStringLiteral("Select * From TGOperLine Where TGOper_Id = ?"), id, keep),
                                  QStringLiteral("TGOPER_ID"), id));
        break;
    case TChildren::Title:
        // The packet row is both the source of TITLE_ID and ID and the parent of the new rows.
        appendTitleChildren(t, row, row);
        break;
    case TChildren::Registry:
        for (const xmldom::Node& s :
             ownRows(selectById(QStringLiteral("Select E.* From ExpScheduleRegistry P Join RegisterDoc R On R.Master_Id "
                                               "= P.DOcument_Id Join ExpSchedule E On E.Document_Id  = R.Slave_Id Where "
                                               "Coalesce(E.Title_Id, E.Id) = E.Id And P.Id = ? Order By E.Id"),
                                id, keep),
                     QString(), id)) {
            xmldom::Node schedule = row.appendChild(s); // copied in from the reply
            // The copy is taken before it is attached, so it does not contain itself. The result
            // is a registry row holding the schedule, which holds its own copy, which in turn
            // holds the title's documents.
            xmldom::Node inner = schedule.appendChild(schedule.cloneNode(true));
            // Index 0 is ExpSchedule, the table the selected schedules come from; the index t of
            // the registry itself would query the wrong table.
            appendTitleChildren(0, s, inner);
        }
        break;
    }
}

// The title rule: a title's documents, or the single document itself.
void TDocTypeUnload::appendTitleChildren(int t, const xmldom::Node& row, xmldom::Node parent) {
    // A title 10 with documents 11 and 12 gets those two as children, its own row being excluded
    // by Title_Id <> Id. A document 20 without a title is read again and becomes its own single
    // child, so readers of the packet find the same nesting in both cases.
    const QString& name = K.Tables[size_t(t)].Name;
    const bool titled = !RowAttr(row, QStringLiteral("TITLE_ID")).isEmpty();
    const QString sql = QStringLiteral("Select P.* From ") + name +
                        (titled ? QStringLiteral(" P Where P.Title_Id <> P.Id And P.Title_Id = ?")
                                : QStringLiteral(" P Where P.Id = ?"));
    xmldom::Document keep(nullptr);
    const QString id = RowAttr(row, QStringLiteral("ID"));
    // The rows are checked against the column the query selected by: TITLE_ID for a title's
    // documents, ID for a single one.
    appendCopies(parent, ownRows(selectById(sql, id, keep), titled ? QStringLiteral("TITLE_ID") : QStringLiteral("ID"), id));
}

// ------------------------------------------------------- the window's run

bool ExecuteDocTypeUnload(TDocUnloadKind kind, TFmCustom& w) {
    // The choice of grid and dataset must go together, as the marks of one grid mean nothing in
    // the other's data.
    const TDocKind& k = kindOf(kind);
    const auto run = [&] {
        TWindowUnload u;
        u.Window = &w;
        u.DataSet = k.DocumentGrid ? w.FDocDataSet : w.FListDataSet;
        u.Grid = k.DocumentGrid ? w.FDocGrid : w.FListGrid;
        u.ArchiveWindow = k.ArhivWindow;
        u.Make = [&w, kind](TUnloadSource& common, const TUnloadHooks& hooks) {
            // The common part is copied in through the base class, after which only the members
            // particular to this unload remain to be set.
            TDocTypeUnloadSource src;
            static_cast<TUnloadSource&>(src) = common;
            src.Kind = kind;
            // A grouping is on only when its parameter is exactly "ДА"; any other value leaves it
            // off. The flags are appended in caption order, as groupings expects.
            for (const QString& caption : TDocTypeUnload::GroupingCaptions(kind))
                src.Groupings.append(w.ConfigParameter(caption) == QStringLiteral("ДА"));
            // Targeted subsidies confirm the count of the document grid's marks.
            if (kind == TDocUnloadKind::TargetGrantOper)
                src.ConfirmCount = w.FDocGrid ? int(w.FDocGrid->Bookmark().size()) : 0;
            return std::make_unique<TDocTypeUnload>(src, hooks);
        };
        return RunWindowUnload(u);
    };
    // Only the schedules run through RunMethod, under their unit and handler names; the other
    // kinds call the run directly.
    if (kind == TDocUnloadKind::ExpSchedule)
        return rtl::RunMethod(k.Unit, k.Handler, QStringLiteral("aExecuteExecute"), run);
    return run();
}

// Does nothing when no window of the kind's name is found or when the one found is not a
// TFmCustom, because the cast then gives null.
void ExecuteDocTypeUnloadAction(TDocUnloadKind kind) {
    if (auto* window = qobject_cast<TFmCustom*>(qimexch::FindForm(kindOf(kind).UnloadWindow)))
        ExecuteDocTypeUnload(kind, *window);
}

} // namespace exchange
