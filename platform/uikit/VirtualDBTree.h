#pragma once
// The data-aware tree of the lookup windows: nodes built from the rows of a
// client dataset (a key field, a parent-key field and a text field), check
// boxes kept in step with a list of marked keys, header columns, sorting by
// a compare handler, and the events the windows hook in.
//
// A row whose parent key equals ValueRoot is a top-level node; a row whose
// parent is not among the keys (or would make it its own ancestor) is one
// too. Keys and parent keys compare as texts. Each node remembers the
// stored record of its row, so cells are read without searching.

#include "cds/ClientDataSet.h"
#include "rtl/Variant.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QTreeWidget>

#include <functional>

namespace uikit {

class TVirtualDBTree : public QTreeWidget {
    Q_OBJECT
    // scripts set the fields by name
    Q_PROPERTY(QString FieldID MEMBER FieldID)
    Q_PROPERTY(QString FieldParentID MEMBER FieldParentID)
    Q_PROPERTY(QString FieldText MEMBER FieldText)
public:
    explicit TVirtualDBTree(QWidget* parent = nullptr);

    void SetDataSet(cds::TClientDataSet* dataSet) { dataSet_ = dataSet; }
    cds::TClientDataSet* DataSet() const { return dataSet_; }
    QString FieldID = QStringLiteral("ID");
    QString FieldParentID = QStringLiteral("PARENT_ID");
    QString FieldText = QStringLiteral("CAPTION");
    // The parent value of top-level rows (as text; Null and "" are the same).
    rtl::Variant ValueRoot;
    // Top-level nodes get check boxes.
    bool RootSelect = true;
    // How the tree would quote a key in a filter text (kept for the callers).
    QString FilterFormatStr = QStringLiteral("%s");

    // Levels expanded after a rebuild (-1 every level).
    void SetLevelExpandedNodes(int levels) { levelExpanded_ = levels; }
    int LevelExpandedNodes() const { return levelExpanded_; }
    // Several marks at once; off keeps at most one mark.
    void SetUseMultiSelect(bool on);
    bool GetUseMultiSelect() const { return multiSelect_; }

    // Rebuilds the nodes from the dataset's visible rows; marks follow the
    // marked-key list, the current key is kept where it still exists.
    void RefreshData();
    // Removes every node (the marked-key list stays).
    void ClearNodes();

    // The current node's key; Null without a current node.
    rtl::Variant ValueID() const;
    // Makes the node of the key current and visible; false when there is none.
    bool SetValueID(const rtl::Variant& key);

    // Marked keys as texts, in the order they were marked.
    QStringList& Bookmark() { return bookmarks_; }
    const QStringList& Bookmark() const { return bookmarks_; }
    // Checks exactly the nodes whose keys are in the list.
    void BookmarkRefresh();
    // Checks (check) or unchecks the current node and its whole branch;
    // with all, every node of the tree.
    void BookmarkSelect(bool all, bool check);

    // Node data.
    QString NodeKey(const QTreeWidgetItem* node) const;
    QString NodeParentKey(const QTreeWidgetItem* node) const;
    QString NodeText(const QTreeWidgetItem* node) const; // the text as loaded
    // The stored record of the node's row (-1 when the node has none).
    qint64 NodeRecord(const QTreeWidgetItem* node) const;
    QTreeWidgetItem* NodeOfKey(const QString& key) const { return byKey_.value(key); }
    bool NodeCheckable(const QTreeWidgetItem* node) const;
    // Every node in pre-order.
    QList<QTreeWidgetItem*> AllNodes() const;

    // Cells: OnGetText when set, else the node's text in column 0.
    QString CellText(const QTreeWidgetItem* node, int column) const;
    // Asks OnGetText again for every cell (after columns or handlers changed).
    void UpdateTexts();
    // Sorts every level by the compare handler (else by cell texts, case-sensitive).
    // column -1 hands -1 to the handler (which then decides alone).
    void SortTree(int column, Qt::SortOrder order);
    int CompareColumn() const { return compareColumn_; }
    int CompareNodes(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column) const;
    // Draws every node again through OnPaintText.
    void RepaintNodes();

    // Events.
    // Progress of long work: kind 1 start (value = maximum), 2 position, 3 done, 4 a plain message.
    std::function<void(const QString& text, int kind, int value)> OnProgress;
    // May the node of this key be checked? Asked while building and when the user checks it.
    std::function<void(const QString& id, const QString& text2, bool& checked)> OnNodeIsChecked;
    // Per row while rebuilding: may rewrite the node's text.
    std::function<void(const QString& id, const QString& text2, QString& text)> OnNodeForRefreshData;
    std::function<void(const QTreeWidgetItem* node, int column, QString& text)> OnGetText;
    // Negative, zero or positive as a sorts before, with or after b.
    std::function<int(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column)> OnCompareNodes;
    std::function<void(const QTreeWidgetItem* node, QFont& font, QColor& color)> OnPaintText;

signals:
    void currentKeyChanged(const QString& key);
    void bookmarksChanged();

private:
    void setChecked(QTreeWidgetItem* node, bool on);
    void itemCheckChanged(QTreeWidgetItem* node);
    void paintNode(QTreeWidgetItem* node);
    bool askCheckable(const QString& key) const;

    QPointer<cds::TClientDataSet> dataSet_;
    QHash<QString, QTreeWidgetItem*> byKey_;
    QStringList bookmarks_;
    int levelExpanded_ = -1;
    bool multiSelect_ = true;
    bool syncing_ = false;
    int compareColumn_ = 0;
};

} // namespace uikit
