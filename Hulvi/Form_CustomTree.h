// The tree lookup window: a data-aware tree with check boxes over the
// reference window's dataset (key, parent key, text). The user marks nodes
// singly or by branch, steps from mark to mark, searches the tree with a
// file-name mask, sorts by columns and sizes them.
#pragma once

#include "Hulvi/Form_CustomReference.h"

#include <QStringList>

#include <functional>
#include <vector>

class QComboBox;
class QMenu;
class QProgressBar;
class QTreeWidgetItem;

namespace uikit {
class TVirtualDBTree;
}
namespace cds {
class TField;
}

namespace hulvi {

// The platform's file-name mask test: "*" any run, "?" one character,
// "[abc]", "[a-z]" and "[!abc]" sets. The whole text must match.
bool MatchesMask(const QString& text, const QString& mask);

class TFormCustomTree : public TFormCustomReference {
    Q_OBJECT
public:
    // The node-check query: may the node of ID be checked?
    using TNodeIsCheckedEvent =
        std::function<void(QObject* sender, const QString& id, const QString& text2, bool& checked)>;

    explicit TFormCustomTree(QWidget* owner = nullptr);
    ~TFormCustomTree() override;

    uikit::TVirtualDBTree* DBTree = nullptr;
    QToolButton* tlbBkmNext = nullptr;
    QToolButton* tlbBkmPrev = nullptr;
    QWidget* pnSearch = nullptr;
    QPushButton* pnSearchClose = nullptr;
    QLineEdit* edSearchText = nullptr;
    QComboBox* cbSearchColumn = nullptr;
    QPushButton* bbSearchUp = nullptr;
    QProgressBar* gProgress = nullptr;
    QMenu* mnuTreePopup = nullptr;
    QAction* actTreeSelect = nullptr;
    QAction* actTreeUnselect = nullptr;
    QAction* actBkmNext = nullptr;
    QAction* actBkmPrev = nullptr;
    QAction* aSearch = nullptr;
    QAction* aSearchUp = nullptr;

    TNodeIsCheckedEvent OnNodeIsChecked;
    // Called right after the rows are loaded, before the tree is rebuilt.
    std::function<void(QObject* sender)> FOnAfterRunQuery;

    bool ShowRefresh() const { return FShowRefresh; }
    void SetShowRefresh(bool on) { FShowRefresh = on; }
    // Columns: one line per column, "FIELD|Caption" or "FIELD".
    QString GetColumns() const;
    void SetColumns(const QString& text);
    bool ColumnsSet() const { return FColumnsSet; }
    int SortColumn() const { return FSortColumn; }
    Qt::SortOrder SortDirection() const { return FSortDirection; }
    // The tree's marked keys as comma text; writing replaces the list.
    QString BookmarkText() const;
    void SetBookmarkText(const QString& keys);
    // The tree's current key; writing focuses the node of that key.
    rtl::Variant KeyValue() const;
    void SetKeyValue(const rtl::Variant& key);

    cds::TClientDataSet* DoGetDataSet() override;
    virtual void DoEventNodeForChecked(QObject* sender, const QString& id, const QString& text2, bool& checked);
    virtual void DoUpdateControls();
    virtual void DoRefreshData();
    virtual void DoUpdateControlTree(uikit::TVirtualDBTree* tree);
    virtual void DoUpdateNodeText(QTreeWidgetItem*) {}

    void DoTreeProgress(const QString& text, int kind, int value);
    void DoProgress(const QString& text) { DoTreeProgress(text, 4, 0); }

    void actRefreshExecute() override;
    void actSelectExecute() override;
    void appEventsMessage() override;
    void aSearchExecute();
    void aSearchUpExecute();
    void actTreeSelectUnselectExecute(bool select);
    void actBkmNextExecute() { BookmarkStep(1); }
    void actBkmPrevExecute() { BookmarkStep(-1); }
    void DoAutoResizeColumn(int column);
    // A left click on a header column (with Shift: size it to its texts).
    void DBTreeHeaderClick(int column, bool shift);

protected:
    void FormShow() override;
    void FormClose() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void DBTreeGetText(const QTreeWidgetItem* node, int column, QString& text) const;
    int DBTreeCompareNodes(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column) const;
    // The message boxes of the window ("Последняя метка", "Текст не найден").
    void ShowMessage(const QString& text);

    bool FShowRefresh = true;
    QStringList FColumns;
    std::vector<cds::TField*> FColumnFields;
    bool FColumnsSet = false;
    bool FSearchColumnsFilled = false;
    int FSortColumn = -1;
    Qt::SortOrder FSortDirection = Qt::DescendingOrder;

private:
    void BookmarkStep(int direction);
    void SortTree();
    void updateSearchUp();
};

} // namespace hulvi
