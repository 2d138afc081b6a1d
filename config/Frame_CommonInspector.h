#pragma once
// The configuration editor's grid of parameters. It keeps a row count and
// one pointer per row; everything it paints comes from the callbacks, and
// every change to a value goes out through OnApply.
#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <unordered_map>
#include <vector>

class QToolButton;
class QListWidget;
class QTimer;

namespace dorvex {

// How a value cell is edited. Text can be typed for esEdit, esEditBtn and
// esEditDropDown; esDropdown and esEditDropDown open a list (the latter also
// completes typed text from it); esEditBtn and esButton show a "..." button.
enum TCellEditStyleEx : int {
    esNotEdit = 0,
    esEdit = 1,
    esDropdown = 2,
    esEditBtn = 3,
    esEditDropDown = 4,
    esButton = 5,
};

enum TInspectorItemState : int { sNormal = 0, sCollapsed = 1, sExpanded = 2 };
enum TInspectorRowSize : int { rsSmall = 0, rsMedium = 1 };

class TCommonInspectorFrame;
class TStringGridInspector;

// Line editor placed over the value cell of the current row.
class TInplaceEditEx : public QLineEdit {
    Q_OBJECT
public:
    explicit TInplaceEditEx(TStringGridInspector* grid);

    // Text as last loaded into the editor (what Ctrl+Z goes back to).
    const QString& SavedText() const { return FSaved; }
    void Save() { FSaved = text(); }
    bool IsChange() const { return isVisible() && text() != FSaved; }
    int PendingRow() const { return FPendingRow; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    friend class TStringGridInspector;
    friend class TCommonInspectorFrame;
    TStringGridInspector* FGrid;
    QString FSaved;
    int FPendingRow = -1;
    bool FComplete = false; // auto-completion armed for the next change
};

class TStringGridInspector : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TStringGridInspector(TCommonInspectorFrame* frame);
    ~TStringGridInspector() override;

    static constexpr int CellMinimalWidth = 40;

    int RowCount() const { return FRowCount; }
    void SetRowCount(int n);
    int Row() const { return FRow; }
    void SetRow(int row); // moves the current row and refills the editor
    int DefaultRowHeight() const { return FRowHeight; }
    void SetDefaultRowHeight(int h);
    // The column split as shown: inside the grid, whatever was asked for.
    int DelimiterPos() const { return FDelimiter; }
    // The split asked for (set, dragged or restored), kept while the grid is
    // too narrow to show it; what the window stores.
    int DelimiterSetting() const { return FDelimiterSet ? FDelimiterWanted : FDelimiter; }
    void SetDelimiterPos(int v);
    void* Object(int row) const;
    void SetObject(int row, void* obj);
    // The first row that holds obj (-1: none), through an index of the rows
    // built at the first call after a change.
    int RowOfObject(const void* obj) const;
    int TopRow() const;
    QRect CellRect(int col, int row) const; // in viewport coordinates
    bool CellAt(const QPoint& p, int& col, int& row) const;

    TInplaceEditEx* Editor() const { return FEditor; }
    QToolButton* Button() const { return FButton; }
    QListWidget* PopupList() const { return FPopup; }

    // Writes back the text typed on the row being left, loads the current
    // row's value and moves the editor there.
    void UpdateEdit();
    void ApplyPending();
    void ReDraw();
    void SetPaintLocked(bool on) { FPaintLocked = on; }
    void DoDropDown();
    void CloseDropDown();
    bool IsDraggingDelimiter() const { return FDragging; }

    int LevelWidth = 16, Round = 3, SqSize = 11, SqOfs = 3;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class TInplaceEditEx;
    friend class TCommonInspectorFrame;
    void drawCell(QPainter& p, int col, int row, const QRect& r);
    void placeEditor();
    void updateScroll();
    void onEditorEdited(const QString& text);
    void onPopupChosen();
    void onTimer();
    bool inHotZone(int x) const { return x >= FDelimiter - 2 && x <= FDelimiter + 3; }
    bool handleCtrlKey(QKeyEvent* e);

    TCommonInspectorFrame* FFrame;
    int FRowCount = 0;
    int FRow = 0;
    int FRowHeight = 24;
    int FDelimiter = 120;
    int FDelimiterWanted = 120;
    bool FDelimiterSet = false;
    void fitDelimiter(); // the split shown, from the one asked for and the grid's width
    bool FDragging = false;
    bool FPaintLocked = false;
    std::vector<void*> FObjects;
    mutable std::unordered_map<const void*, int> FRowOfObject;
    mutable bool FRowOfObjectValid = false;
    TInplaceEditEx* FEditor = nullptr;
    QToolButton* FButton = nullptr;
    QListWidget* FPopup = nullptr;
    QTimer* FTimer = nullptr;
};

class TCommonInspectorFrame : public QWidget {
    Q_OBJECT
public:
    explicit TCommonInspectorFrame(QWidget* parent = nullptr);
    ~TCommonInspectorFrame() override;

    // Any callback may be left empty.
    std::function<void(int row, QString&text)> OnGetTextName, OnGetTextValue;
    std::function<void(int row, int& level)> OnItemLevel;
    std::function<void(int row, TInspectorItemState& state)> OnItemState;
    std::function<void(int row, TInspectorItemState state)> OnItemSetState;
    std::function<void(int row, TCellEditStyleEx& style)> OnItemStyle;
    std::function<void(int row, QStringList& list)> OnItemDropDownList;
    std::function<void(int row)> OnItemBtnClick;
    std::function<void(int row, const QString& value)> OnApply;
    std::function<void(int row)> OnDblClickName, OnDblClickValue;
    // Font callbacks adjust the font and colour a cell is painted with.
    std::function<void(int row, QFont&font, QColor&color, bool focused)> OnDrawNameFont, OnDrawValueFont, OnEditorFont;
    std::function<void(int row, bool&changed)> OnChangesValue, OnDefaultValue;
    std::function<void(int col, int row, QString& hint)> OnItemHint;
    std::function<void(int row, QWidget*control)> OnValuePopupMenu, OnNamePopupMenu, OnEmptyPopupMenu;

    TStringGridInspector* Grid() const { return FGrid; }

    int ItemsCount() const;
    void SetItemsCount(int n);
    QString ItemName(int i);
    QString ItemValue(int i);
    void SetItemValue(int i, const QString& v);
    void* ItemObject(int i) const { return FGrid->Object(i); }
    void SetItemObject(int i, void* obj) { FGrid->SetObject(i, obj); }
    TInspectorItemState ItemState(int i);
    void SetItemState(int i, TInspectorItemState s);
    TCellEditStyleEx ItemStyle(int i);
    int ItemIndex() const;
    void SetItemIndex(int i);
    int DelimiterPos() const { return FGrid->DelimiterPos(); }
    int DelimiterSetting() const { return FGrid->DelimiterSetting(); }
    void SetDelimiterPos(int v) { FGrid->SetDelimiterPos(v); }
    int ItemsHeight() const { return FGrid->DefaultRowHeight(); }
    TInspectorRowSize RowSize() const { return FRowSize; }
    void SetRowSize(TInspectorRowSize v);
    QStringList& DropDownList() { return FDropDownList; }
    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return FUpdating; }
    int IndexOfObject(const void* obj) const;
    void MoveToItem(int i);
    void ReDraw() { FGrid->ReDraw(); }
    void UpdateEdit() { FGrid->UpdateEdit(); }
    void EditApply();
    bool Empty() const { return ItemsCount() < 1; }
    bool IsEditorChange() const;
    void DropDown();
    void DialogClick();
    void EditClipboardCopy();
    void EditClipboardPaste();

    // The grid calls these; each passes on to its callback when one is set.
    void DoInspectorDblClick(int col, int row);
    void DoInspectorGetText(int col, int row, QString& text);
    void DoInspectorItemLevel(int row, int& level);
    void DoInspectorItemState(int row, TInspectorItemState& state);
    void DoInspectorItemStyle(int row, TCellEditStyleEx& style);
    void DoInspectorItemNewState(int row, TInspectorItemState state);
    void DoInspectorItemBtnClick(int row);
    void DoInspectorHintShow(int col, int row, QString& hint);
    void DoInspectorApply(int row, const QString& value);
    void DoInspectorPopupMenu(int col, int row, QWidget* control);
    void DoUpdateItemDropDownList(int row);
    void DoDrawFont(int col, int row, QFont& font, QColor& color, bool focused);
    void DoEditorFont(int row, QFont& font, QColor& color);
    void DoChangesValue(int row, bool& changed);
    void DoDefaultValue(int row, bool& isDefault);
    void DoSetEditValue(int col, int row, const QString& v);

private:
    bool quiet() const { return FUpdating || ItemsCount() <= 0; }
    TStringGridInspector* FGrid;
    bool FUpdating = false;
    TInspectorRowSize FRowSize = rsMedium;
    QStringList FDropDownList;
};

} // namespace dorvex
