#pragma once
// Trees with check boxes. TDBTreeEh is data-aware: it shows the rows of a
// client dataset as a tree built from a key field, a parent field and a
// text field (a row whose parent is not in the dataset is a root) and keeps
// the dataset's current row and the tree's current node in step.
// TCheckTreeEh is a plain string tree with check boxes and title sorting.

#include "cds/ClientDataSet.h"

#include <QPointer>
#include <QStringList>
#include <QTreeWidget>

namespace uikit {

class TCheckTreeEh : public QTreeWidget {
    Q_OBJECT
public:
    explicit TCheckTreeEh(QWidget* parent = nullptr);
    // Appends a node (under parent, or a root) with the texts of its columns.
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const QStringList& texts, bool checkable = true);
    QList<QTreeWidgetItem*> CheckedNodes() const;
    // Expands the first levels (-1 every level, 0 none).
    void ExpandLevels(int levels);
    // A title click with the left button sorts by that column; every click reverses the direction.
    bool SortOnTitleClick = true;

private:
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::DescendingOrder;
};

class TDBTreeEh : public TCheckTreeEh {
    Q_OBJECT
public:
    explicit TDBTreeEh(QWidget* parent = nullptr);

    void SetDataSet(cds::TClientDataSet* dataSet);
    cds::TClientDataSet* DataSet() const { return dataSet_; }
    QString KeyField = QStringLiteral("ID");
    QString ParentField = QStringLiteral("PARENT_ID");
    QString TextField = QStringLiteral("CAPTION");
    bool CheckBoxes = false;
    int ExpandedLevels = 0;
    QString HeaderText; // the text field's display label when empty

    // Rebuilds the nodes from the dataset.
    void RefreshTree();
    QString CurrentKey() const;
    // Selects the node of the key; false when there is none.
    bool SetCurrentKey(const QString& key);
    QStringList CheckedKeys() const;
    void SetCheckedKeys(const QStringList& keys);
    QTreeWidgetItem* NodeOfKey(const QString& key) const;

signals:
    // The user moved to another node.
    void currentKeyChanged(const QString& key);

private:
    QPointer<cds::TClientDataSet> dataSet_;
    bool building_ = false;
};

} // namespace uikit
