/*
 * Builds Qt trees with optional check boxes, either node by node or from the rows of a client
 * dataset. A rebuild remembers the current and checked keys, clears the tree, makes one node per
 * row, links the nodes by parent key, then restores expansion, checks and current node. Nodes are
 * matched across rebuilds by the key text stored under KeyRole in column 0, because clear()
 * deletes the items. While building_ is set, a change of the current node is not announced through
 * currentKeyChanged.
 */
#include "uikit/DBTree.h"

#include "cds/ClientDataSet.h"

#include <QHash>
#include <QHeaderView>

namespace uikit {

namespace {
constexpr int KeyRole = Qt::UserRole + 1;

// Texts compared as they are (case-sensitive, by character codes).
class TextItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // An item not yet attached has no treeWidget(), so column 0 stands in. By character codes "10"
    // sorts before "9", and "Z" before "a".
    bool operator<(const QTreeWidgetItem& other) const override {
        const int c = treeWidget() ? treeWidget()->sortColumn() : 0;
        return text(c).compare(other.text(c), Qt::CaseSensitive) < 0;
    }
};
} // namespace

TCheckTreeEh::TCheckTreeEh(QWidget* parent) : QTreeWidget(parent) {
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) {
        if (!SortOnTitleClick) return;
        if (column != sortColumn_) sortColumn_ = column;
        // The order starts as descending and is flipped before use, so the first click sorts
        // ascending. A change of column flips it too: after column 0 ascending, a click on column
        // 1 sorts descending.
        sortOrder_ = sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
        sortItems(sortColumn_, sortOrder_);
        header()->setSortIndicatorShown(true);
        header()->setSortIndicator(sortColumn_, sortOrder_);
    });
}

QTreeWidgetItem* TCheckTreeEh::AddNode(QTreeWidgetItem* parent, const QStringList& texts, bool checkable) {
    auto* item = parent ? new TextItem(parent, texts) : new TextItem(this, texts);
    if (checkable) {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
    } else {
        // A new QTreeWidgetItem is user-checkable by default, so the flag must be taken away;
        // CheckedNodes() and SetCheckedKeys() go by it.
        item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
    }
    return item;
}

QList<QTreeWidgetItem*> TCheckTreeEh::CheckedNodes() const {
    QList<QTreeWidgetItem*> r;
    for (QTreeWidgetItemIterator it(const_cast<TCheckTreeEh*>(this)); *it; ++it)
        if ((*it)->flags() & Qt::ItemIsUserCheckable && (*it)->checkState(0) == Qt::Checked) r << *it;
    return r;
}

void TCheckTreeEh::ExpandLevels(int levels) {
    if (levels < 0) {
        expandAll();
        return;
    }
    // Collapsing first drops deeper levels left open earlier. expandToDepth counts from 0, so
    // levels = 2 opens depths 0 and 1.
    collapseAll();
    if (levels > 0) expandToDepth(levels - 1);
}

TDBTreeEh::TDBTreeEh(QWidget* parent) : TCheckTreeEh(parent) {
    setHeaderHidden(false);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* cur) {
        if (building_ || !cur) return;
        emit currentKeyChanged(cur->data(0, KeyRole).toString());
    });
}

// The field names and options are read during the rebuild, so set them before this call or call
// RefreshTree() after changing them.
void TDBTreeEh::SetDataSet(cds::TClientDataSet* dataSet) {
    dataSet_ = dataSet;
    RefreshTree();
}

void TDBTreeEh::RefreshTree() {
    building_ = true;
    const QString current = CurrentKey();
    const QStringList checked = CheckedKeys();
    clear();
    if (dataSet_ && dataSet_->Active()) {
        cds::TField* key = dataSet_->FindField(KeyField);
        cds::TField* parent = dataSet_->FindField(ParentField);
        cds::TField* text = dataSet_->FindField(TextField);
        if (key && text) {
            if (HeaderText.isEmpty())
                setHeaderLabels({text->DisplayLabel()});
            else
                setHeaderLabels({HeaderText});
            // Linking waits for a second pass because a row may come before its parent. If two
            // rows share a key, both get nodes, but byKey keeps the later one and children go
            // under it.
            QHash<QString, QTreeWidgetItem*> byKey;
            std::vector<std::pair<QTreeWidgetItem*, QString>> pending;
            for (int r = 0; r < dataSet_->RecordCount(); ++r) {
                const uint32_t rec = dataSet_->RecordOfRow(r);
                const QString k = key->AsStringOfRecord(rec);
                auto* item = new TextItem(QStringList{text->DisplayTextOfRecord(rec)});
                item->setData(0, KeyRole, k);
                if (CheckBoxes) {
                    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                    item->setCheckState(0, Qt::Unchecked);
                } else {
                    item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
                }
                byKey.insert(k, item);
                pending.emplace_back(item, parent ? parent->AsStringOfRecord(rec) : QString());
            }
            for (auto& [item, p] : pending) {
                // An empty or unknown parent key gives nullptr, hence a root. If A names B and B
                // names A, A goes under B first; B's walk up from A then meets B itself, so B
                // becomes the root.
                QTreeWidgetItem* up = p.isEmpty() ? nullptr : byKey.value(p);
                // a row that is its own ancestor would hide itself: it becomes a root
                for (QTreeWidgetItem* a = up; a; a = a->parent())
                    if (a == item) up = nullptr;
                if (up && up != item)
                    up->addChild(item);
                else
                    addTopLevelItem(item);
            }
        }
    }
    ExpandLevels(ExpandedLevels);
    SetCheckedKeys(checked);
    building_ = false;
    if (!current.isEmpty()) SetCurrentKey(current);
}

QString TDBTreeEh::CurrentKey() const { return currentItem() ? currentItem()->data(0, KeyRole).toString() : QString(); }

QTreeWidgetItem* TDBTreeEh::NodeOfKey(const QString& key) const {
    for (QTreeWidgetItemIterator it(const_cast<TDBTreeEh*>(this)); *it; ++it)
        if ((*it)->data(0, KeyRole).toString() == key) return *it;
    return nullptr;
}

bool TDBTreeEh::SetCurrentKey(const QString& key) {
    QTreeWidgetItem* item = NodeOfKey(key);
    if (!item) return false;
    const bool was = building_;
    building_ = true;
    setCurrentItem(item);
    scrollToItem(item);
    // Putting the former value back, not false, keeps a call made during a rebuild from ending the
    // silence early.
    building_ = was;
    return true;
}

QStringList TDBTreeEh::CheckedKeys() const {
    QStringList r;
    for (QTreeWidgetItem* i : CheckedNodes()) r << i->data(0, KeyRole).toString();
    return r;
}

void TDBTreeEh::SetCheckedKeys(const QStringList& keys) {
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        if ((*it)->flags() & Qt::ItemIsUserCheckable)
            (*it)->setCheckState(0, keys.contains((*it)->data(0, KeyRole).toString()) ? Qt::Checked : Qt::Unchecked);
}

} // namespace uikit
