// The client dataset: an in-memory table with typed fields, the browse /
// edit / insert states, navigation, bookmarks, key search, indexes by fields,
// filter expressions, calculated fields, aggregates and the XML data packet.
//
// Storage is columnar: every field owns one typed column (strings as UTF-8
// bytes in a per-column pool), so large results stay close to their text
// size. The visible rows are a view (record numbers in index order, filtered)
// over the stored records.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#ifndef Q_MOC_RUN // moc does not read the C++20 library headers
#include "cds/RowView.h"
#include "rtl/Exception.h"
#include "rtl/Variant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#endif

namespace cds {

// Codes of the platform's field-type enumeration (they appear in messages).
enum TFieldType : int {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
    ftAutoInc = 14,
    ftMemo = 16,
    ftWideString = 24,
    ftLargeint = 25,
};
QString FieldTypeName(TFieldType t);

enum TFieldKind { fkData, fkCalculated, fkInternalCalc };
enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsCalcFields, dsFilter };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

enum TLocateOption { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = int;
enum TFilterOption { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = int;
enum TIndexOption { ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8 };
using TIndexOptions = int;

using TBookmark = int64_t; // a record number; -1 = none

class TClientDataSet;
class TDataColumn;

#ifndef Q_MOC_RUN
class EDatabaseError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
    const char* ClassName() const noexcept override { return "EDatabaseError"; }
};
#endif

// ---------------------------------------------------------------- field definitions

class TFieldDef {
public:
    QString Name;
    TFieldType DataType = ftString;
    int Size = 0;
    bool Required = false;
};

class TFieldDefs {
public:
    TFieldDef& Add(const QString& name, TFieldType type, int size = 0, bool required = false);
    void Clear() { FItems.clear(); }
    int Count() const { return int(FItems.size()); }
    TFieldDef& Items(int i) { return FItems.at(size_t(i)); }
    const TFieldDef& Items(int i) const { return FItems.at(size_t(i)); }
    int IndexOf(const QString& name) const;
    TFieldDef* Find(const QString& name);

private:
    std::vector<TFieldDef> FItems;
};

// ---------------------------------------------------------------- fields

class TField {
public:
    using TGetTextEvent = std::function<void(TField& sender, QString& text, bool displayText)>;

    TField(TClientDataSet* dataSet, const QString& name, TFieldType type, int size, TFieldKind kind);
    ~TField();
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    TClientDataSet* DataSet() const { return FDataSet; }
    const QString& FieldName() const { return FName; }
    TFieldType DataType() const { return FType; }
    int Size() const { return FSize; }
    TFieldKind FieldKind() const { return FKind; }
    bool Calculated() const { return FKind != fkData; }
    int Index() const { return FIndex; }
    int FieldNo() const { return FIndex + 1; }

    QString DisplayLabel() const { return FDisplayLabel.isEmpty() ? FName : FDisplayLabel; }
    void SetDisplayLabel(const QString& s) { FDisplayLabel = s; }
    QString DisplayFormat() const { return FDisplayFormat; }
    void SetDisplayFormat(const QString& s) { FDisplayFormat = s; }
    QString EditFormat() const { return FEditFormat; }
    void SetEditFormat(const QString& s) { FEditFormat = s; }
    int DisplayWidth() const;
    void SetDisplayWidth(int w) { FDisplayWidth = w; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool v) { FVisible = v; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v) { FReadOnly = v; }
    bool Required() const { return FRequired; }
    void SetRequired(bool v) { FRequired = v; }
    TAlignment Alignment() const;
    void SetAlignment(TAlignment a) { FAlignment = int(a); }
    TGetTextEvent OnGetText;

    bool IsNumeric() const;
    bool IsString() const { return FType == ftString || FType == ftWideString || FType == ftMemo; }
    bool IsDate() const { return FType == ftDate || FType == ftDateTime || FType == ftTime; }

    // Values of the current record.
    bool IsNull() const;
    rtl::Variant Value() const;
    void SetValue(const rtl::Variant& v);
    rtl::Variant AsVariant() const { return Value(); }
    void SetAsVariant(const rtl::Variant& v) { SetValue(v); }
    QString AsString() const;
    void SetAsString(const QString& s);
    int AsInteger() const;
    void SetAsInteger(int v);
    int64_t AsLargeInt() const;
    void SetAsLargeInt(int64_t v);
    double AsFloat() const;
    void SetAsFloat(double v);
    rtl::Currency AsCurrency() const;
    void SetAsCurrency(rtl::Currency v);
    rtl::TDateTime AsDateTime() const;
    void SetAsDateTime(rtl::TDateTime v);
    bool AsBoolean() const;
    void SetAsBoolean(bool v);
    void Clear();         // Null
    QString Text() const; // edit text
    void SetText(const QString& s) { SetAsString(s); }
    QString DisplayText() const; // through DisplayFormat and OnGetText

    // The same for any stored record (no cursor move).
    rtl::Variant ValueOfRecord(uint32_t rec) const;
    QString DisplayTextOfRecord(uint32_t rec) const;
    QString AsStringOfRecord(uint32_t rec) const;
    bool IsNullOfRecord(uint32_t rec) const;
    // The stored column (internal to the dataset's own units).
    TDataColumn* FColumnPtr() const { return FColumn; }

private:
    friend class TClientDataSet;
    QString FormatValue(uint32_t rec, bool display) const;
    uint32_t CurRec() const;
    uint32_t EditRec() const;

    TClientDataSet* FDataSet;
    QString FName;
    TFieldType FType;
    int FSize;
    TFieldKind FKind;
    int FIndex = -1;
    QString FDisplayLabel, FDisplayFormat, FEditFormat;
    int FDisplayWidth = -1;
    int FAlignment = -1;
    bool FVisible = true;
    bool FReadOnly = false;
    bool FRequired = false;
    bool FPersistent = false; // made by AddField: kept over Close
    TDataColumn* FColumn = nullptr;
};

class TFields {
public:
    int Count() const { return int(FItems.size()); }
    TField* Fields(int i) const { return FItems.at(size_t(i)).get(); }
    TField* operator[](int i) const { return Fields(i); }
    TField* FindField(const QString& name) const;
    TField* FieldByName(const QString& name) const; // EDatabaseError when missing

private:
    friend class TClientDataSet;
    std::vector<std::unique_ptr<TField>> FItems;
};

// ---------------------------------------------------------------- aggregates

class TAggregate {
public:
    QString AggregateName;
    QString Expression; // SUM(F), COUNT(F), COUNT(*), MIN(F), MAX(F), AVG(F)
    bool Active = true;
    // Over the visible rows; Null when there is nothing to aggregate.
    rtl::Variant Value() const;

private:
    friend class TClientDataSet;
    friend class TAggregates;
    TClientDataSet* FDataSet = nullptr;
};

class TAggregates {
public:
    TAggregate& Add();
    int Count() const { return int(FItems.size()); }
    TAggregate& Items(int i) { return *FItems.at(size_t(i)); }
    TAggregate* Find(const QString& name) const;
    void Clear() { FItems.clear(); }

private:
    friend class TClientDataSet;
    TClientDataSet* FDataSet = nullptr;
    std::vector<std::unique_ptr<TAggregate>> FItems;
};

struct TIndexDef {
    QString Name;
    QString Fields; // "A;B"
    TIndexOptions Options = 0;
    QString DescFields; // fields sorted descending
    QString CaseInsFields;
};

class TFilterExpr; // compiled filter (ClientDataSet.cpp)

// ---------------------------------------------------------------- the dataset

class TClientDataSet : public QObject {
    Q_OBJECT
public:
    explicit TClientDataSet(QObject* owner = nullptr);
    ~TClientDataSet() override;

    QString Name() const { return objectName(); }

    // Structure.
    TFieldDefs& FieldDefs() { return FFieldDefs; }
    TFields& Fields() { return FFields; }
    const TFields& Fields() const { return FFields; }
    int FieldCount() const { return FFields.Count(); }
    TField* FindField(const QString& name) const { return FFields.FindField(name); }
    TField* FieldByName(const QString& name) const { return FFields.FieldByName(name); }
    // A persistent field (before opening); calculated ones get their values in OnCalcFields.
    TField* AddField(const QString& name, TFieldType type, int size = 0, TFieldKind kind = fkData);
    QStringList FieldNames() const;

    // Life.
    void CreateDataSet();
    void Open();
    void Close();
    bool Active() const { return FState != dsInactive; }
    void SetActive(bool v) { v ? Open() : Close(); }
    void EmptyDataSet();
    TDataSetState State() const { return FState; }
    bool IsEmpty() const { return FView.empty(); }
    bool Modified() const { return FModified; }
    bool LogChanges = false;

    // Navigation over the visible rows.
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);
    bool Eof() const { return FEof; }
    bool Bof() const { return FBof; }
    int RecordCount() const { return int(FView.size()); }
    int RecNo() const; // 1-based; -1 when empty
    void SetRecNo(int recNo);
    int Row() const { return FRow; } // 0-based view row; -1 when empty

    // Editing.
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    void CheckBrowseMode(); // posts a modified record, cancels an unchanged one
    void AppendRecord(const rtl::VariantList& values);
    void InsertRecord(const rtl::VariantList& values);
    bool isEdit() const { return FState == dsEdit; }

    // Bookmarks.
    TBookmark Bookmark() const;
    void SetBookmark(TBookmark b) { GotoBookmark(b); }
    TBookmark GetBookmark() const { return Bookmark(); }
    void GotoBookmark(TBookmark b);
    bool BookmarkValid(TBookmark b) const;
    void FreeBookmark(TBookmark) {}
    int CompareBookmarks(TBookmark a, TBookmark b) const;

    // Key search. Fields "A;B"; values a single value or a variant array.
    bool Locate(const QString& keyFields, const rtl::Variant& keyValues, TLocateOptions options = 0);
    rtl::Variant Lookup(const QString& keyFields, const rtl::Variant& keyValues, const QString& resultFields);
    // Exact key search on the current index fields (values in index order).
    bool FindKey(const rtl::VariantList& values);
    // The same with a variant array (elements from its low bound on); Null
    // gives false and changes nothing; too few elements raise.
    bool FindKeyArray(const rtl::Variant& values);

    // Indexes.
    QString IndexFieldNames() const { return FIndexFieldNames; }
    void SetIndexFieldNames(const QString& names);
    void AddIndex(const QString& name, const QString& fields, TIndexOptions options = 0,
                  const QString& descFields = QString(), const QString& caseInsFields = QString());
    void DeleteIndex(const QString& name);
    QString IndexName() const { return FIndexName; }
    void SetIndexName(const QString& name);
    const std::vector<TIndexDef>& IndexDefs() const { return FIndexDefs; }
    // The sort of the current index: field names and whether each is descending.
    std::vector<std::pair<QString, bool>> SortFields() const;

    // Filter.
    QString Filter() const { return FFilterText; }
    void SetFilter(const QString& expr); // a bad expression raises and keeps the old one
    bool Filtered() const { return FFiltered; }
    void SetFiltered(bool v);
    TFilterOptions FilterOptions() const { return FFilterOptions; }
    void SetFilterOptions(TFilterOptions o);
    std::function<void(TClientDataSet& ds, bool& accept)> OnFilterRecord;

    // Aggregates.
    TAggregates& Aggregates() { return FAggregates; }
    // SUM(F), COUNT(F), COUNT(*), MIN(F), MAX(F), AVG(F) over the visible rows.
    rtl::Variant AggregateValue(const QString& expression) const;
    bool AggregatesActive = true;

    // Events.
    std::function<void(TClientDataSet&)> OnCalcFields;
    std::function<void(TClientDataSet&)> OnNewRecord;
    std::function<void(TClientDataSet&)> BeforePost;
    std::function<void(TClientDataSet&)> AfterPost;
    std::function<void(TClientDataSet&)> BeforeDelete;
    std::function<void(TClientDataSet&)> AfterScroll;

    // Display updates.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount > 0; }
    void Refresh(); // re-applies index and filter, keeps the current record

    // XML data packet.
    QString XMLData() const;
    void SetXMLData(const QString& xml); // a bad packet raises and leaves the dataset as it was
    QString EmptyDataPacket() const;     // the packet of the structure without rows
    void SaveToFile(const QString& fileName) const;
    void LoadFromFile(const QString& fileName);

    // Low level, for views and loaders: stored record of a view row; values by record.
    uint32_t RecordOfRow(int row) const { return FView.at(size_t(row)); }
    int RowOfRecord(uint32_t rec) const;
    uint32_t CurrentRecord() const; // EDatabaseError when there is none
    // Appends one record from the loaders without events or re-sorting
    // (call EndBulkLoad afterwards); returns its record number.
    uint32_t BulkAppend();
    // While a load runs into a dataset that was empty: room for `factor` times
    // the records and the column texts it holds now, so that the rest of a
    // load whose size is known comes without growing by halves and copying.
    void ExpectGrowth(double factor);
    void BulkSetString(uint32_t rec, int field, const char* utf8, size_t len);
    void BulkSetValue(uint32_t rec, int field, const rtl::Variant& v);
    void BulkSetNull(uint32_t rec, int field);
    void BulkSetInt(uint32_t rec, int field, int64_t v);
    void BulkSetDouble(uint32_t rec, int field, double v);
    void BulkSetCurrency(uint32_t rec, int field, int64_t raw);
    void EndBulkLoad();
    // As EndBulkLoad after a load that only appended: the records before
    // `first` are as they were, so only the new ones are calculated and put
    // into the view at their places by the index (a few rows read into a
    // large dataset cost what those rows cost, not a new sort of all).
    void EndBulkAppend(uint32_t first);
    // Forgets records from first on (a failed load undone, an insert cancelled).
    void TruncateRecords(uint32_t first);
    // Gives back the room reserved for records that never came (after a
    // failed load); a copy of every column, so not for each truncation.
    void ReleaseSpareRoom();
    uint32_t StoredRecordCount() const { return FRecCount; }
    // Bytes held by the stored data (columns, pools, view).
    size_t MemoryUsage() const;

signals:
    // The rows or their order changed as a whole (open, close, load, sort, filter, enable controls).
    void dataSetChanged();
    // One row's values changed (post, calculated fields).
    void recordChanged(int row);
    // The current row moved.
    void scrolled(int row);
    void stateChanged();

protected:
    // Storage behind the dataset (local tables and queries). OpenData makes the dataset active
    // (the plain dataset: CreateDataSet). StorePost runs when a record is posted, after the
    // required-field check and while the dataset still edits it (inserted: a new record);
    // StoreDelete runs before the current record is deleted. Throwing from either leaves the
    // dataset as it was.
    virtual void OpenData() { CreateDataSet(); }
    virtual void StorePost(uint32_t rec, bool inserted) {
        (void)rec;
        (void)inserted;
    }
    virtual void StoreDelete(uint32_t rec) { (void)rec; }

private:
    friend class TField;
    friend class TAggregate;
    friend class TFilterExpr;

    void CheckActive() const;
    void CheckBrowse() const;
    void BuildColumns();
    void Rebuild(); // view from the records: filter, then index
    void SortRows(std::vector<uint32_t>& rows) const; // by the current index (record order without one)
    bool RecordAccepted(uint32_t rec);
    void CalcRecord(uint32_t rec);
    void SetRowNoEvents(int row);
    void DoScrolled();
    void NotifyChanged();
    void SetState(TDataSetState s);
    uint32_t NewRecordStore();
    void SaveRecordCopy(uint32_t rec);
    void RestoreRecordCopy(uint32_t rec);
    // Fills the new record's stored fields from values (empty ones skipped) and posts it.
    void PostRecordValues(const rtl::VariantList& values);
    int CompareRecords(uint32_t a, uint32_t b, const std::vector<std::pair<TField*, int>>& keys) const;
    std::vector<std::pair<TField*, int>> SortKeys() const;
    std::vector<TField*> FieldList(const QString& names) const;
    bool MatchKey(uint32_t rec, const std::vector<TField*>& fields, const rtl::VariantList& values,
                  TLocateOptions options) const;

    TFieldDefs FFieldDefs;
    TFields FFields;
    TAggregates FAggregates;
    std::vector<std::unique_ptr<TDataColumn>> FColumns;
    std::vector<uint8_t> FDeleted; // per record
    uint32_t FRecCount = 0;
    TRowView FView;
    int FRow = -1;
    bool FEof = true;
    bool FBof = true;
    TDataSetState FState = dsInactive;
    bool FModified = false;
    int FDisableCount = 0;
    bool FPendingChange = false;
    // editing
    uint32_t FEditRec = 0;
    int FEditRow = -1;
    std::vector<rtl::Variant> FSavedValues;
    uint32_t FCalcRec = 0;
    // index and filter
    QString FIndexFieldNames;
    QString FIndexName;
    std::vector<TIndexDef> FIndexDefs;
    QString FFilterText;
    bool FFiltered = false;
    TFilterOptions FFilterOptions = 0;
    std::unique_ptr<TFilterExpr> FFilter;
};

// Parses a filter expression against a dataset's fields; raises
// EDatabaseError for a bad expression. Exposed for tests and the grid.
bool FilterExpressionValid(TClientDataSet& ds, const QString& expr, QString* error = nullptr);

} // namespace cds
