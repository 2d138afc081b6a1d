#pragma once
// The structure designer: the tree of a configuration's parameters (their
// definitions and defaults, no values) with adding, editing, deleting,
// clipboard copy and paste, dragging inside the tree and from a comparator,
// the comparison window and the batch window of the configuration's folder.
// The window's placement is kept per user.
#include <QDialog>

#include <memory>

#include "CfgImageList.h"
#include "Frame_CfgComparator.h"

class QStatusBar;
class QToolBar;
class QMenu;

namespace uikit {
class TPropStorageEh;
}

namespace dorvex {

class TCfgComparatorForm;
class TDefineActionsForm;

// The designer's tree: a drop target for its own rows and comparator rows.
class TDesignerTree : public TCfgCompareTree {
    Q_OBJECT
public:
    explicit TDesignerTree(TDefineActionsForm* owner, QWidget* parent);
    // Whether rows of the source tree may be dropped on the target row.
    bool CanDrop(const TCfgCompareTree* source, const TCfgCompareRow* target) const;

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    TDefineActionsForm* FOwner;
};

class TDefineActionsForm : public QDialog {
    Q_OBJECT
public:
    enum TDropMode { dmAbove, dmOn, dmBelow, dmNowhere };

    explicit TDefineActionsForm(QWidget* parent = nullptr);
    ~TDefineActionsForm() override;

    // The tree gets a row for every item of the configuration (values kept).
    void SetConfig(const TConfig* config);
    // The configuration the tree describes; the designer keeps it. Parameters
    // that came with SetConfig keep their current values; new ones take their
    // default (empty without one).
    TConfig* GetConfig();
    bool Execute();
    void SetFileName(const QString& fileName);
    const QString& FileName() const { return FFileName; }
    void Reset();
    bool FullMode = false;
    bool DevelopMode = false;

    // The pictures of the actions: 0 add, 2 delete, 7 clear, 19 edit, 20 save
    // and close, 21 copy all, 22 copy one, 23 paste, 24 compare, 25 tools.
    const TCfgImageList ImageList;
    uikit::TPropStorageEh* PropStorageEh;
    TDesignerTree* vList;
    QToolBar* ToolBar1;
    QMenu* PopupMenu;
    QStatusBar* StatusBar;
    QAction *aAdd, *aEdit, *aDel, *aNew, *aClipboardCopy, *aClipboardCopyAll, *aClipboardPaste, *aCompare, *aDevelop,
        *aOk;

    // The enabling rules of the actions (run after every change of the tree).
    void UpdateActions();
    // A new parameter from the parameter dialog or the clipboard, placed by the row.
    void DoAdd(TCfgCompareRow* row, bool asChild, bool fromClipboard);
    void DoEdit();
    void DoDelete();
    // Places dropped rows of a tree relative to the target row.
    void DoDrop(TCfgCompareTree* source, TCfgCompareRow* target, TDropMode mode, bool copy);
    TCfgComparatorForm* ComparatorForm() const { return FComparator; }
    // Adds a row for the item (and for its sub-items when asked) as the last child of the parent.
    TCfgCompareRow* DoAddItemToNode(QTreeWidgetItem* parent, const TCfgItem* item, bool withSubItems);

private:
    TCfgCompareRow* focused() const;
    void paintRow(TCfgCompareRow* row);
    void paintAll();
    void pasteConfig(TCfgCompareRow* row, const QString& text);
    bool idInUse(const QString& id, const TCfgItem* except) const;
    void placeRow(TCfgCompareRow* row, TCfgCompareRow* target, TDropMode mode);

    std::unique_ptr<TConfig> FConfig;
    TCfgComparatorForm* FComparator = nullptr;
    QString FFileName;
};

} // namespace dorvex
