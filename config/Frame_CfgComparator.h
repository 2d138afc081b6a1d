#pragma once
// Two configurations side by side as one tree: the etalon A and the compared
// configuration B, with the state of every parameter (equal, different
// values, only in B, only in A). Values and whole parameters can be taken
// from A into B in memory; saving B is left to the owner (OnSaveFile).
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <memory>

#include "CfgImageList.h"
#include "ExchConfigClasses.h"

class QAction;
class QPlainTextEdit;
class QSplitter;

namespace xmldom {
class Document;
}

namespace dorvex {

// A row of the comparator's tree, also used by the structure designer's tree.
class TCfgCompareRow : public QTreeWidgetItem {
public:
    enum { Type = QTreeWidgetItem::UserType + 1 };
    enum TState { csEqual = 0, csDiffer = 1, csOnlyB = 2, csOnlyA = 3 };
    TCfgCompareRow() : QTreeWidgetItem(Type) {}

    int Kind = 1;             // 1 comparator row, 0 a designer row
    TCfgItem* Item = nullptr; // a designer row's own item (OwnedItem)
    TCfgItem* ItemA = nullptr;
    TCfgItem* ItemB = nullptr;
    int State = csEqual;
    std::unique_ptr<TCfgItem> OwnedItem;
    bool KeepValue = false; // a designer row of an existing parameter: its value survives

    void UpdateState();
    TCfgCompareRow* ParentRow() const { return static_cast<TCfgCompareRow*>(parent()); }
    bool operator<(const QTreeWidgetItem& other) const override;
};

// The tree of a comparator: a drag source only. A drag of its rows starts
// when the left button, pressed on the focused row, has moved DragThreshold
// pixels along either axis over that row.
class TCfgCompareTree : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int DragThreshold = 3;

    explicit TCfgCompareTree(QWidget* parent = nullptr);
    // Whether a move of the pointer to pos (viewport coordinates) starts a
    // drag: the left button pressed on the focused row is still down, the
    // pointer is over that row, which holds an item, no drag runs, and it
    // moved far enough.
    bool DragStartsAt(const QPoint& pos, Qt::MouseButtons buttons) const;
    TCfgCompareRow* Row(QTreeWidgetItem* item) const { return static_cast<TCfgCompareRow*>(item); }
    // Selected rows in tree order.
    QList<TCfgCompareRow*> SelectedRows() const;
    // Every row in tree order.
    QList<TCfgCompareRow*> AllRows() const;

protected:
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    QPoint FPressPos;
    bool FPressed = false;
    bool FDragging = false;
};

// The in-process drag format of row trees: the rows travel as the source tree.
extern const char* const kCfgRowsMimeType;

class TCfgComparatorFrame : public QWidget {
    Q_OBJECT
public:
    explicit TCfgComparatorFrame(QWidget* parent = nullptr);
    ~TCfgComparatorFrame() override;

    TConfig* ConfigA() const { return FConfigA.get(); }
    TConfig* ConfigB() const { return FConfigB.get(); }
    // Raised by "Сохранить изменения" with ConfigB; the command is on only while there is
    // such an owner and B holds changes it has not been given yet.
    std::function<void(TConfig* configB)> OnSaveFile;

    TCfgCompareTree* vList;
    QPlainTextEdit* mmComment;
    QSplitter* spComment;
    QAction *aValueSetFromEtalon, *aParamClone, *aSave;

    // A side whose file does not exist keeps what it held.
    void Compare(const QString& fileNameA, const QString& fileNameB);
    void Compare(const xmldom::Document& a, const xmldom::Document& b);
    void Compare(const TConfig* a, const TConfig* b);
    void Compare(const TConfig* a, const QString& fileNameB);
    void Reset();

    // Rows in tree order (for the owner and tests).
    QList<TCfgCompareRow*> Rows() const { return vList->AllRows(); }
    // Runs the enabling rules of the actions.
    void UpdateActions();
    void ValueSetFromEtalon();
    void ParamClone();
    // Shows the details of a row in the memo.
    void ShowDetails(TCfgCompareRow* row);

    // The picture of a row's state (4 equal, 8 nothing to compare, 9 differs
    // or missing in B, 10 only in B).
    QIcon StateIcon(int imageIndex) const;

private:
    void buildRows();
    void sortBy(int column, Qt::SortOrder order);
    void paintRow(TCfgCompareRow* row);
    static void loadSide(TConfig* config, const QString& fileName);

    std::unique_ptr<TConfig> FConfigA, FConfigB;
    const TCfgImageList FStateImages; // drawn once, shared by every row
    Qt::SortOrder FSortOrder = Qt::DescendingOrder;
    bool FChanged = false; // B was changed since the comparison or its last save
};

} // namespace dorvex
