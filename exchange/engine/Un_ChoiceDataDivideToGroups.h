// The document-group splitter: turns the documents a user marked in an
// unload window into numbered packets.
//
// A window describes its document classes as groups (TDocumentGroup): the
// SQL that yields the grouping values of the marked documents, the SQL that
// fetches the documents themselves and the SQL of each document's details,
// plus the grouping fields. The splitter queries the grouping values, walks
// the documents in the configured sort order, closes a packet whenever a
// grouping value changes, the packet limit is reached or (optionally) the
// group changes, fetches the documents of each packet in one query per group
// and hands the packet document ("EXCHQUERY") to OnExecuteDocumentPacked.
// A packet's documents are fetched when it closes, after one
// OnPacketExecuteDataStart for all of them (where the window asks for the
// packet's numbers), also when they come from several groups.
//
// The splitter knows nothing of windows, scripts or numbering: all of that
// comes in through its events. The window pointer it is given is only
// handed back to OnExecuteDocumentPacked.
//
// Marked documents that no group accepts, group queries that return fewer
// rows than marked documents and rows of a combined reply that no group
// claims are not unloaded; they are counted in UnplacedCount() and their ids
// listed in UnplacedIds(), so that the run can tell the user. Only accepted
// documents count towards PACKETLAST.
//
// Errors are re-raised with a header of this unit (Модуль:"Un_Choice...";
// Класс:"..."; Метод:"...").
#pragma once

#include "QimLib/Kandri.h"
#include "rtl/Currency.h"
#include "rtl/DateUtils.h"
#include "xmldom/XmlDom.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace cds {
class TClientDataSet;
}

namespace exchange {

class TDocumentGroups;
class TDocumentGroupsSplitter;

// Base of the unit's classes: Clear sets the defaults.
class TObjectEx {
public:
    virtual ~TObjectEx() = default;
    virtual const char* ClassName() const { return "TObjectEx"; }
    virtual void Clear() {}
};

// One document class (or set of classes) of an unload.
class TDocumentGroup : public TObjectEx {
public:
    using TUpdateExchNumber = std::function<void(TDocumentGroup& group, xmldom::Node row, int& number)>;
    using TGetDataDetail =
        std::function<void(TDocumentGroup& group, xmldom::Node document, xmldom::Node row, const QString& id)>;

    TDocumentGroup();
    const char* ClassName() const override { return "TDocumentGroup"; }
    void Clear() override;

    // Set by the window before the run.
    QString FSQLDetail;           // detail query; every "$ID$" stands for the document's ID
    QString FSQLData;             // data query; every "$ID$" stands for the IN condition of the queued documents
                                  // (a row whose DISPSTATUS_ID is -1, deleted by its state, is left out)
    QString FFieldAmount;         // attribute holding a document's amount (empty = no amounts)
    QString FFieldID;             // attribute holding a document's ID (for the detail query)
    QString FDataKeyField;        // column of the data query's IN condition
    QStringList FDataKeyFields;   // per "$ID$" occurrence of FSQLData: column used instead of FDataKeyField
    QStringList FGroupFieldExprs; // "ALIAS=expression"
    QString FSQLGroup;            // group query with "$FIELDS$", "$ID$" and "$ORDERBY$"
    QString FSourceKeyField;      // key column of the group query and of its IN condition
    QStringList FClasses;         // class ids (text) of the group; empty = every class
    TGetDataDetail OnGetDataDetail;
    TUpdateExchNumber OnUpdateExchNumber;

    // Run state.
    int FDataCount = 0;
    QString FDataIdList;
    int FSourceCount = 0;
    QString FSourceIdList;
    xmldom::Document FGroupDoc{nullptr};
    xmldom::Node FGroupRoot;
    std::vector<int> FGroupRows;
    std::vector<xmldom::Node> FGroupRowNodes; // the rows of FGroupRoot, listed once
    int FClassAttrIndex = -1;
    int FIdAttrIndex = -1;
    TDocumentGroups* FOwner = nullptr;
    qimlib::TRunQuery FQuery;
    QStringList FDataIds;
    QStringList FSourceIds;

    // Marked documents.
    bool SourceAdd(const QString& id, const QString& classId);
    bool IsMySourceValue(const QString& classId) const;
    bool IsMySource(const QString& id, const QString& classId) const;
    bool IsMySourceRow(const xmldom::Node& row) const;
    bool IsEmpty() const { return FSourceCount < 1; }

    // The group query.
    QString BuildGroupSQL(const QStringList& list, const QString& order) const;
    void DoPrepareQuery(qimlib::TRunQuery& query) const;
    bool ExecuteGroupQuery(const QStringList& list, const QString& order, const QString& idAttr,
                           const QString& classAttr);
    bool LoadGroupRows(const xmldom::Node& root, const QString& idAttr, const QString& classAttr);
    int GroupRowCount() const { return int(FGroupRows.size()); }
    xmldom::Node GetGroupRow(int index) const;
    void DeleteGroupRow(int index);
    // The id of a group-query row (value at FIdAttrIndex).
    QString RowId(const xmldom::Node& row) const;

    // Documents of a packet.
    void DataAdd(const xmldom::Node& row);
    // The ids queued by DataAdd since the last fetch, taken out of the queue
    // (which is empty afterwards), and put back in the same order.
    QStringList TakeQueuedData();
    void QueueData(const QStringList& ids);
    void ExecuteData(xmldom::Node packetRoot, rtl::Currency& amount);
    void DataReset();
    void DoGetDataDetail(xmldom::Node row);
    rtl::Currency DoGetAmount(const xmldom::Node& row) const;
    void DoUpdateExchNumber(xmldom::Node row);
    void Reset();
};

// Open IN text over Column with "?" items in blocks of blockSize joined by
// joiner; DoSubSqlExpressionOfCloseForm closes it.
void AddInListItem(int& count, QString& text, const QString& item, const QString& joiner, int blockSize,
                   const QString& column);
QString DoSubSqlExpressionOfCloseForm(const QString& text);
// S trimmed, without everything up to and including its first ".", trimmed.
QString FieldNameWithoutPrefix(const QString& s);

class TDocumentGroups : public TObjectEx {
public:
    TDocumentGroups();
    const char* ClassName() const override { return "TDocumentGroups"; }
    void Clear() override;
    virtual void DoGroupAdd(TDocumentGroup& group);
    virtual void Reset();

    // Takes ownership; nullptr is ignored.
    void GroupAdd(std::unique_ptr<TDocumentGroup> group);
    TDocumentGroup& GroupAdd(); // a new group with the defaults, added
    void AddGroupField(TDocumentGroup& group, const QString& expression, const QString& alias);
    // Offers the marked records of dataSet to the groups.
    void FillGroups(cds::TClientDataSet& dataSet, const QStringList& checkedKeys, const QString& classField,
                    const QString& docIdField, const QString& idField);

    bool FPacketPerGroup = true;
    QString FFieldClassID = QStringLiteral("DOCUMENTCLASS_ID");
    QStringList FGroupFields;
    QString FFieldID = QStringLiteral("ID");
    std::vector<std::unique_ptr<TDocumentGroup>> FGroups;
    int FDocCount = 0;
    QString FSortOrder;

    // Documents the run could not place (see the header comment).
    int UnplacedCount() const { return int(FUnplacedIds.size()); }
    const QStringList& UnplacedIds() const { return FUnplacedIds; }
    // Of them, the documents whose rows the server no longer returned when
    // their packet was filled (deleted after the list was read).
    int GoneCount() const { return FGoneCount; }

protected:
    QStringList FUnplacedIds;
    int FGoneCount = 0;
    QSet<QString> FSentIds; // ids of the documents in packets the script accepted (or that were kept)
};

class TDocumentGroupsSplitter : public TDocumentGroups {
public:
    using TExecuteDocumentPacked = std::function<void(TDocumentGroupsSplitter& splitter, xmldom::Document packet,
                                                      bool& result, int packetNoInSession, QObject* window)>;
    using TGroupEvent = std::function<void(TDocumentGroupsSplitter& splitter, TDocumentGroup& group)>;
    using TPacketDataEvent = std::function<void(TDocumentGroupsSplitter& splitter, int docCount)>;
    using TExecuteReservedDocNums =
        std::function<void(TDocumentGroupsSplitter& splitter, int docCount, bool& result, int& firstNumber)>;
    using TUpdateExchNumber = std::function<void(TDocumentGroup& group, xmldom::Node row, int& number)>;

    TDocumentGroupsSplitter();
    const char* ClassName() const override { return "TDocumentGroupsSplitter"; }
    void Clear() override;
    void DoGroupAdd(TDocumentGroup& group) override;
    void Reset() override;

    // The run over the marked rows of dataSet (checkedKeys: the grid's
    // checked key texts of docIdField).
    bool Execute(QObject* window, cds::TClientDataSet& dataSet, const QStringList& checkedKeys,
                 const QString& classField, const QString& docIdField, const QString& idField);

    rtl::TDateTime FSessionDateTime = 0;
    int FNextDocNo = 0;
    xmldom::Document FPacketDoc{nullptr};
    xmldom::Node FPacketRoot;
    QObject* FWindow = nullptr;
    TDocumentGroup* FCurrentGroup = nullptr;
    TExecuteDocumentPacked OnExecuteDocumentPacked;
    TGroupEvent OnGroupExecuteDataEnd;
    TGroupEvent OnGroupExecuteDataStart;
    // Once per packet, before its documents are fetched, with the number of
    // documents placed in it (of every group): the packet's numbers are
    // asked for here.
    TPacketDataEvent OnPacketExecuteDataStart;
    TExecuteReservedDocNums OnExecuteReservedDocNums;
    TUpdateExchNumber OnUpdateExchNumber;
    int FPacketNoInSession = 0;
    rtl::Currency FPacketAmount;
    int FPacketCount = 0;
    int FPacketLimit = 1;
    bool FCloseOnGroupChange = false;
    bool FTested = false;

    void BuildSortFields(QStringList& list, QString& orderText) const;
    bool DoCompareRow(const xmldom::Node& a, const xmldom::Node& b) const;
    // Called by OnExecuteDocumentPacked when the packet it answers false for
    // is delivered all the same (the window recorded it): the run stops, but
    // the packet's documents count as unloaded.
    void KeepPacket() { FKeepPacket = true; }
    // Whether the last run stopped at a packet the script refused (also one
    // it had recorded and was kept).
    bool PacketRefused() const { return FPacketRefused; }
    // The budget of the packet being filled: its documents' (a packet never
    // holds two budgets' documents); empty when the group rows name none.
    const QString& PacketBudget() const { return FPacketBudget; }
    bool IsFirstPacket() const { return FPacketNoInSession < 2; }
    bool IsLastPacket() const { return FDocCount < 1; }

protected:
    virtual bool DoExecuteDocumentPacked();
    virtual void DoExecuteEnd();
    virtual bool DoExecuteReservedDocNums();
    virtual void DoExecuteBegin() {}
    virtual void DoGroupExecuteDataEnd(TDocumentGroup& group);
    virtual void DoGroupExecuteDataStart(TDocumentGroup& group);
    virtual void DoPacketExecuteDataStart(int docCount);
    virtual bool DoPacketExecuteAction();
    virtual void DoPacketGroup();
    virtual void DoPacketUpdate();
    virtual void DoUpdateExchNumber(TDocumentGroup& group, xmldom::Node row, int& number);

private:
    bool DoPacketAdd(TDocumentGroup& group, const xmldom::Node& row);
    bool DoPacketExecute();
    void DoPacketReset();
    void DoPacketHold();
    bool DoExecuteGroup(TDocumentGroup& group);
    bool DoExecuteMultiGroups();
    bool DoExecuteUnion(const QString& sql, qimlib::TRunQuery& query);
    bool run(cds::TClientDataSet& dataSet, const QStringList& checkedKeys, const QString& classField,
             const QString& docIdField, const QString& idField);
    void noteGroupShortfall(TDocumentGroup& group);
    void noteGoneDocuments(const std::vector<std::pair<TDocumentGroup*, QStringList>>& held, int expected);
    void groupByBudgetFirst();

    QString FPacketBudget;

    // Documents the open packet holds of groups it has left: each group's
    // queue at the moment the packet moved on to another group, in placing
    // order. They are fetched when the packet closes.
    std::vector<std::pair<TDocumentGroup*, QStringList>> FHeldData;
    bool FKeepPacket = false;
    bool FPacketRefused = false;
};

// Archive windows by upper-cased name. The first registration of a name wins.
using TArhivFormFactory = std::function<QObject*(QObject* owner)>;
void RegisterArhivFormClass(const QString& name, TArhivFormFactory factory);
// Null function when the name was never registered (any letter case).
TArhivFormFactory FindArhivFormClass(const QString& name);
void UnregisterArhivFormClasses(); // for tests

} // namespace exchange
