// A Qt item model over a client dataset: one row per visible record, one
// column per visible field (or the fields named). Display texts go through
// the fields' display formats; the edit role gives the raw value.
#pragma once

#include "cds/ClientDataSet.h"

#include <QAbstractTableModel>
#include <QPointer>

namespace cds {

class TDataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Roles beyond Qt's own.
    enum Roles { RecordRole = Qt::UserRole + 1, FieldNameRole, NullRole };

    explicit TDataSetModel(TClientDataSet* dataSet, QObject* parent = nullptr);

    TClientDataSet* DataSet() const { return FDataSet; }
    // Columns by field names; empty = every visible field.
    void SetFieldNames(const QStringList& names);
    QStringList FieldNames() const;
    TField* FieldOfColumn(int column) const;
    int ColumnOfField(const QString& name) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void Reset();

    QPointer<TClientDataSet> FDataSet;
    QStringList FNames;
    std::vector<TField*> FColumns;
};

// Qt value of a field of a record (Null = invalid QVariant).
QVariant FieldQtValue(const TField* field, uint32_t rec);

} // namespace cds
