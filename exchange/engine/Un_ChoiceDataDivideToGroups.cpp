/*
 * Sorts the marked documents of a data set into groups, queries them in grouping order and cuts
 * them into EXCHQUERY packets handed to a callback one by one. A group keeps source ids, which
 * build its group query, and data ids, which queue documents for the open packet. Execute() fills
 * the groups, reserves numbers, puts BUDGET_ID first, runs the group queries and walks the rows; a
 * changed grouping value or the packet limit closes a packet, and closing it fetches, numbers and
 * sends the documents. The steps share the document counters and the list of unplaced ids. A
 * separate registry maps archive window names to factories.
 */
#include "exchange/engine/Un_ChoiceDataDivideToGroups.h"

#include "exchange/engine/Un_UnloadRun.h"
#include "exchange/engine/Un_EngineCommon.h"
#include "exchange/base/WindowRegistry.h"

#include "cds/ClientDataSet.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"

#include <QHash>
#include <QSet>

#include <mutex>

namespace exchange {

namespace {

const QString kUnit = QStringLiteral("Un_ChoiceDataDivideToGroups");

// Failures are re-raised with this unit's compact header.
template <class F> auto located(const QString& cls, const char* method, F&& body) -> decltype(body()) {
    return rtl::RunCompact(kUnit, cls, QString::fromLatin1(method), std::forward<F>(body));
}
// Place of the id condition in the configured SQL. Group and data queries get a finished "(column
// In (...))" condition here, the detail query a single "?".
const QString kIdMarker = QStringLiteral("$ID$");
// Longest In list written before a new one is opened: 1000 ids give a list of 900 and a list of
// 100 joined by "or".
constexpr int kInBlock = 900;

QString attrText(const xmldom::Node& row, const QString& name) {
    QString v = row.getAttribute(name);
    return v.isNull() ? QString() : v;
}

// The value of the attribute at a position of a row (empty when absent).
QString attrAt(const xmldom::Node& row, int index) {
    if (index < 0) return {};
    xmldom::NamedNodeMap attrs = row.attributes();
    if (index >= attrs.length()) return {};
    return attrs.item(index).text();
}

// The match is case-sensitive, and -1 stands for an absent attribute, which attrAt() turns into an
// empty string.
int attrIndex(const xmldom::Node& row, const QString& name) {
    xmldom::NamedNodeMap attrs = row.attributes();
    for (int i = 0; i < attrs.length(); ++i)
        if (attrs.item(i).nodeName() == name) return i;
    return -1;
}

// Element children of a reply root, in order.
std::vector<xmldom::Node> rowsOf(const xmldom::Node& root) {
    std::vector<xmldom::Node> rows;
    for (xmldom::Node c = root.firstChild(); c; c = c.nextSibling())
        if (c.nodeType() == xmldom::NODE_ELEMENT) rows.push_back(c);
    return rows;
}

} // namespace

// ------------------------------------------------------------------ helpers

void AddInListItem(int& count, QString& text, const QString& item, const QString& joiner, int blockSize,
                   const QString& column) {
    // The text is left open, without its last bracket, so that the next item can be appended;
    // DoSubSqlExpressionOfCloseForm() closes it. With a block size of 2, three "?" items on P.ID
    // give "P.ID In (?,?) or P.ID In (?". The count must go back to 0 whenever the text is
    // emptied, or the next item would start with a comma instead of the column.
    if (count == 0)
        text = column + QStringLiteral(" In (") + item;
    else if (count % blockSize != 0)
        text += u',' + item;
    else
        text += QStringLiteral(") ") + joiner + u' ' + column + QStringLiteral(" In (") + item;
    ++count;
}

// Closes the list left open by AddInListItem() and wraps the whole in brackets, so that its "or"
// parts stay together beside other conditions: "P.ID In (?,?" becomes "(P.ID In (?,?))". Empty
// text stays empty, with no brackets.
QString DoSubSqlExpressionOfCloseForm(const QString& text) {
    if (text.isEmpty()) return text;
    return u'(' + text + QStringLiteral("))");
}

// Cuts at the first dot, so " P.BUDGET_ID " gives "BUDGET_ID"; a name without a dot is just
// trimmed.
QString FieldNameWithoutPrefix(const QString& s) {
    QString t = s.trimmed();
    const int dot = t.indexOf(u'.');
    if (dot >= 0) t = t.mid(dot + 1);
    return t.trimmed();
}

// ------------------------------------------------------------ TDocumentGroup

TDocumentGroup::TDocumentGroup() { TDocumentGroup::Clear(); }

// Puts back the default SQL texts and field names as well as dropping the run's data. The owner
// and the callbacks are left as they are.
void TDocumentGroup::Clear() {
    FSQLDetail = QStringLiteral("select D.* from ... where D.ID=?");
    FDataCount = 0;
    FDataIdList.clear();
    FSQLData = QStringLiteral("select P.* from ... where %ID%");
    FFieldAmount = QStringLiteral("AMOUNT");
    FFieldID = QStringLiteral("ID");
    FDataKeyField = QStringLiteral("P.ID");
    FDataKeyFields.clear();
    FSourceCount = 0;
    FSourceIdList.clear();
    FGroupFieldExprs.clear();
    FGroupRoot = xmldom::Node();
    FGroupRows.clear();
    FGroupRowNodes.clear();
    FSQLGroup = QStringLiteral("select P.ID from ... where %ID%");
    FSourceKeyField = QStringLiteral("P.ID");
    FClasses.clear();
    FGroupDoc = xmldom::Document(nullptr);
    FClassAttrIndex = -1;
    FIdAttrIndex = -1;
    FQuery.Clear();
    FDataIds.clear();
    FSourceIds.clear();
}

// Drops what one run gathered but keeps the SQL texts, key fields, classes and grouping
// expressions, so the same group can be filled again. The counts are zeroed together with their
// list texts, as AddInListItem() requires.
void TDocumentGroup::Reset() {
    FDataCount = 0;
    FDataIdList.clear();
    FSourceCount = 0;
    FSourceIdList.clear();
    FGroupRoot = xmldom::Node();
    FGroupDoc = xmldom::Document(nullptr);
    FGroupRows.clear();
    FGroupRowNodes.clear();
    FClassAttrIndex = -1;
    FIdAttrIndex = -1;
    FQuery.Clear();
    FDataIds.clear();
    FSourceIds.clear();
}

// An empty class list means that the group takes documents of whatever class.
bool TDocumentGroup::IsMySourceValue(const QString& classId) const {
    return FClasses.isEmpty() || FClasses.contains(classId);
}

bool TDocumentGroup::IsMySource(const QString& id, const QString& classId) const {
    return FSourceIds.contains(id) && IsMySourceValue(classId);
}

// Decides whether a row of a shared reply belongs to this group. When the reply has no class
// attribute, the group's own first class stands in for it, so the class test passes and the id
// alone decides.
bool TDocumentGroup::IsMySourceRow(const xmldom::Node& row) const {
    const QString id = attrAt(row, FIdAttrIndex);
    const QString cls =
        FClassAttrIndex >= 0 ? attrAt(row, FClassAttrIndex) : (FClasses.isEmpty() ? QString() : FClasses.first());
    return IsMySource(id, cls);
}

// Refuses a class outside the group's list, which lets FillGroups() try the next group. The
// placeholder text and FSourceIds grow together, because DoPrepareQuery() binds one value for each
// "?" in the same order. Ids are not checked for repeats here.
bool TDocumentGroup::SourceAdd(const QString& id, const QString& classId) {
    return located(QStringLiteral("TDocumentGroup"), "SourceAdd", [&] {
        if (!IsMySourceValue(classId)) return false;
        AddInListItem(FSourceCount, FSourceIdList, QStringLiteral("?"), QStringLiteral("or"), kInBlock,
                      FSourceKeyField);
        FSourceIds.append(id);
        return true;
    });
}

// Fills the three markers of the group query. With source key P.ID, owner field ID and the alias
// BUDGET_ID mapped to P.BUDGET_ID, the field list is "P.ID ID,P.BUDGET_ID BUDGET_ID". The id
// condition comes from FSourceIdList, so this must run before ExecuteGroupQuery() clears that
// text.
QString TDocumentGroup::BuildGroupSQL(const QStringList& list, const QString& order) const {
    return located(QStringLiteral("TDocumentGroup"), "BuildGroupSQL", [&] {
        const QString ownerId = FOwner ? FOwner->FFieldID : QStringLiteral("ID");
        QString fields = FSourceKeyField + u' ' + ownerId;
        for (const QString& alias : list) {
            QString expr;
            for (const QString& e : FGroupFieldExprs) {
                // Entries have the form ALIAS=expression and are split at the first "=", so the
                // expression may hold further ones. The alias is compared with case, which is why
                // AddGroupField() and BuildSortFields() both put it in upper case.
                const int eq = e.indexOf(u'=');
                if (eq > 0 && e.left(eq) == alias) {
                    expr = e.mid(eq + 1);
                    break;
                }
            }
            fields += u',' + expr + u' ' + alias;
        }
        QString sql = FSQLGroup;
        sql.replace(QStringLiteral("$ORDERBY$"), order.isEmpty() ? QString() : QStringLiteral(" order by ") + order);
        sql.replace(QStringLiteral("$FIELDS$"), fields);
        sql.replace(kIdMarker, DoSubSqlExpressionOfCloseForm(FSourceIdList));
        return sql;
    });
}

// Binds the source ids once, in the order of their placeholders; this fits a group query with one
// id marker.
void TDocumentGroup::DoPrepareQuery(qimlib::TRunQuery& query) const {
    for (const QString& id : FSourceIds) query.addStr(id);
}

// Returns false for a group without sources, for a reply without rows and for rows that lack the
// id attribute. The rows stay in the group for the splitter to walk.
bool TDocumentGroup::ExecuteGroupQuery(const QStringList& list, const QString& order, const QString& idAttr,
                                       const QString& classAttr) {
    return located(QStringLiteral("TDocumentGroup"), "ExecuteGroupQuery", [&] {
        if (IsEmpty()) return false;
        qimlib::TRunQuery query;
        DoPrepareQuery(query);
        const QString sql = BuildGroupSQL(list, order);
        FGroupDoc = RunUnloadQuery(query, sql);
        FGroupRoot = FGroupDoc.documentElement();
        // The placeholder text has served its purpose, but FSourceIds stays: it is needed later to
        // find documents that the query did not return and to claim rows of a union.
        FSourceIdList.clear();
        if (!FGroupRoot || rowsOf(FGroupRoot).empty()) return false;
        return LoadGroupRows(FGroupRoot, idAttr, classAttr);
    });
}

// Attribute positions are looked up once, in the first row, and then used for the rest, so the
// rows of a reply must carry the same attributes in the same order.
bool TDocumentGroup::LoadGroupRows(const xmldom::Node& root, const QString& idAttr, const QString& classAttr) {
    FGroupRows.clear();
    const auto rows = rowsOf(root);
    // The nodes are kept apart from FGroupRows, which holds indexes into them. DeleteGroupRow()
    // can then take a row out of the walk without touching the reply.
    FGroupRowNodes = rows;
    for (int i = 0; i < int(rows.size()); ++i) FGroupRows.push_back(i);
    FIdAttrIndex = -1;
    FClassAttrIndex = -1;
    if (!rows.empty()) {
        FIdAttrIndex = attrIndex(rows.front(), idAttr);
        FClassAttrIndex = attrIndex(rows.front(), classAttr);
    }
    return FIdAttrIndex >= 0;
}

// The index counts the rows still left in the walk, so it shifts after DeleteGroupRow(). An index
// past the end throws, as it goes through at().
xmldom::Node TDocumentGroup::GetGroupRow(int index) const {
    const int at = FGroupRows.at(size_t(index));
    return at < int(FGroupRowNodes.size()) ? FGroupRowNodes[size_t(at)] : xmldom::Node();
}

void TDocumentGroup::DeleteGroupRow(int index) { FGroupRows.erase(FGroupRows.begin() + index); }

QString TDocumentGroup::RowId(const xmldom::Node& row) const { return attrAt(row, FIdAttrIndex); }

// Queues a row's document for the open packet. The placeholder, the bound value and the id are
// added together; ExecuteData() relies on the three being in step.
void TDocumentGroup::DataAdd(const xmldom::Node& row) {
    located(QStringLiteral("TDocumentGroup"), "DataAdd", [&] {
        AddInListItem(FDataCount, FDataIdList, QStringLiteral("?"), QStringLiteral("or"), kInBlock, FDataKeyField);
        const QString id = RowId(row);
        FQuery.addStr(id);
        FDataIds.append(id);
    });
}

// Hands the queued ids over and leaves the group empty. The bound values are cleared too, because
// QueueData() binds the ids again when the packet closes.
QStringList TDocumentGroup::TakeQueuedData() {
    QStringList ids = FDataIds;
    DataReset();
    FQuery.Clear();
    return ids;
}

// Rebuilds from plain ids the same state that DataAdd() builds from rows, just before
// ExecuteData() runs.
void TDocumentGroup::QueueData(const QStringList& ids) {
    located(QStringLiteral("TDocumentGroup"), "QueueData", [&] {
        for (const QString& id : ids) {
            AddInListItem(FDataCount, FDataIdList, QStringLiteral("?"), QStringLiteral("or"), kInBlock, FDataKeyField);
            FQuery.addStr(id);
            FDataIds.append(id);
        }
    });
}

// Reads the queued documents in full and appends them to the packet, adding their sums to amount.
// The amount is passed by reference and goes on growing over the groups that share a packet.
void TDocumentGroup::ExecuteData(xmldom::Node packetRoot, rtl::Currency& amount) {
    located(QStringLiteral("TDocumentGroup"), "ExecuteData", [&] {
        const QString condition = DoSubSqlExpressionOfCloseForm(FDataIdList);
        QString sql;
        int from = 0;
        int occurrence = 0;
        // The id condition may stand several times in the data query, for instance in the parts of
        // a union. Text between the markers is copied as it is, and the tail is added after the
        // loop.
        for (int at = FSQLData.indexOf(kIdMarker); at >= 0; at = FSQLData.indexOf(kIdMarker, from)) {
            sql += FSQLData.mid(from, at - from);
            QString cond = condition;
            // A marker may need another key column than FDataKeyField: the entry of FDataKeyFields
            // at the marker's position replaces it, and markers beyond that list keep the default.
            if (occurrence < FDataKeyFields.size()) cond.replace(FDataKeyField, FDataKeyFields.at(occurrence));
            sql += cond;
            // The ids were bound once when they were queued, which covers the first marker. Each
            // further marker needs them again: ids 7 and 8 with two markers are bound as 7, 8, 7,
            // 8.
            if (occurrence > 0)
                for (const QString& id : FDataIds) FQuery.addStr(id);
            ++occurrence;
            from = at + kIdMarker.size();
        }
        sql += FSQLData.mid(from);
        // The set must be taken before the id list is cleared, since the reply is checked against
        // it.
        const QSet<QString> asked(FDataIds.begin(), FDataIds.end());
        FDataIds.clear();
        xmldom::Document reply = RunUnloadQuery(FQuery, sql);
        xmldom::Node root = reply.documentElement();
        if (root) {
            // Each row is a document asked for, once: an answer holding a row
            // twice or another document's row is not the answer (its file
            // would carry a document twice or one not taken).
            QSet<QString> seen;
            // The check is a pass of its own over the whole reply, so it is finished before the
            // first row is added to the packet. Without an id field there is nothing to check by.
            if (!FFieldID.isEmpty())
                for (const xmldom::Node& row : rowsOf(root)) TakeAskedRow(asked, seen, attrText(row, FFieldID));
            for (xmldom::Node row : rowsOf(root)) {
                // a document deleted by its state since the list was read (as
                // the program deletes) is left out as one deleted outright:
                // the packet goes without it and the run says so
                if (attrText(row, QStringLiteral("DISPSTATUS_ID")).trimmed() == QLatin1String("-1")) continue;
                // Details, references and number are set on the reply's row first, because the
                // packet gets a deep copy made at the end. A row skipped above takes no number and
                // adds nothing to the amount.
                DoGetDataDetail(row);
                row.setAttribute(QStringLiteral("EXCH_DOCUMENTREF"), attrText(row, QStringLiteral("ID")));
                row.setAttribute(QStringLiteral("EXCH_CLASSREF"), attrText(row, QStringLiteral("DOCUMENTCLASS_ID")));
                DoUpdateExchNumber(row);
                amount = amount + DoGetAmount(row);
                packetRoot.appendChild(row.cloneNode(true));
            }
        }
        // Zeroes the count along with the list text, so that the next packet starts a new In list.
        DataReset();
    });
}

// Clears the queue but not the values bound in FQuery; TakeQueuedData() clears those itself.
void TDocumentGroup::DataReset() {
    FDataIdList.clear();
    FDataCount = 0;
    FDataIds.clear();
}

// Appends the rows of the detail query as children of the document's row, then calls
// OnGetDataDetail. The callback runs even when no detail query is configured.
void TDocumentGroup::DoGetDataDetail(xmldom::Node row) {
    located(QStringLiteral("TDocumentGroup"), "DoGetDataDetail", [&] {
        const QString id = attrText(row, FFieldID);
        if (!FSQLDetail.isEmpty()) {
            QString sql = FSQLDetail;
            const int markers = sql.count(kIdMarker);
            // One value is bound for each marker, all with the same id, to match the "?" signs put
            // in below.
            for (int i = 0; i < markers; ++i) FQuery.addStr(id);
            sql.replace(kIdMarker, QStringLiteral("?"));
            xmldom::Document reply = RunUnloadQuery(FQuery, sql);
            if (xmldom::Node root = reply.documentElement()) {
                // the document's own rows (itself, a title's lines), each once
                const std::vector<xmldom::Node> details = rowsOf(root);
                CheckOwnRows(details, QString(), id, QStringLiteral("строк"));
                for (const xmldom::Node& d : details) row.appendChild(d.cloneNode(true));
            }
        }
        if (OnGetDataDetail) OnGetDataDetail(*this, row, row, id);
    });
}

rtl::Currency TDocumentGroup::DoGetAmount(const xmldom::Node& row) const {
    return located(QStringLiteral("TDocumentGroup"), "DoGetAmount", [&] {
        if (FFieldAmount.isEmpty()) return rtl::Currency();
        return ParseRowMoney(attrText(row, FFieldAmount));
    });
}

// Without a handler the row gets no EXCH_NUMBER at all. Groups owned by a splitter have the
// handler set in its DoGroupAdd().
void TDocumentGroup::DoUpdateExchNumber(xmldom::Node row) {
    located(QString::fromLatin1(ClassName()), "DoUpdateExchNumber", [&] {
        if (!OnUpdateExchNumber) return;
        int n = 0;
        OnUpdateExchNumber(*this, row, n);
        row.setAttribute(QStringLiteral("EXCH_NUMBER"), QString::number(n));
    });
}

// ----------------------------------------------------------- TDocumentGroups

TDocumentGroups::TDocumentGroups() { TDocumentGroups::Clear(); }

void TDocumentGroups::Clear() {
    TDocumentGroups::Reset();
    FPacketPerGroup = true;
    FFieldClassID = QStringLiteral("DOCUMENTCLASS_ID");
    FFieldID = QStringLiteral("ID");
    FGroups.clear();
    FGroupFields.clear();
    FSortOrder.clear();
}

// The groups themselves and their settings stay; just their gathered data is dropped.
void TDocumentGroups::Reset() {
    FDocCount = 0;
    for (auto& g : FGroups) g->Reset();
}

void TDocumentGroups::DoGroupAdd(TDocumentGroup& group) { group.FOwner = this; }

void TDocumentGroups::GroupAdd(std::unique_ptr<TDocumentGroup> group) {
    if (!group) return;
    DoGroupAdd(*group);
    FGroups.push_back(std::move(group));
}

TDocumentGroup& TDocumentGroups::GroupAdd() {
    GroupAdd(std::make_unique<TDocumentGroup>());
    return *FGroups.back();
}

// The expression belongs to the group, while the alias goes into a list shared by the groups and
// is entered there once, whatever its letter case. Two groups can thus feed the same alias from
// different columns.
void TDocumentGroups::AddGroupField(TDocumentGroup& group, const QString& expression, const QString& alias) {
    group.FGroupFieldExprs.append(alias.toUpper() + u'=' + expression);
    for (const QString& a : FGroupFields)
        if (a.compare(alias, Qt::CaseInsensitive) == 0) return;
    FGroupFields.append(alias);
}

// Walks the whole data set and leaves its cursor at the end. A row is chosen by docIdField, but
// the id handed to the group comes from idField, so the two may differ. FDocCount grows with
// accepted documents and later falls as they are put into packets or found missing.
void TDocumentGroups::FillGroups(cds::TClientDataSet& dataSet, const QStringList& checkedKeys,
                                 const QString& classField, const QString& docIdField, const QString& idField) {
    located(QStringLiteral("TDocumentGroups"), "FillGroups", [&] {
        if (FGroups.size() > 1 && classField.isEmpty())
            throw rtl::Exception(
                QStringLiteral("При использовании нескольких групп ЭД требуется указание параметра aFieldClassID."));
        const QSet<QString> marked(checkedKeys.begin(), checkedKeys.end());
        for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
            if (!marked.contains(dataSet.FieldByName(docIdField)->AsString())) continue;
            const QString id = dataSet.FieldByName(idField)->AsString();
            const QString cls = FGroups.size() > 1 ? dataSet.FieldByName(classField)->AsString() : QString();
            bool accepted = false;
            // The first group that accepts the document keeps it, so the order of the groups
            // matters when their class lists overlap.
            for (auto& g : FGroups)
                if (g->SourceAdd(id, cls)) {
                    accepted = true;
                    break;
                }
            // Only accepted documents wait for a packet; the others are
            // reported instead of holding PACKETLAST back for the whole run.
            if (accepted)
                ++FDocCount;
            else
                FUnplacedIds.append(id);
        }
    });
}

// --------------------------------------------------- TDocumentGroupsSplitter

TDocumentGroupsSplitter::TDocumentGroupsSplitter() { TDocumentGroupsSplitter::Clear(); }

// The default limit of 1 puts each document into a packet of its own; a limit of 0 or less
// switches the limit off in DoPacketAdd().
void TDocumentGroupsSplitter::Clear() {
    TDocumentGroups::Clear();
    FPacketLimit = 1;
    FCloseOnGroupChange = false;
    FTested = false;
    TDocumentGroupsSplitter::Reset();
}

void TDocumentGroupsSplitter::Reset() {
    TDocumentGroups::Reset();
    DoPacketReset();
    FPacketNoInSession = 0;
}

// The group's numbering is routed to the splitter, which numbers across groups. A handler set
// directly on the group is replaced here, and run() calls this again, so custom numbering belongs
// in the splitter's OnUpdateExchNumber.
void TDocumentGroupsSplitter::DoGroupAdd(TDocumentGroup& group) {
    TDocumentGroups::DoGroupAdd(group);
    group.OnUpdateExchNumber = [this](TDocumentGroup& g, xmldom::Node row, int& n) { DoUpdateExchNumber(g, row, n); };
}

// A packet is numbered and named in its documents' budget, so it never holds
// two budgets' documents: every group reads its documents' budget and the
// documents go by budget first, whatever the configuration groups them by.
void TDocumentGroupsSplitter::groupByBudgetFirst() {
    const QString budget = QStringLiteral("BUDGET_ID");
    for (auto& g : FGroups) {
        // A group that already has its own expression for BUDGET_ID keeps it; P.BUDGET_ID is the
        // fallback.
        bool has = false;
        for (const QString& e : g->FGroupFieldExprs)
            if (e.startsWith(budget + u'=', Qt::CaseInsensitive)) has = true;
        if (!has) g->FGroupFieldExprs.prepend(budget + QStringLiteral("=P.BUDGET_ID"));
    }
    // Goes backwards because removeAt() shifts the later entries. Removing before prepending
    // leaves one BUDGET_ID, at the front.
    for (qsizetype i = FGroupFields.size() - 1; i >= 0; --i)
        if (FGroupFields[i].compare(budget, Qt::CaseInsensitive) == 0) FGroupFields.removeAt(i);
    FGroupFields.prepend(budget);
}

// Gives both the extra columns of the group queries and their order. Grouping by BUDGET_ID and ORG
// with a sort order of DOCDATE, ORG gives "BUDGET_ID,ORG": DOCDATE is no grouping field and is
// dropped, and the budget is put in front.
void TDocumentGroupsSplitter::BuildSortFields(QStringList& list, QString& orderText) const {
    // Configuration text: plain column names of the group queries only.
    list = SplitSortOrder(FSortOrder, {QStringLiteral("P")}, QStringLiteral("имена полей документа"));
    // A sort entry that names a grouping field is replaced by the upper-case alias, as
    // BuildGroupSQL() finds expressions by that spelling and the outer query of a union knows the
    // columns by alias.
    for (const QString& alias : FGroupFields) {
        const QString key = FieldNameWithoutPrefix(alias).toUpper();
        for (QString& line : list)
            if (FieldNameWithoutPrefix(line).toUpper() == key) {
                line = alias.toUpper();
                break;
            }
    }
    QStringList keys;
    for (const QString& alias : FGroupFields) keys.append(FieldNameWithoutPrefix(alias).toUpper());
    QStringList kept;
    for (const QString& line : list)
        if (keys.contains(FieldNameWithoutPrefix(line))) kept.append(line);
    list = kept;
    // the budget leads: a packet is of one budget
    if (FGroupFields.contains(QStringLiteral("BUDGET_ID"))) {
        // The budget may also stand further down in the configured order; it is removed there
        // first so that it is not selected twice.
        list.removeIf([](const QString& line) { return FieldNameWithoutPrefix(line).toUpper() == QLatin1String("BUDGET_ID"); });
        list.prepend(QStringLiteral("BUDGET_ID"));
    }
    orderText = list.join(u',').toUpper();
}

// Two rows belong together when they agree in each grouping field. A field that neither row
// carries reads as empty in both and does not separate them.
bool TDocumentGroupsSplitter::DoCompareRow(const xmldom::Node& a, const xmldom::Node& b) const {
    for (const QString& alias : FGroupFields)
        if (attrText(a, alias) != attrText(b, alias)) return false;
    return true;
}

bool TDocumentGroupsSplitter::Execute(QObject* window, cds::TClientDataSet& dataSet, const QStringList& checkedKeys,
                                      const QString& classField, const QString& docIdField, const QString& idField) {
    return located(QStringLiteral("TDocumentGroupsSplitter"), "Execute", [&] {
        FWindow = window;
        if (FGroups.empty()) return false;
        // Clears the run's data on each way out from here, exceptions included. The reset happens
        // when the lambda ends, after the block below has read FSourceIds.
        struct End {
            TDocumentGroupsSplitter* s;
            ~End() { s->DoExecuteEnd(); }
        } end{this};
        FSentIds.clear();
        FPacketRefused = false;
        const bool done = run(dataSet, checkedKeys, classField, docIdField, idField);
        if (!done) {
            // A refused packet ends the run: what it and the packets after it
            // held is left unloaded, and said so.
            QSet<QString> known(FUnplacedIds.begin(), FUnplacedIds.end());
            for (auto& g : FGroups)
                for (const QString& id : g->FSourceIds)
                    if (!FSentIds.contains(id) && !known.contains(id)) {
                        FUnplacedIds.append(id);
                        known.insert(id);
                    }
        }
        return done;
    });
}

// Chooses among four walks: one group alone, a single union query when a sort order is configured,
// separate packets for each group, or packets that mix groups. False means that nothing was found
// to send or that a packet was refused.
bool TDocumentGroupsSplitter::run(cds::TClientDataSet& dataSet, const QStringList& checkedKeys,
                                  const QString& classField, const QString& docIdField, const QString& idField) {
    DoExecuteBegin();
    FDocCount = 0;
    FUnplacedIds.clear();
    FGoneCount = 0;
    FPacketNoInSession = 1;
    FillGroups(dataSet, checkedKeys, classField, docIdField, idField);
    // Numbers are reserved for the accepted documents before the group queries run, so the count
    // may include documents that those queries then fail to return.
    if (FDocCount == 0 || !DoExecuteReservedDocNums()) return false;
    // Must come before BuildSortFields(), which takes its columns from the grouping fields.
    groupByBudgetFirst();
    QStringList list;
    QString order;
    BuildSortFields(list, order);

    if (FGroups.size() == 1) {
        TDocumentGroup& g = *FGroups.front();
        FCloseOnGroupChange = false;
        DoGroupAdd(g);
        if (!g.ExecuteGroupQuery(list, order, FFieldID, FFieldClassID)) {
            noteGroupShortfall(g);
            return false;
        }
        noteGroupShortfall(g);
        return DoExecuteGroup(g);
    }

    // From here on there are several groups, and the setting decides whether a change of group
    // within the walk closes the packet.
    FCloseOnGroupChange = FPacketPerGroup;
    if (!FSortOrder.isEmpty()) {
        qimlib::TRunQuery query;
        QStringList parts;
        for (auto& g : FGroups) {
            DoGroupAdd(*g);
            // A group without documents is left out of both the text and the bound values. The
            // values are positional, so they must be added in the order of the union's parts.
            if (g->IsEmpty()) continue;
            // The parts get no order of their own, since sorting applies to the whole union. They
            // share one column list, as a union needs.
            parts.append(g->BuildGroupSQL(list, QString()));
            g->DoPrepareQuery(query);
        }
        const QString combined = parts.join(QStringLiteral(" union all "));
        const QString sql = order.isEmpty()
                                ? combined
                                : rtl::Format(QStringLiteral("select * from (%s) T order by %s"), {combined, order});
        return DoExecuteUnion(sql, query);
    }
    for (auto& g : FGroups) {
        DoGroupAdd(*g);
        // The result is not checked: a group without rows has its documents reported by the next
        // call, and the other groups go on.
        g->ExecuteGroupQuery(list, order, FFieldID, FFieldClassID);
        noteGroupShortfall(*g);
    }
    if (FPacketPerGroup) {
        for (auto& g : FGroups)
            if (!DoExecuteGroup(*g)) return false;
        return true;
    }
    return DoExecuteMultiGroups();
}

// Documents of the packet the data queries no longer returned (deleted after
// the group query read them) are taken out of its count and reported. A
// packet left with no rows is not sent at all.
void TDocumentGroupsSplitter::noteGoneDocuments(const std::vector<std::pair<TDocumentGroup*, QStringList>>& held,
                                                int expected) {
    // Compares the rows that reached the packet with the ids it was meant to hold. With 5 expected
    // and 3 returned, two ids are missing, so the packet count drops from 5 to 3 and the two are
    // reported. If the missing ids do not number exactly the difference, nothing is changed.
    QSet<QString> returned;
    int rows = 0;
    for (xmldom::Node row = FPacketRoot.firstChild(); row; row = row.nextSibling())
        if (row.nodeType() == xmldom::NODE_ELEMENT) {
            ++rows;
            returned.insert(row.getAttribute(QStringLiteral("EXCH_DOCUMENTREF")));
        }
    if (rows >= expected) return;
    QStringList gone;
    for (const auto& h : held)
        for (const QString& id : h.second)
            if (rows == 0 || !returned.contains(id)) gone.append(id);
    // rows keyed otherwise than the documents: only the number is known
    if (gone.size() != expected - rows) return;
    FUnplacedIds.append(gone);
    FGoneCount += int(gone.size());
    FPacketCount = std::max(0, FPacketCount - int(gone.size()));
}

// Marked documents of a group that its group query did not return are never
// placed: take them out of the count (so PACKETLAST still comes) and report
// them.
void TDocumentGroupsSplitter::noteGroupShortfall(TDocumentGroup& group) {
    // Must run after the group query and before packets are formed, because the mixed walk deletes
    // rows it has placed, and these would then look as if they were never returned.
    QSet<QString> returned;
    for (int i = 0; i < group.GroupRowCount(); ++i) returned.insert(group.RowId(group.GetGroupRow(i)));
    for (const QString& id : group.FSourceIds)
        if (!returned.contains(id)) {
            FUnplacedIds.append(id);
            --FDocCount;
        }
}

// Walks the rows in query order and closes the packet whenever the grouping values differ from the
// previous row. With no limit, budgets 1, 1, 2 give two packets, of two documents and one. A group
// without rows counts as done, so the remaining groups still get their turn.
bool TDocumentGroupsSplitter::DoExecuteGroup(TDocumentGroup& group) {
    return located(QStringLiteral("TDocumentGroupsSplitter"), "DoExecuteGroup", [&] {
        if (group.GroupRowCount() == 0) return true;
        xmldom::Node previous = group.GetGroupRow(0);
        if (!DoPacketAdd(group, previous)) return false;
        for (int i = 1; i < group.GroupRowCount(); ++i) {
            xmldom::Node row = group.GetGroupRow(i);
            if (!DoCompareRow(row, previous) && !DoPacketExecute()) return false;
            if (!DoPacketAdd(group, row)) return false;
            previous = row;
        }
        // Sends the remainder. If the limit has just closed the packet, nothing is held and the
        // call simply returns true.
        return DoPacketExecute();
    });
}

// Walks one sorted reply that mixes the groups' rows and finds the owner of each row by id and
// class. This keeps the configured order across groups, which separate queries could not do.
bool TDocumentGroupsSplitter::DoExecuteUnion(const QString& sql, qimlib::TRunQuery& query) {
    return located(QStringLiteral("TDocumentGroupsSplitter"), "DoExecuteUnion", [&] {
        xmldom::Document reply = RunUnloadQuery(query, sql);
        xmldom::Node root = reply.documentElement();
        const auto rows = root ? rowsOf(root) : std::vector<xmldom::Node>();
        if (rows.empty()) {
            for (auto& g : FGroups) FUnplacedIds.append(g->FSourceIds);
            return false;
        }
        // Each group loads the same full reply, because it needs the attribute positions to claim
        // rows and read their ids.
        for (auto& g : FGroups)
            if (!g->LoadGroupRows(root, FFieldID, FFieldClassID)) return false;
        // Count what the reply does not return, so that PACKETLAST still comes.
        QSet<QString> returned;
        for (const auto& row : rows) returned.insert(FGroups.front()->RowId(row));
        for (auto& g : FGroups)
            for (const QString& id : g->FSourceIds)
                if (!returned.contains(id)) {
                    FUnplacedIds.append(id);
                    --FDocCount;
                }
        xmldom::Node previous;
        for (const auto& row : rows) {
            TDocumentGroup* owner = nullptr;
            for (auto& g : FGroups)
                if (g->IsMySourceRow(row)) {
                    owner = g.get();
                    break;
                }
            if (!owner) {
                // No group claims the row (a shared id, or a class outside
                // the group's list): it is skipped and reported.
                FUnplacedIds.append(FGroups.front()->RowId(row));
                --FDocCount;
                continue;
            }
            // Skipped rows do not become the previous one, so the comparison is always with the
            // last row actually added.
            if (previous && !DoCompareRow(row, previous) && !DoPacketExecute()) return false;
            if (!DoPacketAdd(*owner, row)) return false;
            previous = row;
        }
        return DoPacketExecute();
    });
}

// Lets documents of different groups share a packet when their grouping values agree. Before a
// packet of one group is closed, the later groups are searched for matching rows, which are added
// and then deleted so that they are not placed again when their own group's turn comes.
bool TDocumentGroupsSplitter::DoExecuteMultiGroups() {
    return located(QStringLiteral("TDocumentGroupsSplitter"), "DoExecuteMultiGroups", [&] {
        for (size_t gi = 0; gi < FGroups.size(); ++gi) {
            TDocumentGroup& g = *FGroups[gi];
            if (g.GroupRowCount() == 0) continue;
            xmldom::Node previous = g.GetGroupRow(0);
            if (!DoPacketAdd(g, previous)) return false;
            for (int i = 1; i < g.GroupRowCount(); ++i) {
                xmldom::Node row = g.GetGroupRow(i);
                if (!DoCompareRow(row, previous)) {
                    // Rows of later groups with the grouping values of the
                    // packet being closed join it first.
                    for (size_t li = gi + 1; li < FGroups.size(); ++li) {
                        TDocumentGroup& later = *FGroups[li];
                        for (int k = 0; k < later.GroupRowCount();) {
                            xmldom::Node r = later.GetGroupRow(k);
                            if (DoCompareRow(r, previous)) {
                                if (!DoPacketAdd(later, r)) return false;
                                // The next row moves into position k, so k is advanced just in the
                                // other branch.
                                later.DeleteGroupRow(k);
                            } else {
                                ++k;
                            }
                        }
                    }
                    if (!DoPacketExecute()) return false;
                }
                if (!DoPacketAdd(g, row)) return false;
                previous = row;
            }
        }
        return DoPacketExecute();
    });
}

// Queues one row in the open packet and closes the packet when it is full: with a limit of 2, five
// rows with equal grouping values make packets of 2, 2 and 1. False means that a packet closed
// here was refused, and the callers stop.
bool TDocumentGroupsSplitter::DoPacketAdd(TDocumentGroup& group, const xmldom::Node& row) {
    return located(QStringLiteral("TDocumentGroupsSplitter"), "DoPacketAdd", [&] {
        if (&group != FCurrentGroup) {
            if (FCloseOnGroupChange) {
                if (!DoPacketExecute()) return false;
            } else {
                // The packet goes on with another group: what it holds of
                // this one is fetched with the rest when it closes, after
                // the packet's numbers are known for all of its documents.
                DoPacketHold();
            }
            FCurrentGroup = &group;
        }
        const QString budget = attrText(row, QStringLiteral("BUDGET_ID"));
        // The first document fixes the packet's budget. A later one with another budget stops the
        // run with an error instead of being sent under the wrong budget.
        if (FPacketCount == 0)
            FPacketBudget = budget;
        else if (budget != FPacketBudget)
            throw rtl::Exception(QStringLiteral("Документы пакета из разных бюджетов (%1 и %2): пакет не выгружен.")
                                     .arg(FPacketBudget, budget));
        group.DataAdd(row);
        // Both counters move before the limit is tested, so a packet closed by this document
        // already includes it.
        ++FPacketCount;
        --FDocCount;
        if (FPacketLimit > 0 && FPacketCount >= FPacketLimit && !DoPacketExecute()) return false;
        return true;
    });
}

// Fetches the held documents, then sends the packet. With nothing held and no document open it
// returns true, so callers may close without checking whether a packet is open.
bool TDocumentGroupsSplitter::DoPacketExecute() {
    return located(QStringLiteral("TDocumentGroupsSplitter"), "DoPacketExecute", [&] {
        DoPacketGroup();
        if (!FPacketDoc) return true;
        // The packet state is cleared however the sending ends. A failure earlier, inside
        // DoPacketGroup(), is cleared by the reset at the end of Execute().
        struct ResetAfter {
            TDocumentGroupsSplitter* s;
            ~ResetAfter() { s->DoPacketReset(); }
        } reset{this};
        // a packet whose documents were all deleted meanwhile is not sent
        if (FPacketCount == 0 && FGoneCount > 0) return true;
        return DoPacketExecuteAction();
    });
}

// Returns to the state with no packet open. FCurrentGroup is cleared as well, so the next
// DoPacketAdd() sets its group anew.
void TDocumentGroupsSplitter::DoPacketReset() {
    FPacketDoc = xmldom::Document(nullptr);
    FPacketRoot = xmldom::Node();
    FCurrentGroup = nullptr;
    FPacketCount = 0;
    FPacketAmount = rtl::Currency();
    FNextDocNo = 0;
    FHeldData.clear();
    FPacketBudget.clear();
}

// Moves the current group's queue to the end of FHeldData. A packet that goes from group A to B
// and back to A holds three entries, which keeps the documents in the order they were added.
void TDocumentGroupsSplitter::DoPacketHold() {
    if (!FCurrentGroup) return;
    QStringList ids = FCurrentGroup->TakeQueuedData();
    if (!ids.isEmpty()) FHeldData.emplace_back(FCurrentGroup, std::move(ids));
}

// Turns the held ids into document rows under one EXCHQUERY root, one data query run for each held
// entry. The document is created just when something is held, which is how DoPacketExecute() tells
// an empty packet.
void TDocumentGroupsSplitter::DoPacketGroup() {
    located(QStringLiteral("TDocumentGroupsSplitter"), "DoPacketGroup", [&] {
        DoPacketHold();
        if (FHeldData.empty()) return;
        if (!FPacketDoc) {
            FPacketDoc = xmldom::Document();
            FPacketRoot = FPacketDoc.createElement(QStringLiteral("EXCHQUERY"));
            FPacketDoc.appendChild(FPacketRoot);
        }
        // One allocation of numbers for the whole packet, whatever the
        // number of groups its documents come from.
        int count = 0;
        for (const auto& held : FHeldData) count += int(held.second.size());
        // Must come before the data is read, because ExecuteData() numbers the rows as it adds
        // them.
        DoPacketExecuteDataStart(count);
        // The entries are moved to a local list that noteGoneDocuments() still needs; the explicit
        // clear gives the member a definite state after the move.
        const auto held = std::move(FHeldData);
        FHeldData.clear();
        for (const auto& [g, ids] : held) {
            TDocumentGroup& group = *g;
            group.QueueData(ids);
            DoGroupExecuteDataStart(group);
            // The end notification is sent on failure too, so that each completed start call is
            // matched before the exception goes on.
            try {
                group.ExecuteData(FPacketRoot, FPacketAmount);
            } catch (...) {
                DoGroupExecuteDataEnd(group);
                throw;
            }
            DoGroupExecuteDataEnd(group);
        }
        noteGoneDocuments(held, count);
    });
}

// The root attributes are written before the handler gets the packet. The packet number rises even
// if the packet is refused, while a packet dropped because its documents were gone never gets here
// and uses no number.
bool TDocumentGroupsSplitter::DoPacketExecuteAction() {
    return located(QStringLiteral("TDocumentGroupsSplitter"), "DoPacketExecuteAction", [&] {
        FCurrentGroup = nullptr;
        DoPacketUpdate();
        const bool result = DoExecuteDocumentPacked();
        ++FPacketNoInSession;
        return result;
    });
}

// Runs after the data is read, since the count may have been lowered for missing documents and the
// amount is summed from the rows read.
void TDocumentGroupsSplitter::DoPacketUpdate() {
    const auto flag = [](bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); };
    FPacketRoot.setAttribute(QStringLiteral("TESTED"), flag(FTested));
    FPacketRoot.setAttribute(QStringLiteral("DATETIMESESSION"), PacketDateTimeText(FSessionDateTime));
    FPacketRoot.setAttribute(QStringLiteral("COUNT"), QString::number(FPacketCount));
    FPacketRoot.setAttribute(QStringLiteral("AMOUNT"), PacketAmountText(FPacketAmount));
    FPacketRoot.setAttribute(QStringLiteral("PACKETFROMSESSION"), QString::number(FPacketNoInSession));
    FPacketRoot.setAttribute(QStringLiteral("PACKETFIRST"), flag(IsFirstPacket()));
    FPacketRoot.setAttribute(QStringLiteral("PACKETLAST"), flag(IsLastPacket()));
}

// Without a handler the packet counts as accepted. A refusal is remembered in FPacketRefused and
// ends the run through the false result.
bool TDocumentGroupsSplitter::DoExecuteDocumentPacked() {
    return located(QString::fromLatin1(ClassName()), "DoExecuteDocumentPacked", [&] {
        bool result = true;
        // Cleared for each packet, so that the handler's choice holds for this one alone. If it is
        // set, the documents of a refused packet still count as sent and Execute() does not report
        // them as unplaced.
        FKeepPacket = false;
        if (OnExecuteDocumentPacked) OnExecuteDocumentPacked(*this, FPacketDoc, result, FPacketNoInSession, FWindow);
        if (!result) FPacketRefused = true;
        if ((result || FKeepPacket) && FPacketRoot)
            for (xmldom::Node row = FPacketRoot.firstChild(); row; row = row.nextSibling())
                if (row.nodeType() == xmldom::NODE_ELEMENT) FSentIds.insert(row.getAttribute(FFieldID));
        return result;
    });
}

// Resets the working state but leaves FSentIds, FUnplacedIds, FGoneCount and FPacketRefused, so
// the outcome can still be read after Execute().
void TDocumentGroupsSplitter::DoExecuteEnd() { Reset(); }

// A handler that sets its result to false stops the run before the first group query.
bool TDocumentGroupsSplitter::DoExecuteReservedDocNums() {
    return located(QString::fromLatin1(ClassName()), "DoExecuteReservedDocNums", [&] {
        if (!OnExecuteReservedDocNums) {
            FNextDocNo = 1;
            return true;
        }
        bool result = true;
        int first = 0;
        OnExecuteReservedDocNums(*this, FDocCount, result, first);
        return result;
    });
}

void TDocumentGroupsSplitter::DoGroupExecuteDataEnd(TDocumentGroup& group) {
    if (OnGroupExecuteDataEnd) OnGroupExecuteDataEnd(*this, group);
}

void TDocumentGroupsSplitter::DoGroupExecuteDataStart(TDocumentGroup& group) {
    if (OnGroupExecuteDataStart) OnGroupExecuteDataStart(*this, group);
}

void TDocumentGroupsSplitter::DoPacketExecuteDataStart(int docCount) {
    if (OnPacketExecuteDataStart) OnPacketExecuteDataStart(*this, docCount);
}

// A handler takes over the numbering completely, and FNextDocNo is then not advanced. Otherwise
// documents get consecutive numbers in the order their rows are added.
void TDocumentGroupsSplitter::DoUpdateExchNumber(TDocumentGroup& group, xmldom::Node row, int& number) {
    located(QString::fromLatin1(ClassName()), "DoUpdateExchNumber", [&] {
        if (OnUpdateExchNumber) {
            OnUpdateExchNumber(group, row, number);
        } else {
            number = FNextDocNo;
            ++FNextDocNo;
        }
    });
}

// ------------------------------------------------- archive-window registry

namespace {
// The lock guards entries; the functions below hold it whenever they touch the list.
struct ArhivRegistry {
    std::mutex lock;
    std::vector<std::pair<QString, TArhivFormFactory>> entries;
};
// A local static is built on first use, so registering works during static initialisation in other
// units, whatever their order.
ArhivRegistry& arhivRegistry() {
    static ArhivRegistry r;
    return r;
}
} // namespace

void RegisterArhivFormClass(const QString& name, TArhivFormFactory factory) {
    // Called before the lock is taken: std::mutex is not recursive, so a registrar that itself
    // registers a class would block if the lock were already held.
    qimexch::RunWindowRegistrars();
    auto& r = arhivRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    r.entries.emplace_back(name.toUpper(), std::move(factory));
}

// The name is matched without regard to letter case, as both sides are put in upper case. With a
// name registered twice the earlier entry wins, and an unknown name gives an empty factory that
// must be tested before use.
TArhivFormFactory FindArhivFormClass(const QString& name) {
    qimexch::RunWindowRegistrars();
    auto& r = arhivRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    const QString key = name.toUpper();
    for (const auto& [n, f] : r.entries)
        if (n == key) return f;
    return {};
}

void UnregisterArhivFormClasses() {
    qimexch::RunWindowRegistrars();
    auto& r = arhivRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    r.entries.clear();
}

} // namespace exchange
