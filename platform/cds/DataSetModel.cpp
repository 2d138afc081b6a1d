/*
 * Shows a client dataset to Qt views through a cached list of field pointers. Reset rebuilds that
 * list, and the constructor runs it once and again at each dataSetChanged, while recordChanged
 * repaints a single row. For a cell, data turns the view row into a record number, then asks the
 * field for its text or FieldQtValue for the typed value.
 */
#include "cds/DataSetModel.h"

#include "cds/DataColumn.h"

namespace cds {

TDataSetModel::TDataSetModel(TClientDataSet* dataSet, QObject* parent)
    : QAbstractTableModel(parent), FDataSet(dataSet) {
    connect(dataSet, &TClientDataSet::dataSetChanged, this, &TDataSetModel::Reset);
    connect(dataSet, &TClientDataSet::recordChanged, this, [this](int row) {
        // A row outside the current range is dropped, since index() would give an invalid index
        // for it.
        if (row >= 0 && row < rowCount() && !FColumns.empty())
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    });
    Reset();
}

void TDataSetModel::SetFieldNames(const QStringList& names) {
    FNames = names;
    Reset();
}

QStringList TDataSetModel::FieldNames() const {
    QStringList r;
    for (TField* f : FColumns) r << f->FieldName();
    return r;
}

void TDataSetModel::Reset() {
    beginResetModel();
    FColumns.clear();
    if (FDataSet && FDataSet->Active()) {
        if (FNames.isEmpty()) {
            for (int i = 0; i < FDataSet->FieldCount(); ++i)
                if (FDataSet->Fields()[i]->Visible()) FColumns.push_back(FDataSet->Fields()[i]);
        } else {
            // Names that match no field are skipped, so column numbers can differ from positions
            // in FNames. Visibility is not checked here: a hidden field shows if it is named.
            for (const QString& n : FNames)
                if (TField* f = FDataSet->FindField(n)) FColumns.push_back(f);
        }
    }
    endResetModel();
}

TField* TDataSetModel::FieldOfColumn(int column) const {
    return column >= 0 && column < int(FColumns.size()) ? FColumns[size_t(column)] : nullptr;
}

int TDataSetModel::ColumnOfField(const QString& name) const {
    for (size_t i = 0; i < FColumns.size(); ++i)
        if (FColumns[i]->FieldName().compare(name, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

int TDataSetModel::rowCount(const QModelIndex& parent) const {
    // A table has no child rows, hence 0 for a valid parent. A closed or destroyed dataset also
    // counts as empty.
    if (parent.isValid() || !FDataSet || !FDataSet->Active() || FColumns.empty()) return 0;
    return FDataSet->RecordCount();
}

int TDataSetModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(FColumns.size()); }

QVariant FieldQtValue(const TField* f, uint32_t rec) {
    const TDataColumn& c = *f->FColumnPtr();
    if (c.IsNull(rec)) return QVariant();
    switch (c.Store) {
    case TStore::Int32:
        return QVariant(c.I32[rec]);
    case TStore::Bool:
        return QVariant(c.I32[rec] != 0);
    case TStore::Int64:
        return QVariant(qlonglong(c.I64[rec]));
    case TStore::Curr:
        // Currency is held as a scaled integer; dividing by Scale as a double keeps the fraction.
        return QVariant(double(c.I64[rec]) / rtl::Currency::Scale);
    case TStore::Double:
        return QVariant(c.D[rec]);
    case TStore::Str:
        return QVariant(QString::fromUtf8(c.StrData(rec), qsizetype(c.StrLen(rec))));
    }
    return QVariant();
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const {
    // rowCount() is 0 once the dataset is closed or gone, so this test also guards the FDataSet
    // access below.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return QVariant();
    TField* f = FColumns[size_t(index.column())];
    const uint32_t rec = FDataSet->RecordOfRow(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return f->DisplayTextOfRecord(rec);
    case Qt::EditRole:
        return FieldQtValue(f, rec);
    case Qt::TextAlignmentRole:
        switch (f->Alignment()) {
        case taRightJustify:
            return int(Qt::AlignRight | Qt::AlignVCenter);
        case taCenter:
            return int(Qt::AlignCenter);
        default:
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        }
    case RecordRole:
        return QVariant(qlonglong(rec));
    case FieldNameRole:
        return f->FieldName();
    case NullRole:
        return f->IsNullOfRecord(rec);
    default:
        return QVariant();
    }
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        if (TField* f = FieldOfColumn(section)) return f->DisplayLabel();
    }
    // Row headers, other roles and columns out of range get Qt's default header.
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace cds
