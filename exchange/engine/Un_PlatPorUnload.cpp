/*
 * Unloads the payment orders marked in a window. Execute walks the dataset twice: first to store
 * the version and explanation of the marked documents, then to ask the server for grouping rows in
 * chunks, which are sorted together and handed to DoPortions. The DoPacket overrides fetch a
 * portion's full rows, drop orders deleted since, and add exchange attributes, VAT text and
 * payment lines. The sort columns fixed in the constructor shape both the SQL and the client sort,
 * so these must stay in step. The stored document details must be filled and sorted before a
 * packet's rows are completed.
 */
#include "exchange/engine/Un_PlatPorUnload.h"
#include "exchange/engine/Un_EngineCommon.h"

#include "cds/ClientDataSet.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/engine/Fm_PlatPor.h"
#include "exchange/shell/Fm_QimExchange.h"
#include "scripthost/Fm_Compiler.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"
#include "uikit/Environment.h"
#include "xmldom/XmlInterop.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QProgressBar>
#include <QSet>
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "support/Un_Tools.h"
#include <algorithm>
#include <iterator>

#include <QRegularExpression>

namespace exchange {

namespace {

constexpr int kChunk = 801; // marked ids per grouping and per full-row statement

// Columns that order the rows only while their own grouping is on, once any
// of the four is on.
const QStringList kSortOnlyWhenGrouped = {QStringLiteral("P.BUDGET_ID"), QStringLiteral("P.PAY_CODE"),
                                          QStringLiteral("PAY_ACC.KEEPER_ID"), QStringLiteral("PAYROLL_ID")};

// Takes ten characters from position 6, then the first five of them, so account
// "12345678901234567890" gives "67890".
const QString kPayCodeFromAccount = QStringLiteral("Substr(Substr(Pay_Acc.Account_Number, 6, 10), 1, 5) || ''");

constexpr int kDescriptionLength = 255;

// The separator keeps pairs apart that would read alike when joined: id "1" with class "23", and
// id "12" with class "3".
QString docKey(const QString& id, const QString& cls) { return id + QChar(0x1F) + cls; }

} // namespace

// The sort order is split and checked once, here, so a bad one fails before any statement is sent.
TPlatPorUnload::TPlatPorUnload(const TPlatPorUnloadSource& source, TUnloadHooks hooks)
    : TUnloadRun(source, std::move(hooks)), P(source.Params) {
    FColumns = SortColumns(S.SortOrder);
}

// ------------------------------------------------------------ statements

QStringList TPlatPorUnload::SortColumns(const QString& sortOrder) {
    // Upper case matters: groupingOn, orderingColumns and SortKeys compare these names exactly
    // with upper-case literals.
    return SplitSortOrder(sortOrder.toUpper(),
                          {QStringLiteral("P"), QStringLiteral("PAY_ACC"), QStringLiteral("RD"), QStringLiteral("R")},
                          QStringLiteral("имена полей платёжного поручения (P.<поле>, PAY_ACC.<поле>, PAYROLL_ID)"));
}

// Only the four groupings tied to kSortOnlyWhenGrouped count here; class, region and payer account
// don't affect which columns order the rows.
bool TPlatPorUnload::anyGrouping() const {
    return S.GroupByBudget || P.FGroupByRegister || P.FGroupByOrgCode || P.FGroupByPayerOfk;
}

// The indexes follow the order of kSortOnlyWhenGrouped, so reordering that list means changing
// these lines too. A column outside the list always orders the rows.
bool TPlatPorUnload::groupingOn(const QString& column) const {
    if (column == kSortOnlyWhenGrouped[0]) return S.GroupByBudget;
    if (column == kSortOnlyWhenGrouped[1]) return P.FGroupByOrgCode;
    if (column == kSortOnlyWhenGrouped[2]) return P.FGroupByPayerOfk;
    if (column == kSortOnlyWhenGrouped[3]) return P.FGroupByRegister;
    return true;
}

// With only the organization grouping on, P.BUDGET_ID, P.PAY_CODE, P.DOC_DATE becomes P.PAY_CODE,
// P.DOC_DATE. With none of the four on, all three stay.
QStringList TPlatPorUnload::orderingColumns() const {
    QStringList out;
    for (const QString& c : FColumns)
        if (!(kSortOnlyWhenGrouped.contains(c) && anyGrouping() && !groupingOn(c))) out.append(c);
    return out;
}

// The sort columns come first and in their own order, because GroupStatement sorts by position in
// this list. Anything new must be added after them.
QString TPlatPorUnload::GroupHead() const {
    QString list = FColumns.join(u',');
    if (!list.isEmpty()) list += QStringLiteral(", ");
    // Packets are fetched by ID and may be cut by DOCUMENTCLASS_ID, so both are selected even when
    // the sort order doesn't name them.
    if (!list.toUpper().contains(QLatin1String("DOCUMENTCLASS_ID"))) list += QStringLiteral("P.DocumentClass_Id,");
    if (!list.toUpper().contains(QLatin1String("P.ID"))) list += QStringLiteral("P.Id,");
    // The closing Null column lets whatever stands before it end in a comma.
    QString head = QStringLiteral("Select ") + list + QStringLiteral(" Null BlaBla");
    if (S.PayCodeAccount) {
        // The 10 is the length of "P.Pay_Code". The expression takes the same place in the list,
        // so the Order By positions still hold, and the Pay_Code alias keeps the attribute name
        // that sorting and grouping look for.
        const int at = head.indexOf(QLatin1String("P.Pay_Code"), 0, Qt::CaseInsensitive);
        if (at >= 0) head.replace(at, 10, kPayCodeFromAccount + QStringLiteral(" Pay_Code"));
    }
    return head;
}

// The joins are all left joins, so an order without an account or a live payroll still comes back,
// with nulls in those columns. inList must be a complete condition, since it directly follows
// Where.
QString TPlatPorUnload::GroupStatement(const QString& inList) const {
    QString sql = GroupHead() +
                  QStringLiteral(" From PayOrder P"
                                 " Left Join OrgAccount Pay_Acc On (Pay_Acc.Id = P.Pay_Acc_Id)"
                                 " Left Join PayRollDoc Rd On Rd.Doc_Id = P.Id And Exists(Select Null From PayRoll R "
                                 "Where R.Id = Rd.PayRoll_Id And R.DispStatus_Id > -1)"
                                 " Left Join PayRoll R On R.Id = Rd.PayRoll_Id"
                                 " Where ") +
                  inList;
    QStringList positions;
    // Positions count from 1 over all of FColumns, including columns that don't sort. If the
    // second of three is switched off, the clause is "Order By 1,3".
    for (int i = 0; i < FColumns.size(); ++i)
        if (orderingColumns().contains(FColumns.at(i))) positions.append(QString::number(i + 1));
    if (!positions.isEmpty()) sql += QStringLiteral(" Order By ") + positions.join(u',');
    return sql;
}

// The text ends at Where, and DoPacketFetch adds the condition with its id marks. Left joins keep
// an order whose bank, pay ground or account is not found.
QString TPlatPorUnload::RowsHead() const {
    const QString payCode =
        S.PayCodeAccount ? kPayCodeFromAccount + QStringLiteral(" As Pay_Code") : QStringLiteral("P.Pay_Code");
    // The PayOrderLine count selected here is what DoPacketRows later measures the fetched lines
    // against; without it a cut answer would go unnoticed.
    return QStringLiteral("Select P.*, R.Doc_Number Rasp_Number, ") + payCode +
           QStringLiteral(
               ", PB.City_Name Pay_B_City, RB.City_Name Rec_B_City"
               ", (Select Count(L.PayOrder_Id) From PayOrderLine L Where L.PayOrder_Id = P.Id) PayOrderLine"
               ", G.Name Ground_Id, T.Name PayType_Id"
               ", Pay_Acc.OrgAccType_Id, Rec_Acc.OrgAccType_Id"
               ", P_Ofk.Name Pay_Ofk_Code, P_Ofk.Caption Pay_Ofk_Caption, P_Ofk.Description Pay_Ofk_Description"
               ", P_Ufk.Name Pay_Ufk_Code, P_Ufk.Caption Pay_Ufk_Caption, P_Ufk.Description Pay_Ufk_Description, "
               "P_Ufk.TaxCode Pay_Ufk_TaxCode"
               ", R_Ofk.Caption Rec_Ofk_Caption, R_Ofk.Description Rec_Ofk_Description"
               ", R_Ufk.Caption Rec_Ufk_Caption, R_Ufk.Description Rec_Ufk_Description, R_Ufk.TaxCode Rec_Ufk_TaxCode"
               " From PayOrder P"
               " Left Join PayRollDoc Rd On (Rd.Doc_Id = P.Id)"
               " And (Select R.Id From PayRoll R  Where R.Id = Rd.PayRoll_Id And R.DispStatus_Id > -1) Is Not Null"
               " Left Join PayRoll R On (R.Id = Rd.PayRoll_Id And R.DispStatus_Id > -1)"
               " Left Join Bank PB On (PB.Bic = P.Pay_Bic)"
               " Left Join Bank RB On (RB.Bic = P.Rec_Bic)"
               " Left Join PayGround G On (G.Id = P.Ground_Id)"
               " Left Join PayType T On (T.Id = P.PayType_Id)"
               " Left Join OrgAccount Pay_Acc On (Pay_Acc.Id = P.Pay_Acc_Id)"
               " Left join Org P_Ofk On (Pay_Acc.Keeper_Id = P_Ofk.Id and Pay_Acc.OrgAccType_Id in (3, 5, 7, 8, 9))"
               " Left join Org P_Ufk On (Pay_Acc.Executer_Id = P_Ufk.Id and Pay_Acc.OrgAccType_Id in (3, 5, 7, 8, "
               "9))"
               " Left Join OrgAccount Rec_Acc On (Rec_Acc.Id = P.Rec_Acc_Id)"
               " Left join Org R_Ofk On (Rec_Acc.Keeper_Id = R_Ofk.Id and Rec_Acc.OrgAccType_Id in (3, 5, 7, 8, 9))"
               " Left join Org R_Ufk On (Rec_Acc.Executer_Id = R_Ufk.Id and Rec_Acc.OrgAccType_Id in (3, 5, 7, 8, "
               "9))"
               " Where ");
}

// Column names lose their table prefix, as the reply's attributes carry none. A column other than
// these four gives no key: P.BUDGET_ID, P.DOC_DATE sorts on the client by BUDGET_ID alone, and
// P.DOC_DATE acts only in the server's Order By.
QStringList TPlatPorUnload::SortKeys(const QStringList& columns, const QStringList& ordering) {
    QStringList keys;
    for (const QString& c : columns) {
        if (!ordering.contains(c)) continue;
        if (c == QLatin1String("P.BUDGET_ID")) keys.append(QStringLiteral("BUDGET_ID"));
        if (c == QLatin1String("P.PAY_CODE")) keys.append(QStringLiteral("PAY_CODE"));
        if (c == QLatin1String("PAY_ACC.KEEPER_ID")) keys.append(QStringLiteral("KEEPER_ID"));
        if (c == QLatin1String("PAYROLL_ID")) keys.append(QStringLiteral("PAYROLL_ID"));
    }
    return keys;
}

// Each entry holds the switch, the reply attribute and the wording for the user. GroupHead adds
// only DOCUMENTCLASS_ID by itself; the other attributes are in the grouping rows only if the sort
// order brings their columns.
std::vector<TUnloadGrouping> TPlatPorUnload::Checks() const {
    return {
        {S.GroupByBudget, QStringLiteral("BUDGET_ID"), QStringLiteral("бюджетам")},
        {P.FGroupByOrgCode, QStringLiteral("PAY_CODE"), QStringLiteral("организациям")},
        {P.FGroupByRegister, QStringLiteral("PAYROLL_ID"), QStringLiteral("реестрам")},
        {P.FGroupByClass, QStringLiteral("DOCUMENTCLASS_ID"), QStringLiteral("классам документов")},
        {P.FGroupByPayerOfk, QStringLiteral("KEEPER_ID"), QStringLiteral("счетам ОФК плательщика")},
        {P.FGroupByRegion, QStringLiteral("REGION"), QStringLiteral("региональному признаку")},
        {P.FGroupByPayerAccount, QStringLiteral("PAY_ACC_ID"), QStringLiteral("счету плательщика")},
    };
}

// ------------------------------------------------------------------ run

bool TPlatPorUnload::Execute() {
    cds::TClientDataSet& ds = *S.DataSet;
    FNewPackets.clear();
    FDocumentsLeft = 0;
    FMarkedTotal = 0;
    FDocInfo.clear();
    FDocInfo.reserve(S.MarkedKeys.size()); // at most one each
    FDocTexts.clear();
    FDocInfoByText.clear();
    // The window's record of each marked document, by id and class as two
    // values (their text concatenation "KEYDOCID" is ambiguous).
    // the fields looked up once, when first needed: the list can hold a
    // million rows
    const cds::TField* keyField = nullptr;
    const cds::TField *idField = nullptr, *classField = nullptr, *versionField = nullptr,
                      *explanationField = nullptr;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        if (!keyField) keyField = ds.FieldByName(QStringLiteral("KEYDOCID"));
        if (!S.MarkedKeys.contains(keyField->AsString())) continue;
        if (!idField) {
            idField = ds.FieldByName(QStringLiteral("ID"));
            classField = ds.FieldByName(QStringLiteral("DOCUMENTCLASS_ID"));
            versionField = ds.FieldByName(QStringLiteral("VERSION"));
            explanationField = ds.FieldByName(QStringLiteral("EXPLANATION"));
        }
        // Counts dataset rows whose key is marked, not the size of MarkedKeys: a marked key that
        // is no longer in the list adds nothing. The replies are later measured against this
        // number.
        ++FMarkedTotal;
        addDocInfo(idField->AsString(), classField->AsString(), versionField->AsString(),
                   explanationField->AsString());
    }
    // by id and class; a document marked twice keeps its last record, as a table would
    std::stable_sort(FDocInfo.begin(), FDocInfo.end(), [](const TDocInfo& a, const TDocInfo& b) {
        return a.Id != b.Id ? a.Id < b.Id : a.Class < b.Class;
    });
    if (H.ProgressMax) H.ProgressMax(FMarkedTotal);

    // Grouping selection in chunks, each reply's rows kept flat and its
    // element tree let go at once.
    TGroupRows rows;
    bool selected = false;
    int recNo = 0;
    // The first pass left the dataset at its end, so it has to be rewound before the chunks are
    // read.
    ds.First();
    while (!ds.Eof()) {
        qimlib::TQueryBuild build;
        qimlib::TRunQuery& query = *build;
        QString sql;
        // DoSQL_Group moves the dataset on by at least one row per call, so this continue can't
        // loop forever. It is taken when a stretch of the list yields no ids, such as a tail
        // without marked rows. With 1700 marked documents the chunks hold 801, 801 and 98.
        if (!DoSQL_Group(recNo, sql, query)) continue;
        DoAppendRows(rows, RunUnloadQuery(query, sql).documentElement());
        if (!selected) rows.Expect(FMarkedTotal);
        selected = true;
    }
    if (!selected) return true; // nothing marked
    rows.Squeeze();

    // Sorting on the client, in place (equal keys keep their order).
    rows.Sort(SortKeys(FColumns, orderingColumns()));

    // Documents deleted after the list was read are not returned: they are
    // said with those that vanish before their packet is written.
    if (rows.Count() < FMarkedTotal) FDocumentsGone += FMarkedTotal - rows.Count();
    // A surplus means some order came back more than once, for example when two live payrolls join
    // to it. Going on could put it into packets twice.
    if (rows.Count() > FMarkedTotal)
        throw rtl::Exception(QStringLiteral(
            "Не совпадает количество отсортированных записей с помеченными, обратитесь к разработчику программы"));
    // The sort is checked against the groupings before the user is asked to confirm and before
    // DoPortions starts, so a refusal here leaves nothing half sent.
    if (!rows.IsEmpty()) DoCheckGroupSort({&rows, 0}, Checks());
    FNewPackets.clear();
    if (H.ConfirmDocCount && !H.ConfirmDocCount(S.ConfirmCount)) return false;
    // These are the groupings of Checks except region, which goes as the separate last argument.
    // The budget entry is on even when S.GroupByBudget is off.
    return DoPortions(rows,
                      {
                          // a packet is of one budget, whatever else groups it
                          {true, QStringLiteral("BUDGET_ID"), {}},
                          {P.FGroupByPayerAccount, QStringLiteral("PAY_ACC_ID"), {}},
                          {P.FGroupByOrgCode, QStringLiteral("PAY_CODE"), {}},
                          {P.FGroupByRegister, QStringLiteral("PAYROLL_ID"), {}},
                          {P.FGroupByClass, QStringLiteral("DOCUMENTCLASS_ID"), {}},
                          {P.FGroupByPayerOfk, QStringLiteral("KEEPER_ID"), {}},
                      },
                      P.FGroupByRegion);
}

// Collects the next marked ids from where the dataset stands and builds their grouping statement.
// recNo belongs to the caller, so progress runs on across chunks. Returns false, with the query
// cleared, when the finished list is empty.
bool TPlatPorUnload::DoSQL_Group(int& recNo, QString& sql, qimlib::TRunQuery& query) {
    cds::TClientDataSet& ds = *S.DataSet;
    Status(QStringLiteral("Группировка данных по условиям ..."));
    QString inList = QStringLiteral("(P.Id In(");
    int counter = 0;
    QStringList ids;
    const cds::TField *keyField = nullptr, *idField = nullptr; // looked up once, when first needed
    while (!ds.Eof()) {
        if (!keyField) keyField = ds.FieldByName(QStringLiteral("KEYDOCID"));
        if (S.MarkedKeys.contains(keyField->AsString())) {
            if (!idField) idField = ds.FieldByName(QStringLiteral("ID"));
            zembo::AddInRefSql(counter, inList);
            ids.append(idField->AsString());
            if (H.Progress) H.Progress(++recNo);
        }
        Pump();
        ds.Next();
        // The check comes after Next, so the following call starts on a row not yet read. Breaking
        // before Next would take the last order of a chunk twice.
        if (ids.size() >= kChunk) break;
    }
    zembo::EndInRefSql(inList);
    // Ids are bound in the order in which their places were added to the list, one value for each.
    for (const QString& id : ids) query.addStr(id);
    if (H.Progress) H.Progress(0);
    Status(QStringLiteral("Выбор сгруппированых данных из базы ..."));
    if (inList.isEmpty()) {
        query.Clear();
        return false;
    }
    sql = GroupStatement(inList);
    return true;
}

void TPlatPorUnload::DoAppendRows(TGroupRows& target, const xmldom::Node& source) { target.Append(source); }

namespace {
// A whole number written as it prints (no plus sign, no leading zero): two
// such texts are equal exactly when their numbers are.
bool plainNumber(const QString& text, qint64& n) {
    bool ok = false;
    n = text.toLongLong(&ok);
    // "007" parses to 7, which prints as "7", so it is refused here and kept by its text. A number
    // too large for 64 bits leaves ok false.
    return ok && QString::number(n) == text;
}
} // namespace

void TPlatPorUnload::addDocInfo(const QString& id, const QString& cls, const QString& version,
                                const QString& explanation) {
    qint64 nid = 0, ncls = 0;
    // Offsets into the pool are 32-bit. A record that would carry the pool past that range goes to
    // the text table, as do ids and classes that are not plain numbers.
    if (!plainNumber(id, nid) || !plainNumber(cls, ncls) ||
        FDocTexts.size() + version.size() + explanation.size() > qsizetype(UINT32_MAX)) {
        FDocInfoByText.insert(docKey(id, cls), {version, explanation});
        return;
    }
    // The start must be read before the texts are appended. With 10 characters in the pool,
    // version "3" and explanation "abc" give start 10 and lengths 1 and 3, so the explanation is
    // read from 11.
    FDocInfo.push_back({nid, ncls, quint32(FDocTexts.size()), quint32(version.size()), quint32(explanation.size())});
    FDocTexts += version;
    FDocTexts += explanation;
}

// Looks in the sorted array first and then in the text table, because addDocInfo may put even a
// plain number in the table when the pool is full. Call it only after Execute has sorted FDocInfo;
// the binary search needs that order.
bool TPlatPorUnload::findDocInfo(const QString& id, const QString& cls, QString& version,
                                 QString& explanation) const {
    qint64 nid = 0, ncls = 0;
    if (plainNumber(id, nid) && plainNumber(cls, ncls)) {
        // The search finds the first record past the key and steps back one, which lands on the
        // last of equal records. For (5,1), (5,1), (7,2) and key (5,1) it stops at (7,2) and takes
        // the second (5,1).
        const auto after = std::upper_bound(FDocInfo.begin(), FDocInfo.end(), std::pair(nid, ncls),
                                            [](const std::pair<qint64, qint64>& k, const TDocInfo& d) {
                                                return k.first != d.Id ? k.first < d.Id : k.second < d.Class;
                                            });
        if (after != FDocInfo.begin()) {
            const TDocInfo& d = *std::prev(after);
            if (d.Id == nid && d.Class == ncls) {
                version = FDocTexts.mid(d.Start, d.VersionLength);
                explanation = FDocTexts.mid(d.Start + d.VersionLength, d.ExplanationLength);
                return true;
            }
        }
    }
    const auto info = FDocInfoByText.constFind(docKey(id, cls));
    if (info == FDocInfoByText.constEnd()) return false;
    version = info->first;
    explanation = info->second;
    return true;
}

// Fetches the full rows of a portion, at most kChunk ids per statement, and gathers them in one
// document for the packet. The count returned can be smaller than the portion when orders were
// deleted meanwhile.
int TPlatPorUnload::DoPacketFetch(const std::vector<TGroupRow>& portion, TPacket& packet) {
    const QString head = RowsHead();
    // Starts as a null document, which is how runChunk tells the first reply from later ones.
    xmldom::Document rowsDoc(nullptr);
    qimlib::TRunQuery rowQuery;
    QString marks;
    int inChunk = 0;
    const auto runChunk = [&] {
        xmldom::Document reply =
            RunUnloadQuery(rowQuery, head + QStringLiteral("P.DispStatus_Id > -1 And (P.Id In(") + marks + QStringLiteral("))"),
                           rowsDoc ? rowsDoc.documentElement() : xmldom::Node());
        if (!rowsDoc) {
            // The first reply becomes the collecting document; the rows of later replies are moved
            // under its root.
            rowsDoc = std::move(reply);
        } else {
            xmldom::Node target = rowsDoc.documentElement();
            xmldom::AppendRootElements(std::move(reply), target);
        }
        marks.clear();
        inChunk = 0;
    };
    // An order deleted since the list was read (by its state, as the
    // program deletes, or outright) comes back without a row: it is gone,
    // left out of the packet and said.
    for (const TGroupRow& g : portion) {
        // A full chunk is sent before the next id is added, so the last one, full or not, is left
        // to the call after the loop. Marks and bound ids must grow together, one "?" for each
        // addStr.
        if (inChunk == kChunk) runChunk();
        if (inChunk > 0) marks += u',';
        marks += u'?';
        rowQuery.addStr(g.Attr(QStringLiteral("ID")));
        ++inChunk;
    }
    if (inChunk > 0) runChunk();
    // Each row is an order asked for, once: an answer holding a row twice
    // or another order's row is not the answer (its file would carry an
    // order twice or one not taken).
    if (rowsDoc) {
        QSet<QString> asked, seen;
        for (const TGroupRow& g : portion) asked.insert(g.Attr(QStringLiteral("ID")));
        for (const xmldom::Node& row : ElementRows(rowsDoc.documentElement()))
            TakeAskedRow(asked, seen, RowAttr(row, QStringLiteral("ID")), kAskedOrderRows);
    }
    packet.TakeRows(rowsDoc);
    return int(ElementRows(packet.Root).size());
}

// Asks again which of the packet's orders are still live, removes the others from the packet and
// returns how many went. The rows were listed beforehand, so removing nodes doesn't disturb the
// loop.
int TPlatPorUnload::DoPacketRecheck(TPacket& packet) {
    const std::vector<xmldom::Node> rows = ElementRows(packet.Root);
    QStringList ids;
    for (const xmldom::Node& row : rows) ids.append(RowAttr(row, QStringLiteral("ID")));
    const QSet<QString> live = LiveIds(QStringLiteral("PayOrder"), ids);
    int gone = 0;
    for (const xmldom::Node& row : rows)
        if (!live.contains(RowAttr(row, QStringLiteral("ID")))) {
            packet.Root.removeChild(row);
            ++gone;
        }
    return gone;
}

// Completes the packet's rows with exchange attributes, VAT text and payment lines, and adds up
// the packet amount. An answer for the lines that doesn't fit its order throws, which stops the
// packet.
void TPlatPorUnload::DoPacketRows(TPacket& packet) {
    const std::vector<xmldom::Node> rows = ElementRows(packet.Root);
    if (rows.empty()) return; // every document gone: no packet number is taken
    // Must come before the loop, which writes FDocNo into the rows and raises it by one after
    // each, so the numbers follow row order.
    Allocate(rows);

    const QStringList& groupCols = P.FLineGrouping;
    for (xmldom::Node row : rows) {
        const QString id = RowAttr(row, QStringLiteral("ID"));
        const QString cls = RowAttr(row, QStringLiteral("DOCUMENTCLASS_ID"));
        QString version, explanation;
        const bool found = findDocInfo(id, cls, version, explanation);
        // the version only for a document the window listed
        const xmldom::AttributeValue exchange[] = {
            {"VERSION", found ? version : QString()},
            {"EXCH_NUMBER", QString::number(FDocNo)},
            {"EXCH_DOCUMENTREF", id},
            {"EXCH_CLASSREF", cls},
            {"EXPLANATION", found && P.FLineDetails ? explanation : QStringLiteral("-1")}};
        // VERSION has to stay first in the array: for a document not found in the window,
        // subspan(1) skips exactly that entry and leaves the row's own VERSION untouched.
        xmldom::SetAttributes(row, found ? std::span(exchange) : std::span(exchange).subspan(1));
        ++FDocNo;
        DoRowExchInfo(row);
        vPacketAmount = vPacketAmount + ParseRowMoney(RowAttr(row, QStringLiteral("AMOUNT")));

        qimlib::TQueryBuild lineBuild;
        qimlib::TRunQuery& lineQuery = *lineBuild;
        lineQuery.addStr(id);
        QString lineSql;
        const int lines = RowAttr(row, QStringLiteral("PAYORDERLINE")).toInt();
        // A single line has nothing to be summed with, so it is fetched whole even when line
        // grouping is set.
        const bool grouped = !groupCols.isEmpty() && lines >= 2;
        if (grouped)
            lineSql = QStringLiteral("Select ") + groupCols.join(u',') +
                      QStringLiteral(", Sum(Amount) Amount, Min(Id) First_Line_Id From PayOrderLine Where PayOrder_Id = ? Group By ") +
                      groupCols.join(u',');
        else
            lineSql = QStringLiteral("Select * From PayOrderLine Where PayOrder_Id = ?");
        // The row may already have child elements, so they are counted first and only those added
        // after them are taken as lines. One child before and four after means three lines.
        const int before = int(ElementRows(row).size());
        xmldom::AppendRootElements(RunUnloadQuery(lineQuery, lineSql, row), row);
        // The order's row says how many lines it has: fewer line rows than
        // that (an empty answer, a cut one) is not the answer, and the order
        // never goes out without its lines.
        const std::vector<xmldom::Node> all = ElementRows(row);
        const int got = int(all.size()) - before;
        // Each line is the order's own and there once: the lines of another
        // order, or each line twice, are not the order's lines. Sums by group
        // come once per group, known by the group's first line (two groups
        // may read alike), which is then taken off.
        const std::vector<xmldom::Node> lineRows(all.begin() + before, all.end());
        // Grouped rows don't select PAYORDER_ID, so there is no owner column to compare and an
        // empty name is passed.
        CheckOwnRows(lineRows, grouped ? QString() : QStringLiteral("PAYORDER_ID"), id, QStringLiteral("строк"),
                     grouped ? kGroupKey : QStringLiteral("ID"));
        if (grouped) DropGroupKeys(lineRows);
        // Five lines may come back as two sums, so a grouped answer needs only one row. An
        // ungrouped one needs at least the counted number; more is accepted, as a line may have
        // been added after the count.
        if (grouped ? got < 1 : got < lines)
            throw rtl::Exception(QStringLiteral("Ответ сервера на запрос строк документа %1 (№ %2) не является его "
                                                "результатом: строк %3, у документа их %4. Пакет не выгружен.")
                                     .arg(id, RowAttr(row, QStringLiteral("DOC_NUMBER")))
                                     .arg(got)
                                     .arg(lines));
        StepMain();
        Pump();
    }
}

// Adds the VAT wording to the payment description, unless it is switched off, the description
// already mentions "НДС" in either case, or the parameters exclude this kind of payment.
void TPlatPorUnload::DoRowExchInfo(xmldom::Node row) {
    const TPlatPorFormatParams& p = P;
    QString description = RowAttr(row, QStringLiteral("DESCRIPTION"));
    if (!p.FAddVatInfo || description.toUpper().contains(QStringLiteral("НДС"))) return;
    if (!p.FShowCashVat && RowAttr(row, QStringLiteral("BANKOPER_ID")) == QLatin1String("3")) return;
    const QString author = RowAttr(row, QStringLiteral("AUTHOR_ID"));
    // An empty AUTHOR_ID and "0" both count as not filled in, so such rows go on to get the text.
    if (p.FVatSkipTaxPayments && !author.isEmpty() && author != QLatin1String("0")) return;
    const rtl::Currency vat = ParseRowMoney(RowAttr(row, QStringLiteral("VAT")));
    // Raw counts ten-thousandths, so 100 is 0.01: a VAT of 0.0099 counts as none. VatText is still
    // called then and decides what to say without VAT.
    const bool hasVat = vat >= rtl::Currency::FromRaw(100);
    const QString text = VatText(p.FVatFormat, hasVat, double(vat.Raw) / 10000.0);
    if (text.isEmpty()) return;
    // The text is joined as it stands, with no space put in between. A description of 240
    // characters with 20 added makes 260 and is refused below, before the row is changed.
    description += text;
    // The description field holds 255 characters: a longer text is refused,
    // never cut.
    if (description.size() > kDescriptionLength)
        throw rtl::Exception(QStringLiteral("Назначение платежа документа %1 (№ %2) с информацией об НДС длиннее %3 "
                                            "символов: уточните назначение платежа или параметр \"Формат НДС\".")
                                 .arg(RowAttr(row, QStringLiteral("ID")), RowAttr(row, QStringLiteral("DOC_NUMBER")))
                                 .arg(kDescriptionLength));
    row.setAttribute(QStringLiteral("DESCRIPTION"), description);
}

// ------------------------------------------------------- the window's run

void TActionPlatPorUnLoad::aExecuteExecute(QObject* /*sender*/) {
    // The cast also gives null for a window of that name but another class, and then nothing runs.
    auto* window = qobject_cast<TFmPlatPor*>(qimexch::FindForm(QStringLiteral("FmPlatPorUnload")));
    if (window) Execute(*window);
}

bool TActionPlatPorUnLoad::Execute(TFmPlatPor& w, const std::function<void(TUnloadHooks&)>& wrapHooks) {
    TWindowUnload u;
    u.Window = &w;
    u.DataSet = w.FDocDataSet;
    u.Grid = w.FDocGrid;
    u.ArchiveWindow = QStringLiteral("FmPlatPorArhiv");
    // The lambda holds w and wrapHooks by reference, which is sound only because RunWindowUnload
    // is called before this function returns. It must not be kept for later.
    u.Make = [&w, &wrapHooks](TUnloadSource& common, const TUnloadHooks& windowHooks) {
        // The window's hooks arrive const, so a copy is made for wrapHooks to change.
        TUnloadHooks hooks = windowHooks;
        if (wrapHooks) wrapHooks(hooks);
        TPlatPorUnloadSource src;
        // Fills the common part of the source in one assignment. It has to come before
        // ConfirmCount is set, or it would overwrite that count.
        static_cast<TUnloadSource&>(src) = common;
        src.ConfirmCount = w.FListGrid ? int(w.FListGrid->Bookmark().size()) : 0;
        src.Params = w.FParams;
        return std::make_unique<TPlatPorUnload>(src, hooks);
    };
    return RunWindowUnload(u);
}

} // namespace exchange
