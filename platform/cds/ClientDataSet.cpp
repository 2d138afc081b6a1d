/*
 * Keeps a table in memory, column by column, and gives cursor-style access to it. A record is an
 * index into the column arrays, and FView lists the record numbers now visible in display order,
 * so sorting and filtering rewrite FView and leave the data where it is. Fields read through
 * CurrentRecord and write through EditRec, both of which pick the record from FState and FCalcRec.
 * An edit runs from Append, Insert or Edit to Post or Cancel, and Post recalculates, refilters and
 * repositions the record. Loaders use the Bulk calls instead, which skip states and events, and
 * must finish with EndBulkLoad or EndBulkAppend.
 */
#include "cds/ClientDataSet.h"

#include "cds/DataColumn.h"
#include "cds/FilterExpr.h"
#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"
#include "rtl/PartDeleted.h"

#include <QFile>

#include <algorithm>
#include <iterator>
#include <cmath>

#include "rtl/VersionInfo.h"

// The product version the client checks at start (the platform's dataset library 7.1).
QIM_VERSION_INFO(qimcdsVersionInfo, "FileDescription=Client dataset library\nInternalName=qimcds\n"
                                    "OriginalFileName=libqimcds.so\nProductVersion=7.1\nTranslation=041904E3\n")

namespace cds {

using rtl::Variant;

QString FieldTypeName(TFieldType t) {
    switch (t) {
    case ftString:
        return QStringLiteral("String");
    case ftSmallint:
        return QStringLiteral("Smallint");
    case ftInteger:
        return QStringLiteral("Integer");
    case ftWord:
        return QStringLiteral("Word");
    case ftBoolean:
        return QStringLiteral("Boolean");
    case ftFloat:
        return QStringLiteral("Float");
    case ftCurrency:
        return QStringLiteral("Currency");
    case ftBCD:
        return QStringLiteral("BCD");
    case ftDate:
        return QStringLiteral("Date");
    case ftTime:
        return QStringLiteral("Time");
    case ftDateTime:
        return QStringLiteral("DateTime");
    case ftAutoInc:
        return QStringLiteral("AutoInc");
    case ftMemo:
        return QStringLiteral("Memo");
    case ftWideString:
        return QStringLiteral("WideString");
    case ftLargeint:
        return QStringLiteral("Largeint");
    default:
        return QStringLiteral("Unknown");
    }
}

// Picks the physical array for a field type. Dates and times share Double with ftFloat, so code
// that must tell them apart has to look at the field type as well as the store. Memo, WideString
// and types not listed here are kept as text.
TStore StoreOf(TFieldType t) {
    switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
        return TStore::Int32;
    case ftBoolean:
        return TStore::Bool;
    case ftAutoInc:
    case ftLargeint:
        return TStore::Int64;
    case ftCurrency:
    case ftBCD:
        return TStore::Curr;
    case ftFloat:
    case ftDate:
    case ftTime:
    case ftDateTime:
        return TStore::Double;
    default:
        return TStore::Str;
    }
}

// A string is held as a packed reference into the column's Pool: the byte offset sits above bit 24
// and the length in the low 24 bits. Offset 5 with length 3 is stored as (5 << 24) | 3 = 83886083.
// The length is tested before anything is written, since one that needs more than 24 bits would
// run into the offset.
void TDataColumn::SetStr(uint32_t r, const char* p, size_t len) {
    if (len > MaxLen) throw EDatabaseError(QStringLiteral("Значение поля длиннее %1 байт").arg(MaxLen));
    // A value no longer than the one it replaces is written over it, so the pool does not grow.
    // The unused tail counts as garbage: going from 10 bytes to 4 adds 6.
    if (!Nulls[r] && StrLen(r) >= len) {
        const uint64_t off = Refs[r] >> 24;
        if (len) std::memcpy(Pool.data() + off, p, len);
        Garbage += StrLen(r) - len;
        Refs[r] = (off << 24) | len;
        Nulls[r] = 0;
        return;
    }
    // The old bytes stay in the pool unreferenced until Compact drops them.
    if (!Nulls[r]) Garbage += StrLen(r);
    // The offset must be read before the append, because it is the old end of the pool where the
    // new bytes will start.
    const uint64_t off = Pool.size();
    Pool.append(p, len);
    Refs[r] = (off << 24) | len;
    Nulls[r] = 0;
    // Compaction waits until garbage is over 1 MiB and more than half the pool, so that its full
    // copy stays rare. A 3 MiB pool is compacted with 1.6 MiB of garbage but not with 1.4 MiB.
    if (Garbage > (1u << 20) && Garbage * 2 > Pool.size()) Compact();
}

// Copies the text of the non-null records into a new pool in record order and repoints their
// references. Null records keep a stale reference, which is harmless as long as readers test Nulls
// first. Pointers obtained from StrData before this call must not be used after it.
void TDataColumn::Compact() {
    std::string fresh;
    // Relies on Garbage staying at or below the pool size, since the unsigned subtraction would
    // wrap otherwise.
    fresh.reserve(Pool.size() - Garbage);
    for (size_t r = 0; r < Refs.size(); ++r) {
        if (Nulls[r]) continue;
        const uint64_t off = fresh.size();
        const size_t len = StrLen(uint32_t(r));
        fresh.append(StrData(uint32_t(r)), len);
        // Overwritten only after StrLen and StrData have used the old reference to find the text
        // in the old pool.
        Refs[r] = (off << 24) | len;
    }
    Pool.swap(fresh);
    Garbage = 0;
}

// ---------------------------------------------------------------- field defs

TFieldDef& TFieldDefs::Add(const QString& name, TFieldType type, int size, bool required) {
    FItems.push_back(TFieldDef{name, type, size, required});
    return FItems.back();
}

// Linear search that ignores case. With duplicate names the first one wins, and -1 means there is
// none.
int TFieldDefs::IndexOf(const QString& name) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].Name.compare(name, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

// Gives nullptr for an unknown name instead of raising.
TFieldDef* TFieldDefs::Find(const QString& name) {
    const int i = IndexOf(name);
    return i < 0 ? nullptr : &FItems[size_t(i)];
}

// ---------------------------------------------------------------- fields

TField::TField(TClientDataSet* dataSet, const QString& name, TFieldType type, int size, TFieldKind kind)
    : FDataSet(dataSet), FName(name), FType(type), FSize(size), FKind(kind) {}

TField::~TField() { rtl::PartDeleted(this); } // what holds the field (a script) forgets it now

// Double storage is shared by floats and dates, so for that store the field type decides. Booleans
// are not numeric, though they live in the integer array.
bool TField::IsNumeric() const {
    switch (StoreOf(FType)) {
    case TStore::Int32:
    case TStore::Int64:
    case TStore::Curr:
        return true;
    case TStore::Double:
        return FType == ftFloat;
    default:
        return false;
    }
}

// A negative FAlignment means that none was set, and the default then follows the type.
TAlignment TField::Alignment() const {
    if (FAlignment >= 0) return TAlignment(FAlignment);
    return IsNumeric() ? taRightJustify : taLeftJustify;
}

// An explicit width wins. Otherwise a string field takes its size capped at 40, so size 100 gives
// 40 and size 15 gives 15, and a string without a size gets 20.
int TField::DisplayWidth() const {
    if (FDisplayWidth >= 0) return FDisplayWidth;
    if (IsString()) return FSize > 0 ? std::min(FSize, 40) : 20;
    return IsDate() ? 10 : 12;
}

uint32_t TField::CurRec() const { return FDataSet->CurrentRecord(); }

// Every field setter passes through here, so this is where writing is allowed or refused. During
// OnCalcFields the target is the record being calculated and data fields are refused. Otherwise
// the dataset must be in edit or insert, which also means that a filter handler, running in
// dsFilter, cannot write.
uint32_t TField::EditRec() const {
    const TClientDataSet* ds = FDataSet;
    if (ds->FState == dsCalcFields) {
        if (FKind == fkData)
            throw EDatabaseError(QStringLiteral("Поле \"%1\" нельзя изменить при расчёте полей").arg(FName));
        return ds->FCalcRec;
    }
    if (ds->FState != dsEdit && ds->FState != dsInsert)
        throw EDatabaseError(QStringLiteral("Набор данных не в режиме редактирования или вставки"));
    if (FReadOnly) throw EDatabaseError(QStringLiteral("Поле \"%1\" нельзя изменить").arg(FName));
    return ds->FEditRec;
}

bool TField::IsNullOfRecord(uint32_t rec) const { return FColumn->IsNull(rec); }

bool TField::IsNull() const { return IsNullOfRecord(CurRec()); }

// Reads the column by record number with no regard to state or cursor. The dataset must be open,
// because FColumn is null after Close.
Variant TField::ValueOfRecord(uint32_t rec) const {
    const TDataColumn& c = *FColumn;
    if (c.IsNull(rec)) return Variant::Null();
    switch (c.Store) {
    case TStore::Int32:
        return Variant(int(c.I32[rec]));
    case TStore::Bool:
        return Variant(c.I32[rec] != 0);
    case TStore::Int64:
        return Variant(static_cast<long long>(c.I64[rec]));
    case TStore::Curr:
        // Raw is the scaled integer as stored, so no rounding happens on the way out.
        return Variant(rtl::Currency::FromRaw(c.I64[rec]));
    case TStore::Double:
        // Dates are wrapped as date variants so that receivers can tell them from plain numbers.
        return FType == ftFloat ? Variant(c.D[rec]) : Variant::FromDate(c.D[rec]);
    case TStore::Str:
        return Variant(QString::fromUtf8(c.StrData(rec), qsizetype(c.StrLen(rec))));
    }
    return Variant::Null();
}

Variant TField::Value() const { return ValueOfRecord(CurRec()); }

// EditRec comes first so that a forbidden write raises before the data is touched. FModified is
// set last, so a failed conversion does not mark the record as changed.
void TField::SetValue(const Variant& v) {
    const uint32_t rec = EditRec();
    FDataSet->BulkSetValue(rec, FIndex, v);
    FDataSet->FModified = true;
}

QString TField::AsStringOfRecord(uint32_t rec) const { return FormatValue(rec, false); }

// Turns a stored value into text, with null as an empty string. The display flag chooses between
// FDisplayFormat and FEditFormat, and strings and booleans ignore both.
QString TField::FormatValue(uint32_t rec, bool display) const {
    const TDataColumn& c = *FColumn;
    if (c.IsNull(rec)) return QString();
    const QString& fmt = display ? FDisplayFormat : FEditFormat;
    switch (c.Store) {
    case TStore::Str:
        return QString::fromUtf8(c.StrData(rec), qsizetype(c.StrLen(rec)));
    case TStore::Bool:
        return c.I32[rec] ? QStringLiteral("True") : QStringLiteral("False");
    case TStore::Int32:
        return fmt.isEmpty() ? QString::number(c.I32[rec]) : rtl::FormatFloat(fmt, double(c.I32[rec]));
    case TStore::Int64:
        return fmt.isEmpty() ? QString::number(c.I64[rec]) : rtl::FormatFloat(fmt, double(c.I64[rec]));
    case TStore::Curr: {
        const rtl::Currency cur = rtl::Currency::FromRaw(c.I64[rec]);
        if (!fmt.isEmpty()) return rtl::FormatCurr(fmt, cur);
        // Money style is used just for ftCurrency, just for display and just when no format is
        // set. A BCD field, or currency text for editing, comes out as a plain number.
        if (display && FType == ftCurrency)
            return rtl::CurrToStrF(cur, rtl::TFloatFormat::Currency, rtl::FormatSettings().CurrencyDecimals);
        return rtl::CurrToStr(cur);
    }
    case TStore::Double: {
        const double d = c.D[rec];
        // From here on the value is a date or time once ftFloat has been handled, so the format
        // goes to FormatDateTime and the defaults depend on the field type.
        if (FType == ftFloat) return fmt.isEmpty() ? rtl::FloatToStr(d) : rtl::FormatFloat(fmt, d);
        if (!fmt.isEmpty()) return rtl::FormatDateTime(fmt, d);
        if (FType == ftDate) return rtl::DateToStr(d);
        if (FType == ftTime) return rtl::TimeToStr(d);
        return rtl::DateTimeToStr(d);
    }
    }
    return QString();
}

QString TField::AsString() const { return FormatValue(CurRec(), false); }

// Text for editing: the edit format is applied, then OnGetText may replace it, with false telling
// the handler that this is not for display.
QString TField::Text() const {
    const uint32_t rec = CurRec();
    QString s = FormatValue(rec, false);
    if (OnGetText) {
        TField& self = const_cast<TField&>(*this);
        OnGetText(self, s, false);
    }
    return s;
}

// Formats a given record, which need not be the current one, and lets OnGetText replace the
// result. While the handler runs, dsFilter together with FCalcRec makes CurrentRecord return that
// record.
QString TField::DisplayTextOfRecord(uint32_t rec) const {
    QString s = FormatValue(rec, true);
    if (OnGetText) {
        // the handler reads the field's own values: show it the record
        TClientDataSet* ds = FDataSet;
        const TDataSetState saved = ds->FState;
        const uint32_t savedRec = ds->FCalcRec;
        const bool redirect = saved != dsEdit && saved != dsInsert;
        if (redirect) {
            // FState is assigned directly instead of through SetState, so this brief switch emits
            // no stateChanged.
            ds->FState = dsFilter;
            ds->FCalcRec = rec;
        }
        try {
            OnGetText(const_cast<TField&>(*this), s, true);
        } catch (...) {
            // The state has to be put back on an exception too, or later reads would stay tied to
            // FCalcRec and writes would be refused.
            if (redirect) {
                ds->FState = saved;
                ds->FCalcRec = savedRec;
            }
            throw;
        }
        if (redirect) {
            ds->FState = saved;
            ds->FCalcRec = savedRec;
        }
    }
    return s;
}

QString TField::DisplayText() const { return DisplayTextOfRecord(CurRec()); }

// An empty string becomes null for non-text fields but is stored as an empty, non-null value for
// text fields.
void TField::SetAsString(const QString& s) {
    const uint32_t rec = EditRec();
    if (IsString()) {
        QString t = s;
        // The size counts QString units and is applied before the UTF-8 encoding, so the stored
        // byte count may exceed it. With size 3, "abcde" is kept as "abc". Memo fields are not
        // cut.
        if (FSize > 0 && FType != ftMemo && t.size() > FSize) t.truncate(FSize);
        const QByteArray u = t.toUtf8();
        FColumn->SetStr(rec, u.constData(), size_t(u.size()));
    } else if (s.isEmpty()) {
        FColumn->SetNull(rec);
    } else {
        FDataSet->BulkSetValue(rec, FIndex, Variant(s));
    }
    FDataSet->FModified = true;
}

// Null reads as 0 here, and the other typed getters likewise return zero or false for it. Use
// IsNull to tell a null from a real zero.
int TField::AsInteger() const {
    const uint32_t r = CurRec();
    if (FColumn->IsNull(r)) return 0;
    return ValueOfRecord(r).ToInteger();
}

void TField::SetAsInteger(int v) { SetValue(Variant(v)); }

int64_t TField::AsLargeInt() const {
    const uint32_t r = CurRec();
    if (FColumn->IsNull(r)) return 0;
    return ValueOfRecord(r).ToInt64();
}

void TField::SetAsLargeInt(int64_t v) { SetValue(Variant(static_cast<long long>(v))); }

double TField::AsFloat() const {
    const uint32_t r = CurRec();
    if (FColumn->IsNull(r)) return 0;
    return ValueOfRecord(r).ToDouble();
}

void TField::SetAsFloat(double v) { SetValue(Variant(v)); }

rtl::Currency TField::AsCurrency() const {
    const uint32_t r = CurRec();
    if (FColumn->IsNull(r)) return rtl::Currency();
    return ValueOfRecord(r).ToCurrency();
}

void TField::SetAsCurrency(rtl::Currency v) { SetValue(Variant(v)); }

rtl::TDateTime TField::AsDateTime() const {
    const uint32_t r = CurRec();
    if (FColumn->IsNull(r)) return 0;
    return ValueOfRecord(r).ToDate();
}

void TField::SetAsDateTime(rtl::TDateTime v) { SetValue(Variant::FromDate(v)); }

bool TField::AsBoolean() const {
    const uint32_t r = CurRec();
    if (FColumn->IsNull(r)) return false;
    return ValueOfRecord(r).ToBoolean();
}

void TField::SetAsBoolean(bool v) { SetValue(Variant(v)); }

// Needs the same edit rights as a setter, and counts as a modification.
void TField::Clear() {
    const uint32_t rec = EditRec();
    FColumn->SetNull(rec);
    FDataSet->FModified = true;
}

// Returns nullptr for an unknown name, for callers that treat a missing field as normal.
// FieldByName raises instead.
TField* TFields::FindField(const QString& name) const {
    for (const auto& f : FItems)
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0) return f.get();
    return nullptr;
}

TField* TFields::FieldByName(const QString& name) const {
    TField* f = FindField(name);
    if (!f) throw EDatabaseError(QStringLiteral("Поле '%1' не найдено").arg(name));
    return f;
}

// ---------------------------------------------------------------- dataset

TClientDataSet::TClientDataSet(QObject* owner) : QObject(owner) { FAggregates.FDataSet = this; }

TClientDataSet::~TClientDataSet() = default;

// Fields can be added just while the dataset is closed, since columns are created at opening, one
// per field. The persistent mark is what makes the field survive BuildColumns and Close. The
// dataset keeps ownership of the returned pointer.
TField* TClientDataSet::AddField(const QString& name, TFieldType type, int size, TFieldKind kind) {
    if (Active()) throw EDatabaseError(QStringLiteral("Нельзя добавить поле в открытый набор данных"));
    if (FindField(name)) throw EDatabaseError(QStringLiteral("Поле '%1' уже есть").arg(name));
    auto f = std::make_unique<TField>(this, name, type, size, kind);
    f->FPersistent = true;
    f->FIndex = FFields.Count();
    FFields.FItems.push_back(std::move(f));
    return FFields.FItems.back().get();
}

QStringList TClientDataSet::FieldNames() const {
    QStringList r;
    for (const auto& f : FFields.FItems) r << f->FieldName();
    return r;
}

void TClientDataSet::CheckActive() const {
    if (!Active()) throw EDatabaseError(QStringLiteral("Набор данных закрыт"));
}

// Raises during an edit. CheckBrowseMode differs in that it ends the edit by posting or
// cancelling.
void TClientDataSet::CheckBrowse() const {
    CheckActive();
    if (FState == dsEdit || FState == dsInsert)
        throw EDatabaseError(QStringLiteral("Набор данных в режиме редактирования или вставки"));
}

// Prepares an empty store with one column per field. Without persistent data fields, fields are
// made from the definitions; with them, empty definitions are filled from the fields.
void TClientDataSet::BuildColumns() {
    // fields from the definitions when there are no persistent data fields
    auto& items = FFields.FItems;
    // Fields made from definitions by an earlier opening go first, or they would be created a
    // second time below.
    items.erase(std::remove_if(items.begin(), items.end(), [](const auto& f) { return !f->FPersistent; }), items.end());
    bool hasData = false;
    for (const auto& f : items) hasData = hasData || f->FieldKind() == fkData;
    if (!hasData) {
        if (FFieldDefs.Count() == 0 && items.empty()) throw EDatabaseError(QStringLiteral("Нет определений полей"));
        // Persistent fields without data are set aside and put back at the end, so the fields made
        // from definitions come first in the field order.
        std::vector<std::unique_ptr<TField>> calc;
        calc.swap(items);
        for (int i = 0; i < FFieldDefs.Count(); ++i) {
            const TFieldDef& d = FFieldDefs.Items(i);
            auto f = std::make_unique<TField>(this, d.Name, d.DataType, d.Size, fkData);
            f->SetRequired(d.Required);
            items.push_back(std::move(f));
        }
        for (auto& c : calc) items.push_back(std::move(c));
    } else if (FFieldDefs.Count() == 0) {
        for (const auto& f : items)
            if (f->FieldKind() == fkData) FFieldDefs.Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
    }
    // Field i and column i must correspond, because BulkSetValue uses the same index for both
    // lists. FColumns owns the column, and the field holds a plain pointer to it.
    FColumns.clear();
    for (size_t i = 0; i < FFields.FItems.size(); ++i) {
        TField* f = FFields.FItems[i].get();
        f->FIndex = int(i);
        FColumns.push_back(std::make_unique<TDataColumn>(f->DataType(), f->Size()));
        f->FColumn = FColumns.back().get();
    }
    FDeleted.clear();
    FRecCount = 0;
    FView.clear();
}

// Opens the dataset with no records. SetFilter on a closed dataset stores just the text, so the
// filter is compiled here.
void TClientDataSet::CreateDataSet() {
    if (Active()) Close();
    BuildColumns();
    SetState(dsBrowse);
    if (!FFilterText.isEmpty()) FFilter = TFilterExpr::Compile(*this, FFilterText);
    FRow = -1;
    FBof = FEof = true;
    NotifyChanged();
}

void TClientDataSet::Open() {
    if (Active()) return;
    OpenData();
}

// Drops data and cursor. An edit in progress is neither posted nor cancelled through the usual
// calls; its values simply go with the columns.
void TClientDataSet::Close() {
    if (!Active()) return;
    FColumns.clear();
    FDeleted.clear();
    FRecCount = 0;
    FView.clear();
    FRow = -1;
    FBof = FEof = true;
    // The compiled filter goes but FFilterText stays, so that CreateDataSet can compile it again.
    FFilter.reset();
    FSavedValues.clear();
    // fields made from the definitions go with the data; persistent ones stay
    auto& items = FFields.FItems;
    // The columns are already destroyed, so the remaining fields must not keep pointers to them.
    for (auto& f : items) f->FColumn = nullptr;
    items.erase(std::remove_if(items.begin(), items.end(), [](const auto& f) { return !f->FPersistent; }), items.end());
    // Removing fields leaves gaps in the numbering, and FIndex must match the position again.
    for (size_t i = 0; i < items.size(); ++i) items[i]->FIndex = int(i);
    SetState(dsInactive);
    NotifyChanged();
}

// Removes the records but keeps fields, columns and the open state.
void TClientDataSet::EmptyDataSet() {
    CheckActive();
    // Cancel must run before the columns are cleared, since it still touches the record being
    // edited.
    if (FState == dsEdit || FState == dsInsert) Cancel();
    for (auto& c : FColumns) c->Clear();
    FDeleted.clear();
    FRecCount = 0;
    FView.clear();
    FRow = -1;
    FBof = FEof = true;
    NotifyChanged();
}

// Emits just on a real change, and not while controls are disabled.
void TClientDataSet::SetState(TDataSetState s) {
    if (FState == s) return;
    FState = s;
    if (FDisableCount == 0) emit stateChanged();
}

// While controls are disabled the signal is held back; the last EnableControls sends one.
void TClientDataSet::NotifyChanged() {
    if (FDisableCount > 0) {
        FPendingChange = true;
        return;
    }
    emit dataSetChanged();
}

void TClientDataSet::DisableControls() { ++FDisableCount; }

// Calls nest, so two DisableControls need two EnableControls. The outermost one emits both signals
// even if nothing changed in between, and a surplus call is ignored.
void TClientDataSet::EnableControls() {
    if (FDisableCount == 0) return;
    if (--FDisableCount == 0) {
        FPendingChange = false;
        emit dataSetChanged();
        emit scrolled(FRow);
    }
}

// DisableControls silences the AfterScroll callback as well as the signal.
void TClientDataSet::DoScrolled() {
    if (FDisableCount > 0) return;
    if (AfterScroll) AfterScroll(*this);
    emit scrolled(FRow);
}

// Decides which record the field getters read. The redirected states are tested first, because
// during calculation or filtering the record may not be in the view yet and FRow says nothing
// about it.
uint32_t TClientDataSet::CurrentRecord() const {
    if (FState == dsCalcFields || FState == dsFilter) return FCalcRec;
    if (FState == dsInactive) throw EDatabaseError(QStringLiteral("Набор данных закрыт"));
    if (FRow < 0 || FRow >= int(FView.size())) throw EDatabaseError(QStringLiteral("Нет текущей записи"));
    return FView[size_t(FRow)];
}

// Gives the view row of a record, or -1 if the view does not hold it, as with a deleted or
// filtered-out record.
int TClientDataSet::RowOfRecord(uint32_t rec) const {
    // the current row first: a walk through the rows, or a row taken away at a time, asks for it
    if (FRow >= 0 && size_t(FRow) < FView.size() && FView[size_t(FRow)] == rec) return FRow;
    const size_t at = FView.find(rec);
    return at == TRowView::npos ? -1 : int(at);
}

// Counts from 1, and gives -1 for a closed or empty dataset.
int TClientDataSet::RecNo() const {
    if (!Active() || FView.empty()) return -1;
    return FRow + 1;
}

// Moves the cursor without callbacks or signals. An empty view gives row -1 with both end flags
// set.
void TClientDataSet::SetRowNoEvents(int row) {
    if (FView.empty()) {
        FRow = -1;
        FBof = FEof = true;
        return;
    }
    // Out-of-range rows are pulled to the nearest end: with 5 rows, 7 becomes 4 and -1 becomes 0.
    FRow = std::clamp(row, 0, int(FView.size()) - 1);
    FBof = FEof = false;
}

void TClientDataSet::SetRecNo(int recNo) {
    // Ending the edit can move or remove rows, so it must happen before the row is clamped to the
    // view size.
    CheckBrowseMode();
    SetRowNoEvents(recNo - 1);
    DoScrolled();
}

void TClientDataSet::First() {
    CheckActive();
    CheckBrowseMode();
    SetRowNoEvents(0);
    // The end flags are set after the move because SetRowNoEvents clears them.
    FBof = true;
    FEof = FView.empty();
    DoScrolled();
}

void TClientDataSet::Last() {
    CheckActive();
    CheckBrowseMode();
    SetRowNoEvents(int(FView.size()) - 1);
    FEof = true;
    FBof = FView.empty();
    DoScrolled();
}

void TClientDataSet::Next() {
    CheckActive();
    CheckBrowseMode();
    // On the last row the cursor stays put and just FEof is set, without a scroll event. With
    // three rows the third Next after First raises the flag, which ends a loop that runs until
    // Eof. An empty view, with FRow at -1, lands here too.
    if (FRow + 1 >= int(FView.size())) {
        FEof = true;
        return;
    }
    ++FRow;
    FBof = false;
    FEof = false;
    DoScrolled();
}

void TClientDataSet::Prior() {
    CheckActive();
    CheckBrowseMode();
    if (FRow <= 0) {
        FBof = true;
        return;
    }
    --FRow;
    FBof = false;
    FEof = false;
    DoScrolled();
}

// Returns the distance really moved. An end flag is set when the move was cut short: from row 3 of
// 5 rows, a distance of 4 ends on row 4, returns 1 and sets FEof. Landing exactly on the last row
// does not set it.
int TClientDataSet::MoveBy(int distance) {
    CheckActive();
    CheckBrowseMode();
    if (FView.empty()) return 0;
    const int target = std::clamp(FRow + distance, 0, int(FView.size()) - 1);
    const int moved = target - FRow;
    FRow = target;
    FBof = distance < 0 && moved != distance;
    FEof = distance > 0 && moved != distance;
    if (moved) DoScrolled();
    return moved;
}

// The new record number is the old count, and the columns and FDeleted must grow together so that
// the number is valid in each of them. The caller puts the record in the view.
uint32_t TClientDataSet::NewRecordStore() {
    const uint32_t rec = FRecCount++;
    for (auto& c : FColumns) c->Resize(FRecCount);
    FDeleted.resize(FRecCount, 0);
    return rec;
}

// Keeps the values by field position, calculated ones included, for Cancel to restore.
void TClientDataSet::SaveRecordCopy(uint32_t rec) {
    FSavedValues.clear();
    for (const auto& f : FFields.FItems) FSavedValues.push_back(f->ValueOfRecord(rec));
}

// Writes through BulkSetValue, so no edit rights are needed and FModified is left alone.
void TClientDataSet::RestoreRecordCopy(uint32_t rec) {
    for (size_t i = 0; i < FSavedValues.size() && i < FColumns.size(); ++i) BulkSetValue(rec, int(i), FSavedValues[i]);
    FSavedValues.clear();
}

// Adds a record at the end of the view and starts inserting. It is visible there whatever the
// filter or index says; Post decides its final place.
void TClientDataSet::Append() {
    CheckActive();
    CheckBrowseMode();
    const uint32_t rec = NewRecordStore();
    FView.push_back(rec);
    FEditRec = rec;
    FEditRow = int(FView.size()) - 1;
    FRow = FEditRow;
    FBof = FEof = false;
    // Cleared before OnNewRecord runs, so a handler that fills in defaults marks the record as
    // modified. CheckBrowseMode then posts it, where an untouched insert would be cancelled.
    FModified = false;
    // The state must be dsInsert before OnNewRecord, or the handler could not write to the fields.
    SetState(dsInsert);
    if (OnNewRecord) OnNewRecord(*this);
    NotifyChanged();
}

void TClientDataSet::Insert() {
    CheckActive();
    CheckBrowseMode();
    const uint32_t rec = NewRecordStore();
    // The new record takes the current row and pushes the current record down. In an empty view it
    // becomes row 0.
    const int at = FView.empty() ? 0 : std::max(FRow, 0);
    FView.insert(size_t(at), rec);
    FEditRec = rec;
    FEditRow = at;
    FRow = at;
    FBof = FEof = false;
    FModified = false;
    SetState(dsInsert);
    if (OnNewRecord) OnNewRecord(*this);
    NotifyChanged();
}

// Does nothing if an edit is already running, and turns into Append when there is no record to
// edit.
void TClientDataSet::Edit() {
    CheckActive();
    if (FState == dsEdit || FState == dsInsert) return;
    if (FView.empty()) {
        Append();
        return;
    }
    FEditRec = FView[size_t(FRow)];
    FEditRow = FRow;
    // The copy is what Cancel puts back, so it has to be taken before a field can change.
    SaveRecordCopy(FEditRec);
    FModified = false;
    SetState(dsEdit);
}

// Validates, stores, recalculates and then repositions the edited record. An exception up to and
// including StorePost leaves the edit open with the saved copy intact, so the caller may correct
// the values or cancel.
void TClientDataSet::Post() {
    CheckActive();
    if (FState != dsEdit && FState != dsInsert) return;
    if (BeforePost) BeforePost(*this);
    // Required fields are tested after BeforePost so that the handler has a chance to fill them.
    for (const auto& f : FFields.FItems)
        if (f->Required() && f->FieldKind() == fkData && f->FColumn->IsNull(FEditRec))
            throw EDatabaseError(QStringLiteral("Поле '%1' должно иметь значение").arg(f->FieldName()));
    // Runs before the state changes, because the insert flag is read from FState.
    StorePost(FEditRec, FState == dsInsert);
    const uint32_t rec = FEditRec;
    FSavedValues.clear();
    SetState(dsBrowse);
    // Calculated values must be fresh before the filter and the sort below, as both may depend on
    // them.
    CalcRecord(rec);
    // Cleared after CalcRecord, since assignments made by OnCalcFields set the flag too.
    FModified = false;
    // the posted record takes its place in the index; a filtered-out one leaves the view
    const auto keys = SortKeys();
    const bool accepted = !FFiltered || RecordAccepted(rec);
    // Without an index an accepted record stays on the row where it was inserted. The next Rebuild
    // puts it back in record-number order.
    if (!keys.empty() || !accepted) {
        // FEditRow is a hint that saves a search; it counts just if that row still holds the
        // record.
        const int pos = (FEditRow >= 0 && FEditRow < int(FView.size()) && FView[size_t(FEditRow)] == rec)
                            ? FEditRow
                            : RowOfRecord(rec);
        // The record must leave the view before the search below, since its changed key may no
        // longer fit its old row and upper_bound needs a sorted range.
        if (pos >= 0) FView.erase(size_t(pos));
        if (accepted) {
            // Equal keys are ordered by record number, the same order a full Rebuild gives. If
            // records 2 and 5 share a key and record 4 is posted with it, record 4 goes between
            // them.
            const auto it = std::upper_bound(FView.begin(), FView.end(), rec, [&](uint32_t a, uint32_t b) {
                const int c = CompareRecords(a, b, keys);
                return c != 0 ? c < 0 : a < b;
            });
            FRow = int(it.Index());
            FView.insert(it.Index(), rec);
        } else {
            // The record was filtered out, so the cursor takes whatever moved into its row, or the
            // last row if there is none.
            SetRowNoEvents(std::min(pos, int(FView.size()) - 1));
        }
    }
    if (FView.empty()) FRow = -1;
    FBof = FEof = FView.empty();
    if (AfterPost) AfterPost(*this);
    NotifyChanged();
    DoScrolled();
}

// An insert is removed altogether, while an edit gets its saved values back. Does nothing in other
// states.
void TClientDataSet::Cancel() {
    if (FState == dsInsert) {
        const int pos = (FEditRow >= 0 && FEditRow < int(FView.size()) && FView[size_t(FEditRow)] == FEditRec)
                            ? FEditRow
                            : RowOfRecord(FEditRec);
        if (pos >= 0) FView.erase(size_t(pos));
        // Marked as deleted because the number may not be the last one, and later records must
        // keep theirs.
        FDeleted[FEditRec] = 1;
        for (auto& c : FColumns) c->SetNull(FEditRec);
        // The last record can really be removed, which frees its number: with 10 records and
        // FEditRec 9, the count returns to 9.
        if (FEditRec + 1 == FRecCount) TruncateRecords(FEditRec);
        SetState(dsBrowse);
        SetRowNoEvents(std::min(pos, int(FView.size()) - 1));
        FModified = false;
        NotifyChanged();
        DoScrolled();
    } else if (FState == dsEdit) {
        // Editing does not move the row, so restoring the values is enough and one recordChanged
        // signal covers it.
        RestoreRecordCopy(FEditRec);
        SetState(dsBrowse);
        FModified = false;
        if (FDisableCount == 0) emit recordChanged(FRow);
    }
}

// Ends a running edit before the cursor moves. An edit is posted even if unmodified, while an
// insert that nobody filled in is cancelled, so moving off a blank record leaves no trace. Post
// may raise, and the caller's move then does not happen.
void TClientDataSet::CheckBrowseMode() {
    CheckActive();
    if (FState == dsEdit || FState == dsInsert) {
        if (FModified || FState == dsEdit)
            Post();
        else
            Cancel();
    }
}

// During an insert this just cancels it. Otherwise the record is marked and emptied but its number
// is not given away, so the numbers in the view and in bookmarks still mean the same records.
void TClientDataSet::Delete() {
    CheckActive();
    if (FState == dsInsert) {
        Cancel();
        return;
    }
    if (FState == dsEdit) Cancel();
    if (FView.empty()) throw EDatabaseError(QStringLiteral("Нельзя выполнить это действие над пустым набором данных"));
    if (BeforeDelete) BeforeDelete(*this);
    const uint32_t rec = FView[size_t(FRow)];
    // Called before the view or the columns change, so that an exception here leaves the record in
    // place.
    StoreDelete(rec);
    FView.erase(size_t(FRow));
    FDeleted[rec] = 1;
    for (auto& c : FColumns) c->SetNull(rec);
    // The row number stays, which makes the following record current; after deleting the last row
    // the cursor steps back by one.
    SetRowNoEvents(std::min(FRow, int(FView.size()) - 1));
    NotifyChanged();
    DoScrolled();
}

// Assigns values by field position and posts. An empty variant skips its field, keeping a default
// from OnNewRecord, while a null variant writes null. Values beyond the last field are ignored.
void TClientDataSet::PostRecordValues(const rtl::VariantList& values) {
    for (size_t i = 0; i < values.size() && i < FFields.FItems.size(); ++i)
        if (!FFields.FItems[i]->Calculated() && !values[i].IsEmpty()) FFields.FItems[i]->SetValue(values[i]);
    FModified = true;
    Post();
}

void TClientDataSet::AppendRecord(const rtl::VariantList& values) {
    Append();
    PostRecordValues(values);
}

void TClientDataSet::InsertRecord(const rtl::VariantList& values) {
    Insert();
    PostRecordValues(values);
}

// ---------------------------------------------------------------- bookmarks

TBookmark TClientDataSet::Bookmark() const {
    // A bookmark is the record number, not the row, so it still finds its record after sorting. -1
    // stands for no record.
    if (!Active() || FRow < 0 || FView.empty()) return -1;
    return TBookmark(FView[size_t(FRow)]);
}

// A record hidden by the filter has no valid bookmark while it is hidden.
bool TClientDataSet::BookmarkValid(TBookmark b) const {
    return Active() && b >= 0 && b < TBookmark(FRecCount) && !FDeleted[size_t(b)] && RowOfRecord(uint32_t(b)) >= 0;
}

void TClientDataSet::GotoBookmark(TBookmark b) {
    // Done before the lookup because a post can shift rows, and a cancelled insert can take its
    // record number with it.
    CheckBrowseMode();
    const int row = (b >= 0 && b < TBookmark(FRecCount)) ? RowOfRecord(uint32_t(b)) : -1;
    if (row < 0) throw EDatabaseError(QStringLiteral("Запись не найдена"));
    SetRowNoEvents(row);
    DoScrolled();
}

// Orders by row in the view, with negative bookmarks first. A record that is not in the view has
// row -1 and so comes before the visible ones.
int TClientDataSet::CompareBookmarks(TBookmark a, TBookmark b) const {
    if (a == b) return 0;
    if (a < 0) return -1;
    if (b < 0) return 1;
    const int ra = RowOfRecord(uint32_t(a));
    const int rb = RowOfRecord(uint32_t(b));
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}

// ---------------------------------------------------------------- values by record

static bool ParseVariantDate(const Variant& v, double& out) {
    if (v.IsString()) {
        const QString s = v.ToString().trimmed();
        rtl::TDateTime d;
        // The full date and time is tried first, then the date alone. Unreadable text gives false,
        // so that the caller can name the value in its error.
        if (rtl::TryStrToDateTime(s, d) || rtl::TryStrToDate(s, d)) {
            out = d;
            return true;
        }
        return false;
    }
    out = v.ToDate();
    return true;
}

// Converts a value and stores it with no check of state and no event; TField::SetValue adds those.
// Empty and null variants both store null. A failed conversion raises before the slot is assigned,
// so the previous value survives.
void TClientDataSet::BulkSetValue(uint32_t rec, int field, const Variant& v) {
    TDataColumn& c = *FColumns.at(size_t(field));
    if (v.IsNull() || v.IsEmpty()) {
        c.SetNull(rec);
        return;
    }
    TField* f = FFields.FItems[size_t(field)].get();
    try {
        switch (c.Store) {
        case TStore::Str: {
            QString s = v.IsString() ? v.RawString() : rtl::VarToStr(v);
            if (c.Size > 0 && c.Type != ftMemo && s.size() > c.Size) s.truncate(c.Size);
            const QByteArray u = s.toUtf8();
            c.SetStr(rec, u.constData(), size_t(u.size()));
            // Returns early because SetStr clears the null flag itself.
            return;
        }
        case TStore::Int32: {
            int64_t x = v.IsString() ? rtl::StrToInt64(v.RawString().trimmed()) : v.ToInt64();
            // A number too big for the 32-bit array raises instead of being cut, as 3000000000
            // would be.
            if (x < INT32_MIN || x > INT32_MAX)
                throw rtl::ERangeError(QStringLiteral("Значение %1 вне допустимого диапазона").arg(x));
            c.I32[rec] = int32_t(x);
            break;
        }
        case TStore::Bool:
            if (v.IsString()) {
                // Case and outer spaces do not matter, and "-1" counts as true. Other text raises.
                const QString s = v.RawString().trimmed().toUpper();
                if (s == QLatin1String("TRUE") || s == QLatin1String("T") || s == QLatin1String("1") ||
                    s == QLatin1String("-1"))
                    c.I32[rec] = 1;
                else if (s == QLatin1String("FALSE") || s == QLatin1String("F") || s == QLatin1String("0"))
                    c.I32[rec] = 0;
                else
                    throw rtl::EConvertError(
                        QStringLiteral("'%1' не является логическим значением").arg(v.RawString()));
            } else {
                c.I32[rec] = v.ToBoolean() ? 1 : 0;
            }
            break;
        case TStore::Int64:
            c.I64[rec] = v.IsString() ? rtl::StrToInt64(v.RawString().trimmed()) : v.ToInt64();
            break;
        case TStore::Curr:
            if (v.IsString()) {
                QString s = v.RawString().trimmed();
                // Both decimal signs are accepted, so "12,50" and "12.50" give the same amount.
                // Text with a thousands sign such as "1,234.5" turns into "1.234.5" and is
                // refused.
                s.replace(QLatin1Char(','), QLatin1Char('.'));
                bool ok = false;
                const double d = s.toDouble(&ok);
                if (!ok) throw rtl::EConvertError(QStringLiteral("'%1' не является числом").arg(v.RawString()));
                c.I64[rec] = rtl::Currency::FromDouble(d).Raw;
            } else {
                c.I64[rec] = v.ToCurrency().Raw;
            }
            break;
        case TStore::Double:
            if (f->DataType() == ftFloat) {
                if (v.IsString()) {
                    QString s = v.RawString().trimmed();
                    double d;
                    // The RTL's own number parsing goes first; text it rejects gets a second try
                    // with commas turned into dots.
                    if (!rtl::TryStrToFloat(s, d)) {
                        s.replace(QLatin1Char(','), QLatin1Char('.'));
                        bool ok = false;
                        d = s.toDouble(&ok);
                        if (!ok) throw rtl::EConvertError(QStringLiteral("'%1' не является числом").arg(v.RawString()));
                    }
                    c.D[rec] = d;
                } else {
                    c.D[rec] = v.ToDouble();
                }
            } else {
                double d;
                if (!ParseVariantDate(v, d))
                    throw rtl::EConvertError(QStringLiteral("'%1' не является датой").arg(v.RawString()));
                // A pure date field drops the time part: 45000.75 is stored as 45000.
                if (f->DataType() == ftDate) d = std::floor(d);
                c.D[rec] = d;
            }
            break;
        }
        // Cleared last, so a slot that was null stays null if the conversion raised.
        c.Nulls[rec] = 0;
    } catch (const EDatabaseError&) { throw; } catch (const rtl::Exception& e) {
        // Conversion and range errors are raised again as EDatabaseError with the field name in
        // front. An EDatabaseError from inside, such as SetStr's length error, passes through
        // unchanged.
        throw EDatabaseError(QStringLiteral("Поле '%1': %2").arg(f->FieldName(), e.Message()));
    }
}

// Takes the bytes as they are: the column must be a text one, the text must be UTF-8, and the
// field size is not applied as it is in BulkSetValue.
void TClientDataSet::BulkSetString(uint32_t rec, int field, const char* utf8, size_t len) {
    FColumns[size_t(field)]->SetStr(rec, utf8, len);
}

void TClientDataSet::BulkSetNull(uint32_t rec, int field) { FColumns[size_t(field)]->SetNull(rec); }

// Stores an integer in whatever form the column uses, without going through a Variant. On a date
// column the number is a count of days.
void TClientDataSet::BulkSetInt(uint32_t rec, int field, int64_t v) {
    TDataColumn& c = *FColumns[size_t(field)];
    switch (c.Store) {
    case TStore::Int32:
    case TStore::Bool:
        if (v < INT32_MIN || v > INT32_MAX)
            throw EDatabaseError(QStringLiteral("Значение %1 вне допустимого диапазона").arg(v));
        c.I32[rec] = int32_t(v);
        break;
    case TStore::Int64:
        c.I64[rec] = v;
        break;
    case TStore::Curr:
        // Here v is in whole currency units and needs scaling, unlike BulkSetCurrency, which takes
        // the scaled integer.
        c.I64[rec] = v * rtl::Currency::Scale;
        break;
    case TStore::Double:
        c.D[rec] = double(v);
        break;
    case TStore::Str: {
        const QByteArray s = QByteArray::number(qlonglong(v));
        c.SetStr(rec, s.constData(), size_t(s.size()));
        break;
    }
    }
    c.Nulls[rec] = 0;
}

// Writes straight to a Double column. The value is kept as given, so the time part is not dropped
// for date fields as BulkSetValue does. Columns of other kinds take the converting path.
void TClientDataSet::BulkSetDouble(uint32_t rec, int field, double v) {
    TDataColumn& c = *FColumns[size_t(field)];
    if (c.Store != TStore::Double) {
        BulkSetValue(rec, field, Variant(v));
        return;
    }
    c.D[rec] = v;
    c.Nulls[rec] = 0;
}

// Here raw is the already scaled integer. A column that is not Curr goes through BulkSetValue,
// which converts the amount.
void TClientDataSet::BulkSetCurrency(uint32_t rec, int field, int64_t raw) {
    TDataColumn& c = *FColumns[size_t(field)];
    if (c.Store != TStore::Curr) {
        BulkSetValue(rec, field, Variant(rtl::Currency::FromRaw(raw)));
        return;
    }
    c.I64[rec] = raw;
    c.Nulls[rec] = 0;
}

// Adds a record to the store and to the end of the view without calculation, filtering, sorting or
// events. Those are made up for by EndBulkLoad or EndBulkAppend, and EndBulkAppend relies on new
// records lying at the view's end in order.
uint32_t TClientDataSet::BulkAppend() {
    CheckActive();
    const uint32_t rec = NewRecordStore();
    FView.push_back(rec);
    return rec;
}

void TClientDataSet::ExpectGrowth(double factor) {
    // Written as a negation so that NaN is turned away along with factors of 1 or less.
    if (!(factor > 1)) return;
    // With a factor of 1.5, 100 entries reserve room for 166; the extra 16 give small or empty
    // arrays some room too.
    const auto more = [factor](size_t n) { return size_t(double(n) * factor) + 16; };
    for (auto& c : FColumns) {
        c->Reserve(more(c->Nulls.size()));
        if (c->Store == TStore::Str) c->Pool.reserve(more(c->Pool.size()));
    }
    FDeleted.reserve(more(FDeleted.size()));
    FView.reserve(more(FView.size()));
}

// Finishes a load by recalculating the records and building the view anew. The calculation comes
// first because the filter and the index may use calculated fields.
void TClientDataSet::EndBulkLoad() {
    bool hasCalc = false;
    for (const auto& f : FFields.FItems) hasCalc = hasCalc || f->Calculated();
    if (hasCalc && OnCalcFields)
        for (uint32_t r = 0; r < FRecCount; ++r)
            if (!FDeleted[r]) CalcRecord(r);
    // Rows are about to be renumbered, so the cursor is remembered by record number. If that
    // record does not come back, the first row becomes current.
    const TBookmark keep = Bookmark();
    Rebuild();
    const int row = keep >= 0 ? RowOfRecord(uint32_t(keep)) : -1;
    SetRowNoEvents(row >= 0 ? row : 0);
    NotifyChanged();
    DoScrolled();
}

// Cheaper end of a load for records added behind existing ones. The caller passes the record count
// from before the load; just the new records are calculated and filtered, then worked into the
// existing order.
void TClientDataSet::EndBulkAppend(uint32_t first) {
    // the view as the loader left it: the earlier view, then every new record in order
    const size_t added = first <= FRecCount ? size_t(FRecCount - first) : 0;
    // The shortcut holds just if the view ends in the new records in sequence: with first at 100
    // and a count of 103, it must end in 100, 101, 102. If it does not, or if nothing was there
    // before, the full EndBulkLoad does the work.
    bool appended = first > 0 && first <= FRecCount && FView.size() >= added;
    for (size_t i = 0; appended && i < added; ++i) appended = FView[FView.size() - added + i] == first + i;
    if (!appended) {
        EndBulkLoad();
        return;
    }
    const TBookmark keep = Bookmark();
    // The new rows come off so that the rest is the earlier sorted view, to which accepted records
    // are added below.
    FView.truncate(FView.size() - added);
    bool hasCalc = false;
    for (const auto& f : FFields.FItems) hasCalc = hasCalc || f->Calculated();
    std::vector<uint32_t> fresh;
    fresh.reserve(added);
    for (uint32_t r = first; r < FRecCount; ++r) {
        if (FDeleted[r]) continue;
        if (hasCalc && OnCalcFields) CalcRecord(r);
        if (RecordAccepted(r)) fresh.push_back(r);
    }
    const auto keys = SortKeys();
    if (keys.empty()) {
        // New record numbers are higher than the old ones, so appending keeps the record order.
        for (const uint32_t r : fresh) FView.push_back(r);
    } else {
        // the order of a stable sort of all records: by the keys, then by record number
        const auto before = [&](uint32_t a, uint32_t b) {
            const int c = CompareRecords(a, b, keys);
            return c != 0 ? c < 0 : a < b;
        };
        std::stable_sort(fresh.begin(), fresh.end(), before);
        // For a small batch single insertions cost less than copying the whole view. Ten new rows
        // against 1000 give 160 < 1000 and are inserted one by one; 100 give 1600 and are merged.
        if (fresh.size() * 16 < FView.size()) {
            // a few: each found by halving and put in place
            for (const uint32_t r : fresh)
                FView.insert(std::upper_bound(FView.begin(), FView.end(), r, before).Index(), r);
        } else {
            const std::vector<uint32_t> old = FView.Take();
            std::vector<uint32_t> merged;
            merged.reserve(old.size() + fresh.size());
            // Merging needs both lists sorted by the same rule, which is why the new rows went
            // through stable_sort with this comparison.
            std::merge(old.begin(), old.end(), fresh.begin(), fresh.end(), std::back_inserter(merged), before);
            FView.Assign(std::move(merged));
        }
    }
    const int row = keep >= 0 ? RowOfRecord(uint32_t(keep)) : -1;
    SetRowNoEvents(row >= 0 ? row : 0);
    NotifyChanged();
    DoScrolled();
}

// Removes the records from the given number up, as if they had not been added, so their numbers
// will be used again. Bookmarks to them must not be kept. Emits no events, so callers notify.
void TClientDataSet::TruncateRecords(uint32_t first) {
    if (first >= FRecCount) return;
    std::vector<uint32_t> kept = FView.Take();
    // The view must lose these numbers before the arrays are cut, as it would otherwise point past
    // their end.
    kept.erase(std::remove_if(kept.begin(), kept.end(), [first](uint32_t r) { return r >= first; }), kept.end());
    FView.Assign(std::move(kept));
    for (auto& c : FColumns) {
        for (uint32_t r = first; r < FRecCount; ++r) c->SetNull(r);
        c->Nulls.resize(first);
        // The minimum keeps arrays that this column does not use from being grown to the new
        // count.
        c->I32.resize(std::min<size_t>(c->I32.size(), first));
        c->I64.resize(std::min<size_t>(c->I64.size(), first));
        c->D.resize(std::min<size_t>(c->D.size(), first));
        c->Refs.resize(std::min<size_t>(c->Refs.size(), first));
        // Runs after Refs is cut, so just the text of the remaining records is carried over.
        if (c->Store == TStore::Str) c->Compact();
    }
    FDeleted.resize(first);
    FRecCount = first;
    SetRowNoEvents(std::min(FRow, int(FView.size()) - 1));
}

// Hands back room left by ExpectGrowth or by removed records. The library may treat shrink_to_fit
// as a mere request, so the saving is not guaranteed.
void TClientDataSet::ReleaseSpareRoom() {
    for (auto& c : FColumns) {
        c->Nulls.shrink_to_fit();
        c->I32.shrink_to_fit();
        c->I64.shrink_to_fit();
        c->D.shrink_to_fit();
        c->Refs.shrink_to_fit();
    }
    FDeleted.shrink_to_fit();
    FView.shrink_to_fit();
}

size_t TClientDataSet::MemoryUsage() const {
    size_t n = FView.Memory() + FDeleted.capacity();
    for (const auto& c : FColumns) n += c->Memory();
    return n;
}

// ---------------------------------------------------------------- calculated fields

void TClientDataSet::CalcRecord(uint32_t rec) {
    // Nothing is cleared without a handler, so calculated columns filled in another way keep their
    // values.
    if (!OnCalcFields) return;
    bool hasCalc = false;
    for (const auto& f : FFields.FItems)
        if (f->FieldKind() == fkCalculated) {
            hasCalc = true;
            // Set to null first, so a field the handler skips ends up null and does not show the
            // result of the previous calculation.
            f->FColumn->SetNull(rec);
        }
    if (!hasCalc) return;
    const TDataSetState saved = FState;
    const uint32_t savedRec = FCalcRec;
    // In this state reads and writes both go to FCalcRec and data fields are read-only. The direct
    // assignment avoids stateChanged, and the saved pair lets this run inside another redirected
    // read.
    FState = dsCalcFields;
    FCalcRec = rec;
    try {
        OnCalcFields(*this);
    } catch (...) {
        FState = saved;
        FCalcRec = savedRec;
        throw;
    }
    FState = saved;
    FCalcRec = savedRec;
}

// ---------------------------------------------------------------- index and sort

std::vector<TField*> TClientDataSet::FieldList(const QString& names) const {
    // Splits a list such as "City; Name;" into the fields City and Name, ignoring spaces and empty
    // parts. An unknown name raises.
    std::vector<TField*> r;
    const QStringList parts = names.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& p : parts) {
        const QString n = p.trimmed();
        if (!n.isEmpty()) r.push_back(FieldByName(n));
    }
    return r;
}

std::vector<std::pair<QString, bool>> TClientDataSet::SortFields() const {
    std::vector<std::pair<QString, bool>> r;
    for (const auto& k : SortKeys()) r.emplace_back(k.first->FieldName(), (k.second & 1) != 0);
    return r;
}

// Resolves the active order into fields with flags, where bit 1 means descending and bit 2 ignores
// case. An index with the fields "Name;Total" and Total among its descending fields gives (Name,
// 0) and (Total, 1). A named index takes precedence over FIndexFieldNames, and an empty result
// means record-number order.
std::vector<std::pair<TField*, int>> TClientDataSet::SortKeys() const {
    std::vector<std::pair<TField*, int>> keys;
    if (!Active()) return keys;
    if (!FIndexName.isEmpty()) {
        for (const TIndexDef& d : FIndexDefs)
            if (d.Name.compare(FIndexName, Qt::CaseInsensitive) == 0) {
                const auto desc = FieldList(d.DescFields);
                const auto ci = FieldList(d.CaseInsFields);
                for (TField* f : FieldList(d.Fields)) {
                    int flags = 0;
                    if ((d.Options & ixDescending) || std::find(desc.begin(), desc.end(), f) != desc.end()) flags |= 1;
                    if ((d.Options & ixCaseInsensitive) || std::find(ci.begin(), ci.end(), f) != ci.end()) flags |= 2;
                    keys.emplace_back(f, flags);
                }
                return keys;
            }
        // The named index is gone, for example after DeleteIndex, so the view falls back to record
        // order without an error.
        return keys;
    }
    for (TField* f : FieldList(FIndexFieldNames)) keys.emplace_back(f, 0);
    return keys;
}

// Compares instead of subtracting, since a difference of two large integers could overflow.
static int Cmp3(auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); }

// Returns the order by the first key that differs, or 0 if none does. Callers that need a fixed
// order for equal records break the tie by record number themselves.
int TClientDataSet::CompareRecords(uint32_t a, uint32_t b, const std::vector<std::pair<TField*, int>>& keys) const {
    for (const auto& [f, flags] : keys) {
        const TDataColumn& c = *f->FColumnPtr();
        int r;
        const bool na = c.IsNull(a), nb = c.IsNull(b);
        if (na || nb) {
            // Null sorts before values and equals another null. The descending flag turns this
            // round, so nulls then come last.
            r = na == nb ? 0 : (na ? -1 : 1);
        } else {
            switch (c.Store) {
            case TStore::Int32:
            case TStore::Bool:
                r = Cmp3(c.I32[a], c.I32[b]);
                break;
            case TStore::Int64:
            case TStore::Curr:
                r = Cmp3(c.I64[a], c.I64[b]);
                break;
            case TStore::Double:
                r = Cmp3(c.D[a], c.D[b]);
                break;
            case TStore::Str:
            default:
                // Ignoring case needs decoded text, which makes this path the slower one.
                if (flags & 2) {
                    r = QString::fromUtf8(c.StrData(a), qsizetype(c.StrLen(a)))
                            .compare(QString::fromUtf8(c.StrData(b), qsizetype(c.StrLen(b))), Qt::CaseInsensitive);
                    r = r < 0 ? -1 : r > 0 ? 1 : 0;
                } else {
                    const size_t la = c.StrLen(a), lb = c.StrLen(b);
                    // Comparing UTF-8 bytes gives code point order without decoding. If one text
                    // begins with the other, the shorter comes first, so "ab" precedes "abc".
                    const int m = std::memcmp(c.StrData(a), c.StrData(b), std::min(la, lb));
                    r = m != 0 ? (m < 0 ? -1 : 1) : Cmp3(la, lb);
                }
                break;
            }
        }
        if (r != 0) return (flags & 1) ? -r : r;
    }
    return 0;
}

// A stable sort keeps equal keys in the order they came in, so rows must arrive in ascending
// record order for ties to agree with Post and EndBulkAppend.
void TClientDataSet::SortRows(std::vector<uint32_t>& rows) const {
    const auto keys = SortKeys();
    if (keys.empty())
        std::sort(rows.begin(), rows.end());
    else
        std::stable_sort(rows.begin(), rows.end(),
                         [&](uint32_t a, uint32_t b) { return CompareRecords(a, b, keys) < 0; });
}

bool TClientDataSet::RecordAccepted(uint32_t rec) {
    if (!FFiltered) return true;
    // The expression goes first and its refusal is final; OnFilterRecord sees just the records
    // that passed it.
    if (FFilter && !FFilter->Matches(rec)) return false;
    if (OnFilterRecord) {
        const TDataSetState saved = FState;
        const uint32_t savedRec = FCalcRec;
        // Makes field reads inside the handler return the tested record, which is often not in the
        // view yet.
        FState = dsFilter;
        FCalcRec = rec;
        bool accept = true;
        try {
            OnFilterRecord(*this, accept);
        } catch (...) {
            FState = saved;
            FCalcRec = savedRec;
            throw;
        }
        FState = saved;
        FCalcRec = savedRec;
        return accept;
    }
    return true;
}

// Makes the view anew from the records not deleted. FRow is not adjusted here, so the caller must
// set the cursor afterwards.
void TClientDataSet::Rebuild() {
    FView.clear();
    std::vector<uint32_t> rows;
    rows.reserve(FRecCount);
    try {
        for (uint32_t r = 0; r < FRecCount; ++r)
            if (!FDeleted[r] && RecordAccepted(r)) rows.push_back(r);
    } catch (...) {
        FView.Assign(std::move(rows)); // the rows a failing filter let through so far
        throw;
    }
    // The rows were collected in ascending record order, so without keys they are already sorted.
    if (!SortKeys().empty()) SortRows(rows);
    FView.Assign(std::move(rows));
}

// Ends a running edit, rebuilds the view and keeps the cursor on the same record. If that record
// is no longer visible, the first row becomes current. Does nothing when closed.
void TClientDataSet::Refresh() {
    if (!Active()) return;
    CheckBrowseMode();
    const TBookmark keep = Bookmark();
    Rebuild();
    const int row = keep >= 0 ? RowOfRecord(uint32_t(keep)) : -1;
    SetRowNoEvents(row >= 0 ? row : 0);
    NotifyChanged();
    DoScrolled();
}

void TClientDataSet::SetIndexFieldNames(const QString& names) {
    if (Active()) FieldList(names); // raises for an unknown field
    FIndexFieldNames = names;
    // Sorting by field names and by a named index exclude each other, so setting one clears the
    // other.
    FIndexName.clear();
    Refresh();
}

void TClientDataSet::AddIndex(const QString& name, const QString& fields, TIndexOptions options,
                              const QString& descFields, const QString& caseInsFields) {
    // An index of the same name is replaced. The view is not sorted again here, even if that index
    // is the active one.
    DeleteIndex(name);
    FIndexDefs.push_back(TIndexDef{name, fields, options, descFields, caseInsFields});
}

void TClientDataSet::DeleteIndex(const QString& name) {
    FIndexDefs.erase(std::remove_if(FIndexDefs.begin(), FIndexDefs.end(),
                                    [&](const TIndexDef& d) { return d.Name.compare(name, Qt::CaseInsensitive) == 0; }),
                     FIndexDefs.end());
}

// An empty name switches the named index off. An unknown one raises before anything is changed.
void TClientDataSet::SetIndexName(const QString& name) {
    if (!name.isEmpty()) {
        bool found = false;
        for (const TIndexDef& d : FIndexDefs) found = found || d.Name.compare(name, Qt::CaseInsensitive) == 0;
        if (!found) throw EDatabaseError(QStringLiteral("Индекс '%1' не найден").arg(name));
    }
    FIndexName = name;
    FIndexFieldNames.clear();
    Refresh();
}

// ---------------------------------------------------------------- filter

void TClientDataSet::SetFilter(const QString& expr) {
    std::unique_ptr<TFilterExpr> compiled;
    // Compiled into a local first, so a faulty expression raises while the old text and filter are
    // still in force. On a closed dataset just the text is kept until opening.
    if (Active() && !expr.trimmed().isEmpty()) compiled = TFilterExpr::Compile(*this, expr);
    FFilterText = expr;
    FFilter = std::move(compiled);
    if (FFiltered) Refresh();
}

void TClientDataSet::SetFiltered(bool v) {
    if (FFiltered == v) return;
    FFiltered = v;
    Refresh();
}

void TClientDataSet::SetFilterOptions(TFilterOptions o) {
    FFilterOptions = o;
    // The options are stored before this, so the new compilation can see them.
    if (Active() && !FFilterText.trimmed().isEmpty()) FFilter = TFilterExpr::Compile(*this, FFilterText);
    if (FFiltered) Refresh();
}

// Tests an expression by compiling it and throwing the result away; the dataset's own filter is
// not replaced. The error pointer may be null and is written just on failure.
bool FilterExpressionValid(TClientDataSet& ds, const QString& expr, QString* error) {
    try {
        TFilterExpr::Compile(ds, expr);
        return true;
    } catch (const rtl::Exception& e) {
        if (error) *error = e.Message();
        return false;
    }
}

// ---------------------------------------------------------------- key search

static bool ValuesEqual(const TField* f, uint32_t rec, const Variant& key, TLocateOptions options) {
    const TDataColumn& c = *f->FColumnPtr();
    // A null or empty key matches null values and nothing else.
    if (key.IsNull() || key.IsEmpty()) return c.IsNull(rec);
    if (c.IsNull(rec)) return false;
    if (c.Store == TStore::Str) {
        const QString v = QString::fromUtf8(c.StrData(rec), qsizetype(c.StrLen(rec)));
        const QString k = rtl::VarToStr(key);
        const Qt::CaseSensitivity cs = (options & loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
        // With a partial key the value must merely begin with the key: "Iv" finds "Ivan", and an
        // empty key finds the first non-null value.
        if (options & loPartialKey) return v.startsWith(k, cs);
        return v.compare(k, cs) == 0;
    }
    // Values that cannot be compared count as different, so one odd key does not break off a
    // search.
    try {
        const Variant v = f->ValueOfRecord(rec);
        if (key.IsString()) {
            const QString k = key.RawString().trimmed();
            switch (c.Store) {
            case TStore::Double:
                if (f->DataType() != ftFloat) {
                    rtl::TDateTime d;
                    if (!(rtl::TryStrToDateTime(k, d) || rtl::TryStrToDate(k, d))) return false;
                    // The comparison is exact, so a key holding just a date does not find a value
                    // that also has a time of day.
                    return c.D[rec] == d;
                }
                break;
            default:
                break;
            }
            // A text key matches either the value's own text form or, failing that, an equal value
            // by variant comparison.
            return rtl::VarToStr(v) == k || rtl::VarEquals(v, key);
        }
        return rtl::VarEquals(v, key);
    } catch (const std::exception&) { return false; }
}

// All the fields must match. There must be at least as many values as fields, which callers see to
// before they call.
bool TClientDataSet::MatchKey(uint32_t rec, const std::vector<TField*>& fields, const rtl::VariantList& values,
                              TLocateOptions options) const {
    for (size_t i = 0; i < fields.size(); ++i)
        if (!ValuesEqual(fields[i], rec, values[i], options)) return false;
    return true;
}

static rtl::VariantList KeyValues(const Variant& v, size_t n) {
    rtl::VariantList r;
    // Several key fields need an array, while a single field accepts either a plain value or an
    // array.
    if (n > 1 || v.IsArray()) {
        if (!v.IsArray()) throw EDatabaseError(QStringLiteral("Ожидался массив значений ключа"));
        const auto* data = v.ArrayData();
        (void)data;
        // iterate from the low bound
        for (size_t i = 0; i < n; ++i) r.push_back(v.Item(int(i) + rtl::VarArrayLowBound(v, 1)));
    } else {
        r.push_back(v);
    }
    return r;
}

// Searches the visible rows from the top and stops at the first match. If nothing matches the
// cursor stays, though a running edit has been ended by then.
bool TClientDataSet::Locate(const QString& keyFields, const Variant& keyValues, TLocateOptions options) {
    CheckActive();
    CheckBrowseMode();
    const auto fields = FieldList(keyFields);
    if (fields.empty()) return false;
    const auto values = KeyValues(keyValues, fields.size());
    if (values.size() < fields.size()) throw EDatabaseError(QStringLiteral("Недостаточно значений ключа"));
    for (size_t i = 0; i < FView.size(); ++i)
        if (MatchKey(FView[i], fields, values, options)) {
            SetRowNoEvents(int(i));
            DoScrolled();
            return true;
        }
    return false;
}

// Searches like Locate but neither moves the cursor nor ends an edit. One result field gives its
// value, several give an array, and no match gives null.
Variant TClientDataSet::Lookup(const QString& keyFields, const Variant& keyValues, const QString& resultFields) {
    CheckActive();
    const auto fields = FieldList(keyFields);
    const auto result = FieldList(resultFields);
    if (fields.empty() || result.empty()) return Variant::Null();
    const auto values = KeyValues(keyValues, fields.size());
    for (uint32_t rec : FView)
        if (MatchKey(rec, fields, values, 0)) {
            if (result.size() == 1) return result[0]->ValueOfRecord(rec);
            rtl::VariantList out;
            for (TField* f : result) out.push_back(f->ValueOfRecord(rec));
            return rtl::VarArrayOf(out);
        }
    return Variant::Null();
}

bool TClientDataSet::FindKey(const rtl::VariantList& values) {
    CheckActive();
    CheckBrowseMode();
    std::vector<TField*> fields;
    for (const auto& k : SortKeys()) fields.push_back(k.first);
    if (fields.empty()) throw EDatabaseError(QStringLiteral("Нет активного индекса"));
    // Fewer values than index fields search by the leading fields: on an index over "City;Name" a
    // single value is matched against City.
    if (values.size() < fields.size()) fields.resize(values.size());
    for (size_t i = 0; i < FView.size(); ++i)
        if (MatchKey(FView[i], fields, values, 0)) {
            SetRowNoEvents(int(i));
            DoScrolled();
            return true;
        }
    return false;
}

bool TClientDataSet::FindKeyArray(const Variant& values) {
    if (values.IsNull()) return false;
    CheckActive();
    const size_t n = SortKeys().size();
    if (n == 0) throw EDatabaseError(QStringLiteral("Нет активного индекса"));
    if (!values.IsArray()) throw rtl::EVariantBadIndexError(QStringLiteral("Ожидался массив значений ключа"));
    const int lo = rtl::VarArrayLowBound(values, 1);
    rtl::VariantList list;
    // The array may start at an index other than 0, so counting begins at its low bound. Elements
    // beyond the number of index fields are ignored.
    for (size_t i = 0; i < n; ++i) list.push_back(values.Item(lo + int(i))); // raises when the array is too short
    return FindKey(list);
}

// ---------------------------------------------------------------- aggregates

TAggregate& TAggregates::Add() {
    // Each aggregate is allocated on its own, so the returned reference stays valid when more are
    // added.
    FItems.push_back(std::make_unique<TAggregate>());
    FItems.back()->FDataSet = FDataSet;
    return *FItems.back();
}

TAggregate* TAggregates::Find(const QString& name) const {
    for (const auto& a : FItems)
        if (a->AggregateName.compare(name, Qt::CaseInsensitive) == 0) return a.get();
    return nullptr;
}

Variant TAggregate::Value() const {
    TClientDataSet* ds = FDataSet;
    // Null as long as the dataset is closed or aggregates are switched off, either for this one or
    // for the whole dataset.
    if (!ds || !ds->Active() || !Active || !ds->AggregatesActive) return Variant::Null();
    return ds->AggregateValue(Expression);
}

// Evaluates "FUNC(field)" over the rows now in the view, so filtered-out records do not count.
// Nothing is cached, and every call scans the view again.
Variant TClientDataSet::AggregateValue(const QString& Expression) const {
    const TClientDataSet* ds = this;
    if (!Active()) return Variant::Null();
    const QString e = Expression.trimmed();
    const int open = int(e.indexOf(QLatin1Char('(')));
    // A missing bracket gives -1 and a missing function name gives 0, and both are refused.
    if (open <= 0 || !e.endsWith(QLatin1Char(')')))
        throw EDatabaseError(QStringLiteral("Неверное выражение агрегата: %1").arg(Expression));
    const QString fn = e.left(open).trimmed().toUpper();
    // Takes what lies between the brackets: "Sum( Price )" has 12 characters and its bracket at 3,
    // so 7 characters from position 4 are cut out and trimmed to "Price".
    const QString arg = e.mid(open + 1, e.size() - open - 2).trimmed();
    if (fn == QLatin1String("COUNT") && arg == QLatin1String("*")) return Variant(ds->RecordCount());
    TField* f = ds->FieldByName(arg);
    const TDataColumn& c = *f->FColumnPtr();
    int count = 0;
    if (fn == QLatin1String("COUNT")) {
        // Counts non-null values, whereas COUNT(*) above counts records.
        for (uint32_t r : ds->FView) count += c.IsNull(r) ? 0 : 1;
        return Variant(count);
    }
    if (fn == QLatin1String("SUM") || fn == QLatin1String("AVG")) {
        if (c.Store == TStore::Str) throw EDatabaseError(QStringLiteral("Поле '%1' не числовое").arg(arg));
        // Integers and scaled currency are added up as whole numbers, so cents do not suffer from
        // rounding. Just Double columns use the floating sum.
        int64_t si = 0;
        double sd = 0;
        for (uint32_t r : ds->FView) {
            if (c.IsNull(r)) continue;
            ++count;
            switch (c.Store) {
            case TStore::Int32:
            case TStore::Bool:
                si += c.I32[r];
                break;
            case TStore::Int64:
            case TStore::Curr:
                si += c.I64[r];
                break;
            default:
                sd += c.D[r];
                break;
            }
        }
        // With no non-null value there is no sum or average, and the result is null, not 0.
        if (count == 0) return Variant::Null();
        if (fn == QLatin1String("AVG")) {
            // A currency sum is still in scaled units and must be divided by the scale before
            // averaging.
            const double total = c.Store == TStore::Double ? sd
                                 : c.Store == TStore::Curr ? double(si) / rtl::Currency::Scale
                                                           : double(si);
            return Variant(total / count);
        }
        switch (c.Store) {
        case TStore::Curr:
            return Variant(rtl::Currency::FromRaw(si));
        case TStore::Double:
            return Variant(sd);
        default:
            return Variant(static_cast<long long>(si));
        }
    }
    if (fn == QLatin1String("MIN") || fn == QLatin1String("MAX")) {
        const bool isMax = fn == QLatin1String("MAX");
        // A 64-bit type holds the full range of record numbers and still leaves -1 free for "none
        // found".
        int64_t best = -1;
        // MAX sets the descending flag, so in both cases the wanted record is the one that sorts
        // first. For MAX over 3, 7, 5 the best goes from 3 to 7, and 5 does not replace it. Text
        // fields work too, as CompareRecords handles them.
        std::vector<std::pair<TField*, int>> key{{f, isMax ? 1 : 0}};
        for (uint32_t r : ds->FView) {
            if (c.IsNull(r)) continue;
            if (best < 0 || ds->CompareRecords(r, uint32_t(best), key) < 0) best = r;
        }
        return best < 0 ? Variant::Null() : f->ValueOfRecord(uint32_t(best));
    }
    throw EDatabaseError(QStringLiteral("Неверное выражение агрегата: %1").arg(Expression));
}

} // namespace cds
