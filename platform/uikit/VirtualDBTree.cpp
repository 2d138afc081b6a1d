/*
 * Turns flat dataset rows into a tree and keeps its check boxes matched to a list of marked keys.
 * RefreshData makes a node per row, links nodes by parent key through byKey_, then asks the
 * handlers about check boxes, texts and colours. A user's click reaches the marks through
 * itemChanged, while the bookmark methods set boxes from code. Both directions share syncing_,
 * raised around changes made here so that their signals are not taken for the user's. It is a
 * plain flag, not a counter: a method that raises it also lowers it, so such calls must not be
 * nested.
 */
#include "uikit/VirtualDBTree.h"

#include <QHeaderView>
#include <QSet>

#include <algorithm>

namespace uikit {

namespace {
// All four values sit in column 0 under roles of their own, so the text shown by OnGetText can
// differ from the loaded text without losing it.
constexpr int KeyRole = Qt::UserRole + 1;
constexpr int ParentRole = Qt::UserRole + 2;
constexpr int TextRole = Qt::UserRole + 3;
constexpr int RecordRole = Qt::UserRole + 4;

// Items order themselves through the tree's compare handler.
class NodeItem : public QTreeWidgetItem {
public:
    NodeItem() : QTreeWidgetItem(QTreeWidgetItem::UserType) {}
    bool operator<(const QTreeWidgetItem& other) const override {
        auto* tree = static_cast<const TVirtualDBTree*>(treeWidget());
        // The compare column is passed instead of Qt's sort column, because it may be -1. An item
        // outside a tree has no handler to ask and sorts before nothing.
        return tree ? tree->CompareNodes(this, &other, tree->CompareColumn()) < 0 : false;
    }
};

void collect(QTreeWidgetItem* node, QList<QTreeWidgetItem*>& out) {
    out << node;
    for (int i = 0; i < node->childCount(); ++i) collect(node->child(i), out);
}
} // namespace

TVirtualDBTree::TVirtualDBTree(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(1);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformRowHeights(true);
    setExpandsOnDoubleClick(true);
    // Qt reports changed texts, fonts and colours here as well as check boxes, so code that
    // touches column 0 must raise syncing_ first or it is handled as a click on the box.
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (!syncing_ && column == 0) itemCheckChanged(item);
    });
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* cur) {
        if (!syncing_ && cur) emit currentKeyChanged(NodeKey(cur));
    });
}

void TVirtualDBTree::SetUseMultiSelect(bool on) {
    multiSelect_ = on;
    if (!on && bookmarks_.size() > 1) {
        // The oldest mark survives here, whereas a later check in single mode replaces the earlier
        // mark.
        bookmarks_ = QStringList{bookmarks_.first()};
        BookmarkRefresh();
    }
}

QString TVirtualDBTree::NodeKey(const QTreeWidgetItem* node) const {
    return node ? node->data(0, KeyRole).toString() : QString();
}
QString TVirtualDBTree::NodeParentKey(const QTreeWidgetItem* node) const {
    return node ? node->data(0, ParentRole).toString() : QString();
}
QString TVirtualDBTree::NodeText(const QTreeWidgetItem* node) const {
    return node ? node->data(0, TextRole).toString() : QString();
}
qint64 TVirtualDBTree::NodeRecord(const QTreeWidgetItem* node) const {
    const QVariant v = node ? node->data(0, RecordRole) : QVariant();
    return v.isValid() ? v.toLongLong() : -1;
}
bool TVirtualDBTree::NodeCheckable(const QTreeWidgetItem* node) const {
    return node && (node->flags() & Qt::ItemIsUserCheckable);
}

bool TVirtualDBTree::askCheckable(const QString& key) const {
    // Without a handler, or when the handler leaves the value alone, the answer is yes.
    bool checked = true;
    if (OnNodeIsChecked) OnNodeIsChecked(key, QString(), checked);
    return checked;
}

void TVirtualDBTree::ClearNodes() {
    syncing_ = true;
    clear();
    // The hash holds bare pointers to the items that clear() has just deleted, so the two must be
    // emptied together.
    byKey_.clear();
    syncing_ = false;
}

void TVirtualDBTree::RefreshData() {
    // The key is copied as text before the nodes go, since the current item does not survive the
    // rebuild.
    const QString current = NodeKey(currentItem());
    syncing_ = true;
    clear();
    byKey_.clear();
    cds::TClientDataSet* ds = dataSet_;
    if (ds && ds->Active()) {
        cds::TField* key = ds->FindField(FieldID);
        cds::TField* parent = ds->FindField(FieldParentID);
        cds::TField* text = ds->FindField(FieldText);
        if (key) {
            const int rows = ds->RecordCount();
            std::vector<NodeItem*> items;
            std::vector<QString> parents;
            items.reserve(size_t(rows));
            parents.reserve(size_t(rows));
            byKey_.reserve(rows);
            for (int r = 0; r < rows; ++r) {
                const uint32_t rec = ds->RecordOfRow(r);
                const QString k = key->AsStringOfRecord(rec);
                const QString p = parent ? parent->AsStringOfRecord(rec) : QString();
                QString t = text ? text->AsStringOfRecord(rec) : QString();
                if (OnNodeForRefreshData) OnNodeForRefreshData(k, QString(), t);
                auto* item = new NodeItem;
                item->setData(0, KeyRole, k);
                item->setData(0, ParentRole, p);
                item->setData(0, TextRole, t);
                item->setData(0, RecordRole, qint64(rec));
                items.push_back(item);
                parents.push_back(p);
                // When a key repeats, the first row wins: later rows still get nodes, but lookups
                // and children go to the first.
                if (!byKey_.contains(k)) byKey_.insert(k, item);
            }
            const QString root = rtl::VarToStr(ValueRoot);
            QList<QTreeWidgetItem*> top;
            QHash<QTreeWidgetItem*, QList<QTreeWidgetItem*>> children;
            for (size_t i = 0; i < items.size(); ++i) {
                NodeItem* item = items[i];
                QTreeWidgetItem* up = parents[i] == root ? nullptr : byKey_.value(parents[i]);
                // a row that would be its own ancestor becomes a top-level node
                QTreeWidgetItem* a = up;
                // Follows the stored parent keys, not the links chosen so far. With A under B and
                // B under A, each walk comes back to its own item, so both become top-level. A row
                // C under A never meets itself in that loop, and the depth limit is what ends its
                // walk; C stays a child of A.
                for (int depth = 0; a && depth <= rows; ++depth) {
                    if (a == item) {
                        up = nullptr;
                        break;
                    }
                    const QString pk = a->data(0, ParentRole).toString();
                    a = pk == root ? nullptr : byKey_.value(pk);
                }
                if (up)
                    children[up] << item;
                else
                    top << item;
            }
            // Linking comes before the check box pass, which needs item->parent() to tell
            // top-level nodes from the others.
            for (auto it = children.begin(); it != children.end(); ++it) it.key()->addChildren(it.value());
            addTopLevelItems(top);
            const QSet<QString> marked(bookmarks_.cbegin(), bookmarks_.cend());
            for (NodeItem* item : items) {
                const bool checkable = (item->parent() || RootSelect) && askCheckable(NodeKey(item));
                if (checkable) {
                    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                    item->setCheckState(0, marked.contains(NodeKey(item)) ? Qt::Checked : Qt::Unchecked);
                } else {
                    item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
                }
                for (int c = 0; c < columnCount(); ++c) item->setText(c, CellText(item, c));
                paintNode(item);
            }
        }
    }
    // Depth 0 in expandToDepth means the top-level nodes, hence the minus one: 1 level expands
    // only those, and 0 leaves everything collapsed.
    if (levelExpanded_ < 0)
        expandAll();
    else if (levelExpanded_ > 0)
        expandToDepth(levelExpanded_ - 1);
    syncing_ = false;
    // Comes after the flag is lowered because SetValueID raises and lowers it itself;
    // currentKeyChanged is therefore not emitted for the restored node.
    if (!current.isEmpty()) SetValueID(current);
}

QString TVirtualDBTree::CellText(const QTreeWidgetItem* node, int column) const {
    QString text = column == 0 ? NodeText(node) : QString();
    if (OnGetText) OnGetText(node, column, text);
    return text;
}

void TVirtualDBTree::UpdateTexts() {
    syncing_ = true;
    for (QTreeWidgetItem* node : AllNodes())
        for (int c = 0; c < columnCount(); ++c) node->setText(c, CellText(node, c));
    syncing_ = false;
}

void TVirtualDBTree::paintNode(QTreeWidgetItem* node) {
    if (!OnPaintText) return;
    // Each pass starts from the widget's own font and colour, so a handler's earlier changes do
    // not add up.
    QFont font = this->font();
    QColor color = palette().color(QPalette::Text);
    OnPaintText(node, font, color);
    for (int c = 0; c < columnCount(); ++c) {
        node->setFont(c, font);
        node->setForeground(c, color);
    }
}

void TVirtualDBTree::RepaintNodes() {
    syncing_ = true;
    for (QTreeWidgetItem* node : AllNodes()) paintNode(node);
    syncing_ = false;
    viewport()->update();
}

int TVirtualDBTree::CompareNodes(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column) const {
    if (OnCompareNodes) return OnCompareNodes(a, b, column);
    return a->text(std::max(column, 0)).compare(b->text(std::max(column, 0)), Qt::CaseSensitive);
}

void TVirtualDBTree::SortTree(int column, Qt::SortOrder order) {
    syncing_ = true;
    compareColumn_ = column;
    // Qt does not sort by a negative column, so -1 becomes 0 here while compareColumn_ keeps -1
    // for the handler. It has to be set before the sort starts, as the items read it while
    // comparing.
    sortItems(std::max(column, 0), order);
    syncing_ = false;
}

QList<QTreeWidgetItem*> TVirtualDBTree::AllNodes() const {
    QList<QTreeWidgetItem*> out;
    out.reserve(byKey_.size());
    for (int i = 0; i < topLevelItemCount(); ++i) collect(topLevelItem(i), out);
    return out;
}

rtl::Variant TVirtualDBTree::ValueID() const {
    QTreeWidgetItem* cur = currentItem();
    if (!cur) return rtl::Variant::Null();
    return rtl::Variant(NodeKey(cur));
}

bool TVirtualDBTree::SetValueID(const rtl::Variant& key) {
    if (key.IsNull() || key.IsEmpty()) return false;
    QTreeWidgetItem* node = byKey_.value(rtl::VarToStr(key));
    if (!node) return false;
    syncing_ = true;
    // Ancestors are opened first so that the node has a visible row to scroll to.
    for (QTreeWidgetItem* up = node->parent(); up; up = up->parent()) up->setExpanded(true);
    setCurrentItem(node);
    scrollToItem(node);
    syncing_ = false;
    return true;
}

void TVirtualDBTree::setChecked(QTreeWidgetItem* node, bool on) {
    // Also covers a null node, so callers can pass the lookup of a marked key that has no node
    // now.
    if (!NodeCheckable(node)) return;
    node->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
}

void TVirtualDBTree::BookmarkRefresh() {
    const QSet<QString> marked(bookmarks_.cbegin(), bookmarks_.cend());
    syncing_ = true;
    // Keys in the list without a node are left there, and bookmarksChanged is not emitted.
    for (auto it = byKey_.cbegin(); it != byKey_.cend(); ++it) setChecked(it.value(), marked.contains(it.key()));
    syncing_ = false;
    viewport()->update();
}

void TVirtualDBTree::BookmarkSelect(bool all, bool check) {
    QList<QTreeWidgetItem*> nodes;
    if (all)
        nodes = AllNodes();
    else if (currentItem())
        collect(currentItem(), nodes);
    syncing_ = true;
    for (QTreeWidgetItem* node : nodes) {
        const QString k = NodeKey(node);
        if (check) {
            if (!NodeCheckable(node) || !askCheckable(k)) continue;
            if (!multiSelect_) {
                // In single mode every accepted node replaces the one before, so checking a branch
                // of three checkable nodes leaves only the last in pre-order marked.
                for (const QString& old : std::as_const(bookmarks_)) setChecked(byKey_.value(old), false);
                bookmarks_.clear();
            }
            if (!bookmarks_.contains(k)) bookmarks_ << k;
            setChecked(node, true);
        } else {
            bookmarks_.removeAll(k);
            setChecked(node, false);
        }
    }
    syncing_ = false;
    // Sent once for the whole run, not per node.
    emit bookmarksChanged();
}

void TVirtualDBTree::itemCheckChanged(QTreeWidgetItem* node) {
    const QString k = NodeKey(node);
    const bool on = node->checkState(0) == Qt::Checked;
    syncing_ = true;
    if (on) {
        // The box has already changed when this runs, so a refusal has to put it back; the marks
        // stay as they were and no signal is sent.
        if (!askCheckable(k)) {
            node->setCheckState(0, Qt::Unchecked);
            syncing_ = false;
            return;
        }
        if (!multiSelect_) {
            // The raised flag matters here: otherwise unchecking an old node would re-enter this
            // method and remove keys from the list being walked. The clicked node is skipped
            // because its box must stay checked.
            for (const QString& old : std::as_const(bookmarks_))
                if (old != k) setChecked(byKey_.value(old), false);
            bookmarks_.clear();
        }
        if (!bookmarks_.contains(k)) bookmarks_ << k;
    } else {
        bookmarks_.removeAll(k);
    }
    syncing_ = false;
    emit bookmarksChanged();
}

} // namespace uikit
